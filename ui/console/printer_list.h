#pragma once
// --list: the printers this build can reach, each identified as an installation identifies it
// (model and firmware version), with whether this build would install onto it. Nothing but the
// identification is sent to a printer.
#include <string>

#include "ui/kestrel_context.h"

struct SPrinterListResult {
    int nExitCode = 1;     // 0 when a printer of this build's models was found, 5 for a corrupted installer
    std::string strOut;    // for standard output: one line a printer, or one JSON line
};

SPrinterListResult ListPrinters(const SKestrelContext& context, bool json);
