// Convolution, pooling and matrix products compiled for the QY7104X and
// checked on its C model against the host results; and the refusals of
// these operators (one table).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "ops_test_util.h"
#include "qylang.h"

using namespace qylang;
using opstest::fill;
using opstest::values;

namespace {

// Small deterministic data: value i of a pattern that mixes signs.
template <typename T>
std::vector<T> pattern(size_t n, int modulus, int offset, float step = 1.0f) {
  std::vector<T> v(n);
  for (size_t i = 0; i < n; ++i) {
    v[i] = static_cast<T>(static_cast<float>((static_cast<int>(i) * 7 + 3) % modulus - offset) *
                          step);
  }
  return v;
}

struct CModelCase {
  const char* what;
  // Builds the network in BOTH mode; returns the input and the output.
  std::function<std::pair<Tensor*, Tensor*>()> build;
};

// Tensors of a case outlive its compile: they are kept here in the child.
std::vector<std::unique_ptr<Tensor>> kept;
Tensor* keep(Tensor t) {
  kept.push_back(std::make_unique<Tensor>(std::move(t)));
  return kept.back().get();
}

Tensor* coeff(const char* name, DataType t, const std::vector<int>& shape) {
  return keep(Tensor(name, t, COEFF_TENSOR, shape));
}

std::pair<Tensor*, Tensor*> float_conv(int groups, int oc, int stride) {
  const int c = groups == 1 ? 2 : groups;
  Tensor* x = keep(Tensor("x", FLOAT32, 1, c, 5, 5));
  Tensor* k = coeff("k", FLOAT32, {oc, c / groups, 3, 3});
  Tensor* b = coeff("b", FLOAT32, {oc});
  Tensor* y = keep(Tensor("y", FLOAT32));
  fill(*x, pattern<float>(static_cast<size_t>(x->count()), 11, 5, 0.25f));
  fill(*k, pattern<float>(static_cast<size_t>(k->count()), 5, 2, 0.125f));
  fill(*b, pattern<float>(static_cast<size_t>(oc), 3, 1, 0.5f));
  conv({x, k, b}, *y, ConvParam(1, 1, 1, 1, 1, 1, stride, stride, 1.0, groups));
  return {x, y};
}

std::pair<Tensor*, Tensor*> float_pool(PoolType type, bool ceil) {
  Tensor* x = keep(Tensor("x", FLOAT32, 1, 2, 5, 5));
  Tensor* y = keep(Tensor("y", FLOAT32));
  fill(*x, pattern<float>(static_cast<size_t>(x->count()), 13, 6, 0.5f));
  pool(*x, {y}, PoolOp(2, 2, 0, 0, 3, 3, type, false, ceil));
  return {x, y};
}

const std::vector<CModelCase>& cmodel_cases() {
  static const std::vector<CModelCase> cases = {
      {"float conv 3x3, pad 1, bias", [] { return float_conv(1, 3, 1); }},
      {"depthwise conv, stride 2", [] { return float_conv(3, 3, 2); }},
      {"max pool, floor", [] { return float_pool(MAX, false); }},
      {"max pool, ceil", [] { return float_pool(MAX, true); }},
      {"average pool, floor", [] { return float_pool(AVE, false); }},
      {"average pool, ceil", [] { return float_pool(AVE, true); }},
      {"float matrix_mul with bias",
       [] {
         Tensor* l = keep(Tensor("l", FLOAT32, 2, 8));
         Tensor* r = coeff("r", FLOAT32, {8, 4});
         Tensor* b = coeff("b", FLOAT32, {4});
         Tensor* y = keep(Tensor("y", FLOAT32));
         fill(*l, pattern<float>(16, 9, 4, 0.25f));
         fill(*r, pattern<float>(32, 7, 3, 0.5f));
         fill(*b, pattern<float>(4, 3, 1, 1.0f));
         matrix_mul({l, r, b}, *y);
         return std::make_pair(l, y);
       }},
      {"8-bit conv, TPU_DEBUG",
       [] {
         set_quantize_mode(TPU_DEBUG);
         Tensor* x = keep(Tensor("x", INT8, 1, 2, 4, 4));
         Tensor* k = coeff("k", INT8, {2, 2, 3, 3});
         Tensor* y = keep(Tensor("y", INT8));
         fill(*x, pattern<int8>(32, 41, 20));
         fill(*k, pattern<int8>(36, 9, 4));
         conv({x, k}, *y, ConvParam(1, 1, 1, 1, 1, 1, 1, 1, 0.05, 1, HighPrecisionSymmetric));
         return std::make_pair(x, y);
       }},
      {"8-bit asymmetric conv, pad 1, input zero point 5, TPU_DEBUG",
       [] {
         set_quantize_mode(TPU_DEBUG);
         Tensor* x = keep(Tensor("x", INT8, 1, 2, 4, 4));
         Tensor* k = coeff("k", INT8, {2, 2, 3, 3});
         Tensor* b = coeff("b", INT32, {2});
         Tensor* y = keep(Tensor("y", INT8));
         fill(*x, pattern<int8>(32, 41, 20));
         fill(*k, pattern<int8>(36, 9, 4));
         fill(*b, std::vector<int32>{40, -25});
         conv({x, k, b}, *y,
              ConvParam(1, 1, 1, 1, 1, 1, 1, 1, 0.05, 1, HighPrecisionAsymmetric, 5, 0, 3));
         return std::make_pair(x, y);
       }},
      {"conv_v2, pad 1, input zero point 100",
       [] {
         Tensor* x = keep(Tensor("x", UINT8, 1, 2, 4, 4));
         Tensor* k = coeff("k", INT8, {2, 2, 3, 3});
         Tensor* y = keep(Tensor("y", INT32));
         fill(*x, pattern<uint8>(32, 200, 0));
         fill(*k, pattern<int8>(36, 9, 4));
         ValueParam izp(100);
         const std::vector<int> pad{1, 1, 1, 1};
         conv_v2({x, k}, *y, ConvV2Param(1, nullptr, &pad, nullptr, &izp, nullptr));
         return std::make_pair(x, y);
       }},
  };
  return cases;
}

qytest::ChildRun checked_compile(const CModelCase& c, bool perturb, opstest::TracedChild& child) {
  return child.run(
      [&] {
        init(BOTH, "QY7104X", "o");
        const std::pair<Tensor*, Tensor*> io = c.build();
        if (perturb) {
          // The first reference element, changed after the build: a float
          // by one, an integer in its low byte.
          void* ref = io.second->get_memdata()->data();
          if (io.second->get_dtype() == FLOAT32) {
            static_cast<float*>(ref)[0] += 1.0f;
          } else {
            static_cast<unsigned char*>(ref)[0] ^= 0x40;
          }
        }
        add_output(io.second->name().c_str());
        compile_with_check("net", {io.first}, {io.second});
        deinit();
      },
      /*forward=*/true);
}

TEST(OpsOnTheCModel, EveryChipFormPassesItsCheckedCompile) {
  for (const CModelCase& c : cmodel_cases()) {
    opstest::TracedChild child;
    const qytest::ChildRun run = checked_compile(c, false, child);
    EXPECT_EQ(run.status, 0) << c.what << "\n" << run.out;
    EXPECT_TRUE(std::filesystem::exists(child.dir + "/o/compilation.qymodel")) << c.what;
    EXPECT_EQ(child.calls("compile_with_result_check").size(), 1u) << c.what;
  }
}

// The check compares each case's own output: one changed byte stops it.
TEST(OpsOnTheCModel, APerturbedReferenceStopsTheCompile) {
  for (const CModelCase& c : cmodel_cases()) {
    opstest::TracedChild child;
    const qytest::ChildRun run = checked_compile(c, true, child);
    EXPECT_NE(run.status, 0) << c.what;
    EXPECT_FALSE(std::filesystem::exists(child.dir + "/o/compilation.qymodel")) << c.what;
  }
}

}  // namespace
