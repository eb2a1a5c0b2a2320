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

namespace {

constexpr std::string_view kIndent = "    ";
constexpr char kLabelPrefix = 'L';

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

// A cursor over the song file; reading past its end is a fault of the file.
struct Reader {
  std::span<const std::uint8_t> bytes;
  std::size_t at = 0;
  bool overran = false;

  std::uint8_t byte() {
    if (at >= bytes.size()) {
      overran = true;
      return 0;
    }
    return bytes[at++];
  }
  unsigned word() {
    const unsigned low = byte();
    return low + 256 * byte();
  }
};

// ---- Header and tables ----

struct SampleRow {
  unsigned blocks;
  std::uint8_t note_offset;
  std::uint8_t flags;
  std::string name;
};

struct Header {
  int version;
  std::vector<SampleRow> samples;
};

void print_title(const std::string& title, std::string& out) {
  std::string trimmed = title;
  while (trimmed.size() >= 2 && static_cast<std::uint8_t>(trimmed[trimmed.size() - 2]) == kFullWidthSpace[0] &&
         static_cast<std::uint8_t>(trimmed.back()) == kFullWidthSpace[1]) {
    trimmed.resize(trimmed.size() - 2);
  }
  const std::string utf8 = shiftJisToUtf8(trimmed);
  std::optional<std::string> back = utf8ToShiftJis(utf8);
  if (back) {
    if (back->size() % 2 == 1) *back += ' ';
    while (back->size() < kTitleBytes) back->append(reinterpret_cast<const char*>(kFullWidthSpace), 2);
  }
  if (back && *back == title) {
    out += "title " + source_string(utf8) + "\n";
  } else {
    out += "title_bytes " + byte_list({reinterpret_cast<const std::uint8_t*>(title.data()), title.size()}) + "\n";
  }
}

void print_companion(const std::string& companion, std::string& out) {
  const std::string name = companion.substr(0, companion.find(kCompanionNameEnd));
  std::string padded = name;
  padded.resize(kCompanionNameBytes, kCompanionNameEnd);
  if (padded == companion && name.find('\0') == std::string::npos) {
    if (!name.empty()) out += "companion " + source_string(name) + "\n";
  } else {
    out += "companion_bytes " + byte_list({reinterpret_cast<const std::uint8_t*>(companion.data()), companion.size()}) + "\n";
  }
}

// A sample name as the assembler pads it: trailing blanks dropped.
std::string sample_name_text(const std::string& name) {
  const std::size_t end = name.find_last_not_of(' ');
  return source_string(end == std::string::npos ? name : name.substr(0, end + 1));
}

Header print_header(Reader& reader, const std::filesystem::path& song_path, std::string& out) {
  Header header;
  const std::uint8_t format = reader.byte();
  header.version = format >> kFormatVersionShift;
  out += "version " + std::to_string(header.version) + "\n";
  out += "pcm_voices " + std::to_string(format & kPcmVoiceCountMask) + "\n";
  out += "pcm_level " + std::to_string(reader.word()) + "\n";
  if (const std::uint8_t reserved = reader.byte(); reserved != 0) out += "reserved " + std::to_string(reserved) + "\n";
  out += "adpcm_mask " + hex_byte(reader.byte()) + "\n";
  out += "sample_mask " + hex_byte(reader.byte()) + "\n";
  std::string title;
  for (int index = 0; index < kTitleBytes; ++index) title += static_cast<char>(reader.byte());
  print_title(title, out);
  std::string companion;
  for (int index = 0; index < kCompanionNameBytes; ++index) companion += static_cast<char>(reader.byte());
  print_companion(companion, out);

  const int count = reader.byte();
  const std::filesystem::path companion_path =
      song_path.parent_path() / (companion.substr(0, companion.find(kCompanionNameEnd)) + kCompanionExtension);
  const bool have_companion = count > 0 && std::filesystem::is_regular_file(companion_path);
  unsigned first_block = 0;
  for (int index = 0; index < count; ++index) {
    SampleRow row;
    row.blocks = reader.word();
    row.note_offset = header.version >= kFirstVersionWithNoteOffsets ? reader.byte() : kDefaultNoteOffset;
    row.flags = reader.byte();
    for (int character = 0; character < kSampleNameBytes; ++character) row.name += static_cast<char>(reader.byte());
    out += "sample " + sample_name_text(row.name);
    if (have_companion) {
      out += " raw " + source_string(std::filesystem::absolute(companion_path).string()) + " from " + std::to_string(first_block);
    }
    out += " blocks " + std::to_string(row.blocks);
    if (header.version >= kFirstVersionWithNoteOffsets) out += " note_offset " + std::to_string(row.note_offset);
    out += " flags " + hex_byte(row.flags) + "   ; sample " + std::to_string(index) + "\n";
    first_block += row.blocks;
    header.samples.push_back(row);
  }
  return header;
}

// A marker on a sample's first end entry whose jump word sends it back into the sample is
// written as "loop SAMPLE from BLOCK".
void print_loop_markers(Reader& reader, const Header& header, std::string& out) {
  const int count = reader.byte();
  for (int index = 0; index < count; ++index) {
    const unsigned address = reader.word();
    const std::uint8_t low = reader.byte();
    const std::uint8_t high = reader.byte();
    const unsigned jump = low + 256u * high;
    std::int64_t end_entry = 0;
    std::optional<std::string> loop;
    for (std::size_t sample = 0; sample < header.samples.size() && !loop; ++sample) {
      end_entry += kChainEntryBytes * static_cast<std::int64_t>(header.samples[sample].blocks);
      const unsigned back = (kJumpWordBase - jump) / 2;
      if (address == kBlockChainAddress + end_entry + 1 && jump <= kJumpWordBase && (kJumpWordBase - jump) % 2 == 0 &&
          back >= 1 && back <= header.samples[sample].blocks) {
        loop = "loop " + std::to_string(sample) + " from " + std::to_string(header.samples[sample].blocks - back);
      }
      end_entry += kChainEntryBytes * kEndEntriesPerSample;
    }
    out += loop.value_or("loop_marker " + hex_word(address) + ", " + hex_byte(low) + ", " + hex_byte(high)) + "\n";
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

// Reads one command at reader.at. Returns nothing when the bytes end inside it.
std::optional<CommandLine> read_command(Reader& reader, bool in_macro) {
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
    const std::size_t target = bank * kJumpBankBytes + address;
    if (address < kJumpBankBytes) line.jump_target = target;
    text = std::string(kJumpMnemonic) + " " + line.jump_numbers;
  } else if (opcode >= kCmdLowMacro && opcode <= kCmdLastLowMacro) {
    text = std::string(kCallMnemonic) + " " + std::to_string(opcode - kCmdLowMacro);
  } else if (opcode >= kCmdHighMacro && opcode < kCmdMacroByNumber) {
    text = std::string(kCallMnemonic) + " " + std::to_string(opcode - kCmdHighMacro + kHighMacroFirst);
  } else if (opcode >= kCmdPackedPcmNotes && opcode < kCmdPackedPcmNotes + kVoicesPerOpcodeGroup) {
    text = std::string(kPcmNotesMnemonic) + operands_text(opcode - kPackedPcmNotesBias, [](std::uint8_t low, std::uint8_t high) {
             return packed_pcm_note_text({low, high});
           });
  } else if ((opcode >= kCmdFmNotes && opcode < kCmdFmNotes + kVoicesPerOpcodeGroup) || opcode == kCmdFmNotesAll) {
    const int channels = opcode == kCmdFmNotesAll ? kFmNotesAllChannels : opcode - kFmNotesBias;
    text = std::string(kFmNotesMnemonic) + operands_text(channels, [](std::uint8_t a, std::uint8_t b) { return note_pair_text({a, b}); });
  } else if (const FixedCommand* command = fixed_command_of_opcode(opcode)) {
    text = std::string(command->mnemonic);
    std::vector<std::string> operands;
    if (command->opcode_count > 1) {
      const unsigned index = opcode - command->first_opcode;
      operands.push_back(command->index_in_hex ? hex_byte(index) : std::to_string(index));
    }
    for (int index = 0; index < command->operand_count; ++index) {
      const OperandKind kind = command->operands[index];
      const unsigned value = kind == OperandKind::period ? trial.word() : trial.byte();
      operands.push_back(kind == OperandKind::bits ? hex_byte(value) : std::to_string(value));
    }
    for (std::size_t index = 0; index < operands.size(); ++index) text += (index == 0 ? " " : ", ") + operands[index];
  } else {
    text = std::string(kBytesMnemonic) + " " + hex_byte(opcode);  // no command
  }
  if (trial.overran) return std::nullopt;
  line.text = text;
  reader = trial;
  return line;
}

// The remaining bytes as one raw line.
CommandLine raw_rest(Reader& reader) {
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
std::vector<PrintedTick> read_stream(Reader reader) {
  std::vector<PrintedTick> ticks(1);
  FrameState frames;
  NibbleReader nibbles;
  bool tick_start = true;
  while (reader.at < reader.bytes.size()) {
    PrintedTick& tick = ticks.back();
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
      if (!frames.held || frame_text(*frames.held) != frame_text(*frame)) {
        tick.lines.push_back(CommandLine{reader.at, std::string(kFrameMnemonic) + " " + frame_text(*frame), std::nullopt, {}});
      }
      frames.held = *frame;
      if (frame->form == FrameForm::stop) frames = FrameState{};
      if (frame->form == FrameForm::rests) frames.resting = frame->value - 1;
      continue;
    }
    tick_start = false;
    const std::uint8_t opcode = reader.bytes[reader.at];
    if (opcode == kCmdFmStreamStart) {
      const std::size_t position = reader.at;
      reader.at += 1;
      const int channels = std::min<int>(reader.byte(), kFmNotesAllChannels);
      frames = FrameState{};
      frames.channels = channels;
      nibbles.low_pending = false;
      std::string text = std::string(kStreamMnemonic) + " " + std::to_string(channels);
      if (channels > 0) {
        const std::optional<FrameSpec> frame = read_frame(reader.bytes, reader.at, nibbles, channels);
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
      tick.end_position = reader.at++;
      tick.ended = true;
      ticks.emplace_back();
      tick_start = true;
      continue;
    }
    const std::optional<CommandLine> line = read_command(reader, false);
    tick.lines.push_back(line ? *line : raw_rest(reader));
  }
  return ticks;
}

// Labels for the jump targets that are the start of a printed command.
std::map<std::size_t, std::string> label_targets(const std::vector<PrintedTick>& ticks, const std::vector<std::size_t>& targets) {
  std::vector<std::size_t> starts;
  for (const PrintedTick& tick : ticks) {
    for (const CommandLine& line : tick.lines) {
      if (line.text.rfind(kFrameMnemonic, 0) != 0 && line.text[0] != ';') starts.push_back(line.position);
    }
    if (tick.ended) starts.push_back(tick.end_position);
  }
  std::map<std::size_t, std::string> labels;
  for (std::size_t target : targets) {
    if (std::find(starts.begin(), starts.end(), target) != starts.end()) labels.emplace(target, "");
  }
  int number = 0;
  for (auto& [position, name] : labels) name = kLabelPrefix + std::to_string(++number);
  return labels;
}

std::string tick_time(std::size_t tick) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s", static_cast<double>(tick) / kTicksPerSecond);
  return text;
}

void print_line(const CommandLine& line, const std::map<std::size_t, std::string>& labels, std::string& out) {
  const bool is_frame = line.text.rfind(kFrameMnemonic, 0) == 0;
  if (const auto label = labels.find(line.position); label != labels.end() && !is_frame) out += label->second + ":\n";
  std::string text = line.text;
  if (line.jump_target) {
    const auto label = labels.find(*line.jump_target);
    text = std::string(kJumpMnemonic) + " " + (label != labels.end() ? label->second : line.jump_numbers);
  }
  out += std::string(kIndent) + text + "\n";
}

void print_stream(const std::vector<PrintedTick>& ticks, std::string& out) {
  std::vector<std::size_t> targets;
  for (const PrintedTick& tick : ticks) {
    for (const CommandLine& line : tick.lines) {
      if (line.jump_target) targets.push_back(*line.jump_target);
    }
  }
  const std::map<std::size_t, std::string> labels = label_targets(ticks, targets);
  std::size_t index = 0;
  while (index < ticks.size()) {
    const PrintedTick& tick = ticks[index];
    const bool labelled_end = tick.ended && labels.count(tick.end_position) > 0;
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
    if (!tick.lines.empty() || tick.ended) out += "; tick " + std::to_string(index) + ", " + tick_time(index) + "\n";
    for (const CommandLine& line : tick.lines) print_line(line, labels, out);
    if (tick.ended) {
      if (labelled_end) out += labels.at(tick.end_position) + ":\n";
      out += std::string(kIndent) + std::string(kTickMnemonic) + "\n";
    }
    ++index;
  }
}

void print_macros(Reader& reader, std::string& out) {
  const int count = reader.byte();
  std::vector<std::pair<int, unsigned>> entries;
  for (int index = 0; index < count; ++index) {
    const int length = reader.byte();
    entries.emplace_back(length, reader.word());
  }
  std::int64_t natural = kMacroPoolAddress;
  for (int index = 0; index < count; ++index) {
    const auto [length, address] = entries[index];
    out += "macro m" + std::to_string(index);
    if (address != natural) out += " at " + hex_word(address);
    out += "\n";
    natural += length;
    if (reader.at + length > reader.bytes.size()) {
      reader.overran = true;
      return;
    }
    Reader body{reader.bytes.subspan(reader.at, length)};
    while (body.at < body.bytes.size()) {
      const std::optional<CommandLine> line = read_command(body, true);
      const CommandLine printed = line ? *line : raw_rest(body);
      out += std::string(kIndent) + (printed.jump_target ? std::string(kJumpMnemonic) + " " + printed.jump_numbers : printed.text) + "\n";
    }
    reader.at += length;
    out += "end\n";
  }
}

}  // namespace

Disassembly disassemble(std::span<const std::uint8_t> song, const std::filesystem::path& song_path) {
  Disassembly result;
  std::string& out = result.source;
  out += "; " + song_path.filename().string() + "\n";
  Reader reader{song};
  const Header header = print_header(reader, song_path, out);
  if (header.version >= kFirstVersionWithLoopMarkers) print_loop_markers(reader, header, out);
  if (header.version >= kFirstVersionWithStreamInstrument) out += "stream_instrument " + hex_byte(reader.byte()) + "\n";
  if (header.version >= kFirstVersionWithMacros) print_macros(reader, out);
  if (reader.overran) {
    result.error = "the file ends inside its header or tables";
    return result;
  }
  out += "\n; ---- command stream ----\n";
  print_stream(read_stream(Reader{song.subspan(reader.at)}), out);
  return result;
}
