#pragma once
// A printer attached by USB, reached through the system's USB printer-class driver: found among
// the driver's devices, opened as a file, identified by the IEEE 1284 device ID, and written to.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/usb_printer_devices.h"
#include "ports/port.h"
#include "ports/port_settings.h"

class IClock;
class ISettings;

// What the USB printer-class port needs of the system. Every member must be set and outlive the
// ports made with the context.
struct SUsbContext {
    IUsbPrinterDevices* m_pDevices = nullptr;
    IClock* m_pClock = nullptr;
    const ISettings* m_pSettings = nullptr;  // the user's over the build's defaults
    // One line for the run's log (why a printer could not be opened or written to); empty: dropped.
    std::function<void(const std::string&)> m_log;

    bool IsComplete() const { return m_pDevices != nullptr && m_pClock != nullptr && m_pSettings != nullptr; }
};

// The context of ports made by CreateUSBPort. The program installs it once at start-up, before any
// port is made; until then it is empty and USB ports made from it fail every operation.
void SetDefaultUsbContext(const SUsbContext& context);
const SUsbContext& DefaultUsbContext();

// The line for the run's log when the printer's node `node` did not open with `error`: the cause
// and what to do.
std::string UsbOpenFailureText(const std::string& node, int error);

// Default and largest piece size of the USB port's SendData.
inline constexpr std::uint32_t kUsbMaxChunkSize = 4096;
// Writes in a row that take no byte before SendData gives up, and the pause before each retry:
// a device that takes nothing for about a second is taken to have stopped.
inline constexpr int kUsbMaxWritesWithoutProgress = 20;
inline constexpr std::uint32_t kUsbNoProgressPauseMs = 50;
// Size of the buffer the device ID is read into.
inline constexpr std::size_t kUsbDeviceIdSize = 1024;

// Every operation finds the printer, opens it, does its work and closes it again: nothing of a
// search is kept, so a printer unplugged and plugged in again is found by the next operation.
class CUSBPort : public CPort {
public:
    explicit CUSBPort(const SUsbContext& context) : m_context(context) {}
    ~CUSBPort() override;
    CUSBPort(const CUSBPort&) = delete;
    CUSBPort& operator=(const CUSBPort&) = delete;

    // The printer's IEEE 1284 device ID, up to its first zero byte. False, with `deviceId` left
    // as it was, when no printer opens; false with it empty when the request fails or gives nothing.
    bool GetDeviceId(std::string& deviceId) override;
    // The node and serial of the printer that GetDeviceId last read an ID from.
    SPortPrinter IdentifiedPrinter() const override { return m_identified; }
    // The access code, "PIPE MONITOR" and the boot frame, each through SendData, so in three
    // separate open, write and close sequences. Stops at the first piece that fails.
    bool SendBootCommand() override;
    // Writes in pieces of `chunkSize` bytes (0 or more than 4096: 4096) within one open. A count
    // of 0 opens and closes the printer: true when it opened.
    bool SendData(const std::uint8_t* data, std::uint32_t length, std::uint32_t chunkSize) override;
    // The port holds nothing between operations.
    void Close() override {}

    // Whether the device with this instance id ("USB\VID_xxxx&PID_xxxx\serial") is a printer this
    // port drives.
    virtual bool IsSupportedDevice(const std::string& deviceInstanceId) = 0;

protected:
    // Closes a handle still held, then opens the first present device, in the system's order,
    // that IsSupportedDevice accepts and that opens for reading and writing. True when one did.
    bool Open();
    void CloseDevice();
    // Writes the bytes in pieces within the open device; progress goes to the observer when
    // `reportProgress` is set. False at the first write that fails.
    bool WritePieces(const std::uint8_t* data, std::uint32_t length, std::uint32_t chunkSize, bool reportProgress);
    // One piece, including the rest of it when the device takes only part.
    bool WritePiece(const std::uint8_t* data, std::uint32_t length);
    // One piece of the boot command: its own open, write and close, without progress reports.
    bool SendPiece(const std::uint8_t* data, std::uint32_t length);
    // A line for the run's log; the same line twice in a row is written once.
    void Log(const std::string& line);

    SUsbContext m_context;
    // The opened printer; kNoUsbHandle while closed, which is always the case between operations.
    UsbHandle m_hDevice = kNoUsbHandle;
    std::string m_strNode;    // the opened device's node, for messages
    std::string m_strSerial;  // the opened device's serial
    SPortPrinter m_identified;
    std::string m_strLastLog;
};

// The QX-70 printers of this family (vendor 1F3C, products 4A10, 4A13 and 4A14); they take the
// second access code before the boot command.
class CGT510USBPort : public CUSBPort {
public:
    // A port that uses the default USB context.
    CGT510USBPort() : CGT510USBPort(DefaultUsbContext()) {}
    explicit CGT510USBPort(const SUsbContext& context);

    // "OPEN CODE=" and SecondOpenCode; never null.
    const char* GetOpenCode() override { return m_strOpenCode.c_str(); }
    // True when the id begins with one of the three prefixes, ASCII letters compared without case.
    bool IsSupportedDevice(const std::string& deviceInstanceId) override;

private:
    std::string m_strOpenCode;  // a secret: never logged
};
