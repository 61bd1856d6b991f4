// One QApplication for all widget tests, on the offscreen platform unless told otherwise.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <cstdlib>
#include <memory>

#include "qt_world.h"

namespace {

class CQtEnvironment : public testing::Environment {
public:
    void SetUp() override
    {
        if (std::getenv("QT_QPA_PLATFORM") == nullptr)
            setenv("QT_QPA_PLATFORM", "offscreen", 0);
        m_pApplication = std::make_unique<QApplication>(m_argc, m_argv);
    }
    void TearDown() override { m_pApplication.reset(); }

private:
    int m_argc = 1;
    char m_name[16] = "ui_qt_tests";
    char* m_argv[2] = {m_name, nullptr};
    std::unique_ptr<QApplication> m_pApplication;
};

const testing::Environment* const kEnvironment = testing::AddGlobalTestEnvironment(new CQtEnvironment);

}  // namespace

void SaveScreenshot(QWidget& widget, const char* name)
{
    const char* dir = std::getenv("QX70_SCREENSHOT_DIR");
    if (dir == nullptr || *dir == '\0')
        return;
    QApplication::processEvents();
    const QString path = QDir(QString::fromLocal8Bit(dir)).filePath(QString::fromLatin1(name) + ".png");
    // On a real X server the picture is taken from the screen, with the window manager's frame
    // and title bar around the window.
    if (QGuiApplication::platformName() == "xcb" && widget.isWindow() && widget.screen() != nullptr) {
        QTest::qWait(300);
        const QRect frame = widget.frameGeometry();
        widget.screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height()).save(path);
        return;
    }
    widget.grab().save(path);
}
