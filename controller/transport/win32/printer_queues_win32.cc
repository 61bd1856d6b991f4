/*
 * Lists the spooler's local printers and sends a file to a queue as one raw job. List first asks
 * for the buffer size with a call that is meant to fall short, then copies the strings out, since
 * the records point into a buffer that ends with the call. PrintRawFile loads the whole file
 * before it opens the printer, so a read error creates no job. Once a job has started, a failure
 * to write or end it makes the code ask the spooler to delete it.
 */
#include "controller/transport/win32/printer_queues_win32.h"

#include <cstdio>
#include <vector>

namespace {

// A null field becomes an empty string, because std::string must not be built from a null pointer.
std::string Text(const char* text)
{
    return text ? std::string(text) : std::string();
}

// Largest file a raw job takes from PrintRawFile: the biggest firmware image is far smaller.
constexpr long kMaxRawFile = 256L << 20;

}  // namespace

bool CWin32PrinterQueues::List(std::vector<SPrinterQueue>& queues)
{
    queues.clear();
    DWORD needed = 0;
    DWORD count = 0;
    if (m_pEnumPrinters(PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &needed, &count) ||
        ::GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed == 0)
        return false;
    // The spooler may grow between the two calls: ask again while it says the buffer is short.
    std::vector<BYTE> buffer;
    // A call that falls short puts the new size in needed, and the next pass allocates that much.
    // The third failure returns false, so past the loop the buffer has been filled.
    for (int attempt = 0; attempt < 3; ++attempt) {
        buffer.assign(needed, 0);
        count = 0;
        if (m_pEnumPrinters(PRINTER_ENUM_LOCAL, nullptr, 2, buffer.data(), needed, &needed, &count))
            break;
        if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || attempt == 2)
            return false;
    }
    // The spooler says how many records it wrote; never more than fit in the buffer.
    const std::size_t fit = buffer.size() / sizeof(PRINTER_INFO_2A);
    const auto* printers = reinterpret_cast<const PRINTER_INFO_2A*>(buffer.data());
    for (std::size_t i = 0; i < count && i < fit; ++i) {
        SPrinterQueue queue;
        queue.strName = Text(printers[i].pPrinterName);
        queue.strMakeAndModel = Text(printers[i].pDriverName);
        queue.strDeviceUri = Text(printers[i].pPortName);
        queue.strInfo = Text(printers[i].pComment);
        queues.push_back(std::move(queue));
    }
    return true;
}

bool CWin32PrinterQueues::PrintRawFile(const std::string& queue, const std::string& path, const std::string& title)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    std::vector<char> data;
    char chunk[65536];
    bool ok = true;
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) {
        data.insert(data.end(), chunk, chunk + n);
        // Tested after each chunk, so reading stops at most 65536 bytes past the limit; a file of
        // exactly 256 MiB still passes.
        if (static_cast<long>(data.size()) > kMaxRawFile) {
            ok = false;
            break;
        }
    }
    // fread returns 0 both at the end of the file and on an error; ferror tells them apart and
    // needs the file still open.
    ok = ok && !std::ferror(file);
    std::fclose(file);
    if (!ok)
        return false;

    HANDLE printer = nullptr;
    if (!::OpenPrinterA(const_cast<char*>(queue.c_str()), &printer, nullptr))
        return false;
    DOC_INFO_1A document{};
    document.pDocName = const_cast<char*>(title.c_str());
    document.pDatatype = const_cast<char*>("RAW");
    const DWORD job = ::StartDocPrinterA(printer, 1, reinterpret_cast<LPBYTE>(&document));
    ok = job != 0;
    if (ok) {
        DWORD written = 0;
        // A short write counts as a failure. The limit above keeps the size within a DWORD.
        ok = ::WritePrinter(printer, data.data(), static_cast<DWORD>(data.size()), &written) && written == data.size();
        if (!::EndDocPrinter(printer))
            ok = false;
        if (!ok)
            ::SetJob(printer, job, 0, nullptr, JOB_CONTROL_DELETE);
    }
    ::ClosePrinter(printer);
    return ok;
}

std::unique_ptr<IPrinterQueues> MakeSystemPrinterQueues()
{
    return std::make_unique<CWin32PrinterQueues>();
}
