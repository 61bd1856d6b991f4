#pragma once
// SHA-256 (FIPS 180-4), for the checksum qx70ctl puts on its settings backups.
#include <array>
#include <cstdint>
#include <span>

std::array<std::uint8_t, 32> Sha256(std::span<const std::uint8_t> data);
