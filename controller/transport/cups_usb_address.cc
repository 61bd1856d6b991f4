/*
 * Reduces a printer's identification text and a queue's device URI to the same make, model and
 * serial, so that the two can be compared. One path splits the identification into trimmed pairs,
 * picks values by key preference and fills in for a missing maker or model; the other cuts the URI
 * at its separators and then undoes the escapes. The match takes both results, and its arguments
 * are not interchangeable, since only the URI's serial may be left out.
 */
#include "controller/transport/cups_usb_address.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/text_numbers.h"

namespace {

bool EqualNoCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
}

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string Trimmed(const std::string& text)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && IsSpace(text[begin]))
        ++begin;
    while (end > begin && IsSpace(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

// The KEY:value pairs of an identification, keys and values trimmed, in their order.
std::vector<std::pair<std::string, std::string>> IdentificationValues(const std::string& deviceId)
{
    std::vector<std::pair<std::string, std::string>> values;
    std::size_t start = 0;
    while (start < deviceId.size()) {
        // Text after the last semicolon still counts as a pair: find gives npos there and the
        // minimum turns it into the end of the text.
        const std::size_t end = std::min(deviceId.find(';', start), deviceId.size());
        const std::string pair = deviceId.substr(start, end - start);
        const std::size_t colon = pair.find(':');
        // A piece without a colon or with a blank key is dropped; an empty value is kept and
        // counts as found in Value.
        if (colon != std::string::npos) {
            std::string key = Trimmed(pair.substr(0, colon));
            if (!key.empty())
                values.emplace_back(std::move(key), Trimmed(pair.substr(colon + 1)));
        }
        start = end + 1;
    }
    return values;
}

// The first of the keys that the identification holds (keys compared without regard to case).
const std::string* Value(const std::vector<std::pair<std::string, std::string>>& values,
                         std::initializer_list<const char*> keys)
{
    // The keys form the outer loop, so their order decides, not the printer's: MANUFACTURER wins
    // even when MFG comes first in the text. The result points into `values` and lasts only as
    // long as that list.
    for (const char* key : keys)
        for (const auto& [name, value] : values)
            if (EqualNoCase(name, key))
                return &value;
    return nullptr;
}

// Undoes the %XX escapes of one URI part. On false, `out` holds what was decoded before the broken
// escape.
bool Unescape(const std::string& text, std::string& out)
{
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits must be there: for "%4" i + 2 is 2, the size of the text, so it is refused.
        if (i + 2 >= text.size())
            return false;
        const int high = HexDigitValue(text[i + 1]);
        const int low = HexDigitValue(text[i + 2]);
        if (high < 0 || low < 0)
            return false;
        // "%2F" gives 2 * 16 + 15 = 47, a slash.
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return true;
}

}  // namespace

SCupsUsbAddress CupsUsbAddressOf(const std::string& deviceId, const std::string& serialDescriptor)
{
    const auto values = IdentificationValues(deviceId);
    SCupsUsbAddress address;
    const std::string* serial = Value(values, {"SERIALNUMBER", "SERN", "SN"});
    address.strSerial = serial != nullptr ? *serial : serialDescriptor;

    const std::string* make = Value(values, {"MANUFACTURER", "MFG"});
    const std::string* model = Value(values, {"MODEL", "MDL"});
    const std::string* description = Value(values, {"DESCRIPTION", "DES"});
    if (make != nullptr) {
        // The names the backend keeps from its older Linux form.
        if (EqualNoCase(*make, "Hewlett-Packard"))
            address.strMake = "HP";
        else if (EqualNoCase(*make, "Lexmark International"))
            address.strMake = "Lexmark";
        else
            address.strMake = *make;
    } else {
        // No maker: the first word of the model or the description.
        const std::string* from = model != nullptr ? model : description;
        address.strMake = from != nullptr ? from->substr(0, from->find(' ')) : "Unknown";
    }
    // Without a model the description stands in; without either, a maker beginning with "Unknown"
    // gives "Printer" and a known one "Unknown Model".
    if (model != nullptr)
        address.strModel = *model;
    else if (description != nullptr)
        address.strModel = *description;
    else
        address.strModel = EqualNoCase(address.strMake.substr(0, 7), "Unknown") ? "Printer" : "Unknown Model";

    // A model that repeats the maker ("Vantor QX-70") loses it.
    const std::size_t makeLength = address.strMake.size();
    // The size test keeps the index below in range, and the blank keeps "VantorJet" whole. For
    // "Vantor QX-70" the maker's length is 6, so 7 characters go and "QX-70" stays.
    if (address.strModel.size() > makeLength && EqualNoCase(address.strModel.substr(0, makeLength), address.strMake) &&
        IsSpace(address.strModel[makeLength])) {
        std::size_t begin = makeLength + 1;
        while (begin < address.strModel.size() && IsSpace(address.strModel[begin]))
            ++begin;
        address.strModel.erase(0, begin);
    }
    return address;
}

bool ParseCupsUsbUri(const std::string& uri, SCupsUsbAddress& address)
{
    static const std::string kScheme = "usb://";
    if (uri.compare(0, kScheme.size(), kScheme) != 0)
        return false;
    const std::string rest = uri.substr(kScheme.size());
    const std::size_t query = rest.find('?');
    const std::string path = rest.substr(0, query);
    const std::size_t slash = path.find('/');
    // Neither maker nor model may be empty; any further slash belongs to the model.
    if (slash == std::string::npos || slash == 0 || slash + 1 == path.size())
        return false;
    // Unescaping comes after the split, so an escaped slash or question mark in a name is not
    // taken for a separator.
    if (!Unescape(path.substr(0, slash), address.strMake) || !Unescape(path.substr(slash + 1), address.strModel))
        return false;
    // Cleared here so that a URI without a serial does not keep one from the caller's earlier use
    // of `address`.
    address.strSerial.clear();
    if (query == std::string::npos)
        return true;
    const std::string options = rest.substr(query + 1);
    std::size_t start = 0;
    while (start <= options.size()) {
        const std::size_t end = std::min(options.find('&', start), options.size());
        const std::string option = options.substr(start, end - start);
        // Other options are skipped; of several serials the last one stays, as Unescape starts
        // afresh each time.
        if (option.compare(0, 7, "serial=") == 0 && !Unescape(option.substr(7), address.strSerial))
            return false;
        start = end + 1;
    }
    return true;
}

bool CupsUsbAddressMatches(const SCupsUsbAddress& uri, const SCupsUsbAddress& printer)
{
    return EqualNoCase(uri.strMake, printer.strMake) && EqualNoCase(uri.strModel, printer.strModel) &&
           (uri.strSerial.empty() || uri.strSerial == printer.strSerial);
}
