#pragma once
// The build's accepted model names, with the build's firmware version and model code.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class CTargetModelList {
public:
    // Splits `names` at every ","; each piece is trimmed of white space and kept, also when it is
    // empty. A "," at the very end adds nothing.
    CTargetModelList(std::int32_t version, std::int32_t modelCode, std::string_view names);

    // True when a name equals `model` exactly, letter case included.
    bool Contains(std::string_view model) const;

    // True when, for some name, its first occurrence in `text` ends at the end of `text`. An empty
    // name matches only an empty text.
    bool MatchesSuffix(std::string_view text) const;

    std::vector<std::string> m_names;
    std::int32_t m_nVersion;    // firmware version of this build in hundredths
    std::int32_t m_nModelCode;  // model code of this build
};
