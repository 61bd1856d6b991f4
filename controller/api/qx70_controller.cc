/*
 * Turns calls on a printer object into numeric requests sent through the link object m_link, and
 * turns the replies into return values. Setters mostly go through the Command helpers, which send
 * a payload and can then wait for the printer to be ready; getters go through the Query helpers,
 * where a failure becomes -1 or false. One of the open methods has to succeed before requests can
 * reach a printer. Open, OpenSimulator, OpenPrinter and Close set the shared flag
 * m_bServiceLocked, and Unlock clears it after checking a service code against the connected
 * printer's serial text. Counter resets, log clearing, service mode and the serial numbers are
 * refused while that flag is set.
 */
#include "controller/api/qx70_controller.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "controller/api/service_code.h"

using namespace std::chrono_literals;

namespace {

constexpr std::uint16_t kBootRequest = 0x2602;
constexpr std::uint16_t kModeValue = 0x2604;
constexpr auto kBootPollInterval = 100ms;
constexpr std::size_t kDeviceIdCapacity = 4093;
// Highest index for the reset methods that take a number. Their bases are low enough for this
// limit to apply before the 16-bit one: 0x6DB7 + 32767 is 60854, still below 65536.
constexpr int kMaxCounterIndex = 32767;
// Ratios are deviations from the base in ten-thousandths, so 10050 against a base of 10000 is 50.
constexpr std::int64_t kRatioScale = 10000;
// Length of the serial field on the wire. It has no terminator, so a C string holding it needs 26
// bytes.
constexpr std::size_t kHeadSerialLength = 25;
// The unit name limits count the text without the length byte that precedes it on the wire, which
// is why the buffers are one byte larger. Reading accepts up to 32 characters and writing up to
// 55.
constexpr std::size_t kUnitNameReadLimit = 32;
constexpr std::size_t kUnitNameWriteLimit = 55;
// GetHeadTemperatureOf reports failure with this value, not with the -1 used by the other getters.
constexpr int kHeadTemperatureFailed = 999;

// Request code `base` + `index`; nothing for a negative index, one above `maxIndex`, or a code
// past 16 bits.
std::optional<std::uint16_t> IndexedCode(std::uint16_t base, int index, int maxIndex = 0xFFFF)
{
    // The index is tested against maxIndex before the addition, so the sum cannot overflow an int
    // even for INT_MAX. With base 0x6189 the last index that passes is 0x9E76, which gives 0xFFFF.
    if (index < 0 || index > maxIndex || base + index > 0xFFFF)
        return std::nullopt;
    return static_cast<std::uint16_t>(base + index);
}

bool RunsUpdateProgram(std::int32_t firstWord)
{
    // A first word of -1 has all bits set and would pass the mask test, so it has to be ruled out
    // before the update program bit is looked at.
    return firstWord != -1 && (static_cast<std::uint32_t>(firstWord) & linkproto::kFirstUpdateProgram);
}

// numerator / denominator rounded to the nearest integer, halves away from zero.
std::int64_t RoundedQuotient(std::int64_t numerator, std::int64_t denominator)
{
    // Division truncates toward zero and the remainder takes the numerator's sign, so the
    // correction must work on absolute values. For -7 / 2 the quotient is -3 and the remainder -1;
    // twice 1 reaches 2 and the signs differ, so the result is -4. The denominator must not be
    // zero.
    std::int64_t quotient = numerator / denominator;
    const std::int64_t remainder = numerator % denominator;
    const std::int64_t absRemainder = remainder < 0 ? -remainder : remainder;
    const std::int64_t absDenominator = denominator < 0 ? -denominator : denominator;
    if (2 * absRemainder >= absDenominator)
        quotient += ((numerator < 0) != (denominator < 0)) ? -1 : 1;
    return quotient;
}

// (value - base) * 10 000 / base, -1 for a zero base; clamped to the int range.
int Ratio(std::uint32_t value, std::uint32_t base)
{
    // The words arrive unsigned but carry signed values, so they pass through int32 before
    // widening: 0xFFFFFFFF counts as -1, not as 4294967295.
    const auto divisor = static_cast<std::int64_t>(static_cast<std::int32_t>(base));
    if (divisor == 0)
        return -1;
    // The difference and its product with the scale need 64 bits. A difference can take 33 bits,
    // and multiplying it by 10000 still fits easily.
    const auto dividend = static_cast<std::int64_t>(static_cast<std::int32_t>(value)) - divisor;
    const std::int64_t ratio = RoundedQuotient(dividend * kRatioScale, divisor);
    // A small base can push the ratio far outside an int: value 2147483647 against base 1 ends up
    // as INT_MAX.
    return static_cast<int>(std::clamp<std::int64_t>(ratio, INT_MIN, INT_MAX));
}

}  // namespace

// Two clocks serve different needs: the link's clock times the polling in RequestBootMode, while
// the wall clock gives Unlock the current time for judging a service code.
CQX70Controller::CQX70Controller(CLinkTransports transports, IClock& clock, WallClock wallClock)
    : m_link(kPrinterName, std::move(transports), clock), m_wallClock(std::move(wallClock))
{
}

CQX70Controller::~CQX70Controller() = default;

// ---- request helpers ----------------------------------------------------------------------------

bool CQX70Controller::Command(std::uint16_t code, bool waitReady)
{
    return CommandBytes(code, nullptr, 0, waitReady);
}

bool CQX70Controller::Command8(std::uint16_t code, std::uint8_t value, bool waitReady)
{
    return CommandBytes(code, &value, 1, waitReady);
}

bool CQX70Controller::CommandBytes(std::uint16_t code, const std::uint8_t* data, std::size_t length, bool waitReady)
{
    // The wait starts only after a successful send. With waitReady set, false can therefore also
    // mean that the command went out but the printer did not become ready, so a failed call is not
    // proof that nothing happened.
    return m_link.SendCommand(code, data, length) && (!waitReady || m_link.WaitReady());
}

bool CQX70Controller::Command16(std::uint16_t code, const std::uint16_t* values, std::size_t count, bool waitReady)
{
    return m_link.SendCommand16(code, values, count) && (!waitReady || m_link.WaitReady());
}

bool CQX70Controller::Command32(std::uint16_t code, const std::uint32_t* values, std::size_t count, bool waitReady)
{
    return m_link.SendCommand32(code, values, count) && (!waitReady || m_link.WaitReady());
}

int CQX70Controller::Query8(std::uint16_t code)
{
    std::uint8_t value = 0;
    // A byte gives 0 to 255, so -1 cannot be confused with a reply. Query16 relies on the same gap
    // with 0 to 65535.
    return m_link.QueryExact(code, &value, 1) ? value : -1;
}

int CQX70Controller::Query16(std::uint16_t code)
{
    std::uint16_t value = 0;
    return m_link.Query16(code, &value, 1) ? value : -1;
}

bool CQX70Controller::Query8Into(std::uint16_t code, unsigned int* out, std::size_t count)
{
    // The reply lands in a temporary of the wire width and is widened element by element
    // afterwards. The caller's array must have room for count values and stays untouched on
    // failure; the 16-bit and 32-bit variants work the same way.
    std::vector<std::uint8_t> values(count);
    if (out == nullptr || !m_link.QueryExact(code, values.data(), count))
        return false;
    std::copy(values.begin(), values.end(), out);
    return true;
}

bool CQX70Controller::Query16Into(std::uint16_t code, unsigned int* out, std::size_t count)
{
    std::vector<std::uint16_t> values(count);
    if (out == nullptr || !m_link.Query16(code, values.data(), count))
        return false;
    std::copy(values.begin(), values.end(), out);
    return true;
}

bool CQX70Controller::Query32Into(std::uint16_t code, unsigned int* out, std::size_t count)
{
    std::vector<std::uint32_t> values(count);
    if (out == nullptr || !m_link.Query32(code, values.data(), count))
        return false;
    std::copy(values.begin(), values.end(), out);
    return true;
}

int CQX70Controller::CopyText(const std::string& text, char* buffer, int capacity)
{
    // The size includes the terminator. A null buffer asks for this size alone, so a caller can
    // measure first and then allocate: "abc" needs 4. A capacity below that gives -1 and writes
    // nothing.
    const int needed = static_cast<int>(text.size()) + 1;
    if (buffer == nullptr)
        return needed;
    if (capacity < needed)
        return -1;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return needed;
}

int CQX70Controller::ReadText(std::uint16_t code, char* buffer, int capacity)
{
    std::string text;
    // The printer is asked on each call, also when the buffer is null and only the size is wanted.
    // Measuring and then copying thus takes two queries, and the text may differ between them.
    if (!m_link.QueryText(code, text))
        return -1;
    return CopyText(text, buffer, capacity);
}

bool CQX70Controller::QueryRatios(std::uint16_t code, int* ratios)
{
    std::uint32_t values[4] = {};
    if (ratios == nullptr || !m_link.Query32(code, values, 4))
        return false;
    // The reply holds the two values first and their two bases after them, so each value pairs
    // with the word two places on. A reply of 10050, 9900, 10000, 10000 gives 50 and -100.
    ratios[0] = Ratio(values[0], values[2]);
    ratios[1] = Ratio(values[1], values[3]);
    return true;
}

bool CQX70Controller::SendRatioBase(std::uint16_t code, int x, int y)
{
    const auto scale = static_cast<std::uint32_t>(kRatioScale);
    // Builds the layout that QueryRatios reads, with both bases fixed at the scale. Negative
    // deviations work through unsigned wraparound: -100 becomes a huge word, and adding 10000
    // wraps it back to 9900.
    const std::uint32_t values[4] = {static_cast<std::uint32_t>(x) + scale, static_cast<std::uint32_t>(y) + scale,
                                     scale, scale};
    return Command32(code, values, 4, true);
}

// Reads the device ID from the current transport directly, not through a request code. The result
// is the text length without the terminator, whereas CopyText counts it.
int CQX70Controller::ReadIdentification(unsigned char* buffer, int capacity)
{
    if (buffer == nullptr || capacity < 0)
        return -1;
    std::vector<std::uint8_t> id(kDeviceIdCapacity);
    const int count = m_link.Current().ReadDeviceId(id.data(), id.size());
    if (count < 0)
        return -1;
    // The ID ends at the first zero byte or, if there is none, at the end of the bytes received.
    // The count is capped at the local buffer size so that the search stays inside it.
    const auto end = std::find(
        id.begin(), id.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(count, id.size())), std::uint8_t{0});
    const auto length = static_cast<int>(end - id.begin());
    if (length > capacity)
        return -1;
    std::copy(id.begin(), end, buffer);
    buffer[length] = 0;
    return length;
}

// ---- connection ---------------------------------------------------------------------------------

bool CQX70Controller::Open()
{
    // The lock is set before anything can fail, so an unlock granted for one printer does not
    // carry over to the next, and a failed open leaves the service methods locked as well.
    m_bServiceLocked = true;
    ICandidateSource* candidates = m_link.CurrentCandidates();
    if (candidates == nullptr || candidates->EnumerateCandidates(kPrinterName) <= 0)
        return false;
    // The loop works on its own copy of the names and so does not depend on the source's list
    // while printers are being opened. The first name that opens wins, in list order.
    const std::vector<std::string> names = candidates->Candidates();
    for (const std::string& name : names)
        if (m_link.OpenPrinter(name))
            return true;
    return false;
}

bool CQX70Controller::OpenSimulator()
{
    m_bServiceLocked = true;
    // The simulator has to be the current transport before OpenPrinter runs. The one it replaces
    // is kept so that a failed open can put it back; after success the simulator stays current
    // until the transport is switched again, for example by Close.
    CTransport& previous = m_link.SetTransport(m_link.SimulatorTransport());
    if (m_link.OpenPrinter(kPrinterName))
        return true;
    m_link.SetTransport(previous);
    return false;
}

bool CQX70Controller::OpenPrinter(const char* printerName)
{
    m_bServiceLocked = true;
    if (printerName == nullptr)
        return false;
    return m_link.OpenPrinter(printerName);
}

// Opens the current transport's printer again by name. Unlike the other open methods it leaves
// m_bServiceLocked alone, so an unlocked session stays unlocked.
bool CQX70Controller::Reopen()
{
    // The name is copied first, so that the argument does not depend on the transport's state
    // while it is being reopened.
    const std::string name = m_link.Current().Name();
    return m_link.OpenPrinter(name);
}

bool CQX70Controller::IsConnected()
{
    return m_link.Current().TestConnection();
}

int CQX70Controller::CountPrinters()
{
    ICandidateSource* candidates = m_link.CurrentCandidates();
    // The spooler's answer for no local printers is an error of its own: an empty spooler is -1.
    const int count = candidates ? candidates->EnumerateCandidates(kPrinterName) : -1;
    return count > 0 ? count : -1;
}

// Looks up the list left by an earlier enumeration and does not start one itself, so CountPrinters
// or Open should run first. An index outside the list gives null. The caller does not own the text
// and should copy it before enumerating again.
const char* CQX70Controller::GetPrinterName(int index)
{
    ICandidateSource* candidates = m_link.CurrentCandidates();
    if (candidates == nullptr || index < 0 || static_cast<std::size_t>(index) >= candidates->Candidates().size())
        return nullptr;
    return candidates->Candidates()[static_cast<std::size_t>(index)].c_str();
}

bool CQX70Controller::Close()
{
    // Switching back to USB comes first, so a session on the simulator ends here too and later
    // calls address the USB transport.
    m_link.SetTransport(m_link.UsbTransport());
    m_link.UsbTransport().Close();
    m_bServiceLocked = true;
    return true;
}

// ---- identification and texts -------------------------------------------------------------------

int CQX70Controller::GetFirmwareText(char* buffer, int capacity)
{
    return ReadText(linkproto::kTextFirmware, buffer, capacity);
}

int CQX70Controller::ReadDeviceId(unsigned char* buffer, int capacity)
{
    return ReadIdentification(buffer, capacity);
}

int CQX70Controller::GetStatus()
{
    return m_link.GetStatus().nFirst;
}

int CQX70Controller::GetSerialText(char* buffer, int capacity)
{
    return ReadText(linkproto::kTextSerial, buffer, capacity);
}

bool CQX70Controller::SetSerialText(const char* text)
{
    // Writing the serial needs the service unlock, while SetLabelText works without it.
    if (m_bServiceLocked || text == nullptr)
        return false;
    return m_link.SendText(linkproto::kSetTextSerial, text);
}

int CQX70Controller::GetLabelText(char* buffer, int capacity)
{
    return ReadText(linkproto::kTextLabel, buffer, capacity);
}

bool CQX70Controller::SetLabelText(const char* text)
{
    if (text == nullptr)
        return false;
    return m_link.SendText(linkproto::kSetTextLabel, text);
}

int CQX70Controller::GetConfigurationText(char* buffer, int capacity)
{
    std::vector<std::uint8_t> stream;
    if (!m_link.ReadStream(stream))
        return -1;
    // The text stops at the first zero byte; a stream without one is used whole. CopyText then
    // applies its rules, so a null buffer returns the size needed, though the stream has been read
    // by then.
    const auto end = std::find(stream.begin(), stream.end(), std::uint8_t{0});
    return CopyText(std::string(stream.begin(), end), buffer, capacity);
}

int CQX70Controller::ReadDeviceIdText(unsigned char* buffer, int capacity)
{
    return ReadIdentification(buffer, capacity);
}

// ---- jobs, media, panel -------------------------------------------------------------------------

int CQX70Controller::GetJobCount()
{
    return Query16(0x2102);
}
bool CQX70Controller::ClearJobCount()
{
    return Command(0x2103, false);
}

int CQX70Controller::ReadJobData(unsigned char* buffer, int capacity)
{
    // The request goes out on the control path without a payload, and the data is then fetched
    // with a separate read. Bad arguments are rejected before anything is sent.
    if (buffer == nullptr || capacity < 0 || !m_link.ControlOut(0x2100, nullptr, 0))
        return -1;
    // The lock lasts until the method returns and so covers the read. If it cannot be taken, the
    // call fails without reading.
    CLinkLock lock(m_link);
    if (!lock.Held())
        return -1;
    return m_link.ReadData(buffer, static_cast<std::size_t>(capacity));
}

int CQX70Controller::GetJobState()
{
    return Query16(0x2104);
}
int CQX70Controller::Reserved21()
{
    // There is no request behind this method: it reports failure without contacting the printer.
    return -1;
}
bool CQX70Controller::GetPrintArea(unsigned int* values)
{
    return Query32Into(0x301, values, 2);
}
bool CQX70Controller::GetMediaBounds(unsigned int* values)
{
    // The caller's array must hold four values. GetSheetSize reads the same request and uses the
    // last two.
    return Query32Into(0x302, values, 4);
}

bool CQX70Controller::RequestBootMode(int timeoutMs, unsigned char mode)
{
    // A printer already in its update program counts as success at once: no request is sent and
    // mode has no effect.
    if (RunsUpdateProgram(m_link.GetStatus().nFirst))
        return true;
    // A negative timeout is treated as zero.
    const auto limit = std::chrono::milliseconds(std::max(timeoutMs, 0));
    if (!m_link.ControlOut(kBootRequest, &mode, 1))
        return false;
    IClock& clock = m_link.Clock();
    const auto start = clock.Now();
    // The printer restarts into its update program and may drop off the bus meanwhile: every
    // poll makes sure the device is open again.
    clock.Sleep(kBootPollInterval);
    m_link.EnsureOpen();
    CLinkStatus status = m_link.GetStatus();
    // Time is checked before the status just read, so an answer that arrives after the limit does
    // not count. If the calls themselves take no time, a limit of 250 ms tests the status at 100
    // and 200 ms and gives up at 300; a limit below 100 ms ends without testing any. False can
    // thus follow a request that was sent.
    while (clock.Now() - start <= limit) {
        if (RunsUpdateProgram(status.nFirst))
            return true;
        clock.Sleep(kBootPollInterval);
        m_link.EnsureOpen();
        status = m_link.GetStatus();
    }
    return false;
}

bool CQX70Controller::SendModeValue(unsigned int value)
{
    const std::uint32_t word = value;
    return m_link.ControlOut32(kModeValue, &word, 1);
}

bool CQX70Controller::SetOnline(bool online)
{
    // Callers in other modules may pass any non-zero byte for true (a Windows BOOL's -1, 2): the
    // byte is read as it came, so that no value of it can reach the request code arithmetic.
    unsigned char raw = 0;
    std::memcpy(&raw, &online, 1);
    // The empty assembler statement claims to modify raw, so the compiler must treat it as an
    // unknown byte and cannot assume 0 or 1 from its bool origin. Without it the choice below
    // could become 0x3F1 - raw, and a byte of 2 would send 0x3EF.
    __asm__("" : "+r"(raw));
    return Command(raw != 0 ? 0x3F0 : 0x3F1, false);
}
bool CQX70Controller::FeedForward()
{
    return Command(0x3F2, false);
}
bool CQX70Controller::FeedBackward()
{
    return Command(0x3F3, false);
}

bool CQX70Controller::SendPanelData(const unsigned char* data)
{
    // Exactly 12 bytes are read from data. Just null can be checked here, so the caller must
    // supply the full block.
    return data != nullptr && CommandBytes(0x4F6, data, 12, false);
}

bool CQX70Controller::SetSleepTime(unsigned char value)
{
    return Command8(0x1109, value, true);
}

bool CQX70Controller::ReadParameterBlock(unsigned char* buffer, int length)
{
    // A negative length would turn into a huge size_t in the cast below. A null buffer is accepted
    // only for a length of zero.
    if (length < 0 || (buffer == nullptr && length > 0))
        return false;
    return m_link.QueryExact(0x2001, buffer, static_cast<std::size_t>(length));
}

int CQX70Controller::GetPanelState()
{
    return Query8(0x1100);
}
bool CQX70Controller::LockPanel()
{
    return Command8(0x1101, 1, true);
}
bool CQX70Controller::UnlockPanel()
{
    return Command8(0x1101, 0, true);
}
bool CQX70Controller::Reserved35()
{
    return false;
}

bool CQX70Controller::SetDryTime(unsigned int value)
{
    // The byte counts tens, with the remainder dropped: 2499 gives 249 and 2500 gives 250.
    // Anything larger sends 255, because 251 to 254 on this same request are the levels of
    // SetDryLevel.
    return Command8(0x1102, value > 2500 ? 255 : static_cast<std::uint8_t>(value / 10), false);
}

bool CQX70Controller::SetDryLevel(int level)
{
    if (level < 1 || level > 4)
        return false;
    // Maps levels 1 to 4 onto the bytes that SetDryTime leaves free: 1 - 6 is -5, which is 251 as
    // a byte, and 4 gives 254. Widening the accepted range would run into 250 or 255, which
    // SetDryTime sends.
    return Command8(0x1102, static_cast<std::uint8_t>(level - 6), false);
}

bool CQX70Controller::SetClock(unsigned int value)
{
    const std::uint32_t word = value;
    return Command32(0x310, &word, 1, true);
}

bool CQX70Controller::GetClock(unsigned int* value)
{
    return Query32Into(0x30F, value, 1);
}
bool CQX70Controller::StartCleaning()
{
    return Command(0x6FC3, true);
}
bool CQX70Controller::CancelJob()
{
    return Command(0x2605, false);
}

bool CQX70Controller::SetHeaterLevel(unsigned short value)
{
    const std::uint16_t word = value;
    return Command16(0x619D, &word, 1, false);
}

int CQX70Controller::GetLanguage()
{
    return Query8(0x2002);
}
bool CQX70Controller::SetLanguage(unsigned char value)
{
    return Command8(0x2600, value, false);
}

// ---- service counters ---------------------------------------------------------------------------

bool CQX70Controller::ResetInkCounters()
{
    // The flag is tested first, so a locked controller sends nothing. The other reset and clear
    // methods guard their commands in the same way, and a caller cannot tell a refusal from a
    // failed send.
    return !m_bServiceLocked && Command(0x2203, true);
}
bool CQX70Controller::ResetHeadCounters()
{
    return !m_bServiceLocked && Command(0x61B1, true);
}
bool CQX70Controller::ResetWiperCounters()
{
    return !m_bServiceLocked && Command(0x61B2, true);
}
bool CQX70Controller::ResetPumpCounters()
{
    return !m_bServiceLocked && Command(0x61B6, true);
}
bool CQX70Controller::ResetCutterCounters()
{
    return !m_bServiceLocked && Command(0x61B7, true);
}
bool CQX70Controller::ResetFeedCounters()
{
    return !m_bServiceLocked && Command(0x61B8, true);
}
int CQX70Controller::GetServiceMode()
{
    // The result is -1 both when locked and when the query fails.
    return m_bServiceLocked ? -1 : Query8(0x1000);
}

bool CQX70Controller::SetServiceMode(unsigned char value)
{
    return !m_bServiceLocked && Command8(0x1001, value, true);
}

bool CQX70Controller::GetTotalPrintLength(unsigned int* value)
{
    return Query32Into(0x6FF3, value, 1);
}

// ---- replot, cutter -----------------------------------------------------------------------------

int CQX70Controller::GetReplotCount()
{
    const int count = Query16(0x6FF7);
    // A failed query is reported as one, so callers get a usable count but no sign of the failure.
    // A count of 0 from the printer is passed on as 0.
    return count < 0 ? 1 : count;
}

bool CQX70Controller::SetReplotCount(unsigned short value)
{
    const std::uint16_t word = value;
    return Command16(0x6FF6, &word, 1, true);
}

bool CQX70Controller::GetCutterValues(int index, unsigned int* values)
{
    const auto code = IndexedCode(0x4000, index);
    if (!code || !Query16Into(*code, values, 4))
        return false;
    // The fourth value is rounded to the nearest ten, halves upward: 1234 becomes 1230 and 1235
    // becomes 1240. The other three are returned as read.
    values[3] = (values[3] + 5) / 10 * 10;
    return true;
}

bool CQX70Controller::SetCutterValues(int index, const unsigned short* values)
{
    // Reads start at 0x4000 and writes at 0x4040, so index 3 is read with 0x4003 and written with
    // 0x4043. The four values are sent as given, without the rounding done on reading.
    const auto code = IndexedCode(0x4040, index);
    return code && values != nullptr && Command16(*code, values, 4, true);
}

bool CQX70Controller::GetMarginPair(unsigned int* values)
{
    return Query32Into(0x5F5, values, 2);
}

bool CQX70Controller::SetMarginPair(const unsigned int* values)
{
    return values != nullptr && Command32(0x5F6, values, 2, true);
}

bool CQX70Controller::GetCutRange(unsigned int* values)
{
    return Query16Into(0x6FFC, values, 2);
}

bool CQX70Controller::SetCutRange(unsigned short low, unsigned short high)
{
    // Equal bounds are accepted; a reversed pair is refused before anything is sent.
    if (high < low)
        return false;
    const std::uint16_t values[2] = {low, high};
    return Command16(0x6FFB, values, 2, true);
}

bool CQX70Controller::EnableAutoCut()
{
    return Command8(0x6FF8, 1, true);
}
bool CQX70Controller::DisableAutoCut()
{
    return Command8(0x6FF8, 0, true);
}

bool CQX70Controller::SetCutPressure(unsigned short value)
{
    const std::uint16_t word = value;
    return Command16(0x6FFA, &word, 1, true);
}

bool CQX70Controller::TestCut()
{
    return Command(0x6FF9, true);
}
bool CQX70Controller::SetCutMode(unsigned char value)
{
    return Command8(0x2609, value, false);
}
bool CQX70Controller::GetFeedOffsets(unsigned int* values)
{
    return Query32Into(0x2082, values, 2);
}

bool CQX70Controller::SetFeedOffsets(const unsigned int* values)
{
    return values != nullptr && Command32(0x2083, values, 2, true);
}

bool CQX70Controller::ResetServiceTimer()
{
    return !m_bServiceLocked && Command(0x6D43, true);
}
bool CQX70Controller::ResetServiceCounter()
{
    return !m_bServiceLocked && Command(0x6D42, true);
}

// ---- ink, sheet, heater -------------------------------------------------------------------------

int CQX70Controller::GetInkMode()
{
    return Query16(0x6187);
}

bool CQX70Controller::SetInkMode(unsigned short value)
{
    const std::uint16_t word = value;
    return Command16(0x6188, &word, 1, true);
}

bool CQX70Controller::GetSheetSize(int* size)
{
    std::uint32_t bounds[4] = {};
    std::uint32_t origin[2] = {};
    // Both queries must succeed before size is written, so a failure leaves the caller's values as
    // they were.
    if (size == nullptr || !m_link.Query32(0x302, bounds, 4) || !m_link.Query32(0x30B, origin, 2))
        return false;
    // The results are crosswise: the first comes from the second component of each pair. With
    // bounds ending in 2000, 3000 and an origin of 100, 200, size becomes 2800, 1900. An origin
    // beyond the bound wraps in unsigned arithmetic and comes out negative after the cast.
    size[0] = static_cast<int>(bounds[3] - origin[1]);
    size[1] = static_cast<int>(bounds[2] - origin[0]);
    return true;
}

bool CQX70Controller::GetFeedCorrection(int* ratios)
{
    return QueryRatios(0x6002, ratios);
}
bool CQX70Controller::SetFeedCorrection(int x, int y)
{
    return SendRatioBase(0x6003, x, y);
}
bool CQX70Controller::GetSheetMargins(unsigned int* values)
{
    return Query32Into(0x5F3, values, 2);
}

bool CQX70Controller::SetSheetMargins(const unsigned int* values)
{
    return values != nullptr && Command32(0x5F4, values, 2, true);
}

bool CQX70Controller::EnableHeater()
{
    return Command8(0x619C, 1, true);
}
bool CQX70Controller::DisableHeater()
{
    return Command8(0x619C, 0, true);
}

bool CQX70Controller::SetHeadGap(const unsigned int* values)
{
    return values != nullptr && Command32(0x6004, values, 2, false);
}

bool CQX70Controller::GetPrintPasses(unsigned int* values)
{
    return Query8Into(0x60C5, values, 2);
}

bool CQX70Controller::SetPrintPasses(unsigned char value)
{
    // The payload is two bytes with the first fixed at 1, and just the second comes from the
    // caller. SetCleaningCycle builds its payload the same way.
    const std::uint8_t data[2] = {1, value};
    return CommandBytes(0x60D5, data, 2, true);
}

bool CQX70Controller::SetHeadPosition(const unsigned short* values)
{
    return values != nullptr && Command16(0x2608, values, 2, true);
}

bool CQX70Controller::StartInkFill()
{
    return Command(0x619A, true);
}
int CQX70Controller::GetVacuumLevel()
{
    return Query8(0x6FF5);
}
bool CQX70Controller::SetVacuumLevel(unsigned char value)
{
    return Command8(0x619E, value, true);
}

int CQX70Controller::GetNozzleState(int index)
{
    // The index selects the request code, so index 2 queries 0x618B. An index without a valid code
    // gives -1 without contacting the printer, the same answer as a failed query.
    const auto code = IndexedCode(0x6189, index);
    return code ? Query8(*code) : -1;
}

bool CQX70Controller::SetNozzlePattern(unsigned short value)
{
    const std::uint16_t word = value;
    return Command16(0x6FCC, &word, 1, false);
}

bool CQX70Controller::SetHeadTemperature(unsigned char value)
{
    return Command8(0x6199, value, true);
}

int CQX70Controller::GetHeadRank(int index)
{
    const auto code = IndexedCode(0x6FCD, index);
    return code ? Query8(*code) : -1;
}

// ---- motor and head maintenance -----------------------------------------------------------------

bool CQX70Controller::StopMotor()
{
    // Stopping is MoveMotor's request with zero steps. This one waits until the printer is ready,
    // while MoveMotor returns once the command has been sent.
    const std::uint16_t values[2] = {0, 0};
    return Command16(0x6FC1, values, 2, true);
}

bool CQX70Controller::MoveMotor(unsigned char steps)
{
    // Reading the byte as signed limits the steps to 1 to 127: 200 becomes -56 and is refused.
    // Zero has to be refused too, because its payload would be the one StopMotor sends.
    const auto signedSteps = static_cast<signed char>(steps);
    if (signedSteps < 1)
        return false;
    const std::uint16_t values[2] = {0, steps};
    return Command16(0x6FC1, values, 2, false);
}

int CQX70Controller::GetMotorPosition()
{
    return Query16(0x6FC2);
}
bool CQX70Controller::MoveCarriageHome()
{
    return Command(0x6FC8, true);
}
bool CQX70Controller::MoveCarriageAway()
{
    return Command(0x6FC7, true);
}
bool CQX70Controller::CapHead()
{
    return Command(0x6FBF, true);
}
bool CQX70Controller::UncapHead()
{
    return Command(0x6FBE, true);
}
bool CQX70Controller::FlushHead()
{
    return Command(0x6FBD, true);
}
bool CQX70Controller::PurgeHead()
{
    return Command(0x6FBC, true);
}
bool CQX70Controller::WipeHead()
{
    return Command(0x6FBB, true);
}
bool CQX70Controller::ParkHead()
{
    return Command(0x6FC6, true);
}
bool CQX70Controller::SetWiperMode(unsigned char value)
{
    return Command8(0x6FC9, value, true);
}
bool CQX70Controller::SetFlushMode(unsigned char value)
{
    return Command8(0x6FCA, value, true);
}

bool CQX70Controller::SetHeadAlignment(const unsigned int* values)
{
    // Eight words are read from values; the caller must supply them all.
    return values != nullptr && Command32(0x6FBA, values, 8, true);
}

bool CQX70Controller::GetScanCorrection(int* ratios)
{
    return QueryRatios(0x6000, ratios);
}
bool CQX70Controller::SetScanCorrection(int x, int y)
{
    return SendRatioBase(0x6001, x, y);
}
bool CQX70Controller::GetBidirectionalOffsets(unsigned int* values)
{
    return Query32Into(0x2080, values, 2);
}

bool CQX70Controller::SetBidirectionalOffsets(const unsigned int* values)
{
    return values != nullptr && Command32(0x2081, values, 2, true);
}

bool CQX70Controller::GetHeadSerial(char* buffer, int capacity)
{
    if (m_bServiceLocked || buffer == nullptr || capacity < static_cast<int>(kHeadSerialLength) + 1)
        return false;
    // The reply goes to a local field first, so the caller's buffer changes only on success. All
    // 25 bytes are then copied, including any zero padding, and the terminator goes in the 26th.
    std::uint8_t serial[kHeadSerialLength] = {};
    if (!m_link.QueryExact(0x6005, serial, sizeof serial))
        return false;
    std::memcpy(buffer, serial, sizeof serial);
    buffer[kHeadSerialLength] = 0;
    return true;
}

bool CQX70Controller::SetHeadSerial(const char* text)
{
    if (m_bServiceLocked || text == nullptr)
        return false;
    const std::size_t length = std::strlen(text);
    // A text of exactly 25 characters is allowed and fills the field with no zero byte; a text of
    // 10 is followed by 15 zeros from the initialised array.
    if (length > kHeadSerialLength)
        return false;
    std::uint8_t serial[kHeadSerialLength] = {};
    std::memcpy(serial, text, length);  // NOLINT(bugprone-not-null-terminated-result): a zero-padded wire field
    return CommandBytes(0x6015, serial, sizeof serial, true);
}

bool CQX70Controller::GetCleaningCycle(unsigned int* values)
{
    return Query8Into(0x6025, values, 2);
}

bool CQX70Controller::SetCleaningCycle(unsigned char value)
{
    const std::uint8_t data[2] = {1, value};
    return CommandBytes(0x6075, data, 2, true);
}

bool CQX70Controller::StartHeadTest()
{
    return Command(0x6FE6, false);
}

bool CQX70Controller::TakeErrorCode(unsigned int* value)
{
    if (value == nullptr)
        return false;
    // The lock spans the query and the command after it, so that another user of the link cannot
    // get in between the two.
    CLinkLock lock(m_link);
    std::uint32_t code = 0;
    if (!lock.Held() || !m_link.Query32(0x6FE4, &code, 1))
        return false;
    *value = code;
    // The code has already been stored at this point. If this second request fails, the result is
    // false although *value holds what was read.
    return m_link.SendCommand(0x6FE5, nullptr, 0);
}

bool CQX70Controller::StopHeadTest()
{
    return Command(0x6FE7, false);
}
int CQX70Controller::GetHeadTestResult()
{
    return Query8(0x6FC0);
}
bool CQX70Controller::StartSensorCheck()
{
    return Command(0x6FEB, false);
}
int CQX70Controller::GetSensorCheckState()
{
    return Query8(0x6FEA);
}
bool CQX70Controller::StartMediaCheck()
{
    return Command(0x6FE9, false);
}
int CQX70Controller::GetMediaCheckState()
{
    return Query8(0x6FE8);
}

bool CQX70Controller::SetColorProfile(const unsigned int* values)
{
    return values != nullptr && Command32(0x619F, values, 3, false);
}

bool CQX70Controller::ApplyColorProfile()
{
    return Command(0x61A0, true);
}
bool CQX70Controller::SetDensity(unsigned char value)
{
    return Command8(0x6FCB, value, true);
}
bool CQX70Controller::SetHeadVoltage(unsigned char value)
{
    return Command8(0x6FEF, value, true);
}
int CQX70Controller::GetHeaterTemperature()
{
    return Query16(0x6D94);
}

int CQX70Controller::GetHeadTemperatureOf(int index)
{
    const auto code = IndexedCode(0x61A1, index);
    const int value = code ? Query16(*code) : -1;
    // A bad index and a failed query both end up here as -1 and are reported as 999.
    return value < 0 ? kHeadTemperatureFailed : value;
}

int CQX70Controller::GetInkSensor()
{
    return Query8(0x6FE1);
}
int CQX70Controller::GetCoverSensor()
{
    return Query8(0x6FE0);
}
int CQX70Controller::GetMediaSensor()
{
    return Query8(0x6FDF);
}
int CQX70Controller::GetLeverSensor()
{
    return Query8(0x6FDE);
}

int CQX70Controller::GetUnitName(int index, char* buffer, int capacity)
{
    const auto code = IndexedCode(0x61C9, index);
    if (!code || buffer == nullptr || capacity < 0)
        return -1;
    // The reply is a length byte followed by up to 32 characters.
    std::uint8_t reply[1 + kUnitNameReadLimit] = {};
    const int count = m_link.Query(*code, reply, sizeof reply);
    if (count <= 0)
        return -1;
    const int length = reply[0];
    // The length byte comes from the printer and is checked against the limit, the bytes that
    // arrived and the caller's room including the terminator. A length of 5 needs a count of at
    // least 6 and a capacity of at least 6. An empty name passes and returns 0.
    if (length > static_cast<int>(kUnitNameReadLimit) || length > count - 1 || length + 1 > capacity)
        return -1;
    std::memcpy(buffer, reply + 1, static_cast<std::size_t>(length));
    buffer[length] = 0;
    return length;
}

bool CQX70Controller::SetUnitName(int index, const char* text)
{
    const auto code = IndexedCode(0x61D9, index);
    if (!code || text == nullptr)
        return false;
    const std::size_t length = std::strlen(text);
    if (length > kUnitNameWriteLimit)
        return false;
    std::uint8_t data[1 + kUnitNameWriteLimit] = {};
    // The limit of 55 also ensures that the length fits in one byte. Only the used part is sent:
    // "AB" goes out as 2, 'A', 'B', three bytes in all, and an empty text as a single zero byte.
    data[0] = static_cast<std::uint8_t>(length);
    std::memcpy(data + 1, text, length);  // NOLINT(bugprone-not-null-terminated-result): counted, not a C string
    return CommandBytes(*code, data, length + 1, true);
}

// ---- service logs and counters ------------------------------------------------------------------

bool CQX70Controller::ClearErrorLog()
{
    return !m_bServiceLocked && Command(0x6DEB, true);
}
bool CQX70Controller::ClearJobLog()
{
    return !m_bServiceLocked && Command(0x6DEA, true);
}

bool CQX70Controller::ResetUsageCounter(int n)
{
    // The number is added to the base, so n = 3 sends 0x6DBA. Working out the code sends nothing;
    // the lock and the range both have to pass before Command runs. The other numbered resets
    // differ from this one in their base.
    const auto code = IndexedCode(0x6DB7, n, kMaxCounterIndex);
    return !m_bServiceLocked && code && Command(*code, true);
}

bool CQX70Controller::ResetPartCounter(int n)
{
    const auto code = IndexedCode(0x6DA6, n, kMaxCounterIndex);
    return !m_bServiceLocked && code && Command(*code, true);
}

bool CQX70Controller::ResetEventCounter(int n)
{
    const auto code = IndexedCode(0x6D50, n, kMaxCounterIndex);
    return !m_bServiceLocked && code && Command(*code, true);
}

bool CQX70Controller::ClearUsageLog()
{
    return !m_bServiceLocked && Command(0x6D48, true);
}
bool CQX70Controller::ClearPartLog()
{
    return !m_bServiceLocked && Command(0x6D47, true);
}
bool CQX70Controller::ClearEventLog()
{
    return !m_bServiceLocked && Command(0x6D46, true);
}

bool CQX70Controller::ResetAdjustment(int n)
{
    const auto code = IndexedCode(0x6D0B, n, kMaxCounterIndex);
    return !m_bServiceLocked && code && Command(*code, true);
}

bool CQX70Controller::ResetCalibration(int n)
{
    const auto code = IndexedCode(0x6CE9, n, kMaxCounterIndex);
    return !m_bServiceLocked && code && Command(*code, true);
}

bool CQX70Controller::Unlock(const char* serviceCode)
{
    if (serviceCode == nullptr)
        return false;
    // Decoding comes first, so a malformed code fails without any traffic to the printer.
    const auto decoded = servicecode::DecodeServiceCode(serviceCode);
    if (!decoded)
        return false;
    std::string printerText;
    if (!m_link.QueryText(linkproto::kTextSerial, printerText))
        return false;
    // The decision rests on the decoded code, the serial text just read from the connected printer
    // and the current time. A code is thus judged against the printer in use now, and an
    // unreadable serial means no unlock.
    if (!servicecode::Accepts(*decoded, printerText, m_wallClock()))
        return false;
    // Reached only when all checks pass. A failed attempt leaves the flag as it was, so it does
    // not lock a session that is already unlocked.
    m_bServiceLocked = false;
    return true;
}
