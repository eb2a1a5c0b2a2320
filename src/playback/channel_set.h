#pragma once
// The channels by name: the 20 rows of the text screen, as options and titles name them, and
// the sets of channels that mute and solo leave unheard.

#include <optional>
#include <string>

#include "synth/display_row.h"

// The name of the channel of display row `row` on the command line: "psg-a".."psg-c",
// "fm1".."fm9", "pcm1".."pcm8".
std::string channelOptionName(int row);

// Its title: "PSG A".."PSG C", "FM 1".."FM 9", "PCM 1".."PCM 8".
std::string channelTitle(int row);

// The channels of a comma-separated list of option names (any letter case, blanks around a
// name ignored); nothing when a name is unknown or the list is empty.
std::optional<ChannelSet> parseChannelList(const std::string& list);

// The channels left unheard: the muted ones, and when any are soloed, every channel not soloed.
ChannelSet unheardChannels(ChannelSet muted, ChannelSet soloed);

// The channels left unheard after a click on a row: a plain click toggles the row's mute; a solo
// click makes the row the only one heard, or everything heard again when it already was.
ChannelSet channelsAfterMuteClick(ChannelSet unheard, int row);
ChannelSet channelsAfterSoloClick(ChannelSet unheard, int row);
