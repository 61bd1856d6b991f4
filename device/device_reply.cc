#include "device/device_reply.h"

#include <algorithm>

#include "config/build_strings.h"
#include "base/text_numbers.h"

namespace {

constexpr std::string_view kModeKey = "MODE";
constexpr std::string_view kVersionKey = "VER";
constexpr std::string_view kStatusKey = "STATUS";
constexpr std::string_view kIplMode = "IPL";
constexpr std::size_t kStatusWordLength = 8;
constexpr long kStatusWordRecordType = 1;
constexpr std::size_t kRecordHeaderLength = 4;  // two hex digits of type, two of length

// The two characters of `value` at `pos` as strtol reads them in base 16: leading white space and
// a sign accepted, stops at the first non-digit, no digits give 0. Characters past the end of
// `value` are missing.
long ReadHexPair(std::string_view value, std::size_t pos)
{
    const std::string_view field = pos < value.size() ? value.substr(pos, 2) : std::string_view();
    std::size_t i = 0;
    while (i < field.size() && IsCSpace(field[i]))
        ++i;
    bool negative = false;
    if (i < field.size() && (field[i] == '+' || field[i] == '-')) {
        negative = field[i] == '-';
        ++i;
    }
    long number = 0;
    for (; i < field.size(); ++i) {
        const int digit = HexDigitValue(field[i]);
        if (digit < 0)
            break;
        number = number * 16 + digit;
    }
    return negative ? -number : number;
}

// The status word of a STATUS value made of records: the data of the first record of type 1.
std::string StatusWordFromRecords(std::string_view value)
{
    const std::size_t m = value.size();
    std::size_t q = 0;
    while (q < m) {
        const long type = ReadHexPair(value, q);
        const long length = ReadHexPair(value, q + 2);
        // A negative length would hold the scan in place or move it backwards: the value is
        // malformed and carries no status word.
        if (length < 0)
            return {};
        const auto count = static_cast<std::size_t>(length);
        if (type == kStatusWordRecordType) {
            const std::size_t start = q + kRecordHeaderLength;
            return start < m ? std::string(value.substr(start, count)) : std::string();
        }
        q += count + kRecordHeaderLength;
    }
    return {};
}

}  // namespace

bool CDeviceReply::Parse(std::string_view text)
{
    m_pairs.clear();
    m_strText.assign(text);
    const std::string_view stored(m_strText);
    const std::size_t n = stored.size();
    // One pair per ";" and one more for a last pair without it.
    m_pairs.reserve(static_cast<std::size_t>(std::count(stored.begin(), stored.end(), ';')) + 1);
    std::size_t p = 0;
    // The first ":" at or after p. Found once and reused while p has not passed it: the pairs
    // without ":" ahead of it all take the same one, and searching again for each of them would
    // make the parse quadratic.
    std::size_t colon = stored.find(':');
    while (p < n) {
        if (colon != std::string_view::npos && colon < p)
            colon = stored.find(':', p);
        const std::size_t end = std::min(stored.find(';', p), n);
        // Without any ":" ahead the key is empty and the value starts where a colon at -1 would
        // put it, at the beginning of the text; only the empty key ever holds such a value.
        const std::size_t valueStart = colon == std::string_view::npos ? 0 : colon + 1;
        SPair pair{};
        pair.m_nKeyStart = p;
        pair.m_nKeyLength = colon == std::string_view::npos ? 0 : colon - p;
        pair.m_nValueStart = valueStart;
        pair.m_nValueLength = end > valueStart ? end - valueStart : 0;
        m_pairs.push_back(pair);
        p = end + 1;
    }
    return !m_pairs.empty();
}

const CDeviceReply::SPair* CDeviceReply::FindLast(std::string_view key) const
{
    // Keys of overlapping pairs are long and share their ends: compare the length first, so that
    // a lookup reads each key's bytes only when it could match.
    const std::string_view text(m_strText);
    for (auto it = m_pairs.rbegin(); it != m_pairs.rend(); ++it) {
        if (it->m_nKeyLength == key.size() && text.compare(it->m_nKeyStart, it->m_nKeyLength, key) == 0)
            return &*it;
    }
    return nullptr;
}

bool CDeviceReply::Lookup(std::string_view key, std::string& value) const
{
    const SPair* found = FindLast(key);
    if (found == nullptr)
        return false;
    value.assign(m_strText, found->m_nValueStart, found->m_nValueLength);
    return true;
}

void CDeviceReply::ForEachPair(const std::function<void(std::string_view key, std::string_view value)>& visit) const
{
    const std::string_view text(m_strText);
    for (const SPair& pair : m_pairs)
        visit(text.substr(pair.m_nKeyStart, pair.m_nKeyLength), text.substr(pair.m_nValueStart, pair.m_nValueLength));
}

bool CDeviceReply::IsIplMode() const
{
    std::string mode;
    return Lookup(kModeKey, mode) && mode == kIplMode;
}

std::int32_t CDeviceReply::GetVersion() const
{
    std::string version;
    if (!Lookup(kVersionKey, version))
        return -1;
    return VersionTextToHundredths(version);
}

bool CDeviceReply::ReadStatus(std::int32_t statusFormat)
{
    if (statusFormat == STATUS_FORMAT_NONE || IsIplMode())
        return true;
    std::string value;
    if (!Lookup(kStatusKey, value))
        return false;

    m_strStatusWord.clear();
    switch (statusFormat) {
    case STATUS_FORMAT_WORD:
        if (value.size() >= kStatusWordLength)
            m_strStatusWord = value.substr(0, kStatusWordLength);
        break;
    case STATUS_FORMAT_RECORDS:
        m_strStatusWord = StatusWordFromRecords(value);
        break;
    default:
        break;
    }
    return !m_strStatusWord.empty();
}
