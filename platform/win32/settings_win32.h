#pragma once
#include <cstddef>
#include <functional>
#include <string>

#include "platform/settings.h"

// The user's settings file: KEY=VALUE lines, '#' comment lines, line ends "\r\n" or "\n". Read
// once, at construction, and only from a disk file of at most kMaxSettingsFileBytes (a pipe or
// device would hang the reader or never end). A missing file holds no settings and is no error; a
// file that is refused or cannot be read holds none either, and `report` is told which file (by
// default a line on standard error).
class CFileSettings : public ISettings {
public:
    using Report = std::function<void(const std::string& line)>;
    static constexpr std::size_t kMaxSettingsFileBytes = 64 * 1024;

    explicit CFileSettings(const std::string& path, const Report& report = ReportOnStandardError);
    std::optional<std::string> Get(const std::string& name) const override { return m_values.Get(name); }

    // "QX70Firm200: warning: LINE" on standard error.
    static void ReportOnStandardError(const std::string& line);

private:
    CMemorySettings m_values;
};

// The user's application-data folder (%APPDATA%, the roaming one) with "\Vantor" below it, in
// UTF-8 and without a trailing separator; empty when the system names none.
std::string UserVantorFolder();

// %QX70_SETTINGS% when set, else UserVantorFolder() "\qx70-installer.conf"; empty when neither.
std::string UserSettingsPath();
