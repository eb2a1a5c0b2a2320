#pragma once
// The 80 x 24 character screen, drawn into one 512 x 384 pixel image with the built-in
// 6 x 16 font: the header with the elapsed time and the master volume, the waveform view,
// one row per channel (note name, level bar, 72-key keyboard) and the song's name and title.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "display/display_frame.h"
#include "display/font.h"

inline constexpr int kScreenWidth = 512;   // pixels
inline constexpr int kScreenHeight = 384;  // pixels
inline constexpr int kScreenPixelBytes = 3;  // blue, green, red
inline constexpr int kScreenRowBytes = kScreenWidth * kScreenPixelBytes;
inline constexpr std::size_t kScreenBytes = std::size_t{kScreenRowBytes} * kScreenHeight;  // 589,824

// A pixel is foreground when its green byte is at least this, else background.
inline constexpr std::uint8_t kForegroundGreen = 128;

inline constexpr int kTextColumns = 80;
inline constexpr int kTextRows = 24;
inline constexpr int kTextLeft = 16;  // pixel x of text column 0; column c starts at 16 + 6c

// Rows 3..22 show channel rows 0..19: note name in columns 0-3, level bar in 4-7 and the
// keyboard in 8-79.
inline constexpr int kFirstChannelTextRow = 3;
inline constexpr int kLevelColumn = 4;
inline constexpr int kLevelCells = 4;
inline constexpr int kKeyboardColumn = 8;
inline constexpr int kKeyboardKeys = 72;
inline constexpr int kSongNameRow = 23;

// The song title: 21 glyphs of 8 x 8 dots, each dot row drawn twice, along the bottom text row.
inline constexpr int kTitleGlyphs = 21;
inline constexpr int kTitleLeft = 88;  // pixel x of the first title glyph
inline constexpr int kTitleTop = kSongNameRow * kGlyphHeight;

struct TextScreen {
  std::uint8_t pixels[kScreenBytes];  // top row first
};

// The one screen image.
extern TextScreen text_screen;

// Copies the glyph of `code` (16 rows of 6 pixels) with its top-left pixel at (x, y); pixels
// that would fall outside the image are left out.
void put_glyph(int x, int y, char code) noexcept;
// Draws character i of `text` at text column `column` + i of text row `row`.
void put_text(int column, int row, std::string_view text) noexcept;
// Draws the 72 keys of a channel row, key `key` lit (72 or more lights none).
void draw_keyboard(int row, int key);
// Draws the four level cells of a channel row: `level` units of 24 (0 shows one unit, like 1).
void draw_level(int row, int level);

// The screen before any song plays: header, dashes, unlit keyboards, empty name row.
void init_screen(int master_volume);
// The song's short name at the start of the bottom row.
void draw_song_name(std::string_view short_name) noexcept;
// The 21 Shift_JIS characters of the 42 title bytes in 8 x 16 pixel cells, lit dots green.
void draw_title(const std::uint8_t* title_bytes);

// The note name, level bar and keyboard of every channel row of one tick.
void draw_channel_rows(const DisplayFrame& frame);
// "mmm:ss:hh", the time of tick `tick` in minutes, seconds and hundredths.
std::string elapsed_time_text(int tick);
// The elapsed time of tick `tick` in the header.
void draw_elapsed_time(int tick);
