#pragma once
// What the LPR and USB ports send to start the printer's update program: the access-code text
// and the framed boot command.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/settings.h"

// The command that starts the update program (18 bytes, ending in a line feed, no zero).
inline constexpr std::string_view kBootCommandText = "BOOT_UpdateMain 0\n";
inline constexpr std::string_view kOpenCodePrefix = "OPEN CODE=";
inline constexpr std::size_t kBootFrameSize = 21;

// The boot frame: the text's length as 16-bit big-endian, the text, and a check byte (the 8-bit
// sum of the 20 bytes before it, plus 1): 00 12 "BOOT_UpdateMain 0\n" E8.
std::array<std::uint8_t, kBootFrameSize> BuildBootFrame();

// "OPEN CODE=" and the setting FirstOpenCode (`first`) or SecondOpenCode: 510 characters with
// the build's codes. A secret: never logged or shown.
std::string MakeOpenCodeText(const ISettings& settings, bool first);
