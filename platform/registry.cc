/*
 * Measures, cuts and compares registry text, holding no state of its own. FitRegistryString
 * decides whether a value fits a caller's buffer, using Utf16Units for the wide width, and only
 * then hands the text over. Both name comparisons fold case through LowerAscii, so two names are
 * equal exactly when neither sorts before the other.
 */
#include "platform/registry.h"

#include <algorithm>

namespace {

char LowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// UTF-16 units of a text; a byte that starts no well-formed sequence counts as one unit, as the
// replacement character it would become.
std::size_t Utf16Units(std::string_view text)
{
    std::size_t units = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        auto b = static_cast<unsigned char>(text[i]);
        std::size_t length = b < 0x80                 ? 1
                             : b >= 0xF0 && b <= 0xF4 ? 4
                             : b >= 0xE0 && b <= 0xEF ? 3
                             : b >= 0xC2 && b <= 0xDF ? 2
                                                      : 1;
        std::size_t k = 1;
        // Stops at the first byte that is not a continuation or at the end of the text. A cut-off
        // E2 82 gives k = 2 of 3, so it falls back to single bytes and counts 2 units.
        while (k < length && i + k < text.size() && (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80)
            ++k;
        if (k < length)
            length = 1;
        // A four-byte sequence lies beyond U+FFFF and takes a surrogate pair.
        units += length == 4 ? 2 : 1;
        i += length;
    }
    return units;
}

}  // namespace

std::string_view RegistryRootName(ERegistryRoot root)
{
    switch (root) {
    case ERegistryRoot::LocalMachine:
        return "HKEY_LOCAL_MACHINE";
    case ERegistryRoot::Users:
        return "HKEY_USERS";
    case ERegistryRoot::CurrentUser:
        return "HKEY_CURRENT_USER";
    case ERegistryRoot::ClassesRoot:
        return "HKEY_CLASSES_ROOT";
    case ERegistryRoot::CurrentConfig:
        return "HKEY_CURRENT_CONFIG";
    }
    return {};
}

ERegistryStatus FitRegistryString(std::string_view stored, std::size_t bufferBytes, ERegistryTextWidth width,
                                  std::string& value)
{
    // The whole stored text and a terminator must fit, as the registry copies all of it.
    std::size_t needed = width == ERegistryTextWidth::Wide ? (Utf16Units(stored) + 1) * 2 : stored.size() + 1;
    // An exact fit passes: "abc" needs 8 bytes wide or 4 narrow.
    if (needed > bufferBytes)
        return ERegistryStatus::DoesNotFit;
    // Without a terminator, find gives npos and the whole text is taken.
    value.assign(stored.substr(0, stored.find('\0')));
    return ERegistryStatus::Ok;
}

bool RegistryNamesEqual(std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
}

bool RegistryNameLess(std::string_view a, std::string_view b)
{
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        // Compared as unsigned, bytes from 0x80 up sort after ASCII even where char is signed.
        return static_cast<unsigned char>(LowerAscii(x)) < static_cast<unsigned char>(LowerAscii(y));
    });
}
