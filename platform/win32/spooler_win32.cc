// The Windows spooler: the local printers (EnumPrintersW level 2) for a printer's queue, raw jobs
// (OpenPrinterW, StartDocPrinterW level 1 "RAW", one WritePrinter, EndDocPrinter), their state
// (GetJobW level 1), the queue's state (GetPrinterW level 2) and their cancellation (SetJobW).
#include <windows.h>
#include <winspool.h>

#include <vector>

#include "platform/spooler.h"
#include "platform/win32/wide_text_win32.h"

namespace {

// Spooler records may leave a text field null; that reads as an empty string here.
std::string Text(const wchar_t* text)
{
    return text ? WideToUtf8(text) : std::string();
}

// Holds one open printer handle for the length of a scope. Copying is barred because two owners
// would close the same handle. A failed open leaves a null handle, so users test Handle() first.
class CPrinter {
public:
    explicit CPrinter(const std::string& queue)
    {
        // OpenPrinterW takes a non-const name, hence the writable local copy.
        std::wstring name = Utf8ToWide(queue);
        PRINTER_DEFAULTSW defaults{};
        // Asks for the right to print only; administrative access would be denied to ordinary
        // users.
        defaults.DesiredAccess = PRINTER_ACCESS_USE;
        if (!::OpenPrinterW(name.data(), &m_hPrinter, &defaults))
            m_hPrinter = nullptr;
    }
    ~CPrinter()
    {
        if (m_hPrinter)
            ::ClosePrinter(m_hPrinter);
    }
    CPrinter(const CPrinter&) = delete;
    CPrinter& operator=(const CPrinter&) = delete;
    HANDLE Handle() const { return m_hPrinter; }

private:
    HANDLE m_hPrinter = nullptr;
};

// Asks the spooler for job `jobId` of `printer`: `needed` its record's size, 0 when the call
// failed; `gone` whether it failed because the spooler no longer holds the job, which it forgets
// once it has handed it to the port. Windows says so with ERROR_INVALID_PARAMETER; Wine's spooler
// sets no error at all for a job it does not hold.
DWORD AskJob(HANDLE printer, DWORD jobId, bool& gone)
{
    // The call is meant to fail: with no buffer it only stores the size required. The last error
    // is cleared beforehand so that ERROR_SUCCESS afterwards means this call set none, not that an
    // older error was left over.
    DWORD needed = 0;
    ::SetLastError(ERROR_SUCCESS);
    ::GetJobW(printer, jobId, 1, nullptr, 0, &needed);
    const DWORD error = ::GetLastError();
    gone = needed == 0 && (error == ERROR_INVALID_PARAMETER || error == ERROR_SUCCESS);
    return needed;
}

// Keeps no state between calls: the job and queue methods open the printer by name and close it on
// return, so a queue removed meanwhile shows up as a failed open.
class CWin32Spooler : public ISpooler {
public:
    // Tries three matches in order: the printer name as given, the name with spaces turned into
    // underscores, then the printer's comment. For "Front Desk" that is "Front Desk",
    // "Front_Desk", and last a printer whose comment reads "Front Desk".
    std::optional<std::string> FindQueue(const std::string& name) override
    {
        DWORD needed = 0;
        DWORD count = 0;
        ::EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &needed, &count);
        // No local printers and a failed call both end here, and both count as not found.
        if (needed == 0)
            return std::nullopt;
        std::vector<BYTE> buffer(needed);
        // The list may have grown since the size was asked; the call then fails and the queue
        // counts as not found.
        if (!::EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, buffer.data(), needed, &needed, &count))
            return std::nullopt;
        // The records point to strings stored in the same buffer, so `buffer` must live as long as
        // `printers` is used.
        const auto* printers = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
        count = std::min<DWORD>(count, static_cast<DWORD>(buffer.size() / sizeof(PRINTER_INFO_2W)));
        std::string underscored = name;
        for (char& c : underscored)
            if (c == ' ')
                c = '_';
        // Windows queue names may hold spaces: the name itself first.
        for (const std::string* wanted : {&name, static_cast<const std::string*>(&underscored)})
            for (DWORD i = 0; i < count; ++i)
                if (Text(printers[i].pPrinterName) == *wanted)
                    return *wanted;
        // The comment is only a label, so the printer's real name is returned: that is what
        // OpenPrinterW needs.
        for (DWORD i = 0; i < count; ++i)
            if (Text(printers[i].pComment) == name)
                return Text(printers[i].pPrinterName);
        return std::nullopt;
    }

    // Returns the spooler's job number, or 0 with the reason in `error`. On success `error` is
    // left as it was.
    int SubmitRawJob(const std::string& queue, const std::string& documentName, std::span<const std::uint8_t> bytes,
                     std::string& error) override
    {
        CPrinter printer(queue);
        if (!printer.Handle()) {
            error = "cannot open the printer " + queue + " (error " + std::to_string(::GetLastError()) + ")";
            return 0;
        }
        std::wstring document = Utf8ToWide(documentName);
        // pDatatype is a non-const pointer, so the text sits in a local array. RAW has the spooler
        // pass the bytes on without rendering them.
        wchar_t raw[] = L"RAW";
        DOC_INFO_1W info{};
        info.pDocName = document.data();
        info.pDatatype = raw;
        const DWORD job = ::StartDocPrinterW(printer.Handle(), 1, reinterpret_cast<LPBYTE>(&info));
        if (job == 0) {
            error = "the spooler refused the job (error " + std::to_string(::GetLastError()) + ")";
            return 0;
        }
        DWORD written = 0;
        // A short write counts as a failure even when the call itself succeeds. The const_cast
        // only satisfies the signature; WritePrinter reads the bytes.
        const bool whole = ::WritePrinter(printer.Handle(), const_cast<std::uint8_t*>(bytes.data()),
                                          static_cast<DWORD>(bytes.size()), &written) &&
                           written == bytes.size();
        // Runs after a failed write as well, since the document opened by StartDocPrinterW has to
        // be closed either way.
        const bool ended = ::EndDocPrinter(printer.Handle());
        if (!whole || !ended) {
            // The job already exists in the queue at this point; it is deleted so that a truncated
            // document is not printed.
            error = whole ? "the spooler did not finish the job" : "the spooler took only part of the job";
            ::SetJobW(printer.Handle(), job, 0, nullptr, JOB_CONTROL_DELETE);
            return 0;
        }
        return static_cast<int>(job);
    }

    // Gives a coarse view: a job that is neither finished nor printing is Pending, including a
    // paused one or one in error. JobProgress tells those apart.
    EJobState JobState(const std::string& queue, int jobId) override
    {
        CPrinter printer(queue);
        if (!printer.Handle() || jobId <= 0)
            return EJobState::Unknown;
        bool gone = false;
        DWORD needed = AskJob(printer.Handle(), static_cast<DWORD>(jobId), gone);
        if (needed == 0)
            return gone ? EJobState::Done : EJobState::Unknown;
        std::vector<BYTE> buffer(needed);
        if (!::GetJobW(printer.Handle(), static_cast<DWORD>(jobId), 1, buffer.data(), needed, &needed))
            return EJobState::Unknown;
        const DWORD status = reinterpret_cast<const JOB_INFO_1W*>(buffer.data())->Status;
        // Status is a set of bits and several may be set together, so the finished ones are tested
        // before JOB_STATUS_PRINTING.
        if (status & (JOB_STATUS_PRINTED | JOB_STATUS_COMPLETE))
            return EJobState::Done;
        if (status & JOB_STATUS_PRINTING)
            return EJobState::Processing;
        return EJobState::Pending;
    }

    // An empty result has two meanings, told apart by `answered`: true when the spooler knows no
    // such printer, false when it could not say. The flag stays false until the record has really
    // been read.
    std::optional<SQueueState> QueueState(const std::string& queue, bool& answered) override
    {
        answered = false;
        CPrinter printer(queue);
        if (!printer.Handle()) {
            // No printer of that name is an answer; any other failure is a spooler that does not answer.
            answered = ::GetLastError() == ERROR_INVALID_PRINTER_NAME;
            return std::nullopt;
        }
        DWORD needed = 0;
        ::GetPrinterW(printer.Handle(), 2, nullptr, 0, &needed);
        if (needed == 0)
            return std::nullopt;
        std::vector<BYTE> buffer(needed);
        if (!::GetPrinterW(printer.Handle(), 2, buffer.data(), needed, &needed))
            return std::nullopt;
        answered = true;
        const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
        SQueueState state;
        // A paused queue still accepts jobs and merely holds them, so it is both accepting and
        // stopped; only a queue being deleted stops accepting.
        state.bAccepting = (info->Status & PRINTER_STATUS_PENDING_DELETION) == 0;
        state.bStopped = (info->Status & PRINTER_STATUS_PAUSED) != 0;
        // On Windows the queue's "device URI" is its port name.
        state.strDeviceUri = Text(info->pPortName);
        // Offline wins when the error bit is set as well.
        if (info->Status & PRINTER_STATUS_OFFLINE)
            state.strMessage = "offline-report";  // in the words the port reads for a printer that is not there
        else if (info->Status & PRINTER_STATUS_ERROR)
            state.strMessage = "the printer is in error";
        return state;
    }

    SJobProgress JobProgress(const std::string& queue, int jobId) override
    {
        using EPhase = SJobProgress::EPhase;
        SJobProgress progress;
        CPrinter printer(queue);
        // Without a usable printer or a positive job number, the progress goes back just as it was
        // constructed.
        if (!printer.Handle() || jobId <= 0)
            return progress;
        bool gone = false;
        DWORD needed = AskJob(printer.Handle(), static_cast<DWORD>(jobId), gone);
        if (needed == 0) {
            if (gone)
                progress.phase = EPhase::Completed;
            return progress;
        }
        std::vector<BYTE> buffer(needed);
        if (!::GetJobW(printer.Handle(), static_cast<DWORD>(jobId), 1, buffer.data(), needed, &needed))
            return progress;
        const auto* info = reinterpret_cast<const JOB_INFO_1W*>(buffer.data());
        const DWORD status = info->Status;
        progress.strMessage = Text(info->pStatus);
        // The order decides when several bits are set: a job being deleted while it prints is
        // Cancelled, and a paused one that still has its printing bit is Held.
        if (status & (JOB_STATUS_DELETING | JOB_STATUS_DELETED))
            progress.phase = EPhase::Cancelled;
        else if (status & (JOB_STATUS_PRINTED | JOB_STATUS_COMPLETE))
            progress.phase = EPhase::Completed;
        else if (status & JOB_STATUS_PAUSED)
            progress.phase = EPhase::Held;
        else if (status & JOB_STATUS_PRINTING)
            progress.phase = EPhase::Processing;
        else
            progress.phase = EPhase::Pending;
        // The spooler's own status text takes precedence; these general words only fill the gap
        // when it gave none.
        if (progress.strMessage.empty() && (status & (JOB_STATUS_OFFLINE | JOB_STATUS_ERROR)))
            progress.strMessage = status & JOB_STATUS_OFFLINE ? "the printer is offline" : "the port reported an error";
        return progress;
    }

    // True means the spooler accepted the request. The job may stay listed for a while, and
    // JobProgress then reports it as Cancelled.
    bool CancelJob(const std::string& queue, int jobId) override
    {
        CPrinter printer(queue);
        return printer.Handle() && jobId > 0 &&
               ::SetJobW(printer.Handle(), static_cast<DWORD>(jobId), 0, nullptr, JOB_CONTROL_DELETE);
    }
};

}  // namespace

ISpooler& SystemSpooler()
{
    // Built on the first call and shared by all callers; it has no members, so there is no state
    // to guard.
    static CWin32Spooler spooler;
    return spooler;
}
