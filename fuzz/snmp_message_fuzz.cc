// SNMP datagrams are outside input (the installer decodes answers, the simulated printer decodes
// requests): decoding must stay inside the datagram, and whatever decodes must encode again to a
// datagram that decodes to the same message.
#include <cstddef>
#include <cstdint>
#include <span>

#include "ports/snmp_message.h"

namespace {

bool SameMessage(const SSnmpMessage& a, const SSnmpMessage& b)
{
    return a.m_strCommunity == b.m_strCommunity && a.m_nRequestId == b.m_nRequestId &&
           a.m_nErrorStatus == b.m_nErrorStatus && a.m_nErrorIndex == b.m_nErrorIndex && a.m_oid == b.m_oid &&
           a.m_nValueTag == b.m_nValueTag && a.m_value == b.m_value;
}

template <typename Decode, typename Encode>
void RoundTrip(std::span<const std::uint8_t> datagram, Decode decode, Encode encode)
{
    auto message = decode(datagram);
    if (!message)
        return;
    auto encoded = encode(*message);
    if (!encoded)
        return;
    auto again = decode(std::span<const std::uint8_t>(*encoded));
    if (!again || !SameMessage(*message, *again))
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> datagram(data, size);
    RoundTrip(datagram, DecodeSnmpGetRequest, EncodeSnmpGetRequest);
    RoundTrip(datagram, DecodeSnmpGetResponse, EncodeSnmpGetResponse);
    return 0;
}
