#include "ui/qt/qt_front_end.h"

#include <QApplication>
#include <QMessageBox>
#include <QString>
#include <QTranslator>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

#include "config/exit_code.h"
#include "ui/kestrel_dlg.h"
#include "ui/qt/kestrel_actions.h"
#include "ui/qt/qt_installer_dialog.h"
#include "ui/qt/qt_message_box_look.h"
#include "ui/qt/qt_translations.h"

namespace {

// Whether Qt can open its platform here. The xcb platform aborts the process when the X server
// cannot be reached, so an X display is checked for its local socket first.
bool DisplayAvailable()
{
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform != nullptr && *platform != '\0' && std::string(platform).rfind("xcb", 0) != 0)
        return true;
    if (const char* wayland = std::getenv("WAYLAND_DISPLAY");
        wayland != nullptr && *wayland != '\0' && (platform == nullptr || *platform == '\0'))
        return true;
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0')
        return false;
    std::string text(display);
    if (text[0] != ':')
        return true;  // a remote display: let Qt try it
    std::string number = text.substr(1, text.find('.') == std::string::npos ? std::string::npos : text.find('.') - 1);
    struct stat info {};
    return stat(("/tmp/.X11-unix/X" + number).c_str(), &info) == 0;
}

QMessageBox::Icon ToQtIcon(EMessageIcon icon)
{
    switch (icon) {
    case EMessageIcon::Stop:
        return QMessageBox::Critical;
    case EMessageIcon::Exclamation:
        return QMessageBox::Warning;
    case EMessageIcon::Information:
        return QMessageBox::Information;
    case EMessageIcon::None:
        break;
    }
    return QMessageBox::NoIcon;
}

}  // namespace

CQtFrontEnd::CQtFrontEnd(int& argc, char** argv, const CStringTable& strings, const SKestrelContext& context)
    : m_argc(argc), m_argv(argv), m_strings(strings), m_context(context)
{
}

CQtFrontEnd::~CQtFrontEnd()
{
    if (m_pTranslator != nullptr && QCoreApplication::instance() != nullptr) {
        QCoreApplication::removeTranslator(m_pTranslator);
        delete m_pTranslator;
    }
}

bool CQtFrontEnd::EnsureApplication()
{
    if (m_pApplication || QApplication::instance() != nullptr) {
        InstallTranslations();
        return true;
    }
    if (m_bNoDisplay)
        return false;
    if (!DisplayAvailable()) {
        m_bNoDisplay = true;
        std::fprintf(stderr, "QX70Firm200: no display can be opened (set DISPLAY, or run with --unattended).\n");
        return false;
    }
    m_pApplication = std::make_unique<QApplication>(m_argc, m_argv);
    InstallTranslations();
    return true;
}

void CQtFrontEnd::InstallTranslations()
{
    if (m_bTranslationsTried)
        return;
    m_bTranslationsTried = true;
    m_pTranslator = InstallQtTranslations(m_strings.Language());
}

EMessageResult CQtFrontEnd::Show(std::uint32_t /*id*/, const std::string& text, EMessageIcon icon,
                                 EMessageButtons buttons)
{
    if (!EnsureApplication()) {
        std::fprintf(stderr, "%s\n", text.c_str());
        return buttons == EMessageButtons::YesNo ? EMessageResult::No : EMessageResult::Ok;
    }
    QMessageBox box(ToQtIcon(icon), QString::fromStdString(m_strings.Load(IDS_APP_TITLE).value_or("")),
                    QString::fromStdString(text), QMessageBox::NoButton, QApplication::activeModalWidget());
    // Texts may carry what a printer reported (a model name): never read as markup.
    box.setTextFormat(Qt::PlainText);
    if (buttons == EMessageButtons::YesNo) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::No);
        FitMessageBox(box);
        return box.exec() == QMessageBox::Yes ? EMessageResult::Yes : EMessageResult::No;
    }
    box.setStandardButtons(QMessageBox::Ok);
    FitMessageBox(box);
    box.exec();
    return EMessageResult::Ok;
}

int CQtFrontEnd::RunModal(const SDialogStart& start)
{
    if (!EnsureApplication())
        return KestrelExitCode::FATAL_ERROR;
    CQtInstallerDialog window(m_strings.Language());
    CKestrelDlg dlg(m_context, window, *this);
    CKestrelActions actions(dlg);
    dlg.ApplyStart(start);
    window.SetActions(&actions);
    dlg.OnInitDialog();
    // A stop asked for by a signal is taken between the user's steps; a running step stops at
    // its own safe points.
    QTimer stopCheck;
    QObject::connect(&stopCheck, &QTimer::timeout, &window, [&dlg] { dlg.CheckStop(); });
    stopCheck.start(100);
    if (!dlg.Result() && !dlg.CheckStop())
        window.RunModal();
    stopCheck.stop();
    window.SetActions(nullptr);
    // A window closed without an ending of the workflow keeps the initial exit code.
    return dlg.Result().value_or(KestrelExitCode::FATAL_ERROR);
}
