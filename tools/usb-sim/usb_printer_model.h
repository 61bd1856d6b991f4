#pragma once
// The simulated QX-70 USB printer: one model behind every face of qx70-usb-sim (the simulator's
// shared memory, the emulated usbfs device, the usblp node). It answers the command protocol
// (handshake, status words, queries and commands on a store of values, text queries, reply
// data), restarts into its update program and back (leaving the bus meanwhile), and takes print
// data: the access-code boot job of the printer-class port, and in the update program the
// firmware image, which it checks and installs. Every request enters through ControlTransfer,
// so all faces share one handling. Thread-safe; timed changes happen in Tick, which the model's
// own ticker thread calls (tests call it themselves with a fake clock).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "tools/printer-sim/sim_log.h"
#include "tools/printer-sim/sim_printer.h"
#include "tools/usb-sim/usb_function.h"
#include "tools/usb-sim/usb_printer_requests.h"

struct SUsbPrinterSettings {
    // Model, version, identification, image check, install time and the access codes (secrets).
    SSimPrinterSettings firmware;
    std::string strSerial = "QX70SIM0001";
    bool bBigEndian = false;      // a printer of the other byte order (the host here is little-endian)
    bool bConnected = true;       // on the bus at start
    bool bRefuseBulk = false;     // refuses print data (flags bit 7 on the shared-memory face)
    bool bEmptyDeviceId = false;  // answers GET_DEVICE_ID with its length field alone
    // Also answers GET_DEVICE_ID typed as a vendor request (0xC1, request 0), for a host driver
    // whose bus driver passes no class requests (Wine's). A real QX-70 stalls it.
    bool bVendorDeviceId = false;
    // Slow answers: the printer stays busy (and not ready) this long after every request.
    std::chrono::milliseconds answerDelay{0};
    // Off the bus while restarting into the update program and back out of it.
    std::chrono::milliseconds restartTime{800};
    // The update program starts (state 1) this long before it waits for an image (state 6).
    std::chrono::milliseconds bootTime{300};
    // Print data in the update program that pauses this long is a whole image.
    std::chrono::milliseconds imageIdleTime{1000};
    // Unplugged for good once this many image bytes have arrived (0: never), for a send that
    // loses its printer half way.
    std::size_t nUnplugAfterImageBytes = 0;
};

// Bulk-in data waiting for the host, handed out in order and at most one chunk a transfer: a
// reader that asks for a chunk's size exactly (an item header, then its data) gets it whole. A
// chunk read in part keeps a read position, so a long reply goes out without the rest of it being
// moved for every transfer.
class CUsbBulkInQueue {
public:
    void Clear();
    void Push(std::vector<std::uint8_t> chunk);
    bool Empty() const { return m_chunks.empty(); }
    // At most `maximum` bytes of the front chunk (empty when nothing waits, or when the front
    // chunk is an empty one, which this read uses up).
    std::vector<std::uint8_t> Take(std::size_t maximum);

private:
    std::deque<std::vector<std::uint8_t>> m_chunks;
    std::size_t m_nFrontPosition = 0;  // bytes of the front chunk handed out already
};

// State numbers (first status word, bits 24 to 27) while the update program runs.
enum EUpdateState : std::uint32_t {
    kUpdateStarting = 1,
    kUpdateWaitingForImage = 6,
    kUpdateReceiving = 7,
    kUpdateInstalling = 8,
};

// Second status word.
inline constexpr std::uint32_t kStatusFailed = 1u << 4;
inline constexpr std::uint32_t kStatusNotReady = 1u << 5;
inline constexpr std::uint32_t kStatusBusy = 1u << 6;
inline constexpr std::uint32_t kStatusUpdateProgram = 1u << 31;  // first word

class CUsbPrinterModel : public IUsbPrinterFunction {
public:
    CUsbPrinterModel(SUsbPrinterSettings settings, CSimLog& log, IClock& clock);
    ~CUsbPrinterModel() override;
    CUsbPrinterModel(const CUsbPrinterModel&) = delete;
    CUsbPrinterModel& operator=(const CUsbPrinterModel&) = delete;

    // IUsbPrinterFunction. Vendor requests: type 0x41 (write; the data stage may begin with the
    // 4-byte request/value header of the printer driver's vendor command, which is dropped) and
    // 0xC1 (read), request 1, value = request code; class request 0xA1/0 is GET_DEVICE_ID.
    bool ControlTransfer(const SUsbSetup& setup, std::span<const std::uint8_t> dataOut,
                         std::vector<std::uint8_t>& dataIn) override;
    std::string DeviceId() override;
    std::size_t BulkOut(std::span<const std::uint8_t> data) override;
    std::vector<std::uint8_t> BulkIn(std::size_t maximum) override;
    bool Connected() override;
    void SetBusListener(std::function<void(bool connected)> listener) override;

    // Carries out what is due (end of a restart, of the start of the update program, of an image,
    // of an installation) and tells the bus listener about leaving and returning.
    void Tick();
    // Unplugs the printer (it leaves the bus at the next Tick) or plugs it in again.
    void SetPluggedIn(bool pluggedIn);
    // Runs Tick every `period` on a thread of the model's own until the model is destroyed.
    void StartTicker(std::chrono::milliseconds period = std::chrono::milliseconds(20));

    // A request the table does not serve (item downloads, history, settings backup): the handler
    // gets the request's data and may queue a reply or bulk-in bytes; false marks it failed.
    struct SRequestContext {
        std::span<const std::uint8_t> data;
        bool bBigEndian;
        std::vector<std::uint8_t>& reply;  // read with vendor read 3 (the status counts at most 255)
        // Read with bulk reads, one chunk a transfer.
        CUsbBulkInQueue& bulkIn;
        // The value that query `code` answers, in the printer's order; empty when it has none.
        // The same number reaches the host through a query and inside an item download.
        std::function<std::vector<std::uint8_t>(std::uint16_t code)> storedValue = {};
    };
    using RequestHandler = std::function<bool(SRequestContext& context)>;
    void SetRequestHandler(std::uint16_t code, RequestHandler handler);
    // Bulk-out data goes to the sink first (called under the model's lock); what it does not
    // take (a result of 0) is print data.
    using BulkOutSink = std::function<std::size_t(std::span<const std::uint8_t> data)>;
    void SetBulkOutSink(BulkOutSink sink);

    // What tests look at.
    std::pair<std::uint32_t, std::uint32_t> StatusWords();
    bool InUpdateProgram();
    std::uint32_t UpdateState();  // 0 outside the update program
    std::int32_t Version();
    std::uint32_t LastModeValue();
    std::vector<std::uint8_t> StoredValue(std::uint16_t code);  // in the printer's order

private:
    bool VendorWriteLocked(std::uint16_t code, std::span<const std::uint8_t> data);
    bool VendorReadLocked(std::uint16_t code, std::uint16_t length, std::vector<std::uint8_t>& dataIn);
    bool CommandLocked(const SUsbRequestEntry& entry, std::uint16_t code, std::span<const std::uint8_t> data);
    bool EnterUpdateLocked(std::span<const std::uint8_t> data);
    void TakeRequestLocked(bool failed, bool command);
    std::string DeviceIdLocked();
    std::vector<std::uint8_t> ValueLocked(std::uint16_t code);
    std::vector<std::uint8_t> TextReply(const std::string& text) const;
    void PrintDataLocked(std::span<const std::uint8_t> data);
    void BootJobDataLocked(std::span<const std::uint8_t> data);
    void FinishImageLocked();
    void RestartLocked(const std::string& reason);
    bool BusyLocked();
    std::uint32_t FirstWordLocked();
    std::uint32_t UpdateStateLocked();
    void TickLocked(std::vector<bool>& busEvents);

    std::mutex m_mutex;
    SUsbPrinterSettings m_settings;
    CSimLog& m_log;
    IClock& m_clock;
    CSimPrinter m_firmware;

    bool m_bConnected;
    bool m_bPluggedIn;
    std::size_t m_nImageBytes = 0;                         // image bytes received since start
    std::chrono::steady_clock::time_point m_returnTime{};  // while off the bus: when it comes back
    bool m_bLeaving = false;                               // leaves the bus at m_leaveTime
    std::chrono::steady_clock::time_point m_leaveTime{};
    bool m_bRestarting = false;
    std::chrono::steady_clock::time_point m_updateReadyTime{};  // state 1 until then
    ESimMode m_lastMode;

    std::chrono::steady_clock::time_point m_busyUntil{};
    bool m_bFailed = false;
    bool m_bCommandActing = false;
    std::vector<std::uint8_t> m_reply;
    CUsbBulkInQueue m_bulkIn;
    std::map<std::uint16_t, UsbValue> m_values;
    std::string m_strName;
    std::string m_strSerialText;
    std::uint32_t m_dwModeValue = 0;
    std::uint32_t m_dwLoggedStatus[2] = {0, 0};
    bool m_bStatusLogged = false;
    std::map<std::uint16_t, RequestHandler> m_handlers;
    BulkOutSink m_bulkOutSink;

    std::vector<std::uint8_t> m_printData;  // boot job (normal mode) or image (update program)
    std::chrono::steady_clock::time_point m_lastPrintData{};
    bool m_bDroppingPrintData = false;

    std::function<void(bool)> m_busListener;
    std::mutex m_listenerMutex;

    std::atomic<bool> m_bStopTicker{false};
    std::thread m_ticker;
};
