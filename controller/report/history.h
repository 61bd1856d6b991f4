#pragma once
// The printer's event history (slot 57): the range rule, the record stream the printer sends for
// command 0x6FB9, and the packed form the library hands its callers.
//
// Wiring: ReadHistoryRecords over the controller's link (IHistorySource), under the printer lock.
#include <cstdint>
#include <span>
#include <vector>

struct SHistoryRange {
    std::uint32_t first;
    std::uint32_t last;
};

// At most 1001 records: when last - first, as an unsigned 32-bit difference, exceeds 1000, first
// becomes last - 1000 (also when first lies above last).
SHistoryRange HistoryRange(std::uint32_t first, std::uint32_t last);

// The report code of an event code; 0 for a code the table does not hold.
std::uint16_t HistoryReportCode(std::uint16_t eventCode);

// Bytes of a record as the printer sends it before its text: event code (big-endian), 2 unused,
// two 32-bit values, text length (big-endian).
inline constexpr std::size_t kHistoryRecordHeaderSize = 14;
// Longest text a record may carry.
inline constexpr std::size_t kHistoryMaxTextLength = 1023;

// Decodes the stream the printer sends: the record count (16-bit, printer's order), then per
// record its length (16-bit, printer's order) and that many bytes. Appends the records in arrival
// order (a record of length 0 as an empty one) and returns the bytes they took (the rest is the
// tail the read drains), or -1 when the stream ends early.
long DecodeHistoryStream(std::span<const std::uint8_t> stream, bool bSwapBytes,
                         std::vector<std::vector<std::uint8_t>>& records);

// Writes the records in arrival order, each as: input bytes 4 to 7, input bytes 8 to 11, the
// report code (big-endian), the text length L (one byte below 128, else two bytes: L >> 8 with
// bit 7 set, then L & 0xFF), the text. Records of length 0 are skipped. Returns the bytes written,
// or -1 when a record's input length would take the write position past the capacity, a text is
// longer than 1023 bytes, or a record is shorter than its header and text (nothing is read past
// a record's bytes and nothing written past the capacity).
int FormatHistory(std::span<const std::vector<std::uint8_t>> records, std::uint8_t* buffer, int capacity);

// The printer's side of one history read.
class IHistorySource {
public:
    // Command 0x6FB9 with the two 32-bit numbers, then the wait until not busy. False on failure.
    virtual bool RequestHistory(std::uint32_t first, std::uint32_t last) = 0;
    // Reads exactly `count` bytes (within a time limit). False when fewer came.
    virtual bool ReadExact(std::uint8_t* buffer, std::size_t count) = 0;
    // Single-byte reads until nothing comes.
    virtual void Drain() = 0;

protected:
    ~IHistorySource() = default;
};

// The whole of slot 57, run by the caller under the printer lock: the range rule, the request,
// the record count, each record read exactly and written as FormatHistory writes it, then the
// drain (also after a refusal). The bytes written, or -1 when a step fails or a record is refused.
int ReadHistoryRecords(IHistorySource& source, bool bSwapBytes, std::uint32_t first, std::uint32_t last,
                       std::uint8_t* buffer, int capacity);
