#pragma once
// Named settings of the user (access codes, SNMP community, time limits), with the build's
// defaults behind them. Secrets among them are never logged or shown.
#include <map>
#include <optional>
#include <string>

class ISettings {
public:
    virtual ~ISettings() = default;
    // The value of the setting of this name, or nullopt when it is not set.
    virtual std::optional<std::string> Get(const std::string& name) const = 0;
};

// Settings held in memory: the build's defaults, a test's values.
class CMemorySettings : public ISettings {
public:
    CMemorySettings() = default;
    explicit CMemorySettings(std::map<std::string, std::string> values) : m_values(std::move(values)) {}
    void Set(const std::string& name, std::string value) { m_values[name] = std::move(value); }
    std::optional<std::string> Get(const std::string& name) const override
    {
        auto it = m_values.find(name);
        if (it == m_values.end())
            return std::nullopt;
        return it->second;
    }

private:
    std::map<std::string, std::string> m_values;
};

// Reads a settings file's text into `settings`: one KEY=VALUE a line (the value may hold "="),
// lines that are empty or begin with "#" skipped, a line ending CR LF taken as ending LF.
void ParseSettingsText(const std::string& text, CMemorySettings& settings);

// A setting from the first source that has it: the user's values, then the defaults.
class CLayeredSettings : public ISettings {
public:
    CLayeredSettings(const ISettings& user, const ISettings& defaults) : m_user(user), m_defaults(defaults) {}
    std::optional<std::string> Get(const std::string& name) const override
    {
        if (auto value = m_user.Get(name))
            return value;
        return m_defaults.Get(name);
    }

private:
    const ISettings& m_user;
    const ISettings& m_defaults;
};
