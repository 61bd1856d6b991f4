#pragma once
// The Windows spooler as the USB transport needs it: the local printers through EnumPrintersA
// level 2 (queue name, driver name, port name, comment) and raw jobs through OpenPrinterA,
// StartDocPrinterA ("RAW"), WritePrinter and EndDocPrinter.
//
// SPrinterQueue on Windows: strMakeAndModel is the driver name, strDeviceUri the port name (for
// example USB001), strInfo the comment.
#include <windows.h>
#include <winspool.h>

#include "controller/transport/printer_queues.h"

class CWin32PrinterQueues : public IPrinterQueues {
public:
    // The spooler's enumeration, replaceable by a test's fake spooler.
    using EnumPrintersFunction = BOOL(WINAPI*)(DWORD flags, LPSTR name, DWORD level, LPBYTE buffer, DWORD size,
                                               LPDWORD needed, LPDWORD returned);

    explicit CWin32PrinterQueues(EnumPrintersFunction enumPrinters = ::EnumPrintersA) : m_pEnumPrinters(enumPrinters) {}

    // The local printers in the spooler's order. As the library always did, a spooler that does
    // not answer the size question with the insufficient-buffer error (an empty one too) cannot
    // be asked: false.
    bool List(std::vector<SPrinterQueue>& queues) override;
    bool PrintRawFile(const std::string& queue, const std::string& path, const std::string& title) override;

private:
    EnumPrintersFunction m_pEnumPrinters;
};
