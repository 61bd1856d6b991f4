/*
 * Plays the printer's side of LPR: ServeLpr takes connections and gives each its own thread, in
 * which ServeJob reads the job command and then file after file until the peer closes. Both sides
 * move in lockstep: after a command line or a finished file, CLprJob answers with one byte before
 * more is read. A fault parsed by ParseLprFault can spoil one of these answers, which ends the
 * job. Data files are held in memory and reach the shared CSimPrinter once the connection has
 * closed, so a job dropped half way never touches the printer.
 */
#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "tools/printer-sim/sim_services.h"
#include "tools/printer-sim/sim_wire.h"

namespace {

// RFC 1179 command and subcommand codes the printer understands.
enum ELprCode : std::uint8_t {
    LPR_ABORT_JOB = 0x01,
    LPR_RECEIVE_JOB = 0x02,  // as a command; as a subcommand: receive control file
    LPR_RECEIVE_DATA_FILE = 0x03,
};
constexpr std::uint8_t kAccept = 0x00;
constexpr std::uint8_t kRefuse = 0x01;
constexpr std::size_t kMaxLine = 1024;

const char* StageName(SLprFault::EStage stage)
{
    switch (stage) {
    case SLprFault::Job:
        return "job command";
    case SLprFault::File:
        return "subcommand";
    case SLprFault::End:
        return "end of data file";
    case SLprFault::Later:
        return "acknowledgement";
    }
    return "?";
}

// Answers and logs for one connection's job. It keeps references, so the connection, the log and
// the fault must outlive it; ServeJob holds it on its stack beside them.
class CLprJob {
public:
    CLprJob(CSimConnection& connection, CSimLog& log, const SLprFault& fault, int job)
        : m_connection(connection), m_log(log), m_fault(fault), m_nJob(job)
    {
    }

    // Answers one acknowledgement point; false when the job ends here (a fault, or the peer left).
    bool Acknowledge(SLprFault::EStage stage)
    {
        // A fault strikes when its stage matches and its job number is this job's, or 0 for every
        // job. With "refuse:file:2", job 1 gets 0x00 at its first file and job 2 gets 0x01.
        bool faulty = m_fault.action != SLprFault::None && m_fault.stage == stage &&
                      (m_fault.nJob == 0 || m_fault.nJob == m_nJob) && !m_bFaulted;
        if (!faulty) {
            if (m_connection.Write(&kAccept, 1))
                return true;
            Log("peer gone before the acknowledgement of the " + std::string(StageName(stage)));
            return false;
        }
        m_bFaulted = true;
        switch (m_fault.action) {
        case SLprFault::Refuse:
            Log(std::string("refusing the ") + StageName(stage) + " (0x01), as told");
            m_connection.Write(&kRefuse, 1);
            DrainUntilClosed();
            break;
        case SLprFault::Close:
            Log(std::string("closing at the ") + StageName(stage) + ", as told");
            break;
        case SLprFault::Silent:
            Log(std::string("not answering the ") + StageName(stage) + ", as told");
            // An empty duration is zero, which WaitReadable takes as no limit. With the former
            // limit the drain would end and the peer would see the connection close.
            m_connection.SetIdleLimit({});  // silent means for ever, until the peer gives up
            DrainUntilClosed();
            break;
        case SLprFault::None:
            break;
        }
        return false;
    }

    // Ends the job on an error in what the peer sent, not on a fault asked for. The caller must
    // return afterwards, because the rest of the peer's bytes are read away here.
    void Refuse(const std::string& why)
    {
        Log(why + "; refused (0x01)");
        m_connection.Write(&kRefuse, 1);
        DrainUntilClosed();
    }

    // Closing a TCP socket with unread input can send a reset, which may destroy the 0x01 before
    // the peer has read it, so the input is read until the peer closes, idles out or the simulator
    // stops. The limit of 0 stores none of it.
    void DrainUntilClosed()
    {
        std::string ignored;
        std::uint64_t total = 0;
        m_connection.ReadToEnd(0, ignored, total);
    }

    void Log(const std::string& text) { m_log.Line("lpr job " + std::to_string(m_nJob) + ": " + text); }

private:
    CSimConnection& m_connection;
    CSimLog& m_log;
    const SLprFault& m_fault;
    int m_nJob;
    bool m_bFaulted = false;
};

// "count SP name" of a file subcommand; false when it is not that.
bool ParseFileOperand(const std::string& operand, std::size_t& count, std::string& name)
{
    std::size_t space = operand.find(' ');
    // An empty count, a missing space or an empty name fails here. At most ten digits are let
    // through, so a 64-bit count cannot overflow below. "125 dfA001host" gives 125 and
    // "dfA001host".
    if (space == 0 || space == std::string::npos || space > 10 || space + 1 >= operand.size())
        return false;
    count = 0;
    for (std::size_t i = 0; i < space; ++i) {
        if (operand[i] < '0' || operand[i] > '9')
            return false;
        count = count * 10 + static_cast<std::size_t>(operand[i] - '0');
    }
    name = operand.substr(space + 1);
    return true;
}

void ServeJob(CSimConnection& connection, CSimPrinter& printer, CSimLog& log, const SLprFault& fault, int number)
{
    CLprJob job(connection, log, fault, number);
    std::string line;
    if (!connection.ReadLine(kMaxLine, line) || line.empty()) {
        job.Log(connection.Stopped()    ? "stopped"
                : connection.IdledOut() ? "nothing received within the idle limit; connection dropped"
                                        : "connection ended before a command");
        return;
    }
    if (static_cast<std::uint8_t>(line[0]) != LPR_RECEIVE_JOB) {
        job.Log("command " + HexBytes(AsBytes(line).first(1)) + " not supported; closing");
        return;
    }
    job.Log("receive job, queue \"" + line.substr(1) + "\"");
    if (!job.Acknowledge(SLprFault::Job))
        return;

    std::vector<std::string> dataFiles;
    std::size_t total = 0;
    bool firstFile = true;
    for (;;) {
        if (!connection.ReadLine(kMaxLine, line)) {
            if (connection.Stopped()) {
                job.Log("stopped; job dropped");
                return;
            }
            if (connection.IdledOut()) {
                job.Log("nothing received within the idle limit; connection and job dropped");
                return;
            }
            // ReadLine leaves what it got in `line`, so bytes here mean a subcommand was begun and
            // not finished. Without this test a truncated job would pass for a complete one and go
            // to the printer.
            if (!line.empty()) {
                job.Log("connection closed inside a subcommand (" + HexBytes(AsBytes(line)) + "); job dropped");
                return;
            }
            break;  // closing the connection ends the job
        }
        if (line.empty()) {
            job.Refuse("empty subcommand");
            return;
        }
        std::uint8_t code = static_cast<std::uint8_t>(line[0]);
        if (code == LPR_ABORT_JOB) {
            job.Log("abort job; " + std::to_string(dataFiles.size()) + " data files dropped");
            // ParseLprFault never sets the stage Later, so an abort is answered with 0x00 whatever
            // fault was asked for.
            job.Acknowledge(SLprFault::Later);
            return;
        }
        std::size_t count = 0;
        std::string name;
        if ((code != LPR_RECEIVE_DATA_FILE && code != LPR_RECEIVE_JOB) ||
            !ParseFileOperand(line.substr(1), count, name)) {
            job.Refuse("malformed subcommand " + HexBytes(AsBytes(line)));
            return;
        }
        const char* kind = code == LPR_RECEIVE_DATA_FILE ? "data file" : "control file";
        // Tested before the answer, so the peer is turned away before it sends the bytes. A
        // control file is held to the limit too, but is not added to total. With 900 bytes held
        // and a limit of 1000, a file of 100 would pass and one of 101 would not.
        if (total + count > kMaxImageBytes) {
            job.Refuse(std::string(kind) + " of " + std::to_string(count) + " bytes is more than the printer takes");
            return;
        }
        job.Log(std::string(kind) + " " + std::to_string(count) + " bytes, name \"" + name + "\"");
        // The stages File and End belong to the first file of either kind; if the control file
        // comes first, the fault strikes there and not at the first data file.
        if (!job.Acknowledge(firstFile ? SLprFault::File : SLprFault::Later))
            return;
        std::string bytes;
        std::uint8_t end = 0xFF;
        // ReadExact keeps what it got when it fails, so the log can tell how far the file came.
        if (!connection.ReadExact(count, bytes) || !connection.ReadByte(end)) {
            job.Log(std::string(kind) + (connection.IdledOut() ? " stalled (idle limit)" : "") + " cut short after " +
                    std::to_string(bytes.size()) + " of " + std::to_string(count) + " bytes; job dropped");
            return;
        }
        // Checks that the announced count matches the data. If the peer sends more than it
        // announced, the first extra byte lands here and, unless it is zero, is refused instead of
        // being read as the next subcommand.
        if (end != 0x00) {
            job.Refuse(std::string(kind) + " not ended by a zero byte (" + HexBytes({&end, 1}) + ")");
            return;
        }
        // The file is kept only after this answer has gone out. A peer that leaves before it loses
        // the whole job, earlier files included.
        if (!job.Acknowledge(firstFile ? SLprFault::End : SLprFault::Later))
            return;
        firstFile = false;
        if (code == LPR_RECEIVE_DATA_FILE) {
            total += count;
            dataFiles.push_back(std::move(bytes));
        }
    }
    job.Log("job ended, " + std::to_string(dataFiles.size()) + " data files, " + std::to_string(total) + " bytes");
    if (dataFiles.empty())
        return;
    // The first data file alone decides the route. A boot job hands its files over separately,
    // while an image split over several is joined in order of arrival: 1000 and 500 bytes make one
    // stream of 1500.
    if (dataFiles[0].starts_with(kOpenCodePrefix)) {
        printer.OnBootJob(dataFiles, "lpr");
        return;
    }
    std::string image;
    image.reserve(total);
    for (const std::string& file : dataFiles)
        image += file;
    printer.OnImage(image, "lpr");
}

}  // namespace

// Splits the text into action, stage and optional job number, and writes `fault` only on success.
// "close:end:2" closes job 2 where its first file ends.
bool ParseLprFault(const std::string& text, SLprFault& fault)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t colon = text.find(':', start);
        // For the last part `colon` is npos, and substr cuts the oversized length at the end of
        // the text. A trailing colon leaves an empty part, so "close:job:" fails below.
        parts.push_back(text.substr(start, colon - start));
        if (colon == std::string::npos)
            break;
        start = colon + 1;
    }
    if (parts.size() < 2 || parts.size() > 3)
        return false;
    SLprFault result;
    if (parts[0] == "refuse")
        result.action = SLprFault::Refuse;
    else if (parts[0] == "close")
        result.action = SLprFault::Close;
    else if (parts[0] == "silent")
        result.action = SLprFault::Silent;
    else
        return false;
    if (parts[1] == "job")
        result.stage = SLprFault::Job;
    else if (parts[1] == "file")
        result.stage = SLprFault::File;
    else if (parts[1] == "end")
        result.stage = SLprFault::End;
    else
        return false;
    if (parts.size() == 3) {
        const std::string& job = parts[2];
        // Six digits fit in an int, so std::stoi cannot throw. Zero is turned away below because
        // Acknowledge reads it as every job.
        if (job.empty() || job.size() > 6 || job.find_first_not_of("0123456789") != std::string::npos)
            return false;
        result.nJob = std::stoi(job);
        if (result.nJob == 0)
            return false;
    }
    fault = result;
    return true;
}

void ServeLpr(const CSimSocket& listener, int stopFd, CSimPrinter& printer, CSimLog& log, const SLprFault& fault,
              std::chrono::milliseconds idleLimit)
{
    // One thread a connection; finished ones are joined as new connections come, the rest when
    // the simulator stops (their reads end on the stop pipe).
    struct SJob {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<SJob> jobs;
    int number = 0;
    for (;;) {
        CSimSocket socket;
        std::string peer;
        if (!AcceptConnection(listener, stopFd, socket, peer))
            break;
        // Joining a thread that is still serving would hold up new connections, so its flag is
        // tested first. Destroying a std::thread that was not joined would end the process, hence
        // the join before the erase.
        std::erase_if(jobs, [](SJob& job) {
            if (!job.done->load())
                return false;
            job.thread.join();
            return true;
        });
        ++number;
        log.Line("lpr job " + std::to_string(number) + ": connection from " + peer);
        auto done = std::make_shared<std::atomic<bool>>(false);
        // The references stay valid because ServeLpr joins every thread before it returns. The
        // socket is moved in so that it has one owner, and the lambda is mutable so that it can
        // move it on.
        jobs.push_back({std::thread([&printer, &log, &fault, stopFd, idleLimit, number, done,
                                     connectionSocket = std::move(socket)]() mutable {
                            CSimConnection connection(std::move(connectionSocket), stopFd, idleLimit);
                            ServeJob(connection, printer, log, fault, number);
                            done->store(true);
                        }),
                        done});
    }
    for (SJob& job : jobs)
        job.thread.join();
}
