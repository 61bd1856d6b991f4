/*
 * Builds the same bundle as the other platforms, with the Win32 class in the USB place.
 */
#include "controller/api/system_transports.h"

#include <memory>
#include <utility>

#include "controller/transport/simulator_transport.h"
#include "controller/transport/win32/usb_print_transport_win32.h"

// Windows: the printer driver's device file for USB, Win32 named objects for the simulator.
CLinkTransports MakeSystemTransports()
{
    auto usb = std::make_unique<CWin32UsbPrintTransport>();
    auto simulator = std::make_unique<CSimulatorTransport>();
    CLinkTransports transports;
    // Both adapters are typed on CUsbPrintTransport, so both transport classes must convert to a
    // reference to it. The references survive the moves below, which transfer ownership only.
    transports.pUsbCandidates = std::make_unique<CCandidateSourceOf<CUsbPrintTransport>>(*usb);
    transports.pSimulatorCandidates = std::make_unique<CCandidateSourceOf<CUsbPrintTransport>>(*simulator);
    transports.pUsb = std::move(usb);
    transports.pSimulator = std::move(simulator);
    return transports;
}
