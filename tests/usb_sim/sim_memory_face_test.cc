// The shared-memory face, in this process and as the built program, driven from the test through
// the memory and the events directly. Each test names the shared objects with its own prefix.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "base/clock.h"
#include "controller/transport/shared_object_name.h"
#include "tests/usb_sim/sim_memory_client.h"
#include "tools/usb-sim/sim_memory_face.h"
#include "tools/usb-sim/usb_printer_model.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// The name the in-process client opens, and the one the built program serves when started without
// --name.
const char* const kName = "Vantor QX-70";

bool SharedObjectExists(const std::string& posixName)
{
    // Without O_CREAT the probe cannot create the object it looks for. Any failure to open counts
    // as absent.
    const int fd = shm_open(posixName.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

template <typename Condition>
bool WaitUntil(Condition condition, std::chrono::milliseconds limit = 5s)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the clock, so it runs at least once. One that makes an
    // exchange can overrun the limit by the time that exchange takes.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Gives every test its own names for the memory and the events.
class SimPrefixTest : public ::testing::Test {
protected:
    SimPrefixTest()
    {
        static std::atomic<int> counter{0};
        // The process id separates test programs running at once, and the counter separates tests
        // within one process. The prefix goes into the environment, so a started child process
        // inherits it.
        m_strPrefix = "qx70usbsim" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + "_";
        ::setenv(simmem::kNamePrefixVariable, m_strPrefix.c_str(), 1);
        // Despite its name this is the start of a file name, not a directory: appending "boot.prn"
        // gives a file in the temporary directory whose name begins with the prefix.
        m_strFolder = ::testing::TempDir() + m_strPrefix;
    }
    // Derived fixtures and their members are destroyed before this runs, so the prefix is still
    // set while a face and its client shut down.
    ~SimPrefixTest() override { ::unsetenv(simmem::kNamePrefixVariable); }

    std::string m_strPrefix;
    std::string m_strFolder;
};

class SimMemoryFaceTest : public SimPrefixTest {
protected:
    SimMemoryFaceTest()
    {
        std::string error;
        m_log.OpenFile("/dev/null", error);
        // The same number appears in the header of the image that the update test sends, so change
        // both together.
        m_settings.firmware.nModelCode = 53920;
        // The output-file test puts this code after "OPEN CODE=" in its boot job.
        m_settings.firmware.strSecondOpenCode = std::string(500, 'c');
        // These times are far below the five seconds WaitUntil allows, so restarts and
        // installation fit into a single wait.
        m_settings.firmware.installTime = 100ms;
        m_settings.restartTime = 100ms;
        m_settings.bootTime = 20ms;
        m_settings.imageIdleTime = 100ms;
    }
    ~SimMemoryFaceTest() override
    {
        // The client lets go of the memory and events before the face stops. The face is null when
        // a test ends before Start has created it.
        m_client.Close();
        if (m_pFace)
            m_pFace->Stop();
    }

    // Settings and options have to be changed before this call, since model and face are built
    // from them here. A test that calls it again must close the client and stop the face first,
    // because the old model is replaced while the old face object still exists.
    void Start()
    {
        m_pModel = std::make_unique<CUsbPrinterModel>(m_settings, m_log, SystemClock());
        m_pModel->StartTicker(5ms);
        m_pFace = std::make_unique<CSimMemoryFace>(*m_pModel, m_log, m_options);
        std::string error;
        ASSERT_TRUE(m_pFace->Start(error)) << error;
        // The client never creates the memory, so the face must have started by now.
        ASSERT_TRUE(m_client.Open(kName));
    }

    // A query as the library makes it, through the memory.
    std::optional<Bytes> Query(std::uint16_t code)
    {
        // The write selects the query, the read of code 1 tells how long the reply is, and the
        // read of code 3 fetches it. For 0x6FF7 the last status byte is 2, so two bytes are read.
        // This holds for the default byte order only; the other order puts the length in byte 4.
        if (!m_client.VendorWrite(code, {}))
            return std::nullopt;
        auto status = m_client.VendorRead(1, 8);
        if (!status || status->size() != 8)
            return std::nullopt;
        return m_client.VendorRead(3, (*status)[7]);
    }

    SUsbPrinterSettings m_settings;
    SSimMemoryFaceOptions m_options;
    CSimLog m_log;
    // Members are destroyed in reverse order: the client, then the face, then the model the face
    // was given, and last the log. Keep the declarations in this order.
    std::unique_ptr<CUsbPrinterModel> m_pModel;
    std::unique_ptr<CSimMemoryFace> m_pFace;
    CSimMemoryClient m_client;
};

TEST_F(SimMemoryFaceTest, LaysOutTheMemoryAndRemovesItsObjectsWhenItStops)
{
    Start();
    EXPECT_TRUE(m_client.Connected());
    EXPECT_FALSE(m_client.RefusesBulk());
    EXPECT_EQ(m_client.Field16(simmem::kControlBufferOffset), simmem::kSimControlBuffer);
    EXPECT_EQ(m_client.Field16(simmem::kBulkOutBufferOffset), simmem::kSimBulkOutBuffer);
    EXPECT_EQ(m_client.Field16(simmem::kBulkInBufferOffset), simmem::kSimBulkInBuffer);
    EXPECT_EQ(m_client.Field16(simmem::kSimControlBuffer + simmem::kBufferCapacity), simmem::kSimControlCapacity);
    EXPECT_EQ(m_client.Field16(simmem::kSimBulkInBuffer + simmem::kBufferCapacity), simmem::kSimBulkInCapacity);
    EXPECT_EQ(m_client.Field16(simmem::kSimBulkOutBuffer + simmem::kBufferCapacity), simmem::kSimBulkCapacity);
    EXPECT_EQ(m_client.Field16(simmem::kSimControlBuffer + simmem::kBufferPacketSize), simmem::kSimPacketSize);
    EXPECT_EQ(m_pFace->MemoryName(), "/" + m_strPrefix + "IPC Memory for Vantor QX-70." + std::to_string(geteuid()));

    m_client.Close();
    m_pFace->Stop();
    EXPECT_FALSE(SharedObjectExists(m_pFace->MemoryName()));
    for (const char* event : simmem::kEventNames)
        EXPECT_FALSE(SharedObjectExists(SharedObjectName(event))) << event;
}

TEST_F(SimMemoryFaceTest, HandshakeStatusQueriesAndTheDeviceIdThroughTheMemory)
{
    Start();
    EXPECT_EQ(m_client.VendorRead(2, 4), Bytes({0x00, 0x00, 0x34, 0x12}));
    EXPECT_EQ(m_client.VendorRead(1, 8), Bytes(8, 0));
    EXPECT_EQ(Query(0x6FF7), Bytes({0x02, 0x00}));
    EXPECT_EQ(Query(0x302)->size(), 16u);
    // 0x6188 stores a value and 0x6187 reports it, which shows that the data after the four-byte
    // header reaches the model.
    ASSERT_TRUE(m_client.VendorWrite(0x6188, {5, 0}));
    EXPECT_EQ(Query(0x6187), Bytes({5, 0}));
    EXPECT_EQ(m_client.DeviceId(), m_pModel->DeviceId());

    // A reply of exactly one packet is followed by an empty exchange that ends the read.
    ASSERT_TRUE(m_client.VendorWrite(0x2001, {}));
    EXPECT_EQ(m_client.VendorRead(3, 200)->size(), 64u);
    EXPECT_EQ(m_client.m_nExchanges, 4) << "setup, 64 bytes, 0 bytes, closing exchange";
    // A read of fewer bytes than the reply takes only those.
    ASSERT_TRUE(m_client.VendorWrite(0x302, {}));
    // The reply to 0x302 has 16 bytes, as checked above. With a length of 3, ReadStages stops
    // after the first data exchange and keeps three bytes.
    EXPECT_EQ(m_client.VendorRead(3, 3)->size(), 3u);
}

TEST_F(SimMemoryFaceTest, LongWritesArriveWholeAcrossChunksAndStalledReadsFail)
{
    Start();
    // The handler runs on the face's thread; the events order it before the check, but the two
    // mappings of one event in this process hide that from a race checker.
    std::mutex receivedMutex;
    Bytes received;
    // The handler refers to locals of this test but stays in the model after they are gone, so no
    // 0x0313 request may be made once the test body has ended.
    m_pModel->SetRequestHandler(0x0313, [&](CUsbPrinterModel::SRequestContext& context) {
        std::lock_guard lock(receivedMutex);
        received.assign(context.data.begin(), context.data.end());
        return true;
    });
    // The size forces three chunks: the first is four bytes short of the capacity because of the
    // header, the second is full and the third has 104 bytes.
    Bytes data(2 * simmem::kSimControlCapacity + 100);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i * 7);
    ASSERT_TRUE(m_client.VendorWrite(0x0313, data));
    {
        std::lock_guard lock(receivedMutex);
        EXPECT_EQ(received, data);
    }
    EXPECT_EQ(m_client.m_nExchanges, 5) << "setup, three chunks, closing exchange";

    // A read the printer does not serve stalls: the client gets no acknowledgement.
    EXPECT_FALSE(m_client.VendorRead(0x0055, 4));
    EXPECT_EQ(m_client.VendorRead(2, 4)->size(), 4u) << "the next request is served again";
}

TEST_F(SimMemoryFaceTest, UpdateProgramRestartImageAndNewVersion)
{
    Start();
    ASSERT_TRUE(m_client.VendorWrite(0x2602, {1}));
    // The drop has to be seen first; otherwise the following wait could be satisfied by the flag
    // from before the restart.
    EXPECT_TRUE(WaitUntil([&] { return !m_client.Connected(); })) << "the connected flag clears during the restart";
    EXPECT_TRUE(WaitUntil([&] { return m_client.Connected(); }));
    // Connected alone does not show which program is running, so the status is polled until byte 3
    // is 0x86. A failed read merely counts as not there yet.
    ASSERT_TRUE(WaitUntil([&] {
        auto status = m_client.VendorRead(1, 8);
        return status && (*status)[3] == 0x86;
    }));
    EXPECT_NE(m_client.DeviceId()->find("MODE:IPL;"), std::string::npos);

    std::string header = "PUF1053920firmware 2.00";
    // The header is padded with spaces to 32 bytes, and the rest of the 100000 bytes is filler.
    header.resize(32, ' ');
    Bytes image(header.begin(), header.end());
    image.resize(100000, 0x5A);
    for (std::size_t offset = 0; offset < image.size();) {
        const int taken = m_client.BulkOut(Bytes(image.begin() + static_cast<std::ptrdiff_t>(offset), image.end()));
        // Both a refusal (0) and a missing acknowledgement (-1) end the test here; with 0 the
        // offset would never advance.
        ASSERT_GT(taken, 0);
        offset += static_cast<std::size_t>(taken);
    }
    // The text "2.00" in the header becomes version 200 in the model. No closing request follows
    // the last image byte; the test just waits for the installation.
    ASSERT_TRUE(WaitUntil([&] { return m_pModel->Version() == 200 && m_pModel->Connected(); }));
    ASSERT_TRUE(WaitUntil([&] { return m_client.Connected(); }));
    EXPECT_NE(m_client.DeviceId()->find("VER:2.00;MODE:NORMAL;"), std::string::npos);
}

TEST_F(SimMemoryFaceTest, BulkInStreamAndOutputFile)
{
    Start();
    ASSERT_TRUE(m_client.VendorWrite(0x2000, {}));
    std::string text;
    // A zero byte ends the text and may come in a later chunk. Empty chunks are accepted, and the
    // limit of ten keeps a stream without an end from looping forever.
    for (int chunks = 0; chunks < 10; ++chunks) {
        auto chunk = m_client.BulkIn(2048);
        ASSERT_TRUE(chunk);
        text.append(chunk->begin(), chunk->end());
        if (!chunk->empty() && chunk->back() == 0)
            break;
    }
    // This has to stop the test, because back() on an empty string is undefined.
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\0');
    EXPECT_NE(text.find("service record"), std::string::npos);

    // An output file is print data: the boot job in a file switches the printer.
    const std::string path = m_strFolder + "boot.prn";
    {
        // The inner block closes the stream, so the whole job is on disk before the printer is
        // told to read the file.
        std::ofstream file(path, std::ios::binary);
        const Bytes frame = {0x00, 0x12, 'B', 'O', 'O', 'T', '_', 'U', 'p',  'd', 'a',
                             't',  'e',  'M', 'a', 'i', 'n', ' ', '0', '\n', 0xE8};
        file << "OPEN CODE=" << m_settings.firmware.strSecondOpenCode << "PIPE MONITOR";
        file.write(reinterpret_cast<const char*>(frame.data()), static_cast<std::streamsize>(frame.size()));
    }
    EXPECT_TRUE(m_client.OutputFile(path));
    // The acknowledgement does not wait for the switch to the update program, so that is polled
    // separately.
    EXPECT_TRUE(WaitUntil([&] { return m_pModel->InUpdateProgram(); }));
    // A link is not followed, and a missing file is no success.
    const std::string link = m_strFolder + "link.prn";
    ASSERT_EQ(::symlink(path.c_str(), link.c_str()), 0);
    // Both refusals reach the client as a missing acknowledgement, so each of these calls lasts
    // the full timeout.
    EXPECT_FALSE(m_client.OutputFile(link));
    EXPECT_FALSE(m_client.OutputFile(m_strFolder + "missing.prn"));
    std::remove(link.c_str());
    std::remove(path.c_str());
}

TEST_F(SimMemoryFaceTest, FaultOptions)
{
    // Opening still works with this fault, since mapping the memory and opening the events need no
    // exchange.
    m_options.bNeverAcknowledge = true;
    Start();
    EXPECT_FALSE(m_client.VendorRead(2, 4)) << "never acknowledged";
    m_client.Close();
    m_pFace->Stop();

    m_options.bNeverAcknowledge = false;
    // The face and the model each have their own switch for this fault, so both are set here and
    // both are cleared for the last round.
    m_options.bRefuseBulk = true;
    m_settings.bRefuseBulk = true;
    Start();
    EXPECT_TRUE(m_client.RefusesBulk());
    // The 0 comes from the client's look at the flag in the memory; no exchange is made.
    EXPECT_EQ(m_client.BulkOut(Bytes(10, 1)), 0);
    m_client.Close();
    m_pFace->Stop();

    m_options.bRefuseBulk = false;
    m_settings.bRefuseBulk = false;
    m_settings.bConnected = false;
    Start();
    // An unplugged printer still has its memory and events, so Open succeeds and only the flag
    // differs. The fixture's destructor stops this last face.
    EXPECT_FALSE(m_client.Connected());
}

TEST_F(SimMemoryFaceTest, SecondFaceOfTheSameNameIsRefused)
{
    Start();
    CSimMemoryFace second(*m_pModel, m_log, m_options);
    std::string error;
    EXPECT_FALSE(second.Start(error));
    EXPECT_NE(error.find("IPC Memory for Vantor QX-70"), std::string::npos) << error;
    // The refused one removes nothing of the first.
    second.Stop();
    EXPECT_TRUE(SharedObjectExists(m_pFace->MemoryName()));
    // A served request shows that the first face still answers, beyond its memory merely existing.
    EXPECT_EQ(m_client.VendorRead(2, 4)->size(), 4u);
}

// The built program, started with arguments; its standard error goes to a file.
class CUsbSimProcess {
public:
    CUsbSimProcess(const std::vector<std::string>& args, const std::string& errorPath) : m_strErrorPath(errorPath)
    {
        // Close-on-exec keeps both pipe ends out of the new program, while the dup2 copy on
        // descriptor 1 stays open. The parent closes its own write end too, or reading would never
        // reach the end.
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(out[1], 1);
            // Truncation starts each process with an empty file, so tests can reuse one path
            // without finding an earlier log.
            const int err = ::open(errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(err, 2);
            // The first entry is the program itself, and execv needs a null pointer after the last
            // one.
            std::vector<char*> argv = {const_cast<char*>(QX70_USB_SIM)};
            for (const std::string& arg : args)
                argv.push_back(const_cast<char*>(arg.c_str()));
            argv.push_back(nullptr);
            ::execv(QX70_USB_SIM, argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        m_fdOut = out[0];
    }
    ~CUsbSimProcess()
    {
        // Only a child that has not been reaped is killed, as the system may have given a reaped
        // process id to another process. A child that outlasted Wait still has the flag unset and
        // is ended here.
        if (m_pid > 0 && !m_bEnded) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_fdOut >= 0)
            ::close(m_fdOut);
    }

    // Standard output until it ends or `limit` passes.
    std::string Output(std::chrono::milliseconds limit = 5s)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        char buffer[256];
        // A complete line also ends the reading, so a server that keeps running returns as soon as
        // it prints "ready". The text is kept, and a later call returns it at once.
        while (m_strOutput.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end) {
            // The short poll makes the loop look at the time limit about every 50 ms even when
            // nothing arrives.
            pollfd fd{m_fdOut, POLLIN, 0};
            if (::poll(&fd, 1, 50) <= 0)
                continue;
            const ssize_t got = ::read(m_fdOut, buffer, sizeof buffer);
            if (got <= 0)
                break;
            m_strOutput.append(buffer, static_cast<std::size_t>(got));
        }
        return m_strOutput;
    }
    void Signal(int signal) { ::kill(m_pid, signal); }
    // Sends the signal and returns the exit status, -1 when it did not end normally within 10 s.
    int Stop(int signal = SIGTERM)
    {
        ::kill(m_pid, signal);
        return Wait();
    }
    int Wait()
    {
        // 1000 rounds of 10 ms make the ten seconds. A child killed by a signal also gives -1, so
        // a test expecting 0 needs an orderly exit.
        for (int i = 0; i < 1000; ++i) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_bEnded = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(10ms);
        }
        return -1;
    }
    std::string Errors() const
    {
        // The file is read from the start on each call, so polling this sees lines written since
        // the last one.
        std::ifstream file(m_strErrorPath);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

private:
    std::string m_strErrorPath;
    int m_pid = -1;
    int m_fdOut = -1;
    bool m_bEnded = false;
    std::string m_strOutput;
};

class UsbSimProgramTest : public SimPrefixTest {};

TEST_F(UsbSimProgramTest, ServesUntilASignalAndRemovesItsObjects)
{
    const struct {
        std::vector<std::string> args;
        Bytes handshake;
        Bytes statusAfterQuery;
        int signal;
    } cases[] = {
        {{}, {0x00, 0x00, 0x34, 0x12}, {0, 0, 0, 0, 0, 0, 0, 2}, SIGTERM},
        {{"--other-byte-order", "--name", "Press 2"}, {0x00, 0x00, 0x12, 0x34}, {0, 0, 0, 0, 2, 0, 0, 0}, SIGINT},
    };
    for (const auto& c : cases) {
        // In the second case the name is the third argument, after --other-byte-order and --name.
        const std::string name = c.args.size() > 1 ? c.args[2] : kName;
        SCOPED_TRACE(name);
        CUsbSimProcess sim(c.args, m_strFolder + "sim.err");
        // The client does not retry, so "ready" must be seen before it opens the memory.
        ASSERT_EQ(sim.Output(), "ready\n") << sim.Errors();
        CSimMemoryClient client;
        ASSERT_TRUE(client.Open(name));
        EXPECT_TRUE(client.Connected());
        EXPECT_EQ(client.VendorRead(2, 4), c.handshake);
        ASSERT_TRUE(client.VendorWrite(0x6FF7, {}));
        // The query's two-byte reply puts a 2 in the status: in byte 7 by default, in byte 4 with
        // the other byte order. The handshake's last two bytes swap in the same way.
        EXPECT_EQ(client.VendorRead(1, 8), c.statusAfterQuery);
        // The event must be set before Close, which gives up the client's handle to it. Nothing
        // acknowledges it, so the log is polled for the effect.
        client.SignalDisconnect();
        client.Close();
        EXPECT_TRUE(WaitUntil([&] { return sim.Errors().find("client closed its connection") != std::string::npos; }));
        EXPECT_EQ(sim.Stop(c.signal), 0);
        EXPECT_FALSE(SharedObjectExists(SharedMemoryName(name)));
        EXPECT_FALSE(SharedObjectExists(SharedObjectName(simmem::kEventNames[0])));
        // Read after the process has ended, so the final lines are included.
        const std::string errors = sim.Errors();
        EXPECT_NE(errors.find("request 0x6FF7 (0 data bytes)"), std::string::npos) << errors;
        EXPECT_NE(errors.find("stopped"), std::string::npos) << errors;
        std::remove((m_strFolder + "sim.err").c_str());
    }
}

TEST_F(UsbSimProgramTest, FaultOptionsOfTheProgram)
{
    {
        // Each block ends its process before the next starts, because all three use the same
        // shared names and the same error file.
        CUsbSimProcess sim({"--not-connected", "--refuse-bulk"}, m_strFolder + "sim.err");
        ASSERT_EQ(sim.Output(), "ready\n") << sim.Errors();
        CSimMemoryClient client;
        ASSERT_TRUE(client.Open(kName));
        EXPECT_FALSE(client.Connected());
        EXPECT_TRUE(client.RefusesBulk());
        client.Close();
        EXPECT_EQ(sim.Stop(), 0);
    }
    {
        // SIGUSR1 unplugs the printer, SIGUSR2 plugs it in again.
        CUsbSimProcess sim({}, m_strFolder + "sim.err");
        ASSERT_EQ(sim.Output(), "ready\n") << sim.Errors();
        CSimMemoryClient client;
        ASSERT_TRUE(client.Open(kName));
        // Seeing the flag set first makes the later change attributable to the signal.
        EXPECT_TRUE(client.Connected());
        sim.Signal(SIGUSR1);
        EXPECT_TRUE(WaitUntil([&] { return !client.Connected(); }));
        sim.Signal(SIGUSR2);
        EXPECT_TRUE(WaitUntil([&] { return client.Connected(); }));
        client.Close();
        EXPECT_EQ(sim.Stop(), 0);
    }
    {
        CUsbSimProcess sim({"--answer-delay", "200"}, m_strFolder + "sim.err");
        ASSERT_EQ(sim.Output(), "ready\n") << sim.Errors();
        CSimMemoryClient client;
        ASSERT_TRUE(client.Open(kName));
        ASSERT_TRUE(client.VendorWrite(0x6188, {1, 0}));
        auto status = client.VendorRead(1, 8);
        ASSERT_TRUE(status);
        // Right after the write both bits must be set together; the poll below then waits for the
        // delayed answer to clear the whole byte.
        EXPECT_EQ((*status)[4] & (kStatusBusy | kStatusNotReady), kStatusBusy | kStatusNotReady);
        EXPECT_TRUE(WaitUntil([&] {
            auto later = client.VendorRead(1, 8);
            return later && (*later)[4] == 0;
        }));
        client.Close();
        EXPECT_EQ(sim.Stop(), 0);
    }
    std::remove((m_strFolder + "sim.err").c_str());
}

TEST_F(UsbSimProgramTest, CommandLineErrorsAndHelp)
{
    const struct {
        std::vector<std::string> args;
        int exitCode;
        const char* text;
    } cases[] = {
        {{"--help"}, 0, ""},
        {{"--bogus"}, 2, "unknown option --bogus"},
        {{"--answer-delay", "soon"}, 2, "milliseconds"},
        {{"--version", "new"}, 2, "needs a version"},
        {{"--usb"}, 2, "--usb needs a command"},
        {{"--", "true"}, 2, "needs --usb"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        CUsbSimProcess sim(c.args, m_strFolder + "sim.err");
        // An invalid command line prints no line here, so Output normally returns when the program
        // exits and closes the pipe, well before the limit.
        const std::string output = sim.Output(2s);
        // No signal is sent: the program has to end by itself.
        EXPECT_EQ(sim.Wait(), c.exitCode);
        if (c.exitCode == 0)
            EXPECT_NE(output.find("Usage: qx70-usb-sim"), std::string::npos);
        else
            EXPECT_NE(sim.Errors().find(c.text), std::string::npos) << sim.Errors();
    }
    std::remove((m_strFolder + "sim.err").c_str());
}

// The printer-class road through the emulated usblp node: the access-code boot job and then the
// image written to /dev/usb/lp0 with plain writes (dd), as the USB port writes them. The access
// codes come from the settings file, as the installer's do.
TEST_F(UsbSimProgramTest, UsblpNodeTakesTheBootJobAndTheImage)
{
    const std::string code(500, 'k');
    const std::string settings = m_strFolder + "settings.conf";
    // Each temporary stream is closed at the end of its statement, so the files are complete
    // before the program starts. The two codes differ, which lets the log show that the second was
    // the one accepted.
    std::ofstream(settings) << "FirstOpenCode=" << std::string(500, 'j') << "\nSecondOpenCode=" << code << "\n";
    const Bytes frame = {0x00, 0x12, 'B', 'O', 'O', 'T', '_', 'U', 'p',  'd', 'a',
                         't',  'e',  'M', 'a', 'i', 'n', ' ', '0', '\n', 0xE8};
    std::ofstream(m_strFolder + "code.prn") << "OPEN CODE=" << code;
    std::ofstream(m_strFolder + "pipe.prn") << "PIPE MONITOR";
    std::ofstream(m_strFolder + "frame.prn", std::ios::binary)
        .write(reinterpret_cast<const char*>(frame.data()), static_cast<std::streamsize>(frame.size()));
    std::string header = "PUF1053920firmware 2.00";
    header.resize(32, ' ');
    // 32 header bytes and 300000 filler bytes make the 300032 that the log must report.
    std::ofstream(m_strFolder + "image.bin", std::ios::binary) << header << std::string(300000, 'Z');

    // With 4096-byte blocks each part of the boot job goes out in one write of its own, while the
    // image takes 74: 73 full blocks and 1024 bytes.
    const std::string dd = "dd status=none bs=4096 of=/dev/usb/lp0 if=" + m_strFolder;
    // The one-second sleep covers the 200 ms restart, and the last sleep covers the 200 ms idle
    // time plus 300 ms of installation. `exit 7` runs even when a dd fails, so the log, not the
    // status, proves the writes.
    const std::string script = dd + "code.prn && " + dd + "pipe.prn && " + dd + "frame.prn && sleep 1 && " + dd +
                               "image.bin && sleep 1.5; exit 7";
    ::setenv("QX70_SETTINGS", settings.c_str(), 1);
    // The child copies the environment when it is forked in the constructor, so the variable can
    // be removed right afterwards without affecting it.
    CUsbSimProcess sim({"--model-code", "53920", "--restart-time", "200", "--image-idle", "200", "--install-time",
                        "300", "--usb", "--", "sh", "-c", script},
                       m_strFolder + "sim.err");
    ::unsetenv("QX70_SETTINGS");
    EXPECT_EQ(sim.Output(), "ready\n");
    EXPECT_EQ(sim.Wait(), 7) << "the command's exit status";
    const std::string log = sim.Errors();
    EXPECT_NE(log.find("access code accepted (second)"), std::string::npos) << log;
    EXPECT_NE(log.find("image over usb print data: 300032 bytes received"), std::string::npos) << log;
    EXPECT_NE(log.find("version 2.00 reported"), std::string::npos) << log;
    EXPECT_EQ(log.find(code), std::string::npos) << "the access code is never logged";
    for (const char* file : {"settings.conf", "code.prn", "pipe.prn", "frame.prn", "image.bin", "sim.err"})
        std::remove((m_strFolder + file).c_str());
}

}  // namespace
