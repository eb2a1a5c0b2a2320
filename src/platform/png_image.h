#pragma once
// PNG pictures.

#include <cstdint>
#include <span>
#include <vector>

// The PNG file of an 8-bit RGB picture: `rgb` holds `height` rows of `width` x 3 bytes (red,
// green, blue), top row first. Empty when the picture cannot be encoded.
std::vector<std::uint8_t> encodePng(int width, int height, const std::uint8_t* rgb);

// An 8-bit RGBA picture: `height` rows of `width` x 4 bytes (red, green, blue, alpha), top
// row first.
struct RgbaPicture {
  static constexpr int kBytesPerPixel = 4;
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

// The picture of a PNG file, converted to 8-bit RGBA whatever the file's colour type and
// depth. Empty (width and height 0) when the bytes are not a PNG file that can be read.
RgbaPicture decodePng(std::span<const std::uint8_t> png);
