#pragma once
// Numbered texts: every message the installer shows, in English and Japanese, and the build
// strings, looked up by number.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "config/build_config.h"

enum EMessageId : std::uint32_t {
    IDS_ABOUTBOX = 101,
    IDS_SOCKET_INIT_FAILED = 103,
    IDS_USER_INPUT = 104,
    IDS_INSTALL = 105,
    IDS_NEXT = 106,
    IDS_AUTO_DETECT = 107,
    IDS_FATAL_ERROR = 160,
    IDS_NO_PRINTER_NETWORK = 161,
    IDS_NO_PRINTER_USB = 162,
    IDS_WRONG_MODEL = 163,
    IDS_UP_TO_DATE = 164,
    IDS_TURN_OFF_SUB_POWER = 165,
    IDS_CORRUPTED = 166,
    IDS_SEND_FAILED = 167,
    IDS_INSTALL_FAILED = 168,
    IDS_ALREADY_RUNNING = 169,
    IDS_INSTALL_FAILED_SUM = 170,
    IDS_BAD_PARAMETER = 171,
    IDS_SENDING = 176,
    IDS_INSTALLING = 177,
    IDS_INSTALLING_IPL = 178,
    IDS_CONFIRM_EXIT = 179,
    IDS_SUCCEEDED = 180,
    IDS_APP_TITLE = 57344,
};

enum class ELanguage { English, Japanese };

// The user-interface language from the locale variables as POSIX orders them: the first
// non-empty of LC_ALL, LC_MESSAGES and LANG decides; a value starting with "ja" is Japanese.
// Pass null for a variable that is not set.
ELanguage LanguageFromLocale(const char* lcAll, const char* lcMessages, const char* lang);

// The string table of one build in one language.
class CStringTable {
public:
    CStringTable(ELanguage language, const SBuildConfig& config) : m_language(language), m_config(config) {}

    // The text with this number: a message in the table's language, else a build string of the
    // configuration; nullopt for a number without a string.
    std::optional<std::string> Load(std::uint32_t id) const;
    ELanguage Language() const { return m_language; }
    const SBuildConfig& Config() const { return m_config; }

private:
    ELanguage m_language;
    const SBuildConfig& m_config;
};

// Every message number of the table, for callers that walk all texts.
std::span<const std::uint32_t> MessageIds();

// A text with its "%s" replaced by the argument (the first "%s" only, as the messages have one).
std::string FormatMessageText(std::string_view text, std::string_view argument);
