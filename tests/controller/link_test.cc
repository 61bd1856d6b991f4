// The controller link over a scripted transport on a fake clock: the handshake's byte order,
// the waits and their limits, the reply-data rule, the vendor-write limit, the 0x2000 stream and
// the conversion buffer.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "controller/link/controller_link.h"
#include "fake_transport.h"

namespace {

using namespace std::chrono_literals;

// Tests the controller link without a device or real waiting. The link owns two fake transports,
// which write their requests into one shared log, while the fake clock adds up the requested
// sleeps in m_slept. A test scripts replies and faults through the raw transport pointers, calls
// the link, then compares the log, the slept time and the lock depth. Tests that examine the log
// after OpenPrinter clear it first, so that the handshake does not count.
class LinkTest : public testing::Test {
protected:
    LinkTest()
    {
        auto usb = std::make_unique<CFakeTransport>(m_log, "");
        auto sim = std::make_unique<CFakeTransport>(m_log, "sim:");
        // The raw pointers must be taken before ownership moves into the link; they stay valid as
        // long as m_pLink exists.
        m_pUsb = usb.get();
        m_pSim = sim.get();
        CLinkTransports transports;
        transports.pUsb = std::move(usb);
        transports.pSimulator = std::move(sim);
        m_pLink = std::make_unique<CControllerLink>("Vantor QX-70", std::move(transports), m_clock);
    }

    // The log and the clock are declared before the link and so destroyed after it, because the
    // link and its transports keep using them.
    std::vector<std::string> m_log;
    CFakeClock m_clock;
    CFakeTransport* m_pUsb = nullptr;
    CFakeTransport* m_pSim = nullptr;
    std::unique_ptr<CControllerLink> m_pLink;
};

// A transport whose handshake reply is given byte for byte.
class CRawHandshakeTransport : public CFakeTransport {
public:
    using CFakeTransport::CFakeTransport;
    Bytes m_reply;
    int ControlIn(std::uint16_t value, std::uint8_t* buffer, std::size_t length) override
    {
        // Only request 2, the handshake, is answered from m_reply; the rest goes to the scripted
        // fake.
        if (value != 2)
            return CFakeTransport::ControlIn(value, buffer, length);
        // Returns the number of bytes really copied, so a 3-byte reply reaches the link as a short
        // read.
        const std::size_t count = std::min(length, m_reply.size());
        std::copy(m_reply.begin(), m_reply.begin() + static_cast<std::ptrdiff_t>(count), buffer);
        return static_cast<int>(count);
    }
};

TEST(LinkHandshake, MarkerBytesSetTheByteOrder)
{
    struct {
        // Bytes 0 and 1 hold the result, 2 and 3 the marker that decides how the result is read:
        // 00 05 with 12 34 and 05 00 with 34 12 both mean 5.
        Bytes reply;
        std::uint16_t nResult;
        bool bReversed;
    } cases[] = {
        {{0x00, 0x00, 0x12, 0x34}, 0, true},   // marker arrives as 12 34: a big-endian printer
        {{0x00, 0x00, 0x34, 0x12}, 0, false},  // 34 12: the host's own order
        {{0x00, 0x05, 0x12, 0x34}, 5, true},   // a refusal, read in the printer's order
        {{0x05, 0x00, 0x34, 0x12}, 5, false}, {{0x00, 0x00, 0x34}, 0xFFFF, false},  // fewer than 4 bytes: no handshake
    };
    for (const auto& handshake : cases) {
        SCOPED_TRACE(Hex(handshake.reply));
        std::vector<std::string> log;
        CFakeClock clock;
        auto usb = std::make_unique<CRawHandshakeTransport>(log, "");
        usb->m_reply = handshake.reply;
        usb->SetName("q");
        // Opened directly on the transport, because the link's OpenPrinter would already perform a
        // handshake of its own.
        usb->Open();
        CRawHandshakeTransport* pUsb = usb.get();
        CLinkTransports transports;
        transports.pUsb = std::move(usb);
        transports.pSimulator = std::make_unique<CFakeTransport>(log, "sim:");
        CControllerLink link("Vantor QX-70", std::move(transports), clock);
        EXPECT_EQ(link.Handshake(), handshake.nResult);
        EXPECT_EQ(link.IsByteOrderReversed(), handshake.bReversed);
        // The lock must be released on every outcome, including the refusal and the short reply.
        EXPECT_EQ(pUsb->m_nLockDepth, 0);
        // Status words follow the order the marker chose.
        pUsb->m_order.bBig = handshake.bReversed;
        pUsb->m_dwFirst = 0x80000601;
        EXPECT_EQ(static_cast<std::uint32_t>(link.GetStatus().nFirst), 0x80000601u);
    }
}

TEST_F(LinkTest, HandshakeWithoutTheLockFailsWithoutIo)
{
    m_pUsb->SetName("q");
    m_pUsb->Open();
    // Opening writes a log entry too, so it is removed before the check that nothing was sent.
    m_log.clear();
    m_pUsb->m_bLockWorks = false;
    EXPECT_EQ(m_pLink->Handshake(), 0xFFFF);
    EXPECT_EQ(m_pLink->GetStatus().nFirst, -1);
    EXPECT_FALSE(m_pLink->SendCommand(0x2103, nullptr, 0));
    EXPECT_EQ(m_pLink->Query(0x2102, nullptr, 0), -1);
    // An empty log shows that all four calls gave up before sending anything.
    EXPECT_TRUE(m_log.empty());
}

TEST_F(LinkTest, OpenPrinterClosesTheTransportWhenTheHandshakeRefuses)
{
    m_pUsb->m_nHandshakeResult = 3;
    EXPECT_FALSE(m_pLink->OpenPrinter("Vantor_QX-70"));
    // In a log entry the number after '@' is the lock depth, so "in@1 2 4" is a 4-byte read of
    // request 2 with the lock held once. The refusal must be followed by a close.
    EXPECT_EQ(m_log, (std::vector<std::string>{"open Vantor_QX-70", "in@1 2 4", "close"}));
    EXPECT_FALSE(m_pUsb->m_bDeviceOpen);
    m_pUsb->m_nHandshakeResult = 0;
    // The same link opens normally afterwards, so a refused handshake leaves nothing behind that
    // blocks a retry.
    EXPECT_TRUE(m_pLink->OpenPrinter("Vantor_QX-70"));
}

TEST_F(LinkTest, SetTransportClosesTheCurrentOneAndReturnsIt)
{
    CTransport& previous = m_pLink->SetTransport(m_pLink->SimulatorTransport());
    EXPECT_EQ(&previous, m_pUsb);
    EXPECT_EQ(&m_pLink->Current(), m_pSim);
    // The entry has no "sim:" prefix, so it was the USB transport that closed; the new transport
    // is selected but not opened.
    EXPECT_EQ(m_log, (std::vector<std::string>{"close"}));
}

TEST_F(LinkTest, ReadDataReadsNoMoreThanTheCapacity)
{
    ASSERT_TRUE(m_pLink->OpenPrinter("q"));
    m_log.clear();
    m_pUsb->m_replies[0x2001] = Bytes(200, 0xAB);
    std::uint8_t buffer[100] = {};
    EXPECT_EQ(m_pLink->Query(0x2001, buffer, sizeof buffer), 100);
    // A query is three requests: the command, an 8-byte status read to learn that data waits, and
    // the data read, cut here from 200 bytes to the capacity of 100.
    EXPECT_EQ(m_log, (std::vector<std::string>{"out@1 2001", "in@1 1 8", "in@1 3 100"}));
    EXPECT_EQ(buffer[99], 0xAB);
}

TEST_F(LinkTest, VendorWritesAbove4089BytesAreRefusedWithoutIo)
{
    ASSERT_TRUE(m_pLink->OpenPrinter("q"));
    m_log.clear();
    const std::vector<std::uint8_t> data(4090, 1);
    EXPECT_FALSE(m_pLink->SendCommand(0x6015, data.data(), 4090));
    EXPECT_FALSE(m_pLink->ControlOut(0x6015, data.data(), 4090));
    // The limit counts bytes, not words: 1022 words (4088 bytes) would still fit, 1023 do not.
    const std::vector<std::uint32_t> words(1023, 1);  // 4092 bytes
    EXPECT_FALSE(m_pLink->SendCommand32(0x6015, words.data(), words.size()));
    EXPECT_FALSE(m_pLink->ControlOut32(0x6015, words.data(), words.size()));
    EXPECT_TRUE(m_log.empty());
    EXPECT_TRUE(m_pLink->SendCommand(0x6015, data.data(), 4089));
    ASSERT_FALSE(m_log.empty());
    // The log writes two hex digits per payload byte, so 4089 bytes add 8178 characters and show
    // that the largest allowed write went out whole.
    EXPECT_EQ(m_log[0].size(), std::string("out@1 6015 ").size() + 2 * 4089);
}

TEST_F(LinkTest, WaitsPollUntilClearAndGiveUpAtTheirLimits)
{
    ASSERT_TRUE(m_pLink->OpenPrinter("q"));
    // Busy for three polls, then taken.
    m_pUsb->m_nBusyReads = 3;
    m_clock.m_slept = 0ms;
    EXPECT_TRUE(m_pLink->WaitNotBusy());
    // 5 ms at the start plus 10 ms for each busy poll, 35 ms in all.
    EXPECT_EQ(m_clock.m_slept, 5ms + 3 * 10ms);
    // Busy for ever: false once 10 s have passed.
    m_pUsb->m_nBusyReads = 1 << 30;
    m_clock.m_slept = 0ms;
    EXPECT_FALSE(m_pLink->WaitNotBusy());
    // With a 5 ms start and 10 ms steps, the first total above 10000 ms is 10005 ms; the window
    // leaves room for one more step.
    EXPECT_GT(m_clock.m_slept, 10000ms);
    EXPECT_LE(m_clock.m_slept, 10020ms);
    m_pUsb->m_nBusyReads = 0;
    // Not ready for ever: false after 3 s.
    m_pUsb->m_dwSecondFlags = 1u << 5;
    m_clock.m_slept = 0ms;
    EXPECT_FALSE(m_pLink->WaitReady());
    EXPECT_GT(m_clock.m_slept, 3000ms);
    EXPECT_LE(m_clock.m_slept, 3020ms);
    // The not-ready flag is still set here, so this shows that the two waits look at different
    // conditions.
    EXPECT_TRUE(m_pLink->WaitNotBusy());  // not-ready does not hold up the busy wait
    // A failed request ends every wait at once.
    m_pUsb->m_dwSecondFlags = 1u << 4;
    m_clock.m_slept = 0ms;
    EXPECT_FALSE(m_pLink->WaitNotBusy());
    EXPECT_FALSE(m_pLink->WaitReady());
    EXPECT_EQ(m_pLink->WaitData(), -1);
    // Three waits at 5 ms each: the failure is seen on the first poll and no further sleep
    // follows.
    EXPECT_EQ(m_clock.m_slept, 15ms);
    // No reply bytes for 3 s: no data.
    m_pUsb->m_dwSecondFlags = 0;
    m_clock.m_slept = 0ms;
    EXPECT_EQ(m_pLink->WaitData(), -1);
    EXPECT_GT(m_clock.m_slept, 3000ms);
    // Timeouts and failures must hand the lock back as well.
    EXPECT_EQ(m_pUsb->m_nLockDepth, 0);
}

TEST_F(LinkTest, WaitDataReadsTheStatusWithoutTheLock)
{
    ASSERT_TRUE(m_pLink->OpenPrinter("q"));
    m_pUsb->m_replies[0x2001] = Bytes(3, 1);
    // Sent straight through the transport, so a reply is waiting without the link having taken the
    // lock.
    ASSERT_TRUE(m_pUsb->ControlOut(0x2001, nullptr, 0));
    m_log.clear();
    EXPECT_EQ(m_pLink->WaitData(), 3);
    EXPECT_EQ(m_log, (std::vector<std::string>{"in@0 1 8"}));
}

// nLength counts the closing zero, which stays in the data, and nReads is the exact number of bulk
// reads expected, empty ones included.
struct CStreamCase {
    const char* pszName;
    std::vector<Bytes> chunks;  // an empty chunk: a bulk read that returns nothing
    bool bOk;
    std::size_t nLength;
    int nReads;
};

TEST_F(LinkTest, StreamEndsOnTheFirstChunkThatEndsInZero)
{
    const Bytes full(2048, 'a');
    // Exactly as long as one bulk read, with the zero as its last byte: a full chunk can also end
    // the stream.
    const Bytes fullZero = Bytes(2047, 'b') + Bytes{0};
    const CStreamCase cases[] = {
        {"short zero-ended chunk", {Bytes{'x', 'y', 0}}, true, 3, 1},
        {"past full chunks", {full, full, Bytes{'z', 0}}, true, 4098, 3},
        {"a full chunk ending in zero", {full, fullZero, Bytes{'n', 0}}, true, 4096, 2},
        {"zero inside a chunk is not the end", {Bytes{0, 'a'}, Bytes{0}}, true, 3, 2},
        {"empty reads wait and go on", {Bytes{}, Bytes{}, Bytes{'q', 0}}, true, 2, 3},
    };
    for (const CStreamCase& streamCase : cases) {
        SCOPED_TRACE(streamCase.pszName);
        ASSERT_TRUE(m_pLink->OpenPrinter("q"));
        // assign replaces what is left of the previous case; the one with the full zero-ended
        // chunk leaves its third chunk unread.
        m_pUsb->m_bulkIn.assign(streamCase.chunks.begin(), streamCase.chunks.end());
        m_log.clear();
        std::vector<std::uint8_t> data;
        EXPECT_EQ(m_pLink->ReadStream(data), streamCase.bOk);
        EXPECT_EQ(data.size(), streamCase.nLength);
        ASSERT_GE(m_log.size(), 2u);
        EXPECT_EQ(m_log[0], "out@1 2000");
        // Depth 2 means the status is read while the stream already holds the lock, so the lock
        // must allow nesting.
        EXPECT_EQ(m_log[1], "in@2 1 8");
        // The first two entries are the command and the status read; what remains are the bulk
        // reads.
        EXPECT_EQ(static_cast<int>(m_log.size()) - 2, streamCase.nReads);
        for (std::size_t i = 2; i < m_log.size(); ++i)
            EXPECT_EQ(m_log[i], "bulkin@1 2048");
        EXPECT_EQ(m_pUsb->m_nLockDepth, 0);
    }
}

TEST_F(LinkTest, StreamFailsOnAFailedReadOrASilentPrinter)
{
    ASSERT_TRUE(m_pLink->OpenPrinter("q"));
    std::vector<std::uint8_t> data;
    // Nothing ever comes: the stream gives up after 10 s of silence instead of hanging.
    m_clock.m_slept = 0ms;
    EXPECT_FALSE(m_pLink->ReadStream(data));
    // The limit applies to silence: the empty reads must add up to more than 10 s before the
    // stream gives up.
    EXPECT_GT(m_clock.m_slept, 10000ms);
    EXPECT_LE(m_clock.m_slept, 10100ms);
    // A failed bulk read after a first chunk.
    m_pUsb->m_bulkIn = {Bytes{'a'}};
    // The first read delivers 'a', which does not end the stream, and the second one fails. The
    // data already received must not turn this into a success.
    m_pUsb->m_nBulkInFailsAfter = 1;
    EXPECT_FALSE(m_pLink->ReadStream(data));
    EXPECT_EQ(m_pUsb->m_nLockDepth, 0);
}

TEST_F(LinkTest, ConversionBufferGrowsInKilobytesAndNeverShrinks)
{
    ASSERT_TRUE(m_pLink->OpenPrinter("q"));
    EXPECT_EQ(m_pLink->ConversionCapacity(), 0u);
    // More words than the largest step of 1024, so every step reads inside the vector.
    const std::vector<std::uint16_t> words(1100, 0x0102);
    // When the need is not below the capacity, the new capacity is need + 1024 with the low ten
    // bits cleared: 1024 bytes give 2048, and 2048 bytes give 3072.
    struct {
        std::size_t nWords;
        std::size_t nCapacity;
    } steps[] = {
        {1, 1024},     // 2 bytes: 2 + 1024, low ten bits cleared
        {511, 1024},   // 1022 bytes fit
        {512, 2048},   // 1024 bytes: the capacity must be larger than the need
        {1000, 2048},  // 2000 bytes fit
        {1024, 3072},  // 2048 bytes
        {1, 3072},     // never shrinks
    };
    // The steps share one link and build on each other, so their order matters: the last one
    // expects 3072 only because of the step before it.
    for (const auto& step : steps) {
        SCOPED_TRACE(step.nWords);
        EXPECT_TRUE(m_pLink->SendCommand16(0x619D, words.data(), step.nWords));
        EXPECT_EQ(m_pLink->ConversionCapacity(), step.nCapacity);
    }
}

TEST_F(LinkTest, TextQueriesStopAtTheFirstZeroAndNeedAReply)
{
    ASSERT_TRUE(m_pLink->OpenPrinter("q"));
    std::string text;
    // The 'c' behind the zero must be dropped although it arrived in the same reply.
    m_pUsb->m_replies[0x2020] = Bytes{'a', 'b', 0, 'c'};
    EXPECT_TRUE(m_pLink->QueryText(0x2020, text));
    EXPECT_EQ(text, "ab");
    m_pUsb->m_replies[0x2020] = Bytes(300, 'L');  // more than 255 waiting: at most 255 per read
    EXPECT_TRUE(m_pLink->QueryText(0x2020, text));
    EXPECT_EQ(text.size(), 255u);
    m_pUsb->m_replies.erase(0x2020);
    // A missing reply is a failure, not an empty text. The wait for it runs on the fake clock and
    // costs no real time.
    EXPECT_FALSE(m_pLink->QueryText(0x2020, text));  // no reply bytes
}

}  // namespace
