#include "controller/transport/usb_print_transport.h"

#include <algorithm>
#include <vector>

#include "base/text_numbers.h"
#include "controller/transport/cups_usb_address.h"
#include "controller/transport/sim_memory_layout.h"

namespace {

// The same setup packets as the simulator transport's.
using simmem::kClassIn;
using simmem::kDeviceIdLength;
using simmem::kVendorIn;
using simmem::kVendorOut;
using simmem::kVendorRequest;
constexpr std::uint8_t kGetDeviceId = 0;

// Compared without regard to ASCII case, whatever the process locale.
bool EqualNoCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
}

bool Matches(const SCupsUsbAddress& uri, const SUsbDeviceInfo& device)
{
    return CupsUsbAddressMatches(uri, CupsUsbAddressOf(device.strDeviceId, device.strSerial));
}

// The device at the URI's make, model and serial now: its location, or "".
std::string FindDevice(IUsbDeviceAccess& usb, const std::string& deviceUri)
{
    SCupsUsbAddress uri;
    if (!ParseCupsUsbUri(deviceUri, uri))
        return {};
    std::vector<SUsbDeviceInfo> devices;
    if (!usb.ListPrinters(devices))
        return {};
    for (const SUsbDeviceInfo& device : devices)
        if (Matches(uri, device))
            return device.strLocation;
    return {};
}

}  // namespace

CUsbPrintTransport::CUsbPrintTransport()
    : m_pOwnQueues(MakeSystemPrinterQueues()), m_pOwnUsb(MakeSystemUsbDeviceAccess())
{
    m_pQueues = m_pOwnQueues.get();
    m_pUsb = m_pOwnUsb.get();
}

CUsbPrintTransport::CUsbPrintTransport(IPrinterQueues& queues, IUsbDeviceAccess& usb, bool overlapped, IClock& clock)
    : m_bOverlapped(overlapped), m_pClock(&clock), m_pQueues(&queues), m_pUsb(&usb)
{
}

CUsbPrintTransport::CUsbPrintTransport(SNoDevice) : m_pOwnQueues(MakeSystemPrinterQueues())
{
    m_pQueues = m_pOwnQueues.get();
}

CUsbPrintTransport::CUsbPrintTransport(IPrinterQueues& queues, SNoDevice) : m_pQueues(&queues) {}

CUsbPrintTransport::~CUsbPrintTransport()
{
    // The simulator's own steps are gone by now: close only what this class opened.
    if (m_pDevice)
        CUsbPrintTransport::CloseDevice();
    if (m_pLock && m_nLockDepth > 0)
        m_pLock->Release();
}

void CUsbPrintTransport::SetName(const std::string& name)
{
    if (name != m_strName) {
        m_strDevicePath.clear();
        m_strLockName.clear();
    }
    m_strName = name;
}

bool CUsbPrintTransport::Open()
{
    if (m_strName.empty())
        return false;
    if (!m_strDevicePath.empty() && IsDeviceOpen())
        return true;
    CloseDevice();
    if (m_strDevicePath.empty() && !FindDevicePath())
        return false;
    if (!OpenDevicePath())
        return false;
    // Without its lock at the old depth the device must not count as open: the next Open would
    // take it as it is.
    if (!RecreateLock()) {
        CloseDevice();
        return false;
    }
    return true;
}

// Drops the lock of the previous name and takes that of the current one to the same depth, so
// that a request nested in an outer one keeps running under the lock.
bool CUsbPrintTransport::RecreateLock()
{
    const int depth = m_nLockDepth;
    if (m_pLock) {
        if (m_nLockDepth > 0)
            m_pLock->Release();
        m_pLock.reset();
    }
    m_nLockDepth = 0;
    // One printer, one lock, however the caller spelled its queue.
    m_pLock = CPrinterLock::Open(m_strLockName.empty() ? m_strName : m_strLockName);
    if (!m_pLock)
        return false;
    while (m_nLockDepth < depth)
        if (!Lock(kLockTimeoutMs))
            return false;
    return true;
}

bool CUsbPrintTransport::Close()
{
    m_strName.clear();
    m_strDevicePath.clear();
    m_strLockName.clear();
    CloseDevice();
    return true;
}

bool CUsbPrintTransport::TestConnection()
{
    std::vector<std::uint8_t> identification(kDeviceIdBuffer);
    return ReadDeviceId(identification.data(), identification.size()) >= 0;
}

bool CUsbPrintTransport::EnsureOpen()
{
    return TestConnection() || Open();
}

int CUsbPrintTransport::ReadDeviceId(std::uint8_t* buffer, std::size_t capacity)
{
    if (!IsDeviceOpen())
        return -1;
    std::vector<std::uint8_t> raw(kDeviceIdBuffer);
    const int count = ReadRawDeviceId(raw.data(), raw.size());
    if (count < 0) {
        CloseDevice();
        return -1;
    }
    const std::size_t text = static_cast<std::size_t>(count) > 2 ? static_cast<std::size_t>(count) - 2 : 0;
    const std::size_t copied = std::min(text, capacity);
    std::copy_n(raw.begin() + 2, copied, buffer);
    return static_cast<int>(copied);
}

bool CUsbPrintTransport::PrintFile(const std::string& path, const std::string& documentName)
{
    if (!m_pQueues)
        return false;
    std::vector<SPrinterQueue> queues;
    const SPrinterQueue* queue = m_pQueues->List(queues) ? FindQueue(queues, m_strName) : nullptr;
    if (!queue)
        return false;
    return m_pQueues->PrintRawFile(queue->strName, path, documentName.empty() ? "Orvendel" : documentName);
}

bool CUsbPrintTransport::ControlOut(std::uint16_t value, const std::uint8_t* data, std::size_t length)
{
    if (length > kMaxVendorWrite || (length > 0 && !data))
        return false;
    return VendorWrite(value, data, length);
}

int CUsbPrintTransport::ControlIn(std::uint16_t value, std::uint8_t* buffer, std::size_t length)
{
    if (length > 0xFFFF || (length > 0 && !buffer))
        return -1;
    return VendorRead(value, buffer, length);
}

bool CUsbPrintTransport::BulkOut(const std::uint8_t* data, std::size_t length)
{
    if (!m_pDevice || m_printer.nBulkOut == 0 || (length > 0 && !data))
        return false;
    std::vector<std::uint8_t> piece;
    std::size_t sent = 0;
    while (sent < length) {
        const std::size_t size = std::min(kBulkOutPiece, length - sent);
        piece.assign(data + sent, data + sent + size);
        std::size_t transferred = 0;
        const int rc = m_pDevice->BulkTransfer(m_printer.nBulkOut, piece.data(), size, transferred, kBulkOutTimeoutMs);
        if (rc < 0 || transferred == 0)
            return false;
        sent += std::min(transferred, size);
    }
    return true;
}

int CUsbPrintTransport::BulkIn(std::uint8_t* buffer, std::size_t length)
{
    if (m_bOverlapped || !m_pDevice || m_printer.nBulkIn == 0 || (length > 0 && !buffer))
        return -1;
    if (length == 0)
        return 0;
    if (m_vecBulkInKept.empty()) {
        // A device sends whole packets; a transfer smaller than the packet would overflow, so read
        // whole packets' worth and keep what the caller did not ask for.
        const std::size_t size =
            std::max<std::size_t>((length + kBulkInUnit - 1) / kBulkInUnit * kBulkInUnit, kBulkInUnit);
        m_vecBulkInKept.resize(size);
        std::size_t transferred = 0;
        const int rc =
            m_pDevice->BulkTransfer(m_printer.nBulkIn, m_vecBulkInKept.data(), size, transferred, kBulkInTimeoutMs);
        m_vecBulkInKept.resize(rc < 0 && rc != kUsbTimeout ? 0 : std::min(transferred, size));
        if (rc < 0 && rc != kUsbTimeout)
            return -1;
    }
    const std::size_t count = std::min(length, m_vecBulkInKept.size());
    std::copy_n(m_vecBulkInKept.begin(), count, buffer);
    m_vecBulkInKept.erase(m_vecBulkInKept.begin(), m_vecBulkInKept.begin() + static_cast<std::ptrdiff_t>(count));
    return static_cast<int>(count);
}

bool CUsbPrintTransport::Lock(int timeoutMs)
{
    if (!m_pLock)
        return false;
    if (m_nLockDepth == 0 && !m_pLock->Acquire(timeoutMs, *m_pClock))
        return false;
    ++m_nLockDepth;
    return true;
}

void CUsbPrintTransport::Unlock()
{
    if (m_nLockDepth == 0)
        return;
    if (--m_nLockDepth == 0 && m_pLock)
        m_pLock->Release();
}

int CUsbPrintTransport::EnumerateCandidates(const std::string& filter)
{
    m_vecCandidates.clear();
    std::vector<SPrinterQueue> queues;
    if (!m_pQueues || !m_pQueues->List(queues))
        return -1;
    for (const SPrinterQueue& queue : queues)
        if (EqualNoCase(queue.strMakeAndModel, filter))
            m_vecCandidates.push_back(queue.strName);
    return static_cast<int>(m_vecCandidates.size());
}

bool CUsbPrintTransport::FindDevicePath()
{
    if (!m_pQueues || !m_pUsb)
        return false;
    // A device URI in place of a queue name (queue names hold no '/'): the printer at that address,
    // without asking the spooler, for a caller that knows the address while the scheduler is away.
    if (m_strName.rfind("usb://", 0) == 0) {
        if (FindDevice(*m_pUsb, m_strName).empty())
            return false;
        m_strDevicePath = m_strName;
        return true;
    }
    std::vector<SPrinterQueue> queues;
    if (!m_pQueues->List(queues))
        return false;
    const SPrinterQueue* queue = FindQueue(queues, m_strName);
    if (!queue || FindDevice(*m_pUsb, queue->strDeviceUri).empty())
        return false;
    m_strDevicePath = queue->strDeviceUri;
    m_strLockName = queue->strName;
    return true;
}

bool CUsbPrintTransport::OpenDevicePath()
{
    if (!m_pUsb)
        return false;
    const std::string location = FindDevice(*m_pUsb, m_strDevicePath);
    if (location.empty())
        return false;
    std::unique_ptr<IUsbDevice> device = m_pUsb->Open(location);
    SUsbPrinterInterface printer;
    if (!device || !device->FindPrinterInterface(printer))
        return false;
    // The kernel's printer driver (usblp) gives the interface up while we hold it.
    bool detached = false;
    if (device->KernelDriverActive(printer.nInterface) == 1) {
        if (!device->DetachKernelDriver(printer.nInterface))
            return false;
        detached = true;
    }
    if (!device->ClaimInterface(printer.nInterface, printer.nAltSetting)) {
        if (detached)
            device->AttachKernelDriver(printer.nInterface);
        return false;
    }
    m_pDevice = std::move(device);
    m_printer = printer;
    m_bDriverDetached = detached;
    return true;
}

void CUsbPrintTransport::CloseDevice()
{
    if (!m_pDevice)
        return;
    m_pDevice->ReleaseInterface(m_printer.nInterface);
    if (m_bDriverDetached)
        m_pDevice->AttachKernelDriver(m_printer.nInterface);
    m_bDriverDetached = false;
    m_pDevice.reset();
    m_vecBulkInKept.clear();
}

bool CUsbPrintTransport::IsDeviceOpen() const
{
    return m_pDevice != nullptr;
}

int CUsbPrintTransport::ReadRawDeviceId(std::uint8_t* buffer, std::size_t capacity)
{
    if (!m_pDevice)
        return -1;
    const auto length = static_cast<std::uint16_t>(std::min<std::size_t>(capacity, kDeviceIdLength));
    // Printer class: the index holds the interface in its high byte, the alternate setting low.
    const auto index =
        static_cast<std::uint16_t>(((m_printer.nInterface & 0xFF) << 8) | (m_printer.nAltSetting & 0xFF));
    const int rc = m_pDevice->ControlTransfer(kClassIn, kGetDeviceId, 0, index, buffer, length, kControlTimeoutMs);
    return rc < 0 ? -1 : std::min(rc, static_cast<int>(length));
}

int CUsbPrintTransport::VendorRead(std::uint16_t value, std::uint8_t* buffer, std::size_t length)
{
    if (!m_pDevice)
        return -1;
    const auto size = static_cast<std::uint16_t>(length);
    const int rc = m_pDevice->ControlTransfer(kVendorIn, kVendorRequest, value, 0, buffer, size, kControlTimeoutMs);
    return rc < 0 ? -1 : std::min(rc, static_cast<int>(size));
}

bool CUsbPrintTransport::VendorWrite(std::uint16_t value, const std::uint8_t* data, std::size_t length)
{
    if (!m_pDevice)
        return false;
    // The data stage opens with the request, the value's two bytes and a zero, as the printer
    // driver's vendor-set request sends it.
    std::vector<std::uint8_t> stage = {kVendorRequest, static_cast<std::uint8_t>(value >> 8),
                                       static_cast<std::uint8_t>(value & 0xFF), 0};
    stage.insert(stage.end(), data, data + length);
    const auto size = static_cast<std::uint16_t>(stage.size());
    const int rc =
        m_pDevice->ControlTransfer(kVendorOut, kVendorRequest, value, 0, stage.data(), size, kControlTimeoutMs);
    return rc == static_cast<int>(size);
}
