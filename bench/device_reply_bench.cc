// Parsing a printer's identification text: time must grow linearly with the text, also for the
// pathological reply of ";" after ";" ended by one ":" (every pair's key runs to that ":").
#include <benchmark/benchmark.h>

#include <string>

#include "device/device_reply.h"

namespace {

void ParseAndRead(benchmark::State& state, const std::string& text)
{
    for (auto _ : state) {
        CDeviceReply reply;
        benchmark::DoNotOptimize(reply.Parse(text));
        benchmark::DoNotOptimize(reply.GetVersion());
        benchmark::DoNotOptimize(reply.ReadStatus(STATUS_FORMAT_RECORDS));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
    state.SetComplexityN(state.range(0));
}

void BM_ParseSeparatorsThenColon(benchmark::State& state)
{
    ParseAndRead(state, std::string(static_cast<std::size_t>(state.range(0)) - 1, ';') + ":");
}

// A plausible reply padded with further pairs of the same shape.
void BM_ParseOrdinaryPairs(benchmark::State& state)
{
    std::string text = "MDL:QX-70;VER:1.50;MODE:NORMAL;STATUS:0108C0000000;";
    while (text.size() < static_cast<std::size_t>(state.range(0)))
        text += "KEY" + std::to_string(text.size()) + ":value;";
    text.resize(static_cast<std::size_t>(state.range(0)));
    ParseAndRead(state, text);
}

}  // namespace

BENCHMARK(BM_ParseSeparatorsThenColon)->RangeMultiplier(2)->Range(1 << 10, 64 << 10)->Complexity(benchmark::oN);
BENCHMARK(BM_ParseOrdinaryPairs)->RangeMultiplier(2)->Range(1 << 10, 64 << 10)->Complexity(benchmark::oN);

BENCHMARK_MAIN();
