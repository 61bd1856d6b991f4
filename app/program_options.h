#pragma once
// The installer's own options (--unattended, --json, --help, --version, --list), apart from the command line that
// -i and -u make up.
#include <string>
#include <vector>

struct SProgramOptions {
    bool bUnattended = false;
    bool bJson = false;
    bool bHelp = false;
    bool bVersion = false;
    bool bList = false;  // --list: the printers this build would take, nothing installed
    // The arguments without the options above, for the command-line rules: with the options
    // taken out, an otherwise empty command line is an ordinary start.
    std::vector<std::string> commandLine;
};

// Picks the options out of the arguments after the program name. The value that a bare -i or -u
// takes from the argument after it stays a value, whatever it looks like (-i --json is the
// address text "--json").
SProgramOptions ReadProgramOptions(const std::vector<std::string>& arguments);
