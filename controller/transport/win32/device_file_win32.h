#pragma once
// The USB printer driver's device file as the Windows USB transport uses it: opened by its
// device-interface path, driven with three I/O controls and plain reads and writes.
// CWin32DeviceFile is the real one (CreateFileA, DeviceIoControl, ReadFile, WriteFile); tests
// fake it.
#include <cstddef>
#include <cstdint>
#include <string>

// The printer driver's I/O controls.
inline constexpr std::uint32_t kIoctlParQueryDeviceId = 0x16000C;
inline constexpr std::uint32_t kIoctlUsbPrintVendorGetCommand = 0x22003C;
inline constexpr std::uint32_t kIoctlUsbPrintVendorSetCommand = 0x220038;

class IDeviceFile {
public:
    virtual ~IDeviceFile() = default;
    // Opens the path for reading and writing, unshared (overlapped when asked). False when it
    // cannot be opened; an open file is closed first.
    virtual bool Open(const std::string& path, bool overlapped) = 0;
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;
    // An I/O control: false when the driver fails it; `returned` the output bytes it wrote.
    virtual bool Control(std::uint32_t code, const void* in, std::size_t inLength, void* out, std::size_t outLength,
                         std::size_t& returned) = 0;
    virtual bool Read(void* buffer, std::size_t length, std::size_t& transferred) = 0;
    virtual bool Write(const void* data, std::size_t length, std::size_t& transferred) = 0;
};

class CWin32DeviceFile : public IDeviceFile {
public:
    CWin32DeviceFile() = default;
    ~CWin32DeviceFile() override;
    CWin32DeviceFile(const CWin32DeviceFile&) = delete;
    CWin32DeviceFile& operator=(const CWin32DeviceFile&) = delete;
    bool Open(const std::string& path, bool overlapped) override;
    void Close() override;
    bool IsOpen() const override { return m_hFile != nullptr; }
    bool Control(std::uint32_t code, const void* in, std::size_t inLength, void* out, std::size_t outLength,
                 std::size_t& returned) override;
    bool Read(void* buffer, std::size_t length, std::size_t& transferred) override;
    bool Write(const void* data, std::size_t length, std::size_t& transferred) override;

private:
    void* m_hFile = nullptr;  // HANDLE; null while closed
};
