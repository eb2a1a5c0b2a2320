#pragma once
// One emulated YM2413 (OPLL) FM sound chip: nine two-operator FM channels, or six FM channels
// plus five rhythm voices. Created with the input clock and the output rate; fed register
// writes; asked for one signed 16-bit mono sample per call.
//
// The records below are the whole chip state. Callers only hold a pointer and use the
// functions at the end; the fields are public so that tests can inspect them. The last fields
// of OpllSlot and OpllChip are values the synthesis derives from the others and keeps: a
// field changed directly, not through a register write, may take effect only at the next one.

#include <array>
#include <cstdint>

namespace opll {

inline constexpr std::uint32_t kPlayerClock = 3579545;  // Hz
inline constexpr std::uint32_t kPlayerRate = 49716;     // Hz: clock / 72, rounded
// The chip computes one sample every 72 input clocks, and a tone's phase runs through one
// cycle in 2^19 steps: F-number f at block b sounds at f x clock / 72 / 2^19 x 2^b Hz.
inline constexpr int kClocksPerSample = 72;
inline constexpr int kPhaseStepsPerCycle = 1 << 19;

inline constexpr int kRegisterCount = 64;
inline constexpr int kChannelCount = 9;
inline constexpr int kSlotCount = 18;        // slot 2n modulates slot 2n+1 (channel n)
inline constexpr int kInstrumentCount = 19;  // 0 user, 1..15 melodic, 16..18 rhythm
inline constexpr int kPatchHalfCount = 2 * kInstrumentCount;
inline constexpr int kOutputCount = 14;

// Indexes of OpllChip::channel_out beyond the nine FM channels.
inline constexpr int kBassDrumOutput = 9;
inline constexpr int kHighHatOutput = 10;
inline constexpr int kSnareDrumOutput = 11;
inline constexpr int kTomTomOutput = 12;
inline constexpr int kTopCymbalOutput = 13;

// Values of OpllSlot::envelope_pace: the trailing zero bits an envelope counter needs for the
// slot's envelope to move (counter 0 has 16), or kEnvelopeAtRest when it cannot move at all.
inline constexpr int kEnvelopePaceCount = 17;
inline constexpr std::uint8_t kEnvelopeAtRest = kEnvelopePaceCount;

// Values of OpllSlot::eg_state.
inline constexpr std::uint8_t kAttack = 0;
inline constexpr std::uint8_t kDecay = 1;
inline constexpr std::uint8_t kSustain = 2;
inline constexpr std::uint8_t kRelease = 3;
inline constexpr std::uint8_t kDamp = 4;  // the short fade to silence between key-on and Attack

}  // namespace opll

// One operator's half of an instrument.
struct OpllPatch {
  std::uint32_t tl;       // total level, 0..63 (0.75 dB steps); always 0 in a carrier half
  std::uint32_t fb;       // modulator feedback, 0..7; always 0 in a carrier half
  std::uint32_t eg_type;  // 1: sustained tone, 0: percussive
  std::uint32_t mult;     // frequency multiple, 0..15
  std::uint32_t ar;       // attack rate, 0..15
  std::uint32_t dr;       // decay rate, 0..15
  std::uint32_t sl;       // sustain level, 0..15
  std::uint32_t rr;       // release rate, 0..15
  std::uint32_t ksr;      // key scale rate, 0/1
  std::uint32_t ksl;      // key scale level, 0..3
  std::uint32_t am;       // tremolo on
  std::uint32_t vib;      // vibrato on
  std::uint32_t wave;     // 0 full sine, 1 half sine
};

// One operator.
struct OpllSlot {
  std::uint8_t number;                  // 0..17
  std::uint8_t type;                    // bit 0: carrier; bit 1: single-slot rhythm voice
  const OpllPatch* patch;               // a half of OpllChip::patches, or the all-zero patch
  // A modulator's latest and previous output, which its feedback reads; a carrier's output
  // goes straight to its channel, and these stay 0.
  std::array<std::int32_t, 2> output;
  const std::uint16_t* wave_table;      // full-sine or half-sine table, by patch->wave
  std::uint8_t keep_phase;              // 1: key-on does not clear the phase
  std::uint16_t block_fnum;             // block * 512 + F-number
  std::uint16_t fnum;                   // 9-bit F-number
  std::uint8_t block;                   // 3-bit block (octave)
  std::uint8_t eg_state;                // opll::kAttack .. opll::kDamp
  std::int32_t volume;                  // channel volume nibble * 4 (0..60)
  std::uint8_t key_on;                  // 1 while keyed on
  std::uint8_t sustain_on;              // sustain bit of the channel
  std::uint16_t level_offset;           // total level (or volume) plus key-scale level
  std::uint8_t ksr_value;               // key-scale-rate value, 0..15
  std::uint8_t rate_hi;                 // effective envelope rate, 0..15
  std::uint8_t rate_lo;                 // ksr_value & 3
  std::uint32_t rate_shift;             // counter shift that paces the envelope
  std::uint32_t eg_level;               // envelope attenuation, 0 loudest .. 127 silent
  std::uint32_t pending;                // derived values to recompute before the next step
  // Derived by the synthesis from the fields above, the patch and the LFOs, so that its
  // per-sample work reads no patch and repeats no commit. The first three are derived anew
  // before the first chip sample after any register write (OpllChip::settings_changed).
  std::uint32_t tremolo_mask;           // all ones when the slot sounds with tremolo, else 0
  std::uint32_t feedback_mask;          // all ones when the patch has feedback, else 0
  std::uint32_t feedback_shift;         // of the sum of the last two outputs: 9 - fb
  std::uint32_t rate_mask;              // (1 << rate_shift) - 1, set with rate_shift
  std::uint8_t envelope_pace;           // which counters can move the envelope (see the chip)
  // eg_level, level_offset and the tremolo depth together as added to a wave entry, or a
  // value that silences the slot; derived anew whenever one of them changes.
  std::uint32_t attenuation;
  // The slot's outputs for each entry of its wave at that attenuation, derived with it.
  const std::int16_t* attenuated_wave;
};

struct OpllChip {
  std::uint32_t clock;        // input clock, Hz
  std::uint32_t rate;         // requested output rate, Hz
  double output_rate;         // rate as a real number
  double chip_rate;           // clock / 72: chip samples per second
  double rate_acc;            // time accumulator of calc's request loop
  std::array<std::uint8_t, opll::kRegisterCount> regs;  // last value written (mirrors folded)
  std::uint8_t test;          // register 0x0F
  std::uint32_t key_bits;     // bit n: slot n keyed on
  std::uint8_t rhythm;        // 1 while rhythm mode is in force
  std::uint32_t eg_counter;   // +1 per chip sample; the low 16 bits pace the envelopes
  std::uint32_t pm_phase;     // vibrato LFO phase
  std::int32_t am_phase;      // tremolo LFO phase
  std::uint8_t am_level;      // current tremolo depth, 0..13
  std::uint32_t noise;        // noise shift register
  std::uint8_t short_noise;   // 0/1, from the high-hat and cymbal phases, in rhythm mode only
  std::array<std::int32_t, opll::kChannelCount> channel_patch;  // instrument of each channel
  std::array<OpllSlot, opll::kSlotCount> slots;
  // The slots' phase generators side by side, entry n for slot n, so that a sample steps them
  // all in vector lanes. phase_step is derived with the slots' cached values (before the first
  // chip sample after any register write) and whenever the vibrato column moves.
  std::array<std::uint32_t, opll::kSlotCount> phase;        // 19-bit phase accumulators
  std::array<std::uint32_t, opll::kSlotCount> phase_index;  // phase >> 9: index into the wave table
  std::array<std::uint32_t, opll::kSlotCount> phase_step;   // per chip sample, vibrato included
  std::array<OpllPatch, opll::kPatchHalfCount> patches;  // 2i modulator, 2i+1 carrier half
  // FM channels 0..8, then the rhythm voices.
  std::array<std::int16_t, opll::kOutputCount> channel_out;
  std::int16_t mix_out;       // last mixed sample
  // Bit i: channel_out[i] is left out of the mix (a listener's mute; the chip runs on as
  // before). 0 after creation; a reset leaves it alone.
  std::uint16_t muted_outputs;
  // 1: registers were written or instruments loaded since the slots' cached values were
  // derived.
  std::uint8_t settings_changed;
  std::uint32_t phase_step_column;  // vibrato column the slots' phase steps were derived for
  // Bit n: slot n commits its pending requests before its next step. Set for every slot with
  // requests after register writes and for a slot whose envelope changes state; a commit that
  // stops at base rate 0 leaves its requests pending but is not repeated until then.
  std::uint32_t commits_due;
  // Bit n of entry t: slot n's envelope can move at a counter with t trailing zero bits, as its
  // envelope_pace says. Derived with the paces.
  std::array<std::uint32_t, opll::kEnvelopePaceCount> paced_envelopes;
  // Bit n: slot n's envelope steps in the next chip sample whatever its pace.
  std::uint32_t envelopes_due;
  // Bit n: slot n's attenuation was derived anew during the latest chip sample.
  std::uint32_t attenuations_derived;
  // How many of the next chip samples are quiet, counted at the end of the latest one that
  // was not: samples in which no register write waits and neither an envelope nor an LFO
  // changes what the slots derive, so that only phases, noise and outputs move.
  std::uint32_t quiet_samples;
  // Set while this chip leads a twin (see calc_pair): the twin's own state then lags and only
  // its outputs follow. A register write, reset or single calc of either chip brings the twin
  // up to date first and parts them.
  OpllChip* twin;
  std::uint8_t leads_twin;  // 1: this chip runs, the twin follows
};

namespace opll {

// Builds the shared tables on first use, allocates and resets a chip and loads the built-in
// instruments. Returns nullptr when the chip cannot be allocated.
OpllChip* create(std::uint32_t clock, std::uint32_t rate);
void destroy(OpllChip* chip);
// Ignores a null chip.
void reset(OpllChip* chip);
// Registers 0x40 and above are ignored; 0x19-0x1F, 0x29-0x2F, 0x39-0x3F mirror 9 lower.
void write_register(OpllChip* chip, std::uint32_t reg, std::uint8_t data);
// One output sample.
std::int16_t calc(OpllChip* chip);
// `count` output samples into `samples`, the same as `count` calls of calc.
void calc_block(OpllChip* chip, std::int16_t* samples, int count);
// One output sample of each of two chips, the same as calc on each. Chips whose states differ
// only in their channel volumes (the low nibbles of 0x30-0x38, and in rhythm mode the high
// nibbles of 0x37 and 0x38), as a left and a right chip panned by volume do, share the work
// that does not depend on the volumes.
void calc_pair(OpllChip* left, OpllChip* right, std::int16_t& left_sample, std::int16_t& right_sample);
// `count` output samples of each of two chips, the same as `count` calls of calc_pair.
void calc_pair_block(OpllChip* left, OpllChip* right, std::int16_t* left_samples, std::int16_t* right_samples,
                     int count);
// Leaves the outputs of `muted_outputs` (bit i: channel_out[i]) out of every later sample.
void set_muted_outputs(OpllChip* chip, std::uint16_t muted_outputs);

}  // namespace opll
