/*
 * Supplies the command interpreter's bytes. next_byte drains the insert queue, a ring buffer
 * filled by insert_macro, before it falls back to read_song_byte, which walks the song image at
 * read_pos. read_nibble splits song bytes for the FM stream. Every byte taken from either source
 * adds to tick_bytes, which the per-tick bound checks.
 */
#include "driver_internal.h"

std::uint8_t read_song_byte() noexcept {
  SoundDriver& driver = sound_driver;
  // Counted even past the image, so a run-off still moves toward the tick bound.
  ++driver.tick_bytes;
  if (driver.read_pos >= driver.song.image_size) {
    driver.read_past_image = true;
    return 0;
  }
  return driver.song.image[driver.read_pos++];
}

std::uint8_t next_byte() {
  InsertQueue& queue = sound_driver.insert_queue;
  if (queue.count == 0) return read_song_byte();
  const std::uint8_t byte = queue.bytes[queue.head];
  // The head wraps at kInsertQueueBytes; count, not head, tells an empty queue from a full one.
  queue.head = (queue.head + 1) % kInsertQueueBytes;
  --queue.count;
  ++sound_driver.tick_bytes;
  return byte;
}

std::uint8_t read_nibble() {
  FmStream& stream = sound_driver.fm_stream;
  if (stream.low_nibble_pending) {
    stream.low_nibble_pending = false;
    return stream.latched_byte & 0x0F;
  }
  stream.latched_byte = read_song_byte();
  stream.low_nibble_pending = true;
  return stream.latched_byte >> 4;
}

void insert_macro(int index) {
  const LoadedSong& song = sound_driver.song;
  InsertQueue& queue = sound_driver.insert_queue;
  const std::uint8_t* body = song.macro_pool + song.macros.offset[index];
  const std::uint32_t length = song.macros.length[index];
  for (std::uint32_t i = 0; i < length && queue.count < kInsertQueueBytes; ++i) {
    // New bytes go at the tail (head + count), so a macro inserted while another is queued plays
    // after what is already waiting.
    queue.bytes[(queue.head + queue.count) % kInsertQueueBytes] = body[i];
    ++queue.count;
  }
}

void clear_insert_queue() {
  sound_driver.insert_queue.head = 0;
  sound_driver.insert_queue.count = 0;
}
