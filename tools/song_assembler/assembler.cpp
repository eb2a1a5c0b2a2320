/*
 * Assembles a song from its source text into a song file and a companion file of sample data. The
 * source is tokenized into lines, and run_lines walks them, with nested blocks, into a Song:
 * header fields, samples, waves, loops, macros, and a command stream held as a sequence of ticks.
 * write_song then serializes the header, the sample table, loop markers, the macro table and the
 * stream. Jumps to labels are written as placeholders and patched once every byte is placed. The
 * Assembly carries the shared state. A fault is recorded and the work goes on; any fault leaves an
 * empty result that still carries the messages.
 */
#include "assembler.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <numbers>
#include <optional>
#include <span>

#include "command_table.h"
#include "driver/song_format.h"
#include "file_access.h"
#include "frame_syntax.h"
#include "note_pitch.h"
#include "source_syntax.h"
#include "synth/adpcm_codec.h"
#include "title_text.h"
#include "wav_file.h"

namespace {

// ---- Defaults of the header ----
constexpr int kDefaultVersion = 4;
constexpr std::uint8_t kDefaultStreamInstrument = 0x10;
constexpr int kDefaultLoudness = 15;
constexpr double kAdpcmRate = 15700.0;  // the fixed rate of the ADPCM voices
// The macro table stores each body's length in one byte, so check_macro_lengths rejects longer
// bodies.
constexpr int kMaxMacroBytes = 255;
// A wave is named in a byte operand by its first block number, so a wave that starts past this
// block cannot be named.
constexpr int kMaxWaveNumber = 255;
// level_of maps -1..1 around this middle: -1 gives 128-127 = 1 and 1 gives 128+127 = 255.
// Eight-bit sample data is also padded with this level.
constexpr std::uint8_t kSilentLevel = 128;
constexpr double kFullLevel = 127.0;
// The register of channel N is this base plus N, written through fm_register_write.
constexpr std::uint8_t kFmFnumRegister = 0x10;
constexpr std::uint8_t kFmKeyRegister = 0x20;
constexpr std::uint8_t kFmInstrumentRegister = 0x30;
constexpr std::uint8_t kFmRhythmRegister = 0x0E;
constexpr std::uint8_t kFmRhythmModeBit = 0x20;
// Volumes are stored as attenuation: volume 15 becomes 0 and volume 0 becomes 15.
constexpr int kFmMaxAttenuation = 15;
constexpr int kPsgChannels = 3;
constexpr long kLargestByte = 255;
constexpr long kLargestWord = 0xFFFF;
// Upper bounds for 'tick COUNT' and 'repeat COUNT', because each tick and each pass makes real
// entries in memory.
constexpr long kMostTicksAtOnce = 1000000;
constexpr long kMostRepeats = 100000;

// Block keywords.
constexpr std::string_view kHeaderBlock = "header";
constexpr std::string_view kMacroBlock = "macro";
constexpr std::string_view kRepeatBlock = "repeat";
constexpr std::string_view kParallelBlock = "parallel";
constexpr std::string_view kPartKeyword = "part";
constexpr std::string_view kEndKeyword = "end";

// Rhythm key bits of register 0x0E.
struct DrumName {
  std::string_view name;
  std::uint8_t bit;
};
// The bits of the named drums are ORed together and set along with kFmRhythmModeBit: 'drums bd hh'
// keys 0x10|0x01 = 0x11 and writes 0x31.
constexpr DrumName kDrumNames[] = {{"bd", 0x10}, {"sd", 0x08}, {"tom", 0x04}, {"cym", 0x02}, {"hh", 0x01}};

// ---- The song as the source states it ----

struct Item {
  // bytes are copied as they are. A label records its offset in the stream. A jump becomes four
  // bytes whose address is patched later. stream_start copies its bytes and then starts the FM
  // frames.
  enum class Kind { bytes, label, jump, stream_start };
  Kind kind = Kind::bytes;
  std::vector<std::uint8_t> bytes;
  std::string label;                // label, jump
  std::optional<FrameSpec> frame;   // stream_start: the frame it decodes at once
  int line = 0;
};

// One tick of a sequence: the commands in source order and at most one FM stream frame
// (add_command and merge_parts both refuse a second frame).
struct Tick {
  std::vector<Item> items;
  std::optional<FrameSpec> frame;
};

// Ticks in order; the last one is still open.
using Sequence = std::vector<Tick>;

// A sample or a wave; both live in the same table and the same block space.
struct SampleDeclaration {
  std::string name;  // 4 bytes
  std::uint8_t note_offset = kDefaultNoteOffset;
  std::uint8_t flags = 0;
  std::vector<std::uint8_t> data;  // whole blocks
  bool is_wave = false;
  // The count of blocks of all samples declared before this one, so data lies end to end in
  // declaration order, as the companion file joins it.
  int first_block = 0;
};

// Either a loop of a declared sample, kept as sample and from_block, or a raw marker whose address
// and jump bytes are written out unchanged.
struct LoopDeclaration {
  int sample = -1;  // -1: a raw marker
  int from_block = 0;
  std::uint16_t address = 0;
  std::uint8_t jump_low = 0;
  std::uint8_t jump_high = 0;
  int line = 0;
};

struct MacroDeclaration {
  std::string name;
  // When absent, write_macros places the body in the macro pool right after the bodies before it.
  std::optional<std::uint16_t> address;
  // Like every Sequence, it starts with one open tick, so back() always has a tick to add to.
  Sequence body{Tick{}};
  int line = 0;
};

struct Song {
  int version = kDefaultVersion;
  int pcm_voices = 0;
  std::uint16_t pcm_level = kUnityPcmLevel;
  std::uint8_t reserved = 0;
  std::uint8_t adpcm_mask = 0;
  std::uint8_t sample_mask = 0;
  // default_song fills this with full-width spaces, and 'title' or 'title_bytes' replaces it.
  std::string title;      // kTitleBytes Shift_JIS bytes
  // Filled with kCompanionNameEnd until a companion name is given; check_song reads an all-end
  // name as none.
  std::string companion;  // kCompanionNameBytes bytes
  std::uint8_t stream_instrument = kDefaultStreamInstrument;
  std::vector<SampleDeclaration> samples;
  std::vector<LoopDeclaration> loops;
  std::vector<MacroDeclaration> macros;
  Sequence stream{Tick{}};
};

// Thrown when an assembly has reported as many faults as it reports.
struct TooManyErrors {};

struct Assembly {
  Song song;
  std::filesystem::path directory;
  bool has_header_block = false;
  bool stream_has_begun = false;  // a statement of the command stream has been read
  // fm_off clears only the key bit of the value stored here. Before any fm_note on a channel, the
  // stored value is zero. The value follows the order in which lines are read, including each pass
  // of a repeat.
  std::uint8_t fm_key_register[kFmNotesAllChannels] = {};  // last fm_note per channel, key bit set
  std::vector<SourceError> errors;
  std::vector<SourceError> notices;
  std::vector<InputFile> input_files;
};

// Records a fault; a fault already recorded (a line repeated by 'repeat') is left out.
void record(Assembly& assembly, const SourceError& error) {
  // Two faults are the same when both their line and their message match, so the passes of a
  // repeat report a bad line once.
  const auto same = [&error](const SourceError& earlier) { return earlier.line == error.line && earlier.message == error.message; };
  if (std::any_of(assembly.errors.begin(), assembly.errors.end(), same)) return;
  // When the limit is reached, a new fault stops the whole assembly; assemble_source catches this
  // and adds a last message.
  if (assembly.errors.size() == kMaxReportedErrors) throw TooManyErrors{};
  assembly.errors.push_back(error);
}

// Runs one step of the assembly; a fault in it is recorded and the assembly goes on.
void attempt(Assembly& assembly, const std::function<void()>& step) {
  // Only SourceError is caught here, so TooManyErrors passes through to assemble_source.
  try {
    step();
  } catch (const SourceError& error) {
    record(assembly, error);
  }
}

// ---- Operands ----

const Token& operand(const SourceLine& line, std::size_t index) {
  // Operands count from 0 after the keyword, so operand i is token i+1.
  if (index + 1 >= line.tokens.size()) fail(line.number, line.tokens[0].text + ": needs more operands");
  return line.tokens[index + 1];
}

// Gives a message such as "loop: takes 3 operands (sample, from, block), not 2".
void expect_operand_count(const SourceLine& line, std::size_t count, std::string_view roles = {}) {
  const std::size_t given = line.tokens.size() - 1;
  if (given == count) return;
  const std::string listed = roles.empty() ? "" : " (" + std::string(roles) + ")";
  fail(line.number, line.tokens[0].text + ": takes " + std::to_string(count) + " operand" + (count == 1 ? "" : "s") +
                        listed + ", not " + std::to_string(given));
}

// Names an operand in messages: "pcm_note: operand 2 (volume)".
std::string operand_name(const SourceLine& line, std::size_t index, std::string_view role) {
  return line.tokens[0].text + ": operand " + std::to_string(index + 1) + " (" + std::string(role) + ")";
}

// `what` names the number in messages.
long number_in_range(const Token& token, int line, const std::string& what, long lowest, long highest) {
  // A quoted token is never a number, even when its text parses as one.
  const std::optional<long> value = parse_number(token.text);
  if (!value || token.quoted) fail(line, what + " is '" + token.text + "', not a number");
  if (*value < lowest || *value > highest) {
    fail(line, what + " is " + token.text + ", out of range " + std::to_string(lowest) + "-" + std::to_string(highest));
  }
  return *value;
}

long number_operand(const SourceLine& line, std::size_t index, std::string_view role, long lowest, long highest) {
  return number_in_range(operand(line, index), line.number, operand_name(line, index, role), lowest, highest);
}

std::uint8_t byte_operand(const SourceLine& line, std::size_t index, std::string_view role) {
  return static_cast<std::uint8_t>(number_operand(line, index, role, 0, kLargestByte));
}

bool is_number(const Token& token) { return !token.quoted && parse_number(token.text).has_value(); }

std::string padded(const std::string& text, std::size_t length, char pad) {
  std::string out = text;
  out.resize(length, pad);
  return out;
}

// The index of the one sample or wave that has this name.
int sample_named(const Assembly& assembly, const Token& token, int line) {
  // The token is space-padded (or cut) to kSampleNameBytes, the form in which sound_name stores
  // names. Only names declared so far are searched, and a name used twice is an error only when it
  // is looked up.
  const std::string name = padded(token.text, kSampleNameBytes, ' ');
  int found = -1;
  for (std::size_t index = 0; index < assembly.song.samples.size(); ++index) {
    if (assembly.song.samples[index].name != name) continue;
    if (found >= 0) fail(line, "more than one sample is named '" + token.text + "'");
    found = static_cast<int>(index);
  }
  if (found < 0) fail(line, "no sample or wave named '" + token.text + "' is declared before this line");
  return found;
}

// A sample or waveform by name or number: a waveform's name stands for its block number,
// a sample's for its table index.
long sound_value(const Assembly& assembly, const SourceLine& line, std::size_t index, std::string_view role) {
  // A number is taken as written. A name gives a sample's table index, or a wave's first block: a
  // wave declared after samples of 2 and 3 blocks gives 5.
  const Token& token = operand(line, index);
  if (is_number(token)) return number_operand(line, index, role, 0, kLargestByte);
  const int sample_index = sample_named(assembly, token, line.number);
  const SampleDeclaration& sample = assembly.song.samples[sample_index];
  if (!sample.is_wave) return sample_index;
  if (sample.first_block > kMaxWaveNumber) fail(line.number, "wave '" + token.text + "' lies beyond block 255");
  return sample.first_block;
}

// A table entry by name or index.
int sample_index(const Assembly& assembly, const SourceLine& line, std::size_t index) {
  // The highest index is one less than the table size, so with no samples declared every number
  // fails.
  const Token& token = operand(line, index);
  if (is_number(token)) {
    return static_cast<int>(number_operand(line, index, "sample", 0, static_cast<long>(assembly.song.samples.size()) - 1));
  }
  return sample_named(assembly, token, line.number);
}

int macro_index(const Assembly& assembly, const SourceLine& line, std::size_t index) {
  const Token& token = operand(line, index);
  // A number may name any macro 0-255, declared or not; a name must match a macro already pushed,
  // so a macro cannot name itself while its body is read.
  if (is_number(token)) return static_cast<int>(number_operand(line, index, "macro", 0, kLargestByte));
  const auto& macros = assembly.song.macros;
  const auto found = std::find_if(macros.begin(), macros.end(), [&](const MacroDeclaration& macro) { return macro.name == token.text; });
  if (found == macros.end()) fail(line.number, "no macro named '" + token.text + "' is declared before this line");
  return static_cast<int>(found - macros.begin());
}

long period_value(const SourceLine& line, std::size_t index, std::string_view role) {
  const Token& token = operand(line, index);
  // An unquoted note name becomes the period for that note's frequency; anything else must be a
  // number 0-65535.
  if (const std::optional<int> note = parse_note_name(token.text); note && !token.quoted) {
    return waveform_period_of(note_frequency(*note));
  }
  return number_operand(line, index, role, 0, kLargestWord);
}

void append_operand(const Assembly& assembly, const OperandSpec& spec, const SourceLine& line, std::size_t index,
                    std::vector<std::uint8_t>& bytes) {
  // Each operand adds one byte, except a period, which adds two bytes low first: 0x1234 adds 0x34
  // and then 0x12.
  long value = 0;
  switch (spec.kind) {
    case OperandKind::number:
    case OperandKind::bits: value = number_operand(line, index, spec.role, 0, kLargestByte); break;
    case OperandKind::wave:
    case OperandKind::sample: value = sound_value(assembly, line, index, spec.role); break;
    case OperandKind::macro: value = macro_index(assembly, line, index); break;
    case OperandKind::period:
      value = period_value(line, index, spec.role);
      bytes.push_back(static_cast<std::uint8_t>(value & 0xFF));
      value >>= 8;
      break;
  }
  bytes.push_back(static_cast<std::uint8_t>(value));
}

// ---- Sequences ----

Item bytes_item(std::vector<std::uint8_t> bytes, int line) {
  Item item;
  item.bytes = std::move(bytes);
  item.line = line;
  return item;
}

void end_ticks(Sequence& sequence, long count) {
  // Each new tick becomes the open one, so 'tick 3' closes the open tick and two empty ones.
  // write_stream later puts three end-of-tick bytes between them.
  for (long tick = 0; tick < count; ++tick) sequence.emplace_back();
}

// Merges the parts of a parallel block into `target` from its open tick on: tick i of the
// block holds tick i of every part, in part order.
void merge_parts(Sequence& target, std::vector<Sequence>& parts, int line) {
  // The target's open tick is tick 0 of every part, since each part starts with an open tick of
  // its own.
  const std::size_t start = target.size() - 1;
  std::size_t length = 0;
  for (const Sequence& part : parts) length = std::max(length, part.size());
  // The target grows to the longest part, and that part's last tick stays open. With a target of 5
  // ticks (open tick 4) and parts of 2 and 4 ticks, the target becomes 8 ticks: the parts fill
  // ticks 4-5 and 4-7.
  target.resize(start + length);
  for (Sequence& part : parts) {
    for (std::size_t tick = 0; tick < part.size(); ++tick) {
      Tick& merged = target[start + tick];
      // Items already in the target's open tick come first, then each part's items in part order.
      for (Item& item : part[tick].items) merged.items.push_back(std::move(item));
      if (!part[tick].frame) continue;
      // A frame already in the target's open tick also counts as one of the two.
      if (merged.frame) fail(line, "parallel: two parts give a frame in the same tick");
      merged.frame = std::move(part[tick].frame);
    }
  }
}

// ---- Declarations ----

std::vector<std::uint8_t> read_input_file(Assembly& assembly, const std::filesystem::path& path, int line) {
  // The file is listed before it is read, so it is reported even when reading fails.
  assembly.input_files.push_back({path, line});
  FileBytes file = read_file(path);
  if (!file.error.empty()) fail(line, file.error);
  return std::move(file.bytes);
}

std::uint8_t level_of(double value) {
  // Rounds 128 + value*127 and clamps it to a byte, so gain beyond ±1 saturates: 0.5 gives 191.5,
  // rounded to 192, and 1.2 gives 280, clamped to 255.
  return static_cast<std::uint8_t>(std::clamp(std::lround(kSilentLevel + value * kFullLevel), 0L, 255L));
}

std::vector<std::uint8_t> whole_blocks(std::vector<std::uint8_t> data, std::uint8_t pad) {
  // Rounds the size up to a whole number of blocks: with 256-byte blocks, 300 bytes grow to 512,
  // and the new bytes take the pad value.
  data.resize((data.size() + kSampleBlockBytes - 1) / kSampleBlockBytes * kSampleBlockBytes, pad);
  return data;
}

struct WavOptions {
  enum class Coding { eight_bit, adpcm4, adpcm2 } coding = Coding::eight_bit;
  std::optional<long> rate;
  // Set by 'gain G', where G is a percentage: 150 gives 1.5.
  double gain = 1.0;
};

std::vector<std::uint8_t> wav_sample_data(Assembly& assembly, const std::filesystem::path& path, const WavOptions& options,
                                          std::uint8_t flags, int line) {
  assembly.input_files.push_back({path, line});
  const WavSound sound = read_wav_file(path);
  if (!sound.error.empty()) fail(line, sound.error);
  const bool adpcm = options.coding != WavOptions::Coding::eight_bit;
  // An explicit rate wins. Otherwise ADPCM uses the fixed ADPCM rate and 8-bit keeps the file's
  // own rate.
  const int rate = static_cast<int>(options.rate.value_or(adpcm ? static_cast<long>(kAdpcmRate) : sound.rate));
  std::vector<std::uint8_t> levels;
  for (double value : resampled(sound, rate)) levels.push_back(level_of(value * options.gain));
  // Eight-bit data is padded with silence to whole blocks. ADPCM data goes to the encoder together
  // with the sample's flags and 2 or 4 code bits.
  if (!adpcm) return whole_blocks(levels, kSilentLevel);
  const int code_bits = options.coding == WavOptions::Coding::adpcm2 ? adpcm::kTwoBit : adpcm::kFourBit;
  return adpcm::encode(code_bits, flags, levels);
}

int blocks_before(const Song& song) {
  int blocks = 0;
  // Sums the blocks of every sample declared so far; a new sample's first_block is this sum taken
  // before it is pushed.
  for (const SampleDeclaration& earlier : song.samples) blocks += static_cast<int>(earlier.data.size() / kSampleBlockBytes);
  return blocks;
}

std::string sound_name(const SourceLine& line) {
  const Token& name = operand(line, 0);
  // Names are 1 to kSampleNameBytes characters and are stored space-padded, the form sample_named
  // compares against.
  if (name.text.empty() || name.text.size() > kSampleNameBytes) {
    fail(line.number, line.tokens[0].text + ": a name has 1 to " + std::to_string(kSampleNameBytes) + " characters");
  }
  return padded(name.text, kSampleNameBytes, ' ');
}

// sample NAME (wav "FILE" [8bit|adpcm4|adpcm2] [rate HZ] [gain G] | raw "FILE" [from BLOCK]
//   blocks N | blocks N) [note_offset N] [flags N]
void declare_sample(Assembly& assembly, const SourceLine& line) {
  SampleDeclaration sample;
  sample.name = sound_name(line);
  std::optional<std::filesystem::path> wav_path;
  std::optional<std::filesystem::path> raw_path;
  WavOptions wav;
  long first_raw_block = 0;
  std::optional<long> block_count;
  std::optional<long> flags;
  // index counts operands; operand 0 is the name, so options start at operand 1. An option that
  // takes a value advances index past the value, and a later option overrides an earlier one.
  for (std::size_t index = 1; index + 1 < line.tokens.size(); ++index) {
    const std::string& word = line.tokens[index + 1].text;
    const auto value = [&](long lowest, long highest) {
      // Reads the option's value from the next operand, advancing the loop, and names the option
      // in any message.
      return number_in_range(operand(line, ++index), line.number, "sample: " + word, lowest, highest);
    };
    if (word == "wav") wav_path = assembly.directory / operand(line, ++index).text;
    else if (word == "raw") raw_path = assembly.directory / operand(line, ++index).text;
    else if (word == "8bit") wav.coding = WavOptions::Coding::eight_bit;
    else if (word == "adpcm4") wav.coding = WavOptions::Coding::adpcm4;
    else if (word == "adpcm2") wav.coding = WavOptions::Coding::adpcm2;
    else if (word == "rate") wav.rate = value(1000, 200000);
    else if (word == "gain") wav.gain = value(0, 1000) / 100.0;
    else if (word == "from") first_raw_block = value(0, kLargestWord);
    else if (word == "blocks") block_count = value(0, kLargestWord);
    else if (word == "note_offset") sample.note_offset = static_cast<std::uint8_t>(value(0, kLargestByte));
    else if (word == "flags") flags = value(0, kLargestByte);
    else fail(line.number, "sample: unknown option '" + word + "'");
  }
  const bool two_bit = wav.coding == WavOptions::Coding::adpcm2;
  // Unless flags are given, 2-bit ADPCM gets kTwoBitAdpcmFlag and every other coding gets 0. The
  // flags also reach the encoder.
  sample.flags = static_cast<std::uint8_t>(flags.value_or(two_bit ? kTwoBitAdpcmFlag : 0));
  // 'wav' takes precedence over 'blocks'. 'raw' without 'blocks' reaches the final failure,
  // because only the block count sizes raw data.
  if (wav_path) {
    sample.data = wav_sample_data(assembly, *wav_path, wav, sample.flags, line.number);
  } else if (block_count) {
    std::vector<std::uint8_t> data(static_cast<std::size_t>(*block_count) * kSampleBlockBytes, 0);
    if (raw_path) {
      const std::vector<std::uint8_t> file = read_input_file(assembly, *raw_path, line.number);
      const std::size_t first = static_cast<std::size_t>(first_raw_block) * kSampleBlockBytes;
      // Copies the file from block 'from' onward. Bytes past the end of the file stay zero, and
      // file bytes beyond the block count are ignored.
      for (std::size_t index = 0; index < data.size() && first + index < file.size(); ++index) data[index] = file[first + index];
    }
    sample.data = std::move(data);
  } else {
    fail(line.number, "sample: needs 'wav \"FILE\"' or 'blocks N'");
  }
  sample.first_block = blocks_before(assembly.song);
  assembly.song.samples.push_back(std::move(sample));
}

// One cycle of a named shape at phase 0..1, from -1 to 1.
std::optional<double> shape_value(std::string_view shape, double phase) {
  // phase runs over 0..1. The triangle starts at -1, peaks at 1 at phase 0.5, and falls back;
  // pulse25 is high only for the first quarter.
  if (shape == "sine") return std::sin(2 * std::numbers::pi * phase);
  if (shape == "triangle") return phase < 0.5 ? 4 * phase - 1 : 3 - 4 * phase;
  if (shape == "saw") return 2 * phase - 1;
  if (shape == "square") return phase < 0.5 ? 1.0 : -1.0;
  if (shape == "pulse25") return phase < 0.25 ? 1.0 : -1.0;
  return std::nullopt;
}

// wave NAME shape SHAPE | wave NAME values V...: a 256-byte single-cycle waveform; the values
// (0-255, 128 the middle) share the cycle in equal steps.
void declare_wave(Assembly& assembly, const SourceLine& line) {
  SampleDeclaration wave;
  wave.is_wave = true;
  wave.name = sound_name(line);
  wave.data.resize(kSampleBlockBytes);
  const std::string& kind = operand(line, 1).text;
  if (kind == "shape") {
    expect_operand_count(line, 3);
    // The shape is looked up for every byte, so an unknown shape fails on the first one.
    for (int index = 0; index < kSampleBlockBytes; ++index) {
      const std::optional<double> value = shape_value(operand(line, 2).text, index / static_cast<double>(kSampleBlockBytes));
      if (!value) fail(line.number, "wave: unknown shape '" + operand(line, 2).text + "' (sine, triangle, saw, square, pulse25)");
      wave.data[index] = level_of(*value);
    }
  } else if (kind == "values") {
    // Tokens 0-2 are the keyword, the name and 'values', so the rest are the values.
    const std::size_t count = line.tokens.size() - 3;
    if (count < 1 || count > kSampleBlockBytes) fail(line.number, "wave: has 1 to 256 values");
    for (std::size_t index = 0; index < kSampleBlockBytes; ++index) {
      // Each value fills an equal share of the cycle: with 4 values, bytes 0-63 take the first
      // value and bytes 64-127 the second. The operand offset of 2 skips the name and 'values'.
      wave.data[index] = byte_operand(line, 2 + index * count / kSampleBlockBytes, "value");
    }
  } else {
    fail(line.number, "wave: write 'shape NAME' or 'values V...' after the name");
  }
  wave.first_block = blocks_before(assembly.song);
  assembly.song.samples.push_back(std::move(wave));
}

// loop SAMPLE from BLOCK: after its last block the sample goes on at BLOCK.
void declare_loop(Assembly& assembly, const SourceLine& line) {
  expect_operand_count(line, 3, "sample, from, block");
  if (operand(line, 1).text != "from") fail(line.number, "loop: write 'loop SAMPLE from BLOCK'");
  LoopDeclaration loop;
  // The sample must be declared earlier. BLOCK must be one of its own blocks, 0 to its block count
  // minus 1.
  loop.sample = sample_index(assembly, line, 0);
  const long blocks = static_cast<long>(assembly.song.samples[loop.sample].data.size() / kSampleBlockBytes);
  loop.from_block = static_cast<int>(number_operand(line, 2, "block", 0, blocks - 1));
  loop.line = line.number;
  assembly.song.loops.push_back(loop);
}

void declare_loop_marker(Assembly& assembly, const SourceLine& line) {
  expect_operand_count(line, 3, "address, jump low byte, jump high byte");
  // The sample stays -1, so write_loop_markers writes these three values unchanged.
  LoopDeclaration marker;
  marker.address = static_cast<std::uint16_t>(number_operand(line, 0, "address", 0, kLargestWord));
  marker.jump_low = byte_operand(line, 1, "jump low byte");
  marker.jump_high = byte_operand(line, 2, "jump high byte");
  marker.line = line.number;
  assembly.song.loops.push_back(marker);
}

// Returns exactly `count` bytes as a string, so they can replace the title or the companion name
// byte for byte.
std::string bytes_operands(const SourceLine& line, std::size_t count) {
  expect_operand_count(line, count);
  std::string bytes;
  for (std::size_t index = 0; index < count; ++index) bytes += static_cast<char>(byte_operand(line, index, "byte"));
  return bytes;
}

void declare_title(Assembly& assembly, const SourceLine& line) {
  expect_operand_count(line, 1, "text");
  const EncodedTitle title = encode_title(operand(line, 0).text);
  if (!title.error.empty()) fail(line.number, "title: " + title.error);
  assembly.song.title = title.bytes;
  // The notice is added only while no notice has been recorded, so it appears at most once.
  if (title.ascii_widened && assembly.notices.empty()) {
    assembly.notices.push_back({line.number, "note: the title's ASCII characters are stored as their full-width forms, "
                                             "which the player's title line draws"});
  }
}

void declare_companion(Assembly& assembly, const SourceLine& line) {
  expect_operand_count(line, 1, "name");
  const std::string& name = operand(line, 0).text;
  // The end character cannot appear inside a name, because the name is padded with it and
  // companion_name is cut at its first occurrence.
  if (name.size() > kCompanionNameBytes || name.find(kCompanionNameEnd) != std::string::npos) {
    fail(line.number, "companion: a name has at most 8 characters and no space");
  }
  assembly.song.companion = padded(name, kCompanionNameBytes, kCompanionNameEnd);
}

// Header fields that take one number.
struct HeaderNumber {
  std::string_view keyword;
  std::string_view role;
  long highest;
  void (*store)(Song&, long);
};
// Every field takes 0 up to its own highest value. Each store is a captureless lambda that writes
// one Song field.
constexpr HeaderNumber kHeaderNumbers[] = {
    {"version", "format version", kHighestFormatVersion, [](Song& song, long value) { song.version = static_cast<int>(value); }},
    {"pcm_voices", "voice count", kPcmVoiceCountMask, [](Song& song, long value) { song.pcm_voices = static_cast<int>(value); }},
    {"pcm_level", "level", kLargestWord, [](Song& song, long value) { song.pcm_level = static_cast<std::uint16_t>(value); }},
    {"reserved", "byte", kLargestByte, [](Song& song, long value) { song.reserved = static_cast<std::uint8_t>(value); }},
    {"adpcm_mask", "mask", kLargestByte, [](Song& song, long value) { song.adpcm_mask = static_cast<std::uint8_t>(value); }},
    {"sample_mask", "mask", kLargestByte, [](Song& song, long value) { song.sample_mask = static_cast<std::uint8_t>(value); }},
    {"stream_instrument", "instrument byte", kLargestByte,
     [](Song& song, long value) { song.stream_instrument = static_cast<std::uint8_t>(value); }},
};

// The header fields that share their name with a command: outside a header block they are
// header fields only in a source without one, before the command stream begins.
bool is_also_a_command(std::string_view keyword) { return fixed_command_named(keyword) != nullptr; }

// Returns false when the line states no header field.
bool declare_header_field(Assembly& assembly, const SourceLine& line) {
  // A keyword in kHeaderNumbers takes exactly one number; title, companion and their raw byte
  // forms are handled by name.
  const std::string& keyword = line.tokens[0].text;
  for (const HeaderNumber& header : kHeaderNumbers) {
    if (keyword != header.keyword) continue;
    expect_operand_count(line, 1, header.role);
    header.store(assembly.song, number_operand(line, 0, header.role, 0, header.highest));
    return true;
  }
  if (keyword == "title") declare_title(assembly, line);
  else if (keyword == "title_bytes") assembly.song.title = bytes_operands(line, kTitleBytes);
  else if (keyword == "companion") declare_companion(assembly, line);
  else if (keyword == "companion_bytes") assembly.song.companion = bytes_operands(line, kCompanionNameBytes);
  else return false;
  return true;
}

// Returns false when the line is no declaration at the top level of the source.
bool declare(Assembly& assembly, const SourceLine& line, bool directly_at_top) {
  const std::string& keyword = line.tokens[0].text;
  // A keyword that is not a command is always a header field. A keyword shared with a command is a
  // header field only directly at top level (not in a repeat), in a source with no header block,
  // and before any stream statement; otherwise it is read as the command.
  const bool header_field_here = !is_also_a_command(keyword) ||
                                 (directly_at_top && !assembly.has_header_block && !assembly.stream_has_begun);
  if (header_field_here && declare_header_field(assembly, line)) return true;
  if (keyword == "sample") declare_sample(assembly, line);
  else if (keyword == "wave") declare_wave(assembly, line);
  else if (keyword == "loop") declare_loop(assembly, line);
  else if (keyword == "loop_marker") declare_loop_marker(assembly, line);
  else return false;
  return true;
}

// ---- Commands ----

// The roles of a fixed command's operands, for messages: "voice, volume, wave, period".
std::string operand_roles(const FixedCommand& command) {
  // The index role is listed first when the command spans several opcodes, because the index is
  // then its first operand.
  std::string roles(command.opcode_count > 1 ? command.index_role : "");
  for (int index = 0; index < command.operand_count; ++index) {
    roles += (roles.empty() ? "" : ", ") + std::string(command.operands[index].role);
  }
  return roles;
}

std::vector<std::uint8_t> fixed_command_bytes(const Assembly& assembly, const FixedCommand& command,
                                              const SourceLine& line, bool in_macro) {
  // Commands that read their operands from the song stream cannot run from a macro body.
  if (command.operands_from_stream && in_macro) {
    fail(line.number, line.tokens[0].text + ": reads its operands from the song stream: it cannot stand in a macro");
  }
  const std::size_t index_operands = command.opcode_count > 1 ? 1 : 0;
  expect_operand_count(line, index_operands + command.operand_count, operand_roles(command));
  std::vector<std::uint8_t> bytes{command.first_opcode};
  if (index_operands == 1) {
    // The index operand picks one opcode of the command's range: index 3 gives first_opcode+3. It
    // must be below opcode_count.
    bytes[0] = static_cast<std::uint8_t>(command.first_opcode + number_operand(line, 0, command.index_role, 0, command.opcode_count - 1));
  }
  for (int index = 0; index < command.operand_count; ++index) {
    append_operand(assembly, command.operands[index], line, index_operands + index, bytes);
  }
  return bytes;
}

std::vector<std::uint8_t> call_bytes(const Assembly& assembly, const SourceLine& line) {
  expect_operand_count(line, 1, "macro");
  const int index = macro_index(assembly, line, 0);
  // Low macros get a one-byte opcode of their own, and macros up to kHighMacroLast a one-byte
  // opcode from the high range. Every other macro takes a two-byte call with its number.
  if (index < kLowMacroCount) return {static_cast<std::uint8_t>(kCmdLowMacro + index)};
  if (index <= kHighMacroLast) return {static_cast<std::uint8_t>(kCmdHighMacro + index - kHighMacroFirst)};
  return {kCmdMacroByNumber, static_cast<std::uint8_t>(index)};
}

// fm_notes PAIR...: note pairs for channels 0 up, each a stream note ("c4:15", "-", "off") or
// a raw pair "A/B".
std::vector<std::uint8_t> fm_notes_bytes(const SourceLine& line) {
  const std::size_t channels = line.tokens.size() - 1;
  if (channels < 1 || channels > kFmNotesAllChannels) fail(line.number, "fm_notes: takes 1 to 9 pairs");
  // Giving all channels uses kCmdFmNotesAll; fewer channels put the count into the opcode as
  // kFmNotesBias + count. Each pair then adds two bytes.
  std::vector<std::uint8_t> bytes{channels == kFmNotesAllChannels ? kCmdFmNotesAll : static_cast<std::uint8_t>(kFmNotesBias + channels)};
  for (std::size_t index = 0; index < channels; ++index) {
    const std::optional<NotePair> pair = parse_note_pair(operand(line, index).text);
    if (!pair) fail(line.number, operand_name(line, index, "note pair") + " is '" + operand(line, index).text + "', no note pair");
    bytes.push_back(pair->a);
    bytes.push_back(pair->b);
  }
  return bytes;
}

// pcm_notes NOTE...: packed notes for voices 0 up, each "PERIOD/STEP" (period a multiple of 4
// below 16384, volume step 0-15).
std::vector<std::uint8_t> pcm_notes_bytes(const SourceLine& line) {
  const std::size_t voices = line.tokens.size() - 1;
  if (voices < 1 || voices > kVoicesPerOpcodeGroup) fail(line.number, "pcm_notes: takes 1 to 8 notes");
  // The voice count is part of the opcode, as kPackedPcmNotesBias + voices, and each note adds its
  // low and high byte.
  std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(kPackedPcmNotesBias + voices)};
  for (std::size_t index = 0; index < voices; ++index) {
    const std::optional<PackedPcmNote> note = parse_packed_pcm_note(operand(line, index).text);
    if (!note) {
      fail(line.number, operand_name(line, index, "packed note") + " is '" + operand(line, index).text + "', not PERIOD/STEP");
    }
    bytes.push_back(note->low);
    bytes.push_back(note->high);
  }
  return bytes;
}

// The register number is added to the opcode, so a write is always two bytes: opcode and value.
std::vector<std::uint8_t> fm_register_write(int reg, int value) {
  return {static_cast<std::uint8_t>(kCmdFmRegister + reg), static_cast<std::uint8_t>(value)};
}

std::vector<std::uint8_t> psg_register_write(int reg, int value) {
  return {static_cast<std::uint8_t>(kCmdPsgRegister + reg), static_cast<std::uint8_t>(value)};
}

int note_operand(const SourceLine& line, std::size_t index) {
  const std::optional<int> note = parse_note_name(operand(line, index).text);
  if (!note) fail(line.number, operand_name(line, index, "note") + " is '" + operand(line, index).text + "', no note name");
  return *note;
}

long fm_channel_operand(const SourceLine& line) { return number_operand(line, 0, "channel", 0, kFmNotesAllChannels - 1); }

// Shorthands that expand into register writes.
std::optional<std::vector<std::uint8_t>> shorthand_bytes(Assembly& assembly, const SourceLine& line) {
  const std::string& keyword = line.tokens[0].text;
  std::vector<std::uint8_t> bytes;
  const auto append = [&bytes](const std::vector<std::uint8_t>& more) { bytes.insert(bytes.end(), more.begin(), more.end()); };
  if (keyword == "fm_note") {  // fm_note CHANNEL NOTE [sustain]: keys the note on
    if (line.tokens.size() != 3 && line.tokens.size() != 4) fail(line.number, "fm_note: write 'fm_note CHANNEL NOTE [sustain]'");
    const long channel = fm_channel_operand(line);
    const FmFrequency frequency = fm_frequency_of(note_frequency(note_operand(line, 1)));
    const bool sustain = line.tokens.size() == 4 && operand(line, 2).text == "sustain";
    if (line.tokens.size() == 4 && !sustain) fail(line.number, "fm_note: '" + operand(line, 2).text + "': only 'sustain' may follow the note");
    // The key register holds the key bit, the sustain bit, the block shifted left by 1, and bit 8
    // of fnum. Block 4 with fnum 0x1A0 gives key bit | 0x08 | 0x01, and 0xA0 goes to the fnum
    // register.
    const int key = kFmKeyBit | (sustain ? kFmSustainBit : 0) | frequency.block << 1 | frequency.fnum >> 8;
    // Stored so that a later fm_off can key off the same block and fnum.
    assembly.fm_key_register[channel] = static_cast<std::uint8_t>(key);
    append(fm_register_write(kFmFnumRegister + channel, frequency.fnum & 0xFF));
    append(fm_register_write(kFmKeyRegister + channel, key));
  } else if (keyword == "fm_off") {  // fm_off CHANNEL: keys off the channel's last fm_note
    expect_operand_count(line, 1, "channel");
    const long channel = fm_channel_operand(line);
    append(fm_register_write(kFmKeyRegister + channel, assembly.fm_key_register[channel] & ~kFmKeyBit));
  } else if (keyword == "fm_instrument") {  // fm_instrument CHANNEL INSTRUMENT VOLUME (0-15)
    expect_operand_count(line, 3, "channel, instrument, volume");
    const long channel = fm_channel_operand(line);
    const long instrument = number_operand(line, 1, "instrument", 0, 15);
    const long volume = number_operand(line, 2, "volume", 0, kFmMaxAttenuation);
    // The instrument goes in the high nibble and the attenuation in the low one: instrument 3 at
    // volume 12 gives 0x30 | 3 = 0x33.
    append(fm_register_write(kFmInstrumentRegister + channel, static_cast<int>(instrument << 4 | (kFmMaxAttenuation - volume))));
  } else if (keyword == "psg_tone") {  // psg_tone CHANNEL NOTE
    expect_operand_count(line, 2, "channel, note");
    const long channel = number_operand(line, 0, "channel", 0, kPsgChannels - 1);
    const int period = psg_period_of(note_frequency(note_operand(line, 1)));
    // Channel N's period goes to PSG registers 2N (low byte) and 2N+1 (high byte): channel 1
    // writes registers 2 and 3.
    append(psg_register_write(static_cast<int>(2 * channel), period & 0xFF));
    append(psg_register_write(static_cast<int>(2 * channel + 1), period >> 8));
  } else if (keyword == "drums") {  // drums [bd] [sd] [tom] [cym] [hh]: rhythm mode, keys these
    std::uint8_t keys = 0;
    for (std::size_t index = 1; index < line.tokens.size(); ++index) {
      const auto drum = std::find_if(std::begin(kDrumNames), std::end(kDrumNames), [&](const DrumName& d) { return d.name == line.tokens[index].text; });
      if (drum == std::end(kDrumNames)) fail(line.number, "drums: '" + line.tokens[index].text + "' is no drum (bd, sd, tom, cym, hh)");
      keys |= drum->bit;
    }
    // Rhythm mode is first written with no keys and then with the keys, so every named drum gets a
    // fresh key-on. With no drums named, only the first write is made.
    append(fm_register_write(kFmRhythmRegister, kFmRhythmModeBit));
    if (keys != 0) append(fm_register_write(kFmRhythmRegister, kFmRhythmModeBit | keys));
  } else {
    return std::nullopt;
  }
  return bytes;
}

FrameSpec frame_operands(const SourceLine& line, std::size_t first) {
  std::vector<std::string> words;
  // The frame's words start after operand `first`: frame passes 0 (all operands) and stream passes
  // 1 (all after the channel count).
  for (std::size_t index = first + 1; index < line.tokens.size(); ++index) words.push_back(line.tokens[index].text);
  std::string error;
  std::optional<FrameSpec> frame = parse_frame(words, kDefaultLoudness, error);
  if (!frame) fail(line.number, error);
  frame->line = line.number;
  return *frame;
}

Item jump_item(const SourceLine& line) {
  Item item;
  item.line = line.number;
  // With one operand the jump targets a label and gets its address when the stream is written.
  // With two, it is the jump opcode, the bank, and the address low byte first.
  if (line.tokens.size() == 2) {
    item.kind = Item::Kind::jump;
    item.label = operand(line, 0).text;
    return item;
  }
  expect_operand_count(line, 2, "bank, address");
  const long address = number_operand(line, 1, "address", 0, kLargestWord);
  item.bytes = {kCmdJump, byte_operand(line, 0, "bank"), static_cast<std::uint8_t>(address & 0xFF), static_cast<std::uint8_t>(address >> 8)};
  return item;
}

Item stream_start_item(const SourceLine& line) {
  Item item;
  item.kind = Item::Kind::stream_start;
  // The channel count may be 0 up to all FM channels; start_frames later reads it back from
  // bytes[1].
  item.bytes = {kCmdFmStreamStart, static_cast<std::uint8_t>(number_operand(line, 0, "channels", 0, kFmNotesAllChannels))};
  item.frame = frame_operands(line, 1);
  item.line = line.number;
  return item;
}

// Adds one command line to the open tick of `sequence`.
void add_command(Assembly& assembly, const SourceLine& line, Sequence& sequence, bool in_macro) {
  const std::string& keyword = line.tokens[0].text;
  Tick& tick = sequence.back();
  // Checked in this order: the built-in mnemonics, then the fixed command table, then the register
  // shorthands, and only then an unknown command.
  if (keyword == kTickMnemonic) {
    if (line.tokens.size() > 2) fail(line.number, "tick: write 'tick' or 'tick COUNT'");
    const long count = line.tokens.size() == 1 ? 1 : number_operand(line, 0, "count", 1, kMostTicksAtOnce);
    end_ticks(sequence, count);
  } else if (keyword == kJumpMnemonic) {
    tick.items.push_back(jump_item(line));
  } else if (keyword == kCallMnemonic) {
    tick.items.push_back(bytes_item(call_bytes(assembly, line), line.number));
  } else if (keyword == kStreamMnemonic) {
    if (in_macro) fail(line.number, "stream: the FM stream's frames come from the song stream: 'stream' cannot stand in a macro");
    tick.items.push_back(stream_start_item(line));
  } else if (keyword == kFrameMnemonic) {
    if (in_macro) fail(line.number, "frame: a macro has no FM stream frames");
    if (tick.frame) fail(line.number, "frame: this tick already has a frame (line " + std::to_string(tick.frame->line) + ")");
    tick.frame = frame_operands(line, 0);
  } else if (keyword == kFmNotesMnemonic) {
    tick.items.push_back(bytes_item(fm_notes_bytes(line), line.number));
  } else if (keyword == kPcmNotesMnemonic) {
    tick.items.push_back(bytes_item(pcm_notes_bytes(line), line.number));
  } else if (keyword == kBytesMnemonic) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t index = 0; index + 1 < line.tokens.size(); ++index) bytes.push_back(byte_operand(line, index, "byte"));
    tick.items.push_back(bytes_item(bytes, line.number));
  } else if (const FixedCommand* command = fixed_command_named(keyword)) {
    tick.items.push_back(bytes_item(fixed_command_bytes(assembly, *command, line, in_macro), line.number));
  } else if (std::optional<std::vector<std::uint8_t>> bytes = shorthand_bytes(assembly, line)) {
    tick.items.push_back(bytes_item(*bytes, line.number));
  } else {
    fail(line.number, "unknown command '" + keyword + "'");
  }
}

// ---- Blocks ----

// Where lines stand: directly at the top level of the source, in a 'repeat' there, in a
// macro, or in a part of a parallel block.
enum class Context { top, top_repeat, macro, part };

void run_lines(Assembly& assembly, std::span<const SourceLine> lines, Sequence& target, Context context);

bool is_keyword(const SourceLine& line, std::string_view keyword) {
  // A quoted token is never a keyword, so quoted text can begin a line without opening or closing
  // a block.
  return !line.tokens[0].quoted && line.tokens[0].text == keyword;
}

bool opens_block(const SourceLine& line) {
  return is_keyword(line, kHeaderBlock) || is_keyword(line, kMacroBlock) || is_keyword(line, kRepeatBlock) ||
         is_keyword(line, kParallelBlock);
}

// The index of the 'end' that closes the block opened at lines[begin].
std::size_t block_end(std::span<const SourceLine> lines, std::size_t begin) {
  // Every nested opener adds one and every 'end' takes one away. For 'repeat, parallel, end, end'
  // the second 'end' brings depth back to 0 and is returned.
  int depth = 0;
  for (std::size_t index = begin; index < lines.size(); ++index) {
    if (opens_block(lines[index])) ++depth;
    if (is_keyword(lines[index], kEndKeyword) && --depth == 0) return index;
  }
  fail(lines[begin].number, lines[begin].tokens[0].text + ": has no 'end'");
}

void run_header_block(Assembly& assembly, std::span<const SourceLine> lines, const SourceLine& head) {
  // Inside a header block every line must be a header field, even a name shared with a command.
  // Each line is tried on its own, so one bad field does not hide the rest.
  expect_operand_count(head, 0);
  for (const SourceLine& line : lines) {
    attempt(assembly, [&] {
      if (!declare_header_field(assembly, line)) fail(line.number, "'" + line.tokens[0].text + "' is no header field");
    });
  }
}

void run_macro_block(Assembly& assembly, std::span<const SourceLine> lines, const SourceLine& head) {
  MacroDeclaration macro;
  macro.name = operand(head, 0).text;
  macro.line = head.number;
  // 'macro NAME at ADDRESS' has four tokens, with 'at' as operand 1 and the address as operand 2.
  if (head.tokens.size() == 4 && head.tokens[2].text == "at") {
    macro.address = static_cast<std::uint16_t>(number_operand(head, 2, "address", 0, kLargestWord));
  } else if (head.tokens.size() != 2) {
    fail(head.number, "macro: write 'macro NAME' or 'macro NAME at ADDRESS'");
  }
  // The body is read before the macro is pushed, so its table index is its position among the
  // macros pushed so far.
  run_lines(assembly, lines, macro.body, Context::macro);
  assembly.song.macros.push_back(std::move(macro));
}

void run_parallel_block(Assembly& assembly, std::span<const SourceLine> lines, const SourceLine& head, Sequence& target) {
  std::vector<Sequence> parts;
  std::size_t part_start = 0;
  // The loop runs one step past the last line, so the last part is closed at the block's end just
  // as earlier parts are closed at the next 'part'.
  for (std::size_t index = 0; index <= lines.size(); ++index) {
    if (index < lines.size() && opens_block(lines[index])) {
      // Nested blocks are skipped whole, so a 'part' inside them does not split this block.
      index = block_end(lines, index);
      continue;
    }
    if (index < lines.size() && !is_keyword(lines[index], kPartKeyword)) continue;
    // A 'part' on the first line only marks where the first part begins.
    if (index == 0) {
      part_start = 1;
      continue;
    }
    // part_start stays 0 only when the body does not begin with 'part', and the first separator or
    // the block's end then fails.
    if (part_start == 0) fail(head.number, "parallel: must start with 'part'");
    parts.push_back(Sequence{Tick{}});
    // Each part runs into its own sequence, with one open tick, before all parts are merged.
    run_lines(assembly, lines.subspan(part_start, index - part_start), parts.back(), Context::part);
    part_start = index + 1;
  }
  merge_parts(target, parts, head.number);
}

void run_repeat_block(Assembly& assembly, std::span<const SourceLine> lines, const SourceLine& head, Sequence& target,
                      Context context) {
  expect_operand_count(head, 1, "count");
  const long count = number_operand(head, 0, "count", 1, kMostRepeats);
  const Context inner = context == Context::top ? Context::top_repeat : context;
  // The lines run again on every pass, so their commands are added `count` times and any
  // declaration in them is made once per pass. record drops the repeated faults.
  for (long pass = 0; pass < count; ++pass) run_lines(assembly, lines, target, inner);
}

void run_block(Assembly& assembly, std::span<const SourceLine> body, const SourceLine& head, Sequence& target,
               Context context) {
  if (is_keyword(head, kHeaderBlock)) {
    // Header and macro blocks are only allowed directly at top level, not inside a repeat. Repeat
    // is allowed in any context; parallel is allowed anywhere except in a macro.
    if (context != Context::top) fail(head.number, "header: stands at the top level");
    run_header_block(assembly, body, head);
  } else if (is_keyword(head, kMacroBlock)) {
    if (context != Context::top) fail(head.number, "macro: macros are declared at the top level");
    run_macro_block(assembly, body, head);
  } else if (is_keyword(head, kRepeatBlock)) {
    run_repeat_block(assembly, body, head, target, context);
  } else {
    if (context == Context::macro) fail(head.number, "parallel: a macro has no parallel parts");
    run_parallel_block(assembly, body, head, target);
  }
}

bool is_label(const SourceLine& line) {
  const std::string& keyword = line.tokens[0].text;
  // A label is a single unquoted token ending in ':'; the label's name drops the colon.
  return keyword.back() == ':' && line.tokens.size() == 1 && !line.tokens[0].quoted;
}

void run_statement(Assembly& assembly, const SourceLine& line, Sequence& target, Context context) {
  const std::string& keyword = line.tokens[0].text;
  const bool at_top = context == Context::top || context == Context::top_repeat;
  if (is_keyword(line, kEndKeyword) || is_keyword(line, kPartKeyword)) {
    fail(line.number, "'" + keyword + "' outside its block");
  } else if (is_label(line)) {
    if (context == Context::macro) fail(line.number, "labels stand in the command stream, not in macros");
    // A label marks the stream as begun, even inside a part or a repeat, so later header fields
    // shared with commands are read as commands.
    assembly.stream_has_begun = true;
    Item item;
    item.kind = Item::Kind::label;
    item.label = keyword.substr(0, keyword.size() - 1);
    item.line = line.number;
    target.back().items.push_back(item);
  } else if (!(at_top && declare(assembly, line, context == Context::top))) {
    // Lines in a macro body do not count as the song stream beginning.
    if (context != Context::macro) assembly.stream_has_begun = true;
    add_command(assembly, line, target, context == Context::macro);
  }
}

void run_lines(Assembly& assembly, std::span<const SourceLine> lines, Sequence& target, Context context) {
  for (std::size_t index = 0; index < lines.size(); ++index) {
    const SourceLine& line = lines[index];
    // Each statement is tried on its own. A block runs as one attempt, but its nested run_lines
    // tries each inner line separately, so only faults in the block head or the merge abort the
    // whole block.
    if (!opens_block(line)) {
      attempt(assembly, [&] { run_statement(assembly, line, target, context); });
      continue;
    }
    std::size_t end = 0;
    try {
      end = block_end(lines, index);
    } catch (const SourceError& error) {
      record(assembly, error);  // the block takes in the rest of the lines
      return;
    }
    attempt(assembly, [&] { run_block(assembly, lines.subspan(index + 1, end - index - 1), line, target, context); });
    // Continues after the block's 'end'.
    index = end;
  }
}

// ---- Output ----

struct JumpFixup {
  // Points at the vector itself, not into its storage, so the vector may grow while the pointer
  // stays valid.
  std::vector<std::uint8_t>* bytes;  // the stream or a macro body
  std::size_t at;                    // position of the jump's bank byte
  std::string label;
  int line;
};

struct StreamWriter {
  std::vector<std::uint8_t> bytes;
  std::vector<std::vector<std::uint8_t>> macro_bodies;  // sized before any is written: fixups point into them
  NibbleWriter nibbles;
  FrameState frames;
  // Label offsets count from the first byte of the stream, which is the only place labels can
  // appear.
  std::map<std::string, std::size_t> labels;
  std::vector<JumpFixup> fixups;
};

void write_item(StreamWriter& writer, std::vector<std::uint8_t>& out, const Item& item) {
  switch (item.kind) {
    case Item::Kind::bytes: out.insert(out.end(), item.bytes.begin(), item.bytes.end()); break;
    case Item::Kind::label:
      // A label records the position of the next byte written; a second label of the same name
      // fails.
      if (!writer.labels.emplace(item.label, out.size()).second) fail(item.line, "label '" + item.label + "' is defined twice");
      break;
    case Item::Kind::jump:
      out.push_back(kCmdJump);
      // The fixup points at the first of three zero placeholders (bank, address low, address high)
      // that resolve_jump fills in.
      writer.fixups.push_back({&out, out.size(), item.label, item.line});
      out.insert(out.end(), 3, 0);
      break;
    case Item::Kind::stream_start: {
      out.insert(out.end(), item.bytes.begin(), item.bytes.end());
      std::string error;
      // bytes[1] is the channel count that stream_start_item put there.
      if (!start_frames(writer.frames, writer.nibbles, out, item.bytes[1], *item.frame, error)) fail(item.line, error);
      break;
    }
  }
}

void write_tick_frame_of(StreamWriter& writer, const Tick& tick) {
  std::string error;
  const std::optional<FrameSpec>& frame = tick.frame;
  // A fault is reported at this tick's frame, or else at the frame still held from an earlier
  // tick, or else with no line.
  const int frame_line = frame ? frame->line : writer.frames.held ? writer.frames.held->line : 0;
  // Called for every tick, with a null frame when the tick has none; the frame state decides what,
  // if anything, is written.
  if (!write_tick_frame(writer.frames, writer.nibbles, writer.bytes, frame ? &*frame : nullptr, error)) {
    fail(frame_line, error);
  }
}

// The command stream: each tick's frame (while the stream runs), its commands, and the end of
// tick before the next tick.
void write_stream(Assembly& assembly, StreamWriter& writer, const Sequence& stream) {
  for (std::size_t index = 0; index < stream.size(); ++index) {
    const Tick& tick = stream[index];
    attempt(assembly, [&] { write_tick_frame_of(writer, tick); });
    for (const Item& item : tick.items) attempt(assembly, [&] { write_item(writer, writer.bytes, item); });
    // End-of-tick bytes go only between ticks: n ticks give n-1, and the last, open tick ends the
    // stream with none.
    if (index + 1 < stream.size()) writer.bytes.push_back(kCmdEndOfTick);
  }
}

// The body goes through the same writer as the stream, so its jumps join the same fixups and use
// the stream's labels. No frames are written, since frames cannot stand in a macro.
void write_macro_body(Assembly& assembly, StreamWriter& writer, const Sequence& body, std::vector<std::uint8_t>& out) {
  for (std::size_t index = 0; index < body.size(); ++index) {
    for (const Item& item : body[index].items) attempt(assembly, [&] { write_item(writer, out, item); });
    if (index + 1 < body.size()) out.push_back(kCmdEndOfTick);
  }
}

// The offset is split into a bank and an address within the bank, low byte first. Were
// kJumpBankBytes 16384, offset 0x5123 would give bank 1 and bytes 0x23, 0x11.
void resolve_jump(const StreamWriter& writer, const JumpFixup& fixup) {
  const auto label = writer.labels.find(fixup.label);
  if (label == writer.labels.end()) fail(fixup.line, "jump: no label '" + fixup.label + "'");
  const std::size_t offset = label->second;
  (*fixup.bytes)[fixup.at] = static_cast<std::uint8_t>(offset / kJumpBankBytes);
  (*fixup.bytes)[fixup.at + 1] = static_cast<std::uint8_t>(offset % kJumpBankBytes & 0xFF);
  (*fixup.bytes)[fixup.at + 2] = static_cast<std::uint8_t>(offset % kJumpBankBytes >> 8);
}

// Writes the low byte, then the high byte.
void put_word(std::vector<std::uint8_t>& out, unsigned value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

// Where a sample's first end entry lies in the block chain, from the chain's first byte.
std::size_t end_entry_offset(const Song& song, int sample) {
  // The block chain has one entry per block of each sample, then kEndEntriesPerSample end entries.
  // With samples of 2 and 3 blocks, sample 1's first end entry comes after 2 +
  // kEndEntriesPerSample + 3 entries, times kChainEntryBytes.
  std::size_t offset = 0;
  for (int index = 0; index <= sample; ++index) {
    offset += kChainEntryBytes * (song.samples[index].data.size() / kSampleBlockBytes);
    if (index < sample) offset += kChainEntryBytes * kEndEntriesPerSample;
  }
  return offset;
}

void write_loop_markers(const Song& song, std::vector<std::uint8_t>& out) {
  // A count byte comes first; each marker then takes four bytes, either raw or computed.
  out.push_back(static_cast<std::uint8_t>(song.loops.size()));
  for (const LoopDeclaration& loop : song.loops) {
    if (loop.sample < 0) {
      put_word(out, loop.address);
      out.push_back(loop.jump_low);
      out.push_back(loop.jump_high);
      continue;
    }
    const int blocks = static_cast<int>(song.samples[loop.sample].data.size() / kSampleBlockBytes);
    // The marker points one byte into the sample's first end entry, an absolute address from
    // kBlockChainAddress.
    put_word(out, static_cast<unsigned>(kBlockChainAddress + end_entry_offset(song, loop.sample) + 1));
    // The jump word goes back two per block from the end to the loop block: 5 blocks looping from
    // block 2 give kJumpWordBase - 6.
    put_word(out, static_cast<unsigned>(kJumpWordBase - 2 * (blocks - loop.from_block)));
  }
}

void check_macro_lengths(Assembly& assembly, const std::vector<std::vector<std::uint8_t>>& bodies) {
  for (std::size_t index = 0; index < bodies.size(); ++index) {
    attempt(assembly, [&] {
      // The message carries the macro's head line, since bodies and declarations share an index.
      if (bodies[index].size() > kMaxMacroBytes) fail(assembly.song.macros[index].line, "macro: holds at most 255 bytes");
    });
  }
}

void write_macros(const Song& song, const std::vector<std::vector<std::uint8_t>>& bodies, std::vector<std::uint8_t>& out) {
  // A count byte comes first, then a length byte and an address word for each macro, then all
  // bodies end to end.
  out.push_back(static_cast<std::uint8_t>(song.macros.size()));
  std::int64_t address = kMacroPoolAddress;
  for (std::size_t index = 0; index < song.macros.size(); ++index) {
    out.push_back(static_cast<std::uint8_t>(bodies[index].size()));
    // A macro without 'at' gets the pool address plus the sizes of all earlier bodies, explicit
    // ones included. With bodies of 10 and 20 bytes, the second lands at pool+10.
    put_word(out, song.macros[index].address.value_or(static_cast<std::uint16_t>(address)));
    address += static_cast<std::int64_t>(bodies[index].size());
  }
  for (const std::vector<std::uint8_t>& body : bodies) out.insert(out.end(), body.begin(), body.end());
}

void check_song(Assembly& assembly) {
  const Song& song = assembly.song;
  const auto needs = [&](bool used, int version, const std::string& what) {
    attempt(assembly, [&] {
      if (used && song.version < version) fail(0, what + " need format version " + std::to_string(version) + " or later");
    });
  };
  needs(!song.loops.empty(), kFirstVersionWithLoopMarkers, "loop markers");
  needs(!song.macros.empty(), kFirstVersionWithMacros, "macros");
  attempt(assembly, [&] {
    if (song.samples.size() > 255) fail(0, "a song has at most 255 samples");
  });
  attempt(assembly, [&] {
    // A companion name made only of end characters is the default, so it counts as no name.
    if (!song.samples.empty() && song.companion.find_first_not_of(kCompanionNameEnd) == std::string::npos) {
      fail(0, "a song with samples needs a companion name");
    }
  });
}

// The song's files; faults are recorded in the assembly.
AssembledSong write_song(Assembly& assembly) {
  const Song& song = assembly.song;
  std::vector<std::uint8_t> out;
  // The version goes in the high bits and the PCM voice count in the low bits of the first byte.
  out.push_back(static_cast<std::uint8_t>(song.version << kFormatVersionShift | song.pcm_voices));
  put_word(out, song.pcm_level);
  out.push_back(song.reserved);
  out.push_back(song.adpcm_mask);
  out.push_back(song.sample_mask);
  out.insert(out.end(), song.title.begin(), song.title.end());
  out.insert(out.end(), song.companion.begin(), song.companion.end());
  out.push_back(static_cast<std::uint8_t>(song.samples.size()));
  AssembledSong assembled;
  for (const SampleDeclaration& sample : song.samples) {
    put_word(out, static_cast<unsigned>(sample.data.size() / kSampleBlockBytes));
    // The note offset byte exists only from kFirstVersionWithNoteOffsets on, so older files leave
    // it out of every entry.
    if (song.version >= kFirstVersionWithNoteOffsets) out.push_back(sample.note_offset);
    out.push_back(sample.flags);
    out.insert(out.end(), sample.name.begin(), sample.name.end());
    // The companion file is the sample data joined in table order, the same order that gives each
    // sample its first_block.
    assembled.companion.insert(assembled.companion.end(), sample.data.begin(), sample.data.end());
  }
  if (song.version >= kFirstVersionWithLoopMarkers) write_loop_markers(song, out);
  if (song.version >= kFirstVersionWithStreamInstrument) out.push_back(song.stream_instrument);

  StreamWriter writer;
  // The stream is written before the macro bodies, and jumps are resolved after both, so forward
  // jumps and jumps from macros find every label.
  write_stream(assembly, writer, song.stream);
  // Sized before any body is written, so the fixup pointers into the bodies stay valid.
  writer.macro_bodies.resize(song.macros.size());
  for (std::size_t index = 0; index < song.macros.size(); ++index) {
    write_macro_body(assembly, writer, song.macros[index].body, writer.macro_bodies[index]);
  }
  for (const JumpFixup& fixup : writer.fixups) attempt(assembly, [&] { resolve_jump(writer, fixup); });
  check_macro_lengths(assembly, writer.macro_bodies);
  check_song(assembly);
  // The macro table and bodies go before the stream, and only in versions that have macros;
  // check_song has already reported macros in older versions.
  if (song.version >= kFirstVersionWithMacros) write_macros(song, writer.macro_bodies, out);
  out.insert(out.end(), writer.bytes.begin(), writer.bytes.end());
  assembled.song = std::move(out);
  // Cut at the first end character; the default all-end name gives an empty string.
  assembled.companion_name = song.companion.substr(0, song.companion.find(kCompanionNameEnd));
  return assembled;
}

Song default_song() {
  Song song;
  // kTitleBytes/2 two-byte full-width spaces fill the title field.
  for (int pair = 0; pair < kTitleBytes / 2; ++pair) song.title.append(reinterpret_cast<const char*>(kFullWidthSpace), 2);
  song.companion = std::string(kCompanionNameBytes, kCompanionNameEnd);
  return song;
}

std::string located(const std::string& file_name, const SourceError& error) {
  // A line of 0 prints as "file: message"; otherwise the form is "file:12: message".
  return file_name + ":" + (error.line > 0 ? std::to_string(error.line) + ":" : "") + " " + error.message;
}

bool has_header_block(const std::vector<SourceLine>& lines) {
  // Every line is searched, including lines inside blocks and after the stream, so a header block
  // anywhere turns off top-level header fields shared with commands from the first line on.
  return std::any_of(lines.begin(), lines.end(), [](const SourceLine& line) { return is_keyword(line, kHeaderBlock); });
}

AssembledSong assemble(Assembly& assembly, std::string_view text) {
  std::vector<SourceError> syntax_errors;
  const std::vector<SourceLine> lines = tokenize(text, syntax_errors);
  // Syntax faults are recorded first and count toward the limit like every other fault.
  for (const SourceError& error : syntax_errors) record(assembly, error);
  assembly.has_header_block = has_header_block(lines);
  run_lines(assembly, lines, assembly.song.stream, Context::top);
  return write_song(assembly);
}

}  // namespace

AssembledSong assemble_source(std::string_view text, const std::string& file_name, const std::filesystem::path& directory) {
  Assembly assembly;
  assembly.song = default_song();
  assembly.directory = directory;
  AssembledSong assembled;
  try {
    // Any fault empties the result; the faults, the notices and the list of files read are still
    // returned.
    assembled = assemble(assembly, text);
  } catch (const TooManyErrors&) {
    // This last message is added directly, past the limit that record keeps.
    assembly.errors.push_back({0, "too many errors; stopped after " + std::to_string(kMaxReportedErrors)});
  }
  if (!assembly.errors.empty()) assembled = AssembledSong{};
  for (const SourceError& error : assembly.errors) assembled.errors.push_back(located(file_name, error));
  for (const SourceError& notice : assembly.notices) assembled.notices.push_back(located(file_name, notice));
  assembled.input_files = std::move(assembly.input_files);
  return assembled;
}
