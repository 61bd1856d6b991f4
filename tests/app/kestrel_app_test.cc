#include "app/kestrel_app.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>

#include "app/build_config.h"
#include "platform/linux/instance_lock_linux.h"

namespace {

class CFakeLock : public IInstanceLock {
public:
    explicit CFakeLock(bool free) : m_bFree(free) {}
    bool Acquire(const std::string& name) override
    {
        m_strName = name;
        return m_bFree;
    }
    bool m_bFree;
    std::string m_strName;
};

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
    std::optional<SDialogStart> started;
    int result = KestrelExitCode::SUCCEEDED;
};

struct CAppFixture : testing::Test {
    CStringTable strings{ELanguage::English, BuildConfig()};
    CRecordingBox box;
    CRecordingDialog dialog;
    int networkStarts = 0;

    int Run(bool lockFree, const std::vector<std::string>& arguments, bool socketReady = true)
    {
        CFakeLock lock(lockFree);
        CKestrelApp app(lock, box, strings, [&] { ++networkStarts; return socketReady; }, dialog);
        EXPECT_EQ(app.m_nExitCode, KestrelExitCode::FATAL_ERROR);
        EXPECT_FALSE(app.InitInstance(arguments));
        EXPECT_EQ(lock.m_strName, "Vantor Firmware Installer");
        return app.ExitInstance();
    }
};

TEST_F(CAppFixture, SecondInstanceShowsMessageAndStops)
{
    EXPECT_EQ(Run(false, {"-i", "10.0.0.5"}), KestrelExitCode::ALREADY_RUNNING);
    ASSERT_EQ(box.shown.size(), 1u);
    EXPECT_EQ(box.shown[0].first, IDS_ALREADY_RUNNING);
    EXPECT_EQ(box.shown[0].second, EMessageIcon::Stop);
    EXPECT_FALSE(dialog.started);
    EXPECT_EQ(networkStarts, 0);
}

TEST_F(CAppFixture, BadCommandLineEndsSilentlyWithoutDialog)
{
    EXPECT_EQ(Run(true, {"-i", "1.2.3.4", "-i", "5.6.7.8"}), KestrelExitCode::BAD_PARAMETER);
    EXPECT_TRUE(box.shown.empty());
    EXPECT_FALSE(dialog.started);
}

TEST_F(CAppFixture, HandsTheCommandLineToTheDialog)
{
    dialog.result = KestrelExitCode::INSTALL_FAILED;
    EXPECT_EQ(Run(true, {"/I10.0.0.5"}, false), KestrelExitCode::INSTALL_FAILED);
    ASSERT_TRUE(dialog.started);
    EXPECT_EQ(dialog.started->m_dwAddress, 0x0A000005u);
    EXPECT_TRUE(dialog.started->m_bFromCommandLine);
    EXPECT_FALSE(dialog.started->m_bSocketReady);
    EXPECT_TRUE(dialog.started->m_strUsbPort.empty());
    EXPECT_EQ(networkStarts, 1);
}

TEST_F(CAppFixture, UnparsableAddressStillComesFromTheCommandLine)
{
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

    dialog.started.reset();
    Run(true, {});
    ASSERT_TRUE(dialog.started);
    EXPECT_FALSE(dialog.started->m_bFromCommandLine);
    EXPECT_EQ(dialog.started->m_dwAddress, 0u);
}

TEST(InstanceLockTest, HeldAgainstASecondProcess)
{
    auto dir = std::filesystem::temp_directory_path() / ("qx70-lock-test-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    CFlockInstanceLock lock(dir.string());
    ASSERT_TRUE(lock.Acquire("Vantor Firmware Installer"));

    auto tryInChild = [&](const std::string& name) {
        pid_t child = fork();
        if (child == 0) {
            CFlockInstanceLock other(dir.string());
            _exit(other.Acquire(name) ? 0 : 1);
        }
        int status = 0;
        waitpid(child, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };
    EXPECT_FALSE(tryInChild("Vantor Firmware Installer"));
    EXPECT_TRUE(tryInChild("Another Title"));  // another name is another lock
    // The first holder keeps its lock after the refusal.
    EXPECT_FALSE(tryInChild("Vantor Firmware Installer"));
    std::filesystem::remove_all(dir);
}

}  // namespace
