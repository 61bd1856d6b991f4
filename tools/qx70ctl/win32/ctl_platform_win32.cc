// qx70ctl on Windows: QX70Controller.dll beside the program, loaded by its full path with
// LoadLibraryW (never through the search path); Ctrl+C held off during a restore; binary
// standard output so that its bytes are the Linux tool's.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/win32/wide_text_win32.h"
#include "tools/qx70ctl/ctl_platform.h"

namespace {

constexpr const wchar_t* kLibraryName = L"QX70Controller.dll";

std::wstring ProgramFolder()
{
    std::vector<wchar_t> self(32768);
    const DWORD length = ::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    if (length == 0 || length >= self.size())
        return {};
    std::wstring path(self.data(), length);
    const std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

std::wstring FullPath(const std::wstring& path)
{
    const DWORD needed = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0)
        return {};
    std::vector<wchar_t> full(needed + 1);
    const DWORD length = ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    return length == 0 || length >= full.size() ? std::wstring() : std::wstring(full.data(), length);
}

std::string SystemError(DWORD code)
{
    wchar_t text[512] = {};
    const DWORD length = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                          text, 512, nullptr);
    std::string message = WideToUtf8(std::wstring_view(text, length));
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.'))
        message.pop_back();
    return message.empty() ? "error " + std::to_string(code) : message;
}

}  // namespace

std::string ControllerLibraryPath(const std::string& given)
{
    std::string path = given;
    if (path.empty())
        if (const char* env = std::getenv("QX70CTL_LIBRARY"); env && *env)
            path = env;
    if (path.empty()) {
        const std::wstring folder = ProgramFolder();
        return WideToUtf8((folder.empty() ? FullPath(L".\\") : folder) + kLibraryName);
    }
    // A relative name is taken from the current folder, never from the search path.
    const std::wstring full = FullPath(Utf8ToWide(path));
    return full.empty() ? path : WideToUtf8(full);
}

bool CLoadedController::Load(const std::string& path, std::string& error)
{
    const std::wstring wide = Utf8ToWide(path);
    // Only a full path: LoadLibraryW would look a bare or relative name up on the search path.
    const bool full = wide.size() > 2 && ((wide[1] == L':' && (wide[2] == L'\\' || wide[2] == L'/')) ||
                                          (wide[0] == L'\\' && wide[1] == L'\\'));
    if (!full) {
        error = "cannot load the controller library " + path + ": not a full path";
        return false;
    }
    HMODULE module = ::LoadLibraryW(wide.c_str());
    if (!module) {
        error = "cannot load the controller library " + path + ": " + SystemError(::GetLastError());
        return false;
    }
    m_pHandle = module;
    using ApiFunction = IQX70Controller* (*)();
    auto api = reinterpret_cast<ApiFunction>(reinterpret_cast<void*>(::GetProcAddress(module, "QX70ControllerAPI")));
    m_pController = api ? api() : nullptr;
    if (!m_pController) {
        error = path + " is not the QX-70 controller library (no QX70ControllerAPI)";
        return false;
    }
    return true;
}

CLoadedController::~CLoadedController()
{
    if (m_pController && m_bOpen)
        m_pController->Close();
    if (m_pHandle)
        ::FreeLibrary(static_cast<HMODULE>(m_pHandle));
}

CDeferStopSignals::CDeferStopSignals() : m_saved{}
{
    // A Ctrl+C in the middle would leave the printer with part of its settings written.
    ::SetConsoleCtrlHandler(nullptr, TRUE);
}

CDeferStopSignals::~CDeferStopSignals()
{
    ::SetConsoleCtrlHandler(nullptr, FALSE);
}

void PrepareStandardStreams()
{
    _setmode(_fileno(stdout), _O_BINARY);
}

std::string CDeferStopSignals::PendingStopSignal() const
{
    return {};
}

// The per-printer lock is a named mutex here: there is no lock file to look at.
std::string SimulatorLockFileProblem()
{
    return {};
}
