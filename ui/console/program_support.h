#pragma once
// What both installer programs (the Linux one and the Windows one) do around the workflow at start:
// the usage text, noting the last message for the outcome, reading the RIP device list, and error
// lines on standard error.
#include <cstdint>
#include <string>

#include "config/message_box.h"
#include "config/messages.h"
#include "discovery/port_info.h"
#include "ui/console/outcome_json.h"

// The --help text: only the switch this build takes and its connection kind.
std::string UsageText(const CStringTable& strings);
// The --version text: the installer's version, its connection kind and the firmware it carries.
std::string VersionText(const CStringTable& strings);

// Writes `text` to standard output and flushes it. False, with a line on standard error, when
// the write failed (a full disk, /dev/full); a reader that has gone (EPIPE) drops it silently.
bool WriteStandardOutput(const std::string& text);

// Passes message boxes on and notes the number of the last one, for the outcome.
class CNotingMessageBox : public IMessageBox {
public:
    CNotingMessageBox(IMessageBox& inner, SInstallOutcome& outcome) : m_inner(inner), m_outcome(outcome) {}
    EMessageResult Show(std::uint32_t id, const std::string& text, EMessageIcon icon, EMessageButtons buttons) override
    {
        m_outcome.nMessageId = id;
        return m_inner.Show(id, text, icon, buttons);
    }

private:
    IMessageBox& m_inner;
    SInstallOutcome& m_outcome;
};

// Reads the RIP application's device list into `list`: the number of entries read.
int ReadDeviceList(CPortInfoList& list);

// A line on standard error as the console front end writes its lines.
void WriteErrorLine(const std::string& text);
