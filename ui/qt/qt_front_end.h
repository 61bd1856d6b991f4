#pragma once
// The desktop front end: message boxes and the installer dialog on Qt 6 Widgets. The Qt
// application is made on first use, so that runs which end before any window (a bad command
// line) need no display.
#include <memory>

#include "ui/installer_dialog_runner.h"
#include "config/message_box.h"

struct SKestrelContext;

class QApplication;
class QTranslator;

class CQtFrontEnd : public IMessageBox, public IInstallerDialogRunner {
public:
    // `context` is what the installer dialog's workflow works with; it must outlive the object.
    CQtFrontEnd(int& argc, char** argv, const CStringTable& strings, const SKestrelContext& context);
    ~CQtFrontEnd() override;

    EMessageResult Show(std::uint32_t id, const std::string& text, EMessageIcon icon, EMessageButtons buttons) override;
    int RunModal(const SDialogStart& start) override;

private:
    // Makes the Qt application; false (and a line on standard error) when no display can be opened.
    bool EnsureApplication();
    // Qt's own translations for the user's language (standard buttons), once.
    void InstallTranslations();

    int& m_argc;
    char** m_argv;
    const CStringTable& m_strings;
    std::unique_ptr<QApplication> m_pApplication;
    bool m_bNoDisplay = false;
    bool m_bTranslationsTried = false;
    QTranslator* m_pTranslator = nullptr;  // owned by the application; removed with the front end
    const SKestrelContext& m_context;
};
