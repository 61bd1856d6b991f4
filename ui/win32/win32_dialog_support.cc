/*
 * Gives the native dialogs their common groundwork and keeps windows painted while long work runs.
 * RunBlockingWork moves the work to a thread and pumps a narrow choice of messages until an event
 * tells that it has ended. It and HandleDialogMessage carry exceptions as exception_ptr over a
 * border they must not cross unaided: a thread in one case, a system callback in the other. The
 * busy cursor is set at once by the outermost Begin, and Handle keeps it in place on WM_SETCURSOR.
 */
#include "ui/win32/win32_dialog_support.h"

#include <exception>
#include <thread>

#include "platform/win32/wide_text_win32.h"

namespace {

const DLGTEMPLATE* LoadTemplate(int id, WORD language)
{
    HRSRC found = FindResourceExW(nullptr, RT_DIALOG, MAKEINTRESOURCEW(id), language);
    if (found == nullptr)
        return nullptr;
    return static_cast<const DLGTEMPLATE*>(LockResource(LoadResource(nullptr, found)));
}

HFONT DialogFont()
{
    // A failure is remembered as well: after a null font, later calls do not ask the system again.
    static const HFONT font = [] {
        LOGFONTW description{};
        if (!SystemParametersInfoW(SPI_GETICONTITLELOGFONT, sizeof description, &description, 0))
            return HFONT{nullptr};
        return CreateFontIndirectW(&description);
    }();
    return font;
}

}  // namespace

const DLGTEMPLATE* FindDialogTemplate(int id, ELanguage language)
{
    const WORD wanted = language == ELanguage::Japanese ? MAKELANGID(LANG_JAPANESE, SUBLANG_DEFAULT)
                                                        : MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
    // Japanese is tried first for Japanese, then neutral, then US English; for English the last
    // try repeats the first.
    for (WORD candidate : {wanted, static_cast<WORD>(MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL)),
                           static_cast<WORD>(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US))}) {
        if (const DLGTEMPLATE* found = LoadTemplate(id, candidate))
            return found;
    }
    return nullptr;
}

void ApplyDialogFont(HWND dialog)
{
    HFONT font = DialogFont();
    if (dialog == nullptr || font == nullptr)
        return;
    SendMessageW(dialog, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    for (HWND child = GetWindow(dialog, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT))
        SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
}

void CWin32BusyCursor::Begin()
{
    if (m_nDepth++ == 0)
        SetCursor(LoadCursorW(nullptr, IDC_WAIT));
}

void CWin32BusyCursor::End()
{
    // An End without its Begin leaves the count at 0 instead of making it negative.
    if (m_nDepth > 0 && --m_nDepth == 0) {
        POINT at{};
        GetCursorPos(&at);
        SetCursorPos(at.x, at.y);  // asks the window under the cursor for its own again
    }
}

bool CWin32BusyCursor::Handle() const
{
    if (m_nDepth == 0)
        return false;
    SetCursor(LoadCursorW(nullptr, IDC_WAIT));
    return true;
}

void RunBlockingWork(const std::function<void()>& work)
{
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (done == nullptr) {
        // Without an event the work runs on the calling thread: nothing repaints, and an exception
        // goes straight to the caller.
        work();
        return;
    }
    std::exception_ptr failure;
    std::thread worker([&] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        // Reached on both paths, after any exception is stored; without it the wait below would
        // not end.
        SetEvent(done);
    });
    // WAIT_OBJECT_0 + 1 means that messages are waiting; the event itself gives WAIT_OBJECT_0 and
    // ends the loop.
    while (MsgWaitForMultipleObjects(1, &done, FALSE, INFINITE, QS_PAINT | QS_POSTMESSAGE | QS_SENDMESSAGE) ==
           WAIT_OBJECT_0 + 1) {
        MSG message;
        while (PeekMessageW(&message, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE))
            DispatchMessageW(&message);
        while (PeekMessageW(&message, nullptr, kProgressMessage, kProgressMessage, PM_REMOVE))
            DispatchMessageW(&message);
        // Other posted messages (input, timers) wait in the queue for the dialog's own loop.
    }
    worker.join();
    CloseHandle(done);
    // Clicks and keys made while the work ran were meant for what the window showed then: a
    // second click on Next must not arrive as a click on Install.
    MSG input;
    while (PeekMessageW(&input, nullptr, WM_KEYFIRST, WM_KEYLAST, PM_REMOVE)) {
    }
    while (PeekMessageW(&input, nullptr, WM_MOUSEFIRST, WM_MOUSELAST, PM_REMOVE)) {
    }
    if (failure)
        std::rethrow_exception(failure);
}

std::wstring WindowText(const std::string& text)
{
    std::wstring wide = Utf8ToWide(text);
    std::wstring out;
    out.reserve(wide.size() + 8);
    for (std::size_t i = 0; i < wide.size(); ++i) {
        // "a\nb" becomes "a\r\nb", while an existing "\r\n" is left as it is.
        if (wide[i] == L'\n' && (i == 0 || wide[i - 1] != L'\r'))
            out += L'\r';
        out += wide[i];
    }
    return out;
}

INT_PTR HandleDialogMessage(HWND dialog, std::exception_ptr& failure, const std::function<INT_PTR()>& handler)
{
    try {
        return handler();
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
        ::EndDialog(dialog, -1);
        return TRUE;
    }
}
