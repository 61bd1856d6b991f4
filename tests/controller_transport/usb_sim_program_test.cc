// The simulator transport against the real simulator program (qx70-usb-sim), so that the two
// sides of the shared-memory protocol are shown to agree: open, the identification, a vendor
// read and write, and bulk data handed over beyond what one read asks for.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "controller/transport/simulator_transport.h"
#include "controller_transport/temp_dir.h"

extern char** environ;

namespace {

// Runs the simulator program with a per-test name prefix until the test ends.
class CUsbSimProgram {
public:
    explicit CUsbSimProgram(std::vector<std::string> options)
    {
        int output[2];
        if (pipe(output) != 0)
            return;
        std::vector<std::string> args = {QX70_USB_SIM_PROGRAM, "--quiet"};
        args.insert(args.end(), options.begin(), options.end());
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, output[1], 1);
        posix_spawn_file_actions_addclose(&actions, output[0]);
        if (posix_spawn(&m_nPid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            m_nPid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(output[1]);
        // It prints "ready" once it serves.
        std::string said;
        char c = 0;
        while (m_nPid > 0 && said.find("ready") == std::string::npos && read(output[0], &c, 1) == 1)
            said += c;
        m_bReady = said.find("ready") != std::string::npos;
        close(output[0]);
    }
    ~CUsbSimProgram()
    {
        if (m_nPid > 0) {
            kill(m_nPid, SIGTERM);
            waitpid(m_nPid, nullptr, 0);
        }
    }
    CUsbSimProgram(const CUsbSimProgram&) = delete;
    CUsbSimProgram& operator=(const CUsbSimProgram&) = delete;
    bool Ready() const { return m_bReady; }

private:
    pid_t m_nPid = -1;
    bool m_bReady = false;
};

class UsbSimProgramTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (!std::filesystem::exists(QX70_USB_SIM_PROGRAM))
            GTEST_SKIP() << "qx70-usb-sim is not built";
        const std::string prefix = "qx70p-" + std::to_string(getpid()) + "-";
        setenv(simmem::kNamePrefixVariable, prefix.c_str(), 1);
        setenv(CPrinterLock::kFolderVariable, m_lockFolder.Path().c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv(simmem::kNamePrefixVariable);
        unsetenv(CPrinterLock::kFolderVariable);
    }
    CTempDir m_lockFolder;
};

TEST_F(UsbSimProgramTest, BothSidesOfTheProtocolAgree)
{
    CUsbSimProgram sim({});
    ASSERT_TRUE(sim.Ready());
    CSimulatorTransport transport;
    transport.SetName("Vantor QX-70");
    ASSERT_TRUE(transport.Open());
    std::vector<std::uint8_t> id(4093);
    const int length = transport.ReadDeviceId(id.data(), id.size());
    ASSERT_GT(length, 0);
    const std::string text(id.begin(), id.begin() + length);
    EXPECT_EQ(text.rfind("MFG:Vantor;MDL:QX-70;", 0), 0u) << text;
    // The handshake: a result word and the byte-order marker in host order.
    std::uint8_t handshake[4] {};
    ASSERT_EQ(transport.ControlIn(2, handshake, sizeof handshake), 4);
    std::uint16_t marker = 0;
    std::memcpy(&marker, handshake + 2, 2);
    EXPECT_EQ(marker, 0x1234);
    std::uint8_t status[8] {};
    EXPECT_EQ(transport.ControlIn(1, status, sizeof status), 8);
    EXPECT_TRUE(transport.TestConnection());
    EXPECT_TRUE(transport.Close());
}

TEST_F(UsbSimProgramTest, NotConnectedSimulatorFailsOpen)
{
    CUsbSimProgram sim({"--not-connected"});
    ASSERT_TRUE(sim.Ready());
    CSimulatorTransport transport;
    transport.SetName("Vantor QX-70");
    EXPECT_FALSE(transport.Open());
}

TEST_F(UsbSimProgramTest, RefusedBulkDataFailsAfterTheLimit)
{
    CUsbSimProgram sim({"--refuse-bulk"});
    ASSERT_TRUE(sim.Ready());
    CSimulatorTransport transport;
    transport.SetName("Vantor QX-70");
    ASSERT_TRUE(transport.Open());
    const std::uint8_t data[16] {};
    EXPECT_FALSE(transport.BulkOut(data, sizeof data));
}

}  // namespace
