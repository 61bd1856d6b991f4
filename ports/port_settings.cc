/*
 * Reads the ports' settings and replaces an unset or out-of-range number with its default, so the
 * readers always return a usable value. The build's own layer answers for three text settings. A
 * separate check names unusable numbers and asks the same readers which value applies instead.
 */
#include "ports/port_settings.h"

#include "base/text_numbers.h"

// The numeric settings are not known here and give no value, which leaves their defaults to the
// readers below.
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
    // An unset value counts as 0 and so takes the same path to the default as a zero or negative
    // one.
    std::int32_t seconds = value ? AtoiText(*value) : 0;
    if (seconds <= 0)
        return kDefaultNetworkIoTimeout;
    // Seconds convert to milliseconds without loss: 15 becomes 15000.
    return std::chrono::seconds(seconds);
}

std::uint16_t SnmpAgentPort(const ISettings& settings)
{
    auto value = settings.Get(kSnmpAgentPortSetting);
    std::int32_t port = value ? AtoiText(*value) : 0;
    // The range is checked before the cast, which would otherwise turn 70000 into 4464.
    if (port < 1 || port > 65535)
        return kDefaultSnmpAgentPort;
    return static_cast<std::uint16_t>(port);
}

std::chrono::milliseconds UsbWriteTimeLimit(const ISettings& settings)
{
    auto value = settings.Get(kUsbWriteTimeoutSetting);
    std::int32_t seconds = value ? AtoiText(*value) : 0;
    if (seconds <= 0)
        return kDefaultUsbWriteTimeout;
    return std::chrono::seconds(seconds);
}

namespace {

// Whether `text` is a plain decimal whole number (an optional sign, digits, nothing else) within
// [low, high].
bool IsWholeNumberIn(const std::string& text, long long low, long long high)
{
    std::size_t at = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
    // Refuses an empty text and a lone sign, so text[0] exists further down. At most 12 digits,
    // leading zeros included, keep the sum far from overflowing a long long.
    if (at >= text.size() || text.size() - at > 12)
        return false;
    long long value = 0;
    for (std::size_t i = at; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        value = value * 10 + (text[i] - '0');
    }
    if (text[0] == '-')
        value = -value;
    return value >= low && value <= high;
}

}  // namespace

void ReportUnusableSettings(const ISettings& settings, const std::function<void(const std::string&)>& report)
{
    // Calling an empty std::function would throw.
    if (!report)
        return;
    // An unset setting is not reported, since using the default is then expected.
    if (auto value = settings.Get(kSnmpAgentPortSetting); value && !IsWholeNumberIn(*value, 1, 65535))
        report(std::string(kSnmpAgentPortSetting) + "=" + *value + " is not a whole number from 1 to 65535; " +
               std::to_string(SnmpAgentPort(settings)) + " is used");
    // The upper limit is the largest std::int32_t, the type in which the reader holds the seconds.
    if (auto value = settings.Get(kNetworkIoTimeoutSetting); value && !IsWholeNumberIn(*value, 1, 0x7FFFFFFF))
        report(std::string(kNetworkIoTimeoutSetting) + "=" + *value + " is not a whole number of seconds above 0; " +
               std::to_string(std::chrono::duration_cast<std::chrono::seconds>(NetworkIoTimeLimit(settings)).count()) +
               " is used");
    // The reader returns milliseconds, so the default of 10000 is cast back and shown as 10.
    if (auto value = settings.Get(kUsbWriteTimeoutSetting); value && !IsWholeNumberIn(*value, 1, 0x7FFFFFFF))
        report(std::string(kUsbWriteTimeoutSetting) + "=" + *value + " is not a whole number of seconds above 0; " +
               std::to_string(std::chrono::duration_cast<std::chrono::seconds>(UsbWriteTimeLimit(settings)).count()) +
               " is used");
}
