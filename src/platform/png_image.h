#pragma once
// PNG pictures.

#include <cstdint>
#include <vector>

// The PNG file of an 8-bit RGB picture: `rgb` holds `height` rows of `width` x 3 bytes (red,
// green, blue), top row first. Empty when the picture cannot be encoded.
std::vector<std::uint8_t> encodePng(int width, int height, const std::uint8_t* rgb);
