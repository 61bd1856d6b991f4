// The header image: reading 8-bit bitmaps, the integer blend, row padding, and the fall-backs.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ui/alpha_bitmap.h"

namespace {

// An 8-bit section whose pixel bytes (padding included) are filled by `fill(x, y)`; x runs into
// the padding so that a blend that reads padding as pixels shows it.
template <class TFill>
CDibSection Section8(int width, int height, std::vector<SRgb> table, TFill fill, bool topDown = false)
{
    // Create's result is dereferenced without a check, so callers must pass a size that it
    // accepts.
    CDibSection section = *CDibSection::Create(width, height, 8, topDown);
    section.ColorTable() = std::move(table);
    // The inner loop runs to the stride, not the width, so `fill` is also called for x at or
    // beyond `width`. A row of 1 pixel padded to 4 bytes calls it for x = 0 to 3.
    for (int y = 0; y < height; ++y)
        for (std::size_t x = 0; x < section.Stride(); ++x)
            section.Bits()[static_cast<std::size_t>(y) * section.Stride() + x] =
                static_cast<std::uint8_t>(fill(static_cast<int>(x), y));
    return section;
}

// A resource table of bitmap files by id, which owns the files.
class CBitmapTable : public IResources {
public:
    void Set(std::uint32_t id, std::vector<std::uint8_t> file)
    {
        m_files.push_back(std::move(file));  // a moved vector keeps its buffer: earlier spans stay valid
        // Registers the stored element rather than `file`, which has already been moved from and
        // no longer holds the bytes.
        m_table.Add(kBitmapResourceType, id, m_files.back());
    }
    void Set(std::uint32_t id, const CDibSection& section) { Set(id, section.ToBitmapFile()); }
    const IResources& Table() const { return *this; }
    std::optional<std::span<const std::uint8_t>> Find(std::string_view type, std::uint32_t id) const override
    {
        // While an override is set it answers alone: an id it lacks is reported as missing, even
        // if this object's own table has it.
        return m_pOverride != nullptr ? m_pOverride->Find(type, id) : m_table.Find(type, id);
    }
    // Answers from another table from now on.
    void Switch(const IResources* other) { m_pOverride = other; }

private:
    std::vector<std::vector<std::uint8_t>> m_files;
    CResourceTable m_table;
    // Not owned: the other table must outlive every lookup made through this one. Null means the
    // own table answers.
    const IResources* m_pOverride = nullptr;
};

// Blue, green, red of the result pixel (x, y) in memory order.
std::vector<int> PixelBgr(const CDibSection& picture, int x, int y)
{
    // Holds only for 24-bit pictures, with 3 bytes a pixel. At width 145 the stride is 436, so
    // pixel (2, 1) starts at 436 + 6 = 442. The row y counts in memory order, whichever way up the
    // picture is shown.
    const std::size_t at = static_cast<std::size_t>(y) * picture.Stride() + 3 * static_cast<std::size_t>(x);
    return {picture.Bits()[at], picture.Bits()[at + 1], picture.Bits()[at + 2]};
}

// The expected channels follow (colour * alpha + background * (255 - alpha)) / 255 in integers.
// Half black over white is (0 * 128 + 255 * 127) / 255 = 127. In the last case red is 255 * 51 /
// 255 = 51 and blue is 255 * 204 / 255 = 204. Colours are written red first, results blue first.
TEST(AlphaBitmapBlend, OpacityWeighsTableColourAgainstBackground)
{
    const struct {
        const char* name;
        SRgb color;
        std::uint8_t alpha;
        SRgb background;
        std::vector<int> bgr;
    } cases[] = {
        {"opaque gives the table colour", {10, 200, 30}, 255, {1, 2, 3}, {30, 200, 10}},
        {"transparent gives the background", {10, 200, 30}, 0, {1, 2, 3}, {3, 2, 1}},
        {"half black over white", {0, 0, 0}, 128, {255, 255, 255}, {127, 127, 127}},
        {"rounds down", {255, 255, 255}, 1, {0, 0, 0}, {1, 1, 1}},            // 255 / 255
        {"rounds down below one", {254, 254, 254}, 1, {0, 0, 0}, {0, 0, 0}},  // 254 / 255
        {"channels apart", {255, 0, 0}, 51, {0, 0, 255}, {204, 0, 51}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CBitmapTable files;
        files.Set(IDB_HEADER_COLOR, Section8(1, 1, {c.color}, [](int, int) { return 0; }));
        // The pixel bytes of the alpha source are the opacities themselves, so its colour table
        // can stay empty.
        files.Set(IDB_HEADER_ALPHA, Section8(1, 1, {}, [&](int, int) { return c.alpha; }));
        CAlphaBitmap bitmap(files.Table());
        ASSERT_TRUE(bitmap.LoadSources());
        ASSERT_TRUE(bitmap.Compose(c.background));
        ASSERT_NE(bitmap.Picture(), nullptr);
        EXPECT_EQ(bitmap.Picture()->BitsPerPixel(), 24);
        EXPECT_EQ(PixelBgr(*bitmap.Picture(), 0, 0), c.bgr);
    }
}

// Every pixel gets its own colour index and opacity, the padding bytes hold values that would
// show if read as pixels, and the result rows must land at their padded offsets.
TEST(AlphaBitmapBlend, RowsSkipTheirPaddingInSourcesAndResult)
{
    // Four successive widths cover every remainder modulo 4. The 8-bit source rows get 0, 3, 2 and
    // 1 padding bytes, and the 24-bit result rows get 0, 1, 2 and 3, so a mix-up of the two
    // strides cannot go unnoticed.
    for (int width : {144, 145, 146, 147}) {
        SCOPED_TRACE("width " + std::to_string(width));
        const int height = 3;
        std::vector<SRgb> table(256);
        // Red rises and green falls with the index, so no two entries are equal and a wrong index
        // always gives a wrong colour.
        for (int i = 0; i < 256; ++i)
            table[static_cast<std::size_t>(i)] =
                SRgb{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i), 7};
        // Pixel indices reach at most 146 + 50 * 2 = 246, which leaves 255 to the padding alone.
        // The step of 50 a row makes a pixel fetched from the row above or below differ from the
        // expected one.
        auto index = [width](int x, int y) { return x < width ? static_cast<std::uint8_t>((x + 50 * y) % 250) : 255; };
        // Full opacity inside the image makes the result equal the table colour with no rounding.
        // Padding read as opacity would let the background of 9, 9, 9 through instead.
        auto opacity = [width](int x, int) { return x < width ? 255 : 0; };
        CBitmapTable files;
        files.Set(IDB_HEADER_COLOR, Section8(width, height, table, index));
        files.Set(IDB_HEADER_ALPHA, Section8(width, height, {}, opacity));
        CAlphaBitmap bitmap(files.Table());
        ASSERT_TRUE(bitmap.LoadSources());
        ASSERT_TRUE(bitmap.Compose({9, 9, 9}));
        const CDibSection& picture = *bitmap.Picture();
        ASSERT_EQ(picture.Stride(), (3 * static_cast<std::size_t>(width) + 3) / 4 * 4);
        // The buffer ends with the last padded row, so the pixel and padding loops below together
        // check every byte of it.
        ASSERT_EQ(picture.Bits().size(), picture.Stride() * height);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const SRgb& expected = table[index(x, y)];
                ASSERT_EQ(PixelBgr(picture, x, y), (std::vector<int>{expected.blue, expected.green, expected.red}))
                    << "pixel " << x << "," << y;
            }
            // Padding in the result must be zero, not leftovers of the blend. At width 144 the
            // rows have none and this loop does not run.
            for (std::size_t pad = 3 * static_cast<std::size_t>(width); pad < picture.Stride(); ++pad)
                EXPECT_EQ(picture.Bits()[static_cast<std::size_t>(y) * picture.Stride() + pad], 0) << "row " << y;
        }
    }
}

TEST(AlphaBitmapBlend, ResultKeepsTheColourSourceOrientation)
{
    for (bool topDown : {false, true}) {
        CBitmapTable files;
        files.Set(IDB_HEADER_COLOR, Section8(
                                        2, 2, {{1, 1, 1}}, [](int, int) { return 0; }, topDown));
        files.Set(IDB_HEADER_ALPHA, Section8(
                                        2, 2, {}, [](int, int) { return 255; }, topDown));
        CAlphaBitmap bitmap(files.Table());
        ASSERT_TRUE(bitmap.LoadSources());
        // The background has no influence here because every opacity is 255.
        ASSERT_TRUE(bitmap.Compose({}));
        EXPECT_EQ(bitmap.Picture()->TopDown(), topDown);
    }
}

TEST(AlphaBitmapBlend, IndexBeyondAShortColourTableReadsAsBlack)
{
    CBitmapTable files;
    // The table has one entry, so index 0 is inside it and index 9 is well past its end.
    files.Set(IDB_HEADER_COLOR, Section8(2, 1, {{200, 200, 200}}, [](int x, int) { return x == 0 ? 0 : 9; }));
    files.Set(IDB_HEADER_ALPHA, Section8(2, 1, {}, [](int, int) { return 255; }));
    CAlphaBitmap bitmap(files.Table());
    ASSERT_TRUE(bitmap.LoadSources());
    // With full opacity the grey background cannot contribute, so black in the second pixel can
    // come only from the lookup.
    ASSERT_TRUE(bitmap.Compose({50, 50, 50}));
    EXPECT_EQ(PixelBgr(*bitmap.Picture(), 0, 0), (std::vector<int>{200, 200, 200}));
    EXPECT_EQ(PixelBgr(*bitmap.Picture(), 1, 0), (std::vector<int>{0, 0, 0}));
}

TEST(AlphaBitmapSources, MissingAlphaShowsTheColourSourceUnblended)
{
    CBitmapTable files;
    const CDibSection color = Section8(3, 2, {{1, 2, 3}, {4, 5, 6}}, [](int x, int) { return x % 2; });
    files.Set(IDB_HEADER_COLOR, color);
    // Opacity 0 would turn every pixel into the white background if it were still used, so the
    // unchanged colours checked below prove that no blend took place.
    files.Set(IDB_HEADER_ALPHA, Section8(3, 2, {}, [](int, int) { return 0; }));
    CAlphaBitmap bitmap(files.Table());
    ASSERT_TRUE(bitmap.LoadSources());
    bitmap.m_hAlpha.reset();  // an alpha source that went away after loading
    ASSERT_TRUE(bitmap.Compose({255, 255, 255}));
    ASSERT_NE(bitmap.Picture(), nullptr);
    EXPECT_EQ(bitmap.m_hColor, nullptr);  // taken over by the picture
    EXPECT_EQ(bitmap.Picture()->BitsPerPixel(), 8);
    // Compares the whole buffer with its padding, and then the table: the picture is the source as
    // loaded, not a redrawn copy.
    EXPECT_EQ(bitmap.Picture()->Bits(), color.Bits());
    EXPECT_EQ(bitmap.Picture()->ColorTable(), color.ColorTable());
}

TEST(AlphaBitmapSources, LoadFailsAndDropsEverythingWhenASourceIsMissingOrUnreadable)
{
    const CDibSection good = Section8(4, 1, {{1, 1, 1}}, [](int, int) { return 0; });
    // A row of 4 one-byte pixels needs no padding, so the byte cut off belongs to a pixel and the
    // file is short by real image data.
    std::vector<std::uint8_t> truncated = good.ToBitmapFile();
    truncated.resize(truncated.size() - 1);
    const std::vector<std::uint8_t> rgb = CDibSection::Create(4, 1, 24, false)->ToBitmapFile();

    // An empty optional leaves the id out of the table, while an empty vector registers a resource
    // of zero bytes. The two reach the loader as different failures.
    const struct {
        const char* name;
        std::optional<std::vector<std::uint8_t>> color;
        std::optional<std::vector<std::uint8_t>> alpha;
    } cases[] = {
        {"no colour source", std::nullopt, good.ToBitmapFile()},
        {"no alpha source", good.ToBitmapFile(), std::nullopt},
        {"truncated alpha source", good.ToBitmapFile(), truncated},
        {"colour source of 24 bits", rgb, good.ToBitmapFile()},
        {"empty colour resource", std::vector<std::uint8_t>{}, good.ToBitmapFile()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CBitmapTable files;
        if (c.color)
            files.Set(IDB_HEADER_COLOR, *c.color);
        if (c.alpha)
            files.Set(IDB_HEADER_ALPHA, *c.alpha);
        // A picture made before, which the failed load must drop too.
        CBitmapTable full;
        full.Set(IDB_HEADER_COLOR, good);
        full.Set(IDB_HEADER_ALPHA, good);
        // The bitmap is built on this one table, and Switch changes what it finds there. That lets
        // a single object go through a good load and then a failing one.
        CBitmapTable switching;
        switching.Switch(&full);
        CAlphaBitmap bitmap(switching);
        // The good load must come first: it leaves both sources and a picture in place, so the
        // null checks after the second load show that they were cleared and not merely never set.
        ASSERT_TRUE(bitmap.LoadSources());
        ASSERT_TRUE(bitmap.Compose({}));
        ASSERT_NE(bitmap.Picture(), nullptr);
        switching.Switch(&files);
        EXPECT_FALSE(bitmap.LoadSources());
        EXPECT_EQ(bitmap.m_hColor, nullptr);
        EXPECT_EQ(bitmap.m_hAlpha, nullptr);
        EXPECT_FALSE(bitmap.Compose({}));
        EXPECT_EQ(bitmap.Picture(), nullptr);
    }
}

TEST(AlphaBitmapSources, SourcesOfDifferentSizesAreRefusedNotOverread)
{
    CBitmapTable files;
    files.Set(IDB_HEADER_COLOR, Section8(8, 4, {{1, 1, 1}}, [](int, int) { return 0; }));
    files.Set(IDB_HEADER_ALPHA, Section8(4, 2, {}, [](int, int) { return 255; }));
    CAlphaBitmap bitmap(files.Table());
    // Loading accepts each source by itself; the sizes are compared only in Compose. Walking the 8
    // by 4 colour source would need 32 opacities where the alpha source holds 8.
    ASSERT_TRUE(bitmap.LoadSources());
    EXPECT_FALSE(bitmap.Compose({}));
    EXPECT_EQ(bitmap.Picture(), nullptr);
    // Unlike a failed load, which drops both sources, a refused Compose does not take the colour
    // source away.
    EXPECT_NE(bitmap.m_hColor, nullptr);  // both stay loaded
}

TEST(DibSectionFile, MalformedFilesAreRefused)
{
    const std::vector<std::uint8_t> good = Section8(5, 3, {{1, 2, 3}}, [](int x, int) { return x; }).ToBitmapFile();
    // The unchanged file must be readable, or the refusals below would prove nothing about the
    // bytes changed in each case.
    ASSERT_TRUE(CDibSection::FromBitmapFile(good));
    // Overwrites bytes in a copy and keeps the file's length, so offset plus byte count must stay
    // within the file.
    auto with = [&good](std::size_t offset, std::vector<std::uint8_t> bytes) {
        std::vector<std::uint8_t> file = good;
        std::copy(bytes.begin(), bytes.end(), file.begin() + static_cast<std::ptrdiff_t>(offset));
        return file;
    };
    // Patched fields are little-endian: {1, 1, 0, 0} at 46 asks for 257 colours. The two headers
    // take 54 bytes, so pixels starting at 54 would overlap the colour table. The most negative
    // height is -2147483648, which has no positive counterpart in 32 bits, so negating it to get a
    // row count would overflow.
    const struct {
        const char* name;
        std::vector<std::uint8_t> file;
    } cases[] = {
        {"empty", {}},
        {"header only", std::vector<std::uint8_t>(good.begin(), good.begin() + 20)},
        {"no BM", with(0, {'X', 'M'})},
        {"pixels past the end", with(10, {0xF0, 0xFF, 0, 0})},
        {"pixels inside the colour table", with(10, {54, 0, 0, 0})},
        {"compressed", with(30, {1, 0, 0, 0})},
        {"zero width", with(18, {0, 0, 0, 0})},
        {"negative width", with(18, {0xFF, 0xFF, 0xFF, 0xFF})},
        {"huge height", with(22, {0, 0, 0, 0x40})},
        {"most negative height", with(22, {0, 0, 0, 0x80})},
        {"more than 256 colours", with(46, {1, 1, 0, 0})},
        {"info header past the end", with(14, {0xFF, 0xFF, 0, 0})},
        {"4 bits a pixel", with(28, {4, 0})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(CDibSection::FromBitmapFile(c.file));
    }
}

TEST(DibSectionFile, TopDownFileKeepsItsOrientation)
{
    // Row 0 holds 0, 1, 2 and row 1 holds 10, 11, 12, so rows swapped on the way through the file
    // would show. Most of these indices lie beyond the single table entry, and reading accepts
    // that.
    const CDibSection section = Section8(
        3, 2, {{1, 2, 3}}, [](int x, int y) { return x + 10 * y; }, true);
    auto read = CDibSection::FromBitmapFile(section.ToBitmapFile());
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->TopDown());
    // A top-down bitmap file stores its height as a negative number; the section reports it as
    // positive.
    EXPECT_EQ(read->Height(), 2);
    EXPECT_EQ(read->Bits(), section.Bits());
}

// The artwork of the build is what the header needs: two 8-bit bitmaps of 144 by 29 pixels with
// a colour table, and bitmap 137 of the same size.
TEST(BuildArtwork, HeaderBitmapsAreEightBitOfTheHeaderSize)
{
    // A failed ASSERT leaves the whole test, so files after the first missing or unreadable one
    // are not examined.
    for (const char* name : {"header_137.bmp", "header_color_138.bmp", "header_alpha_139.bmp"}) {
        SCOPED_TRACE(name);
        std::ifstream in(std::string(QX70_ART_DIR) + "/" + name, std::ios::binary);
        ASSERT_TRUE(in) << "missing " << name;
        const std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto section = CDibSection::FromBitmapFile(file);
        ASSERT_TRUE(section);
        EXPECT_EQ(section->Width(), 144);
        EXPECT_EQ(section->Height(), 29);
        EXPECT_EQ(section->BitsPerPixel(), 8);
        EXPECT_FALSE(section->ColorTable().empty());
    }
}

}  // namespace
