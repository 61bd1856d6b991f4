// The controller's own behaviour over fake transports: opening over the candidate list, the
// simulator switch, the identification read, the boot request, the service code, the ratios.
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "controller_rig.h"

namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

// Both ways of having no candidate must end Open before any transport call, which the empty log
// proves.
TEST(ControllerOpen, NoCandidateTouchesNoDevice)
{
    for (int enumerate : {0, -1}) {
        SCOPED_TRACE(enumerate);
        CControllerRig rig;
        rig.m_pUsb->m_candidates.clear();
        // With 0 the fake reports the length of the cleared list, also 0, while -1 stands for a
        // failed enumeration.
        rig.m_pUsb->m_nEnumerateResult = enumerate;
        EXPECT_FALSE(rig.Controller().Open());
        EXPECT_TRUE(rig.m_log.empty());
        EXPECT_EQ(rig.m_pUsb->m_strFilter, "Vantor QX-70");
        // An empty spooler and one that cannot be asked both count as -1.
        EXPECT_EQ(rig.Controller().CountPrinters(), -1);
    }
}

// Follows Open down the candidate list through the log. In "in@1 2 4" the handshake is read value
// 2 with 4 bytes, made at lock depth 1.
TEST(ControllerOpen, TheFirstCandidateThatOpensAndShakesHandsWins)
{
    CControllerRig rig;
    rig.m_pUsb->m_candidates = {"Broken", "Vantor_QX-70", "Third"};
    rig.m_pUsb->m_failingNames = {"Broken"};
    EXPECT_TRUE(rig.Controller().Open());
    // The failed candidate is closed before the next name is tried, and "Third" never appears
    // because the search stops at the first success.
    EXPECT_EQ(rig.m_log, (Lines{"open Broken", "close", "open Vantor_QX-70", "in@1 2 4"}));
    EXPECT_EQ(rig.m_pUsb->Name(), "Vantor_QX-70");

    // A candidate that opens but refuses the handshake is passed over too.
    CControllerRig refusing;
    refusing.m_pUsb->m_candidates = {"A", "B"};
    // A non-zero handshake result is a refusal. Each refusing device is closed again, so none
    // stays open when Open fails.
    refusing.m_pUsb->m_nHandshakeResult = 1;
    EXPECT_FALSE(refusing.Controller().Open());
    EXPECT_EQ(refusing.m_log, (Lines{"open A", "in@1 2 4", "close", "open B", "in@1 2 4", "close"}));
}

// Switching to the simulator closes USB first, so a failed switch has to make USB current again
// for later calls to reach it.
TEST(ControllerOpen, OpenSimulatorKeepsThePreviousTransportWhenTheSimulatorIsAbsent)
{
    CControllerRig rig;
    rig.m_pSim->m_failingNames = {"Vantor QX-70"};  // the connected bit is clear
    EXPECT_FALSE(rig.Controller().OpenSimulator());
    // The failed open closes the simulator, and making USB current again closes it once more.
    EXPECT_EQ(rig.m_log, (Lines{"close", "sim:open Vantor QX-70", "sim:close", "sim:close"}));
    EXPECT_EQ(&rig.Controller().Link().Current(), rig.m_pUsb);
    // The USB transport is current again: Open goes there.
    rig.m_log.clear();
    // Works although USB was closed on the way, because Open goes through the candidates again and
    // sets the name anew.
    EXPECT_TRUE(rig.Controller().Open());
    EXPECT_EQ(rig.m_log, (Lines{"open Vantor_QX-70", "in@1 2 4"}));

    // With the simulator there, it stays current until Close.
    rig.m_pSim->m_failingNames.clear();
    EXPECT_TRUE(rig.Controller().OpenSimulator());
    EXPECT_EQ(&rig.Controller().Link().Current(), rig.m_pSim);
    rig.m_log.clear();
    EXPECT_EQ(rig.Controller().GetStatus(), 0);
    // The sim: tag proves that the status read went to the simulator. Its 8 bytes are the two
    // status words.
    EXPECT_EQ(rig.m_log, (Lines{"sim:in@1 1 8"}));
    EXPECT_TRUE(rig.Controller().Close());
    EXPECT_EQ(&rig.Controller().Link().Current(), rig.m_pUsb);
}

// The capacity counts text without the terminating zero, so the caller's buffer needs one byte
// more: 300 characters fit capacity 300, and the zero goes to buffer[300].
TEST(ControllerDeviceId, CapacityBoundsTheText)
{
    struct {
        std::size_t nLength;
        int nCapacity;
        int nResult;
    } cases[] = {{300, 300, 300}, {301, 300, -1}, {0, 0, 0}, {5, -1, -1}};
    for (const auto& idCase : cases) {
        SCOPED_TRACE(idCase.nLength);
        CControllerRig rig;
        rig.OpenPrinter(false);
        rig.m_pUsb->m_strDeviceId = std::string(idCase.nLength, 'D');
        // The filler differs from both 'D' and 0, and the buffer is longer than the largest text,
        // so a write past the zero would show.
        std::vector<unsigned char> buffer(400, 0xEE);
        EXPECT_EQ(rig.Controller().ReadDeviceId(buffer.data(), idCase.nCapacity), idCase.nResult);
        if (idCase.nResult >= 0) {
            // Checks the last character, at nLength - 1. An empty text has none, so index 0 is
            // checked for the zero instead.
            EXPECT_EQ(buffer[idCase.nLength - (idCase.nLength ? 1 : 0)], idCase.nLength ? 'D' : 0);
            EXPECT_EQ(buffer[idCase.nLength], 0);         // the terminating zero
            EXPECT_EQ(buffer[idCase.nLength + 1], 0xEE);  // nothing past it
        } else {
            EXPECT_EQ(buffer[0], 0xEE);  // untouched
        }
    }
}

TEST(ControllerBoot, AlreadyInTheUpdateProgramSendsNothing)
{
    CControllerRig rig;
    rig.OpenPrinter(false);
    // This first status word reports the update program, so the one status read is enough and no
    // 2602 request follows.
    rig.m_pUsb->m_dwFirst = 0x86000000;
    EXPECT_TRUE(rig.Controller().RequestBootMode(3000, 1));
    EXPECT_EQ(rig.m_log, (Lines{"in@1 1 8"}));
}

TEST(ControllerBoot, PollsEvery100msUntilTheTimeLimit)
{
    CControllerRig rig;
    rig.OpenPrinter(false);
    // Keeps the first status word unchanged after the request, so the wait runs to its limit.
    rig.m_pUsb->m_bBootSwitches = false;
    EXPECT_FALSE(rig.Controller().RequestBootMode(3000, 1));
    // One poll right after the first 100 ms, then one per 100 ms while at most 3000 ms passed.
    const auto polls = std::count(rig.m_log.begin(), rig.m_log.end(), std::string("ensure"));
    // Polls fall at 100, 200 and so on up to 3100 ms. At 3000 ms the limit is reached but not
    // passed, so one more round follows: 31 polls and 3100 ms slept.
    EXPECT_EQ(polls, 31);
    EXPECT_EQ(rig.m_clock.m_slept, 3100ms);

    // A negative time limit counts as 0: one poll.
    rig.m_log.clear();
    EXPECT_FALSE(rig.Controller().RequestBootMode(-5, 2));
    // The second argument travels as the one data byte, 02 here. A status read comes before the
    // request, and the single poll is "ensure" plus another status read.
    EXPECT_EQ(rig.m_log, (Lines{"in@1 1 8", "out@0 2602 02", "ensure", "in@1 1 8"}));

    // A status of -1 (no status) is not the update program.
    rig.m_pUsb->m_bDeviceOpen = false;
    rig.m_log.clear();
    EXPECT_FALSE(rig.Controller().RequestBootMode(3000, 1));
    // The request still goes out, but it fails on the closed device, so the call ends without a
    // poll.
    EXPECT_EQ(rig.m_log, (Lines{"in@1 1 8", "out@0 2602 01"}));
}

// The wall time lies 200 s into a 600 s unit, so a shift of 600 s lands exactly one unit away and
// 1200 s two. One unit of difference is accepted either way.
TEST(ControllerUnlock, AcceptsOnlyAFreshCodeForThisPrinter)
{
    CControllerRig rig;
    rig.OpenPrinter(false);
    const auto now = rig.m_wallNow;
    const std::string serial = CControllerRig::kSerialText;
    struct {
        const char* pszName;
        std::string strCode;
        bool bAccepted;
        // Separates codes refused by their text alone from those that need the printer's serial to
        // decide.
        bool bAsksPrinter;
    } cases[] = {
        {"now", servicecode::MakeServiceCode(serial, now), true, true},
        {"one unit ago", servicecode::MakeServiceCode(serial, now - 600s), true, true},
        {"one unit ahead", servicecode::MakeServiceCode(serial, now + 600s), true, true},
        {"two units ago", servicecode::MakeServiceCode(serial, now - 1200s), false, true},
        {"another printer", servicecode::MakeServiceCode("ZZZ-1", now), false, true},
        {"plain text", "QXS" + std::to_string(servicecode::StampAt(now)), false, false},
        {"too short", "abcd", false, false},
        {"too long", "abcdefghi", false, false},
        {"a space", "ab cdefg", false, false},
        {"empty", "", false, false},
    };
    for (const auto& unlockCase : cases) {
        SCOPED_TRACE(unlockCase.pszName);
        rig.Controller().Open();
        // Drops the lines of Open, so what remains in the log comes from Unlock.
        rig.m_log.clear();
        EXPECT_EQ(rig.Controller().Unlock(unlockCase.strCode.c_str()), unlockCase.bAccepted);
        EXPECT_EQ(rig.Controller().IsServiceLocked(), !unlockCase.bAccepted);
        EXPECT_EQ(!rig.m_log.empty(), unlockCase.bAsksPrinter);
    }
    EXPECT_FALSE(rig.Controller().Unlock(nullptr));
}

// The stamp counts 600 s units in five digits. It runs from 99999 back to 0, so closeness in time
// has to be judged around that wrap.
TEST(ServiceCode, RoundTripsAndWrapsAroundTheStampRange)
{
    const auto epoch = std::chrono::system_clock::time_point{};
    const std::string code = servicecode::MakeServiceCode("AB", epoch + 600s * 99999);
    // Two prefix characters plus five stamp digits. The ASSERT on decoded further down must come
    // before it is dereferenced.
    ASSERT_EQ(code.size(), 7u);
    const auto decoded = servicecode::DecodeServiceCode(code);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->strPrefix, "AB");
    EXPECT_EQ(decoded->nStamp, 99999);
    // Stamp 99999 is one unit before stamp 0.
    EXPECT_TRUE(servicecode::Accepts(*decoded, "AB", epoch + 600s * 100000));
    // 100001 units give stamp 1, which is two away from 99999 across the wrap.
    EXPECT_FALSE(servicecode::Accepts(*decoded, "AB", epoch + 600s * 100001));
    // Every code character decodes back.
    for (int c = '!'; c <= '~'; ++c)
        EXPECT_EQ(servicecode::DecodeChar(servicecode::EncodeChar(static_cast<char>(c))), c);
    // A space lies just below '!', the first character that can be encoded, so no code is made and
    // the result is empty.
    EXPECT_EQ(servicecode::MakeServiceCode("A B", epoch), "");
}

// Each ratio is (a - b) * 10000 / b on signed values: 10050 against 10000 gives 50 * 10000 / 10000
// = 50. For 0x7FFFFFFF against 1 the product needs more than 32 bits before the result is clamped.
TEST(ControllerRatios, RoundHalvesAwayFromZeroWith64BitIntermediates)
{
    struct {
        std::uint32_t a0, a2;
        int nRatio;
    } cases[] = {
        {10050, 10000, 50},
        {3, 20000, -9999},                // -9998.5
        {20001, 20000, 1},                // 0.5
        {0x7FFFFFFF, 1, 2147483647},      // beyond the int range: clamped
        {5, 0, -1},                       // zero divisor
        {0xFFFFFFFF, 0xFFFFFFFE, -5000},  // -1 against -2: (1) * 10000 / -2
    };
    for (const auto& ratioCase : cases) {
        SCOPED_TRACE(std::to_string(ratioCase.a0) + "/" + std::to_string(ratioCase.a2));
        CControllerRig rig;
        rig.OpenPrinter(false);
        // Little-endian by default, like the rig built here. The reply and the rig must use the
        // same order.
        const CPrinterOrder order;
        // Words 0 and 2 form the first ratio, words 1 and 3 the second. The second pair is 1 and
        // 1, which gives 0.
        rig.m_pUsb->m_replies[0x6000] = order.W32(ratioCase.a0) + order.W32(1) + order.W32(ratioCase.a2) + order.W32(1);
        int ratios[2] = {};
        ASSERT_TRUE(rig.Controller().GetScanCorrection(ratios));
        EXPECT_EQ(ratios[0], ratioCase.nRatio);
        EXPECT_EQ(ratios[1], 0);
    }
}

}  // namespace

namespace {

// Length bytes and texts come from the printer: a length that exceeds the limit or what arrived
// fails the read instead of copying past the reply.
TEST(ControllerTexts, PrinterLengthsAreCheckedBeforeCopying)
{
    // The first reply byte is the text length, and the capacity must hold the text plus a zero: 2
    // characters need 3. Bytes(34, 33) is 34 bytes of value 33, a length of 33 with all 33 bytes
    // present, so the limit of 32 alone refuses it.
    struct {
        const char* pszName;
        Bytes reply;
        int nCapacity;
        int nResult;
    } cases[] = {
        {"fits", Bytes{2, 'o', 'k'}, 3, 2},
        {"no room for the zero", Bytes{2, 'o', 'k'}, 2, -1},
        {"longer than what arrived", Bytes{5, 'a'}, 64, -1},
        {"longer than 32", Bytes(34, 33), 64, -1},
        {"no reply", Bytes{}, 64, -1},
    };
    for (const auto& textCase : cases) {
        SCOPED_TRACE(textCase.pszName);
        CControllerRig rig;
        rig.OpenPrinter(false);
        // Without an entry the fake has nothing pending after the request, so its status announces
        // zero reply bytes.
        if (!textCase.reply.empty())
            rig.m_pUsb->m_replies[0x61C9] = textCase.reply;
        char buffer[64];
        std::memset(buffer, 'X', sizeof buffer);
        EXPECT_EQ(rig.Controller().GetUnitName(0, buffer, textCase.nCapacity), textCase.nResult);
        // A refused read must leave the caller's buffer as it was.
        if (textCase.nResult < 0) {
            EXPECT_EQ(buffer[0], 'X');
        }
    }
}

// The size includes the terminating zero: 2048 + 2 = 2050. A null buffer asks for the size, and a
// buffer one byte short is refused without being written.
TEST(ControllerTexts, TextReadsReportTheSizeTheyNeed)
{
    CControllerRig rig;
    rig.OpenPrinter(false);
    rig.m_pUsb->m_bulkIn = {Bytes(2048, 'a'), Bytes{'b', 0}};
    EXPECT_EQ(rig.Controller().GetConfigurationText(nullptr, 0), 2050);
    // Each call uses up the scripted chunks, the size query included, so they are filled in again
    // before the next one.
    rig.m_pUsb->m_bulkIn = {Bytes(2048, 'a'), Bytes{'b', 0}};
    std::vector<char> small(2049, 'X');
    EXPECT_EQ(rig.Controller().GetConfigurationText(small.data(), 2049), -1);
    EXPECT_EQ(small[0], 'X');
    rig.m_pUsb->m_bulkIn = {Bytes(2048, 'a'), Bytes{'b', 0}};
    std::vector<char> fits(2050, 'X');
    EXPECT_EQ(rig.Controller().GetConfigurationText(fits.data(), 2050), 2050);
    // The first byte of the second chunk follows directly on the 2048 of the first, so the chunks
    // are joined without a gap.
    EXPECT_EQ(fits[2048], 'b');
    EXPECT_EQ(fits[2049], 0);
}

}  // namespace
