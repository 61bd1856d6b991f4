#pragma once
// A printer function for the emulation tests: it records what the faces hand it and answers from
// a small script, so that a test sees exactly what arrived.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "usb_function.h"

// Vendor requests the scripted printer knows (bmRequestType 0x40 OUT / 0xC0 IN to the device).
inline constexpr std::uint8_t kScriptStore = 0x01;       // OUT: keep the data stage
inline constexpr std::uint8_t kScriptFetch = 0x02;       // IN: the kept data, reversed
inline constexpr std::uint8_t kScriptRestart = 0x7E;     // OUT: leave the bus, come back wValue ms later
inline constexpr std::uint8_t kScriptQueueIn = 0x10;     // OUT: queue the data stage for bulk IN
inline constexpr std::uint8_t kScriptAcceptData = 0x11;  // OUT: take all bulk data from now on

class CScriptedPrinter : public IUsbPrinterFunction {
public:
    explicit CScriptedPrinter(std::string deviceId);
    ~CScriptedPrinter() override;

    bool ControlTransfer(const SUsbSetup& setup, std::span<const std::uint8_t> dataOut,
                         std::vector<std::uint8_t>& dataIn) override;
    std::string DeviceId() override;
    std::size_t BulkOut(std::span<const std::uint8_t> data) override;
    std::vector<std::uint8_t> BulkIn(std::size_t maximum) override;
    bool Connected() override;
    void SetBusListener(std::function<void(bool connected)> listener) override;

    // Leaves the bus `after` from now and comes back `away` later, from a thread of its own.
    void RestartLater(std::chrono::milliseconds after, std::chrono::milliseconds away);
    void SetConnected(bool connected);
    // The next time it refuses data, restart: leave the bus a moment later, come back `away` later.
    void RestartOnRefusal(std::chrono::milliseconds away);
    // Take at most this many bytes a call (0: refuse data), to show partial takes.
    void SetBulkOutLimit(std::size_t limit);
    std::vector<std::uint8_t> Received();
    std::vector<SUsbSetup> ControlRequests();
    int Restarts();

private:
    void Restart(std::chrono::milliseconds after, std::chrono::milliseconds away);

    std::mutex m_mutex;
    std::string m_strDeviceId;
    std::vector<std::uint8_t> m_stored;
    std::vector<std::uint8_t> m_received;
    std::vector<std::uint8_t> m_bulkIn;
    std::vector<SUsbSetup> m_requests;
    std::size_t m_nBulkOutLimit = SIZE_MAX;
    bool m_bConnected = true;
    bool m_bRestartOnRefusal = false;
    std::chrono::milliseconds m_restartAway{0};
    int m_nRestarts = 0;
    std::function<void(bool)> m_listener;
    std::vector<std::thread> m_threads;
};
