#pragma once
// The sound driver: loads a song and its companion sample file, and advances the song one
// tick at a time (59.94 ticks per second), interpreting its command stream into YM2413, PSG
// and PCM voice state, then has each tick rendered.
//
// One entry point, request(n, tick, path):
//   n < 0  release: destroys the chips if they exist; harmless when repeated.
//   n = 0  load the song at `path`; failure is reported in errorText (see common.h), naming
//          the file that failed. The caller then fills sound_driver.values.
//   n > 0  render up to n ticks from tick index `tick`, which it advances. Returns the whole
//          microseconds the last rendered tick took (at least 1), or 0 when the song ended
//          during this request (the chips are then destroyed).

#include <cstddef>
#include <cstdint>
#include <string>

#include "display/display_frame.h"
#include "driver/song_format.h"
#include "driver/song_render_values.h"
#include "synth/sound_generation.h"

struct OpllChip;

// How a song came to its end.
enum class SongEnding : std::uint8_t {
  playing,      // it has not ended
  end_command,  // its end command
  loop_count,   // the jump after its last loop
  end_tick,     // the end tick of its settings (its fade-out's end, or the fallback)
  broken,       // it ran off its image, or a tick never ended
};

inline constexpr std::size_t kImagePadding = 1u << 20;  // zero bytes after each file image
inline constexpr int kMacroTableEntries = 256;
inline constexpr std::size_t kMacroPoolBytes = 8192;
inline constexpr std::size_t kInsertQueueBytes = 4096;
inline constexpr int kFmChannels = 9;
inline constexpr int kFmRegisters = 64;
inline constexpr int kShortNameLength = 8;
inline constexpr int kMaxFmChips = 2;
inline constexpr std::uint8_t kStartupStreamInstrument = 15;

struct MacroTable {
  std::uint8_t length[kMacroTableEntries];
  std::uint32_t offset[kMacroTableEntries];  // into macro_pool
};

// Bytes inserted ahead of the song stream by macro commands; first in, first out.
struct InsertQueue {
  std::uint8_t bytes[kInsertQueueBytes];
  std::uint32_t head;
  std::uint32_t count;
};

// The packed FM note stream.
struct FmStream {
  std::int32_t stream_channels;  // 0: no stream
  std::int32_t rest_count;       // frames still to rest
  std::uint8_t latched_byte;     // the nibble reader's byte
  bool low_nibble_pending;       // its low nibble is yet to be read
};

// Per-FM-channel state of the post-processing that pans FM and fills the display rows.
struct FmChannelDisplayState {
  std::int32_t key_on_event[kFmChannels];
  std::int32_t latched_instrument[kFmChannels];
  std::int32_t level_reset[kFmChannels];
  std::int32_t meter[kFmChannels];
};

// The song as loaded: images, header fields and tables.
struct LoadedSong {
  std::string path;           // as the load request named it
  const std::uint8_t* image;  // the song file followed by kImagePadding zero bytes
  std::size_t image_size;     // file length + kImagePadding
  const std::uint8_t* sample_image;  // companion file + padding; null: read the PSG noise table
  std::size_t sample_image_size;
  std::int32_t format_version;
  std::int32_t pcm_voice_count;
  std::uint16_t pcm_level;  // PCM gain, 2048 = unity
  bool header_read;  // the header, title bytes included, has been read
  std::uint8_t title_bytes[kTitleBytes];  // Shift_JIS
  std::string title;  // the title bytes without trailing full-width spaces
  std::string companion_path;
  std::int32_t missing_sample_blocks;  // blocks the sample table needs past the companion's end
  std::int32_t sample_count;
  SampleEntry samples[kSampleTableEntries];
  std::uint8_t block_chain[kBlockChainBytes];  // 16-bit little-endian entries
  std::size_t block_chain_written = 0;  // the chain's bytes past this are 0: no load wrote them
  MacroTable macros;
  std::uint8_t macro_pool[kMacroPoolBytes];
  std::uint8_t stream_instrument = kStartupStreamInstrument;  // kept when a song has none
  std::size_t command_base;        // image position of the first command byte
};

struct SoundDriver {
  LoadedSong song;
  SongRenderValues values;  // filled by the caller; see song_render_values.h
  std::size_t read_pos;
  bool read_past_image;  // a read ran past the image's zero padding: the song ends
  std::uint32_t tick_bytes;  // command and operand bytes read in the current tick
  InsertQueue insert_queue;
  FmStream fm_stream;
  std::int32_t loop_count;  // jump commands executed since loading
  SongEnding ending;
  std::uint8_t fm_regs[kFmRegisters];  // YM2413 registers as the song set them
  PsgUnit psg;
  PcmVoice pcm_voices[kPcmVoiceCount];
  AdpcmVoice adpcm_voices[kPcmVoiceCount];
  std::uint8_t adpcm_mask;
  std::uint8_t sample_mask;
  std::uint8_t restart_mask;
  OpllChip* chips[kMaxFmChips];  // chip 1 left, chip 2 right (one chip in the mono build)
  bool chips_exist;
  FmChannelDisplayState fm_display;
  DisplayFrame frames[kDisplayHistoryTicks];  // one per rendered tick
  int frames_in_use;  // frames from here on have not been written since they were last cleared
};

// The one driver.
extern SoundDriver sound_driver;

inline constexpr int kReleaseRequest = -1;
inline constexpr int kLoadRequest = 0;

int request(int n, int& tick, const std::string& path);

// Clears the display frames of every tick rendered since the last clear; the others are
// still clear, so a song's first load touches none of the history's 9 MB.
void clear_display_frames();

// The 8-character name the text screen shows for the song at `path`: the file name without its
// 3-letter extension, cut to the last 16 characters of the path and to what follows the last
// separator, padded or cut to 8 characters, in upper case.
std::string short_song_name(const std::string& path);

// Runs the loaded song's commands alone -- no chips, no mixing, no display -- from its start to
// its end, as rendering would end it, and returns the ticks that rendering would count (the
// tick that ends the song is not counted). It reads the loop count and the end tick of
// sound_driver.values. sound_driver.ending tells how it ended. The song is used up: load it
// again to render it.
int interpret_to_end();
