// qx70ctl's parts without a printer: the report and history decoders, the blob checks made
// before a restore, and the backup file that is written whole or not at all.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/qx70ctl/backup_file.h"
#include "tools/qx70ctl/ctl_output.h"
#include "tools/qx70ctl/report_layout.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Frames one section as tag, colon, one length byte, value, semicolon. Section("PRINT", {5}) gives
// the nine bytes P R I N T : 1 5 ;. The single length byte limits a value to 255 bytes.
Bytes Section(const std::string& tag, const Bytes& value)
{
    Bytes out(tag.begin(), tag.end());
    out.push_back(':');
    out.push_back(static_cast<std::uint8_t>(value.size()));
    out.insert(out.end(), value.begin(), value.end());
    out.push_back(';');
    return out;
}

// The left side is taken by value, so adding to kReport61 extends a copy and leaves the shared
// constant as it was for the other tests.
Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// CUT's 21 value bytes are pieces of 2, 2, 8, 8 and 1. The second piece, 0x01 0x2C, is 300, and
// SHEET's 0x27 0x74 is 10100.
const Bytes kReport61 = Section("CUT", {1, 2, 0x01, 0x2C, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 200}) +
                        Section("INKSYS", {0xAB, 0xCD}) + Section("SHEET", {0x27, 0x74}) + Section("PRINT", {5});

TEST(ReportLayout, SplitsSectionsIntoNumbersAndPrinterBytes)
{
    std::vector<SReportSection> sections;
    std::string error;
    ASSERT_TRUE(DecodeReport(61, kReport61, sections, error)) << error;
    ASSERT_EQ(sections.size(), 4u);
    EXPECT_EQ(sections[0].strTag, "CUT");
    ASSERT_EQ(sections[0].fields.size(), 7u);  // the two 8-byte pieces are two 32-bit values each
    EXPECT_EQ(sections[0].fields[0].form, EFieldForm::PrinterOrder);
    EXPECT_EQ(sections[0].fields[0].bytes, (Bytes{1, 2}));
    EXPECT_EQ(sections[0].fields[1].form, EFieldForm::Number);
    EXPECT_EQ(sections[0].fields[1].nNumber, 300u);  // stored big-endian by the library
    // Field 3 is the second half of the first 8-byte piece. Its four different bytes make the two
    // readings below differ.
    EXPECT_EQ(sections[0].fields[3].bytes, (Bytes{5, 6, 7, 8}));
    EXPECT_EQ(sections[0].fields[6].nNumber, 200u);
    EXPECT_EQ(sections[2].fields[0].nNumber, 10100u);
    EXPECT_EQ(sections[3].fields[0].nNumber, 5u);
    EXPECT_EQ(PrinterNumber(sections[0].fields[3].bytes, EByteOrder::Little), 0x08070605u);
    EXPECT_EQ(PrinterNumber(sections[0].fields[3].bytes, EByteOrder::Big), 0x05060708u);
    EXPECT_EQ(PrinterNumber(sections[0].fields[0].bytes, EByteOrder::Big), 0x0102u);
    // With the order unknown there is no number at all, rather than one guessed from the host's
    // order.
    EXPECT_EQ(PrinterNumber(sections[0].fields[3].bytes, EByteOrder::Unknown), std::nullopt);
}

TEST(ReportLayout, ByteOrderComesOnlyFromValuesThatTellItApart)
{
    // A probe pairs the printer's raw bytes with the value already known for them. 0x0B first and
    // 11 known means little-endian; 0x0B last means big-endian.
    const SOrderProbe little{{0x0B, 0, 0, 0}, 11};
    const SOrderProbe big{{0, 0, 0, 0x0B}, 11};
    const SOrderProbe big16{{0, 1}, 1};
    const SOrderProbe zero{{0, 0, 0, 0}, 0};  // reads the same both ways
    const SOrderProbe palindrome{{0x12, 0, 0, 0x12}, 0x12000012};
    const SOrderProbe changed{{0x0C, 0, 0, 0}, 11};  // neither: changed between the reads
    const struct {
        const char* name;
        std::vector<SOrderProbe> probes;
        EByteOrder expected;
    } cases[] = {
        {"little", {zero, little}, EByteOrder::Little},
        {"big", {big, big16}, EByteOrder::Big},
        {"a changed value is passed over", {changed, big}, EByteOrder::Big},
        {"only values that read the same", {zero, palindrome}, EByteOrder::Unknown},
        {"values that disagree", {little, big}, EByteOrder::Unknown},
        {"none", {}, EByteOrder::Unknown},
        {"only a changed value", {changed}, EByteOrder::Unknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ByteOrderFromProbes(c.probes), c.expected);
    }
}

TEST(ReportLayout, RefusesBytesThatAreNotTheReportsLayout)
{
    Bytes wrongTag = kReport61;
    wrongTag[0] = 'X';
    Bytes noSemicolon = kReport61;
    // "CUT:" fills indexes 0 to 3, the length byte is 4 and the value 5 to 25, so the semicolon
    // stands at 26.
    noSemicolon[4 + 21 + 1] = ',';
    // CUT has 20 bytes instead of 21, and its length byte says 20 as well. The framing agrees with
    // itself, so the mismatch shows only against the report's fixed layout.
    Bytes shortSection =
        Section("CUT", Bytes(20, 0)) + Section("INKSYS", {0, 0}) + Section("SHEET", {0, 0}) + Section("PRINT", {5});
    const struct {
        const char* name;
        int slot;
        Bytes bytes;
    } cases[] = {
        {"another tag", 61, wrongTag},
        {"no semicolon", 61, noSemicolon},
        {"a section of another length", 61, shortSection},
        {"cut off", 61, Bytes(kReport61.begin(), kReport61.end() - 3)},
        {"bytes after the end", 61, kReport61 + Bytes{0}},
        {"another report", 60, kReport61},
        {"no report", 57, kReport61},
        {"empty", 58, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both are new for each case, so a message from an earlier refusal cannot satisfy the
        // check for a reason.
        std::vector<SReportSection> sections;
        std::string error;
        EXPECT_FALSE(DecodeReport(c.slot, c.bytes, sections, error));
        EXPECT_FALSE(error.empty());
    }
}

TEST(ReportLayout, HistoryRecordsWithOneAndTwoLengthBytes)
{
    // A record is eight bytes of printer values, a two-byte code with the high byte first, the
    // text's length and the text. Here the code is 0x101B and the length 3.
    Bytes history = Bytes{1, 2, 3, 4, 5, 6, 7, 8, 0x10, 0x1B, 3, 'a', 'b', 'c'};
    // A text of 128 bytes no longer fits a length of seven bits, so this record's length takes two
    // bytes, 0x80 0x80.
    history = history + Bytes{9, 9, 9, 9, 8, 8, 8, 8, 0x00, 0x00, 0x80, 0x80} + Bytes(128, 'x');
    std::vector<SHistoryEntry> entries;
    std::string error;
    ASSERT_TRUE(DecodeHistory(history, entries, error)) << error;
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].nReportCode, 0x101B);
    EXPECT_EQ(entries[0].strText, "abc");
    EXPECT_EQ(entries[0].values[7], 8);
    EXPECT_EQ(entries[1].strText, std::string(128, 'x'));
    entries.clear();
    // One byte short of the second text: the whole history is refused, even though its first
    // record is complete.
    EXPECT_FALSE(DecodeHistory(Bytes(history.begin(), history.end() - 1), entries, error));
}

TEST(CtlOutput, JsonStringsStayValidWhateverThePrinterSent)
{
    EXPECT_EQ(JsonString("a\"b\\c"), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(JsonString(std::string("\x01\n\xE9", 3)), "\"\\u0001\\u000A\\u00E9\"");
    EXPECT_EQ(PrintableText(std::string("ok\x00\xFF", 4)), "ok\\x00\\xFF");
}

// Builds the smallest blob these tests accept: the model code digits, three data bytes and a check
// byte that is the complement of the sum. The bytes add up to 0x99 modulo 256, so the check byte
// is 0x66 and the total 0xFF.
Bytes ValidBlob()
{
    Bytes blob = {'0', '5', '3', '9', '2', '0', 0x11, 0x22, 0x33};
    std::uint8_t sum = 0;
    for (std::uint8_t byte : blob)
        sum = static_cast<std::uint8_t>(sum + byte);
    blob.push_back(static_cast<std::uint8_t>(~sum));
    return blob;
}

TEST(BackupFile, BlobChecksBeforeTheRestore)
{
    std::string error;
    EXPECT_TRUE(CheckBackupBlob(ValidBlob(), error)) << error;
    Bytes model = ValidBlob();
    // This upsets the sum too, yet the message must name the model code, so that cause has to win
    // over the damage message.
    model[0] = '1';
    Bytes check = ValidBlob();
    check.back() ^= 0x40;
    const struct {
        const char* name;
        Bytes blob;
        const char* says;
    } cases[] = {
        {"model code", model, "model code"}, {"check byte", check, "damaged"}, {"short", {'0', '5'}, "too short"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        error.clear();
        EXPECT_FALSE(CheckBackupBlob(c.blob, error));
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
}

// Gives each test an empty folder of its own. Names() serves both sides: tests use it to find
// temporaries left behind, and TearDown to know what to delete.
class BackupFileDir : public testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/qx70ctl-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_strDir = pattern;
    }
    void TearDown() override
    {
        // std::remove takes files and empty folders but does not descend, so a test that fills a
        // subfolder must empty it itself or the rmdir fails.
        for (const std::string& name : Names())
            std::remove((m_strDir + "/" + name).c_str());
        rmdir(m_strDir.c_str());
    }
    // readdir promises no order, so compare the whole list only where a single name is expected,
    // or sort it first.
    std::vector<std::string> Names()
    {
        std::vector<std::string> names;
        if (DIR* dir = opendir(m_strDir.c_str())) {
            while (dirent* entry = readdir(dir))
                if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
                    names.push_back(entry->d_name);
            closedir(dir);
        }
        return names;
    }
    std::string m_strDir;
};

TEST_F(BackupFileDir, ReplacesTheFileWholeAndReadsItBack)
{
    const std::string path = m_strDir + "/settings.qxb";
    // An existing file makes the write below a replacement, so any old bytes left over would show
    // in the comparison.
    std::ofstream(path) << "old contents";
    std::string error;
    ASSERT_TRUE(WriteFileReplacing(path, ValidBlob(), error)) << error;
    Bytes read;
    ASSERT_TRUE(ReadBackupFile(path, read, error)) << error;
    EXPECT_EQ(read, ValidBlob());
    EXPECT_EQ(Names(), std::vector<std::string>{"settings.qxb"});  // no temporary left
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // umask can be read only by setting it, so it is put back at once. With a mask of 022 the
    // expected mode is 0644; a file left at a private temporary's 0600 would fail.
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
}

TEST_F(BackupFileDir, AFailedWriteLeavesNoFile)
{
    std::string error;
    // The parent folder does not exist, so there is nowhere to put even a temporary.
    EXPECT_FALSE(WriteFileReplacing(m_strDir + "/missing/settings.qxb", ValidBlob(), error));
    EXPECT_FALSE(error.empty());
    // A folder in the file's place: the rename fails and the temporary goes again.
    ASSERT_EQ(mkdir((m_strDir + "/taken").c_str(), 0700), 0);
    EXPECT_FALSE(WriteFileReplacing(m_strDir + "/taken", ValidBlob(), error));
    // The folder in the way must survive, and no second name may appear beside it.
    EXPECT_EQ(Names(), std::vector<std::string>{"taken"});
    rmdir((m_strDir + "/taken").c_str());
}

TEST_F(BackupFileDir, ReadsOnlyRegularFilesOfABackupsSize)
{
    std::string error;
    Bytes read;
    EXPECT_FALSE(ReadBackupFile(m_strDir, read, error));
    EXPECT_FALSE(ReadBackupFile(m_strDir + "/none", read, error));
    const std::string big = m_strDir + "/big";
    // One byte over the limit is the smallest size that must be refused, and the reason has to be
    // the size, not the contents.
    std::ofstream(big) << std::string(kMaxBackupFileSize + 1, 'x');
    EXPECT_FALSE(ReadBackupFile(big, read, error));
    EXPECT_NE(error.find("larger"), std::string::npos);
}

}  // namespace
