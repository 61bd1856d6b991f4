#pragma once
// Items: the printer's named values that the item download (command 0x313) brings back, and the
// byte-order helpers the read-outs use on them. Header-only, so the link layer that downloads items
// can use the record without linking the report layer.
#include <utility>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

// One downloaded item: its id and its data bytes exactly as they arrived, in the printer's order.
struct SItem {
    std::uint16_t id = 0;
    std::vector<std::uint8_t> data;
};

// The byte-order flag of the link: when set, 16- and 32-bit values are byte-reversed between host
// order and the printer's order. These read a value from bytes in the printer's order (callers
// check the length first).
inline std::uint16_t PrinterToHost16(const std::uint8_t* p, bool bSwapBytes)
{
    std::uint16_t value;
    std::memcpy(&value, p, sizeof value);
    return bSwapBytes ? static_cast<std::uint16_t>((value >> 8) | (value << 8)) : value;
}

inline std::uint32_t PrinterToHost32(const std::uint8_t* p, bool bSwapBytes)
{
    std::uint32_t value;
    std::memcpy(&value, p, sizeof value);
    return bSwapBytes ? ((value >> 24) | ((value >> 8) & 0xFF00u) | ((value << 8) & 0xFF0000u) | (value << 24)) : value;
}

inline void HostToPrinter16(std::uint16_t value, std::uint8_t* p, bool bSwapBytes)
{
    if (bSwapBytes)
        value = static_cast<std::uint16_t>((value >> 8) | (value << 8));
    std::memcpy(p, &value, sizeof value);
}

inline void HostToPrinter32(std::uint32_t value, std::uint8_t* p, bool bSwapBytes)
{
    if (bSwapBytes)
        value = (value >> 24) | ((value >> 8) & 0xFF00u) | ((value << 8) & 0xFF0000u) | (value << 24);
    std::memcpy(p, &value, sizeof value);
}

// Size of the header that precedes each item's data in the download reply: id and data length,
// two 16-bit words in the printer's order.
inline constexpr std::size_t kItemHeaderSize = 4;

// Reads one item header (kItemHeaderSize bytes) into host order.
inline void DecodeItemHeader(const std::uint8_t* header, bool bSwapBytes, std::uint16_t& id, std::uint16_t& length)
{
    id = PrinterToHost16(header, bSwapBytes);
    length = PrinterToHost16(header + 2, bSwapBytes);
}

// The data of the download command: the number of items, then the ids, each a 16-bit word in the
// printer's order. Empty when there are more ids than a 16-bit count can say.
inline std::vector<std::uint8_t> EncodeItemRequest(std::span<const std::uint16_t> ids, bool bSwapBytes)
{
    std::vector<std::uint8_t> data;
    if (ids.size() > 0xFFFF)
        return data;
    data.resize(2 * (ids.size() + 1));
    HostToPrinter16(static_cast<std::uint16_t>(ids.size()), data.data(), bSwapBytes);
    for (std::size_t i = 0; i < ids.size(); ++i)
        HostToPrinter16(ids[i], data.data() + 2 * (i + 1), bSwapBytes);
    return data;
}

// Decodes the reply to a download of `count` items from the bytes that arrived: per item a header
// and its data. Appends the items in arrival order and returns the number of bytes they took (what
// follows is the reply's tail, which the printer ends with and the download drains), or -1 when
// the bytes end inside an item; `items` then holds the complete items before it.
inline long DecodeItemStream(std::span<const std::uint8_t> reply, std::size_t count, bool bSwapBytes,
                             std::vector<SItem>& items)
{
    std::size_t pos = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (reply.size() - pos < kItemHeaderSize)
            return -1;
        SItem item;
        std::uint16_t length = 0;
        DecodeItemHeader(reply.data() + pos, bSwapBytes, item.id, length);
        pos += kItemHeaderSize;
        if (reply.size() - pos < length)
            return -1;
        item.data.assign(reply.begin() + static_cast<std::ptrdiff_t>(pos),
                         reply.begin() + static_cast<std::ptrdiff_t>(pos + length));
        pos += length;
        items.push_back(std::move(item));
    }
    return static_cast<long>(pos);
}

// The first item with this id, or null.
inline const SItem* FindItem(std::span<const SItem> items, std::uint16_t id)
{
    for (const SItem& item : items)
        if (item.id == id)
            return &item;
    return nullptr;
}
