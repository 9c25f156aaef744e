// The table runner of the fixed-point forwards: one-layer networks on
// seeded 8-bit inputs, their tops compared with the int64 numpy model of
// fixpoint_oracle.py.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace jfw_test {

struct Range {
  int lo, hi;
};
Range range_of(const std::string& dtype);

std::vector<int> seeded(std::mt19937* rng, int count, int lo, int hi);
// [a,b,...] and the " int32_data: a int32_data: b ..." of a blob.
std::string list(const std::vector<int>& v);
std::string int32_data(const std::vector<int>& v);

// The integer lists of an oracle's results "[[...],[...],...]", one a case
// (header-only: the front end's tests read their oracles' results too).
inline std::vector<std::vector<int>> int_lists(const std::string& json) {
  std::vector<std::vector<int>> lists;
  std::vector<int> current;
  std::string number;
  int depth = 0;
  for (char ch : json) {
    if (ch == '[') {
      ++depth;
      current.clear();
    } else if (ch == ']' || ch == ',') {
      if (!number.empty()) current.push_back(std::stoi(number));
      number.clear();
      if (ch == ']' && depth-- == 2) lists.push_back(current);
    } else if (ch != ' ') {
      number += ch;
    }
  }
  return lists;
}

// One layer after the input "data": its prototxt and the oracle's fields.
struct FixPointCase {
  std::string label;
  std::vector<int> shape;  // input N, C, H, W
  std::string in_dtype;
  int in_zero_point = 0;
  std::string layer;  // prototxt of the layer
  std::string json;   // the oracle's fields, without the input
};

// Runs every case in INT8 mode on inputs seeded from `seed` (in a scratch
// folder named `name`) and expects each top to equal the oracle's, with
// more than eight distinct values.
void expect_fixpoint_cases_match_oracle(const std::string& name,
                                        const std::vector<FixPointCase>& all, uint32_t seed);

}  // namespace jfw_test
