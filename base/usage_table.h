#pragma once
// The lines of a program's --help that its manual page shares, generated from doc/usage/ so the
// two cannot drift apart, and their layout: the spec in a column, the text wrapped beside it.
#include <span>
#include <string>
#include <string_view>

struct SUsageLine {
    const char* section;  // "commands", "options"
    const char* kinds;    // "*", "network", "usb": the builds that take it
    const char* spec;     // "--unlock CODE"
    const char* text;
};

// The lines of `section` that builds of `kind` take, two blanks in, the texts wrapped to 79
// columns beside a column of `specWidth`.
inline std::string FormatUsage(std::span<const SUsageLine> lines, std::string_view section, std::string_view kind = "*",
                               std::size_t specWidth = 21)
{
    constexpr std::size_t kWidth = 79;
    std::string out;
    for (const SUsageLine& line : lines) {
        const std::string_view kinds = line.kinds;
        if (section != line.section || (kinds != "*" && kinds != kind))
            continue;
        std::string row = "  " + std::string(line.spec);
        const std::size_t column = 2 + specWidth;
        if (row.size() + 1 > column) {
            out += row + "\n";
            row.clear();
        }
        row.resize(column, ' ');
        std::string_view text = line.text;
        std::size_t used = column;
        bool firstWord = true;
        while (!text.empty()) {
            const std::size_t end = text.find(' ');
            const std::string_view word = text.substr(0, end);
            text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
            if (!firstWord && used + 1 + word.size() > kWidth) {
                out += row + "\n";
                row.assign(column, ' ');
                used = column;
                firstWord = true;
            }
            if (!firstWord) {
                row += ' ';
                ++used;
            }
            row += word;
            used += word.size();
            firstWord = false;
        }
        out += row + "\n";
    }
    return out;
}
