#pragma once
// qx70ctl's command line: options anywhere before the command's arguments, then one command.
#include <cstdint>
#include <string>
#include <vector>

enum class ECtlCommand { None, Id, Status, Report, History, Backup, Restore, Boot };

struct SCtlOptions {
    ECtlCommand command = ECtlCommand::None;
    bool bSimulator = false;  // the printer on the USB simulator instead of a USB printer
    bool bJson = false;       // one JSON document on standard output
    bool bHelp = false;
    bool bVersion = false;
    bool bHaveUnlock = false;
    std::string strUnlockCode;  // --unlock: the service code (never printed)
    std::string strLibrary;     // --library: the controller library to load
    int nReport = 0;            // report N
    bool bHaveRange = false;    // history FIRST LAST
    std::uint32_t dwFirst = 0;
    std::uint32_t dwLast = 1000;
    std::string strFile;  // backup / restore FILE
};

// Reads the arguments after the program name. False with `error` set on wrong usage.
bool ParseCtlOptions(const std::vector<std::string>& args, SCtlOptions& options, std::string& error);

// True for the commands that need the service lock opened with --unlock.
bool NeedsServiceCode(ECtlCommand command);

std::string CtlUsage();
