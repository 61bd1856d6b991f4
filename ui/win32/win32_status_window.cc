#include "ui/win32/win32_status_window.h"

#include <commctrl.h>

#include <exception>

#include <climits>
#include <initializer_list>
#include <iterator>
#include <utility>

#include "platform/win32/wide_text_win32.h"
#include "ui/send_status_dlg.h"
#include "ui/win32/resource.h"
#include "ui/win32/win32_message_box.h"

CWin32StatusWindow::CWin32StatusWindow(ELanguage language, CWin32MessageBox& systemBox)
    : m_language(language), m_systemBox(systemBox)
{
    for (int i = 0; i < 4; ++i)
        m_hIcons[i] = static_cast<HICON>(
            LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDI_STATUS_0 + i), IMAGE_ICON, 48, 48, 0));
}

CWin32StatusWindow::~CWin32StatusWindow()
{
    for (HICON icon : m_hIcons)
        if (icon != nullptr)
            DestroyIcon(icon);
}

int CWin32StatusWindow::RunModal(CSendStatusDlg& status, HWND owner)
{
    m_pStatus = &status;
    const DLGTEMPLATE* dialog = FindDialogTemplate(IDD_SEND_STATUS, m_language);
    if (dialog == nullptr)
        return CSendStatusDlg::SEND_FAILED;
    void* previousOwner = m_systemBox.Owner();
    const INT_PTR result =
        DialogBoxIndirectParamW(GetModuleHandleW(nullptr), dialog, owner, DialogProc, reinterpret_cast<LPARAM>(this));
    m_systemBox.SetOwner(previousOwner);
    m_pStatus = nullptr;
    if (m_failure)
        std::rethrow_exception(std::exchange(m_failure, nullptr));
    return result < 0 ? CSendStatusDlg::SEND_FAILED : static_cast<int>(result);
}

INT_PTR CALLBACK CWin32StatusWindow::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrW(window, DWLP_USER, lParam);
        reinterpret_cast<CWin32StatusWindow*>(lParam)->m_hWnd = window;
    }
    auto* self = reinterpret_cast<CWin32StatusWindow*>(GetWindowLongPtrW(window, DWLP_USER));
    if (self == nullptr)
        return FALSE;
    return HandleDialogMessage(window, self->m_failure, [&] { return self->OnMessage(message, wParam, lParam); });
}

INT_PTR CWin32StatusWindow::OnMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG:
        m_systemBox.SetOwner(m_hWnd);
        AddProgressControls();
        ApplyDialogFont(m_hWnd);
        m_pStatus->OnInitDialog(*this);
        return TRUE;
    case WM_TIMER:
        m_pStatus->OnTimer(static_cast<int>(wParam));
        return TRUE;
    case WM_RBUTTONDBLCLK:
        m_pStatus->OnRightButtonDoubleClick((wParam & MK_LBUTTON) != 0, (wParam & MK_SHIFT) != 0,
                                            (wParam & MK_CONTROL) != 0);
        return TRUE;
    case WM_COMMAND:
        // Enter and Escape do not leave the status window.
        if (LOWORD(wParam) == IDOK)
            m_pStatus->OnOK();
        else if (LOWORD(wParam) == IDCANCEL)
            m_pStatus->OnCancel();
        return TRUE;
    case WM_CLOSE:
        return TRUE;
    case kProgressMessage:
        ShowLatestProgress();
        return TRUE;
    case WM_SETCURSOR:
        if (m_busy.Handle()) {
            SetWindowLongPtrW(m_hWnd, DWLP_MSGRESULT, TRUE);
            return TRUE;
        }
        return FALSE;
    case WM_DESTROY:
        m_pStatus->OnDestroy();
        return FALSE;
    default:
        (void)lParam;
        return FALSE;
    }
}

// The template is the status text and the icon; the progress line and bar go below them, in
// dialog units as the template is laid out.
void CWin32StatusWindow::AddProgressControls()
{
    RECT line{42, 50, 42 + 180, 50 + 10};
    RECT bar{42, 62, 42 + 180, 62 + 8};
    RECT grow{0, 0, 0, 24};
    MapDialogRect(m_hWnd, &line);
    MapDialogRect(m_hWnd, &bar);
    MapDialogRect(m_hWnd, &grow);
    RECT window{};
    GetWindowRect(m_hWnd, &window);
    SetWindowPos(m_hWnd, nullptr, 0, 0, window.right - window.left, window.bottom - window.top + grow.bottom,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    // SS_EDITCONTROL: a line without blanks (Japanese) wraps between its characters.
    m_hProgressText = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX | SS_EDITCONTROL,
                                      line.left, line.top, line.right - line.left, line.bottom - line.top, m_hWnd,
                                      reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDC_PROGRESS_TEXT)),
                                      GetModuleHandleW(nullptr), nullptr);
    m_hProgressBar = CreateWindowExW(
        0, PROGRESS_CLASSW, L"", WS_CHILD | WS_VISIBLE, bar.left, bar.top, bar.right - bar.left, bar.bottom - bar.top,
        m_hWnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDC_PROGRESS_BAR)), GetModuleHandleW(nullptr), nullptr);
    SendMessageW(m_hProgressBar, PBM_SETRANGE32, 0, 100);
}

void CWin32StatusWindow::SetTitle(const std::string& title)
{
    SetWindowTextW(m_hWnd, Utf8ToWide(title).c_str());
}

void CWin32StatusWindow::SetStatusText(const std::string& text)
{
    const std::wstring shown = WindowText(text);
    SetDlgItemTextW(m_hWnd, IDC_STATUS_TEXT, shown.c_str());
    FitStatusText(shown);
}

// The template leaves room for five lines of its own font; the dialog font may need more. The
// text control then grows, and the progress line, the bar and the window move down with it, so
// that no line of the text is hidden. Never shrinks.
void CWin32StatusWindow::FitStatusText(const std::wstring& text)
{
    GrowToFit(GetDlgItem(m_hWnd, IDC_STATUS_TEXT), text, DT_WORDBREAK | DT_EXPANDTABS,
              {m_hProgressText, m_hProgressBar});
}

// The progress line is one line of the template's font high; a longer line (the Japanese wait
// for the update program) or a wider dialog font needs more. The line then grows, and the bar
// and the window move down with it. Never shrinks, so the window does not jump.
void CWin32StatusWindow::FitProgressText(const std::wstring& text)
{
    GrowToFit(m_hProgressText, text, DT_WORDBREAK | DT_EDITCONTROL | DT_NOPREFIX, {m_hProgressBar});
}

// Makes `control` as high as `text` needs when drawn with `format` at its width, moving the
// controls `below` and the window's bottom down by as much; nothing when it is high enough. The
// window grows and the controls below move (the lowest first) before the control grows, so that
// no two rows overlap at any moment, and the window is drawn anew: a row moved with its pixels
// copied, or a control growing over one not yet moved, leaves stale text behind.
void CWin32StatusWindow::GrowToFit(HWND control, const std::wstring& text, UINT format,
                                   std::initializer_list<HWND> below)
{
    if (control == nullptr)
        return;
    RECT place{};
    GetWindowRect(control, &place);
    MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&place), 2);
    HDC dc = GetDC(control);
    HGDIOBJ previous = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(control, WM_GETFONT, 0, 0)));
    RECT needed{0, 0, place.right - place.left, 0};
    DrawTextW(dc, text.c_str(), -1, &needed, DT_CALCRECT | format);
    SelectObject(dc, previous);
    ReleaseDC(control, dc);
    const int extra = static_cast<int>(needed.bottom - (place.bottom - place.top));
    if (extra <= 0)
        return;
    RECT window{};
    GetWindowRect(m_hWnd, &window);
    SetWindowPos(m_hWnd, nullptr, 0, 0, window.right - window.left, window.bottom - window.top + extra,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    for (auto moved = std::rbegin(below); moved != std::rend(below); ++moved) {
        RECT at{};
        GetWindowRect(*moved, &at);
        MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&at), 2);
        SetWindowPos(*moved, nullptr, at.left, at.top + extra, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOCOPYBITS);
    }
    SetWindowPos(control, nullptr, 0, 0, place.right - place.left, place.bottom - place.top + extra,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOCOPYBITS);
    RedrawWindow(m_hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

void CWin32StatusWindow::ShowAnimationFrame(int frame)
{
    if (frame < 0 || frame > 3 || m_hIcons[static_cast<std::size_t>(frame)] == nullptr)
        return;
    SendDlgItemMessageW(m_hWnd, IDC_STATUS_ICON, STM_SETICON,
                        reinterpret_cast<WPARAM>(m_hIcons[static_cast<std::size_t>(frame)]), 0);
}

bool CWin32StatusWindow::StartTimer(int id, std::chrono::milliseconds period)
{
    const auto ms = period.count() < USER_TIMER_MINIMUM ? USER_TIMER_MINIMUM
                    : period.count() > UINT_MAX         ? UINT_MAX
                                                        : static_cast<UINT>(period.count());
    return SetTimer(m_hWnd, static_cast<UINT_PTR>(id), static_cast<UINT>(ms), nullptr) != 0;
}

void CWin32StatusWindow::KillTimer(int id)
{
    ::KillTimer(m_hWnd, static_cast<UINT_PTR>(id));
}

void CWin32StatusWindow::ShowProgress(const SInstallProgress& progress)
{
    std::lock_guard<std::mutex> lock(m_progressMutex);
    m_latest = progress;
    // One message in flight at a time: the window takes the latest value when it comes.
    if (!m_bProgressPosted && m_hWnd != nullptr)
        m_bProgressPosted = PostMessageW(m_hWnd, kProgressMessage, 0, 0) != 0;
}

void CWin32StatusWindow::ShowLatestProgress()
{
    SInstallProgress progress;
    {
        std::lock_guard<std::mutex> lock(m_progressMutex);
        progress = m_latest;
        m_bProgressPosted = false;
    }
    const std::wstring text = Utf8ToWide(progress.text);
    SetWindowTextW(m_hProgressText, text.c_str());
    FitProgressText(text);
    LONG_PTR style = GetWindowLongPtrW(m_hProgressBar, GWL_STYLE);
    if (progress.bIndeterminate != ((style & PBS_MARQUEE) != 0)) {
        SetWindowLongPtrW(m_hProgressBar, GWL_STYLE,
                          progress.bIndeterminate ? (style | PBS_MARQUEE) : (style & ~PBS_MARQUEE));
        SendMessageW(m_hProgressBar, PBM_SETMARQUEE, progress.bIndeterminate ? TRUE : FALSE, 50);
    }
    if (!progress.bIndeterminate)
        SendMessageW(m_hProgressBar, PBM_SETPOS, static_cast<WPARAM>(progress.percent), 0);
}

void CWin32StatusWindow::EndDialog(int result)
{
    ::EndDialog(m_hWnd, result);
}
