// The BER codec of the SNMP GET messages: golden bytes, round trips, strict rejection.
#include "ports/snmp_message.h"

#include "ports/port_test_support.h"

namespace {

// Builds a new message for each caller, so a test can alter one field, as the encoder test does
// with m_oid. The values are fixed because kGoldenRequest spells out the encoding of exactly this
// message.
SSnmpMessage RawIdRequest()
{
    SSnmpMessage message;
    message.m_strCommunity = "orchid";
    message.m_nRequestId = 1;
    message.m_oid = {1, 3, 6, 1, 4, 1, 30907, 3, 2, 1, 1};
    return message;
}

// Written out by hand from the BER rules: SEQUENCE { version 0, "orchid", GetRequest { id 1,
// status 0, index 0, { { OID, NULL } } } }; 30907 is 81 F1 3B in base 128.
const char* kGoldenRequest =
    "30 2A 02 01 00 04 06 6F 72 63 68 69 64 A0 1D 02 01 01 02 01 00 02 01 00 30 12 30 10 06 0C "
    "2B 06 01 04 01 81 F1 3B 03 02 01 01 05 00";

TEST(SnmpMessage, GetRequestGoldenBytes)
{
    auto bytes = EncodeSnmpGetRequest(RawIdRequest());
    ASSERT_TRUE(bytes);
    EXPECT_EQ(HexDump(*bytes), kGoldenRequest);
    auto decoded = DecodeSnmpGetRequest(*bytes);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->m_strCommunity, "orchid");
    EXPECT_EQ(decoded->m_nRequestId, 1);
    EXPECT_EQ(decoded->m_oid, RawIdRequest().m_oid);
    EXPECT_EQ(decoded->m_nValueTag, SNMP_TAG_NULL);
}

TEST(SnmpMessage, ResponseRoundTripsLongValuesAndWideIntegers)
{
    // The request ids sit where a signed BER integer changes length: -1 fits one byte, 128 needs
    // two (00 80), -129 gives FF 7F, and 0x00800000 needs a leading 00 or it would read as
    // negative. The OIDs do the same in base 128: 2.999 starts with one shared number, 2 * 40 +
    // 999 = 1079, sent as 88 37, while 127 takes one byte, 128 two and 16384 three.
    struct SCase {
        std::int32_t requestId;
        std::size_t valueSize;  // 127 and 128 straddle the short length form, 300 needs two bytes
        std::vector<std::uint32_t> oid;
    } cases[] = {
        {0x7FFFFFFF, 0, {1, 3, 6, 1, 4, 1, 5183, 2, 2, 2, 1, 24, 1}},
        {-1, 127, {0, 0}},
        {128, 128, {2, 999, 0xFFFFFFFF}},
        {-129, 300, {1, 39, 127, 128, 16383, 16384}},
        {0x00800000, 70000, {1, 3}},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.valueSize);
        SSnmpMessage answer;
        answer.m_strCommunity = "orchid";
        answer.m_nRequestId = c.requestId;
        // Status and index differ from each other and from zero, so swapped or dropped fields
        // show.
        answer.m_nErrorStatus = 5;
        answer.m_nErrorIndex = 1;
        answer.m_oid = c.oid;
        answer.m_nValueTag = SNMP_TAG_OCTET_STRING;
        for (std::size_t i = 0; i < c.valueSize; ++i)
            answer.m_value.push_back(static_cast<std::uint8_t>(i));
        auto bytes = EncodeSnmpGetResponse(answer);
        ASSERT_TRUE(bytes);
        auto decoded = DecodeSnmpGetResponse(*bytes);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->m_nRequestId, c.requestId);
        EXPECT_EQ(decoded->m_nErrorStatus, 5);
        EXPECT_EQ(decoded->m_nErrorIndex, 1);
        EXPECT_EQ(decoded->m_oid, c.oid);
        EXPECT_EQ(decoded->m_value, answer.m_value);
        EXPECT_FALSE(DecodeSnmpGetRequest(*bytes)) << "a response is not a request";
    }
}

TEST(SnmpMessage, EncoderRefusesIdentifiersBerCannotHold)
{
    // The first two parts share one number, 40 * first + second, so both are needed, the first may
    // be at most 2, and under 0 or 1 the second must stay below 40. Otherwise two OIDs would
    // collide: 1.40 gives 80, which is also 2.0.
    for (const auto& oid : std::vector<std::vector<std::uint32_t>>{{}, {1}, {3, 1}, {1, 40}, {0, 40}}) {
        SSnmpMessage message = RawIdRequest();
        message.m_oid = oid;
        EXPECT_FALSE(EncodeSnmpGetRequest(message)) << oid.size();
    }
}

// Reads HexDump's layout back: two digits and one separator, so i moves by 3. The last pair has no
// separator after it, hence the bound i + 1.
std::vector<std::uint8_t> Hex(const std::string& text)
{
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < text.size(); i += 3)
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    return bytes;
}

TEST(SnmpMessage, DecoderRejectsMalformedMessages)
{
    const std::vector<std::uint8_t> good = Hex(kGoldenRequest);
    ASSERT_TRUE(DecodeSnmpGetRequest(good));
    // Every proper prefix of the 44 bytes, from the empty one to 43 bytes, has to fail.
    for (std::size_t size = 0; size < good.size(); ++size)
        EXPECT_FALSE(DecodeSnmpGetRequest({good.data(), size})) << "truncated to " << size;

    // The golden request with `replaced` bytes at `offset` replaced; the enclosing lengths at
    // `lengths` follow the change of size, so that only the replaced part is at fault.
    auto with = [&](std::size_t offset, std::vector<std::uint8_t> replacement, std::size_t replaced = 1,
                    const std::vector<std::size_t>& lengths = {}) {
        std::vector<std::uint8_t> bytes = good;
        // The unsigned subtraction may wrap, but the cast to one byte brings it right: one byte in
        // place of three turns 0x2A into 0x28. The lengths stay below 0x80 in these cases, so they
        // keep their one-byte form.
        for (std::size_t at : lengths)
            bytes[at] = static_cast<std::uint8_t>(bytes[at] + replacement.size() - replaced);
        bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                    bytes.begin() + static_cast<std::ptrdiff_t>(offset + replaced));
        bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(offset), replacement.begin(), replacement.end());
        return bytes;
    };
    const std::vector<std::size_t> pdu = {1, 14};              // message, PDU
    const std::vector<std::size_t> oid = {1, 14, 25, 27, 29};  // ... bindings, binding, OID
    std::vector<std::uint8_t> trailing = good;
    trailing.push_back(0x00);
    // The five-byte length still says 42 and the five-byte id still says 1, so only their form is
    // wrong. In the part above 32 bits, 90 80 80 80 80 01 is 2^39 + 1, which would pass as 1 if
    // the high bits were lost.
    struct SCase {
        const char* name;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"a byte after the message", trailing},
        {"outer length too long", with(1, {0x2B})},
        {"outer length indefinite", with(1, {0x80})},
        {"outer length of five bytes", with(1, {0x85, 0, 0, 0, 0, 0x2A})},
        {"outer length 2^32 - 1", with(1, {0x84, 0xFF, 0xFF, 0xFF, 0xFF})},
        {"version 1 (SNMPv2c)", with(4, {0x01})},
        {"version as an octet string", with(2, {0x04})},
        {"high tag number form", with(13, {0xBF})},
        {"PDU length beyond the message", with(14, {0x1E})},
        {"request id of five bytes", with(15, {0x02, 0x05, 0x00, 0x00, 0x00, 0x00, 0x01}, 3, pdu)},
        {"request id of no bytes", with(15, {0x02, 0x00}, 3, pdu)},
        {"OID ends inside a part", with(39, {0x82}, 3, oid)},
        {"OID part starts with an empty group", with(35, {0x80, 0x81}, 1, oid)},
        {"OID part above 32 bits", with(35, {0x90, 0x80, 0x80, 0x80, 0x80, 0x01}, 3, oid)},
        {"constructed value", with(42, {0x30})},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(DecodeSnmpGetRequest(c.bytes)) << HexDump(c.bytes);
    }
}

TEST(SnmpMessage, ParseOidText)
{
    using Oid = std::vector<std::uint32_t>;
    EXPECT_EQ(ParseOidText(".1.3.6.1.4.1.5183.2.2.2.1.24.1"), (Oid{1, 3, 6, 1, 4, 1, 5183, 2, 2, 2, 1, 24, 1}));
    EXPECT_EQ(ParseOidText("1.3.4294967295"), (Oid{1, 3, 4294967295u}));
    // One leading dot is optional, but empty parts are refused, and 4294967296 is 2^32, one above
    // the largest part.
    for (const char* bad : {"", ".", "1..3", "1.3.", "1.x", "1.3.4294967296", " 1.3"})
        EXPECT_FALSE(ParseOidText(bad)) << bad;
}

}  // namespace
