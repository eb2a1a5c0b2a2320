#pragma once
// The driver's own pieces, shared between its source files.

#include <cstdint>
#include <string>

#include "driver/sound_driver.h"

// ---- Song loading ----

// Resets the driver state (all but its values), reads the song and its companion file and
// decodes the tables in front of the command stream. Failures land in errorText.
void load_song(const std::string& path);

// ---- Chips ----

// The number of YM2413 chips of this build: one per output side.
inline constexpr int kFmChipCount = ZUWIN_STEREO ? 2 : 1;

// Writes one register of every chip, chip 1 first; nothing while the song is only being
// interpreted (no chips exist).
void write_chip_register(std::uint32_t reg, std::uint8_t value);
void destroy_chips();

// ---- Byte sources ----

// The next command or operand byte: from the insert queue while it holds bytes, else from
// the song image.
std::uint8_t next_byte();
// A byte straight from the song image at read_pos. Past the image's zero padding it reads 0
// and marks the song as run off its image, which ends it.
std::uint8_t read_song_byte() noexcept;
// A 4-bit value of the FM stream: the high nibble of a fresh song byte, then its low nibble.
std::uint8_t read_nibble();
// Appends the macro's body to the insert queue; what does not fit is dropped.
void insert_macro(int index);
void clear_insert_queue();

// ---- FM notes ----

// One frame of the packed FM note stream, decoded and written.
void decode_fm_stream_frame();
// Writes one FM note pair: F-number low byte `a`, and `b` = (block x 2 + F-number bit 8) x 16
// plus a loudness 0..15.
void write_fm_note(int channel, std::uint8_t a, std::uint8_t b);

// ---- Command interpreter ----

// A tick that reads more command and operand bytes than this (from the song or the insert
// queue) is taken as a song that never ends its tick. Real ticks read a few hundred; the bound
// keeps any tick's work far inside its 1/59.94 s even when every byte drives chip writes.
inline constexpr std::uint32_t kMaxBytesPerTick = 1 << 14;

// Interprets commands up to the end of the tick. Returns true when the song ends here (end
// command, the last loop, a run off the image or a tick that does not end), having set
// sound_driver.ending.
bool run_command_loop();

// ---- FM post-processing and the tick's display rows ----

// Pans the song's FM volumes onto the two chips (stereo build) and fills the PSG and FM rows
// of the tick's display frame.
void post_process_fm_channels(DisplayFrame& frame);
