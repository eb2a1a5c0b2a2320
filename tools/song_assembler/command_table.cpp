#include "command_table.h"

#include <algorithm>

#include "driver/song_format.h"

namespace {

using enum OperandKind;

constexpr std::uint8_t kOneOpcode = 1;
constexpr std::uint8_t kFmRegisterCount = kCmdLastFmRegister - kCmdFmRegister + 1;
constexpr std::uint8_t kPsgRegisterCount = kCmdLastPsgRegister - kCmdPsgRegister + 1;
constexpr std::uint8_t kVoices = kVoicesPerOpcodeGroup;

constexpr FixedCommand kFixedCommands[] = {
    {"fm", kCmdFmRegister, kFmRegisterCount, true, 1, {bits}, false},
    {"psg", kCmdPsgRegister, kPsgRegisterCount, false, 1, {bits}, false},
    {"pcm_vol", kCmdPcmVolume, kVoices, false, 1, {number}, false},
    {"pcm_wave", kCmdPcmWave, kVoices, false, 1, {sound}, false},
    {"pcm_period", kCmdPcmPeriod, kVoices, false, 1, {period}, false},
    {"pcm_period_vol", kCmdPcmPeriodVolume, kVoices, false, 2, {period, number}, false},
    {"pcm_wave_vol", kCmdPcmWaveVolume, kVoices, false, 2, {sound, number}, false},
    {"pcm_wave_period", kCmdPcmWavePeriod, kVoices, false, 2, {sound, period}, false},
    {"pcm_note", kCmdPcmNote, kVoices, false, 3, {number, sound, period}, false},
    {"pcm_restart_note", kCmdPcmRestartNote, kVoices, false, 3, {number, sound, period}, false},
    {"call_long", kCmdMacroByNumber, kOneOpcode, false, 1, {macro}, false},
    {"sample_start", kCmdSampleStart, kVoices, false, 3, {number, sound, number}, false},
    {"user_instrument", kCmdUserInstrument, kOneOpcode, false, kUserInstrumentBytes,
     {bits, bits, bits, bits, bits, bits, bits, bits}, false},
    {"sample_mask", kCmdSampleMask, kOneOpcode, false, 1, {bits}, false},
    {"adpcm_mask", kCmdAdpcmMask, kOneOpcode, false, 1, {bits}, false},
    {"restart_mask", kCmdRestartMask, kOneOpcode, false, 1, {bits}, false},
    {"sample_play", kCmdSampleStartDefault, kVoices, false, 2, {number, sound}, false},
    {"pcm_vol_alt", kCmdPcmVolumeAlt, kVoices, false, 1, {number}, false},
    {"pcm_period8", kCmdPcmPeriodByte, kVoices, false, 1, {number}, false},
    {"adpcm_start", kCmdAdpcmStart, kVoices, false, 2, {number, sound}, true},
    {"end_song", kCmdEndOfSong, kOneOpcode, false, 0, {}, false},
};

}  // namespace

std::span<const FixedCommand> fixed_commands() { return kFixedCommands; }

const FixedCommand* fixed_command_of_opcode(std::uint8_t opcode) {
  const auto found = std::find_if(std::begin(kFixedCommands), std::end(kFixedCommands), [opcode](const FixedCommand& command) {
    return opcode >= command.first_opcode && opcode < command.first_opcode + command.opcode_count;
  });
  return found == std::end(kFixedCommands) ? nullptr : &*found;
}

const FixedCommand* fixed_command_named(std::string_view mnemonic) {
  const auto found = std::find_if(std::begin(kFixedCommands), std::end(kFixedCommands),
                                  [mnemonic](const FixedCommand& command) { return command.mnemonic == mnemonic; });
  return found == std::end(kFixedCommands) ? nullptr : &*found;
}
