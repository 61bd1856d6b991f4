// Identification texts from the printer are outside input: parsing them and reading the status in
// every format must stay inside the text and always end, and every stored key must read back the
// value of its last pair. Long inputs of few distinct bytes (";" and ":") exercise the keys that
// run into one another; memory and time must stay linear in the text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "device/device_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    CDeviceReply reply;
    if (reply.Parse(text) != (size > 0))
        __builtin_trap();
    // The keys of the first pairs read back the value of their last pair. Bounded in number, and
    // compared by length first, so that the check stays linear in the text as the parser must.
    std::vector<std::string_view> keys;
    reply.ForEachPair([&keys](std::string_view key, std::string_view) {
        if (keys.size() < 4)
            keys.push_back(key);
    });
    for (const std::string_view key : keys) {
        std::string_view expected;
        reply.ForEachPair([key, &expected](std::string_view pairKey, std::string_view value) {
            if (pairKey.size() == key.size() && pairKey == key)
                expected = value;
        });
        std::string found;
        if (!reply.Lookup(key, found) || found != expected)
            __builtin_trap();
    }
    std::string model;
    reply.Lookup("MDL", model);
    reply.GetVersion();
    for (const std::int32_t format : {STATUS_FORMAT_NONE, STATUS_FORMAT_WORD, STATUS_FORMAT_RECORDS}) {
        reply.ReadStatus(format);
        if (reply.m_strStatusWord.size() > size)
            __builtin_trap();
    }
    return 0;
}
