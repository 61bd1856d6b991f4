/*
 * Reads a packer format file of key=value lines into a build configuration. ReadImageFormatFile
 * loads the file, fills in keys it lacks from an optional included file, then parses three
 * required settings into a copy of the configuration. The caller's configuration is replaced only
 * when all of them are good; otherwise the error text tells what failed.
 */
#include "image_format_file.h"

#include <filesystem>
#include <map>
#include <sstream>
#include <vector>

#include "packer_files.h"

namespace {

bool ReadSettings(const std::filesystem::path& path, std::map<std::string, std::string>& values, std::string& error)
{
    // A format file is a few lines: read only from a regular file of modest size.
    constexpr std::uint64_t kMaxFormatFileBytes = 1 << 20;
    std::vector<std::uint8_t> bytes;
    std::string why;
    if (!ReadRegularFile(path.string(), kMaxFormatFileBytes, bytes, why)) {
        error = why + " (the format file)";
        return false;
    }
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        // The split is at the first equals sign, so a value may contain more of them: "A=b=c"
        // gives the value "b=c". Spaces are not trimmed and become part of the key or value.
        const auto equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        // emplace does not overwrite, so the first of two lines with the same key counts.
        values.emplace(line.substr(0, equals), line.substr(equals + 1));
    }
    return true;
}

// Needs exactly eight items separated by white space. On failure the array may already be partly
// filled, which is why the caller passes its working copy.
bool ParseFractions(const std::string& text, std::array<SBitPlaneFraction, 8>& fractions)
{
    std::istringstream in(text);
    std::string item;
    std::size_t count = 0;
    while (in >> item) {
        const auto slash = item.find('/');
        if (count == fractions.size() || slash == std::string::npos)
            return false;
        try {
            std::size_t used = 0;
            const unsigned long numerator = std::stoul(item.substr(0, slash), &used);
            // stoul stops quietly at the first character it cannot use, so the count must reach
            // the slash: "3/8" passes, "3x/8" does not.
            if (used != slash)
                return false;
            const std::string denominatorText = item.substr(slash + 1);
            const unsigned long denominator = std::stoul(denominatorText, &used);
            // With the denominator limited to 32 bits and the numerator below it, neither cast
            // underneath can lose digits.
            if (used != denominatorText.size() || denominator == 0 || numerator >= denominator ||
                denominator > 0xFFFFFFFFul)
                return false;
            fractions[count++] = {static_cast<std::uint32_t>(numerator), static_cast<std::uint32_t>(denominator)};
        } catch (const std::exception&) {
            // stoul throws when there are no digits, as in "/8", and when the number is too large.
            return false;
        }
    }
    return count == fractions.size();
}

bool ParseCheckValue(const std::string& text, std::uint8_t& value)
{
    try {
        std::size_t used = 0;
        // Base 0 lets the prefix choose the notation: "31", "0x1F" and "037" all give 31.
        const unsigned long number = std::stoul(text, &used, 0);
        if (used != text.size() || number > 0xFF)
            return false;
        value = static_cast<std::uint8_t>(number);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

bool ReadImageFormatFile(const std::string& path, SBuildConfig& config, std::string& error)
{
    std::map<std::string, std::string> values;
    if (!ReadSettings(path, values, error))
        return false;
    if (auto include = values.find("Include"); include != values.end()) {
        std::filesystem::path included(include->second);
        // A relative include is looked up beside the format file, not in the working directory.
        if (included.is_relative())
            included = std::filesystem::path(path).parent_path() / included;
        std::map<std::string, std::string> inherited;
        if (!ReadSettings(included, inherited, error))
            return false;
        // Only one level is followed: an Include line inside the included file is not acted on.
        values.merge(inherited);  // keeps this file's own values
    }

    SBuildConfig result = config;
    // Always returns false, so a caller can set the error and leave in one statement.
    const auto missing = [&](const char* key) {
        error = path + ": " + key + " is missing";
        return false;
    };
    auto key = values.find("ScramblerKey");
    if (key == values.end())
        return missing("ScramblerKey");
    result.scramblerKey = key->second;
    auto fractions = values.find("BitPlaneFractions");
    if (fractions == values.end())
        return missing("BitPlaneFractions");
    if (!ParseFractions(fractions->second, result.bitPlaneFractions)) {
        error = path + ": BitPlaneFractions needs eight fractions numerator/denominator, each below 1";
        return false;
    }
    auto check = values.find("CheckValue");
    if (check == values.end())
        return missing("CheckValue");
    if (!ParseCheckValue(check->second, result.checkValue)) {
        error = path + ": CheckValue must be a number from 0 to 255";
        return false;
    }
    config = result;
    return true;
}
