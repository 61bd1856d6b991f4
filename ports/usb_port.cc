/*
 * Finds a supported USB printer, opens it, and reads its device ID or sends data and the boot
 * command to it. Reading and sending both go through Open, which leaves the handle, node and
 * serial in members for the steps that follow, and both end with CloseDevice. Sending is layered:
 * WritePieces cuts the data into chunks, and WritePiece pushes one chunk through partial writes,
 * stalls and errors. Failures come back as false, and some of them also put a line with the cause
 * into the log.
 */
#include "ports/usb_port.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>

#include "base/clock.h"
#include "base/text_numbers.h"
#include "ports/boot_command.h"
#include "ports/port_settings.h"

namespace {

constexpr std::string_view kPipeMonitor = "PIPE MONITOR";

// Device instance id prefixes of the printers CGT510USBPort drives, tried in this order.
constexpr std::array<std::string_view, 3> kSupportedPrefixes = {
    "USB\\VID_1F3C&PID_4A10",
    "USB\\VID_1F3C&PID_4A13",
    "USB\\VID_1F3C&PID_4A14",
};

char FoldAscii(char c)
{
    // Folds only a to z, so the result does not depend on the locale and is defined for negative
    // char values, which toupper does not promise.
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool StartsWithFolded(std::string_view text, std::string_view prefix)
{
    // Must come first: the loop indexes text up to the length of the prefix.
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (FoldAscii(text[i]) != FoldAscii(prefix[i]))
            return false;
    return true;
}

SUsbContext& DefaultContextStorage()
{
    // Built on first use, so it exists whatever the order in which static objects are initialised.
    // A port copies the context when it is made, so a later SetDefaultUsbContext reaches only
    // ports made afterwards.
    static SUsbContext context;
    return context;
}

}  // namespace

std::string UsbOpenFailureText(const std::string& node, int error)
{
    const std::string prefix = "cannot open " + node + ": ";
    switch (error) {
    case EACCES:
    case EPERM:
        return prefix +
               "permission denied. Give your user access to the printer: install the udev rule "
               "70-vantor-qx70.rules (see the README) and plug the printer in again, or add your "
               "user to the group that owns " +
               node + " (usually lp) and log in again.";
    case EBUSY:
        return prefix +
               "the device is busy: another program (a print job, a print queue) is using the "
               "printer. Wait until it has finished, or stop it, then try again.";
    // These cover a node or device that has gone, for example a printer unplugged between the
    // enumeration and the open.
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return prefix +
               "the printer is no longer there. Check the USB cable and the printer's power, "
               "then try again.";
    default:
        return prefix + std::strerror(error) + ".";
    }
}

void SetDefaultUsbContext(const SUsbContext& context)
{
    DefaultContextStorage() = context;
}

const SUsbContext& DefaultUsbContext()
{
    return DefaultContextStorage();
}

CUSBPort::~CUSBPort()
{
    CloseDevice();
}

void CUSBPort::CloseDevice()
{
    // Resetting the handle makes a second call do nothing, which the destructor and Open rely on.
    // A held handle also implies that m_pDevices is set, because Open checks the context before it
    // opens anything.
    if (m_hDevice != kNoUsbHandle) {
        m_context.m_pDevices->Close(m_hDevice);
        m_hDevice = kNoUsbHandle;
    }
}

void CUSBPort::Log(const std::string& line)
{
    // Keeps a caller that retries while no printer opens from filling the log with the same line.
    if (line == m_strLastLog)
        return;
    m_strLastLog = line;
    if (m_context.m_log)
        m_context.m_log(line);
}

bool CUSBPort::Open()
{
    CloseDevice();
    if (!m_context.IsComplete())
        return false;
    std::string failure;
    // A supported device that fails to open does not end the search. The next one gets its turn,
    // and the failure is logged only when none opens.
    for (const SUsbPrinterDevice& device : m_context.m_pDevices->Enumerate()) {
        if (!IsSupportedDevice(UsbDeviceInstanceId(device)))
            continue;
        int error = 0;
        m_hDevice = m_context.m_pDevices->Open(device, &error);
        if (m_hDevice != kNoUsbHandle) {
            m_strNode = m_context.m_pDevices->NodePath(device);
            m_strSerial = device.m_strSerial;
            // After a success the same failure is news again, so it may be logged once more.
            m_strLastLog.clear();
            return true;
        }
        // The first printer that would not open says why.
        if (failure.empty())
            failure = UsbOpenFailureText(m_context.m_pDevices->NodePath(device), error);
    }
    if (!failure.empty())
        Log(failure);
    return false;
}

bool CUSBPort::GetDeviceId(std::string& deviceId)
{
    if (!Open())
        return false;
    // Cleared only once a printer has opened; that is what leaves the caller's text alone when
    // none does.
    deviceId.clear();
    std::array<std::uint8_t, kUsbDeviceIdSize> buffer{};
    SUsbIoResult result = m_context.m_pDevices->ReadDeviceId(m_hDevice, buffer.data(), buffer.size());
    if (result.Ok()) {
        const auto* begin = buffer.data();
        // The count is capped so that the search for the zero byte stays inside the buffer.
        // Without a zero byte all the bytes read are taken.
        const auto* end = begin + std::min(result.m_nCount, buffer.size());
        // The printer's text is 8-bit; this platform's code page is UTF-8, so it is taken as it came.
        deviceId.assign(begin, std::find(begin, end, std::uint8_t{0}));
    }
    CloseDevice();
    // Node and serial stay in their members after the close. A failed or empty read keeps the
    // printer identified before.
    if (!deviceId.empty())
        m_identified = {"", m_strNode, m_strSerial};
    return !deviceId.empty();
}

bool CUSBPort::WritePiece(const std::uint8_t* data, std::uint32_t length)
{
    std::uint32_t written = 0;
    int idleWrites = 0;
    while (written < length) {
        SUsbIoResult result = m_context.m_pDevices->Write(m_hDevice, data + written, length - written);
        // An interrupted write is not repeated: its bytes may be on their way to the printer.
        if (result.m_nError == ETIMEDOUT) {
            const auto limit =
                std::chrono::duration_cast<std::chrono::seconds>(UsbWriteTimeLimit(*m_context.m_pSettings));
            Log("the printer took no data for " + std::to_string(limit.count()) + " s on " + m_strNode +
                ": the send failed (" + kUsbWriteTimeoutSetting + " sets how long to wait).");
            return false;
        }
        if (result.m_nError == ENODEV) {
            Log("the printer left the bus during the send (" + m_strNode + ").");
            return false;
        }
        // Other errors end the send without a log line.
        if (!result.Ok())
            return false;
        // Capped so that written cannot pass length, which would make the unsigned difference
        // wrap.
        const std::size_t taken = std::min<std::size_t>(result.m_nCount, length - written);
        if (taken > 0) {
            written += static_cast<std::uint32_t>(taken);
            idleWrites = 0;
            continue;
        }
        // Only empty writes in a row count. The twentieth gives up before pausing, so a stalled
        // printer costs 19 pauses of 50 ms, 950 ms in all, plus the time of the writes.
        if (++idleWrites >= kUsbMaxWritesWithoutProgress)
            return false;
        // Took nothing: give the device a moment.
        m_context.m_pClock->Sleep(std::chrono::milliseconds(kUsbNoProgressPauseMs));
    }
    return true;
}

bool CUSBPort::WritePieces(const std::uint8_t* data, std::uint32_t length, std::uint32_t chunkSize, bool reportProgress)
{
    if (chunkSize == 0 || chunkSize > kUsbMaxChunkSize)
        chunkSize = kUsbMaxChunkSize;
    std::uint32_t sent = 0;
    // 10000 bytes with a chunkSize of 0 go out as 4096, 4096 and 1808, with progress at 4096, 8192
    // and 10000. A length of 0 skips the loop and counts as success.
    while (sent < length) {
        const std::uint32_t piece = std::min(length - sent, chunkSize);
        if (!WritePiece(data + sent, piece))
            return false;
        sent += piece;
        if (reportProgress)
            ReportProgress(sent, length);
    }
    return true;
}

bool CUSBPort::SendPiece(const std::uint8_t* data, std::uint32_t length)
{
    // Null is accepted with a count of 0. A missing open code passes this way: the printer is
    // opened and closed, and the piece counts as sent.
    if (data == nullptr && length > 0)
        return false;
    if (!Open())
        return false;
    const bool sent = WritePieces(data, length, 0, false);
    CloseDevice();
    return sent;
}

bool CUSBPort::SendData(const std::uint8_t* data, std::uint32_t length, std::uint32_t chunkSize)
{
    if (data == nullptr && length > 0)
        return false;
    if (!Open())
        return false;
    const bool sent = WritePieces(data, length, chunkSize, true);
    CloseDevice();
    return sent;
}

bool CUSBPort::SendBootCommand()
{
    if (!Open())
        return false;
    const char* openCode = GetOpenCode();
    const std::string_view code = openCode != nullptr ? std::string_view(openCode) : std::string_view();
    const auto frame = BuildBootFrame();
    // Each piece opens the printer again (closing the handle held here first).
    const bool sent =
        SendPiece(reinterpret_cast<const std::uint8_t*>(code.data()), static_cast<std::uint32_t>(code.size())) &&
        SendPiece(reinterpret_cast<const std::uint8_t*>(kPipeMonitor.data()),
                  static_cast<std::uint32_t>(kPipeMonitor.size())) &&
        SendPiece(frame.data(), static_cast<std::uint32_t>(frame.size()));
    CloseDevice();
    return sent;
}

CGT510USBPort::CGT510USBPort(const SUsbContext& context) : CUSBPort(context)
{
    // The settings are null in a default context that was never installed. The port can still be
    // made then, and Open refuses later. The text is built once, so the pointer from GetOpenCode
    // stays valid while the port lives.
    if (context.m_pSettings != nullptr)
        m_strOpenCode = MakeOpenCodeText(*context.m_pSettings, false);
    else
        m_strOpenCode = std::string(kOpenCodePrefix);
}

bool CGT510USBPort::IsSupportedDevice(const std::string& deviceInstanceId)
{
    return std::any_of(kSupportedPrefixes.begin(), kSupportedPrefixes.end(),
                       [&](std::string_view prefix) { return StartsWithFolded(deviceInstanceId, prefix); });
}
