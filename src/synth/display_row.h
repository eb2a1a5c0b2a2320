#pragma once
// One channel row of the text screen as a tick leaves it: a note name, a level and a lit
// keyboard key. The PCM voices fill their own rows while they render; the driver fills the
// PSG and FM rows, and the screen draws them all.

#include <cmath>
#include <cstdint>

struct DisplayRow {
  char name[4];        // a note name or "----"
  std::uint8_t level;  // 0..24
  std::uint8_t key;    // keyboard key 0..71; any larger value lights no key
};

static_assert(sizeof(DisplayRow) == 6);

// The screen's channel rows, one per channel: PSG A-C, FM 1-9 (in rhythm mode FM 7-9 stand for
// the drums those channels play), PCM 1-8.
inline constexpr int kDisplayRows = 20;
inline constexpr int kFirstFmDisplayRow = 3;
inline constexpr int kFirstPcmDisplayRow = 12;

// A set of channels, bit r standing for the channel of display row r.
using ChannelSet = std::uint32_t;
inline constexpr ChannelSet kEveryChannel = (ChannelSet{1} << kDisplayRows) - 1;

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
