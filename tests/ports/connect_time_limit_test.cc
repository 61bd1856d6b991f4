// Connecting to a printer whose port stops completing TCP handshakes: the connect gives up after
// the network time limit (NetworkIoTimeoutSeconds) instead of the system's connect time-out.
#include <fcntl.h>

#include "ports/lpr_network_port.h"
#include "ports/port_test_support.h"
#include "ports/raw_network_port.h"

namespace {

// A listener that never accepts, with its accept queue filled: further handshakes are dropped,
// as by a printer whose service has hung.
class CFullBacklogListener {
public:
    // Problems are reported with EXPECT, so the constructor runs to its end and the destructor
    // still closes every descriptor.
    CFullBacklogListener(std::uint32_t netAddress, std::uint16_t port)
    {
        m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = netAddress;
        EXPECT_EQ(bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << errno;
        // A backlog of 0 does not mean an empty queue: Linux still completes a handshake, which is
        // why the queue has to be filled below.
        EXPECT_EQ(listen(m_listener, 0), 0) << errno;
        // Connect until a handshake no longer completes: the queue is full from then on.
        for (int i = 0; i < 16 && !m_bFull; ++i) {
            // Non-blocking, so connect returns at once and the wait for the handshake is left to
            // poll with its own short limit.
            int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            // Kept open until the destructor, including the attempt that got stuck.
            m_clients.push_back(fd);
            if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
                continue;
            pollfd entry{fd, POLLOUT, 0};
            // A poll result of 0 means that 300 ms passed with neither a finished handshake nor an
            // error, so the queue is full. A finished handshake makes the socket writable, poll
            // returns 1 and the loop tries another client, up to 16.
            m_bFull = poll(&entry, 1, 300) == 0;
        }
        EXPECT_TRUE(m_bFull) << "the accept queue did not fill";
    }
    ~CFullBacklogListener()
    {
        for (int fd : m_clients)
            close(fd);
        close(m_listener);
    }

private:
    int m_listener = -1;
    bool m_bFull = false;
    std::vector<int> m_clients;
};

using Clock = std::chrono::steady_clock;

TEST(ConnectTimeLimit, SocketGivesUpAfterItsLimit)
{
    const std::uint32_t address = TestAddress(1);
    CFullBacklogListener listener(address, 9100);
    auto socket = PosixSocketLayer().CreateTcpSocket(std::chrono::milliseconds(400));
    const auto started = Clock::now();
    const SSocketResult result = socket->Connect(address, 9100);
    const auto waited = Clock::now() - started;
    EXPECT_EQ(result.m_nError, ETIMEDOUT);
    EXPECT_STREQ(result.m_pszCall, "connect");
    // The lower bound leaves 50 ms of slack under the limit of 400 ms; it catches a connect that
    // fails at once instead of waiting.
    EXPECT_GE(waited, std::chrono::milliseconds(350));
    EXPECT_LT(waited, std::chrono::seconds(10)) << "the system's connect time-out, not the limit";
    // Nothing is left connected: a send after the failed connect fails at once.
    std::uint8_t byte = 0;
    EXPECT_EQ(socket->Send(&byte, 1).m_nError, ENOTCONN);
}

TEST(ConnectTimeLimit, RefusedAndMadeConnectionsAreUnchanged)
{
    const std::uint32_t address = TestAddress(2);
    auto refused = PosixSocketLayer().CreateTcpSocket(std::chrono::seconds(5));
    // Nothing listens at this address yet, so the refusal arrives immediately and must be passed
    // on as it is, not turned into a time-out. The peer on the same address is therefore created
    // only afterwards.
    EXPECT_EQ(refused->Connect(address, 9100).m_nError, ECONNREFUSED);

    // Sends one byte as soon as it is connected; receiving it shows that a socket connected under
    // a time limit still works for normal transfers.
    CTcpPeer peer(address, 9100, [](int fd) { CTcpPeer::Write(fd, 0x5A); });
    auto made = PosixSocketLayer().CreateTcpSocket(std::chrono::seconds(5));
    ASSERT_TRUE(made->Connect(address, 9100).Ok());
    std::uint8_t byte = 0;
    const SSocketResult got = made->Receive(&byte, 1);
    EXPECT_TRUE(got.Ok());
    EXPECT_EQ(got.m_nCount, 1u);
    EXPECT_EQ(byte, 0x5A);
}

// Each network port's connect is bounded by the setting.
TEST(ConnectTimeLimit, PortsGiveUpAfterNetworkIoTimeoutSeconds)
{
    struct SCase {
        const char* name;
        std::uint16_t port;
        // Runs one operation of a port on the given address and returns its success, which has to
        // be false here.
        std::function<bool(std::uint32_t, const SNetworkContext&)> operation;
    };
    const SCase cases[] = {
        {"lpr boot job", 5515,
         [](std::uint32_t address, const SNetworkContext& context) {
             return CLprNetworkPort(address, false, context).SendBootCommand();
         }},
        {"raw boot packet", 9101,
         [](std::uint32_t address, const SNetworkContext& context) {
             return CTulkNetworkPort(address, context).SendBootCommand();
         }},
        {"raw image", 9100,
         [](std::uint32_t address, const SNetworkContext& context) {
             const std::uint8_t image[4] = {1, 2, 3, 4};
             return CTulkNetworkPort(address, context).SendData(image, sizeof image, 0);
         }},
    };
    // The cases use hosts 10, 11 and 12, apart from hosts 1 and 2 of the tests above.
    std::uint8_t host = 10;
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        CTestNetwork net;
        // Has to equal the port in the LPR case, or that port would not connect to the full
        // listener.
        net.m_sockets.m_lprPort = 5515;
        // One second, which the bound of 900 ms below undercuts slightly.
        net.m_user.Set(kNetworkIoTimeoutSetting, "1");
        const std::uint32_t address = TestAddress(host++);
        CFullBacklogListener listener(address, c.port);
        const auto started = Clock::now();
        EXPECT_FALSE(c.operation(address, net.m_context));
        const auto waited = Clock::now() - started;
        EXPECT_GE(waited, std::chrono::milliseconds(900));
        EXPECT_LT(waited, std::chrono::seconds(15));
    }
}

}  // namespace
