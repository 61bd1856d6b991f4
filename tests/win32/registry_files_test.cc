// The registry, files and settings of the Windows platform layer against the real registry and
// file system of the Wine prefix. Keys live below a key of this process only, except the RIP
// application's two install-path locations, which the test holds under a CTest resource lock.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "discovery/device_list_file.h"
#include "platform/win32/file_reader_win32.h"
#include "platform/win32/registry_win32.h"
#include "platform/win32/settings_win32.h"
#include "platform/win32/wide_text_win32.h"

namespace {

// Creates the key with any missing parents, then stores the value. The ASSERT leaves only this
// helper when it fails, so the calling test runs on and shows the failure in its own checks.
void SetString(HKEY root, const std::string& path, const wchar_t* name, const std::wstring& value, DWORD type = REG_SZ)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(root, Utf8ToWide(path).c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The size is in bytes and includes the terminator: 23 characters are stored as 48 bytes. The
    // buffer sizes in the tests below count on this.
    RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
}

// Gives each test a registry key named after the process id, so test programs running at the same
// time stay apart. TearDown removes the whole tree even when an assertion has ended the test
// early, so the next test of this process starts without old values.
class Win32RegistryTest : public ::testing::Test {
protected:
    void SetUp() override { m_strBase = "Software\\QX70 registry test " + std::to_string(GetCurrentProcessId()); }
    void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, Utf8ToWide(m_strBase).c_str()); }
    std::string m_strBase;
};

// Checks that a string fits only when its UTF-16 bytes and the terminator fit the buffer, so each
// string is tried at its exact size and at one byte less. A value of another type, here a DWORD,
// is reported as Missing just like an absent one.
TEST_F(Win32RegistryTest, ReadsStringValuesAsTheCoreMeasuresThem)
{
    SetString(HKEY_CURRENT_USER, m_strBase + "\\Installer", L"InstallPath", L"C:\\Program Files\\Vantor");
    SetString(HKEY_CURRENT_USER, m_strBase + "\\Installer", L"Kanji", L"C:\\プリンタ");
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_CURRENT_USER, Utf8ToWide(m_strBase + "\\Installer").c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                    &key, nullptr);
    DWORD number = 7;
    RegSetValueExW(key, L"Number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
    RegCloseKey(key);

    CWin32Registry registry;
    // Key names are found without regard to case.
    auto installer = registry.OpenKey(ERegistryRoot::CurrentUser, m_strBase + "\\INSTALLER");
    ASSERT_NE(installer, nullptr);
    const struct {
        const char* name;
        std::size_t bufferBytes;
        ERegistryStatus status;
        const char* value;
    } cases[] = {
        {"InstallPath", 260, ERegistryStatus::Ok, "C:\\Program Files\\Vantor"},
        {"installpath", 260, ERegistryStatus::Ok, "C:\\Program Files\\Vantor"},
        {"InstallPath", 48, ERegistryStatus::Ok, "C:\\Program Files\\Vantor"},  // 23 units and the terminator
        {"InstallPath", 47, ERegistryStatus::DoesNotFit, "as it was"},
        {"Kanji", 16, ERegistryStatus::Ok, "C:\\プリンタ"},  // 7 units: 16 bytes
        {"Kanji", 15, ERegistryStatus::DoesNotFit, "as it was"},
        {"Number", 260, ERegistryStatus::Missing, "as it was"},
        {"Absent", 260, ERegistryStatus::Missing, "as it was"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " in " + std::to_string(c.bufferBytes));
        // Set anew for each case: a query that does not end in Ok must leave the caller's string
        // alone, and this text would show any write to it.
        std::string value = "as it was";
        EXPECT_EQ(installer->QueryString(c.name, c.bufferBytes, ERegistryTextWidth::Wide, value), c.status);
        EXPECT_EQ(value, c.value);
    }
    EXPECT_EQ(registry.OpenKey(ERegistryRoot::CurrentUser, m_strBase + "\\Missing"), nullptr);
}

// The subkeys are created in another order than the one expected, so the indexes follow the names
// and not the time of creation. The index just past the last subkey gives nullopt, which is how a
// caller finds the end of the list.
TEST_F(Win32RegistryTest, EnumeratesSubkeysByNameWithoutRegardToCase)
{
    for (const char* name : {"beta", "Alpha", "gamma"})
        SetString(HKEY_CURRENT_USER, m_strBase + "\\List\\" + name, L"", L"");
    auto list = CWin32Registry().OpenKey(ERegistryRoot::CurrentUser, m_strBase + "\\List");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->EnumSubKey(0), std::optional<std::string>("Alpha"));
    EXPECT_EQ(list->EnumSubKey(1), std::optional<std::string>("beta"));
    EXPECT_EQ(list->EnumSubKey(2), std::optional<std::string>("gamma"));
    EXPECT_EQ(list->EnumSubKey(3), std::nullopt);
}

// A folder of this process below the temporary folder, removed at the end.
class CTempFolder {
public:
    CTempFolder()
    {
        wchar_t base[MAX_PATH];
        GetTempPathW(MAX_PATH, base);
        // GetTempPathW returns a path that ends in a backslash, so none is added here. The tick
        // count keeps a folder left over from an earlier process with the same id from being taken
        // up again.
        m_strPath = WideToUtf8(base) + "qx70-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                    std::to_string(GetTickCount64());
        CreateDirectoryW(Utf8ToWide(m_strPath).c_str(), nullptr);
    }
    ~CTempFolder()
    {
        // SHFileOperationW reads a list of paths that ends with an empty one, so two terminators
        // are needed: one is appended here and c_str() supplies the other. With a single one it
        // would read on past the string.
        std::wstring from = Utf8ToWide(m_strPath) + L'\0';
        SHFILEOPSTRUCTW operation{};
        operation.wFunc = FO_DELETE;
        operation.pFrom = from.c_str();
        // No confirmation or error window may open, since it would wait for an answer in an
        // unattended run.
        operation.fFlags = FOF_NO_UI;
        SHFileOperationW(&operation);
    }
    void Write(const std::string& relative, const std::string& content) const
    {
        std::wstring path = Utf8ToWide(m_strPath + "\\" + relative);
        // CreateDirectoryW makes one level at a time, so parents come first. The search starts
        // behind the folder's own path and separator: for "Prismaflow 1.0\\Device\\DeviceInfo.xml"
        // it creates "Prismaflow 1.0", then "Prismaflow 1.0\\Device", and leaves the last part for
        // the file. A level that exists already makes the call fail, which does no harm.
        for (std::size_t at = path.find(L'\\', Utf8ToWide(m_strPath).size() + 1); at != std::wstring::npos;
             at = path.find(L'\\', at + 1))
            CreateDirectoryW(path.substr(0, at).c_str(), nullptr);
        HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        DWORD written = 0;
        WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
        CloseHandle(file);
    }
    const std::string& Path() const { return m_strPath; }

private:
    std::string m_strPath;
};

// The limit is inclusive: the file has 11 bytes, so a limit of 11 reads it and 10 refuses it. A
// refused read empties `content`, unlike a registry query, which keeps the old text. The Japanese
// file name shows that paths are taken as UTF-8.
TEST(Win32FilesTest, ReadsWholeDiskFilesWithinTheLimit)
{
    CTempFolder folder;
    folder.Write("ファイル.txt", "KEY=value\r\n");
    CWin32FileReader reader;
    std::string content = "old";
    EXPECT_TRUE(reader.Exists(folder.Path() + "\\ファイル.txt"));
    EXPECT_TRUE(reader.ReadAll(folder.Path() + "\\ファイル.txt", 11, content));
    EXPECT_EQ(content, "KEY=value\r\n");
    EXPECT_FALSE(reader.ReadAll(folder.Path() + "\\ファイル.txt", 10, content)) << "larger than the limit";
    EXPECT_EQ(content, "");
    EXPECT_FALSE(reader.ReadAll(folder.Path(), 1000, content)) << "a folder is no file";
    EXPECT_FALSE(reader.ReadAll(folder.Path() + "\\absent.txt", 1000, content));
    EXPECT_FALSE(reader.Exists(folder.Path() + "\\absent.txt"));
}

TEST(Win32SettingsTest, ReadsKeyValueLinesAndLivesUnderApplicationData)
{
    CTempFolder folder;
    // Both line endings occur, and neither may end up in a value. The line without a name must not
    // become reachable under an empty key.
    folder.Write("settings.conf", "# comment\r\nSnmpAgentPort=1161\r\n=no name\r\nNetworkIoTimeoutSeconds=5\n");
    CFileSettings settings(folder.Path() + "\\settings.conf");
    EXPECT_EQ(settings.Get("SnmpAgentPort"), std::optional<std::string>("1161"));
    EXPECT_EQ(settings.Get("NetworkIoTimeoutSeconds"), std::optional<std::string>("5"));
    EXPECT_EQ(settings.Get(""), std::nullopt);
    // A missing file is no error; a file too large to be a settings file is named, and ignored.
    std::vector<std::string> reports;
    auto report = [&reports](const std::string& line) { reports.push_back(line); };
    EXPECT_EQ(CFileSettings(folder.Path() + "\\absent.conf", report).Get("SnmpAgentPort"), std::nullopt);
    EXPECT_TRUE(reports.empty());
    // The first line is a valid setting of 19 bytes and the filler alone has the full permitted
    // size, so the file is 19 bytes over. The valid line must be ignored along with the rest.
    folder.Write("huge.conf", "SnmpAgentPort=1161\n" + std::string(CFileSettings::kMaxSettingsFileBytes, '#'));
    EXPECT_EQ(CFileSettings(folder.Path() + "\\huge.conf", report).Get("SnmpAgentPort"), std::nullopt);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("huge.conf"), std::string::npos) << reports[0];
    EXPECT_EQ(CFileSettings(folder.Path(), report).Get("SnmpAgentPort"), std::nullopt) << "a folder";
    EXPECT_EQ(reports.size(), 2u);

    const std::string vantor = UserVantorFolder();
    ASSERT_FALSE(vantor.empty());
    EXPECT_NE(vantor.find(":\\"), std::string::npos) << vantor;
    EXPECT_EQ(vantor.substr(vantor.size() - 7), "\\Vantor");
    // Cleared first, so that a value inherited from the environment does not replace the default
    // path. When set, the variable gives the whole file path, not just a folder.
    SetEnvironmentVariableW(L"QX70_SETTINGS", nullptr);
    EXPECT_EQ(UserSettingsPath(), vantor + "\\qx70-installer.conf");
    SetEnvironmentVariableW(L"QX70_SETTINGS", L"D:\\own.conf");
    EXPECT_EQ(UserSettingsPath(), "D:\\own.conf");
    SetEnvironmentVariableW(L"QX70_SETTINGS", nullptr);
}

// The RIP application's install path, from either registry location, leads to its device list.
TEST(Win32DeviceListTest, FindsTheDeviceListFromEitherInstallPathLocation)
{
    CTempFolder folder;
    folder.Write("Prismaflow 1.0\\Device\\DeviceInfo.xml", "<DeviceInfo/>");
    const std::string machineKey = "SOFTWARE\\Vantor\\Prismaflow\\1.0\\Installer";
    const std::string usersKey = ".DEFAULT\\SOFTWARE\\Vantor\\Prismaflow\\1.0\\Installer";
    // Both locations are emptied before each pass, so only the root under test can supply the
    // path. The deletion takes the whole Vantor key with everything below it. The loop uses EXPECT
    // and no ASSERT of its own, so the clean-up after it is reached even when a check fails.
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_USERS}) {
        SCOPED_TRACE(root == HKEY_LOCAL_MACHINE ? "HKEY_LOCAL_MACHINE" : "HKEY_USERS");
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Vantor");
        RegDeleteTreeW(HKEY_USERS, L".DEFAULT\\SOFTWARE\\Vantor");
        SetString(root, root == HKEY_LOCAL_MACHINE ? machineKey : usersKey, L"InstallPath", Utf8ToWide(folder.Path()));
        CWin32Registry registry;
        CWin32FileReader files;
        CDeviceListFile list(registry, files);
        EXPECT_EQ(list.GetInstallPath(), folder.Path());
        const std::string found = list.GetFilePath();
        EXPECT_EQ(found, folder.Path() + "\\Prismaflow 1.0\\Device\\DeviceInfo.xml");
        std::string content;
        EXPECT_TRUE(files.ReadAll(found, 1000, content)) << found;
        EXPECT_EQ(content, "<DeviceInfo/>");
    }
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Vantor");
    RegDeleteTreeW(HKEY_USERS, L".DEFAULT\\SOFTWARE\\Vantor");
}

// A separator is added only where the base does not end in one; a forward slash counts as one, and
// an empty base gets none. "C:\\RIP", a separator and 252 characters make 259, which just fits;
// one more gives an empty result, not a shortened path.
TEST(Win32DeviceListTest, CandidatePathsKeepWindowsSeparators)
{
    const struct {
        const char* path;
        std::string component;
        std::string expected;
    } cases[] = {
        {"C:\\RIP", "Prismaflow\\Device\\DeviceInfo.xml", "C:\\RIP\\Prismaflow\\Device\\DeviceInfo.xml"},
        {"C:\\RIP\\", "Prismaflow\\Device\\DeviceInfo.xml", "C:\\RIP\\Prismaflow\\Device\\DeviceInfo.xml"},
        {"C:/RIP/", "Device\\DeviceInfo.xml", "C:/RIP/Device\\DeviceInfo.xml"},
        {"", "Prismaflow\\DeviceInfo.xml", "Prismaflow\\DeviceInfo.xml"},
        // A path buffer holds 259 characters and the terminator.
        {"C:\\RIP", std::string(252, 'x'), "C:\\RIP\\" + std::string(252, 'x')},
        {"C:\\RIP", std::string(253, 'x'), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " + " + c.component);
        EXPECT_EQ(AppendPathComponent(c.path, c.component), c.expected);
    }
}

}  // namespace
