#include <cstring>
#include <string_view>

#include "base/text_numbers.h"
#include "image/puf_image.h"

namespace {

constexpr std::size_t kHeaderSize = 32;
constexpr std::size_t kModelCodeOffset = 4;
constexpr std::size_t kModelCodeSize = 6;
constexpr std::size_t kVersionOffset = 10;
// Longer number texts do not convert; the fields give -1 instead.
constexpr std::size_t kMaxNumberText = 10;

std::size_t BoundedLength(const char* text, std::size_t limit)
{
    std::size_t length = 0;
    while (length < limit && text[length] != 0)
        ++length;
    return length;
}

bool IsVersionCharacter(char c)
{
    return (c >= '0' && c <= '9') || c == '.';
}

}  // namespace

bool ParsePufHeader(const char* header, PufHeaderInfo& info)
{
    // Everything after the terminator reads as zero, so a short copy is never read past its end.
    char field[kHeaderSize] = {};
    std::memcpy(field, header, BoundedLength(header, kHeaderSize));

    if (std::memcmp(field, "PUF1", 4) != 0)
        return false;

    const std::string_view modelCode(field + kModelCodeOffset, BoundedLength(field + kModelCodeOffset, kModelCodeSize));

    // The version is the last run of digits and dots in the field; what follows it is ignored.
    std::size_t runEnd = 0;
    std::size_t runBegin = 0;
    for (std::size_t i = kHeaderSize; i-- > kVersionOffset;) {
        if (IsVersionCharacter(field[i])) {
            if (runEnd == 0)
                runEnd = i + 1;
            runBegin = i;
        } else if (runEnd != 0) {
            break;
        }
    }
    const std::string_view version(field + runBegin, runEnd - runBegin);

    info.version = version.size() > kMaxNumberText ? -1 : HundredthsFromDouble(AtofText(version));
    info.modelCode = modelCode.size() > kMaxNumberText ? -1 : AtoiText(modelCode);
    return true;
}
