#pragma once
// What the text screen shows of every channel for one rendered tick. The driver records one
// frame per tick; the screen later shows the frame of the tick being heard.

#include "synth/display_row.h"
#include "synth/output_format.h"

inline constexpr int kDisplayHistoryTicks = 75600;

struct DisplayFrame {
  DisplayRow rows[kDisplayRows];
};

static_assert(sizeof(DisplayFrame) == 120);
