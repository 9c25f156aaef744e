// Helpers of the kernel-interface tests: the kernel's node reset, the
// fixture of tests that run kernels on the C model, and a capture of the
// commands the wrappers store.
#ifndef KERNEL_TEST_UTIL_H_
#define KERNEL_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "backend_7104x_api.h"
#include "backend_test_util.h"
#include "gdma_cmd_format.h"
#include "tpu_kernel.h"

using Words = std::vector<uint32_t>;

inline void reset_kernel_node() {
  cmd_id_node zero;
  std::memset(&zero, 0, sizeof(zero));
  tpu_set_id_node(&zero);
}

// The C model's node chip with its tables, and a fresh kernel node.
class OnCmodel : public testing::Test {
 protected:
  void SetUp() override {
    ensure_cmodel();
    set_cur_nodechip_idx(0);
    reset_kernel_node();
  }
  void TearDown() override { reset_kernel_node(); }
};

// Stores what the wrappers emit under the kernel's node, with the C model
// switched off so the cases need no valid memory.
class Capture {
 public:
  Capture() {
    reset_kernel_node();
    set_total_id_ptr(&gdma_total_, &bdc_total_, get_gdma_cmd_id_node(), &gdma_group_, &bdc_group_,
                     &group_num_);
    set_cmd_len_ptr(&gdma_len_, &bdc_len_);
    set_cmd_buffer_ptr(&gdma_buf_, &bdc_buf_);
    set_cmd_file_ptr(nullptr, nullptr);
    allow_store_cmd();
    forbid_atomic_cmodel();
  }
  ~Capture() {
    use_atomic_cmodel();
    forbid_store_cmd();
    set_total_id_ptr(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    set_cmd_len_ptr(nullptr, nullptr);
    set_cmd_buffer_ptr(nullptr, nullptr);
    reset_kernel_node();
  }
  // Long GDMA commands, 24 words each.
  std::vector<Words> gdma() const { return split(gdma_buf_, GDMA_CMD_WORDS); }
  // BDC commands of `words` words each.
  std::vector<Words> bdc(size_t words) const { return split(bdc_buf_, words); }
  // Every stored word of each stream, in order.
  const Words& gdma_words() const { return gdma_buf_; }
  const Words& bdc_words() const { return bdc_buf_; }

 private:
  static std::vector<Words> split(const Words& buf, size_t words) {
    std::vector<Words> out;
    for (size_t i = 0; i + words <= buf.size(); i += words)
      out.emplace_back(buf.begin() + i, buf.begin() + i + words);
    return out;
  }
  uint32_t gdma_total_ = 0, bdc_total_ = 0;
  int group_num_ = 1;
  Words gdma_group_{0}, bdc_group_{0}, gdma_len_, bdc_len_, gdma_buf_, bdc_buf_;
};

#endif  // KERNEL_TEST_UTIL_H_
