/*
 * A console handler raises one atomic flag that StopRequested reads. The handler runs on a thread
 * of its own, hence the atomic; the flag is not lowered again.
 */
#include "platform/win32/process_signals_win32.h"

#include <windows.h>

#include <atomic>

namespace {

std::atomic<bool> g_bStopRequested{false};

BOOL WINAPI OnConsoleControl(DWORD event)
{
    // FALSE passes other events, such as the console closing, to the next handler.
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE;
    // A second request: the default handler ends the process.
    return g_bStopRequested.exchange(true) ? FALSE : TRUE;
}

}  // namespace

void IgnoreBrokenPipes() {}

void InstallStopSignals()
{
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

bool StopRequested()
{
    return g_bStopRequested.load();
}
