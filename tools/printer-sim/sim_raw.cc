/*
 * Serves the raw ports, each with a loop that accepts one connection, reads it, hands the bytes to
 * the printer and goes on to the next. The boot port acts after 25 bytes, whereas the data port
 * needs the sender's close to know that the image is complete. Either loop ends when accepting or
 * reading reports a stop.
 */
#include <vector>

#include "tools/printer-sim/sim_services.h"

void ServeBootPort(const CSimSocket& listener, int stopFd, CSimPrinter& printer, CSimLog& log, int port)
{
    const std::string via = "raw " + std::to_string(port);
    for (;;) {
        CSimSocket socket;
        std::string peer;
        if (!AcceptConnection(listener, stopFd, socket, peer))
            return;
        log.Line(via + ": connection from " + peer);
        CSimConnection connection(std::move(socket), stopFd);
        // The printer acts on the packet as soon as it is complete, even while the sender keeps
        // the connection open (the Ethernet4 port holds it for 21 seconds).
        std::string packet;
        connection.ReadExact(25, packet);
        if (connection.Stopped())
            return;
        if (packet.empty()) {
            log.Line(via + ": connection closed without data");
            continue;
        }
        // A packet cut short is passed on as well; CheckBootPacket rejects it and the printer logs
        // its size.
        printer.OnBootPacket(std::vector<std::uint8_t>(packet.begin(), packet.end()), via);
        std::string rest;
        std::uint64_t extra = 0;
        // Waits for the sender to close before the next connection is accepted; the bytes are only
        // counted, for the log line.
        if (!connection.ReadToEnd(0, rest, extra))
            return;
        log.Line(via + ": connection closed" +
                 (extra != 0 ? ", " + std::to_string(extra) + " bytes after the packet ignored" : std::string()));
    }
}

void ServeDataPort(const CSimSocket& listener, int stopFd, CSimPrinter& printer, CSimLog& log)
{
    const std::string via = "raw 9100";
    for (;;) {
        CSimSocket socket;
        std::string peer;
        if (!AcceptConnection(listener, stopFd, socket, peer))
            return;
        log.Line(via + ": connection from " + peer);
        CSimConnection connection(std::move(socket), stopFd);
        std::string image;
        std::uint64_t total = 0;
        if (!connection.ReadToEnd(kMaxImageBytes, image, total)) {
            log.Line(via + ": stopped after " + std::to_string(total) + " bytes; dropped");
            return;
        }
        // A stream of exactly 67108864 bytes (64 MiB) is still taken. One byte more and the whole
        // stream is dropped, so the printer is not given a truncated image.
        if (total > kMaxImageBytes) {
            log.Line(via + ": " + std::to_string(total) + " bytes is more than the printer takes; dropped");
            continue;
        }
        if (total == 0) {
            log.Line(via + ": connection closed without data");
            continue;
        }
        printer.OnImage(image, via);
    }
}
