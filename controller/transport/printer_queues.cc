/*
 * Looks a printer name up in three passes over the queues, so a weaker match counts only when no
 * queue gives a stronger one.
 */
#include "controller/transport/printer_queues.h"

const SPrinterQueue* FindQueue(const std::vector<SPrinterQueue>& queues, const std::string& name)
{
    // An empty name would otherwise match a queue without a description.
    if (name.empty())
        return nullptr;
    std::string underscored = name;
    for (char& c : underscored)
        if (c == ' ')
            c = '_';
    for (const std::string* wanted : {&name, static_cast<const std::string*>(&underscored)})
        for (const SPrinterQueue& queue : queues)
            if (queue.strName == *wanted)
                return &queue;
    for (const SPrinterQueue& queue : queues)
        if (queue.strInfo == name)
            return &queue;
    return nullptr;
}
