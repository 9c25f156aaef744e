// The global interpolation kernel on the C model through its backend
// entry: bilinear and nearest resizes against torch.nn.functional.interpolate
// (run once for all cases), the ONNX half-pixel nearest and TensorFlow's
// nearest (legacy and half-pixel source coordinates) against numpy
// transcriptions, every pipelined path under the parallel-section checker,
// and the refusals.
#include <gtest/gtest.h>
#include <sys/stat.h>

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

// Drives the global and local interpolation entries with hand-filled parameter records and checks
// what they leave in global memory. The large table test runs one kernel call per case, dumps
// input, output and parameters into a case directory, and only after the loop starts one Python
// run that judges the whole batch. Two smaller tests compare against expected values worked out in
// C++, one for a bilinear blend and one for the local kernel, whose data must first be copied into
// local memory and then back. The last test runs records that have to be refused in child
// processes and matches exit status and message. Global buffers start at the same base address in
// each test, so results must be read out before the next case overwrites them.
extern "C" int backend_api_interp_global(const void* param, int param_size, cmd_id_node* node);
// The record arrives as an untyped pointer plus its byte size, so the compiler cannot catch a
// mix-up: this entry is given interp_local_param_t, the global one interp_global_param_t.
extern "C" int backend_api_interp_local(const void* param, int param_size, cmd_id_node* node);

namespace {

using namespace global_kernel_test;

// Picks the reference by platform code: 0 and 4 are bilinear, with 0 forcing aligned corners; 7
// with half-pixel centers and 3 use the index formulas below; anything else falls to torch's
// nearest, which for equal sizes is the identity. Nearest results must match exactly, while the
// bilinear tolerance grows with input size: a 3000-wide FP32 input gets 2e-5 + 3e-3. Example for
// code 7, 2 rows to 4: the coordinates -0.25, 0.25, 0.75, 1.25 floor and clip to rows 0, 0, 0, 1.
// A case that fails adds one line to fails.txt, so an empty file means success.
const char kOracle[] = R"PY(
import torch
import torch.nn.functional as F

def widen_any(raw, code):
    if code == 0:
        return raw.view(np.float32).astype(np.float32)
    if code == 1:
        return raw.view(np.float16).astype(np.float32)
    return (raw.astype(np.uint32) << 16).view(np.float32)

TOL = {0: 2e-5, 1: 1e-2, 8: 6e-2}
fails = []
for d in sorted(x for x in os.listdir('.') if x.startswith('case')):
    p = params(d)
    name = open(os.path.join(d, 'name.txt')).read()
    raw = np.uint32 if p['dtype'] == 0 else np.uint16
    x = widen_any(rd(d, 'x.raw', raw), p['dtype']).reshape(p['n'], p['c'], p['ih'], p['iw'])
    got = widen_any(rd(d, 'y.raw', raw), p['dtype'])
    code, size = p['code'], (p['oh'], p['ow'])
    t = torch.from_numpy(x)
    if code in (0, 4):
        ac = bool(p['ac']) or code == 0
        want = F.interpolate(t, size=size, mode='bilinear', align_corners=ac).numpy()
        # One FP32 rounding of a source coordinate moves the blend by up
        # to the coordinate's ulp times the neighbours' difference.
        tol = TOL[p['dtype']] + 1e-6 * max(p['ih'], p['iw'])
    elif code == 7 and p['hpc']:
        def idx(n_in, n_out):
            o = np.arange(n_out)
            return np.clip(np.floor((o + 0.5) / (n_out // n_in) - 0.5), 0, n_in - 1).astype(int)
        want = x[:, :, idx(p['ih'], p['oh'])][:, :, :, idx(p['iw'], p['ow'])]
        tol = 0
    elif code == 3:
        # TensorFlow's nearest without aligned corners: the floor of the
        # legacy (o * in / out) or half-pixel ((o + 0.5) * in / out) source
        # coordinate, kept inside the input.
        def tf_idx(n_in, n_out, hp):
            s = np.float32(n_in) / np.float32(n_out)
            o = np.arange(n_out, dtype=np.float32)
            src = (o + np.float32(0.5)) * s if hp else o * s
            return np.minimum(np.floor(src).astype(int), n_in - 1)
        hp = bool(p['hpc'])
        want = x[:, :, tf_idx(p['ih'], p['oh'], hp)][:, :, :, tf_idx(p['iw'], p['ow'], hp)]
        tol = 0
    else:
        want = F.interpolate(t, size=size, mode='nearest').numpy()
        tol = 0
    got = got.reshape(want.shape)
    err = np.abs(got.astype(np.float64) - want.astype(np.float64))
    if not (err <= tol).all():
        b = np.unravel_index(np.argmax(err), err.shape)
        fails.append('%s: %d differ, worst at %s: got %r want %r' % (
            name, (err > tol).sum(), b, got[b], want[b]))
open('fails.txt', 'w').write('\n'.join(fails))
)PY";

// Sizes go in as input height, input width, output height, output width, followed by code, align
// corners, half pixel and dtype; they are all plain ints, so a swapped pair compiles silently.
interp_global_param_t record(uint64_t x, uint64_t y, int n, int c, int ih, int iw, int oh, int ow,
                             int code, int ac, int hpc, int dtype) {
  interp_global_param_t p;
  // Zeroing first keeps the fields not set below at zero. That matters for the pads, since the
  // kernel refuses a record whose pad_bag or pad_end is nonzero.
  std::memset(&p, 0, sizeof(p));
  p.input_addr = x;
  p.output_addr = y;
  p.input_n = n;
  p.input_c = c;
  p.input_h = ih;
  p.input_w = iw;
  p.output_h = oh;
  p.output_w = ow;
  p.align_corners = static_cast<uint8_t>(ac);
  p.half_pixel_centers = static_cast<uint8_t>(hpc);
  p.platform_sp = code;
  p.dtype = dtype;
  return p;
}

// Returns the first multiple of 4096 at or above a + n, so a buffer placed there cannot overlap
// the n bytes at a. From a = 0 and n = 5000 it gives 8192; an end already on a boundary stays
// where it is.
uint64_t after(uint64_t a, size_t n) { return (a + n + 4095) / 4096 * 4096; }

class GlobalInterp : public OnCmodel {};

TEST_F(GlobalInterp, ResizesMatchTorch) {
  REQUIRE_NUMPY();
  // The bilinear and plain nearest references come from torch, and one script judges the whole
  // table, so without torch no case could be checked.
  if (!python_torch_available()) GTEST_SKIP() << "torch is not available for " QY_TEST_PYTHON;
  struct Case {
    const char* name;
    int n, c, ih, iw, oh, ow, code, ac, hpc, dtype;
  };
  // clang-format off
  const Case cases[] = {
      // Bilinear, integer factors: whole items and items cut along H.
      {"bilinear x2 nac FP32 whole items",      2, 3,   6,  5,  12,  10, 4, 0, 0, kF32},
      {"bilinear x3 nac FP16",                   1, 70,  4,  4,  12,  12, 4, 0, 0, kF16},
      {"bilinear x4 nac BF16",                   1, 5,   3,  4,  12,  16, 4, 0, 0, kBF16},
      {"bilinear x2/x1 nac rows only",           1, 4,   5,  6,  10,   6, 4, 0, 0, kF32},
      {"bilinear x1/x3 nac columns only",        1, 4,   5,  6,   5,  18, 4, 0, 0, kF32},
      {"bilinear x4 nac H cut",                  1, 3,  32, 32, 128, 128, 4, 0, 0, kF32},
      {"bilinear x3 nac H cut FP16",             2, 2,  30, 20,  90,  60, 4, 0, 0, kF16},
      {"bilinear 1-row input x3 nac",            1, 2,   1,  5,   3,  15, 4, 0, 0, kF32},
      {"bilinear x2 ac FP32",                    2, 3,   6,  5,  12,  10, 4, 1, 0, kF32},
      {"bilinear x3 ac FP16, 70 channels",       1, 70,  3,  4,   9,  12, 4, 1, 0, kF16},
      {"bilinear x4 ac BF16",                    1, 5,   4,  3,  16,  12, 4, 1, 0, kBF16},
      {"bilinear x4 ac H cut",                   1, 3,  32, 32, 128, 128, 4, 1, 0, kF32},
      {"bilinear x2 ac H cut, 70 channels",      1, 70, 20, 24,  40,  48, 4, 1, 0, kF32},
      {"bilinear ac 1-column input",             1, 2,   4,  1,   8,   3, 4, 1, 0, kF32},
      // Bilinear, general sizes.
      {"bilinear 12x12 to 17x23 nac",            2, 3,  12, 12,  17,  23, 4, 0, 0, kF32},
      {"bilinear 12x12 to 17x23 ac FP16",        1, 3,  12, 12,  17,  23, 4, 1, 0, kF16},
      {"bilinear 12x12 to 17x23 nac BF16",       1, 3,  12, 12,  17,  23, 4, 0, 0, kBF16},
      {"bilinear 1.5x nac",                      1, 2,   8,  8,  12,  12, 4, 0, 0, kF32},
      {"bilinear shrink 17x23 to 6x5",           1, 2,  17, 23,   6,   5, 4, 0, 0, kF32},
      {"bilinear width above 8192",              1, 1,   2, 3000, 3, 9001, 4, 0, 0, kF32},
      {"bilinear N*C above 65535",               2, 33000, 2, 2,  3,   3, 4, 0, 0, kF16},
      {"caffe bilinear takes align corners",     1, 3,   5,  7,   8,   9, 0, 0, 0, kF32},
      {"caffe bilinear to one row",              1, 2,   5,  7,   1,   9, 0, 0, 0, kF32},
      // Nearest.
      {"nearest x2 FP32",                        2, 3,   5,  7,  10,  14, 5, 0, 0, kF32},
      {"nearest x3x2 FP16, 70 channels",         1, 70,  4,  5,  12,  10, 5, 0, 0, kF16},
      {"nearest rows cut",                       1, 1,   4, 2000, 8, 8000, 5, 0, 0, kF32},
      {"nearest one element's rows cut",         1, 1,   2,  4,  20, 16000, 5, 0, 0, kF32},
      {"nearest 12x12 to 17x23",                 2, 3,  12, 12,  17,  23, 5, 0, 0, kF32},
      {"nearest shrink BF16",                    1, 3,  17, 23,   6,   5, 5, 0, 0, kBF16},
      {"nearest width above 16384",              1, 1,   1, 5000, 2, 17000, 5, 0, 0, kF16},
      {"nearest N*C above 65535",                1, 70000, 2, 2,  3,   3, 5, 0, 0, kF16},
      {"tensorflow nearest x2",                  1, 3,   4,  4,   8,   8, 3, 0, 0, kF32},
      {"tensorflow nearest x2 half pixel",       1, 3,   4,  4,   8,   8, 3, 0, 1, kF32},
      {"tensorflow nearest x3x2 half pixel FP16",1, 70,  4,  5,  12,  10, 3, 0, 1, kF16},
      {"onnx nearest x2 no half pixel",          1, 3,   4,  4,   8,   8, 7, 0, 0, kF32},
      // ONNX half-pixel nearest.
      {"onnx half pixel x2",                     2, 3,   2,  3,   4,   6, 7, 0, 1, kF32},
      {"onnx half pixel x3",                     1, 4,   3,  3,   9,   9, 7, 0, 1, kF16},
      {"onnx half pixel rows only",              1, 4,   3,  5,   6,   5, 7, 0, 1, kF32},
      {"onnx half pixel columns only",           1, 4,   3,  5,   3,  15, 7, 0, 1, kF32},
      {"onnx half pixel H cut",                  1, 2,  16, 16, 128, 128, 7, 0, 1, kF32},
      // Identity, whatever the convention.
      {"identity with an unbuilt convention",    2, 3,   5,  6,   5,   6, 1, 0, 0, kF32},
  };
  // clang-format on
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  // The fixed seed makes the inputs repeatable. The generator is shared by the whole table, so
  // inserting or reordering a case changes the data of those after it.
  std::mt19937 rng(97);
  int index = 0;
  for (const Case& c : cases) {
    // Element counts, not bytes. The size_t cast on the first factor makes the whole product run
    // in size_t instead of int.
    const size_t xn = size_t(c.n) * c.c * c.ih * c.iw, yn = size_t(c.n) * c.c * c.oh * c.ow;
    const int es = esize(c.dtype);
    const uint64_t xa = tpu_global_mem_get_start_addr(), ya = after(xa, xn * es);
    // Checked before anything is written: input, alignment gap, output and the 64 guard bytes must
    // fit into global memory together. A new, larger case stops here instead of running past the
    // end.
    ASSERT_LE(ya + yn * es + 64 - xa, cmodel_get_global_mem_size(0)) << c.name;
    put_raw(xa, exact_values(rng, xn), c.dtype);
    // The pattern covers the output as well as 64 bytes behind it. Output left unwritten keeps
    // 0xEE and shows up in the comparison, and the tail reveals writes past the end.
    std::memset(tpu_global_mem_addr(ya), 0xEE, yn * es + 64);
    const interp_global_param_t rec =
        record(xa, ya, c.n, c.c, c.ih, c.iw, c.oh, c.ow, c.code, c.ac, c.hpc, c.dtype);
    reset_kernel_node();
    std::vector<std::string> conflicts;
    int sections = 0;
    {
      // The checker lives only for this block, so that it observes the one kernel call. Its
      // findings are copied to the outer variables before it is destroyed.
      ParallelSectionChecker checker;
      cmd_id_node node{};
      // A nonzero return is recorded without leaving the test, so the later cases still run.
      EXPECT_EQ(0, backend_api_interp_global(&rec, sizeof(rec), &node)) << c.name;
      conflicts = checker.conflicts();
      sections = checker.sections();
    }
    // Calling front() on an empty vector would be undefined, but gtest evaluates the streamed
    // message only when the expectation fails, and then there is at least one conflict.
    EXPECT_TRUE(conflicts.empty()) << c.name << ": " << conflicts.front();
    (void)sections;
    const auto* yp = static_cast<const uint8_t*>(tpu_global_mem_addr(ya));
    for (int k = 0; k < 64; ++k) ASSERT_EQ(0xEE, yp[yn * es + k]) << c.name << ": written behind";
    // Used as a prefix for the file names below, so it has to end in a slash; it also has to begin
    // with "case", because the script picks its directories by that prefix.
    const std::string cd = oracle_case_dir(index++);
    ASSERT_EQ(0, mkdir(dir.path(cd).c_str(), 0700));
    // The input is dumped from global memory in the case's own dtype rather than from the
    // generated floats, so the reference starts from the same bits the kernel was given.
    const auto* xp = static_cast<const uint8_t*>(tpu_global_mem_addr(xa));
    dir.write(cd + "x.raw", std::vector<uint8_t>(xp, xp + xn * es));
    dir.write(cd + "y.raw", std::vector<uint8_t>(yp, yp + yn * es));
    dir.write_text(cd + "name.txt", c.name);
    // Large enough for any values: the keys, spaces and newlines take 44 characters and ten ints
    // at most 11 each, 154 in total plus the terminator.
    char p[256];
    // One key and value per line. The script looks parameters up by these keys, so renaming one
    // here means renaming it there as well.
    snprintf(p, sizeof(p),
             "n %d\nc %d\nih %d\niw %d\noh %d\now %d\ncode %d\nac %d\nhpc %d\ndtype %d\n", c.n, c.c,
             c.ih, c.iw, c.oh, c.ow, c.code, c.ac, c.hpc, c.dtype);
    dir.write_text(cd + "params.txt", p);
  }
  ASSERT_TRUE(dir.run(kOracle)) << "the oracle failed";
  const std::vector<char> text = dir.read<char>("fails.txt");
  // Comparing with the empty string, not just testing for emptiness, prints the list of failing
  // cases with their worst positions.
  EXPECT_EQ("", std::string(text.begin(), text.end()));
}

// The PyTorch bilinear 2x of [[0, 1], [2, 3]] (half-pixel centers), exact in
// FP32: rows of quarter steps, the edges clamped.
TEST_F(GlobalInterp, BilinearTwoByTwoToFourByFour) {
  const uint64_t xa = tpu_global_mem_get_start_addr(), ya = xa + 4096;
  put_raw(xa, {0, 1, 2, 3}, kF32);
  const interp_global_param_t rec = record(xa, ya, 1, 1, 2, 2, 4, 4, 4, 0, 0, kF32);
  cmd_id_node node{};
  ASSERT_EQ(0, backend_api_interp_global(&rec, sizeof(rec), &node));
  std::vector<float> y(16);
  std::memcpy(y.data(), tpu_global_mem_addr(ya), 64);
  // Output positions 0 to 3 map to source coordinates -0.25, 0.25, 0.75 and 1.25, clamped to 0,
  // 0.25, 0.75 and 1. The value is 2 * row + column, so row 1, column 2 gives 2 * 0.25 + 0.75 =
  // 1.25. These are exact binary fractions, which is why plain equality works.
  const std::vector<float> want = {0,    .25f,  .75f,  1,    .5f, .75f,  1.25f, 1.5f,
                                   1.5f, 1.75f, 2.25f, 2.5f, 2,   2.25f, 2.75f, 3};
  EXPECT_EQ(want, y);
}

// The local kernel enlarges by whole factors with the binary doubling of
// rows (5 = 101b) and from a single element.
TEST_F(GlobalInterp, LocalEnlargement) {
  struct Case {
    int ih, iw, oh, ow;
  };
  // Together the sizes cover both directions enlarged, a single row or element as source, and rows
  // left unchanged while columns grow. Output sizes must be whole multiples of the input sizes, or
  // the expected indices below stop being valid.
  for (const Case& c : {Case{3, 2, 15, 6}, Case{1, 1, 3, 5}, Case{1, 3, 4, 6}, Case{4, 3, 4, 9}}) {
    const int n = 1, ch = 3;
    std::vector<float> x(size_t(n) * ch * c.ih * c.iw);
    // Each element holds its own index, so a value taken from a wrong row, column or channel is
    // visible. The small integers are exact in FP32.
    for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(i);
    const uint64_t xa = tpu_global_mem_get_start_addr(), ya = xa + 65536;
    put_raw(xa, x, kF32);
    const dim4 is{n, ch, c.ih, c.iw}, os{n, ch, c.oh, c.ow};
    // Byte offsets in local memory. The input has to end below 0x20000, otherwise the result would
    // overwrite it.
    const uint32_t in_local = 0, out_local = 0x20000;
    tpu_gdma_cpy_S2L(in_local, xa, &is, nullptr, nullptr, DT_FP32);
    interp_local_param_t rec;
    std::memset(&rec, 0, sizeof(rec));
    rec.input_addr = in_local;
    rec.output_addr = out_local;
    rec.input_n = n;
    rec.input_c = ch;
    rec.input_h = c.ih;
    rec.input_w = c.iw;
    rec.output_h = c.oh;
    rec.output_w = c.ow;
    // With the record zeroed, half_pixel_centers stays 0, which makes this the plain
    // repeat-each-element nearest. The same code with half-pixel centers is refused by the local
    // kernel, as the Refusals test expects.
    rec.platform_sp = 7;
    rec.dtype = kF32;
    cmd_id_node node{};
    ASSERT_EQ(0, backend_api_interp_local(&rec, sizeof(rec), &node));
    tpu_gdma_cpy_L2S(ya, out_local, &os, nullptr, nullptr, DT_FP32);
    std::vector<float> y(size_t(n) * ch * c.oh * c.ow);
    std::memcpy(y.data(), tpu_global_mem_addr(ya), y.size() * 4);
    // Whole enlargement factors; integer division by them maps an output position back to its
    // source. For 3x2 to 15x6 they are 5 and 3, so output row 7, column 4 must equal input row 1,
    // column 1.
    const int sh = c.oh / c.ih, sw = c.ow / c.iw;
    for (int k = 0; k < ch; ++k)
      for (int r = 0; r < c.oh; ++r)
        for (int q = 0; q < c.ow; ++q)
          ASSERT_EQ(x[(size_t(k) * c.ih + r / sh) * c.iw + q / sw],
                    y[(size_t(k) * c.oh + r) * c.ow + q])
              << c.ih << "x" << c.iw << " -> " << c.oh << "x" << c.ow << " at " << k << "," << r
              << "," << q;
  }
}

// Refusals end the process with the kernel's line whatever the switch says.
TEST_F(GlobalInterp, Refusals) {
  struct Case {
    const char* name;
    interp_global_param_t rec;
    // A regular expression searched for in the child's stderr, so literal parentheses in the
    // expected text need escaping.
    const char* message;
  };
  const uint64_t xa = tpu_global_mem_get_start_addr(), ya = xa + (1 << 20);
  // The builder takes no pad arguments, so this record is patched afterwards. The rest of it is an
  // ordinary 2x bilinear resize, leaving the pad as the reason for the refusal.
  auto pads = record(xa, ya, 1, 1, 4, 4, 8, 8, 4, 0, 0, kF32);
  pads.pad_end = 1;
  // clang-format off
  const Case cases[] = {
      {"tensorflow bilinear", record(xa, ya, 1, 1, 4, 4, 8, 8, 1, 0, 0, kF32), "not implement yet"},
      {"caffe nearest",       record(xa, ya, 1, 1, 4, 4, 8, 8, 2, 0, 0, kF32), "not implement yet"},
      {"opencv bilinear",     record(xa, ya, 1, 1, 4, 4, 8, 8, 6, 0, 0, kF32), "not implement yet"},
      {"tensorflow nearest with align corners", record(xa, ya, 1, 1, 4, 4, 8, 8, 3, 1, 0, kF32), "not implement yet"},
      {"tensorflow nearest, non-integer", record(xa, ya, 1, 1, 4, 4, 6, 6, 3, 0, 1, kF32), "not implement yet"},
      {"tensorflow half-pixel bilinear", record(xa, ya, 1, 1, 4, 4, 8, 8, 1, 0, 1, kF32), "not implement yet"},
      {"onnx half pixel, non-integer", record(xa, ya, 1, 1, 4, 4, 6, 6, 7, 0, 1, kF32), "not implement yet"},
      {"input above 32767",   record(xa, ya, 1, 1, 40000, 1, 8, 8, 4, 0, 0, kF32), "input_h <= \\(32767\\) && input_w <= \\(32767\\)"},
      {"output above 32767",  record(xa, ya, 1, 1, 4, 4, 8, 40000, 5, 0, 0, kF32), "output_h <= \\(32767\\) && output_w <= \\(32767\\)"},
      {"nonzero pads",        pads, "pad_bag == 0 && pad_end == 0"},
      {"bilinear row no plan can split", record(xa, ya, 1, 1, 1, 16000, 2, 32000, 4, 0, 0, kF32), "tensor can not be split"},
      {"nearest element no plan can split", record(xa, ya, 1, 100000, 1, 1, 2, 2, 5, 0, 0, kF32), "tensor can not be split"},
  };
  // clang-format on
  // The local kernel enlarges by whole nearest factors only.
  struct LocalCase {
    const char* name;
    // Only the row count varies; the loop below fixes the columns at 2 to 4, a whole factor. 40 to
    // 60 rows is 1.5x and so must be refused because of the rows.
    int ih, oh, code, ac, hpc, pad;
    const char* message;
  };
  // clang-format off
  const LocalCase locals[] = {
      {"local bilinear",            4,  8, 4, 0, 0, 0, "not implement yet"},
      {"local 40 rows to 60",       40, 60, 5, 0, 0, 0, "not implement yet"},
      {"local onnx half pixel",     4,  8, 7, 0, 1, 0, "not implement yet"},
      {"local tensorflow aligned",  4,  8, 3, 1, 0, 0, "not implement yet"},
      {"local pads",                4,  8, 5, 0, 0, 1, "pad_bag == 0 && pad_end == 0"},
  };
  // clang-format on
  for (bool switch_on : {true, false}) {
    for (const LocalCase& c : locals) {
      // Filled by hand because the record builder above makes only the global kind. Zeroing it
      // leaves the input at local address 0, with the output placed at 0x10000.
      interp_local_param_t rec;
      std::memset(&rec, 0, sizeof(rec));
      rec.input_n = rec.input_c = 1;
      rec.input_h = c.ih;
      rec.output_h = c.oh;
      rec.input_w = 2;
      rec.output_w = 4;
      rec.output_addr = 0x10000;
      rec.platform_sp = c.code;
      rec.align_corners = static_cast<uint8_t>(c.ac);
      rec.half_pixel_centers = static_cast<uint8_t>(c.hpc);
      rec.pad_bag = c.pad;
      rec.dtype = kF32;
      // The call runs in a child process because a refusal ends the process. If the kernel returns
      // instead, the child exits with 0, which does not match kAssertStatus, so a missing refusal
      // fails the test. Status and message must both match.
      EXPECT_EXIT(IN_CHILD({
                    if (!switch_on) forbid_atomic_cmodel_assert();
                    cmd_id_node node{};
                    backend_api_interp_local(&rec, sizeof(rec), &node);
                    std::exit(0);
                  }),
                  testing::ExitedWithCode(kAssertStatus), c.message)
          << c.name << (switch_on ? "" : " (switch off)");
    }
  }
  // The same two rounds for the global records. Those refused for their convention must really
  // change the size: code 1 with equal input and output sizes is accepted as an identity in the
  // table test, so a row like 4x4 to 4x4 would not be refused.
  for (bool switch_on : {true, false}) {
    for (const Case& c : cases) {
      EXPECT_EXIT(IN_CHILD({
                    if (!switch_on) forbid_atomic_cmodel_assert();
                    cmd_id_node node{};
                    backend_api_interp_global(&c.rec, sizeof(c.rec), &node);
                    std::exit(0);
                  }),
                  testing::ExitedWithCode(kAssertStatus), c.message)
          << c.name << (switch_on ? "" : " (switch off)");
    }
  }
}

}  // namespace
