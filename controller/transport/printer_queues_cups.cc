#include <cups/cups.h>

#include <cstdlib>
#include <memory>

#include "controller/transport/printer_queues.h"

namespace {

// Every request ends after this long without an answer: a frozen scheduler must not hold each
// request for libcups's default minute.
constexpr int kRequestTimeoutMs = 3000;

int GiveUp(http_t*, void*)
{
    return 0;
}

struct SHttpCloser {
    void operator()(http_t* http) const { httpClose(http); }
};
using HttpPtr = std::unique_ptr<http_t, SHttpCloser>;

// A connection of our own to the scheduler that cupsServer() names, with the time limit.
HttpPtr Connect()
{
    HttpPtr http(
        httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, kRequestTimeoutMs, nullptr));
    if (http)
        httpSetTimeout(http.get(), kRequestTimeoutMs / 1000.0, GiveUp, nullptr);
    return http;
}

}  // namespace

bool CCupsPrinterQueues::List(std::vector<SPrinterQueue>& queues)
{
    queues.clear();
    HttpPtr http = Connect();
    if (!http)
        return false;
    cups_dest_t* dests = nullptr;
    const int count = cupsGetDests2(http.get(), &dests);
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
    HttpPtr http = Connect();
    if (!http)
        return false;
    cups_option_t* options = nullptr;
    int optionCount = cupsAddOption("raw", "true", 0, &options);
    const int job = cupsPrintFile2(http.get(), queue.c_str(), path.c_str(), title.c_str(), optionCount, options);
    cupsFreeOptions(optionCount, options);
    return job > 0;
}

std::unique_ptr<IPrinterQueues> MakeSystemPrinterQueues()
{
    return std::make_unique<CCupsPrinterQueues>();
}
