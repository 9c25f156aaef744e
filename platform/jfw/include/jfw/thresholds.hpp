// Thresholds of the 8-bit calibration: the statistics one tensor gathers
// over the calibration inputs, and the range each threshold method keeps.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "jfw/jfw_export.h"

namespace jfw {

// What a method needs of a tensor's values. The first pass gives the range
// and moments; methods that look at the distribution take a second pass
// over the same inputs (`histogram` of |x| over [0, largest magnitude] in
// `bins` bins, and the mean absolute deviation from the mean), since the
// histogram's extent is only known after the first. A tensor that is held
// as a ReLU's result (`as_relu`) is seen so: its values below zero as zero;
// one that only limited ReLUs read, as their result: values above `cap` as
// the cap.
struct JFW_API TensorStats {
  bool as_relu = false;
  double cap = HUGE_VAL;
  double lo = 0, hi = 0;  // smallest and largest value
  double sum = 0, sum_sq = 0;
  int64_t count = 0;
  std::vector<double> histogram;
  int64_t zeros = 0;  // exact zeros of the second pass (in the first bin)
  double sum_abs_dev = 0;

  void first_pass(const float* data, int64_t n);
  void start_second_pass(int bins);
  void second_pass(const float* data, int64_t n);
  double largest() const;
  double mean() const;
  // A value as the statistics see it.
  double seen(float x) const {
    return std::min(cap, as_relu ? std::max(0.0, double(x)) : double(x));
  }
};

// The methods `th_method` names; false for any other text.
JFW_API bool known_threshold_method(const std::string& method);
// True when the method looks at the distribution (a second pass).
JFW_API bool threshold_method_needs_histogram(const std::string& method);

// The range [lo, hi] the method keeps of a tensor: the values outside are
// clipped by the 8-bit form. `levels` is the number of codes |x| gets (128
// for a signed tensor, 256 for one without negative values).
JFW_API std::pair<double, double> threshold_range(const std::string& method,
                                                  const TensorStats& stats, int levels);

}  // namespace jfw
