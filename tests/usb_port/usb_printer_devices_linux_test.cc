// The kernel printer driver's devices, read from a sysfs tree and /dev folder built in a temporary
// folder, and the USB port through them.
#include "platform/linux/usb_printer_devices_linux.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "discovery/temp_folder.h"
#include "app/usb_context_linux.h"
#include "ports/boot_command.h"
#include "ports/port_test_support.h"
#include "ports/usb_port.h"

namespace {

namespace fs = std::filesystem;

// Checks the Linux device list, the node's open, write and close, and the write limits with real
// files and system calls. CFakeUsbTree::Add lays down a device folder and the class link through
// which Enumerate finds it. AddFifoNode puts a FIFO where the printer's node would be, so Drain
// can read back exactly what was written. A FIFO filled to the brim stands for a printer that
// takes nothing, which the blocked-write tests use for the time limit and the stop request. The
// tests at the end run the whole port over such a tree and check where its roots come from.
struct SSysfsPrinter {
    std::string node;     // "lp0"
    std::string usbPort;  // "1-2": the USB device's folder
    // The id files end in a newline, as sysfs attributes do, so the reader has to cope with it.
    std::string vendor = "1f3c\n";
    // No value means that the file is not written at all, which differs from an empty file. The
    // same holds for the serial.
    std::optional<std::string> product = "4a13\n";
    std::optional<std::string> serial = "QX70SN0001\n";
};

// A sysfs and /dev tree as the kernel lays them out for usblp devices.
class CFakeUsbTree {
public:
    fs::path Sys() const { return m_folder.Path() / "sys"; }
    fs::path Dev() const { return m_folder.Path() / "dev"; }

    void Add(const SSysfsPrinter& printer)
    {
        // For port 1-2 and node lp0 the entry becomes .../usb1/1-2/1-2:1.0/usbmisc/lp0. The id
        // files lie in the 1-2 folder, three levels above the node's own, so the reader has to
        // climb to them.
        const fs::path device = fs::path("devices/pci0000:00/0000:00:14.0/usb1") / printer.usbPort;
        m_folder.Write("sys" / device / "idVendor", printer.vendor);
        if (printer.product)
            m_folder.Write("sys" / device / "idProduct", *printer.product);
        if (printer.serial)
            m_folder.Write("sys" / device / "serial", *printer.serial);
        const fs::path entry = device / (printer.usbPort + ":1.0") / "usbmisc" / printer.node;
        m_folder.Write("sys" / entry / "dev", "180:0\n");
        fs::create_directories(Sys() / "class/usbmisc");
        // The link is relative: from sys/class/usbmisc, "../.." leads to sys, where the entry's
        // path under devices begins. Opening the class folder's lp0 therefore lands inside the
        // device tree.
        fs::create_symlink(fs::path("../..") / entry, Sys() / "class/usbmisc" / printer.node);
    }
    // The node as a FIFO, held open here so that writes to it never block; Drain reads it.
    void AddFifoNode(const std::string& node)
    {
        fs::create_directories(Dev() / "usb");
        ASSERT_EQ(mkfifo((Dev() / "usb" / node).c_str(), 0600), 0);
        // With O_RDWR this descriptor is reader and writer at once, so the open does not wait for
        // a partner and the FIFO never reports end of file. O_NONBLOCK holds for this descriptor
        // only: a write through another open of the node can still block.
        m_fifo = open((Dev() / "usb" / node).c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(m_fifo, 0);
    }
    std::vector<std::uint8_t> Drain() const
    {
        std::vector<std::uint8_t> bytes;
        std::uint8_t buffer[4096];
        ssize_t count;
        // An empty FIFO makes the non-blocking read return -1, which ends the loop. A blocking
        // descriptor would hang here.
        while ((count = read(m_fifo, buffer, sizeof buffer)) > 0)
            bytes.insert(bytes.end(), buffer, buffer + count);
        return bytes;
    }
    ~CFakeUsbTree()
    {
        if (m_fifo >= 0)
            close(m_fifo);
    }

    CTempFolder m_folder;
    int m_fifo = -1;
};

// A device made by hand, for opening a node without listing the tree first.
SUsbPrinterDevice FakeNode(std::string node)
{
    return {std::move(node), 0x1F3C, 0x4A13, ""};
}

// Joins the names in list order, so one comparison checks both which devices are listed and how
// they are sorted.
std::string Nodes(const std::vector<SUsbPrinterDevice>& devices)
{
    std::string text;
    for (const auto& device : devices)
        text += (text.empty() ? "" : " ") + device.m_strNode;
    return text;
}

TEST(LinuxUsbPrinterDevices, ListsTheDriversDevicesByNodeNumber)
{
    CFakeUsbTree tree;
    // Added out of order on purpose. Sorted as text, lp10 would come before lp2; by number it
    // comes last. Upper-case and lower-case ids must read the same.
    tree.Add({"lp10", "1-4", "1F3C\n", "4A14\n", "TEN\n"});
    tree.Add({"lp2", "1-3", "04b8\n", "0005\n", "EPS\n"});
    tree.Add({"lp0", "1-2"});
    tree.Add({"lp4", "2-1", "1f3c\n", "4a10\n", std::nullopt});        // no serial
    tree.Add({"lp3", "2-2", "1f3c\n", std::nullopt});                  // no product id: not listed
    tree.Add({"lp5", "2-3", "zz3c\n", "4a13\n"});                      // unreadable vendor id: not listed
    tree.m_folder.Write("sys/class/usbmisc/hiddev0/dev", "180:96\n");  // another driver's node
    tree.m_folder.Write("sys/class/usbmisc/lp6/dev", "180:6\n");       // no USB device above it

    CLinuxUsbPrinterDevices devices(tree.Sys().string(), tree.Dev().string());
    const auto listed = devices.Enumerate();
    ASSERT_EQ(Nodes(listed), "lp0 lp2 lp4 lp10");
    EXPECT_EQ(UsbDeviceInstanceId(listed[0]), "USB\\VID_1F3C&PID_4A13\\QX70SN0001");
    EXPECT_EQ(UsbDeviceInstanceId(listed[1]), "USB\\VID_04B8&PID_0005\\EPS");
    EXPECT_EQ(UsbDeviceInstanceId(listed[2]), "USB\\VID_1F3C&PID_4A10\\");
    EXPECT_EQ(UsbDeviceInstanceId(listed[3]), "USB\\VID_1F3C&PID_4A14\\TEN");
    EXPECT_EQ(devices.NodePath(listed[0]), (tree.Dev() / "usb/lp0").string());

    // A trailing slash on the root must not change how the folders above a node are found.
    CLinuxUsbPrinterDevices slashed(tree.Sys().string() + "/", tree.Dev().string());
    EXPECT_EQ(Nodes(slashed.Enumerate()), "lp0 lp2 lp4 lp10");

    // Nothing is kept: a device gone from sysfs is gone from the next list.
    fs::remove(tree.Sys() / "class/usbmisc/lp0");
    EXPECT_EQ(Nodes(devices.Enumerate()), "lp2 lp4 lp10");
}

TEST(LinuxUsbPrinterDevices, NoDriverFolderListsNothing)
{
    CTempFolder folder;
    // Neither folder exists below the temporary one, so a missing class folder has to give an
    // empty list and no error.
    CLinuxUsbPrinterDevices devices((folder.Path() / "sys").string(), (folder.Path() / "dev").string());
    EXPECT_TRUE(devices.Enumerate().empty());
}

TEST(LinuxUsbPrinterDevices, OpensWritesAndClosesTheNode)
{
    CFakeUsbTree tree;
    tree.Add({"lp0", "1-2"});
    tree.AddFifoNode("lp0");
    CLinuxUsbPrinterDevices devices(tree.Sys().string(), tree.Dev().string());
    const auto listed = devices.Enumerate();
    ASSERT_EQ(listed.size(), 1u);

    UsbHandle handle = devices.Open(listed[0]);
    ASSERT_NE(handle, kNoUsbHandle);
    const auto bytes = Bytes("PIPE MONITOR");
    SUsbIoResult written = devices.Write(handle, bytes.data(), bytes.size());
    EXPECT_TRUE(written.Ok());
    EXPECT_EQ(written.m_nCount, bytes.size());
    // A FIFO answers no device-ID request: the failure carries the call and its errno.
    std::uint8_t id[16] = {};
    SUsbIoResult request = devices.ReadDeviceId(handle, id, sizeof id);
    EXPECT_FALSE(request.Ok());
    EXPECT_STREQ(request.m_pszCall, "ioctl");
    devices.Close(handle);
    // The bytes outlive the closed handle because the tree still holds the FIFO open. With its
    // last descriptor closed, a FIFO loses its contents.
    EXPECT_EQ(tree.Drain(), bytes);

    int error = 0;
    // Nothing named lp7 was created, so the errno of the failed open must come back through the
    // pointer.
    EXPECT_EQ(devices.Open(FakeNode("lp7"), &error), kNoUsbHandle);
    EXPECT_EQ(error, ENOENT);
    // This path would lead to the existing FIFO, so only a check of the name itself can refuse it.
    EXPECT_EQ(devices.Open(FakeNode("../usb/lp0"), &error), kNoUsbHandle) << "only driver node names";
}

// A printer that takes no data, as a FIFO whose buffer is full: the kernel's driver would block
// the write for ever.
class LinuxUsbBlockedWriteTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_tree.Add({"lp0", "1-2"});
        m_tree.AddFifoNode("lp0");
        const std::vector<std::uint8_t> fill(4096, 0x55);
        // Runs until the non-blocking write returns -1. Linux writes up to 4096 bytes to a pipe
        // whole or not at all, so no room is left at the end and the next blocking write has to
        // wait.
        while (write(m_tree.m_fifo, fill.data(), fill.size()) > 0) {
        }
        m_handle = m_devices.Open(FakeNode("lp0"));
        ASSERT_NE(m_handle, kNoUsbHandle);
    }
    void TearDown() override { m_devices.Close(m_handle); }

    // The write's result and how long it took.
    std::pair<SUsbIoResult, std::chrono::milliseconds> TimedWrite()
    {
        // The steady clock does not jump when the system time is set, so the bounds in the tests
        // hold.
        const auto start = std::chrono::steady_clock::now();
        const std::uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        SUsbIoResult result = m_devices.Write(m_handle, bytes, sizeof bytes);
        return {result,
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)};
    }

    CFakeUsbTree m_tree;
    // Built from the paths of m_tree, which must therefore be declared first.
    CLinuxUsbPrinterDevices m_devices{m_tree.Sys().string(), m_tree.Dev().string()};
    UsbHandle m_handle = kNoUsbHandle;
};

// Atomic because the handler may run on either thread while the test reads the count.
std::atomic<int> g_nOtherSignals{0};
void CountOtherSignal(int)
{
    ++g_nOtherSignals;
}

TEST_F(LinuxUsbBlockedWriteTest, AWriteThatBlocksPastTheLimitTimesOutAndOtherSignalsWait)
{
    // 400 ms leaves room for the signal at 100 ms to arrive well inside the wait. The empty
    // function means that there is no stop request to ask about.
    m_devices.SetWriteLimits(std::chrono::milliseconds(400), {});
    // A signal with a handler that does not restart calls comes in the middle: it must neither
    // end the write early nor be lost.
    struct sigaction action {};
    struct sigaction previous {};
    // The braces above left sa_flags at zero, so SA_RESTART is off and this signal would normally
    // end a blocked call with EINTR.
    action.sa_handler = CountOtherSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGUSR1, &action, &previous);
    g_nOtherSignals = 0;
    std::thread other([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        kill(getpid(), SIGUSR1);
    });
    const auto [result, taken] = TimedWrite();
    other.join();
    EXPECT_EQ(result.m_nError, ETIMEDOUT);
    EXPECT_STREQ(result.m_pszCall, "write");
    // The lower bound allows 10 ms for rounding of timers; it would catch a write ended by the
    // signal at 100 ms. The upper bound is wide so that a busy machine still passes.
    EXPECT_GE(taken.count(), 390);
    EXPECT_LT(taken.count(), 3000);
    // Waits up to 100 * 10 ms, one second, for the signal to be counted, and stops as soon as it
    // is.
    for (int i = 0; i < 100 && g_nOtherSignals == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(g_nOtherSignals, 1) << "the other signal is delivered after the write";
    // Handlers belong to the whole process, so the earlier one is put back for the tests that
    // follow.
    sigaction(SIGUSR1, &previous, nullptr);
}

TEST_F(LinuxUsbBlockedWriteTest, AStopRequestEndsABlockedWriteAtOnce)
{
    std::atomic<bool> stop{false};
    // With a limit of 60 s, an end within 2 s can only come from the stop request, which is raised
    // after 200 ms.
    m_devices.SetWriteLimits(std::chrono::seconds(60), [&stop] { return stop.load(); });
    std::thread requester([&stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stop = true;
    });
    const auto [result, taken] = TimedWrite();
    requester.join();
    EXPECT_EQ(result.m_nError, EINTR);
    EXPECT_LT(taken.count(), 2000);
    // Once stopped, no write starts.
    EXPECT_EQ(TimedWrite().first.m_nError, EINTR);
}

TEST(LinuxUsbPrinterDevices, DeviceIdDropsTheLengthAndStaysInsideTheReply)
{
    const std::string forty = "MFG:Vantor;MDL:QX-70;VER:1.90;MODE:NORM;";
    struct SCase {
        const char* name;
        std::vector<std::uint8_t> reply;
        std::size_t capacity;
        std::size_t expected;
    } cases[] = {
        {"length 42 with 40 bytes", {}, 1024, 40},
        {"length 0", {0x00, 0x00, 'M', 'D', 'L'}, 1024, 0},
        {"length 2 counts only itself", {0x00, 0x02, 'M', 'D', 'L'}, 1024, 0},
        {"length beyond the reply", std::vector<std::uint8_t>(1024, 'A'), 1024, 1022},
        {"more than the caller holds", {}, 10, 10},
        {"a reply shorter than the length", {0x00}, 1024, 0},
    };
    // Rows 0, 3 and 4 are completed here by index, so a new row between them shifts these numbers.
    cases[0].reply = {0x00, 0x2A};
    cases[0].reply.insert(cases[0].reply.end(), forty.begin(), forty.end());
    cases[3].reply[0] = 0xFF;
    cases[3].reply[1] = 0xFF;
    cases[4].reply = cases[0].reply;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> out(c.capacity, 0xEE);
        EXPECT_EQ(DeviceIdFromIoctlReply(c.reply.data(), c.reply.size(), out.data(), out.size()), c.expected);
        // Skipped when nothing is expected, since begin() + 2 would lie past the end of the
        // one-byte reply.
        if (c.expected > 0) {
            EXPECT_TRUE(
                std::equal(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(c.expected), c.reply.begin() + 2));
        }
    }
}

TEST(LinuxUsbPrinterDevices, ThePortSendsThroughTheRootsTheSettingsName)
{
    CFakeUsbTree tree;
    // lp0 is another maker's printer and has no node, so the port has to pass over it and send to
    // lp1.
    tree.Add({"lp0", "1-1", "04b8\n", "0005\n"});
    tree.Add({"lp1", "1-2"});
    tree.AddFifoNode("lp1");
    CMemorySettings user({{kUsbSysfsRootSetting, tree.Sys().string()}, {kUsbDeviceRootSetting, tree.Dev().string()}});
    CBuildConfigSettings defaults;
    CLayeredSettings settings(user, defaults);
    CLinuxUsbPrinterDevices devices = LinuxUsbPrinterDevices(settings);
    CRecordingClock clock;
    CGT510USBPort port(SUsbContext{&devices, &clock, &settings, {}});

    ASSERT_TRUE(port.SendBootCommand());
    const auto frame = BuildBootFrame();
    // The command goes out in three opens, but a FIFO keeps no borders between them: access code,
    // "PIPE MONITOR" and frame come out as one run of bytes.
    std::vector<std::uint8_t> expected = Bytes("OPEN CODE=" + BuildConfig().secondOpenCode + "PIPE MONITOR");
    expected.insert(expected.end(), frame.begin(), frame.end());
    EXPECT_EQ(tree.Drain(), expected);

    // Nobody reads while SendData runs, so the image must fit into the FIFO's buffer, by default
    // 64 KiB on Linux. A larger one would block the send.
    std::vector<std::uint8_t> image(10000);
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<std::uint8_t>(i);
    ASSERT_TRUE(port.SendData(image.data(), static_cast<std::uint32_t>(image.size()), 0));
    EXPECT_EQ(tree.Drain(), image);

    // The device ID request is refused by a FIFO: false and an empty text.
    std::string text = "left over";
    EXPECT_FALSE(port.GetDeviceId(text));
    EXPECT_EQ(text, "");

    // Without the link the search finds no printer, although the FIFO is still there. The text
    // then stays as it was, unlike the refused request above, which emptied it.
    fs::remove(tree.Sys() / "class/usbmisc/lp1");
    text = "left over";
    EXPECT_FALSE(port.GetDeviceId(text));
    EXPECT_EQ(text, "left over");
}

TEST(LinuxUsbPrinterDevices, UnsetOrEmptyRootsAreTheSystemsOwn)
{
    CMemorySettings settings;
    // One root is set to an empty text and the other is not set at all. NodePath shows the result
    // for the device root.
    settings.Set(kUsbSysfsRootSetting, "");
    CLinuxUsbPrinterDevices devices = LinuxUsbPrinterDevices(settings);
    EXPECT_EQ(devices.NodePath(SUsbPrinterDevice{"lp0", 0, 0, ""}), "/dev/usb/lp0");
}

}  // namespace
