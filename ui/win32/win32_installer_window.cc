/*
 * Runs the installer dialog and carries out the workflow's view calls as Win32 messages to its
 * controls. RunModal keeps the CKestrelDlg, DialogProc ties the window to this object through
 * DWLP_USER, and OnMessage turns commands, menu picks and notifications into calls on the
 * workflow, which calls back into the control, combo and address methods. Those methods work on
 * m_hWnd, which is set when WM_INITDIALOG arrives. An exception in a handler is parked in
 * m_failure and leaves through RunModal after the modal loop has ended.
 */
#include "ui/win32/win32_installer_window.h"

#include <commctrl.h>

#include <exception>

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "platform/win32/wide_text_win32.h"
#include "ui/alpha_bitmap.h"
#include "ui/kestrel_dlg.h"
#include "ui/win32/resource.h"
#include "ui/win32/win32_message_box.h"
#include "ui/win32/win32_status_window.h"

namespace {

// The bytes of a BITMAP resource as a bitmap file, for the core's section reader.
class CBitmapResources : public IResources {
public:
    std::optional<std::span<const std::uint8_t>> Find(std::string_view type, std::uint32_t id) const override
    {
        if (type != kBitmapResourceType)
            return std::nullopt;
        // The span returned points into this map, so it holds as long as this object does; adding
        // other ids does not move the vectors. A failed lookup leaves an empty entry, which is
        // tried again next time.
        auto& file = m_files[id];
        if (file.empty()) {
            HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(id), RT_BITMAP);
            if (found == nullptr)
                return std::nullopt;
            const auto* dib = static_cast<const std::uint8_t*>(LockResource(LoadResource(nullptr, found)));
            const DWORD size = SizeofResource(nullptr, found);
            if (dib == nullptr || size < sizeof(BITMAPINFOHEADER))
                return std::nullopt;
            // A resource is a bitmap file without its file header: put one in front.
            BITMAPINFOHEADER info;
            std::memcpy(&info, dib, sizeof info);
            // Up to 8 bits per pixel a colour table follows the info header, and a biClrUsed of 0
            // stands for the full table: 1 << 8 = 256 entries at 8 bits.
            const DWORD colors =
                info.biBitCount <= 8 ? (info.biClrUsed != 0 ? info.biClrUsed : 1u << info.biBitCount) : 0;
            BITMAPFILEHEADER header{};
            header.bfType = 0x4D42;
            header.bfSize = static_cast<DWORD>(sizeof header + size);
            // The pixels start after both headers and the table: 14 + 40 + 256 * 4 = 1078 for a
            // full 8-bit palette, 14 + 40 = 54 at 24 bits with a 40-byte info header.
            header.bfOffBits = static_cast<DWORD>(sizeof header + info.biSize + colors * sizeof(RGBQUAD));
            file.resize(sizeof header + size);
            std::memcpy(file.data(), &header, sizeof header);
            std::memcpy(file.data() + sizeof header, dib, size);
        }
        return std::span<const std::uint8_t>(file);
    }

private:
    mutable std::map<std::uint32_t, std::vector<std::uint8_t>> m_files;
};

// Copies the picture into a new DIB section, which the caller must delete; null when GDI cannot
// make one.
HBITMAP BitmapOf(const CDibSection& picture)
{
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = picture.Width();
    // A negative height tells GDI that the first row is the top one. The sign must match the
    // picture's row order, or the image stands on its head.
    info.bmiHeader.biHeight = picture.TopDown() ? -picture.Height() : picture.Height();
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = static_cast<WORD>(picture.BitsPerPixel());
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap == nullptr || bits == nullptr)
        return nullptr;
    std::memcpy(bits, picture.Bits().data(), std::min(picture.Bits().size(), picture.Stride() * picture.Height()));
    return bitmap;
}

}  // namespace

CWin32InstallerWindow::CWin32InstallerWindow(const SKestrelContext& context, IMessageBox& messageBox,
                                             CWin32MessageBox& systemBox)
    : m_context(context), m_messageBox(messageBox), m_systemBox(systemBox)
{
}

// The header control and the window only borrow the bitmap and icons they are shown with, so this
// object frees them.
CWin32InstallerWindow::~CWin32InstallerWindow()
{
    if (m_hHeader != nullptr)
        DeleteObject(m_hHeader);
    if (m_hIcon != nullptr)
        DestroyIcon(m_hIcon);
    if (m_hSmallIcon != nullptr)
        DestroyIcon(m_hSmallIcon);
}

int CWin32InstallerWindow::RunModal(CKestrelDlg& dlg)
{
    m_pDlg = &dlg;
    const DLGTEMPLATE* dialog = FindDialogTemplate(IDD_KESTREL_DIALOG, m_context.strings.Language());
    if (dialog == nullptr)
        return -1;
    // Message boxes belong to the dialog while it runs; the former owner is put back afterwards so
    // that none is opened on a destroyed window.
    void* previousOwner = m_systemBox.Owner();
    // `this` travels as the lParam of WM_INITDIALOG, where DialogProc picks it up. A failure to
    // create the dialog gives -1, the same as a missing template.
    const INT_PTR result =
        DialogBoxIndirectParamW(GetModuleHandleW(nullptr), dialog, nullptr, DialogProc, reinterpret_cast<LPARAM>(this));
    m_systemBox.SetOwner(previousOwner);
    m_pDlg = nullptr;
    // The exchange empties m_failure before throwing, so a further run does not throw the old
    // exception again.
    if (m_failure)
        std::rethrow_exception(std::exchange(m_failure, nullptr));
    return static_cast<int>(result);
}

INT_PTR CALLBACK CWin32InstallerWindow::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrW(window, DWLP_USER, lParam);
        reinterpret_cast<CWin32InstallerWindow*>(lParam)->m_hWnd = window;
    }
    // Some messages, such as WM_SETFONT, can come before WM_INITDIALOG; DWLP_USER is still null
    // then, and the system handles them.
    auto* self = reinterpret_cast<CWin32InstallerWindow*>(GetWindowLongPtrW(window, DWLP_USER));
    if (self == nullptr)
        return FALSE;
    return HandleDialogMessage(window, self->m_failure, [&] { return self->OnMessage(message, wParam, lParam); });
}

INT_PTR CWin32InstallerWindow::OnMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG:
        // The owner is set before the workflow starts, so that a message box it opens during
        // initialisation already belongs to this window.
        m_systemBox.SetOwner(m_hWnd);
        m_pDlg->OnInitDialog();
        return FALSE;  // the workflow has placed the focus
    case WM_COMMAND:
        // ::EndDialog does not destroy the window at once, so a late command may still arrive; it
        // is swallowed here and does not reach a workflow that has ended.
        if (m_bEnded)
            return TRUE;
        switch (LOWORD(wParam)) {
        case IDOK:
            m_pDlg->OnOK();
            return TRUE;
        case IDCANCEL:
            m_pDlg->OnCancel();
            return TRUE;
        case IDC_BACK:
            m_pDlg->OnBack();
            return TRUE;
        case IDC_COMBO:
            if (HIWORD(wParam) == CBN_SELCHANGE) {
                // Moving through the open list is not a choice yet: the address follows the
                // entry, and a focus move (which would close the list) waits until it closes.
                m_bHoldFocus = SendMessageW(Control(IDC_COMBO), CB_GETDROPPEDSTATE, 0, 0) != 0;
                // A focus move held for an earlier entry is out of date as soon as another entry
                // is selected.
                m_hHeldFocus = nullptr;
                m_pDlg->OnComboSelChange();
                m_bHoldFocus = false;
            } else if (HIWORD(wParam) == CBN_CLOSEUP && m_hHeldFocus != nullptr) {
                // Taking the handle out with exchange makes one closing of the list post one focus
                // move.
                PostMessageW(m_hWnd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(std::exchange(m_hHeldFocus, nullptr)),
                             TRUE);
            }
            return TRUE;
        default:
            return FALSE;
        }
    case WM_SYSCOMMAND:
        // The system uses the low four bits of a WM_SYSCOMMAND code itself, so they are masked
        // off: 0x0012 & 0xFFF0 is still IDM_ABOUTBOX, 0x0010.
        if ((wParam & 0xFFF0) == IDM_ABOUTBOX) {
            m_pDlg->OnAboutBox();
            return TRUE;
        }
        return FALSE;
    case WM_HELP:
        m_pDlg->OnAboutBox();
        return TRUE;
    case WM_NOTIFY: {
        auto* header = reinterpret_cast<NMHDR*>(lParam);
        // The tool was added with TTF_IDISHWND, so idFrom carries the combo's window handle and
        // not its control id.
        if (header->code == TTN_GETDISPINFOW && header->idFrom == reinterpret_cast<UINT_PTR>(Control(IDC_COMBO))) {
            auto* info = reinterpret_cast<NMTTDISPINFOW*>(lParam);
            auto text = m_pDlg->ComboToolTipText();
            // The tooltip reads the text after this handler has returned, so it must live in a
            // member and not in a local string.
            m_strToolTip = text ? Utf8ToWide(*text) : std::wstring();
            info->lpszText = m_strToolTip.data();
            return TRUE;
        }
        return FALSE;
    }
    case WM_SETCURSOR:
        if (m_busy.Handle()) {
            // A dialog procedure's return value only says whether the message was handled; the
            // message's own result goes through DWLP_MSGRESULT. TRUE stops the system from setting
            // another cursor over the busy one.
            SetWindowLongPtrW(m_hWnd, DWLP_MSGRESULT, TRUE);
            return TRUE;
        }
        return FALSE;
    default:
        return FALSE;
    }
}

void CWin32InstallerWindow::RunBlocking(const std::function<void()>& work)
{
    RunBlockingWork(work);
}

bool CWin32InstallerWindow::HasControl(int id) const
{
    return Control(id) != nullptr;
}

void CWin32InstallerWindow::SetControlText(int id, const std::string& text)
{
    SetDlgItemTextW(m_hWnd, id, WindowText(text).c_str());
}

void CWin32InstallerWindow::EnableControl(int id, bool enable)
{
    if (HWND control = Control(id))
        EnableWindow(control, enable ? TRUE : FALSE);
}

void CWin32InstallerWindow::ShowControl(int id, bool show)
{
    if (HWND control = Control(id))
        ShowWindow(control, show ? SW_SHOW : SW_HIDE);
}

void CWin32InstallerWindow::SetFocus(int id)
{
    HWND control = Control(id);
    if (control == nullptr)
        return;
    // During a selection change in the open list the target is only noted, and CBN_CLOSEUP posts
    // it later. Otherwise WM_NEXTDLGCTL is posted at once; unlike a bare focus change it also
    // keeps the dialog's default button right.
    if (m_bHoldFocus)
        m_hHeldFocus = control;
    else
        PostMessageW(m_hWnd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(control), TRUE);
}

void CWin32InstallerWindow::PrepareWindow(const std::string& aboutItemText)
{
    // With FALSE the call returns this window's own copy of the system menu, which may be changed.
    // An empty text adds neither separator nor entry.
    if (HMENU menu = GetSystemMenu(m_hWnd, FALSE); menu != nullptr && !aboutItemText.empty()) {
        AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        AppendMenuW(menu, MF_STRING, IDM_ABOUTBOX, Utf8ToWide(aboutItemText).c_str());
    }
    // Loaded without LR_SHARED, both icons are this object's to destroy, which the destructor
    // does.
    m_hIcon = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_MAINFRAME), IMAGE_ICON,
                                            GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0));
    m_hSmallIcon = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_MAINFRAME), IMAGE_ICON,
                                                 GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
    SendMessageW(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
    SendMessageW(m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hSmallIcon));

    // The tooltip is owned by the dialog window and is destroyed along with it, so it needs no
    // cleanup.
    m_hToolTip =
        CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP, CW_USEDEFAULT, CW_USEDEFAULT,
                        CW_USEDEFAULT, CW_USEDEFAULT, m_hWnd, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (m_hToolTip != nullptr && Control(IDC_COMBO) != nullptr) {
        TOOLINFOW tool{};
        tool.cbSize = sizeof tool;
        // TTF_SUBCLASS lets the tooltip watch the combo's mouse messages by itself; nothing has to
        // be relayed from OnMessage.
        tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
        tool.hwnd = m_hWnd;
        tool.uId = reinterpret_cast<UINT_PTR>(Control(IDC_COMBO));
        // No text is stored: the tooltip asks m_hWnd with TTN_GETDISPINFOW when it needs one, so
        // the tip follows the current state of the workflow.
        tool.lpszText = LPSTR_TEXTCALLBACKW;
        SendMessageW(m_hToolTip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
        // Setting a maximum width also makes the tooltip break lines; without one it draws a
        // single line.
        SendMessageW(m_hToolTip, TTM_SETMAXTIPWIDTH, 0, 600);
    }
    ApplyDialogFont(m_hWnd);
}

bool CWin32InstallerWindow::ShowHeaderImage()
{
    CBitmapResources bitmaps;
    CAlphaBitmap header(bitmaps);
    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    if (!header.LoadSources() || !header.Compose({GetRValue(face), GetGValue(face), GetBValue(face)}) ||
        header.Picture() == nullptr)
        return false;
    // BitmapOf copies the pixels, so the composed picture and the resource bytes may go when this
    // method returns.
    HBITMAP bitmap = BitmapOf(*header.Picture());
    if (bitmap == nullptr)
        return false;
    HBITMAP previous = reinterpret_cast<HBITMAP>(
        SendDlgItemMessageW(m_hWnd, IDC_HEADER, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap)));
    // The control hands back the bitmap it showed before. If that is m_hHeader, the next step
    // deletes it, and the comparison keeps it from being deleted twice.
    if (previous != nullptr && previous != m_hHeader)
        DeleteObject(previous);
    if (m_hHeader != nullptr)
        DeleteObject(m_hHeader);
    m_hHeader = bitmap;
    return true;
}

int CWin32InstallerWindow::ComboInsert(int index, const std::string& text, const CPortInfo* itemData)
{
    // With 5 entries, -3 becomes 0 and 99 becomes 5, which appends. The clamp also keeps -1, which
    // Windows takes as "at the end", from having that meaning here.
    index = std::clamp(index, 0, ComboCount());
    // CB_INSERTSTRING keeps the place given even in a sorted box: the workflow has sorted.
    const LRESULT at = SendDlgItemMessageW(m_hWnd, IDC_COMBO, CB_INSERTSTRING, static_cast<WPARAM>(index),
                                           reinterpret_cast<LPARAM>(Utf8ToWide(text).c_str()));
    // CB_ERR and CB_ERRSPACE are both negative.
    if (at < 0)
        return -1;
    // The box stores the bare pointer, so the CPortInfo must outlive its entry.
    SendDlgItemMessageW(m_hWnd, IDC_COMBO, CB_SETITEMDATA, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(itemData));
    return static_cast<int>(at);
}

int CWin32InstallerWindow::ComboCount() const
{
    const LRESULT count = SendDlgItemMessageW(m_hWnd, IDC_COMBO, CB_GETCOUNT, 0, 0);
    return count < 0 ? 0 : static_cast<int>(count);
}

std::string CWin32InstallerWindow::ComboText(int index) const
{
    const LRESULT length = SendDlgItemMessageW(m_hWnd, IDC_COMBO, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
    if (length < 0)
        return {};
    // CB_GETLBTEXT writes a terminating null that the length does not count: the buffer gets one
    // character more, and the resize cuts it off again.
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    SendDlgItemMessageW(m_hWnd, IDC_COMBO, CB_GETLBTEXT, static_cast<WPARAM>(index),
                        reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<std::size_t>(length));
    return WideToUtf8(text);
}

const CPortInfo* CWin32InstallerWindow::ComboItemData(int index) const
{
    const LRESULT data = SendDlgItemMessageW(m_hWnd, IDC_COMBO, CB_GETITEMDATA, static_cast<WPARAM>(index), 0);
    // Callers get null for a bad index as well as for an entry inserted without a port.
    return data == CB_ERR ? nullptr : reinterpret_cast<const CPortInfo*>(data);
}

int CWin32InstallerWindow::ComboSelection() const
{
    // CB_ERR is -1, so no selection reads as -1.
    return static_cast<int>(SendDlgItemMessageW(m_hWnd, IDC_COMBO, CB_GETCURSEL, 0, 0));
}

void CWin32InstallerWindow::ComboSelect(int index)
{
    SendDlgItemMessageW(m_hWnd, IDC_COMBO, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

void CWin32InstallerWindow::FitComboDropDown()
{
    HWND combo = Control(IDC_COMBO);
    if (combo == nullptr)
        return;
    HDC dc = GetDC(combo);
    // A fresh device context has the system font; the widths are right only when measured in the
    // combo's own font.
    HGDIOBJ previous = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(combo, WM_GETFONT, 0, 0)));
    LONG widest = 0;
    for (int i = 0; i < ComboCount(); ++i) {
        const std::wstring text = Utf8ToWide(ComboText(i));
        SIZE size{};
        GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
        widest = std::max(widest, size.cx);
    }
    // The combo's font must be out of the context before it is released.
    SelectObject(dc, previous);
    ReleaseDC(combo, dc);
    // Room for the list's borders and a scroll bar.
    widest += 2 * GetSystemMetrics(SM_CXEDGE) + GetSystemMetrics(SM_CXVSCROLL) + 4;
    const LRESULT current = SendMessageW(combo, CB_GETDROPPEDWIDTH, 0, 0);
    // The list is only widened: at a current width of 200, a need of 260 sets 260, while a need of
    // 150 changes nothing.
    if (current != CB_ERR && widest > current)
        SendMessageW(combo, CB_SETDROPPEDWIDTH, static_cast<WPARAM>(widest), 0);
}

std::uint32_t CWin32InstallerWindow::GetAddress() const
{
    DWORD address = 0;
    // A blank or absent control reads as 0, the same as four zero fields.
    if (Control(IDC_IPADDRESS) == nullptr || SendDlgItemMessageW(m_hWnd, IDC_IPADDRESS, IPM_ISBLANK, 0, 0) != 0)
        return 0;
    SendDlgItemMessageW(m_hWnd, IDC_IPADDRESS, IPM_GETADDRESS, 0, reinterpret_cast<LPARAM>(&address));
    return address;
}

void CWin32InstallerWindow::SetAddress(std::uint32_t hostAddress)
{
    // The first field sits in the highest byte: 0x01020304 shows as the fields 1, 2, 3 and 4.
    SendDlgItemMessageW(m_hWnd, IDC_IPADDRESS, IPM_SETADDRESS, 0, static_cast<LPARAM>(hostAddress));
}

void CWin32InstallerWindow::ShowAboutBox(const std::string& text)
{
    struct SAbout {
        std::wstring text;
    } about{Utf8ToWide(text)};
    const DLGTEMPLATE* dialog = FindDialogTemplate(IDD_ABOUTBOX, m_context.strings.Language());
    if (dialog == nullptr)
        return;
    // The procedure is a lambda without captures, since only such a one converts to a plain
    // function pointer; the text reaches it through lParam. `about` may be a local because the
    // call returns only after the box has closed.
    DialogBoxIndirectParamW(
        GetModuleHandleW(nullptr), dialog, m_hWnd,
        [](HWND window, UINT message, WPARAM wParam, LPARAM lParam) -> INT_PTR {
            if (message == WM_INITDIALOG) {
                ApplyDialogFont(window);
                SetDlgItemTextW(window, IDC_ABOUT_TEXT, reinterpret_cast<SAbout*>(lParam)->text.c_str());
                return TRUE;
            }
            if (message == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
                ::EndDialog(window, LOWORD(wParam));
                return TRUE;
            }
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&about));
}

int CWin32InstallerWindow::RunStatusDialog(CSendStatusDlg& status)
{
    CWin32StatusWindow window(m_context.strings.Language(), m_systemBox);
    return window.RunModal(status, m_hWnd);
}

void CWin32InstallerWindow::EndDialog(int result)
{
    // Set first, so that commands still arriving before the window goes are ignored by OnMessage.
    m_bEnded = true;
    ::EndDialog(m_hWnd, result);
}
