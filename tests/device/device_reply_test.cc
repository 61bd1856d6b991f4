/*
 * Runs CDeviceReply over tables of reply texts and over a few sequences of calls. Table rows get a
 * fresh reply object, so no row sees state from the one before; the sequence tests reuse one
 * object to show what a second Parse clears and what it leaves. The status table fills the status
 * word before it calls Parse and ReadStatus, so that a word left alone can be told from one that
 * was emptied.
 */
#include "device/device_reply.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace {

struct SReaderCase {
    const char* name;
    std::string text;
    bool parsed;
    std::optional<std::string> model;  // MDL, nullopt when missing
    // Hundredths of the version number, so 2.00 is 200. A missing key or a value longer than ten
    // characters gives -1, while an empty or unreadable value gives 0.
    int version;
    bool ipl;
};

TEST(DeviceReply, ReadersFollowTheReplySyntax)
{
    // The two version rows on rounding pull against each other: 1.15 * 100 in doubles falls just
    // below 115, so plain truncation would give 114, yet 1.999 has to stay 199 and not become 200.
    const SReaderCase cases[] = {
        {"all keys", "MDL:QX-70;VER:2.00;MODE:IPL;", true, "QX-70", 200, true},
        {"no final separator", "VER:2.00", true, std::nullopt, 200, false},
        {"blank before key is part of it", "MDL:QX-70; VER:1.50", true, "QX-70", -1, false},
        {"later duplicate wins", "MDL:A;MDL:B", true, "B", -1, false},
        {"value may hold colons", "CMD:X:Y;MDL:Z", true, "Z", -1, false},
        {"pair without colon runs into next key", "ABC;MDL:Z", true, "Z", -1, false},
        {"no colon at all", "just text;more", true, std::nullopt, -1, false},
        {"empty text", "", false, std::nullopt, -1, false},
        {"only separators", ";;;", true, std::nullopt, -1, false},
        {"empty value", "MDL:;VER:", true, "", 0, false},
        {"key case matters", "mdl:QX-70;ver:2.00;mode:IPL", true, std::nullopt, -1, false},
        {"mode lower case", "MODE:ipl", true, std::nullopt, -1, false},
        {"mode with trailing blank", "MODE:IPL ;", true, std::nullopt, -1, false},
        {"version of 10 characters", "VER:0000002.00", true, std::nullopt, 200, false},
        {"version of 11 characters", "VER:00000002.00", true, std::nullopt, -1, false},
        {"version rounding", "VER:1.15", true, std::nullopt, 115, false},
        {"version not rounded up", "VER:1.999", true, std::nullopt, 199, false},
        {"version with trailing letter", "VER:2.00a", true, std::nullopt, 200, false},
        {"negative version", "VER:-1", true, std::nullopt, -100, false},
        {"unreadable version", "VER:abc", true, std::nullopt, 0, false},
        {"blank value is not trimmed", "MDL: QX-70", true, " QX-70", -1, false},
    };
    for (const SReaderCase& c : cases) {
        SCOPED_TRACE(c.name);
        CDeviceReply reply;
        // Success means that something was stored, not that a known key was found: ";;;" parses,
        // and just the empty text fails.
        EXPECT_EQ(reply.Parse(c.text), c.parsed);
        // The seed shows that a failed Lookup leaves its output argument as it was.
        std::string model = "untouched";
        EXPECT_EQ(reply.Lookup("MDL", model), c.model.has_value());
        EXPECT_EQ(model, c.model.value_or("untouched"));
        EXPECT_EQ(reply.GetVersion(), c.version);
        EXPECT_EQ(reply.IsIplMode(), c.ipl);
    }
}

TEST(DeviceReply, StoresKeysAsTheAlgorithmCutsThem)
{
    const auto entries = [](const CDeviceReply& reply) {
        std::map<std::string, std::string> values;
        reply.ForEachPair([&values](std::string_view key, std::string_view value) {
            values.insert_or_assign(std::string(key), std::string(value));
        });
        return values;
    };
    CDeviceReply reply;
    // The first key runs from 0 to the colon at 7, across the separator at 3. Its value would
    // start at 8, past that separator, so it is empty. The next pair starts at 4, which is why MDL
    // is found again under its own name.
    ASSERT_TRUE(reply.Parse("ABC;MDL:Z;CMD:X:Y"));
    const std::map<std::string, std::string> expected = {{"ABC;MDL", ""}, {"MDL", "Z"}, {"CMD", "X:Y"}};
    EXPECT_EQ(entries(reply), expected);

    // Without any colon ahead the entry goes under the empty key and nothing else is stored; its
    // value runs from the start of the text.
    ASSERT_TRUE(reply.Parse("no colon here"));
    const std::map<std::string, std::string> emptyKey = {{"", "no colon here"}};
    EXPECT_EQ(entries(reply), emptyKey);
}

TEST(DeviceReply, ParseStartsAfreshButKeepsTheStatusWord)
{
    CDeviceReply reply;
    ASSERT_TRUE(reply.Parse("STATUS:80000000;MDL:A"));
    ASSERT_TRUE(reply.ReadStatus(STATUS_FORMAT_WORD));
    // This text has neither STATUS nor MDL: the old MDL pair must be gone, while the status word
    // from the earlier ReadStatus stays.
    ASSERT_TRUE(reply.Parse("VER:1.00"));
    std::string model;
    EXPECT_FALSE(reply.Lookup("MDL", model));
    EXPECT_EQ(reply.m_strStatusWord, "80000000");
    // A failing Parse still drops the VER pair stored by the call before it.
    EXPECT_FALSE(reply.Parse(""));
    EXPECT_TRUE(reply.m_pairs.empty());
}

struct SStatusCase {
    const char* name;
    std::string text;
    int format;
    bool result;
    std::string word;
};

TEST(DeviceReply, ReadStatusInEachFormat)
{
    // A record is two hex digits of type, two of length, then that many characters. In
    // "0003ABC0108C0000000" type 0 with length 3 skips "ABC", then type 1 with length 8 yields
    // "C0000000". A length of -4 would lead from position 4 back to 0 and read the same header
    // forever, so a negative length has to end the scan. The word stays "old" when STATUS is
    // missing or the reply needs no status, but is emptied when a status value is present and
    // cannot be used.
    const SStatusCase cases[] = {
        {"word: eight digits", "STATUS:80000001", STATUS_FORMAT_WORD, true, "80000001"},
        {"word: seven digits", "STATUS:8000000", STATUS_FORMAT_WORD, false, ""},
        {"word: twelve digits", "STATUS:123456789ABC", STATUS_FORMAT_WORD, true, "12345678"},
        {"word: empty value", "STATUS:", STATUS_FORMAT_WORD, false, ""},
        {"word: missing", "MDL:QX-70", STATUS_FORMAT_WORD, false, "old"},
        {"none: missing status", "MDL:QX-70", STATUS_FORMAT_NONE, true, "old"},
        {"ipl: missing status", "MODE:IPL", STATUS_FORMAT_WORD, true, "old"},
        {"ipl: records not read", "MODE:IPL;STATUS:0108C0000000", STATUS_FORMAT_RECORDS, true, "old"},
        {"records: skips type 0", "STATUS:0003ABC0108C0000000", STATUS_FORMAT_RECORDS, true, "C0000000"},
        {"records: first type 1 wins", "STATUS:0102AB0102CD", STATUS_FORMAT_RECORDS, true, "AB"},
        {"records: length past the end", "STATUS:0110C000", STATUS_FORMAT_RECORDS, true, "C000"},
        {"records: header only", "STATUS:0104", STATUS_FORMAT_RECORDS, false, ""},
        {"records: length zero", "STATUS:0100FFFF", STATUS_FORMAT_RECORDS, false, ""},
        {"records: no type 1", "STATUS:0002AB0302CD", STATUS_FORMAT_RECORDS, false, ""},
        {"records: cut after type", "STATUS:01", STATUS_FORMAT_RECORDS, false, ""},
        {"records: lower-case hex length", "STATUS:000a01234567890102ZZ", STATUS_FORMAT_RECORDS, true, "ZZ"},
        {"records: blank and sign in fields", "STATUS: 1+2AB", STATUS_FORMAT_RECORDS, true, "AB"},
        {"records: reading stops at a blank", "STATUS:1 02AB", STATUS_FORMAT_RECORDS, true, "AB"},
        {"records: negative length ends the scan", "STATUS:00-40108C0000000", STATUS_FORMAT_RECORDS, false, ""},
        {"records: backwards length ends the scan", "STATUS:00-F0108C0000000", STATUS_FORMAT_RECORDS, false, ""},
        {"records: type 1 negative length", "STATUS:01-2AB", STATUS_FORMAT_RECORDS, false, ""},
        {"records: empty value", "STATUS:", STATUS_FORMAT_RECORDS, false, ""},
        {"unknown format", "STATUS:80000000", 3, false, ""},
    };
    for (const SStatusCase& c : cases) {
        SCOPED_TRACE(c.name);
        CDeviceReply reply;
        reply.m_strStatusWord = "old";
        reply.Parse(c.text);
        EXPECT_EQ(reply.ReadStatus(c.format), c.result);
        EXPECT_EQ(reply.m_strStatusWord, c.word);
    }
}

}  // namespace
