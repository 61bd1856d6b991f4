// The program's .rc resources as the system finds them: the string table in both languages and
// the build strings agree with the core's table, the firmware is FIRMWARE 220, and the dialog
// templates have the controls, ids, places and sizes (dialog units) of the installer's design.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "config/build_config.h"
#include "config/messages.h"
#include "image/puf_image.h"
#include "platform/resources.h"
#include "platform/win32/wide_text_win32.h"

namespace {

const WORD kEnglish = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
const WORD kJapanese = MAKELANGID(LANG_JAPANESE, SUBLANG_DEFAULT);
const WORD kNeutral = MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL);

// A null module means the running executable, so the resources must be linked into this test
// program. The span points into the loaded module and needs no release; it is empty when nothing
// is found.
std::span<const std::uint8_t> Resource(const wchar_t* type, std::uint32_t id, WORD language)
{
    HRSRC found = FindResourceExW(nullptr, type, MAKEINTRESOURCEW(id), language);
    if (found == nullptr)
        return {};
    const void* bytes = LockResource(LoadResource(nullptr, found));
    return {static_cast<const std::uint8_t*>(bytes), SizeofResource(nullptr, found)};
}

// String `id` of the table in `language`: blocks of 16 counted UTF-16 strings.
std::optional<std::string> TableString(std::uint32_t id, WORD language)
{
    // String 169, for example, is in block 11 at index 9: 169 / 16 + 1 and 169 % 16.
    auto block = Resource(RT_STRING, id / 16 + 1, language);
    if (block.empty())
        return std::nullopt;
    const auto* units = reinterpret_cast<const wchar_t*>(block.data());
    // Each string is one unit holding its length, followed by that many characters and no
    // terminator. The strings before the wanted one have to be stepped over, as their lengths
    // differ.
    for (std::uint32_t i = 0; i < id % 16; ++i)
        units += 1 + *units;
    // A block has 16 places even when fewer are used, and an unused one has length 0. An empty
    // string therefore cannot be told from an absent one.
    if (*units == 0)
        return std::nullopt;
    return WideToUtf8({units + 1, static_cast<std::size_t>(*units)});
}

TEST(Win32ResourcesTest, StringTableMatchesTheMessagesInBothLanguages)
{
    for (ELanguage language : {ELanguage::English, ELanguage::Japanese}) {
        const CStringTable strings(language, BuildConfig());
        const WORD id = language == ELanguage::Japanese ? kJapanese : kEnglish;
        for (std::uint32_t message : MessageIds()) {
            SCOPED_TRACE(std::to_string(message) + (language == ELanguage::Japanese ? " ja" : " en"));
            EXPECT_EQ(TableString(message, id), strings.Load(message));
        }
    }
    // Runs over the ids as numbers, so the build strings must stay consecutive, with these two
    // constants as the first and the last.
    for (std::uint32_t build = IDS_INSTALLER_FILE; build <= IDS_PORT_TYPE; ++build) {
        SCOPED_TRACE(build);
        EXPECT_EQ(TableString(build, kNeutral), BuildConfig().BuildString(build));
    }
}

TEST(Win32ResourcesTest, FirmwareIsFoundAndLoadsAsTheBuildsImage)
{
    auto firmware = EmbeddedResources().Find("FIRMWARE", 220);
    ASSERT_TRUE(firmware.has_value());
    EXPECT_GT(firmware->size(), 1000000u);
    // The neighbouring id must find nothing, which shows that the lookup goes by the exact id and
    // not by the type alone.
    EXPECT_FALSE(EmbeddedResources().Find("FIRMWARE", 221).has_value());
    // DLL 146: the controller library, a PE file.
    const auto library = EmbeddedResources().Find("DLL", 146);
    ASSERT_TRUE(library.has_value());
    // Ends the test before the two bytes below are read from a span that is too short.
    ASSERT_GT(library->size(), 2u);
    EXPECT_EQ((*library)[0], 'M');
    EXPECT_EQ((*library)[1], 'Z');
    CPufImage image;
    EXPECT_NE(image.Load(220, "FIRMWARE"), 0);
    // An icon from an .rc file has its own id on the group resource; the single images within it
    // are numbered separately under RT_ICON.
    for (std::uint32_t id : {128u, 140u, 141u, 142u, 143u})
        EXPECT_NE(FindResourceW(nullptr, MAKEINTRESOURCEW(id), RT_GROUP_ICON), nullptr) << id;
    for (std::uint32_t id : {137u, 138u, 139u})
        EXPECT_NE(FindResourceW(nullptr, MAKEINTRESOURCEW(id), RT_BITMAP), nullptr) << id;
}

struct SItem {
    int id, x, y, cx, cy;
    bool operator==(const SItem&) const = default;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of SItem.
// Without it a mismatch would be printed as raw bytes.
void PrintTo(const SItem& item, std::ostream* out)
{
    *out << "id " << item.id << " at " << item.x << ", " << item.y << " size " << item.cx << " by " << item.cy;
}
struct STemplate {
    int cx = 0, cy = 0;
    DWORD style = 0;
    std::vector<SItem> items;
};

// Reads fields in sequence from a byte block. Reading past the end gives zero and still moves the
// position, so a truncated template cannot cause a read outside the block; it ends in wrong values
// that the comparisons catch.
class CReader {
public:
    explicit CReader(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}
    template <class T>
    T Get()
    {
        // Copied with memcpy because a field may lie at an address that does not suit its type.
        T value{};
        if (m_nAt + sizeof(T) <= m_bytes.size())
            std::memcpy(&value, m_bytes.data() + m_nAt, sizeof(T));
        m_nAt += sizeof(T);
        return value;
    }
    // The field takes one of three forms: 0 for nothing, 0xFFFF followed by an ordinal, or text up
    // to a zero unit. Past the end Get returns 0, so the loop also stops there.
    void SkipNameOrOrdinal()
    {
        const WORD first = Get<WORD>();
        if (first == 0xFFFF)
            Get<WORD>();
        else
            for (WORD unit = first; unit != 0; unit = Get<WORD>()) {
            }
    }
    // Counts from the start of the template: 26 becomes 28, and 28 stays.
    void AlignTo4() { m_nAt = (m_nAt + 3) & ~std::size_t(3); }
    void Skip(std::size_t bytes) { m_nAt += bytes; }

private:
    std::span<const std::uint8_t> m_bytes;
    std::size_t m_nAt = 0;
};

// An extended dialog template (DLGTEMPLATEEX and its DLGITEMTEMPLATEEX items).
STemplate ParseTemplate(std::span<const std::uint8_t> bytes)
{
    CReader in(bytes);
    STemplate result;
    // Version 1 and the 0xFFFF mark tell the extended form from the older DLGTEMPLATE, whose
    // fields have another order and would be misread here.
    EXPECT_EQ(in.Get<WORD>(), 1);
    EXPECT_EQ(in.Get<WORD>(), 0xFFFF);
    in.Get<DWORD>();  // help id
    in.Get<DWORD>();  // extended style
    result.style = in.Get<DWORD>();
    const WORD count = in.Get<WORD>();
    in.Get<short>();
    in.Get<short>();
    result.cx = in.Get<short>();
    result.cy = in.Get<short>();
    in.SkipNameOrOrdinal();  // menu
    in.SkipNameOrOrdinal();  // class
    in.SkipNameOrOrdinal();  // title
    // The font fields exist only with this style bit. The six bytes are point size, weight, italic
    // and character set, and the typeface name follows. Skipping them wrongly would shift every
    // item.
    if (result.style & DS_SETFONT) {
        in.Skip(6);
        in.SkipNameOrOrdinal();
    }
    for (WORD i = 0; i < count; ++i) {
        // Each item starts on a 4-byte boundary, but the texts and extra data before it can end
        // anywhere.
        in.AlignTo4();
        in.Get<DWORD>();
        in.Get<DWORD>();
        in.Get<DWORD>();
        SItem item{};
        item.x = in.Get<short>();
        item.y = in.Get<short>();
        item.cx = in.Get<short>();
        item.cy = in.Get<short>();
        // The id has 32 bits in this form, so a label's -1 is stored as 0xFFFFFFFF and turns back
        // into -1 here.
        item.id = static_cast<int>(in.Get<DWORD>());
        in.SkipNameOrOrdinal();
        in.SkipNameOrOrdinal();
        // The count is read before Skip moves on, so the position is already behind it.
        in.Skip(in.Get<WORD>());
        result.items.push_back(item);
    }
    return result;
}

// Items are compared in template order, which is also the tab order, so swapping two controls
// fails even if nothing moves. The Japanese installer dialog is 12 units taller than the English
// one: its check row and buttons sit lower.
TEST(Win32ResourcesTest, DialogTemplatesHaveTheDesignedControls)
{
    const struct {
        const char* name;
        std::uint32_t id;
        WORD language;
        int cx, cy;
        bool systemMenu;
        std::vector<SItem> items;
    } cases[] = {
        {"installer dialog, English",
         102,
         kEnglish,
         179,
         129,
         true,
         {{1006, 6, 6, 91, 21},
          {-1, 12, 30, 31, 8},
          {1002, 45, 30, 120, 10},
          {-1, 12, 41, 31, 8},
          {1001, 45, 41, 120, 10},
          {-1, 12, 52, 31, 8},
          {1003, 45, 52, 120, 10},
          {1000, 12, 67, 156, 108},
          {1005, 12, 84, 96, 12},
          {2, 24, 107, 46, 16},
          {3, 74, 107, 46, 16},
          {1, 124, 107, 46, 16}}},
        {"installer dialog, Japanese",
         102,
         kJapanese,
         179,
         141,
         true,
         {{1006, 6, 6, 91, 21},
          {-1, 12, 30, 31, 8},
          {1002, 45, 30, 120, 10},
          {-1, 12, 41, 31, 8},
          {1001, 45, 41, 120, 10},
          {-1, 12, 52, 31, 8},
          {1003, 45, 52, 120, 10},
          {1000, 12, 72, 156, 108},
          {1005, 12, 93, 96, 15},
          {2, 24, 120, 46, 16},
          {3, 74, 120, 46, 16},
          {1, 124, 120, 46, 16}}},
        {"status dialog", 136, kNeutral, 227, 49, false, {{1007, 42, 8, 180, 40}, {1008, 5, 6, 20, 20}}},
        {"about box",
         100,
         kNeutral,
         239,
         63,
         true,
         {{-1, 11, 17, 20, 20},
          {-1, 38, 10, 154, 10},
          {-1, 38, 24, 172, 13},
          {1, 192, 6, 42, 16},
          {1009, 38, 42, 180, 10}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto bytes = Resource(RT_DIALOG, c.id, c.language);
        ASSERT_FALSE(bytes.empty());
        const STemplate parsed = ParseTemplate(bytes);
        EXPECT_EQ(parsed.cx, c.cx);
        EXPECT_EQ(parsed.cy, c.cy);
        EXPECT_EQ((parsed.style & WS_SYSMENU) != 0, c.systemMenu);
        // Must end the test on a mismatch, as the loop uses the expected count to index the parsed
        // items.
        ASSERT_EQ(parsed.items.size(), c.items.size());
        for (std::size_t i = 0; i < c.items.size(); ++i) {
            SCOPED_TRACE(c.items[i].id);
            EXPECT_EQ(parsed.items[i], c.items[i]);
        }
    }
}

}  // namespace
