// Builds the PSG's noise bits and envelope waveforms once, into static storage.

#include <algorithm>
#include <cmath>
#include <iterator>

#include "psg_tables.h"
#include "synth/sound_generation.h"

namespace {

// About 1.41421356 to the power 1/256 (as a double, a hair above 2^(1/512)): the ramp climbs
// 3 dB every 256 entries, as the volume levels do per level.
constexpr double kRampBase = 1.0013547198921082;

// The 17-bit noise shift register: its start value and the bits its output bit feeds back.
constexpr std::uint32_t kNoiseSeed = 1;
constexpr std::uint32_t kNoiseTapLow = 0x2000;
constexpr std::uint32_t kNoiseTapHigh = 0x10000;

// What a quarter of an envelope shape holds: the ramp, the ramp backwards, 0 or 255.
enum class Quarter { kRise, kFall, kZero, kFull };
using enum Quarter;
using ShapeQuarters = Quarter[kPsgEnvelopeQuarters];

constexpr ShapeQuarters kShapeQuarters[kPsgEnvelopeShapeCount] = {
    {kFall, kZero, kZero, kZero},  // 0
    {kFall, kZero, kZero, kZero},  // 1
    {kFall, kZero, kZero, kZero},  // 2
    {kFall, kZero, kZero, kZero},  // 3
    {kRise, kZero, kZero, kZero},  // 4
    {kRise, kZero, kZero, kZero},  // 5
    {kRise, kZero, kZero, kZero},  // 6
    {kRise, kZero, kZero, kZero},  // 7
    {kFall, kFall, kFall, kFall},  // 8
    {kFall, kZero, kZero, kZero},  // 9
    {kFall, kRise, kFall, kRise},  // 10
    {kFall, kFull, kFull, kFull},  // 11
    {kRise, kRise, kRise, kRise},  // 12
    {kRise, kFull, kFull, kFull},  // 13
    {kRise, kFall, kRise, kFall},  // 14
    {kRise, kZero, kZero, kZero},  // 15
};

// Several shapes have the same quarters; each distinct shape's tables are built once, and
// every shape reads those of the first shape with its quarters.
constexpr bool same_quarters(const ShapeQuarters& a, const ShapeQuarters& b) {
  for (int quarter = 0; quarter < kPsgEnvelopeQuarters; ++quarter) {
    if (a[quarter] != b[quarter]) return false;
  }
  return true;
}

constexpr int first_shape_like(int shape) {
  int first = 0;
  while (!same_quarters(kShapeQuarters[first], kShapeQuarters[shape])) ++first;
  return first;
}

struct DistinctShapes {
  int count = 0;
  int of_shape[kPsgEnvelopeShapeCount] = {};  // the distinct shape each shape reads
  int first_shape[kPsgEnvelopeShapeCount] = {};  // a shape of each distinct one
};

constexpr DistinctShapes kDistinctShapes = [] {
  DistinctShapes distinct;
  for (int shape = 0; shape < kPsgEnvelopeShapeCount; ++shape) {
    const int first = first_shape_like(shape);
    if (first == shape) {
      distinct.first_shape[distinct.count] = shape;
      distinct.of_shape[shape] = distinct.count++;
    } else {
      distinct.of_shape[shape] = distinct.of_shape[first];
    }
  }
  return distinct;
}();

std::uint8_t g_noise_table[kPsgNoiseTableSize];
std::uint8_t g_envelope_ramp[kPsgEnvelopeRampLength];
std::uint8_t g_envelope_table[kDistinctShapes.count][kPsgEnvelopeShapeLength];
std::uint16_t g_envelope_run_lengths[kDistinctShapes.count][kPsgEnvelopeShapeLength];
bool g_tables_built = false;

void build_noise_table() {
  std::uint32_t shift_register = kNoiseSeed;
  for (std::uint8_t& entry : g_noise_table) {
    const std::uint32_t bit = shift_register & 1;
    entry = static_cast<std::uint8_t>(bit);
    shift_register = (shift_register >> 1) ^ (bit * kNoiseTapLow) ^ (bit * kNoiseTapHigh);
  }
}

// Each entry is its own power of the base (not a running product), so that rounding does
// not accumulate along the ramp.
void build_envelope_ramp() {
  g_envelope_ramp[0] = 0;
  for (int i = 1; i < kPsgEnvelopeRampLength; ++i) {
    g_envelope_ramp[i] = static_cast<std::uint8_t>(std::pow(kRampBase, i));
  }
}

void fill_quarter(std::uint8_t* entries, Quarter kind) {
  switch (kind) {
    case kRise:
      std::copy(std::begin(g_envelope_ramp), std::end(g_envelope_ramp), entries);
      return;
    case kFall:
      std::reverse_copy(std::begin(g_envelope_ramp), std::end(g_envelope_ramp), entries);
      return;
    case kZero:
      std::fill_n(entries, kPsgEnvelopeRampLength, 0);
      return;
    case kFull:
      break;
  }
  std::fill_n(entries, kPsgEnvelopeRampLength, kPsgEnvelopeFull);
}

void build_envelope_table() {
  for (int distinct = 0; distinct < kDistinctShapes.count; ++distinct) {
    const ShapeQuarters& quarters = kShapeQuarters[kDistinctShapes.first_shape[distinct]];
    for (int quarter = 0; quarter < kPsgEnvelopeQuarters; ++quarter) {
      fill_quarter(g_envelope_table[distinct] + quarter * kPsgEnvelopeRampLength, quarters[quarter]);
    }
  }
}

// How many positions on from the shape's last entry the value first differs from it: past the
// end the repeating half plays again, so within one repeat or never.
int run_after_end(const std::uint8_t* entries) {
  const std::uint8_t last = entries[kPsgEnvelopeShapeLength - 1];
  for (int offset = 0; offset < kPsgEnvelopeRepeatLength; ++offset) {
    if (entries[kPsgEnvelopeRepeatLength + offset] != last) return offset + 1;
  }
  return kPsgEnvelopeHoldsForEver;
}

// Walks each shape backwards from its end: an entry's run ends at the next entry when that one
// differs, otherwise one position after the next entry's run.
void build_envelope_run_lengths() {
  for (int distinct = 0; distinct < kDistinctShapes.count; ++distinct) {
    const std::uint8_t* entries = g_envelope_table[distinct];
    std::uint16_t* runs = g_envelope_run_lengths[distinct];
    runs[kPsgEnvelopeShapeLength - 1] = static_cast<std::uint16_t>(run_after_end(entries));
    for (int position = kPsgEnvelopeShapeLength - 2; position >= 0; --position) {
      const std::uint16_t next_run = runs[position + 1];
      const bool holds_on = entries[position + 1] == entries[position];
      if (!holds_on) {
        runs[position] = 1;
      } else {
        runs[position] = next_run == kPsgEnvelopeHoldsForEver ? kPsgEnvelopeHoldsForEver : static_cast<std::uint16_t>(next_run + 1);
      }
    }
  }
}

}  // namespace

void psg_build_tables() {
  if (g_tables_built) return;
  build_noise_table();
  build_envelope_ramp();
  build_envelope_table();
  build_envelope_run_lengths();
  g_tables_built = true;
}

const std::uint8_t* psg_noise_table() { return g_noise_table; }

const std::uint8_t* psg_envelope_ramp() { return g_envelope_ramp; }

const std::uint8_t* psg_envelope_shape(int shape) { return g_envelope_table[kDistinctShapes.of_shape[shape]]; }

const std::uint16_t* psg_envelope_run_lengths(int shape) { return g_envelope_run_lengths[kDistinctShapes.of_shape[shape]]; }
