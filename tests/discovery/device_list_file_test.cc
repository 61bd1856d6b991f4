// Finding the device list: the install path in the registry, the candidate files below it, and
// reading the file as text.
#include "discovery/device_list_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>

#include "discovery/device_list.h"
#include "discovery/temp_folder.h"
#include "platform/linux/file_reader_linux.h"
#include "platform/registry_memory.h"

namespace {

// Both keys are read for a value named InstallPath, this one below LocalMachine and the next below
// Users. The machine key goes first, and the users key counts only when the machine key gives no
// usable path.
constexpr const char* kMachineKey = "SOFTWARE\\Vantor\\Prismaflow\\1.0\\Installer";
constexpr const char* kUsersKey = ".DEFAULT\\SOFTWARE\\Vantor\\Prismaflow\\1.0\\Installer";

TEST(DeviceListFileTest, InstallPathFromTheFirstRegistryLocationThatHasIt)
{
    struct SCase {
        const char* name;
        std::optional<std::string> machine;  // nullopt: no value
        std::optional<std::string> users;
        std::string expected;
    };
    const std::string fits(129, 'a');     // 129 wide characters and the terminator: 260 bytes
    const std::string tooLong(130, 'b');  // 262 bytes
    // 129 three-byte characters: 129 wide characters, although 387 bytes of UTF-8.
    std::string wide;
    for (int i = 0; i < 129; ++i)
        wide += "\xE6\x97\xA5";
    // The zero-byte case passes its length because a string built from the literal alone would end
    // after "/opt/a" and not hold the rest. An oversized value acts like a missing one: it is not
    // cut to fit, and the users key is tried next.
    const SCase cases[] = {
        {"machine wins", "/opt/machine", "/opt/users", "/opt/machine"},
        {"users when machine has none", std::nullopt, "/opt/users", "/opt/users"},
        {"neither", std::nullopt, std::nullopt, ""},
        {"longest that fits", fits, "/opt/users", fits},
        {"too long is passed over", tooLong, "/opt/users", "/opt/users"},
        {"wide characters count, not bytes", wide, std::nullopt, wide},
        {"text up to its terminator", std::string("/opt/a\0junk", 11), std::nullopt, "/opt/a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CMemoryRegistry registry;
        // An empty optional writes nothing at all, so these cases test a missing value and not an
        // empty string.
        if (c.machine)
            registry.SetString(ERegistryRoot::LocalMachine, kMachineKey, "InstallPath", *c.machine);
        if (c.users)
            registry.SetString(ERegistryRoot::Users, kUsersKey, "InstallPath", *c.users);
        // A key without the value is passed over as well.
        registry.AddKey(ERegistryRoot::LocalMachine, kMachineKey);
        // The file reader stays empty: the install path is expected even though no file exists
        // below it.
        CMemoryFileReader files;
        CDeviceListFile lookup(registry, files);
        EXPECT_EQ(lookup.GetInstallPath(), c.expected);
    }
}

TEST(DeviceListFileTest, CandidateFilesInOrder)
{
    struct SCase {
        const char* name;
        std::string installPath;
        std::vector<std::string> files;
        std::string expected;
    };
    // The files listed are those that exist. In the "none" case DeviceInfo.xml lies directly in
    // the install folder, which is not a candidate place, so the result is an empty path.
    const SCase cases[] = {
        {"first wins",
         "/opt/rip",
         {"/opt/rip/Prismaflow/Device/DeviceInfo.xml", "/opt/rip/Prismaflow 1.0/Device/DeviceInfo.xml"},
         "/opt/rip/Prismaflow/Device/DeviceInfo.xml"},
        {"second",
         "/opt/rip",
         {"/opt/rip/Prismaflow 1.0/Device/DeviceInfo.xml"},
         "/opt/rip/Prismaflow 1.0/Device/DeviceInfo.xml"},
        {"none", "/opt/rip", {"/opt/rip/DeviceInfo.xml"}, ""},
        {"separator not doubled",
         "/opt/rip/",
         {"/opt/rip/Prismaflow/Device/DeviceInfo.xml"},
         "/opt/rip/Prismaflow/Device/DeviceInfo.xml"},
        {"no install path: relative", "", {"Prismaflow/Device/DeviceInfo.xml"}, "Prismaflow/Device/DeviceInfo.xml"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CMemoryRegistry registry;
        // With an empty install path the registry stays without the value, so the candidates
        // become relative paths.
        if (!c.installPath.empty())
            registry.SetString(ERegistryRoot::LocalMachine, kMachineKey, "InstallPath", c.installPath);
        CMemoryFileReader files;
        // The files have no content because the lookup has to choose by existence alone.
        for (const auto& file : c.files)
            files.AddFile(file, "");
        CDeviceListFile lookup(registry, files);
        EXPECT_EQ(lookup.GetFilePath(), c.expected);
        // GetFilePath also stores the install path it used, exactly as registered: "/opt/rip/"
        // keeps its trailing separator although the joined path does not double it.
        EXPECT_EQ(lookup.m_strInstallPath, c.installPath);
    }
}

TEST(DeviceListFileTest, PathLimitOf260WideCharacters)
{
    const std::string component = "Prismaflow\\Device\\DeviceInfo.xml";  // 32 characters
    // The base has 226 characters; with the separator and the component's 32 that makes 259, and
    // the terminator fills the 260th place. One more "p" goes over the limit and gives an empty
    // result, not a shortened path. An empty base gets no separator, so the path stays relative.
    // Backslashes in the component come out as slashes.
    std::string base(259 - 33, 'p');                                     // with "/": 259 in all
    EXPECT_EQ(AppendPathComponent(base, component), base + "/Prismaflow/Device/DeviceInfo.xml");
    EXPECT_EQ(AppendPathComponent(base + "p", component), "");
    EXPECT_EQ(AppendPathComponent("", component), "Prismaflow/Device/DeviceInfo.xml");
}

TEST(DeviceListFileTest, FindsAndReadsRealFilesBelowTheInstallFolder)
{
    CTempFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    folder.Write("Prismaflow 1.0/Device/DeviceInfo.xml", "<DeviceInfo><uchIP>167815360</uchIP></DeviceInfo>");
    CMemoryRegistry registry;
    // Only the users key is filled, so this run also takes the fallback from the machine key, this
    // time with real files.
    registry.SetString(ERegistryRoot::Users, kUsersKey, "InstallPath", folder.Path().string());
    CPosixFileReader files;
    CDeviceListFile lookup(registry, files);
    std::string path = lookup.GetFilePath();
    EXPECT_EQ(path, (folder.Path() / "Prismaflow 1.0/Device/DeviceInfo.xml").string());

    // Once found, the path is kept even when a better candidate appears.
    folder.Write("Prismaflow/Device/DeviceInfo.xml", "");
    EXPECT_EQ(lookup.GetFilePath(), path);

    // The one record shows which file was read: the better candidate written later is empty and
    // would give none.
    CPortInfoList list;
    EXPECT_EQ(ParseDeviceList(ReadUtf8TextFile(path, files), list), 1u);
}

TEST(DeviceListFileTest, RelativeCandidatesStartAtTheCurrentFolder)
{
    CTempFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    folder.Write("Prismaflow/Device/DeviceInfo.xml", "x");
    // The current folder belongs to the whole process, so it is saved here and put back for the
    // tests that follow.
    auto previous = std::filesystem::current_path();
    std::filesystem::current_path(folder.Path());
    CMemoryRegistry registry;
    CPosixFileReader files;
    CDeviceListFile lookup(registry, files);
    std::string path = lookup.GetFilePath();
    std::string content = ReadUtf8TextFile(path, files);
    // This must come after the read, since the path is relative and would no longer lead to the
    // file, and before the temporary folder goes out of scope.
    std::filesystem::current_path(previous);
    EXPECT_EQ(path, "Prismaflow/Device/DeviceInfo.xml");
    EXPECT_EQ(content, "x");
}

TEST(ReadUtf8TextFileTest, ReadsTextWithoutMarkUpToTheFirstZero)
{
    struct SCase {
        const char* name;
        std::string bytes;
        std::string expected;
    };
    // Invalid bytes become U+FFFD, written EF BF BD. A cut-off but valid start such as E6 97 gives
    // one replacement. In ED A0 80 the second byte may not follow ED, so each byte is replaced by
    // itself, giving three. The "b" after \x80 stands in its own literal because a hex escape
    // would take it as a further digit.
    const SCase cases[] = {
        {"plain", "<a>1</a>", "<a>1</a>"},
        {"byte-order mark skipped", "\xEF\xBB\xBF<a>1</a>", "<a>1</a>"},
        {"only one mark skipped", "\xEF\xBB\xBF\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},
        {"part of a mark is text", "\xEF\xBBx",
         "\xEF\xBF\xBD"
         "x"},
        {"stops at a zero byte", std::string("ab\0cd", 5), "ab"},
        {"valid UTF-8 unchanged", "\xE6\x97\xA5\xF0\x9F\x96\xA8", "\xE6\x97\xA5\xF0\x9F\x96\xA8"},
        {"stray continuation replaced",
         "a\x80"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"overlong replaced", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"surrogate replaced", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"truncated sequence replaced once", "\xE6\x97", "\xEF\xBF\xBD"},
        {"above U+10FFFF replaced", "\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"empty", "", ""},
    };
    CTempFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    CPosixFileReader files;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto path = folder.Write("case.xml", c.bytes);
        EXPECT_EQ(ReadUtf8TextFile(path.string(), files), c.expected);
    }
}

TEST(ReadUtf8TextFileTest, SameRecordsWithAndWithoutTheMark)
{
    const std::string list = "<DeviceInfo><strNickName>A</strNickName><uchIP>167815360</uchIP></DeviceInfo>";
    CMemoryFileReader files;
    files.AddFile("plain.xml", list);
    files.AddFile("marked.xml", "\xEF\xBB\xBF" + list);
    CPortInfoList plain, marked;
    // Asserted, not merely expected, because the checks below dereference the first record of both
    // lists.
    ASSERT_EQ(ParseDeviceList(ReadUtf8TextFile("plain.xml", files), plain), 1u);
    ASSERT_EQ(ParseDeviceList(ReadUtf8TextFile("marked.xml", files), marked), 1u);
    EXPECT_EQ(plain.GetAt(0)->m_strNickName, marked.GetAt(0)->m_strNickName);
    EXPECT_EQ(plain.GetAt(0)->m_dwIPAddress, marked.GetAt(0)->m_dwIPAddress);
}

TEST(ReadUtf8TextFileTest, UnreadableGivesEmpty)
{
    CTempFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    CPosixFileReader files;
    EXPECT_EQ(ReadUtf8TextFile((folder.Path() / "missing.xml").string(), files), "");
    EXPECT_EQ(ReadUtf8TextFile(folder.Path().string(), files), "");  // a folder
    auto fifo = folder.Path() / "fifo";
    // Opening a FIFO for reading normally waits for a writer, so a plain blocking open would hang
    // the test here. Mode 0600 lets the owner read it, which leaves the file's type as the reason
    // for the empty result.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(ReadUtf8TextFile(fifo.string(), files), "");  // returns at once, without a writer
    CMemoryFileReader huge;
    // One byte over the limit is the smallest size to be refused. The result is empty text, not
    // the first part of the list.
    huge.AddFile("huge.xml", std::string(kMaxDeviceListBytes + 1, ' '));
    EXPECT_EQ(ReadUtf8TextFile("huge.xml", huge), "");
}

}  // namespace
