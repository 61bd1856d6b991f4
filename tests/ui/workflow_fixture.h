#pragma once
// A small world for the installer workflow: the build configuration with a chosen connection
// kind, a fresh updater, scripted ports from the factories, a recording view and message box,
// and a clock that moves only when the workflow waits.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "config/build_config.h"
#include "config/exit_code.h"
#include "app/kestrel_app.h"
#include "config/messages.h"
#include "device/updater.h"
#include "discovery/device_list.h"
#include "fakes/fake_port.h"
#include "fakes/fake_timer.h"
#include "fakes/fake_view.h"
#include "platform/resources.h"
#include "ui/kestrel_context.h"
#include "ui/kestrel_dlg.h"

// Identification texts of a QX-70 as its ports give them.
inline const std::string kReplyOld = "MDL:QX-70;VER:1.50;STATUS:80000000;";             // 1.50, ready
inline const std::string kReplyOldRecords = "MDL:QX-70;VER:1.50;STATUS:010880000000;";  // ready, records
inline const std::string kReplyNotReady = "MDL:QX-70;VER:1.50;STATUS:00000000;";        // status bit 31 clear
inline const std::string kReplyIpl = "MDL:QX-70;VER:1.50;MODE:IPL;";
inline const std::string kReplyNew = "MDL:QX-70;VER:2.00;";
inline const std::string kReplyOtherModel = "MDL:QX-99;VER:1.00;";

inline std::uint32_t Host(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d)
{
    return (std::uint32_t{a} << 24) | (std::uint32_t{b} << 16) | (std::uint32_t{c} << 8) | d;
}

class CWorkflowTest : public testing::Test {
protected:
    // The connection kind of the build under test (build string 205).
    void UseBuild(const char* portType) { m_config.buildStrings[IDS_PORT_TYPE - IDS_INSTALLER_FILE] = portType; }
    void StartedWithAddress(std::uint32_t host)
    {
        m_start.m_bFromCommandLine = true;
        m_start.m_dwAddress = host;
    }

    // The port the factories hand out next; ports are handed out in the order they were made.
    CFakePort& NextPort()
    {
        m_ports.push_back(std::make_unique<CFakePort>());
        m_logs.push_back(m_ports.back()->Log());
        return *m_ports.back();
    }

    // Builds the string table and the context over the fixture's fakes.
    void MakeContext()
    {
        m_pStrings = std::make_unique<CStringTable>(ELanguage::English, m_config);
        m_pContext = std::make_unique<SKestrelContext>(SKestrelContext{
            *m_pStrings,
            m_clock,
            m_updater,
            *m_pResources,
            [this](int variant, std::uint32_t netAddress) {
                m_networkRequests.emplace_back(variant, netAddress);
                return TakePort();
            },
            [this](std::int32_t portType) {
                m_usbRequests.push_back(portType);
                return TakePort();
            },
            [this](CPortInfoList& list) {
                ++m_nDeviceListReads;
                return static_cast<int>(ParseDeviceList(m_strDeviceList, list));
            },
            m_counters,
            &m_outcome,
            {},
            {},
        });
    }

    // Builds the context and the dialog and runs its initialisation.
    void Open()
    {
        MakeContext();
        m_pDlg = std::make_unique<CKestrelDlg>(*m_pContext, m_view, m_box);
        m_pDlg->ApplyStart(m_start);
        m_pDlg->OnInitDialog();
    }

    // Opens an Ethernet1 build started with an address and identifies a 1.50 printer whose
    // later replies follow `replies`. Returns the port's log.
    std::shared_ptr<CFakePortLog> OpenOnInstallStep(const std::vector<std::string>& replies = {})
    {
        UseBuild("Ethernet1");
        StartedWithAddress(Host(10, 0, 0, 5));
        CFakePort& port = NextPort();
        port.Reply(kReplyOld);
        for (const auto& reply : replies)
            port.Reply(reply);
        auto log = port.Log();
        Open();
        m_pDlg->OnOK();
        EXPECT_TRUE(m_pDlg->HoldsPort()) << m_box.Ids().size();
        return log;
    }

    std::unique_ptr<CPort> TakePort()
    {
        if (m_nNextPort >= m_ports.size())
            return nullptr;
        return std::move(m_ports[m_nNextPort++]);
    }

    SBuildConfig m_config = BuildConfig();
    const IResources* m_pResources = &EmbeddedResources();
    SDialogStart m_start{true, false, 0, {}};
    std::string m_strDeviceList;
    CManualClock m_clock;
    CUpdater m_updater;
    SStatusCounters m_counters;
    SInstallOutcome m_outcome;
    CRecordingMessageBox m_box;
    CFakeInstallerView m_view{m_clock};
    std::unique_ptr<CStringTable> m_pStrings;
    std::unique_ptr<SKestrelContext> m_pContext;
    std::unique_ptr<CKestrelDlg> m_pDlg;

    std::vector<std::unique_ptr<CFakePort>> m_ports;
    std::vector<std::shared_ptr<CFakePortLog>> m_logs;
    std::size_t m_nNextPort = 0;
    std::vector<std::pair<int, std::uint32_t>> m_networkRequests;
    std::vector<std::int32_t> m_usbRequests;
    int m_nDeviceListReads = 0;
};
