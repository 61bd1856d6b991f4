// Whole installations against the built simulator, driven as the installer drives a printer:
// the network ports made by CreateNetworkPort, the updater's three checks, a scrambled image.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "config/build_config.h"
#include "config/build_strings.h"
#include "device/device_reply.h"
#include "device/updater.h"
#include "base/scrambler.h"
#include "base/clock.h"
#include "platform/linux/socket_linux.h"
#include "platform/linux/udp_linux.h"
#include "ports/port_factory.h"
#include "ports/port_settings.h"
#include "fakes/test_addresses.h"
#include "printer_sim/sim_process.h"
#include "tools/printer-sim/sim_printer.h"

namespace {

using namespace std::chrono_literals;

// The network ports' context, with the SNMP agent on the test's own port.
class CSimContext {
public:
    explicit CSimContext(std::uint16_t snmpPort)
        : m_user({{kSnmpAgentPortSetting, std::to_string(snmpPort)}, {kNetworkIoTimeoutSetting, "10"}}),
          m_settings(m_user, m_defaults)
    {
        m_context.m_pSockets = &PosixSocketLayer();
        m_context.m_pDatagrams = &PosixDatagramTransport();
        m_context.m_pClock = &SystemClock();
        // m_context points at this object's own m_settings, so a copy would still use the first
        // object's settings. The tests declare the context before the updater and the port, so it
        // is destroyed after them.
        m_context.m_pSettings = &m_settings;
    }
    const SNetworkContext& Get() const { return m_context; }

private:
    CMemorySettings m_user;
    CBuildConfigSettings m_defaults;
    // Members are built in declaration order, so m_user and m_defaults must stay above m_settings,
    // which is made from them.
    CLayeredSettings m_settings;
    SNetworkContext m_context;
};

// An updater prepared as the installer dialog prepares it: this build's model list and an image
// of this build's model code and version, scrambled and verified through CPufImage.
std::unique_ptr<CUpdater> PreparedUpdater(std::string& plainImage)
{
    const SBuildConfig& config = BuildConfig();
    std::int32_t version = VersionTextToHundredths(config.BuildString(IDS_FIRMWARE_VERSION).value());
    plainImage =
        MakePlainImage(config.BuildString(IDS_MODEL_CODE).value(), "QX-70 firmware " + FormatVersion(version), 250000);
    std::vector<std::uint8_t> resource(plainImage.begin(), plainImage.end());
    // The last byte makes the low byte of the whole sum equal that of checkValue. It is appended
    // as zero so that it counts in the length but adds nothing to the sum. With a sum of 0x30 and
    // a check value of 0x10 it becomes 0xE0, since 0x30 + 0xE0 = 0x110.
    resource.push_back(0);
    resource.back() = static_cast<std::uint8_t>(config.checkValue -
                                                ByteSum(resource.data(), static_cast<std::uint32_t>(resource.size())));
    // Scrambling follows the check byte so that it covers that byte too. It changes only the copy,
    // leaving plainImage for the comparison with the saved file.
    ScrambleBytes(resource.data(), static_cast<std::uint32_t>(resource.size()), config.scramblerKey,
                  config.bitPlaneFractions);
    auto image = std::make_unique<CPufImage>();
    if (!image->Decode(resource.data(), static_cast<std::uint32_t>(resource.size()), config))
        return nullptr;
    auto models = std::make_unique<CTargetModelList>(version, GetBuildModelCode(config),
                                                     config.BuildString(IDS_MODEL_NAMES).value());
    auto updater = std::make_unique<CUpdater>();
    // The unique_ptrs let go only after Attach succeeds, so on a refusal both objects are freed
    // here and the caller gets null.
    if (!updater->Attach(models.get(), image.get()))
        return nullptr;
    (void)models.release();
    (void)image.release();
    return updater;
}

std::string ReadFile(const std::string& path)
{
    // A file that cannot be opened gives an empty string, so a missing saved image shows up as a
    // mismatch.
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

struct SKind {
    const char* name;
    int variant;          // CreateNetworkPort variant
    std::int32_t format;  // status format the installer dialog passes with it
    std::uint8_t host;    // of this test process's addresses
    std::uint16_t snmpPort;
    const char* bootLine;  // the simulator's log line for the boot command
};

class PrinterSimCycle : public ::testing::TestWithParam<SKind> {};

void PrintTo(const SKind& kind, std::ostream* out)
{
    *out << kind.name;
}

// gtest appends this to the test name, so each row needs a unique name of letters, digits and
// underscores.
std::string KindName(const ::testing::TestParamInfo<SKind>& kind)
{
    return kind.param.name;
}

TEST_P(PrinterSimCycle, IdentifyBootSendAndPollEndWithTheNewVersion)
{
    const SKind& kind = GetParam();
    CSimProcess sim(TestAddressText(kind.host), kind.snmpPort, {"--install-time", "1"});
    ASSERT_TRUE(sim.Started()) << sim.Error();
    CSimContext context(kind.snmpPort);
    std::string plainImage;
    std::unique_ptr<CUpdater> updater = PreparedUpdater(plainImage);
    ASSERT_NE(updater, nullptr);

    std::unique_ptr<CPort> port = CreateNetworkPort(kind.variant, sim.NetAddress(), context.Get());
    ASSERT_NE(port, nullptr);
    // The unique_ptr keeps the port until Identify returns RESULT_OK; if this assertion ends the
    // test, the port is freed here.
    ASSERT_EQ(updater->Identify(port.get(), kind.format), CUpdater::RESULT_OK) << sim.Log();
    (void)port.release();  // the updater owns it now
    EXPECT_EQ(updater->m_strModel, "QX-70");
    EXPECT_EQ(updater->m_nDeviceVersion, 150);
    ASSERT_EQ(updater->CheckReady(), CUpdater::RESULT_OK) << sim.Log();

    ASSERT_TRUE(updater->m_pPort->SendBootCommand());
    // The image may go out only once the simulator has logged its change to IPL; a true result
    // from SendBootCommand alone does not show that.
    ASSERT_TRUE(sim.WaitForLog(kind.bootLine)) << sim.Log();
    ASSERT_TRUE(updater->m_pPort->SendData(updater->m_pImage->m_pData, updater->m_pImage->m_nLength, 0));

    int result = -1;
    bool sawUpdateProgram = false;
    // Up to 36 polls, each followed by 250 ms of sleep, allow about 9 seconds plus the time of the
    // calls.
    for (int poll = 0; poll < 36 && result != CUpdater::RESULT_OK; ++poll) {
        result = updater->CheckInstalled();
        // Update mode is a passing state that a later poll overwrites in result, so the flag stays
        // set once it has been seen.
        sawUpdateProgram = sawUpdateProgram || result == CUpdater::RESULT_IN_UPDATE_MODE;
        if (result != CUpdater::RESULT_OK)
            std::this_thread::sleep_for(250ms);
    }
    EXPECT_EQ(result, CUpdater::RESULT_OK) << sim.Log();
    EXPECT_TRUE(sawUpdateProgram);
    // plainImage lacks the check byte added in PreparedUpdater, so equality also requires that
    // this byte is not saved.
    EXPECT_EQ(ReadFile(sim.SavedImagePath()), plainImage);

    std::string log = sim.Log();
    std::size_t boot = log.find(kind.bootLine);
    std::size_t image = log.find(std::to_string(plainImage.size()) + " bytes received");
    std::size_t done = log.find("version 2.00 reported");
    ASSERT_NE(image, std::string::npos) << log;
    EXPECT_LT(boot, image);
    EXPECT_LT(image, done);
    EXPECT_EQ(sim.Stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    NetworkKinds, PrinterSimCycle,
    ::testing::Values(SKind{"Ethernet1", 0, STATUS_FORMAT_WORD, 1, 17301, "mode NORMAL -> IPL (boot job over lpr)"},
                      SKind{"Ethernet2", 1, STATUS_FORMAT_RECORDS, 2, 17302, "mode NORMAL -> IPL (boot job over lpr)"},
                      SKind{"Ethernet3", 2, STATUS_FORMAT_RECORDS, 3, 17303,
                            "mode NORMAL -> IPL (boot packet over raw 9101)"}),
    KindName);

TEST(PrinterSimIdentify, PrinterStatesGiveTheUpdatersAnswers)
{
    // The build's own version is 2.00, so a printer already reporting 2.00 is refused with
    // RESULT_VERSION. With --ipl the same version passes Identify, and CheckReady then reports
    // update mode.
    struct Case {
        std::vector<std::string> args;
        int identify;
        int ready;  // -1: not reached
    } cases[] = {
        {{}, CUpdater::RESULT_OK, CUpdater::RESULT_OK},
        {{"--not-ready"}, CUpdater::RESULT_OK, CUpdater::RESULT_NOT_READY},
        {{"--version", "2.00"}, CUpdater::RESULT_VERSION, -1},
        {{"--version", "2.00", "--ipl"}, CUpdater::RESULT_OK, CUpdater::RESULT_IN_UPDATE_MODE},
        {{"--model", "QX-71"}, CUpdater::RESULT_WRONG_MODEL, -1},
    };
    int n = 0;
    for (const Case& c : cases) {
        ++n;
        // n starts at 1, so the first case uses port 17311 and host 11, clear of ports 17301 to
        // 17303 and hosts 1 to 3 in the cycle test.
        std::uint16_t snmpPort = static_cast<std::uint16_t>(17310 + n);
        SCOPED_TRACE("case " + std::to_string(n));
        CSimProcess sim(TestAddressText(static_cast<std::uint8_t>(10 + n)), snmpPort, c.args);
        ASSERT_TRUE(sim.Started()) << sim.Error();
        CSimContext context(snmpPort);
        std::string plainImage;
        std::unique_ptr<CUpdater> updater = PreparedUpdater(plainImage);
        ASSERT_NE(updater, nullptr);
        std::unique_ptr<CPort> port = CreateNetworkPort(1, sim.NetAddress(), context.Get());
        int identify = updater->Identify(port.get(), STATUS_FORMAT_RECORDS);
        EXPECT_EQ(identify, c.identify) << sim.Log();
        // After a refusal the port still belongs to the unique_ptr, so the loop moves on before
        // the release and the port is freed.
        if (identify != CUpdater::RESULT_OK)
            continue;
        (void)port.release();
        if (c.ready >= 0) {
            EXPECT_EQ(updater->CheckReady(), c.ready);
        }
    }
}

TEST(PrinterSimStatus, OneTextServesBothStatusReaders)
{
    // Text written as Both must give the same status word through either reader, so two statuses
    // appear once for each. The last two rows pair a single written format with its own reader.
    struct Case {
        ESimStatusFormat written;
        std::int32_t read;
        std::uint32_t status;
    } cases[] = {
        {ESimStatusFormat::Both, STATUS_FORMAT_WORD, 0x80080000u},
        {ESimStatusFormat::Both, STATUS_FORMAT_RECORDS, 0x80080000u},
        {ESimStatusFormat::Both, STATUS_FORMAT_WORD, 0x00080000u},
        {ESimStatusFormat::Both, STATUS_FORMAT_RECORDS, 0x00080000u},
        {ESimStatusFormat::Both, STATUS_FORMAT_RECORDS, 0xC0FF1234u},
        {ESimStatusFormat::Word, STATUS_FORMAT_WORD, 0x80000000u},
        {ESimStatusFormat::Records, STATUS_FORMAT_RECORDS, 0x01000000u},
    };
    for (const Case& c : cases) {
        auto value = StatusValueText(c.status, c.written);
        ASSERT_TRUE(value);
        SCOPED_TRACE(*value + " read as format " + std::to_string(c.read));
        CDeviceReply reply;
        ASSERT_TRUE(reply.Parse("MDL:QX-70;STATUS:" + *value + ";"));
        ASSERT_TRUE(reply.ReadStatus(c.read));
        char word[16];
        // The expected word has eight digits with leading zeros: 0x00080000 becomes "00080000".
        std::snprintf(word, sizeof word, "%08X", c.status);
        EXPECT_EQ(reply.m_strStatusWord, word);
    }
}

}  // namespace
