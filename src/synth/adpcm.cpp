// The ADPCM decoder tables and the decoders of the 2-bit and 4-bit compressed samples.
//
// Each code names a sign and a magnitude. Per decoder state the magnitudes have levels that
// grow geometrically from state to state; after a code the state moves by the magnitude's
// state step. A decoded sample moves half way from the last sample to 128 + level.

#include <algorithm>
#include <cstddef>
#include <span>

#include "adpcm.h"

namespace adpcm {
namespace {

// How one table is built.
struct TableRecipe {
  double start_level;             // level of the largest magnitude in state 0
  double ratio;                   // growth of the level from one state to the next
  std::span<const int> weights;   // per mille of the state's level, by magnitude
  std::span<const int> state_steps;  // change of state after each magnitude
};

constexpr int kTwoBitWeights[] = {333, 1000};
constexpr int kTwoBitStateSteps[] = {-1, +1};
constexpr int kFourBitWeights[] = {50, 150, 250, 350, 450, 600, 750, 1000};
constexpr int kFourBitStateSteps[] = {-1, 0, +1, 0, -1, 0, 0, +1};

constexpr TableRecipe kTwoBitRecipe{1.0, 1.29, kTwoBitWeights, kTwoBitStateSteps};
constexpr TableRecipe kFourBitRecipe{7.0, 1.19, kFourBitWeights, kFourBitStateSteps};

constexpr int kMaxStates = 16;
constexpr int kMaxMagnitudes = 8;
constexpr int kHighestLevel = 125;  // no state starts above this level
constexpr double kPerMille = 1000.0;
constexpr std::int32_t kUnusedEntry = -1;
constexpr std::int32_t kLevelUnit = 256;  // one step of v in a decoded value

Tables built_tables;

using LevelGrid = std::array<std::array<int, kMaxMagnitudes>, kMaxStates>;

// The level of every magnitude in every state; returns the number of states.
int compute_levels(const TableRecipe& recipe, LevelGrid& levels) {
  double level = recipe.start_level;
  int previous_whole = static_cast<int>(level);
  int states = 0;
  while (static_cast<int>(level) <= kHighestLevel && states < kMaxStates) {
    for (std::size_t magnitude = 0; magnitude < recipe.weights.size(); ++magnitude) {
      levels[states][magnitude] =
          static_cast<int>(recipe.weights[magnitude] / kPerMille * level + 0.5);
    }
    while (static_cast<int>(level) == previous_whole) level *= recipe.ratio;
    previous_whole = static_cast<int>(level);
    ++states;
  }
  return states;
}

int next_state(const TableRecipe& recipe, int state, int magnitude, int states) {
  return std::clamp(state + recipe.state_steps[magnitude], 0, states - 1);
}

void write_next_states(std::span<Row> rows, const TableRecipe& recipe, int states) {
  const int magnitudes = static_cast<int>(recipe.weights.size());
  for (int state = 0; state < states; ++state) {
    for (int magnitude = 0; magnitude < magnitudes; ++magnitude) {
      const std::int32_t next = 2 * next_state(recipe, state, magnitude, states);
      rows[magnitude][2 * state + 1] = next;
      rows[magnitude + magnitudes][2 * state + 1] = next;
    }
  }
}

// The deltas of one state. Magnitudes that lead to the same next state get strictly
// increasing levels, so that no two codes of a state decode alike; a group whose first level
// is 0 gives its first positive code the level above the group's last.
void write_deltas(std::span<Row> rows, const TableRecipe& recipe, const LevelGrid& levels,
                  int state, int states) {
  const int magnitudes = static_cast<int>(recipe.weights.size());
  for (int target = 0; target < states; ++target) {
    int members[kMaxMagnitudes];
    int member_levels[kMaxMagnitudes];
    int count = 0;
    for (int magnitude = 0; magnitude < magnitudes; ++magnitude) {
      if (next_state(recipe, state, magnitude, states) != target) continue;
      members[count] = magnitude;
      member_levels[count] = levels[state][magnitude];
      if (count > 0) {
        member_levels[count] = std::max(member_levels[count], member_levels[count - 1] + 1);
      }
      ++count;
    }
    for (int member = 0; member < count; ++member) {
      rows[members[member]][2 * state] = kAdpcmCentre + member_levels[member] * kLevelUnit;
      rows[members[member] + magnitudes][2 * state] =
          kAdpcmCentre - member_levels[member] * kLevelUnit;
    }
    if (count > 0 && member_levels[0] == 0) {
      rows[members[0]][2 * state] = kAdpcmCentre + (member_levels[count - 1] + 1) * kLevelUnit;
    }
  }
}

void build_table(std::span<Row> rows, const TableRecipe& recipe) {
  for (Row& row : rows) row.fill(kUnusedEntry);
  LevelGrid levels{};
  const int states = compute_levels(recipe, levels);
  write_next_states(rows, recipe, states);
  for (int state = 0; state < states; ++state) write_deltas(rows, recipe, levels, state, states);
}

// The samples from the decoder's position to the end of its pass over the block, at most
// `most`: a block is played once per code position of its bytes, the highest bits in the first
// pass.
int samples_left_in_pass(const DecoderState& decoder, int most) {
  return std::min(most, kSampleBlockBytes - decoder.block_step % kSampleBlockBytes);
}

// `count` bytes from the decoder's data offset, in place when they lie inside the image,
// otherwise read into `copy` (bytes beyond the image read as 0).
const std::uint8_t* pass_bytes(const PcmSources& sources, const DecoderState& decoder, int count,
                               std::array<std::uint8_t, kSampleBlockBytes>& copy) {
  const auto offset = static_cast<std::uint64_t>(decoder.data_offset);
  const std::size_t size = sources.sample_image_size;
  if (offset <= size && static_cast<std::uint64_t>(count) <= size - offset) return sources.sample_image + offset;
  for (int byte = 0; byte < count; ++byte) copy[byte] = sample_image_byte(sources, offset + static_cast<std::uint64_t>(byte));
  return copy.data();
}

// `count` bytes on; at the end of a pass back to the start of the block, after the last pass
// on to the next block.
void advance(int code_bits, int count, DecoderState& decoder) {
  decoder.data_offset += count;
  decoder.block_step += count;
  if (decoder.block_step % kSampleBlockBytes == 0) decoder.data_offset -= kSampleBlockBytes;
  if (decoder.block_step == samples_per_block(code_bits)) {
    decoder.data_offset += kSampleBlockBytes;
    decoder.block_step = 0;
  }
}

// How far a pass shifts each byte left before its code is taken from the bits above the
// byte's own eight: the pass's code comes to stand there. A block step that the other decoder
// left (a start state that the tables do not hold leads to a state without the 2-bit flag)
// can take the 4-bit decoder past its last pass; there the shift leaves no bit of the byte
// in the code, which reads 0, and it goes no further, so that it stays within the int.
template <int kCodeBits>
int code_shift_of_pass(int pass) {
  constexpr int kShiftPastTheByte = kBitsPerByte + kCodeBits;
  return std::min(kCodeBits * pass + kCodeBits, kShiftPastTheByte);
}

template <int kCodeBits>
void decode_codes(const PcmSources& sources, int count, std::int32_t* out, DecoderState& decoder) {
  constexpr int kCodeMask = (1 << kCodeBits) - 1;
  std::array<std::uint8_t, kSampleBlockBytes> copy;
  for (int sample = 0; sample < count;) {
    const int run = samples_left_in_pass(decoder, count - sample);
    const int code_shift = code_shift_of_pass<kCodeBits>(decoder.block_step / kSampleBlockBytes);
    const std::uint8_t* bytes = pass_bytes(sources, decoder, run, copy);
    for (int index = 0; index < run; ++index) {
      const int code = ((bytes[index] << code_shift) >> kBitsPerByte) & kCodeMask;
      apply_code(row_of_code(kCodeBits, code), decoder);
      out[sample + index] = decoder.value;
    }
    advance(kCodeBits, run, decoder);
    sample += run;
  }
}

}  // namespace

const Tables& tables() { return built_tables; }

void decode(int code_bits, const PcmSources& sources, int count, std::int32_t* out,
            DecoderState& decoder) {
  if (code_bits == kTwoBit) {
    decode_codes<kTwoBit>(sources, count, out, decoder);
  } else {
    decode_codes<kFourBit>(sources, count, out, decoder);
  }
}

}  // namespace adpcm

void adpcm_build_tables() {
  adpcm::build_table(adpcm::built_tables.two_bit, adpcm::kTwoBitRecipe);
  adpcm::build_table(adpcm::built_tables.four_bit, adpcm::kFourBitRecipe);
}
