// ROI align (plain through its entry, position-sensitive), ROI max pooling,
// and the two position-sensitive ROI average poolings on the C model,
// against torchvision.ops (roi_align, ps_roi_align, roi_pool) and, for the
// position-sensitive poolings, a numpy model of their R-FCN arithmetic
// that at scale 1 is checked against torchvision's ps_roi_pool (inclusive
// ends there are exclusive ends one pixel on); one Python run for all.
// Hand-computed cases and the refusals.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "backend_kernels.h"
#include "backend_test_util.h"
#include "conv_mm_test_util.h"
#include "detection_records.h"
#include "global_kernel_test_util.h"
#include "kernel_test_util.h"
#include "parallel_section_checker.h"
#include "tpu_kernel.h"

namespace {

using namespace global_kernel_test;

const char kOracle[] = R"PY(
try:
    import torch
    import torchvision
    from torchvision.ops import roi_align, ps_roi_align, roi_pool, ps_roi_pool
except ImportError:
    open('fails.txt', 'w').write('SKIP')
    raise SystemExit(0)

def widen16(raw, code):
    if code == 0:
        return raw.view(np.float32).astype(np.float32)
    if code == 1:
        return raw.view(np.float16).astype(np.float32)
    return (raw.astype(np.uint32) << 16).view(np.float32)

TOL = {0: 2e-5, 1: 4e-3, 8: 3e-2}

def rnd(v):
    return float(np.sign(v) * np.floor(np.abs(v) + 0.5))

def rfcn_pool(x, r, size, scale, psroi):
    # The R-FCN arithmetic of the position-sensitive poolings in FP32:
    # start round(x1) * s, end (round(x2) + 1) * s, sizes at least 0.1,
    # bins [floor(p bin + start), ceil((p + 1) bin + start)) clipped; empty 0.
    n, c, h, w = x.shape
    ph, pw = size
    oc = c // (ph * pw)
    f = np.float32
    s = f(scale)
    out = np.zeros((len(r), oc, ph, pw), np.float32)
    for i, (b, x1, y1, x2, y2) in enumerate(r):
        sw, sh = f(rnd(x1)) * s, f(rnd(y1)) * s
        if psroi:
            ew, eh = (f(rnd(x2)) + f(1)) * s, (f(rnd(y2)) + f(1)) * s
        else:
            ew, eh = f((rnd(x2) + 1.0) * float(s)), f((rnd(y2) + 1.0) * float(s))
        rw, rh = ew - sw, eh - sh
        rw = rw if rw > f(0.1) else f(0.1)
        rh = rh if rh > f(0.1) else f(0.1)
        bw = rw * (f(1) / f(pw)) if psroi else rw / f(pw)
        bh = rh * (f(1) / f(ph)) if psroi else rh / f(ph)
        for a in range(ph):
            hs = min(max(int(np.floor(f(a) * bh + sh)), 0), h)
            he = min(max(int(np.ceil(f(a + 1) * bh + sh)), 0), h)
            for e in range(pw):
                ws = min(max(int(np.floor(f(e) * bw + sw)), 0), w)
                we = min(max(int(np.ceil(f(e + 1) * bw + sw)), 0), w)
                if he <= hs or we <= ws:
                    continue
                for k in range(oc):
                    out[i, k, a, e] = x[int(b), (k * ph + a) * pw + e, hs:he, ws:we].mean()
    return out
fails = []
for d in sorted(x for x in os.listdir('.') if x.startswith('case')):
    p = params(d)
    name = open(os.path.join(d, 'name.txt')).read()
    code = p['code']
    raw = np.uint32 if code == 0 else np.uint16
    n, c, h, w = p['n'], p['c'], p['h'], p['w']
    x = torch.from_numpy(widen16(rd(d, 'x.raw', raw), code).reshape(n, c, h, w))
    L = p['len']
    r = rd(d, 'r.raw', np.float32).reshape(-1, L)
    if L == 4:
        r = np.concatenate([np.arange(len(r), dtype=np.float32)[:, None], r], axis=1)
    boxes = torch.from_numpy(np.ascontiguousarray(r))
    got = widen16(rd(d, 'y.raw', raw), code)
    size = (p['ph'], p['pw'])
    scale = p['scale'] / 1024.0
    k = p['kind']
    if k == 0:
        want = roi_align(x, boxes, size, scale, p['sr'], bool(p['aligned']))
    elif k == 1:
        want = ps_roi_align(x, boxes, size, scale, p['sr'])
    elif k == 2:
        want = roi_pool(x, boxes, size, scale)
    else:
        want = torch.from_numpy(rfcn_pool(x.numpy(), r, size, scale, p['psroi']))
        if scale == 1.0 and np.array_equal(r, np.round(r)):
            # At scale 1 on whole pixels the inclusive ends are torchvision's
            # exclusive ones one pixel on.
            tv = ps_roi_pool(x, boxes + torch.tensor([0, 0, 0, 1, 1.0]), size, scale)
            if not np.allclose(tv.numpy(), want.numpy(), atol=1e-5):
                fails.append('%s: the model differs from torchvision' % name)
    want = want.numpy().ravel()
    tol = TOL[code] * max(1.0, float(np.abs(want).max()) if want.size else 1.0)
    if got.size != want.size:
        fails.append('%s: %d values, want %d' % (name, got.size, want.size))
        continue
    bad = np.argwhere(~(np.abs(got - want) <= tol)).ravel()
    if len(bad):
        i = bad[0]
        fails.append('%s: %d of %d differ, first at %d: %r vs %r' % (name, len(bad), got.size, i, got[i], want[i]))
open('fails.txt', 'w').write('\n'.join(fails))
)PY";

// Kinds of the oracle.
enum { kAlign = 0, kPsAlign = 1, kPool = 2, kPsPool = 3 };

struct Case {
  const char* name;
  int kind;  // kAlign .. kPsPool; kPsPool with psroi 1 runs the firmware-message kernel
  int code;  // compiler type code of the map
  int n, c, h, w;
  int ph, pw;
  int scale;  // x 1/1024
  int sr, aligned, len;
  std::vector<float> rois;  // len values a region
  int psroi = 0;
};

class Roi : public OnCmodel {
 protected:
  static uint64_t base() { return tpu_global_mem_get_start_addr(); }
  static uint64_t x_addr() { return base(); }
  static uint64_t r_addr() { return base() + (1u << 20); }
  static uint64_t y_addr() { return base() + (2u << 20); }
  static uint64_t buf_addr() { return base() + (3u << 20); }

  // Runs one case on the C model under the parallel-section checker and
  // keeps its files for the oracle.
  void run(const Case& k, OracleDir& dir, int index) {
    const size_t count = size_t(k.n) * k.c * k.h * k.w;
    std::vector<float> x = exact_values(rng_, count);
    put_raw(x_addr(), x, k.code);
    std::memcpy(tpu_global_mem_addr(r_addr()), k.rois.data(), k.rois.size() * 4);
    const int R = static_cast<int>(k.rois.size()) / k.len;
    const int bins = k.ph * k.pw;
    const int oc = (k.kind == kPsAlign || k.kind == kPsPool) ? k.c / bins : k.c;
    const size_t out = size_t(R) * oc * bins, es = esize(k.code);
    std::memset(tpu_global_mem_addr(y_addr()), 0xEE, out * es + 64);
    const float scale = static_cast<float>(k.scale) / 1024.0f;
    const data_type_t dt = k.code == kF32 ? DT_FP32 : k.code == kF16 ? DT_FP16 : DT_BFP16;
    reset_kernel_node();
    std::vector<std::string> conflicts;
    {
      ParallelSectionChecker checker;
      if (k.kind == kAlign || k.kind == kPsAlign) {
        local_tensor_spec in[2] = {tensor(x_addr(), k.code, {k.n, k.c, k.h, k.w}),
                                   tensor(r_addr(), kF32, {R, k.len})};
        local_tensor_spec o[1] = {tensor(y_addr(), k.code, {R, oc, k.ph, k.pw})};
        roi_align_spec_t spec{k.ph, k.pw, scale, k.sr, k.kind == kPsAlign, k.aligned, 0};
        api_roi_align_global(in, o, &spec);
      } else if (k.psroi) {
        nodechip_psroi_pooling(x_addr(), y_addr(), r_addr(), buf_addr(), k.n, k.c, k.h, k.w, oc,
                               k.ph, R, scale, dt);
      } else {
        nodechip_roi_pooling(x_addr(), r_addr(), y_addr(), k.n, k.c, k.h, k.w, R, k.len, k.ph, k.pw,
                             scale, k.kind == kPsPool, dt);
      }
      conflicts = checker.conflicts();
    }
    EXPECT_TRUE(conflicts.empty()) << k.name << ": " << conflicts.front();
    const auto* yp = static_cast<const uint8_t*>(tpu_global_mem_addr(y_addr()));
    for (int b = 0; b < 64; ++b) ASSERT_EQ(0xEE, yp[out * es + b]) << k.name << ": wrote past";
    const std::string cd = oracle_case_dir(index);
    ASSERT_EQ(0, mkdir(dir.path(cd).c_str(), 0700));
    const auto* xp = static_cast<const uint8_t*>(tpu_global_mem_addr(x_addr()));
    dir.write(cd + "x.raw", std::vector<uint8_t>(xp, xp + count * es));
    dir.write(cd + "y.raw", std::vector<uint8_t>(yp, yp + out * es));
    dir.write(cd + "r.raw", k.rois);
    dir.write_text(cd + "name.txt", k.name);
    std::string p;
    auto kv = [&p](const char* key, int v) {
      p += std::string(key) + " " + std::to_string(v) + "\n";
    };
    kv("kind", k.kind), kv("code", k.code), kv("n", k.n), kv("c", k.c), kv("h", k.h);
    kv("w", k.w), kv("ph", k.ph), kv("pw", k.pw), kv("scale", k.scale), kv("sr", k.sr);
    kv("aligned", k.aligned), kv("len", k.len), kv("psroi", k.psroi);
    dir.write_text(cd + "params.txt", p);
  }

  std::mt19937 rng_{801};
};

// Boxes (batch, x1, y1, x2, y2) on a map of 10 x 12 at scale 1/2 (input
// 20 x 24): inside, and past every side.
// clang-format off
const std::vector<float> kBoxes5 = {
    0, 2, 3, 13, 15,          // inside
    1, -9, -7, 8, 9,          // past the left and top
    0, 11, 10, 30, 26,        // past the right and bottom
    1, 5.5f, 2.25f, 6, 2.5f,  // thin
};

// Whole pixels on a 10 x 12 map at scale 1: inside, past the left and top,
// one pixel. (At the right and bottom edges torchvision's ps_roi_pool does
// not clip as roi_pool does; the model covers those.)
const std::vector<float> kInts5 = {
    0, 2, 1, 8, 6,  1, -4, -3, 3, 4,  0, 1, 1, 9, 7,  1, 5, 4, 5, 4,
};
// clang-format on

TEST_F(Roi, KernelsMatchTorchvision) {
  REQUIRE_NUMPY();
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  // L = 4: region i on image i.
  const std::vector<float> boxes4 = {1, 1, 14, 12, -5, 4, 9, 30};
  // One region over a whole 180 x 180 map, and over a 23 x 1410 one.
  const std::vector<float> whole = {0, 0, 0, 179, 179};
  const std::vector<float> strip = {0, 0, 0, 1409, 22};
  // Reversed and sub-pixel boxes: the position-sensitive sizes of 0.1.
  const std::vector<float> tiny = {0, 8, 8, 2, 2, 1, 3.2f, 4.7f, 3.4f, 4.9f};
  // clang-format off
  const std::vector<Case> cases = {
      {"align fp32 aligned ratio 2",     kAlign, kF32, 2, 3, 10, 12, 3, 3, 512, 2, 1, 5, kBoxes5},
      {"align fp32 not aligned adaptive", kAlign, kF32, 2, 3, 10, 12, 2, 3, 512, 0, 0, 5, kBoxes5},
      {"align fp32 regions of 4",        kAlign, kF32, 2, 2, 10, 12, 2, 2, 512, 2, 0, 4, boxes4},
      {"align fp16 70 channels",         kAlign, kF16, 2, 70, 10, 12, 3, 2, 512, 2, 1, 5, kBoxes5},
      {"align bf16 adaptive aligned",    kAlign, kBF16, 2, 3, 10, 12, 4, 4, 512, 0, 1, 5, kBoxes5},
      {"align fp32 ratio 16",            kAlign, kF32, 2, 2, 10, 12, 2, 2, 512, 16, 1, 5, kBoxes5},
      {"align fp32 bin rows per tile",   kAlign, kF32, 1, 1, 180, 180, 7, 7, 1024, 2, 1, 5, whole},
      {"align fp16 bins of one row",     kAlign, kF16, 1, 1, 23, 1410, 1, 70, 1024, 1, 1, 5, strip},
      {"roi pool fp16 parts of a bin row", kPool, kF16, 1, 1, 23, 1410, 1, 70, 1024, 0, 0, 5, strip},
      {"ps align fp32",                  kPsAlign, kF32, 2, 18, 10, 12, 3, 3, 512, 2, 1, 5, kBoxes5},
      {"ps align fp16 adaptive",         kPsAlign, kF16, 2, 8, 10, 12, 2, 2, 512, 0, 1, 5, kBoxes5},
      {"roi pool fp32",                  kPool, kF32, 2, 3, 10, 12, 3, 2, 512, 0, 0, 5, kBoxes5},
      {"roi pool bf16 regions of 4",     kPool, kBF16, 2, 70, 10, 12, 2, 2, 512, 0, 0, 4, boxes4},
      {"roi pool fp32 bin rows per slice", kPool, kF32, 1, 1, 180, 180, 7, 7, 1024, 0, 0, 5, whole},
      {"ps roi pool fp32",               kPsPool, kF32, 2, 18, 10, 12, 3, 3, 512, 0, 0, 5, kBoxes5},
      {"ps roi pool fp16",               kPsPool, kF16, 2, 8, 10, 12, 2, 2, 256, 0, 0, 5, kBoxes5},
      {"ps roi pool fp32 scale 1",       kPsPool, kF32, 2, 18, 10, 12, 3, 3, 1024, 0, 0, 5, kInts5},
      {"psroi message fp32 scale 1",     kPsPool, kF32, 2, 8, 10, 12, 2, 2, 1024, 0, 0, 5, kInts5, 1},
      {"ps roi pool fp32 tiny boxes",    kPsPool, kF32, 2, 8, 10, 12, 2, 2, 512, 0, 0, 5, tiny},
      {"psroi message fp32 tiny boxes",  kPsPool, kF32, 2, 8, 10, 12, 2, 2, 512, 0, 0, 5, tiny, 1},
      {"psroi message fp32",             kPsPool, kF32, 2, 18, 10, 12, 3, 3, 512, 0, 0, 5, kBoxes5, 1},
      {"psroi message bf16",             kPsPool, kBF16, 2, 8, 10, 12, 2, 2, 256, 0, 0, 5, kBoxes5, 1},
  };
  // clang-format on
  for (size_t i = 0; i < cases.size(); ++i)
    ASSERT_NO_FATAL_FAILURE(run(cases[i], dir, static_cast<int>(i)));
  ASSERT_TRUE(dir.run(kOracle)) << "the oracle failed";
  const std::vector<char> text = dir.read<char>("fails.txt");
  const std::string fails(text.begin(), text.end());
  if (fails == "SKIP") GTEST_SKIP() << "torchvision is not available for " QY_TEST_PYTHON;
  EXPECT_EQ("", fails);
}

std::vector<float> read_out(uint64_t addr, size_t count) {
  std::vector<float> v(count);
  std::memcpy(v.data(), tpu_global_mem_addr(addr), count * 4);
  return v;
}

// Feature 0..35 on 6 x 6, region (0, 0, 0, 3, 3), scale 1, 2 x 2 bins.
TEST_F(Roi, MaxPoolingByHand) {
  std::vector<float> x(36);
  for (int i = 0; i < 36; ++i) x[i] = static_cast<float>(i);
  put_raw(x_addr(), x, kF32);
  const std::vector<float> r = {0, 0, 0, 3, 3, 0, 50, 50, 60, 60};
  std::memcpy(tpu_global_mem_addr(r_addr()), r.data(), r.size() * 4);
  nodechip_roi_pooling(x_addr(), r_addr(), y_addr(), 1, 1, 6, 6, 2, 5, 2, 2, 1.0f, 0, DT_FP32);
  // The second region lies wholly outside the map.
  EXPECT_EQ(std::vector<float>({7, 9, 19, 21, 0, 0, 0, 0}), read_out(y_addr(), 8));
  // A single pixel (2, 3): every bin reads it; batch index 0.7 is image 0.
  const std::vector<float> one = {0.7f, 2, 3, 2, 3};
  std::memcpy(tpu_global_mem_addr(r_addr()), one.data(), one.size() * 4);
  nodechip_roi_pooling(x_addr(), r_addr(), y_addr(), 1, 1, 6, 6, 1, 5, 2, 2, 1.0f, 0, DT_FP32);
  EXPECT_EQ(std::vector<float>({20, 20, 20, 20}), read_out(y_addr(), 4));
}

// ROI align corner cases on a constant map of 1: samples beyond the map
// count in the average with 0; a region of zero size (aligned, adaptive)
// gives 0; the position-sensitive channel mapping.
TEST_F(Roi, AlignEdgesByHand) {
  put_raw(x_addr(), std::vector<float>(2 * 4 * 4, 1.0f), kF32);
  // Region from y = 2 to y = 6 on a 4-row map, one bin, 1 x 4 samples at
  // y = 2.5, 3.5, 4.5, 5.5: the last two lie beyond the map.
  const std::vector<float> r = {0, 0, 2, 4, 6, 1, 10, 10, 12, 12};
  std::memcpy(tpu_global_mem_addr(r_addr()), r.data(), r.size() * 4);
  nodechip_roi_align_parallel(x_addr(), r_addr(), y_addr(), 2, 1, 4, 1.0f, 4, 2, 5, 1, 1, 0, false,
                              false, 0, DT_FP32);
  EXPECT_EQ(std::vector<float>({0.5f, 0.0f}), read_out(y_addr(), 2)) << "plain";
  // Aligned: a region of zero size (adaptive grid) and one of negative size
  // (ratio 2) have no samples; without alignment the first is one pixel.
  const std::vector<float> zero = {0, 1, 1, 1, 1}, negative = {0, 3, 3, 1, 1};
  std::memcpy(tpu_global_mem_addr(r_addr()), zero.data(), 20);
  std::memcpy(tpu_global_mem_addr(r_addr() + 64), negative.data(), 20);
  nodechip_roi_align_parallel(x_addr(), r_addr(), y_addr(), 2, 1, 4, 1.0f, 4, 1, 5, 1, 1, 0, false,
                              true, 0, DT_FP32);
  nodechip_roi_align_parallel(x_addr(), r_addr() + 64, y_addr() + 4, 2, 1, 4, 1.0f, 4, 1, 5, 1, 1,
                              2, false, true, 0, DT_FP32);
  nodechip_roi_align_parallel(x_addr(), r_addr(), y_addr() + 8, 2, 1, 4, 1.0f, 4, 1, 5, 1, 1, 0,
                              false, false, 0, DT_FP32);
  EXPECT_EQ(std::vector<float>({0.0f, 0.0f, 1.0f}), read_out(y_addr(), 3)) << "sizes";
  // Channels c = k * 4 + bin: output channel k of bin (i, j) reads its own.
  std::vector<float> x(8 * 2 * 2);
  for (int c = 0; c < 8; ++c)
    for (int i = 0; i < 4; ++i) x[c * 4 + i] = static_cast<float>(c);
  put_raw(x_addr(), x, kF32);
  const std::vector<float> whole = {0, 0, 0, 2, 2};
  std::memcpy(tpu_global_mem_addr(r_addr()), whole.data(), whole.size() * 4);
  nodechip_roi_align_parallel(x_addr(), r_addr(), y_addr(), 1, 8, 2, 1.0f, 2, 1, 5, 2, 2, 2, true,
                              false, 0, DT_FP32);
  EXPECT_EQ(std::vector<float>({0, 1, 2, 3, 4, 5, 6, 7}), read_out(y_addr(), 8)) << "ps";
}

// Refusals end the process with one line, whatever the switch says; the
// unsupported type of the entry only while the switch is on.
TEST_F(Roi, Refusals) {
  const uint64_t x = x_addr(), r = r_addr(), y = y_addr();
  const std::vector<float> bad_batch = {2, 0, 0, 1, 1};
  std::memcpy(tpu_global_mem_addr(r), bad_batch.data(), bad_batch.size() * 4);
  struct Refusal {
    const char* what;
    std::function<void()> call;
    int status;
    const char* message;
  };
  const std::vector<Refusal> refusals = {
      {"align batch index",
       [&] {
         nodechip_roi_align_parallel(x, r, y, 2, 1, 4, 1.0f, 4, 1, 5, 1, 1, 0, false, false, 0,
                                     DT_FP32);
       },
       kAssertStatus, "ASSERT info: roi_batch_id out of range"},
      {"pool batch index",
       [&] { nodechip_roi_pooling(x, r, y, 2, 1, 4, 4, 1, 5, 1, 1, 1.0f, 0, DT_FP32); },
       kAssertStatus, "ASSERT info: roi_batch_id out of range"},
      {"psroi batch index",
       [&] { nodechip_psroi_pooling(x, y, r, buf_addr(), 2, 4, 4, 4, 1, 2, 1, 1.0f, DT_FP32); },
       kAssertStatus, "ASSERT info: roi_batch_id out of range"},
      {"align region length",
       [&] {
         nodechip_roi_align_parallel(x, r, y, 2, 1, 4, 1.0f, 4, 1, 3, 1, 1, 0, false, false, 0,
                                     DT_FP32);
       },
       233, "Assertion \"roi_len == 4 || roi_len == 5\" failed"},
      // Past the 16-bit rows and columns of the map (roi_limits.h), before
      // anything is read.
      {"align map wider than 65535",
       [&] {
         nodechip_roi_align_parallel(x, r, y, 1, 1, 4, 1.0f, 65536, 1, 5, 1, 1, 0, false, false, 0,
                                     DT_FP32);
       },
       233, "Assertion \"0 < input_w && input_w <= \\(65535\\)\" failed"},
      {"align map taller than 65535",
       [&] {
         nodechip_roi_align_parallel(x, r, y, 1, 1, 65536, 1.0f, 4, 1, 5, 1, 1, 0, false, false, 0,
                                     DT_FP32);
       },
       233, "Assertion \"0 < input_h && input_h <= \\(65535\\)\" failed"},
      {"pool map wider than 65535",
       [&] { nodechip_roi_pooling(x, r, y, 1, 1, 4, 65536, 1, 5, 2, 2, 1.0f, 0, DT_FP32); },
       kAssertStatus, "0 < input_w && input_w <= \\(65535\\)"},
      {"align ps channels",
       [&] {
         nodechip_roi_align_parallel(x, r, y, 2, 5, 4, 1.0f, 4, 1, 4, 2, 2, 0, true, false, 0,
                                     DT_FP32);
       },
       kAssertStatus,
       "ASSERT info: input channels must be a multiple of pooling height \\* pooling width"},
      {"align plat_sp 2",
       [&] {
         nodechip_roi_align_parallel(x, r, y, 2, 1, 4, 1.0f, 4, 1, 4, 1, 1, 0, false, false, 2,
                                     DT_FP32);
       },
       kAssertStatus, "ASSERT info: plat sp not support"},
      {"pool ps channels",
       [&] { nodechip_roi_pooling(x, r, y, 1, 100, 4, 4, 1, 4, 7, 7, 1.0f, 1, DT_FP32); },
       kAssertStatus, "input_c % pooled_size == 0"},
      {"pool scale",
       [&] { nodechip_roi_pooling(x, r, y, 1, 1, 4, 4, 1, 4, 2, 2, 1.5f, 0, DT_FP32); },
       kAssertStatus, "0.0f < spatial_scale && spatial_scale <= 1.0f"},
      {"pool 8-bit map",
       [&] { nodechip_roi_pooling(x, r, y, 1, 1, 4, 4, 1, 4, 2, 2, 1.0f, 0, DT_INT8); },
       kAssertStatus, "tpu_is_data_type_fp\\(dtype\\)"},
      {"psroi map beyond its banks",
       [&] {
         nodechip_psroi_pooling(x, y, r, buf_addr(), 1, 9 * 64, 200, 200, 64, 3, 1, 1.0f, DT_FP32);
       },
       kAssertStatus, "does not fit local memory"},
  };
  for (const Refusal& f : refusals)
    for (bool on : {true, false})
      EXPECT_EXIT(IN_CHILD({
                    if (!on) forbid_atomic_cmodel_assert();
                    f.call();
                    std::exit(0);
                  }),
                  testing::ExitedWithCode(f.status), f.message)
          << f.what << (on ? "" : ", switch off");
  // Regions not on a 64-byte line: the cache check, with the switch on.
  EXPECT_EXIT(IN_CHILD({
                nodechip_roi_pooling(x, r + 4, y, 1, 1, 4, 4, 1, 4, 2, 2, 1.0f, 0, DT_FP32);
                std::exit(0);
              }),
              testing::ExitedWithCode(kAssertStatus), "address % 64 == 0");
  // The entry's unsupported type: a line with the switch on, nothing with it off.
  local_tensor_spec in[2] = {tensor(x, 2, {1, 1, 4, 4}), tensor(r, kF32, {1, 4})};
  local_tensor_spec out[1] = {tensor(y, 2, {1, 1, 1, 1})};
  roi_align_spec_t spec{1, 1, 1.0f, 2, 0, 0, 0};
  EXPECT_EXIT(IN_CHILD({
                api_roi_align_global(in, out, &spec);
                std::exit(0);
              }),
              testing::ExitedWithCode(kAssertStatus), "ASSERT info: not implement yet");
  std::memset(tpu_global_mem_addr(y), 0xEE, 4);
  {
    AssertSwitchOff off;
    api_roi_align_global(in, out, &spec);
  }
  EXPECT_EQ(0xEEu, *static_cast<const uint8_t*>(tpu_global_mem_addr(y)));
}

}  // namespace
