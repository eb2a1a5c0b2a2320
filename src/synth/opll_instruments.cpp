// Instrument bytes: the built-in set and how each byte spreads over the two patch halves.

#include "opll_instruments.h"

namespace opll {

// Row i holds instrument i's eight bytes in the order decode_instrument_byte takes them as indexes
// 0..7. Row 0 is all zero, so decoding it leaves every field it covers at 0.
const std::array<InstrumentBytes, kInstrumentCount> kBuiltinInstruments = {{
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},  //  0 user instrument
    {0x71, 0x61, 0x1E, 0x17, 0xD0, 0x78, 0x00, 0x17},  //  1
    {0x13, 0x41, 0x1A, 0x0D, 0xD8, 0xF7, 0x23, 0x13},  //  2
    {0x13, 0x01, 0x99, 0x00, 0xF2, 0xC4, 0x21, 0x23},  //  3
    {0x11, 0x61, 0x0E, 0x07, 0x8D, 0x64, 0x70, 0x27},  //  4
    {0x32, 0x21, 0x1E, 0x06, 0xE1, 0x76, 0x01, 0x28},  //  5
    {0x31, 0x22, 0x16, 0x05, 0xE0, 0x71, 0x00, 0x18},  //  6
    {0x21, 0x61, 0x1D, 0x07, 0x82, 0x81, 0x11, 0x07},  //  7
    {0x33, 0x21, 0x2D, 0x13, 0xB0, 0x70, 0x00, 0x07},  //  8
    {0x61, 0x61, 0x1B, 0x06, 0x64, 0x65, 0x10, 0x17},  //  9
    {0x41, 0x61, 0x0B, 0x18, 0x85, 0xF0, 0x81, 0x07},  // 10
    {0x33, 0x01, 0x83, 0x11, 0xEA, 0xEF, 0x10, 0x04},  // 11
    {0x17, 0xC1, 0x24, 0x07, 0xF8, 0xF8, 0x22, 0x12},  // 12
    {0x61, 0x50, 0x0C, 0x05, 0xD2, 0xF5, 0x40, 0x42},  // 13
    {0x01, 0x01, 0x55, 0x03, 0xE9, 0x90, 0x03, 0x02},  // 14
    {0x41, 0x41, 0x89, 0x03, 0xF1, 0xE4, 0xC0, 0x13},  // 15
    {0x01, 0x01, 0x18, 0x0F, 0xDF, 0xF8, 0x6A, 0x6D},  // 16 bass drum
    {0x01, 0x01, 0x00, 0x00, 0xC8, 0xD8, 0xA7, 0x68},  // 17 high hat / snare drum
    {0x05, 0x01, 0x00, 0x00, 0xF8, 0xAA, 0x59, 0x55},  // 18 tom-tom / top cymbal
}};

namespace {

std::uint32_t bit(std::uint8_t value, int position) { return (value >> position) & 1u; }
std::uint32_t high_nibble(std::uint8_t value) { return value >> 4; }
std::uint32_t low_nibble(std::uint8_t value) { return value & 0x0Fu; }
// Bits 7-6 give 0..3, the whole ksl range.
std::uint32_t key_scale_level_bits(std::uint8_t value) { return value >> 6; }

// Bytes 0 and 1: am (7), vib (6), eg_type (5), ksr (4), mult (3-0).
void decode_flags_and_multiple(OpllPatch& half, std::uint8_t value) {
  // For example, 0xA3 gives am 1, vib 0, eg_type 1 (sustained), ksr 0 and mult 3.
  half.am = bit(value, 7);
  half.vib = bit(value, 6);
  half.eg_type = bit(value, 5);
  half.ksr = bit(value, 4);
  half.mult = low_nibble(value);
}

// Byte 2: modulator ksl (7-6), tl (5-0).
void decode_modulator_levels(OpllPatch& modulator, std::uint8_t value) {
  modulator.ksl = key_scale_level_bits(value);
  // The low six bits give 0..63; bits 7-6 went to ksl. For example, 0xC5 gives ksl 3 and tl 5.
  modulator.tl = value & 0x3Fu;
}

// Byte 3: carrier ksl (7-6), carrier wave (4), modulator wave (3), modulator fb (2-0).
void decode_waves_and_feedback(OpllPatch& modulator, OpllPatch& carrier, std::uint8_t value) {
  // This is the only byte that writes both halves. The carrier's ksl and wave come from here
  // because byte 2 covers only the modulator, and no byte writes a carrier's tl or fb.
  carrier.ksl = key_scale_level_bits(value);
  carrier.wave = bit(value, 4);
  modulator.wave = bit(value, 3);
  modulator.fb = value & 0x07u;
}

// Bytes 4 and 5: ar (7-4), dr (3-0).
void decode_attack_decay(OpllPatch& half, std::uint8_t value) {
  half.ar = high_nibble(value);
  half.dr = low_nibble(value);
}

// Bytes 6 and 7: sl (7-4), rr (3-0).
void decode_sustain_release(OpllPatch& half, std::uint8_t value) {
  half.sl = high_nibble(value);
  half.rr = low_nibble(value);
}

}  // namespace

// Writes only the fields that byte `index` covers and leaves every other field as it was. A pair
// of halves therefore reflects an instrument only after indexes 0 through 7 have all been decoded
// into it.
void decode_instrument_byte(OpllPatch& modulator, OpllPatch& carrier, int index,
                            std::uint8_t value) {
  // There is no default case, so an index outside 0..7 changes neither half.
  switch (index) {
    case 0: decode_flags_and_multiple(modulator, value); break;
    case 1: decode_flags_and_multiple(carrier, value); break;
    case 2: decode_modulator_levels(modulator, value); break;
    // Byte 3 goes to both halves, unlike the paired bytes, which each write one half: even indexes
    // write the modulator and odd indexes the carrier.
    case 3: decode_waves_and_feedback(modulator, carrier, value); break;
    case 4: decode_attack_decay(modulator, value); break;
    case 5: decode_attack_decay(carrier, value); break;
    case 6: decode_sustain_release(modulator, value); break;
    case 7: decode_sustain_release(carrier, value); break;
  }
}

}  // namespace opll
