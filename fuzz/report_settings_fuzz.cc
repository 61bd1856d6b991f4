// A settings backup blob is outside input (a file a user hands in): its checks must refuse any
// damage without reading past the blob or unpacking past the limit, and what they accept must
// export and import again to the same settings.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "controller/report/settings_backup.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::uint8_t> settings;
    if (ImportSettingsBlob(data, size, settings)) {
        if (settings.size() > kMaxSettingsSize)
            __builtin_trap();
        std::vector<std::uint8_t> blob(settings.size() + settings.size() / 128 + 8);
        const long length = ExportSettingsBlob(settings, blob.data(), static_cast<long>(blob.size()));
        std::vector<std::uint8_t> again;
        if (length < 0 || !ImportSettingsBlob(blob.data(), static_cast<std::size_t>(length), again) ||
            again != settings)
            __builtin_trap();
    }
    // The bytes as the scrambled part of a blob whose model code and check byte are right, so
    // that descrambling and unpacking see every input.
    std::vector<std::uint8_t> framed(kSettingsModelCode.begin(), kSettingsModelCode.end());
    framed.insert(framed.end(), data, data + size);
    std::uint8_t sum = 0;
    for (std::uint8_t b : framed)
        sum = static_cast<std::uint8_t>(sum + b);
    framed.push_back(static_cast<std::uint8_t>(~sum));
    if (ImportSettingsBlob(framed.data(), framed.size(), settings) && settings.size() > kMaxSettingsSize)
        __builtin_trap();

    // The bytes as packed data too: unpacking must stay inside them and the limit.
    std::vector<std::uint8_t> plain;
    if (UnpackBits({data, size}, 4096, plain) && plain.size() > 4096)
        __builtin_trap();
    return 0;
}
