// The built qx70ctl against qx70-usb-sim: a report as JSON, the history, a backup taken, the
// settings changed and the backup restored, a damaged backup refused with the printer untouched,
// usage errors, a missing printer and a closed output pipe. Each test has a simulator of its own.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "controller/api/iqx70_controller.h"
#include "controller/api/service_code.h"
#include "controller/transport/printer_lock.h"
#include "sim_process.h"
#include "tests/controller_transport/temp_dir.h"

namespace {

struct SCtlRun {
    int nExit = -1;
    std::string strOut;
    std::string strErr;
};

// Runs qx70ctl with `args`; with `closeOut` its standard output is a pipe already closed; with
// `termFirst` it starts with SIGTERM blocked and already sent (it comes out as soon as the tool
// lets a stop signal through).
SCtlRun RunCtl(std::vector<std::string> args, bool closeOut = false, bool termFirst = false)
{
    int outPipe[2];
    int errPipe[2];
    SCtlRun run;
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0)
        return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
    args.insert(args.begin(), QX70CTL);
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (closeOut)
        close(outPipe[0]);
    pid_t pid = -1;
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (termFirst) {
        sigset_t term;
        sigemptyset(&term);
        sigaddset(&term, SIGTERM);
        posix_spawnattr_setsigmask(&attributes, &term);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    }
    const bool spawned = posix_spawn(&pid, QX70CTL, &actions, &attributes, argv.data(), environ) == 0;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned && termFirst)
        kill(pid, SIGTERM);
    close(outPipe[1]);
    close(errPipe[1]);
    if (spawned) {
        pollfd fds[2] = {{closeOut ? -1 : outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
        std::string* sinks[2] = {&run.strOut, &run.strErr};
        int open = closeOut ? 1 : 2;
        while (open > 0 && poll(fds, 2, 60000) > 0) {
            for (int i = 0; i < 2; ++i) {
                if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP)))
                    continue;
                char buffer[65536];
                const ssize_t count = read(fds[i].fd, buffer, sizeof buffer);
                if (count <= 0) {
                    fds[i].fd = -1;
                    --open;
                } else {
                    sinks[i]->append(buffer, static_cast<std::size_t>(count));
                }
            }
        }
        int status = 0;
        waitpid(pid, &status, 0);
        run.nExit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (!closeOut)
        close(outPipe[0]);
    close(errPipe[0]);
    return run;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

class CtlOnSimulator : public testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/qx70ctl-sim-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_strDir = pattern;
        // The per-printer lock files survive their holders: this test's go into a folder of its own.
        setenv(CPrinterLock::kFolderVariable, m_lockFolder.Path().c_str(), 1);
    }
    void TearDown() override
    {
        if (m_pSimulator) {
            EXPECT_EQ(m_pSimulator->Stop(), 0);
        }
        unsetenv(CPrinterLock::kFolderVariable);
        std::error_code ignored;
        std::filesystem::remove_all(m_strDir, ignored);
    }
    void Start(std::vector<std::string> options = {})
    {
        options.push_back("--quiet");
        m_pSimulator = std::make_unique<CSimulatorProcess>(
            SimPrefixOfTest("ctl", testing::UnitTest::GetInstance()->current_test_info()->name()), options);
        ASSERT_TRUE(m_pSimulator->Ready());
    }
    // A service code for the simulated printer (its serial text is QX70SIM0001).
    static std::string Code() { return servicecode::MakeServiceCode("QX70SIM0001", std::chrono::system_clock::now()); }
    std::string File(const std::string& name) const { return m_strDir + "/" + name; }
    SCtlRun Backup(const std::string& name)
    {
        return RunCtl({"--simulator", "--unlock", Code(), "backup", File(name)});
    }

    std::unique_ptr<CSimulatorProcess> m_pSimulator;
    std::string m_strDir;
    CTempDir m_lockFolder;
};

TEST_F(CtlOnSimulator, Report59AsJsonCarriesEverySectionInOrder)
{
    Start();
    const SCtlRun run = RunCtl({"--simulator", "report", "59", "--json"});
    ASSERT_EQ(run.nExit, 0) << run.strErr;
    EXPECT_EQ(run.strOut.rfind("{\"report\":59,\"length\":549,\"byteOrder\":\"little\",\"sections\":[", 0), 0u)
        << run.strOut;
    EXPECT_EQ(run.strOut.find('\n'), run.strOut.size() - 1);  // one document, one line
    std::size_t pos = 0;
    for (const char* tag : {"FEED", "SCAN", "PUMP", "HEAD", "MAINTE", "WIPE", "PRINT", "CUT", "INKSYS", "SYS", "HEATER",
                            "CTRG1", "CTRG2", "CTRG3", "CTRG4", "CTRG5"}) {
        const std::size_t found = run.strOut.find(std::string("{\"tag\":\"") + tag + "\",\"values\":[", pos);
        ASSERT_NE(found, std::string::npos) << tag;
        pos = found;
    }
    // The five 16-bit values the library converts are numbers: item 0x6D31's first word on this
    // little-endian simulator is 0x6D31 * 16 + 1, of which the low 16 bits are kept.
    EXPECT_NE(run.strOut.find("{\"tag\":\"INKSYS\",\"values\":[54033,54049,54065,54081,54097,"), std::string::npos);

    // The head and heater values as queries 0x61A1 and 0x6D94 answer them (25, 42 / 10).
    const SCtlRun text = RunCtl({"--simulator", "report", "60"});
    ASSERT_EQ(text.nExit, 0) << text.strErr;
    EXPECT_EQ(text.strOut, "report 60 (29 bytes)\nTIME:    500\nHEAD:    25\nHEATER:  4\n");
}

// Values the printer sends in its own order show as the same numbers whichever order it has;
// the JSON keeps the bytes as they came.
TEST_F(CtlOnSimulator, PrinterOrderValuesAreTheSameNumbersInBothByteOrders)
{
    const struct {
        std::vector<std::string> args;
        std::string expected;  // in standard output
        std::string hostRaw;   // the bytes of a host-order printer, then the other one's
        std::string otherRaw;
    } cases[] = {
        // 0x30F, the clock, as query 0x30F answers it: 500.
        {{"report", "60"}, "TIME:    500\n", "", ""},
        {{"report", "60", "--json"},
         "{\"tag\":\"TIME\",\"values\":[{\"raw\":\"",
         "F4010000\",\"value\":500}",
         "000001F4\",\"value\":500}"},
        // 0x6FFC two 16-bit values, 0x2082 and 0x2080 two 32-bit values each.
        {{"report", "62"}, "CUT:     10 20 20 30 10100 9900\n", "", ""},
        // 0x5F3 and 0x5F5 among report 61's CUT values, the ink mode as INKSYS.
        {{"report", "61"}, " 11 12 21 22 ", "", ""},
        {{"report", "61"}, "INKSYS:  1\n", "", ""},
        // A record's two values: its number and when it happened.
        {{"history", "1", "1"}, "\n1 1700000060 0x0003 record 1:", "", ""},
        {{"history", "1", "1", "--json"},
         "\"records\":[{\"values\":[{\"raw\":\"",
         "01000000\",\"value\":1},",
         "00000001\",\"value\":1},"},
    };
    for (const bool other : {false, true}) {
        SCOPED_TRACE(other ? "the other byte order" : "the host's byte order");
        Start(other ? std::vector<std::string>{"--other-byte-order"} : std::vector<std::string>{});
        for (const auto& c : cases) {
            std::vector<std::string> args = {"--simulator"};
            args.insert(args.end(), c.args.begin(), c.args.end());
            SCOPED_TRACE(args.back());
            const SCtlRun run = RunCtl(args);
            ASSERT_EQ(run.nExit, 0) << run.strErr;
            EXPECT_NE(run.strOut.find(c.expected + (other ? c.otherRaw : c.hostRaw)), std::string::npos)
                << run.strOut.substr(0, 400);
            if (args.back() == "--json") {
                EXPECT_NE(run.strOut.find(other ? "\"byteOrder\":\"big\"" : "\"byteOrder\":\"little\""),
                          std::string::npos);
            }
            EXPECT_EQ(run.strOut.find("byte order is unknown"), std::string::npos);
        }
        ASSERT_EQ(m_pSimulator->Stop(), 0);
        m_pSimulator.reset();
    }
}

TEST_F(CtlOnSimulator, HistoryListsTheRecordsOfTheRange)
{
    Start();
    const SCtlRun run = RunCtl({"--simulator", "--json", "history", "1", "3"});
    ASSERT_EQ(run.nExit, 0) << run.strErr;
    EXPECT_EQ(run.strOut.rfind("{\"first\":1,\"last\":3,\"byteOrder\":\"little\",\"records\":[{\"values\":[{\"raw\":"
                               "\"01000000\",\"value\":1},",
                               0),
              0u)
        << run.strOut;
    EXPECT_NE(run.strOut.find("\"code\":3,\"text\":\"record 1:abc"), std::string::npos);  // event 0x01
    EXPECT_NE(run.strOut.find("\"code\":5,\"text\":\"record 3:abc"), std::string::npos);  // event 0x03
    EXPECT_EQ(run.strOut.find("record 4:"), std::string::npos);

    const SCtlRun text = RunCtl({"--simulator", "history"});
    ASSERT_EQ(text.nExit, 0) << text.strErr;
    EXPECT_EQ(text.strOut.rfind("history 0 to 1000: 1000 records\n", 0), 0u) << text.strOut.substr(0, 80);

    // The range shown is the one read (at most 1001 records end at LAST), and one record is one.
    const SCtlRun moved = RunCtl({"--simulator", "history", "0", "5000"});
    ASSERT_EQ(moved.nExit, 0) << moved.strErr;
    EXPECT_EQ(moved.strOut.rfind("history 4000 to 5000 (asked from 0; one read gives at most 1001 records): ", 0), 0u)
        << moved.strOut.substr(0, 120);
    const SCtlRun movedJson = RunCtl({"--simulator", "--json", "history", "0", "5000"});
    EXPECT_EQ(movedJson.strOut.rfind("{\"first\":4000,\"last\":5000,", 0), 0u) << movedJson.strOut.substr(0, 80);
    EXPECT_NE(movedJson.strOut.find("\"requestedFirst\":0}"), std::string::npos);
    const SCtlRun one = RunCtl({"--simulator", "history", "2", "2"});
    ASSERT_EQ(one.nExit, 0) << one.strErr;
    EXPECT_EQ(one.strOut.rfind("history 2 to 2: 1 record\n", 0), 0u) << one.strOut.substr(0, 80);
}

TEST_F(CtlOnSimulator, ABackupRestoredBringsTheSettingsBack)
{
    Start();
    ASSERT_EQ(Backup("before.qxb").nExit, 0);
    // Change a setting of the printer: its language.
    {
        void* library = dlopen(QX70_CONTROLLER_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        auto api = reinterpret_cast<IQX70Controller* (*)()>(dlsym(library, "QX70ControllerAPI"));
        ASSERT_NE(api, nullptr);
        ASSERT_TRUE(api()->OpenSimulator());
        EXPECT_TRUE(api()->SetLanguage(9));
        api()->Close();
        dlclose(library);
    }
    ASSERT_EQ(Backup("changed.qxb").nExit, 0);
    EXPECT_NE(ReadFile(File("changed.qxb")), ReadFile(File("before.qxb")));

    const SCtlRun restore = RunCtl({"--simulator", "--unlock", Code(), "restore", File("before.qxb")});
    ASSERT_EQ(restore.nExit, 0) << restore.strErr;
    ASSERT_EQ(Backup("after.qxb").nExit, 0);
    EXPECT_EQ(ReadFile(File("after.qxb")), ReadFile(File("before.qxb")));
}

TEST_F(CtlOnSimulator, ADamagedBackupIsRefusedAndThePrinterKeepsItsSettings)
{
    Start();
    ASSERT_EQ(Backup("good.qxb").nExit, 0);
    const std::string sealed = ReadFile(File("good.qxb"));
    // The blob as the library gave it, and qx70ctl's checksum line after it.
    const std::size_t seal = sealed.rfind("\nqx70ctl-sha256:");
    ASSERT_NE(seal, std::string::npos);
    ASSERT_EQ(sealed.size() - seal, 16u + 64u + 1u);
    const std::string good = sealed.substr(0, seal);
    ASSERT_GT(good.size(), 8u);
    // Two bytes changed by +1 and -1: the blob's own sum cannot see it, the checksum does.
    std::string evenedOut = sealed;
    evenedOut[7] = static_cast<char>(evenedOut[7] + 1);
    evenedOut[8] = static_cast<char>(evenedOut[8] - 1);
    std::string modelCode = good;
    modelCode[0] = '1';
    std::string checkByte = good;
    checkByte[good.size() / 2] = static_cast<char>(checkByte[good.size() / 2] ^ 0x01);
    // Damage that the sum cannot see: data cut short and the check byte made to fit. The library
    // finds it when it unpacks, still before anything goes to the printer.
    std::string balanced = good.substr(0, good.size() / 2);
    unsigned char sum = 0;
    for (char c : balanced)
        sum = static_cast<unsigned char>(sum + static_cast<unsigned char>(c));
    balanced += static_cast<char>(~sum);
    const struct {
        const char* name;
        std::string bytes;
        const char* says;
    } cases[] = {{"model code", modelCode, "model code"},
                 {"check byte", checkByte, "damaged"},
                 {"cut off", sealed.substr(0, sealed.size() - 5), "damaged"},
                 {"evened out", evenedOut, "checksum does not match"},
                 {"balanced", balanced, "nothing was written"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(File("bad.qxb"), c.bytes);
        const SCtlRun run = RunCtl({"--simulator", "--unlock", Code(), "restore", File("bad.qxb")});
        EXPECT_EQ(run.nExit, 1);
        EXPECT_NE(run.strErr.find(c.says), std::string::npos) << run.strErr;
        ASSERT_EQ(Backup("now.qxb").nExit, 0);
        EXPECT_EQ(ReadFile(File("now.qxb")), sealed);
    }
    // A bare blob from elsewhere is still taken, with a warning.
    WriteFile(File("bare.qxb"), good);
    const SCtlRun bare = RunCtl({"--simulator", "--unlock", Code(), "restore", File("bare.qxb")});
    EXPECT_EQ(bare.nExit, 0) << bare.strErr;
    EXPECT_NE(bare.strErr.find("warning: " + File("bare.qxb") + " carries no qx70ctl checksum"), std::string::npos)
        << bare.strErr;
}

// A backup replaces only a regular file, and keeps its mode; anything else at the path is left as
// it is and refused with its reason.
TEST_F(CtlOnSimulator, ABackupReplacesOnlyARegularFileAndKeepsItsMode)
{
    Start();
    WriteFile(File("target"), "keep");
    ASSERT_EQ(symlink(File("target").c_str(), File("link").c_str()), 0);
    ASSERT_EQ(mkfifo(File("fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkdir(File("folder").c_str(), 0700), 0);
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(mknod(File("null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    }
    const struct {
        const char* name;
        const char* says;
    } cases[] = {{"link", "a symbolic link"}, {"fifo", "a named pipe"}, {"folder", "a folder"}, {"null", "a device"}};
    for (const auto& c : cases) {
        if (std::string(c.name) == "null" && !root)
            continue;
        SCOPED_TRACE(c.name);
        struct stat before {};
        ASSERT_EQ(lstat(File(c.name).c_str(), &before), 0);
        const SCtlRun run = Backup(c.name);
        EXPECT_EQ(run.nExit, 1);
        EXPECT_NE(run.strErr.find(std::string("it is ") + c.says), std::string::npos) << run.strErr;
        struct stat after {};
        ASSERT_EQ(lstat(File(c.name).c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
    }
    EXPECT_EQ(ReadFile(File("target")), "keep");
    ASSERT_EQ(Backup("private.qxb").nExit, 0);
    ASSERT_EQ(chmod(File("private.qxb").c_str(), 0600), 0);
    ASSERT_EQ(Backup("private.qxb").nExit, 0);
    struct stat info {};
    ASSERT_EQ(stat(File("private.qxb").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

// A stop signal that came during the settings write is told after the outcome; a write that
// began and failed says so and that the printer may hold part of the settings.
TEST_F(CtlOnSimulator, ARestoreSaysWhatWasWritten)
{
    Start();
    ASSERT_EQ(Backup("good.qxb").nExit, 0);
    const SCtlRun stopped = RunCtl({"--simulator", "--unlock", Code(), "restore", File("good.qxb")}, false, true);
    EXPECT_NE(stopped.strOut.find("restored the printer's settings"), std::string::npos) << stopped.strOut;
    EXPECT_NE(stopped.strErr.find("after the settings were written"), std::string::npos) << stopped.strErr;
    EXPECT_EQ(m_pSimulator->Stop(), 0);
    Start({"--refuse-bulk"});
    const SCtlRun failed = RunCtl({"--simulator", "--unlock", Code(), "restore", File("good.qxb")});
    EXPECT_EQ(failed.nExit, 1);
    EXPECT_NE(failed.strErr.find("began and failed: the printer may hold partly written settings"), std::string::npos)
        << failed.strErr;
}

// A lock file that is not what it should be is named, with what is wrong with it.
TEST_F(CtlOnSimulator, APlantedLockFileIsNamed)
{
    Start();
    const std::string prefix = getenv("QX70_SIM_PREFIX");
    std::string lock = m_lockFolder.Path() + "/Orvendel_" + prefix + "Vantor%20QX-70.lock";
    const struct {
        const char* kind;
        std::function<int()> make;
    } cases[] = {{"a folder", [&] { return mkdir(lock.c_str(), 0700); }},
                 {"a symbolic link", [&] { return symlink("/etc/passwd", lock.c_str()); }},
                 {"a named pipe", [&] { return mkfifo(lock.c_str(), 0600); }}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        std::filesystem::remove_all(lock);
        ASSERT_EQ(c.make(), 0);
        const SCtlRun run = RunCtl({"--simulator", "id"});
        EXPECT_EQ(run.nExit, 1);
        EXPECT_NE(run.strErr.find("lock file " + lock + " is " + c.kind), std::string::npos) << run.strErr;
    }
    std::filesystem::remove_all(lock);
    EXPECT_EQ(RunCtl({"--simulator", "id"}).nExit, 0);
}

// A lock file that another process holds is named with that process, once the library has waited
// its 10 s for it.
TEST_F(CtlOnSimulator, AHeldLockFileIsNamedWithItsHolder)
{
    Start();
    const std::string prefix = getenv("QX70_SIM_PREFIX");
    const std::string lock = m_lockFolder.Path() + "/Orvendel_" + prefix + "Vantor%20QX-70.lock";
    const int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    const SCtlRun run = RunCtl({"--simulator", "id"});
    close(fd);
    EXPECT_EQ(run.nExit, 1);
    EXPECT_NE(run.strErr.find("lock file " + lock + " is held by process " + std::to_string(getpid())),
              std::string::npos)
        << run.strErr;
}

TEST_F(CtlOnSimulator, ServiceOperationsNeedACodeAndAWrongOneIsRefused)
{
    Start();
    const SCtlRun noCode = RunCtl({"--simulator", "backup", File("x.qxb")});
    EXPECT_EQ(noCode.nExit, 2);
    EXPECT_NE(noCode.strErr.find("--unlock CODE"), std::string::npos) << noCode.strErr;
    const SCtlRun wrong = RunCtl({"--simulator", "--unlock", "xxxxx", "backup", File("x.qxb")});
    EXPECT_EQ(wrong.nExit, 1);
    EXPECT_NE(wrong.strErr.find("service code"), std::string::npos) << wrong.strErr;
    EXPECT_FALSE(std::ifstream(File("x.qxb")).good());
}

// The longest history one read gives, 1001 records of 1023-byte texts, fits the room qx70ctl makes
// for it, the library's check of each record's input length included.
TEST_F(CtlOnSimulator, TheLongestHistoryOfOneReadFits)
{
    Start({"--history-text-length", "1023"});
    const SCtlRun run = RunCtl({"--simulator", "history", "1", "1001"});
    ASSERT_EQ(run.nExit, 0) << run.strErr;
    EXPECT_EQ(run.strOut.rfind("history 1 to 1001: 1001 records\n", 0), 0u) << run.strOut.substr(0, 80);
    EXPECT_NE(run.strOut.find("record 1001:abc"), std::string::npos);
}

// A printer whose device ID reply holds its length field alone has given nothing to show.
TEST_F(CtlOnSimulator, AnEmptyIdentificationIsRefused)
{
    Start({"--empty-device-id"});
    for (const bool json : {false, true}) {
        const SCtlRun run = json ? RunCtl({"--simulator", "--json", "id"}) : RunCtl({"--simulator", "id"});
        EXPECT_EQ(run.nExit, 1);
        EXPECT_EQ(run.strOut, "");
        EXPECT_NE(run.strErr.find("the printer gave an empty device identification"), std::string::npos) << run.strErr;
    }
}

TEST_F(CtlOnSimulator, NoPrinterIsExitCodeOneAndLeavesNoFile)
{
    // No simulator runs under this test's prefix.
    setenv("QX70_SIM_PREFIX", SimPrefixOfTest("ctl-none", "NoPrinter").c_str(), 1);
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--simulator", "id"},
                                                 {"--simulator", "--unlock", Code(), "backup", File("x.qxb")}}) {
        const SCtlRun run = RunCtl(args);
        EXPECT_EQ(run.nExit, 1);
        EXPECT_NE(run.strErr.find("no printer on the USB simulator"), std::string::npos) << run.strErr;
    }
    EXPECT_TRUE(std::filesystem::is_empty(m_strDir));
}

TEST_F(CtlOnSimulator, AClosedOutputPipeKeepsTheOutcomesExitCode)
{
    Start();
    EXPECT_EQ(RunCtl({"--simulator", "report", "59"}, true).nExit, 0);
    EXPECT_EQ(RunCtl({"--simulator", "id"}, true).nExit, 0);
}

TEST(CtlUsage, WrongUsageIsExitCodeTwo)
{
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate"},
        {"report"},
        {"report", "57"},
        {"report", "63"},
        {"report", "x"},
        {"report", "59", "60"},
        {"history", "1"},
        {"history", "5", "1"},
        {"history", "1", "-2"},
        {"history", "0", "4294967296"},
        {"backup"},
        {"restore", "a", "b"},
        {"id", "extra"},
        {"--bogus", "id"},
        {"--unlock"},
        {"--json=1", "id"},
        {"--unlock", "c0de", "backup"},
        {"backup", "f"},
        {"restore", "f"},
    };
    for (const auto& args : cases) {
        std::string joined;
        for (const auto& arg : args)
            joined += arg + " ";
        SCOPED_TRACE(joined);
        const SCtlRun run = RunCtl(args);
        EXPECT_EQ(run.nExit, 2);
        EXPECT_TRUE(run.strOut.empty());
        EXPECT_EQ(run.strErr.rfind("qx70ctl: ", 0), 0u) << run.strErr;
    }
    const SCtlRun help = RunCtl({"--help"});
    EXPECT_EQ(help.nExit, 0);
    EXPECT_EQ(help.strOut.rfind("Usage: qx70ctl", 0), 0u);
    EXPECT_NE(help.strOut.find("--unlock CODE"), std::string::npos);
}

}  // namespace
