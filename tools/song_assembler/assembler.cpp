#include "assembler.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <numbers>
#include <optional>
#include <span>

#include "command_table.h"
#include "driver/song_format.h"
#include "frame_syntax.h"
#include "note_pitch.h"
#include "platform/text_encoding.h"
#include "source_syntax.h"
#include "synth/adpcm_codec.h"
#include "wav_file.h"

namespace {

// ---- Defaults of the header ----
constexpr int kDefaultVersion = 4;
constexpr std::uint8_t kDefaultStreamInstrument = 0x10;
constexpr int kDefaultLoudness = 15;
constexpr double kAdpcmRate = 15700.0;  // the fixed rate of the ADPCM voices
constexpr int kMaxMacroBytes = 255;
constexpr int kMaxWaveNumber = 255;
constexpr std::uint8_t kSilentLevel = 128;
constexpr double kFullLevel = 127.0;
constexpr std::uint8_t kFmFnumRegister = 0x10;
constexpr std::uint8_t kFmKeyRegister = 0x20;
constexpr std::uint8_t kFmInstrumentRegister = 0x30;
constexpr std::uint8_t kFmRhythmRegister = 0x0E;
constexpr std::uint8_t kFmRhythmModeBit = 0x20;
constexpr int kFmMaxAttenuation = 15;
constexpr int kPsgChannels = 3;

// Rhythm key bits of register 0x0E.
struct DrumName {
  std::string_view name;
  std::uint8_t bit;
};
constexpr DrumName kDrumNames[] = {{"bd", 0x10}, {"sd", 0x08}, {"tom", 0x04}, {"cym", 0x02}, {"hh", 0x01}};

// ---- The song as the source states it ----

struct Item {
  enum class Kind { bytes, label, jump, stream_start };
  Kind kind = Kind::bytes;
  std::vector<std::uint8_t> bytes;
  std::string label;                // label, jump
  std::optional<FrameSpec> frame;   // stream_start: the frame it decodes at once
  int line = 0;
};

struct Tick {
  std::vector<Item> items;
  std::optional<FrameSpec> frame;
};

// Ticks in order; the last one is still open.
using Sequence = std::vector<Tick>;

struct SampleDeclaration {
  std::string name;  // 4 bytes
  std::uint8_t note_offset = kDefaultNoteOffset;
  std::uint8_t flags = 0;
  std::vector<std::uint8_t> data;  // whole blocks
  bool is_wave = false;
  int first_block = 0;
};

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
  std::optional<std::uint16_t> address;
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
  std::string title;      // kTitleBytes Shift_JIS bytes
  std::string companion;  // kCompanionNameBytes bytes
  std::uint8_t stream_instrument = kDefaultStreamInstrument;
  std::vector<SampleDeclaration> samples;
  std::vector<LoopDeclaration> loops;
  std::vector<MacroDeclaration> macros;
  Sequence stream{Tick{}};
};

struct Assembly {
  Song song;
  std::filesystem::path directory;
  std::uint8_t fm_key_register[kFmNotesAllChannels] = {};  // last fm_note per channel, key bit set
};

// ---- Operands ----

const Token& operand(const SourceLine& line, std::size_t index) {
  if (index + 1 >= line.tokens.size()) fail(line.number, "'" + line.tokens[0].text + "' needs more operands");
  return line.tokens[index + 1];
}

void expect_operand_count(const SourceLine& line, std::size_t count) {
  if (line.tokens.size() - 1 != count) {
    fail(line.number, "'" + line.tokens[0].text + "' takes " + std::to_string(count) + " operand(s)");
  }
}

long number_in_range(const Token& token, int line, long lowest, long highest) {
  const std::optional<long> value = parse_number(token.text);
  if (!value || token.quoted) fail(line, "'" + token.text + "' is not a number");
  if (*value < lowest || *value > highest) {
    fail(line, token.text + " is outside " + std::to_string(lowest) + ".." + std::to_string(highest));
  }
  return *value;
}

std::uint8_t byte_operand(const SourceLine& line, std::size_t index) {
  return static_cast<std::uint8_t>(number_in_range(operand(line, index), line.number, 0, 255));
}

std::string padded(const std::string& text, std::size_t length, char pad) {
  std::string out = text;
  out.resize(length, pad);
  return out;
}

// The index of the one sample or wave that has this name.
int sample_named(const Assembly& assembly, const Token& token, int line) {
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
long sound_value(const Assembly& assembly, const Token& token, int line) {
  if (const std::optional<long> number = parse_number(token.text); number && !token.quoted) {
    return number_in_range(token, line, 0, 255);
  }
  const SampleDeclaration& sample = assembly.song.samples[sample_named(assembly, token, line)];
  if (!sample.is_wave) return sample_named(assembly, token, line);
  if (sample.first_block > kMaxWaveNumber) fail(line, "wave '" + token.text + "' lies beyond block 255");
  return sample.first_block;
}

// A table entry by name or index.
int sample_index(const Assembly& assembly, const Token& token, int line) {
  if (const std::optional<long> number = parse_number(token.text); number && !token.quoted) {
    return static_cast<int>(number_in_range(token, line, 0, static_cast<long>(assembly.song.samples.size()) - 1));
  }
  return sample_named(assembly, token, line);
}

int macro_index(const Assembly& assembly, const Token& token, int line) {
  if (const std::optional<long> number = parse_number(token.text); number && !token.quoted) {
    return static_cast<int>(number_in_range(token, line, 0, 255));
  }
  const auto& macros = assembly.song.macros;
  const auto found = std::find_if(macros.begin(), macros.end(), [&](const MacroDeclaration& macro) { return macro.name == token.text; });
  if (found == macros.end()) fail(line, "no macro named '" + token.text + "' is declared before this line");
  return static_cast<int>(found - macros.begin());
}

long period_value(const Token& token, int line) {
  if (const std::optional<int> note = parse_note_name(token.text); note && !token.quoted) {
    return waveform_period_of(note_frequency(*note));
  }
  return number_in_range(token, line, 0, 0xFFFF);
}

void append_operand(const Assembly& assembly, OperandKind kind, const Token& token, int line,
                    std::vector<std::uint8_t>& bytes) {
  long value = 0;
  switch (kind) {
    case OperandKind::number:
    case OperandKind::bits: value = number_in_range(token, line, 0, 255); break;
    case OperandKind::sound: value = sound_value(assembly, token, line); break;
    case OperandKind::macro: value = macro_index(assembly, token, line); break;
    case OperandKind::period:
      value = period_value(token, line);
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
  for (long tick = 0; tick < count; ++tick) sequence.emplace_back();
}

// Merges the parts of a parallel block into `target` from its open tick on: tick i of the
// block holds tick i of every part, in part order.
void merge_parts(Sequence& target, std::vector<Sequence>& parts, int line) {
  const std::size_t start = target.size() - 1;
  std::size_t length = 0;
  for (const Sequence& part : parts) length = std::max(length, part.size());
  target.resize(start + length);
  for (Sequence& part : parts) {
    for (std::size_t tick = 0; tick < part.size(); ++tick) {
      Tick& merged = target[start + tick];
      for (Item& item : part[tick].items) merged.items.push_back(std::move(item));
      if (!part[tick].frame) continue;
      if (merged.frame) fail(line, "two parts give a frame in the same tick");
      merged.frame = std::move(part[tick].frame);
    }
  }
}

// ---- Declarations ----

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path, int line) {
  std::ifstream file(path, std::ios::binary);
  if (!file) fail(line, "cannot open '" + path.string() + "'");
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::uint8_t level_of(double value) {
  return static_cast<std::uint8_t>(std::clamp(std::lround(kSilentLevel + value * kFullLevel), 0L, 255L));
}

std::vector<std::uint8_t> whole_blocks(std::vector<std::uint8_t> data, std::uint8_t pad) {
  data.resize((data.size() + kSampleBlockBytes - 1) / kSampleBlockBytes * kSampleBlockBytes, pad);
  return data;
}

struct WavOptions {
  enum class Coding { eight_bit, adpcm4, adpcm2 } coding = Coding::eight_bit;
  std::optional<long> rate;
  double gain = 1.0;
};

std::vector<std::uint8_t> wav_sample_data(const std::filesystem::path& path, const WavOptions& options,
                                          std::uint8_t flags, int line) {
  const WavSound sound = read_wav_file(path);
  if (!sound.error.empty()) fail(line, sound.error);
  const bool adpcm = options.coding != WavOptions::Coding::eight_bit;
  const int rate = static_cast<int>(options.rate.value_or(adpcm ? static_cast<long>(kAdpcmRate) : sound.rate));
  std::vector<std::uint8_t> levels;
  for (double value : resampled(sound, rate)) levels.push_back(level_of(value * options.gain));
  if (!adpcm) return whole_blocks(levels, kSilentLevel);
  const int code_bits = options.coding == WavOptions::Coding::adpcm2 ? adpcm::kTwoBit : adpcm::kFourBit;
  return adpcm::encode(code_bits, flags, levels);
}

// sample NAME (wav "FILE" [8bit|adpcm4|adpcm2] [rate HZ] [gain G] | raw "FILE" [from BLOCK]
//   blocks N | blocks N) [note_offset N] [flags N]
void declare_sample(Assembly& assembly, const SourceLine& line) {
  SampleDeclaration sample;
  const Token& name = operand(line, 0);
  if (name.text.empty() || name.text.size() > kSampleNameBytes) fail(line.number, "a sample name has 1 to 4 characters");
  sample.name = padded(name.text, kSampleNameBytes, ' ');
  std::optional<std::filesystem::path> wav_path;
  std::optional<std::filesystem::path> raw_path;
  WavOptions wav;
  long first_raw_block = 0;
  std::optional<long> block_count;
  std::optional<long> flags;
  for (std::size_t index = 1; index + 1 < line.tokens.size(); ++index) {
    const std::string& word = line.tokens[index + 1].text;
    const auto value = [&](long lowest, long highest) { return number_in_range(operand(line, ++index), line.number, lowest, highest); };
    if (word == "wav") wav_path = assembly.directory / operand(line, ++index).text;
    else if (word == "raw") raw_path = assembly.directory / operand(line, ++index).text;
    else if (word == "8bit") wav.coding = WavOptions::Coding::eight_bit;
    else if (word == "adpcm4") wav.coding = WavOptions::Coding::adpcm4;
    else if (word == "adpcm2") wav.coding = WavOptions::Coding::adpcm2;
    else if (word == "rate") wav.rate = value(1000, 200000);
    else if (word == "gain") wav.gain = value(0, 1000) / 100.0;
    else if (word == "from") first_raw_block = value(0, 0xFFFF);
    else if (word == "blocks") block_count = value(0, 0xFFFF);
    else if (word == "note_offset") sample.note_offset = static_cast<std::uint8_t>(value(0, 255));
    else if (word == "flags") flags = value(0, 255);
    else fail(line.number, "unknown sample option '" + word + "'");
  }
  const bool two_bit = wav.coding == WavOptions::Coding::adpcm2;
  sample.flags = static_cast<std::uint8_t>(flags.value_or(two_bit ? kTwoBitAdpcmFlag : 0));
  if (wav_path) {
    sample.data = wav_sample_data(*wav_path, wav, sample.flags, line.number);
  } else if (block_count) {
    std::vector<std::uint8_t> data(static_cast<std::size_t>(*block_count) * kSampleBlockBytes, 0);
    if (raw_path) {
      const std::vector<std::uint8_t> file = read_bytes(*raw_path, line.number);
      const std::size_t first = static_cast<std::size_t>(first_raw_block) * kSampleBlockBytes;
      for (std::size_t index = 0; index < data.size() && first + index < file.size(); ++index) data[index] = file[first + index];
    }
    sample.data = std::move(data);
  } else {
    fail(line.number, "a sample needs 'wav \"FILE\"' or 'blocks N'");
  }
  sample.first_block = 0;
  for (const SampleDeclaration& earlier : assembly.song.samples) sample.first_block += static_cast<int>(earlier.data.size() / kSampleBlockBytes);
  assembly.song.samples.push_back(std::move(sample));
}

// One cycle of a named shape at phase 0..1, from -1 to 1.
std::optional<double> shape_value(std::string_view shape, double phase) {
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
  const Token& name = operand(line, 0);
  if (name.text.empty() || name.text.size() > kSampleNameBytes) fail(line.number, "a wave name has 1 to 4 characters");
  wave.name = padded(name.text, kSampleNameBytes, ' ');
  wave.data.resize(kSampleBlockBytes);
  const std::string& kind = operand(line, 1).text;
  if (kind == "shape") {
    expect_operand_count(line, 3);
    for (int index = 0; index < kSampleBlockBytes; ++index) {
      const std::optional<double> value = shape_value(operand(line, 2).text, index / static_cast<double>(kSampleBlockBytes));
      if (!value) fail(line.number, "unknown shape '" + operand(line, 2).text + "' (sine, triangle, saw, square, pulse25)");
      wave.data[index] = level_of(*value);
    }
  } else if (kind == "values") {
    const std::size_t count = line.tokens.size() - 3;
    if (count < 1 || count > kSampleBlockBytes) fail(line.number, "a wave has 1 to 256 values");
    for (std::size_t index = 0; index < kSampleBlockBytes; ++index) {
      wave.data[index] = byte_operand(line, 2 + index * count / kSampleBlockBytes);
    }
  } else {
    fail(line.number, "a wave is given by 'shape NAME' or 'values V...'");
  }
  wave.first_block = 0;
  for (const SampleDeclaration& earlier : assembly.song.samples) wave.first_block += static_cast<int>(earlier.data.size() / kSampleBlockBytes);
  assembly.song.samples.push_back(std::move(wave));
}

// loop SAMPLE from BLOCK: after its last block the sample goes on at BLOCK.
void declare_loop(Assembly& assembly, const SourceLine& line) {
  expect_operand_count(line, 3);
  if (operand(line, 1).text != "from") fail(line.number, "write 'loop SAMPLE from BLOCK'");
  LoopDeclaration loop;
  loop.sample = sample_index(assembly, operand(line, 0), line.number);
  const long blocks = static_cast<long>(assembly.song.samples[loop.sample].data.size() / kSampleBlockBytes);
  loop.from_block = static_cast<int>(number_in_range(operand(line, 2), line.number, 0, blocks - 1));
  loop.line = line.number;
  assembly.song.loops.push_back(loop);
}

void declare_loop_marker(Assembly& assembly, const SourceLine& line) {
  expect_operand_count(line, 3);
  LoopDeclaration marker;
  marker.address = static_cast<std::uint16_t>(number_in_range(operand(line, 0), line.number, 0, 0xFFFF));
  marker.jump_low = byte_operand(line, 1);
  marker.jump_high = byte_operand(line, 2);
  marker.line = line.number;
  assembly.song.loops.push_back(marker);
}

std::string bytes_operands(const SourceLine& line, std::size_t count) {
  expect_operand_count(line, count);
  std::string bytes;
  for (std::size_t index = 0; index < count; ++index) bytes += static_cast<char>(byte_operand(line, index));
  return bytes;
}

void declare_title(Assembly& assembly, const SourceLine& line) {
  expect_operand_count(line, 1);
  std::optional<std::string> title = utf8ToShiftJis(operand(line, 0).text);
  if (!title) fail(line.number, "the title has a character without a Shift_JIS form");
  if (title->size() % 2 == 1) *title += ' ';
  while (title->size() < kTitleBytes) title->append(reinterpret_cast<const char*>(kFullWidthSpace), 2);
  if (title->size() > kTitleBytes) fail(line.number, "the title takes more than 42 bytes in Shift_JIS");
  assembly.song.title = *title;
}

void declare_companion(Assembly& assembly, const SourceLine& line) {
  expect_operand_count(line, 1);
  const std::string& name = operand(line, 0).text;
  if (name.size() > kCompanionNameBytes || name.find(kCompanionNameEnd) != std::string::npos) {
    fail(line.number, "a companion name has at most 8 characters and no space");
  }
  assembly.song.companion = padded(name, kCompanionNameBytes, kCompanionNameEnd);
}

// Header settings that take one number.
struct HeaderNumber {
  std::string_view keyword;
  long highest;
  void (*store)(Song&, long);
};
constexpr HeaderNumber kHeaderNumbers[] = {
    {"version", kHighestFormatVersion, [](Song& song, long value) { song.version = static_cast<int>(value); }},
    {"pcm_voices", kPcmVoiceCountMask, [](Song& song, long value) { song.pcm_voices = static_cast<int>(value); }},
    {"pcm_level", 0xFFFF, [](Song& song, long value) { song.pcm_level = static_cast<std::uint16_t>(value); }},
    {"reserved", 255, [](Song& song, long value) { song.reserved = static_cast<std::uint8_t>(value); }},
    {"adpcm_mask", 255, [](Song& song, long value) { song.adpcm_mask = static_cast<std::uint8_t>(value); }},
    {"sample_mask", 255, [](Song& song, long value) { song.sample_mask = static_cast<std::uint8_t>(value); }},
    {"stream_instrument", 255, [](Song& song, long value) { song.stream_instrument = static_cast<std::uint8_t>(value); }},
};

// Returns false when the line is no declaration.
bool declare(Assembly& assembly, const SourceLine& line) {
  const std::string& keyword = line.tokens[0].text;
  for (const HeaderNumber& header : kHeaderNumbers) {
    if (keyword != header.keyword) continue;
    expect_operand_count(line, 1);
    header.store(assembly.song, number_in_range(operand(line, 0), line.number, 0, header.highest));
    return true;
  }
  if (keyword == "title") declare_title(assembly, line);
  else if (keyword == "title_bytes") assembly.song.title = bytes_operands(line, kTitleBytes);
  else if (keyword == "companion") declare_companion(assembly, line);
  else if (keyword == "companion_bytes") assembly.song.companion = bytes_operands(line, kCompanionNameBytes);
  else if (keyword == "sample") declare_sample(assembly, line);
  else if (keyword == "wave") declare_wave(assembly, line);
  else if (keyword == "loop") declare_loop(assembly, line);
  else if (keyword == "loop_marker") declare_loop_marker(assembly, line);
  else return false;
  return true;
}

// ---- Commands ----

std::vector<std::uint8_t> fixed_command_bytes(const Assembly& assembly, const FixedCommand& command,
                                              const SourceLine& line, bool in_macro) {
  if (command.operands_from_stream && in_macro) {
    fail(line.number, "'" + line.tokens[0].text + "' reads its operands from the song stream: it cannot stand in a macro");
  }
  const std::size_t index_operands = command.opcode_count > 1 ? 1 : 0;
  expect_operand_count(line, index_operands + command.operand_count);
  std::vector<std::uint8_t> bytes{command.first_opcode};
  if (index_operands == 1) {
    bytes[0] = static_cast<std::uint8_t>(command.first_opcode + number_in_range(operand(line, 0), line.number, 0, command.opcode_count - 1));
  }
  for (int index = 0; index < command.operand_count; ++index) {
    append_operand(assembly, command.operands[index], operand(line, index_operands + index), line.number, bytes);
  }
  return bytes;
}

std::vector<std::uint8_t> call_bytes(const Assembly& assembly, const SourceLine& line) {
  expect_operand_count(line, 1);
  const int index = macro_index(assembly, operand(line, 0), line.number);
  if (index < kLowMacroCount) return {static_cast<std::uint8_t>(kCmdLowMacro + index)};
  if (index <= kHighMacroLast) return {static_cast<std::uint8_t>(kCmdHighMacro + index - kHighMacroFirst)};
  return {kCmdMacroByNumber, static_cast<std::uint8_t>(index)};
}

// fm_notes PAIR...: note pairs for channels 0 up, each a stream note ("c4:15", "-", "off") or
// a raw pair "A/B".
std::vector<std::uint8_t> fm_notes_bytes(const SourceLine& line) {
  const std::size_t channels = line.tokens.size() - 1;
  if (channels < 1 || channels > kFmNotesAllChannels) fail(line.number, "fm_notes takes 1 to 9 pairs");
  std::vector<std::uint8_t> bytes{channels == kFmNotesAllChannels ? kCmdFmNotesAll : static_cast<std::uint8_t>(kFmNotesBias + channels)};
  for (std::size_t index = 0; index < channels; ++index) {
    const std::optional<NotePair> pair = parse_note_pair(operand(line, index).text);
    if (!pair) fail(line.number, "'" + operand(line, index).text + "' is no note pair");
    bytes.push_back(pair->a);
    bytes.push_back(pair->b);
  }
  return bytes;
}

// pcm_notes NOTE...: packed notes for voices 0 up, each "PERIOD/STEP" (period a multiple of 4
// below 16384, volume step 0-15).
std::vector<std::uint8_t> pcm_notes_bytes(const SourceLine& line) {
  const std::size_t voices = line.tokens.size() - 1;
  if (voices < 1 || voices > kVoicesPerOpcodeGroup) fail(line.number, "pcm_notes takes 1 to 8 notes");
  std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(kPackedPcmNotesBias + voices)};
  for (std::size_t index = 0; index < voices; ++index) {
    const std::optional<PackedPcmNote> note = parse_packed_pcm_note(operand(line, index).text);
    if (!note) fail(line.number, "'" + operand(line, index).text + "' is no packed note (PERIOD/STEP)");
    bytes.push_back(note->low);
    bytes.push_back(note->high);
  }
  return bytes;
}

std::vector<std::uint8_t> fm_register_write(int reg, int value) {
  return {static_cast<std::uint8_t>(kCmdFmRegister + reg), static_cast<std::uint8_t>(value)};
}

std::vector<std::uint8_t> psg_register_write(int reg, int value) {
  return {static_cast<std::uint8_t>(kCmdPsgRegister + reg), static_cast<std::uint8_t>(value)};
}

int note_operand(const SourceLine& line, std::size_t index) {
  const std::optional<int> note = parse_note_name(operand(line, index).text);
  if (!note) fail(line.number, "'" + operand(line, index).text + "' is no note name");
  return *note;
}

// Shorthands that expand into register writes.
std::optional<std::vector<std::uint8_t>> shorthand_bytes(Assembly& assembly, const SourceLine& line) {
  const std::string& keyword = line.tokens[0].text;
  std::vector<std::uint8_t> bytes;
  const auto append = [&bytes](const std::vector<std::uint8_t>& more) { bytes.insert(bytes.end(), more.begin(), more.end()); };
  if (keyword == "fm_note") {  // fm_note CHANNEL NOTE [sustain]: keys the note on
    if (line.tokens.size() != 3 && line.tokens.size() != 4) fail(line.number, "write 'fm_note CHANNEL NOTE [sustain]'");
    const long channel = number_in_range(operand(line, 0), line.number, 0, kFmNotesAllChannels - 1);
    const FmFrequency frequency = fm_frequency_of(note_frequency(note_operand(line, 1)));
    const bool sustain = line.tokens.size() == 4 && operand(line, 2).text == "sustain";
    if (line.tokens.size() == 4 && !sustain) fail(line.number, "'" + operand(line, 2).text + "': only 'sustain' may follow the note");
    const int key = kFmKeyBit | (sustain ? kFmSustainBit : 0) | frequency.block << 1 | frequency.fnum >> 8;
    assembly.fm_key_register[channel] = static_cast<std::uint8_t>(key);
    append(fm_register_write(kFmFnumRegister + channel, frequency.fnum & 0xFF));
    append(fm_register_write(kFmKeyRegister + channel, key));
  } else if (keyword == "fm_off") {  // fm_off CHANNEL: keys off the channel's last fm_note
    expect_operand_count(line, 1);
    const long channel = number_in_range(operand(line, 0), line.number, 0, kFmNotesAllChannels - 1);
    append(fm_register_write(kFmKeyRegister + channel, assembly.fm_key_register[channel] & ~kFmKeyBit));
  } else if (keyword == "fm_instrument") {  // fm_instrument CHANNEL INSTRUMENT VOLUME (0-15)
    expect_operand_count(line, 3);
    const long channel = number_in_range(operand(line, 0), line.number, 0, kFmNotesAllChannels - 1);
    const long instrument = number_in_range(operand(line, 1), line.number, 0, 15);
    const long volume = number_in_range(operand(line, 2), line.number, 0, kFmMaxAttenuation);
    append(fm_register_write(kFmInstrumentRegister + channel, static_cast<int>(instrument << 4 | (kFmMaxAttenuation - volume))));
  } else if (keyword == "psg_tone") {  // psg_tone CHANNEL NOTE
    expect_operand_count(line, 2);
    const long channel = number_in_range(operand(line, 0), line.number, 0, kPsgChannels - 1);
    const int period = psg_period_of(note_frequency(note_operand(line, 1)));
    append(psg_register_write(static_cast<int>(2 * channel), period & 0xFF));
    append(psg_register_write(static_cast<int>(2 * channel + 1), period >> 8));
  } else if (keyword == "drums") {  // drums [bd] [sd] [tom] [cym] [hh]: rhythm mode, keys these
    std::uint8_t keys = 0;
    for (std::size_t index = 1; index < line.tokens.size(); ++index) {
      const auto drum = std::find_if(std::begin(kDrumNames), std::end(kDrumNames), [&](const DrumName& d) { return d.name == line.tokens[index].text; });
      if (drum == std::end(kDrumNames)) fail(line.number, "'" + line.tokens[index].text + "' is no drum (bd, sd, tom, cym, hh)");
      keys |= drum->bit;
    }
    append(fm_register_write(kFmRhythmRegister, kFmRhythmModeBit));
    if (keys != 0) append(fm_register_write(kFmRhythmRegister, kFmRhythmModeBit | keys));
  } else {
    return std::nullopt;
  }
  return bytes;
}

FrameSpec frame_operands(const SourceLine& line, std::size_t first) {
  std::vector<std::string> words;
  for (std::size_t index = first + 1; index < line.tokens.size(); ++index) words.push_back(line.tokens[index].text);
  std::string error;
  std::optional<FrameSpec> frame = parse_frame(words, kDefaultLoudness, error);
  if (!frame) fail(line.number, error);
  frame->line = line.number;
  return *frame;
}

// Adds one command line to the open tick of `sequence`.
void add_command(Assembly& assembly, const SourceLine& line, Sequence& sequence, bool in_macro) {
  const std::string& keyword = line.tokens[0].text;
  Tick& tick = sequence.back();
  if (keyword == kTickMnemonic) {
    const long count = line.tokens.size() == 1 ? 1 : number_in_range(operand(line, 0), line.number, 1, 1000000);
    if (line.tokens.size() > 2) fail(line.number, "write 'tick' or 'tick COUNT'");
    end_ticks(sequence, count);
  } else if (keyword == kJumpMnemonic) {
    if (line.tokens.size() == 2) {
      Item item;
      item.kind = Item::Kind::jump;
      item.label = operand(line, 0).text;
      item.line = line.number;
      tick.items.push_back(item);
    } else {
      expect_operand_count(line, 2);
      const long address = number_in_range(operand(line, 1), line.number, 0, 0xFFFF);
      tick.items.push_back(bytes_item({kCmdJump, byte_operand(line, 0), static_cast<std::uint8_t>(address & 0xFF), static_cast<std::uint8_t>(address >> 8)}, line.number));
    }
  } else if (keyword == kCallMnemonic) {
    tick.items.push_back(bytes_item(call_bytes(assembly, line), line.number));
  } else if (keyword == kStreamMnemonic) {
    if (in_macro) fail(line.number, "the FM stream's frames come from the song stream: 'stream' cannot stand in a macro");
    Item item;
    item.kind = Item::Kind::stream_start;
    item.bytes = {kCmdFmStreamStart, static_cast<std::uint8_t>(number_in_range(operand(line, 0), line.number, 0, kFmNotesAllChannels))};
    item.frame = frame_operands(line, 1);
    item.line = line.number;
    tick.items.push_back(std::move(item));
  } else if (keyword == kFrameMnemonic) {
    if (in_macro) fail(line.number, "a macro has no FM stream frames");
    if (tick.frame) fail(line.number, "this tick already has a frame (line " + std::to_string(tick.frame->line) + ")");
    tick.frame = frame_operands(line, 0);
  } else if (keyword == kFmNotesMnemonic) {
    tick.items.push_back(bytes_item(fm_notes_bytes(line), line.number));
  } else if (keyword == kPcmNotesMnemonic) {
    tick.items.push_back(bytes_item(pcm_notes_bytes(line), line.number));
  } else if (keyword == kBytesMnemonic) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t index = 0; index + 1 < line.tokens.size(); ++index) bytes.push_back(byte_operand(line, index));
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

enum class Context { top, macro, part };

void run_lines(Assembly& assembly, std::span<const SourceLine> lines, Sequence& target, Context context);

bool opens_block(const SourceLine& line) {
  const std::string& keyword = line.tokens[0].text;
  return keyword == "macro" || keyword == "repeat" || keyword == "parallel";
}

// The index of the 'end' that closes the block opened at lines[begin].
std::size_t block_end(std::span<const SourceLine> lines, std::size_t begin) {
  int depth = 0;
  for (std::size_t index = begin; index < lines.size(); ++index) {
    if (opens_block(lines[index])) ++depth;
    if (lines[index].tokens[0].text == "end" && --depth == 0) return index;
  }
  fail(lines[begin].number, "'" + lines[begin].tokens[0].text + "' has no 'end'");
}

void run_macro_block(Assembly& assembly, std::span<const SourceLine> lines, const SourceLine& head) {
  MacroDeclaration macro;
  macro.name = operand(head, 0).text;
  macro.line = head.number;
  if (head.tokens.size() == 4 && head.tokens[2].text == "at") {
    macro.address = static_cast<std::uint16_t>(number_in_range(head.tokens[3], head.number, 0, 0xFFFF));
  } else if (head.tokens.size() != 2) {
    fail(head.number, "write 'macro NAME' or 'macro NAME at ADDRESS'");
  }
  run_lines(assembly, lines, macro.body, Context::macro);
  assembly.song.macros.push_back(std::move(macro));
}

void run_parallel_block(Assembly& assembly, std::span<const SourceLine> lines, const SourceLine& head, Sequence& target) {
  std::vector<Sequence> parts;
  std::size_t part_start = 0;
  for (std::size_t index = 0; index <= lines.size(); ++index) {
    if (index < lines.size() && opens_block(lines[index])) {
      index = block_end(lines, index);
      continue;
    }
    if (index < lines.size() && lines[index].tokens[0].text != "part") continue;
    if (index == 0) {
      part_start = 1;
      continue;
    }
    if (part_start == 0) fail(head.number, "'parallel' must start with 'part'");
    parts.push_back(Sequence{Tick{}});
    run_lines(assembly, lines.subspan(part_start, index - part_start), parts.back(), Context::part);
    part_start = index + 1;
  }
  merge_parts(target, parts, head.number);
}

void run_lines(Assembly& assembly, std::span<const SourceLine> lines, Sequence& target, Context context) {
  for (std::size_t index = 0; index < lines.size(); ++index) {
    const SourceLine& line = lines[index];
    const std::string& keyword = line.tokens[0].text;
    if (opens_block(line)) {
      const std::size_t end = block_end(lines, index);
      const std::span<const SourceLine> body = lines.subspan(index + 1, end - index - 1);
      if (keyword == "macro") {
        if (context != Context::top) fail(line.number, "macros are declared at the top level");
        run_macro_block(assembly, body, line);
      } else if (keyword == "repeat") {
        expect_operand_count(line, 1);
        const long count = number_in_range(operand(line, 0), line.number, 1, 100000);
        for (long pass = 0; pass < count; ++pass) run_lines(assembly, body, target, context);
      } else {
        if (context == Context::macro) fail(line.number, "a macro has no parallel parts");
        run_parallel_block(assembly, body, line, target);
      }
      index = end;
    } else if (keyword == "end" || keyword == "part") {
      fail(line.number, "'" + keyword + "' outside its block");
    } else if (keyword.back() == ':' && line.tokens.size() == 1 && !line.tokens[0].quoted) {
      if (context == Context::macro) fail(line.number, "labels stand in the command stream, not in macros");
      Item item;
      item.kind = Item::Kind::label;
      item.label = keyword.substr(0, keyword.size() - 1);
      item.line = line.number;
      target.back().items.push_back(item);
    } else if (context == Context::top && declare(assembly, line)) {
      continue;
    } else {
      add_command(assembly, line, target, context == Context::macro);
    }
  }
}

// ---- Output ----

struct JumpFixup {
  std::vector<std::uint8_t>* bytes;
  std::size_t at;  // position of the jump's bank byte
  std::string label;
  int line;
};

struct StreamWriter {
  std::vector<std::uint8_t> bytes;
  NibbleWriter nibbles;
  FrameState frames;
  std::map<std::string, std::size_t> labels;
  std::vector<JumpFixup> fixups;
};

void write_item(StreamWriter& writer, std::vector<std::uint8_t>& out, const Item& item) {
  switch (item.kind) {
    case Item::Kind::bytes: out.insert(out.end(), item.bytes.begin(), item.bytes.end()); break;
    case Item::Kind::label:
      if (!writer.labels.emplace(item.label, out.size()).second) fail(item.line, "label '" + item.label + "' is defined twice");
      break;
    case Item::Kind::jump:
      out.push_back(kCmdJump);
      writer.fixups.push_back({&out, out.size(), item.label, item.line});
      out.insert(out.end(), 3, 0);
      break;
    case Item::Kind::stream_start: {
      out.insert(out.end(), item.bytes.begin(), item.bytes.end());
      std::string error;
      if (!start_frames(writer.frames, writer.nibbles, out, item.bytes[1], *item.frame, error)) fail(item.line, error);
      break;
    }
  }
}

// The command stream: each tick's frame (while the stream runs), its commands, and the end of
// tick before the next tick.
void write_stream(StreamWriter& writer, const Sequence& stream) {
  for (std::size_t index = 0; index < stream.size(); ++index) {
    const Tick& tick = stream[index];
    std::string error;
    const std::optional<FrameSpec>& frame = tick.frame;
    const int frame_line = frame ? frame->line : writer.frames.held ? writer.frames.held->line : 0;
    if (!write_tick_frame(writer.frames, writer.nibbles, writer.bytes, frame ? &*frame : nullptr, error)) {
      fail(frame_line, error);
    }
    for (const Item& item : tick.items) write_item(writer, writer.bytes, item);
    if (index + 1 < stream.size()) writer.bytes.push_back(kCmdEndOfTick);
  }
}

std::vector<std::uint8_t> macro_bytes(StreamWriter& writer, const Sequence& body) {
  std::vector<std::uint8_t> out;
  for (std::size_t index = 0; index < body.size(); ++index) {
    for (const Item& item : body[index].items) write_item(writer, out, item);
    if (index + 1 < body.size()) out.push_back(kCmdEndOfTick);
  }
  return out;
}

void resolve_jumps(StreamWriter& writer) {
  for (const JumpFixup& fixup : writer.fixups) {
    const auto label = writer.labels.find(fixup.label);
    if (label == writer.labels.end()) fail(fixup.line, "no label '" + fixup.label + "'");
    const std::size_t offset = label->second;
    (*fixup.bytes)[fixup.at] = static_cast<std::uint8_t>(offset / kJumpBankBytes);
    (*fixup.bytes)[fixup.at + 1] = static_cast<std::uint8_t>(offset % kJumpBankBytes & 0xFF);
    (*fixup.bytes)[fixup.at + 2] = static_cast<std::uint8_t>(offset % kJumpBankBytes >> 8);
  }
}

void put_word(std::vector<std::uint8_t>& out, unsigned value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

// Where a sample's first end entry lies in the block chain, from the chain's first byte.
std::size_t end_entry_offset(const Song& song, int sample) {
  std::size_t offset = 0;
  for (int index = 0; index <= sample; ++index) {
    offset += kChainEntryBytes * (song.samples[index].data.size() / kSampleBlockBytes);
    if (index < sample) offset += kChainEntryBytes * kEndEntriesPerSample;
  }
  return offset;
}

void write_loop_markers(const Song& song, std::vector<std::uint8_t>& out) {
  out.push_back(static_cast<std::uint8_t>(song.loops.size()));
  for (const LoopDeclaration& loop : song.loops) {
    if (loop.sample < 0) {
      put_word(out, loop.address);
      out.push_back(loop.jump_low);
      out.push_back(loop.jump_high);
      continue;
    }
    const int blocks = static_cast<int>(song.samples[loop.sample].data.size() / kSampleBlockBytes);
    put_word(out, static_cast<unsigned>(kBlockChainAddress + end_entry_offset(song, loop.sample) + 1));
    put_word(out, static_cast<unsigned>(kJumpWordBase - 2 * (blocks - loop.from_block)));
  }
}

void write_macros(const Song& song, const std::vector<std::vector<std::uint8_t>>& bodies, std::vector<std::uint8_t>& out) {
  out.push_back(static_cast<std::uint8_t>(song.macros.size()));
  std::int64_t address = kMacroPoolAddress;
  for (std::size_t index = 0; index < song.macros.size(); ++index) {
    if (bodies[index].size() > kMaxMacroBytes) fail(song.macros[index].line, "a macro holds at most 255 bytes");
    out.push_back(static_cast<std::uint8_t>(bodies[index].size()));
    put_word(out, song.macros[index].address.value_or(static_cast<std::uint16_t>(address)));
    address += static_cast<std::int64_t>(bodies[index].size());
  }
  for (const std::vector<std::uint8_t>& body : bodies) out.insert(out.end(), body.begin(), body.end());
}

void check_version(const Song& song) {
  const auto needs = [&song](bool used, int version, const std::string& what) {
    if (used && song.version < version) fail(0, what + " need format version " + std::to_string(version) + " or later");
  };
  needs(!song.loops.empty(), kFirstVersionWithLoopMarkers, "loop markers");
  needs(!song.macros.empty(), kFirstVersionWithMacros, "macros");
  if (song.samples.size() > 255) fail(0, "a song has at most 255 samples");
  if (!song.samples.empty() && song.companion.find_first_not_of(kCompanionNameEnd) == std::string::npos) {
    fail(0, "a song with samples needs a companion name");
  }
}

AssembledSong write_song(const Song& song) {
  check_version(song);
  std::vector<std::uint8_t> out;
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
    if (song.version >= kFirstVersionWithNoteOffsets) out.push_back(sample.note_offset);
    out.push_back(sample.flags);
    out.insert(out.end(), sample.name.begin(), sample.name.end());
    assembled.companion.insert(assembled.companion.end(), sample.data.begin(), sample.data.end());
  }
  if (song.version >= kFirstVersionWithLoopMarkers) write_loop_markers(song, out);
  if (song.version >= kFirstVersionWithStreamInstrument) out.push_back(song.stream_instrument);

  StreamWriter writer;
  write_stream(writer, song.stream);
  std::vector<std::vector<std::uint8_t>> bodies;
  for (const MacroDeclaration& macro : song.macros) bodies.push_back(macro_bytes(writer, macro.body));
  resolve_jumps(writer);
  if (song.version >= kFirstVersionWithMacros) write_macros(song, bodies, out);
  out.insert(out.end(), writer.bytes.begin(), writer.bytes.end());
  assembled.song = std::move(out);
  assembled.companion_name = song.companion.substr(0, song.companion.find(kCompanionNameEnd));
  return assembled;
}

Song default_song() {
  Song song;
  for (int pair = 0; pair < kTitleBytes / 2; ++pair) song.title.append(reinterpret_cast<const char*>(kFullWidthSpace), 2);
  song.companion = std::string(kCompanionNameBytes, kCompanionNameEnd);
  return song;
}

}  // namespace

AssembledSong assemble_source(std::string_view text, const std::string& file_name, const std::filesystem::path& directory) {
  try {
    Assembly assembly{default_song(), directory};
    const std::vector<SourceLine> lines = tokenize(text);
    run_lines(assembly, lines, assembly.song.stream, Context::top);
    return write_song(assembly.song);
  } catch (const SourceError& error) {
    AssembledSong failed;
    failed.error = file_name + ":" + (error.line > 0 ? std::to_string(error.line) + ":" : "") + " " + error.message;
    return failed;
  }
}

AssembledSong assemble_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    AssembledSong failed;
    failed.error = path.string() + ": cannot open the source";
    return failed;
  }
  const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  return assemble_source(text, path.string(), path.parent_path());
}
