// The global 8-bit reductions on the C model: every method over axis sets of
// 4-D and merged 5- and 6-D shapes, INT8 and UINT8 in, 8-bit, 16-bit, INT32
// and FP32 out, with input and output scales, against a numpy model of the
// float32 arithmetic; the slice plans they print against a Python
// transcription of the planners; the buffer-size query through the entry;
// and the plan failures.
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
#include "layer_param_records.h"
#include "local_reduce_util.h"
#include "parallel_section_checker.h"
#include "tpu_kernel.h"
#include "tpu_utils.h"

// Runs 8-bit reductions through backend_api_reduce_full_global and judges the results outside the
// process. For each table row the first test lays out input, output and scratch in global memory,
// asks the entry for the scratch size, calls it again with the same record to emit the work, and
// leaves input, output, parameters and printed text in a case directory. One script run at the end
// reads all the directories and writes the mismatches to fails.txt, which must come back empty.
// The other two tests need no script: one compares queried sizes with hand-computed ones, the
// other expects the process to end inside a planner.
extern "C" int backend_api_reduce_full_global(const void* param, int param_size,
                                              const local_tensor_spec* in,
                                              const local_tensor_spec* out, cmd_id_node* node);

namespace {

using namespace global_kernel_test;

// These numbers travel to the script in params.txt and index its SIZE, LIMIT and RAWT tables, so
// they must stay equal to the keys there. Code 0, the float output, has no LIMIT entry because the
// script rounds and clips only when the output code is not 0.
constexpr int kI8 = 2, kU8 = 3, kI16 = 4, kI32 = 6;

// The model: means and sums of float32(x) * input_scale (summed in float64,
// which the chip's float32 sums of these values follow to within a step of
// the output), times output_scale, rounded half away from zero and
// saturated; maxima and minima unscaled and exact. An integer mean is the
// sum. The plans: the planners of the w, h and h-and-w kernels written out
// again from their description.
const char kFix8bOracle[] = R"PY(
import struct
LMS, BANK, NPU = 262144, 16384, 64
SIZE = {0: 4, 2: 1, 3: 1, 4: 2, 6: 4, 7: 4}
LIMIT = {2: (-128, 127), 3: (0, 255), 4: (-32768, 32767), 6: (-2 ** 31, 2 ** 31 - 1), 7: (0, 2 ** 32 - 1)}
RAWT = {0: np.float32, 2: np.int8, 3: np.uint8, 4: np.int16, 6: np.int32, 7: np.uint32}

def cdiv(a, b): return -(-a // b)
def fs(h, w, code): return cdiv(h * w * SIZE[code], 64) * 64
def A(x): return cdiv(x, BANK) * BANK

def three_steps(method, ti, to, w):
    return method == 2 and ti == to and w > 64 and w % 64 == 0

def ch_total(N, H, W, o, n, hw, split, method, ti, to):
    is_max = method == 2
    T = 2 if is_max else 0
    inb = N * o * fs(n, W, ti)
    out = N * o * fs(1 if hw else n, 1, to)
    work = 0 if is_max else N * o * fs(n, W, 0)
    work2 = acc = 0
    if not hw:
        if not (is_max and ti == to): work2 = N * o * fs(n, 1, T)
        if three_steps(method, ti, to, W): work2 += o * n * 128
    else:
        work2 = N * o * fs(n if split else 64 // SIZE[T], 1, T)
        if split: acc = N * o * fs(H, 1, T)
        if is_max:
            if split: work = N * o * fs(n, 1, T)
            elif ti != to: work = N * o * fs(1, 1, T)
            if split and three_steps(method, ti, to, W): work2 += o * n * 128
    return 2 * (A(inb) + A(out)) + A(work) + A(work2) + A(acc)

def plan_lines(kind, s, method, ti, to):
    N, C, H, W = s
    if N * C <= 65535: N, C = 1, N * C
    P = cdiv(C, NPU)
    if kind == 'h':
        def tot(c, ws):
            is_max = method == 2
            work = 0 if is_max else N * fs(H, ws, 0)
            cast = (N * fs(1, ws, 2) if ti != to else 0) if is_max else N * fs(1, ws, 0)
            return 2 * (A(c * N * fs(H, ws, ti)) + A(c * N * fs(1, ws, to))) + A(c * work) + A(c * cast)
        if tot(P, W) <= LMS:
            cs, ws_n = 1, 1
        else:
            ws = W
            if tot(1, W) > LMS:
                ws = cdiv(W, cdiv(tot(1, W), LMS))
                while True:
                    assert ws > 1
                    ws = cdiv(W, cdiv(W, ws - 1))
                    if tot(1, ws) <= LMS: break
            c = 1
            while c < P and tot(c + 1, ws) <= LMS: c += 1
            cs, ws_n = cdiv(P, c), cdiv(W, ws)
        return '[DBG] csecs=%d  cslice_per_npu=%d\n[DBG] wsecs=%d  wslice=%d\n' % (cs, P // cs, ws_n, W // ws_n)
    hw = kind == 'hw'
    t = lambda o, n, split: ch_total(N, H, W, o, n, hw, split, method, ti, to)
    cs, hs_n = 1, 1
    if t(P, H, False) > LMS:
        cs, o, fits = 2, P, False
        while cs <= P:
            o = cdiv(P, cs)
            if t(o, H, False) <= LMS:
                fits = True
                break
            if cs == P: break
            cs += 1
        cs = min(cs, P)
        if not fits:
            k = cdiv(t(o, H, True), LMS)
            n = cdiv(H, k)
            while n != 1:
                k = cdiv(H, n - 1)
                n = cdiv(H, k)
                if t(o, n, True) <= LMS: break
            hs_n = k
    return '[DBG] csecs=%d  cslice_per_npu=%d\n[DBG] hsecs=%d  hslice=%d\n' % (cs, P // cs, hs_n, H // hs_n)

def f32(bits): return struct.unpack('<f', struct.pack('<I', bits))[0]

fails = []
for d in sorted(x for x in os.listdir('.') if x.startswith('case')):
    p = params(d)
    name = open(os.path.join(d, 'name.txt')).read()
    ti, to, method = p['ti'], p['to'], p['method']
    shape = tuple(p['s%d' % i] for i in range(p['dims']))
    axes = tuple(p['a%d' % i] for i in range(p['axis_num']))
    iscale, oscale = f32(p['is_bits']), f32(p['os_bits'])
    x = rd(d, 'x.raw', RAWT[ti]).astype(np.int64).reshape(shape)
    got = rd(d, 'got.raw', RAWT[to]).astype(np.float64)
    if method == 0 and to in (6, 7): method = 1
    if method in (2, 3):
        y = (np.max if method == 2 else np.min)(x, axis=axes) if axes else x
        y = np.asarray(y, np.float64).reshape(-1)
        bound, mag = 0.0, 0.0
    else:
        v = (x.astype(np.float32) * np.float32(iscale)).astype(np.float64)
        f = np.mean if method == 0 else np.sum
        y = (f(v, axis=axes) if axes else v).reshape(-1) * float(np.float32(oscale))
        mag = (f(np.abs(v), axis=axes) if axes else np.abs(v)).reshape(-1) * abs(oscale)
        exact = iscale == 1.0 and oscale == 1.0 and method == 1
        bound = 0.0 if exact else (1.0 if to != 0 else 2.0 ** -18 * (np.abs(y) + mag))
    if to != 0:
        lo, hi = LIMIT[to]
        y = np.clip(np.sign(y) * np.floor(np.abs(y) + 0.5), lo, hi)
    if got.size != y.size:
        fails.append('%s: %d values instead of %d' % (name, got.size, y.size))
        continue
    bad = np.abs(got - y) > bound
    if bad.any():
        i = np.argwhere(bad)[0][0]
        fails.append('%s: %d of %d differ, first at %d: got %r want %r' % (name, bad.sum(), bad.size, i, got[i], y[i]))
    if p['leaf'] >= 0:
        want = plan_lines(['w', 'h', 'hw'][p['leaf']], shape, method, ti, to)
        printed = ''.join(l + '\n' for l in open(os.path.join(d, 'printed.txt')).read().splitlines() if l.startswith('[DBG]'))
        if printed != want:
            fails.append('%s: plan\n%swant\n%s' % (name, printed, want))
open('fails.txt', 'w').write('\n'.join(fails))
)PY";

struct Fix8bCase {
  const char* name;
  // Extents, outermost first. A row whose leaf is 0 or more needs exactly four, because plan_lines
  // unpacks the shape into N, C, H and W.
  std::vector<int> shape;
  // Reduced dimensions in any order, as {2, 1} and {3, 2, 1, 0} show. With an empty list
  // output_count and the script both keep every element.
  std::vector<int> axes;
  int method;
  int in, out;  // compiler type codes
  // For means and sums the script multiplies the widened input by the first before reducing and
  // the result by the second. Maxima and minima must ignore both: in the row with 0.5 and 3.0 on a
  // minimum, a smallest byte of 7 has to come out as 7, not as 10.5 rounded.
  float input_scale, output_scale;
  // The script demands that all [DBG] lines of the emitting call equal the modelled plan, so a row
  // may name a leaf only when one leaf call does the whole reduction. For the w mean of {1, 2,
  // 300, 300} the model needs 606208 bytes uncut against an LMS of 262144, which suggests 3
  // sections; the loop goes straight on to the next count, 4 sections of 75 rows, whose 212992
  // bytes fit, so hsecs=4 and hslice=75 are expected.
  int leaf;  // the one leaf kernel whose plan is checked: 0 w, 1 h, 2 h-and-w; -1 none
};

// Bytes per element. Anything but INT8, UINT8 and INT16 counts as four bytes, which holds for the
// two other types in the tables, INT32 and FP32.
int code_size(int code) { return code == kI8 || code == kU8 ? 1 : code == kI16 ? 2 : 4; }

// Product of the extents, 1 for an empty shape. Each factor is widened before it is multiplied, so
// the product is formed in size_t and not in int.
size_t volume(const std::vector<int>& s) {
  size_t v = 1;
  for (int x : s) v *= static_cast<size_t>(x);
  return v;
}

// Elements left after reducing c.axes. Only membership in the list counts, so neither the order of
// the axes nor a repeated one changes the result: {2, 3, 4, 5} over {1, 3} leaves 2 * 4 = 8, and
// all four axes leave 1.
size_t output_count(const Fix8bCase& c) {
  size_t v = 1;
  for (size_t d = 0; d < c.shape.size(); ++d) {
    bool reduced = false;
    for (int a : c.axes) reduced = reduced || a == static_cast<int>(d);
    if (!reduced) v *= static_cast<size_t>(c.shape[d]);
  }
  return v;
}

// Lets a scale pass through the text of params.txt without decimal rounding: 1.0f is written as
// 1065353216, and f32 in the script turns the integer back into the same float.
uint32_t bits_of(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

class GlobalReduceFix8b : public OnCmodel {};

// The script compares the method with the literals 0 to 3 for mean, sum, maximum and minimum, so
// the comparison rests on these enumerators having those values.
constexpr int MEAN = REDUCE_MEAN, SUM = REDUCE_SUM, MAX = REDUCE_MAX, MIN = REDUCE_MIN;

// Through the entry (query, then the emitted pipeline under the
// parallel-section checker), one oracle run for the whole table.
TEST_F(GlobalReduceFix8b, ReductionsMatchTheModelAndThePlans) {
  // Asked before any kernel runs, because the expected values exist only in the numpy script and a
  // script that cannot run counts as a failure below.
  REQUIRE_NUMPY();
  // clang-format off
  const std::vector<Fix8bCase> cases = {
      // name                                      shape                axes          method in   out   in_scale out_scale leaf
      {"w mean, rows cut",                         {1, 2, 300, 300},    {3},          MEAN, kI8, kI8,  0.05f,  2.0f,  0},
      {"w max, w 128: three steps, equal types",   {2, 70, 5, 128},     {3},          MAX,  kI8, kI8,  1.0f,   1.0f,  0},
      {"w min UINT8 into INT32",                   {3, 5, 7, 33},       {3},          MIN,  kU8, kI32, 0.5f,   3.0f,  0},
      {"w sum into INT32, exact",                  {2, 3, 4, 50},       {3},          SUM,  kI8, kI32, 1.0f,   1.0f,  0},
      {"w mean into INT32 is the sum",             {2, 3, 4, 50},       {3},          MEAN, kI8, kI32, 1.0f,   1.0f,  0},
      {"w max into FP32, channels cut",            {1, 6000, 20, 64},   {3},          MAX,  kI8, kF32, 1.0f,   1.0f,  0},
      {"h mean UINT8, two channel sections",       {1, 200, 150, 64},   {2},          MEAN, kU8, kU8,  0.3f,   1.5f,  1},
      {"h sum into FP32, columns cut",             {1, 2, 700, 100},    {2},          SUM,  kI8, kF32, 0.25f,  1.0f,  1},
      {"h max UINT8 into INT16",                   {2, 3, 17, 9},       {2},          MAX,  kU8, kI16, 1.0f,   1.0f,  1},
      {"hw mean, scaled, batches folded",          {2, 3, 5, 7},        {2, 3},       MEAN, kI8, kI8,  0.7f,   0.9f,  2},
      {"hw sum UINT8 into FP32, rows cut",         {1, 2, 300, 300},    {2, 3},       SUM,  kU8, kF32, 0.01f,  1.0f,  2},
      {"hw max into FP32, rows cut",               {1, 2, 1200, 128},   {2, 3},       MAX,  kI8, kF32, 1.0f,   1.0f,  2},
      {"hw max, rows cut, three steps",            {1, 2, 1200, 128},   {2, 3},       MAX,  kI8, kI8,  1.0f,   1.0f,  2},
      {"hw min, rows cut",                         {1, 3, 257, 300},    {2, 3},       MIN,  kI8, kI8,  1.0f,   1.0f,  2},
      {"hw min UINT8 into INT8, 70 channels",      {1, 70, 9, 11},      {2, 3},       MIN,  kU8, kI8,  1.0f,   1.0f,  2},
      {"UINT8 sum of channels and w into FP32",    {2, 3, 4, 5},        {1, 3},       SUM,  kU8, kF32, 0.5f,   0.25f, -1},
      {"channels and h max",                       {2, 3, 4, 5},        {2, 1},       MAX,  kI8, kI8,  1.0f,   1.0f,  -1},
      {"three axes 0 1 2 mean",                    {3, 4, 5, 6},        {0, 1, 2},    MEAN, kI8, kI8,  0.8f,   1.25f, -1},
      {"three axes 1 2 3 min",                     {2, 3, 4, 5},        {1, 2, 3},    MIN,  kU8, kU8,  1.0f,   1.0f,  -1},
      {"all four axes max into INT32",             {2, 3, 4, 5},        {0, 1, 2, 3}, MAX,  kU8, kI32, 1.0f,   1.0f,  -1},
      {"all four axes sum into INT32, exact",      {2, 3, 4, 5},        {3, 2, 1, 0}, SUM,  kI8, kI32, 1.0f,   1.0f,  -1},
      {"batches alone mean: a permuted copy",      {3, 7, 2, 9},        {0},          MEAN, kI8, kI8,  1.0f,   1.0f,  -1},
      {"channel mean, 70 channels",                {2, 70, 3, 5},       {1},          MEAN, kU8, kU8,  1.0f,   1.0f,  -1},
      {"5-D over axis 3 (merged)",                 {2, 3, 4, 5, 6},     {3},          MEAN, kI8, kF32, 0.1f,   1.0f,  -1},
      {"6-D, two kept runs merged",                {2, 2, 3, 4, 2, 3},  {2, 3},       SUM,  kI8, kI16, 1.0f,   2.0f,  -1},
      {"extent-1 axes mean: scaled per element",   {2, 1, 3, 1},        {1, 3},       MEAN, kI8, kI8,  0.5f,   3.0f,  -1},
      {"extent-1 axes max, scales differ",         {2, 1, 3, 1},        {1, 3},       MAX,  kI8, kI8,  0.5f,   3.0f,  -1},
      {"extent-1 axes max into FP32: a cast",      {2, 1, 3, 1},        {1, 3},       MAX,  kI8, kF32, 1.0f,   1.0f,  -1},
      {"no axes min: a copy",                      {4, 5},              {},           MIN,  kU8, kU8,  1.0f,   1.0f,  -1},
  };
  // clang-format on
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  // One generator with a fixed seed feeds the whole table. The bytes of a case therefore depend on
  // the cases before it, and inserting a row changes the data of all later rows.
  std::mt19937 rng(141);
  // Gathered over all cases and checked once after the loop, so one conflicting case does not keep
  // the others from running.
  std::vector<std::string> conflicts;
  for (size_t i = 0; i < cases.size(); ++i) {
    const Fix8bCase& c = cases[i];
    reset_kernel_node();
    const size_t xcount = volume(c.shape), ycount = output_count(c);
    // Only the output needs an element size: inputs here are INT8 or UINT8, so xcount is also the
    // byte count of the input.
    const int os = code_size(c.out);
    const uint64_t xa = tpu_global_mem_get_start_addr();
    // Output and scratch each start at the next multiple of 4096 behind the region before them. If
    // xa is such a multiple, the 180000 input bytes of the first case put ya at xa + 180224, and
    // its 600 output bytes put ba 4096 further on.
    const uint64_t ya = (xa + xcount + 4095) / 4096 * 4096;
    const uint64_t ba = (ya + ycount * os + 4095) / 4096 * 4096;
    // Draws ints because the standard does not allow a char-sized type here. The full range 0 to
    // 255 covers every bit pattern, so the same draw serves UINT8 and, read as signed, INT8 from
    // -128 to 127.
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<uint8_t> xraw(xcount);
    for (auto& b : xraw) b = static_cast<uint8_t>(byte(rng));
    std::memcpy(tpu_global_mem_addr(xa), xraw.data(), xraw.size());
    // Marks the output so that elements the kernel leaves unwritten do not pass for zeros: read
    // back they are 238 as UINT8 or -18 as INT8.
    std::memset(tpu_global_mem_addr(ya), 0xEE, ycount * os);

    reduce_full_global_param_t rec;
    // Clears the unused tail of axis_list and the buffer address, which stays 0 during the query
    // because the scratch has no place yet.
    std::memset(&rec, 0, sizeof(rec));
    for (size_t k = 0; k < c.axes.size(); ++k) rec.spec.axis_list[k] = c.axes[k];
    rec.spec.axis_num = static_cast<int32_t>(c.axes.size());
    rec.spec.method = c.method;
    rec.spec.input_scale = c.input_scale;
    rec.spec.output_scale = c.output_scale;
    const local_tensor_spec in[1] = {tensor(xa, c.in, c.shape)};
    // The output is described by address and type only. Its size follows from the input shape and
    // the axes, as in output_count.
    const local_tensor_spec out[1] = {tensor(ya, c.out)};
    uint64_t need = 99;
    rec.if_getting_buffer_size = 1;
    // The record carries the address as a plain integer, so need has to outlive the query call.
    rec.buffer_size_ptr = reinterpret_cast<uint64_t>(&need);
    cmd_id_node node{};
    ASSERT_EQ(0, backend_api_reduce_full_global(&rec, sizeof(rec), in, out, &node)) << c.name;
    // Checked before the emitting call, since the scratch is the last region and its end decides
    // whether all three fit into global memory.
    ASSERT_LE(ba + need - xa, cmodel_get_global_mem_size(0)) << c.name;
    // The same record is used again, so the flag has to be cleared; left set, the second call
    // would be another query and the output would keep its 0xEE bytes.
    rec.if_getting_buffer_size = 0;
    rec.spec.buffer_addr = ba;
    // Starts after the query, so that printed.txt holds the text of the emitting call alone; the
    // plan comparison is exact and any additional [DBG] line would break it.
    testing::internal::CaptureStdout();
    {
      // The checker has to exist before the call it watches, and the block ends it before the next
      // case begins.
      ParallelSectionChecker checker;
      EXPECT_EQ(0, backend_api_reduce_full_global(&rec, sizeof(rec), in, out, &node)) << c.name;
      // Copied out with the case name in front, because the checker is gone at the end of the
      // block.
      for (const std::string& s : checker.conflicts()) conflicts.push_back(c.name + (": " + s));
    }
    const std::string printed = testing::internal::GetCapturedStdout();

    // The script visits only directories whose name starts with "case", so the returned prefix has
    // to begin that way.
    const std::string cd = oracle_case_dir(static_cast<int>(i));
    ASSERT_EQ(0, mkdir(dir.path(cd).c_str(), 0700));
    // Written from the host copy and not from global memory, so a kernel that overwrote its own
    // input could not shift the expected values along with its output.
    dir.write(cd + "x.raw", xraw);
    const auto* yp = static_cast<const uint8_t*>(tpu_global_mem_addr(ya));
    dir.write(cd + "got.raw", std::vector<uint8_t>(yp, yp + ycount * os));
    dir.write_text(cd + "name.txt", c.name);
    dir.write_text(cd + "printed.txt", printed);
    // One "key value" pair per line. The counts dims and axis_num come along because the script
    // uses them to rebuild the keys s0, s1 and a0, a1 of the two lists.
    std::string p = "dims " + std::to_string(c.shape.size()) + "\naxis_num " +
                    std::to_string(c.axes.size()) + "\nmethod " + std::to_string(c.method) +
                    "\nti " + std::to_string(c.in) + "\nto " + std::to_string(c.out) +
                    "\nis_bits " + std::to_string(bits_of(c.input_scale)) + "\nos_bits " +
                    std::to_string(bits_of(c.output_scale)) + "\nleaf " + std::to_string(c.leaf) +
                    "\n";
    for (size_t d = 0; d < c.shape.size(); ++d)
      p += "s" + std::to_string(d) + " " + std::to_string(c.shape[d]) + "\n";
    for (size_t d = 0; d < c.axes.size(); ++d)
      p += "a" + std::to_string(d) + " " + std::to_string(c.axes[d]) + "\n";
    dir.write_text(cd + "params.txt", p);
  }
  // The streamed part is evaluated only when the expectation fails, so front() is not reached on
  // an empty list.
  EXPECT_TRUE(conflicts.empty()) << conflicts.front();
  // The script allows no difference for maxima, minima and unscaled sums. Other means and sums may
  // be off by 1 in an integer type, or by 2^-18 of the result plus the reduced magnitudes in FP32.
  // Ties round away from zero, 2.5 to 3 and -2.5 to -3, before the result is clipped to the output
  // type.
  ASSERT_TRUE(dir.run(kFix8bOracle)) << "the oracle failed";
  const std::vector<char> text = dir.read<char>("fails.txt");
  EXPECT_EQ("", std::string(text.begin(), text.end()));
}

// The buffer need: nothing is emitted; the value is the largest (scratch
// offset + own need) over the passes, with FP32-sized intermediates.
TEST_F(GlobalReduceFix8b, BufferSizeQueryEmitsNothing) {
  struct Query {
    const char* name;
    std::vector<int> shape, axes;
    int method, out;
    // Expected scratch in bytes, counted with four-byte elements although the input is INT8:
    // channels and w leave 2 * 3 * 4 = 24 values after the w pass, hence 96 bytes and not 24. The
    // three-axis row adds two live intermediates, 72 + 288 = 360.
    uint64_t bytes;
  };
  // clang-format off
  const Query queries[] = {
      {"h and w: one leaf kernel",        {2, 3, 4, 5},    {2, 3},       MEAN, kI8,  0},
      {"extent-1 axes only, scaled",      {2, 1, 4, 1},    {1, 3},       MEAN, kI8,  0},
      // The intermediate [2, 3, 4, 1] of the w pass.
      {"channels and w",                  {2, 3, 4, 5},    {1, 3},       SUM,  kI32, 2 * 3 * 4 * 4},
      // [3, 1, 1, 6] of the outer plan, [3, 4, 1, 6] of its first pass after it.
      {"three axes 0 1 2",                {3, 4, 5, 6},    {0, 1, 2},    MAX,  kI8,  3 * 6 * 4 + 3 * 4 * 6 * 4},
      {"channels alone: a permuted copy", {2, 3, 4, 5},    {1},          MIN,  kI8,  2 * 3 * 4 * 5 * 4},
  };
  // clang-format on
  for (const Query& q : queries) {
    reset_kernel_node();
    reduce_full_global_param_t rec;
    std::memset(&rec, 0, sizeof(rec));
    for (size_t i = 0; i < q.axes.size(); ++i) rec.spec.axis_list[i] = q.axes[i];
    rec.spec.axis_num = static_cast<int32_t>(q.axes.size());
    rec.spec.method = q.method;
    // Neutral scales; after the memset they would be 0.
    rec.spec.input_scale = rec.spec.output_scale = 1.0f;
    // A value no row expects, so a query that returns without writing the size fails the
    // comparison, also where the expected size is 0.
    uint64_t bytes = 12345;
    rec.if_getting_buffer_size = 1;
    rec.buffer_size_ptr = reinterpret_cast<uint64_t>(&bytes);
    const uint64_t base = tpu_global_mem_get_start_addr();
    // Neither tensor is filled, because a query has only shapes, types and addresses to work with.
    const local_tensor_spec in[1] = {tensor(base, kI8, q.shape)};
    const local_tensor_spec out[1] = {tensor(base + (1 << 20), q.out)};
    // Starts with both command ids at 0, which is what lets the two checks below show that the
    // query added no command to either engine.
    cmd_id_node node{};
    EXPECT_EQ(0, backend_api_reduce_full_global(&rec, sizeof(rec), in, out, &node)) << q.name;
    EXPECT_EQ(q.bytes, bytes) << q.name;
    EXPECT_EQ(0u, node.bd_cmd_id) << q.name;
    EXPECT_EQ(0u, node.gdma_cmd_id) << q.name;
  }
}

// Plans that cannot fit end the process naming their planner, also with the
// assertion switch off (no kernel runs an invalid plan).
TEST_F(GlobalReduceFix8b, PlanFailuresNameTheirPlanner) {
  struct Fatal {
    const char* name;
    std::vector<int> shape, axes;
    // A regular expression searched for in the error output of the ended process. Both shapes fail
    // for the same reason in the planner model: a SUM widens the input to FP32, and one uncut line
    // of 70000 values then takes 280000 bytes, more than the 262144 available, however finely the
    // other dimensions are cut.
    const char* message;
  };
  const Fatal cases[] = {
      {"a row wider than local memory",
       {1, 1, 2, 70000},
       {2, 3},
       "split_ch_align_bank: Assertion \"hslice > 0\" failed"},
      {"a column taller than local memory",
       {1, 1, 70000, 2},
       {2},
       "split_cw_align_bank: Assertion \"wslice > 0\" failed"},
  };
  for (const Fatal& f : cases) {
    for (int enable : {1, 0}) {
      // Holds the switch, the setup and the call together, so that all of it runs in the process
      // that is expected to die and the switch setting does not reach the next round.
      auto run = [&] {
        if (enable)
          allow_atomic_cmodel_assert();
        else
          forbid_atomic_cmodel_assert();
        const uint64_t base = tpu_global_mem_get_start_addr();
        reduce_full_global_param_t rec;
        std::memset(&rec, 0, sizeof(rec));
        for (size_t i = 0; i < f.axes.size(); ++i) rec.spec.axis_list[i] = f.axes[i];
        rec.spec.axis_num = static_cast<int32_t>(f.axes.size());
        rec.spec.method = SUM;
        rec.spec.input_scale = rec.spec.output_scale = 1.0f;
        const local_tensor_spec in[1] = {tensor(base, kI8, f.shape)};
        const local_tensor_spec out[1] = {tensor(base + (1 << 20), kI8)};
        cmd_id_node node{};
        // The result is dropped because the call is not expected to come back.
        backend_api_reduce_full_global(&rec, sizeof(rec), in, out, &node);
      };
      // Both parts must hold: exit status 233 and the planner's message. The status alone would
      // not tell the two planners apart.
      EXPECT_EXIT(IN_CHILD(run()), testing::ExitedWithCode(233), f.message)
          << f.name << " switch " << enable;
    }
  }
}

}  // namespace
