// Helpers of the convolution and matrix-multiply tests: capturing the words
// an encoder stores, and running a Python (numpy) oracle over case files.
#ifndef CONV_MM_TEST_UTIL_H_
#define CONV_MM_TEST_UTIL_H_

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "backend_test_util.h"
#include "cmd_id_node.h"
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
  const std::string cmd = std::string(QY_TEST_PYTHON) + " -c 'import numpy' >/dev/null 2>&1";
  return system(cmd.c_str()) == 0;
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
  // Runs the script (its text) in the directory; true on exit status 0.
  bool run(const char* script) const {
    write_text("oracle.py", script);
    const std::string cmd = "cd '" + dir_ + "' && " + QY_TEST_PYTHON + " oracle.py";
    return system(cmd.c_str()) == 0;
  }

 private:
  std::string dir_;
};

#endif  // CONV_MM_TEST_UTIL_H_
