#pragma once
// Pieces the native dialogs share: templates in the user's language, the dialog font, the busy
// cursor, and blocking work that lets only paint messages through.
#include <windows.h>

#include <exception>
#include <functional>
#include <string>

#include "config/messages.h"

// The dialog template `id` in `language` (Japanese or English), else in any language the program
// has it in; null when there is none.
const DLGTEMPLATE* FindDialogTemplate(int id, ELanguage language);

// The dialog font (the system's icon-title font, made once per process) set on the dialog and
// its direct children; nothing when the system gives none.
void ApplyDialogFont(HWND dialog);

// A nesting count of busy-cursor requests for one window; the window's WM_SETCURSOR handler asks
// Handle() whether to show the hourglass.
class CWin32BusyCursor {
public:
    void Begin();
    void End();
    // Shows the busy cursor and returns true while one is requested.
    bool Handle() const;

private:
    int m_nDepth = 0;
};

// Posted to a window with progress to show while RunBlockingWork waits; the only message besides
// paint that the wait dispatches.
constexpr UINT kProgressMessage = WM_APP + 1;

// Runs `work` on a worker thread; until it has ended, the calling (user-interface) thread
// dispatches only paint messages and kProgressMessage, so windows repaint and show progress but
// take no input; keys and clicks made meanwhile are dropped. Other messages wait for the
// window's own loop. An exception of the work is rethrown here.
void RunBlockingWork(const std::function<void()>& work);

// Runs a dialog's message handler so that an exception never unwinds through the system's window
// code: it ends the dialog (result -1) and is kept in `failure`, the first one only, to be thrown
// again once the dialog has returned.
INT_PTR HandleDialogMessage(HWND dialog, std::exception_ptr& failure, const std::function<INT_PTR()>& handler);

// "\n" line breaks as "\r\n", which static controls and edit fields draw as breaks.
std::wstring WindowText(const std::string& text);
