// The local reshape on the C model: the slice (n, c, h, w) copied so that
// reading the output buffer with regrouped spatial extents gives numpy's
// reshape of the input, for 4-, 2- and 1-byte elements.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "backend_kernels.h"
#include "backend_test_util.h"
#include "conv_mm_test_util.h"
#include "kernel_test_util.h"
#include "layer_param_records.h"
#include "local_sim_test_util.h"
#include "tpu_kernel.h"

namespace {

constexpr uint32_t IN = 0x0, OUT = 0x10000;

class ReshapeLocalSim : public OnCmodel {};

struct ReshapeCase {
  const char* what;
  data_type_t dt;
  dim4 full;   // the input descriptor's shape
  dim4 slice;  // n, h and w of the slice (c from the descriptor)
  dim4 out;    // the slice's elements regrouped: same n and c, h*w kept
};

TEST_F(ReshapeLocalSim, OutputReadRegroupedEqualsNumpyReshape) {
  REQUIRE_NUMPY();
  const ReshapeCase cases[] = {
      {"fp32 whole tensor, 70 channels", DT_FP32, {2, 70, 4, 6}, {2, 70, 4, 6}, {2, 70, 3, 8}},
      {"fp32 to one row", DT_FP32, {1, 3, 5, 7}, {1, 3, 5, 7}, {1, 3, 1, 35}},
      {"fp16 slice of n and h", DT_FP16, {4, 65, 6, 5}, {2, 65, 3, 5}, {2, 65, 5, 3}},
      {"int8 to a column", DT_INT8, {3, 130, 2, 9}, {3, 130, 2, 9}, {3, 130, 18, 1}},
  };
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  std::mt19937 rng(63);
  std::vector<std::vector<uint32_t>> got(std::size(cases));
  std::string script = "import numpy as np\n";
  for (size_t k = 0; k < std::size(cases); ++k) {
    const ReshapeCase& c = cases[k];
    SCOPED_TRACE(c.what);
    const dim4 s{c.slice.n, c.full.c, c.slice.h, c.slice.w};
    const size_t count = static_cast<size_t>(s.n) * s.c * s.h * s.w;
    const uint32_t mask = tpu_data_type_size(c.dt) == 4   ? 0xFFFFFFFFu
                          : tpu_data_type_size(c.dt) == 2 ? 0xFFFFu
                                                          : 0xFFu;
    std::vector<uint32_t> raws(count);
    for (auto& r : raws) r = rng() & mask;
    put_raw(IN, s, 0, c.dt, raws);
    // Whatever the output buffer held before is overwritten.
    put_raw(OUT, s, 0, c.dt, std::vector<uint32_t>(count, 0x5Au & mask));

    reshape_spec_t p{};
    p.new_dims = 4;
    local_sec_info sec{};
    sec.n_slice = c.slice.n;
    sec.d_slice = 1;
    sec.h_slice = c.slice.h;
    sec.w_slice = c.slice.w;
    local_tensor_spec in{}, out{};
    in.addr = IN;
    in.dtype = wq_of(c.dt);
    in.dims = 4;
    const int shape[4] = {c.full.n, c.full.c, c.full.h, c.full.w};
    std::copy(shape, shape + 4, in.shape);
    out = in;
    out.addr = OUT;
    api_reshape_local(&sec, &in, &out, &p);
    got[k] = get_raw(OUT, c.out, c.dt);

    const std::string n = std::to_string(k);
    dir.write("x" + n + ".u32", raws);
    script += "np.fromfile('x" + n + ".u32', np.uint32).reshape(" + std::to_string(s.n) + ", " +
              std::to_string(s.c) + ", " + std::to_string(s.h) + ", " + std::to_string(s.w) +
              ").reshape(" + std::to_string(c.out.n) + ", " + std::to_string(c.out.c) + ", " +
              std::to_string(c.out.h) + ", " + std::to_string(c.out.w) + ").tofile('y" + n +
              ".u32')\n";
  }
  ASSERT_TRUE(dir.run(script.c_str()));
  for (size_t k = 0; k < std::size(cases); ++k) {
    const std::vector<uint32_t> want = dir.read<uint32_t>("y" + std::to_string(k) + ".u32");
    EXPECT_EQ(got[k], want) << cases[k].what;
  }
}

}  // namespace
