#pragma once
#include <string>

#include "platform/settings.h"

// The user's settings file: KEY=VALUE lines, '#' comment lines, line ends "\r\n" or "\n". Read
// once, at construction; a missing or unreadable file holds no settings.
class CFileSettings : public ISettings {
public:
    explicit CFileSettings(const std::string& path);
    std::optional<std::string> Get(const std::string& name) const override { return m_values.Get(name); }

private:
    CMemorySettings m_values;
};

// The user's application-data folder (%APPDATA%, the roaming one) with "\Vantor" below it, in
// UTF-8 and without a trailing separator; empty when the system names none.
std::string UserVantorFolder();

// %QX70_SETTINGS% when set, else UserVantorFolder() "\qx70-installer.conf"; empty when neither.
std::string UserSettingsPath();
