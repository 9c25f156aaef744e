// The masked fill's ping-pong sections under the parallel-section checker:
// the sections of whole rows, of flat rows and of column slices (the mask
// slice broadcast, or one mask value per row) load, fill and store without
// one engine writing what the other reads. The fills run in place, so rows
// of 900 x 4100 fit the tests' global memory; each element is compared with
// mask != 0 ? value : input.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "backend_test_util.h"
#include "kernel_test_util.h"
#include "layer_param_records.h"
#include "parallel_section_checker.h"
#include "tpu_kernel.h"

extern "C" int backend_api_masked_fill_global(const void* param, int param_size, cmd_id_node* node);

namespace {

constexpr uint64_t kData = 0x100000000ull + 0x10000;

class MaskedFillSections : public OnCmodel {};

TEST_F(MaskedFillSections, PingPongSectionsDoNotRace) {
  const struct {
    std::vector<int> input, mask;
  } cases[] = {
      {{1800, 1000}, {1000}},      // whole rows, one mask row
      {{1800, 1000}, {1800, 1}},   // whole rows, one mask value per row
      {{2, 300000}, {2, 300000}},  // flat rows, a mask like the input
      {{900, 4100}, {4100}},       // column slices of a broadcast mask row
      {{900, 4100}, {900, 1}},     // column slices, one mask value per row
  };
  std::mt19937 rng(31);
  std::uniform_real_distribution<float> val(-5.f, 5.f);
  const float value = -2.5f;
  for (const auto& c : cases) {
    auto text_of = [](const std::vector<int>& shape) {
      std::string t;
      for (int s : shape) t += (t.empty() ? "[" : ",") + std::to_string(s);
      return t + "]";
    };
    const std::string name = text_of(c.input) + " mask " + text_of(c.mask);
    size_t n = 1, mn = 1;
    for (int s : c.input) n *= s;
    for (int s : c.mask) mn *= s;
    const uint64_t mask = (kData + n * 4 + 63) / 64 * 64;
    ASSERT_LE(mask + mn * 4, 0x100000000ull + cmodel_get_global_mem_size(0)) << name;
    std::vector<float> x(n), m(mn);
    for (auto& e : x) e = val(rng);
    for (auto& e : m) e = rng() % 2 == 0 ? 0.0f : val(rng);
    std::memcpy(tpu_global_mem_addr(kData), x.data(), n * 4);
    std::memcpy(tpu_global_mem_addr(mask), m.data(), mn * 4);
    masked_fill_global_param_t rec;
    std::memset(&rec, 0, sizeof(rec));
    rec.input_addr = rec.output_addr = kData;
    rec.mask_addr = mask;
    for (size_t k = 0; k < c.input.size(); ++k) rec.input_shape[k] = c.input[k];
    for (size_t k = 0; k < c.mask.size(); ++k) rec.mask_shape[k] = c.mask[k];
    rec.input_dims = static_cast<int>(c.input.size());
    rec.mask_dims = static_cast<int>(c.mask.size());
    rec.value = value;
    rec.dtype = 0;  // FP32
    {
      ParallelSectionChecker checker;
      cmd_id_node node{};
      ASSERT_EQ(0, backend_api_masked_fill_global(&rec, sizeof(rec), &node)) << name;
      std::string text;
      for (const auto& line : checker.conflicts()) text += line + "\n";
      EXPECT_EQ("", text) << name;
      EXPECT_GT(checker.sections(), 2) << name << ": no ping-pong sections";
    }
    const auto* got = static_cast<const float*>(tpu_global_mem_addr(kData));
    const size_t per_mask_row = c.mask.size() == 1 ? 0 : c.input[1];
    size_t bad = 0;
    for (size_t i = 0; i < n && bad < 5; ++i) {
      const float mv = c.mask.size() == 1 ? m[i % mn] : m[mn == n ? i : i / per_mask_row];
      const float want = mv != 0.0f ? value : x[i];
      if (std::memcmp(&want, &got[i], 4) != 0) {
        ADD_FAILURE() << name << ": element " << i << " is " << got[i] << ", want " << want;
        ++bad;
      }
    }
  }
}

}  // namespace
