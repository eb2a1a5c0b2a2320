/*
 * Runs after a tick's commands. It fills the PSG and FM rows of the tick's display frame from the
 * shadow registers and, in the stereo build, rewrites each chip's FM volume registers with
 * per-side pan steps. It consumes the key_on_event and level_reset flags left by write_fm_register
 * and write_fm_note. PSG rows are filled first, then the drums are panned, then each melodic
 * channel is handled.
 */
#include <algorithm>

#include "driver_internal.h"
#include "synth/opll_chip.h"

namespace {

constexpr std::uint8_t kRhythmModeBit = 0x20;
constexpr int kRhythmChannelsStart = 6;  // channels 7-9 play the drums in rhythm mode
constexpr int kMaxAttenuation = 15;
constexpr int kMeterStepsPerAttenuation = 4;
constexpr int kMeterMax = 60;
constexpr double kFmLowestShownFrequency = 12.0;

#if ZUWIN_STEREO
// The sum is taken in 64 bits: a settings file may give a pan step as large as INT32_MAX.
std::uint8_t attenuated(int volume, std::int32_t pan_step) {
  // The result is an attenuation nibble: volume 12 with step 5 clamps to 15, and with step -20
  // clamps to 0.
  return static_cast<std::uint8_t>(std::clamp<std::int64_t>(std::int64_t{volume} + pan_step, 0, kMaxAttenuation));
}

// Writes a register of each chip with its own value: chip 1 left, chip 2 right.
void write_left_and_right(std::uint8_t reg, std::uint8_t left, std::uint8_t right) {
  opll::write_register(sound_driver.chips[0], reg, left);
  opll::write_register(sound_driver.chips[1], reg, right);
}

// Each drum's volume nibble with its pan steps added, written to each chip.
void pan_rhythm_volumes() {
  const std::uint8_t* regs = sound_driver.fm_regs;
  // The bass drum is the low nibble of 0x36; hi-hat and snare are the high and low nibbles of
  // 0x37; tom-tom and top cymbal are those of 0x38. The high nibble of 0x36 is written as 0.
  const int base[kFmDrums] = {regs[0x36] & 15, regs[0x37] >> 4, regs[0x37] & 15, regs[0x38] >> 4, regs[0x38] & 15};
  std::uint8_t side_volume[2][kFmDrums];
  for (int side = 0; side < 2; ++side) {
    for (int drum = 0; drum < kFmDrums; ++drum) {
      // Pan steps come in pairs per drum: entry 2 * drum is for chip 1 and 2 * drum + 1 for chip
      // 2.
      side_volume[side][drum] = attenuated(base[drum], sound_driver.values.fm_drums_pan[2 * drum + side]);
    }
  }
  enum { kBassDrum, kHighHat, kSnareDrum, kTomTom, kTopCymbal };
  write_left_and_right(0x36, side_volume[0][kBassDrum], side_volume[1][kBassDrum]);
  write_left_and_right(0x37, side_volume[0][kHighHat] * 16 + side_volume[0][kSnareDrum],
                       side_volume[1][kHighHat] * 16 + side_volume[1][kSnareDrum]);
  write_left_and_right(0x38, side_volume[0][kTomTom] * 16 + side_volume[0][kTopCymbal],
                       side_volume[1][kTomTom] * 16 + side_volume[1][kTopCymbal]);
}

// The channel's volume with the pan steps of the instrument latched at its last key-on.
void pan_channel_volume(int channel) {
  FmChannelDisplayState& fm = sound_driver.fm_display;
  const std::uint8_t volume_register = sound_driver.fm_regs[0x30 + channel];
  // The instrument is latched only at a key-on, so changing the instrument nibble during a note
  // keeps the old pan steps.
  if (fm.key_on_event[channel]) {
    fm.key_on_event[channel] = 0;
    fm.latched_instrument[channel] = volume_register >> 4;
  }
  const std::int32_t* pan = sound_driver.values.fm_pan + 2 * fm.latched_instrument[channel];
  const std::uint8_t instrument = volume_register & 0xF0;
  // The instrument nibble passes through unchanged; only the volume nibble gets each side's step.
  write_left_and_right(0x30 + channel, instrument + attenuated(volume_register & 15, pan[0]),
                       instrument + attenuated(volume_register & 15, pan[1]));
}
#endif

void set_note_row(DisplayRow& row, int note, std::uint8_t level) {
  note_name(note, row.name);
  row.level = level;
  row.key = key_of_note(note);
}

void fill_psg_rows(DisplayRow* rows) {
  const std::int32_t* regs = sound_driver.psg.regs;
  for (int channel = 0; channel < kPsgToneChannels; ++channel) {
    std::int32_t amplitude = regs[kPsgFirstVolumeRegister + channel];
    // In envelope mode the channel shows as loudest, whatever its level bits hold.
    if (amplitude & kPsgEnvelopeModeBit) amplitude = kPsgLoudestLevel;
    const std::uint8_t level =
        static_cast<std::uint8_t>((amplitude & kPsgLevelMask) * kDisplayLevelMax / kPsgLoudestLevel);
    // The tone period has 12 bits: the coarse register's low nibble times 256, plus the fine
    // register. A zero period shows no note.
    const std::int32_t period = (regs[2 * channel + 1] & 15) * 256 + regs[2 * channel];
    set_note_row(rows[channel], period != 0 ? note_of_frequency(kPsgToneClock / period) : kNoNote, level);
  }
}

double fm_channel_frequency(int channel) {
  const std::uint8_t* regs = sound_driver.fm_regs;
  // The F-number has 9 bits: bit 0 of register 0x20 + channel above register 0x10 + channel. The
  // block is bits 1..3.
  const int fnum = (regs[0x20 + channel] & 1) * 256 + regs[0x10 + channel];
  const int block = (regs[0x20 + channel] >> 1) & 7;
  // The frequency grows with the F-number and doubles with each block step.
  return fnum * kMasterClock / opll::kClocksPerSample / opll::kPhaseStepsPerCycle * (1 << block);
}

// The meter reloads from the volume at a key-on or volume change and then falls a step a tick.
std::uint8_t fm_meter_level(int channel) {
  FmChannelDisplayState& fm = sound_driver.fm_display;
  if (fm.level_reset[channel]) {
    fm.level_reset[channel] = 0;
    // Example: volume nibble 5 gives (15 - 5) * 4 = 40, shown as 40 * kDisplayLevelMax / 60;
    // nibble 0 gives the full 60.
    fm.meter[channel] = (kMaxAttenuation - (sound_driver.fm_regs[0x30 + channel] & 15)) * kMeterStepsPerAttenuation;
  }
  const std::uint8_t level = static_cast<std::uint8_t>(fm.meter[channel] * kDisplayLevelMax / kMeterMax);
  // The level is taken before the step, so the reloaded value is shown once before it falls. The
  // meter stops at 0.
  if (fm.meter[channel] > 0) --fm.meter[channel];
  return level;
}

void fill_fm_rows(DisplayRow* rows) {
  const bool rhythm_mode = sound_driver.fm_regs[0x0E] & kRhythmModeBit;
  for (int channel = 0; channel < kFmChannels; ++channel) {
    DisplayRow& row = rows[kFirstFmDisplayRow + channel];
    // In rhythm mode channels 6..8 carry the drums, so their rows show no note, level or key;
    // pan_rhythm_volumes pans their volumes instead.
    if (rhythm_mode && channel >= kRhythmChannelsStart) {
      set_note_row(row, kNoNote, 0);
      row.key = kNoKey;
      continue;
    }
#if ZUWIN_STEREO
    pan_channel_volume(channel);
#endif
    const std::uint8_t level = fm_meter_level(channel);
    const double frequency = fm_channel_frequency(channel);
    // Frequencies of 12 Hz or less, including those from a zero F-number, show as no note.
    set_note_row(row, frequency > kFmLowestShownFrequency ? note_of_frequency(frequency) : kNoNote, level);
  }
}

}  // namespace

void post_process_fm_channels(DisplayFrame& frame) {
  fill_psg_rows(frame.rows);
#if ZUWIN_STEREO
  // Drum volumes are panned only while rhythm mode is on.
  if (sound_driver.fm_regs[0x0E] & kRhythmModeBit) pan_rhythm_volumes();
#endif
  fill_fm_rows(frame.rows);
}
