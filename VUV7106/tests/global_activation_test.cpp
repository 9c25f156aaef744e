// The activation, ReLU and PReLU kernels through their backend entries on
// the C model against PyTorch (float) and numpy (8-bit), with command counts
// checked against transcriptions of the matrix view and the length split
// that slice them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "active_oracle_py.h"
#include "backend_kernels.h"
#include "backend_test_util.h"
#include "conv_mm_test_util.h"
#include "global_kernel_test_util.h"
#include "kernel_test_util.h"
#include "layer_param_records.h"

// Runs backend kernels on the C model and leaves most of the judging to Python. A comparison case
// puts its input into global memory, calls one kernel, and saves the input bytes, output bytes,
// parameters and command counters in its own case directory. One oracle script then walks those
// directories, recomputes the results and the number of slices or sections, and lists
// disagreements in fails.txt, which must come back empty. The directories therefore have to be
// complete before the oracle runs. Two further tests need no Python: an empty tensor must count no
// commands, and unsupported requests must end the process.
extern "C" int backend_api_relu_global(const void* param, int param_size,
                                       const local_tensor_spec* in, const local_tensor_spec* out,
                                       cmd_id_node* node);
// Takes no tensor specs: addresses, dimensions and type all travel inside the parameter record.
extern "C" int backend_api_prelu_global(const void* param, int param_size, cmd_id_node* node);
extern "C" int backend_api_active_global(const void* param, int param_size,
                                         const local_tensor_spec* in, const local_tensor_spec* out,
                                         cmd_id_node* node);

namespace {

using namespace global_kernel_test;

// The numbers are written to params.txt, where the oracle takes 0 as ReLU and anything else as
// PReLU, so they must stay in step with the script.
enum Kind { kRelu = 0, kPrelu = 1 };

// A limit of 0 means no upper clamp. The slope matters for PReLU with a shared slope; per-channel
// cases draw theirs in run_case. Limit and slope travel to the oracle as whole 64ths, so both must
// be multiples of 1/64: 1.5 becomes 96. For 8-bit types the oracle also cuts them to whole
// numbers.
struct ActCase {
  const char* name;
  Kind kind;
  std::vector<int> shape;
  int type;  // compiler code: 0 FP32, 1 FP16, 8 BF16, 2 INT8, 3 UINT8
  float limit, slope;
  // Used by the oracle for 8-bit PReLU, which adds half before the arithmetic shift, so ties go
  // up. With slope 5 and shift 2, x = -2 gives (-10 + 2) >> 2 = -2, and x = -3 gives (-15 + 2) >>
  // 2 = -4.
  int rshift;
  // The default lets the shorter rows of the case table mean one shared slope.
  int per_channel = 0;
};

// slices cuts the flat length into blocks of up to mn x 64 x mh x mw, then whole rows of 64 x mw,
// then multiples of mw, then the rest. For 1101100 FP32 elements that gives 1048576, 52224, 288
// and 12, so 4 slices. A slice costs two GDMA commands; per-channel runs add one for each channel
// block, which is subtracted before the comparison. BDC commands per slice are 1 for ReLU and
// UINT8 PReLU and 4 for other PReLU, plus 1 when a limit applies.
const char kOracle[] = R"PY(
import torch

def slices(length, esize, eu, budget=0x10000):
    # the length split with the buffer hint, as a list of element counts
    rows = 256 * 1024 // 16 // eu // esize
    elems, per_bank = budget // esize, rows * eu
    mn, mh = (1, max(elems // eu, 1)) if elems < per_bank else (elems // per_bank, rows)
    mc, mw, done, out = 64, eu, 0, []
    while done < length:
        rem = length - done
        if rem >= mc * mh * mw: n = min(rem // (mc * mh * mw), mn) * mc * mh * mw
        elif rem >= mc * mw: n = rem // (mc * mw) * mc * mw
        elif rem >= mw: n = rem // mw * mw
        else: n = rem
        out.append(n)
        done += n
    return out

def channel_slices(shp, es, eu):
    # slices and channel blocks of the per-channel pipeline
    N, C, H, W = shp
    B, HW = 256 * 1024 * 5 // 16, H * W
    rows = 256 * 1024 // 16 // eu // es
    c_max = C if C < rows else rows // 64 * 64
    hw, ns = min(HW, 0xFFFF), min(N, 0xFFFF)
    c_al = -(-c_max // 64) * 64
    fs = lambda x: -(-x // eu) * eu * es
    if ns * c_al * fs(hw) > B:
        if c_al * fs(hw) < B:
            ns = B // (c_al * fs(hw))
        else:
            ns, hw = 1, min(eu * (B // (eu * c_al * es)), eu * (0xFFFF // eu))
    blocks = -(-C // c_max)
    return blocks * -(-N // ns) * -(-HW // hw), blocks

def widen_raw(raw, code):
    if code == 0:
        return torch.from_numpy(raw.view(np.float32).copy())
    if code == 1:
        return torch.from_numpy(raw.view(np.float16).copy())
    return torch.from_numpy((raw.astype(np.uint32) << 16).view(np.float32).copy()).to(torch.bfloat16)

RAWT = {0: np.uint32, 1: np.uint16, 8: np.uint16}
EU = {0: 16, 1: 32, 8: 32, 2: 64, 3: 64}
ES = {0: 4, 1: 2, 8: 2, 2: 1, 3: 1}
fails = []
for d in sorted(x for x in os.listdir('.') if x.startswith('case')):
    p = params(d)
    name = open(os.path.join(d, 'name.txt')).read()
    t, kind = p['type'], p['kind']
    limit, slope = p['limit_x64'] / 64.0, p['slope_x64'] / 64.0
    pc = p['per_channel']
    shp = [p['n'], p['c'], p['h'], p['w']]
    def per_channel(sl):
        return np.broadcast_to(np.asarray(sl).reshape(1, -1, 1, 1), shp).reshape(-1)
    if t in (2, 3):
        x = rd(d, 'in.raw', np.int8 if t == 2 else np.uint8).astype(np.int64)
        lim, sl, r = int(limit), int(slope), p['rshift']
        if pc:
            sl = per_channel(rd(d, 'slope.raw', np.int8 if t == 2 else np.uint8).astype(np.int64))
        neg = x * sl
        if r > 0:
            neg = (neg + (1 << (r - 1))) >> r
        neg = np.clip(neg, -128, 127) if t == 2 else np.clip(neg, 0, 255)
        want = np.where(x > 0, x, neg)
        if lim > 0:
            want = np.minimum(want, lim)
        got = rd(d, 'got.raw', np.int8 if t == 2 else np.uint8).astype(np.int64)
        bad = got != want
    else:
        x = widen_raw(rd(d, 'in.raw', RAWT[t]), t)
        # in float (this torch has no half ReLU); every step is exact or
        # rounds once, as on the chip
        if kind == 0:
            want = torch.relu(x.float())
        elif pc:
            sl = widen_raw(rd(d, 'slope.raw', RAWT[t]), t).float()
            want = torch.nn.functional.prelu(x.float().reshape(shp), sl).reshape(-1)
        else:
            want = torch.nn.functional.prelu(x.float(), torch.tensor([slope]))
        if limit > 0:
            want = torch.clamp(want, max=limit)
        want = want.to(x.dtype)
        got = widen_raw(rd(d, 'got.raw', RAWT[t]), t)
        bad = (got.double() != want.double()).numpy()
    if bad.any():
        i = np.argwhere(bad)[0][0]
        fails.append('%s: %d of %d differ, first at %d: got %r want %r' % (name, bad.sum(), bad.size, i, got[i], want[i]))
    k = len(slices(bad.size, ES[t], EU[t]))
    if pc:
        k, loads = channel_slices(shp, ES[t], EU[t])
        p['gdma'] -= loads
    per_slice = 1 if kind == 0 else (4 if t not in (2, 3) else (4 if t == 2 else 1))
    if limit > 0 and (kind == 0 or t not in (2, 3) or int(limit) > 0):
        per_slice += 1
    if p['gdma'] != 2 * k or p['bdc'] != per_slice * k:
        fails.append('%s: %d GDMA and %d BDC commands, want %d and %d for %d slices' % (
            name, p['gdma'], p['bdc'], 2 * k, per_slice * k, k))
open('fails.txt', 'w').write('\n'.join(fails))
)PY";

// The helpers serve MatchesTorch; the other tests use the class for what OnCmodel provides.
class GlobalActivation : public OnCmodel {
 protected:
  // Codes other than 0, 2 and 3 count as 2 bytes, so a new type has to be checked here and in the
  // oracle's ES table together.
  static int raw_size(int code) { return code == 0 ? 4 : code == 2 || code == 3 ? 1 : 2; }

  // Runs one ReLU or PReLU case and records it. Only the return code is judged here; values and
  // command counts wait for the oracle. The generator is shared by reference and moves on from
  // case to case, so adding or reordering cases changes the data of later ones.
  void run_case(const OracleDir& dir, int index, const ActCase& c, std::mt19937& rng) {
    const size_t count =
        std::accumulate(c.shape.begin(), c.shape.end(), size_t(1), std::multiplies<size_t>());
    const bool fix8 = c.type == 2 || c.type == 3;
    const uint64_t in_addr = tpu_global_mem_get_start_addr();
    // The output starts at a multiple of 256 past the input, with 4 bytes reserved per element
    // whatever the type. For 11 elements and an input at a multiple of 256, the 44 bytes round up
    // to an offset of 256.
    const uint64_t out_addr = (in_addr + count * 4 + 255) / 256 * 256;
    ASSERT_LE(out_addr + count * 4 - in_addr, cmodel_get_global_mem_size(0));
    std::vector<uint8_t> bytes(count * raw_size(c.type));
    if (fix8) {
      // Raw random bytes can take any 8-bit value, so zero and -128 may occur as inputs.
      for (auto& b : bytes) b = static_cast<uint8_t>(rng());
      std::memcpy(tpu_global_mem_addr(in_addr), bytes.data(), bytes.size());
    } else {
      std::vector<float> v = exact_values(rng, count);
      put_raw(in_addr, v, c.type);
      // The encoded input is read back before the kernel runs, so the oracle starts from the very
      // bits the kernel is given, not from the floats they were made from.
      const auto* p = static_cast<const uint8_t*>(tpu_global_mem_addr(in_addr));
      bytes.assign(p, p + bytes.size());
    }
    // Cases reuse the same memory. With this fill, an element the kernel fails to write reads back
    // as 0xEE bytes, not as a result left by an earlier case.
    std::memset(tpu_global_mem_addr(out_addr), 0xEE, bytes.size());
    // The counters must start at zero, because the oracle takes their final values as the number
    // of commands emitted.
    cmd_id_node node{};
    std::vector<uint8_t> slope_bytes;
    if (c.kind == kRelu) {
      // The ReLU record carries just the limit; addresses, type and shape go in the two specs.
      relu_spec_t rec{c.limit};
      const local_tensor_spec in[1] = {tensor(in_addr, c.type, c.shape)};
      const local_tensor_spec out[1] = {tensor(out_addr, c.type, c.shape)};
      EXPECT_EQ(0, backend_api_relu_global(&rec, sizeof(rec), in, out, &node)) << c.name;
    } else {
      prelu_param_t rec;
      // Fields not set below, such as slope_addr in the shared case, reach the kernel as zero.
      std::memset(&rec, 0, sizeof(rec));
      rec.input_addr = in_addr;
      rec.output_addr = out_addr;
      // Shapes shorter than four dimensions are padded with trailing ones, and dimensions past the
      // fourth are dropped, so a PReLU case must have at most four.
      int32_t dim[4] = {1, 1, 1, 1};
      for (size_t i = 0; i < c.shape.size() && i < 4; ++i) dim[i] = c.shape[i];
      rec.input_n = dim[0];
      rec.input_c = dim[1];
      rec.input_h = dim[2];
      rec.input_w = dim[3];
      rec.channel_shared = c.per_channel ? 0 : 1;
      if (c.per_channel) {
        // The slopes lie behind the output, rounded up to 256 in the same way, with one value per
        // channel.
        const uint64_t slope_addr = (out_addr + count * 4 + 255) / 256 * 256;
        std::vector<uint8_t> sl(dim[1] * raw_size(c.type));
        if (fix8) {
          // Slopes stay between 0 and 15 in size, and every third one, starting with the first, is
          // negated. In a UINT8 case a negated 5 is stored as 251; this does not affect the
          // result, because only x = 0 takes the slope path there and its product is 0.
          for (auto& b : sl) b = static_cast<uint8_t>(rng() % 16);
          for (size_t k = 0; k < sl.size(); k += 3) sl[k] = static_cast<uint8_t>(-int(sl[k]));
        } else {
          put_raw(slope_addr, exact_values(rng, dim[1]), c.type);
          const auto* q = static_cast<const uint8_t*>(tpu_global_mem_addr(slope_addr));
          sl.assign(q, q + sl.size());
        }
        // For 8-bit types this is what places the slopes in global memory. For float types it
        // writes back the bytes just read.
        std::memcpy(tpu_global_mem_addr(slope_addr), sl.data(), sl.size());
        rec.slope_addr = slope_addr;
        // A non-empty vector is also the sign, further down, that slope.raw has to be written.
        slope_bytes = sl;
      }
      rec.shared_slope = c.slope;
      rec.rshift_bit = c.rshift;
      rec.upper_limit = c.limit;
      rec.dtype = c.type;
      EXPECT_EQ(0, backend_api_prelu_global(&rec, sizeof(rec), &node)) << c.name;
    }
    const std::string cd = oracle_case_dir(index);
    // mkdir fails on a directory that already exists, so two cases cannot mix their files.
    ASSERT_EQ(0, mkdir(dir.path(cd).c_str(), 0700));
    dir.write(cd + "in.raw", bytes);
    if (!slope_bytes.empty()) dir.write(cd + "slope.raw", slope_bytes);
    // The oracle needs these four dimensions for per-channel cases only. The five-dimensional ReLU
    // case loses its last one here without harm, since its values are compared as a flat list.
    int32_t dim[4] = {1, 1, 1, 1};
    for (size_t i = 0; i < c.shape.size() && i < 4; ++i) dim[i] = c.shape[i];
    const auto* yp = static_cast<const uint8_t*>(tpu_global_mem_addr(out_addr));
    dir.write(cd + "got.raw", std::vector<uint8_t>(yp, yp + bytes.size()));
    dir.write_text(cd + "name.txt", c.name);
    // Limit and slope are scaled by 64 and written as integers: 0.25 becomes 16 and -1.5 becomes
    // -96. The key names must match those the oracle looks up.
    dir.write_text(cd + "params.txt",
                   "type " + std::to_string(c.type) + "\nkind " + std::to_string(c.kind) +
                       "\nlimit_x64 " + std::to_string(int(c.limit * 64)) + "\nslope_x64 " +
                       std::to_string(int(c.slope * 64)) + "\nrshift " + std::to_string(c.rshift) +
                       "\ngdma " + std::to_string(node.gdma_cmd_id) + "\nbdc " +
                       std::to_string(node.bd_cmd_id) + "\nper_channel " +
                       std::to_string(c.per_channel) + "\nn " + std::to_string(dim[0]) + "\nc " +
                       std::to_string(dim[1]) + "\nh " + std::to_string(dim[2]) + "\nw " +
                       std::to_string(dim[3]) + "\n");
  }
};

// clang-format off
TEST_F(GlobalActivation, MatchesTorch) {
  REQUIRE_NUMPY();
  if (!python_torch_available()) GTEST_SKIP() << "torch is not available for " QY_TEST_PYTHON;
  // What some sizes reach: 2x67x131x101 needs 5 slices, while 11 elements make a single partial
  // row. Per channel, 300 FP32 channels go in two blocks of up to 256. With 100000 elements in H x
  // W, runs of 320 give 313 slices. The 70 FP16 items go 5 at a time and give 14.
  const ActCase cases[] = {
      // name                                   kind    shape                 type limit slope rshift
      {"plain ReLU, odd shape",                 kRelu,  {3, 5, 7, 9},          0, 0.f,  0.f,   0},
      {"ReLU6 over many slices",                kRelu,  {2, 67, 131, 101},     0, 6.f / 4, 0.f, 0},
      {"ReLU of fewer than a row",              kRelu,  {11},                  0, 0.f,  0.f,   0},
      {"ReLU FP16 with a limit",                kRelu,  {1, 64, 33, 17},       1, 1.5f, 0.f,   0},
      {"ReLU BF16, five dimensions",            kRelu,  {2, 3, 4, 5, 7},       8, 0.f,  0.f,   0},
      {"ReLU INT8 clamped at 100",              kRelu,  {1, 129, 7, 33},       2, 100.f, 0.f,  0},
      {"PReLU FP32 slope 0.25",                 kPrelu, {2, 65, 17, 19},       0, 0.f,  0.25f, 0},
      {"PReLU FP16 slope -1.5 clamped",         kPrelu, {1, 3, 5, 1001},       1, 1.f,  -1.5f, 0},
      {"PReLU FP32 more than a million",        kPrelu, {1, 1, 1100, 1001},    0, 0.f,  0.5f,  0},
      {"PReLU INT8 slope 5 >> 2",               kPrelu, {2, 70, 9, 13},        2, 0.f,  5.f,   2},
      {"PReLU INT8 slope -3 >> 1 clamped",      kPrelu, {1, 1, 1, 4099},       2, 90.f, -3.f,  1},
      {"PReLU UINT8 clamped",                   kPrelu, {1, 5, 17, 3},         3, 200.f, 3.f,  0},
      {"PReLU per channel, 300 channels",       kPrelu, {2, 300, 3, 5},        0, 0.f,  0.f,   0, 1},
      {"PReLU per channel, 100000 in H x W",    kPrelu, {1, 3, 400, 250},      0, 2.f,  0.f,   0, 1},
      {"PReLU per channel FP16, many items",    kPrelu, {70, 65, 7, 9},        1, 0.f,  0.f,   0, 1},
      {"PReLU per channel INT8 >> 2",           kPrelu, {3, 129, 5, 7},        2, 0.f,  0.f,   2, 1},
      {"PReLU per channel UINT8 clamped",       kPrelu, {2, 7, 5, 7},          3, 100.f, 0.f,  0, 1},
  };
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  // The fixed seed makes a failure repeat with the same inputs.
  std::mt19937 rng(103);
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
    run_case(dir, static_cast<int>(i), cases[i], rng);
  // One Python run covers all the cases. The script writes fails.txt as its last step, so this
  // check has to pass before the file is read.
  ASSERT_TRUE(dir.run(kOracle)) << "the oracle failed";
  const std::vector<char> text = dir.read<char>("fails.txt");
  // Comparing the text with an empty string prints the oracle's full list of complaints on
  // failure.
  EXPECT_EQ("", std::string(text.begin(), text.end()));
}
// clang-format on

TEST_F(GlobalActivation, EmptyTensorEmitsNothing) {
  relu_spec_t rec{0.f};
  const uint64_t base = tpu_global_mem_get_start_addr();
  // One zero dimension makes the element count 2 x 0 x 3 x 3 = 0. The kernel must still return 0,
  // with both counters left untouched.
  const local_tensor_spec in[1] = {tensor(base, 0, {2, 0, 3, 3})};
  const local_tensor_spec out[1] = {tensor(base + 4096, 0, {2, 0, 3, 3})};
  cmd_id_node node{};
  EXPECT_EQ(0, backend_api_relu_global(&rec, sizeof(rec), in, out, &node));
  EXPECT_EQ(0u, node.gdma_cmd_id);
  EXPECT_EQ(0u, node.bd_cmd_id);
}

// ---- the general activation on the matrix view ----

struct GlobalActCase {
  const char* name;
  std::vector<int> shape;
  int type;  // compiler code: 0 FP32, 1 FP16, 8 BF16
  // Goes unchanged into active_type and to the oracle's ref, so both sides must agree on the
  // numbering.
  int code;
  float lo, hi;  // input range (FP16 and BF16: multiples of 1/64 within it)
  // Copied in order to the front of rec.coeffs; entries not given stay zero.
  std::vector<float> coef;
  // The allowed error is atol + rtol x |expected|. Both are sent as whole multiples of 1e-9, so
  // 2.4e-7 becomes 240 and anything below half of 1e-9 would become 0.
  double rtol, atol;
};

// sections expects 64 x cols elements at a time, rounding up, where cols is eu times a block count
// held between 2 and m - 1. For FP32 m is 64, so a section holds from 2048 to 64512 elements. A
// value passes if it is equal, if both sides are NaN, or if it is within tolerance. The equality
// test is needed for infinities, whose difference is NaN, and a NaN on one side alone fails. BDC
// commands are not checked here. The function ref comes from the text placed in front of this one.
const char kActiveOracle[] = R"PY(
RAWT = {0: np.uint32, 1: np.uint16, 8: np.uint16}
EU = {0: 16, 1: 32, 8: 32}
def widen(raw, code):
    if code == 0: return raw.view(np.float32).astype(np.float64)
    if code == 1: return raw.view(np.float16).astype(np.float64)
    return (raw.astype(np.uint32) << 16).view(np.float32).astype(np.float64)
def sections(count, eu):
    m = 0x10000 // (64 * eu)
    cols = 2 * eu if m <= 3 else max(2, min(count // (64 * eu), m - 1)) * eu
    return -(-count // (64 * cols))
fails = []
for d in sorted(x for x in os.listdir('.') if x.startswith('case')):
    p = params(d)
    name = open(os.path.join(d, 'name.txt')).read()
    t = p['type']
    x = widen(rd(d, 'in.raw', RAWT[t]), t)
    c = np.fromfile(os.path.join(d, 'coef.f32'), np.float32).astype(np.float64).tolist()
    want = ref(p['code'], torch.from_numpy(x), c).numpy()
    got = widen(rd(d, 'got.raw', RAWT[t]), t)
    tol = p['atol1e9'] / 1e9 + p['rtol1e9'] / 1e9 * np.abs(want)
    bad = ~((got == want) | (np.isnan(got) & np.isnan(want)) | (np.abs(got - want) <= tol))
    if bad.any():
        i = int(np.argmax(bad))
        fails.append('%s: %d of %d differ; first at x=%r: C model %r, torch %r'
                     % (name, int(bad.sum()), got.size, x[i], got[i], want[i]))
    k = sections(x.size, EU[t])
    if p['gdma'] != 2 * k:
        fails.append('%s: %d GDMA commands, want %d for %d sections' % (name, p['gdma'], 2 * k, k))
    if p['tail_kept'] != 1:
        fails.append('%s: bytes after the output were written' % name)
open('fails.txt', 'w').write('\n'.join(fails))
)PY";

// clang-format off
TEST_F(GlobalActivation, ActiveMatchesTorch) {
  REQUIRE_NUMPY();
  if (!python_torch_available()) GTEST_SKIP() << "torch is not available for " QY_TEST_PYTHON;
  // Some section counts: 64x16x63 is 64512 elements and fills one FP32 section exactly, 5x13x1001
  // is 65065 and needs two, and 70001 FP16 elements need two of up to 63488. The sqrt and ln rows
  // start at 0.01 to stay in the positive domain.
  const GlobalActCase cases[] = {
      // name                                         shape              type code lo    hi     coef        rtol    atol
      {"tanh of 100: one section in 4 lanes",         {100},              0,  0,  -6.f,  6.f,   {},         4e-6,   2.4e-7},
      {"sigmoid of 64x16x63: one full section",       {64, 16, 63},       0,  1,  -12.f, 12.f,  {},         2e-6,   1e-7},
      {"exp over two sections and a tail",            {5, 13, 1001},      0,  3,  -10.f, 10.f,  {},         4e-6,   0},
      {"gelu, odd shape",                             {3, 5, 7, 9},       0,  29, -6.f,  6.f,   {},         4e-6,   6e-6},
      {"elu alpha 0.7",                               {2, 65, 9},         0,  4,  -6.f,  4.f,   {0.7f},     4e-6,   1e-7},
      {"swish beta 1.5, five dimensions",             {2, 3, 4, 5, 7},    0,  17, -6.f,  6.f,   {1.5f},     4e-6,   2e-7},
      {"hsigmoid offset 0.5 slope 0.2",               {1001},             0,  31, -4.f,  4.f,   {0.5f, 0.2f}, 2.4e-7, 1.2e-7},
      {"sqrt",                                        {7, 13, 17},        0,  5,  0.01f, 100.f, {},         4e-7,   0},
      {"ln",                                          {3, 333},           0,  9,  0.01f, 1000.f, {},        2e-6,   2.4e-7},
      {"hswish",                                      {3, 70, 11},        0,  18, -5.f,  5.f,   {},         2e-7,   0},
      {"no dimensions: one element",                  {},                 0,  0,  -6.f,  6.f,   {},         4e-6,   2.4e-7},
      {"square FP16",                                 {2, 65, 33},        1,  6,  -2.f,  2.f,   {},         1e-3,   0},
      {"floor FP16",                                  {70001},            1,  12, -2.f,  2.f,   {},         0,      0},
      {"absval BF16",                                 {999},              8,  8,  -2.f,  2.f,   {},         0,      0},
      {"sign BF16",                                   {3, 5, 7},          8,  28, -2.f,  2.f,   {},         0,      0},
  };
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  std::mt19937 rng(101);
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    const GlobalActCase& c = cases[i];
    // The product starts at 1, so the case with no dimensions has one element.
    const size_t count = std::accumulate(c.shape.begin(), c.shape.end(), size_t(1), std::multiplies<size_t>());
    const int es = esize(c.type);
    const uint64_t in_addr = tpu_global_mem_get_start_addr();
    const uint64_t out_addr = (in_addr + count * 4 + 255) / 256 * 256;
    // The extra 64 bytes are the guard zone behind the output that is checked after the run.
    ASSERT_LE(out_addr + count * 4 + 64 - in_addr, cmodel_get_global_mem_size(0));
    std::vector<float> v(count);
    if (c.type == kF32) {
      std::uniform_real_distribution<float> u(c.lo, c.hi);
      for (auto& e : v) e = u(rng);
    } else {
      // From -2 to 2 this draws whole numbers from -128 to 128 and divides by 64. Such values fit
      // the 8 significant bits of BF16 as well as FP16, so encoding the input loses nothing.
      std::uniform_int_distribution<int> k(static_cast<int>(c.lo * 64), static_cast<int>(c.hi * 64));
      for (auto& e : v) e = static_cast<float>(k(rng)) / 64.0f;
    }
    put_raw(in_addr, v, c.type);
    // The fill runs 64 bytes past the output, so a write beyond the last element shows.
    std::memset(tpu_global_mem_addr(out_addr), 0xEE, count * es + 64);
    active_common_spec_t rec;
    std::memset(&rec, 0, sizeof(rec));
    rec.active_type = c.code;
    for (size_t k = 0; k < c.coef.size(); ++k) rec.coeffs[k] = c.coef[k];
    const local_tensor_spec in[1] = {tensor(in_addr, c.type, c.shape)};
    const local_tensor_spec out[1] = {tensor(out_addr, c.type, c.shape)};
    cmd_id_node node{};
    EXPECT_EQ(0, backend_api_active_global(&rec, sizeof(rec), in, out, &node)) << c.name;
    const auto* ip = static_cast<const uint8_t*>(tpu_global_mem_addr(in_addr));
    const auto* yp = static_cast<const uint8_t*>(tpu_global_mem_addr(out_addr));
    int tail_kept = 1;
    // Stays 1 only if all 64 guard bytes still hold 0xEE; the oracle reports a 0 as bytes written
    // after the output.
    for (int k = 0; k < 64; ++k) tail_kept &= yp[count * es + k] == 0xEE;
    const std::string cd = oracle_case_dir(static_cast<int>(i));
    ASSERT_EQ(0, mkdir(dir.path(cd).c_str(), 0700));
    dir.write(cd + "in.raw", std::vector<uint8_t>(ip, ip + count * es));
    dir.write(cd + "got.raw", std::vector<uint8_t>(yp, yp + count * es));
    // Cases without coefficients leave this file empty, and the oracle then hands ref an empty
    // list.
    dir.write(cd + "coef.f32", c.coef);
    dir.write_text(cd + "name.txt", c.name);
    dir.write_text(cd + "params.txt",
                   "type " + std::to_string(c.type) + "\ncode " + std::to_string(c.code) +
                   "\natol1e9 " + std::to_string(std::llround(c.atol * 1e9)) +
                   "\nrtol1e9 " + std::to_string(std::llround(c.rtol * 1e9)) +
                   "\ngdma " + std::to_string(node.gdma_cmd_id) +
                   "\ntail_kept " + std::to_string(tail_kept) + "\n");
  }
  // The reference text has to come first, because the oracle code calls the ref it defines.
  ASSERT_TRUE(dir.run((std::string(kActiveRefPy) + kActiveOracle).c_str())) << "the oracle failed";
  const std::vector<char> text = dir.read<char>("fails.txt");
  EXPECT_EQ("", std::string(text.begin(), text.end()));
}
// clang-format on

// Codes without a local path end the process before anything is emitted,
// whatever the switch; type checks are the local kernel's.
TEST_F(GlobalActivation, ActiveFatalPaths) {
  const uint64_t base = tpu_global_mem_get_start_addr();
  struct Fatal {
    const char* name;
    int type, code;
    bool switch_off;
    // Used as a regular expression on the child's error output, hence the escaped brackets in the
    // negative dimension row.
    const char* message;
    // Rows that end before the shape get this default; the negative dimension row replaces it.
    std::vector<int> shape = {2, 3, 4};
  };
  const Fatal cases[] = {
      {"ReLU code", 0, 2, false, "nodechip_active: Assertion \"0 && \"not supported active type"},
      {"leaky ReLU code, switch off", 0, 35, true, "not supported active type"},
      {"unknown code", 0, 36, false, "not supported active type"},
      {"negative code, switch off", 0, -1, true, "not supported active type"},
      {"tanh of FP16", 1, 0, false, "dtype == DT_FP32 && \"active only support float32\""},
      {"elu without its type", 8, 4, false, "active_elu only support float32"},
      {"negative dimension, switch off", 0, 0, true, "shape\\[i\\] >= 0", {2, -3, 4}},
  };
  for (const Fatal& f : cases) {
    active_common_spec_t rec;
    std::memset(&rec, 0, sizeof(rec));
    rec.active_type = f.code;
    const local_tensor_spec in[1] = {tensor(base, f.type, f.shape)};
    const local_tensor_spec out[1] = {tensor(base + 4096, f.type, f.shape)};
    cmd_id_node node{};
    // The statement runs in a child process, so switching the assert off there cannot leak into
    // later rows or tests. The child has to exit with code 233 and print the message; a kernel
    // call that simply returned would fail the check.
    EXPECT_EXIT(IN_CHILD({
                  if (f.switch_off) forbid_atomic_cmodel_assert();
                  backend_api_active_global(&rec, sizeof(rec), in, out, &node);
                }),
                testing::ExitedWithCode(233), f.message)
        << f.name;
  }
}

}  // namespace
