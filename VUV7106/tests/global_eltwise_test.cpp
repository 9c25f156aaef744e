// Eltwise layers through backend_api_eltwise_global on the C model against
// numpy: float products, weighted sums and maxima (with the index mask),
// the 8-bit scaled sum, and the entry's fatal paths.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "backend_kernels.h"
#include "backend_test_util.h"
#include "conv_mm_test_util.h"
#include "global_kernel_test_util.h"
#include "kernel_test_util.h"
#include "layer_param_records.h"

// Declared by hand with C linkage. The tests pass the record as an untyped pointer with its size,
// the input specs as an array of input_num entries, and take a return of 0 as success.
extern "C" int backend_api_eltwise_global(const void* param, int param_size,
                                          const local_tensor_spec* in, const local_tensor_spec* out,
                                          cmd_id_node* node);

namespace {

using namespace global_kernel_test;

// One row of the MatchesNumpy table. coeff needs at least inputs entries, because run_case reads
// coeff[0] to coeff[inputs - 1] even for products and maxima, where the oracle ignores the values.
// type_b matters only for the second input of an 8-bit case.
struct EltCase {
  const char* name;
  std::vector<int> shape;
  int type;  // compiler type code of the inputs (0, 1, 8 float; 2, 3 8-bit)
  int type_b;
  int op, inputs, relu, need_mask;
  std::vector<float> coeff;  // float: coefficients; 8-bit: the two scales
  // The oracle shifts by the magnitude, so a shift of -2 is expected to give the same result as 2.
  int rshift_a, rshift_b;
};

// Inputs as raw bytes of their type; the output type follows the kernel.
const char kOracle[] = R"PY(
def widen_raw(raw, code):
    if code == 0:
        return raw.view(np.float32).astype(np.float64)
    if code == 1:
        return raw.view(np.float16).astype(np.float64)
    return (raw.astype(np.uint32) << 16).view(np.float32).astype(np.float64)

RAWT = {0: np.uint32, 1: np.uint16, 8: np.uint16}
fails = []
for d in sorted(x for x in os.listdir('.') if x.startswith('case')):
    p = params(d)
    name = open(os.path.join(d, 'name.txt')).read()
    t, k, op = p['type'], p['inputs'], p['op']
    if t in (2, 3):
        a = rd(d, 'in0.raw', np.int8 if t == 2 else np.uint8).astype(np.int64)
        b = rd(d, 'in1.raw', np.int8 if p['type_b'] == 2 else np.uint8).astype(np.int64)
        def scaled(x, s, r):
            r = abs(r)
            v = x * s
            if r > 0:
                v = (v + (1 << (r - 1))) >> r   # half up
            return np.clip(v, -32768, 32767)
        signed = t == 2 or p['type_b'] == 2
        lo16, hi16 = (-32768, 32767) if signed else (0, 65535)
        s = np.clip(scaled(a, p['scale0'], p['rshift_a']) + scaled(b, p['scale1'], p['rshift_b']), lo16, hi16)
        if p['relu'] and signed:
            s = np.maximum(s, 0)
        out_u8 = p['relu'] or not signed
        want = np.clip(s, 0, 255) if out_u8 else np.clip(s, -128, 127)
        got = rd(d, 'got.raw', np.uint8 if out_u8 else np.int8).astype(np.int64)
        bad = got != want
        if bad.any():
            i = np.argwhere(bad)[0][0]
            fails.append('%s: %d of %d differ, first at %d: got %d want %d' % (name, bad.sum(), bad.size, i, got[i], want[i]))
        continue
    xs = [widen_raw(rd(d, 'in%d.raw' % i, RAWT[t]), t) for i in range(k)]
    co = [p['coeff%d_x64' % i] / 64.0 for i in range(k)]
    if op == 0:
        want = np.prod(xs, axis=0)
        mag = np.prod([abs(x) for x in xs], axis=0)
    elif op == 1:
        want = sum(c * x for c, x in zip(co, xs))
        mag = sum(abs(c * x) for c, x in zip(co, xs))
    else:
        want = np.max(xs, axis=0)
        mag = abs(want)
        if p['need_mask']:
            first = np.argmax(np.stack(xs), axis=0)   # first index of the maximum
            gotm = rd(d, 'mask.raw', np.int32 if t == 0 else np.int16).astype(np.int64)
            if (gotm != first).any():
                i = np.argwhere(gotm != first)[0][0]
                fails.append('%s: mask differs at %d: got %d want %d' % (name, i, gotm[i], first[i]))
    if p['relu']:
        want = np.maximum(want, 0)
    got = widen_raw(rd(d, 'got.raw', RAWT[t]), t)
    rtol = 2.0 ** -20 if t == 0 else (2.0 ** -9 if t == 1 else 2.0 ** -6)
    bad = np.abs(got - want) > rtol * (mag + abs(want)) + 1e-30
    if bad.any():
        i = np.argwhere(bad)[0][0]
        fails.append('%s: %d of %d differ, first at %d: got %r want %r' % (name, bad.sum(), bad.size, i, got[i], want[i]))
open('fails.txt', 'w').write('\n'.join(fails))
)PY";

// Each case goes through run_case, which runs the kernel and leaves inputs, outputs and parameters
// in a directory of its own. Nothing is compared there: the numpy script checks all the
// directories in one later run.
class GlobalEltwise : public OnCmodel {
 protected:
  // Bytes per element: 4 for code 0, 1 for codes 2 and 3, and 2 for anything else, which in the
  // table means codes 1 and 8.
  static int raw_size(int code) { return code == 0 ? 4 : code == 2 || code == 3 ? 1 : 2; }

  // Packs the inputs, the output and the mask one after another in global memory, calls the entry
  // and saves what the oracle needs. An ASSERT that fails in here ends only this call, so the loop
  // in the test still goes on to the next case.
  void run_case(const OracleDir& dir, int index, const EltCase& c, std::mt19937& rng) {
    // The size_t start value keeps the running product in size_t. Shape {2, 3, 5, 7} gives 210
    // elements.
    const size_t count =
        std::accumulate(c.shape.begin(), c.shape.end(), size_t(1), std::multiplies<size_t>());
    const bool fix8 = c.type == 2 || c.type == 3;
    // Rounds up to the next multiple of 256 and leaves exact multiples alone: 840 becomes (840 +
    // 255) / 256 * 256 = 1024.
    auto align = [](uint64_t a) { return (a + 255) / 256 * 256; };
    uint64_t at = tpu_global_mem_get_start_addr();
    std::vector<uint64_t> addr;
    std::vector<std::vector<uint8_t>> raw;
    for (int i = 0; i < c.inputs; ++i) {
      const int code = fix8 && i == 1 ? c.type_b : c.type;
      std::vector<uint8_t> bytes(count * raw_size(code));
      if (fix8) {
        // Keeps the low byte of each draw, so the data covers the whole range of both signed and
        // unsigned types, including the extremes that make the sum saturate.
        for (auto& b : bytes) b = static_cast<uint8_t>(rng());
      } else {
        // Few distinct values, so maxima tie across inputs and the mask's
        // first-wins rule is exercised.
        std::vector<float> v = exact_values(rng, count);
        // Truncates toward zero to a multiple of 0.25: 1.3 and 1.4 both become 1.25, and -1.3
        // becomes -1.25.
        if (c.op == 2)
          for (auto& x : v) x = static_cast<float>(static_cast<int>(x * 4)) / 4;
        // The values are read back after being stored in the case's type, so the oracle gets the
        // very bits the kernel reads and any loss in narrowing to 16 bits is not counted as a
        // kernel error.
        put_raw(at, v, code);
        const auto* p = static_cast<const uint8_t*>(tpu_global_mem_addr(at));
        bytes.assign(p, p + bytes.size());
      }
      // This is the first write of the data for 8-bit inputs. For float inputs it puts back the
      // bytes that put_raw has just stored.
      std::memcpy(tpu_global_mem_addr(at), bytes.data(), bytes.size());
      addr.push_back(at);
      raw.push_back(bytes);
      at = align(at + bytes.size());
    }
    const int out_size = fix8 ? 1 : raw_size(c.type);
    const uint64_t out = at;
    const uint64_t mask = align(out + count * out_size);
    // Allows 4 bytes per mask index, the widest kind, even for cases with 2-byte indices or no
    // mask, so the bound covers every layout used here.
    ASSERT_LE(mask + count * 4 - tpu_global_mem_get_start_addr(), cmodel_get_global_mem_size(0));
    // Cases reuse the same addresses. The fill keeps a correct-looking result of an earlier case
    // from hiding elements that the kernel never wrote.
    std::memset(tpu_global_mem_addr(out), 0xEE, count * out_size);

    eltwise_global_spec_t rec;
    // Fields not set below reach the kernel as zero instead of stack garbage.
    std::memset(&rec, 0, sizeof(rec));
    rec.op_code = c.op;
    rec.if_relu = c.relu;
    rec.input_num = c.inputs;
    rec.need_mask = c.need_mask;
    rec.mask_addr = c.need_mask ? mask : 0;
    rec.round_mode = 1;
    // The oracle scales, shifts with halves rounded up, then adds. With scales 3 and 5 and shifts
    // 2 and 3, inputs 7 and -3 give (21 + 2) >> 2 = 5 and (-15 + 4) >> 3 = -2, so the sum is 3.
    rec.in_rshift_num[0] = c.rshift_a;
    rec.in_rshift_num[1] = c.rshift_b;
    for (int i = 0; i < c.inputs; ++i) {
      // Each input is labelled with its own position, so the mask can be compared directly with
      // numpy's argmax over the stacked inputs.
      rec.mask_index[i] = i;
      // Float coefficients as the compiler writes them (FP32 whatever the
      // data's type); 8-bit scales as integer words.
      const uint32_t bits = static_cast<uint32_t>(c.coeff[i]);
      // The 8-bit scale is copied bit for bit into the float slot. A plain assignment would store
      // the float pattern of 3.0 where the integer word 3 is wanted.
      if (fix8)
        std::memcpy(&rec.coeff[i], &bits, 4);
      else
        rec.coeff[i] = c.coeff[i];
    }
    std::vector<local_tensor_spec> in;
    for (int i = 0; i < c.inputs; ++i)
      in.push_back(tensor(addr[i], fix8 && i == 1 ? c.type_b : c.type, c.shape));
    // Every 8-bit case passes code 3 for the output, even when the result is signed. The oracle
    // therefore picks the signedness itself: unsigned with relu or with two unsigned inputs,
    // signed otherwise.
    const local_tensor_spec outs[1] = {tensor(out, fix8 ? 3 : c.type, c.shape)};
    cmd_id_node node{};
    // A nonzero return is recorded without stopping, so the case directory is still written and
    // the oracle can report on it too.
    EXPECT_EQ(0, backend_api_eltwise_global(&rec, sizeof(rec), in.data(), outs, &node)) << c.name;

    // The oracle visits entries whose names start with "case". File names are appended to cd with
    // no separator, so it has to end in one, and the directory must exist before the first write.
    const std::string cd = oracle_case_dir(index);
    ASSERT_EQ(0, mkdir(dir.path(cd).c_str(), 0700));
    // These are the copies taken before the call, so the expected result does not change if the
    // kernel overwrites its inputs.
    for (int i = 0; i < c.inputs; ++i) dir.write(cd + "in" + std::to_string(i) + ".raw", raw[i]);
    const auto* yp = static_cast<const uint8_t*>(tpu_global_mem_addr(out));
    dir.write(cd + "got.raw", std::vector<uint8_t>(yp, yp + count * out_size));
    if (c.need_mask) {
      const auto* mp = static_cast<const uint8_t*>(tpu_global_mem_addr(mask));
      // A mask index is as wide as a data element: 4 bytes for FP32 and 2 for FP16, matching the
      // int32 and int16 the oracle reads.
      dir.write(cd + "mask.raw", std::vector<uint8_t>(mp, mp + count * raw_size(c.type)));
    }
    dir.write_text(cd + "name.txt", c.name);
    // One name and integer per line. The names must match the keys the oracle looks up in p.
    std::string p = "type " + std::to_string(c.type) + "\ntype_b " + std::to_string(c.type_b) +
                    "\nop " + std::to_string(c.op) + "\ninputs " + std::to_string(c.inputs) +
                    "\nrelu " + std::to_string(c.relu) + "\nneed_mask " +
                    std::to_string(c.need_mask) + "\nrshift_a " + std::to_string(c.rshift_a) +
                    "\nrshift_b " + std::to_string(c.rshift_b) + "\n";
    for (int i = 0; i < c.inputs; ++i) {
      // Fractions travel as integers in units of 1/64: 1.5 is written as 96 and divided back by
      // 64.0. A coefficient that is not a multiple of 1/64 would be truncated and the oracle would
      // expect a different sum.
      p += "coeff" + std::to_string(i) + "_x64 " + std::to_string(int(c.coeff[i] * 64)) + "\n";
      // Only the 8-bit branch reads the scales, and it has two inputs. Whole numbers are needed
      // there, since the cast drops any fraction.
      if (i < 2) p += "scale" + std::to_string(i) + " " + std::to_string(int(c.coeff[i])) + "\n";
    }
    dir.write_text(cd + "params.txt", p);
  }
};

// clang-format off
TEST_F(GlobalEltwise, MatchesNumpy) {
  REQUIRE_NUMPY();
  // The two numbers after the coefficients are the shifts. The 65-channel rows probe the 32 KiB
  // limit with two rows a lane: 2 * 16384 = 32768 bytes just fits, while 2 * 16385 = 32770 does
  // not.
  const EltCase cases[] = {
      // name                                    shape                type  b  op  k relu mask coeff
      {"weighted sum 2 3 4",                     {2, 3, 5, 7},          0, 0, 1, 3, 0, 0, {2, 3, 4}, 0, 0},
      {"product of two",                         {1, 70, 9, 11},        0, 0, 0, 2, 0, 0, {1, 1}, 0, 0},
      {"max of three with the mask",             {3, 5, 7, 9},          0, 0, 2, 3, 0, 1, {1, 1, 1}, 0, 0},
      {"max of two FP16 with the mask and relu", {2, 65, 3, 5},         1, 1, 2, 2, 1, 1, {1, 1}, 0, 0},
      {"one input scaled by 1.5",                {5, 1, 1, 3},          0, 0, 1, 1, 0, 0, {1.5f}, 0, 0},
      {"one input copied by a product",          {1, 3, 1, 17},         0, 0, 0, 1, 0, 0, {1}, 0, 0},
      {"relu after the whole sum of three",      {1, 2, 33, 9},         0, 0, 1, 3, 1, 0, {1, -2, 1}, 0, 0},
      {"FP16 sum with relu",                     {2, 3, 4, 5},          1, 1, 1, 3, 1, 0, {2, 3, 4}, 0, 0},
      {"BF16 max of two",                        {1, 9, 1, 131},        8, 8, 2, 2, 0, 0, {1, 1}, 0, 0},
      {"more than one buffer of rows",           {1, 1, 300001},        0, 0, 1, 2, 0, 0, {1, 0.5f}, 0, 0},
      {"small chunks of 65536",                  {1, 1, 100003, 1},     0, 0, 2, 2, 0, 1, {1, 1}, 0, 0},
      {"sum skipped for a zero coefficient",     {4, 33},               0, 0, 1, 2, 0, 0, {3, 0}, 0, 0},
      {"two dimensions, eight inputs",           {7, 19},               0, 0, 1, 8, 0, 0, {1, 2, 3, 4, 1, 2, 3, 4}, 0, 0},
      {"INT8 + INT8 scaled and shifted",         {2, 70, 9, 13},        2, 2, 1, 2, 0, 0, {3, 5}, 2, 3},
      {"UINT8 + INT8 with relu",                 {1, 3, 17, 19},        3, 2, 1, 2, 1, 0, {127, 1}, 7, 0},
      {"UINT8 + UINT8",                          {3, 1, 5, 7},          3, 3, 1, 2, 0, 0, {2, 2}, 1, 1},
      {"8-bit H slices of a wide plane",         {1, 1, 300, 200},      2, 2, 1, 2, 0, 0, {1, 1}, 0, 0},
      {"8-bit N slices over channel rows",       {40, 130, 3, 65},      2, 3, 1, 2, 0, 0, {9, 4}, -2, 1},
      // One row of the 8-bit kernel holds 32 KiB a lane: the widest rows
      // that fit, and one past them (the same bytes as other rows).
      {"8-bit row of 32768",                     {1, 1, 1, 32768},      2, 2, 1, 2, 0, 0, {3, 5}, 2, 3},
      {"8-bit row of 32769",                     {1, 1, 1, 32769},      2, 2, 1, 2, 0, 0, {3, 5}, 2, 3},
      {"8-bit rows of 50021 in two items",       {2, 1, 1, 50021},      3, 2, 1, 2, 1, 0, {127, 1}, 7, 0},
      {"8-bit two lane rows of 16384",           {1, 65, 1, 16384},     3, 3, 1, 2, 0, 0, {2, 2}, 1, 1},
      {"8-bit two lane rows of 16385",           {1, 65, 1, 16385},     3, 3, 1, 2, 0, 0, {2, 2}, 1, 1},
      {"8-bit whole blocks of a wide row",       {1, 1, 2, 49152},      2, 3, 1, 2, 0, 0, {9, 4}, -2, 1},
  };
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  // A fixed seed makes runs repeatable. All cases draw from this one generator in order, so adding
  // or moving a case changes the data of those after it.
  std::mt19937 rng(54);
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
    run_case(dir, static_cast<int>(i), cases[i], rng);
  // This checks that the script ran. Mismatches do not fail it: they are listed in fails.txt,
  // which ends up empty when every case agrees.
  ASSERT_TRUE(dir.run(kOracle)) << "the oracle failed";
  const std::vector<char> text = dir.read<char>("fails.txt");
  // Comparing with an empty string makes the failure output show every mismatching case, not just
  // the first.
  EXPECT_EQ("", std::string(text.begin(), text.end()));
}
// clang-format on

TEST_F(GlobalEltwise, FatalPathsNameTheirCause) {
  // status is the exit code expected of the child process, and message is a regular expression
  // searched for in its error output, which is why the bars in the op code row are escaped.
  struct Fatal {
    const char* name;
    int type, op, input_num, scale_a;
    int status;
    const char* message;
  };
  // A scale of 128 is the first value above the asserted range; 127, the largest inside it, is
  // used by passing cases in MatchesNumpy.
  const Fatal cases[] = {
      {"8-bit scale of 128", 2, 1, 2, 128, 233,
       "Assertion \"scale_A < 128 && scale_A >= 0\" failed"},
      {"INT16 inputs", 4, 1, 2, 1, kAssertStatus, "ASSERT info: need to do!"},
      {"unknown op code", 0, 3, 2, 1, 233, "op_code == 0 \\|\\| op_code == 1"},
      {"nine inputs", 0, 1, 9, 1, 233, "input_num <= ELTWISE_MAX_INPUT_NUM"},
      // The 8-bit sum adds two inputs: any other count would leave some out.
      {"three 8-bit inputs", 2, 1, 3, 1, 233, "fix8b_input_count_fits"},
      {"one 8-bit input", 3, 1, 1, 1, 233, "fix8b_input_count_fits"},
  };
  for (const Fatal& f : cases) {
    eltwise_global_spec_t rec;
    std::memset(&rec, 0, sizeof(rec));
    rec.op_code = f.op;
    rec.input_num = f.input_num;
    const uint32_t scale = static_cast<uint32_t>(f.scale_a);
    // Only the first coefficient is set, as an integer word; the rest stay zero. The float rows
    // get the same word, but the failures they expect concern the op code and the input count.
    std::memcpy(&rec.coeff[0], &scale, 4);
    const uint64_t base = tpu_global_mem_get_start_addr();
    // Nine specs cover the largest input_num in the table, so reading that many stays inside the
    // array. They can share one address because the data does not matter here.
    std::vector<local_tensor_spec> in(9, tensor(base, f.type, {1, 2, 3, 4}));
    const local_tensor_spec out[1] = {tensor(base + 4096, f.type, {1, 2, 3, 4})};
    cmd_id_node node{};
    // The call runs in a child process, so its exit does not end the test program and the loop can
    // go on. Both status and message must match, so dying for another reason fails the case.
    EXPECT_EXIT(IN_CHILD(backend_api_eltwise_global(&rec, sizeof(rec), in.data(), out, &node)),
                testing::ExitedWithCode(f.status), f.message)
        << f.name;
  }
}

}  // namespace
