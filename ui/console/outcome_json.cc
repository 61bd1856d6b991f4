/*
 * Builds the JSON line by appending the fields in a fixed order to one string. Texts, versions and
 * the duration each pass through a helper that turns unusable input into something JSON can hold,
 * so the result stays parsable. Line breaks inside texts are escaped, which keeps the object on
 * one line.
 */
#include "ui/console/outcome_json.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <system_error>

#include "config/build_strings.h"
#include "config/exit_code.h"
#include "base/utf8.h"

namespace {

std::string JsonString(const std::string& text)
{
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t length = Utf8SequenceLength(text, i);
        // Each invalid byte yields its own replacement character, and decoding resumes at the next
        // byte.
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
    // Negative means unknown; zero is still written as a version.
    return hundredths < 0 ? "null" : JsonString(FormatVersion(hundredths));
}

// One decimal, with a point whatever the process locale says: a window run has set the user's
// locale (Qt does), and under a decimal comma printf would write 3,0, which is not JSON.
std::string JsonSeconds(double seconds)
{
    // The negated comparison also catches NaN, for which every ordering test is false.
    if (!(seconds >= 0) || !std::isfinite(seconds))
        seconds = 0;
    char number[64];
    const auto result = std::to_chars(number, number + sizeof number, seconds, std::chars_format::fixed, 1);
    // A value too long for the buffer, such as 1e100 with its 101 digits, falls back to 0.0.
    return result.ec == std::errc() ? std::string(number, result.ptr) : std::string("0.0");
}

}  // namespace

std::string OutcomeJson(const SInstallOutcome& outcome, double seconds)
{
    std::string json = "{\"exitCode\":" + std::to_string(outcome.nExitCode);
    json += ",\"exitCodeName\":" + JsonString(ExitCodeName(outcome.nExitCode));
    json += ",\"model\":" + (outcome.strModel.empty() ? std::string("null") : JsonString(outcome.strModel));
    json += ",\"versionFrom\":" + JsonVersion(outcome.nVersionFrom);
    json += ",\"versionTo\":" + JsonVersion(outcome.nVersionTo);
    json += ",\"bytesSent\":" + std::to_string(outcome.nBytesSent);
    json += ",\"seconds\":" + JsonSeconds(seconds);
    json += ",\"messageId\":" + (outcome.nMessageId == 0 ? std::string("null") : std::to_string(outcome.nMessageId));
    json += std::string(",\"confirmed\":") + (outcome.bConfirmed ? "true" : "false");
    if (outcome.bPrinterChosen) {
        auto orNull = [](const std::string& text) { return text.empty() ? std::string("null") : JsonString(text); };
        json += ",\"printer\":{\"nickName\":" + orNull(outcome.strPrinterNickName) +
                ",\"address\":" + orNull(outcome.strPrinterAddress) +
                ",\"usbPort\":" + orNull(outcome.strPrinterUsbPort) + ",\"queue\":" + orNull(outcome.strPrinterQueue) +
                ",\"device\":" + orNull(outcome.strPrinterDevice) + ",\"serial\":" + orNull(outcome.strPrinterSerial) +
                "}";
    } else {
        // The key is written in both cases, so a reader can rely on it being present.
        json += ",\"printer\":null";
    }
    return json + "}";
}

// Gives other files access to the helper, which is local to this one.
std::string JsonText(const std::string& text)
{
    return JsonString(text);
}
