#pragma once
// The settings that ports read, and the build's defaults for them.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <optional>
#include <string>

#include "config/build_config.h"
#include "platform/settings.h"

// Secrets: sent to the printer, never logged or shown.
inline constexpr const char* kFirstOpenCodeSetting = "FirstOpenCode";
inline constexpr const char* kSecondOpenCodeSetting = "SecondOpenCode";
inline constexpr const char* kSnmpReadCommunitySetting = "SnmpReadCommunity";
// UDP port of the printer's SNMP agent (161).
inline constexpr const char* kSnmpAgentPortSetting = "SnmpAgentPort";
// Seconds a send or receive may wait for the printer before it fails as a refusal would (60).
inline constexpr const char* kNetworkIoTimeoutSetting = "NetworkIoTimeoutSeconds";

inline constexpr std::uint16_t kDefaultSnmpAgentPort = 161;
inline constexpr std::chrono::seconds kDefaultNetworkIoTimeout{60};
// Seconds one write to a USB printer-class node may wait for the printer to take data before the
// send fails (10).
inline constexpr const char* kUsbWriteTimeoutSetting = "UsbWriteTimeoutSeconds";
inline constexpr std::chrono::seconds kDefaultUsbWriteTimeout{10};

// The build configuration's values of the access codes and the SNMP community, as settings; the
// layer under the user's settings.
class CBuildConfigSettings : public ISettings {
public:
    explicit CBuildConfigSettings(const SBuildConfig& config = BuildConfig()) : m_config(config) {}
    std::optional<std::string> Get(const std::string& name) const override;

private:
    const SBuildConfig& m_config;
};

// The setting's text, or empty when it is not set.
std::string SettingText(const ISettings& settings, const char* name);
// NetworkIoTimeoutSeconds: a whole number of seconds above 0, else the default.
std::chrono::milliseconds NetworkIoTimeLimit(const ISettings& settings);
// SnmpAgentPort: 1 to 65535, else the default.
std::uint16_t SnmpAgentPort(const ISettings& settings);
// UsbWriteTimeoutSeconds: a whole number of seconds above 0, else the default.
std::chrono::milliseconds UsbWriteTimeLimit(const ISettings& settings);

// Names each numeric setting that is not a whole number or out of range, with the value used
// instead ("SnmpAgentPort=70000 is not a whole number from 1 to 65535; 161 is used"), once, at
// start-up; the readers above then use that value without a word.
void ReportUnusableSettings(const ISettings& settings, const std::function<void(const std::string&)>& report);
