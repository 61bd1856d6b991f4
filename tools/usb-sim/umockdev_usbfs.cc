/*
 * Answers the ioctls, reads and writes of an emulated USB printer's usbfs node as the Linux kernel
 * would. HandleIoctl takes the mutex, moves waiting work on and lets Dispatch answer the request.
 * A submitted URB is tried at once by Progress; it waits in m_pending while the printer cannot
 * finish it, then moves to its client's queue in m_completed until Reap hands it back. Pump and
 * each ioctl retry waiting URBs and wake blocked reaps, so without them a pending transfer stands
 * still. Requests to the device itself go to IUsbPrinterFunction or are answered from the
 * identity.
 */
#include "umockdev_usbfs.h"

#include <linux/usb/ch9.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <utility>

namespace {

// Printer class, interface subclass and the bidirectional protocol (USB printer class 1.1).
constexpr std::uint8_t kPrinterClass = 7;
constexpr std::uint8_t kPrinterSubclass = 1;
constexpr std::uint8_t kPrinterBidirectional = 2;
// Printer-class request GET_DEVICE_ID (class, IN, interface recipient).
constexpr std::uint8_t kPrinterGetDeviceIdType = 0xA1;
constexpr std::uint8_t kPrinterGetDeviceId = 0;
constexpr std::uint16_t kLanguageEnglishUs = 0x0409;
// The capabilities reported to the client. Reaping after a disconnect is kept by Dispatch, which
// serves reaps before it looks at m_bGone.
constexpr std::uint32_t kCapabilities =
    USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
// A control URB's buffer starts with the 8-byte setup packet; the data stage follows it.
constexpr std::size_t kSetupSize = 8;

void PutU16le(std::vector<std::uint8_t>& out, std::uint16_t value)
{
    // Low byte first: 0x0409 is stored as 09 04.
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

std::uint16_t U16le(const std::uint8_t* bytes)
{
    return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

// The argument of a request that takes a pointer to a struct of `size` bytes, copied in from the
// client; null when the client's pointer is bad. Referenced: unref when done.
UMockdevIoctlData* Resolve(UMockdevIoctlData* data, std::size_t offset, std::size_t size)
{
    GError* error = nullptr;
    UMockdevIoctlData* resolved = umockdev_ioctl_data_resolve(data, offset, size, &error);
    if (error != nullptr) {
        g_error_free(error);
        return nullptr;
    }
    return resolved;
}

// Resolves a struct argument and hands it to `work` typed; EFAULT when it cannot be read.
template <typename T, typename Work>
long WithArgument(UMockdevIoctlData* arg, int& error, Work work)
{
    // `work` may change the struct in place: umockdev copies resolved data back to the client when
    // the call is completed.
    UMockdevIoctlData* data = Resolve(arg, 0, sizeof(T));
    if (data == nullptr || static_cast<std::size_t>(data->data_len) < sizeof(T)) {
        if (data != nullptr)
            g_object_unref(data);
        error = EFAULT;
        return -1;
    }
    // `work` also gets the data object, because a pointer inside the struct has to be resolved
    // relative to it.
    long result = work(*reinterpret_cast<T*>(data->data), data);
    g_object_unref(data);
    return result;
}

unsigned long PointerValue(UMockdevIoctlData* arg)
{
    // The argument holds the client's pointer itself. It is returned as a number and not followed;
    // a missing or short argument gives 0.
    unsigned long value = 0;
    if (arg != nullptr && static_cast<std::size_t>(arg->data_len) >= sizeof(value)) {
        std::memcpy(&value, arg->data, sizeof(value));
    }
    return value;
}

}  // namespace

std::vector<std::uint8_t> BuildUsbDescriptors(const SUsbDeviceIdentity& identity)
{
    // The result is the device descriptor followed directly by the whole configuration.
    // StandardRequest cuts it after USB_DT_DEVICE_SIZE bytes, so this order must stay.
    std::vector<std::uint8_t> out;
    // Device descriptor.
    out.push_back(USB_DT_DEVICE_SIZE);
    out.push_back(USB_DT_DEVICE);
    PutU16le(out, 0x0200);  // bcdUSB 2.00
    out.push_back(0);       // class given per interface
    out.push_back(0);
    out.push_back(0);
    out.push_back(64);  // bMaxPacketSize0
    PutU16le(out, identity.vendorId);
    PutU16le(out, identity.productId);
    PutU16le(out, identity.deviceRelease);
    out.push_back(1);                                // iManufacturer
    out.push_back(2);                                // iProduct
    // Index 0 means that there is no string, which matches BuildUsbStringDescriptor giving nothing
    // for index 3 when the serial is empty.
    out.push_back(identity.serial.empty() ? 0 : 3);  // iSerialNumber
    out.push_back(1);                                // bNumConfigurations
    // Configuration descriptor: one interface with two endpoints.
    const std::uint16_t total = USB_DT_CONFIG_SIZE + USB_DT_INTERFACE_SIZE + 2 * USB_DT_ENDPOINT_SIZE;
    out.push_back(USB_DT_CONFIG_SIZE);
    out.push_back(USB_DT_CONFIG);
    // The total covers the interface and endpoint descriptors too: 9 + 9 + 2 * 7 = 32 bytes,
    // stored as 20 00. It must grow with any descriptor added below.
    PutU16le(out, total);
    out.push_back(1);  // bNumInterfaces
    out.push_back(kUsbConfigurationValue);
    out.push_back(0);     // iConfiguration
    out.push_back(0xC0);  // self-powered
    out.push_back(1);     // 2 mA from the bus
    // Interface descriptor: printer class, bidirectional.
    out.push_back(USB_DT_INTERFACE_SIZE);
    out.push_back(USB_DT_INTERFACE);
    out.push_back(0);  // bInterfaceNumber
    out.push_back(0);  // bAlternateSetting
    out.push_back(2);  // bNumEndpoints
    out.push_back(kPrinterClass);
    out.push_back(kPrinterSubclass);
    out.push_back(kPrinterBidirectional);
    out.push_back(0);  // iInterface
    for (std::uint8_t endpoint : {kUsbBulkOutEndpoint, kUsbBulkInEndpoint}) {
        out.push_back(USB_DT_ENDPOINT_SIZE);
        out.push_back(USB_DT_ENDPOINT);
        out.push_back(endpoint);
        out.push_back(USB_ENDPOINT_XFER_BULK);
        PutU16le(out, kUsbBulkPacketSize);
        out.push_back(0);  // bInterval
    }
    return out;
}

std::vector<std::uint8_t> BuildUsbStringDescriptor(const SUsbDeviceIdentity& identity, std::uint8_t index)
{
    std::vector<std::uint8_t> out;
    if (index == 0) {
        // Index 0 is the list of languages, here a single one: 04 03 09 04.
        out = {4, USB_DT_STRING};
        PutU16le(out, kLanguageEnglishUs);
        return out;
    }
    // Stays null for an unknown index or an empty serial. The empty result then makes
    // StandardRequest refuse the request.
    const std::string* text = nullptr;
    switch (index) {
    case 1:
        text = &identity.manufacturer;
        break;
    case 2:
        text = &identity.product;
        break;
    case 3:
        text = identity.serial.empty() ? nullptr : &identity.serial;
        break;
    default:
        break;
    }
    if (text == nullptr)
        return out;
    // UTF-16LE of the ASCII text; a descriptor holds at most 126 characters.
    const std::size_t characters = std::min<std::size_t>(text->size(), 126);
    // The length counts its own two header bytes: "QX" gives 06 03 51 00 58 00. With 126
    // characters it is 254, which still fits the byte.
    out.push_back(static_cast<std::uint8_t>(2 + 2 * characters));
    out.push_back(USB_DT_STRING);
    for (std::size_t i = 0; i < characters; ++i) {
        const auto c = static_cast<unsigned char>((*text)[i]);
        // Each byte from 0x80 up becomes one '?', so a two-byte UTF-8 letter gives two of them.
        PutU16le(out, c < 0x80 ? c : std::uint16_t{'?'});
    }
    return out;
}

std::vector<std::uint8_t> BuildPrinterDeviceIdReply(const std::string& deviceId)
{
    // The length counts its own two bytes and is sent high byte first, unlike the descriptors: an
    // ID of 300 characters gives 302, stored as 01 2E. The cap of 0xFFFF leaves room for 65533
    // characters.
    const std::size_t length = std::min<std::size_t>(deviceId.size() + 2, 0xFFFF);
    std::vector<std::uint8_t> out;
    out.reserve(length);
    out.push_back(static_cast<std::uint8_t>(length >> 8));
    out.push_back(static_cast<std::uint8_t>(length & 0xFF));
    out.insert(out.end(), deviceId.begin(), deviceId.begin() + static_cast<std::ptrdiff_t>(length - 2));
    return out;
}

// The descriptors are built from m_identity, not from the moved-from parameter. Members are
// initialised in the order of their declaration, so m_identity must be declared before
// m_descriptors.
CUsbfsFace::CUsbfsFace(IUsbPrinterFunction& printer, SUsbDeviceIdentity identity, bool driverBound)
    : m_printer(printer),
      m_identity(std::move(identity)),
      m_descriptors(BuildUsbDescriptors(m_identity)),
      m_bDriverBound(driverBound)
{
}

CUsbfsFace::~CUsbfsFace()
{
    // Gives back the references held by waiting URBs, finished URBs that were not reaped, and
    // blocked reaps.
    std::lock_guard lock(m_mutex);
    for (auto& urb : m_pending)
        Release(urb);
    for (auto& [client, queue] : m_completed) {
        for (auto& urb : queue)
            Release(urb);
    }
    for (auto& [client, arg] : m_blockedReaps) {
        g_object_unref(arg);
        g_object_unref(client);
    }
}

// Drops the three references an SUrb holds and clears it, so a second call on the same object does
// nothing. Copies of an SUrb share these references without counting them, so just one copy may be
// released.
void CUsbfsFace::Release(SUrb& urb)
{
    if (urb.buffer != nullptr)
        g_object_unref(urb.buffer);
    if (urb.urb != nullptr)
        g_object_unref(urb.urb);
    if (urb.client != nullptr)
        g_object_unref(urb.client);
    urb = SUrb{};
}

// Ends the device once; a repeated call returns early. Waiting URBs are not lost but finished with
// -ESHUTDOWN, so the client can still reap them.
void CUsbfsFace::Disconnect()
{
    std::lock_guard lock(m_mutex);
    if (m_bGone)
        return;
    m_bGone = true;
    while (!m_pending.empty()) {
        SUrb urb = m_pending.front();
        m_pending.pop_front();
        // The bytes already taken are reported: a bulk OUT of 1024 bytes with 512 accepted ends
        // with an actual length of 512.
        Finish(urb, -ESHUTDOWN, urb.done);
        m_completed[urb.client].push_back(urb);
    }
    // Wakes the blocked reaps now: each gets a finished URB if its client has one, otherwise
    // ENODEV.
    PumpLocked();
}

void CUsbfsFace::Pump()
{
    std::lock_guard lock(m_mutex);
    PumpLocked();
}

void CUsbfsFace::DropDeadClients()
{
    // The kernel drops a closed descriptor's URBs and claim; umockdev does not say when a client
    // is gone, so look now and then (a dead client's refused bulk OUT must not reach the printer
    // later).
    const auto now = std::chrono::steady_clock::now();
    // Each check costs system calls per client, so it runs at most once per kLivenessInterval,
    // however often Pump is called.
    if (now - m_lastLivenessCheck < kLivenessInterval)
        return;
    m_lastLivenessCheck = now;
    // The dead clients are collected first, because DropClient erases from m_pending, the list
    // this loop walks.
    std::vector<UMockdevIoctlClient*> dead;
    for (const auto& urb : m_pending) {
        if (std::find(dead.begin(), dead.end(), urb.client) == dead.end() && !EmulatedClientAlive(urb.client)) {
            dead.push_back(urb.client);
        }
    }
    for (UMockdevIoctlClient* client : dead)
        DropClient(client);
}

// Whether a living client other than this one holds the interface. A holder found dead is dropped
// on the spot, with its URBs and its claim, so asking can change the state.
bool CUsbfsFace::ClaimedByOther(UMockdevIoctlClient* client)
{
    if (m_pClaimedBy == nullptr || m_pClaimedBy == client)
        return false;
    if (EmulatedClientAlive(m_pClaimedBy))
        return true;
    DropClient(m_pClaimedBy);
    return false;
}

void CUsbfsFace::PumpLocked()
{
    // The caller holds m_mutex. Dead clients go first, so that when the check is due their waiting
    // data is gone before the retry below.
    DropDeadClients();
    if (!m_bGone) {
        for (auto it = m_pending.begin(); it != m_pending.end();) {
            if (Progress(*it)) {
                m_completed[it->client].push_back(*it);
                it = m_pending.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto it = m_blockedReaps.begin(); it != m_blockedReaps.end();) {
        UMockdevIoctlClient* client = it->first;
        auto queue = m_completed.find(client);
        const bool ready = queue != m_completed.end() && !queue->second.empty();
        // Once the device is gone, a reap with no finished URB is answered too, as none can come
        // any more.
        if (!ready && !m_bGone) {
            ++it;
            continue;
        }
        int error = 0;
        bool later = false;
        // With `wait` false, Reap cannot park the call again, so it does not add to m_blockedReaps
        // while this loop walks it, and `later` stays false.
        const long result = Reap(client, it->second, false, error, later);
        CompleteCall(client, result, error);
        // These are the two references Reap took when it parked the call; the client's must last
        // until CompleteCall is done.
        g_object_unref(it->second);
        g_object_unref(client);
        it = m_blockedReaps.erase(it);
    }
}

bool CUsbfsFace::HandleIoctl(UMockdevIoctlClient* client)
{
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    std::lock_guard lock(m_mutex);
    // Moves waiting work on before the request is answered, so that a reap without waiting finds a
    // URB the printer can finish by now.
    PumpLocked();
    int error = 0;
    bool completeLater = false;
    const bool wasBound = m_bDriverBound;
    const long result = Dispatch(client, request, arg, error, completeLater);
    // Reported when the request changed the binding, with m_mutex still held and before the
    // client's call completes, so the listener has acted by the time the client goes on.
    if (wasBound != m_bDriverBound && m_onDriverBinding)
        m_onDriverBinding(m_bDriverBound);
    // A parked reap is completed later by PumpLocked; completing it here as well would answer the
    // same call twice.
    if (!completeLater)
        CompleteCall(client, result, error);
    return true;
}

long CUsbfsFace::Dispatch(UMockdevIoctlClient* client, unsigned long request, UMockdevIoctlData* arg, int& error,
                          bool& completeLater)
{
    // Reaps come before the m_bGone test, so that URBs finished by Disconnect can still be
    // collected.
    if (request == USBDEVFS_REAPURB || request == USBDEVFS_REAPURBNDELAY) {
        return Reap(client, arg, request == USBDEVFS_REAPURB, error, completeLater);
    }
    if (m_bGone) {
        error = ENODEV;
        return -1;
    }
    switch (request) {
    case USBDEVFS_GET_CAPABILITIES:
        return WithArgument<std::uint32_t>(arg, error, [](std::uint32_t& caps, UMockdevIoctlData*) {
            caps = kCapabilities;
            return 0L;
        });
    case USBDEVFS_GET_SPEED:
        // The speed is the return value of the ioctl itself; nothing is written through the
        // argument.
        return USB_SPEED_HIGH;
    case USBDEVFS_CONNECTINFO:
        return WithArgument<usbdevfs_connectinfo>(arg, error, [](usbdevfs_connectinfo& info, UMockdevIoctlData*) {
            info.devnum = 0;
            info.slow = 0;
            return 0L;
        });
    case USBDEVFS_SUBMITURB:
        return SubmitUrb(client, arg, error);
    case USBDEVFS_DISCARDURB:
        return DiscardUrb(client, arg, error);
    case USBDEVFS_CONTROL:
        return SyncControl(arg, error);
    case USBDEVFS_BULK:
        // Bulk transfers need the interface, while the control case above goes ahead without a
        // claim.
        if (!CheckInterfaceClaim(client, error))
            return -1;
        return SyncBulk(arg, error);
    case USBDEVFS_CLAIMINTERFACE:
        return WithArgument<unsigned int>(arg, error, [&](unsigned int& number, UMockdevIoctlData*) {
            if (number != 0) {
                error = ENOENT;
                return -1L;
            }
            // Claiming again by the holder succeeds and changes nothing.
            if (m_pClaimedBy == client)
                return 0L;
            if (m_bDriverBound || ClaimedByOther(client)) {
                error = EBUSY;
                return -1L;
            }
            m_pClaimedBy = client;
            return 0L;
        });
    case USBDEVFS_RELEASEINTERFACE:
        return WithArgument<unsigned int>(arg, error, [&](unsigned int& number, UMockdevIoctlData*) {
            if (number != 0 || m_pClaimedBy != client) {
                error = EINVAL;
                return -1L;
            }
            m_pClaimedBy = nullptr;
            return 0L;
        });
    case USBDEVFS_DISCONNECT_CLAIM:
        return WithArgument<usbdevfs_disconnect_claim>(
            arg, error, [&](usbdevfs_disconnect_claim& claim, UMockdevIoctlData*) {
                if (claim.interface != 0) {
                    error = ENOENT;
                    return -1L;
                }
                if (ClaimedByOther(client)) {
                    error = EBUSY;
                    return -1L;
                }
                // The name comes from the client and may fill the array; strcmp needs the closing
                // zero.
                claim.driver[sizeof(claim.driver) - 1] = '\0';
                const bool named = std::strcmp(claim.driver, kUsbKernelDriver) == 0;
                // IF_DRIVER removes the bound driver when the name matches, EXCEPT_DRIVER when it
                // does not. With neither flag set `keep` is false, and with no driver bound it has
                // no effect.
                const bool keep = ((claim.flags & USBDEVFS_DISCONNECT_CLAIM_IF_DRIVER) != 0 && !named) ||
                                  ((claim.flags & USBDEVFS_DISCONNECT_CLAIM_EXCEPT_DRIVER) != 0 && named);
                if (m_bDriverBound && keep) {
                    error = EBUSY;
                    return -1L;
                }
                // Unbinding and claiming happen under one hold of the mutex, so no other client
                // can claim the interface in between.
                m_bDriverBound = false;
                m_pClaimedBy = client;
                return 0L;
            });
    case USBDEVFS_GETDRIVER:
        return WithArgument<usbdevfs_getdriver>(arg, error, [&](usbdevfs_getdriver& driver, UMockdevIoctlData*) {
            if (driver.interface != 0) {
                error = EINVAL;
                return -1L;
            }
            // A claim through usbfs binds the interface to the kernel's "usbfs" driver: that
            // is the name any client is told while one holds it.
            const bool claimed = m_pClaimedBy == client || ClaimedByOther(client);
            if (!m_bDriverBound && !claimed) {
                error = ENODATA;
                return -1L;
            }
            std::memset(driver.driver, 0, sizeof(driver.driver));
            // One byte less than the array is copied, and the memset before it leaves the closing
            // zero.
            std::strncpy(driver.driver, claimed ? "usbfs" : kUsbKernelDriver, sizeof(driver.driver) - 1);
            return 0L;
        });
    case USBDEVFS_IOCTL:
        return UsbfsIoctl(arg, error);
    case USBDEVFS_SETINTERFACE:
        return WithArgument<usbdevfs_setinterface>(arg, error, [&](usbdevfs_setinterface& setting, UMockdevIoctlData*) {
            if (setting.interface != 0 || m_pClaimedBy != client) {
                error = setting.interface != 0 ? ENOENT : EINVAL;
                return -1L;
            }
            // The descriptors offer alternate setting 0 alone.
            if (setting.altsetting != 0) {
                error = EINVAL;
                return -1L;
            }
            return 0L;
        });
    case USBDEVFS_SETCONFIGURATION:
        return WithArgument<int>(arg, error, [&](int& value, UMockdevIoctlData*) {
            if (value != kUsbConfigurationValue && value != 0 && value != -1) {
                error = EINVAL;
                return -1L;
            }
            // While the interface is claimed, the configuration can be set to its present value
            // but not changed.
            if (m_pClaimedBy != nullptr && value != m_nConfiguration) {
                error = EBUSY;
                return -1L;
            }
            // Both 0 and -1 mean unconfigured and are stored as 0.
            m_nConfiguration = static_cast<std::uint8_t>(value == kUsbConfigurationValue ? value : 0);
            return 0L;
        });
    case USBDEVFS_CLEAR_HALT:
    case USBDEVFS_RESETEP:
        // No halt state is kept for the endpoints, so a valid address simply succeeds and others
        // give ENOENT.
        return WithArgument<unsigned int>(arg, error, [&](unsigned int& endpoint, UMockdevIoctlData*) {
            if (endpoint != kUsbBulkOutEndpoint && endpoint != kUsbBulkInEndpoint) {
                error = ENOENT;
                return -1L;
            }
            return 0L;
        });
    case USBDEVFS_RESET:
        return 0;
    default:
        error = ENOTTY;
        return -1;
    }
}

long CUsbfsFace::UsbfsIoctl(UMockdevIoctlData* arg, int& error)
{
    // USBDEVFS_IOCTL wraps a second request meant for the driver of one interface. The wrapped
    // code chooses between taking the kernel driver off and binding it again.
    return WithArgument<usbdevfs_ioctl>(arg, error, [&](usbdevfs_ioctl& command, UMockdevIoctlData*) {
        if (command.ifno != 0) {
            error = EINVAL;
            return -1L;
        }
        switch (static_cast<unsigned long>(command.ioctl_code)) {
        case USBDEVFS_DISCONNECT:
            if (!m_bDriverBound) {
                error = ENODATA;
                return -1L;
            }
            m_bDriverBound = false;
            return 0L;
        case USBDEVFS_CONNECT:
            // The kernel answers a successful bind with 1, and libusb counts 0 as "no driver".
            if (m_pClaimedBy != nullptr) {
                error = EBUSY;
                return -1L;
            }
            // Rebinding is refused while a client holds the claim, so a claim and a bound driver
            // do not exist together.
            m_bDriverBound = true;
            return 1L;
        default:
            error = ENOTTY;
            return -1L;
        }
    });
}

bool CUsbfsFace::CheckInterfaceClaim(UMockdevIoctlClient* client, int& error)
{
    // As usbfs does, a transfer on an unclaimed interface claims it if no driver holds it.
    if (m_pClaimedBy == client)
        return true;
    // ClaimedByOther comes first, so a dead holder's claim is cleared before the driver is looked
    // at.
    if (ClaimedByOther(client) || m_bDriverBound) {
        error = EBUSY;
        return false;
    }
    m_pClaimedBy = client;
    return true;
}

long CUsbfsFace::SubmitUrb(UMockdevIoctlClient* client, UMockdevIoctlData* arg, int& error)
{
    // This reference is kept for the life of the URB, because Finish writes the status and length
    // into this copy of the struct.
    UMockdevIoctlData* urbData = Resolve(arg, 0, sizeof(usbdevfs_urb));
    if (urbData == nullptr || static_cast<std::size_t>(urbData->data_len) < sizeof(usbdevfs_urb)) {
        if (urbData != nullptr)
            g_object_unref(urbData);
        error = EFAULT;
        return -1;
    }
    auto* header = reinterpret_cast<usbdevfs_urb*>(urbData->data);
    // Control transfers are taken on endpoint 0, and each bulk direction on its one endpoint
    // address.
    const bool control = header->type == USBDEVFS_URB_TYPE_CONTROL && header->endpoint == 0;
    const bool bulkOut = header->type == USBDEVFS_URB_TYPE_BULK && header->endpoint == kUsbBulkOutEndpoint;
    const bool bulkIn = header->type == USBDEVFS_URB_TYPE_BULK && header->endpoint == kUsbBulkInEndpoint;
    int refusal = 0;
    if (!control && !bulkOut && !bulkIn) {
        // No such endpoint (ENOENT), or a transfer type the printer does not have.
        refusal = header->type == USBDEVFS_URB_TYPE_BULK || header->type == USBDEVFS_URB_TYPE_CONTROL ? ENOENT : EINVAL;
    } else if (header->buffer_length < 0 || (control && header->buffer_length < static_cast<int>(kSetupSize))) {
        // A control URB must hold at least the setup packet: Progress reads those 8 bytes and
        // subtracts them from the unsigned length, which would wrap for a shorter buffer.
        refusal = EINVAL;
    } else if (!control) {
        // On failure this sets `refusal` to EBUSY; on success it leaves it 0, so the return value
        // is not needed.
        CheckInterfaceClaim(client, refusal);
    }
    if (refusal != 0) {
        g_object_unref(urbData);
        error = refusal;
        return -1;
    }
    SUrb urb;
    // The URB can outlive this ioctl, so it holds its own reference to the client.
    urb.client = static_cast<UMockdevIoctlClient*>(g_object_ref(client));
    // From here on `urb` owns the reference to urbData, and Release gives it back on the error
    // path below.
    urb.urb = urbData;
    // The URB's address in the client's memory, by which DiscardUrb finds it again.
    urb.userAddress = urbData->client_addr;
    urb.submitted = std::chrono::steady_clock::now();
    if (header->buffer_length > 0) {
        // Resolves the buffer pointer inside the struct, so that Progress works on a local copy of
        // the client's data.
        urb.buffer = Resolve(urbData, offsetof(usbdevfs_urb, buffer), static_cast<std::size_t>(header->buffer_length));
        if (urb.buffer == nullptr) {
            Release(urb);
            error = EFAULT;
            return -1;
        }
    }
    // The ioctl returns 0 whether the transfer is finished or still waits: its outcome, a stall
    // included, is reported in the URB when it is reaped.
    if (Progress(urb)) {
        m_completed[client].push_back(urb);
    } else {
        m_pending.push_back(urb);
    }
    return 0;
}

// Tries to carry out one URB. True means that it is finished, with success or an error status, and
// belongs in m_completed; false leaves it waiting for the next pump.
bool CUsbfsFace::Progress(SUrb& urb)
{
    auto* header = reinterpret_cast<usbdevfs_urb*>(urb.urb->data);
    const std::size_t length = urb.buffer == nullptr ? 0 : static_cast<std::size_t>(urb.buffer->data_len);
    std::uint8_t* bytes = urb.buffer == nullptr ? nullptr : urb.buffer->data;
    if (header->type == USBDEVFS_URB_TYPE_CONTROL) {
        // The setup fields are little-endian: A1 00 00 00 00 00 00 04 is a GET_DEVICE_ID request
        // with a length of 0x0400, or 1024 bytes.
        SUsbSetup setup{bytes[0], bytes[1], U16le(bytes + 2), U16le(bytes + 4), U16le(bytes + 6)};
        const std::size_t room = length - kSetupSize;
        // The data stage must fit behind the setup packet: a buffer of 72 bytes has room for 64,
        // so a setup length of 100 ends with -EOVERFLOW before the printer sees it.
        if (setup.length > room) {
            Finish(urb, -EOVERFLOW, 0);
            return true;
        }
        std::vector<std::uint8_t> dataIn;
        const int status = Control(setup, bytes + kSetupSize, dataIn);
        std::size_t actual = 0;
        if (status == 0 && (setup.requestType & USB_DIR_IN) != 0) {
            // The actual length counts the data stage alone, without the 8 setup bytes, and an IN
            // answer is cut to what the setup asked for.
            actual = std::min<std::size_t>(dataIn.size(), setup.length);
            std::copy_n(dataIn.begin(), actual, bytes + kSetupSize);
        } else if (status == 0) {
            actual = setup.length;
        }
        Finish(urb, status, actual);
        return true;
    }
    if (header->endpoint == kUsbBulkOutEndpoint) {
        if (urb.done < length) {
            // `done` survives between tries, so a retry offers just the rest: with 600 of 1000
            // bytes taken, the next call offers the last 400.
            const std::size_t taken = m_printer.BulkOut({bytes + urb.done, length - urb.done});
            // Capped at what was offered, so that `done` cannot pass `length` and make the next
            // subtraction wrap.
            urb.done += std::min(taken, length - urb.done);
        }
        if (urb.done < length)
            return false;
        Finish(urb, 0, length);
        return true;
    }
    // Bulk IN: complete with what the printer has; with nothing waiting the URB stays pending,
    // as a real device NAKs, until data comes, the client discards it, the device goes, or it
    // has waited kUsbBulkInIdle.
    if (length == 0) {
        Finish(urb, 0, 0);
        return true;
    }
    const std::vector<std::uint8_t> data = m_printer.BulkIn(length);
    if (data.empty()) {
        if (std::chrono::steady_clock::now() - urb.submitted < kUsbBulkInIdle)
            return false;
        Finish(urb, 0, 0);
        return true;
    }
    const std::size_t actual = std::min(data.size(), length);
    std::copy_n(data.begin(), actual, bytes);
    Finish(urb, 0, actual);
    return true;
}

void CUsbfsFace::Finish(SUrb& urb, int status, std::size_t actualLength)
{
    auto* header = reinterpret_cast<usbdevfs_urb*>(urb.urb->data);
    // The status is a negative errno as in the kernel's URBs, not the positive one that the ioctl
    // calls return through `error`.
    header->status = status;
    header->actual_length = static_cast<int>(actualLength);
    header->error_count = 0;
}

// Runs one control transfer for both the URB and the synchronous path. Standard requests are
// answered here and the device ID is built from the printer's; all others go to the printer
// function. Returns 0, or -EPIPE for a refused request, which is how usbfs reports a stall.
int CUsbfsFace::Control(const SUsbSetup& setup, const std::uint8_t* dataOut, std::vector<std::uint8_t>& dataIn)
{
    dataIn.clear();
    if ((setup.requestType & USB_TYPE_MASK) == USB_TYPE_STANDARD) {
        return StandardRequest(setup, dataIn) ? 0 : -EPIPE;
    }
    // For this request the high byte of the index is the interface number, which must be 0; the
    // low byte is not looked at.
    if (setup.requestType == kPrinterGetDeviceIdType && setup.request == kPrinterGetDeviceId &&
        (setup.index >> 8) == 0) {
        dataIn = BuildPrinterDeviceIdReply(m_printer.DeviceId());
        return 0;
    }
    const bool in = (setup.requestType & USB_DIR_IN) != 0;
    std::span<const std::uint8_t> out;
    // For an IN request `out` stays empty, because the data area then waits for the answer.
    if (!in)
        out = {dataOut, setup.length};
    if (!m_printer.ControlTransfer(setup, out, dataIn))
        return -EPIPE;
    if (dataIn.size() > setup.length)
        dataIn.resize(setup.length);
    return 0;
}

bool CUsbfsFace::StandardRequest(const SUsbSetup& setup, std::vector<std::uint8_t>& dataIn)
{
    switch (setup.request) {
    case USB_REQ_GET_DESCRIPTOR: {
        const auto type = static_cast<std::uint8_t>(setup.value >> 8);
        const auto index = static_cast<std::uint8_t>(setup.value & 0xFF);
        if (type == USB_DT_DEVICE) {
            // The first 18 bytes are the device descriptor; the other 32 are the configuration
            // with its interface and endpoints.
            dataIn.assign(m_descriptors.begin(), m_descriptors.begin() + USB_DT_DEVICE_SIZE);
        } else if (type == USB_DT_CONFIG && index == 0) {
            dataIn.assign(m_descriptors.begin() + USB_DT_DEVICE_SIZE, m_descriptors.end());
        } else if (type == USB_DT_STRING) {
            dataIn = BuildUsbStringDescriptor(m_identity, index);
            if (dataIn.empty())
                return false;
        } else {
            return false;
        }
        break;
    }
    case USB_REQ_GET_STATUS:
        // Bit 0 of the device status means self-powered, in line with the 0xC0 attributes in the
        // configuration descriptor. Other recipients report 0.
        dataIn = {(setup.requestType & USB_RECIP_MASK) == USB_RECIP_DEVICE ? std::uint8_t{1} : std::uint8_t{0}, 0};
        break;
    case USB_REQ_GET_CONFIGURATION:
        dataIn = {m_nConfiguration};
        break;
    case USB_REQ_GET_INTERFACE:
        dataIn = {0};
        break;
    case USB_REQ_SET_CONFIGURATION:
    case USB_REQ_SET_INTERFACE:
    case USB_REQ_CLEAR_FEATURE:
    case USB_REQ_SET_FEATURE:
        // These succeed with an empty answer and change no state here.
        break;
    default:
        return false;
    }
    // Hosts often read a descriptor in two steps: a configuration request with length 9 gets the
    // first 9 of its 32 bytes, which carry the total to ask for next.
    if (dataIn.size() > setup.length)
        dataIn.resize(setup.length);
    return true;
}

long CUsbfsFace::DiscardUrb(UMockdevIoctlClient* client, UMockdevIoctlData* arg, int& error)
{
    const unsigned long address = PointerValue(arg);
    for (auto it = m_pending.begin(); it != m_pending.end(); ++it) {
        // The address alone is not enough: two client processes can use the same address for
        // different URBs.
        if (it->client == client && it->userAddress == address) {
            SUrb urb = *it;
            m_pending.erase(it);
            // A discarded URB still has to be reaped. It carries -ENOENT, the kernel's status for
            // a cancelled URB, and the bytes moved so far.
            Finish(urb, -ENOENT, urb.done);
            m_completed[client].push_back(urb);
            return 0;
        }
    }
    // Already completed (or never submitted): the kernel says EINVAL, which libusb expects.
    error = EINVAL;
    return -1;
}

// Hands the client its oldest finished URB. With none there, it gives ENODEV once the device is
// gone, parks the call when `wait` is set, or gives EAGAIN.
long CUsbfsFace::Reap(UMockdevIoctlClient* client, UMockdevIoctlData* arg, bool wait, int& error, bool& completeLater)
{
    auto queue = m_completed.find(client);
    if (queue == m_completed.end() || queue->second.empty()) {
        if (m_bGone) {
            error = ENODEV;
            return -1;
        }
        // One reap per client can be parked; a further one gets EAGAIN instead of replacing the
        // first.
        if (wait && m_blockedReaps.find(client) == m_blockedReaps.end()) {
            // Both references keep the call alive after HandleIoctl returns, until PumpLocked
            // answers it or DropClient discards it.
            m_blockedReaps.emplace(static_cast<UMockdevIoctlClient*>(g_object_ref(client)),
                                   static_cast<UMockdevIoctlData*>(g_object_ref(arg)));
            completeLater = true;
            return 0;
        }
        error = EAGAIN;
        return -1;
    }
    // Resolved before the queue is touched, so a bad pointer gives EFAULT and the URB stays there
    // for another reap.
    UMockdevIoctlData* slot = Resolve(arg, 0, sizeof(void*));
    if (slot == nullptr) {
        error = EFAULT;
        return -1;
    }
    SUrb urb = queue->second.front();
    queue->second.pop_front();
    // Tells the client which of its URBs is finished. This has to come before Release, which drops
    // the reference to urb.urb.
    umockdev_ioctl_data_set_ptr(slot, 0, urb.urb);
    g_object_unref(slot);
    Release(urb);
    return 0;
}

long CUsbfsFace::SyncControl(UMockdevIoctlData* arg, int& error)
{
    return WithArgument<
        usbdevfs_ctrltransfer>(arg, error, [&](usbdevfs_ctrltransfer& transfer, UMockdevIoctlData* data) {
        SUsbSetup setup{transfer.bRequestType, transfer.bRequest, transfer.wValue, transfer.wIndex, transfer.wLength};
        UMockdevIoctlData* buffer = nullptr;
        // Without a data stage the client's pointer may be null, so it is not resolved.
        if (setup.length > 0) {
            buffer = Resolve(data, offsetof(usbdevfs_ctrltransfer, data), setup.length);
            if (buffer == nullptr) {
                error = EFAULT;
                return -1L;
            }
        }
        std::vector<std::uint8_t> dataIn;
        const int status = Control(setup, buffer == nullptr ? nullptr : buffer->data, dataIn);
        long result = -1;
        if (status != 0) {
            // Control returns a negative errno and the call needs a positive one: -EPIPE becomes
            // EPIPE.
            error = -status;
        } else if ((setup.requestType & USB_DIR_IN) != 0) {
            if (!dataIn.empty())
                std::copy(dataIn.begin(), dataIn.end(), buffer->data);
            result = static_cast<long>(dataIn.size());
        } else {
            // A successful OUT transfer counts as taken in full.
            result = setup.length;
        }
        if (buffer != nullptr)
            g_object_unref(buffer);
        return result;
    });
}

long CUsbfsFace::SyncBulk(UMockdevIoctlData* arg, int& error)
{
    // The synchronous form never waits: a printer that takes or offers nothing times out at once.
    return WithArgument<usbdevfs_bulktransfer>(
        arg, error, [&](usbdevfs_bulktransfer& transfer, UMockdevIoctlData* data) {
            if (transfer.ep != kUsbBulkOutEndpoint && transfer.ep != kUsbBulkInEndpoint) {
                error = ENOENT;
                return -1L;
            }
            // An empty transfer succeeds without reaching the printer; it would otherwise end in
            // the timeout below.
            if (transfer.len == 0)
                return 0L;
            UMockdevIoctlData* buffer = Resolve(data, offsetof(usbdevfs_bulktransfer, data), transfer.len);
            if (buffer == nullptr) {
                error = EFAULT;
                return -1L;
            }
            std::size_t moved = 0;
            if (transfer.ep == kUsbBulkOutEndpoint) {
                // A part taken is a success with a smaller count: with 300 of 500 bytes accepted
                // the call returns 300, and the client has to send the rest.
                moved = std::min<std::size_t>(m_printer.BulkOut({buffer->data, transfer.len}), transfer.len);
            } else {
                const std::vector<std::uint8_t> in = m_printer.BulkIn(transfer.len);
                moved = std::min<std::size_t>(in.size(), transfer.len);
                std::copy_n(in.begin(), moved, buffer->data);
            }
            g_object_unref(buffer);
            if (moved == 0) {
                error = ETIMEDOUT;
                return -1L;
            }
            return static_cast<long>(moved);
        });
}

bool CUsbfsFace::HandleRead(UMockdevIoctlClient* client)
{
    // Reading the usbfs node gives the descriptors, as the kernel's does from the start.
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    // data_len is the number of bytes the client asked to read; nothing asked gives a result of 0.
    if (arg == nullptr || arg->data_len <= 0) {
        CompleteCall(client, 0);
        return true;
    }
    // The descriptors are 18 + 32 = 50 bytes long: a read of 18 gets the device descriptor, and a
    // read of 4096 gets all 50.
    const std::size_t length = std::min<std::size_t>(static_cast<std::size_t>(arg->data_len), m_descriptors.size());
    std::copy_n(m_descriptors.begin(), length, arg->data);
    CompleteCall(client, static_cast<long>(length));
    return true;
}

bool CUsbfsFace::HandleWrite(UMockdevIoctlClient* client)
{
    CompleteCall(client, -1, EINVAL);
    return true;
}

void CUsbfsFace::ClientVanished(UMockdevIoctlClient* client)
{
    // DropClient expects the mutex to be held; its other callers already hold it.
    std::lock_guard lock(m_mutex);
    DropClient(client);
}

// Removes what belongs to a client: its waiting and finished URBs, its parked reap and its claim.
// Releasing the URBs may free the client object, so the pointer is compared afterwards but not
// followed.
void CUsbfsFace::DropClient(UMockdevIoctlClient* client)
{
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        if (it->client == client) {
            Release(*it);
            it = m_pending.erase(it);
        } else {
            ++it;
        }
    }
    if (auto queue = m_completed.find(client); queue != m_completed.end()) {
        for (auto& urb : queue->second)
            Release(urb);
        m_completed.erase(queue);
    }
    if (auto blocked = m_blockedReaps.find(client); blocked != m_blockedReaps.end()) {
        // The parked call is dropped without an answer, since its client is gone. Both references
        // are given back before erase, which would lose the pointers.
        g_object_unref(blocked->second);
        g_object_unref(blocked->first);
        m_blockedReaps.erase(blocked);
    }
    // Frees the interface, so that another client can claim it or the kernel driver can be bound
    // again.
    if (m_pClaimedBy == client)
        m_pClaimedBy = nullptr;
}
