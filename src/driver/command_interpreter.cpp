#include <algorithm>

#include "driver_internal.h"
#include "playback/song_settings.h"

namespace {

// Volumes of the packed PCM note command, by 4-bit level.
constexpr std::int32_t kPcmVolumeSteps[16] = {0, 1, 2, 3, 4, 5, 6, 8, 10, 13, 17, 22, 29, 37, 48, 63};
// Period that the waveform-restart command 0xB0 gives its voice.
constexpr std::int32_t kDefaultWavePeriod = 0x80;
// Packed PCM note periods count in steps of 4.
constexpr std::int32_t kPackedPeriodScale = 4;
// Jump targets address 16 KiB banks from the first command byte.
constexpr std::size_t kBankBytes = 0x4000;
constexpr std::uint8_t kEnvelopeShapeRegister = 13;
constexpr std::uint8_t kUserInstrumentRegisters = 8;
constexpr std::uint8_t kKeyBit = 0x10;

enum class CommandResult { next_command, end_of_tick, end_of_song };

std::int32_t read_word() {
  const std::int32_t low = next_byte();
  return low + 256 * next_byte();
}

PcmVoice& voice(std::uint8_t opcode) { return sound_driver.pcm_voices[opcode & 7]; }

void set_level_and_volume(PcmVoice& pcm, std::int32_t value) { pcm.level = pcm.volume = value; }

void request_restart(std::uint8_t opcode) { sound_driver.restart_mask |= 1u << (opcode & 7); }

// A YM2413 register write from the song: kept in the shadow registers, noted for the FM
// post-processing (a rising key bit, a changed volume), and written to the chips.
void write_fm_register(std::uint8_t reg, std::uint8_t value) {
  SoundDriver& driver = sound_driver;
  const std::uint8_t old = driver.fm_regs[reg];
  driver.fm_regs[reg] = value;
  if (reg >= 0x20 && reg <= 0x28 && !(old & kKeyBit) && (value & kKeyBit)) {
    driver.fm_display.key_on_event[reg - 0x20] = 1;
    driver.fm_display.level_reset[reg - 0x20] = 1;
  }
  if (reg >= 0x30 && reg <= 0x38 && (old & 0x0F) != (value & 0x0F)) {
    driver.fm_display.level_reset[reg - 0x30] = 1;
  }
  write_chip_register(reg, value);
}

void write_psg_register(std::uint8_t reg, std::uint8_t value) {
  PsgUnit& psg = sound_driver.psg;
  psg.regs[reg] = value;
  if (reg == kEnvelopeShapeRegister) {
    psg.envelope_phase = 0.0;
    psg.envelope_restart = 1;
  }
}

// Level, wave and period in that order, as commands 0x80-0x8F give them.
void set_level_wave_period(PcmVoice& pcm) {
  set_level_and_volume(pcm, next_byte());
  pcm.wave = next_byte();
  pcm.period = read_word();
}

// Commands 0xA0-0xA7 and 0xB0-0xB7: restart the voice's sample chain with a new note.
void restart_voice_note(std::uint8_t opcode, bool period_follows) {
  PcmVoice& pcm = voice(opcode);
  pcm.block_phase = 0;
  request_restart(opcode);
  set_level_and_volume(pcm, next_byte());
  pcm.wave = next_byte();
  pcm.period = period_follows ? next_byte() : kDefaultWavePeriod;
}

// Commands 0xC8-0xCF: start a compressed sample. Both operands come straight from the song
// stream, even when the command itself came from a macro.
void start_adpcm_sample(std::uint8_t opcode) {
  SoundDriver& driver = sound_driver;
  const std::uint8_t volume = read_song_byte();
  const std::uint8_t sample = read_song_byte();
  const SampleEntry& entry = driver.song.samples[sample];
  const std::uint8_t* first_entry = driver.song.block_chain + entry.first_entry;
  voice(opcode).level = volume;
  AdpcmVoice& adpcm = driver.adpcm_voices[opcode & 7];
  adpcm.volume = volume;
  adpcm.sample = sample;
  adpcm.data_offset = 256 * (first_entry[0] + 256 * first_entry[1]);
  adpcm.block_step = 0;
  adpcm.state = entry.flags * 2;
  adpcm.value = kAdpcmCentre;
  adpcm.played = 0;
}

void write_packed_pcm_notes(int voices) {
  for (int index = 0; index < voices; ++index) {
    PcmVoice& pcm = sound_driver.pcm_voices[index];
    const std::int32_t low = next_byte();
    const std::int32_t high = next_byte();
    set_level_and_volume(pcm, kPcmVolumeSteps[high & 0x0F]);
    pcm.period = ((high >> 4) * 256 + low) * kPackedPeriodScale;
    pcm.wave = 0;
  }
}

void write_fm_notes(int channels) {
  for (int channel = 0; channel < channels; ++channel) {
    const std::uint8_t a = next_byte();
    write_fm_note(channel, a, next_byte());
  }
}

void write_user_instrument() {
  for (std::uint8_t reg = 0; reg < kUserInstrumentRegisters; ++reg) {
    write_chip_register(reg, next_byte());
  }
}

void restart_fm_stream() {
  FmStream& stream = sound_driver.fm_stream;
  stream.stream_channels = std::min<std::int32_t>(next_byte(), kFmChannels);
  stream.rest_count = 0;
  stream.low_nibble_pending = false;
  decode_fm_stream_frame();
}

// The looping jump: taken `loopCount` times; the next one ends the song after jumping.
CommandResult jump() {
  SoundDriver& driver = sound_driver;
  const std::size_t bank = next_byte();
  const std::size_t offset = read_word();
  driver.read_pos = driver.song.command_base + kBankBytes * bank + offset;
  const bool last_loop = driver.loop_count >= songSettings.loopCount;
  ++driver.loop_count;
  return last_loop ? CommandResult::end_of_song : CommandResult::next_command;
}

CommandResult interpret(std::uint8_t opcode) {
  if (opcode <= 0x3F) {
    write_fm_register(opcode, next_byte());
    return CommandResult::next_command;
  }
  if (opcode <= 0x4F) {
    write_psg_register(opcode - 0x40, next_byte());
    return CommandResult::next_command;
  }
  switch (opcode & 0xF8) {
    case 0x50: set_level_and_volume(voice(opcode), next_byte()); break;
    case 0x58: voice(opcode).wave = next_byte(); break;
    case 0x60: voice(opcode).period = read_word(); break;
    case 0x68:
      voice(opcode).period = read_word();
      set_level_and_volume(voice(opcode), next_byte());
      break;
    case 0x70:
      voice(opcode).wave = next_byte();
      set_level_and_volume(voice(opcode), next_byte());
      break;
    case 0x78:
      voice(opcode).wave = next_byte();
      voice(opcode).period = read_word();
      break;
    case 0x80: set_level_wave_period(voice(opcode)); break;
    case 0x88:
      set_level_wave_period(voice(opcode));
      request_restart(opcode);
      break;
    case 0x90:
    case 0x98:
      insert_macro(opcode == 0x9F ? next_byte() : opcode - 0x80);
      break;
    case 0xA0: restart_voice_note(opcode, true); break;
    case 0xB0: restart_voice_note(opcode, false); break;
    case 0xB8: set_level_and_volume(voice(opcode), next_byte()); break;
    case 0xC0: voice(opcode).period = next_byte(); break;
    case 0xC8: start_adpcm_sample(opcode); break;
    case 0xD0: write_packed_pcm_notes(opcode - 0xCF); break;
    case 0xD8: write_fm_notes(opcode - 0xD7); break;
    case 0xE0:
    case 0xE8: insert_macro(opcode - 0xE0); break;
    case 0xA8:
      switch (opcode) {
        case 0xA8: write_user_instrument(); break;
        case 0xA9: sound_driver.sample_mask = next_byte(); break;
        case 0xAA: sound_driver.adpcm_mask = next_byte(); break;
        case 0xAB: sound_driver.restart_mask = next_byte(); break;
        case 0xAD: restart_fm_stream(); break;
        case 0xAE: write_fm_notes(kFmChannels); break;
        default: break;  // 0xAC, 0xAF: no command
      }
      break;
    default:  // 0xF0-0xFF
      switch (opcode) {
        case 0xFD: return jump();
        case 0xFE: return CommandResult::end_of_song;
        case 0xFF: return CommandResult::end_of_tick;
        default: break;  // 0xF0-0xFC: no command
      }
  }
  return CommandResult::next_command;
}

}  // namespace

bool run_command_loop() {
  for (int commands = 0; commands < kMaxCommandsPerTick; ++commands) {
    const std::uint8_t opcode = next_byte();
    if (sound_driver.read_past_image) return true;
    switch (interpret(opcode)) {
      case CommandResult::next_command: break;
      case CommandResult::end_of_tick: return false;
      case CommandResult::end_of_song: return true;
    }
  }
  return true;
}
