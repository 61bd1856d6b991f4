#pragma once
// The transport: how the controller link reaches one printer. The link speaks the command
// protocol over these operations; the USB transport (libusb, printers found through CUPS) and the
// simulator transport (shared memory and events) carry them. The order of the virtual operations
// is the transport's slot order.
#include <cstddef>
#include <cstdint>
#include <string>

class CTransport {
public:
    // Opens the device of the printer name last set. True when the device is open and the named
    // lock is held at the depth it had before (an open device stays in use unchanged).
    virtual bool Open() = 0;
    // Forgets the printer name and the device path and closes the device. Always true.
    virtual bool Close() = 0;
    // Connection test: true when the device identification can still be read. A failed read
    // closes the device.
    virtual bool TestConnection() = 0;
    // The connection test; when it fails, Open.
    virtual bool EnsureOpen() = 0;
    // Prints a file as a raw spooler job (document name "Orvendel" when none is given). Not used
    // by the link.
    virtual bool PrintFile(const std::string& path, const std::string& documentName) = 0;
    // Vendor control write: request 1, value = request code, the data. False when refused.
    virtual bool ControlOut(std::uint16_t value, const std::uint8_t* data, std::size_t length) = 0;
    // Vendor control read of up to `length` bytes: bytes read, or -1.
    virtual int ControlIn(std::uint16_t value, std::uint8_t* buffer, std::size_t length) = 0;
    // Bulk write of all the bytes: false when any part is not taken.
    virtual bool BulkOut(const std::uint8_t* data, std::size_t length) = 0;
    // Bulk read of up to `length` bytes: bytes read (0: nothing waiting), or -1.
    virtual int BulkIn(std::uint8_t* buffer, std::size_t length) = 0;
    // The printer name last set ("" while none).
    virtual const std::string& Name() const = 0;
    // Takes the printer's named lock, waiting at most `timeoutMs`; recursive. False on time-out.
    virtual bool Lock(int timeoutMs) = 0;
    // Releases the named lock once.
    virtual void Unlock() = 0;
    virtual ~CTransport() = default;

    // Sets the printer name; a different name also forgets the remembered device path.
    virtual void SetName(const std::string& name) = 0;
    // Reads the IEEE 1284 device identification without its two-byte length prefix into
    // `buffer`: bytes read, or -1 (no open device, or the read failed; a failed read closes it).
    virtual int ReadDeviceId(std::uint8_t* buffer, std::size_t capacity) = 0;
};
