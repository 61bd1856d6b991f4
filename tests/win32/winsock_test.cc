// The Winsock forms of the socket layer and the datagram transport against real peers on
// 127.0.0.1 (ephemeral ports: Wine answers UDP from 127.0.0.1 whatever 127.x address is bound).
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <thread>

#include "platform/network_stack.h"
#include "platform/win32/socket_win32.h"
#include "platform/win32/udp_win32.h"
#include "platform/win32/winsock_error_win32.h"

namespace {

using namespace std::chrono_literals;

// Drives the socket layer and the datagram transport against plain Winsock sockets in the same
// process. A test binds its peer with BindLoopback, learns the port and then connects or sends to
// it; peers that must answer run in a thread that is joined before the results are compared.
// Failures are expected as errno values, not as Winsock codes, and a table at the end checks that
// translation by itself. The fixture starts the network stack once, before its first test makes a
// socket.
const std::uint32_t kLoopback = htonl(INADDR_LOOPBACK);

class CSocketGuard {
public:
    explicit CSocketGuard(SOCKET socket) : m_socket(socket) {}
    ~CSocketGuard() { Close(); }
    // Forgets the handle after closing it, so a test can close early and the destructor then does
    // nothing.
    void Close()
    {
        if (m_socket != INVALID_SOCKET)
            closesocket(m_socket);
        m_socket = INVALID_SOCKET;
    }
    SOCKET Get() const { return m_socket; }

private:
    SOCKET m_socket;
};

// A socket of `type` bound to 127.0.0.1 on an ephemeral port; the port in host byte order.
std::uint16_t BindLoopback(SOCKET socket)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = kLoopback;
    // EXPECT rather than ASSERT, because a fatal assertion can only stand in a function that
    // returns void.
    EXPECT_EQ(bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    int size = sizeof address;
    // Port 0 in the zeroed address lets the system choose, so the address is read back to learn
    // which port it took.
    getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size);
    return ntohs(address.sin_port);
}

class WinsockTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(StartNetworkStack()); }
};

TEST_F(WinsockTest, TcpExchangeReachesThePeerAndReportsItsClose)
{
    CSocketGuard listener(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    const std::uint16_t port = BindLoopback(listener.Get());
    // Listening before Connect is enough: the backlog takes the connection even if the thread has
    // not reached accept yet.
    ASSERT_EQ(listen(listener.Get(), 1), 0);
    std::string received;
    std::thread peer([&] {
        CSocketGuard connection(accept(listener.Get(), nullptr, nullptr));
        char buffer[256];
        int n = recv(connection.Get(), buffer, sizeof buffer, 0);
        if (n > 0)
            received.assign(buffer, static_cast<std::size_t>(n));
        // The length is explicit because the text starts with a zero byte. Leaving the thread
        // closes the connection, which the last receive of the test looks for.
        send(connection.Get(), "\0ack", 4, 0);
    });

    auto socket = WinsockSocketLayer().CreateTcpSocket(2s);
    ASSERT_TRUE(socket->Connect(kLoopback, port).Ok());
    const std::string job = "\x02queue\n";
    EXPECT_EQ(socket->Send(reinterpret_cast<const std::uint8_t*>(job.data()), job.size()).m_nCount, job.size());
    std::array<std::uint8_t, 16> answer{};
    std::size_t got = 0;
    // TCP may deliver the four bytes in pieces, such as one and then three. A count of zero would
    // mean an early close and fails the test, as the loop could not end.
    while (got < 4) {
        auto result = socket->Receive(answer.data() + got, answer.size() - got);
        ASSERT_TRUE(result.Ok()) << result.m_pszCall << " " << result.m_nError;
        ASSERT_GT(result.m_nCount, 0u);
        got += result.m_nCount;
    }
    // The thread writes received, so it may be read only after the join.
    peer.join();
    EXPECT_EQ(received, job);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(answer.data()), 4), std::string("\0ack", 4));
    // The peer has closed: a receive of zero bytes.
    auto closed = socket->Receive(answer.data(), answer.size());
    EXPECT_TRUE(closed.Ok());
    EXPECT_EQ(closed.m_nCount, 0u);
}

TEST_F(WinsockTest, TcpFailuresCarryErrnoValues)
{
    // A port that nobody listens on: bound, then closed again.
    CSocketGuard probe(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    const std::uint16_t closedPort = BindLoopback(probe.Get());
    probe.Close();
    auto refused = WinsockSocketLayer().CreateTcpSocket(5s);
    auto result = refused->Connect(kLoopback, closedPort);
    EXPECT_EQ(result.m_nError, ECONNREFUSED);
    EXPECT_STREQ(result.m_pszCall, "connect");

    auto unspecified = WinsockSocketLayer().CreateTcpSocket(1s);
    EXPECT_EQ(unspecified->Connect(htonl(INADDR_ANY), 515).m_nError, EADDRNOTAVAIL);
    std::uint8_t byte = 0;
    // The failed connect left this socket without a peer.
    EXPECT_EQ(unspecified->Send(&byte, 1).m_nError, ENOTCONN);

    // A peer that accepts and stays silent: the receive gives up after the socket's time limit.
    CSocketGuard listener(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    const std::uint16_t port = BindLoopback(listener.Get());
    ASSERT_EQ(listen(listener.Get(), 1), 0);
    auto silent = WinsockSocketLayer().CreateTcpSocket(300ms);
    // No accept is called; the system completes the connection from the listen queue.
    ASSERT_TRUE(silent->Connect(kLoopback, port).Ok());
    EXPECT_EQ(silent->Receive(&byte, 1).m_nError, ETIMEDOUT);
}

TEST_F(WinsockTest, ServicesDatabaseKnowsThePrinterService)
{
    EXPECT_EQ(WinsockSocketLayer().LookupServicePort("printer", "tcp"), std::optional<std::uint16_t>(515));
    // An unknown name has to give no value rather than port 0.
    EXPECT_EQ(WinsockSocketLayer().LookupServicePort("no-such-service-qx70", "tcp"), std::nullopt);
}

TEST_F(WinsockTest, DatagramExchangeTakesOnlyTheAddressedPeersAnswer)
{
    CSocketGuard agent(socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
    const std::uint16_t port = BindLoopback(agent.Get());
    CSocketGuard stranger(socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
    BindLoopback(stranger.Get());
    std::thread peer([&] {
        char buffer[512];
        sockaddr_in from{};
        int size = sizeof from;
        int n = recvfrom(agent.Get(), buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &size);
        // First an answer from another port, which must be ignored, then the agent's own.
        sendto(stranger.Get(), "stranger", 8, 0, reinterpret_cast<sockaddr*>(&from), size);
        // Gives the stranger's datagram time to arrive first; otherwise the agent's answer might
        // win and the test would prove nothing.
        std::this_thread::sleep_for(50ms);
        if (n > 0)
            sendto(agent.Get(), buffer, n, 0, reinterpret_cast<sockaddr*>(&from), size);
    });
    const std::vector<std::uint8_t> request{0x30, 0x03, 0x02, 0x01, 0x00};
    std::vector<std::uint8_t> answer;
    auto result = WinsockDatagramTransport().Exchange(kLoopback, port, request, 2s, answer);
    peer.join();
    ASSERT_TRUE(result.Ok()) << result.m_pszCall << " " << result.m_nError;
    // The agent echoes the request, so other content would show that the stranger's eight bytes
    // were taken.
    EXPECT_EQ(answer, request);
}

TEST_F(WinsockTest, DatagramExchangeFailures)
{
    // Bound but never read: a port nobody holds could bring back a port-unreachable error instead
    // of a time-out.
    CSocketGuard silent(socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
    const std::uint16_t port = BindLoopback(silent.Get());
    std::vector<std::uint8_t> answer{0xAA};
    const std::vector<std::uint8_t> request{0x30, 0x00};
    EXPECT_EQ(WinsockDatagramTransport().Exchange(kLoopback, port, request, 200ms, answer).m_nError, ETIMEDOUT);
    // The byte put in beforehand must survive a failed exchange.
    EXPECT_EQ(answer, std::vector<std::uint8_t>{0xAA});
    EXPECT_EQ(WinsockDatagramTransport().Exchange(htonl(INADDR_ANY), port, request, 200ms, answer).m_nError,
              EADDRNOTAVAIL);
}

TEST(WinsockErrorTest, TranslatesTheCodesTheCoreTellsApart)
{
    // Besides the direct pairs, 0 stays 0, a Winsock that was not started reads as ENETDOWN, and
    // an unknown code such as 123456 becomes EIO.
    const struct {
        int wsa;
        int expected;
    } cases[] = {
        {0, 0},
        {WSAETIMEDOUT, ETIMEDOUT},
        {WSAECONNREFUSED, ECONNREFUSED},
        {WSAECONNRESET, ECONNRESET},
        {WSAEADDRNOTAVAIL, EADDRNOTAVAIL},
        {WSAEWOULDBLOCK, EWOULDBLOCK},
        {WSAEHOSTUNREACH, EHOSTUNREACH},
        {WSAENETUNREACH, ENETUNREACH},
        {WSANOTINITIALISED, ENETDOWN},
        {WSAEINTR, EINTR},
        {123456, EIO},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wsa);
        EXPECT_EQ(ErrnoFromWinsockError(c.wsa), c.expected);
    }
}

}  // namespace
