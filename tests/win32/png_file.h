#pragma once
// Writes screenshots as PNG files (uncompressed deflate blocks: no library needed).
#include <cstdint>
#include <string>
#include <vector>

// `rgb` holds `height` rows of `width` pixels, top row first, three bytes (red, green, blue)
// each. False when the file cannot be written.
bool WritePngFile(const std::wstring& path, int width, int height, const std::vector<std::uint8_t>& rgb);
