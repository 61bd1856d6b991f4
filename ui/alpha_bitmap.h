#pragma once
// The header picture of the installer dialog: an 8-bit colour bitmap blended over a background
// colour through a separate 8-bit alpha bitmap of the same size.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/resources.h"

// Ids of the bitmaps of the build (type "BITMAP").
enum EBitmapId : std::uint32_t {
    IDB_HEADER = 137,        // the picture of the installer dialog's template
    IDB_HEADER_COLOR = 138,  // colour source of the header image, 8 bits a pixel
    IDB_HEADER_ALPHA = 139,  // alpha source of the header image, 8 bits a pixel, opacity per byte
};

inline constexpr const char* kBitmapResourceType = "BITMAP";

struct SRgb {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    friend bool operator==(const SRgb&, const SRgb&) = default;
};

// A device-independent pixel section: rows of pixels, each row padded to a multiple of four
// bytes, stored bottom row first unless top-down.
class CDibSection {
public:
    // Reads a Windows bitmap file (BITMAPFILEHEADER, BITMAPINFOHEADER, colour table, pixels).
    // Only uncompressed 8-bit and 24-bit bitmaps are read. Nullopt for anything malformed,
    // truncated or larger than the file.
    static std::optional<CDibSection> FromBitmapFile(std::span<const std::uint8_t> file);
    // A blank section; nullopt when the size is not positive or too large.
    static std::optional<CDibSection> Create(int width, int height, int bitsPerPixel, bool topDown);

    // The bytes of one stored row including its padding.
    static std::size_t RowStride(int width, int bitsPerPixel)
    {
        return (static_cast<std::size_t>(width) * static_cast<std::size_t>(bitsPerPixel) + 31) / 32 * 4;
    }

    int Width() const { return m_nWidth; }
    int Height() const { return m_nHeight; }
    int BitsPerPixel() const { return m_nBitsPerPixel; }
    bool TopDown() const { return m_bTopDown; }
    std::size_t Stride() const { return RowStride(m_nWidth, m_nBitsPerPixel); }
    // The rows in memory order, Stride() bytes each.
    std::vector<std::uint8_t>& Bits() { return m_bits; }
    const std::vector<std::uint8_t>& Bits() const { return m_bits; }
    // The colour table (8-bit sections only; may hold fewer than 256 entries).
    std::vector<SRgb>& ColorTable() { return m_colorTable; }
    const std::vector<SRgb>& ColorTable() const { return m_colorTable; }

    // The bitmap file of this section, as FromBitmapFile reads it.
    std::vector<std::uint8_t> ToBitmapFile() const;

private:
    int m_nWidth = 0;
    int m_nHeight = 0;
    int m_nBitsPerPixel = 0;
    bool m_bTopDown = false;
    std::vector<std::uint8_t> m_bits;
    std::vector<SRgb> m_colorTable;
};

class CAlphaBitmap {
public:
    // The bitmaps come from `resources` (type "BITMAP", ids 138 and 139): the front end's
    // artwork table in the program, a table of the test's own in tests.
    explicit CAlphaBitmap(const IResources& resources) : m_resources(resources) {}

    // Loads the colour source (138) and then the alpha source (139). False, with both sources
    // and the finished picture dropped, when either cannot be found or read.
    bool LoadSources();
    // Blends the colour source over `background` through the alpha source into a 24-bit picture.
    // Without an alpha source the colour source itself becomes the picture. False when the
    // sources cannot be read or do not fit each other; the object is then left as it was.
    bool Compose(SRgb background);

    // The finished picture, or null before a successful Compose.
    const CDibSection* Picture() const { return m_pPicture.get(); }

    std::unique_ptr<CDibSection> m_hColor;
    std::unique_ptr<CDibSection> m_hAlpha;

private:
    std::unique_ptr<CDibSection> LoadBitmap(std::uint32_t id) const;

    const IResources& m_resources;
    std::unique_ptr<CDibSection> m_pPicture;
};
