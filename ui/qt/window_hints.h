#pragma once
// Window-manager hints the Qt flags cannot express. The status window has a title bar but no
// close box: Qt's flags only drop the buttons from the drawn decoration, and leave the window
// manager free to offer every function, so X window managers still show close, minimize and
// maximize buttons. The Motif hints say it to them outright.
#include <cstdint>
#include <optional>

class QWidget;

// The _MOTIF_WM_HINTS property, five 32-bit values in this order.
struct SMotifWmHints {
    enum : std::uint32_t {
        kHintsFunctions = 1u << 0,
        kHintsDecorations = 1u << 1,
        kFunctionAll = 1u << 0,
        kFunctionResize = 1u << 1,
        kFunctionMove = 1u << 2,
        kFunctionMinimize = 1u << 3,
        kFunctionMaximize = 1u << 4,
        kFunctionClose = 1u << 5,
        kDecorationAll = 1u << 0,
        kDecorationBorder = 1u << 1,
        kDecorationResizeHandle = 1u << 2,
        kDecorationTitle = 1u << 3,
        kDecorationMenu = 1u << 4,
        kDecorationMinimize = 1u << 5,
        kDecorationMaximize = 1u << 6,
    };
    std::uint32_t flags = 0;
    std::uint32_t functions = 0;
    std::uint32_t decorations = 0;
    std::uint32_t inputMode = 0;
    std::uint32_t status = 0;
};

// A title bar and a border; the window can be moved, nothing else: no close, minimize or
// maximize, no window menu.
SMotifWmHints TitleBarOnlyHints();

// Sets the hints on the window's native X11 window (creating it if needed). False where the
// window does not run on X11 (Wayland, offscreen), where the window system's own flags serve.
bool ApplyMotifWmHints(QWidget& window, const SMotifWmHints& hints);
// The hints the window's native X11 window carries; nullopt off X11 or when it carries none.
std::optional<SMotifWmHints> ReadMotifWmHints(QWidget& window);
