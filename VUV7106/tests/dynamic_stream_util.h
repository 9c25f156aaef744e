// Streams of the interpreter's tests: packed once per build tree by
// dynamic_streams.py with the stream kit, read back by name.
#ifndef DYNAMIC_STREAM_UTIL_H_
#define DYNAMIC_STREAM_UTIL_H_

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../../tools/tests/oracle_cache.h"
#include "dynamic_runtime.h"

namespace dyn_test {

inline const std::string& streams_dir(std::string* why = nullptr) {
  static std::string reason;
  static const std::string dir = qyoracle::run_cached(
      {QY_TEST_PYTHON, std::string(QY_TEST_SOURCE_DIR) + "/tests/dynamic_streams.py",
       "'" + std::string(QY_TEST_SOURCE_DIR) + "/../qycompiler/tests'",
       std::string(QY_BINARY_DIR) + "/test_fixtures", "dynamic_streams_", "python3, struct",
       "dynamic_streams.py wrote no ok"},
      &reason);
  if (why != nullptr) *why = reason;
  return dir;
}

// The folder of the streams that run on the C model with real kernels, their
// inputs and PyTorch's results (dynamic_cmodel_cases.py), or "".
inline const std::string& cmodel_cases_dir() {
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

// The bytes of a stream file, padded to whole words for the word reads.
inline std::vector<uint32_t> stream_words(const std::string& path) {
  const std::string bytes = qyoracle::read_text(path);
  EXPECT_FALSE(bytes.empty()) << path;
  std::vector<uint32_t> words((bytes.size() + 3) / 4 + 1, 0);
  std::memcpy(words.data(), bytes.data(), bytes.size());
  return words;
}

inline std::vector<uint32_t> stream(const std::string& name) {
  std::string why;
  const std::string& dir = streams_dir(&why);
  EXPECT_FALSE(dir.empty()) << why;
  return stream_words(dir + "/" + name + ".bin");
}

inline std::string events(const std::string& name) {
  return qyoracle::read_text(streams_dir() + "/" + name + ".events");
}

inline fw_fullnet_tensor_info_t net_tensor(uint64_t addr, int dtype, std::vector<int> shape) {
  fw_fullnet_tensor_info_t t;
  std::memset(&t, 0, sizeof(t));
  t.addr = addr;
  t.dtype = dtype;
  t.dims = static_cast<int32_t>(shape.size());
  for (int i = 0; i < 8; ++i) t.shape[i] = i < t.dims ? shape[i] : 1;
  return t;
}

// Runs a stream as the compiler's check does: no relocation.
inline void run_stream(const std::vector<uint32_t>& ir, std::vector<fw_fullnet_tensor_info_t> in,
                       std::vector<fw_fullnet_tensor_info_t>* out) {
  const uint64_t limit = UINT64_MAX, offset = 0;
  nodechip_dynamic_fullnet_compile(ir.data(), 0, 1, &limit, &offset, 0,
                                   static_cast<int>(in.size()), in.data(),
                                   static_cast<int>(out->size()), out->data(), nullptr, nullptr,
                                   nullptr);
}

}  // namespace dyn_test

#endif  // DYNAMIC_STREAM_UTIL_H_
