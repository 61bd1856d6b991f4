#pragma once
// The scrambling of the image format, both directions: a 501-byte key cycle (the key's characters
// and its terminating zero) added to the bytes, and each of the eight bit planes rotated by its own
// distance. Shared by the firmware image, the image packer and the settings backup.
#include <array>
#include <cstdint>
#include <string_view>

// One bit-plane rotation fraction of the image format, numerator/denominator (between 0 and 1).
struct SBitPlaneFraction {
    std::uint32_t numerator;
    std::uint32_t denominator;
};

using BitPlaneSchedule = std::array<SBitPlaneFraction, 8>;

// s_k = floor(n * numerator / denominator) in unsigned 32-bit arithmetic, as the format defines it.
std::uint32_t BitPlaneDistance(std::uint32_t length, const SBitPlaneFraction& fraction);

// Descrambling direction: bit k of byte p moves to byte (p + s_k) mod n. In place, through one
// temporary copy (may throw std::bad_alloc).
void RotateBitPlanesForward(std::uint8_t* buffer, std::uint32_t length, const BitPlaneSchedule& schedule);
// Scrambling direction: bit k of byte p moves to byte (p - s_k) mod n. In place, as above.
void RotateBitPlanesBackward(std::uint8_t* buffer, std::uint32_t length, const BitPlaneSchedule& schedule);
// The same rotations from one buffer into another of the same length (they must not overlap): the
// copy and the rotation in one pass, without a temporary.
void RotateBitPlanesForward(const std::uint8_t* source, std::uint8_t* target, std::uint32_t length,
                            const BitPlaneSchedule& schedule);
void RotateBitPlanesBackward(const std::uint8_t* source, std::uint8_t* target, std::uint32_t length,
                             const BitPlaneSchedule& schedule);

// buffer[i] += K[i mod (key size + 1)] (scrambling) or -= (descrambling), modulo 256; the last byte
// of the cycle is the key's terminating zero.
void AddKeyCycle(std::uint8_t* buffer, std::uint32_t length, std::string_view key);
void SubtractKeyCycle(std::uint8_t* buffer, std::uint32_t length, std::string_view key);

// The 8-bit sum of the bytes.
std::uint8_t ByteSum(const std::uint8_t* data, std::uint32_t length);

// The whole transformation in place: scramble adds the key cycle, then rotates backwards;
// descramble rotates forwards, then subtracts the key cycle.
void ScrambleBytes(std::uint8_t* buffer, std::uint32_t length, std::string_view key, const BitPlaneSchedule& schedule);
void DescrambleBytes(std::uint8_t* buffer, std::uint32_t length, std::string_view key,
                     const BitPlaneSchedule& schedule);

// Descrambles `length` bytes from source into target (same length, no overlap) in one pass and
// returns the 8-bit sum of the descrambled bytes: the same bytes as copying and DescrambleBytes,
// without a temporary copy.
std::uint8_t DescrambleInto(const std::uint8_t* source, std::uint8_t* target, std::uint32_t length,
                            std::string_view key, const BitPlaneSchedule& schedule);
// The same with the sixteen-byte lanes that every target has, whatever the processor offers: what
// DescrambleInto does where it has no wider lanes (tests compare the two).
std::uint8_t DescrambleIntoPortable(const std::uint8_t* source, std::uint8_t* target, std::uint32_t length,
                                    std::string_view key, const BitPlaneSchedule& schedule);
