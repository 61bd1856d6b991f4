#pragma once
// The emulated USB world: a umockdev testbed holding the printer as a USB device (usbfs node
// /dev/bus/usb/BBB/DDD, which libusb and the CUPS usb backend drive) and as the kernel printer
// driver's node /dev/usb/lp0, both answered by one printer function. A command runs inside it
// with the umockdev preload, so its ordinary system calls reach the emulated devices.
#include <string>
#include <vector>

#include "usb_function.h"

struct SEmulatedUsbOptions {
    // The device's serial number (iSerialNumber, sysfs `serial`, the CUPS device URI).
    std::string serial = "QX70SIM0001";
    // The manufacturer and product string descriptors; empty: the defaults of usb_function.h.
    std::string manufacturer;
    std::string product;
    // Plug in the usbfs device (/dev/bus/usb/001/DDD with its sysfs entry).
    bool usbfsDevice = true;
    // Plug in the usblp node /dev/usb/lp0 with /sys/class/usbmisc/lp0.
    bool usblpNode = true;
    // USB bus number of the device; its device number goes up by one on every return to the bus,
    // as a real host numbers a re-enumerated device.
    int busNumber = 1;
    int firstDeviceNumber = 5;
    // Extra NAME=VALUE entries for the command's environment (beside LD_PRELOAD and UMOCKDEV_DIR).
    std::vector<std::string> environment;
    // Progress and trouble of the world itself go to standard error when set.
    bool verbose = false;
};

// The world announces the printer leaving and coming back (uevents, which libusb's hotplug and
// udev monitors hear) through umockdev's sender, which works only inside a process that runs with
// the umockdev preload itself. Call this first thing in main, before any thread starts: when the
// preload is missing it executes the program again with it, keeping the arguments (a sanitizer's
// log_path is set again once the new start is under way); it returns when the preload is already
// there, or when the new start failed (the world then works, but bus changes reach no hotplug
// listener).
void ReexecWithUmockdevPreload(char** argv);
// Whether this process runs with the umockdev preload.
bool UmockdevPreloadActive();

// Builds the world around `printer`, runs `command` (argv, command[0] looked up in PATH) as a child
// inside it, forwards SIGINT and SIGTERM to the child, waits for it and tears the world down.
// Returns the child's exit status as a shell reports it: its exit code, 128 + the signal when a
// signal ended it, 127 when it could not be started, 125 when the world could not be built.
// The command's sanitizer options lose their log_path (a runtime that makes its log folder while
// it starts under the preload loses its environment): a sanitizer's report goes to the command's
// standard error and shows in its exit status.
int RunInEmulatedUsb(IUsbPrinterFunction& printer, const SEmulatedUsbOptions& options,
                     const std::vector<std::string>& command);
