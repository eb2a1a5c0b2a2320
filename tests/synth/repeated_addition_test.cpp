// Repeated addition in jumps gives the very value, and stops at the very addition, that the
// one-by-one loop `value += step` does.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include "repeated_addition.h"

namespace {

constexpr double kNoLimit = std::numeric_limits<double>::infinity();

RepeatedAddition add_one_by_one(double value, double step, double limit, int most) {
  int additions = 0;
  while (additions < most && value < limit) {
    value += step;
    ++additions;
  }
  return {value, additions};
}

void expect_same_as_one_by_one(double value, double step, double limit, int most) {
  const RepeatedAddition expected = add_one_by_one(value, step, limit, most);
  const RepeatedAddition jumped = add_repeatedly_below(value, step, limit, most);
  EXPECT_EQ(jumped.additions, expected.additions);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(jumped.value), std::bit_cast<std::uint64_t>(expected.value))
      << std::hexfloat << "got " << jumped.value << ", expected " << expected.value;
}

struct AdditionCase {
  const char* what;
  double value;
  double step;
  double limit;
  int most;
};

// Units of the binade [0.5, 1) are 2^-53: steps of whole units and a half round as ties.
const double kUnitAtHalf = std::ldexp(1.0, -53);

const AdditionCase kCases[] = {
    {"a tone's low half from its start", 0.0, 0.0073, 0.5, 1470},
    {"a tone's low half from a tiny fraction", std::ldexp(1.0, -52), 0.0073, 0.5, 1470},
    {"a tone's high half up to its wrap", 0.5, 0.0073, 1.0, 1470},
    {"the shortest period's step", 0.1, 0.42275, 1.0, 1470},
    {"stopped by the entry count", 0.01, 0.0001, 0.5, 700},
    {"noise up to the next table entry", 1234.5, 0.37, 1236.0, 1470},
    {"noise over a whole tick", 130000.25, 1.27, kNoLimit, 1470},
    {"an envelope over a whole tick", 8192.3, 3.1, kNoLimit, 1470},
    {"a slow envelope crossing binades", 0.75, 0.00495, kNoLimit, 1470},
    {"a tie with an odd whole part", 0.5, 3.5 * kUnitAtHalf, 1.0, 100000},
    {"a tie with an even whole part", 0.5 + kUnitAtHalf, 4.5 * kUnitAtHalf, 1.0, 100000},
    {"a tie below one unit", 0.5 + kUnitAtHalf, 0.5 * kUnitAtHalf, 1.0, 1000},
    {"a step below half a unit", 1.0, std::ldexp(1.0, -60), 2.0, 1000},
    {"a power-of-two step", 0.3, 0.0078125, 1.0, 1470},
    {"a step of zero", 0.25, 0.0, 0.5, 1470},
    {"a value already at the limit", 0.5, 0.01, 0.5, 1470},
    {"no additions allowed", 0.1, 0.01, 0.5, 0},
    {"a limit between two sums", 0.2, 0.03, 0.4000001, 1470},
};

TEST(RepeatedAddition, MatchesTheOneByOneLoop) {
  for (const AdditionCase& c : kCases) {
    SCOPED_TRACE(c.what);
    expect_same_as_one_by_one(c.value, c.step, c.limit, c.most);
  }
}

// Steps and values of every size the PSG's phases take, with steps whose last bits make the
// sums round up, down and as ties in various binades.
TEST(RepeatedAddition, MatchesTheOneByOneLoopForRandomPhases) {
  std::mt19937_64 random(20261213);
  std::uniform_real_distribution<double> exponent(-12.0, 1.0);
  std::uniform_real_distribution<double> start(0.0, 20000.0);
  std::uniform_int_distribution<int> low_bits(0, 7);
  for (int trial = 0; trial < 20000; ++trial) {
    double step = std::exp2(exponent(random));
    // Clearing the last bits makes ties and exact sums likelier.
    step = std::bit_cast<double>((std::bit_cast<std::uint64_t>(step) & ~std::uint64_t{0xFF}) |
                                 static_cast<std::uint64_t>(low_bits(random)));
    const double value = trial % 2 == 0 ? start(random) / 20000.0 : start(random);
    const double limit = trial % 3 == 0 ? kNoLimit : value + step * (1 + low_bits(random) * 40);
    SCOPED_TRACE(testing::Message() << std::hexfloat << "value " << value << " step " << step << " limit " << limit);
    expect_same_as_one_by_one(value, step, limit, 1470);
    if (HasFailure()) return;
  }
}

}  // namespace
