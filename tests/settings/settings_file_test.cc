// The user's settings file: its lines, and the files that are refused instead of read (a FIFO
// without a writer must not hang the reader, a device must not exhaust memory), each refusal
// naming the file and the reason.
#include "platform/linux/settings_linux.h"
#include "fakes/sanitizers.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

class SettingsFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "qx70-settings-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_folder = pattern;
    }
    void TearDown() override { fs::remove_all(m_folder); }

    std::string Write(const std::string& name, const std::string& content) const
    {
        const fs::path path = m_folder / name;
        std::ofstream(path, std::ios::binary) << content;
        return path.string();
    }

    // Reads the file in a child process that may take at most 10 seconds and 256 MB; the child
    // reports what it read and said through a pipe. False when the child did not end in time or
    // ran out of memory.
    bool ReadInChild(const std::string& path, std::string& reported, std::string& value) const
    {
        int pipeFds[2];
        if (pipe(pipeFds) != 0)
            return false;
        const pid_t child = fork();
        if (child == 0) {
            close(pipeFds[0]);
            alarm(10);
            // Under a sanitizer only the time limit holds (fakes/sanitizers.h).
            const rlimit memory{256u << 20, 256u << 20};
            if (kAddressSpaceLimitHolds)
                setrlimit(RLIMIT_AS, &memory);
            std::string said;
            try {
                CFileSettings settings(path, [&said](const std::string& line) { said += line + "\n"; });
                const std::string text = said + "\x1F" + settings.Get("SnmpReadCommunity").value_or("<none>");
                (void)!write(pipeFds[1], text.data(), text.size());
            } catch (...) {
                _exit(2);
            }
            _exit(0);
        }
        close(pipeFds[1]);
        std::string text;
        char buffer[4096];
        ssize_t got;
        while ((got = read(pipeFds[0], buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<std::size_t>(got));
        close(pipeFds[0]);
        int status = 0;
        waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return false;
        const auto split = text.find('\x1F');
        reported = text.substr(0, split);
        value = split == std::string::npos ? "" : text.substr(split + 1);
        return true;
    }

    fs::path m_folder;
};

TEST_F(SettingsFileTest, ReadsKeyValueLines)
{
    const std::string path = Write("settings.conf",
                                   "# comment\r\nSnmpReadCommunity=lilac\r\n=no key\nNoEquals\n"
                                   "NetworkIoTimeoutSeconds=5\nFirstOpenCode=a=b\n\nSnmpAgentPort=\n");
    std::vector<std::string> said;
    CFileSettings settings(path, [&said](const std::string& line) { said.push_back(line); });
    EXPECT_TRUE(said.empty());
    EXPECT_EQ(settings.Get("SnmpReadCommunity"), "lilac");
    EXPECT_EQ(settings.Get("NetworkIoTimeoutSeconds"), "5");
    EXPECT_EQ(settings.Get("FirstOpenCode"), "a=b");
    EXPECT_EQ(settings.Get("SnmpAgentPort"), "");
    EXPECT_EQ(settings.Get("NoEquals"), std::nullopt);
    EXPECT_EQ(settings.Get(""), std::nullopt);

    // A link to a regular file is read as the file.
    fs::create_symlink(path, m_folder / "link.conf");
    CFileSettings linked((m_folder / "link.conf").string(), [&said](const std::string& line) { said.push_back(line); });
    EXPECT_EQ(linked.Get("SnmpReadCommunity"), "lilac");
    EXPECT_TRUE(said.empty());
}

TEST_F(SettingsFileTest, MissingFileIsNoError)
{
    std::vector<std::string> said;
    CFileSettings settings((m_folder / "absent.conf").string(),
                           [&said](const std::string& line) { said.push_back(line); });
    CFileSettings unnamed("", [&said](const std::string& line) { said.push_back(line); });
    EXPECT_TRUE(said.empty());
    EXPECT_EQ(settings.Get("SnmpReadCommunity"), std::nullopt);
}

TEST_F(SettingsFileTest, RefusesWhatIsNotASmallRegularFile)
{
    const std::string fifo = (m_folder / "fifo.conf").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string large =
        Write("large.conf", "SnmpReadCommunity=lilac\n" + std::string(CFileSettings::kMaxSettingsFileBytes, '#'));
    const std::string unreadable = Write("unreadable.conf", "SnmpReadCommunity=lilac\n");
    chmod(unreadable.c_str(), 0);
    struct SCase {
        std::string path;
        std::string reason;
    };
    std::vector<SCase> cases = {
        {fifo, "is not a regular file"},            // no writer: would wait for one for ever
        {"/dev/urandom", "is not a regular file"},  // would never end
        {"/dev/zero", "is not a regular file"},    {m_folder.string(), "is not a regular file"},
        {large, "is larger than 65536 bytes"},
    };
    if (geteuid() != 0)  // root reads any file
        cases.push_back({unreadable, "Permission denied"});
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.path);
        std::string reported, value;
        ASSERT_TRUE(ReadInChild(c.path, reported, value)) << "the reader hung or ran out of memory";
        EXPECT_EQ(reported, "settings file " + c.path + " not read (" + c.reason + "); the defaults are used\n");
        EXPECT_EQ(value, "<none>");
    }
}

TEST_F(SettingsFileTest, RefusalGoesToStandardErrorByDefault)
{
    testing::internal::CaptureStderr();
    CFileSettings settings("/dev/null");
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find(": warning: settings file /dev/null not read (is not a regular file)"), std::string::npos)
        << said;
}

}  // namespace
