// The global float reductions on the C model: every method over several
// axis sets and shapes (slices cut by channels, rows and columns) against
// numpy, the slice plans they print, the buffer-size query through the
// backend entry, and the fatal paths.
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
#include "layer_param_records.h"
#include "local_reduce_util.h"
#include "tpu_kernel.h"
#include "tpu_utils.h"

// Drives the float reductions from tables of cases and compares them with a script run once per
// table. run_reduce_cases is the shared path: it places a case in global memory, calls either
// nodechip_reduce_full (size query, then the real call) or one leaf kernel, looks for the expected
// plan in the printed text, and saves the raw bytes for the script. The tests after it go without
// the script: they check queried sizes, one record sent through backend_api_reduce_full_global
// against a plain loop, and the exit status and message of calls that must end the process.
extern "C" int backend_api_reduce_full_global(const void* param, int param_size,
                                              const local_tensor_spec* in,
                                              const local_tensor_spec* out, cmd_id_node* node);

namespace {

using namespace global_kernel_test;

// numpy's reductions in float64 of the widened input. Sums of k / 64 stay
// exact in float32, so a float32 result is off only by the roundings of a
// mean (one per reduced pass); a 16-bit result is rounded after each pass.
const char kReduceOracle[] = R"PY(
METHODS = {0: np.mean, 1: np.sum, 2: np.max, 3: np.min}
EPS = {0: 2.0 ** -20, 1: 2.0 ** -10, 8: 2.0 ** -7}


fails = []
for d in sorted(x for x in os.listdir('.') if x.startswith('case')):
    p = params(d)
    name = open(os.path.join(d, 'name.txt')).read()
    code = p['dtype']
    shape = tuple(p['s%d' % i] for i in range(p['dims']))
    axes = tuple(p['a%d' % i] for i in range(p['axis_num']))
    raw = np.uint32 if code == 0 else np.uint16
    x = widen16(rd(d, 'x.raw', raw), code).reshape(shape)
    f = METHODS[p['method']]
    y = f(x, axis=axes).reshape(-1) if axes else x.reshape(-1)
    mag = (np.mean if p['method'] == 0 else np.sum)(np.abs(x), axis=axes).reshape(-1) if axes else abs(y)
    got = widen16(rd(d, 'got.raw', raw), code)
    if got.size != y.size:
        fails.append('%s: %d values instead of %d' % (name, got.size, y.size))
        continue
    if p['method'] in (2, 3):
        bound = np.zeros_like(y)
    else:
        bound = EPS[code] * (np.abs(y) + 3 * mag)
    bad = np.abs(got - y) > bound
    if bad.any():
        i = np.argwhere(bad)[0][0]
        fails.append('%s: %d of %d differ, first at %d: got %r want %r' % (
            name, bad.sum(), bad.size, i, got[i], y[i]))
open('fails.txt', 'w').write('\n'.join(fails))
)PY";

// One reduction; kernel: "full" (nodechip_reduce_full with a buffer) or
// one of the leaf kernels called directly on a four-dimension shape.
struct ReduceCase {
  const char* name;
  // "full", "h" and "w" are matched by name and any other string runs nodechip_reduce_hw, so a
  // misspelt name would test that kernel.
  const char* kernel;
  // The leaf kernels are handed only a pointer to these extents, so their rows need all four;
  // "full" also gets the count and takes any length used here.
  std::vector<int> shape;
  // A leaf kernel is not told its axes. For its rows the list serves output_count and the script
  // alone and has to name what the kernel reduces: {2} for "h", {3} for "w", {2, 3} for "hw".
  std::vector<int> axes;
  int method;
  int dtype;         // compiler code
  // Looked up as a substring, so a row may give only the second line of a plan. The slice is a
  // rounded-down quotient: 257 rows in 3 sections print hslice=85 although the sections have 86,
  // 86 and 85 rows.
  const char* plan;  // printed slice plan of the last leaf call ("" = not checked)
};

class GlobalReduce : public OnCmodel {};

// Counts elements, not bytes; callers multiply by the element size themselves. An empty shape
// gives 1.
size_t volume(const std::vector<int>& s) {
  size_t v = 1;
  for (int x : s) v *= static_cast<size_t>(x);
  return v;
}

// Sizes both the marked output region and got.raw. {2, 3, 5, 7} over {2, 3} leaves 6; with no axes
// it equals volume(c.shape), the case of a copy.
size_t output_count(const ReduceCase& c) {
  size_t v = 1;
  for (size_t d = 0; d < c.shape.size(); ++d) {
    bool reduced = false;
    for (int a : c.axes) reduced = reduced || a == static_cast<int>(d);
    if (!reduced) v *= static_cast<size_t>(c.shape[d]);
  }
  return v;
}

// Runs the cases one after another and the script once behind them. The ASSERT macros return from
// a function only if it is void, and such a return inside the loop also drops the comparison of
// the cases already run.
void run_reduce_cases(const std::vector<ReduceCase>& cases) {
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  // Fixed seed, one stream for the whole table: the data of a case shifts when a row is added
  // before it.
  std::mt19937 rng(140);
  for (size_t i = 0; i < cases.size(); ++i) {
    const ReduceCase& c = cases[i];
    reset_kernel_node();
    const size_t xcount = volume(c.shape), ycount = output_count(c);
    // One size for both sides, because a float reduction keeps its type.
    const int es = esize(c.dtype);
    const uint64_t xa = tpu_global_mem_get_start_addr();
    // Page-rounded regions in the order input, output, scratch. {2, 3, 5, 7} in FP32 over h and w
    // has 840 input and 24 output bytes, so with xa on a page boundary ya is xa + 4096 and ba is
    // xa + 8192.
    const uint64_t ya = (xa + xcount * es + 4095) / 4096 * 4096;
    const uint64_t ba = (ya + ycount * es + 4095) / 4096 * 4096;
    // The values have to come from exact_values: the tolerances of the script count on float32
    // sums that are exact.
    put_raw(xa, exact_values(rng, xcount), c.dtype);
    std::vector<uint8_t> xraw(xcount * es);
    // Takes the input back as it is stored, before any kernel runs. The script so starts from the
    // very bits the kernel read, including the 16-bit types, and not from the host's floats.
    std::memcpy(xraw.data(), tpu_global_mem_addr(xa), xraw.size());
    // Fills the output with a pattern, so that skipped elements stand out against results that are
    // 0.
    std::memset(tpu_global_mem_addr(ya), 0xEE, ycount * es);
    // The kernels take the converted type, while params.txt keeps the compiler code, since 0, 1
    // and 8 are the keys of EPS in the script.
    const data_type_t dt = tpu_type_convert(c.dtype);
    const std::string kernel = c.kernel;
    // Opened before the query of a "full" case, so the text can hold lines of both calls; the
    // substring search for the plan copes with that.
    testing::internal::CaptureStdout();
    if (kernel == "full") {
      uint64_t need = 99;
      // A pointer for the size makes this call the query. The later call has the same arguments
      // with nullptr in that place and does the reduction, so the two must be kept alike for the
      // size to match the work.
      nodechip_reduce_full(xa, ba, ya, c.shape.data(), c.axes.data(),
                           static_cast<int>(c.shape.size()), static_cast<int>(c.axes.size()),
                           c.method, &need, dt);
      // The scratch comes last, so its end is the one that has to stay inside global memory.
      ASSERT_LE(ba + need - xa, cmodel_get_global_mem_size(0)) << c.name;
      nodechip_reduce_full(xa, ba, ya, c.shape.data(), c.axes.data(),
                           static_cast<int>(c.shape.size()), static_cast<int>(c.axes.size()),
                           c.method, nullptr, dt);
    } else if (kernel == "h") {
      nodechip_reduce_h(xa, ya, c.shape.data(), 4, c.method, dt);
    } else if (kernel == "w") {
      nodechip_reduce_w(xa, ya, c.shape.data(), 4, c.method, dt);
    } else {
      nodechip_reduce_hw(xa, ya, c.shape.data(), 16, c.method, dt);
    }
    const std::string printed = testing::internal::GetCapturedStdout();
    // Reads the first character, so plan must point to a string and cannot be null.
    if (*c.plan) {
      // The whole captured text goes into the message, because the capture has taken it off the
      // terminal.
      EXPECT_NE(printed.find(c.plan), std::string::npos) << c.name << "\n" << printed;
    }
    const std::string cd = oracle_case_dir(static_cast<int>(i));
    ASSERT_EQ(0, mkdir(dir.path(cd).c_str(), 0700));
    // This is the copy taken before the kernel ran, so a damaged input region cannot alter the
    // expected result.
    dir.write(cd + "x.raw", xraw);
    const auto* yp = static_cast<const uint8_t*>(tpu_global_mem_addr(ya));
    // Exactly ycount elements; the script checks that count first and reports a case with another
    // one without comparing values.
    dir.write(cd + "got.raw", std::vector<uint8_t>(yp, yp + ycount * es));
    dir.write_text(cd + "name.txt", c.name);
    // The code under "dtype" selects how the script reads the raw words, 32 bits for code 0 and 16
    // bits otherwise, as well as the tolerance.
    std::string p = "dims " + std::to_string(c.shape.size()) + "\naxis_num " +
                    std::to_string(c.axes.size()) + "\nmethod " + std::to_string(c.method) +
                    "\ndtype " + std::to_string(c.dtype) + "\n";
    for (size_t d = 0; d < c.shape.size(); ++d)
      p += "s" + std::to_string(d) + " " + std::to_string(c.shape[d]) + "\n";
    for (size_t d = 0; d < c.axes.size(); ++d)
      p += "a" + std::to_string(d) + " " + std::to_string(c.axes[d]) + "\n";
    dir.write_text(cd + "params.txt", p);
  }
  // kWiden16Py has to come first, since kReduceOracle calls widen16 without defining it. The
  // joined string is a temporary that lives until run returns, so the pointer stays valid. Maxima
  // and minima must match exactly; means and sums may be off by EPS * (|y| + 3 * mag), where mag
  // reduces the absolute values. Thus a sum that cancels to 0 still has room: with mag 64 in FP32
  // the bound is 192 / 2^20, about 0.00018.
  ASSERT_TRUE(dir.run((std::string(kWiden16Py) + kReduceOracle).c_str())) << "the oracle failed";
  const std::vector<char> text = dir.read<char>("fails.txt");
  // Compared as text, so a failure shows the line of each mismatching case and not just a count.
  EXPECT_EQ("", std::string(text.begin(), text.end()));
}

// METHODS in the script is keyed by the literals 0 to 3 for mean, sum, maximum and minimum, and
// these enumerators are written into params.txt as they are.
constexpr int MEAN = REDUCE_MEAN, SUM = REDUCE_SUM, MAX = REDUCE_MAX, MIN = REDUCE_MIN;

// The leaf kernels over their own axes, with plans that keep everything in
// one slice, cut channels, cut rows (evenly or not) and cut columns.
TEST_F(GlobalReduce, LeafKernelsMatchNumpy) {
  // Comes before the table because run_reduce_cases treats a script that cannot run as a failed
  // test.
  REQUIRE_NUMPY();
  // clang-format off
  run_reduce_cases({
      // name                                   kernel shape                 axes    method dtype plan
      {"hw mean, batches folded",                 "hw", {2, 3, 5, 7},        {2, 3}, MEAN, kF32, "[DBG] csecs=1  cslice_per_npu=1\n[DBG] hsecs=1  hslice=5\n"},
      {"hw sum, 1000 channels in two sections",   "hw", {1, 1000, 40, 40},   {2, 3}, SUM,  kF32, "[DBG] csecs=2  cslice_per_npu=8\n[DBG] hsecs=1  hslice=40\n"},
      {"hw max, rows in four sections",           "hw", {1, 2, 300, 300},    {2, 3}, MAX,  kF32, "[DBG] csecs=1  cslice_per_npu=1\n[DBG] hsecs=4  hslice=75\n"},
      {"hw mean, rows 86 86 85",                  "hw", {1, 3, 257, 129},    {2, 3}, MEAN, kF32, "[DBG] hsecs=3  hslice=85\n"},
      {"hw min, rows cut, w a multiple of EU",    "hw", {1, 3, 257, 128},    {2, 3}, MIN,  kF32, "[DBG] hsecs=3  hslice=85\n"},
      {"hw min, 70 channels",                     "hw", {1, 70, 9, 11},      {2, 3}, MIN,  kF32, ""},
      {"hw sum FP16",                             "hw", {3, 33, 6, 10},      {2, 3}, SUM,  kF16, ""},
      {"hw max BF16",                             "hw", {1, 65, 12, 12},     {2, 3}, MAX,  kBF16, ""},
      {"w sum, odd width",                        "w",  {4, 5, 6, 33},       {3},    SUM,  kF32, "[DBG] hsecs=1  hslice=6\n"},
      {"w min, rows 67 67 66",                    "w",  {1, 40, 200, 160},   {3},    MIN,  kF32, "[DBG] csecs=1  cslice_per_npu=1\n[DBG] hsecs=3  hslice=66\n"},
      {"w mean FP16, w a multiple of EU",         "w",  {2, 70, 5, 64},      {3},    MEAN, kF16, ""},
      {"h max, one slice",                        "h",  {2, 3, 17, 9},       {2},    MAX,  kF32, "[DBG] wsecs=1  wslice=9\n"},
      {"h mean FP16, columns in three sections",  "h",  {1, 2, 300, 400},    {2},    MEAN, kF16, "[DBG] csecs=1  cslice_per_npu=1\n[DBG] wsecs=3  wslice=133\n"},
      {"h sum FP16, three channel sections",      "h",  {1, 130, 300, 100},  {2},    SUM,  kF16, "[DBG] csecs=3  cslice_per_npu=1\n[DBG] wsecs=1  wslice=100\n"},
      {"h min BF16",                              "h",  {3, 7, 20, 5},       {2},    MIN,  kBF16, ""},
  });
  // clang-format on
}

// Whole reductions: axis filtering, canonical shapes and multi-pass plans
// through the global buffer.
TEST_F(GlobalReduce, AxisSetsMatchNumpy) {
  // These rows give no plan, so folding a long row shows only in its result. The widths sit around
  // the limit of 28672 FP32 values: 28673 is 53 * 541 and 32767 is 7 * 4681, so both can be
  // reduced as a small matrix in two passes, while the prime 28687 in the fatal table has no such
  // split.
  REQUIRE_NUMPY();
  // clang-format off
  run_reduce_cases({
      {"h and w of 4-D",                     "full", {2, 3, 5, 7},       {3, 2},       MEAN, kF32, ""},
      {"w of 4-D",                           "full", {2, 3, 5, 7},       {3},          MAX,  kF32, ""},
      {"rows of a matrix",                   "full", {37, 20},           {0},          SUM,  kF32, ""},
      {"columns of a matrix",                "full", {37, 20},           {1},          MIN,  kF32, ""},
      {"5-D over axis 3 (merged)",           "full", {2, 3, 4, 5, 6},    {3},          MEAN, kF32, ""},
      {"channels and w",                     "full", {2, 3, 4, 5},       {1, 3},       SUM,  kF32, ""},
      {"channels and h",                     "full", {2, 3, 4, 5},       {2, 1},       MAX,  kF32, ""},
      {"three axes 0 1 2",                   "full", {3, 4, 5, 6},       {0, 1, 2},    MEAN, kF32, ""},
      {"three axes 1 2 3",                   "full", {2, 3, 4, 5},       {1, 2, 3},    MIN,  kF32, ""},
      {"all four axes",                      "full", {2, 3, 4, 5},       {0, 1, 2, 3}, SUM,  kF32, ""},
      {"all four axes FP16",                 "full", {2, 3, 4, 5},       {3, 2, 1, 0}, MEAN, kF16, ""},
      {"axes of extent 1 dropped",           "full", {1, 6, 1, 9},       {0, 2, 3},    MAX,  kBF16, ""},
      {"only axes of extent 1: a copy",      "full", {2, 1, 3, 1},       {1, 3},       SUM,  kF32, ""},
      {"no axes: a copy",                    "full", {4, 5},             {},           MIN,  kF16, ""},
      {"6-D, two kept runs merged",          "full", {2, 2, 3, 4, 2, 3}, {2, 3},       SUM,  kF32, ""},
      {"global average 64x64 planes",        "full", {1, 96, 64, 64},    {2, 3},       MEAN, kF32, ""},
      {"channels alone: a permuted copy",    "full", {2, 3, 4, 5},       {1},          SUM,  kF32, ""},
      {"batches alone FP16: a permuted copy", "full", {3, 7, 2, 9},      {0},          MEAN, kF16, ""},
      {"float channel mean, 70 channels",    "full", {2, 70, 3, 5},      {1},          MEAN, kF32, ""},
      {"batch and h: a permuted copy after h", "full", {2, 3, 4, 5},     {0, 2},       MAX,  kBF16, ""},
      {"widest FP32 row, one row a lane",    "full", {2, 28672},         {1},          MEAN, kF32, ""},
      {"one wider: 53 rows of 541",          "full", {1, 28673},         {1},          SUM,  kF32, ""},
      {"32767 folded into 7 rows of 4681",   "full", {3, 32767},         {1},          MIN,  kF32, ""},
      {"FP16 row of 65536 folded",           "full", {1, 65536},         {1},          MAX,  kF16, ""},
      {"the tallest FP32 column",            "full", {28672, 3},         {0},          MEAN, kF32, ""},
  });
  // clang-format on
}

// The buffer need, asked through the backend entry: nothing is emitted and
// the value is the largest (scratch offset + own need) over the passes.
TEST_F(GlobalReduce, BufferSizeQueryEmitsNothing) {
  struct Query {
    const char* name;
    std::vector<int> shape, axes;
    // Expected scratch in bytes for FP32. All four axes need 24: the 2 * 3 values left after h and
    // w, four bytes each. Batch and h need 240, because the result of the h pass and its permuted
    // copy, 120 bytes each, are alive together.
    uint64_t bytes;
  };
  // clang-format off
  const Query queries[] = {
      {"h and w: one leaf kernel",       {2, 3, 4, 5},    {2, 3},       0},
      {"extent-1 axes only: a copy",     {2, 1, 4, 1},    {1, 3},       0},
      {"5-D merged to one axis",         {2, 3, 4, 5, 6}, {3},          0},
      // The intermediate [2, 3, 4, 1] of the w pass.
      {"channels and w",                 {2, 3, 4, 5},    {1, 3},       2 * 3 * 4 * 4},
      // [3, 1, 1, 6] of the outer plan, [3, 4, 1, 6] of its first pass after it.
      {"three axes 0 1 2",               {3, 4, 5, 6},    {0, 1, 2},    3 * 6 * 4 + 3 * 4 * 6 * 4},
      {"all four axes",                  {2, 3, 4, 5},    {0, 1, 2, 3}, 2 * 3 * 4},
      // [2, 3, 1, 5] of the h pass, then the permuted copy of [1, 2, 3, 5]
      // behind it (a one-swap permutation needs no scratch of its own).
      {"batch and h",                    {2, 3, 4, 5},    {0, 2},       2 * 3 * 5 * 4 * 2},
      {"channels alone",                 {2, 3, 4, 5},    {1},          2 * 3 * 4 * 5 * 4},
  };
  // clang-format on
  for (const Query& q : queries) {
    reset_kernel_node();
    reduce_full_global_param_t rec;
    // Leaves the scales and the buffer address at 0; a float query has to answer without them.
    std::memset(&rec, 0, sizeof(rec));
    for (size_t i = 0; i < q.axes.size(); ++i) rec.spec.axis_list[i] = q.axes[i];
    rec.spec.axis_num = static_cast<int32_t>(q.axes.size());
    rec.spec.method = REDUCE_SUM;
    // Matches no expected size, so an entry that left the variable alone would fail even in the
    // rows that expect 0.
    uint64_t bytes = 12345;
    rec.if_getting_buffer_size = 1;
    rec.buffer_size_ptr = reinterpret_cast<uint64_t>(&bytes);
    const uint64_t base = tpu_global_mem_get_start_addr();
    const local_tensor_spec in[1] = {tensor(base, kF32, q.shape)};
    // One MiB behind the input, far beyond the largest input of the table, 720 values or 2880
    // bytes.
    const local_tensor_spec out[1] = {tensor(base + (1 << 20), kF32)};
    cmd_id_node node{};
    EXPECT_EQ(0, backend_api_reduce_full_global(&rec, sizeof(rec), in, out, &node)) << q.name;
    EXPECT_EQ(q.bytes, bytes) << q.name;
    // The node started at zero, so ids that are still 0 mean that neither engine received a
    // command.
    EXPECT_EQ(0u, node.bd_cmd_id) << q.name;
    EXPECT_EQ(0u, node.gdma_cmd_id) << q.name;
  }
}

// The entry emits the reduction for a float record (here the three-axis
// plan through the record's buffer).
TEST_F(GlobalReduce, EntryRunsTheRecord) {
  const std::vector<int> shape = {3, 4, 5, 6};
  const uint64_t base = tpu_global_mem_get_start_addr();
  std::vector<float> x(volume(shape));
  // Small integers from -3 to 3, exact in FP32, which allows the equality check below. A column
  // takes every sixth element, and since 6 and 7 share no factor, its 60 values pass through all
  // seven residues; the expected maximum is therefore 3 in each of the six columns.
  for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(i % 7) - 3.0f;
  put_raw(base, x, kF32);
  reduce_full_global_param_t rec;
  // The scales stay 0 and the result is still expected unscaled, so they must have no influence on
  // a float record.
  std::memset(&rec, 0, sizeof(rec));
  // Given out of order on purpose of the check: the entry has to accept 2, 0, 1 as the same set as
  // 0, 1, 2.
  rec.spec.axis_list[0] = 2;
  rec.spec.axis_list[1] = 0;
  rec.spec.axis_list[2] = 1;
  rec.spec.axis_num = 3;
  rec.spec.method = REDUCE_MAX;
  // Input, output and scratch lie one MiB apart. The input takes 1440 bytes, and the size test
  // expects 360 bytes of scratch for this shape and these axes.
  rec.spec.buffer_addr = base + (2 << 20);
  const local_tensor_spec in[1] = {tensor(base, kF32, shape)};
  const local_tensor_spec out[1] = {tensor(base + (1 << 20), kF32, {6})};
  cmd_id_node node{};
  // Keeps the plan lines out of the test log; the text is thrown away below because only the
  // result matters here.
  testing::internal::CaptureStdout();
  EXPECT_EQ(0, backend_api_reduce_full_global(&rec, sizeof(rec), in, out, &node));
  testing::internal::GetCapturedStdout();
  // The counterpart of the query test: an emitting call has to move data, so the id must have left
  // 0.
  EXPECT_GT(node.gdma_cmd_id, 0u);
  std::vector<float> y(6);
  std::memcpy(y.data(), tpu_global_mem_addr(base + (1 << 20)), y.size() * 4);
  for (int w = 0; w < 6; ++w) {
    // Lies below all inputs, so the first comparison replaces it.
    float want = -1e30f;
    // Walks the three reduced dimensions for a fixed w. The index is row-major over {3, 4, 5, 6}:
    // n 2, c 3, h 4, w 5 gives (11 * 5 + 4) * 6 + 5 = 359, the last of the 360 elements.
    for (int n = 0; n < 3; ++n)
      for (int c = 0; c < 4; ++c)
        for (int h = 0; h < 5; ++h) want = std::max(want, x[((n * 4 + c) * 5 + h) * 6 + w]);
    EXPECT_EQ(want, y[w]) << "w " << w;
  }
}

// Fatal paths: each names its function and condition; kernels not in this
// backend name themselves.
TEST_F(GlobalReduce, FatalPathsNameTheirCause) {
  struct Fatal {
    const char* name;
    const char* kernel;  // "entry", "full" or a leaf
    // Leaf rows leave axes empty because those calls take none. The sizes just past the limit rest
    // on 28672 FP32 values being 114688 bytes, exactly 7 * 16384; one value more no longer ends on
    // such a boundary.
    std::vector<int> shape, axes;
    // dtype is read only for "entry" rows, and status is the exit code the process must end with.
    int method, dtype, status;
    // A regular expression, so brackets in the quoted conditions are escaped. In the 7-D row
    // (.|\n)* spans line breaks, which demands the printed error first and the assertion somewhere
    // after it.
    const char* message;
  };
  // clang-format off
  const Fatal cases[] = {
      {"alternating axes of 7-D",             "full", {2, 3, 2, 3, 2, 3, 2}, {1, 3, 5}, MAX, kF32,
       233, "\\[ERR\\] Not implement this process yet.\n(.|\n)*nodechip_reduce_full: Assertion \"0\" failed"},
      {"axis beyond the shape",               "full", {2, 3}, {2}, SUM, kF32,
       233, "nodechip_reduce_full: Assertion \"axis_list\\[i\\] >= 0 && axis_list\\[i\\] < dims\" failed"},
      {"INT32 input",                         "entry", {2, 3, 4, 5}, {2, 3}, SUM, 6,
       233, "api_reduce_full_global: Assertion \"0\" failed"},
      {"a row wider than local memory",       "hw", {1, 1, 2, 70000}, {}, SUM, kF32,
       233, "split_ch_align_bank: Assertion \"hslice > 0\" failed"},
      {"a prime row past the widest, no fold", "full", {1, 28687}, {1}, MEAN, kF32,
       233, "split_ch_align_bank: Assertion \"hslice > 0\" failed"},
      // Three rows of H and W one past what one lane's row holds, in both
      // passes: the query (hw_plan) says no there.
      {"h and w one past two passes",          "full", {1, 3, 28673}, {1, 2}, MEAN, kF32,
       233, "split_ch_align_bank: Assertion \"hslice > 0\" failed"},
      {"a column taller than local memory",   "h", {1, 1, 70000, 2}, {}, MAX, kF32,
       233, "split_cw_align_bank: Assertion \"wsecs <= input_shape\\[3\\]\" failed"},
      {"one past the tallest column",         "h", {1, 1, 28673, 3}, {}, MEAN, kF32,
       233, "split_cw_align_bank: Assertion \"wsecs <= input_shape\\[3\\]\" failed"},
      {"product",                             "hw", {1, 2, 3, 4}, {}, REDUCE_PROD, kF32,
       233, "Assertion \"method != REDUCE_PROD\" failed"},
  };
  // clang-format on
  for (const Fatal& f : cases) {
    const uint64_t base = tpu_global_mem_get_start_addr();
    const std::string kernel = f.kernel;
    // Fixed for the direct kernel calls. The rows that reach them all list kF32, so the table and
    // the call agree.
    const data_type_t dt = DT_FP32;
    // The whole call is wrapped up so that it runs in the process that is expected to end, leaving
    // the test process free to go on with the next row.
    auto run = [&] {
      uint64_t need = 0;
      if (kernel == "entry") {
        reduce_full_global_param_t rec;
        std::memset(&rec, 0, sizeof(rec));
        for (size_t i = 0; i < f.axes.size(); ++i) rec.spec.axis_list[i] = f.axes[i];
        rec.spec.axis_num = static_cast<int32_t>(f.axes.size());
        rec.spec.method = f.method;
        // Input and output both get the type of the row, so the INT32 row presents a consistent
        // record and is turned down for its type.
        const local_tensor_spec in[1] = {tensor(base, f.dtype, f.shape)};
        const local_tensor_spec out[1] = {tensor(base + (1 << 20), f.dtype)};
        cmd_id_node node{};
        backend_api_reduce_full_global(&rec, sizeof(rec), in, out, &node);
      } else if (kernel == "full" || kernel == "query") {
        // Output and scratch follow at one and two MiB. No row fills its input, since each is
        // expected to stop before a result is looked at.
        nodechip_reduce_full(base, base + (2 << 20), base + (1 << 20), f.shape.data(),
                             f.axes.data(), static_cast<int>(f.shape.size()),
                             static_cast<int>(f.axes.size()), f.method,
                             kernel == "query" ? &need : nullptr, dt);
      } else if (kernel == "h") {
        nodechip_reduce_h(base, base + (1 << 20), f.shape.data(), 4, f.method, dt);
      } else {
        nodechip_reduce_hw(base, base + (1 << 20), f.shape.data(), 4, f.method, dt);
      }
    };
    // Passes only if the exit status and the message both match, so a process that ends for
    // another reason is reported under the name of the row.
    EXPECT_EXIT(IN_CHILD(run()), testing::ExitedWithCode(f.status), f.message) << f.name;
  }
}

}  // namespace
