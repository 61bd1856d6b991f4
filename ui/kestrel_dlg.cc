/*
 * Runs a firmware installer dialog from start-up to one final exit code, drawing through the view
 * and asking through the message box. OnInitDialog hands the model list and the embedded image to
 * the updater and fills the printer combo box; OnOK then identifies the chosen printer or
 * installs, depending on whether the updater holds a port. That port is the state that separates
 * the two steps: a successful IdentifyPrinter leaves it with the updater, and going back detaches
 * it. ApplyStart has to come before OnInitDialog, which reads the values it stores. The ways out
 * meet in EndDialog, which keeps the first result.
 */
#include "ui/kestrel_dlg.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <exception>
#include <new>
#include <utility>
#include <vector>

#include "config/build_strings.h"
#include "config/exit_code.h"
#include "config/messages.h"
#include "device/target_model_list.h"
#include "device/updater.h"
#include "discovery/port_info.h"
#include "image/puf_image.h"
#include "ui/busy_cursor.h"
#include "ui/send_status_dlg.h"

namespace {

// Thrown by the initialisation steps and caught by OnInitDialog.
enum KestrelError {
    PARAMETER_ERROR = 0,
    SOCKET_INIT_ERROR = 1,
    RESOURCE_ERROR = 2,
    IMAGE_LOAD_ERROR = 3,
    IMAGE_ATTACH_ERROR = 4,
};

constexpr std::uint32_t kFirmwareResourceId = 220;
constexpr const char* kFirmwareResourceType = "FIRMWARE";
constexpr std::size_t kToolTipCharacters = 76;

// The order of a sorted combo box: without regard to case, then by the bytes.
bool SortsBefore(const std::string& a, const std::string& b)
{
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        // The cast matters: tolower is undefined for negative values, which the bytes of UTF-8
        // text above 0x7F are where char is signed.
        const int ca = std::tolower(static_cast<unsigned char>(a[i]));
        const int cb = std::tolower(static_cast<unsigned char>(b[i]));
        if (ca != cb)
            return ca < cb;
    }
    // One text is a prefix of the other here, so the shorter sorts first: "LP" before "LP-2".
    if (a.size() != b.size())
        return a.size() < b.size();
    // Reached only when the texts differ at most in case. The byte order then decides, so "ABC"
    // (0x41 first) comes before "abc" (0x61 first).
    return a < b;
}

// Nickname "Office" with model "X100" gives "Office [ X100 ] ", and no nickname gives "X100 ". The
// result is also the sort key, so a printer with a nickname sorts by it and not by its model.
std::string EntryText(const CPortInfo& info)
{
    if (!info.m_strNickName.empty())
        return info.m_strNickName + " [ " + info.m_strLongModelName + " ] ";
    return info.m_strLongModelName + " ";
}

std::uint32_t HostToNetwork(std::uint32_t host)
{
    if constexpr (std::endian::native == std::endian::big)
        return host;
    return ((host & 0xFFu) << 24) | ((host & 0xFF00u) << 8) | ((host >> 8) & 0xFF00u) | (host >> 24);
}

// The first `count` characters of a UTF-8 text; nullopt when it has no more than that.
std::optional<std::string> FirstCharacters(const std::string& text, std::size_t count)
{
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Bytes of the form 10xxxxxx continue a character, so only lead bytes are counted.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
            continue;
        // Tested at the lead byte of the next character, so the cut never splits one. A text of
        // exactly `count` characters does not get here and yields nullopt.
        if (characters == count)
            return text.substr(0, i);
        ++characters;
    }
    return std::nullopt;
}

// The text for a platform failure during initialisation (out of memory and the like).
std::string PlatformErrorText(const CStringTable& strings, const std::exception& error)
{
    const bool japanese = strings.Language() == ELanguage::Japanese;
    if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr)
        return japanese ? "メモリが不足しています。" : "Out of memory.";
    return (japanese ? "内部エラー: " : "Internal error: ") + std::string(error.what());
}

}  // namespace

// The context, view and message box are kept as references, so all three must outlive the dialog.
CKestrelDlg::CKestrelDlg(const SKestrelContext& context, IInstallerView& view, IMessageBox& messageBox)
    : m_pPortList(std::make_unique<CPortInfoList>()), m_context(context), m_view(view), m_messageBox(messageBox)
{
}

// Defined here, where CPortInfoList is a complete type, which unique_ptr needs to delete the list.
CKestrelDlg::~CKestrelDlg() = default;

// Stores the values unchecked. InitSteps later refuses a command-line run with address 0 on a
// network build or with no USB port on a USB build.
void CKestrelDlg::ApplyStart(const SDialogStart& start)
{
    m_bSocketReady = start.m_bSocketReady;
    m_bFromCommandLine = start.m_bFromCommandLine;
    m_dwAddress = start.m_dwAddress;
    m_strUsbPort = start.m_strUsbPort;
}

bool CKestrelDlg::HoldsPort() const
{
    return m_context.updater.m_pPort != nullptr;
}

void CKestrelDlg::EndDialog(int result)
{
    // The first result wins: a later call changes neither the outcome record nor the view.
    if (m_nResult)
        return;
    // Set before the view is told, so a handler called back from the view already finds the dialog
    // ended.
    m_nResult = result;
    if (m_context.pOutcome != nullptr)
        m_context.pOutcome->nExitCode = result;
    m_view.EndDialog(result);
}

void CKestrelDlg::Message(std::uint32_t id, EMessageIcon icon, const std::string& argument)
{
    // Each call overwrites the id, so the record ends up with the last message passed through
    // here.
    if (m_context.pOutcome != nullptr)
        m_context.pOutcome->nMessageId = id;
    ShowMessage(m_messageBox, m_context.strings, id, icon, argument);
}

bool CKestrelDlg::OnInitDialog()
{
    try {
        InitSteps();
    } catch (KestrelError error) {
        std::uint32_t id = IDS_FATAL_ERROR;
        int result = KestrelExitCode::FATAL_ERROR;
        // A bad parameter is the one case with its own exit code; the others share FATAL_ERROR and
        // differ at most in the message.
        switch (error) {
        case PARAMETER_ERROR:
            id = IDS_BAD_PARAMETER;
            result = KestrelExitCode::BAD_PARAMETER;
            break;
        case SOCKET_INIT_ERROR:
            id = IDS_SOCKET_INIT_FAILED;
            break;
        case IMAGE_LOAD_ERROR:
        case IMAGE_ATTACH_ERROR:
            id = IDS_CORRUPTED;
            break;
        case RESOURCE_ERROR:
            break;
        }
        Message(id, EMessageIcon::Stop);
        EndDialog(result);
    } catch (const std::exception& error) {
        // Bypasses Message because this text has no string-table id, so the outcome's nMessageId
        // is left as it was.
        m_messageBox.Show(0, PlatformErrorText(m_context.strings, error), EMessageIcon::Stop, EMessageButtons::Ok);
        EndDialog(KestrelExitCode::FATAL_ERROR);
    }
    return false;
}

// The initialisation steps; a failure throws KestrelError. The model list and the image are
// owned here until the updater takes them, so a failure before that frees them.
void CKestrelDlg::InitSteps()
{
    const CStringTable& strings = m_context.strings;
    const SBuildConfig& config = strings.Config();
    CUpdater& updater = m_context.updater;

    m_view.PrepareWindow(strings.Load(IDS_ABOUTBOX).value_or(""));
    if (m_view.HasControl(IDC_HEADER))
        m_view.ShowHeaderImage();

    // The series name is not used in this method, but ShowStep gives up early without it, so its
    // absence is made a start-up failure here.
    const auto seriesName = strings.Load(IDS_SERIES_NAME);
    const auto firmwareVersion = strings.Load(IDS_FIRMWARE_VERSION);
    const auto modelNames = strings.Load(IDS_MODEL_NAMES);
    if (!seriesName || !firmwareVersion || !modelNames)
        throw RESOURCE_ERROR;
    if (m_context.pOutcome != nullptr)
        m_context.pOutcome->nVersionTo = VersionTextToHundredths(*firmwareVersion);

    // Must be set before the first IsUsbFamily call, which tests bits 0x60 of it; with the initial
    // 0 every build would count as a network one.
    m_nPortType = GetBuildPortType(config);
    m_view.SetControlText(IDC_PORT, IsUsbFamily() ? "USB" : "Ethernet");

    auto models = std::make_unique<CTargetModelList>(VersionTextToHundredths(*firmwareVersion),
                                                     GetBuildModelCode(config), *modelNames);
    auto image = std::make_unique<CPufImage>();
    if (!image->Load(kFirmwareResourceId, kFirmwareResourceType, m_context.resources, config))
        throw IMAGE_LOAD_ERROR;
    if (!updater.Attach(models.get(), image.get()))
        throw IMAGE_ATTACH_ERROR;
    // Attach succeeded, so release() gives up both objects without deleting them. The reference
    // stays in use for the model filter below.
    const CTargetModelList& modelList = *models.release();
    (void)image.release();

    if (!m_view.HasControl(IDC_COMBO))
        throw RESOURCE_ERROR;

    if (IsUsbFamily()) {
        if (m_bFromCommandLine && m_strUsbPort.empty())
            throw PARAMETER_ERROR;
        m_view.ShowControl(IDC_IPADDRESS, false);
    } else {
        // Checked on this branch only, so a USB build starts even when the sockets could not be
        // set up.
        if (!m_bSocketReady)
            throw SOCKET_INIT_ERROR;
        if (m_bFromCommandLine) {
            if (m_dwAddress == 0)
                throw PARAMETER_ERROR;
            m_pPortList->Add(std::make_unique<CPortInfo>(std::string(), m_dwAddress, std::string()));
        } else if (m_context.readDeviceList) {
            m_context.readDeviceList(*m_pPortList);
        }
        // Sorted once and added in one go: inserting each entry into the sorted box would cost
        // time in the square of a long RIP list. A stable sort keeps entries that sort equal in
        // list order, as inserting each after its equals did.
        std::vector<std::pair<std::string, const CPortInfo*>> entries;
        for (std::size_t i = 0; i < m_pPortList->GetSize(); ++i) {
            const CPortInfo* info = m_pPortList->GetAt(i);
            if (info == nullptr || info->m_nPortKind != 0)
                continue;
            // A printer given on the command line skips this filter; its model is judged when it
            // is identified.
            if (!m_bFromCommandLine && !modelList.MatchesSuffix(info->m_strLongModelName))
                continue;
            entries.emplace_back(EntryText(*info), info);
        }
        std::stable_sort(entries.begin(), entries.end(),
                         [](const auto& a, const auto& b) { return SortsBefore(a.first, b.first); });
        m_view.ComboAppend(entries);
    }

    if (!m_bFromCommandLine) {
        const auto last = strings.Load(IsUsbFamily() ? IDS_AUTO_DETECT : IDS_USER_INPUT);
        if (!last)
            throw RESOURCE_ERROR;
        // Goes after the sorted printers with null item data, which UpdateAddressControl takes as
        // "no known address". With three printers it has index 3; with none it has index 0 and is
        // the entry selected below.
        m_view.ComboInsert(m_view.ComboCount(), *last, nullptr);
    }
    m_view.FitComboDropDown();

    // The selection must be made before ShowStep, which ends by reading it in
    // UpdateAddressControl.
    m_view.ComboSelect(0);
    ShowStep(false);
}

void CKestrelDlg::ShowStep(bool bInstallStep)
{
    const CStringTable& strings = m_context.strings;
    CUpdater& updater = m_context.updater;

    m_view.SetFocus(IDC_OK);
    m_view.EnableControl(IDC_COMBO, !bInstallStep);
    m_view.EnableControl(IDC_IPADDRESS, !bInstallStep);
    m_view.EnableControl(IDC_BACK, bInstallStep);

    const auto firmwareVersion = strings.Load(IDS_FIRMWARE_VERSION);
    const auto buttonText = strings.Load(bInstallStep ? IDS_INSTALL : IDS_NEXT);
    if (!firmwareVersion || !buttonText)
        return;

    std::string model;
    std::string from;
    if (bInstallStep) {
        model = updater.m_strModel;
        from = FormatVersion(updater.m_nDeviceVersion);
    } else {
        // Without a port in the updater, the next OnOK identifies a printer again instead of
        // installing.
        updater.DetachPort();
        const auto seriesName = strings.Load(IDS_SERIES_NAME);
        if (!seriesName)
            return;
        model = *seriesName;
        from = "-.--";
    }
    m_view.SetControlText(IDC_MODEL, model);
    m_view.SetControlText(IDC_VERSION, "From " + from + "  To " + *firmwareVersion);
    m_view.SetControlText(IDC_OK, *buttonText);

    // Has to come last: it may disable the combo box enabled above and move the focus from the
    // button to the address field.
    if (!bInstallStep)
        UpdateAddressControl();
}

void CKestrelDlg::UpdateAddressControl()
{
    if (!m_view.HasControl(IDC_COMBO) || !m_view.HasControl(IDC_IPADDRESS))
        return;
    // With one entry or none there is nothing to choose.
    if (m_view.ComboCount() <= 1)
        m_view.EnableControl(IDC_COMBO, false);
    if (IsUsbFamily())
        return;

    // The box is filtered and sorted, so its index does not match a position in the port list. The
    // printer is therefore taken from the item data, and the list size serves only as an upper
    // bound.
    const int selection = m_view.ComboSelection();
    const CPortInfo* info = selection >= 0 ? m_view.ComboItemData(selection) : nullptr;
    if (info != nullptr && static_cast<std::size_t>(selection) < m_pPortList->GetSize()) {
        // IdentifyPrinter reads the address back from this control, so filling it in is what
        // directs the connection to the selected printer.
        m_view.SetAddress(info->m_dwIPAddress);
        m_view.EnableControl(IDC_IPADDRESS, false);
        return;
    }
    m_view.EnableControl(IDC_IPADDRESS, true);
    m_view.SetFocus(IDC_IPADDRESS);
}

// The local pointer owns the port until the updater reports 0. On other results the port is closed
// here and the dialog stays on the connection step, unless a stop was requested.
void CKestrelDlg::IdentifyPrinter()
{
    CUpdater& updater = m_context.updater;
    std::unique_ptr<CPort> port;
    int statusFormat = 0;
    try {
        if (IsUsbFamily()) {
            if (m_context.createUSBPort)
                port = m_context.createUSBPort(m_nPortType);
            // The family test covers bits 0x60, but only bit 0x20 selects -1: type 0x20 gives -1
            // and type 0x40 gives 0.
            statusFormat = (m_nPortType & 0x20) != 0 ? -1 : 0;
        } else {
            const std::uint32_t host = m_view.HasControl(IDC_IPADDRESS) ? m_view.GetAddress() : 0;
            // Counts from the first Ethernet type, so PORT_TYPE_ETHERNET1 + 2 is variant 2.
            // Outside 0 to 3 no port is created.
            const int variant = m_nPortType - PORT_TYPE_ETHERNET1;
            if (variant >= 0 && variant <= 3 && m_context.createNetworkPort)
                port = m_context.createNetworkPort(variant, HostToNetwork(host));
            statusFormat = m_nPortType == PORT_TYPE_ETHERNET1 ? -1 : 0;
        }
    } catch (const std::exception& error) {
        // A port whose construction failed (the controller library could not be set up): the
        // user stays on the connection step and may try again.
        m_messageBox.Show(0, PlatformErrorText(m_context.strings, error), EMessageIcon::Stop, EMessageButtons::Ok);
        return;
    }

    int result = 1;
    {
        // The inner scope ends the busy cursor before any message box opens.
        CBusyCursor<IInstallerView> busy(m_view);
        try {
            m_view.RunBlocking([&] { result = updater.Identify(port.get(), statusFormat); });
        } catch (const std::exception&) {
            // A port that throws, or no worker thread: the printer did not answer.
            result = 1;
        }
    }
    // Done before the stop check, so that the check closes only a port still owned here.
    if (result == 0)
        (void)port.release();  // the updater owns it now
    if (StopRequested()) {
        if (port)
            port->Close();
        ReportStop(false);
        EndDialog(KestrelExitCode::CANCELED);
        return;
    }

    // Results 3 (wrong model) and 4 (up to date) also come from a printer that answered, so they
    // are recorded too. For a wrong model the version is reported as unknown.
    if (m_context.pOutcome != nullptr && (result == 0 || result == 3 || result == 4)) {
        m_context.pOutcome->strModel = updater.m_strModel;
        m_context.pOutcome->nVersionFrom = result == 3 ? -1 : updater.m_nDeviceVersion;
    }
    if (result == 0) {
        ShowStep(true);
        return;
    }
    // Closed before the message, so the connection is not held open while the box waits for the
    // user.
    if (port) {
        port->Close();
        port.reset();
    }
    switch (result) {
    case 3:
        Message(IDS_WRONG_MODEL, EMessageIcon::Exclamation, updater.m_strModel);
        break;
    case 4:
        Message(IDS_UP_TO_DATE, EMessageIcon::Information, FormatVersion(updater.m_nDeviceVersion));
        break;
    default:
        Message(IsUsbFamily() ? IDS_NO_PRINTER_USB : IDS_NO_PRINTER_NETWORK, EMessageIcon::Exclamation);
        break;
    }
}

void CKestrelDlg::RunInstall()
{
    CUpdater& updater = m_context.updater;
    int ready = 1;
    {
        CBusyCursor<IInstallerView> busy(m_view);
        try {
            m_view.RunBlocking([&] { ready = updater.CheckReady(); });
        } catch (const std::exception&) {
            ready = 1;  // as a printer that did not answer: message 167, nothing sent
        }
    }
    if (StopRequested()) {
        ReportStop(false);
        EndDialog(KestrelExitCode::CANCELED);
        return;
    }

    // Returns without ending the dialog: the port stays with the updater, and Install can be
    // pressed again.
    if (ready == 5) {
        Message(IDS_TURN_OFF_SUB_POWER, EMessageIcon::Exclamation);
        return;
    }
    // These defaults stand for any readiness result other than 0, 5 or 6: no status dialog opens,
    // and the run ends as a failed send.
    std::uint32_t message = IDS_SEND_FAILED;
    EMessageIcon icon = EMessageIcon::Stop;
    int exitCode = KestrelExitCode::INSTALL_FAILED;
    if (ready == 0 || ready == 6) {
        CSendStatusDlg status(m_context, m_messageBox, ready == 6);
        const int statusResult = m_view.RunStatusDialog(status);
        // Without the new version, a job the port left queued must not print later.
        if (statusResult != CSendStatusDlg::INSTALL_COMPLETED && updater.m_pPort != nullptr)
            updater.m_pPort->CancelPendingJob();
        switch (statusResult) {
        case CSendStatusDlg::STOPPED:
            // m_bBootSent decides both the text and the exit code: once it is set, a stop counts
            // as a failed install and not as a cancel.
            ReportStop(status.m_bBootSent);
            EndDialog(status.m_bBootSent ? KestrelExitCode::INSTALL_FAILED : KestrelExitCode::CANCELED);
            return;
        case CSendStatusDlg::INSTALL_COMPLETED:
            message = IDS_SUCCEEDED;
            icon = EMessageIcon::Information;
            exitCode = KestrelExitCode::SUCCEEDED;
            break;
        case CSendStatusDlg::SEND_FAILED:
            message = IDS_SEND_FAILED;
            break;
        case CSendStatusDlg::INSTALL_TIMEOUT:
            message = m_nPortType == PORT_TYPE_ETHERNET4 ? IDS_INSTALL_FAILED_SUM : IDS_INSTALL_FAILED;
            break;
        case CSendStatusDlg::USER_ABORT:
            // Id 0 suppresses the message box below; the user has just chosen to abort.
            message = 0;
            exitCode = KestrelExitCode::CANCELED;
            break;
        default:
            message = IDS_INSTALL_FAILED;
            break;
        }
    }
    if (message != 0)
        Message(message, icon);
    EndDialog(exitCode);
}

void CKestrelDlg::OnOK()
{
    // CheckStop must run before m_bInStep is set, because it does nothing while a step is marked
    // as running. The flag also turns away a second OK that arrives during a step.
    if (m_nResult || m_bInStep || CheckStop())
        return;
    m_bInStep = true;
    if (HoldsPort())
        RunInstall();
    else
        IdentifyPrinter();
    m_bInStep = false;
}

bool CKestrelDlg::StopRequested() const
{
    return m_context.stopRequested && m_context.stopRequested();
}

bool CKestrelDlg::CheckStop()
{
    if (m_nResult || m_bInStep || !StopRequested())
        return false;
    ReportStop(false);
    EndDialog(KestrelExitCode::CANCELED);
    return true;
}

void CKestrelDlg::ReportStop(bool bPrinterTouched)
{
    if (!m_context.reportStop)
        return;
    const bool japanese = m_context.strings.Language() == ELanguage::Japanese;
    if (!bPrinterTouched)
        m_context.reportStop(japanese ? "中断しました。プリンタには何も送っていないので、プリンタは元のままです。"
                                      : "Stopped before anything was sent: the printer is unchanged.");
    else
        m_context.reportStop(
            japanese ? "中断しました。プリンタは更新プログラムのまま、ファームウェアを待っているか、"
                       "インストール中の可能性があります。インストーラをもう一度実行すると回復します。"
                     : "Stopped after the printer was switched to its update program: it may be waiting for the "
                       "firmware or still installing it. Run the installer again to recover it.");
}

void CKestrelDlg::OnBack()
{
    if (!m_nResult)
        ShowStep(false);
}

void CKestrelDlg::OnCancel()
{
    if (m_nResult)
        return;
    // No printer has been identified yet, so there is nothing to confirm.
    if (!HoldsPort()) {
        EndDialog(KestrelExitCode::CANCELED);
        return;
    }
    if (ConfirmExit(m_messageBox, m_context.strings)) {
        // ConfirmExit does not go through Message, so its id is recorded here, and only when the
        // user agrees to leave.
        if (m_context.pOutcome != nullptr)
            m_context.pOutcome->nMessageId = IDS_CONFIRM_EXIT;
        EndDialog(KestrelExitCode::CANCELED);
    }
}

void CKestrelDlg::Abandon()
{
    EndDialog(KestrelExitCode::CANCELED);
}

void CKestrelDlg::OnComboSelChange()
{
    UpdateAddressControl();
}

void CKestrelDlg::OnAboutBox()
{
    const auto seriesName = m_context.strings.Load(IDS_SERIES_NAME);
    const auto firmwareVersion = m_context.strings.Load(IDS_FIRMWARE_VERSION);
    std::string text;
    // If either string is missing, the box still opens, with an empty text.
    if (seriesName && firmwareVersion)
        text = *seriesName + "  Version " + *firmwareVersion;
    m_view.ShowAboutBox(text);
}

std::optional<std::string> CKestrelDlg::ComboToolTipText() const
{
    const int selection = m_view.ComboSelection();
    if (selection < 0)
        return std::nullopt;
    std::string text = m_view.ComboText(selection);
    // An 80-character entry becomes its first 76 characters plus "...", while one of exactly 76 is
    // returned whole.
    if (auto head = FirstCharacters(text, kToolTipCharacters))
        return *head + "...";
    return text;
}
