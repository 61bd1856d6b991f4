/*
 * Wires one controller to two scripted transports and hands tests everything the controller
 * touches. The controller owns the transports, while the rig keeps raw pointers to script them and
 * read their state. Both transports append to one log, so the order of exchanges across USB and
 * simulator can be checked. Time comes from the rig too, through a fake clock and a wall time the
 * test may change.
 */
#pragma once
// A controller over two scripted fake transports (USB and simulator) on a fake clock, with a
// fixed wall clock for service codes.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "controller/api/qx70_controller.h"
#include "controller/api/service_code.h"
#include "fake_transport.h"

struct CControllerRig {
    static constexpr const char* kQueue = "Vantor_QX-70";
    static constexpr const char* kSerialText = "QXS-0042";

    // Declared before m_pController, so it is destroyed after the transports that hold a reference
    // to it.
    std::vector<std::string> m_log;
    CFakeClock m_clock;
    CFakeTransport* m_pUsb = nullptr;
    CFakeTransport* m_pSim = nullptr;
    std::chrono::system_clock::time_point m_wallNow =
        std::chrono::system_clock::time_point(std::chrono::seconds(1'790'000'000));
    std::unique_ptr<CQX70Controller> m_pController;

    explicit CControllerRig(bool bigEndian = false)
    {
        auto usb = std::make_unique<CFakeTransport>(m_log, "");
        auto sim = std::make_unique<CFakeTransport>(m_log, "sim:");
        // The raw pointers must be taken before the moves below, which leave usb and sim empty.
        m_pUsb = usb.get();
        m_pSim = sim.get();
        for (CFakeTransport* fake : {m_pUsb, m_pSim}) {
            fake->m_order.bBig = bigEndian;
            // Spells kSerialText plus a zero, so a code from ValidCode matches the serial this
            // printer reports.
            fake->m_replies[0x2030] = Bytes{'Q', 'X', 'S', '-', '0', '0', '4', '2', 0};
        }
        m_pUsb->m_candidates = {kQueue};
        CLinkTransports transports;
        transports.pUsbCandidates = std::make_unique<CCandidateSourceOf<CFakeTransport>>(*m_pUsb);
        transports.pSimulatorCandidates = std::make_unique<CCandidateSourceOf<CFakeTransport>>(*m_pSim);
        transports.pUsb = std::move(usb);
        transports.pSimulator = std::move(sim);
        // The callback reads m_wallNow at each call, so a test can shift the time later. It
        // captures this, so the rig must stay where it was built.
        m_pController = std::make_unique<CQX70Controller>(std::move(transports), m_clock, [this] { return m_wallNow; });
    }

    CQX70Controller& Controller() { return *m_pController; }
    std::string ValidCode() const { return servicecode::MakeServiceCode(kSerialText, m_wallNow); }

    // Opens the USB printer and, when asked, unlocks the service operations; clears the log.
    void OpenPrinter(bool unlock)
    {
        // A failed ASSERT leaves this helper but not the calling test, and the log then keeps its
        // lines.
        ASSERT_TRUE(m_pController->Open());
        if (unlock) {
            ASSERT_TRUE(m_pController->Unlock(ValidCode().c_str()));
        }
        m_log.clear();
    }
};
