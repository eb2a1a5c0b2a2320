#include "driver_internal.h"

void show_loaded_song_on_screen(const LoadedSong&) {
  // The player has no text screen to draw the short name and title glyphs on yet.
}
