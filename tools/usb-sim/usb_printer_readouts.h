#pragma once
// The simulated printer's read-outs with structure: the item store that the item download (0x313)
// answers from, the event history (0x6FB9), and the settings area (0x2200 size, 0x2201 read out
// through bulk IN, 0x2202 written through bulk OUT). Every item id has reproducible data of a
// length that covers what the reports read from it; options drop an item from the reply (the
// reply then stops short, as a printer that hangs mid-reply) or send it without data. The
// printer's language (command 0x2600, query 0x2002) is byte 0 of the settings area, so a changed
// setting shows in the next backup.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "tools/printer-sim/sim_log.h"
#include "tools/usb-sim/usb_printer_model.h"

struct SUsbReadoutSettings {
    std::set<std::uint16_t> droppedItems;  // left out of a download reply
    std::set<std::uint16_t> emptyItems;    // sent with a data length of 0
    std::size_t nSettingsSize = 4096;      // bytes of the settings area (1 to 65 536)
    std::uint32_t nHistoryRecords = 5000;  // records 1 to this many exist
    std::size_t nHistoryTextLength = 0;    // every record's text this long (1 to 1023); 0: 10 to 189
    // A settings write that gets no data this long is dropped, so print data that follows an
    // abandoned write is print data again.
    std::chrono::milliseconds writeIdleLimit{2000};
};

// Request codes served here.
enum EUsbReadoutCode : std::uint16_t {
    kQuerySettingsSize = 0x2200,
    kReadSettings = 0x2201,
    kWriteSettings = 0x2202,
    kQueryLanguage = 0x2002,
    kSetLanguage = 0x2600,
    kRequestHistory = 0x6FB9,
};

class CUsbPrinterReadouts {
public:
    CUsbPrinterReadouts(SUsbReadoutSettings settings, CSimLog& log);
    CUsbPrinterReadouts(const CUsbPrinterReadouts&) = delete;
    CUsbPrinterReadouts& operator=(const CUsbPrinterReadouts&) = delete;

    // Registers the request handlers and the bulk-out sink on the model; this object must
    // outlive it.
    void Install(CUsbPrinterModel& printer);

    // The data of item `id` in the printer's order: 32-bit words id * 16 + k + 1 (k = 0, 1, ...),
    // cut to the item's length; item 0x6005 is the head serial text.
    static std::vector<std::uint8_t> ItemData(std::uint16_t id, bool bigEndian);
    // Record `number` of the history as the printer sends it (event code, values, text).
    static std::vector<std::uint8_t> HistoryRecord(std::uint32_t number, bool bigEndian);
    // The settings area as it starts.
    static std::vector<std::uint8_t> DefaultSettings(std::size_t size);

    // Handlers, called by the model under its lock.
    bool DownloadItems(CUsbPrinterModel::SRequestContext& context);
    bool RequestHistory(CUsbPrinterModel::SRequestContext& context);
    bool QuerySettingsSize(CUsbPrinterModel::SRequestContext& context);
    bool ReadSettings(CUsbPrinterModel::SRequestContext& context);
    bool WriteSettings(CUsbPrinterModel::SRequestContext& context);
    bool QueryLanguage(CUsbPrinterModel::SRequestContext& context);
    bool SetLanguage(CUsbPrinterModel::SRequestContext& context);
    // Bulk-out data while a settings write is pending: the bytes taken (0: not a settings write).
    std::size_t TakeBulkOut(std::span<const std::uint8_t> data);

private:
    SUsbReadoutSettings m_settings;
    CSimLog& m_log;
    std::mutex m_mutex;
    std::vector<std::uint8_t> m_area;
    bool m_bWritePending = false;
    std::chrono::steady_clock::time_point m_lastWriteData{};
    std::vector<std::uint8_t> m_incoming;
};

// True for the read-out options of qx70-usb-sim: "--drop-item" and "--empty-item" (an item id,
// hexadecimal with 0x or decimal; each may be given again), "--settings-size", "--history-records".
bool IsUsbReadoutOption(const std::string& name);
// Reads the value of one of them. False with `error` set when the value is unreadable.
bool ParseUsbReadoutOption(const std::string& name, const std::string& value, SUsbReadoutSettings& settings,
                           std::string& error);
// The help lines of those options.
std::string UsbReadoutUsage();
