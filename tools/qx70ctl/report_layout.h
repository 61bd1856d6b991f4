#pragma once
// What qx70ctl makes of the library's read-outs: the five status reports split into their tagged
// sections and each value into its fields, and the packed history records.
//
// Field forms: values the library converts (the 16-bit values it stores big-endian, the SHEET
// ratios, single bytes) are numbers; 16- and 32-bit values it copies unchanged from the printer
// are in the printer's byte order (PrinterOrder), numbers once that order is known (see
// ByteOrderFromProbes); pieces of no known width stay bytes (shown in hexadecimal); the head
// serial of report 62 is text.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

enum class EFieldForm { Number, Bytes, Text, PrinterOrder };

struct SReportField {
    EFieldForm form = EFieldForm::Bytes;
    std::uint32_t nNumber = 0;        // Number
    std::vector<std::uint8_t> bytes;  // Bytes, Text, PrinterOrder (2 or 4 bytes)
};

enum class EByteOrder { Unknown, Little, Big };

// A 16- or 32-bit value in the printer's order, read in `order`; nullopt while it is unknown.
std::optional<std::uint32_t> PrinterNumber(std::span<const std::uint8_t> bytes, EByteOrder order);

// One value that the printer gives both ways: `raw` as a report copies it unchanged (2 or 4 bytes)
// and `converted` as a query of the library returns it, converted to host order.
struct SOrderProbe {
    std::vector<std::uint8_t> raw;
    std::uint32_t converted = 0;
};

// The printer's byte order, from values it gave both ways: each probe whose bytes read the same
// in both orders says nothing, nor one that matches neither (the value changed between the two
// reads); the others must all agree, else (or with none left) the order is Unknown.
EByteOrder ByteOrderFromProbes(std::span<const SOrderProbe> probes);

struct SReportSection {
    std::string strTag;  // without the colon
    std::vector<std::uint8_t> value;
    std::vector<SReportField> fields;
};

// Splits report `slot` (58 to 62) into its sections and fields. False with `error` set when the
// bytes do not have the report's layout (a tag, length or separator out of place).
bool DecodeReport(int slot, std::span<const std::uint8_t> report, std::vector<SReportSection>& sections,
                  std::string& error);

struct SHistoryEntry {
    std::uint8_t values[8] = {};  // the record's two 32-bit values, as the printer sent them
    std::uint16_t nReportCode = 0;
    std::string strText;  // 8-bit text
};

// Splits the history that ReadHistory wrote. False with `error` set when a record is cut off.
bool DecodeHistory(std::span<const std::uint8_t> history, std::vector<SHistoryEntry>& entries, std::string& error);
