#include "platform/linux/settings_linux.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/linux/file_reader_linux.h"

CFileSettings::CFileSettings(const std::string& path, const Report& report)
{
    if (path.empty())
        return;
    std::string content;
    CPosixFileReader::SRefusal refusal;
    if (!CPosixFileReader().ReadAll(path, kMaxSettingsFileBytes, content, refusal)) {
        // A missing file is the usual case for the user's own, but one named on purpose
        // (QX70_SETTINGS) that is not there is a mistake worth telling.
        const char* named = std::getenv("QX70_SETTINGS");
        const bool bNamed = named != nullptr && path == named;
        if (refusal.m_nErrno == ENOENT && bNamed && report)
            report("settings file " + path + " (QX70_SETTINGS) does not exist; the defaults are used");
        else if (refusal.m_nErrno != ENOENT && report)
            report("settings file " + path + " not read (" + refusal.m_strReason + "); the defaults are used");
        return;
    }
    ParseSettingsText(content, m_values);
}

void CFileSettings::ReportOnStandardError(const std::string& line)
{
    // A closed standard error drops the line; the outcome does not change.
    std::fprintf(stderr, "%s: warning: %s\n", program_invocation_short_name, line.c_str());
    std::fflush(stderr);
}

std::string UserSettingsPath()
{
    if (const char* path = std::getenv("QX70_SETTINGS"); path != nullptr && *path != '\0')
        return path;
    std::string base;
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && *config == '/')
        base = config;
    else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
        base = std::string(home) + "/.config";
    else
        return {};
    return base + "/vantor/qx70-installer.conf";
}
