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
#include "entry_only_records.h"
#include "kernel_test_util.h"
#include "tpu_kernel.h"

// Unlike the kernel function, this entry gets everything, global addresses included, from one
// record. SsdEntryAndControl uses it to check how that record is unpacked.
extern "C" int backend_api_ssd_detect_out(const void* param, int param_size, cmd_id_node* node);

namespace {

// Spacing of the test buffers in global memory; each buffer after the first starts on a multiple
// of it.
constexpr uint64_t kPage = 4096;

// Rounds up to a page: 1 becomes 4096, 4096 stays 4096 and 0 stays 0.
uint64_t round_page(uint64_t a) { return (a + kPage - 1) / kPage * kPage; }

// Consecutive global buffers from the start of global memory.
class Arena {
 public:
  // Every Arena starts at the same address, so buffers of a new one overlap those of an earlier
  // one. Results have to be read back before another Arena is filled.
  Arena() : next_(tpu_global_mem_get_start_addr()) {}
  // Returns the current position and then advances it. Counting an empty request as one byte gives
  // it a page of its own, so two buffers do not share an address. The memory is not cleared.
  uint64_t take(uint64_t bytes) {
    const uint64_t a = next_;
    next_ = round_page(next_ + std::max<uint64_t>(bytes, 1));
    return a;
  }
  template <typename T>
  uint64_t put(const std::vector<T>& v) {
    // The size is in bytes of T. An empty vector still receives an address but copies nothing.
    const uint64_t a = take(v.size() * sizeof(T));
    if (!v.empty()) std::memcpy(tpu_global_mem_addr(a), v.data(), v.size() * sizeof(T));
    return a;
  }

 private:
  uint64_t next_;
};

// Copies results out of the model's memory, so the returned vector stays valid when a later case
// overwrites the buffers.
template <typename T>
std::vector<T> read_global(uint64_t addr, size_t count) {
  std::vector<T> v(count);
  if (count != 0) std::memcpy(v.data(), tpu_global_mem_addr(addr), count * sizeof(T));
  return v;
}

// Describes a tensor by address and shape alone; all other fields, the data type among them, stay
// 0.
local_tensor_spec global_tensor(uint64_t addr, std::vector<int> shape) {
  local_tensor_spec t;
  std::memset(&t, 0, sizeof(t));
  t.addr = addr;
  t.dims = static_cast<int32_t>(shape.size());
  for (size_t i = 0; i < shape.size(); ++i) t.shape[i] = shape[i];
  return t;
}

class GlobalDetection : public OnCmodel {};

// ---- Prior boxes ----

struct PriorCase {
  std::string name;
  // max_sizes is either empty or as long as min_sizes, since the model pairs them by index.
  // variances has one value for all four coordinates or four separate ones.
  std::vector<float> min_sizes, max_sizes, ratios, variances;
  int img_w, img_h, layer_w, layer_h;
  // Steps are in image pixels and offset is in cells, so a centre is (cell + offset) * step /
  // image size. thresh matters for INT8 output, where values are scaled by 128 / thresh.
  float step_w, step_h, offset, thresh;
  bool clip;
  data_type_t odtype;
};

// Each minimum size yields one prior per listed ratio, plus one if maximum sizes exist. Sizes {30}
// and {60} with ratios {1, 2} give 1 * (2 + 1) = 3. Ratios within 1e-6 of 1 still count here; the
// model fills the slots they leave over with zero-sized boxes.
int prior_count(const PriorCase& c) {
  return static_cast<int>(c.min_sizes.size()) *
         static_cast<int>(c.ratios.size() + (c.max_sizes.empty() ? 0 : 1));
}

// Runs the kernel; returns the output as raw bytes.
std::vector<uint8_t> run_prior_box(const PriorCase& c) {
  // Each kernel run starts from a fresh command node, so the cases do not build on one another.
  reset_kernel_node();
  Arena mem;
  const int np = prior_count(c);
  // Two halves of equal size, first the boxes and then the variances, with four numbers per prior
  // and cell. 2ull makes the product 64-bit.
  const uint64_t count = 2ull * c.layer_h * c.layer_w * np * 4;
  const int es = c.odtype == DT_FP32 ? 4 : 1;
  // Extra buffer passed as the first address for INT8 output. For FP32 that argument is the output
  // address itself.
  const uint64_t table = mem.take((2ull * np * std::max(c.layer_h, c.layer_w) + 4) * 4);
  const uint64_t out = mem.take(count * es);
  // The pattern lets unwritten output bytes show up in the comparison.
  std::memset(tpu_global_mem_addr(out), 0x5A, count * es);
  // The false before odtype asks for priors to be computed; the precomputed cases further down
  // pass true there and give their data in the first address.
  nodechip_prior_box(c.odtype == DT_FP32 ? out : table, out, c.min_sizes.data(), c.max_sizes.data(),
                     c.ratios.data(), c.variances.data(), c.step_h, c.step_w, c.offset, c.thresh,
                     static_cast<int>(c.min_sizes.size()), static_cast<int>(c.max_sizes.size()),
                     static_cast<int>(c.ratios.size()), static_cast<int>(c.variances.size()),
                     c.img_h, c.img_w, c.layer_h, c.layer_w, np, c.clip, false, c.odtype);
  return read_global<uint8_t>(out, count * es);
}

// By hand: the first centre is 0.5 * 150 / 300 = 0.25 and the half side 30 / 600 = 0.05, so the
// box runs from 0.2 to 0.3. The second cell is centred at 0.75 and gives 0.7 to 0.8.
TEST_F(GlobalDetection, PriorBoxFixedValues) {
  const PriorCase c{"2x2 cells", {30}, {},  {1},  {0.1f}, 300,   300,    2,
                    2,           150,  150, 0.5f, 1,      false, DT_FP32};
  const std::vector<uint8_t> raw = run_prior_box(c);
  std::vector<float> got(raw.size() / 4);
  // Copying the bytes avoids reading a byte buffer through a float pointer.
  std::memcpy(got.data(), raw.data(), raw.size());
  // Cells are in row order with x running fastest, so the second box differs from the first in x
  // only.
  const std::vector<float> boxes = {0.2f, 0.2f, 0.3f, 0.3f, 0.7f, 0.2f, 0.8f, 0.3f,
                                    0.2f, 0.7f, 0.3f, 0.8f, 0.7f, 0.7f, 0.8f, 0.8f};
  ASSERT_EQ(32u, got.size());
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(boxes[i], got[i], 1e-6) << i;
  // The single variance is repeated for all four coordinates of the 4 cells, 16 values. They are
  // stored without arithmetic, so equality can be exact.
  for (int i = 16; i < 32; ++i) EXPECT_EQ(0.1f, got[i]) << i;
}

// ---- SSD detection output ----

struct SsdArgs {
  // Negative values switch a rule off: bg -1 means that no class is skipped, top_k -1 and
  // keep_top_k -1 that nothing is cut. keep_top_k 0 is different and removes every detection.
  int batch, P, C, bg, top_k, keep_top_k, use_var, onnx;
  // A score must be above conf_thr, not equal to it. With eta below 1 the overlap threshold is
  // multiplied by eta after each kept box for as long as it is above 0.5.
  float nms, conf_thr, eta;
};

// The layout depends on onnx. Scores are [batch][prior][class] with priors and
// [batch][class][prior] without; loc holds offsets in the first form and finished corners in the
// second. prior holds all boxes and then all variances.
struct SsdInputs {
  std::vector<float> loc, conf, prior;
};

// Runs one detection and returns its rows, 7 floats each: image, label, score and four corners.
// count receives what the kernel reported.
std::vector<float> run_ssd(const SsdArgs& a, const SsdInputs& in, int* count) {
  reset_kernel_node();
  Arena mem;
  const uint64_t loc = mem.put(in.loc), conf = mem.put(in.conf);
  const uint64_t prior = a.onnx ? 0 : mem.put(in.prior);
  // Upper bound on the rows: every prior in every class, plus one per image for the rows of -1
  // that stand for a batch without detections. A row takes 7 * 4 = 28 bytes.
  const size_t max_rows = static_cast<size_t>(a.batch) * a.P * a.C + a.batch;
  const uint64_t out = mem.take(max_rows * 28);
  *count = -5;
  // The flag is inverted on the way: the kernel is told whether variances are already in the
  // target, while use_var says whether to multiply by them.
  nodechip_ssd_detect_out(loc, conf, prior, out, a.batch, a.P, a.nms, a.conf_thr, a.eta, a.C, 1, 1,
                          a.bg, a.top_k, 2, a.keep_top_k, a.use_var ? 0 : 1, a.onnx, count);
  // If count is still the negative preset, the size is taken as 0 instead of turning into a huge
  // unsigned number.
  return read_global<float>(out, static_cast<size_t>(std::max(*count, 0)) * 7);
}

// The suppression rule in both layouts: the overlap must exceed the
// threshold to suppress, and a zero-area box is a candidate like any other.
// The spread layout is forced by 101 far-off boxes of a third class.
struct FixedSsd {
  const char* name;
  std::vector<float> boxes;           // corners per prior
  std::vector<float> class1, class2;  // scores per prior
  float nms;
  // The image index is left out here, so a row has 6 values and the number of rows is size / 6.
  std::vector<float> want;  // label, score, corners per row
};

// Each hand case runs twice and must give the same rows. In the equality case the boxes 2x1 and
// 1x1 share an area of 1 out of a union of 2, exactly the threshold 0.5, so both stay.
TEST_F(GlobalDetection, SsdSuppressionRuleInBothLayouts) {
  // clang-format off
  const std::vector<FixedSsd> cases = {
      // IoU 36 / 126 = 0.286 without the +1 of pixel widths: below 0.3.
      {"two boxes of IoU 0.286 at threshold 0.3", {0, 0, 9, 9, 5, 0, 14, 9}, {0.9f, 0.8f}, {0, 0}, 0.3f,
       {1, 0.9f, 0, 0, 9, 9, 1, 0.8f, 5, 0, 14, 9}},
      {"identical boxes", {0, 0, 4, 4, 0, 0, 4, 4}, {0.9f, 0.8f}, {0, 0}, 0.45f,
       {1, 0.9f, 0, 0, 4, 4}},
      {"overlap equal to the threshold keeps the box", {0, 0, 2, 1, 0, 0, 1, 1}, {0.9f, 0.8f}, {0, 0}, 0.5f,
       {1, 0.9f, 0, 0, 2, 1, 1, 0.8f, 0, 0, 1, 1}},
      {"zero-area boxes are candidates", {3, 3, 3, 5, 0, 0, 4, 4, 1, 1, 1, 1}, {0.7f, 0, 0},
       {0, 0.9f, 0.6f}, 0.3f,
       {1, 0.7f, 3, 3, 3, 5, 2, 0.9f, 0, 0, 4, 4, 2, 0.6f, 1, 1, 1, 1}},
  };
  // clang-format on
  for (const FixedSsd& c : cases) {
    for (bool spread : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (spread ? ", spread layout" : ", lane layout"));
      const int n = static_cast<int>(c.class1.size()), fill = spread ? 101 : 0, P = n + fill;
      SsdInputs in;
      in.loc = c.boxes;
      // The filler boxes are 1 wide and start 3 apart from x = 100. They overlap neither each
      // other nor the hand boxes, which end at 14, so all 101 survive suppression.
      for (int i = 0; i < fill; ++i)
        in.loc.insert(in.loc.end(), {100.0f + 3 * i, 100, 101.0f + 3 * i, 101});
      // The fillers get class 3 for themselves, so they cannot influence suppression in classes 1
      // and 2.
      const int C = spread ? 4 : 3;
      in.conf.assign(static_cast<size_t>(C) * P, 0.0f);  // [class][prior]
      // Scores are stored class by class, so class 1 starts at P and class 2 at 2 * P. Class 0 is
      // the background and stays 0.
      std::copy(c.class1.begin(), c.class1.end(), in.conf.begin() + P);
      std::copy(c.class2.begin(), c.class2.end(), in.conf.begin() + 2 * P);
      // Within class 3 the hand boxes come first and keep score 0; the fillers after them get 0.5,
      // above the threshold 0.1.
      for (int i = 0; i < fill; ++i) in.conf[3 * P + n + i] = 0.5f;
      const SsdArgs a{1, P, C, 0, -1, -1, 0, 1, c.nms, 0.1f, 1.0f};
      int count = 0;
      const std::vector<float> rows = run_ssd(a, in, &count);
      // An ASSERT, because the loop below indexes count rows. The filler rows are counted here and
      // then left out of the comparison.
      ASSERT_EQ(static_cast<int>(c.want.size()) / 6 + fill, count);
      std::vector<float> got;
      for (int r = 0; r < count; ++r) {
        if (rows[7 * r + 1] == 3) continue;
        EXPECT_EQ(0, rows[7 * r]);
        got.insert(got.end(), rows.begin() + 7 * r + 1, rows.begin() + 7 * r + 7);
      }
      // Exact comparison works because corners and scores are handed through without decoding.
      EXPECT_EQ(c.want, got);
    }
  }
}

// The exported entry and the dynamic runtime's control reach the kernel
// with the record's fields and the tensors' shapes; the control gets the
// row count in the slot after its spec.
TEST_F(GlobalDetection, SsdEntryAndControl) {
  // One Arena serves both halves, so the second call cannot overwrite its own inputs, though it
  // does reuse the output buffer.
  Arena mem;
  const std::vector<float> boxes = {0, 0, 9, 9, 5, 0, 14, 9};
  const uint64_t loc = mem.put(boxes);
  // Scores by class: 0.05 and 0.02 belong to the background, 0.9 and 0.8 to class 1.
  const uint64_t conf = mem.put(std::vector<float>{0.05f, 0.02f, 0.9f, 0.8f});
  const uint64_t out = mem.take(64 * 28);
  // Starts zeroed, so addr[2], the slot between scores and output, stays 0; this half has no
  // priors.
  ssd_detect_out_param_t rec{};
  rec.addr[0] = loc;
  rec.addr[1] = conf;
  rec.addr[3] = out;
  // batch, priors, classes, location classes, share, background, top_k,
  // code, keep_top_k, variance in target; thresholds nms, confidence, eta.
  const int32_t params[10] = {1, 2, 2, 1, 1, 0, -1, 2, -1, 0};
  std::memcpy(rec.params, params, sizeof(params));
  rec.thresholds[0] = 0.3f;
  rec.thresholds[1] = 0.1f;
  rec.thresholds[2] = 1.0f;
  rec.last = 1;
  cmd_id_node node{};
  ASSERT_EQ(0, backend_api_ssd_detect_out(&rec, sizeof(rec), &node));
  const std::vector<float> want = {0, 1, 0.9f, 0, 0, 9, 9, 0, 1, 0.8f, 5, 0, 14, 9};
  EXPECT_EQ(want, read_global<float>(out, 14));

  // The control: decoded priors, num_priors from the prior tensor's last
  // dimension. Zero offsets give the priors back; the third prior scores
  // below the threshold.
  reset_kernel_node();
  // Three boxes followed by three groups of variances, 24 floats. With the shape {1, 2, 12} the
  // last dimension divided by 4 gives 3 priors.
  const uint64_t prior = mem.put(
      std::vector<float>{0.1f, 0.1f, 0.3f, 0.3f, 0.5f, 0.5f, 0.9f, 0.7f, 0.0f, 0.0f, 1.0f, 1.0f,
                         0.1f, 0.1f, 0.2f, 0.2f, 0.1f, 0.1f, 0.2f, 0.2f, 0.1f, 0.1f, 0.2f, 0.2f});
  // A zero offset decodes to the prior itself: the centre does not move and exp(0) = 1 keeps the
  // size.
  const uint64_t offs = mem.put(std::vector<float>(12, 0.0f));
  // Here each prior's background and class 1 scores lie together, so class 1 has 0.6, 0.7 and
  // 0.05.
  const uint64_t scores = mem.put(std::vector<float>{0.1f, 0.6f, 0.2f, 0.7f, 0.9f, 0.05f});
  struct {
    ssd_detect_out_spec_t spec;
    int32_t count;
  } buf{};
  // The control writes the count behind the spec, so the struct must have no padding between the
  // two.
  static_assert(sizeof(buf) == 48, "the control's copy: spec and count slot");
  buf.spec = {2, 1, 0, 2, 0, -1, 0.5f, 0.45f, 1.0f, -1, 0};
  // A value the control would not produce, which shows whether the slot was written at all.
  buf.count = -7;
  const local_tensor_spec in[3] = {global_tensor(offs, {1, 3, 4}), global_tensor(scores, {1, 3, 2}),
                                   global_tensor(prior, {1, 2, 12})};
  const local_tensor_spec outs[1] = {global_tensor(out, {1, 1, 2, 7})};
  api_ssd_detect_out(in, outs, &buf);
  ASSERT_EQ(2, buf.count);
  const std::vector<float> rows = read_global<float>(out, 14);
  // Rows are ordered by score, so the second prior comes first. Decoding does float arithmetic,
  // hence the tolerance.
  const std::vector<float> want2 = {0, 1, 0.7f, 0.5f, 0.5f, 0.9f, 0.7f,
                                    0, 1, 0.6f, 0.1f, 0.1f, 0.3f, 0.3f};
  for (int i = 0; i < 14; ++i) EXPECT_NEAR(want2[i], rows[i], 1e-6) << i;
}

// Refusals end with one line and a non-zero status; those that keep the
// kernels inside their memories hold with the assertion switch off.
TEST_F(GlobalDetection, Refusals) {
  const uint64_t base = tpu_global_mem_get_start_addr();
  // Calls the kernel with one shared address and, should it return, exits with status 0. A refusal
  // that does not happen is then reported as a wrong exit status.
  auto ssd = [&](int top_k, int share, int code, int P, int C, int keep) {
    nodechip_ssd_detect_out(base, base, base, base, 1, P, 0.5f, 0.1f, 1.0f, C, 1, share, 0, top_k,
                            code, keep, 0, 0, nullptr);
    std::exit(0);
  };
  for (bool off : {false, true}) {
    SCOPED_TRACE(off ? "switch off" : "switch on");
    // The switch is changed inside the statement EXPECT_EXIT runs, so it affects that child
    // process and the parent keeps its setting.
    auto child = [&](auto&& run) {
      if (off) forbid_atomic_cmodel_assert();
      IN_CHILD(run());
    };
    // 1001 is the first value above the limit. The [0-9]+ in the pattern stands for the source
    // line, which may change freely.
    EXPECT_EXIT(child([&] { ssd(1001, 1, 2, 64, 2, -1); }), testing::ExitedWithCode(kAssertStatus),
                "nodechip_ssd_detect_out: [0-9]+: top_k <= 1000\nASSERT info: none.");
    EXPECT_EXIT(child([&] { ssd(10, 0, 2, 64, 2, -1); }), testing::ExitedWithCode(kAssertStatus),
                "share_location 0 \\(a box per class\\) is not supported");
    EXPECT_EXIT(child([&] { ssd(10, 1, 1, 64, 2, -1); }), testing::ExitedWithCode(kAssertStatus),
                "box coding 1 is not supported");
    // The detections' arrays alone would fill L2 SRAM; 4000 class planes
    // of one prior per lane do not fit local memory.
    EXPECT_EXIT(child([&] { ssd(10, 1, 2, 64, 2, 200000); }),
                testing::ExitedWithCode(kAssertStatus),
                ": 0\nASSERT info: ssd detect out: 64 priors");
    EXPECT_EXIT(child([&] { ssd(10, 1, 2, 64, 4000, -1); }), testing::ExitedWithCode(kAssertStatus),
                "ssd detect out: 4000 classes do not fit local memory");
  }
  {
    // Four classes that all pass on 64 priors: more candidates than the
    // image's lists hold.
    AssertSwitchOff off;
    // This case needs real data, since the refusal depends on how many scores pass. Four classes
    // over 64 priors make 256 candidates against the 192 of the message, and top_k -1 cuts none of
    // them.
    Arena mem;
    const uint64_t loc = mem.put(std::vector<float>(64 * 4, 0.0f));
    std::vector<float> pr;
    // 64 identical boxes, then in the next loop as many sets of variances, in the order the prior
    // buffer requires.
    for (int i = 0; i < 64; ++i) pr.insert(pr.end(), {0.1f, 0.1f, 0.3f, 0.3f});
    for (int i = 0; i < 64; ++i) pr.insert(pr.end(), {0.1f, 0.1f, 0.2f, 0.2f});
    const uint64_t prior = mem.put(pr);
    const uint64_t conf = mem.put(std::vector<float>(64 * 5, 0.9f));
    const uint64_t out = mem.take(64 * 5 * 28);
    EXPECT_EXIT(IN_CHILD(nodechip_ssd_detect_out(loc, conf, prior, out, 1, 64, 0.5f, 0.1f, 1.0f, 5,
                                                 1, 1, 0, -1, 2, -1, 0, 0, nullptr)),
                testing::ExitedWithCode(kAssertStatus),
                "ssd detect out: image 0 has more than 192 candidates");
  }
  const float mins[1] = {30}, ratios[2] = {1, 2}, var[1] = {0.1f};
  // One minimum size and two ratios mean 2 priors, so np = 3 below contradicts the sizes. As
  // above, returning normally ends with status 0 and fails the expectation.
  auto prior_box = [&](int H, int W, int np, data_type_t dt) {
    nodechip_prior_box(base, base + (1 << 20), mins, nullptr, ratios, var, 10, 10, 0.5f, 1, 1, 0, 2,
                       1, 300, 300, H, W, np, false, false, dt);
    std::exit(0);
  };
  {
    AssertSwitchOff off;
    EXPECT_EXIT(IN_CHILD(prior_box(2, 2, 2, DT_INT16)), testing::ExitedWithCode(kAssertStatus),
                "prior_box_core: [0-9]+: odtype == DT_FP32 \\|\\| odtype == DT_INT8");
    EXPECT_EXIT(IN_CHILD(prior_box(600, 200, 2, DT_FP32)), testing::ExitedWithCode(kAssertStatus),
                "prior_box_core: [0-9]+: 2 \\* n \\* local_stride.n \\* itype_size < \\(1<<18\\)");
    EXPECT_EXIT(IN_CHILD(prior_box(2, 2, 3, DT_FP32)), testing::ExitedWithCode(kAssertStatus),
                "nodechip_prior_box: [0-9]+: num_priors == num_priors_");
  }
}

// ---- Many cases against the numpy models ----

const char kOracle[] = R"PY(
f32 = np.float32

def prior_box(d, p):
    H, W = p['layer_h'], p['layer_w']
    mins = rd(d, 'min.raw', f32)
    maxs = rd(d, 'max.raw', f32)
    ratios = rd(d, 'ratio.raw', f32)
    var = rd(d, 'var.raw', f32)
    img_w, img_h = p['img_w'], p['img_h']
    step_w, step_h, offset, thresh = [rd(d, n + '.raw', f32)[0] for n in ('step_w', 'step_h', 'offset', 'thresh')]
    extra = [r for r in ratios if abs(float(r) - 1.0) >= 1e-6]
    half = []
    for i, m in enumerate(mins):
        group = []
        group.append((m / f32(2 * img_w), m / f32(2 * img_h)))
        if len(maxs):
            s = np.sqrt(f32(m * maxs[i]))
            group.append((s / f32(2 * img_w), s / f32(2 * img_h)))
        for r in extra:
            sr = np.sqrt(float(r))
            group.append((f32((1.0 / (2.0 * img_w)) * (float(m) * sr)),
                          f32((1.0 / (2.0 * img_h)) * (float(m) / sr))))
        per = len(ratios) + (1 if len(maxs) else 0)
        group += [(f32(0), f32(0))] * (per - len(group))
        half += group
    NP = len(half)
    cx = (np.arange(W, dtype=f32) + offset) * f32(step_w / f32(img_w))
    cy = (np.arange(H, dtype=f32) + offset) * f32(step_h / f32(img_h))
    out = np.zeros((2, H, W, NP, 4), f32)
    for j, (hw, hh) in enumerate(half):
        out[0, :, :, j, 0] = cx[None, :] + (-hw)
        out[0, :, :, j, 1] = cy[:, None] + (-hh)
        out[0, :, :, j, 2] = cx[None, :] + hw
        out[0, :, :, j, 3] = cy[:, None] + hh
    if p['clip']:
        out[0] = np.minimum(np.maximum(out[0], f32(0)), f32(1))
    out[1] = var if len(var) == 4 else var[0]
    if p['has_dim']:
        out = rd(d, 'in.raw', f32).reshape(out.shape)
    if p['int8']:
        v = out * f32(f32(128) / thresh) + f32(0.5)
        v = np.minimum(np.maximum(v, f32(-128)), f32(127))
        want = np.floor(v).astype(np.int8)
        got = rd(d, 'out.raw', np.int8).reshape(want.shape)
        bad = np.argwhere(got != want)
        return '' if len(bad) == 0 else 'at %r: got %d want %d' % (bad[0], got[tuple(bad[0])], want[tuple(bad[0])])
    got = rd(d, 'out.raw', f32).reshape(out.shape)
    bad = np.argwhere(got != out)
    return '' if len(bad) == 0 else 'at %r: got %r want %r' % (bad[0], got[tuple(bad[0])], out[tuple(bad[0])])

# Overlap inter / union above t, without +1 on widths and heights.
def overlaps(a, b, t):
    iw = np.maximum(np.minimum(a[2], b[2]) - np.maximum(a[0], b[0]), f32(0))
    ih = np.maximum(np.minimum(a[3], b[3]) - np.maximum(a[1], b[1]), f32(0))
    inter = iw * ih
    union = np.maximum((a[2] - a[0]) * (a[3] - a[1]) + (b[2] - b[0]) * (b[3] - b[1]) - inter, f32(1e-6))
    return inter > t * union

def ssd(d, p):
    B, P, C = p['batch'], p['P'], p['C']
    thr, nms, eta = [rd(d, n + '.raw', f32)[0] for n in ('thr', 'nms', 'eta')]
    K, top_k, bg = p['keep_top_k'], p['top_k'], p['bg']
    loc = rd(d, 'loc.raw', f32).reshape(B, P, 4)
    conf = rd(d, 'conf.raw', f32)
    rows = []
    for b in range(B):
        if K == 0:
            continue
        if p['onnx']:
            boxes = loc[b]
            sc = conf.reshape(B, C, P)[b]
        else:
            pr = rd(d, 'prior.raw', f32).reshape(2, P, 4)
            pb, pv = pr[0], pr[1]
            off = loc[b] * pv if p['use_var'] else loc[b].copy()
            pw, ph = pb[:, 2] - pb[:, 0], pb[:, 3] - pb[:, 1]
            pcx, pcy = (pb[:, 0] + pb[:, 2]) * f32(0.5), (pb[:, 1] + pb[:, 3]) * f32(0.5)
            cx, cy = off[:, 0] * pw + pcx, off[:, 1] * ph + pcy
            w, h = np.exp(off[:, 2]) * pw, np.exp(off[:, 3]) * ph
            x1, y1 = cx + w * f32(-0.5), cy + h * f32(-0.5)
            boxes = np.stack([x1, y1, x1 + w, y1 + h], axis=1)
            sc = conf.reshape(B, P, C)[b].T
        dets = []
        for c in range(C):
            if c == bg:
                continue
            idx = np.nonzero(sc[c] > thr)[0]
            order = idx[np.argsort(-sc[c][idx], kind='stable')]
            if top_k >= 0:
                order = order[:top_k]
            kept, t = [], nms
            for i in order:
                if not any(overlaps(boxes[i], boxes[k], t) for k in kept):
                    kept.append(i)
                    if eta < 1 and t > 0.5:
                        t = f32(t * eta)
            dets += [(c, sc[c][i], boxes[i]) for i in kept]
        if K > 0 and len(dets) > K:
            dets = sorted(dets, key=lambda x: -x[1])[:K]
            dets = sorted(dets, key=lambda x: x[0])
        rows += [[b, c, s] + list(bx) for c, s, bx in dets]
    if not rows:
        rows = [[b] + [-1] * 6 for b in range(B)]
    want = np.array(rows, dtype=f32).reshape(-1, 7)
    got = rd(d, 'out.raw', f32).reshape(-1, 7)
    if got.shape != want.shape:
        return 'got %d rows, want %d' % (len(got), len(want))
    if (got[:, :3] != want[:, :3]).any():
        r = np.argwhere((got[:, :3] != want[:, :3]).any(axis=1))[0][0]
        return 'row %d: got %r want %r' % (r, got[r], want[r])
    if not np.allclose(got[:, 3:], want[:, 3:], rtol=1e-5, atol=1e-6):
        r = np.argwhere(~np.isclose(got[:, 3:], want[:, 3:], rtol=1e-5, atol=1e-6).all(axis=1))[0][0]
        return 'row %d: got %r want %r' % (r, got[r], want[r])
    return ''

fails = []
for d in sorted(x for x in os.listdir('.') if x.startswith('case')):
    p = params(d)
    msg = prior_box(d, p) if p['kind'] == 0 else ssd(d, p)
    if msg:
        fails.append(open(os.path.join(d, 'name.txt')).read() + ': ' + msg)
open('fails.txt', 'w').write('\n'.join(fails))
)PY";

// Scalars travel as raw FP32, so the model computes with exactly the kernel's bits and not with a
// decimal rounding of them.
void write_float(const OracleDir& dir, const std::string& name, float v) {
  dir.write(name, std::vector<float>{v});
}

// An INT8 example: with threshold 0.8 the scale is 160, so a variance of 0.1 becomes floor(16 +
// 0.5) = 16. With threshold 1 a coordinate of 1 gives 128.5 and is clamped to 127.
std::vector<PriorCase> prior_cases() {
  // clang-format off
  return {
      {"min 30 max 60 ratios 1 2, one cell", {30}, {60}, {1, 2}, {0.1f, 0.1f, 0.2f, 0.2f},
       300, 300, 1, 1, 300, 300, 0.5f, 1, false, DT_FP32},
      {"two sizes, flipped ratios, clip, 7x5 of 320x240", {40, 90}, {80, 150},
       {1, 2, 0.5f, 3, 1.0f / 3}, {0.1f, 0.1f, 0.2f, 0.2f}, 320, 240, 7, 5, 320.0f / 7, 48,
       0.5f, 1, true, DT_FP32},
      {"ratio 1.0000001 dropped, 1.1 kept", {50}, {}, {1.0000001f, 1.1f, 1}, {0.1f},
       200, 100, 3, 4, 66.666664f, 25, 0.25f, 1, false, DT_FP32},
      {"INT8, threshold 1, clip", {60}, {120}, {1, 2, 0.5f}, {0.1f}, 300, 300, 3, 3, 100, 100,
       0.5f, 1, true, DT_INT8},
      {"INT8, threshold 0.8, 10x10", {20, 45}, {}, {1, 3}, {0.1f, 0.1f, 0.2f, 0.2f}, 300, 300,
       10, 10, 30, 30, 0.5f, 0.8f, false, DT_INT8},
  };
  // clang-format on
}

// A detection run plus switches for its data. The defaults describe an ordinary case, so most rows
// give just the name and the arguments.
struct SsdCase {
  std::string name;
  SsdArgs a;
  int quiet_except = -1;     // >= 0: only this image has scores above 0.5
  bool edge_scores = false;  // some scores equal the threshold
  bool min_slices = false;   // the plan must slice the priors
};

// Some rows traced: threshold 0.6 with eta 0.5 drops to 0.3 after the first kept box and then
// stays there. When keep_top_k cuts, rows are chosen by score and afterwards put back in class
// order. With threshold -2 all 70 priors pass, yet 64 lanes with two slots each have 58 empty
// places, which must not appear as detections.
std::vector<SsdCase> ssd_cases() {
  // batch, P, C, bg, top_k, keep_top_k, use_var, onnx, nms, threshold, eta
  // clang-format off
  return {
      {"lane layout, scores at the threshold", {1, 100, 5, 0, 20, -1, 1, 0, 0.45f, 0.5f, 1.0f}, -1, true},
      {"lane layout, batch 4, keep_top_k re-sorted", {4, 150, 4, 0, 30, 10, 1, 0, 0.5f, 0.3f, 1.0f}},
      {"eta 0.5 with threshold 0.6, no background", {1, 120, 3, -1, 50, -1, 1, 0, 0.6f, 0.3f, 0.5f}},
      {"spread layout, top_k 1000, keep_top_k 50", {1, 300, 3, 0, 1000, 50, 1, 0, 0.5f, 0.2f, 1.0f}},
      {"spread layout, eta 0.5, batch 2", {2, 260, 2, 0, 200, -1, 1, 0, 0.7f, 0.2f, 0.5f}},
      {"variances in the target", {1, 96, 3, 2, 40, -1, 0, 0, 0.45f, 0.4f, 1.0f}},
      {"decoded boxes (ONNX layout)", {2, 90, 3, 0, 30, 12, 1, 1, 0.5f, 0.3f, 1.0f}},
      {"two slices, spread layout", {1, 5000, 2, 0, 300, 30000, 1, 0, 0.5f, 0.93f, 1.0f}, -1, false, true},
      {"two slices, lane layout, batch 4", {4, 5000, 3, 0, 60, 30000, 1, 0, 0.45f, 0.95f, 0.5f}, -1, false, true},
      {"only image 1 of 3 has detections", {3, 80, 3, 0, 20, -1, 1, 0, 0.5f, 0.5f, 1.0f}, 1},
      {"keep_top_k 0", {2, 64, 3, 0, 20, 0, 1, 0, 0.5f, 0.1f, 1.0f}},
      {"threshold -2 with padded lane slots", {1, 70, 2, 0, -1, -1, 1, 0, 0.5f, -2.0f, 1.0f}},
  };
  // clang-format on
}

// Priors with centres in (0.1, 0.9) and sides in (0.05, 0.4); offsets and
// distinct scores.
SsdInputs make_ssd_inputs(const SsdCase& c, std::mt19937& rng) {
  const SsdArgs& a = c.a;
  SsdInputs in;
  std::uniform_real_distribution<float> centre(0.1f, 0.9f), side(0.05f, 0.4f);
  std::normal_distribution<float> off(0.0f, 1.0f);
  // Appends one box as corners. The four values are separate declarators, so they are drawn in a
  // fixed order and a seed gives the same boxes each time.
  auto corners = [&](std::vector<float>* v) {
    const float x = centre(rng), y = centre(rng), w = side(rng), h = side(rng);
    v->insert(v->end(), {x - w / 2, y - h / 2, x + w / 2, y + h / 2});
  };
  if (a.onnx) {
    for (int i = 0; i < a.batch * a.P; ++i) corners(&in.loc);
    // Two identical boxes and a zero-area box in every image.
    for (int b = 0; b < a.batch; ++b) {
      // Box 1 becomes a copy of box 0, which suppression must remove if both pass in a class, and
      // box 2 gets its right edge moved onto its left one. An image therefore needs at least three
      // priors.
      float* img = &in.loc[static_cast<size_t>(b) * a.P * 4];
      std::copy(img, img + 4, img + 4);
      img[10] = img[8];
    }
  } else {
    for (int i = 0; i < a.batch * a.P * 4; ++i) in.loc.push_back(0.5f * off(rng));
    // One set of priors serves all the images of a batch; the offsets above are drawn per image.
    for (int i = 0; i < a.P; ++i) corners(&in.prior);
    for (int i = 0; i < a.P; ++i) in.prior.insert(in.prior.end(), {0.1f, 0.1f, 0.2f, 0.2f});
  }
  const int per_image = a.P * a.C;
  // Shuffled ranks from 1 to N divided by N + 1 give distinct scores strictly between 0 and 1.
  // Without ties the order by score is unique, so kernel and model cannot differ in how they break
  // them.
  std::vector<int> rank(static_cast<size_t>(a.batch) * per_image);
  std::iota(rank.begin(), rank.end(), 1);
  std::shuffle(rank.begin(), rank.end(), rng);
  in.conf.resize(rank.size());
  for (size_t i = 0; i < rank.size(); ++i) {
    float v = static_cast<float>(rank[i]) / static_cast<float>(rank.size() + 1);
    // Both score layouts put the image first, so i / per_image is the image number. The factor
    // keeps the other images below 0.4, under that case's threshold of 0.5.
    if (c.quiet_except >= 0 && static_cast<int>(i) / per_image != c.quiet_except) v *= 0.4f;
    in.conf[i] = v;
  }
  // Every seventh score is set exactly to the threshold and must be rejected. The ties this
  // creates do no harm, because none of them becomes a candidate.
  if (c.edge_scores)
    for (size_t i = 0; i < in.conf.size(); i += 7) in.conf[i] = a.conf_thr;
  return in;
}

// The slices of the kernel's plan, for the cases that must exercise them.
int plan_slices_of(int P, int C, int K) {
  auto A = [](int64_t x) { return (x + 63) / 64 * 64; };
  // L is the number of lanes in use and p the priors in each, rounded up: 5000 priors give 64 and
  // 79.
  const int64_t L = std::min(P, 64), p = (P + L - 1) / L;
  const int64_t l2 = 5 * A(4 * A(3 * int64_t{P})) + 7 * A(8 * L * p) + 14 * A(4 * int64_t{K});
  // For 5000 priors and keep_top_k 30000 the sum is 300800 + 283136 + 1680000 = 2263936. Divided
  // by 2076672 that is 1, so the plan has 2 slices. Most of it comes from keep_top_k, which is why
  // the slicing rows set it so high.
  return static_cast<int>(l2 / 0x1FB000 + 1);
}

TEST_F(GlobalDetection, PriorBoxAndSsdMatchNumpyModels) {
  REQUIRE_NUMPY();
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  // Prior and detection cases share one numbering, so their directories stay distinct; the kind
  // key tells the oracle which model to use.
  int index = 0;
  auto case_dir = [&](const std::string& name, const std::string& params) {
    const std::string cd = oracle_case_dir(index++);
    // EXPECT rather than ASSERT, because the lambda returns a string and a fatal assertion needs a
    // void function.
    EXPECT_EQ(0, mkdir(dir.path(cd).c_str(), 0700));
    dir.write_text(cd + "name.txt", name);
    dir.write_text(cd + "params.txt", params);
    return cd;
  };
  auto write_prior_params = [&](const std::string& cd, const PriorCase& c) {
    dir.write(cd + "min.raw", c.min_sizes);
    dir.write(cd + "max.raw", c.max_sizes);
    dir.write(cd + "ratio.raw", c.ratios);
    dir.write(cd + "var.raw", c.variances);
    write_float(dir, cd + "step_w.raw", c.step_w);
    write_float(dir, cd + "step_h.raw", c.step_h);
    write_float(dir, cd + "offset.raw", c.offset);
    write_float(dir, cd + "thresh.raw", c.thresh);
  };
  // Integers and flags go into the text file under the names the oracle looks up, while the floats
  // are written separately as raw files.
  auto prior_params = [](const PriorCase& c, int has_dim) {
    return "kind 0\nlayer_h " + std::to_string(c.layer_h) + "\nlayer_w " +
           std::to_string(c.layer_w) + "\nimg_w " + std::to_string(c.img_w) + "\nimg_h " +
           std::to_string(c.img_h) + "\nclip " + std::to_string(c.clip) + "\nint8 " +
           std::to_string(c.odtype == DT_INT8) + "\nhas_dim " + std::to_string(has_dim) + "\n";
  };
  for (const PriorCase& c : prior_cases()) {
    const std::string cd = case_dir(c.name, prior_params(c, 0));
    write_prior_params(cd, c);
    // The kernel runs while this argument is evaluated, and its raw bytes are stored. The int8 key
    // tells the oracle how to read them.
    dir.write(cd + "out.raw", run_prior_box(c));
  }
  // Precomputed priors: copied (FP32) or quantised (INT8).
  std::mt19937 rng(9104);
  for (data_type_t dt : {DT_FP32, DT_INT8}) {
    // Needed here because this loop calls the kernel directly, without run_prior_box, which does
    // the reset otherwise.
    reset_kernel_node();
    PriorCase c{dt == DT_FP32 ? "precomputed FP32" : "precomputed INT8, threshold 2",
                {30},
                {},
                {1, 2},
                {0.1f},
                300,
                300,
                3,
                2,
                100,
                150,
                0.5f,
                2.0f,
                false,
                dt};
    const int np = prior_count(c);
    // The range goes past the threshold 2 so that INT8 saturates: 2.5 * 64 = 160 is clamped to
    // 127.
    std::uniform_real_distribution<float> u(-2.5f, 2.5f);
    std::vector<float> given(2ull * c.layer_h * c.layer_w * np * 4);
    for (float& v : given) v = u(rng);
    Arena mem;
    const uint64_t src = mem.put(given);
    const uint64_t out = mem.take(given.size() * 4);
    // The sizes and ratios still matter, since num_priors must agree with them even when the
    // priors are given. A null pointer goes with the count 0 of maximum sizes.
    nodechip_prior_box(src, out, c.min_sizes.data(), nullptr, c.ratios.data(), c.variances.data(),
                       c.step_h, c.step_w, c.offset, c.thresh, 1, 0, 2, 1, c.img_h, c.img_w,
                       c.layer_h, c.layer_w, np, false, true, dt);
    const std::string cd = case_dir(c.name, prior_params(c, 1));
    write_prior_params(cd, c);
    dir.write(cd + "in.raw", given);
    // INT8 output fills the first quarter of the buffer, so only one byte per value is read back.
    dir.write(cd + "out.raw", read_global<uint8_t>(out, given.size() * (dt == DT_FP32 ? 4 : 1)));
  }
  for (const SsdCase& c : ssd_cases()) {
    const SsdArgs& a = c.a;
    // Guards the purpose of these rows: if their sizes are changed so that one slice suffices, the
    // test says so instead of passing without any slicing.
    if (c.min_slices) {
      EXPECT_LE(2, plan_slices_of(a.P, a.C, a.keep_top_k)) << c.name;
    }
    const SsdInputs in = make_ssd_inputs(c, rng);
    int count = 0;
    const std::vector<float> rows = run_ssd(a, in, &count);
    const std::string cd =
        case_dir(c.name, "kind 1\nbatch " + std::to_string(a.batch) + "\nP " + std::to_string(a.P) +
                             "\nC " + std::to_string(a.C) + "\nbg " + std::to_string(a.bg) +
                             "\ntop_k " + std::to_string(a.top_k) + "\nkeep_top_k " +
                             std::to_string(a.keep_top_k) + "\nuse_var " +
                             std::to_string(a.use_var) + "\nonnx " + std::to_string(a.onnx) + "\n");
    write_float(dir, cd + "thr.raw", a.conf_thr);
    write_float(dir, cd + "nms.raw", a.nms);
    write_float(dir, cd + "eta.raw", a.eta);
    dir.write(cd + "loc.raw", in.loc);
    dir.write(cd + "conf.raw", in.conf);
    // Empty for decoded boxes, where the oracle does not open it.
    dir.write(cd + "prior.raw", in.prior);
    // The vector already has the length the kernel reported, so the oracle notices a wrong row
    // count from the file size, before it compares labels, scores and corners.
    dir.write(cd + "out.raw", rows);
  }
  ASSERT_TRUE(dir.run(kOracle)) << "the oracle failed";
  const std::vector<char> text = dir.read<char>("fails.txt");
  // The text names each failing case with its first difference, and comparing it with an empty
  // string prints all of them at once.
  EXPECT_EQ("", std::string(text.begin(), text.end()));
}

}  // namespace
