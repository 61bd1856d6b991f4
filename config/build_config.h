#pragma once
// The build configuration: what distinguishes one installer build from another.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "base/scrambler.h"

// Ids of the six build strings.
enum EBuildStringId : std::uint32_t {
    IDS_INSTALLER_FILE = 200,
    IDS_FIRMWARE_VERSION = 201,
    IDS_SERIES_NAME = 202,
    IDS_MODEL_NAMES = 203,
    IDS_MODEL_CODE = 204,
    IDS_PORT_TYPE = 205,
};

struct SBuildConfig {
    // Build strings 200 to 205 in id order; an empty optional is a string missing in this build.
    std::array<std::optional<std::string>, 6> buildStrings;
    // Defaults of the settings of the same names; secrets, never logged or shown.
    std::string firstOpenCode;   // 500 printable characters
    std::string secondOpenCode;  // 500 printable characters
    std::string snmpReadCommunity;
    // Image format constants, shared with puf-pack and the controller library's settings backup.
    std::string scramblerKey;                            // 500 printable characters
    std::array<SBitPlaneFraction, 8> bitPlaneFractions;  // f0 (bit 0) to f7
    std::uint8_t checkValue;                             // 8-bit sum of every plain resource byte

    // The build string with the given id (200..205), or nullopt when missing or out of range.
    std::optional<std::string> BuildString(std::uint32_t id) const
    {
        if (id < IDS_INSTALLER_FILE || id > IDS_PORT_TYPE)
            return std::nullopt;
        return buildStrings[id - IDS_INSTALLER_FILE];
    }
};

// The configuration this program was built with. Defined by the build-configuration library
// that each program links (generated from the configuration file).
const SBuildConfig& BuildConfig();
