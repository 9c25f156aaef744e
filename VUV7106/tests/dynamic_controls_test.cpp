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

const std::string& cases_dir() {
  static std::string why;
  static const std::string dir = qyoracle::run_cached(
      {QY_TEST_PYTHON, std::string(QY_TEST_SOURCE_DIR) + "/tests/dynamic_cmodel_cases.py",
       "'" + std::string(QY_TEST_SOURCE_DIR) + "/../qycompiler/tests'",
       std::string(QY_BINARY_DIR) + "/test_fixtures", "dynamic_cmodel_", "numpy, torch",
       "dynamic_cmodel_cases.py wrote no ok"},
      &why);
  EXPECT_FALSE(dir.empty()) << why;
  return dir;
}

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
      const float* p = static_cast<const float*>(tpu_global_mem_addr(g + t.offset));
      int bad = 0;
      for (size_t i = 0; i < want.size(); ++i)
        if (!(std::fabs(p[i] - want[i]) <= 1e-4f) && bad++ < 5)
          ADD_FAILURE() << "element " << i << ": " << p[i] << ", torch " << want[i];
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

TEST_F(DynamicOnCmodel, StoreIntoConcatOutputLandsAtItsChannel) {
  if (!python_torch_available()) GTEST_SKIP() << "torch is not available for " QY_TEST_PYTHON;
  run_case("store_concat");
}

}  // namespace
