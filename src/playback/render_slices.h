#pragma once
// What Play and the export share about rendering a song into the output image in slices.

#include <cstdint>

// Ticks rendered before the device starts: about a second of head start.
inline constexpr int kHeadStartTicks = 60;

// The ticks of the next slice when the last tick took `renderState` microseconds: a slice is
// sized to take about 75 % of 15 ms, and is at least one tick.
int ticksOfNextSlice(int renderState);

// Clears the first second of frames of the output image, before a song.
void clearOutputImageStart();

// Clears the 65,536 bytes past the rendered end, so that whatever reads past it (the device,
// the waveform view) reads silence.
void clearPastRenderedEnd(std::int64_t renderedEnd);
