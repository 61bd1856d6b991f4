// The USB transport over a fake spooler and a fake USB bus: which queues are candidates, how the
// queue's device URI finds the device, the claim of the printer interface, the setup of every
// request, and that a stuck device fails the call.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "controller/transport/cups_usb_address.h"
#include "controller/transport/usb_print_transport.h"
#include "controller_transport/temp_dir.h"
#include "fakes/fake_timer.h"

namespace {

class CFakeQueues : public IPrinterQueues {
public:
    bool List(std::vector<SPrinterQueue>& queues) override
    {
        ++m_nListCalls;
        queues = m_bAnswers ? m_vecQueues : std::vector<SPrinterQueue>{};
        return m_bAnswers;
    }
    bool PrintRawFile(const std::string& queue, const std::string& path, const std::string& title) override
    {
        m_vecJobs.push_back(queue + "|" + path + "|" + title);
        return true;
    }
    std::vector<SPrinterQueue> m_vecQueues;
    bool m_bAnswers = true;
    int m_nListCalls = 0;
    std::vector<std::string> m_vecJobs;
};

struct SControlCall {
    std::uint8_t nType, nRequest;
    std::uint16_t nValue, nIndex, nLength;
    std::vector<std::uint8_t> data;  // the OUT data stage
    unsigned nTimeoutMs;
};

// One device; every call is logged, control and bulk answers are scripted.
class CFakeDevice : public IUsbDevice {
public:
    struct SState {
        SUsbPrinterInterface printer{1, 0, 0x02, 0x81};
        bool bKernelDriver = true;
        bool bClaimFails = false;
        std::vector<std::string> log;
        std::vector<SControlCall> controls;
        // Answers a control transfer: fills `data` for IN and returns the count or an EUsbResult.
        std::function<int(const SControlCall&, std::uint8_t*)> answer = [](const SControlCall& call, std::uint8_t*) {
            return static_cast<int>(call.nLength);
        };
        std::vector<std::uint8_t> bulkOut;
        std::vector<unsigned> bulkTimeouts;
        std::vector<std::uint8_t> bulkIn;  // what a bulk IN returns; empty: it times out
        // When set, bulk IN answers as a device does: one whole packet per transfer, and a
        // transfer whose buffer is smaller than the packet fails (overflow).
        std::vector<std::vector<std::uint8_t>> packets;
        std::vector<std::size_t> bulkInLengths;
    };
    explicit CFakeDevice(SState& state) : m_state(state) {}
    ~CFakeDevice() override { m_state.log.push_back("close"); }
    bool FindPrinterInterface(SUsbPrinterInterface& printer) override
    {
        printer = m_state.printer;
        return true;
    }
    int KernelDriverActive(int) override { return m_state.bKernelDriver ? 1 : 0; }
    bool DetachKernelDriver(int n) override
    {
        m_state.log.push_back("detach " + std::to_string(n));
        m_state.bKernelDriver = false;
        return true;
    }
    bool AttachKernelDriver(int n) override
    {
        m_state.log.push_back("attach " + std::to_string(n));
        m_state.bKernelDriver = true;
        return true;
    }
    bool ClaimInterface(int n, int) override
    {
        m_state.log.push_back("claim " + std::to_string(n));
        return !m_state.bClaimFails;
    }
    void ReleaseInterface(int n) override { m_state.log.push_back("release " + std::to_string(n)); }
    int ControlTransfer(std::uint8_t type, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                        std::uint8_t* data, std::uint16_t length, unsigned timeoutMs) override
    {
        SControlCall call{type, request, value, index, length, {}, timeoutMs};
        if (!(type & 0x80))
            call.data.assign(data, data + length);
        m_state.controls.push_back(call);
        return m_state.answer(call, data);
    }
    int BulkTransfer(std::uint8_t endpoint, std::uint8_t* data, std::size_t length, std::size_t& transferred,
                     unsigned timeoutMs) override
    {
        m_state.bulkTimeouts.push_back(timeoutMs);
        transferred = 0;
        if (endpoint == m_state.printer.nBulkOut) {
            m_state.bulkOut.insert(m_state.bulkOut.end(), data, data + length);
            transferred = length;
            return 0;
        }
        m_state.bulkInLengths.push_back(length);
        if (!m_state.packets.empty()) {
            std::vector<std::uint8_t> packet = m_state.packets.front();
            if (packet.size() > length)
                return kUsbError;
            m_state.packets.erase(m_state.packets.begin());
            std::copy(packet.begin(), packet.end(), data);
            transferred = packet.size();
            return 0;
        }
        if (m_state.bulkIn.empty())
            return kUsbTimeout;
        transferred = std::min(length, m_state.bulkIn.size());
        std::copy_n(m_state.bulkIn.begin(), transferred, data);
        return 0;
    }

private:
    SState& m_state;
};

class CFakeBus : public IUsbDeviceAccess {
public:
    bool ListPrinters(std::vector<SUsbDeviceInfo>& devices) override
    {
        ++m_nListCalls;
        devices = m_vecDevices;
        return true;
    }
    std::unique_ptr<IUsbDevice> Open(const std::string& location) override
    {
        m_vecOpened.push_back(location);
        return std::make_unique<CFakeDevice>(m_state);
    }
    std::vector<SUsbDeviceInfo> m_vecDevices;
    int m_nListCalls = 0;
    std::vector<std::string> m_vecOpened;
    CFakeDevice::SState m_state;
};

constexpr const char* kPrinter = "Vantor QX-70";

class UsbPrintTransportTest : public testing::Test {
protected:
    void SetUp() override
    {
        setenv(CPrinterLock::kFolderVariable, m_lockFolder.Path().c_str(), 1);
        m_queues.m_vecQueues = {{"Office", "Other Printer", "usb://Other/P?serial=1", ""},
                                {"Vantor_QX-70", "Vantor QX-70", "usb://Vantor/QX-70?serial=SN%2001", ""}};
        // The string descriptors of the QX-70 differ from its identification, as on many printers:
        // the CUPS address comes from the identification.
        m_bus.m_vecDevices = {{"1:4", 0x1234, 0x0001, "Other", "P", "1", "MFG:Other;MDL:P;"},
                              {"1:7", 0x1234, 0x0070, "Orvendel Imaging", "Wide Printer", "SN 01",
                               "MFG:Vantor;MDL:QX-70;VER:1.50;MODE:NORMAL;"}};
    }
    void TearDown() override { unsetenv(CPrinterLock::kFolderVariable); }

    bool OpenPrinter()
    {
        m_transport.SetName("Vantor_QX-70");
        return m_transport.Open();
    }

    CTempDir m_lockFolder;
    CFakeQueues m_queues;
    CFakeBus m_bus;
    // The waits for the named lock pass on this clock at once.
    CManualClock m_clock;
    CUsbPrintTransport m_transport{m_queues, m_bus, false, m_clock};
};

TEST_F(UsbPrintTransportTest, CandidatesAreQueuesOfTheModelInSpoolerOrderWithoutRegardToCase)
{
    m_queues.m_vecQueues = {{"b-second", "vantor qx-70", "", ""},
                            {"office", "Vantor QX-700", "", ""},
                            {"a-first", "VANTOR QX-70", "", ""},
                            {"c-third", "Vantor QX-70", "", ""}};
    EXPECT_EQ(m_transport.EnumerateCandidates(kPrinter), 3);
    EXPECT_EQ(m_transport.Candidates(), (std::vector<std::string>{"b-second", "a-first", "c-third"}));
}

TEST_F(UsbPrintTransportTest, SpoolerThatCannotBeAskedGivesMinusOneAndAnEmptyList)
{
    ASSERT_EQ(m_transport.EnumerateCandidates(kPrinter), 1);
    m_queues.m_bAnswers = false;
    EXPECT_EQ(m_transport.EnumerateCandidates(kPrinter), -1);
    EXPECT_TRUE(m_transport.Candidates().empty());
}

TEST_F(UsbPrintTransportTest, NoMatchingQueueTouchesNoDevice)
{
    m_queues.m_vecQueues = {{"Office", "Other Printer", "usb://Vantor/QX-70?serial=SN%2001", ""}};
    EXPECT_EQ(m_transport.EnumerateCandidates(kPrinter), 0);
    EXPECT_EQ(m_bus.m_nListCalls, 0);
    EXPECT_TRUE(m_bus.m_vecOpened.empty());
}

TEST_F(UsbPrintTransportTest, DeviceUriFindsTheDeviceByMakeModelAndSerial)
{
    ASSERT_TRUE(OpenPrinter());
    EXPECT_EQ(m_bus.m_vecOpened, std::vector<std::string>{"1:7"});
    EXPECT_EQ(m_transport.DevicePath(), "usb://Vantor/QX-70?serial=SN%2001");
    // Open again while open: nothing changes.
    ASSERT_TRUE(m_transport.Open());
    EXPECT_EQ(m_bus.m_vecOpened.size(), 1u);
}

TEST_F(UsbPrintTransportTest, OpenFailsWithoutTouchingADeviceWhenTheUriMatchesNone)
{
    const char* uris[] = {
        "usb://Vantor/QX-70?serial=SN%2002",                       // another serial
        "usb://Vantor/QX-50?serial=SN%2001",                       // another model
        "usb://Orvendel%20Imaging/Wide%20Printer?serial=SN%2001",  // the string descriptors
        "socket://127.0.0.1:9100",                                 // not USB
        "usb://Vantor",                                            // no model
        "usb://Vantor/QX-70?serial=%G1",                           // broken escape
    };
    for (const char* uri : uris) {
        SCOPED_TRACE(uri);
        m_queues.m_vecQueues[1].strDeviceUri = uri;
        m_transport.Close();
        EXPECT_FALSE(OpenPrinter());
        EXPECT_TRUE(m_bus.m_vecOpened.empty());
    }
    m_transport.SetName("No such queue");
    EXPECT_FALSE(m_transport.Open());
    m_transport.SetName("");
    EXPECT_FALSE(m_transport.Open());
}

// A device URI in place of a queue name opens that printer without the spooler.
TEST_F(UsbPrintTransportTest, DeviceUriAsTheNameNeedsNoSpooler)
{
    m_queues.m_bAnswers = false;
    m_transport.SetName("usb://Vantor/QX-70?serial=SN%2001");
    ASSERT_TRUE(m_transport.Open());
    EXPECT_EQ(m_bus.m_vecOpened, std::vector<std::string>{"1:7"});
    m_transport.Close();
    m_transport.SetName("usb://Vantor/QX-70?serial=SN%2002");
    EXPECT_FALSE(m_transport.Open());
}

TEST_F(UsbPrintTransportTest, ClaimDetachesThePrinterDriverAndCloseHandsItBack)
{
    ASSERT_TRUE(OpenPrinter());
    EXPECT_EQ(m_bus.m_state.log, (std::vector<std::string>{"detach 1", "claim 1"}));
    EXPECT_TRUE(m_transport.Close());
    EXPECT_EQ(m_bus.m_state.log, (std::vector<std::string>{"detach 1", "claim 1", "release 1", "attach 1", "close"}));
    EXPECT_EQ(m_transport.Name(), "");
    EXPECT_EQ(m_transport.DevicePath(), "");
}

TEST_F(UsbPrintTransportTest, NoKernelDriverIsNotReattachedAndAFailedClaimGivesTheDriverBack)
{
    m_bus.m_state.bKernelDriver = false;
    ASSERT_TRUE(OpenPrinter());
    m_transport.Close();
    EXPECT_EQ(m_bus.m_state.log, (std::vector<std::string>{"claim 1", "release 1", "close"}));

    m_bus.m_state.log.clear();
    m_bus.m_state.bKernelDriver = true;
    m_bus.m_state.bClaimFails = true;
    EXPECT_FALSE(OpenPrinter());
    EXPECT_EQ(m_bus.m_state.log, (std::vector<std::string>{"detach 1", "claim 1", "attach 1", "close"}));
}

TEST_F(UsbPrintTransportTest, VendorRequestsCarryTheSetupOfThePrinterDriver)
{
    ASSERT_TRUE(OpenPrinter());
    const std::uint8_t data[] = {0xAA, 0xBB, 0xCC};
    ASSERT_TRUE(m_transport.ControlOut(0x2602, data, sizeof data));
    ASSERT_TRUE(m_transport.ControlOut(0x0005, nullptr, 0));
    std::uint8_t reply[8]{};
    m_bus.m_state.answer = [](const SControlCall& call, std::uint8_t* buffer) {
        for (std::uint16_t i = 0; i < call.nLength; ++i)
            buffer[i] = static_cast<std::uint8_t>(0x10 + i);
        return static_cast<int>(call.nLength);
    };
    ASSERT_EQ(m_transport.ControlIn(1, reply, 8), 8);
    EXPECT_EQ(reply[7], 0x17);

    const auto& calls = m_bus.m_state.controls;
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].nType, 0x41);
    EXPECT_EQ(calls[0].nRequest, 1);
    EXPECT_EQ(calls[0].nValue, 0x2602);
    EXPECT_EQ(calls[0].nIndex, 0);
    EXPECT_EQ(calls[0].data, (std::vector<std::uint8_t>{1, 0x26, 0x02, 0, 0xAA, 0xBB, 0xCC}));
    EXPECT_EQ(calls[1].data, (std::vector<std::uint8_t>{1, 0x00, 0x05, 0}));
    EXPECT_EQ(calls[2].nType, 0xC1);
    EXPECT_EQ(calls[2].nRequest, 1);
    EXPECT_EQ(calls[2].nValue, 1);
    EXPECT_EQ(calls[2].nIndex, 0);
    EXPECT_EQ(calls[2].nLength, 8);
    for (const SControlCall& call : calls)
        EXPECT_GT(call.nTimeoutMs, 0u);
}

TEST_F(UsbPrintTransportTest, VendorWriteOverTheLimitIsRefusedWithoutIo)
{
    ASSERT_TRUE(OpenPrinter());
    std::vector<std::uint8_t> data(CUsbPrintTransport::kMaxVendorWrite + 1);
    EXPECT_FALSE(m_transport.ControlOut(0x10, data.data(), data.size()));
    EXPECT_TRUE(m_bus.m_state.controls.empty());
    EXPECT_TRUE(m_transport.ControlOut(0x10, data.data(), data.size() - 1));
    EXPECT_EQ(m_bus.m_state.controls.at(0).nLength, 4093);
}

TEST_F(UsbPrintTransportTest, DeviceIdIsGetDeviceIdWithItsLengthDropped)
{
    m_bus.m_state.printer.nInterface = 2;
    m_bus.m_state.printer.nAltSetting = 1;
    ASSERT_TRUE(OpenPrinter());
    const std::string id = "MFG:Vantor;MDL:QX-70;VER:1.50;";
    m_bus.m_state.answer = [&](const SControlCall&, std::uint8_t* buffer) {
        buffer[0] = 0;
        buffer[1] = static_cast<std::uint8_t>(id.size() + 2);
        std::copy(id.begin(), id.end(), buffer + 2);
        return static_cast<int>(id.size() + 2);
    };
    std::uint8_t text[256]{};
    ASSERT_EQ(m_transport.ReadDeviceId(text, sizeof text), static_cast<int>(id.size()));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(text), id.size()), id);
    const SControlCall& call = m_bus.m_state.controls.back();
    EXPECT_EQ(call.nType, 0xA1);
    EXPECT_EQ(call.nRequest, 0);
    EXPECT_EQ(call.nValue, 0);
    EXPECT_EQ(call.nIndex, 0x0201);  // interface 2, alternate setting 1
    // A smaller buffer takes the front of the text.
    EXPECT_EQ(m_transport.ReadDeviceId(text, 4), 4);
    EXPECT_TRUE(m_transport.TestConnection());
}

TEST_F(UsbPrintTransportTest, ATimedOutTransferFailsTheCall)
{
    ASSERT_TRUE(OpenPrinter());
    m_bus.m_state.answer = [](const SControlCall&, std::uint8_t*) { return static_cast<int>(kUsbTimeout); };
    std::uint8_t buffer[8];
    EXPECT_FALSE(m_transport.ControlOut(0x10, nullptr, 0));
    EXPECT_EQ(m_transport.ControlIn(1, buffer, sizeof buffer), -1);
    // A write the device took only in part is no success either.
    m_bus.m_state.answer = [](const SControlCall& call, std::uint8_t*) { return call.nLength - 1; };
    EXPECT_FALSE(m_transport.ControlOut(0x10, buffer, sizeof buffer));
    // A stuck device fails the connection test, which closes it; EnsureOpen opens it again.
    m_bus.m_state.answer = [](const SControlCall&, std::uint8_t*) { return static_cast<int>(kUsbTimeout); };
    m_bus.m_state.log.clear();
    EXPECT_FALSE(m_transport.TestConnection());
    EXPECT_EQ(m_bus.m_state.log, (std::vector<std::string>{"release 1", "attach 1", "close"}));
    EXPECT_EQ(m_transport.ControlIn(1, buffer, sizeof buffer), -1);
    EXPECT_EQ(m_transport.ReadDeviceId(buffer, sizeof buffer), -1);
    EXPECT_TRUE(m_transport.EnsureOpen());
    EXPECT_EQ(m_bus.m_vecOpened.size(), 2u);
}

TEST_F(UsbPrintTransportTest, BulkDataUsesTheInterfaceEndpointsWithTimeLimits)
{
    ASSERT_TRUE(OpenPrinter());
    std::vector<std::uint8_t> image(150 * 1024);
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<std::uint8_t>(i * 7);
    ASSERT_TRUE(m_transport.BulkOut(image.data(), image.size()));
    EXPECT_EQ(m_bus.m_state.bulkOut, image);
    std::uint8_t buffer[64];
    EXPECT_EQ(m_transport.BulkIn(buffer, sizeof buffer), 0);  // nothing waiting: time-out, 0 bytes
    m_bus.m_state.bulkIn = {1, 2, 3};
    EXPECT_EQ(m_transport.BulkIn(buffer, sizeof buffer), 3);
    for (unsigned timeout : m_bus.m_state.bulkTimeouts)
        EXPECT_GT(timeout, 0u);
    m_transport.Close();
    EXPECT_FALSE(m_transport.BulkOut(image.data(), 10));
    EXPECT_EQ(m_transport.BulkIn(buffer, sizeof buffer), -1);
}

// The link reads exact small parts (a 4-byte item header, then its data) while the printer sends
// whole packets: the transport reads whole packets and keeps what the caller did not ask for.
TEST_F(UsbPrintTransportTest, ShortBulkReadsTakeWholePacketsAndKeepTheRest)
{
    ASSERT_TRUE(OpenPrinter());
    m_bus.m_state.packets = {{0x10, 0x01, 0x00, 0x03, 'a', 'b', 'c'}, {'d'}};
    std::uint8_t header[4] = {};
    ASSERT_EQ(m_transport.BulkIn(header, sizeof header), 4);
    EXPECT_EQ(std::vector<std::uint8_t>(header, header + 4), (std::vector<std::uint8_t>{0x10, 0x01, 0x00, 0x03}));
    std::uint8_t rest[8] = {};
    ASSERT_EQ(m_transport.BulkIn(rest, 2), 2);  // from what was kept, without a transfer
    EXPECT_EQ(m_bus.m_state.bulkInLengths.size(), 1u);
    ASSERT_EQ(m_transport.BulkIn(rest + 2, 6), 1);
    ASSERT_EQ(m_transport.BulkIn(rest + 3, 5), 1);  // the next packet
    EXPECT_EQ(std::string(reinterpret_cast<char*>(rest), 4), "abcd");
    for (std::size_t length : m_bus.m_state.bulkInLengths)
        EXPECT_GE(length, 512u);
    m_bus.m_state.packets = {{1, 2, 3}};
    ASSERT_EQ(m_transport.BulkIn(header, 1), 1);
    m_transport.Close();  // what was kept belongs to the closed connection
    ASSERT_TRUE(OpenPrinter());
    EXPECT_EQ(m_transport.BulkIn(rest, sizeof rest), 0);
}

TEST_F(UsbPrintTransportTest, OverlappedTransportRefusesBulkReads)
{
    CUsbPrintTransport overlapped(m_queues, m_bus, true);
    overlapped.SetName("Vantor_QX-70");
    ASSERT_TRUE(overlapped.Open());
    m_bus.m_state.bulkIn = {1};
    std::uint8_t byte;
    EXPECT_EQ(overlapped.BulkIn(&byte, 1), -1);
}

TEST_F(UsbPrintTransportTest, PrintFileIsARawJobNamedOrvendelUnlessNamed)
{
    m_transport.SetName("Vantor_QX-70");
    EXPECT_TRUE(m_transport.PrintFile("/tmp/image.bin", ""));
    EXPECT_TRUE(m_transport.PrintFile("/tmp/image.bin", "firmware"));
    m_transport.SetName("Nowhere");
    EXPECT_FALSE(m_transport.PrintFile("/tmp/image.bin", ""));
    EXPECT_EQ(m_queues.m_vecJobs, (std::vector<std::string>{"Vantor_QX-70|/tmp/image.bin|Orvendel",
                                                            "Vantor_QX-70|/tmp/image.bin|firmware"}));
}

// CUPS queue names hold no spaces: a printer name finds its queue by the name, the name with
// underscores for spaces, or the description, in that order.
// The fields of the address the CUPS usb backend builds from a printer's identification and
// serial descriptor, and a queue URI read back with its escapes.
TEST(CupsUsbAddress, FieldsComeFromTheIdentificationAsTheBackendTakesThem)
{
    struct SCase {
        const char* id;
        const char* serial;
        SCupsUsbAddress expected;
    };
    const SCase cases[] = {
        {"MFG:Vantor;MDL:QX-70;VER:1.50;", "QX70SIM0001", {"Vantor", "QX-70", "QX70SIM0001"}},
        {"MANUFACTURER:Vantor Inc;MFG:V;MODEL:QX-70 Pro;SN:A1;", "desc", {"Vantor Inc", "QX-70 Pro", "A1"}},
        {" MFG : Vantor ; MDL : Vantor  QX-70 ;SERN:S 2;", "", {"Vantor", "QX-70", "S 2"}},
        {"MFG:Hewlett-Packard;MDL:DesignJet;", "X", {"HP", "DesignJet", "X"}},
        {"MDL:QX-70 Wide;", "X", {"QX-70", "Wide", "X"}},
        {"", "X", {"Unknown", "Printer", "X"}},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.id);
        const SCupsUsbAddress address = CupsUsbAddressOf(c.id, c.serial);
        EXPECT_EQ(address.strMake, c.expected.strMake);
        EXPECT_EQ(address.strModel, c.expected.strModel);
        EXPECT_EQ(address.strSerial, c.expected.strSerial);
    }
    SCupsUsbAddress uri;
    ASSERT_TRUE(ParseCupsUsbUri("usb://Vantor%20Inc/QX-70%20Pro?serial=A%201&interface=1", uri));
    EXPECT_EQ(uri.strMake, "Vantor Inc");
    EXPECT_EQ(uri.strModel, "QX-70 Pro");
    EXPECT_EQ(uri.strSerial, "A 1");
    EXPECT_TRUE(CupsUsbAddressMatches(uri, {"VANTOR INC", "qx-70 pro", "A 1"}));
    EXPECT_FALSE(CupsUsbAddressMatches(uri, {"Vantor Inc", "QX-70 Pro", "A 2"}));
}

TEST(PrinterQueueLookup, NameThenUnderscoredNameThenDescription)
{
    const std::vector<SPrinterQueue> queues = {
        {"Desk", "", "", "Vantor QX-70"}, {"Vantor_QX-70", "", "", "Front office"}, {"Vantor QX-70", "", "", ""}};
    const struct {
        const char* name;
        const char* queue;  // nullptr: none
    } cases[] = {
        {"Vantor QX-70", "Vantor QX-70"}, {"Vantor_QX-70", "Vantor_QX-70"},
        {"Front office", "Vantor_QX-70"}, {"Desk", "Desk"},
        {"vantor qx-70", nullptr},        {"", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SPrinterQueue* found = FindQueue(queues, c.name);
        if (!c.queue)
            EXPECT_EQ(found, nullptr);
        else
            EXPECT_TRUE(found && found->strName == c.queue);
    }
    const std::vector<SPrinterQueue> cupsOnly = {{"Vantor_QX-70", "", "", ""}, {"Other", "", "", "Vantor QX-70"}};
    const SPrinterQueue* found = FindQueue(cupsOnly, "Vantor QX-70");
    EXPECT_TRUE(found && found->strName == "Vantor_QX-70");
}

// The lock of a printer with its depth: nested, undone one by one, kept across close and taken
// again at the next open to the same depth.
TEST_F(UsbPrintTransportTest, LockIsRecursiveAndSurvivesCloseAtItsDepth)
{
    auto otherProcessGetsIt = [] {
        const pid_t child = fork();
        if (child == 0) {
            auto lock = CPrinterLock::Open("Vantor_QX-70");
            _exit(lock && lock->Acquire(0) ? 0 : 1);
        }
        int status = 0;
        waitpid(child, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };
    EXPECT_FALSE(m_transport.Lock(100));  // no lock before the first open
    ASSERT_TRUE(OpenPrinter());
    ASSERT_TRUE(m_transport.Lock(1000));
    ASSERT_TRUE(m_transport.Lock(1000));
    EXPECT_EQ(m_transport.LockDepth(), 2);
    m_transport.Unlock();
    EXPECT_FALSE(otherProcessGetsIt());
    m_transport.Lock(1000);

    m_transport.Close();
    EXPECT_FALSE(otherProcessGetsIt());
    ASSERT_TRUE(OpenPrinter());
    EXPECT_EQ(m_transport.LockDepth(), 2);
    m_transport.Unlock();
    EXPECT_FALSE(otherProcessGetsIt());
    m_transport.Unlock();
    EXPECT_EQ(m_transport.LockDepth(), 0);
    EXPECT_TRUE(otherProcessGetsIt());
    m_transport.Unlock();  // one too many changes nothing
    EXPECT_EQ(m_transport.LockDepth(), 0);
}

// A queue named by its description or with spaces is one printer with one lock: the lock is that
// of the queue the name was resolved to, never of the caller's spelling.
TEST_F(UsbPrintTransportTest, LockIsNamedAfterTheResolvedQueue)
{
    m_queues.m_vecQueues[1].strInfo = "Hall plotter";
    for (const char* spelling : {"Hall plotter", "Vantor QX-70", "Vantor_QX-70"}) {
        SCOPED_TRACE(spelling);
        m_transport.SetName(spelling);
        ASSERT_TRUE(m_transport.Open());
        ASSERT_TRUE(m_transport.Lock(1000));
        const pid_t child = fork();
        if (child == 0) {
            auto lock = CPrinterLock::Open("Vantor_QX-70");
            _exit(lock && lock->Acquire(0) ? 0 : 1);
        }
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "another spelling's lock was free";
        m_transport.Unlock();
        m_transport.Close();
    }
}

TEST_F(UsbPrintTransportTest, OpenFailsWhenTheLockCannotBeTakenAgain)
{
    ASSERT_TRUE(OpenPrinter());
    ASSERT_TRUE(m_transport.Lock(1000));
    m_transport.Close();
    // Another queue name whose lock another process holds for longer than the open waits.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    m_queues.m_vecQueues.push_back({"Second", "Vantor QX-70", "usb://Vantor/QX-70?serial=SN%2001", ""});
    const pid_t holder = fork();
    if (holder == 0) {
        auto lock = CPrinterLock::Open("Second");
        char byte = 1;
        if (!lock || !lock->Acquire(0) || write(ready[1], &byte, 1) != 1)
            _exit(1);
        usleep(12 * 1000 * 1000);
        _exit(0);
    }
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    m_transport.SetName("Second");
    const auto before = m_clock.Elapsed();
    EXPECT_FALSE(m_transport.Open());
    // It gave up after the whole time limit, not at once.
    EXPECT_GE(m_clock.Elapsed() - before, std::chrono::milliseconds(CUsbPrintTransport::kLockTimeoutMs));
    // The device did not stay open: the next Open does the whole open again.
    EXPECT_EQ(m_bus.m_state.log.back(), "close");
    EXPECT_EQ(m_transport.ReadDeviceId(nullptr, 0), -1);
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
}

}  // namespace
