/*
 * Takes the installer's main dialog through its start and its two steps, with scripted ports, a
 * fake view and a message box that records what it is asked to show. Start options go in through
 * ApplyStart before OnInitDialog, which attaches the image to the updater and fills the printer
 * list, or ends the dialog with a message and an exit code. On the connection step OnOK makes a
 * port and asks the printer who it is. Only an accepted printer leads to the install step, and the
 * port is then held until Back drops it or the run ends.
 */
#include "ui/kestrel_dlg.h"

#include <gtest/gtest.h>

#include "workflow_fixture.h"

namespace {

using KestrelExitCode::BAD_PARAMETER;
using KestrelExitCode::CANCELED;
using KestrelExitCode::FATAL_ERROR;

// Holds no entries, so looking up the image in it fails. It lives as long as the program because
// the fixture keeps only a pointer to it.
const CResourceTable kNoResources;

// A device list entry as the RIP application writes it; `ip` is the "uchIP" number.
std::string Entry(const std::string& nick, const std::string& model, int kind, long long ip,
                  const std::string& usbPort = "")
{
    // The texts go in as they are, without XML escaping, so names used here must not contain
    // markup characters. Kind 0 marks a network printer in these tests and kind 1 a USB one.
    return "<DeviceInfo><strNickName>" + nick + "</strNickName><strLongModelName>" + model +
           "</strLongModelName><ePortType>" + std::to_string(kind) + "</ePortType><uchIP>" + std::to_string(ip) +
           "</uchIP><strUSBPortName>" + usbPort + "</strUSBPortName></DeviceInfo>";
}

// "uchIP" numbers: the address's bytes in network order read as a little-endian integer.
constexpr long long kIp192_168_0_10 = 0x0A00A8C0;
constexpr long long kIp10_0_0_7 = 0x0700000A;

// One start that must fail. The four fields from socketReady to usbPort, leaving out the port
// type, are handed to ApplyStart in that order.
struct SInitFailure {
    const char* name;
    const char* portType;
    bool socketReady;
    bool fromCommandLine;
    // Zero together with fromCommandLine stands for an address that could not be parsed, unless
    // usbPort is set.
    std::uint32_t address;
    const char* usbPort;
    std::uint32_t expectedMessage;
    int expectedResult;
};

class CInitTest : public CWorkflowTest {};

// Each row has its own box, view and updater, so nothing recorded for one failure can satisfy the
// next.
TEST_F(CInitTest, FailuresShowTheirMessageAndEndAtOnce)
{
    const SInitFailure cases[] = {
        {"network stack down", "Ethernet1", false, false, 0, "", IDS_SOCKET_INIT_FAILED, FATAL_ERROR},
        {"network stack down, even with -i", "Ethernet2", false, true, Host(10, 0, 0, 5), "", IDS_SOCKET_INIT_FAILED,
         FATAL_ERROR},
        {"-u on a network build", "Ethernet1", true, true, 0, "USB001", IDS_BAD_PARAMETER, BAD_PARAMETER},
        {"-i address that did not parse", "Ethernet3", true, true, 0, "", IDS_BAD_PARAMETER, BAD_PARAMETER},
        {"-i on a USB build", "DLL_USB", true, true, Host(10, 0, 0, 5), "", IDS_BAD_PARAMETER, BAD_PARAMETER},
        {"-i on a USB printer-class build", "USB", true, true, Host(10, 0, 0, 5), "", IDS_BAD_PARAMETER, BAD_PARAMETER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CRecordingMessageBox box;
        CFakeInstallerView view(m_clock);
        CUpdater updater;
        // Has to come before the string table is built, since the table is made from the
        // configuration this changes.
        UseBuild(c.portType);
        CStringTable strings(ELanguage::English, m_config);
        // The port makers are left null because each of these starts must fail before a port is
        // needed. The list reader fails the test if it is called, which proves the device list is
        // not touched either.
        SKestrelContext context{strings,
                                m_clock,
                                updater,
                                EmbeddedResources(),
                                nullptr,
                                nullptr,
                                [](CPortInfoList&) {
                                    ADD_FAILURE() << "device list read";
                                    return 0;
                                },
                                m_counters,
                                nullptr};
        CKestrelDlg dlg(context, view, box);
        dlg.ApplyStart({c.socketReady, c.fromCommandLine, c.address, c.usbPort});
        EXPECT_FALSE(dlg.OnInitDialog());
        EXPECT_EQ(box.Ids(), std::vector<std::uint32_t>{c.expectedMessage});
        // Stops the case before m_shown[0] is read, which would be out of range if no box had been
        // shown.
        ASSERT_FALSE(box.m_shown.empty());
        EXPECT_EQ(box.m_shown[0].icon, EMessageIcon::Stop);
        EXPECT_EQ(view.m_nResult, c.expectedResult);
        EXPECT_EQ(view.ComboCount(), 0);
    }
}

TEST_F(CInitTest, MissingBuildStringIsFatal)
{
    // Build strings are stored from IDS_INSTALLER_FILE upwards, so a string's index is its id
    // minus that one. Emptying the entry makes the string missing, which is different from blank.
    m_config.buildStrings[IDS_SERIES_NAME - IDS_INSTALLER_FILE].reset();
    Open();
    EXPECT_EQ(m_box.Ids(), std::vector<std::uint32_t>{IDS_FATAL_ERROR});
    EXPECT_EQ(m_view.m_nResult, FATAL_ERROR);
    // The missing string is noticed before the image is attached.
    EXPECT_EQ(m_updater.m_pImage, nullptr);
}

TEST_F(CInitTest, MissingComboBoxIsFatalAfterTheImageIsAttached)
{
    // Strings and image are in order and only the control is absent, so the message is the general
    // fatal error and not the one for a corrupted image.
    m_view.m_missing.insert(IDC_COMBO);
    Open();
    EXPECT_EQ(m_box.Ids(), std::vector<std::uint32_t>{IDS_FATAL_ERROR});
    EXPECT_EQ(m_view.m_nResult, FATAL_ERROR);
}

TEST_F(CInitTest, ImageThatCannotBeLoadedOrDoesNotMatchTheBuildIsCorrupted)
{
    // Set before Open, so that the dialog is created with the empty table.
    m_pResources = &kNoResources;
    Open();
    EXPECT_EQ(m_box.Ids(), std::vector<std::uint32_t>{IDS_CORRUPTED});
    EXPECT_EQ(m_view.m_nResult, FATAL_ERROR);

    // The embedded image says 2.00; a build that says 1.99 refuses it, and the updater stays empty.
    CRecordingMessageBox box;
    CFakeInstallerView view(m_clock);
    CUpdater updater;
    // A configuration of its own, changed before the string table is built from it; the fixture's
    // stays as it was.
    SBuildConfig config = BuildConfig();
    config.buildStrings[IDS_FIRMWARE_VERSION - IDS_INSTALLER_FILE] = "1.99";
    CStringTable strings(ELanguage::English, config);
    SKestrelContext context{strings, m_clock, updater, EmbeddedResources(), nullptr, nullptr, nullptr, m_counters};
    CKestrelDlg dlg(context, view, box);
    dlg.ApplyStart(m_start);
    dlg.OnInitDialog();
    EXPECT_EQ(box.Ids(), std::vector<std::uint32_t>{IDS_CORRUPTED});
    EXPECT_EQ(view.m_nResult, FATAL_ERROR);
    // A refused image leaves no models behind either, so the updater is never half filled.
    EXPECT_EQ(updater.m_pModels, nullptr);
    EXPECT_EQ(updater.m_pImage, nullptr);
}

TEST_F(CInitTest, NetworkBuildOffersTheMatchingPrintersOfTheDeviceListSorted)
{
    UseBuild("Ethernet2");
    // Two of the six entries should remain. "QX-70" and "Vantor QX-70" name the supported model;
    // "QX-70 Vantor" and "QX-70 QX-70" contain the same words but do not match, and the USB
    // printer does not belong to a network build. The byte order mark in front must not upset the
    // reading.
    m_strDeviceList = "\xEF\xBB\xBF<List>" + Entry("Room 2", "Vantor QX-70", 0, kIp10_0_0_7) +
                      Entry("", "QX-70", 0, kIp192_168_0_10) + Entry("", "QX-70 Vantor", 0, kIp192_168_0_10) +
                      Entry("", "QX-70 QX-70", 0, kIp192_168_0_10) + Entry("usb", "QX-70", 1, 0, "USB001") + "</List>";
    Open();
    ASSERT_FALSE(m_view.m_nResult);
    EXPECT_EQ(m_nDeviceListReads, 1);
    // An entry without a nickname shows the model and a space, one with a nickname shows the model
    // in brackets. "Room 2" comes first in the list but is sorted behind "QX-70".
    EXPECT_EQ(m_view.ComboTexts(), (std::vector<std::string>{"QX-70 ", "Room 2 [ Vantor QX-70 ] ",
                                                             "User Input (Fill in IP address below)"}));
    // No printer record hangs on the "User Input" entry, and code that reads the item data must
    // expect null there.
    EXPECT_EQ(m_view.ComboItemData(2), nullptr);
    EXPECT_EQ(m_view.m_nFitCalls, 1);

    // The first entry is chosen: its address, locked.
    EXPECT_EQ(m_view.ComboSelection(), 0);
    EXPECT_EQ(m_view.GetAddress(), Host(192, 168, 0, 10));
    EXPECT_TRUE(m_view.Enabled(IDC_COMBO));
    EXPECT_FALSE(m_view.Enabled(IDC_IPADDRESS));
    EXPECT_FALSE(m_view.Enabled(IDC_BACK));
    EXPECT_EQ(m_view.Text(IDC_PORT), "Ethernet");
    EXPECT_EQ(m_view.Text(IDC_MODEL), "Nimbleset Series");
    // The version the printer runs is unknown until it has been identified, so dashes hold its
    // place.
    EXPECT_EQ(m_view.Text(IDC_VERSION), "From -.--  To 2.00");
    EXPECT_EQ(m_view.Text(IDC_OK), "&Next");
    EXPECT_EQ(m_view.m_strAboutItem, "&About Firmware Installer...");

    // Moving the selection and telling the dialog about it are two steps here, so the handler is
    // called by hand.
    m_view.ComboSelect(1);
    m_pDlg->OnComboSelChange();
    EXPECT_EQ(m_view.GetAddress(), Host(10, 0, 0, 7));

    // "User Input" unlocks the address control and keeps what it showed.
    m_view.ComboSelect(2);
    m_pDlg->OnComboSelChange();
    EXPECT_TRUE(m_view.Enabled(IDC_IPADDRESS));
    EXPECT_EQ(m_view.m_nFocus, IDC_IPADDRESS);
    EXPECT_EQ(m_view.GetAddress(), Host(10, 0, 0, 7));
}

TEST_F(CInitTest, EmptyDeviceListLeavesOnlyUserInput)
{
    UseBuild("Ethernet1");
    Open();
    EXPECT_EQ(m_view.ComboTexts(), std::vector<std::string>{"User Input (Fill in IP address below)"});
    // With a single entry there is nothing to choose, so the box is locked and the address field
    // takes the focus.
    EXPECT_FALSE(m_view.Enabled(IDC_COMBO));
    EXPECT_TRUE(m_view.Enabled(IDC_IPADDRESS));
    EXPECT_EQ(m_view.m_nFocus, IDC_IPADDRESS);
}

TEST_F(CInitTest, AddressFromTheCommandLineIsTheOnlyEntry)
{
    UseBuild("Ethernet1");
    // A matching printer is put in the list on purpose: without it, an ignored list would look the
    // same as an empty one.
    m_strDeviceList = Entry("", "QX-70", 0, kIp192_168_0_10);
    StartedWithAddress(Host(10, 0, 0, 5));
    Open();
    EXPECT_EQ(m_nDeviceListReads, 0);
    // The entry has neither nickname nor model, which leaves only the space that ends every
    // printer text.
    EXPECT_EQ(m_view.ComboTexts(), std::vector<std::string>{" "});
    EXPECT_FALSE(m_view.Enabled(IDC_COMBO));
    EXPECT_FALSE(m_view.Enabled(IDC_IPADDRESS));
    EXPECT_EQ(m_view.GetAddress(), Host(10, 0, 0, 5));
}

TEST_F(CInitTest, UsbBuildOffersAutomaticDetectionAndHidesTheAddress)
{
    UseBuild("DLL_USB");
    // This network printer must not turn up in a USB build, and the list is not even read.
    m_strDeviceList = Entry("", "QX-70", 0, kIp192_168_0_10);
    Open();
    EXPECT_EQ(m_nDeviceListReads, 0);
    EXPECT_EQ(m_view.ComboTexts(), std::vector<std::string>{"Automatic Detection"});
    EXPECT_EQ(m_view.m_shown[IDC_IPADDRESS], false);
    EXPECT_EQ(m_view.Text(IDC_PORT), "USB");
    EXPECT_FALSE(m_view.Enabled(IDC_COMBO));
}

class CIdentifyTest : public CWorkflowTest {};

// Each row presses Next once against a printer that cannot be updated. The dialog must name the
// reason, stay open and let go of the port, so that another press can start afresh.
TEST_F(CIdentifyTest, RefusedPrinterKeepsTheConnectionStepAndItsPortIsDiscarded)
{
    struct SCase {
        const char* name;
        const char* portType;
        // nullopt leaves the port without a reply, while an empty string is a reply that cannot be
        // read. Both end in the same message.
        std::optional<std::string> reply;
        std::uint32_t message;
        EMessageIcon icon;
        // Only a telling part of the message is compared, enough to see that the right model or
        // version was filled in.
        const char* inText;
    };
    const SCase cases[] = {
        {"no answer, network", "Ethernet1", std::nullopt, IDS_NO_PRINTER_NETWORK, EMessageIcon::Exclamation,
         "Fill in IP address"},
        {"no answer, USB", "DLL_USB", std::nullopt, IDS_NO_PRINTER_USB, EMessageIcon::Exclamation, "USB cable"},
        {"unreadable reply", "Ethernet3", "", IDS_NO_PRINTER_NETWORK, EMessageIcon::Exclamation, "printer"},
        {"other model", "Ethernet2", kReplyOtherModel, IDS_WRONG_MODEL, EMessageIcon::Exclamation,
         "doesn't support QX-99."},
        {"up to date", "Ethernet4", kReplyNew, IDS_UP_TO_DATE, EMessageIcon::Information, "Current version is 2.00."},
        {"no version", "Ethernet1", "MDL:QX-70;", IDS_UP_TO_DATE, EMessageIcon::Information, "Current version is ---."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CRecordingMessageBox box;
        CFakeInstallerView view(m_clock);
        CUpdater updater;
        UseBuild(c.portType);
        CStringTable strings(ELanguage::English, m_config);
        CFakePort* port = new CFakePort();
        auto log = port->Log();
        if (c.reply)
            port->Reply(*c.reply);
        // Both port makers hand out this one port, so a row works for network and USB builds
        // alike. It is moved out on the first request, and a second request would get null.
        std::unique_ptr<CPort> owned(port);
        auto take = [&owned] { return std::move(owned); };
        SKestrelContext context{strings,
                                m_clock,
                                updater,
                                EmbeddedResources(),
                                [&](int, std::uint32_t) { return take(); },
                                [&](std::int32_t) { return take(); },
                                nullptr,
                                m_counters};
        CKestrelDlg dlg(context, view, box);
        dlg.ApplyStart(m_start);
        dlg.OnInitDialog();
        view.SetAddress(Host(10, 0, 0, 9));
        dlg.OnOK();

        ASSERT_EQ(box.m_shown.size(), 1u);
        EXPECT_EQ(box.m_shown[0].id, c.message);
        EXPECT_EQ(box.m_shown[0].icon, c.icon);
        EXPECT_NE(box.m_shown[0].text.find(c.inText), std::string::npos) << box.m_shown[0].text;
        EXPECT_FALSE(view.m_nResult);
        EXPECT_FALSE(dlg.HoldsPort());
        // Closed once and destroyed once: refusing the printer must neither leak the port nor
        // close it twice. The log can still be read although the port is gone.
        EXPECT_EQ(log->Count("Close"), 1) << log->Dump();
        EXPECT_EQ(log->Destructions(), 1);
        EXPECT_TRUE(view.m_bBusyDuringBlocking);
        EXPECT_EQ(view.m_nBusy, 0);
    }
}

TEST_F(CIdentifyTest, PortTypeWithoutPortReportsNoPrinter)
{
    UseBuild("Ethernet5");  // not a connection kind: port type 0
    Open();
    m_pDlg->OnOK();
    // The network port maker is not called at all, and the user sees the same message as for a
    // printer that does not answer.
    EXPECT_TRUE(m_networkRequests.empty());
    EXPECT_EQ(m_box.Ids(), std::vector<std::uint32_t>{IDS_NO_PRINTER_NETWORK});
}

TEST_F(CIdentifyTest, UsbBuildsMakeTheirPortFromTheBuildCode)
{
    UseBuild("DLL_USB");
    NextPort().Reply(kReplyOld);
    Open();
    m_pDlg->OnOK();
    EXPECT_EQ(m_usbRequests, std::vector<std::int32_t>{0x41});
    EXPECT_TRUE(m_pDlg->HoldsPort());
    // Identifying the printer also settles the status format: 0 for this build, -1 for the
    // Ethernet1 build in the next test.
    EXPECT_EQ(m_updater.m_nStatusFormat, 0);
}

TEST_F(CIdentifyTest, AcceptedPrinterShowsTheInstallStepAndBackDropsIt)
{
    auto log = OpenOnInstallStep();
    // 10.0.0.5 in network byte order: the bytes 0A 00 00 05 in memory.
    ASSERT_EQ(m_networkRequests.size(), 1u);
    EXPECT_EQ(m_networkRequests[0].first, 0);
    const std::uint32_t net = m_networkRequests[0].second;
    // Looks at the bytes in memory rather than at the number, so the check holds whatever the byte
    // order of the machine running it.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&net);
    EXPECT_EQ((std::vector<int>{bytes[0], bytes[1], bytes[2], bytes[3]}), (std::vector<int>{10, 0, 0, 5}));
    EXPECT_EQ(m_updater.m_nStatusFormat, -1);

    EXPECT_TRUE(m_box.m_shown.empty());
    EXPECT_EQ(m_view.Text(IDC_MODEL), "QX-70");
    EXPECT_EQ(m_view.Text(IDC_VERSION), "From 1.50  To 2.00");
    EXPECT_EQ(m_view.Text(IDC_OK), "Install");
    // The connection can no longer be edited, because the port already held belongs to the address
    // chosen before.
    EXPECT_FALSE(m_view.Enabled(IDC_COMBO));
    EXPECT_FALSE(m_view.Enabled(IDC_IPADDRESS));
    EXPECT_TRUE(m_view.Enabled(IDC_BACK));
    EXPECT_EQ(m_view.m_nFocus, IDC_OK);

    // Back has to release the port and also undo what identification showed: the series name
    // replaces the model and the dashes replace version 1.50.
    m_pDlg->OnBack();
    EXPECT_FALSE(m_pDlg->HoldsPort());
    EXPECT_EQ(log->Count("Close"), 1);
    EXPECT_EQ(log->Destructions(), 1);
    EXPECT_EQ(m_view.Text(IDC_MODEL), "Nimbleset Series");
    EXPECT_EQ(m_view.Text(IDC_VERSION), "From -.--  To 2.00");
    EXPECT_EQ(m_view.Text(IDC_OK), "&Next");
    EXPECT_FALSE(m_view.Enabled(IDC_BACK));

    // Next identifies anew, with a new port.
    NextPort().Reply(kReplyOld);
    // The second port request shows that nothing is reused from the first identification, so a
    // printer swapped in the meantime is noticed.
    m_pDlg->OnOK();
    EXPECT_EQ(m_networkRequests.size(), 2u);
    EXPECT_TRUE(m_pDlg->HoldsPort());
}

TEST_F(CIdentifyTest, CancelEndsAtOnceOnTheConnectionStepAndAsksOnTheInstallStep)
{
    UseBuild("Ethernet1");
    Open();
    // No port is held yet and nothing would be lost, so the dialog ends without a question.
    m_pDlg->OnCancel();
    EXPECT_TRUE(m_box.m_shown.empty());
    EXPECT_EQ(m_view.m_nResult, CANCELED);
}

TEST_F(CIdentifyTest, CancelOnTheInstallStepNeedsYes)
{
    auto log = OpenOnInstallStep();
    // The first Cancel gets No and must change nothing: the dialog stays open and keeps its port.
    // The second gets Yes.
    m_box.m_answers = {EMessageResult::No, EMessageResult::Yes};
    m_pDlg->OnCancel();
    EXPECT_EQ(m_box.Ids(), std::vector<std::uint32_t>{IDS_CONFIRM_EXIT});
    EXPECT_EQ(m_box.m_shown[0].buttons, EMessageButtons::YesNo);
    EXPECT_FALSE(m_view.m_nResult);
    EXPECT_TRUE(m_pDlg->HoldsPort());

    m_pDlg->OnCancel();
    EXPECT_EQ(m_view.m_nResult, CANCELED);
    EXPECT_EQ(log->Count("Close"), 0);  // the port is not closed first
}

TEST_F(CIdentifyTest, ToolTipShowsTheSelectedEntryCutAt76Characters)
{
    UseBuild("Ethernet1");
    // The bracketed model takes 11 characters, so a nickname of 65 makes a text of exactly 76, the
    // longest that is shown uncut.
    const std::string nick76(76 - std::string(" [ QX-70 ] ").size(), 'n');
    const std::string nickLong(90, 'l');
    // The long name is second in the list but sorts first, 'l' before 'n', and therefore has index
    // 0 below.
    m_strDeviceList = Entry(nick76, "QX-70", 0, kIp10_0_0_7) + Entry(nickLong, "QX-70", 0, kIp192_168_0_10);
    Open();
    ASSERT_EQ(m_view.ComboText(1), nick76 + " [ QX-70 ] ");
    ASSERT_EQ(m_view.ComboText(0), nickLong + " [ QX-70 ] ");

    // A text over the limit keeps its first 76 characters and gains three dots, 79 in all.
    EXPECT_EQ(m_pDlg->ComboToolTipText(), nickLong.substr(0, 76) + "...");
    m_view.ComboSelect(1);
    EXPECT_EQ(m_pDlg->ComboToolTipText(), nick76 + " [ QX-70 ] ");
    // With nothing selected there is no text to show, which is reported as no value and not as an
    // empty string.
    m_view.ComboSelect(-1);
    EXPECT_EQ(m_pDlg->ComboToolTipText(), std::nullopt);
}

TEST_F(CIdentifyTest, AboutBoxNamesSeriesAndVersion)
{
    UseBuild("Ethernet1");
    Open();
    // Works on the connection step, before any printer is known: the version shown is the one to
    // be installed.
    m_pDlg->OnAboutBox();
    EXPECT_EQ(m_view.m_aboutTexts, std::vector<std::string>{"Nimbleset Series  Version 2.00"});
}

}  // namespace
