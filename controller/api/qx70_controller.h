/*
 * Holds one CControllerLink, the service lock flag and one information record, and offers the
 * printer interface on top of them. The private Command helpers take a 16-bit code with bytes,
 * 16-bit or 32-bit values, and the Query helpers bring values back, reporting failure as -1 or
 * false. The link runs its waits on the IClock, while service codes need calendar time and so have
 * a clock of their own. A new controller starts locked, and Unlock takes the code that is checked
 * against the printer's text and that calendar time.
 */
#pragma once
// The library's controller: every operation of the interface over the controller link. Each
// thin wrapper sends exactly its requests; the service lock guards the service operations.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "base/clock.h"
#include "controller/api/iqx70_controller.h"
#include "controller/link/controller_link.h"
#include "controller/report/printer_info_block.h"

class CQX70Controller final : public IQX70Controller {
public:
    // The wall clock that service codes are checked against.
    using WallClock = std::function<std::chrono::system_clock::time_point()>;

    // The printer name of this library: the spooler driver name of candidate printers, and the
    // printer the simulator opens.
    static constexpr const char* kPrinterName = "Vantor QX-70";

    // The transports come in by value and hold unique_ptr members, so a caller has to move them in
    // and gives up ownership. The link keeps using the clock for its timeouts, so the clock must
    // outlive the controller. The wall clock is separate because steady_clock has no fixed
    // relation to the Unix epoch that the service stamps count from; a test can pass a function
    // returning a fixed time.
    CQX70Controller(CLinkTransports transports, IClock& clock, WallClock wallClock = &std::chrono::system_clock::now);
    // Copying is ruled out because the link owns its transports through unique_ptr and also keeps
    // a raw pointer to the current one.
    CQX70Controller(const CQX70Controller&) = delete;
    CQX70Controller& operator=(const CQX70Controller&) = delete;
    ~CQX70Controller();

    // Gives the live link, not a copy: a transport change made through it affects the operations
    // that follow on this controller.
    CControllerLink& Link() { return m_link; }
    bool IsServiceLocked() const { return m_bServiceLocked; }

    bool Open() override;
    // The link has one current transport at a time, and its SetTransport closes the old one before
    // switching, so a printer and the simulator are not both open through it.
    bool OpenSimulator() override;
    // Opening by name in the link includes the handshake that settles the byte order; if either
    // step fails, the link closes the transport again.
    bool OpenPrinter(const char* printerName) override;
    bool Reopen() override;
    bool IsConnected() override;
    int CountPrinters() override;
    const char* GetPrinterName(int index) override;
    bool Close() override;
    int GetFirmwareText(char* buffer, int capacity) override;
    int ReadDeviceId(unsigned char* buffer, int capacity) override;
    int GetStatus() override;
    // The pointer leads to the record inside this controller, so it must not be deleted or used
    // after the controller is gone. A later call fills the same record, so copy what has to be
    // kept.
    CPrinterInfoBlock* ReadInfoBlock() override;
    int GetSerialText(char* buffer, int capacity) override;
    bool SetSerialText(const char* text) override;
    int GetLabelText(char* buffer, int capacity) override;
    bool SetLabelText(const char* text) override;
    int GetConfigurationText(char* buffer, int capacity) override;
    int GetJobCount() override;
    bool ClearJobCount() override;
    int ReadJobData(unsigned char* buffer, int capacity) override;
    int GetJobState() override;
    int Reserved21() override;
    // Arrays are passed as bare pointers here and below, so the compiler cannot check their
    // length; the caller must supply room for the whole result.
    bool GetPrintArea(unsigned int* values) override;
    bool GetMediaBounds(unsigned int* values) override;
    bool RequestBootMode(int timeoutMs, unsigned char mode) override;
    bool SendModeValue(unsigned int value) override;
    bool SetOnline(bool online) override;
    bool FeedForward() override;
    bool FeedBackward() override;
    bool SendPanelData(const unsigned char* data) override;
    bool SetSleepTime(unsigned char value) override;
    // Returns only success or failure, unlike the reads with an int result, so the caller gets no
    // byte count.
    bool ReadParameterBlock(unsigned char* buffer, int length) override;
    int GetPanelState() override;
    bool LockPanel() override;
    bool UnlockPanel() override;
    bool Reserved35() override;
    bool SetDryTime(unsigned int value) override;
    bool SetDryLevel(int level) override;
    bool SetClock(unsigned int value) override;
    bool GetClock(unsigned int* value) override;
    bool StartCleaning() override;
    bool CancelJob() override;
    // Wider arguments are narrowed at the call, before this class can see them: 65536 arrives as
    // 0. The same holds for the unsigned char setters, where 256 arrives as 0, so range checks
    // belong in the caller.
    bool SetHeaterLevel(unsigned short value) override;
    int GetLanguage() override;
    bool SetLanguage(unsigned char value) override;
    int ExportSettings(unsigned char* buffer, int capacity) override;
    bool ImportSettings(const unsigned char* blob, int length) override;
    bool ResetInkCounters() override;
    bool ResetHeadCounters() override;
    bool ResetWiperCounters() override;
    bool ResetPumpCounters() override;
    bool ResetCutterCounters() override;
    bool ResetFeedCounters() override;
    int GetServiceMode() override;
    bool SetServiceMode(unsigned char value) override;
    int ReadDeviceIdText(unsigned char* buffer, int capacity) override;
    bool GetTotalPrintLength(unsigned int* value) override;
    int ReadHistory(unsigned char* buffer, int capacity, unsigned int first, unsigned int last) override;
    int ReadServiceReport(unsigned char* buffer, int capacity) override;
    int ReadMaintenanceReport(unsigned char* buffer, int capacity) override;
    int ReadHeadReport(unsigned char* buffer, int capacity) override;
    int ReadCutterReport(unsigned char* buffer, int capacity) override;
    int ReadSystemReport(unsigned char* buffer, int capacity) override;
    int GetReplotCount() override;
    bool SetReplotCount(unsigned short value) override;
    bool GetCutterValues(int index, unsigned int* values) override;
    // Takes 16-bit values although GetCutterValues delivers 32-bit ones; an array that was read
    // must be narrowed element by element before it can be written back.
    bool SetCutterValues(int index, const unsigned short* values) override;
    bool GetMarginPair(unsigned int* values) override;
    bool SetMarginPair(const unsigned int* values) override;
    bool GetCutRange(unsigned int* values) override;
    // Both bounds have the same type, so swapping them still compiles; the low one comes first.
    bool SetCutRange(unsigned short low, unsigned short high) override;
    bool EnableAutoCut() override;
    bool DisableAutoCut() override;
    bool SetCutPressure(unsigned short value) override;
    bool TestCut() override;
    bool SetCutMode(unsigned char value) override;
    bool GetFeedOffsets(unsigned int* values) override;
    bool SetFeedOffsets(const unsigned int* values) override;
    bool ResetServiceTimer() override;
    bool ResetServiceCounter() override;
    int GetInkMode() override;
    bool SetInkMode(unsigned short value) override;
    bool GetSheetSize(int* size) override;
    bool GetFeedCorrection(int* ratios) override;
    // Takes the pair as two arguments, while GetFeedCorrection fills an array.
    bool SetFeedCorrection(int x, int y) override;
    bool GetSheetMargins(unsigned int* values) override;
    bool SetSheetMargins(const unsigned int* values) override;
    bool EnableHeater() override;
    bool DisableHeater() override;
    bool SetHeadGap(const unsigned int* values) override;
    bool GetPrintPasses(unsigned int* values) override;
    bool SetPrintPasses(unsigned char value) override;
    bool SetHeadPosition(const unsigned short* values) override;
    bool StartInkFill() override;
    int GetVacuumLevel() override;
    bool SetVacuumLevel(unsigned char value) override;
    int GetNozzleState(int index) override;
    bool SetNozzlePattern(unsigned short value) override;
    bool SetHeadTemperature(unsigned char value) override;
    int GetHeadRank(int index) override;
    bool StopMotor() override;
    // The count is unsigned, so it holds 0 to 255 and no direction: -1 would arrive as 255.
    bool MoveMotor(unsigned char steps) override;
    int GetMotorPosition() override;
    bool MoveCarriageHome() override;
    bool MoveCarriageAway() override;
    bool CapHead() override;
    bool UncapHead() override;
    bool FlushHead() override;
    bool PurgeHead() override;
    bool WipeHead() override;
    bool ParkHead() override;
    bool SetWiperMode(unsigned char value) override;
    bool SetFlushMode(unsigned char value) override;
    bool SetHeadAlignment(const unsigned int* values) override;
    bool GetScanCorrection(int* ratios) override;
    bool SetScanCorrection(int x, int y) override;
    bool GetBidirectionalOffsets(unsigned int* values) override;
    bool SetBidirectionalOffsets(const unsigned int* values) override;
    // Reports only success, where GetSerialText and GetLabelText return an int.
    bool GetHeadSerial(char* buffer, int capacity) override;
    bool SetHeadSerial(const char* text) override;
    bool GetCleaningCycle(unsigned int* values) override;
    bool SetCleaningCycle(unsigned char value) override;
    bool StartHeadTest() override;
    bool TakeErrorCode(unsigned int* value) override;
    bool StopHeadTest() override;
    int GetHeadTestResult() override;
    bool StartSensorCheck() override;
    int GetSensorCheckState() override;
    bool StartMediaCheck() override;
    int GetMediaCheckState() override;
    bool SetColorProfile(const unsigned int* values) override;
    bool ApplyColorProfile() override;
    bool SetDensity(unsigned char value) override;
    bool SetHeadVoltage(unsigned char value) override;
    int GetHeaterTemperature() override;
    int GetHeadTemperatureOf(int index) override;
    int GetInkSensor() override;
    int GetCoverSensor() override;
    int GetMediaSensor() override;
    int GetLeverSensor() override;
    int GetUnitName(int index, char* buffer, int capacity) override;
    bool SetUnitName(int index, const char* text) override;
    bool ClearErrorLog() override;
    bool ClearJobLog() override;
    bool ResetUsageCounter(int n) override;
    bool ResetPartCounter(int n) override;
    bool ResetEventCounter(int n) override;
    bool ClearUsageLog() override;
    bool ClearPartLog() override;
    bool ClearEventLog() override;
    bool ResetAdjustment(int n) override;
    bool ResetCalibration(int n) override;
    // The plain code is the first three characters of the printer's text 0x2030 and a five-digit
    // stamp, so a code made for another prefix is refused. The stamp may be one unit off, also
    // across the wrap: 99999 is accepted when the current stamp is 0, since the distance of 99999
    // is 1 short of 100000.
    bool Unlock(const char* serviceCode) override;

private:
    // The link's SendCommand already waits up to 10 s for the busy bit to clear; its wait for the
    // not-ready bit, up to 3 s, is a separate step.
    bool Command(std::uint16_t code, bool waitReady);
    bool Command8(std::uint16_t code, std::uint8_t value, bool waitReady);
    bool CommandBytes(std::uint16_t code, const std::uint8_t* data, std::size_t length, bool waitReady);
    bool Command16(std::uint16_t code, const std::uint16_t* values, std::size_t count, bool waitReady);
    bool Command32(std::uint16_t code, const std::uint32_t* values, std::size_t count, bool waitReady);
    // One 8- or 16-bit value, or -1.
    int Query8(std::uint16_t code);
    // The int result is wider than the value: 0xFFFF comes back as 65535, which leaves -1 free to
    // mean failure.
    int Query16(std::uint16_t code);
    // n values widened into `out`, which is written only on success.
    bool Query16Into(std::uint16_t code, unsigned int* out, std::size_t count);
    // A 32-bit value can use every bit of an unsigned int, so no number is left over to signal an
    // error; the bool has to be checked before `out` is read.
    bool Query32Into(std::uint16_t code, unsigned int* out, std::size_t count);
    bool Query8Into(std::uint16_t code, unsigned int* out, std::size_t count);
    int ReadText(std::uint16_t code, char* buffer, int capacity);
    int CopyText(const std::string& text, char* buffer, int capacity);
    bool QueryRatios(std::uint16_t code, int* ratios);
    bool SendRatioBase(std::uint16_t code, int x, int y);
    int ReadIdentification(unsigned char* buffer, int capacity);

    CControllerLink m_link;
    // The information record that ReadInfoBlock fills and hands out; zero-filled at creation.
    CPrinterInfoBlock m_infoRecord;
    // Starts true, so a new controller is locked until a code has been accepted.
    bool m_bServiceLocked = true;
    // Calling an empty std::function throws std::bad_function_call, so the constructor must not be
    // given a null clock.
    WallClock m_wallClock;
};
