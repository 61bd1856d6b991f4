/*
 * Builds the five status reports from downloaded items, driven by tables. Each layout lists tagged
 * sections and the fields that fill their values; CanFill checks the items against it before Fill
 * writes anything, so a refused report leaves the buffer untouched. Reports 58, 60, 61 and 62 need
 * nothing more, while report 59 adds five cartridge values that depend on the information block as
 * well. The download lists name the items that the layouts read, so the two must be changed
 * together.
 */
#include "controller/report/status_reports.h"

#include <cstring>
#include <string_view>
#include <vector>

namespace {

// How a field's bytes come from its item.
enum class EForm : std::uint8_t {
    Raw,              // item bytes [from, from + count) unchanged
    Zero,             // `count` zero bytes, no item
    Value16,          // the 32-bit number at bytes 8 to 11, low 16 bits big-endian
    First16BE,        // the 16-bit number at bytes 0 and 1, big-endian
    First16Low,       // its low byte
    First16Div10BE,   // divided by 10, big-endian
    First16Div10Low,  // divided by 10, low byte
    Pair,             // bytes 4 to 7, then bytes 0 to 3
    Ratio,            // the SHEET ratio, big-endian
};

// One piece of a section's value: where it goes in the report, which item it comes from and how it
// is converted. The number of bytes written follows from the form, except for Raw and Zero, which
// carry it in count.
struct SField {
    std::uint16_t offset;  // from the start of the report
    EForm form;
    std::uint16_t item;
    std::uint8_t from;   // Raw only
    std::uint8_t count;  // Raw and Zero only
};

// A section is written as tag, colon, a binary length byte, the value and a semicolon, so it takes
// tag size + length + 3 bytes. FEED at offset 30 with length 2 has its value at 36 and 37 and its
// semicolon at 38, and the next section starts at 39.
struct SSection {
    std::string_view tag;  // without the colon
    std::uint16_t offset;
    std::uint8_t length;
};

// The offsets of sections and fields are absolute and nothing here checks that they agree, so a
// changed length means moving everything behind it.
struct SLayout {
    int length;
    std::vector<SSection> sections;
    std::vector<SField> fields;
};

SField Raw(std::uint16_t offset, std::uint16_t item, std::uint8_t from, std::uint8_t count)
{
    return {offset, EForm::Raw, item, from, count};
}

SField Zero(std::uint16_t offset, std::uint8_t count = 1)
{
    return {offset, EForm::Zero, 0, 0, count};
}

SField Of(std::uint16_t offset, EForm form, std::uint16_t item)
{
    return {offset, form, item, 0, 0};
}

// Offsets and item ids computed in the layout loops are of type int; this narrows them explicitly
// to the field type.
std::uint16_t U16(int value)
{
    return static_cast<std::uint16_t>(value);
}

// The smallest item size that makes the field's read stay in bounds. It must match what Fill reads
// for the same form: Value16 reads bytes 8 to 11 and so needs 12, and Ratio reads up to byte 15
// and so needs 16.
std::size_t BytesNeeded(const SField& field)
{
    switch (field.form) {
    case EForm::Raw:
        return std::size_t{field.from} + field.count;
    case EForm::Zero:
        return 0;
    case EForm::Value16:
        return 12;
    case EForm::First16BE:
    case EForm::First16Low:
    case EForm::First16Div10BE:
    case EForm::First16Div10Low:
        return 2;
    case EForm::Pair:
        return 8;
    case EForm::Ratio:
        return 16;
    }
    return 0;
}

// Downloads.
constexpr std::uint16_t kReport58Items1[] = {0x6DFF, 0x101,  0x2030, 0x6DED, 0x6DEC, 0x6D61, 0x6CE7, 0x6CE6, 0x6CE5,
                                             0x6CE4, 0x6CE3, 0x6CE2, 0x6DD9, 0x6DC8, 0x6D4F, 0x6D4E, 0x6D4B, 0x6D4A,
                                             0x6D49, 0x6D45, 0x6D44, 0x6D1C, 0x6D1D, 0x6D1E, 0x6D1F, 0x6D20};
constexpr std::uint16_t kReport58Items2[] = {0x6CFA, 0x6CFB, 0x6CFC, 0x6CFD, 0x6CFE};
// Each inner list is one download request, sent in this order. An id that a layout reads but no
// list names would not be requested, and its bytes in the report would stay unwritten.
constexpr std::span<const std::uint16_t> kReport58Downloads[] = {kReport58Items1, kReport58Items2};

constexpr std::uint16_t kReport59Items1[] = {0x6DED, 0x6DEC, 0x6DD9, 0x6DC8, 0x6D83, 0x6D84, 0x6D85, 0x6D86,
                                             0x6D87, 0x6D88, 0x6D89, 0x6D8A, 0x6D72, 0x6D4D, 0x6D4C, 0x6D4F,
                                             0x6D4E, 0x6D4B, 0x6D4A, 0x6D49, 0x6D45, 0x6D44, 0x6D31, 0x6D32,
                                             0x6D33, 0x6D34, 0x6D35, 0x6D30, 0x6D2F};
constexpr std::uint16_t kReport59Items2[] = {
    0x6D2E, 0x6D2D, 0x6D1C, 0x6D1D, 0x6D1E, 0x6D1F, 0x6D20, 0x6CFA, 0x6CFB, 0x6CFC, 0x6CFD, 0x6CFE, 0x6CE8, 0x6CE1,
    0x6CE0, 0x6CDF, 0x6CDE, 0x6CDD, 0x6CDC, 0x6CDB, 0x6CDA, 0x6CD9, 0x6CD8, 0x6CD7, 0x6CD6, 0x6D9D, 0x6DEE, 0x6DEF};
// The last three of the five cartridge items; the first two close the list before.
constexpr std::uint16_t kReport59Items3[] = {0x6DF0, 0x6DF1, 0x6DF2};
constexpr std::span<const std::uint16_t> kReport59Downloads[] = {kReport59Items1, kReport59Items2, kReport59Items3};

constexpr std::uint16_t kReport60Items[] = {0x30F, 0x61A1, 0x6D94};
constexpr std::span<const std::uint16_t> kReport60Downloads[] = {kReport60Items};

constexpr std::uint16_t kReport61Items[] = {0x4000, 0x5F3, 0x5F5, 0x6FF7, 0x6187, 0x6002, 0x60C5};
constexpr std::span<const std::uint16_t> kReport61Downloads[] = {kReport61Items};

constexpr std::uint16_t kReport62Items[] = {0x2002, 0x2010, 0x6FFC, 0x2082, 0x2080, 0x6005, 0x6000, 0x6025};
constexpr std::span<const std::uint16_t> kReport62Downloads[] = {kReport62Items};

// Slot 59's cartridges: items 0x6DEE to 0x6DF2, sections CTRG1 to CTRG5.
constexpr std::uint16_t kFirstCartridgeItem = 0x6DEE;
constexpr int kCartridgeCount = 5;
constexpr std::uint16_t kFirstCartridgeValue = 391;
// The distance between neighbouring CTRG sections: a five-letter tag, colon, length byte, 25 value
// bytes and semicolon make 33. The first value is at 391 because CTRG1 starts at 384 and its tag,
// colon and length byte take seven bytes.
constexpr std::uint16_t kCartridgeStride = 33;
constexpr std::uint8_t kCartridgeValueLength = 25;
// The highest item byte copied into a cartridge value is byte 36.
constexpr std::size_t kCartridgeItemBytes = 37;
constexpr std::uint8_t kCartridgeFlagsPresent = 0xA0;  // bits 7 and 5: bit 13 of the unit word clear
constexpr std::uint8_t kCartridgeFlagBit14 = 0x40;
// The three bits that the builder sets itself, the two present bits and the one for bit 14.
constexpr std::uint8_t kCartridgeFlagsWritten = 0xE0;

bool IsCartridgeItem(std::uint16_t id)
{
    return id >= kFirstCartridgeItem && id < kFirstCartridgeItem + kCartridgeCount;
}

const SLayout& Layout58()
{
    // Built on the first call and shared by later ones; the language makes this initialisation
    // thread-safe.
    static const SLayout layout = [] {
        SLayout l{kReport58Length,
                  {{"SYS", 0, 24},
                   {"FEED", 30, 2},
                   {"SCAN", 39, 2},
                   {"HEAD", 48, 2},
                   {"ERR", 57, 30},
                   {"PUMP", 93, 4},
                   {"WIPE", 104, 4},
                   {"PRINT", 115, 6},
                   {"CUT", 129, 4},
                   {"INKSYS", 139, 20}},
                  {Raw(5, 0x6DFF, 0, 4),
                   Raw(9, 0x6DFF, 4, 1),
                   Zero(10),
                   Raw(11, 0x101, 0, 4),
                   Zero(15),
                   Raw(16, 0x101, 5, 4),
                   Zero(20),
                   Raw(21, 0x2030, 0, 6),
                   Raw(27, 0x2030, 6, 1),
                   Zero(28),
                   Of(36, EForm::Value16, 0x6DED),
                   Of(45, EForm::Value16, 0x6DEC),
                   Raw(54, 0x6D61, 0, 2),
                   Raw(62, 0x6CE7, 0, 2),
                   Raw(64, 0x6CE6, 0, 16),
                   Raw(80, 0x6CE5, 0, 4),
                   Raw(84, 0x6CE4, 0, 4),
                   Raw(88, 0x6CE3, 0, 2),
                   Raw(90, 0x6CE2, 0, 2),
                   Of(99, EForm::Value16, 0x6DD9),
                   Of(101, EForm::Value16, 0x6DC8),
                   Raw(110, 0x6D4F, 4, 2),
                   Raw(112, 0x6D4E, 2, 2),
                   Of(122, EForm::Value16, 0x6D4B),
                   Of(124, EForm::Value16, 0x6D4A),
                   Of(126, EForm::Value16, 0x6D49),
                   Of(134, EForm::Value16, 0x6D45),
                   Of(136, EForm::Value16, 0x6D44)}};
        // Two runs of five 16-bit values in the INKSYS section, from 147 and from 157. At k = 4
        // they land on 155 and 165, so the last byte is 166 and the semicolon follows at 167.
        for (int k = 0; k < 5; ++k) {
            l.fields.push_back(Of(U16(147 + 2 * k), EForm::Value16, U16(0x6D1C + k)));
            l.fields.push_back(Of(U16(157 + 2 * k), EForm::Value16, U16(0x6CFA + k)));
        }
        return l;
    }();
    return layout;
}

const SLayout& Layout59()
{
    static const SLayout layout = [] {
        // The CTRG sections have no fields in this table: Fill writes only their frames, and
        // BuildReport59 fills in the values.
        SLayout l{kReport59Length,
                  {{"FEED", 0, 8},
                   {"SCAN", 15, 8},
                   {"PUMP", 30, 16},
                   {"HEAD", 53, 84},
                   {"MAINTE", 144, 10},
                   {"WIPE", 163, 4},
                   {"PRINT", 174, 24},
                   {"CUT", 206, 16},
                   {"INKSYS", 228, 100},
                   {"SYS", 337, 28},
                   {"HEATER", 371, 4},
                   {"CTRG1", 384, 25},
                   {"CTRG2", 417, 25},
                   {"CTRG3", 450, 25},
                   {"CTRG4", 483, 25},
                   {"CTRG5", 516, 25}},
                  {Of(6, EForm::Pair, 0x6DED), Of(21, EForm::Pair, 0x6DEC), Of(36, EForm::Pair, 0x6DD9),
                   Of(44, EForm::Pair, 0x6DC8)}};
        // Eight items are split into two blocks: bytes 4 to 7 of all of them go to 59 to 90, then
        // bytes 0 to 3 of all of them to 91 to 122.
        for (int k = 0; k < 8; ++k) {
            l.fields.push_back(Raw(U16(59 + 4 * k), U16(0x6D83 + k), 4, 4));
            l.fields.push_back(Raw(U16(91 + 4 * k), U16(0x6D83 + k), 0, 4));
        }
        l.fields.push_back(Raw(123, 0x6D72, 0, 2));
        // The source skips bytes 2 and 3 of the item: j = 1 copies bytes 4 and 5 to offset 125,
        // and j = 9 copies bytes 20 and 21 to offset 141.
        for (int j = 1; j < 10; ++j)
            l.fields.push_back(Raw(U16(123 + 2 * j), 0x6D72, static_cast<std::uint8_t>(2 + 2 * j), 2));
        for (const SField& f :
             {Raw(152, 0x6D4D, 0, 2), Raw(154, 0x6D4C, 0, 4), Raw(158, 0x6D4C, 4, 4), Raw(169, 0x6D4F, 0, 2),
              Raw(171, 0x6D4E, 0, 2), Of(181, EForm::Pair, 0x6D4B), Of(189, EForm::Pair, 0x6D4A),
              Of(197, EForm::Pair, 0x6D49), Of(211, EForm::Pair, 0x6D45), Of(219, EForm::Pair, 0x6D44)})
            l.fields.push_back(f);
        for (int k = 0; k < 5; ++k)
            l.fields.push_back(Of(U16(236 + 2 * k), EForm::First16BE, U16(0x6D31 + k)));
        for (const SField& f :
             {Raw(246, 0x6D30, 0, 2), Raw(248, 0x6D2F, 0, 2), Raw(250, 0x6D2E, 0, 2), Raw(252, 0x6D2D, 0, 2)})
            l.fields.push_back(f);
        // Four blocks of five 32-bit values, again with the second half of each item before its
        // first half. They run from 254 to 333 without a gap.
        for (int k = 0; k < 5; ++k) {
            l.fields.push_back(Raw(U16(254 + 4 * k), U16(0x6D1C + k), 4, 4));
            l.fields.push_back(Raw(U16(274 + 4 * k), U16(0x6D1C + k), 0, 4));
            l.fields.push_back(Raw(U16(294 + 4 * k), U16(0x6CFA + k), 4, 4));
            l.fields.push_back(Raw(U16(314 + 4 * k), U16(0x6CFA + k), 0, 4));
        }
        for (const SField& f : {Raw(334, 0x6CE8, 0, 2), Raw(342, 0x6CE1, 0, 2), Raw(344, 0x6CE0, 0, 4),
                                Raw(348, 0x6CDF, 0, 4), Raw(352, 0x6CDE, 0, 2)})
            l.fields.push_back(f);
        // The item ids count down while the offsets go up: 0x6CDD fills 354 and 0x6CD6 fills 368.
        for (int i = 0; i < 8; ++i)
            l.fields.push_back(Raw(U16(354 + 2 * i), U16(0x6CDD - i), 0, 2));
        l.fields.push_back(Raw(379, 0x6D9D, 0, 4));
        return l;
    }();
    return layout;
}

const SLayout& Layout60()
{
    static const SLayout layout{
        kReport60Length,
        {{"TIME", 0, 4}, {"HEAD", 11, 1}, {"HEATER", 19, 1}},
        {Raw(6, 0x30F, 0, 4), Of(17, EForm::First16Low, 0x61A1), Of(27, EForm::First16Div10Low, 0x6D94)}};
    return layout;
}

const SLayout& Layout61()
{
    // Item 0x4000 feeds two fields, with its bytes 4 and 5 placed before its first number divided
    // by 10.
    static const SLayout layout{kReport61Length,
                                {{"CUT", 0, 21}, {"INKSYS", 27, 2}, {"SHEET", 38, 2}, {"PRINT", 48, 1}},
                                {Raw(5, 0x4000, 4, 2), Of(7, EForm::First16Div10BE, 0x4000), Raw(9, 0x5F3, 0, 8),
                                 Raw(17, 0x5F5, 0, 8), Of(25, EForm::First16Low, 0x6FF7), Raw(35, 0x6187, 0, 2),
                                 Of(45, EForm::Ratio, 0x6002), Raw(55, 0x60C5, 0, 1)}};
    return layout;
}

const SLayout& Layout62()
{
    // The HEAD value is 25 bytes: bytes 1 to 24 of item 0x6005, whose byte 0 is left out, and a
    // closing zero at 67.
    static const SLayout layout{
        kReport62Length,
        {{"SYS", 0, 5}, {"CUT", 11, 20}, {"HEAD", 37, 25}, {"SHEET", 69, 2}, {"PRINT", 79, 1}},
        {Raw(5, 0x2002, 0, 1), Raw(6, 0x2010, 0, 4), Raw(16, 0x6FFC, 0, 4), Raw(20, 0x2082, 0, 8),
         Raw(28, 0x2080, 0, 8), Raw(43, 0x6005, 1, 24), Zero(67), Of(76, EForm::Ratio, 0x6000), Raw(86, 0x6025, 0, 1)}};
    return layout;
}

void PutBE16(std::uint8_t* p, std::uint32_t value)
{
    p[0] = static_cast<std::uint8_t>(value >> 8);
    p[1] = static_cast<std::uint8_t>(value);
}

std::uint32_t ReadBE32(const std::uint8_t* p)
{
    // Each byte is widened to unsigned before its shift, since a byte of 0x80 or more moved up 24
    // places would not fit a signed int.
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// The checks that come before any byte is written: room, no empty item (save the exempt ones),
// every item the layout reads long enough. An item the printer did not send fills nothing: the
// bytes it would fill are not written.
bool CanFill(const SLayout& layout, std::span<const SItem> items, bool bAllowEmptyCartridges, int capacity)
{
    if (capacity < layout.length)
        return false;
    // An empty item refuses the report even when no field reads it. Only report 59 lets cartridge
    // items be empty, since they may belong to a slot that is not in use.
    for (const SItem& item : items)
        if (item.data.empty() && !(bAllowEmptyCartridges && IsCartridgeItem(item.id)))
            return false;
    for (const SField& field : layout.fields) {
        if (field.form == EForm::Zero)
            continue;
        // Fill looks items up the same way, so the item measured here is the one read there.
        const SItem* item = FindItem(items, field.item);
        if (item != nullptr && item->data.size() < BytesNeeded(field))
            return false;
    }
    return true;
}

void Fill(const SLayout& layout, std::span<const SItem> items, bool bSwapBytes, std::uint8_t* buffer)
{
    // The frames come from the layout alone, so every section has its tag, length and semicolon
    // even when its items are missing.
    for (const SSection& section : layout.sections) {
        std::uint8_t* p = buffer + section.offset;
        std::memcpy(p, section.tag.data(), section.tag.size());
        p += section.tag.size();
        *p++ = ':';
        *p++ = section.length;
        p[section.length] = ';';
    }
    for (const SField& field : layout.fields) {
        std::uint8_t* out = buffer + field.offset;
        // Handled before the lookup because a Zero field names no real item; its id is just 0.
        if (field.form == EForm::Zero) {
            std::memset(out, 0, field.count);
            continue;
        }
        const SItem* item = FindItem(items, field.item);
        if (item == nullptr)
            continue;
        const std::uint8_t* data = item->data.data();
        switch (field.form) {
        case EForm::Raw:
            // Raw bytes keep the printer's own order, whatever bSwapBytes says.
            std::memcpy(out, data + field.from, field.count);
            break;
        case EForm::Zero:
            break;
        case EForm::Value16:
            // The number is first brought to host order and then cut to its low half: 0x00012345
            // is written as 23 45.
            PutBE16(out, PrinterToHost32(data + 8, bSwapBytes));
            break;
        case EForm::First16BE:
            PutBE16(out, PrinterToHost16(data, bSwapBytes));
            break;
        case EForm::First16Low:
            *out = static_cast<std::uint8_t>(PrinterToHost16(data, bSwapBytes));
            break;
        case EForm::First16Div10BE:
            // The division drops the remainder: 375 becomes 37, written as 00 25.
            PutBE16(out, PrinterToHost16(data, bSwapBytes) / 10u);
            break;
        case EForm::First16Div10Low:
            *out = static_cast<std::uint8_t>(PrinterToHost16(data, bSwapBytes) / 10u);
            break;
        case EForm::Pair:
            // The two halves change places but the bytes within each stay in order, so item bytes
            // 0 to 7 come out as 4 5 6 7 0 1 2 3.
            std::memcpy(out, data + 4, 4);
            std::memcpy(out + 4, data, 4);
            break;
        case EForm::Ratio:
            PutBE16(out, SheetRatio(data));
            break;
        }
    }
}

// The whole path for reports without cartridges: no empty item is tolerated, and the result is the
// layout length even if some items were missing.
int Build(const SLayout& layout, std::span<const SItem> items, bool bSwapBytes, std::uint8_t* buffer, int capacity)
{
    if (buffer == nullptr || !CanFill(layout, items, false, capacity))
        return -1;
    Fill(layout, items, bSwapBytes, buffer);
    return layout.length;
}

}  // namespace

int ReportLength(int slot)
{
    switch (slot) {
    case 58:
        return kReport58Length;
    case 59:
        return kReport59Length;
    case 60:
        return kReport60Length;
    case 61:
        return kReport61Length;
    case 62:
        return kReport62Length;
    default:
        return -1;
    }
}

bool ReportFits(int slot, int capacity)
{
    const int length = ReportLength(slot);
    // Requiring a positive length rejects unknown slots, whose length of -1 would otherwise pass
    // for a capacity of 0.
    return length > 0 && capacity >= length;
}

// The spans point at constant arrays that live as long as the program, so the caller may keep
// them. An unknown slot gives an empty list, and a loop over it does nothing.
std::span<const std::span<const std::uint16_t>> ReportDownloads(int slot)
{
    switch (slot) {
    case 58:
        return kReport58Downloads;
    case 59:
        return kReport59Downloads;
    case 60:
        return kReport60Downloads;
    case 61:
        return kReport61Downloads;
    case 62:
        return kReport62Downloads;
    default:
        return {};
    }
}

// Ten thousand times the first number divided by the fourth, both read as big-endian whatever the
// printer's byte order setting. With 500 and 400 the result is 5000000 / 400 = 12500, written as
// 30 D4. The product is kept to 32 bits and the quotient to its low 16; a zero divisor returns a
// fixed value instead of dividing.
std::uint16_t SheetRatio(const std::uint8_t* data)
{
    const std::uint32_t a = ReadBE32(data);
    const std::uint32_t d = ReadBE32(data + 12);
    if (d == 0)
        return kSheetRatioWithoutDivisor;
    return static_cast<std::uint16_t>(static_cast<std::uint32_t>(a * 10000u) / d);
}

int BuildReport58(std::span<const SItem> items, bool bSwapBytes, std::uint8_t* buffer, int capacity)
{
    return Build(Layout58(), items, bSwapBytes, buffer, capacity);
}

int BuildReport59(std::span<const SItem> items, const CPrinterInfoBlock& info, bool bSwapBytes, std::uint8_t* buffer,
                  int capacity)
{
    const SLayout& layout = Layout59();
    // Empty cartridge items pass this check; the loop below measures the ones that will be read.
    if (buffer == nullptr || !CanFill(layout, items, true, capacity))
        return -1;
    // A cartridge is present when bit 13 of its unit word is clear; only then is its item read.
    std::uint8_t flags[kCartridgeCount];
    const SItem* cartridge[kCartridgeCount];
    for (int n = 0; n < kCartridgeCount; ++n) {
        // Unit words 0 to 4 belong to CTRG1 to CTRG5. A word of 0x4000 has bit 13 clear and bit 14
        // set, which gives 0xA0 | 0x40 = 0xE0.
        flags[n] = static_cast<std::uint8_t>((info.IsUnitBit13Clear(n) ? kCartridgeFlagsPresent : 0) |
                                             (info.GetUnitBit14(n) ? kCartridgeFlagBit14 : 0));
        // A cartridge item the printer did not send carries no data: its value is zeros.
        cartridge[n] = FindItem(items, U16(kFirstCartridgeItem + n));
        const bool bUsed = (flags[n] & kCartridgeFlagsPresent) == kCartridgeFlagsPresent && cartridge[n] != nullptr &&
                           !cartridge[n]->data.empty();
        // Tested for all five before Fill runs, so a short item refuses the report with the buffer
        // still unchanged. The size of an item whose cartridge is absent does not matter.
        if (bUsed && cartridge[n]->data.size() < kCartridgeItemBytes)
            return -1;
    }
    Fill(layout, items, bSwapBytes, buffer);
    for (int n = 0; n < kCartridgeCount; ++n) {
        std::uint8_t* v = buffer + kFirstCartridgeValue + kCartridgeStride * n;
        // The last of the 25 value bytes holds the flags; the copies below fill only bytes 0 to 23
        // and leave it alone.
        std::uint8_t& flag = v[kCartridgeValueLength - 1];
        flag = static_cast<std::uint8_t>((flag & ~kCartridgeFlagsWritten) | flags[n]);
        // The same condition as bUsed above, so each item copied from here on has passed the size
        // check.
        if ((flag & kCartridgeFlagsPresent) != kCartridgeFlagsPresent || cartridge[n] == nullptr ||
            cartridge[n]->data.empty()) {
            // The clearing takes in the flag byte too, so an absent or empty cartridge does not
            // show bit 14 even when its unit word has it set.
            std::memset(v, 0, kCartridgeValueLength);
            continue;
        }
        const std::vector<std::uint8_t>& data = cartridge[n]->data;
        // The value is packed tighter than the item: item bytes 8, 10, 11, 16 to 19, 28 to 31, 34
        // and 35 are left out. All bytes are copied in the printer's order, without conversion.
        std::memcpy(v + 0, data.data() + 0, 8);
        v[8] = data[9];
        std::memcpy(v + 9, data.data() + 12, 2);
        std::memcpy(v + 11, data.data() + 14, 2);
        std::memcpy(v + 13, data.data() + 20, 4);
        std::memcpy(v + 17, data.data() + 24, 4);
        std::memcpy(v + 21, data.data() + 32, 2);
        v[23] = data[36];
    }
    return layout.length;
}

int BuildReport60(std::span<const SItem> items, bool bSwapBytes, std::uint8_t* buffer, int capacity)
{
    return Build(Layout60(), items, bSwapBytes, buffer, capacity);
}

int BuildReport61(std::span<const SItem> items, bool bSwapBytes, std::uint8_t* buffer, int capacity)
{
    return Build(Layout61(), items, bSwapBytes, buffer, capacity);
}

int BuildReport62(std::span<const SItem> items, bool bSwapBytes, std::uint8_t* buffer, int capacity)
{
    return Build(Layout62(), items, bSwapBytes, buffer, capacity);
}
