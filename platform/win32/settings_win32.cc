#include "platform/win32/settings_win32.h"

#include <windows.h>
#include <shlobj.h>

#include <sstream>

#include "platform/win32/file_reader_win32.h"
#include "platform/win32/wide_text_win32.h"

namespace {

// A settings file is a few lines; a larger one is taken as unreadable.
constexpr std::size_t kMaxSettingsBytes = 1u << 20;

std::string EnvironmentValue(const wchar_t* name)
{
    wchar_t buffer[MAX_PATH * 4];
    const DWORD length = GetEnvironmentVariableW(name, buffer, static_cast<DWORD>(std::size(buffer)));
    if (length == 0 || length >= std::size(buffer))
        return {};
    return WideToUtf8({buffer, length});
}

}  // namespace

CFileSettings::CFileSettings(const std::string& path)
{
    std::string content;
    if (!CWin32FileReader().ReadAll(path, kMaxSettingsBytes, content))
        return;
    std::istringstream lines(content);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        auto equals = line.find('=');
        if (equals == std::string::npos || equals == 0)
            continue;
        m_values.Set(line.substr(0, equals), line.substr(equals + 1));
    }
}

std::string UserVantorFolder()
{
    wchar_t folder[MAX_PATH];
    if (SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder) != S_OK)
        return {};
    std::string path = WideToUtf8(folder);
    if (path.empty())
        return {};
    if (path.back() != '\\')
        path += '\\';
    return path + "Vantor";
}

std::string UserSettingsPath()
{
    if (std::string path = EnvironmentValue(L"QX70_SETTINGS"); !path.empty())
        return path;
    std::string folder = UserVantorFolder();
    return folder.empty() ? std::string() : folder + "\\qx70-installer.conf";
}
