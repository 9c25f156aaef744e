// The summary of non-finite values against IEEE 754 bit patterns: every
// infinity and NaN (quiet, signalling, negative, any payload) of each float
// type is found wherever it lies (the first and last element, inside and
// after a vector's width), the largest finite values and denormals never.
#include "nonfinite_values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "backend_test_util.h"
#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qytest {
namespace {

using namespace qycompiler;

struct Special {
  uint32_t bits;
  const char* said;  // what the line calls it
};

struct FloatType {
  DATA_TYPE_T type;
  int bytes;
  std::vector<uint32_t> finite;    // hand-written: largest, denormals, zeros, one
  std::vector<Special> nonfinite;  // every exponent bit set
};

const std::vector<FloatType>& float_types() {
  static const std::vector<FloatType> types = {
      {DTYPE_FP32,
       4,
       {0x7f7fffff, 0xff7fffff, 0x00000001, 0x807fffff, 0x00000000, 0x80000000, 0x3f800000},
       {{0x7f800000, "+inf"},
        {0xff800000, "-inf"},
        {0x7fc00000, "nan"},
        {0x7f800001, "nan"},
        {0xffc00123, "nan"},
        {0x7fffffff, "nan"}}},
      {DTYPE_FP16,
       2,
       {0x7bff, 0xfbff, 0x0001, 0x83ff, 0x0000, 0x8000, 0x3c00},
       {{0x7c00, "+inf"}, {0xfc00, "-inf"}, {0x7e00, "nan"}, {0x7c01, "nan"}, {0xfe37, "nan"}}},
      {DTYPE_BFP16,
       2,
       {0x7f7f, 0xff7f, 0x0001, 0x807f, 0x0000, 0x8000, 0x3f80},
       {{0x7f80, "+inf"}, {0xff80, "-inf"}, {0x7fc0, "nan"}, {0x7f81, "nan"}, {0xffc5, "nan"}}},
  };
  return types;
}

// n elements of the type, cycling through its finite patterns.
std::vector<uint8_t> finite_array(const FloatType& t, size_t n) {
  std::vector<uint8_t> bytes(n * t.bytes);
  for (size_t i = 0; i < n; ++i) {
    const uint32_t w = t.finite[(i * 5 + 3) % t.finite.size()];
    if (t.bytes == 4) {
      std::memcpy(&bytes[i * 4], &w, 4);
    } else {
      const uint16_t h = static_cast<uint16_t>(w);
      std::memcpy(&bytes[i * 2], &h, 2);
    }
  }
  return bytes;
}

void put(const FloatType& t, std::vector<uint8_t>& bytes, size_t i, uint32_t w) {
  if (t.bytes == 4) {
    std::memcpy(&bytes[i * 4], &w, 4);
  } else {
    const uint16_t h = static_cast<uint16_t>(w);
    std::memcpy(&bytes[i * 2], &h, 2);
  }
}

const size_t kLengths[] = {1, 3, 4, 7, 8, 9, 15, 16, 17, 33, 1000};

TEST(NonfiniteValues, FiniteArraysSayNothing) {
  for (const FloatType& t : float_types()) {
    for (size_t n : kLengths) {
      SCOPED_TRACE("type " + std::to_string(t.type) + " n " + std::to_string(n));
      const std::vector<uint8_t> bytes = finite_array(t, n);
      EXPECT_EQ(nonfinite_summary(bytes.data(), t.type, n), "");
      // Only the n elements asked for are read: a NaN just after them is not.
      std::vector<uint8_t> longer = finite_array(t, n + 1);
      put(t, longer, n, t.nonfinite[2].bits);
      EXPECT_EQ(nonfinite_summary(longer.data(), t.type, n), "");
    }
  }
}

TEST(NonfiniteValues, EverySpecialValueIsFoundWhereverItLies) {
  for (const FloatType& t : float_types()) {
    for (size_t n : kLengths) {
      const size_t positions[] = {0, n / 2, n - 1};
      for (size_t p : positions) {
        for (const Special& s : t.nonfinite) {
          SCOPED_TRACE("type " + std::to_string(t.type) + " n " + std::to_string(n) + " at " +
                       std::to_string(p) + " bits " + std::to_string(s.bits));
          std::vector<uint8_t> bytes = finite_array(t, n);
          put(t, bytes, p, s.bits);
          const std::string said = nonfinite_summary(bytes.data(), t.type, n);
          const std::string want = "holds 1 non-finite value(s) of " + std::to_string(n) +
                                   ", first at index " + std::to_string(p) + ": " + s.said + " ";
          EXPECT_EQ(said.rfind(want, 0), 0u) << said;
        }
      }
    }
  }
}

TEST(NonfiniteValues, CountsEveryOneAndNamesTheFirst) {
  for (const FloatType& t : float_types()) {
    SCOPED_TRACE("type " + std::to_string(t.type));
    const size_t n = 37;
    std::vector<uint8_t> bytes = finite_array(t, n);
    put(t, bytes, 36, t.nonfinite[0].bits);
    put(t, bytes, 9, t.nonfinite[1].bits);
    put(t, bytes, 20, t.nonfinite[3].bits);
    const std::string said = nonfinite_summary(bytes.data(), t.type, n);
    EXPECT_EQ(said.rfind("holds 3 non-finite value(s) of 37, first at index 9: -inf ", 0), 0u)
        << said;
  }
}

// The scan reads a net input by its shape: one that counts no elements
// (a negative extent, a count past int) is left alone instead of read past
// the caller's data; the extents are refused where the net is built.
TEST(NonfiniteValues, AnInputOfAnUncountableShapeIsNotRead) {
  struct Case {
    const char* what;
    std::vector<int> shape;
    int named;
  };
  const Case cases[] = {
      {"sound shape", {1, 2, 4, 4}, 1},
      {"negative extent", {1, 2, -4, 4}, 0},
      {"two negative extents", {1, -2, -4, 4}, 0},
      {"count past int", {65536, 65536, 4}, 0},
  };
  std::vector<float> data(32, 1.0f);
  data[5] = std::numeric_limits<float>::infinity();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A graph needs a chip, which is process-wide.
    QY_IN_CHILD(false, {
      const TPUInfo chip("QY7104X");
      NetGraph graph(chip);
      GraphEdge* x =
          graph.get_basic_graph()->add_tensor("x", tensor_param(QYNET_NEURON, DTYPE_FP32));
      x->set_shape(c.shape.data(), static_cast<int>(c.shape.size()));
      ASSERT_TRUE(x->is_input());
      const std::map<std::string, const void*> inputs = {{"x", data.data()}};
      EXPECT_EQ(say_nonfinite_values(&graph, inputs), c.named);
    });
  }
}

}  // namespace
}  // namespace qytest
