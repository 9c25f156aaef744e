// The quantised divide on the C model: INT32 and UINT32 dividends by a
// constant, FP32 quotients and both roundings, through the global pipeline
// (one element to many chunks, checked for parallel-section races) and
// through the local entry, against a Python model of the chip's steps;
// and its refusals.
#include <gtest/gtest.h>
#include <sys/stat.h>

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
#include "quant_div_cast_records.h"
#include "tpu_kernel.h"

namespace {

// The dividend is widened to float32 toward zero, divided (the chip's
// divider is within a few ulps of the true quotient), then kept (mode 0),
// given 0.5 and truncated (mode 1) or rounded half away from zero (mode 2);
// a rounded result must lie between the roundings of the quotient's bounds.
const char kOracle[] = R"PY(
REL = 2.0 ** -20  # the divider: a Newton reciprocal, within a few ulps

def rnd(v, mode):
    if mode == 1:
        return np.trunc((v.astype(np.float32) + np.float32(0.5)).astype(np.float64))
    return np.sign(v) * np.floor(np.abs(v) + 0.5)

fails = []
for d in sorted(x for x in os.listdir('.') if x.startswith('case')):
    p = params(d)
    name = open(os.path.join(d, 'name.txt')).read()
    x = rd(d, 'x.raw', np.uint32 if p['unsigned'] else np.int32).astype(np.float64)
    f = x.astype(np.float32)
    over = np.abs(f.astype(np.float64)) > np.abs(x)
    f[over] = np.nextafter(f[over], np.float32(0))
    q = f.astype(np.float64) / p['divisor']
    lo, hi = q - np.abs(q) * REL, q + np.abs(q) * REL
    mode = p['mode']
    if mode == 0:
        got = rd(d, 'y.raw', np.float32).astype(np.float64)
        bad = (got < lo) | (got > hi)
    else:
        got = rd(d, 'y.raw', np.uint32 if p['out_unsigned'] else np.int32).astype(np.float64)
        a, b = (0, 2.0**32 - 1) if p['out_unsigned'] else (-2.0**31, 2.0**31 - 1)
        r_lo = np.clip(rnd(lo, mode), a, b)
        r_hi = np.clip(rnd(hi, mode), a, b)
        bad = (got < np.minimum(r_lo, r_hi)) | (got > np.maximum(r_lo, r_hi))
    if bad.any():
        i = np.argwhere(bad)[0][0]
        fails.append('%s: %d differ, first at %d: x %r got %r want about %r' % (
            name, int(bad.sum()), i, x[i], got[i], q[i]))
open('fails.txt', 'w').write('\n'.join(fails))
)PY";

struct DivCase {
  const char* name;
  bool local;  // through the local entry, else the global kernel
  size_t count;
  int32_t divisor;
  int mode;
  data_type_t in, out;
  std::vector<int32_t> head = {};  // results of the dividends 7, -7 and 5 (empty: unchecked)
};

class GlobalQuantDiv : public OnCmodel {};

std::vector<uint8_t> bytes_at(uint64_t addr, size_t n) {
  const auto* p = static_cast<const uint8_t*>(tpu_global_mem_addr(addr));
  return std::vector<uint8_t>(p, p + n);
}

local_tensor_spec spec(uint64_t addr, int dtype, std::vector<int> shape, void* host = nullptr) {
  local_tensor_spec t;
  std::memset(&t, 0, sizeof(t));
  t.addr = addr;
  t.dtype = dtype;
  t.dims = static_cast<int>(shape.size());
  for (size_t i = 0; i < shape.size(); ++i) t.shape[i] = shape[i];
  t.host_data = host;
  return t;
}

constexpr int kWqInt32 = 6, kWqUint32 = 7, kWqFp32 = 0;

int wq_of(data_type_t t) { return t == DT_INT32 ? kWqInt32 : t == DT_UINT32 ? kWqUint32 : kWqFp32; }

TEST_F(GlobalQuantDiv, MatchesTheModelOfItsSteps) {
  // clang-format off
  const DivCase cases[] = {
      // name                                     local  count   div  mode in        out
      {"one element, FP32 quotient",              false, 1,        2, 0, DT_INT32,  DT_FP32},
      {"INT32 plus a half, truncated",            false, 1000,     2, 1, DT_INT32,  DT_INT32, {4, -3, 3}},
      {"INT32 half away from zero, many chunks",  false, 70000,   -2, 2, DT_INT32,  DT_INT32, {-4, 4, -3}},
      {"INT32 half away from zero by 2",          false, 5,        2, 2, DT_INT32,  DT_INT32, {4, -4, 3}},
      {"UINT32 by 7 into UINT32",                 false, 20000,    7, 2, DT_UINT32, DT_UINT32},
      {"UINT32 FP32 quotient",                    false, 333,     -3, 0, DT_UINT32, DT_FP32},
      {"local, INT32 by -5, plus a half",         true,  2 * 70 * 3 * 5, -5, 1, DT_INT32, DT_INT32},
      {"local, UINT32 by 3 into INT32",           true,  1 * 8 * 4 * 4,   3, 2, DT_UINT32, DT_INT32},
  };
  // clang-format on
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  std::mt19937 rng(164);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const DivCase& c = cases[i];
    reset_kernel_node();
    std::vector<uint32_t> x(c.count);
    std::uniform_int_distribution<int64_t> small(-1000, 1000), wide(INT32_MIN, INT32_MAX);
    for (size_t k = 0; k < c.count; ++k) {
      int64_t v = k % 3 == 0 ? wide(rng) : small(rng);
      if (k < 3) v = (k == 0 ? 7 : k == 1 ? -7 : 5);  // the boundary quotients
      if (c.in == DT_UINT32 && v < 0) v = -v;
      x[k] = static_cast<uint32_t>(v);
    }
    const uint64_t xa = tpu_global_mem_get_start_addr();
    const uint64_t ya = xa + ((c.count * 4 + 4095) / 4096) * 4096;
    std::memcpy(tpu_global_mem_addr(xa), x.data(), c.count * 4);
    std::memset(tpu_global_mem_addr(ya), 0xEE, c.count * 4);
    std::vector<std::string> conflicts;
    if (!c.local) {
      ParallelSectionChecker checker;
      nodechip_quant_div(xa, ya, c.divisor, c.count, c.mode, c.in, c.out);
      conflicts = checker.conflicts();
    } else {
      // Dividend at 0, quotient at 64 KiB, scratch at 128 KiB of every NPU.
      const int n = c.count == 2 * 70 * 3 * 5 ? 2 : 1, ch = n == 2 ? 70 : 8;
      const dim4 s{n, ch, static_cast<int>(c.count) / (n * ch) / (n == 2 ? 5 : 4), n == 2 ? 5 : 4};
      tpu_gdma_cpy_S2L(0, xa, &s, nullptr, nullptr, c.in);
      int32_t d = c.divisor;
      const local_tensor_spec in[2] = {spec(0, wq_of(c.in), {s.n, s.c, s.h, s.w}),
                                       spec(0, kWqInt32, {}, &d)};
      const local_tensor_spec out[1] = {spec(0x10000, wq_of(c.out), {s.n, s.c, s.h, s.w})};
      quant_div_local_spec_t rec{{c.mode, wq_of(c.out)}, 0x20000};
      local_sec_info sec;
      std::memset(&sec, 0, sizeof(sec));
      sec.n_slice = s.n;
      sec.d_slice = 1;
      sec.h_slice = s.h;
      sec.w_slice = s.w;
      api_quant_div_local(&sec, in, out, &rec);
      tpu_gdma_cpy_L2S(ya, 0x10000, &s, nullptr, nullptr, c.out);
    }
    if (!conflicts.empty()) ADD_FAILURE() << c.name << ": " << conflicts.front();
    // Quotients on a rounding boundary, with their one answer.
    for (size_t k = 0; k < c.head.size(); ++k) {
      int32_t got;
      std::memcpy(&got, static_cast<const uint8_t*>(tpu_global_mem_addr(ya)) + 4 * k, 4);
      EXPECT_EQ(c.head[k], got) << c.name << ", element " << k;
    }
    const std::string cd = oracle_case_dir(static_cast<int>(i));
    ASSERT_EQ(0, mkdir(dir.path(cd).c_str(), 0700));
    dir.write(cd + "x.raw", x);
    dir.write(cd + "y.raw", bytes_at(ya, c.count * 4));
    dir.write_text(cd + "name.txt", c.name);
    dir.write_text(cd + "params.txt", "unsigned " + std::to_string(c.in == DT_UINT32) +
                                          "\nout_unsigned " + std::to_string(c.out == DT_UINT32) +
                                          "\ndivisor " + std::to_string(c.divisor) + "\nmode " +
                                          std::to_string(c.mode) + "\n");
  }
  ASSERT_TRUE(dir.run(kOracle)) << "the oracle failed";
  const std::vector<char> text = dir.read<char>("fails.txt");
  EXPECT_EQ("", std::string(text.begin(), text.end()));
}

// Each refusal ends the process with its line.
TEST_F(GlobalQuantDiv, RefusalsNameTheirCause) {
  const dim4 s{1, 2, 2, 2};
  for (int mode : {-1, 3}) {
    EXPECT_EXIT(IN_CHILD(forbid_atomic_cmodel_assert(); nodechip_quant_div_local(
                             0, 0x10000, 0x20000, 2, &s, mode, DT_INT32, DT_INT32)),
                testing::ExitedWithCode(kAssertStatus),
                "quantised divide: quant_mode -?[0-9] is not 0, 1 or 2\n")
        << mode;
  }
  EXPECT_EXIT(IN_CHILD(nodechip_quant_div_local(0, 0x10000, 0x20000, 2, &s, 0, DT_INT32, DT_INT32)),
              testing::ExitedWithCode(kAssertStatus),
              "nodechip_quant_div_local: [0-9]+: \\(quant_mode == 0 && out_dtype == DT_FP32\\) "
              "\\|\\| \\(quant_mode != 0 && out_dtype != DT_FP32\\)\nASSERT info: none.\n");
  // The divisor's descriptor: its type, then its host copy, even with the
  // switch off (a null host copy is never read).
  int32_t d = 2;
  quant_div_global_spec_t rec{{1, kWqInt32}};
  const uint64_t base = tpu_global_mem_get_start_addr();
  const local_tensor_spec out[1] = {spec(base + 4096, kWqInt32, {4})};
  const local_tensor_spec int16_divisor[2] = {spec(base, kWqInt32, {4}), spec(0, 4, {}, &d)};
  EXPECT_EXIT(IN_CHILD(api_quant_div_global(int16_divisor, out, &rec)),
              testing::ExitedWithCode(kAssertStatus),
              "api_quant_div_global: [0-9]+: ins\\[1\\].dtype == WQ_DTYPE_INT32\n");
  const local_tensor_spec no_host[2] = {spec(base, kWqInt32, {4}), spec(0, kWqInt32, {})};
  EXPECT_EXIT(IN_CHILD(forbid_atomic_cmodel_assert(); api_quant_div_global(no_host, out, &rec)),
              testing::ExitedWithCode(kAssertStatus),
              "api_quant_div_global: [0-9]+: ins\\[1\\].host_data\n");
}

}  // namespace
