/*
 * Hands out zero-filled heap blocks and records each in a fixed table, so releaseScratchBlocks
 * frees them all at once, newest first; a full table refuses further blocks.
 */
#include "common/common.h"

#include <cstdlib>

namespace {

std::uint8_t* recordedBlocks[kMaxScratchBlocks];
std::size_t recordedCount = 0;

}  // namespace

std::uint8_t* takeScratchBlock(std::size_t bytes) noexcept {
  if (bytes == 0 || recordedCount == kMaxScratchBlocks) return nullptr;
  auto* block = static_cast<std::uint8_t*>(std::calloc(bytes, 1));
  if (block == nullptr) return nullptr;
  recordedBlocks[recordedCount++] = block;
  return block;
}

void releaseScratchBlocks() {
  while (recordedCount > 0) std::free(recordedBlocks[--recordedCount]);
}

std::size_t outstandingScratchBlocks() { return recordedCount; }
