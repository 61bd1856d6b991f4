#pragma once
// The print spooler: finding a printer's queue and printing one raw job to it.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

// Where a job stands, as far as the port cares.
enum class EJobState { Pending, Processing, Done, Unknown };

// A queue as the port checks it before it switches the printer.
struct SQueueState {
    bool bAccepting = false;  // takes new jobs (printer-is-accepting-jobs)
    bool bStopped = false;    // paused: jobs stay held (printer-state stopped)
    std::string strDeviceUri;
    std::string strMessage;  // the scheduler's word on it (printer-state-message, reasons)
};

// A job as the port follows it to its end.
struct SJobProgress {
    enum class EPhase { Pending, Held, Processing, Stopped, Cancelled, Aborted, Completed, Unknown };
    EPhase phase = EPhase::Unknown;
    std::string strReasons;  // job-state-reasons, comma-separated
    std::string strMessage;  // job-printer-state-message: what the backend last said
};

class ISpooler {
public:
    virtual ~ISpooler() = default;
    // The queue that stands for the printer `name`: the queue of that name with "_" for each
    // space, else the first whose description is `name`. Nullopt when there is none or the
    // spooler cannot be asked.
    virtual std::optional<std::string> FindQueue(const std::string& name) = 0;
    // Submits one raw job of the document `documentName` to `queue`, all `bytes` in one write.
    // The job id when the spooler took the whole job; 0 when it refused or failed (`error` then
    // says why).
    virtual int SubmitRawJob(const std::string& queue, const std::string& documentName,
                             std::span<const std::uint8_t> bytes, std::string& error) = 0;
    // The state of job `jobId` on `queue`; Unknown when it cannot be asked.
    virtual EJobState JobState(const std::string& queue, int jobId) = 0;
    // Cancels job `jobId` on `queue`. True when the spooler cancelled it.
    virtual bool CancelJob(const std::string& queue, int jobId) = 0;
    // The state of `queue`: nullopt when there is no such queue; `answered` false when the
    // spooler could not be asked (the result is then nullopt too).
    virtual std::optional<SQueueState> QueueState(const std::string& queue, bool& answered) = 0;
    // Where job `jobId` on `queue` stands; phase Unknown when the spooler cannot be asked.
    virtual SJobProgress JobProgress(const std::string& queue, int jobId) = 0;
};

// The spooler of this machine. Defined by the platform implementation that the program links.
ISpooler& SystemSpooler();
