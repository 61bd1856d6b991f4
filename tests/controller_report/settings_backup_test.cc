/*
 * Checks that a printer's settings can be saved as a blob and restored from it. Export packs the
 * settings with PackBits, scrambles the packed bytes, and puts a six-character model code before
 * them and a check byte after them; import undoes this and refuses a blob that does not fit. The
 * small kFixtureFormat keeps expected bytes easy to work out by hand, while the image format is
 * used where no format is passed. ExportSettings and ImportSettings are then run against
 * CSettingsArea, a printer held in memory.
 */
#include "controller/report/settings_backup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace {

using Bytes = std::vector<std::uint8_t>;

// A small key and a schedule that moves only bit plane 0, by a quarter of the length.
const SScrambleFormat kFixtureFormat{"ab",
                                     {SBitPlaneFraction{1, 4}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}}};

// The C++ standard fixes the sequence of mt19937, so a seed gives the same bytes on every platform
// and a failure can be repeated.
Bytes RandomBytes(std::size_t size, std::uint32_t seed)
{
    std::mt19937 random(seed);
    Bytes bytes(size);
    for (auto& b : bytes)
        b = static_cast<std::uint8_t>(random());
    return bytes;
}

// Twice the input plus 8 is more than the packing needs, since its worst case adds one byte for
// every started 128, so lack of room does not affect these tests.
Bytes Pack(const Bytes& plain)
{
    Bytes out(plain.size() * 2 + 8);
    const long n = PackBits(plain, out.data(), out.size());
    EXPECT_GE(n, 0);
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// A blob around packed bytes of the test's choice, scrambled with the image format's own code.
Bytes BlobOf(Bytes packed, const SScrambleFormat& format = kFixtureFormat)
{
    // Works in place on the by-value copy, so the caller's bytes stay as they were. It must come
    // before the sum, which covers the model code and the scrambled bytes.
    ScrambleBytes(packed.data(), static_cast<std::uint32_t>(packed.size()), format.key, format.schedule);
    Bytes blob(6 + packed.size());
    std::memcpy(blob.data(), "053920", 6);
    std::copy(packed.begin(), packed.end(), blob.begin() + 6);
    std::uint8_t sum = 0;
    for (std::uint8_t b : blob)
        sum = static_cast<std::uint8_t>(sum + b);
    // With the complement added, all bytes of the blob together sum to 0xFF modulo 256.
    blob.push_back(static_cast<std::uint8_t>(~sum));
    return blob;
}

bool Import(const Bytes& blob, Bytes& settings, const SScrambleFormat& format = kFixtureFormat)
{
    return ImportSettingsBlob(blob.data(), blob.size(), settings, format);
}

TEST(PackBits, TiffExample)
{
    const Bytes plain = {0xAA, 0xAA, 0xAA, 0x80, 0x00, 0x2A, 0xAA, 0xAA, 0xAA, 0xAA, 0x80, 0x00,
                         0x2A, 0x22, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
    // A count byte n below 128 is followed by n + 1 literal bytes, and one above 128 by a single
    // byte to repeat 257 - n times: 0xFE 0xAA stands for three 0xAA and 0xF7 0xAA for ten. The
    // five runs cover 3 + 3 + 4 + 4 + 10 = 24 bytes.
    const Bytes packed = {0xFE, 0xAA, 0x02, 0x80, 0x00, 0x2A, 0xFD, 0xAA, 0x03, 0x80, 0x00, 0x2A, 0x22, 0xF7, 0xAA};
    EXPECT_EQ(Pack(plain), packed);
    Bytes unpacked;
    ASSERT_TRUE(UnpackBits(packed, kMaxSettingsSize, unpacked));
    EXPECT_EQ(unpacked, plain);
}

TEST(PackBits, RunsAndLiteralsOfEveryLengthRoundTrip)
{
    // The lengths lie around 128, the longest run that one count byte can state. The size limit
    // checked below allows one extra byte for every started 128, so 129 bytes may take up to 131.
    for (std::size_t n : {0u, 1u, 2u, 3u, 127u, 128u, 129u, 130u, 257u, 1000u}) {
        SCOPED_TRACE(n);
        for (const Bytes& plain : {Bytes(n, 0x33), RandomBytes(n, static_cast<std::uint32_t>(n))}) {
            const Bytes packed = Pack(plain);
            EXPECT_LE(packed.size(), plain.size() + (plain.size() + 127) / 128);
            Bytes unpacked;
            ASSERT_TRUE(UnpackBits(packed, kMaxSettingsSize, unpacked));
            EXPECT_EQ(unpacked, plain);
        }
    }
    Bytes out(3);
    EXPECT_EQ(PackBits(RandomBytes(3, 1), out.data(), 3), -1);  // a literal of 3 needs 4 bytes
    // Five equal bytes pack into a count and a value, so one byte of room is too little.
    EXPECT_EQ(PackBits(Bytes(5, 1), out.data(), 1), -1);
}

// 0x81 repeats its byte 257 - 129 = 128 times, which meets a limit of 128 exactly and exceeds 127.
// A run that would pass the limit fails the call instead of being shortened. 0x80 takes no data
// byte and gives no output, so {80 00 41 80} unpacks to the single byte 0x41.
TEST(PackBits, UnpackRefusesCutAndOverlongRuns)
{
    struct SCase {
        const char* name;
        Bytes packed;
        std::size_t limit;
        bool ok;
        std::size_t length;
    } cases[] = {
        {"count 128 skipped", {0x80, 0x00, 0x41, 0x80}, 100, true, 1},
        {"literal cut", {0x03, 1, 2, 3}, 100, false, 0},
        {"repeat without its byte", {0x01, 7, 7, 0xFE}, 100, false, 0},
        {"repeat fills the limit", {0x81, 9}, 128, true, 128},
        {"repeat past the limit", {0x81, 9}, 127, false, 0},
        {"literal past the limit", {0x01, 1, 2}, 1, false, 0},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes plain;
        EXPECT_EQ(UnpackBits(c.packed, c.limit, plain), c.ok);
        if (c.ok) {
            EXPECT_EQ(plain.size(), c.length);
        }
    }
}

TEST(SettingsBlob, GoldenBytes)
{
    // Packed {02 01 02 03}; key cycle "ab\0" adds 'a', 'b', 0, 'a': {63 63 02 64}; bit plane 0
    // moves one byte back (4 * 1/4): its bits 1 1 0 0 become 1 0 0 1.
    const Bytes settings = {1, 2, 3};
    Bytes blob(11, 0xCC);
    ASSERT_EQ(ExportSettingsBlob(settings, blob.data(), 11, kFixtureFormat), 11);
    Bytes expected = {'0', '5', '3', '9', '2', '0', 0x63, 0x62, 0x02, 0x65};
    // The ten bytes add up to 0x25F, so the check byte is 0xFF - 0x5F = 0xA0.
    std::uint32_t sum = 0;
    for (std::uint8_t b : expected)
        sum += b;
    expected.push_back(static_cast<std::uint8_t>(0xFF - (sum & 0xFF)));
    EXPECT_EQ(blob, expected);
    Bytes back;
    ASSERT_TRUE(Import(blob, back));
    EXPECT_EQ(back, settings);
}

TEST(SettingsBlob, RoundTripWithTheImageFormat)
{
    // Random bytes followed by a long run of zeros exercise both literals and repeats in one blob,
    // at exactly the largest size that an import accepts.
    Bytes mixed = RandomBytes(40000, 7);
    mixed.insert(mixed.end(), 25536, 0x00);  // 65 536 bytes in all
    for (const Bytes& settings : {Bytes{}, Bytes(1, 0x42), RandomBytes(4097, 3), mixed}) {
        SCOPED_TRACE(settings.size());
        Bytes blob(settings.size() * 2 + 64);
        const long n = ExportSettingsBlob(settings, blob.data(), static_cast<long>(blob.size()));
        // Even empty settings give 7 bytes: the model code and the check byte.
        ASSERT_GT(n, 6);
        blob.resize(static_cast<std::size_t>(n));
        Bytes back;
        ASSERT_TRUE(ImportSettingsBlob(blob.data(), blob.size(), back));
        EXPECT_EQ(back, settings);
    }
}

TEST(SettingsBlob, ExportCapacity)
{
    // 256 distinct bytes pack into two literals of 128: 258 bytes, so the blob takes 265.
    Bytes settings(256);
    for (std::size_t i = 0; i < settings.size(); ++i)
        settings[i] = static_cast<std::uint8_t>(i);
    Bytes buffer(300, 0xCC);
    // A null buffer asks for a size and gets that of the settings, 256, not the 265 bytes the blob
    // takes. A caller must add room for the count bytes, the model code and the check byte.
    EXPECT_EQ(ExportSettingsBlob(settings, nullptr, 0, kFixtureFormat), 256);
    EXPECT_EQ(ExportSettingsBlob(settings, buffer.data(), 262, kFixtureFormat), -1);  // at most S + 6
    // Room for the packed data but not for the check byte after it: refused, nothing past 264.
    EXPECT_EQ(ExportSettingsBlob(settings, buffer.data(), 264, kFixtureFormat), -1);
    EXPECT_EQ(Bytes(buffer.begin() + 264, buffer.end()), Bytes(36, 0xCC));
    EXPECT_EQ(ExportSettingsBlob(settings, buffer.data(), 265, kFixtureFormat), 265);
    EXPECT_EQ(Bytes(buffer.begin() + 265, buffer.end()), Bytes(35, 0xCC));
}

TEST(SettingsBlob, ImportChecks)
{
    Bytes good(64);
    ASSERT_EQ(ExportSettingsBlob(Bytes(20, 0x11), good.data(), 64, kFixtureFormat), 9);  // 6 + {ED 11} + 1
    good.resize(9);
    Bytes settings;
    ASSERT_TRUE(Import(good, settings));

    // Raising the first byte by 1 and lowering the check byte by 1 keeps the blob's sum valid, so
    // only the comparison of the model code can refuse it.
    Bytes modelChanged = good;
    modelChanged[0] = '1';
    modelChanged[8] = static_cast<std::uint8_t>(modelChanged[8] - 1);  // sum still right
    Bytes checkChanged = good;
    checkChanged[8] ^= 0x01;
    Bytes dataChanged = good;
    dataChanged[7] ^= 0x10;
    Bytes limit;
    // These 1024 packed bytes unpack to the limit exactly. The two blobs built from them go past
    // it by one literal byte and by a repeat of two, since each kind of run needs its own limit
    // check.
    for (int i = 0; i < 512; ++i)
        limit.insert(limit.end(), {0x81, 0x5A});  // 512 runs of 128 = 65 536
    Bytes beyondByLiteral = limit;
    beyondByLiteral.insert(beyondByLiteral.end(), {0x00, 0x01});
    Bytes beyondByRepeat = limit;
    beyondByRepeat.insert(beyondByRepeat.end(), {0xFF, 0x01});
    // BlobOf gives its blobs a matching model code and check byte, so where one of them is
    // refused, the packed data is the reason. With no packed data at all the blob is valid and
    // stands for empty settings.
    struct SCase {
        const char* name;
        Bytes blob;
        bool ok;
    } cases[] = {
        {"good", good, true},
        {"first byte changed", modelChanged, false},
        {"check byte changed", checkChanged, false},
        {"data byte changed", dataChanged, false},
        {"too short for a check byte", Bytes{'0', '5', '3', '9', '2', '0'}, false},
        {"empty", Bytes{}, false},
        {"only model code and check byte", BlobOf({}), true},
        {"literal run cut", BlobOf({0x05, 1, 2, 3}), false},
        {"repeat run cut", BlobOf({0x00, 1, 0xFE}), false},
        {"65 536 bytes", BlobOf(limit), true},
        {"literal past 65 536 bytes", BlobOf(beyondByLiteral), false},
        {"repeat past 65 536 bytes", BlobOf(beyondByRepeat), false},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Import(c.blob, settings), c.ok);
    }
    ASSERT_TRUE(Import(BlobOf(limit), settings));
    EXPECT_EQ(settings, Bytes(65536, 0x5A));
}

// The configuration file's value of `key`, following its Include line where it states none.
std::string ConfigValue(const std::filesystem::path& file, const std::string& key)
{
    // A key stated anywhere in the file wins over the included file's value, because the Include
    // line is followed only after all lines are read. Of several Include lines the last counts. A
    // file that cannot be opened gives no lines and so ends in the missing marker.
    std::ifstream in(file);
    std::string line, include;
    while (std::getline(in, line)) {
        if (line.rfind(key + "=", 0) == 0)
            return line.substr(key.size() + 1);
        if (line.rfind("Include=", 0) == 0)
            include = line.substr(8);
    }
    if (include.empty())
        return "<missing>";
    // A relative path is taken from the directory of the including file, not from the working
    // directory of the test.
    const std::filesystem::path included(include);
    return ConfigValue(included.is_absolute() ? included : file.parent_path() / included, key);
}

// The library's constants are the image format's, as the build configuration file states them.
TEST(SettingsBlob, ScramblingConstantsOfTheBuildConfiguration)
{
    const std::filesystem::path config = QX70_TEST_BUILD_CONFIG;
    const SScrambleFormat& library = ImageScrambleFormat();
    EXPECT_EQ(library.key, ConfigValue(config, "ScramblerKey"));
    // The fractions are compared as text, in schedule order with single spaces between them, so
    // 2/8 in place of 1/4 would fail although the value is equal.
    std::string fractions;
    for (const SBitPlaneFraction& f : library.schedule)
        fractions += (fractions.empty() ? "" : " ") + std::to_string(f.numerator) + "/" + std::to_string(f.denominator);
    EXPECT_EQ(fractions, ConfigValue(config, "BitPlaneFractions"));
}

}  // namespace

namespace {

// A printer's settings area in memory; it records the writes.
class CSettingsArea : public ISettingsArea {
public:
    // m_nStatedSize lets this printer state a size other than what it holds, and m_bAnswer = false
    // makes both the query and the read fail.
    bool QuerySize(std::uint32_t& size) override
    {
        size = m_nStatedSize ? m_nStatedSize : static_cast<std::uint32_t>(m_settings.size());
        return m_bAnswer;
    }
    bool ReadArea(std::uint32_t size, std::vector<std::uint8_t>& settings) override
    {
        ++m_nReads;
        // Gives at most the stored bytes and still reports success, so the caller has to compare
        // the length it received with the size it asked for.
        settings.assign(m_settings.begin(),
                        m_settings.begin() + std::min<long>(size, static_cast<long>(m_settings.size())));
        return m_bAnswer;
    }
    bool WriteArea(std::span<const std::uint8_t> settings) override
    {
        ++m_nWrites;
        m_settings.assign(settings.begin(), settings.end());
        return true;
    }

    // The seed is fixed, so each new CSettingsArea starts with the same content.
    Bytes m_settings = RandomBytes(4096, 11);
    std::uint32_t m_nStatedSize = 0;  // 0: the stored size
    bool m_bAnswer = true;
    int m_nReads = 0;
    int m_nWrites = 0;
};

TEST(SettingsTransfer, BackupChangeRestoreReadsBackEqual)
{
    CSettingsArea printer;
    const Bytes original = printer.m_settings;
    EXPECT_EQ(ExportSettings(printer, nullptr, 0), 4096);
    Bytes blob(8192);
    const long length = ExportSettings(printer, blob.data(), static_cast<long>(blob.size()));
    ASSERT_GT(length, 0);
    blob.resize(static_cast<std::size_t>(length));
    // Cleared first, so that the final comparison can hold only if the restore wrote the old bytes
    // back.
    printer.m_settings.assign(4096, 0x00);
    ASSERT_TRUE(ImportSettings(printer, blob.data(), blob.size()));
    EXPECT_EQ(printer.m_settings, original);
}

TEST(SettingsTransfer, RefusalsLeaveThePrinterUntouched)
{
    CSettingsArea source;
    Bytes blob(8192);
    const long length = ExportSettings(source, blob.data(), static_cast<long>(blob.size()));
    ASSERT_GT(length, 0);
    blob.resize(static_cast<std::size_t>(length));
    Bytes firstChanged = blob;
    firstChanged[0] ^= 0x01;
    Bytes checkChanged = blob;
    checkChanged.back() ^= 0x01;
    // Both blobs must be refused before WriteArea is called: a write count of 0 shows that
    // checking is complete before the printer is changed.
    for (const Bytes* damaged : {&firstChanged, &checkChanged}) {
        CSettingsArea printer;
        const Bytes before = printer.m_settings;
        EXPECT_FALSE(ImportSettings(printer, damaged->data(), damaged->size()));
        EXPECT_EQ(printer.m_nWrites, 0);
        EXPECT_EQ(printer.m_settings, before);
    }
    CSettingsArea otherSize;
    // The blob is valid but holds 4096 bytes, one more than this printer states. The sizes must
    // match exactly before anything is written.
    otherSize.m_nStatedSize = 4095;
    EXPECT_FALSE(ImportSettings(otherSize, blob.data(), blob.size()));
    EXPECT_EQ(otherSize.m_nWrites, 0);
}

TEST(SettingsTransfer, ExportFailures)
{
    Bytes blob(8192);
    CSettingsArea silent;
    silent.m_bAnswer = false;
    EXPECT_EQ(ExportSettings(silent, blob.data(), 8192), -1);
    CSettingsArea huge;
    huge.m_nStatedSize = 65537;  // no backup of it could be restored: refused before reading
    EXPECT_EQ(ExportSettings(huge, nullptr, 0), -1);
    EXPECT_EQ(huge.m_nReads, 0);
    CSettingsArea cut;
    cut.m_nStatedSize = 5000;  // fewer bytes come than stated
    EXPECT_EQ(ExportSettings(cut, blob.data(), 8192), -1);
    CSettingsArea small;
    // The room must exceed the settings size plus 6; 4102 only equals it and is refused, the same
    // rule as in ExportCapacity.
    EXPECT_EQ(ExportSettings(small, blob.data(), 4096 + 6), -1);
}

}  // namespace
