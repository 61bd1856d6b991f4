#pragma once
// Message boxes of the system (MessageBoxW) with the installer's conventions: the application
// title as caption, one of three icons, OK or the question's Yes and No with No the default.
#include <string>

#include "config/message_box.h"

class CWin32MessageBox : public IMessageBox {
public:
    // `caption` is the application title; `owner` the window that the boxes belong to (HWND),
    // may be null and may be changed while the dialogs come and go.
    explicit CWin32MessageBox(std::string caption) : m_strCaption(std::move(caption)) {}
    void SetOwner(void* owner) { m_hOwner = owner; }
    void* Owner() const { return m_hOwner; }

    EMessageResult Show(std::uint32_t id, const std::string& text, EMessageIcon icon, EMessageButtons buttons) override;

private:
    std::string m_strCaption;
    void* m_hOwner = nullptr;
};
