// The installer's single instance: while the mutex "Vantor Firmware Installer" is held, the
// installer refuses to start with exit code 2 (message 169). Holds the real name: the tests of
// this program run under a CTest resource lock.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/win32/instance_lock_win32.h"

namespace {

// The network installer, build-win/variants/ethernet1/QX70Firm200.exe, beside the tests' folder.
std::wstring InstallerPath()
{
    wchar_t self[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path(self, length);
    path.resize(path.find_last_of(L'\\'));
    path.resize(path.find_last_of(L'\\') + 1);
    return path + L"variants\\ethernet1\\QX70Firm200.exe";
}

DWORD RunInstaller(const std::wstring& arguments)
{
    std::wstring commandLine = L"\"" + InstallerPath() + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return 0xFFFFFFFF;
    WaitForSingleObject(process.hProcess, 60000);
    DWORD code = 0xFFFFFFFF;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code;
}

TEST(SingleInstanceTest, SecondInstallerEndsWithTwoWhileTheMutexIsHeld)
{
    {
        CNamedMutexInstanceLock holder;
        std::string problem;
        ASSERT_EQ(holder.Acquire("Vantor Firmware Installer", problem), ELockResult::Acquired);
        EXPECT_EQ(RunInstaller(L"--unattended -i 127.0.0.1"), 2u);
    }
    // Once the holder has gone, the installer starts: "-u" does not fit the network build (3).
    EXPECT_EQ(RunInstaller(L"--unattended -u USB001"), 3u);
}

}  // namespace
