// One QApplication for all widget tests, on the offscreen platform unless told otherwise.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QPixmap>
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
    widget.grab().save(QDir(QString::fromLocal8Bit(dir)).filePath(QString::fromLatin1(name) + ".png"));
}
