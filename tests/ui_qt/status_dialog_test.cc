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

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <functional>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "ui/qt/qt_dialog_support.h"
#include "ui/install_progress.h"
#include "ui/qt/qt_status_dialog.h"
#include "ui/qt/window_hints.h"

#ifdef QX70_TEST_HAVE_XCB
#include <xcb/xcb.h>
#endif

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
    // The checks after the send: busy again, the count in the line.
    window.ShowProgress(MakeInstallProgress(11, 36, 0, 20, std::chrono::milliseconds(250), ELanguage::English));
    EXPECT_EQ(window.ProgressBar()->maximum(), 0);
    EXPECT_EQ(window.ProgressLine()->text(), "Check 12 of 36, at most 2 min 05 s left");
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
    EXPECT_TRUE(seen->decorations & SMotifWmHints::kDecorationTitle)
        << std::hex << seen->flags << " " << seen->functions << " " << seen->decorations;
}

#ifdef QX70_TEST_HAVE_XCB
// The names of the atoms in a window's ATOM-list property; nullopt while the window has none.
std::optional<std::vector<std::string>> AtomListProperty(QWidget& window, const char* name)
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 != nullptr ? x11->connection() : nullptr;
    if (connection == nullptr)
        return std::nullopt;
    auto atom = [connection](const char* text) {
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
            xcb_intern_atom_reply(connection,
                                  xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(text)), text),
                                  nullptr),
            &std::free);
        return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    };
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(connection,
                               xcb_get_property(connection, 0, static_cast<xcb_window_t>(window.winId()), atom(name),
                                                XCB_ATOM_ATOM, 0, 64),
                               nullptr),
        &std::free);
    if (!reply || reply->type != XCB_ATOM_ATOM || reply->format != 32)
        return std::nullopt;
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
    std::vector<std::string> names;
    for (int i = 0; i < xcb_get_property_value_length(reply.get()) / 4; ++i) {
        std::unique_ptr<xcb_get_atom_name_reply_t, decltype(&std::free)> nameReply(
            xcb_get_atom_name_reply(connection, xcb_get_atom_name(connection, atoms[i]), nullptr), &std::free);
        if (nameReply)
            names.emplace_back(xcb_get_atom_name_name(nameReply.get()),
                               static_cast<std::size_t>(xcb_get_atom_name_name_length(nameReply.get())));
    }
    return names;
}

// Sends the window manager a request about the window, as a pager, a taskbar or the window's
// own buttons do: _NET_CLOSE_WINDOW (close button, Alt+F4) or WM_CHANGE_STATE to IconicState
// (minimize).
void AskWindowManager(QWidget& window, const char* request)
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11->connection();
    const bool iconify = std::strcmp(request, "WM_CHANGE_STATE") == 0;
    const char* kName = request;
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
        xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(kName)), kName), nullptr),
        &std::free);
    ASSERT_TRUE(atom);
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = static_cast<xcb_window_t>(window.winId());
    message.type = atom->atom;
    message.data.data32[0] = iconify ? 3u : XCB_CURRENT_TIME;  // IconicState
    message.data.data32[1] = 2;                                // from a pager or taskbar, as a user's request
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    xcb_send_event(connection, 0, screen->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(connection);
}

// Under a real window manager (the suite's X11 run has openbox, which by design lets no hint
// take close or minimize from a window): the status window cannot be maximized, a close request
// changes nothing, and a minimized status window (which hides the installer window too) comes
// straight back.
TEST(X11StatusWindow, StaysShownUnderTheWindowManager)
{
    if (QGuiApplication::platformName() != "xcb")
        GTEST_SKIP() << "needs an X server; the suite runs this under Xvfb";
    QDialog installer;
    installer.setWindowTitle("Vantor Firmware Installer");
    installer.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&installer));
    CQtStatusDialog window(&installer);
    window.setWindowTitle("Vantor Firmware Installer");
    std::optional<std::vector<std::string>> allowed;
    QTimer poll;
    QElapsedTimer waited;
    waited.start();
    CRecordingStatusActions actions;
    window.SetActions(&actions);
    qint64 askedAt = -1;
    bool shownAfterwards = false;
    QObject::connect(&poll, &QTimer::timeout, &window, [&] {
        const bool shown = window.windowHandle() != nullptr && window.windowHandle()->isExposed();
        if (shown && !allowed)
            allowed = AtomListProperty(window, "_NET_WM_ALLOWED_ACTIONS");
        if (shown && allowed && askedAt < 0) {
            askedAt = waited.elapsed();
            AskWindowManager(window, "_NET_CLOSE_WINDOW");
            AskWindowManager(window, "WM_CHANGE_STATE");
        }
        if ((askedAt >= 0 && waited.elapsed() - askedAt > 1000) || waited.elapsed() > 5000) {
            shownAfterwards = window.isVisible() && !window.isMinimized() && window.windowHandle()->isExposed() &&
                              !installer.isMinimized();
            window.EndDialog(16);
        }
    });
    poll.start(20);
    EXPECT_EQ(window.RunModal(), 16);  // the close request did not end it
    window.SetActions(nullptr);
    EXPECT_EQ(actions.m_nCancel, 1);  // it went to the workflow, whose Cancel does nothing
    EXPECT_TRUE(shownAfterwards) << "minimized, the status and installer windows stay hidden";
    if (!allowed)
        GTEST_SKIP() << "no window manager that states the allowed actions (openbox is not installed)";
    std::string all;
    for (const std::string& name : *allowed)
        all += name + " ";
    for (const char* refused :
         {"_NET_WM_ACTION_MAXIMIZE_HORZ", "_NET_WM_ACTION_MAXIMIZE_VERT", "_NET_WM_ACTION_RESIZE"})
        EXPECT_EQ(std::count(allowed->begin(), allowed->end(), refused), 0) << refused << " in: " << all;
    EXPECT_EQ(std::count(allowed->begin(), allowed->end(), "_NET_WM_ACTION_MOVE"), 1) << all;
}
#endif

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
