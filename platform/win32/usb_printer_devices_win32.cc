/*
 * Finds attached USB devices through the registry and SetupAPI, and talks to them through
 * overlapped calls with a time limit. Enumerate takes the interface classes that have USB entries
 * in the registry, asks SetupAPI for the present devices of each, and keeps those whose instance
 * id yields vendor, product and serial. The device path found there is what Open needs; its handle
 * then serves ReadDeviceId and Write until Close. Both of these start an overlapped call and leave
 * the waiting, cancelling and byte count to Finish.
 */
#include "platform/win32/usb_printer_devices_win32.h"

#include <windows.h>

#include <initguid.h>
#include <rpc.h>
#include <setupapi.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "platform/win32/wide_text_win32.h"

namespace {

constexpr DWORD kIoctlParQueryDeviceId = 0x16000C;
constexpr std::size_t kDeviceIdReply = 4093;
// Room for the detail record with its path. A longer path makes the SetupAPI call fail, and
// Enumerate skips that device.
constexpr std::size_t kDetailBuffer = 1024;
constexpr std::size_t kMaxClassText = 255;

// A Windows handle fits the 32 bits of UsbHandle (the system keeps them sign-extendable).
HANDLE ToHandle(UsbHandle handle)
{
    // Sign-extends the 32 bits, reversing the HandleToLong in Open.
    return LongToHandle(handle);
}

// Groups system errors into the few errno values used here; whatever is not listed becomes EIO.
// ERROR_OPERATION_ABORTED maps to ETIMEDOUT because it is what a call cancelled by Finish ends
// with.
int ErrnoOf(DWORD error)
{
    switch (error) {
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DEV_NOT_EXIST:
        return ENODEV;
    case ERROR_ACCESS_DENIED:
        return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY:
        return EBUSY;
    case ERROR_OPERATION_ABORTED:
        return ETIMEDOUT;
    default:
        return EIO;
    }
}

bool StartsWithNoCase(const std::string& text, const std::string& prefix)
{
    return text.size() >= prefix.size() && RegistryNamesEqual(std::string_view(text).substr(0, prefix.size()), prefix);
}

// Returns -1 for a character that is no hex digit.
int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Reads exactly four hex digits starting at `at`: "01af" runs through 0, 1, 26 and 431. On a bad
// digit `value` may already hold a partial number, so callers must not use it after false.
bool ParseHex4(const std::string& text, std::size_t at, std::uint16_t& value)
{
    if (at + 4 > text.size())
        return false;
    value = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        const int digit = HexValue(text[i]);
        if (digit < 0)
            return false;
        value = static_cast<std::uint16_t>(value * 16 + digit);
    }
    return true;
}

// The interface classes (GUID text without braces) that the registry's device-interface list
// names for a USB device instance.
std::vector<std::string> UsbInterfaceClasses(const IRegistryView& registry)
{
    std::vector<std::string> classes;
    std::unique_ptr<IRegistryKey> list =
        registry.OpenKey(ERegistryRoot::LocalMachine, "SYSTEM\\CurrentControlSet\\Control\\DeviceClasses");
    if (!list)
        return classes;
    for (std::size_t c = 0;; ++c) {
        const std::optional<std::string> name = list->EnumSubKey(c);
        if (!name)
            break;
        // Accepts only names in braces with at least one character between them; the two braces
        // are not counted against kMaxClassText.
        if (name->size() < 3 || name->front() != '{' || name->back() != '}' || name->size() - 2 > kMaxClassText)
            continue;
        std::unique_ptr<IRegistryKey> classKey = list->OpenSubKey(*name);
        if (!classKey)
            continue;
        for (std::size_t i = 0;; ++i) {
            const std::optional<std::string> entry = classKey->EnumSubKey(i);
            if (!entry)
                break;
            std::unique_ptr<IRegistryKey> interfaceKey = classKey->OpenSubKey(*entry);
            std::string instance;
            if (interfaceKey &&
                interfaceKey->QueryString("DeviceInstance", 512, ERegistryTextWidth::Wide, instance) ==
                    ERegistryStatus::Ok &&
                StartsWithNoCase(instance, "USB\\")) {
                // One USB instance is enough to name the class, so the remaining entries are
                // skipped and each class key adds at most one item.
                classes.push_back(name->substr(1, name->size() - 2));
                break;
            }
        }
    }
    return classes;
}

// Waits for an overlapped call of at most kCallTimeoutMs; one that does not finish is cancelled.
// The bytes the call moved, or false with the system error.
bool Finish(HANDLE file, OVERLAPPED& overlapped, BOOL started, DWORD& count, DWORD& error)
{
    count = 0;
    error = ERROR_SUCCESS;
    // ERROR_IO_PENDING is the normal start of an overlapped call; any other error means nothing is
    // running and there is nothing to wait for.
    if (!started && ::GetLastError() != ERROR_IO_PENDING) {
        error = ::GetLastError();
        return false;
    }
    // CancelIoEx only requests the cancellation. The GetOverlappedResult below, told to wait,
    // returns once the system has let go of the buffer and the OVERLAPPED, which the callers free
    // soon after. A call that completes just before the cancel still counts as a success.
    if (::WaitForSingleObject(overlapped.hEvent, CWin32UsbPrinterDevices::kCallTimeoutMs) != WAIT_OBJECT_0)
        ::CancelIoEx(file, &overlapped);
    if (!::GetOverlappedResult(file, &overlapped, &count, TRUE)) {
        error = ::GetLastError();
        // A cancelled call that moved some bytes counts as done, so that those bytes are not lost
        // to the caller.
        return error == ERROR_OPERATION_ABORTED && count > 0;
    }
    return true;
}

}  // namespace

// The offsets follow from the fixed layout: "USB\VID_" fills 0 to 7, the vendor 8 to 11, "&PID_"
// 12 to 16, the product 17 to 20, the backslash is at 21 and the serial starts at 22. An id with a
// further "&" part after the product has no backslash at 21 and is rejected.
bool ParseUsbInstanceId(const std::string& instanceId, SUsbPrinterDevice& device)
{
    // USB\VID_xxxx&PID_xxxx\SERIAL
    if (!StartsWithNoCase(instanceId, "USB\\VID_") || instanceId.size() < 21 ||
        !StartsWithNoCase(instanceId.substr(12), "&PID_") || instanceId[21] != '\\')
        return false;
    // Parsing goes into a local copy, so `device` stays unchanged on failure. On success
    // everything but the node is replaced.
    SUsbPrinterDevice parsed;
    if (!ParseHex4(instanceId, 8, parsed.m_nVendorId) || !ParseHex4(instanceId, 17, parsed.m_nProductId))
        return false;
    parsed.m_strSerial = instanceId.substr(22);
    parsed.m_strNode = device.m_strNode;
    device = parsed;
    return true;
}

// Whatever fails for one class or device skips only that one, so the list holds what could be read
// and may be empty.
std::vector<SUsbPrinterDevice> CWin32UsbPrinterDevices::Enumerate()
{
    std::vector<SUsbPrinterDevice> devices;
    std::set<std::string> seen;
    for (const std::string& classText : UsbInterfaceClasses(m_registry)) {
        std::wstring wide = Utf8ToWide(classText);
        GUID interfaceClass{};
        if (::UuidFromStringW(reinterpret_cast<RPC_WSTR>(wide.data()), &interfaceClass) != RPC_S_OK)
            continue;
        // The registry also remembers unplugged devices; DIGCF_PRESENT limits the set to those
        // attached now.
        HDEVINFO set = ::SetupDiGetClassDevsW(&interfaceClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        if (set == INVALID_HANDLE_VALUE)
            continue;
        SP_DEVICE_INTERFACE_DATA interfaceData{};
        interfaceData.cbSize = sizeof interfaceData;
        for (DWORD index = 0; ::SetupDiEnumDeviceInterfaces(set, nullptr, &interfaceClass, index, &interfaceData);
             ++index) {
            alignas(SP_DEVICE_INTERFACE_DETAIL_DATA_W) BYTE buffer[kDetailBuffer] = {};
            auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer);
            // cbSize must be the size of the fixed structure, not of the buffer; the buffer's size
            // is passed separately in the call.
            detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
            SP_DEVINFO_DATA deviceData{};
            deviceData.cbSize = sizeof deviceData;
            if (!::SetupDiGetDeviceInterfaceDetailW(set, &interfaceData, detail, sizeof buffer, nullptr, &deviceData))
                continue;
            wchar_t instance[512] = {};
            if (!::SetupDiGetDeviceInstanceIdW(set, &deviceData, instance, 512, nullptr))
                continue;
            SUsbPrinterDevice device;
            device.m_strNode = WideToUtf8(detail->DevicePath);
            // The node is set before parsing, which carries it over. A path enters `seen` only
            // after its id has parsed, and a path met again is not listed twice.
            if (ParseUsbInstanceId(WideToUtf8(instance), device) && seen.insert(device.m_strNode).second)
                devices.push_back(device);
        }
        ::SetupDiDestroyDeviceInfoList(set);
    }
    return devices;
}

// `error` may be null and is written only on failure. FILE_FLAG_OVERLAPPED is required, because
// reads and writes on this handle rely on OVERLAPPED to be able to time out.
UsbHandle CWin32UsbPrinterDevices::Open(const SUsbPrinterDevice& device, int* error)
{
    HANDLE file = ::CreateFileW(Utf8ToWide(device.m_strNode).c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        if (error)
            *error = ErrnoOf(::GetLastError());
        return kNoUsbHandle;
    }
    return HandleToLong(file);
}

SUsbIoResult CWin32UsbPrinterDevices::ReadDeviceId(UsbHandle handle, std::uint8_t* buffer, std::size_t capacity)
{
    // The device fills a buffer of fixed size, whatever the caller's capacity; the copy below cuts
    // the excess. A reply of 300 bytes with a capacity of 128 stores 128.
    std::vector<std::uint8_t> reply(kDeviceIdReply);
    OVERLAPPED overlapped{};
    // The event is manual-reset: Finish waits on it and GetOverlappedResult may wait on it again,
    // and an auto-reset event would already have been consumed by the first wait.
    overlapped.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!overlapped.hEvent)
        return SUsbIoResult::Failed(ENOMEM, "CreateEventW");
    DWORD count = 0;
    DWORD error = 0;
    const BOOL started = ::DeviceIoControl(ToHandle(handle), kIoctlParQueryDeviceId, nullptr, 0, reply.data(),
                                           static_cast<DWORD>(reply.size()), nullptr, &overlapped);
    const bool ok = Finish(ToHandle(handle), overlapped, started, count, error);
    ::CloseHandle(overlapped.hEvent);
    if (!ok)
        return SUsbIoResult::Failed(ErrnoOf(error), "DeviceIoControl");
    const std::size_t stored = std::min<std::size_t>({count, reply.size(), capacity});
    std::memcpy(buffer, reply.data(), stored);
    return SUsbIoResult::Done(stored);
}

// May take fewer bytes than given, so the caller has to continue from the returned count. A count
// of 0 without an error is possible after a timeout.
SUsbIoResult CWin32UsbPrinterDevices::Write(UsbHandle handle, const std::uint8_t* data, std::size_t count)
{
    OVERLAPPED overlapped{};
    overlapped.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!overlapped.hEvent)
        return SUsbIoResult::Failed(ENOMEM, "CreateEventW");
    // At most 1 MiB goes into one call, so each piece has its own time limit: of 3000000 bytes the
    // first call offers 1048576.
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(count, 1u << 20));
    DWORD written = 0;
    DWORD error = 0;
    const BOOL started = ::WriteFile(ToHandle(handle), data, piece, nullptr, &overlapped);
    const bool ok = Finish(ToHandle(handle), overlapped, started, written, error);
    ::CloseHandle(overlapped.hEvent);
    // A write the device did not take in time took what it took: the port counts writes without
    // progress and gives up.
    if (!ok && error != ERROR_OPERATION_ABORTED)
        return SUsbIoResult::Failed(ErrnoOf(error), "WriteFile");
    return SUsbIoResult::Done(std::min<std::size_t>(written, count));
}

// Accepts kNoUsbHandle, so the result of a failed Open can be passed here. Any other handle must
// be closed just once, as Windows may reuse its value.
void CWin32UsbPrinterDevices::Close(UsbHandle handle)
{
    if (handle != kNoUsbHandle)
        ::CloseHandle(ToHandle(handle));
}
