#pragma once
// A socket layer that records what ports do with their sockets, for tests that need the shape of
// the calls (send sizes, order of connect, send and close) rather than a real peer.
#include <algorithm>
#include <cerrno>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/socket.h"

class CFakeSocketLayer : public ISocketLayer {
public:
    // Every call, in order: "connect <port>", "send <count>", "receive", "close".
    std::vector<std::string> m_events;
    // Every byte sent, over all sockets.
    std::vector<std::uint8_t> m_sent;
    bool m_bRefuseConnect = false;
    // Sends fail (EPIPE) once this many bytes have gone in total.
    std::optional<std::size_t> m_failSendAt;
    // Answers of Receive, one reply each; an empty reply is the peer closing. Default: one 0x00.
    std::deque<std::vector<std::uint8_t>> m_replies;
    std::optional<std::uint16_t> m_servicePort;

    std::unique_ptr<ITcpSocket> CreateTcpSocket(std::chrono::milliseconds) override;
    std::optional<std::uint16_t> LookupServicePort(const std::string&, const std::string&) override
    {
        return m_servicePort;
    }
};

class CFakeTcpSocket : public ITcpSocket {
public:
    explicit CFakeTcpSocket(CFakeSocketLayer& layer) : m_layer(layer) {}
    ~CFakeTcpSocket() override { Close(); }

    SSocketResult Connect(std::uint32_t, std::uint16_t port) override
    {
        m_layer.m_events.push_back("connect " + std::to_string(port));
        if (m_layer.m_bRefuseConnect)
            return SSocketResult::Failed(ECONNREFUSED, "connect");
        m_bOpen = true;
        return SSocketResult::Done(0);
    }
    SSocketResult Send(const std::uint8_t* data, std::size_t count) override
    {
        m_layer.m_events.push_back("send " + std::to_string(count));
        std::size_t allowed = count;
        if (m_layer.m_failSendAt)
            allowed = std::min(count, *m_layer.m_failSendAt - std::min(*m_layer.m_failSendAt, m_layer.m_sent.size()));
        m_layer.m_sent.insert(m_layer.m_sent.end(), data, data + allowed);
        if (allowed < count)
            return SSocketResult::Failed(EPIPE, "send", allowed);
        return SSocketResult::Done(count);
    }
    SSocketResult Receive(std::uint8_t* buffer, std::size_t capacity) override
    {
        m_layer.m_events.push_back("receive");
        std::vector<std::uint8_t> reply{0x00};
        if (!m_layer.m_replies.empty()) {
            reply = m_layer.m_replies.front();
            m_layer.m_replies.pop_front();
        }
        std::size_t count = std::min(capacity, reply.size());
        std::copy(reply.begin(), reply.begin() + static_cast<std::ptrdiff_t>(count), buffer);
        return SSocketResult::Done(count);
    }
    void Close() override
    {
        if (m_bOpen)
            m_layer.m_events.push_back("close");
        m_bOpen = false;
    }

private:
    CFakeSocketLayer& m_layer;
    bool m_bOpen = false;
};

inline std::unique_ptr<ITcpSocket> CFakeSocketLayer::CreateTcpSocket(std::chrono::milliseconds)
{
    return std::make_unique<CFakeTcpSocket>(*this);
}
