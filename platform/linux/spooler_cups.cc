// The spooler through libcups: the scheduler that cupsServer() names (CUPS_SERVER, client.conf,
// or the system's default).
#include <cups/cups.h>
#include <dlfcn.h>

#include <cstring>
#include <memory>
#include <string>

#include "platform/spooler.h"

namespace {

// libcups is loaded at the first request to the spooler, so that runs which never print or ask
// for a queue (the network roads, an unattended refusal) do not load the print client at all.
#define QX70_CUPS_FUNCTIONS(X) \
    X(cupsCancelJob2)          \
    X(cupsCreateJob)           \
    X(cupsDoRequest)           \
    X(cupsEncryption)          \
    X(cupsFinishDocument)      \
    X(cupsLastErrorString)     \
    X(cupsServer)              \
    X(cupsStartDocument)       \
    X(cupsWriteRequestData)    \
    X(httpAssembleURIf)        \
    X(httpClose)               \
    X(httpConnect2)            \
    X(httpSetTimeout)          \
    X(ippAddInteger)           \
    X(ippAddString)            \
    X(ippAddStrings)           \
    X(ippDelete)               \
    X(ippFindAttribute)        \
    X(ippFirstAttribute)       \
    X(ippGetBoolean)           \
    X(ippGetCount)             \
    X(ippGetInteger)           \
    X(ippGetName)              \
    X(ippGetStatusCode)        \
    X(ippGetString)            \
    X(ippNewRequest)           \
    X(ippNextAttribute)        \
    X(ippPort)

// Each member takes its type from the declaration in cups.h through decltype, which is unevaluated
// and so makes no link-time reference to libcups. To call one more function, add its name to the
// list above; declaration and binding both follow from it.
struct SCups {
// The argument is a function's name, declared as a member of its own type: it cannot be parenthesised.
#define QX70_CUPS_MEMBER(name) decltype(&::name) name = nullptr;  // NOLINT(bugprone-macro-parentheses)
    QX70_CUPS_FUNCTIONS(QX70_CUPS_MEMBER)
#undef QX70_CUPS_MEMBER
    bool bLoaded = false;
    std::string strError;  // why it could not be loaded
};

constexpr char kCupsLibrary[] = "libcups.so.2";

// The table, loaded once; bLoaded false (and strError set) when the library or one of its
// functions is missing. The library stays loaded for the life of the process.
const SCups& LoadCups()
{
    // The initialiser of a local static runs once, even with several threads calling. A failure is
    // kept as well: a library installed later is not seen until the process starts again.
    static const SCups table = [] {
        SCups cups;
        // RTLD_NOW resolves what the library itself needs right here, so a broken dependency shows
        // up as a load error and not in the middle of a print job. RTLD_LOCAL keeps its symbols
        // from serving libraries loaded later.
        void* library = dlopen(kCupsLibrary, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            const char* error = dlerror();
            cups.strError = error != nullptr ? error : kCupsLibrary;
            return cups;
        }
        bool complete = true;
// memcpy carries the address over because C++ does not guarantee a cast from an object pointer to
// a function pointer. Only the first missing name is reported, such as "libcups.so.2 has no
// httpConnect2"; the names after it are still bound, but the table stays marked as not loaded.
#define QX70_CUPS_BIND(name)                                          \
    if (void* address = dlsym(library, #name); address != nullptr)    \
        std::memcpy(&cups.name, &address, sizeof(cups.name));         \
    else if (complete) {                                              \
        complete = false;                                             \
        cups.strError = std::string(kCupsLibrary) + " has no " #name; \
    }
        QX70_CUPS_FUNCTIONS(QX70_CUPS_BIND)
#undef QX70_CUPS_BIND
        cups.bLoaded = complete;
        return cups;
    }();
    return table;
}

// The functions of the loaded library: only after Connect() returned a connection.
const SCups& Cups()
{
    // bLoaded is not looked at here: after a failed load the members may be null, and a call
    // through one would crash.
    return LoadCups();
}

// unique_ptr calls its deleter for a non-null pointer only, so neither deleter touches the table
// unless the library gave out an object, which means it was loaded.
struct SHttpCloser {
    void operator()(http_t* http) const { Cups().httpClose(http); }
};
struct SIppDeleter {
    void operator()(ipp_t* ipp) const { Cups().ippDelete(ipp); }
};
using HttpPtr = std::unique_ptr<http_t, SHttpCloser>;
using IppPtr = std::unique_ptr<ipp_t, SIppDeleter>;

// Every request to the scheduler, and the connection to it, ends after this long without an
// answer: a frozen scheduler must not hold the installer for libcups's default minute.
constexpr int kRequestTimeoutMs = 3000;

// libcups calls this when the time-out set in Connect() runs out; returning 0 ends the request,
// any other value would go on waiting.
int GiveUp(http_t*, void*)
{
    return 0;
}

// A connection of our own, so that a job's requests travel together and nothing is shared with
// other users of libcups in the process. The connect wait is short: a scheduler that is not
// running answers at once, one that does not answer must not hang the installer.
HttpPtr Connect()
{
    // Null stands for a library that did not load as well as for a scheduler that did not answer.
    // SubmitRawJob asks for bLoaded again to tell the two apart.
    if (!LoadCups().bLoaded)
        return nullptr;
    // The last arguments ask for a blocking connection, give the wait in milliseconds and pass no
    // cancel flag.
    HttpPtr http(Cups().httpConnect2(Cups().cupsServer(), Cups().ippPort(), nullptr, AF_UNSPEC, Cups().cupsEncryption(),
                                     1, kRequestTimeoutMs, nullptr));
    // This limit is in seconds, as a double: 3000 / 1000.0 = 3.0. It covers each wait for the
    // scheduler, not the whole request.
    if (http)
        Cups().httpSetTimeout(http.get(), kRequestTimeoutMs / 1000.0, GiveUp, nullptr);
    return http;
}

// All values of a keyword or text attribute, comma-separated; "" when absent.
std::string Values(ipp_t* response, const char* name)
{
    std::string text;
    // IPP_TAG_ZERO matches a value of any type, so the same helper reads URIs, texts and keywords.
    ipp_attribute_t* attribute = Cups().ippFindAttribute(response, name, IPP_TAG_ZERO);
    for (int i = 0; attribute != nullptr && i < Cups().ippGetCount(attribute); ++i) {
        const char* value = Cups().ippGetString(attribute, i, nullptr);
        // IPP writes "none" where there are no reasons, so a list of just "none" gives "". The
        // values "media-low" and "toner-low" give "media-low, toner-low".
        if (value == nullptr || *value == '\0' || std::strcmp(value, "none") == 0)
            continue;
        if (!text.empty())
            text += ", ";
        text += value;
    }
    return text;
}

std::string PrinterUri(const std::string& queue)
{
    char uri[HTTP_MAX_URI];
    Cups().httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof(uri), "ipp", nullptr, "localhost", 0, "/printers/%s",
                            queue.c_str());
    return uri;
}

bool SameText(const char* a, const std::string& b)
{
    // The scheduler treats queue names without regard to case, so the comparison does too. A null
    // name equals nothing.
    return a != nullptr && strcasecmp(a, b.c_str()) == 0;
}

// Holds no state: each method opens a connection and closes it on return, so a broken one never
// carries over to the next call. In each, the response is declared after the connection and
// therefore freed before it.
class CCupsSpooler : public ISpooler {
public:
    // Returns the queue's name as the scheduler spells it. The name is tried with spaces turned
    // into underscores, so "Office Printer" finds "office_printer"; failing that, the first
    // printer whose description equals it exactly is taken. No answer and no match both give
    // nullopt.
    std::optional<std::string> FindQueue(const std::string& name) override
    {
        HttpPtr http = Connect();
        if (!http)
            return std::nullopt;
        // cupsDoRequest frees the request, whatever the outcome. It stays a raw pointer for that
        // reason; an IppPtr would free it a second time.
        ipp_t* request = Cups().ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
        static const char* const kAttributes[] = {"printer-name", "printer-info"};
        Cups().ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr,
                             kAttributes);
        IppPtr response(Cups().cupsDoRequest(http.get(), request, "/"));
        // IPP_STATUS_OK_CONFLICTING is the highest of the success codes (0 to 2), so anything
        // above it is a refusal.
        if (!response || Cups().ippGetStatusCode(response.get()) > IPP_STATUS_OK_CONFLICTING)
            return std::nullopt;

        std::string underscored = name;
        for (char& c : underscored)
            if (c == ' ')
                c = '_';
        // Held back until the whole list is read, because a later printer may still match by name,
        // and that wins.
        std::optional<std::string> byDescription;
        // One printer's attributes follow each other; a separator ends them.
        const char* printerName = nullptr;
        const char* printerInfo = nullptr;
        // On a match by name it returns true and leaves printerName set for the caller to return;
        // otherwise it clears both pointers, so that one printer's description is never paired
        // with the next one's name.
        auto endOfPrinter = [&]() -> bool {
            if (printerName != nullptr && SameText(printerName, underscored))
                return true;
            if (printerName != nullptr && !byDescription && printerInfo != nullptr && name == printerInfo)
                byDescription = printerName;
            printerName = printerInfo = nullptr;
            return false;
        };
        for (ipp_attribute_t* attribute = Cups().ippFirstAttribute(response.get()); attribute != nullptr;
             attribute = Cups().ippNextAttribute(response.get())) {
            const char* attributeName = Cups().ippGetName(attribute);
            if (attributeName == nullptr) {
                if (endOfPrinter())
                    return std::string(printerName);
                continue;
            }
            // Both pointers lead into the response and live only as long as it does; the returns
            // copy the name into a string.
            if (std::strcmp(attributeName, "printer-name") == 0)
                printerName = Cups().ippGetString(attribute, 0, nullptr);
            else if (std::strcmp(attributeName, "printer-info") == 0)
                printerInfo = Cups().ippGetString(attribute, 0, nullptr);
        }
        // No separator follows the last printer, so it has to be judged after the loop.
        if (endOfPrinter())
            return std::string(printerName);
        return byDescription;
    }

    // Returns the job's number, or 0 with `error` set. The job is created first and its document
    // sent after, all on one connection; the raw format asks the scheduler to pass the bytes on
    // unfiltered.
    int SubmitRawJob(const std::string& queue, const std::string& documentName, std::span<const std::uint8_t> bytes,
                     std::string& error) override
    {
        HttpPtr http = Connect();
        if (!http) {
            error = LoadCups().bLoaded
                        ? std::string("cannot reach the print scheduler at ") + Cups().cupsServer()
                        : "the print client library cannot be loaded (" + LoadCups().strError + "): install libcups2";
            return 0;
        }
        const int job = Cups().cupsCreateJob(http.get(), queue.c_str(), documentName.c_str(), 0, nullptr);
        if (job <= 0) {
            error = Cups().cupsLastErrorString();
            return 0;
        }
        // HTTP_STATUS_CONTINUE means the scheduler is ready for data. The final 1 marks this as
        // the job's last document.
        bool ok = Cups().cupsStartDocument(http.get(), queue.c_str(), job, documentName.c_str(), CUPS_FORMAT_RAW, 1) ==
                  HTTP_STATUS_CONTINUE;
        ok = ok && Cups().cupsWriteRequestData(http.get(), reinterpret_cast<const char*>(bytes.data()), bytes.size()) ==
                       HTTP_STATUS_CONTINUE;
        // Called even after a failed start or write, to end the document request before the cancel
        // goes out on the same connection. Its status alone proves nothing then, hence the test of
        // `ok` as well.
        const ipp_status_t finished = Cups().cupsFinishDocument(http.get(), queue.c_str());
        if (ok && finished <= IPP_STATUS_OK_CONFLICTING)
            return job;
        // Read before the cancel, whose own outcome would replace the error text.
        error = Cups().cupsLastErrorString();
        // A job without its whole document must not print later.
        Cups().cupsCancelJob2(http.get(), queue.c_str(), job, 0);
        return 0;
    }

    // Done means that the job has ended, not that it printed: cancelled and aborted jobs count
    // too, and JobProgress tells them apart. A failed request gives Unknown, never Done.
    EJobState JobState(const std::string& queue, int jobId) override
    {
        HttpPtr http = Connect();
        if (!http)
            return EJobState::Unknown;
        ipp_t* request = Cups().ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
        Cups().ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, PrinterUri(queue).c_str());
        Cups().ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", jobId);
        Cups().ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "job-state");
        IppPtr response(Cups().cupsDoRequest(http.get(), request, "/"));
        if (!response || Cups().ippGetStatusCode(response.get()) > IPP_STATUS_OK_CONFLICTING)
            return EJobState::Unknown;
        ipp_attribute_t* state = Cups().ippFindAttribute(response.get(), "job-state", IPP_TAG_ENUM);
        if (state == nullptr)
            return EJobState::Unknown;
        // There is no default case: a state outside the list falls through to Unknown below.
        switch (static_cast<ipp_jstate_t>(Cups().ippGetInteger(state, 0))) {
        case IPP_JSTATE_PENDING:
        case IPP_JSTATE_HELD:
            return EJobState::Pending;
        case IPP_JSTATE_PROCESSING:
        case IPP_JSTATE_STOPPED:
            return EJobState::Processing;
        case IPP_JSTATE_CANCELED:
        case IPP_JSTATE_ABORTED:
        case IPP_JSTATE_COMPLETED:
            return EJobState::Done;
        }
        return EJobState::Unknown;
    }

    bool CancelJob(const std::string& queue, int jobId) override
    {
        HttpPtr http = Connect();
        // Only plain IPP_STATUS_OK counts as cancelled. False covers both a scheduler out of reach
        // and a refusal, for instance for a job that has already ended.
        return http && Cups().cupsCancelJob2(http.get(), queue.c_str(), jobId, 0) == IPP_STATUS_OK;
    }

    // There are three outcomes: a state with `answered` true; nullopt with `answered` true when
    // the scheduler knows no such queue; nullopt with `answered` false when nothing can be said
    // about it.
    std::optional<SQueueState> QueueState(const std::string& queue, bool& answered) override
    {
        answered = false;
        HttpPtr http = Connect();
        if (!http)
            return std::nullopt;
        ipp_t* request = Cups().ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
        Cups().ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, PrinterUri(queue).c_str());
        static const char* const kAttributes[] = {"printer-is-accepting-jobs", "printer-state", "printer-state-message",
                                                  "printer-state-reasons", "device-uri"};
        Cups().ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 5, nullptr,
                             kAttributes);
        IppPtr response(Cups().cupsDoRequest(http.get(), request, "/"));
        if (!response)
            return std::nullopt;
        const ipp_status_t status = Cups().ippGetStatusCode(response.get());
        if (status == IPP_STATUS_ERROR_NOT_FOUND) {
            answered = true;
            return std::nullopt;
        }
        if (status > IPP_STATUS_OK_CONFLICTING)
            return std::nullopt;
        answered = true;
        SQueueState state;
        ipp_attribute_t* accepting =
            Cups().ippFindAttribute(response.get(), "printer-is-accepting-jobs", IPP_TAG_BOOLEAN);
        // A missing attribute reads as not accepting here, but as not stopped below.
        state.bAccepting = accepting != nullptr && Cups().ippGetBoolean(accepting, 0);
        ipp_attribute_t* printerState = Cups().ippFindAttribute(response.get(), "printer-state", IPP_TAG_ENUM);
        state.bStopped = printerState != nullptr && Cups().ippGetInteger(printerState, 0) == IPP_PSTATE_STOPPED;
        state.strDeviceUri = Values(response.get(), "device-uri");
        state.strMessage = Values(response.get(), "printer-state-message");
        const std::string reasons = Values(response.get(), "printer-state-reasons");
        // Message "Paused" with reason "paused" gives "Paused (paused)"; without a message it is
        // just "(paused)".
        if (!reasons.empty())
            state.strMessage += (state.strMessage.empty() ? "" : " ") + ("(" + reasons + ")");
        return state;
    }

    // Keeps apart the states that JobState folds together. When the request fails or the answer
    // has no job-state, the caller gets a default-constructed SJobProgress.
    SJobProgress JobProgress(const std::string& queue, int jobId) override
    {
        SJobProgress progress;
        HttpPtr http = Connect();
        if (!http)
            return progress;
        ipp_t* request = Cups().ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
        Cups().ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, PrinterUri(queue).c_str());
        Cups().ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", jobId);
        static const char* const kAttributes[] = {"job-state", "job-state-reasons", "job-printer-state-message"};
        Cups().ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 3, nullptr,
                             kAttributes);
        IppPtr response(Cups().cupsDoRequest(http.get(), request, "/"));
        if (!response || Cups().ippGetStatusCode(response.get()) > IPP_STATUS_OK_CONFLICTING)
            return progress;
        ipp_attribute_t* state = Cups().ippFindAttribute(response.get(), "job-state", IPP_TAG_ENUM);
        if (state == nullptr)
            return progress;
        using EPhase = SJobProgress::EPhase;
        // An unlisted state leaves the phase at its default, while the texts below are still
        // filled in.
        switch (static_cast<ipp_jstate_t>(Cups().ippGetInteger(state, 0))) {
        case IPP_JSTATE_PENDING:
            progress.phase = EPhase::Pending;
            break;
        case IPP_JSTATE_HELD:
            progress.phase = EPhase::Held;
            break;
        case IPP_JSTATE_PROCESSING:
            progress.phase = EPhase::Processing;
            break;
        case IPP_JSTATE_STOPPED:
            progress.phase = EPhase::Stopped;
            break;
        case IPP_JSTATE_CANCELED:
            progress.phase = EPhase::Cancelled;
            break;
        case IPP_JSTATE_ABORTED:
            progress.phase = EPhase::Aborted;
            break;
        case IPP_JSTATE_COMPLETED:
            progress.phase = EPhase::Completed;
            break;
        }
        progress.strReasons = Values(response.get(), "job-state-reasons");
        progress.strMessage = Values(response.get(), "job-printer-state-message");
        return progress;
    }
};

}  // namespace

ISpooler& SystemSpooler()
{
    // Constructing it loads nothing; libcups comes in with the first method that calls Connect().
    static CCupsSpooler spooler;
    return spooler;
}
