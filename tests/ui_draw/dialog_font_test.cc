// The dialog font: made once from the system's description, set on a window and its direct
// children only.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ui/dialog_font.h"

namespace {

// Gives one fixed answer, which may be no font, and counts how often it is asked. The count tells
// a cached result from a repeated query that happens to return the same font.
class CCountingFontSystem : public IFontSystem {
public:
    explicit CCountingFontSystem(std::optional<SFontDescription> font) : m_font(std::move(font)) {}
    std::optional<SFontDescription> IconTitleFont() const override
    {
        ++m_nCalls;
        return m_font;
    }
    std::optional<SFontDescription> m_font;
    // Mutable because IconTitleFont is const in the interface and still has to count.
    mutable int m_nCalls = 0;
};

// A window tree that records, in one shared log, which windows were given a font.
class CRecordingWindow : public IFontWindow {
public:
    // The log is held by reference and must outlive the whole tree.
    CRecordingWindow(std::string name, std::vector<std::string>& log) : m_strName(std::move(name)), m_log(log) {}
    CRecordingWindow& Add(const std::string& name)
    {
        // Children write to the parent's log, which preserves the order across windows. Each is
        // allocated separately, so the returned reference stays valid when later children are
        // added.
        m_children.push_back(std::make_unique<CRecordingWindow>(name, m_log));
        return *m_children.back();
    }
    void SetFont(const SFontDescription& font, bool redraw) override
    {
        // An entry reads "ok:Sans:redraw", or "ok:Sans" when no redraw was asked for.
        m_log.push_back(m_strName + ":" + font.m_strFamily + (redraw ? ":redraw" : ""));
    }
    void ForEachChild(const std::function<void(IFontWindow&)>& visit) override
    {
        // Visits direct children only; reaching grandchildren would take a further call on each
        // child.
        for (auto& child : m_children)
            visit(*child);
    }

private:
    std::string m_strName;
    std::vector<std::string>& m_log;
    std::vector<std::unique_ptr<CRecordingWindow>> m_children;
};

const SFontDescription kSans{"Sans", 9, 400, false};

TEST(DialogFont, MadeOnFirstUseAndKept)
{
    CDialogFontCache cache;
    CCountingFontSystem first(kSans);
    // Differs from kSans in every field, so an answer taken from this system could not pass for
    // the cached one.
    CCountingFontSystem later(SFontDescription{"Serif", 12, 700, true});
    EXPECT_EQ(cache.Get(first), kSans);
    EXPECT_EQ(cache.Get(later), kSans);
    EXPECT_EQ(first.m_nCalls, 1);
    EXPECT_EQ(later.m_nCalls, 0);
}

TEST(DialogFont, NoSystemFontIsKeptAsNoFont)
{
    CDialogFontCache cache;
    CCountingFontSystem none(std::nullopt);
    CCountingFontSystem some(kSans);
    EXPECT_FALSE(cache.Get(none));
    // The cache has to remember that it asked, since an empty font alone cannot tell "not asked
    // yet" from "asked, and there is none".
    EXPECT_FALSE(cache.Get(some));  // not asked again
    EXPECT_EQ(some.m_nCalls, 0);
}

TEST(DialogFont, AppliedToTheWindowThenItsDirectChildrenInOrder)
{
    std::vector<std::string> log;
    CRecordingWindow dialog("dialog", log);
    dialog.Add("ok");
    // Add returns the new child, so the second call hangs "octet" under "address" and not under
    // the dialog.
    dialog.Add("address").Add("octet");  // a grandchild: left alone
    dialog.Add("cancel");
    ApplyDialogFont(&dialog, kSans);
    EXPECT_EQ(log, (std::vector<std::string>{"dialog:Sans:redraw", "ok:Sans:redraw", "address:Sans:redraw",
                                             "cancel:Sans:redraw"}));
}

TEST(DialogFont, NothingWithoutWindowOrFont)
{
    std::vector<std::string> log;
    CRecordingWindow dialog("dialog", log);
    dialog.Add("ok");
    // Without a font even the dialog itself is left alone, and a null window is accepted and does
    // nothing.
    ApplyDialogFont(&dialog, std::nullopt);
    ApplyDialogFont(nullptr, kSans);
    EXPECT_TRUE(log.empty());
}

}  // namespace
