#pragma once
// The two ways the player takes the files in the work directory (work_directory.h), as its
// programs do: a Play run -- the configuration, the song and its settings, up to `ticks`
// ticks rendered in the slices of Play's first request and shown on the text screen, and the
// release -- and an export of the song to a WAV file, as the command line's --export makes
// it, cut at `ticks` ticks. Both leave `mutedChannels` unheard. Whatever fails ends the run
// as it ends the player's.

#include "synth/display_row.h"

// Builds the tables the synthesis needs; called once, before the first run.
void prepareSynthesis();

void playSongFiles(int ticks, ChannelSet mutedChannels = 0);
void exportSongFiles(int ticks, ChannelSet mutedChannels = 0);
