#pragma once
// The simulator transport: the USB simulator program (qx70-usb-sim) in place of the printer,
// reached through its shared memory "IPC Memory for <printer name>" and nine named events. It
// keeps the USB transport's name, lock and candidate list and replaces the device-level steps,
// bulk transfers and printing (the simulator's output-file request).
//
// The memory is the simulator's and is treated as outside input: every offset, capacity and
// count is read once and checked against the mapped size before use; a broken simulator makes
// the call fail. Every wait for an acknowledgement is limited to 500 ms.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "controller/transport/simulator_system.h"
#include "controller/transport/usb_print_transport.h"

class CSimulatorTransport : public CUsbPrintTransport {
public:
    // How long a bulk write keeps offering data while the simulator refuses it (bit 7 of
    // byte 0x00), and the pause between two offers.
    static constexpr int kBulkRefusalLimitMs = 2000;
    static constexpr int kBulkRefusalPauseMs = 5;

    // The real system: POSIX shared memory and events.
    CSimulatorTransport();
    // Over the given system and clock (not owned; they must outlive the transport). The clock
    // paces the offers of refused bulk data.
    explicit CSimulatorTransport(ISimulatorSystem& system, IClock& clock = SystemClock());
    ~CSimulatorTransport() override;

    bool PrintFile(const std::string& path, const std::string& documentName) override;
    bool BulkOut(const std::uint8_t* data, std::size_t length) override;
    int BulkIn(std::uint8_t* buffer, std::size_t length) override;

    // The notification window handle written at open (0 unless set; the exports never set it).
    void SetNotifyWindow(std::uint32_t handle) { m_dwNotifyWindow = handle; }

protected:
    bool FindDevicePath() override;
    bool OpenDevicePath() override;
    void CloseDevice() override;
    bool IsDeviceOpen() const override;
    int ReadRawDeviceId(std::uint8_t* buffer, std::size_t capacity) override;
    int VendorRead(std::uint16_t value, std::uint8_t* buffer, std::size_t length) override;
    bool VendorWrite(std::uint16_t value, const std::uint8_t* data, std::size_t length) override;

private:
    struct SBuffer;
    bool IsConnected();
    bool ReadBuffer(std::size_t descriptorOffset, SBuffer& buffer) const;
    bool Setup(std::uint8_t requestType, std::uint8_t request, std::uint16_t value, std::uint16_t length);
    bool Exchange(simmem::EEvent request, simmem::EEvent acknowledge);
    int ReadIn(std::uint8_t requestType, std::uint8_t request, std::uint16_t value, std::uint16_t setupLength,
               std::uint8_t* buffer, std::size_t length);
    int OfferBulk(const std::uint8_t* data, std::size_t length);

    std::uint8_t Read8(std::size_t offset) const;
    std::uint16_t Read16(std::size_t offset) const;
    std::uint32_t Read32(std::size_t offset) const;
    void ReadBlock(std::size_t offset, std::uint8_t* target, std::size_t length) const;
    void WriteBlock(std::size_t offset, const std::uint8_t* source, std::size_t length);
    void Write8(std::size_t offset, std::uint8_t value);
    void Write16(std::size_t offset, std::uint16_t value);
    void Write32(std::size_t offset, std::uint32_t value);

    std::unique_ptr<ISimulatorSystem> m_pOwnSystem;
    ISimulatorSystem* m_pSystem;
    IClock& m_clock;
    SSimulatorView m_view;
    std::uint32_t m_dwNotifyWindow = 0;
    std::vector<std::uint8_t> m_vecBulkInPending;  // handed over by the simulator
    std::size_t m_nBulkInPendingPosition = 0;      // how much of it was read already
};
