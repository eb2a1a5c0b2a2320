#pragma once
// The output's timing and format, the same in the stereo and the mono build.

// Songs advance at this many ticks per second; every per-tick sample count derives from it.
inline constexpr double kTicksPerSecond = 59.94;
// Frames per second of the output.
inline constexpr int kOutputRate = 44100;
// The WAV header in front of the output's frames.
inline constexpr int kWavHeaderBytes = 44;
