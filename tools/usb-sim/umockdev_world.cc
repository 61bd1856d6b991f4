#include "umockdev_world.h"

#include <grp.h>
#include <link.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <umockdev.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "umockdev_usblp.h"
#include "umockdev_usbfs.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QX70_WORLD_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QX70_WORLD_SANITIZED 1
#endif
#endif
#ifdef QX70_WORLD_SANITIZED
#include <sanitizer/common_interface_defs.h>
#endif

extern char** environ;

namespace {

constexpr const char* kPreloadLibrary = "libumockdev-preload.so.0";
// The testbed's Unix sockets live below its folder and a socket path holds at most 108 bytes.
constexpr std::size_t kLongestTempDir = 48;
// Pause between two passes of the pump thread, so roughly the longest time a waiting transfer goes
// without being tried again.
constexpr auto kPumpInterval = std::chrono::microseconds(500);
// Longest sleep between two looks at the child. Its end and a pending signal are noticed within
// about this time, while a bus event wakes the loop early.
constexpr auto kWaitInterval = std::chrono::milliseconds(2);
// The world itself failed. This shares the exit code range with the command, which may return 125
// or 127 on its own account.
constexpr int kExitWorldFailed = 125;
// The same code a shell returns for a command it cannot find.
constexpr int kExitNotStarted = 127;

// The running child, or 0 when there is none. Atomic because the signal handler reads it.
std::atomic<pid_t> g_child{0};
// A signal that came while the child was being started; the waiting loop passes it on.
std::atomic<int> g_pendingSignal{0};
std::atomic<bool> g_worldRunning{false};

// Runs as a signal handler, so it may do no more than touch atomics and call kill: no locks, no
// allocation, no printing. With no child known yet, the signal is stored and WaitForChild delivers
// it.
void ForwardSignal(int signal)
{
    const pid_t child = g_child.load();
    if (child > 0) {
        kill(child, signal);
    } else {
        g_pendingSignal.store(signal);
    }
}

// Bus changes the printer reports from its own thread, handed to the world's thread. Shared with
// the listener so that a late report after the world is gone lands nowhere harmful.
struct SBusEvents {
    // Guards the queue. It is held just long enough to push or swap, so a reporting thread does
    // not wait for a whole plug-in or unplug.
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<int> events;  // EBusEvent values
};

// What the world's thread is told: the printer left or came back, or a client detached the
// kernel printer driver or bound it again.
enum EBusEvent { kEventUnplugged, kEventPlugged, kEventDriverUnbound, kEventDriverBound };

// The ASan runtime this process runs with as a shared library (g++'s), if any.
std::string LoadedAsanRuntime()
{
    std::string path;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            const char* name = info->dlpi_name;
            if (name != nullptr && std::strstr(name, "libasan.so") != nullptr) {
                *static_cast<std::string*>(data) = name;
                // A nonzero return ends the walk, so the first match wins. Without ASan the walk
                // runs to its end and the path stays empty.
                return 1;
            }
            return 0;
        },
        &path);
    return path;
}

// Matches a part of the path, so the folder and the version suffix do not matter:
// "libumockdev-preload.so" also finds a library loaded as libumockdev-preload.so.0.
bool LoadedLibrary(const char* part)
{
    struct SSearch {
        const char* part;
        bool found;
    } search{part, false};
    // The callback is a plain C function pointer and cannot capture, so both the name to look for
    // and the result travel through the data pointer.
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            auto* wanted = static_cast<SSearch*>(data);
            if (info->dlpi_name != nullptr && std::strstr(info->dlpi_name, wanted->part) != nullptr) {
                wanted->found = true;
                return 1;
            }
            return 0;
        },
        &search);
    return search.found;
}

// The items of a list such as LD_PRELOAD or a sanitizer's options: the non-empty runs of `text`
// between any of `separators`.
std::vector<std::string> ListItems(const std::string& text, const char* separators)
{
    std::vector<std::string> items;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find_first_of(separators, start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start)
            items.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return items;
}

// LD_PRELOAD for a process of the world: umockdev's preload, then what was preloaded already
// (without repeating it). No sanitizer runtime: most programs of the world are the system's
// (the shell, cupsd, lpinfo, lpstat, the CUPS usb backend), which a runtime checks nothing in
// and which hang in it (lpstat in glibc's locale lock); the world's sanitized programs carry
// their runtime themselves (WorldSanitizerOptions).
std::string WorldPreload(const char* existing)
{
    std::string preload = kPreloadLibrary;
    for (const std::string& item : ListItems(existing != nullptr ? existing : "", ": "))
        if (item.find("libumockdev-preload.so") == std::string::npos)
            preload += ":" + item;
    return preload;
}

// The option variables of the sanitizer runtimes that read their log_path while they start
// (UBSan's reads it at its first report, when the process is up).
constexpr const char* kSanitizerOptionVariables[] = {"ASAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"};
// Where the world's own process keeps its log_path across its new start with the preload.
constexpr const char* kReportPathVariable = "QX70_USB_SIM_REPORT_PATH";

// Sanitizer options (NAME=VALUE, separated by ':', ',' or white space) without log_path, whose
// value goes to `logPath`.
std::string WithoutLogPath(const std::string& options, std::string& logPath)
{
    std::string kept;
    for (const std::string& item : ListItems(options, ":, \t\n")) {
        if (item.rfind("log_path=", 0) == 0)
            logPath = item.substr(std::strlen("log_path="));
        else
            kept += (kept.empty() ? "" : ":") + item;
    }
    return kept;
}

// The sanitizer options of a process that starts under umockdev's preload, from `values` (the
// environment it would get), changed in place:
// - no log_path: a runtime makes the folders of its log_path with mkdir() while it initialises,
//   before libc is ready, and umockdev's preload wraps mkdir() and looks up the real one with
//   dlsym() there, after which the process runs without its environment (so without
//   UMOCKDEV_DIR, and the emulated devices are not there for it). Its reports go to its standard
//   error instead and end it with a failing exit status (halt_on_error, and ASan's and
//   LeakSanitizer's own), which the world passes on; the log_path is returned.
// - with g++'s shared ASan runtime, which wants to come first among the libraries, ASan accepts
//   umockdev's preload ahead of it (verify_asan_link_order=0); its interceptors still run, after
//   umockdev's wrappers.
std::string WorldSanitizerOptions(std::map<std::string, std::string>& values)
{
    std::string logPath;
    for (const char* variable : kSanitizerOptionVariables) {
        const auto found = values.find(variable);
        if (found != values.end())
            found->second = WithoutLogPath(found->second, logPath);
    }
    if (!LoadedAsanRuntime().empty()) {
        std::string& asan = values["ASAN_OPTIONS"];
        asan += (asan.empty() ? "" : ":") + std::string("verify_asan_link_order=0");
    }
    return logPath;
}

// Owners and modes of the printer's nodes as Debian's udev rules give them: the usbfs node
// root:lp 0664 (anyone may read the descriptors, only group lp may drive the device), the usblp
// node root:lp 0660. A world run by a normal user keeps its own ownership and only sets the modes.
constexpr mode_t kUsbfsNodeMode = 0664;
constexpr mode_t kUsblpNodeMode = 0660;

// Called after umockdev has made the node. If there is no group lp, or the owner cannot be
// changed, the mode is still set.
void GiveDebianPermissions(const std::string& path, mode_t mode)
{
    if (geteuid() == 0) {
        const group* lp = getgrnam("lp");
        if (lp != nullptr && chown(path.c_str(), 0, lp->gr_gid) != 0) {
            std::fprintf(stderr, "qx70-usb-sim: cannot give %s to root:lp: %s\n", path.c_str(), std::strerror(errno));
        }
    }
    chmod(path.c_str(), mode);
}

bool SerialIsPlain(const std::string& serial)
{
    // A USB string descriptor has a one-byte total length, two bytes of header and two bytes per
    // character, so 126 characters (254 bytes) are the most that fit.
    if (serial.empty() || serial.size() > 126)
        return false;
    for (char c : serial) {
        // Explicit ASCII ranges rather than isalnum, so the result does not depend on the locale.
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '_' || c == '.';
        if (!plain)
            return false;
    }
    return true;
}

// A sysfs attribute value in a umockdev record line: backslashes and newlines escaped.
std::string RecordValue(const std::string& value)
{
    // Works in one pass, so a backslash added here is not escaped again. An unescaped newline
    // would end the record line early and break the lines after it.
    std::string out;
    for (char c : value) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out;
}

std::string Hex(const std::vector<std::uint8_t>& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // High half first, two digits per byte: 0x12 0x01 becomes "1201".
    for (std::uint8_t byte : bytes) {
        out += digits[byte >> 4];
        out += digits[byte & 0x0F];
    }
    return out;
}

// The format must produce fewer than 64 characters or it is cut off. The longest used here, the
// device path on bus 127, has 49. A format with a single number simply ignores b.
std::string Format(const char* format, int a, int b = 0)
{
    char text[64];
    std::snprintf(text, sizeof(text), format, a, b);
    return text;
}

class CEmulatedUsbWorld {
public:
    // The device number starts one too low because PlugIn counts up first: with a first number of
    // 5 it begins at 4 and the first plug-in gets 5. An empty manufacturer or product keeps the
    // identity's default.
    CEmulatedUsbWorld(IUsbPrinterFunction& printer, const SEmulatedUsbOptions& options)
        : m_printer(printer), m_options(options), m_nDeviceNumber(options.firstDeviceNumber - 1)
    {
        m_identity.serial = options.serial;
        if (!options.manufacturer.empty())
            m_identity.manufacturer = options.manufacturer;
        if (!options.product.empty())
            m_identity.product = options.product;
    }

    ~CEmulatedUsbWorld()
    {
        m_printer.SetBusListener({});
        StopPump();
        // Clients still holding a node (a program the command left running) keep calling.
        for (auto* handler : m_handlers)
            DetachEmulatedNodeHandler(handler);
        if (m_pTestbed != nullptr)
            g_object_unref(m_pTestbed);
        for (auto* handler : m_handlers)
            g_object_unref(handler);
    }

    bool Build()
    {
        // Both checks run before anything is created, so a refusal leaves nothing to undo.
        if (!SerialIsPlain(m_options.serial)) {
            Complain("the serial number must be 1 to 126 letters, digits, '-', '_' or '.'");
            return false;
        }
        if (m_options.busNumber < 1 || m_options.busNumber > 127 || m_options.firstDeviceNumber < 1 ||
            m_options.firstDeviceNumber > 120) {
            Complain("bus and device numbers out of range");
            return false;
        }
        const char* tmp = std::getenv("TMPDIR");
        // Copied, because the setenv below may make the pointer from getenv invalid.
        if (tmp != nullptr)
            m_strCallerTempDir = tmp;
        // umockdev creates its folder below TMPDIR. A longer path is replaced by /tmp just for
        // that call and put back right after, so the command still sees the caller's value.
        m_bTempDirMoved = tmp != nullptr && std::strlen(tmp) > kLongestTempDir;
        if (m_bTempDirMoved)
            setenv("TMPDIR", "/tmp", 1);
        m_pTestbed = umockdev_testbed_new();
        if (m_bTempDirMoved)
            setenv("TMPDIR", m_strCallerTempDir.c_str(), 1);
        if (m_pTestbed == nullptr) {
            Complain("cannot create the umockdev testbed");
            return false;
        }
        // The returned string belongs to the caller, so it is copied and freed.
        char* root = umockdev_testbed_get_root_dir(m_pTestbed);
        m_strRoot = root;
        g_free(root);
        // Like /sys and /dev, the world is open to every user; its nodes check who may use them.
        chmod(m_strRoot.c_str(), 0755);

        m_pEvents = std::make_shared<SBusEvents>();
        std::weak_ptr<SBusEvents> events = m_pEvents;
        // Runs on the printer's thread and does nothing but queue the change. It holds a weak
        // pointer, so the listener does not keep the queue alive.
        m_printer.SetBusListener([events](bool connected) {
            if (auto target = events.lock()) {
                std::lock_guard lock(target->mutex);
                target->events.push_back(connected ? kEventPlugged : kEventUnplugged);
                target->changed.notify_all();
            }
        });
        // The listener is set before this check, so no change can fall between the two. If the
        // printer connects in that gap, it is plugged in here and the queued report is ignored
        // later because m_bPlugged is already true. A printer that is not connected yet starts the
        // world with an empty bus.
        if (m_printer.Connected() && !PlugIn())
            return false;
        m_pumpThread = std::thread([this] { PumpLoop(); });
        return true;
    }

    int Run(const std::vector<std::string>& command)
    {
        // The strings must stay alive and unchanged until the spawn, because envp holds pointers
        // into them.
        std::vector<std::string> environment = ChildEnvironment();
        std::vector<char*> argv;
        for (const auto& word : command)
            argv.push_back(const_cast<char*>(word.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& entry : environment)
            envp.push_back(entry.data());
        envp.push_back(nullptr);

        // Ignored and blocked signals are inherited by a new program. The child therefore gets an
        // empty signal mask and default actions, so that SIGPIPE, for example, ends the command
        // even if this process ignores it.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t none;
        sigset_t defaults;
        sigemptyset(&none);
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGINT);
        sigaddset(&defaults, SIGTERM);
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

        // Installed before the spawn, so that an interrupt meant for the command does not end this
        // process first and leave the child without its world.
        struct sigaction forward {};
        forward.sa_handler = ForwardSignal;
        sigemptyset(&forward.sa_mask);
        forward.sa_flags = SA_RESTART;
        struct sigaction oldInt {};
        struct sigaction oldTerm {};
        sigaction(SIGINT, &forward, &oldInt);
        sigaction(SIGTERM, &forward, &oldTerm);

        pid_t child = 0;
        g_pendingSignal.store(0);
        // posix_spawnp looks the program up in PATH and returns the error number directly instead
        // of setting errno.
        const int spawned = posix_spawnp(&child, argv[0], nullptr, &attributes, argv.data(), envp.data());
        posix_spawnattr_destroy(&attributes);
        int result = kExitNotStarted;
        if (spawned != 0) {
            std::fprintf(stderr, "qx70-usb-sim: cannot run %s: %s\n", command[0].c_str(), std::strerror(spawned));
        } else {
            g_child.store(child);
            result = WaitForChild(child);
            // Cleared once the child has been reaped, because the system may then give its process
            // ID to an unrelated process.
            g_child.store(0);
            // What the command wrote just before it ended may still sit in a pseudo-terminal.
            PumpOnce();
        }
        sigaction(SIGINT, &oldInt, nullptr);
        sigaction(SIGTERM, &oldTerm, nullptr);
        return result;
    }

private:
    // The printer sits on port 1 of its bus: bus 3 gives a path ending in usb3/3-1, and the
    // interface below it is 3-1:1.0, configuration 1 and interface 0.
    std::string UsbDevicePath() const
    {
        const int bus = m_options.busNumber;
        return Format("/sys/devices/pci0000:00/0000:00:14.0/usb%d/%d-1", bus, bus);
    }
    std::string InterfacePath() const { return UsbDevicePath() + Format("/%d-1:1.0", m_options.busNumber); }
    std::string UsblpPath() const { return InterfacePath() + "/usbmisc/lp0"; }
    // Depends on the current device number, so the path changes with each plug-in: bus 3 and
    // device 7 give /dev/bus/usb/003/007. Unplug must use it before the number moves on.
    std::string UsbfsNode() const { return Format("/dev/bus/usb/%03d/%03d", m_options.busNumber, m_nDeviceNumber); }

    // Inside the testbed's root, next to its dev folder, so parking and returning the node is a
    // plain rename.
    std::string UsblpParkedNode() const { return m_strRoot + "/lp0.away"; }

    // Builds the device list in umockdev's record format, one block per device with an empty line
    // between them and parents before children. P, N and L lines hold the sysfs path, the node and
    // a link, E lines uevent properties, A and H lines attributes as text and as hex.
    std::string Records() const
    {
        const int bus = m_options.busNumber;
        const int device = m_nDeviceNumber;
        const std::string node = UsbfsNode();
        std::string text;
        auto line = [&text](const std::string& kind, const std::string& content) {
            text += kind + ": " + content + "\n";
        };
        auto attribute = [&line](const std::string& name, const std::string& value) {
            // Attribute files in sysfs usually end with a newline, and clients may expect to strip
            // one.
            line("A", name + "=" + RecordValue(value + "\n"));
        };
        // Records leave out the leading "/sys" (4 characters) and, for nodes, "/dev/" (5
        // characters).
        line("P", UsbDevicePath().substr(4));
        if (m_options.usbfsDevice)
            line("N", node.substr(5));
        line("E", "SUBSYSTEM=usb");
        line("E", "DEVTYPE=usb_device");
        line("E", "DRIVER=usb");
        if (m_options.usbfsDevice)
            line("E", "DEVNAME=" + node);
        line("E", Format("BUSNUM=%03d", bus));
        line("E", Format("DEVNUM=%03d", device));
        line("E", "MAJOR=189");
        // Linux numbers usbfs nodes with 128 minors per bus, starting at bus 1 and device 1: bus
        // 3, device 7 gives 2 * 128 + 6 = 262.
        line("E", Format("MINOR=%d", (bus - 1) * 128 + device - 1));
        line("E", Format("PRODUCT=%x/", kUsbVendorId) + Format("%x/%x", kUsbProductId, m_identity.deviceRelease));
        line("E", "TYPE=0/0/0");
        attribute("idVendor", Format("%04x", kUsbVendorId));
        attribute("idProduct", Format("%04x", kUsbProductId));
        attribute("bcdDevice", Format("%04x", m_identity.deviceRelease));
        attribute("manufacturer", m_identity.manufacturer);
        attribute("product", m_identity.product);
        attribute("serial", m_identity.serial);
        attribute("busnum", Format("%d", bus));
        attribute("devnum", Format("%d", device));
        attribute("devpath", "1");
        attribute("speed", "480");
        attribute("version", " 2.00");
        attribute("bConfigurationValue", Format("%d", kUsbConfigurationValue));
        attribute("bNumConfigurations", "1");
        attribute("bNumInterfaces", " 1");
        attribute("bDeviceClass", "00");
        attribute("bDeviceSubClass", "00");
        attribute("bDeviceProtocol", "00");
        attribute("bMaxPacketSize0", "64");
        attribute("bmAttributes", "c0");
        attribute("maxchild", "0");
        attribute("authorized", "1");
        attribute("removable", "removable");
        // Given as hex because the descriptors are binary and contain zero bytes.
        line("H", "descriptors=" + Hex(BuildUsbDescriptors(m_identity)));
        text += "\n";

        line("P", InterfacePath().substr(4));
        line("E", "SUBSYSTEM=usb");
        line("E", "DEVTYPE=usb_interface");
        if (m_options.usblpNode)
            line("E", std::string("DRIVER=") + kUsbKernelDriver);
        line("E", Format("PRODUCT=%x/", kUsbVendorId) + Format("%x/%x", kUsbProductId, m_identity.deviceRelease));
        line("E", "TYPE=0/0/0");
        line("E", "INTERFACE=7/1/2");
        attribute("bInterfaceNumber", "00");
        attribute("bAlternateSetting", " 0");
        attribute("bNumEndpoints", "02");
        attribute("bInterfaceClass", "07");
        attribute("bInterfaceSubClass", "01");
        attribute("bInterfaceProtocol", "02");
        if (m_options.usblpNode) {
            // usblp shows the id as read at probe time, without its length and without a newline.
            line("A", "ieee1284_id=" + RecordValue(m_printer.DeviceId()));
            text += "\n";
            text += UsblpRecord();
        }
        return text;
    }

    // The class entry of the printer driver's node, usbmisc/lp0.
    std::string UsblpRecord() const
    {
        std::string text;
        auto line = [&text](const std::string& kind, const std::string& content) {
            text += kind + ": " + content + "\n";
        };
        line("P", UsblpPath().substr(4));
        // umockdev makes a node only once; on a return to the bus the old one comes back.
        if (!m_bUsblpNodeMade)
            line("N", "usb/lp0");
        line("E", "SUBSYSTEM=usbmisc");
        line("E", "DEVNAME=/dev/usb/lp0");
        line("E", "MAJOR=180");
        line("E", "MINOR=0");
        // Relative to the lp0 folder: three steps up lead past usbmisc and the interface to the
        // USB device, from where the interface is named again, for example 3-1:1.0.
        line("L", "device=../../../" + Format("%d-1:1.0", m_options.busNumber));
        return text;
    }

    // A client detached the kernel printer driver (or bound it again): its node goes away at
    // once (and comes back), calls waiting on it fail with ENODEV, and the world's thread takes
    // its class entry away (and lists it again). Runs on umockdev's thread inside the ioctl.
    void OnDriverBinding(bool bound)
    {
        if (!m_options.usblpNode)
            return;
        {
            // Held over the rename and the change of the face, so that a rename by PlugIn or
            // Unplug cannot come between them.
            std::lock_guard lock(m_nodeMutex);
            const std::string node = m_strRoot + "/dev/usb/lp0";
            if (bound) {
                rename(UsblpParkedNode().c_str(), node.c_str());
            } else {
                rename(node.c_str(), UsblpParkedNode().c_str());
            }
            if (CUsblpFace* usblp = m_pUsblpForBinding.load()) {
                if (bound) {
                    usblp->Rebind();
                } else {
                    usblp->Disconnect();
                }
            }
        }
        // Sysfs is left to the world's thread, which picks this up in HandleBusEvents.
        std::lock_guard lock(m_pEvents->mutex);
        m_pEvents->events.push_back(bound ? kEventDriverBound : kEventDriverUnbound);
        m_pEvents->changed.notify_all();
        if (m_options.verbose) {
            std::fprintf(stderr, "qx70-usb-sim: the printer driver was %s\n",
                         bound ? "bound again: /dev/usb/lp0 is back" : "detached: /dev/usb/lp0 is gone");
        }
    }

    bool PlugIn()
    {
        // A device that returns gets a new number, as on a real bus. After 127 the count goes on
        // at 2, since 1 belongs to the root hub.
        ++m_nDeviceNumber;
        if (m_nDeviceNumber > 127)
            m_nDeviceNumber = 2;
        std::unique_ptr<CUsbfsFace> usbfs;
        if (m_options.usbfsDevice) {
            // A new face for each plug-in, because the node's name carries the new device number.
            usbfs = std::make_unique<CUsbfsFace>(m_printer, m_identity, m_options.usblpNode);
            usbfs->SetDriverBindingListener([this](bool bound) { OnDriverBinding(bound); });
            if (!Attach(UsbfsNode(), *usbfs))
                return false;
        }
        // The printer driver's node keeps its name, so its face and handler are made once and used
        // again for later plug-ins.
        if (m_options.usblpNode && m_pUsblp == nullptr) {
            m_pUsblp = std::make_unique<CUsblpFace>(m_printer, m_options.busNumber, m_nDeviceNumber);
            m_pUsblpForBinding.store(m_pUsblp.get());
            if (!Attach("/dev/usb/lp0", *m_pUsblp))
                return false;
        }
        // The driver is ready before its node shows, as the kernel's is: a client that sees the
        // node come back may ask for the device ID at once.
        if (m_pUsblp) {
            std::lock_guard lock(m_facesMutex);
            m_pUsblp->Reconnect(m_nDeviceNumber);
        }
        // False on the first plug-in, when umockdev makes the node from the records below. Later
        // the parked node is moved back before the device is announced.
        if (m_bUsblpNodeMade) {
            std::lock_guard lock(m_nodeMutex);
            rename(UsblpParkedNode().c_str(), (m_strRoot + "/dev/usb/lp0").c_str());
        }
        GError* error = nullptr;
        if (!umockdev_testbed_add_from_string(m_pTestbed, Records().c_str(), &error)) {
            Complain(std::string("cannot add the device: ") + (error != nullptr ? error->message : "?"));
            if (error != nullptr)
                g_error_free(error);
            return false;
        }
        if (m_options.usbfsDevice)
            GiveDebianPermissions(m_strRoot + UsbfsNode(), kUsbfsNodeMode);
        if (m_options.usblpNode)
            GiveDebianPermissions(m_strRoot + "/dev/usb/lp0", kUsblpNodeMode);
        {
            std::lock_guard lock(m_facesMutex);
            // The list takes ownership under the lock because the pump thread walks it. m_pUsbfs
            // just points to the newest face.
            if (usbfs) {
                m_pUsbfs = usbfs.get();
                m_usbfsFaces.push_back(std::move(usbfs));
            }
            if (m_pUsblp)
                m_pUsblp->SetPseudoTerminal(umockdev_testbed_get_dev_fd(m_pTestbed, "/dev/usb/lp0"));
        }
        // Set after Records() was used, because UsblpRecord reads it to decide whether to ask for
        // the node.
        m_bUsblpNodeMade = m_bUsblpNodeMade || m_options.usblpNode;
        m_bUsblpListed = m_options.usblpNode;
        m_bPlugged = true;
        if (m_options.verbose) {
            std::fprintf(stderr, "qx70-usb-sim: the printer is on the bus (%s)\n",
                         m_options.usbfsDevice ? UsbfsNode().c_str() : "/dev/usb/lp0");
        }
        return true;
    }

    void Unplug()
    {
        if (!UmockdevPreloadActive() && !m_bWarnedNoUevents) {
            Complain("not running with the umockdev preload: hotplug listeners will not hear the bus change");
            m_bWarnedNoUevents = true;
        }
        {
            // The faces are told first, so calls that are still waiting end with ENODEV before the
            // nodes and sysfs entries go.
            std::lock_guard lock(m_facesMutex);
            if (m_pUsbfs != nullptr)
                m_pUsbfs->Disconnect();
            m_pUsbfs = nullptr;
            if (m_pUsblp) {
                m_pUsblp->Disconnect();
                m_pUsblp->SetPseudoTerminal(-1);
            }
        }
        // Children first, as the kernel takes them away; the nodes go with them.
        if (m_options.usblpNode) {
            // The node is parked outside /dev while the printer is away, so opening it fails.
            {
                // If a client had already detached the driver, the node is parked by now. The
                // rename then finds nothing to move and the parked node stays where it is.
                std::lock_guard lock(m_nodeMutex);
                rename((m_strRoot + "/dev/usb/lp0").c_str(), UsblpParkedNode().c_str());
            }
            // A driver detach may already have removed this entry, and it must not be announced as
            // removed twice.
            if (m_bUsblpListed) {
                umockdev_testbed_uevent(m_pTestbed, UsblpPath().c_str(), "remove");
                umockdev_testbed_remove_device(m_pTestbed, UsblpPath().c_str());
            }
            m_bUsblpListed = false;
        }
        umockdev_testbed_uevent(m_pTestbed, InterfacePath().c_str(), "remove");
        umockdev_testbed_remove_device(m_pTestbed, InterfacePath().c_str());
        umockdev_testbed_uevent(m_pTestbed, UsbDevicePath().c_str(), "remove");
        umockdev_testbed_remove_device(m_pTestbed, UsbDevicePath().c_str());
        if (m_options.usbfsDevice)
            unlink((m_strRoot + UsbfsNode()).c_str());
        m_bPlugged = false;
        if (m_options.verbose)
            std::fprintf(stderr, "qx70-usb-sim: the printer left the bus\n");
    }

    bool Attach(const std::string& node, IEmulatedNodeFace& face)
    {
        UMockdevIoctlBase* handler = NewEmulatedNodeHandler(face);
        // Kept before the attach is tried, so the destructor drops the reference even when
        // attaching fails.
        m_handlers.push_back(handler);
        GError* error = nullptr;
        if (!umockdev_testbed_attach_ioctl(m_pTestbed, node.c_str(), handler, &error)) {
            Complain("cannot attach the handler of " + node + ": " + (error != nullptr ? error->message : "?"));
            if (error != nullptr)
                g_error_free(error);
            return false;
        }
        // Every user's calls reach the handler; whether a user may open the node is the node's
        // own owner and mode.
        chmod((m_strRoot + "/ioctl" + node).c_str(), 0777);
        return true;
    }

    void HandleBusEvents()
    {
        std::deque<int> events;
        {
            // The events are taken out in one swap and handled without the lock, so other threads
            // can report more while a plug-in is running.
            std::lock_guard lock(m_pEvents->mutex);
            events.swap(m_pEvents->events);
        }
        for (int event : events) {
            // Each event is checked against the present state, so repeated reports do no harm: of
            // two "plugged" in a row the second is skipped. An unplug followed by a plug runs
            // both, and the printer comes back under a new number.
            if (event == kEventPlugged && !m_bPlugged) {
                PlugIn();
            } else if (event == kEventUnplugged && m_bPlugged) {
                Unplug();
            } else if (event == kEventDriverUnbound && m_bPlugged && m_bUsblpListed) {
                umockdev_testbed_uevent(m_pTestbed, UsblpPath().c_str(), "remove");
                umockdev_testbed_remove_device(m_pTestbed, UsblpPath().c_str());
                m_bUsblpListed = false;
            } else if (event == kEventDriverBound && m_bPlugged && !m_bUsblpListed) {
                GError* error = nullptr;
                // Just the class entry is added, since the device and interface entries stayed in
                // sysfs during the detach.
                if (!umockdev_testbed_add_from_string(m_pTestbed, UsblpRecord().c_str(), &error)) {
                    Complain(std::string("cannot list the printer driver's node again: ") +
                             (error != nullptr ? error->message : "?"));
                    if (error != nullptr)
                        g_error_free(error);
                } else {
                    m_bUsblpListed = true;
                }
            }
        }
    }

    int WaitForChild(pid_t child)
    {
        for (;;) {
            int status = 0;
            const pid_t done = waitpid(child, &status, WNOHANG);
            if (done == child) {
                if (WIFEXITED(status))
                    return WEXITSTATUS(status);
                // The shell's convention: a child ended by SIGTERM (15) gives 143.
                if (WIFSIGNALED(status))
                    return 128 + WTERMSIG(status);
                continue;
            }
            if (done < 0 && errno != EINTR)
                return kExitWorldFailed;
            // The exchange empties the slot in the same step, so a stored signal is passed on
            // once.
            if (const int signal = g_pendingSignal.exchange(0); signal != 0)
                kill(child, signal);
            {
                std::unique_lock lock(m_pEvents->mutex);
                // The lock is released at the end of this block, because HandleBusEvents takes the
                // same mutex and it cannot be locked twice by one thread.
                m_pEvents->changed.wait_for(lock, kWaitInterval, [this] { return !m_pEvents->events.empty(); });
            }
            HandleBusEvents();
        }
    }

    // Called by the pump thread and once by Run after the child has ended, with the lock keeping
    // the two apart.
    void PumpOnce()
    {
        std::lock_guard lock(m_facesMutex);
        for (auto& face : m_usbfsFaces)
            face->Pump();
        if (m_pUsblp)
            m_pUsblp->Pump();
    }

    void PumpLoop()
    {
        while (!m_bStopPump.load()) {
            PumpOnce();
            // Sleeps without the lock, which gives PlugIn and Unplug their chance to take it.
            std::this_thread::sleep_for(kPumpInterval);
        }
    }

    void StopPump()
    {
        m_bStopPump.store(true);
        // There is no thread to join when Build stopped early. A thread that is still joinable
        // when destroyed would end the whole process.
        if (m_pumpThread.joinable())
            m_pumpThread.join();
    }

    std::vector<std::string> ChildEnvironment() const
    {
        std::map<std::string, std::string> values;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text = *entry;
            const auto equals = text.find('=');
            if (equals != std::string::npos)
                values[text.substr(0, equals)] = text.substr(equals + 1);
        }
        const auto existing = values.find("LD_PRELOAD");
        values["LD_PRELOAD"] = WorldPreload(existing != values.end() ? existing->second.c_str() : nullptr);
        values["UMOCKDEV_DIR"] = m_strRoot;
        for (const auto& entry : m_options.environment) {
            const auto equals = entry.find('=');
            if (equals != std::string::npos && equals > 0)
                values[entry.substr(0, equals)] = entry.substr(equals + 1);
        }
        WorldSanitizerOptions(values);
        values.erase(kReportPathVariable);
        std::vector<std::string> out;
        for (const auto& [name, value] : values)
            out.push_back(name + "=" + value);
        return out;
    }

    void Complain(const std::string& text) const { std::fprintf(stderr, "qx70-usb-sim: %s\n", text.c_str()); }

    // A reference, so the printer function must outlive the world.
    IUsbPrinterFunction& m_printer;
    const SEmulatedUsbOptions m_options;
    SUsbDeviceIdentity m_identity;
    int m_nDeviceNumber;
    bool m_bPlugged = false;
    // Once true it stays true, also while the printer is away, because the parked node still
    // exists.
    bool m_bUsblpNodeMade = false;
    bool m_bWarnedNoUevents = false;
    bool m_bTempDirMoved = false;
    std::string m_strCallerTempDir;
    std::string m_strRoot;
    UMockdevTestbed* m_pTestbed = nullptr;
    // One reference per attached handler. They are kept until the world ends, so the list grows
    // with each plug-in that has a usbfs node.
    std::vector<UMockdevIoctlBase*> m_handlers;
    std::shared_ptr<SBusEvents> m_pEvents;

    // Keeps the pump thread out while PlugIn adds a usbfs face or Unplug disconnects the current
    // ones.
    std::mutex m_facesMutex;
    // Faces of earlier plug-ins stay attached to their old nodes, answering ENODEV.
    std::vector<std::unique_ptr<CUsbfsFace>> m_usbfsFaces;
    // Not owned; null while the printer is away.
    CUsbfsFace* m_pUsbfs = nullptr;
    std::unique_ptr<CUsblpFace> m_pUsblp;
    // The same face for umockdev's thread, which must not take m_facesMutex (it holds the usbfs
    // face's lock while it reports a driver change).
    std::atomic<CUsblpFace*> m_pUsblpForBinding{nullptr};
    std::mutex m_nodeMutex;       // renames of the printer driver's node
    bool m_bUsblpListed = false;  // usbmisc/lp0 is in sysfs (world's thread only)

    std::atomic<bool> m_bStopPump{false};
    std::thread m_pumpThread;
};

}  // namespace

bool UmockdevPreloadActive()
{
    return LoadedLibrary("libumockdev-preload.so");
}

void ReexecWithUmockdevPreload(char** argv)
{
    constexpr const char* kMarker = "QX70_USB_SIM_PRELOADED";
    if (UmockdevPreloadActive() || std::getenv(kMarker) != nullptr) {
        // Started again with the preload: the reports go where the caller asked, now that the
        // runtime may make the folder.
#ifdef QX70_WORLD_SANITIZED
        if (const char* logPath = std::getenv(kReportPathVariable); logPath != nullptr && *logPath != '\0')
            __sanitizer_set_report_path(logPath);
#endif
        return;
    }
    std::map<std::string, std::string> values;
    for (const char* variable : kSanitizerOptionVariables)
        if (const char* value = std::getenv(variable))
            values[variable] = value;
    const std::string logPath = WorldSanitizerOptions(values);
    for (const auto& [name, value] : values)
        setenv(name.c_str(), value.c_str(), 1);
    if (!logPath.empty())
        setenv(kReportPathVariable, logPath.c_str(), 1);
    setenv("LD_PRELOAD", WorldPreload(std::getenv("LD_PRELOAD")).c_str(), 1);
    setenv(kMarker, "1", 1);
    execv("/proc/self/exe", argv);
    std::fprintf(stderr, "qx70-usb-sim: cannot start again with the umockdev preload: %s\n", std::strerror(errno));
}

// Returns the command's own exit code, 128 plus the signal number if a signal ended it, 127 if it
// was not started, or 125 if the world failed.
int RunInEmulatedUsb(IUsbPrinterFunction& printer, const SEmulatedUsbOptions& options,
                     const std::vector<std::string>& command)
{
    if (command.empty()) {
        std::fprintf(stderr, "qx70-usb-sim: no command to run\n");
        return kExitNotStarted;
    }
    // umockdev allows one testbed in a process at a time.
    if (g_worldRunning.exchange(true)) {
        std::fprintf(stderr, "qx70-usb-sim: an emulated USB world is already running in this process\n");
        return kExitWorldFailed;
    }
    int result = kExitWorldFailed;
    {
        // The inner block ends the world, and with it the testbed, before the flag is cleared, so
        // a following call cannot meet a testbed that still exists.
        CEmulatedUsbWorld world(printer, options);
        if (world.Build())
            result = world.Run(command);
    }
    g_worldRunning.store(false);
    return result;
}
