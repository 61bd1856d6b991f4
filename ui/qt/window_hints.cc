/*
 * Writes and reads the _MOTIF_WM_HINTS property through the XCB connection that Qt already holds.
 * Both directions first fetch the connection, then the atom, and give up with false or nullopt
 * when either is lacking. Nothing is cached, so each call asks the server for the atom again.
 * Built without QX70_HAVE_XCB, both functions give that same negative answer, and callers need no
 * platform test of their own.
 */
#include "ui/qt/window_hints.h"

#include <QGuiApplication>
#include <QWidget>

#ifdef QX70_HAVE_XCB
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#endif

SMotifWmHints TitleBarOnlyHints()
{
    SMotifWmHints hints;
    // The flags tell the window manager which fields count: 1 | 2 = 3 for functions and
    // decorations.
    hints.flags = SMotifWmHints::kHintsFunctions | SMotifWmHints::kHintsDecorations;
    // kFunctionAll must stay out: by the Motif convention that bit turns the list into the
    // functions to leave out.
    hints.functions = SMotifWmHints::kFunctionMove;
    hints.decorations = SMotifWmHints::kDecorationBorder | SMotifWmHints::kDecorationTitle;
    return hints;
}

#ifdef QX70_HAVE_XCB
namespace {

xcb_connection_t* X11Connection()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    // The connection stays Qt's and must not be closed by the callers.
    return x11 != nullptr ? x11->connection() : nullptr;
}

// The atom _MOTIF_WM_HINTS; XCB_ATOM_NONE when the server gives none.
xcb_atom_t MotifHintsAtom(xcb_connection_t* connection)
{
    static constexpr char kName[] = "_MOTIF_WM_HINTS";
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(kName)), kName);
    // XCB replies come from malloc and are the caller's to free.
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection, cookie, nullptr), &std::free);
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

}  // namespace
#endif

bool ApplyMotifWmHints(QWidget& window, const SMotifWmHints& hints)
{
#ifdef QX70_HAVE_XCB
    xcb_connection_t* connection = X11Connection();
    if (connection == nullptr)
        return false;
    const auto id = static_cast<xcb_window_t>(window.winId());
    const xcb_atom_t atom = MotifHintsAtom(connection);
    if (atom == XCB_ATOM_NONE)
        return false;
    const std::uint32_t values[5] = {hints.flags, hints.functions, hints.decorations, hints.inputMode, hints.status};
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, atom, atom, 32, 5, values);
    // XCB only queues the request; without the flush it could sit in the buffer. True means sent,
    // not that the window manager obeys.
    xcb_flush(connection);
    return true;
#else
    (void)window;
    (void)hints;
    return false;
#endif
}

std::optional<SMotifWmHints> ReadMotifWmHints(QWidget& window)
{
#ifdef QX70_HAVE_XCB
    xcb_connection_t* connection = X11Connection();
    if (connection == nullptr)
        return std::nullopt;
    const xcb_atom_t atom = MotifHintsAtom(connection);
    if (atom == XCB_ATOM_NONE)
        return std::nullopt;
    const xcb_get_property_cookie_t cookie =
        xcb_get_property(connection, 0, static_cast<xcb_window_t>(window.winId()), atom, atom, 0, 5);
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(connection, cookie, nullptr), &std::free);
    // An absent property still brings a reply, with format 0, so format and length (20 bytes) are
    // checked before the values are read.
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 5 * 4)
        return std::nullopt;
    const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    SMotifWmHints hints;
    hints.flags = values[0];
    hints.functions = values[1];
    hints.decorations = values[2];
    hints.inputMode = values[3];
    hints.status = values[4];
    return hints;
#else
    (void)window;
    return std::nullopt;
#endif
}
