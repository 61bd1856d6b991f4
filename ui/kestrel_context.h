#pragma once
// What the installer workflow uses besides its view: the string table, the clock, the updater,
// the embedded resources, the port factories and the device-list reader. The program composes
// one; tests hand in fakes.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ports/port.h"

class CStringTable;
class IClock;
class IResources;
class CUpdater;
class CPortInfoList;

// How one run ended, for callers that report it (the console's JSON line). The workflow fills
// what it learns; the program adds the exit code and the time taken.
struct SInstallOutcome {
    int nExitCode = -1;
    std::string strModel;            // the model the printer reported; empty when none
    std::int32_t nVersionFrom = -1;  // the printer's version in hundredths; -1 when unknown
    std::int32_t nVersionTo = -1;    // the build's version in hundredths; -1 when unknown
    std::uint64_t nBytesSent = 0;    // image bytes handed to the port
    std::uint32_t nMessageId = 0;    // the last message shown; 0 for none
    bool bConfirmed = false;         // the printer reported the new version
    // The printer an unattended run took, named before anything is sent to it.
    bool bPrinterChosen = false;
    std::string strPrinterNickName;  // from the RIP list; may be empty
    std::string strPrinterAddress;   // dotted IPv4 address of a network printer
    std::string strPrinterUsbPort;   // the USB port given, or empty for automatic detection
    std::string strPrinterQueue;     // the spooler queue of a USB printer (controller-library port)
    std::string strPrinterDevice;    // the device node of a USB printer (USB printer-class port)
    std::string strPrinterSerial;    // a USB printer's serial, when known
};

// Counters that live as long as the process: the status dialog's animation frame and its ticks
// since the last poll (a new status dialog does not reset them).
struct SStatusCounters {
    int nAnimationFrame = 0;  // 0 to 3, the next icon to show
    int nTickCounter = 0;     // 0 to 19
};

struct SKestrelContext {
    const CStringTable& strings;
    IClock& clock;
    CUpdater& updater;
    const IResources& resources;  // holds the firmware image, FIRMWARE 220
    // The factories (CreateNetworkPort, CreateUSBPort): a new port, or null.
    std::function<std::unique_ptr<CPort>(int variant, std::uint32_t netAddress)> createNetworkPort;
    std::function<std::unique_ptr<CPort>(std::int32_t portType)> createUSBPort;
    // Appends the printers of the RIP device list; returns how many it appended.
    std::function<int(CPortInfoList&)> readDeviceList;
    SStatusCounters& counters;
    SInstallOutcome* pOutcome = nullptr;  // filled when set
    // Asked at the run's safe points: true once the process was told to stop (SIGINT, SIGTERM).
    // Unset: never.
    std::function<bool()> stopRequested = {};
    // Told once, when the run stops for that, how it stopped and what state the printer may be
    // in; a line for standard error, not a message box (nobody may be there to close one).
    std::function<void(const std::string&)> reportStop = {};
};
