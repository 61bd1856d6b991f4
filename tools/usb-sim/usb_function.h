#pragma once
// What an emulated USB face (the usbfs device that libusb and the CUPS usb backend drive, and the
// kernel printer driver's node /dev/usb/lp0) asks of the simulated printer behind it. The printer
// model implements it; the faces call it from their own threads (umockdev's worker thread among
// them), so every operation is thread-safe and never blocks for long.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

struct SUsbSetup {
    std::uint8_t requestType;
    std::uint8_t request;
    std::uint16_t value;
    std::uint16_t index;
    std::uint16_t length;
};

class IUsbPrinterFunction {
public:
    virtual ~IUsbPrinterFunction() = default;

    // A control transfer that is not a standard request (the face answers GET_DESCRIPTOR and the
    // like itself from its descriptors). OUT: `dataOut` holds the data stage. IN: fill `dataIn`
    // with at most setup.length bytes. False stalls the request (-EPIPE).
    virtual bool ControlTransfer(const SUsbSetup& setup, std::span<const std::uint8_t> dataOut,
                                 std::vector<std::uint8_t>& dataIn) = 0;
    // The IEEE 1284 device identification text, without the two-byte length prefix.
    virtual std::string DeviceId() = 0;
    // Print data arriving on the bulk OUT endpoint (or written to /dev/usb/lp0). Returns how many
    // bytes were taken: all of them normally, 0 while the printer refuses data.
    virtual std::size_t BulkOut(std::span<const std::uint8_t> data) = 0;
    // Bytes for a bulk IN transfer, at most `maximum`; empty when nothing is waiting.
    virtual std::vector<std::uint8_t> BulkIn(std::size_t maximum) = 0;
    // Whether the printer is on the bus now (false while it restarts).
    virtual bool Connected() = 0;
    // The face registers here to hear when the printer leaves the bus (false) and comes back
    // (true), as a real printer does when it restarts into its update program. Called from the
    // model's own thread, never while the model holds its lock.
    virtual void SetBusListener(std::function<void(bool connected)> listener) = 0;
};

// The identity of the emulated device.
inline constexpr std::uint16_t kUsbVendorId = 0x1F3C;
inline constexpr std::uint16_t kUsbProductId = 0x4A13;
inline constexpr const char* kUsbManufacturer = "Vantor";
inline constexpr const char* kUsbProduct = "QX-70";
