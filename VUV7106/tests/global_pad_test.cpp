// The global pads on the C model against numpy.pad: constant, reflect,
// symmetric, edge and circular ("wrap") on every axis of 4-D tensors in
// FP32, FP16 and INT8, an empty input, the 5-D pad per batch, and the
// refusals.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "backend_kernels.h"
#include "nodechip_pad.h"
#include "backend_test_util.h"
#include "conv_mm_test_util.h"
#include "global_kernel_test_util.h"
#include "kernel_test_util.h"
#include "rearrange_records.h"
#include "tpu_kernel.h"
#include "tpu_utils.h"

namespace {

using namespace global_kernel_test;

// INT8's type code. elem_size tests for it before it asks esize, and tpu_type_convert turns it
// into the kernel's data type.
constexpr int kI8 = 2;
// Known only to this test: run_pad_cases sends it to pad_circular and the oracle maps it to
// 'wrap'. nodechip_pad itself refuses mode 5, as the "unknown mode 5" refusal below checks.
constexpr int kCircular = 5;  // the exported wrap step after a constant pad

// The constant as the tensor's type: FP16 rounds to nearest, INT8 rounds
// half away from zero and saturates.
const char kPadOracle[] = R"PY(
RAW = {1: np.uint8, 2: np.uint16, 4: np.uint32}
MODES = {0: 'constant', 1: 'reflect', 2: 'symmetric', 3: 'edge', 4: 'edge', 5: 'wrap'}
fails = []
for d in sorted(x for x in os.listdir('.') if x.startswith('case')):
    p = params(d)
    name = open(os.path.join(d, 'name.txt')).read()
    dims = p['dims']
    shape = [p['s%d' % i] for i in range(dims)]
    pads = [(p['pb%d' % i], p['pa%d' % i]) for i in range(dims)]
    es = p['esize']
    v = p['value_milli'] / 1000.0
    if es == 4:
        c = np.array([v], np.float32).view(np.uint32)[0]
    elif es == 2:
        c = np.array([v], np.float16).view(np.uint16)[0]
    else:
        r = np.clip(np.sign(v) * np.floor(abs(v) + 0.5), -128, 127)
        c = np.array([r], np.int8).view(np.uint8)[0]
    x = rd(d, 'x.raw', RAW[es]).reshape(shape)
    mode = MODES[p['mode']]
    if mode == 'constant':
        want = np.pad(x, pads, mode, constant_values=c)
    else:
        want = np.pad(x, pads, mode)
    want = want.reshape(-1)
    got = rd(d, 'got.raw', RAW[es])
    if got.size != want.size:
        fails.append('%s: %d values instead of %d' % (name, got.size, want.size))
        continue
    bad = got != want
    if bad.any():
        i = np.argwhere(bad)[0][0]
        fails.append('%s: %d of %d differ, first at %d: got %r want %r' % (
            name, bad.sum(), bad.size, i, got[i], want[i]))
open('fails.txt', 'w').write('\n'.join(fails))
)PY";

// One kernel run. pad needs one {before, after} pair for each axis of shape, in the same order.
// value reaches the oracle as whole thousandths, so a constant with finer digits would differ
// between the kernel and numpy.
struct PadCase {
  const char* name;
  std::vector<int> shape;              // 4-D, or 5-D for the 3-D pad
  std::vector<std::array<int, 2>> pad;  // per axis
  int mode;
  float value;
  int dtype;
};

int elem_size(int code) { return code == kI8 ? 1 : esize(code); }

// Element count. One axis of 0 makes it 0, which is how the empty input case gets no bytes to
// copy.
size_t volume(const std::vector<int>& s) {
  size_t v = 1;
  for (int x : s) v *= static_cast<size_t>(x);
  return v;
}

class GlobalPad : public OnCmodel {};

// The wrap step works on an output that holds the input inside: a constant
// pad puts it there, then the regions of the pad kernel are wrapped.
void pad_circular(uint64_t xa, uint64_t ya, const std::vector<int>& s, const pad_pair_t* pad,
                  data_type_t dt) {
  // Puts the input at its final place in the output. The 0.0f around it is only filler that the
  // wrap has to replace, so this call must come first.
  nodechip_pad(xa, ya, s[0], s[1], s[2], s[3], 0.0f, pad, 0, dt);
  // Strides below count elements while regions are byte offsets from ya, hence the factor ts in
  // each region.
  const uint64_t ts = static_cast<uint64_t>(tpu_data_type_size(dt));
  const dim4 in = {s[0], s[1], s[2], s[3]};
  const dim4 out = {s[0] + pad[0][0] + pad[0][1], s[1] + pad[1][0] + pad[1][1],
                    s[2] + pad[2][0] + pad[2][1], s[3] + pad[3][0] + pad[3][1]};
  // Strides of the padded output, not of the input. Shape {2, 3, 4, 5} with pads {1, 2}, {2, 3},
  // {4, 1}, {5, 2} gives out {5, 8, 9, 12} and st {864, 108, 12, 1}.
  const dim4 st = {out.c * out.h * out.w, out.h * out.w, out.w, 1};
  // For each axis, the byte offsets where the pad before and the pad after begin. Each axis starts
  // past the before pads of the axes outside it, so that its region lies at the first real slice
  // of those axes.
  pad_region_t region[4];
  region[0][0] = 0;
  // In the FP32 example above: (1 + 2) * 864 * 4 = 10368, just behind the pad and the two input
  // batches.
  region[0][1] = (pad[0][0] + in.n) * st.n * ts;
  // Skips the batch pad: 1 * 864 * 4 = 3456 in the example. The c regions are then 3456 and 3456 +
  // (2 + 3) * 108 * 4 = 5616.
  const uint64_t bc = pad[0][0] * st.n * ts;
  region[1][0] = bc;
  region[1][1] = bc + (pad[1][0] + in.c) * st.c * ts;
  const uint64_t bh = bc + pad[1][0] * st.c * ts;
  region[2][0] = bh;
  region[2][1] = bh + (pad[2][0] + in.h) * st.h * ts;
  // In the example bh is 4320 and bw is 4320 + 4 * 12 * 4 = 4512. The w pad starts there, and the
  // first input element follows 5 elements later at 4532.
  const uint64_t bw = bh + pad[2][0] * st.h * ts;
  region[3][0] = bw;
  region[3][1] = bw + (pad[3][0] + in.w) * ts;
  nodechip_pad_circular(ya, in, out, region, st, pad, dt);
}

// Runs every case on the C model, leaves input, result and parameters in one directory per case,
// then starts the oracle once for all of them. It returns void because the ASSERT macros need
// that; a failed one leaves only this function.
void run_pad_cases(const std::vector<PadCase>& cases) {
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  // The fixed seed repeats the same bytes on every run. All cases draw from one generator, so
  // adding a case in the middle changes the input of those after it.
  std::mt19937 rng(104);
  for (size_t i = 0; i < cases.size(); ++i) {
    const PadCase& c = cases[i];
    const int dims = static_cast<int>(c.shape.size());
    const int es = elem_size(c.dtype);
    std::vector<int> oshape(c.shape);
    // The pads as before, after, before, after from the outermost axis inwards, the layout both
    // kernels are given.
    std::vector<int32_t> flat;
    for (int d = 0; d < dims; ++d) {
      oshape[d] += c.pad[d][0] + c.pad[d][1];
      flat.push_back(c.pad[d][0]);
      flat.push_back(c.pad[d][1]);
    }
    const size_t bytes = volume(c.shape) * es, ybytes = volume(oshape) * es;
    const uint64_t xa = tpu_global_mem_get_start_addr();
    // Rounds up to a multiple of 4096, so the output starts behind the input: 24 bytes from an
    // aligned xa put ya at xa + 4096.
    const uint64_t ya = (xa + bytes + 4095) / 4096 * 4096;
    std::vector<uint8_t> xraw(bytes);
    std::uniform_int_distribution<int> byte(0, 255);
    // Raw bytes serve every type since the oracle compares bit patterns. For FP16 the mask below
    // hits the high byte of each value and clears the sign and the top exponent bit, which leaves
    // numbers from 0 to below 2.
    for (auto& b : xraw) b = static_cast<uint8_t>(byte(rng));
    // 16-bit floats stay finite and not NaN, so a mirror cannot change bits.
    if (es == 2)
      for (size_t k = 1; k < bytes; k += 2) xraw[k] &= 0x3F;
    // An empty vector may return a null data(), which memcpy must not be given even for zero
    // bytes.
    if (bytes) std::memcpy(tpu_global_mem_addr(xa), xraw.data(), bytes);
    // The fill makes elements the kernel skips show up as 0xEE in the comparison, and the 64 bytes
    // behind the output serve as a guard zone.
    std::memset(tpu_global_mem_addr(ya), 0xEE, ybytes + 64);
    const data_type_t dt = tpu_type_convert(c.dtype);
    // Views the flat int32 list as pairs without a copy, so flat has to stay alive and unchanged
    // until the kernel returns.
    const auto* pad = reinterpret_cast<const pad_pair_t*>(flat.data());
    if (dims == 5) {
      // The fifth extent goes in after the constant, not next to the other four.
      nodechip_pad3d(xa, ya, c.shape[0], c.shape[1], c.shape[2], c.shape[3], c.value, c.shape[4],
                     flat.data(), c.mode, dt);
    } else if (c.mode == kCircular) {
      pad_circular(xa, ya, c.shape, pad, dt);
    } else {
      nodechip_pad(xa, ya, c.shape[0], c.shape[1], c.shape[2], c.shape[3], c.value, pad, c.mode,
                   dt);
    }
    const auto* yp = static_cast<const uint8_t*>(tpu_global_mem_addr(ya));
    // Checked before anything is dumped: an overrun ends the whole run here, and the oracle is not
    // started for the earlier cases either.
    for (int k = 0; k < 64; ++k) ASSERT_EQ(0xEE, yp[ybytes + k]) << c.name << ": written behind";
    const std::string cd = oracle_case_dir(static_cast<int>(i));
    // The directory has to exist before the writes below. The oracle finds it by the prefix
    // "case".
    ASSERT_EQ(0, mkdir(dir.path(cd).c_str(), 0700));
    dir.write_text(cd + "name.txt", c.name);
    // One "key value" pair per line. The constant travels as an integer: -0.75 becomes -750, and
    // the oracle divides by 1000 again.
    std::string p = "dims " + std::to_string(dims) + "\nesize " + std::to_string(es) + "\nmode " +
                    std::to_string(c.mode) + "\nvalue_milli " +
                    std::to_string(static_cast<int>(c.value * 1000)) + "\n";
    for (int d = 0; d < dims; ++d)
      p += "s" + std::to_string(d) + " " + std::to_string(c.shape[d]) + "\npb" +
           std::to_string(d) + " " + std::to_string(c.pad[d][0]) + "\npa" + std::to_string(d) +
           " " + std::to_string(c.pad[d][1]) + "\n";
    dir.write_text(cd + "params.txt", p);
    // Written from the host copy, so the oracle sees the intended input even if the kernel had
    // altered it in device memory.
    dir.write(cd + "x.raw", xraw);
    dir.write(cd + "got.raw", std::vector<uint8_t>(yp, yp + ybytes));
  }
  ASSERT_TRUE(dir.run(kPadOracle)) << "the oracle failed";
  // The oracle writes this file even without failures, then empty. Comparing the text prints every
  // differing case at once.
  const std::vector<char> text = dir.read<char>("fails.txt");
  EXPECT_EQ("", std::string(text.begin(), text.end()));
}

// The pads reach the limits of each mode: up to size - 1 for reflect, the full size for symmetric
// and circular, beyond it for edge. The empty input must still yield 3 * 3 * 3 * 5 = 135
// constants.
TEST_F(GlobalPad, ModesMatchNumpyPad) {
  REQUIRE_NUMPY();
  // clang-format off
  run_pad_cases({
      // name                                 shape               pads (n, c, h, w[, ...])                      mode value  dtype
      {"w constant 0.5",                      {1, 1, 2, 3},       {{0, 0}, {0, 0}, {0, 0}, {1, 1}},             0, 0.5f,  kF32},
      {"constant on every axis, FP16",        {2, 3, 5, 7},       {{1, 2}, {2, 1}, {3, 0}, {0, 4}},             0, -0.75f, kF16},
      {"constant -1.5 into INT8 is -2",       {3, 2, 3, 5},       {{1, 1}, {0, 2}, {2, 1}, {1, 3}},             0, -1.5f, kI8},
      {"reflect on every axis",               {3, 4, 5, 6},       {{1, 2}, {3, 2}, {4, 1}, {2, 5}},             1, 0.0f,  kF16},
      {"reflect w (2, 1) INT8",               {2, 3, 1, 4},       {{0, 0}, {0, 0}, {0, 0}, {2, 1}},             1, 0.0f,  kI8},
      {"symmetric on every axis",             {2, 3, 4, 5},       {{2, 1}, {3, 2}, {1, 4}, {5, 3}},             2, 0.0f,  kI8},
      {"symmetric FP32",                      {1, 5, 7, 3},       {{0, 0}, {1, 4}, {7, 2}, {3, 1}},             2, 0.0f,  kF32},
      {"edge on every axis, w over 1",        {2, 3, 4, 5},       {{1, 2}, {3, 0}, {2, 0}, {3, 2}},             3, 0.0f,  kF32},
      {"edge mode 4, n and c pads over the axis",   {2, 2, 3, 2},       {{3, 1}, {0, 5}, {3, 2}, {2, 2}},             4, 0.0f,  kF16},
      {"circular on every axis",              {2, 3, 4, 5},       {{1, 2}, {2, 3}, {4, 1}, {5, 2}},             kCircular, 0.0f, kF32},
      {"circular INT8",                       {1, 4, 3, 6},       {{0, 1}, {3, 0}, {1, 2}, {2, 6}},             kCircular, 0.0f, kI8},
      {"empty input: all constant",           {2, 0, 3, 4},       {{0, 1}, {2, 1}, {0, 0}, {1, 0}},             0, 2.5f,  kF16},
      {"5-D reflect of d, h, w",              {2, 3, 4, 5, 6},    {{0, 0}, {0, 0}, {1, 3}, {2, 4}, {5, 1}},     1, 0.0f,  kF16},
      {"5-D constant INT8",                   {2, 2, 3, 2, 4},    {{0, 0}, {0, 0}, {2, 1}, {0, 2}, {1, 1}},     0, 3.0f,  kI8},
      {"5-D edge FP32",                       {1, 2, 2, 3, 3},    {{0, 0}, {0, 0}, {2, 2}, {1, 0}, {0, 3}},     3, 0.0f,  kF32},
  });
  // clang-format on
}

// Goes through api_pad with a record and tensor specs, with results worked out by hand, so numpy
// is not needed.
TEST_F(GlobalPad, EntryReadsTheRecord) {
  const uint64_t base = tpu_global_mem_get_start_addr();
  const float x[6] = {1, 2, 3, 4, 5, 6};
  std::memcpy(tpu_global_mem_addr(base), x, sizeof(x));
  pad_param_t rec;
  // Zeroing gives every axis not set below no pad. The second record also relies on it for mode 0,
  // constant.
  std::memset(&rec, 0, sizeof(rec));
  rec.pad[3][0] = 2;
  rec.pad[3][1] = 1;
  rec.pad_mode = 1;
  const local_tensor_spec in[1] = {tensor(base, kF32, {1, 1, 2, 3})};
  const local_tensor_spec out[1] = {tensor(base + 4096, kF32, {1, 1, 2, 6})};
  api_pad(in, out, &rec);
  const auto* y = static_cast<const float*>(tpu_global_mem_addr(base + 4096));
  // Row 1 2 3 reflected by 2 before and 1 after: 3 2, then 1 2 3, then 2. The edge element itself
  // is not repeated.
  const float want[12] = {3, 2, 1, 2, 3, 2, 6, 5, 4, 5, 6, 5};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(want[i], y[i]) << i;

  // A 2-D input: the missing h and w count 1, so its rows are padded.
  pad_param_t rec2;
  std::memset(&rec2, 0, sizeof(rec2));
  // With shape {2, 3} axis 1 is c, so this pads the rows of three.
  rec2.pad[1][0] = 1;
  rec2.pad[1][1] = 1;
  rec2.pad_val = 7.0f;
  // Reads the same six floats again. The result lands on the first one, so the loop above has to
  // check that before this call.
  const local_tensor_spec in2[1] = {tensor(base, kF32, {2, 3})};
  const local_tensor_spec out2[1] = {tensor(base + 4096, kF32, {2, 5})};
  api_pad(in2, out2, &rec2);
  const float want2[10] = {7, 1, 2, 3, 7, 7, 4, 5, 6, 7};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(want2[i], y[i]) << i;
}

// Each refusal ends the process, so every case runs in a child that must exit with 233 and print
// text matching the pattern.
TEST_F(GlobalPad, RefusalsNameTheirCause) {
  const uint64_t base = tpu_global_mem_get_start_addr();
  // pad is flat, two numbers per axis: 8 for 4-D, 10 for 5-D. message is a regular expression,
  // hence the escaped brackets.
  struct Fatal {
    const char* name;
    std::vector<int> shape;
    std::vector<int32_t> pad;
    int mode;
    bool switch_off;
    const char* message;
  };
  // clang-format off
  const Fatal cases[] = {
      {"reflect pad equal to w",        {1, 1, 2, 3},    {0, 0, 0, 0, 0, 0, 3, 0},       1, true,
       "nodechip_pad: Assertion .*pad\\[a\\]\\[kBefore\\] < size\\[a\\]"},
      {"reflect pad over c",            {1, 2, 2, 3},    {0, 0, 0, 2, 0, 0, 0, 0},       1, true,
       "nodechip_pad: Assertion .*pad\\[a\\]\\[kAfter\\] < size\\[a\\]"},
      {"symmetric pad over n",          {2, 1, 2, 3},    {3, 0, 0, 0, 0, 0, 0, 0},       2, true,
       "nodechip_pad: Assertion .*pad\\[a\\]\\[kBefore\\] <= size\\[a\\]"},
      {"h pad over h, switch on",       {1, 1, 2, 3},    {0, 0, 0, 0, 0, 3, 0, 0},       0, false,
       "nodechip_pad: Assertion \"pad\\[H\\]\\[AFTER\\] <= input_h\" failed"},
      {"unknown mode 5",                {1, 1, 2, 3},    {0, 0, 0, 0, 0, 0, 1, 1},       5, true,
       "\\[ERR\\] Unknown pad type.*nodechip_pad: Assertion \"0\" failed"},
      {"5-D with a channel pad",        {1, 2, 2, 2, 2}, {0, 0, 1, 0, 0, 0, 0, 0, 0, 0}, 0, false,
       "nodechip_pad3d: Assertion \"pad\\[C\\]\\[BEFORE\\] == 0 && pad\\[C\\]\\[AFTER\\] == 0\" failed"},
      {"5-D with a batch pad, switch off", {1, 2, 2, 2, 2}, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0}, 0, true,
       "nodechip_pad3d: Assertion .*pad\\[kN\\]\\[kAfter\\] == 0"},
  };
  // clang-format on
  for (const Fatal& f : cases) {
    // The switch object is made before the kernel call and on the heap, so that it can be optional
    // and still last until the child exits. The parent's state stays untouched.
    EXPECT_EXIT(IN_CHILD({
                  AssertSwitchOff* off = f.switch_off ? new AssertSwitchOff : nullptr;
                  (void)off;
                  const auto& s = f.shape;
                  if (s.size() == 5) {
                    nodechip_pad3d(base, base + 4096, s[0], s[1], s[2], s[3], 0.0f, s[4],
                                   f.pad.data(), f.mode, DT_FP32);
                  } else {
                    nodechip_pad(base, base + 4096, s[0], s[1], s[2], s[3], 0.0f,
                                 reinterpret_cast<const pad_pair_t*>(f.pad.data()), f.mode,
                                 DT_FP32);
                  }
                }),
                testing::ExitedWithCode(233), f.message)
        << f.name;
  }
}

}  // namespace
