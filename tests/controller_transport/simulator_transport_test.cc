// The simulator transport against an in-test simulator over real shared memory and events: open
// and the connected bit, chunked vendor writes, multi-packet reads, the device identification,
// bulk data with the simulator's refusal, the output file, and a broken or hostile simulator
// that must make the call fail without reading or writing outside the memory.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

#include "controller/transport/simulator_transport.h"
#include "controller_transport/fake_simulator.h"
#include "controller_transport/temp_dir.h"

namespace {

using namespace simmem;

// Runs the real transport and an in-process fake simulator against each other through named shared
// memory and events. Start() creates the fake first, then names and opens the transport, since
// opening needs those objects to exist. A test then sets a reply or changes a memory field, makes
// a transport call, and compares the return value and the exchanges the fake recorded with what it
// expects. Time-outs and broken fields must come back as false or -1. The environment carries the
// name prefix and the lock folder, so both are set before anything is created.
constexpr const char* kPrinter = "Vantor QX-70";

// Byte i is seed + i * 13, cut to eight bits: seed 3 gives 3, 16, 29 and, at i = 20, 263 - 256 =
// 7. Bytes 64 places apart differ by 64, so a lost, repeated or swapped 64-byte packet shows in a
// comparison.
std::vector<std::uint8_t> Pattern(std::size_t size, std::uint8_t seed)
{
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(seed + i * 13);
    return bytes;
}

class SimulatorTransportTest : public testing::Test {
protected:
    void SetUp() override
    {
        const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
        // Process number and test name keep parallel runs and neighbouring tests from meeting in
        // the same named objects.
        const std::string prefix = "qx70t-" + std::to_string(getpid()) + "-" + info->name() + "-";
        setenv(kNamePrefixVariable, prefix.c_str(), 1);
        setenv(CPrinterLock::kFolderVariable, m_lockFolder.Path().c_str(), 1);
    }
    void TearDown() override
    {
        // The transport goes first, while the simulator it is attached to still exists. The
        // variables stay set until both are gone.
        m_pTransport.reset();
        m_pSim.reset();
        unsetenv(kNamePrefixVariable);
        unsetenv(CPrinterLock::kFolderVariable);
    }
    // Starts the simulator with that layout and opens the transport on it.
    bool Start(const SFakeSimLayout& layout = {})
    {
        m_pSim = std::make_unique<CFakeSimulator>(kPrinter, layout);
        // False here leaves m_pTransport null; false from Open() leaves an unopened transport
        // behind, which a test can go on calling.
        if (!m_pSim->Ok())
            return false;
        m_pTransport = std::make_unique<CSimulatorTransport>();
        m_pTransport->SetName(kPrinter);
        return m_pTransport->Open();
    }

    CTempDir m_lockFolder;
    std::unique_ptr<CFakeSimulator> m_pSim;
    std::unique_ptr<CSimulatorTransport> m_pTransport;
};

TEST_F(SimulatorTransportTest, OpenWritesTheClientAndNeedsTheConnectedBit)
{
    ASSERT_TRUE(Start());
    std::uint32_t client = 0;
    // No notification window was set, so 0 goes there (the exports never set one).
    std::memcpy(&client, m_pSim->Memory() + kNotifyWindow, 4);
    EXPECT_EQ(client, 0u);
    // The connected test fills in the client when it finds 0 there.
    std::memset(m_pSim->Memory() + kClientWindow, 0, 4);
    // The reply starts with a two-byte length that counts itself: 2 + 4 characters = 6. The fake
    // keeps the device identification under 0x10000, just above the 16-bit range of a vendor
    // request's value.
    m_pSim->SetReply(0x10000, {0, 6, 'M', 'D', 'L', ':'});
    EXPECT_TRUE(m_pTransport->TestConnection());
    std::memcpy(&client, m_pSim->Memory() + kClientWindow, 4);
    EXPECT_EQ(client, static_cast<std::uint32_t>(getpid()));
}

TEST_F(SimulatorTransportTest, ConnectedBitClearFailsOpen)
{
    SFakeSimLayout layout;
    layout.bConnected = false;
    EXPECT_FALSE(Start(layout));
    EXPECT_FALSE(m_pTransport->TestConnection());
    EXPECT_FALSE(m_pTransport->ControlOut(1, nullptr, 0));
}

TEST_F(SimulatorTransportTest, NoSimulatorFailsOpen)
{
    CSimulatorTransport transport;
    transport.SetName("Vantor QX-70 nowhere");
    EXPECT_FALSE(transport.Open());
}

TEST_F(SimulatorTransportTest, VendorWriteGoesInChunksOfTheControlCapacity)
{
    SFakeSimLayout layout;
    layout.nControlCapacity = 64;
    ASSERT_TRUE(Start(layout));
    // Four prefix bytes go ahead of the 150 data bytes, so the setup announces 154, sent as 64 +
    // 64 + 26.
    const std::vector<std::uint8_t> data = Pattern(150, 3);
    ASSERT_TRUE(m_pTransport->ControlOut(0x2021, data.data(), data.size()));
    const CFakeSimulator::SRecord record = m_pSim->Record();
    ASSERT_EQ(record.setups.size(), 1u);
    EXPECT_EQ(record.setups[0].nType, kVendorOut);
    EXPECT_EQ(record.setups[0].nRequest, 1);
    EXPECT_EQ(record.setups[0].nValue, 0x2021);
    EXPECT_EQ(record.setups[0].nIndex, 0);
    EXPECT_EQ(record.setups[0].nLength, 154);
    ASSERT_EQ(record.controlChunks.size(), 3u);
    EXPECT_EQ(record.controlChunks[0].size(), 64u);
    EXPECT_EQ(record.controlChunks[1].size(), 64u);
    EXPECT_EQ(record.controlChunks[2].size(), 26u);
    // The prefix is the request 1, the value 0x2021 high byte first, and a zero.
    std::vector<std::uint8_t> expected = {1, 0x20, 0x21, 0};
    expected.insert(expected.end(), data.begin(), data.end());
    ASSERT_EQ(record.controlWrites.size(), 1u);
    EXPECT_EQ(record.controlWrites[0], expected);
    EXPECT_EQ(record.nStatusStages, 1);
}

TEST_F(SimulatorTransportTest, VendorReadTakesPacketsUntilAShortOne)
{
    ASSERT_TRUE(Start());
    const std::vector<std::uint8_t> reply = Pattern(150, 9);
    m_pSim->SetReply(3, reply);
    std::vector<std::uint8_t> buffer(150);
    ASSERT_EQ(m_pTransport->ControlIn(3, buffer.data(), buffer.size()), 150);
    EXPECT_EQ(buffer, reply);
    CFakeSimulator::SRecord record = m_pSim->Record();
    // 150 bytes in 64-byte packets leave 22 for the last, and a packet under 64 ends the read.
    EXPECT_EQ(record.replyChunks, (std::vector<std::size_t>{64, 64, 22}));
    EXPECT_EQ(record.setups.back().nType, kVendorIn);
    EXPECT_EQ(record.setups.back().nLength, 150);
    EXPECT_EQ(record.nStatusStages, 1);

    // A reply ending on a full packet: one more exchange finds nothing more.
    m_pSim->SetReply(1, Pattern(128, 1));
    buffer.assign(200, 0);
    // 128 is two full packets with 72 bytes of the request still open, so only an empty third
    // packet shows the end. The record keeps growing over the calls, hence 3 + 3 = 6 chunks.
    EXPECT_EQ(m_pTransport->ControlIn(1, buffer.data(), buffer.size()), 128);
    record = m_pSim->Record();
    EXPECT_EQ(record.replyChunks.size(), 6u);
    EXPECT_EQ(record.replyChunks.back(), 0u);

    // A short read: fewer bytes than the packet.
    m_pSim->SetReply(2, {0x00, 0x00, 0x34, 0x12});
    std::uint8_t handshake[4]{};
    EXPECT_EQ(m_pTransport->ControlIn(2, handshake, 4), 4);
    EXPECT_EQ(handshake[2], 0x34);
}

TEST_F(SimulatorTransportTest, ReplyLongerThanAskedIsCut)
{
    SFakeSimLayout layout;
    layout.nReplyChunk = 100;  // the simulator hands more than the library asked for
    ASSERT_TRUE(Start(layout));
    m_pSim->SetReply(3, Pattern(100, 1));
    // Three bytes more than the call asks for. The reply's sixth byte is 1 + 5 * 13 = 66, so
    // writing past the limit would change buffer[5] from 0.
    std::uint8_t buffer[8]{};
    EXPECT_EQ(m_pTransport->ControlIn(3, buffer, 5), 5);
    EXPECT_EQ(buffer[5], 0);
}

TEST_F(SimulatorTransportTest, DeviceIdDropsItsLengthPrefix)
{
    ASSERT_TRUE(Start());
    const std::string text = "MFG:Vantor;MDL:QX-70;VER:1.50;";
    // The text has 30 characters, so the prefix says 32; the transport must return 30 and start
    // the buffer with "MFG".
    std::vector<std::uint8_t> reply = {0, static_cast<std::uint8_t>(text.size() + 2)};
    reply.insert(reply.end(), text.begin(), text.end());
    m_pSim->SetReply(0x10000, reply);
    std::vector<std::uint8_t> buffer(4093);
    ASSERT_EQ(m_pTransport->ReadDeviceId(buffer.data(), buffer.size()), static_cast<int>(text.size()));
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(text.size())), text);
    const SRecordedSetup setup = m_pSim->Record().setups.back();
    EXPECT_EQ(setup.nType, kClassIn);
    EXPECT_EQ(setup.nRequest, 0);
    EXPECT_EQ(setup.nValue, 0);
    EXPECT_EQ(setup.nLength, kDeviceIdLength);
}

TEST_F(SimulatorTransportTest, BulkWriteGoesInChunksAndBulkReadTakesWhatWaits)
{
    SFakeSimLayout layout;
    layout.nBulkCapacity = 100;
    ASSERT_TRUE(Start(layout));
    const std::vector<std::uint8_t> data = Pattern(250, 5);
    ASSERT_TRUE(m_pTransport->BulkOut(data.data(), data.size()));
    CFakeSimulator::SRecord record = m_pSim->Record();
    ASSERT_EQ(record.bulkOutChunks.size(), 3u);
    std::vector<std::uint8_t> received;
    for (const auto& chunk : record.bulkOutChunks)
        received.insert(received.end(), chunk.begin(), chunk.end());
    EXPECT_EQ(received, data);

    // The simulator hands over more than the caller asked for: the rest comes with the next
    // read, before the simulator is asked again.
    const std::vector<std::uint8_t> waiting = Pattern(30, 7);
    m_pSim->SetBulkIn(waiting);
    std::vector<std::uint8_t> buffer(2048);
    ASSERT_EQ(m_pTransport->BulkIn(buffer.data(), 10), 10);
    ASSERT_EQ(m_pTransport->BulkIn(buffer.data() + 10, 15), 15);
    // 25 of the 30 bytes are gone, so this read returns the last 5 at once and does not ask the
    // simulator to fill up the 100. Only with nothing left over does the next read make a second
    // request, and an empty answer is 0, not -1.
    ASSERT_EQ(m_pTransport->BulkIn(buffer.data() + 25, 100), 5);
    EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + 30), waiting);
    EXPECT_EQ(m_pSim->Record().nBulkInRequests, 1);
    EXPECT_EQ(m_pTransport->BulkIn(buffer.data(), buffer.size()), 0);
    EXPECT_EQ(m_pSim->Record().nBulkInRequests, 2);
}

TEST_F(SimulatorTransportTest, RefusedBulkDataIsOfferedAgainUntilTakenOrTheLimit)
{
    ASSERT_TRUE(Start());
    m_pSim->Memory()[kFlags0] = kFlags0RefuseBulk;
    const std::vector<std::uint8_t> data = Pattern(10, 1);
    // Refusal lifted while the library keeps offering: everything arrives.
    std::thread lift([&] {
        // This delay must stay well under kBulkRefusalLimitMs, or the write would give up before
        // the refusal is lifted.
        usleep(100 * 1000);
        m_pSim->Memory()[kFlags0] = 0;
    });
    EXPECT_TRUE(m_pTransport->BulkOut(data.data(), data.size()));
    lift.join();
    EXPECT_EQ(m_pSim->Record().bulkOutChunks.size(), 1u);
    // Refused for good: the write fails after the limit, with nothing sent.
    m_pSim->Memory()[kFlags0] = kFlags0RefuseBulk;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(m_pTransport->BulkOut(data.data(), data.size()));
    EXPECT_GE(std::chrono::steady_clock::now() - start,
              std::chrono::milliseconds(CSimulatorTransport::kBulkRefusalLimitMs));
    EXPECT_EQ(m_pSim->Record().bulkOutChunks.size(), 1u);
}

TEST_F(SimulatorTransportTest, OutputFileNameMustFitWhole)
{
    ASSERT_TRUE(Start());
    EXPECT_TRUE(m_pTransport->PrintFile("/tmp/out.prn", ""));
    // The field must also hold the terminating zero, so a name of capacity - 1 is the longest that
    // goes in. A longer one is refused instead of cut, since a cut name would mean another file.
    EXPECT_FALSE(m_pTransport->PrintFile(std::string(kOutputFileNameCapacity, 'x'), ""));
    EXPECT_TRUE(m_pTransport->PrintFile(std::string(kOutputFileNameCapacity - 1, 'y'), ""));
    const CFakeSimulator::SRecord record = m_pSim->Record();
    ASSERT_EQ(record.outputFiles.size(), 2u);
    EXPECT_EQ(record.outputFiles[0], "/tmp/out.prn");
    EXPECT_EQ(record.outputFiles[1].size(), kOutputFileNameCapacity - 1);
}

TEST_F(SimulatorTransportTest, ExplicitCloseSignalsDisconnectAndDestructionDoesNot)
{
    ASSERT_TRUE(Start());
    m_pTransport->Close();
    EXPECT_TRUE(m_pSim->Event(kDisconnect).Wait(0));
    // Cleared so that the last check sees only what destruction does; the event would otherwise
    // still be signalled from Close().
    m_pSim->Event(kDisconnect).Reset();
    m_pTransport->SetName(kPrinter);
    ASSERT_TRUE(m_pTransport->Open());
    m_pTransport.reset();
    EXPECT_FALSE(m_pSim->Event(kDisconnect).Wait(0));
}

TEST_F(SimulatorTransportTest, SilentSimulatorFailsEachCallAfterItsWait)
{
    ASSERT_TRUE(Start());
    m_pSim->SetAnswering(false);
    std::uint8_t buffer[8];
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(m_pTransport->ControlOut(1, nullptr, 0));
    EXPECT_EQ(m_pTransport->ControlIn(1, buffer, 8), -1);
    EXPECT_FALSE(m_pTransport->BulkOut(buffer, 8));
    EXPECT_EQ(m_pTransport->BulkIn(buffer, 8), -1);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4 * kAcknowledgeTimeoutMs));
    // A disconnected printer fails the connection test, which closes the view.
    m_pSim->SetAnswering(true);
    m_pSim->Memory()[kFlags1] = 0;
    EXPECT_FALSE(m_pTransport->TestConnection());
    // Setting the bit back is not enough: the view is closed, so ControlIn() fails until
    // EnsureOpen() opens it again.
    m_pSim->Memory()[kFlags1] = kFlags1Connected;
    EXPECT_EQ(m_pTransport->ControlIn(1, buffer, 8), -1);
    EXPECT_TRUE(m_pTransport->EnsureOpen());
}

// A hostile simulator: at every exchange it breaks one field; the call must fail cleanly. Run
// under ASan, an access outside the memory would end the test.
TEST_F(SimulatorTransportTest, HostileMemoryFailsTheCall)
{
    const std::size_t size = kSimMemorySize;
    // Each case damages one 16-bit field: where the control buffer starts, how much it holds, how
    // many bytes are in it, or its packet size. The offset size - 3 starts inside the memory but
    // leaves three bytes for a header of several 16-bit fields, so checking the start alone would
    // not be enough.
    const struct {
        const char* name;
        std::function<void(CFakeSimulator&)> breakIt;
    } cases[] = {
        {"control buffer beyond the end", [&](CFakeSimulator& sim) { sim.Put16(kControlBufferOffset, 0xFFFF); }},
        {"control buffer header across the end",
         [&](CFakeSimulator& sim) { sim.Put16(kControlBufferOffset, static_cast<std::uint16_t>(size - 3)); }},
        {"control capacity past the end",
         [&](CFakeSimulator& sim) { sim.Put16(kSimControlBuffer + kBufferCapacity, 0xFFFF); }},
        {"byte count above the capacity",
         [&](CFakeSimulator& sim) { sim.Put16(kSimControlBuffer + kBufferByteCount, kSimControlCapacity + 1); }},
        {"packet size zero", [&](CFakeSimulator& sim) { sim.Put16(kSimControlBuffer + kBufferPacketSize, 0); }},
    };
    SFakeSimLayout layout;
    layout.nSize = size;
    ASSERT_TRUE(Start(layout));
    m_pSim->SetReply(3, Pattern(200, 1));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The field goes bad when the request event arrives, in the middle of the call, so a check
        // made only at opening would miss it.
        m_pSim->SetHook([&](CFakeSimulator& sim, EEvent event) {
            if (event == kControlRequest)
                c.breakIt(sim);
        });
        std::vector<std::uint8_t> buffer(200);
        EXPECT_EQ(m_pTransport->ControlIn(3, buffer.data(), buffer.size()), -1);
        // Removed before mending, so that no later exchange can break the field again. A field
        // left broken would make the next case fail for the wrong reason.
        m_pSim->SetHook({});
        // Mend the memory for the next case.
        m_pSim->Put16(kControlBufferOffset, kSimControlBuffer);
        m_pSim->Put16(kSimControlBuffer + kBufferCapacity, kSimControlCapacity);
        m_pSim->Put16(kSimControlBuffer + kBufferPacketSize, kSimPacketSize);
        m_pSim->Put16(kSimControlBuffer + kBufferByteCount, 0);
    }
    // Broken buffer places before the call: writes and bulk transfers fail without I/O past the end.
    const std::vector<std::uint8_t> data = Pattern(64, 2);
    m_pSim->Put16(kControlBufferOffset, 0xFFF0);
    EXPECT_FALSE(m_pTransport->ControlOut(0x10, data.data(), data.size()));
    m_pSim->Put16(kControlBufferOffset, kSimControlBuffer);
    m_pSim->Put16(kSimControlBuffer + kBufferCapacity, 3);  // no room for the request's prefix
    EXPECT_FALSE(m_pTransport->ControlOut(0x10, data.data(), data.size()));
    m_pSim->Put16(kSimControlBuffer + kBufferCapacity, kSimControlCapacity);
    // The header ends exactly at the end of the memory and the data area is empty. An offset check
    // alone accepts this place, so it is the capacity of 0 that has to stop the call.
    m_pSim->Put16(kBulkOutBufferOffset, static_cast<std::uint16_t>(size - kBufferData));
    m_pSim->Put16(size - kBufferData + kBufferCapacity, 0);
    EXPECT_FALSE(m_pTransport->BulkOut(data.data(), data.size()));  // capacity 0 never gets anywhere
    m_pSim->Put16(kBulkInBufferOffset, static_cast<std::uint16_t>(size - 2));
    std::uint8_t byte;
    EXPECT_EQ(m_pTransport->BulkIn(&byte, 1), -1);
    m_pSim->Put16(kBulkInBufferOffset, kSimBulkInBuffer);
    // The buffer's place is right again; now the byte count is wrong, one more than
    // kSimBulkCapacity, and set only once the request is under way.
    m_pSim->SetHook([&](CFakeSimulator& sim, EEvent event) {
        if (event == kBulkInRequest)
            sim.Put16(kSimBulkInBuffer + kBufferByteCount, kSimBulkCapacity + 1);
    });
    EXPECT_EQ(m_pTransport->BulkIn(&byte, 1), -1);
}

TEST_F(SimulatorTransportTest, MemoryTooSmallForItsFieldsFailsOpen)
{
    SFakeSimLayout layout;
    // One byte short of the end of the output file name field, so Open() must refuse the whole
    // memory instead of leaving the failure to PrintFile().
    layout.nSize = kOutputFileName + kOutputFileNameCapacity - 1;
    EXPECT_FALSE(Start(layout));
}

}  // namespace

namespace {

// Named objects of another user are not taken for the simulator's (root can make them here).
TEST_F(SimulatorTransportTest, ObjectsOfAnotherUserAreRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give an object to another user";
    constexpr uid_t kNobody = 65534;
    // Start() is not used because the owner has to change between creating the memory and opening
    // it.
    m_pSim = std::make_unique<CFakeSimulator>(kPrinter, SFakeSimLayout{});
    ASSERT_TRUE(m_pSim->Ok());
    const std::string memoryName = SharedMemoryName(kPrinter);
    const int memory = shm_open(memoryName.c_str(), O_RDWR, 0);
    ASSERT_GE(memory, 0);
    ASSERT_EQ(fchown(memory, kNobody, kNobody), 0);
    close(memory);
    CSimulatorTransport transport;
    transport.SetName(kPrinter);
    EXPECT_FALSE(transport.Open());

    const std::string eventName = "qx70 test event";
    CSharedEvent::Remove(eventName);
    auto created = CSharedEvent::OpenOrCreate(eventName);
    ASSERT_TRUE(created);
    const int event = shm_open(SharedObjectName(eventName).c_str(), O_RDWR, 0);
    ASSERT_GE(event, 0);
    ASSERT_EQ(fchown(event, kNobody, kNobody), 0);
    close(event);
    // The object still exists, now under another owner; the call must fail and not fall back to
    // making a new one.
    EXPECT_FALSE(CSharedEvent::OpenOrCreate(eventName));
    CSharedEvent::Remove(eventName);
}

// The event between two processes: a signal from the other side wakes the wait, and it stays
// signalled until reset; an unsignalled wait ends at its limit. The same with a wait that looks at
// the event before it sleeps, also for longer than its limit.
TEST_F(SimulatorTransportTest, SharedEventWorksAcrossProcesses)
{
    const std::string name = "qx70 ping";
    for (const int spinMicroseconds : {0, 50, 60'000'000}) {
        SCOPED_TRACE("spin " + std::to_string(spinMicroseconds) + " us");
        CSharedEvent::Remove(name);
        auto event = CSharedEvent::OpenOrCreate(name);
        ASSERT_TRUE(event);
        EXPECT_FALSE(event->Wait(20, spinMicroseconds));
        const pid_t child = fork();
        if (child == 0) {
            auto other = CSharedEvent::OpenOrCreate(name);
            usleep(50 * 1000);
            if (other)
                other->Set();
            _exit(other ? 0 : 1);
        }
        EXPECT_TRUE(event->Wait(5000, spinMicroseconds));
        EXPECT_TRUE(event->Wait(0, spinMicroseconds));
        event->Reset();
        EXPECT_FALSE(event->Wait(0, spinMicroseconds));
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        CSharedEvent::Remove(name);
    }
}

}  // namespace
