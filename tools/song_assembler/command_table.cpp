/*
 * Holds the table of commands with a fixed operand list and the two lookups over it: one by opcode
 * and one by mnemonic. Each entry covers a half-open run of opcodes that starts at its first
 * opcode and spans its opcode count. An indexed command uses one opcode per register or voice, so
 * callers get the index back as opcode minus first opcode. Both lookups scan the table in order
 * and return the first match, or null when nothing matches.
 */
#include "command_table.h"

#include <algorithm>

#include "driver/song_format.h"

namespace {

using enum OperandKind;

constexpr std::uint8_t kOneOpcode = 1;
// Both bounds are inclusive, so the +1 counts the last register as well as the first.
constexpr std::uint8_t kFmRegisterCount = kCmdLastFmRegister - kCmdFmRegister + 1;
constexpr std::uint8_t kPsgRegisterCount = kCmdLastPsgRegister - kCmdPsgRegister + 1;
constexpr std::uint8_t kVoices = kVoicesPerOpcodeGroup;

constexpr OperandSpec kVolume{number, "volume"};
constexpr OperandSpec kWave{wave, "wave"};
constexpr OperandSpec kSample{sample, "sample"};
constexpr OperandSpec kPeriod{period, "period"};
constexpr OperandSpec kPeriodByte{number, "period byte"};
constexpr OperandSpec kMask{bits, "mask"};
constexpr OperandSpec kRegisterValue{bits, "value"};
constexpr OperandSpec kInstrumentByte{bits, "instrument byte"};
constexpr std::string_view kRegister = "register";
constexpr std::string_view kVoice = "voice";
constexpr std::string_view kNoIndex = "";

// The operand count must agree with the specs listed after it. fixed_command_of_opcode takes the
// first entry whose range holds an opcode, so where ranges overlap, the order of entries decides.
// adpcm_start is the only entry whose operands are marked as read from the stream.
constexpr FixedCommand kFixedCommands[] = {
    {"fm", kCmdFmRegister, kFmRegisterCount, kRegister, true, 1, {kRegisterValue}, false},
    {"psg", kCmdPsgRegister, kPsgRegisterCount, kRegister, false, 1, {kRegisterValue}, false},
    {"pcm_vol", kCmdPcmVolume, kVoices, kVoice, false, 1, {kVolume}, false},
    {"pcm_wave", kCmdPcmWave, kVoices, kVoice, false, 1, {kWave}, false},
    {"pcm_period", kCmdPcmPeriod, kVoices, kVoice, false, 1, {kPeriod}, false},
    {"pcm_period_vol", kCmdPcmPeriodVolume, kVoices, kVoice, false, 2, {kPeriod, kVolume}, false},
    {"pcm_wave_vol", kCmdPcmWaveVolume, kVoices, kVoice, false, 2, {kWave, kVolume}, false},
    {"pcm_wave_period", kCmdPcmWavePeriod, kVoices, kVoice, false, 2, {kWave, kPeriod}, false},
    {"pcm_note", kCmdPcmNote, kVoices, kVoice, false, 3, {kVolume, kWave, kPeriod}, false},
    {"pcm_restart_note", kCmdPcmRestartNote, kVoices, kVoice, false, 3, {kVolume, kWave, kPeriod}, false},
    {"call_long", kCmdMacroByNumber, kOneOpcode, kNoIndex, false, 1, {{macro, "macro"}}, false},
    {"sample_start", kCmdSampleStart, kVoices, kVoice, false, 3, {kVolume, kSample, kPeriodByte}, false},
    {"user_instrument", kCmdUserInstrument, kOneOpcode, kNoIndex, false, kUserInstrumentBytes,
     {kInstrumentByte, kInstrumentByte, kInstrumentByte, kInstrumentByte, kInstrumentByte, kInstrumentByte,
      kInstrumentByte, kInstrumentByte},
     false},
    {"sample_mask", kCmdSampleMask, kOneOpcode, kNoIndex, false, 1, {kMask}, false},
    {"adpcm_mask", kCmdAdpcmMask, kOneOpcode, kNoIndex, false, 1, {kMask}, false},
    {"restart_mask", kCmdRestartMask, kOneOpcode, kNoIndex, false, 1, {kMask}, false},
    {"sample_play", kCmdSampleStartDefault, kVoices, kVoice, false, 2, {kVolume, kSample}, false},
    {"pcm_vol_alt", kCmdPcmVolumeAlt, kVoices, kVoice, false, 1, {kVolume}, false},
    {"pcm_period8", kCmdPcmPeriodByte, kVoices, kVoice, false, 1, {kPeriodByte}, false},
    {"adpcm_start", kCmdAdpcmStart, kVoices, kVoice, false, 2, {kVolume, kSample}, true},
    {"end_song", kCmdEndOfSong, kOneOpcode, kNoIndex, false, 0, {}, false},
};

}  // namespace

// The span views the static table, so it stays valid for the life of the program.
std::span<const FixedCommand> fixed_commands() { return kFixedCommands; }

const FixedCommand* fixed_command_of_opcode(std::uint8_t opcode) {
  const auto found = std::find_if(std::begin(kFixedCommands), std::end(kFixedCommands), [opcode](const FixedCommand& command) {
    // For example, an entry with first opcode F and count 4 covers F to F+3. The uint8_t operands
    // are promoted to int before the sum, so the upper bound cannot wrap past 255.
    return opcode >= command.first_opcode && opcode < command.first_opcode + command.opcode_count;
  });
  return found == std::end(kFixedCommands) ? nullptr : &*found;
}

// The comparison is exact and case-sensitive. The commands with a syntax of their own, such as
// tick or jump, are not in this table and give null.
const FixedCommand* fixed_command_named(std::string_view mnemonic) {
  const auto found = std::find_if(std::begin(kFixedCommands), std::end(kFixedCommands),
                                  [mnemonic](const FixedCommand& command) { return command.mnemonic == mnemonic; });
  return found == std::end(kFixedCommands) ? nullptr : &*found;
}
