// Blocks of requests (calc_block on one chip, calc_pair_block on a pair panned by volume) give,
// sample for sample, what one calc per request gives, on long scores that each lean on what
// a block must carry from one chip sample to the next: rhythm mode switched on and off, keys
// struck again while they sound (the Damp fade, then the phases cleared as the envelope
// starts), the test bits, tremolo, vibrato and feedback, outputs left out of the mix; in blocks
// of every kind of size. A chip made to take no quiet sample (every sample checks and derives
// all it would after a register write) gives the same samples too. On a processor with AVX2
// the blocks take their requests from a quiet sample on in vector lanes, and calc never does:
// the comparison holds the lanes to the scalar path.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "synth/opll_chip.h"
#include "synth/opll_test_support.h"

namespace {

using opll_test::ScoreRandom;

constexpr int kSides = 2;

// A user instrument with tremolo and vibrato on both operators, the most feedback, and rates
// fast enough that envelopes pass through every state within a score event.
constexpr std::array<std::uint8_t, 8> kTremoloVibratoFeedbackInstrument = {0xE1, 0xE2, 0x10, 0x07,
                                                                          0xA6, 0xB5, 0x34, 0x45};

struct BlockScoreCase {
  const char* name;
  std::vector<int> block_sizes;  // taken in turn
  int rhythm_percent;            // of the events that switch rhythm mode and strike drums
  int test_bit_percent;          // of the events that set a test bit (cleared again at the next)
  int restrike_percent;          // of the events that key on channels already keyed on
  bool user_instrument;          // channels play the tremolo, vibrato and feedback instrument
  std::uint32_t rate = opll::kPlayerRate;
  std::uint16_t muted_outputs = 0;  // left out of every chip's mix
};

class OpllBlockTest : public testing::TestWithParam<BlockScoreCase> {
 protected:
  void SetUp() override {
    for (int side = 0; side < kSides; ++side) {
      per_request_[side] = opll::create(opll::kPlayerClock, GetParam().rate);
      paired_[side] = opll::create(opll::kPlayerClock, GetParam().rate);
      single_[side] = opll::create(opll::kPlayerClock, GetParam().rate);
      never_quiet_[side] = opll::create(opll::kPlayerClock, GetParam().rate);
      for (OpllChip* chip : {per_request_[side], paired_[side], single_[side], never_quiet_[side]}) {
        opll::set_muted_outputs(chip, GetParam().muted_outputs);
      }
    }
    if (GetParam().user_instrument) {
      for (std::uint32_t index = 0; index < kTremoloVibratoFeedbackInstrument.size(); ++index) {
        write_both(index, kTremoloVibratoFeedbackInstrument[index]);
      }
    }
  }
  void TearDown() override {
    for (int side = 0; side < kSides; ++side) {
      opll::destroy(per_request_[side]);
      opll::destroy(paired_[side]);
      opll::destroy(single_[side]);
      opll::destroy(never_quiet_[side]);
    }
  }

  void write_sides(std::uint32_t reg, std::uint8_t left, std::uint8_t right) {
    const std::uint8_t data[kSides] = {left, right};
    for (int side = 0; side < kSides; ++side) {
      opll::write_register(per_request_[side], reg, data[side]);
      opll::write_register(paired_[side], reg, data[side]);
      opll::write_register(single_[side], reg, data[side]);
      opll::write_register(never_quiet_[side], reg, data[side]);
    }
  }
  void write_both(std::uint32_t reg, std::uint8_t data) { write_sides(reg, data, data); }

  // The case's instrument (or a random built-in one) at a volume panned between the sides.
  void write_instrument_and_volume(std::uint32_t channel) {
    const std::uint8_t instrument =
        GetParam().user_instrument ? 0 : static_cast<std::uint8_t>(1 + random_.below(15));
    const std::uint8_t left = static_cast<std::uint8_t>(instrument << 4 | random_.below(16));
    const std::uint8_t right = static_cast<std::uint8_t>(instrument << 4 | random_.below(16));
    write_sides(0x30 + channel, left, right);
  }

  void key_on(std::uint32_t channel) {
    write_both(0x10 + channel, random_.byte());
    write_both(0x20 + channel, static_cast<std::uint8_t>(0x10 | random_.below(0x30)));
  }

  void play_event() {
    const BlockScoreCase& score = GetParam();
    if (per_request_[0]->test != 0) write_both(0x0F, 0);
    if (random_.below(100) < static_cast<std::uint32_t>(score.test_bit_percent)) {
      write_both(0x0F, static_cast<std::uint8_t>(1 << random_.below(4)));
    }
    if (random_.below(100) < static_cast<std::uint32_t>(score.rhythm_percent)) {
      const std::uint8_t rhythm = random_.one_in(3) ? 0x00 : 0x20;
      write_both(0x0E, static_cast<std::uint8_t>(rhythm | random_.below(0x20)));
    }
    const std::uint32_t channel = random_.below(opll::kChannelCount);
    if (random_.below(100) < static_cast<std::uint32_t>(score.restrike_percent)) {
      // Keyed on while it still sounds: off and on again with no sample between.
      write_both(0x20 + channel, static_cast<std::uint8_t>(per_request_[0]->regs[0x20 + channel] & ~0x10));
      key_on(channel);
    } else if (random_.one_in(3)) {
      write_both(0x20 + channel, static_cast<std::uint8_t>(per_request_[0]->regs[0x20 + channel] & ~0x10));
    } else {
      write_instrument_and_volume(channel);
      key_on(channel);
    }
  }

  // `requests` samples per request with calc, and in blocks of the case's sizes with
  // calc_block and calc_pair_block; and per request with calc on chips that count no quiet
  // samples ahead.
  void render_and_compare(int requests, int event) {
    std::array<std::vector<std::int16_t>, kSides> expected;
    std::array<std::vector<std::int16_t>, kSides> paired;
    std::array<std::vector<std::int16_t>, kSides> single;
    std::array<std::vector<std::int16_t>, kSides> never_quiet;
    for (int side = 0; side < kSides; ++side) {
      for (int request = 0; request < requests; ++request) expected[side].push_back(opll::calc(per_request_[side]));
      for (int request = 0; request < requests; ++request) {
        never_quiet_[side]->quiet_samples = 0;
        never_quiet[side].push_back(opll::calc(never_quiet_[side]));
      }
      paired[side].resize(requests);
      single[side].resize(requests);
    }
    const std::vector<int>& sizes = GetParam().block_sizes;
    for (int done = 0; done < requests; next_size_ = (next_size_ + 1) % sizes.size()) {
      const int block = std::min(requests - done, sizes[next_size_]);
      opll::calc_pair_block(paired_[0], paired_[1], paired[0].data() + done, paired[1].data() + done, block);
      for (int side = 0; side < kSides; ++side) opll::calc_block(single_[side], single[side].data() + done, block);
      done += block;
    }
    for (int side = 0; side < kSides; ++side) {
      for (int request = 0; request < requests; ++request) {
        ASSERT_EQ(paired[side][request], expected[side][request])
            << "pair, event " << event << " request " << request << " side " << side;
        ASSERT_EQ(single[side][request], expected[side][request])
            << "single chip, event " << event << " request " << request << " side " << side;
        ASSERT_EQ(never_quiet[side][request], expected[side][request])
            << "chip without quiet samples, event " << event << " request " << request << " side " << side;
      }
    }
  }

  std::array<OpllChip*, kSides> per_request_{};
  std::array<OpllChip*, kSides> paired_{};
  std::array<OpllChip*, kSides> single_{};
  std::array<OpllChip*, kSides> never_quiet_{};
  std::size_t next_size_ = 0;
  ScoreRandom random_;
};

TEST_P(OpllBlockTest, BlocksSoundAsOneRequestAtATime) {
  constexpr int kEvents = 400;
  for (int event = 0; event < kEvents; ++event) {
    play_event();
    const int requests = 1 + static_cast<int>(random_.below(random_.one_in(8) ? 12000 : 1500));
    ASSERT_NO_FATAL_FAILURE(render_and_compare(requests, event));
  }
}

// Block sizes: empty blocks between others, single requests, odd sizes, a tick's worth and
// more than a tick.
INSTANTIATE_TEST_SUITE_P(
    Scores, OpllBlockTest,
    testing::Values(BlockScoreCase{"MelodicEmptyAndSingleRequests", {0, 1, 0, 2, 1}, 0, 0, 30, false},
                    BlockScoreCase{"RhythmOnAndOffOddBlocks", {7, 0, 131, 829}, 40, 0, 20, false},
                    BlockScoreCase{"RestruckKeysTickBlocks", {830, 831}, 10, 0, 70, false},
                    BlockScoreCase{"TremoloVibratoFeedbackLargeBlocks", {4097, 1, 16384}, 20, 0, 30, true},
                    BlockScoreCase{"TestBitsOddBlocks", {3, 0, 511, 1025}, 20, 30, 30, true},
                    BlockScoreCase{"SomeRequestsWithoutSample", {0, 829, 1, 2047}, 30, 5, 30, true, 62000},
                    BlockScoreCase{"SomeRequestsWithTwoSamples", {0, 829, 1, 2047}, 30, 5, 30, false, 37000},
                    // FM channels 0, 2 and 6, the bass drum, the snare drum and the top cymbal.
                    BlockScoreCase{"SomeOutputsMuted", {829, 7, 1500}, 40, 0, 30, false, opll::kPlayerRate, 0x2A45}),
    [](const testing::TestParamInfo<BlockScoreCase>& info) { return std::string(info.param.name); });

}  // namespace
