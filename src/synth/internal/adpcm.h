#pragma once
// The ADPCM decoder tables, the two decoders (2-bit and 4-bit codes) and the bounded reader of
// the sample image that every PCM voice reads through.

#include <array>
#include <cstdint>

#include "synth/adpcm_codec.h"
#include "synth/sound_generation.h"

namespace adpcm {

// Bit 8 of a voice's decoder state selects the 2-bit decoder; bits 0-7 are the table state.
inline constexpr std::int32_t kTwoBitDecoderFlag = 0x100;
inline constexpr std::int32_t kDecoderStateMask = 0xFF;

// A data byte holds 8 / code bits codes, the first in its highest bits.
inline constexpr int kBitsPerByte = 8;

// A table row: for each even state p, entry p is the delta added to the value (0x8000 + 256 x
// level) and entry p + 1 the next state. Entries past the last state hold -1.
inline constexpr int kRowEntries = 256;
using Row = std::array<std::int32_t, kRowEntries>;

// Rows 0..K-1 hold the positive deltas of magnitudes 0..K-1, rows K..2K-1 the negative ones;
// a code with its top bit set is positive: row = code XOR K.
struct Tables {
  std::array<Row, 1 << kTwoBit> two_bit;
  std::array<Row, 1 << kFourBit> four_bit;
};

// The tables built by adpcm_build_tables().
const Tables& tables();

// Where a decoder stands: the next data byte, the step inside the current block, the last
// sample (256 x v, v = 0..255) and the table state.
struct DecoderState {
  std::int32_t data_offset;
  std::int32_t block_step;
  std::int32_t value;
  std::int32_t state;
};

// Samples one 256-byte block holds: 1024 of 2-bit codes, 512 of 4-bit codes.
constexpr int samples_per_block(int code_bits) { return kSampleBlockBytes * 8 / code_bits; }

inline constexpr std::int32_t kDecodedValueMask = 0x1FE00;
// A table row index of a state's delta; states are even. Masking keeps a state outside the
// table (bad sample flags can start one there) inside the row.
inline constexpr std::int32_t kStateEntryMask = 0xFE;

// Applies one code's row to the decoder: the value moves half way from the last sample to
// 128 + the code's level, and the state moves on.
inline void apply_code(const Row& row, DecoderState& decoder) {
  const std::int32_t entry = decoder.state & kStateEntryMask;
  decoder.value = ((decoder.value + row[entry]) & kDecodedValueMask) >> 1;
  decoder.state = row[entry + 1];
}

// The table row of a code: codes with their top bit set are positive.
inline const Row& row_of_code(int code_bits, int code) {
  const Tables& all = tables();
  const int positive_bit = 1 << (code_bits - 1);
  return code_bits == kTwoBit ? all.two_bit[code ^ positive_bit] : all.four_bit[code ^ positive_bit];
}

// Decodes `count` samples of `code_bits`-bit codes into `out`, advancing `decoder`.
void decode(int code_bits, const PcmSources& sources, int count, std::int32_t* out,
            DecoderState& decoder);

}  // namespace adpcm

// The byte at `offset` of the sample image; bytes at or beyond its end read as 0, as the zero
// padding after the companion data does.
inline std::uint8_t sample_image_byte(const PcmSources& sources, std::uint64_t offset) {
  return offset < sources.sample_image_size ? sources.sample_image[offset] : 0;
}
