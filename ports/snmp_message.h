#pragma once
// SNMP version 1 GET messages in BER, for the identification query and for test agents.
// One request or answer carries exactly one variable binding.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// BER tags used by these messages.
enum ESnmpTag : std::uint8_t {
    SNMP_TAG_INTEGER = 0x02,
    SNMP_TAG_OCTET_STRING = 0x04,
    SNMP_TAG_NULL = 0x05,
    SNMP_TAG_OBJECT_ID = 0x06,
    SNMP_TAG_SEQUENCE = 0x30,
    SNMP_TAG_GET_REQUEST = 0xA0,
    SNMP_TAG_GET_RESPONSE = 0xA2,
};

// The SNMP version field of a version 1 message.
inline constexpr std::int32_t kSnmpVersion1 = 0;

// One GET request or its answer, fields in wire order. The community is a secret: never logged.
struct SSnmpMessage {
    std::string m_strCommunity;
    std::int32_t m_nRequestId = 0;
    std::int32_t m_nErrorStatus = 0;
    std::int32_t m_nErrorIndex = 0;
    std::vector<std::uint32_t> m_oid;          // the binding's object identifier
    std::uint8_t m_nValueTag = SNMP_TAG_NULL;  // the binding's value: a primitive BER type
    std::vector<std::uint8_t> m_value;         // the value's content bytes
};

// The BER bytes of the message as a GET request (PDU 0xA0) or its answer (PDU 0xA2); nullopt
// when the identifier cannot be encoded (fewer than two parts, first part above 2, second part
// 40 or more under 0 or 1).
std::optional<std::vector<std::uint8_t>> EncodeSnmpGetRequest(const SSnmpMessage& message);
std::optional<std::vector<std::uint8_t>> EncodeSnmpGetResponse(const SSnmpMessage& message);

// The message in a received datagram, or nullopt unless the datagram is exactly one well-formed
// version 1 message of that PDU type with one binding: every length inside what arrived, no bytes
// left over, integers of at most 32 bits, a valid identifier, a value of one primitive type.
std::optional<SSnmpMessage> DecodeSnmpGetRequest(std::span<const std::uint8_t> datagram);
std::optional<SSnmpMessage> DecodeSnmpGetResponse(std::span<const std::uint8_t> datagram);

// ".1.3.6.1.4.1" (leading dot optional) as parts; nullopt for an empty part, a non-digit or a
// part above 32 bits.
std::optional<std::vector<std::uint32_t>> ParseOidText(const std::string& text);
