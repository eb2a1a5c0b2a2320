#pragma once
// What the text screen shows of every channel for one rendered tick. The driver records one
// frame per tick; the screen later shows the frame of the tick being heard.

#include <cmath>
#include <cstdint>

#include "synth/output_format.h"

inline constexpr int kDisplayRows = 20;  // rows 0-2 PSG A-C, 3-11 FM 1-9, 12-19 PCM 1-8
inline constexpr int kFirstFmDisplayRow = 3;
inline constexpr int kFirstPcmDisplayRow = 12;
inline constexpr int kDisplayHistoryTicks = 75600;

struct DisplayRow {
  char name[4];        // a note name or "----"
  std::uint8_t level;  // 0..24
  std::uint8_t key;    // keyboard key 0..71; any larger value lights no key
};

struct DisplayFrame {
  DisplayRow rows[kDisplayRows];
};

static_assert(sizeof(DisplayRow) == 6 && sizeof(DisplayFrame) == 120);

inline constexpr int kNoNote = -1;
inline constexpr int kHighestNote = 107;  // o8b
inline constexpr std::uint8_t kNoKey = 255;
// The keyboard's leftmost key is note 12 (o1c).
inline constexpr int kKeyboardFirstNote = 12;
inline constexpr std::uint8_t kDisplayLevelMax = 24;

// The note nearest to a frequency in Hz: 12 x log2(f / 440) + 57, rounded half up.
inline int note_of_frequency(double frequency) {
  return static_cast<int>(std::log(frequency) / std::log(1.0594630943592953) - 48.376316 + 0.5);
}

// "o", the octave digit and two characters of the note's name ("o4c ", "o4c+"), or "----"
// for a note outside 0..107.
inline void note_name(int note, char* out) {
  static constexpr char kNames[] = "c c+d d+e f f+g g+a a+b ";
  if (note < 0 || note > kHighestNote) {
    out[0] = out[1] = out[2] = out[3] = '-';
    return;
  }
  out[0] = 'o';
  out[1] = static_cast<char>('0' + note / 12);
  out[2] = kNames[(note % 12) * 2];
  out[3] = kNames[(note % 12) * 2 + 1];
}

// The keyboard key of a note: note - 12 taken modulo 256 (so -1 gives 0xF3, lighting nothing).
inline std::uint8_t key_of_note(int note) { return static_cast<std::uint8_t>(note - kKeyboardFirstNote); }
