/*
 * Repairs UTF-8 text and measures it in UTF-16 units. ToValidUtf8 copies ASCII runs directly and
 * asks SequenceLength about each other position, which yields either a length to copy or a count
 * of bad bytes to replace with one mark. Utf16Length checks nothing itself, so unchecked text has
 * to go through ToValidUtf8 first.
 */
#include "discovery/utf8_text.h"

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence at `i`, or 0 with `bad` set to the bytes of its maximal
// ill-formed part.
std::size_t SequenceLength(std::string_view text, std::size_t i, std::size_t& bad)
{
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char b = at(i);
    std::size_t length = 0;
    // These bounds apply to the second byte only; later bytes take 80 to BF. Raising `low` rejects
    // overlong forms such as E0 80 80.
    unsigned char low = 0x80, high = 0xBF;
    if (b < 0x80)
        return 1;
    if (b >= 0xC2 && b <= 0xDF)
        length = 2;
    else if (b >= 0xE0 && b <= 0xEF) {
        length = 3;
        if (b == 0xE0)
            low = 0xA0;
        else if (b == 0xED)
            high = 0x9F;  // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4;
        if (b == 0xF0)
            low = 0x90;
        else if (b == 0xF4)
            high = 0x8F;  // nothing above U+10FFFF
    } else {
        bad = 1;
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if (i + k >= text.size() || at(i + k) < (k == 1 ? low : 0x80) || at(i + k) > (k == 1 ? high : 0xBF)) {
            // Only the k bytes that fitted are skipped: E2 82 41 gives 2, so 41 is read again as
            // the letter A.
            bad = k;
            return 0;
        }
    }
    return length;
}

}  // namespace

std::string ToValidUtf8(std::string_view text)
{
    std::string result;
    result.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        // Runs of ASCII are copied whole.
        std::size_t run = i;
        while (run < text.size() && static_cast<unsigned char>(text[run]) < 0x80)
            ++run;
        result.append(text.substr(i, run - i));
        i = run;
        if (i >= text.size())
            break;
        std::size_t bad = 0;
        std::size_t length = SequenceLength(text, i, bad);
        if (length != 0) {
            result.append(text.substr(i, length));
            i += length;
        } else {
            result.append(kReplacement);
            i += bad;
        }
    }
    return result;
}

std::size_t Utf16Length(std::string_view validUtf8)
{
    std::size_t units = 0;
    for (char c : validUtf8) {
        auto b = static_cast<unsigned char>(c);
        // F0 9F 98 80 counts 2: both steps fire on F0, neither on the continuation bytes.
        if ((b & 0xC0) != 0x80)
            ++units;
        if (b >= 0xF0)
            ++units;  // a surrogate pair
    }
    return units;
}
