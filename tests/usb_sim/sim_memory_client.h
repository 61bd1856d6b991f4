#pragma once
// The client side of the simulator's shared memory, written for the tests from the library's
// procedures (setup, staged vendor write and read, device identification, bulk and output-file
// exchanges), so the simulator is driven through the memory and the events directly.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "controller/transport/shared_event.h"
#include "controller/transport/sim_memory_layout.h"

class CSimMemoryClient {
public:
    ~CSimMemoryClient();
    // Maps "IPC Memory for <name>" and opens the nine events. False when the memory is missing.
    bool Open(const std::string& printerName);
    void Close();

    bool Connected() const;
    bool RefusesBulk() const;
    std::uint16_t Field16(std::size_t offset) const;

    // Vendor write (request type 0x41, request 1, value = code): true when every exchange was
    // acknowledged.
    bool VendorWrite(std::uint16_t code, const std::vector<std::uint8_t>& data);
    // Vendor read of `length` bytes (0xC1); nullopt when an exchange was not acknowledged.
    std::optional<std::vector<std::uint8_t>> VendorRead(std::uint16_t code, std::uint16_t length);
    // GET_DEVICE_ID (0xA1, 4092 bytes) with the two-byte length dropped.
    std::optional<std::string> DeviceId();
    // One bulk-out exchange of at most the capacity; the count taken, -1 when not acknowledged.
    int BulkOut(const std::vector<std::uint8_t>& data);
    // One bulk-in exchange; nullopt when not acknowledged.
    std::optional<std::vector<std::uint8_t>> BulkIn(std::size_t maximum);
    bool OutputFile(const std::string& path);
    void SignalDisconnect();

    // How many exchanges the last control request took.
    int m_nExchanges = 0;

private:
    bool Exchange(simmem::EEvent request, simmem::EEvent acknowledge);
    bool Setup(std::uint8_t type, std::uint8_t request, std::uint16_t value, std::uint16_t length);
    std::optional<std::vector<std::uint8_t>> ReadStages(std::uint8_t type, std::uint8_t request, std::uint16_t value,
                                                        std::uint16_t length);
    void Put16(std::size_t offset, std::uint16_t value);

    std::uint8_t* m_pView = nullptr;
    std::size_t m_nSize = 0;
    std::unique_ptr<CSharedEvent> m_pEvents[simmem::kEventCount];
};
