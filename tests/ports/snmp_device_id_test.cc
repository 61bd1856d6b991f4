// SnmpGetDeviceId against a scripted UDP agent (malformed answers) and against net-snmp's snmpd.
#include "ports/snmp_device_id.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "ports/port_factory.h"
#include "ports/port_test_support.h"
#include "ports/snmp_message.h"

// Checks what a network port's GetDeviceId asks of an SNMP agent and which answers it accepts. Two
// tests use an agent on a thread of this process: it decodes a request, records it, then sends
// whatever the test's callback builds from it. The last test runs a real snmpd as a child process
// and repeats its query until the agent is up. The fixture points the ports at the agents' UDP
// port through the user settings. A rejected or missing answer must leave the caller's string
// untouched.
extern char** environ;

namespace {

// Above 1023, so the agents can bind it without the privileges that the standard SNMP port 161
// needs.
constexpr std::uint16_t kAgentPort = 16161;

// Answers every request with what `respond` makes of it; nullopt sends nothing.
class CUdpAgent {
public:
    using Responder = std::function<std::optional<std::vector<std::uint8_t>>(const SSnmpMessage&)>;

    CUdpAgent(std::uint32_t netAddress, std::uint16_t port, Responder respond) : m_respond(std::move(respond))
    {
        m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = netAddress;
        EXPECT_EQ(bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << "errno " << errno;
        // The thread starts after the bind. A request sent as soon as the constructor returns
        // waits in the socket until the thread reads it.
        m_thread = std::thread([this] { Serve(); });
    }
    ~CUdpAgent()
    {
        // The thread sees the flag within one poll timeout of 20 ms when idle. It must be joined
        // before the close, because it still uses the descriptor.
        m_bStop = true;
        m_thread.join();
        close(m_fd);
    }
    std::vector<SSnmpMessage> Requests()
    {
        // The lock covers the copy, so the caller can inspect the result while the agent keeps
        // running.
        std::lock_guard lock(m_mutex);
        return m_requests;
    }

private:
    void Serve()
    {
        while (!m_bStop) {
            pollfd entry{m_fd, POLLIN, 0};
            if (poll(&entry, 1, 20) <= 0)
                continue;
            // Larger than any UDP payload, so no request is cut short.
            std::uint8_t buffer[65536];
            sockaddr_in from{};
            socklen_t size = sizeof from;
            ssize_t n = recvfrom(m_fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &size);
            if (n < 0)
                continue;
            auto request = DecodeSnmpGetRequest({buffer, static_cast<std::size_t>(n)});
            if (!request) {
                ADD_FAILURE() << "undecodable request";
                continue;
            }
            {
                // The request is stored before the answer goes out, so a caller that has its
                // answer will find the request in the list. The lock ends with this block and is
                // not held while the callback runs.
                std::lock_guard lock(m_mutex);
                m_requests.push_back(*request);
            }
            if (auto answer = m_respond(*request))
                sendto(m_fd, answer->data(), answer->size(), 0, reinterpret_cast<sockaddr*>(&from), size);
        }
    }

    int m_fd = -1;
    Responder m_respond;
    std::atomic<bool> m_bStop{false};
    std::mutex m_mutex;
    // Guarded by m_mutex, as the agent's thread appends while the test reads.
    std::vector<SSnmpMessage> m_requests;
    std::thread m_thread;
};

std::vector<std::uint8_t> Answer(const SSnmpMessage& request, std::string_view text)
{
    // Starting from the request keeps its id, community and object identifier, which makes the
    // answer match; the value is replaced.
    SSnmpMessage answer = request;
    answer.m_nValueTag = SNMP_TAG_OCTET_STRING;
    answer.m_value.assign(text.begin(), text.end());
    return *EncodeSnmpGetResponse(answer);
}

class SnmpDeviceIdTest : public ::testing::Test {
protected:
    void SetUp() override { m_net.m_user.Set(kSnmpAgentPortSetting, std::to_string(kAgentPort)); }
    CTestNetwork m_net;
};

TEST_F(SnmpDeviceIdTest, AnswersAndMalformedAnswers)
{
    using Mutate = std::function<std::optional<std::vector<std::uint8_t>>(const SSnmpMessage&)>;
    const std::string twenty = "MDL:QX-70;VER:1.50;S";
    // One answer and its expected outcome. The string starts as "unchanged", so an accepted empty
    // value, which clears it, can be told from a rejected answer.
    struct SCase {
        const char* name;
        Mutate respond;
        bool expected;
        std::string text;  // the output after the call
    } cases[] = {
        {"octet string of 20 bytes", [&](const SSnmpMessage& r) { return Answer(r, twenty); }, true, twenty},
        {"empty octet string", [](const SSnmpMessage& r) { return Answer(r, ""); }, true, ""},
        {"another request id",
         [](const SSnmpMessage& r) {
             SSnmpMessage other = r;
             // Flipping the lowest bit gives a different id whatever the request carried.
             other.m_nRequestId ^= 1;
             return Answer(other, "MDL:QX-70;");
         },
         false, "unchanged"},
        {"error status noSuchName",
         [](const SSnmpMessage& r) {
             SSnmpMessage error = r;
             // Status 2 is SNMP's noSuchName, and index 1 names the first variable as the one at
             // fault.
             error.m_nErrorStatus = 2;
             error.m_nErrorIndex = 1;
             return EncodeSnmpGetResponse(error);
         },
         false, "unchanged"},
        {"an INTEGER value",
         [](const SSnmpMessage& r) {
             SSnmpMessage other = r;
             other.m_nValueTag = SNMP_TAG_INTEGER;
             // One content byte makes a well-formed INTEGER, so the type is the reason for the
             // rejection.
             other.m_value = {0x05};
             return EncodeSnmpGetResponse(other);
         },
         false, "unchanged"},
        {"the NULL value echoed", [](const SSnmpMessage& r) { return EncodeSnmpGetResponse(r); }, false, "unchanged"},
        {"truncated by one byte",
         [](const SSnmpMessage& r) {
             auto bytes = Answer(r, "MDL:QX-70;");
             // The enclosing lengths still count the byte that is gone.
             bytes.pop_back();
             return std::optional(bytes);
         },
         false, "unchanged"},
        {"value length beyond the datagram",
         [](const SSnmpMessage& r) {
             auto bytes = Answer(r, "MDL:QX-70;");
             // The 10 text bytes end the message, so the length byte is the 11th from the end. It
             // changes from 10 to 127 with just 10 bytes left.
             bytes[bytes.size() - 11] = 0x7F;  // the octet string's length byte
             return std::optional(bytes);
         },
         false, "unchanged"},
        {"a request instead of an answer", [](const SSnmpMessage& r) { return EncodeSnmpGetRequest(r); }, false,
         "unchanged"},
        {"no answer", [](const SSnmpMessage&) { return std::optional<std::vector<std::uint8_t>>(); }, false,
         "unchanged"},
    };
    std::uint8_t host = 1;
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new address for each case keeps a late datagram of one case away from the next agent.
        std::uint32_t address = TestAddress(host++);
        CUdpAgent agent(address, kAgentPort, c.respond);
        auto port = CreateNetworkPort(2, address, m_net.m_context);
        std::string text = "unchanged";
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(port->GetDeviceId(text), c.expected);
        auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(text, c.text);
        if (std::string(c.name) == "no answer") {
            // Silence must be waited out rather than reported at once. The further 300 ms gives a
            // repeated request time to arrive before the count is checked.
            EXPECT_GE(elapsed, std::chrono::milliseconds(190));
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            EXPECT_EQ(agent.Requests().size(), 1u) << "no retry";
        }
    }
}

TEST_F(SnmpDeviceIdTest, RequestCarriesCommunityAndTheIdentifierOfThePortType)
{
    m_net.m_user.Set(kSnmpReadCommunitySetting, "teal-7");
    // Variants 0 and 1, the LPR ports, ask for one identifier, and the raw ports 2 and 3 for
    // another.
    struct SCase {
        int variant;
        std::vector<std::uint32_t> oid;
    } cases[] = {
        {0, {1, 3, 6, 1, 4, 1, 5183, 2, 2, 2, 1, 24, 1}},
        {1, {1, 3, 6, 1, 4, 1, 5183, 2, 2, 2, 1, 24, 1}},
        {2, {1, 3, 6, 1, 4, 1, 30907, 3, 2, 1, 1}},
        {3, {1, 3, 6, 1, 4, 1, 30907, 3, 2, 1, 1}},
    };
    for (const SCase& c : cases) {
        // Variant 0 is shown as 0x11 and variant 3 as 0x14, the type codes behind the factory's
        // numbers.
        SCOPED_TRACE("port type 0x1" + std::to_string(c.variant + 1));
        std::uint32_t address = TestAddress(static_cast<std::uint8_t>(c.variant + 1));
        CUdpAgent agent(address, kAgentPort, [](const SSnmpMessage& r) { return Answer(r, "MDL:QX-70;"); });
        auto port = CreateNetworkPort(c.variant, address, m_net.m_context);
        std::string text;
        EXPECT_TRUE(port->GetDeviceId(text));
        auto requests = agent.Requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].m_strCommunity, "teal-7");
        EXPECT_EQ(requests[0].m_oid, c.oid);
        // A GET request carries NULL with no content where the answer will hold the value, and
        // both error fields are zero.
        EXPECT_EQ(requests[0].m_nValueTag, SNMP_TAG_NULL);
        EXPECT_TRUE(requests[0].m_value.empty());
        EXPECT_EQ(requests[0].m_nErrorStatus, 0);
        EXPECT_EQ(requests[0].m_nErrorIndex, 0);
    }
}

// net-snmp's agent on its own loopback address, with a private configuration.
class CSnmpd {
public:
    CSnmpd(const std::string& address, std::uint16_t port, const std::string& lprText, const std::string& rawText)
    {
        // The process id in the name keeps test processes running in parallel out of each other's
        // files.
        m_dir = std::filesystem::temp_directory_path() / ("qx70-snmpd-" + std::to_string(getpid()));
        std::filesystem::create_directories(m_dir);
        std::ofstream conf(m_dir / "snmpd.conf");
        // The override lines make the agent return fixed texts for the two identifiers. The
        // community has to equal the build's default, since the test sets none before its first
        // queries.
        conf << "agentaddress udp:" << address << ":" << port << "\n"
             << "rocommunity orchid 127.0.0.0/8\n"
             << "override " << kLprDeviceIdOid << " octet_str \"" << lprText << "\"\n"
             << "override " << kRawDeviceIdOid << " octet_str \"" << rawText << "\"\n";
        // Closing flushes the file, which must be complete before the child reads it.
        conf.close();
        std::string confPath = (m_dir / "snmpd.conf").string();
        std::string logPath = (m_dir / "snmpd.log").string();
        std::string persistent = "SNMP_PERSISTENT_DIR=" + m_dir.string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The order matters: standard output is opened on the log first, then standard error is
        // made a copy of it.
        posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        // -C with -c reads this configuration instead of the system's. -f keeps the agent in the
        // foreground, so m_pid stays the process to stop, and -Lo logs to standard output and so
        // to the file.
        const char* argv[] = {"/usr/sbin/snmpd", "-C", "-c", confPath.c_str(), "-f", "-Lo", nullptr};
        // The child gets these two variables and nothing of the test's own environment.
        const char* envp[] = {persistent.c_str(), "MIBS=", nullptr};
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv),
                        const_cast<char* const*>(envp)) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~CSnmpd()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            // Reaps the child, so that it has ended before its directory is removed.
            waitpid(m_pid, nullptr, 0);
        }
        std::error_code ignored;
        // The overload with an error code reports failures without throwing, which a destructor
        // must not do.
        std::filesystem::remove_all(m_dir, ignored);
    }
    // Means that the process was spawned, not that it already answers; the test has to poll for
    // that.
    bool Started() const { return m_pid > 0; }

private:
    std::filesystem::path m_dir;
    pid_t m_pid = -1;
};

TEST_F(SnmpDeviceIdTest, NetSnmpAgentServesBothIdentifiers)
{
    if (access("/usr/sbin/snmpd", X_OK) != 0)
        GTEST_SKIP() << "net-snmp's snmpd is not installed (Debian package snmpd)";
    const std::string lprText = "MDL:QX-70;VER:1.50;STATUS:80000000;";
    const std::string rawText = "MDL:QX-70;VER:1.50;MODE:NORMAL;";
    std::uint32_t address = TestAddress(1);
    CSnmpd agent(TestAddressText(1), kAgentPort, lprText, rawText);
    ASSERT_TRUE(agent.Started());

    auto lpr = CreateNetworkPort(0, address, m_net.m_context);
    auto raw = CreateNetworkPort(3, address, m_net.m_context);
    std::string text;
    bool answered = false;
    // Until the agent is up; before it binds its port each query is refused at once.
    for (int attempt = 0; attempt < 100 && !answered; ++attempt) {
        answered = lpr->GetDeviceId(text);
        if (!answered)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(answered) << "snmpd did not answer";
    EXPECT_EQ(text, lprText);
    // Needs no retry, as the loop above has shown the agent to be up.
    EXPECT_TRUE(raw->GetDeviceId(text));
    EXPECT_EQ(text, rawText);

    // The port already exists, so the failure below also shows that the community is read for each
    // query, not kept from creation. The agent drops a request with an unknown community silently,
    // hence the wait.
    m_net.m_user.Set(kSnmpReadCommunitySetting, "wrong");
    text = "unchanged";
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(lpr->GetDeviceId(text));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(190));
    EXPECT_EQ(text, "unchanged");
}

}  // namespace
