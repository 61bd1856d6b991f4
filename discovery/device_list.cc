#include "discovery/device_list.h"

#include <new>
#include <optional>

#include "base/text_numbers.h"

namespace {

constexpr std::size_t npos = std::string_view::npos;

// Finds a pattern at or after a position, remembering its last answer: a run of searches from
// non-decreasing positions reads the document once.
class CForwardFinder {
public:
    CForwardFinder(std::string_view document, std::string pattern)
        : m_document(document), m_strPattern(std::move(pattern))
    {
    }
    std::size_t Find(std::size_t from)
    {
        if (!(m_bSearched && from >= m_nFrom && (m_nFound == npos || from <= m_nFound))) {
            m_nFrom = from;
            m_nFound = m_document.find(m_strPattern, from);
            m_bSearched = true;
        }
        return m_nFound;
    }
    std::size_t Length() const { return m_strPattern.size(); }

private:
    std::string_view m_document;
    std::string m_strPattern;
    bool m_bSearched = false;
    std::size_t m_nFrom = 0;
    std::size_t m_nFound = npos;
};

// Where an element's content lies in the document.
struct SContentSpan {
    std::size_t nStart;
    std::size_t nEnd;
};

// The elements of one name in one document. A search within a part of the document answers as the
// same search on that part alone would, but reads the document only once over a run of searches
// from non-decreasing positions, however the elements nest or fail to close.
class CElementSearch {
public:
    CElementSearch(std::string_view document, std::string_view name)
        : m_document(document),
          m_open(document, "<" + std::string(name)),
          m_close(document, "</" + std::string(name) + ">"),
          m_bracket(document, ">")
    {
    }

    // The first element whose opening tag starts at or after `from` and that lies, with its
    // closing tag, before `end`; nullopt when there is none.
    std::optional<SContentSpan> First(std::size_t from, std::size_t end)
    {
        std::size_t open = FirstOpening(from);
        std::size_t after = open == npos ? npos : open + m_open.Length();
        if (open == npos || after >= end)
            return std::nullopt;
        std::size_t start = after + 1;
        if (m_document[after] == ' ') {
            std::size_t bracket = m_bracket.Find(after + 1);
            if (bracket == npos || bracket >= end)
                return std::nullopt;
            start = bracket + 1;
        }
        // No closing tag for the first opening means none for any later one either.
        std::size_t close = m_close.Find(start);
        if (close == npos || close + m_close.Length() > end)
            return std::nullopt;
        return SContentSpan{start, close};
    }

private:
    // The first opening pattern at or after `from` followed by ">" or a space.
    std::size_t FirstOpening(std::size_t from)
    {
        if (m_bKnown && from >= m_nFrom && (m_nOpening == npos || from <= m_nOpening))
            return m_nOpening;
        std::size_t position = from;
        std::size_t open = npos;
        for (;;) {
            open = m_open.Find(position);
            if (open == npos)
                break;
            std::size_t after = open + m_open.Length();
            if (after < m_document.size() && (m_document[after] == '>' || m_document[after] == ' '))
                break;
            position = after;
        }
        m_bKnown = true;
        m_nFrom = from;
        m_nOpening = open;
        return open;
    }

    std::string_view m_document;
    CForwardFinder m_open;
    CForwardFinder m_close;
    CForwardFinder m_bracket;
    bool m_bKnown = false;
    std::size_t m_nFrom = 0;
    std::size_t m_nOpening = npos;
};

std::uint32_t HostAddressFromWire(std::int32_t wire)
{
    // The number holds the address bytes in network order, the first octet least significant.
    auto bytes = static_cast<std::uint32_t>(wire);
    return ((bytes & 0xFFu) << 24) | ((bytes & 0xFF00u) << 8) | ((bytes >> 8) & 0xFF00u) | (bytes >> 24);
}

}  // namespace

std::size_t FindElements(std::string_view document, std::string_view name, std::vector<std::string>& list)
{
    CElementSearch search(document, name);
    std::size_t appended = 0;
    std::size_t position = 0;
    while (auto span = search.First(position, document.size())) {
        list.emplace_back(document.substr(span->nStart, span->nEnd - span->nStart));
        ++appended;
        position = span->nStart;
    }
    return appended;
}

std::string GetElementText(std::string_view text, std::string_view name)
{
    auto span = CElementSearch(text, name).First(0, text.size());
    if (!span)
        return {};
    return std::string(text.substr(span->nStart, span->nEnd - span->nStart));
}

std::int32_t GetElementInt(std::string_view name, std::string_view text)
{
    return AtoiText(GetElementText(text, name));
}

std::size_t ParseDeviceList(std::string_view document, CPortInfoList& list)
{
    if (document.empty())
        return 0;
    CElementSearch devices(document, "DeviceInfo");
    CElementSearch nickName(document, "strNickName");
    CElementSearch longModelName(document, "strLongModelName");
    CElementSearch portType(document, "ePortType");
    CElementSearch address(document, "uchIP");
    CElementSearch usbPortName(document, "strUSBPortName");

    // Nested entries repeat the texts inside them in every entry around them; past this much text
    // the reading ends as it would when memory runs out, keeping the records made so far.
    const std::size_t textBudget = 2 * document.size() + (1u << 20);
    std::size_t textUsed = 0;

    std::size_t appended = 0;
    std::size_t position = 0;
    try {
        while (auto entry = devices.First(position, document.size())) {
            position = entry->nStart;
            auto child = [&](CElementSearch& search) {
                auto span = search.First(entry->nStart, entry->nEnd);
                return span ? document.substr(span->nStart, span->nEnd - span->nStart) : std::string_view();
            };
            std::string_view nick = child(nickName);
            std::string_view model = child(longModelName);
            std::string_view kindText = child(portType);
            std::int32_t kind = kindText.empty() ? 0 : AtoiText(kindText);

            std::unique_ptr<CPortInfo> record;
            if (kind == 0) {
                std::int32_t wire = AtoiText(child(address));
                if (wire != 0)
                    record =
                        std::make_unique<CPortInfo>(std::string(model), HostAddressFromWire(wire), std::string(nick));
            } else if (kind == 1) {
                std::string_view port = child(usbPortName);
                if (!port.empty())
                    record = std::make_unique<CPortInfo>(std::string(model), std::string(port), std::string(nick));
            }
            if (!record)
                continue;
            textUsed +=
                record->m_strLongModelName.size() + record->m_strNickName.size() + record->m_strUSBPortName.size();
            if (textUsed > textBudget)
                break;
            list.Add(std::move(record));
            ++appended;
        }
    } catch (const std::bad_alloc&) {
        // Out of memory: the records made so far stay in the list.
    }
    return appended;
}
