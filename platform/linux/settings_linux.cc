#include "platform/linux/settings_linux.h"

#include <cstdlib>
#include <fstream>

CFileSettings::CFileSettings(const std::string& path)
{
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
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
