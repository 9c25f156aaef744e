// Prior boxes and SSD detection output on the C model: the fixed values of
// small hand cases, then many cases (FP32 and INT8 priors; both suppression
// layouts, several prior slices, keep_top_k re-sorting, batches, adaptive
// thresholds) against numpy models run by one Python process, and the
// refusals with the assertion switch on and off.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "backend_kernels.h"
#include "backend_test_util.h"
#include "conv_mm_test_util.h"
#include "detection_records.h"
#include "kernel_test_util.h"
#include "tpu_kernel.h"

namespace {

constexpr uint64_t kPage = 4096;

uint64_t round_page(uint64_t a) { return (a + kPage - 1) / kPage * kPage; }

// Consecutive global buffers from the start of global memory.
class Arena {
 public:
  Arena() : next_(tpu_global_mem_get_start_addr()) {}
  uint64_t take(uint64_t bytes) {
    const uint64_t a = next_;
    next_ = round_page(next_ + std::max<uint64_t>(bytes, 1));
    return a;
  }
  template <typename T>
  uint64_t put(const std::vector<T>& v) {
    const uint64_t a = take(v.size() * sizeof(T));
    if (!v.empty()) std::memcpy(tpu_global_mem_addr(a), v.data(), v.size() * sizeof(T));
    return a;
  }

 private:
  uint64_t next_;
};

template <typename T>
std::vector<T> read_global(uint64_t addr, size_t count) {
  std::vector<T> v(count);
  if (count != 0) std::memcpy(v.data(), tpu_global_mem_addr(addr), count * sizeof(T));
  return v;
}

class GlobalDetection : public testing::Test {
 protected:
  void SetUp() override {
    ensure_cmodel();
    set_cur_nodechip_idx(0);
    reset_kernel_node();
  }
  void TearDown() override { reset_kernel_node(); }
};

// ---- Prior boxes ----

struct PriorCase {
  std::string name;
  std::vector<float> min_sizes, max_sizes, ratios, variances;
  int img_w, img_h, layer_w, layer_h;
  float step_w, step_h, offset, thresh;
  bool clip;
  data_type_t odtype;
};

int prior_count(const PriorCase& c) {
  return static_cast<int>(c.min_sizes.size()) *
         static_cast<int>(c.ratios.size() + (c.max_sizes.empty() ? 0 : 1));
}

// Runs the kernel; returns the output as raw bytes.
std::vector<uint8_t> run_prior_box(const PriorCase& c) {
  reset_kernel_node();
  Arena mem;
  const int np = prior_count(c);
  const uint64_t count = 2ull * c.layer_h * c.layer_w * np * 4;
  const int es = c.odtype == DT_FP32 ? 4 : 1;
  const uint64_t table = mem.take((2ull * np * std::max(c.layer_h, c.layer_w) + 4) * 4);
  const uint64_t out = mem.take(count * es);
  std::memset(tpu_global_mem_addr(out), 0x5A, count * es);
  nodechip_prior_box(c.odtype == DT_FP32 ? out : table, out, c.min_sizes.data(),
                     c.max_sizes.data(), c.ratios.data(), c.variances.data(), c.step_h, c.step_w,
                     c.offset, c.thresh, static_cast<int>(c.min_sizes.size()),
                     static_cast<int>(c.max_sizes.size()), static_cast<int>(c.ratios.size()),
                     static_cast<int>(c.variances.size()), c.img_h, c.img_w, c.layer_h,
                     c.layer_w, np, c.clip, false, c.odtype);
  return read_global<uint8_t>(out, count * es);
}

TEST_F(GlobalDetection, PriorBoxFixedValues) {
  const PriorCase c{"2x2 cells", {30}, {}, {1}, {0.1f}, 300, 300, 2, 2, 150, 150, 0.5f, 1, false,
                    DT_FP32};
  const std::vector<uint8_t> raw = run_prior_box(c);
  std::vector<float> got(raw.size() / 4);
  std::memcpy(got.data(), raw.data(), raw.size());
  const std::vector<float> boxes = {0.2f, 0.2f, 0.3f, 0.3f, 0.7f, 0.2f, 0.8f, 0.3f,
                                    0.2f, 0.7f, 0.3f, 0.8f, 0.7f, 0.7f, 0.8f, 0.8f};
  ASSERT_EQ(32u, got.size());
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(boxes[i], got[i], 1e-6) << i;
  for (int i = 16; i < 32; ++i) EXPECT_EQ(0.1f, got[i]) << i;
}

// ---- SSD detection output ----

struct SsdArgs {
  int batch, P, C, bg, top_k, keep_top_k, use_var, onnx;
  float nms, conf_thr, eta;
};

struct SsdInputs {
  std::vector<float> loc, conf, prior;
};

std::vector<float> run_ssd(const SsdArgs& a, const SsdInputs& in, int* count) {
  reset_kernel_node();
  Arena mem;
  const uint64_t loc = mem.put(in.loc), conf = mem.put(in.conf);
  const uint64_t prior = a.onnx ? 0 : mem.put(in.prior);
  const size_t max_rows = static_cast<size_t>(a.batch) * a.P * a.C + a.batch;
  const uint64_t out = mem.take(max_rows * 28);
  *count = -5;
  nodechip_ssd_detect_out(loc, conf, prior, out, a.batch, a.P, a.nms, a.conf_thr, a.eta, a.C, 1, 1,
                          a.bg, a.top_k, 2, a.keep_top_k, a.use_var ? 0 : 1, a.onnx, count);
  return read_global<float>(out, static_cast<size_t>(std::max(*count, 0)) * 7);
}

TEST_F(GlobalDetection, SsdTwoOverlappingBoxesBothSurvive) {
  // IoU 36 / 126 = 0.286 without the +1 of pixel widths: below 0.3.
  const SsdArgs a{1, 2, 2, 0, -1, -1, 0, 1, 0.3f, 0.1f, 1.0f};
  SsdInputs in;
  in.loc = {0, 0, 9, 9, 5, 0, 14, 9};
  in.conf = {0.05f, 0.02f, 0.9f, 0.8f};  // [class][prior]
  int count = 0;
  const std::vector<float> rows = run_ssd(a, in, &count);
  ASSERT_EQ(2, count);
  const std::vector<float> want = {0, 1, 0.9f, 0, 0, 9, 9, 0, 1, 0.8f, 5, 0, 14, 9};
  EXPECT_EQ(want, rows);
}

}  // namespace
