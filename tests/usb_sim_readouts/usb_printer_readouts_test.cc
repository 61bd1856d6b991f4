// The simulated printer's read-outs through their handlers: the download reply for the ids asked
// (dropped and empty items), the history range, and the settings area read out, written back and
// a write that is abandoned.
#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tools/usb-sim/usb_printer_readouts.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct CRequest {
    Bytes data;
    Bytes reply;
    CUsbBulkInQueue bulkIn;
    CUsbPrinterModel::SRequestContext Context(bool big = false) { return {data, big, reply, bulkIn}; }
    // Everything queued, read out.
    Bytes BulkBytes()
    {
        Bytes all;
        while (!bulkIn.Empty()) {
            const Bytes chunk = bulkIn.Take(SIZE_MAX);
            all.insert(all.end(), chunk.begin(), chunk.end());
        }
        return all;
    }
};

// Low byte first: 0x30F becomes 0F 03.
Bytes Words(std::initializer_list<std::uint16_t> words)
{
    Bytes bytes;
    for (std::uint16_t word : words) {
        bytes.push_back(static_cast<std::uint8_t>(word));
        bytes.push_back(static_cast<std::uint8_t>(word >> 8));
    }
    return bytes;
}

class SimReadouts : public testing::Test {
protected:
    CSimLog m_log;
    void SetUp() override
    {
        std::string error;
        // The tests need an open log but never read it.
        ASSERT_TRUE(m_log.OpenFile("/dev/null", error));
    }
};

TEST_F(SimReadouts, DownloadAnswersTheIdsInOrderLeavingOutAndEmptyingAsTold)
{
    SUsbReadoutSettings settings;
    settings.droppedItems = {0x6D94};
    settings.emptyItems = {0x61A1};
    CUsbPrinterReadouts readouts(settings, m_log);
    // The first word is the number of ids that follow.
    CRequest request{Words({3, 0x30F, 0x61A1, 0x6D94}), {}, {}};
    auto context = request.Context();
    ASSERT_TRUE(readouts.DownloadItems(context));
    const Bytes item = CUsbPrinterReadouts::ItemData(0x30F, false);
    ASSERT_EQ(item.size(), 16u);
    EXPECT_EQ(item[0], 0xF1);  // 0x30F * 16 + 1 = 0x30F1, little-endian
    // Each item is its id, its length and its data, here 0F 03 10 00 and 16 bytes. An emptied item
    // keeps id and length 0, while a dropped one leaves no trace, so the stream is 20 + 4 + 1 = 25
    // bytes.
    Bytes expected = Words({0x30F, 16});
    expected.insert(expected.end(), item.begin(), item.end());
    const Bytes empty = Words({0x61A1, 0});
    expected.insert(expected.end(), empty.begin(), empty.end());
    expected.push_back(0);  // the tail
    EXPECT_EQ(request.BulkBytes(), expected);

    // A count that does not match the ids is a failed request.
    CRequest bad{Words({4, 0x30F}), {}, {}};
    auto badContext = bad.Context();
    EXPECT_FALSE(readouts.DownloadItems(badContext));
    EXPECT_EQ(CUsbPrinterReadouts::ItemData(0x6DEE, true).size(), 40u);
    EXPECT_EQ(CUsbPrinterReadouts::ItemData(0x6005, false)[0], 24);
}

TEST_F(SimReadouts, HistoryClampsTheRangeToTheRecordsThatExist)
{
    SUsbReadoutSettings settings;
    settings.nHistoryRecords = 10;
    CUsbPrinterReadouts readouts(settings, m_log);
    // Records count from 1 to 10 and both ends are included. 0 to 3 therefore gives records 1, 2
    // and 3, and 8 to 20 gives 8, 9 and 10. A reversed range, or one past the last record, is no
    // failure: the request succeeds with a count of 0.
    const struct {
        std::uint32_t first, last;
        std::uint16_t count;
    } cases[] = {{0, 3, 3}, {8, 20, 3}, {5, 4, 0}, {11, 12, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + " to " + std::to_string(c.last));
        CRequest request;
        // First and last travel as 32-bit values, low byte first, eight bytes in all.
        for (std::uint32_t value : {c.first, c.last})
            for (int i = 0; i < 4; ++i)
                request.data.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
        auto context = request.Context();
        ASSERT_TRUE(readouts.RequestHistory(context));
        const Bytes stream = request.BulkBytes();
        EXPECT_EQ(stream[0] | stream[1] << 8, c.count);
    }
    const Bytes record = CUsbPrinterReadouts::HistoryRecord(1, false);
    EXPECT_EQ(record[1], 0x01);  // the second event code of the cycle
    // Bytes 12 and 13, high byte first, give the length of what follows the 14-byte head.
    EXPECT_EQ(record.size(), 14u + static_cast<std::size_t>(record[12] << 8 | record[13]));
}

TEST_F(SimReadouts, SettingsAreaReadOutWrittenBackAndAnAbandonedWriteDropped)
{
    SUsbReadoutSettings settings;
    settings.nSettingsSize = 5000;
    settings.writeIdleLimit = std::chrono::milliseconds(50);
    CUsbPrinterReadouts readouts(settings, m_log);
    CRequest size;
    auto sizeContext = size.Context();
    ASSERT_TRUE(readouts.QuerySettingsSize(sizeContext));
    // 5000 is 0x1388, sent low byte first in four bytes.
    EXPECT_EQ(size.reply, (Bytes{0x88, 0x13, 0, 0}));

    CRequest read;
    auto readContext = read.Context();
    ASSERT_TRUE(readouts.ReadSettings(readContext));
    Bytes area = read.BulkBytes();
    ASSERT_EQ(area.size(), 5001u);  // the area and one byte more
    area.pop_back();
    EXPECT_EQ(area, CUsbPrinterReadouts::DefaultSettings(5000));

    // Bulk-out data is print data until a write is asked for.
    EXPECT_EQ(readouts.TakeBulkOut(Bytes(10, 1)), 0u);
    CRequest write;
    auto writeContext = write.Context();
    ASSERT_TRUE(readouts.WriteSettings(writeContext));
    Bytes changed(5000, 0x42);
    // Leaves 904 of the 5000 bytes open, so the write goes on.
    EXPECT_EQ(readouts.TakeBulkOut({changed.data(), 4096}), 4096u);
    EXPECT_EQ(readouts.TakeBulkOut({changed.data() + 4096, 904 + 20}), 904u);  // no more than the area
    CRequest language;
    auto languageContext = language.Context();
    ASSERT_TRUE(readouts.QueryLanguage(languageContext));
    // The language is answered from the settings area, so 0x42 shows that the written bytes are in
    // use.
    EXPECT_EQ(language.reply, Bytes{0x42});

    ASSERT_TRUE(readouts.WriteSettings(writeContext));
    // Only 100 of 5000 bytes arrive, so this write stays unfinished.
    EXPECT_EQ(readouts.TakeBulkOut({changed.data(), 100}), 100u);
    // Must stay above the writeIdleLimit of 50ms set at the top.
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    EXPECT_EQ(readouts.TakeBulkOut(Bytes(10, 1)), 0u);  // the write was abandoned: print data again
}

}  // namespace
