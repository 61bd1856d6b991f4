#include "tools/usb-sim/usb_printer_readouts.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <functional>
#include <string_view>
#include <utility>

namespace {

constexpr std::size_t kDefaultItemLength = 16;
constexpr std::uint16_t kHeadSerialItem = 0x6005;
constexpr std::size_t kMaxSettingsSize = 65536;
constexpr std::uint32_t kMaxHistoryRecords = 1001;  // what one request may ask for
constexpr std::size_t kBulkChunk = 4096;
constexpr std::size_t kHistoryRecordLongest = 14 + 189;

// Event codes the history cycles through: the printer's known ones and one it does not report
// (0x7F), so a reader sees report code 0 too.
constexpr std::uint16_t kEventCodes[] = {
    0x34, 0x01, 0x02, 0x03, 0x07, 0x08, 0x04, 0x1F, 0x0B, 0x0C, 0x0D, 0x0E, 0x33, 0x21, 0x30, 0x2F, 0x09, 0x0A, 0x26,
    0x15, 0x05, 0x06, 0x37, 0x35, 0x36, 0x3B, 0x32, 0x1E, 0x1C, 0x2D, 0x2E, 0x0F, 0x10, 0x13, 0x14, 0x16, 0x17, 0x18,
    0x19, 0x1A, 0x1B, 0x20, 0x22, 0x23, 0x24, 0x27, 0x28, 0x29, 0x2B, 0x2C, 0x31, 0x38, 0x39, 0x1D, 0x7F};

// Writes `value` into the two bytes at `at`, in the printer's order.
void Store16(std::uint8_t* at, std::uint16_t value, bool bigEndian)
{
    const auto hi = static_cast<std::uint8_t>(value >> 8);
    const auto lo = static_cast<std::uint8_t>(value);
    at[0] = bigEndian ? hi : lo;
    at[1] = bigEndian ? lo : hi;
}

void Put16(std::vector<std::uint8_t>& out, std::uint16_t value, bool bigEndian)
{
    out.resize(out.size() + 2);
    Store16(out.data() + out.size() - 2, value, bigEndian);
}

// The shift picks the byte to send: with i = 0 it is 24 in big-endian order (top byte first) and 0
// in little-endian order (low byte first).
void Put32(std::vector<std::uint8_t>& out, std::uint32_t value, bool bigEndian)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (bigEndian ? 24 - 8 * i : 8 * i)));
}

// Inverse of Put32. It reads four bytes without checking the span, so the caller must have checked
// the length; RequestHistory does so by insisting on 8 bytes.
std::uint32_t Get32(std::span<const std::uint8_t> data, bool bigEndian)
{
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= static_cast<std::uint32_t>(data[static_cast<std::size_t>(i)]) << (bigEndian ? 24 - 8 * i : 8 * i);
    return value;
}

// The length of an item: long enough for every byte the reports read from it.
std::size_t ItemLength(std::uint16_t id)
{
    if (id == kHeadSerialItem)
        return 25;  // a length byte and 24 bytes of text
    if (id == 0x6D72)
        return 22;  // ten 16-bit head values up to byte 21
    if (id >= 0x6DEE && id <= 0x6DF2)
        return 40;  // cartridge records up to byte 36
    return kDefaultItemLength;
}

// Pads to four digits, so 0x313 comes out as "0x0313".
std::string Hex4(std::uint16_t value)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text = "0x";
    for (int shift = 12; shift >= 0; shift -= 4)
        text += digits[(value >> shift) & 0xF];
    return text;
}

// Accepts a whole string as one number up to `maximum`. `value` may be overwritten even when the
// result is false, so use it only after success.
bool ParseNumber(const std::string& text, unsigned long maximum, unsigned long& value)
{
    // strtoul itself takes a sign and would turn "-1" into the largest unsigned long, hence the
    // check up front.
    if (text.empty() || text[0] == '-' || text[0] == '+')
        return false;
    char* end = nullptr;
    // strtoul sets errno on overflow but does not reset it on success, so an old error would
    // otherwise fail a good number.
    errno = 0;
    // Base 0 lets the prefix choose: "0x10" is 16, "10" is 10, and a leading 0 means octal, so
    // "010" is 8.
    value = std::strtoul(text.c_str(), &end, 0);
    // Text with no digits leaves `end` at its start and "12x" leaves it at the x, so both fail the
    // terminator test.
    return errno == 0 && end && *end == '\0' && value <= maximum;
}

// The bytes of record `number` of the history as the printer sends it, appended to `out`: event
// code, two unused bytes, the record number and when it happened, the text length and the text
// "record N:" followed by the alphabet over and over, 10 to 189 bytes so both forms of the
// length show, or `textLength` bytes when that is not 0. Written in place: a request of 1001
// records makes them all while the host waits.
void AppendHistoryRecord(std::vector<std::uint8_t>& out, std::uint32_t number, bool bigEndian,
                         std::size_t textLength = 0)
{
    static constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyz";
    const std::uint16_t event = kEventCodes[number % std::size(kEventCodes)];
    const std::size_t length = textLength != 0 ? textLength : 10 + (number * 37u) % 180u;
    out.push_back(static_cast<std::uint8_t>(event >> 8));
    out.push_back(static_cast<std::uint8_t>(event));
    out.push_back(0);
    out.push_back(0);
    Put32(out, number, bigEndian);
    Put32(out, 1'700'000'000u + number * 60u, bigEndian);  // when it happened
    out.push_back(static_cast<std::uint8_t>(length >> 8));
    out.push_back(static_cast<std::uint8_t>(length));
    char prefix[24] = "record ";
    char* end = std::to_chars(prefix + 7, prefix + sizeof prefix - 1, number).ptr;
    *end++ = ':';
    const std::size_t head = std::min(length, static_cast<std::size_t>(end - prefix));
    out.insert(out.end(), prefix, prefix + head);
    for (std::size_t left = length - head; left > 0;) {
        const std::size_t piece = std::min(left, kAlphabet.size());
        out.insert(out.end(), kAlphabet.begin(), kAlphabet.begin() + static_cast<std::ptrdiff_t>(piece));
        left -= piece;
    }
}

}  // namespace

// m_area is sized from m_settings because the parameter has already been moved from. This relies
// on m_settings being declared before m_area in the class.
CUsbPrinterReadouts::CUsbPrinterReadouts(SUsbReadoutSettings settings, CSimLog& log)
    : m_settings(std::move(settings)), m_log(log), m_area(DefaultSettings(m_settings.nSettingsSize))
{
}

// The bindings hold a plain pointer to this object. The bulk-out sink stays registered all the
// time and lets data pass by returning 0 while no settings write is pending.
void CUsbPrinterReadouts::Install(CUsbPrinterModel& printer)
{
    using namespace std::placeholders;
    printer.SetRequestHandler(kDownloadItems, std::bind(&CUsbPrinterReadouts::DownloadItems, this, _1));
    printer.SetRequestHandler(kRequestHistory, std::bind(&CUsbPrinterReadouts::RequestHistory, this, _1));
    printer.SetRequestHandler(kQuerySettingsSize, std::bind(&CUsbPrinterReadouts::QuerySettingsSize, this, _1));
    printer.SetRequestHandler(kReadSettings, std::bind(&CUsbPrinterReadouts::ReadSettings, this, _1));
    printer.SetRequestHandler(kWriteSettings, std::bind(&CUsbPrinterReadouts::WriteSettings, this, _1));
    printer.SetRequestHandler(kQueryLanguage, std::bind(&CUsbPrinterReadouts::QueryLanguage, this, _1));
    printer.SetRequestHandler(kSetLanguage, std::bind(&CUsbPrinterReadouts::SetLanguage, this, _1));
    printer.SetBulkOutSink(std::bind(&CUsbPrinterReadouts::TakeBulkOut, this, _1));
}

std::vector<std::uint8_t> CUsbPrinterReadouts::ItemData(std::uint16_t id, bool bigEndian)
{
    const std::size_t length = ItemLength(id);
    std::vector<std::uint8_t> data;
    if (id == kHeadSerialItem) {
        // The head serial: its length byte, then the text, zero-filled.
        const std::string serial = "QXH-000042";
        // Byte 0 becomes 24, the room for text rather than the text's own length. The ten
        // characters fill bytes 1 to 10 and the rest stay zero; a serial of more than 24
        // characters would be copied past the end.
        data.assign(length, 0);
        data[0] = static_cast<std::uint8_t>(length - 1);
        std::copy(serial.begin(), serial.end(), data.begin() + 1);
        return data;
    }
    // Ids are 16 apart in value and the longest item takes ten words, so no two ids share a word.
    // Item 0x6D72 starts with 0x6D721.
    for (std::uint32_t k = 0; data.size() < length; ++k)
        Put32(data, static_cast<std::uint32_t>(id) * 16u + k + 1u, bigEndian);
    // Whole words may overshoot: 22 bytes need six words, 24 bytes, and the last two are cut off.
    data.resize(length);
    return data;
}

std::vector<std::uint8_t> CUsbPrinterReadouts::HistoryRecord(std::uint32_t number, bool bigEndian)
{
    std::vector<std::uint8_t> record;
    AppendHistoryRecord(record, number, bigEndian);
    return record;
}

std::vector<std::uint8_t> CUsbPrinterReadouts::DefaultSettings(std::size_t size)
{
    // Runs and counters, as a real settings area holds: it packs, but not to nothing.
    std::vector<std::uint8_t> area(size);
    // Blocks of 64 bytes go in threes, one of zeros and two of pattern: bytes 0 to 63 are zero, 64
    // to 191 vary, 192 to 255 are zero again. i * 13 alone would repeat every 256 bytes as a byte;
    // adding i / 256 shifts it by one each time.
    for (std::size_t i = 0; i < size; ++i)
        area[i] = (i / 64) % 3 == 0 ? 0 : static_cast<std::uint8_t>(i * 13 + i / 256);
    if (!area.empty())
        area[0] = 2;  // the language, as query 0x2002 starts
    return area;
}

bool CUsbPrinterReadouts::DownloadItems(CUsbPrinterModel::SRequestContext& context)
{
    auto word = [&](std::size_t index) {
        const std::uint8_t a = context.data[2 * index];
        const std::uint8_t b = context.data[2 * index + 1];
        return static_cast<std::uint16_t>(context.bBigEndian ? (a << 8) | b : (b << 8) | a);
    };
    if (context.data.size() < 2 || context.data.size() != 2 * (std::size_t{word(0)} + 1)) {
        m_log.Line("item download: malformed id list; failed");
        return false;
    }
    const std::size_t count = word(0);
    std::vector<std::uint8_t> reply;
    std::string left;
    for (std::size_t i = 1; i <= count; ++i) {
        const std::uint16_t id = word(i);
        if (m_settings.droppedItems.count(id)) {
            left += " " + Hex4(id);
            continue;
        }
        std::vector<std::uint8_t> data =
            m_settings.emptyItems.count(id) ? std::vector<std::uint8_t>{} : ItemData(id, context.bBigEndian);
        // An item that a query also answers carries that query's value first, as on the printer.
        if (context.storedValue && id != kHeadSerialItem && !data.empty()) {
            const std::vector<std::uint8_t> stored = context.storedValue(id);
            std::copy_n(stored.begin(), std::min(stored.size(), data.size()), data.begin());
        }
        Put16(reply, id, context.bBigEndian);
        Put16(reply, static_cast<std::uint16_t>(data.size()), context.bBigEndian);
        reply.insert(reply.end(), data.begin(), data.end());
    }
    reply.push_back(0);  // the reply's tail, which the reader drains
    context.bulkIn.Clear();
    context.bulkIn.Push(std::move(reply));
    m_log.Line("item download of " + std::to_string(count) + " items" + (left.empty() ? "" : ", left out:" + left));
    return true;
}

bool CUsbPrinterReadouts::RequestHistory(CUsbPrinterModel::SRequestContext& context)
{
    if (context.data.size() != 8) {
        m_log.Line("history request: " + std::to_string(context.data.size()) + " data bytes; failed");
        return false;
    }
    const std::uint32_t first = std::max<std::uint32_t>(Get32(context.data.subspan(0, 4), context.bBigEndian), 1);
    const std::uint32_t last =
        std::min(Get32(context.data.subspan(4, 4), context.bBigEndian), m_settings.nHistoryRecords);
    std::uint32_t count = first <= last ? last - first + 1 : 0;
    count = std::min(count, kMaxHistoryRecords);
    std::vector<std::uint8_t> stream;
    stream.reserve(3 + count * (2 + std::max(kHistoryRecordLongest, 14 + m_settings.nHistoryTextLength)));
    Put16(stream, static_cast<std::uint16_t>(count), context.bBigEndian);
    for (std::uint32_t n = 0; n < count; ++n) {
        // The record's length goes before it, once the record is there.
        const std::size_t lengthAt = stream.size();
        Put16(stream, 0, context.bBigEndian);
        AppendHistoryRecord(stream, first + n, context.bBigEndian, m_settings.nHistoryTextLength);
        Store16(stream.data() + lengthAt, static_cast<std::uint16_t>(stream.size() - lengthAt - 2), context.bBigEndian);
    }
    stream.push_back(0);
    context.bulkIn.Clear();
    context.bulkIn.Push(std::move(stream));
    m_log.Line("history: " + std::to_string(count) + " records from " + std::to_string(first));
    return true;
}

bool CUsbPrinterReadouts::QuerySettingsSize(CUsbPrinterModel::SRequestContext& context)
{
    std::lock_guard lock(m_mutex);
    Put32(context.reply, static_cast<std::uint32_t>(m_area.size()), context.bBigEndian);
    return true;
}

bool CUsbPrinterReadouts::ReadSettings(CUsbPrinterModel::SRequestContext& context)
{
    std::lock_guard lock(m_mutex);
    context.bulkIn.Clear();
    for (std::size_t done = 0; done < m_area.size(); done += kBulkChunk) {
        const auto begin = m_area.begin() + static_cast<std::ptrdiff_t>(done);
        context.bulkIn.Push({begin, begin + static_cast<std::ptrdiff_t>(std::min(kBulkChunk, m_area.size() - done))});
    }
    context.bulkIn.Push({0});  // the one byte after the area
    m_log.Line("settings read out (" + std::to_string(m_area.size()) + " bytes)");
    return true;
}

// Only opens the write; the bytes arrive through TakeBulkOut. A repeated request discards what was
// collected and starts again, and the old area stays readable until the new one is complete.
bool CUsbPrinterReadouts::WriteSettings(CUsbPrinterModel::SRequestContext&)
{
    std::lock_guard lock(m_mutex);
    m_bWritePending = true;
    // The idle limit counts from the request, so a write whose data never starts also lapses.
    m_lastWriteData = std::chrono::steady_clock::now();
    m_incoming.clear();
    m_log.Line("settings write: waiting for " + std::to_string(m_area.size()) + " bytes");
    return true;
}

std::size_t CUsbPrinterReadouts::TakeBulkOut(std::span<const std::uint8_t> data)
{
    std::lock_guard lock(m_mutex);
    if (!m_bWritePending)
        return 0;
    const auto now = std::chrono::steady_clock::now();
    // No timer ends a stalled write; it is noticed when the next data arrives. That data is
    // refused with 0, so the model treats it as print data. The time is real steady-clock time,
    // not the model's IClock.
    if (now - m_lastWriteData > m_settings.writeIdleLimit) {
        m_log.Line("settings write abandoned after " + std::to_string(m_incoming.size()) + " bytes; dropped");
        m_bWritePending = false;
        m_incoming.clear();
        return 0;
    }
    m_lastWriteData = now;
    // Takes no more than the area still needs: with 4000 of 4096 bytes collected, a 512-byte block
    // gives 96, and the return value tells the caller so. The area thus keeps its size for good.
    const std::size_t taken = std::min(data.size(), m_area.size() - m_incoming.size());
    m_incoming.insert(m_incoming.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(taken));
    if (m_incoming.size() == m_area.size()) {
        // Replacing the area in one go means readers never see a half-written one. It also
        // overwrites byte 0, so a language set during the write is lost to the one in the new
        // data.
        m_area = std::move(m_incoming);
        // A moved-from vector has no guaranteed contents, so it is emptied explicitly.
        m_incoming.clear();
        m_bWritePending = false;
        m_log.Line("settings written (" + std::to_string(m_area.size()) + " bytes)");
    }
    return taken;
}

bool CUsbPrinterReadouts::QueryLanguage(CUsbPrinterModel::SRequestContext& context)
{
    std::lock_guard lock(m_mutex);
    context.reply.push_back(m_area.empty() ? 0 : m_area[0]);
    return true;
}

// Needs exactly one data byte and takes any value; otherwise the request is marked failed and the
// area stays as it was.
bool CUsbPrinterReadouts::SetLanguage(CUsbPrinterModel::SRequestContext& context)
{
    std::lock_guard lock(m_mutex);
    if (context.data.size() != 1 || m_area.empty())
        return false;
    m_area[0] = context.data[0];
    m_log.Line("language set to " + std::to_string(context.data[0]));
    return true;
}

bool IsUsbReadoutOption(const std::string& name)
{
    return name == "--drop-item" || name == "--empty-item" || name == "--settings-size" ||
           name == "--history-records" || name == "--history-text-length";
}

bool ParseUsbReadoutOption(const std::string& name, const std::string& value, SUsbReadoutSettings& settings,
                           std::string& error)
{
    unsigned long number = 0;
    if (name == "--drop-item" || name == "--empty-item") {
        if (!ParseNumber(value, 0xFFFF, number)) {
            error = "option " + name + " needs an item id from 0 to 0xFFFF, not \"" + value + "\"";
            return false;
        }
        (name == "--drop-item" ? settings.droppedItems : settings.emptyItems)
            .insert(static_cast<std::uint16_t>(number));
        return true;
    }
    if (name == "--settings-size") {
        if (!ParseNumber(value, kMaxSettingsSize, number) || number == 0) {
            error = "option --settings-size needs a size from 1 to 65536, not \"" + value + "\"";
            return false;
        }
        settings.nSettingsSize = number;
        return true;
    }
    if (name == "--history-records") {
        if (!ParseNumber(value, 0xFFFFFFFFul, number)) {
            error = "option --history-records needs a record count, not \"" + value + "\"";
            return false;
        }
        settings.nHistoryRecords = static_cast<std::uint32_t>(number);
        return true;
    }
    if (name == "--history-text-length") {
        if (!ParseNumber(value, 1023, number) || number == 0) {
            error = "option --history-text-length needs a length from 1 to 1023, not \"" + value + "\"";
            return false;
        }
        settings.nHistoryTextLength = number;
        return true;
    }
    error = "unknown option " + name;
    return false;
}

std::string UsbReadoutUsage()
{
    return "  --drop-item ID        leave item ID out of download replies (the reply stops short)\n"
           "  --empty-item ID       send item ID without data\n"
           "  --settings-size N     bytes of the settings area (1 to 65536; default 4096)\n"
           "  --history-records N   history records 1 to N exist (default 5000)\n"
           "  --history-text-length N  every history record's text N bytes long (1 to 1023)\n";
}
