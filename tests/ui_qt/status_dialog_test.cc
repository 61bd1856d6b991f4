// The status window on Qt: no way out but the workflow's, ticks and double-clicks forwarded,
// blocking work on a worker thread, and progress from that thread.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <array>
#include <functional>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "ui/qt/qt_dialog_support.h"
#include "ui/install_progress.h"
#include "ui/qt/qt_status_dialog.h"
#include "ui/qt/window_hints.h"

namespace {

class CRecordingStatusActions : public IStatusActions {
public:
    void OnTimer(int timerId) override { m_ticks.push_back(timerId); }
    void OnRightButtonDoubleClick(bool bLeftButton, bool bShift, bool bCtrl) override
    {
        m_doubleClicks.push_back({bLeftButton, bShift, bCtrl});
    }
    void OnOK() override { ++m_nOk; }
    void OnCancel() override { ++m_nCancel; }

    std::vector<int> m_ticks;
    std::vector<std::array<bool, 3>> m_doubleClicks;
    int m_nOk = 0;
    int m_nCancel = 0;
};

// Runs `during` inside the window's modal loop, then ends the loop with 16.
int RunWith(CQtStatusDialog& window, const std::function<void()>& during)
{
    QTimer::singleShot(0, &window, [&] {
        during();
        window.EndDialog(16);
    });
    return window.RunModal();
}

TEST(StatusWindow, EnterEscapeAndCloseRequestsDoNothing)
{
    CQtStatusDialog window;
    CRecordingStatusActions actions;
    window.SetActions(&actions);
    EXPECT_FALSE(window.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(window.windowFlags() & Qt::WindowSystemMenuHint);
    bool stillOpen = false;
    const int result = RunWith(window, [&] {
        QTest::keyClick(&window, Qt::Key_Return);
        QTest::keyClick(&window, Qt::Key_Enter);
        QTest::keyClick(&window, Qt::Key_Escape);
        window.close();
        QApplication::processEvents();
        stillOpen = window.isVisible() && !window.Result();
    });
    EXPECT_TRUE(stillOpen);
    EXPECT_EQ(result, 16);
    EXPECT_EQ(actions.m_nOk, 2);
    EXPECT_EQ(actions.m_nCancel, 2);
}

TEST(StatusWindow, RightDoubleClickIsForwardedWithButtonAndKeys)
{
    const struct {
        Qt::MouseButtons buttons;
        Qt::KeyboardModifiers modifiers;
        std::array<bool, 3> expected;
    } cases[] = {
        {Qt::RightButton | Qt::LeftButton, Qt::ShiftModifier | Qt::ControlModifier, {true, true, true}},
        {Qt::RightButton, Qt::ShiftModifier | Qt::ControlModifier, {false, true, true}},
        {Qt::RightButton | Qt::LeftButton, Qt::ControlModifier, {true, false, true}},
        {Qt::RightButton | Qt::LeftButton, Qt::ShiftModifier, {true, true, false}},
    };
    CQtStatusDialog window;
    CRecordingStatusActions actions;
    window.SetActions(&actions);
    window.show();
    for (const auto& c : cases) {
        QMouseEvent event(QEvent::MouseButtonDblClick, QPointF(20, 20), window.mapToGlobal(QPointF(20, 20)),
                          Qt::RightButton, c.buttons, c.modifiers);
        QApplication::sendEvent(&window, &event);
    }
    QMouseEvent left(QEvent::MouseButtonDblClick, QPointF(20, 20), window.mapToGlobal(QPointF(20, 20)), Qt::LeftButton,
                     Qt::LeftButton, Qt::ShiftModifier | Qt::ControlModifier);
    QApplication::sendEvent(&window, &left);  // not the right button: not forwarded
    ASSERT_EQ(actions.m_doubleClicks.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(actions.m_doubleClicks[i], cases[i].expected) << i;
}

TEST(StatusWindow, TicksWaitForBlockingWorkAndDoNotPileUp)
{
    CQtStatusDialog window;
    CRecordingStatusActions actions;
    window.SetActions(&actions);
    std::size_t ticksBefore = 0;
    std::size_t ticksAfterWork = 0;
    std::thread::id workThread;
    std::size_t ticksLater = 0;
    RunWith(window, [&] {
        ASSERT_TRUE(window.StartTimer(1, std::chrono::milliseconds(5)));
        EXPECT_TRUE(window.TimerRunning(1));
        ticksBefore = actions.m_ticks.size();
        window.RunBlocking([&] {
            workThread = std::this_thread::get_id();
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        });
        ticksAfterWork = actions.m_ticks.size();
        // The tick missed during the work comes once, soon after.
        QElapsedTimer clock;
        clock.start();
        while (actions.m_ticks.size() == ticksAfterWork && clock.elapsed() < 2000)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
        ticksLater = actions.m_ticks.size();
        window.KillTimer(1);
        EXPECT_FALSE(window.TimerRunning(1));
    });
    EXPECT_NE(workThread, std::this_thread::get_id());
    EXPECT_EQ(ticksAfterWork, ticksBefore);  // nothing reached the workflow while the work ran
    EXPECT_GT(ticksLater, ticksAfterWork);
    EXPECT_LE(ticksLater - ticksAfterWork, 2u);  // 150 ms at 5 ms a tick did not pile up 30 ticks
    for (int id : actions.m_ticks)
        EXPECT_EQ(id, 1);
}

TEST(StatusWindow, BlockingWorkRethrowsAndKeepsTheWindowServed)
{
    CQtStatusDialog window;
    bool served = false;
    QTimer::singleShot(10, [&] { served = true; });  // stands for a repaint during the work
    EXPECT_THROW(window.RunBlocking([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        throw std::runtime_error("port gone");
    }),
                 std::runtime_error);
    EXPECT_TRUE(served);
}

TEST(StatusWindow, ProgressFromAnotherThreadShowsTheLatestValue)
{
    CQtStatusDialog window;
    std::thread worker([&window] {
        for (int i = 0; i <= 1000; ++i) {
            SInstallProgress progress;
            progress.percent = i / 10;
            progress.text = "Sent " + std::to_string(i);
            window.ShowProgress(progress);
        }
    });
    worker.join();
    QApplication::processEvents();
    EXPECT_EQ(window.ProgressBar()->value(), 100);
    EXPECT_EQ(window.ProgressLine()->text(), "Sent 1000");
}

TEST(StatusWindow, ShowsTitleTextAndFrames)
{
    CQtStatusDialog window;
    window.SetTitle("Vantor Firmware Installer");
    window.SetStatusText("Sending firmware...");
    window.ShowAnimationFrame(2);
    EXPECT_EQ(window.windowTitle(), "Vantor Firmware Installer");
    auto* text = qobject_cast<QLabel*>(window.Control(IDC_STATUS_TEXT));
    auto* icon = qobject_cast<QLabel*>(window.Control(IDC_STATUS_ICON));
    ASSERT_TRUE(text && icon);
    EXPECT_EQ(text->text(), "Sending firmware...");
    EXPECT_EQ(text->textFormat(), Qt::PlainText);
    EXPECT_EQ(icon->pixmap().size(), QSize(48, 48));
}

TEST(StatusWindow, DialogFontIsSetOnTheWindowAndItsDirectChildren)
{
    // Opened over the installer window: a dialog window does not take its parent's font.
    QWidget parent;
    parent.setFont(QFont(QStringLiteral("Parent Only Family")));
    CQtStatusDialog window(&parent);
    const QFont font = DialogQFont();
    EXPECT_TRUE(window.testAttribute(Qt::WA_SetFont));
    EXPECT_EQ(window.font().family(), font.family());
    for (QObject* child : window.children()) {
        if (auto* widget = qobject_cast<QWidget*>(child); widget != nullptr && !widget->isWindow()) {
            EXPECT_TRUE(widget->testAttribute(Qt::WA_SetFont)) << widget->objectName().toStdString();
            EXPECT_EQ(widget->font().family(), font.family());
        }
    }
}

TEST(StatusWindow, ProgressOnTheWindowsThreadShowsAtOnceAndWaitsAsABusyBar)
{
    CQtStatusDialog window;
    // No event is processed between the last progress and the window's end: the full bar of a
    // confirmed installation must already be there.
    window.ShowProgress(MakeConfirmedProgress("2.00", 1, 36, ELanguage::English));
    EXPECT_EQ(window.ProgressBar()->value(), 100);
    EXPECT_EQ(window.ProgressLine()->text(), "The printer reports firmware 2.00");

    // While the printer starts its update program: a busy bar and a line that says so.
    window.ShowProgress(MakeStartingProgress(ELanguage::English));
    EXPECT_EQ(window.ProgressBar()->maximum(), 0);
    EXPECT_EQ(window.ProgressLine()->text(), "Waiting for the printer to start its update program...");
    window.ShowProgress(MakeSendProgress(0, 100, std::chrono::milliseconds(0), ELanguage::English));
    EXPECT_EQ(window.ProgressBar()->maximum(), 100);
    EXPECT_EQ(window.ProgressBar()->value(), 0);
}

TEST(StatusWindow, AsksTheWindowManagerForATitleBarWithoutButtons)
{
    const SMotifWmHints hints = TitleBarOnlyHints();
    // The functions are stated (without that flag a window manager offers all of them) and hold
    // only moving: no close, minimize or maximize, so no such buttons.
    EXPECT_TRUE(hints.flags & SMotifWmHints::kHintsFunctions);
    EXPECT_EQ(hints.functions, SMotifWmHints::kFunctionMove);
    EXPECT_TRUE(hints.flags & SMotifWmHints::kHintsDecorations);
    EXPECT_EQ(hints.decorations, SMotifWmHints::kDecorationBorder | SMotifWmHints::kDecorationTitle);
    // Off X11 there is nothing to set: the flags say it.
    CQtStatusDialog window;
    if (QGuiApplication::platformName() != "xcb") {
        EXPECT_FALSE(ApplyMotifWmHints(window, hints));
    }
    EXPECT_FALSE(window.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
}

// On a real X server (the suite's X11 run under Xvfb): what the shown status window tells the
// window manager.
TEST(X11StatusWindow, ShownWindowCarriesTheHints)
{
    if (QGuiApplication::platformName() != "xcb")
        GTEST_SKIP() << "needs an X server; the suite runs this under Xvfb";
    CQtStatusDialog window;
    window.setWindowTitle("Vantor Firmware Installer");
    std::optional<SMotifWmHints> seen;
    QTimer poll;
    QElapsedTimer waited;
    waited.start();
    // Read once the native window is shown (Qt writes its own hints then), or give up.
    QObject::connect(&poll, &QTimer::timeout, &window, [&] {
        const bool shown = window.windowHandle() != nullptr && window.windowHandle()->isVisible();
        if (!shown && waited.elapsed() < 5000)
            return;
        seen = ReadMotifWmHints(window);
        window.EndDialog(16);
    });
    poll.start(20);
    window.RunModal();
    ASSERT_TRUE(seen);
    // Both stated: without the decorations flag a window manager draws every button.
    EXPECT_TRUE(seen->flags & SMotifWmHints::kHintsFunctions);
    EXPECT_TRUE(seen->flags & SMotifWmHints::kHintsDecorations);
    EXPECT_EQ(seen->functions & (SMotifWmHints::kFunctionClose | SMotifWmHints::kFunctionMinimize |
                                 SMotifWmHints::kFunctionMaximize | SMotifWmHints::kFunctionAll),
              0u);
    EXPECT_EQ(seen->decorations & (SMotifWmHints::kDecorationMenu | SMotifWmHints::kDecorationMinimize |
                                   SMotifWmHints::kDecorationMaximize | SMotifWmHints::kDecorationAll),
              0u);
    EXPECT_TRUE(seen->decorations & SMotifWmHints::kDecorationTitle) << std::hex << seen->flags << " " << seen->functions << " " << seen->decorations;
}

TEST(BlockingRunner, AWorkerThreadThatCannotStartIsAFailureOfTheCall)
{
    CQtBlockingRunner runner;
    runner.m_startThread = [](const std::function<void()>&) -> std::thread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    bool ran = false;
    EXPECT_THROW(runner.Run([&] { ran = true; }), std::system_error);
    EXPECT_FALSE(ran);
    EXPECT_FALSE(runner.Blocking());  // the window takes input and ticks again
}

}  // namespace
