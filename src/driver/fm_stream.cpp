/*
 * Decodes the packed FM note stream one frame per call into note pairs, which write_fm_note turns
 * into F-number, key/block and volume writes. Frames are read from song bytes and nibbles. A rest
 * run is kept in rest_count across calls, and stream_channels of 0 marks the stream as off.
 */
#include "driver_internal.h"

#include <algorithm>

namespace {

struct NotePair {
  std::uint8_t a;
  std::uint8_t b;
};

NotePair read_stream_note() {
  // The loudness nibble must be read before the pitch byte: a nibble read may fetch a new song
  // byte, so swapping them would shift the stream.
  const std::uint8_t loudness = read_nibble();
  const std::uint8_t pitch = read_song_byte();
  return {kFmPitchFnumLow[pitch], static_cast<std::uint8_t>(fm_pitch_high_part(pitch) + loudness)};
}

// Fills `pairs` for one frame; returns false when the frame turns the stream off.
bool read_stream_frame(NotePair* pairs, int channels) {
  FmStream& stream = sound_driver.fm_stream;
  // Channels that get no note this frame receive the rest pair.
  std::fill(pairs, pairs + channels, NotePair{kRestPairA, kRestPairB});
  // A pending rest run uses up a frame without reading any byte.
  if (stream.rest_count > 0) {
    --stream.rest_count;
    return true;
  }
  const std::uint8_t head = read_nibble();
  if (head == kFrameMaskNibble) {
    const std::uint8_t mask = read_song_byte();
    if (mask == kStreamOffMask) return false;
    // Bit n of the mask selects channel n; only the first kMaskFrameChannels channels can be
    // named.
    for (int channel = 0; channel < std::min(channels, kMaskFrameChannels); ++channel) {
      if (mask & (1u << channel)) pairs[channel] = read_stream_note();
    }
  } else if (head < kFrameFirstNoteCountNibble) {
    // A small head value starts a rest run: this frame rests and head - 1 more follow, so head 3
    // rests three frames.
    stream.rest_count = head - 1;
  } else {
    // Note frames fill channels from 0 upward, head - kFrameNoteCountBias of them, capped at the
    // stream's channel count.
    const int notes = std::min(channels, head - kFrameNoteCountBias);
    for (int channel = 0; channel < notes; ++channel) pairs[channel] = read_stream_note();
  }
  return true;
}

}  // namespace

void write_fm_note(int channel, std::uint8_t a, std::uint8_t b) {
  SoundDriver& driver = sound_driver;
  const std::uint8_t loudness = b & kLoudnessMask;
  // A zero F-number low byte with zero loudness is a key-off; any other pair keys the channel on.
  const std::uint8_t key = (a == 0 && loudness == 0) ? 0 : kFmKeyBit;
  const std::uint8_t block_and_fnum_high = b >> 4;
  // The volume nibble is 15 - loudness under the stream instrument: loudness 15 gives attenuation
  // 0, the loudest, and loudness 0 gives 15.
  const std::uint8_t instrument_and_volume =
      static_cast<std::uint8_t>(((driver.song.stream_instrument & 0xF0) + 0x0F) - loudness);

  driver.fm_regs[0x10 + channel] = a;
  write_chip_register(0x10 + channel, a);
  // The shadow key register keeps no key bit while the chip gets one. The registers are written
  // directly, not through write_fm_register, so no key_on_event is raised.
  driver.fm_regs[0x20 + channel] = block_and_fnum_high;
  write_chip_register(0x20 + channel, block_and_fnum_high + key);
  // The meter reloads from the new volume at every stream note.
  driver.fm_display.level_reset[channel] = 1;
  driver.fm_regs[0x30 + channel] = instrument_and_volume;
  write_chip_register(0x30 + channel, instrument_and_volume);
}

void decode_fm_stream_frame() {
  FmStream& stream = sound_driver.fm_stream;
  if (stream.stream_channels == 0) return;
  NotePair pairs[kFmChannels];
  if (!read_stream_frame(pairs, stream.stream_channels)) {
    stream.stream_channels = 0;
    return;
  }
  for (int channel = 0; channel < stream.stream_channels; ++channel) {
    write_fm_note(channel, pairs[channel].a, pairs[channel].b);
  }
}
