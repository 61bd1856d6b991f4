// The controller library's simulator road against the real qx70-usb-sim: a 1x32 query, the open
// with its handshake, and beside them a bare round trip of one event pair between two processes,
// which is the floor every exchange of the shared-memory protocol stands on.
//
// The command protocol sleeps 5 ms before its first status poll of every wait, so a query on the
// real clock takes at least that long. The "no sleeps" forms run the same exchanges on a clock
// whose sleeps return at once: they measure the exchanges themselves, to set against the bare
// round trips (a query is three control exchanges for the vendor write, one status read per poll
// of the data wait, and three for the vendor read).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/clock.h"
#include "controller/api/system_transports.h"
#include "controller/link/controller_link.h"
#include "controller/transport/printer_lock.h"
#include "controller/transport/shared_event.h"
#include "tests/controller_transport/temp_dir.h"

extern char** environ;

namespace {

constexpr const char* kPrinterName = "Vantor QX-70";

// A clock whose sleeps return at once: the waits poll back to back.
class CNoSleepClock : public IClock {
public:
    void Sleep(std::chrono::milliseconds) override {}
    std::chrono::steady_clock::time_point Now() override { return std::chrono::steady_clock::now(); }
};

std::string RunPrefix()
{
    return "qx70bench" + std::to_string(getpid()) + "_";
}

// qx70-usb-sim for the length of one benchmark, under this run's shared-object prefix.
class CSimulator {
public:
    CSimulator()
    {
        setenv("QX70_SIM_PREFIX", RunPrefix().c_str(), 1);
        // The per-printer lock files survive their holders: this run's go into a folder of its own.
        setenv(CPrinterLock::kFolderVariable, m_lockFolder.Path().c_str(), 1);
        int fds[2];
        if (pipe(fds) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> args = {QX70_USB_SIM, "--quiet"};
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        if (posix_spawn(&m_nPid, QX70_USB_SIM, &actions, nullptr, argv.data(), environ) != 0)
            m_nPid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        FILE* out = fdopen(fds[0], "r");
        char line[32] = {};
        m_bReady = m_nPid > 0 && out != nullptr && std::fgets(line, sizeof line, out) != nullptr &&
                   std::string(line) == "ready\n";
        if (out != nullptr)
            std::fclose(out);
    }
    ~CSimulator()
    {
        if (m_nPid > 0) {
            kill(m_nPid, SIGTERM);
            waitpid(m_nPid, nullptr, 0);
        }
        unsetenv(CPrinterLock::kFolderVariable);
    }
    bool Ready() const { return m_bReady; }

private:
    CTempDir m_lockFolder;
    pid_t m_nPid = -1;
    bool m_bReady = false;
};

bool OpenOnSimulator(CControllerLink& link)
{
    link.SetTransport(link.SimulatorTransport());
    return link.OpenPrinter(kPrinterName);
}

void QueryOnSimulator(benchmark::State& state, IClock& clock)
{
    CSimulator simulator;
    CControllerLink link(kPrinterName, MakeSystemTransports(), clock);
    if (!simulator.Ready() || !OpenOnSimulator(link)) {
        state.SkipWithError("qx70-usb-sim did not open");
        return;
    }
    std::uint32_t value = 0;
    for (auto _ : state) {
        if (!link.Query32(0x30F, &value, 1)) {
            state.SkipWithError("query failed");
            break;
        }
        benchmark::DoNotOptimize(value);
    }
    link.Current().Close();
}

void BM_Query1x32(benchmark::State& state)
{
    QueryOnSimulator(state, SystemClock());
}
BENCHMARK(BM_Query1x32)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_Query1x32NoSleeps(benchmark::State& state)
{
    CNoSleepClock clock;
    QueryOnSimulator(state, clock);
}
BENCHMARK(BM_Query1x32NoSleeps)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_OpenWithHandshake(benchmark::State& state)
{
    CSimulator simulator;
    CControllerLink link(kPrinterName, MakeSystemTransports(), SystemClock());
    if (!simulator.Ready()) {
        state.SkipWithError("qx70-usb-sim did not start");
        return;
    }
    for (auto _ : state) {
        if (!OpenOnSimulator(link)) {
            state.SkipWithError("open failed");
            break;
        }
        state.PauseTiming();
        link.Current().Close();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenWithHandshake)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

// One event pair between two processes: set the request, wait for the acknowledgement.
void BM_EventPairRoundTrip(benchmark::State& state)
{
    setenv("QX70_SIM_PREFIX", RunPrefix().c_str(), 1);
    const std::string requestName = "bench request", acknowledgeName = "bench acknowledge";
    CSharedEvent::Remove(requestName);
    CSharedEvent::Remove(acknowledgeName);
    auto request = CSharedEvent::OpenOrCreate(requestName);
    auto acknowledge = CSharedEvent::OpenOrCreate(acknowledgeName);
    if (!request || !acknowledge) {
        state.SkipWithError("events not made");
        return;
    }
    const pid_t child = fork();
    if (child == 0) {
        // The peer: acknowledge every request until none comes for a second.
        while (request->Wait(1000)) {
            request->Reset();
            acknowledge->Set();
        }
        _exit(0);
    }
    for (auto _ : state) {
        request->Set();
        if (!acknowledge->Wait(500)) {
            state.SkipWithError("no acknowledgement");
            break;
        }
        acknowledge->Reset();
    }
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
    CSharedEvent::Remove(requestName);
    CSharedEvent::Remove(acknowledgeName);
}
BENCHMARK(BM_EventPairRoundTrip)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
