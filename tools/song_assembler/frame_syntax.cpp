/*
 * Converts FM stream frames between source text and packed bytes, and does the same for FM note
 * pairs and packed PCM notes. Frame bytes mix half-byte values with whole bytes. NibbleWriter
 * keeps the index of a byte whose low half is still free, so the next head or loudness nibble
 * fills that half before a new byte is appended. NibbleReader mirrors this by latching a byte and
 * serving its low half next. FrameState carries across ticks the stream's channel count, the ticks
 * still covered by a rest frame, and the frame repeated when a tick gives none; start_frames sets
 * it up before write_tick_frame is used, and read_frame undoes encode_frame when given the same
 * channel count.
 */
#include "frame_syntax.h"

#include <algorithm>
#include <cstdio>

#include "driver/song_format.h"
#include "note_pitch.h"
#include "source_syntax.h"

namespace {

constexpr std::string_view kRestItem = "-";
constexpr std::string_view kOffItem = "off";
constexpr char kLoudnessSeparator = ':';
constexpr char kRawPairSeparator = '/';
constexpr int kMaxLoudness = 15;
constexpr int kMaxPackedPeriodUnits = 4095;
constexpr int kMaxVolumeStep = 15;
constexpr int kFmStreamMaxChannels = kFmNotesAllChannels;

// Pitch 0 with loudness 0 is what frame_note_text prints back as "off", so parsing and printing
// stay inverse.
const FrameNote kOffNote{false, 0, 0};

// Without a colon the caller's default loudness applies. A loudness above 15 or a note that does
// not parse rejects the whole word.
std::optional<FrameNote> parse_frame_note(std::string_view word, int default_loudness) {
  if (word == kRestItem) return FrameNote{};
  if (word == kOffItem) return kOffNote;
  const std::size_t separator = word.find(kLoudnessSeparator);
  const std::optional<std::uint8_t> pitch = parse_stream_pitch(word.substr(0, separator));
  if (!pitch) return std::nullopt;
  long loudness = default_loudness;
  if (separator != std::string_view::npos) {
    const std::optional<long> value = parse_number(word.substr(separator + 1));
    if (!value || *value > kMaxLoudness) return std::nullopt;
    loudness = *value;
  }
  return FrameNote{false, static_cast<std::uint8_t>(loudness), *pitch};
}

std::string frame_note_text(const FrameNote& note) {
  if (note.rest) return std::string(kRestItem);
  if (note.pitch == 0 && note.loudness == 0) return std::string(kOffItem);
  return stream_pitch_name(note.pitch) + kLoudnessSeparator + std::to_string(note.loudness);
}

bool all_rests(const std::vector<FrameNote>& notes) {
  return std::all_of(notes.begin(), notes.end(), [](const FrameNote& note) { return note.rest; });
}

// The number of leading notes when only rests follow them; -1 otherwise.
int prefix_notes(const std::vector<FrameNote>& notes) {
  // Example: [C, D, -, -] gives 2, [-, -] gives 0, and [C, -, D] gives -1 because a note follows
  // the first rest.
  const auto first_rest = std::find_if(notes.begin(), notes.end(), [](const FrameNote& note) { return note.rest; });
  if (!std::all_of(first_rest, notes.end(), [](const FrameNote& note) { return note.rest; })) return -1;
  return static_cast<int>(first_rest - notes.begin());
}

int mask_of(const std::vector<FrameNote>& notes) {
  int mask = 0;
  // Channels from kMaskFrameChannels on never get a bit, since the mask is a single byte.
  for (std::size_t channel = 0; channel < notes.size() && channel < kMaskFrameChannels; ++channel) {
    if (!notes[channel].rest) mask |= 1 << channel;
  }
  return mask;
}

// The form that the automatic choice takes for these notes.
FrameForm automatic_form(const std::vector<FrameNote>& notes) {
  // Example: [C, -, -] becomes a count frame of 1, while [-, C, -] has a note after a rest and so
  // needs a mask.
  if (all_rests(notes)) return FrameForm::rests;
  return prefix_notes(notes) > 0 ? FrameForm::count : FrameForm::mask;
}

// The first nibble of a pair goes in the high half of a new byte whose index is kept, and the next
// nibble ORs into its low half. A note writes its loudness nibble and then a whole pitch byte, so
// the following loudness lands in the earlier free half, before that pitch byte, not after it.
void write_nibble(NibbleWriter& nibbles, std::vector<std::uint8_t>& out, std::uint8_t value) {
  if (nibbles.free_low_half) {
    out[*nibbles.free_low_half] |= value;
    nibbles.free_low_half.reset();
  } else {
    nibbles.free_low_half = out.size();
    out.push_back(static_cast<std::uint8_t>(value << 4));
  }
}

void write_note(NibbleWriter& nibbles, std::vector<std::uint8_t>& out, const FrameNote& note) {
  write_nibble(nibbles, out, note.loudness);
  out.push_back(note.pitch);
}

bool encode_frame(FrameState& state, NibbleWriter& nibbles, std::vector<std::uint8_t>& out, const FrameSpec& frame,
                  std::string& error) {
  // Missing trailing items are padded with FrameNote{}, the value that "-" parses to, so a short
  // frame rests its remaining channels.
  std::vector<FrameNote> notes = frame.notes;
  if (notes.size() > static_cast<std::size_t>(state.channels)) {
    error = "the frame has " + std::to_string(notes.size()) + " items for " + std::to_string(state.channels) + " stream channels";
    return false;
  }
  notes.resize(state.channels);
  FrameForm form = frame.form == FrameForm::automatic ? automatic_form(notes) : frame.form;
  switch (form) {
    // The stop frame is the mask nibble followed by the off mask. Clearing channels makes every
    // later tick write nothing until start_frames runs again.
    case FrameForm::stop:
      write_nibble(nibbles, out, kFrameMaskNibble);
      out.push_back(kStreamOffMask);
      state.channels = 0;
      state.held.reset();
      return true;
    case FrameForm::rests: {
      // A rest of N writes N as the head nibble and covers this tick plus N-1 later ones, which
      // write_tick_frame skips.
      const int frames = frame.value > 0 ? frame.value : 1;
      write_nibble(nibbles, out, static_cast<std::uint8_t>(frames));
      state.resting = frames - 1;
      break;
    }
    case FrameForm::count: {
      // Example: with 3 channels, notes [C, D, -] and no count given, count is 2, and two notes
      // follow head nibble kFrameNoteCountBias + 2. A count larger than the channel count still
      // goes into the head, but only the existing channels carry notes; read_frame likewise reads
      // min(channels, count) of them.
      const int count = frame.value > 0 ? frame.value : prefix_notes(notes);
      const int written = std::min(count, state.channels);
      if (prefix_notes(notes) != written) {
        error = "a note-count frame gives notes to its first " + std::to_string(written) + " channels only";
        return false;
      }
      write_nibble(nibbles, out, static_cast<std::uint8_t>(kFrameNoteCountBias + count));
      for (int channel = 0; channel < written; ++channel) write_note(nibbles, out, notes[channel]);
      break;
    }
    case FrameForm::mask: {
      const int mask = frame.value >= 0 ? frame.value : mask_of(notes);
      // Mask bits for channels past the stream's width are not compared, so a given mask may carry
      // them, and read_frame ignores them too. A ninth channel has no bit and must rest.
      const int masked_channels = std::min(state.channels, kMaskFrameChannels);
      const int channel_bits = (1 << masked_channels) - 1;
      if ((mask & channel_bits) != mask_of(notes) || (state.channels > kMaskFrameChannels && !notes.back().rest)) {
        error = "the mask does not match the frame's notes (the ninth channel always rests)";
        return false;
      }
      // This is the mask value that read_frame takes as stop, so it cannot describe a frame with
      // notes.
      if (mask == kStreamOffMask) {
        error = "a mask frame with no channel turns the stream off: write 'stop'";
        return false;
      }
      write_nibble(nibbles, out, kFrameMaskNibble);
      out.push_back(static_cast<std::uint8_t>(mask));
      for (int channel = 0; channel < masked_channels; ++channel) {
        if (!notes[channel].rest) write_note(nibbles, out, notes[channel]);
      }
      break;
    }
    case FrameForm::automatic: break;
  }
  // The frame is kept so that a later tick without a frame repeats it. After a rest of N, that
  // repeat is another rest of N.
  state.held = frame;
  return true;
}

std::optional<std::uint8_t> read_byte(std::span<const std::uint8_t> bytes, std::size_t& at) {
  if (at >= bytes.size()) return std::nullopt;
  return bytes[at++];
}

// Example: for byte 0x3A, the first call returns 3 and latches the byte. The second call returns
// 0xA without advancing `at`.
std::optional<std::uint8_t> read_nibble(std::span<const std::uint8_t> bytes, std::size_t& at, NibbleReader& nibbles) {
  if (nibbles.low_pending) {
    nibbles.low_pending = false;
    return nibbles.latched & 0x0F;
  }
  const std::optional<std::uint8_t> byte = read_byte(bytes, at);
  if (!byte) return std::nullopt;
  nibbles.latched = *byte;
  nibbles.low_pending = true;
  return *byte >> 4;
}

std::optional<FrameNote> read_note(std::span<const std::uint8_t> bytes, std::size_t& at, NibbleReader& nibbles) {
  const std::optional<std::uint8_t> loudness = read_nibble(bytes, at, nibbles);
  if (!loudness) return std::nullopt;
  const std::optional<std::uint8_t> pitch = read_byte(bytes, at);
  if (!pitch) return std::nullopt;
  return FrameNote{false, *loudness, *pitch};
}

}  // namespace

std::optional<FrameSpec> parse_frame(const std::vector<std::string>& words, int default_loudness, std::string& error) {
  FrameSpec frame;
  std::size_t at = 0;
  // A word is consumed only when it is a number no greater than `highest`; otherwise `at` stays
  // put and the caller reports the error.
  const auto number_after = [&](long highest) -> std::optional<long> {
    if (at >= words.size()) return std::nullopt;
    const std::optional<long> value = parse_number(words[at]);
    if (value && *value <= highest) ++at;
    return value && *value <= highest ? value : std::nullopt;
  };
  if (!words.empty()) {
    const std::string& form = words[0];
    if (form == "stop") {
      frame.form = FrameForm::stop;
      at = 1;
    } else if (form == "rest") {
      frame.form = FrameForm::rests;
      at = 1;
      const std::optional<long> frames = number_after(kFrameLastRestNibble);
      if (!frames || *frames < 1) {
        error = "write 'rest N' with N from 1 to 7";
        return std::nullopt;
      }
      frame.value = static_cast<int>(*frames);
    } else if (form == "count") {
      frame.form = FrameForm::count;
      at = 1;
      const std::optional<long> count = number_after(kMaskFrameChannels);
      if (!count || *count < 1) {
        error = "write 'count K' with K from 1 to 8";
        return std::nullopt;
      }
      frame.value = static_cast<int>(*count);
    } else if (form == "mask") {
      frame.form = FrameForm::mask;
      at = 1;
      // The mask value is optional. A following number becomes the mask; anything else starts the
      // note items, and the mask is then derived from them when encoding.
      if (at < words.size() && parse_number(words[at])) frame.value = static_cast<int>(*number_after(255));
    }
  }
  for (; at < words.size(); ++at) {
    const std::optional<FrameNote> note = parse_frame_note(words[at], default_loudness);
    if (!note) {
      error = "'" + words[at] + "' is no frame item (NOTE[:LOUDNESS], off or -)";
      return std::nullopt;
    }
    frame.notes.push_back(*note);
  }
  // The stream's real channel count is checked only in encode_frame; here the bound is every FM
  // channel.
  if (frame.notes.size() > static_cast<std::size_t>(kFmStreamMaxChannels)) {
    error = "a frame has at most 9 items";
    return std::nullopt;
  }
  if ((frame.form == FrameForm::stop || frame.form == FrameForm::rests) && !all_rests(frame.notes)) {
    error = "a 'stop' or 'rest' frame has no notes";
    return std::nullopt;
  }
  return frame;
}

// Prints what parse_frame reads back. An automatic frame has no keyword and is only its items, and
// a derived mask prints as a bare "mask".
std::string frame_text(const FrameSpec& frame) {
  std::string text;
  switch (frame.form) {
    case FrameForm::stop: return "stop";
    case FrameForm::rests: return "rest " + std::to_string(frame.value);
    case FrameForm::count: text = "count " + std::to_string(frame.value); break;
    case FrameForm::mask: {
      text = "mask";
      if (frame.value >= 0) {
        char mask[16];
        std::snprintf(mask, sizeof mask, " 0x%02X", frame.value);
        text += mask;
      }
      break;
    }
    case FrameForm::automatic: break;
  }
  for (const FrameNote& note : frame.notes) text += (text.empty() ? "" : " ") + frame_note_text(note);
  return text;
}

// Accepts either a raw "A/B" byte pair or a note item. A note becomes the FM pitch table's low
// frequency byte plus its high part with the loudness added, at full loudness by default; "-"
// becomes the rest pair.
std::optional<NotePair> parse_note_pair(std::string_view text) {
  if (const std::size_t separator = text.find(kRawPairSeparator); separator != std::string_view::npos) {
    const std::optional<long> a = parse_number(text.substr(0, separator));
    const std::optional<long> b = parse_number(text.substr(separator + 1));
    if (!a || !b || *a > 255 || *b > 255) return std::nullopt;
    return NotePair{static_cast<std::uint8_t>(*a), static_cast<std::uint8_t>(*b)};
  }
  const std::optional<FrameNote> note = parse_frame_note(text, kMaxLoudness);
  if (!note) return std::nullopt;
  if (note->rest) return NotePair{kRestPairA, kRestPairB};
  return NotePair{kFmPitchFnumLow[note->pitch], static_cast<std::uint8_t>(fm_pitch_high_part(note->pitch) + note->loudness)};
}

std::string note_pair_text(NotePair pair) {
  if (pair.a == kRestPairA && pair.b == kRestPairB) return std::string(kRestItem);
  // Tries every pitch whose table entries match byte a and the high nibble of b. A name is
  // accepted only if parsing it yields exactly the same pair; otherwise the pair prints as raw hex
  // bytes.
  for (int pitch = 0; pitch < 256; ++pitch) {
    const std::uint8_t p = static_cast<std::uint8_t>(pitch);
    if (kFmPitchFnumLow[p] != pair.a || fm_pitch_high_part(p) != (pair.b & 0xF0)) continue;
    const std::string text = frame_note_text(FrameNote{false, static_cast<std::uint8_t>(pair.b & kLoudnessMask), p});
    const std::optional<NotePair> back = parse_note_pair(text);
    if (back && back->a == pair.a && back->b == pair.b) return text;
  }
  char raw[16];
  std::snprintf(raw, sizeof raw, "0x%02X/0x%02X", pair.a, pair.b);
  return raw;
}

// Period units are PERIOD divided by kPackedPcmPeriodScale. Example: 564 units (0x234) with step 5
// pack as low 0x34 and high 0x25, so the top four unit bits share a byte with the step. A period
// that is not a whole number of units, or that exceeds 4095 units, is rejected.
std::optional<PackedPcmNote> parse_packed_pcm_note(std::string_view text) {
  const std::size_t separator = text.find(kRawPairSeparator);
  if (separator == std::string_view::npos) return std::nullopt;
  const std::optional<long> period = parse_number(text.substr(0, separator));
  const std::optional<long> step = parse_number(text.substr(separator + 1));
  if (!period || !step || *period % kPackedPcmPeriodScale != 0 || *period / kPackedPcmPeriodScale > kMaxPackedPeriodUnits ||
      *step > kMaxVolumeStep) {
    return std::nullopt;
  }
  const long units = *period / kPackedPcmPeriodScale;
  return PackedPcmNote{static_cast<std::uint8_t>(units & 0xFF), static_cast<std::uint8_t>((units >> 8) << 4 | *step)};
}

std::string packed_pcm_note_text(PackedPcmNote note) {
  const int period = ((note.high >> 4) * 256 + note.low) * kPackedPcmPeriodScale;
  return std::to_string(period) + kRawPairSeparator + std::to_string(note.high & 0x0F);
}

bool write_tick_frame(FrameState& state, NibbleWriter& nibbles, std::vector<std::uint8_t>& out, const FrameSpec* given,
                      std::string& error) {
  // With no stream running, a tick must give no frame, and nothing is written for it.
  if (state.channels == 0) {
    if (given != nullptr) error = "no FM stream runs in this tick";
    return given == nullptr;
  }
  // Ticks covered by a rest frame write nothing and cannot take a new frame.
  if (state.resting > 0) {
    if (given != nullptr) {
      error = "the FM stream rests in this tick";
      return false;
    }
    --state.resting;
    return true;
  }
  // A tick without a frame repeats the held one, so a sustained chord needs to be written only
  // once.
  const FrameSpec frame = given != nullptr ? *given : state.held.value_or(FrameSpec{});
  return encode_frame(state, nibbles, out, frame, error);
}

bool start_frames(FrameState& state, NibbleWriter& nibbles, std::vector<std::uint8_t>& out, int channels,
                  const FrameSpec& frame, std::string& error) {
  state.channels = channels;
  state.resting = 0;
  state.held.reset();
  // Dropping the free low half keeps the new stream's first nibble out of a byte of earlier
  // output.
  nibbles.free_low_half.reset();
  if (channels > 0) return encode_frame(state, nibbles, out, frame, error);
  // Channel count 0 turns the stream off, so only an empty, keyword-free frame is accepted.
  if (frame.form != FrameForm::automatic || !frame.notes.empty()) {
    error = "'stream 0' turns the stream off and takes no frame";
    return false;
  }
  return true;
}

// `channels` must equal the count the writer used, since it decides how many notes follow a mask
// or count head.
std::optional<FrameSpec> read_frame(std::span<const std::uint8_t> bytes, std::size_t& at, NibbleReader& nibbles, int channels) {
  FrameSpec frame;
  frame.notes.resize(channels);
  const std::optional<std::uint8_t> head = read_nibble(bytes, at, nibbles);
  if (!head) return std::nullopt;
  if (*head == kFrameMaskNibble) {
    const std::optional<std::uint8_t> mask = read_byte(bytes, at);
    if (!mask) return std::nullopt;
    if (*mask == kStreamOffMask) return FrameSpec{FrameForm::stop, -1, {}, 0};
    for (int channel = 0; channel < std::min(channels, kMaskFrameChannels); ++channel) {
      if (!(*mask & (1 << channel))) continue;
      const std::optional<FrameNote> note = read_note(bytes, at, nibbles);
      if (!note) return std::nullopt;
      frame.notes[channel] = *note;
    }
    frame.form = FrameForm::mask;
    // The mask is kept as an explicit value only when it has bits the read notes do not account
    // for, such as bits past the stream's channels. Keeping it makes encoding write the same byte
    // again.
    if (*mask != mask_of(frame.notes)) frame.value = *mask;
  } else if (*head <= kFrameLastRestNibble) {
    frame.form = FrameForm::rests;
    frame.value = *head;
  } else {
    const int count = *head - kFrameNoteCountBias;
    for (int channel = 0; channel < std::min(channels, count); ++channel) {
      const std::optional<FrameNote> note = read_note(bytes, at, nibbles);
      if (!note) return std::nullopt;
      frame.notes[channel] = *note;
    }
    frame.form = FrameForm::count;
    frame.value = count;
  }
  // Write the automatic form wherever it chooses the same bytes.
  const bool plain_count = frame.form == FrameForm::count && frame.value == prefix_notes(frame.notes);
  // A rest of 1 is what the automatic form writes for an all-rest frame, and a count equal to the
  // leading notes is what it derives.
  const bool plain_rest = frame.form == FrameForm::rests && frame.value == 1;
  // A derived mask is plain only when the automatic choice would pick a mask rather than rests or
  // a count for these notes.
  const bool plain_mask = frame.form == FrameForm::mask && frame.value < 0 && automatic_form(frame.notes) == FrameForm::mask;
  if (plain_count || plain_rest || plain_mask) {
    frame.form = FrameForm::automatic;
    frame.value = -1;
  }
  return frame;
}
