/*
 * Drives the installer dialog without a window, as a fixed series of button presses that reports
 * in lines of text. RunModal gives CKestrelDlg a view that remembers what the dialog sets, presses
 * Next, names the printer found and then presses Install until there is a result. For the status
 * dialog, RunStatusDialog supplies a second view and serves its timer by sleeping. Each view holds
 * an m_nResult that stays empty until EndDialog, and the code driving it tests that to know when
 * to stop. Message boxes, status texts and progress all leave through WriteLine, whose mutex keeps
 * lines whole.
 */
#include "ui/console/console_front_end.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "app/command_line.h"
#include "config/build_strings.h"
#include "config/exit_code.h"
#include "device/updater.h"
#include "discovery/port_info.h"
#include "base/utf8.h"
#include "base/clock.h"
#include "ui/installer_view.h"
#include "ui/kestrel_dlg.h"
#include "ui/send_status_dlg.h"

namespace {

constexpr const char* kProgramName = "QX70Firm200";

// The installer window without a window: it keeps the state the workflow sets.
class CConsoleInstallerView : public IInstallerView {
public:
    explicit CConsoleInstallerView(CConsoleFrontEnd& frontEnd, IClock& clock) : m_frontEnd(frontEnd), m_clock(clock) {}

    // Runs the work on the calling thread and returns when it is done, as there is no window to
    // keep responsive.
    void RunBlocking(const std::function<void()>& work) override { work(); }
    bool HasControl(int) const override { return true; }
    void SetControlText(int, const std::string&) override {}
    void EnableControl(int, bool) override {}
    void ShowControl(int, bool) override {}
    void SetFocus(int) override {}
    void PrepareWindow(const std::string&) override {}
    bool ShowHeaderImage() override { return true; }

    int ComboInsert(int index, const std::string& text, const CPortInfo* itemData) override
    {
        // Inserting past the end of the vector would be undefined, so the index is brought into
        // range and the place actually used is returned: with two entries, 7 becomes 2.
        index = std::clamp(index, 0, ComboCount());
        m_entries.insert(m_entries.begin() + index, {text, itemData});
        return index;
    }
    int ComboCount() const override { return static_cast<int>(m_entries.size()); }
    std::string ComboText(int index) const override { return InRange(index) ? m_entries[index].first : ""; }
    const CPortInfo* ComboItemData(int index) const override
    {
        return InRange(index) ? m_entries[index].second : nullptr;
    }
    int ComboSelection() const override { return m_nSelection; }
    // An index out of range clears the selection to -1, for which ComboText returns an empty text
    // and ComboItemData null.
    void ComboSelect(int index) override { m_nSelection = InRange(index) ? index : -1; }
    void FitComboDropDown() override {}

    std::uint32_t GetAddress() const override { return m_dwAddress; }
    void SetAddress(std::uint32_t hostAddress) override { m_dwAddress = hostAddress; }

    void BeginBusyCursor() override {}
    void EndBusyCursor() override {}
    void ShowAboutBox(const std::string&) override {}
    int RunStatusDialog(CSendStatusDlg& status) override;
    void EndDialog(int result) override { m_nResult = result; }

    std::optional<int> m_nResult;

private:
    bool InRange(int index) const { return index >= 0 && index < ComboCount(); }

    CConsoleFrontEnd& m_frontEnd;
    IClock& m_clock;
    // The CPortInfo pointers are borrowed: the view never frees them, and they must stay valid for
    // as long as the entries are used.
    std::vector<std::pair<std::string, const CPortInfo*>> m_entries;
    int m_nSelection = -1;
    std::uint32_t m_dwAddress = 0;
};

// The status window as lines: the status texts as they appear, progress at a steady rate, and a
// timer the run loop serves with real waits.
class CConsoleStatusView : public IStatusView {
public:
    CConsoleStatusView(CConsoleFrontEnd& frontEnd, IClock& clock) : m_frontEnd(frontEnd), m_clock(clock) {}

    void RunBlocking(const std::function<void()>& work) override { work(); }
    void SetTitle(const std::string&) override {}
    void SetStatusText(const std::string& text) override { m_frontEnd.WriteLine("status", text); }
    void ShowAnimationFrame(int) override {}
    // There is one timer slot, so a second start replaces the first. Id 0 stands for no timer and
    // ends the loop in RunStatusDialog.
    bool StartTimer(int id, std::chrono::milliseconds period) override
    {
        m_nTimerId = id;
        m_period = period;
        return true;
    }
    void KillTimer(int id) override
    {
        if (id == m_nTimerId)
            m_nTimerId = 0;
    }
    void BeginBusyCursor() override {}
    void EndBusyCursor() override {}
    void ShowProgress(const SInstallProgress& progress) override
    {
        // Sending: every tenth of the image, or every two seconds, and the end. Installing: once
        // for each check.
        const auto now = m_clock.Now();
        bool due = false;
        if (progress.phase != m_lastPhase || m_bFirst) {  // NOLINT(bugprone-branch-clone): each reason apart
            due = true;
        } else if (progress.percent == 100 && m_nLastPercent != 100) {
            due = true;  // the end of a phase: the last byte sent, the new version reported
        } else if (progress.phase == SInstallProgress::EPhase::Sending) {
            // Tenths are compared by integer division: after a line at 34 percent, 39 stays silent
            // (3 and 3) and 40 is written (4 and 3). The two seconds keep a slow transfer from
            // looking stalled.
            due = progress.percent / 10 != m_nLastPercent / 10 || now - m_lastLine >= std::chrono::seconds(2) ||
                  (progress.bytesSent == progress.bytesTotal && m_nLastPercent != 100);
        } else {
            due = progress.check != m_nLastCheck;
        }
        if (!due)
            return;
        // Updated only when a line is written, so the tests above measure from the last line shown
        // and not from the last call. Small steps therefore add up until one is due.
        m_bFirst = false;
        m_lastPhase = progress.phase;
        m_nLastPercent = progress.percent;
        m_nLastCheck = progress.check;
        m_lastLine = now;
        m_frontEnd.WriteLine("progress", progress.text);
    }
    void EndDialog(int result) override { m_nResult = result; }

    int m_nTimerId = 0;
    std::chrono::milliseconds m_period{0};
    std::optional<int> m_nResult;

private:
    CConsoleFrontEnd& m_frontEnd;
    IClock& m_clock;
    bool m_bFirst = true;
    SInstallProgress::EPhase m_lastPhase = SInstallProgress::EPhase::Sending;
    int m_nLastPercent = -1;
    int m_nLastCheck = -1;
    std::chrono::steady_clock::time_point m_lastLine{};
};

// OnInitDialog comes first because the loop depends on the timer it starts. If the timer never
// starts, or is killed without a result, the loop ends and TIMER_FAILED is returned. OnDestroy is
// called in each of these cases, while the view still exists.
int CConsoleInstallerView::RunStatusDialog(CSendStatusDlg& status)
{
    CConsoleStatusView view(m_frontEnd, m_clock);
    status.OnInitDialog(view);
    // A tick follows its period after the previous tick's work, as a window timer's would.
    while (!view.m_nResult && view.m_nTimerId != 0) {
        // The period is read anew for each wait, so a timer restarted with another period takes
        // effect from the next tick.
        m_clock.Sleep(view.m_period);
        status.OnTimer(view.m_nTimerId);
    }
    status.OnDestroy();
    return view.m_nResult.value_or(CSendStatusDlg::TIMER_FAILED);
}

const char* KindName(EMessageIcon icon, EMessageButtons buttons)
{
    // The buttons outrank the icon: a yes/no box with a stop icon is still a "question".
    if (buttons == EMessageButtons::YesNo)
        return "question";
    switch (icon) {
    case EMessageIcon::Stop:
        return "error";
    case EMessageIcon::Exclamation:
        return "warning";
    case EMessageIcon::Information:
        return "information";
    case EMessageIcon::None:
        break;
    }
    return "message";
}

// The length of the valid UTF-8 sequence at `i`, or 0; C1 control characters count as invalid,
// since a terminal would act on them.
std::size_t PrintableSequenceLength(const std::string& text, std::size_t i)
{
    std::uint32_t code = 0;
    const std::size_t length = Utf8SequenceLength(text, i, &code);
    return (length != 0 && code >= 0x80 && code <= 0x9F) ? 0 : length;
}

}  // namespace

// A run of white space is only remembered, and becomes one blank when something else follows. That
// trims both ends without a second pass: "\nPaper  jam\r\n" gives "Paper jam".
std::string ConsoleLine(const std::string& text)
{
    std::string line;
    bool blank = false;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
            blank = true;
            ++i;
            continue;
        }
        if (blank && !line.empty())
            line += ' ';
        blank = false;
        const std::size_t length = PrintableSequenceLength(text, i);
        const auto byte = static_cast<unsigned char>(c);
        // Only one byte is skipped, so decoding resumes at the very next one. U+0085, stored as C2
        // 85, therefore becomes two question marks.
        if (length == 0 || (length == 1 && (byte < 0x20 || byte == 0x7F))) {
            line += '?';
            ++i;
            continue;
        }
        line.append(text, i, length);
        i += length;
    }
    return line;
}

CConsoleFrontEnd::CConsoleFrontEnd(const SKestrelContext& context, std::ostream& err) : m_context(context), m_err(err)
{
}

void CConsoleFrontEnd::WriteLine(const std::string& kind, const std::string& text)
{
    // Held until after the flush, so that concurrent callers cannot interleave parts of their
    // lines and each line is out before the next begins.
    std::lock_guard lock(m_mutex);
    m_err << kProgramName << ": " << kind << ": " << ConsoleLine(text) << '\n';
    m_err.flush();
}

EMessageResult CConsoleFrontEnd::Show(std::uint32_t /*id*/, const std::string& text, EMessageIcon icon,
                                      EMessageButtons buttons)
{
    WriteLine(KindName(icon, buttons), text);
    // Returns at once, since nobody is there to answer.
    return buttons == EMessageButtons::YesNo ? EMessageResult::No : EMessageResult::Ok;
}

int CConsoleFrontEnd::RunModal(const SDialogStart& start)
{
    // The view is declared before the dialog that is given it, so it is destroyed after the
    // dialog.
    CConsoleInstallerView view(*this, m_context.clock);
    CKestrelDlg dlg(m_context, view, *this);
    dlg.ApplyStart(start);
    dlg.OnInitDialog();
    if (!view.m_nResult && !dlg.CheckStop()) {
        // The first entry is selected; Next identifies its printer. Without an address or a RIP
        // printer the first entry is the empty address control: Next reports that no printer
        // answers, as the window would.
        dlg.OnOK();
        // Any press can end the dialog, hence the repeated test of m_nResult. No port held after
        // Next means that no printer was taken, and the run is cancelled.
        if (!view.m_nResult && !dlg.HoldsPort())
            dlg.OnCancel();  // the desktop run would wait here for another choice
        if (!view.m_nResult && dlg.HoldsPort())
            NamePrinter(view, start);  // before anything changes on the printer
    }
    if (!view.m_nResult)
        PressInstallUntilDone(dlg);
    return view.m_nResult.value_or(KestrelExitCode::CANCELED);
}

namespace {

// Takes the address as a number with the first octet in the top byte: 0xC0A8000A gives
// 192.168.0.10.
std::string DottedAddress(std::uint32_t host)
{
    return std::to_string(host >> 24) + "." + std::to_string((host >> 16) & 0xFF) + "." +
           std::to_string((host >> 8) & 0xFF) + "." + std::to_string(host & 0xFF);
}

}  // namespace

std::string UsbPrinterName(const SPortPrinter& printer)
{
    // The queue is preferred and the device node used only without one. Each part is cleaned by
    // itself, so blanks at its ends do not end up inside the joined name.
    std::string name = printer.strQueue.empty() ? "on USB at " + ConsoleLine(printer.strNode)
                                                : "on USB, print queue " + ConsoleLine(printer.strQueue);
    if (!printer.strSerial.empty())
        name += ", serial " + ConsoleLine(printer.strSerial);
    return name;
}

void CConsoleFrontEnd::NamePrinter(const IInstallerView& view, const SDialogStart& start)
{
    SInstallOutcome scratch;
    // Without an outcome in the context the fields are written to a local one and dropped, which
    // spares each branch a null test.
    SInstallOutcome& outcome = m_context.pOutcome ? *m_context.pOutcome : scratch;
    outcome.bPrinterChosen = true;
    const CPortInfo* info = view.ComboItemData(view.ComboSelection());
    std::string name;
    // The selected list entry decides first, by port kind. Without a usable entry the build's
    // strings tell whether the run is a USB one; otherwise the address held by the view is taken.
    if (info && info->m_nPortKind == 0 && info->m_dwIPAddress != 0) {
        outcome.strPrinterNickName = info->m_strNickName;
        outcome.strPrinterAddress = DottedAddress(info->m_dwIPAddress);
        name = (info->m_strNickName.empty() ? std::string() : "\"" + info->m_strNickName + "\" ") + "at " +
               outcome.strPrinterAddress;
    } else if (info && info->m_nPortKind == 1) {
        outcome.strPrinterNickName = info->m_strNickName;
        outcome.strPrinterUsbPort = info->m_strUSBPortName;
        name = "on USB port " + info->m_strUSBPortName;
    } else if (TakesUsbSwitch(m_context.strings)) {
        outcome.strPrinterUsbPort = start.m_strUsbPort;
        name = start.m_strUsbPort.empty() ? std::string("on USB, found by automatic detection")
                                          : "on USB port " + start.m_strUsbPort;
    } else {
        outcome.strPrinterAddress = DottedAddress(view.GetAddress());
        name = "at " + outcome.strPrinterAddress;
    }
    // A USB printer as the user finds it again: the queue or device node its port identified.
    if (m_context.updater.m_pPort != nullptr && outcome.strPrinterAddress.empty()) {
        const SPortPrinter printer = m_context.updater.m_pPort->IdentifiedPrinter();
        outcome.strPrinterQueue = printer.strQueue;
        outcome.strPrinterDevice = printer.strNode;
        outcome.strPrinterSerial = printer.strSerial;
        if (!printer.strQueue.empty() || !printer.strNode.empty())
            name = UsbPrinterName(printer);
    }
    WriteLine("printer", name + " (" + m_context.updater.m_strModel + ", firmware " +
                             FormatVersion(m_context.updater.m_nDeviceVersion) + ")");
}

void CConsoleFrontEnd::PressInstallUntilDone(CKestrelDlg& dlg)
{
    IClock& clock = m_context.clock;
    // Taken before the first press, so the time the presses themselves need counts towards the
    // limit.
    const auto deadline = clock.Now() + kRetryLimit;
    dlg.OnOK();
    while (!dlg.Result()) {
        // Still on the install step: the printer asked for its sub power to be switched off.
        if (dlg.CheckStop())
            return;
        // Gives up when another wait would pass the deadline. If presses took no time, they would
        // fall at 0, 5 and so on up to 120 seconds, 25 in all, before Abandon.
        if (clock.Now() + kRetryInterval > deadline) {
            dlg.Abandon();
            return;
        }
        clock.Sleep(kRetryInterval);
        // A stop may be requested during the wait, and Install must not be pressed after that.
        if (!dlg.CheckStop())
            dlg.OnOK();
    }
}
