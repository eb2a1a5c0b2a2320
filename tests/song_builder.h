#pragma once
// Assembles song files byte by byte, so that each test states the song it plays.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include <unistd.h>

struct TestSample {
  std::uint16_t block_count = 1;
  std::uint8_t note_offset = 245;  // written only from format version 1 on
  std::uint8_t flags = 0;
  std::string name = "SMP0";
};

struct TestLoopMarker {
  std::uint16_t address;  // block-chain address, 0x3000 = first chain byte
  std::uint8_t jump_low;
  std::uint8_t jump_high;
};

struct TestMacro {
  std::vector<std::uint8_t> body;
};

// A macro of `commands` note writes for all nine FM channels (command 0xAE): 19 bytes and 27
// chip register writes each, the most work per byte that a song can ask for.
inline TestMacro nine_channel_notes_macro(int commands) {
  TestMacro macro;
  for (int command = 0; command < commands; ++command) {
    macro.body.push_back(0xAE);
    for (int channel = 0; channel < 9; ++channel) macro.body.insert(macro.body.end(), {0x40, 0x8F});
  }
  return macro;
}

// Macro bodies are stored from this address on, in table order.
inline constexpr std::uint16_t kTestMacroPoolAddress = 0x6300;

struct SongBuilder {
  int version = 4;
  int pcm_voice_count = 0;
  std::uint16_t pcm_level = 2048;
  std::uint8_t adpcm_mask = 0;
  std::uint8_t sample_mask = 0;
  std::string title;           // Shift_JIS bytes, padded with full-width spaces to 42 bytes
  std::string companion_name;  // padded with spaces to 8 bytes
  std::vector<TestSample> samples;
  std::vector<TestLoopMarker> loop_markers;
  std::uint8_t stream_instrument = 0x10;
  std::vector<TestMacro> macros;
  // Macro addresses as written in the table; empty: each body at its place in the pool.
  std::vector<std::uint16_t> macro_addresses;
  std::vector<std::uint8_t> commands;

  SongBuilder& command(std::initializer_list<std::uint8_t> bytes) {
    commands.insert(commands.end(), bytes);
    return *this;
  }
  SongBuilder& end_tick() { return command({0xFF}); }

  std::vector<std::uint8_t> header_and_tables() const {
    std::vector<std::uint8_t> out;
    auto word = [&out](unsigned value) {
      out.push_back(static_cast<std::uint8_t>(value));
      out.push_back(static_cast<std::uint8_t>(value >> 8));
    };
    out.push_back(static_cast<std::uint8_t>(version << 4 | pcm_voice_count));
    word(pcm_level);
    out.push_back(0);
    out.push_back(adpcm_mask);
    out.push_back(sample_mask);
    std::string padded_title = title;
    while (padded_title.size() < 42) padded_title += "\x81\x40";
    out.insert(out.end(), padded_title.begin(), padded_title.begin() + 42);
    std::string padded_name = companion_name + std::string(8, ' ');
    out.insert(out.end(), padded_name.begin(), padded_name.begin() + 8);
    out.push_back(static_cast<std::uint8_t>(samples.size()));
    for (const TestSample& sample : samples) {
      word(sample.block_count);
      if (version >= 1) out.push_back(sample.note_offset);
      out.push_back(sample.flags);
      std::string name = sample.name + "    ";
      out.insert(out.end(), name.begin(), name.begin() + 4);
    }
    if (version >= 3) {
      out.push_back(static_cast<std::uint8_t>(loop_markers.size()));
      for (const TestLoopMarker& marker : loop_markers) {
        word(marker.address);
        out.push_back(marker.jump_low);
        out.push_back(marker.jump_high);
      }
    }
    if (version >= 4) out.push_back(stream_instrument);
    if (version >= 2) {
      out.push_back(static_cast<std::uint8_t>(macros.size()));
      unsigned address = kTestMacroPoolAddress;
      for (std::size_t index = 0; index < macros.size(); ++index) {
        out.push_back(static_cast<std::uint8_t>(macros[index].body.size()));
        word(index < macro_addresses.size() ? macro_addresses[index] : address);
        address += static_cast<unsigned>(macros[index].body.size());
      }
      for (const TestMacro& macro : macros) out.insert(out.end(), macro.body.begin(), macro.body.end());
    }
    return out;
  }

  std::vector<std::uint8_t> bytes() const {
    std::vector<std::uint8_t> out = header_and_tables();
    out.insert(out.end(), commands.begin(), commands.end());
    return out;
  }
};

inline void write_test_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void write_test_file(const std::filesystem::path& path, const std::string& text) {
  write_test_file(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

// A fresh, empty directory for one test's files (test programs may run side by side).
inline std::filesystem::path make_test_directory(const std::string& name) {
  const std::filesystem::path directory = std::filesystem::temp_directory_path() /
                                          ("zuwin-tests-" + std::to_string(::getpid())) / name;
  std::filesystem::remove_all(directory);
  std::filesystem::create_directories(directory);
  return directory;
}
