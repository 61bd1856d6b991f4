#pragma once
// A printer reached through its LPR service: every transfer is one job of data files, ended by
// closing the connection.
#include <cstdint>
#include <string>

#include "ports/port.h"

// The LPR service's port when the services database has no "printer"/"tcp" entry.
inline constexpr std::uint16_t kDefaultLprPort = 515;

class CLprNetworkPort : public CNetworkPort {
public:
    // `alternateCode` chooses the access code: FirstOpenCode when set, SecondOpenCode when clear.
    CLprNetworkPort(std::uint32_t netAddress, bool alternateCode);
    CLprNetworkPort(std::uint32_t netAddress, bool alternateCode, const SNetworkContext& context);

    bool GetDeviceId(std::string& deviceId) override;
    // One job: the access code, "PIPE MONITOR" and the boot frame, each a data file.
    bool SendBootCommand() override;
    // One job, one data file per piece.
    bool SendData(const std::uint8_t* data, std::uint32_t length, std::uint32_t chunkSize) override;
    void Close() override {}
    // Never null.
    const char* GetOpenCode() override { return m_strOpenCode.c_str(); }

    // Connects the socket to the printer's LPR service and opens a job; true when acknowledged.
    bool OpenLprJob(ITcpSocket& socket);
    // Delivers one data file within the open job; true when both acknowledgements came.
    bool SendLprDataFile(ITcpSocket& socket, std::uint32_t count, const std::uint8_t* bytes);

protected:
    std::int32_t m_bAlternateCode;

private:
    std::string m_strOpenCode;  // a secret: never logged
};
