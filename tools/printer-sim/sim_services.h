#pragma once
// The simulated printer's network services. Each Serve function runs on a thread of its own and
// returns when the simulator stops. The raw ports take their connections one at a time, as the
// printer's network interface does; the LPR service serves each connection on a thread of its
// own and drops one that stays silent for its idle limit, so that an idle client cannot keep an
// installation waiting.
#include <chrono>
#include <cstdint>
#include <string>

#include "tools/printer-sim/sim_log.h"
#include "tools/printer-sim/sim_net.h"
#include "tools/printer-sim/sim_printer.h"

// A misbehaviour the LPR service can be told to show, to test how the installer copes.
struct SLprFault {
    enum EAction { None, Refuse, Close, Silent };  // answer 0x01, close at once, never answer
    // The job command, the job's first subcommand, the zero ending its first data file; Later
    // stands for every other acknowledgement and is never faulted.
    enum EStage { Job, File, End, Later };
    EAction action = None;
    EStage stage = Job;
    int nJob = 0;  // the job (1 = the first connection) it applies to; 0: every job
};

// "refuse:file:2" style text into a fault; false for a text that is not one.
bool ParseLprFault(const std::string& text, SLprFault& fault);

// The idle limit of an LPR connection unless told otherwise.
inline constexpr std::chrono::milliseconds kDefaultLprIdleLimit{60000};

void ServeLpr(const CSimSocket& listener, int stopFd, CSimPrinter& printer, CSimLog& log, const SLprFault& fault,
              std::chrono::milliseconds idleLimit = kDefaultLprIdleLimit);
// A raw command port (9101, 9500): takes one 25-byte boot packet a connection.
void ServeBootPort(const CSimSocket& listener, int stopFd, CSimPrinter& printer, CSimLog& log, int port);
// The raw data port (9100): takes the image as a plain stream ended by the connection's close.
void ServeDataPort(const CSimSocket& listener, int stopFd, CSimPrinter& printer, CSimLog& log);

// The SNMP version 1 agent: answers GET requests for the two identification objects with the
// identification text, when the community matches. The community is never logged.
void ServeSnmp(const CSimSocket& socket, int stopFd, CSimPrinter& printer, CSimLog& log, const std::string& community);

// The largest data stream the printer takes; anything beyond is dropped.
inline constexpr std::size_t kMaxImageBytes = 64u * 1024u * 1024u;
