/*
 * Turns the printer's settings into a portable blob and back. Export reads the area, packs it,
 * scrambles the packed bytes in place and closes with a check byte; import undoes these steps in
 * reverse and writes to the printer only after all of them succeed. The model code stays
 * unscrambled at the front, and the sum covers the scrambled bytes, so both are tested before any
 * descrambling.
 */
#include "controller/report/settings_backup.h"

#include <cstring>

namespace {

constexpr std::size_t kModelCodeSize = kSettingsModelCode.size();
constexpr std::size_t kMaxLiteral = 128;
constexpr std::size_t kMaxRepeat = 128;
constexpr std::size_t kMinRepeat = 3;
constexpr std::uint8_t kSkippedCount = 128;

}  // namespace

long PackBits(std::span<const std::uint8_t> plain, std::uint8_t* out, std::size_t capacity)
{
    const std::size_t n = plain.size();
    std::size_t pos = 0;
    std::size_t i = 0;
    while (i < n) {
        std::size_t run = 1;
        while (i + run < n && run < kMaxRepeat && plain[i + run] == plain[i])
            ++run;
        // A repeat packet costs two bytes, so runs of one or two stay in literals. A run of 3 is
        // stored as 254 and one of 128 as 129, so the count byte never becomes 128. The bytes AA
        // AA AA BB CC pack to FE AA 01 BB CC.
        if (run >= kMinRepeat) {
            if (capacity - pos < 2)
                return -1;
            out[pos++] = static_cast<std::uint8_t>(257 - run);
            out[pos++] = plain[i];
            i += run;
            continue;
        }
        // A literal packet: up to the next run worth a repeat packet, at most 128 bytes.
        std::size_t end = i;
        // At least one byte is always taken: a run of three starting at i would have gone out as a
        // repeat packet above.
        while (end < n && end - i < kMaxLiteral) {
            if (end + kMinRepeat <= n && plain[end] == plain[end + 1] && plain[end] == plain[end + 2])
                break;
            ++end;
        }
        const std::size_t count = end - i;
        if (capacity - pos < count + 1)
            return -1;
        out[pos++] = static_cast<std::uint8_t>(count - 1);
        std::memcpy(out + pos, plain.data() + i, count);
        pos += count;
        i = end;
    }
    return static_cast<long>(pos);
}

bool UnpackBits(std::span<const std::uint8_t> packed, std::size_t limit, std::vector<std::uint8_t>& plain)
{
    plain.clear();
    std::size_t i = 0;
    while (i < packed.size()) {
        const std::uint8_t count = packed[i++];
        if (count == kSkippedCount)
            continue;
        if (count < kSkippedCount) {
            const std::size_t literal = std::size_t{count} + 1;
            // Each append is checked first, so the output never exceeds the limit and this
            // subtraction cannot wrap.
            if (packed.size() - i < literal || limit - plain.size() < literal)
                return false;
            plain.insert(plain.end(), packed.begin() + static_cast<std::ptrdiff_t>(i),
                         packed.begin() + static_cast<std::ptrdiff_t>(i + literal));
            i += literal;
        } else {
            const std::size_t repeat = 257u - count;
            if (i == packed.size() || limit - plain.size() < repeat)
                return false;
            plain.insert(plain.end(), repeat, packed[i++]);
        }
    }
    return true;
}

long ExportSettingsBlob(std::span<const std::uint8_t> settings, std::uint8_t* buffer, long capacity,
                        const SScrambleFormat& format)
{
    const long size = static_cast<long>(settings.size());
    if (buffer == nullptr)
        return size;
    // This also guarantees that the subtraction for the room below stays at zero or more.
    if (capacity <= size + static_cast<long>(kModelCodeSize))
        return -1;
    // Room for the packed data is what is left after the model code and the check byte.
    const std::size_t room = static_cast<std::size_t>(capacity) - kModelCodeSize - 1;
    std::memcpy(buffer, kSettingsModelCode.data(), kModelCodeSize);
    const long packed = PackBits(settings, buffer + kModelCodeSize, room);
    if (packed < 0)
        return -1;
    const auto m = static_cast<std::uint32_t>(packed);
    ScrambleBytes(buffer + kModelCodeSize, m, format.key, format.schedule);
    const std::size_t checkAt = kModelCodeSize + m;
    // The complement brings the sum to 0xFF: if the bytes before it add up to 0x3A, the check byte
    // is 0xC5.
    buffer[checkAt] = static_cast<std::uint8_t>(~ByteSum(buffer, static_cast<std::uint32_t>(checkAt)));
    return static_cast<long>(checkAt + 1);
}

bool ImportSettingsBlob(const std::uint8_t* blob, std::size_t length, std::vector<std::uint8_t>& settings,
                        const SScrambleFormat& format)
{
    // The shortest blob accepted is a model code and a check byte, which opens to empty settings.
    // The upper bound keeps the 32-bit casts below exact.
    if (blob == nullptr || length < kModelCodeSize + 1 || length > UINT32_MAX)
        return false;
    if (std::memcmp(blob, kSettingsModelCode.data(), kModelCodeSize) != 0)
        return false;
    if (ByteSum(blob, static_cast<std::uint32_t>(length)) != 0xFF)
        return false;
    const auto m = static_cast<std::uint32_t>(length - kModelCodeSize - 1);
    std::vector<std::uint8_t> packed(m);
    DescrambleInto(blob + kModelCodeSize, packed.data(), m, format.key, format.schedule);
    return UnpackBits(packed, kMaxSettingsSize, settings);
}

long ExportSettings(ISettingsArea& area, std::uint8_t* buffer, long capacity, const SScrambleFormat& format)
{
    std::uint32_t size = 0;
    if (!area.QuerySize(size) || size > kMaxSettingsSize)
        return -1;
    std::vector<std::uint8_t> settings;
    // A read that succeeds with a different length is refused too, so a blob always holds the
    // whole area.
    if (!area.ReadArea(size, settings) || settings.size() != size)
        return -1;
    return ExportSettingsBlob(settings, buffer, capacity, format);
}

bool ImportSettings(ISettingsArea& area, const std::uint8_t* blob, std::size_t length, const SScrambleFormat& format)
{
    std::vector<std::uint8_t> settings;
    if (!ImportSettingsBlob(blob, length, settings, format))
        return false;
    std::uint32_t size = 0;
    // The length must match exactly, because a shorter or longer blob would not cover the area as
    // the printer lays it out.
    if (!area.QuerySize(size) || settings.size() != size)
        return false;
    return area.WriteArea(settings);
}
