#include "umockdev_usblp.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>

namespace {

// LPGETSTATUS bits of a ready printer: selected, no error, paper present.
constexpr int kStatusReady = 0x18;
constexpr std::chrono::milliseconds kUsblpLivenessInterval{50};
// How often waiting calls are checked for a signal that would end the driver's wait.
constexpr std::chrono::milliseconds kUsblpSignalInterval{20};
// usblp reads the id into 1024 bytes and keeps the last one for its terminating zero.
constexpr std::size_t kUsblpDeviceIdKept = 1023;

}  // namespace

CUsblpFace::CUsblpFace(IUsbPrinterFunction& printer, int busNumber, int deviceNumber)
    : m_printer(printer), m_nBusNumber(busNumber), m_nDeviceNumber(deviceNumber)
{
}

CUsblpFace::~CUsblpFace()
{
    std::lock_guard lock(m_mutex);
    for (auto& call : m_waiting)
        Release(call);
}

void CUsblpFace::Release(SWaiting& call)
{
    if (call.data != nullptr)
        g_object_unref(call.data);
    if (call.client != nullptr)
        g_object_unref(call.client);
    call = SWaiting{};
}

void CUsblpFace::SetPseudoTerminal(int fd)
{
    std::lock_guard lock(m_mutex);
    m_hPseudoTerminal = fd;
    if (fd < 0)
        return;
    // Raw, so the bytes arrive as written (no newline translation), and never blocking.
    termios settings{};
    if (tcgetattr(fd, &settings) == 0) {
        cfmakeraw(&settings);
        tcsetattr(fd, TCSANOW, &settings);
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

void CUsblpFace::Disconnect()
{
    std::lock_guard lock(m_mutex);
    m_bGone = true;
    for (auto& call : m_waiting) {
        CompleteCall(call.client, -1, ENODEV);
        Release(call);
    }
    m_waiting.clear();
    m_pseudoTerminalBacklog.clear();
}

void CUsblpFace::Reconnect(int deviceNumber)
{
    std::lock_guard lock(m_mutex);
    m_bGone = false;
    m_nDeviceNumber = deviceNumber;
}

void CUsblpFace::Rebind()
{
    std::lock_guard lock(m_mutex);
    m_bGone = false;
}

void CUsblpFace::Pump()
{
    std::lock_guard lock(m_mutex);
    PumpLocked();
}

void CUsblpFace::PumpLocked()
{
    if (m_bGone)
        return;
    // A write left waiting by a client that closed the node must not reach the printer later.
    const auto now = std::chrono::steady_clock::now();
    if (!m_waiting.empty() && now - m_lastLivenessCheck >= kUsblpLivenessInterval) {
        m_lastLivenessCheck = now;
        for (auto it = m_waiting.begin(); it != m_waiting.end();) {
            if (!EmulatedClientAlive(it->client)) {
                Release(*it);
                it = m_waiting.erase(it);
            } else {
                ++it;
            }
        }
    }
    // usblp waits interruptibly: a signal for the client ends its blocked call with EINTR.
    if (!m_waiting.empty() && now - m_lastSignalCheck >= kUsblpSignalInterval) {
        m_lastSignalCheck = now;
        for (auto it = m_waiting.begin(); it != m_waiting.end();) {
            if (it->interrupted || !EmulatedClientSignalPending(it->client)) {
                ++it;
                continue;
            }
            CompleteCall(it->client, -1, EINTR);
            if (it->write) {
                it->interrupted = true;
                ++it;
            } else {
                Release(*it);
                it = m_waiting.erase(it);
            }
        }
    }
    for (auto it = m_waiting.begin(); it != m_waiting.end();) {
        if (TryComplete(*it)) {
            Release(*it);
            it = m_waiting.erase(it);
        } else {
            ++it;
        }
    }
    if (m_hPseudoTerminal < 0)
        return;
    std::uint8_t chunk[4096];
    while (m_pseudoTerminalBacklog.size() < sizeof(chunk) * 4) {
        const ssize_t got = read(m_hPseudoTerminal, chunk, sizeof(chunk));
        if (got <= 0)
            break;
        m_pseudoTerminalBacklog.insert(m_pseudoTerminalBacklog.end(), chunk, chunk + got);
    }
    if (!m_pseudoTerminalBacklog.empty()) {
        const std::size_t taken = std::min(m_printer.BulkOut(m_pseudoTerminalBacklog), m_pseudoTerminalBacklog.size());
        m_pseudoTerminalBacklog.erase(m_pseudoTerminalBacklog.begin(),
                                      m_pseudoTerminalBacklog.begin() + static_cast<std::ptrdiff_t>(taken));
    }
}

bool CUsblpFace::TryComplete(SWaiting& call)
{
    const auto length = static_cast<std::size_t>(call.data->data_len);
    if (call.interrupted) {
        // Nobody waits for the answer any more; the bytes go on until all are taken.
        const std::span<const std::uint8_t> rest(call.data->data + call.offset, length - call.offset);
        call.offset += std::min(m_printer.BulkOut(rest), rest.size());
        return call.offset >= length;
    }
    if (call.write) {
        // Like usblp, a write returns as soon as the printer took some of the bytes.
        const std::size_t taken = std::min(m_printer.BulkOut({call.data->data, length}), length);
        if (taken == 0)
            return false;
        CompleteCall(call.client, static_cast<long>(taken));
        return true;
    }
    const std::vector<std::uint8_t> bytes = m_printer.BulkIn(length);
    if (bytes.empty())
        return false;
    const std::size_t got = std::min(bytes.size(), length);
    std::copy_n(bytes.begin(), got, call.data->data);
    CompleteCall(call.client, static_cast<long>(got));
    return true;
}

bool CUsblpFace::HandleWrite(UMockdevIoctlClient* client)
{
    return HandleTransfer(client, true);
}

bool CUsblpFace::HandleRead(UMockdevIoctlClient* client)
{
    return HandleTransfer(client, false);
}

bool CUsblpFace::HandleTransfer(UMockdevIoctlClient* client, bool write)
{
    std::lock_guard lock(m_mutex);
    UMockdevIoctlData* data = umockdev_ioctl_client_get_arg(client);
    if (m_bGone) {
        CompleteCall(client, -1, ENODEV);
        return true;
    }
    if (data == nullptr || data->data_len <= 0) {
        CompleteCall(client, 0);
        return true;
    }
    SWaiting call{static_cast<UMockdevIoctlClient*>(g_object_ref(client)),
                  static_cast<UMockdevIoctlData*>(g_object_ref(data)), write};
    // Written bytes still on their way (through the pseudo-terminal, or of an earlier write that
    // still waits) go first: as usblp, one write at a time.
    const bool writeWaiting =
        std::any_of(m_waiting.begin(), m_waiting.end(), [](const SWaiting& w) { return w.write; });
    if ((!write || (m_pseudoTerminalBacklog.empty() && !writeWaiting)) && TryComplete(call)) {
        Release(call);
    } else {
        m_waiting.push_back(call);
    }
    return true;
}

bool CUsblpFace::HandleIoctl(UMockdevIoctlClient* client)
{
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    std::lock_guard lock(m_mutex);
    if (m_bGone) {
        CompleteCall(client, -1, ENODEV);
        return true;
    }
    const std::size_t size = _IOC_SIZE(request);
    const bool sized = _IOC_TYPE(request) == 'P' && _IOC_DIR(request) == _IOC_READ && size > 0;
    if (request == kLpiocSoftReset) {
        CompleteCall(client, 0);
        return true;
    }
    std::vector<std::uint8_t> answer;
    if (sized && request == LpiocGetDeviceId(size)) {
        // As usblp: the id with its two-byte big-endian length first (which counts itself), as
        // much as the driver's 1024-byte buffer keeps and the caller's buffer holds; the length
        // field stays the printer's. The call returns 0.
        const std::string id = m_printer.DeviceId();
        const std::size_t full = std::min<std::size_t>(id.size() + 2, 0xFFFF);
        answer.push_back(static_cast<std::uint8_t>(full >> 8));
        answer.push_back(static_cast<std::uint8_t>(full & 0xFF));
        answer.insert(answer.end(), id.begin(), id.begin() + static_cast<std::ptrdiff_t>(full - 2));
        answer.resize(std::min({answer.size(), kUsblpDeviceIdKept, size}));
    } else if (sized && request == LpiocGetVidPid(size) && size >= 2 * sizeof(int)) {
        const int ids[2] = {kUsbVendorId, kUsbProductId};
        answer.resize(sizeof(ids));
        std::memcpy(answer.data(), ids, sizeof(ids));
    } else if (sized && request == LpiocGetBusAddress(size) && size >= 2 * sizeof(int)) {
        const int address[2] = {m_nBusNumber, m_nDeviceNumber};
        answer.resize(sizeof(address));
        std::memcpy(answer.data(), address, sizeof(address));
    } else if (request == kLpGetStatus) {
        answer.resize(sizeof(int));
        std::memcpy(answer.data(), &kStatusReady, sizeof(int));
    } else {
        CompleteCall(client, -1, ENOTTY);
        return true;
    }
    GError* error = nullptr;
    UMockdevIoctlData* target = umockdev_ioctl_data_resolve(arg, 0, answer.size(), &error);
    if (target == nullptr) {
        if (error != nullptr)
            g_error_free(error);
        CompleteCall(client, -1, EFAULT);
        return true;
    }
    std::copy(answer.begin(), answer.end(), target->data);
    g_object_unref(target);
    CompleteCall(client, 0);
    return true;
}

void CUsblpFace::ClientVanished(UMockdevIoctlClient* client)
{
    std::lock_guard lock(m_mutex);
    for (auto it = m_waiting.begin(); it != m_waiting.end();) {
        if (it->client == client) {
            Release(*it);
            it = m_waiting.erase(it);
        } else {
            ++it;
        }
    }
}
