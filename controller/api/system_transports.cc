/*
 * Creates the USB and simulator transports and bundles them with a candidate list for each.
 */
#include "controller/api/system_transports.h"

#include <memory>
#include <utility>

#include "controller/transport/simulator_transport.h"
#include "controller/transport/usb_print_transport.h"

CLinkTransports MakeSystemTransports()
{
    auto usb = std::make_unique<CUsbPrintTransport>();
    auto simulator = std::make_unique<CSimulatorTransport>();
    CLinkTransports transports;
    // The sources keep references to the transports; these stay valid after the moves below,
    // because moving a unique_ptr does not move its object.
    transports.pUsbCandidates = std::make_unique<CCandidateSourceOf<CUsbPrintTransport>>(*usb);
    transports.pSimulatorCandidates = std::make_unique<CCandidateSourceOf<CUsbPrintTransport>>(*simulator);
    transports.pUsb = std::move(usb);
    transports.pSimulator = std::move(simulator);
    return transports;
}
