// The umockdev faces of the emulated printer against real clients: libusb, the CUPS usb backend
// and system calls on /dev/usb/lp0, each run as a command inside the world.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "scripted_printer.h"
#include "umockdev_world.h"

namespace {

constexpr const char* kDeviceId = "MFG:Vantor;MDL:QX-70;CMD:PJL;CLS:PRINTER;DES:Vantor QX-70;";

std::vector<std::uint8_t> Pattern(std::size_t size)
{
    std::vector<std::uint8_t> data(size);
    for (std::size_t i = 0; i < size; ++i)
        data[i] = static_cast<std::uint8_t>((i * 7) ^ (i >> 9));
    return data;
}

std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

class UsbEmulationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/qx70-usbemu-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
        m_options.serial = "QX70T" + std::to_string(getpid());
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    // Runs the test client inside the world and returns its report.
    std::map<std::string, std::string> RunClient(const std::vector<std::string>& arguments, int expectedExit = 0)
    {
        const std::string report = (m_dir / "report").string();
        std::vector<std::string> command{QX70_USB_CLIENT, report};
        command.insert(command.end(), arguments.begin(), arguments.end());
        EXPECT_EQ(RunInEmulatedUsb(m_printer, m_options, command), expectedExit);
        std::map<std::string, std::string> values;
        std::istringstream lines(ReadFile(report));
        for (std::string line; std::getline(lines, line);) {
            const auto equals = line.find('=');
            if (equals != std::string::npos)
                values[line.substr(0, equals)] = line.substr(equals + 1);
        }
        return values;
    }

    int RunShell(const std::string& script)
    {
        return RunInEmulatedUsb(m_printer, m_options, {"/bin/sh", "-c", script});
    }

    std::filesystem::path m_dir;
    SEmulatedUsbOptions m_options;
    CScriptedPrinter m_printer{kDeviceId};
};

TEST_F(UsbEmulationTest, LibusbSeesAndDrivesThePrinter)
{
    auto report = RunClient({"probe"});
    const std::map<std::string, std::string> expected{
        {"printers", "1"},
        {"open", "0"},
        {"manufacturer", "Vantor"},
        {"product", "QX-70"},
        {"serial", m_options.serial},
        {"interface", "7/1/2"},
        {"endpoints", "01,82"},
        {"device_descriptor_matches", "1"},
        // The printer driver holds the interface until it is detached.
        {"driver_active", "1"},
        {"claim_with_driver", "LIBUSB_ERROR_BUSY"},
        {"detach", "0"},
        {"driver_active_after_detach", "0"},
        {"usblp_while_detached", std::to_string(ENOENT)},
        {"usbmisc_gone_while_detached", "1"},
        {"claim", "0"},
        {"vendor_out", "5"},
        {"vendor_in", "olleh"},
        {"vendor_unknown", "LIBUSB_ERROR_PIPE"},
        {"device_id_transfer", std::to_string(std::strlen(kDeviceId) + 2)},
        {"device_id_length", std::to_string(std::strlen(kDeviceId) + 2)},
        {"device_id", kDeviceId},
        {"bulk_in_empty", "LIBUSB_ERROR_TIMEOUT"},
        {"bulk_in", "STATUS"},
        {"release", "0"},
        {"attach", "0"},
        {"driver_active_after_attach", "1"},
        {"usblp_after_attach", "0"},
        {"usbmisc_back_after_attach", "1"},
    };
    for (const auto& [key, value] : expected) {
        EXPECT_EQ(report[key], value) << key;
    }
    // The vendor requests reached the printer with their setup packets as sent.
    bool sawStore = false;
    for (const auto& setup : m_printer.ControlRequests()) {
        if (setup.request == kScriptStore) {
            sawStore = true;
            EXPECT_EQ(setup.requestType, 0x40);
            EXPECT_EQ(setup.value, 0x1234);
            EXPECT_EQ(setup.length, 5);
        }
    }
    EXPECT_TRUE(sawStore);
}

TEST_F(UsbEmulationTest, WithoutTheKernelDriverTheInterfaceIsFreeAndThereIsNoUsblpNode)
{
    // The world Wine's USB bus driver needs: it claims the interface through libusb without
    // detaching anything first.
    m_options.usblpNode = false;
    auto report = RunClient({"probe"});
    const std::map<std::string, std::string> expected{
        {"printers", "1"},
        {"driver_active", "0"},
        {"claim_with_driver", "LIBUSB_SUCCESS / LIBUSB_TRANSFER_COMPLETED"},
        {"usblp_while_detached", std::to_string(ENOENT)},
        {"vendor_out", "5"},
        {"vendor_in", "olleh"},
        {"bulk_in", "STATUS"},
    };
    for (const auto& [key, value] : expected) {
        EXPECT_EQ(report[key], value) << key;
    }
}

TEST_F(UsbEmulationTest, BulkOutArrivesExactly)
{
    constexpr std::size_t kSize = 1 << 20;
    auto report = RunClient({"bulk", std::to_string(kSize)});
    EXPECT_EQ(report["claim"], "0");
    EXPECT_EQ(report["bulk_out"], "LIBUSB_SUCCESS / LIBUSB_TRANSFER_COMPLETED");
    EXPECT_EQ(report["transferred"], std::to_string(kSize));
    EXPECT_TRUE(m_printer.Received() == Pattern(kSize)) << "received " << m_printer.Received().size() << " bytes";
}

TEST_F(UsbEmulationTest, BulkOutWaitsWhileThePrinterTakesPieces)
{
    // A printer that takes a little at a time still gets every byte, in order.
    m_printer.SetBulkOutLimit(1000);
    constexpr std::size_t kSize = 50000;
    auto report = RunClient({"bulk", std::to_string(kSize)});
    EXPECT_EQ(report["transferred"], std::to_string(kSize));
    EXPECT_TRUE(m_printer.Received() == Pattern(kSize));
}

TEST_F(UsbEmulationTest, BulkOutTimesOutWhileThePrinterRefuses)
{
    m_printer.SetBulkOutLimit(0);
    auto report = RunClient({"bulk", "4096", "200"});
    EXPECT_EQ(report["bulk_out"], "LIBUSB_ERROR_TIMEOUT");
    EXPECT_EQ(report["transferred"], "0");
}

TEST_F(UsbEmulationTest, TransfersInFlightFailWhenThePrinterLeaves)
{
    // The printer takes nothing and then restarts: the waiting bulk OUT ends with "no device",
    // well before its own time limit, as does a write() waiting on /dev/usb/lp0.
    using std::chrono::milliseconds;
    m_printer.SetBulkOutLimit(0);
    m_printer.RestartOnRefusal(milliseconds(100));
    auto report = RunClient({"bulk", "4096", "20000"});
    EXPECT_EQ(report["bulk_out"], "LIBUSB_ERROR_NO_DEVICE");
    EXPECT_LT(std::stol(report["elapsed_us"]), 15000000L);
    while (!m_printer.Connected())
        std::this_thread::sleep_for(milliseconds(10));

    m_printer.RestartOnRefusal(milliseconds(100));
    report = RunClient({"lp", "4096"});
    EXPECT_EQ(report["open"], "0");
    EXPECT_EQ(report["write"], "0");
    EXPECT_EQ(report["write_errno"], std::to_string(ENODEV));
    EXPECT_EQ(m_printer.Restarts(), 2);
}

TEST_F(UsbEmulationTest, AClientThatEndsWithoutReleasingFreesTheInterface)
{
    const std::string client = QX70_USB_CLIENT;
    const std::string first = (m_dir / "first").string();
    const std::string second = (m_dir / "second").string();
    ASSERT_EQ(RunShell(client + " " + first + " claim-exit && " + client + " " + second + " bulk 1000"), 0);
    EXPECT_NE(ReadFile(first).find("claim=0"), std::string::npos) << ReadFile(first);
    EXPECT_NE(ReadFile(second).find("claim=0"), std::string::npos) << ReadFile(second);
    EXPECT_EQ(m_printer.Received().size(), 1000u);
}

TEST_F(UsbEmulationTest, AnInterfaceClaimedByOneClientIsBusyAndBoundToUsbfsForAnother)
{
    auto report = RunClient({"claim-other"});
    EXPECT_EQ(report["claim"], "0");
    EXPECT_EQ(report["driver_active_other"], "0");  // libusb counts usbfs as no kernel driver
    EXPECT_EQ(report["claim_other"], "LIBUSB_ERROR_BUSY");
    EXPECT_EQ(report["driver_other"], "usbfs");
}

TEST_F(UsbEmulationTest, DataLeftWaitingByAKilledClientNeverReachesThePrinter)
{
    // The printer refuses data; a client waiting in a bulk OUT, then one waiting in a write() to
    // /dev/usb/lp0, is killed; then the printer takes data again. As with the kernel, which drops
    // a closed descriptor's transfers, nothing of theirs arrives.
    m_printer.SetBulkOutLimit(0);
    const std::string client = std::string(QX70_USB_CLIENT) + " " + (m_dir / "report").string();
    for (const char* writer : {" bulk 4096 20000", " lp 4096"}) {
        SCOPED_TRACE(writer);
        const std::string script = client + writer + " & sleep 0.3; kill -9 $!; wait; sleep 0.2; " + client +
                                   " control 0x40 0x11 0 && sleep 0.2";
        EXPECT_EQ(RunShell(script), 0);
        EXPECT_TRUE(m_printer.Received().empty()) << m_printer.Received().size() << " bytes arrived";
        m_printer.SetBulkOutLimit(0);
    }
}

TEST_F(UsbEmulationTest, NothingOnTheBusWhileThePrinterIsAway)
{
    m_printer.SetConnected(false);
    EXPECT_EQ(RunShell("test ! -e /sys/bus/usb/devices/1-1 && test ! -e /sys/class/usbmisc/lp0 && "
                       "test -z \"$(ls /dev/bus/usb/001 2>/dev/null)\""),
              0);
}

TEST_F(UsbEmulationTest, PrinterLeavesTheBusAndComesBack)
{
    auto report = RunClient({"hotplug"});
    EXPECT_EQ(report["has_hotplug"], "1");
    EXPECT_EQ(m_printer.Restarts(), 1);
    EXPECT_EQ(report["left"], "1");
    EXPECT_EQ(report["arrived"], "1");
    EXPECT_EQ(report["old_handle"], "LIBUSB_ERROR_NO_DEVICE");
    // Back with a new address on the bus, the same serial.
    EXPECT_NE(report["address_after"], report["address_before"]);
    EXPECT_EQ(report["serial_after"], m_options.serial);
}

// The world's commands are mostly the system's (the shell, the CUPS tools and backend): no
// sanitizer runtime is preloaded into them, and no sanitizer log_path reaches them, since a
// runtime that makes its log folder while it starts under umockdev's preload loses its
// environment, and with it the emulated devices.
TEST_F(UsbEmulationTest, CommandsGetNoSanitizerRuntimeAndNoLogFolder)
{
    m_options.environment = {"TSAN_OPTIONS=halt_on_error=1:log_path=/tmp/qx70-none/tsan:second_deadlock_stack=1",
                             "ASAN_OPTIONS=log_path=/tmp/qx70-none/asan detect_leaks=1", "LSAN_OPTIONS=log_path=/x/l"};
    const auto out = m_dir / "environment";
    ASSERT_EQ(RunShell("printf '%s\\n' \"$LD_PRELOAD\" \"$TSAN_OPTIONS\" \"$ASAN_OPTIONS\" \"$LSAN_OPTIONS\" > " +
                       out.string()),
              0);
    std::istringstream lines(ReadFile(out));
    std::string preload, tsan, asan, lsan;
    std::getline(lines, preload);
    std::getline(lines, tsan);
    std::getline(lines, asan);
    std::getline(lines, lsan);
    EXPECT_EQ(preload, "libumockdev-preload.so.0");
    EXPECT_EQ(tsan, "halt_on_error=1:second_deadlock_stack=1");
    // Under g++'s ASan the world's own programs accept umockdev's preload ahead of their runtime.
    EXPECT_TRUE(asan == "detect_leaks=1" || asan == "detect_leaks=1:verify_asan_link_order=0") << asan;
    EXPECT_EQ(lsan, "");
}

TEST_F(UsbEmulationTest, CupsUsbBackendListsThePrinter)
{
    const auto out = m_dir / "list";
    ASSERT_EQ(RunShell(std::string(QX70_CUPS_USB_BACKEND) + " > " + out.string() + " 2> " + (m_dir / "err").string()),
              0)
        << ReadFile(m_dir / "err");
    const std::string listing = ReadFile(out);
    EXPECT_NE(listing.find("direct usb://Vantor/QX-70?serial=" + m_options.serial + " "), std::string::npos) << listing;
}

TEST_F(UsbEmulationTest, CupsUsbBackendPrintsAJobOntoBulkOut)
{
    const auto job = m_dir / "job";
    const std::vector<std::uint8_t> data = Pattern(300000);
    std::ofstream(job, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    m_options.environment = {"DEVICE_URI=usb://Vantor/QX-70?serial=" + m_options.serial};
    const int status = RunShell(std::string(QX70_CUPS_USB_BACKEND) + " 1 tester firmware 1 '' " + job.string() +
                                " 2> " + (m_dir / "err").string());
    EXPECT_EQ(status, 0) << ReadFile(m_dir / "err");
    EXPECT_TRUE(m_printer.Received() == data) << "received " << m_printer.Received().size() << " bytes";
}

TEST_F(UsbEmulationTest, UsblpNodeWithItsSysfsEntry)
{
    constexpr std::size_t kSize = 200000;
    auto report = RunClient({"lp", std::to_string(kSize)});
    const std::string id = kDeviceId;
    const std::map<std::string, std::string> expected{
        {"usbmisc_nodes", "1"},
        {"interface_class", "07"},
        {"idVendor", "1f3c"},
        {"idProduct", "4a13"},
        {"serial", m_options.serial},
        {"ieee1284_id", id},
        {"device_realpath", "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0"},
        {"open", "0"},
        {"ioctl", "0"},
        {"id_length", std::to_string(id.size() + 2)},
        {"id", id},
        // Cut to the caller's six bytes, the full length kept; nothing written past them.
        {"id_small", "00" + std::string(1, "0123456789abcdef"[((id.size() + 2) >> 4) & 15]) +
                         std::string(1, "0123456789abcdef"[(id.size() + 2) & 15]) + "4d46473a5555"},
        {"unknown_ioctl", std::to_string(ENOTTY)},
        {"write", "1"},
        {"tail", "1"},
        {"writev", "11"},
        {"partial_writes", "0"},
    };
    for (const auto& [key, value] : expected) {
        EXPECT_EQ(report[key], value) << key;
    }
    std::vector<std::uint8_t> want = Pattern(kSize);
    for (char c : std::string("TAILVEC1\nVEC2\r\n"))
        want.push_back(static_cast<std::uint8_t>(c));
    const std::vector<std::uint8_t> got = m_printer.Received();
    EXPECT_TRUE(got == want) << "received " << got.size() << " bytes of " << want.size();
}

TEST_F(UsbEmulationTest, UsblpDeviceIdIsCutAsTheDriverCutsIt)
{
    // An id longer than usblp's buffer: 1023 bytes come back, the length field is the printer's.
    const std::string id = "MFG:Vantor;MDL:QX-70;DES:" + std::string(1500, 'x') + ";";
    CScriptedPrinter printer(id);
    const std::string report = (m_dir / "report").string();
    ASSERT_EQ(RunInEmulatedUsb(printer, m_options, {QX70_USB_CLIENT, report, "lp", "0"}), 0);
    const std::string text = ReadFile(report);
    EXPECT_NE(text.find("\nioctl=0\n"), std::string::npos) << text.substr(0, 300);
    EXPECT_NE(text.find("\nid_length=" + std::to_string(id.size() + 2) + "\n"), std::string::npos);
    EXPECT_NE(text.find("\nid=" + id.substr(0, 1021) + "\n"), std::string::npos);
}

TEST_F(UsbEmulationTest, UsblpWriteReturnsWhatThePrinterTook)
{
    // A printer taking 1000 bytes at a time makes write() return short counts; a writer that goes
    // on with the rest still delivers every byte in order.
    m_printer.SetBulkOutLimit(1000);
    constexpr std::size_t kSize = 20000;
    auto report = RunClient({"lp", std::to_string(kSize)});
    EXPECT_EQ(report["write"], "1");
    EXPECT_NE(report["partial_writes"], "0");
    const std::vector<std::uint8_t> got = m_printer.Received();
    ASSERT_GE(got.size(), kSize);
    EXPECT_TRUE(std::vector<std::uint8_t>(got.begin(), got.begin() + kSize) == Pattern(kSize));
}

TEST_F(UsbEmulationTest, UsblpWriteBlocksWhileRefusedUntilASignalComes)
{
    m_printer.SetBulkOutLimit(0);
    std::thread accept([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(900));
        m_printer.SetBulkOutLimit(SIZE_MAX);
    });
    auto report = RunClient({"lp-interrupted"});
    accept.join();
    EXPECT_EQ(report["write"], std::to_string(-EINTR));
    EXPECT_GE(std::stol(report["elapsed_ms"]), 250);
    EXPECT_LT(std::stol(report["elapsed_ms"]), 800);
    const std::vector<std::uint8_t> got = m_printer.Received();
    EXPECT_EQ(std::string(got.begin(), got.end()), "BLOCKD") << "the interrupted write's bytes were still on their way";
}

TEST_F(UsbEmulationTest, UsblpNodeGoesAndComesBackWithThePrinter)
{
    m_printer.RestartLater(std::chrono::milliseconds(100), std::chrono::milliseconds(1000));
    auto report = RunClient({"lp-return"});
    EXPECT_EQ(report["gone"], "1");
    EXPECT_EQ(report["open_while_gone"], std::to_string(ENOENT));
    EXPECT_EQ(report["back"], "1");
    EXPECT_EQ(report["opened"], "60");
    EXPECT_EQ(report["answered"], "60");
}

TEST_F(UsbEmulationTest, WorksFromALongTemporaryFolder)
{
    // The testbed's sockets must stay within 108 bytes: a long TMPDIR is set aside for the
    // testbed, and the command still gets the caller's.
    const auto longDir = m_dir / std::string(100, 't');
    std::filesystem::create_directories(longDir);
    setenv("TMPDIR", longDir.c_str(), 1);
    auto report = RunClient({"probe"});
    EXPECT_EQ(report["claim"], "0");
    const auto out = m_dir / "tmpdir";
    EXPECT_EQ(RunShell("printf %s \"$TMPDIR\" > " + out.string()), 0);
    unsetenv("TMPDIR");
    EXPECT_EQ(ReadFile(out), longDir.string());
}

TEST_F(UsbEmulationTest, ExitStatusAsAShellReportsIt)
{
    struct SCase {
        const char* script;
        int status;
    };
    for (const SCase& c : {SCase{"exit 0", 0}, SCase{"exit 3", 3}, SCase{"kill -TERM $$", 128 + SIGTERM}}) {
        SCOPED_TRACE(c.script);
        EXPECT_EQ(RunShell(c.script), c.status);
    }
    EXPECT_EQ(RunInEmulatedUsb(m_printer, m_options, {"/nonexistent/program"}), 127);
    m_options.serial = "bad serial;rm";
    EXPECT_EQ(RunShell("exit 0"), 125);
}

TEST_F(UsbEmulationTest, TerminationIsForwardedToTheCommand)
{
    // The command has SIGTERM sent to the world's own process; it reaches the command, whose trap
    // ends its waiting child and then itself with 42.
    EXPECT_EQ(RunShell("sleep 30 & trap 'kill $!; exit 42' TERM; kill -TERM $PPID; wait"), 42);
}

TEST_F(UsbEmulationTest, CommandSeesThePreloadAndTheTestbed)
{
    const auto out = m_dir / "env";
    ASSERT_EQ(RunShell("echo \"$LD_PRELOAD\" > " + out.string() +
                       "; test -d \"$UMOCKDEV_DIR/sys\" && ls /dev/bus/usb/001 >> " + out.string()),
              0);
    const std::string text = ReadFile(out);
    EXPECT_NE(text.find("libumockdev-preload.so.0"), std::string::npos) << text;
    EXPECT_NE(text.find("005"), std::string::npos) << text;
}

}  // namespace
