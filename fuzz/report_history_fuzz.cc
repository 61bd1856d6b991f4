// History replies are outside input: the record stream and the records in it must be decoded and
// repacked without reading past what arrived or writing past the caller's capacity.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "controller/report/history.h"

namespace {

// The same bytes as the printer's reply to the history request, read piece by piece.
class CFuzzHistory : public IHistorySource {
public:
    explicit CFuzzHistory(std::span<const std::uint8_t> reply) : m_reply(reply) {}
    bool RequestHistory(std::uint32_t, std::uint32_t) override { return true; }
    bool ReadExact(std::uint8_t* buffer, std::size_t count) override
    {
        if (m_reply.size() - m_nPos < count)
            return false;
        for (std::size_t i = 0; i < count; ++i)
            buffer[i] = m_reply[m_nPos++];
        return true;
    }
    void Drain() override { m_nPos = m_reply.size(); }

private:
    std::span<const std::uint8_t> m_reply;
    std::size_t m_nPos = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 3)
        return 0;
    const bool bSwapBytes = (data[0] & 1) != 0;
    const int capacity = data[1] * 64;
    std::vector<std::vector<std::uint8_t>> records;
    const long used = DecodeHistoryStream(std::span(data + 2, size - 2), bSwapBytes, records);
    if (used > static_cast<long>(size - 2))
        __builtin_trap();
    // Exactly `capacity` bytes on the heap, so any write past it is caught.
    std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[static_cast<std::size_t>(capacity) + 1]);
    const int written = FormatHistory(records, buffer.get() + 1, capacity);
    if (written > capacity)
        __builtin_trap();
    CFuzzHistory printer(std::span(data + 2, size - 2));
    // Read piece by piece, the same bytes give the same result; a cut reply fails.
    const int read = ReadHistoryRecords(printer, bSwapBytes, 0, 5000, buffer.get() + 1, capacity);
    if (read != (used < 0 ? -1 : written))
        __builtin_trap();
    return 0;
}
