// The controller library's read-out formats on their own, without the printer: the share of the
// read-out goals (report 59 under 10 ms, a 64 KiB backup round trip under 50 ms) that the
// formatting takes, so the transfers keep nearly all of it.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "controller/report/history.h"
#include "controller/report/settings_backup.h"
#include "controller/report/status_reports.h"

namespace {

// Makes one item for each id in the downloads of report 59, in their order. The 40 data bytes
// count up from the id's low byte and wrap past 255: id 300 gives 44, 45 and so on up to 83.
std::vector<SItem> Report59Items()
{
    std::vector<SItem> items;
    for (auto download : ReportDownloads(59))
        for (std::uint16_t id : download) {
            SItem item{id, std::vector<std::uint8_t>(40)};
            for (std::size_t j = 0; j < item.data.size(); ++j)
                item.data[j] = static_cast<std::uint8_t>(id + j);
            items.push_back(std::move(item));
        }
    return items;
}

void BM_Report59(benchmark::State& state)
{
    const std::vector<SItem> items = Report59Items();
    CPrinterInfoBlock info;
    std::vector<std::uint8_t> buffer(kReport59Length);
    for (auto _ : state) {
        // Any length but the full one counts as failure. SkipWithError does not leave the loop by
        // itself, hence the break.
        if (BuildReport59(items, info, true, buffer.data(), kReport59Length) != kReport59Length) {
            state.SkipWithError("report 59 failed");
            break;
        }
        benchmark::DoNotOptimize(buffer.data());
    }
}
BENCHMARK(BM_Report59)->Unit(benchmark::kMicrosecond);

// 64 KiB of settings: mostly runs of equal bytes with random stretches, as a settings area is.
std::vector<std::uint8_t> Settings(bool bRandom)
{
    // The fixed seed gives the same bytes on every run, so timings stay comparable.
    std::mt19937 random(5);
    std::vector<std::uint8_t> settings(65536);
    // Without bRandom, blocks of 512 bytes alternate: 0 to 511 are zero, 512 to 1023 random.
    for (std::size_t i = 0; i < settings.size(); ++i)
        settings[i] = bRandom || (i / 512) % 2 ? static_cast<std::uint8_t>(random()) : 0;
    return settings;
}

void BM_SettingsRoundTrip(benchmark::State& state)
{
    const std::vector<std::uint8_t> settings = Settings(state.range(0) != 0);
    std::vector<std::uint8_t> blob(settings.size() * 2);
    std::vector<std::uint8_t> back;
    for (auto _ : state) {
        const long length = ExportSettingsBlob(settings, blob.data(), static_cast<long>(blob.size()));
        // The sign is tested first, since a negative length cast to size_t would become a huge
        // size.
        if (length < 0 || !ImportSettingsBlob(blob.data(), static_cast<std::size_t>(length), back)) {
            state.SkipWithError("the round trip failed");
            break;
        }
        benchmark::DoNotOptimize(back.data());
    }
    // Counts the settings once per round trip, not once per direction; 65536 must match the size
    // Settings returns.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 65536);
}
BENCHMARK(BM_SettingsRoundTrip)->Arg(0)->Arg(1)->ArgNames({"random"})->Unit(benchmark::kMicrosecond);

void BM_History1001Records(benchmark::State& state)
{
    std::vector<std::vector<std::uint8_t>> records(1001);
    for (std::size_t i = 0; i < records.size(); ++i) {
        // Text lengths cycle through 0 to 199, so each fits the single byte at offset 13. Record
        // 450 has 50 text bytes, 64 in all, filled with 194 (450 - 256) before the header bytes
        // are set.
        const std::size_t text = i % 200;
        records[i].assign(14 + text, static_cast<std::uint8_t>(i));
        records[i][0] = 0;
        records[i][1] = 0x06;
        records[i][12] = 0;
        records[i][13] = static_cast<std::uint8_t>(text);
    }
    // The records total 113,514 bytes, so 1 MiB leaves about nine times their size for the
    // formatted output.
    std::vector<std::uint8_t> buffer(1 << 20);
    for (auto _ : state) {
        const int n = FormatHistory(records, buffer.data(), static_cast<int>(buffer.size()));
        if (n < 0) {
            state.SkipWithError("the history failed");
            break;
        }
        benchmark::DoNotOptimize(buffer.data());
    }
}
BENCHMARK(BM_History1001Records)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
