// The global 2-D pooling entry and kernels on the C model: the slice-plan
// searches against a Python transcription of their rules, the special
// cases of the float wrapper, and the fatal paths of entry and wrappers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "backend_kernels.h"
#include "backend_test_util.h"
#include "conv_mm_test_util.h"
#include "global_kernel_test_util.h"
#include "kernel_test_util.h"
#include "layer_param_records.h"
#include "tpu_kernel.h"

extern "C" int backend_api_pooling_global(const void* param, int param_size,
                                          const local_tensor_spec* in,
                                          const local_tensor_spec* out, cmd_id_node* node);

namespace {

using namespace global_kernel_test;

// The searches written out again in float32, as the kernels compute them.
const char kPlanOracle[] = R"PY(
LMS, BANKS, NPU = 256 * 1024, 16, 64
f = np.float32
SIZES = {0: 1, 1: 1, 3: 2, 5: 4, 6: 2, 7: 2, 8: 4, 9: 4, 11: 2}

def feat(h, w, dt):
    sz = SIZES[dt]
    eu = 64 // sz
    return -(-(h * w) // eu) * eu * sz

def out_size(h, pb, pa, k, s, mode):
    t = h + pb + pa - k
    q = t // s
    o = q + 1
    if t % s != 0 and (mode == 1 or (mode == 2 and s * (q + 1) < h + pb)):
        o += 1
    return o

def float_split(n, c, h, w, oh, ow, kh, kw, ph, pw, sh, dt):
    if ph > kh or pw > kw:
        return None
    isz, osz = feat(h, w, dt), feat(oh, ow, dt)
    mx = max(isz, osz)
    s = f(1) if sh < 3 else f(1) / f(sh - 1)
    r = max(f(ow) / f(w) * max(s, f(oh) / f(h)), f(osz) / f(isz))
    ratio = f(2) / (r + f(2))
    ib = max(1, int(f(BANKS) * ratio) // 2)
    D = f(LMS // mx) * f(ib) / f(BANKS)
    C = -(-(n * c) // NPU)
    if f(C) <= D or D >= 1:
        return (max(int(D) * NPU, NPU), oh * sh, ratio)
    buf = ib * LMS // BANKS
    rows = int(f(h) * D)
    if feat(rows, w, dt) < buf:
        rows -= 1
    if rows < kh:
        return None
    return (NPU, ((rows - kh) // sh + 1) * sh, ratio)

def fix8b_split(n, c, h, w, kh, kw, ph, pha, pw, pwa, sh, odt, idt, mode):
    if ph > kh or pha > kh or pw > kw or pwa > kw:
        return None
    oh = out_size(h, ph, pha, kh, sh, mode)
    mx = max(feat(h, w, idt), feat(oh, oh, odt))
    ib = max(1, int(f(BANKS) * f(0.5)) // 2)
    D = f(LMS // mx) * f(ib) / f(BANKS)
    C = -(-(n * c) // NPU)
    if f(C) <= D:
        return (NPU * (C // 8) or NPU, oh * sh, f(0.5))
    if D >= 1:
        return (NPU * int(D), oh * sh, f(0.5))
    q = (int(f(h) * D * f(0.98)) - kh) // sh
    if q < 0:
        return None
    return (NPU, (q + 1) * sh, f(0.5))

fails = []
for line in open('cases.txt').read().splitlines():
    name, kind, args, got = line.split('|')
    a = [int(x) for x in args.split()]
    want = float_split(*a) if kind == 'float' else fix8b_split(*a)
    want = 'none' if want is None else '%d %d %.9g' % (want[0], want[1], want[2])
    if got != want:
        fails.append('%s: got %s want %s' % (name, got, want))
open('fails.txt', 'w').write('\n'.join(fails))
)PY";

struct FloatSplitCase {
  const char* name;
  int n, c, h, w, oh, ow, kh, kw, pad_h, pad_w, stride_h;
  data_type_t dt;
};
struct Fix8bSplitCase {
  const char* name;
  int n, c, h, w, kh, kw, pad_h, pad_h_after, pad_w, pad_w_after, stride_h;
  data_type_t odt, idt;
  int ceil_mode;
};

std::string plan_text(bool ok, const pooling_data_split_t& p) {
  if (!ok) return "none";
  char buf[64];
  snprintf(buf, sizeof(buf), "%d %d %.9g", p.nc_slice, p.h_slice, p.ratio);
  return buf;
}

class GlobalPooling : public testing::Test {
 protected:
  void SetUp() override {
    ensure_cmodel();
    set_cur_nodechip_idx(0);
    reset_kernel_node();
  }
  void TearDown() override { reset_kernel_node(); }
};

// clang-format off
TEST_F(GlobalPooling, PlanSearchesMatchTheirTranscription) {
  REQUIRE_NUMPY();
  const FloatSplitCase fcases[] = {
      // name                               n   c    h     w    oh   ow  kh kw ph pw sh  dtype
      {"2x2 stride 2, all channels fit",     1, 64,  16,   16,   8,   8, 2, 2, 0, 0, 2, DT_FP32},
      {"3x3 stride 1 pad 1, FP16",           2, 100, 28,   28,  28,  28, 3, 3, 1, 1, 1, DT_FP16},
      {"stride 4, many channels",            8, 512, 32,   32,   8,   8, 4, 4, 0, 0, 4, DT_FP32},
      {"few planes fit: D >= 1 < C",         4, 300, 100, 100,  50,  50, 2, 2, 0, 0, 2, DT_FP32},
      {"rows split, BF16",                   1, 3,  300,  400, 150, 200, 2, 2, 0, 0, 2, DT_BFP16},
      {"rows split, stride 3 kernel 5",      1, 70, 200,  300,  66, 100, 5, 3, 1, 0, 3, DT_FP32},
      {"top pad above kernel",               1, 4,   8,    8,   5,   4, 2, 2, 3, 0, 2, DT_FP32},
      {"left pad above kernel",              1, 4,   8,    8,   4,   5, 2, 2, 0, 3, 2, DT_FP32},
      {"plane larger than local memory",     1, 1, 1024, 1024, 512, 512, 2, 2, 0, 0, 2, DT_FP32},
  };
  const Fix8bSplitCase icases[] = {
      // name                               n   c    h    w  kh kw ph pha pw pwa sh  odt      idt      ceil
      {"int8 2x2, an eighth of the lanes",   2, 512, 16,  16, 2, 2, 0, 0, 0, 0, 2, DT_INT8,  DT_INT8,  0},
      {"uint8 few channels",                 1, 3,   20,  20, 3, 3, 1, 1, 1, 1, 1, DT_UINT8, DT_UINT8, 0},
      {"C > D >= 1",                         4, 1000, 90,  90, 3, 3, 0, 0, 0, 0, 2, DT_INT8,  DT_INT8,  1},
      {"rows split",                         1, 2,  300,  500, 3, 3, 1, 1, 1, 1, 2, DT_INT8,  DT_INT8,  2},
      {"rows split, int16",                  1, 2,  300,  250, 2, 2, 0, 0, 0, 0, 2, DT_INT16, DT_INT16, 1},
      {"bottom pad above kernel",            1, 4,   8,    8, 2, 2, 0, 3, 0, 0, 2, DT_INT8,  DT_INT8,  0},
      {"right pad above kernel",             1, 4,   8,    8, 2, 2, 0, 0, 0, 3, 2, DT_INT8,  DT_INT8,  0},
      {"not even kh rows fit",               1, 1, 4000, 4000, 9, 9, 0, 0, 0, 0, 1, DT_INT8,  DT_INT8,  0},
  };
  // clang-format on
  std::string text;
  for (const auto& c : fcases) {
    pooling_data_split_t p{};
    const bool ok = global_pooling_data_split(c.n, c.c, c.h, c.w, c.oh, c.ow, c.kh, c.kw, 1, 1,
                                              c.pad_h, c.pad_w, c.stride_h, c.dt, &p) != 0;
    char args[160];
    snprintf(args, sizeof(args), "%d %d %d %d %d %d %d %d %d %d %d %d", c.n, c.c, c.h, c.w, c.oh,
             c.ow, c.kh, c.kw, c.pad_h, c.pad_w, c.stride_h, static_cast<int>(c.dt));
    text += std::string(c.name) + "|float|" + args + "|" + plan_text(ok, p) + "\n";
  }
  for (const auto& c : icases) {
    if (std::string(c.name) == "not even kh rows fit") continue;  // a fatal path, below
    pooling_data_split_t p{};
    const bool ok = global_pooling_fix8b_data_split(
        c.n, c.c, c.h, c.w, c.kh, c.kw, c.pad_h, c.pad_h_after, c.pad_w, c.pad_w_after,
        c.stride_h, c.stride_h, 1, 1, c.odt, c.idt, 0, c.ceil_mode, &p);
    char args[160];
    snprintf(args, sizeof(args), "%d %d %d %d %d %d %d %d %d %d %d %d %d %d", c.n, c.c, c.h, c.w,
             c.kh, c.kw, c.pad_h, c.pad_h_after, c.pad_w, c.pad_w_after, c.stride_h,
             static_cast<int>(c.odt), static_cast<int>(c.idt), c.ceil_mode);
    text += std::string(c.name) + "|fix8b|" + args + "|" + plan_text(ok, p) + "\n";
  }
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  dir.write_text("cases.txt", text);
  ASSERT_TRUE(dir.run(kPlanOracle)) << "the oracle failed";
  const std::vector<char> fails = dir.read<char>("fails.txt");
  EXPECT_EQ("", std::string(fails.begin(), fails.end()));

  // Not even kh rows of a 4000-wide plane fit: the search stops.
  const Fix8bSplitCase& big = icases[7];
  pooling_data_split_t p{};
  EXPECT_EXIT(IN_CHILD(global_pooling_fix8b_data_split(
                  big.n, big.c, big.h, big.w, big.kh, big.kw, 0, 0, 0, 0, 1, 1, 1, 1, DT_INT8,
                  DT_INT8, 0, 0, &p)),
              testing::ExitedWithCode(233),
              "global_pooling_fix8b_data_split: Assertion \"N_initial >= kh\" failed");
}

pooling_common_spec_t pool_record(int kh, int kw, int stride, int is_avg) {
  pooling_common_spec_t r;
  std::memset(&r, 0, sizeof(r));
  r.kh = kh;
  r.kw = kw;
  r.stride_h = r.stride_w = stride;
  r.dh = r.dw = 1;
  r.is_avg_pool = is_avg;
  r.quant_mode_not_1 = 1;
  return r;
}

// A global pooling of 1 x 1 planes is a plain copy of the n.c values (no
// ReLU), whatever the kernel fields held.
TEST_F(GlobalPooling, GlobalPoolingOfOneByOnePlanesCopies) {
  const uint64_t xa = tpu_global_mem_get_start_addr(), ya = xa + 4096;
  std::vector<float> x(2 * 37);
  for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(i) - 40.0f;
  put_raw(xa, x, kF32);
  std::memset(tpu_global_mem_addr(ya), 0xEE, x.size() * 4);
  pooling_common_spec_t rec = pool_record(0, 0, 1, 1);
  rec.is_global_pool = 1;
  rec.if_relu = 1;
  const local_tensor_spec in[1] = {tensor(xa, kF32, {2, 37, 1, 1})};
  const local_tensor_spec out[1] = {tensor(ya, kF32, {2, 37, 1, 1})};
  cmd_id_node node{};
  EXPECT_EQ(0, backend_api_pooling_global(&rec, sizeof(rec), in, out, &node));
  std::vector<float> y(x.size());
  std::memcpy(y.data(), tpu_global_mem_addr(ya), y.size() * 4);
  EXPECT_EQ(x, y);
}

// Fatal paths: each names its kernel and condition, with the exit status of
// its form; a failed search prints its line first.
TEST_F(GlobalPooling, FatalPathsNameTheirCause) {
  struct Fatal {
    const char* name;
    int n, c, h, w, oh, ow, kh, kw, pad_top, pad_left, stride, is_global, with_mask, dtype;
    int quant_mode, status;
    const char* message;
  };
  // clang-format off
  const Fatal cases[] = {
      {"global average of a 16x16 plane", 1, 8, 16, 16, 1, 1, 0, 0, 0, 0, 1, 1, 0, kF32, 0,
       kAssertStatus, "nodechip_reduce_hw is not built"},
      {"global max of a 4x5 plane", 2, 3, 4, 5, 1, 1, 4, 5, 0, 0, 1, 0, 0, kF16, 0,
       kAssertStatus, "nodechip_reduce_hw is not built"},
      {"float stride 16", 1, 2, 64, 64, 4, 4, 16, 16, 0, 0, 16, 0, 0, kF32, 0,
       233, "nodechip_pooling_parallel_with_data_split: Assertion \"0\" failed"},
      {"float top pad above kernel", 1, 2, 8, 8, 5, 4, 2, 2, 3, 0, 2, 0, 0, kF32, 0,
       233, "Not supported pooling parameters.\n(.|\n)*nodechip_pooling_parallel_with_data_split: Assertion \"0\" failed"},
      {"int8 left pad above kernel", 1, 2, 8, 8, 4, 5, 2, 2, 0, 3, 2, 0, 0, 2, 0,
       233, "Not supported pooling_fix8b parameters.\n(.|\n)*nodechip_pooling_fix8b_parallel_with_data_split: Assertion \"0\" failed"},
  };
  // clang-format on
  for (const Fatal& f : cases) {
    pooling_common_spec_t rec = pool_record(f.kh, f.kw, f.stride, 1);
    rec.is_global_pool = f.is_global;
    rec.pad_h_t = f.pad_top;
    rec.pad_w_l = f.pad_left;
    rec.with_mask = f.with_mask;
    rec.quant_mode = f.quant_mode;
    const uint64_t base = tpu_global_mem_get_start_addr();
    const local_tensor_spec in[1] = {tensor(base, f.dtype, {f.n, f.c, f.h, f.w})};
    const local_tensor_spec out[2] = {tensor(base + (1 << 20), f.dtype, {f.n, f.c, f.oh, f.ow}),
                                      tensor(base + (2 << 20), f.dtype)};
    cmd_id_node node{};
    EXPECT_EXIT(IN_CHILD(backend_api_pooling_global(&rec, sizeof(rec), in, out, &node)),
                testing::ExitedWithCode(f.status), f.message)
        << f.name;
  }
}

}  // namespace
