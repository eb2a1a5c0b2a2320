// Repeated addition of a double step in jumps. Inside a binade with spacing u, every value is
// an integer number n of units u. The sum of such a value and the step, step = q x u + r with
// 0 <= r < u, rounds (to nearest, ties to even) to n + q when r < u / 2, to n + q + 1 when
// r > u / 2, and to whichever of the two is even when r = u / 2. In the tie case the first sum
// is thus even, and from then on the increment is whichever of q and q + 1 is even. So while
// the sums stay inside the binade, the value after k additions is known in integers; the
// addition that leaves the binade is made as a plain double sum.

#include "repeated_addition.h"

#include <algorithm>
#include <bit>
#include <cstdint>

namespace {

constexpr int kSignificandBits = 52;
constexpr std::uint64_t kHiddenBit = std::uint64_t{1} << kSignificandBits;
constexpr std::uint64_t kFractionMask = kHiddenBit - 1;
constexpr std::uint64_t kExponentMask = 0x7FF;
// The biased exponents of normal numbers; the top one is for infinities and NaNs.
constexpr std::uint64_t kLowestNormalExponent = 1;
constexpr std::uint64_t kInfiniteExponent = 0x7FF;

// Fewer additions than this are made one by one: working out a jump costs about as much.
constexpr int kShortestJump = 8;
// Values from this many steps on lie in binades spanning at least half as many sums.
constexpr double kFirstJumpingBinade = 4.0 * kShortestJump;

std::uint64_t biased_exponent(double value) { return (std::bit_cast<std::uint64_t>(value) >> kSignificandBits) & kExponentMask; }

bool is_positive_normal(double value) {
  const std::uint64_t exponent = biased_exponent(value);
  return value > 0.0 && exponent >= kLowestNormalExponent && exponent < kInfiniteExponent;
}

// The value as a count of its binade's units: the significand with its hidden bit.
std::int64_t units_of(double value) {
  return static_cast<std::int64_t>((std::bit_cast<std::uint64_t>(value) & kFractionMask) | kHiddenBit);
}

double value_of(std::int64_t units, std::uint64_t exponent) {
  return std::bit_cast<double>((exponent << kSignificandBits) | (static_cast<std::uint64_t>(units) & kFractionMask));
}

// The first of 2^52 .. 2^53 - 1 units lies at the binade's start; 2^53 units is its end.
double binade_end(std::uint64_t exponent) { return std::bit_cast<double>((exponent + 1) << kSignificandBits); }

// The whole units of `step` in the binade of `exponent` and how its remainder rounds.
struct StepInUnits {
  std::int64_t whole;
  int remainder_sign;  // below half a unit: -1, half a unit: 0, above: +1
};

StepInUnits step_in_units(double step, std::uint64_t exponent) {
  const std::uint64_t step_exponent = biased_exponent(step);
  const std::uint64_t step_significand = static_cast<std::uint64_t>(units_of(step));
  const std::uint64_t shift = exponent - step_exponent;
  if (shift == 0) return {static_cast<std::int64_t>(step_significand), -1};
  if (shift > kSignificandBits + 1) return {0, -1};  // below half a unit
  const std::uint64_t remainder = step_significand & ((std::uint64_t{1} << shift) - 1);
  const std::uint64_t half = std::uint64_t{1} << (shift - 1);
  const int remainder_sign = remainder < half ? -1 : (remainder == half ? 0 : 1);
  return {static_cast<std::int64_t>(step_significand >> shift), remainder_sign};
}

// The increment in units of a sum from `units` on.
std::int64_t rounded_increment(std::int64_t units, const StepInUnits& step) {
  if (step.remainder_sign < 0) return step.whole;
  if (step.remainder_sign > 0) return step.whole + 1;
  return (units + step.whole) % 2 == 0 ? step.whole : step.whole + 1;
}

// Makes at most `most` additions at once, all of whose sums stay inside the value's binade and
// below `limit`. Returns how many it made.
int add_inside_binade(double& value, double step, double limit, int most) {
  if (most < kShortestJump || !is_positive_normal(value) || !is_positive_normal(step)) return 0;
  const std::uint64_t exponent = biased_exponent(value);
  const double end = binade_end(exponent);
  if (std::min(end, limit) - value < kShortestJump * step) return 0;
  if (value + step >= end) return 0;  // the first sum leaves the binade already
  // The sums kept are those below end_units: the binade's end, or a limit inside the binade.
  const std::int64_t end_units = limit < end ? units_of(limit) : std::int64_t{1} << (kSignificandBits + 1);
  const StepInUnits step_units = step_in_units(step, exponent);
  const std::int64_t start = units_of(value);
  const std::int64_t first = start + rounded_increment(start, step_units);
  if (first >= end_units) return 0;
  const std::int64_t increment = rounded_increment(first, step_units);
  const std::int64_t additions =
      increment == 0 ? most : std::min<std::int64_t>(most, 1 + (end_units - 1 - first) / increment);
  value = value_of(first + (additions - 1) * increment, exponent);
  return static_cast<int>(additions);
}

}  // namespace

RepeatedAddition add_repeatedly_below(double value, double step, double limit, int most) {
  if (most <= 0 || !(value < limit)) return {value, 0};
  // Adding zero changes at most the sign of a zero value, and only the first time.
  if (step == 0.0) return {value + step, most};
  // Below this a binade spans too few sums for jumps to pay: the sums are made one by one.
  const double jumps_from = kFirstJumpingBinade * step;
  int additions = 0;
  while (additions < most && value < limit) {
    if (value < jumps_from) {
      const double stop = std::min(limit, jumps_from);
      do {
        value += step;
        ++additions;
      } while (additions < most && value < stop);
      continue;
    }
    // Leaves room for the plain addition that leaves the binade after the jump; the jump keeps
    // the value below the limit.
    const int jumped = add_inside_binade(value, step, limit, most - additions - 1);
    if (jumped > 0) {
      additions += jumped + 1;
      value += step;
      continue;
    }
    // Few sums left in the binade: one by one until the limit or the next binade.
    const double stop = std::min(limit, binade_end(biased_exponent(value)));
    do {
      value += step;
      ++additions;
    } while (additions < most && value < stop);
  }
  return {value, additions};
}
