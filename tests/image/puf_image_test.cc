#include "image/puf_image.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <vector>

#include "config/build_strings.h"
#include "image/puf_packer.h"

namespace {

constexpr std::uint32_t kFirmwareId = 220;

std::vector<std::uint8_t> SampleResource(std::uint32_t size = 4096, const SBuildConfig& config = BuildConfig())
{
    return PackPufImage(MakeSampleImage("053920", "2.00", size), config);
}

CResourceTable TableWith(const std::vector<std::uint8_t>& resource)
{
    CResourceTable table;
    table.Add("FIRMWARE", kFirmwareId, resource);
    return table;
}

void ExpectEmpty(const CPufImage& image)
{
    EXPECT_EQ(image.m_pData, nullptr);
    EXPECT_EQ(image.m_nLength, 0u);
}

TEST(PufImageLoad, LoadsAndVerifiesTheResource)
{
    const auto resource = SampleResource();
    const auto table = TableWith(resource);
    CPufImage image;
    ASSERT_EQ(image.Load(kFirmwareId, "FIRMWARE", table), 1);
    ASSERT_EQ(image.m_nLength, 4096u);
    EXPECT_EQ(std::vector<std::uint8_t>(image.m_pData, image.m_pData + image.m_nLength),
              MakeSampleImage("053920", "2.00", 4096));
    PufHeaderInfo info{};
    ASSERT_TRUE(image.GetHeaderInfo(info));
    EXPECT_EQ(info.modelCode, 53920);
    EXPECT_EQ(info.version, 200);
}

TEST(PufImageLoad, MissingResource)
{
    const auto resource = SampleResource();
    const auto table = TableWith(resource);
    CPufImage image;
    EXPECT_EQ(image.Load(kFirmwareId + 1, "FIRMWARE", table), 0);
    EXPECT_EQ(image.Load(kFirmwareId, "DLL", table), 0);
    EXPECT_EQ(image.Load(kFirmwareId, "FIRMWARE", CResourceTable{}), 0);
    ExpectEmpty(image);
}

// Every truncation of a good resource, every single damaged bit of a small one: none passes, none
// reads outside the resource (run under a sanitizer to see the latter).
TEST(PufImageLoad, TruncatedOrDamagedResourcesFail)
{
    const auto good = SampleResource(600);
    for (std::size_t size = 0; size < good.size(); ++size) {
        SCOPED_TRACE(::testing::Message() << "first " << size << " bytes");
        // An exact heap copy, so that a read past the end is a sanitizer error.
        std::vector<std::uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size));
        cut.shrink_to_fit();
        CPufImage image;
        const int loaded = image.Load(kFirmwareId, "FIRMWARE", TableWith(cut));
        // A truncation still passes when its plain bytes happen to sum to the check value.
        if (loaded == 1) {
            EXPECT_EQ(image.m_nLength, size - 1);
        } else {
            ExpectEmpty(image);
        }
    }
    const auto small = SampleResource(40);
    for (std::size_t byte = 0; byte < small.size(); ++byte) {
        for (int bit = 0; bit < 8; ++bit) {
            auto damaged = small;
            damaged[byte] = static_cast<std::uint8_t>(damaged[byte] ^ (1u << bit));
            CPufImage image;
            ASSERT_EQ(image.Load(kFirmwareId, "FIRMWARE", TableWith(damaged)), 0) << "byte " << byte << " bit " << bit;
            ExpectEmpty(image);
        }
    }
}

TEST(PufImageLoad, ForeignKeyOrCheckValueFails)
{
    SBuildConfig foreignKey = BuildConfig();
    foreignKey.scramblerKey[17] = static_cast<char>(foreignKey.scramblerKey[17] + 1);
    SBuildConfig foreignCheck = BuildConfig();
    foreignCheck.checkValue = static_cast<std::uint8_t>(foreignCheck.checkValue + 1);
    for (const SBuildConfig* config : {&foreignKey, &foreignCheck}) {
        const auto resource = SampleResource(4096, *config);
        CPufImage image;
        EXPECT_EQ(image.Load(kFirmwareId, "FIRMWARE", TableWith(resource)), 0);
        ExpectEmpty(image);
        EXPECT_EQ(image.Load(kFirmwareId, "FIRMWARE", TableWith(resource), *config), 1);
    }
}

// Rotating a bit plane keeps its count of set bits, so the byte sum cannot tell a foreign schedule:
// such an image verifies, and it is the header check that refuses it.
TEST(PufImageLoad, ForeignScheduleVerifiesButLosesTheHeader)
{
    SBuildConfig foreignSchedule = BuildConfig();
    foreignSchedule.bitPlaneFractions[0] = {1, 2};
    const auto resource = SampleResource(4096, foreignSchedule);
    CPufImage image;
    ASSERT_EQ(image.Load(kFirmwareId, "FIRMWARE", TableWith(resource)), 1);
    EXPECT_NE(std::vector<std::uint8_t>(image.m_pData, image.m_pData + image.m_nLength),
              MakeSampleImage("053920", "2.00", 4096));
    PufHeaderInfo info{};
    EXPECT_FALSE(image.GetHeaderInfo(info));
}

TEST(PufImageLoad, ZeroAndOneByteResources)
{
    CPufImage image;
    const std::vector<std::uint8_t> none;
    EXPECT_EQ(image.Load(kFirmwareId, "FIRMWARE", TableWith(none)), 0);

    // The one byte is the balance byte of an empty image: it verifies and stores nothing.
    const auto balanceOnly = PackPufImage({});
    ASSERT_EQ(balanceOnly.size(), 1u);
    EXPECT_EQ(image.Load(kFirmwareId, "FIRMWARE", TableWith(balanceOnly)), 1);
    ExpectEmpty(image);
    PufHeaderInfo info{};
    EXPECT_FALSE(image.GetHeaderInfo(info));

    const std::vector<std::uint8_t> otherByte{static_cast<std::uint8_t>(balanceOnly[0] + 1)};
    EXPECT_EQ(image.Load(kFirmwareId, "FIRMWARE", TableWith(otherByte)), 0);
}

TEST(PufImageLoad, FailedLoadKeepsThePreviousImage)
{
    const auto first = SampleResource(100);
    CPufImage image;
    ASSERT_EQ(image.Load(kFirmwareId, "FIRMWARE", TableWith(first)), 1);
    const std::uint8_t* before = image.m_pData;

    auto damaged = SampleResource(200);
    damaged[50] ^= 0x04;
    EXPECT_EQ(image.Load(kFirmwareId, "FIRMWARE", TableWith(damaged)), 0);
    EXPECT_EQ(image.Load(kFirmwareId, "FIRMWARE", CResourceTable{}), 0);
    EXPECT_EQ(image.Load(kFirmwareId, "FIRMWARE", TableWith(PackPufImage({}))), 1) << "a 1-byte image stores nothing";
    EXPECT_EQ(image.m_pData, before);
    EXPECT_EQ(image.m_nLength, 100u);

    ASSERT_EQ(image.Load(kFirmwareId, "FIRMWARE", TableWith(SampleResource(200))), 1);
    EXPECT_EQ(image.m_nLength, 200u);
}

// A resource too large for the format's 32-bit length is refused before a byte of it is read.
TEST(PufImageLoad, ResourceBeyond32BitsFails)
{
    class CHugeResource : public IResources {
    public:
        std::optional<std::span<const std::uint8_t>> Find(std::string_view, std::uint32_t) const override
        {
            return std::span<const std::uint8_t>(&m_byte, std::size_t{std::numeric_limits<std::uint32_t>::max()} + 2);
        }
        std::uint8_t m_byte = 0;
    };
    CPufImage image;
    EXPECT_EQ(image.Load(kFirmwareId, "FIRMWARE", CHugeResource{}), 0);
    ExpectEmpty(image);
}

TEST(PufImageLoad, DestroyedThroughItsVirtualDestructor)
{
    std::unique_ptr<CPufImage> image = std::make_unique<CPufImage>();
    ASSERT_EQ(image->Load(kFirmwareId, "FIRMWARE", TableWith(SampleResource(64))), 1);
    image.reset();  // a leak checker sees the buffer freed
}

// The build embeds a resource that this build's constants verify and whose header is the build's.
TEST(EmbeddedFirmware, VerifiesAndMatchesTheBuild)
{
    CPufImage image;
    ASSERT_EQ(image.Load(kFirmwareId, "FIRMWARE"), 1);
    EXPECT_GT(image.m_nLength, 1000000u);
    PufHeaderInfo info{};
    ASSERT_TRUE(image.GetHeaderInfo(info));
    EXPECT_EQ(info.modelCode, GetBuildModelCode());
    EXPECT_EQ(info.version, VersionTextToHundredths(BuildConfig().BuildString(IDS_FIRMWARE_VERSION).value_or("")));
}

}  // namespace
