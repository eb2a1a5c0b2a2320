#pragma once
// A register score for the PSG, decoded from the fuzzer's bytes, and its run through the
// PSG's public interface (synth/sound_generation.h).
//
// A song's commands write the PSG's registers between ticks of one length; a score writes
// any register with any byte -- tone periods of 0 to 2, which hold a tone still, every noise
// period, mixer bits and envelope shape, volumes in envelope mode -- restarting the
// envelope as a write of its shape does, and renders blocks of any length from none to the
// longest the mix holds, at any PSG volume and pan, with any channels muted. A muted channel
// runs on unheard: the channels heard together must add, bit for bit, what each of them adds
// heard alone, in the order the PSG adds them, and the PSG must stand where it stands
// whichever channels were heard.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "synth/display_row.h"
#include "synth/sound_generation.h"

struct PsgScoreStep {
  bool renders = false;  // else a write of `value` into register `reg`
  std::uint8_t reg = 0;
  std::uint8_t value = 0;
  int frames = 0;           // output frames of the rendered block
  ChannelSet muted = 0;     // the channels not heard in it (bit 0 channel A)
};

struct PsgScore {
  std::int32_t psgVolume = 100;  // percent
  std::int32_t pan[kOutputSides * kPsgToneChannels] = {};  // (left %, right %) of A, B, C; stereo only
  std::vector<PsgScoreStep> steps;
};

// Every input decodes, however short: past its last byte the score ends.
PsgScore decodePsgScore(std::span<const std::uint8_t> input);

struct PsgScoreRun {
  std::string mismatch;       // where the channels heard together and alone first differ
  long entries = 0;           // the mix entries rendered
  long soundingEntries = 0;   // of them, those the heard channels did not leave at 0
};

PsgScoreRun runPsgScore(const PsgScore& score);
