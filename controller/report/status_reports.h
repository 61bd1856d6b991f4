#pragma once
// The five status reports (slots 58 to 62): fixed layouts of tagged sections, each the tag, a
// colon, one length byte, the value and a semicolon, filled from downloaded items.
//
// The order of one report read (ReadStatusReport in report_reader.h runs it): ReportFits before
// any I/O; for slot 59 the information block (exactly 56 bytes); the id lists of ReportDownloads
// in order, the items appended in arrival order; then the slot's builder gives the result.
#include <cstdint>
#include <span>

#include "controller/report/item.h"
#include "controller/report/printer_info_block.h"

inline constexpr int kReport58Length = 168;
inline constexpr int kReport59Length = 549;
inline constexpr int kReport60Length = 29;
inline constexpr int kReport61Length = 57;
inline constexpr int kReport62Length = 88;

// The length of report `slot`, or -1 for a slot that is not a report.
int ReportLength(int slot);

// True when a buffer of `capacity` bytes holds report `slot`; false for a slot that is not one.
bool ReportFits(int slot, int capacity);

// The item downloads of report `slot`, in order: each one id list for one download command.
// Empty for a slot that is not a report.
std::span<const std::span<const std::uint16_t>> ReportDownloads(int slot);

// The SHEET value when the item's divisor is 0 (the library's "no ratio", -1, in 16 bits).
inline constexpr std::uint16_t kSheetRatioWithoutDivisor = 0xFFFF;

// Builders: `items` are the downloaded items in arrival order, their data in the printer's order;
// `bSwapBytes` is the link's byte-order flag. Each returns the report length, or -1 when the
// buffer is too small (nothing written), an item arrived with no data (except a cartridge item of
// slot 59), or an item the layout reads is missing or shorter than the bytes read from it (nothing
// written either). The first item of an id counts. Value bytes that no item fills are left as
// they were in the buffer.
int BuildReport58(std::span<const SItem> items, bool bSwapBytes, std::uint8_t* buffer, int capacity);
// `info` is the information block as read just before the downloads (exactly 56 bytes); its unit
// words 0 to 4 give the cartridge flag bytes. A cartridge item may arrive without data: its
// section is then 25 zero bytes, as it is for a cartridge whose word has bit 13 set.
int BuildReport59(std::span<const SItem> items, const CPrinterInfoBlock& info, bool bSwapBytes, std::uint8_t* buffer,
                  int capacity);
int BuildReport60(std::span<const SItem> items, bool bSwapBytes, std::uint8_t* buffer, int capacity);
int BuildReport61(std::span<const SItem> items, bool bSwapBytes, std::uint8_t* buffer, int capacity);
int BuildReport62(std::span<const SItem> items, bool bSwapBytes, std::uint8_t* buffer, int capacity);

// The SHEET ratio of an item's bytes (at least 16): a = bytes 0 to 3 and d = bytes 12 to 15, both
// big-endian whatever the byte order; a * 10000 / d in unsigned 32-bit arithmetic, low 16 bits.
std::uint16_t SheetRatio(const std::uint8_t* data);
