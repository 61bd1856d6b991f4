// CLprNetworkPort against a scripted LPR peer on loopback: exact wire bytes, the acknowledgement
// rule, refusals and the time limit.
#include "ports/lpr_network_port.h"

#include <array>

#include "ports/boot_command.h"
#include "ports/port_test_support.h"

namespace {

// What the peer answers at one step: 0 is the job command, then for data file i the subcommand
// (2i + 1) and the trailing zero byte (2i + 2).
enum class EReply { Ack, Refuse, Close, Silent };

// What the peer received, in order of arrival. The entries of subcommands, files and trailers with
// the same index belong together, but subcommands can be one longer when the exchange ends before
// the file has arrived. Lines keep their final 0x0A. The handler writes here while the peer runs,
// so the tests read it after Join.
struct SLprRecord {
    std::vector<std::uint8_t> jobCommand;
    std::vector<std::vector<std::uint8_t>> subcommands;
    std::vector<std::vector<std::uint8_t>> files;
    std::vector<std::uint8_t> trailers;
};

// Builds the peer's side of one job. The record is captured by reference and has to outlive the
// peer; the script is copied. Without a script every step is acknowledged.
CTcpPeer::Handler LprPeer(SLprRecord& record, std::function<EReply(int)> script = {})
{
    return [&record, script](int fd) {
        // Returns whether the peer goes on with the exchange. After a refusal it does go on, so
        // that it is up to the port to stop: if the port kept sending, the additional files would
        // appear in the record.
        auto answer = [&](int step) {
            switch (script ? script(step) : EReply::Ack) {
            case EReply::Ack:
                CTcpPeer::Write(fd, 0x00);
                return true;
            case EReply::Refuse:
                CTcpPeer::Write(fd, 0x01);
                return true;
            case EReply::Close:
                return false;
            case EReply::Silent:
                // Keeps the connection open without answering, so the port runs into its time
                // limit and does not see a close.
                CTcpPeer::ReadAll(fd);
                return false;
            }
            return false;
        };
        if (!CTcpPeer::ReadLine(fd, record.jobCommand) || !answer(0))
            return;
        // Has no count of its own: the loop ends when no further subcommand line can be read, or
        // when a reply ends the exchange.
        for (int i = 0;; ++i) {
            std::vector<std::uint8_t> subcommand;
            if (!CTcpPeer::ReadLine(fd, subcommand))
                return;
            record.subcommands.push_back(subcommand);
            if (!answer(2 * i + 1))
                return;
            // Skips the leading 0x03 and reads digits up to the space: 03 35 31 30 20 78 0A gives
            // 510.
            std::size_t count = std::stoul(std::string(subcommand.begin() + 1, subcommand.end()));
            std::vector<std::uint8_t> file;
            // One byte more than announced, because the zero after the data is not part of the
            // count.
            if (!CTcpPeer::ReadExactly(fd, file, count + 1))
                return;
            // The last byte has to be taken off before the file is moved into the record, so that
            // files holds the data alone.
            record.trailers.push_back(file.back());
            file.pop_back();
            record.files.push_back(std::move(file));
            // Files count from 0, so the third one has i = 2 and its trailing byte is step 6, the
            // last of a boot job.
            if (!answer(2 * i + 2))
                return;
        }
    };
}

// Expected at the start of boot jobs and data jobs alike, with either value of the port's
// alternate flag.
const std::vector<std::uint8_t> kJobCommand = {0x02, 0x25, 0x6C, 0x70, 0x31, 0x20, 0x78, 0x0A};

class LprNetworkPortTest : public ::testing::Test {
protected:
    CTestNetwork m_net;
    static constexpr std::uint16_t kServicePort = 5515;
    // Makes the faked service lookup return the port on which the peers listen. It is above 1023,
    // so binding it needs no special rights.
    void SetUp() override { m_net.m_sockets.m_lprPort = kServicePort; }
};

TEST_F(LprNetworkPortTest, BootJobSendsCodePipeMonitorAndFrameAsThreeDataFiles)
{
    // Mind the pairing: the plain job carries secondOpenCode and the alternate job firstOpenCode.
    struct SCase {
        bool alternate;
        std::string code;
    } cases[] = {{false, BuildConfig().secondOpenCode}, {true, BuildConfig().firstOpenCode}};
    std::uint8_t host = 1;
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.alternate ? "alternate code (0x12)" : "plain code (0x11)");
        SLprRecord record;
        std::uint32_t address = TestAddress(host++);
        CTcpPeer peer(address, kServicePort, LprPeer(record));
        CLprNetworkPort port(address, c.alternate, m_net.m_context);
        EXPECT_TRUE(port.SendBootCommand());
        // Waits for the handler to finish, so the record is complete before it is compared.
        peer.Join();

        EXPECT_EQ(HexDump(record.jobCommand), HexDump(kJobCommand));
        ASSERT_EQ(record.subcommands.size(), 3u);
        // The digits give each file's length without its trailing zero: 510 is the 10 characters
        // of "OPEN CODE=" and a code of 500, 12 is "PIPE MONITOR", and 21 is the frame compared
        // below.
        EXPECT_EQ(HexDump(record.subcommands[0]), "03 35 31 30 20 78 0A");
        EXPECT_EQ(HexDump(record.subcommands[1]), "03 31 32 20 78 0A");
        EXPECT_EQ(HexDump(record.subcommands[2]), "03 32 31 20 78 0A");
        ASSERT_EQ(record.files.size(), 3u);
        EXPECT_EQ(record.files[0], Bytes("OPEN CODE=" + c.code));
        EXPECT_EQ(record.files[1], Bytes("PIPE MONITOR"));
        EXPECT_EQ(HexDump(record.files[2]), "00 12 42 4F 4F 54 5F 55 70 64 61 74 65 4D 61 69 6E 20 30 0A E8");
        EXPECT_EQ(HexDump(record.trailers), "00 00 00");
    }
}

TEST_F(LprNetworkPortTest, SendDataMakesOneDataFilePerChunkAndReportsProgress)
{
    struct CProgress : IProgressObserver {
        void OnBytesSent(std::uint64_t sent, std::uint64_t total) override { m_calls.push_back({sent, total}); }
        std::vector<std::pair<std::uint64_t, std::uint64_t>> m_calls;
    } progress;
    // 204801 bytes: two full chunks of 102400 and a last one of a single byte, so both the full
    // and the partial chunk are covered.
    std::vector<std::uint8_t> image(2 * 102400 + 1);
    // With i * 7 alone the pattern would repeat every 256 bytes, and as 102400 is a multiple of
    // 256 both full chunks would be equal. The term i / 251 makes them differ, so a chunk sent
    // twice or out of order is noticed.
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<std::uint8_t>(i * 7 + i / 251);

    SLprRecord record;
    std::uint32_t address = TestAddress(1);
    CTcpPeer peer(address, kServicePort, LprPeer(record));
    CLprNetworkPort port(address, false, m_net.m_context);
    port.SetProgressObserver(&progress);
    EXPECT_TRUE(port.SendData(image.data(), static_cast<std::uint32_t>(image.size()), 0));
    peer.Join();

    EXPECT_EQ(HexDump(record.jobCommand), HexDump(kJobCommand));
    ASSERT_EQ(record.subcommands.size(), 3u);
    EXPECT_EQ(HexDump(record.subcommands[0]), "03 31 30 32 34 30 30 20 78 0A");
    EXPECT_EQ(HexDump(record.subcommands[1]), "03 31 30 32 34 30 30 20 78 0A");
    EXPECT_EQ(HexDump(record.subcommands[2]), "03 31 20 78 0A");
    std::vector<std::uint8_t> joined;
    for (const auto& file : record.files)
        joined.insert(joined.end(), file.begin(), file.end());
    EXPECT_EQ(joined, image);
    using P = std::pair<std::uint64_t, std::uint64_t>;
    // One call per chunk, with the running sum and an unchanging total; the last call reports both
    // as equal.
    EXPECT_EQ(progress.m_calls, (std::vector<P>{{102400, 204801}, {204800, 204801}, {204801, 204801}}));
}

TEST_F(LprNetworkPortTest, SendDataOfNothingOpensAJobOnly)
{
    SLprRecord record;
    std::uint32_t address = TestAddress(1);
    CTcpPeer peer(address, kServicePort, LprPeer(record));
    CLprNetworkPort port(address, true, m_net.m_context);
    // A null pointer is allowed with length 0. The job command alone has to be acknowledged for
    // success.
    EXPECT_TRUE(port.SendData(nullptr, 0, 0));
    peer.Join();
    EXPECT_EQ(HexDump(record.jobCommand), HexDump(kJobCommand));
    EXPECT_TRUE(record.subcommands.empty());
}

// The acknowledgement rule, with its buffer that keeps what was last in it.
TEST_F(LprNetworkPortTest, AcknowledgementRule)
{
    // In a boot job, steps 1, 3 and 5 are the subcommands and 2, 4 and 6 the trailing bytes. A
    // refusal at step 3 therefore comes after one complete file, and one at step 2 also counts one
    // file, since the peer stores the file before it answers. A close at step 6 still succeeds
    // because nothing more has to be sent, while the same close at step 2 leaves two files
    // undelivered.
    struct SCase {
        const char* name;
        int step;  // the step the peer answers differently (boot job: 0 to 6)
        EReply reply;
        bool expected;
        std::size_t filesReceived;
    } cases[] = {
        {"job command refused with 0x01", 0, EReply::Refuse, false, 0},
        {"closed after the job command", 0, EReply::Close, false, 0},
        {"subcommand refused with 0x01", 3, EReply::Refuse, false, 1},
        {"closed after a subcommand", 1, EReply::Close, false, 0},
        {"trailing zero refused with 0x01", 2, EReply::Refuse, false, 1},
        {"closed after the last trailing zero", 6, EReply::Close, true, 3},
        {"closed after an earlier trailing zero", 2, EReply::Close, false, 1},
    };
    std::uint8_t host = 1;
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        SLprRecord record;
        std::uint32_t address = TestAddress(host++);
        // The script refers to c, which stays valid because the peer is joined within the same
        // pass of the loop.
        CTcpPeer peer(address, kServicePort,
                      LprPeer(record, [&c](int step) { return step == c.step ? c.reply : EReply::Ack; }));
        CLprNetworkPort port(address, false, m_net.m_context);
        EXPECT_EQ(port.SendBootCommand(), c.expected);
        peer.Join();
        EXPECT_EQ(record.files.size(), c.filesReceived);
    }
}

TEST_F(LprNetworkPortTest, RefusedConnectionFails)
{
    // No peer is started, so nothing listens on the address and both operations have to report
    // failure.
    CLprNetworkPort port(TestAddress(1), false, m_net.m_context);
    std::uint8_t byte = 0;
    EXPECT_FALSE(port.SendBootCommand());
    EXPECT_FALSE(port.SendData(&byte, 1, 0));
}

TEST_F(LprNetworkPortTest, SilentPrinterFailsAfterTheTimeLimit)
{
    m_net.m_user.Set(kNetworkIoTimeoutSetting, "1");
    SLprRecord record;
    std::uint32_t address = TestAddress(1);
    // The job command is acknowledged and the first subcommand stays unanswered, so the limit is
    // tested on an open connection in the middle of a job.
    CTcpPeer peer(address, kServicePort,
                  LprPeer(record, [](int step) { return step == 1 ? EReply::Silent : EReply::Ack; }));
    CLprNetworkPort port(address, false, m_net.m_context);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(port.SendBootCommand());
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    peer.Join();
}

TEST_F(LprNetworkPortTest, UsesPort515WithoutAServicesEntry)
{
    // The lookup now finds no entry, overriding what SetUp stored. The peer listens on the default
    // port only, so the one accepted connection shows that the port fell back to it.
    m_net.m_sockets.m_lprPort.reset();
    SLprRecord record;
    std::uint32_t address = TestAddress(1);
    CTcpPeer peer(address, kDefaultLprPort, LprPeer(record));
    CLprNetworkPort port(address, false, m_net.m_context);
    EXPECT_TRUE(port.SendData(nullptr, 0, 0));
    peer.Join();
    EXPECT_EQ(peer.Accepted(), 1);
}

// The address a port gets when the dialog has no address control. Linux would take 0.0.0.0 as
// this host; a port made for it must reach none of this host's services.
TEST_F(LprNetworkPortTest, UnspecifiedAddressReachesNoServiceOfThisHost)
{
    // A TCP listener and a datagram agent of this host on one port the system picks (a fixed one
    // would collide with another copy of the suite): both are what 0.0.0.0 would reach.
    int listener = -1;
    int agent = -1;
    std::uint16_t localPort = 0;
    // The system picks a free TCP port, but the same number may be in use for UDP. Then the
    // datagram socket is closed and the next pass drops the listener and tries another port.
    for (int attempt = 0; attempt < 50 && agent < 0; ++attempt) {
        if (listener >= 0)
            close(listener);
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        // The port stays 0, which lets bind choose one; getsockname then writes the chosen port
        // back into the same struct, and the datagram socket is bound with it.
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof local;
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&local), sizeof local), 0) << errno;
        ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&local), &size), 0) << errno;
        localPort = ntohs(local.sin_port);
        int datagram = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (bind(datagram, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0)
            agent = datagram;
        else
            close(datagram);
    }
    ASSERT_GE(agent, 0) << "no port free for both TCP and UDP";
    ASSERT_EQ(listen(listener, 4), 0);
    // Points both services at the local sockets, so a port that treated address 0 as this host
    // would reach the listener with its job and the agent with its device query.
    m_net.m_sockets.m_lprPort = localPort;
    m_net.m_user.Set(kSnmpAgentPortSetting, std::to_string(localPort));
    m_net.m_user.Set(kNetworkIoTimeoutSetting, "1");

    CLprNetworkPort port(0, false, m_net.m_context);
    std::string text = "unchanged";
    // The same empty job succeeds when a peer answers, so the failure here comes from the address.
    EXPECT_FALSE(port.SendData(nullptr, 0, 0));
    EXPECT_FALSE(port.GetDeviceId(text));
    EXPECT_EQ(text, "unchanged");

    // Checked after the calls, which is enough: a connection would wait in the accept queue and a
    // datagram in the socket's buffer, and either makes poll return more than 0.
    pollfd entries[2] = {{listener, POLLIN, 0}, {agent, POLLIN, 0}};
    EXPECT_EQ(poll(entries, 2, 100), 0) << "a local service was reached";
    close(listener);
    close(agent);
}

TEST(LprServiceLookup, PosixLayerReadsTheServicesDatabase)
{
    // The "printer" entry is 515 where the database has one; a made-up service has none.
    auto port = PosixSocketLayer().LookupServicePort("printer", "tcp");
    if (port) {
        EXPECT_EQ(*port, 515);
    }
    EXPECT_FALSE(PosixSocketLayer().LookupServicePort("qx70-no-such-service", "tcp"));
}

}  // namespace
