// Drives the native installer dialog (102) through an installation onto a simulated printer,
// as a user would: Next, Install, OK on the outcome; and saves screenshots of each step.
// Run by dialog_wine.sh under Wine and Xvfb, which starts the printer and names it in
// QX70_TEST_PRINTER; QX70_TEST_LANGUAGE (en, ja) chooses the dialog's language and
// QX70_SCREENSHOT_DIR where the pictures go. One language a process: the updater is
// process-wide.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>
#include <vector>

#include "app/build_config.h"
#include "app/build_strings.h"
#include "app/command_line.h"
#include "app/exit_code.h"
#include "app/messages.h"
#include "base/clock.h"
#include "device/updater.h"
#include "discovery/port_info.h"
#include "platform/network_stack.h"
#include "platform/resources.h"
#include "platform/win32/network_context_win32.h"
#include "platform/win32/wide_text_win32.h"
#include "png_file.h"
#include "ports/port_factory.h"
#include "ports/port_settings.h"
#include "ui/win32/resource.h"
#include "ui/win32/win32_front_end.h"
#include "ui/win32/win32_message_box.h"

namespace {

using namespace std::chrono_literals;

std::string Environment(const char* name)
{
    wchar_t buffer[1024];
    const DWORD length = GetEnvironmentVariableW(Utf8ToWide(name).c_str(), buffer, 1024);
    return length == 0 || length >= 1024 ? std::string() : WideToUtf8({buffer, length});
}

// Notes every message box the workflow asks for, then lets the system show it.
class CRecordingMessageBox : public IMessageBox {
public:
    explicit CRecordingMessageBox(IMessageBox& inner) : m_inner(inner) {}
    EMessageResult Show(std::uint32_t id, const std::string& text, EMessageIcon icon, EMessageButtons buttons) override
    {
        m_ids.push_back(id);
        return m_inner.Show(id, text, icon, buttons);
    }
    std::vector<std::uint32_t> m_ids;

private:
    IMessageBox& m_inner;
};

std::wstring WindowTextOf(HWND window)
{
    wchar_t text[1024];
    const int length = GetWindowTextW(window, text, 1024);
    return std::wstring(text, static_cast<std::size_t>(std::max(length, 0)));
}

// The window as the screen shows it, saved as a PNG file.
bool SaveScreenshot(HWND window, const std::wstring& path)
{
    RECT rect{};
    GetWindowRect(window, &rect);
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    if (width <= 0 || height <= 0)
        return false;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ previous = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY);
    GdiFlush();
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
    const auto* pixels = static_cast<const std::uint8_t*>(bits);
    for (std::size_t i = 0; i < static_cast<std::size_t>(width) * height; ++i) {
        rgb[i * 3] = pixels[i * 4 + 2];
        rgb[i * 3 + 1] = pixels[i * 4 + 1];
        rgb[i * 3 + 2] = pixels[i * 4];
    }
    SelectObject(memory, previous);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return WritePngFile(path, width, height, rgb);
}

// Plays the user from another thread: finds the windows of the dialog thread, photographs each
// step once and presses its button.
class CDialogDriver {
public:
    CDialogDriver(DWORD uiThread, std::wstring folder, std::wstring language, std::wstring nextText,
                  std::wstring installText)
        : m_uiThread(uiThread), m_folder(std::move(folder)), m_language(std::move(language)),
          m_nextText(std::move(nextText)), m_installText(std::move(installText)),
          m_thread([this] { Run(); })
    {
    }
    ~CDialogDriver()
    {
        m_bStop = true;
        m_thread.join();
    }
    std::vector<std::wstring> m_steps;          // the steps seen, in order
    std::map<std::wstring, bool> m_saved;        // screenshot name: written

private:
    void Run()
    {
        const auto deadline = std::chrono::steady_clock::now() + 150s;
        while (!m_bStop && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(200ms);
            EnumThreadWindows(m_uiThread, [](HWND window, LPARAM self) {
                reinterpret_cast<CDialogDriver*>(self)->Visit(window);
                return TRUE;
            }, reinterpret_cast<LPARAM>(this));
        }
    }

    void Step(HWND window, const std::wstring& name, int button)
    {
        if (m_saved.count(name) != 0)
            return;
        // Let it paint before the picture.
        RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
        std::this_thread::sleep_for(400ms);
        m_saved[name] = SaveScreenshot(window, m_folder + L"\\dialog-" + m_language + L"-" + name + L".png");
        m_steps.push_back(name);
        if (button != 0)
            PostMessageW(window, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
                         reinterpret_cast<LPARAM>(GetDlgItem(window, button)));
    }

    void Visit(HWND window)
    {
        if (!IsWindowVisible(window))
            return;
        if (GetDlgItem(window, IDC_COMBO) != nullptr) {
            const std::wstring ok = WindowTextOf(GetDlgItem(window, IDOK));
            if (ok == m_nextText && IsWindowEnabled(GetDlgItem(window, IDOK)))
                Step(window, L"connection", IDOK);
            else if (ok == m_installText && m_saved.count(L"connection") != 0)
                Step(window, L"install", IDOK);
        } else if (GetDlgItem(window, IDC_STATUS_TEXT) != nullptr) {
            if (WindowTextOf(GetDlgItem(window, IDC_STATUS_TEXT)).size() > 30)
                Step(window, L"status", 0);
        } else if (GetDlgItem(window, 0xFFFF) != nullptr || GetDlgItem(window, IDOK) != nullptr) {
            // A message box: its text is static control 0xFFFF.
            Step(window, L"message", IDOK);
        }
    }

    DWORD m_uiThread;
    std::wstring m_folder;
    std::wstring m_language;
    std::wstring m_nextText;
    std::wstring m_installText;
    std::atomic<bool> m_bStop{false};
    std::thread m_thread;
};

TEST(NativeDialogTest, InstallsOntoTheSimulatedPrinterThroughDialog102)
{
    const std::string printer = Environment("QX70_TEST_PRINTER");
    const std::string folder = Environment("QX70_SCREENSHOT_DIR");
    if (printer.empty() || folder.empty())
        GTEST_SKIP() << "run by dialog_wine.sh, which starts the printer and the display";
    const ELanguage language = Environment("QX70_TEST_LANGUAGE") == "ja" ? ELanguage::Japanese : ELanguage::English;
    const CStringTable strings(language, BuildConfig());
    ASSERT_TRUE(StartNetworkStack());
    static const CBuildConfigSettings settings(BuildConfig());
    InstallWin32NetworkContext(settings);

    SStatusCounters counters;
    SInstallOutcome outcome;
    SKestrelContext context{
        strings, SystemClock(), CUpdater::GetInstance(), EmbeddedResources(),
        [](int variant, std::uint32_t netAddress) { return CreateNetworkPort(variant, netAddress); },
        [](std::int32_t portType) { return CreateUSBPort(portType); },
        [](CPortInfoList&) { return 0; }, counters, &outcome, {}, {},
    };
    CWin32MessageBox systemBox(strings.Load(IDS_APP_TITLE).value_or(""));
    CRecordingMessageBox box(systemBox);
    CWin32FrontEnd frontEnd(context, box, systemBox);

    SDialogStart start;
    start.m_bSocketReady = true;
    start.m_bFromCommandLine = true;
    start.m_dwAddress = AddressTextToHost(printer);
    ASSERT_NE(start.m_dwAddress, 0u) << printer;

    int result = -1;
    std::vector<std::wstring> steps;
    std::map<std::wstring, bool> saved;
    {
        CDialogDriver driver(GetCurrentThreadId(), Utf8ToWide(folder), language == ELanguage::Japanese ? L"ja" : L"en",
                             Utf8ToWide(strings.Load(IDS_NEXT).value_or("")),
                             Utf8ToWide(strings.Load(IDS_INSTALL).value_or("")));
        result = frontEnd.RunModal(start);
        std::this_thread::sleep_for(300ms);
        steps = driver.m_steps;
        saved = driver.m_saved;
    }
    CUpdater::GetInstance().DetachPort();

    EXPECT_EQ(result, KestrelExitCode::SUCCEEDED);
    EXPECT_EQ(box.m_ids, std::vector<std::uint32_t>{IDS_SUCCEEDED});
    EXPECT_TRUE(outcome.bConfirmed);
    EXPECT_EQ(steps, (std::vector<std::wstring>{L"connection", L"install", L"status", L"message"}));
    for (const auto& [name, written] : saved)
        EXPECT_TRUE(written) << WideToUtf8(name);
}

}  // namespace
