#include "platform/sdl_wave_device.h"

#include <SDL.h>

#include "platform/sdl_lifetime.h"
#include "synth/output_format.h"

namespace {

// SDL takes this many frames from the queue at a time (about 23 ms): small enough that a
// played buffer is noticed soon after its last frame has gone.
constexpr Uint16 kDeviceChunkFrames = 1024;

}  // namespace

SdlWaveDevice::~SdlWaveDevice() { close(); }

std::string SdlWaveDevice::open(int channels) {
  close();
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return SDL_GetError();
  SDL_AudioSpec wanted{};
  wanted.freq = kOutputRate;
  wanted.format = AUDIO_S16LSB;
  wanted.channels = static_cast<Uint8>(channels);
  wanted.samples = kDeviceChunkFrames;
  // No changes allowed: SDL converts to whatever the hardware wants.
  device = SDL_OpenAudioDevice(nullptr, 0, &wanted, nullptr, 0);
  if (device == 0) {
    std::string error = SDL_GetError();
    quitSdlSubsystems(SDL_INIT_AUDIO);
    return error;
  }
  return {};
}

std::string SdlWaveDevice::write(int header, const std::uint8_t* bytes, std::size_t length) {
  if (SDL_QueueAudio(device, bytes, static_cast<Uint32>(length)) != 0) return SDL_GetError();
  // The device opens paused and starts with the first buffer, so that it never plays a chunk
  // of silence before the song (a busy machine may be slow to hand the first one over).
  SDL_PauseAudioDevice(device, 0);
  queuedBuffers.push_back({header, length});
  queuedBufferBytes += length;
  return {};
}

std::vector<int> SdlWaveDevice::pollCompletedHeaders() {
  std::vector<int> completed;
  if (device == 0) return completed;
  const std::size_t stillQueued = SDL_GetQueuedAudioSize(device);
  while (!queuedBuffers.empty() && stillQueued <= queuedBufferBytes - queuedBuffers.front().length) {
    completed.push_back(queuedBuffers.front().header);
    queuedBufferBytes -= queuedBuffers.front().length;
    queuedBuffers.pop_front();
  }
  return completed;
}

void SdlWaveDevice::reset() {
  if (device != 0) SDL_ClearQueuedAudio(device);
  queuedBuffers.clear();
  queuedBufferBytes = 0;
}

void SdlWaveDevice::close() {
  if (device == 0) return;
  reset();
  SDL_CloseAudioDevice(device);
  device = 0;
  quitSdlSubsystems(SDL_INIT_AUDIO);
}
