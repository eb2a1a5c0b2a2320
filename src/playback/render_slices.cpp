/*
 * Sizes render slices from the time of the last tick, and clears parts of the shared output image.
 */
#include "playback/render_slices.h"

#include <algorithm>
#include <cstring>

#include "synth/sound_generation.h"

namespace {

constexpr double kSliceBudgetMicroseconds = 15000.0;
constexpr double kSliceBudgetShare = 0.75;
constexpr std::size_t kClearedBeforeSong = 88200;
constexpr std::size_t kClearedPastEnd = 65536;

}  // namespace

int ticksOfNextSlice(int renderState) {
  // renderState must be positive. Example: 1000 µs per tick gives 15000 / 1000 × 0.75 = 11.25,
  // truncated to 11, plus 1 = 12 ticks.
  return static_cast<int>(kSliceBudgetMicroseconds / renderState * kSliceBudgetShare) + 1;
}

void clearOutputImageStart() { std::memset(output_image() + kWavHeaderBytes, 0, kClearedBeforeSong); }

void clearPastRenderedEnd(std::int64_t renderedEnd) {
  const auto start = static_cast<std::size_t>(renderedEnd);
  // Stops at the image's end, so nothing is cleared once renderedEnd reaches it.
  const std::size_t end = std::min(start + kClearedPastEnd, kOutputImageBytes);
  if (start < end) std::memset(output_image() + start, 0, end - start);
}
