// Tiling, resizing, space/batch moves, sorts, top-k and the recurrent
// layers compiled for the QY7104X with the C-model check: the forms with a
// chip kernel pass (and stop once their reference is perturbed), the forms
// without one stop with the line naming what is missing.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>

#include "ops_cmodel_util.h"
#include "qylang.h"

using namespace qylang;
using opstest::CModelCase;
using opstest::expect_passes;
using opstest::expect_perturbed_stops;
using opstest::fill;
using opstest::floats;
using opstest::ints;
using opstest::keep;
using opstest::Net;
using opstest::out;
using opstest::StopCase;

namespace {

// The size 5 x 7 is given outright and the factor list stays empty, so a 3 x 4 plane grows by 5/3
// and 7/4 and neither axis is a whole enlargement. That lets one helper serve both the passing
// forms and the stopping forms that need whole factors. The lambda captures by value because the
// case sits in a static table and runs after these parameters are gone.
CModelCase resize(const char* what, PlatForm pf, InterpolateMode m, bool align, bool half) {
  return {what, [=] {
            Tensor* x = floats("x", {1, 2, 3, 4});
            Tensor* y = out("y", FLOAT32);
            interpolate(*x, *y, {5, 7}, {}, InterpolateParam(pf, m, align, half));
            return Net{{x}, y};
          }};
}

// A recurrent layer of I 4, H 5, T 3, B 2, two layers, both directions.
Net recurrent(bool lstm_layer, bool batch_first) {
  // G is the number of blocks per cell, 4 for the LSTM and 3 for the GRU. D must agree with the
  // literal true handed to lstm and gru below, or the coefficient counts no longer fit the layer.
  const int D = 2, L = 2, G = lstm_layer ? 4 : 3, I = 4, H = 5;
  // Batch-first swaps the first two axes of x, {2, 3, 4} instead of {3, 2, 4}; the initial states
  // stay {4, 2, 5} in both layouts.
  Tensor* x = floats("x", batch_first ? std::vector<int>{2, 3, I} : std::vector<int>{3, 2, I});
  Tensor* h0 = floats("h0", {D * L, 2, H}, 13);
  Tensor* c0 = floats("c0", {D * L, 2, H}, 11);
  // A row of the first layer covers I + H = 9 values, a row of the second D * H + H = 15, since
  // both directions of the first layer feed it. GRU: 2 * 3 * (9 + 15) * 5 = 720 values; LSTM: 2 *
  // 4 * 24 * 5 = 960.
  const int weights = D * G * ((I + H) + (L - 1) * (D * H + H)) * H;
  Tensor* w = keep(Tensor("w", FLOAT32, COEFF_TENSOR, std::vector<int>{weights}));
  // Two bias sets per block: 2 * 2 * 2 * 3 * 5 = 120 values for the GRU and 160 for the LSTM.
  Tensor* b = keep(Tensor("b", FLOAT32, COEFF_TENSOR, std::vector<int>{2 * L * D * G * H}));
  std::vector<float> wv(static_cast<size_t>(weights)), bv(static_cast<size_t>(b->count()));
  // The remainder becomes an int before 11 is taken off, as the unsigned subtraction would wrap
  // below zero. The weights cycle from -11/32 to 11/32 and the biases below from -3/16 to 3/16,
  // fractions that FLOAT32 holds exactly.
  for (size_t i = 0; i < wv.size(); ++i)
    wv[i] = static_cast<float>(static_cast<int>(i % 23) - 11) / 32.0f;
  for (size_t i = 0; i < bv.size(); ++i)
    bv[i] = static_cast<float>(static_cast<int>(i % 7) - 3) / 16.0f;
  fill(*w, wv);
  fill(*b, bv);
  Tensor* y = out("y", FLOAT32);
  Tensor* hn = out("hn", FLOAT32);
  Tensor* cn = out("cn", FLOAT32);
  // The vector outlives the call, but the next line refills it on each one, so it holds the
  // coefficient tensors of the latest network.
  static std::vector<Tensor*> params;
  params = {w, b};
  std::vector<Tensor*> in{h0}, outs{hn};
  // Order matters in both lists: h0 before c0 going in, hn before cn coming out. The GRU keeps one
  // state in each.
  if (lstm_layer) {
    in.push_back(c0);
    outs.push_back(cn);
    lstm(*x, in, params, *y, outs, batch_first, true, L);
  } else {
    gru(*x, in, params, *y, outs, batch_first, true, L);
  }
  return Net{std::vector<Tensor*>{x, h0, c0}, y};
}

CModelCase resize_sized(const char* what, PlatForm pf, InterpolateMode m, bool align, bool half,
                        std::vector<int> size) {
  // The size is copied into the lambda with the rest. With {6, 8} the 3 x 4 plane doubles on both
  // axes, the whole enlargement that the TENSORFLOW and ONNX nearest kernels need.
  return {what, [=] {
            Tensor* x = floats("x", {1, 2, 3, 4});
            Tensor* y = out("y", FLOAT32);
            interpolate(*x, *y, size, {}, InterpolateParam(pf, m, align, half));
            return Net{{x}, y};
          }};
}

CModelCase unary(const char* what, DataType dt, const std::function<void(Tensor&, Tensor&)>& op,
                 std::vector<int> shape = {1, 2, 3, 4}) {
  // op is a reference to a temporary made at the call, but capturing it by value copies the
  // std::function itself, so the stored case stays callable.
  return {what, [=] {
            Tensor* x = dt == FLOAT32 ? floats("x", shape) : ints<int8>("x", INT8, shape, 200, 100);
            Tensor* y = out("y", dt);
            op(*x, *y);
            return Net{{x}, y};
          }};
}

// Forms whose chip kernels exist: each passes its checked compile.
const std::vector<CModelCase>& passing_cases() {
  // Built on the first call and then shared by both tests below. The names also serve as keys: the
  // perturbation test picks its cases by exact text, so a renamed case must be renamed there too.
  static const std::vector<CModelCase> cases = {
      unary("upsample, FLOAT32", FLOAT32, [](Tensor& x, Tensor& y) { upsample(x, y, 2); }),
      unary("upsample, INT8", INT8, [](Tensor& x, Tensor& y) { upsample(x, y, 3); }),
      unary("tile, FLOAT32", FLOAT32,
            [](Tensor& x, Tensor& y) {
              // Shape {1, 2, 3, 4} becomes {2, 2, 6, 12}: the batch and both spatial axes grow.
              std::vector<int> reps{2, 1, 2, 3};
              tile(x, y, reps);
            }),
      unary("repeat, INT8", INT8,
            [](Tensor& x, Tensor& y) {
              repeat(x, y, {1, 2, 2, 1});
            }),
      unary("batch_to_space, FLOAT32", FLOAT32,
            [](Tensor& x, Tensor& y) {
              // Four batches of 3 x 3 merge into one 6 x 6 plane. The crops come in pairs per
              // axis, so one row goes at the top and one column at the right, leaving {1, 2, 5,
              // 5}.
              batch_to_space(x, y, {2, 2}, {1, 0, 0, 1});
            },
            {4, 2, 3, 3}),
      unary("batch_to_space, INT8", INT8,
            [](Tensor& x, Tensor& y) {
              batch_to_space(x, y, {2, 2}, {0, 0, 0, 0});
            },
            {4, 2, 3, 3}),
      resize("interpolate, PYTORCH nearest", PYTORCH, NEAREST, false, false),
      resize("interpolate, PYTORCH bilinear", PYTORCH, BILINEAR, false, false),
      resize("interpolate, PYTORCH bilinear, aligned corners", PYTORCH, BILINEAR, true, false),
      resize("interpolate, PYTORCH bilinear, half-pixel", PYTORCH, BILINEAR, false, true),
      resize_sized("interpolate, PYTORCH bilinear x2", PYTORCH, BILINEAR, false, false, {6, 8}),
      resize_sized("interpolate, TENSORFLOW nearest x2", TENSORFLOW, NEAREST, false, false, {6, 8}),
      resize_sized("interpolate, ONNX nearest x2", ONNX, NEAREST, false, false, {6, 8}),
      resize_sized("interpolate, ONNX nearest x2, half-pixel", ONNX, NEAREST, false, true, {6, 8}),
      {"gru", [] { return recurrent(false, false); }},
      {"gru, batch first", [] { return recurrent(false, true); }},
      {"lstm", [] { return recurrent(true, false); }},
      {"lstm, batch first", [] { return recurrent(true, true); }},
      // Top-k runs as dynamic-run IR on the C model.
      {"topk, FLOAT32",
       [] {
         Tensor* x = floats("x", {2, 3, 8}, 101);
         Tensor* v = out("v", FLOAT32);
         Tensor* i = out("i", INT32);
         // The 3 largest of 8 along axis 2, so v is {2, 3, 3}. The Net names v as its output, not
         // the indices.
         topk(*x, *v, *i, TopkParam{3, 2, true});
         return Net{{x}, v};
       }},
  };
  return cases;
}

TEST(OpsOnTheCModel, ResampleFormsPassTheirCheckedCompile) {
  expect_passes(passing_cases());
}

// One form of each kernel: the perturbed compiles are the slow ones.
TEST(OpsOnTheCModel, APerturbedResampleReferenceStopsTheCompile) {
  const std::vector<std::string> chosen = {"upsample, INT8",
                                           "tile, FLOAT32",
                                           "repeat, INT8",
                                           "batch_to_space, FLOAT32",
                                           "interpolate, PYTORCH nearest",
                                           "interpolate, PYTORCH bilinear",
                                           "interpolate, ONNX nearest x2, half-pixel",
                                           "gru",
                                           "lstm, batch first"};
  std::vector<CModelCase> cases;
  for (const CModelCase& c : passing_cases()) {
    // A chosen name that matches no case is dropped silently here; the size comparison below is
    // what reports it.
    if (std::find(chosen.begin(), chosen.end(), c.what) != chosen.end()) cases.push_back(c);
  }
  EXPECT_EQ(cases.size(), chosen.size());
  expect_perturbed_stops(cases, /*every=*/true);
}

// Forms that the QY7104X compile cannot finish today, and the line that
// stops each: the space-to-batch and interleave layers have no QY7104X
// code generation; the stable sorts run on the host, whose CPU-operator
// library has no sort; the unstable sort needs a dynamic-run form that
// SORT_PER_DIM does not have; the
// interpolation kernel has no TensorFlow bilinear form, TensorFlow and ONNX
// nearest forms only for integer factors, and no OpenCV form.
// The line of a resize the chip's kernel has no form for (3 x 4 to 5 x 7).
std::string unbuilt_resize(const std::string& layer, int code, int half_pixel) {
  // The sizes and align_corners 0 are fixed text, so the helper fits cases that resize 3 x 4 to 5
  // x 7 without aligned corners. The callers supply the layer prefix, the resize code and the
  // half-pixel flag.
  return layer + ": resize code " + std::to_string(code) + " (align_corners 0, half_pixel_centers " +
         std::to_string(half_pixel) +
         ") from 3x4 to 5x7 has no QY7104X kernel (it takes codes 0, 4 and 5, and codes 3 and 7 "
         "without aligned corners for whole enlargements); USING_CPU_INTERP=1 keeps resizes on the "
         "host";
}

const std::vector<StopCase>& stopping_cases() {
  // An entry holds the case, the line the stop must report and the line naming the layer whose
  // code generation was in progress. The last is {} where the stop comes outside code generation.
  static const std::vector<StopCase> cases = {
      {unary("space_to_batch, FLOAT32", FLOAT32,
             [](Tensor& x, Tensor& y) {
               // The pads widen 6 columns to 8 and blocks of 2 divide both 4 and 8, so the shapes
               // are valid and the stop comes from code generation.
               space_to_batch(x, y, {2, 2}, {0, 0, 1, 1});
             },
             {1, 2, 4, 6}),
       {"layer_id=0 type=QYNET_SPACE2BATCH name=y: QYNET_SPACE2BATCH cannot support "
        "qyc_global_space2batch!"},
       {"code generation stopped in layer_id=0 type=QYNET_SPACE2BATCH name=y"}},
      {{"sort, FLOAT32, stable",
        [] {
          Tensor* x = floats("x", {2, 3, 8});
          Tensor* i = out("i", INT32);
          Tensor* y = out("y", FLOAT32);
          // The arguments after the tensors are axis, stable and descending. The layer in the
          // message carries the name of the index output, i.
          sort(*x, *i, *y, -1, true, false);
          return Net{{x}, y};
        }},
       {"layer 'i' (SORT_PER_DIM) runs on the host CPU: the host CPU-operator library does not "
        "compute operator kind 20"},
       {}},
      {{"sort, FLOAT32, unstable",
        [] {
          Tensor* x = floats("x", {2, 3, 8}, 101);
          Tensor* i = out("i", INT32);
          Tensor* y = out("y", FLOAT32);
          // Here stable is false, which sends the same layer kind down the dynamic-run path
          // instead of to the host, hence the different line.
          sort(*x, *i, *y, -1, false, true);
          return Net{{x}, y};
        }},
       {"Layer does not support dynamic inference SORT_PER_DIM{QYLANG} (layer_id=0 "
        "type=QYNET_SORT_PER_DIM name=i): its subnet runs as dynamic-run IR (a "
        "dynamic compile, or a shape or a host value of the subnet comes from the "
        "run's data) and this layer kind has no dynamic class on the QY7104X; not "
        "compiled"},
       {}},
      {{"argsort, FLOAT32",
        [] {
          Tensor* x = floats("x", {2, 8}, 101);
          Tensor* i = out("i", INT32);
          argsort(*x, *i, 1, true, false);
          return Net{{x}, i};
        }},
       {"layer 'i' (SORT_PER_DIM) runs on the host CPU: the host CPU-operator library does not "
        "compute operator kind 20"},
       {}},
      {{"interleave, FLOAT32",
        [] {
          Tensor* a = floats("a", {1, 2, 4, 4});
          Tensor* b = floats("b", {1, 2, 4, 4}, 13);
          Tensor* y = out("y", FLOAT32);
          // Step 2 divides the extent 4 of axis 3, so the operands are acceptable and the stop is
          // the missing kernel.
          interleave(*a, *b, *y, 3, 2);
          return Net{{a, b}, y};
        }},
       {"unkown QY TPU"},
       {"code generation stopped in layer_id=0 type=QYNET_INTERLEAVE name=y"}},
      // Resizes no kernel takes are refused when the memory is planned, before
      // any code: no layer's code generation is in progress.
      {resize("interpolate, TENSORFLOW nearest", TENSORFLOW, NEAREST, false, false),
       {unbuilt_resize("layer_id=0 type=QYNET_INTERP name=y", 3, 0)},
       {}},
      {resize("interpolate, TENSORFLOW bilinear", TENSORFLOW, BILINEAR, false, true),
       {unbuilt_resize("layer_id=0 type=QYNET_INTERP name=y", 1, 1)},
       {}},
      {resize("interpolate, ONNX nearest", ONNX, NEAREST, false, false),
       {unbuilt_resize("layer_id=0 type=QYNET_INTERP name=y", 7, 0)},
       {}},
      {{"interpolate, OPENCV bilinear, UINT8",
        [] {
          // An 8-bit OpenCV resize first converts x to float. The conversion is layer 0, so the
          // message names layer 1 and the float tensor y@fp32.
          Tensor* x = ints<uint8>("x", UINT8, {1, 3, 3, 4}, 256, 0);
          Tensor* y = out("y", UINT8);
          interpolate(*x, *y, {5, 7}, {}, InterpolateParam(OPENCV, BILINEAR, false, false));
          return Net{{x}, y};
        }},
       {unbuilt_resize("layer_id=1 type=QYNET_INTERP name=y@fp32", 6, 0)},
       {}},
  };
  return cases;
}

TEST(OpsOnTheCModel, ResampleFormsWithoutAChipFormStop) { opstest::expect_stops(stopping_cases()); }

}  // namespace
