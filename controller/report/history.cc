/*
 * Turns the printer's event history into the packed records handed to callers. There are two ways
 * in: ReadHistoryRecords pulls records live from a source and packs them one by one, while
 * DecodeHistoryStream splits a stream already in memory into records that FormatHistory then
 * packs. Both end in AppendHistoryRecord, so the checks and the output layout are the same either
 * way. Nothing is kept between calls; the write position is carried through each run by reference.
 */
#include "controller/report/history.h"

#include <cstring>

#include "controller/report/item.h"

namespace {

// Report codes need 16 bits: event 0x06 maps to 0x101B, which goes out as the bytes 0x10, 0x1B.
struct SEventCode {
    std::uint16_t event;
    std::uint16_t report;
};

// Event code -> report code.
constexpr SEventCode kEventCodes[] = {
    {0x34, 0x01}, {0x01, 0x03}, {0x02, 0x04}, {0x03, 0x05}, {0x07, 0x06}, {0x08, 0x07},   {0x04, 0x08}, {0x1F, 0x09},
    {0x0B, 0x0A}, {0x0C, 0x0B}, {0x0D, 0x0C}, {0x0E, 0x0D}, {0x33, 0x0E}, {0x21, 0x0F},   {0x30, 0x10}, {0x2F, 0x11},
    {0x09, 0x13}, {0x0A, 0x14}, {0x26, 0x17}, {0x15, 0x19}, {0x05, 0x1A}, {0x06, 0x101B}, {0x37, 0x1C}, {0x35, 0x1D},
    {0x36, 0x1E}, {0x3B, 0x21}, {0x32, 0x23}, {0x1E, 0x24}, {0x1C, 0x25}, {0x2D, 0x26},   {0x2E, 0x27}, {0x0F, 0x28},
    {0x10, 0x29}, {0x13, 0x2B}, {0x14, 0x2C}, {0x16, 0x2D}, {0x17, 0x2E}, {0x18, 0x2F},   {0x19, 0x30}, {0x1A, 0x31},
    {0x1B, 0x32}, {0x20, 0x33}, {0x22, 0x34}, {0x23, 0x35}, {0x24, 0x36}, {0x27, 0x37},   {0x28, 0x38}, {0x29, 0x39},
    {0x2B, 0x3B}, {0x2C, 0x3C}, {0x31, 0x3D}, {0x38, 0x3E}, {0x39, 0x3F}, {0x1D, 0x40},
};
// Stops the build when a row is added or dropped without changing the number here.
static_assert(sizeof kEventCodes / sizeof kEventCodes[0] == 54);

constexpr std::uint32_t kMaxRecordSpan = 1000;

}  // namespace

SHistoryRange HistoryRange(std::uint32_t first, std::uint32_t last)
{
    // The subtraction wraps when first lies above last, so that case is cut too: 3000 to 2500
    // gives a huge difference and becomes 1500 to 2500.
    if (last - first > kMaxRecordSpan)
        first = last - kMaxRecordSpan;
    return {first, last};
}

std::uint16_t HistoryReportCode(std::uint16_t eventCode)
{
    for (const SEventCode& code : kEventCodes)
        if (code.event == eventCode)
            return code.report;
    // No row maps to 0, so 0 can only mean an unknown event; the record is still written, with 0
    // as its report code.
    return 0;
}

// Without swapping on a little-endian host, 01 00 03 00 AA BB CC is one record of 3 bytes and
// returns 7. After -1, records keeps the complete ones appended before the break.
long DecodeHistoryStream(std::span<const std::uint8_t> stream, bool bSwapBytes,
                         std::vector<std::vector<std::uint8_t>>& records)
{
    if (stream.size() < 2)
        return -1;
    const std::uint16_t count = PrinterToHost16(stream.data(), bSwapBytes);
    std::size_t pos = 2;
    for (std::uint16_t i = 0; i < count; ++i) {
        // pos never passes the stream's size, so this unsigned subtraction cannot wrap.
        if (stream.size() - pos < 2)
            return -1;
        const std::uint16_t length = PrinterToHost16(stream.data() + pos, bSwapBytes);
        pos += 2;
        if (stream.size() - pos < length)
            return -1;
        records.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(pos),
                             stream.begin() + static_cast<std::ptrdiff_t>(pos + length));
        pos += length;
    }
    return static_cast<long>(pos);
}

namespace {

// Appends one record in the output form at `pos`; false when it is refused (see FormatHistory).
bool AppendHistoryRecord(const std::vector<std::uint8_t>& record, std::uint8_t* buffer, std::size_t room,
                         std::size_t& pos)
{
    if (record.empty())
        return true;
    // Measured with the input size, which is larger than the packed size: 5 text bytes arrive as
    // 19 and pack to 16, yet 19 must be free.
    if (pos + record.size() > room)
        return false;
    if (record.size() < kHistoryRecordHeaderSize)
        return false;
    const std::uint8_t* in = record.data();
    // Big-endian whatever the link's byte order, hence no swap flag here.
    const std::size_t textLength = (std::size_t{in[12]} << 8) | in[13];
    if (textLength > kHistoryMaxTextLength || record.size() < kHistoryRecordHeaderSize + textLength)
        return false;
    const std::size_t lengthBytes = textLength < 128 ? 1 : 2;
    // The input holds 14 + L bytes and the output takes at most 12 + L: it fits.
    std::uint8_t* out = buffer + pos;
    std::memcpy(out, in + 4, 8);
    const std::uint16_t report = HistoryReportCode(static_cast<std::uint16_t>((in[0] << 8) | in[1]));
    out[8] = static_cast<std::uint8_t>(report >> 8);
    out[9] = static_cast<std::uint8_t>(report);
    if (lengthBytes == 1) {
        out[10] = static_cast<std::uint8_t>(textLength);
    } else {
        // The 1023 limit keeps the high byte at 3 or less, leaving bit 7 free as the two-byte
        // mark: 200 becomes 0x80, 0xC8.
        out[10] = static_cast<std::uint8_t>((textLength >> 8) | 0x80);
        out[11] = static_cast<std::uint8_t>(textLength);
    }
    std::memcpy(out + 10 + lengthBytes, in + kHistoryRecordHeaderSize, textLength);
    pos += 10 + lengthBytes + textLength;
    return true;
}

int ReadAndAppend(IHistorySource& source, bool bSwapBytes, std::uint8_t* buffer, std::size_t room)
{
    std::uint8_t word[2];
    if (!source.ReadExact(word, sizeof word))
        return -1;
    const std::uint16_t count = PrinterToHost16(word, bSwapBytes);
    std::size_t pos = 0;
    std::vector<std::uint8_t> record;
    for (std::uint16_t i = 0; i < count; ++i) {
        if (!source.ReadExact(word, sizeof word))
            return -1;
        // The 16-bit length bounds this buffer at 65535 bytes, and its storage is reused from
        // record to record.
        record.resize(PrinterToHost16(word, bSwapBytes));
        if (!record.empty() && !source.ReadExact(record.data(), record.size()))
            return -1;
        if (!AppendHistoryRecord(record, buffer, room, pos))
            return -1;
    }
    return static_cast<int>(pos);
}

}  // namespace

int FormatHistory(std::span<const std::vector<std::uint8_t>> records, std::uint8_t* buffer, int capacity)
{
    if (buffer == nullptr || capacity < 0)
        return -1;
    std::size_t pos = 0;
    for (const std::vector<std::uint8_t>& record : records)
        if (!AppendHistoryRecord(record, buffer, static_cast<std::size_t>(capacity), pos))
            return -1;
    return static_cast<int>(pos);
}

int ReadHistoryRecords(IHistorySource& source, bool bSwapBytes, std::uint32_t first, std::uint32_t last,
                       std::uint8_t* buffer, int capacity)
{
    if (buffer == nullptr || capacity < 0)
        return -1;
    const SHistoryRange range = HistoryRange(first, last);
    // A failed request returns at once, without the drain.
    if (!source.RequestHistory(range.first, range.last))
        return -1;
    // Each record is written as it arrives, so at most one record is held; whatever the printer
    // still sends after a refusal is drained all the same.
    const int written = ReadAndAppend(source, bSwapBytes, buffer, static_cast<std::size_t>(capacity));
    source.Drain();
    return written;
}
