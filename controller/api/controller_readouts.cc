// The read-outs with structure: the information block, the settings backup, the history and the
// five text reports, each over the controller link and under the printer's lock.
#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "controller/api/qx70_controller.h"
#include "controller/report/history.h"
#include "controller/report/report_reader.h"
#include "controller/report/settings_backup.h"

namespace {

constexpr std::uint16_t kQuerySettingsSize = 0x2200;
constexpr std::uint16_t kReadSettings = 0x2201;
constexpr std::uint16_t kWriteSettings = 0x2202;
constexpr std::uint16_t kRequestHistory = 0x6FB9;
// Settings travel in pieces of this many bytes in both directions; the last piece of a write may
// be shorter.
constexpr std::size_t kSettingsChunk = 4096;

// One read of the information block into `info`: the bytes that arrived, or -1.
int ReadInfoBytes(CControllerLink& link, CPrinterInfoBlock& info, bool& bComplete)
{
    CLinkLock lock(link);
    if (!lock.Held())
        return -1;
    std::uint8_t bytes[CPrinterInfoBlock::kSize] = {};
    const int count = link.Current().ControlIn(linkproto::kReadInfoBlock, bytes, sizeof bytes);
    // The count is checked before it becomes a span length, so the block never reads past the
    // local buffer. A short read is still handed to Update, and bComplete carries its verdict. On
    // the -1 paths bComplete is left alone, so callers set it to false first.
    if (count < 0 || count > static_cast<int>(sizeof bytes))
        return -1;
    bComplete = info.Update({bytes, static_cast<std::size_t>(count)}, link.IsByteOrderReversed());
    return count;
}

// Adapts the link to what the report reader asks for. Like the two adapters below it only borrows
// the link, and it is created on the stack for a single operation.
class CLinkReportSource final : public IReportSource {
public:
    explicit CLinkReportSource(CControllerLink& link) : m_link(link) {}
    bool DownloadItems(std::span<const std::uint16_t> ids, std::vector<SItem>& items) override
    {
        return m_link.ReadItems(ids, items);
    }
    bool ReadInfoBlock(CPrinterInfoBlock& info) override
    {
        bool bComplete = false;
        // A report needs the full block, so a partial read counts as failure here, whereas
        // CQX70Controller::ReadInfoBlock accepts one.
        return ReadInfoBytes(m_link, info, bComplete) >= 0 && bComplete;
    }

private:
    CControllerLink& m_link;
};

// Takes no CLinkLock of its own: ReadHistory holds one for as long as this source is in use.
class CLinkHistorySource final : public IHistorySource {
public:
    explicit CLinkHistorySource(CControllerLink& link) : m_link(link) {}
    bool RequestHistory(std::uint32_t first, std::uint32_t last) override
    {
        const std::uint32_t range[2] = {first, last};
        return m_link.SendCommand32(kRequestHistory, range, 2);
    }
    bool ReadExact(std::uint8_t* buffer, std::size_t count) override { return m_link.ReadBulkExact(buffer, count); }
    void Drain() override { m_link.DrainBulk(); }

private:
    CControllerLink& m_link;
};

class CLinkSettingsArea final : public ISettingsArea {
public:
    explicit CLinkSettingsArea(CControllerLink& link) : m_link(link) {}
    bool QuerySize(std::uint32_t& size) override { return m_link.Query32(kQuerySettingsSize, &size, 1); }
    bool ReadArea(std::uint32_t size, std::vector<std::uint8_t>& settings) override
    {
        CLinkLock lock(m_link);
        // The order matters: lock, then command, then wait until the printer is no longer busy,
        // and only then the data. The lock stays held to the end of the method so that no other
        // holder's traffic falls between command and data.
        if (!lock.Held() || !m_link.ControlOut(kReadSettings, nullptr, 0) || !m_link.WaitNotBusy())
            return false;
        settings.assign(size, 0);
        if (!m_link.ReadBulkExact(settings.data(), settings.size(), kSettingsChunk))
            return false;
        // The printer ends the area with one byte more.
        std::uint8_t tail = 0;
        // This byte has to be fetched, or it would be left for the next bulk read. Its value is
        // dropped and only a negative result fails.
        return m_link.Current().BulkIn(&tail, 1) >= 0;
    }
    bool WriteArea(std::span<const std::uint8_t> settings) override
    {
        CLinkLock lock(m_link);
        if (!lock.Held() || !m_link.ControlOut(kWriteSettings, nullptr, 0) || !m_link.WaitNotBusy())
            return false;
        // 10000 bytes go out as 4096, 4096 and 1808. A failed piece stops the loop with the
        // earlier pieces already sent, and an empty span sends the command alone.
        for (std::size_t done = 0; done < settings.size(); done += kSettingsChunk) {
            const std::size_t piece = std::min(kSettingsChunk, settings.size() - done);
            if (!m_link.Current().BulkOut(settings.data() + done, piece))
                return false;
        }
        return true;
    }

private:
    CControllerLink& m_link;
};

}  // namespace

CPrinterInfoBlock* CQX70Controller::ReadInfoBlock()
{
    bool bComplete = false;
    // The pointer leads to the controller's own record, so the caller must not free it. Later
    // calls and the text reports work on the same record and can change what it shows.
    return ReadInfoBytes(m_link, m_infoRecord, bComplete) < 0 ? nullptr : &m_infoRecord;
}

int CQX70Controller::ExportSettings(unsigned char* buffer, int capacity)
{
    if (m_bServiceLocked)
        return -1;
    CLinkSettingsArea area(m_link);
    // The leading :: selects the free function; without it the name would find this member, which
    // takes no area.
    return static_cast<int>(::ExportSettings(area, buffer, capacity));
}

bool CQX70Controller::ImportSettings(const unsigned char* blob, int length)
{
    // The length must be positive before the cast below, where a negative value would turn into a
    // huge size.
    if (m_bServiceLocked || blob == nullptr || length <= 0)
        return false;
    CLinkSettingsArea area(m_link);
    return ::ImportSettings(area, blob, static_cast<std::size_t>(length));
}

int CQX70Controller::ReadHistory(unsigned char* buffer, int capacity, unsigned int first, unsigned int last)
{
    // Unlike ExportSettings, a null buffer is refused here, not taken as a request for the size.
    if (buffer == nullptr || capacity < 0)
        return -1;
    // Held across the whole exchange, so the request, the record reads and any drain stay together
    // as one sequence.
    CLinkLock lock(m_link);
    if (!lock.Held())
        return -1;
    CLinkHistorySource source(m_link);
    return ReadHistoryRecords(source, m_link.IsByteOrderReversed(), first, last, buffer, capacity);
}

namespace {

// Shared path of the five reports. The slot is the operation's place in the virtual table, 58 to
// 62, and tells ReadStatusReport which report to build, so each caller's number must match its
// place in the interface.
int ReadReport(int slot, CControllerLink& link, CPrinterInfoBlock& info, unsigned char* buffer, int capacity)
{
    CLinkReportSource source(link);
    return ReadStatusReport(slot, source, info, link.IsByteOrderReversed(), buffer, capacity);
}

}  // namespace

int CQX70Controller::ReadServiceReport(unsigned char* buffer, int capacity)
{
    return ReadReport(58, m_link, m_infoRecord, buffer, capacity);
}

int CQX70Controller::ReadMaintenanceReport(unsigned char* buffer, int capacity)
{
    return ReadReport(59, m_link, m_infoRecord, buffer, capacity);
}

int CQX70Controller::ReadHeadReport(unsigned char* buffer, int capacity)
{
    return ReadReport(60, m_link, m_infoRecord, buffer, capacity);
}

int CQX70Controller::ReadCutterReport(unsigned char* buffer, int capacity)
{
    return ReadReport(61, m_link, m_infoRecord, buffer, capacity);
}

int CQX70Controller::ReadSystemReport(unsigned char* buffer, int capacity)
{
    // The service lock is not consulted for this or the other four reports, so they can be read
    // without Unlock.
    return ReadReport(62, m_link, m_infoRecord, buffer, capacity);
}
