/*
 * Decodes the printer's tagged status reports and packed history records into typed fields.
 * DecodeReport picks a constant section table by slot, walks the report and that table in step,
 * and hands each section's value to SplitFields, which cuts it up by a small format string. Fields
 * in the printer's own byte order stay raw there; a caller turns them into numbers with
 * PrinterNumber once ByteOrderFromProbes has worked out the order. No state is kept between calls,
 * and both decoders append to the caller's vector, so what was parsed before a failure remains in
 * it.
 */
#include "tools/qx70ctl/report_layout.h"

#include <cstdlib>

namespace {

// One section: its tag and its fields, each a form letter and a byte width, optionally repeated:
// "n2" a big-endian number of 2 bytes, "p4" a 32-bit number in the printer's order (p2: 16-bit),
// "r4" 4 bytes of no known width as the printer sent them, "t24" text, "n2*5" five numbers.
// Items that queries also answer take the queries' widths (0x5F3: two 32-bit values, 0x6FFC: two
// 16-bit values); the SYS pieces of report 58 and a cartridge's first 8 bytes stay bytes.
struct SSectionLayout {
    const char* tag;
    const char* fields;
};

// Row order is part of the format: DecodeReport expects each tag exactly in its place, so SYS
// comes first here but tenth in report 59. Moving, adding or dropping a row makes reports of the
// present format fail.
const SSectionLayout kReport58[] = {
    {"SYS", "r4 n1 n1 r4 n1 r4 n1 r6 n1 n1"},
    {"FEED", "n2"},
    {"SCAN", "n2"},
    {"HEAD", "p2"},
    {"ERR", "p2 r16 p4 p4 p2 p2"},
    {"PUMP", "n2*2"},
    {"WIPE", "p2*2"},
    {"PRINT", "n2*3"},
    {"CUT", "n2*2"},
    {"INKSYS", "n2*10"},
};

// The widths add up to 25 bytes (8+1+2+2+4+4+2+1+1), so each CTRG section must carry a length byte
// of 25.
const char* const kCartridge = "r8 n1 p2 p2 p4 p4 p2 n1 n1";
const SSectionLayout kReport59[] = {
    {"FEED", "p4*2"},
    {"SCAN", "p4*2"},
    {"PUMP", "p4*4"},
    {"HEAD", "p4*16 p2*10"},
    {"MAINTE", "p2 p4 p4"},
    {"WIPE", "p2*2"},
    {"PRINT", "p4*6"},
    {"CUT", "p4*4"},
    {"INKSYS", "n2*5 p2*4 p4*20 p2"},
    {"SYS", "p2 p4 p4 p2 p2*8"},
    {"HEATER", "p4"},
    {"CTRG1", kCartridge},
    {"CTRG2", kCartridge},
    {"CTRG3", kCartridge},
    {"CTRG4", kCartridge},
    {"CTRG5", kCartridge},
};

const SSectionLayout kReport60[] = {
    {"TIME", "p4"},
    {"HEAD", "n1"},
    {"HEATER", "n1"},
};

const SSectionLayout kReport61[] = {
    {"CUT", "p2 n2 p4*2 p4*2 n1"},
    {"INKSYS", "p2"},
    {"SHEET", "n2"},
    {"PRINT", "n1"},
};

const SSectionLayout kReport62[] = {
    {"SYS", "n1 p4"}, {"CUT", "p2*2 p4*2 p4*2"}, {"HEAD", "t24 n1"}, {"SHEET", "n2"}, {"PRINT", "n1"},
};

// The span points at a static table and stays valid for the whole run. An unlisted slot gives an
// empty span, which DecodeReport turns into an error.
std::span<const SSectionLayout> LayoutOf(int slot)
{
    switch (slot) {
    case 58:
        return kReport58;
    case 59:
        return kReport59;
    case 60:
        return kReport60;
    case 61:
        return kReport61;
    case 62:
        return kReport62;
    default:
        return {};
    }
}

// Splits `value` by the field list; false when the widths do not add up to its length.
bool SplitFields(const char* layout, std::span<const std::uint8_t> value, std::vector<SReportField>& fields)
{
    std::size_t pos = 0;
    const char* p = layout;
    while (*p != '\0') {
        if (*p == ' ') {
            ++p;
            continue;
        }
        const char form = *p++;
        char* end = nullptr;
        // strtoul stops at the first non-digit and so moves the parse on: for "p4*16" the width is
        // 4 and `end` rests on the '*', after which the repeat reads 16.
        const unsigned long width = std::strtoul(p, &end, 10);
        p = end;
        unsigned long repeat = 1;
        if (*p == '*') {
            repeat = std::strtoul(p + 1, &end, 10);
            p = end;
        }
        for (unsigned long i = 0; i < repeat; ++i) {
            // `pos` never passes the end, so the subtraction cannot wrap, and a short value fails
            // here before subspan would reach beyond it.
            if (value.size() - pos < width)
                return false;
            SReportField field;
            const auto bytes = value.subspan(pos, width);
            if (form == 'n') {
                field.form = EFieldForm::Number;
                // The first byte is the most significant: 01 2C gives (0x01 << 8) | 0x2C = 300.
                // The result has room for four bytes; the tables ask for one or two.
                for (std::uint8_t byte : bytes)
                    field.nNumber = (field.nNumber << 8) | byte;
            } else {
                field.form = form == 't'   ? EFieldForm::Text
                             : form == 'p' ? EFieldForm::PrinterOrder
                                           : EFieldForm::Bytes;
                field.bytes.assign(bytes.begin(), bytes.end());
            }
            fields.push_back(std::move(field));
            pos += width;
        }
    }
    // Left-over bytes fail as well: "n2" against a value of 3 bytes ends with `pos` at 2.
    return pos == value.size();
}

}  // namespace

std::optional<std::uint32_t> PrinterNumber(std::span<const std::uint8_t> bytes, EByteOrder order)
{
    if (order == EByteOrder::Unknown || (bytes.size() != 2 && bytes.size() != 4))
        return std::nullopt;
    std::uint32_t value = 0;
    // Little takes the bytes from last to first, so 34 12 becomes 0x12 and then 0x1234; Big gives
    // 0x3412.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        value = (value << 8) | bytes[order == EByteOrder::Big ? i : bytes.size() - 1 - i];
    return value;
}

EByteOrder ByteOrderFromProbes(std::span<const SOrderProbe> probes)
{
    EByteOrder found = EByteOrder::Unknown;
    for (const SOrderProbe& probe : probes) {
        const std::optional<std::uint32_t> little = PrinterNumber(probe.raw, EByteOrder::Little);
        const std::optional<std::uint32_t> big = PrinterNumber(probe.raw, EByteOrder::Big);
        // Both readings fail together, on a length other than 2 or 4, so testing `little` covers
        // `big` too.
        if (!little || *little == *big)
            continue;
        EByteOrder said = EByteOrder::Unknown;
        // For raw bytes 00 01 the readings are 256 and 1, so a converted value of 1 says Big and
        // 256 says Little.
        if (probe.converted == *little)
            said = EByteOrder::Little;
        else if (probe.converted == *big)
            said = EByteOrder::Big;
        else
            continue;
        if (found != EByteOrder::Unknown && found != said)
            return EByteOrder::Unknown;
        found = said;
    }
    return found;
}

bool DecodeReport(int slot, std::span<const std::uint8_t> report, std::vector<SReportSection>& sections,
                  std::string& error)
{
    const std::span<const SSectionLayout> layout = LayoutOf(slot);
    if (layout.empty()) {
        error = "no report " + std::to_string(slot);
        return false;
    }
    std::size_t pos = 0;
    for (const SSectionLayout& expected : layout) {
        const std::string tag = expected.tag;
        const std::size_t head = tag.size() + 2;  // tag, colon, length byte
        // The size test must come first. `head` counts the length byte too, so the tag, the colon
        // and the length read below all stay within the report.
        if (report.size() - pos < head ||
            std::string(report.begin() + static_cast<std::ptrdiff_t>(pos),
                        report.begin() + static_cast<std::ptrdiff_t>(pos + tag.size())) != tag ||
            report[pos + tag.size()] != ':') {
            error = "report " + std::to_string(slot) + ": section " + tag + " expected at byte " + std::to_string(pos);
            return false;
        }
        const std::size_t length = report[pos + tag.size() + 1];
        pos += head;
        // The extra byte is the closing ';'. For a FEED section at byte 0 with a 2-byte value, the
        // head takes 6 bytes, the ';' sits at byte 8 and the next section starts at 9.
        if (report.size() - pos < length + 1 || report[pos + length] != ';') {
            error = "report " + std::to_string(slot) + ": section " + tag + " is cut off or not ended by ';'";
            return false;
        }
        SReportSection section;
        section.strTag = tag;
        section.value.assign(report.begin() + static_cast<std::ptrdiff_t>(pos),
                             report.begin() + static_cast<std::ptrdiff_t>(pos + length));
        if (!SplitFields(expected.fields, section.value, section.fields)) {
            error = "report " + std::to_string(slot) + ": section " + tag + " has " + std::to_string(length) +
                    " bytes, not the layout's";
            return false;
        }
        sections.push_back(std::move(section));
        pos += length + 1;
    }
    if (pos != report.size()) {
        error = "report " + std::to_string(slot) + ": " + std::to_string(report.size() - pos) +
                " bytes after the last section";
        return false;
    }
    return true;
}

// A record is 8 raw bytes, a 2-byte code with its high byte first, a length of one or two bytes,
// and the text. An empty history succeeds and adds nothing.
bool DecodeHistory(std::span<const std::uint8_t> history, std::vector<SHistoryEntry>& entries, std::string& error)
{
    std::size_t pos = 0;
    while (pos < history.size()) {
        if (history.size() - pos < 11) {
            error = "history record at byte " + std::to_string(pos) + " is cut off";
            return false;
        }
        SHistoryEntry entry;
        for (std::size_t i = 0; i < 8; ++i)
            entry.values[i] = history[pos + i];
        entry.nReportCode = static_cast<std::uint16_t>((history[pos + 8] << 8) | history[pos + 9]);
        std::size_t length = history[pos + 10];
        pos += 11;
        // A set high bit means that the length has a second byte: 81 05 gives (0x01 << 8) | 0x05 =
        // 261. A single byte reaches 127, two bytes 32767.
        if (length & 0x80) {
            if (pos >= history.size()) {
                error = "history record length is cut off";
                return false;
            }
            length = ((length & 0x7F) << 8) | history[pos++];
        }
        if (history.size() - pos < length) {
            error = "history record text is cut off";
            return false;
        }
        entry.strText.assign(history.begin() + static_cast<std::ptrdiff_t>(pos),
                             history.begin() + static_cast<std::ptrdiff_t>(pos + length));
        pos += length;
        entries.push_back(std::move(entry));
    }
    return true;
}
