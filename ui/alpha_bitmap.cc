/*
 * Parses and writes uncompressed Windows bitmaps and blends one 8-bit picture over a plain
 * background, weighted pixel by pixel by a second one. Resource bytes go through LoadBitmap to
 * FromBitmapFile, which checks the header fields and lets Create size the pixel buffer.
 * LoadSources keeps the two parsed sections, and Compose turns them into the section that Picture
 * returns, so loading comes first. Rows stay in their stored order throughout; orientation travels
 * as a flag and no row is ever flipped.
 */
#include "ui/alpha_bitmap.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace {

constexpr std::size_t kFileHeaderSize = 14;
constexpr std::size_t kInfoHeaderSize = 40;
constexpr std::uint32_t kNoCompression = 0;  // BI_RGB
// Bounds the allocation as well: 16384 x 16384 at 24 bits takes 49152 bytes a row, 805306368 in
// all, which still fits the 32-bit size fields of the file headers.
constexpr int kMaxSide = 16384;              // far above any picture of the build

// Does not check bounds. FromBitmapFile first requires 54 bytes, and its last header read covers
// bytes 46 to 49.
std::uint16_t Le16(std::span<const std::uint8_t> bytes, std::size_t offset)
{
    return static_cast<std::uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

std::uint32_t Le32(std::span<const std::uint8_t> bytes, std::size_t offset)
{
    // Each byte is widened to unsigned before its shift; promoted to int instead, a top byte of
    // 0x80 or more would be shifted into the sign bit.
    return static_cast<std::uint32_t>(bytes[offset]) | static_cast<std::uint32_t>(bytes[offset + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[offset + 2]) << 16 | static_cast<std::uint32_t>(bytes[offset + 3]) << 24;
}

void PutLe16(std::vector<std::uint8_t>& out, std::uint16_t value)
{
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void PutLe32(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

std::uint8_t Blend(std::uint8_t source, std::uint8_t alpha, std::uint8_t background)
{
    // The sum is an int of at most 255 * 255, so it cannot overflow, and the division drops the
    // fraction. Source 200, alpha 128, background 100 gives (25600 + 12700) / 255 = 150. Alpha 255
    // returns the source exactly, alpha 0 the background.
    return static_cast<std::uint8_t>((source * alpha + (255 - alpha) * background) / 255);
}

}  // namespace

std::optional<CDibSection> CDibSection::Create(int width, int height, int bitsPerPixel, bool topDown)
{
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide || (bitsPerPixel != 8 && bitsPerPixel != 24))
        return std::nullopt;
    CDibSection section;
    section.m_nWidth = width;
    section.m_nHeight = height;
    section.m_nBitsPerPixel = bitsPerPixel;
    section.m_bTopDown = topDown;
    // The size check above has to come first, because Stride converts the width to an unsigned
    // type. A width of 10 at 24 bits gives (240 + 31) / 32 * 4 = 32 bytes: 30 of pixels and 2 of
    // padding.
    section.m_bits.assign(section.Stride() * static_cast<std::size_t>(height), 0);
    return section;
}

std::optional<CDibSection> CDibSection::FromBitmapFile(std::span<const std::uint8_t> file)
{
    // BITMAPFILEHEADER: "BM" (0), file size (2), reserved (6), offset of the pixels (10).
    if (file.size() < kFileHeaderSize + kInfoHeaderSize || file[0] != 'B' || file[1] != 'M')
        return std::nullopt;
    const std::uint32_t pixelOffset = Le32(file, 10);
    // BITMAPINFOHEADER (or a later, longer version): size (14), width (18), height (22),
    // planes (26), bits a pixel (28), compression (30), colours used (46).
    const std::uint32_t infoSize = Le32(file, 14);
    // The subtraction cannot wrap, since the file holds at least both headers. Bounding infoSize
    // here also keeps the table offset computed from it below within the file.
    if (infoSize < kInfoHeaderSize || infoSize > file.size() - kFileHeaderSize)
        return std::nullopt;
    const auto width = static_cast<std::int32_t>(Le32(file, 18));
    const auto height = static_cast<std::int32_t>(Le32(file, 22));
    const std::uint16_t planes = Le16(file, 26);
    const std::uint16_t bitsPerPixel = Le16(file, 28);
    const std::uint32_t compression = Le32(file, 30);
    const std::uint32_t colorsUsed = Le32(file, 46);
    // The lowest 32-bit height has no positive counterpart, so std::abs below would be undefined
    // for it.
    if (planes != 1 || compression != kNoCompression || height == std::numeric_limits<std::int32_t>::min())
        return std::nullopt;
    // A negative height marks a top-down picture: -64 becomes 64 rows with the flag set. Create
    // turns away zero or negative widths and depths other than 8 and 24.
    auto section = Create(width, std::abs(height), bitsPerPixel, height < 0);
    if (!section)
        return std::nullopt;

    if (bitsPerPixel == 8) {
        const std::size_t colors = colorsUsed == 0 ? 256 : colorsUsed;
        if (colors > 256)
            return std::nullopt;
        const std::size_t tableOffset = kFileHeaderSize + infoSize;
        // The table must end before the pixels begin. With a 40-byte info header and 256 colours
        // it runs from byte 54 to byte 1078.
        if (tableOffset + colors * 4 > file.size() || tableOffset + colors * 4 > pixelOffset)
            return std::nullopt;
        section->m_colorTable.reserve(colors);
        for (std::size_t i = 0; i < colors; ++i) {
            const std::size_t entry = tableOffset + i * 4;  // RGBQUAD: blue, green, red, reserved
            section->m_colorTable.push_back(SRgb{file[entry + 2], file[entry + 1], file[entry]});
        }
    }
    const std::size_t pixelBytes = section->m_bits.size();
    // The offset is compared with the file size before the subtraction, which would otherwise
    // wrap. Bytes after the pixels are tolerated.
    if (pixelOffset < kFileHeaderSize + infoSize || pixelOffset > file.size() || file.size() - pixelOffset < pixelBytes)
        return std::nullopt;
    std::copy_n(file.begin() + pixelOffset, pixelBytes, section->m_bits.begin());
    return section;
}

std::vector<std::uint8_t> CDibSection::ToBitmapFile() const
{
    // An 8-bit file states its colour count; 0 would mean a table of 256 entries.
    std::vector<SRgb> table = m_colorTable;
    // A shorter table is written at its own length: 16 entries take 64 bytes and put the pixels at
    // 14 + 40 + 64 = 118.
    if (m_nBitsPerPixel == 8 && table.empty())
        table.resize(256);
    const std::size_t tableBytes = table.size() * 4;
    const auto pixelOffset = static_cast<std::uint32_t>(kFileHeaderSize + kInfoHeaderSize + tableBytes);
    std::vector<std::uint8_t> out;
    out.reserve(pixelOffset + m_bits.size());
    out.push_back('B');
    out.push_back('M');
    PutLe32(out, static_cast<std::uint32_t>(pixelOffset + m_bits.size()));
    PutLe32(out, 0);
    PutLe32(out, pixelOffset);
    PutLe32(out, static_cast<std::uint32_t>(kInfoHeaderSize));
    PutLe32(out, static_cast<std::uint32_t>(m_nWidth));
    // The cast keeps the two's complement bits of a negative height, which FromBitmapFile converts
    // back.
    PutLe32(out, static_cast<std::uint32_t>(m_bTopDown ? -m_nHeight : m_nHeight));
    PutLe16(out, 1);
    PutLe16(out, static_cast<std::uint16_t>(m_nBitsPerPixel));
    PutLe32(out, kNoCompression);
    PutLe32(out, static_cast<std::uint32_t>(m_bits.size()));
    PutLe32(out, 2835);  // 72 dots an inch
    PutLe32(out, 2835);
    PutLe32(out, static_cast<std::uint32_t>(table.size()));
    PutLe32(out, 0);
    for (const SRgb& color : table) {
        out.push_back(color.blue);
        out.push_back(color.green);
        out.push_back(color.red);
        out.push_back(0);
    }
    out.insert(out.end(), m_bits.begin(), m_bits.end());
    return out;
}

std::unique_ptr<CDibSection> CAlphaBitmap::LoadBitmap(std::uint32_t id) const
{
    auto bytes = m_resources.Find(kBitmapResourceType, id);
    if (!bytes || bytes->empty())
        return nullptr;
    auto section = CDibSection::FromBitmapFile(*bytes);
    // Compose reads one byte a pixel from both sources, so a readable 24-bit bitmap is refused
    // here.
    if (!section || section->BitsPerPixel() != 8)
        return nullptr;
    return std::make_unique<CDibSection>(std::move(*section));
}

bool CAlphaBitmap::LoadSources()
{
    m_hColor = LoadBitmap(IDB_HEADER_COLOR);
    if (m_hColor) {
        m_hAlpha = LoadBitmap(IDB_HEADER_ALPHA);
        if (m_hAlpha)
            return true;
    }
    // Failure also discards a picture composed earlier, whereas a successful load leaves it in
    // place until the next Compose.
    m_hColor.reset();
    m_hAlpha.reset();
    m_pPicture.reset();
    return false;
}

bool CAlphaBitmap::Compose(SRgb background)
{
    if (!m_hColor)
        return false;  // nothing was loaded: no picture to show
    // The section is moved, not copied, so m_hColor is null afterwards and another Compose returns
    // false until a colour source is set again.
    if (!m_hAlpha) {
        m_pPicture = std::move(m_hColor);
        return true;
    }
    const CDibSection& color = *m_hColor;
    const CDibSection& alpha = *m_hAlpha;
    // Every pixel of the colour source is read at the same place of the alpha source.
    if (alpha.Width() != color.Width() || alpha.Height() != color.Height())
        return false;
    auto result = CDibSection::Create(color.Width(), color.Height(), 24, color.TopDown());
    if (!result)
        return false;

    // Indexes beyond a short colour table read as black.
    std::array<SRgb, 256> table{};
    // The fixed 256 entries make any pixel byte a valid index, so the loop needs no range check.
    std::copy_n(color.ColorTable().begin(), std::min<std::size_t>(color.ColorTable().size(), table.size()),
                table.begin());

    const auto width = static_cast<std::size_t>(color.Width());
    const std::uint8_t* pColor = color.Bits().data();
    const std::uint8_t* pAlpha = alpha.Bits().data();
    std::uint8_t* pOut = result->Bits().data();
    // The pointers run through whole rows and must skip the padding. At width 5 a source row is 8
    // bytes with 3 to skip, and a result row is 16 bytes with 1 to skip.
    const std::size_t sourcePad = color.Stride() - width;
    const std::size_t resultPad = result->Stride() - 3 * width;
    for (int row = 0; row < color.Height(); ++row) {
        for (std::size_t x = 0; x < width; ++x) {
            const SRgb& entry = table[*pColor++];
            const std::uint8_t a = *pAlpha++;
            *pOut++ = Blend(entry.blue, a, background.blue);
            *pOut++ = Blend(entry.green, a, background.green);
            *pOut++ = Blend(entry.red, a, background.red);
        }
        pColor += sourcePad;
        pAlpha += sourcePad;
        pOut += resultPad;
    }
    // Replaced only now, so the failures above keep the previous picture.
    m_pPicture = std::make_unique<CDibSection>(std::move(*result));
    return true;
}
