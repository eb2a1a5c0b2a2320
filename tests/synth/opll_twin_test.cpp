// Two chips run as a pair (the left and right chips of the stereo build, panned by volume)
// give, sample for sample, what two chips run on their own give, whether their states only
// differ in the volumes (and they share their work) or have drifted apart; and so do a pair
// and single chips asked for blocks of samples at once.

#include <gtest/gtest.h>

#include <array>
#include <algorithm>
#include <cstdint>
#include <vector>

#include "synth/opll_chip.h"
#include "synth/opll_test_support.h"

namespace {

using opll_test::ScoreRandom;

constexpr int kSides = 2;

struct TwinScoreCase {
  const char* name;
  bool volumes_differ;             // the low nibbles of 0x30-0x38
  bool drum_nibbles_differ;        // the high nibbles of 0x37 and 0x38 in rhythm mode
  bool mutes_differ;               // each side's own set of muted outputs
  int expected_twin_percent_min;   // of the samples, run as twins
  int expected_twin_percent_max;
  // 1: one request at a time (calc_pair); more: blocks of up to this many requests
  // (calc_pair_block, and calc_block on a third set of chips).
  std::uint32_t most_requests_per_block = 1;
  // Output rate: above the chip's rate some requests run no chip sample, below it some run two.
  std::uint32_t rate = opll::kPlayerRate;
};

class OpllTwinTest : public testing::TestWithParam<TwinScoreCase> {
 protected:
  void SetUp() override {
    for (int side = 0; side < kSides; ++side) {
      paired_[side] = opll::create(opll::kPlayerClock, GetParam().rate);
      alone_[side] = opll::create(opll::kPlayerClock, GetParam().rate);
      single_blocks_[side] = opll::create(opll::kPlayerClock, GetParam().rate);
    }
  }
  void TearDown() override {
    for (int side = 0; side < kSides; ++side) {
      opll::destroy(paired_[side]);
      opll::destroy(alone_[side]);
      opll::destroy(single_blocks_[side]);
    }
  }

  std::array<OpllChip*, 3 * kSides> all_chips() const {
    return {paired_[0], paired_[1], alone_[0], alone_[1], single_blocks_[0], single_blocks_[1]};
  }

  void write_sides(std::uint32_t reg, std::uint8_t left, std::uint8_t right) {
    const std::uint8_t data[kSides] = {left, right};
    for (int side = 0; side < kSides; ++side) {
      opll::write_register(paired_[side], reg, data[side]);
      opll::write_register(alone_[side], reg, data[side]);
      opll::write_register(single_blocks_[side], reg, data[side]);
    }
  }
  void write_both(std::uint32_t reg, std::uint8_t data) { write_sides(reg, data, data); }

  // An instrument and volume write, panned as the case asks: in rhythm mode the high nibbles
  // of 0x37 and 0x38 are the high-hat and tom-tom volumes.
  void write_instrument_and_volume(std::uint32_t channel) {
    const TwinScoreCase& score = GetParam();
    const std::uint8_t data = random_.byte();
    const std::uint8_t other_volume = random_.byte() & 0x0F;
    const std::uint8_t other_high = random_.byte() & 0xF0;
    const bool drum_volumes = alone_[0]->rhythm && channel >= 7;
    std::uint8_t right = data;
    if (score.volumes_differ) right = static_cast<std::uint8_t>((right & 0xF0) | other_volume);
    if (score.drum_nibbles_differ && drum_volumes) right = static_cast<std::uint8_t>(other_high | (right & 0x0F));
    write_sides(0x30 + channel, data, right);
  }

  // User instrument bytes, instruments and volumes, pitches, keys, rhythm mode and drum keys,
  // now and then the test bits and whole chords.
  void write_random_register() {
    const std::uint32_t kind = random_.below(100);
    const std::uint32_t channel = random_.below(opll::kChannelCount);
    if (kind < 10) {
      write_both(random_.below(8), random_.byte());
    } else if (kind < 35) {
      write_instrument_and_volume(channel);
    } else if (kind < 45) {
      write_both(0x10 + channel, random_.byte());
    } else if (kind < 70) {
      const std::uint8_t key = random_.below(4) != 0 ? 0x10 : 0x00;
      write_both(0x20 + channel, static_cast<std::uint8_t>((random_.byte() & 0x2F) | key));
    } else if (kind < 85) {
      const std::uint8_t rhythm = random_.below(3) != 0 ? 0x20 : 0x00;
      write_both(0x0E, static_cast<std::uint8_t>(random_.below(0x20) | rhythm));
    } else if (kind < 87) {
      write_both(0x0F, static_cast<std::uint8_t>(1 << random_.below(4)));
    } else if (kind < 92) {
      write_both(0x0F, 0);
    } else {
      for (std::uint32_t each = 0; each < opll::kChannelCount; ++each) {
        write_instrument_and_volume(each);
        write_both(0x10 + each, random_.byte());
        write_both(0x20 + each, static_cast<std::uint8_t>(0x10 | random_.below(0x40)));
      }
    }
  }

  void set_random_mutes() {
    const std::uint16_t left = static_cast<std::uint16_t>(random_.next() & 0x3FFF);
    const std::uint16_t right = GetParam().mutes_differ ? static_cast<std::uint16_t>(random_.next() & 0x3FFF) : left;
    const std::uint16_t muted[kSides] = {left, right};
    for (int side = 0; side < kSides; ++side) {
      opll::set_muted_outputs(paired_[side], muted[side]);
      opll::set_muted_outputs(alone_[side], muted[side]);
      opll::set_muted_outputs(single_blocks_[side], muted[side]);
    }
  }

  // Mostly up to 2048 samples, now and then up to 16384: long enough for envelopes to end.
  std::uint32_t random_wait() {
    const std::uint32_t bits = random_.below(random_.one_in(10) ? 15 : 12);
    return 1 + (random_.next() & ((1u << bits) - 1));
  }

  // `requests` samples of the pair, one request at a time or in blocks as the case asks; of
  // the single chips in blocks; and of the chips alone, one by one, which they must all equal.
  void render_and_compare(std::uint32_t requests, int event) {
    std::vector<std::int16_t> expected[kSides];
    for (int side = 0; side < kSides; ++side) {
      for (std::uint32_t request = 0; request < requests; ++request) expected[side].push_back(opll::calc(alone_[side]));
    }
    std::vector<std::int16_t> paired[kSides];
    std::vector<std::int16_t> single[kSides];
    for (int side = 0; side < kSides; ++side) {
      paired[side].resize(requests);
      single[side].resize(requests);
    }
    for (std::uint32_t done = 0; done < requests;) {
      const std::uint32_t most = GetParam().most_requests_per_block;
      const std::uint32_t block = most == 1 ? 1 : std::min(requests - done, random_.below(most + 1));
      if (most == 1) {
        opll::calc_pair(paired_[0], paired_[1], paired[0][done], paired[1][done]);
      } else {
        opll::calc_pair_block(paired_[0], paired_[1], &paired[0][done], &paired[1][done], static_cast<int>(block));
        for (int side = 0; side < kSides; ++side) {
          opll::calc_block(single_blocks_[side], &single[side][done], static_cast<int>(block));
        }
      }
      done += block;
      if (paired_[0]->twin != nullptr) twin_samples_ += block;
    }
    samples_ += requests;
    for (int side = 0; side < kSides; ++side) {
      for (std::uint32_t request = 0; request < requests; ++request) {
        ASSERT_EQ(paired[side][request], expected[side][request])
            << "event " << event << " request " << request << " side " << side;
        if (GetParam().most_requests_per_block > 1) {
          ASSERT_EQ(single[side][request], expected[side][request])
              << "single chip, event " << event << " request " << request << " side " << side;
        }
      }
    }
  }

  std::array<OpllChip*, kSides> paired_{};
  std::array<OpllChip*, kSides> alone_{};
  std::array<OpllChip*, kSides> single_blocks_{};
  std::int64_t samples_ = 0;
  std::int64_t twin_samples_ = 0;
  ScoreRandom random_;
};

TEST_P(OpllTwinTest, APairSoundsAsTwoChipsAloneSampleForSample) {
  constexpr int kEvents = 1500;
  constexpr int kResetEvent = 1200;
  for (int event = 0; event < kEvents; ++event) {
    if (event == kResetEvent) {
      for (OpllChip* chip : all_chips()) opll::reset(chip);
    }
    if (random_.one_in(4)) set_random_mutes();
    const std::uint32_t writes = random_.below(5);
    for (std::uint32_t write = 0; write < writes; ++write) write_random_register();
    ASSERT_NO_FATAL_FAILURE(render_and_compare(random_wait(), event));
  }
  const std::int64_t twin_percent = 100 * twin_samples_ / samples_;
  EXPECT_GE(twin_percent, GetParam().expected_twin_percent_min);
  EXPECT_LE(twin_percent, GetParam().expected_twin_percent_max);

  // Parted by a write, the follower has all of its own state back.
  write_both(0x40, 0);
  write_both(0x0F, 0);
  for (int side = 0; side < kSides; ++side) {
    EXPECT_EQ(paired_[side]->twin, nullptr);
    EXPECT_EQ(paired_[side]->channel_out, alone_[side]->channel_out);
    EXPECT_EQ(paired_[side]->rate_acc, alone_[side]->rate_acc);
    for (int slot = 0; slot < opll::kSlotCount; ++slot) {
      const OpllSlot& paired = paired_[side]->slots[slot];
      const OpllSlot& alone = alone_[side]->slots[slot];
      EXPECT_EQ(paired_[side]->phase[slot], alone_[side]->phase[slot]) << "side " << side << " slot " << slot;
      EXPECT_EQ(paired.eg_level, alone.eg_level) << "side " << side << " slot " << slot;
      EXPECT_EQ(paired.output, alone.output) << "side " << side << " slot " << slot;
      EXPECT_EQ(paired.attenuation, alone.attenuation) << "side " << side << " slot " << slot;
    }
  }
}

// Identical chips stay twins throughout; chips apart only in volumes are twins between writes;
// drum volumes that become instrument numbers when rhythm mode ends part them for good until a
// reset or new instruments bring them together again.
INSTANTIATE_TEST_SUITE_P(
    Scores, OpllTwinTest,
    testing::Values(TwinScoreCase{"SameWrites", false, false, false, 95, 100},
                    TwinScoreCase{"VolumesPanned", true, false, true, 90, 100},
                    TwinScoreCase{"DrumVolumesPanned", true, true, true, 5, 60},
                    TwinScoreCase{"SameWritesInBlocks", false, false, false, 95, 100, 900},
                    TwinScoreCase{"VolumesPannedInBlocks", true, false, true, 90, 100, 900},
                    TwinScoreCase{"DrumVolumesPannedInBlocks", true, true, true, 0, 60, 900},
                    TwinScoreCase{"VolumesPannedInBlocksSomeRequestsWithoutSample", true, false, true, 90, 100, 900, 62000},
                    TwinScoreCase{"VolumesPannedInBlocksSomeRequestsWithTwoSamples", true, false, true, 90, 100, 900, 37000}),
    [](const testing::TestParamInfo<TwinScoreCase>& info) { return std::string(info.param.name); });

}  // namespace
