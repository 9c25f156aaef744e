// Special-function, vector-correlation and system commands: encoder words,
// operand checks with the reported lines, the micro-operations against Python
// models, vector correlation against numpy's outer operations, and the lane
// mask the system commands set.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "ar_test_util.h"
#include "atomic_rqdq_gen_cmd.h"
#include "atomic_sfu_gen_cmd.h"
#include "atomic_tensor_arithmetic_gen_cmd.h"
#include "bf16_oracle_py.h"
#include "float_test_util.h"
#include "sfu_core.h"
#include "tensor_arithmetic_format.h"

namespace {

using Words = std::vector<uint32_t>;
// 0x955 shifted left by 21 is 0x12AA00000, so its low 11 bits land in this word and the twelfth
// carries into bit 0 of word 1. That is why word 1 is odd in the rows that start with this
// constant. Bit 0 here is set, while the system commands below leave it clear and start with 2 or
// 0x2AA00002.
constexpr uint32_t kShortWord0 = 0x2AA00003u;  // own id 1, waits for GDMA 0x955

// Words only: the simulators run in the tests below.
class WordsOnly {
 public:
  // Tied to a scope, so the simulator is switched back on even when a failed ASSERT returns from
  // the test early.
  WordsOnly() { forbid_atomic_cmodel(); }
  ~WordsOnly() { use_atomic_cmodel(); }
};

// Each row encodes one command into a fresh buffer and compares it with words packed by hand. For
// the lane mask commands the two rows show which argument is carried: the address form stores 0x40
// and drops the mask value, the value form splits the 64-bit mask into low word then high word and
// drops the address.
TEST(SfuVcSysEncoder, HandPackedWords) {
  struct Case {
    const char* name;
    std::function<void(cmd_id_node*)> encode;
    const char* op_name;  // null: the node keeps its name
    Words words;
  } cases[] = {
      {"rsqrt with 4 iterations",
       [](cmd_id_node* n) {
         // Shape 1, 2, 3, 4 can be followed through the words: n is the high half of word 2, word
         // 3 holds h above c, and word 4 holds the iteration count above w, here 0x00040004.
         atomic_sfu_gen_cmd(0x0, 0x1000, 1, 2, 3, 4, 4, SFU_RSQ, 0, FP32, FP32, n);
       },
       "SFU",
       {kShortWord0, 0x00823201, 0x000100D2, 0x00030002, 0x00040004, 0x1000, 0x0, 0x0}},
      {"Taylor FP16 with 5 coefficients",
       [](cmd_id_node* n) {
         // The same field that holds the iteration count for rsqrt carries the number of
         // coefficients here, so word 4 becomes 0x00050004, and the table address 0x2000 goes into
         // the last word.
         atomic_sfu_gen_cmd(0x0, 0x1000, 1, 2, 3, 4, 5, SFU_TAYLOR_4X, 0x2000, FP16, FP16, n);
       },
       "SFU",
       {kShortWord0, 0x00819201, 0x00010009, 0x00030002, 0x00050004, 0x1000, 0x0, 0x2000}},
      {"correlation add: A_c 4, A_last_w 4, round mode 2 whatever is passed",
       [](cmd_id_node* n) {
         // 100 elements at 32 per channel need 4 channels with 100 - 96 = 4 in the last one,
         // giving 0x00040004 (A_c above B_w) and 0x00040020 (last width above A_w). The round mode
         // sits in bits 20 to 22 of word 1, which read 2 although 5 is passed.
         atomic_vector_correlation_gen_cmd(0x0, 0x1000, 0x2000, 100, 12, 32, 4, AR_ADD, FP32, FP32,
                                           FP32, 5, 0x1234, 1, 0, n);
       },
       "VEC_CORR",
       {kShortWord0, 0x00A45C01, 0x00400092, 0, 0, 0x00030000, 0x00040004, 0x00040020, 0x1000,
        0x1234, 0, 0}},
      {"correlation high multiply: A_c 3, A_last_w 32, its round mode",
       [](cmd_id_node* n) {
         // 96 divides evenly by 32, so the last width must come out as a full 32 and not as 0.
         // Bits 20 to 22 of word 1 now hold the 5 that was passed.
         atomic_vector_correlation_gen_cmd(0x0, 0x1000, 0x2000, 96, 4, 32, 4, AR_MUL_HIGH, INT32,
                                           INT32, INT32, 5, 0, 1, 1, n);
       },
       "VEC_CORR",
       {kShortWord0, 0x00DEFC01, 0x00400124, 0, 0, 0x00010000, 0x00030004, 0x00200020, 0x1000, 0, 0,
        0}},
      {"end", [](cmd_id_node* n) { atomic_sys_end_gen_cmd(n); }, nullptr, {2, 0x0003FE00, 0, 0}},
      {"barrier, flag 0",
       [](cmd_id_node* n) { atomic_sys_barrier_gen_cmd(0, n); },
       nullptr,
       {2, 0x00001E00, 0, 0}},
      {"barrier, flag 1",
       [](cmd_id_node* n) { atomic_sys_barrier_gen_cmd(1, n); },
       nullptr,
       {2, 0x0000DE00, 0, 0}},
      {"sync point",
       [](cmd_id_node* n) { atomic_sys_spb_gen_cmd(n); },
       nullptr,
       {2, 0x00003E00, 0, 0}},
      {"id wait",
       [](cmd_id_node* n) { atomic_sys_id_gen_cmd(n); },
       nullptr,
       {0x2AA00002, 0x0080BE01, 0, 0}},
      {"lane mask from an address, short term",
       [](cmd_id_node* n) { atomic_sys_swr_gen_cmd(0x40, 7, 0xFFFF, 1, 0, 3, n); },
       nullptr,
       {2, 0x00047E00, 0x40, 0}},
      {"lane mask value, long term",
       [](cmd_id_node* n) { atomic_sys_swr_gen_cmd(0x40, 7, 0x0123456789ABCDEFull, 0, 1, 2, n); },
       nullptr,
       {2, 0x00085E00, 0x89ABCDEF, 0x01234567}},
  };
  // Has to outlive the loop, since the encoders are called inside it with addresses for which no
  // operand data was written.
  WordsOnly words_only;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new environment per row restarts the command id and empties the buffer, so the expected
    // own id is 1 in every row.
    ArEnv env;
    // Wider than 11 bits on purpose of the check: a smaller id would not show whether the top bit
    // reaches word 1.
    env.node->gdma_cmd_id = 0x955;
    // Marker values: a command that is not meant to touch the name or the cycle count must leave
    // "BEFORE" and 77 in place.
    std::strcpy(env.node->op_name, "BEFORE");
    env.node->cur_cmd_cycle = 77;
    c.encode(env.node);
    // Stops the row here on a wrong length, before the size is decoded from the buffer's own
    // words.
    ASSERT_EQ(c.words.size(), env.bdc_buf.size());
    EXPECT_EQ(c.words, env.bdc_buf);
    EXPECT_EQ(c.words.size() * 4, get_cmd_bytesize(env.bdc_buf.data(), ENGINE_BD));
    EXPECT_EQ(1u, env.node->bd_cmd_id);
    EXPECT_STREQ(c.op_name ? c.op_name : "BEFORE", env.node->op_name);
    // The system commands add no cycles to the node. For the other commands the count is left
    // unchecked.
    if (!c.op_name) {
      EXPECT_EQ(77u, env.node->cur_cmd_cycle);
    }
  }
}

// Accepted rows run in this process and must use up one command id. Failing rows run in a child
// process, because a failed operand check ends the process. Both the source line and the condition
// text are compared, so moving a check in the encoder means updating the table here.
TEST(SfuVcSysEncoder, OperandChecksWithTheirLines) {
  struct Case {
    const char* name;
    std::function<void(cmd_id_node*)> call;
    const char* func;
    const char* fails_with;  // "line: condition"; null: accepted
  };
  // The result precision comes before the operand precision, so a row ending in FP32, FP16 reads
  // FP16 and writes FP32. Arguments are captured by value because the returned callable is used
  // long after this call has returned.
  auto sfu = [](uint32_t a, uint32_t y, int c, int n, int op, uint32_t t, int res, int opd) {
    return
        [=](cmd_id_node* node) { atomic_sfu_gen_cmd(a, y, 1, c, 1, 4, n, op, t, res, opd, node); };
  };
  // The lengths are total element counts, and the encoder derives the channel counts from them and
  // the widths. A length of 0 is therefore reported as a channel count of 0, by the A_c or B_c
  // check.
  auto vc = [](uint32_t a, uint32_t b, uint32_t r, int a_len, int b_len, int a_w, int b_w) {
    return [=](cmd_id_node* node) {
      atomic_vector_correlation_gen_cmd(a, b, r, a_len, b_len, a_w, b_w, AR_ADD, FP32, FP32, FP32,
                                        0, 0, 0, 0, node);
    };
  };
  const char* S = "atomic_sfu_gen_cmd";
  const char* V = "atomic_vector_correlation_gen_cmd";
  const Case cases[] = {
      {"rsqrt", sfu(0, 0x1000, 2, 2, SFU_RSQ, 0, FP32, FP32), S, nullptr},
      {"zero channels", sfu(0, 0x1000, 0, 2, SFU_RSQ, 0, FP32, FP32), S,
       "31: input_n != 0 && input_c != 0 && input_h != 0 && input_w != 0"},
      {"result on another NPU", sfu(0, 0x41000, 2, 2, SFU_RSQ, 0, FP32, FP32), S,
       "35: A_npu_idx == Y_npu_idx"},
      {"normalise FP16 to FP32", sfu(0, 0x1000, 2, 2, SFU_NORM, 0, FP32, FP16), S,
       "48: res0_prec == INT16 || res0_prec == FP16"},
      {"normalise BF16 to FP16", sfu(0, 0x1000, 2, 2, SFU_NORM, 0, FP16, BFP16), S,
       "50: res0_prec == INT16 || res0_prec == BFP16"},
      {"normalise FP32 to INT16", sfu(0, 0x1000, 2, 2, SFU_NORM, 0, INT16, FP32), S,
       "52: res0_prec == INT32 || res0_prec == FP32"},
      {"normalise INT8", sfu(0, 0x1000, 2, 2, SFU_NORM, 0, INT16, INT8), S, "53: 0"},
      {"Taylor FP16 to FP32", sfu(0, 0x1000, 2, 3, SFU_TAYLOR, 0x2000, FP32, FP16), S,
       "41: ((res0_prec == FP16) && (opd0_prec == FP16)) || ((res0_prec == BFP16) && (opd0_prec == "
       "BFP16)) || ((res0_prec == FP32) && (opd0_prec == FP32))"},
      {"Taylor table elsewhere", sfu(0, 0x1000, 2, 3, SFU_TAYLOR, 0x42000, FP32, FP32), S,
       "42: table_npu_idx == Y_npu_idx"},
      {"Taylor table unaligned", sfu(0, 0x1000, 2, 3, SFU_TAYLOR, 0x2010, FP32, FP32), S,
       "43: table_start_addr % (get_eu_num(opd0_prec) * get_bytesize(opd0_prec)) == 0"},
      {"Taylor with one coefficient", sfu(0, 0x1000, 2, 1, SFU_TAYLOR_4X, 0x2000, FP32, FP32), S,
       "44: n >= 2"},
      {"rsqrt 5 iterations", sfu(0, 0x1000, 2, 5, SFU_RSQ, 0, FP32, FP32), S,
       "56: 1 <= n && n <= 4"},
      {"rsqrt to FP16", sfu(0, 0x1000, 2, 2, SFU_RSQ, 0, FP16, FP32), S, "58: res0_prec == FP32"},
      {"rsqrt of FP16", sfu(0, 0x1000, 2, 2, SFU_RSQ, 0, FP16, FP16), S, "59: 0"},
      {"op 14", sfu(0, 0x1000, 2, 2, 14, 0, FP32, FP32), S, "61: 0"},
      {"correlation", vc(0, 0x1000, 0x2000, 10, 8, 4, 4), V, nullptr},
      {"A unaligned", vc(0x20, 0x1000, 0x2000, 10, 8, 4, 4), V, "38: A_addr % 64 == 0"},
      {"B unaligned", vc(0, 0x1020, 0x2000, 10, 8, 4, 4), V, "39: B_addr % 64 == 0"},
      {"R unaligned", vc(0, 0x1000, 0x2020, 10, 8, 4, 4), V, "40: R_addr % 64 == 0"},
      {"R on another NPU", vc(0, 0x1000, 0x42000, 10, 8, 4, 4), V,
       "41: B_addr / (1<<18) == R_addr / (1<<18)"},
      {"zero A width, reported not divided by", vc(0, 0x1000, 0x2000, 10, 8, 0, 4), V,
       "42: A_w > 0 && A_w < 65536"},
      {"B width 65536", vc(0, 0x1000, 0x2000, 10, 8, 4, 65536), V, "43: B_w > 0 && B_w < 65536"},
      {"empty A", vc(0, 0x1000, 0x2000, 0, 8, 4, 4), V, "44: A_c > 0 && A_c < 65536"},
      {"empty B", vc(0, 0x1000, 0x2000, 10, 0, 4, 4), V, "45: B_c > 0 && B_c < 65536"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.fails_with == nullptr) {
      ArEnv env;
      c.call(env.node);
      EXPECT_EQ(1u, env.node->bd_cmd_id);
      continue;
    }
    // The assertion reports a source name as well as a function name, and for the special function
    // the two differ. Comparing pointers is enough, since the rows hold the very pointers S and V.
    const std::string file =
        c.func == S ? "atomic_special_func_gen_cmd" : "atomic_vector_correlation_gen_cmd";
    // The conditions contain parentheses, bars and stars that a regular expression would
    // interpret, so they go through ar_literal. The tail is appended outside it and escapes its
    // own full stop.
    const std::string want = ar_literal("ASSERT firmware_core/src/atomic/" + file + ": " + c.func +
                                        ": " + c.fails_with) +
                             "\nASSERT info: none\\.";
    EXPECT_EXIT(IN_CHILD({
                  ArEnv env;
                  c.call(env.node);
                }),
                testing::ExitedWithCode(kAssertStatus), want);
  }
}

// ---- special function ----

TEST(SfuSimulator, NormaliseAndRsqrtEdgeCases) {
  // Normalising clears the mantissa and raises the exponent by one when a positive input's
  // mantissa is above a threshold. For binary32 that is 0x2AAAAB: 1.5 has 0x400000 and becomes
  // 2.0, 1.25 has 0x200000 and becomes 1.0.
  EXPECT_EQ(0x40000000u, microop_normal(ar_bits(1.5f), FP32, FP32));
  EXPECT_EQ(0x3F800000u, microop_normal(ar_bits(1.25f), FP32, FP32));
  // Negative inputs are not raised, so -1.5 gives -1.0.
  EXPECT_EQ(0xBF800000u, microop_normal(ar_bits(-1.5f), FP32, FP32));
  // An integer result is the biased exponent alone: 127 + 1 = 128.
  EXPECT_EQ(128u, microop_normal(ar_bits(1.5f), FP32, INT32));
  // The two sides of the binary16 threshold 341: mantissa 0x156 = 342 raises the exponent to give
  // 2.0, and 0x155 = 341 does not and gives 1.0.
  EXPECT_EQ(0x4000u, microop_normal(0x3D56, FP16, FP16));
  EXPECT_EQ(0x3C00u, microop_normal(0x3D55, FP16, FP16));
  // The exact answer is 0.5. The starting guess is 0.48311, and one step gives 0.48311 * (1.5 - 2
  // * 0.48311 * 0.48311) = 0.49915.
  EXPECT_NEAR(0.49915, ar_f(microp_rsqrt(ar_bits(4.0f), 1)), 1e-5);
  EXPECT_NEAR(0.48311, ar_f(microp_rsqrt(ar_bits(4.0f), 0)), 1e-5);
  // Coefficients are stored lowest power first: 3 * 2 + 2 = 8, then 8 * 2 + 1 = 17.
  const uint32_t coeff[3] = {ar_bits(1.0f), ar_bits(2.0f), ar_bits(3.0f)};
  EXPECT_EQ(17.0f, ar_f(microop_tailor(ar_bits(2.0f), FP32, 3, coeff)));
}

// The binary32 Taylor rule, one element or a run of them, is the chip's
// step sequence (float_elem_step's multiply, then add) on every pattern,
// NaN payloads, infinities and subnormals among them, also in a run whose
// length leaves a tail.
TEST(SfuSimulator, Fp32TaylorRunsAreTheStepSequenceBitForBit) {
  std::mt19937 rng(7);
  // Quiet and signalling NaNs, both infinities, two subnormals, both zeros and the largest finite
  // number.
  const uint32_t special[] = {0x7FC00001u, 0xFFA00005u, 0x7F800001u, 0x7F800000u, 0xFF800000u,
                              0x00000001u, 0x80400000u, 0x00000000u, 0x80000000u, 0x7F7FFFFFu};
  // 203 leaves 3 elements over after groups of 4 or 8, and 11 after groups of 16.
  std::vector<uint32_t> x(203);
  // After the special patterns, every index divisible by 3 takes raw random bits, which may encode
  // anything. The rest are finite values from -4 to 4 in steps of 0.004, so ordinary arithmetic is
  // covered as well.
  for (size_t i = 0; i < x.size(); ++i)
    x[i] = i < std::size(special) ? special[i]
           : i % 3 == 0           ? rng()
                                  : ar_bits(float(int(rng() % 2001) - 1000) / 250.0f);
  // One coefficient means no step at all and the result is that coefficient. Nine coefficients
  // include a NaN at index 1, which enters in the second-to-last step and must come through the
  // last one.
  for (int n : {1, 2, 9}) {
    std::vector<uint32_t> coeff(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k)
      coeff[k] = k == 1 && n == 9 ? 0x7FC0BEEFu : ar_bits(1.0f / (k + 1.5f));
    std::vector<uint32_t> run(x.size());
    microop_tailor_fp32_run(x.data(), run.data(), x.size(), n, coeff.data());
    for (size_t i = 0; i < x.size(); ++i) {
      uint32_t r = coeff[n - 1];
      // The operand order is part of the expectation: when both operands are NaN, the order can
      // decide which payload survives. Keep the running value first in both steps.
      for (int k = n - 2; k >= 0; --k)
        r = float_elem_step(float_elem_step(r, x[i], ELEM_MUL, FP32), coeff[k], ELEM_ADD, FP32);
      EXPECT_EQ(r, microop_tailor(x[i], FP32, n, coeff.data())) << n << " " << std::hex << x[i];
      EXPECT_EQ(r, run[i]) << n << " at " << i << " " << std::hex << x[i];
    }
  }
}

TEST(SfuSimulator, FailuresNameTheirLines) {
  EXPECT_EXIT(IN_CHILD(microop_normal(0, INT8, INT16)), testing::ExitedWithCode(kAssertStatus),
              "ASSERT c_model/src/sfu_core: microop_normal: 55: 0\nASSERT info: input prec "
              "type\\(0x0\\) is not supported");
  // Gives the call a valid pointer, so that the length of 0 is the only thing wrong with it.
  const uint32_t one = 0;
  EXPECT_EXIT(IN_CHILD(microop_tailor(0, FP32, 0, &one)), testing::ExitedWithCode(kAssertStatus),
              "ASSERT c_model/src/sfu_core: microop_tailor: 10: coeff_len >=1\nASSERT info: "
              "coeff_len\\(0x0\\) must be equal or greater than 1");
}

// Horner's rule, the normalise rule and the rsqrt iteration, from their
// descriptions, on numpy binary32 and binary16 steps.
const char kSfuModelPy[] = R"PY(
import numpy as np, struct
data = open('in.bin', 'rb').read()
w = list(struct.unpack('<%dI' % (len(data) // 4), data))
pos = 0
def take(n):
    global pos
    v = w[pos:pos + n]; pos += n
    return v
def f32(b): return np.frombuffer(struct.pack('<I', b & 0xFFFFFFFF), dtype='<f4')[0]
def bits32(f): return struct.unpack('<I', np.float32(f).tobytes())[0]
def h2f(b): return np.frombuffer(struct.pack('<H', b & 0xFFFF), dtype='<f2')[0].astype(np.float32)
def f2h(f): return struct.unpack('<H', np.float16(f).tobytes())[0]
def b2f(b): return f32((b & 0xFFFF) << 16)
def horner(x, prec, c):
    r = c[-1]
    for k in range(len(c) - 2, -1, -1):
        with np.errstate(all='ignore'):
            if prec == 2: r = bits32(np.float32(f32(r) * f32(x)) + f32(c[k]))
            elif prec == 1:
                t = f2h(np.float32(h2f(x) * h2f(r)))
                r = f2h(np.float32(h2f(c[k]) + h2f(t)))
            else:
                p = np.float32(b2f(r) * b2f(x)); t = bf16_narrow(p, float(b2f(r)) * float(b2f(x)))
                s = np.float32(b2f(t) + b2f(c[k])); r = bf16_narrow(s, float(b2f(t)) + float(b2f(c[k])))
    return r
# (mantissa bits, exponent mask, sign bit, threshold) per input precision
FMT = {1: (10, 0x1F, 15, 341), 5: (7, 0xFF, 15, 43), 2: (23, 0xFF, 31, 0x2AAAAB)}
def normal(x, inp, out):
    m, em, sb, th = FMT[inp]
    sign, e, mant = (x >> sb) & 1, (x >> m) & em, x & ((1 << m) - 1)
    up = 1 if mant > th and sign == 0 else 0
    if out in (3, 4): return e + up
    return (sign << sb) | (((e + up) & em) << m)
# The C model's threads flush binary32 denormals, operands and results.
def ftz(v):
    b = bits32(v)
    return f32(b & 0x80000000) if (b >> 23) & 0xFF == 0 else np.float32(v)
def rsqrt(x, it):
    xi = x - (1 << 32) if x >> 31 else x
    y = ftz(f32((0x5f3759df - (xi >> 1)) & 0xFFFFFFFF))
    h = ftz(ftz(f32(x)) * np.float32(0.5))
    with np.errstate(all='ignore'):
        for _ in range(it):
            t = ftz(np.float32(1.5) - ftz(ftz(h * y) * y))
            y = ftz(y * t)
    return bits32(y)
out = []
ncase = take(1)[0]
for _ in range(ncase):
    op, inp, outp, n, C, hw = take(6)
    coeff = [take(n) for _ in range(C)] if op in (12, 13) else None
    X = take(C * hw)
    for i, x in enumerate(X):
        if op in (12, 13): out.append(horner(x, inp, coeff[i // hw]))
        elif op == 15: out.append(normal(x, inp, outp))
        else: out.append(rsqrt(x, n))
open('out.bin', 'wb').write(struct.pack('<%dI' % len(out), *out))
)PY";

// All cases are simulated first and written to one input stream, then a single Python run computes
// every expected result. The stream is the case count, then per case six header words, the
// coefficients if it is a Taylor case, and the inputs. The script reads by position, so the order
// of the writes below must match its take calls.
TEST(SfuSimulator, RandomDataEqualsThePythonModels) {
  AR_REQUIRE_NUMPY();
  ArEnv env;
  std::mt19937 rng(11);
  const int C = 3, H = 2, W = 8, hw = H * W;
  constexpr uint32_t kA = 0x0, kY = 0x1000, kT = 0x2000;
  struct Case {
    int op, in, out, n;
  };
  std::vector<Case> cases;
  // Four cases for each of three precisions and four rsqrt cases make 16, so the reply must hold
  // 16 * 48 words. Normalising pairs FP32 with INT32 and the 16-bit formats with INT16, the
  // integer types the encoder accepts.
  for (int prec : {FP32, FP16, BFP16}) {
    cases.push_back({SFU_TAYLOR, prec, prec, 5});
    cases.push_back({SFU_TAYLOR_4X, prec, prec, 2});
    cases.push_back({SFU_NORM, prec, prec, 1});
    cases.push_back({SFU_NORM, prec, prec == FP32 ? INT32 : INT16, 1});
  }
  for (int n = 1; n <= 4; ++n) cases.push_back({SFU_RSQ, FP32, FP32, n});
  std::vector<uint8_t> in;
  std::vector<Words> got;
  ar_put_u32(&in, static_cast<uint32_t>(cases.size()));
  for (const Case& c : cases) {
    const bool taylor = c.op == SFU_TAYLOR || c.op == SFU_TAYLOR_4X;
    Words x(C * hw), coeff(taylor ? C * c.n : 0);
    for (uint32_t& v : x) v = random_float(rng, c.in, c.op == SFU_RSQ ? 20 : 2);
    // Forces in zero, the smallest subnormal pattern and 0x7F800000 or 0x7C00, the infinities of
    // binary32 and binary16, which random draws would hardly hit.
    if (c.op == SFU_NORM) x[0] = 0, x[1] = 1, x[2] = c.in == FP32 ? 0x7F800000 : 0x7C00;
    for (uint32_t& v : coeff) v = random_float(rng, c.in, 3);
    ar_put_words(x, 1, C, H, W, kA, c.in);
    // Each channel has its own row of coefficients. The model picks the same row with i // hw,
    // where hw is the number of elements in a channel.
    if (taylor) ar_put_words(coeff, 1, C, 1, c.n, kT, c.in);
    atomic_sfu_gen_cmd(kA, kY, 1, C, H, W, c.n, c.op, taylor ? kT : 0, c.out, c.in, env.node);
    // Read back before the next case, which writes its result to the same address.
    got.push_back(ar_get_words(1, C, H, W, kY, c.out));
    for (int v : {c.op, c.in, c.out, c.n, C, hw}) ar_put_u32(&in, static_cast<uint32_t>(v));
    for (uint32_t v : coeff) ar_put_u32(&in, v);
    for (uint32_t v : x) ar_put_u32(&in, v);
  }
  std::vector<uint8_t> out;
  // The helper script goes first because the model calls bf16_narrow for its BFP16 steps.
  ASSERT_TRUE(ar_run_oracle(std::string(kBf16NarrowPy) + kSfuModelPy, in, &out));
  ASSERT_EQ(cases.size() * C * hw * 4, out.size());
  for (size_t k = 0; k < cases.size(); ++k) {
    SCOPED_TRACE(testing::Message() << "op " << cases[k].op << " in " << cases[k].in << " out "
                                    << cases[k].out << " n " << cases[k].n);
    Words want(C * hw);
    for (int i = 0; i < C * hw; ++i) want[i] = ar_get_u32(out, k * C * hw + i);
    EXPECT_EQ(want, got[k]);
  }
}

// ---- vector correlation ----

TEST(VectorCorrelationSimulator, SmallAdd) {
  ArEnv env;
  ar_put_words({ar_bits(1.0f), ar_bits(2.0f)}, 1, 1, 1, 2, 0x0, FP32);
  ar_put_words({ar_bits(10.0f), ar_bits(20.0f), ar_bits(30.0f)}, 1, 1, 1, 3, 0x1000, FP32);
  // Each element of A is combined with the whole of B. The result has one batch per element of A
  // and keeps B's channel and width layout, hence the 2, 1, 1, 3 read back below: 1 + {10, 20,
  // 30}, then 2 + {10, 20, 30}.
  atomic_vector_correlation_gen_cmd(0x0, 0x1000, 0x2000, 2, 3, 2, 3, AR_ADD, FP32, FP32, FP32, 0, 0,
                                    0, 0, env.node);
  Words want;
  for (float v : {11.0f, 21.0f, 31.0f, 12.0f, 22.0f, 32.0f}) want.push_back(ar_bits(v));
  EXPECT_EQ(want, ar_get_words(2, 1, 1, 3, 0x2000, FP32));
}

// Codes 7 and 9 work on the raw words, the others on the same bits viewed as binary32. The outer
// call puts A along the rows and B along the columns, so flattening it gives the order in which
// the simulator's result is read.
const char kOuterPy[] = R"PY(
import numpy as np, struct
data = open('in.bin', 'rb').read()
w = np.frombuffer(data, dtype='<u4')
ncase = int(w[0]); pos = 1; out = []
for _ in range(ncase):
    op, a_len, b_len = (int(v) for v in w[pos:pos + 3]); pos += 3
    A = w[pos:pos + a_len]; pos += a_len
    B = w[pos:pos + b_len]; pos += b_len
    if op in (7, 9):
        f = np.bitwise_and if op == 7 else np.bitwise_xor
        R = f.outer(A, B).astype('<u4')
    else:
        fa, fb = A.view('<f4'), B.view('<f4')
        f = {0: np.multiply, 2: np.add, 3: np.subtract, 4: np.maximum, 5: np.minimum}[op]
        R = f.outer(fa, fb).astype('<f4').view('<u4')
    out += [int(v) for v in R.ravel()]
open('out.bin', 'wb').write(struct.pack('<%dI' % len(out), *out))
)PY";

TEST(VectorCorrelationSimulator, EqualsNumpyOuter) {
  AR_REQUIRE_NUMPY();
  ArEnv env;
  std::mt19937 rng(3);
  // 37 elements at 8 per channel fill 4 channels and put 5 in a fifth, so the short last channel
  // is exercised. B fills its 3 channels of 6 exactly.
  const int A_len = 37, A_w = 8, A_c = 5, B_w = 6, B_c = 3, B_len = B_w * B_c;
  constexpr uint32_t kA = 0x0, kB = 0x1000, kR = 0x2000;
  const int ops[] = {AR_MUL, AR_ADD, AR_SUB, AR_MAX, AR_MIN, AR_AND, AR_XOR};
  std::vector<uint8_t> in;
  std::vector<Words> got;
  ar_put_u32(&in, sizeof(ops) / sizeof(ops[0]));
  for (int op : ops) {
    const int prec = (op == AR_AND || op == AR_XOR) ? INT32 : FP32;
    // A is stored as 5 full channels of 8, so the last 3 of its 40 words are zero padding. They
    // are not sent to numpy, and the command must not produce results for them.
    Words a(A_c * A_w, 0), b(B_len);
    for (int i = 0; i < A_len; ++i) a[i] = random_float(rng, FP32, 8);
    for (uint32_t& v : b) v = random_float(rng, FP32, 8);
    ar_put_words(a, 1, A_c, 1, A_w, kA, prec);
    ar_put_words(b, 1, B_c, 1, B_w, kB, prec);
    atomic_vector_correlation_gen_cmd(kA, kB, kR, A_len, B_len, A_w, B_w, op, prec, prec, prec, 0,
                                      0, 1, 1, env.node);
    got.push_back(ar_get_words(A_len, B_c, 1, B_w, kR, prec));
    for (int v : {op, A_len, B_len}) ar_put_u32(&in, static_cast<uint32_t>(v));
    for (int i = 0; i < A_len; ++i) ar_put_u32(&in, a[i]);
    for (uint32_t v : b) ar_put_u32(&in, v);
  }
  std::vector<uint8_t> out;
  ASSERT_TRUE(ar_run_oracle(kOuterPy, in, &out));
  // 37 * 18 = 666 results per operation, and seven operations make 4662 words in the reply.
  const size_t each = static_cast<size_t>(A_len) * B_len;
  ASSERT_EQ(got.size() * each * 4, out.size());
  for (size_t k = 0; k < got.size(); ++k) {
    SCOPED_TRACE(testing::Message() << "op " << ops[k]);
    Words want(each);
    for (size_t i = 0; i < each; ++i) want[i] = ar_get_u32(out, k * each + i);
    EXPECT_EQ(want, got[k]);
  }
}

// Divide always runs 3 Newton iterations, even when the round-mode field
// says otherwise: the same quotients as a tensor-arithmetic divide with 3.
TEST(VectorCorrelationSimulator, DivideRunsThreeIterations) {
  ArEnv env;
  std::mt19937 rng(5);
  Words a(4), b(4);
  for (uint32_t& v : a) v = random_float(rng, FP32, 4);
  for (uint32_t& v : b) v = random_float(rng, FP32, 4);
  ar_put_words(a, 1, 1, 1, 4, 0x0, FP32);
  ar_put_words(b, 1, 1, 1, 4, 0x1000, FP32);
  // With the simulator off the encoder only records the command, so its words can be changed
  // before they are executed. It must be on again before the direct call below.
  forbid_atomic_cmodel();
  atomic_vector_correlation_gen_cmd(0x0, 0x1000, 0x2000, 4, 4, 4, 4, AR_DIV, FP32, FP32, FP32, 0, 0,
                                    0, 0, env.node);
  use_atomic_cmodel();
  // Guards the write to word 1 that follows and confirms that exactly one command was recorded.
  ASSERT_EQ(12u, env.bdc_buf.size());
  env.bdc_buf[1] &= ~(7u << 20);  // round-mode field 0: one iteration if it were read
  cmodel_call_atomic(0, env.bdc_buf.data(), ENGINE_BD);
  const Words got = ar_get_words(4, 1, 1, 4, 0x2000, FP32);

  // Spells out the outer pairing for an elementwise divide: a[i] repeated four times against the
  // whole of b puts a[i] / b[j] at index 4 * i + j, the order of the correlation result.
  Words a_full, b_full;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) a_full.push_back(a[i]), b_full.push_back(b[j]);
  ar_put_words(a_full, 1, 1, 1, 16, 0x4000, FP32);
  ar_put_words(b_full, 1, 1, 1, 16, 0x5000, FP32);
  const int zero[4] = {0, 0, 0, 0}, ss[3] = {0, 0, 0};
  auto divide = [&](int iter) {
    atomic_tensor_arithmetic_div_gen_cmd(0x4000, 0x5000, 0x6000, 1, 1, 1, 16, zero, zero, zero, 0,
                                         0, ss, iter, env.node);
    return ar_get_words(1, 1, 1, 16, 0x6000, FP32);
  };
  EXPECT_EQ(divide(3), got);
  // Shows that these operands can tell the iteration counts apart. Without it the equality above
  // could hold for any count.
  EXPECT_NE(divide(1), got);
}

// ---- system commands and the lane mask ----

class LaneMask : public testing::Test {
 protected:
  // The mask and its two valid flags are kept outside ArEnv, so a long-term mask would carry over
  // into later tests. This also runs after a failed assertion.
  void TearDown() override {
    set_lterm_valid(0);
    set_sterm_valid(0);
    set_lane_mask(~0ull);
  }
  // NPU i gets i at `addr` through the next tensor-engine command; the other
  // NPUs keep 0xFF.
  static Words npu_indices(cmd_id_node* node, uint32_t addr) {
    // NPU indices run from 0 to 63, so 0xFF cannot be mistaken for one, and a lane that was masked
    // off still shows it.
    ar_put_words(Words(64, 0xFF), 1, 64, 1, 1, addr, INT8);
    atomic_sequence_generate_gen_cmd(addr, 64, 1, INT8, AR_NPU_IDX_GEN, node);
    return ar_get_words(1, 64, 1, 1, addr, INT8);
  }
  static Words expect_lanes(uint64_t mask) {
    Words w(64);
    // For mask 0x5 this gives 0, 0xFF, 2 and then 0xFF up to the end.
    for (int i = 0; i < 64; ++i) w[i] = (mask >> i) & 1 ? static_cast<uint32_t>(i) : 0xFFu;
    return w;
  }
};

TEST_F(LaneMask, ShortTermMaskRestrictsOnlyTheNextCommand) {
  ArEnv env;
  // Lanes 0, 2 and 63, which takes in both ends of the mask and both of its 32-bit words. Mode 2
  // takes the mask from the argument, and the 1 before the 0 selects the short-term mask.
  atomic_sys_swr_gen_cmd(0, 0, 0x8000000000000005ull, 1, 0, 2, env.node);
  EXPECT_EQ(expect_lanes(0x8000000000000005ull), npu_indices(env.node, 0x100));
  EXPECT_EQ(expect_lanes(~0ull), npu_indices(env.node, 0x140));
}

TEST_F(LaneMask, LongTermMaskStaysUntilCleared) {
  ArEnv env;
  atomic_sys_swr_gen_cmd(0, 0, 0x3, 0, 1, 2, env.node);
  EXPECT_EQ(expect_lanes(0x3), npu_indices(env.node, 0x100));
  EXPECT_EQ(expect_lanes(0x3), npu_indices(env.node, 0x140));
  // Passes the same mask with both valid flags 0: the flags end the restriction, whatever the mask
  // value is.
  atomic_sys_swr_gen_cmd(0, 0, 0x3, 0, 0, 2, env.node);
  EXPECT_EQ(expect_lanes(~0ull), npu_indices(env.node, 0x180));
}

TEST_F(LaneMask, MaskFromBytesInOneNpuOrOnePerNpu) {
  ArEnv env;
  Words bytes(64, 0);
  // A nonzero byte enables its lane whatever its value: bytes 1 and 5 give 0x02 + 0x20 = 0x22.
  bytes[1] = 7, bytes[5] = 0x80;
  ar_put_words(bytes, 1, 1, 1, 64, 0x400, INT8);
  // Mode 3 reads 64 bytes from a single NPU. The all-ones value argument would enable every lane
  // if it were used, so the expectation also shows that it is ignored.
  atomic_sys_swr_gen_cmd(0x400, 0, ~0ull, 1, 0, 3, env.node);
  EXPECT_EQ(expect_lanes(0x22), npu_indices(env.node, 0x100));

  Words per_npu(64, 0);
  per_npu[2] = 1, per_npu[63] = 0xFF;
  ar_put_words(per_npu, 1, 64, 1, 1, 0x800, INT8, 1);
  // Mode 4 reads one byte at the same address in each NPU, and that byte decides for its own lane:
  // NPUs 2 and 63 give 0x8000000000000004.
  atomic_sys_swr_gen_cmd(0x800, 0, ~0ull, 1, 0, 4, env.node);
  EXPECT_EQ(expect_lanes(0x8000000000000004ull), npu_indices(env.node, 0x140));
}

}  // namespace
