#pragma once
// The dialog font: the system's icon-title font, made once per process and set on every dialog
// and its direct children in place of the template font.
#include <functional>
#include <optional>
#include <string>

// A font as the system describes it.
struct SFontDescription {
    std::string m_strFamily;
    double m_dPointSize = 0;  // 0 or less: the family's default size
    int m_nWeight = 400;      // 100 (thin) to 900 (black), 400 regular, 700 bold
    bool m_bItalic = false;
    friend bool operator==(const SFontDescription&, const SFontDescription&) = default;
};

// What the dialog font needs of the window system.
class IFontSystem {
public:
    virtual ~IFontSystem() = default;
    // The system's icon-title font, or nullopt when the system gives none.
    virtual std::optional<SFontDescription> IconTitleFont() const = 0;
};

// A window as far as its font goes.
class IFontWindow {
public:
    virtual ~IFontWindow() = default;
    // Sets the window's font; `redraw` asks the window to repaint with it at once.
    virtual void SetFont(const SFontDescription& font, bool redraw) = 0;
    // Calls `visit` for each direct child window, from the first to the last; not for grandchildren.
    virtual void ForEachChild(const std::function<void(IFontWindow&)>& visit) = 0;
};

// Holds the dialog font once it has been made.
class CDialogFontCache {
public:
    // The font, made from the system's description on the first call; later calls return the
    // same font without asking the system again. Nullopt inside when the system gave none.
    const std::optional<SFontDescription>& Get(const IFontSystem& system);

private:
    bool m_bMade = false;
    std::optional<SFontDescription> m_font;
};

// The process-wide dialog font (which may hold no font when the system gave none).
const std::optional<SFontDescription>& GetDialogFont(const IFontSystem& system);

// Sets `font` on `window` (with a redraw) and then on each of its direct children. Nothing when
// the window or the font is missing.
void ApplyDialogFont(IFontWindow* window, const std::optional<SFontDescription>& font);
