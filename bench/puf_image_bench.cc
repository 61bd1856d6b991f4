// Descrambling and verifying the firmware image against the floor of any such pass: copying the
// same bytes and summing them. The aim is a descramble of at most 1.5 times the copy-and-sum (never
// above twice). BM_DescramblePortable is the pass without the run-time choice of wider lanes;
// BM_ReadEightWindows is only the reads of a descramble that rebuilds each byte from eight windows.
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "image/puf_image.h"
#include "image/puf_packer.h"
#include "base/scrambler.h"
#include "config/build_config.h"

// The 32-byte lanes of the floor below stay inside its AVX2 function, inlined; no value of that
// type crosses a call boundary whose ABI the warning is about.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wpsabi"
#elif defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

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

// The floor under any descramble that rebuilds each byte from the eight rotated windows: only the
// eight reads, summed, with the bit work and the stores left out. Each window brings the whole
// resource into the first-level cache again, eight times what the copy reads, so where this alone
// comes near 1.5 times BM_CopyAndSum, no such descramble reaches that goal on the processor
// measured. The resource is laid out twice so that no window wraps; 32-byte lanes where the
// processor has AVX2, as the descramble has.

template <typename V>
[[gnu::always_inline]] inline std::uint8_t SumEightWindows(const std::uint8_t* twice, std::uint32_t n,
                                                           const std::array<std::uint32_t, 8>& shift)
{
    const std::uint8_t* w0 = twice + shift[0];
    const std::uint8_t* w1 = twice + shift[1];
    const std::uint8_t* w2 = twice + shift[2];
    const std::uint8_t* w3 = twice + shift[3];
    const std::uint8_t* w4 = twice + shift[4];
    const std::uint8_t* w5 = twice + shift[5];
    const std::uint8_t* w6 = twice + shift[6];
    const std::uint8_t* w7 = twice + shift[7];
    const auto load = [](const std::uint8_t* p) {
        V lanes;
        std::memcpy(&lanes, p, sizeof lanes);
        return lanes;
    };
    V sum{};
    for (std::uint32_t i = 0; i + sizeof(V) <= n; i += sizeof(V))
        sum += ((load(w0 + i) | load(w1 + i)) | (load(w2 + i) | load(w3 + i))) |
               ((load(w4 + i) | load(w5 + i)) | (load(w6 + i) | load(w7 + i)));
    std::uint8_t total = 0;
    for (std::size_t lane = 0; lane < sizeof(V); ++lane)
        total = static_cast<std::uint8_t>(total + sum[lane]);
    return total;
}

#if defined(__x86_64__) || defined(__i386__)
typedef std::uint8_t WideLanes __attribute__((vector_size(32)));

[[gnu::target("avx2")]] std::uint8_t SumEightWindowsAvx2(const std::uint8_t* twice, std::uint32_t n,
                                                         const std::array<std::uint32_t, 8>& shift)
{
    return SumEightWindows<WideLanes>(twice, n, shift);
}
#endif

void BM_ReadEightWindows(benchmark::State& state)
{
    typedef std::uint8_t Lanes __attribute__((vector_size(16)));
    const auto& resource = Resource();
    const auto n = static_cast<std::uint32_t>(resource.size());
    std::vector<std::uint8_t> twice(resource);
    twice.insert(twice.end(), resource.begin(), resource.end());
    std::array<std::uint32_t, 8> shift{};
    for (int k = 0; k < 8; ++k) {
        const std::uint32_t s = BitPlaneDistance(n, BuildConfig().bitPlaneFractions[k]) % n;
        shift[k] = s == 0 ? 0 : n - s;
    }
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    const bool wide = __builtin_cpu_supports("avx2") != 0;
#endif
    for (auto _ : state) {
#if defined(__x86_64__) || defined(__i386__)
        std::uint8_t sum =
            wide ? SumEightWindowsAvx2(twice.data(), n, shift) : SumEightWindows<Lanes>(twice.data(), n, shift);
#else
        std::uint8_t sum = SumEightWindows<Lanes>(twice.data(), n, shift);
#endif
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(n));
}
BENCHMARK(BM_ReadEightWindows)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
