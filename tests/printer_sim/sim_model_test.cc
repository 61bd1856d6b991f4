// The simulated printer's model and command line, driven directly with a fake clock.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/printer-sim/sim_options.h"
#include "tools/printer-sim/sim_printer.h"
#include "tools/printer-sim/sim_wire.h"

namespace {

// Time stands still until Sleep() moves it, and Sleep() returns at once, so a test can step to the
// exact millisecond where an installation ends.
class CStepClock : public IClock {
public:
    void Sleep(std::chrono::milliseconds duration) override { m_now += duration; }
    std::chrono::steady_clock::time_point Now() override { return m_now; }

private:
    std::chrono::steady_clock::time_point m_now{};
};

// The last byte is the check byte that the boot job test spoils. The frame starts with a zero
// byte, so it has to be handled by its length and not as a C string.
const std::vector<std::uint8_t> kBootFrame = {0x00, 0x12, 0x42, 0x4F, 0x4F, 0x54, 0x5F, 0x55, 0x70, 0x64, 0x61,
                                              0x74, 0x65, 0x4D, 0x61, 0x69, 0x6E, 0x20, 0x30, 0x0A, 0xE8};
const std::vector<std::uint8_t> kBootPacket = {0x80, 0x00, 0x15, 0x00, 0x06, 0x42, 0x4F, 0x4F, 0x54,
                                               0x5F, 0x55, 0x70, 0x64, 0x61, 0x74, 0x65, 0x4D, 0x61,
                                               0x69, 0x6E, 0x20, 0x30, 0x0A, 0xD6, 0xB9};

std::string Text(const std::vector<std::uint8_t>& bytes)
{
    return {bytes.begin(), bytes.end()};
}

// A plain image: the 32-byte header (magic, model code, version field) and a small body.
std::string Image(const std::string& magic, const std::string& modelCode, const std::string& versionField)
{
    std::string header = magic + modelCode + versionField;
    // Pads or cuts to 32: magic (4) and model code (6) leave 22 characters for the version field.
    // "firmware 2.00" has 13 and gets 9 spaces; anything past 22 is lost.
    header.resize(32, ' ');
    return header + std::string(64, '\x5A');
}

// Every TEST_F gets a new fixture, so a setting changed in one test does not reach the next. Tests
// change m_settings first and build their CSimPrinter from it afterwards.
class SimPrinterTest : public ::testing::Test {
protected:
    SimPrinterTest()
    {
        // The same number as the "053920" in the image headers, which hold it as six digits.
        m_settings.nModelCode = 53920;
        m_settings.strFirstOpenCode = std::string(500, 'F');
        m_settings.strSecondOpenCode = std::string(500, 'S');
        std::string error;
        m_log.OpenFile("/dev/null", error);
    }

    std::vector<std::string> BootJob(const std::string& code) const
    {
        return {"OPEN CODE=" + code, "PIPE MONITOR", Text(kBootFrame)};
    }

    SSimPrinterSettings m_settings;
    CSimLog m_log;
    CStepClock m_clock;
};

TEST_F(SimPrinterTest, BootJobNeedsAMatchingCodeAndAValidFrame)
{
    std::vector<std::uint8_t> badFrame = kBootFrame;
    badFrame.back() = 0xE7;
    // The 499-character code is a true prefix of the first one, so comparing only what was
    // received would let it in. The last two jobs hold valid files, but in the wrong order or
    // without the frame.
    struct Case {
        const char* name;
        std::vector<std::string> job;
        ESimMode expected;
    } cases[] = {
        {"first code", BootJob(std::string(500, 'F')), ESimMode::Ipl},
        {"second code", BootJob(std::string(500, 'S')), ESimMode::Ipl},
        {"foreign code", BootJob(std::string(500, 'X')), ESimMode::Normal},
        {"code cut short", BootJob(std::string(499, 'F')), ESimMode::Normal},
        {"wrong check byte", {"OPEN CODE=" + std::string(500, 'F'), "PIPE MONITOR", Text(badFrame)}, ESimMode::Normal},
        {"files out of order",
         {"OPEN CODE=" + std::string(500, 'F'), Text(kBootFrame), "PIPE MONITOR"},
         ESimMode::Normal},
        {"frame missing", {"OPEN CODE=" + std::string(500, 'F'), "PIPE MONITOR"}, ESimMode::Normal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new printer for each case; otherwise the Ipl mode left by an accepted job would carry
        // over into the cases that expect Normal.
        CSimPrinter printer(m_settings, m_log, m_clock);
        printer.OnBootJob(c.job, "lpr");
        EXPECT_EQ(printer.Mode(), c.expected);
    }
}

TEST_F(SimPrinterTest, BootPacketIsCheckedByteForByte)
{
    EXPECT_EQ(CheckBootPacket(kBootPacket), "");
    EXPECT_EQ(CheckBootFrame(kBootFrame), "");
    // Flipping the lowest bit changes the byte whatever its value, so each of the 25 positions is
    // shown to matter.
    for (std::size_t i = 0; i < kBootPacket.size(); ++i) {
        std::vector<std::uint8_t> damaged = kBootPacket;
        damaged[i] ^= 0x01;
        SCOPED_TRACE("byte " + std::to_string(i));
        CSimPrinter printer(m_settings, m_log, m_clock);
        printer.OnBootPacket(damaged, "raw 9101");
        EXPECT_EQ(printer.Mode(), ESimMode::Normal);
    }
    CSimPrinter printer(m_settings, m_log, m_clock);
    // The packet without its last byte is refused, and the same printer then takes the whole one:
    // a refusal leaves nothing behind that spoils the next attempt.
    printer.OnBootPacket({kBootPacket.begin(), kBootPacket.end() - 1}, "raw 9101");
    EXPECT_EQ(printer.Mode(), ESimMode::Normal);
    printer.OnBootPacket(kBootPacket, "raw 9101");
    EXPECT_EQ(printer.Mode(), ESimMode::Ipl);
}

TEST_F(SimPrinterTest, ValidImageInstallsForTheInstallTimeThenReportsItsVersion)
{
    m_settings.installTime = std::chrono::milliseconds(3000);
    CSimPrinter printer(m_settings, m_log, m_clock);
    EXPECT_NE(printer.IdentificationText().find("MDL:QX-70;VER:1.50;MODE:NORMAL;"), std::string::npos);

    // Outside the update program an image is a print job the printer drops.
    printer.OnImage(Image("PUF1", "053920", "firmware 2.00"), "lpr");
    EXPECT_EQ(printer.Mode(), ESimMode::Normal);

    printer.OnBootPacket(kBootPacket, "raw 9101");
    printer.OnImage(Image("PUF1", "053920", "firmware 2.00"), "raw 9100");
    EXPECT_EQ(printer.Mode(), ESimMode::Installing);
    // 1 ms short of the 3000 ms. The text still gives the old version and IPL, although Mode() has
    // said Installing; the new version appears at exactly 3000 ms.
    m_clock.Sleep(std::chrono::milliseconds(2999));
    EXPECT_NE(printer.IdentificationText().find("VER:1.50;MODE:IPL;"), std::string::npos);
    m_clock.Sleep(std::chrono::milliseconds(1));
    EXPECT_NE(printer.IdentificationText().find("VER:2.00;MODE:NORMAL;"), std::string::npos);
    EXPECT_EQ(printer.Version(), 200);
}

TEST_F(SimPrinterTest, BadHeaderLeavesThePrinterInItsUpdateProgram)
{
    // The first three images spoil one part of the header each and keep the others valid, so that
    // part alone must be enough for a refusal. "PUF" is shorter than the four characters of the
    // magic.
    struct Case {
        const char* name;
        std::string image;
    } cases[] = {
        {"wrong magic", Image("PUF2", "053920", "2.00")},
        {"other model code", Image("PUF1", "053921", "2.00")},
        {"no version", Image("PUF1", "053920", "none")},
        {"too short for a magic", "PUF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSimPrinter printer(m_settings, m_log, m_clock);
        printer.OnBootPacket(kBootPacket, "raw 9101");
        printer.OnImage(c.image, "raw 9100");
        EXPECT_EQ(printer.Mode(), ESimMode::Ipl);
        EXPECT_EQ(printer.Version(), 150);
    }
}

TEST_F(SimPrinterTest, SavedImageHoldsExactlyTheReceivedBytes)
{
    char folder[] = "/tmp/qx70-sim-model-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    m_settings.strSaveImagePath = std::string(folder) + "/image.bin";
    // This printer gets no boot packet, so the image has to be saved even in Normal mode.
    CSimPrinter printer(m_settings, m_log, m_clock);
    // The zero byte and 0xFF at the end show any handling as text; the explicit length 3 keeps the
    // zero from ending the string.
    std::string image = Image("PUF1", "053920", "2.00") + std::string("\0\x01\xFF", 3);
    printer.OnImage(image, "lpr");
    std::FILE* file = std::fopen(m_settings.strSaveImagePath.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    // Room for one byte more than expected, so a file with extra bytes compares unequal instead of
    // being cut to fit.
    std::string saved(image.size() + 1, '\0');
    saved.resize(std::fread(saved.data(), 1, saved.size(), file));
    std::fclose(file);
    EXPECT_EQ(saved, image);
    std::remove(m_settings.strSaveImagePath.c_str());
    rmdir(folder);
}

TEST(SimStatusText, BothFormatsOnlyWhereOneTextCanServeBoth)
{
    EXPECT_EQ(StatusValueText(0x80080000u, ESimStatusFormat::Word), "80080000");
    EXPECT_EQ(StatusValueText(0x80080000u, ESimStatusFormat::Records), "010880080000");
    // Read as a word, the first eight digits count. Read as records, it is 80 08 00000000, a
    // record of another type that ends in padding, and then the real one, 01 08 80080000; the
    // length counts hex digits.
    EXPECT_EQ(StatusValueText(0x80080000u, ESimStatusFormat::Both), "800800000000010880080000");
    // A first byte of 01 would itself be the type-1 record; a length below 4 cannot hold the word.
    EXPECT_EQ(StatusValueText(0x01080000u, ESimStatusFormat::Both), std::nullopt);
    EXPECT_EQ(StatusValueText(0x80000000u, ESimStatusFormat::Both), std::nullopt);
}

TEST(SimOptions, ReadsValuesAndRefusesWhatItCannotServe)
{
    SSimOptions options;
    std::string error;
    // Covers both ways of giving a value, `--name=value` and the next argument. Versions are kept
    // in hundredths, so 1.99 becomes 199; 0.5 seconds becomes 500 ms, and refuse:file:2 becomes
    // action, stage and job number.
    ASSERT_TRUE(ParseSimOptions({"--address=127.1.2.3", "--snmp-port", "16161", "--version", "1.99", "--not-ready",
                                 "--install-time", "0.5", "--lpr-fault", "refuse:file:2"},
                                options, error))
        << error;
    EXPECT_EQ(options.strAddress, "127.1.2.3");
    EXPECT_EQ(options.dwNetAddress, htonl(0x7F010203u));
    EXPECT_EQ(options.nSnmpPort, 16161);
    EXPECT_EQ(options.printer.nVersion, 199);
    EXPECT_EQ(options.printer.dwStatus, 0x00080000u);
    EXPECT_EQ(options.printer.installTime, std::chrono::milliseconds(500));
    EXPECT_EQ(options.lprFault.action, SLprFault::Refuse);
    EXPECT_EQ(options.lprFault.stage, SLprFault::File);
    EXPECT_EQ(options.lprFault.nJob, 2);

    // 70000 exceeds a 16-bit port, nine hex digits exceed a 32-bit status, a fault needs a known
    // action and a stage, job 0 is refused, and a switch such as --ipl takes no value.
    const std::vector<std::vector<std::string>> refused = {
        {"--address", "10.0.0.5"},  // not loopback
        {"--address", "127.0.0"},   // not an address
        {"--snmp-port", "70000"},
        {"--version", "abc"},
        {"--status", "123456789"},
        {"--status", "01080000"},  // cannot be written for both formats
        {"--lpr-fault", "refuse"},
        {"--lpr-fault", "drop:job"},
        {"--lpr-fault", "close:end:0"},
        {"--community", ""},
        {"--version"},  // value missing
        {"--ipl=yes"},
        {"--bogus"},
    };
    for (const auto& args : refused) {
        SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
        SSimOptions other;
        // Cleared so that an earlier case's message cannot pass for this one's.
        error.clear();
        EXPECT_FALSE(ParseSimOptions(args, other, error));
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
