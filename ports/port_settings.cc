#include "ports/port_settings.h"

#include "base/text_numbers.h"

std::optional<std::string> CBuildConfigSettings::Get(const std::string& name) const
{
    if (name == kFirstOpenCodeSetting)
        return m_config.firstOpenCode;
    if (name == kSecondOpenCodeSetting)
        return m_config.secondOpenCode;
    if (name == kSnmpReadCommunitySetting)
        return m_config.snmpReadCommunity;
    return std::nullopt;
}

std::string SettingText(const ISettings& settings, const char* name)
{
    return settings.Get(name).value_or(std::string());
}

std::chrono::milliseconds NetworkIoTimeLimit(const ISettings& settings)
{
    auto value = settings.Get(kNetworkIoTimeoutSetting);
    std::int32_t seconds = value ? AtoiText(*value) : 0;
    if (seconds <= 0)
        return kDefaultNetworkIoTimeout;
    return std::chrono::seconds(seconds);
}

std::uint16_t SnmpAgentPort(const ISettings& settings)
{
    auto value = settings.Get(kSnmpAgentPortSetting);
    std::int32_t port = value ? AtoiText(*value) : 0;
    if (port < 1 || port > 65535)
        return kDefaultSnmpAgentPort;
    return static_cast<std::uint16_t>(port);
}
