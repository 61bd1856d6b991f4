/*
 * Assembles the boot frame in a growing vector and copies it into a fixed array, and joins the
 * access-code text from its prefix and a setting.
 */
#include "ports/boot_command.h"

#include <algorithm>
#include <vector>

#include "base/byte_io.h"
#include "ports/port_settings.h"

std::array<std::uint8_t, kBootFrameSize> BuildBootFrame()
{
    std::vector<std::uint8_t> bytes;
    CByteWriter out(bytes);
    out.u16be(static_cast<std::uint16_t>(kBootCommandText.size()));  // 0: text length
    out.bytes({reinterpret_cast<const std::uint8_t*>(kBootCommandText.data()), kBootCommandText.size()});  // 2: text
    // The text adds up to 1493 and the length bytes to 18; with the initial 1 that is 1512, which
    // wraps to 232 (0xE8).
    std::uint8_t sum = 1;
    for (std::uint8_t byte : bytes)
        sum = static_cast<std::uint8_t>(sum + byte);
    out.u8(sum);  // 20: check byte

    std::array<std::uint8_t, kBootFrameSize> frame{};
    // The copy has no bound of its own: 2 + 18 + 1 bytes fill the array exactly, so kBootFrameSize
    // must follow the text.
    std::copy(bytes.begin(), bytes.end(), frame.begin());
    return frame;
}

std::string MakeOpenCodeText(const ISettings& settings, bool first)
{
    return std::string(kOpenCodePrefix) + SettingText(settings, first ? kFirstOpenCodeSetting : kSecondOpenCodeSetting);
}
