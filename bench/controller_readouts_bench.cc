// The controller library's read-outs against the real qx70-usb-sim: report 59 (the information
// block and 57 items in three downloads), the settings backup of a 64 KiB settings area, out
// (ExportSettings) and back in (ImportSettings), and the event history.
//
// Every command of the protocol waits for "not busy", and every wait sleeps 5 ms before its first
// status poll: report 59 has three waits (one per download), an export two (the size query's data
// wait and the read-out command's wait), an import two as well (the size query and the write
// command), so these bound what is possible on the real clock: 15 ms, 10 ms and 10 ms. The
// "no sleeps" forms run the same exchanges on a clock whose sleeps return at once.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/clock.h"
#include "controller/api/qx70_controller.h"
#include "controller/api/service_code.h"
#include "controller/api/system_transports.h"
#include "controller/transport/printer_lock.h"
#include "tests/controller/sim_process.h"
#include "tests/controller_transport/temp_dir.h"

namespace {

class CNoSleepClock : public IClock {
public:
    void Sleep(std::chrono::milliseconds) override {}
    std::chrono::steady_clock::time_point Now() override { return std::chrono::steady_clock::now(); }
};

// A simulator with a 64 KiB settings area and a controller opened on it, service lock open. The
// printer's lock file goes to a folder of the rig's own, removed with it.
struct CReadoutRig {
    explicit CReadoutRig(IClock& clock)
        : m_simulator("qx70bench-readouts-" + std::to_string(getpid()) + "-", {"--quiet", "--settings-size", "65536"}),
          m_controller(MakeSystemTransports(), clock)
    {
        setenv(CPrinterLock::kFolderVariable, m_lockFolder.Path().c_str(), 1);
        char serial[257] = {};
        m_bReady = m_simulator.Ready() && m_controller.OpenSimulator() &&
                   m_controller.GetSerialText(serial, sizeof serial) > 0 &&
                   m_controller.Unlock(servicecode::MakeServiceCode(serial, std::chrono::system_clock::now()).c_str());
    }
    ~CReadoutRig() { unsetenv(CPrinterLock::kFolderVariable); }
    CReadoutRig(const CReadoutRig&) = delete;
    CReadoutRig& operator=(const CReadoutRig&) = delete;
    CTempDir m_lockFolder;
    CSimulatorProcess m_simulator;
    CQX70Controller m_controller;
    bool m_bReady = false;
};

void Report59(benchmark::State& state, IClock& clock)
{
    CReadoutRig rig(clock);
    if (!rig.m_bReady) {
        state.SkipWithError("no simulator");
        return;
    }
    unsigned char report[600];
    for (auto _ : state)
        if (rig.m_controller.ReadMaintenanceReport(report, sizeof report) != 549)
            state.SkipWithError("report 59 failed");
}

void BM_Report59(benchmark::State& state)
{
    Report59(state, SystemClock());
}
void BM_Report59NoSleeps(benchmark::State& state)
{
    CNoSleepClock clock;
    Report59(state, clock);
}

// 0: export, 1: import, 2: both (the backup round trip).
void Backup(benchmark::State& state, IClock& clock)
{
    CReadoutRig rig(clock);
    if (!rig.m_bReady) {
        state.SkipWithError("no simulator");
        return;
    }
    std::vector<unsigned char> blob(70000);
    const int length = rig.m_controller.ExportSettings(blob.data(), static_cast<int>(blob.size()));
    if (length <= 0) {
        state.SkipWithError("export failed");
        return;
    }
    for (auto _ : state) {
        if (state.range(0) != 1 &&
            rig.m_controller.ExportSettings(blob.data(), static_cast<int>(blob.size())) != length)
            state.SkipWithError("export failed");
        if (state.range(0) != 0 && !rig.m_controller.ImportSettings(blob.data(), length))
            state.SkipWithError("import failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 65536 * (state.range(0) == 2 ? 2 : 1));
}

void BM_Settings64KiB(benchmark::State& state)
{
    Backup(state, SystemClock());
}
void BM_Settings64KiBNoSleeps(benchmark::State& state)
{
    CNoSleepClock clock;
    Backup(state, clock);
}

// The event history of the first N records (one read of up to 1001 records), on the clock whose
// sleeps return at once: what the transfer and the record handling cost, which must grow no
// faster than the history. A read of 1000 records (a reply of 115 KB) is ten exchanges: three for
// the command, three for the one status poll of its wait, three bulk reads of the reply and the
// empty one that ends the drain.
void BM_HistoryNoSleeps(benchmark::State& state)
{
    CNoSleepClock clock;
    CReadoutRig rig(clock);
    if (!rig.m_bReady) {
        state.SkipWithError("no simulator");
        return;
    }
    std::vector<unsigned char> history(1001 * (12 + 1023) + 2);
    const auto last = static_cast<unsigned int>(state.range(0));
    for (auto _ : state)
        if (rig.m_controller.ReadHistory(history.data(), static_cast<int>(history.size()), 1, last) <= 0)
            state.SkipWithError("history failed");
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

}  // namespace

BENCHMARK(BM_Report59)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Report59NoSleeps)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Settings64KiB)
    ->ArgName("export0_import1_both2")
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_Settings64KiBNoSleeps)
    ->ArgName("export0_import1_both2")
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_HistoryNoSleeps)
    ->ArgName("records")
    ->Arg(250)
    ->Arg(500)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK_MAIN();
