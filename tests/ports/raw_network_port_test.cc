// CTulkNetworkPort and CQuibNetworkPort: the boot packet, its ports, the 21-second hold and the
// raw image stream.
#include "ports/raw_network_port.h"

#include "fakes/fake_socket.h"
#include "ports/port_test_support.h"

namespace {

using Events = std::vector<std::string>;

// Offers two contexts over the same settings and recording clock: m_net.m_context reaches real
// loopback sockets, while m_fakeContext reaches a fake that logs each step as text.
class RawNetworkPortTest : public ::testing::Test {
protected:
    RawNetworkPortTest()
    {
        m_fakeContext = m_net.m_context;
        // The copy has to come first, since it would otherwise overwrite this pointer with the
        // real socket layer.
        m_fakeContext.m_pSockets = &m_fake;
        // Sleeps go into the fake's own event list, so a test can check where a pause falls
        // between a send and the close.
        m_net.m_clock.m_onSleep = [this](std::chrono::milliseconds d) {
            m_fake.m_events.push_back("sleep " + std::to_string(d.count()));
        };
    }
    CTestNetwork m_net;
    CFakeSocketLayer m_fake;
    SNetworkContext m_fakeContext;
};

TEST(BootPacket, IsTheFramedCommandWithBothCheckBytes)
{
    auto packet = BuildBootPacket();
    // Five header bytes, 18 bytes of text and two check bytes make 25, the size of the single send
    // expected in the Quib tests.
    EXPECT_EQ(HexDump({packet.begin(), packet.end()}),
              "80 00 15 00 06 42 4F 4F 54 5F 55 70 64 61 74 65 4D 61 69 6E 20 30 0A D6 B9");
    std::uint8_t sum = 0;
    for (std::uint8_t byte : packet)
        sum = static_cast<std::uint8_t>(sum + byte);
    // The bytes add up to 2047, or 0x7FF, whose low byte is 0xFF. A change to the text therefore
    // needs new check bytes.
    EXPECT_EQ(sum, 0xFF);
}

TEST_F(RawNetworkPortTest, TulkSendsTheBootPacketToPort9101)
{
    std::uint32_t address = TestAddress(1);
    std::vector<std::uint8_t> received;
    CTcpPeer peer(address, kTulkCommandPort, [&](int fd) { received = CTcpPeer::ReadAll(fd); });
    CTulkNetworkPort port(address, m_net.m_context);
    EXPECT_TRUE(port.SendBootCommand());
    // The handler fills the vector on the peer's thread and ends when the port closes its
    // connection, so the join must come before the comparison.
    peer.Join();
    auto packet = BuildBootPacket();
    EXPECT_EQ(HexDump(received), HexDump({packet.begin(), packet.end()}));
    // Unlike the Quib port, this one closes without a pause.
    EXPECT_TRUE(m_net.m_clock.m_sleeps.empty());
}

TEST_F(RawNetworkPortTest, RefusedConnectionFailsAndSendsNothing)
{
    // No peer listens on this address, so the connections are refused. The empty sleep list below
    // shows that a failed Quib connection skips the hold.
    CTulkNetworkPort tulk(TestAddress(1), m_net.m_context);
    CQuibNetworkPort quib(TestAddress(1), m_net.m_context);
    std::uint8_t byte = 0;
    EXPECT_FALSE(tulk.SendBootCommand());
    EXPECT_FALSE(quib.SendBootCommand());
    EXPECT_FALSE(tulk.SendData(&byte, 1, 0));
    EXPECT_TRUE(m_net.m_clock.m_sleeps.empty());
}

TEST_F(RawNetworkPortTest, QuibHoldsTheCommandConnectionFor21Seconds)
{
    CQuibNetworkPort port(TestAddress(1), m_fakeContext);
    EXPECT_TRUE(port.SendBootCommand());
    // The pause lies between send and close, so the connection stays open for it. The recording
    // clock returns at once and the test does not wait.
    EXPECT_EQ(m_fake.m_events, (Events{"connect 9500", "send 25", "sleep 21000", "close"}));
    auto packet = BuildBootPacket();
    EXPECT_EQ(m_fake.m_sent, std::vector<std::uint8_t>(packet.begin(), packet.end()));
}

TEST_F(RawNetworkPortTest, QuibFailedPacketReturnsAtOnce)
{
    // Byte 10 lies inside the 25-byte packet. The send is logged although it fails, then the
    // connection is closed without the hold.
    m_fake.m_failSendAt = 10;
    CQuibNetworkPort port(TestAddress(1), m_fakeContext);
    EXPECT_FALSE(port.SendBootCommand());
    EXPECT_EQ(m_fake.m_events, (Events{"connect 9500", "send 25", "close"}));
}

TEST_F(RawNetworkPortTest, SendDataStreamsChunksOnOneConnectionToPort9100)
{
    // Two full chunks and one byte over, so that the short last chunk is covered as well.
    std::vector<std::uint8_t> image(2 * 102400 + 1);
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<std::uint8_t>(i ^ (i >> 9));

    CQuibNetworkPort fakePort(TestAddress(1), m_fakeContext);
    // A chunk size of 0 selects the default of 102400 bytes.
    EXPECT_TRUE(fakePort.SendData(image.data(), static_cast<std::uint32_t>(image.size()), 0));
    EXPECT_EQ(m_fake.m_events, (Events{"connect 9100", "send 102400", "send 102400", "send 1", "close"}));

    std::uint32_t address = TestAddress(2);
    std::vector<std::uint8_t> received;
    CTcpPeer peer(address, kRawDataPort, [&](int fd) { received = CTcpPeer::ReadAll(fd); });
    CTulkNetworkPort port(address, m_net.m_context);
    EXPECT_TRUE(port.SendData(image.data(), static_cast<std::uint32_t>(image.size()), 0));
    peer.Join();
    EXPECT_EQ(received, image);
    EXPECT_EQ(peer.Accepted(), 1);
}

TEST_F(RawNetworkPortTest, SendDataEdgeCases)
{
    std::vector<std::uint8_t> image(1000, 0x5A);
    CTulkNetworkPort port(TestAddress(1), m_fakeContext);

    // An empty image still opens and closes the connection and counts as success; the null pointer
    // is allowed because the size is 0.
    EXPECT_TRUE(port.SendData(nullptr, 0, 0));
    EXPECT_EQ(m_fake.m_events, (Events{"connect 9100", "close"}));

    m_fake.m_events.clear();
    EXPECT_TRUE(port.SendData(image.data(), 1000, 400));
    EXPECT_EQ(m_fake.m_events, (Events{"connect 9100", "send 400", "send 400", "send 200", "close"}));

    m_fake.m_events.clear();
    // The bytes sent earlier still count, so the limit is set relative to them. 500 more falls in
    // the second chunk of 400, and the third is not tried.
    m_fake.m_failSendAt = m_fake.m_sent.size() + 500;
    EXPECT_FALSE(port.SendData(image.data(), 1000, 400));
    EXPECT_EQ(m_fake.m_events, (Events{"connect 9100", "send 400", "send 400", "close"}));
}

TEST_F(RawNetworkPortTest, StalledReceiverFailsAfterTheTimeLimit)
{
    // A printer that accepts the stream and stops reading: the send gives up after the limit.
    m_net.m_user.Set(kNetworkIoTimeoutSetting, "1");
    std::uint32_t address = TestAddress(1);
    std::atomic<bool> done{false};
    // The handler keeps the connection open without reading, so the buffers fill up and the sender
    // blocks.
    CTcpPeer peer(address, kRawDataPort, [&](int) {
        while (!done)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    // 64 MiB, far more than the socket buffers normally hold.
    std::vector<std::uint8_t> image(64 << 20);
    CTulkNetworkPort port(address, m_net.m_context);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(port.SendData(image.data(), static_cast<std::uint32_t>(image.size()), 0));
    // The limit is one second; 900 ms leaves room for timer rounding.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    // The peer's destructor joins its thread, which would hang without this. The checks above are
    // EXPECTs so that a failure still reaches this line.
    done = true;
}

}  // namespace
