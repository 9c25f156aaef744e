// Float-scale requantisation through backend_api_requant_float_global on
// the C model against numpy: per tensor and per channel, with N and H
// slices.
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

extern "C" int backend_api_requant_float_global(const void* param, int param_size,
                                                cmd_id_node* node);

namespace {

using namespace global_kernel_test;

struct RqCase {
  const char* name;
  int n, c, h, w;
  int out_type;  // 2 INT8, 3 UINT8, 4 INT16
  int per_channel;
  float scale, offset;
  int round;  // 3 half to even, 9 down
};

const char kOracle[] = R"PY(
fails = []
LIM = {2: (-128, 127, np.int8), 3: (0, 255, np.uint8), 4: (-32768, 32767, np.int16)}
for d in sorted(x for x in os.listdir('.') if x.startswith('case')):
    p = params(d)
    name = open(os.path.join(d, 'name.txt')).read()
    x = rd(d, 'in.f32', np.float32).reshape(p['n'], p['c'], -1)
    if p['pc']:
        t = rd(d, 'table.i32', np.int32).reshape(-1, 2)
        sc = t[:, 0].view(np.float32).reshape(1, -1, 1)
        off = t[:, 1].astype(np.int64).reshape(1, -1, 1)
    else:
        sc = np.float32(rd(d, 'scale.f32', np.float32)[0])
        off = p['offset']
    y = x * sc
    y = (np.rint(y) if p['round'] == 3 else np.floor(y)).astype(np.int64) + off
    lo, hi, dt = LIM[p['out']]
    want = np.clip(y, lo, hi).reshape(-1)
    got = rd(d, 'got.raw', dt).astype(np.int64)
    bad = got != want
    if bad.any():
        i = np.argwhere(bad)[0][0]
        fails.append('%s: %d of %d differ, first at %d: got %d want %d' % (name, bad.sum(), bad.size, i, got[i], want[i]))
open('fails.txt', 'w').write('\n'.join(fails))
)PY";

class GlobalRequant : public testing::Test {
 protected:
  void SetUp() override {
    ensure_cmodel();
    set_cur_nodechip_idx(0);
    reset_kernel_node();
  }
  void TearDown() override { reset_kernel_node(); }
};

// clang-format off
TEST_F(GlobalRequant, FloatScaleMatchesNumpy) {
  REQUIRE_NUMPY();
  const RqCase cases[] = {
      // name                                   n    c    h    w   out pc scale    offset round
      {"per tensor INT8, offset 3.7 counts 3",   2,   3,   5,   7,  2, 0, 0.0371f, 3.7f,  3},
      {"per tensor UINT8, rounding down",        1,  70,   9,  11,  3, 0, 0.25f,   -2.f,  9},
      {"per channel INT16, 70 channels",         3,  70,   4,   5,  4, 1, 0.f,     0.f,   3},
      {"N slices",                              60,  64,  16,  16,  2, 0, 0.5f,    1.f,   3},
      {"H slices of a large plane",              1,  64, 200, 150,  2, 0, 0.125f,  0.f,   9},
      {"H slices per channel",                   1,   5, 200, 333,  3, 1, 0.f,     0.f,   3},
  };
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  std::mt19937 rng(107);
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    const RqCase& c = cases[i];
    const size_t count = size_t(c.n) * c.c * c.h * c.w;
    std::uniform_int_distribution<int> v(-3000, 3000);
    std::vector<float> x(count);
    for (auto& e : x) e = static_cast<float>(v(rng));
    std::vector<int32_t> table;
    std::uniform_int_distribution<int> s(1, 40), o(-20, 20);
    for (int k = 0; k < c.c; ++k) {
      const float sc = (k % 3 == 1 ? -1.f : 1.f) * static_cast<float>(s(rng)) / 256.f;
      int32_t bits;
      std::memcpy(&bits, &sc, 4);
      table.push_back(bits);
      table.push_back(o(rng));
    }
    const uint64_t in = tpu_global_mem_get_start_addr();
    const uint64_t out = (in + count * 4 + 255) / 256 * 256;
    const uint64_t tab = (out + count * 2 + 255) / 256 * 256;
    ASSERT_LE(tab + table.size() * 4 - in, cmodel_get_global_mem_size(0));
    std::memcpy(tpu_global_mem_addr(in), x.data(), count * 4);
    std::memcpy(tpu_global_mem_addr(tab), table.data(), table.size() * 4);
    requant_fp_param_t rec;
    std::memset(&rec, 0, sizeof(rec));
    rec.input_addr = in;
    rec.output_addr = out;
    rec.requant_addr = c.per_channel ? tab : 0;
    rec.input_n = c.n;
    rec.input_c = c.c;
    rec.input_h = c.h;
    rec.input_w = c.w;
    rec.is_perchannel = c.per_channel;
    rec.scale_val = c.scale;
    rec.offset_val = c.offset;
    rec.input_dtype = 0;
    rec.output_dtype = c.out_type;
    rec.mode = 0;
    rec.round_mode = c.round;
    cmd_id_node node{};
    EXPECT_EQ(0, backend_api_requant_float_global(&rec, sizeof(rec), &node)) << c.name;
    const std::string cd = oracle_case_dir(int(i));
    ASSERT_EQ(0, mkdir(dir.path(cd).c_str(), 0700));
    dir.write(cd + "in.f32", x);
    dir.write(cd + "table.i32", table);
    dir.write(cd + "scale.f32", std::vector<float>{c.scale});
    const int os = c.out_type == 4 ? 2 : 1;
    const auto* yp = static_cast<const uint8_t*>(tpu_global_mem_addr(out));
    dir.write(cd + "got.raw", std::vector<uint8_t>(yp, yp + count * os));
    dir.write_text(cd + "name.txt", c.name);
    dir.write_text(cd + "params.txt", "n " + std::to_string(c.n) + "\nc " + std::to_string(c.c) +
                   "\npc " + std::to_string(c.per_channel) + "\noffset " + std::to_string(int(c.offset)) +
                   "\nround " + std::to_string(c.round) + "\nout " + std::to_string(c.out_type) + "\n");
  }
  ASSERT_TRUE(dir.run(kOracle)) << "the oracle failed";
  const std::vector<char> text = dir.read<char>("fails.txt");
  EXPECT_EQ("", std::string(text.begin(), text.end()));
}
// clang-format on

}  // namespace
