/*
 * Puts a loaded song's short name on a freshly initialised text screen, and shows its stored title
 * bytes.
 */
#include "app/player_config.h"
#include "display/text_screen.h"
#include "driver_internal.h"

void show_song_name_on_screen(const LoadedSong& song) {
  init_screen(playerSettings.masterVolume);
  draw_song_name(std::string_view(song.short_name, kShortNameLength));
}

void show_song_title_on_screen(const LoadedSong& song) { draw_title(song.title_bytes); }
