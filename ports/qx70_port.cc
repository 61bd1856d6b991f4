#include "ports/qx70_port.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "ports/controller_call.h"
#include "ports/file_error.h"

using qx70_controller::CallSlot;

class IQX70Controller;

namespace {

// Built on first use, so it does not depend on the order in which static objects of other files
// are set up. The setter and the getter below share this one instance.
SQX70PortContext& DefaultContext()
{
    static SQX70PortContext context;
    return context;
}

constexpr int kDeviceIdCapacity = 300;  // the buffer holds one byte more, for the terminating zero
constexpr int kBootTimeoutMs = 3000;
constexpr unsigned char kBootMode = 1;
// A status with this bit set is negative as an int, which is why GetDeviceId takes the word apart
// only for values below zero. The state is the low four bits of the top byte; the mask drops the
// bits above them.
constexpr std::uint32_t kUpdateProgramBit = 0x80000000u;
constexpr std::uint32_t kStateShift = 24;
constexpr std::uint32_t kStateMask = 0x0Fu;
constexpr std::uint32_t kStateReportable = 6;

// The version text the library must return: "V110" with its terminating zero, five bytes. A text
// ends at its zero, so nothing past a shorter one is read.
bool IsRequiredVersion(const char* text)
{
    static constexpr char kRequired[] = "V110";
    if (text == nullptr)
        return false;
    // The loop also compares the terminating zero, so "V1101" fails at its fifth character and
    // "V11" at its own zero.
    for (std::size_t i = 0; i < sizeof(kRequired); ++i) {
        if (text[i] != kRequired[i])
            return false;
    }
    return true;
}

// The address is copied as bytes because C++ does not guarantee a cast from an object pointer to a
// function pointer. Function must therefore be a pointer type of the size of void*. A symbol that
// is not found gives null, which the callers test before calling.
template <typename Function>
Function SymbolAs(IDynamicLibraries& libraries, LibraryHandle library, const char* name)
{
    void* address = libraries.Symbol(library, name);
    Function function = nullptr;
    if (address != nullptr)
        std::memcpy(&function, &address, sizeof(function));
    return function;
}

// The serial of a CUPS usb:// address (usb://Vantor/QX-70?serial=QX70SIM0001&interface=1), its
// %XX escapes undone; "" when it names none or the escape is broken.
std::string UsbUriSerial(const std::string& uri)
{
    const std::size_t query = uri.find('?');
    if (uri.rfind("usb://", 0) != 0 || query == std::string::npos)
        return {};
    std::size_t pos = query + 1;
    while (pos < uri.size()) {
        // A parameter runs to the next ampersand or to the end of the address. The name is
        // compared at the parameter's start: in ?interface=1&serial=AB the first round steps past
        // interface=1 and the second one matches.
        const std::size_t end = std::min(uri.find('&', pos), uri.size());
        if (uri.compare(pos, 7, "serial=") == 0) {
            std::string serial;
            for (std::size_t i = pos + 7; i < end; ++i) {
                if (uri[i] != '%') {
                    serial += uri[i];
                    continue;
                }
                // Both digits must lie inside this parameter. AB%2D1 gives AB-1, while AB%2 gives
                // an empty result instead of half a serial. The digit test also keeps std::stoi
                // from throwing.
                if (i + 2 >= end || !std::isxdigit(static_cast<unsigned char>(uri[i + 1])) ||
                    !std::isxdigit(static_cast<unsigned char>(uri[i + 2])))
                    return {};
                serial += static_cast<char>(std::stoi(uri.substr(i + 1, 2), nullptr, 16));
                i += 2;
            }
            return serial;
        }
        pos = end + 1;
    }
    return {};
}

}  // namespace

void SetDefaultQX70PortContext(const SQX70PortContext& context)
{
    DefaultContext() = context;
}

const SQX70PortContext& DefaultQX70PortContext()
{
    return DefaultContext();
}

// A failure here leaves an object that can still be used, because the operations call Bind, which
// tries again. The context is copied, so a later change of the default context does not reach a
// port already made.
CQX70Port::CQX70Port(const SQX70PortContext& context) : m_context(context)
{
    if (ExtractLibrary())
        BindLibrary();
}

void CQX70Port::Log(const std::string& line) const
{
    if (m_context.m_log)
        m_context.m_log(line);
}

void CQX70Port::ShowFileError(const SFileError& error)
{
    const std::string text = FileErrorText(error, m_context.m_language);
    // Every operation extracts again after a failure; the same error is shown once.
    if (m_context.m_pMessageBox == nullptr || text == m_strShownError)
        return;
    m_strShownError = text;
    m_context.m_pMessageBox->Show(0, text, EMessageIcon::Exclamation, EMessageButtons::Ok);
}

bool CQX70Port::ExtractLibrary()
{
    if (!m_context.IsComplete())
        return false;
    SFileError error;
    const auto folder = m_context.m_pFiles->Folder(error);
    if (!folder) {
        ShowFileError(error);
        return false;
    }
    m_strLibraryPath = *folder + kControllerLibraryFileName;
    // Cleared before the resource and the write are tried: if either fails, UnloadLibrary must not
    // delete what stands at the path.
    m_bFileIsOurs = false;

    const auto library = m_context.m_pResources->Find(kControllerLibraryResourceType, kControllerLibraryResourceId);
    if (!library || library->empty())
        return false;
    // A file that already has the right bytes is not written again, yet it counts as this port's
    // own and is deleted on unload.
    if (m_context.m_pFiles->HasContent(m_strLibraryPath, *library)) {
        m_bFileIsOurs = true;
        return true;
    }
    if (!m_context.m_pFiles->Write(m_strLibraryPath, *library, error)) {
        ShowFileError(error);
        return false;
    }
    m_bFileIsOurs = true;
    return true;
}

bool CQX70Port::BindLibrary()
{
    IDynamicLibraries& libraries = *m_context.m_pLibraries;
    if (m_hLibrary == nullptr)
        m_hLibrary = libraries.Load(m_context.m_pFiles->LoadPath(m_strLibraryPath));
    if (m_hLibrary == nullptr) {
        // A folder on a file system mounted noexec takes the file but gives no program from it.
        const std::string error = libraries.LastError();
        LogCause("the controller library could not be loaded from " + m_strLibraryPath +
                 (error.empty() ? "" : " (" + error + ")") +
                 ": when that folder is on a file system mounted noexec, point XDG_RUNTIME_DIR at a folder of "
                 "yours that allows programs");
        return false;
    }

    // Each export is called through a pointer of its own exact type; the interface's type is known
    // here by name only, since its operations are reached by slot.
    using VersionFunction = const char* (*)();
    using InterfaceFunction = IQX70Controller* (*)();
    auto version = SymbolAs<VersionFunction>(libraries, m_hLibrary, "GetAPIVersion");
    if (version == nullptr || !IsRequiredVersion(version()))
        return false;
    auto controllerApi = SymbolAs<InterfaceFunction>(libraries, m_hLibrary, "QX70ControllerAPI");
    if (controllerApi == nullptr)
        return false;
    void* controller = controllerApi();
    if (controller == nullptr)
        return false;
    m_pController = controller;
    return OpenPrinter();
}

// Tries the library's own search first. The saved device address is tried only when the scheduler
// is silent and SendBootCommand has stored one. If nothing opens, the log names either the silent
// scheduler or the USB access problems, not both.
bool CQX70Port::OpenPrinter()
{
    if (CallSlot<bool>(m_pController, qx70_controller::SLOT_OPEN))
        return true;
    // The library found no printer: a scheduler that does not answer is a cause of its own.
    bool answered = false;
    // Asked for the answered flag alone; the returned state is dropped. Before a switch no queue
    // is known, so the fixed name serves for the question.
    m_context.m_pSpooler->QueueState(m_strQueue.empty() ? kSpoolerQueueName : m_strQueue, answered);
    // After the switch the printer is known by its address: the checks still find it.
    if (!answered && !m_strDeviceUri.empty() &&
        CallSlot<bool>(m_pController, qx70_controller::SLOT_OPEN_PRINTER, m_strDeviceUri.c_str()))
        return true;
    if (!answered)
        LogCause(
            "no print scheduler answers, so no printer queue can be found: start CUPS (sudo systemctl start cups)");
    else if (m_context.m_usbAccessProblems)
        for (const std::string& problem : m_context.m_usbAccessProblems())
            LogCause(problem);
    return false;
}

void CQX70Port::LogCause(const std::string& line)
{
    // Every operation binds again: a cause is said once.
    if (line == m_strLoggedCause)
        return;
    m_strLoggedCause = line;
    Log(line);
}

void CQX70Port::UnloadLibrary()
{
    if (m_hLibrary != nullptr)
        m_context.m_pLibraries->Unload(m_hLibrary);
    // The fields are emptied before the delete, which may throw. The port is then unbound in
    // either case, and a second call finds an empty path and does nothing.
    const std::string path = std::exchange(m_strLibraryPath, {});
    const bool ours = std::exchange(m_bFileIsOurs, false);
    m_hLibrary = nullptr;
    m_pController = nullptr;

    // Only the file this port wrote or checked is deleted: something else found at the path (a
    // planted link) stays as it was. A file already gone needs no deleting.
    if (path.empty() || !ours)
        return;
    SFileError error;
    if (m_context.m_pFiles->Remove(path, error) || error.nErrno == ENOENT)
        return;
    // The file error's message box comes from here, where the message box is known; the
    // operation then ends without a result, which its caller counts as a failed step.
    ShowFileError(error);
    throw CFileError(std::move(error));
}

// Bound means a loaded library with a controller pointer, not an open printer: after a bind in
// which OpenPrinter found nothing, the next call returns true at once. Callers that need a printer
// open it themselves, through OpenPrinter or OpenedQueue.
bool CQX70Port::Bind()
{
    if (IsBound())
        return true;
    return ExtractLibrary() && BindLibrary();
}

// The caller's deviceId is untouched when binding or opening fails. Past that point it is
// overwritten, with an empty text when the answer cannot be used.
bool CQX70Port::GetDeviceId(std::string& deviceId)
{
    if (!Bind())
        return false;
    if (!OpenPrinter())
        return false;

    std::string text;
    {
        std::vector<unsigned char> buffer(kDeviceIdCapacity + 1, 0);
        const int length =
            CallSlot<int>(m_pController, qx70_controller::SLOT_READ_DEVICE_ID, buffer.data(), kDeviceIdCapacity);
        // A negative length leaves the text empty, so the result will be false, but the status is
        // still read.
        if (length >= 0) {
            // The text ends at its zero, and never past the buffer whatever length was returned.
            buffer[kDeviceIdCapacity] = 0;
            text.assign(reinterpret_cast<const char*>(buffer.data()));
        }
    }

    const int status = CallSlot<int>(m_pController, qx70_controller::SLOT_GET_STATUS);
    if (status == -1) {
        text.clear();
    } else if (status < 0) {
        const std::uint32_t word = static_cast<std::uint32_t>(status);
        // 0x86000000 has the top bit set and gives state 6: the text is kept and mode value 0 is
        // sent. 0x85000000 gives state 5: the text is dropped and the printer counts as not found.
        const std::uint32_t state = (word >> kStateShift) & kStateMask;
        if ((word & kUpdateProgramBit) != 0 && state == kStateReportable)
            CallSlot<bool>(m_pController, qx70_controller::SLOT_SEND_MODE_VALUE, 0u);
        else
            text.clear();
    }

    const bool found = !text.empty();
    deviceId = std::move(text);
    // Which queue that is, once, outside the update program: the user is told before the printer
    // is switched.
    if (found && status >= 0 && m_strQueue.empty() && m_identified.strQueue.empty()) {
        // OpenedQueue opens the candidates anew, so it runs after the id and the status have been
        // read. The first queue found is kept, and later identifications skip this step.
        if (const std::optional<std::string> queue = OpenedQueue()) {
            m_identified.strQueue = *queue;
            bool answered = false;
            if (const std::optional<SQueueState> state = m_context.m_pSpooler->QueueState(*queue, answered))
                m_identified.strSerial = UsbUriSerial(state->strDeviceUri);
        }
    }
    // Must follow the last slot call, because it clears the controller pointer. If it throws,
    // deviceId is already set but no result is returned.
    UnloadLibrary();
    return found;
}

bool CQX70Port::SendBootCommand()
{
    if (!Bind())
        return false;
    // The image goes to the queue of this printer: without one that takes jobs the printer must
    // stay as it is.
    const std::optional<std::string> queue = OpenedQueue();
    if (!queue) {
        Log("the controller library lost the printer before it could be switched: it was left as it was");
        UnloadLibrary();
        return false;
    }
    if (!QueueTakesJobs(*queue)) {
        Log("the printer was not switched into its update program");
        UnloadLibrary();
        return false;
    }
    // The queue and the address are saved before the switch, while the printer can still be found
    // in the usual way. SendData prints to this queue and OpenPrinter falls back to the address.
    // Both stay set when the boot request fails.
    m_strQueue = *queue;
    bool answered = false;
    if (const std::optional<SQueueState> state = m_context.m_pSpooler->QueueState(*queue, answered))
        m_strDeviceUri = state->strDeviceUri;
    // Kept in a variable because the library must be unloaded after the request and before the
    // return.
    const bool switched =
        CallSlot<bool>(m_pController, qx70_controller::SLOT_REQUEST_BOOT_MODE, kBootTimeoutMs, kBootMode);
    UnloadLibrary();
    return switched;
}

std::optional<std::string> CQX70Port::OpenedQueue()
{
    // A count of zero or less skips the loop and gives nullopt.
    const int count = CallSlot<int>(m_pController, qx70_controller::SLOT_COUNT_PRINTERS);
    for (int i = 0; i < count; ++i) {
        const char* name = CallSlot<const char*>(m_pController, qx70_controller::SLOT_GET_PRINTER_NAME, i);
        if (name == nullptr)
            continue;
        // Copied before the next call into the library, so the result does not depend on how long
        // the library keeps its text.
        const std::string queue = name;
        if (CallSlot<bool>(m_pController, qx70_controller::SLOT_OPEN_PRINTER, queue.c_str()))
            return queue;
    }
    return std::nullopt;
}

// The order of the tests matters. No state without an answer means a silent scheduler; no state
// with an answer means the queue is gone. Testing the state first would report a deleted queue
// while CUPS is down. The result holds for this moment only, so FollowJob keeps asking while the
// job waits.
bool CQX70Port::QueueTakesJobs(const std::string& queue)
{
    bool answered = false;
    const std::optional<SQueueState> state = m_context.m_pSpooler->QueueState(queue, answered);
    const std::string said =
        state && !state->strMessage.empty() ? " (the scheduler says: " + state->strMessage + ")" : "";
    if (!answered) {
        Log("no print scheduler answers: start CUPS (sudo systemctl start cups) and try again");
        return false;
    }
    if (!state) {
        Log("there is no print queue " + queue + " any more: make it again with qx70-add-queue");
        return false;
    }
    if (!state->bAccepting) {
        Log("print queue " + queue + " does not accept jobs" + said + ": let it with cupsaccept " + queue);
        return false;
    }
    if (state->bStopped) {
        Log("print queue " + queue + " is paused" + said + ": resume it with cupsenable " + queue);
        return false;
    }
    return true;
}

bool CQX70Port::SendData(const std::uint8_t* data, std::uint32_t length, std::uint32_t /*chunkSize*/)
{
    if (!Bind()) {
        Log("the firmware was not sent: the controller library could not be loaded or did not find the printer");
        return false;
    }
    // A queue saved by SendBootCommand is used without asking the library for its printers again.
    std::string queue = m_strQueue;
    if (queue.empty()) {
        // Not switched by this port: the printer already ran its update program.
        const std::optional<std::string> opened = OpenedQueue();
        if (!opened) {
            Log("the firmware was not sent: the controller library lost the printer");
            return false;
        }
        queue = *opened;
    }
    if (!QueueTakesJobs(queue))
        return false;
    // The scheduler's backend needs the printer's interface, which the library holds while loaded.
    UnloadLibrary();
    // Progress has two steps at most: zero here, and the full length when FollowJob sees the job
    // completed.
    ReportProgress(0, length);
    std::string error;
    // Null data is handed over as zero bytes, so length is never applied to a null pointer.
    const int job = m_context.m_pSpooler->SubmitRawJob(
        queue, kSpoolerDocumentName, {data, data == nullptr ? 0u : static_cast<std::size_t>(length)}, error);
    if (job <= 0) {
        Log("print queue " + queue + " refused the firmware job: " + error);
        return false;
    }
    // Stored before the job is followed, so that CancelPendingJob can still take the job out of
    // the queue after FollowJob has given up on it.
    m_nJobId = job;
    m_strJobQueue = queue;
    return FollowJob(queue, job, length);
}

// Polls until the job ends or one of three waits runs out: no answer about the job, a printer that
// is absent, or the limit for the whole job. Returning false does not cancel the job.
bool CQX70Port::FollowJob(const std::string& queue, int job, std::uint32_t length)
{
    using EPhase = SJobProgress::EPhase;
    IClock& clock = Clock();
    ISpooler& spooler = *m_context.m_pSpooler;
    const std::string name = "print job " + std::to_string(job) + " on queue " + queue;
    const auto start = clock.Now();
    // For 1 MiB this is 10000 + 1048576 * 1000 / 65536 = 26000 ms.
    const std::chrono::milliseconds limit = JobTimeLimit(length);
    auto lastAnswer = start;
    bool absentBefore = false;
    auto absentSince = start;
    std::string lastReport;
    for (;;) {
        const SJobProgress progress = spooler.JobProgress(queue, job);
        // Taken after the answer, so the time a slow reply needs counts towards the limits.
        const auto now = clock.Now();
        const std::string said =
            progress.strMessage.empty() ? "" : " (the scheduler says: " + progress.strMessage + ")";
        const std::string reasons = progress.strReasons.empty() ? "" : " [" + progress.strReasons + "]";
        switch (progress.phase) {
        case EPhase::Completed:
            Log(name + " printed: the printer took the whole image");
            ReportProgress(length, length);
            return true;
        case EPhase::Stopped:
        case EPhase::Aborted:
        case EPhase::Cancelled: {
            const char* end = progress.phase == EPhase::Stopped   ? " was stopped"
                              : progress.phase == EPhase::Aborted ? " was aborted"
                                                                  : " was cancelled";
            Log(name + end + said + reasons + ": the firmware did not reach the printer");
            return false;
        }
        case EPhase::Unknown:
            // lastAnswer begins at the start time and moves with each answer that shows the job
            // waiting or processing, so short silences are forgiven and only an unbroken 5 s ends
            // the wait.
            if (now - lastAnswer >= kPrinterAbsentLimit) {
                Log("the print scheduler stopped answering while " + name + " was printing");
                return false;
            }
            break;
        case EPhase::Pending:
        case EPhase::Held:
        case EPhase::Processing: {
            lastAnswer = now;
            const std::string report = progress.strMessage + "|" + progress.strReasons;
            // At four polls a second a repeated message would flood the log, so it is written only
            // when the message or the reasons have changed.
            if (report != lastReport) {
                lastReport = report;
                if (!progress.strMessage.empty())
                    Log(name + ": " + progress.strMessage);
            }
            // A backend that failed pauses the queue and leaves the job waiting.
            bool answered = false;
            const std::optional<SQueueState> state = spooler.QueueState(queue, answered);
            // Only an answer without a state proves that the queue is gone. No answer here is
            // tolerated, because silence is timed through JobProgress above.
            if (answered && !state) {
                Log("print queue " + queue + " was deleted while " + name + " waited");
                return false;
            }
            const std::string queueSaid =
                state && !state->strMessage.empty() ? " (the scheduler says: " + state->strMessage + ")" : "";
            if (state && state->bStopped) {
                Log("print queue " + queue + " stopped while " + name + " waited" + queueSaid +
                    ": the firmware did not reach the printer");
                return false;
            }
            // The usb backend waits, without end, for a printer that is not on the bus.
            const bool absent =
                (state && state->strMessage.find("offline-report") != std::string::npos) ||
                progress.strMessage.find("Waiting for printer to become available") != std::string::npos;
            if (absent && !absentBefore)
                absentSince = now;
            absentBefore = absent;
            // absentSince moves only when an absence begins. A printer first missed at 2 s and on
            // each poll after that fails the job at 7 s; one waiting answer without the sign
            // starts the count again.
            if (absent && now - absentSince >= kPrinterAbsentLimit) {
                Log(name + ": the printer is not there" + said + ": the firmware did not reach it");
                return false;
            }
            break;
        }
        }
        // Checked after the phase, so a job found completed on a late poll still succeeds. The
        // logged limit is cut to whole seconds: 27700 ms reads 27 s.
        if (now - start >= limit) {
            Log(name + " did not end within " + std::to_string(limit.count() / 1000) + " s" + said +
                ": the printer does not take the data");
            return false;
        }
        clock.Sleep(kJobPollInterval);
    }
}

void CQX70Port::Close()
{
    // UnloadLibrary has emptied the fields by the time it throws, so the port is unbound even when
    // the exception is swallowed here.
    try {
        UnloadLibrary();
    } catch (const CFileError&) {
        // Shown already; Close runs from destructors and clean-up paths and must not throw.
    }
}

bool CQX70Port::CancelPendingJob()
{
    if (m_nJobId == 0 || m_context.m_pSpooler == nullptr)
        return false;
    // Taken out before the spooler is asked, so a job gets one attempt: a second call returns
    // false whatever became of the first.
    const int job = std::exchange(m_nJobId, 0);
    const std::string queue = std::exchange(m_strJobQueue, {});
    const EJobState state = m_context.m_pSpooler->JobState(queue, job);
    if (state == EJobState::Done) {
        Log("print job " + std::to_string(job) + " on queue " + queue + " has ended already: nothing to cancel");
        return false;
    }
    if (m_context.m_pSpooler->CancelJob(queue, job)) {
        Log("cancelled print job " + std::to_string(job) + " on queue " + queue +
            ": the installation ended without the new firmware");
        return true;
    }
    // CUPS names a job by queue and number, such as Vantor_QX-70-17, so the logged command can be
    // typed as it stands.
    Log("could not cancel print job " + std::to_string(job) + " on queue " + queue + "; cancel it with: cancel " +
        queue + "-" + std::to_string(job));
    return false;
}
