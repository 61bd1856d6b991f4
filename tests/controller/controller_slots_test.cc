// The controller interface's virtual table is a contract with callers in other modules: each
// operation must sit at its slot. On this ABI (Itanium C++) a pointer to a virtual member
// function holds 1 + the byte offset of its entry in the table.
#include <cstdint>
#include <cstring>
#include <set>

#include <gtest/gtest.h>

#include "controller/api/iqx70_controller.h"

namespace {

// Turns a member pointer into its table index. With 8-byte pointers the entry at byte offset 80 is
// stored as 81, and (81 - 1) / 8 gives slot 10. The checks are EXPECT rather than ASSERT because
// ASSERT needs a function that returns void.
template <class TMember>
std::ptrdiff_t SlotOf(TMember member)
{
    // Stops the build on an ABI whose member pointers are not two words, where the decoding below
    // would read something else.
    static_assert(sizeof(member) == 2 * sizeof(std::ptrdiff_t));
    std::ptrdiff_t raw[2];
    // No cast leads from a member pointer to an integer, so the bytes are copied out.
    std::memcpy(raw, &member, sizeof raw);
    // The second word shifts the object pointer before the call. A non-zero value would mean the
    // function belongs to a base at another offset, whose table is a different one.
    EXPECT_EQ(raw[1], 0) << "this-adjustment";
    // A non-virtual function is stored as its plain address. An even address leaves an even
    // remainder, so it cannot pass for 1 plus a multiple of the pointer size.
    EXPECT_EQ(raw[0] % static_cast<std::ptrdiff_t>(sizeof(void*)), 1) << "not a virtual member";
    return (raw[0] - 1) / static_cast<std::ptrdiff_t>(sizeof(void*));
}

// One row of the contract: the slot the compiler assigned next to the slot callers rely on, with
// the name for the failure message.
struct CSlot {
    const char* pszName;
    std::ptrdiff_t nActual;
    int nExpected;
};

// Writes the name once for both the message and the member pointer, so the two cannot drift apart.
// A renamed or removed operation stops the build here, and so does an overloaded one, because
// TMember could not be deduced.
#define SLOT(name, slot)                            \
    CSlot                                           \
    {                                               \
#name, SlotOf(&IQX70Controller::name), slot \
    }

// Guards against reordering as well as insertion. A virtual function inserted before GetSerialText
// would move it from 12 to 13 and shift the operations behind it too, so a whole run of failures
// points to the first name reported.
TEST(ControllerSlots, EveryOperationSitsAtItsSlot)
{
    // The expected numbers are written out rather than counted, so moving a row here cannot hide a
    // moved declaration. Reserved21 and Reserved35 hold their places: dropping Reserved21 from the
    // interface would pull GetPrintArea down to 21.
    const CSlot slots[] = {
        SLOT(Open, 0),
        SLOT(OpenSimulator, 1),
        SLOT(OpenPrinter, 2),
        SLOT(Reopen, 3),
        SLOT(IsConnected, 4),
        SLOT(CountPrinters, 5),
        SLOT(GetPrinterName, 6),
        SLOT(Close, 7),
        SLOT(GetFirmwareText, 8),
        SLOT(ReadDeviceId, 9),
        SLOT(GetStatus, 10),
        SLOT(ReadInfoBlock, 11),
        SLOT(GetSerialText, 12),
        SLOT(SetSerialText, 13),
        SLOT(GetLabelText, 14),
        SLOT(SetLabelText, 15),
        SLOT(GetConfigurationText, 16),
        SLOT(GetJobCount, 17),
        SLOT(ClearJobCount, 18),
        SLOT(ReadJobData, 19),
        SLOT(GetJobState, 20),
        SLOT(Reserved21, 21),
        SLOT(GetPrintArea, 22),
        SLOT(GetMediaBounds, 23),
        SLOT(RequestBootMode, 24),
        SLOT(SendModeValue, 25),
        SLOT(SetOnline, 26),
        SLOT(FeedForward, 27),
        SLOT(FeedBackward, 28),
        SLOT(SendPanelData, 29),
        SLOT(SetSleepTime, 30),
        SLOT(ReadParameterBlock, 31),
        SLOT(GetPanelState, 32),
        SLOT(LockPanel, 33),
        SLOT(UnlockPanel, 34),
        SLOT(Reserved35, 35),
        SLOT(SetDryTime, 36),
        SLOT(SetDryLevel, 37),
        SLOT(SetClock, 38),
        SLOT(GetClock, 39),
        SLOT(StartCleaning, 40),
        SLOT(CancelJob, 41),
        SLOT(SetHeaterLevel, 42),
        SLOT(GetLanguage, 43),
        SLOT(SetLanguage, 44),
        SLOT(ExportSettings, 45),
        SLOT(ImportSettings, 46),
        SLOT(ResetInkCounters, 47),
        SLOT(ResetHeadCounters, 48),
        SLOT(ResetWiperCounters, 49),
        SLOT(ResetPumpCounters, 50),
        SLOT(ResetCutterCounters, 51),
        SLOT(ResetFeedCounters, 52),
        SLOT(GetServiceMode, 53),
        SLOT(SetServiceMode, 54),
        SLOT(ReadDeviceIdText, 55),
        SLOT(GetTotalPrintLength, 56),
        SLOT(ReadHistory, 57),
        SLOT(ReadServiceReport, 58),
        SLOT(ReadMaintenanceReport, 59),
        SLOT(ReadHeadReport, 60),
        SLOT(ReadCutterReport, 61),
        SLOT(ReadSystemReport, 62),
        SLOT(GetReplotCount, 63),
        SLOT(SetReplotCount, 64),
        SLOT(GetCutterValues, 65),
        SLOT(SetCutterValues, 66),
        SLOT(GetMarginPair, 67),
        SLOT(SetMarginPair, 68),
        SLOT(GetCutRange, 69),
        SLOT(SetCutRange, 70),
        SLOT(EnableAutoCut, 71),
        SLOT(DisableAutoCut, 72),
        SLOT(SetCutPressure, 73),
        SLOT(TestCut, 74),
        SLOT(SetCutMode, 75),
        SLOT(GetFeedOffsets, 76),
        SLOT(SetFeedOffsets, 77),
        SLOT(ResetServiceTimer, 78),
        SLOT(ResetServiceCounter, 79),
        SLOT(GetInkMode, 80),
        SLOT(SetInkMode, 81),
        SLOT(GetSheetSize, 82),
        SLOT(GetFeedCorrection, 83),
        SLOT(SetFeedCorrection, 84),
        SLOT(GetSheetMargins, 85),
        SLOT(SetSheetMargins, 86),
        SLOT(EnableHeater, 87),
        SLOT(DisableHeater, 88),
        SLOT(SetHeadGap, 89),
        SLOT(GetPrintPasses, 90),
        SLOT(SetPrintPasses, 91),
        SLOT(SetHeadPosition, 92),
        SLOT(StartInkFill, 93),
        SLOT(GetVacuumLevel, 94),
        SLOT(SetVacuumLevel, 95),
        SLOT(GetNozzleState, 96),
        SLOT(SetNozzlePattern, 97),
        SLOT(SetHeadTemperature, 98),
        SLOT(GetHeadRank, 99),
        SLOT(StopMotor, 100),
        SLOT(MoveMotor, 101),
        SLOT(GetMotorPosition, 102),
        SLOT(MoveCarriageHome, 103),
        SLOT(MoveCarriageAway, 104),
        SLOT(CapHead, 105),
        SLOT(UncapHead, 106),
        SLOT(FlushHead, 107),
        SLOT(PurgeHead, 108),
        SLOT(WipeHead, 109),
        SLOT(ParkHead, 110),
        SLOT(SetWiperMode, 111),
        SLOT(SetFlushMode, 112),
        SLOT(SetHeadAlignment, 113),
        SLOT(GetScanCorrection, 114),
        SLOT(SetScanCorrection, 115),
        SLOT(GetBidirectionalOffsets, 116),
        SLOT(SetBidirectionalOffsets, 117),
        SLOT(GetHeadSerial, 118),
        SLOT(SetHeadSerial, 119),
        SLOT(GetCleaningCycle, 120),
        SLOT(SetCleaningCycle, 121),
        SLOT(StartHeadTest, 122),
        SLOT(TakeErrorCode, 123),
        SLOT(StopHeadTest, 124),
        SLOT(GetHeadTestResult, 125),
        SLOT(StartSensorCheck, 126),
        SLOT(GetSensorCheckState, 127),
        SLOT(StartMediaCheck, 128),
        SLOT(GetMediaCheckState, 129),
        SLOT(SetColorProfile, 130),
        SLOT(ApplyColorProfile, 131),
        SLOT(SetDensity, 132),
        SLOT(SetHeadVoltage, 133),
        SLOT(GetHeaterTemperature, 134),
        SLOT(GetHeadTemperatureOf, 135),
        SLOT(GetInkSensor, 136),
        SLOT(GetCoverSensor, 137),
        SLOT(GetMediaSensor, 138),
        SLOT(GetLeverSensor, 139),
        SLOT(GetUnitName, 140),
        SLOT(SetUnitName, 141),
        SLOT(ClearErrorLog, 142),
        SLOT(ClearJobLog, 143),
        SLOT(ResetUsageCounter, 144),
        SLOT(ResetPartCounter, 145),
        SLOT(ResetEventCounter, 146),
        SLOT(ClearUsageLog, 147),
        SLOT(ClearPartLog, 148),
        SLOT(ClearEventLog, 149),
        SLOT(ResetAdjustment, 150),
        SLOT(ResetCalibration, 151),
        SLOT(Unlock, 152),
    };
    // Collects the expected numbers to show that no two rows claim the same slot.
    std::set<int> seen;
    for (const CSlot& slot : slots) {
        // EXPECT lets the loop go on after a mismatch, so one run lists each operation that moved.
        EXPECT_EQ(slot.nActual, slot.nExpected) << slot.pszName;
        seen.insert(slot.nExpected);
    }
    // Slots 0 to 152 make 153 numbers. A number typed twice would leave 152 in the set although
    // the array still has 153 rows.
    EXPECT_EQ(seen.size(), 153u);
    // Catches a row that was dropped or added without changing the agreed count.
    EXPECT_EQ(std::size(slots), 153u);
}

// Callers never delete the object through the interface, and the table holds no destructor.
TEST(ControllerSlots, InterfaceHasNoVirtualDestructor)
{
    // In this ABI a virtual destructor takes two table entries. Declared ahead of Open, it would
    // push Open from slot 0 to slot 2.
    EXPECT_FALSE(std::has_virtual_destructor_v<IQX70Controller>);
    EXPECT_TRUE(std::is_abstract_v<IQX70Controller>);
    // The object is one table pointer and nothing else. A data member would make it larger, and so
    // would a second polymorphic base, which brings its own table pointer.
    EXPECT_EQ(sizeof(IQX70Controller), sizeof(void*));
}

}  // namespace
