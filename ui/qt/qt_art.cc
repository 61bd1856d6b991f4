/*
 * Turns the embedded pictures into what the dialogs draw with: a table of raw bitmap bytes, icons,
 * pixmaps, and images converted from pixel sections. The header makes a round trip: ArtResources
 * supplies the source bytes to the bitmap code, and ImageFromSection converts the composed result
 * for Qt. Pictures exist at 1x and 2x, and ArtScaleFor chooses between the two sets.
 */
#include "ui/qt/qt_art.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <map>
#include <string>

namespace {

// Resource files under the ":/art" prefix of qx70_art.qrc.
QString ArtPath(const char* name)
{
    return QStringLiteral(":/art/") + QString::fromLatin1(name);
}

// Adds the bytes of one embedded file; `storage` keeps them for as long as the table lives.
void AddBitmap(CResourceTable& table, std::map<std::uint32_t, QByteArray>& storage, std::uint32_t id, const char* name)
{
    QFile file(ArtPath(name));
    // A file that cannot be opened simply gets no table entry, so the failure shows only when the
    // id is looked up.
    if (!file.open(QIODevice::ReadOnly))
        return;
    // The span is taken from the array inside the map, not from a temporary. Map nodes stay put
    // when more entries are added, so earlier pointers remain valid.
    const QByteArray& bytes = storage[id] = file.readAll();
    table.Add(kBitmapResourceType, id,
              std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                            static_cast<std::size_t>(bytes.size())));
}

}  // namespace

const IResources& ArtResources(int scale)
{
    // The template's picture 137 and the sources 138 and 139 at 1x, or the sources drawn at 2x.
    auto make = [](std::map<std::uint32_t, QByteArray>& storage, const char* suffix) {
        CResourceTable made;
        AddBitmap(made, storage, IDB_HEADER, "header_137.bmp");
        AddBitmap(made, storage, IDB_HEADER_COLOR, (std::string("header_color_138") + suffix + ".bmp").c_str());
        AddBitmap(made, storage, IDB_HEADER_ALPHA, (std::string("header_alpha_139") + suffix + ".bmp").c_str());
        return made;
    };
    // Each storage map is declared before its table because statics are destroyed in reverse
    // order: the table goes first, then the bytes behind it. Both sets are loaded on the first
    // call, whatever scale is asked for.
    static std::map<std::uint32_t, QByteArray> storage;
    static const CResourceTable table = make(storage, "");
    static std::map<std::uint32_t, QByteArray> storage2x;
    static const CResourceTable table2x = make(storage2x, "@2x");
    return scale >= 2 ? table2x : table;
}

int ArtScaleFor(qreal devicePixelRatio)
{
    // Above 1x the 2x pictures scaled down look sharper than the 1x ones scaled up.
    return devicePixelRatio > 1.0 ? 2 : 1;
}

QIcon ApplicationIcon()
{
    QIcon icon;
    for (const char* name : {"icon_128_16.png", "icon_128_32.png", "icon_128_48.png"})
        icon.addFile(ArtPath(name));
    return icon;
}

QPixmap AnimationFrame(int frame, qreal devicePixelRatio)
{
    static const char* const kNames[] = {"icon_140.png", "icon_141.png", "icon_142.png", "icon_143.png"};
    static const char* const kNames2x[] = {"icon_140@2x.png", "icon_141@2x.png", "icon_142@2x.png", "icon_143@2x.png"};
    if (frame < 0 || frame > 3)
        return {};
    if (ArtScaleFor(devicePixelRatio) == 2) {
        QPixmap picture(ArtPath(kNames2x[frame]));
        // Marked 2.0 even on a 1.5 screen, because the ratio describes the picture: 96 pixels
        // divided by 2 gives the 48 logical pixels callers expect.
        picture.setDevicePixelRatio(2.0);
        return picture;
    }
    return QPixmap(ArtPath(kNames[frame])).scaled(48, 48, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

QIcon MessageBoxIcon(const char* kind)
{
    const QString name = QString::fromLatin1(kind);
    // The name becomes part of a resource path below, so only the three known kinds get that far.
    if (name != QLatin1String("stop") && name != QLatin1String("exclamation") && name != QLatin1String("information"))
        return {};
    QIcon icon;
    icon.addFile(QStringLiteral(":/art/message_%1.png").arg(name), QSize(48, 48));
    icon.addFile(QStringLiteral(":/art/message_%1@2x.png").arg(name), QSize(96, 96));
    return icon;
}

QPixmap TemplateHeader()
{
    return QPixmap(ArtPath("header_137.bmp"));
}

QImage ImageFromSection(const CDibSection& section)
{
    const int width = section.Width();
    const int height = section.Height();
    // The pixel loop treats everything that is not 24-bit as 8-bit, so other depths must be turned
    // away here.
    if (section.BitsPerPixel() != 8 && section.BitsPerPixel() != 24)
        return {};
    QImage image(width, height, QImage::Format_RGB32);
    const std::size_t stride = section.Stride();
    for (int y = 0; y < height; ++y) {
        // Bottom-up sections store the lowest row first.
        const int memoryRow = section.TopDown() ? y : height - 1 - y;
        // In a bottom-up section of 3 rows, y 0 reads memory row 2 and y 2 reads row 0. Rows are
        // stepped by the stride, which may be larger than the pixels need.
        const std::uint8_t* row = section.Bits().data() + stride * static_cast<std::size_t>(memoryRow);
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            if (section.BitsPerPixel() == 24) {
                const std::uint8_t* pixel = row + 3 * x;  // blue, green, red
                out[x] = qRgb(pixel[2], pixel[1], pixel[0]);
            } else {
                const std::size_t index = row[x];
                // An index beyond a short colour table gets the default colour instead of reading
                // past its end.
                const SRgb color = index < section.ColorTable().size() ? section.ColorTable()[index] : SRgb{};
                out[x] = qRgb(color.red, color.green, color.blue);
            }
        }
    }
    return image;
}
