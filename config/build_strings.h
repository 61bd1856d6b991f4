#pragma once
// Readers of the build strings and the version conversions.
#include <cstdint>
#include <string>
#include <string_view>

#include "config/build_config.h"

// Port type codes (high nibble the family, low nibble the variant); 0 is no port type.
enum EPortType : std::int32_t {
    PORT_TYPE_NONE = 0,
    PORT_TYPE_ETHERNET1 = 0x11,
    PORT_TYPE_ETHERNET2 = 0x12,
    PORT_TYPE_ETHERNET3 = 0x13,
    PORT_TYPE_ETHERNET4 = 0x14,
    PORT_TYPE_USB = 0x21,
    PORT_TYPE_DLL_USB = 0x41,
};

// The port type code of a connection kind name, compared without regard to case with
// "Ethernet1" .. "DLL_USB" in that order; 0 for any other text (also one over 15 characters).
std::int32_t PortTypeFromName(std::string_view name);
// The name of a port type code ("Ethernet1" ...), or an empty text for a code not in the table.
std::string_view PortTypeName(std::int32_t code);

// String 204 through atoi; -1 when it is missing or longer than 10 characters.
std::int32_t GetBuildModelCode(const SBuildConfig& config = BuildConfig());
// String 205 through PortTypeFromName; 0 when it is missing or not in the table.
std::int32_t GetBuildPortType(const SBuildConfig& config = BuildConfig());

// A version text in hundredths through atof ("2.00" gives 200); -1 when the text is longer
// than 10 characters (of at most 15 converted).
std::int32_t VersionTextToHundredths(std::string_view text);
// "%d.%02d" of hundredths (200 gives "2.00"); "---" for a negative value.
std::string FormatVersion(std::int32_t hundredths);
