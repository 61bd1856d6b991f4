// The one-pass descramble that loading uses, on any bytes of any length and with a key and bit-plane
// schedule taken from the input: both of its forms (the widest lanes this processor offers, and the
// portable sixteen-byte lanes) must give exactly the bytes and the sum of the definition, computed
// here bit by bit.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/scrambler.h"
#include "config/build_config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The first byte chooses the key: this build's, or a short one cut from the input (its
    // length also from that byte); the next sixteen bytes, when present, a schedule of small
    // fractions; the rest is the scrambled image.
    std::string key = BuildConfig().scramblerKey;
    BitPlaneSchedule schedule = BuildConfig().bitPlaneFractions;
    std::size_t at = 0;
    if (size > 0) {
        const std::uint8_t choice = data[at++];
        if (choice & 0x80) {
            const std::size_t keyLength = std::min<std::size_t>(choice & 0x3F, size - at);
            key.assign(reinterpret_cast<const char*>(data + at), keyLength);
            at += keyLength;
        }
        if ((choice & 0x40) && size - at >= 16) {
            for (int k = 0; k < 8; ++k) {
                const std::uint32_t denominator = data[at + 2 * k + 1] | 1u;
                schedule[k] = {data[at + 2 * k] % denominator, denominator};
            }
            at += 16;
        }
    }
    const std::uint8_t* source = data + at;
    const std::size_t n = size - at;
    if (n > 1u << 22)
        return 0;

    std::vector<std::uint8_t> expected(n, 0);
    for (int k = 0; k < 8; ++k) {
        const std::size_t s = n == 0 ? 0 : BitPlaneDistance(static_cast<std::uint32_t>(n), schedule[k]) % n;
        for (std::size_t j = 0; j < n; ++j)
            expected[j] = static_cast<std::uint8_t>(expected[j] | (source[(j + n - s) % n] & (1u << k)));
    }
    std::uint8_t expectedSum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t inCycle = i % (key.size() + 1);
        expected[i] = static_cast<std::uint8_t>(expected[i] -
                                                (inCycle < key.size() ? static_cast<std::uint8_t>(key[inCycle]) : 0));
        expectedSum = static_cast<std::uint8_t>(expectedSum + expected[i]);
    }

    std::vector<std::uint8_t> best(n), portable(n);
    const std::uint8_t bestSum = DescrambleInto(source, best.data(), static_cast<std::uint32_t>(n), key, schedule);
    const std::uint8_t portableSum =
        DescrambleIntoPortable(source, portable.data(), static_cast<std::uint32_t>(n), key, schedule);
    if (best != expected || portable != expected || bestSum != expectedSum || portableSum != expectedSum)
        __builtin_trap();
    return 0;
}
