#pragma once
// One status report read from start to end over the printer's item downloads: the capacity check
// before any I/O, the information block for slot 59, the downloads in their order, the builder.
// The controller wires its link in through IReportSource.
#include <cstdint>
#include <span>
#include <vector>

#include "controller/report/item.h"
#include "controller/report/printer_info_block.h"

class IReportSource {
public:
    // One item download (command 0x313) of these ids, under the printer lock: appends the items
    // in arrival order. False when a write or read fails.
    virtual bool DownloadItems(std::span<const std::uint16_t> ids, std::vector<SItem>& items) = 0;
    // Reads the information block into `info` (CPrinterInfoBlock::Update). True when exactly 56
    // bytes arrived.
    virtual bool ReadInfoBlock(CPrinterInfoBlock& info) = 0;

protected:
    ~IReportSource() = default;
};

// Report `slot` (58 to 62) into the buffer: the report length, or -1 when the slot is no report,
// the buffer is too small (then nothing is asked of the printer), the information block (slot 59)
// or a download fails (the downloads stop there), or the builder refuses the items.
// `info` is the library's information record, which slot 59 reads into.
int ReadStatusReport(int slot, IReportSource& source, CPrinterInfoBlock& info, bool bSwapBytes, std::uint8_t* buffer,
                     int capacity);
