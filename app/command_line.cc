/*
 * Turns the installer's arguments into one address or one USB port, and address text into a
 * number. ParseCommandLine only sorts the values and checks how the switches combine; the address
 * text is checked later, when the caller hands it to AddressTextToHost. Refusals leave as a thrown
 * exit code with the wording in an optional string, to which the caller can add BuildSwitchText.
 * Nothing is kept between calls.
 */
#include "app/command_line.h"

#include <array>
#include <limits>
#include <optional>

#include "config/build_strings.h"
#include "config/exit_code.h"
#include "base/text_numbers.h"

namespace {

bool IsAsciiDigit(char c)
{
    return c >= '0' && c <= '9';
}

// inet_aton's dotted-address rules; nullopt when the text is not an address.
std::optional<std::uint32_t> ParseDottedAddress(std::string_view text)
{
    std::array<std::uint32_t, 3> parts{};
    std::size_t partCount = 0;
    std::size_t at = 0;
    // Reads a zero character at the end, so the tests below need no bounds checks of their own.
    auto peek = [&] { return at < text.size() ? text[at] : '\0'; };
    std::uint64_t value = 0;
    for (;;) {
        // Every part must start with a digit, which refuses empty text, "1..2" and a trailing dot.
        if (!IsAsciiDigit(peek()))
            return std::nullopt;
        // One part, as strtoul with base 0 reads it: 0x hexadecimal, 0 octal, else decimal.
        unsigned base = 10;
        value = 0;
        if (peek() == '0') {
            ++at;
            // Without a hexadecimal digit after the x, the zero is read alone as octal and the x
            // then fails the check after the loop.
            if ((peek() == 'x' || peek() == 'X') && HexDigitValue(at + 1 < text.size() ? text[at + 1] : '\0') >= 0) {
                base = 16;
                ++at;
            } else {
                base = 8;
            }
        }
        for (;;) {
            int digit = HexDigitValue(peek());
            if (digit < 0 || static_cast<unsigned>(digit) >= base)
                break;
            value = value * base + static_cast<unsigned>(digit);
            // Checked after each digit, so the 64-bit value cannot wrap however many digits
            // follow.
            if (value > std::numeric_limits<std::uint32_t>::max())
                return std::nullopt;
            ++at;
        }
        if (peek() != '.')
            break;
        // A part before a dot is one byte, and a fourth dot is refused because three parts are
        // already stored.
        if (partCount == parts.size() || value > 0xFF)
            return std::nullopt;
        parts[partCount++] = static_cast<std::uint32_t>(value);
        ++at;
    }
    // Text after the first white space is not looked at.
    if (peek() != '\0' && !IsCSpace(peek()))
        return std::nullopt;
    // The last part fills the bytes that the parts before it left.
    static constexpr std::array<std::uint64_t, 4> kLastPartLimit{0xFFFFFFFF, 0xFFFFFF, 0xFFFF, 0xFF};
    if (value > kLastPartLimit[partCount])
        return std::nullopt;
    // "10.1.2" stores 10 and 1 and leaves 2 for the low 16 bits, giving 0x0A010002, that is
    // 10.1.0.2.
    std::uint32_t address = static_cast<std::uint32_t>(value);
    for (std::size_t i = 0; i < partCount; ++i)
        address |= parts[i] << (24 - 8 * i);
    return address;
}

}  // namespace

SCommandLine ParseCommandLine(const std::vector<std::string>& arguments, std::string* reason)
{
    SCommandLine result;
    if (arguments.empty())
        return result;
    // Does not return, so the code after a call relies on the checked condition.
    auto refuse = [reason](std::string why) {
        if (reason)
            *reason = std::move(why);
        throw KestrelExitCode::BAD_PARAMETER;
    };
    std::string ignored;  // the first argument that is neither switch nor value
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        std::string* value = nullptr;
        if (argument.size() >= 2 && (argument[0] == '-' || argument[0] == '/')) {
            switch (AsciiLower(argument[1])) {
            case 'i':
                value = &result.strAddress;
                break;
            case 'u':
                value = &result.strUsbPort;
                break;
            default:
                break;
            }
        }
        if (!value) {
            // An empty argument is noted as two quotes, so that `ignored` being empty still means
            // none was seen.
            if (ignored.empty())
                ignored = argument.empty() ? std::string("\"\"") : "\"" + argument + "\"";
            continue;
        }
        const std::string name = std::string("-") + AsciiLower(argument[1]);
        if (!value->empty())
            refuse(name + " given twice");
        if (argument.size() > 2) {
            *value = argument.substr(2);
        } else {
            if (i + 1 >= arguments.size())
                refuse(name + " needs a value after it");
            *value = arguments[++i];
        }
    }
    if (!result.strAddress.empty() && !result.strUsbPort.empty())
        refuse("-i and -u given together");
    // With nothing ignored, each argument was a switch or its value, so the value itself must have
    // been empty.
    if (result.strAddress.empty() && result.strUsbPort.empty())
        refuse(ignored.empty() ? std::string("the switch has an empty value")
                               : "unknown argument " + ignored + ", and no -i or -u");
    return result;
}

bool TakesUsbSwitch(const CStringTable& strings)
{
    const std::int32_t type = PortTypeFromName(strings.Load(IDS_PORT_TYPE).value_or(""));
    return type == PORT_TYPE_USB || type == PORT_TYPE_DLL_USB;
}

std::string BuildSwitchText(const CStringTable& strings)
{
    std::string kind(PortTypeName(PortTypeFromName(strings.Load(IDS_PORT_TYPE).value_or(""))));
    return "this " + (kind.empty() ? std::string("unknown-kind") : kind) + " build takes " +
           (TakesUsbSwitch(strings) ? "-u PORT" : "-i ADDRESS");
}

std::uint32_t AddressTextToHost(std::string_view text)
{
    // The text is converted into a 16-byte buffer; a longer one cannot be an address.
    if (text.size() > 15)
        return 0;
    // The buffer ends at the first zero byte, as the C conversion reads it.
    text = text.substr(0, text.find('\0'));
    auto address = ParseDottedAddress(text);
    if (!address || *address == 0xFFFFFFFF)
        return 0;
    return *address;
}
