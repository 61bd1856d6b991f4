#pragma once
// --list: the printers this build can reach, each identified as an installation identifies it
// (model and firmware version), with whether this build would install onto it. Nothing but the
// identification is sent to a printer.
#include <string>

#include "config/message_box.h"
#include "platform/instance_lock.h"
#include "ui/kestrel_context.h"

struct SPrinterListResult {
    int nExitCode = 1;   // 0 when a printer of this build's models was found, 5 for a corrupted installer
    std::string strOut;  // for standard output: one line a printer, or one JSON line
};

SPrinterListResult ListPrinters(const SKestrelContext& context, bool json);

// --list as the program runs it: under the single-instance lock (2 when another installer runs,
// 5 when the lock cannot be had safely), the list on standard output, message 166 through `box`
// for a corrupted installer, a line on standard error when nothing was found. The exit code.
int RunPrinterList(const SKestrelContext& context, IInstanceLock& lock, IMessageBox& box, bool json);
