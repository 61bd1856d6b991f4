/*
 * Turns the argument list into an SCtlOptions and checks it as far as that is possible without
 * opening a file or reaching the printer. A first pass separates options from plain words, so
 * options may stand on either side of the command; the first word is then looked up and the rest
 * are checked by that command's own rules. Parsing stops at the first error, and options may then
 * be partly filled in.
 */
#include "tools/qx70ctl/ctl_options.h"

#include <cerrno>
#include <cstdlib>

#include "usage/qx70ctl_usage.h"

namespace {

bool ParseUnsigned(const std::string& text, unsigned long long maximum, unsigned long long& value)
{
    // strtoull would accept leading spaces and a sign, and turn "-1" into a huge number, so the
    // first character must be a digit.
    if (text.empty() || text[0] < '0' || text[0] > '9')
        return false;
    char* end = nullptr;
    // strtoull reports overflow only through errno and does not clear it on success. The end test
    // refuses trailing characters, as in "60x"; leading zeros are fine, so "060" is 60.
    errno = 0;
    value = std::strtoull(text.c_str(), &end, 10);
    return errno == 0 && end && *end == '\0' && value <= maximum;
}

struct SCommandName {
    const char* name;
    ECtlCommand command;
};

const SCommandName kCommands[] = {
    {"id", ECtlCommand::Id},           {"status", ECtlCommand::Status}, {"report", ECtlCommand::Report},
    {"history", ECtlCommand::History}, {"backup", ECtlCommand::Backup}, {"restore", ECtlCommand::Restore},
    {"boot", ECtlCommand::Boot},
};

}  // namespace

bool NeedsServiceCode(ECtlCommand command)
{
    return command == ECtlCommand::Backup || command == ECtlCommand::Restore;
}

bool ParseCtlOptions(const std::vector<std::string>& args, SCtlOptions& options, std::string& error)
{
    std::vector<std::string> words;
    bool bOptionsEnd = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // An empty argument or a lone "-" is a word. After "--" everything is, which lets "backup
        // -- -old" name a file that starts with a dash.
        if (bOptionsEnd || arg.size() < 2 || arg[0] != '-') {
            words.push_back(arg);
            continue;
        }
        if (arg == "--") {
            bOptionsEnd = true;
            continue;
        }
        std::string name = arg;
        std::string value;
        bool bHasValue = false;
        // Splits at the first '=', so "--library=/a=b" gives the value "/a=b". Single-dash
        // arguments are not split, and "-h=1" ends as an unknown option.
        if (const std::size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            bHasValue = true;
        }
        // Uses the value after '=' if there was one, even an empty one, and otherwise consumes the
        // next argument, advancing i so the loop does not see it again. That argument may start
        // with a dash: "--unlock --json" makes "--json" the code.
        auto takeValue = [&]() {
            if (bHasValue)
                return true;
            if (i + 1 >= args.size()) {
                error = "option " + name + " needs a value";
                return false;
            }
            value = args[++i];
            return true;
        };
        if ((name == "--simulator" || name == "--json" || name == "--help" || name == "-h" || name == "--version") &&
            bHasValue) {
            error = "option " + name + " takes no value";
            return false;
        }
        if (name == "--simulator") {
            options.bSimulator = true;
        } else if (name == "--json") {
            options.bJson = true;
        } else if (name == "--help" || name == "-h") {
            options.bHelp = true;
        } else if (name == "--version") {
            options.bVersion = true;
        } else if (name == "--unlock") {
            if (!takeValue())
                return false;
            // Recorded apart from the code, so that an empty code still counts as given.
            options.bHaveUnlock = true;
            options.strUnlockCode = value;
        } else if (name == "--library") {
            if (!takeValue())
                return false;
            if (value.empty()) {
                error = "option --library needs a path";
                return false;
            }
            options.strLibrary = value;
        } else {
            error = "unknown option " + name;
            return false;
        }
    }
    // Help and version need no command, so this comes before the command checks. The loop has run
    // to its end by then, so an unknown option is an error even beside --help.
    if (options.bHelp || options.bVersion)
        return true;
    if (words.empty()) {
        error = "no command given";
        return false;
    }
    // No match leaves the command as it was, so the test below relies on the caller passing
    // options whose command is None.
    for (const SCommandName& entry : kCommands)
        if (words[0] == entry.name)
            options.command = entry.command;
    if (options.command == ECtlCommand::None) {
        error = "unknown command " + words[0];
        return false;
    }
    const std::size_t argCount = words.size() - 1;
    unsigned long long number = 0;
    switch (options.command) {
    case ECtlCommand::Report:
        // ParseUnsigned enforces the upper bound and sets number, so the lower bound has to be
        // tested after it: 63 fails in the call, 57 in the comparison.
        if (argCount != 1 || !ParseUnsigned(words[1], 62, number) || number < 58) {
            error = "report needs one report number from 58 to 62";
            return false;
        }
        options.nReport = static_cast<int>(number);
        return true;
    case ECtlCommand::History:
        // Without arguments bHaveRange is not set, which is how the caller tells this from an
        // explicit range.
        if (argCount == 0)
            return true;
        if (argCount != 2) {
            error = "history takes no arguments or both FIRST and LAST";
            return false;
        }
        for (std::size_t k = 0; k < 2; ++k) {
            if (!ParseUnsigned(words[1 + k], 0xFFFFFFFFull, number)) {
                error = "history: not a record number from 0 to 4294967295: " + words[1 + k];
                return false;
            }
            (k == 0 ? options.dwFirst : options.dwLast) = static_cast<std::uint32_t>(number);
        }
        // Equal numbers pass and ask for a single record.
        if (options.dwFirst > options.dwLast) {
            error = "history: FIRST is above LAST";
            return false;
        }
        options.bHaveRange = true;
        return true;
    case ECtlCommand::Backup:
    case ECtlCommand::Restore:
        // The path is only checked for being present; whether it can be opened shows later.
        if (argCount != 1 || words[1].empty()) {
            error = words[0] + " needs one FILE";
            return false;
        }
        options.strFile = words[1];
        return true;
    default:
        if (argCount != 0) {
            error = words[0] + " takes no arguments";
            return false;
        }
        return true;
    }
}

std::string CtlUsage()
{
    // The lists come from kUsage_qx70ctl, not from kCommands or the parsing above, so a new
    // command or option has to be entered in both places.
    return "Usage: qx70ctl [OPTION]... COMMAND [ARGUMENT]...\n"
           "Look after a Vantor QX-70 printer through its controller library.\n"
           "\n"
           "Commands:\n" +
           FormatUsage(kUsage_qx70ctl, "commands") + "\nOptions:\n" + FormatUsage(kUsage_qx70ctl, "options") +
           "\n"
           "Exit status: 0 done; 1 the printer refused or is not there, or the backup FILE is\n"
           "damaged or cannot be read or written (the printer is then left as it was), or standard\n"
           "output cannot be written; 2 wrong usage.\n";
}
