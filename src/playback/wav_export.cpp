/*
 * Writes a PCM WAV header into the front of the output image in two stages: writeWavHeader sets
 * the fixed fields before rendering, finishWavHeader adds the two sizes once the rendered end is
 * known, and exportWav then writes the image up to that end.
 */
#include "playback/wav_export.h"

#include <cstring>

#include "common/common.h"
#include "synth/sound_generation.h"

namespace {

constexpr int kPcmFormatTag = 1;
constexpr int kFormatChunkSize = 16;
constexpr int kBitsPerSample = 16;
constexpr int kRiffSizeOffset = 4;
constexpr int kDataSizeOffset = 40;
constexpr int kRiffHeaderBytes = 8;  // "RIFF" and its size field

// Little-endian, as WAV fields are; put32 writes the low half first.
void put16(std::uint8_t* at, std::uint32_t value) {
  at[0] = static_cast<std::uint8_t>(value);
  at[1] = static_cast<std::uint8_t>(value >> 8);
}

void put32(std::uint8_t* at, std::uint32_t value) {
  put16(at, value & 0xFFFF);
  put16(at + 2, value >> 16);
}

}  // namespace

std::int64_t renderedEndOfTicks(int ticks) {
  return kWavHeaderBytes + first_frame_of_tick(ticks) * kOutputFrameBytes;
}

void writeWavHeader() {
  std::uint8_t* header = output_image();
  // Bytes 4 and 40 are left for finishWavHeader's size fields.
  std::memcpy(header, "RIFF", 4);
  std::memcpy(header + 8, "WAVEfmt ", 8);
  put32(header + 16, kFormatChunkSize);
  put16(header + 20, kPcmFormatTag);
  put16(header + 22, kOutputSides);
  put32(header + 24, kOutputRate);
  put32(header + 28, kOutputRate * kOutputFrameBytes);
  put16(header + 32, kOutputFrameBytes);
  put16(header + 34, kBitsPerSample);
  std::memcpy(header + 36, "data", 4);
}

void finishWavHeader(std::int64_t renderedEnd) {
  // The RIFF size excludes only "RIFF" and its own field; the data size counts the frames alone.
  put32(output_image() + kRiffSizeOffset, static_cast<std::uint32_t>(renderedEnd - kRiffHeaderBytes));
  put32(output_image() + kDataSizeOffset, static_cast<std::uint32_t>(renderedEnd - kWavHeaderBytes));
}

std::string exportWav(const std::string& wavPath, std::int64_t renderedEnd) {
  return writeWholeFile(wavPath, output_image(), static_cast<std::size_t>(renderedEnd));
}
