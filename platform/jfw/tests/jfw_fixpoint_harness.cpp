/*
 * Builds a one-layer net for each case, runs it in INT8 mode on seeded inputs and gathers the tops
 * as integers. The inputs, the case's own fields and the size of the top go into one JSON file, a
 * single Python process computes the expected values for all the cases, and only then are the two
 * sides compared. The order of the cases is what ties got, want and the input generator together.
 * The small text helpers are shared with the tests, so prototxt and JSON are written from the same
 * vectors.
 */
#include "jfw_fixpoint_harness.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "jfw/net.hpp"
#include "jfw_test_support.hpp"

namespace jfw_test {

namespace {

// The dimensions after N and C ([] for a two-dimensional blob).
std::vector<int> spatial(const jfw::Blob<float>& b) {
  // A top of shape 2, 4, 9, 9 gives [9, 9]. The result is passed to the oracle as oshape.
  std::vector<int> v;
  for (int a = 2; a < b.num_axes(); ++a) v.push_back(b.shape(a));
  return v;
}

}  // namespace

Range range_of(const std::string& dtype) {
  if (dtype == "UINT8") return {0, 255};
  if (dtype == "INT16") return {-32768, 32767};
  if (dtype == "UINT16") return {0, 65535};
  // Every other name, INT8 among them, falls through to the signed 8-bit range.
  return {-128, 127};
}

std::vector<int> seeded(std::mt19937* rng, int count, int lo, int hi) {
  // Both ends are included, so -128 and 127 do occur; lo must not exceed hi.
  std::uniform_int_distribution<int> d(lo, hi);
  std::vector<int> v(count);
  for (int& x : v) x = d(*rng);
  return v;
}

std::string list(const std::vector<int>& v) {
  std::ostringstream out;
  out << "[";
  for (size_t i = 0; i < v.size(); ++i) out << (i ? "," : "") << v[i];
  out << "]";
  return out.str();
}

std::string int32_data(const std::vector<int>& v) {
  std::string s;
  for (int x : v) s += " int32_data: " + std::to_string(x);
  return s;
}

void expect_fixpoint_cases_match_oracle(const std::string& name,
                                        const std::vector<FixPointCase>& all, uint32_t seed) {
  const std::string dir = scratch_dir(name);
  std::vector<std::vector<int>> got;
  std::string json = "[";
  std::mt19937 rng(seed);
  jfw::Jfw::set_mode(jfw::Jfw::INT8);
  for (size_t k = 0; k < all.size(); ++k) {
    const FixPointCase& c = all[k];
    SCOPED_TRACE(c.label);
    std::ostringstream text;
    text << "name: \"fx\"\nlayer { name: \"data\" type: \"Input\" top: \"data\" zero_point: "
         << c.in_zero_point << " input_param { shape { dim: " << c.shape[0]
         << " dim: " << c.shape[1] << " dim: " << c.shape[2] << " dim: " << c.shape[3]
         << " } dtype: " << c.in_dtype << " } }\n"
         << c.layer;
    write_file(dir + "/net.prototxt", text.str());
    const std::string binary = protoc("encode", dir + "/net.prototxt");
    ASSERT_EQ(binary.rfind("protoc failed", 0), std::string::npos) << binary << text.str();
    write_file(dir + "/net.jmodel", binary);
    jfw::Net<float> net(dir + "/net.prototxt", dir + "/net.jmodel", jfw::TEST, 0, nullptr);
    jfw::Blob<float>* in = net.input_blobs()[0];
    const Range r = range_of(c.in_dtype);
    const std::vector<int> x = seeded(&rng, static_cast<int>(in->count()), r.lo, r.hi);
    for (int64_t i = 0; i < in->count(); ++i) {
      // Anything but UINT8 is stored as int8, so a case's in_dtype has to be one of the two 8-bit
      // types.
      if (c.in_dtype == "UINT8") {
        in->mutable_cpu_data<uint8_t>()[i] = static_cast<uint8_t>(x[i]);
      } else {
        in->mutable_cpu_data<int8_t>()[i] = static_cast<int8_t>(x[i]);
      }
    }
    net.Forward();
    const jfw::Blob<float>* top = net.top_vecs()[1][0];
    std::vector<int> y(top->count());
    for (int64_t i = 0; i < top->count(); ++i) {
      switch (top->get_blob_dtype()) {
        case jfw::DTYPE_UINT8:
          y[i] = top->cpu_data<uint8_t>()[i];
          break;
        case jfw::DTYPE_FP32:  // compared bit for bit
          // The float's bit pattern is stored in the int, so a float top passes only if the oracle
          // returns the same 32 bits as an integer.
          std::memcpy(&y[i], top->cpu_data<float>() + i, sizeof(float));
          break;
        case jfw::DTYPE_INT16:
          y[i] = top->cpu_data<int16_t>()[i];
          break;
        case jfw::DTYPE_UINT16:
          y[i] = top->cpu_data<uint16_t>()[i];
          break;
        default:
          y[i] = top->cpu_data<int8_t>()[i];
          break;
      }
    }
    got.push_back(y);
    json += std::string(k ? "," : "") + "{" + c.json + ",\"x\":" + list(x) +
            ",\"oshape\":" + list(spatial(*top)) + "}";
  }
  json += "]";
  write_file(dir + "/cases.json", json);
  const std::string command = std::string(QY_TEST_PYTHON) + " " + QY_TEST_SOURCE_DIR +
                              "/fixpoint_oracle.py " + dir + "/cases.json " + dir + "/results.json";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const std::vector<std::vector<int>> want = int_lists(read_file(dir + "/results.json"));
  ASSERT_EQ(want.size(), got.size());
  for (size_t k = 0; k < got.size(); ++k) {
    // EXPECT and not ASSERT, so one failing case does not hide the results of those after it.
    EXPECT_EQ(got[k], want[k]) << all[k].label;
    // A case whose outputs all saturate, or are all equal, shows little.
    std::vector<int> distinct = got[k];
    // unique removes only neighbouring duplicates, hence the sort first.
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    EXPECT_GT(distinct.size(), 8u) << all[k].label;
  }
}

}  // namespace jfw_test
