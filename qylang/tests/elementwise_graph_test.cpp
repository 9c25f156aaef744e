// The layers that the element-wise, cast and arg operators leave in the core
// compiler's graph (the core-call trace forwarding to the compiler): kinds
// and the recorded parameters that the builders choose.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "layer_dump_core.h"
#include "ops_test_util.h"
#include "qylang.h"

namespace {

// One line per layer of the graph: its kind's name and number.
void print_layers() {
  // The order in which get_layers is walked becomes the line order of the printed text, which the
  // tests below compare as one string.
  for (const auto& kv :
       qytest::net_graph_of(qylang::p_qycompiler)->get_basic_graph()->get_layers()) {
    const qycompiler::layer_param& p = kv.second->get_param();
    // The lookup may give a null name for a number it doesn't know; the "?" below keeps a null
    // pointer away from the %s of printf.
    const char* type = qycompiler::get_layer_type_enum_name(static_cast<int>(p.layer_type));
    printf("%s %d", type ? type : "?", static_cast<int>(p.layer_type));
    const auto& u = p.layer_param_u;
    // Which parameter block holds meaningful data depends on layer_type, so each case reads only
    // the block of its own kind. Kinds without a case, such as QYNET_RELU or QYNET_RESHAPE, print
    // just name and number.
    switch (p.layer_type) {
      case qycompiler::QYNET_ACTIVE:
        printf(" type %d", u.active_param.active_type);
        break;
      case qycompiler::QYNET_PRELU:
        printf(" slope %g", static_cast<double>(u.prelu_param.shared_slope));
        break;
      case qycompiler::QYNET_CONST_BINARY:
        printf(" op %d constant %g", u.const_binary_param.binary_op,
               static_cast<double>(u.const_binary_param.b_value));
        break;
      case qycompiler::QYNET_DTYPE_CONVERT:
        printf(" %d -> %d round %d", u.dtype_convert_param.dtype_i, u.dtype_convert_param.dtype_o,
               u.dtype_convert_param.round_mode);
        break;
      case qycompiler::QYNET_ARG:
        printf(" axis %d method %d", u.arg_param.axis, u.arg_param.method);
        break;
      default:
        break;
    }
    printf("\n");
  }
}

// The tests compare the returned text whole, so a layer added, dropped or reordered by an operator
// changes the result as surely as a wrong parameter does.
std::string graph_of(const std::function<void()>& body) {
  return opstest::compiled_graph(body, print_layers);
}

TEST(ElementwiseGraph, ActivationLayerKinds) {
  using namespace qylang;
  // ACTIVE_LEAKY_RELU without parameters lands as a plain QYNET_RELU, while a slope of 0.1 makes
  // it a QYNET_PRELU; the sigmoid stays a generic QYNET_ACTIVE.
  EXPECT_EQ(graph_of([] {
              Tensor x("x", FLOAT32, 1, 2, 2, 2), a("a", FLOAT32), b("b", FLOAT32), c("c", FLOAT32),
                  d("d", FLOAT32);
              active(x, a, ACTIVE_LEAKY_RELU);
              active_param(a, b, ACTIVE_LEAKY_RELU, {0.1f});
              active(b, c, ACTIVE_RELU);
              active(c, d, ACTIVE_SIGMOID);
            }),
            "QYNET_RELU 6\nQYNET_PRELU 11 slope 0.1\nQYNET_RELU 6\nQYNET_ACTIVE 24 type 1\n");
}

TEST(ElementwiseGraph, ScalarCastAndArgLayerKinds) {
  using namespace qylang;
  // Four calls leave six layers: axpy splits into a multiplication by 2 and an element-wise
  // addition, and arg with keep_dims off adds a reshape that drops the reduced axis.
  EXPECT_EQ(graph_of([] {
              Tensor x("x", FLOAT32, 1, 2, 2, 2), a("a", FLOAT32), b("b", FLOAT32), h("h", FLOAT16),
                  p("p", FLOAT16);
              adds(x, Scalar(1.0, FLOAT32), a);
              axpy(a, Scalar(2.0, FLOAT32), b);
              cast(b, h, ROUNDING_HALF_TO_EVEN);
              ArgParam arg_param;
              arg_param.axis = 1;
              arg_param.keep_dims = false;
              arg(h, p, arg_param);
            }),
            "QYNET_CONST_BINARY 45 op 0 constant 1\nQYNET_CONST_BINARY 45 op 2 constant 2\n"
            "QYNET_ELTWISE_BINARY 44\nQYNET_DTYPE_CONVERT 79 0 -> 1 round 3\n"
            "QYNET_ARG 32 axis 1 method 0\nQYNET_RESHAPE 17\n");
}

}  // namespace
