#pragma once
// The sound device the wave stream plays through. It takes whole buffers of 16-bit 44100 Hz
// frames in the order written and reports each one back, by the header number it was written
// with, once it has been played: the main loop then calls the wave stream's onBufferDone with
// that number. A real device lives in the platform layer; tests use a virtual one.

#include <cstddef>
#include <cstdint>
#include <string>

struct WaveDevice {
  virtual ~WaveDevice() = default;
  // Opens the device for frames of `channels` 16-bit samples at 44100 Hz. Returns the
  // device's error text, empty on success.
  virtual std::string open(int channels) = 0;
  // Queues one buffer. The device keeps its own copy: the caller may refill its buffer at
  // once. Returns the device's error text, empty on success.
  virtual std::string write(int header, const std::uint8_t* bytes, std::size_t length) = 0;
  // Stops playing and drops every queued buffer. Reports of dropped buffers may still arrive
  // afterwards, even after the next opening: the wave stream ignores reports for headers that
  // are no longer its current pair.
  virtual void reset() = 0;
  virtual void close() = 0;
};
