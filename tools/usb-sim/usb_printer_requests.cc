/*
 * Holds one table of request entries, built on first use, finds the entry for a code in it, and
 * converts field lists to and from bytes. Small builders make the rows: a query carries its
 * default numbers, a command only the widths it takes. Lookup is a linear search where the first
 * match wins, so row order decides who serves a code that two ranges share. The converters never
 * touch the table, and both use the same shift rule, so decoding undoes encoding.
 */
#include "tools/usb-sim/usb_printer_requests.h"

#include <algorithm>

namespace {

UsbValue Fields(std::uint8_t width, std::initializer_list<std::uint32_t> values)
{
    UsbValue value;
    for (std::uint32_t v : values)
        value.push_back({width, v});
    return value;
}

// Makes bytes that count up from first, so positions in a reply differ: Bytes(25, 0x41) gives 0x41
// to 0x59. The cast wraps from 0xFF to 0.
UsbValue Bytes(std::size_t count, std::uint8_t first)
{
    UsbValue value;
    for (std::size_t i = 0; i < count; ++i)
        value.push_back({8, static_cast<std::uint8_t>(first + i)});
    return value;
}

// The zeros are placeholders, since decoding reads only the widths. Layout(32, 2) stands for 8
// bytes of data.
UsbValue Layout(std::uint8_t width, std::size_t count)
{
    return UsbValue(count, SUsbField{width, 0});
}

SUsbRequestEntry Query(std::uint16_t code, UsbValue value, std::uint16_t count = 1)
{
    return {code, count, EUsbRequestKind::Query, std::move(value), std::nullopt};
}

// An empty changes means that no query is altered. Where it is given, the table keeps the
// command's widths equal to those of the query's value: 0x6015 takes 25 bytes and 0x6005 holds 25.
// Change both rows together.
SUsbRequestEntry Command(std::uint16_t code, UsbValue layout = {}, std::optional<std::uint16_t> changes = {},
                         std::uint16_t count = 1)
{
    return {code, count, EUsbRequestKind::Command, std::move(layout), changes};
}

SUsbRequestEntry AnyDataCommand(std::uint16_t code, std::uint16_t count)
{
    SUsbRequestEntry entry{code, count, EUsbRequestKind::Command, {}, std::nullopt};
    // The layout is empty here too, so only this flag tells the entry from a command without data.
    entry.anyData = true;
    return entry;
}

// The families of maintenance commands (0x6CE9 + n and the like, n up to 32767) cover every code
// from 0x6CE9 on; the entries above them in the table are found first.
constexpr std::uint16_t kMaintenanceFamilyStart = 0x6CE9;

// Rows may be written in any order except the last, which must stay the family entry because the
// sort leaves out exactly that element. Its count is 0xFFFF - 0x6CE9 + 1 = 37655, so the range
// ends at 0xFFFF.
std::vector<SUsbRequestEntry> BuildTable()
{
    std::vector<SUsbRequestEntry> table = {
        Query(0x0301, Fields(32, {1200, 1200})),
        Query(0x0302, Fields(32, {10000, 10000, 16000, 11000})),
        Query(0x030B, Fields(32, {100, 120})),
        Query(0x030F, Fields(32, {500})),
        Command(0x0310, Layout(32, 1), 0x030F),
        Command(0x03F0),
        Command(0x03F1),
        Command(0x03F2),
        Command(0x03F3),
        Command(0x04F6, Layout(8, 12)),
        Query(0x1000, Fields(8, {0})),
        Command(0x1001, Layout(8, 1), 0x1000),
        Query(0x1100, Fields(8, {1})),
        Command(0x1101, Layout(8, 1)),
        Command(0x1102, Layout(8, 1)),
        Command(0x1109, Layout(8, 1), 0x1100),
        Query(0x2001, Bytes(64, 0x40)),
        Query(0x2002, Fields(8, {2})),
        Query(0x2080, Fields(32, {10100, 9900})),
        Command(0x2081, Layout(32, 2), 0x2080),
        Query(0x2082, Fields(32, {20, 30})),
        Command(0x2083, Layout(32, 2), 0x2082),
        Query(0x2100, Fields(32, {0x00002100})),
        Query(0x2102, Fields(16, {7})),
        Command(0x2103),
        Query(0x2104, Fields(16, {3})),
        Command(0x2203),
        Command(0x2600, Layout(8, 1)),
        Command(0x2605),
        Command(0x2608, Layout(16, 2)),
        Command(0x2609, Layout(8, 1)),
        Query(0x4000, Fields(16, {100, 200, 300, 404}), 16),
        Command(0x4040, Layout(16, 4), 0x4000, 16),
        Query(0x05F3, Fields(32, {11, 12})),
        Command(0x05F4, Layout(32, 2), 0x05F3),
        Query(0x05F5, Fields(32, {21, 22})),
        Command(0x05F6, Layout(32, 2), 0x05F5),
        Query(0x6000, Fields(32, {10050, 9950, 10000, 10000})),
        Command(0x6001, Layout(32, 4), 0x6000),
        Query(0x6002, Fields(32, {10025, 10000, 10000, 10000})),
        Command(0x6003, Layout(32, 4), 0x6002),
        Command(0x6004, Layout(32, 2)),
        Query(0x6005, Bytes(25, 0x41)),
        Command(0x6015, Layout(8, 25), 0x6005),
        Query(0x6025, Fields(8, {1, 0})),
        Command(0x6075, Layout(8, 2), 0x6025),
        Query(0x60C5, Fields(8, {1, 0})),
        Command(0x60D5, Layout(8, 2), 0x60C5),
        Query(0x6187, Fields(16, {1})),
        Command(0x6188, Layout(16, 1), 0x6187),
        Query(0x6189, Fields(8, {0}), 8),
        Command(0x6199, Layout(8, 1)),
        Command(0x619A),
        Command(0x619C, Layout(8, 1)),
        Command(0x619D, Layout(16, 1)),
        Command(0x619E, Layout(8, 1)),
        Command(0x619F, Layout(32, 3)),
        Command(0x61A0),
        Query(0x61A1, Fields(16, {25}), 8),
        Command(0x61B1),
        Command(0x61B2),
        Command(0x61B6),
        Command(0x61B7),
        Command(0x61B8),
        {0x61C9, 16, EUsbRequestKind::LengthText, {}, std::nullopt, 32},
        {0x61D9, 16, EUsbRequestKind::SetLengthText, {}, std::nullopt, 55},
        Query(0x6D94, Fields(16, {42})),
        Command(0x6FBA, Layout(32, 8)),
        Command(0x6FBB),
        Command(0x6FBC),
        Command(0x6FBD),
        Command(0x6FBE),
        Command(0x6FBF),
        Query(0x6FC0, Fields(8, {0})),
        Command(0x6FC1, Layout(16, 2)),
        Query(0x6FC2, Fields(16, {0})),
        Command(0x6FC3),
        Command(0x6FC6),
        Command(0x6FC7),
        Command(0x6FC8),
        Command(0x6FC9, Layout(8, 1)),
        Command(0x6FCA, Layout(8, 1)),
        Command(0x6FCB, Layout(8, 1)),
        Command(0x6FCC, Layout(16, 1)),
        Query(0x6FCD, Fields(8, {0}), 8),
        Query(0x6FDE, Fields(8, {4})),
        Query(0x6FDF, Fields(8, {3})),
        Query(0x6FE0, Fields(8, {2})),
        Query(0x6FE1, Fields(8, {1})),
        Query(0x6FE4, Fields(32, {0})),
        Command(0x6FE5),
        Command(0x6FE6),
        Command(0x6FE7),
        Query(0x6FE8, Fields(8, {0})),
        Command(0x6FE9),
        Query(0x6FEA, Fields(8, {0})),
        Command(0x6FEB),
        Command(0x6FEF, Layout(8, 1)),
        Query(0x6FF3, Fields(32, {123456})),
        Query(0x6FF5, Fields(8, {0})),
        Command(0x6FF6, Layout(16, 1), 0x6FF7),
        Query(0x6FF7, Fields(16, {2})),
        Command(0x6FF8, Layout(8, 1)),
        Command(0x6FF9),
        Command(0x6FFA, Layout(16, 1)),
        Command(0x6FFB, Layout(16, 2), 0x6FFC),
        Query(0x6FFC, Fields(16, {10, 20})),
        AnyDataCommand(kMaintenanceFamilyStart, static_cast<std::uint16_t>(0xFFFF - kMaintenanceFamilyStart + 1)),
    };
    // The family entry comes last so that the exact entries inside its range are found first.
    std::stable_sort(table.begin(), table.end() - 1,
                     [](const SUsbRequestEntry& a, const SUsbRequestEntry& b) { return a.code < b.code; });
    return table;
}

const std::vector<SUsbRequestEntry>& Table()
{
    // Built on the first call and never changed afterwards, so pointers and spans handed out stay
    // valid while the program runs.
    static const std::vector<SUsbRequestEntry> table = BuildTable();
    return table;
}

}  // namespace

// Comparing the difference avoids a 16-bit code + count, which would be 0x10000 for the family
// entry. 0x4005 gives 5 < 16 and lands on the 0x4000 entry; 0x6FBB meets its exact row before the
// family.
const SUsbRequestEntry* FindUsbRequest(std::uint16_t code)
{
    for (const SUsbRequestEntry& entry : Table())
        if (code >= entry.code && code - entry.code < entry.count)
            return &entry;
    return nullptr;
}

// The last element breaks the order: it starts at 0x6CE9 but follows 0x6FFC, so a binary search
// over the span could miss entries.
std::span<const SUsbRequestEntry> UsbRequestTable()
{
    return Table();
}

std::vector<std::uint8_t> EncodeUsbValue(const UsbValue& value, bool bigEndian)
{
    std::vector<std::uint8_t> bytes;
    for (const SUsbField& field : value) {
        const std::size_t size = field.width / 8u;
        for (std::size_t i = 0; i < size; ++i) {
            // Picks the byte for position i. The 16-bit number 300 (0x012C) gives 2C 01 with
            // shifts 0 and 8, or 01 2C in big-endian order with shifts 8 and 0.
            const std::size_t shift = 8 * (bigEndian ? size - 1 - i : i);
            bytes.push_back(static_cast<std::uint8_t>(field.value >> shift));
        }
    }
    return bytes;
}

std::optional<UsbValue> DecodeUsbValue(const UsbValue& layout, std::span<const std::uint8_t> data, bool bigEndian)
{
    // The exact length also keeps data[offset + i] in range below. An empty layout with empty data
    // passes and yields an empty value, not nullopt.
    if (data.size() != UsbValueSize(layout))
        return std::nullopt;
    UsbValue value;
    std::size_t offset = 0;
    for (const SUsbField& field : layout) {
        const std::size_t size = field.width / 8u;
        std::uint32_t number = 0;
        for (std::size_t i = 0; i < size; ++i) {
            const std::size_t shift = 8 * (bigEndian ? size - 1 - i : i);
            // Widening first keeps the shift by 24 in unsigned arithmetic; a bare byte would be
            // promoted to int.
            number |= static_cast<std::uint32_t>(data[offset + i]) << shift;
        }
        value.push_back({field.width, number});
        offset += size;
    }
    return value;
}

std::size_t UsbValueSize(const UsbValue& layout)
{
    std::size_t size = 0;
    for (const SUsbField& field : layout)
        size += field.width / 8u;
    return size;
}
