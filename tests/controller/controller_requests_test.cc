// Every slot of the controller against a scripted printer, in both byte orders: the exact
// requests each operation sends (request code, data in the printer's order, the waits, and the
// named-lock depth of each exchange), and what it makes of the replies.
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "controller_rig.h"

namespace {

// Plays a caller in another module whose true is a byte other than 1 (2, a Windows BOOL's -1):
// such a bool is what the test hands over, so the sanitizer's check of loaded bools is off here.
__attribute__((no_sanitize("bool"))) bool SetOnlineWithByte(CQX70Controller& controller, unsigned char byte)
{
    // Assigning the byte would convert it to a proper true, stored as 1; copying it over the
    // bool's storage keeps the odd bit pattern, which is the point of the helper.
    bool loose = false;
    std::memcpy(&loose, &byte, 1);
    return controller.SetOnline(loose);
}

using Lines = std::vector<std::string>;
using ::operator+;

// Joins the expected lines of consecutive exchanges. Declared in this namespace, it would hide the
// global operator+ that joins Bytes, which is why the using-declaration above brings that one back
// in.
Lines operator+(Lines a, const Lines& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Texts travel with their terminating zero, so "XY" becomes 58 59 00. Passing false leaves the
// zero off, for a reply that fills its field without one.
Bytes Text(const std::string& text, bool zero = true)
{
    Bytes bytes(text.begin(), text.end());
    if (zero)
        bytes.push_back(0);
    return bytes;
}

// A command: the write under the lock, the busy wait inside it, and (+R) the ready wait outside.
Lines Cmd(std::uint16_t code, const Bytes& data = {}, bool ready = false)
{
    // The number after @ is the named-lock depth. The busy wait reads at depth 2 because it takes
    // the lock again inside the command's own. Cmd(0x2605) gives "out@1 2605" and "in@2 1 8"; with
    // no data there is no trailing space.
    Lines lines = {"out@1 " + Code(code) + (data.empty() ? "" : " " + Hex(data)), "in@2 1 8"};
    // The ready wait comes after the command has let go of the lock, so it is back at depth 1.
    // Whether an operation has this line is part of what the table pins down.
    if (ready)
        lines.push_back("in@1 1 8");
    return lines;
}

// Shorthand for a command with the ready wait, so that the table shows at a glance which
// operations wait for it.
Lines CmdR(std::uint16_t code, const Bytes& data = {})
{
    return Cmd(code, data, true);
}

// A query: the write and the data wait under the lock, then the read of `count` reply bytes.
Lines Qry(std::uint16_t code, std::size_t count)
{
    // Unlike in a command, the wait is at depth 1: it runs directly under the query's lock. The
    // count is the size of the printer's reply and not of the caller's buffer, so an 11-byte reply
    // is read as 11 even into 16 bytes of room.
    return {"out@1 " + Code(code), "in@1 1 8", "in@1 3 " + std::to_string(count)};
}

// A control request goes out at depth 0, without the lock, and no wait follows it.
Lines Ctl(std::uint16_t code, const Bytes& data)
{
    return {"out@0 " + Code(code) + " " + Hex(data)};
}

// One row of the table: what the printer will answer, the call to make, and the complete log that
// must result. A slot may have more than one row, as slot 26 does.
struct CSlotCase {
    int nSlot;
    // Keyed by request code and loaded into the fake printer before the call. A row that leaves it
    // empty relies on the rig's defaults, as the serial number in slot 12 does.
    std::map<std::uint16_t, Bytes> replies;
    // Makes the call and checks its results itself. The lambdas capture nothing, so a row stays
    // valid after SlotCases has returned.
    std::function<void(CQX70Controller&)> call;
    // Compared with the log as a whole, in order. An empty list is a real expectation: the call
    // must cause no I/O.
    Lines expected;
};

// Joins 16-bit words in the printer's order: {1, 2} is 00 01 00 02 for a big-endian printer and 01
// 00 02 00 for a little-endian one.
Bytes Words16(const CPrinterOrder& o, std::initializer_list<std::uint16_t> values)
{
    Bytes bytes;
    for (auto value : values)
        bytes = bytes + o.W16(value);
    return bytes;
}

// The 32-bit counterpart: each value takes four bytes, so the list {1, 2} makes an 8-byte reply.
Bytes Words32(const CPrinterOrder& o, std::initializer_list<std::uint32_t> values)
{
    Bytes bytes;
    for (auto value : values)
        bytes = bytes + o.W32(value);
    return bytes;
}

// The table is rebuilt for each byte order, because replies and expected request data both depend
// on it. Rows are independent: the test gives each its own rig, so their order carries no meaning.
// Where a row expects a refusal next to a success, the refused call must leave no line unless the
// list shows one.
std::vector<CSlotCase> SlotCases(const CPrinterOrder& o)
{
    using C = CQX70Controller&;
    std::vector<CSlotCase> cases = {
        {0, {}, [](C c) { EXPECT_TRUE(c.Open()); }, {"open Vantor_QX-70", "in@1 2 4"}},
        {1, {}, [](C c) { EXPECT_TRUE(c.OpenSimulator()); }, {"close", "sim:open Vantor QX-70", "sim:in@1 2 4"}},
        {2, {}, [](C c) { EXPECT_TRUE(c.OpenPrinter("Other")); }, {"open Other", "in@1 2 4"}},
        {3, {}, [](C c) { EXPECT_TRUE(c.Reopen()); }, {"open Vantor_QX-70", "in@1 2 4"}},
        {4, {}, [](C c) { EXPECT_TRUE(c.IsConnected()); }, {"test"}},
        {5, {}, [](C c) { EXPECT_EQ(c.CountPrinters(), 1); }, {}},
        {6, {}, [](C c) {
             // The list holds one name, so index 0 is valid and the indexes just past either end
             // give null.
             EXPECT_STREQ(c.GetPrinterName(0), "Vantor_QX-70");
             EXPECT_EQ(c.GetPrinterName(1), nullptr);
             EXPECT_EQ(c.GetPrinterName(-1), nullptr);
         }, {}},
        {7, {}, [](C c) { EXPECT_TRUE(c.Close()); }, {"close", "close"}},
        {8, {{0x101, Text("V1.50 2024")}}, [](C c) {
             // Ten characters and the zero make 11. The write is at depth 2 and its busy wait at
             // 3, as a command run inside an outer lock; the data wait and the read then follow at
             // depth 1 under that outer lock, which keeps the exchange in one piece.
             char text[16];
             EXPECT_EQ(c.GetFirmwareText(text, sizeof text), 11);
             EXPECT_STREQ(text, "V1.50 2024");
         }, Lines{"out@2 0101", "in@3 1 8", "in@1 1 8", "in@1 3 11"}},
        {9, {}, [](C c) {
             // The id itself is 30 bytes. The array is not initialised, so the string comparison
             // below holds only because the controller writes a zero after them.
             unsigned char id[64];
             EXPECT_EQ(c.ReadDeviceId(id, 63), 30);
             EXPECT_STREQ(reinterpret_cast<char*>(id), "MFG:Vantor;MDL:QX-70;VER:1.50;");
         }, {"devid"}},
        {10, {}, [](C c) { EXPECT_EQ(c.GetStatus(), 0x01020304); }, {"in@1 1 8"}},
        // A short block keeps the record as it was and still hands it out.
        {11, {}, [](C c) { EXPECT_NE(c.ReadInfoBlock(), nullptr); }, {"in@1 256 56"}},
        {12, {}, [](C c) {
             char text[9];
             EXPECT_EQ(c.GetSerialText(text, sizeof text), 9);
             EXPECT_STREQ(text, "QXS-0042");
             // One byte too few for the eight characters and their zero. The expected log has two
             // queries, so here the capacity is checked after the printer has answered, not
             // before.
             EXPECT_EQ(c.GetSerialText(text, 8), -1);
         }, Qry(0x2030, 9) + Qry(0x2030, 9)},
        {13, {}, [](C c) { EXPECT_TRUE(c.SetSerialText("XY")); }, CmdR(0x2031, Text("XY"))},
        {14, {{0x2020, Text("Line 3")}}, [](C c) {
             // With no buffer the call reports the size needed, six characters and the zero, and
             // still performs the whole query.
             EXPECT_EQ(c.GetLabelText(nullptr, 0), 7);
         }, Qry(0x2020, 7)},
        {15, {}, [](C c) { EXPECT_TRUE(c.SetLabelText("Hall B")); }, CmdR(0x2021, Text("Hall B"))},
        {16, {}, [](C c) {
             // The text comes over the bulk pipe in one read of up to 2048 bytes; the four bytes
             // 'C', 'F', 'G', 0 are queued by the test for each row.
             char text[8];
             EXPECT_EQ(c.GetConfigurationText(text, sizeof text), 4);
             EXPECT_STREQ(text, "CFG");
         }, Lines{"out@1 2000", "in@2 1 8", "bulkin@1 2048"}},
        {17, {{0x2102, o.W16(0x1234)}}, [](C c) { EXPECT_EQ(c.GetJobCount(), 0x1234); }, Qry(0x2102, 2)},
        {18, {}, [](C c) { EXPECT_TRUE(c.ClearJobCount()); }, Cmd(0x2103)},
        {19, {{0x2100, Bytes{1, 2, 3, 4, 5}}}, [](C c) {
             // Here the write is outside the lock, at depth 0, and just the wait and the read are
             // under it, so Qry does not fit.
             unsigned char data[16];
             EXPECT_EQ(c.ReadJobData(data, sizeof data), 5);
             EXPECT_EQ(data[4], 5);
         }, Lines{"out@0 2100", "in@1 1 8", "in@1 3 5"}},
        {20, {{0x2104, o.W16(0xFFFE)}}, [](C c) { EXPECT_EQ(c.GetJobState(), 0xFFFE); }, Qry(0x2104, 2)},
        {21, {}, [](C c) { EXPECT_EQ(c.Reserved21(), -1); }, {}},
        {22, {{0x301, Words32(o, {1, 0x80000002})}}, [](C c) {
             // The second value has its top bit set, so a detour through a signed or narrower type
             // would show.
             unsigned int v[2] = {};
             EXPECT_TRUE(c.GetPrintArea(v));
             EXPECT_EQ(v[0], 1u);
             EXPECT_EQ(v[1], 0x80000002u);
         }, Qry(0x301, 8)},
        {23, {{0x302, Words32(o, {1, 2, 3, 4})}}, [](C c) {
             unsigned int v[4] = {};
             EXPECT_TRUE(c.GetMediaBounds(v));
             EXPECT_EQ(v[3], 4u);
         }, Qry(0x302, 16)},
        {24, {}, [](C c) { EXPECT_TRUE(c.RequestBootMode(3000, 1)); },
         Lines{"in@1 1 8", "out@0 2602 01", "ensure", "in@1 1 8"}},
        {25, {}, [](C c) { EXPECT_TRUE(c.SendModeValue(0x0A0B0C0D)); }, Ctl(0x2604, o.W32(0x0A0B0C0D))},
        {26, {}, [](C c) {
             // Online and offline are two separate requests, 0x3F0 and 0x3F1, and not one request
             // with a data byte.
             EXPECT_TRUE(c.SetOnline(true));
             EXPECT_TRUE(c.SetOnline(false));
         }, Cmd(0x3F0) + Cmd(0x3F1)},
        // A caller's true that is not 1 (2, a Windows BOOL's -1) is true all the same.
        {26, {}, [](C c) {
             // A code worked out from the raw byte would go wrong here: 0x3F1 minus 2, for
             // instance, is 0x3EF. Both bytes must lead to 0x3F0.
             for (unsigned char byte : std::initializer_list<unsigned char>{0x02, 0xFF})
                 EXPECT_TRUE(SetOnlineWithByte(c, byte));
         }, Cmd(0x3F0) + Cmd(0x3F0)},
        {27, {}, [](C c) { EXPECT_TRUE(c.FeedForward()); }, Cmd(0x3F2)},
        {28, {}, [](C c) { EXPECT_TRUE(c.FeedBackward()); }, Cmd(0x3F3)},
        {29, {}, [](C c) {
             // The twelve bytes are sent as they stand in both byte orders; they are not treated
             // as words.
             const unsigned char panel[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
             EXPECT_TRUE(c.SendPanelData(panel));
         }, Cmd(0x4F6, Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})},
        {30, {}, [](C c) { EXPECT_TRUE(c.SetSleepTime(7)); }, CmdR(0x1109, Bytes{7})},
        {31, {{0x2001, Bytes{9, 8, 7, 6, 5, 4}}}, [](C c) {
             unsigned char block[6] = {};
             EXPECT_TRUE(c.ReadParameterBlock(block, 6));
             EXPECT_EQ(block[5], 4);
         }, Qry(0x2001, 6)},
        {32, {{0x1100, Bytes{0xC8}}}, [](C c) { EXPECT_EQ(c.GetPanelState(), 0xC8); }, Qry(0x1100, 1)},
        {33, {}, [](C c) { EXPECT_TRUE(c.LockPanel()); }, CmdR(0x1101, Bytes{1})},
        {34, {}, [](C c) { EXPECT_TRUE(c.UnlockPanel()); }, CmdR(0x1101, Bytes{0})},
        {35, {}, [](C c) { EXPECT_FALSE(c.Reserved35()); }, {}},
        {36, {}, [](C c) {
             // The time goes out in one byte as a tenth of the value, without the remainder: 1234
             // gives 123 and 2500 gives 250. Above 2500 the byte is 255, so 2501 does not become
             // 250.
             EXPECT_TRUE(c.SetDryTime(1234));
             EXPECT_TRUE(c.SetDryTime(2500));
             EXPECT_TRUE(c.SetDryTime(2501));
         }, Cmd(0x1102, Bytes{123}) + Cmd(0x1102, Bytes{250}) + Cmd(0x1102, Bytes{255})},
        {37, {}, [](C c) {
             // Levels share request 0x1102 with the dry time and use the bytes that it leaves
             // free: 0xFA plus the level, so 1 is 0xFB and 4 is 0xFE. Level 0 would be 250, a
             // valid time, and level 5 would be 255, the byte for times above 2500, which is why
             // both must be refused unsent.
             EXPECT_FALSE(c.SetDryLevel(0));
             EXPECT_FALSE(c.SetDryLevel(5));
             EXPECT_TRUE(c.SetDryLevel(1));
             EXPECT_TRUE(c.SetDryLevel(4));
         }, Cmd(0x1102, Bytes{0xFB}) + Cmd(0x1102, Bytes{0xFE})},
        {38, {}, [](C c) { EXPECT_TRUE(c.SetClock(0x11223344)); }, CmdR(0x310, o.W32(0x11223344))},
        {39, {{0x30F, o.W32(0xDEADBEEF)}}, [](C c) {
             unsigned int v = 0;
             EXPECT_TRUE(c.GetClock(&v));
             EXPECT_EQ(v, 0xDEADBEEFu);
         }, Qry(0x30F, 4)},
        {40, {}, [](C c) { EXPECT_TRUE(c.StartCleaning()); }, CmdR(0x6FC3)},
        {41, {}, [](C c) { EXPECT_TRUE(c.CancelJob()); }, Cmd(0x2605)},
        {42, {}, [](C c) { EXPECT_TRUE(c.SetHeaterLevel(0xABCD)); }, Cmd(0x619D, o.W16(0xABCD))},
        {43, {{0x2002, Bytes{2}}}, [](C c) { EXPECT_EQ(c.GetLanguage(), 2); }, Qry(0x2002, 1)},
        {44, {}, [](C c) { EXPECT_TRUE(c.SetLanguage(5)); }, Cmd(0x2600, Bytes{5})},
        // A null buffer asks for the size of the printer's settings: the area is read all the same.
        {45, {{0x2200, o.W32(4)}}, [](C c) { EXPECT_EQ(c.ExportSettings(nullptr, 0), 4); },
         Qry(0x2200, 4) + Lines{"out@1 2201", "in@2 1 8", "bulkin@1 4", "bulkin@1 1"}},
        {46, {}, [](C c) { EXPECT_FALSE(c.ImportSettings(nullptr, 0)); }, {}},
        {47, {}, [](C c) { EXPECT_TRUE(c.ResetInkCounters()); }, CmdR(0x2203)},
        {48, {}, [](C c) { EXPECT_TRUE(c.ResetHeadCounters()); }, CmdR(0x61B1)},
        {49, {}, [](C c) { EXPECT_TRUE(c.ResetWiperCounters()); }, CmdR(0x61B2)},
        {50, {}, [](C c) { EXPECT_TRUE(c.ResetPumpCounters()); }, CmdR(0x61B6)},
        {51, {}, [](C c) { EXPECT_TRUE(c.ResetCutterCounters()); }, CmdR(0x61B7)},
        {52, {}, [](C c) { EXPECT_TRUE(c.ResetFeedCounters()); }, CmdR(0x61B8)},
        {53, {{0x1000, Bytes{3}}}, [](C c) { EXPECT_EQ(c.GetServiceMode(), 3); }, Qry(0x1000, 1)},
        {54, {}, [](C c) { EXPECT_TRUE(c.SetServiceMode(3)); }, CmdR(0x1001, Bytes{3})},
        {55, {}, [](C c) {
             // A capacity of exactly the id's 30 bytes is enough; the array has one byte more than
             // the call is told about.
             unsigned char id[31];
             EXPECT_EQ(c.ReadDeviceIdText(id, 30), 30);
         }, {"devid"}},
        {56, {{0x6FF3, o.W32(123456789)}}, [](C c) {
             unsigned int v = 0;
             EXPECT_TRUE(c.GetTotalPrintLength(&v));
             EXPECT_EQ(v, 123456789u);
         }, Qry(0x6FF3, 4)},
        {57, {}, [](C c) { EXPECT_EQ(c.ReadHistory(nullptr, 0, 0, 5), -1); }, {}},
        {58, {}, [](C c) { EXPECT_EQ(c.ReadServiceReport(nullptr, 0), -1); }, {}},
        {59, {}, [](C c) { EXPECT_EQ(c.ReadMaintenanceReport(nullptr, 0), -1); }, {}},
        {60, {}, [](C c) { EXPECT_EQ(c.ReadHeadReport(nullptr, 0), -1); }, {}},
        {61, {}, [](C c) { EXPECT_EQ(c.ReadCutterReport(nullptr, 0), -1); }, {}},
        {62, {}, [](C c) { EXPECT_EQ(c.ReadSystemReport(nullptr, 0), -1); }, {}},
        {63, {{0x6FF7, o.W16(40000)}}, [](C c) { EXPECT_EQ(c.GetReplotCount(), 40000); }, Qry(0x6FF7, 2)},
        {64, {}, [](C c) { EXPECT_TRUE(c.SetReplotCount(0x0102)); }, CmdR(0x6FF6, o.W16(0x0102))},
        {65, {{0x4002, Words16(o, {1, 2, 3, 15})}, {0x4003, Words16(o, {0, 0, 0, 65535})}}, [](C c) {
             // The index is added to the request code: 2 asks with 0x4002 and 3 with 0x4003. The
             // fourth value is returned with 5 added, 15 as 20, while the third stays as sent. The
             // sum is made in more than 16 bits, so 65535 becomes 65540 and does not wrap to 4.
             // Index -1 sends nothing.
             unsigned int v[4] = {};
             EXPECT_TRUE(c.GetCutterValues(2, v));
             EXPECT_EQ(v[2], 3u);
             EXPECT_EQ(v[3], 20u);
             EXPECT_TRUE(c.GetCutterValues(3, v));
             EXPECT_EQ(v[3], 65540u);
             EXPECT_FALSE(c.GetCutterValues(-1, v));
         }, Qry(0x4002, 8) + Qry(0x4003, 8)},
        {66, {}, [](C c) {
             // Writing uses a different code range, 0x4041 for index 1, and sends the fourth value
             // as given, without taking off the 5 that reading adds.
             const unsigned short v[4] = {1, 2, 3, 0x0405};
             EXPECT_TRUE(c.SetCutterValues(1, v));
         }, CmdR(0x4041, Words16(o, {1, 2, 3, 0x0405}))},
        {67, {{0x5F5, Words32(o, {7, 8})}}, [](C c) {
             unsigned int v[2] = {};
             EXPECT_TRUE(c.GetMarginPair(v));
             EXPECT_EQ(v[1], 8u);
         }, Qry(0x5F5, 8)},
        {68, {}, [](C c) {
             // 0x01000000 has a bit in its top byte alone, so the full 32-bit width and the byte
             // order are both visible in the request.
             const unsigned int v[2] = {7, 0x01000000};
             EXPECT_TRUE(c.SetMarginPair(v));
         }, CmdR(0x5F6, Words32(o, {7, 0x01000000}))},
        {69, {{0x6FFC, Words16(o, {10, 0x0200})}}, [](C c) {
             // The reply is two 16-bit words, widened into the caller's 32-bit values; reading it
             // as 32-bit values would ask for 8 bytes, not 4.
             unsigned int v[2] = {};
             EXPECT_TRUE(c.GetCutRange(v));
             EXPECT_EQ(v[1], 0x200u);
         }, Qry(0x6FFC, 4)},
        {70, {}, [](C c) {
             // A lower bound above the upper one is refused before any request, while equal bounds
             // are a valid range.
             EXPECT_FALSE(c.SetCutRange(3, 2));
             EXPECT_TRUE(c.SetCutRange(2, 2));
         }, CmdR(0x6FFB, Words16(o, {2, 2}))},
        {71, {}, [](C c) { EXPECT_TRUE(c.EnableAutoCut()); }, CmdR(0x6FF8, Bytes{1})},
        {72, {}, [](C c) { EXPECT_TRUE(c.DisableAutoCut()); }, CmdR(0x6FF8, Bytes{0})},
        {73, {}, [](C c) { EXPECT_TRUE(c.SetCutPressure(300)); }, CmdR(0x6FFA, o.W16(300))},
        {74, {}, [](C c) { EXPECT_TRUE(c.TestCut()); }, CmdR(0x6FF9)},
        {75, {}, [](C c) { EXPECT_TRUE(c.SetCutMode(9)); }, Cmd(0x2609, Bytes{9})},
        {76, {{0x2082, Words32(o, {1, 2})}}, [](C c) {
             unsigned int v[2] = {};
             EXPECT_TRUE(c.GetFeedOffsets(v));
         }, Qry(0x2082, 8)},
        {77, {}, [](C c) {
             // The offsets travel as raw 32-bit patterns, so 0xFFFFFFFF must reach the printer
             // unchanged.
             const unsigned int v[2] = {0xFFFFFFFF, 2};
             EXPECT_TRUE(c.SetFeedOffsets(v));
         }, CmdR(0x2083, Words32(o, {0xFFFFFFFF, 2}))},
        {78, {}, [](C c) { EXPECT_TRUE(c.ResetServiceTimer()); }, CmdR(0x6D43)},
        {79, {}, [](C c) { EXPECT_TRUE(c.ResetServiceCounter()); }, CmdR(0x6D42)},
        {80, {{0x6187, o.W16(2)}}, [](C c) { EXPECT_EQ(c.GetInkMode(), 2); }, Qry(0x6187, 2)},
        {81, {}, [](C c) { EXPECT_TRUE(c.SetInkMode(3)); }, CmdR(0x6188, o.W16(3))},
        {82, {{0x302, Words32(o, {10, 20, 300, 400})}, {0x30B, Words32(o, {5, 7})}}, [](C c) {
             // The size combines two queries, in this order. The first result is the fourth bound
             // less the second value of the pair, 400 - 7 = 393, and the second is the third bound
             // less the first value, 300 - 5 = 295. A mixed-up pairing would give other numbers.
             int size[2] = {};
             EXPECT_TRUE(c.GetSheetSize(size));
             EXPECT_EQ(size[0], 393);
             EXPECT_EQ(size[1], 295);
         }, Qry(0x302, 16) + Qry(0x30B, 8)},
        {83, {{0x6002, Words32(o, {3, 1, 20000, 3})}}, [](C c) {
             // Each result is 10000 * a / b - 10000, with the pairs taken from words 0 and 2 and
             // from words 1 and 3. So 3 / 20000 gives 1.5 - 10000 = -9998.5 and 1 / 3 gives
             // -6666.67. The rounding comes after the subtraction: rounding 1.5 to 2 first would
             // end at -9998.
             int ratios[2] = {};
             EXPECT_TRUE(c.GetFeedCorrection(ratios));
             EXPECT_EQ(ratios[0], -9999);  // -9998.5, the half away from zero
             EXPECT_EQ(ratios[1], -6667);
         }, Qry(0x6002, 16)},
        {84, {}, [](C c) { EXPECT_TRUE(c.SetFeedCorrection(5, -5)); },
         CmdR(0x6003, Words32(o, {10005, 9995, 10000, 10000}))},
        {85, {{0x5F3, Words32(o, {1, 2})}}, [](C c) {
             unsigned int v[2] = {};
             EXPECT_TRUE(c.GetSheetMargins(v));
         }, Qry(0x5F3, 8)},
        {86, {}, [](C c) {
             const unsigned int v[2] = {1, 2};
             EXPECT_TRUE(c.SetSheetMargins(v));
         }, CmdR(0x5F4, Words32(o, {1, 2}))},
        {87, {}, [](C c) { EXPECT_TRUE(c.EnableHeater()); }, CmdR(0x619C, Bytes{1})},
        {88, {}, [](C c) { EXPECT_TRUE(c.DisableHeater()); }, CmdR(0x619C, Bytes{0})},
        {89, {}, [](C c) {
             const unsigned int v[2] = {0x0102, 0x0304};
             EXPECT_TRUE(c.SetHeadGap(v));
         }, Cmd(0x6004, Words32(o, {0x0102, 0x0304}))},
        {90, {{0x60C5, Bytes{4, 200}}}, [](C c) {
             // The reply is two single bytes, and 200 must come back as 200, not as a negative
             // value from a signed char.
             unsigned int v[2] = {};
             EXPECT_TRUE(c.GetPrintPasses(v));
             EXPECT_EQ(v[1], 200u);
         }, Qry(0x60C5, 2)},
        {91, {}, [](C c) { EXPECT_TRUE(c.SetPrintPasses(4)); }, CmdR(0x60D5, Bytes{1, 4})},
        {92, {}, [](C c) {
             const unsigned short v[2] = {1, 0x0203};
             EXPECT_TRUE(c.SetHeadPosition(v));
         }, CmdR(0x2608, Words16(o, {1, 0x0203}))},
        {93, {}, [](C c) { EXPECT_TRUE(c.StartInkFill()); }, CmdR(0x619A)},
        {94, {{0x6FF5, Bytes{77}}}, [](C c) { EXPECT_EQ(c.GetVacuumLevel(), 77); }, Qry(0x6FF5, 1)},
        {95, {}, [](C c) { EXPECT_TRUE(c.SetVacuumLevel(2)); }, CmdR(0x619E, Bytes{2})},
        {96, {{0x618C, Bytes{1}}}, [](C c) {
             // The index picks the request code, 0x618C for index 3. A negative index returns -1
             // and sends nothing, so one query is expected for the two calls.
             EXPECT_EQ(c.GetNozzleState(3), 1);
             EXPECT_EQ(c.GetNozzleState(-1), -1);
         }, Qry(0x618C, 1)},
        {97, {}, [](C c) { EXPECT_TRUE(c.SetNozzlePattern(0x0F0E)); }, Cmd(0x6FCC, o.W16(0x0F0E))},
        {98, {}, [](C c) { EXPECT_TRUE(c.SetHeadTemperature(40)); }, CmdR(0x6199, Bytes{40})},
        {99, {{0x6FCF, Bytes{6}}}, [](C c) { EXPECT_EQ(c.GetHeadRank(2), 6); }, Qry(0x6FCF, 1)},
        {100, {}, [](C c) { EXPECT_TRUE(c.StopMotor()); }, CmdR(0x6FC1, Words16(o, {0, 0}))},
        {101, {}, [](C c) {
             // Steps are limited to seven bits, so 0x80 and 0xFF are refused and 127 is the
             // largest taken here. A step of 0 is refused as well: its data would be the words 0,
             // 0 on request 0x6FC1, which is exactly what StopMotor sends.
             EXPECT_FALSE(c.MoveMotor(0));
             EXPECT_FALSE(c.MoveMotor(0x80));
             EXPECT_FALSE(c.MoveMotor(0xFF));
             EXPECT_TRUE(c.MoveMotor(127));
         }, Cmd(0x6FC1, Words16(o, {0, 127}))},
        {102, {{0x6FC2, o.W16(513)}}, [](C c) { EXPECT_EQ(c.GetMotorPosition(), 513); }, Qry(0x6FC2, 2)},
        {103, {}, [](C c) { EXPECT_TRUE(c.MoveCarriageHome()); }, CmdR(0x6FC8)},
        {104, {}, [](C c) { EXPECT_TRUE(c.MoveCarriageAway()); }, CmdR(0x6FC7)},
        {105, {}, [](C c) { EXPECT_TRUE(c.CapHead()); }, CmdR(0x6FBF)},
        {106, {}, [](C c) { EXPECT_TRUE(c.UncapHead()); }, CmdR(0x6FBE)},
        {107, {}, [](C c) { EXPECT_TRUE(c.FlushHead()); }, CmdR(0x6FBD)},
        {108, {}, [](C c) { EXPECT_TRUE(c.PurgeHead()); }, CmdR(0x6FBC)},
        {109, {}, [](C c) { EXPECT_TRUE(c.WipeHead()); }, CmdR(0x6FBB)},
        {110, {}, [](C c) { EXPECT_TRUE(c.ParkHead()); }, CmdR(0x6FC6)},
        {111, {}, [](C c) { EXPECT_TRUE(c.SetWiperMode(1)); }, CmdR(0x6FC9, Bytes{1})},
        {112, {}, [](C c) { EXPECT_TRUE(c.SetFlushMode(2)); }, CmdR(0x6FCA, Bytes{2})},
        {113, {}, [](C c) {
             const unsigned int v[8] = {1, 2, 3, 4, 5, 6, 7, 0x08090A0B};
             EXPECT_TRUE(c.SetHeadAlignment(v));
         }, CmdR(0x6FBA, Words32(o, {1, 2, 3, 4, 5, 6, 7, 0x08090A0B}))},
        {114, {{0x6000, Words32(o, {10050, 0xFFFFD8F0 /* -10000 */, 10000, 10000})}}, [](C c) {
             // The words are signed and a ratio over 10000 is reported as the difference from
             // 10000: 10050 gives 50 and -10000 gives -20000. Read as unsigned, the second would
             // be a huge positive number. The setter below runs the other way, so -10001 goes out
             // as -1, or 0xFFFFFFFF.
             int ratios[2] = {};
             EXPECT_TRUE(c.GetScanCorrection(ratios));
             EXPECT_EQ(ratios[0], 50);
             EXPECT_EQ(ratios[1], -20000);
         }, Qry(0x6000, 16)},
        {115, {}, [](C c) { EXPECT_TRUE(c.SetScanCorrection(-10001, 0)); },
         CmdR(0x6001, Words32(o, {0xFFFFFFFF, 10000, 10000, 10000}))},
        {116, {{0x2080, Words32(o, {1, 2})}}, [](C c) {
             unsigned int v[2] = {};
             EXPECT_TRUE(c.GetBidirectionalOffsets(v));
         }, Qry(0x2080, 8)},
        {117, {}, [](C c) {
             const unsigned int v[2] = {3, 4};
             EXPECT_TRUE(c.SetBidirectionalOffsets(v));
         }, CmdR(0x2081, Words32(o, {3, 4}))},
        {118, {{0x6005, Text("HEAD-SERIAL-0123456789ABC", false)}}, [](C c) {
             // The printer sends 25 characters without a zero, and the call adds one, so 26 bytes
             // are needed. The capacity is checked before any I/O, unlike in slot 12: two calls,
             // but one query.
             char text[26];
             EXPECT_FALSE(c.GetHeadSerial(text, 25));
             EXPECT_TRUE(c.GetHeadSerial(text, 26));
             EXPECT_STREQ(text, "HEAD-SERIAL-0123456789ABC");
         }, Qry(0x6005, 25)},
        {119, {}, [](C c) {
             // The field has a fixed 25 bytes. A text of 26 characters is refused unsent, and
             // "HS1" with its zero (4 bytes) is filled up with 21 more zeros.
             EXPECT_FALSE(c.SetHeadSerial("HEAD-SERIAL-0123456789ABCD"));
             EXPECT_TRUE(c.SetHeadSerial("HS1"));
         }, CmdR(0x6015, Text("HS1") + Bytes(21, 0))},
        {120, {{0x6025, Bytes{3, 9}}}, [](C c) {
             unsigned int v[2] = {};
             EXPECT_TRUE(c.GetCleaningCycle(v));
             EXPECT_EQ(v[0], 3u);
         }, Qry(0x6025, 2)},
        {121, {}, [](C c) { EXPECT_TRUE(c.SetCleaningCycle(3)); }, CmdR(0x6075, Bytes{1, 3})},
        {122, {}, [](C c) { EXPECT_TRUE(c.StartHeadTest()); }, Cmd(0x6FE6)},
        {123, {{0x6FE4, o.W32(0x00C0FFEE)}}, [](C c) {
             // Reading the code and the follow-up request 6FE5 share one outer lock, which puts
             // each line one level deeper than in a plain query or command. Nothing else that
             // takes the lock can come between the two.
             unsigned int v = 0;
             EXPECT_TRUE(c.TakeErrorCode(&v));
             EXPECT_EQ(v, 0x00C0FFEEu);
         }, Lines{"out@2 6FE4", "in@2 1 8", "in@2 3 4", "out@2 6FE5", "in@3 1 8"}},
        {124, {}, [](C c) { EXPECT_TRUE(c.StopHeadTest()); }, Cmd(0x6FE7)},
        {125, {{0x6FC0, Bytes{1}}}, [](C c) { EXPECT_EQ(c.GetHeadTestResult(), 1); }, Qry(0x6FC0, 1)},
        {126, {}, [](C c) { EXPECT_TRUE(c.StartSensorCheck()); }, Cmd(0x6FEB)},
        {127, {{0x6FEA, Bytes{2}}}, [](C c) { EXPECT_EQ(c.GetSensorCheckState(), 2); }, Qry(0x6FEA, 1)},
        {128, {}, [](C c) { EXPECT_TRUE(c.StartMediaCheck()); }, Cmd(0x6FE9)},
        {129, {{0x6FE8, Bytes{3}}}, [](C c) { EXPECT_EQ(c.GetMediaCheckState(), 3); }, Qry(0x6FE8, 1)},
        {130, {}, [](C c) {
             const unsigned int v[3] = {1, 2, 3};
             EXPECT_TRUE(c.SetColorProfile(v));
         }, Cmd(0x619F, Words32(o, {1, 2, 3}))},
        {131, {}, [](C c) { EXPECT_TRUE(c.ApplyColorProfile()); }, CmdR(0x61A0)},
        {132, {}, [](C c) { EXPECT_TRUE(c.SetDensity(4)); }, CmdR(0x6FCB, Bytes{4})},
        {133, {}, [](C c) { EXPECT_TRUE(c.SetHeadVoltage(5)); }, CmdR(0x6FEF, Bytes{5})},
        {134, {{0x6D94, o.W16(455)}}, [](C c) { EXPECT_EQ(c.GetHeaterTemperature(), 455); }, Qry(0x6D94, 2)},
        {135, {{0x61A2, o.W16(31)}}, [](C c) {
             // The failure value is 999 and not -1, unlike that of the other indexed reads; the
             // negative index sends no request.
             EXPECT_EQ(c.GetHeadTemperatureOf(1), 31);
             EXPECT_EQ(c.GetHeadTemperatureOf(-1), 999);
         }, Qry(0x61A2, 2)},
        {136, {{0x6FE1, Bytes{1}}}, [](C c) { EXPECT_EQ(c.GetInkSensor(), 1); }, Qry(0x6FE1, 1)},
        {137, {{0x6FE0, Bytes{0}}}, [](C c) { EXPECT_EQ(c.GetCoverSensor(), 0); }, Qry(0x6FE0, 1)},
        {138, {{0x6FDF, Bytes{1}}}, [](C c) { EXPECT_EQ(c.GetMediaSensor(), 1); }, Qry(0x6FDF, 1)},
        {139, {{0x6FDE, Bytes{1}}}, [](C c) { EXPECT_EQ(c.GetLeverSensor(), 1); }, Qry(0x6FDE, 1)},
        {140, {{0x61CB, Bytes{3, 'A', 'B', 'C', 'x'}}}, [](C c) {
             // The first reply byte is the length, 3, so the 'x' after "ABC" must not reach the
             // text. The return value counts the characters without the zero that the call
             // appends.
             char text[8];
             EXPECT_EQ(c.GetUnitName(2, text, sizeof text), 3);
             EXPECT_STREQ(text, "ABC");
         }, Qry(0x61CB, 5)},
        {141, {}, [](C c) {
             // A name of 56 characters is too long and is refused unsent. What goes out is a
             // length byte and the characters with no zero: 2, 'A', 'B'.
             EXPECT_FALSE(c.SetUnitName(1, std::string(56, 'n').c_str()));
             EXPECT_TRUE(c.SetUnitName(1, "AB"));
         }, CmdR(0x61DA, Bytes{2, 'A', 'B'})},
        {142, {}, [](C c) { EXPECT_TRUE(c.ClearErrorLog()); }, CmdR(0x6DEB)},
        {143, {}, [](C c) { EXPECT_TRUE(c.ClearJobLog()); }, CmdR(0x6DEA)},
        {144, {}, [](C c) {
             // The index is added to the request code, so it has to stay within 0 to 32767. Slot
             // 146 shows the upper end: 32767 on a base of 0x6D50 gives 0xED4F, which still fits
             // the 16-bit code.
             EXPECT_FALSE(c.ResetUsageCounter(32768));
             EXPECT_FALSE(c.ResetUsageCounter(-1));
             EXPECT_TRUE(c.ResetUsageCounter(2));
         }, CmdR(0x6DB9)},
        {145, {}, [](C c) { EXPECT_TRUE(c.ResetPartCounter(0)); }, CmdR(0x6DA6)},
        {146, {}, [](C c) { EXPECT_TRUE(c.ResetEventCounter(32767)); }, CmdR(0xED4F)},
        {147, {}, [](C c) { EXPECT_TRUE(c.ClearUsageLog()); }, CmdR(0x6D48)},
        {148, {}, [](C c) { EXPECT_TRUE(c.ClearPartLog()); }, CmdR(0x6D47)},
        {149, {}, [](C c) { EXPECT_TRUE(c.ClearEventLog()); }, CmdR(0x6D46)},
        {150, {}, [](C c) { EXPECT_TRUE(c.ResetAdjustment(1)); }, CmdR(0x6D0C)},
        {151, {}, [](C c) { EXPECT_TRUE(c.ResetCalibration(3)); }, CmdR(0x6CEC)},
    };
    return cases;
}

// The parameter is the printer's byte order. The fixture holds no rig, because the test builds a
// new one for each row of the table.
class SlotRequests : public testing::TestWithParam<bool> {};

TEST_P(SlotRequests, EverySlotSendsExactlyItsRequests)
{
    // The same order builds the expected bytes and sets up the fake printer below; if the two
    // differed, rows with multi-byte data would fail.
    const CPrinterOrder order{GetParam()};
    // A set, so that the two rows of slot 26 count once in the totals at the end.
    std::set<int> covered;
    for (const CSlotCase& slotCase : SlotCases(order)) {
        SCOPED_TRACE("slot " + std::to_string(slotCase.nSlot));
        covered.insert(slotCase.nSlot);
        // A new rig per row starts with an empty log and its own queues, so a reply left unread by
        // one row cannot reach the next.
        CControllerRig rig(order.bBig);
        rig.OpenPrinter(true);
        // The value that slot 10 expects back from GetStatus.
        rig.m_pUsb->m_dwFirst = 0x01020304;
        // Slot 16 reads these four bytes as its text, and slot 45 reads them as the 4-byte
        // settings area. They have to be set before the call, as the reads take them from the
        // queue.
        rig.m_pUsb->m_bulkIn = {Bytes{'C', 'F', 'G', 0}};
        for (const auto& [code, reply] : slotCase.replies)
            rig.m_pUsb->m_replies[code] = reply;
        slotCase.call(rig.Controller());
        // The whole log is compared, so an extra, missing or reordered request fails, as does a
        // right request at the wrong lock depth.
        EXPECT_EQ(rig.m_log, slotCase.expected);
        EXPECT_EQ(rig.m_pUsb->m_nLockDepth, 0);
        // Slot 1 moves the controller to the simulator, so a lock could be left held on that side
        // as well.
        EXPECT_EQ(rig.m_pSim->m_nLockDepth, 0);
    }
    // Unlock, last: it is what the other cases stand on.
    {
        SCOPED_TRACE("slot 152");
        covered.insert(152);
        CControllerRig rig(order.bBig);
        // False leaves the unlocking to the call under test; the rows above start from a rig
        // opened with true.
        rig.OpenPrinter(false);
        EXPECT_TRUE(rig.Controller().Unlock(rig.ValidCode().c_str()));
        // Unlock costs one query, the same 0x2030 that GetSerialText sends in slot 12, and no
        // command to the printer.
        EXPECT_EQ(rig.m_log, Qry(0x2030, 9));
    }
    // 153 different numbers with 0 as the lowest and 152 as the highest can only be the complete
    // range, so these three checks together show that no slot was left out. A new slot needs a row
    // in the table and new numbers here.
    EXPECT_EQ(covered.size(), 153u);
    EXPECT_EQ(*covered.begin(), 0);
    EXPECT_EQ(*covered.rbegin(), 152);
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, SlotRequests, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& param) {
                             // The text becomes the last part of the test's name, so a failure
                             // tells which byte order broke and one order can be run by filter.
                             // Test names take letters and digits, hence no spaces or hyphens.
                             return param.param ? "BigEndianPrinter" : "LittleEndianPrinter";
                         });

}  // namespace
