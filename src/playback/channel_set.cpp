/*
 * Names the display rows by three ranges taken from the display-row constants: PSG rows from 0, FM
 * rows from kFirstFmDisplayRow, and PCM rows from kFirstPcmDisplayRow. A channel set has bit `row`
 * for each display row. Parsing splits the list on commas and finds each name by comparing it
 * against channelOptionName of every row.
 */
#include "playback/channel_set.h"

#include <algorithm>
#include <cctype>

namespace {

constexpr int kPsgRows = kFirstFmDisplayRow;
constexpr int kFmRows = kFirstPcmDisplayRow - kFirstFmDisplayRow;

ChannelSet rowBit(int row) { return ChannelSet{1} << row; }

std::string lowerCase(std::string text) {
  for (char& character : text) character = static_cast<char>(std::tolower(static_cast<unsigned char>(character)));
  return text;
}

std::string trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  // Example: for "  fm2 ", first is 2 and the last non-blank is 4, giving substr(2, 3) = "fm2".
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::optional<int> rowOfOptionName(const std::string& name) {
  for (int row = 0; row < kDisplayRows; ++row) {
    if (channelOptionName(row) == name) return row;
  }
  return std::nullopt;
}

}  // namespace

std::string channelOptionName(int row) {
  if (row < kPsgRows) return std::string("psg-") + static_cast<char>('a' + row);
  if (row < kPsgRows + kFmRows) return "fm" + std::to_string(row - kFirstFmDisplayRow + 1);
  return "pcm" + std::to_string(row - kFirstPcmDisplayRow + 1);
}

std::string channelTitle(int row) {
  if (row < kPsgRows) return std::string("PSG ") + static_cast<char>('A' + row);
  if (row < kPsgRows + kFmRows) return "FM " + std::to_string(row - kFirstFmDisplayRow + 1);
  return "PCM " + std::to_string(row - kFirstPcmDisplayRow + 1);
}

std::optional<ChannelSet> parseChannelList(const std::string& list) {
  ChannelSet channels = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = list.find(',', start);
    // An empty piece, as in "fm1,,fm2" or an empty list, trims to "" and matches no row, so the
    // whole list is refused.
    const std::string name = lowerCase(trimmed(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
    const std::optional<int> row = rowOfOptionName(name);
    if (!row) return std::nullopt;
    channels |= rowBit(*row);
    if (comma == std::string::npos) return channels;
    start = comma + 1;
  }
}

ChannelSet unheardChannels(ChannelSet muted, ChannelSet soloed) {
  // Example: with only fm1 soloed, every channel except fm1 is unheard, on top of any muted ones.
  const ChannelSet notSoloed = soloed != 0 ? kEveryChannel & ~soloed : 0;
  return (muted | notSoloed) & kEveryChannel;
}

// XOR flips just this row's bit.
ChannelSet channelsAfterMuteClick(ChannelSet unheard, int row) { return unheard ^ rowBit(row); }

ChannelSet channelsAfterSoloClick(ChannelSet unheard, int row) {
  const ChannelSet onlyThisRow = kEveryChannel & ~rowBit(row);
  // If the unheard set is already every channel but this row, the click returns 0 so all are
  // heard. Otherwise only this row stays heard.
  return unheard == onlyThisRow ? 0 : onlyThisRow;
}
