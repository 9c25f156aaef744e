// The global softmax, 8-bit TFLite softmax and triangular-mask kernels on the
// C model through their backend entries, against torch and numpy. All cases
// of this file run once into one oracle directory and one Python process
// checks them; each test reads the verdict of its own kind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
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
#include "softmax_cumsum_records.h"
#include "tpu_kernel.h"

// The entries share one C signature: a parameter block with its size in bytes, the input and
// output tensor specs, and a command node. C linkage lets the plain name bind at link time, and
// the callers below take any nonzero return as a failure.
#define GLOBAL_ENTRY_(name)                                                                 \
  extern "C" int name(const void* param, int param_size, const local_tensor_spec* in, \
                      const local_tensor_spec* out, cmd_id_node* node);
GLOBAL_ENTRY_(backend_api_softmax_global)
GLOBAL_ENTRY_(backend_api_softmax_tflite_fix8b)
GLOBAL_ENTRY_(backend_api_triangularize_global)
#undef GLOBAL_ENTRY_

namespace {

using global_kernel_test::tensor;

// The oracle script tests these numbers literally: code 0 means float input and code 2 signed
// 8-bit. Renumbering them here without the script would make it read x.raw with the wrong type.
constexpr int kF32 = 0, kF16 = 1, kI8 = 2, kU8 = 3, kI16 = 4, kI32 = 6, kBF16 = 8;

// First 4096-byte boundary at or above the end of a buffer of n bytes at a, so the next buffer
// cannot overlap it. With a 0 and n 1024 the result is 4096; an end already on a boundary, as with
// n 4096, stays where it is.
uint64_t after(uint64_t a, size_t n) { return (a + n + 4095) / 4096 * 4096; }

// Copies the bytes out of the model's global memory, because the next case reuses the same
// addresses and would overwrite a view.
std::vector<uint8_t> bytes_at(uint64_t a, size_t n) {
  const auto* p = static_cast<const uint8_t*>(tpu_global_mem_addr(a));
  return std::vector<uint8_t>(p, p + n);
}

// The default covers the 4-byte codes, kF32 and kI32. A new code of another width needs its own
// case, or buffers and raw files get the wrong length.
int type_size(int code) {
  switch (code) {
    case kI8:
    case kU8:
      return 1;
    case kF16:
    case kBF16:
    case kI16:
      return 2;
    default:
      return 4;
  }
}

// The script expects rd, params, np and os to be in scope when it starts. Softmax is compared
// within an absolute plus relative tolerance, written as not (difference <= tol) so that a NaN
// counts as a mismatch. The TFLite check accepts a result one off only where the unrounded value
// lies close to a rounding tie; elsewhere the match must be exact. The triangle check compares raw
// unsigned words, so floats must agree bit for bit. Both result files are written for each kind,
// even when nothing failed.
const char kOracle[] = R"PY(
import torch
torch.set_default_dtype(torch.float64)
fails = {}
checked = {}
def fail(kind, msg):
    fails.setdefault(kind, []).append(msg)

def softmax_case(d, p, name):
    n, c, hw = p['n'], p['c'], p['hw']
    code = p['dtype']
    if code == 0:
        x = rd(d, 'x.raw', np.float32).astype(np.float64)
    else:
        x = rd(d, 'x.raw', np.int8 if code == 2 else np.uint8).astype(np.float32)
        scale = np.array([p['scale_bits']], np.uint32).view(np.float32)[0]
        x = (x * scale).astype(np.float64)
    t = torch.tensor(x.reshape(n, c, hw))
    want = (torch.log_softmax(t, 1) if p['log'] else torch.softmax(t, 1)).numpy()
    got = rd(d, 'y.raw', np.float32).astype(np.float64).reshape(n, c, hw)
    tol = (1e-5 + 1e-5 * np.abs(want)) if p['log'] else (4e-6 + 2e-5 * np.abs(want))
    bad = ~(np.abs(got - want) <= tol)
    if bad.any():
        b = np.argwhere(bad)[0]
        fail('softmax', '%s: %d differ, first at %s: got %r want %r' % (
            name, bad.sum(), b, got[tuple(b)], want[tuple(b)]))

def tflite_case(d, p, name):
    n, c, hw = p['n'], p['c'], p['hw']
    signed = p['dtype'] == 2
    dt = np.int8 if signed else np.uint8
    x = rd(d, 'x.raw', dt).astype(np.int64).reshape(n, c, hw)
    in_scale = np.array([p['in_scale_bits']], np.uint32).view(np.float32)[0]
    scale = np.array([p['scale_bits']], np.uint32).view(np.float32)[0]
    table = np.exp(-np.arange(256, dtype=np.float64) * np.float64(in_scale)).astype(np.float32)
    used = rd(d, 'table.raw', np.float32)
    if not np.array_equal(table.view(np.uint32), used.view(np.uint32)):
        fail('tflite', '%s: the table differs from numpy\'s' % name)
        return
    m = x.max(axis=1, keepdims=True)
    v = table[m - x]
    s = (v.astype(np.float32).sum(axis=1, keepdims=True, dtype=np.float32) * scale).astype(np.float32)
    r = (np.float32(1.0) / s).astype(np.float32)
    y = (v * r).astype(np.float32).astype(np.float64)
    if signed:
        q = np.clip(np.sign(y) * np.floor(np.abs(y) + 0.5) + p['zp'], -128, 127)
        edge = np.abs(np.abs(y) - np.floor(np.abs(y)) - 0.5) < 1e-4 * np.maximum(1, np.abs(y))
    else:
        q = np.clip(np.floor(y + 0.5), 0, 255)
        edge = np.abs(y + 0.5 - np.round(y + 0.5)) < 1e-4 * np.maximum(1, np.abs(y))
    got = rd(d, 'y.raw', dt).astype(np.int64).reshape(n, c, hw)
    bad = (np.abs(got - q) > 1) | ((got != q) & ~edge)
    if bad.any():
        b = np.argwhere(bad)[0]
        fail('tflite', '%s: %d differ, first at %s: got %d want %d (y %r)' % (
            name, bad.sum(), b, got[tuple(b)], q[tuple(b)], y[tuple(b)]))

def triangle_case(d, p, name):
    raw = {1: np.uint8, 2: np.uint16, 4: np.uint32}[p['size']]
    x = rd(d, 'x.raw', raw).reshape(p['n'], p['h'], p['w'])
    want = np.triu(x, p['diag']) if p['upper'] else np.tril(x, p['diag'])
    got = rd(d, 'y.raw', raw).reshape(want.shape)
    bad = got != want
    if bad.any():
        b = np.argwhere(bad)[0]
        fail('triangle', '%s: %d differ, first at %s: got %d want %d' % (
            name, bad.sum(), b, got[tuple(b)], want[tuple(b)]))

for d in sorted(x for x in os.listdir('.') if x.startswith('case')):
    p = params(d)
    name = open(os.path.join(d, 'name.txt')).read()
    kind = open(os.path.join(d, 'kind.txt')).read()
    checked[kind] = checked.get(kind, 0) + 1
    if kind == 'softmax':
        softmax_case(d, p, name)
    elif kind == 'tflite':
        tflite_case(d, p, name)
    elif kind == 'triangle':
        triangle_case(d, p, name)
for k in ('softmax', 'tflite', 'triangle'):
    open('fails_%s.txt' % k, 'w').write('\n'.join(fails.get(k, [])))
    open('checked_%s.txt' % k, 'w').write(str(checked.get(k, 0)))
)PY";

// Every case of the file, run once; the verdicts by kind.
struct Verdicts {
  // Stays false when the oracle directory cannot be made, so check_kind fails instead of reading
  // empty verdicts as success.
  bool oracle_ok = false;
  // The messages of one kind joined by line breaks; an empty string means that no case of the kind
  // differed.
  std::map<std::string, std::string> fails;      // by kind
  // Also receives an "entry failed" line when a backend entry returns nonzero.
  std::map<std::string, std::string> conflicts;  // parallel-section conflicts by kind
  // Counted on the C++ side as cases are written, then compared with the script's own count, so a
  // case that the script did not pick up cannot pass silently.
  std::map<std::string, int> cases;
  std::map<std::string, int> checked;  // by the oracle
};

// Gives each case its own numbered directory and writes the texts that tell the script how to
// judge it. The caller adds the raw files through the returned prefix, which is joined directly to
// file names and so must end in a separator.
class CaseWriter {
 public:
  explicit CaseWriter(OracleDir& dir) : dir_(dir) {}
  std::string add(const std::string& kind, const std::string& name, const std::string& params) {
    const std::string cd = oracle_case_dir(index_++);
    // The directory has to exist before the texts here and the caller's raw files go into it.
    mkdir(dir_.path(cd).c_str(), 0700);
    dir_.write_text(cd + "kind.txt", kind);
    dir_.write_text(cd + "name.txt", name);
    dir_.write_text(cd + "params.txt", params);
    return cd;
  }

 private:
  // Held by reference, so the OracleDir must outlive the writer; verdicts() declares it first.
  OracleDir& dir_;
  // Runs on across the three kinds, since they share one directory and equal numbers would mix
  // their files.
  int index_ = 0;
};

// Writes one "key value" line per pair, for example "n 3" followed by "c 1". The values are long
// long so that a 32-bit float pattern with its top bit set stays positive.
std::string param_text(const std::vector<std::pair<const char*, long long>>& kv) {
  std::string s;
  for (const auto& e : kv) s += std::string(e.first) + " " + std::to_string(e.second) + "\n";
  return s;
}

// Passes a float through the integer-only parameter text without losing bits: 0.5f becomes
// 1056964608 (0x3F000000), which the script views as float32 again. Decimal text could round the
// scale and shift the expected values.
uint32_t float_bits(float v) {
  uint32_t b;
  std::memcpy(&b, &v, 4);
  return b;
}

// Global softmax cases: each plan, the fold, the sections, the channel
// slices whose intermediates pass through the output, 8-bit input.
void run_softmax_cases(OracleDir& dir, CaseWriter& cases, Verdicts& v) {
  // The scale matters for the 8-bit types only, where the script multiplies the raw integers by it
  // before the softmax; the kF32 rows carry 0. Height and width reach the kernel only as their
  // product.
  struct Case {
    const char* name;
    int n, c, h, w, log, dtype;
    float scale;
  };
  // clang-format off
  const Case table[] = {
      {"C 1 fills 1",                       3, 1,    4, 5, 0, kF32, 0.f},
      {"C 1 log fills 0",                   3, 1,    4, 5, 1, kF32, 0.f},
      {"log over two channels",             1, 2,    1, 1, 1, kF32, 0.f},
      {"fold into 4 parts (N 2, C 10)",     2, 10,   8, 8, 0, kF32, 0.f},
      {"C 3 large plane, fold 50",          1, 3,  100, 100, 0, kF32, 0.f},
      {"C 3 log large plane",               1, 3,  100, 100, 1, kF32, 0.f},
      {"C 64 one position rows",            5, 64,   1, 1, 0, kF32, 0.f},
      {"C 1000 N 70 one position",         70, 1000, 1, 1, 0, kF32, 0.f},
      {"C 1000 N 70 log one position",     70, 1000, 1, 1, 1, kF32, 0.f},
      {"C 1000 three positions on lanes",   2, 1000, 1, 3, 0, kF32, 0.f},
      {"C 1100 per position rows",          3, 1100, 2, 2, 0, kF32, 0.f},
      {"C 1100 log per position rows",      3, 1100, 2, 2, 1, kF32, 0.f},
      {"C 30000 channel slices",            2, 30000, 1, 1, 0, kF32, 0.f},
      {"C 30000 log channel slices",        2, 30000, 1, 1, 1, kF32, 0.f},
      {"C 30000 per position slices",       2, 30000, 1, 2, 0, kF32, 0.f},
      {"two sections, N 34 no fold",       34, 200,  10, 10, 0, kF32, 0.f},
      {"two sections log",                 34, 200,  10, 10, 1, kF32, 0.f},
      {"N 70 two row groups",              70, 3,    4, 5, 0, kF32, 0.f},
      {"INT8 scale 0.5 on lanes",           2, 10,   8, 8, 0, kI8, 0.5f},
      {"INT8 scale 0.5 one position",      66, 100,  1, 1, 1, kI8, 0.5f},
      {"UINT8 scale 0.1 per position",      2, 1100, 1, 3, 0, kU8, 0.1f},
      {"UINT8 channel slices",              1, 30000, 1, 1, 1, kU8, 0.05f},
  };
  // clang-format on
  std::mt19937 rng(7);
  // The generator has a fixed seed and is shared by the whole table, so adding or moving a row
  // changes the random input of the rows after it.
  std::normal_distribution<float> normal(0.f, 3.f);
  std::uniform_int_distribution<int> byte(0, 255);
  for (const Case& c : table) {
    const size_t count = size_t(c.n) * c.c * c.h * c.w;
    const int es = type_size(c.dtype);
    // The output address depends on the input's byte size, so an 8-bit case leaves a smaller gap
    // than a float one: 2 x 10 x 8 x 8 INT8 values take 1280 bytes, while their float results take
    // 5120.
    const uint64_t xa = tpu_global_mem_get_start_addr(), ya = after(xa, count * es);
    std::vector<uint8_t> raw(count * es);
    if (c.dtype == kF32) {
      for (size_t i = 0; i < count; ++i) {
        const float x = normal(rng);
        std::memcpy(&raw[i * 4], &x, 4);
      }
    } else {
      for (auto& b : raw) b = static_cast<uint8_t>(byte(rng));
    }
    std::memcpy(tpu_global_mem_addr(xa), raw.data(), raw.size());
    // Marks the output so that leftovers of the case before cannot pass. An element the kernel
    // skips reads as 0xEEEEEEEE, about -3.7e28 as a float, far outside the tolerance. The size is
    // count * 4 because the output is FP32 for 8-bit input too.
    std::memset(tpu_global_mem_addr(ya), 0xEE, count * 4);
    softmax_global_param_t p;
    // Fields not assigned below are passed as zero instead of whatever the stack held.
    std::memset(&p, 0, sizeof(p));
    p.input_addr = xa;
    p.output_addr = ya;
    p.outer_num = c.n;
    p.axis_num = c.c;
    p.middle_num = 1;
    // The plane is flattened, so the kernel normalizes over axis_num separately for each batch and
    // position. The script reshapes to (n, c, hw) to match.
    p.inner_num = c.h * c.w;
    p.log = static_cast<uint8_t>(c.log);
    p.scale_val = c.scale;
    p.dtype = c.dtype;
    reset_kernel_node();
    {
      // The block limits the checker's life to this one entry call, and its conflicts have to be
      // read before the block ends.
      ParallelSectionChecker checker;
      cmd_id_node node{};
      const local_tensor_spec in = tensor(xa, c.dtype), out = tensor(ya, kF32);
      // A failure is recorded but the case is still written and counted, so the made and checked
      // totals keep agreeing and the report names the entry.
      if (backend_api_softmax_global(&p, sizeof(p), &in, &out, &node) != 0)
        v.conflicts["softmax"] += std::string(c.name) + ": entry failed\n";
      for (const auto& s : checker.conflicts()) v.conflicts["softmax"] += s + "\n";
    }
    const std::string cd = cases.add(
        "softmax", c.name,
        param_text({{"n", c.n},
                    {"c", c.c},
                    {"hw", c.h * c.w},
                    {"log", c.log},
                    {"dtype", c.dtype},
                    {"scale_bits", float_bits(c.scale)}}));
    dir.write(cd + "x.raw", raw);
    dir.write(cd + "y.raw", bytes_at(ya, count * 4));
    ++v.cases["softmax"];
  }
}

// The 8-bit TFLite softmax: both types, each plan, channel slices, the
// all-equal and one-channel cases, saturation.
void run_tflite_cases(OracleDir& dir, CaseWriter& cases, Verdicts& v) {
  // The result before rounding is exp share / scale, and zp is added after rounding for INT8 only.
  // In the saturating row the largest of 3 channels has a share of at least 1/3, so with scale
  // 1/512 it reaches at least 170 and is clipped to 127. In the one-channel INT8 row the share is
  // 1, giving 1 / 0.04 = 25, and 25 - 20 = 5.
  struct Case {
    const char* name;
    int n, c, h, w, dtype, zp;
    float in_scale, scale;
    bool equal;  // every channel of a position equal
  };
  // clang-format off
  const Case table[] = {
      {"INT8 on lanes, fold",             2, 10,   8, 8, kI8, -128, 0.05f, 1.f / 256, false},
      {"UINT8 on lanes, sections",       34, 200, 10, 10, kU8, 0,   0.1f, 1.f / 256, false},
      {"INT8 one position rows",         70, 300,  1, 1, kI8, -128, 0.02f, 1.f / 256, false},
      {"UINT8 one position rows",         5, 64,   1, 1, kU8, 0,   0.2f, 1.f / 256, false},
      {"INT8 per position rows",          3, 2100, 1, 2, kI8, -128, 0.02f, 1.f / 256, false},
      {"UINT8 channel slices",            2, 40000, 1, 1, kU8, 0,  0.05f, 1.f / 256, false},
      {"INT8 channel slices per position", 1, 40000, 1, 2, kI8, -128, 0.05f, 1.f / 256, false},
      {"INT8 all equal, C 4",             3, 4,    4, 4, kI8, -128, 0.1f, 1.f / 256, true},
      {"INT8 saturates at 127",           2, 3,    4, 8, kI8, 0,   0.5f, 1.f / 512, false},
      {"UINT8 one channel",               2, 1,    3, 5, kU8, 0,   0.1f, 0.4f, false},
      {"INT8 one channel",                2, 1,    3, 5, kI8, -20, 0.1f, 0.04f, false},
  };
  // clang-format on
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> byte(0, 255);
  for (const Case& c : table) {
    const size_t count = size_t(c.n) * c.c * c.h * c.w;
    // Three buffers follow each other here: the table of 256 floats (1024 bytes), the input and
    // the output. Input and output elements are one byte each, so count is also their size in
    // bytes.
    const uint64_t ta = tpu_global_mem_get_start_addr(), xa = after(ta, 1024),
                   ya = after(xa, count);
    std::vector<float> tab(256);
    // Entry k is the weight of a channel lying k steps below the maximum of its position, so entry
    // 0 is 1 and k never exceeds 255. The product is formed in double and rounded to float once,
    // exactly as in the script, which compares the two tables bit for bit.
    for (int k = 0; k < 256; ++k)
      tab[k] = static_cast<float>(std::exp(-static_cast<double>(k) * double(c.in_scale)));
    std::memcpy(tpu_global_mem_addr(ta), tab.data(), 1024);
    std::vector<uint8_t> raw(count);
    for (auto& b : raw) b = static_cast<uint8_t>(byte(rng));
    if (c.equal) {
      const size_t hw = size_t(c.h) * c.w;
      // Copies channel 0 of the same batch and position over the other channels. With C 4 and hw
      // 16, element 90 reads 64 + 10 = 74. The source never lies after the target and channel 0
      // maps to itself, so working in place is sound. The weights are then all 1, the sum 4, and
      // the result 256 / 4 - 128 = -64.
      for (size_t i = 0; i < count; ++i) raw[i] = raw[(i / (c.c * hw)) * c.c * hw + i % hw];
    }
    std::memcpy(tpu_global_mem_addr(xa), raw.data(), count);
    std::memset(tpu_global_mem_addr(ya), 0xEE, count);
    softmax_tflite_fix8b_param_t p;
    std::memset(&p, 0, sizeof(p));
    p.input_addr = xa;
    p.output_addr = ya;
    p.table_addr = ta;
    p.outer_num = c.n;
    p.axis_num = c.c;
    p.middle_num = 1;
    p.inner_num = c.h * c.w;
    p.output_offset = c.zp;
    p.scale_val = c.scale;
    p.dtype = c.dtype;
    reset_kernel_node();
    {
      ParallelSectionChecker checker;
      cmd_id_node node{};
      // This entry takes two input specs, the data and then the table; the table's spec carries
      // the same address as p.table_addr.
      const local_tensor_spec in[2] = {tensor(xa, c.dtype), tensor(ta, kF32)};
      const local_tensor_spec out = tensor(ya, c.dtype);
      if (backend_api_softmax_tflite_fix8b(&p, sizeof(p), in, &out, &node) != 0)
        v.conflicts["tflite"] += std::string(c.name) + ": entry failed\n";
      for (const auto& s : checker.conflicts()) v.conflicts["tflite"] += s + "\n";
    }
    const std::string cd = cases.add("tflite", c.name,
                                     param_text({{"n", c.n},
                                                 {"c", c.c},
                                                 {"hw", c.h * c.w},
                                                 {"dtype", c.dtype},
                                                 {"zp", c.zp},
                                                 {"in_scale_bits", float_bits(c.in_scale)},
                                                 {"scale_bits", float_bits(c.scale)}}));
    dir.write(cd + "x.raw", raw);
    // The script first checks this table against its own and, on a difference, reports that alone,
    // since the outputs would then be judged by the wrong weights.
    dir.write(cd + "table.raw", tab);
    dir.write(cd + "y.raw", bytes_at(ya, count));
    ++v.cases["tflite"];
  }
}

// The global triangular mask: every trivial case, both triangles, diagonals
// -2 to +3, sliced batches, rows and columns, 1-, 2- and 4-byte types.
void run_triangle_cases(OracleDir& dir, CaseWriter& cases, Verdicts& v) {
  // The last two extents are the matrix and any leading ones multiply into batches, so a shape
  // here needs at least two extents.
  struct Shape {
    const char* name;
    std::vector<int> shape;
    int dtype;
  };
  const Shape shapes[] = {
      {"FP32 (2, 3, 3)", {2, 3, 3}, kF32},
      {"INT8 200 x 16, 160 batches a slice", {300, 200, 16}, kI8},
      {"FP16 rows over lanes, 4-D", {2, 3, 70, 90}, kF16},
      {"INT32 wide columns", {1, 5, 12000}, kI32},
      {"BF16 tall", {1, 700, 20}, kBF16},
      {"INT16 2-D", {33, 47}, kI16},
      // Past a command's 16-bit fields: rows, columns, batches.
      {"INT8 rows past the channel field", {1, 65601, 2}, kI8},
      {"FP16 columns past the field", {1, 3, 70000}, kF16},
      {"INT8 batches past the field", {65537, 1, 2}, kI8},
  };
  std::mt19937 rng(5);
  // Drawing from 1 leaves no zero byte in the input, so a kept element always differs from a
  // masked one and an error on either side of the diagonal shows.
  std::uniform_int_distribution<int> byte(1, 255);
  for (const Shape& s : shapes) {
    const int dims = static_cast<int>(s.shape.size());
    const int H = s.shape[dims - 2], W = s.shape[dims - 1];
    std::vector<std::pair<int, int>> modes;  // (upper, diagonal)
    // These loops give 12 modes and the lists below 10 more, so each shape runs 22 times. For
    // small matrices some modes repeat, as diagonal 3 does when W is 3, which costs only time.
    for (int upper = 0; upper < 2; ++upper)
      for (int diag = -2; diag <= 3; ++diag) modes.push_back({upper, diag});
    // Everything kept and nothing kept, on either side of the trivial bounds.
    for (int diag : {W, W + 1, -H, -H - 1, -H + 1}) modes.push_back({1, diag});
    // The lower triangle keeps column - row <= diagonal, which mirrors the bounds: W - 1 is the
    // smallest diagonal that keeps everything, and -H the largest that keeps nothing.
    for (int diag : {-H, -H - 1, W, W + 1, W - 1}) modes.push_back({0, diag});
    size_t count = 1;
    for (int e : s.shape) count *= e;
    const int es = type_size(s.dtype);
    const uint64_t xa = tpu_global_mem_get_start_addr(), ya = after(xa, count * es);
    std::vector<uint8_t> raw(count * es);
    for (auto& b : raw) b = static_cast<uint8_t>(byte(rng));
    std::memcpy(tpu_global_mem_addr(xa), raw.data(), raw.size());
    // The input is loaded once for all modes while the output is refilled for each. The script
    // judges against the host copy in raw, so a call that damaged its input would show in the
    // modes after it.
    for (const auto& m : modes) {
      std::memset(tpu_global_mem_addr(ya), 0xEE, count * es);
      triangularize_common_spec_t p{m.first, m.second};
      reset_kernel_node();
      {
        ParallelSectionChecker checker;
        cmd_id_node node{};
        const local_tensor_spec in = tensor(xa, s.dtype, s.shape), out = tensor(ya, s.dtype, s.shape);
        if (backend_api_triangularize_global(&p, sizeof(p), &in, &out, &node) != 0)
          v.conflicts["triangle"] += std::string(s.name) + ": entry failed\n";
        for (const auto& c : checker.conflicts()) v.conflicts["triangle"] += c + "\n";
      }
      const std::string name = std::string(s.name) + (m.first ? " upper " : " lower ") +
                               std::to_string(m.second);
      // The leading extents are folded into n: for 2 x 3 x 70 x 90 it is 37800 / 6300 = 6. The
      // element size selects the unsigned type the script reads, so the data type itself need not
      // be passed.
      const std::string cd = cases.add("triangle", name,
                                       param_text({{"n", static_cast<long long>(count / (size_t(H) * W))},
                                                   {"h", H},
                                                   {"w", W},
                                                   {"upper", m.first},
                                                   {"diag", m.second},
                                                   {"size", es}}));
      dir.write(cd + "x.raw", raw);
      dir.write(cd + "y.raw", bytes_at(ya, count * es));
      ++v.cases["triangle"];
    }
  }
}

// Runs the kernels and the script on the first call and returns the stored result afterwards. The
// flag is set before the work starts, so a run that stops early is not tried again by the next
// test.
const Verdicts& verdicts() {
  static Verdicts v;
  static bool done = false;
  if (done) return v;
  done = true;
  ensure_cmodel();
  set_cur_nodechip_idx(0);
  OracleDir dir;
  if (!dir.ok()) return v;
  CaseWriter cases(dir);
  run_softmax_cases(dir, cases, v);
  run_tflite_cases(dir, cases, v);
  run_triangle_cases(dir, cases, v);
  reset_kernel_node();
  // Must follow the three runs, because the script walks the case directories once and counts only
  // what it finds there.
  v.oracle_ok = dir.run(kOracle);
  // These names have to match the kinds passed to CaseWriter and the tuple at the end of the
  // script, which form the file names read here.
  for (const char* k : {"softmax", "tflite", "triangle"}) {
    const std::vector<char> t = dir.read<char>(std::string("fails_") + k + ".txt");
    v.fails[k] = std::string(t.begin(), t.end());
    const std::vector<char> n = dir.read<char>(std::string("checked_") + k + ".txt");
    // Empty text converts to 0, which then disagrees with the number of cases made.
    v.checked[k] = std::atoi(std::string(n.begin(), n.end()).c_str());
  }
  return v;
}

// The static keeps the answer, so Python is probed once per process and not once per test.
bool torch_ready() {
  static const bool ok = python_torch_available();
  return ok;
}

class GlobalSoftmaxMask : public OnCmodel {
 protected:
  void check_kind(const char* kind) {
    // Comes before verdicts() so that no kernel runs when nothing could judge the output.
    if (!torch_ready()) GTEST_SKIP() << "torch is not available for " QY_TEST_PYTHON;
    const Verdicts& v = verdicts();
    // Must stop the check here: if the directory could not be made, the maps have no entry for the
    // kind and the at() calls below would throw.
    ASSERT_TRUE(v.oracle_ok) << "the oracle failed";
    const int made = v.cases.count(kind) ? v.cases.at(kind) : 0;
    // Without this, a kind with no cases would pass, as 0 made equals 0 checked.
    EXPECT_GT(made, 0);
    EXPECT_EQ(made, v.checked.at(kind));
    EXPECT_EQ("", v.conflicts.count(kind) ? v.conflicts.at(kind) : "");
    EXPECT_EQ("", v.fails.at(kind));
  }
};

// Whichever of the three matching tests runs first pays for the cases of all kinds; the others
// only read their part of the stored verdicts.
TEST_F(GlobalSoftmaxMask, SoftmaxMatchesTorchOnEveryPlan) { check_kind("softmax"); }

TEST_F(GlobalSoftmaxMask, TfliteSoftmaxMatchesThePythonModel) { check_kind("tflite"); }

TEST_F(GlobalSoftmaxMask, TriangularMaskMatchesNumpy) { check_kind("triangle"); }

TEST_F(GlobalSoftmaxMask, TriangularMaskRefusesShapesOutOfRange) {
  const uint64_t a = tpu_global_mem_get_start_addr();
  triangularize_common_spec_t p{1, 0};
  cmd_id_node node{};
  const local_tensor_spec one_d = tensor(a, kF32, {16});
  // The refusal ends the process, so the call runs in a child, whose exit status and error text
  // are matched.
  EXPECT_EXIT(IN_CHILD(backend_api_triangularize_global(&p, sizeof(p), &one_d, &one_d, &node)),
              testing::ExitedWithCode(kAssertStatus), "2 <= dims && dims <= 8");
  // Extents past the commands' fields are sliced; 2^31 elements are not.
  const local_tensor_spec huge = tensor(a, kI8, {2, 65536, 16384});
  // 2 x 65536 x 16384 is exactly 2^31, one more than INT32_MAX. Only the spec describes this
  // tensor; no data is placed in global memory for it.
  EXPECT_EXIT(IN_CHILD(backend_api_triangularize_global(&p, sizeof(p), &huge, &huge, &node)),
              testing::ExitedWithCode(233), "Assertion \"N \\* H \\* W <= INT32_MAX\" failed");
}

TEST_F(GlobalSoftmaxMask, SoftmaxRefusesSixteenBitInputWhateverTheSwitch) {
  for (int code : {kF16, kBF16}) {
    // Both settings must end with the same status and message. The switch is changed inside the
    // child, so it does not carry over to the parent or the next round.
    for (int on : {1, 0}) {
      softmax_global_param_t p;
      std::memset(&p, 0, sizeof(p));
      // Input and output can share an address because the call is expected to stop at the type
      // check.
      p.input_addr = p.output_addr = tpu_global_mem_get_start_addr();
      p.outer_num = 1;
      p.axis_num = 8;
      p.middle_num = 1;
      p.inner_num = 4;
      p.dtype = code;
      cmd_id_node node{};
      const local_tensor_spec in = tensor(p.input_addr, code), out = tensor(p.output_addr, kF32);
      EXPECT_EXIT(IN_CHILD({
                    if (!on) forbid_atomic_cmodel_assert();
                    backend_api_softmax_global(&p, sizeof(p), &in, &out, &node);
                  }),
                  testing::ExitedWithCode(233),
                  "nodechip_softmax: Assertion \"dtype == DT_FP32 \\|\\| dtype == DT_INT8 "
                  "\\|\\| dtype == DT_UINT8\" failed")
          << code << " switch " << on;
    }
  }
}

}  // namespace
