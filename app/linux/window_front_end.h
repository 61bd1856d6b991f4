#pragma once
// The installer's desktop front end on Linux: the Qt front end, which travels inside the program
// as a module and is loaded at the first message box or dialog, so that runs that show no window
// load neither Qt nor the window system's libraries, and run where those are not installed.
#include <cstdint>
#include <memory>
#include <string>

#include "config/message_box.h"
#include "ui/installer_dialog_runner.h"

class CQtFrontEnd;
struct SKestrelContext;

class CWindowFrontEnd : public IMessageBox, public IInstallerDialogRunner {
public:
    // As the Qt front end's: `argc` and `argv` go to the Qt application; `strings` and `context`
    // must outlive the object.
    CWindowFrontEnd(int& argc, char** argv, const CStringTable& strings, const SKestrelContext& context);
    ~CWindowFrontEnd() override;

    // Without the module (it cannot be loaded here) a message goes to standard error, and the
    // dialog ends at once with FATAL_ERROR, as when no display can be opened.
    EMessageResult Show(std::uint32_t id, const std::string& text, EMessageIcon icon, EMessageButtons buttons) override;
    int RunModal(const SDialogStart& start) override;

private:
    // The Qt front end, made at the first call; null (and a line on standard error) when the
    // module cannot be loaded.
    CQtFrontEnd* Window();

    int& m_argc;
    char** m_argv;
    const CStringTable& m_strings;
    const SKestrelContext& m_context;
    bool m_bTried = false;
    std::unique_ptr<CQtFrontEnd> m_pWindow;
};

// Loads the window module carried by the program. Null, with `error` set, when it cannot be
// loaded (no Qt runtime on this machine, a folder mounted noexec). The module stays loaded.
void* LoadWindowModule(std::string& error);
