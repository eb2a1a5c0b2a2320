#include <algorithm>
#include <cctype>
#include <cstring>

#include "common/common.h"
#include "driver_internal.h"
#include "synth/opll_chip.h"

namespace {

inline constexpr std::string_view kTooManySampleBlocksMessage =
    "サンプルのブロックが多過ぎます : too many sample blocks";
inline constexpr std::string_view kMacrosTooLargeMessage =
    "マクロが大き過ぎます : macros too large";
inline constexpr std::string_view kMacroOutOfRangeMessage =
    "マクロのアドレスが範囲外です : macro address out of range";
inline constexpr std::string_view kShorterThanHeaderMessage =
    "曲ファイルではありません : not a song file, shorter than the song header of 57 bytes";

constexpr int kShortNameSourceLength = 16;  // the short name comes from the path's last 16
constexpr std::size_t kSongExtensionLength = 3;  // ".zu"
constexpr char kPathSeparator = '/';

// A fault of the song being loaded, named by its path.
std::string song_failure(std::string_view message) { return sound_driver.song.path + ": " + std::string(message); }

std::uint16_t read_song_word() {
  const std::uint16_t low = read_song_byte();
  return static_cast<std::uint16_t>(low + 256 * read_song_byte());
}

void reset_driver_state() {
  SoundDriver& driver = sound_driver;
  mixer_reset();
  std::memset(driver.adpcm_voices, 0, sizeof driver.adpcm_voices);
  // The records are cleared first, so that the history keeps the centre value (silence).
  for (AdpcmVoice& adpcm : driver.adpcm_voices) std::fill_n(adpcm.history, kAdpcmHistory, kAdpcmCentre);
  driver.restart_mask = 0xFF;
  psg_reset(driver.psg);
  std::memset(driver.fm_regs, 0, sizeof driver.fm_regs);
  driver.fm_display = {};
  std::memset(driver.pcm_voices, 0, sizeof driver.pcm_voices);
  for (PcmVoice& pcm : driver.pcm_voices) pcm.period = kNoPeriod;
  driver.fm_stream = {};
  driver.loop_count = 0;
  driver.ending = SongEnding::playing;
  driver.read_pos = 0;
  driver.read_past_image = false;
  clear_insert_queue();

  // Tables a song does not fill start empty, so that nothing of an earlier song shows through.
  LoadedSong& song = driver.song;
  song.image = nullptr;
  song.image_size = 0;
  song.sample_image = nullptr;
  song.sample_image_size = 0;
  std::memset(song.samples, 0, sizeof song.samples);
  // Only what a load wrote is cleared: the rest of the chain (most of it) is still 0, and its
  // pages stay untouched.
  std::memset(song.block_chain, 0, song.block_chain_written);
  song.block_chain_written = 0;
  song.macros = {};
  std::memset(song.macro_pool, 0, sizeof song.macro_pool);
  song.header_read = false;
  song.title.clear();
  song.companion_path.clear();
  song.missing_sample_blocks = 0;
}

bool create_chips() {
  SoundDriver& driver = sound_driver;
  destroy_chips();
  for (int index = 0; index < kFmChipCount; ++index) {
    driver.chips[index] = opll::create(opll::kPlayerClock, opll::kPlayerRate);
    opll::reset(driver.chips[index]);
  }
  driver.chips_exist = std::all_of(driver.chips, driver.chips + kFmChipCount,
                                   [](OpllChip* chip) { return chip != nullptr; });
  return driver.chips_exist;
}

// The title bytes without their trailing full-width spaces.
std::string trimmed_title(const std::uint8_t* title) {
  int length = kTitleBytes;
  while (length > 0 && title[length - 2] == kFullWidthSpace[0] && title[length - 1] == kFullWidthSpace[1]) {
    length -= 2;
  }
  return std::string(reinterpret_cast<const char*>(title), length);
}

// The companion file's base name: up to 8 bytes, ending at the first space (or zero byte,
// which no file name can hold).
std::string read_companion_name() {
  std::string name;
  bool ended = false;
  for (int index = 0; index < kCompanionNameBytes; ++index) {
    const char byte = static_cast<char>(read_song_byte());
    ended = ended || byte == kCompanionNameEnd || byte == '\0';
    if (!ended) name += byte;
  }
  return name;
}

std::string directory_of(const std::string& path) {
  const std::size_t separator = path.rfind(kPathSeparator);
  return separator == std::string::npos ? std::string() : path.substr(0, separator + 1);
}

void write_chain_entry(std::uint8_t* chain, std::size_t offset, std::uint16_t entry) {
  chain[offset] = static_cast<std::uint8_t>(entry);
  chain[offset + 1] = static_cast<std::uint8_t>(entry >> 8);
}

// The blocks of `blocks_needed` that lie past the end of the companion file (a block cut
// short counts as missing); they play as silence.
std::int32_t missing_blocks(const LoadedSong& song, std::int64_t blocks_needed) {
  if (song.sample_image == nullptr) return 0;
  const auto companion_bytes = static_cast<std::int64_t>(song.sample_image_size - kImagePadding);
  const std::int64_t whole_blocks = companion_bytes / kSampleBlockBytes;
  return static_cast<std::int32_t>(std::max<std::int64_t>(0, blocks_needed - whole_blocks));
}

// Reads the sample table and lays out each sample's block chain: its block numbers in file
// order, then two end entries. Fails when the chains do not fit.
std::string read_sample_table(LoadedSong& song) {
  std::size_t chain_offset = 0;
  std::uint16_t block_number = 0;
  std::int64_t blocks_needed = 0;
  for (int index = 0; index < song.sample_count; ++index) {
    SampleEntry& sample = song.samples[index];
    sample.block_count = read_song_word();
    sample.note_offset =
        song.format_version >= kFirstVersionWithNoteOffsets ? read_song_byte() : kDefaultNoteOffset;
    sample.flags = read_song_byte();
    for (char& character : sample.name) character = static_cast<char>(read_song_byte());
    sample.first_entry = static_cast<std::uint32_t>(chain_offset);
    if (chain_offset + kChainEntryBytes * (std::size_t{sample.block_count} + kEndEntriesPerSample) >
        kBlockChainBytes) {
      return song_failure(kTooManySampleBlocksMessage);
    }
    blocks_needed += sample.block_count;
    for (int block = 0; block < sample.block_count; ++block, chain_offset += kChainEntryBytes) {
      write_chain_entry(song.block_chain, chain_offset, block_number++);
    }
    for (int end = 0; end < kEndEntriesPerSample; ++end, chain_offset += kChainEntryBytes) {
      write_chain_entry(song.block_chain, chain_offset, kChainEnd);
    }
    song.block_chain_written = std::max(song.block_chain_written, chain_offset);
  }
  song.missing_sample_blocks = missing_blocks(song, blocks_needed);
  return {};
}

// Loop markers patch the block chain: a marker on the second byte of a sample's first end
// entry turns it into a jump entry followed by the jump word. A marker whose address lies
// outside the chain has nothing to patch and is ignored.
void read_loop_markers(LoadedSong& song) {
  const int markers = read_song_byte();
  for (int index = 0; index < markers; ++index) {
    const std::int64_t position = read_song_word() - kBlockChainAddress;
    const std::uint8_t jump_low = read_song_byte();
    const std::uint8_t jump_high = read_song_byte();
    if (position < 0 || position + 2 >= static_cast<std::int64_t>(kBlockChainBytes)) continue;
    song.block_chain[position] = kLoopMarkerByte;
    song.block_chain[position + 1] = jump_low;
    song.block_chain[position + 2] = jump_high;
    song.block_chain_written = std::max(song.block_chain_written, static_cast<std::size_t>(position + 3));
  }
}

// Reads the macro table and copies the bodies into the pool. Fails when the bodies do not
// fit the pool or a macro's body lies outside it.
std::string read_macros(LoadedSong& song) {
  const int count = read_song_byte();
  std::size_t total_length = 0;
  for (int index = 0; index < count; ++index) {
    const std::uint8_t length = read_song_byte();
    const std::int64_t offset = read_song_word() - kMacroPoolAddress;
    if (length > 0 && (offset < 0 || offset + length > static_cast<std::int64_t>(kMacroPoolBytes))) {
      return song_failure(kMacroOutOfRangeMessage);
    }
    song.macros.length[index] = length;
    song.macros.offset[index] = length > 0 ? static_cast<std::uint32_t>(offset) : 0;
    total_length += length;
  }
  if (total_length > kMacroPoolBytes) return song_failure(kMacrosTooLargeMessage);
  for (std::size_t index = 0; index < total_length; ++index) song.macro_pool[index] = read_song_byte();
  return {};
}

// Decodes the header and the tables in front of the command stream; read_pos is left on the
// first command byte.
std::string read_header_and_tables(const std::string& path) {
  SoundDriver& driver = sound_driver;
  LoadedSong& song = driver.song;
  const std::uint8_t format = read_song_byte();
  song.format_version = format >> kFormatVersionShift;
  song.pcm_voice_count = format & kPcmVoiceCountMask;
  song.pcm_level = read_song_word();
  read_song_byte();  // reserved
  driver.adpcm_mask = read_song_byte();
  driver.sample_mask = read_song_byte();
  for (std::uint8_t& byte : song.title_bytes) byte = read_song_byte();
  song.title = trimmed_title(song.title_bytes);
  song.header_read = true;
  const std::string companion_name = read_companion_name();

  song.sample_count = read_song_byte();
  if (song.sample_count > 0) {
    song.companion_path = directory_of(path) + companion_name + kCompanionExtension;
    const WholeFile companion = readWholeFile(song.companion_path, kImagePadding);
    if (!companion.error.empty()) return companion.error;
    song.sample_image = companion.bytes;
    song.sample_image_size = companion.length + kImagePadding;
  }
  if (std::string error = read_sample_table(song); !error.empty()) return error;
  if (song.format_version >= kFirstVersionWithLoopMarkers) read_loop_markers(song);
  if (song.format_version >= kFirstVersionWithStreamInstrument) song.stream_instrument = read_song_byte();
  if (song.format_version >= kFirstVersionWithMacros) {
    if (std::string error = read_macros(song); !error.empty()) return error;
  }
  song.command_base = driver.read_pos;
  return {};
}

}  // namespace

std::string short_song_name(const std::string& path) {
  std::string name = path.substr(0, path.size() - std::min(path.size(), kSongExtensionLength));
  if (name.size() > kShortNameSourceLength) name = name.substr(name.size() - kShortNameSourceLength);
  const std::size_t separator = name.rfind(kPathSeparator);
  if (separator != std::string::npos) name = name.substr(separator + 1);
  name.resize(kShortNameLength, ' ');
  for (char& character : name) character = static_cast<char>(std::toupper(static_cast<unsigned char>(character)));
  return name;
}

void load_song(const std::string& path) {
  SoundDriver& driver = sound_driver;
  reset_driver_state();
  if (!create_chips()) {
    setErrorText(kMemoryErrorMessage);
    return;
  }
  driver.song.path = path;
  const WholeFile file = readWholeFile(path, kImagePadding);
  if (!file.error.empty()) {
    setErrorText(file.error);
    return;
  }
  if (file.length < kSampleTableOffset) {
    setErrorText(song_failure(kShorterThanHeaderMessage));
    return;
  }
  driver.song.image = file.bytes;
  driver.song.image_size = file.length + kImagePadding;
  if (std::string error = read_header_and_tables(path); !error.empty()) setErrorText(error);
}
