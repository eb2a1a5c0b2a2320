#pragma once
// Fuzzer inputs for the tests of the fuzzers' own code: random bytes of a random length.

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

inline std::vector<std::uint8_t> randomFuzzInput(std::mt19937& random, std::size_t longest) {
  std::uniform_int_distribution<std::size_t> length(1, longest);
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<std::uint8_t> input(length(random));
  for (std::uint8_t& value : input) value = static_cast<std::uint8_t>(byte(random));
  return input;
}
