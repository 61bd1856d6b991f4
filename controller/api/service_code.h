#pragma once
// The service code that Unlock accepts. Header-only, so that the simulator's tools and the tests
// can make codes without linking the library.
//
// Scheme: the plain code is a prefix (the first three characters of the printer's text 0x2030,
// fewer when that text is shorter) followed by a five-digit decimal time stamp: the wall-clock
// time in units of ten minutes since the Unix epoch, modulo 100 000. Each character of the plain
// code is then substituted on its own over the 94 printable ASCII characters '!' to '~':
// e = '!' + ((p - '!') * 37 + 11) mod 94 (37 is invertible modulo 94, 61 its inverse). A code is
// accepted when it decodes to 5 to 8 characters, the part before the stamp equals the printer's
// prefix, and the stamp lies within one unit of the current one (modulo 100 000), so a code stays
// valid for 10 to 30 minutes. The scheme keeps a casual user out of the service operations; it
// is not a secret against anyone who reads this header.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace servicecode {

inline constexpr int kUnitSeconds = 600;
inline constexpr int kStampModulus = 100000;
inline constexpr int kStampDigits = 5;
inline constexpr int kWindowUnits = 1;
inline constexpr std::size_t kPrefixLength = 3;
inline constexpr int kFirstChar = '!';
inline constexpr int kCharCount = 94;
inline constexpr int kMultiplier = 37;
inline constexpr int kInverseMultiplier = 61;
inline constexpr int kShift = 11;

inline bool IsCodeChar(char c)
{
    return c >= kFirstChar && c < kFirstChar + kCharCount;
}

inline char EncodeChar(char plain)
{
    return static_cast<char>(kFirstChar + ((plain - kFirstChar) * kMultiplier + kShift) % kCharCount);
}

inline char DecodeChar(char coded)
{
    const int shifted = (coded - kFirstChar - kShift + kCharCount) % kCharCount;
    return static_cast<char>(kFirstChar + shifted * kInverseMultiplier % kCharCount);
}

// The time stamp of a wall-clock time: ten-minute units since the epoch, modulo 100 000.
inline int StampAt(std::chrono::system_clock::time_point now)
{
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    const auto units = seconds / kUnitSeconds;
    return static_cast<int>(((units % kStampModulus) + kStampModulus) % kStampModulus);
}

// The prefix a printer's text 0x2030 asks for.
inline std::string_view PrefixOf(std::string_view printerText)
{
    return printerText.substr(0, kPrefixLength);
}

// A code valid at `now` for a printer answering `printerText` to text query 0x2030; empty when
// the prefix holds a character the scheme cannot carry (space, control or non-ASCII).
inline std::string MakeServiceCode(std::string_view printerText, std::chrono::system_clock::time_point now)
{
    std::string plain(PrefixOf(printerText));
    std::string stamp = std::to_string(StampAt(now));
    plain += std::string(static_cast<std::size_t>(kStampDigits) - stamp.size(), '0') + stamp;
    std::string code;
    for (char c : plain) {
        if (!IsCodeChar(c))
            return {};
        code += EncodeChar(c);
    }
    return code;
}

// The decoded code split into prefix and stamp, or nothing when it is not a well-formed code.
struct CDecodedServiceCode {
    std::string strPrefix;
    int nStamp = 0;
};

inline std::optional<CDecodedServiceCode> DecodeServiceCode(std::string_view code)
{
    if (code.size() < static_cast<std::size_t>(kStampDigits) || code.size() > kPrefixLength + kStampDigits)
        return std::nullopt;
    std::string plain;
    for (char c : code) {
        if (!IsCodeChar(c))
            return std::nullopt;
        plain += DecodeChar(c);
    }
    CDecodedServiceCode decoded;
    const std::size_t prefixLength = plain.size() - kStampDigits;
    decoded.strPrefix = plain.substr(0, prefixLength);
    for (std::size_t i = prefixLength; i < plain.size(); ++i) {
        if (plain[i] < '0' || plain[i] > '9')
            return std::nullopt;
        decoded.nStamp = decoded.nStamp * 10 + (plain[i] - '0');
    }
    return decoded;
}

// True when a decoded code fits the printer's text and the time `now`.
inline bool Accepts(const CDecodedServiceCode& decoded, std::string_view printerText,
                    std::chrono::system_clock::time_point now)
{
    if (decoded.strPrefix != PrefixOf(printerText))
        return false;
    const int distance = (decoded.nStamp - StampAt(now) + kStampModulus) % kStampModulus;
    return distance <= kWindowUnits || kStampModulus - distance <= kWindowUnits;
}

}  // namespace servicecode
