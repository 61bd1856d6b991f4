/*
 * Plays a printer port from a script and a few switches, and notes its calls in a log held by
 * shared pointer. The log locks its mutex for each access and hands out copies, so a test can read
 * it while the port runs elsewhere. The script and switches have no lock, so set them before the
 * port is used on another thread.
 */
#include "fakes/fake_port.h"

#include <stdexcept>

#include <algorithm>
#include <utility>

std::vector<std::string> CFakePortLog::Calls() const
{
    std::lock_guard lock(m_mutex);
    return m_calls;
}

int CFakePortLog::Count(const std::string& call) const
{
    std::lock_guard lock(m_mutex);
    return static_cast<int>(std::count(m_calls.begin(), m_calls.end(), call));
}

std::vector<std::vector<std::uint8_t>> CFakePortLog::SentData() const
{
    std::lock_guard lock(m_mutex);
    return m_sentData;
}

std::string CFakePortLog::Dump() const
{
    // Reads m_calls directly: calling Calls() with the lock held would lock the non-recursive
    // mutex twice.
    std::lock_guard lock(m_mutex);
    std::string text = "fake port calls:\n";
    for (const std::string& call : m_calls)
        text += "  " + call + "\n";
    if (m_calls.empty())
        text += "  (none)\n";
    return text;
}

void CFakePortLog::Record(std::string call)
{
    std::lock_guard lock(m_mutex);
    m_calls.push_back(std::move(call));
}

void CFakePortLog::RecordData(const std::uint8_t* data, std::uint32_t length)
{
    std::lock_guard lock(m_mutex);
    m_sentData.emplace_back(data, data + length);
}

CFakePort::CFakePort(std::shared_ptr<CFakePortLog> log) : m_pLog(std::move(log)) {}

CFakePort::~CFakePort()
{
    m_pLog->Record("~CFakePort");
}

CFakePort& CFakePort::Reply(std::string text)
{
    m_script.emplace_back(std::move(text));
    return *this;
}

CFakePort& CFakePort::Fail()
{
    m_script.emplace_back(std::nullopt);
    return *this;
}

CFakePort& CFakePort::ReplyAlways(std::optional<std::string> text)
{
    m_fallback = std::move(text);
    return *this;
}

bool CFakePort::GetDeviceId(std::string& deviceId)
{
    m_pLog->Record("GetDeviceId");
    // A scripted failure uses up its entry like a text does. Reply("A").Fail().ReplyAlways("B")
    // yields A, false, then B on every later call. A failure leaves deviceId untouched.
    const std::optional<std::string>& answer = m_nNextReply < m_script.size() ? m_script[m_nNextReply++] : m_fallback;
    if (!answer)
        return false;
    deviceId = *answer;
    return true;
}

bool CFakePort::SendBootCommand()
{
    m_pLog->Record("SendBootCommand");
    return m_bBootResult;
}

bool CFakePort::SendData(const std::uint8_t* data, std::uint32_t length, std::uint32_t chunkSize)
{
    m_pLog->Record("SendData(" + std::to_string(length) + ", " + std::to_string(chunkSize) + ")");
    // Logged before any failure or throw, so SentData holds the whole buffer even when the send
    // stops early.
    if (data != nullptr)
        m_pLog->RecordData(data, length);
    if (m_bThrowOnSend)
        throw std::runtime_error("send interrupted");
    // At least 1, so the loop below always advances.
    const std::uint64_t piece = chunkSize != 0 ? chunkSize : std::max<std::uint32_t>(m_nDefaultChunk, 1);
    std::uint64_t sent = 0;
    while (sent < length) {
        const std::uint64_t next = std::min<std::uint64_t>(sent + piece, length);
        // With length 10000, pieces of 4096 and a limit of 8192, progress is reported at 4096 and
        // 8192; the last piece would reach 10000, so the send fails.
        if (m_nFailAfterBytes && next > *m_nFailAfterBytes)
            return false;
        sent = next;
        ReportProgress(sent, length);
    }
    return m_bSendResult;
}

void CFakePort::Close()
{
    m_pLog->Record("Close");
}
