// The device list parser: the tag search's matching rules and the records made from entries.
#include "discovery/device_list.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/text_numbers.h"

namespace {

// The tag search as its rules read, one step at a time on a copy of each content: the reference
// that the single-pass search must agree with.
std::vector<std::string> ReferenceFind(const std::string& document, const std::string& name)
{
    std::vector<std::string> found;
    // The opening pattern has no ">" so that tags with attributes are found too; the character
    // after the name then decides whether it is a match. The closing pattern is complete and must
    // occur exactly.
    const std::string open = "<" + name, close = "</" + name + ">";
    std::size_t position = 0;
    for (;;) {
        std::size_t at = document.find(open, position);
        if (at == std::string::npos)
            break;
        std::size_t after = at + open.size();
        // At the end of the document the zero stands in for the missing character. It matches
        // neither case below, so the search moves to the end and stops.
        char next = after < document.size() ? document[after] : '\0';
        std::size_t start;
        if (next == '>') {
            start = after + 1;
        } else if (next == ' ') {
            // The first ">" ends the tag, even one inside a quoted attribute value.
            std::size_t bracket = document.find('>', after + 1);
            // Without a ">" from here on, no later opening tag can be complete either, so the
            // whole search ends.
            if (bracket == std::string::npos)
                break;
            start = bracket + 1;
        } else {
            // A longer name, a tab, a line break or a slash follows, as in "<DeviceInfoX>" or
            // "<a/>". The search resumes right behind the name, so a real tag further on is still
            // found.
            position = after;
            continue;
        }
        std::size_t end = document.find(close, start);
        // An element that is never closed adds nothing, while one closed with empty content adds
        // an empty string.
        if (end != std::string::npos)
            found.push_back(document.substr(start, end - start));
        // Going on from the start of the content, not from behind the closing tag, is what finds
        // nested elements. In "<a>1<a>2</a>3</a>" the first opening takes the text up to the
        // nearest closing tag, "1<a>2"; the search then continues at "1", meets the inner opening
        // and adds "2".
        position = start;
    }
    return found;
}

std::string ReferenceText(const std::string& text, const std::string& name)
{
    // The first opening tag that has a closing tag after it wins. A missing element and an empty
    // one both give an empty string, so callers can't tell them apart.
    auto found = ReferenceFind(text, name);
    return found.empty() ? std::string() : found.front();
}

// Random documents of tag fragments, so that nesting, unclosed and broken tags are common.
std::string RandomDocument(std::mt19937& random)
{
    // Fragments combine into further tags: "<DeviceInfo ", "x="y"" and ">" in a row make an
    // opening tag with an attribute. The plain DeviceInfo tags are listed twice to be drawn twice
    // as often, which gives more closed and nested entries.
    static const char* const pieces[] = {"<DeviceInfo>",
                                         "<DeviceInfo>",
                                         "</DeviceInfo>",
                                         "</DeviceInfo>",
                                         "<DeviceInfo ",
                                         "<DeviceInfo\t",
                                         "<DeviceInfoX>",
                                         "<uchIP>1</uchIP>",
                                         "<uchIP>-7</uchIP>",
                                         "<uchIP>",
                                         "</uchIP>",
                                         "<uchIP ",
                                         "<ePortType>1</ePortType>",
                                         "<ePortType>2</ePortType>",
                                         "<ePortType>",
                                         "</ePortType>",
                                         "<strUSBPortName>U</strUSBPortName>",
                                         "<strUSBPortName>",
                                         "</strUSBPortName>",
                                         "<strNickName>n</strNickName>",
                                         "<strNickName>",
                                         "</strNickName>",
                                         ">",
                                         "<",
                                         " ",
                                         "1",
                                         "x=\"y\"",
                                         "</"};
    // Both bounds of the distribution are inclusive, hence the minus one. A length of 0 gives the
    // empty document, which is tested as well.
    std::uniform_int_distribution<std::size_t> piece(0, std::size(pieces) - 1), length(0, 24);
    std::string document;
    // The length is drawn once, before the loop, and every pass then draws one fragment from the
    // same generator.
    for (std::size_t i = length(random); i > 0; --i)
        document += pieces[piece(random)];
    return document;
}

// The expected pieces are in the order of their opening tags and may overlap when elements are
// nested.
struct SFindCase {
    const char* name;
    std::string document;
    const char* element;
    std::vector<std::string> expected;
};

TEST(FindElementsTest, MatchesOpeningTagsByTheExactRules)
{
    const SFindCase cases[] = {
        {"plain", "<a>1</a><a>2</a>", "a", {"1", "2"}},
        {"empty content kept", "<a></a>", "a", {""}},
        {"attribute after a space", "<a id=\"x\">1</a>", "a", {"1"}},
        {"tab after the name is no match", "<a\tid=\"x\">1</a><a>2</a>", "a", {"2"}},
        {"line break after the name is no match", "<a\n>1</a>", "a", {}},
        {"self-closing is no match", "<a/><a>2</a>", "a", {"2"}},
        {"longer name is no match", "<DeviceInfoList><DeviceInfo>x</DeviceInfo></DeviceInfoList>", "DeviceInfo", {"x"}},
        {"case-sensitive", "<A>1</A><a>2</a>", "a", {"2"}},
        {"nested gives overlapping pieces", "<a>1<a>2</a>3</a>", "a", {"1<a>2", "2"}},
        {"missing closing tag at the end", "<a>1</a><a>2", "a", {"1"}},
        {"missing closing tag in the middle takes the next one", "<a>1<b></b><a>2</a>", "a", {"1<b></b><a>2", "2"}},
        {"space without a closing bracket stops", "<a>1</a><a x", "a", {"1"}},
        {"comments are read like text", "<!-- <a>c</a> --><a>d</a>", "a", {"c", "d"}},
        {"character data is read like text", "<a><![CDATA[<b>]]></a>", "a", {"<![CDATA[<b>]]>"}},
        {"content unchanged", "<a> x &amp; y </a>", "a", {" x &amp; y "}},
        {"pattern at the very end", "<a", "a", {}},
        {"unicode content", "<a>\xE6\x97\xA5\xE6\x9C\xAC</a>", "a", {"\xE6\x97\xA5\xE6\x9C\xAC"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An entry already in the list shows that FindElements appends and returns only the number
        // it added: for two matches the result is 2 while the list holds three strings.
        std::vector<std::string> list = {"before"};
        EXPECT_EQ(FindElements(c.document, c.element, list), c.expected.size());
        std::vector<std::string> expected = {"before"};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(list, expected);
    }
}

TEST(FindElementsTest, AgreesWithTheRulesStepByStepOnRandomDocuments)
{
    // The fixed seed makes a failing document come up again on the next run with the same standard
    // library.
    std::mt19937 random(6);
    for (int round = 0; round < 20000; ++round) {
        std::string document = RandomDocument(random);
        SCOPED_TRACE(document);
        // DeviceInfo is also the start of the fragment "<DeviceInfoX>", so the comparison covers
        // names that merely begin alike.
        for (const char* name : {"DeviceInfo", "uchIP", "strNickName"}) {
            std::vector<std::string> found;
            FindElements(document, name, found);
            // Asserting stops at the first disagreement, with the document in the trace, instead
            // of reporting up to 60,000 of them.
            ASSERT_EQ(found, ReferenceFind(document, name)) << name;
        }
    }
}

TEST(FindElementsTest, GetElementTextTakesTheFirstClosedElement)
{
    EXPECT_EQ(GetElementText("<x> a </x><x>b</x>", "x"), " a ");
    EXPECT_EQ(GetElementText("<y>a</y>", "x"), "");
    EXPECT_EQ(GetElementText("<x>open only", "x"), "");
    EXPECT_EQ(GetElementText("", "x"), "");
}

TEST(GetElementIntTest, ReadsLikeStrtolWithClamping)
{
    struct SCase {
        const char* text;
        std::int32_t expected;
    };
    // Reading stops at the first character that does not fit: "12abc" gives 12, "0x10" gives 0
    // because only decimal digits count, and "- 5" gives 0 because no digit follows the sign
    // directly. The twenty-digit values don't fit 64 bits either, so clamping can't rely on a
    // 64-bit intermediate result.
    const SCase cases[] = {
        {"<n>42</n>", 42},
        {"<n>+42</n>", 42},
        {"<n>-42</n>", -42},
        {"<n> \t\n 7</n>", 7},
        {"<n>12abc</n>", 12},
        {"<n>abc</n>", 0},
        {"<n>- 5</n>", 0},
        {"<n>0x10</n>", 0},
        {"<n></n>", 0},
        {"<m>5</m>", 0},
        {"<n>2147483647</n>", 2147483647},
        {"<n>2147483648</n>", 2147483647},
        {"<n>99999999999999999999</n>", 2147483647},
        {"<n>-2147483648</n>", INT32_MIN},
        {"<n>-2147483649</n>", INT32_MIN},
        {"<n>-99999999999999999999</n>", INT32_MIN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The element name comes first here and the text second, the reverse of GetElementText.
        // Both are strings, so swapping them would still compile.
        EXPECT_EQ(GetElementInt("n", c.text), c.expected);
    }
}

std::string Entry(const std::string& inner)
{
    // The line break is outside the element, so it separates entries without becoming part of
    // their content.
    return "<DeviceInfo>" + inner + "</DeviceInfo>\n";
}

// A plain copy of one list record, so that whole results can be compared as vectors. A network
// record has an empty USB port name, and a USB record has address 0.
struct SRecord {
    std::int32_t nKind;
    std::string strModel;
    std::string strNick;
    std::string strUsb;
    std::uint32_t dwAddress;
    bool operator==(const SRecord&) const = default;
};

std::ostream& operator<<(std::ostream& out, const SRecord& r)
{
    // Test failures print records through this operator. Addresses appear in hexadecimal, one byte
    // per pair of digits, and the stream is set back to decimal so that the next record's kind is
    // not printed in hexadecimal.
    return out << "{" << r.nKind << ", \"" << r.strModel << "\", \"" << r.strNick << "\", \"" << r.strUsb << "\", 0x"
               << std::hex << r.dwAddress << std::dec << "}";
}

std::vector<SRecord> Parse(const std::string& document, std::size_t* count = nullptr)
{
    CPortInfoList list;
    // The returned number is handed out separately from the records, so a test can check that it
    // agrees with what the list really holds.
    std::size_t appended = ParseDeviceList(document, list);
    if (count != nullptr)
        *count = appended;
    std::vector<SRecord> records;
    for (std::size_t i = 0; i < list.GetSize(); ++i) {
        const CPortInfo* p = list.GetAt(i);
        // The values are copied because the list and its records end with this function.
        records.push_back(
            {p->m_nPortKind, p->m_strLongModelName, p->m_strNickName, p->m_strUSBPortName, p->m_dwIPAddress});
    }
    return records;
}

// Records hold the first part of the address in the highest byte: C0 A8 00 0A is 192, 168, 0, 10.
// The documents hold the bytes reversed, as a signed decimal number. 167815360 is 0x0A00A8C0,
// which turns into this value; -939524086 has the bits 0xC800000A and turns into the next one.
constexpr std::uint32_t k192_168_0_10 = 0xC0A8000A;
constexpr std::uint32_t k10_0_0_200 = 0x0A0000C8;

TEST(ParseDeviceListTest, MakesRecordsFromUsableEntries)
{
    struct SCase {
        const char* name;
        std::string document;
        std::vector<SRecord> expected;
    };
    // A dotted address is read as a number up to its first dot: 192 is 0x000000C0, and reversing
    // the bytes gives 0xC0000000, so the entry still makes a record. Text without a leading number
    // reads as 0 and is dropped like a missing address. An address in a USB entry is ignored.
    const SCase cases[] = {
        {"network entry, positive form",
         Entry("<strNickName>Hall</strNickName><strLongModelName>Nimbleset QX-70</strLongModelName>"
               "<ePortType>0</ePortType><uchIP>167815360</uchIP>"),
         {{0, "Nimbleset QX-70", "Hall", "", k192_168_0_10}}},
        {"network entry, negative form", Entry("<uchIP>-939524086</uchIP>"), {{0, "", "", "", k10_0_0_200}}},
        {"missing kind is network",
         Entry("<strLongModelName>M</strLongModelName><uchIP>167815360</uchIP>"),
         {{0, "M", "", "", k192_168_0_10}}},
        {"empty kind is network",
         Entry("<ePortType></ePortType><uchIP>167815360</uchIP>"),
         {{0, "", "", "", k192_168_0_10}}},
        {"missing address", Entry("<ePortType>0</ePortType>"), {}},
        {"empty address", Entry("<uchIP></uchIP>"), {}},
        {"zero address", Entry("<uchIP>0</uchIP>"), {}},
        {"dotted form reads as its first number", Entry("<uchIP>192.168.0.10</uchIP>"), {{0, "", "", "", 0xC0000000}}},
        {"address that is not a number", Entry("<uchIP>host</uchIP>"), {}},
        {"usb entry",
         Entry("<strNickName>Back room</strNickName><strLongModelName>M</strLongModelName><ePortType>1</ePortType>"
               "<strUSBPortName>USB001</strUSBPortName><uchIP>167815360</uchIP>"),
         {{1, "M", "Back room", "USB001", 0}}},
        {"usb entry without a port name", Entry("<ePortType>1</ePortType><strUSBPortName></strUSBPortName>"), {}},
        {"usb entry with no port element", Entry("<ePortType>1</ePortType>"), {}},
        {"kind 2 is skipped", Entry("<ePortType>2</ePortType><uchIP>167815360</uchIP>"), {}},
        {"negative kind is skipped", Entry("<ePortType>-1</ePortType><uchIP>167815360</uchIP>"), {}},
        {"spaces around a nickname are kept",
         Entry("<strNickName> Hall </strNickName><uchIP>167815360</uchIP>"),
         {{0, "", " Hall ", "", k192_168_0_10}}},
        {"entity references are kept",
         Entry("<strNickName>R&amp;D</strNickName><uchIP>167815360</uchIP>"),
         {{0, "", "R&amp;D", "", k192_168_0_10}}},
        {"attributes and other elements ignored",
         "<?xml version=\"1.0\"?><DeviceInfoList count=\"1\"><DeviceInfo id=\"7\"><Other>x</Other>"
         "<uchIP>167815360</uchIP></DeviceInfo></DeviceInfoList>",
         {{0, "", "", "", k192_168_0_10}}},
        {"children are looked up inside the entry only",
         Entry("<strNickName>A</strNickName>") + "<uchIP>167815360</uchIP>" + Entry("<uchIP>-939524086</uchIP>"),
         {{0, "", "", "", k10_0_0_200}}},
        {"last entry without closing tag",
         Entry("<uchIP>167815360</uchIP>") + "<DeviceInfo><uchIP>-939524086</uchIP>",
         {{0, "", "", "", k192_168_0_10}}},
        {"entry in a comment is read",
         "<!--" + Entry("<uchIP>167815360</uchIP>") + "-->",
         {{0, "", "", "", k192_168_0_10}}},
        {"empty document", "", {}},
        {"not a device list", "\x89PNG\r\n\x1A\n<<<>>></></", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // No case expects 99 records, so a count left unset would show up even where none are
        // expected.
        std::size_t count = 99;
        EXPECT_EQ(Parse(c.document, &count), c.expected);
        EXPECT_EQ(count, c.expected.size());
    }
}

TEST(ParseDeviceListTest, AgreesWithEntryByEntryReadingOnRandomDocuments)
{
    // Each entry's children looked up in a copy of the entry's content alone.
    auto reference = [](const std::string& document) {
        std::vector<SRecord> records;
        for (const auto& entry : ReferenceFind(document, "DeviceInfo")) {
            std::string kindText = ReferenceText(entry, "ePortType");
            // An entry without a kind, or with an empty one, counts as kind 0, a network entry.
            std::int32_t kind = kindText.empty() ? 0 : AtoiText(kindText);
            std::string nick = ReferenceText(entry, "strNickName");
            std::string model = ReferenceText(entry, "strLongModelName");
            if (kind == 0) {
                // The cast keeps the bits of negative numbers: the fragment's -7 becomes
                // 0xFFFFFFF9, so it is a usable address and not an error.
                auto wire = static_cast<std::uint32_t>(AtoiText(ReferenceText(entry, "uchIP")));
                // Reverses the four bytes. For 0x0A00A8C0 the parts are 0xC0000000, 0x00A80000, 0
                // and 0x0A, together 0xC0A8000A.
                std::uint32_t host = (wire & 0xFF) << 24 | (wire & 0xFF00) << 8 | (wire >> 8 & 0xFF00) | wire >> 24;
                // Zero stands for a missing, empty or unreadable address alike, and such an entry
                // makes no record.
                if (wire != 0)
                    records.push_back({0, model, nick, "", host});
            } else if (kind == 1) {
                // A USB entry is usable only with a port name. Other kinds, such as the fragment
                // with 2, reach neither branch and are skipped.
                std::string port = ReferenceText(entry, "strUSBPortName");
                if (!port.empty())
                    records.push_back({1, model, nick, port, 0});
            }
        }
        return records;
    };
    std::mt19937 random(61);
    for (int round = 0; round < 20000; ++round) {
        std::string document = RandomDocument(random);
        SCOPED_TRACE(document);
        // Comparing whole vectors checks the order of the records as well as their content.
        ASSERT_EQ(Parse(document), reference(document));
    }
}

TEST(ParseDeviceListTest, AppendsToWhatTheListHolds)
{
    CPortInfoList list;
    // The list starts with a record of its own. Parsing must leave it in first place, and the
    // returned 2 counts only the new records, not all three.
    list.Add(std::make_unique<CPortInfo>("From the command line", 0x7F000001u, ""));
    EXPECT_EQ(ParseDeviceList(Entry("<uchIP>167815360</uchIP>") + Entry("<uchIP>-939524086</uchIP>"), list), 2u);
    ASSERT_EQ(list.GetSize(), 3u);
    EXPECT_EQ(list.GetAt(0)->m_strLongModelName, "From the command line");
    EXPECT_EQ(list.GetAt(1)->m_dwIPAddress, k192_168_0_10);
    EXPECT_EQ(list.GetAt(2)->m_dwIPAddress, k10_0_0_200);
}

TEST(ParseDeviceListTest, NestedEntriesAreReadAsOverlappingPieces)
{
    // The outer entry's first children are those of the inner one.
    std::string document =
        "<DeviceInfo><DeviceInfo><strNickName>inner</strNickName><uchIP>167815360</uchIP>"
        "</DeviceInfo><uchIP>-939524086</uchIP></DeviceInfo>";
    // Both openings run to the same first closing tag, so both contain the nickname and the first
    // address and make equal records. The second address comes after that closing tag and belongs
    // to neither.
    EXPECT_EQ(Parse(document),
              (std::vector<SRecord>{{0, "", "inner", "", k192_168_0_10}, {0, "", "inner", "", k192_168_0_10}}));
}

TEST(ParseDeviceListTest, DeeplyNestedHostileInputEndsWithinBounds)
{
    // Every one of the 200,000 open entries would repeat the same 64 KiB model name: the reading
    // stops once the records hold twice the document's text, instead of exhausting memory.
    std::string document;
    for (int i = 0; i < 200000; ++i)
        document += "<DeviceInfo>";
    // The single closing tag serves every opening, and the address 1 makes each entry usable, so
    // nothing but the limit on text keeps the records from piling up. Without it the names alone
    // would take about 13 GB.
    document += "<strLongModelName>" + std::string(65536, 'M') + "</strLongModelName><uchIP>1</uchIP></DeviceInfo>";
    std::size_t count = 0;
    CPortInfoList list;
    count = ParseDeviceList(document, list);
    // Reaching the limit ends the reading but keeps the records made so far, so the count lies
    // between none and all.
    EXPECT_GT(count, 0u);
    EXPECT_LT(count, 200000u);
    std::size_t text = 0;
    for (std::size_t i = 0; i < list.GetSize(); ++i)
        text += list.GetAt(i)->m_strLongModelName.size();
    // The document has 2,465,602 characters. Twice that plus the 1 MiB of leeway is 5,979,780,
    // which leaves room for at most 91 names of 65,536 characters.
    EXPECT_LE(text, 2 * document.size() + (1u << 20));
}

TEST(ParseDeviceListTest, ManyUnclosedOrUnmatchedTagsGiveNothing)
{
    // Without closing tags or closing brackets nothing can be found; this must not take a search
    // to the end of the text for every opening.
    std::string unclosed, unbracketed;
    for (int i = 0; i < 100000; ++i) {
        // The addresses are closed but their entries are not, so the text is full of closing tags
        // that don't help. At 28 characters a round it reaches 2.8 million, and a fresh search to
        // the end for each of the 100,000 openings would pass over some 140 billion.
        unclosed += "<DeviceInfo><uchIP>1</uchIP>";
        // This text has no ">" anywhere, so the first opening already shows that none can be
        // completed.
        unbracketed += "<DeviceInfo ";
    }
    EXPECT_TRUE(Parse(unclosed).empty());
    EXPECT_TRUE(Parse(unbracketed).empty());
}

}  // namespace
