#pragma once
#include <cstddef>
#include <functional>
#include <string>

#include "platform/settings.h"

// The user's settings file: KEY=VALUE lines, '#' comment lines. Read once, at construction, and
// only from a regular file of at most kMaxSettingsFileBytes (a FIFO would hang the reader, a
// device such as /dev/urandom never end). A missing file holds no settings and is no error; a
// file that is refused or cannot be read holds none either, and `report` is told which file and
// why (by default a line on standard error).
class CFileSettings : public ISettings {
public:
    using Report = std::function<void(const std::string& line)>;
    static constexpr std::size_t kMaxSettingsFileBytes = 64 * 1024;

    explicit CFileSettings(const std::string& path, const Report& report = ReportOnStandardError);
    std::optional<std::string> Get(const std::string& name) const override { return m_values.Get(name); }

    // "PROGRAM: warning: LINE" on standard error.
    static void ReportOnStandardError(const std::string& line);

private:
    CMemorySettings m_values;
};

// $QX70_SETTINGS when set, else $XDG_CONFIG_HOME (or ~/.config) /vantor/qx70-installer.conf.
std::string UserSettingsPath();
