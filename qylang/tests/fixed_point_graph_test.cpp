// The layers that the fixed-point operators leave in the core compiler's
// graph (the core-call trace forwarding to the compiler): kinds, the tensors
// each layer reads and writes, and the values of the coefficient tensors
// that the core builds from the recorded parameters.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "layer_dump_core.h"
#include "ops_test_util.h"
#include "qylang.h"

namespace {

std::string shape_of(const qycompiler::tensor_param& tp) {
  std::string s = "(";
  for (int i = 0; i < tp.dims; ++i) s += (i > 0 ? "," : "") + std::to_string(tp.shape[i]);
  return s + ")";
}

// The host values of a constant tensor, "" when it holds none.
std::string values_of(const qycompiler::HostMem& mem) {
  if (mem.raw_data() == nullptr) return "";
  const size_t size = qytest::npy_type(mem.data_type()).second;
  if (size == 0) return " =?";
  std::string s = " =";
  const char* p = static_cast<const char*>(mem.raw_data());
  for (size_t at = 0; at + size <= mem.mem_size(); at += size) {
    char buf[32];
    switch (mem.data_type()) {
      case DTYPE_FP32: {
        float f;
        std::memcpy(&f, p + at, sizeof(f));
        snprintf(buf, sizeof(buf), " %g", static_cast<double>(f));
        break;
      }
      case DTYPE_INT8:
        snprintf(buf, sizeof(buf), " %d", static_cast<int>(static_cast<int8_t>(p[at])));
        break;
      case DTYPE_INT32: {
        int32_t v;
        std::memcpy(&v, p + at, sizeof(v));
        snprintf(buf, sizeof(buf), " %d", static_cast<int>(v));
        break;
      }
      default:
        snprintf(buf, sizeof(buf), " ?");
        break;
    }
    s += buf;
  }
  return s;
}

std::string tensors_of(const std::vector<qycompiler::GraphEdge*>& edges) {
  std::string s;
  for (const qycompiler::GraphEdge* t : edges) {
    s += " " + t->get_name() + shape_of(t->get_param()) + values_of(t->get_param().host_mem);
  }
  return s;
}

// One line per layer: "<kind> <number>: <inputs> -> <outputs>".
void print_layers() {
  for (const auto& kv :
       qytest::net_graph_of(qylang::p_qycompiler)->get_basic_graph()->get_layers()) {
    const qycompiler::GraphNode* n = kv.second;
    const int kind = static_cast<int>(n->get_param().layer_type);
    const char* name = qycompiler::get_layer_type_enum_name(kind);
    printf("%s %d:%s ->%s\n", name ? name : "?", kind, tensors_of(n->get_input_tensors()).c_str(),
           tensors_of(n->get_output_tensors()).c_str());
  }
}

std::string graph_of(qylang::QyLangMode mode, const std::function<void()>& body) {
  opstest::TracedChild child;
  const qytest::ChildRun run = child.run(
      [&] {
        qylang::init(mode, "QY7104X", "o");
        body();
        print_layers();
      },
      /*forward=*/true);
  EXPECT_EQ(run.status, 0) << run.out;
  return run.out;
}

using namespace qylang;
using opstest::fill;

// The quantisation layers carry their per-channel coefficients as one
// constant tensor each, one row per channel; per-tensor values are spread
// over the channels. BOTH mode checks twice and still adds each layer once.
TEST(FixedPointGraph, QuantisationLayersAndTheirCoefficients) {
  const auto body = [] {
    Tensor a("a", INT32, 1, 2, 2), ra("ra", INT8);
    fill<int32>(a, {100, -100, 7, 9});
    RequantInt32Param rq;
    rq.is_mul_shift_pc = true;
    rq.multiplier_vec = {1073741824, 2147483647};
    rq.shift_vec = {-1, 0};
    rq.offset_val = 5;
    requant_int32(a, ra, rq, 1);

    Tensor b("b", INT8, 1, 3), db("db", INT32);
    fill<int8>(b, {-128, 0, 127});
    DequantIntParam dq;
    dq.multiplier_val = 3;
    dq.shift_val = -5;
    dq.is_offset_pc = true;
    dq.offset_vec = {-128, 1, 2};
    dq.lshift = 4;
    dequant_int(b, db, dq, 1);

    Tensor c("c", INT32, 1, 2, 2), rc("rc", INT8);
    fill<int32>(c, {40, -40, 8, 12});
    RequantFp32toIntParam rf;
    rf.mode = 1;
    rf.is_scale_pc = true;
    rf.scale_vec = {0.125f, 0.25f};
    rf.offset_val = 3;
    rf.offset_fp_val = 0.5f;
    requant_fp32_to_int(c, rc, rf);

    Tensor d("d", INT8, 1, 2, 2), fd("fd", FLOAT32);
    fill<int8>(d, {1, 2, 3, 4});
    DequantInttoFp32Param df;
    df.is_scale_pc = true;
    df.scale_vec = {0.5f, 2.0f};
    df.is_offset_pc = true;
    df.offset_vec = {-3, 4};
    dequant_int_to_fp32(d, fd, df);
  };
  const std::string graph = graph_of(COMPILE_TPU, body);
  const std::string expected =
      "QYNET_INT32_REQUANT 139: a(1,2,2) ra$i32_requant_perchannel(1,2,1,3) ="
      " 1073741824 -1 5 2147483647 0 5 -> ra(1,2,2)\n"
      "QYNET_DEQUANT_INT 142: b(1,3) db$i32_dequant_perchannel(1,3,1,3) ="
      " -128 3 -5 1 3 -5 2 3 -5 -> db(1,3)\n"
      "QYNET_FP32_REQUANT 140: c(1,2,2) rc$fp32_requant_perchannel(1,2,1,2) ="
      " 0.125 0.5 0.25 0.5 -> rc(1,2,2)\n"
      "QYNET_DEQUANT_FP32 141: d(1,2,2) d$offset&scale(1,2,1,2) ="
      // the scales as the bits of the floats 0.5 and 2
      " -3 1056964608 4 1073741824 -> fd(1,2,2)\n";
  EXPECT_EQ(graph, expected);
  EXPECT_EQ(graph_of(BOTH, body), expected);
}

// Shifts, the height-width pair (a reduction whose product feeds the
// quantised division) and the strided calculation.
TEST(FixedPointGraph, ShiftHeightWidthAndStridedLayers) {
  const auto body = [] {
    Tensor x("x", INT16, 1, 3, 2), s("s", INT8, 3), sx("sx", INT16);
    fill<int8>(s, {1, -1, -2});
    arithmetic_pc_shift(x, s, ROUNDING_HALF_TO_EVEN, sx);

    Tensor a("a", INT8, 1, 2), b("b", INT8, 1, 2), m("m", INT8);
    mul_shift(a, b, 2, m, ROUNDING_HALF_UP, true);

    Tensor e("e", INT16, 1, 2, 2), n("n", INT16, 1, 2), r("r", INT16);
    round_rshift(e, n, r);

    Tensor sums("sums", INT32, 1, 2, 2, 3), hw("hw", INT32, 2), avg("avg", INT32);
    fill<int32>(hw, {2, 3});
    hw_avg(sums, hw, avg, 1);

    Tensor v("v", INT8, 1, 1, 5, 5), w("w", INT8);
    stride_cpy_offset(v, w, {1, 1, 2, 2}, {0, 0, 1, 1});
    Tensor f("f", FLOAT32, 8), g("g", FLOAT32, 4), fg("fg", FLOAT32);
    stride_add_v2(f, g, fg, {2}, {1});
  };
  EXPECT_EQ(graph_of(COMPILE_TPU, body),
            "QYNET_SHIFT 144: x(1,3,2) sx$shift(1,3,1) = 1 -1 -2 -> sx(1,3,2)\n"
            "QYNET_BINARY_SHIFT 127: a(1,2) b(1,2) -> m(1,2)\n"
            "QYNET_ARITH_SHIFT 109: e(1,2,2) n(1,2) -> r(1,2,2)\n"
            "QYNET_SHAPE_REDUCE 88: hw(2) -> avg$hw_avg_divisor()\n"
            "QYNET_QUANT_DIV 138: sums(1,2,2,3) avg$hw_avg_divisor() -> avg(1,2,2,3)\n"
            "QYNET_STRIDECALC 73: v(1,1,5,5) -> w(1,1,2,2)\n"
            "QYNET_STRIDECALC 73: f(8) g(4) -> fg(4)\n");
}

}  // namespace
