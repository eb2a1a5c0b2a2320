/*
 * Turns a song file back into source text for the assembler. disassemble first reads the header
 * and tables with a bounds-checked Reader, then the macro bodies. It then reads the command stream
 * tick by tick and follows the FM stream's frames along the way. Jump targets that land on the
 * start of a printed stream command get labels, numbered in position order. The header, samples,
 * loop markers, macros and stream are printed in that order. Running out of bytes in the header,
 * tables or macros stops with an error; a stream command cut off by the end of the file prints as
 * a raw bytes line instead.
 */
#include "disassembler.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <vector>

#include "command_table.h"
#include "display/display_frame.h"
#include "driver/song_format.h"
#include "frame_syntax.h"
#include "platform/text_encoding.h"
#include "source_syntax.h"
#include "title_text.h"

namespace {

constexpr std::string_view kIndent = "    ";
constexpr char kLabelPrefix = 'L';
constexpr char kMacroPrefix = 'm';

std::string hex_byte(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%02X", value);
  return text;
}

std::string hex_word(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%04X", value);
  return text;
}

std::string byte_list(std::span<const std::uint8_t> bytes) {
  std::string text;
  for (std::uint8_t byte : bytes) text += (text.empty() ? "" : ", ") + hex_byte(byte);
  return text;
}

std::string byte_list(const std::string& bytes) {
  return byte_list({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

// A cursor over the song file; reading past its end is a fault of the file.
struct Reader {
  std::span<const std::uint8_t> bytes;
  std::size_t at = 0;
  bool overran = false;

  // Past the end it returns 0 and sets overran instead of failing, so a caller can read a whole
  // structure and check the flag once afterwards.
  std::uint8_t byte() {
    if (at >= bytes.size()) {
      overran = true;
      return 0;
    }
    return bytes[at++];
  }
  // The word is little-endian, and the low byte is read in its own statement so it comes first:
  // bytes 0x34, 0x12 give 0x1234.
  unsigned word() {
    const unsigned low = byte();
    return low + 256 * byte();
  }
  std::string text(int length) {
    std::string read;
    for (int index = 0; index < length; ++index) read += static_cast<char>(byte());
    return read;
  }
};

// ---- What the song declares ----

struct SampleRow {
  unsigned blocks;
  std::uint8_t note_offset;
  std::uint8_t flags;
  std::string name;
};

struct LoopMarker {
  unsigned address;
  std::uint8_t jump_low;
  std::uint8_t jump_high;
};

struct MacroEntry {
  int length;
  unsigned address;
};

struct Declarations {
  int version = 0;
  int pcm_voices = 0;
  unsigned pcm_level = 0;
  std::uint8_t reserved = 0;
  std::uint8_t adpcm_mask = 0;
  std::uint8_t sample_mask = 0;
  std::string title;
  std::string companion;
  std::vector<SampleRow> samples;
  std::vector<LoopMarker> loops;
  std::optional<std::uint8_t> stream_instrument;
  std::vector<MacroEntry> macros;
};

// Reads the header and the tables up to the macro bodies.
Declarations read_declarations(Reader& reader) {
  Declarations song;
  // The format byte packs the version into its high bits and the PCM voice count into its low
  // bits.
  const std::uint8_t format = reader.byte();
  song.version = format >> kFormatVersionShift;
  song.pcm_voices = format & kPcmVoiceCountMask;
  song.pcm_level = reader.word();
  song.reserved = reader.byte();
  song.adpcm_mask = reader.byte();
  song.sample_mask = reader.byte();
  song.title = reader.text(kTitleBytes);
  song.companion = reader.text(kCompanionNameBytes);
  const int samples = reader.byte();
  for (int index = 0; index < samples; ++index) {
    SampleRow row;
    row.blocks = reader.word();
    // Versions before note offsets have no such byte. The row gets kDefaultNoteOffset and no byte
    // is consumed.
    row.note_offset = song.version >= kFirstVersionWithNoteOffsets ? reader.byte() : kDefaultNoteOffset;
    row.flags = reader.byte();
    row.name = reader.text(kSampleNameBytes);
    song.samples.push_back(row);
  }
  // Each later table exists only from its version on. An older file skips reading it, leaving the
  // table empty or the value unset.
  if (song.version >= kFirstVersionWithLoopMarkers) {
    const int loops = reader.byte();
    for (int index = 0; index < loops; ++index) {
      const unsigned address = reader.word();
      const std::uint8_t low = reader.byte();
      // Each marker is an address word followed by the two jump bytes, low byte first.
      song.loops.push_back({address, low, reader.byte()});
    }
  }
  if (song.version >= kFirstVersionWithStreamInstrument) song.stream_instrument = reader.byte();
  if (song.version >= kFirstVersionWithMacros) {
    const int macros = reader.byte();
    for (int index = 0; index < macros; ++index) {
      const int length = reader.byte();
      // Each macro entry is a length byte followed by an address word.
      song.macros.push_back({length, reader.word()});
    }
  }
  return song;
}

// The stored field runs up to its first kCompanionNameEnd byte. When the field has no such byte,
// the whole field is the name.
std::string companion_name(const Declarations& song) { return song.companion.substr(0, song.companion.find(kCompanionNameEnd)); }

// A sample name as the assembler pads it: trailing blanks dropped.
std::string sample_name_text(const std::string& name) {
  // An all-blank name has no non-blank character and is kept as it is, not cut to empty.
  const std::size_t end = name.find_last_not_of(' ');
  return source_string(end == std::string::npos ? name : name.substr(0, end + 1));
}

std::string macro_name(std::size_t index) { return kMacroPrefix + std::to_string(index); }

// How the printed commands refer to what the print declares.
struct DeclaredNames {
  std::vector<std::string> samples;  // per table index: its name, or empty where names repeat
  std::size_t macro_count = 0;

  // An index past the table, or a name that several samples share, prints as the plain index. That
  // way a printed name always refers to just one sample.
  std::string sample(unsigned index) const {
    return index < samples.size() && !samples[index].empty() ? samples[index] : std::to_string(index);
  }
  // An index past the macro table has no declared name, so it prints as a number.
  std::string macro(unsigned index) const { return index < macro_count ? macro_name(index) : std::to_string(index); }
};

DeclaredNames declared_names(const Declarations& song) {
  DeclaredNames names;
  for (const SampleRow& row : song.samples) {
    const auto same_name = [&row](const SampleRow& other) { return other.name == row.name; };
    // A name is used only when exactly one row has it. Two rows named alike both print by their
    // index.
    const bool unique = std::count_if(song.samples.begin(), song.samples.end(), same_name) == 1;
    names.samples.push_back(unique ? sample_name_text(row.name) : "");
  }
  names.macro_count = song.macros.size();
  return names;
}

// ---- Header and tables ----

void print_title(const std::string& title, std::string& out) {
  // Trailing full-width spaces (two bytes each) are dropped first. The text form is printed only
  // if re-encoding that text gives back the stored bytes exactly; otherwise the raw bytes are
  // printed, so that assembling the print reproduces the field.
  std::string trimmed = title;
  while (trimmed.size() >= 2 && static_cast<std::uint8_t>(trimmed[trimmed.size() - 2]) == kFullWidthSpace[0] &&
         static_cast<std::uint8_t>(trimmed.back()) == kFullWidthSpace[1]) {
    trimmed.resize(trimmed.size() - 2);
  }
  const std::string utf8 = shiftJisToUtf8(trimmed);
  if (encode_title(utf8).bytes == title) {
    out += std::string(kIndent) + "title " + source_string(utf8) + "\n";
  } else {
    out += std::string(kIndent) + "title_bytes " + byte_list(title) + "\n";
  }
}

void print_companion(const std::string& companion, std::string& out) {
  const std::string name = companion.substr(0, companion.find(kCompanionNameEnd));
  std::string padded = name;
  padded.resize(kCompanionNameBytes, kCompanionNameEnd);
  // The name form is used only when padding the name back out with the end byte reproduces the
  // stored field, and the name holds no NUL. An empty name prints no line at all.
  if (padded == companion && name.find('\0') == std::string::npos) {
    if (!name.empty()) out += std::string(kIndent) + "companion " + source_string(name) + "\n";
  } else {
    out += std::string(kIndent) + "companion_bytes " + byte_list(companion) + "\n";
  }
}

void print_header(const Declarations& song, std::string& out) {
  const auto field = [&out](std::string_view name, const std::string& value) {
    out += std::string(kIndent) + std::string(name) + " " + value + "\n";
  };
  out += "header\n";
  field("version", std::to_string(song.version));
  field("pcm_voices", std::to_string(song.pcm_voices));
  field("pcm_level", std::to_string(song.pcm_level));
  // reserved is printed only when it is nonzero, and stream_instrument only when the version
  // stores it.
  if (song.reserved != 0) field("reserved", std::to_string(song.reserved));
  field("adpcm_mask", hex_byte(song.adpcm_mask));
  field("sample_mask", hex_byte(song.sample_mask));
  print_title(song.title, out);
  print_companion(song.companion, out);
  if (song.stream_instrument) field("stream_instrument", hex_byte(*song.stream_instrument));
  out += "end\n";
}

// `raw_path`: the companion file as the print names it; empty when there is none.
void print_samples(const Declarations& song, const std::string& raw_path, std::string& out) {
  // Samples sit back to back in the companion file, so each one starts where the blocks of the
  // samples before it end. For example, samples of 3 and 5 blocks start at blocks 0 and 3.
  unsigned first_block = 0;
  for (std::size_t index = 0; index < song.samples.size(); ++index) {
    const SampleRow& row = song.samples[index];
    out += "sample " + sample_name_text(row.name);
    if (!raw_path.empty()) out += " raw " + source_string(raw_path) + " from " + std::to_string(first_block);
    out += " blocks " + std::to_string(row.blocks);
    if (song.version >= kFirstVersionWithNoteOffsets) out += " note_offset " + std::to_string(row.note_offset);
    out += " flags " + hex_byte(row.flags) + "   ; sample " + std::to_string(index) + "\n";
    first_block += row.blocks;
  }
}

// A marker on a sample's first end entry whose jump word sends it back into the sample is
// written as "loop SAMPLE from BLOCK".
void print_loop_markers(const Declarations& song, const DeclaredNames& names, std::string& out) {
  for (const LoopMarker& marker : song.loops) {
    const unsigned jump = marker.jump_low + 256u * marker.jump_high;
    std::int64_t end_entry = 0;
    std::optional<std::string> loop;
    for (std::size_t sample = 0; sample < song.samples.size() && !loop; ++sample) {
      const unsigned blocks = song.samples[sample].blocks;
      // After this step end_entry is the offset of this sample's first end entry in the block
      // chain: the entries of every earlier sample and its end entries, plus this sample's blocks.
      end_entry += kChainEntryBytes * static_cast<std::int64_t>(blocks);
      // back is the number of chain entries the jump steps back. It is computed before the checks,
      // but it matters only once the jump is known to be even and not above the base.
      const unsigned back = (kJumpWordBase - jump) / 2;
      // The marker must sit one byte into the end entry and step back a whole number of entries,
      // from 1 to the sample's block count. For example, a back of 2 in a 10-block sample prints
      // "from 8".
      if (marker.address == kBlockChainAddress + end_entry + 1 && jump <= kJumpWordBase && (kJumpWordBase - jump) % 2 == 0 &&
          back >= 1 && back <= blocks) {
        loop = "loop " + names.sample(static_cast<unsigned>(sample)) + " from " + std::to_string(blocks - back);
      }
      end_entry += kChainEntryBytes * kEndEntriesPerSample;
    }
    // A marker that matches no sample prints in the raw form, with its address and both jump
    // bytes.
    out += loop.value_or("loop_marker " + hex_word(marker.address) + ", " + hex_byte(marker.jump_low) + ", " +
                         hex_byte(marker.jump_high)) +
           "\n";
  }
}

// ---- Commands ----

// One printed line of the command stream or a macro, at its position.
struct CommandLine {
  std::size_t position;
  std::string text;
  std::optional<std::size_t> jump_target;  // a jump whose target may get a label
  std::string jump_numbers;                // the jump's operands when it gets none
};

std::string operand_text(const OperandSpec& spec, unsigned value, const DeclaredNames& names) {
  switch (spec.kind) {
    case OperandKind::bits: return hex_byte(value);
    case OperandKind::sample: return names.sample(value);
    case OperandKind::macro: return names.macro(value);
    case OperandKind::number:
    case OperandKind::wave:
    case OperandKind::period: break;
  }
  // Numbers, waves and periods all print in decimal. A period is never turned back into a note
  // name here.
  return std::to_string(value);
}

std::string fixed_command_text(const FixedCommand& command, std::uint8_t opcode, Reader& reader, const DeclaredNames& names) {
  std::vector<std::string> operands;
  // An indexed command carries its register or voice in the opcode, and that index becomes the
  // first printed operand.
  if (command.opcode_count > 1) {
    const unsigned index = opcode - command.first_opcode;
    operands.push_back(command.index_in_hex ? hex_byte(index) : std::to_string(index));
  }
  for (int index = 0; index < command.operand_count; ++index) {
    const OperandSpec& spec = command.operands[index];
    // Only period operands are words; every other kind is a single byte.
    const unsigned value = spec.kind == OperandKind::period ? reader.word() : reader.byte();
    operands.push_back(operand_text(spec, value, names));
  }
  std::string text(command.mnemonic);
  for (std::size_t index = 0; index < operands.size(); ++index) text += (index == 0 ? " " : ", ") + operands[index];
  return text;
}

// Reads one command at reader.at. Returns nothing when the bytes end inside it.
std::optional<CommandLine> read_command(Reader& reader, bool in_macro, const DeclaredNames& names) {
  // Works on a copy, so a command cut off by the end of the bytes leaves reader untouched. The
  // copy replaces reader only when nothing overran.
  Reader trial = reader;
  CommandLine line{trial.at, {}, std::nullopt, {}};
  const std::uint8_t opcode = trial.byte();
  std::string text;
  const auto operands_text = [&trial](int pairs, auto&& print) {
    std::string list;
    for (int index = 0; index < pairs; ++index) {
      const std::uint8_t first = trial.byte();
      const std::uint8_t second = trial.byte();
      list += " " + print(first, second);
    }
    return list;
  };
  // This range holds the adpcm_start opcodes. Together with the FM stream start, these commands
  // take their operands from the song stream, so inside a macro they print as raw bytes that
  // assemble to the same macro bytes.
  const bool stream_operands = opcode >= kCmdAdpcmStart && opcode < kCmdAdpcmStart + kVoicesPerOpcodeGroup;
  if (in_macro && (stream_operands || opcode == kCmdFmStreamStart)) {
    // Inside a macro these read from the song stream: only their macro bytes are shown.
    text = std::string(kBytesMnemonic) + " " + hex_byte(opcode);
    if (opcode == kCmdFmStreamStart) text += ", " + hex_byte(trial.byte());
  } else if (opcode == kCmdEndOfTick) {
    text = kTickMnemonic;
  } else if (opcode == kCmdJump) {
    const unsigned bank = trial.byte();
    const unsigned address = trial.word();
    line.jump_numbers = std::to_string(bank) + ", " + hex_word(address);
    // The target is bank times kJumpBankBytes plus the address, and only an address below the bank
    // size gives one. For example, bank 2, address 0x0010 gives 2 * kJumpBankBytes + 0x10.
    const std::size_t target = bank * kJumpBankBytes + address;
    if (address < kJumpBankBytes) line.jump_target = target;
    text = std::string(kJumpMnemonic) + " " + line.jump_numbers;
  } else if (opcode >= kCmdLowMacro && opcode <= kCmdLastLowMacro) {
    text = std::string(kCallMnemonic) + " " + names.macro(opcode - kCmdLowMacro);
  } else if (opcode >= kCmdHighMacro && opcode < kCmdMacroByNumber) {
    text = std::string(kCallMnemonic) + " " + names.macro(opcode - kCmdHighMacro + kHighMacroFirst);
  } else if (opcode >= kCmdPackedPcmNotes && opcode < kCmdPackedPcmNotes + kVoicesPerOpcodeGroup) {
    text = std::string(kPcmNotesMnemonic) + operands_text(opcode - kPackedPcmNotesBias, [](std::uint8_t low, std::uint8_t high) {
             return packed_pcm_note_text({low, high});
           });
  } else if ((opcode >= kCmdFmNotes && opcode < kCmdFmNotes + kVoicesPerOpcodeGroup) || opcode == kCmdFmNotesAll) {
    // The all-channels opcode has a fixed channel count; the other FM note opcodes carry the count
    // in the opcode, less the bias.
    const int channels = opcode == kCmdFmNotesAll ? kFmNotesAllChannels : opcode - kFmNotesBias;
    text = std::string(kFmNotesMnemonic) + operands_text(channels, [](std::uint8_t a, std::uint8_t b) { return note_pair_text({a, b}); });
  } else if (const FixedCommand* command = fixed_command_of_opcode(opcode)) {
    text = fixed_command_text(*command, opcode, trial, names);
  } else {
    // An opcode that no branch knows still prints as a single raw byte, so reading goes on with
    // the next byte.
    text = std::string(kBytesMnemonic) + " " + hex_byte(opcode);  // no command
  }
  if (trial.overran) return std::nullopt;
  line.text = text;
  reader = trial;
  return line;
}

// The remaining bytes as one raw line.
CommandLine raw_rest(Reader& reader) {
  // Used where a command runs past the end: everything left prints as one bytes line, and the
  // reader moves to the end so the caller's loop stops.
  CommandLine line{reader.at, std::string(kBytesMnemonic) + " " + byte_list(reader.bytes.subspan(reader.at)), std::nullopt, {}};
  reader.at = reader.bytes.size();
  return line;
}

struct PrintedTick {
  std::vector<CommandLine> lines;  // the frame line (position of the tick's commands), then commands
  std::size_t end_position = 0;    // where its end-of-tick byte stands
  bool ended = false;              // it has an end-of-tick byte
};

// Reads the command stream tick by tick, following the FM stream's frames as the driver does.
std::vector<PrintedTick> read_stream(Reader reader, const DeclaredNames& names) {
  // Starts with one tick, and each end-of-tick byte opens the next one. The last entry therefore
  // holds whatever follows the final end-of-tick and may be empty.
  std::vector<PrintedTick> ticks(1);
  FrameState frames;
  NibbleReader nibbles;
  bool tick_start = true;
  while (reader.at < reader.bytes.size()) {
    PrintedTick& tick = ticks.back();
    // While an FM stream is active, each tick starts with a frame before its commands. A pending
    // rest count uses up the tick's frame without reading any bytes.
    if (tick_start && frames.channels > 0) {
      tick_start = false;
      if (frames.resting > 0) {
        --frames.resting;
        continue;
      }
      const std::optional<FrameSpec> frame = read_frame(reader.bytes, reader.at, nibbles, frames.channels);
      if (!frame) {
        tick.lines.push_back(CommandLine{reader.at, "; the song ends inside a frame", std::nullopt, {}});
        break;
      }
      // A frame is printed only when its text differs from the one held, so repeats of a frame are
      // left implicit.
      if (!frames.held || frame_text(*frames.held) != frame_text(*frame)) {
        tick.lines.push_back(CommandLine{reader.at, std::string(kFrameMnemonic) + " " + frame_text(*frame), std::nullopt, {}});
      }
      frames.held = *frame;
      // A stop frame ends the stream's frames. A rest frame of value n covers this tick and the
      // next n - 1.
      if (frame->form == FrameForm::stop) frames = FrameState{};
      if (frame->form == FrameForm::rests) frames.resting = frame->value - 1;
      continue;
    }
    tick_start = false;
    // The opcode is only peeked here; the branches below consume it.
    const std::uint8_t opcode = reader.bytes[reader.at];
    if (opcode == kCmdFmStreamStart) {
      const std::size_t position = reader.at;
      reader.at += 1;
      // The channel count is capped at kFmNotesAllChannels. A count of 0 reads no frames.
      const int channels = std::min<int>(reader.byte(), kFmNotesAllChannels);
      frames = FrameState{};
      frames.channels = channels;
      // A new stream starts its frame nibbles afresh.
      nibbles.low_pending = false;
      std::string text = std::string(kStreamMnemonic) + " " + std::to_string(channels);
      if (channels > 0) {
        const std::optional<FrameSpec> frame = read_frame(reader.bytes, reader.at, nibbles, channels);
        // A cut-off channel byte or first frame ends the whole read, and the stream line is not
        // printed.
        if (!frame || reader.overran) break;
        text += " " + frame_text(*frame);
        frames.held = *frame;
        if (frame->form == FrameForm::rests) frames.resting = frame->value - 1;
        if (frame->form == FrameForm::stop) frames = FrameState{};
      }
      tick.lines.push_back(CommandLine{position, text, std::nullopt, {}});
      continue;
    }
    if (opcode == kCmdEndOfTick) {
      // The end-of-tick byte is consumed here, not by read_command, and its position is kept so
      // that a jump to it can be labelled.
      tick.end_position = reader.at++;
      tick.ended = true;
      ticks.emplace_back();
      tick_start = true;
      continue;
    }
    const std::optional<CommandLine> line = read_command(reader, false, names);
    tick.lines.push_back(line ? *line : raw_rest(reader));
  }
  return ticks;
}

using MacroBody = std::vector<CommandLine>;

// Reads the macro bodies that follow the macro table.
std::vector<MacroBody> read_macro_bodies(Reader& reader, const Declarations& song, const DeclaredNames& names) {
  std::vector<MacroBody> bodies;
  for (const MacroEntry& macro : song.macros) {
    // A body that would run past the file marks the outer reader as overran and stops reading.
    // disassemble then reports the file as cut short.
    if (reader.at + macro.length > reader.bytes.size()) {
      reader.overran = true;
      break;
    }
    // Each body gets its own bounded Reader, so a command cannot run on into the next body. A
    // command cut off at the body's end becomes a raw bytes line.
    Reader body{reader.bytes.subspan(reader.at, macro.length)};
    bodies.emplace_back();
    while (body.at < body.bytes.size()) {
      const std::optional<CommandLine> line = read_command(body, true, names);
      bodies.back().push_back(line ? *line : raw_rest(body));
    }
    // Bodies are read back to back from the current position; the addresses in the macro table are
    // not used to find them.
    reader.at += macro.length;
  }
  return bodies;
}

// Any line whose text starts with the frame mnemonic counts as a frame line.
bool is_frame_line(const CommandLine& line) { return line.text.rfind(kFrameMnemonic, 0) == 0; }

// Labels for the jump targets (from the stream and the macros) that are the start of a
// printed command of the stream.
std::map<std::size_t, std::string> label_targets(const std::vector<PrintedTick>& ticks, const std::vector<MacroBody>& macros) {
  std::vector<std::size_t> starts;
  std::vector<std::size_t> targets;
  const auto add_target = [&targets](const CommandLine& line) {
    if (line.jump_target) targets.push_back(*line.jump_target);
  };
  for (const PrintedTick& tick : ticks) {
    for (const CommandLine& line : tick.lines) {
      // Frame lines and ';' notes are not command starts. A frame line's position is that of the
      // tick's commands, which it shares with the first command.
      if (!is_frame_line(line) && line.text[0] != ';') starts.push_back(line.position);
      add_target(line);
    }
    // End-of-tick bytes count as command starts too, so a jump to one can get a label.
    if (tick.ended) starts.push_back(tick.end_position);
  }
  for (const MacroBody& body : macros) std::for_each(body.begin(), body.end(), add_target);
  std::map<std::size_t, std::string> labels;
  // Targets inside macros or anywhere else that is not a command start get no label. Those jumps
  // keep their printed numbers.
  for (std::size_t target : targets) {
    if (std::find(starts.begin(), starts.end(), target) != starts.end()) labels.emplace(target, "");
  }
  int number = 0;
  // The map is ordered by position, so labels are numbered from 1 in stream order. Several jumps
  // to the same target share one label.
  for (auto& [position, name] : labels) name = kLabelPrefix + std::to_string(++number);
  return labels;
}

std::string tick_time(std::size_t tick) {
  char text[32];
  // Ticks count from 0, so tick n starts n / kTicksPerSecond seconds in, printed to two decimals.
  std::snprintf(text, sizeof text, "%.2f s", static_cast<double>(tick) / kTicksPerSecond);
  return text;
}

// The line's text, a jump naming its target's label where it has one.
std::string command_text(const CommandLine& line, const std::map<std::size_t, std::string>& labels) {
  // A jump whose address is not below the bank size has no target and keeps its original text.
  if (!line.jump_target) return line.text;
  const auto label = labels.find(*line.jump_target);
  return std::string(kJumpMnemonic) + " " + (label != labels.end() ? label->second : line.jump_numbers);
}

void print_line(const CommandLine& line, const std::map<std::size_t, std::string>& labels, std::string& out) {
  // The label goes above the command, never above a frame line, because the frame line shares the
  // command's position and would otherwise take the label.
  if (const auto label = labels.find(line.position); label != labels.end() && !is_frame_line(line)) out += label->second + ":\n";
  out += std::string(kIndent) + command_text(line, labels) + "\n";
}

void print_stream(const std::vector<PrintedTick>& ticks, const std::map<std::size_t, std::string>& labels, std::string& out) {
  std::size_t index = 0;
  while (index < ticks.size()) {
    const PrintedTick& tick = ticks[index];
    const bool labelled_end = tick.ended && labels.count(tick.end_position) > 0;
    // A run of ticks that are empty, ended and unlabelled collapses into one counted tick line.
    // For example, empty ticks 4 to 6 print as "tick 3" with the note "ticks 4-6".
    if (tick.lines.empty() && tick.ended && !labelled_end) {
      std::size_t run = index;
      while (run < ticks.size() && ticks[run].lines.empty() && ticks[run].ended && labels.count(ticks[run].end_position) == 0) ++run;
      const std::string count = run - index > 1 ? " " + std::to_string(run - index) : "";
      const std::string span = run - index > 1 ? "ticks " + std::to_string(index) + "-" + std::to_string(run - 1)
                                               : "tick " + std::to_string(index);
      out += std::string(kIndent) + std::string(kTickMnemonic) + count + "   ; " + span + "\n";
      index = run;
      continue;
    }
    // The final tick that never ended and holds no lines prints nothing.
    if (!tick.lines.empty() || tick.ended) out += "; tick " + std::to_string(index) + ", " + tick_time(index) + "\n";
    for (const CommandLine& line : tick.lines) print_line(line, labels, out);
    if (tick.ended) {
      // A labelled end-of-tick byte gets its label just above the tick line.
      if (labelled_end) out += labels.at(tick.end_position) + ":\n";
      out += std::string(kIndent) + std::string(kTickMnemonic) + "\n";
    }
    ++index;
  }
}

void print_macros(const Declarations& song, const std::vector<MacroBody>& bodies,
                  const std::map<std::size_t, std::string>& labels, std::string& out) {
  // natural is where each macro would sit if the bodies were packed from kMacroPoolAddress. An
  // "at" clause is printed only when the stored address differs from it.
  std::int64_t natural = kMacroPoolAddress;
  for (std::size_t index = 0; index < bodies.size(); ++index) {
    const MacroEntry& macro = song.macros[index];
    out += "macro " + macro_name(index);
    if (macro.address != natural) out += " at " + hex_word(macro.address);
    out += "\n";
    natural += macro.length;
    // Macro lines print without labels of their own, but a jump inside a macro still names a
    // stream label when its target has one.
    for (const CommandLine& line : bodies[index]) out += std::string(kIndent) + command_text(line, labels) + "\n";
    out += "end\n";
  }
}

// The companion file as the print names it: relative to where the print is assembled.
std::string raw_path_text(const std::filesystem::path& companion, const std::filesystem::path& source_directory) {
  std::error_code error;
  // Both paths are made absolute and canonical into the same error code. When that code reports an
  // error, the absolute companion path is printed instead.
  const std::filesystem::path base = std::filesystem::weakly_canonical(std::filesystem::absolute(source_directory, error), error);
  const std::filesystem::path file = std::filesystem::weakly_canonical(std::filesystem::absolute(companion, error), error);
  if (error) return std::filesystem::absolute(companion).string();
  const std::filesystem::path relative = file.lexically_relative(base);
  // An empty relative path, which happens when the two paths share no root, falls back to the full
  // canonical path.
  return relative.empty() ? file.string() : relative.string();
}

}  // namespace

Disassembly disassemble(std::span<const std::uint8_t> song, const std::filesystem::path& song_path,
                        const std::filesystem::path& source_directory) {
  Disassembly result;
  Reader reader{song};
  const Declarations declarations = read_declarations(reader);
  const DeclaredNames names = declared_names(declarations);
  const std::vector<MacroBody> macros = read_macro_bodies(reader, declarations, names);
  // Only the header, tables and macro bodies are checked for overrun here; the stream marks its
  // own cut-off parts in the print.
  if (reader.overran) {
    result.error = "the file ends inside its header or tables";
    return result;
  }
  // The stream gets a fresh Reader over what follows the macros, so stream positions, and with
  // them label positions, count from the start of the command stream.
  const std::vector<PrintedTick> ticks = read_stream(Reader{song.subspan(reader.at)}, names);
  const std::map<std::size_t, std::string> labels = label_targets(ticks, macros);

  // The companion file is looked up next to the song file, under its stored name plus the
  // companion extension.
  const std::filesystem::path companion = song_path.parent_path() / (companion_name(declarations) + kCompanionExtension);
  std::string raw_path;
  // A song with no samples needs no companion file. When the file is missing, the samples print
  // without a raw clause, and the warning says so.
  if (!declarations.samples.empty()) {
    std::error_code error;
    if (std::filesystem::is_regular_file(companion, error)) {
      raw_path = raw_path_text(companion, source_directory);
      result.companion_file = companion;
    } else {
      result.warnings.push_back("warning: the companion file " + companion.string() +
                                " is missing: the samples are printed as silent blocks");
    }
  }
  std::string& out = result.source;
  out += "; " + song_path.filename().string() + "\n";
  print_header(declarations, out);
  print_samples(declarations, raw_path, out);
  print_loop_markers(declarations, names, out);
  print_macros(declarations, macros, labels, out);
  out += "\n; ---- command stream ----\n";
  print_stream(ticks, labels, out);
  return result;
}
