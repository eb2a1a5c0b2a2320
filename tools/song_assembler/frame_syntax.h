#pragma once
// FM note encodings as the song source writes them: frames of the FM stream, note pairs and
// packed PCM notes; and the writing and reading of frames in the song stream.
//
// A frame lists one item per stream channel: a note "PITCH[:LOUDNESS]" (PITCH as in
// note_pitch.h, loudness 0-15), "off" (keys the channel off) or "-" (rest). The bytes are
// chosen by the items: all rests make a one-frame rest, notes on the first channels only a
// note-count frame, other patterns a mask frame. A form word in front chooses the bytes:
// "rest N" (this and the next N - 1 frames rest), "count K" (a note-count frame for K
// channels), "mask [BYTE]" (a mask frame, with the mask byte given when it names channels
// beyond the stream), "stop" (turns the stream off).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct FrameNote {
  bool rest = true;
  std::uint8_t loudness = 0;
  std::uint8_t pitch = 0;
};

enum class FrameForm { automatic, rests, count, mask, stop };

struct FrameSpec {
  FrameForm form = FrameForm::automatic;
  int value = -1;  // rest frames, note count or mask byte; -1: none given
  std::vector<FrameNote> notes;
  int line = 0;
};

std::optional<FrameSpec> parse_frame(const std::vector<std::string>& words, int default_loudness, std::string& error);
std::string frame_text(const FrameSpec& frame);

// A note pair (a, b) of the FM note commands: a stream note ("c4:15"), "-" (the rest pair),
// "off" (the key-off pair), or raw "A/B".
struct NotePair {
  std::uint8_t a;
  std::uint8_t b;
};
std::optional<NotePair> parse_note_pair(std::string_view text);
std::string note_pair_text(NotePair pair);

// A packed PCM note (lo, hi), written "PERIOD/STEP": the period (a multiple of 4) and the
// volume step (0-15).
struct PackedPcmNote {
  std::uint8_t low;
  std::uint8_t high;
};
std::optional<PackedPcmNote> parse_packed_pcm_note(std::string_view text);
std::string packed_pcm_note_text(PackedPcmNote note);

// ---- Frames in the song stream ----

// The nibble writer: a nibble goes into the low half of the last byte begun by a nibble,
// when that half is free, or begins a new byte.
struct NibbleWriter {
  std::optional<std::size_t> free_low_half;
};

// What the stream is doing while the ticks are written or read.
struct FrameState {
  int channels = 0;   // 0: the stream is off
  int resting = 0;    // frames still to rest without data
  std::optional<FrameSpec> held;  // the frame repeated by ticks that give none
};

// Writes the frame a tick starts with: `given`, or the held frame, or nothing while the
// stream is off or rests. Returns false with a message when the frame cannot be written.
bool write_tick_frame(FrameState& state, NibbleWriter& nibbles, std::vector<std::uint8_t>& out,
                      const FrameSpec* given, std::string& error);

// The stream start command's part after its opcode and channel count: the frame it decodes.
bool start_frames(FrameState& state, NibbleWriter& nibbles, std::vector<std::uint8_t>& out, int channels,
                  const FrameSpec& frame, std::string& error);

// The nibble reader, as the driver reads.
struct NibbleReader {
  bool low_pending = false;
  std::uint8_t latched = 0;
};

// Reads one frame for `channels` channels at `at`, as the form that writes the same bytes.
// Returns nothing when the song ends inside the frame.
std::optional<FrameSpec> read_frame(std::span<const std::uint8_t> bytes, std::size_t& at, NibbleReader& nibbles,
                                    int channels);
