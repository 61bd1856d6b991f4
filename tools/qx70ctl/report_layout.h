#pragma once
// What qx70ctl makes of the library's read-outs: the five status reports split into their tagged
// sections and each value into its fields, and the packed history records.
//
// Field forms: values the library converts (the 16-bit values it stores big-endian, the SHEET
// ratios, single bytes) are numbers; values it copies unchanged from the printer are in the
// printer's byte order, which the tool cannot know, so they stay bytes (shown in hexadecimal);
// the head serial of report 62 is text.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

enum class EFieldForm { Number, Bytes, Text };

struct SReportField {
    EFieldForm form = EFieldForm::Bytes;
    std::uint32_t nNumber = 0;        // Number
    std::vector<std::uint8_t> bytes;  // Bytes, Text
};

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
    std::string strText;          // 8-bit text
};

// Splits the history that ReadHistory wrote. False with `error` set when a record is cut off.
bool DecodeHistory(std::span<const std::uint8_t> history, std::vector<SHistoryEntry>& entries, std::string& error);
