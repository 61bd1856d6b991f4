/*
 * Checks how the 32-byte header at the front of a firmware image is read, first from plain
 * zero-terminated text and then from an image that was packed and decoded again. Both paths must
 * give the same kind of result: a model code and a version in hundredths, so that 2.00 reads as
 * 200. A wrong or incomplete magic makes the call return false. The last test covers the generator
 * of sample images, whose header has the same layout.
 */
#include <gtest/gtest.h>

#include <string>

#include "image/puf_image.h"
#include "image/puf_packer.h"

namespace {

// For a case with parsed false, modelCode and version are not compared; the test checks instead
// that the output was left alone.
struct HeaderCase {
    const char* name;
    std::string header;  // at most 32 bytes; the parser sees it zero-terminated
    bool parsed;
    std::int32_t modelCode;
    std::int32_t version;
};

// 4 + 6 + 22 bytes: magic, model code field, version field.
std::string Header(const std::string& model, const std::string& versionField)
{
    // Nothing is padded here, so a short version field gives a short header: "1.50" makes 14
    // characters instead of 32.
    return "PUF1" + model + versionField;
}

TEST(ParsePufHeader, Fields)
{
    // The version comes from the last run of digits and dots in its field. "1.00 was, now 2.10 rc"
    // gives 210, and "1.2.3" stops at the second dot and gives 120. A run of ten characters is
    // still read, one of eleven gives -1, and no run at all gives 0. The value 1.15 is listed
    // because 1.15 * 100 in double arithmetic falls just below 115, so cutting off the fraction
    // would give 114.
    const HeaderCase cases[] = {
        {"sample header", Header("053920", "QX-70 firmware    2.00"), true, 53920, 200},
        {"trailing spaces are ignored", Header("053920", "Version 2.00          "), true, 53920, 200},
        {"trailing letters are ignored", Header("053920", "Version 2.00 beta     "), true, 53920, 200},
        {"last run only", Header("053920", "1.00 was, now 2.10 rc "), true, 53920, 210},
        {"second dot ends the number", Header("053920", "Version          1.2.3"), true, 53920, 120},
        {"rounding of 1.15", Header("053920", "Version           1.15"), true, 53920, 115},
        {"no digit or dot", Header("053920", "no version here at all"), true, 53920, 0},
        {"ten characters", Header("053920", "Version     1234567.89"), true, 53920, 123456789},
        {"eleven characters", Header("053920", "Version    12345678.90"), true, 53920, -1},
        {"field of digits and dots only", Header("053920", "2222222222222222222.00"), true, 53920, -1},
        {"run read from the field's first character", Header("053920", "1.50"), true, 53920, 150},
        {"five zeros and a one", Header("000001", "                  2.00"), true, 1, 200},
        {"model code stops at a non-digit", Header("12ab34", "                  2.00"), true, 12, 200},
        {"model code with sign and space", Header(" -0012", "                  2.00"), true, -12, 200},
        {"zero inside the model code",
         std::string("PUF1053\0"
                     "20QX-70 firmware    2.00",
                     32),
         true, 53, 0},
        {"magic only", "PUF1", true, 0, 0},
        {"wrong magic", Header("053920", "QX-70 firmware    2.00").replace(3, 1, "2"), false, 0, 0},
        {"magic in lower case", Header("053920", "QX-70 firmware    2.00").replace(0, 4, "puf1"), false, 0, 0},
        {"cut short in the magic", "PUF", false, 0, 0},
        {"empty", "", false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Values that no case expects, so a write to the output by a failed parse shows up.
        const PufHeaderInfo untouched{777, 888};
        PufHeaderInfo info = untouched;
        // One byte more than the header and all zero: string::copy adds no terminator, so the text
        // ends at the first byte it leaves untouched.
        char copy[33] = {};
        c.header.copy(copy, 32);
        ASSERT_EQ(ParsePufHeader(copy, info), c.parsed);
        if (c.parsed) {
            EXPECT_EQ(info.modelCode, c.modelCode);
            EXPECT_EQ(info.version, c.version);
        } else {
            EXPECT_EQ(info.modelCode, untouched.modelCode);
            EXPECT_EQ(info.version, untouched.version);
        }
    }
}

TEST(ParsePufHeader, ShortStringIsNotReadPastItsTerminator)
{
    // A heap copy exactly as long as the text: a sanitizer build catches any read past it.
    const std::string text = "PUF1053920 2.0";
    // 14 characters and the terminator, 15 bytes in all.
    auto* exact = new char[text.size() + 1];
    text.copy(exact, text.size());
    exact[text.size()] = 0;
    PufHeaderInfo info{};
    EXPECT_TRUE(ParsePufHeader(exact, info));
    EXPECT_EQ(info.modelCode, 53920);
    EXPECT_EQ(info.version, 200);
    delete[] exact;
}

// The header of a stored image: read up to 32 bytes and up to its first zero byte.
TEST(GetHeaderInfo, ReadsTheStoredImage)
{
    struct Case {
        const char* name;
        std::string image;
        bool parsed;
        std::int32_t modelCode;
        std::int32_t version;
    };
    const std::string full = Header("053920", "QX-70 firmware    2.00");
    // The texts "9.99" lie behind byte 32 or behind a zero byte and must not become the version.
    // The explicit length 28 keeps the bytes after the embedded zero, which a plain literal would
    // lose.
    const Case cases[] = {
        {"header and body", full + "\x01\x02\x03 body 9.99", true, 53920, 200},
        {"image shorter than the header", "PUF1053920 1.5", true, 53920, 150},
        {"zero byte inside the header", std::string("PUF1053920 1.5\0 9.99 ignored", 28), true, 53920, 150},
        {"cut short before the magic is complete", "PUF", false, 0, 0},
        {"wrong magic", "XUF1053920 2.00", false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t> plain(c.image.begin(), c.image.end());
        CPufImage image;
        const auto resource = PackPufImage(plain);
        // Decode has to succeed even for the images with a bad header, since the refusal under
        // test is the one by GetHeaderInfo.
        ASSERT_TRUE(image.Decode(resource.data(), static_cast<std::uint32_t>(resource.size())));
        PufHeaderInfo info{-5, -5};
        ASSERT_EQ(image.GetHeaderInfo(info), c.parsed);
        if (c.parsed) {
            EXPECT_EQ(info.modelCode, c.modelCode);
            EXPECT_EQ(info.version, c.version);
        }
    }
}

TEST(GetHeaderInfo, EmptyImageHasNoHeader)
{
    CPufImage image;
    PufHeaderInfo info{1, 2};
    EXPECT_FALSE(image.GetHeaderInfo(info));
    EXPECT_EQ(info.modelCode, 1);
}

TEST(MakeSampleImage, HeaderCarriesModelAndVersion)
{
    const auto image = MakeSampleImage("53920", "1.99", 4096);
    ASSERT_EQ(image.size(), 4096u);
    // The five-digit model code is filled up with a leading zero to six digits, and the version
    // ends the 22-byte field.
    EXPECT_EQ(std::string(image.begin(), image.begin() + 32), "PUF1053920QX-70 firmware    1.99");
    EXPECT_EQ(image, MakeSampleImage("53920", "1.99", 4096)) << "the body is deterministic";
    // Refused with an empty image: a model code of seven digits, a version with a letter, and a
    // size one byte short of the 32-byte header.
    EXPECT_TRUE(MakeSampleImage("1234567", "2.00", 4096).empty());
    EXPECT_TRUE(MakeSampleImage("053920", "2.00a", 4096).empty());
    EXPECT_TRUE(MakeSampleImage("053920", "2.00", 31).empty());
}

}  // namespace
