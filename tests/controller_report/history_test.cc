#include "controller/report/history.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <string>

namespace {

using Bytes = std::vector<std::uint8_t>;

// A record as the printer sends it: event code, 2 unused bytes, values 1 to 8, text length, text.
Bytes Record(std::uint16_t eventCode, std::size_t textLength, std::uint8_t textByte = 'x')
{
    const std::uint8_t head[] = {static_cast<std::uint8_t>(eventCode >> 8),
                                 static_cast<std::uint8_t>(eventCode),
                                 0xEE,
                                 0xEE,
                                 1,
                                 2,
                                 3,
                                 4,
                                 5,
                                 6,
                                 7,
                                 8,
                                 static_cast<std::uint8_t>(textLength >> 8),
                                 static_cast<std::uint8_t>(textLength)};
    // Made at its full size at once: growing a vector here trips a false -Warray-bounds of GCC 12
    // at -O3.
    Bytes r(sizeof head + textLength, textByte);
    std::copy(std::begin(head), std::end(head), r.begin());
    return r;
}

// Runs FormatHistory in a buffer 8 bytes longer than the stated capacity and checks that this 0xCC
// margin is unchanged, after refusals as well. On success out is cut to the bytes written, so a
// test can compare it whole; after -1 it keeps its full size.
int Format(const std::vector<Bytes>& records, Bytes& out, int capacity)
{
    out.assign(static_cast<std::size_t>(capacity) + 8, 0xCC);
    const int n = FormatHistory(records, out.data(), capacity);
    for (std::size_t i = static_cast<std::size_t>(capacity); i < out.size(); ++i)
        EXPECT_EQ(out[i], 0xCC) << "written past the capacity at " << i;
    if (n >= 0)
        out.resize(static_cast<std::size_t>(n));
    return n;
}

// A range may span a difference of at most 1000, both ends included. 0 to 1000 is left alone,
// while 0 to 1001 loses its first record and becomes 1 to 1001. The end of the range must come
// back unchanged in each case.
TEST(HistoryRange, AtMostAThousandAndOneRecords)
{
    struct SCase {
        std::uint32_t first, last, expectedFirst;
    } cases[] = {
        {0, 5000, 4000},
        {0, 1000, 0},
        {0, 1001, 1},
        {7, 7, 7},
        {4000, 5000, 4000},
        // First above last: the unsigned difference is huge, so first moves below last.
        {10, 5, 5u - 1000u},
        {6000, 5000, 4000},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << " to " << c.last);
        const SHistoryRange range = HistoryRange(c.first, c.last);
        EXPECT_EQ(range.first, c.expectedFirst);
        EXPECT_EQ(range.last, c.last);
    }
}

TEST(HistoryReportCode, TableOfFiftyFourPairs)
{
    const struct {
        std::uint16_t event, report;
    } samples[] = {{0x34, 0x01}, {0x01, 0x03}, {0x06, 0x101B}, {0x05, 0x1A}, {0x3B, 0x21}, {0x1D, 0x40},
                   {0x39, 0x3F}, {0x12, 0},    {0x00, 0},      {0x3A, 0},    {0x11, 0},    {0x3406, 0}};
    for (const auto& s : samples)
        EXPECT_EQ(HistoryReportCode(s.event), s.report) << std::hex << s.event;
    // Walks the whole 16-bit range, so an entry added, dropped or mapped to 0 changes the count.
    // Report code 0 doubles as the answer for an unknown event, so no real entry can use it.
    int known = 0;
    for (std::uint32_t code = 0; code <= 0xFFFF; ++code)
        known += HistoryReportCode(static_cast<std::uint16_t>(code)) != 0;
    EXPECT_EQ(known, 54);
}

// 8 value bytes, 2 code bytes, 1 length byte and 2 text bytes make 13. The report code 0x101B goes
// out high byte first, and the two 0xEE bytes of the input must not appear.
TEST(FormatHistory, GoldenRecord)
{
    Bytes r = Record(0x0006, 2);
    r[14] = 'A';
    r[15] = 'B';
    Bytes out;
    ASSERT_EQ(Format({r}, out, 64), 13);
    EXPECT_EQ(out, (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 0x10, 0x1B, 2, 'A', 'B'}));
}

// Lengths up to 127 take one byte. Longer ones take two, the first with bit 7 set: 300 is 0x012C
// and is written as 0x81 0x2C. The largest length accepted is 1023, written as 0x83 0xFF.
TEST(FormatHistory, TextLengthForms)
{
    struct SCase {
        std::size_t textLength;
        int expected;  // bytes written, -1 refused
        Bytes lengthBytes;
    } cases[] = {
        {0, 11, {0x00}},
        {127, 11 + 127, {0x7F}},
        {128, 12 + 128, {0x80, 0x80}},
        {300, 12 + 300, {0x81, 0x2C}},
        {1023, 12 + 1023, {0x83, 0xFF}},
        {1024, -1, {}},
        {0xFFFF, -1, {}},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.textLength);
        Bytes out;
        // The capacity exceeds even the 65549 input bytes of the longest case, so a -1 here comes
        // from the text length and not from lack of room.
        ASSERT_EQ(Format({Record(0x34, c.textLength, 't')}, out, 70000), c.expected);
        if (c.expected < 0)
            continue;
        EXPECT_EQ(Bytes(out.begin() + 8, out.begin() + 10), (Bytes{0x00, 0x01}));
        EXPECT_EQ(Bytes(out.begin() + 10, out.begin() + 10 + static_cast<long>(c.lengthBytes.size())), c.lengthBytes);
        EXPECT_EQ(Bytes(out.begin() + 10 + static_cast<long>(c.lengthBytes.size()), out.end()),
                  Bytes(c.textLength, 't'));
    }
}

TEST(FormatHistory, UnknownEventGivesReportCodeZero)
{
    Bytes out;
    ASSERT_EQ(Format({Record(0x0012, 1)}, out, 64), 12);
    EXPECT_EQ(out[8], 0);
    EXPECT_EQ(out[9], 0);
}

// Room is checked against the size of the input record, which is larger than its output: 16 bytes
// in give 13 out, so a capacity of 15 is refused although the result would fit. Callers must size
// the buffer by the input records.
TEST(FormatHistory, CapacityCountsEachRecordsInputLength)
{
    const std::vector<Bytes> two = {Record(0x01, 2), Record(0x02, 130)};  // inputs of 16 and 144 bytes
    Bytes out;
    EXPECT_EQ(Format({two[0]}, out, 15), -1);
    EXPECT_EQ(Format({two[0]}, out, 16), 13);
    // The second record starts at 13: it needs 13 + 144 bytes of room though it writes 142.
    EXPECT_EQ(Format(two, out, 13 + 143), -1);
    ASSERT_EQ(Format(two, out, 13 + 144), 13 + 142);
    EXPECT_EQ(Bytes(out.begin() + 13 + 8, out.begin() + 13 + 12), (Bytes{0x00, 0x04, 0x80, 130}));
    EXPECT_EQ(Format({}, out, 0), 0);
}

TEST(FormatHistory, EmptyRecordsSkippedMalformedRefused)
{
    Bytes out;
    // The empty records add nothing, so only the 8 + 2 + 1 bytes of the middle one come out.
    EXPECT_EQ(Format({{}, Record(0x01, 0), {}}, out, 64), 11);
    // This record announces 10 text bytes but carries 9, and tooShort ends before the low byte of
    // its text length. A good record stands ahead of each, which shows that one bad record fails
    // the whole call.
    Bytes cut = Record(0x01, 10);
    cut.resize(cut.size() - 1);
    Bytes tooShort = Record(0x01, 0);
    tooShort.resize(13);
    for (const Bytes& bad : {cut, tooShort}) {
        SCOPED_TRACE(bad.size());
        EXPECT_EQ(Format({Record(0x01, 0), bad}, out, 1000), -1);
    }
    // Bytes after the text are not the record's: ignored.
    Bytes longer = Record(0x01, 1);
    longer.push_back(0x99);
    ASSERT_EQ(Format({longer}, out, 64), 12);
}

TEST(DecodeHistoryStream, CountLengthsAndRecordsInPrinterOrder)
{
    if constexpr (std::endian::native != std::endian::little)
        GTEST_SKIP() << "the streams are written for a little-endian host";
    const Bytes a = Record(0x01, 1), b = Record(0x02, 0);
    for (bool bSwap : {false, true}) {
        SCOPED_TRACE(bSwap);
        // Writes a number as the decoder expects it on a little-endian host: high byte first when
        // swapping, low byte first otherwise. Only the count and the record lengths follow bSwap;
        // the numbers inside a record stay high byte first.
        auto u16 = [bSwap](std::uint16_t v) {
            return bSwap ? Bytes{static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)}
                         : Bytes{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
        };
        Bytes stream = u16(3);
        for (const Bytes* r : {&a, &b}) {
            const Bytes length = u16(static_cast<std::uint16_t>(r->size()));
            stream.insert(stream.end(), length.begin(), length.end());
            stream.insert(stream.end(), r->begin(), r->end());
        }
        const Bytes empty = u16(0);
        stream.insert(stream.end(), empty.begin(), empty.end());
        // 2 bytes for the count, 2 + 15 and 2 + 14 for the two records and 2 for the empty one
        // make 37. The tail is added after this is taken, so the decoder must report where the
        // last record ends and not the size of its input.
        const long used = static_cast<long>(stream.size());
        stream.push_back(0x00);  // the tail that the read drains
        std::vector<Bytes> records;
        ASSERT_EQ(DecodeHistoryStream(stream, bSwap, records), used);
        EXPECT_EQ(records, (std::vector<Bytes>{a, b, {}}));
        // Every shorter prefix must fail, whether it ends in the count, in a length or inside a
        // record, even if only the length of the last, empty record is cut.
        for (long cut = 0; cut < used; ++cut) {
            std::vector<Bytes> partial;
            EXPECT_EQ(DecodeHistoryStream(std::span(stream).first(static_cast<std::size_t>(cut)), bSwap, partial), -1)
                << cut;
        }
    }
}

}  // namespace

namespace {

// A printer that answers the history request with a scripted byte stream.
class CScriptedHistory : public IHistorySource {
public:
    explicit CScriptedHistory(Bytes stream) : m_stream(std::move(stream)) {}
    bool RequestHistory(std::uint32_t first, std::uint32_t last) override
    {
        m_requests.push_back({first, last});
        return m_bAccept;
    }
    // Gives all the bytes asked for or none: on a shortfall neither the buffer nor the position
    // changes. The position never passes the end of the stream here, so the unsigned subtraction
    // cannot wrap.
    bool ReadExact(std::uint8_t* buffer, std::size_t count) override
    {
        if (m_stream.size() - m_nPos < count)
            return false;
        std::copy_n(m_stream.begin() + static_cast<long>(m_nPos), count, buffer);
        m_nPos += count;
        return true;
    }
    void Drain() override
    {
        m_nPos = m_stream.size();
        ++m_nDrains;
    }

    Bytes m_stream;
    std::size_t m_nPos = 0;
    bool m_bAccept = true;
    std::vector<SHistoryRange> m_requests;
    int m_nDrains = 0;
};

// The stream of these records with big-endian counts and lengths (the printer's order when the
// byte order is reversed on a little-endian host).
Bytes BigEndianStream(const std::vector<Bytes>& records)
{
    Bytes s = {static_cast<std::uint8_t>(records.size() >> 8), static_cast<std::uint8_t>(records.size())};
    for (const Bytes& r : records) {
        s.push_back(static_cast<std::uint8_t>(r.size() >> 8));
        s.push_back(static_cast<std::uint8_t>(r.size()));
        s.insert(s.end(), r.begin(), r.end());
    }
    return s;
}

TEST(ReadHistoryRecords, RequestsTheRangeReadsEachRecordAndDrains)
{
    if constexpr (std::endian::native != std::endian::little)
        GTEST_SKIP() << "the stream is written for a little-endian host";
    Bytes r = Record(0x34, 1);
    r[14] = 'Z';
    Bytes stream = BigEndianStream({r, {}, Record(0x99, 0)});
    stream.push_back(0x00);
    CScriptedHistory printer(stream);
    Bytes out(64, 0xCC);
    // The first record gives 12 bytes, the empty one none, and event 0x99 gives 11 with report
    // code 0.
    ASSERT_EQ(ReadHistoryRecords(printer, true, 0, 5000, out.data(), 64), 12 + 11);
    ASSERT_EQ(printer.m_requests.size(), 1u);
    EXPECT_EQ(printer.m_requests[0].first, 4000u);
    EXPECT_EQ(printer.m_requests[0].last, 5000u);
    EXPECT_EQ(printer.m_nDrains, 1);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 23),
              (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 0x00, 0x01, 1, 'Z', 1, 2, 3, 4, 5, 6, 7, 8, 0x00, 0x00, 0}));
}

TEST(ReadHistoryRecords, FailsWhenTheRequestOrAnyReadFails)
{
    const Bytes stream = BigEndianStream({Record(0x34, 3), Record(0x01, 0)});
    CScriptedHistory refused(stream);
    refused.m_bAccept = false;
    Bytes out(64);
    EXPECT_EQ(ReadHistoryRecords(refused, true, 1, 2, out.data(), 64), -1);
    // Each cut ends the stream before the last byte of the last record, so some ReadExact must
    // fail and the records already read must not count as a result.
    for (std::size_t cut = 0; cut < stream.size(); ++cut) {
        SCOPED_TRACE(cut);
        CScriptedHistory printer(Bytes(stream.begin(), stream.begin() + static_cast<long>(cut)));
        EXPECT_EQ(ReadHistoryRecords(printer, true, 1, 2, out.data(), 64), -1);
    }
    // Refused for room after the first record: the rest of the reply is drained all the same.
    CScriptedHistory full(stream);
    // The first record needs 17 bytes, fits in 20 and writes 14. The second starts there and needs
    // 14 more, 28 in all, so it is refused.
    EXPECT_EQ(ReadHistoryRecords(full, true, 1, 2, out.data(), 20), -1);
    EXPECT_EQ(full.m_nDrains, 1);
    EXPECT_EQ(full.m_nPos, stream.size());
}

}  // namespace
