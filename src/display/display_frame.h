#pragma once
// What the text screen shows of every channel for one rendered tick. The driver records one
// frame per tick; the screen later shows the frame of the tick being heard.

#include <cstdint>

inline constexpr int kDisplayRows = 20;  // rows 0-2 PSG A-C, 3-11 FM 1-9, 12-19 PCM 1-8
inline constexpr int kFirstFmDisplayRow = 3;
inline constexpr int kFirstPcmDisplayRow = 12;
inline constexpr int kDisplayHistoryTicks = 75600;

struct DisplayRow {
  char name[4];       // a note name or "----"
  std::uint8_t level;  // 0..24
  std::uint8_t key;    // keyboard key 0..71; any larger value lights no key
};

struct DisplayFrame {
  DisplayRow rows[kDisplayRows];
};

static_assert(sizeof(DisplayRow) == 6 && sizeof(DisplayFrame) == 120);
