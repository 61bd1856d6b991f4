#pragma once
// The simulator's command line.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/printer-sim/sim_printer.h"
#include "tools/printer-sim/sim_services.h"

struct SSimOptions {
    std::string strAddress = "127.0.0.70";
    std::uint32_t dwNetAddress = 0;  // strAddress in network byte order
    std::uint16_t nSnmpPort = 161;
    std::optional<std::string> community;  // default: the SnmpReadCommunity setting
    SSimPrinterSettings printer;           // access codes and model code filled in by main
    std::optional<std::int32_t> modelCode;
    bool bLpr = true;
    SLprFault lprFault;
    std::chrono::milliseconds lprIdleLimit = kDefaultLprIdleLimit;  // 0: none
    std::string strLogPath;
    std::string strReadyFile;
    bool bHelp = false;
};

// Reads the arguments after the program name ("--name value" or "--name=value"). False with
// `error` set for an unknown option, a missing or unreadable value, or a non-loopback address.
bool ParseSimOptions(const std::vector<std::string>& args, SSimOptions& options, std::string& error);

std::string SimUsage();
