#pragma once
#include <string>

#include "platform/settings.h"

// The user's settings file: KEY=VALUE lines, '#' comment lines. Read once, at construction; a
// missing or unreadable file holds no settings.
class CFileSettings : public ISettings {
public:
    explicit CFileSettings(const std::string& path);
    std::optional<std::string> Get(const std::string& name) const override { return m_values.Get(name); }

private:
    CMemorySettings m_values;
};

// $QX70_SETTINGS when set, else $XDG_CONFIG_HOME (or ~/.config) /vantor/qx70-installer.conf.
std::string UserSettingsPath();
