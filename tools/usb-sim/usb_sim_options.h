#pragma once
// qx70-usb-sim's command line.
#include <optional>
#include <string>
#include <vector>

#include "tools/usb-sim/sim_memory_face.h"
#include "tools/usb-sim/usb_printer_model.h"
#include "tools/usb-sim/usb_printer_readouts.h"

struct SUsbSimOptions {
    SUsbPrinterSettings printer;  // access codes and model code filled in by main
    std::optional<std::int32_t> modelCode;
    SSimMemoryFaceOptions memory;
    SUsbReadoutSettings readouts;  // items, history, settings area
    bool bQuiet = false;           // no line per request (timing runs)
    bool bUsb = false;             // run `command` inside the emulated USB world
    // No kernel printer driver in the emulated world: no /dev/usb/lp0 and the interface free
    // for a user-space driver (the host's libusb under Wine's USB bus driver).
    bool bNoKernelDriver = false;
    // The USB string descriptors (iManufacturer, iProduct) of the emulated device; empty: the
    // defaults. A real printer's often differ from the MFG and MDL of its identification.
    std::string strUsbManufacturer;
    std::string strUsbProduct;
    std::vector<std::string> command;  // after "--"
    bool bHelp = false;
};

// Reads the arguments after the program name ("--name value" or "--name=value"). False with
// `error` set for an unknown option or a missing or unreadable value.
bool ParseUsbSimOptions(const std::vector<std::string>& args, SUsbSimOptions& options, std::string& error);

// The help text; the --usb lines only when this build carries the emulated USB world.
std::string UsbSimUsage(bool emulatedUsb);
