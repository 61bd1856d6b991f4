#pragma once
// The controller-library port (type 0x41): identification, status and the switch into the update
// program through the controller library that the installer carries as resource 146; the image as
// one raw print job to the spooler queue of the printer that the library opened and switched,
// followed until the scheduler reports it printed.
#include <cstdint>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "config/message_box.h"
#include "config/messages.h"
#include "platform/dynamic_library.h"
#include "platform/private_files.h"
#include "platform/resources.h"
#include "platform/spooler.h"
#include "ports/port.h"

// What the controller-library port needs of the system. Every pointer but the message box must be
// set and outlive the ports made with the context.
struct SQX70PortContext {
    const IResources* m_pResources = nullptr;  // holds DLL 146, the controller library
    IDynamicLibraries* m_pLibraries = nullptr;
    IPrivateFiles* m_pFiles = nullptr;  // where the library file is written
    ISpooler* m_pSpooler = nullptr;
    IMessageBox* m_pMessageBox = nullptr;  // shows file errors; null: they are not shown
    ELanguage m_language = ELanguage::English;
    std::function<void(const std::string&)> m_log;  // one line for the run's log; empty: dropped
    IClock* m_pClock = nullptr;                     // waits while a job prints; null: the system clock
    // Why this user cannot open the USB printers present (one text each); empty: not asked.
    std::function<std::vector<std::string>()> m_usbAccessProblems;

    bool IsComplete() const
    {
        return m_pResources != nullptr && m_pLibraries != nullptr && m_pFiles != nullptr && m_pSpooler != nullptr;
    }
};

// The context of ports that CreateUSBPort makes. The program installs it once at start-up, before
// any port is made; until then it is empty and such ports fail every operation.
void SetDefaultQX70PortContext(const SQX70PortContext& context);
const SQX70PortContext& DefaultQX70PortContext();

inline constexpr std::uint32_t kControllerLibraryResourceId = 146;
inline constexpr const char* kControllerLibraryResourceType = "DLL";
inline constexpr const char* kControllerLibraryFileName = "QX70CTR110.DLL";
inline constexpr const char* kSpoolerPrinterName = "Vantor QX-70";
// The queue name the scheduler is asked about to learn whether it answers at all.
inline constexpr const char* kSpoolerQueueName = "Vantor_QX-70";
inline constexpr const char* kSpoolerDocumentName = "firmware";
// How long the image's job may take from its submission until the scheduler reports it printed:
// a fixed part and the time at the lowest rate a USB printer takes data (1.16 MB: about 28 s). The
// scheduler cannot say how much of a job the printer has taken, so a printer that refuses the data
// is known by the job not ending in that time. It is asked this often.
inline constexpr std::chrono::milliseconds kJobTimeBase{10000};
inline constexpr std::uint32_t kJobLowestBytesPerSecond = 64 * 1024;
inline constexpr std::chrono::milliseconds kJobPollInterval{250};
// The job has failed when its backend waits this long for a printer that is not there, or the
// scheduler does not answer for this long.
inline constexpr std::chrono::milliseconds kPrinterAbsentLimit{5000};
// The time limit of a job of `length` bytes.
inline std::chrono::milliseconds JobTimeLimit(std::uint32_t length)
{
    return kJobTimeBase + std::chrono::milliseconds(std::uint64_t{length} * 1000 / kJobLowestBytesPerSecond);
}

class CQX70Port : public CDllPort {
public:
    // Extracts the library and, when that worked, binds it (whose result is ignored).
    explicit CQX70Port(const SQX70PortContext& context);
    // Releases only the port's own fields: unloading and deleting are Close's work.
    ~CQX70Port() override = default;
    CQX70Port(const CQX70Port&) = delete;
    CQX70Port& operator=(const CQX70Port&) = delete;

    // The operations end unbound once past their early failures; the file of the library is then
    // deleted, and a delete that fails shows the file error's message box and throws CFileError
    // out of the operation.
    bool GetDeviceId(std::string& deviceId) override;
    // Finds the queue of the printer the library opened and checks that it takes jobs before the
    // printer is switched: a printer switched without a queue to reach it would wait in vain.
    bool SendBootCommand() override;
    // One raw job "firmware" of all `length` bytes to the queue of the switched printer;
    // `chunkSize` is not used. True when the scheduler reports the job completed; a job stopped,
    // aborted or cancelled, a printer that is gone, a scheduler that stops answering or a job
    // that does not end in time fails at once, with the scheduler's word in the log. The job is
    // remembered for CancelPendingJob.
    bool SendData(const std::uint8_t* data, std::uint32_t length, std::uint32_t chunkSize) override;
    // Unloads the library and deletes its file. Never throws: a delete that fails is only shown
    // in the file error's message box (Close runs from destructors and clean-up paths).
    void Close() override;
    const char* GetOpenCode() override { return nullptr; }
    // Cancels the job that SendData queued while the spooler still holds it unprinted, and says so
    // in the log. True when a job was cancelled.
    bool CancelPendingJob() override;
    // The queue of the printer that GetDeviceId identified and the serial its address names.
    SPortPrinter IdentifiedPrinter() const override { return m_identified; }

    // Own operations, public for tests. ExtractLibrary: sets the file path and makes sure the
    // library's bytes are there (true) or shows a file error (false). BindLibrary: loads, checks
    // the version "V110", fetches the interface and opens the printer. UnloadLibrary: unloads,
    // forgets everything, deletes the file (shows and throws CFileError when it cannot).
    bool ExtractLibrary();
    bool BindLibrary();
    void UnloadLibrary();

    bool IsBound() const { return m_hLibrary != nullptr && m_pController != nullptr; }
    // The queue of the printer that SendBootCommand found; "" before.
    const std::string& PrinterQueue() const { return m_strQueue; }
    const std::string& LibraryPath() const { return m_strLibraryPath; }
    int PendingJobId() const { return m_nJobId; }

private:
    // Binds when not bound; false when extracting or binding failed.
    bool Bind();
    void ShowFileError(const SFileError& error);
    void Log(const std::string& line) const;
    // IQX70Controller::Open; when it finds nothing because the scheduler does not answer, the
    // printer of the queue found before the switch by its address.
    bool OpenPrinter();
    // Logs why the printer could not be reached, once for the same cause.
    void LogCause(const std::string& line);
    // The queue of the printer the bound library opened: the first of its candidates that opens
    // again. Nullopt when none does.
    std::optional<std::string> OpenedQueue();
    // Whether `queue` exists, accepts jobs and is not paused; says in the log why not.
    bool QueueTakesJobs(const std::string& queue);
    // Follows job `job` on `queue` to its end: true when it completed.
    bool FollowJob(const std::string& queue, int job, std::uint32_t length);
    IClock& Clock() const { return m_context.m_pClock != nullptr ? *m_context.m_pClock : SystemClock(); }

    LibraryHandle m_hLibrary = nullptr;
    std::string m_strLibraryPath;
    void* m_pController = nullptr;  // IQX70Controller in the loaded library

    SQX70PortContext m_context;
    bool m_bFileIsOurs = false;   // the file at m_strLibraryPath was written or checked by us
    std::string m_strShownError;  // the last file error shown, so that a repeat is not shown again
    int m_nJobId = 0;             // the job SendData queued; 0 for none
    std::string m_strJobQueue;
    std::string m_strLoggedCause;
    std::string m_strDeviceUri;  // the address of that queue's printer, for when the scheduler is away
    std::string m_strQueue;      // the queue of the printer the library opened, found before the switch
    SPortPrinter m_identified;   // found at the first identification with an answer
};
