// The oracle cases of the transposed and 3-D convolutions, 3-D pooling and
// the normalizations (volume_ops_oracle.py: torch in float64 and exact
// integer models), run once per build tree (oracle_cache.h).
#ifndef QYLANG_TESTS_VOLUME_OPS_ORACLE_H_
#define QYLANG_TESTS_VOLUME_OPS_ORACLE_H_

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "oracle_cache.h"

namespace voltest {

// Turns the oracle's text output into cases that tests can loop over. The script runs through a
// cached helper, its file is parsed line by line into an operator name, text parameters and named
// arrays, and the cases of one operator are picked out. Numbers stay as doubles, so each test
// narrows them to the element type it needs. The macro ties these steps together inside a test
// body and leaves the test early when there is no file.
struct Array {
  std::vector<int> shape;
  std::vector<double> values;
};

struct Case {
  std::string op;
  std::map<std::string, std::string> params;
  std::map<std::string, Array> arrays;

  // A key the case lacks makes at() throw; text that is not a number reads as 0.
  int num(const std::string& key) const { return std::atoi(params.at(key).c_str()); }
  // A comma-separated list parameter.
  std::vector<int> list(const std::string& key) const {
    // "1,2,1" gives {1, 2, 1}; an empty parameter gives an empty list.
    std::vector<int> out;
    std::stringstream in(params.at(key));
    std::string item;
    while (std::getline(in, item, ',')) out.push_back(std::atoi(item.c_str()));
    return out;
  }
  const Array& at(const std::string& name) const { return arrays.at(name); }
  std::string title() const {
    std::string t = op;
    for (const auto& kv : params) t += " " + kv.first + "=" + kv.second;
    return t;
  }
};

// The cases' file, or "" with the reason in *why.
inline const std::string& oracle_file(std::string* why) {
  // Has to stand before dir, whose initialiser writes the reason into it. Both are set on the
  // first call only, so later calls report the same outcome.
  static std::string failure;
  static const std::string dir = qyoracle::run_cached(
      {QY_TEST_PYTHON, std::string(QY_TEST_SOURCE_DIR) + "/tests/volume_ops_oracle.py", "",
       std::string(QY_BINARY_DIR) + "/python_fixtures", "qylang_volume_ops_", "numpy, torch",
       "the oracle did not finish"},
      &failure);
  static const std::string file = dir.empty() ? std::string() : dir + "/cases.txt";
  if (why) *why = failure;
  return file;
}

inline std::vector<Case> read_cases(const std::string& file, const std::string& op) {
  std::vector<Case> out;
  std::ifstream in(file);
  std::string line;
  // Points into out, whose push_back may move the cases; it is therefore set again right after
  // each one.
  Case* cur = nullptr;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string head;
    words >> head;
    if (head == "case") {
      Case c;
      words >> c.op;
      std::string kv;
      while (words >> kv) {
        const size_t eq = kv.find('=');
        c.params[kv.substr(0, eq)] = kv.substr(eq + 1);
      }
      out.push_back(c);
      cur = &out.back();
    } else if (head == "end") {
      cur = nullptr;
    } else if (cur != nullptr && !head.empty()) {
      // A line "x 1 2 : 0.5 3" becomes the array x with shape {1, 2} and values {0.5, 3}.
      Array a;
      std::string w;
      while (words >> w && w != ":") a.shape.push_back(std::atoi(w.c_str()));
      while (words >> w) a.values.push_back(std::strtod(w.c_str(), nullptr));
      cur->arrays[head] = a;
    }
  }
  std::vector<Case> picked;
  for (const Case& c : out) {
    // The whole name has to match, so "deconv" does not pick up the "deconv_v2" cases.
    if (c.op == op) picked.push_back(c);
  }
  return picked;
}

// The cases of one operator; skips the test when the oracle cannot run.
#define VOLTEST_CASES(var, op)                              \
  std::vector<voltest::Case> var;                           \
  {                                                         \
    std::string why_;                                       \
    const std::string& file_ = voltest::oracle_file(&why_); \
    if (file_.empty()) GTEST_SKIP() << why_;                \
    var = voltest::read_cases(file_, op);                   \
    ASSERT_FALSE(var.empty()) << "no cases of " << (op);    \
  }

}  // namespace voltest

#endif  // QYLANG_TESTS_VOLUME_OPS_ORACLE_H_
