/*
 * Turns an SSnmpMessage into the BER bytes of a GET request or answer and back, and reads dotted
 * identifier text into parts. Encoding works from the inside out, because an element carries its
 * content's length in front of it; decoding goes from the outside in and demands that each level
 * is used up exactly. Requests and answers share the same code and differ only in the PDU tag that
 * the public functions pass. No state is kept between calls, and a refusal comes back as nullopt.
 */
#include "ports/snmp_message.h"

#include "base/byte_io.h"

namespace {

// Definite lengths only: the short form below 128, else 0x81..0x84 and that many length bytes.
void PutLength(CByteWriter& out, std::size_t length)
{
    // Below 128 the byte is the length itself. From 128 on its high bit would be taken for the
    // long-form mark, so 128 is written as 81 80.
    if (length < 0x80) {
        out.u8(static_cast<std::uint8_t>(length));
        return;
    }
    // The fewest length bytes that hold the value, most significant first: 300 is 0x012C, so count
    // is 2 and the output is 82 01 2C.
    int count = length <= 0xFF ? 1 : length <= 0xFFFF ? 2 : length <= 0xFFFFFF ? 3 : 4;
    out.u8(static_cast<std::uint8_t>(0x80 | count));
    for (int shift = (count - 1) * 8; shift >= 0; shift -= 8)
        out.u8(static_cast<std::uint8_t>(length >> shift));
}

void PutTlv(CByteWriter& out, std::uint8_t tag, std::span<const std::uint8_t> content)
{
    out.u8(tag);
    PutLength(out, content.size());
    out.bytes(content);
}

// Two's complement, big-endian, in the fewest bytes that keep the sign.
std::vector<std::uint8_t> IntegerContent(std::int32_t value)
{
    std::vector<std::uint8_t> bytes;
    auto bits = static_cast<std::uint32_t>(value);
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.push_back(static_cast<std::uint8_t>(bits >> shift));
    // Drops a leading byte only while the next one carries the same sign bit. 128 shrinks from 00
    // 00 00 80 to 00 80 and stops there, as a lone 80 would read back as -128. The size check
    // leaves one byte for 0.
    while (bytes.size() > 1 &&
           ((bytes[0] == 0x00 && (bytes[1] & 0x80) == 0) || (bytes[0] == 0xFF && (bytes[1] & 0x80) != 0)))
        bytes.erase(bytes.begin());
    return bytes;
}

void PutBase128(std::vector<std::uint8_t>& out, std::uint64_t value)
{
    // Ten groups of seven bits cover all 64 bits of the value. They are split off lowest first,
    // and the do loop gives 0 its one group.
    std::uint8_t groups[10];
    int count = 0;
    do {
        groups[count++] = static_cast<std::uint8_t>(value & 0x7F);
        value >>= 7;
    } while (value != 0);
    // Written back highest group first, with the high bit on every byte but the last: 5183 splits
    // into 0x3F and 0x28 and becomes A8 3F.
    while (count-- > 0)
        out.push_back(static_cast<std::uint8_t>(groups[count] | (count > 0 ? 0x80 : 0x00)));
}

std::optional<std::vector<std::uint8_t>> OidContent(const std::vector<std::uint32_t>& oid)
{
    // The first two parts share one number, 40 * X + Y, so 1.3 becomes 43. Y must stay below 40
    // under 0 and 1: 1.40 would give 80, which reads back as 2.0.
    if (oid.size() < 2 || oid[0] > 2 || (oid[0] < 2 && oid[1] >= 40))
        return std::nullopt;
    std::vector<std::uint8_t> content;
    // Widened before the multiplication: under 2 the second part may be close to the 32-bit limit,
    // and the sum would wrap.
    PutBase128(content, std::uint64_t{oid[0]} * 40 + oid[1]);
    for (std::size_t i = 2; i < oid.size(); ++i)
        PutBase128(content, oid[i]);
    return content;
}

std::optional<std::vector<std::uint8_t>> EncodeGet(const SSnmpMessage& message, std::uint8_t pduTag)
{
    auto oid = OidContent(message.m_oid);
    if (!oid)
        return std::nullopt;

    std::vector<std::uint8_t> binding;  // SEQUENCE { name OBJECT IDENTIFIER, value }
    CByteWriter bindingOut(binding);
    PutTlv(bindingOut, SNMP_TAG_OBJECT_ID, *oid);
    // Tag and content go out as the caller set them; the defaults give 05 00, the NULL that a GET
    // request carries.
    PutTlv(bindingOut, message.m_nValueTag, message.m_value);

    std::vector<std::uint8_t> bindings;  // SEQUENCE OF binding
    CByteWriter bindingsOut(bindings);
    PutTlv(bindingsOut, SNMP_TAG_SEQUENCE, binding);

    std::vector<std::uint8_t> pdu;  // request-id, error-status, error-index, bindings
    CByteWriter pduOut(pdu);
    PutTlv(pduOut, SNMP_TAG_INTEGER, IntegerContent(message.m_nRequestId));
    PutTlv(pduOut, SNMP_TAG_INTEGER, IntegerContent(message.m_nErrorStatus));
    PutTlv(pduOut, SNMP_TAG_INTEGER, IntegerContent(message.m_nErrorIndex));
    PutTlv(pduOut, SNMP_TAG_SEQUENCE, bindings);

    std::vector<std::uint8_t> body;  // version, community, PDU
    CByteWriter bodyOut(body);
    PutTlv(bodyOut, SNMP_TAG_INTEGER, IntegerContent(kSnmpVersion1));
    PutTlv(
        bodyOut, SNMP_TAG_OCTET_STRING,
        std::span(reinterpret_cast<const std::uint8_t*>(message.m_strCommunity.data()), message.m_strCommunity.size()));
    PutTlv(bodyOut, pduTag, pdu);

    std::vector<std::uint8_t> datagram;
    CByteWriter datagramOut(datagram);
    PutTlv(datagramOut, SNMP_TAG_SEQUENCE, body);
    return datagram;
}

// One TLV with a single-byte tag and a definite length that fits in what is left.
bool ReadTlv(CByteReader& in, std::uint8_t& tag, std::span<const std::uint8_t>& content)
{
    std::uint8_t first = 0;
    if (!in.u8(tag) || (tag & 0x1F) == 0x1F || !in.u8(first))
        return false;
    std::size_t length = first;
    if (first >= 0x80) {
        int count = first & 0x7F;
        // A count of 0 is the indefinite form (80). Leading zeros are tolerated: 82 00 05 reads as
        // 5.
        if (count == 0 || count > 4)
            return false;
        length = 0;
        for (int i = 0; i < count; ++i) {
            std::uint8_t byte = 0;
            if (!in.u8(byte))
                return false;
            length = (length << 8) | byte;
        }
    }
    // The content is a view into the input, so whatever must outlive the datagram has to be copied
    // out.
    return in.bytes(length, content);
}

bool ReadTagged(CByteReader& in, std::uint8_t expectedTag, std::span<const std::uint8_t>& content)
{
    std::uint8_t tag = 0;
    // A wrong tag is noticed only after the element has been consumed, so callers give up instead
    // of trying another tag on the same reader.
    return ReadTlv(in, tag, content) && tag == expectedTag;
}

bool ReadInteger(CByteReader& in, std::int32_t& value)
{
    std::span<const std::uint8_t> content;
    if (!ReadTagged(in, SNMP_TAG_INTEGER, content) || content.empty() || content.size() > 4)
        return false;
    // Starting from all ones extends the sign of a negative number to the missing bytes: the
    // single byte 80 gives FFFFFF80, which is -128, while 00 80 gives 128.
    std::uint32_t bits = (content[0] & 0x80) != 0 ? 0xFFFFFFFFu : 0u;
    for (std::uint8_t byte : content)
        bits = (bits << 8) | byte;
    value = static_cast<std::int32_t>(bits);
    return true;
}

bool ReadOid(CByteReader& in, std::vector<std::uint32_t>& oid)
{
    std::span<const std::uint8_t> content;
    if (!ReadTagged(in, SNMP_TAG_OBJECT_ID, content) || content.empty())
        return false;
    std::vector<std::uint32_t> parts;
    std::uint64_t value = 0;
    bool inPart = false;
    for (std::uint8_t byte : content) {
        if (!inPart && byte == 0x80)  // a part may not start with an empty group
            return false;
        value = (value << 7) | (byte & 0x7F);
        // The first encoded part holds 40 * X + Y, so it may exceed 32 bits by up to 80.
        std::uint64_t limit = parts.empty() ? 0xFFFFFFFFull + 80 : 0xFFFFFFFFull;
        // Tested after every byte, which also keeps a long run of continuation bytes from
        // overflowing the 64-bit value.
        if (value > limit)
            return false;
        inPart = (byte & 0x80) != 0;
        if (inPart)
            continue;
        if (parts.empty()) {
            // Undoes 40 * X + Y: 43 gives 1 and 3. From 80 on X is 2 however large the number, so
            // 1079 gives 2 and 999.
            std::uint64_t first = value < 40 ? 0 : value < 80 ? 1 : 2;
            parts.push_back(static_cast<std::uint32_t>(first));
            value -= first * 40;
        }
        parts.push_back(static_cast<std::uint32_t>(value));
        value = 0;
    }
    // The content ended on a byte that announced another one.
    if (inPart)
        return false;
    oid = std::move(parts);
    return true;
}

std::optional<SSnmpMessage> DecodeGet(std::span<const std::uint8_t> datagram, std::uint8_t pduTag)
{
    CByteReader outer(datagram);
    std::span<const std::uint8_t> body;
    if (!ReadTagged(outer, SNMP_TAG_SEQUENCE, body) || !outer.AtEnd())
        return std::nullopt;

    SSnmpMessage message;
    CByteReader bodyIn(body);
    std::int32_t version = -1;
    std::span<const std::uint8_t> community, pdu;
    if (!ReadInteger(bodyIn, version) || version != kSnmpVersion1 ||
        !ReadTagged(bodyIn, SNMP_TAG_OCTET_STRING, community) || !ReadTagged(bodyIn, pduTag, pdu) || !bodyIn.AtEnd())
        return std::nullopt;
    message.m_strCommunity.assign(community.begin(), community.end());

    CByteReader pduIn(pdu);
    std::span<const std::uint8_t> bindings;
    // The error status is only read, not judged: an answer that reports an error still decodes,
    // and the caller has to look at the field.
    if (!ReadInteger(pduIn, message.m_nRequestId) || !ReadInteger(pduIn, message.m_nErrorStatus) ||
        !ReadInteger(pduIn, message.m_nErrorIndex) || !ReadTagged(pduIn, SNMP_TAG_SEQUENCE, bindings) || !pduIn.AtEnd())
        return std::nullopt;

    CByteReader bindingsIn(bindings);
    std::span<const std::uint8_t> binding;
    if (!ReadTagged(bindingsIn, SNMP_TAG_SEQUENCE, binding) || !bindingsIn.AtEnd())
        return std::nullopt;

    CByteReader bindingIn(binding);
    std::span<const std::uint8_t> value;
    // 0x20 is BER's constructed bit, so a SEQUENCE (0x30) as the value is refused.
    if (!ReadOid(bindingIn, message.m_oid) || !ReadTlv(bindingIn, message.m_nValueTag, value) ||
        (message.m_nValueTag & 0x20) != 0 || !bindingIn.AtEnd())
        return std::nullopt;
    message.m_value.assign(value.begin(), value.end());
    return message;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> EncodeSnmpGetRequest(const SSnmpMessage& message)
{
    return EncodeGet(message, SNMP_TAG_GET_REQUEST);
}

std::optional<std::vector<std::uint8_t>> EncodeSnmpGetResponse(const SSnmpMessage& message)
{
    return EncodeGet(message, SNMP_TAG_GET_RESPONSE);
}

std::optional<SSnmpMessage> DecodeSnmpGetRequest(std::span<const std::uint8_t> datagram)
{
    return DecodeGet(datagram, SNMP_TAG_GET_REQUEST);
}

std::optional<SSnmpMessage> DecodeSnmpGetResponse(std::span<const std::uint8_t> datagram)
{
    return DecodeGet(datagram, SNMP_TAG_GET_RESPONSE);
}

std::optional<std::vector<std::uint32_t>> ParseOidText(const std::string& text)
{
    std::size_t pos = (!text.empty() && text[0] == '.') ? 1 : 0;
    std::vector<std::uint32_t> parts;
    while (true) {
        std::uint64_t value = 0;
        std::size_t start = pos;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            value = value * 10 + static_cast<std::uint64_t>(text[pos] - '0');
            // Checked after each digit, so the 64-bit value cannot wrap however long the number
            // is.
            if (value > 0xFFFFFFFFu)
                return std::nullopt;
            ++pos;
        }
        // Catches empty text, a lone dot, "1..3" and a trailing dot, after which the loop comes
        // round once more with nothing left.
        if (pos == start)
            return std::nullopt;
        parts.push_back(static_cast<std::uint32_t>(value));
        // Only the syntax is settled here: "5.1" or a single "1" is returned, and OidContent
        // refuses it when the message is encoded.
        if (pos == text.size())
            return parts;
        if (text[pos] != '.')
            return std::nullopt;
        ++pos;
    }
}
