/*
 * Produces one status report by checking, reading and building in that order, and gives up at the
 * first step that fails, so a builder runs only after every download has succeeded.
 */
#include "controller/report/report_reader.h"

#include "controller/report/status_reports.h"

int ReadStatusReport(int slot, IReportSource& source, CPrinterInfoBlock& info, bool bSwapBytes, std::uint8_t* buffer,
                     int capacity)
{
    if (buffer == nullptr || !ReportFits(slot, capacity))
        return -1;
    // Slot 59 takes its cartridge flags from this record, so it must be refreshed before the
    // builder runs.
    if (slot == 59 && !source.ReadInfoBlock(info))
        return -1;
    std::vector<SItem> items;
    for (std::span<const std::uint16_t> ids : ReportDownloads(slot))
        if (!source.DownloadItems(ids, items))
            return -1;
    switch (slot) {
    case 58:
        return BuildReport58(items, bSwapBytes, buffer, capacity);
    case 59:
        return BuildReport59(items, info, bSwapBytes, buffer, capacity);
    case 60:
        return BuildReport60(items, bSwapBytes, buffer, capacity);
    case 61:
        return BuildReport61(items, bSwapBytes, buffer, capacity);
    case 62:
        return BuildReport62(items, bSwapBytes, buffer, capacity);
    default:
        return -1;
    }
}
