// The encoder of the compressed samples, built on the decoder tables and the decoder's own
// step, so that encoding and playing cannot disagree.

#include <cstdlib>

#include "adpcm.h"

namespace adpcm {
namespace {

constexpr std::int32_t kValuePerLevel = 256;  // a decoded value is 256 x the 8-bit level
constexpr std::uint8_t kSilenceLevel = 128;

DecoderState starting_decoder(std::uint8_t sample_flags) {
  return {0, 0, kAdpcmCentre, (sample_flags * 2) & kDecoderStateMask};
}

// The code whose decoded level comes closest to `level`; the decoder is moved on by it.
int closest_code(int code_bits, std::uint8_t level, DecoderState& decoder) {
  int best_code = 0;
  DecoderState best_decoder = decoder;
  std::int32_t best_distance = -1;
  for (int code = 0; code < (1 << code_bits); ++code) {
    DecoderState trial = decoder;
    apply_code(row_of_code(code_bits, code), trial);
    const std::int32_t distance = std::abs(trial.value - level * kValuePerLevel);
    if (best_distance < 0 || distance < best_distance) {
      best_code = code;
      best_decoder = trial;
      best_distance = distance;
    }
  }
  decoder = best_decoder;
  return best_code;
}

// Sample i of a block sits in pass i / 256 of byte i % 256; the first pass takes the highest bits.
void put_code(std::vector<std::uint8_t>& data, int code_bits, std::size_t sample, int code) {
  const std::size_t per_block = static_cast<std::size_t>(samples_per_block(code_bits));
  const std::size_t within = sample % per_block;
  const std::size_t byte = sample / per_block * kSampleBlockBytes + within % kSampleBlockBytes;
  const int pass = static_cast<int>(within / kSampleBlockBytes);
  data[byte] |= static_cast<std::uint8_t>(code << (kBitsPerByte - code_bits * (pass + 1)));
}

}  // namespace

std::vector<std::uint8_t> encode(int code_bits, std::uint8_t sample_flags,
                                 std::span<const std::uint8_t> levels) {
  adpcm_build_tables();
  const std::size_t per_block = static_cast<std::size_t>(samples_per_block(code_bits));
  const std::size_t blocks = (levels.size() + per_block - 1) / per_block;
  std::vector<std::uint8_t> data(blocks * kSampleBlockBytes, 0);
  DecoderState decoder = starting_decoder(sample_flags);
  for (std::size_t sample = 0; sample < blocks * per_block; ++sample) {
    const std::uint8_t level = sample < levels.size() ? levels[sample] : kSilenceLevel;
    put_code(data, code_bits, sample, closest_code(code_bits, level, decoder));
  }
  return data;
}

std::vector<std::uint8_t> decode_levels(int code_bits, std::uint8_t sample_flags,
                                        std::span<const std::uint8_t> data, std::size_t count) {
  adpcm_build_tables();
  PcmSources sources{};
  sources.sample_image = data.data();
  sources.sample_image_size = data.size();
  std::vector<std::int32_t> values(count);
  DecoderState decoder = starting_decoder(sample_flags);
  decode(code_bits, sources, static_cast<int>(count), values.data(), decoder);
  std::vector<std::uint8_t> levels(count);
  for (std::size_t index = 0; index < count; ++index) {
    levels[index] = static_cast<std::uint8_t>(values[index] / kValuePerLevel);
  }
  return levels;
}

}  // namespace adpcm
