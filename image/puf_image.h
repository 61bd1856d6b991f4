#pragma once
// The firmware image that travels in the installer's resources (FIRMWARE 220), scrambled: loaded,
// descrambled, verified by its byte sum and kept in memory as the exact stream sent to the printer.
#include <cstdint>
#include <string_view>

#include "config/build_config.h"
#include "platform/resources.h"

// What the 32-byte image header says: the model code and the firmware version in hundredths.
struct PufHeaderInfo {
    std::int32_t modelCode;
    std::int32_t version;
};

// Parses a zero-terminated copy of the image header (at most 32 bytes are read; bytes after the
// terminator count as zero). False, with `info` unchanged, when the magic is not "PUF1".
bool ParsePufHeader(const char* header, PufHeaderInfo& info);

// Moves bit k of every byte forward by its schedule distance, wrapping at the end: undoes the
// scrambler's bit-plane rotation in place. Uses one temporary copy of the buffer.
void RestoreBitPlanes(std::uint8_t* buffer, std::uint32_t length, const SBuildConfig& config = BuildConfig());

class CPufImage {
public:
    CPufImage() = default;
    CPufImage(const CPufImage&) = delete;
    CPufImage& operator=(const CPufImage&) = delete;
    virtual ~CPufImage();

    // Finds the resource of this id and type, descrambles and verifies it and stores the image.
    // 1 on success; 0 when the resource is missing, fails verification or memory runs out, and
    // then the object keeps what it held before.
    int Load(std::uint32_t id, std::string_view type, const IResources& resources = EmbeddedResources(),
             const SBuildConfig& config = BuildConfig());

    // Copies, descrambles and verifies `length` scrambled bytes (left unwritten). True when the
    // byte sum matches; the image is then the plain bytes without the balance byte (nothing is
    // stored for a 1-byte resource). May throw std::bad_alloc.
    bool Decode(const std::uint8_t* data, std::uint32_t length, const SBuildConfig& config = BuildConfig());

    // The header of the stored image; false when the image is empty or its magic is wrong.
    bool GetHeaderInfo(PufHeaderInfo& info) const;

    // The plain image; null and 0 while empty. The buffer holds one zero byte after the image.
    std::uint8_t* m_pData = nullptr;
    std::uint32_t m_nLength = 0;
};
