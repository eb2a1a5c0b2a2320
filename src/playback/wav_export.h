#pragma once
// The WAV header at the front of the whole-song output image, and the export of the image
// to a ".wav" file beside the song.

#include <cstdint>
#include <string>

// The byte offset just past the frames of the first `ticks` ticks.
std::int64_t renderedEndOfTicks(int ticks);

// Writes the fixed header fields (all but the two size fields) into the output image.
void writeWavHeader();
// Writes the two size fields for an image that ends at renderedEnd.
void finishWavHeader(std::int64_t renderedEnd);
// Writes bytes 0 .. renderedEnd - 1 of the output image as `wavPath`; returns the error text.
std::string exportWav(const std::string& wavPath, std::int64_t renderedEnd);
