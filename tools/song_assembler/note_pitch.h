#pragma once
// Note names and the pitch values that each sound source takes for a note. A note name is a
// letter a-g, an optional '#' (sharp) or 'b' (flat) and an octave: c4 is middle C, a4 440 Hz.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Semitones from c0; a4 is 57.
std::optional<int> parse_note_name(std::string_view name);
std::string note_name(int note);
double note_frequency(int note);

// PSG tone period, PCM waveform period word, and YM2413 block and F-number of a frequency.
int psg_period_of(double frequency);
int waveform_period_of(double frequency);
struct FmFrequency {
  int block;  // 0-7
  int fnum;   // 9 bits
};
FmFrequency fm_frequency_of(double frequency);

// FM stream pitch bytes (the FM pitch table). Written as the note whose pitch byte is nearest
// to the note, with a step offset for the bytes between ("c4", "c4+1", "e5-1"), or as "p"
// and the byte ("p0").
std::optional<std::uint8_t> parse_stream_pitch(std::string_view text);
std::string stream_pitch_name(std::uint8_t pitch);
