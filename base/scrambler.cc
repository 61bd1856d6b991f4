#include "base/scrambler.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

// The 32-byte lane helpers are always inlined into the AVX2 function, so no value of that type
// crosses a call boundary whose ABI the warning is about.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wpsabi"
#elif defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace {

// The passes work on sixteen bytes at a time in a vector of byte lanes (GCC and Clang vector
// extensions: SSE2 or NEON code on the targets here, plain code elsewhere). Lane arithmetic is
// modulo 256, which is what the key step and the byte sum want. The descramble's gather also has
// a 32-byte form, chosen at run time on x86 processors with AVX2 (the build itself targets the
// baseline instruction set).
typedef std::uint8_t Lanes __attribute__((vector_size(16)));
typedef std::uint8_t WideLanes __attribute__((vector_size(32)));
constexpr std::size_t kLaneCount = sizeof(Lanes);
constexpr std::size_t kWidestLaneCount = sizeof(WideLanes);

template <typename V>
[[gnu::always_inline]] inline V LoadLanes(const std::uint8_t* p)
{
    V lanes;
    std::memcpy(&lanes, p, sizeof lanes);
    return lanes;
}

Lanes LoadLanes(const std::uint8_t* p)
{
    return LoadLanes<Lanes>(p);
}

template <typename V>
[[gnu::always_inline]] inline void StoreLanes(std::uint8_t* p, const V& lanes)
{
    std::memcpy(p, &lanes, sizeof lanes);
}

template <typename V = Lanes>
[[gnu::always_inline]] inline V Splat(std::uint8_t value)
{
    V lanes;
    for (std::size_t i = 0; i < sizeof(V); ++i)
        lanes[i] = value;
    return lanes;
}

// The key cycle laid out for reading up to 32 bytes from any position: whole cycles (the key and
// its terminating zero) up to at least 32 bytes, which is the period used, then the start again.
std::size_t KeyPeriod(std::string_view key)
{
    const std::size_t cycle = key.size() + 1;
    return cycle * ((kWidestLaneCount + cycle - 1) / cycle);
}

std::vector<std::uint8_t> ExtendedKeyCycle(std::string_view key)
{
    const std::size_t cycle = key.size() + 1;
    std::vector<std::uint8_t> extended(KeyPeriod(key) + kWidestLaneCount);
    for (std::size_t i = 0; i < extended.size(); ++i) {
        const std::size_t at = i % cycle;
        extended[i] = at < key.size() ? static_cast<std::uint8_t>(key[at]) : 0;
    }
    return extended;
}

// Subtracting the key cycle and summing the result, done on the bytes as the bit-plane pass
// produces them.
struct SKeyAndSum {
    const std::uint8_t* key;  // ExtendedKeyCycle
    std::size_t period;       // KeyPeriod: at least 32
    std::uint32_t sum;
};

// Rebuilds every byte from eight sources: bit k of target[j] becomes bit k of
// source[(j + shift_k) mod n]. The stream is cut where some plane's source wraps, so each piece is
// a straight, branch-free loop over lanes of type V. Source and target must not overlap. With
// `keyAndSum`, each byte also has its key byte subtracted and is added to the sum before it is
// stored.
template <typename V, bool WithKey>
[[gnu::always_inline]] inline void GatherBitPlanesWith(const std::uint8_t* source, std::uint8_t* target,
                                                       std::uint32_t length, const std::array<std::uint32_t, 8>& shift,
                                                       SKeyAndSum* keyAndSum)
{
    if (length == 0)
        return;
    constexpr std::size_t lanes = sizeof(V);
    const std::size_t n = length;
    std::array<std::size_t, 10> cuts{};
    std::size_t cutCount = 0;
    cuts[cutCount++] = 0;
    cuts[cutCount++] = n;
    for (std::uint32_t s : shift)
        if (s != 0)
            cuts[cutCount++] = n - s;
    std::sort(cuts.begin(), cuts.begin() + cutCount);

    const V m0 = Splat<V>(0x01), m1 = Splat<V>(0x02), m2 = Splat<V>(0x04), m3 = Splat<V>(0x08);
    const V m4 = Splat<V>(0x10), m5 = Splat<V>(0x20), m6 = Splat<V>(0x40), m7 = Splat<V>(0x80);
    V sumLanes = Splat<V>(0);
    std::uint32_t sum = 0;
    for (std::size_t c = 0; c + 1 < cutCount; ++c) {
        const std::size_t begin = cuts[c];
        const std::size_t end = cuts[c + 1];
        if (begin == end)
            continue;
        const std::uint8_t* src[8];
        for (int k = 0; k < 8; ++k) {
            std::size_t start = begin + shift[k];
            if (start >= n)
                start -= n;
            src[k] = source + start;
        }
        const std::uint8_t* s0 = src[0];
        const std::uint8_t* s1 = src[1];
        const std::uint8_t* s2 = src[2];
        const std::uint8_t* s3 = src[3];
        const std::uint8_t* s4 = src[4];
        const std::uint8_t* s5 = src[5];
        const std::uint8_t* s6 = src[6];
        const std::uint8_t* s7 = src[7];
        std::uint8_t* out = target + begin;
        const std::size_t count = end - begin;
        const std::uint8_t* key = WithKey ? keyAndSum->key : nullptr;
        const std::size_t period = WithKey ? keyAndSum->period : 0;
        std::size_t keyAt = WithKey ? begin % period : 0;
        std::size_t i = 0;
        while (i + lanes <= count) {
            // A run of whole lanes in which the key is read straight on: up to where the key
            // position passes the period (the extended cycle covers a lane beyond it), so the
            // loop itself carries no wrap test.
            std::size_t steps = (count - i) / lanes;
            if constexpr (WithKey)
                steps = std::min(steps, (period - keyAt + lanes - 1) / lanes);
            const std::uint8_t* keyLanes = WithKey ? key + keyAt : nullptr;
            for (const std::size_t runEnd = i + steps * lanes; i < runEnd; i += lanes) {
                // Pairs first: a shorter chain of dependent operations.
                const V b01 = (LoadLanes<V>(s0 + i) & m0) | (LoadLanes<V>(s1 + i) & m1);
                const V b23 = (LoadLanes<V>(s2 + i) & m2) | (LoadLanes<V>(s3 + i) & m3);
                const V b45 = (LoadLanes<V>(s4 + i) & m4) | (LoadLanes<V>(s5 + i) & m5);
                const V b67 = (LoadLanes<V>(s6 + i) & m6) | (LoadLanes<V>(s7 + i) & m7);
                V bytes = (b01 | b23) | (b45 | b67);
                if constexpr (WithKey) {
                    bytes -= LoadLanes<V>(keyLanes);
                    keyLanes += lanes;
                    sumLanes += bytes;
                }
                StoreLanes<V>(out + i, bytes);
            }
            if constexpr (WithKey) {
                keyAt += steps * lanes;
                if (keyAt >= period)
                    keyAt -= period;
            }
        }
        for (; i < count; ++i) {
            auto byte =
                static_cast<std::uint8_t>((s0[i] & 0x01u) | (s1[i] & 0x02u) | (s2[i] & 0x04u) | (s3[i] & 0x08u) |
                                          (s4[i] & 0x10u) | (s5[i] & 0x20u) | (s6[i] & 0x40u) | (s7[i] & 0x80u));
            if constexpr (WithKey) {
                byte = static_cast<std::uint8_t>(byte - key[keyAt]);
                sum += byte;
                if (++keyAt == period)
                    keyAt = 0;
            }
            out[i] = byte;
        }
    }
    if constexpr (WithKey) {
        for (std::size_t lane = 0; lane < lanes; ++lane)
            sum += sumLanes[lane];
        keyAndSum->sum += sum;
    }
}

template <bool WithKey>
void GatherBitPlanes(const std::uint8_t* source, std::uint8_t* target, std::uint32_t length,
                     const std::array<std::uint32_t, 8>& shift, SKeyAndSum* keyAndSum = nullptr)
{
    GatherBitPlanesWith<Lanes, WithKey>(source, target, length, shift, keyAndSum);
}

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define QX70_SCRAMBLER_AVX2 1
[[gnu::target("avx2")]] void GatherBitPlanesAvx2(const std::uint8_t* source, std::uint8_t* target, std::uint32_t length,
                                                 const std::array<std::uint32_t, 8>& shift, SKeyAndSum* keyAndSum)
{
    GatherBitPlanesWith<WideLanes, true>(source, target, length, shift, keyAndSum);
}

bool HasAvx2()
{
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
}
#endif

template <bool Add>
void ApplyKeyCycle(std::uint8_t* buffer, std::uint32_t length, std::string_view key)
{
    // The cycle's last byte is the key's terminating zero, which changes nothing.
    const std::size_t cycle = key.size() + 1;
    const auto* k = reinterpret_cast<const std::uint8_t*>(key.data());
    for (std::size_t base = 0; base < length; base += cycle) {
        const std::size_t count = std::min<std::size_t>(key.size(), length - base);
        std::uint8_t* p = buffer + base;
        std::size_t i = 0;
        for (; i + kLaneCount <= count; i += kLaneCount) {
            const Lanes bytes = LoadLanes(p + i);
            const Lanes keyBytes = LoadLanes(k + i);
            StoreLanes(p + i, Add ? bytes + keyBytes : bytes - keyBytes);
        }
        for (; i < count; ++i)
            p[i] = static_cast<std::uint8_t>(Add ? p[i] + k[i] : p[i] - k[i]);
    }
}

std::array<std::uint32_t, 8> ForwardShifts(std::uint32_t length, const BitPlaneSchedule& schedule)
{
    std::array<std::uint32_t, 8> shift{};
    for (int k = 0; k < 8; ++k) {
        const std::uint32_t s = BitPlaneDistance(length, schedule[k]) % length;
        shift[k] = s == 0 ? 0 : length - s;
    }
    return shift;
}

std::array<std::uint32_t, 8> BackwardShifts(std::uint32_t length, const BitPlaneSchedule& schedule)
{
    std::array<std::uint32_t, 8> shift{};
    for (int k = 0; k < 8; ++k)
        shift[k] = BitPlaneDistance(length, schedule[k]) % length;
    return shift;
}

void GatherInPlace(std::uint8_t* buffer, std::uint32_t length, const std::array<std::uint32_t, 8>& shift)
{
    std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[length]);
    std::memcpy(copy.get(), buffer, length);
    GatherBitPlanes<false>(copy.get(), buffer, length, shift);
}

}  // namespace

std::uint32_t BitPlaneDistance(std::uint32_t length, const SBitPlaneFraction& fraction)
{
    if (fraction.denominator == 0)
        return 0;
    return static_cast<std::uint32_t>(length * fraction.numerator) / fraction.denominator;
}

void RotateBitPlanesForward(std::uint8_t* buffer, std::uint32_t length, const BitPlaneSchedule& schedule)
{
    if (length != 0)
        GatherInPlace(buffer, length, ForwardShifts(length, schedule));
}

void RotateBitPlanesBackward(std::uint8_t* buffer, std::uint32_t length, const BitPlaneSchedule& schedule)
{
    if (length != 0)
        GatherInPlace(buffer, length, BackwardShifts(length, schedule));
}

void RotateBitPlanesForward(const std::uint8_t* source, std::uint8_t* target, std::uint32_t length,
                            const BitPlaneSchedule& schedule)
{
    if (length != 0)
        GatherBitPlanes<false>(source, target, length, ForwardShifts(length, schedule));
}

void RotateBitPlanesBackward(const std::uint8_t* source, std::uint8_t* target, std::uint32_t length,
                             const BitPlaneSchedule& schedule)
{
    if (length != 0)
        GatherBitPlanes<false>(source, target, length, BackwardShifts(length, schedule));
}

void AddKeyCycle(std::uint8_t* buffer, std::uint32_t length, std::string_view key)
{
    ApplyKeyCycle<true>(buffer, length, key);
}

void SubtractKeyCycle(std::uint8_t* buffer, std::uint32_t length, std::string_view key)
{
    ApplyKeyCycle<false>(buffer, length, key);
}

std::uint8_t ByteSum(const std::uint8_t* data, std::uint32_t length)
{
    Lanes lanes = Splat(0);
    std::uint32_t i = 0;
    for (; i + kLaneCount <= length; i += kLaneCount)
        lanes += LoadLanes(data + i);
    std::uint32_t sum = 0;
    for (std::size_t lane = 0; lane < kLaneCount; ++lane)
        sum += lanes[lane];
    for (; i < length; ++i)
        sum += data[i];
    return static_cast<std::uint8_t>(sum);
}

void ScrambleBytes(std::uint8_t* buffer, std::uint32_t length, std::string_view key, const BitPlaneSchedule& schedule)
{
    AddKeyCycle(buffer, length, key);
    RotateBitPlanesBackward(buffer, length, schedule);
}

void DescrambleBytes(std::uint8_t* buffer, std::uint32_t length, std::string_view key, const BitPlaneSchedule& schedule)
{
    RotateBitPlanesForward(buffer, length, schedule);
    SubtractKeyCycle(buffer, length, key);
}

std::uint8_t DescrambleInto(const std::uint8_t* source, std::uint8_t* target, std::uint32_t length,
                            std::string_view key, const BitPlaneSchedule& schedule)
{
#ifdef QX70_SCRAMBLER_AVX2
    if (HasAvx2()) {
        if (length == 0)
            return 0;
        const std::vector<std::uint8_t> cycle = ExtendedKeyCycle(key);
        SKeyAndSum keyAndSum{cycle.data(), KeyPeriod(key), 0};
        GatherBitPlanesAvx2(source, target, length, ForwardShifts(length, schedule), &keyAndSum);
        return static_cast<std::uint8_t>(keyAndSum.sum);
    }
#endif
    return DescrambleIntoPortable(source, target, length, key, schedule);
}

std::uint8_t DescrambleIntoPortable(const std::uint8_t* source, std::uint8_t* target, std::uint32_t length,
                                    std::string_view key, const BitPlaneSchedule& schedule)
{
    if (length == 0)
        return 0;
    const std::vector<std::uint8_t> cycle = ExtendedKeyCycle(key);
    SKeyAndSum keyAndSum{cycle.data(), KeyPeriod(key), 0};
    GatherBitPlanes<true>(source, target, length, ForwardShifts(length, schedule), &keyAndSum);
    return static_cast<std::uint8_t>(keyAndSum.sum);
}
