// The USB printer model driven directly through its printer function, on a manual clock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "controller/transport/sim_memory_layout.h"
#include "fakes/fake_timer.h"
#include "tools/usb-sim/usb_printer_model.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// Drives CUsbPrinterModel through the calls a USB host would make: control transfers, bulk out and
// bulk in. Time moves only when a test advances the manual clock, which the fixture does in small
// steps with a Tick after each. Requests go out through Write, Read and Query, which share one
// lazily built model; its settings must be in place before the first call, or the model reset
// after a change. The bus listener records each leaving and return in m_bus, so tests can check
// the order of restarts as well as the final state. The update tests follow a printer from the
// switch request through waiting, receiving and installing to the restart with a new version.
const Bytes kBootFrame = {0x00, 0x12, 0x42, 0x4F, 0x4F, 0x54, 0x5F, 0x55, 0x70, 0x64, 0x61,
                          0x74, 0x65, 0x4D, 0x61, 0x69, 0x6E, 0x20, 0x30, 0x0A, 0xE8};

Bytes FromText(const std::string& text)
{
    return {text.begin(), text.end()};
}

// Builds a firmware image: magic, six-digit model code and version text, padded with spaces to a
// 32-byte header, then the body. With "053920" and "2.00" the text fills 14 bytes and 18 spaces
// follow; the default body makes 5032 bytes in all. A version longer than 22 characters would be
// cut by the resize.
std::string Image(const std::string& modelCode, const std::string& version, std::size_t body = 5000)
{
    std::string header = "PUF1" + modelCode + version;
    header.resize(32, ' ');
    return header + std::string(body, '\x5A');
}

class UsbPrinterModelTest : public ::testing::Test {
protected:
    UsbPrinterModelTest()
    {
        // Process id and test name keep parallel runs from sharing a log; a file left under the
        // same name is removed first, so that Log() finds only this test's lines.
        m_strLogPath = ::testing::TempDir() + "usb_model_" + std::to_string(::getpid()) + "_" +
                       ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".log";
        std::remove(m_strLogPath.c_str());
        std::string error;
        m_log.OpenFile(m_strLogPath, error);
        // Matches the "053920" in the image headers, where the number is padded to six digits.
        m_settings.firmware.nModelCode = 53920;
        m_settings.firmware.installTime = 3000ms;
        m_settings.firmware.strFirstOpenCode = std::string(500, 'F');
        // Seven characters and 493 more make 500, the length of the first code. The readable
        // prefix is what the boot job test searches the log for.
        m_settings.firmware.strSecondOpenCode = "SECRET-" + std::string(493, 's');
    }
    ~UsbPrinterModelTest() override { std::remove(m_strLogPath.c_str()); }

    // Builds the model on first use, so a test can still edit m_settings before it. After
    // m_pModel.reset() the next call builds a new one from the current settings, but log, clock
    // and m_bus carry on from the old one.
    CUsbPrinterModel& Model()
    {
        if (!m_pModel) {
            m_pModel = std::make_unique<CUsbPrinterModel>(m_settings, m_log, m_clock);
            m_pModel->SetBusListener([this](bool connected) { m_bus.push_back(connected); });
        }
        return *m_pModel;
    }

    // Sends a request as a vendor control transfer. The code travels twice, in the setup packet
    // and, high byte first, in a four-byte prefix before the data: Write(0x2602, {1}) sends 01 26
    // 02 00 01 with length 5. True means only that the transfer was taken; a refused request shows
    // in the status words.
    bool Write(std::uint16_t code, const Bytes& data = {})
    {
        Bytes stage = {1, static_cast<std::uint8_t>(code >> 8), static_cast<std::uint8_t>(code), 0};
        stage.insert(stage.end(), data.begin(), data.end());
        Bytes unused;
        const SUsbSetup setup{simmem::kVendorOut, 1, code, 0, static_cast<std::uint16_t>(stage.size())};
        return Model().ControlTransfer(setup, stage, unused);
    }

    // An empty optional is a stalled transfer, while an empty vector is a transfer that succeeded
    // with nothing to give. Tests rely on the difference.
    std::optional<Bytes> Read(std::uint16_t code, std::uint16_t length)
    {
        Bytes in;
        if (!Model().ControlTransfer({simmem::kVendorIn, 1, code, 0, length}, {}, in))
            return std::nullopt;
        return in;
    }

    std::string DeviceIdByControl()
    {
        Bytes in;
        EXPECT_TRUE(Model().ControlTransfer({simmem::kClassIn, 0, 0, 0, simmem::kDeviceIdLength}, {}, in));
        EXPECT_GE(in.size(), 2u);
        // High byte first: an identification of 298 characters arrives as 300 bytes beginning 01
        // 2C.
        EXPECT_EQ(static_cast<std::size_t>((in[0] << 8) | in[1]), in.size()) << "length prefix counts itself";
        return {in.begin() + 2, in.end()};
    }

    // A query as the library makes it: write, the reply count from the status, the reply read.
    Bytes Query(std::uint16_t code)
    {
        EXPECT_TRUE(Write(code));
        // The top byte of the second word is the reply count, so 0x10000000 asks for a read of 16
        // bytes. Nothing here advances the clock, so Query suits only a model that answers without
        // delay; with answerDelay set, the count would not be there yet.
        const auto [first, second] = Model().StatusWords();
        EXPECT_EQ(second & kStatusFailed, 0u) << "query 0x" << std::hex << code;
        // A stall becomes an empty reply, which fails the caller's comparison instead of throwing.
        return Read(3, static_cast<std::uint16_t>(second >> 24)).value_or(Bytes{});
    }

    // Moves the clock in steps of at most 10ms with a Tick after each, so that the model passes
    // through every timed stage instead of leaping over several at once. 25ms gives steps of 10,
    // 10 and 5; the remainder then falls to -5ms and the loop ends. Zero time gives no Tick at
    // all.
    void Advance(std::chrono::milliseconds time)
    {
        for (auto step = 10ms; time > 0ms; time -= step) {
            m_clock.Advance(std::min(step, time));
            Model().Tick();
        }
    }

    std::string Log() const
    {
        std::ifstream file(m_strLogPath);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    // Returns void because the ASSERT macros need it; a failure leaves this helper only, not the
    // calling test.
    void EnterUpdateProgram()
    {
        ASSERT_TRUE(Write(0x2602, {1}));
        // The extra 100ms covers the short wait before the printer drops off the bus, which comes
        // on top of restart and boot.
        Advance(m_settings.restartTime + m_settings.bootTime + 100ms);
        ASSERT_EQ(Model().UpdateState(), kUpdateWaitingForImage);
    }

    SUsbPrinterSettings m_settings;
    CSimLog m_log;
    std::string m_strLogPath;
    CManualClock m_clock;
    // Declared after the settings, log and clock it is built from, so it is destroyed before them.
    std::unique_ptr<CUsbPrinterModel> m_pModel;
    std::vector<bool> m_bus;
};

TEST_F(UsbPrinterModelTest, HandshakeGivesResultZeroAndTheMarkerInThePrintersOrder)
{
    const struct {
        bool bigEndian;
        Bytes expected;
        // Both status words, read raw. The second is 0x02000000 for a two-byte reply, so the 02
        // comes last in little-endian order and at index 4 in big-endian order.
        Bytes statusAfterQuery;
    } cases[] = {
        {false, {0x00, 0x00, 0x34, 0x12}, {0, 0, 0, 0, 0x00, 0x00, 0x00, 0x02}},
        {true, {0x00, 0x00, 0x12, 0x34}, {0, 0, 0, 0, 0x02, 0x00, 0x00, 0x00}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bigEndian ? "other byte order" : "host byte order");
        // Without the reset the model of the previous case would go on answering in its own byte
        // order.
        m_pModel.reset();
        m_settings.bBigEndian = c.bigEndian;
        EXPECT_EQ(Read(2, 4), c.expected);
        // Status words and stored values follow the same order.
        ASSERT_TRUE(Write(0x6FF7));
        EXPECT_EQ(Read(1, 8), c.statusAfterQuery);
        // The command 0x6FF6 writes what the query 0x6FF7 reads. Each case sends the number 0x0102
        // in its own order, and the store is expected to hold the bytes just as sent.
        ASSERT_TRUE(Write(0x6FF6, c.bigEndian ? Bytes{0x01, 0x02} : Bytes{0x02, 0x01}));
        EXPECT_EQ(Model().StoredValue(0x6FF7), c.bigEndian ? Bytes({0x01, 0x02}) : Bytes({0x02, 0x01}));
    }
}

TEST_F(UsbPrinterModelTest, QueriesReadTheStoreAndCommandsChangeIt)
{
    const struct {
        const char* what;
        std::uint16_t query;
        // The command whose data replace the answer to the query; the two have separate codes.
        std::uint16_t command;
        Bytes data;
    } cases[] = {
        {"ink mode 1x16", 0x6187, 0x6188, {0x07, 0x00}},
        {"pair 2x32", 0x5F5, 0x5F6, {1, 0, 0, 0, 2, 0, 0, 0}},
        {"indexed family 0x4000+3", 0x4003, 0x4043, {1, 0, 2, 0, 3, 0, 4, 0}},
        {"count byte and data", 0x60C5, 0x60D5, {1, 9}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The default answer must already have the size of the data written, so a changed value
        // never alters a reply's length.
        const Bytes before = Query(c.query);
        EXPECT_EQ(before.size(), c.data.size());
        ASSERT_TRUE(Write(c.command, c.data));
        EXPECT_EQ(Model().StatusWords().second & kStatusFailed, 0u);
        EXPECT_EQ(Query(c.query), c.data);
    }
    // Defaults are fixed, so tests of the library can predict them.
    EXPECT_EQ(Query(0x6FF7), Bytes({0x02, 0x00}));
    // The status test counts on these 16 bytes as well.
    EXPECT_EQ(Query(0x302).size(), 16u);
    EXPECT_EQ(Query(0x6005).size(), 25u);
}

TEST_F(UsbPrinterModelTest, StatusBitsShowFailedBusyNotReadyAndTheReplyCount)
{
    // Must precede the first use of Model(), which builds the printer from these settings.
    m_settings.answerDelay = 50ms;
    // An unknown request and a command with the wrong data length fail.
    ASSERT_TRUE(Write(0x0555));
    // The transfer itself succeeds and the refusal shows only in this bit, here at once in spite
    // of the 50ms delay.
    EXPECT_NE(Model().StatusWords().second & kStatusFailed, 0u);
    // This command takes two bytes, so three are refused.
    ASSERT_TRUE(Write(0x6188, {1, 2, 3}));
    EXPECT_NE(Model().StatusWords().second & kStatusFailed, 0u);

    // A command is busy and not ready until the printer has acted on it; then both clear.
    ASSERT_TRUE(Write(0x6188, {1, 0}));
    auto [first, second] = Model().StatusWords();
    EXPECT_EQ(first, 0u);
    // The failed bit of the refused request before it is gone: each new request starts with a
    // fresh status.
    EXPECT_EQ(second & (kStatusBusy | kStatusNotReady | kStatusFailed), kStatusBusy | kStatusNotReady);
    Advance(50ms);
    EXPECT_EQ(Model().StatusWords().second, 0u);

    // A query shows its reply count only once it is no longer busy; reading takes it away.
    ASSERT_TRUE(Write(0x302));
    EXPECT_EQ(Model().StatusWords().second, kStatusBusy);
    // Reading too early gives an empty reply, not a stall, and uses nothing up: all 16 bytes are
    // still there after the delay.
    EXPECT_EQ(Read(3, 16)->size(), 0u);
    Advance(50ms);
    EXPECT_EQ(Model().StatusWords().second, 16u << 24);
    EXPECT_EQ(Read(3, 10)->size(), 10u);
    // The count is what remains, 16 - 10 = 6, so a reply can be fetched in parts; the next read
    // asks for 10 and gets those 6.
    EXPECT_EQ(Model().StatusWords().second, 6u << 24);
    EXPECT_EQ(Read(3, 10)->size(), 6u);
    EXPECT_EQ(Model().StatusWords().second, 0u);
}

TEST_F(UsbPrinterModelTest, TextQueriesAndTextCommands)
{
    // The zero is appended by hand because a string made from a literal stops before its
    // terminator; the reply is ten bytes long.
    EXPECT_EQ(Query(0x101), FromText(std::string("1.50 MAIN") + '\0'));
    EXPECT_EQ(Query(0x2030), FromText(m_settings.strSerial + '\0'));
    EXPECT_EQ(Query(0x2020), FromText(std::string("QX-70") + '\0'));
    ASSERT_TRUE(Write(0x2021, FromText(std::string("Press room 2") + '\0')));
    EXPECT_EQ(Query(0x2020), FromText(std::string("Press room 2") + '\0'));
    // A text without its terminating zero is refused and the old one stays.
    ASSERT_TRUE(Write(0x2021, FromText("no zero")));
    EXPECT_NE(Model().StatusWords().second & kStatusFailed, 0u);
    EXPECT_EQ(Query(0x2020), FromText(std::string("Press room 2") + '\0'));
}

TEST(UsbBulkInQueue, HandsOutEachChunkInPiecesAndANewReplyFromItsFirstByte)
{
    CUsbBulkInQueue queue;
    queue.Push({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    queue.Push({});
    queue.Push({20, 21});
    EXPECT_EQ(queue.Take(0), Bytes{});
    EXPECT_EQ(queue.Take(4), (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(queue.Take(100), (Bytes{5, 6, 7, 8, 9, 10})) << "never more than the rest of one chunk";
    EXPECT_EQ(queue.Take(100), Bytes{}) << "the empty chunk is one read that gets nothing";
    EXPECT_EQ(queue.Take(100), (Bytes{20, 21}));
    EXPECT_TRUE(queue.Empty());

    // A reply that replaces one read only in part starts at its own first byte.
    queue.Push({1, 2, 3, 4, 5, 6});
    EXPECT_EQ(queue.Take(3), (Bytes{1, 2, 3}));
    queue.Clear();
    queue.Push({7, 8});
    EXPECT_EQ(queue.Take(5), (Bytes{7, 8}));
    EXPECT_TRUE(queue.Empty());
}

TEST_F(UsbPrinterModelTest, DeviceIdentificationAndTheStream)
{
    const std::string id = DeviceIdByControl();
    EXPECT_EQ(id, Model().DeviceId());
    EXPECT_NE(id.find("MFG:Vantor;MDL:QX-70;VER:1.50;MODE:NORMAL;STATUS:"), std::string::npos) << id;
    EXPECT_LE(id.size(), 300u) << "fits the installer's identification buffer";
    Bytes port;
    EXPECT_TRUE(Model().ControlTransfer({0xA1, 1, 0, 0, 1}, {}, port)) << "GET_PORT_STATUS";
    EXPECT_EQ(port, Bytes{0x18}) << "selected, no error";

    // 0x2000: full bulk chunks whose last byte is not zero, then a short one ending in zero.
    ASSERT_TRUE(Write(0x2000));
    std::vector<Bytes> chunks;
    // Reads until an empty chunk, so the last chunk kept is the true end of the stream.
    for (Bytes chunk; !(chunk = Model().BulkIn(2048)).empty();)
        chunks.push_back(chunk);
    ASSERT_GE(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].size(), 2048u);
    EXPECT_NE(chunks[0].back(), 0);
    EXPECT_LT(chunks.back().size(), 2048u);
    EXPECT_EQ(chunks.back().back(), 0);
}

TEST_F(UsbPrinterModelTest, EnterUpdateLeavesTheBusComesBackAndWaitsForAnImage)
{
    ASSERT_TRUE(Write(0x2602, {1}));
    // The answer to the request still goes out before the printer drops off the bus.
    EXPECT_TRUE(Model().Connected());
    // Three ticks are enough for the drop; restartTime counts from there.
    Advance(30ms);
    EXPECT_FALSE(Model().Connected());
    EXPECT_EQ(m_bus, std::vector<bool>{false});
    EXPECT_FALSE(Read(1, 8)) << "off the bus, every transfer stalls";
    Advance(m_settings.restartTime);
    EXPECT_TRUE(Model().Connected());
    EXPECT_EQ(m_bus, (std::vector<bool>{false, true}));
    // The first word carries the update flag together with the state in its top byte; in normal
    // mode the whole word is 0.
    EXPECT_EQ(Model().StatusWords().first, kStatusUpdateProgram | (kUpdateStarting << 24));
    Advance(m_settings.bootTime);
    EXPECT_EQ(Model().StatusWords().first, 0x86000000u);
    EXPECT_NE(Model().DeviceId().find("MODE:IPL;"), std::string::npos);

    // A second request while in the update program changes nothing; a wrong mode byte fails.
    ASSERT_TRUE(Write(0x2602, {1}));
    Advance(100ms);
    // 100ms is well beyond the 30ms in which the first request took the printer off the bus, so a
    // second restart would have shown by now.
    EXPECT_EQ(m_bus.size(), 2u);
    ASSERT_TRUE(Write(0x2602, {2}));
    EXPECT_NE(Model().StatusWords().second & kStatusFailed, 0u);

    // Four bytes, lowest first: 78 56 34 12 is 0x12345678.
    ASSERT_TRUE(Write(0x2604, {0x78, 0x56, 0x34, 0x12}));
    EXPECT_EQ(Model().LastModeValue(), 0x12345678u);
}

TEST_F(UsbPrinterModelTest, AcceptedImageInstallsAndTheNewVersionIsReported)
{
    EnterUpdateProgram();
    // 32 header bytes and 1048576 of body make 64 full pieces of 16384 and a last one of 32 bytes.
    // The whole header lies in the first piece.
    const std::string image = Image("053920", "firmware 2.00", 1 << 20);
    for (std::size_t offset = 0; offset < image.size(); offset += 16384) {
        const std::string piece = image.substr(offset, 16384);
        ASSERT_EQ(Model().BulkOut(FromText(piece)), piece.size());
    }
    EXPECT_EQ(Model().UpdateState(), kUpdateReceiving);
    // Nothing in the data marks the end of the image; the printer takes it as complete once none
    // has come for imageIdleTime. The clock stands still while the pieces are sent, so no gap
    // arises between them.
    Advance(m_settings.imageIdleTime + 10ms);
    EXPECT_EQ(Model().UpdateState(), kUpdateInstalling);
    // Forgets the restart into the update program, so that only the one after the installation is
    // compared.
    m_bus.clear();
    Advance(m_settings.firmware.installTime + 30ms);
    EXPECT_EQ(m_bus, std::vector<bool>{false}) << "restarts into the new firmware";
    Advance(m_settings.restartTime);
    EXPECT_EQ(m_bus, (std::vector<bool>{false, true}));
    // The version is held in hundredths: the header text "firmware 2.00" becomes 200.
    EXPECT_EQ(Model().Version(), 200);
    EXPECT_EQ(Model().StatusWords().first, 0u);
    EXPECT_NE(DeviceIdByControl().find("VER:2.00;MODE:NORMAL;"), std::string::npos);
}

TEST_F(UsbPrinterModelTest, RefusedImageLeavesThePrinterWaiting)
{
    // One model takes all three in turn, so each refusal must also leave it ready for the next
    // image.
    const struct {
        const char* what;
        std::string image;
    } cases[] = {
        {"other model code", Image("053921", "2.00")},
        {"no PUF1 magic", "PUF2" + Image("053920", "2.00").substr(4)},
        {"a few bytes", "PU"},
    };
    EnterUpdateProgram();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The bytes are accepted in full; the refusal follows only after the idle time, when the
        // header is judged.
        ASSERT_EQ(Model().BulkOut(FromText(c.image)), c.image.size());
        Advance(m_settings.imageIdleTime + 10ms);
        EXPECT_EQ(Model().UpdateState(), kUpdateWaitingForImage);
        // Waits out a whole installation, so one wrongly begun would have changed the version from
        // 150.
        Advance(m_settings.firmware.installTime);
        EXPECT_EQ(Model().Version(), 150);
    }
    EXPECT_NE(Log().find("bad header"), std::string::npos);
}

TEST_F(UsbPrinterModelTest, BootJobOnTheDataChannelSwitchesWhateverTheWriteBoundaries)
{
    const std::string code = "OPEN CODE=" + m_settings.firmware.strSecondOpenCode;
    // 510 bytes of access code, 12 of "PIPE MONITOR" and 21 of frame make 543.
    std::string job = code + "PIPE MONITOR" + std::string(kBootFrame.begin(), kBootFrame.end());
    // Written in awkward pieces: the printer must find the three parts in the stream.
    for (std::size_t offset = 0; offset < job.size(); offset += 7)
        ASSERT_GT(Model().BulkOut(FromText(job.substr(offset, 7))), 0u);
    Advance(30ms);
    EXPECT_EQ(m_bus, std::vector<bool>{false});
    Advance(m_settings.restartTime + m_settings.bootTime);
    // The same state that request 0x2602 leads to, reached through the data channel alone.
    EXPECT_EQ(Model().UpdateState(), kUpdateWaitingForImage);
    // The code itself never reaches the log.
    EXPECT_EQ(Log().find("SECRET"), std::string::npos);
    EXPECT_NE(Log().find("access code accepted (second)"), std::string::npos);
}

TEST_F(UsbPrinterModelTest, WrongAccessCodeOrPlainPrintDataLeaveThePrinterAsItWas)
{
    // The last case begins with 500 characters that equal the first access code, so only the
    // missing "PIPE MONITOR" keeps the printer from switching. The image would be accepted in the
    // update program; in normal mode it is print data.
    const struct {
        const char* what;
        std::string data;
    } cases[] = {
        {"wrong code",
         "OPEN CODE=" + std::string(500, 'x') + "PIPE MONITOR" + std::string(kBootFrame.begin(), kBootFrame.end())},
        {"image in normal mode", Image("053920", "2.00")},
        {"code without PIPE MONITOR", "OPEN CODE=" + std::string(5000, 'F')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Model().BulkOut(FromText(c.data)), c.data.size());
        Advance(m_settings.imageIdleTime + 10ms);
        EXPECT_FALSE(Model().InUpdateProgram());
        // m_bus is not cleared between cases, so a drop in any of them would show here.
        EXPECT_TRUE(m_bus.empty());
    }
}

TEST_F(UsbPrinterModelTest, UnpluggedPrinterLeavesTheBusUntilPluggedInAgain)
{
    Model().SetPluggedIn(false);
    // The change of the plug reaches the bus with a Tick, hence the advance before each check.
    Advance(10ms);
    EXPECT_FALSE(Model().Connected());
    EXPECT_EQ(Model().BulkOut(FromText("data")), 0u);
    Model().SetPluggedIn(true);
    Advance(10ms);
    EXPECT_TRUE(Model().Connected());
    EXPECT_EQ(m_bus, (std::vector<bool>{false, true}));

    // Unplugged half way through an image: the rest is not taken, and no installation follows.
    m_pModel.reset();
    // The list outlives the model, so entries of the first half must go before the second begins.
    m_bus.clear();
    m_settings.nUnplugAfterImageBytes = 40000;
    EnterUpdateProgram();
    m_bus.clear();
    const std::string image = Image("053920", "2.00", 100000);
    std::size_t taken = 0;
    for (std::size_t offset = 0; offset < image.size(); offset += 16384) {
        taken += Model().BulkOut(FromText(image.substr(offset, 16384)));
        // Gives the model its turn after each piece without moving the clock, so the idle time
        // cannot end the image here.
        Model().Tick();
    }
    // Two pieces make 32768 bytes, below the limit of 40000. The third is still taken whole,
    // giving 49152, and the remaining four return 0.
    EXPECT_EQ(taken, 49152u) << "three pieces, the third crossing the limit";
    EXPECT_EQ(m_bus, std::vector<bool>{false});
    // Long enough for the idle time and a full installation, had one been started.
    Advance(m_settings.imageIdleTime + m_settings.firmware.installTime + 100ms);
    EXPECT_EQ(Model().Version(), 150);
}

TEST_F(UsbPrinterModelTest, VendorTypedDeviceIdOnlyWithItsSwitch)
{
    // A real printer stalls GET_DEVICE_ID sent as a vendor request; the switch answers it as the
    // class request is answered, length prefix included.
    std::vector<std::uint8_t> in;
    EXPECT_FALSE(Model().ControlTransfer({simmem::kVendorIn, 0, 0, 0, simmem::kDeviceIdLength}, {}, in));
    // The switch is set for a new model; the stall above came from one built without it.
    m_pModel.reset();
    m_settings.bVendorDeviceId = true;
    ASSERT_TRUE(Model().ControlTransfer({simmem::kVendorIn, 0, 0, 0, simmem::kDeviceIdLength}, {}, in));
    const std::string id = Model().DeviceId();
    ASSERT_EQ(in.size(), id.size() + 2);
    EXPECT_EQ((in[0] << 8) | in[1], static_cast<int>(id.size() + 2));
    EXPECT_EQ(std::string(in.begin() + 2, in.end()), id);
    EXPECT_EQ(DeviceIdByControl(), id) << "the class request still answers";
}

TEST_F(UsbPrinterModelTest, FaultOptions)
{
    m_settings.bConnected = false;
    EXPECT_FALSE(Model().Connected());
    EXPECT_FALSE(Read(2, 4));
    EXPECT_EQ(Model().BulkOut(FromText("data")), 0u);

    m_pModel.reset();
    m_settings.bConnected = true;
    m_settings.bRefuseBulk = true;
    // Control transfers still answer, so only the bulk channel is refused.
    EXPECT_TRUE(Read(2, 4));
    EXPECT_EQ(Model().BulkOut(FromText("data")), 0u);
}

}  // namespace
