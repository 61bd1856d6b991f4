/*
 * Checks how CTargetModelList cuts a comma-separated string into trimmed names, and how a text is
 * compared with them, either whole or at its end.
 */
#include "device/target_model_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(TargetModelList, SplitsAndTrimsNames)
{
    // Trimming comes after splitting, so a string of blanks gives one empty name, while the empty
    // string gives none. An empty piece before a comma is kept, but nothing is added after a final
    // comma.
    struct {
        const char* names;
        std::vector<std::string> expected;
    } const cases[] = {
        {"QX-70", {"QX-70"}},     {" QX-70 ,QX-71", {"QX-70", "QX-71"}},
        {"A,,B", {"A", "", "B"}}, {"A,", {"A"}},
        {",A", {"", "A"}},        {"", {}},
        {" \t\r\n\v\f", {""}},    {"QX 70 , QX-70", {"QX 70", "QX-70"}},
        {"A,A", {"A", "A"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.names);
        const CTargetModelList list(200, 53920, c.names);
        EXPECT_EQ(list.m_names, c.expected);
        EXPECT_EQ(list.m_nVersion, 200);
        EXPECT_EQ(list.m_nModelCode, 53920);
    }
}

TEST(TargetModelList, ContainsIsExact)
{
    const CTargetModelList list(200, 1, "QX-70");
    EXPECT_TRUE(list.Contains("QX-70"));
    // Blanks are trimmed from the list's names but not from the text asked for, so "QX-70 " is
    // refused.
    for (const char* other : {"qx-70", "QX-70 ", " QX-70", "QX-7", "Vantor QX-70", ""}) {
        SCOPED_TRACE(other);
        EXPECT_FALSE(list.Contains(other));
    }
}

TEST(TargetModelList, MatchesSuffixByFirstOccurrence)
{
    // In "QX-70 QX-70" the first occurrence ends at 5 of 11 characters, so the text is refused
    // although it does end with the name.
    const CTargetModelList single(200, 1, "QX-70");
    struct {
        const char* text;
        bool expected;
    } const cases[] = {
        {"Vantor QX-70", true}, {"QX-70", true},         {"QX-70 Vantor", false},
        {"QX-70 QX-70", false}, {"Vantor qx-70", false}, {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(single.MatchesSuffix(c.text), c.expected);
    }

    // Any name may match; an empty name matches only an empty text.
    const CTargetModelList several(200, 1, "QX-71,,QX-70");
    EXPECT_TRUE(several.MatchesSuffix("Vantor QX-70"));
    EXPECT_TRUE(several.MatchesSuffix(""));
    EXPECT_FALSE(several.MatchesSuffix("Vantor QX-72"));
}

}  // namespace
