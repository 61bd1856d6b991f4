/*
 * Cuts a comma-separated text into trimmed names once, at construction, and then answers both
 * queries by a linear scan over them.
 */
#include "device/target_model_list.h"

namespace {

bool IsWideSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view Trimmed(std::string_view text)
{
    while (!text.empty() && IsWideSpace(text.back()))
        text.remove_suffix(1);
    while (!text.empty() && IsWideSpace(text.front()))
        text.remove_prefix(1);
    return text;
}

}  // namespace

CTargetModelList::CTargetModelList(std::int32_t version, std::int32_t modelCode, std::string_view names)
    : m_nVersion(version), m_nModelCode(modelCode)
{
    std::size_t p = 0;
    // "A,,B," gives "A", an empty name and "B": after the last comma p equals the size, so the
    // loop ends without another piece.
    while (p < names.size()) {
        std::size_t e = names.find(',', p);
        if (e == std::string_view::npos)
            e = names.size();
        m_names.emplace_back(Trimmed(names.substr(p, e - p)));
        p = e + 1;
    }
}

bool CTargetModelList::Contains(std::string_view model) const
{
    for (const std::string& name : m_names) {
        if (name == model)
            return true;
    }
    return false;
}

bool CTargetModelList::MatchesSuffix(std::string_view text) const
{
    for (const std::string& name : m_names) {
        // The npos test must come first, since adding a length to npos would wrap. Only the first
        // occurrence counts: "X1" in "X1-X1" is found at 0, and 0 + 2 is not 5, so it does not
        // match.
        const std::size_t first = text.find(name);
        if (first != std::string_view::npos && first + name.size() == text.size())
            return true;
    }
    return false;
}
