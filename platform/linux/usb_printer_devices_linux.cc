#include "platform/linux/usb_printer_devices_linux.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

namespace {

namespace fs = std::filesystem;

// The usblp device-ID request: _IOC(_IOC_READ, 'P', 1, len), the kernel driver's ABI.
constexpr unsigned long UsbLpGetDeviceId(std::size_t length)
{
    return _IOC(_IOC_READ, 'P', 1, length);
}

// How far above a class entry's target its USB device may lie (the interface, then the device).
constexpr int kMaxLevelsToDevice = 6;

// The number N of a node name "lpN", or nullopt for any other name.
std::optional<unsigned long> NodeNumber(std::string_view name)
{
    if (name.size() < 3 || name.size() > 12 || name.substr(0, 2) != "lp")
        return std::nullopt;
    unsigned long number = 0;
    for (char c : name.substr(2)) {
        if (c < '0' || c > '9')
            return std::nullopt;
        number = number * 10 + static_cast<unsigned long>(c - '0');
    }
    return number;
}

// A sysfs attribute's text without its line end; nullopt when it cannot be read.
std::optional<std::string> ReadAttribute(const fs::path& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::array<char, 256> buffer{};
    ssize_t count;
    do {
        count = ::read(fd, buffer.data(), buffer.size());
    } while (count < 0 && errno == EINTR);
    ::close(fd);
    if (count < 0)
        return std::nullopt;
    std::string text(buffer.data(), static_cast<std::size_t>(count));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

// A four-digit hexadecimal id as sysfs writes it ("1f3c").
std::optional<std::uint16_t> ReadHexId(const fs::path& path)
{
    auto text = ReadAttribute(path);
    if (!text || text->empty() || text->size() > 4)
        return std::nullopt;
    unsigned value = 0;
    for (char c : *text) {
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else
            return std::nullopt;
        value = value * 16 + digit;
    }
    return static_cast<std::uint16_t>(value);
}

// Where a class entry leads: its link target (relative to the entry's folder) when it is a link,
// else the entry itself. Resolved by text so that only readlink touches the file system.
fs::path EntryTarget(const fs::path& entry)
{
    std::array<char, 4096> target{};
    ssize_t length = ::readlink(entry.c_str(), target.data(), target.size() - 1);
    if (length <= 0)
        return entry;
    fs::path link(std::string(target.data(), static_cast<std::size_t>(length)));
    if (link.is_absolute())
        return link.lexically_normal();
    return (entry.parent_path() / link).lexically_normal();
}

// The signal that ends a write its watch gave up on. Its handler does nothing and is installed
// without SA_RESTART, so the interrupted write returns EINTR.
int WakeSignal()
{
    return SIGRTMIN + 5;
}

void OnWake(int) {}

void InstallWakeHandler()
{
    static std::once_flag installed;
    std::call_once(installed, [] {
        struct sigaction action {};
        action.sa_handler = OnWake;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        sigaction(WakeSignal(), &action, nullptr);
    });
}

// How often the watch of a write looks for a stop request, and repeats its wake-up until the
// write has ended (a wake-up that came just before the write began would be lost).
constexpr std::chrono::milliseconds kWatchInterval{50};

// Watches one write on the calling thread from a thread of its own: at the time limit, or when a
// stop is requested, it interrupts the write with the wake signal until the write has ended.
class CWriteWatch {
public:
    enum EOutcome { NONE, TIMED_OUT, STOPPED };

    CWriteWatch(std::chrono::milliseconds limit, const std::function<bool()>& stopRequested)
        : m_writer(pthread_self()), m_deadline(std::chrono::steady_clock::now() + limit), m_stop(stopRequested)
    {
        // The watch takes no signal meant for the process: it starts with every signal blocked.
        sigset_t all;
        sigfillset(&all);
        sigset_t previous;
        pthread_sigmask(SIG_SETMASK, &all, &previous);
        m_thread = std::thread([this] { Watch(); });
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
    ~CWriteWatch() { Finish(); }
    CWriteWatch(const CWriteWatch&) = delete;
    CWriteWatch& operator=(const CWriteWatch&) = delete;

    // The write has ended: stops the watch and says whether it interrupted the write, and why.
    EOutcome Finish()
    {
        {
            std::lock_guard lock(m_mutex);
            m_bDone = true;
        }
        m_changed.notify_all();
        if (m_thread.joinable())
            m_thread.join();
        return m_outcome;
    }

private:
    void Watch()
    {
        std::unique_lock lock(m_mutex);
        while (!m_bDone) {
            if (m_outcome == NONE) {
                if (m_stop && m_stop())
                    m_outcome = STOPPED;
                else if (std::chrono::steady_clock::now() >= m_deadline)
                    m_outcome = TIMED_OUT;
            }
            if (m_outcome != NONE)
                pthread_kill(m_writer, WakeSignal());
            const auto next = std::chrono::steady_clock::now() + kWatchInterval;
            m_changed.wait_until(lock, m_outcome == NONE ? std::min(next, m_deadline) : next,
                                 [this] { return m_bDone; });
        }
    }

    const pthread_t m_writer;
    const std::chrono::steady_clock::time_point m_deadline;
    const std::function<bool()>& m_stop;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_bDone = false;
    EOutcome m_outcome = NONE;
    std::thread m_thread;
};

// While a write waits, the calling thread takes only the wake signal and, where it took them
// before, SIGINT and SIGTERM; the others wait until the write has ended.
class CWriteSignalMask {
public:
    CWriteSignalMask()
    {
        pthread_sigmask(SIG_SETMASK, nullptr, &m_previous);
        sigset_t mask;
        sigfillset(&mask);
        sigdelset(&mask, WakeSignal());
        for (const int signal : {SIGINT, SIGTERM})
            if (!sigismember(&m_previous, signal))
                sigdelset(&mask, signal);
        pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    }
    ~CWriteSignalMask() { pthread_sigmask(SIG_SETMASK, &m_previous, nullptr); }
    CWriteSignalMask(const CWriteSignalMask&) = delete;
    CWriteSignalMask& operator=(const CWriteSignalMask&) = delete;

private:
    sigset_t m_previous;
};

}  // namespace

std::vector<SUsbPrinterDevice> CLinuxUsbPrinterDevices::Enumerate()
{
    const fs::path classFolder = fs::path(m_strSysfsRoot) / "class" / "usbmisc";
    std::vector<std::pair<unsigned long, std::string>> names;
    if (DIR* folder = ::opendir(classFolder.c_str())) {
        while (dirent* entry = ::readdir(folder))
            if (auto number = NodeNumber(entry->d_name))
                names.emplace_back(*number, entry->d_name);
        ::closedir(folder);
    }
    std::sort(names.begin(), names.end());

    fs::path root = fs::path(m_strSysfsRoot).lexically_normal();
    if (!root.has_filename())
        root = root.parent_path();  // "/x/sys/" is "/x/sys"
    std::vector<SUsbPrinterDevice> devices;
    for (const auto& [number, name] : names) {
        fs::path folder = EntryTarget(classFolder / name);
        for (int level = 0; level < kMaxLevelsToDevice && folder.has_relative_path() && folder != root; ++level) {
            auto vendor = ReadHexId(folder / "idVendor");
            auto product = ReadHexId(folder / "idProduct");
            if (vendor && product) {
                SUsbPrinterDevice device;
                device.m_strNode = name;
                device.m_nVendorId = *vendor;
                device.m_nProductId = *product;
                device.m_strSerial = ReadAttribute(folder / "serial").value_or("");
                devices.push_back(std::move(device));
                break;
            }
            folder = folder.parent_path();
        }
    }
    return devices;
}

std::string CLinuxUsbPrinterDevices::NodePath(const SUsbPrinterDevice& device) const
{
    return (fs::path(m_strDeviceRoot) / "usb" / device.m_strNode).string();
}

UsbHandle CLinuxUsbPrinterDevices::Open(const SUsbPrinterDevice& device, int* error)
{
    if (!NodeNumber(device.m_strNode)) {
        if (error != nullptr)
            *error = ENOENT;
        return kNoUsbHandle;
    }
    int fd;
    do {
        fd = ::open(NodePath(device).c_str(), O_RDWR | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0 && error != nullptr)
        *error = errno;
    return fd < 0 ? kNoUsbHandle : fd;
}

SUsbIoResult CLinuxUsbPrinterDevices::ReadDeviceId(UsbHandle handle, std::uint8_t* buffer, std::size_t capacity)
{
    std::array<std::uint8_t, kUsbDeviceIdBufferSize> reply{};
    if (::ioctl(handle, UsbLpGetDeviceId(reply.size()), reply.data()) < 0)
        return SUsbIoResult::Failed(errno, "ioctl");
    return SUsbIoResult::Done(DeviceIdFromIoctlReply(reply.data(), reply.size(), buffer, capacity));
}

SUsbIoResult CLinuxUsbPrinterDevices::Write(UsbHandle handle, const std::uint8_t* data, std::size_t count)
{
    if (m_stopRequested && m_stopRequested())
        return SUsbIoResult::Failed(EINTR, "write");
    InstallWakeHandler();
    ssize_t written;
    int error;
    CWriteWatch::EOutcome outcome;
    {
        CWriteSignalMask mask;
        CWriteWatch watch(m_writeLimit, m_stopRequested);
        written = ::write(handle, data, count);
        error = errno;
        outcome = watch.Finish();
    }
    if (written >= 0)
        return SUsbIoResult::Done(static_cast<std::size_t>(written));
    if (error == EINTR && outcome == CWriteWatch::TIMED_OUT)
        error = ETIMEDOUT;
    return SUsbIoResult::Failed(error, "write");
}

void CLinuxUsbPrinterDevices::Close(UsbHandle handle)
{
    if (handle != kNoUsbHandle)
        ::close(handle);
}

std::size_t DeviceIdFromIoctlReply(const std::uint8_t* reply, std::size_t size, std::uint8_t* out, std::size_t capacity)
{
    if (size < 2)
        return 0;
    const std::size_t length = std::min<std::size_t>((std::size_t{reply[0]} << 8) | reply[1], size);
    if (length <= 2)
        return 0;
    const std::size_t count = std::min(length - 2, capacity);
    std::memcpy(out, reply + 2, count);
    return count;
}
