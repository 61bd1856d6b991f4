#include "ports/snmp_device_id.h"

#include <random>

#include "platform/udp.h"
#include "ports/port_settings.h"
#include "ports/snmp_message.h"

namespace {

// Request ids need not be secret, only unlikely to match a stale answer of an earlier query.
std::int32_t NextRequestId()
{
    thread_local std::mt19937 generator{std::random_device{}()};
    return std::uniform_int_distribution<std::int32_t>(1, 0x7FFFFFFF)(generator);
}

}  // namespace

bool SnmpGetDeviceId(const CNetworkPort& port, std::string& deviceId, const std::string& oidText)
{
    const SNetworkContext& context = port.GetNetworkContext();
    if (!context.IsComplete())
        return false;
    auto oid = ParseOidText(oidText);
    if (!oid)
        return false;

    SSnmpMessage request;
    request.m_strCommunity = SettingText(*context.m_pSettings, kSnmpReadCommunitySetting);
    request.m_nRequestId = NextRequestId();
    request.m_oid = *oid;
    request.m_nValueTag = SNMP_TAG_NULL;
    auto datagram = EncodeSnmpGetRequest(request);
    if (!datagram)
        return false;

    std::vector<std::uint8_t> answerBytes;
    if (!context.m_pDatagrams
             ->Exchange(port.GetNetAddress(), SnmpAgentPort(*context.m_pSettings), *datagram, kSnmpTimeout, answerBytes)
             .Ok())
        return false;
    auto answer = DecodeSnmpGetResponse(answerBytes);
    if (!answer || answer->m_nRequestId != request.m_nRequestId || answer->m_nErrorStatus != 0 ||
        answer->m_nValueTag != SNMP_TAG_OCTET_STRING)
        return false;
    // The printer's text is 8-bit; this platform's code page is UTF-8, so it is taken as it came.
    deviceId.assign(answer->m_value.begin(), answer->m_value.end());
    return true;
}
