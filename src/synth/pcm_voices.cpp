// The eight PCM voices. Each voice plays, by the driver's masks, a single-cycle waveform or an
// 8-bit sample (both pitched, straight into the 88200 Hz mix of tick t + 2) or a compressed
// sample (15700 Hz, into the ADPCM stream buffers at tick t), and fills its display row.

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>

#include "adpcm.h"
#include "processor_builds.h"
#include "synth/sound_generation.h"

namespace {

// A sample voice reads period x kMasterClock / (kSampleClockDivider x 64) bytes per second.
constexpr double kSampleClockDivider = 456.0;
constexpr double kSampleStepScale = 256.0;

// Common gain of the direct voices: PcmLevel x 4 / 2048 / 256 x pcmVolume / 100.
constexpr double kPcmLevelBoost = 4.0;
constexpr double kUnityPcmLevel = 2048.0;
constexpr double kInterpolationScale = 256.0;
constexpr double kPercent = 100.0;

constexpr int kByteCentre = 128;
constexpr int kFractionSteps = 256;
constexpr int kByteMask = 0xFF;
constexpr int kFractionShift = 8;
constexpr int kPanValuesPerVoice = 2;  // left %, right %

constexpr std::int32_t kVolumeMask = 0x3F;
constexpr std::int32_t kTwoStepVolumeBit = 0x40;

// Waveform voice: 8.8 fixed-point phase over the 256-byte waveform; 0x10000 is one cycle.
constexpr std::int32_t kWaveCycle = 0x10000;
constexpr std::int32_t kWavePhaseMask = 0xFFFF;

// Sample voice: bits 24 and up of the phase index the chain, bits 16-23 the byte in the block,
// bits 8-15 the interpolation fraction.
constexpr int kChainIndexShift = 24;
constexpr int kBytePositionShift = 16;
constexpr int kBlockShift = 8;  // sample position -> chain index
constexpr std::int64_t kInBlockFractionMask = 0xFFFF;  // kept across a jump
constexpr std::int64_t kInBlockPhaseMask = (std::int64_t{1} << kChainIndexShift) - 1;
constexpr std::int64_t kStoppedPhase = -1;
constexpr int kJumpWordBase = 0xFFFD;  // jump word J moves (J - kJumpWordBase) / 2 entries

// Display: the frequency ranges in which a voice shows a note.
constexpr double kLowestWaveformNoteHz = 12.0;
constexpr double kHighestNoteHz = 7847.0;
constexpr int kSampleTableMask = kSampleTableEntries - 1;

// ADPCM: unity volume, and the sum of two centre values (silence after smoothing).
constexpr int kAdpcmVolumeShift = 6;
constexpr std::int32_t kSmoothedSilence = 2 * kAdpcmCentre;
// A tick has at most 262 ADPCM samples; the bound only sizes the per-tick buffer.
constexpr int kMaxAdpcmTickSamples = 400;

// ---- Shared helpers ----

bool take_restart(std::uint8_t& restart_mask, int voice) {
  const auto bit = static_cast<std::uint8_t>(1u << voice);
  const bool requested = (restart_mask & bit) != 0;
  restart_mask = static_cast<std::uint8_t>(restart_mask & ~bit);
  return requested;
}

// Sample numbers are bytes: they always name one of the table's 256 entries.
const SampleEntry& sample_entry(const PcmSources& sources, std::int32_t number) {
  return sources.samples[number & kSampleTableMask];
}

int block_byte(const PcmSources& sources, std::uint64_t block, int byte) {
  return sample_image_byte(sources, block * kSampleBlockBytes + static_cast<std::uint64_t>(byte));
}

using BlockBytes = std::array<std::uint8_t, kSampleBlockBytes>;

// The 256 bytes of a block: in place when the whole block lies inside the image, otherwise
// read into `copy` (bytes beyond the image read as 0).
const std::uint8_t* block_bytes(const PcmSources& sources, std::uint64_t block, BlockBytes& copy) {
  const std::uint64_t offset = block * kSampleBlockBytes;
  if (offset + kSampleBlockBytes <= sources.sample_image_size) return sources.sample_image + offset;
  for (int byte = 0; byte < kSampleBlockBytes; ++byte) copy[byte] = static_cast<std::uint8_t>(block_byte(sources, block, byte));
  return copy.data();
}

// 256 x the sample between two bytes at `fraction` / 256 of the way, centred on 0:
// (byte - 128) x (256 - fraction) + (next_byte - 128) x fraction, gathered.
int interpolate(int byte, int next_byte, int fraction) {
  return (byte - kByteCentre) * kFractionSteps + (next_byte - byte) * fraction;
}

// A block's bytes as interpolation terms: for byte b, 256 x (byte b - 128) and the step to the
// byte after it (the block's first after its last), so that b at fraction f interpolates to
// base + step x f, as interpolate() gives it. Both fit 16 signed bits and are kept in one word,
// the base in its low half and the step in its high half, so that an entry looks up one word.
struct InterpolationTerms {
  std::int32_t packed[kSampleBlockBytes];
};

constexpr int kStepShift = 16;
static_assert((0 - kByteCentre) * kFractionSteps >= INT16_MIN && (kByteMask - kByteCentre) * kFractionSteps <= INT16_MAX,
              "a base fits the low half of a word");

std::int32_t packed_terms(int base, int step) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(step) << kStepShift | static_cast<std::uint16_t>(base));
}

int interpolate_packed(std::int32_t terms, int fraction) {
  const int base = static_cast<std::int16_t>(terms);
  const int step = terms >> kStepShift;
  return base + step * fraction;
}

void fill_terms(InterpolationTerms& terms, const std::uint8_t* bytes) {
  for (int byte = 0; byte < kByteMask; ++byte) {
    terms.packed[byte] = packed_terms((bytes[byte] - kByteCentre) * kFractionSteps, bytes[byte + 1] - bytes[byte]);
  }
  terms.packed[kByteMask] = packed_terms((bytes[kByteMask] - kByteCentre) * kFractionSteps, bytes[0] - bytes[kByteMask]);
}

// A voice's gain on one output side: the gain scaled by the voice's pan percentage for that
// side, or the gain itself when there is no pan (the mono build); 0 for a muted voice.
double side_gain(double gain, const PcmGains& gains, int voice, int side) {
  if ((gains.muted_voices >> voice) & 1u) return 0.0;
  if (gains.pcm_pan == nullptr) return gain;
  return gains.pcm_pan[kPanValuesPerVoice * voice + side] * gain / kPercent;
}

double direct_voice_gain(const PcmSources& sources, const PcmGains& gains) {
  return sources.pcm_level * kPcmLevelBoost / kUnityPcmLevel / kInterpolationScale *
         gains.pcm_volume / kPercent;
}

// Where a waveform or sample voice adds its tick: 2 x frames entries of every side.
struct DirectOutput {
  MixAccumulators& mix;
  double side_gain[kOutputSides];
  int frames;
};

// What every entry of a stretch at one volume multiplies by, held apart from the mix so that
// a loop keeps it in registers.
struct StretchFactors {
  double side_gain[kOutputSides];
  double volume;
};

StretchFactors stretch_factors(const DirectOutput& out, std::int32_t volume) {
  StretchFactors factors{{}, static_cast<double>(volume)};
  std::copy(std::begin(out.side_gain), std::end(out.side_gain), factors.side_gain);
  return factors;
}

// A stretch of a muted voice, or one at volume 0, adds only zeros: sample x 0 leaves every
// accumulator as it was (and the sign of a zero never reaches an output sample), so its
// entries are not worked out at all.
bool adds_nothing(const StretchFactors& factors) {
  return factors.volume == 0 ||
         std::all_of(std::begin(factors.side_gain), std::end(factors.side_gain), [](double gain) { return gain == 0; });
}

// Adds an interpolated sample to one entry of every side: sample x side gain x volume.
// (The loops of the waveform and sample stretches, which look up each entry's interpolation
// terms, are also built for processors with AVX2, picked when the program starts, whose
// vector lanes gather those lookups; the arithmetic of each entry stays the same.)
void add_stretch_entry(MixAccumulators& mix, int entry, int sample, const StretchFactors& factors) {
  for (int side = 0; side < kOutputSides; ++side) {
    mix.side[side][entry] += sample * factors.side_gain[side] * factors.volume;
  }
}

// ---- Display rows ----

std::uint8_t row_level(std::int32_t level) {
  return static_cast<std::uint8_t>((level & kVolumeMask) * kDisplayLevelMax / kVolumeMask);
}

void show_sample_name(DisplayRow& row, const SampleEntry& sample) {
  std::copy(std::begin(sample.name), std::end(sample.name), row.name);
}

void show_no_note(DisplayRow& row) {
  note_name(kNoNote, row.name);
  row.key = kNoKey;
}

double pitch_hz(std::int32_t period) { return period * kPcmHzPerPeriodUnit; }

void fill_adpcm_row(DisplayRow& row, std::int32_t level, const SampleEntry& sample) {
  row.level = row_level(level);
  show_no_note(row);
  if (level != 0) {
    show_sample_name(row, sample);
    row.key = 0;
  }
}

// The sample voice's meter falls by one step per tick after the row has taken it.
void fill_sample_row(DisplayRow& row, PcmVoice& voice, const SampleEntry& sample) {
  row.level = row_level(voice.level);
  if (voice.level > 0) --voice.level;
  show_no_note(row);
  if (voice.period < kNoPeriod) show_sample_name(row, sample);
  const double frequency = pitch_hz(voice.period);
  const int note =
      frequency > 0 && frequency < kHighestNoteHz ? note_of_frequency(frequency) : kNoNote;
  if (note >= 0) row.key = key_of_note(note + sample.note_offset);
  if (voice.volume == 0) row.key = kNoKey;
}

void fill_waveform_row(DisplayRow& row, const PcmVoice& voice) {
  const double frequency = pitch_hz(voice.period);
  const int note = frequency > kLowestWaveformNoteHz && frequency < kHighestNoteHz
                       ? note_of_frequency(frequency)
                       : kNoNote;
  row.level = row_level(voice.level);
  note_name(note, row.name);
  row.key = key_of_note(note);
}

// ---- Waveform voices ----

// What a waveform voice plays from one cycle end to the next.
struct WaveSetting {
  std::int32_t wave;  // block number of the waveform in the sample image
  std::int32_t period;
  std::int32_t volume;  // 0..63
  std::int32_t increment;  // phase step per mix entry
};

std::int32_t wave_increment(std::int32_t period) {
  return static_cast<std::int32_t>(pitch_hz(period) / kOutputRate / 2 * kWaveCycle + 0.5);
}

// A waveform as its interpolation terms (the step of its last byte leads to its first). A voice
// builds them once for each waveform it plays in a tick.
struct WaveformTerms {
  InterpolationTerms terms;
  std::optional<std::int32_t> wave;
};

const InterpolationTerms& prepare_terms(WaveformTerms& terms, std::int32_t wave, const PcmSources& sources) {
  if (terms.wave != wave) {
    terms.wave = wave;
    BlockBytes copy;
    fill_terms(terms.terms, block_bytes(sources, static_cast<std::uint32_t>(wave), copy));
  }
  return terms.terms;
}

// Adds the entries [first_entry, end_entry) of `setting`'s waveform from `phase` on, without
// wrapping the phase; the reads depend only on its low 16 bits. Returns the phase after them.
[[ZUWIN_PER_PROCESSOR]]
std::int32_t play_waveform_run(const WaveSetting& setting, std::int32_t phase, int first_entry, int end_entry,
                               const PcmSources& sources, WaveformTerms& terms, DirectOutput& out) {
  const std::int32_t phase_after = phase + (end_entry - first_entry) * setting.increment;
  const StretchFactors factors = stretch_factors(out, setting.volume);
  if (adds_nothing(factors)) return phase_after;
  const InterpolationTerms& wave_terms = prepare_terms(terms, setting.wave, sources);
  // The loop counts the phase unsigned, so that its byte indexes the terms without a sign
  // extension; it stays far below the range in which that differs.
  auto position = static_cast<std::uint32_t>(phase);
  const auto increment = static_cast<std::uint32_t>(setting.increment);
  for (int entry = first_entry; entry < end_entry; ++entry) {
    const std::uint32_t byte = (position >> kFractionShift) & kByteMask;
    const int fraction = static_cast<int>(position & kByteMask);
    add_stretch_entry(out.mix, entry, interpolate_packed(wave_terms.packed[byte], fraction), factors);
    position += increment;
  }
  return phase_after;
}

// How many of the next `most` entries start with the phase inside the running cycle (0xFFFF
// or below).
int entries_before_cycle_end(std::int32_t phase, std::int32_t increment, int most) {
  if (phase > kWavePhaseMask) return 0;
  if (increment <= 0) return most;
  return std::min(most, (kWavePhaseMask - phase) / increment + 1);
}

// Plays one half of the tick, out.frames entries from `first_entry`, switching from `playing`
// to `next` at the first cycle end (a phase above 0xFFFF). The switching entry leaves its phase unwrapped, only the
// entries after it wrap; a switch on the last entry thus carries a phase above 0xFFFF into
// the next half, which switches on its first entry.
void play_waveform_half(WaveSetting& playing, const WaveSetting& next, std::int32_t& phase,
                        int first_entry, const PcmSources& sources, WaveformTerms& terms, DirectOutput& out) {
  const int end_entry = first_entry + out.frames;
  const int switching_entry = first_entry + entries_before_cycle_end(phase, playing.increment, out.frames);
  phase = play_waveform_run(playing, phase, first_entry, switching_entry, sources, terms, out);
  if (switching_entry == end_entry) return;
  playing = next;
  phase = play_waveform_run(playing, phase, switching_entry, end_entry, sources, terms, out);
  if (end_entry - switching_entry > 1) phase &= kWavePhaseMask;
}

// A change of pitch, waveform or volume takes effect at the end of the running cycle. The
// first half of the tick switches to the commanded settings at its first cycle end, the second
// half again at its first cycle end (so a volume moving in two steps arrives there).
void render_waveform_voice(PcmVoice& voice, bool restart, const PcmSources& sources,
                           DirectOutput& out, DisplayRow& row) {
  if (restart) {
    voice.phase = 0;
    voice.cur_volume = voice.volume;
    voice.cur_period = voice.period;
    voice.cur_wave = voice.wave;
  }
  fill_waveform_row(row, voice);

  const std::int32_t old_volume = voice.cur_volume & kVolumeMask;
  const std::int32_t new_volume = voice.volume & kVolumeMask;
  // The half step is asked for by bit 6 of cur_volume, read as written. The voice stores
  // cur_volume as 6 bits, so the bit can only be set in the tick of a restart, where
  // cur_volume equals volume and the half step is the whole step.
  const std::int32_t mid_volume = (voice.cur_volume & kTwoStepVolumeBit) != 0
                                      ? (new_volume + old_volume) >> 1
                                      : new_volume;
  const std::int32_t new_increment = wave_increment(voice.period);

  WaveSetting playing{voice.cur_wave, voice.cur_period, old_volume,
                      wave_increment(voice.cur_period)};
  // A phase of 0 counts as a finished cycle, so a voice just restarted switches at once.
  std::int32_t phase = voice.phase == 0 ? kWaveCycle : voice.phase;
  WaveformTerms terms;
  play_waveform_half(playing, {voice.wave, voice.period, mid_volume, new_increment}, phase, 0,
                     sources, terms, out);
  play_waveform_half(playing, {voice.wave, voice.period, new_volume, new_increment}, phase,
                     out.frames, sources, terms, out);

  voice.phase = phase;
  voice.cur_wave = playing.wave;
  voice.cur_period = playing.period;
  voice.cur_volume = playing.volume;
}

// ---- Sample voices ----

// A sample's entries in the block chain. Entries whose bytes lie outside the chain read as
// the end entry.
struct ChainView {
  const std::uint8_t* bytes;
  std::int64_t first_entry;  // byte offset of the sample's first entry
};

std::uint16_t chain_entry(const ChainView& chain, std::int64_t index) {
  const std::int64_t offset = chain.first_entry + 2 * index;
  if (offset < 0 || offset + 1 >= static_cast<std::int64_t>(kBlockChainBytes)) return kChainEnd;
  return static_cast<std::uint16_t>(chain.bytes[offset] | chain.bytes[offset + 1] << 8);
}

// The chain index a jump entry at `index` leads to: its jump word J moves (J - 0xFFFD) / 2
// entries, rounded down (J = 0xFFFD - 2n moves back n).
std::int64_t jump_target(const ChainView& chain, std::int64_t index) {
  const int jump_word = chain_entry(chain, index + 1);
  return index + ((jump_word - kJumpWordBase) >> 1);
}

// A block of centre values: silence.
constexpr BlockBytes kSilentBlock = [] {
  BlockBytes bytes{};
  bytes.fill(kByteCentre);
  return bytes;
}();

// The bytes of the block whose chain entry at `index` is `entry`, read through the chain: at
// a jump entry the block at its target; at an end entry (or a jump onto another marker)
// silence. The interpolation partner at a loop or at the end of a sample is read this way
// rather than taking the marker itself for a block number.
const std::uint8_t* chain_block_bytes(const PcmSources& sources, const ChainView& chain, std::int64_t index,
                                      std::uint16_t entry, BlockBytes& copy) {
  if (entry == kChainJump) entry = chain_entry(chain, jump_target(chain, index));
  if (entry == kChainEnd || entry == kChainJump) return kSilentBlock.data();
  return block_bytes(sources, entry, copy);
}

constexpr std::int64_t kNoChainIndex = INT64_MIN;

// A place in the chain as a voice reads it: its entry and its bytes, resolved once for as
// long as the voice stays there.
struct ChainPosition {
  std::int64_t index = kNoChainIndex;
  std::uint16_t entry = kChainEnd;
  const std::uint8_t* bytes = nullptr;
  BlockBytes copy;
};

void move_to(ChainPosition& position, const PcmSources& sources, const ChainView& chain, std::int64_t index) {
  if (position.index == index) return;
  position.index = index;
  position.entry = chain_entry(chain, index);
  position.bytes = chain_block_bytes(sources, chain, index, position.entry, position.copy);
}

// The phase step per mix entry: period x 2 x 3579545 x 2 / 456 / 44100 / 2 x 256, rounded.
std::int64_t sample_increment(std::int32_t period) {
  return static_cast<std::int64_t>(period * 2 * kMasterClock * 2 / kSampleClockDivider /
                                       kOutputRate / 2 * kSampleStepScale +
                                   0.5);
}

// The interpolation terms of the block a sample voice reads, built once for each block it
// plays a stretch of in a tick.
struct SampleBlockTerms {
  InterpolationTerms terms;
  std::int64_t index = kNoChainIndex;
};

const InterpolationTerms& prepare_terms(SampleBlockTerms& terms, const ChainPosition& position) {
  if (terms.index != position.index) {
    terms.index = position.index;
    fill_terms(terms.terms, position.bytes);
  }
  return terms.terms;
}

// Adds the entries [first_entry, end_entry) of a stretch in which the voice reads one block
// only, the block at `position`: each entry's byte and the byte after it lie in that block.
// Returns the phase after them.
[[ZUWIN_PER_PROCESSOR]]
std::int64_t play_inside_block(SampleBlockTerms& block_terms, const ChainPosition& position, std::int64_t phase,
                               std::int64_t increment, std::int32_t volume, int first_entry, int end_entry,
                               DirectOutput& out) {
  const std::int64_t phase_after = phase + (end_entry - first_entry) * increment;
  const StretchFactors factors = stretch_factors(out, volume);
  if (adds_nothing(factors)) return phase_after;
  const InterpolationTerms& terms = prepare_terms(block_terms, position);
  // Inside the block only the phase's bits below the chain index change, so the loop counts
  // them alone, in 32 bits (wrapping round in the top bits does not reach them).
  std::uint32_t in_block = static_cast<std::uint32_t>(phase & kInBlockPhaseMask);
  const auto in_block_increment = static_cast<std::uint32_t>(increment);
  for (int entry = first_entry; entry < end_entry; ++entry) {
    const std::uint32_t byte = (in_block >> kBytePositionShift) & kByteMask;
    const int fraction = static_cast<int>((in_block >> kFractionShift) & kByteMask);
    add_stretch_entry(out.mix, entry, interpolate_packed(terms.packed[byte], fraction), factors);
    in_block += in_block_increment;
  }
  return phase_after;
}

// How many of the next `most` entries read the current block only, counting from an entry
// whose byte is not the block's last: those before the phase reaches the last byte. A phase
// that stands still stays; one that moves back (no period word gives that) goes entry by entry.
int entries_inside_block(std::int64_t phase, std::int64_t increment, int most) {
  if (increment <= 0) return increment == 0 ? most : 1;
  const std::int64_t last_byte_phase = ((phase >> kBytePositionShift) | kByteMask) << kBytePositionShift;
  return static_cast<int>(std::min<std::int64_t>(most, (last_byte_phase - phase + increment - 1) / increment));
}

bool is_block(std::uint16_t entry) { return entry != kChainEnd && entry != kChainJump; }

// Plays the sample along its chain: a jump entry moves the voice to byte 0 of the block at
// the jump target, keeping the fraction; an end entry stops it, silent for the rest of the
// tick and until restarted. Inside a block the entries run without looking at the chain; the
// last byte of a block interpolates towards the next entry of the chain.
void render_sample_voice(PcmVoice& voice, bool restart, const PcmSources& sources,
                         DirectOutput& out, DisplayRow& row) {
  if (restart) voice.block_phase = 0;
  const SampleEntry& sample = sample_entry(sources, voice.wave);
  fill_sample_row(row, voice, sample);
  if (voice.block_phase < 0) return;

  const ChainView chain{sources.block_chain, sample.first_entry};
  const std::int64_t increment = sample_increment(voice.period);
  const int entries = 2 * out.frames;
  std::int64_t phase = voice.block_phase;
  ChainPosition current;
  ChainPosition partner;
  SampleBlockTerms terms;
  int entry = 0;
  while (entry < entries) {
    move_to(current, sources, chain, phase >> kChainIndexShift);
    if (current.entry == kChainEnd) {
      voice.block_phase = kStoppedPhase;
      return;
    }
    // The entry that takes a jump reads its sample through the chain at the new index, as
    // every later entry does.
    if (current.entry == kChainJump) {
      const std::int64_t target = jump_target(chain, current.index);
      phase = (target << kChainIndexShift) + (phase & kInBlockFractionMask);
      move_to(current, sources, chain, target);
    }
    const std::int64_t position = phase >> kBytePositionShift;
    const int byte = static_cast<int>(position & kByteMask);
    if (byte != kByteMask && is_block(current.entry)) {
      const int end_entry = entry + entries_inside_block(phase, increment, entries - entry);
      phase = play_inside_block(terms, current, phase, increment, voice.volume, entry, end_entry, out);
      entry = end_entry;
      continue;
    }
    const int fraction = static_cast<int>((phase >> kFractionShift) & kByteMask);
    const std::int64_t partner_index = (position + 1) >> kBlockShift;
    if (partner_index != current.index) move_to(partner, sources, chain, partner_index);
    const std::uint8_t* partner_bytes = partner_index == current.index ? current.bytes : partner.bytes;
    add_stretch_entry(out.mix, entry, interpolate(current.bytes[byte], partner_bytes[(byte + 1) & kByteMask], fraction),
                      stretch_factors(out, voice.volume));
    phase += increment;
    ++entry;
  }
  voice.block_phase = phase;
}

// ---- ADPCM voices ----

// Where an ADPCM voice adds its tick: `samples` samples from index `first` of every side's
// stream buffer, each scaled by the voice's pan factor.
struct StreamOutput {
  double* const* stream;
  double side_factor[kOutputSides];
  std::int64_t first;
  int samples;
};

void decode_tick(AdpcmVoice& voice, int code_bits, const PcmSources& sources, int count,
                 std::int32_t* out) {
  const bool two_bit = code_bits == adpcm::kTwoBit;
  adpcm::DecoderState decoder{voice.data_offset, voice.block_step, voice.value,
                              two_bit ? voice.state & adpcm::kDecoderStateMask : voice.state};
  adpcm::decode(code_bits, sources, count, out, decoder);
  voice.data_offset = decoder.data_offset;
  voice.block_step = decoder.block_step;
  voice.value = decoder.value;
  voice.state = two_bit ? decoder.state + adpcm::kTwoBitDecoderFlag : decoder.state;
}

static_assert(std::int64_t{std::numeric_limits<decltype(SampleEntry::block_count)>::max()} *
                      adpcm::samples_per_block(adpcm::kTwoBit) <
                  kAdpcmStopped,
              "a sample's length stays below the stopped mark");

// Exactly `length` samples are heard; after them the voice is silent (centre) and marked
// stopped. Every sample is scaled by the volume, 64 being unity.
void scale_and_end(AdpcmVoice& voice, std::int64_t length, std::int32_t* samples, int count) {
  const int heard = static_cast<int>(std::clamp<std::int64_t>(length - voice.played, 0, count));
  for (int index = 0; index < heard; ++index) {
    samples[index] = (((samples[index] - kAdpcmCentre) * voice.volume) >> kAdpcmVolumeShift) + kAdpcmCentre;
  }
  voice.played += heard;
  if (heard == count) return;
  // Scaled silence is silence. No sample is as long as kAdpcmStopped, so each silent sample
  // sets the mark again and counts one: the mark stands one above.
  std::fill(samples + heard, samples + count, kAdpcmCentre);
  voice.played = kAdpcmStopped + 1;
}

// A one-pole low-pass run backwards in time: output j is S[j] + S[j+1]/2 + S[j+2]/4 + ...
// (halving with truncation), offset so that silence gives exactly 0. `scaled` holds the
// previous tick's last kAdpcmHistory samples, then this tick's; the output lags the decoder
// by kAdpcmHistory samples.
void smooth_into_stream(const std::int32_t* scaled, const StreamOutput& out) {
  std::int32_t sum = scaled[out.samples + kAdpcmHistory - 1];
  for (int index = out.samples + kAdpcmHistory - 2; index >= out.samples; --index) {
    sum = (sum + scaled[index]) / 2;
  }
  // The sums run backwards one after another; adding them to the streams then runs in vector
  // lanes.
  std::int32_t smoothed[kMaxAdpcmTickSamples];
  for (int index = out.samples - 1; index >= 0; --index) {
    sum += scaled[index];
    smoothed[index] = sum - kSmoothedSilence;
    sum /= 2;
  }
  for (int side = 0; side < kOutputSides; ++side) {
    if (out.side_factor[side] == 0) continue;  // adds only zeros (see adds_nothing)
    double* stream = out.stream[side] + out.first;
    for (int index = 0; index < out.samples; ++index) stream[index] += smoothed[index] * out.side_factor[side];
  }
}

void render_adpcm_voice(AdpcmVoice& voice, std::int32_t level, bool restart,
                        const PcmSources& sources, const StreamOutput& out, DisplayRow& row) {
  if (restart) std::fill(std::begin(voice.history), std::end(voice.history), kAdpcmCentre);
  const SampleEntry& sample = sample_entry(sources, voice.sample);
  fill_adpcm_row(row, level, sample);

  std::int32_t scaled[kAdpcmHistory + kMaxAdpcmTickSamples];
  std::copy(std::begin(voice.history), std::end(voice.history), scaled);
  std::int32_t* tick_samples = scaled + kAdpcmHistory;
  const int code_bits =
      (voice.state & adpcm::kTwoBitDecoderFlag) != 0 ? adpcm::kTwoBit : adpcm::kFourBit;
  if (voice.played < kAdpcmStopped) {
    decode_tick(voice, code_bits, sources, out.samples, tick_samples);
  }
  const std::int64_t length =
      std::int64_t{sample.block_count} * adpcm::samples_per_block(code_bits);
  scale_and_end(voice, length, tick_samples, out.samples);

  std::copy(scaled + out.samples, scaled + out.samples + kAdpcmHistory, voice.history);
  smooth_into_stream(scaled, out);
}

}  // namespace

void pcm_render_voices(PcmVoice* voices, AdpcmVoice* adpcm_voices, std::uint8_t adpcm_mask,
                       std::uint8_t sample_mask, std::uint8_t& restart_mask,
                       const PcmSources& sources, const PcmGains& gains, const PcmTickSpans& spans,
                       MixAccumulators& mix, double* const* adpcm_stream, DisplayRow* rows) {
  const double direct_gain = direct_voice_gain(sources, gains);
  for (int voice = 0; voice < kPcmVoiceCount; ++voice) {
    const unsigned bit = 1u << voice;
    const bool restart = take_restart(restart_mask, voice);
    if ((adpcm_mask & bit) != 0) {
      StreamOutput out{adpcm_stream, {}, spans.adpcm_first,
                       std::min(spans.adpcm_samples, kMaxAdpcmTickSamples)};
      for (int side = 0; side < kOutputSides; ++side) {
        out.side_factor[side] = side_gain(1.0, gains, voice, side);
      }
      render_adpcm_voice(adpcm_voices[voice], voices[voice].level, restart, sources, out,
                         rows[voice]);
      continue;
    }
    DirectOutput out{mix, {}, spans.direct_frames};
    for (int side = 0; side < kOutputSides; ++side) {
      out.side_gain[side] = side_gain(direct_gain, gains, voice, side);
    }
    if ((sample_mask & bit) != 0) {
      render_sample_voice(voices[voice], restart, sources, out, rows[voice]);
    } else {
      render_waveform_voice(voices[voice], restart, sources, out, rows[voice]);
    }
  }
}
