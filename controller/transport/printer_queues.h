#pragma once
// The print spooler as the USB transport needs it: the local queues with their make-and-model
// and device URI, and raw print jobs. CCupsPrinterQueues is the libcups form; tests fake it.
#include <memory>
#include <string>
#include <vector>

struct SPrinterQueue {
    std::string strName;          // queue name
    std::string strMakeAndModel;  // printer-make-and-model (the driver name)
    std::string strDeviceUri;     // device-uri, e.g. usb://Vantor/QX-70?serial=...
    std::string strInfo;          // printer-info, the description
};

// The queue a printer name means: the queue of that name; else, since CUPS queue names hold no
// spaces, the one named with underscores for them; else the one with that description. Null
// when none.
const SPrinterQueue* FindQueue(const std::vector<SPrinterQueue>& queues, const std::string& name);

class IPrinterQueues {
public:
    virtual ~IPrinterQueues() = default;
    // The local queues in the spooler's order. False (and `queues` empty) when the spooler
    // cannot be asked.
    virtual bool List(std::vector<SPrinterQueue>& queues) = 0;
    // Prints the file as one raw job with that title on the queue. True when the job was queued.
    virtual bool PrintRawFile(const std::string& queue, const std::string& path, const std::string& title) = 0;
};

// libcups on a connection of its own to the scheduler cupsServer() names (honours CUPS_SERVER),
// every request limited to a few seconds. Remote and discovered queues and
// instances are left out: they are not local queues of their own.
class CCupsPrinterQueues : public IPrinterQueues {
public:
    bool List(std::vector<SPrinterQueue>& queues) override;
    bool PrintRawFile(const std::string& queue, const std::string& path, const std::string& title) override;
};

// The spooler of this system: CCupsPrinterQueues on Linux, the Windows spooler on Windows (chosen
// by CMake).
std::unique_ptr<IPrinterQueues> MakeSystemPrinterQueues();
