/*
 * Checks boot frames and boot packets field by field and supplies the checksum and hex text used
 * in log lines. Both checks test the size first, then the fixed bytes, the command text and the
 * check bytes, and return the first mismatch as text. The functions keep no state between calls
 * apart from the CRC table, which is built once.
 */
#include "tools/printer-sim/sim_wire.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace {

// The sum modulo 256. The 18 bytes of the boot command add up to 1493, which gives 0xD5.
std::uint8_t Sum8(std::span<const std::uint8_t> bytes)
{
    unsigned sum = 0;
    for (std::uint8_t byte : bytes)
        sum += byte;
    return static_cast<std::uint8_t>(sum);
}

bool HasCommandText(std::span<const std::uint8_t> bytes)
{
    // The sizes must be compared first, because std::equal reads as many bytes from the second
    // range as the first one has.
    return bytes.size() == kBootCommandText.size() &&
           std::equal(bytes.begin(), bytes.end(), AsBytes(kBootCommandText).begin());
}

std::string Hex2(unsigned value)
{
    char text[8];
    std::snprintf(text, sizeof text, "%02X", value & 0xFFu);
    return text;
}

}  // namespace

std::string CheckBootFrame(std::span<const std::uint8_t> frame)
{
    // 0: length (u16be 18), 2: command text, 20: check byte (sum of 0..19, plus 1).
    if (frame.size() != 21)
        return "boot frame of " + std::to_string(frame.size()) + " bytes, expected 21";
    // The size test above has to come first: indexing or taking a subspan beyond the end of a span
    // is undefined.
    if (frame[0] != 0x00 || frame[1] != 0x12)
        return "boot frame length field " + Hex2(frame[0]) + " " + Hex2(frame[1]) + ", expected 00 12";
    if (!HasCommandText(frame.subspan(2, 18)))
        return "boot frame without the boot command text";
    // For a valid frame, 0x12 plus the command's 0xD5 is 0xE7, so the check byte is 0xE8.
    std::uint8_t check = static_cast<std::uint8_t>(Sum8(frame.first(20)) + 1);
    if (frame[20] != check)
        return "boot frame check byte " + Hex2(frame[20]) + ", expected " + Hex2(check);
    return {};
}

std::string CheckBootPacket(std::span<const std::uint8_t> packet)
{
    // 0: 0x80, 1: u16be 21, 3: u16be 6, 5: command text, 23: check (sum 5..22, plus 1),
    // 24: 0xFF minus the sum of 0..23.
    if (packet.size() != 25)
        return "boot packet of " + std::to_string(packet.size()) + " bytes, expected 25";
    if (packet[0] != 0x80 || packet[1] != 0x00 || packet[2] != 0x15 || packet[3] != 0x00 || packet[4] != 0x06)
        return "boot packet head " + HexBytes(packet.first(5)) + ", expected 80 00 15 00 06";
    if (!HasCommandText(packet.subspan(5, 18)))
        return "boot packet without the boot command text";
    // Covers the command text alone: 0xD5 plus 1 is 0xD6.
    std::uint8_t first = static_cast<std::uint8_t>(Sum8(packet.subspan(5, 18)) + 1);
    if (packet[23] != first)
        return "boot packet first check byte " + Hex2(packet[23]) + ", expected " + Hex2(first);
    // This sum includes the first check byte: 0x9B for the head, 0xD5 and 0xD6 give 0x46 modulo
    // 256, so the byte is 0xB9. All 25 bytes of a valid packet thus add up to 0xFF.
    std::uint8_t second = static_cast<std::uint8_t>(0xFF - Sum8(packet.first(24)));
    if (packet[24] != second)
        return "boot packet second check byte " + Hex2(packet[24]) + ", expected " + Hex2(second);
    return {};
}

std::uint32_t Crc32(std::span<const std::uint8_t> bytes)
{
    // Each entry is one byte value carried through eight bit steps, so the loop below needs one
    // lookup a byte. A local static is initialised once even when several threads arrive together.
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> entries{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t value = i;
            for (int bit = 0; bit < 8; ++bit)
                value = (value & 1u) != 0 ? 0xEDB88320u ^ (value >> 1) : value >> 1;
            entries[i] = value;
        }
        return entries;
    }();
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::uint8_t byte : bytes)
        crc = table[(crc ^ byte) & 0xFFu] ^ (crc >> 8);
    // Empty input gives 0, since the starting value is inverted straight back.
    return crc ^ 0xFFFFFFFFu;
}

std::string HexBytes(std::span<const std::uint8_t> bytes, std::size_t limit)
{
    std::string text;
    for (std::size_t i = 0; i < bytes.size() && i < limit; ++i) {
        if (i != 0)
            text += ' ';
        text += Hex2(bytes[i]);
    }
    if (bytes.size() > limit)
        text += " ...";
    return text;
}
