// The reply parser against a copy of its earlier, quadratic form: the same entries on random and
// adversarial texts, and a pathological text parsed in bounded memory.
#include "device/device_reply.h"
#include "fakes/sanitizers.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <string_view>

namespace {

using CEntries = std::map<std::string, std::string>;

// The parser as it stood before its keys became positions: every key copied out of the text.
// Kept only as the reference for the results.
CEntries ReferenceParse(std::string_view text)
{
    CEntries values;
    const std::size_t n = text.size();
    std::size_t p = 0;
    while (p < n) {
        const std::size_t colon = text.find(':', p);
        const std::size_t end = std::min(text.find(';', p), n);
        const std::size_t valueStart = colon == std::string_view::npos ? 0 : colon + 1;
        std::string key = colon == std::string_view::npos ? std::string() : std::string(text.substr(p, colon - p));
        std::string value = end > valueStart ? std::string(text.substr(valueStart, end - valueStart)) : std::string();
        values.insert_or_assign(std::move(key), std::move(value));
        p = end + 1;
    }
    return values;
}

// The entries of a parsed reply, the later pair of a key winning.
CEntries Entries(const CDeviceReply& reply)
{
    CEntries values;
    reply.ForEachPair([&values](std::string_view key, std::string_view value) {
        values.insert_or_assign(std::string(key), std::string(value));
    });
    return values;
}

void ExpectSameAsReference(const std::string& text)
{
    const CEntries expected = ReferenceParse(text);
    CDeviceReply reply;
    ASSERT_EQ(reply.Parse(text), !expected.empty()) << text;
    ASSERT_EQ(Entries(reply), expected) << text;
    // Every key, and a few that are not there, read back as the reference holds them.
    for (const auto& [key, value] : expected) {
        std::string found = "untouched";
        ASSERT_TRUE(reply.Lookup(key, found)) << text;
        ASSERT_EQ(found, value) << text;
    }
    for (const std::string_view key : {"MDL", "VER", "MODE", "STATUS", "", ";", ":"}) {
        std::string found = "untouched";
        const auto it = expected.find(std::string(key));
        ASSERT_EQ(reply.Lookup(key, found), it != expected.end()) << text << " key " << key;
        ASSERT_EQ(found, it != expected.end() ? it->second : "untouched") << text;
    }
}

TEST(DeviceReplyLinear, SameEntriesAsTheReferenceOnAdversarialTexts)
{
    const std::string texts[] = {
        "",
        ";",
        ":",
        ";:",
        ":;",
        "::;;",
        ";;;:",
        "a",
        "a;",
        "a:",
        ":a",
        "a;b;c",
        "A:1;A:2;A:3",
        "ABC;MDL:Z;CMD:X:Y",
        "MDL:QX-70;VER:2.00;MODE:IPL;STATUS:0108C0000000;",
        "x;y;MDL:A;;MDL;B:C",
        "no colon here;nor here",
        "MDL:A;no colon;after",
        ";MDL:A;;;",
        "MDL:A;MDL",
        "MDL;MDL:B",
        "M;DL:x",
        "VER:1;VER",
        std::string(300, ';') + ":",
        std::string(300, ':') + ";",
        std::string("MDL\0:A;VER:\0", 12),
    };
    for (const std::string& text : texts)
        ExpectSameAsReference(text);
}

TEST(DeviceReplyLinear, SameEntriesAsTheReferenceOnRandomTexts)
{
    // Few distinct characters, so that keys repeat, collide in length and run into one another.
    const std::string alphabets[] = {";:", ";:A", ";:AB", ";:MDLVER", std::string(";:MDL\0x", 7)};
    std::mt19937 random(20261218);
    for (const std::string& alphabet : alphabets) {
        std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
        for (int round = 0; round < 3000; ++round) {
            std::string text(std::uniform_int_distribution<std::size_t>(0, 40)(random), '\0');
            for (char& c : text)
                c = alphabet[pick(random)];
            ExpectSameAsReference(text);
        }
    }
}

// Runs `body` in a child process whose address space is limited to `limitBytes`; true when the
// child ended normally with status 0.
template <typename Body>
bool RunUnderAddressSpaceLimit(rlim_t limitBytes, Body body)
{
    const pid_t child = fork();
    if (child == 0) {
        const rlimit limit{limitBytes, limitBytes};
        if (setrlimit(RLIMIT_AS, &limit) != 0)
            _exit(3);
        try {
            _exit(body() ? 0 : 1);
        } catch (...) {
            _exit(2);
        }
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child)
        return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(DeviceReplyLinear, PathologicalTextFitsIn64Megabytes)
{
    if (!kAddressSpaceLimitHolds)
        GTEST_SKIP() << kNoAddressSpaceLimitUnderSanitizer;
    // 65,400 pairs without ":" whose keys each ran to the one ":" at the end: 2.1 GB of keys.
    const std::string text = std::string(65400, ';') + ":";
    constexpr rlim_t kLimit = 64u << 20;
    EXPECT_TRUE(RunUnderAddressSpaceLimit(kLimit, [&text] {
        CDeviceReply reply;
        std::string value = "untouched";
        return reply.Parse(text) && !reply.Lookup("MDL", value) && value == "untouched" && reply.GetVersion() == -1;
    }));
    // The limit does bite: the earlier form runs out of memory on the same text.
    EXPECT_FALSE(RunUnderAddressSpaceLimit(kLimit, [&text] { return !ReferenceParse(text).empty(); }));
}

}  // namespace
