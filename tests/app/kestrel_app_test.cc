/*
 * Checks how the application object starts and ends, using a fake lock, message box and dialog,
 * and then how the real file lock treats folders, files and a second process. In the first part
 * Run builds a fresh application, starts it and returns its exit code, while the fixture keeps
 * what was shown, reported and handed to the dialog. In the second part RuntimeDirFrom picks the
 * folder and CFlockInstanceLock locks a file in it; both explain a refusal through a problem
 * string, which the tests search.
 */
#include "app/kestrel_app.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <filesystem>
#include <optional>
#include <vector>

#include "config/build_config.h"
#include "platform/linux/instance_lock_linux.h"

namespace {

class CFakeLock : public IInstanceLock {
public:
    explicit CFakeLock(ELockResult result) : m_result(result) {}
    ELockResult Acquire(const std::string& name, std::string& problem) override
    {
        m_strName = name;
        // Only Unusable comes with a text. UnusableLockSaysWhyAndCannotStart expects exactly this
        // text behind the application's own prefix, so the two must change together.
        if (m_result == ELockResult::Unusable)
            problem = "/tmp/qx70-0 belongs to another user";
        return m_result;
    }
    ELockResult m_result;
    std::string m_strName;
};

// Answers Ok at once, so no test waits for a user. Text and buttons are dropped; tests identify a
// message by its number and icon.
class CRecordingBox : public IMessageBox {
public:
    EMessageResult Show(std::uint32_t id, const std::string&, EMessageIcon icon, EMessageButtons) override
    {
        shown.push_back({id, icon});
        return EMessageResult::Ok;
    }
    std::vector<std::pair<std::uint32_t, EMessageIcon>> shown;
};

class CRecordingDialog : public IInstallerDialogRunner {
public:
    int RunModal(const SDialogStart& start) override
    {
        started = start;
        return result;
    }
    // Empty until RunModal is called, which is how the tests tell a refused start from one that
    // reached the dialog.
    std::optional<SDialogStart> started;
    int result = KestrelExitCode::SUCCEEDED;
};

// The test framework builds a new fixture for each test, so recordings start empty there, but two
// calls of Run within one test add to the same ones.
struct CAppFixture : testing::Test {
    CStringTable strings{ELanguage::English, BuildConfig()};
    CRecordingBox box;
    CRecordingDialog dialog;
    int networkStarts = 0;

    std::vector<std::string> problems;

    // Shorthand for the two ordinary outcomes, true for Acquired and false for HeldByOther.
    // Unusable needs the other overload.
    int Run(bool lockFree, const std::vector<std::string>& arguments, bool socketReady = true)
    {
        return Run(lockFree ? ELockResult::Acquired : ELockResult::HeldByOther, arguments, socketReady);
    }
    int Run(ELockResult lockResult, const std::vector<std::string>& arguments, bool socketReady = true)
    {
        CFakeLock lock(lockResult);
        CKestrelApp app(
            lock, box, strings,
            [&] {
                ++networkStarts;
                return socketReady;
            },
            dialog, [&](const std::string& problem) { problems.push_back(problem); });
        // The exit code must be FATAL_ERROR before anything has run, so a start that stops without
        // setting another code still reports failure.
        EXPECT_EQ(app.m_nExitCode, KestrelExitCode::FATAL_ERROR);
        // False is expected even when the dialog ran to its end. The outcome is told by
        // ExitInstance alone, which is why Run returns that.
        EXPECT_FALSE(app.InitInstance(arguments));
        EXPECT_EQ(lock.m_strName, "Vantor Firmware Installer");
        return app.ExitInstance();
    }
};

TEST_F(CAppFixture, SecondInstanceShowsMessageAndStops)
{
    // The arguments are valid here, so the exit code can only come from the lock. The zero
    // networkStarts below shows that the lock is decided before the network is started.
    EXPECT_EQ(Run(false, {"-i", "10.0.0.5"}), KestrelExitCode::ALREADY_RUNNING);
    ASSERT_EQ(box.shown.size(), 1u);
    EXPECT_EQ(box.shown[0].first, IDS_ALREADY_RUNNING);
    EXPECT_EQ(box.shown[0].second, EMessageIcon::Stop);
    EXPECT_FALSE(dialog.started);
    EXPECT_EQ(networkStarts, 0);
}

TEST_F(CAppFixture, UnusableLockSaysWhyAndCannotStart)
{
    EXPECT_EQ(Run(ELockResult::Unusable, {"-i", "10.0.0.5"}), KestrelExitCode::FATAL_ERROR);
    EXPECT_TRUE(box.shown.empty());  // not "the previous installer is still executing"
    EXPECT_EQ(problems, std::vector<std::string>{"the installer cannot start: /tmp/qx70-0 belongs to another user"});
    EXPECT_FALSE(dialog.started);
}

TEST_F(CAppFixture, BadCommandLineEndsSilentlyWithoutDialog)
{
    // Giving -i twice is refused even though both addresses are well formed.
    EXPECT_EQ(Run(true, {"-i", "1.2.3.4", "-i", "5.6.7.8"}), KestrelExitCode::BAD_PARAMETER);
    EXPECT_TRUE(box.shown.empty());
    EXPECT_FALSE(dialog.started);
}

TEST_F(CAppFixture, HandsTheCommandLineToTheDialog)
{
    dialog.result = KestrelExitCode::INSTALL_FAILED;
    // A failed network start does not stop the installer: the false is passed on as m_bSocketReady
    // and the dialog still runs. Its result becomes the exit code unchanged.
    EXPECT_EQ(Run(true, {"/I10.0.0.5"}, false), KestrelExitCode::INSTALL_FAILED);
    ASSERT_TRUE(dialog.started);
    // The first number of the address lands in the highest byte: 10, 0, 0, 5 gives 0x0A, 0x00,
    // 0x00, 0x05.
    EXPECT_EQ(dialog.started->m_dwAddress, 0x0A000005u);
    EXPECT_TRUE(dialog.started->m_bFromCommandLine);
    EXPECT_FALSE(dialog.started->m_bSocketReady);
    EXPECT_TRUE(dialog.started->m_strUsbPort.empty());
    EXPECT_EQ(networkStarts, 1);
}

TEST_F(CAppFixture, UnparsableAddressStillComesFromTheCommandLine)
{
    // Here -u is the value of -i, not a switch of its own. It is no address, so the dialog gets 0,
    // with the flag still telling that the user gave something.
    Run(true, {"-i", "-u"});
    ASSERT_TRUE(dialog.started);
    EXPECT_EQ(dialog.started->m_dwAddress, 0u);
    EXPECT_TRUE(dialog.started->m_bFromCommandLine);
}

TEST_F(CAppFixture, UsbPortAndInteractiveStart)
{
    Run(true, {"-u", "USB001"});
    ASSERT_TRUE(dialog.started);
    EXPECT_EQ(dialog.started->m_strUsbPort, "USB001");
    EXPECT_TRUE(dialog.started->m_bFromCommandLine);
    EXPECT_TRUE(dialog.started->m_bSocketReady);

    // Without the reset the record of the first run would satisfy the next ASSERT_TRUE even if the
    // dialog had not run again.
    dialog.started.reset();
    Run(true, {});
    ASSERT_TRUE(dialog.started);
    EXPECT_FALSE(dialog.started->m_bFromCommandLine);
    EXPECT_EQ(dialog.started->m_dwAddress, 0u);
}

TEST(InstanceLockTest, HeldAgainstASecondProcess)
{
    // The process number keeps test programs running at the same time out of each other's folder.
    auto dir = std::filesystem::temp_directory_path() / ("qx70-lock-test-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    CFlockInstanceLock lock(dir.string());
    std::string problem;
    ASSERT_EQ(lock.Acquire("Vantor Firmware Installer", problem), ELockResult::Acquired) << problem;

    // Tries the lock from a forked child and returns its exit status: 0 acquired, 1 held by
    // another, 2 unusable, or -1 if the child did not exit normally. The child makes its own lock
    // object, so it competes with the parent's instead of reusing it.
    auto tryInChild = [&](const std::string& name) {
        pid_t child = fork();
        if (child == 0) {
            CFlockInstanceLock other(dir.string());
            std::string childProblem;
            const ELockResult result = other.Acquire(name, childProblem);
            // _exit leaves without running exit handlers or flushing output buffers copied from
            // the test program, which would otherwise print twice.
            _exit(result == ELockResult::Acquired ? 0 : result == ELockResult::HeldByOther ? 1 : 2);
        }
        int status = 0;
        waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    EXPECT_EQ(tryInChild("Vantor Firmware Installer"), 1);
    EXPECT_EQ(tryInChild("Another Title"), 0);  // another name is another lock
    // The first holder keeps its lock after the refusal.
    EXPECT_EQ(tryInChild("Vantor Firmware Installer"), 1);
    std::filesystem::remove_all(dir);
}

}  // namespace

namespace {

// Planted lock folders and files are refused, each with its real cause, and never read as
// another installer running. The fallback folder is made under a folder of the test's own, since
// the real /tmp/qx70-<uid> belongs to the user.
class CPlantedLockTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_base =
            std::filesystem::temp_directory_path() / ("qx70-planted-" + std::to_string(getpid()) + "-" +
                                                      testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an earlier run with the same process number may have left behind.
        std::filesystem::remove_all(m_base);
        std::filesystem::create_directories(m_base);
        // The path the fallback rule should give for this user. It is only computed, not created,
        // so that a test can plant something there first.
        m_private = (m_base / ("qx70-" + std::to_string(getuid()))).string();
    }
    void TearDown() override { std::filesystem::remove_all(m_base); }

    // The folder the rule gives without XDG_RUNTIME_DIR, and the lock in it.
    ELockResult Lock(std::string& problem)
    {
        // An empty return means the folder was refused and problem already holds the cause, so the
        // lock is not tried.
        const std::string dir = RuntimeDirFrom(nullptr, m_base.string(), problem);
        if (dir.empty())
            return ELockResult::Unusable;
        // The lock object is a temporary that is gone when the call returns; callers get the
        // result, not a held lock.
        return CFlockInstanceLock(dir).Acquire("Vantor Firmware Installer", problem);
    }

    std::filesystem::path m_base;
    std::string m_private;
};

TEST_F(CPlantedLockTest, OwnFreshFolderIsMadePrivateAndHoldsTheLock)
{
    std::string problem;
    EXPECT_EQ(Lock(problem), ELockResult::Acquired) << problem;
    struct stat info {};
    // lstat looks at the entry itself, so a symbolic link there would not pass for the folder it
    // points to.
    ASSERT_EQ(lstat(m_private.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(CPlantedLockTest, EachPlantingIsRefusedWithItsCause)
{
    // The link points at a folder that exists, so the refusal has to come from the link and not
    // from a missing target.
    const auto other = m_base / "elsewhere";
    std::filesystem::create_directories(other);
    const struct {
        const char* name;
        std::function<bool(const std::string&)> plant;  // false: cannot be planted here (skip)
        const char* cause;
    } cases[] = {
        {"symlink", [&](const std::string& at) { return symlink(other.c_str(), at.c_str()) == 0; },
         "is a symbolic link"},
        {"file",
         [&](const std::string& at) {
             std::FILE* file = std::fopen(at.c_str(), "w");
             return file != nullptr && std::fclose(file) == 0;
         },
         "is not a folder"},
        {"open folder",
         [&](const std::string& at) { return mkdir(at.c_str(), 0700) == 0 && chmod(at.c_str(), 0777) == 0; },
         "is open to other users (mode 0777"},
        {"another user's folder",
         [&](const std::string& at) { return mkdir(at.c_str(), 0700) == 0 && chown(at.c_str(), 65534, 65534) == 0; },
         "belongs to another user (uid 65534)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous planting must go first, or the next mkdir or symlink would fail because the
        // path exists. remove_all deletes a link itself, not its target.
        std::filesystem::remove_all(m_private);
        if (!c.plant(m_private)) {
            std::cout << "cannot plant " << c.name << " here (needs root): not checked\n";
            continue;
        }
        std::string problem;
        EXPECT_EQ(Lock(problem), ELockResult::Unusable);
        EXPECT_NE(problem.find(m_private), std::string::npos) << problem;
        EXPECT_NE(problem.find(c.cause), std::string::npos) << problem;
    }
}

TEST_F(CPlantedLockTest, PlantedLockFileAndUnusableRuntimeFolder)
{
    std::string problem;
    // The lock file itself a link, or a FIFO that would block the open.
    ASSERT_EQ(mkdir(m_private.c_str(), 0700), 0);
    // The folder just made is private and the user's own, so the refusals below are down to the
    // lock file. Its name is the lock's name plus ".lock".
    const std::string lock = m_private + "/Vantor Firmware Installer.lock";
    ASSERT_EQ(symlink("/etc/passwd", lock.c_str()), 0);
    EXPECT_EQ(Lock(problem), ELockResult::Unusable);
    EXPECT_NE(problem.find("is a symbolic link"), std::string::npos) << problem;
    unlink(lock.c_str());
    ASSERT_EQ(mkfifo(lock.c_str(), 0600), 0);
    // Cleared before each further check, since text left from the last one could satisfy the next
    // search.
    problem.clear();
    EXPECT_EQ(Lock(problem), ELockResult::Unusable);
    EXPECT_NE(problem.find("is not a regular file"), std::string::npos) << problem;

    // XDG_RUNTIME_DIR naming nothing, or a file.
    const std::string missing = (m_base / "no-such-folder").string();
    problem.clear();
    // A bad XDG_RUNTIME_DIR is an error, not a reason to fall back: the result is empty although
    // the base folder could be used.
    EXPECT_EQ(RuntimeDirFrom(missing.c_str(), m_base.string(), problem), "");
    EXPECT_NE(problem.find("XDG_RUNTIME_DIR " + missing + ": No such file or directory"), std::string::npos) << problem;
    // A runtime folder open to others, or another user's, is not taken.
    const std::string open = (m_base / "open-runtime").string();
    ASSERT_EQ(mkdir(open.c_str(), 0700), 0);
    // Reading and searching by others is enough for a refusal; 0755 gives them no right to write.
    ASSERT_EQ(chmod(open.c_str(), 0755), 0);
    problem.clear();
    EXPECT_EQ(RuntimeDirFrom(open.c_str(), m_base.string(), problem), "");
    EXPECT_NE(problem.find("is open to other users"), std::string::npos) << problem;
    // Only root can give a folder away. The mode goes back to 0700 first, so that the owner is the
    // cause reported.
    if (getuid() == 0) {
        ASSERT_EQ(chmod(open.c_str(), 0700), 0);
        ASSERT_EQ(chown(open.c_str(), 65534, 65534), 0);
        problem.clear();
        EXPECT_EQ(RuntimeDirFrom(open.c_str(), m_base.string(), problem), "");
        EXPECT_NE(problem.find("belongs to another user"), std::string::npos) << problem;
    }
    problem.clear();
    // The path still names the FIFO made above, which exists but is no folder.
    EXPECT_EQ(RuntimeDirFrom(lock.c_str(), m_base.string(), problem), "");
    EXPECT_NE(problem.find("is not a folder"), std::string::npos) << problem;
}

}  // namespace
