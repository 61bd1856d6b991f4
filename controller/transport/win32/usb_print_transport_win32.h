#pragma once
// The USB transport on Windows: the printer's queue among the spooler's local printers as on
// every system, its device path from the queue's port name through the registry
// (FindUsbPrintDevicePath), and the USB printer driver's device file: vendor reads and writes and
// the device identification through its I/O controls, bulk data through plain reads and writes.
//
// I/O control framing: a vendor read sends the request, the value's high and low byte and reads
// the requested length (fewer than 3 bytes through a 3-byte buffer); a vendor write sends the
// request, the value's two bytes, a zero and the data. The identification comes without the
// IEEE 1284 length prefix.
#include <memory>

#include "controller/transport/usb_print_transport.h"
#include "controller/transport/win32/device_file_win32.h"
#include "controller/transport/win32/usb_port_name_walk.h"
#include "platform/registry.h"

namespace win32_transport_detail {
// The system's spooler and device file, made before the transport's base (which keeps the
// spooler) is.
struct SOwnSystem {
    SOwnSystem();
    ~SOwnSystem();
    std::unique_ptr<IPrinterQueues> pQueues;
    std::unique_ptr<IDeviceFile> pFile;
};
}  // namespace win32_transport_detail

class CWin32UsbPrintTransport : private win32_transport_detail::SOwnSystem, public CUsbPrintTransport {
public:
    // The real system: the spooler, the registry, the device file, the system's registry layout.
    CWin32UsbPrintTransport();
    // Over the given parts (not owned; they must outlive the transport).
    CWin32UsbPrintTransport(IPrinterQueues& queues, const IRegistryView& registry, IDeviceFile& file,
                            ERegistryLayout layout);
    ~CWin32UsbPrintTransport() override;

    bool BulkOut(const std::uint8_t* data, std::size_t length) override;
    int BulkIn(std::uint8_t* buffer, std::size_t length) override;

protected:
    bool FindDevicePath() override;
    bool OpenDevicePath() override;
    void CloseDevice() override;
    bool IsDeviceOpen() const override;
    int ReadRawDeviceId(std::uint8_t* buffer, std::size_t capacity) override;
    int VendorRead(std::uint16_t value, std::uint8_t* buffer, std::size_t length) override;
    bool VendorWrite(std::uint16_t value, const std::uint8_t* data, std::size_t length) override;

private:
    IPrinterQueues& m_queues;
    const IRegistryView& m_registry;
    IDeviceFile& m_file;
    bool m_bLayoutKnown;
    ERegistryLayout m_layout;
};
