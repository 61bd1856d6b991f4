#pragma once
// The shared memory and the events through which the controller library talks to the USB
// simulator program (qx70-usb-sim). The library and the simulator both include this header, so the
// two sides cannot drift apart. The simulator creates and sizes the memory; the library maps it
// and checks every offset and count it reads from it against the mapped size.
#include <cstddef>
#include <cstdint>

namespace simmem {

// Name of the shared memory: "IPC Memory for <printer name>". POSIX shared-memory names are made
// from it by SharedMemoryName (a leading "/", the optional test prefix, no further "/").
inline constexpr const char* kMemoryNameFormat = "IPC Memory for %s";

// The nine manual-reset events, in their creation order.
enum EEvent : int {
    kControlRequest,
    kControlAcknowledge,
    kBulkOutRequest,
    kBulkOutAcknowledge,
    kBulkInRequest,
    kBulkInAcknowledge,
    kOutputFileRequest,
    kOutputFileAcknowledge,
    kDisconnect,
    kEventCount
};
inline constexpr const char* kEventNames[kEventCount] = {
    "USB Simulator Control Request",     "USB Simulator Control Acknowledge",     "USB Simulator BulkOut Request",
    "USB Simulator BulkOut Acknowledge", "USB Simulator BulkIn Request",          "USB Simulator BulkIn Acknowledge",
    "USB Simulator Output File Request", "USB Simulator Output File Acknowledge", "USB Simulator Disconnect",
};

// Environment setting that prefixes every shared object name (memory and events), so that test
// runs sharing a machine do not meet each other's simulators.
inline constexpr const char* kNamePrefixVariable = "QX70_SIM_PREFIX";

// Byte offsets from the start of the view. 16-bit fields are in host order.
inline constexpr std::size_t kFlags0 = 0x00;  // bit 7: bulk writes not accepted now
inline constexpr std::uint8_t kFlags0RefuseBulk = 0x80;
inline constexpr std::size_t kFlags1 = 0x01;  // bit 0: the printer is connected
inline constexpr std::uint8_t kFlags1Connected = 0x01;
inline constexpr std::size_t kClientWindow = 0x0C;         // 4: the client's main window (here: pid)
inline constexpr std::size_t kNotifyWindow = 0x10;         // 4: notification window (0 unless set)
inline constexpr std::size_t kSetupWriting = 0x14;         // 1: 1 while the library writes a setup
inline constexpr std::size_t kSetupRequestType = 0x15;     // 1
inline constexpr std::size_t kSetupRequest = 0x16;         // 1
inline constexpr std::size_t kSetupValue = 0x18;           // 2
inline constexpr std::size_t kSetupIndex = 0x1A;           // 2, always 0
inline constexpr std::size_t kSetupLength = 0x1C;          // 2
inline constexpr std::size_t kControlBufferOffset = 0x1E;  // 2: offset of the control buffer
inline constexpr std::size_t kBulkOutBufferOffset = 0x20;  // 2: offset of the bulk-out buffer
inline constexpr std::size_t kBulkInBufferOffset = 0x22;   // 2: offset of the bulk-in buffer
inline constexpr std::size_t kOutputFileName = 0x24;       // zero-terminated file name
inline constexpr std::size_t kOutputFileNameCapacity = 260;

// Each buffer, at its offset: packet size, capacity, byte count of the current chunk (2 bytes
// each), stage flag (1 byte), then the data area of `capacity` bytes.
inline constexpr std::size_t kBufferPacketSize = 0;
inline constexpr std::size_t kBufferCapacity = 2;
inline constexpr std::size_t kBufferByteCount = 4;
inline constexpr std::size_t kBufferStage = 6;
inline constexpr std::size_t kBufferData = 7;

// The layout the simulator program makes (the library reads the offsets from the memory and
// does not rely on these).
inline constexpr std::size_t kSimControlBuffer = 0x200;
inline constexpr std::uint16_t kSimControlCapacity = 4096;
inline constexpr std::size_t kSimBulkOutBuffer = kSimControlBuffer + kBufferData + kSimControlCapacity + 1;
inline constexpr std::uint16_t kSimBulkCapacity = 16384;
inline constexpr std::size_t kSimBulkInBuffer = kSimBulkOutBuffer + kBufferData + kSimBulkCapacity + 1;
// The bulk-in buffer takes the rest of 64 KiB, so a long reply (a history of 1001 records is some
// 200 KB) comes in few exchanges while every byte of the memory stays within reach of the 16-bit
// offset fields.
inline constexpr std::uint16_t kSimBulkInCapacity =
    static_cast<std::uint16_t>(0x10000 - kSimBulkInBuffer - kBufferData - 1);
inline constexpr std::uint16_t kSimPacketSize = 64;
inline constexpr std::size_t kSimMemorySize = kSimBulkInBuffer + kBufferData + kSimBulkInCapacity + 1;
static_assert(kSimMemorySize == 0x10000);

// Setup request types and requests.
inline constexpr std::uint8_t kVendorOut = 0x41;
inline constexpr std::uint8_t kVendorIn = 0xC1;
inline constexpr std::uint8_t kClassIn = 0xA1;  // printer class: GET_DEVICE_ID (request 0)
inline constexpr std::uint8_t kVendorRequest = 1;
inline constexpr std::uint16_t kDeviceIdLength = 4092;

// Every wait for an acknowledgement is limited to this many milliseconds.
inline constexpr int kAcknowledgeTimeoutMs = 500;

}  // namespace simmem
