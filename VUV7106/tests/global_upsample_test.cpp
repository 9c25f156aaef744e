// The global upsample and max-unpool kernels on the C model, through their
// backend entries: nearest upsample against PyTorch's interpolate, and max
// pooling with mask followed by max-unpool against max_pool2d with indices
// and max_unpool2d.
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
#include "tpu_kernel.h"

extern "C" int backend_api_upsample_global(const void* param, int param_size, cmd_id_node* node);
extern "C" int backend_api_upsamplemask_global(const void* param, int param_size,
                                               cmd_id_node* node);
extern "C" int backend_api_pooling_global(const void* param, int param_size,
                                          const local_tensor_spec* in, const local_tensor_spec* out,
                                          cmd_id_node* node);

namespace {

using namespace global_kernel_test;

// The records as the core library lays them out.
#pragma pack(push, 1)
struct UpsampleRecord {
  uint64_t input_addr, output_addr;
  int32_t n, c, h, w, size, if_relu, dtype, reserved;
};
struct UnpoolRecord {
  uint64_t bottom_addr, mask_addr, top_addr;
  int32_t n, c, bottom_h, bottom_w, top_c, top_h, top_w, reserved;
};
#pragma pack(pop)
static_assert(sizeof(UpsampleRecord) == 48, "upsample record: 48 bytes");
static_assert(sizeof(UnpoolRecord) == 56, "max-unpool record: 56 bytes");

const char kOracle[] = R"PY(
import torch
import torch.nn.functional as F

TYPES = {0: np.float32, 1: np.float16, 2: np.int8, 3: np.uint8, 4: np.int16}
fails = []
for d in sorted(x for x in os.listdir('.') if x.startswith('case')):
    p = params(d)
    name = open(os.path.join(d, 'name.txt')).read()
    t = TYPES[p['dtype']]
    if p['kind'] == 0:
        x = rd(d, 'x.raw', t).astype(np.float64).reshape(p['n'], p['c'], p['h'], p['w'])
        y = F.interpolate(torch.from_numpy(x), scale_factor=p['size'], mode='nearest').numpy()
        if p['relu'] and p['dtype'] in (0, 1, 2, 4):
            y = np.maximum(y, 0)
        got = rd(d, 'y.raw', t).astype(np.float64)
    else:
        x = rd(d, 'x.raw', np.float32).astype(np.float64).reshape(p['n'], p['c'], p['h'], p['w'])
        k = (p['kh'], p['kw'])
        pooled, idx = F.max_pool2d(torch.from_numpy(x), k, k, return_indices=True)
        y = F.max_unpool2d(pooled, idx, k, k, output_size=(p['th'], p['tw'])).numpy()
        got = rd(d, 'y.raw', np.float32).astype(np.float64)
    if got.size != y.size:
        fails.append('%s: %d values instead of %d' % (name, got.size, y.size))
        continue
    got = got.reshape(y.shape)
    if not np.array_equal(got, y):
        b = np.argwhere(got != y)[0]
        fails.append('%s: %d differ, first at %s: got %r want %r' % (
            name, (got != y).sum(), b, got[tuple(b)], y[tuple(b)]))
open('fails.txt', 'w').write('\n'.join(fails))
)PY";

int type_size(int code) { return code == 2 || code == 3 ? 1 : code == 0 ? 4 : 2; }

std::vector<uint8_t> bytes_at(uint64_t a, size_t n) {
  const auto* p = static_cast<const uint8_t*>(tpu_global_mem_addr(a));
  return std::vector<uint8_t>(p, p + n);
}

uint64_t after(uint64_t a, size_t n) { return (a + n + 4095) / 4096 * 4096; }

class GlobalUpsample : public OnCmodel {
 protected:
  void write_case(const OracleDir& dir, int index, const char* name, const std::string& params,
                  const std::vector<uint8_t>& x, const std::vector<uint8_t>& y) {
    const std::string cd = oracle_case_dir(index);
    ASSERT_EQ(0, mkdir(dir.path(cd).c_str(), 0700));
    dir.write(cd + "x.raw", x);
    dir.write(cd + "y.raw", y);
    dir.write_text(cd + "name.txt", name);
    dir.write_text(cd + "params.txt", params);
  }
};

TEST_F(GlobalUpsample, UpsampleAndMaxUnpoolMatchTorch) {
  REQUIRE_NUMPY();
  if (!python_torch_available()) GTEST_SKIP() << "torch is not available for " QY_TEST_PYTHON;
  struct UpCase {
    const char* name;
    int n, c, h, w, size, relu, dtype;
  };
  // clang-format off
  const UpCase ups[] = {
      {"FP32 by 2, fits whole",                 2, 3,   5,   7, 2, 0, kF32},
      {"FP32 by 3 with relu",                   1, 70,  4,   6, 3, 1, kF32},
      {"INT8 by 2 with relu",                   1, 9,   6,   6, 2, 1, 2},
      {"UINT8 by 2, relu flag ignored",         1, 9,   6,   6, 2, 1, 3},
      {"FP16 large plane, row sections",        1, 2, 120, 200, 2, 1, kF16},
      {"FP32 65 planes, channel sections",      1, 65, 40,  50, 2, 0, kF32},
      {"INT16 wide rows, column sections",      1, 1,   3, 6000, 4, 1, 4},
  };
  // clang-format on
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  std::mt19937 rng(121);
  int index = 0;
  for (const UpCase& c : ups) {
    const size_t xn = size_t(c.n) * c.c * c.h * c.w, yn = xn * c.size * c.size;
    const int es = type_size(c.dtype);
    const uint64_t xa = tpu_global_mem_get_start_addr(), ya = after(xa, xn * es);
    ASSERT_LE(ya + yn * es - xa, cmodel_get_global_mem_size(0)) << c.name;
    std::vector<uint8_t> x(xn * es);
    std::uniform_int_distribution<int> byte(0, 255);
    if (c.dtype == kF32 || c.dtype == kF16) {
      put_raw(xa, exact_values(rng, xn), c.dtype);
    } else {
      for (auto& b : x) b = static_cast<uint8_t>(byte(rng));
      std::memcpy(tpu_global_mem_addr(xa), x.data(), x.size());
    }
    x = bytes_at(xa, xn * es);
    std::memset(tpu_global_mem_addr(ya), 0xEE, yn * es);
    const UpsampleRecord rec{xa, ya, c.n, c.c, c.h, c.w, c.size, c.relu, c.dtype, 0};
    cmd_id_node node{};
    EXPECT_EQ(0, backend_api_upsample_global(&rec, sizeof(rec), &node)) << c.name;
    char p[200];
    snprintf(p, sizeof(p), "kind 0\nn %d\nc %d\nh %d\nw %d\nsize %d\nrelu %d\ndtype %d\n", c.n, c.c,
             c.h, c.w, c.size, c.relu, c.dtype);
    ASSERT_NO_FATAL_FAILURE(write_case(dir, index++, c.name, p, x, bytes_at(ya, yn * es)));
  }

  struct UnpoolCase {
    const char* name;
    int n, c, h, w, kh, kw;
  };
  // clang-format off
  const UnpoolCase unpools[] = {
      {"2x2 windows",                           2, 3,   8,   8, 2, 2},
      {"3x2 windows, odd top plane",            1, 5,  10,   7, 3, 2},
      {"several items per slice, 70 channels",  3, 70,  6,   6, 2, 2},
      {"top plane in row steps",                1, 2, 160, 150, 2, 2},
  };
  // clang-format on
  for (const UnpoolCase& c : unpools) {
    const int oh = c.h / c.kh, ow = c.w / c.kw;
    const size_t xn = size_t(c.n) * c.c * c.h * c.w, pn = size_t(c.n) * c.c * oh * ow;
    const uint64_t xa = tpu_global_mem_get_start_addr(), pa = after(xa, xn * 4),
                   ma = after(pa, pn * 4), ta = after(ma, pn * 4);
    ASSERT_LE(ta + xn * 4 - xa, cmodel_get_global_mem_size(0)) << c.name;
    std::uniform_int_distribution<int> v(-6, 6);
    std::vector<float> xv(xn);
    for (auto& e : xv) e = static_cast<float>(v(rng)) / 4.0f;
    put_raw(xa, xv, kF32);
    pooling_common_spec_t rec;
    std::memset(&rec, 0, sizeof(rec));
    rec.kh = rec.stride_h = c.kh;
    rec.kw = rec.stride_w = c.kw;
    rec.dh = rec.dw = 1;
    rec.with_mask = 1;
    const local_tensor_spec in[1] = {tensor(xa, kF32, {c.n, c.c, c.h, c.w})};
    const local_tensor_spec out[2] = {tensor(pa, kF32, {c.n, c.c, oh, ow}),
                                      tensor(ma, kF32, {c.n, c.c, oh, ow})};
    cmd_id_node node{};
    EXPECT_EQ(0, backend_api_pooling_global(&rec, sizeof(rec), in, out, &node)) << c.name;
    std::memset(tpu_global_mem_addr(ta), 0xEE, xn * 4);
    const UnpoolRecord un{pa, ma, ta, c.n, c.c, oh, ow, c.c, c.h, c.w, 0};
    EXPECT_EQ(0, backend_api_upsamplemask_global(&un, sizeof(un), &node)) << c.name;
    char p[200];
    snprintf(p, sizeof(p), "kind 1\nn %d\nc %d\nh %d\nw %d\nkh %d\nkw %d\nth %d\ntw %d\ndtype 0\n",
             c.n, c.c, c.h, c.w, c.kh, c.kw, c.h, c.w);
    ASSERT_NO_FATAL_FAILURE(
        write_case(dir, index++, c.name, p, bytes_at(xa, xn * 4), bytes_at(ta, xn * 4)));
  }
  ASSERT_TRUE(dir.run(kOracle)) << "the oracle failed";
  const std::vector<char> text = dir.read<char>("fails.txt");
  EXPECT_EQ("", std::string(text.begin(), text.end()));
}

// A mask position outside its window leaves the whole window 0; a size of
// 0 is refused by the upsample.
TEST_F(GlobalUpsample, StrayMaskAndZeroSize) {
  const uint64_t pa = tpu_global_mem_get_start_addr(), ma = pa + 4096, ta = ma + 4096;
  const std::vector<float> pooled = {5.0f, 6.0f}, mask = {1.0f, 0.0f};  // second one strays
  put_raw(pa, pooled, kF32);
  put_raw(ma, mask, kF32);
  std::memset(tpu_global_mem_addr(ta), 0xEE, 8 * 4);
  const UnpoolRecord un{pa, ma, ta, 1, 1, 1, 2, 1, 2, 4, 0};
  cmd_id_node node{};
  EXPECT_EQ(0, backend_api_upsamplemask_global(&un, sizeof(un), &node));
  std::vector<float> top(8);
  std::memcpy(top.data(), tpu_global_mem_addr(ta), top.size() * 4);
  EXPECT_EQ((std::vector<float>{0, 5, 0, 0, 0, 0, 0, 0}), top);

  const UpsampleRecord rec{pa, ta, 1, 1, 2, 2, 0, 0, 0, 0};
  EXPECT_EXIT(IN_CHILD(backend_api_upsample_global(&rec, sizeof(rec), &node)),
              testing::ExitedWithCode(233), "nodechip_upsample: Assertion \"size > 0\" failed");
}

}  // namespace
