#pragma once
// The USB transport: the printer is found among the local CUPS queues (make-and-model equal to the
// printer name, without regard to case), its USB device from the queue's device URI
// (usb://MAKE/MODEL?serial=SERIAL) among the devices on the bus, and it is driven with libusb:
// vendor control transfers carry the command protocol, the printer-class GET_DEVICE_ID request
// the identification, the printer interface's bulk endpoints the longer data.
//
// It also holds what every transport shares: the printer name, the remembered device path, the
// per-printer lock with its depth, the candidate list, and the order of Open. The device-level
// steps are virtual so that the simulator transport replaces them.
//
// Time limits: a control transfer 2000 ms, a bulk OUT piece of up to 64 KiB 5000 ms (a time-out
// fails the write); a bulk IN 1000 ms, after which it returns what arrived (0: nothing waiting).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "controller/transport/printer_lock.h"
#include "controller/transport/printer_queues.h"
#include "controller/transport/transport.h"
#include "controller/transport/usb_device_access.h"

class CUsbPrintTransport : public CTransport {
public:
    static constexpr unsigned kControlTimeoutMs = 2000;
    static constexpr unsigned kBulkOutTimeoutMs = 5000;
    static constexpr unsigned kBulkInTimeoutMs = 1000;
    // Bulk IN reads are whole multiples of this (the largest packet of a high-speed bulk endpoint).
    static constexpr std::size_t kBulkInUnit = 512;
    static constexpr std::size_t kBulkOutPiece = 64 * 1024;
    // Vendor writes carry at most this many data bytes; longer ones are refused without I/O.
    static constexpr std::size_t kMaxVendorWrite = 4089;
    // The identification buffer of the connection test.
    static constexpr std::size_t kDeviceIdBuffer = 4093;
    // Time limit for re-taking the named lock at Open.
    static constexpr int kLockTimeoutMs = 10000;

    // The real system: CUPS and libusb.
    CUsbPrintTransport();
    // Over the given spooler and USB bus (not owned; they must outlive the transport). The clock
    // times the waits for the named lock.
    CUsbPrintTransport(IPrinterQueues& queues, IUsbDeviceAccess& usb, bool overlapped = false,
                       IClock& clock = SystemClock());
    ~CUsbPrintTransport() override;
    CUsbPrintTransport(const CUsbPrintTransport&) = delete;
    CUsbPrintTransport& operator=(const CUsbPrintTransport&) = delete;

    bool Open() override;
    bool Close() override;
    bool TestConnection() override;
    bool EnsureOpen() override;
    bool PrintFile(const std::string& path, const std::string& documentName) override;
    bool ControlOut(std::uint16_t value, const std::uint8_t* data, std::size_t length) override;
    int ControlIn(std::uint16_t value, std::uint8_t* buffer, std::size_t length) override;
    bool BulkOut(const std::uint8_t* data, std::size_t length) override;
    int BulkIn(std::uint8_t* buffer, std::size_t length) override;
    const std::string& Name() const override { return m_strName; }
    bool Lock(int timeoutMs) override;
    void Unlock() override;
    void SetName(const std::string& name) override;
    int ReadDeviceId(std::uint8_t* buffer, std::size_t capacity) override;

    // Fills the candidate list with the local queues whose make-and-model equals `filter`
    // without regard to case, in the spooler's order. The number of candidates, or -1 when the
    // spooler cannot be asked (the list is then empty).
    int EnumerateCandidates(const std::string& filter);
    const std::vector<std::string>& Candidates() const { return m_vecCandidates; }

    // The nesting depth of the named lock (Lock calls that succeeded and are not yet undone).
    int LockDepth() const { return m_nLockDepth; }
    // The remembered device path ("" until found): the queue's device URI.
    const std::string& DevicePath() const { return m_strDevicePath; }

protected:
    // Used by the simulator transport: candidates still come from the spooler, the device from
    // elsewhere.
    struct SNoDevice {};
    explicit CUsbPrintTransport(SNoDevice);
    // The same over the given spooler (not owned).
    CUsbPrintTransport(IPrinterQueues& queues, SNoDevice);
    // For a FindDevicePath of another system: the path it found.
    void RememberDevicePath(const std::string& path) { m_strDevicePath = path; }

    // Device-level steps, in the order the simulator transport replaces them.
    // Finds the device path of the printer name into m_strDevicePath. False when there is none.
    virtual bool FindDevicePath();
    // Opens the remembered device path. False when it cannot be opened.
    virtual bool OpenDevicePath();
    // Closes the device (no effect when closed).
    virtual void CloseDevice();
    virtual bool IsDeviceOpen() const;
    // Reads the identification as the device sends it (with its two-byte length prefix): bytes
    // read or -1.
    virtual int ReadRawDeviceId(std::uint8_t* buffer, std::size_t capacity);
    // Vendor read and write of the command protocol.
    virtual int VendorRead(std::uint16_t value, std::uint8_t* buffer, std::size_t length);
    virtual bool VendorWrite(std::uint16_t value, const std::uint8_t* data, std::size_t length);

private:
    bool RecreateLock();

    std::unique_ptr<IUsbDevice> m_pDevice;  // the device handle: null while closed
    std::string m_strName;
    std::string m_strDevicePath;
    // The queue the printer name was resolved to (by its name, spaced name or description): it
    // names the lock. "" until found; the printer name then.
    std::string m_strLockName;
    bool m_bOverlapped = false;
    std::unique_ptr<CPrinterLock> m_pLock;  // none until the first open
    int m_nLockDepth = 0;
    IClock* m_pClock = &SystemClock();
    std::vector<std::string> m_vecCandidates;

    std::unique_ptr<IPrinterQueues> m_pOwnQueues;
    std::unique_ptr<IUsbDeviceAccess> m_pOwnUsb;
    IPrinterQueues* m_pQueues = nullptr;
    IUsbDeviceAccess* m_pUsb = nullptr;
    SUsbPrinterInterface m_printer;
    bool m_bDriverDetached = false;
    // Bulk IN bytes read from the device that no caller has taken yet.
    std::vector<std::uint8_t> m_vecBulkInKept;
};
