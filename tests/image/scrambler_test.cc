#include "base/scrambler.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "image/puf_image.h"
#include "image/puf_packer.h"

namespace {

std::vector<std::uint8_t> RandomBytes(std::size_t size, std::uint32_t seed)
{
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bytes(size);
    for (auto& b : bytes)
        b = static_cast<std::uint8_t>(random());
    return bytes;
}

// The bit-plane restore written straight from its definition, one bit at a time.
std::vector<std::uint8_t> ReferenceRestore(const std::vector<std::uint8_t>& c, const BitPlaneSchedule& schedule)
{
    const std::size_t n = c.size();
    std::vector<std::uint8_t> out(n, 0);
    for (int k = 0; k < 8; ++k) {
        const std::size_t s = static_cast<std::size_t>(n) * schedule[k].numerator / schedule[k].denominator;
        for (std::size_t j = 0; j < n; ++j)
            out[j] = static_cast<std::uint8_t>(out[j] | (c[(j + n - s) % n] & (1u << k)));
    }
    return out;
}

TEST(BitPlanes, RestoreMatchesTheDefinitionAtEverySize)
{
    const auto& schedule = BuildConfig().bitPlaneFractions;
    for (std::size_t n : {1u, 2u, 3u, 6u, 7u, 8u, 9u, 28u, 29u, 30u, 64u, 500u, 501u, 1000u, 4099u}) {
        SCOPED_TRACE(n);
        auto buffer = RandomBytes(n, static_cast<std::uint32_t>(n));
        const auto expected = ReferenceRestore(buffer, schedule);
        RestoreBitPlanes(buffer.data(), static_cast<std::uint32_t>(n));
        EXPECT_EQ(buffer, expected);
    }
}

TEST(BitPlanes, EachPlaneMovesTowardsTheEndBySk)
{
    const auto& schedule = BuildConfig().bitPlaneFractions;
    struct Case {
        std::uint32_t n;
        std::uint32_t position;
    };
    // 64 bytes: every distance is non-zero; 40: one bit lands past the end and wraps;
    // 4 bytes: the distances of f0 (1/7) and f1 (2/9) round down to 0, so those planes stay.
    for (const Case c : {Case{64, 3}, Case{40, 35}, Case{4, 1}}) {
        for (int k = 0; k < 8; ++k) {
            SCOPED_TRACE(::testing::Message() << "n=" << c.n << " bit " << k);
            std::vector<std::uint8_t> buffer(c.n, 0);
            buffer[c.position] = static_cast<std::uint8_t>(1u << k);
            RestoreBitPlanes(buffer.data(), c.n);
            const std::uint32_t s = c.n * schedule[k].numerator / schedule[k].denominator;
            std::vector<std::uint8_t> expected(c.n, 0);
            expected[(c.position + s) % c.n] = static_cast<std::uint8_t>(1u << k);
            EXPECT_EQ(buffer, expected);
            if (c.n == 4 && k < 2) {
                EXPECT_EQ(s, 0u);
            }
        }
    }
}

TEST(BitPlanes, DistanceUsesUnsigned32BitArithmetic)
{
    EXPECT_EQ(BitPlaneDistance(1000, {1, 7}), 142u);
    EXPECT_EQ(BitPlaneDistance(6, {1, 7}), 0u);
    // The product wraps at 2^32 before the division, as the format defines it.
    EXPECT_EQ(BitPlaneDistance(0x80000000u, {3, 4}), 0x80000000u / 4);
}

TEST(KeyCycle, CycleIsTheKeyAndItsTerminatingZero)
{
    SBuildConfig config = BuildConfig();
    std::vector<std::uint8_t> buffer(1003, 0);
    SubtractKeyCycle(buffer.data(), static_cast<std::uint32_t>(buffer.size()), config.scramblerKey);
    const auto key = [&](std::size_t i) { return static_cast<std::uint8_t>(config.scramblerKey[i]); };
    ASSERT_EQ(config.scramblerKey.size(), 500u);
    EXPECT_EQ(buffer[0], static_cast<std::uint8_t>(-key(0)));
    EXPECT_EQ(buffer[499], static_cast<std::uint8_t>(-key(499)));
    EXPECT_EQ(buffer[500], 0) << "every 501st byte stays as it was";
    EXPECT_EQ(buffer[501], static_cast<std::uint8_t>(-key(0)));
    EXPECT_EQ(buffer[1001], 0);
    EXPECT_EQ(buffer[1002], static_cast<std::uint8_t>(-key(0)));
    AddKeyCycle(buffer.data(), static_cast<std::uint32_t>(buffer.size()), config.scramblerKey);
    EXPECT_EQ(buffer, std::vector<std::uint8_t>(1003, 0));
}

// Fixed bytes worked out by hand, so that the scrambler and the descrambler cannot share a fault.
TEST(Scrambler, GoldenBytes)
{
    SBuildConfig config = BuildConfig();
    config.scramblerKey = "\x01\x02";  // cycle 01 02 00
    // n = 5: s_k = floor(5k/8) = 0 0 1 1 2 3 3 4 for f_k = k/8 (f0 = 0/8).
    for (std::uint32_t k = 0; k < 8; ++k)
        config.bitPlaneFractions[k] = {k, 8};
    // Plain 10 20 30 40 50; key added: 11 22 30 41 52. Bit k of byte p then goes to byte
    // (p - s_k) mod 5.
    std::vector<std::uint8_t> bytes = {0x10, 0x20, 0x30, 0x40, 0x50};
    ScrambleBytes(bytes.data(), 5, config.scramblerKey, config.bitPlaneFractions);
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0x51, 0x42, 0x10, 0x31, 0x22}));
    DescrambleBytes(bytes.data(), 5, config.scramblerKey, config.bitPlaneFractions);
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0x10, 0x20, 0x30, 0x40, 0x50}));
}

// The one-pass descramble that loading uses gives the bytes and the sum of the separate steps,
// also for keys whose cycle is shorter than the pass's sixteen-byte stride.
TEST(Scrambler, OnePassDescrambleMatchesTheSteps)
{
    for (const std::string& key :
         {BuildConfig().scramblerKey, std::string("\x01\x02"), std::string(), std::string("0123456789abcdef")}) {
        SBuildConfig config = BuildConfig();
        config.scramblerKey = key;
        for (std::size_t n : {1u, 15u, 16u, 17u, 33u, 500u, 501u, 502u, 1003u, 4099u}) {
            SCOPED_TRACE(::testing::Message() << "key of " << key.size() << ", n=" << n);
            const auto source = RandomBytes(n, static_cast<std::uint32_t>(n + key.size()));
            auto steps = source;
            RestoreBitPlanes(steps.data(), static_cast<std::uint32_t>(n), config);
            SubtractKeyCycle(steps.data(), static_cast<std::uint32_t>(n), key);
            std::vector<std::uint8_t> onePass(n);
            const auto sum = DescrambleInto(source.data(), onePass.data(), static_cast<std::uint32_t>(n), key,
                                            config.bitPlaneFractions);
            EXPECT_EQ(onePass, steps);
            EXPECT_EQ(sum, ByteSum(steps.data(), static_cast<std::uint32_t>(n)));
        }
    }
}

// Both forms of the one-pass descramble (the widest lanes this processor offers, and the portable
// sixteen-byte lanes) against the definition, bit by bit: every size up to 300 (all the ways a piece
// ends inside a lane), sizes around the lane and cache-line multiples, and the size of this
// build's resource; with this build's key, and with keys whose cycle (key and zero) is shorter
// than a lane or exactly one or two lanes long, where the key's read-ahead meets the end of its
// period at a lane boundary.
TEST(Scrambler, OnePassDescrambleMatchesTheDefinitionAtManySizes)
{
    std::vector<std::size_t> sizes;
    for (std::size_t n = 1; n <= 300; ++n)
        sizes.push_back(n);
    for (std::size_t n : {511u, 512u, 513u, 4095u, 4096u, 4097u, 65535u, 65536u, 65537u, 1160001u})
        sizes.push_back(n);
    for (const std::string& key : {BuildConfig().scramblerKey, std::string("\x01\x02"), std::string(),
                                   std::string(15, '\x7f'), std::string(31, '\xc3')}) {
        const std::size_t cycle = key.size() + 1;
        for (std::size_t n : sizes) {
            SCOPED_TRACE(::testing::Message() << "key of " << key.size() << ", n=" << n);
            const auto source = RandomBytes(n, static_cast<std::uint32_t>(n * 31 + key.size()));
            auto expected = ReferenceRestore(source, BuildConfig().bitPlaneFractions);
            std::uint8_t expectedSum = 0;
            for (std::size_t i = 0; i < n; ++i) {
                const std::size_t at = i % cycle;
                expected[i] =
                    static_cast<std::uint8_t>(expected[i] - (at < key.size() ? static_cast<std::uint8_t>(key[at]) : 0));
                expectedSum = static_cast<std::uint8_t>(expectedSum + expected[i]);
            }
            std::vector<std::uint8_t> best(n), portable(n);
            const auto bestSum = DescrambleInto(source.data(), best.data(), static_cast<std::uint32_t>(n), key,
                                                BuildConfig().bitPlaneFractions);
            const auto portableSum = DescrambleIntoPortable(
                source.data(), portable.data(), static_cast<std::uint32_t>(n), key, BuildConfig().bitPlaneFractions);
            ASSERT_EQ(best, expected);
            ASSERT_EQ(portable, expected);
            EXPECT_EQ(bestSum, expectedSum);
            EXPECT_EQ(portableSum, expectedSum);
        }
    }
}

TEST(Scrambler, PackThenDecodeGivesTheImageBackAtManySizes)
{
    for (std::size_t size : {1u, 2u, 3u, 31u, 32u, 33u, 499u, 500u, 501u, 502u, 1001u, 1002u, 4096u, 65537u}) {
        SCOPED_TRACE(size);
        const auto plain = RandomBytes(size, static_cast<std::uint32_t>(size) * 7919u);
        const auto resource = PackPufImage(plain);
        ASSERT_EQ(resource.size(), size + 1);
        const auto untouched = resource;  // NOLINT(performance-unnecessary-copy-initialization): the bytes before
        CPufImage image;
        ASSERT_TRUE(image.Decode(resource.data(), static_cast<std::uint32_t>(resource.size())));
        ASSERT_EQ(image.m_nLength, size);
        EXPECT_TRUE(std::equal(plain.begin(), plain.end(), image.m_pData));
        EXPECT_EQ(image.m_pData[size], 0) << "the image is followed by a zero byte";
        EXPECT_EQ(resource, untouched) << "the resource bytes are read only";
    }
}

}  // namespace
