// Helpers of the convolution and matrix-multiply tests: capturing the words
// an encoder stores, and running a Python (numpy) oracle over case files.
#ifndef CONV_MM_TEST_UTIL_H_
#define CONV_MM_TEST_UTIL_H_

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "backend_test_util.h"
#include "cmd_id_node.h"
#include "cmodel_common.h"
#include "conv_mm_oracle_common_py.h"
#include "../../tools/tests/python_modules.h"
#include "store_cmd.h"

// Stores the BDC words of the commands issued inside `issue` through a fresh
// node, without running them; the end command and padding are not added.
// The node as left by the encoders is copied to *node_after when given.
inline std::vector<uint32_t> stored_bdc_words(const std::function<void(cmd_id_node*)>& issue,
                                              cmd_id_node* node_after = nullptr) {
  cmd_id_node* node = create_cmd_id_node();
  std::vector<uint32_t> gdma_group{0}, bdc_group{0}, gdma_len, bdc_len, gdma_buf, bdc_buf;
  uint32_t gdma_total = 0, bdc_total = 0;
  int group_num = 1;
  set_total_id_ptr(&gdma_total, &bdc_total, node, &gdma_group, &bdc_group, &group_num);
  set_cmd_len_ptr(&gdma_len, &bdc_len);
  set_cmd_buffer_ptr(&gdma_buf, &bdc_buf);
  set_cmd_file_ptr(nullptr, nullptr);
  allow_store_cmd();
  forbid_atomic_cmodel();
  issue(node);
  use_atomic_cmodel();
  forbid_store_cmd();
  set_total_id_ptr(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  set_cmd_len_ptr(nullptr, nullptr);
  set_cmd_buffer_ptr(nullptr, nullptr);
  if (node_after) *node_after = *node;
  destroy_cmd_id_node(node);
  return bdc_buf;
}

inline bool python_numpy_available() {
  return qyoracle::python_has_module(QY_TEST_PYTHON, QY_BINARY_DIR, "numpy");
}

inline bool python_torch_available() {
  return qyoracle::python_has_module(QY_TEST_PYTHON, QY_BINARY_DIR, "torch");
}

#define REQUIRE_NUMPY()                                                                          \
  do {                                                                                           \
    if (!python_numpy_available()) GTEST_SKIP() << "numpy is not available for " QY_TEST_PYTHON; \
  } while (0)

// A temporary directory of case files for one oracle run.
class OracleDir {
 public:
  OracleDir() {
    const char* base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/conv_mm_oracle.XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) != nullptr) dir_ = buf.data();
  }
  ~OracleDir() {
    if (!dir_.empty()) (void)!system(("rm -rf '" + dir_ + "'").c_str());
  }
  bool ok() const { return !dir_.empty(); }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  template <typename T>
  void write(const std::string& name, const std::vector<T>& data) const {
    std::ofstream f(path(name), std::ios::binary);
    f.write(reinterpret_cast<const char*>(data.data()),
            static_cast<std::streamsize>(data.size() * sizeof(T)));
  }
  void write_text(const std::string& name, const std::string& text) const {
    std::ofstream f(path(name));
    f << text;
  }
  template <typename T>
  std::vector<T> read(const std::string& name) const {
    std::ifstream f(path(name), std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::vector<T> out(bytes.size() / sizeof(T));
    if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
    return out;
  }
  // Runs the model's script (its text) after the helpers both models share,
  // in the directory; true on exit status 0.
  bool run(const char* script) const {
    write_text("oracle.py", std::string(kConvMmOracleCommon) + script);
    const std::string cmd = "cd '" + dir_ + "' && " + QY_TEST_PYTHON + " oracle.py";
    return system(cmd.c_str()) == 0;
  }

 private:
  std::string dir_;
};

// The directory of one case's files, relative to the oracle directory.
inline std::string oracle_case_dir(int index) { return "case" + std::to_string(100 + index) + "/"; }

// Raw element of a precision from a float (16-bit forms narrowed).
inline uint32_t raw_of(float v, int prec) {
  fp32 x;
  x.fval = v;
  if (prec == FP16) return fp32_to_fp16(x).bits;
  if (prec == BFP16) return fp32_to_bf16(x).bits;
  return x.bits;
}

inline float widen_out(uint32_t bits, int prec) {
  if (prec == FP16) return fp16_to_fp32(fp16{static_cast<uint16_t>(bits)}).fval;
  if (prec == BFP16) return bf16_to_fp32(bf16{static_cast<uint16_t>(bits)}).fval;
  fp32 x;
  x.bits = bits;
  return x.fval;
}

// One case's C-model elements against the oracle: exactly equal to its
// expectation (the first five differences reported), and, for float
// results, within the rounding of K + 2 sums and of the output precision of
// the order-free float64 result. Call under ASSERT_NO_FATAL_FAILURE.
inline void check_against_oracle(const OracleDir& dir, int index, const char* name,
                                 const std::vector<uint32_t>& got, bool is_float, int out_prec,
                                 int K) {
  const std::string cd = oracle_case_dir(index);
  const std::vector<uint32_t> want = dir.read<uint32_t>(cd + "expected.bin");
  ASSERT_EQ(want.size(), got.size()) << name;
  int mismatches = 0;
  for (size_t e = 0; e < want.size() && mismatches < 5; ++e)
    if (want[e] != got[e]) {
      ++mismatches;
      ADD_FAILURE() << name << " element " << e << ": model 0x" << std::hex << want[e]
                    << ", C model 0x" << got[e];
    }
  if (!is_float) return;
  const std::vector<double> ref = dir.read<double>(cd + "ref64.bin");
  const std::vector<double> mag = dir.read<double>(cd + "mag64.bin");
  ASSERT_EQ(ref.size(), got.size()) << name;
  const double out_eps = out_prec == FP16    ? std::ldexp(1.0, -11)
                         : out_prec == BFP16 ? std::ldexp(1.0, -8)
                                             : 0.0;
  for (size_t e = 0; e < ref.size(); ++e) {
    const double tol = 4.0 * (K + 2) * std::ldexp(1.0, -24) * mag[e] + out_eps * std::fabs(ref[e]);
    ASSERT_NEAR(ref[e], widen_out(got[e], out_prec), tol) << name << " element " << e;
  }
}

#endif  // CONV_MM_TEST_UTIL_H_
