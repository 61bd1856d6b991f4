#include "ui/console/outcome_json.h"

#include <cstdio>

#include "app/build_strings.h"
#include "app/exit_code.h"
#include "base/utf8.h"

namespace {

std::string JsonString(const std::string& text)
{
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t length = Utf8SequenceLength(text, i);
        if (length == 0) {
            out += "\\ufffd";
            ++i;
            continue;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out.append(text, i, length);
        }
        i += length;
    }
    return out + "\"";
}

std::string JsonVersion(std::int32_t hundredths)
{
    return hundredths < 0 ? "null" : JsonString(FormatVersion(hundredths));
}

}  // namespace

std::string OutcomeJson(const SInstallOutcome& outcome, double seconds)
{
    char number[64];
    std::string json = "{\"exitCode\":" + std::to_string(outcome.nExitCode);
    json += ",\"exitCodeName\":" + JsonString(ExitCodeName(outcome.nExitCode));
    json += ",\"model\":" + (outcome.strModel.empty() ? std::string("null") : JsonString(outcome.strModel));
    json += ",\"versionFrom\":" + JsonVersion(outcome.nVersionFrom);
    json += ",\"versionTo\":" + JsonVersion(outcome.nVersionTo);
    json += ",\"bytesSent\":" + std::to_string(outcome.nBytesSent);
    std::snprintf(number, sizeof number, "%.1f", seconds < 0 ? 0.0 : seconds);
    json += ",\"seconds\":" + std::string(number);
    json += ",\"messageId\":" + (outcome.nMessageId == 0 ? std::string("null") : std::to_string(outcome.nMessageId));
    json += std::string(",\"confirmed\":") + (outcome.bConfirmed ? "true" : "false");
    return json + "}";
}
