#pragma once
// Reads the sound of a WAV file (integer PCM of 8 to 32 bits, or 32-bit float) as mono
// samples from -1 to 1, the channels averaged.

#include <filesystem>
#include <string>
#include <vector>

struct WavSound {
  int rate = 0;
  std::vector<double> samples;
  std::string error;  // empty on success
};

WavSound read_wav_file(const std::filesystem::path& path);

// The sound resampled to `rate` by linear interpolation.
std::vector<double> resampled(const WavSound& sound, int rate);
