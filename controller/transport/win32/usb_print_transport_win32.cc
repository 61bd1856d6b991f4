/*
 * Connects the USB transport's base class to the Windows spooler, registry and printer device
 * file. FindDevicePath looks up the queue by name and remembers the path the registry walk
 * returns; OpenDevicePath then opens the file at that path, and the transfer methods refuse to run
 * while it is closed. Byte counts reported by the driver are cut to the caller's length before
 * they are used or returned.
 */
#include "controller/transport/win32/usb_print_transport_win32.h"

#include <windows.h>

#include <algorithm>
#include <vector>

#include "controller/transport/sim_memory_layout.h"
#include "controller/transport/win32/printer_queues_win32.h"
#include "platform/win32/registry_win32.h"

namespace {

using simmem::kVendorRequest;
constexpr std::size_t kVendorReadMinimum = 3;

// Built on the first call and kept until the program ends, so the reference a transport stores
// stays valid.
const IRegistryView& Registry()
{
    static const CWin32Registry registry;
    return registry;
}

}  // namespace

win32_transport_detail::SOwnSystem::SOwnSystem()
    : pQueues(std::make_unique<CWin32PrinterQueues>()), pFile(std::make_unique<CWin32DeviceFile>())
{
}

win32_transport_detail::SOwnSystem::~SOwnSystem() = default;

// The layout given here is a placeholder: while m_bLayoutKnown is false, FindDevicePath asks the
// system before it uses m_layout.
CWin32UsbPrintTransport::CWin32UsbPrintTransport()
    : CUsbPrintTransport(*SOwnSystem::pQueues, SNoDevice{}),
      m_queues(*SOwnSystem::pQueues),
      m_registry(Registry()),
      m_file(*SOwnSystem::pFile),
      m_bLayoutKnown(false),
      m_layout(ERegistryLayout::WindowsNT)
{
}

// The private base still builds its own spooler and file objects, but the references point to the
// parts passed in. The layout counts as known, so the system version is not asked.
CWin32UsbPrintTransport::CWin32UsbPrintTransport(IPrinterQueues& queues, const IRegistryView& registry,
                                                 IDeviceFile& file, ERegistryLayout layout)
    : CUsbPrintTransport(queues, SNoDevice{}),
      m_queues(queues),
      m_registry(registry),
      m_file(file),
      m_bLayoutKnown(true),
      m_layout(layout)
{
}

// Closes a file passed in by the caller too, which is why it must still exist at this point.
CWin32UsbPrintTransport::~CWin32UsbPrintTransport()
{
    m_file.Close();
}

bool CWin32UsbPrintTransport::FindDevicePath()
{
    // Asked once and kept. If the version call fails, the flag stays false and the next search
    // asks again.
    if (!m_bLayoutKnown) {
        OSVERSIONINFOA version{};
        version.dwOSVersionInfoSize = sizeof version;
        if (!::GetVersionExA(&version))
            return false;
        m_layout = version.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS ? ERegistryLayout::Windows95
                                                                      : ERegistryLayout::WindowsNT;
        m_bLayoutKnown = true;
    }
    std::vector<SPrinterQueue> queues;
    if (!m_queues.List(queues))
        return false;
    const auto queue =
        std::find_if(queues.begin(), queues.end(), [&](const SPrinterQueue& q) { return q.strName == Name(); });
    if (queue == queues.end())
        return false;
    // On Windows the queue's "device URI" is its port name.
    const std::string path = FindUsbPrintDevicePath(m_registry, m_layout, queue->strDeviceUri, queue->strMakeAndModel);
    if (path.empty())
        return false;
    RememberDevicePath(path);
    return true;
}

bool CWin32UsbPrintTransport::OpenDevicePath()
{
    // Not overlapped: BulkOut and BulkIn use the transferred count as soon as the call returns.
    return m_file.Open(DevicePath(), false);
}

void CWin32UsbPrintTransport::CloseDevice()
{
    m_file.Close();
}

bool CWin32UsbPrintTransport::IsDeviceOpen() const
{
    return m_file.IsOpen();
}

int CWin32UsbPrintTransport::ReadRawDeviceId(std::uint8_t* buffer, std::size_t capacity)
{
    if (!m_file.IsOpen() || capacity < 2)
        return -1;
    // The driver's reply is the text alone; the callers expect the IEEE 1284 length prefix.
    std::vector<std::uint8_t> reply(kDeviceIdBuffer);
    std::size_t returned = 0;
    if (!m_file.Control(kIoctlParQueryDeviceId, nullptr, 0, reply.data(), reply.size(), returned))
        return -1;
    // Leaves room for the two prefix bytes; the capacity test above keeps the subtraction from
    // wrapping. Longer text is cut, and the prefix gives the cut length.
    const std::size_t text = std::min(returned, capacity - 2);
    // The length is big-endian and counts its own two bytes: 300 characters of text give 302,
    // stored as 0x01 0x2E.
    buffer[0] = static_cast<std::uint8_t>((text + 2) >> 8);
    buffer[1] = static_cast<std::uint8_t>((text + 2) & 0xFF);
    std::copy_n(reply.begin(), text, buffer + 2);
    return static_cast<int>(text + 2);
}

int CWin32UsbPrintTransport::VendorRead(std::uint16_t value, std::uint8_t* buffer, std::size_t length)
{
    if (!m_file.IsOpen())
        return -1;
    const std::uint8_t request[3] = {kVendorRequest, static_cast<std::uint8_t>(value >> 8),
                                     static_cast<std::uint8_t>(value & 0xFF)};
    std::vector<std::uint8_t> reply(std::max(length, kVendorReadMinimum));
    std::size_t returned = 0;
    if (!m_file.Control(kIoctlUsbPrintVendorGetCommand, request, sizeof request, reply.data(), reply.size(), returned))
        return -1;
    // With a length of 1 the driver may fill 3 bytes of the reply, but just one is copied to the
    // caller.
    const std::size_t count = std::min(returned, length);
    std::copy_n(reply.begin(), count, buffer);
    return static_cast<int>(count);
}

bool CWin32UsbPrintTransport::VendorWrite(std::uint16_t value, const std::uint8_t* data, std::size_t length)
{
    if (!m_file.IsOpen())
        return false;
    std::vector<std::uint8_t> request = {kVendorRequest, static_cast<std::uint8_t>(value >> 8),
                                         static_cast<std::uint8_t>(value & 0xFF), 0};
    // Value 0x0102 with two data bytes makes a six-byte request: the request code, 0x01, 0x02, 0,
    // then the data.
    request.insert(request.end(), data, data + length);
    std::size_t returned = 0;
    return m_file.Control(kIoctlUsbPrintVendorSetCommand, request.data(), request.size(), nullptr, 0, returned);
}

// Repeats until all is sent: if 64 of 100 bytes go out first, the next write offers the other 36.
// A write that moves nothing fails, as the loop would otherwise never end. After a false return
// part of the data may already have been sent; a length of 0 succeeds without a write.
bool CWin32UsbPrintTransport::BulkOut(const std::uint8_t* data, std::size_t length)
{
    if (!m_file.IsOpen() || (length > 0 && !data))
        return false;
    std::size_t sent = 0;
    while (sent < length) {
        std::size_t transferred = 0;
        if (!m_file.Write(data + sent, length - sent, transferred) || transferred == 0)
            return false;
        sent += std::min(transferred, length - sent);
    }
    return true;
}

// Makes a single read, so the result may be shorter than asked: 0 means the read succeeded without
// data, -1 that it failed.
int CWin32UsbPrintTransport::BulkIn(std::uint8_t* buffer, std::size_t length)
{
    if (!m_file.IsOpen() || (length > 0 && !buffer))
        return -1;
    std::size_t transferred = 0;
    if (!m_file.Read(buffer, length, transferred))
        return -1;
    return static_cast<int>(std::min(transferred, length));
}

// Null here, since on Windows the transport passes its base SNoDevice and reaches the printer
// through IDeviceFile.
std::unique_ptr<IUsbDeviceAccess> MakeSystemUsbDeviceAccess()
{
    return nullptr;
}
