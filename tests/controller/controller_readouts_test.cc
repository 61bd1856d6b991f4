// The read-outs over the link against a scripted printer: the item download with its exact reads
// and time limit, the reports' capacity checks before any I/O, the information block, the history
// exchange and the settings backup, in both byte orders.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "controller/report/settings_backup.h"
#include "controller/report/status_reports.h"
#include "controller_rig.h"

namespace {

using Lines = std::vector<std::string>;

// The bulk-in chunks of one item: its header, then its data (each read asks for exactly that).
void QueueItem(CFakeTransport& printer, std::uint16_t id, const Bytes& data)
{
    // The header is two 16-bit words in the printer's order, the id and the data size: id 0x6D4F
    // with six bytes is 6D 4F 00 06 from a big-endian printer and 4F 6D 06 00 from a little-endian
    // one. The cast means data must stay under 65536 bytes, or the size would wrap.
    printer.m_bulkIn.push_back(printer.m_order.W16(id) + printer.m_order.W16(static_cast<std::uint16_t>(data.size())));
    // An item of size 0 is followed by no data read, so an empty chunk queued here would be taken
    // by whichever read comes next.
    if (!data.empty())
        printer.m_bulkIn.push_back(data);
}

bool Contains(const Lines& log, const std::string& line)
{
    return std::find(log.begin(), log.end(), line) != log.end();
}

// The parameter is the printer's byte order, true for big-endian. Expected bytes are built through
// the fake printer's own m_order, so one test body serves both orders.
class Readouts : public testing::TestWithParam<bool> {
protected:
    // Opening leaves nothing in the log: a test below finds it empty without clearing it first,
    // and others take its front line as their own request.
    Readouts() : m_rig(GetParam()) { m_rig.OpenPrinter(true); }
    CFakeTransport& Printer() { return *m_rig.m_pUsb; }
    CQX70Controller& Controller() { return m_rig.Controller(); }

    CControllerRig m_rig;
};

INSTANTIATE_TEST_SUITE_P(ByteOrders, Readouts, testing::Bool(),
                         [](const auto& order) { return order.param ? "BigEndianPrinter" : "LittleEndianPrinter"; });

// The ids are asked for as 0x0101, 0x6D4F but queued the other way round, so a reader that matched
// items to ids by position would fail here.
TEST_P(Readouts, ItemDownloadSendsTheIdsAndKeepsTheItemsInArrivalOrder)
{
    const CPrinterOrder& o = Printer().m_order;
    QueueItem(Printer(), 0x6D4F, {1, 2, 3, 4, 5, 6});
    QueueItem(Printer(), 0x0101, {});
    Printer().m_bulkIn.push_back({0xEE});  // the reply's tail
    const std::uint16_t ids[] = {0x0101, 0x6D4F};
    std::vector<SItem> items;
    ASSERT_TRUE(Controller().Link().ReadItems(ids, items));
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].id, 0x6D4F);
    EXPECT_EQ(items[0].data, (Bytes{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(items[1].id, 0x0101);
    EXPECT_TRUE(items[1].data.empty());
    // The number after @ is the lock depth and the last number of a read is the byte count asked
    // for. The request carries the id count, then the ids. Each item costs a 4-byte header read,
    // plus a data read unless its size is 0. Of the two 1-byte reads at the end, the first takes
    // the 0xEE tail and the second finds nothing, which ends the drain.
    const Lines expected = {"out@2 0313 " + Hex(o.W16(2) + o.W16(0x0101) + o.W16(0x6D4F)),
                            "in@3 1 8",
                            "bulkin@1 4",
                            "bulkin@1 6",
                            "bulkin@1 4",
                            "bulkin@1 1",
                            "bulkin@1 1"};
    EXPECT_EQ(m_rig.m_log, expected);
    EXPECT_EQ(Printer().m_nLockDepth, 0);
}

TEST_P(Readouts, ExactReadsWaitOutEmptyReadsAndFailAPrinterThatStopsMidReply)
{
    // Empty reads in between are waited out (10 ms each) ...
    Printer().m_bulkIn = {Printer().m_order.W16(7) + Printer().m_order.W16(2), {}, {}, {0xAB, 0xCD}};
    const std::uint16_t one[] = {7};
    std::vector<SItem> items;
    ASSERT_TRUE(Controller().Link().ReadItems(one, items));
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].data, (Bytes{0xAB, 0xCD}));

    // ... but a printer that sends the header and then nothing fails the download within the
    // time limit, with the lock released.
    Printer().m_bulkIn = {Printer().m_order.W16(7) + Printer().m_order.W16(200), Bytes(50, 1)};
    // The clock keeps a running total, and the empty reads above have already added to it, so the
    // difference is what counts for this download.
    const auto sleptBefore = m_rig.m_clock.m_slept;
    items.clear();
    EXPECT_FALSE(Controller().Link().ReadItems(one, items));
    // The header promised 200 bytes and 50 came; the partial item must not be handed to the
    // caller.
    EXPECT_TRUE(items.empty());
    const auto waited = m_rig.m_clock.m_slept - sleptBefore;
    // The lower bound shows that the reader did not give up early; the upper one leaves room for
    // ten more 10 ms sleeps.
    EXPECT_GE(waited.count(), linkproto::kBulkIdleLimitMs);
    EXPECT_LE(waited.count(), linkproto::kBulkIdleLimitMs + 100);
    EXPECT_EQ(Printer().m_nLockDepth, 0);

    // A failed read fails it at once.
    Printer().m_bulkIn = {Printer().m_order.W16(7) + Printer().m_order.W16(2)};
    Printer().m_nBulkInFailsAfter = 1;
    EXPECT_FALSE(Controller().Link().ReadItems(one, items));
    EXPECT_EQ(Printer().m_nLockDepth, 0);
}

TEST_P(Readouts, DownloadsStayWithinTheVendorWriteAndTheDrainEnds)
{
    // 2043 ids and their count fill one vendor write (4088 bytes); one more is refused unsent.
    const std::vector<std::uint16_t> tooMany(2044, 0x6D4F);
    std::vector<SItem> items;
    EXPECT_FALSE(Controller().Link().ReadItems(tooMany, items));
    // Even the lock-depth-tagged request line is absent, so the size is checked before the
    // exchange starts.
    EXPECT_TRUE(m_rig.m_log.empty());

    // A printer that never stops sending after the last item: the drain ends all the same.
    QueueItem(Printer(), 7, {1});
    for (std::size_t i = 0; i < linkproto::kDrainLimit + 10; ++i)
        Printer().m_bulkIn.push_back({0});
    const std::uint16_t one[] = {7};
    EXPECT_TRUE(Controller().Link().ReadItems(one, items));
    // The ten chunks queued beyond kDrainLimit are still there, so the drain made exactly
    // kDrainLimit reads and then stopped, still reporting success.
    EXPECT_EQ(Printer().m_bulkIn.size(), 10u);
    EXPECT_EQ(Printer().m_nLockDepth, 0);
}

TEST_P(Readouts, ReportsRefuseATooSmallBufferBeforeAnyIo)
{
    unsigned char buffer[600];
    // A pointer to member lets the five report methods share one loop, since they have the same
    // signature.
    struct SCase {
        int nSlot;
        int (CQX70Controller::*read)(unsigned char*, int);
    };
    const SCase cases[] = {{58, &CQX70Controller::ReadServiceReport},
                           {59, &CQX70Controller::ReadMaintenanceReport},
                           {60, &CQX70Controller::ReadHeadReport},
                           {61, &CQX70Controller::ReadCutterReport},
                           {62, &CQX70Controller::ReadSystemReport}};
    for (const SCase& c : cases) {
        SCOPED_TRACE("slot " + std::to_string(c.nSlot));
        m_rig.m_log.clear();
        // One byte less than the report needs must be refused; the null pointer below comes with
        // ample capacity, so there the pointer alone is the reason.
        EXPECT_EQ((Controller().*c.read)(buffer, ReportLength(c.nSlot) - 1), -1);
        EXPECT_EQ((Controller().*c.read)(nullptr, 600), -1);
        EXPECT_TRUE(m_rig.m_log.empty());
    }
    // This length is written out instead of taken from ReportLength, so a wrongly shortened length
    // for slot 58 would show up here even though the loop above would still pass.
    EXPECT_EQ(Controller().ReadServiceReport(buffer, 167), -1);
    EXPECT_TRUE(m_rig.m_log.empty());
}

TEST_P(Readouts, Report60IsBuiltFromOneDownload)
{
    const CPrinterOrder& o = Printer().m_order;
    QueueItem(Printer(), 0x30F, {0x11, 0x22, 0x33, 0x44});
    QueueItem(Printer(), 0x61A1, o.W16(0x0142));
    QueueItem(Printer(), 0x6D94, o.W16(453));
    unsigned char report[29];
    ASSERT_EQ(Controller().ReadHeadReport(report, sizeof report), 29);
    // Each field is a label, a length byte, the value and a semicolon, 11 + 8 + 10 = 29 bytes. The
    // time item's four bytes are copied as they arrived in either byte order, 0x0142 keeps its low
    // byte 0x42, and 453 is divided by ten to give 45.
    const Bytes expected = {'T', 'I', 'M',  'E', ':', 4,   0x11, 0x22, 0x33, 0x44, ';', 'H', 'E', 'A', 'D',
                            ':', 1,   0x42, ';', 'H', 'E', 'A',  'T',  'E',  'R',  ':', 1,   45,  ';'};
    EXPECT_EQ(Bytes(report, report + 29), expected);
    EXPECT_EQ(m_rig.m_log.front(), "out@2 0313 " + Hex(o.W16(3) + o.W16(0x30F) + o.W16(0x61A1) + o.W16(0x6D94)));

    // An item that arrives without data fails the report.
    QueueItem(Printer(), 0x30F, {0x11, 0x22, 0x33, 0x44});
    QueueItem(Printer(), 0x61A1, {});
    QueueItem(Printer(), 0x6D94, o.W16(453));
    EXPECT_EQ(Controller().ReadHeadReport(report, sizeof report), -1);
    EXPECT_EQ(Printer().m_nLockDepth, 0);
}

TEST_P(Readouts, InformationBlockKeepsItsRecordOnAShortReadAndFailsOnAFailedOne)
{
    const CPrinterOrder& o = Printer().m_order;
    // Five 32-bit values (20 bytes), sixteen 16-bit unit words (32 bytes), one 16-bit word at
    // offset 52 and two plain bytes make 56. Unit word 3 is therefore 0x2000 | 3 = 0x2003.
    Bytes block = o.W32(0x00460001) + o.W32(2) + o.W32(3) + o.W32(4) + o.W32(0x0F3B);
    for (std::uint16_t unit = 0; unit < 16; ++unit)
        block = block + o.W16(static_cast<std::uint16_t>(0x2000 | unit));
    block = block + o.W16(0x0102) + Bytes{0xAA, 0x55};
    ASSERT_EQ(block.size(), 56u);
    Printer().m_infoBlock = block;
    CPrinterInfoBlock* info = Controller().ReadInfoBlock();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->GetValue0(), 0x00460001u);
    EXPECT_EQ(info->GetFlagWord(), 0x0F3Bu);
    EXPECT_EQ(info->GetUnitWord(3), 0x2003);
    EXPECT_EQ(info->GetValue52(), 0x0102);

    Printer().m_infoBlock = o.W32(0x99) + o.W32(0x98) + Bytes{1, 2};  // 10 bytes: only the first two values
    // The same pointer comes back: the controller refills one record, so a caller that kept the
    // pointer sees its values change. Value 0 becomes 0x99, while the flag word lies past the ten
    // bytes and keeps 0x0F3B.
    ASSERT_EQ(Controller().ReadInfoBlock(), info);
    EXPECT_EQ(info->GetValue0(), 0x99u);
    EXPECT_EQ(info->GetFlagWord(), 0x0F3Bu);

    Printer().m_bDeviceOpen = false;  // the read fails
    EXPECT_EQ(Controller().ReadInfoBlock(), nullptr);
    EXPECT_EQ(Printer().m_nLockDepth, 0);
}

TEST_P(Readouts, HistoryAsksForTheRangeUnderOneLockAndWritesTheRecords)
{
    const CPrinterOrder& o = Printer().m_order;
    // One record: event 0x06 (report code 0x101B), values, a 3-byte text.
    const Bytes record = Bytes{0x00, 0x06, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 0x00, 0x03, 'a', 'b', 'c'};
    // The count says two records; the first has size 0 and adds nothing to the output, the second
    // has 17 bytes. Count and sizes follow the printer's order, but the record's own bytes are the
    // same for both orders, so its inner 16-bit fields are big-endian regardless.
    Printer().m_bulkIn = {o.W16(2), o.W16(0), o.W16(static_cast<std::uint16_t>(record.size())), record, {0}};
    unsigned char out[64];
    ASSERT_EQ(Controller().ReadHistory(out, sizeof out, 0, 5000), 14);
    // Eight value bytes, the report code high byte first, a one-byte text length and the text: 8 +
    // 2 + 1 + 3 = 14.
    EXPECT_EQ(Bytes(out, out + 14), (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 0x10, 0x1B, 3, 'a', 'b', 'c'}));
    // The start asked for was 0, yet 4000 goes out: it is raised to 1000 before the end, 5000.
    EXPECT_EQ(m_rig.m_log.front(), "out@2 6FB9 " + Hex(o.W32(4000) + o.W32(5000)));
    EXPECT_TRUE(Contains(m_rig.m_log, "bulkin@1 17"));
    EXPECT_EQ(Printer().m_nLockDepth, 0);

    // A printer that stops after the count fails the read.
    Printer().m_bulkIn = {o.W16(1)};
    EXPECT_EQ(Controller().ReadHistory(out, sizeof out, 1, 2), -1);
    EXPECT_EQ(Printer().m_nLockDepth, 0);
}

TEST_P(Readouts, SettingsBackupRoundTripsThroughThePrinterAndADamagedBlobSendsNothing)
{
    const CPrinterOrder& o = Printer().m_order;
    Bytes settings(300, 0x5A);
    // The first 40 bytes differ from their neighbours (i * 7 wraps past 255), so a lost or shifted
    // byte shows; the other 260 stay 0x5A.
    for (std::size_t i = 0; i < 40; ++i)
        settings[i] = static_cast<std::uint8_t>(i * 7);
    Printer().m_replies[0x2200] = o.W32(static_cast<std::uint32_t>(settings.size()));
    // The area arrives as 100 and then 200 bytes, so the export has to join partial reads until it
    // has the 300 that the reply to 0x2200 stated.
    Printer().m_bulkIn = {Bytes(settings.begin(), settings.begin() + 100),
                          Bytes(settings.begin() + 100, settings.end())};
    unsigned char blob[400];
    const int length = Controller().ExportSettings(blob, sizeof blob);
    ASSERT_GT(length, 7);
    EXPECT_TRUE(std::equal(kSettingsModelCode.begin(), kSettingsModelCode.end(), blob));

    m_rig.m_log.clear();
    ASSERT_TRUE(Controller().ImportSettings(blob, length));
    EXPECT_TRUE(Contains(m_rig.m_log, "out@1 2202"));
    EXPECT_TRUE(Contains(m_rig.m_log, "bulkout@1 " + Hex(settings)));

    // One flipped bit in the first byte hits the model code, one in the last byte hits the far end
    // of the blob. Both are refused before the printer is even asked for its size, hence the empty
    // log.
    for (int damaged : {0, length - 1}) {
        SCOPED_TRACE("damaged byte " + std::to_string(damaged));
        Bytes bad(blob, blob + length);
        bad[static_cast<std::size_t>(damaged)] ^= 0x01;
        m_rig.m_log.clear();
        EXPECT_FALSE(Controller().ImportSettings(bad.data(), length));
        EXPECT_TRUE(m_rig.m_log.empty());
    }

    // The settings must be the size the printer states.
    Printer().m_replies[0x2200] = o.W32(301);
    m_rig.m_log.clear();
    // The intact blob holds 300 bytes and the printer now states 301. Asking for the size is
    // allowed here; what must not appear is request 2202, which starts the write.
    EXPECT_FALSE(Controller().ImportSettings(blob, length));
    EXPECT_FALSE(Contains(m_rig.m_log, "out@1 2202"));
    EXPECT_EQ(Printer().m_nLockDepth, 0);
}

TEST_P(Readouts, SettingsExportFailsWhenTheAreaStopsShort)
{
    // The printer states 64 bytes but sends 10, so the export must fail and not return a blob of
    // what it has.
    Printer().m_replies[0x2200] = Printer().m_order.W32(64);
    Printer().m_bulkIn = {Bytes(10, 1)};
    unsigned char blob[200];
    EXPECT_EQ(Controller().ExportSettings(blob, sizeof blob), -1);
    EXPECT_EQ(Printer().m_nLockDepth, 0);
}

}  // namespace
