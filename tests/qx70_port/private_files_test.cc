// The private folder's file operations on what someone may have planted there.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include "qx70_port/qx70_port_fixture.h"

namespace {

class PrivateFilesTest : public QX70PortTest {};

TEST_F(PrivateFilesTest, PipeOrLinkIsNeitherReadNorWritten)
{
    CPrivateFilesLinux files(m_base.string());
    SFileError error;
    ASSERT_TRUE(files.Folder(error));
    const std::vector<std::uint8_t> bytes{1, 2, 3};

    const auto pipe = Folder() / "pipe";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_FALSE(files.HasContent(pipe.string(), bytes));  // returns at once, no reader needed
    EXPECT_FALSE(files.Write(pipe.string(), bytes, error));
    EXPECT_EQ(error.strPath, pipe.string());

    const auto link = Folder() / "link";
    const auto target = m_root / "target";
    std::ofstream(target, std::ios::binary).write("\1\2\3", 3);
    std::filesystem::create_symlink(target, link);
    EXPECT_FALSE(files.HasContent(link.string(), bytes));
    EXPECT_FALSE(files.Write(link.string(), {}, error));
    EXPECT_EQ(error.nErrno, ELOOP);
    EXPECT_EQ(ReadBytes(target), bytes);
}

TEST_F(PrivateFilesTest, ContentMustMatchExactly)
{
    CPrivateFilesLinux files(m_base.string());
    SFileError error;
    ASSERT_TRUE(files.Folder(error));
    const auto path = (Folder() / "file").string();
    const std::vector<std::uint8_t> bytes(100000, 0x5A);
    ASSERT_TRUE(files.Write(path, bytes, error));
    EXPECT_TRUE(files.HasContent(path, bytes));
    std::vector<std::uint8_t> longer = bytes;
    longer.push_back(0x5A);
    EXPECT_FALSE(files.HasContent(path, longer));
    EXPECT_FALSE(files.HasContent(path, {bytes.data(), bytes.size() - 1}));
    std::vector<std::uint8_t> changed = bytes;
    changed[99999] = 0;
    EXPECT_FALSE(files.HasContent(path, changed));
    // A shorter write truncates what was there.
    ASSERT_TRUE(files.Write(path, {bytes.data(), 10}, error));
    EXPECT_EQ(std::filesystem::file_size(path), 10u);
}

TEST_F(PrivateFilesTest, FileThatCannotBeWrittenWholeIsTakenAway)
{
    CPrivateFilesLinux files(m_base.string());
    SFileError error;
    ASSERT_TRUE(files.Folder(error));
    const auto path = (Folder() / "file").string();
    // A file size limit makes the write fail part way, as a full disk would.
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool written = files.Write(path, std::vector<std::uint8_t>(100000, 1), error);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(written);
    EXPECT_EQ(error.nErrno, EFBIG);
    EXPECT_EQ(error.strOperation, "write the file");
    EXPECT_FALSE(std::filesystem::exists(path));
}

// The folder is checked once opened; a folder put in its place afterwards is never used: the
// files go into the folder that was checked, and the library is loaded from there.
TEST_F(PrivateFilesTest, AFolderSwappedAfterTheCheckIsNotUsed)
{
    CPrivateFilesLinux files(m_base.string());
    SFileError error;
    const auto folder = files.Folder(error);
    ASSERT_TRUE(folder);
    const auto moved = m_base / "checked";
    std::filesystem::rename(Folder(), moved);
    const auto planted = m_root / "planted";
    std::filesystem::create_directory(planted);
    std::filesystem::create_directory_symlink(planted, Folder());
    const std::vector<std::uint8_t> bytes{7, 8, 9};
    const std::string path = *folder + "file";
    ASSERT_TRUE(files.Write(path, bytes, error));
    EXPECT_TRUE(std::filesystem::is_empty(planted));
    EXPECT_EQ(ReadBytes(moved / "file"), bytes);
    EXPECT_TRUE(files.HasContent(path, bytes));
    const std::string load = files.LoadPath(path);
    EXPECT_EQ(ReadBytes(load), bytes) << load;
    ASSERT_TRUE(files.Remove(path, error));
    EXPECT_FALSE(std::filesystem::exists(moved / "file"));
    std::filesystem::remove(Folder());
    std::filesystem::rename(moved, Folder());
}

}  // namespace
