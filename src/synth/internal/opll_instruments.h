#pragma once
// Instruments as the eight bytes that registers 0x00-0x07 hold, and their decoding into a
// modulator and a carrier patch half.

#include <array>
#include <cstdint>

#include "synth/opll_chip.h"

namespace opll {

inline constexpr int kInstrumentByteCount = 8;
using InstrumentBytes = std::array<std::uint8_t, kInstrumentByteCount>;

// The instruments the chip loads at creation; 0 is the user instrument, all zero.
extern const std::array<InstrumentBytes, kInstrumentCount> kBuiltinInstruments;

// Stores the fields that instrument byte `index` (0..7) carries. The carrier half's tl and fb
// are in no byte and stay untouched.
void decode_instrument_byte(OpllPatch& modulator, OpllPatch& carrier, int index,
                            std::uint8_t value);

}  // namespace opll
