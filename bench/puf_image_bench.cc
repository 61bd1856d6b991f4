// Descrambling and verifying the firmware image against the floor of any such pass: copying the
// same bytes and summing them. The aim is a descramble of at most 1.5 times the copy-and-sum (never
// above twice). BM_DescramblePortable is the pass without the run-time choice of wider lanes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "image/puf_image.h"
#include "image/puf_packer.h"
#include "base/scrambler.h"
#include "config/build_config.h"

namespace {

// The size asked of MakeSampleImage; the loops and the byte counts go by the size of the packed
// result.
constexpr std::uint32_t kImageSize = 1160000;

const std::vector<std::uint8_t>& Resource()
{
    // Packed once, on the first call, and shared by the benchmarks; each fetches it before its
    // loop, so packing is not timed.
    static const std::vector<std::uint8_t> resource = PackPufImage(MakeSampleImage("053920", "2.00", kImageSize));
    return resource;
}

void BM_DescrambleAndVerify(benchmark::State& state)
{
    const auto& resource = Resource();
    for (auto _ : state) {
        // A new object for each pass, so its construction and destruction count in the time and no
        // decoded state carries over.
        CPufImage image;
        if (!image.Decode(resource.data(), static_cast<std::uint32_t>(resource.size()))) {
            // SkipWithError does not end a range-for loop by itself, hence the break.
            state.SkipWithError("the image does not verify");
            break;
        }
        benchmark::DoNotOptimize(image.m_pData);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(resource.size()));
}
BENCHMARK(BM_DescrambleAndVerify)->Unit(benchmark::kMicrosecond);

void BM_DescramblePortable(benchmark::State& state)
{
    const auto& resource = Resource();
    const auto& config = BuildConfig();
    for (auto _ : state) {
        // Plain new[] leaves the bytes uninitialised, so no zero fill is timed; the allocation is,
        // as in BM_CopyAndSum.
        std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[resource.size()]);
        std::uint8_t sum =
            DescrambleIntoPortable(resource.data(), buffer.get(), static_cast<std::uint32_t>(resource.size()),
                                   config.scramblerKey, config.bitPlaneFractions);
        benchmark::DoNotOptimize(sum);
        benchmark::DoNotOptimize(buffer.get());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(resource.size()));
}
BENCHMARK(BM_DescramblePortable)->Unit(benchmark::kMicrosecond);

void BM_CopyAndSum(benchmark::State& state)
{
    const auto& resource = Resource();
    for (auto _ : state) {
        std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[resource.size()]);
        std::memcpy(copy.get(), resource.data(), resource.size());
        // Exposing the pointer between the two steps makes the compiler complete the copy and read
        // it back, rather than sum the source directly.
        benchmark::DoNotOptimize(copy.get());
        std::uint8_t sum = ByteSum(copy.get(), static_cast<std::uint32_t>(resource.size()));
        benchmark::DoNotOptimize(sum);
    }
    // Each benchmark here counts resource.size() bytes per iteration, so their bytes per second
    // compare directly.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(resource.size()));
}
BENCHMARK(BM_CopyAndSum)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
