/*
 * Converts between note names, semitone numbers, frequencies and the pitch values of each sound
 * source, using equal temperament with A4 (note 57) at 440 Hz. FM stream pitch bytes have no
 * formula of their own: a table built on first use gives, for each of the 120 notes, the byte
 * whose frequency lies closest on a log scale. A byte is named by finding the note whose table
 * entry is nearest to it and writing the difference as a step offset, so naming and parsing agree.
 */
#include "note_pitch.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#include "driver/song_format.h"
#include "synth/opll_chip.h"
#include "synth/sound_generation.h"

namespace {

constexpr std::string_view kLetters = "cdefgab";
constexpr int kLetterSemitones[] = {0, 2, 4, 5, 7, 9, 11};
constexpr const char* kSemitoneNames[] = {"c", "c#", "d", "d#", "e", "f", "f#", "g", "g#", "a", "a#", "b"};
constexpr int kSemitonesPerOctave = 12;
// Octaves above this are rejected by parse_note_name, so note numbers run from 0 to 119 (kNotes).
constexpr int kHighestOctave = 9;
constexpr int kA4Note = 57;
constexpr double kA4Frequency = 440.0;
constexpr char kRawPitchPrefix = 'p';

// One F-number unit at block 0 in Hz.
constexpr double kFmHzPerFnumUnit =
    static_cast<double>(opll::kPlayerClock) / opll::kClocksPerSample / opll::kPhaseStepsPerCycle;
constexpr int kFmFnumLimit = 512;
constexpr int kFmHighestBlock = 7;
constexpr int kPsgHighestPeriod = 0xFFF;
constexpr int kWaveformHighestPeriod = 0xFFFE;  // 0xFFFF means no period

// The shifted high part holds the F-number's ninth bit in bit 0 and the block above it. For
// example, a high value of 5 gives 256 plus the low byte as F-number, and block 2, a factor of 4.
double stream_pitch_frequency(std::uint8_t pitch) {
  const int high = fm_pitch_high_part(pitch) >> 4;
  const int fnum = (high & 1) * 256 + kFmPitchFnumLow[pitch];
  return fnum * kFmHzPerFnumUnit * (1 << (high >> 1));
}

constexpr int kNotes = (kHighestOctave + 1) * kSemitonesPerOctave;

// The pitch byte whose frequency lies nearest to the note, in semitones.
std::uint8_t search_nearest_stream_pitch(int note) {
  const double target = note_frequency(note);
  int best = 1;
  // The search starts at 1, so byte 0 is never the nearest byte of any note. The comparison is
  // strict, so on a tie the lower byte is kept.
  for (int pitch = 1; pitch < 256; ++pitch) {
    if (std::abs(std::log2(stream_pitch_frequency(static_cast<std::uint8_t>(pitch)) / target)) <
        std::abs(std::log2(stream_pitch_frequency(static_cast<std::uint8_t>(best)) / target))) {
      best = pitch;
    }
  }
  return static_cast<std::uint8_t>(best);
}

std::uint8_t nearest_stream_pitch(int note) {
  // Built once, on the first call: 120 searches over 255 bytes each.
  static const std::array<std::uint8_t, kNotes> nearest = [] {
    std::array<std::uint8_t, kNotes> table{};
    for (int index = 0; index < kNotes; ++index) table[index] = search_nearest_stream_pitch(index);
    return table;
  }();
  // Notes outside 0..119 take the entry of the nearest end, so the neighbour checks in
  // note_of_stream_pitch may safely ask for note -1 or 120.
  return nearest[std::clamp(note, 0, kNotes - 1)];
}

// The note a pitch byte is written as: the note whose nearest byte is closest to it.
int note_of_stream_pitch(std::uint8_t pitch) {
  // The frequency gives a first guess in fractional semitones. Its neighbours are then checked
  // because the table, not the rounding, decides which note names the byte. A neighbour replaces
  // the guess only when its entry is strictly closer.
  const double semitones = std::log2(stream_pitch_frequency(pitch) / kA4Frequency) * kSemitonesPerOctave + kA4Note;
  int best = static_cast<int>(std::lround(semitones));
  for (int note = best - 1; note <= best + 1; ++note) {
    if (std::abs(nearest_stream_pitch(note) - pitch) < std::abs(nearest_stream_pitch(best) - pitch)) best = note;
  }
  return best;
}

// Digits only, with no sign. Input stops being read once the value passes 100000, which keeps the
// multiply within int.
std::optional<int> parse_integer(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int value = 0;
  for (char digit : text) {
    if (digit < '0' || digit > '9' || value > 100000) return std::nullopt;
    value = value * 10 + (digit - '0');
  }
  return value;
}

}  // namespace

std::optional<int> parse_note_name(std::string_view name) {
  if (name.empty()) return std::nullopt;
  const std::size_t letter = kLetters.find(name[0]);
  if (letter == std::string_view::npos) return std::nullopt;
  int semitone = kLetterSemitones[letter];
  std::size_t at = 1;
  // "c#4" gives 1 + 4 * 12 = 49 and "a4" gives 9 + 48 = 57. A flat "cb0" gives -1 and is rejected
  // below.
  if (at < name.size() && name[at] == '#') {
    ++semitone;
    ++at;
  } else if (at + 1 < name.size() && name[at] == 'b') {
    --semitone;
    ++at;
  }
  const std::optional<int> octave = parse_integer(name.substr(at));
  if (!octave || *octave > kHighestOctave) return std::nullopt;
  const int note = *octave * kSemitonesPerOctave + semitone;
  return note < 0 ? std::nullopt : std::optional<int>(note);
}

std::string note_name(int note) {
  // Names use sharps only. The note must not be negative, since it indexes the name table by its
  // remainder.
  return kSemitoneNames[note % kSemitonesPerOctave] + std::to_string(note / kSemitonesPerOctave);
}

double note_frequency(int note) {
  // For example, note 69 (a5) gives 440 * 2^(12/12) = 880 Hz.
  return kA4Frequency * std::pow(2.0, (note - kA4Note) / static_cast<double>(kSemitonesPerOctave));
}

int psg_period_of(double frequency) {
  // The PSG period falls as the frequency rises. Periods that would exceed 12 bits are capped at
  // 0xFFF.
  return std::min(kPsgHighestPeriod, static_cast<int>(std::lround(kPsgToneClock / frequency)));
}

int waveform_period_of(double frequency) {
  return std::min(kWaveformHighestPeriod, static_cast<int>(std::lround(frequency / kPcmHzPerPeriodUnit)));
}

FmFrequency fm_frequency_of(double frequency) {
  // The lowest block whose rounded F-number fits in 9 bits is taken, since a lower block leaves
  // the F-number more resolution. Frequencies too high for block 7 get the largest pair.
  for (int block = 0; block <= kFmHighestBlock; ++block) {
    const int fnum = static_cast<int>(std::lround(frequency / kFmHzPerFnumUnit / (1 << block)));
    if (fnum < kFmFnumLimit) return {block, fnum};
  }
  return {kFmHighestBlock, kFmFnumLimit - 1};
}

std::optional<std::uint8_t> parse_stream_pitch(std::string_view text) {
  if (!text.empty() && text[0] == kRawPitchPrefix) {
    const std::optional<int> pitch = parse_integer(text.substr(1));
    if (!pitch || *pitch > 255) return std::nullopt;
    return static_cast<std::uint8_t>(*pitch);
  }
  // A '+' or '-' after the name counts steps from the note's nearest byte: "c4+1" is
  // nearest_stream_pitch(48) + 1. The result must stay within 0-255.
  const std::size_t sign = text.find_first_of("+-");
  const std::optional<int> note = parse_note_name(text.substr(0, sign));
  if (!note) return std::nullopt;
  int steps = 0;
  if (sign != std::string_view::npos) {
    const std::optional<int> magnitude = parse_integer(text.substr(sign + 1));
    if (!magnitude) return std::nullopt;
    steps = text[sign] == '+' ? *magnitude : -*magnitude;
  }
  const int pitch = nearest_stream_pitch(*note) + steps;
  if (pitch < 0 || pitch > 255) return std::nullopt;
  return static_cast<std::uint8_t>(pitch);
}

std::string stream_pitch_name(std::uint8_t pitch) {
  // Byte 0 is never a table entry, so it is always written raw.
  if (pitch == 0) return kRawPitchPrefix + std::to_string(pitch);
  const int note = note_of_stream_pitch(pitch);
  const int steps = pitch - nearest_stream_pitch(note);
  // A pitch whose note falls outside the nameable range is written raw instead.
  if (note < 0 || note / kSemitonesPerOctave > kHighestOctave) return kRawPitchPrefix + std::to_string(pitch);
  if (steps == 0) return note_name(note);
  return note_name(note) + (steps > 0 ? "+" : "-") + std::to_string(std::abs(steps));
}
