#pragma once
// Making scrambled firmware resources: the packer's side of the image format, also used to build
// images for tests.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "config/build_config.h"

// The resource of a plain image: the image, a balance byte that makes the 8-bit sum of all plain
// bytes the check value, scrambled. Empty when the image does not fit a 32-bit length.
std::vector<std::uint8_t> PackPufImage(std::span<const std::uint8_t> plain, const SBuildConfig& config = BuildConfig());

// A plain image of `size` bytes with a valid header ("PUF1", the model code zero-padded to six
// digits, a version field ending in `version`) and a deterministic body. Empty when the model code
// is not one to six digits, the version is not 1 to 22 digits and dots, or size is below 32.
std::vector<std::uint8_t> MakeSampleImage(std::string_view modelCode, std::string_view version, std::uint32_t size);
