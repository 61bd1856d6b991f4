#pragma once
// The settings backup blob (slots 45 and 46): the model code "053920", the printer's settings
// packed with PackBits and scrambled as the firmware image is (key cycle, then bit planes in the
// scrambling direction), and a check byte that makes the 8-bit sum of the whole blob 0xFF.
//
// Wiring: refuse while the service lock is set, then ExportSettings / ImportSettings over the
// controller's link (ISettingsArea).
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/scrambler.h"

inline constexpr std::string_view kSettingsModelCode = "053920";
// The unpacked settings are at most this long.
inline constexpr std::size_t kMaxSettingsSize = 65536;

// The scrambling constants of the image format: the 500-character key and the bit-plane schedule.
struct SScrambleFormat {
    std::string_view key;
    BitPlaneSchedule schedule;
};

// This build's image format constants, the same as the firmware image's. Defined by a source
// generated from the build configuration file.
const SScrambleFormat& ImageScrambleFormat();

// PackBits (as in TIFF): a count byte 0 to 127 and that many plus one literal bytes, or a count
// byte 129 to 255 and one byte repeated 257 minus count times. Writes at most `capacity` bytes and
// returns the packed length, or -1 when it does not fit.
long PackBits(std::span<const std::uint8_t> plain, std::uint8_t* out, std::size_t capacity);

// Unpacks into `plain` (replaced). False when a run is cut off at the end or the output would
// grow past `limit` bytes; a count byte of 128 is skipped.
bool UnpackBits(std::span<const std::uint8_t> packed, std::size_t limit, std::vector<std::uint8_t>& plain);

// The blob of these settings, written into `buffer`. A null buffer: the settings length. A
// capacity of at most length + 6, or one the packed data and the check byte do not fit: -1.
// Otherwise the blob length (packed length + 7).
long ExportSettingsBlob(std::span<const std::uint8_t> settings, std::uint8_t* buffer, long capacity,
                        const SScrambleFormat& format = ImageScrambleFormat());

// Checks and opens a blob: the model code, the sum, the unpack limit, whole runs. True with the
// settings in `settings`; false otherwise (`settings` then unspecified).
bool ImportSettingsBlob(const std::uint8_t* blob, std::size_t length, std::vector<std::uint8_t>& settings,
                        const SScrambleFormat& format = ImageScrambleFormat());

// The printer's settings area.
class ISettingsArea {
public:
    // Query 0x2200: the settings size S. False on failure.
    virtual bool QuerySize(std::uint32_t& size) = 0;
    // Under the lock: control-out 0x2201, the wait until not busy, bulk reads of up to 4096 bytes
    // (each within a time limit) until `size` bytes came, then one bulk read of 1 byte.
    virtual bool ReadArea(std::uint32_t size, std::vector<std::uint8_t>& settings) = 0;
    // Under the lock: control-out 0x2202, the wait until not busy, bulk writes of up to 4096 bytes.
    virtual bool WriteArea(std::span<const std::uint8_t> settings) = 0;

protected:
    ~ISettingsArea() = default;
};

// Slot 45 after the service lock check: reads the settings and returns ExportSettingsBlob's
// result; -1 when a step fails or the printer states a size above 65 536 (no blob of it could be
// restored).
long ExportSettings(ISettingsArea& area, std::uint8_t* buffer, long capacity,
                    const SScrambleFormat& format = ImageScrambleFormat());

// Slot 46 after the service lock check: checks and opens the blob before anything goes to the
// printer, then writes the settings when their length is the printer's size S.
bool ImportSettings(ISettingsArea& area, const std::uint8_t* blob, std::size_t length,
                    const SScrambleFormat& format = ImageScrambleFormat());
