// qx70-test-usb-port QUEUE [ABSENT_MS]: a Windows USB printer port for Wine's spooler, which runs
// a printer's pipe port command with the spooled job on standard input and ends the job (the
// EndDocPrinter call) when the command ends, with an error when it fails.
//
// A Windows port holds its job until the printer has taken it, and fails the job when the printer
// cannot take it: the device left the bus, or the write stopped. This command stands for such a
// port in front of a CUPS queue: it queues the bytes as one raw job and follows that job to its
// end, so the Windows job lasts as long as the CUPS job. It ends with 0 when the job printed;
// with 1 when the job was stopped, aborted or cancelled, the queue stopped, the backend gave the
// job back (CUPS queues it again for a later try, where a Windows port has failed the write), or
// the printer was not on the bus for ABSENT_MS (3000) milliseconds, as a Windows port fails a
// write to a device that left; the CUPS job is then cancelled, so no job stays queued for the
// printer. A signal, or the end of the Wine process that runs it (its parent: run it with exec),
// cancels the job too.
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/spooler.h"

namespace {

using namespace std::chrono_literals;
using EPhase = SJobProgress::EPhase;

volatile sig_atomic_t g_signal = 0;

void OnSignal(int signal)
{
    g_signal = signal;
}

bool ReadAll(std::vector<std::uint8_t>& bytes)
{
    std::uint8_t buffer[65536];
    for (;;) {
        const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
        if (got == 0)
            return true;
        if (got < 0) {
            if (errno == EINTR && g_signal == 0)
                continue;
            return false;
        }
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
}

int Fail(ISpooler& spooler, const std::string& queue, int job, const std::string& why)
{
    const bool cancelled = spooler.CancelJob(queue, job);
    std::fprintf(stderr, "qx70-test-usb-port: job %d on %s failed: %s%s\n", job, queue.c_str(), why.c_str(),
                 cancelled ? " (cancelled)" : " (could not be cancelled)");
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: qx70-test-usb-port QUEUE [ABSENT_MS]\n");
        return 2;
    }
    const std::string queue = argv[1];
    char* end = nullptr;
    const long absentMs = argc == 3 ? std::strtol(argv[2], &end, 10) : 3000;
    if (argc == 3 && (end == argv[2] || *end != '\0' || absentMs <= 0)) {
        std::fprintf(stderr, "qx70-test-usb-port: ABSENT_MS must be a positive number of milliseconds\n");
        return 2;
    }
    const auto absentLimit = std::chrono::milliseconds(absentMs);
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        sigaction(signal, &action, nullptr);
    // The job is Wine's as long as the process that runs this command lives.
    const pid_t wine = getppid();
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != wine)
        g_signal = SIGTERM;

    std::vector<std::uint8_t> bytes;
    if (!ReadAll(bytes)) {
        std::fprintf(stderr, "qx70-test-usb-port: the job could not be read\n");
        return 1;
    }
    ISpooler& spooler = SystemSpooler();
    std::string error;
    const int job = spooler.SubmitRawJob(queue, "firmware", bytes, error);
    if (job <= 0) {
        std::fprintf(stderr, "qx70-test-usb-port: %s refused the job: %s\n", queue.c_str(), error.c_str());
        return 1;
    }
    auto absentSince = std::chrono::steady_clock::now();
    bool absent = false;
    auto lastAnswer = absentSince;
    bool started = false;
    for (;;) {
        if (g_signal != 0)
            return Fail(spooler, queue, job, "ended by signal " + std::to_string(g_signal));
        const auto now = std::chrono::steady_clock::now();
        const SJobProgress progress = spooler.JobProgress(queue, job);
        switch (progress.phase) {
        case EPhase::Completed:
            return 0;
        case EPhase::Stopped:
        case EPhase::Aborted:
        case EPhase::Cancelled:
            return Fail(spooler, queue, job, "it ended without printing (" + progress.strMessage + ")");
        case EPhase::Unknown:
            if (now - lastAnswer >= absentLimit)
                return Fail(spooler, queue, job, "the scheduler does not answer");
            break;
        default: {
            lastAnswer = now;
            // A job waiting its turn has no word of a backend yet; one with it was given back (CUPS
            // holds it until its next try).
            if (progress.phase == EPhase::Processing)
                started = true;
            if (progress.phase != EPhase::Processing && (started || !progress.strMessage.empty()))
                return Fail(spooler, queue, job, "the backend gave it back (" + progress.strMessage + ")");
            bool answered = false;
            const auto state = spooler.QueueState(queue, answered);
            if (answered && !state)
                return Fail(spooler, queue, job, "the queue is gone");
            if (state && state->bStopped)
                return Fail(spooler, queue, job, "the queue stopped (" + state->strMessage + ")");
            // The CUPS usb backend waits without end for a printer that left the bus.
            const bool away = (state && state->strMessage.find("offline-report") != std::string::npos) ||
                              progress.strMessage.find("Waiting for printer to become available") != std::string::npos;
            if (away && !absent)
                absentSince = now;
            absent = away;
            if (absent && now - absentSince >= absentLimit)
                return Fail(spooler, queue, job, "the printer is not on the bus");
            break;
        }
        }
        std::this_thread::sleep_for(100ms);
    }
}
