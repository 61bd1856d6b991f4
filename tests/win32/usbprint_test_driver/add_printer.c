/* add-printer NAME DRIVER PORT: adds the driver DRIVER (Wine's PostScript driver files) and the
 * local printer NAME on PORT, as a printer's own set-up does on Windows; ends with 0 when the
 * printer is there afterwards. For the tests' Wine prefix. */
#include <windows.h>
#include <winspool.h>
#include <stdio.h>

int wmain(int argc, wchar_t **argv)
{
    wchar_t system[MAX_PATH];
    wchar_t driverPath[MAX_PATH];
    wchar_t environment[] = L"Windows x64";
    wchar_t processor[] = L"winprint";
    wchar_t datatype[] = L"RAW";
    DRIVER_INFO_3W driver;
    PRINTER_INFO_2W printer;
    HANDLE handle;

    if (argc != 4) {
        fprintf(stderr, "usage: add-printer NAME DRIVER PORT\n");
        return 2;
    }
    GetSystemDirectoryW(system, MAX_PATH);
    swprintf(driverPath, MAX_PATH, L"%ls\\wineps.drv", system);
    ZeroMemory(&driver, sizeof driver);
    driver.cVersion = 3;
    driver.pName = argv[2];
    driver.pEnvironment = environment;
    driver.pDriverPath = driverPath;
    driver.pDataFile = driverPath;
    driver.pConfigFile = driverPath;
    if (!AddPrinterDriverExW(NULL, 3, (BYTE *)&driver, APD_COPY_NEW_FILES) &&
        GetLastError() != ERROR_PRINTER_DRIVER_ALREADY_INSTALLED) {
        fprintf(stderr, "add-printer: AddPrinterDriverExW failed (error %lu)\n", GetLastError());
        return 1;
    }
    ZeroMemory(&printer, sizeof printer);
    printer.pPrinterName = argv[1];
    printer.pDriverName = argv[2];
    printer.pPortName = argv[3];
    printer.pPrintProcessor = processor;
    printer.pDatatype = datatype;
    printer.Attributes = PRINTER_ATTRIBUTE_LOCAL | PRINTER_ATTRIBUTE_RAW_ONLY;
    handle = AddPrinterW(NULL, 2, (BYTE *)&printer);
    if (!handle && GetLastError() != ERROR_PRINTER_ALREADY_EXISTS) {
        fprintf(stderr, "add-printer: AddPrinterW failed (error %lu)\n", GetLastError());
        return 1;
    }
    if (handle)
        ClosePrinter(handle);
    return 0;
}
