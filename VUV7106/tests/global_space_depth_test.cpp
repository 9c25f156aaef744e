// Depth-to-space, space-to-depth, reorg, batch-to-space and nearest grid
// sampling on the C model: the block moves against numpy reshapes and
// transposes, grid sampling against torch.grid_sample(mode="nearest") on
// random grids and against a numpy model of the kernel's rounding (half
// away from zero) on grids with exact halves; one Python run for all.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "backend_kernels.h"
#include "backend_test_util.h"
#include "conv_mm_test_util.h"
#include "global_kernel_test_util.h"
#include "kernel_test_util.h"
#include "parallel_section_checker.h"
#include "rearrange_records.h"
#include "tpu_kernel.h"

// Runs the kernels case by case and leaves the judging of the large test to one Python script at
// its end. A case fills the input, reserves an output area behind it, calls the kernel and records
// both areas with its parameters in a directory of its own. That order matters: the output is
// placed by the size the last input left in the fixture, and the recording uses the address and
// count stored with the output. The smaller tests need no Python; they compare with hand-written
// values or an index formula, or expect a child process to end with a given status and message.
extern "C" int backend_api_reorg_local(const void* param, int param_size, cmd_id_node* node);

namespace {

using namespace global_kernel_test;

// The kind parameter picks the rule, so its numbers 0 to 3 must agree with the records written
// below. In d2s, DCR takes input channel (i * bw + j) * cc + k to row offset i and column offset j
// of output channel k, while CRD takes channel k * bh * bw + i * bw + j there; s2d is the inverse.
// A reorg with inv 0 views its input bytes as n x c / (bh * bw) x h * bh x w * bw. Values are
// moved, not computed, so the comparison is exact.
const char kOracle[] = R"PY(
import torch
import torch.nn.functional as F

def d2s(x, bh, bw, crd):
    n, c, h, w = x.shape
    cc = c // (bh * bw)
    if crd:
        return x.reshape(n, cc, bh, bw, h, w).transpose(0, 1, 4, 2, 5, 3).reshape(n, cc, h * bh, w * bw)
    return x.reshape(n, bh, bw, cc, h, w).transpose(0, 3, 4, 1, 5, 2).reshape(n, cc, h * bh, w * bw)

def s2d(x, bh, bw, crd):
    n, c, h, w = x.shape
    y = x.reshape(n, c, h // bh, bh, w // bw, bw)
    if crd:
        return y.transpose(0, 1, 3, 5, 2, 4).reshape(n, c * bh * bw, h // bh, w // bw)
    return y.transpose(0, 3, 5, 1, 2, 4).reshape(n, c * bh * bw, h // bh, w // bw)

def round_away(v):
    return np.sign(v) * np.floor(np.abs(v) + np.float32(0.5))

def part_grid(x, g, ac, pad):
    # The kernel's own arithmetic in FP32, rounding half away from zero.
    n, c, h, w = x.shape
    def coord(v, size):
        v = v.astype(np.float32)
        fs = np.float32(size)
        if ac:
            v = (v + np.float32(1)) * np.float32((fs - 1) * np.float32(0.5))
        else:
            v = (v + np.float32(1)) * np.float32(fs * np.float32(0.5)) - np.float32(0.5)
        if pad == 0:
            v = np.clip(v, -2, fs + 1)
        else:
            v = np.clip(v, 0, fs - 1)
        return round_away(v).astype(np.int64)
    xs, ys = coord(g[..., 0], w), coord(g[..., 1], h)
    out = np.zeros((n, c) + g.shape[1:3], np.float32)
    for b in range(n):
        ok = (xs[b] >= 0) & (xs[b] < w) & (ys[b] >= 0) & (ys[b] < h)
        vals = x[b][:, np.clip(ys[b], 0, h - 1), np.clip(xs[b], 0, w - 1)]
        out[b] = np.where(ok[None], vals, 0)
    return out

fails = []
for d in sorted(x for x in os.listdir('.') if x.startswith('case')):
    p = params(d)
    name = open(os.path.join(d, 'name.txt')).read()
    x = rd(d, 'x.raw', np.float32)
    got = rd(d, 'y.raw', np.float32)
    k = p['kind']
    n, c, h, w = p['n'], p['c'], p['h'], p['w']
    bh, bw = p['bh'], p['bw']
    if k == 0:  # depth2space family, shapes as NCHW (n, c, h, w) of the input
        x = x.reshape(n, c, h, w) if p['in_nchw'] else x.reshape(n, h, w, c).transpose(0, 3, 1, 2)
        want = s2d(x, bh, bw, p['crd']) if p['inv'] else d2s(x, bh, bw, p['crd'])
        if not p['out_nchw']:
            want = want.transpose(0, 2, 3, 1)
    elif k == 1:  # reorg
        if p['inv']:
            want = d2s(x.reshape(n, c, h, w), bh, bw, 0)
        else:
            want = s2d(x.reshape(n, c // (bh * bw), h * bh, w * bw), bh, bw, 0)
    elif k == 2:  # batch to space with crops top, bottom, left, right
        t, bo, l, r = p['ct'], p['cb'], p['cl'], p['cr']
        nn = n // (bh * bw)
        y = x.reshape(bh, bw, nn, c, h, w).transpose(2, 3, 4, 0, 5, 1).reshape(nn, c, h * bh, w * bw)
        want = y[:, :, t:h * bh - bo, l:w * bw - r]
    else:  # grid sample, nearest
        oh, ow = p['oh'], p['ow']
        x = x.reshape(n, c, h, w)
        g = rd(d, 'g.raw', np.float32).reshape(n, oh, ow, 2)
        if p['halves']:
            want = part_grid(x, g, p['ac'], p['pad'])
        else:
            mode = ['zeros', 'border', 'reflection'][p['pad']]
            want = F.grid_sample(torch.from_numpy(x), torch.from_numpy(g), mode='nearest',
                                 padding_mode=mode, align_corners=bool(p['ac'])).numpy()
    want = np.ascontiguousarray(want).ravel()
    if got.size != want.size or not np.array_equal(got, want):
        bad = np.argwhere(got != want).ravel() if got.size == want.size else [-1]
        fails.append('%s: %d differ, first at %d' % (name, len(bad), bad[0]))
open('fails.txt', 'w').write('\n'.join(fails))
)PY";

// The members carry one case from step to step: input sets last_in_, output sets y_ and
// out_count_, and record reads them. gtest builds a new fixture for each test, so the random
// sequence and the case index start afresh there.
class SpaceDepth : public OnCmodel {
 protected:
  void SetUp() override {
    OnCmodel::SetUp();
    // A fatal failure in SetUp keeps gtest from running the test body, so no case starts without
    // its working directory.
    ASSERT_TRUE(dir_.ok());
  }

  // Random values in global memory at the start; the output area after it.
  uint64_t input(size_t count) {
    std::vector<float> v(count);
    // Values are at least 0.25, so no input element can pass for a zero of grid padding or for the
    // -7.5 marks used further down; past 1000 elements the values repeat.
    for (size_t i = 0; i < count; ++i) v[i] = static_cast<float>(i % 1000) + 0.25f;
    std::shuffle(v.begin(), v.end(), rng_);
    put_raw(x_, v, kF32);
    last_in_ = count * 4;
    return x_;
  }
  uint64_t output(size_t count) {
    // Takes the larger of the reserved distance and the last input, rounded up to 4096: 4 x 2 x 30
    // x 7000 floats are 6720000 bytes, more than the default 4 MiB, and put the output 6721536
    // bytes behind a page-aligned x_.
    y_ = (x_ + std::max(in_bytes_, last_in_) + 4095) / 4096 * 4096;
    out_count_ = count;
    // The fill reaches 64 bytes past the output; record looks for those bytes to find a kernel
    // that writes too far.
    std::memset(tpu_global_mem_addr(y_), 0xEE, count * 4 + 64);
    return y_;
  }
  // The assertions in here return from record alone, so callers wrap it in ASSERT_NO_FATAL_FAILURE
  // to stop the test as well. The grid is given for grid sampling and left null for the other
  // kinds.
  void record(const std::string& name, const std::string& params, size_t in_count,
              const std::vector<float>* grid = nullptr) {
    const auto* yp = static_cast<const uint8_t*>(tpu_global_mem_addr(y_));
    for (int k = 0; k < 64; ++k) ASSERT_EQ(0xEE, yp[out_count_ * 4 + k]) << name;
    // The index grows with each record, which keeps the directories apart; the script picks up
    // entries whose names start with case.
    const std::string cd = oracle_case_dir(index_++);
    ASSERT_EQ(0, mkdir(dir_.path(cd).c_str(), 0700));
    const auto* xp = static_cast<const uint8_t*>(tpu_global_mem_addr(x_));
    dir_.write(cd + "x.raw", std::vector<uint8_t>(xp, xp + in_count * 4));
    dir_.write(cd + "y.raw", std::vector<uint8_t>(yp, yp + out_count_ * 4));
    // The script opens g.raw for kind 3 alone, so a missing file does no harm to the other kinds.
    if (grid != nullptr) dir_.write(cd + "g.raw", *grid);
    dir_.write_text(cd + "name.txt", name);
    dir_.write_text(cd + "params.txt", params);
  }
  void check_oracle() {
    // The script writes fails.txt as its last step, so the run has to succeed before the file is
    // read. It holds one line per differing case, and comparing it with an empty string prints the
    // names of the failures.
    ASSERT_TRUE(dir_.run(kOracle)) << "the oracle failed";
    const std::vector<char> text = dir_.read<char>("fails.txt");
    EXPECT_EQ("", std::string(text.begin(), text.end()));
  }

  OracleDir dir_;
  // A fixed seed gives the same data on each run, so a failing case can be repeated.
  std::mt19937 rng_{105};
  uint64_t x_ = tpu_global_mem_get_start_addr(), y_ = 0;
  // in_bytes_ is the least distance from x_ to the output; an input longer than that pushes the
  // output further through last_in_.
  size_t in_bytes_ = 4u << 20, last_in_ = 0, out_count_ = 0;
  int index_ = 0;
};

// Writes one line of name, space and value per item, the form in which the script's params call
// takes them; values are integers, so flags go in as 0 or 1.
std::string kv(std::initializer_list<std::pair<const char*, int>> items) {
  std::string s;
  for (const auto& i : items) s += std::string(i.first) + " " + std::to_string(i.second) + "\n";
  return s;
}

// The oracle's parameters of a reorg case.
std::string reorg_params(int n, int c, int h, int w, int s, int inv) {
  // The script knows separate block sizes for rows and columns; a reorg has one stride, which
  // fills both.
  return kv(
      {{"kind", 1}, {"n", n}, {"c", c}, {"h", h}, {"w", w}, {"bh", s}, {"bw", s}, {"inv", inv}});
}

// The local reorg's record: FP32 input at 0, output at 0x10000.
reorg_param_t local_reorg(int n, int c, int h, int w, int s, int inv, uint32_t buffer) {
  reorg_param_t rec;
  // Fields not set below stay zero instead of holding stack contents.
  std::memset(&rec, 0, sizeof(rec));
  rec.input_addr = 0;
  rec.buffer_addr = buffer;
  // With the input at 0 and the buffer the callers pass at 0x20000, input and output have 64 KiB
  // each before they would run into the next area.
  rec.output_addr = 0x10000;
  rec.input_shape[0] = n;
  rec.input_shape[1] = c;
  rec.input_shape[2] = h;
  rec.input_shape[3] = w;
  rec.input_dims = 4;
  rec.block_h = rec.block_w = s;
  rec.is_inversed = inv;
  rec.dtype = kF32;
  return rec;
}

TEST_F(SpaceDepth, BlockMovesAndGridSampleMatchOracles) {
  // The one script imports torch at its top, so without torch the block moves could not be judged
  // either and the whole test is skipped.
  REQUIRE_NUMPY();
  if (!python_torch_available()) GTEST_SKIP() << "torch is not available for " QY_TEST_PYTHON;
  // The sizes are those of the input in N, C, H, W order whatever the layout flags say; inv 1 asks
  // for space to depth, and crd chooses the channel order.
  struct D2S {
    const char* name;
    int n, c, h, w, bh, bw, in_nchw, out_nchw, inv, crd;
  };
  // clang-format off
  const D2S d2s[] = {
      {"d2s DCR NCHW",              2, 12, 3, 5, 2, 3, 1, 1, 0, 0},
      {"d2s CRD NCHW (pixel shuffle)", 2, 18, 4, 3, 3, 3, 1, 1, 0, 1},
      {"d2s DCR NCHW to NHWC",      1, 8,  3, 4, 2, 2, 1, 0, 0, 0},
      {"d2s DCR NHWC to NCHW",      1, 8,  3, 4, 2, 2, 0, 1, 0, 0},
      {"d2s DCR NHWC to NHWC",      2, 12, 2, 3, 2, 3, 0, 0, 0, 0},
      {"s2d DCR NCHW",              2, 3,  6, 6, 2, 3, 1, 1, 1, 0},
      {"s2d CRD NCHW",              1, 3,  4, 6, 2, 2, 1, 1, 1, 1},
      {"s2d DCR NCHW to NHWC",      1, 3,  4, 6, 2, 2, 1, 0, 1, 0},
      {"s2d DCR NHWC to NCHW",      1, 3,  4, 6, 2, 2, 0, 1, 1, 0},
      {"s2d DCR NHWC to NHWC",      2, 5,  2, 2, 2, 2, 0, 0, 1, 0},
      {"d2s CRD NCHW, rows cut",    1, 9,  7, 2000, 3, 3, 1, 1, 0, 1},
      {"d2s CRD NCHW, 70 items",    70, 4, 2, 3, 2, 2, 1, 1, 0, 1},
      {"s2d DCR NCHW, rows cut",    1, 2, 24, 4000, 2, 2, 1, 1, 1, 0},
      {"s2d DCR NCHW, 70 items",    70, 2, 4, 6, 2, 3, 1, 1, 1, 0},
  };
  // clang-format on
  for (const D2S& c : d2s) {
    const size_t count = size_t(c.n) * c.c * c.h * c.w;
    // The two initialisers run from left to right, so output already sees the size that input
    // stored.
    const uint64_t xa = input(count), ya = output(count);
    // The kernel takes the shape in the order of the input's own layout: 1 x 8 x 3 x 4 becomes {1,
    // 3, 4, 8} when in_nchw is 0.
    const int32_t shape[4] = {c.n, c.in_nchw ? c.c : c.h, c.in_nchw ? c.h : c.w,
                              c.in_nchw ? c.w : c.c};
    const int32_t block[2] = {c.bh, c.bw};
    reset_kernel_node();
    std::vector<std::string> conflicts;
    {
      // The inner scope limits the checker's lifetime to the kernel call; the conflicts are stored
      // outside before it is destroyed.
      ParallelSectionChecker checker;
      nodechip_depth2space(xa, ya, shape, 4, block, c.in_nchw, c.out_nchw, c.inv, c.crd, DT_FP32);
      conflicts = checker.conflicts();
    }
    // gtest evaluates the streamed message on failure alone, so front() is not reached while the
    // list is empty.
    EXPECT_TRUE(conflicts.empty()) << c.name << ": " << conflicts.front();
    ASSERT_NO_FATAL_FAILURE(record(c.name,
                                   kv({{"kind", 0},
                                       {"n", c.n},
                                       {"c", c.c},
                                       {"h", c.h},
                                       {"w", c.w},
                                       {"bh", c.bh},
                                       {"bw", c.bw},
                                       {"in_nchw", c.in_nchw},
                                       {"out_nchw", c.out_nchw},
                                       {"inv", c.inv},
                                       {"crd", c.crd}}),
                                   count));
  }
  // Reverse 1 turns 2 x 8 x 3 x 4 into 2 x 2 x 6 x 8. Reverse 0 gets the same shape argument but
  // its input is viewed as 2 x 2 x 6 x 8 and comes out as 2 x 8 x 3 x 4. The element count is the
  // same on both sides, so one count serves both areas.
  for (int inv : {1, 0}) {
    const int n = 2, c = 8, h = 3, w = 4, s = 2;
    const size_t count = size_t(n) * c * h * w;
    const uint64_t xa = input(count), ya = output(count);
    const int32_t shape[4] = {n, c, h, w};
    nodechip_reorg(xa, ya, shape, 4, s, s, inv, DT_FP32);
    ASSERT_NO_FATAL_FAILURE(record(inv ? "reorg reverse 1" : "reorg reverse 0",
                                   reorg_params(n, c, h, w, s, inv), count));
  }
  // The local depth-to-space (reorg reverse 1) on one slice in local memory.
  struct Local {
    int n, c, h, w, s;
  };
  // The channel counts lie below one row of 64 lanes, just past one, and at three full rows plus
  // 8; the outputs have 2, 8 and 50 channels.
  for (const Local& c : {Local{2, 8, 3, 4, 2}, Local{1, 72, 2, 3, 3}, Local{2, 200, 2, 2, 2}}) {
    const size_t count = size_t(c.n) * c.c * c.h * c.w;
    const uint64_t xa = input(count), ya = output(count);
    // The block moves out of the channels into both extents: 1 x 72 x 2 x 3 with stride 3 is
    // stored as 1 x 8 x 6 x 9.
    const dim4 is{c.n, c.c, c.h, c.w}, os{c.n, c.c / (c.s * c.s), c.h * c.s, c.w * c.s};
    tpu_gdma_cpy_S2L(0, xa, &is, nullptr, nullptr, DT_FP32);
    reorg_param_t rec = local_reorg(c.n, c.c, c.h, c.w, c.s, 1, 0x20000);
    cmd_id_node node{};
    ASSERT_EQ(0, backend_api_reorg_local(&rec, sizeof(rec), &node));
    tpu_gdma_cpy_L2S(ya, 0x10000, &os, nullptr, nullptr, DT_FP32);
    ASSERT_NO_FATAL_FAILURE(record("local reorg reverse 1, " + std::to_string(c.c) + " channels",
                                   reorg_params(c.n, c.c, c.h, c.w, c.s, 1), count));
  }
  // The local space-to-depth (reorg reverse 0): its phase blocks are read
  // back the way the store of the layer's output reads them (block p, lane
  // of channel c: output channels p * C + c .. + q - 1 as one run). Live
  // bytes after the work buffer must survive.
  for (const Local& c : {Local{1, 64, 4, 4, 2}, Local{1, 64, 6, 6, 2}, Local{1, 128, 6, 4, 2},
                         Local{1, 64, 2, 2, 2}, Local{1, 64, 8, 4, 4}, Local{1, 576, 3, 6, 3}}) {
    // cg is the number of channels each of the 64 lanes holds. The division is exact for the
    // shapes above, which the kernel demands for this direction.
    const int st = c.s, block = st * st, Ho = c.h / st, Wo = c.w / st, cg = c.c / 64;
    // Euclid's algorithm leaves the greatest common divisor of block and H in g. It works on
    // copies and ends with h at 0, so the lines below use c.h.
    int g = block, h = c.h;
    while (h != 0) std::swap(g, h), h %= g;
    // q is the smallest number of channels whose rows together are a multiple of the block: H 6
    // with stride 2 has block 4 and divisor 2, so two channels form one run, while H 4 needs just
    // one.
    const int q = block / g;
    const size_t count = size_t(c.n) * c.c * c.h * c.w;
    const uint64_t xa = input(count), ya = output(count);
    const dim4 is{c.n, c.c, c.h, c.w};
    tpu_gdma_cpy_S2L(0, xa, &is, nullptr, nullptr, DT_FP32);
    // Both sizes are rounded up to 16 floats and given in bytes. For 6 x 6 with stride 2 a plane
    // has 36 floats and takes 192 bytes, and a run has 2 * 9 = 18 floats and takes 128.
    const uint32_t plane = (c.h * c.w + 15) / 16 * 16 * 4, run = (q * Ho * Wo + 15) / 16 * 16 * 4;
    // The work buffer is held to q - 1 planes per channel of a lane, so the guard starts at
    // 0x200C0 for 64 x 6 x 6. With q 1 the guard sits on the buffer itself, and the kernel may not
    // write there at all.
    const uint32_t buffer = 0x20000, guard = buffer + (q - 1) * cg * plane;
    const dim4 gs{1, 64, 1, 16};
    // Sixteen floats for each of the 64 lanes, so a stray write is noticed in whichever lane it
    // happens.
    const std::vector<float> marks(64 * 16, -7.5f);
    // The marks are staged 4096 bytes behind the output, beyond the 64 guard bytes that record
    // checks.
    put_raw(ya + count * 4 + 4096, marks, kF32);
    tpu_gdma_cpy_S2L(guard, ya + count * 4 + 4096, &gs, nullptr, nullptr, DT_FP32);
    reorg_param_t rec = local_reorg(c.n, c.c, c.h, c.w, c.s, 0, buffer);
    cmd_id_node node{};
    reset_kernel_node();
    std::vector<std::string> conflicts;
    {
      ParallelSectionChecker checker;
      ASSERT_EQ(0, backend_api_reorg_local(&rec, sizeof(rec), &node));
      conflicts = checker.conflicts();
    }
    EXPECT_TRUE(conflicts.empty()) << conflicts.front();
    const std::string name = "local reorg reverse 0, " + std::to_string(c.c) + "x" +
                             std::to_string(c.h) + "x" + std::to_string(c.w) + " stride " +
                             std::to_string(st);
    // The guard is read back through the same staging area, after the kernel has run.
    tpu_gdma_cpy_L2S(ya + count * 4 + 4096, guard, &gs, nullptr, nullptr, DT_FP32);
    const auto* kept = static_cast<const float*>(tpu_global_mem_addr(ya + count * 4 + 4096));
    EXPECT_TRUE(std::all_of(kept, kept + 64 * 16, [](float v) { return v == -7.5f; }))
        << name << ": wrote past its work buffer";
    // A run of q output channels lies in one lane, so it is read as a single channel of q * Ho
    // rows.
    const dim4 rs{1, 1, q * Ho, Wo};
    for (int p = 0; p < block; ++p)
      for (int c0 = 0; c0 < c.c; c0 += q) {
        // Lanes are 1 << 18 bytes apart. Within a lane the phase blocks follow each other, each cg
        // runs long. For 576 x 3 x 6 with stride 3 a run is 64 bytes, so p 1 and c0 66 mean lane
        // 2, second row of lanes: 0x80000 + 0x10000 + 9 * 64 + 64 = 0x90280.
        const uint32_t local = (static_cast<uint32_t>(c0 % 64) << 18) + 0x10000 +
                               static_cast<uint32_t>(p * cg) * run +
                               static_cast<uint32_t>(c0 / 64) * run;
        tpu_gdma_cpy_L2S(ya + (size_t(p) * c.c + c0) * Ho * Wo * 4, local, &rs, nullptr, nullptr,
                         DT_FP32);
      }
    ASSERT_NO_FATAL_FAILURE(record(name, reorg_params(c.n, c.c, c.h, c.w, c.s, 0), count));
  }
  // The crops are top, bottom, left and right, counted in output rows and columns after the blocks
  // have been spread out.
  struct B2S {
    const char* name;
    int n, c, h, w, bh, bw, ct, cb, cl, cr;
  };
  for (const B2S& c : {B2S{"b2s no crops", 4, 1, 2, 2, 2, 2, 0, 0, 0, 0},
                       B2S{"b2s crops 1 0 0 1", 4, 1, 2, 2, 2, 2, 1, 0, 0, 1},
                       B2S{"b2s 2x3 blocks, crops", 12, 3, 4, 5, 2, 3, 1, 2, 2, 1},
                       B2S{"b2s rows and columns cut", 4, 2, 30, 7000, 2, 2, 3, 1, 5, 2},
                       B2S{"b2s 70 lanes", 4, 40, 3, 5, 2, 2, 0, 1, 1, 0}}) {
    // The 2 x 3 block case has 12 / 6 = 2 output batches, 4 * 2 - 1 - 2 = 5 rows and 5 * 3 - 2 - 1
    // = 12 columns. The output area is sized from these, so its guard bytes start right after the
    // cropped result.
    const int n1 = c.n / (c.bh * c.bw), oh = c.h * c.bh - c.ct - c.cb,
              ow = c.w * c.bw - c.cl - c.cr;
    const size_t count = size_t(c.n) * c.c * c.h * c.w;
    const uint64_t xa = input(count), ya = output(size_t(n1) * c.c * oh * ow);
    const int32_t shape[4] = {c.n, c.c, c.h, c.w}, block[2] = {c.bh, c.bw},
                  crops[4] = {c.ct, c.cb, c.cl, c.cr};
    reset_kernel_node();
    std::vector<std::string> conflicts;
    {
      ParallelSectionChecker checker;
      nodechip_batch2space(xa, ya, DT_FP32, shape, block, crops);
      conflicts = checker.conflicts();
    }
    EXPECT_TRUE(conflicts.empty()) << c.name << ": " << conflicts.front();
    ASSERT_NO_FATAL_FAILURE(record(c.name,
                                   kv({{"kind", 2},
                                       {"n", c.n},
                                       {"c", c.c},
                                       {"h", c.h},
                                       {"w", c.w},
                                       {"bh", c.bh},
                                       {"bw", c.bw},
                                       {"ct", c.ct},
                                       {"cb", c.cb},
                                       {"cl", c.cl},
                                       {"cr", c.cr}}),
                                   count));
  }
  // pad is 0 for zeros, 1 for border and 2 for reflection. The script's model for exact halves
  // treats a nonzero pad as border, so a halves case must not ask for reflection.
  struct Grid {
    const char* name;
    int n, c, h, w, oh, ow, ac, pad, halves;
  };
  // clang-format off
  const Grid grids[] = {
      {"grid zeros",                 2, 3, 5, 7,  6,   8, 0, 0, 0},
      {"grid zeros align corners",   2, 3, 5, 7,  6,   8, 1, 0, 0},
      {"grid border",                1, 2, 6, 4,  9,   5, 0, 1, 0},
      {"grid border align corners",  1, 2, 6, 4,  9,   5, 1, 1, 0},
      {"grid reflection",            1, 2, 4, 4,  7,   7, 0, 2, 0},
      {"grid reflection align corners", 1, 2, 4, 5, 7, 7, 1, 2, 0},
      {"grid several chunks",        2, 2, 8, 8, 130, 140, 0, 0, 0},
      {"grid exact halves zeros",    1, 2, 4, 4,  9,   9, 0, 0, 1},
      {"grid exact halves border",   1, 2, 4, 4,  9,   9, 0, 1, 1},
  };
  // clang-format on
  for (const Grid& c : grids) {
    const size_t count = size_t(c.n) * c.c * c.h * c.w, points = size_t(c.n) * c.oh * c.ow;
    const uint64_t xa = input(count);
    std::vector<float> grid(points * 2);
    if (c.halves) {
      // Multiples of 1/4 on a 4-wide input land on exact halves.
      std::uniform_int_distribution<int> q(-6, 6);
      // Without aligned corners 0.5 maps to 1.5 * 2 - 0.5 = 2.5, which the kernel rounds to 3 and
      // torch, rounding halves to even, to 2; hence the separate model. Likewise -1 maps to -0.5
      // and rounds to -1, outside the image under zeros padding.
      for (auto& v : grid) v = static_cast<float>(q(rng_)) / 4.0f;
    } else {
      // The range goes beyond -1 to 1 so that some points miss the image and the padding mode
      // decides: close to 1.3 on 7 columns the position is about 7.55.
      std::uniform_real_distribution<float> u(-1.3f, 1.3f);
      for (auto& v : grid) v = u(rng_);
    }
    const uint64_t ga = (xa + count * 4 + 4095) / 4096 * 4096;
    std::memcpy(tpu_global_mem_addr(ga), grid.data(), grid.size() * 4);
    const size_t out = size_t(c.n) * c.c * c.oh * c.ow;
    // output measures the input alone, so the distance is set here to cover the grid as well; 8192
    // leaves room for rounding the grid's address up to 4096.
    in_bytes_ = count * 4 + grid.size() * 4 + 8192;
    const uint64_t ya = output(out);
    // Puts back the default distance for later calls of output.
    in_bytes_ = 4u << 20;
    reset_kernel_node();
    std::vector<std::string> conflicts;
    {
      ParallelSectionChecker checker;
      // The 1 after the corner flag selects nearest sampling; the refusal test below passes 0
      // there and expects the call to stop.
      nodechip_grid_sample(xa, ga, ya, c.n, c.c, c.h, c.w, c.oh, c.ow, c.ac, 1, c.pad, DT_FP32);
      conflicts = checker.conflicts();
    }
    EXPECT_TRUE(conflicts.empty()) << c.name << ": " << conflicts.front();
    ASSERT_NO_FATAL_FAILURE(record(c.name,
                                   kv({{"kind", 3},
                                       {"n", c.n},
                                       {"c", c.c},
                                       {"h", c.h},
                                       {"w", c.w},
                                       {"bh", 1},
                                       {"bw", 1},
                                       {"oh", c.oh},
                                       {"ow", c.ow},
                                       {"ac", c.ac},
                                       {"pad", c.pad},
                                       {"halves", c.halves}}),
                                   count, &grid));
  }
  // Has to come after the last record, since a case written later would not be compared.
  check_oracle();
}

// Eight channels 0..7, block 2x2: the two channel orders by hand.
TEST_F(SpaceDepth, ChannelOrders) {
  // The output is two channels of 2 x 2. DCR spreads channels 0, 2, 4, 6 over the first output
  // channel, as the two output channels alternate in the input; CRD takes 0, 1, 2, 3, because the
  // four block positions of one channel are adjacent.
  const std::vector<float> x = {0, 1, 2, 3, 4, 5, 6, 7};
  const int32_t shape[4] = {1, 8, 1, 1}, block[2] = {2, 2};
  for (int crd : {0, 1}) {
    put_raw(x_, x, kF32);
    const uint64_t ya = x_ + 4096;
    nodechip_depth2space(x_, ya, shape, 4, block, 1, 1, 0, crd, DT_FP32);
    std::vector<float> y(8);
    std::memcpy(y.data(), tpu_global_mem_addr(ya), 32);
    EXPECT_EQ(crd ? std::vector<float>({0, 1, 2, 3, 4, 5, 6, 7})
                  : std::vector<float>({0, 2, 4, 6, 1, 3, 5, 7}),
              y)
        << (crd ? "CRD" : "DCR");
  }
}

// Refusals end the process whatever the assertion switch says.
TEST_F(SpaceDepth, Refusals) {
  const uint64_t xa = x_, ya = x_ + (1 << 20);
  // Eight channels divide by the 2 x 2 block, so the layout refusal below cannot be set off by the
  // sizes.
  const int32_t shape[4] = {1, 8, 2, 2}, block[2] = {2, 2};
  for (bool on : {true, false}) {
    // A call that returns ends the child with 0 instead of the refusal's status, and the
    // expectation fails. The message is matched against the child's error output.
    EXPECT_EXIT(IN_CHILD({
                  if (!on) forbid_atomic_cmodel_assert();
                  nodechip_grid_sample(xa, xa, ya, 1, 1, 4, 4, 2, 2, 0, 0, 0, DT_FP32);
                  std::exit(0);
                }),
                testing::ExitedWithCode(kAssertStatus), "not implement")
        << "bilinear grid sample";
    // This asks for nearest sampling, so it passes the mode check and is stopped by the 600000
    // output points of its single item.
    EXPECT_EXIT(IN_CHILD({
                  if (!on) forbid_atomic_cmodel_assert();
                  nodechip_grid_sample(xa, xa, ya, 1, 1, 4, 4, 1, 600000, 0, 1, 0, DT_FP32);
                  std::exit(0);
                }),
                testing::ExitedWithCode(kAssertStatus), "does not fit the L2 SRAM")
        << "an item's index table larger than the L2 SRAM";
    EXPECT_EXIT(IN_CHILD({
                  if (!on) forbid_atomic_cmodel_assert();
                  nodechip_depth2space(xa, ya, shape, 4, block, 1, 0, 0, 1, DT_FP32);
                  std::exit(0);
                }),
                testing::ExitedWithCode(233), "crd_mode_not_implemented_other_than_nchw")
        << "CRD with an NHWC side";
    // Sizes the block does not divide would be floored, leaving output
    // elements unwritten: space to depth of H 3, depth to space of C 6.
    const struct {
      const char* what;
      int32_t shape[4];
      int32_t inversed;
      const char* condition;
    } undivided[] = {
        {"space to depth of H 3 by 2", {1, 4, 3, 2}, 1, "H % bh == 0 && W % bw == 0"},
        {"depth to space of C 6 by 2 x 2", {1, 6, 2, 2}, 0, "C % \\(bh \\* bw\\) == 0"},
    };
    for (const auto& u : undivided) {
      // The condition is used as a regular expression, which is why the table escapes the
      // parentheses and the star of the printed assertion.
      EXPECT_EXIT(IN_CHILD({
                    if (!on) forbid_atomic_cmodel_assert();
                    nodechip_depth2space(xa, ya, u.shape, 4, block, 1, 1, u.inversed, 0, DT_FP32);
                    std::exit(0);
                  }),
                  testing::ExitedWithCode(233), u.condition)
          << u.what;
    }
    // Local space to depth: two items, or channels past whole lane rows.
    const int32_t two_items[4] = {2, 64, 2, 2}, partial_row[4] = {1, 72, 2, 2};
    for (const int32_t* s : {two_items, partial_row}) {
      EXPECT_EXIT(IN_CHILD({
                    if (!on) forbid_atomic_cmodel_assert();
                    nodechip_reorg_local(0, 0x20000, 0x10000, s, 4, 2, 2, 0, DT_FP32);
                    std::exit(0);
                  }),
                  testing::ExitedWithCode(233),
                  "nodechip_reorg_local: Assertion \"n == 1 && C % NPU_NUM == 0")
          << s[0] << " x " << s[1];
    }
  }
}

}  // namespace

namespace {

// 8-bit batch-to-space whose rows pass a command's 65535-element W or H
// field: the slices are cut to the fields (they stopped in the copy
// commands' assertions). Block columns interleave the batch items:
// out[0, c, h, w * bw + j] = in[j, c, h, w]; a 1 x 1 block copies.
TEST(GlobalBatch2Space, EightBitRowsPastACommandsFields) {
  // A plain TEST has no fixture whose SetUp could prepare the C model.
  ensure_cmodel();
  const uint64_t g = 0x100000000ull;
  struct Case {
    int n, h, w, bw;
  };
  // The long side differs: input and output width of 70000, an output width of 2 * 40000 or 3 *
  // 30000 from input rows that fit the field, and a height of 70000.
  for (const Case& c :
       {Case{1, 1, 70000, 1}, Case{2, 1, 40000, 2}, Case{1, 70000, 1, 1}, Case{3, 2, 30000, 3}}) {
    SCOPED_TRACE(std::to_string(c.n) + " x " + std::to_string(c.h) + " x " + std::to_string(c.w));
    const size_t count = size_t(c.n) * c.h * c.w;
    std::vector<int8_t> in(count);
    // The values span -125 to 125 and fit a signed byte. Two elements are equal only if their
    // distance is a multiple of 251, and 65535 leaves 24, so data that lands one field length off
    // is noticed.
    for (size_t i = 0; i < count; ++i) in[i] = static_cast<int8_t>((i * 7919 + 13) % 251 - 125);
    // Rounds the input up to whole pages and adds one more, so the areas cannot touch: 70000 bytes
    // take 18 pages and the output starts 19 pages on.
    const uint64_t xa = g + 0x10000, ya = g + 0x10000 + ((count + 4095) / 4096 + 1) * 4096;
    std::memcpy(tpu_global_mem_addr(xa), in.data(), count);
    std::memset(tpu_global_mem_addr(ya), 0x55, count);
    const int32_t shape[4] = {c.n, 1, c.h, c.w}, block[2] = {1, c.bw}, crops[4] = {0, 0, 0, 0};
    nodechip_batch2space(xa, ya, DT_INT8, shape, block, crops);
    const auto* out = static_cast<const int8_t*>(tpu_global_mem_addr(ya));
    // Counting the differences gives one failure per shape instead of one for each of up to 180000
    // elements.
    size_t wrong = 0;
    for (int j = 0; j < c.bw; ++j)
      for (int h = 0; h < c.h; ++h)
        for (int w = 0; w < c.w; ++w)
          wrong += out[(size_t(h) * c.w + w) * c.bw + j] != in[(size_t(j) * c.h + h) * c.w + w];
    EXPECT_EQ(wrong, 0u);
  }
}

}  // namespace
