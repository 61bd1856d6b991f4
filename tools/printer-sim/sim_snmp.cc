/*
 * Answers SNMP GET requests one datagram at a time: decode, compare the community, look up the
 * object, encode and send. Malformed requests and wrong communities are logged and get no reply,
 * while an unknown object gets an error reply. The identification text is fetched from the printer
 * for each request, so it follows the current mode and version.
 */
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "ports/snmp_message.h"
#include "tools/printer-sim/sim_services.h"

namespace {

// The objects that hold the identification text (LPR interfaces, raw-port interfaces).
const char* const kIdentificationOids[] = {".1.3.6.1.4.1.5183.2.2.2.1.24.1", ".1.3.6.1.4.1.30907.3.2.1.1"};
constexpr std::int32_t kSnmpNoSuchName = 2;

// Writes the dotted form with a leading dot, as in kIdentificationOids: the parts 1, 3, 6 become
// ".1.3.6".
std::string OidText(const std::vector<std::uint32_t>& oid)
{
    std::string text;
    for (std::uint32_t part : oid)
        text += "." + std::to_string(part);
    return text;
}

}  // namespace

void ServeSnmp(const CSimSocket& socket, int stopFd, CSimPrinter& printer, CSimLog& log, const std::string& community)
{
    std::vector<std::vector<std::uint32_t>> served;
    for (const char* text : kIdentificationOids)
        served.push_back(ParseOidText(text).value());
    // Larger than any UDP payload over IPv4 (65507 bytes), so a request is not cut off by the
    // buffer.
    std::vector<std::uint8_t> datagram(65536);
    for (;;) {
        if (!WaitReadable(socket.Fd(), stopFd))
            return;
        sockaddr_in from{};
        // Set afresh on each pass, since recvfrom overwrites it with the size of the sender's
        // address.
        socklen_t fromSize = sizeof from;
        ssize_t got =
            ::recvfrom(socket.Fd(), datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromSize);
        // A failed receive returns to WaitReadable, where a stop is still noticed.
        if (got < 0)
            continue;
        std::string peer = EndpointText(from.sin_addr.s_addr, from.sin_port);
        auto request = DecodeSnmpGetRequest({datagram.data(), static_cast<std::size_t>(got)});
        if (!request) {
            log.Line("snmp: malformed or unsupported datagram of " + std::to_string(got) + " bytes from " + peer +
                     "; ignored");
            continue;
        }
        // An agent stays silent towards a wrong community, as a real one does.
        if (request->m_strCommunity != community) {
            log.Line("snmp: get " + OidText(request->m_oid) + " from " + peer +
                     " with a wrong community; not answered");
            continue;
        }
        // The answer starts as a copy, so whatever is not overwritten below, such as the community
        // and the object, goes back as it was asked.
        SSnmpMessage answer = *request;
        std::string outcome;
        bool known = false;
        for (const auto& oid : served)
            known = known || request->m_oid == oid;
        if (known) {
            // This call also finishes an installation that is due, so a client that keeps polling
            // sees the new version without any other trigger.
            std::string text = printer.IdentificationText();
            answer.m_nValueTag = SNMP_TAG_OCTET_STRING;
            answer.m_value.assign(text.begin(), text.end());
            outcome = "answered \"" + text + "\"";
        } else {
            answer.m_nErrorStatus = kSnmpNoSuchName;
            // Error indexes count from 1, and the request carries a single object.
            answer.m_nErrorIndex = 1;
            answer.m_nValueTag = SNMP_TAG_NULL;
            answer.m_value.clear();
            outcome = "no such object";
        }
        auto bytes = EncodeSnmpGetResponse(answer);
        if (!bytes) {
            log.Line("snmp: cannot encode the answer to " + peer);
            continue;
        }
        if (::sendto(socket.Fd(), bytes->data(), bytes->size(), 0, reinterpret_cast<sockaddr*>(&from), fromSize) < 0)
            outcome += " (send failed: " + std::string(std::strerror(errno)) + ")";
        log.Line("snmp: get " + OidText(request->m_oid) + " from " + peer + ": " + outcome);
    }
}
