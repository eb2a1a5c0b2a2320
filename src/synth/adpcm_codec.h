#pragma once
// The 2-bit and 4-bit compressed samples that the ADPCM voices play: an encoder that writes
// 8-bit sample levels as codes the player's decoder turns back into nearly the same levels,
// and that decoder, to check what a voice will play.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace adpcm {

// Code widths of the two decoders.
inline constexpr int kTwoBit = 2;
inline constexpr int kFourBit = 4;

// Encodes `levels` (8-bit samples, 128 = silence) as `code_bits`-bit codes in whole 256-byte
// blocks, the last one padded with silence-keeping codes. `sample_flags` are the flags of the
// sample's table entry, whose low seven bits give the decoder's starting state. For every
// level the code chosen is the one whose decoded level comes closest to it.
std::vector<std::uint8_t> encode(int code_bits, std::uint8_t sample_flags,
                                 std::span<const std::uint8_t> levels);

// The first `count` 8-bit levels that the player's decoder makes of `data`, started as a
// voice starts a sample with these flags.
std::vector<std::uint8_t> decode_levels(int code_bits, std::uint8_t sample_flags,
                                        std::span<const std::uint8_t> data, std::size_t count);

}  // namespace adpcm
