/*
 * Interprets one tick of song commands. run_command_loop pulls opcodes through next_byte and hands
 * each to interpret, which decodes it first by range and then by opcode group, reading operands
 * through next_byte too. Commands update the shadow FM and PSG registers, the PCM and ADPCM voice
 * state, the masks and the FM stream. They may also queue macro bytes, which are read before the
 * song resumes. The loop stops at an end-of-tick command, a song end or a broken stream.
 */
#include <algorithm>

#include "driver_internal.h"

namespace {

// What a command tells the loop: keep reading, stop for this tick, or end the song.
enum class CommandResult { next_command, end_of_tick, end_of_song };

std::int32_t read_word() {
  // Operand words are little-endian: 0x34 then 0x12 gives 0x1234. The low byte is read in its own
  // statement so the two reads happen in order.
  const std::int32_t low = next_byte();
  return low + 256 * next_byte();
}

// The low opcode bits pick the voice within a command group.
PcmVoice& voice(std::uint8_t opcode) { return sound_driver.pcm_voices[opcode & kOpcodeVoiceMask]; }

void set_level_and_volume(PcmVoice& pcm, std::int32_t value) { pcm.level = pcm.volume = value; }

// Bit n of restart_mask asks voice n to restart its sample.
void request_restart(std::uint8_t opcode) { sound_driver.restart_mask |= 1u << (opcode & kOpcodeVoiceMask); }

// A YM2413 register write from the song: kept in the shadow registers, noted for the FM
// post-processing (a rising key bit, a changed volume), and written to the chips.
void write_fm_register(std::uint8_t reg, std::uint8_t value) {
  SoundDriver& driver = sound_driver;
  const std::uint8_t old = driver.fm_regs[reg];
  driver.fm_regs[reg] = value;
  // Registers 0x20..0x28 are the nine channels' key and block registers. Only a rising key bit
  // raises an event; rewriting a key that is already on does not.
  if (reg >= 0x20 && reg <= 0x28 && !(old & kFmKeyBit) && (value & kFmKeyBit)) {
    driver.fm_display.key_on_event[reg - 0x20] = 1;
    driver.fm_display.level_reset[reg - 0x20] = 1;
  }
  // Only the volume nibble is compared, so a change of the instrument nibble alone does not reload
  // the meter.
  if (reg >= 0x30 && reg <= 0x38 && (old & 0x0F) != (value & 0x0F)) {
    driver.fm_display.level_reset[reg - 0x30] = 1;
  }
  // The chips get the song's value here; stereo panning of the volumes is applied afterwards by
  // post_process_fm_channels.
  write_chip_register(reg, value);
}

void write_psg_register(std::uint8_t reg, std::uint8_t value) {
  PsgUnit& psg = sound_driver.psg;
  // PSG registers are only stored; nothing is written to a chip here.
  psg.regs[reg] = value;
  if (reg == kPsgEnvelopeShapeRegister) {
    // Any write to the envelope shape register restarts the envelope, even when the value is
    // unchanged.
    psg.envelope_phase = 0.0;
    psg.envelope_restart = 1;
  }
}

// Level, wave and period in that order, as the PCM note commands give them.
void set_level_wave_period(PcmVoice& pcm) {
  set_level_and_volume(pcm, next_byte());
  pcm.wave = next_byte();
  pcm.period = read_word();
}

// The sample start commands: restart the voice's sample chain with a new note.
void restart_voice_note(std::uint8_t opcode, bool period_follows) {
  PcmVoice& pcm = voice(opcode);
  pcm.block_phase = 0;
  request_restart(opcode);
  set_level_and_volume(pcm, next_byte());
  pcm.wave = next_byte();
  // The default-period form reads one operand byte fewer.
  pcm.period = period_follows ? next_byte() : kSampleStartPeriod;
}

// The ADPCM start command: start a compressed sample. Both operands come straight from the song
// stream, even when the command itself came from a macro.
void start_adpcm_sample(std::uint8_t opcode) {
  SoundDriver& driver = sound_driver;
  const std::uint8_t volume = read_song_byte();
  const std::uint8_t sample = read_song_byte();
  const SampleEntry& entry = driver.song.samples[sample];
  const std::uint8_t* first_entry = driver.song.block_chain + entry.first_entry;
  voice(opcode).level = volume;
  AdpcmVoice& adpcm = driver.adpcm_voices[opcode & kOpcodeVoiceMask];
  adpcm.volume = volume;
  adpcm.sample = sample;
  // The first block-chain entry holds a little-endian block number; multiplying it by 256 gives
  // the byte offset of the sample data.
  adpcm.data_offset = 256 * (first_entry[0] + 256 * first_entry[1]);
  adpcm.block_step = 0;
  adpcm.state = entry.flags * 2;
  // Decoding starts from the centre value with nothing yet played.
  adpcm.value = kAdpcmCentre;
  adpcm.played = 0;
}

void write_packed_pcm_notes(int voices) {
  for (int index = 0; index < voices; ++index) {
    PcmVoice& pcm = sound_driver.pcm_voices[index];
    // Each voice takes two bytes. The low nibble of the second indexes kPackedPcmVolumes, and its
    // high nibble over the first byte forms a 12-bit period, scaled by kPackedPcmPeriodScale.
    // Example: 0x20, 0x35 give volume entry 5 and period 0x320 times the scale.
    const std::int32_t low = next_byte();
    const std::int32_t high = next_byte();
    set_level_and_volume(pcm, kPackedPcmVolumes[high & 0x0F]);
    pcm.period = ((high >> 4) * 256 + low) * kPackedPcmPeriodScale;
    pcm.wave = 0;
  }
}

void write_fm_notes(int channels) {
  for (int channel = 0; channel < channels; ++channel) {
    const std::uint8_t a = next_byte();
    // a is read in its own statement so the F-number byte is taken before the second byte.
    write_fm_note(channel, a, next_byte());
  }
}

void write_user_instrument() {
  // The user-instrument bytes go to chip registers 0 upward, in order, and are not kept in
  // fm_regs.
  for (std::uint8_t reg = 0; reg < kUserInstrumentBytes; ++reg) {
    write_chip_register(reg, next_byte());
  }
}

void restart_fm_stream() {
  FmStream& stream = sound_driver.fm_stream;
  // The channel count is capped at kFmChannels, and 0 leaves the stream off. The first frame is
  // decoded at once, in this tick.
  stream.stream_channels = std::min<std::int32_t>(next_byte(), kFmChannels);
  stream.rest_count = 0;
  stream.low_nibble_pending = false;
  decode_fm_stream_frame();
}

// The looping jump: taken `loop_count` times; the next one ends the song after jumping.
CommandResult jump() {
  SoundDriver& driver = sound_driver;
  const std::size_t bank = next_byte();
  const std::size_t offset = read_word();
  // Bank and offset are relative to command_base, with each bank kJumpBankBytes long.
  driver.read_pos = driver.song.command_base + kJumpBankBytes * bank + offset;
  // With a configured count of 2, the jumps at counts 0 and 1 loop and the one at count 2 ends the
  // song. The read position is moved before that decision.
  const bool last_loop = driver.loop_count >= driver.values.loop_count;
  ++driver.loop_count;
  return last_loop ? CommandResult::end_of_song : CommandResult::next_command;
}

CommandResult interpret(std::uint8_t opcode) {
  // Opcodes up to kCmdLastFmRegister are FM register writes to register opcode - kCmdFmRegister,
  // and the next range is PSG writes. Only higher opcodes reach the group switch.
  if (opcode <= kCmdLastFmRegister) {
    write_fm_register(opcode - kCmdFmRegister, next_byte());
    return CommandResult::next_command;
  }
  if (opcode <= kCmdLastPsgRegister) {
    write_psg_register(opcode - kCmdPsgRegister, next_byte());
    return CommandResult::next_command;
  }
  // Above the register ranges, the masked opcode picks a command group and the remaining bits pick
  // the voice.
  switch (opcode & kOpcodeGroupMask) {
    case kCmdPcmVolume: set_level_and_volume(voice(opcode), next_byte()); break;
    case kCmdPcmWave: voice(opcode).wave = next_byte(); break;
    case kCmdPcmPeriod: voice(opcode).period = read_word(); break;
    // Operands arrive in the order the name gives: the period word first, then the volume.
    case kCmdPcmPeriodVolume:
      voice(opcode).period = read_word();
      set_level_and_volume(voice(opcode), next_byte());
      break;
    case kCmdPcmWaveVolume:
      voice(opcode).wave = next_byte();
      set_level_and_volume(voice(opcode), next_byte());
      break;
    case kCmdPcmWavePeriod:
      voice(opcode).wave = next_byte();
      voice(opcode).period = read_word();
      break;
    case kCmdPcmNote: set_level_wave_period(voice(opcode)); break;
    case kCmdPcmRestartNote:
      set_level_wave_period(voice(opcode));
      request_restart(opcode);
      break;
    case kCmdHighMacro:
    case kCmdHighMacro + kVoicesPerOpcodeGroup:
      // kCmdMacroByNumber reads the macro index from the next byte. The other opcodes of these
      // groups give the index by their own offset from kHighMacroFirst.
      insert_macro(opcode == kCmdMacroByNumber ? next_byte() : opcode - kCmdHighMacro + kHighMacroFirst);
      break;
    case kCmdSampleStart: restart_voice_note(opcode, true); break;
    case kCmdSampleStartDefault: restart_voice_note(opcode, false); break;
    case kCmdPcmVolumeAlt: set_level_and_volume(voice(opcode), next_byte()); break;
    // This form sets the period from a single byte, which limits it to 0..255.
    case kCmdPcmPeriodByte: voice(opcode).period = next_byte(); break;
    case kCmdAdpcmStart: start_adpcm_sample(opcode); break;
    // The opcode itself carries the voice count, as opcode - kPackedPcmNotesBias.
    case kCmdPackedPcmNotes: write_packed_pcm_notes(opcode - kPackedPcmNotesBias); break;
    case kCmdFmNotes: write_fm_notes(opcode - kFmNotesBias); break;
    case kCmdLowMacro:
    case kCmdLowMacro + kVoicesPerOpcodeGroup: insert_macro(opcode - kCmdLowMacro); break;
    case kCmdUserInstrument:
      // This group holds single commands told apart by the full opcode; unknown ones are skipped
      // without reading operands.
      switch (opcode) {
        case kCmdUserInstrument: write_user_instrument(); break;
        case kCmdSampleMask: sound_driver.sample_mask = next_byte(); break;
        case kCmdAdpcmMask: sound_driver.adpcm_mask = next_byte(); break;
        case kCmdRestartMask: sound_driver.restart_mask = next_byte(); break;
        case kCmdFmStreamStart: restart_fm_stream(); break;
        case kCmdFmNotesAll: write_fm_notes(kFmNotesAllChannels); break;
        default: break;  // no command
      }
      break;
    default:  // 0xF0-0xFF
      switch (opcode) {
        // jump returns end_of_song only on its final pass.
        case kCmdJump: return jump();
        case kCmdEndOfSong: return CommandResult::end_of_song;
        case kCmdEndOfTick: return CommandResult::end_of_tick;
        default: break;  // no command
      }
  }
  return CommandResult::next_command;
}

}  // namespace

bool run_command_loop() {
  // The byte count is per tick and is reset before the first opcode.
  sound_driver.tick_bytes = 0;
  for (;;) {
    const std::uint8_t opcode = next_byte();
    // This check runs after the opcode fetch and before interpreting, so a zero read past the
    // image is never interpreted. Operand reads that run past the image are caught at the next
    // fetch.
    if (sound_driver.read_past_image || sound_driver.tick_bytes > kMaxBytesPerTick) {
      sound_driver.ending = SongEnding::broken;
      return true;
    }
    switch (interpret(opcode)) {
      case CommandResult::next_command: break;
      case CommandResult::end_of_tick: return false;
      case CommandResult::end_of_song:
        // A jump ending means the loop count ran out; any other ending is the end command.
        sound_driver.ending = opcode == kCmdJump ? SongEnding::loop_count : SongEnding::end_command;
        return true;
    }
  }
}
