/*
 * Keeps the text screen in an OpenGL texture along with a copy of the bytes last sent to it, so
 * that update re-uploads only when the pixels change. create must run first, with the context
 * current, and it empties the copy so that the next update always uploads.
 */
#include "screen_texture.h"

#include <GL/gl.h>

#include <algorithm>
#include <cstdint>

void ScreenTexture::create() {
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // Allocates the storage without data; the bytes of screen.pixels are read in blue, green, red
  // order.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB8, kScreenWidth, kScreenHeight, 0, GL_BGR, GL_UNSIGNED_BYTE, nullptr);
  uploaded.clear();
}

void ScreenTexture::destroy() {
  glDeleteTextures(1, &texture);
  texture = 0;
}

bool ScreenTexture::differsFrom(const TextScreen& screen) const {
  // An empty copy counts as different; otherwise the comparison runs over the copy's kScreenBytes
  // bytes.
  return uploaded.empty() || !std::equal(uploaded.begin(), uploaded.end(), screen.pixels);
}

void ScreenTexture::update(const TextScreen& screen) {
  if (!differsFrom(screen)) return;
  uploaded.assign(screen.pixels, screen.pixels + kScreenBytes);
  glBindTexture(GL_TEXTURE_2D, texture);
  // Rows of 512 three-byte pixels are a multiple of four bytes long: the default alignment holds.
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kScreenWidth, kScreenHeight, GL_BGR, GL_UNSIGNED_BYTE, screen.pixels);
}

void* ScreenTexture::imageId() const { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(texture)); }
