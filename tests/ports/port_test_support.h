#pragma once
// Loopback peers and a context for the network port tests. Every test gives its peers addresses
// of its test process's own block (TestAddress), so fixed ports never collide between tests run
// in parallel, nor with another copy of the suite.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/clock.h"
#include "fakes/test_addresses.h"
#include "platform/linux/socket_linux.h"
#include "platform/linux/udp_linux.h"
#include "platform/settings.h"
#include "ports/network_context.h"
#include "ports/port_settings.h"

inline std::string HexDump(const std::vector<std::uint8_t>& bytes)
{
    static const char* digits = "0123456789ABCDEF";
    std::string text;
    for (std::uint8_t byte : bytes) {
        if (!text.empty())
            text += ' ';
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

inline std::vector<std::uint8_t> Bytes(std::string_view text)
{
    return {text.begin(), text.end()};
}

// The real socket layer, with the services database answer chosen by the test.
class CLoopbackSocketLayer : public ISocketLayer {
public:
    std::unique_ptr<ITcpSocket> CreateTcpSocket(std::chrono::milliseconds limit) override
    {
        return PosixSocketLayer().CreateTcpSocket(limit);
    }
    std::optional<std::uint16_t> LookupServicePort(const std::string&, const std::string&) override
    {
        return m_lprPort;
    }
    std::optional<std::uint16_t> m_lprPort;
};

// A clock whose sleeps return at once and are recorded.
class CRecordingClock : public IClock {
public:
    void Sleep(std::chrono::milliseconds duration) override
    {
        m_sleeps.push_back(duration);
        if (m_onSleep)
            m_onSleep(duration);
        m_now += duration;
    }
    std::chrono::steady_clock::time_point Now() override { return m_now; }
    std::vector<std::chrono::milliseconds> m_sleeps;
    std::function<void(std::chrono::milliseconds)> m_onSleep;

private:
    std::chrono::steady_clock::time_point m_now{};
};

// The test's settings over the build's defaults, and the real sockets.
struct CTestNetwork {
    CTestNetwork()
    {
        m_context.m_pSockets = &m_sockets;
        m_context.m_pDatagrams = &PosixDatagramTransport();
        m_context.m_pClock = &m_clock;
        m_context.m_pSettings = &m_settings;
    }
    CMemorySettings m_user;
    CBuildConfigSettings m_defaults;
    CLayeredSettings m_settings{m_user, m_defaults};
    CLoopbackSocketLayer m_sockets;
    CRecordingClock m_clock;
    SNetworkContext m_context;
};

// A TCP listener on a loopback address whose handler serves the connections on a thread.
class CTcpPeer {
public:
    using Handler = std::function<void(int fd)>;

    CTcpPeer(std::uint32_t netAddress, std::uint16_t port, const Handler& handler, int connections = 1)
    {
        m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = netAddress;
        m_bListening =
            bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(m_listener, 4) == 0;
        EXPECT_TRUE(m_bListening) << "cannot listen on the test address, errno " << errno;
        if (!m_bListening)
            return;
        m_thread = std::thread([this, handler, connections] {
            for (int i = 0; i < connections; ++i) {
                pollfd entry{m_listener, POLLIN, 0};
                if (poll(&entry, 1, 20000) <= 0)
                    return;
                int fd = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0)
                    return;
                ++m_nAccepted;
                handler(fd);
                close(fd);
            }
        });
    }
    ~CTcpPeer()
    {
        if (m_thread.joinable())
            m_thread.join();
        if (m_listener >= 0)
            close(m_listener);
    }
    // Waits until the handler has finished its connections.
    void Join()
    {
        if (m_thread.joinable())
            m_thread.join();
    }
    int Accepted() const { return m_nAccepted; }

    // Reads exactly `count` bytes; false when the connection ended first.
    static bool ReadExactly(int fd, std::vector<std::uint8_t>& out, std::size_t count)
    {
        std::size_t start = out.size();
        out.resize(start + count);
        std::size_t got = 0;
        while (got < count) {
            ssize_t n = recv(fd, out.data() + start + got, count - got, 0);
            if (n <= 0) {
                out.resize(start + got);
                return false;
            }
            got += static_cast<std::size_t>(n);
        }
        return true;
    }
    // Reads up to and including the next line feed.
    static bool ReadLine(int fd, std::vector<std::uint8_t>& out)
    {
        std::uint8_t byte = 0;
        while (recv(fd, &byte, 1, 0) == 1) {
            out.push_back(byte);
            if (byte == '\n')
                return true;
        }
        return false;
    }
    static std::vector<std::uint8_t> ReadAll(int fd)
    {
        std::vector<std::uint8_t> out;
        std::uint8_t buffer[65536];
        ssize_t n;
        while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0)
            out.insert(out.end(), buffer, buffer + n);
        return out;
    }
    static void Write(int fd, std::uint8_t byte) { (void)send(fd, &byte, 1, MSG_NOSIGNAL); }

private:
    int m_listener = -1;
    bool m_bListening = false;
    std::atomic<int> m_nAccepted{0};
    std::thread m_thread;
};
