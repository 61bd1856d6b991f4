/*
 * Feeds each usable line to Set in order, so a name given twice keeps its last value.
 */
#include "platform/settings.h"

#include <sstream>

void ParseSettingsText(const std::string& text, CMemorySettings& settings)
{
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        // Splits at the first "=": "A=b=c" sets A to "b=c".
        const auto equals = line.find('=');
        if (equals == std::string::npos || equals == 0)
            continue;
        settings.Set(line.substr(0, equals), line.substr(equals + 1));
    }
}
