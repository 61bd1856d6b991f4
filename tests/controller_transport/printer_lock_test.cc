// The per-printer lock across processes: a second process waits for it, gets it when the holder
// ends, and gives up after its limit while the holder keeps it. And the lock file's name and
// opening cannot be steered out of the lock folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "controller/transport/printer_lock.h"
#include "controller_transport/temp_dir.h"

namespace {

// Checks how one printer's lock behaves between processes and how its file is named, created and
// opened. Fixture tests first point the lock folder variable at a temporary folder, and the locks
// they open then work there. For a second contender they fork a child that opens the lock by name
// itself and answers with its exit code, 0 meaning the expected outcome. The two tests without the
// fixture look only at the file name and the folder choice.
constexpr const char* kQueue = "Vantor_QX-70";

class PrinterLockTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(m_folder.Path().empty());
        setenv(CPrinterLock::kFolderVariable, m_folder.Path().c_str(), 1);
    }
    void TearDown() override { unsetenv(CPrinterLock::kFolderVariable); }

    // Runs `body` in a child process; its result becomes the child's exit code.
    template <typename Body>
    static pid_t Spawn(Body body)
    {
        // _exit() skips exit handlers and the destructors of static objects, so the child leaves
        // without running the parent's clean-up. A failed assertion in the child would not reach
        // the parent; only the exit code does.
        const pid_t child = fork();
        if (child == 0)
            _exit(body());
        return child;
    }
    static int ExitCode(pid_t child)
    {
        int status = 0;
        // A child killed by a signal has no exit code; -1 cannot be mistaken for the 0 the tests
        // expect.
        if (waitpid(child, &status, 0) != child || !WIFEXITED(status))
            return -1;
        return WEXITSTATUS(status);
    }

    CTempDir m_folder;
};

TEST_F(PrinterLockTest, SecondProcessGivesUpAfterItsLimitWhileTheFirstHoldsIt)
{
    auto lock = CPrinterLock::Open(kQueue);
    ASSERT_TRUE(lock);
    ASSERT_TRUE(lock->Acquire(1000));
    const pid_t child = Spawn([] {
        auto other = CPrinterLock::Open(kQueue);
        // A failed opening gives 1 as well, so 0 proves that the lock opened and was then refused.
        return other && !other->Acquire(200) ? 0 : 1;
    });
    EXPECT_EQ(ExitCode(child), 0);
}

TEST_F(PrinterLockTest, SecondProcessWaitsAndGetsItWhenTheFirstEnds)
{
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    // The holder ends without releasing: the kernel hands the lock on.
    const pid_t holder = Spawn([&] {
        auto lock = CPrinterLock::Open(kQueue);
        if (!lock || !lock->Acquire(1000))
            return 1;
        char byte = 1;
        if (write(ready[1], &byte, 1) != 1)
            return 1;
        // The byte is sent only once the lock is held, and the holder then keeps it for 300 ms, so
        // the parent's try with no wait meets a held lock.
        usleep(300 * 1000);
        return 0;
    });
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    auto lock = CPrinterLock::Open(kQueue);
    ASSERT_TRUE(lock);
    EXPECT_FALSE(lock->Acquire(0));
    EXPECT_TRUE(lock->Acquire(10000));
    EXPECT_EQ(ExitCode(holder), 0);
    close(ready[0]);
    close(ready[1]);
}

TEST_F(PrinterLockTest, ReleaseHandsItToTheOtherProcess)
{
    auto lock = CPrinterLock::Open(kQueue);
    ASSERT_TRUE(lock);
    ASSERT_TRUE(lock->Acquire(1000));
    // The object stays alive past this call, so the child's success with no wait comes from
    // Release() and not from destruction.
    lock->Release();
    const pid_t child = Spawn([] {
        auto other = CPrinterLock::Open(kQueue);
        return other && other->Acquire(0) ? 0 : 1;
    });
    EXPECT_EQ(ExitCode(child), 0);
}

TEST_F(PrinterLockTest, DifferentPrintersDoNotShareALock)
{
    auto lock = CPrinterLock::Open(kQueue);
    ASSERT_TRUE(lock && lock->Acquire(1000));
    const pid_t child = Spawn([] {
        auto other = CPrinterLock::Open("Vantor_QX-70_2");
        return other && other->Acquire(0) ? 0 : 1;
    });
    EXPECT_EQ(ExitCode(child), 0);
}

TEST(PrinterLockName, StaysInsideTheFolder)
{
    // The percent sign is itself escaped, so "a%2Fb" gives a%252Fb while "a/b" would give a%2Fb,
    // and the two stay apart. Dots are kept: between the prefix and .lock, ".." no longer means a
    // parent folder.
    const struct {
        const char* queue;
        const char* file;
    } cases[] = {
        {"Vantor_QX-70", "Orvendel_Vantor_QX-70.lock"},
        {"Vantor QX-70", "Orvendel_Vantor%20QX-70.lock"},
        {"..", "Orvendel_...lock"},
        {"../../etc/passwd", "Orvendel_..%2F..%2Fetc%2Fpasswd.lock"},
        {"a%2Fb", "Orvendel_a%252Fb.lock"},
        {"", "Orvendel_.lock"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.queue);
        const std::string name = CPrinterLock::FileName(c.queue);
        EXPECT_EQ(name, c.file);
        EXPECT_EQ(name.find('/'), std::string::npos);
    }
}

TEST_F(PrinterLockTest, FileIsMadeReadableForEveryUserWhateverTheUmask)
{
    // This mask would cut 0644 down to 0600. It belongs to the whole process, so it is put back
    // before an assertion can leave the test.
    const mode_t previous = umask(077);
    auto lock = CPrinterLock::Open(kQueue);
    umask(previous);
    ASSERT_TRUE(lock);
    struct stat info {};
    ASSERT_EQ(stat((m_folder.Path() + "/" + CPrinterLock::FileName(kQueue)).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
}

TEST_F(PrinterLockTest, RefusesALinkOrANonRegularFileInItsPlace)
{
    const std::string target = m_folder.Path() + "/target";
    std::ofstream(target) << "precious";
    const std::string linkPath = m_folder.Path() + "/" + CPrinterLock::FileName("linked");
    ASSERT_EQ(symlink(target.c_str(), linkPath.c_str()), 0);
    EXPECT_FALSE(CPrinterLock::Open("linked"));
    const std::string danglingPath = m_folder.Path() + "/" + CPrinterLock::FileName("dangling");
    ASSERT_EQ(symlink((m_folder.Path() + "/missing").c_str(), danglingPath.c_str()), 0);
    EXPECT_FALSE(CPrinterLock::Open("dangling"));
    // Creating a file through the dangling link would have made its target.
    EXPECT_FALSE(std::filesystem::exists(m_folder.Path() + "/missing"));
    const std::string fifoPath = m_folder.Path() + "/" + CPrinterLock::FileName("fifo");
    ASSERT_EQ(mkfifo(fifoPath.c_str(), 0600), 0);
    EXPECT_FALSE(CPrinterLock::Open("fifo"));
    ASSERT_TRUE(std::filesystem::create_directory(m_folder.Path() + "/" + CPrinterLock::FileName("dir")));
    EXPECT_FALSE(CPrinterLock::Open("dir"));
}

TEST(PrinterLockFolder, SettingMovesItElseTheSystemLockFolder)
{
    setenv(CPrinterLock::kFolderVariable, "/tmp/elsewhere", 1);
    EXPECT_EQ(CPrinterLock::LockFolder(), "/tmp/elsewhere");
    unsetenv(CPrinterLock::kFolderVariable);
    const std::string folder = CPrinterLock::LockFolder();
    EXPECT_TRUE(folder == "/run/lock" || folder == "/var/tmp") << folder;
}

}  // namespace
