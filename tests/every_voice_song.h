#pragma once
// A song that keeps every kind of voice busy, with its companion sample data. The export
// tests guard the rendered audio with it; the fuzzers start from it.

#include <cmath>
#include <cstdint>
#include <vector>

#include "song_builder.h"

// PSG tone, noise and envelope, FM melody and drums, and PCM voices in all three modes, for
// `ticks` ticks; then the end command.
inline SongBuilder every_voice_song(int ticks) {
  SongBuilder song;
  song.companion_name = "EVERY";
  song.pcm_voice_count = 3;
  song.sample_mask = 0x02;
  song.adpcm_mask = 0x04;
  song.samples = {{1, 245, 0, "WAVE"}, {4, 245, 0, "LOOP"}, {2, 245, 0x00, "ADPC"}};
  // Sample 1's chain (from byte 6): blocks 1-4, then its first end entry (bytes 14-15)
  // becomes a jump back two entries (J = 0xFFFD - 2 * 2).
  song.loop_markers = {{0x3000 + 15, 0xF9, 0xFF}};
  song.command({0x40, 0xFE, 0x48, 0x0F,               // PSG A: 440 Hz
                0x47, 0xA8, 0x46, 0x05, 0x49, 0x0C,                 // PSG B: noise too
                0x44, 0x80, 0x4B, 0x20, 0x4A, 0x10, 0x4D, 0x0E,     // PSG C: envelope
                0x30, 0x13, 0x10, 0xAB, 0x20, 0x19,                 // FM 1: instrument 1
                0x36, 0x03, 0x37, 0x33, 0x38, 0x33, 0x16, 0x20, 0x26, 0x05, 0x0E, 0x3F,  // drums
                0x80, 0x3F, 0x00, 0x00, 0x02,                       // waveform voice 0
                0xA1, 0x3F, 0x01, 0x40,                             // sample voice 1, looped
                0xCA});
  song.command({0x40, 0x02});  // ADPCM voice 2: volume 0x40, sample 2 (read straight from the stream)
  song.end_tick();
  for (int tick = 1; tick < ticks; ++tick) {
    if (tick % 20 == 0) song.command({0x0E, 0x20, 0x0E, 0x3F, 0x40, static_cast<std::uint8_t>(0x80 + tick % 64)});
    song.end_tick();
  }
  song.command({0xFE});
  return song;
}

// The companion file of every_voice_song: a sine waveform, the looped sample's four blocks
// and the ADPCM sample's two.
inline std::vector<std::uint8_t> every_voice_samples() {
  std::vector<std::uint8_t> data(8 * 256);
  for (int index = 0; index < 256; ++index) {
    data[index] = static_cast<std::uint8_t>(128 + 100 * std::sin(index * 2 * M_PI / 256));
  }
  for (int index = 256; index < 5 * 256; ++index) data[index] = static_cast<std::uint8_t>((index * 7) & 0xFF);
  for (int index = 5 * 256; index < 7 * 256; ++index) data[index] = static_cast<std::uint8_t>(index * 37);
  return data;
}
