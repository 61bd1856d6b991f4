#include "ui/console/outcome_json.h"

#include <cstdio>

#include "app/build_strings.h"
#include "app/exit_code.h"

namespace {

// The length of the valid UTF-8 sequence at `i`, or 0.
std::size_t ValidSequence(const std::string& text, std::size_t i)
{
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    std::uint32_t code = 0;
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07u;
    } else {
        return 0;
    }
    if (i + length > text.size())
        return 0;
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (next & 0x3Fu);
    }
    if ((length == 3 && code < 0x800) || (length == 4 && code < 0x10000) || code > 0x10FFFF ||
        (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

std::string JsonString(const std::string& text)
{
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t length = ValidSequence(text, i);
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
