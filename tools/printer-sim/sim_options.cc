/*
 * Turns the command line into an SSimOptions. ParseSimOptions walks the arguments once, checks
 * values with the small parsers above it and writes them straight into `options`, so a later
 * option replaces an earlier one and a failure leaves the earlier ones applied. What depends on
 * several options, the status word and its format, is settled after the loop. The first error ends
 * the parsing with a message. SimUsage repeats option names and defaults by hand, so it has to be
 * changed along with the parser.
 */
#include "tools/printer-sim/sim_options.h"

#include <arpa/inet.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "config/build_strings.h"
#include "base/text_numbers.h"

namespace {

// strtoul alone would accept blanks, a sign and trailing text, so the characters are tested first.
// A number above `max` is still stored: "70000" with a maximum of 65535 sets `value` and returns
// false, so callers must look at the result.
bool ParseUnsigned(const std::string& text, unsigned long max, unsigned long& value)
{
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = std::strtoul(text.c_str(), nullptr, 10);
    return value <= max;
}

// Takes a copy so that the prefix can be cut off. Eight digits fill 32 bits exactly, so the cast
// loses nothing. "0x80080000" and "80080000" give the same word, while "0x" alone leaves nothing
// and fails.
bool ParseHex32(std::string text, std::uint32_t& value)
{
    if (text.starts_with("0x") || text.starts_with("0X"))
        text = text.substr(2);
    if (text.empty() || text.size() > 8 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return false;
    value = static_cast<std::uint32_t>(std::strtoul(text.c_str(), nullptr, 16));
    return true;
}

// The character test keeps out signs and letters but not a misplaced point; a negative result from
// VersionTextToHundredths counts as failure.
bool ParseVersion(const std::string& text, std::int32_t& hundredths)
{
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos)
        return false;
    hundredths = VersionTextToHundredths(text);
    return hundredths >= 0;
}

// Without signs or exponents the value cannot be negative, but a very long row of digits can still
// become infinite, which isfinite catches. The result is rounded to whole milliseconds: "1.5"
// gives 1500 and "0.0004" gives 0.
bool ParseSeconds(const std::string& text, std::chrono::milliseconds& duration)
{
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos)
        return false;
    double seconds = AtofText(text);
    if (!std::isfinite(seconds) || seconds > 3600)
        return false;
    duration = std::chrono::milliseconds(static_cast<long long>(std::llround(seconds * 1000)));
    return true;
}

}  // namespace

bool ParseSimOptions(const std::vector<std::string>& args, SSimOptions& options, std::string& error)
{
    // Remembered until the loop is done, so that --not-ready and --status work in either order.
    bool notReady = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::optional<std::string> inlineValue;
        // Splits at the first equals sign, so "--model=A=B" gives the value "A=B". An argument
        // with a single dash is not split, which makes "-h=1" an unknown option.
        if (auto equals = name.find('='); name.starts_with("--") && equals != std::string::npos) {
            inlineValue = name.substr(equals + 1);
            name = name.substr(0, equals);
        }
        // For options that are plain switches: "--ipl=1" is an error and does not count as
        // switching it on.
        auto flag = [&]() {
            if (inlineValue) {
                error = "option " + name + " takes no value";
                return false;
            }
            return true;
        };
        std::string value;
        // Without an inline value this takes the next argument and moves `i` past it, so the loop
        // does not read it as an option. It is taken even if it starts with dashes: "--log --ipl"
        // logs to a file named "--ipl". "--log=" counts as given, with an empty value.
        auto takeValue = [&]() {
            if (inlineValue) {
                value = *inlineValue;
                return true;
            }
            if (i + 1 >= args.size()) {
                error = "option " + name + " needs a value";
                return false;
            }
            value = args[++i];
            return true;
        };
        // Returns false so that a branch can set the message and leave in one statement. It quotes
        // `value`, so takeValue must have run before.
        auto bad = [&](const std::string& what) {
            error = "invalid value for " + name + ": \"" + value + "\" (" + what + ")";
            return false;
        };

        if (name == "--help" || name == "-h") {
            options.bHelp = true;
        } else if (name == "--address") {
            if (!takeValue())
                return false;
            in_addr address{};
            if (::inet_pton(AF_INET, value.c_str(), &address) != 1)
                return bad("an IPv4 address such as 127.0.0.70");
            // The simulator is for tests and demonstrations on this machine only.
            if ((ntohl(address.s_addr) >> 24) != 127)
                return bad("a loopback address, 127.x.y.z");
            options.strAddress = value;
        } else if (name == "--snmp-port") {
            unsigned long port = 0;
            if (!takeValue())
                return false;
            // Zero needs its own test because ParseUnsigned lets it through, and binding to port 0
            // makes the system pick a port. The maximum keeps the cast to 16 bits exact.
            if (!ParseUnsigned(value, 65535, port) || port == 0)
                return bad("a UDP port number from 1 to 65535");
            options.nSnmpPort = static_cast<std::uint16_t>(port);
        } else if (name == "--community") {
            if (!takeValue())
                return false;
            if (value.empty()) {
                error = "invalid value for --community: it must not be empty";
                return false;
            }
            options.community = value;
        } else if (name == "--model") {
            if (!takeValue())
                return false;
            if (value.empty() || value.find_first_of(";:") != std::string::npos)
                return bad("a model name without \";\" or \":\"");
            options.printer.strModel = value;
        } else if (name == "--version") {
            if (!takeValue())
                return false;
            if (!ParseVersion(value, options.printer.nVersion))
                return bad("a version such as 1.50");
        } else if (name == "--model-code") {
            unsigned long code = 0;
            if (!takeValue())
                return false;
            if (!ParseUnsigned(value, 999999, code))
                return bad("a model code of up to six digits");
            options.modelCode = static_cast<std::int32_t>(code);
        } else if (name == "--status") {
            if (!takeValue())
                return false;
            if (!ParseHex32(value, options.printer.dwStatus))
                return bad("a status word of up to eight hexadecimal digits");
        } else if (name == "--not-ready") {
            if (!flag())
                return false;
            notReady = true;
        } else if (name == "--status-format") {
            if (!takeValue())
                return false;
            if (value == "word")
                options.printer.statusFormat = ESimStatusFormat::Word;
            else if (value == "records")
                options.printer.statusFormat = ESimStatusFormat::Records;
            else if (value == "both")
                options.printer.statusFormat = ESimStatusFormat::Both;
            else
                return bad("word, records or both");
        } else if (name == "--install-time") {
            if (!takeValue())
                return false;
            if (!ParseSeconds(value, options.printer.installTime))
                return bad("seconds, at most 3600");
        } else if (name == "--ipl") {
            if (!flag())
                return false;
            options.printer.bStartInIpl = true;
        } else if (name == "--no-lpr") {
            if (!flag())
                return false;
            options.bLpr = false;
        } else if (name == "--lpr-fault") {
            if (!takeValue())
                return false;
            // There is room for one fault, so a second --lpr-fault replaces the first.
            if (!ParseLprFault(value, options.lprFault))
                return bad("ACTION:STAGE[:JOB], ACTION refuse, close or silent, STAGE job, file or end");
        } else if (name == "--lpr-idle-limit") {
            if (!takeValue())
                return false;
            // A value that rounds to 0 milliseconds also means no limit.
            if (!ParseSeconds(value, options.lprIdleLimit))
                return bad("seconds, at most 3600 (0: no limit)");
        } else if (name == "--log") {
            if (!takeValue())
                return false;
            options.strLogPath = value;
        } else if (name == "--save-image") {
            if (!takeValue())
                return false;
            options.printer.strSaveImagePath = value;
        } else if (name == "--ready-file") {
            if (!takeValue())
                return false;
            options.strReadyFile = value;
        } else {
            error = "unknown option \"" + name + "\"";
            return false;
        }
    }
    // Clears bit 31 of the final word, whether it is the default or was given: 80080000 becomes
    // 00080000.
    if (notReady)
        options.printer.dwStatus &= ~0x80000000u;
    // Converted here and not in the --address branch, so that the default address is covered too.
    // The number stays in network byte order.
    in_addr address{};
    ::inet_pton(AF_INET, options.strAddress.c_str(), &address);
    options.dwNetAddress = address.s_addr;
    // Needs the final word and the final format, so it cannot run inside the loop. By the rule in
    // the message, 01080000 fails with both formats for its first byte and 80030000 for its
    // second.
    if (!StatusValueText(options.printer.dwStatus, options.printer.statusFormat)) {
        // Eight digits and the terminating zero take 9 bytes, so the word always fits.
        char word[16];
        std::snprintf(word, sizeof word, "%08X", options.printer.dwStatus);
        error = std::string("status word ") + word +
                " cannot be written for both status formats (its first byte must not be 01 and its second"
                " at least 04); choose --status-format word or records";
        return false;
    }
    return true;
}

// A raw string keeps line breaks and quotes as typed, but a closing parenthesis directly followed
// by a double quote would end it. The text starts right after the opening parenthesis, so the help
// has no blank first line.
std::string SimUsage()
{
    return R"(Usage: qx70-printer-sim [OPTION]...
A simulated QX-70 network printer for tests and demonstrations: the LPR service (TCP 515), the raw
command ports (TCP 9101, 9500), the raw data port (TCP 9100) and an SNMP version 1 agent, all on one
loopback address. It switches into its update program on a boot job or boot packet, installs a
received image with a valid header, and then reports the image's version.

  --address A          loopback address to listen on (default 127.0.0.70)
  --snmp-port N        UDP port of the SNMP agent (default 161)
  --community TEXT     SNMP community to answer (default: the SnmpReadCommunity setting)
  --model NAME         model name reported (default QX-70)
  --version X.YY       firmware version reported at start (default 1.50)
  --model-code N       model code an image must carry (default: this build's)
  --status HEX         status word (default 80080000; bit 31 set means ready)
  --not-ready          clear bit 31 of the status word
  --status-format F    word (Ethernet1), records (Ethernet2 to 4) or both (default)
  --install-time S     seconds an installation takes (default 3)
  --ipl                start in the update program
  --no-lpr             do not offer the LPR service (port 515 needs root)
  --lpr-fault A:S[:J]  make the LPR service misbehave: A refuse (answer 0x01), close or silent
                       (never answer), at S job (job command), file (first subcommand) or end
                       (zero byte ending the first data file), in job J only (1 = first)
  --lpr-idle-limit S   drop an LPR connection that sends nothing for S seconds (default 60;
                       0: never); LPR connections are served side by side
  --log FILE           append the event log to FILE instead of standard output
  --save-image FILE    save each received data stream to FILE
  --ready-file PATH    write the process id to PATH once every service listens
  --help               show this help

The access codes are taken from the settings file ($QX70_SETTINGS, else
~/.config/vantor/qx70-installer.conf) over this build's defaults; neither they nor the community
are ever logged. SIGINT or SIGTERM ends the simulator.
)";
}
