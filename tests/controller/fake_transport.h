/*
 * Plays the device side of a conversation so that controller code runs without hardware or real
 * waiting. A ControlOut selects the scripted reply for its request code and makes it pending.
 * Reading value 1 then announces how many bytes wait, and reading value 3 takes them away. Bulk
 * reads draw on a separate queue of chunks. Tests fill the script fields before a call and compare
 * the log after it.
 */
#pragma once
// A scripted printer behind the CTransport interface, and a fake clock. The transport records
// every device exchange as one line ("out@D CODE DATA", "in@D VALUE LENGTH", "bulkin@D LENGTH",
// "open NAME", "close", "test", "ensure", "devid"; D is the named-lock depth at the time), and
// answers like a printer: the handshake, the two status words, reply data per request code.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/clock.h"
#include "controller/link/candidate_source.h"
#include "controller/transport/transport.h"

using Bytes = std::vector<std::uint8_t>;

// Two uppercase digits per byte without separators. The buffer holds those two digits and the zero
// snprintf adds.
inline std::string Hex(const Bytes& bytes)
{
    std::string text;
    char digits[3];
    for (std::uint8_t byte : bytes) {
        std::snprintf(digits, sizeof digits, "%02X", byte);
        text += digits;
    }
    return text;
}

inline std::string Code(std::uint16_t code)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04X", code);
    return text;
}

// The printer's byte order: big-endian printers make the link reverse bytes on this host.
struct CPrinterOrder {
    bool bBig = false;
    // 0x1234 becomes 12 34 when big-endian and 34 12 otherwise.
    Bytes W16(std::uint16_t value) const
    {
        const auto hi = static_cast<std::uint8_t>(value >> 8);
        const auto lo = static_cast<std::uint8_t>(value);
        return bBig ? Bytes{hi, lo} : Bytes{lo, hi};
    }
    Bytes W32(std::uint32_t value) const
    {
        Bytes bytes;
        // The shift runs 24, 16, 8, 0 for big-endian and 0, 8, 16, 24 for little-endian, so
        // 0x86000000 ends in the byte 86 on a little-endian printer.
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<std::uint8_t>(value >> (bBig ? 24 - 8 * i : 8 * i)));
        return bytes;
    }
};

// Takes the left side by value and appends to that copy, so replies can be chained from words
// without changing the operands.
inline Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Time moves by Sleep alone, so a wait of seconds passes at once. A loop that watches Now without
// sleeping would never end.
class CFakeClock : public IClock {
public:
    void Sleep(std::chrono::milliseconds duration) override
    {
        m_now += duration;
        m_slept += duration;
    }
    std::chrono::steady_clock::time_point Now() override { return m_now; }
    // Sums up the sleeps over the clock's whole life, so it also includes those of earlier calls
    // in a test.
    std::chrono::milliseconds m_slept{0};

private:
    std::chrono::steady_clock::time_point m_now{};
};

// Is transport and candidate source in one, so a test scripts both the list and the device on a
// single object. The log is held by reference and must outlive it.
class CFakeTransport : public CTransport, public ICandidateSource {
public:
    CFakeTransport(std::vector<std::string>& log, std::string tag) : m_log(log), m_strTag(std::move(tag)) {}

    // Script.
    CPrinterOrder m_order;
    std::uint16_t m_nHandshakeResult = 0;
    // When false the handshake read returns 0 bytes, a silent printer rather than one that
    // refuses.
    bool m_bHandshakeAnswers = true;
    std::uint32_t m_dwFirst = 0;
    // ControlIn ORs the pending count into bits 24 to 31 and the busy flag into bit 6, so flags
    // set there would mix with them.
    std::uint32_t m_dwSecondFlags = 0;
    int m_nBusyReads = 0;                      // status reads that still report busy
    bool m_bBootSwitches = true;               // 0x2602 makes the first word report the update program
    std::map<std::uint16_t, Bytes> m_replies;  // reply data after a request code
    std::deque<Bytes> m_bulkIn;                // bulk-in chunks; none left: 0 bytes
    Bytes m_infoBlock;                         // the answer to vendor read 0x100
    // At -1 reads never fail. With 1 the first read works, the count drops to 0, and later reads
    // return -1.
    int m_nBulkInFailsAfter = -1;              // bulk reads that work before they fail
    std::string m_strDeviceId = "MFG:Vantor;MDL:QX-70;VER:1.50;";
    std::set<std::string> m_failingNames;  // names whose Open fails
    bool m_bLockWorks = true;
    std::vector<std::string> m_candidates;
    int m_nEnumerateResult = 0;  // 0: the list length

    // State.
    bool m_bDeviceOpen = false;
    int m_nLockDepth = 0;
    Bytes m_pending;
    std::string m_strName;

    bool Open() override
    {
        // Logged before the outcome is known, so failed attempts show up too.
        Log("open " + m_strName);
        if (m_strName.empty() || m_failingNames.count(m_strName))
            return false;
        m_bDeviceOpen = true;
        return true;
    }
    bool Close() override
    {
        Log("close");
        m_bDeviceOpen = false;
        // Open refuses an empty name, so SetName must come before the device can be opened again.
        m_strName.clear();
        return true;
    }
    bool TestConnection() override
    {
        Log("test");
        return m_bDeviceOpen;
    }
    // Reports the state without reopening, so a closed device stays closed.
    bool EnsureOpen() override
    {
        Log("ensure");
        return m_bDeviceOpen;
    }
    bool PrintFile(const std::string&, const std::string&) override { return false; }
    bool ControlOut(std::uint16_t value, const std::uint8_t* data, std::size_t length) override
    {
        Log("out@" + std::to_string(m_nLockDepth) + " " + Code(value) +
            (length ? " " + Hex(Bytes(data, data + length)) : std::string()));
        if (!m_bDeviceOpen)
            return false;
        auto reply = m_replies.find(value);
        // Each request accepted by the open device replaces what was pending, so unread bytes of
        // an earlier reply cannot leak into the next one.
        m_pending = reply != m_replies.end() ? reply->second : Bytes{};
        // The switch takes effect at once and lasts until a test sets m_dwFirst again.
        if (value == 0x2602 && m_bBootSwitches)
            m_dwFirst = 0x86000000u;
        return true;
    }
    int ControlIn(std::uint16_t value, std::uint8_t* buffer, std::size_t length) override
    {
        // The value is logged in decimal, unlike in ControlOut: the read of 0x100 shows as 256.
        Log("in@" + std::to_string(m_nLockDepth) + " " + std::to_string(value) + " " + std::to_string(length));
        if (!m_bDeviceOpen)
            return -1;
        Bytes reply;
        if (value == 1) {
            // The count has eight bits, so it stops at 255: 9 pending bytes give 9 in the top
            // byte, 300 give 255.
            std::uint32_t second =
                m_dwSecondFlags | (static_cast<std::uint32_t>(std::min<std::size_t>(m_pending.size(), 255)) << 24);
            if (m_nBusyReads > 0) {
                // Counts down per status read, so 2 yields two busy answers and then a free one.
                --m_nBusyReads;
                second |= 1u << 6;
            }
            reply = m_order.W32(m_dwFirst) + m_order.W32(second);
        } else if (value == 2) {
            if (!m_bHandshakeAnswers)
                return 0;
            reply = m_order.W16(m_nHandshakeResult) + m_order.W16(0x1234);
        } else if (value == 0x100) {
            reply = m_infoBlock;
        } else if (value == 3) {
            // Hands over what fits and keeps the rest: with 9 bytes pending, a read of 4 leaves 5
            // for the next.
            const std::size_t count = std::min(length, m_pending.size());
            reply.assign(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(count));
            m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(count));
        }
        // Cuts the reply to the caller's length. A value without a branch above leaves the reply
        // empty and returns 0.
        const std::size_t count = std::min(length, reply.size());
        std::copy(reply.begin(), reply.begin() + static_cast<std::ptrdiff_t>(count), buffer);
        return static_cast<int>(count);
    }
    bool BulkOut(const std::uint8_t* data, std::size_t length) override
    {
        Log("bulkout@" + std::to_string(m_nLockDepth) + " " + Hex(Bytes(data, data + length)));
        return m_bDeviceOpen;
    }
    int BulkIn(std::uint8_t* buffer, std::size_t length) override
    {
        Log("bulkin@" + std::to_string(m_nLockDepth) + " " + std::to_string(length));
        if (!m_bDeviceOpen || m_nBulkInFailsAfter == 0)
            return -1;
        if (m_nBulkInFailsAfter > 0)
            --m_nBulkInFailsAfter;
        if (m_bulkIn.empty())
            return 0;
        Bytes chunk = m_bulkIn.front();
        // One call uses up one whole chunk, and bytes beyond the caller's length are dropped
        // rather than kept.
        m_bulkIn.pop_front();
        const std::size_t count = std::min(length, chunk.size());
        std::copy(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(count), buffer);
        return static_cast<int>(count);
    }
    const std::string& Name() const override { return m_strName; }
    bool Lock(int timeoutMs) override
    {
        // Accepts just the 10000 ms timeout, so code that passes another one fails to lock.
        if (!m_bLockWorks || timeoutMs != 10000)
            return false;
        ++m_nLockDepth;
        return true;
    }
    // An Unlock without its Lock would show as a negative depth in the lines that follow.
    void Unlock() override { --m_nLockDepth; }
    void SetName(const std::string& name) override { m_strName = name; }
    int ReadDeviceId(std::uint8_t* buffer, std::size_t capacity) override
    {
        Log("devid");
        if (!m_bDeviceOpen)
            return -1;
        // The text is cut to the capacity and gets no terminating zero, so the returned count is
        // the one mark of its end.
        const std::size_t count = std::min(capacity, m_strDeviceId.size());
        std::copy(m_strDeviceId.begin(), m_strDeviceId.begin() + static_cast<std::ptrdiff_t>(count), buffer);
        return static_cast<int>(count);
    }

    int EnumerateCandidates(const std::string& filter) override
    {
        // The filter is recorded for the test but not applied, and the list stays as scripted even
        // when m_nEnumerateResult replaces the count.
        m_strFilter = filter;
        return m_nEnumerateResult != 0 ? m_nEnumerateResult : static_cast<int>(m_candidates.size());
    }
    const std::vector<std::string>& Candidates() const override { return m_candidates; }
    std::string m_strFilter;

private:
    void Log(const std::string& line) { m_log.push_back(m_strTag + line); }

    std::vector<std::string>& m_log;
    std::string m_strTag;
};
