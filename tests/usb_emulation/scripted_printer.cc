/*
 * Plays a USB printer that answers control and bulk transfers from memory and can drop off the bus
 * and return. Tests steer it directly or through scripted control requests, and read back what
 * arrived. Restarts run on their own threads, so one mutex guards the shared state, and the bus
 * listener is called with that mutex released.
 */
#include "scripted_printer.h"

#include <algorithm>
#include <chrono>

CScriptedPrinter::CScriptedPrinter(std::string deviceId) : m_strDeviceId(std::move(deviceId)) {}

// Waits for every restart to run its full course, so destruction can take as long as the longest
// delay plus absence. The listener must stay callable until then.
CScriptedPrinter::~CScriptedPrinter()
{
    for (auto& thread : m_threads)
        thread.join();
}

bool CScriptedPrinter::ControlTransfer(const SUsbSetup& setup, std::span<const std::uint8_t> dataOut,
                                       std::vector<std::uint8_t>& dataIn)
{
    std::unique_lock lock(m_mutex);
    // Logged before matching, so requests that are turned down below appear in ControlRequests as
    // well.
    m_requests.push_back(setup);
    if (setup.requestType == 0x40 && setup.request == kScriptStore) {
        m_stored.assign(dataOut.begin(), dataOut.end());
        return true;
    }
    if (setup.requestType == 0xC0 && setup.request == kScriptFetch) {
        // Comes back reversed: stored 1, 2, 3 is fetched as 3, 2, 1, which a plain echo of the
        // sent bytes could not produce.
        dataIn.assign(m_stored.rbegin(), m_stored.rend());
        return true;
    }
    if (setup.requestType == 0x40 && setup.request == kScriptQueueIn) {
        m_bulkIn.insert(m_bulkIn.end(), dataOut.begin(), dataOut.end());
        return true;
    }
    if (setup.requestType == 0x40 && setup.request == kScriptAcceptData) {
        m_nBulkOutLimit = SIZE_MAX;
        return true;
    }
    if (setup.requestType == 0x40 && setup.request == kScriptRestart) {
        // As a real printer: answer the request first, then drop off the bus a moment later.
        const std::chrono::milliseconds away(setup.value);
        // The value is the absence in milliseconds: with 500 the printer leaves after about 20 ms
        // and is back about 500 ms later. Sleeping on another thread lets this transfer return at
        // once.
        m_threads.emplace_back([this, away] { Restart(std::chrono::milliseconds(20), away); });
        return true;
    }
    return false;
}

void CScriptedPrinter::RestartLater(std::chrono::milliseconds after, std::chrono::milliseconds away)
{
    std::lock_guard lock(m_mutex);
    m_threads.emplace_back([this, after, away] { Restart(after, away); });
}

// Runs on a thread from m_threads. The sleeps are outside the lock, so transfers go on being
// answered meanwhile.
void CScriptedPrinter::Restart(std::chrono::milliseconds after, std::chrono::milliseconds away)
{
    std::this_thread::sleep_for(after);
    std::function<void(bool)> listener;
    {
        std::lock_guard lock(m_mutex);
        m_bConnected = false;
        ++m_nRestarts;
        // Copied under the lock and called after it, so a listener may call back into this object,
        // such as Connected, without deadlock.
        listener = m_listener;
    }
    if (listener)
        listener(false);
    std::this_thread::sleep_for(away);
    {
        std::lock_guard lock(m_mutex);
        m_bConnected = true;
        // Fetched again, as the listener may have been replaced during the absence.
        listener = m_listener;
    }
    if (listener)
        listener(true);
}

std::string CScriptedPrinter::DeviceId()
{
    std::lock_guard lock(m_mutex);
    return m_strDeviceId;
}

std::size_t CScriptedPrinter::BulkOut(std::span<const std::uint8_t> data)
{
    std::lock_guard lock(m_mutex);
    // The limit applies to each call and is not used up: with a limit of 10, a 64-byte write takes
    // 10 bytes, and so does the next. The caller learns of the short write from the return value.
    const std::size_t taken = std::min(data.size(), m_nBulkOutLimit);
    if (taken == 0 && m_bRestartOnRefusal) {
        // Disarmed first, so repeated refusals start one restart and not one each.
        m_bRestartOnRefusal = false;
        const auto away = m_restartAway;
        m_threads.emplace_back([this, away] { Restart(std::chrono::milliseconds(50), away); });
    }
    m_received.insert(m_received.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(taken));
    return taken;
}

std::vector<std::uint8_t> CScriptedPrinter::BulkIn(std::size_t maximum)
{
    std::lock_guard lock(m_mutex);
    // Hands out the queue in order: with 100 bytes queued and a maximum of 64, calls return 64,
    // then 36, then nothing.
    const std::size_t count = std::min(maximum, m_bulkIn.size());
    std::vector<std::uint8_t> out(m_bulkIn.begin(), m_bulkIn.begin() + static_cast<std::ptrdiff_t>(count));
    m_bulkIn.erase(m_bulkIn.begin(), m_bulkIn.begin() + static_cast<std::ptrdiff_t>(count));
    return out;
}

bool CScriptedPrinter::Connected()
{
    std::lock_guard lock(m_mutex);
    return m_bConnected;
}

void CScriptedPrinter::SetBusListener(std::function<void(bool)> listener)
{
    std::lock_guard lock(m_mutex);
    m_listener = std::move(listener);
}

// Changes the state silently: no listener call and no restart counted, unlike Restart.
void CScriptedPrinter::SetConnected(bool connected)
{
    std::lock_guard lock(m_mutex);
    m_bConnected = connected;
}

// Arms a single restart, set off by the next BulkOut that takes no bytes.
void CScriptedPrinter::RestartOnRefusal(std::chrono::milliseconds away)
{
    std::lock_guard lock(m_mutex);
    m_bRestartOnRefusal = true;
    m_restartAway = away;
}

void CScriptedPrinter::SetBulkOutLimit(std::size_t limit)
{
    std::lock_guard lock(m_mutex);
    m_nBulkOutLimit = limit;
}

std::vector<std::uint8_t> CScriptedPrinter::Received()
{
    std::lock_guard lock(m_mutex);
    return m_received;
}

std::vector<SUsbSetup> CScriptedPrinter::ControlRequests()
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

int CScriptedPrinter::Restarts()
{
    std::lock_guard lock(m_mutex);
    return m_nRestarts;
}
