// The controller-library port against the test libraries: binding, the five operations, the
// status rule, the library file in the private folder, the spooler job and its cancellation.
#include <sys/stat.h>

#include "fakes/fake_timer.h"
#include "ports/file_error.h"
#include "ports/port_factory.h"
#include "qx70_port/qx70_port_fixture.h"

namespace {

using Calls = std::vector<std::string>;

// Constructing the port already extracts, loads and binds the library. The operation that follows
// reuses that binding and then undoes it, so load counts and the file's existence are checked on
// both sides of each call.
TEST_F(QX70PortTest, ConstructionBindsAndGetDeviceIdEndsUnboundWithTheFileDeleted)
{
    CQX70Port port(Context());
    EXPECT_TRUE(port.IsBound());
    EXPECT_EQ(port.LibraryPath(), LibraryFile().string());
    EXPECT_EQ(ReadBytes(LibraryFile()), m_library);
    // TakeCalls deletes the log after reading it, so each later comparison covers just the calls
    // made since the previous one.
    EXPECT_EQ(TakeCalls(), Calls{"Open"});

    // The port is still bound here, so the read adds one Open of its own; the file and the handle
    // go at its end.
    std::string id;
    ASSERT_TRUE(port.GetDeviceId(id));
    EXPECT_EQ(id, "MFG:Vantor;MDL:QX-70;VER:1.50;");
    // The first identification also finds the printer's queue, which names it to the user.
    EXPECT_EQ(TakeCalls(),
              (Calls{"Open", "ReadDeviceId 300", "GetStatus", "CountPrinters", "OpenPrinter Vantor_QX-70"}));
    EXPECT_EQ(port.IdentifiedPrinter().strQueue, "Vantor_QX-70");
    EXPECT_EQ(port.IdentifiedPrinter().strSerial, "1");
    EXPECT_TRUE(port.IdentifiedPrinter().strNode.empty());
    EXPECT_FALSE(port.IsBound());
    EXPECT_TRUE(port.LibraryPath().empty());
    EXPECT_FALSE(std::filesystem::exists(LibraryFile()));
    EXPECT_EQ(m_libraries.m_nLoads, 1);  // the bound port skipped the binding step
    EXPECT_EQ(m_libraries.m_nLoaded, 0);

    // The next operation extracts, loads and binds again, and again cleans up.
    ASSERT_TRUE(port.GetDeviceId(id));
    // Two Opens this time: the first belongs to the new binding, the second to the read itself.
    // The queue lookup is not repeated, because the first read already identified the printer.
    EXPECT_EQ(TakeCalls(), (Calls{"Open", "Open", "ReadDeviceId 300", "GetStatus"}));
    EXPECT_EQ(m_libraries.m_nLoads, 2);
    EXPECT_EQ(m_libraries.m_nLoaded, 0);
    EXPECT_FALSE(std::filesystem::exists(LibraryFile()));
    EXPECT_TRUE(m_box.m_shown.empty());
}

// The serial is cut from the device address that the spooler reports for the queue. The queue name
// comes from the printer the library opened, so it stays the same even where no serial can be had.
TEST_F(QX70PortTest, TheIdentifiedPrinterIsNamedByTheSerialOfItsQueuesAddress)
{
    const struct {
        const char* uri;
        const char* serial;
    } cases[] = {
        {"usb://Vantor/QX-70?serial=QX%2F7%200&interface=1", "QX/7 0"},
        {"usb://Vantor/QX-70?interface=1&serial=S1", "S1"},
        {"usb://Vantor/QX-70", ""},
        {"usb://Vantor/QX-70?serial=bad%2", ""},
        {"ipp://host/printers/x?serial=S1", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        // QueueState hands out this address, so it has to be set before the identification asks
        // for the queue.
        m_spooler.m_queueState.strDeviceUri = c.uri;
        CQX70Port port(Context());
        std::string id;
        ASSERT_TRUE(port.GetDeviceId(id));
        EXPECT_EQ(port.IdentifiedPrinter().strQueue, "Vantor_QX-70");
        EXPECT_EQ(port.IdentifiedPrinter().strSerial, c.serial);
    }
}

// The text that was read is kept or cleared by the status word fetched after it. With the top bit
// clear the text stays; with it set, the low half of the top byte is the state, and just state 6
// keeps the text.
TEST_F(QX70PortTest, StatusWordDecidesWhetherTheTextStays)
{
    struct SCase {
        const char* status;
        bool bKept;
        bool bModeValueSent;
    };
    // Worked through: 0x86000000 has the top bit set and 0x86 & 0x0F = 6, so the text stays.
    // 0xF6123456 also gives 6, which shows that the bits between and the lower 24 bits do not
    // count. 0x85 gives 5 and 0x8F gives 15, so both drop the text. 0x7FFFFFFF has the top bit
    // clear and stays, although its low half is 15 too.
    const SCase cases[] = {
        {"0", true, false},           {"0x7FFFFFFF", true, false}, {"-1", false, false},  // no status
        {"0xFFFFFFFF", false, false},  // the same word: -1 is never a state
        {"0x86000000", true, true},    // update program, state 6
        {"0xF6123456", true, true},    // state 6 with other bits set
        {"0x85000000", false, false},  // update program, state 5
        {"0x80000000", false, false},  // update program, state 0
        {"0x8F000000", false, false},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.status);
        setenv("QX70_FAKE_STATUS", c.status, 1);
        CQX70Port port(Context());
        // Drops the Open logged by the constructor, so that the expected list starts with the Open
        // of the read itself.
        TakeCalls();
        // A text put in beforehand tells a cleared result from one that was left untouched.
        std::string id = "before";
        EXPECT_EQ(port.GetDeviceId(id), c.bKept);
        EXPECT_EQ(id, c.bKept ? "MFG:Vantor;MDL:QX-70;VER:1.50;" : "");
        // The first three calls are common to all cases. State 6 then gets the mode value and no
        // queue lookup; a text kept without it leads to the lookup; a dropped text ends the
        // exchange.
        Calls expected{"Open", "ReadDeviceId 300", "GetStatus"};
        if (c.bModeValueSent)
            expected.push_back("SendModeValue 0");
        else if (c.bKept)
            expected.insert(expected.end(), {"CountPrinters", "OpenPrinter Vantor_QX-70"});
        EXPECT_EQ(TakeCalls(), expected);
        EXPECT_FALSE(port.IsBound());
    }
}

// Here the printer was opened and the read itself failed, so the caller's text is cleared and the
// library removed. When the printer does not open at all, both are left as they were.
TEST_F(QX70PortTest, IdentificationReadFailureGivesAnEmptyText)
{
    setenv("QX70_FAKE_DEVICE_ID", "-1", 1);
    CQX70Port port(Context());
    std::string id = "before";
    EXPECT_FALSE(port.GetDeviceId(id));
    EXPECT_EQ(id, "");
    EXPECT_FALSE(std::filesystem::exists(LibraryFile()));
}

// The library may fill all 300 characters it is offered, leaving no room for a terminator. The
// port has to take the full length then, neither cutting the last character nor reading past the
// end.
TEST_F(QX70PortTest, IdentificationFillsTheWholeCapacity)
{
    setenv("QX70_FAKE_DEVICE_ID", "FILL", 1);
    CQX70Port port(Context());
    std::string id;
    ASSERT_TRUE(port.GetDeviceId(id));
    EXPECT_EQ(id, std::string(300, 'x'));
}

// A bind that fails stays loaded; the next operation neither extracts nor loads again while both
// handle and interface are set, and binds anew while the interface is missing.
TEST_F(QX70PortTest, FailedBindsStayLoadedUntilClose)
{
    struct SCase {
        const char* name;
        const char* library;
        const char* version;
        bool bNullInterface;
    };
    // The version has to match V110 exactly, in length and case: V110x and V11 fail as well as
    // v110. The last three cases pass the right version, so that they fail for the missing or null
    // export and not for the version.
    const SCase cases[] = {
        {"five characters", QX70_FAKE_FULL, "V110x", false},
        {"three characters", QX70_FAKE_FULL, "V11", false},
        {"empty", QX70_FAKE_FULL, "", false},
        {"lower case", QX70_FAKE_FULL, "v110", false},
        {"no version export", QX70_FAKE_NO_VERSION, "V110", false},
        {"no interface export", QX70_FAKE_NO_API, "V110", false},
        {"null interface", QX70_FAKE_FULL, "V110", true},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new base also replaces m_pFiles. Context takes the raw pointer from it, so it has to
        // be called after this, as the port's construction below does.
        NewBase();
        UseLibrary(c.library);
        setenv("QX70_FAKE_VERSION", c.version, 1);
        setenv("QX70_FAKE_NULL_API", c.bNullInterface ? "1" : "0", 1);
        // Starts the counts at zero for each case. The object is assigned in place, so its
        // address, which Context hands out, stays the same.
        m_libraries = CCountingLibraries();
        {
            CQX70Port port(Context());
            // Not bound, yet one library is loaded: the handle is kept although the version or the
            // interface was refused.
            EXPECT_FALSE(port.IsBound());
            EXPECT_EQ(m_libraries.m_nLoaded, 1);
            // The three operations give up at the binding step, before any printer is opened,
            // which is why the text has to come back unchanged.
            std::string id = "kept";
            EXPECT_FALSE(port.GetDeviceId(id));
            EXPECT_FALSE(port.SendBootCommand());
            const std::uint8_t byte = 0;
            EXPECT_FALSE(port.SendData(&byte, 1, 0));
            EXPECT_EQ(id, "kept");
            EXPECT_EQ(m_libraries.m_nLoaded, 1);  // loaded once, never twice
            EXPECT_TRUE(std::filesystem::exists(LibraryFile()));
            EXPECT_TRUE(TakeCalls().empty());  // the printer was never opened
            // Close works from the loaded library, not from IsBound, so it also unloads and
            // deletes after a bind that never succeeded.
            port.Close();
            EXPECT_EQ(m_libraries.m_nLoaded, 0);
            EXPECT_FALSE(std::filesystem::exists(LibraryFile()));
            port.Close();  // a second Close changes nothing
        }
        EXPECT_TRUE(m_spooler.m_jobs.empty());
    }
}

// Being bound and having a printer are separate: IsBound tells that the library and its interface
// are there. A failed open therefore keeps the loaded library for another try and leaves the
// caller's text alone.
TEST_F(QX70PortTest, PrinterThatDoesNotOpenKeepsTheLibraryAndTheText)
{
    setenv("QX70_FAKE_OPEN", "0", 1);
    CQX70Port port(Context());
    EXPECT_TRUE(port.IsBound());  // handle and interface are set; only Open failed
    std::string id = "kept";
    EXPECT_FALSE(port.GetDeviceId(id));
    EXPECT_EQ(id, "kept");
    // One Open comes from the binding and one from the read, both on the same loaded library.
    EXPECT_EQ(TakeCalls(), (Calls{"Open", "Open"}));
    EXPECT_EQ(m_libraries.m_nLoads, 1);
    EXPECT_TRUE(std::filesystem::exists(LibraryFile()));
    port.Close();
    EXPECT_FALSE(std::filesystem::exists(LibraryFile()));
}

// The result follows the library's answer to the boot request, but the clean-up does not: accepted
// or refused, the port ends unbound with the file deleted.
TEST_F(QX70PortTest, SendBootCommandAsksForTheUpdateProgramAndUnloads)
{
    for (const char* boot : {"1", "0"}) {
        SCOPED_TRACE(boot);
        setenv("QX70_FAKE_BOOT", boot, 1);
        CQX70Port port(Context());
        TakeCalls();
        EXPECT_EQ(port.SendBootCommand(), boot[0] == '1');
        // The printer is opened by name here, not with the plain Open, so the port knows which
        // queue the switched printer belongs to.
        EXPECT_EQ(TakeCalls(), (Calls{"CountPrinters", "OpenPrinter Vantor_QX-70", "RequestBootMode 3000 1"}));
        EXPECT_FALSE(port.IsBound());
        EXPECT_FALSE(std::filesystem::exists(LibraryFile()));
        // A code pointer into an unloaded library would dangle, so it has to be null after the
        // unbinding.
        EXPECT_EQ(port.GetOpenCode(), nullptr);
    }
}

// Keeps each report as a pair of sent and total bytes, in order, so that a test can look at the
// last one.
class CProgress : public IProgressObserver {
public:
    void OnBytesSent(std::uint64_t sent, std::uint64_t total) override { m_calls.emplace_back(sent, total); }
    std::vector<std::pair<std::uint64_t, std::uint64_t>> m_calls;
};

// A chunk size of 4096 would split 10000 bytes into 4096, 4096 and 1808. The spooler must still
// receive them as one job, because separate jobs would reach the printer as separate documents.
TEST_F(QX70PortTest, SendDataIsOneRawJobWhateverTheChunkSize)
{
    std::vector<std::uint8_t> image(10000);
    // The bytes run 0, 7, 14 and so on and wrap at 256: index 37 gives 259, stored as 3.
    // Neighbours differ, so a shifted or swapped byte shows in the comparison.
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<std::uint8_t>(i * 7);
    CQX70Port port(Context());
    CProgress progress;
    port.SetProgressObserver(&progress);
    ASSERT_TRUE(port.SendData(image.data(), static_cast<std::uint32_t>(image.size()), 4096));
    ASSERT_EQ(m_spooler.m_jobs.size(), 1u);
    // A single state query and no FindQueue: the queue name is taken from the opened printer, not
    // looked up by model.
    EXPECT_EQ(m_spooler.m_asked, std::vector<std::string>{"state Vantor_QX-70"});
    EXPECT_EQ(m_spooler.m_jobs[0].strQueue, "Vantor_QX-70");
    EXPECT_EQ(m_spooler.m_jobs[0].strDocument, "firmware");
    EXPECT_EQ(m_spooler.m_jobs[0].bytes, image);
    // The recording spooler numbers its jobs from 7. The number stays known after the job
    // completed, for a later CancelPendingJob.
    EXPECT_EQ(port.PendingJobId(), 7);
    EXPECT_FALSE(port.IsBound());
    EXPECT_FALSE(std::filesystem::exists(LibraryFile()));
    ASSERT_FALSE(progress.m_calls.empty());
    EXPECT_EQ(progress.m_calls.back().first, 10000u);
    EXPECT_EQ(progress.m_calls.back().second, 10000u);
}

// The printer is switched only when the queue its image will go to takes jobs; otherwise it is
// left alone and the log says why and what to do.
TEST_F(QX70PortTest, QueueThatWouldNotPrintTheImageLeavesThePrinterAlone)
{
    // A scheduler that does not answer and a queue that does not exist both yield no state; the
    // separate answered flag tells them apart, and the log has to name the right one.
    struct SCase {
        const char* name;
        bool bAnswers;
        bool bExists;
        bool bAccepting;
        bool bStopped;
        const char* said;
    };
    for (const SCase c : {SCase{"scheduler down", false, true, true, false, "no print scheduler answers"},
                          SCase{"no queue", true, false, true, false, "there is no print queue Vantor_QX-70"},
                          SCase{"rejecting", true, true, false, false, "cupsaccept Vantor_QX-70"},
                          SCase{"paused", true, true, true, true, "cupsenable Vantor_QX-70"}}) {
        SCOPED_TRACE(c.name);
        m_log.clear();
        m_spooler.m_bAnswers = c.bAnswers;
        m_spooler.m_queue = c.bExists ? std::optional<std::string>("Vantor_QX-70") : std::nullopt;
        m_spooler.m_queueState.bAccepting = c.bAccepting;
        m_spooler.m_queueState.bStopped = c.bStopped;
        CQX70Port port(Context());
        TakeCalls();
        EXPECT_FALSE(port.SendBootCommand());
        // The printer is opened, since its name says which queue to check, but RequestBootMode
        // must not follow. A printer switched while its queue takes no jobs would wait for an
        // image that cannot arrive.
        EXPECT_EQ(TakeCalls(), (Calls{"CountPrinters", "OpenPrinter Vantor_QX-70"}));
        // A refusal at the queue check still unloads the library, as a finished operation does.
        EXPECT_FALSE(port.IsBound());
        ASSERT_GE(m_log.size(), 2u);
        // The order of the two lines matters: the cause with its remedy first, then the statement
        // that the printer was left alone.
        EXPECT_NE(m_log[0].find(c.said), std::string::npos) << m_log[0];
        EXPECT_NE(m_log[1].find("not switched"), std::string::npos) << m_log[1];
    }
}

// With two queues of the model, the image goes to the queue of the printer the library opened and
// switched, never to the first or the one named like the model.
TEST_F(QX70PortTest, ImageGoesToTheQueueOfTheSwitchedPrinter)
{
    // The test library lists two queues but opens just the second, so the port has to go on after
    // the first one fails.
    setenv("QX70_FAKE_QUEUES", "Vantor_QX-70,Plotter_Hall_2", 1);
    setenv("QX70_FAKE_OPENS", "Plotter_Hall_2", 1);
    // The recording spooler knows a single queue and compares names. It has to be the switched
    // printer's queue, otherwise the check before the switch would report it missing.
    m_spooler.m_queue = "Plotter_Hall_2";
    CQX70Port port(Context());
    TakeCalls();
    ASSERT_TRUE(port.SendBootCommand());
    EXPECT_EQ(TakeCalls(), (Calls{"CountPrinters", "OpenPrinter Vantor_QX-70", "OpenPrinter Plotter_Hall_2",
                                  "RequestBootMode 3000 1"}));
    // The name outlives the unbinding at the end of SendBootCommand; the send below relies on it.
    EXPECT_EQ(port.PrinterQueue(), "Plotter_Hall_2");
    const std::uint8_t image[] = {1, 2, 3};
    ASSERT_TRUE(port.SendData(image, sizeof image, 0));
    ASSERT_EQ(m_spooler.m_jobs.size(), 1u);
    EXPECT_EQ(m_spooler.m_jobs[0].strQueue, "Plotter_Hall_2");
    // SetUp does not clear these two variables, so they are removed here before another test in
    // the same process can meet them.
    unsetenv("QX70_FAKE_QUEUES");
    unsetenv("QX70_FAKE_OPENS");
}

// The send follows the job until the scheduler says it ended: only a completed job is a sent
// image; every other end fails at once with the scheduler's word, and a job that never ends fails
// within its time limit.
TEST_F(QX70PortTest, SendFollowsTheJobToItsEnd)
{
    using EPhase = SJobProgress::EPhase;
    // Sending and waiting share the same phase and reason and differ in the message alone, so the
    // message is what tells a busy printer from an absent one.
    const SJobProgress sending{EPhase::Processing, "job-printing", "Sending data to printer."};
    const SJobProgress waiting{EPhase::Processing, "job-printing", "Waiting for printer to become available."};
    const SJobProgress completed{EPhase::Completed, "job-completed-successfully", ""};
    const SJobProgress unknown{};
    struct SCase {
        const char* name;
        std::vector<SJobProgress> progress;
        bool bQueueStops;
        bool bSent;
        const char* said;
        std::chrono::milliseconds longest;  // the send ends within this (clock time)
    };
    // The recording spooler repeats its last answer, so a list that ends in a processing or
    // unknown entry stands for a job that never ends. Those cases have to stop on a time limit: 6
    // seconds at most for a missing printer or a silent scheduler, and the limit for the 3-byte
    // image plus one second when data is simply not taken.
    const std::vector<SCase> cases = {
        {"completed", {{EPhase::Pending, "", ""}, sending, completed}, false, true, "printed", std::chrono::seconds(1)},
        {"aborted",
         {sending, {EPhase::Aborted, "job-aborted-by-system", "Unable to send data to printer."}},
         false,
         false,
         "was aborted (the scheduler says: Unable to send data to printer.)",
         std::chrono::seconds(1)},
        {"cancelled",
         {{EPhase::Cancelled, "job-canceled-by-user", ""}},
         false,
         false,
         "was cancelled",
         std::chrono::seconds(1)},
        {"stopped", {{EPhase::Stopped, "job-stopped", ""}}, false, false, "was stopped", std::chrono::seconds(1)},
        {"backend failed", {{EPhase::Pending, "", ""}}, true, false, "stopped while", std::chrono::seconds(1)},
        {"printer gone", {sending, waiting}, false, false, "the printer is not there", std::chrono::seconds(6)},
        {"scheduler gone", {sending, unknown}, false, false, "stopped answering", std::chrono::seconds(6)},
        {"printer refuses data",
         {sending},
         false,
         false,
         "does not take the data",
         JobTimeLimit(3) + std::chrono::seconds(1)},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        m_log.clear();
        m_spooler.m_progress = c.progress;
        // The backend case leaves the queue marked as stopped, which would spoil the cases after
        // it.
        m_spooler.m_queueState.bStopped = false;
        // The port is given this clock, and the limit of each case is checked against the time
        // elapsed on it.
        CManualClock clock;
        SQX70PortContext context = Context();
        context.m_pClock = &clock;
        // The queue stops (a failed backend) once the job is in.
        CQX70Port port(context);
        CProgress progress;
        port.SetProgressObserver(&progress);
        const std::uint8_t image[] = {1, 2, 3};
        // Done through the submit hook and not beforehand, because the send asks for the queue's
        // state before it hands over the job and has to find the queue running at that point.
        if (c.bQueueStops)
            m_spooler.m_onSubmit = [this] { m_spooler.m_queueState.bStopped = true; };
        EXPECT_EQ(port.SendData(image, sizeof image, 0), c.bSent);
        // Without this the next case would stop the queue as well.
        m_spooler.m_onSubmit = nullptr;
        EXPECT_LE(clock.Elapsed(), c.longest);
        ASSERT_FALSE(m_log.empty());
        EXPECT_NE(m_log.back().find(c.said), std::string::npos) << m_log.back();
        // What reached the printer: all of it only when the job completed.
        ASSERT_FALSE(progress.m_calls.empty());
        // A failed job reports 0 of its 3 bytes at the end, so the observer is not left with a
        // count that suggests the image arrived.
        EXPECT_EQ(progress.m_calls.back().first, c.bSent ? 3u : 0u);
        // The job stays known, so that the end of the installation withdraws it.
        EXPECT_EQ(port.PendingJobId() != 0, true);
    }
}

// A printer that cannot be reached gets its cause in the log, once: a device node the user may not
// open, a library the loader refuses (a folder mounted noexec), a print scheduler that does not
// answer.
TEST_F(QX70PortTest, UnreachablePrinterSaysWhyOnce)
{
    setenv("QX70_FAKE_OPEN", "0", 1);
    for (const bool answers : {true, false}) {
        SCOPED_TRACE(answers);
        m_log.clear();
        m_spooler.m_bAnswers = answers;
        SQX70PortContext context = Context();
        // Offered in both rounds, though the log names it just in the first: with the scheduler
        // silent, that is the cause given.
        context.m_usbAccessProblems = [] {
            return std::vector<std::string>{"permission denied on the printer's USB device /dev/bus/usb/001/005"};
        };
        CQX70Port port(context);
        std::string id;
        EXPECT_FALSE(port.GetDeviceId(id));
        // The second failure has the same cause and must not add a second line to the log.
        EXPECT_FALSE(port.GetDeviceId(id));
        ASSERT_EQ(m_log.size(), 1u);
        EXPECT_NE(m_log[0].find(answers ? "permission denied" : "no print scheduler answers"), std::string::npos)
            << m_log[0];
        port.Close();
    }
    unsetenv("QX70_FAKE_OPEN");

    m_log.clear();
    m_resources = CResourceTable();
    // These 64 equal bytes are extracted to the folder like a real library and then refused by the
    // loader.
    const std::vector<std::uint8_t> notALibrary(64, 0x5A);  // the table keeps a view of it
    m_resources.Add("DLL", 146, notALibrary);
    NewBase();
    CQX70Port port(Context());
    std::string id;
    EXPECT_FALSE(port.GetDeviceId(id));
    // One line has to cover both the construction and the read that follows it.
    ASSERT_EQ(m_log.size(), 1u);
    EXPECT_NE(m_log[0].find("could not be loaded from " + LibraryFile().string()), std::string::npos) << m_log[0];
    EXPECT_NE(m_log[0].find("noexec"), std::string::npos);
    port.Close();
}

// A scheduler gone after the switch: the checks find the printer by the address of the queue
// that was checked before the switch, so a printer that reports the new version is seen.
TEST_F(QX70PortTest, ChecksFindTheSwitchedPrinterByItsAddressWhenTheSchedulerIsGone)
{
    // The switch runs while the scheduler still answers; its queue check is where the port learns
    // the address used further down.
    CQX70Port port(Context());
    ASSERT_TRUE(port.SendBootCommand());
    setenv("QX70_FAKE_OPEN", "0", 1);
    // Plain Open now fails, while the queue name and the address would both open. The expected
    // calls show that the port goes by the address.
    setenv("QX70_FAKE_OPENS", "Vantor_QX-70,usb://Vantor/QX-70?serial=1", 1);
    m_spooler.m_bAnswers = false;
    TakeCalls();
    std::string id;
    EXPECT_TRUE(port.GetDeviceId(id));
    // The first pair belongs to the new binding, the second to the read: each tries the plain Open
    // and then falls back to the address.
    EXPECT_EQ(TakeCalls(), (Calls{"Open", "OpenPrinter usb://Vantor/QX-70?serial=1", "Open",
                                  "OpenPrinter usb://Vantor/QX-70?serial=1", "ReadDeviceId 300", "GetStatus"}));
    unsetenv("QX70_FAKE_OPEN");
    unsetenv("QX70_FAKE_OPENS");
}

TEST_F(QX70PortTest, MissingQueueLeavesTheLibraryForTheNextOperation)
{
    m_spooler.m_queue.reset();
    CQX70Port port(Context());
    const std::uint8_t byte = 1;
    EXPECT_FALSE(port.SendData(&byte, 1, 0));
    EXPECT_TRUE(m_spooler.m_jobs.empty());
    // No job was handed over, so the send stops early and keeps the library bound. A job that the
    // spooler refuses, in contrast, ends with the library unloaded.
    EXPECT_TRUE(port.IsBound());
    EXPECT_EQ(port.PendingJobId(), 0);
    EXPECT_TRUE(std::filesystem::exists(LibraryFile()));

    // The following identification neither extracts nor loads the library again.
    const int writes = m_pFiles->m_nWrites;
    std::string id;
    EXPECT_TRUE(port.GetDeviceId(id));
    EXPECT_EQ(m_libraries.m_nLoads, 1);
    EXPECT_EQ(m_pFiles->m_nWrites, writes);
    EXPECT_FALSE(std::filesystem::exists(LibraryFile()));
}

// The spooler returns job number 0 for a refusal. The port keeps that as "no job", so a later
// cancel finds nothing and does not call the spooler.
TEST_F(QX70PortTest, RefusedJobFailsTheSendAndSaysWhy)
{
    m_spooler.m_bAccept = false;
    CQX70Port port(Context());
    const std::uint8_t byte = 1;
    EXPECT_FALSE(port.SendData(&byte, 1, 0));
    EXPECT_EQ(port.PendingJobId(), 0);
    EXPECT_FALSE(port.IsBound());
    ASSERT_FALSE(m_log.empty());
    EXPECT_NE(m_log.back().find("not accepting jobs"), std::string::npos) << m_log.back();
    EXPECT_FALSE(port.CancelPendingJob());
    EXPECT_TRUE(m_spooler.m_cancelled.empty());
}

// A job whose state is unknown is cancelled too, since it may still be waiting; just a finished
// one is left alone. In both cases the port forgets the number, so a second call does nothing.
TEST_F(QX70PortTest, CancelPendingJobCancelsOnlyAnUnfinishedJobOnce)
{
    struct SCase {
        EJobState state;
        bool bCancelled;
    };
    for (const SCase c : {SCase{EJobState::Pending, true}, SCase{EJobState::Processing, true},
                          SCase{EJobState::Unknown, true}, SCase{EJobState::Done, false}}) {
        SCOPED_TRACE(static_cast<int>(c.state));
        m_spooler.m_cancelled.clear();
        m_log.clear();
        m_spooler.m_state = c.state;
        CQX70Port port(Context());
        const std::uint8_t byte = 1;
        // The send succeeds because JobProgress reports completion, while the cancel asks
        // JobState; the two answers come from separate fields, so a sent job can still be shown as
        // pending.
        ASSERT_TRUE(port.SendData(&byte, 1, 0));
        const int job = port.PendingJobId();
        EXPECT_EQ(port.CancelPendingJob(), c.bCancelled);
        EXPECT_EQ(m_spooler.m_cancelled.size(), c.bCancelled ? 1u : 0u);
        if (c.bCancelled) {
            // The spooler is shared by the cases and its numbers go up from 7, so the first entry
            // reads Vantor_QX-70-7 and the next Vantor_QX-70-8.
            EXPECT_EQ(m_spooler.m_cancelled[0], "Vantor_QX-70-" + std::to_string(job));
            ASSERT_FALSE(m_log.empty());
            EXPECT_NE(m_log.back().find("cancelled print job " + std::to_string(job)), std::string::npos);
        }
        EXPECT_FALSE(port.CancelPendingJob());  // forgotten after the first call
        EXPECT_EQ(m_spooler.m_cancelled.size(), c.bCancelled ? 1u : 0u);
    }
}

TEST_F(QX70PortTest, FileWithTheSameBytesIsKeptAndOneWithOtherBytesReplaced)
{
    std::filesystem::create_directory(Folder());
    // create_directory is subject to the umask and would usually leave the folder readable by
    // others, which the port refuses. The mode is therefore set outright.
    std::filesystem::permissions(Folder(), std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    {
        // The stream is a temporary, closed at the end of the statement, so the bytes are in the
        // file before the port compares them.
        std::ofstream(LibraryFile(), std::ios::binary)
            .write(reinterpret_cast<const char*>(m_library.data()), static_cast<std::streamsize>(m_library.size()));
    }
    const auto writesBefore = m_pFiles->m_nWrites;
    {
        CQX70Port port(Context());
        EXPECT_TRUE(port.IsBound());
        EXPECT_EQ(m_pFiles->m_nWrites, writesBefore);  // not written again
        std::string id;
        EXPECT_TRUE(port.GetDeviceId(id));
        EXPECT_FALSE(std::filesystem::exists(LibraryFile()));  // and still deleted afterwards
    }

    std::ofstream(LibraryFile(), std::ios::binary) << "a library left behind by another installer";
    CQX70Port port(Context());
    EXPECT_TRUE(port.IsBound());
    EXPECT_EQ(ReadBytes(LibraryFile()), m_library);
    port.Close();
}

TEST_F(QX70PortTest, PlantedLinkIsNotFollowedAndItsErrorShownOnce)
{
    std::filesystem::create_directory(Folder());
    std::filesystem::permissions(Folder(), std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    const auto target = m_root / "target";
    std::ofstream(target) << "untouched";
    std::filesystem::create_symlink(target, LibraryFile());

    CQX70Port port(Context());
    EXPECT_FALSE(port.IsBound());
    std::string id;
    EXPECT_FALSE(port.GetDeviceId(id));
    EXPECT_FALSE(port.GetDeviceId(id));
    // The link is refused while the file is being prepared, before the loader is given the path.
    EXPECT_EQ(m_libraries.m_nLoads, 0);
    // Construction and two reads all fail on the link, but the user sees one message.
    ASSERT_EQ(m_box.m_shown.size(), 1u);
    EXPECT_NE(m_box.m_shown[0].text.find(LibraryFile().string()), std::string::npos) << m_box.m_shown[0].text;
    port.Close();
    // is_symlink looks at the link itself, whereas exists would follow it to the target and could
    // not tell whether the link is still there.
    EXPECT_TRUE(std::filesystem::is_symlink(LibraryFile()));  // not ours to delete
    EXPECT_EQ(ReadBytes(target), (std::vector<std::uint8_t>{'u', 'n', 't', 'o', 'u', 'c', 'h', 'e', 'd'}));
}

TEST_F(QX70PortTest, UnsafeFolderIsRefused)
{
    struct SCase {
        const char* name;
        std::function<void(const std::filesystem::path&)> plant;
    };
    const std::filesystem::path elsewhere = m_root / "elsewhere";
    // Modes 0755 and 0777 show that access for others is enough to refuse, whether or not they may
    // write. The link leads to a folder of mode 0700, so it can be refused just for being a link
    // and not for the mode behind it.
    const SCase cases[] = {
        {"mode 0755",
         [](const std::filesystem::path& folder) {
             std::filesystem::create_directory(folder);
             std::filesystem::permissions(folder, std::filesystem::perms(0755), std::filesystem::perm_options::replace);
         }},
        {"mode 0777",
         [](const std::filesystem::path& folder) {
             std::filesystem::create_directory(folder);
             std::filesystem::permissions(folder, std::filesystem::perms(0777), std::filesystem::perm_options::replace);
         }},
        {"a link to a private folder",
         [&](const std::filesystem::path& folder) {
             std::filesystem::create_directory(elsewhere);
             std::filesystem::permissions(elsewhere, std::filesystem::perms(0700),
                                          std::filesystem::perm_options::replace);
             std::filesystem::create_directory_symlink(elsewhere, folder);
         }},
        {"a file", [](const std::filesystem::path& folder) { std::ofstream(folder) << "x"; }},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        // For a link, remove_all deletes the link and not what it leads to, which is why the other
        // folder is removed separately. In the first round neither exists, and that is no error.
        std::filesystem::remove_all(Folder(), ignored);
        std::filesystem::remove_all(elsewhere, ignored);
        c.plant(Folder());
        m_box.m_shown.clear();
        CQX70Port port(Context());
        std::string id;
        EXPECT_FALSE(port.GetDeviceId(id));
        // This count is not reset between the cases, so it also shows that no earlier round loaded
        // anything.
        EXPECT_EQ(m_libraries.m_nLoads, 0);
        EXPECT_EQ(m_box.m_shown.size(), 1u);
        // The path is followed through the planted link, so this also checks that no library was
        // put into the folder behind it.
        EXPECT_FALSE(std::filesystem::exists(Folder() / "QX70CTR110.DLL"));
        port.Close();
    }
}

TEST_F(QX70PortTest, NewFolderIsPrivate)
{
    // With the umask at zero the modes come from the port's own calls; a strict umask would hide a
    // folder made with too wide a mode. The umask belongs to the whole process, so it is put back
    // right after the construction.
    const mode_t old = umask(0);
    CQX70Port port(Context());
    umask(old);
    struct stat info {};
    ASSERT_EQ(lstat(Folder().c_str(), &info), 0);
    // The mask 07777 takes in the set-id and sticky bits as well, so the mode has to be exactly
    // 0700. For the file it is enough that group and others have no bits.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    ASSERT_EQ(lstat(LibraryFile().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0077, 0u);
    port.Close();
}

TEST_F(QX70PortTest, UndeletableFileLeavesTheOperationAsAFileErrorAndCloseShowsIt)
{
    CQX70Port port(Context());
    // Set after the construction, so the binding is done and the failure comes from the clean-up
    // at the end of the read.
    m_pFiles->m_nRemoveErrno = EACCES;
    std::string id;
    try {
        port.GetDeviceId(id);
        // Reached just when the read returns without throwing, which would mean that the failed
        // delete went unreported.
        ADD_FAILURE() << "no file error";
    } catch (const CFileError& error) {
        EXPECT_EQ(error.Detail().nErrno, EACCES);
        EXPECT_EQ(error.Detail().strPath, LibraryFile().string());
    }
    // The library is unloaded and the port unbound even though the delete failed; the exception
    // must not leave a handle behind.
    EXPECT_FALSE(port.IsBound());  // unbound whatever happened
    EXPECT_EQ(m_libraries.m_nLoaded, 0);
    ASSERT_EQ(m_box.m_shown.size(), 1u);
    EXPECT_NE(m_box.m_shown[0].text.find("Cannot delete the file " + LibraryFile().string()), std::string::npos)
        << m_box.m_shown[0].text;

    // Close runs from clean-up paths: the error is shown, never thrown.
    setenv("QX70_FAKE_OPEN", "0", 1);
    CQX70Port second(Context());
    EXPECT_NO_THROW(second.Close());
    // One more message for the second port: each port shows its own failure.
    EXPECT_EQ(m_box.m_shown.size(), 2u);

    // A file someone else removed already is no error.
    m_pFiles->m_nRemoveErrno = ENOENT;
    CQX70Port third(Context());
    EXPECT_NO_THROW(third.Close());
    EXPECT_EQ(m_box.m_shown.size(), 2u);
}

// A missing resource is not a file error: there is nothing to extract, so the operation fails
// without a message box.
TEST_F(QX70PortTest, NoLibraryResourceOrNoContextFailsQuietly)
{
    m_resources = CResourceTable();
    CQX70Port port(Context());
    std::string id;
    EXPECT_FALSE(port.GetDeviceId(id));
    EXPECT_FALSE(std::filesystem::exists(LibraryFile()));
    EXPECT_TRUE(m_box.m_shown.empty());

    // A default context names no resources, loader, files or spooler, so the operations and Close
    // have to cope without them.
    CQX70Port empty{SQX70PortContext{}};
    EXPECT_FALSE(empty.GetDeviceId(id));
    EXPECT_FALSE(empty.SendBootCommand());
    empty.Close();
}

TEST_F(QX70PortTest, FactoryMakesTheControllerPortFor0x41)
{
    SetDefaultQX70PortContext(Context());
    auto port = CreateUSBPort(0x41);
    // The default context holds pointers to this fixture's members, so it is cleared before they
    // go. The port made from it stays bound and can still close.
    SetDefaultQX70PortContext(SQX70PortContext{});
    auto* qx70 = dynamic_cast<CQX70Port*>(port.get());
    ASSERT_NE(qx70, nullptr);
    EXPECT_TRUE(qx70->IsBound());
    port->Close();
    EXPECT_EQ(m_libraries.m_nLoaded, 0);
}

}  // namespace
