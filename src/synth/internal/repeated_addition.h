#pragma once
// A double that grows by the same step once per mix entry, `value += step`, rounded after every
// addition. Over a stretch of additions whose sums stay within one binade (doubles of one
// exponent) every sum rounds the same way, so many of them can be made at once and still give
// exactly the value the one-by-one loop gives.

struct RepeatedAddition {
  double value;  // after the additions
  int additions;
};

// Adds `step` to `value`, rounding each sum to a double as `value += step` does, for as long as
// the value is below `limit` and at most `most` times. Made in jumps where value and step are
// positive normal doubles, otherwise one by one.
RepeatedAddition add_repeatedly_below(double value, double step, double limit, int most);
