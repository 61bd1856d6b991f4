/*
 * Reaches USB printers through libusb. A scan of the bus yields one record for each device with a
 * printer-class interface, and the location text in that record is what a later open uses to find
 * the device again in a fresh scan. Both paths share one libusb context, created on first need. An
 * opened device owns its handle and translates libusb's codes into those of its interface. Ending
 * the context comes last: devices handed out must be destroyed before the access object.
 */
#include <libusb-1.0/libusb.h>

#include <algorithm>
#include <cstdio>
#include <limits>

#include "controller/transport/usb_device_access.h"

namespace {

constexpr std::uint8_t kPrinterClass = 7;

// Byte counts pass through unchanged, so 18 stays 18. A time-out keeps its own code because the
// bulk IN caller treats it as "nothing more waiting" rather than as a failure; other errors
// collapse into one.
int ToResult(int rc)
{
    if (rc >= 0)
        return rc;
    return rc == LIBUSB_ERROR_TIMEOUT ? kUsbTimeout : kUsbError;
}

// Bus and address in decimal: bus 1, address 12 gives "1:12". Both are single bytes, so the
// longest text, "255:255", fits the buffer. The address is assigned at plug-in, so the text does
// not identify a printer across a replug.
std::string Location(libusb_device* device)
{
    char text[16];
    std::snprintf(text, sizeof text, "%u:%u", libusb_get_bus_number(device), libusb_get_device_address(device));
    return text;
}

// The first printer-class interface of the active configuration, with its bulk endpoints.
bool FindPrinter(libusb_device* device, SUsbPrinterInterface& printer)
{
    libusb_config_descriptor* config = nullptr;
    // A device that is not configured has no active descriptor; its first configuration is tried
    // instead.
    if (libusb_get_active_config_descriptor(device, &config) != 0 &&
        libusb_get_config_descriptor(device, 0, &config) != 0)
        return false;
    bool found = false;
    for (int i = 0; i < config->bNumInterfaces && !found; ++i) {
        const libusb_interface& interface = config->interface[i];
        for (int a = 0; a < interface.num_altsetting && !found; ++a) {
            const libusb_interface_descriptor& setting = interface.altsetting[a];
            if (setting.bInterfaceClass != kPrinterClass)
                continue;
            found = true;
            // Cleared first, because an endpoint field of 0 means "none found" below. Bulk
            // endpoints never have address 0, which belongs to the control endpoint.
            printer = {};
            printer.nInterface = setting.bInterfaceNumber;
            printer.nAltSetting = setting.bAlternateSetting;
            for (int e = 0; e < setting.bNumEndpoints; ++e) {
                const libusb_endpoint_descriptor& endpoint = setting.endpoint[e];
                if ((endpoint.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK) != LIBUSB_TRANSFER_TYPE_BULK)
                    continue;
                if (endpoint.bEndpointAddress & LIBUSB_ENDPOINT_IN) {
                    // The first bulk endpoint of each direction wins. The stored address keeps its
                    // direction bit, as in 0x81, since transfers need it.
                    if (printer.nBulkIn == 0)
                        printer.nBulkIn = endpoint.bEndpointAddress;
                } else if (printer.nBulkOut == 0) {
                    printer.nBulkOut = endpoint.bEndpointAddress;
                }
            }
        }
    }
    libusb_free_config_descriptor(config);
    return found;
}

// Index 0 is how a device descriptor says it has no such string. A failed read gives the same
// empty text.
std::string StringDescriptor(libusb_device_handle* handle, std::uint8_t index)
{
    if (index == 0)
        return {};
    unsigned char text[256];
    const int length = libusb_get_string_descriptor_ascii(handle, index, text, sizeof text);
    return length > 0 ? std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length))
                      : std::string();
}

// The printer-class GET_DEVICE_ID answer without its two-byte length. The kernel lets this one
// class request through without a claim of the interface, so it works while another program
// (or the kernel's printer driver) holds the printer.
// The printer-class request's type: device to host, class, interface (libusb names its three parts
// in three enumerations).
constexpr std::uint8_t kClassInterfaceIn =
    static_cast<std::uint8_t>(static_cast<int>(LIBUSB_ENDPOINT_IN) | static_cast<int>(LIBUSB_REQUEST_TYPE_CLASS) |
                              static_cast<int>(LIBUSB_RECIPIENT_INTERFACE));

std::string DeviceId(libusb_device_handle* handle, const SUsbPrinterInterface& printer)
{
    unsigned char reply[1024];
    // Interface in the high byte, alternate setting in the low one: interface 1 with setting 2
    // gives 0x0102.
    const auto index = static_cast<std::uint16_t>(((printer.nInterface & 0xFF) << 8) | (printer.nAltSetting & 0xFF));
    const int rc = libusb_control_transfer(handle, kClassInterfaceIn, 0, 0, index, reply, sizeof reply, 2000);
    if (rc < 2)
        return {};
    // The length is big-endian; some printers send it little-endian.
    std::size_t length = (static_cast<std::size_t>(reply[0]) << 8) | reply[1];
    // A length beyond the bytes received, or below its own two bytes, is taken as byte-swapped.
    // With 100 bytes received, 0x64 0x00 reads as 25600 at first and as 100 after the swap.
    if (length > static_cast<std::size_t>(rc) || length < 2)
        length = (static_cast<std::size_t>(reply[1]) << 8) | reply[0];
    // Keeps the length between 2 and the bytes received, so the subtraction below cannot wrap. An
    // identification of 1500 bytes, cut to 1024 by the buffer, fails both readings and still
    // yields 1022 characters.
    length = std::min(std::max<std::size_t>(length, 2), static_cast<std::size_t>(rc));
    std::string text(reinterpret_cast<const char*>(reply) + 2, length - 2);
    return text.substr(0, text.find('\0'));
}

// Sole owner of the handle, hence no copying: two copies would close it twice. Destruction only
// closes the handle; releasing the interface and giving it back to the kernel driver are the
// caller's steps, to be done before that.
class CLibUsbDevice : public IUsbDevice {
public:
    CLibUsbDevice(libusb_device* device, libusb_device_handle* handle) : m_pDevice(device), m_hDevice(handle) {}
    ~CLibUsbDevice() override { libusb_close(m_hDevice); }
    CLibUsbDevice(const CLibUsbDevice&) = delete;
    CLibUsbDevice& operator=(const CLibUsbDevice&) = delete;

    bool FindPrinterInterface(SUsbPrinterInterface& printer) override { return FindPrinter(m_pDevice, printer); }
    int KernelDriverActive(int interfaceNumber) override
    {
        const int rc = libusb_kernel_driver_active(m_hDevice, interfaceNumber);
        // Where the platform has no such query, the answer is "no driver", so the caller goes
        // straight to the claim without detaching.
        return rc == LIBUSB_ERROR_NOT_SUPPORTED ? 0 : rc;
    }
    bool DetachKernelDriver(int interfaceNumber) override
    {
        return libusb_detach_kernel_driver(m_hDevice, interfaceNumber) == 0;
    }
    bool AttachKernelDriver(int interfaceNumber) override
    {
        return libusb_attach_kernel_driver(m_hDevice, interfaceNumber) == 0;
    }
    bool ClaimInterface(int interfaceNumber, int altSetting) override
    {
        if (libusb_claim_interface(m_hDevice, interfaceNumber) != 0)
            return false;
        // The setting can be changed only on a claimed interface. If that fails the claim is
        // undone, so false means that nothing is held.
        if (altSetting != 0 && libusb_set_interface_alt_setting(m_hDevice, interfaceNumber, altSetting) != 0) {
            libusb_release_interface(m_hDevice, interfaceNumber);
            return false;
        }
        return true;
    }
    void ReleaseInterface(int interfaceNumber) override { libusb_release_interface(m_hDevice, interfaceNumber); }
    int ControlTransfer(std::uint8_t requestType, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                        std::uint8_t* data, std::uint16_t length, unsigned timeoutMs) override
    {
        return ToResult(
            libusb_control_transfer(m_hDevice, requestType, request, value, index, data, length, timeoutMs));
    }
    int BulkTransfer(std::uint8_t endpoint, std::uint8_t* data, std::size_t length, std::size_t& transferred,
                     unsigned timeoutMs) override
    {
        transferred = 0;
        // libusb takes the length as an int; a larger one is refused before any I/O.
        if (length > static_cast<std::size_t>(std::numeric_limits<int>::max()))
            return kUsbError;
        int moved = 0;
        const int rc = libusb_bulk_transfer(m_hDevice, endpoint, data, static_cast<int>(length), &moved, timeoutMs);
        // Set on failure too, since a time-out can follow a partial transfer: 100 of 512 bytes
        // give kUsbTimeout with transferred at 100, and the caller can still use them.
        transferred = moved > 0 ? static_cast<std::size_t>(moved) : 0;
        return ToResult(rc);
    }

private:
    libusb_device* m_pDevice;  // kept alive by the open handle
    libusb_device_handle* m_hDevice;
};

}  // namespace

CLibUsbDeviceAccess::~CLibUsbDeviceAccess()
{
    if (m_hContext)
        libusb_exit(m_hContext);
}

bool CLibUsbDeviceAccess::EnsureContext()
{
    // A failure is remembered, so later calls return false at once instead of starting libusb
    // again.
    if (!m_hContext && !m_bContextFailed && libusb_init(&m_hContext) != 0) {
        m_hContext = nullptr;
        m_bContextFailed = true;
    }
    return m_hContext != nullptr;
}

// False means that the bus could not be listed; a bus without printers gives true and an empty
// list.
bool CLibUsbDeviceAccess::ListPrinters(std::vector<SUsbDeviceInfo>& devices)
{
    devices.clear();
    if (!EnsureContext())
        return false;
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(m_hContext, &list);
    if (count < 0)
        return false;
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device* device = list[i];
        libusb_device_descriptor descriptor{};
        SUsbPrinterInterface printer;
        if (libusb_get_device_descriptor(device, &descriptor) != 0 || !FindPrinter(device, printer))
            continue;
        SUsbDeviceInfo info;
        info.strLocation = Location(device);
        info.nVendorId = descriptor.idVendor;
        info.nProductId = descriptor.idProduct;
        libusb_device_handle* handle = nullptr;
        // A device that cannot be opened, for lack of permission for instance, is still listed,
        // with its ids and location but empty texts.
        if (libusb_open(device, &handle) == 0) {
            info.strManufacturer = StringDescriptor(handle, descriptor.iManufacturer);
            info.strProduct = StringDescriptor(handle, descriptor.iProduct);
            info.strSerial = StringDescriptor(handle, descriptor.iSerialNumber);
            info.strDeviceId = DeviceId(handle, printer);
            libusb_close(handle);
        }
        devices.push_back(std::move(info));
    }
    libusb_free_device_list(list, 1);
    return true;
}

std::unique_ptr<IUsbDevice> CLibUsbDeviceAccess::Open(const std::string& location)
{
    if (!EnsureContext())
        return nullptr;
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(m_hContext, &list);
    if (count < 0)
        return nullptr;
    std::unique_ptr<IUsbDevice> opened;
    for (ssize_t i = 0; i < count && !opened; ++i) {
        if (Location(list[i]) != location)
            continue;
        libusb_device_handle* handle = nullptr;
        // The handle holds its own reference to the device, so the device outlives the list freed
        // below. If opening fails, the loop goes on and the result stays null.
        if (libusb_open(list[i], &handle) == 0)
            opened = std::make_unique<CLibUsbDevice>(libusb_get_device(handle), handle);
    }
    libusb_free_device_list(list, 1);
    return opened;
}

std::unique_ptr<IUsbDeviceAccess> MakeSystemUsbDeviceAccess()
{
    return std::make_unique<CLibUsbDeviceAccess>();
}
