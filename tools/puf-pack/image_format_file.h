#pragma once
// The image format constants read from a file in the build configuration's form (KEY=VALUE lines,
// '#' comments, Include=PATH for settings the file leaves out): ScramblerKey, BitPlaneFractions,
// CheckValue. Lets the packer scramble for a configuration other than the one it was built with.
#include <string>

#include "config/build_config.h"

// Replaces the format constants of `config` with the file's. False with a message in `error`
// when the file cannot be read or a value is missing or malformed; `config` is then unchanged.
bool ReadImageFormatFile(const std::string& path, SBuildConfig& config, std::string& error);
