/*
 * Drives the real dialog workflow against fakes that a test scripts through the fixture's members.
 * A test first sets build, start options, records and ports, then calls Open, which wires strings,
 * context, window, workflow and actions together and starts the dialog. From then on the workflow
 * reaches back through callbacks, which hand out the queued ports in order and note the network
 * addresses asked for.
 */
#pragma once
// A Qt application for the widget tests, and a small world that runs the real workflow in the
// real Qt window: the build configuration with a chosen connection kind, a fresh updater, scripted
// ports, the RIP list as records, and a recording message box.
#include <gtest/gtest.h>

#include <QApplication>

#include <memory>
#include <string>
#include <vector>

#include "config/build_config.h"
#include "config/messages.h"
#include "device/updater.h"
#include "discovery/port_info.h"
#include "fakes/fake_port.h"
#include "fakes/fake_timer.h"
#include "fakes/fake_view.h"
#include "platform/resources.h"
#include "ui/kestrel_context.h"
#include "ui/kestrel_dlg.h"
#include "ui/qt/kestrel_actions.h"
#include "ui/qt/qt_installer_dialog.h"

// Packs the first octet into the top byte: Host(192, 168, 0, 10) gives 0xC0A8000A. Each octet is
// widened before its shift, since a plain uint8_t would promote to signed int and 192 << 24 does
// not fit there.
inline constexpr std::uint32_t Host(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d)
{
    return (std::uint32_t{a} << 24) | (std::uint32_t{b} << 16) | (std::uint32_t{c} << 8) | d;
}

struct SRipEntry {
    std::string longModelName;
    std::uint32_t address;
    std::string nickName;
};

class CQtWorld : public testing::Test {
protected:
    // Call before Open, which builds the string table from m_config. The index is the id's
    // distance from IDS_INSTALLER_FILE, the base of the array.
    void UseBuild(const char* portType) { m_config.buildStrings[IDS_PORT_TYPE - IDS_INSTALLER_FILE] = portType; }

    // Queues a port and returns it for scripting. The reference survives further calls because the
    // vector holds pointers, but once TakePort has handed the port over, its new owner decides how
    // long it lives.
    CFakePort& NextPort()
    {
        m_ports.push_back(std::make_unique<CFakePort>());
        return *m_ports.back();
    }

    // Makes the window and the workflow and runs the initialisation.
    void Open(ELanguage language = ELanguage::English)
    {
        m_pStrings = std::make_unique<CStringTable>(language, m_config);
        m_pContext = std::make_unique<SKestrelContext>(SKestrelContext{
            *m_pStrings,
            m_clock,
            m_updater,
            EmbeddedResources(),
            [this](int, std::uint32_t netAddress) {
                // Noted before the port is taken, so an attempt that finds no port left is
                // recorded too.
                m_netAddresses.push_back(netAddress);
                return TakePort();
            },
            [this](std::int32_t) { return TakePort(); },
            [this](CPortInfoList& list) {
                // m_rip is read at each call, so records changed after Open show up in the next
                // search.
                for (const SRipEntry& entry : m_rip)
                    list.Add(std::make_unique<CPortInfo>(entry.longModelName, entry.address, entry.nickName));
                return static_cast<int>(m_rip.size());
            },
            m_counters,
            nullptr,
            {},
            {},
        });
        m_pWindow = std::make_unique<CQtInstallerDialog>(language);
        m_pDlg = std::make_unique<CKestrelDlg>(*m_pContext, *m_pWindow, m_box);
        m_pActions = std::make_unique<CKestrelActions>(*m_pDlg);
        // The actions need the workflow and the window needs the actions, so this link is made
        // last, yet before initialisation and the first events.
        m_pWindow->SetActions(m_pActions.get());
        m_pDlg->ApplyStart(m_start);
        m_pDlg->OnInitDialog();
        m_pWindow->show();
        QApplication::processEvents();
    }

    void TearDown() override
    {
        // Members are destroyed in reverse order, the actions before the window, so the window
        // must drop its pointer first. It is null when a test never called Open.
        if (m_pWindow)
            m_pWindow->SetActions(nullptr);
    }

    std::unique_ptr<CPort> TakePort()
    {
        // Running out of queued ports yields null, which is how a test plays a port that cannot be
        // opened.
        if (m_nNextPort >= m_ports.size())
            return nullptr;
        return std::move(m_ports[m_nNextPort++]);
    }

    template <class T>
    T* Control(int id) const
    {
        // Null when the control is not a T.
        return qobject_cast<T*>(m_pWindow->Control(id));
    }

    SBuildConfig m_config = BuildConfig();
    SDialogStart m_start{true, false, 0, {}};
    std::vector<SRipEntry> m_rip;
    CManualClock m_clock;
    CUpdater m_updater;
    SStatusCounters m_counters;
    CRecordingMessageBox m_box;
    std::unique_ptr<CStringTable> m_pStrings;
    std::unique_ptr<SKestrelContext> m_pContext;
    std::unique_ptr<CQtInstallerDialog> m_pWindow;
    std::unique_ptr<CKestrelDlg> m_pDlg;
    std::unique_ptr<CKestrelActions> m_pActions;
    std::vector<std::unique_ptr<CFakePort>> m_ports;
    std::size_t m_nNextPort = 0;
    std::vector<std::uint32_t> m_netAddresses;
};

// Saves a picture of the widget to $QX70_SCREENSHOT_DIR/<name>.png when that is set.
void SaveScreenshot(QWidget& widget, const char* name);
