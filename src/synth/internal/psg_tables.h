#pragma once
// The PSG's envelope waveforms, precomputed by psg_build_tables and valid from then on.
// (The noise table is declared with the public PSG interface: songs without samples also
// play it as sample data.)

#include <cstdint>

// One envelope cycle, the chip's sixteen steps, spans this many entries: the ramp's length.
inline constexpr int kPsgEnvelopeRampLength = 4096;
inline constexpr int kPsgEnvelopeQuarters = 4;
inline constexpr int kPsgEnvelopeShapeLength = kPsgEnvelopeQuarters * kPsgEnvelopeRampLength;
inline constexpr int kPsgEnvelopeShapeCount = 16;
// The first half of a shape plays once after a restart; the second half repeats for ever.
inline constexpr int kPsgEnvelopeRepeatLength = kPsgEnvelopeShapeLength / 2;
inline constexpr std::uint8_t kPsgEnvelopeFull = 255;

// The rising ramp: entry i is 1.41421356^(i / 256) truncated, entry 0 is 0.
const std::uint8_t* psg_envelope_ramp();
// The kPsgEnvelopeShapeLength entries (0..255) of envelope shape `shape` (0..15).
const std::uint8_t* psg_envelope_shape(int shape);

// For each entry of shape `shape`, how many positions on the waveform first has another value,
// counting on past the shape's end as its repeating half plays again (position p >=
// kPsgEnvelopeShapeLength reads the entry of the repeating half at the same place of the
// repeat), or kPsgEnvelopeHoldsForEver. Zero, so that tables not yet built, whose waveforms
// are all zero too, hold for ever.
inline constexpr std::uint16_t kPsgEnvelopeHoldsForEver = 0;
const std::uint16_t* psg_envelope_run_lengths(int shape);
