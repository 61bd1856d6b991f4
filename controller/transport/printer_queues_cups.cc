#include <cups/cups.h>

#include <cstdlib>

#include "controller/transport/printer_queues.h"

bool CCupsPrinterQueues::List(std::vector<SPrinterQueue>& queues)
{
    queues.clear();
    cups_dest_t* dests = nullptr;
    const int count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
    // No queue at all is an answer when the scheduler says it has none ("not found"); any other
    // error means it could not be asked.
    const ipp_status_t status = cupsLastError();
    if (count == 0 && status > IPP_STATUS_OK_EVENTS_COMPLETE && status != IPP_STATUS_ERROR_NOT_FOUND) {
        cupsFreeDests(count, dests);
        return false;
    }
    for (int i = 0; i < count; ++i) {
        const cups_dest_t& dest = dests[i];
        if (dest.instance)
            continue;
        if (const char* type = cupsGetOption("printer-type", dest.num_options, dest.options)) {
            const unsigned long flags = std::strtoul(type, nullptr, 10);
            if (flags & (CUPS_PRINTER_REMOTE | CUPS_PRINTER_DISCOVERED))
                continue;
        }
        SPrinterQueue queue;
        queue.strName = dest.name;
        if (const char* model = cupsGetOption("printer-make-and-model", dest.num_options, dest.options))
            queue.strMakeAndModel = model;
        if (const char* uri = cupsGetOption("device-uri", dest.num_options, dest.options))
            queue.strDeviceUri = uri;
        if (const char* info = cupsGetOption("printer-info", dest.num_options, dest.options))
            queue.strInfo = info;
        queues.push_back(std::move(queue));
    }
    cupsFreeDests(count, dests);
    return true;
}

bool CCupsPrinterQueues::PrintRawFile(const std::string& queue, const std::string& path, const std::string& title)
{
    cups_option_t* options = nullptr;
    int optionCount = cupsAddOption("raw", "true", 0, &options);
    const int job = cupsPrintFile2(CUPS_HTTP_DEFAULT, queue.c_str(), path.c_str(), title.c_str(), optionCount, options);
    cupsFreeOptions(optionCount, options);
    return job > 0;
}

std::unique_ptr<IPrinterQueues> MakeSystemPrinterQueues()
{
    return std::make_unique<CCupsPrinterQueues>();
}
