// Arg max / arg min and the running sum on global tensors, on the C model:
// every layout of the arg slice plan (extent 1, W rows, direct and
// transposed, several slices), ties, value outputs and 8-bit inputs against
// numpy, for the kernel and its first version (whose reduced axes beyond
// local memory go in chunks), running sums along each axis against
// torch.cumsum, the parallel-section checker on every run, and the fatal
// paths.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "backend_kernels.h"
#include "backend_test_util.h"
#include "conv_mm_test_util.h"
#include "kernel_test_util.h"
#include "parallel_section_checker.h"
#include "tpu_kernel.h"

namespace {

// Indices are numpy's argmax / argmin along the axis, which like PyTorch,
// TensorFlow and Paddle give the FIRST position of the extreme; the value
// output is the extreme itself. Running sums in float64 are exact for the
// k / 64 inputs used here, so every comparison is exact.
const char kOracle[] = R"PY(
try:
    import torch
except ImportError:
    open('skip.txt', 'w').write('torch is not available')
    raise SystemExit(0)

DT = {0: np.uint8, 1: np.int8, 3: np.float16, 5: np.float32, 11: np.uint16}

def load(d, name, code):
    a = rd(d, name, DT[code])
    if code == 11:
        return (a.astype(np.uint32) << 16).view(np.float32).astype(np.float64)
    return a.astype(np.float64)

fails = []
for d in sorted(x for x in os.listdir('.') if x.startswith('case')):
    p = params(d)
    name = open(os.path.join(d, 'name.txt')).read()
    shape = (p['n'], p['c'], p['h'], p['w'])
    ax = p['axis']
    x = load(d, 'x.raw', p['dt']).reshape(shape)
    if p['kind'] != 1:
        ext = (x.min if p['method'] == 1 else x.max)(axis=ax, keepdims=True)
        want = (np.argmin if p['method'] == 1 else np.argmax)(x, axis=ax).reshape(-1)
        got = rd(d, 'idx.raw', np.int32 if p['i32'] else np.float32).astype(np.float64)
        if got.size != want.size or (got != want).any():
            bad = np.argwhere(got != want)[0][0] if got.size == want.size else -1
            fails.append('%s: index %d: got %r want %r' % (name, bad, got[bad], want[bad]))
        if p['val']:
            gv = load(d, 'val.raw', p['dt'])
            wv = ext.reshape(-1)
            if gv.size != wv.size or (gv != wv).any():
                bad = np.argwhere(gv != wv)[0][0] if gv.size == wv.size else -1
                fails.append('%s: value %d: got %r want %r' % (name, bad, gv[bad], wv[bad]))
    else:
        want = torch.cumsum(torch.from_numpy(x), dim=ax).numpy().reshape(-1)
        got = load(d, 'y.raw', p['dt'])
        if got.size != want.size or (got != want).any():
            bad = np.argwhere(got != want)[0][0] if got.size == want.size else -1
            fails.append('%s: %d: got %r want %r' % (name, bad, got[bad], want[bad]))
open('fails.txt', 'w').write('\n'.join(fails))
)PY";

// Rows are filled by position, and the test reads shape[0] to shape[3] directly, so each shape
// needs four extents in the order N, C, H, W. The axis counts the same way, from 0 for N to 3 for
// W.
struct Case {
  const char* name;
  int kind;  // 0 arg, 1 cumsum, 2 arg's first version
  std::vector<int> shape;
  int axis;
  // 0 asks for the maximum and 1 for the minimum; the running sum is called without it, and its
  // rows leave 0 here.
  int method;
  data_type_t dtype;
  // Nonzero asks for the extreme values as a second output in the input's type. With 0 the kernel
  // gets UINT64_MAX as the value address and val.raw is not written.
  int need_value;
  // Nonzero means int32 indices, 0 means float32. Either way an index takes four bytes, which is
  // why the buffer sizes below do not depend on this field.
  int index_int32;
  // When given, the list must hold as many entries as the shape has elements, because make_input
  // indexes it without a bounds check.
  std::vector<float> values;  // empty: random
};

int elem_size(data_type_t dt) { return tpu_data_type_size(dt); }

// Random elements with many equal values, so that ties are common.
std::vector<uint8_t> make_input(const Case& c, size_t count, std::mt19937& rng) {
  const int es = elem_size(c.dtype);
  std::vector<uint8_t> raw(count * es);
  // Dividing k by 64 gives 17 distinct values from -0.125 to 0.125, exact in FP32, FP16 and BF16.
  // Running sums stay exact too: 17 BF16 steps reach at most 136 / 64, and 136 still fits the
  // eight significant bits of that format.
  std::uniform_int_distribution<int> k(-8, 8), i8(-128, 127), u8(0, 255);
  for (size_t i = 0; i < count; ++i) {
    // For random 8-bit input this draw happens as well, and its result is then dropped in favour
    // of i8 or u8. Removing it would shift the generator and so change the data of this and later
    // random cases.
    const float v = c.values.empty() ? static_cast<float>(k(rng)) / 64.0f : c.values[i];
    uint32_t r;
    switch (c.dtype) {
      case DT_INT8:
        // Going through int first keeps negative values well defined: -9 becomes 247, the byte
        // 0xF7, which reads back as -9 in INT8.
        r = static_cast<uint8_t>(c.values.empty() ? i8(rng) : static_cast<int>(v));
        break;
      case DT_UINT8:
        r = static_cast<uint8_t>(c.values.empty() ? u8(rng) : static_cast<int>(v));
        break;
      case DT_FP16:
        r = raw_of(v, FP16);
        break;
      case DT_BFP16:
        r = raw_of(v, BFP16);
        break;
      default:
        r = raw_of(v, FP32);
        break;
    }
    // Copies the low es bytes of r, which relies on a little-endian host. An FP16 element takes
    // the lower two bytes, an 8-bit one the lowest.
    std::memcpy(&raw[i * es], &r, es);
  }
  return raw;
}

// Returns a copy of n bytes of global memory, so the result stays as it was when a later case
// reuses the same addresses.
std::vector<uint8_t> bytes_at(uint64_t addr, size_t n) {
  const auto* p = static_cast<const uint8_t*>(tpu_global_mem_addr(addr));
  return std::vector<uint8_t>(p, p + n);
}

class GlobalArgCumsum : public OnCmodel {};

// The oracle script compares with these numbers literally: kind 1 selects the running sum and
// method 1 the minimum. A renumbering here has to be made there too.
constexpr int ARG = 0, CUMSUM = 1, ARG_V1 = 2, MAX = 0, MIN = 1;

// 16385 elements (three chunks of 5462, 5462 and 5461) whose maximum sits at
// the same chunk position of chunks 0 and 2.
std::vector<float> chunk_tie() {
  // Chunk 2 starts at 2 * 5462 = 10924, so the two maxima lie at 5 and 10929, both at position 5
  // within their chunk. The right answer is 5; a merge of the chunk results that preferred the
  // later of two equal values would give 10929. The background i % 7 stays at or below 6, far
  // under 100.
  std::vector<float> v(16385);
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>(i % 7);
  v[5] = v[5 + 2 * 5462] = 100.0f;
  return v;
}

// The kernels run case by case and leave inputs, outputs and parameters in one directory per case;
// the Python script then judges all of them in a single run. Checks on section conflicts and
// printed text are made at once in the loop, so they count even if the oracle cannot run.
TEST_F(GlobalArgCumsum, MatchNumpyAndTorch) {
  // clang-format off
  const std::vector<Case> cases = {
      // name                                         kind  shape               axis method dtype    val i32 values
      {"ties along W give the first index",           ARG, {1, 1, 1, 3},         3, MAX, DT_FP32,  1, 1, {2, 9, 9}},
      {"arg min ties give the first index",           ARG, {1, 1, 1, 3},         3, MIN, DT_FP32,  1, 0, {1, 4, 1}},
      {"INT8 ties along W, max",                      ARG, {1, 1, 2, 5},         3, MAX, DT_INT8,  1, 1, {3, -7, 3, 3, 1, -2, -2, -9, -2, -9}},
      {"INT8 ties along H, min, float indices",       ARG, {1, 2, 4, 2},         2, MIN, DT_INT8,  0, 0, {5, 0, -1, 0, -1, 4, 5, 0, 7, 7, 7, 7, 2, 7, 2, 7}},
      {"INT8 ties over channels, min",                ARG, {1, 3, 1, 4},         1, MIN, DT_INT8,  1, 1, {-4, 6, 0, 1, -4, 6, 1, 1, 9, 6, 0, 1}},
      {"float ties over channels",                    ARG, {2, 3, 2, 2},         1, MAX, DT_FP32,  0, 1, {1, 2, 3, 4, 1, 5, 3, 0, 0, 5, 3, 4, 7, 7, 7, 7, 7, 7, 7, 7, 6, 7, 8, 7}},
      {"a line of -inf gives index 0",                ARG, {1, 1, 1, 4},         3, MAX, DT_FP32,  0, 1, {-INFINITY, -INFINITY, -INFINITY, -INFINITY}},
      {"row along W [3 7 7 1]",                        ARG, {1, 1, 1, 4},         3, MAX, DT_FP32,  0, 1, {3, 7, 7, 1}},
      {"axis of extent 1, values copied",             ARG, {2, 1, 5, 5},         1, MAX, DT_FP32,  1, 1, {}},
      {"axis of extent 1 INT8, float indices",        ARG, {2, 3, 1, 4},         2, MIN, DT_INT8,  1, 0, {}},
      {"extent 3, eight direct column slices",        ARG, {1, 3, 200, 200},     1, MAX, DT_FP32,  0, 1, {}},
      {"small H reduction, transposed",               ARG, {2, 3, 5, 7},         2, MAX, DT_FP16,  1, 1, {}},
      {"transposed, two row slices, INT8 values",     ARG, {200, 4, 5, 6},       1, MIN, DT_INT8,  1, 1, {}},
      {"direct, two row slices, min with values",     ARG, {130, 4, 30, 30},     1, MIN, DT_FP32,  1, 0, {}},
      {"W rows, two slices, FP16 values",             ARG, {1, 1, 200, 5000},    3, MIN, DT_FP16,  1, 1, {}},
      {"W rows, UINT8 values",                        ARG, {2, 70, 3, 9},        3, MAX, DT_UINT8, 1, 1, {}},
      {"axis 0 UINT8",                                ARG, {5, 4, 6, 7},         0, MAX, DT_UINT8, 1, 0, {}},
      {"axis 0 BF16 without values",                  ARG, {3, 2, 3, 5},         0, MIN, DT_BFP16, 0, 1, {}},
      {"long inner, 70000 columns",                   ARG, {1, 2, 1, 70000},     1, MAX, DT_FP32,  0, 1, {}},
      {"W of 16384, the longest row",                 ARG, {1, 1, 2, 16384},     3, MAX, DT_FP32,  0, 1, {}},
      {"v1 W of 16384, one pipelined slice",          ARG_V1, {1, 1, 1, 16384},  3, MAX, DT_FP32,  0, 1, {}},
      {"v1 W of 16385 in three chunks",               ARG_V1, {1, 1, 1, 16385},  3, MAX, DT_FP32,  0, 1, {}},
      {"v1 W of 10241 with values, two chunks",       ARG_V1, {1, 1, 1, 10241},  3, MIN, DT_FP32,  1, 0, {}},
      {"v1 reduced axis of 70000 with values",        ARG_V1, {1, 1, 1, 70000},  3, MAX, DT_FP32,  1, 1, {}},
      {"v1 six rows of 20000",                        ARG_V1, {2, 3, 1, 20000},  3, MIN, DT_FP32,  1, 1, {}},
      {"v1 axis 0 of 20000, exchanged chunks",        ARG_V1, {20000, 1, 1, 3},  0, MAX, DT_FP32,  0, 1, {}},
      {"v1 axis 1 of 70000, exchanged chunks",        ARG_V1, {1, 70000, 1, 3},  1, MIN, DT_FP32,  1, 0, {}},
      {"v1 axis 2 of 17000, chunks along H",          ARG_V1, {1, 3, 17000, 1},  2, MAX, DT_FP32,  1, 1, {}},
      {"v1 equal maxima in chunks 0 and 2",           ARG_V1, {1, 1, 1, 16385},  3, MAX, DT_FP32,  1, 1, chunk_tie()},
      {"v1 axis 1 [1 3 200 200]: one exchanged slice", ARG_V1, {1, 3, 200, 200}, 1, MAX, DT_FP32,  0, 1, {}},
      {"v1 axis 1 [128 3 8 8]: H layout",             ARG_V1, {128, 3, 8, 8},    1, MIN, DT_FP32,  1, 1, {}},
      {"v1 axis 2 [2 3 50 7]: exchanged",             ARG_V1, {2, 3, 50, 7},     2, MAX, DT_FP32,  1, 0, {}},
      {"v1 axis of extent 1: index 0, values copied", ARG_V1, {3, 1, 200, 200},  1, MAX, DT_FP32,  1, 1, {}},
      {"v1 INT8 with values",                         ARG_V1, {2, 70, 3, 9},     3, MIN, DT_INT8,  1, 1, {}},
      {"v1 INT8 axis 0",                              ARG_V1, {5, 4, 6, 7},      0, MAX, DT_INT8,  0, 0, {}},
      {"cumsum along w 1..5",                         CUMSUM, {1, 1, 1, 5},      3, 0, DT_FP32,    0, 0, {1, 2, 3, 4, 5}},
      {"cumsum along batches",                        CUMSUM, {3, 2, 4, 5},      0, 0, DT_FP32,    0, 0, {}},
      {"cumsum along channels, 70 samples",           CUMSUM, {70, 3, 3, 3},     1, 0, DT_FP32,    0, 0, {}},
      {"cumsum along h FP16",                         CUMSUM, {2, 3, 6, 5},      2, 0, DT_FP16,    0, 0, {}},
      {"cumsum along w BF16, 65 channels",            CUMSUM, {2, 65, 3, 17},    3, 0, DT_BFP16,   0, 0, {}},
      {"cumsum of 4096 steps, a lane full",           CUMSUM, {1, 1, 1, 4096},   3, 0, DT_FP32,    0, 0, {}},
  };
  // clang-format on
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  // One generator with a fixed seed serves all cases in turn. The data are repeatable, but
  // inserting a random case in the table changes the input of the random cases after it.
  std::mt19937 rng(145);
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    reset_kernel_node();
    const int es = elem_size(c.dtype);
    size_t count = 1;
    for (int d : c.shape) count *= static_cast<size_t>(d);
    // A reduction drops the axis, so {2, 3, 5, 7} along axis 2 yields 210 / 5 = 42 indices. A
    // running sum keeps one output per input element.
    const size_t out_count = c.kind != CUMSUM ? count / c.shape[c.axis] : count;
    const uint64_t xa = tpu_global_mem_get_start_addr();
    // Each buffer starts at the next multiple of 4096 after the one before it. The first output
    // gets room for four bytes per input element, which covers the indices as well as a running
    // sum in the widest type used here.
    const uint64_t ya = (xa + count * es + 4095) / 4096 * 4096;
    const uint64_t va = (ya + count * 4 + 4095) / 4096 * 4096;
    const std::vector<uint8_t> x = make_input(c, count, rng);
    std::memcpy(tpu_global_mem_addr(xa), x.data(), x.size());
    // A marker for results that were not written: 0xEEEEEEEE is negative as int32 and about
    // -3.7e28 as float32, so it cannot pass for an index.
    std::memset(tpu_global_mem_addr(ya), 0xEE, out_count * 4);
    std::memset(tpu_global_mem_addr(va), 0xEE, out_count * es);
    std::vector<std::string> conflicts;
    // Has to be paired with GetCapturedStdout below, since gtest allows one capture of stdout at a
    // time. No ASSERT may return between the two.
    testing::internal::CaptureStdout();
    {
      // The inner block limits the checker's life to this one kernel call, so each case starts
      // with a new one.
      ParallelSectionChecker checker;
      // All three kernels take the input address and then the first output address. The arg
      // kernels add a value address, with UINT64_MAX standing for no value output.
      if (c.kind == ARG)
        nodechip_arg_parallel(xa, ya, c.need_value ? va : UINT64_MAX, c.shape[0], c.shape[1],
                              c.shape[2], c.shape[3], c.axis, c.method, c.index_int32, c.need_value,
                              c.dtype);
      else if (c.kind == ARG_V1)
        nontrivial_arg_parallel_v1(xa, ya, c.need_value ? va : UINT64_MAX, c.shape[0], c.shape[1],
                                   c.shape[2], c.shape[3], c.axis, c.method, c.index_int32,
                                   c.need_value, c.dtype);
      else
        nodechip_cumsum(xa, ya, c.axis, c.shape[0], c.shape[1], c.shape[2], c.shape[3], c.dtype);
      // Copied out before the checker goes out of scope, because the report is made after stdout
      // has been released.
      conflicts = checker.conflicts();
    }
    const std::string printed = testing::internal::GetCapturedStdout();
    // Reports just the first conflict, and without ending the test, so the remaining cases still
    // run.
    if (!conflicts.empty()) ADD_FAILURE() << c.name << ": " << conflicts.front();
    if (c.kind == CUMSUM) {
      // The running sum has to print exactly this line and nothing else; the text is compared as a
      // whole, newline included.
      EXPECT_EQ("nodechip_cumsum axis = " + std::to_string(c.axis) + ":\n", printed) << c.name;
    }
    const std::string cd = oracle_case_dir(static_cast<int>(i));
    // The script takes in directories whose names begin with "case". Creation must succeed, so two
    // cases cannot share a directory.
    ASSERT_EQ(0, mkdir(dir.path(cd).c_str(), 0700));
    dir.write(cd + "x.raw", x);
    dir.write_text(cd + "name.txt", c.name);
    if (c.kind != CUMSUM) {
      dir.write(cd + "idx.raw", bytes_at(ya, out_count * 4));
      if (c.need_value) dir.write(cd + "val.raw", bytes_at(va, out_count * es));
    } else {
      // The running sum has the input's type, so it is es bytes per element, unlike the four-byte
      // indices above.
      dir.write(cd + "y.raw", bytes_at(ya, count * es));
    }
    // One "key value" pair per line, and the keys must match those the script looks up in p. The
    // number under dt is the enum value of the type and selects an entry of the script's DT table;
    // a case with a type absent there would stop the script with a KeyError.
    std::string p = "kind " + std::to_string(c.kind) + "\naxis " + std::to_string(c.axis) +
                    "\nmethod " + std::to_string(c.method) + "\ndt " +
                    std::to_string(static_cast<int>(c.dtype)) + "\nval " +
                    std::to_string(c.need_value) + "\ni32 " + std::to_string(c.index_int32) + "\n";
    const char* dims = "nchw";
    // Adds the extents under the keys n, c, h and w, from which the script rebuilds the
    // four-dimensional shape.
    for (int d = 0; d < 4; ++d)
      p += std::string(1, dims[d]) + " " + std::to_string(c.shape[d]) + "\n";
    dir.write_text(cd + "params.txt", p);
  }
  ASSERT_TRUE(dir.run(kOracle)) << "the oracle failed";
  // Without torch the script writes skip.txt and exits with status 0, so the run above succeeds
  // although nothing was compared. The test is then marked as skipped instead of passing.
  const std::vector<char> skip = dir.read<char>("skip.txt");
  if (!skip.empty()) GTEST_SKIP() << std::string(skip.begin(), skip.end());
  const std::vector<char> text = dir.read<char>("fails.txt");
  // Comparing with an empty string makes gtest print the script's list of mismatches, one line per
  // failed case output.
  EXPECT_EQ("", std::string(text.begin(), text.end()));
}

// Each refusal ends the process with one line naming its cause; the checks
// that guard local memory hold with the assertion switch off as well.
TEST_F(GlobalArgCumsum, RefusalsNameTheirCause) {
  struct Fatal {
    const char* name;
    int kind;
    std::vector<int> shape;
    int axis, method, need_value;
    // Turns the assertion switch off in the child before the kernel is called; the refusal is
    // still expected.
    bool switch_off;
    // A regular expression searched for in the child's stderr, hence the escaped brackets, stars
    // and bars. Source line numbers are matched by [0-9]+, so edits to the kernels do not break
    // the rows.
    const char* message;
    // Last and with a default, so that most rows can leave it out. It reaches the kernel for
    // ARG_V1 rows; the other two calls pass DT_FP32 whatever it says.
    data_type_t dtype = DT_FP32;
  };
  // clang-format off
  const Fatal cases[] = {
      {"cumsum axis 4",                 CUMSUM, {1, 1, 1, 5},       4, 0, 0, false,
       "nodechip_cumsum: [0-9]+: false\nASSERT info: cumsum calculate dim must >= 0 and <= 3\n"},
      {"cumsum too large",              CUMSUM, {1, 1, 1, 100000},  3, 0, 0, false,
       "ASSERT info: cumsum input tensor is too large, need to slice\n"},
      {"cumsum one step past a lane",   CUMSUM, {1, 1, 1, 4097},    3, 0, 0, false,
       "ASSERT info: cumsum input tensor is too large, need to slice\n"},
      {"cumsum too large, switch off",  CUMSUM, {1, 1, 1, 100000},  3, 0, 0, true,
       "ASSERT info: cumsum input tensor is too large, need to slice\n"},
      {"W of 16385 without values",     ARG, {1, 1, 1, 16385},      3, 0, 0, false,
       "global_layer/nodechip_arg_parallel: nontrivial_arg_parallel_v2: [0-9]+: info.is_valid\n"},
      {"W of 10241 with values",        ARG, {1, 1, 1, 10241},      3, 1, 1, true,
       "nontrivial_arg_parallel_v2: [0-9]+: info.is_valid\n"},
      {"long reduced axis",             ARG, {1, 70000, 1, 3},      1, 0, 0, false,
       "nontrivial_arg_parallel_v2: [0-9]+: info.is_valid\n"},
      {"N times C beyond int32",        ARG, {2, 1 << 30, 1, 1},    3, 0, 0, false,
       "\\(int64_t\\)input_n \\* input_c <= INT32_MAX\nASSERT info: use bigger int to calculate\n"},
      {"method 2",                      ARG, {1, 1, 1, 4},          3, 2, 0, false,
       "nodechip_arg_parallel: [0-9]+: method == 0 \\|\\| method == 1\n"},
      {"v1: an INT8 axis beyond one slice", ARG_V1, {1, 1, 1, 16385}, 3, 0, 0, false,
       "nontrivial_arg_parallel_v1: [0-9]+: dtype == DT_FP32\nASSERT info: none.\n", DT_INT8},
      {"v1: FP16",                      ARG_V1, {1, 1, 1, 4},       3, 0, 0, false,
       "nontrivial_arg_parallel_v1: [0-9]+: dtype == DT_FP32 \\|\\| dtype == DT_INT8\n", DT_FP16},
      {"v1: N C H W beyond int32",      ARG_V1, {2, 1 << 30, 1, 2}, 3, 0, 0, false,
       "get_optimized_slice__c_unknown_split: [0-9]+: \\(int64_t\\)Ci \\* Hi \\* Wi <= INT32_MAX\n"
       "ASSERT info: use bigger int to calculate\n"},
  };
  // clang-format on
  for (const Fatal& f : cases) {
    const uint64_t base = tpu_global_mem_get_start_addr();
    // Runs in the death test's child process, so the switch and any state the kernel changes do
    // not reach the parent or the next row.
    auto run = [&] {
      if (f.switch_off) forbid_atomic_cmodel_assert();
      if (f.kind == ARG)
        nodechip_arg_parallel(base, base + (1 << 20), f.need_value ? base + (2 << 20) : UINT64_MAX,
                              f.shape[0], f.shape[1], f.shape[2], f.shape[3], f.axis, f.method, 1,
                              f.need_value, DT_FP32);
      else if (f.kind == ARG_V1)
        nontrivial_arg_parallel_v1(
            base, base + (1 << 20), f.need_value ? base + (2 << 20) : UINT64_MAX, f.shape[0],
            f.shape[1], f.shape[2], f.shape[3], f.axis, f.method, 1, f.need_value, f.dtype);
      else
        nodechip_cumsum(base, base + (1 << 20), f.axis, f.shape[0], f.shape[1], f.shape[2],
                        f.shape[3], DT_FP32);
      // Reached when the kernel returns without refusing. Status 0 differs from kAssertStatus, so
      // a missing refusal fails the row.
      std::exit(0);
    };
    EXPECT_EXIT(IN_CHILD(run()), testing::ExitedWithCode(kAssertStatus), f.message) << f.name;
  }
}

}  // namespace
