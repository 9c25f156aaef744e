// Layer groups and single global layers of dynamic-run IR run by the
// interpreter on the C model with the real kernels, against PyTorch
// (dynamic_cmodel_cases.py packs the streams and computes the results),
// and the output rules of the global controls on their own.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../../tools/tests/oracle_cache.h"
#include "backend_test_util.h"
#include "conv_mm_test_util.h"
#include "dynamic_runtime.h"
#include "dynamic_stream_util.h"
#include "kernel_test_util.h"
#include "tpu_kernel.h"

namespace {

using dyn_test::net_tensor;
using dyn_test::stream;

const std::string& cases_dir() { return dyn_test::cmodel_cases_dir(); }

std::vector<float> read_f32(const std::string& path) {
  const std::string b = qyoracle::read_text(path);
  std::vector<float> v(b.size() / 4);
  if (!v.empty()) std::memcpy(v.data(), b.data(), v.size() * 4);
  return v;
}

struct Tensor {
  int dtype = 0;
  std::vector<int> shape;
  uint64_t offset = 0;
};

// Runs case `name` on the C model: net inputs, coefficients and outputs
// laid out in global memory, IR addresses offset by the memory's start.
class DynamicOnCmodel : public OnCmodel {
 protected:
  void run_case(const std::string& name) {
    const std::string dir = cases_dir();
    ASSERT_FALSE(dir.empty());
    const uint64_t g = tpu_global_mem_get_start_addr();
    std::istringstream txt(qyoracle::read_text(dir + "/" + name + ".txt"));
    std::vector<fw_fullnet_tensor_info_t> in;
    outs_.clear();
    for (std::string line; std::getline(txt, line);) {
      std::istringstream ls(line);
      std::string kind;
      int k;
      ls >> kind >> k;
      if (kind == "coef") {
        uint64_t off;
        ls >> off;
        put(g + off, read_f32(dir + "/" + name + ".coef" + std::to_string(k) + ".f32"));
        continue;
      }
      Tensor t;
      if (kind == "out") ls >> t.dtype;
      for (int d; ls >> d;) t.shape.push_back(d);
      if (kind == "in") {
        const uint64_t at = g + 0x100000ull * (k + 1);
        put(at, read_f32(dir + "/" + name + ".in" + std::to_string(k) + ".f32"));
        in.push_back(net_tensor(at, 0, t.shape));
      } else {
        t.offset = 0x800000ull + 0x100000ull * k;
        std::vector<float> zero(count(t.shape), 0.f);
        put(g + t.offset, zero);
        outs_.push_back(t);
      }
    }
    out_infos_.clear();
    for (const Tensor& t : outs_) out_infos_.push_back(net_tensor(g + t.offset, t.dtype, {}));
    const uint64_t limit = UINT64_MAX;
    nodechip_dynamic_fullnet_compile(dyn_test::stream_words(dir + "/" + name + ".bin").data(), 0,
                                     1, &limit, &g, g, static_cast<int>(in.size()), in.data(),
                                     static_cast<int>(out_infos_.size()), out_infos_.data(),
                                     nullptr, nullptr, nullptr);
    for (size_t k = 0; k < outs_.size(); ++k) {
      SCOPED_TRACE(name + " output " + std::to_string(k));
      const Tensor& t = outs_[k];
      const fw_fullnet_tensor_info_t& got = out_infos_[k];
      EXPECT_EQ(std::vector<int>(got.shape, got.shape + got.dims), t.shape) << "run-time shape";
      const std::vector<float> want =
          read_f32(dir + "/" + name + ".ref" + std::to_string(k) + ".f32");
      ASSERT_EQ(want.size(), count(t.shape));
      EXPECT_EQ(got.dtype, t.dtype);
      const void* raw = tpu_global_mem_addr(g + t.offset);
      int bad = 0;
      for (size_t i = 0; i < want.size(); ++i) {
        const float v = t.dtype == 6 ? static_cast<float>(static_cast<const int32_t*>(raw)[i])
                                     : static_cast<const float*>(raw)[i];
        if (!(std::fabs(v - want[i]) <= 1e-4f) && bad++ < 5)
          ADD_FAILURE() << "element " << i << ": " << v << ", torch " << want[i];
      }
      EXPECT_EQ(bad, 0);
    }
  }
  static size_t count(const std::vector<int>& s) {
    size_t n = 1;
    for (int d : s) n *= static_cast<size_t>(d);
    return n;
  }
  static void put(uint64_t addr, const std::vector<float>& v) {
    std::memcpy(tpu_global_mem_addr(addr), v.data(), v.size() * 4);
  }
  std::vector<Tensor> outs_;
  std::vector<fw_fullnet_tensor_info_t> out_infos_;
};

TEST_F(DynamicOnCmodel, ConvReluGroupWithHeightAndBatchSlicesMatchesTorch) {
  if (!python_torch_available()) GTEST_SKIP() << "torch is not available for " QY_TEST_PYTHON;
  run_case("conv_relu_group");
}

TEST_F(DynamicOnCmodel, StoreAndMoveIntoConcatOutputLandAtTheirChannel) {
  if (!python_torch_available()) GTEST_SKIP() << "torch is not available for " QY_TEST_PYTHON;
  run_case("store_concat");
  run_case("move_concat");
}

// The firmware API message of a dynamic run: the stream in global memory,
// one input of shape (0, 4) through a global ReLU, the output shapes
// written back; a message without regions is refused.
TEST_F(DynamicOnCmodel, ApiMessageRunsTheStreamAndWritesTheShapesBack) {
  const uint64_t g = tpu_global_mem_get_start_addr();
  const std::vector<uint32_t> ir = stream("param_start_v1");
  const uint64_t ir_at = g + 0x200000, in_at = g + 0x100000, out_at = g + 0x300000,
                 shape_at = g + 0x400000;
  std::memcpy(tpu_global_mem_addr(ir_at), ir.data(), ir.size() * 4);
  std::memset(tpu_global_mem_addr(shape_at), 0x5A, 80);
  auto message = [&](uint32_t regions) {
    std::vector<uint32_t> w;
    auto u64 = [&](uint64_t v) {
      w.push_back(static_cast<uint32_t>(v));
      w.push_back(static_cast<uint32_t>(v >> 32));
    };
    u64(ir_at);
    w.push_back(0);
    w.push_back(1);  // one input
    u64(in_at);
    w.push_back(2u | (0u << 16));  // dims 2, FP32
    w.push_back(0);
    w.push_back(4);
    w.push_back(0);  // elem_num
    w.push_back(1);  // one output
    u64(out_at);
    w.push_back(1);  // shape_back
    u64(shape_at);
    u64(0);  // ctx_limit
    w.push_back(regions);
    for (uint32_t i = 0; i < regions; ++i) u64(UINT64_MAX);
    for (uint32_t i = 0; i < regions; ++i) u64(0);
    u64(0);  // ctx_base
    return w;
  };
  const std::vector<uint32_t> ok = message(1);
  EXPECT_EQ(wq_api_dynamic_fullnet(ok.data()), 0);
  int32_t rec[10];
  std::memcpy(rec, tpu_global_mem_addr(shape_at), sizeof(rec));
  EXPECT_EQ(rec[0], 2) << "dims";
  EXPECT_EQ(rec[1], 0);
  EXPECT_EQ(rec[2], 4);
  EXPECT_EQ(rec[3], 0x5A5A5A5A) << "entries past dims are not written";
  const std::vector<uint32_t> none = message(0);
  EXPECT_EXIT(IN_CHILD(wq_api_dynamic_fullnet(none.data())), testing::ExitedWithCode(kAssertStatus),
              "ASSERT_FS firmware_core/src/main_control/nodechip_dynamic_fullnet_compile: "
              "wq_api_dynamic_fullnet: [0-9]+: apd_ctx_num > 0");
}

struct GlobalCase {
  const char* name;
  const char* what;
};

TEST_F(DynamicOnCmodel, SingleGlobalLayersMatchTorchAndRecordTheirShapes) {
  if (!python_torch_available()) GTEST_SKIP() << "torch is not available for " QY_TEST_PYTHON;
  const GlobalCase cases[] = {
      {"glb_conv_dilated", "dilation 2 on 30 x 40"},
      {"glb_pool_ceil0", "max pooling, floor"},
      {"glb_pool_ceil1", "max pooling, ceil"},
      {"glb_pool_ceil2", "max pooling, ceil unless the window starts in the padding"},
      {"glb_fc", "fully connected"},
      {"glb_batch_matmul", "batch matmul"},
      {"glb_eltwise", "weighted sum"},
      {"glb_bcbinary", "broadcast add"},
      {"glb_cast", "FP32 to INT32"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    run_case(c.name);
  }
}

std::vector<int> ints(const std::string& csv) {
  std::vector<int> v;
  std::istringstream in(csv);
  for (std::string item; std::getline(in, item, ',');) v.push_back(std::stoi(item));
  return v;
}

local_tensor_spec spec_of(const std::vector<int>& shape, int dtype = 0) {
  local_tensor_spec s;
  std::memset(&s, 0, sizeof(s));
  s.dtype = dtype;
  s.dims = static_cast<int>(shape.size());
  for (size_t i = 0; i < shape.size(); ++i) s.shape[i] = shape[i];
  return s;
}

std::vector<int> dims_of(const local_tensor_spec& s) {
  return std::vector<int>(s.shape, s.shape + s.dims);
}

// Every rule line of the oracle: convolution and ceil-mode-2 pooling
// extents, batch matmul, top-k and full reduction shapes by PyTorch.
TEST(DynamicShapeRules, MatchPyTorch) {
  if (!python_torch_available()) GTEST_SKIP() << "torch is not available for " QY_TEST_PYTHON;
  std::istringstream lines(qyoracle::read_text(cases_dir() + "/rules.txt"));
  int checked = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    SCOPED_TRACE(line);
    const size_t colon = line.find(" : ");
    std::istringstream args(line.substr(0, colon)), want_in(line.substr(colon + 3));
    std::vector<int> want;
    for (int d; want_in >> d;) want.push_back(d);
    std::string rule;
    args >> rule;
    std::vector<int> got;
    if (rule == "conv" || rule == "pool2") {
      int H, pt, pb, k, st, d = 1, out = -1;
      args >> H >> pt >> pb >> k >> st;
      if (rule == "conv") {
        args >> d;
        EXPECT_EQ(dynamic_conv_out_extent(H, pt, pb, k, st, d, &out), 1);
      } else {
        EXPECT_EQ(dynamic_pool_out_extent(H, pt, pb, k, st, 2, &out), 1);
      }
      got = {out};
    } else if (rule == "matmul") {
      std::string a, b;
      args >> a >> b;
      const local_tensor_spec sa = spec_of(ints(a)), sb = spec_of(ints(b));
      local_tensor_spec out = spec_of({});
      batch_matmul_shape_infer(&sa, &sb, 0, 0, &out);
      got = dims_of(out);
    } else if (rule == "topk") {
      std::string shape;
      int axis, k;
      args >> shape >> axis >> k;
      const local_tensor_spec in = spec_of(ints(shape), 0);
      local_tensor_spec values = spec_of({}), indices = spec_of({});
      topk_shape_infer(&in, k, axis, &values, &indices);
      got = dims_of(values);
      EXPECT_EQ(dims_of(indices), want);
      EXPECT_EQ(indices.dtype, 6) << "indices are INT32";
    } else if (rule == "reduce") {
      std::string shape, axes;
      int keep;
      args >> shape >> axes >> keep;
      const local_tensor_spec in = spec_of(ints(shape));
      const std::vector<int> ax = ints(axes);
      local_tensor_spec out = spec_of({});
      reduce_full_shape_infer(&in, ax.data(), static_cast<int>(ax.size()), keep, &out);
      got = dims_of(out);
    }
    EXPECT_EQ(got, want);
    ++checked;
  }
  EXPECT_GT(checked, 50);
}

TEST(DynamicShapeRules, PoolingCeilModesAndSmallPaddedInput) {
  struct Case {
    int H, pt, pb, k, st, mode, want;
  } cases[] = {
      {8, 1, 1, 3, 3, 0, 3}, {8, 1, 1, 3, 3, 1, 4}, {8, 1, 1, 3, 3, 2, 3},
      {6, 0, 0, 3, 2, 0, 2}, {6, 0, 0, 3, 2, 1, 3}, {6, 0, 0, 3, 2, 2, 3},
      {1, 0, 0, 3, 1, 0, 1},  // the padded input is smaller than the kernel
  };
  for (const auto& c : cases) {
    int out = -1;
    EXPECT_EQ(dynamic_pool_out_extent(c.H, c.pt, c.pb, c.k, c.st, c.mode, &out), 1);
    EXPECT_EQ(out, c.want) << "H " << c.H << " k " << c.k << " stride " << c.st << " mode "
                           << c.mode;
  }
  int out = -1;
  EXPECT_EQ(dynamic_pool_out_extent(8, 1, 1, 3, 0, 0, &out), 0) << "stride 0 is refused";
  EXPECT_EQ(dynamic_conv_out_extent(2, 0, 0, 3, 1, 1, &out), 0) << "padded input below kernel";
  EXPECT_EQ(dynamic_conv_out_extent(8, 0, 0, 3, 1, 0, &out), 0) << "dilation 0 is refused";
}

TEST(DynamicShapeRules, FullyConnectedKeepsTheLeadingAxes) {
  struct Case {
    std::vector<int> in, weight, want;
  } cases[] = {
      {{4, 8, 7, 64}, {3584, 10}, {4, 10}},
      {{4, 1, 7, 64}, {448, 10}, {4, 1, 10}},
      {{4, 1, 1, 512}, {512, 1000}, {4, 1, 1, 1000}},
  };
  for (const auto& c : cases) {
    local_tensor_spec in[2] = {spec_of(c.in, 0), spec_of(c.weight, 0)};
    local_tensor_spec out = spec_of({}, 0);
    layer_tensor_info_t ti;
    std::memset(&ti, 0, sizeof(ti));
    ti.input_num = 2;
    ti.in_specs = in;
    ti.output_num = 1;
    ti.out_specs = &out;
    fc_shape_infer(&ti);
    EXPECT_EQ(dims_of(out), c.want);
  }
}

TEST(DynamicShapeRules, BatchMatmulOutputType) {
  struct Case {
    int a, b, word24, want;
  } cases[] = {
      {3, 2, -1, 6}, {3, 2, 5, 2},  // UINT8 x INT8
      {3, 3, -1, 6}, {3, 3, 0, 3},  // UINT8 x UINT8
      {2, 2, 0, 2},  {0, 0, -1, 0}, {1, 1, -1, 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(batch_matmul_out_dtype(c.a, c.b, c.word24), c.want)
        << c.a << " x " << c.b << " word " << c.word24;
}

}  // namespace
