/*
 * Fetches the icon-title font once and sets it on a window and its direct children.
 */
#include "ui/dialog_font.h"

const std::optional<SFontDescription>& CDialogFontCache::Get(const IFontSystem& system)
{
    // A separate flag, because an empty m_font may also mean the system was asked and gave none.
    if (!m_bMade) {
        m_font = system.IconTitleFont();
        m_bMade = true;
    }
    return m_font;
}

const std::optional<SFontDescription>& GetDialogFont(const IFontSystem& system)
{
    static CDialogFontCache cache;
    return cache.Get(system);
}

void ApplyDialogFont(IFontWindow* window, const std::optional<SFontDescription>& font)
{
    if (window == nullptr || !font)
        return;
    window->SetFont(*font, true);
    window->ForEachChild([&font](IFontWindow& child) { child.SetFont(*font, true); });
}
