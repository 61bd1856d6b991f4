#pragma once
// The message-box convention: one numbered text, the application title (57344) as caption, one
// of three icons and a single OK button; the only question is 179, Yes and No with No the default.
#include <cstdint>
#include <string>
#include <string_view>

#include "config/messages.h"

enum class EMessageIcon { Stop, Exclamation, Information, None };
enum class EMessageButtons { Ok, YesNo };  // YesNo always has No as the default
enum class EMessageResult { Ok, Yes, No };

// Shows message boxes; each front end implements it (Qt dialogs, lines on standard error).
class IMessageBox {
public:
    virtual ~IMessageBox() = default;
    // Shows the text with the application title as caption and waits for the user's answer.
    // `id` is the message number the text came from, for front ends that report it.
    virtual EMessageResult Show(std::uint32_t id, const std::string& text, EMessageIcon icon,
                                EMessageButtons buttons) = 0;
};

// Shows message `id` of the table with an OK button, its "%s" replaced by `argument`. A number
// without a string shows nothing.
inline void ShowMessage(IMessageBox& box, const CStringTable& strings, std::uint32_t id, EMessageIcon icon,
                        std::string_view argument = {})
{
    if (auto text = strings.Load(id))
        box.Show(id, FormatMessageText(*text, argument), icon, EMessageButtons::Ok);
}

// Asks question 179; true when the user answered Yes (continue the exit).
inline bool ConfirmExit(IMessageBox& box, const CStringTable& strings)
{
    auto text = strings.Load(IDS_CONFIRM_EXIT);
    return text && box.Show(IDS_CONFIRM_EXIT, *text, EMessageIcon::None, EMessageButtons::YesNo) == EMessageResult::Yes;
}
