#pragma once
// Runs the built simulator on its own loopback address for one test, and small clients that talk
// to it the way a printer's peers do.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ports/snmp_message.h"

class CSimProcess {
public:
    // Starts qx70-printer-sim on `address` with the SNMP agent on `snmpPort`, logging to a file of
    // its own, and waits for its ready file. Failure is reported through Started() and Error().
    CSimProcess(std::string address, std::uint16_t snmpPort, const std::vector<std::string>& extra = {});
    ~CSimProcess();

    bool Started() const { return m_pid > 0 && m_bReady; }
    const std::string& Error() const { return m_strError; }
    const std::string& Address() const { return m_strAddress; }
    std::uint32_t NetAddress() const;
    std::uint16_t SnmpPort() const { return m_nSnmpPort; }
    std::string SavedImagePath() const { return m_strFolder + "/image.bin"; }

    // The log so far.
    std::string Log() const;
    // Waits until the log holds `text`; false after `limit`.
    bool WaitForLog(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    // Sends SIGTERM and returns the exit status (-1 when it did not end normally in 10 s).
    int Stop();

private:
    std::string m_strAddress;
    std::uint16_t m_nSnmpPort;
    std::string m_strFolder;
    int m_pid = -1;
    bool m_bReady = false;
    std::string m_strError;
};

// A blocking TCP client for the tests; every receive has a time limit.
class CTestClient {
public:
    bool Connect(const std::string& address, std::uint16_t port);
    ~CTestClient();
    bool Send(const std::string& bytes);
    // The next byte, or nullopt when the peer closed (`closed` set) or nothing came within `limit`.
    std::optional<std::uint8_t> ReceiveByte(std::chrono::milliseconds limit, bool* closed = nullptr);
    void Close();

private:
    int m_fd = -1;
};

// One SNMP GET to address:port; the decoded answer, or nullopt when none came within `limit`.
std::optional<SSnmpMessage> SnmpGet(const std::string& address, std::uint16_t port, const std::string& community,
                                    const std::string& oid, std::chrono::milliseconds limit);

// Runs the simulator with these arguments to its end; its exit status and standard error.
int RunSimToEnd(const std::vector<std::string>& args, std::string& errorOutput, std::string* output = nullptr);

// A plain image: 32-byte header with this model code and version field, and `bodySize` bytes.
std::string MakePlainImage(const std::string& modelCode, const std::string& versionField, std::size_t bodySize);
