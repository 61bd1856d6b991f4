// The CUPS spooler and the controller-library port's job on a private scheduler: finding the
// queue, the bytes of a raw job arriving exactly, the refusals, a scheduler that is not running,
// and a queued job cancelled.
#include <arpa/inet.h>
#include <cups/cups.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "fakes/fake_timer.h"
#include "platform/spooler.h"
#include "qx70_port/qx70_port_fixture.h"

namespace {

// Runs a shell command; its exit status.
int Shell(const std::string& command)
{
    // The value is a wait status, not a plain exit code: success is 0, but a command that exits
    // with 1 gives 256, the number the lpstat check in the last test expects.
    return std::system(command.c_str());
}

// Accepts one connection on 127.0.0.1 (a port of the system's choosing) and keeps what arrives.
class CRawListener {
public:
    CRawListener()
    {
        m_nSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        // The address asks for port 0, so bind picks a free one and getsockname reads it back. If
        // a call fails, the constructor leaves with m_nPort at 0 and no thread, which the joinable
        // checks below allow for.
        if (bind(m_nSocket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(m_nSocket, 1) != 0 ||
            getsockname(m_nSocket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_nPort = ntohs(address.sin_port);
        // Started only after listen has succeeded, so a backend that connects before accept runs
        // is queued by the kernel instead of refused.
        m_thread = std::thread([this] {
            const int connection = accept(m_nSocket, nullptr, nullptr);
            if (connection < 0)
                return;
            std::uint8_t buffer[65536];
            for (ssize_t got; (got = read(connection, buffer, sizeof(buffer))) > 0;)
                m_received.insert(m_received.end(), buffer, buffer + got);
            close(connection);
            // Set after the last insert, so a true flag means that m_received is complete.
            m_bDone = true;
        });
    }
    ~CRawListener()
    {
        // Shutdown wakes a thread still blocked in accept, which then returns with an error.
        // Without it, the join below would wait for ever when no one has connected.
        shutdown(m_nSocket, SHUT_RDWR);
        close(m_nSocket);
        if (m_thread.joinable())
            m_thread.join();
    }
    // The option keeps the CUPS socket backend from sending SNMP queries to an address where only
    // the raw port is served.
    std::string Uri() const { return "socket://127.0.0.1:" + std::to_string(m_nPort) + "/?snmp=false"; }
    // Waits until the connection has ended, at most `limit`.
    bool WaitDone(std::chrono::seconds limit)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!m_bDone && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // The join comes before the answer, so after true the bytes can be read without a lock.
        // After a timeout the thread is left for the destructor to join.
        if (m_bDone && m_thread.joinable())
            m_thread.join();
        return m_bDone;
    }
    // To be read only once WaitDone has returned true, because the thread appends without a lock.
    const std::vector<std::uint8_t>& Received() const { return m_received; }

private:
    int m_nSocket = -1;
    int m_nPort = 0;
    std::thread m_thread;
    std::atomic<bool> m_bDone{false};
    std::vector<std::uint8_t> m_received;
};

// Gives each test a scheduler of its own under the fixture's folder, so queues and jobs never
// carry over from one test to the next.
class SpoolerTest : public QX70PortTest {
protected:
    void SetUp() override
    {
        QX70PortTest::SetUp();
        // A scheduler run as root runs its backends as lp, which must reach the spool folder.
        std::filesystem::permissions(m_root, std::filesystem::perms(0711), std::filesystem::perm_options::replace);
        m_cups = m_root / "cups";
        ASSERT_EQ(Shell(Script("start") + " >/dev/null"), 0);
        m_socket = (m_cups / "cups.sock").string();
        // The variable reaches the command line tools that Shell starts, the call below the
        // libcups in this process. A name that begins with a slash is taken as a domain socket.
        setenv("CUPS_SERVER", m_socket.c_str(), 1);
        cupsSetServer(m_socket.c_str());  // libcups keeps the server it read first
    }
    void TearDown() override
    {
        // The result is not checked, since a test may have stopped the scheduler itself. The null
        // below puts libcups back on its default server.
        Shell(Script("stop"));
        cupsSetServer(nullptr);
        unsetenv("CUPS_SERVER");
        QX70PortTest::TearDown();
    }
    std::string Script(const std::string& command) const
    {
        return std::string(QX70_PRIVATE_CUPSD) + " " + command + " '" + m_cups.string() + "'";
    }
    void AddQueue(const std::string& queue, const std::string& description, const std::string& uri)
    {
        // The script gets its command, the folder, then queue, description and address, each in
        // single quotes, so none of them may contain one. A failed assertion here leaves only this
        // helper, and the calling test goes on.
        ASSERT_EQ(Shell(Script("add-queue") + " '" + queue + "' '" + description + "' '" + uri + "' 2>/dev/null"), 0);
    }
    int Admin(const std::string& command) { return Shell("CUPS_SERVER='" + m_socket + "' " + command); }
    EJobState WaitWhile(ISpooler& spooler, const std::string& queue, int job, EJobState state)
    {
        // Starting from the state waited on guarantees at least one query. The loop asks every 20
        // ms, 500 times at most (about 10 seconds), and a timeout shows as the unchanged state
        // being returned.
        EJobState now = state;
        for (int i = 0; i < 500 && now == state; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            now = spooler.JobState(queue, job);
        }
        return now;
    }
    static std::vector<std::uint8_t> Image(std::size_t size)
    {
        std::vector<std::uint8_t> image(size);
        // A fixed seed gives the same bytes on each run. It must not be 0, because the shifts and
        // XORs below would then yield nothing but zeros.
        std::uint32_t x = 2463534242u;
        for (auto& byte : image) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            byte = static_cast<std::uint8_t>(x);
        }
        return image;
    }

    std::filesystem::path m_cups;
    std::string m_socket;
};

TEST_F(SpoolerTest, QueueIsFoundByItsNameWithUnderscoresOrByItsDescription)
{
    ISpooler& spooler = SystemSpooler();
    EXPECT_EQ(spooler.FindQueue("Vantor QX-70"), std::nullopt);

    AddQueue("Office", "Vantor QX-70", "socket://127.0.0.1:9/?snmp=false");
    EXPECT_EQ(spooler.FindQueue("Vantor QX-70"), "Office");

    // The queue of the name wins over one that only has it as its description.
    AddQueue("Vantor_QX-70", "Hall printer", "socket://127.0.0.1:9/?snmp=false");
    EXPECT_EQ(spooler.FindQueue("Vantor QX-70"), "Vantor_QX-70");
    // The name asked for is a prefix of both the queue's name and the other queue's description,
    // and neither may match.
    EXPECT_EQ(spooler.FindQueue("Vantor QX-7"), std::nullopt);
}

TEST_F(SpoolerTest, RawJobArrivesExactly)
{
    CRawListener listener;
    AddQueue("Vantor_QX-70", "Vantor QX-70", listener.Uri());
    const auto image = Image(1160000);
    std::string error;
    const int job = SystemSpooler().SubmitRawJob("Vantor_QX-70", "firmware", image, error);
    ASSERT_GT(job, 0) << error;
    ASSERT_TRUE(listener.WaitDone(std::chrono::seconds(30)));
    // Compared as one truth value, so a failure prints the size received and not the bytes.
    EXPECT_TRUE(listener.Received() == image) << "received " << listener.Received().size() << " bytes";
    // The connection closes before the scheduler has marked the job as finished, so the state has
    // to be polled.
    EXPECT_EQ(WaitWhile(SystemSpooler(), "Vantor_QX-70", job, EJobState::Processing), EJobState::Done);
}

TEST_F(SpoolerTest, RefusalsFailTheJobAndSayWhy)
{
    AddQueue("Vantor_QX-70", "Vantor QX-70", "socket://127.0.0.1:9/?snmp=false");
    // Rejecting makes the queue refuse new jobs although it exists; the pause by cupsdisable in
    // the port test stops printing instead.
    ASSERT_EQ(Admin("cupsreject Vantor_QX-70"), 0);
    const auto image = Image(1000);
    std::string error;
    EXPECT_EQ(SystemSpooler().SubmitRawJob("Vantor_QX-70", "firmware", image, error), 0);
    EXPECT_FALSE(error.empty());

    // Emptied so that the text of the first refusal cannot satisfy the check on the second.
    error.clear();
    EXPECT_EQ(SystemSpooler().SubmitRawJob("Missing", "firmware", image, error), 0);
    EXPECT_FALSE(error.empty());
}

TEST_F(SpoolerTest, SchedulerNotRunningFailsAtOnce)
{
    Shell(Script("stop"));
    ISpooler& spooler = SystemSpooler();
    EXPECT_EQ(spooler.FindQueue("Vantor QX-70"), std::nullopt);
    std::string error;
    const std::uint8_t byte = 0;
    EXPECT_EQ(spooler.SubmitRawJob("Vantor_QX-70", "firmware", {&byte, 1}, error), 0);
    EXPECT_NE(error.find("cannot reach"), std::string::npos) << error;
    EXPECT_EQ(spooler.JobState("Vantor_QX-70", 1), EJobState::Unknown);
    EXPECT_FALSE(spooler.CancelJob("Vantor_QX-70", 1));
}

// The port's job: the whole image as one job, and, on a printer that never takes it, the job
// cancelled so that it cannot print later.
TEST_F(SpoolerTest, PortJobArrivesAndAnUntakenOneIsCancelled)
{
    SQX70PortContext context = Context();
    context.m_pSpooler = &SystemSpooler();
    const auto image = Image(300000);
    {
        CRawListener listener;
        AddQueue("Vantor_QX-70", "Vantor QX-70", listener.Uri());
        CQX70Port port(context);
        ASSERT_TRUE(port.SendData(image.data(), static_cast<std::uint32_t>(image.size()), 4096));
        ASSERT_TRUE(listener.WaitDone(std::chrono::seconds(30)));
        EXPECT_TRUE(listener.Received() == image);
        EXPECT_EQ(WaitWhile(SystemSpooler(), "Vantor_QX-70", port.PendingJobId(), EJobState::Processing),
                  EJobState::Done);
        EXPECT_FALSE(port.CancelPendingJob());  // printed: nothing to cancel
    }

    // A paused queue is refused before anything is queued.
    ASSERT_EQ(Admin("cupsdisable Vantor_QX-70"), 0);
    {
        // Emptied so that the last line can only come from this attempt.
        m_log.clear();
        CQX70Port port(context);
        EXPECT_FALSE(port.SendData(image.data(), static_cast<std::uint32_t>(image.size()), 0));
        EXPECT_EQ(port.PendingJobId(), 0);
        ASSERT_FALSE(m_log.empty());
        EXPECT_NE(m_log.back().find("is paused"), std::string::npos) << m_log.back();
    }
    // Without this the next port would be refused for the pause and would never get as far as a
    // queued job.
    ASSERT_EQ(Admin("cupsenable Vantor_QX-70"), 0);

    // A job the printer never takes fails within its time limit and stays queued until cancelled.
    std::string nobodyListens;
    {
        // Lives just long enough to obtain a port number; once it is closed, connections there are
        // refused and the job cannot be delivered.
        CRawListener gone;
        nobodyListens = gone.Uri();
    }
    ASSERT_EQ(Admin("lpadmin -p Vantor_QX-70 -v '" + nobodyListens + "'"), 0);
    CManualClock clock;
    // The time limit now runs on the test's clock, which also lets the check below measure it with
    // one second to spare.
    context.m_pClock = &clock;
    CQX70Port port(context);
    EXPECT_FALSE(port.SendData(image.data(), static_cast<std::uint32_t>(image.size()), 0));
    EXPECT_LE(clock.Elapsed(), JobTimeLimit(static_cast<std::uint32_t>(image.size())) + std::chrono::seconds(1));
    // Kept before the cancel, because the state and the log line are checked by this number
    // afterwards.
    const int job = port.PendingJobId();
    ASSERT_GT(job, 0);
    EXPECT_NE(SystemSpooler().JobState("Vantor_QX-70", job), EJobState::Done);
    EXPECT_TRUE(port.CancelPendingJob());
    // Done also covers a cancelled job, so this state alone does not tell that anything was
    // printed.
    EXPECT_EQ(SystemSpooler().JobState("Vantor_QX-70", job), EJobState::Done);
    ASSERT_FALSE(m_log.empty());
    EXPECT_NE(m_log.back().find("cancelled print job " + std::to_string(job) + " on queue Vantor_QX-70"),
              std::string::npos)
        << m_log.back();
    // The queue has nothing left to print.
    EXPECT_EQ(Admin("lpstat -o Vantor_QX-70 | grep -q ."), 256);
}

}  // namespace
