#pragma once
// The controller interface that "QX70ControllerAPI" hands out. Callers in other modules call the
// operations by their place in the virtual table, so the order of the declarations below is a
// contract: never insert, remove or reorder one. The argument types are C-compatible: 8-bit text
// as const char*, buffers as a pointer and an int capacity, values as fixed-width integers.
// There is no virtual destructor: callers never delete the object.
//
// Conventions of the operations, unless a comment says otherwise:
// - Queries of one 8- or 16-bit value return it (0 to 65535), or -1 when the query fails.
// - Queries of 32-bit or several values return bool and store into the array argument only on
//   success. Arrays that queries fill are unsigned int, each 8- or 16-bit element widened;
//   arrays that commands send have the element width of the request.
// - Commands return bool. "service" marks operations refused while the service lock is set
//   (after every open and close, until Unlock accepts a service code).
// - Text reads (8, 12, 14, 16) return the buffer size the text needs (its length + 1), -1 when
//   the buffer is too small or the read fails; a null buffer only asks for the size.
// - An index argument selects a request code above a base code; a negative index, or one that
//   leads past the 16-bit codes, is refused.

class CPrinterInfoBlock;

class IQX70Controller {
public:
    // Connection.
    virtual bool Open() = 0;                                      // [0] the first candidate that opens
    virtual bool OpenSimulator() = 0;                             // [1] the printer on the USB simulator
    virtual bool OpenPrinter(const char* printerName) = 0;        // [2] a named printer, current transport
    virtual bool Reopen() = 0;                                    // [3] the current printer name again
    virtual bool IsConnected() = 0;                               // [4] the connection test
    virtual int CountPrinters() = 0;                              // [5] candidates, -1: spooler not asked
    virtual const char* GetPrinterName(int index) = 0;            // [6] candidate name, null out of range
    virtual bool Close() = 0;                                     // [7] always true
    virtual int GetFirmwareText(char* buffer, int capacity) = 0;  // [8] text 0x101
    // [9] IEEE 1284 identification and a zero: its length, or -1 (buffer untouched) when the read
    // fails or the text is longer than `capacity` (the buffer holds capacity + 1 bytes).
    virtual int ReadDeviceId(unsigned char* buffer, int capacity) = 0;
    virtual int GetStatus() = 0;                                       // [10] first status word, -1
    virtual CPrinterInfoBlock* ReadInfoBlock() = 0;                    // [11] the information block, or null
    virtual int GetSerialText(char* buffer, int capacity) = 0;         // [12] text 0x2030
    virtual bool SetSerialText(const char* text) = 0;                  // [13] text 0x2031 (service)
    virtual int GetLabelText(char* buffer, int capacity) = 0;          // [14] text 0x2020
    virtual bool SetLabelText(const char* text) = 0;                   // [15] text 0x2021
    virtual int GetConfigurationText(char* buffer, int capacity) = 0;  // [16] the 0x2000 stream
    virtual int GetJobCount() = 0;                                     // [17]
    virtual bool ClearJobCount() = 0;                                  // [18]
    // [19] control-out 0x2100, then the reply data: bytes read into the buffer, or -1.
    virtual int ReadJobData(unsigned char* buffer, int capacity) = 0;
    virtual int GetJobState() = 0;                          // [20]
    virtual int Reserved21() = 0;                           // [21] no request: -1
    virtual bool GetPrintArea(unsigned int* values) = 0;    // [22] 2 values
    virtual bool GetMediaBounds(unsigned int* values) = 0;  // [23] 4 values (two pairs)
    // [24] Switches the printer into its update program and waits up to `timeoutMs` for it to
    // report so. True at once when it already runs it.
    virtual bool RequestBootMode(int timeoutMs, unsigned char mode) = 0;
    virtual bool SendModeValue(unsigned int value) = 0;         // [25] control-out 0x2604
    virtual bool SetOnline(bool online) = 0;                    // [26]
    virtual bool FeedForward() = 0;                             // [27]
    virtual bool FeedBackward() = 0;                            // [28]
    virtual bool SendPanelData(const unsigned char* data) = 0;  // [29] 12 bytes
    virtual bool SetSleepTime(unsigned char value) = 0;         // [30]
    // [31] query 0x2001 for exactly `length` bytes.
    virtual bool ReadParameterBlock(unsigned char* buffer, int length) = 0;
    virtual int GetPanelState() = 0;                        // [32]
    virtual bool LockPanel() = 0;                           // [33]
    virtual bool UnlockPanel() = 0;                         // [34]
    virtual bool Reserved35() = 0;                          // [35] no request: false
    virtual bool SetDryTime(unsigned int value) = 0;        // [36] sent as value / 10, 255 above 2500
    virtual bool SetDryLevel(int level) = 0;                // [37] 1 to 4
    virtual bool SetClock(unsigned int value) = 0;          // [38]
    virtual bool GetClock(unsigned int* value) = 0;         // [39]
    virtual bool StartCleaning() = 0;                       // [40]
    virtual bool CancelJob() = 0;                           // [41]
    virtual bool SetHeaterLevel(unsigned short value) = 0;  // [42]
    virtual int GetLanguage() = 0;                          // [43]
    virtual bool SetLanguage(unsigned char value) = 0;      // [44]
    // [45] settings backup: the blob length or -1 (service); a null buffer asks for the size.
    virtual int ExportSettings(unsigned char* buffer, int capacity) = 0;
    virtual bool ImportSettings(const unsigned char* blob, int length) = 0;  // [46] (service)
    virtual bool ResetInkCounters() = 0;                                     // [47] (service)
    virtual bool ResetHeadCounters() = 0;                                    // [48] (service)
    virtual bool ResetWiperCounters() = 0;                                   // [49] (service)
    virtual bool ResetPumpCounters() = 0;                                    // [50] (service)
    virtual bool ResetCutterCounters() = 0;                                  // [51] (service)
    virtual bool ResetFeedCounters() = 0;                                    // [52] (service)
    virtual int GetServiceMode() = 0;                                        // [53] (service)
    virtual bool SetServiceMode(unsigned char value) = 0;                    // [54] (service)
    virtual int ReadDeviceIdText(unsigned char* buffer, int capacity) = 0;   // [55] as [9]
    virtual bool GetTotalPrintLength(unsigned int* value) = 0;               // [56]
    // [57] history records `first` to `last` in their output form: bytes written, or -1.
    virtual int ReadHistory(unsigned char* buffer, int capacity, unsigned int first, unsigned int last) = 0;
    // [58] to [62] the text reports: the report length, or -1.
    virtual int ReadServiceReport(unsigned char* buffer, int capacity) = 0;      // [58]
    virtual int ReadMaintenanceReport(unsigned char* buffer, int capacity) = 0;  // [59]
    virtual int ReadHeadReport(unsigned char* buffer, int capacity) = 0;         // [60]
    virtual int ReadCutterReport(unsigned char* buffer, int capacity) = 0;       // [61]
    virtual int ReadSystemReport(unsigned char* buffer, int capacity) = 0;       // [62]
    virtual int GetReplotCount() = 0;                                            // [63] 1 when the query fails
    virtual bool SetReplotCount(unsigned short value) = 0;                       // [64]
    // [65] 4 values of cutter set `index`, the fourth rounded to a multiple of 10.
    virtual bool GetCutterValues(int index, unsigned int* values) = 0;
    virtual bool SetCutterValues(int index, const unsigned short* values) = 0;  // [66] 4 values
    virtual bool GetMarginPair(unsigned int* values) = 0;                       // [67] 2 values
    virtual bool SetMarginPair(const unsigned int* values) = 0;                 // [68] 2 values
    virtual bool GetCutRange(unsigned int* values) = 0;                         // [69] 2 values
    virtual bool SetCutRange(unsigned short low, unsigned short high) = 0;      // [70] refused when high < low
    virtual bool EnableAutoCut() = 0;                                           // [71]
    virtual bool DisableAutoCut() = 0;                                          // [72]
    virtual bool SetCutPressure(unsigned short value) = 0;                      // [73]
    virtual bool TestCut() = 0;                                                 // [74]
    virtual bool SetCutMode(unsigned char value) = 0;                           // [75]
    virtual bool GetFeedOffsets(unsigned int* values) = 0;                      // [76] 2 values
    virtual bool SetFeedOffsets(const unsigned int* values) = 0;                // [77] 2 values
    virtual bool ResetServiceTimer() = 0;                                       // [78] (service)
    virtual bool ResetServiceCounter() = 0;                                     // [79] (service)
    virtual int GetInkMode() = 0;                                               // [80]
    virtual bool SetInkMode(unsigned short value) = 0;                          // [81]
    // [82] the sheet size, two values; stores nothing on failure.
    virtual bool GetSheetSize(int* size) = 0;
    // [83] two ratios in 1/10 000 (rounded, -1 for a zero divisor); [84] sets them from two values.
    virtual bool GetFeedCorrection(int* ratios) = 0;
    virtual bool SetFeedCorrection(int x, int y) = 0;                      // [84]
    virtual bool GetSheetMargins(unsigned int* values) = 0;                // [85] 2 values
    virtual bool SetSheetMargins(const unsigned int* values) = 0;          // [86] 2 values
    virtual bool EnableHeater() = 0;                                       // [87]
    virtual bool DisableHeater() = 0;                                      // [88]
    virtual bool SetHeadGap(const unsigned int* values) = 0;               // [89] 2 values
    virtual bool GetPrintPasses(unsigned int* values) = 0;                 // [90] 2 values
    virtual bool SetPrintPasses(unsigned char value) = 0;                  // [91]
    virtual bool SetHeadPosition(const unsigned short* values) = 0;        // [92] 2 values
    virtual bool StartInkFill() = 0;                                       // [93]
    virtual int GetVacuumLevel() = 0;                                      // [94]
    virtual bool SetVacuumLevel(unsigned char value) = 0;                  // [95]
    virtual int GetNozzleState(int index) = 0;                             // [96]
    virtual bool SetNozzlePattern(unsigned short value) = 0;               // [97]
    virtual bool SetHeadTemperature(unsigned char value) = 0;              // [98]
    virtual int GetHeadRank(int index) = 0;                                // [99]
    virtual bool StopMotor() = 0;                                          // [100]
    virtual bool MoveMotor(unsigned char steps) = 0;                       // [101] steps 1 to 127 (signed byte)
    virtual int GetMotorPosition() = 0;                                    // [102]
    virtual bool MoveCarriageHome() = 0;                                   // [103]
    virtual bool MoveCarriageAway() = 0;                                   // [104]
    virtual bool CapHead() = 0;                                            // [105]
    virtual bool UncapHead() = 0;                                          // [106]
    virtual bool FlushHead() = 0;                                          // [107]
    virtual bool PurgeHead() = 0;                                          // [108]
    virtual bool WipeHead() = 0;                                           // [109]
    virtual bool ParkHead() = 0;                                           // [110]
    virtual bool SetWiperMode(unsigned char value) = 0;                    // [111]
    virtual bool SetFlushMode(unsigned char value) = 0;                    // [112]
    virtual bool SetHeadAlignment(const unsigned int* values) = 0;         // [113] 8 values
    virtual bool GetScanCorrection(int* ratios) = 0;                       // [114] as [83]
    virtual bool SetScanCorrection(int x, int y) = 0;                      // [115] as [84]
    virtual bool GetBidirectionalOffsets(unsigned int* values) = 0;        // [116] 2 values
    virtual bool SetBidirectionalOffsets(const unsigned int* values) = 0;  // [117] 2 values
    // [118] the head's 25-byte serial as a zero-ended text; `capacity` at least 26 (service).
    virtual bool GetHeadSerial(char* buffer, int capacity) = 0;
    // [119] at most 25 bytes, sent zero-padded to 25 (service).
    virtual bool SetHeadSerial(const char* text) = 0;
    virtual bool GetCleaningCycle(unsigned int* values) = 0;  // [120] 2 values
    virtual bool SetCleaningCycle(unsigned char value) = 0;   // [121]
    virtual bool StartHeadTest() = 0;                         // [122]
    // [123] reads the pending error code and acknowledges it, as one locked sequence; the code is
    // stored once read, even when the acknowledgement fails.
    virtual bool TakeErrorCode(unsigned int* value) = 0;
    virtual bool StopHeadTest() = 0;                               // [124]
    virtual int GetHeadTestResult() = 0;                           // [125]
    virtual bool StartSensorCheck() = 0;                           // [126]
    virtual int GetSensorCheckState() = 0;                         // [127]
    virtual bool StartMediaCheck() = 0;                            // [128]
    virtual int GetMediaCheckState() = 0;                          // [129]
    virtual bool SetColorProfile(const unsigned int* values) = 0;  // [130] 3 values
    virtual bool ApplyColorProfile() = 0;                          // [131]
    virtual bool SetDensity(unsigned char value) = 0;              // [132]
    virtual bool SetHeadVoltage(unsigned char value) = 0;          // [133]
    virtual int GetHeaterTemperature() = 0;                        // [134]
    virtual int GetHeadTemperatureOf(int index) = 0;               // [135] 999 when the query fails
    virtual int GetInkSensor() = 0;                                // [136]
    virtual int GetCoverSensor() = 0;                              // [137]
    virtual int GetMediaSensor() = 0;                              // [138]
    virtual int GetLeverSensor() = 0;                              // [139]
    // [140] the unit's name (at most 32 bytes) and a zero: its length, or -1 when it fails or does
    // not fit.
    virtual int GetUnitName(int index, char* buffer, int capacity) = 0;
    virtual bool SetUnitName(int index, const char* text) = 0;  // [141] at most 55 bytes
    virtual bool ClearErrorLog() = 0;                           // [142] (service)
    virtual bool ClearJobLog() = 0;                             // [143] (service)
    virtual bool ResetUsageCounter(int n) = 0;                  // [144] n 0 to 32767 (service)
    virtual bool ResetPartCounter(int n) = 0;                   // [145] n 0 to 32767 (service)
    virtual bool ResetEventCounter(int n) = 0;                  // [146] n 0 to 32767 (service)
    virtual bool ClearUsageLog() = 0;                           // [147] (service)
    virtual bool ClearPartLog() = 0;                            // [148] (service)
    virtual bool ClearEventLog() = 0;                           // [149] (service)
    virtual bool ResetAdjustment(int n) = 0;                    // [150] n 0 to 32767 (service)
    virtual bool ResetCalibration(int n) = 0;                   // [151] n 0 to 32767 (service)
    // [152] Accepts a service code and clears the service lock until the next open or close.
    virtual bool Unlock(const char* serviceCode) = 0;

protected:
    ~IQX70Controller() = default;
};
