#pragma once
// The sound device of the desktop player: an SDL audio device fed through SDL's audio queue.
// Each buffer written is queued as a copy; the main loop asks every round which buffers have
// been played and hands their header numbers to the wave stream.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "playback/wave_device.h"

class SdlWaveDevice : public WaveDevice {
 public:
  SdlWaveDevice() = default;
  SdlWaveDevice(const SdlWaveDevice&) = delete;
  SdlWaveDevice& operator=(const SdlWaveDevice&) = delete;
  ~SdlWaveDevice() override;

  // Opens the default output for 44100 Hz 16-bit little-endian frames of `channels` samples
  // and starts it (an empty queue plays silence). Returns SDL's error text, empty on success.
  std::string open(int channels) override;
  // Queues a copy of the buffer and remembers its header number. Returns SDL's error text,
  // empty on success.
  std::string write(int header, const std::uint8_t* bytes, std::size_t length) override;
  // Drops every queued buffer; dropped buffers are never reported.
  void reset() override;
  // Closes the device; buffers still queued are dropped unreported.
  void close() override;

  // The header numbers of the buffers played since the last call, oldest first. A buffer
  // counts as played once SDL has taken all of its bytes from the queue, that is once no
  // more than the bytes of the buffers written after it remain queued.
  std::vector<int> pollCompletedHeaders();

 private:
  struct QueuedBuffer {
    int header;
    std::size_t length;
  };

  std::uint32_t device = 0;  // SDL's device id; 0 while closed
  std::deque<QueuedBuffer> queuedBuffers;  // oldest first
  std::size_t queuedBufferBytes = 0;       // the lengths of queuedBuffers added up
};
