// Item download replies are outside input: decoding them, and building every status report and
// the information block from what they hold, must stay inside the bytes that arrived and inside
// each report's buffer.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "controller/report/status_reports.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const bool bSwapBytes = (data[0] & 1) != 0;
    const std::size_t count = data[1];
    std::span<const std::uint8_t> rest(data + 2, size - 2);

    // The first up to 56 bytes also serve as an information block read.
    CPrinterInfoBlock info;
    const bool bComplete = info.Update(rest.first(rest.size() < 56 ? rest.size() : 56), bSwapBytes);
    for (int unit = -1; unit <= CPrinterInfoBlock::kUnitCount; ++unit)
        if (info.GetUnitLevel(unit) > 0x7F)
            __builtin_trap();

    std::vector<SItem> items;
    const long used = DecodeItemStream(rest, count, bSwapBytes, items);
    if (used > static_cast<long>(rest.size()) || items.size() > count)
        __builtin_trap();

    for (int slot = 58; slot <= 62; ++slot) {
        const int length = ReportLength(slot);
        // Exactly the report's length, on the heap, so any write past it is caught.
        std::vector<std::uint8_t> buffer(static_cast<std::size_t>(length));
        int result = -1;
        switch (slot) {
        case 58:
            result = BuildReport58(items, bSwapBytes, buffer.data(), length);
            break;
        case 59:
            result = bComplete ? BuildReport59(items, info, bSwapBytes, buffer.data(), length) : -1;
            break;
        case 60:
            result = BuildReport60(items, bSwapBytes, buffer.data(), length);
            break;
        case 61:
            result = BuildReport61(items, bSwapBytes, buffer.data(), length);
            break;
        case 62:
            result = BuildReport62(items, bSwapBytes, buffer.data(), length);
            break;
        }
        if (result != -1 && result != length)
            __builtin_trap();
    }
    return 0;
}
