// The controller-library port's Windows parts: DLL 146 written to the user's private temporary
// folder, the same bytes kept, the written file deleted at the end, the library loaded by its full
// path only (a relative one is refused), and the spooler asked for a queue it does not have.
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/dynamic_library.h"
#include "platform/private_files.h"
#include "platform/resources.h"
#include "platform/spooler.h"
#include "ports/qx70_port.h"

namespace {

class CCountingMessageBox : public IMessageBox {
public:
    EMessageResult Show(std::uint32_t, const std::string&, EMessageIcon, EMessageButtons) override
    {
        ++nShown;
        return EMessageResult::Ok;
    }
    int nShown = 0;
};

SQX70PortContext Context(IMessageBox& box)
{
    SQX70PortContext context;
    context.m_pResources = &EmbeddedResources();
    context.m_pLibraries = &SystemDynamicLibraries();
    context.m_pFiles = &UserPrivateFiles();
    context.m_pSpooler = &SystemSpooler();
    context.m_pMessageBox = &box;
    return context;
}

bool Exists(const std::string& path)
{
    return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

TEST(QX70PortWin32, TheLibraryIsWrittenToThePrivateFolderLoadedByItsFullPathAndDeletedAtClose)
{
    const auto library = EmbeddedResources().Find(kControllerLibraryResourceType, kControllerLibraryResourceId);
    ASSERT_TRUE(library) << "DLL 146 is embedded";
    CCountingMessageBox box;
    CQX70Port port(Context(box));
    const std::string path = port.LibraryPath();
    ASSERT_FALSE(path.empty());
    EXPECT_NE(path.find("\\Vantor QX70\\QX70CTR110.DLL"), std::string::npos) << path;
    EXPECT_TRUE(UserPrivateFiles().HasContent(path, *library));

    LibraryHandle loaded = SystemDynamicLibraries().Load(path);
    ASSERT_TRUE(loaded);
    using Version = const char* (*)();
    auto version = reinterpret_cast<Version>(SystemDynamicLibraries().Symbol(loaded, "GetAPIVersion"));
    ASSERT_TRUE(version);
    EXPECT_STREQ(version(), "V110");
    SystemDynamicLibraries().Unload(loaded);

    // No Vantor QX-70 printer in this prefix: identification fails and the port ends unbound.
    std::string id = "unchanged";
    EXPECT_FALSE(port.GetDeviceId(id));
    port.Close();
    EXPECT_FALSE(Exists(path)) << "the file the port wrote is deleted";
    EXPECT_EQ(box.nShown, 0);
}

TEST(QX70PortWin32, ARelativeLibraryPathIsNeverLoadedAndAMissingQueueIsNotFound)
{
    EXPECT_EQ(SystemDynamicLibraries().Load("QX70CTR110.DLL"), nullptr);
    EXPECT_EQ(SystemDynamicLibraries().Load(".\\QX70CTR110.DLL"), nullptr);
    EXPECT_FALSE(SystemSpooler().FindQueue("No Such Printer Anywhere"));
    std::string error;
    const std::uint8_t data[1] = {0};
    EXPECT_EQ(SystemSpooler().SubmitRawJob("No Such Printer Anywhere", "firmware", data, error), 0);
    EXPECT_FALSE(error.empty());
}

}  // namespace
