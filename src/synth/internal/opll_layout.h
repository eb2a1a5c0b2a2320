#pragma once
// How the chip's channels, slots and flag bits are laid out; shared by the register model
// and the synthesis.

#include <cstdint>

namespace opll {

// ---- Slots of a channel, and the rhythm voices ----

constexpr int modulator_slot(int channel) { return 2 * channel; }
constexpr int carrier_slot(int channel) { return 2 * channel + 1; }

inline constexpr int kBassDrumChannel = 6;        // both slots: the bass drum
inline constexpr int kHighHatSnareChannel = 7;    // modulator: high hat, carrier: snare drum
inline constexpr int kTomTomCymbalChannel = 8;    // modulator: tom-tom, carrier: top cymbal
inline constexpr int kHighHatSlot = modulator_slot(kHighHatSnareChannel);
inline constexpr int kSnareDrumSlot = carrier_slot(kHighHatSnareChannel);
inline constexpr int kTomTomSlot = modulator_slot(kTomTomCymbalChannel);
inline constexpr int kTopCymbalSlot = carrier_slot(kTomTomCymbalChannel);
inline constexpr int kFirstRhythmInstrument = 16;  // channels 6, 7, 8 use 16, 17, 18

// ---- Slot value ranges ----

inline constexpr std::uint16_t kFnumMask = 0x1FF;  // F-numbers are 9 bits
inline constexpr std::uint32_t kMaxEgLevel = 127;  // the most attenuated envelope: silence

// ---- OpllSlot::type ----

// Set on carriers and on the single-slot rhythm voices: the slot uses the channel volume,
// goes to Release at key-off and clears phases when its envelope starts.
inline constexpr std::uint8_t kCarrierTypeBit = 1;
inline constexpr std::uint8_t kSingleSlotTypeBit = 2;
inline constexpr std::uint8_t kModulatorType = 0;
inline constexpr std::uint8_t kCarrierType = kCarrierTypeBit;
inline constexpr std::uint8_t kSingleRhythmSlotType = kCarrierTypeBit | kSingleSlotTypeBit;

// ---- OpllSlot::pending: derived values to recompute before the slot's next step ----

inline constexpr std::uint32_t kUpdateWaveTable = 1;
inline constexpr std::uint32_t kUpdateLevelOffset = 2;
inline constexpr std::uint32_t kUpdateKeyScaleRate = 4;
inline constexpr std::uint32_t kUpdateEnvelopeRate = 8;
inline constexpr std::uint32_t kUpdateAll = 255;
// What a new F-number or block changes.
inline constexpr std::uint32_t kUpdatePitchDependent =
    kUpdateLevelOffset | kUpdateKeyScaleRate | kUpdateEnvelopeRate;

// ---- OpllChip::test (register 0x0F) ----

inline constexpr std::uint8_t kTestEnvelopeZero = 1;  // every eg_level forced to 0
inline constexpr std::uint8_t kTestLfoHold = 2;       // both LFO phases held at 0
inline constexpr std::uint8_t kTestPhaseHold = 4;     // slot phases cleared every sample
inline constexpr std::uint8_t kTestLfoFast = 8;       // LFOs advance 1024 / 64 times faster

}  // namespace opll
