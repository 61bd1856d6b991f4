#include "ports/usb_port.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <string_view>

#include "base/clock.h"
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
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool StartsWithFolded(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (FoldAscii(text[i]) != FoldAscii(prefix[i]))
            return false;
    return true;
}

SUsbContext& DefaultContextStorage()
{
    static SUsbContext context;
    return context;
}

}  // namespace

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
    if (m_hDevice != kNoUsbHandle) {
        m_context.m_pDevices->Close(m_hDevice);
        m_hDevice = kNoUsbHandle;
    }
}

bool CUSBPort::Open()
{
    CloseDevice();
    if (!m_context.IsComplete())
        return false;
    for (const SUsbPrinterDevice& device : m_context.m_pDevices->Enumerate()) {
        if (!IsSupportedDevice(UsbDeviceInstanceId(device)))
            continue;
        m_hDevice = m_context.m_pDevices->Open(device);
        if (m_hDevice != kNoUsbHandle)
            return true;
    }
    return false;
}

bool CUSBPort::GetDeviceId(std::string& deviceId)
{
    if (!Open())
        return false;
    deviceId.clear();
    std::array<std::uint8_t, kUsbDeviceIdSize> buffer{};
    SUsbIoResult result = m_context.m_pDevices->ReadDeviceId(m_hDevice, buffer.data(), buffer.size());
    if (result.Ok()) {
        const auto* begin = buffer.data();
        const auto* end = begin + std::min(result.m_nCount, buffer.size());
        // The printer's text is 8-bit; this platform's code page is UTF-8, so it is taken as it came.
        deviceId.assign(begin, std::find(begin, end, std::uint8_t{0}));
    }
    CloseDevice();
    return !deviceId.empty();
}

bool CUSBPort::WritePiece(const std::uint8_t* data, std::uint32_t length)
{
    std::uint32_t written = 0;
    int idleWrites = 0;
    while (written < length) {
        SUsbIoResult result = m_context.m_pDevices->Write(m_hDevice, data + written, length - written);
        if (!result.Ok() && result.m_nError != EINTR)
            return false;
        const std::size_t taken = std::min<std::size_t>(result.m_nCount, length - written);
        if (taken > 0) {
            written += static_cast<std::uint32_t>(taken);
            idleWrites = 0;
            continue;
        }
        if (++idleWrites >= kUsbMaxWritesWithoutProgress)
            return false;
        if (result.Ok())  // took nothing without a signal: give the device a moment
            m_context.m_pClock->Sleep(std::chrono::milliseconds(kUsbNoProgressPauseMs));
    }
    return true;
}

bool CUSBPort::WritePieces(const std::uint8_t* data, std::uint32_t length, std::uint32_t chunkSize,
                           bool reportProgress)
{
    if (chunkSize == 0 || chunkSize > kUsbMaxChunkSize)
        chunkSize = kUsbMaxChunkSize;
    std::uint32_t sent = 0;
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
