#pragma once
// The text screen as an OpenGL texture, drawn with nearest-neighbour filtering so that its
// 8 x 8 glyphs stay crisp at any size. It is uploaded again only when the image has changed.

#include <cstdint>
#include <vector>

#include "display/text_screen.h"

class ScreenTexture {
 public:
  // Makes the texture; needs the window's OpenGL context to be current.
  void create();
  void destroy();
  // Whether `screen` differs from the image last uploaded.
  bool differsFrom(const TextScreen& screen) const;
  // Uploads `screen` when it differs from the image last uploaded.
  void update(const TextScreen& screen);
  // The texture as Dear ImGui names it.
  void* imageId() const;

 private:
  unsigned int texture = 0;
  std::vector<std::uint8_t> uploaded;  // empty until the first upload
};
