/*
 * Encodes RGB bytes to PNG in memory through libpng's write callbacks, and decodes PNG bytes to
 * RGBA through libpng's simplified read interface. Either path returns an empty result on failure.
 */
#include "platform/png_image.h"

#include <png.h>

namespace {

constexpr int kBitDepth = 8;
constexpr int kRgbBytes = 3;

// The io pointer is the vector given to png_set_write_fn, so each chunk libpng produces is
// appended in order.
void appendToVector(png_structp png, png_bytep data, png_size_t length) {
  auto* bytes = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  bytes->insert(bytes->end(), data, data + length);
}

void flushNothing(png_structp) {}

}  // namespace

std::vector<std::uint8_t> encodePng(int width, int height, const std::uint8_t* rgb) {
  std::vector<std::uint8_t> bytes;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return bytes;
  png_infop info = png_create_info_struct(png);
  // libpng reports failures by a long jump back here.
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &bytes, appendToVector, flushNothing);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), kBitDepth,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int row = 0; row < height; ++row) {
    // Each row starts width x 3 bytes after the one before, counted in size_t; for example, row 2
    // of width 512 starts at byte 3072.
    png_write_row(png, rgb + static_cast<std::size_t>(row) * width * kRgbBytes);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return bytes;
}

RgbaPicture decodePng(std::span<const std::uint8_t> png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return {};
  image.format = PNG_FORMAT_RGBA;
  RgbaPicture picture;
  // PNG_IMAGE_SIZE uses the format set just above, so the buffer holds width x 4 bytes per row.
  picture.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, picture.rgba.data(), 0, nullptr)) {
    png_image_free(&image);
    return {};
  }
  picture.width = static_cast<int>(image.width);
  picture.height = static_cast<int>(image.height);
  return picture;
}
