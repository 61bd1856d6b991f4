/*
 * Sorts the arguments in one left-to-right pass. Exact, case-sensitive matches of the long options
 * set flags; everything else keeps its order in commandLine.
 */
#include "app/program_options.h"

namespace {

bool IsBareAddressOrPortSwitch(const std::string& argument)
{
    if (argument.size() != 2 || (argument[0] != '-' && argument[0] != '/'))
        return false;
    const char letter = argument[1];
    return letter == 'i' || letter == 'I' || letter == 'u' || letter == 'U';
}

}  // namespace

SProgramOptions ReadProgramOptions(const std::vector<std::string>& arguments)
{
    SProgramOptions options;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Tested before the options, so that a switch's value is never mistaken for one. A switch
        // at the very end is passed on alone.
        if (IsBareAddressOrPortSwitch(argument)) {
            options.commandLine.push_back(argument);
            if (i + 1 < arguments.size())
                options.commandLine.push_back(arguments[++i]);
            continue;
        }
        if (argument == "--unattended")
            options.bUnattended = true;
        else if (argument == "--json")
            options.bJson = true;
        else if (argument == "--help")
            options.bHelp = true;
        else if (argument == "--version")
            options.bVersion = true;
        else if (argument == "--list")
            options.bList = true;
        else
            options.commandLine.push_back(argument);
    }
    return options;
}
