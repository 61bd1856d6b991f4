/*
 * Finds the user's settings file and loads it into m_values. UserSettingsPath prefers the
 * environment variable and falls back to the folder under the roaming application data. The
 * constructor reads the file through CWin32FileReader and hands the text to ParseSettingsText;
 * without a readable file m_values gets nothing from it.
 */
#include "platform/win32/settings_win32.h"

#include <windows.h>
#include <shlobj.h>

#include <cstdio>

#include "platform/win32/file_reader_win32.h"
#include "platform/win32/wide_text_win32.h"

namespace {

std::string EnvironmentValue(const wchar_t* name)
{
    wchar_t buffer[MAX_PATH * 4];
    const DWORD length = GetEnvironmentVariableW(name, buffer, static_cast<DWORD>(std::size(buffer)));
    // An unset variable gives 0 and one too long gives the size needed; both count as not set.
    if (length == 0 || length >= std::size(buffer))
        return {};
    return WideToUtf8({buffer, length});
}

}  // namespace

CFileSettings::CFileSettings(const std::string& path, const Report& report)
{
    if (path.empty())
        return;
    const CWin32FileReader reader;
    std::string content;
    if (!reader.ReadAll(path, kMaxSettingsFileBytes, content)) {
        // A file that does not exist is normal and passes silently; only one that is there but
        // cannot be read is reported.
        if (reader.Exists(path) && report)
            report("settings file " + path + " not read (not a file of at most " +
                   std::to_string(kMaxSettingsFileBytes / 1024) + " KiB, or unreadable); the defaults are used");
        return;
    }
    ParseSettingsText(content, m_values);
}

void CFileSettings::ReportOnStandardError(const std::string& line)
{
    // A closed standard error drops the line; the outcome does not change.
    std::fprintf(stderr, "QX70Firm200: warning: %s\n", line.c_str());
    std::fflush(stderr);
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
    // Without a folder the path is empty, which the constructor takes as no settings file.
    return folder.empty() ? std::string() : folder + "\\qx70-installer.conf";
}
