#pragma once
// USB devices as the USB transport needs them: the printer-class devices on the bus with their
// strings, and on an opened device the printer interface, control and bulk transfers.
// CLibUsbDeviceAccess is the libusb-1.0 form; tests fake it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct SUsbDeviceInfo {
    std::string strLocation;  // where it is on the bus now ("bus:address"); opens it
    std::uint16_t nVendorId = 0;
    std::uint16_t nProductId = 0;
    std::string strManufacturer;  // string descriptors ("" when the device has none)
    std::string strProduct;
    std::string strSerial;
    // The IEEE 1284 device identification (GET_DEVICE_ID without its length; "" when the device
    // gave none): the CUPS usb backend names the printer from it.
    std::string strDeviceId;
};

// The printer interface (class 7) of a device and its bulk endpoints (0: none).
struct SUsbPrinterInterface {
    int nInterface = 0;
    int nAltSetting = 0;
    std::uint8_t nBulkOut = 0;
    std::uint8_t nBulkIn = 0;
};

// Transfer results below 0.
enum EUsbResult : int {
    kUsbError = -1,    // any failure but a time-out
    kUsbTimeout = -7,  // the time limit passed
};

class IUsbDevice {
public:
    virtual ~IUsbDevice() = default;
    // The first interface of class 7 of the active configuration. False when there is none.
    virtual bool FindPrinterInterface(SUsbPrinterInterface& printer) = 0;
    // 1 when a kernel driver holds the interface, 0 when none does, negative on error.
    virtual int KernelDriverActive(int interfaceNumber) = 0;
    virtual bool DetachKernelDriver(int interfaceNumber) = 0;
    virtual bool AttachKernelDriver(int interfaceNumber) = 0;
    virtual bool ClaimInterface(int interfaceNumber, int altSetting) = 0;
    virtual void ReleaseInterface(int interfaceNumber) = 0;
    // A control transfer with that setup; `data` holds `length` bytes (sent, or filled for an IN
    // request). Bytes transferred, or an EUsbResult.
    virtual int ControlTransfer(std::uint8_t requestType, std::uint8_t request, std::uint16_t value,
                                std::uint16_t index, std::uint8_t* data, std::uint16_t length, unsigned timeoutMs) = 0;
    // A bulk transfer on the endpoint (bit 7 set: IN). Bytes transferred before it ended in
    // `transferred`; 0 or an EUsbResult (a time-out may still have moved some bytes).
    virtual int BulkTransfer(std::uint8_t endpoint, std::uint8_t* data, std::size_t length, std::size_t& transferred,
                             unsigned timeoutMs) = 0;
};

class IUsbDeviceAccess {
public:
    virtual ~IUsbDeviceAccess() = default;
    // The devices with a printer interface present now. False when the bus cannot be read.
    virtual bool ListPrinters(std::vector<SUsbDeviceInfo>& devices) = 0;
    // Opens the device at that location. Null when it is gone or cannot be opened.
    virtual std::unique_ptr<IUsbDevice> Open(const std::string& location) = 0;
};

// libusb-1.0; the context is made on first use.
class CLibUsbDeviceAccess : public IUsbDeviceAccess {
public:
    CLibUsbDeviceAccess() = default;
    ~CLibUsbDeviceAccess() override;
    CLibUsbDeviceAccess(const CLibUsbDeviceAccess&) = delete;
    CLibUsbDeviceAccess& operator=(const CLibUsbDeviceAccess&) = delete;
    bool ListPrinters(std::vector<SUsbDeviceInfo>& devices) override;
    std::unique_ptr<IUsbDevice> Open(const std::string& location) override;

private:
    bool EnsureContext();
    struct libusb_context* m_hContext = nullptr;
    bool m_bContextFailed = false;
};

// The USB bus of this system: CLibUsbDeviceAccess on Linux; none on Windows (chosen by CMake),
// where the printer driver's device file stands in for it (CWin32UsbPrintTransport).
std::unique_ptr<IUsbDeviceAccess> MakeSystemUsbDeviceAccess();
