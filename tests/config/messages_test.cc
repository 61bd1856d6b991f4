/*
 * Checks the message texts in both languages, the choice of language from the locale settings, and
 * the insertion of an argument into a text. A CStringTable is made for one language and a build
 * configuration; Load gives a text, or nullopt for a number that has none. The tests compare the
 * two tables number by number and pin some texts byte for byte.
 */
#include "config/messages.h"

#include <gtest/gtest.h>

#include <set>

#include "config/build_config.h"

namespace {

// Counts matches that do not overlap. The searched text must not be empty: the search would then
// advance by nothing and never end.
std::size_t Count(const std::string& text, std::string_view what)
{
    std::size_t count = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++count;
    return count;
}

TEST(MessagesTest, EveryMessageExistsInBothLanguages)
{
    // Written out instead of taken from MessageIds, so a message added or dropped by mistake shows
    // up. A wanted change has to be made here as well.
    const std::set<std::uint32_t> expected{101, 103, 104, 105, 106, 107, 160, 161, 162, 163, 164, 165,
                                           166, 167, 168, 169, 170, 171, 176, 177, 178, 179, 180, 57344};
    EXPECT_EQ(std::set<std::uint32_t>(MessageIds().begin(), MessageIds().end()), expected);
    CStringTable english(ELanguage::English, BuildConfig());
    CStringTable japanese(ELanguage::Japanese, BuildConfig());
    for (std::uint32_t id : expected) {
        SCOPED_TRACE(id);
        auto en = english.Load(id);
        auto ja = japanese.Load(id);
        // Stops the test before a missing text is dereferenced below.
        ASSERT_TRUE(en && ja);
        EXPECT_FALSE(en->empty());
        // The argument slot is in both languages or in neither.
        EXPECT_EQ(Count(*en, "%s"), Count(*ja, "%s"));
        // FormatMessageText fills a single slot, so a second one would reach the user as a raw
        // "%s".
        EXPECT_LE(Count(*en, "%s"), 1u);
        if (id == IDS_APP_TITLE)
            EXPECT_EQ(*en, *ja);
        else
            EXPECT_NE(*en, *ja);
    }
}

TEST(MessagesTest, TextsKeepTheirExactBytes)
{
    CStringTable english(ELanguage::English, BuildConfig());
    CStringTable japanese(ELanguage::Japanese, BuildConfig());
    EXPECT_EQ(english.Load(IDS_APP_TITLE), "Vantor Firmware Installer");
    EXPECT_EQ(english.Load(IDS_INSTALLING)->back(), ' ');  // ends with a blank
    EXPECT_EQ(english.Load(IDS_INSTALL_FAILED_SUM),
              "Failed to install firmware.\n\nIf the \"SUM ERROR\" appears on the LCD,  push \"ENTER\" button on the "
              "panel and then try installation again.");
    EXPECT_EQ(english.Load(IDS_UP_TO_DATE), "Current version is %s. \nInstallation is not necessary.");
    EXPECT_EQ(japanese.Load(IDS_NEXT), "次へ(&N)");
    EXPECT_EQ(japanese.Load(IDS_CONFIRM_EXIT), "インストールが完了していませんが、終了してもよろしいですか？");
}

TEST(MessagesTest, BuildStringsAndMissingNumbers)
{
    CStringTable japanese(ELanguage::Japanese, BuildConfig());
    // Build strings come from the configuration and not from the translations, so the Japanese
    // table gives the same value.
    EXPECT_EQ(japanese.Load(IDS_FIRMWARE_VERSION), "2.00");
    EXPECT_EQ(japanese.Load(IDS_PORT_TYPE), "DLL_USB");
    EXPECT_EQ(japanese.Load(102), std::nullopt);
    EXPECT_EQ(japanese.Load(206), std::nullopt);
    // A changed copy, so the build's own configuration stays whole for the other tests.
    SBuildConfig missing = BuildConfig();
    missing.buildStrings[IDS_SERIES_NAME - IDS_INSTALLER_FILE].reset();
    EXPECT_EQ(CStringTable(ELanguage::English, missing).Load(IDS_SERIES_NAME), std::nullopt);
}

// LC_ALL goes before LC_MESSAGES and that before LANG. The first one that is set and not empty
// decides alone: "C" in LC_ALL gives English even with a Japanese LANG, while two empty strings
// let LANG "ja" through. Languages without a table give English.
TEST(MessagesTest, LanguageFromLocale)
{
    const struct {
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        ELanguage expected;
    } cases[] = {
        {nullptr, nullptr, nullptr, ELanguage::English},
        {nullptr, nullptr, "ja_JP.UTF-8", ELanguage::Japanese},
        {nullptr, "ja_JP.UTF-8", "en_US.UTF-8", ELanguage::Japanese},
        {"en_US.UTF-8", "ja_JP.UTF-8", "ja_JP.UTF-8", ELanguage::English},
        {"", "", "ja", ELanguage::Japanese},
        {"C", nullptr, "ja_JP.UTF-8", ELanguage::English},
        {nullptr, nullptr, "de_DE.UTF-8", ELanguage::English},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(LanguageFromLocale(test.lcAll, test.lcMessages, test.lang), test.expected);
    }
}

TEST(MessagesTest, FormatInsertsTheArgumentOnce)
{
    EXPECT_EQ(FormatMessageText("This installer doesn't support %s.", "QX-50"),
              "This installer doesn't support QX-50.");
    EXPECT_EQ(FormatMessageText("no slot", "x"), "no slot");
    // The inserted argument is not searched for slots again, so a "%s" inside it comes out as it
    // is.
    EXPECT_EQ(FormatMessageText("%s", "%s%s"), "%s%s");
}

}  // namespace
