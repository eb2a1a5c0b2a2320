#include "playback/wave_stream.h"

#include <algorithm>
#include <cstring>

WaveStream waveStream;

namespace {

std::uint8_t* bufferOf(int header) { return header < kHeadersPerPool ? waveStream.bufferA : waveStream.bufferB; }

// Loads the header's buffer with the next data: a whole buffer from the output image while
// rendered data remains (what lies past the rendered end is the silence Play keeps cleared
// there), else silence, which also lets the countdown run out soon.
void fillBuffer(int header, std::int64_t clock) {
  WaveStream& stream = waveStream;
  std::uint8_t* buffer = bufferOf(header);
  if (stream.playPosition < stream.renderedEnd) {
    std::memcpy(buffer, output_image() + stream.playPosition, kDeviceBufferBytes);
    stream.playPosition += kDeviceBufferBytes;
    stream.lastFillClock = clock;
    return;
  }
  std::memset(buffer, 0, kDeviceBufferBytes);
  stream.lastFillClock = -1;
  stream.closeCountdown = std::min(stream.closeCountdown, kCountdownAfterData);
}

std::string fillAndWrite(int header, std::int64_t clock) {
  fillBuffer(header, clock);
  return waveStream.device->write(header, bufferOf(header), kDeviceBufferBytes);
}

}  // namespace

int currentHeaderA() { return waveStream.headerIndex; }
int currentHeaderB() { return kHeadersPerPool + waveStream.headerIndex; }

std::string openAndStart(std::int64_t clock) {
  WaveStream& stream = waveStream;
  if (std::string error = stream.device->open(kOutputSides); !error.empty()) return error;
  stream.headerIndex = (stream.headerIndex + 1) % kHeaderPairs;
  std::string error = fillAndWrite(currentHeaderA(), clock);
  if (error.empty()) error = fillAndWrite(currentHeaderB(), clock);
  if (!error.empty()) {
    stream.device->reset();
    stream.device->close();
    return error;
  }
  stream.deviceOpen = true;
  stream.closeCountdown = kCountdownWhilePlaying;
  return {};
}

void closeStream() {
  WaveStream& stream = waveStream;
  if (!stream.deviceOpen) return;
  stream.deviceOpen = false;
  stream.device->reset();
  stream.device->close();
}

std::string onBufferDone(int header, std::int64_t clock) {
  if (!waveStream.deviceOpen) return {};
  if (header != currentHeaderA() && header != currentHeaderB()) return {};
  std::string error = fillAndWrite(header, clock);
  if (!error.empty()) closeStream();
  return error;
}
