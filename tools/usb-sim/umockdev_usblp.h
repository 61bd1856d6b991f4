#pragma once
// The printer as the kernel printer driver (usblp) shows it: the node /dev/usb/lp0. Writes go to
// the printer's data channel, reads come from its back channel, and the driver's ioctls (above
// all LPIOC_GET_DEVICE_ID) are answered from the printer function.
#include <sys/ioctl.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "umockdev_handler.h"
#include "usb_function.h"

// The usblp ioctls: the request number carries the caller's buffer size.
inline constexpr unsigned long LpiocGetDeviceId(std::size_t length)
{
    return _IOC(_IOC_READ, 'P', 1, length);
}
inline constexpr unsigned long LpiocGetBusAddress(std::size_t length)
{
    return _IOC(_IOC_READ, 'P', 5, length);
}
inline constexpr unsigned long LpiocGetVidPid(std::size_t length)
{
    return _IOC(_IOC_READ, 'P', 6, length);
}
inline constexpr unsigned long kLpiocSoftReset = _IOC(_IOC_NONE, 'P', 7, 0);
inline constexpr unsigned long kLpGetStatus = 0x060b;

class CUsblpFace : public IEmulatedNodeFace {
public:
    CUsblpFace(IUsbPrinterFunction& printer, int busNumber, int deviceNumber);
    ~CUsblpFace() override;
    CUsblpFace(const CUsblpFace&) = delete;
    CUsblpFace& operator=(const CUsblpFace&) = delete;

    // The node's pseudo-terminal (its master side): bytes a client wrote past the handler (writev,
    // stdio, descriptors made by dup) arrive there and are passed on as print data too.
    void SetPseudoTerminal(int fd);
    // The printer left the bus: calls waiting on it and every later call fail with ENODEV.
    void Disconnect();
    // The printer is back (the node made anew), with the device number the bus gave it.
    void Reconnect(int deviceNumber);
    // The kernel driver was bound to the interface again (after a client detached it).
    void Rebind();
    // Retries a write the printer refused so far and a read with nothing to read yet; drains the
    // pseudo-terminal. Never blocks.
    void Pump();

    bool HandleIoctl(UMockdevIoctlClient* client) override;
    bool HandleRead(UMockdevIoctlClient* client) override;
    bool HandleWrite(UMockdevIoctlClient* client) override;
    void ClientVanished(UMockdevIoctlClient* client) override;

private:
    struct SWaiting {
        UMockdevIoctlClient* client = nullptr;  // referenced
        UMockdevIoctlData* data = nullptr;      // referenced: the client's buffer
        bool write = false;
        // A write whose call a signal ended: as usblp leaves its URB in flight, the bytes still
        // go to the printer when it takes them, unless the client closes the node first.
        bool interrupted = false;
        std::size_t offset = 0;  // bytes of an interrupted write already taken
    };

    // True when the call is finished (and completed).
    bool TryComplete(SWaiting& call);
    // A read or write of the node: completed at once when it can be, else kept waiting in order.
    bool HandleTransfer(UMockdevIoctlClient* client, bool write);
    void PumpLocked();
    static void Release(SWaiting& call);

    IUsbPrinterFunction& m_printer;
    const int m_nBusNumber;
    int m_nDeviceNumber;
    std::mutex m_mutex;
    bool m_bGone = false;
    int m_hPseudoTerminal = -1;  // not owned
    std::vector<std::uint8_t> m_pseudoTerminalBacklog;
    std::deque<SWaiting> m_waiting;
    std::chrono::steady_clock::time_point m_lastLivenessCheck;
    std::chrono::steady_clock::time_point m_lastSignalCheck;
};
