#pragma once
// The wave stream: plays the current song's output image through the sound device with two
// alternating buffers of 8192 frames, refilling the one the device hands back, and silence
// once the rendered data has all been handed over.
//
// It reads no clock: every call that needs the time is given the process clock in
// milliseconds.

#include <cstddef>
#include <cstdint>
#include <string>

#include "display/presentation.h"  // kDeviceBufferFrames
#include "playback/wave_device.h"
#include "synth/sound_generation.h"

inline constexpr std::size_t kDeviceBufferBytes = std::size_t{kDeviceBufferFrames} * kOutputFrameBytes;
// Each opening takes the next of eight header pairs; a pool holds 64 headers, of which only
// the first eight are used. Header numbers: pool A's header k is k, pool B's is 64 + k.
inline constexpr int kHeaderPairs = 8;
inline constexpr int kHeadersPerPool = 64;
// The countdown while data plays, and the value a silent fill lowers it to: the render timer
// closes the device once it has run below zero.
inline constexpr std::int32_t kCountdownWhilePlaying = 432000;
inline constexpr std::int32_t kCountdownAfterData = 30;

struct WaveStream {
  WaveDevice* device = nullptr;
  bool deviceOpen = false;
  std::uint8_t bufferA[kDeviceBufferBytes];
  std::uint8_t bufferB[kDeviceBufferBytes];
  int headerIndex = 0;  // the current pair; advanced before each opening, so the first is 1
  std::int64_t playPosition = kWavHeaderBytes;  // the next byte of the output image to hand over
  std::int64_t renderedEnd = kWavHeaderBytes;   // just past the rendered frames (kept by Play)
  std::int64_t lastFillClock = -1;  // the clock at the last fill with data; -1 after a silent one
  std::int32_t closeCountdown = 0;
};

extern WaveStream waveStream;

int currentHeaderA();
int currentHeaderB();

// Opens the device, takes the next header pair, fills both buffers and queues them. Returns
// the device's error text (empty on success); on failure nothing stays open.
std::string openAndStart(std::int64_t clock);

// Stops and closes the device if it is open.
void closeStream();

// The device has played the buffer of `header`: refill it and queue it again. Reports for a
// closed stream or a header of an earlier pair are ignored. Returns the device's error text
// when the write fails (the stream is then closed), else an empty text.
std::string onBufferDone(int header, std::int64_t clock);
