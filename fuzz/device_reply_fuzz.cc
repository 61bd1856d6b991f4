// Identification texts from the printer are outside input: parsing them and reading the status in
// every format must stay inside the text and always end.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "device/device_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    CDeviceReply reply;
    reply.Parse(text);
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
