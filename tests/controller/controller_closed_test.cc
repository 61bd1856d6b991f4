// Every slot on a connection that was never opened (no candidate printer, simulator absent):
// each one returns its failure value, and the service operations refuse before any I/O.
#include <functional>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "controller_rig.h"

namespace {

// One controller call together with the test for its failure value. The number is used to look the
// call up in kServiceSlots and to count how many were covered.
struct CClosedCase {
    int nSlot;
    // The sense is easily misread: true means that the call failed as it should. Both tests below
    // therefore expect true, whatever type the call itself returns.
    std::function<bool(CQX70Controller&)> failed;  // true when the failure value came back
};

// Builds the table that both tests walk, one entry for each slot from 0 to 152. The same entries
// serve an unopened connection and an open but locked one, because a refused service operation
// returns the same failure value in either state. A new slot needs an entry here, and its number
// in kServiceSlots if it must be refused while locked.
std::vector<CClosedCase> ClosedCases()
{
    using C = CQX70Controller&;
    // These buffers are static because the functions in the table run after ClosedCases has
    // returned, when ordinary locals would be gone; being static, they also need no capture. The
    // entries share them, so no entry may rely on what a buffer holds.
    static unsigned char bytes[64];
    static char text[64];
    static unsigned int values[8];
    // All zero and constant, since the calls that take it only read it as input.
    static const unsigned short shorts[4] = {};
    static int ints[2];
    // Failure is mostly false, -1 or a null pointer, but a few slots differ. Slot 7 returns true
    // even with nothing open, slot 63 falls back to a count of 1, and slot 135 answers 999. Slots
    // 2 and 26 make two calls and need both to fail.
    return {
        {0, [](C c) { return !c.Open(); }},
        {1, [](C c) { return !c.OpenSimulator(); }},
        {2, [](C c) { return !c.OpenPrinter("Vantor_QX-70") && !c.OpenPrinter(nullptr); }},
        {3, [](C c) { return !c.Reopen(); }},
        {4, [](C c) { return !c.IsConnected(); }},
        {5, [](C c) { return c.CountPrinters() == -1; }},
        {6, [](C c) { return c.GetPrinterName(0) == nullptr; }},
        {7, [](C c) { return c.Close(); }},  // always true
        {8, [](C c) { return c.GetFirmwareText(text, 64) == -1; }},
        {9, [](C c) { return c.ReadDeviceId(bytes, 63) == -1; }},
        {10, [](C c) { return c.GetStatus() == -1; }},
        {11, [](C c) { return c.ReadInfoBlock() == nullptr; }},
        {12, [](C c) { return c.GetSerialText(text, 64) == -1; }},
        {13, [](C c) { return !c.SetSerialText("x"); }},
        {14, [](C c) { return c.GetLabelText(nullptr, 0) == -1; }},
        {15, [](C c) { return !c.SetLabelText("x"); }},
        {16, [](C c) { return c.GetConfigurationText(text, 64) == -1; }},
        {17, [](C c) { return c.GetJobCount() == -1; }},
        {18, [](C c) { return !c.ClearJobCount(); }},
        {19, [](C c) { return c.ReadJobData(bytes, 64) == -1; }},
        {20, [](C c) { return c.GetJobState() == -1; }},
        {21, [](C c) { return c.Reserved21() == -1; }},
        {22, [](C c) { return !c.GetPrintArea(values); }},
        {23, [](C c) { return !c.GetMediaBounds(values); }},
        {24, [](C c) { return !c.RequestBootMode(3000, 1); }},
        {25, [](C c) { return !c.SendModeValue(0); }},
        {26, [](C c) { return !c.SetOnline(true) && !c.SetOnline(false); }},
        {27, [](C c) { return !c.FeedForward(); }},
        {28, [](C c) { return !c.FeedBackward(); }},
        {29, [](C c) { return !c.SendPanelData(bytes); }},
        {30, [](C c) { return !c.SetSleepTime(1); }},
        {31, [](C c) { return !c.ReadParameterBlock(bytes, 8); }},
        {32, [](C c) { return c.GetPanelState() == -1; }},
        {33, [](C c) { return !c.LockPanel(); }},
        {34, [](C c) { return !c.UnlockPanel(); }},
        {35, [](C c) { return !c.Reserved35(); }},
        {36, [](C c) { return !c.SetDryTime(100); }},
        {37, [](C c) { return !c.SetDryLevel(2); }},
        {38, [](C c) { return !c.SetClock(1); }},
        {39, [](C c) { return !c.GetClock(values); }},
        {40, [](C c) { return !c.StartCleaning(); }},
        {41, [](C c) { return !c.CancelJob(); }},
        {42, [](C c) { return !c.SetHeaterLevel(1); }},
        {43, [](C c) { return c.GetLanguage() == -1; }},
        {44, [](C c) { return !c.SetLanguage(1); }},
        {45, [](C c) { return c.ExportSettings(bytes, 64) == -1; }},
        {46, [](C c) { return !c.ImportSettings(bytes, 64); }},
        {47, [](C c) { return !c.ResetInkCounters(); }},
        {48, [](C c) { return !c.ResetHeadCounters(); }},
        {49, [](C c) { return !c.ResetWiperCounters(); }},
        {50, [](C c) { return !c.ResetPumpCounters(); }},
        {51, [](C c) { return !c.ResetCutterCounters(); }},
        {52, [](C c) { return !c.ResetFeedCounters(); }},
        {53, [](C c) { return c.GetServiceMode() == -1; }},
        {54, [](C c) { return !c.SetServiceMode(1); }},
        {55, [](C c) { return c.ReadDeviceIdText(bytes, 63) == -1; }},
        {56, [](C c) { return !c.GetTotalPrintLength(values); }},
        {57, [](C c) { return c.ReadHistory(bytes, 64, 0, 5) == -1; }},
        {58, [](C c) { return c.ReadServiceReport(bytes, 64) == -1; }},
        {59, [](C c) { return c.ReadMaintenanceReport(bytes, 64) == -1; }},
        {60, [](C c) { return c.ReadHeadReport(bytes, 64) == -1; }},
        {61, [](C c) { return c.ReadCutterReport(bytes, 64) == -1; }},
        {62, [](C c) { return c.ReadSystemReport(bytes, 64) == -1; }},
        {63, [](C c) { return c.GetReplotCount() == 1; }},
        {64, [](C c) { return !c.SetReplotCount(1); }},
        {65, [](C c) { return !c.GetCutterValues(0, values); }},
        {66, [](C c) { return !c.SetCutterValues(0, shorts); }},
        {67, [](C c) { return !c.GetMarginPair(values); }},
        {68, [](C c) { return !c.SetMarginPair(values); }},
        {69, [](C c) { return !c.GetCutRange(values); }},
        {70, [](C c) { return !c.SetCutRange(1, 2); }},
        {71, [](C c) { return !c.EnableAutoCut(); }},
        {72, [](C c) { return !c.DisableAutoCut(); }},
        {73, [](C c) { return !c.SetCutPressure(1); }},
        {74, [](C c) { return !c.TestCut(); }},
        {75, [](C c) { return !c.SetCutMode(1); }},
        {76, [](C c) { return !c.GetFeedOffsets(values); }},
        {77, [](C c) { return !c.SetFeedOffsets(values); }},
        {78, [](C c) { return !c.ResetServiceTimer(); }},
        {79, [](C c) { return !c.ResetServiceCounter(); }},
        {80, [](C c) { return c.GetInkMode() == -1; }},
        {81, [](C c) { return !c.SetInkMode(1); }},
        {82,
         [](C c) {
             // Filled with a value the call would not produce by clearing the array, so the check
             // also shows that a failed GetSheetSize leaves the caller's array untouched.
             int size[2] = {7, 7};
             return !c.GetSheetSize(size) && size[0] == 7 && size[1] == 7;
         }},
        {83, [](C c) { return !c.GetFeedCorrection(ints); }},
        {84, [](C c) { return !c.SetFeedCorrection(1, 1); }},
        {85, [](C c) { return !c.GetSheetMargins(values); }},
        {86, [](C c) { return !c.SetSheetMargins(values); }},
        {87, [](C c) { return !c.EnableHeater(); }},
        {88, [](C c) { return !c.DisableHeater(); }},
        {89, [](C c) { return !c.SetHeadGap(values); }},
        {90, [](C c) { return !c.GetPrintPasses(values); }},
        {91, [](C c) { return !c.SetPrintPasses(1); }},
        {92, [](C c) { return !c.SetHeadPosition(shorts); }},
        {93, [](C c) { return !c.StartInkFill(); }},
        {94, [](C c) { return c.GetVacuumLevel() == -1; }},
        {95, [](C c) { return !c.SetVacuumLevel(1); }},
        {96, [](C c) { return c.GetNozzleState(0) == -1; }},
        {97, [](C c) { return !c.SetNozzlePattern(1); }},
        {98, [](C c) { return !c.SetHeadTemperature(1); }},
        {99, [](C c) { return c.GetHeadRank(0) == -1; }},
        {100, [](C c) { return !c.StopMotor(); }},
        {101, [](C c) { return !c.MoveMotor(1); }},
        {102, [](C c) { return c.GetMotorPosition() == -1; }},
        {103, [](C c) { return !c.MoveCarriageHome(); }},
        {104, [](C c) { return !c.MoveCarriageAway(); }},
        {105, [](C c) { return !c.CapHead(); }},
        {106, [](C c) { return !c.UncapHead(); }},
        {107, [](C c) { return !c.FlushHead(); }},
        {108, [](C c) { return !c.PurgeHead(); }},
        {109, [](C c) { return !c.WipeHead(); }},
        {110, [](C c) { return !c.ParkHead(); }},
        {111, [](C c) { return !c.SetWiperMode(1); }},
        {112, [](C c) { return !c.SetFlushMode(1); }},
        {113, [](C c) { return !c.SetHeadAlignment(values); }},
        {114, [](C c) { return !c.GetScanCorrection(ints); }},
        {115, [](C c) { return !c.SetScanCorrection(1, 1); }},
        {116, [](C c) { return !c.GetBidirectionalOffsets(values); }},
        {117, [](C c) { return !c.SetBidirectionalOffsets(values); }},
        {118, [](C c) { return !c.GetHeadSerial(text, 64); }},
        {119, [](C c) { return !c.SetHeadSerial("x"); }},
        {120, [](C c) { return !c.GetCleaningCycle(values); }},
        {121, [](C c) { return !c.SetCleaningCycle(1); }},
        {122, [](C c) { return !c.StartHeadTest(); }},
        {123, [](C c) { return !c.TakeErrorCode(values); }},
        {124, [](C c) { return !c.StopHeadTest(); }},
        {125, [](C c) { return c.GetHeadTestResult() == -1; }},
        {126, [](C c) { return !c.StartSensorCheck(); }},
        {127, [](C c) { return c.GetSensorCheckState() == -1; }},
        {128, [](C c) { return !c.StartMediaCheck(); }},
        {129, [](C c) { return c.GetMediaCheckState() == -1; }},
        {130, [](C c) { return !c.SetColorProfile(values); }},
        {131, [](C c) { return !c.ApplyColorProfile(); }},
        {132, [](C c) { return !c.SetDensity(1); }},
        {133, [](C c) { return !c.SetHeadVoltage(1); }},
        {134, [](C c) { return c.GetHeaterTemperature() == -1; }},
        {135, [](C c) { return c.GetHeadTemperatureOf(0) == 999; }},
        {136, [](C c) { return c.GetInkSensor() == -1; }},
        {137, [](C c) { return c.GetCoverSensor() == -1; }},
        {138, [](C c) { return c.GetMediaSensor() == -1; }},
        {139, [](C c) { return c.GetLeverSensor() == -1; }},
        {140, [](C c) { return c.GetUnitName(0, text, 64) == -1; }},
        {141, [](C c) { return !c.SetUnitName(0, "x"); }},
        {142, [](C c) { return !c.ClearErrorLog(); }},
        {143, [](C c) { return !c.ClearJobLog(); }},
        {144, [](C c) { return !c.ResetUsageCounter(0); }},
        {145, [](C c) { return !c.ResetPartCounter(0); }},
        {146, [](C c) { return !c.ResetEventCounter(0); }},
        {147, [](C c) { return !c.ClearUsageLog(); }},
        {148, [](C c) { return !c.ClearPartLog(); }},
        {149, [](C c) { return !c.ClearEventLog(); }},
        {150, [](C c) { return !c.ResetAdjustment(0); }},
        {151, [](C c) { return !c.ResetCalibration(0); }},
        {152, [](C c) { return !c.Unlock("anything"); }},
    };
}

// The service operations: refused while the service lock is set, whatever the connection.
const std::set<int> kServiceSlots = {13,  45,  46,  47,  48,  49,  50,  51,  52,  53,  54,  78, 79,
                                     118, 119, 142, 143, 144, 145, 146, 147, 148, 149, 150, 151};

// Walks the whole table with nothing to connect to. Slots outside kServiceSlots only have to
// return their failure value; the service slots must also leave the log empty, which shows that
// they refused before trying the connection.
TEST(ControllerClosed, EverySlotReturnsItsFailureValue)
{
    std::set<int> covered;
    for (const CClosedCase& closedCase : ClosedCases()) {
        SCOPED_TRACE("slot " + std::to_string(closedCase.nSlot));
        // Noted before the call is checked, so a failing slot still counts as covered and the
        // total at the end reports only gaps in the table.
        covered.insert(closedCase.nSlot);
        // A new rig for each entry, so that nothing an earlier call changed, such as an attempt to
        // open, can influence the next one.
        CControllerRig rig;
        rig.m_pUsb->m_nEnumerateResult = -1;  // the spooler cannot be asked
        // With no candidates left, an open that searches for a printer by itself finds none. The
        // failing names below close the other two ways in, the named printer and the simulator.
        rig.m_pUsb->m_candidates.clear();
        // The printer name has an underscore and the simulator name a blank. They must match the
        // names asked for exactly, or the open would succeed and the failure values would not
        // appear.
        rig.m_pUsb->m_failingNames = {"Vantor_QX-70"};  // no printer there
        rig.m_pSim->m_failingNames = {"Vantor QX-70"};  // no simulator running
        EXPECT_TRUE(closedCase.failed(rig.Controller()));
        // The log is not checked for the other slots, since calls such as Open and Reopen have to
        // try the connection before they can fail.
        if (kServiceSlots.count(closedCase.nSlot)) {
            EXPECT_TRUE(rig.m_log.empty());
        }
        // Each lock taken on the USB side must have been released again, on the failure paths too.
        // A depth above zero would mean that a call returned early while still holding it.
        EXPECT_EQ(rig.m_pUsb->m_nLockDepth, 0);
    }
    // The set keeps different numbers only, so an entry left out or a number used twice makes the
    // size fall short. Slots 0 to 152 make 153; the figure has to grow with the table.
    EXPECT_EQ(covered.size(), 153u);
}

// After an open the service operations still refuse, without I/O, until a service code is
// accepted; every open and close sets the lock again.
TEST(ControllerClosed, ServiceOperationsRefuseUntilUnlock)
{
    CControllerRig rig;
    // With a printer open, a missing connection can no longer explain a refusal, which leaves the
    // service lock as the cause.
    rig.OpenPrinter(false);
    // One rig serves the whole loop here, unlike the test above, because the connection has to
    // stay open and the lock has to hold from one refusal to the next.
    for (const CClosedCase& closedCase : ClosedCases()) {
        if (!kServiceSlots.count(closedCase.nSlot))
            continue;
        SCOPED_TRACE("slot " + std::to_string(closedCase.nSlot));
        // Opening the printer may already have written to the log, so it is emptied first. What is
        // found after the call then belongs to that call alone.
        rig.m_log.clear();
        EXPECT_TRUE(closedCase.failed(rig.Controller()));
        EXPECT_TRUE(rig.m_log.empty());
    }
    // The code is asked of the rig and not written here. The temporary string lives until the end
    // of this statement, so the pointer is good for the call but must not be kept beyond it.
    ASSERT_TRUE(rig.Controller().Unlock(rig.ValidCode().c_str()));
    EXPECT_FALSE(rig.Controller().IsServiceLocked());
    // Slot 142, which was refused in the loop above. It now succeeds on the same connection, so
    // the accepted code is what made the difference.
    EXPECT_TRUE(rig.Controller().ClearErrorLog());
    // Opening again without closing first is enough to set the lock; the code accepted before does
    // not carry over to the new connection.
    EXPECT_TRUE(rig.Controller().Open());
    EXPECT_TRUE(rig.Controller().IsServiceLocked());
    // Emptied again, because the successful clear and the second open came before. The last check
    // then shows that the refusal itself caused no I/O.
    rig.m_log.clear();
    EXPECT_FALSE(rig.Controller().ClearErrorLog());
    EXPECT_TRUE(rig.m_log.empty());
}

}  // namespace
