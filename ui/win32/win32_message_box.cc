#include "ui/win32/win32_message_box.h"

#include <windows.h>

#include "platform/win32/wide_text_win32.h"

namespace {

// The line breaks of a message ("\n") as the system's message box draws them best.
std::wstring WithWindowsLineBreaks(const std::string& text)
{
    std::wstring wide = Utf8ToWide(text);
    std::wstring out;
    out.reserve(wide.size() + 8);
    for (wchar_t c : wide) {
        if (c == L'\n')
            out += L'\r';
        out += c;
    }
    return out;
}

UINT IconStyle(EMessageIcon icon)
{
    switch (icon) {
    case EMessageIcon::Stop:
        return MB_ICONSTOP;
    case EMessageIcon::Exclamation:
        return MB_ICONEXCLAMATION;
    case EMessageIcon::Information:
        return MB_ICONINFORMATION;
    case EMessageIcon::None:
        return 0;
    }
    return 0;
}

}  // namespace

EMessageResult CWin32MessageBox::Show(std::uint32_t, const std::string& text, EMessageIcon icon,
                                      EMessageButtons buttons)
{
    UINT style = IconStyle(icon) | MB_SETFOREGROUND;
    style |= buttons == EMessageButtons::YesNo ? (MB_YESNO | MB_DEFBUTTON2) : MB_OK;
    // Without an owner window the box is modal for the task, as the installer's first messages
    // come before its dialog exists.
    if (m_hOwner == nullptr)
        style |= MB_TASKMODAL;
    const int answer = MessageBoxW(static_cast<HWND>(m_hOwner), WithWindowsLineBreaks(text).c_str(),
                                   Utf8ToWide(m_strCaption).c_str(), style);
    if (buttons == EMessageButtons::Ok)
        return EMessageResult::Ok;
    return answer == IDYES ? EMessageResult::Yes : EMessageResult::No;
}
