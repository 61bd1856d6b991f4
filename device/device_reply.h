#pragma once
// The printer's identification text: KEY:value pairs, each ended by ";", parsed into a record, and
// the readers of the four keys the installer uses (MDL, VER, MODE, STATUS).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// How a printer's STATUS value carries its status word; depends on the connection kind.
enum EStatusFormat : std::int32_t {
    STATUS_FORMAT_NONE = -2,    // no status is read
    STATUS_FORMAT_WORD = -1,    // the first eight characters are the status word
    STATUS_FORMAT_RECORDS = 0,  // records of type, length and data; type 1 holds the status word
};

// One parsed identification text. Positions and lengths count the bytes of the text, which are
// the printer's own 8-bit characters. The record keeps its own copy of the text and each pair as
// positions in it, so that memory and time stay linear in the text even when keys overlap (a
// pair without ":" has a key that runs into the next pairs).
class CDeviceReply {
public:
    // Replaces the pairs with those of `text`. The last ";" may be missing; the value runs from
    // the first ":" of the pair; nothing is trimmed; a later duplicate key wins. A pair without
    // ":" takes the first ":" of a later pair, so its key runs into the next one. True when at
    // least one entry was stored. The status word is left as it was.
    bool Parse(std::string_view text);

    // Copies the value of `key` (compared exactly) into `value`; false, with `value` unchanged,
    // when the key is missing.
    bool Lookup(std::string_view key, std::string& value) const;

    // Calls `visit` with the key and value of every stored pair in the order of the text,
    // duplicate keys included (the last one is the key's value).
    void ForEachPair(const std::function<void(std::string_view key, std::string_view value)>& visit) const;

    // True only when MODE is exactly "IPL": the printer runs its update program.
    bool IsIplMode() const;

    // VER in hundredths; -1 when it is missing or longer than 10 characters.
    std::int32_t GetVersion() const;

    // Takes the status word from STATUS in the given format into m_strStatusWord. True without
    // reading when the format is none or the printer is in its update program; otherwise true
    // when a non-empty status word was found.
    bool ReadStatus(std::int32_t statusFormat);

    // One stored pair: its key and value as offset and length in m_strText.
    struct SPair {
        std::size_t m_nKeyStart;
        std::size_t m_nKeyLength;
        std::size_t m_nValueStart;
        std::size_t m_nValueLength;
    };

    std::string m_strText;
    std::vector<SPair> m_pairs;
    std::string m_strStatusWord;

private:
    // The last pair whose key is `key`, or null.
    const SPair* FindLast(std::string_view key) const;
};
