#pragma once
// The printer's side of the installer's wire formats: what it accepts as a boot frame (LPR boot
// job) and as a boot packet (raw command ports), checked field by field.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// The boot command both framings carry.
inline constexpr std::string_view kBootCommandText = "BOOT_UpdateMain 0\n";
// The data file that announces the boot frame in an LPR boot job.
inline constexpr std::string_view kPipeMonitorText = "PIPE MONITOR";
// The prefix of the access-code data file.
inline constexpr std::string_view kOpenCodePrefix = "OPEN CODE=";

// An empty text when `frame` is a valid 21-byte boot frame (00 12, command text, check byte),
// otherwise what is wrong with it.
std::string CheckBootFrame(std::span<const std::uint8_t> frame);
// An empty text when `packet` is a valid 25-byte boot packet (80 00 15 00 06, command text, two
// check bytes), otherwise what is wrong with it.
std::string CheckBootPacket(std::span<const std::uint8_t> packet);

// CRC-32 (IEEE 802.3, as zlib computes it) of the bytes, logged so a run can be compared with
// what was sent.
std::uint32_t Crc32(std::span<const std::uint8_t> bytes);

// The bytes as space-separated hexadecimal pairs, for log lines about malformed input.
std::string HexBytes(std::span<const std::uint8_t> bytes, std::size_t limit = 32);

inline std::span<const std::uint8_t> AsBytes(std::string_view text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}
