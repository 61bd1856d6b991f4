/*
 * Makes sample plain firmware images and turns plain images into scrambled resources. A sample is
 * a 32-byte text header followed by a repeatable pseudo-random body. Packing appends one balance
 * byte and then scrambles the whole buffer with the key and fractions from the build
 * configuration. Input outside the limits yields an empty vector, which callers must check for.
 */
#include "image/puf_packer.h"

#include <cstring>
#include <limits>
#include <string>

#include "base/scrambler.h"

namespace {

constexpr std::size_t kHeaderSize = 32;
constexpr std::size_t kModelCodeSize = 6;
constexpr std::size_t kVersionFieldSize = 22;

// True for empty text too, so callers test for emptiness separately.
bool AllOf(std::string_view text, std::string_view allowed)
{
    return text.find_first_not_of(allowed) == std::string_view::npos;
}

}  // namespace

std::vector<std::uint8_t> PackPufImage(std::span<const std::uint8_t> plain, const SBuildConfig& config)
{
    // One byte is appended below and the total must fit 32 bits: a size of 4294967294 passes,
    // 4294967295 does not.
    if (plain.size() >= std::numeric_limits<std::uint32_t>::max())
        return {};
    std::vector<std::uint8_t> resource(plain.begin(), plain.end());
    const auto length = static_cast<std::uint32_t>(plain.size() + 1);
    // The cast wraps modulo 256: sum 0xF0 and check value 0x10 give 0x20, as 0xF0 + 0x20 = 0x110.
    // This precedes the scrambling, which covers the balance byte too.
    resource.push_back(static_cast<std::uint8_t>(config.checkValue - ByteSum(plain.data(), length - 1)));
    ScrambleBytes(resource.data(), length, config.scramblerKey, config.bitPlaneFractions);
    return resource;
}

std::vector<std::uint8_t> MakeSampleImage(std::string_view modelCode, std::string_view version, std::uint32_t size)
{
    if (modelCode.empty() || modelCode.size() > kModelCodeSize || !AllOf(modelCode, "0123456789") || version.empty() ||
        version.size() > kVersionFieldSize || !AllOf(version, "0123456789.") || size < kHeaderSize)
        return {};
    std::string header = "PUF1";
    header.append(kModelCodeSize - modelCode.size(), '0');
    header += modelCode;
    // A label, then the version at the end of the field; the space before the version keeps the
    // label's digits out of its run of digits and dots.
    std::string label = "QX-70 firmware";
    // A 4-character version leaves 18 places, so the 14-character label gains 4 spaces; a
    // 10-character version leaves 12 and cuts it.
    label.resize(kVersionFieldSize - version.size(), ' ');
    if (!label.empty())
        label.back() = ' ';
    header += label;
    header += version;

    std::vector<std::uint8_t> image(size);
    std::memcpy(image.data(), header.data(), kHeaderSize);
    std::uint32_t state = 0x2545F491u;  // xorshift32: the same body on every build
    for (std::size_t i = kHeaderSize; i < image.size(); ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        image[i] = static_cast<std::uint8_t>(state >> 24);
    }
    return image;
}
