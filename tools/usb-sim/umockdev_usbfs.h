#pragma once
// The printer as a USB device on the emulated bus: its descriptors, and the face that answers
// the usbfs ioctls of /dev/bus/usb/BBB/DDD the way the kernel's usbfs driver does, so that
// unmodified libusb and the CUPS usb backend drive it. Standard requests are answered from the
// descriptors, the printer-class GET_DEVICE_ID from the printer's device id, everything else by the
// printer function.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "umockdev_handler.h"
#include "usb_function.h"

struct SUsbDeviceIdentity {
    std::uint16_t vendorId = kUsbVendorId;
    std::uint16_t productId = kUsbProductId;
    std::uint16_t deviceRelease = 0x0100;
    std::string manufacturer = kUsbManufacturer;
    std::string product = kUsbProduct;
    std::string serial;
};

// Endpoint addresses and sizes of the printer-class interface (interface 0, alternate 0).
inline constexpr std::uint8_t kUsbBulkOutEndpoint = 0x01;
inline constexpr std::uint8_t kUsbBulkInEndpoint = 0x82;
inline constexpr std::uint16_t kUsbBulkPacketSize = 512;
inline constexpr std::uint8_t kUsbConfigurationValue = 1;
// The kernel driver that owns the printer interface until a client detaches it.
inline constexpr const char* kUsbKernelDriver = "usblp";
// A bulk IN with nothing to read waits (the device NAKs) this long, then ends as an empty packet.
// Shorter reads time out as on a quiet printer; the CUPS usb backend's back-channel thread, whose
// reads wait a minute, sees the empty packet and can stop when its job is done instead of being
// aborted seconds later.
inline constexpr std::chrono::milliseconds kUsbBulkInIdle{250};
// How often the faces look for clients that went away with transfers still waiting.
inline constexpr std::chrono::milliseconds kLivenessInterval{50};

// The device descriptor followed by the one configuration with its interface and endpoints, as
// sysfs `descriptors` and GET_DESCRIPTOR present them.
std::vector<std::uint8_t> BuildUsbDescriptors(const SUsbDeviceIdentity& identity);
// String descriptor `index` (0: the language list, 1 manufacturer, 2 product, 3 serial); empty
// for an index the device does not have.
std::vector<std::uint8_t> BuildUsbStringDescriptor(const SUsbDeviceIdentity& identity, std::uint8_t index);
// The printer-class GET_DEVICE_ID answer: the 1284 id after its two-byte big-endian length,
// which counts itself.
std::vector<std::uint8_t> BuildPrinterDeviceIdReply(const std::string& deviceId);

class CUsbfsFace : public IEmulatedNodeFace {
public:
    // `driverBound`: the kernel printer driver holds the interface until a client detaches it.
    CUsbfsFace(IUsbPrinterFunction& printer, SUsbDeviceIdentity identity, bool driverBound);
    ~CUsbfsFace() override;
    CUsbfsFace(const CUsbfsFace&) = delete;
    CUsbfsFace& operator=(const CUsbfsFace&) = delete;

    // Told, inside the ioctl that does it and before that ioctl returns, when the kernel printer
    // driver is detached from the interface (false) or bound to it again (true), so that the world
    // can take its node away and bring it back as the kernel does. Set before the face is attached.
    void SetDriverBindingListener(std::function<void(bool bound)> listener) { m_onDriverBinding = std::move(listener); }

    // The device left the bus: URBs in flight end with -ESHUTDOWN and can still be reaped, every
    // other call fails with ENODEV from now on. Thread-safe.
    void Disconnect();
    // Gives URBs that wait on the printer (a bulk IN with nothing to read yet, a bulk OUT the
    // printer refuses for now) another try and hands completed URBs to clients blocked in
    // REAPURB. Called often from a thread of the world; never blocks.
    void Pump();

    bool HandleIoctl(UMockdevIoctlClient* client) override;
    bool HandleRead(UMockdevIoctlClient* client) override;
    bool HandleWrite(UMockdevIoctlClient* client) override;
    void ClientVanished(UMockdevIoctlClient* client) override;

private:
    struct SUrb {
        UMockdevIoctlClient* client = nullptr;  // referenced
        UMockdevIoctlData* urb = nullptr;       // referenced; the resolved usbdevfs_urb
        UMockdevIoctlData* buffer = nullptr;    // referenced; null for an empty buffer
        unsigned long userAddress = 0;          // the URB's address in the client, for DISCARDURB
        std::size_t done = 0;                   // bytes of a bulk OUT the printer took so far
        std::chrono::steady_clock::time_point submitted;
    };

    long Dispatch(UMockdevIoctlClient* client, unsigned long request, UMockdevIoctlData* arg, int& error,
                  bool& completeLater);
    long SubmitUrb(UMockdevIoctlClient* client, UMockdevIoctlData* arg, int& error);
    long DiscardUrb(UMockdevIoctlClient* client, UMockdevIoctlData* arg, int& error);
    long Reap(UMockdevIoctlClient* client, UMockdevIoctlData* arg, bool wait, int& error, bool& completeLater);
    long SyncControl(UMockdevIoctlData* arg, int& error);
    long SyncBulk(UMockdevIoctlData* arg, int& error);
    long UsbfsIoctl(UMockdevIoctlData* arg, int& error);
    // Runs one control request; returns 0 or -EPIPE, with an IN request's data in `dataIn`.
    int Control(const SUsbSetup& setup, const std::uint8_t* dataOut, std::vector<std::uint8_t>& dataIn);
    bool StandardRequest(const SUsbSetup& setup, std::vector<std::uint8_t>& dataIn);
    bool CheckInterfaceClaim(UMockdevIoctlClient* client, int& error);
    // True when the URB is finished (its status and length set).
    bool Progress(SUrb& urb);
    void Finish(SUrb& urb, int status, std::size_t actualLength);
    void PumpLocked();
    void Release(SUrb& urb);
    // Forgets what belongs to a client that closed its descriptor.
    void DropClient(UMockdevIoctlClient* client);
    void DropDeadClients();
    // Whether a live other client holds the interface (a dead holder is dropped first).
    bool ClaimedByOther(UMockdevIoctlClient* client);

    IUsbPrinterFunction& m_printer;
    const SUsbDeviceIdentity m_identity;
    const std::vector<std::uint8_t> m_descriptors;

    std::mutex m_mutex;
    bool m_bGone = false;
    bool m_bDriverBound;
    UMockdevIoctlClient* m_pClaimedBy = nullptr;  // not referenced: cleared when it vanishes
    std::uint8_t m_nConfiguration = kUsbConfigurationValue;
    std::chrono::steady_clock::time_point m_lastLivenessCheck;
    std::deque<SUrb> m_pending;
    std::map<UMockdevIoctlClient*, std::deque<SUrb>> m_completed;
    std::map<UMockdevIoctlClient*, UMockdevIoctlData*> m_blockedReaps;  // both referenced
    std::function<void(bool)> m_onDriverBinding;
};
