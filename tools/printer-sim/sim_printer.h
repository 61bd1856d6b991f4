#pragma once
// The simulated QX-70 network printer's own state: its firmware (normal or update program), its
// version and status word, and what it does with a boot job, a boot packet and a received image.
// Shared by the LPR, raw-port and SNMP services, which call it from their own threads.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "tools/printer-sim/sim_log.h"

enum class ESimMode { Normal, Ipl, Installing };

// How the STATUS value is written. Ethernet1 reads the first eight characters as the status word;
// Ethernet2 to Ethernet4 read status records (type, length, data) and take the first of type 1.
enum class ESimStatusFormat { Word, Records, Both };

struct SSimPrinterSettings {
    std::string strModel = "QX-70";
    std::int32_t nVersion = 150;           // hundredths
    std::uint32_t dwStatus = 0x80080000u;  // bit 31: ready
    ESimStatusFormat statusFormat = ESimStatusFormat::Both;
    std::int32_t nModelCode = 0;  // the model code an image must carry
    std::chrono::milliseconds installTime{3000};
    // The access codes the printer takes (the 500 characters after "OPEN CODE="). Secrets.
    std::string strFirstOpenCode;
    std::string strSecondOpenCode;
    std::string strSaveImagePath;  // empty: received images are not saved
    bool bStartInIpl = false;      // as after an interrupted installation
};

// The STATUS value for this status word in this format, or nullopt when `Both` cannot hold it:
// one text serves both readers when the word's first byte, read as a record type, is not 1 and
// its second, read as a record length, is at least 4, so the word is also a record of its own
// followed by the type-1 record.
std::optional<std::string> StatusValueText(std::uint32_t status, ESimStatusFormat format);

std::string ModeName(ESimMode mode);

class CSimPrinter {
public:
    // `settings.statusFormat` and `settings.dwStatus` must give a StatusValueText.
    CSimPrinter(SSimPrinterSettings settings, CSimLog& log, IClock& clock);

    // The identification text an SNMP query answers with (MDL, VER, MODE, STATUS pairs).
    std::string IdentificationText();
    // An LPR job that began with an access-code data file: checks the code, "PIPE MONITOR" and the
    // boot frame, and starts the update program when all three are right.
    void OnBootJob(const std::vector<std::string>& dataFiles, const std::string& via);
    // The bytes of a raw command port: a valid boot packet starts the update program.
    void OnBootPacket(const std::vector<std::uint8_t>& packet, const std::string& via);
    // A received data stream (an LPR job of data files, or the raw data port). In the update
    // program an image with a valid header is installed; otherwise it is logged and dropped.
    void OnImage(const std::string& bytes, const std::string& via);
    // Finishes an installation whose time has come; called regularly and before each answer.
    void Tick();

    ESimMode Mode();
    std::int32_t Version();

private:
    void TickLocked();
    void SetModeLocked(ESimMode mode, const std::string& reason);
    void SaveImage(const std::string& bytes);

    std::mutex m_mutex;
    SSimPrinterSettings m_settings;
    CSimLog& m_log;
    IClock& m_clock;
    ESimMode m_mode = ESimMode::Normal;
    std::int32_t m_nPendingVersion = -1;
    std::chrono::steady_clock::time_point m_installDone{};
};
