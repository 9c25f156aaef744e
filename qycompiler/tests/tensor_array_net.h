// A small net through the flat builders: conv -> tensor array -> writes at
// slots 0 and 1 -> read of slot 0 -> ReLU, compiled for the QY7104X with
// the result check in a forked child.
#ifndef QYCOMPILER_TENSOR_ARRAY_NET_H_
#define QYCOMPILER_TENSOR_ARRAY_NET_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "checked_compile_child.h"
#include "qycompiler_if.h"
#include "qycompiler_if_lite.h"

namespace qytest {

// `read_index_dims` is the number of dims of the read's index constant: 1
// makes it equal to the first write's [1]-shaped index, and the compile
// merges the two into one shape constant with two readers; 0 keeps them
// apart. The expected output is the conv's (channel 0 copies x, channel 1
// is -2 x) after ReLU.
inline ChildCompile compile_conv_array_relu_net(int read_index_dims, const char* net_name) {
  const int shape[4] = {1, 2, 3, 3};
  std::vector<float> x(18), w(4, 0.0f), y(18);
  w[0] = 1.0f;
  w[3] = -2.0f;
  for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(i % 7) - 3.0f;
  for (size_t i = 0; i < 9; ++i) {
    y[i] = std::max(x[i], 0.0f);
    y[9 + i] = std::max(-2.0f * x[9 + i], 0.0f);
  }
  return checked_compile_in_child([&](void* h) {
    add_conv_layer(h, shape, 4, "x", shape, 4, "c", "conv", w.data(), nullptr, 1, 1, 1, 0, 0, 0, 0,
                   1, 1, 1, 1, 0);
    const int one[1] = {1};
    const int32_t two = 2, i0 = 0, i1 = 1;
    qy_add_const_tensor(h, "n", one, 1, DTYPE_INT32, &two);
    qy_add_const_tensor(h, "i0", one, 1, DTYPE_INT32, &i0);
    qy_add_const_tensor(h, "i1", one, 1, DTYPE_INT32, &i1);
    qy_add_const_tensor(h, "j0", one, read_index_dims, DTYPE_INT32, &i0);
    qy_add_tensor_array(h, "n", "ta", "ta_flow", DTYPE_FP32, nullptr, 0, 0, 0, 0);
    qy_add_ta_write_layer(h, "ta", "i0", "c", "ta_flow", "f1");
    qy_add_ta_write_layer(h, "ta", "i1", "x", "f1", "f2");
    qy_add_ta_read_layer(h, "ta", "j0", "f2", "r");
    add_relu_layer(h, shape, 4, "r", shape, 4, "y", 0.0f, 0.0f);
    const char* in_names[1] = {"x"};
    const void* in_data[1] = {x.data()};
    const char* out_names[1] = {"y"};
    const void* out_data[1] = {y.data()};
    compile_with_result_check(h, in_names, in_data, 1, out_names, out_data, 1, net_name);
  });
}

// The array layers have no dynamic class on the QY7104X: the compile ends
// naming the first of them once the layer groups are formed, before any
// subnet's code is made, so no command reaches the C model.
inline void expect_array_layer_refused_before_code(const ChildCompile& r) {
  EXPECT_EQ(r.status, 255) << log_tail(r.log);
  const size_t stop = r.log.find("Layer does not support dynamic inference TENSOR_ARRAY (");
  ASSERT_NE(stop, std::string::npos) << log_tail(r.log);
  const std::string line = r.log.substr(stop, r.log.find('\n', stop) - stop);
  EXPECT_NE(line.find("name=ta): its subnet runs as dynamic-run IR"), std::string::npos) << line;
  EXPECT_NE(r.log.find("Backend optimizatons for subnet 1"), std::string::npos) << log_tail(r.log);
  EXPECT_EQ(r.log.find("Instruction generation process"), std::string::npos) << log_tail(r.log);
  EXPECT_EQ(r.log.find("Generate qycompiler IR for subnet 1"), std::string::npos)
      << log_tail(r.log);
  EXPECT_EQ(r.log.find("gdma should be"), std::string::npos) << log_tail(r.log);
}

}  // namespace qytest

#endif  // QYCOMPILER_TENSOR_ARRAY_NET_H_
