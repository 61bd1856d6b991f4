// The simulator transport against the real simulator program (qx70-usb-sim), so that the two
// sides of the shared-memory protocol are shown to agree: open, the identification, a vendor
// read and write, and bulk data handed over beyond what one read asks for. Then the two sides
// against each other's faults: clients and simulators killed or stopped at random, restarted
// simulators, objects cut short, and nothing left in /dev/shm.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "controller/transport/shared_object_name.h"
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
    ~CUsbSimProgram() { Stop(); }
    CUsbSimProgram(const CUsbSimProgram&) = delete;
    CUsbSimProgram& operator=(const CUsbSimProgram&) = delete;
    bool Ready() const { return m_bReady; }
    pid_t Pid() const { return m_nPid; }
    // SIGTERM (after a SIGCONT, should it be stopped); the exit status, -2 when it did not end
    // within two seconds (it is then killed), -1 when a signal ended it.
    int Stop()
    {
        if (m_nPid <= 0)
            return m_nStatus;
        kill(m_nPid, SIGCONT);
        kill(m_nPid, SIGTERM);
        m_nStatus = WaitExit(std::chrono::seconds(2));
        return m_nStatus;
    }
    void Kill()
    {
        if (m_nPid <= 0)
            return;
        kill(m_nPid, SIGKILL);
        waitpid(m_nPid, nullptr, 0);
        m_nPid = -1;
    }
    int WaitExit(std::chrono::milliseconds limit)
    {
        int status = 0;
        const auto end = std::chrono::steady_clock::now() + limit;
        while (waitpid(m_nPid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > end) {
                Kill();
                return -2;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        m_nPid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t m_nPid = -1;
    bool m_bReady = false;
    int m_nStatus = -1;
};

class UsbSimProgramTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (!std::filesystem::exists(QX70_USB_SIM_PROGRAM))
            GTEST_SKIP() << "qx70-usb-sim is not built";
        m_strPrefix = "qx70p-" + std::to_string(getpid()) + "-" +
                      testing::UnitTest::GetInstance()->current_test_info()->name() + "-";
        setenv(simmem::kNamePrefixVariable, m_strPrefix.c_str(), 1);
        setenv(CPrinterLock::kFolderVariable, m_lockFolder.Path().c_str(), 1);
    }
    void TearDown() override
    {
        EXPECT_EQ(LeftInDevShm(), "");
        unsetenv(simmem::kNamePrefixVariable);
        unsetenv(CPrinterLock::kFolderVariable);
    }
    // The objects of this test still in /dev/shm, by name.
    std::string LeftInDevShm() const
    {
        std::string left;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", error))
            if (entry.path().filename().string().rfind(m_strPrefix, 0) == 0)
                left += entry.path().filename().string() + " ";
        return left;
    }
    static bool ReadStatus(CSimulatorTransport& transport)
    {
        std::uint8_t status[8]{};
        return transport.ControlIn(1, status, sizeof status) == 8;
    }
    CTempDir m_lockFolder;
    std::string m_strPrefix;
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
    std::uint8_t handshake[4]{};
    ASSERT_EQ(transport.ControlIn(2, handshake, sizeof handshake), 4);
    std::uint16_t marker = 0;
    std::memcpy(&marker, handshake + 2, 2);
    EXPECT_EQ(marker, 0x1234);
    std::uint8_t status[8]{};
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
    const std::uint8_t data[16]{};
    EXPECT_FALSE(transport.BulkOut(data, sizeof data));
}

}  // namespace

namespace {

using Clock = std::chrono::steady_clock;

// A library load and a run without a simulator leave nothing; a simulator's run leaves nothing
// once it ends.
TEST_F(UsbSimProgramTest, NoRunLeavesObjectsBehind)
{
    {
        CSimulatorTransport transport;
        transport.SetName("Vantor QX-70");
        EXPECT_FALSE(transport.Open());
    }
    EXPECT_EQ(LeftInDevShm(), "");
    CUsbSimProgram sim({});
    ASSERT_TRUE(sim.Ready());
    CSimulatorTransport transport;
    transport.SetName("Vantor QX-70");
    ASSERT_TRUE(transport.Open());
    EXPECT_TRUE(ReadStatus(transport));
    EXPECT_EQ(sim.Stop(), 0);
}

// A simulator killed outright leaves its objects; the next one takes them back, and a loaded
// library finds it at its next open.
TEST_F(UsbSimProgramTest, ARestartedSimulatorIsFoundAtTheNextOpen)
{
    CSimulatorTransport transport;
    transport.SetName("Vantor QX-70");
    {
        CUsbSimProgram first({});
        ASSERT_TRUE(first.Ready());
        ASSERT_TRUE(transport.Open());
        EXPECT_TRUE(ReadStatus(transport));
        first.Kill();
    }
    EXPECT_FALSE(ReadStatus(transport));
    CUsbSimProgram second({});
    ASSERT_TRUE(second.Ready()) << "the objects of the killed simulator stood in the way";
    EXPECT_TRUE(transport.EnsureOpen());
    EXPECT_TRUE(ReadStatus(transport));
    // While it runs, a second simulator of the same name is refused and takes nothing away.
    CUsbSimProgram third({});
    EXPECT_FALSE(third.Ready());
    EXPECT_TRUE(ReadStatus(transport));
    transport.Close();
    EXPECT_EQ(second.Stop(), 0);
}

// Memory or an event cut short by another process makes the calls fail; neither side faults.
TEST_F(UsbSimProgramTest, ObjectsCutShortMakeTheCallFail)
{
    CUsbSimProgram sim({});
    ASSERT_TRUE(sim.Ready());
    CSimulatorTransport transport;
    transport.SetName("Vantor QX-70");
    ASSERT_TRUE(transport.Open());
    const int event = shm_open(SharedObjectName(simmem::kEventNames[simmem::kControlAcknowledge]).c_str(), O_RDWR, 0);
    ASSERT_GE(event, 0);
    ASSERT_EQ(ftruncate(event, 0), 0);
    close(event);
    EXPECT_FALSE(ReadStatus(transport));
    const int memory = shm_open(SharedMemoryName("Vantor QX-70").c_str(), O_RDWR, 0);
    ASSERT_GE(memory, 0);
    ASSERT_EQ(ftruncate(memory, 64), 0);
    close(memory);
    EXPECT_FALSE(ReadStatus(transport));
    EXPECT_FALSE(transport.TestConnection());
    transport.Close();
    // The simulator stops serving, says why and removes its objects.
    EXPECT_EQ(sim.WaitExit(std::chrono::seconds(2)), 1);
    CUsbSimProgram next({});
    EXPECT_TRUE(next.Ready());
}

// Clients killed or stopped in the middle of their exchanges, and a simulator stopped, killed and
// restarted at random points: no call waits past its limits, and once the faults are gone a call
// succeeds again, and the simulator still ends on SIGTERM.
TEST_F(UsbSimProgramTest, KilledAndStoppedPeersNeverWedgeTheOthers)
{
    constexpr int kRounds = 300;
    constexpr unsigned kRestartPercent = 2;
    // One status read is a setup and two exchanges, each limited to 500 ms.
    constexpr auto kCallLimit = std::chrono::milliseconds(3 * 500 + 500);
    std::mt19937 random(20261219u);
    auto sim = std::make_unique<CUsbSimProgram>(std::vector<std::string>{});
    ASSERT_TRUE(sim->Ready());
    CSimulatorTransport transport;
    transport.SetName("Vantor QX-70");
    ASSERT_TRUE(transport.Open());
    auto longest = Clock::duration::zero();
    for (int round = 0; round < kRounds; ++round) {
        std::vector<pid_t> clients;
        const int clientCount = 1 + static_cast<int>(random() % 2);
        for (int i = 0; i < clientCount; ++i) {
            const pid_t child = fork();
            if (child == 0) {
                CSimulatorTransport own;
                own.SetName("Vantor QX-70");
                own.Open();
                for (;;)
                    ReadStatus(own);
            }
            ASSERT_GT(child, 0);
            clients.push_back(child);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
        const auto action = static_cast<unsigned>(random() % 100);
        for (pid_t client : clients)
            kill(client, random() % 2 ? SIGKILL : SIGSTOP);
        // The simulator stopped for a moment, now and then with a call of this client under way:
        // the call may fail, but must end within its limits.
        std::thread resume;
        if (action < 20) {
            kill(sim->Pid(), SIGSTOP);
            const auto pause = std::chrono::microseconds(random() % 5000);
            resume = std::thread([&sim, pause] {
                std::this_thread::sleep_for(pause);
                kill(sim->Pid(), SIGCONT);
            });
        }
        if (action % 10 == 0) {
            const auto start = Clock::now();
            ReadStatus(transport);
            longest = std::max(longest, Clock::now() - start);
            EXPECT_LT(Clock::now() - start, kCallLimit) << "round " << round;
        }
        if (resume.joinable())
            resume.join();
        if (action >= 100 - kRestartPercent) {
            sim->Kill();
            sim = std::make_unique<CUsbSimProgram>(std::vector<std::string>{});
            ASSERT_TRUE(sim->Ready()) << "round " << round;
        }
        for (pid_t client : clients) {
            kill(client, SIGKILL);
            waitpid(client, nullptr, 0);
        }
        // With every fault gone, the client recovers at once.
        bool recovered = false;
        for (int attempt = 0; attempt < 3 && !recovered; ++attempt)
            recovered = transport.EnsureOpen() && ReadStatus(transport);
        ASSERT_TRUE(recovered) << "round " << round;
        if (HasFailure())
            break;
    }
    std::printf("longest call while peers were killed or stopped: %lld ms\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(longest).count()));
    transport.Close();
    EXPECT_EQ(sim->Stop(), 0) << "the simulator did not end on SIGTERM";
}

}  // namespace
