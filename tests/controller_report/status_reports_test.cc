/*
 * Checks the builders of reports 58 to 62 byte by byte. A golden test takes item data from a
 * CItemFixture, spells out the expected sections with CExpected and compares them with what the
 * builder put into a buffer filled with kUntouched. A section is its name, a colon, a length byte,
 * the payload and a semicolon, so it takes the payload plus the name's length plus 3. The golden
 * tests run once per printer byte order; later tests cover the ratio arithmetic, failures, items
 * not sent and the download plans. Literal offsets follow from the section sizes, so a changed
 * payload shifts those behind it.
 */
#include "controller/report/status_reports.h"

#include <gtest/gtest.h>

#include <bit>
#include <map>

#include "report_fixture.h"

namespace {

using report_test::Bytes;
using report_test::CExpected;
using report_test::PatternData;

// Its low five bits, 0x1A, also turn up in the expected cartridge flag bytes, so another filler
// value would change those too.
constexpr std::uint8_t kUntouched = 0x5A;

// A printer's answer to a report's downloads: every requested item, in request order, with
// pattern data of 40 bytes unless a case gives other data.
class CItemFixture {
public:
    explicit CItemFixture(int slot)
    {
        for (auto download : ReportDownloads(slot))
            for (std::uint16_t id : download)
                m_items.push_back({id, PatternData(id, 40)});
    }
    // Replaces the data of an item already in the list; an id the slot does not request changes
    // nothing. Setting empty data is not the same as Remove: outside the cartridges, an empty item
    // makes a builder fail, while a missing one only leaves its bytes unwritten.
    CItemFixture& Set(std::uint16_t id, const Bytes& data)
    {
        for (SItem& item : m_items)
            if (item.id == id)
                item.data = data;
        return *this;
    }
    CItemFixture& Remove(std::uint16_t id)
    {
        std::erase_if(m_items, [id](const SItem& item) { return item.id == id; });
        return *this;
    }
    const std::vector<SItem>& Items() const { return m_items; }
    // The id must still be in the fixture, because the lookup result is dereferenced without a
    // check.
    const Bytes& Data(std::uint16_t id) const { return FindItem(m_items, id)->data; }

    // Raw item bytes.
    Bytes B(std::uint16_t id, std::size_t from, std::size_t count) const
    {
        // The range must lie inside the item. The 40 default bytes are enough, since the highest
        // byte the golden tests take is 36.
        const Bytes& d = Data(id);
        return Bytes(d.begin() + static_cast<long>(from), d.begin() + static_cast<long>(from + count));
    }
    // value16 on a little-endian host: the 32-bit number at bytes 8 to 11 (byte-reversed when the
    // printer's order differs), its low 16 bits high byte first.
    Bytes V16(std::uint16_t id, bool bSwap) const
    {
        // With bytes 8 to 11 holding 08 09 0A 0B, the host reads 0x0B0A0908 and the result is 09
        // 08; swapped, it is 0x08090A0B and the result is 0A 0B.
        const Bytes& d = Data(id);
        return bSwap ? Bytes{d[10], d[11]} : Bytes{d[9], d[8]};
    }
    // first16, big-endian.
    Bytes F16(std::uint16_t id, bool bSwap) const
    {
        // Bytes 34 12 are 0x1234 on the host, giving 12 34; swapped they are 0x3412, giving 34 12.
        const Bytes& d = Data(id);
        return bSwap ? Bytes{d[0], d[1]} : Bytes{d[1], d[0]};
    }
    // Bytes 4 to 7, then 0 to 3.
    Bytes P(std::uint16_t id) const
    {
        // There is no swap argument because these eight bytes are expected to be the same in both
        // byte orders.
        Bytes out = B(id, 4, 4);
        const Bytes low = B(id, 0, 4);
        out.insert(out.end(), low.begin(), low.end());
        return out;
    }

private:
    std::vector<SItem> m_items;
};

class StatusReports : public testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        // Skipping in SetUp keeps the test body from running at all, so the host-order
        // expectations in V16 and F16 are not compared on a big-endian machine.
        if constexpr (std::endian::native != std::endian::little)
            GTEST_SKIP() << "expected bytes are written for a little-endian host";
    }
    bool Swap() const { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(ByteOrder, StatusReports, testing::Values(false, true),
                         [](const auto& p) { return p.param ? "Swapped" : "Host"; });

// Hands the builder exactly `length` as capacity while the buffer really has four bytes more, so a
// write past the end shows up as a changed filler byte instead of damaging memory. It uses EXPECT
// because the ASSERT macros need a function that returns void.
Bytes BuildInto(int (*build)(std::span<const SItem>, bool, std::uint8_t*, int), const CItemFixture& f, bool bSwap,
                int length)
{
    Bytes buffer(static_cast<std::size_t>(length) + 4, kUntouched);
    EXPECT_EQ(build(f.Items(), bSwap, buffer.data(), length), length);
    for (std::size_t i = static_cast<std::size_t>(length); i < buffer.size(); ++i)
        EXPECT_EQ(buffer[i], kUntouched) << "written past the report at " << i;
    buffer.resize(static_cast<std::size_t>(length));
    return buffer;
}

TEST_P(StatusReports, Report58GoldenBytes)
{
    const CItemFixture f(58);
    const bool s = Swap();
    CExpected e;
    // The payload starts at offset 5, after "SYS:" and the length byte. Item 0x101 therefore lands
    // at 11 to 14 and 16 to 19, with its byte 4 left out and a zero at 15; the test for items not
    // sent relies on these offsets.
    e.Open("SYS", 24).Add(f.B(0x6DFF, 0, 4)).Add(f.B(0x6DFF, 4, 1)).Add({0}).Add(f.B(0x101, 0, 4)).Add({0});
    e.Add(f.B(0x101, 5, 4)).Add({0}).Add(f.B(0x2030, 0, 6)).Add(f.B(0x2030, 6, 1)).Add({0}).Close();
    e.Open("FEED", 2).Add(f.V16(0x6DED, s)).Close();
    e.Open("SCAN", 2).Add(f.V16(0x6DEC, s)).Close();
    e.Open("HEAD", 2).Add(f.B(0x6D61, 0, 2)).Close();
    e.Open("ERR", 30).Add(f.B(0x6CE7, 0, 2)).Add(f.B(0x6CE6, 0, 16)).Add(f.B(0x6CE5, 0, 4));
    e.Add(f.B(0x6CE4, 0, 4)).Add(f.B(0x6CE3, 0, 2)).Add(f.B(0x6CE2, 0, 2)).Close();
    e.Open("PUMP", 4).Add(f.V16(0x6DD9, s)).Add(f.V16(0x6DC8, s)).Close();
    e.Open("WIPE", 4).Add(f.B(0x6D4F, 4, 2)).Add(f.B(0x6D4E, 2, 2)).Close();
    e.Open("PRINT", 6).Add(f.V16(0x6D4B, s)).Add(f.V16(0x6D4A, s)).Add(f.V16(0x6D49, s)).Close();
    e.Open("CUT", 4).Add(f.V16(0x6D45, s)).Add(f.V16(0x6D44, s)).Close();
    e.Open("INKSYS", 20);
    for (std::uint16_t k = 0; k < 5; ++k)
        e.Add(f.V16(static_cast<std::uint16_t>(0x6D1C + k), s));
    for (std::uint16_t k = 0; k < 5; ++k)
        e.Add(f.V16(static_cast<std::uint16_t>(0x6CFA + k), s));
    e.Close();
    // Checks the expectation itself before it is used: the sections take 30 + 9 + 9 + 9 + 36 + 11
    // + 11 + 14 + 10 + 29 = 168 bytes.
    ASSERT_EQ(e.Get().size(), 168u);
    EXPECT_EQ(BuildInto(BuildReport58, f, s, 168), e.Get());
}

// Unit words of the information block for the five cartridges: present with bit 14, absent (bit
// 13 set, though its item carries data), present without bit 14, present with an empty item,
// present with bit 14 and other bits of the word set.
CPrinterInfoBlock CartridgeInfo()
{
    const std::uint16_t words[5] = {0x4000, 0x2000 | 0x4000, 0x0000, 0x0000, 0xFFFF & ~0x2000};
    std::uint8_t bytes[CPrinterInfoBlock::kSize] = {};
    for (int i = 0; i < 5; ++i) {
        // The words start at byte 20 of the block, low byte first: 0x4000 becomes 00 at byte 20
        // and 40 at byte 21.
        bytes[20 + 2 * i] = static_cast<std::uint8_t>(words[i]);
        bytes[21 + 2 * i] = static_cast<std::uint8_t>(words[i] >> 8);
    }
    CPrinterInfoBlock info;
    info.Update(bytes, false);
    return info;
}

TEST_P(StatusReports, Report59GoldenBytesWithCartridgeFlags)
{
    CItemFixture f(59);
    // 0x6DF1 is 0x6DEE + 3, the item of cartridge 4. Its word does not mark it absent, so only the
    // empty data can bring about its zeros.
    f.Set(0x6DF1, {});
    const bool s = Swap();
    CExpected e;
    e.Open("FEED", 8).Add(f.P(0x6DED)).Close();
    e.Open("SCAN", 8).Add(f.P(0x6DEC)).Close();
    e.Open("PUMP", 16).Add(f.P(0x6DD9)).Add(f.P(0x6DC8)).Close();
    e.Open("HEAD", 84);
    for (std::uint16_t k = 0; k < 8; ++k)
        e.Add(f.B(static_cast<std::uint16_t>(0x6D83 + k), 4, 4));
    for (std::uint16_t k = 0; k < 8; ++k)
        e.Add(f.B(static_cast<std::uint16_t>(0x6D83 + k), 0, 4));
    // Bytes 2 and 3 are passed over. The last pair ends at byte 21, which is why a failure case
    // below cuts this item to 21 bytes.
    for (std::size_t from : {0, 4, 6, 8, 10, 12, 14, 16, 18, 20})
        e.Add(f.B(0x6D72, from, 2));
    e.Close();
    e.Open("MAINTE", 10).Add(f.B(0x6D4D, 0, 2)).Add(f.B(0x6D4C, 0, 4)).Add(f.B(0x6D4C, 4, 4)).Close();
    e.Open("WIPE", 4).Add(f.B(0x6D4F, 0, 2)).Add(f.B(0x6D4E, 0, 2)).Close();
    e.Open("PRINT", 24).Add(f.P(0x6D4B)).Add(f.P(0x6D4A)).Add(f.P(0x6D49)).Close();
    e.Open("CUT", 16).Add(f.P(0x6D45)).Add(f.P(0x6D44)).Close();
    e.Open("INKSYS", 100);
    for (std::uint16_t k = 0; k < 5; ++k)
        e.Add(f.F16(static_cast<std::uint16_t>(0x6D31 + k), s));
    e.Add(f.B(0x6D30, 0, 2)).Add(f.B(0x6D2F, 0, 2)).Add(f.B(0x6D2E, 0, 2)).Add(f.B(0x6D2D, 0, 2));
    // Unlike P, which puts the two halves of one item side by side, this takes bytes 4 to 7 of
    // five items and then bytes 0 to 3 of the same five. That is 40 bytes for each base, and 10 +
    // 8 + 80 + 2 gives the section's 100.
    for (int base : {0x6D1C, 0x6CFA}) {
        for (std::uint16_t k = 0; k < 5; ++k)
            e.Add(f.B(static_cast<std::uint16_t>(base + k), 4, 4));
        for (std::uint16_t k = 0; k < 5; ++k)
            e.Add(f.B(static_cast<std::uint16_t>(base + k), 0, 4));
    }
    e.Add(f.B(0x6CE8, 0, 2)).Close();
    e.Open("SYS", 28).Add(f.B(0x6CE1, 0, 2)).Add(f.B(0x6CE0, 0, 4)).Add(f.B(0x6CDF, 0, 4)).Add(f.B(0x6CDE, 0, 2));
    // The ids run downwards here, eight items of two bytes each.
    for (std::uint16_t id = 0x6CDD; id >= 0x6CD6; --id)
        e.Add(f.B(id, 0, 2));
    e.Close();
    e.Open("HEATER", 4).Add(f.B(0x6D9D, 0, 4)).Close();
    // The flag byte's bits 0 to 4 are not written: they keep the buffer's 0x5A (0x1A).
    const std::uint8_t flags[5] = {0xE0 | 0x1A, 0, 0xA0 | 0x1A, 0, 0xE0 | 0x1A};
    for (std::uint16_t n = 0; n < 5; ++n) {
        const auto id = static_cast<std::uint16_t>(0x6DEE + n);
        e.Open("CTRG" + std::to_string(n + 1), 25);
        // Zero stands for a cartridge whose whole payload is zeros: number 2 is absent by bit 13,
        // number 4 has an empty item. For the others, bit 14 of the word decides bit 6 of the flag
        // byte: 0xFA when set, 0xBA when clear.
        if (flags[n] == 0) {
            e.Add(Bytes(25, 0));
        } else {
            // The pieces and the flag byte add up to 8 + 1 + 2 + 2 + 4 + 4 + 2 + 1 + 1 = 25. Byte
            // 36 is the last one read, so a present cartridge needs 37 bytes.
            e.Add(f.B(id, 0, 8)).Add(f.B(id, 9, 1)).Add(f.B(id, 12, 2)).Add(f.B(id, 14, 2)).Add(f.B(id, 20, 4));
            e.Add(f.B(id, 24, 4)).Add(f.B(id, 32, 2)).Add(f.B(id, 36, 1)).Add({flags[n]});
        }
        e.Close();
    }
    ASSERT_EQ(e.Get().size(), 549u);

    // BuildReport59 also takes the information block and so does not match BuildInto's function
    // pointer; the guard bytes are checked by hand instead.
    Bytes buffer(549 + 4, kUntouched);
    ASSERT_EQ(BuildReport59(f.Items(), CartridgeInfo(), s, buffer.data(), 549), 549);
    EXPECT_EQ(Bytes(buffer.begin() + 549, buffer.end()), Bytes(4, kUntouched));
    buffer.resize(549);
    EXPECT_EQ(buffer, e.Get());
}

TEST_P(StatusReports, Report60GoldenBytes)
{
    CItemFixture f(60);
    // HEAD gets the low byte of its number, 0x34 or 0x12. HEATER gets the low byte of a tenth:
    // 1000 / 10 = 100 is 0x64, and 59395 / 10 = 5939 is 0x1733, leaving 0x33.
    f.Set(0x30F, {1, 2, 3, 4}).Set(0x61A1, {0x34, 0x12}).Set(0x6D94, {0xE8, 0x03});
    // first16 of 0x61A1: 0x1234 (host order) or 0x3412; of 0x6D94: 1000 or 0xE803 = 59395.
    const Bytes expected = Swap() ? Bytes{'T', 'I', 'M',  'E', ':', 4,   1,   2,   3,   4,   ';', 'H', 'E',  'A', 'D',
                                          ':', 1,   0x12, ';', 'H', 'E', 'A', 'T', 'E', 'R', ':', 1,   0x33, ';'}
                                  : Bytes{'T', 'I', 'M',  'E', ':', 4,   1,   2,   3,   4,   ';', 'H', 'E',  'A', 'D',
                                          ':', 1,   0x34, ';', 'H', 'E', 'A', 'T', 'E', 'R', ':', 1,   0x64, ';'};
    EXPECT_EQ(BuildInto(BuildReport60, f, Swap(), 29), expected);
}

TEST_P(StatusReports, Report61GoldenBytes)
{
    CItemFixture f(61);
    // In 0x6002 the nines at bytes 4 to 11 must have no effect on SHEET, whose result is the same
    // in both byte orders. 0x6FF7 gives the low byte of its first 16 bits, so 07 on the host and
    // 01 when swapped.
    f.Set(0x4000, {0x10, 0x27, 0, 0, 0xAA, 0xBB})
        .Set(0x5F3, {1, 2, 3, 4, 5, 6, 7, 8})
        .Set(0x5F5, {9, 10, 11, 12, 13, 14, 15, 16})
        .Set(0x6FF7, {0x07, 0x01})
        .Set(0x6187, {0xC1, 0xC2})
        .Set(0x6002, {0, 0, 0, 3, 9, 9, 9, 9, 9, 9, 9, 9, 0, 0, 0, 2})
        .Set(0x60C5, {0x42, 0x43});
    // 0x4000 first16: 10000 -> 1000 = 0x03E8, or 0x1027 = 4135 -> 413 = 0x019D. SHEET: 3 * 10000 / 2.
    const bool s = Swap();
    CExpected e;
    e.Open("CUT", 21).Add({0xAA, 0xBB}).Add(s ? Bytes{0x01, 0x9D} : Bytes{0x03, 0xE8});
    e.Add({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}).Add({static_cast<std::uint8_t>(s ? 0x01 : 0x07)});
    e.Close();
    e.Open("INKSYS", 2).Add({0xC1, 0xC2}).Close();
    e.Open("SHEET", 2).Add({0x3A, 0x98}).Close();
    e.Open("PRINT", 1).Add({0x42}).Close();
    EXPECT_EQ(BuildInto(BuildReport61, f, s, 57), e.Get());
}

TEST_P(StatusReports, Report62GoldenBytes)
{
    CItemFixture f(62);
    f.Set(0x6000, {0x00, 0x10, 0x00, 0x00, 7, 7, 7, 7, 7, 7, 7, 7, 0, 0, 0, 3});
    // SHEET: 0x100000 * 10000 modulo 2^32 is 0x71000000; divided by 3, 0x25AAAAAA.
    CExpected e;
    e.Open("SYS", 5).Add(f.B(0x2002, 0, 1)).Add(f.B(0x2010, 0, 4)).Close();
    e.Open("CUT", 20).Add(f.B(0x6FFC, 0, 4)).Add(f.B(0x2082, 0, 8)).Add(f.B(0x2080, 0, 8)).Close();
    // Byte 0 of the item is left out, so 24 copied bytes and a closing zero make 25, and the item
    // must reach to byte 24.
    e.Open("HEAD", 25).Add(f.B(0x6005, 1, 24)).Add({0}).Close();
    e.Open("SHEET", 2).Add({0xAA, 0xAA}).Close();
    e.Open("PRINT", 1).Add(f.B(0x6025, 0, 1)).Close();
    EXPECT_EQ(BuildInto(BuildReport62, f, Swap(), 88), e.Get());
}

// The dividend is in bytes 0 to 3 and the divisor in bytes 12 to 15. The dividend times 10000
// wraps at 32 bits before the division, and the result keeps its low 16 bits: 200 * 10000 is
// 0x1E8480, which gives 0x8480.
TEST(SheetRatio, BigEndianUnsigned32BitArithmetic)
{
    struct SCase {
        const char* name;
        Bytes data;
        std::uint16_t expected;
    } cases[] = {
        {"plain", {0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}, 15000},
        {"product wraps", {0, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3}, 0xAAAA},
        {"low 16 bits", {0, 0, 0, 200, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, static_cast<std::uint16_t>(2000000)},
        {"divisor 0", {0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, kSheetRatioWithoutDivisor},
        {"zero", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7}, 0},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SheetRatio(c.data.data()), c.expected);
    }
}

int Build(int slot, std::span<const SItem> items, std::uint8_t* buffer, int capacity)
{
    static const std::map<int, int (*)(std::span<const SItem>, bool, std::uint8_t*, int)> builders = {
        {58, BuildReport58}, {60, BuildReport60}, {61, BuildReport61}, {62, BuildReport62}};
    // Report 59 has its own branch because of the extra information block. A slot outside 58 to 62
    // makes the map's at() throw.
    if (slot == 59)
        return BuildReport59(items, CartridgeInfo(), false, buffer, capacity);
    return builders.at(slot)(items, false, buffer, capacity);
}

// Every way a report fails leaves the buffer as it was.
TEST(StatusReportFailures, FailWithoutWriting)
{
    struct SCase {
        const char* name;
        int slot;
        int capacityLess;  // below the report's length
        std::uint16_t item;
        enum { None, Empty, Missing, Short } change;
        std::size_t shortLength;
    } cases[] = {
        {"58 capacity 167", 58, 1, 0, SCase::None, 0},
        {"59 capacity 548", 59, 1, 0, SCase::None, 0},
        {"60 capacity 28", 60, 1, 0, SCase::None, 0},
        {"61 capacity 56", 61, 1, 0, SCase::None, 0},
        {"62 capacity 87", 62, 1, 0, SCase::None, 0},
        {"58 empty item", 58, 0, 0x6CFE, SCase::Empty, 0},
        {"59 empty item", 59, 0, 0x6D9D, SCase::Empty, 0},
        {"60 empty item", 60, 0, 0x30F, SCase::Empty, 0},
        {"61 empty item", 61, 0, 0x60C5, SCase::Empty, 0},
        {"62 empty item", 62, 0, 0x6025, SCase::Empty, 0},
        {"58 value16 needs 12 bytes", 58, 0, 0x6DED, SCase::Short, 11},
        {"58 text needs 9 bytes", 58, 0, 0x101, SCase::Short, 8},
        {"59 head item needs 22 bytes", 59, 0, 0x6D72, SCase::Short, 21},
        {"59 present cartridge needs 37 bytes", 59, 0, 0x6DEE, SCase::Short, 36},
        {"61 ratio needs 16 bytes", 61, 0, 0x6002, SCase::Short, 15},
        {"62 head needs 25 bytes", 62, 0, 0x6005, SCase::Short, 24},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        CItemFixture f(c.slot);
        if (c.change == SCase::Empty)
            f.Set(c.item, {});
        else if (c.change == SCase::Missing)
            f.Remove(c.item);
        else if (c.change == SCase::Short)
            f.Set(c.item, PatternData(c.item, c.shortLength));
        // ReportFits sees only slot and capacity, so it must say yes in the cases where an item is
        // at fault, although the build then fails.
        const int capacity = ReportLength(c.slot) - c.capacityLess;
        EXPECT_EQ(ReportFits(c.slot, capacity), c.capacityLess == 0);
        // 600 bytes are more than the longest report, 549, so bytes written beyond the stated
        // capacity would still land in the buffer and be noticed.
        Bytes buffer(600, kUntouched);
        EXPECT_EQ(Build(c.slot, f.Items(), buffer.data(), capacity), -1);
        EXPECT_EQ(buffer, Bytes(600, kUntouched));
    }
}

// An item the printer did not send fills nothing: exactly the bytes it would fill stay as they
// were, and the report is made; a cartridge item not sent gives the cartridge's zeros.
TEST(StatusReports, AnItemThePrinterDidNotSendFillsNothing)
{
    const struct {
        int slot;
        std::uint16_t item;
        std::vector<int> offsets;
    } cases[] = {
        {58, 0x101, {11, 12, 13, 14, 16, 17, 18, 19}},
        {62, 0x6000, {76, 77}},
        {60, 0x6D94, {27}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.slot);
        CItemFixture whole(c.slot);
        Bytes expected(600, kUntouched);
        // The report built from the complete items is the reference; putting the filler back at
        // the listed offsets turns it into the expected result. In report 62, SHEET's payload
        // follows 69 bytes of earlier sections and 7 of its own head, hence 76 and 77.
        ASSERT_EQ(Build(c.slot, whole.Items(), expected.data(), ReportLength(c.slot)), ReportLength(c.slot));
        for (int offset : c.offsets)
            expected[static_cast<std::size_t>(offset)] = kUntouched;
        CItemFixture f(c.slot);
        f.Remove(c.item);
        Bytes buffer(600, kUntouched);
        EXPECT_EQ(Build(c.slot, f.Items(), buffer.data(), ReportLength(c.slot)), ReportLength(c.slot));
        EXPECT_EQ(buffer, expected);
    }
    CItemFixture f(59);
    // 0x6DF2 belongs to cartridge 5, whose payload starts at 391 + 4 * 33 = 523; byte 548 is the
    // closing semicolon.
    f.Remove(0x6DF2);
    Bytes buffer(549, kUntouched);
    ASSERT_EQ(BuildReport59(f.Items(), CartridgeInfo(), false, buffer.data(), 549), 549);
    EXPECT_EQ(Bytes(buffer.begin() + 523, buffer.begin() + 548), Bytes(25, 0));
}

TEST(StatusReportFailures, AbsentCartridgeMayBeShortAndAnyCartridgeEmpty)
{
    CItemFixture f(59);
    f.Set(0x6DEF, PatternData(0x6DEF, 3));  // cartridge 2: bit 13 set, its item is not read
    for (std::uint16_t id = 0x6DEE; id <= 0x6DF2; ++id)
        if (id != 0x6DEF)
            f.Set(id, {});
    Bytes buffer(549, kUntouched);
    ASSERT_EQ(BuildReport59(f.Items(), CartridgeInfo(), false, buffer.data(), 549), 549);
    // The five cartridge sections of 33 bytes end the report, so they begin at 549 - 165 = 384,
    // and the first payload follows the 7 bytes of "CTRG1:" and its length.
    for (int n = 0; n < 5; ++n)
        EXPECT_EQ(Bytes(buffer.begin() + 391 + 33 * n, buffer.begin() + 416 + 33 * n), Bytes(25, 0)) << n;
}

TEST(StatusReportPlans, DownloadListsAndLengths)
{
    struct SCase {
        int slot;
        std::vector<std::size_t> sizes;
        std::uint16_t first;
        std::uint16_t last;
        int length;
    } cases[] = {
        {58, {26, 5}, 0x6DFF, 0x6CFE, 168}, {59, {29, 28, 3}, 0x6DED, 0x6DF2, 549}, {60, {3}, 0x30F, 0x6D94, 29},
        {61, {7}, 0x4000, 0x60C5, 57},      {62, {8}, 0x2002, 0x6025, 88},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.slot);
        const auto downloads = ReportDownloads(c.slot);
        ASSERT_EQ(downloads.size(), c.sizes.size());
        for (std::size_t i = 0; i < downloads.size(); ++i)
            EXPECT_EQ(downloads[i].size(), c.sizes[i]);
        EXPECT_EQ(downloads.front().front(), c.first);
        EXPECT_EQ(downloads.back().back(), c.last);
        EXPECT_EQ(ReportLength(c.slot), c.length);
        EXPECT_TRUE(ReportFits(c.slot, c.length));
        EXPECT_FALSE(ReportFits(c.slot, c.length - 1));
    }
    // Slots next to the range have no plan, and even ample capacity does not make an unknown slot
    // fit.
    EXPECT_TRUE(ReportDownloads(57).empty());
    EXPECT_FALSE(ReportFits(63, 1000));
}

}  // namespace
