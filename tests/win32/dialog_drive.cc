// Drives the native installer dialog (102) through an installation onto a simulated printer,
// as a user would: Next, Install, OK on the outcome; and saves screenshots of each step.
// Run by dialog_wine.sh under Wine and Xvfb, which starts the printer and names it in
// QX70_TEST_PRINTER; QX70_TEST_LANGUAGE (en, ja) chooses the dialog's language and
// QX70_SCREENSHOT_DIR where the pictures go. One language a process: the updater is
// process-wide.
#include <winsock2.h>
#include <windows.h>

#include <commctrl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "config/build_config.h"
#include "config/build_strings.h"
#include "app/command_line.h"
#include "config/exit_code.h"
#include "config/messages.h"
#include "base/clock.h"
#include "device/updater.h"
#include "discovery/port_info.h"
#include "platform/network_stack.h"
#include "platform/resources.h"
#include "app/network_context_win32.h"
#include "platform/win32/wide_text_win32.h"
#include "png_file.h"
#include "ports/port_factory.h"
#include "ports/port_settings.h"
#include "ui/installer_view.h"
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

// The rectangle of `control` in its dialog's client coordinates.
RECT ClientRectOf(HWND dialog, HWND control)
{
    RECT rect{};
    GetWindowRect(control, &rect);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

// The dialog's client area as the screen shows it, one COLORREF-like 0xRRGGBB value a pixel.
struct SClientPixels {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
    std::uint32_t At(LONG x, LONG y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

SClientPixels CaptureClient(HWND dialog)
{
    SClientPixels image;
    RECT client{};
    GetClientRect(dialog, &client);
    POINT origin{0, 0};
    ClientToScreen(dialog, &origin);
    image.width = client.right;
    image.height = client.bottom;
    if (image.width <= 0 || image.height <= 0)
        return image;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = image.width;
    info.bmiHeader.biHeight = -image.height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ previous = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, image.width, image.height, screen, origin.x, origin.y, SRCCOPY);
    GdiFlush();
    const auto* pixels = static_cast<const std::uint32_t*>(bits);
    image.pixels.assign(pixels, pixels + static_cast<std::size_t>(image.width) * image.height);
    SelectObject(memory, previous);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return image;
}

// The right and bottom edge, relative to `area`, of the pixels in it that differ from `background`
// (the text drawn there); {0, 0} for none.
POINT InkExtent(const SClientPixels& image, const RECT& area, std::uint32_t background)
{
    POINT extent{0, 0};
    for (LONG y = std::max<LONG>(area.top, 0); y < std::min<LONG>(area.bottom, image.height); ++y)
        for (LONG x = std::max<LONG>(area.left, 0); x < std::min<LONG>(area.right, image.width); ++x)
            if (image.At(x, y) != background) {
                extent.x = std::max(extent.x, x - area.left + 1);
                extent.y = std::max(extent.y, y - area.top + 1);
            }
    return extent;
}

// What is wrong with the status window's rows as the screen shows them: the status text, the
// progress line and the bar must lie one below the other inside the window, each text must have
// the room it needs, what a text control draws must stay within the lines it was measured to
// need (a row drawn wider was not wrapped, and is clipped at the right), and the window's own
// background between and below the rows must be clear (no stale or spilled row).
std::vector<std::wstring> StatusRowProblems(HWND dialog)
{
    std::vector<std::wstring> problems;
    RECT client{};
    GetClientRect(dialog, &client);
    const SClientPixels image = CaptureClient(dialog);
    if (image.pixels.empty())
        return {L"no picture of the window"};
    const std::uint32_t background = image.At(image.width - 1, 0);
    const std::pair<int, const wchar_t*> rows[] = {
        {IDC_STATUS_TEXT, L"status text"}, {IDC_PROGRESS_TEXT, L"progress line"}, {IDC_PROGRESS_BAR, L"bar"}};
    LONG above = 0;
    for (const auto& [id, name] : rows) {
        HWND control = GetDlgItem(dialog, id);
        if (control == nullptr) {
            problems.push_back(std::wstring(L"no ") + name);
            continue;
        }
        const RECT at = ClientRectOf(dialog, control);
        if (at.top < above)
            problems.push_back(std::wstring(name) + L" overlaps the row above it");
        if (above > 0 && InkExtent(image, RECT{at.left, above, client.right, at.top}, background).y > 0)
            problems.push_back(std::wstring(L"something is drawn in the gap above the ") + name);
        if (at.bottom > client.bottom || at.right > client.right)
            problems.push_back(std::wstring(name) + L" reaches out of the window");
        above = at.bottom;
        if (id == IDC_PROGRESS_BAR) {
            if (InkExtent(image, RECT{at.left, at.bottom, client.right, client.bottom}, background).y > 0)
                problems.push_back(L"something is drawn below the bar");
            continue;
        }
        const std::wstring text = WindowTextOf(control);
        const LONG style = GetWindowLongW(control, GWL_STYLE);
        UINT format = DT_WORDBREAK | DT_EXPANDTABS | ((style & SS_NOPREFIX) ? DT_NOPREFIX : 0) |
                      ((style & SS_EDITCONTROL) ? DT_EDITCONTROL : 0);
        HDC dc = GetDC(control);
        HGDIOBJ previous = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(control, WM_GETFONT, 0, 0)));
        RECT needed{0, 0, at.right - at.left, 0};
        DrawTextW(dc, text.c_str(), -1, &needed, DT_CALCRECT | format);
        SelectObject(dc, previous);
        ReleaseDC(control, dc);
        if (needed.bottom > at.bottom - at.top)
            problems.push_back(std::wstring(name) + L" is lower than its text: " + std::to_wstring(at.bottom - at.top) +
                               L" < " + std::to_wstring(needed.bottom) + L" pixels");
        const POINT ink = InkExtent(image, at, background);
        if (ink.x > needed.right + 1)
            problems.push_back(std::wstring(name) + L" draws a row wider than its lines (" + std::to_wstring(ink.x) +
                               L" > " + std::to_wstring(needed.right) + L" pixels): " + text);
    }
    return problems;
}

// One step of a scenario: the window that must come next, the button to press on it (0: none),
// and the name of its screenshot (empty: none).
struct SStep {
    std::wstring kind;  // "connection", "install", "status" or "message"
    int button;         // IDM_ABOUTBOX: the system menu's about item
    std::wstring shot;
};

// Plays the user from another thread: waits for each window of the scenario in turn on the
// dialog thread, photographs it and presses its button.
class CDialogDriver {
public:
    CDialogDriver(DWORD uiThread, std::wstring folder, std::vector<SStep> scenario, std::wstring nextText,
                  std::wstring installText)
        : m_uiThread(uiThread),
          m_folder(std::move(folder)),
          m_scenario(std::move(scenario)),
          m_nextText(std::move(nextText)),
          m_installText(std::move(installText)),
          m_thread([this] { Run(); })
    {
    }
    ~CDialogDriver()
    {
        m_bStop = true;
        m_thread.join();
    }
    std::vector<std::wstring> m_steps;  // the steps taken, in order
    std::vector<std::wstring> m_failedShots;
    std::vector<std::wstring> m_layoutProblems;

private:
    void Run()
    {
        const auto deadline = std::chrono::steady_clock::now() + 150s;
        while (!m_bStop && std::chrono::steady_clock::now() < deadline && m_nNext < m_scenario.size()) {
            std::this_thread::sleep_for(200ms);
            EnumThreadWindows(
                m_uiThread,
                [](HWND window, LPARAM self) {
                    return reinterpret_cast<CDialogDriver*>(self)->Visit(window) ? FALSE : TRUE;
                },
                reinterpret_cast<LPARAM>(this));
        }
    }

    std::wstring KindOf(HWND window) const
    {
        if (GetDlgItem(window, IDC_COMBO) != nullptr) {
            HWND ok = GetDlgItem(window, IDOK);
            const std::wstring text = WindowTextOf(ok);
            if (!IsWindowEnabled(ok))
                return {};
            return text == m_nextText ? L"connection" : text == m_installText ? L"install" : L"";
        }
        if (GetDlgItem(window, IDC_ABOUT_TEXT) != nullptr)
            return WindowTextOf(GetDlgItem(window, IDC_ABOUT_TEXT)).empty() ? L"" : L"about";
        if (GetDlgItem(window, IDC_STATUS_TEXT) != nullptr) {
            // Sending (text 176, the printer starting its update program), then watching.
            const std::wstring text = WindowTextOf(GetDlgItem(window, IDC_STATUS_TEXT));
            return text.size() > 30 ? L"status" : text.empty() ? L"" : L"sending";
        }
        // A message box: its text is static control 0xFFFF.
        return GetDlgItem(window, 0xFFFF) != nullptr ? L"message" : L"";
    }

    // True when it acted on the window.
    bool Visit(HWND window)
    {
        if (!IsWindowVisible(window) || m_nNext >= m_scenario.size())
            return false;
        const SStep& step = m_scenario[m_nNext];
        if (KindOf(window) != step.kind)
            return false;
        ++m_nNext;
        if (!step.shot.empty()) {
            // Let it paint before the picture.
            RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
            std::this_thread::sleep_for(400ms);
            if (step.kind == L"sending" || step.kind == L"status")
                for (const std::wstring& problem : StatusRowProblems(window))
                    m_layoutProblems.push_back(step.shot + L": " + problem);
            if (!SaveScreenshot(window, m_folder + L"\\dialog-" + step.shot + L".png"))
                m_failedShots.push_back(step.shot);
        }
        m_steps.push_back(step.kind);
        if (step.button == IDM_ABOUTBOX)
            PostMessageW(window, WM_SYSCOMMAND, IDM_ABOUTBOX, 0);
        else if (step.button != 0)
            PostMessageW(window, WM_COMMAND, MAKEWPARAM(step.button, BN_CLICKED),
                         reinterpret_cast<LPARAM>(GetDlgItem(window, step.button)));
        // The pressed window changes; look again on the next round.
        std::this_thread::sleep_for(300ms);
        return true;
    }

    DWORD m_uiThread;
    std::wstring m_folder;
    std::vector<SStep> m_scenario;
    std::size_t m_nNext = 0;
    std::wstring m_nextText;
    std::wstring m_installText;
    std::atomic<bool> m_bStop{false};
    std::thread m_thread;
};

// The pieces of a dialog run: the context as the program makes it, with the system's message
// boxes under a recording one.
struct SDialogRun {
    explicit SDialogRun(ELanguage language)
        : strings(language, BuildConfig()),
          systemBox(strings.Load(IDS_APP_TITLE).value_or("")),
          box(systemBox),
          context{strings,
                  SystemClock(),
                  CUpdater::GetInstance(),
                  EmbeddedResources(),
                  [](int variant, std::uint32_t netAddress) { return CreateNetworkPort(variant, netAddress); },
                  [](std::int32_t portType) { return CreateUSBPort(portType); },
                  [](CPortInfoList&) { return 0; },
                  counters,
                  &outcome,
                  {},
                  {}}
    {
        static const CBuildConfigSettings settings(BuildConfig());
        InstallWin32NetworkContext(settings);
    }

    // Runs dialog 102 for the address with the scenario played; the dialog's result.
    int Run(const std::string& address, std::vector<SStep> scenario)
    {
        EXPECT_TRUE(StartNetworkStack());
        CWin32FrontEnd frontEnd(context, box, systemBox);
        SDialogStart start;
        start.m_bSocketReady = true;
        start.m_bFromCommandLine = true;
        start.m_dwAddress = AddressTextToHost(address);
        EXPECT_NE(start.m_dwAddress, 0u) << address;
        int result = -1;
        {
            CDialogDriver driver(GetCurrentThreadId(), Utf8ToWide(Environment("QX70_SCREENSHOT_DIR")),
                                 std::move(scenario), Utf8ToWide(strings.Load(IDS_NEXT).value_or("")),
                                 Utf8ToWide(strings.Load(IDS_INSTALL).value_or("")));
            result = frontEnd.RunModal(start);
            std::this_thread::sleep_for(300ms);
            steps = driver.m_steps;
            failedShots = driver.m_failedShots;
            layoutProblems = driver.m_layoutProblems;
        }
        CUpdater::GetInstance().DetachPort();
        return result;
    }

    CStringTable strings;
    CWin32MessageBox systemBox;
    CRecordingMessageBox box;
    SStatusCounters counters;
    SInstallOutcome outcome;
    SKestrelContext context;
    std::vector<std::wstring> steps;
    std::vector<std::wstring> failedShots;
    std::vector<std::wstring> layoutProblems;
};

TEST(NativeDialogTest, InstallsOntoTheSimulatedPrinterThroughDialog102)
{
    const std::string printer = Environment("QX70_TEST_PRINTER");
    if (printer.empty() || Environment("QX70_SCREENSHOT_DIR").empty())
        GTEST_SKIP() << "run by dialog_wine.sh, which starts the printer and the display";
    const bool japanese = Environment("QX70_TEST_LANGUAGE") == "ja";
    const std::wstring prefix = japanese ? L"ja-" : L"en-";
    SDialogRun run(japanese ? ELanguage::Japanese : ELanguage::English);
    const int result = run.Run(printer, {{L"connection", IDOK, prefix + L"connection"},
                                         {L"install", IDOK, prefix + L"install"},
                                         {L"sending", 0, prefix + L"sending"},
                                         {L"status", 0, prefix + L"status"},
                                         {L"message", IDOK, prefix + L"message"}});
    EXPECT_EQ(result, KestrelExitCode::SUCCEEDED);
    EXPECT_EQ(run.box.m_ids, std::vector<std::uint32_t>{IDS_SUCCEEDED});
    EXPECT_TRUE(run.outcome.bConfirmed);
    EXPECT_EQ(run.steps, (std::vector<std::wstring>{L"connection", L"install", L"sending", L"status", L"message"}));
    EXPECT_TRUE(run.failedShots.empty());
    for (const std::wstring& problem : run.layoutProblems)
        ADD_FAILURE() << WideToUtf8(problem);
}

// The about box from the system menu; then no printer at the address: message 161, the dialog
// stays on the connection step, and Cancel ends it with exit code 1 without a question.
TEST(NativeDialogTest, NoPrinterKeepsTheConnectionStepUntilCancel)
{
    const std::string absent = Environment("QX70_TEST_NO_PRINTER");
    if (absent.empty() || Environment("QX70_SCREENSHOT_DIR").empty())
        GTEST_SKIP() << "run by dialog_wine.sh with an address where no printer answers";
    SDialogRun run(ELanguage::English);
    const int result = run.Run(absent, {{L"connection", IDM_ABOUTBOX, L""},
                                        {L"about", IDOK, L"en-about"},
                                        {L"connection", IDOK, L""},
                                        {L"message", IDOK, L"en-no-printer"},
                                        {L"connection", IDCANCEL, L""}});
    EXPECT_EQ(result, KestrelExitCode::CANCELED);
    EXPECT_EQ(run.box.m_ids, std::vector<std::uint32_t>{IDS_NO_PRINTER_NETWORK});
    EXPECT_EQ(run.steps,
              (std::vector<std::wstring>{L"connection", L"about", L"connection", L"message", L"connection"}));
    EXPECT_EQ(run.outcome.nBytesSent, 0u);
}

// The keyboard in the open printer list: each arrow key moves the choice and the address follows
// it, but the list stays open and keeps the focus; Enter makes the choice, the list closes, and
// only then does the focus move on (to the address field for "User Input").
TEST(NativeDialogTest, ArrowKeysInTheOpenListKeepItOpen)
{
    if (Environment("QX70_SCREENSHOT_DIR").empty())
        GTEST_SKIP() << "run by dialog_wine.sh, which starts the display";
    SDialogRun run(ELanguage::English);
    run.context.readDeviceList = [](CPortInfoList& list) {
        // Loopback addresses: were Next pressed, nothing but a refusal would answer.
        list.Add(std::make_unique<CPortInfo>("Vantor QX-70", 0x7F5A0001u, "A room"));
        list.Add(std::make_unique<CPortInfo>("Vantor QX-70", 0x7F5A0002u, "B room"));
        return 2;
    };
    ASSERT_TRUE(StartNetworkStack());
    CWin32FrontEnd frontEnd(run.context, run.box, run.systemBox);
    SDialogStart start;
    start.m_bSocketReady = true;

    struct SSeen {
        bool dropped;
        int selection;
        DWORD address;
        bool focusInAddress;
    };
    std::vector<SSeen> seen;
    bool found = false;
    const DWORD uiThread = GetCurrentThreadId();
    std::thread user([&] {
        HWND dialog = nullptr;
        for (int i = 0; i < 100 && dialog == nullptr; ++i) {
            std::this_thread::sleep_for(100ms);
            EnumThreadWindows(
                uiThread,
                [](HWND window, LPARAM out) {
                    if (IsWindowVisible(window) && GetDlgItem(window, IDC_COMBO) != nullptr) {
                        *reinterpret_cast<HWND*>(out) = window;
                        return FALSE;
                    }
                    return TRUE;
                },
                reinterpret_cast<LPARAM>(&dialog));
        }
        if (dialog == nullptr) {
            PostThreadMessageW(uiThread, WM_QUIT, 0, 0);
            return;
        }
        found = true;
        HWND combo = GetDlgItem(dialog, IDC_COMBO);
        HWND address = GetDlgItem(dialog, IDC_IPADDRESS);
        auto look = [&] {
            std::this_thread::sleep_for(400ms);
            DWORD shown = 0;
            SendMessageW(address, IPM_GETADDRESS, 0, reinterpret_cast<LPARAM>(&shown));
            GUITHREADINFO info{};
            info.cbSize = sizeof info;
            GetGUIThreadInfo(uiThread, &info);
            seen.push_back({SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0) != 0,
                            static_cast<int>(SendMessageW(combo, CB_GETCURSEL, 0, 0)), shown,
                            info.hwndFocus == address || IsChild(address, info.hwndFocus)});
        };
        auto key = [&](WPARAM vk) {
            PostMessageW(combo, WM_KEYDOWN, vk, 1);
            PostMessageW(combo, WM_KEYUP, vk, 0xC0000001);
            look();
        };
        PostMessageW(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(combo), TRUE);
        std::this_thread::sleep_for(300ms);
        SendMessageW(combo, CB_SHOWDROPDOWN, TRUE, 0);
        look();          // 0: open on "A room"
        key(VK_DOWN);    // 1: "B room"
        key(VK_DOWN);    // 2: "User Input"
        key(VK_UP);      // 3: back to "B room"
        key(VK_DOWN);    // 4: "User Input" again
        key(VK_RETURN);  // 5: chosen: the list closes, the focus goes to the address
        // Were Next pressed instead, a message box would wait for its OK: answer it, then cancel.
        for (int round = 0; round < 20; ++round) {
            HWND box = nullptr;
            EnumThreadWindows(
                uiThread,
                [](HWND window, LPARAM out) {
                    if (IsWindowVisible(window) && GetDlgItem(window, 0xFFFF) != nullptr) {
                        *reinterpret_cast<HWND*>(out) = window;
                        return FALSE;
                    }
                    return TRUE;
                },
                reinterpret_cast<LPARAM>(&box));
            if (box == nullptr)
                break;
            PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
            std::this_thread::sleep_for(300ms);
        }
        PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDCANCEL)));
    });
    const int result = frontEnd.RunModal(start);
    user.join();
    ASSERT_TRUE(found);
    EXPECT_EQ(result, KestrelExitCode::CANCELED);
    EXPECT_TRUE(run.box.m_ids.empty()) << "Enter pressed Next: message "
                                       << (run.box.m_ids.empty() ? 0 : run.box.m_ids[0]);
    ASSERT_EQ(seen.size(), 6u);
    const int selections[] = {0, 1, 2, 1, 2, 2};
    const DWORD addresses[] = {0x7F5A0001u, 0x7F5A0002u, 0x7F5A0002u, 0x7F5A0002u, 0x7F5A0002u, 0x7F5A0002u};
    for (std::size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "step " << i);
        EXPECT_EQ(seen[i].selection, selections[i]);
        EXPECT_EQ(seen[i].address, addresses[i]);
        EXPECT_EQ(seen[i].dropped, i < 5);
        EXPECT_EQ(seen[i].focusInAddress, i == 5);
    }
}

}  // namespace
