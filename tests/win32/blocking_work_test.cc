// Blocking work of the native dialogs: while it runs only paint and progress messages are
// dispatched; keys and clicks made meanwhile are dropped, other messages wait; a failure of the
// work comes back to the caller.
#include <windows.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include "ui/win32/win32_dialog_support.h"

namespace {

// Checks which window messages RunBlockingWork lets through while its work runs on another thread.
// The work posts messages to a hidden window owned by the test's thread, and the window procedure
// notes those it receives in this list. It is global because a window procedure is a plain
// function that cannot capture the fixture; SetUp empties it for each test.
std::vector<UINT> g_dispatched;

LRESULT CALLBACK RecordingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Only the four messages posted by the test are noted, so those Windows sends by itself do not
    // disturb the comparison.
    if (message == kProgressMessage || message == WM_APP + 7 || message == WM_KEYDOWN || message == WM_LBUTTONDOWN)
        g_dispatched.push_back(message);
    return DefWindowProcW(window, message, wParam, lParam);
}

class BlockingWorkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = RecordingProc;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"QX70BlockingWorkTest";
        // Runs for each test. Once the class exists a further registration fails without harm, and
        // only the window is checked.
        RegisterClassW(&windowClass);
        m_hWnd = CreateWindowExW(0, L"QX70BlockingWorkTest", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(m_hWnd, nullptr);
        g_dispatched.clear();
    }
    void TearDown() override { DestroyWindow(m_hWnd); }
    HWND m_hWnd = nullptr;
};

TEST_F(BlockingWorkTest, DispatchesProgressDropsInputAndKeepsTheRest)
{
    const DWORD caller = GetCurrentThreadId();
    DWORD workerThread = 0;
    RunBlockingWork([&] {
        workerThread = GetCurrentThreadId();
        // Posted messages go to the queue of the thread that created the window, which is the
        // caller waiting in RunBlockingWork.
        PostMessageW(m_hWnd, WM_KEYDOWN, VK_RETURN, 0);
        PostMessageW(m_hWnd, WM_LBUTTONDOWN, 0, 0);
        PostMessageW(m_hWnd, WM_APP + 7, 0, 0);
        PostMessageW(m_hWnd, kProgressMessage, 0, 0);
        // Keeps the work running long enough for the caller to handle the queue meanwhile.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    });
    EXPECT_NE(workerThread, caller) << "the work runs on a thread of its own";
    EXPECT_EQ(g_dispatched, std::vector<UINT>{kProgressMessage}) << "only progress while the work ran";

    MSG message;
    // Empties the queue afterwards: a key or click merely held back would be dispatched now and
    // appear in the list.
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageW(&message);
    EXPECT_EQ(g_dispatched, (std::vector<UINT>{kProgressMessage, WM_APP + 7})) << "input dropped, the rest kept";
}

TEST_F(BlockingWorkTest, AFailureOfTheWorkIsThrownToTheCaller)
{
    EXPECT_THROW(RunBlockingWork([] { throw std::runtime_error("send failed"); }), std::runtime_error);
    bool ran = false;
    // After a failure the next work must run as usual. Reading ran afterwards relies on the call
    // returning only when the work is done.
    RunBlockingWork([&] { ran = true; });
    EXPECT_TRUE(ran);
}

}  // namespace
