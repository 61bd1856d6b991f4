// The USB printer-class port against devices in memory.
#include "ports/usb_port.h"

#include <memory>

#include "fakes/fake_usb_printer_devices.h"
#include "ports/boot_command.h"
#include "ports/port_factory.h"
#include "ports/port_settings.h"
#include "ports/port_test_support.h"

namespace {

// Drives the port's searches, sends and boot command against scripted fake printers and compares
// what reached them, write by write. Plug adds a printer to the fake's list, and MakePort builds a
// port from m_context, so printers, settings and the log hook are put in place before the
// operation runs. The fake turns each successful open into a session that holds the node, the
// sizes offered, the bytes taken and whether it was closed, and the tests read their results from
// there. The last tests need no fixture: they check id matching, id text, the time limit and the
// factory.
constexpr std::uint16_t kVantor = 0x1F3C;

// The shift term breaks the 256-byte period that i * 7 has on its own. Byte 0 is 0 and byte 4096
// is 8, so two 4096-byte pieces that are swapped or sent twice no longer compare equal to the
// image.
std::vector<std::uint8_t> Pattern(std::size_t size)
{
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7 + (i >> 9));
    return bytes;
}

// Keeps each report as a (sent, total) pair in the order of arrival, so a test can compare the
// whole sequence at once.
class CRecordingProgress : public IProgressObserver {
public:
    void OnBytesSent(std::uint64_t sent, std::uint64_t total) override { m_reports.emplace_back(sent, total); }
    std::vector<std::pair<std::uint64_t, std::uint64_t>> m_reports;
};

class UsbPortTest : public ::testing::Test {
protected:
    // The defaults describe a printer the port supports. The reference is to the element stored in
    // m_printers, so what a test changes through it is what the port meets. Use it at once and do
    // not keep it across another Plug.
    SFakeUsbPrinter& Plug(std::string node = "lp0", std::uint16_t product = 0x4A13, std::uint16_t vendor = kVantor)
    {
        m_devices.m_printers.push_back({FakeUsbDevice(std::move(node), vendor, product)});
        return m_devices.m_printers.back();
    }
    // The port is built from m_context as it stands at this call, so a test that wants a log sets
    // m_context.m_log first.
    std::unique_ptr<CGT510USBPort> MakePort() { return std::make_unique<CGT510USBPort>(m_context); }

    CFakeUsbPrinterDevices m_devices;
    CRecordingClock m_clock;
    CMemorySettings m_user;
    CBuildConfigSettings m_defaults;
    // Members are built in declaration order, so both layers must stand above this line. A value a
    // test puts into m_user later still reaches the port, and it wins over the build's default.
    CLayeredSettings m_settings{m_user, m_defaults};
    // Holds the addresses of the members above and must stay below them. The empty last field is
    // the log hook: no log unless a test sets one.
    SUsbContext m_context{&m_devices, &m_clock, &m_settings, {}};
};

TEST_F(UsbPortTest, DeviceIdIsTheReplyUpToItsFirstZeroByte)
{
    const std::string forty = "MFG:Vantor;MDL:QX-70;VER:1.90;MODE:NORM;";
    ASSERT_EQ(forty.size(), 40u);
    // The zero-byte row gives its length of 20 explicitly: 10 characters, the zero and 9 more.
    // Without the length the string would end at the zero and the row would test nothing.
    struct SCase {
        const char* name;
        std::optional<std::string> reply;
        bool expected;
        std::string text;
    } cases[] = {
        {"40 bytes of ASCII", forty, true, forty},
        {"a zero byte ends the text", std::string("MDL:QX-70;\0VER:9.99;", 20), true, "MDL:QX-70;"},
        {"the whole buffer", std::string(kUsbDeviceIdSize, 'A'), true, std::string(kUsbDeviceIdSize, 'A')},
        {"the request fails", std::nullopt, false, ""},
        {"an empty reply", std::string(), false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_devices.m_printers.clear();
        Plug().m_deviceId = c.reply;
        // A failure after the printer was opened must empty the text, which only shows if
        // something was in it before.
        std::string text = "left over";
        EXPECT_EQ(MakePort()->GetDeviceId(text), c.expected);
        EXPECT_EQ(text, c.text);
        // The port from MakePort is a temporary and is gone by this line, so a handle still
        // counted here would be a leak.
        EXPECT_EQ(m_devices.OpenHandles(), 0);
    }
}

TEST_F(UsbPortTest, EveryOperationFailsWithoutAPrinterAndLeavesTheTextAlone)
{
    Plug("lp0", 0x4A11);                      // the maker's, but not a product this port drives
    Plug("lp1", 0x4A13, 0x1F3D);              // another vendor
    Plug("lp2", 0x4A13).m_bOpenable = false;  // supported, but it does not open
    auto port = MakePort();
    std::string text = "unchanged";
    std::uint8_t byte = 0x55;
    EXPECT_FALSE(port->GetDeviceId(text));
    EXPECT_EQ(text, "unchanged");
    EXPECT_FALSE(port->SendBootCommand());
    EXPECT_FALSE(port->SendData(&byte, 1, 0));
    // A send of nothing still has to find and open a printer, so it fails here as well.
    EXPECT_FALSE(port->SendData(nullptr, 0, 0));
    EXPECT_TRUE(m_devices.m_sessions.empty());
    // Four operations ran above, and each one tried lp2 once: 4 failed opens. A port that also
    // tried lp0 or lp1 would change what is recorded here.
    EXPECT_EQ(m_devices.m_nFailedOpens, 4) << "only the supported device is tried, once per search";
}

TEST_F(UsbPortTest, ThePortWithoutAContextReachesNothing)
{
    // Every pointer in this context is null, so each operation has to fail before it reaches for
    // devices, clock or settings.
    CGT510USBPort port{SUsbContext{}};
    std::string text = "unchanged";
    EXPECT_FALSE(port.GetDeviceId(text));
    EXPECT_EQ(text, "unchanged");
    EXPECT_FALSE(port.SendBootCommand());
    EXPECT_FALSE(port.SendData(nullptr, 0, 0));
    // With no settings there is no code to append, and only the prefix is left.
    EXPECT_STREQ(port.GetOpenCode(), "OPEN CODE=");
}

TEST_F(UsbPortTest, TheFirstSupportedDeviceThatOpensIsUsed)
{
    // lp0 has another vendor, lp1 is supported but does not open, and lp2 is the first that does.
    // lp3 would open too, so a single session on lp2 shows that the search stops at the first
    // success.
    Plug("lp0", 0x1234, 0x04B8);
    Plug("lp1", 0x4A10).m_bOpenable = false;
    Plug("lp2", 0x4A14);
    Plug("lp3", 0x4A13);
    std::string text;
    ASSERT_TRUE(MakePort()->GetDeviceId(text));
    ASSERT_EQ(m_devices.m_sessions.size(), 1u);
    EXPECT_EQ(m_devices.m_sessions[0].m_strNode, "lp2");
}

TEST_F(UsbPortTest, SendDataWritesPiecesOfTheChunkSizeCappedAt4096)
{
    const auto image = Pattern(10000);
    // Chunk 0 and chunks above 4096 both give pieces of 4096: 10000 = 4096 + 4096 + 1808. A
    // smaller chunk is used as it is, so 1000 gives ten equal pieces.
    struct SCase {
        std::uint32_t chunk;
        std::vector<std::size_t> pieces;
    } cases[] = {
        {0, {4096, 4096, 1808}},
        {4096, {4096, 4096, 1808}},
        {5000, {4096, 4096, 1808}},
        {1000, std::vector<std::size_t>(10, 1000)},
        {3, {}},  // filled below: 3333 pieces of 3 and one of 1
    };
    // Addresses the last row by its index, so a row inserted before it means changing the 4. 3333
    // * 3 = 9999, which leaves one byte.
    cases[4].pieces.assign(3333, 3);
    cases[4].pieces.push_back(1);
    Plug();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chunk);
        // The fake is shared by all rows, so the sessions of the previous row must go before this
        // one is counted.
        m_devices.m_sessions.clear();
        ASSERT_TRUE(MakePort()->SendData(image.data(), static_cast<std::uint32_t>(image.size()), c.chunk));
        ASSERT_EQ(m_devices.m_sessions.size(), 1u) << "one open for the whole send";
        EXPECT_EQ(m_devices.m_sessions[0].m_offered, c.pieces);
        EXPECT_EQ(m_devices.m_sessions[0].m_data, image);
        EXPECT_TRUE(m_devices.m_sessions[0].m_bClosed);
    }
}

TEST_F(UsbPortTest, TheRestOfAPartlyTakenPieceGoesBeforeTheNextPiece)
{
    const auto image = Pattern(5000);
    // Each write takes at most 1500 bytes. The first piece shrinks from 4096 to 2596 to 1096, and
    // only then come the 904 bytes left of 5000. The remainder is never topped up with bytes of
    // the next piece.
    Plug().m_nMaxTake = 1500;
    ASSERT_TRUE(MakePort()->SendData(image.data(), 5000, 0));
    const auto& session = m_devices.m_sessions.at(0);
    EXPECT_EQ(session.m_offered, (std::vector<std::size_t>{4096, 2596, 1096, 904}));
    EXPECT_EQ(session.m_data, image);
}

TEST_F(UsbPortTest, EmptyWritesAreRetriedAndIdleDevicesGiveUp)
{
    const auto image = Pattern(6000);
    Plug();
    // Two writes that take nothing, then the rest: all bytes arrive, in order.
    m_devices.m_writeScript = {{0, 0}, {0, 0}, {100, 0}};
    auto port = MakePort();
    ASSERT_TRUE(port->SendData(image.data(), 6000, 0));
    EXPECT_EQ(m_devices.m_sessions.at(0).m_data, image);
    // The first two writes take nothing, so 4096 is offered three times. The third takes 100 and
    // leaves 3996. The script is then used up, the device takes everything, and the last piece is
    // 6000 - 4096 = 1904.
    EXPECT_EQ(m_devices.m_sessions.at(0).m_offered, (std::vector<std::size_t>{4096, 4096, 4096, 3996, 1904}));
    EXPECT_EQ(m_clock.m_sleeps.size(), 2u) << "a pause after each write that took nothing";

    // A device that takes nothing is given up after a bounded number of writes. Idle writes
    // that are followed by progress start the count afresh.
    m_devices.m_sessions.clear();
    m_clock.m_sleeps.clear();
    m_devices.m_writeScript.clear();
    // Each idle run stops one short of the limit, with a single accepted byte between them. A
    // counter that was not reset by that byte would reach the limit in the second run and fail the
    // send.
    for (int i = 0; i < kUsbMaxWritesWithoutProgress - 1; ++i)
        m_devices.m_writeScript.push_back({0, 0});
    m_devices.m_writeScript.push_back({1, 0});
    for (int i = 0; i < kUsbMaxWritesWithoutProgress - 1; ++i)
        m_devices.m_writeScript.push_back({0, 0});
    ASSERT_TRUE(port->SendData(image.data(), 6000, 0));
    EXPECT_EQ(m_devices.m_sessions.at(0).m_data, image);

    m_devices.m_sessions.clear();
    // The script is used up by now, so the device's own limit decides. Taking 0 bytes each time,
    // it is offered the first piece until the bound is reached, and the handle must still be
    // closed.
    m_devices.m_printers[0].m_nMaxTake = 0;
    EXPECT_FALSE(port->SendData(image.data(), 6000, 0));
    EXPECT_EQ(m_devices.m_sessions.at(0).m_offered.size(), static_cast<std::size_t>(kUsbMaxWritesWithoutProgress));
    EXPECT_TRUE(m_devices.m_sessions.at(0).m_bClosed);
}

// The driver has the bytes of an interrupted write in flight: repeating them would send them
// twice. A write that timed out, was interrupted by a stop or found the printer gone fails the
// send, and the log says why where the user can act on it.
TEST_F(UsbPortTest, InterruptedTimedOutAndLostWritesFailTheSendAndAreNotRepeated)
{
    const auto image = Pattern(6000);
    Plug();
    std::vector<std::string> log;
    // The hook is set before MakePort is called in the loop, and it collects into a local that
    // outlives each port.
    m_context.m_log = [&log](const std::string& line) { log.push_back(line); };
    // A value other than the default of 10, so the "3 s" in the expected message proves that the
    // setting was read.
    m_user.Set(kUsbWriteTimeoutSetting, "3");
    struct SCase {
        int error;
        const char* logged;
    };
    // Each row pairs the errno of the second write with the one line the log must hold. A null
    // pointer stands for an empty log.
    for (const SCase& c : {SCase{EINTR, nullptr},
                           SCase{ETIMEDOUT,
                                 "the printer took no data for 3 s on lp0: the send failed "
                                 "(UsbWriteTimeoutSeconds sets how long to wait)."},
                           SCase{ENODEV, "the printer left the bus during the send (lp0)."}}) {
        SCOPED_TRACE(c.error);
        m_devices.m_sessions.clear();
        log.clear();
        // The first piece goes through and the second, 6000 - 4096 = 1904 bytes, fails. Seeing
        // 1904 offered once shows that it was not tried again.
        m_devices.m_writeScript = {{4096, 0}, {0, c.error}};
        auto port = MakePort();
        EXPECT_FALSE(port->SendData(image.data(), 6000, 0));
        EXPECT_EQ(m_devices.m_sessions.at(0).m_offered, (std::vector<std::size_t>{4096, 1904}));
        EXPECT_TRUE(m_devices.m_sessions.at(0).m_bClosed);
        EXPECT_EQ(log, c.logged ? std::vector<std::string>{c.logged} : std::vector<std::string>{});
    }
}

TEST(UsbWriteTimeLimit, IsTheSettingInSecondsOrTenSeconds)
{
    CMemorySettings settings;
    EXPECT_EQ(UsbWriteTimeLimit(settings), std::chrono::seconds(10));
    // Zero, a negative number, a word and an empty text all fall back to the default and never
    // become a limit of their own.
    for (const char* bad : {"0", "-4", "soon", ""}) {
        settings.Set(kUsbWriteTimeoutSetting, bad);
        EXPECT_EQ(UsbWriteTimeLimit(settings), std::chrono::seconds(10)) << bad;
    }
    settings.Set(kUsbWriteTimeoutSetting, "25");
    EXPECT_EQ(UsbWriteTimeLimit(settings), std::chrono::seconds(25));
}

// A printer that does not open is named with the cause and what to do, once for repeated tries.
TEST_F(UsbPortTest, APrinterThatDoesNotOpenIsNamedWithTheCause)
{
    Plug().m_bOpenable = false;
    std::vector<std::string> log;
    m_context.m_log = [&log](const std::string& line) { log.push_back(line); };
    auto port = MakePort();
    std::string id;
    EXPECT_FALSE(port->GetDeviceId(id));
    // The second try on the same port fails in the same way and must not add a second line to the
    // log.
    EXPECT_FALSE(port->GetDeviceId(id));
    ASSERT_EQ(log.size(), 1u);
    // rfind with position 0 yields 0 only if the line starts with this text, so what follows the
    // rule's name may change freely.
    EXPECT_EQ(log[0].rfind("cannot open lp0: permission denied. Give your user access to the printer: install the "
                           "udev rule 70-vantor-qx70.rules",
                           0),
              0u)
        << log[0];
    EXPECT_NE(UsbOpenFailureText("/dev/usb/lp0", EBUSY).find("cannot open /dev/usb/lp0: the device is busy"),
              std::string::npos);
    EXPECT_NE(UsbOpenFailureText("/dev/usb/lp0", EIO).find("cannot open /dev/usb/lp0: Input/output error"),
              std::string::npos);
}

TEST_F(UsbPortTest, AFailedWriteEndsTheSendAndTheRestIsNotSent)
{
    const auto image = Pattern(12000);
    Plug();
    // The second write fails with EIO. The third piece of 3808 bytes must never be offered, so
    // 4096 bytes are all that arrived.
    m_devices.m_writeScript = {{4096, 0}, {0, EIO}};
    EXPECT_FALSE(MakePort()->SendData(image.data(), 12000, 0));
    const auto& session = m_devices.m_sessions.at(0);
    EXPECT_EQ(session.m_offered, (std::vector<std::size_t>{4096, 4096}));
    EXPECT_EQ(session.m_data.size(), 4096u);
    EXPECT_TRUE(session.m_bClosed);
}

TEST_F(UsbPortTest, CountZeroOpensAndClosesThePrinter)
{
    auto port = MakePort();
    EXPECT_FALSE(port->SendData(nullptr, 0, 0)) << "no printer";
    Plug();
    EXPECT_TRUE(port->SendData(nullptr, 0, 0));
    ASSERT_EQ(m_devices.m_sessions.size(), 1u);
    EXPECT_TRUE(m_devices.m_sessions[0].m_offered.empty());
    EXPECT_TRUE(m_devices.m_sessions[0].m_bClosed);
    // Now a printer is there, so the refusal comes from the null pointer together with a count
    // that is not zero.
    EXPECT_FALSE(port->SendData(nullptr, 1, 0)) << "bytes promised but none given";
}

TEST_F(UsbPortTest, SendDataReportsProgressAfterEachPiece)
{
    const auto image = Pattern(9000);
    Plug();
    // The port is given this object's address. Declared before the port, the observer is destroyed
    // after it.
    CRecordingProgress progress;
    auto port = MakePort();
    port->SetProgressObserver(&progress);
    ASSERT_TRUE(port->SendData(image.data(), 9000, 0));
    // The first number is the running total and not the size of the piece: 4096, then 8192, then
    // 9000 of 9000.
    EXPECT_EQ(progress.m_reports,
              (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{4096, 9000}, {8192, 9000}, {9000, 9000}}));
    progress.m_reports.clear();
    ASSERT_TRUE(port->SendBootCommand());
    EXPECT_TRUE(progress.m_reports.empty()) << "the boot command is no part of the image";
}

TEST_F(UsbPortTest, TheBootCommandIsThreePiecesInThreeOpens)
{
    // A user's first code is set only to show that it has no effect: the code sent is still the
    // build's second one.
    m_user.Set(kFirstOpenCodeSetting, std::string(500, 'f'));
    Plug();
    auto port = MakePort();
    ASSERT_TRUE(port->SendBootCommand());
    // Leaves out sessions in which no data was taken, so exactly the three pieces of the command
    // remain, in the order sent.
    const auto pieces = m_devices.SessionsWithData();
    ASSERT_EQ(pieces.size(), 3u);
    const std::string code(pieces[0].m_data.begin(), pieces[0].m_data.end());
    EXPECT_EQ(code, "OPEN CODE=" + BuildConfig().secondOpenCode);
    // Ten characters of prefix and a code of 500. This is below the 4096 cap, so the access code
    // fits in one write.
    EXPECT_EQ(code.size(), 510u);
    EXPECT_EQ(std::string(port->GetOpenCode()), code);
    EXPECT_EQ(pieces[1].m_data, Bytes("PIPE MONITOR"));
    EXPECT_EQ(HexDump(pieces[2].m_data), "00 12 42 4F 4F 54 5F 55 70 64 61 74 65 4D 61 69 6E 20 30 0A E8");
    for (const auto& piece : pieces)
        EXPECT_EQ(piece.m_offered.size(), 1u);
    EXPECT_EQ(m_devices.OpenHandles(), 0);
}

TEST_F(UsbPortTest, TheAccessCodeFollowsTheUsersSecondCode)
{
    const std::string code(500, 's');
    m_user.Set(kSecondOpenCodeSetting, code);
    EXPECT_EQ(std::string(MakePort()->GetOpenCode()), "OPEN CODE=" + code);
}

TEST_F(UsbPortTest, TheBootCommandStopsAtTheFirstPieceThatFails)
{
    Plug();
    // The access code goes in one write; "PIPE MONITOR" fails.
    m_devices.m_writeScript = {{510, 0}, {0, EIO}};
    EXPECT_FALSE(MakePort()->SendBootCommand());
    // The session of the failed piece took no bytes and is missing from this list. It is still the
    // last entry of m_sessions, with the 12 bytes of "PIPE MONITOR" offered.
    const auto pieces = m_devices.SessionsWithData();
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0].m_data.size(), 510u);
    EXPECT_EQ(m_devices.m_sessions.back().m_offered, (std::vector<std::size_t>{12})) << "no frame after the failure";
    EXPECT_EQ(m_devices.OpenHandles(), 0);
}

TEST_F(UsbPortTest, APrinterUnpluggedAndPluggedInAgainIsFoundAgain)
{
    Plug("lp0");
    auto port = MakePort();
    std::string text;
    ASSERT_TRUE(port->GetDeviceId(text));

    m_devices.Unplug("lp0");
    EXPECT_FALSE(port->GetDeviceId(text));
    EXPECT_FALSE(port->SendBootCommand());

    // The same port object goes on being used. It can only find lp1 if it searches afresh and
    // holds on to no node name.
    Plug("lp1");  // back, under another node
    text.clear();
    ASSERT_TRUE(port->GetDeviceId(text));
    EXPECT_EQ(text, "MFG:Vantor;MDL:QX-70;");
    EXPECT_EQ(m_devices.m_sessions.back().m_strNode, "lp1");
    // Three GetDeviceId calls and one SendBootCommand. The boot command adds only one search
    // because it stops at its first piece when no printer is found.
    EXPECT_EQ(m_devices.m_nEnumerations, 4) << "one search for each operation, nothing kept";
}

TEST_F(UsbPortTest, APrinterUnpluggedDuringTheSendFailsIt)
{
    const auto image = Pattern(20000);
    Plug();
    int writes = 0;
    // The hook runs within the second write, whose bytes still count: 2 * 4096 = 8192. The third
    // write meets a device that is gone, so it is not among those offered.
    m_devices.m_onWrite = [&](CFakeUsbPrinterDevices& devices) {
        if (++writes == 2)
            devices.Unplug("lp0");
    };
    auto port = MakePort();
    EXPECT_FALSE(port->SendData(image.data(), 20000, 0));
    EXPECT_EQ(m_devices.m_sessions.at(0).m_data.size(), 8192u);
    EXPECT_EQ(m_devices.m_sessions.at(0).m_offered.size(), 2u) << "the third write found no device";
    EXPECT_EQ(m_devices.OpenHandles(), 0);
    // The failed send has already closed its handle, so Close must accept a port with nothing
    // open, and accept it twice.
    port->Close();
    port->Close();
}

TEST(Gt510UsbPort, AcceptsTheThreeProductsInEitherLetterCase)
{
    CGT510USBPort port{SUsbContext{}};
    // An id matches by its beginning, so a serial number or an interface part may follow. A
    // product id cut short, a neighbouring vendor or product, and a forward slash are refused.
    struct SCase {
        const char* id;
        bool accepted;
    } cases[] = {
        {"USB\\VID_1F3C&PID_4A10", true},
        {"USB\\VID_1F3C&PID_4A13", true},
        {"USB\\VID_1F3C&PID_4A14", true},
        {"usb\\vid_1f3c&pid_4a10", true},
        {"usb\\vid_1f3c&pid_4a13", true},
        {"usb\\vid_1f3c&pid_4a14", true},
        {"USB\\VID_1F3C&PID_4A13\\QX70SN0001", true},
        {"USB\\VID_1F3C&PID_4A13&MI_00\\6&1A2B", true},
        {"USB\\VID_1F3C&PID_4A11\\QX70SN0001", false},
        {"USB\\VID_1F3D&PID_4A13\\QX70SN0001", false},
        {"USB\\VID_1F3C&PID_4A1", false},
        {"USB/VID_1F3C&PID_4A13", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(port.IsSupportedDevice(c.id), c.accepted) << c.id;
}

TEST(UsbDeviceInstanceId, IsVendorProductAndSerial)
{
    EXPECT_EQ(UsbDeviceInstanceId(FakeUsbDevice("lp0", 0x1F3C, 0x4A13, "QX70SIM0001")),
              "USB\\VID_1F3C&PID_4A13\\QX70SIM0001");
    // Ids are padded to four upper-case hex digits, so 0x000A becomes 000A. Without a serial the
    // closing backslash stays.
    EXPECT_EQ(UsbDeviceInstanceId(FakeUsbDevice("lp0", 0x04B8, 0x000A, "")), "USB\\VID_04B8&PID_000A\\");
}

TEST(UsbPortFactory, Code0x21MakesTheUsbPortOnTheDefaultContext)
{
    CFakeUsbPrinterDevices devices;
    devices.m_printers.push_back({FakeUsbDevice("lp0", kVantor, 0x4A14)});
    CRecordingClock clock;
    CBuildConfigSettings settings;
    // The default context is shared by the whole process and here points at locals of this test.
    SetDefaultUsbContext({&devices, &clock, &settings, {}});
    auto port = CreateUSBPort(0x21);
    // Cleared before the first ASSERT, since a failed ASSERT returns at once and would leave the
    // addresses of dead locals behind for later tests. The port must keep working from what it
    // took over when it was created.
    SetDefaultUsbContext({});
    ASSERT_NE(dynamic_cast<CGT510USBPort*>(port.get()), nullptr);
    std::string text;
    EXPECT_TRUE(port->GetDeviceId(text));
    EXPECT_EQ(std::string(port->GetOpenCode()), "OPEN CODE=" + BuildConfig().secondOpenCode);
    // A code the factory does not know gives a null pointer.
    EXPECT_EQ(CreateUSBPort(0x22), nullptr);
}

}  // namespace
