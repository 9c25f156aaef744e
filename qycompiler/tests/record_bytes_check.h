// Byte checks of the parameter records the layer classes hand their entries
// and write into the dynamic-run IR.
#ifndef QYCOMPILER_TESTS_RECORD_BYTES_CHECK_H_
#define QYCOMPILER_TESTS_RECORD_BYTES_CHECK_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "layers/dynamic_layer.h"

namespace qytest {

// "" when equal, else the size or the first differing byte offset.
inline std::string diff(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want) {
  if (got.size() != want.size()) {
    return "size " + std::to_string(got.size()) + " not " + std::to_string(want.size());
  }
  for (size_t i = 0; i < got.size(); ++i) {
    if (got[i] != want[i]) {
      return "byte " + std::to_string(i) + ": " + std::to_string(got[i]) + " not " +
             std::to_string(want[i]);
    }
  }
  return "";
}

// An IR writer's bytes; the length measured with a null buffer must equal
// the length written, and nothing is written past it.
inline std::vector<uint8_t> ir_param(qycompiler::dynamic_layer& d, bool local) {
  const int n = local ? d.write_local_ir_param(nullptr) : d.write_global_ir_param(nullptr);
  std::vector<uint8_t> b(n + 4, 0xEE);
  const int written = local ? d.write_local_ir_param(b.data()) : d.write_global_ir_param(b.data());
  EXPECT_EQ(written, n);
  EXPECT_EQ(b[n], 0xEE);
  b.resize(n);
  return b;
}

}  // namespace qytest

#endif  // QYCOMPILER_TESTS_RECORD_BYTES_CHECK_H_
