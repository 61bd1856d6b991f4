#pragma once
// What the installer workflow needs of a front end: the installer window (dialog 102), the status
// window (dialog 136) and a way to run blocking printer exchanges. The workflow (CKestrelDlg,
// CSendStatusDlg) holds all the logic; a front end draws, forwards user actions and ticks, and
// ends its modal loop when told to.
//
// How a front end drives the installer dialog (IInstallerDialogRunner::RunModal):
//   1. Make its window and an IInstallerView over it; construct
//      CKestrelDlg dlg(context, view, messageBox) with the SKestrelContext it was given and its
//      own IMessageBox, then dlg.ApplyStart(start) with the SDialogStart of RunModal.
//   2. Call dlg.OnInitDialog(). If the view was told EndDialog meanwhile, return that result
//      without running a loop (the failure message has already been shown).
//   3. Run the modal loop, forwarding:
//        OK button (id 1) and Enter       -> dlg.OnOK()
//        Back button (id 3)               -> dlg.OnBack()
//        Cancel (id 2), Escape, close box -> dlg.OnCancel()
//        combo box (1000) selection change by the user -> dlg.OnComboSelChange()
//        about item (context menu, F1)    -> dlg.OnAboutBox()
//        tool tip asked for the combo box -> dlg.ComboToolTipText() (nullopt: no tool tip)
//      until the view's EndDialog is called; return its result.
//   dlg.OnOK() may run the status dialog through IInstallerView::RunStatusDialog, nested.
//
// How a front end drives the status dialog (IInstallerView::RunStatusDialog):
//   1. Make its window and an IStatusView over it; call status.OnInitDialog(statusView).
//   2. Run the modal loop, forwarding:
//        a tick of a timer started through IStatusView::StartTimer -> status.OnTimer(id)
//        a right-button double-click -> status.OnRightButtonDoubleClick(left held, Shift, Ctrl)
//        Enter, Escape and close requests -> nothing (status.OnOK()/OnCancel() do nothing)
//      until the status view's EndDialog is called.
//   3. Call status.OnDestroy() (kills a running timer through the view), destroy the window and
//      return the result of EndDialog.
// Workflow calls arrive on the front end's user-interface thread, except ShowProgress.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class CPortInfo;
class CSendStatusDlg;

// Control ids of the two dialog templates.
enum EControlId : int {
    IDC_OK = 1,              // default button: "&Next" (106) or "Install" (105)
    IDC_CANCEL = 2,          // "Cancel"
    IDC_BACK = 3,            // "&Back"
    IDC_COMBO = 1000,        // connection combo box: drop-down list, sorted, last entry unsorted
    IDC_VERSION = 1001,      // version label, "From %s  To %s"
    IDC_MODEL = 1002,        // model label
    IDC_PORT = 1003,         // port label, "USB" or "Ethernet"
    IDC_IPADDRESS = 1005,    // IPv4 address control, four octet fields
    IDC_HEADER = 1006,       // header picture
    IDC_STATUS_TEXT = 1007,  // status dialog: the status text (176, then 177 or 178)
    IDC_STATUS_ICON = 1008,  // status dialog: the animation frame
    // Made at run time below the status dialog's template controls (no resource has them).
    IDC_PROGRESS_TEXT = 1010,  // status dialog: the progress line
    IDC_PROGRESS_BAR = 1011,   // status dialog: the progress bar
};

// Runs the blocking printer exchanges (identify, status checks, boot command, send, polls).
class IBlockingRunner {
public:
    virtual ~IBlockingRunner() = default;
    // Runs `work` to its end before returning. The window keeps repainting meanwhile and takes no
    // input (no clicks, keys, close requests or timer ticks reach the workflow). The work may run
    // on another thread; an exception it throws is rethrown here, on the caller's thread.
    virtual void RunBlocking(const std::function<void()>& work) = 0;
};

// Where an installation stands, for the progress line and bar under the status text.
struct SInstallProgress {
    // Starting: the printer was switched to its update program and is given time to start it,
    // before the image goes. Sending, then Installing: the send and the checks of the printer.
    enum class EPhase { Starting, Sending, Installing };
    EPhase phase = EPhase::Sending;
    // Sending: bytes handed to the port so far of the whole image.
    std::uint64_t bytesSent = 0;
    std::uint64_t bytesTotal = 0;
    double bytesPerSecond = 0;                     // 0 until it can be measured
    std::optional<std::chrono::seconds> timeLeft;  // nullopt until it can be estimated
    // Installing: the check of the printer that comes next (1 to checksTotal), and the longest
    // time until the last check.
    int check = 0;
    int checksTotal = 0;
    std::chrono::seconds longestTimeLeft{0};
    int percent = 0;              // 0 to 100 for the bar: of the bytes while sending, of the checks after
    bool bIndeterminate = false;  // the bar shows activity without an amount (Starting)
    std::string text;             // the progress line, in the user's language
};

// The status window, dialog 136: a caption without close box, the status text 1007 and the
// animation icon 1008, and below them a progress line and a progress bar.
class IStatusView : public IBlockingRunner {
public:
    // Sets the window title.
    virtual void SetTitle(const std::string& title) = 0;
    // Sets the status text (control 1007); line breaks are "\n".
    virtual void SetStatusText(const std::string& text) = 0;
    // Shows animation frame 0 to 3 (icons 140 to 143, 48 by 48 pixels) in control 1008.
    virtual void ShowAnimationFrame(int frame) = 0;
    // Starts (or restarts) the timer `id` with the period; ticks go to CSendStatusDlg::OnTimer.
    // False when the timer cannot be started.
    virtual bool StartTimer(int id, std::chrono::milliseconds period) = 0;
    // Stops the timer `id`; nothing when it does not run.
    virtual void KillTimer(int id) = 0;
    // Shows or removes the busy cursor; calls nest (the cursor goes when every Begin has its End).
    virtual void BeginBusyCursor() = 0;
    virtual void EndBusyCursor() = 0;
    // Shows the progress line and bar. May be called from the runner's thread while RunBlocking
    // works: it must be safe to call from any thread, must not block on the user-interface thread
    // and shows the latest value soon (Qt: a queued call). Called on the user-interface thread it
    // shows the value before it returns (the full bar before the window ends).
    virtual void ShowProgress(const SInstallProgress& progress) = 0;
    // Ends the modal loop of the status window with this result (16 to 21).
    virtual void EndDialog(int result) = 0;
};

// The installer window, dialog 102.
class IInstallerView : public IBlockingRunner {
public:
    // Whether the control with this id exists in the window (a missing combo box or address
    // control is a case the workflow handles).
    virtual bool HasControl(int id) const = 0;
    // Sets a label's or a button's text (1001, 1002, 1003, 1); "&" marks the mnemonic letter.
    virtual void SetControlText(int id, const std::string& text) = 0;
    virtual void EnableControl(int id, bool enable) = 0;
    virtual void ShowControl(int id, bool show) = 0;
    virtual void SetFocus(int id) = 0;

    // Window decoration of the first initialisation steps: the about item (text 101) in the
    // window's context menu and on F1 (nothing for an empty text), the application icon (128),
    // tool tips for the controls, and the dialog font.
    virtual void PrepareWindow(const std::string& aboutItemText) = 0;
    // Makes the header image (bitmaps 138 over 139 on the button-face colour) and shows it in
    // control 1006. False when it cannot be made; the template's bitmap 137 then stays.
    virtual bool ShowHeaderImage() = 0;

    // Combo box (1000). Entries are kept in the order the workflow inserts them (it sorts).
    // Inserts an entry at `index` (0 to ComboCount(); ComboCount() appends) with its item data
    // (may be null) and returns the index it got.
    virtual int ComboInsert(int index, const std::string& text, const CPortInfo* itemData) = 0;
    virtual int ComboCount() const = 0;
    // The entry's text, or an empty text for an index out of range.
    virtual std::string ComboText(int index) const = 0;
    // The entry's item data, or null (also for an index out of range).
    virtual const CPortInfo* ComboItemData(int index) const = 0;
    // The selected entry, -1 when none.
    virtual int ComboSelection() const = 0;
    // Selects the entry (without a selection-change notification to the workflow).
    virtual void ComboSelect(int index) = 0;
    // Widens the drop-down list to the widest entry text in the combo box's font; never narrows.
    virtual void FitComboDropDown() = 0;

    // IPv4 address control (1005), address in host byte order (first octet most significant);
    // GetAddress gives 0 when the control is blank.
    virtual std::uint32_t GetAddress() const = 0;
    virtual void SetAddress(std::uint32_t hostAddress) = 0;

    // Shows or removes the busy cursor; calls nest.
    virtual void BeginBusyCursor() = 0;
    virtual void EndBusyCursor() = 0;
    // Shows the about box (template 100) with `text` in control 1009, modally.
    virtual void ShowAboutBox(const std::string& text) = 0;
    // Runs the status dialog modally, as described at the top of this file; returns its result.
    virtual int RunStatusDialog(CSendStatusDlg& status) = 0;
    // Ends the modal loop of the installer window with this result (an exit code).
    virtual void EndDialog(int result) = 0;

    // Appends entries to the combo box in one go, in the order given (the workflow has sorted
    // them); a long RIP list must not cost one insertion into the box per entry.
    virtual void ComboAppend(const std::vector<std::pair<std::string, const CPortInfo*>>& entries)
    {
        for (const auto& [text, itemData] : entries)
            ComboInsert(ComboCount(), text, itemData);
    }
};
