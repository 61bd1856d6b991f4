#pragma once
// The console front end for unattended runs (--unattended): the installer workflow without a
// display. It takes the first entry of the connection step, presses Next, then Install; message
// boxes and the status texts become lines on standard error, with progress at a steady rate.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>

#include "ui/installer_dialog_runner.h"
#include "config/message_box.h"
#include "ports/port.h"
#include "ui/kestrel_context.h"

class CKestrelDlg;
class IInstallerView;

class CConsoleFrontEnd : public IMessageBox, public IInstallerDialogRunner {
public:
    // While the printer asks for its sub power to be switched off (message 165), Install is
    // pressed again at this interval for at most this long; then the run ends as Cancel would.
    static constexpr std::chrono::seconds kRetryInterval{5};
    static constexpr std::chrono::seconds kRetryLimit{120};

    // `context` must outlive the front end; its clock paces the run. Lines go to `err`.
    CConsoleFrontEnd(const SKestrelContext& context, std::ostream& err);

    // One line on the error stream: the kind (error, warning, information, question) and the
    // text. A question is answered with its default, No.
    EMessageResult Show(std::uint32_t id, const std::string& text, EMessageIcon icon, EMessageButtons buttons) override;
    // Runs the installer dialog unattended; returns the exit code the desktop run would give.
    int RunModal(const SDialogStart& start) override;

    // Writes one line "QX70Firm200: <kind>: <text>" with the text's lines joined and control
    // characters (which a printer may send in its model name) replaced.
    void WriteLine(const std::string& kind, const std::string& text);

private:
    // One line "printer: ..." and the outcome's printer: the RIP list's nickname and address, the
    // address given, or the USB port.
    void NamePrinter(const IInstallerView& view, const SDialogStart& start);
    void PressInstallUntilDone(CKestrelDlg& dlg);

    const SKestrelContext& m_context;
    std::ostream& m_err;
    std::mutex m_mutex;
};

// The text as one printable line: lines joined by single blanks, blanks at the ends trimmed,
// control characters (C0, DEL, C1) and invalid UTF-8 replaced by "?".
std::string ConsoleLine(const std::string& text);

// A USB printer for the printer line: "on USB, print queue Vantor_QX-70, serial QX70SIM0001"
// or "on USB at /dev/usb/lp0, serial ..." (the serial only when known).
std::string UsbPrinterName(const SPortPrinter& printer);
