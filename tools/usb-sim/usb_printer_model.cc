#include "tools/usb-sim/usb_printer_model.h"

#include <algorithm>
#include <cstdio>

#include "config/build_strings.h"
#include "controller/transport/sim_memory_layout.h"
#include "tools/printer-sim/sim_wire.h"

namespace {

using namespace std::chrono_literals;

// Vendor write header of the printer driver's vendor command: request, value high, value low, 0.
constexpr std::size_t kVendorHeaderSize = 4;
// The printer leaves the bus this long after it accepted the request that restarts it, so the
// answer to that request still goes out.
constexpr auto kLeaveDelay = 20ms;
// An image larger than this is not firmware of this printer.
constexpr std::size_t kMaxImageSize = 64u << 20;
// A boot job (access code, "PIPE MONITOR", boot frame) never needs more than this.
constexpr std::size_t kMaxBootJobSize = 4096;
// A boot job is complete only when this many bytes follow the "PIPE MONITOR" text.
constexpr std::size_t kBootFrameSize = 21;
constexpr std::size_t kStreamChunk = 2048;
constexpr std::size_t kMaxText = 254;  // a text reply and its zero fit the 8-bit reply count

// Printer class requests besides GET_DEVICE_ID (request 0).
constexpr std::uint8_t kClassIn = 0xA1;
constexpr std::uint8_t kClassOut = 0x21;
constexpr std::uint8_t kGetPortStatus = 1;
constexpr std::uint8_t kSoftReset = 2;
// Bits of the one-byte port status. Together they give 0x18; the paper-empty bit 0x20 of the
// printer class stays clear.
constexpr std::uint8_t kPortStatusSelected = 0x10;
constexpr std::uint8_t kPortStatusNoError = 0x08;

// The mask keeps the result at four digits whatever the caller passes: 0x12602 becomes "2602".
std::string Hex4(unsigned value)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04X", value & 0xFFFFu);
    return text;
}

std::string Hex2(unsigned value)
{
    char text[8];
    std::snprintf(text, sizeof text, "%02X", value & 0xFFu);
    return text;
}

std::string Hex8(std::uint32_t value)
{
    char text[12];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

// The boot packet of the raw command port: what the network printer's firmware takes as "start
// the update program", handed to it when the vendor request 0x2602 asks for the same.
std::vector<std::uint8_t> BootPacket()
{
    // Five fixed header bytes, the command text, then two check bytes. The first check byte is the
    // low byte of the text's sum plus one. The second is chosen so that all bytes of the packet
    // add up to 0xFF in the low byte: if the others sum to 0x0234, it is 0xFF - 0x34 = 0xCB and
    // the total is 0x02FF.
    std::vector<std::uint8_t> packet = {0x80, 0x00, 0x15, 0x00, 0x06};
    unsigned sum = 0;
    for (char c : kBootCommandText) {
        packet.push_back(static_cast<std::uint8_t>(c));
        sum += static_cast<std::uint8_t>(c);
    }
    packet.push_back(static_cast<std::uint8_t>(sum + 1));
    unsigned all = 0;
    for (std::uint8_t byte : packet)
        all += byte;
    packet.push_back(static_cast<std::uint8_t>(0xFF - (all & 0xFF)));
    return packet;
}

// The long text of the 0x2000 stream: a few full bulk chunks and a short one ending in zero.
std::vector<std::vector<std::uint8_t>> StreamChunks(const std::string& model, const std::string& serial)
{
    // Lines are added until the text has at least 2 * 2048 + 300 = 4396 characters. A line has at
    // most 95, since snprintf cuts it to the buffer, so with the final zero the text takes 4397 to
    // 4491 bytes. That makes two full chunks and a third of 301 to 395 bytes, whatever the model
    // and serial are.
    std::string text;
    for (int line = 0; text.size() < 2 * kStreamChunk + 300; ++line) {
        char buffer[96];
        std::snprintf(buffer, sizeof buffer, "%s %s service record %04d: no fault\r\n", model.c_str(), serial.c_str(),
                      line);
        text += buffer;
    }
    text.push_back('\0');
    std::vector<std::vector<std::uint8_t>> chunks;
    for (std::size_t offset = 0; offset < text.size(); offset += kStreamChunk) {
        const std::size_t size = std::min(kStreamChunk, text.size() - offset);
        chunks.emplace_back(text.begin() + static_cast<std::ptrdiff_t>(offset),
                            text.begin() + static_cast<std::ptrdiff_t>(offset + size));
    }
    return chunks;
}

// The 56-byte information block: five 32-bit values (the fifth the flag word), sixteen unit
// words, a 16-bit value and two bytes that are not converted.
UsbValue DefaultInfoBlock()
{
    // The sizes must add up to 56 bytes: 5 * 4 + 16 * 2 + 2 + 1 + 1. The bit width in each entry
    // matters as much as the value, because it decides how the entry is encoded in the printer's
    // byte order.
    UsbValue block = {{32, 0x00460001}, {32, 0x00000002}, {32, 0x00001000}, {32, 0x00002000}, {32, 0x00000F3B}};
    // Each unit gets a different word, so a mix-up of units shows: unit 3 reads 0x200F, unit 15
    // reads 0x204B. The largest product, 75, stays clear of the 0x2000 bit.
    for (std::uint32_t unit = 0; unit < 16; ++unit)
        block.push_back({16, 0x2000u | (unit * 5u)});
    block.push_back({16, 0x0102});
    block.push_back({8, 0xAA});
    block.push_back({8, 0x55});
    return block;
}

}  // namespace

void CUsbBulkInQueue::Clear()
{
    m_chunks.clear();
    m_nFrontPosition = 0;
}

void CUsbBulkInQueue::Push(std::vector<std::uint8_t> chunk)
{
    m_chunks.push_back(std::move(chunk));
}

std::vector<std::uint8_t> CUsbBulkInQueue::Take(std::size_t maximum)
{
    if (m_chunks.empty() || maximum == 0)
        return {};
    const std::vector<std::uint8_t>& front = m_chunks.front();
    const std::size_t count = std::min(maximum, front.size() - m_nFrontPosition);
    const auto begin = front.begin() + static_cast<std::ptrdiff_t>(m_nFrontPosition);
    std::vector<std::uint8_t> chunk(begin, begin + static_cast<std::ptrdiff_t>(count));
    m_nFrontPosition += count;
    if (m_nFrontPosition == front.size()) {
        m_chunks.pop_front();
        m_nFrontPosition = 0;
    }
    return chunk;
}

// The settings are moved into m_settings first and the other members read them from there, not
// from the emptied parameter. Members are initialized in declaration order, so m_settings has to
// be declared before them, and m_firmware before m_lastMode.
CUsbPrinterModel::CUsbPrinterModel(SUsbPrinterSettings settings, CSimLog& log, IClock& clock)
    : m_settings(std::move(settings)),
      m_log(log),
      m_clock(clock),
      m_firmware(m_settings.firmware, log, clock),
      m_bConnected(m_settings.bConnected),
      m_bPluggedIn(m_settings.bConnected),
      m_lastMode(m_firmware.Mode()),
      m_strName(m_settings.firmware.strModel),
      m_strSerialText(m_settings.strSerial)
{
    // Every code a query can ask for gets a starting value, the layout of its table entry. An
    // entry with count 3 fills code, code + 1 and code + 2. Commands may replace these values
    // later.
    for (const SUsbRequestEntry& entry : UsbRequestTable())
        if (entry.kind == EUsbRequestKind::Query)
            for (std::uint32_t i = 0; i < entry.count; ++i)
                m_values[static_cast<std::uint16_t>(entry.code + i)] = entry.layout;
    m_values[kReadInfoBlock] = DefaultInfoBlock();
}

// The ticker thread uses this object, so it must have ended before the members go. It looks at the
// stop flag only between sleeps, so the join can take about one period.
CUsbPrinterModel::~CUsbPrinterModel()
{
    m_bStopTicker = true;
    if (m_ticker.joinable())
        m_ticker.join();
}

// A second call does nothing while the thread exists, so the first period stays in force. The
// thread sleeps before its first Tick. Without this thread the owner has to call Tick itself.
void CUsbPrinterModel::StartTicker(std::chrono::milliseconds period)
{
    if (m_ticker.joinable())
        return;
    m_ticker = std::thread([this, period] {
        while (!m_bStopTicker) {
            std::this_thread::sleep_for(period);
            Tick();
        }
    });
}

// Only the wish is recorded here; the next Tick changes m_bConnected and reports it. BulkOut looks
// at m_bPluggedIn too and refuses data at once. Unplugging and plugging in again between two ticks
// leaves m_bConnected as it was and causes no bus event.
void CUsbPrinterModel::SetPluggedIn(bool pluggedIn)
{
    std::lock_guard lock(m_mutex);
    if (pluggedIn != m_bPluggedIn)
        m_log.Line(pluggedIn ? "plugged in" : "unplugged");
    m_bPluggedIn = pluggedIn;
}

// This has a mutex of its own because Tick calls the listener without m_mutex. Since Tick holds
// m_listenerMutex during the call, a replaced listener is no longer running once this returns.
void CUsbPrinterModel::SetBusListener(std::function<void(bool connected)> listener)
{
    std::lock_guard lock(m_listenerMutex);
    m_busListener = std::move(listener);
}

// BulkOut calls the sink with m_mutex held, so the sink must not call back into methods that take
// that mutex. When it returns 0, the data goes on to the model's own handling.
void CUsbPrinterModel::SetBulkOutSink(BulkOutSink sink)
{
    std::lock_guard lock(m_mutex);
    m_bulkOutSink = std::move(sink);
}

// A handler takes precedence over the request table but not over the codes VendorWriteLocked has
// its own cases for; for those it is not called. It runs with m_mutex held.
void CUsbPrinterModel::SetRequestHandler(std::uint16_t code, RequestHandler handler)
{
    std::lock_guard lock(m_mutex);
    m_handlers[code] = std::move(handler);
}

bool CUsbPrinterModel::Connected()
{
    std::lock_guard lock(m_mutex);
    return m_bConnected;
}

bool CUsbPrinterModel::ControlTransfer(const SUsbSetup& setup, std::span<const std::uint8_t> dataOut,
                                       std::vector<std::uint8_t>& dataIn)
{
    std::lock_guard lock(m_mutex);
    dataIn.clear();
    if (!m_bConnected) {
        m_log.Line("control " + Hex2(setup.requestType) + " value 0x" + Hex4(setup.value) +
                   ": printer is off the bus; stalled");
        return false;
    }
    const bool vendorDeviceId =
        m_settings.bVendorDeviceId && setup.requestType == simmem::kVendorIn && setup.request == 0;
    if ((setup.requestType == kClassIn && setup.request == 0) || vendorDeviceId) {
        // GET_DEVICE_ID: the text behind its two-byte big-endian length, which counts itself.
        const std::string text = DeviceIdLocked();
        const std::size_t total = text.size() + 2;
        dataIn = {static_cast<std::uint8_t>(total >> 8), static_cast<std::uint8_t>(total)};
        dataIn.insert(dataIn.end(), text.begin(), text.end());
        if (dataIn.size() > setup.length)
            dataIn.resize(setup.length);
        m_log.Line(std::string(vendorDeviceId ? "device id read by vendor request (" : "device id read (") +
                   std::to_string(setup.length) + " bytes asked, " + std::to_string(dataIn.size()) + " given)");
        return true;
    }
    if (setup.requestType == kClassIn && setup.request == kGetPortStatus) {
        // Printer class GET_PORT_STATUS: selected, no error, paper present.
        dataIn = {kPortStatusSelected | kPortStatusNoError};
        if (dataIn.size() > setup.length)
            dataIn.resize(setup.length);
        return true;
    }
    if (setup.requestType == kClassOut && setup.request == kSoftReset) {
        m_log.Line("soft reset");
        m_printData.clear();
        m_bulkIn.Clear();
        return true;
    }
    if (setup.request != simmem::kVendorRequest) {
        m_log.Line("control " + Hex2(setup.requestType) + " request " + std::to_string(setup.request) +
                   ": not a request of this printer; stalled");
        return false;
    }
    if (setup.requestType == simmem::kVendorOut) {
        std::span<const std::uint8_t> data = dataOut;
        if (data.size() >= kVendorHeaderSize && data[0] == setup.request && data[1] == (setup.value >> 8) &&
            data[2] == (setup.value & 0xFF) && data[3] == 0)
            data = data.subspan(kVendorHeaderSize);
        return VendorWriteLocked(setup.value, data);
    }
    if (setup.requestType == simmem::kVendorIn)
        return VendorReadLocked(setup.value, setup.length, dataIn);
    m_log.Line("control " + Hex2(setup.requestType) + ": request type not served; stalled");
    return false;
}

bool CUsbPrinterModel::VendorWriteLocked(std::uint16_t code, std::span<const std::uint8_t> data)
{
    m_log.Line("request 0x" + Hex4(code) + " (" + std::to_string(data.size()) + " data bytes)");
    m_reply.clear();
    bool ok = true;
    bool command = true;
    auto text = [&](std::string& target) {
        // A text command carries the text and its terminating zero.
        auto zero = std::find(data.begin(), data.end(), std::uint8_t{0});
        if (zero == data.end() || static_cast<std::size_t>(zero - data.begin()) > kMaxText)
            return false;
        target.assign(data.begin(), zero);
        return true;
    };
    switch (code) {
    case kEnterUpdate:
        ok = EnterUpdateLocked(data);
        break;
    case kSendModeValue:
        if (auto value = DecodeUsbValue({{32, 0}}, data, m_settings.bBigEndian)) {
            m_dwModeValue = (*value)[0].value;
            m_log.Line("mode value " + std::to_string(m_dwModeValue));
        } else {
            ok = false;
        }
        break;
    case kTextFirmware:
        command = false;
        // Bytes 0-3 the version, 5-8 the program that runs.
        m_reply = TextReply(FormatVersion(m_firmware.Version()) +
                            (m_firmware.Mode() == ESimMode::Normal ? " MAIN" : " IPL "));
        break;
    case kTextName:
        command = false;
        m_reply = TextReply(m_strName);
        break;
    case kTextSerial:
        command = false;
        m_reply = TextReply(m_strSerialText);
        break;
    case kSetTextName:
        ok = text(m_strName);
        break;
    case kSetTextSerial:
        ok = text(m_strSerialText);
        break;
    case kStreamText:
        m_bulkIn.Clear();
        for (auto& chunk : StreamChunks(m_settings.firmware.strModel, m_strSerialText))
            m_bulkIn.Push(std::move(chunk));
        break;
    default:
        if (auto handler = m_handlers.find(code); handler != m_handlers.end()) {
            SRequestContext context{data, m_settings.bBigEndian, m_reply, m_bulkIn,
                                    [this](std::uint16_t value) { return ValueLocked(value); }};
            ok = handler->second(context);
            command = m_reply.empty();
        } else if (const SUsbRequestEntry* entry = FindUsbRequest(code)) {
            command = entry->kind == EUsbRequestKind::Command || entry->kind == EUsbRequestKind::SetLengthText;
            ok = CommandLocked(*entry, code, data);
        } else {
            m_log.Line("request 0x" + Hex4(code) + ": not known to this printer; failed");
            ok = false;
        }
        break;
    }
    TakeRequestLocked(!ok, command);
    return true;
}

// Serves a request from the table. The index is the position of the code within its entry's range
// and picks the unit: the entry's first code has index 0. False makes the request fail in the
// status.
bool CUsbPrinterModel::CommandLocked(const SUsbRequestEntry& entry, std::uint16_t code,
                                     std::span<const std::uint8_t> data)
{
    const std::uint16_t index = static_cast<std::uint16_t>(code - entry.code);
    switch (entry.kind) {
    case EUsbRequestKind::Query:
        m_reply = ValueLocked(code);
        return true;
    case EUsbRequestKind::LengthText: {
        // One length byte and then the text without a terminating zero: index 3 answers 6 and
        // "UNIT 3", seven bytes in all.
        const std::string text = "UNIT " + std::to_string(index);
        m_reply = {static_cast<std::uint8_t>(text.size())};
        m_reply.insert(m_reply.end(), text.begin(), text.end());
        return true;
    }
    case EUsbRequestKind::SetLengthText:
        // The first byte must count exactly the bytes after it: 3, 'A', 'B', 'C' passes with size
        // 4, while a missing or extra byte fails. The text is checked but not stored.
        return !data.empty() && data[0] <= entry.maxLength && data.size() == std::size_t{data[0]} + 1;
    case EUsbRequestKind::Command:
        break;
    }
    if (entry.anyData)
        return true;
    std::optional<UsbValue> value = DecodeUsbValue(entry.layout, data, m_settings.bBigEndian);
    if (!value) {
        m_log.Line("request 0x" + Hex4(code) + ": " + std::to_string(data.size()) + " data bytes, expected " +
                   std::to_string(UsbValueSize(entry.layout)) + "; failed");
        return false;
    }
    // A command tied to a stored value writes it to the matching unit: index 2 changes the code
    // *entry.changes + 2. A later query of that code then reads the new value.
    if (entry.changes)
        m_values[static_cast<std::uint16_t>(*entry.changes + index)] = *value;
    return true;
}

bool CUsbPrinterModel::EnterUpdateLocked(std::span<const std::uint8_t> data)
{
    if (data.size() != 1 || data[0] != 1) {
        m_log.Line("request 0x2602: mode byte missing or not 1; failed");
        return false;
    }
    // Repeating the request succeeds without a second restart, so a host that retries does not
    // throw the printer off the bus again.
    if (m_firmware.Mode() != ESimMode::Normal || m_bRestarting) {
        m_log.Line("request 0x2602: already in or on the way to the update program");
        return true;
    }
    // The firmware model decides whether the packet starts the update program. The restart follows
    // only if its mode really became Ipl.
    m_firmware.OnBootPacket(BootPacket(), "vendor request 0x2602");
    if (m_firmware.Mode() == ESimMode::Ipl)
        RestartLocked("into the update program");
    return true;
}

// Closes a vendor write. The reply already exists at this point, but reads hide it until
// answerDelay has passed, as if the printer were still working. A failed request is busy for the
// same time.
void CUsbPrinterModel::TakeRequestLocked(bool failed, bool command)
{
    m_bFailed = failed;
    m_bCommandActing = command && !failed;
    m_busyUntil = m_clock.Now() + m_settings.answerDelay;
    if (failed)
        m_reply.clear();
}

// Longer texts are cut to 254 characters. With the zero a reply has at most 255 bytes, the largest
// count the status can show.
std::vector<std::uint8_t> CUsbPrinterModel::TextReply(const std::string& text) const
{
    const std::size_t length = std::min(text.size(), kMaxText);
    std::vector<std::uint8_t> reply(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(length));
    reply.push_back(0);
    return reply;
}

// A code without a stored value gives an empty vector, and the lookup does not add it to the map.
std::vector<std::uint8_t> CUsbPrinterModel::ValueLocked(std::uint16_t code)
{
    auto value = m_values.find(code);
    return value == m_values.end() ? std::vector<std::uint8_t>{} : EncodeUsbValue(value->second, m_settings.bBigEndian);
}

bool CUsbPrinterModel::BusyLocked()
{
    return m_clock.Now() < m_busyUntil;
}

// Derives the state instead of storing it, so the order of the tests matters: a pending restart
// hides the new mode while the printer is still connected, and the boot time hides readiness for
// an image. After that, one buffered byte turns waiting into receiving.
std::uint32_t CUsbPrinterModel::UpdateStateLocked()
{
    // Until the printer has left the bus it still runs what it ran before.
    if (m_bRestarting && m_bConnected)
        return 0;
    switch (m_firmware.Mode()) {
    case ESimMode::Normal:
        return 0;
    case ESimMode::Installing:
        return kUpdateInstalling;
    case ESimMode::Ipl:
        break;
    }
    if (m_clock.Now() < m_updateReadyTime)
        return kUpdateStarting;
    return m_printData.empty() ? kUpdateWaitingForImage : kUpdateReceiving;
}

// Zero means the normal program. Otherwise the state goes into the top byte beside the flag: state
// 2 adds 0x02000000.
std::uint32_t CUsbPrinterModel::FirstWordLocked()
{
    const std::uint32_t state = UpdateStateLocked();
    return state == 0 ? 0u : kStatusUpdateProgram | (state << 24);
}

bool CUsbPrinterModel::VendorReadLocked(std::uint16_t code, std::uint16_t length, std::vector<std::uint8_t>& dataIn)
{
    switch (code) {
    // The reply length is in the top byte of the second word and stays 0 while busy, so a host can
    // poll until it appears: a 12-byte reply shows as 0x0C000000. Reading the status changes
    // neither the reply nor the failure flag.
    case kReadStatus: {
        std::uint32_t second = 0;
        const bool busy = BusyLocked();
        if (m_bFailed)
            second |= kStatusFailed;
        if (busy)
            second |= kStatusBusy;
        if (busy && m_bCommandActing)
            second |= kStatusNotReady;
        if (!busy)
            second |= static_cast<std::uint32_t>(std::min<std::size_t>(m_reply.size(), 255)) << 24;
        const std::uint32_t first = FirstWordLocked();
        // Waits poll the status every few milliseconds: only a change is worth a line.
        if (first != m_dwLoggedStatus[0] || second != m_dwLoggedStatus[1] || !m_bStatusLogged) {
            m_log.Line("status " + Hex8(first) + " " + Hex8(second));
            m_dwLoggedStatus[0] = first;
            m_dwLoggedStatus[1] = second;
            m_bStatusLogged = true;
        }
        dataIn = EncodeUsbValue({{32, first}, {32, second}}, m_settings.bBigEndian);
        break;
    }
    case kReadHandshake:
        m_log.Line("handshake");
        dataIn = EncodeUsbValue({{16, 0}, {16, 0x1234}}, m_settings.bBigEndian);
        break;
    // Reading consumes the reply. Of 12 bytes, a read of 8 leaves 4, and the next status shows a
    // length of 4. While busy the read succeeds with no bytes and the reply is kept.
    case kReadReply: {
        const std::size_t count = BusyLocked() ? 0 : std::min<std::size_t>(length, m_reply.size());
        dataIn.assign(m_reply.begin(), m_reply.begin() + static_cast<std::ptrdiff_t>(count));
        m_reply.erase(m_reply.begin(), m_reply.begin() + static_cast<std::ptrdiff_t>(count));
        m_log.Line("reply read (" + std::to_string(length) + " bytes asked, " + std::to_string(count) + " given)");
        break;
    }
    case kReadInfoBlock:
        dataIn = ValueLocked(kReadInfoBlock);
        m_log.Line("information block read (" + std::to_string(length) + " bytes asked)");
        break;
    default:
        m_log.Line("vendor read 0x" + Hex4(code) + ": not served; stalled");
        return false;
    }
    if (dataIn.size() > length)
        dataIn.resize(length);
    return true;
}

std::string CUsbPrinterModel::DeviceId()
{
    std::lock_guard lock(m_mutex);
    return DeviceIdLocked();
}

std::string CUsbPrinterModel::DeviceIdLocked()
{
    if (m_settings.bEmptyDeviceId)
        return {};
    return m_firmware.IdentificationText();
}

// Returning 0 means refused. Data that PrintDataLocked later drops is still reported as taken, so
// the host does not notice the drop here.
std::size_t CUsbPrinterModel::BulkOut(std::span<const std::uint8_t> data)
{
    std::lock_guard lock(m_mutex);
    if (!m_bConnected || !m_bPluggedIn || m_settings.bRefuseBulk || data.empty())
        return 0;
    if (m_bulkOutSink)
        if (const std::size_t taken = m_bulkOutSink(data); taken != 0)
            return taken;
    PrintDataLocked(data);
    return data.size();
}

void CUsbPrinterModel::PrintDataLocked(std::span<const std::uint8_t> data)
{
    // Dropped data also renews this time. Dropping therefore lasts until the sender has paused for
    // imageIdleTime, and the tail of a rejected job is not mistaken for the start of a new one.
    m_lastPrintData = m_clock.Now();
    const ESimMode mode = m_firmware.Mode();
    if (mode == ESimMode::Normal && !m_bRestarting) {
        BootJobDataLocked(data);
        return;
    }
    if (mode != ESimMode::Ipl || m_bRestarting || m_bDroppingPrintData) {
        if (!m_bDroppingPrintData)
            m_log.Line("print data while the printer is " + std::string(m_bRestarting ? "restarting" : "installing") +
                       "; dropped");
        m_bDroppingPrintData = true;
        return;
    }
    if (m_printData.empty())
        m_log.Line("image data begins");
    // An image of exactly 64 MiB is still kept. One byte more throws away everything collected,
    // not just the excess.
    if (m_printData.size() + data.size() > kMaxImageSize) {
        m_log.Line("image data beyond " + std::to_string(kMaxImageSize) + " bytes; dropped");
        m_printData.clear();
        m_bDroppingPrintData = true;
        return;
    }
    m_printData.insert(m_printData.end(), data.begin(), data.end());
    // The count is separate from the buffer, so clearing m_printData does not restart it. Whole
    // writes are counted: with a limit of 5000 and writes of 2048 bytes, the plug is pulled at
    // 6144. BulkOut refuses data from then on, and the next Tick drops the partial image.
    m_nImageBytes += data.size();
    if (m_settings.nUnplugAfterImageBytes != 0 && m_nImageBytes >= m_settings.nUnplugAfterImageBytes && m_bPluggedIn) {
        m_log.Line("unplugged after " + std::to_string(m_nImageBytes) + " image bytes, as told");
        m_bPluggedIn = false;
    }
}

// Looks for complete boot jobs in the stream collected in normal mode. An unfinished job stays in
// m_printData for the next write, or until Tick finds the stream idle and drops it.
void CUsbPrinterModel::BootJobDataLocked(std::span<const std::uint8_t> data)
{
    if (m_bDroppingPrintData)
        return;
    m_printData.insert(m_printData.end(), data.begin(), data.end());
    // The printer-class port sends the access code, "PIPE MONITOR" and the boot frame as three
    // writes; the model reads them out of the stream, whatever the write boundaries were.
    while (!m_printData.empty()) {
        const std::span<const std::uint8_t> buffer(m_printData);
        const std::span<const std::uint8_t> prefix = AsBytes(kOpenCodePrefix);
        // Only as many bytes as have arrived are compared, so a first write of three bytes passes
        // if they match the first three of the prefix. The first wrong byte rejects the job
        // without waiting for more.
        const std::size_t head = std::min(buffer.size(), prefix.size());
        if (!std::equal(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(head), prefix.begin())) {
            m_log.Line("print data in normal mode (" + std::to_string(buffer.size()) + " bytes, begins " +
                       HexBytes(buffer, 8) + "): not a boot job; dropped");
            m_printData.clear();
            m_bDroppingPrintData = true;
            return;
        }
        const std::span<const std::uint8_t> pipe = AsBytes(kPipeMonitorText);
        auto found =
            std::search(buffer.begin() + static_cast<std::ptrdiff_t>(head), buffer.end(), pipe.begin(), pipe.end());
        if (found == buffer.end()) {
            if (buffer.size() > kMaxBootJobSize) {
                m_log.Line("access code data of more than " + std::to_string(kMaxBootJobSize) +
                           " bytes without \"PIPE MONITOR\"; dropped");
                m_printData.clear();
                m_bDroppingPrintData = true;
            }
            return;
        }
        // With 40 bytes of access code and a 12-byte marker, the frame begins at 52 and the job is
        // complete at 73 bytes.
        const std::size_t codeEnd = static_cast<std::size_t>(found - buffer.begin());
        const std::size_t frameBegin = codeEnd + pipe.size();
        if (buffer.size() < frameBegin + kBootFrameSize)
            return;
        // The parts are copied out before the erase below, which invalidates buffer and found.
        std::vector<std::string> files = {
            std::string(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(codeEnd)),
            std::string(kPipeMonitorText),
            std::string(buffer.begin() + static_cast<std::ptrdiff_t>(frameBegin),
                        buffer.begin() + static_cast<std::ptrdiff_t>(frameBegin + kBootFrameSize)),
        };
        m_printData.erase(m_printData.begin(),
                          m_printData.begin() + static_cast<std::ptrdiff_t>(frameBegin + kBootFrameSize));
        m_firmware.OnBootJob(files, "usb print data");
        // Once the job is accepted the rest of the stream is discarded, or it would count as the
        // beginning of an image. If it was not accepted, the loop goes on with the bytes behind
        // it.
        if (m_firmware.Mode() == ESimMode::Ipl) {
            m_printData.clear();
            RestartLocked("into the update program");
            return;
        }
    }
}

std::vector<std::uint8_t> CUsbPrinterModel::BulkIn(std::size_t maximum)
{
    std::lock_guard lock(m_mutex);
    if (!m_bConnected)
        return {};
    return m_bulkIn.Take(maximum);
}

// Only schedules the restart; TickLocked carries it out in two stages. m_bLeaving lasts until the
// printer drops off the bus, m_bRestarting until it is back.
void CUsbPrinterModel::RestartLocked(const std::string& reason)
{
    m_log.Line("restarting " + reason + ": leaving the bus for " + std::to_string(m_settings.restartTime.count()) +
               " ms");
    m_bRestarting = true;
    m_bLeaving = true;
    m_leaveTime = m_clock.Now() + kLeaveDelay;
}

void CUsbPrinterModel::FinishImageLocked()
{
    // The buffer is emptied before the firmware model gets the image, so the same bytes are not
    // handed over twice.
    std::string bytes(m_printData.begin(), m_printData.end());
    m_printData.clear();
    m_firmware.OnImage(bytes, "usb print data");
}

void CUsbPrinterModel::TickLocked(std::vector<bool>& busEvents)
{
    const auto now = m_clock.Now();
    if (m_bLeaving && now >= m_leaveTime) {
        m_bLeaving = false;
        m_returnTime = now + m_settings.restartTime;
        m_reply.clear();
        m_bulkIn.Clear();
        if (m_bConnected)
            busEvents.push_back(false);
        m_bConnected = false;
    }
    if (!m_bPluggedIn && m_bConnected && !m_bLeaving) {
        m_bConnected = false;
        m_reply.clear();
        m_bulkIn.Clear();
        // Data cut off by the lost connection is no image and no boot job.
        if (!m_printData.empty())
            m_log.Line("print data broken off after " + std::to_string(m_printData.size()) + " bytes; dropped");
        m_printData.clear();
        busEvents.push_back(false);
    }
    if (m_bPluggedIn && !m_bConnected && !m_bRestarting) {
        m_bConnected = true;
        m_log.Line("back on the bus");
        busEvents.push_back(true);
    }
    if (m_bRestarting && !m_bLeaving && now >= m_returnTime && m_bPluggedIn) {
        m_bRestarting = false;
        m_bConnected = true;
        m_bFailed = false;
        m_busyUntil = {};
        if (m_firmware.Mode() == ESimMode::Ipl)
            m_updateReadyTime = now + m_settings.bootTime;
        m_log.Line("back on the bus");
        busEvents.push_back(true);
    }
    // A pause in the print data ends what it carried: an image, or a boot job cut short.
    const bool idle = now - m_lastPrintData >= m_settings.imageIdleTime;
    if (idle)
        m_bDroppingPrintData = false;
    if (idle && !m_printData.empty() && m_firmware.Mode() == ESimMode::Ipl) {
        FinishImageLocked();
    } else if (idle && !m_printData.empty()) {
        m_log.Line("incomplete boot job (" + std::to_string(m_printData.size()) + " bytes); dropped");
        m_printData.clear();
    }
    const ESimMode mode = m_firmware.Mode();
    if (m_lastMode == ESimMode::Installing && mode == ESimMode::Normal)
        RestartLocked("with firmware " + FormatVersion(m_firmware.Version()));
    m_lastMode = mode;
}

void CUsbPrinterModel::Tick()
{
    std::vector<bool> busEvents;
    {
        std::lock_guard lock(m_mutex);
        TickLocked(busEvents);
    }
    // The listener is called with m_mutex free, so it can ask Connected() without blocking on this
    // thread. By then the state may already have moved past the event being reported.
    if (busEvents.empty())
        return;
    std::lock_guard lock(m_listenerMutex);
    for (bool connected : busEvents)
        if (m_busListener)
            m_busListener(connected);
}

// Uses the same path as a host's status read, so both see the same words, but skips the bus check
// and works while the printer is away. Asking for all 8 bytes is needed for the decoding of two
// 32-bit words. A changed status is logged here too.
std::pair<std::uint32_t, std::uint32_t> CUsbPrinterModel::StatusWords()
{
    std::vector<std::uint8_t> bytes;
    {
        std::lock_guard lock(m_mutex);
        VendorReadLocked(kReadStatus, 8, bytes);
    }
    auto value = DecodeUsbValue({{32, 0}, {32, 0}}, bytes, m_settings.bBigEndian);
    return {(*value)[0].value, (*value)[1].value};
}

bool CUsbPrinterModel::InUpdateProgram()
{
    std::lock_guard lock(m_mutex);
    return FirstWordLocked() != 0;
}

std::uint32_t CUsbPrinterModel::UpdateState()
{
    std::lock_guard lock(m_mutex);
    return UpdateStateLocked();
}

std::int32_t CUsbPrinterModel::Version()
{
    return m_firmware.Version();
}

std::uint32_t CUsbPrinterModel::LastModeValue()
{
    std::lock_guard lock(m_mutex);
    return m_dwModeValue;
}

// Gives the bytes a query would answer, in the printer's byte order; empty when the code has no
// stored value.
std::vector<std::uint8_t> CUsbPrinterModel::StoredValue(std::uint16_t code)
{
    std::lock_guard lock(m_mutex);
    return ValueLocked(code);
}
