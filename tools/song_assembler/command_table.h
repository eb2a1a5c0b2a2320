#pragma once
// The assembler's names for the song commands: one mnemonic for every opcode of the command
// table, shared by the assembler (zuasm) and the disassembler (zudump). The opcodes and their
// operands come from the song format definition.

#include <cstdint>
#include <span>
#include <string_view>

// What an operand holds, for reading and printing it.
enum class OperandKind : std::uint8_t {
  number,  // a byte, printed in decimal
  bits,    // a byte of register bits or a mask, printed in hexadecimal
  wave,    // a byte naming a waveform (its first block)
  sample,  // a byte naming a sample (its table index)
  period,  // a word; a note name gives the waveform period of that note
  macro,   // a byte naming a macro
};

struct OperandSpec {
  OperandKind kind;
  std::string_view role;  // what it is, for messages: "volume"
};

inline constexpr int kMaxFixedOperands = 8;

// A command with a fixed list of operands. When `opcode_count` is above 1 the first operand
// (a register, voice or channel: `index_role`) is added to the first opcode instead of
// following it.
struct FixedCommand {
  std::string_view mnemonic;
  std::uint8_t first_opcode;
  std::uint8_t opcode_count;
  std::string_view index_role;
  bool index_in_hex;  // the opcode index is a register number, printed in hexadecimal
  int operand_count;
  OperandSpec operands[kMaxFixedOperands];
  bool operands_from_stream;  // read straight from the song stream, even inside a macro
};

std::span<const FixedCommand> fixed_commands();
const FixedCommand* fixed_command_of_opcode(std::uint8_t opcode);
const FixedCommand* fixed_command_named(std::string_view mnemonic);

// Commands with a syntax of their own.
inline constexpr std::string_view kTickMnemonic = "tick";          // end of tick [count]
inline constexpr std::string_view kJumpMnemonic = "jump";          // label, or bank, address
inline constexpr std::string_view kCallMnemonic = "call";          // macro in the opcode
inline constexpr std::string_view kStreamMnemonic = "stream";      // channels [frame]
inline constexpr std::string_view kFrameMnemonic = "frame";        // the tick's FM stream frame
inline constexpr std::string_view kFmNotesMnemonic = "fm_notes";   // note pairs from channel 0
inline constexpr std::string_view kPcmNotesMnemonic = "pcm_notes"; // packed notes from voice 0
inline constexpr std::string_view kBytesMnemonic = "bytes";        // raw bytes
