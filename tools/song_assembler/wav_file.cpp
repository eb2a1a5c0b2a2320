/*
 * Reads a RIFF WAVE file by walking its chunks, taking the sample format from the last "fmt "
 * chunk and the samples from the last "data" chunk. It checks that the format is integer PCM of
 * whole bytes or 32-bit float, then averages each frame's channels into one double. resampled
 * changes the rate of such a sound by linear interpolation.
 */
#include "wav_file.h"

#include <cstdint>
#include <cstring>

#include "file_access.h"

namespace {

constexpr std::uint16_t kIntegerFormat = 1;
constexpr std::uint16_t kFloatFormat = 3;
constexpr std::uint16_t kExtensibleFormat = 0xFFFE;
constexpr std::size_t kRiffHeaderBytes = 12;
constexpr std::size_t kChunkHeaderBytes = 8;
constexpr std::size_t kFormatChunkBytes = 16;
constexpr std::size_t kExtensibleSubformatOffset = 24;

// Reads `count` bytes, from 1 to 4, least significant byte first.
std::uint32_t little_endian(const std::uint8_t* bytes, int count) {
  std::uint32_t value = 0;
  for (int index = count - 1; index >= 0; --index) value = value << 8 | bytes[index];
  return value;
}

struct Format {
  std::uint16_t code = 0;
  int channels = 0;
  int rate = 0;
  int bits = 0;
};

// One sample of `bits` bits at `bytes`, scaled to -1..1.
double sample_value(const Format& format, const std::uint8_t* bytes) {
  if (format.code == kFloatFormat) {
    const std::uint32_t raw = little_endian(bytes, 4);
    float value;
    std::memcpy(&value, &raw, sizeof value);
    return value;
  }
  // 8-bit samples are unsigned with 128 as zero: byte 0 gives -1 and byte 255 gives 0.9921875.
  if (format.bits == 8) return (bytes[0] - 128) / 128.0;
  const int bytes_per_sample = format.bits / 8;
  // Shifting the sample to the top of 32 bits puts its sign bit in the int32 sign bit. For
  // example, the 16-bit value 0x8000 becomes 0x80000000, which is -1.0.
  const std::uint32_t raw = little_endian(bytes, bytes_per_sample) << (32 - format.bits);
  return static_cast<std::int32_t>(raw) / 2147483648.0;
}

WavSound failure(const std::filesystem::path& path, const std::string& what) {
  WavSound sound;
  sound.error = path.string() + ": " + what;
  return sound;
}

}  // namespace

WavSound read_wav_file(const std::filesystem::path& path) {
  const FileBytes file = read_file(path);
  if (!file.error.empty()) {
    WavSound unread;
    unread.error = file.error;
    return unread;
  }
  const std::vector<std::uint8_t>& bytes = file.bytes;
  if (bytes.size() < kRiffHeaderBytes || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
      std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
    return failure(path, "not a RIFF WAVE file");
  }
  Format format;
  const std::uint8_t* data = nullptr;
  std::size_t data_bytes = 0;
  // The walk stops when fewer than 8 bytes remain for a chunk header.
  for (std::size_t at = kRiffHeaderBytes; at + kChunkHeaderBytes <= bytes.size();) {
    const std::uint8_t* chunk = bytes.data() + at;
    const std::size_t size = little_endian(chunk + 4, 4);
    // A chunk that claims more bytes than the file holds is read only as far as the file goes, so
    // a truncated data chunk still yields its frames.
    const std::size_t available = std::min(size, bytes.size() - at - kChunkHeaderBytes);
    const std::uint8_t* body = chunk + kChunkHeaderBytes;
    if (std::memcmp(chunk, "fmt ", 4) == 0 && available >= kFormatChunkBytes) {
      format.code = static_cast<std::uint16_t>(little_endian(body, 2));
      format.channels = static_cast<int>(little_endian(body + 2, 2));
      format.rate = static_cast<int>(little_endian(body + 4, 4));
      format.bits = static_cast<int>(little_endian(body + 14, 2));
      // In the extensible format, the real format code is in the first two bytes of the subformat
      // at offset 24 of the chunk body.
      if (format.code == kExtensibleFormat && available >= kExtensibleSubformatOffset + 2) {
        format.code = static_cast<std::uint16_t>(little_endian(body + kExtensibleSubformatOffset, 2));
      }
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      data = body;
      data_bytes = available;
    }
    // Chunks are padded to an even size. The step uses the declared size, so an oversized chunk
    // ends the walk.
    at += kChunkHeaderBytes + size + (size & 1);
  }
  const bool integer_ok = format.code == kIntegerFormat && format.bits % 8 == 0 && format.bits >= 8 && format.bits <= 32;
  const bool float_ok = format.code == kFloatFormat && format.bits == 32;
  if (!integer_ok && !float_ok) return failure(path, "only integer PCM and 32-bit float WAV files are read");
  if (format.channels < 1 || format.rate < 1 || data == nullptr) return failure(path, "no sound data");

  WavSound sound;
  sound.rate = format.rate;
  const std::size_t frame_bytes = static_cast<std::size_t>(format.channels) * (format.bits / 8);
  // A partial frame at the end of the data is dropped.
  const std::size_t frames = data_bytes / frame_bytes;
  sound.samples.resize(frames);
  for (std::size_t frame = 0; frame < frames; ++frame) {
    double sum = 0;
    for (int channel = 0; channel < format.channels; ++channel) {
      sum += sample_value(format, data + frame * frame_bytes + channel * (format.bits / 8));
    }
    sound.samples[frame] = sum / format.channels;
  }
  return sound;
}

std::vector<double> resampled(const WavSound& sound, int rate) {
  // An empty sound or an unchanged rate returns the samples copied as they are.
  if (rate == sound.rate || sound.samples.empty()) return sound.samples;
  const double step = static_cast<double>(sound.rate) / rate;
  // One output sample is produced for each step that fits within the input. For example, 3 samples
  // from 48000 to 24000 Hz give a step of 2 and 2 samples, at positions 0 and 2. Going from 24000
  // to 48000 Hz, 2 samples give 3 samples, at positions 0, 0.5 and 1.
  const std::size_t count = static_cast<std::size_t>(static_cast<double>(sound.samples.size() - 1) / step) + 1;
  std::vector<double> out(count);
  for (std::size_t index = 0; index < count; ++index) {
    const double position = static_cast<double>(index) * step;
    const std::size_t whole = static_cast<std::size_t>(position);
    const double fraction = position - static_cast<double>(whole);
    // Past the last sample there is no neighbour, so the last sample is used alone.
    const double next = whole + 1 < sound.samples.size() ? sound.samples[whole + 1] : sound.samples[whole];
    out[index] = sound.samples[whole] * (1 - fraction) + next * fraction;
  }
  return out;
}
