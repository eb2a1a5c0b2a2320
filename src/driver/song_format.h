#pragma once
// The song file format: the header layout, the tables in front of the command stream, every
// command opcode with its operands, and the two compact FM note encodings. The driver reads
// songs by these definitions; the song tools write and print songs by the same ones.

#include <cstddef>
#include <cstdint>

#include "synth/sound_generation.h"  // SampleEntry, kChainEnd, kChainJump, kSampleBlockBytes

// ---- Header ----
// All 16-bit fields are little-endian.

inline constexpr std::size_t kFormatByteOffset = 0;  // high nibble: version; low: PCM voice count
inline constexpr std::size_t kPcmLevelOffset = 1;    // 16 bits, PCM gain
inline constexpr std::size_t kReservedByteOffset = 3;
inline constexpr std::size_t kAdpcmMaskOffset = 4;   // bit n: PCM voice n is an ADPCM voice
inline constexpr std::size_t kSampleMaskOffset = 5;  // bit n: PCM voice n is a sample voice
inline constexpr std::size_t kTitleOffset = 6;       // Shift_JIS, 21 double-byte characters
inline constexpr int kTitleBytes = 42;
inline constexpr std::size_t kCompanionNameOffset = 48;
inline constexpr int kCompanionNameBytes = 8;  // ends at the first space or after 8 bytes
inline constexpr std::size_t kSampleCountOffset = 56;
inline constexpr std::size_t kSampleTableOffset = 57;

inline constexpr int kFormatVersionShift = 4;
inline constexpr std::uint8_t kPcmVoiceCountMask = 0x0F;
inline constexpr int kHighestFormatVersion = 15;
inline constexpr std::uint16_t kUnityPcmLevel = 2048;
// The title is padded with full-width spaces; the companion name with blanks.
inline constexpr std::uint8_t kFullWidthSpace[2] = {0x81, 0x40};
inline constexpr char kCompanionNameEnd = ' ';
inline constexpr char kCompanionExtension[] = ".zup";

// What each format version adds, in file order after the sample table: note offsets in the
// sample entries (1), then the loop-marker table (3), the stream instrument byte (4) and the
// macro table (2).
inline constexpr int kFirstVersionWithNoteOffsets = 1;
inline constexpr int kFirstVersionWithMacros = 2;
inline constexpr int kFirstVersionWithLoopMarkers = 3;
inline constexpr int kFirstVersionWithStreamInstrument = 4;

// ---- Sample table ----
// One entry per sample: block count (16 bits), note offset (from version 1 on), flags, and a
// 4-character name. The companion file holds the samples' 256-byte blocks in table order.

inline constexpr int kSampleNameBytes = 4;
inline constexpr std::uint8_t kDefaultNoteOffset = 245;  // the note offset of a version-0 song
// Sample flags: bit 7 picks the 2-bit ADPCM decoder, bits 0-6 the decoder's starting state.
inline constexpr std::uint8_t kTwoBitAdpcmFlag = 0x80;
inline constexpr std::uint8_t kAdpcmStartStateMask = 0x7F;

// ---- Loop markers and macros ----
// Table addresses in the file are 16-bit addresses of the original memory map.

inline constexpr std::int64_t kBlockChainAddress = 0x3000;  // the first byte of the block chain
inline constexpr std::int64_t kMacroPoolAddress = 0x6300;   // the first byte of the macro pool
// A loop marker (address, d0, d1) writes kLoopMarkerByte, d0, d1 at the chain address. On the
// second byte of a sample's first end entry it turns that entry into kChainJump followed by
// the jump word d0 + 256 x d1; jump word 0xFFFD - 2n sends the sample back n chain entries.
inline constexpr std::uint8_t kLoopMarkerByte = 0xFE;
inline constexpr std::uint16_t kJumpWordBase = 0xFFFD;
inline constexpr int kChainEntryBytes = 2;
inline constexpr int kEndEntriesPerSample = 2;

// ---- Commands ----
// Operands follow the opcode and are read through the insert queue (macro bytes first),
// except where they are said to come straight from the song stream. c is the voice or channel
// in the opcode's low three bits; "word" is two bytes, low byte first.

inline constexpr std::uint8_t kOpcodeVoiceMask = 0x07;
inline constexpr std::uint8_t kOpcodeGroupMask = 0xF8;
inline constexpr int kVoicesPerOpcodeGroup = 8;

inline constexpr std::uint8_t kCmdFmRegister = 0x00;        // 0x00-0x3F: x -> YM2413 register op
inline constexpr std::uint8_t kCmdLastFmRegister = 0x3F;
inline constexpr std::uint8_t kCmdPsgRegister = 0x40;       // 0x40-0x4F: x -> PSG register op - 0x40
inline constexpr std::uint8_t kCmdLastPsgRegister = 0x4F;
inline constexpr std::uint8_t kCmdPcmVolume = 0x50;         // +c: x
inline constexpr std::uint8_t kCmdPcmWave = 0x58;           // +c: w
inline constexpr std::uint8_t kCmdPcmPeriod = 0x60;         // +c: period word
inline constexpr std::uint8_t kCmdPcmPeriodVolume = 0x68;   // +c: period word, x
inline constexpr std::uint8_t kCmdPcmWaveVolume = 0x70;     // +c: w, x
inline constexpr std::uint8_t kCmdPcmWavePeriod = 0x78;     // +c: w, period word
inline constexpr std::uint8_t kCmdPcmNote = 0x80;           // +c: x, w, period word
inline constexpr std::uint8_t kCmdPcmRestartNote = 0x88;    // +c: x, w, period word; restart
inline constexpr std::uint8_t kCmdHighMacro = 0x90;         // 0x90-0x9E: macro op - 0x80 (16-30)
inline constexpr std::uint8_t kCmdMacroByNumber = 0x9F;     // i: macro i
inline constexpr std::uint8_t kCmdSampleStart = 0xA0;       // +c: x, w, period byte; chain restart
inline constexpr std::uint8_t kCmdUserInstrument = 0xA8;    // 8 bytes -> registers 0x00-0x07
inline constexpr std::uint8_t kCmdSampleMask = 0xA9;        // x
inline constexpr std::uint8_t kCmdAdpcmMask = 0xAA;         // x
inline constexpr std::uint8_t kCmdRestartMask = 0xAB;       // x
inline constexpr std::uint8_t kCmdFmStreamStart = 0xAD;     // n channels, then one frame at once
inline constexpr std::uint8_t kCmdFmNotesAll = 0xAE;        // 9 note pairs a, b
inline constexpr std::uint8_t kCmdSampleStartDefault = 0xB0;  // +c: x, w; chain restart, period 0x80
inline constexpr std::uint8_t kCmdPcmVolumeAlt = 0xB8;      // +c: x (as kCmdPcmVolume)
inline constexpr std::uint8_t kCmdPcmPeriodByte = 0xC0;     // +c: period byte
inline constexpr std::uint8_t kCmdAdpcmStart = 0xC8;        // +c: x, s, both straight from the stream
inline constexpr std::uint8_t kCmdPackedPcmNotes = 0xD0;    // 0xD0-0xD7: op - 0xCF voices, each lo, hi
inline constexpr std::uint8_t kCmdFmNotes = 0xD8;           // 0xD8-0xDF: op - 0xD7 channels, each a, b
inline constexpr std::uint8_t kCmdLowMacro = 0xE0;          // 0xE0-0xEF: macro op - 0xE0 (0-15)
inline constexpr std::uint8_t kCmdLastLowMacro = 0xEF;
inline constexpr std::uint8_t kCmdJump = 0xFD;              // bank, address word
inline constexpr std::uint8_t kCmdEndOfSong = 0xFE;
inline constexpr std::uint8_t kCmdEndOfTick = 0xFF;
// 0xAC, 0xAF and 0xF0-0xFC are no commands: ignored, without operands.

inline constexpr int kLowMacroCount = 16;
inline constexpr int kHighMacroFirst = kCmdHighMacro - 0x80;  // 16
inline constexpr int kHighMacroLast = kCmdMacroByNumber - 1 - 0x80;  // 30
inline constexpr int kUserInstrumentBytes = 8;
inline constexpr int kFmNotesAllChannels = 9;
// The packed PCM note and FM note commands name their voice count in the opcode.
inline constexpr int kPackedPcmNotesBias = kCmdPackedPcmNotes - 1;  // voices = op - 0xCF
inline constexpr int kFmNotesBias = kCmdFmNotes - 1;                // channels = op - 0xD7

// The jump addresses 16 KiB banks from the first command byte.
inline constexpr std::size_t kJumpBankBytes = 0x4000;
// Period that kCmdSampleStartDefault gives its voice.
inline constexpr std::int32_t kSampleStartPeriod = 0x80;
// A packed PCM note (lo, hi): volume kPackedPcmVolumes[hi & 15], period ((hi >> 4) x 256 + lo) x 4.
inline constexpr std::int32_t kPackedPcmPeriodScale = 4;
inline constexpr std::int32_t kPackedPcmVolumes[16] = {0, 1, 2, 3, 4, 5, 6, 8, 10, 13, 17, 22, 29, 37, 48, 63};
// Writing this PSG register (the envelope shape) restarts the envelope.
inline constexpr std::uint8_t kPsgEnvelopeShapeRegister = 13;

// ---- FM notes ----
// A note pair (a, b) writes register 0x10 + c = a (F-number low byte), 0x20 + c = b >> 4
// (block x 2 + F-number bit 8) with the key bit, and 0x30 + c = the stream instrument with
// attenuation 15 - (b & 15): the low nibble of b is a loudness. The pair (0, 0) keys the
// channel off; the rest pair keeps it keyed on at F-number 1, block 0, attenuation 15.

inline constexpr std::uint8_t kFmKeyBit = 0x10;      // in registers 0x20-0x28
inline constexpr std::uint8_t kFmSustainBit = 0x20;  // in registers 0x20-0x28
inline constexpr std::uint8_t kRestPairA = 1;
inline constexpr std::uint8_t kRestPairB = 0;
inline constexpr std::uint8_t kLoudnessMask = 0x0F;

// ---- FM stream frames ----
// Each tick starts with one frame while the stream runs. A frame begins with a nibble h (4-bit
// values are read high nibble first from a byte of the song stream; a pending low nibble
// carries over to the next read). A note is a loudness nibble, then a pitch byte.
//   h = 0:     a mask byte; 0 turns the stream off, else bit c gives channel c a note (c < 8).
//   h = 1..7:  this frame and the next h - 1 rest.
//   h = 8..15: the first h - 7 channels get notes.
// Channels without a note get the rest pair. Mask and pitch bytes are whole bytes straight
// from the song stream.

inline constexpr std::uint8_t kFrameMaskNibble = 0;
inline constexpr std::uint8_t kFrameLastRestNibble = 7;
inline constexpr std::uint8_t kFrameFirstNoteCountNibble = 8;
inline constexpr int kFrameNoteCountBias = 7;
inline constexpr std::uint8_t kStreamOffMask = 0;
inline constexpr int kMaskFrameChannels = 8;

// FM pitch table: pitch byte p -> F-number low byte T1[p] and high part T2[p] (block x 2 +
// F-number bit 8, times 16). Pitch bytes step by about a third of a semitone.
inline constexpr std::uint8_t kFmPitchFnumLow[256] = {
    0x00, 0x42, 0x49, 0x4F, 0x56, 0x5C, 0x63, 0x6A, 0x71, 0x78, 0x7F, 0x86, 0x8E, 0x96, 0x9D, 0xA5,
    0xAE, 0xB6, 0xBE, 0xC7, 0xD0, 0xD9, 0xE2, 0xEB, 0xF5, 0xFE, 0x04, 0x09, 0x0E, 0x13, 0x18, 0x1E,
    0x23, 0x29, 0x2F, 0x35, 0x3B, 0x41, 0x47, 0x4D, 0x54, 0x5A, 0x61, 0x68, 0x6F, 0x76, 0x7D, 0x84,
    0x8C, 0x93, 0x9B, 0xA3, 0xAB, 0xB3, 0xBC, 0xC4, 0xCD, 0xD6, 0xDF, 0xE8, 0xF2, 0xFB, 0x02, 0x07,
    0x0C, 0x12, 0x17, 0x1C, 0x22, 0x27, 0x2D, 0x33, 0x39, 0x3F, 0x45, 0x4B, 0x52, 0x58, 0x5F, 0x66,
    0x6D, 0x74, 0x7B, 0x82, 0x8A, 0x91, 0x99, 0xA1, 0xA9, 0xB1, 0xB9, 0xC2, 0xCB, 0xD3, 0xDC, 0xE6,
    0xEF, 0xF9, 0x01, 0x06, 0x0B, 0x10, 0x15, 0x1B, 0x20, 0x26, 0x2B, 0x31, 0x37, 0x3D, 0x43, 0x4A,
    0x50, 0x56, 0x5D, 0x64, 0x6B, 0x72, 0x79, 0x80, 0x87, 0x8F, 0x97, 0x9F, 0xA7, 0xAF, 0xB7, 0xC0,
    0xC8, 0xD1, 0xDA, 0xE3, 0xEC, 0xF6, 0x00, 0x05, 0x0A, 0x0F, 0x14, 0x19, 0x1F, 0x24, 0x2A, 0x30,
    0x36, 0x3C, 0x42, 0x48, 0x4E, 0x55, 0x5B, 0x62, 0x69, 0x70, 0x77, 0x7E, 0x85, 0x8D, 0x95, 0x9C,
    0xA4, 0xAD, 0xB5, 0xBD, 0xC6, 0xCF, 0xD8, 0xE1, 0xEA, 0xF3, 0xFD, 0x03, 0x08, 0x0D, 0x13, 0x18,
    0x1D, 0x23, 0x28, 0x2E, 0x34, 0x3A, 0x40, 0x46, 0x4C, 0x53, 0x59, 0x60, 0x67, 0x6E, 0x75, 0x7C,
    0x83, 0x8B, 0x93, 0x9A, 0xA2, 0xAA, 0xB3, 0xBB, 0xC4, 0xCC, 0xD5, 0xDE, 0xE7, 0xF1, 0xFA, 0x02,
    0x07, 0x0C, 0x11, 0x16, 0x1C, 0x21, 0x27, 0x2D, 0x32, 0x38, 0x3E, 0x44, 0x4B, 0x51, 0x58, 0x5E,
    0x65, 0x6C, 0x73, 0x7A, 0x81, 0x89, 0x91, 0x98, 0xA0, 0xA8, 0xB0, 0xB9, 0xC1, 0xCA, 0xD3, 0xDC,
    0xE5, 0xEE, 0xF8, 0x01, 0x06, 0x0B, 0x10, 0x15, 0x1A, 0x20, 0x25, 0x2B, 0x31, 0x37, 0x3D, 0x43,
};

// The high part changes at these pitch bytes.
struct FmPitchHighStep {
  std::uint8_t first_pitch;
  std::uint8_t high;
};
inline constexpr FmPitchHighStep kFmPitchHighSteps[] = {
    {0, 0x00},   {1, 0x10},   {26, 0x30},  {62, 0x50},  {98, 0x70},
    {134, 0x90}, {171, 0xB0}, {207, 0xD0}, {243, 0xF0},
};

constexpr std::uint8_t fm_pitch_high_part(std::uint8_t pitch) {
  std::uint8_t high = 0;
  for (const FmPitchHighStep& step : kFmPitchHighSteps) {
    if (pitch >= step.first_pitch) high = step.high;
  }
  return high;
}
