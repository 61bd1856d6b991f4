#pragma once
// Small firmware images with a chosen header, scrambled and decoded the way the installer loads
// its embedded image.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "config/build_config.h"
#include "image/puf_image.h"
#include "base/scrambler.h"

// A decoded image whose header carries `magic`, the model code and the version text.
inline std::unique_ptr<CPufImage> MakeImage(int modelCode, const std::string& versionText,
                                            const std::string& magic = "PUF1")
{
    const SBuildConfig& config = BuildConfig();
    char code[16];
    std::snprintf(code, sizeof code, "%06d", modelCode);
    std::string header = magic + code + "Firmware " + versionText;
    header.resize(32, ' ');
    std::vector<std::uint8_t> bytes(header.begin(), header.end());
    for (int i = 0; i < 31; ++i)
        bytes.push_back(static_cast<std::uint8_t>(i * 37));
    bytes.push_back(
        static_cast<std::uint8_t>(config.checkValue - ByteSum(bytes.data(), static_cast<std::uint32_t>(bytes.size()))));
    ScrambleBytes(bytes.data(), static_cast<std::uint32_t>(bytes.size()), config.scramblerKey,
                  config.bitPlaneFractions);

    auto image = std::make_unique<CPufImage>();
    if (!image->Decode(bytes.data(), static_cast<std::uint32_t>(bytes.size()), config))
        return nullptr;
    return image;
}
