// The registry views: the folder tree on Linux and the in-memory tree, which must answer alike.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "discovery/temp_folder.h"
#include "platform/linux/registry_linux.h"
#include "platform/registry_memory.h"

namespace {

// The root is passed separately. MakeFolderTree spells the same path with slashes below a folder
// named after the root, so both spellings must change together.
constexpr const char* kKey = "SOFTWARE\\Vantor\\Prismaflow\\1.0\\Installer";

// One tree, built in either view: keys below HKEY_LOCAL_MACHINE\SOFTWARE and a few values.
struct SView {
    // Becomes the last part of the generated test names, so it must be unique and made of letters,
    // digits and underscores.
    const char* name;
    std::function<std::unique_ptr<IRegistryView>(CTempFolder&)> make;
};

// Folders become keys and files become values, with the root's name as the top folder. Some files
// end in a line end that MakeMemoryTree leaves out, since the folder view is expected to drop one.
std::unique_ptr<IRegistryView> MakeFolderTree(CTempFolder& folder)
{
    auto base = std::filesystem::path("HKEY_LOCAL_MACHINE/SOFTWARE/Vantor/Prismaflow/1.0/Installer");
    folder.Write(base / "InstallPath", "/opt/prismaflow\n");
    folder.Write(base / "Crlf", "value\r\n");
    // Only one line end may go: "value\n\n" has to read as "value\n", while the "\r\n" above goes
    // as a whole.
    folder.Write(base / "Twice", "value\n\n");
    // The file "@" holds the unnamed value, which the tests query with an empty name.
    folder.Write(base / "@", "default");
    std::filesystem::create_directories(folder.Path() / "HKEY_LOCAL_MACHINE/SOFTWARE/beta");
    std::filesystem::create_directories(folder.Path() / "HKEY_LOCAL_MACHINE/SOFTWARE/Alpha");
    // A plain file where a key would be a folder, so opening it as a key must fail. In the memory
    // tree the name is simply absent.
    folder.Write("HKEY_LOCAL_MACHINE/SOFTWARE/Vantor/Prismaflow/notakey", "");
    return std::make_unique<CFolderRegistry>(folder.Path().string());
}

std::unique_ptr<IRegistryView> MakeMemoryTree(CTempFolder&)
{
    auto registry = std::make_unique<CMemoryRegistry>();
    registry->SetString(ERegistryRoot::LocalMachine, kKey, "InstallPath", "/opt/prismaflow");
    registry->SetString(ERegistryRoot::LocalMachine, kKey, "Crlf", "value");
    registry->SetString(ERegistryRoot::LocalMachine, kKey, "Twice", "value\n");
    registry->SetString(ERegistryRoot::LocalMachine, kKey, "", "default");
    registry->AddKey(ERegistryRoot::LocalMachine, "SOFTWARE\\beta");
    registry->AddKey(ERegistryRoot::LocalMachine, "SOFTWARE\\Alpha");
    return registry;
}

class RegistryViewTest : public testing::TestWithParam<SView> {
protected:
    void SetUp() override
    {
        // With an empty path the folder builder would write relative to the working directory, so
        // this check comes before make. A fatal failure here also keeps the test body from
        // running.
        ASSERT_FALSE(m_folder.Path().empty());
        m_view = GetParam().make(m_folder);
    }
    // Declared before m_view so that the view is destroyed first, while the folder still exists.
    CTempFolder m_folder;
    std::unique_ptr<IRegistryView> m_view;
};

TEST_P(RegistryViewTest, OpensKeysWithoutRegardToCase)
{
    EXPECT_NE(m_view->OpenKey(ERegistryRoot::LocalMachine, kKey), nullptr);
    EXPECT_NE(m_view->OpenKey(ERegistryRoot::LocalMachine, "software\\VANTOR\\prismaflow\\1.0\\installer"), nullptr);
    EXPECT_NE(m_view->OpenKey(ERegistryRoot::LocalMachine, "SOFTWARE\\Vantor\\"), nullptr);
    auto vantor = m_view->OpenKey(ERegistryRoot::LocalMachine, "SOFTWARE\\Vantor");
    ASSERT_NE(vantor, nullptr);
    EXPECT_NE(vantor->OpenSubKey("Prismaflow\\1.0"), nullptr);

    // In turn: an absent key, a file in place of a folder, a ".." that a file system would resolve
    // to an existing folder, a slash as separator, and a value's name used as a key.
    for (const char* missing : {"SOFTWARE\\Other", "SOFTWARE\\Vantor\\Prismaflow\\notakey", "SOFTWARE\\..\\SOFTWARE",
                                "SOFTWARE/Vantor", "SOFTWARE\\Vantor\\Prismaflow\\1.0\\Installer\\InstallPath"}) {
        SCOPED_TRACE(missing);
        EXPECT_EQ(m_view->OpenKey(ERegistryRoot::LocalMachine, missing), nullptr);
    }
    EXPECT_EQ(m_view->OpenKey(ERegistryRoot::Users, kKey), nullptr);
}

// Sizes are in bytes and include the terminator: the 15 characters of "/opt/prismaflow" need 16
// units, so 32 bytes wide or 16 narrow, and one byte less does not fit. The preset "unchanged"
// shows that a failed query leaves the output alone.
TEST_P(RegistryViewTest, ReadsStringValuesIntoABufferOfAGivenSize)
{
    auto key = m_view->OpenKey(ERegistryRoot::LocalMachine, kKey);
    ASSERT_NE(key, nullptr);
    struct SCase {
        const char* name;
        std::size_t bytes;
        ERegistryTextWidth width;
        ERegistryStatus status;
        std::string value;
    };
    const SCase cases[] = {
        {"InstallPath", 260, ERegistryTextWidth::Wide, ERegistryStatus::Ok, "/opt/prismaflow"},
        {"installpath", 260, ERegistryTextWidth::Wide, ERegistryStatus::Ok, "/opt/prismaflow"},
        {"InstallPath", 32, ERegistryTextWidth::Wide, ERegistryStatus::Ok, "/opt/prismaflow"},  // 15 units + 1
        {"InstallPath", 31, ERegistryTextWidth::Wide, ERegistryStatus::DoesNotFit, "unchanged"},
        {"InstallPath", 16, ERegistryTextWidth::Narrow, ERegistryStatus::Ok, "/opt/prismaflow"},
        {"InstallPath", 15, ERegistryTextWidth::Narrow, ERegistryStatus::DoesNotFit, "unchanged"},
        {"Crlf", 260, ERegistryTextWidth::Wide, ERegistryStatus::Ok, "value"},
        {"Twice", 260, ERegistryTextWidth::Wide, ERegistryStatus::Ok, "value\n"},
        {"", 260, ERegistryTextWidth::Wide, ERegistryStatus::Ok, "default"},
        {"Missing", 260, ERegistryTextWidth::Wide, ERegistryStatus::Missing, "unchanged"},
        {"../Installer/InstallPath", 260, ERegistryTextWidth::Wide, ERegistryStatus::Missing, "unchanged"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " in " + std::to_string(c.bytes));
        std::string value = "unchanged";
        EXPECT_EQ(key->QueryString(c.name, c.bytes, c.width, value), c.status);
        EXPECT_EQ(value, c.value);
    }
}

TEST_P(RegistryViewTest, EnumeratesSubkeysInNameOrder)
{
    auto software = m_view->OpenKey(ERegistryRoot::LocalMachine, "SOFTWARE");
    ASSERT_NE(software, nullptr);
    std::vector<std::string> names;
    for (std::size_t i = 0; auto name = software->EnumSubKey(i); ++i)
        names.push_back(*name);
    // Ignoring case puts beta before Vantor; plain byte order would give Alpha, Vantor, beta.
    // Neither builder adds the keys in sorted order.
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "beta", "Vantor"}));
    EXPECT_EQ(software->EnumSubKey(1000), std::nullopt);
    // An empty path opens the root itself.
    auto root = m_view->OpenKey(ERegistryRoot::LocalMachine, "");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->EnumSubKey(0), "SOFTWARE");
}

INSTANTIATE_TEST_SUITE_P(Views, RegistryViewTest,
                         testing::Values(SView{"Folder", MakeFolderTree}, SView{"Memory", MakeMemoryTree}),
                         [](const testing::TestParamInfo<SView>& param) { return std::string(param.param.name); });

TEST(FolderRegistryTest, LargeValueFileIsReportedAsNotFitting)
{
    CTempFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    folder.Write("HKEY_USERS/.DEFAULT/Big", std::string(100000, 'x'));
    CFolderRegistry registry(folder.Path().string());
    auto key = registry.OpenKey(ERegistryRoot::Users, ".DEFAULT");
    ASSERT_NE(key, nullptr);
    std::string value;
    EXPECT_EQ(key->QueryString("Big", 260, ERegistryTextWidth::Wide, value), ERegistryStatus::DoesNotFit);
    // An exact fit: 100000 narrow characters plus the terminator.
    EXPECT_EQ(key->QueryString("Big", 100001, ERegistryTextWidth::Narrow, value), ERegistryStatus::Ok);
    EXPECT_EQ(value.size(), 100000u);
    EXPECT_EQ(CFolderRegistry("").OpenKey(ERegistryRoot::Users, ".DEFAULT"), nullptr);
}

}  // namespace
