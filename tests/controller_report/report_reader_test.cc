/*
 * Checks that ReadStatusReport refuses unusable arguments before it asks the printer for anything,
 * then fetches what the report needs and returns the report's length, or -1 once a step fails.
 * CRecordingSource plays the printer and logs each request, so a test can compare the downloads
 * made with the plan from ReportDownloads. Slots 58 to 62 are covered, and of these slot 59 also
 * reads the information block.
 */
#include "controller/report/report_reader.h"

#include <gtest/gtest.h>

#include "controller/report/status_reports.h"
#include "report_fixture.h"

namespace {

using report_test::PatternData;

// A printer that answers every requested item with 40 pattern bytes and records what it was
// asked; it can fail one download or the information block.
class CRecordingSource : public IReportSource {
public:
    bool DownloadItems(std::span<const std::uint16_t> ids, std::vector<SItem>& items) override
    {
        // Logged before the failure check, so a failed download is counted too;
        // FailedStepsFailTheReport relies on this.
        m_downloads.emplace_back(ids.begin(), ids.end());
        if (static_cast<int>(m_downloads.size()) == m_nFailDownload)
            return false;
        for (std::uint16_t id : ids)
            items.push_back({id, PatternData(id, 40)});
        return true;
    }
    bool ReadInfoBlock(CPrinterInfoBlock& info) override
    {
        ++m_nInfoReads;
        // Zero bytes read the same in either order, so the swap argument can stay false whatever
        // order a test asks for. With fewer than 56 bytes Update returns false, which makes this
        // step fail.
        const std::vector<std::uint8_t> bytes(m_nInfoBytes, 0);
        return info.Update(bytes, false);
    }

    int m_nFailDownload = 0;  // 1-based; 0: none fails
    std::size_t m_nInfoBytes = 56;
    std::vector<std::vector<std::uint16_t>> m_downloads;
    int m_nInfoReads = 0;
};

TEST(ReadStatusReport, TooSmallABufferAsksNothingOfThePrinter)
{
    for (int slot = 58; slot <= 62; ++slot) {
        SCOPED_TRACE(slot);
        CRecordingSource source;
        CPrinterInfoBlock info;
        std::vector<std::uint8_t> buffer(600);
        EXPECT_EQ(ReadStatusReport(slot, source, info, false, buffer.data(), ReportLength(slot) - 1), -1);
        EXPECT_TRUE(source.m_downloads.empty());
        EXPECT_EQ(source.m_nInfoReads, 0);
    }
    CRecordingSource source;
    CPrinterInfoBlock info;
    std::uint8_t buffer[200];
    // Slot 57 and a null buffer are refused in the same way, although the stated room is 200
    // bytes.
    EXPECT_EQ(ReadStatusReport(57, source, info, false, buffer, 200), -1);
    EXPECT_EQ(ReadStatusReport(58, source, info, false, nullptr, 200), -1);
    EXPECT_TRUE(source.m_downloads.empty());
}

TEST(ReadStatusReport, DownloadsInOrderThenBuilds)
{
    for (int slot = 58; slot <= 62; ++slot) {
        SCOPED_TRACE(slot);
        CRecordingSource source;
        CPrinterInfoBlock info;
        std::vector<std::uint8_t> buffer(600);
        EXPECT_EQ(ReadStatusReport(slot, source, info, true, buffer.data(), 600), ReportLength(slot));
        const auto plan = ReportDownloads(slot);
        ASSERT_EQ(source.m_downloads.size(), plan.size());
        for (std::size_t i = 0; i < plan.size(); ++i)
            EXPECT_EQ(source.m_downloads[i], std::vector<std::uint16_t>(plan[i].begin(), plan[i].end()));
        EXPECT_EQ(source.m_nInfoReads, slot == 59 ? 1 : 0);
    }
}

TEST(ReadStatusReport, FailedStepsFailTheReport)
{
    CPrinterInfoBlock info;
    std::vector<std::uint8_t> buffer(600);
    CRecordingSource shortBlock;
    shortBlock.m_nInfoBytes = 55;
    EXPECT_EQ(ReadStatusReport(59, shortBlock, info, false, buffer.data(), 600), -1);
    // The information block is read ahead of the downloads: when it comes one byte short, no item
    // is requested.
    EXPECT_TRUE(shortBlock.m_downloads.empty());
    for (int failing = 1; failing <= 3; ++failing) {
        SCOPED_TRACE(failing);
        CRecordingSource source;
        source.m_nFailDownload = failing;
        EXPECT_EQ(ReadStatusReport(59, source, info, false, buffer.data(), 600), -1);
        // The failing request is the last one made: when the second fails, two are logged and the
        // third is not sent.
        EXPECT_EQ(source.m_downloads.size(), static_cast<std::size_t>(failing));
    }
}

}  // namespace
