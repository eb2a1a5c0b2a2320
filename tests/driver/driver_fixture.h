#pragma once
// Loads songs assembled by SongBuilder into the driver and renders them tick by tick.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/common.h"
#include "driver/sound_driver.h"
#include "driver_internal.h"
#include "playback/song_settings.h"
#include "song_builder.h"

class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_ = make_test_directory(::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The player's default volumes; a song that loops no more and ends at the fallback end tick.
    SongSettings settings{};
    settings.loopCount = 0;
    settings.endTick = kFallbackEndTick;
    sound_driver.values = songRenderValues(PlaybackSettings{}, settings);
  }

  void TearDown() override {
    release();
    releaseScratchBlocks();
    std::filesystem::remove_all(directory_);
  }

  std::string path_of(const std::string& name) const { return (directory_ / name).string(); }

  // Writes the song as `name` in the test directory and loads it; returns the load's message.
  std::string load(const SongBuilder& song, const std::string& name = "song.zu") {
    write_test_file(directory_ / name, song.bytes());
    return load_path(path_of(name));
  }

  std::string load_path(const std::string& path) {
    clearErrorText();
    tick_ = 0;
    request(kLoadRequest, tick_, path);
    return std::string(errorText());
  }

  int render(int ticks) { return request(ticks, tick_, ""); }

  // Interprets one tick's FM stream frame and commands without post-processing or rendering
  // it, so that a test sees exactly what the commands set. Returns true when the song ends.
  bool interpret_tick() {
    decode_fm_stream_frame();
    return run_command_loop();
  }

  void release() { request(kReleaseRequest, tick_, ""); }

  std::filesystem::path directory_;
  int tick_ = 0;
};
