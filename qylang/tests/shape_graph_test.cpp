// The layers that the shape and data-movement operators leave in the core
// compiler's graph (the core-call trace forwarding to the compiler): kinds,
// output shapes and the recorded parameters that the builders choose.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "layer_dump_core.h"
#include "ops_test_util.h"
#include "qylang.h"

namespace {

// Writes a space, the label and the values with commas: order with 2, 0, 1 gives " order 2,0,1".
// With n = 0 the label stands alone.
void print_ints(const char* what, const int32_t* v, int n) {
  printf(" %s", what);
  for (int i = 0; i < n; ++i) printf("%s%d", i ? "," : " ", v[i]);
}

// One line per layer: kind's name and number, output shapes, parameters;
// then the outputs taken off the network.
void print_layers() {
  // Reads the graph through the session's global compiler, so it has to run while that compiler
  // still exists.
  auto* g = qytest::net_graph_of(qylang::p_qycompiler)->get_basic_graph();
  // The expected texts list the layers in the order of this iteration.
  for (const auto& kv : g->get_layers()) {
    const qycompiler::layer_param& p = kv.second->get_param();
    const char* type = qycompiler::get_layer_type_enum_name(static_cast<int>(p.layer_type));
    // A kind without a name prints as "?", since a null pointer must not reach %s; the number
    // still identifies it.
    printf("%s %d", type ? type : "?", static_cast<int>(p.layer_type));
    for (const qycompiler::GraphEdge* t : kv.second->get_output_tensors()) {
      printf(" %s", t->get_param().toString().c_str());
    }
    // Each case below reads the member that belongs to its layer kind. A new kind needs its own
    // case, or its parameters stay out of the text.
    const auto& u = p.layer_param_u;
    switch (p.layer_type) {
      case qycompiler::QYNET_CONCAT:
        printf(" axis %d", u.concat_param.concat_axis);
        break;
      case qycompiler::QYNET_TRANSPOSE:
        // Prints three entries, which fits the three-axis permute in this file; a longer order
        // would be cut off.
        print_ints("order", u.transpose_param.order, 3);
        break;
      case qycompiler::QYNET_EXPAND:
        printf(" fixed %d", u.expand_param.output_shape_is_fixed);
        break;
      case qycompiler::QYNET_EXPAND_DIM:
        printf(" axis %d ndims %d", u.expand_dim_param.axis, u.expand_dim_param.ndims);
        break;
      case qycompiler::QYNET_SQUEEZE_DIM:
        print_ints("axes", u.squeeze_dim_param.axis_list, u.squeeze_dim_param.axis_num);
        break;
      case qycompiler::QYNET_PAD:
        // Four axes with a before and an after value each, read as one run of 8 numbers. Axes the
        // operator did not name show as 0,0.
        print_ints("paddings", &u.pad_param.paddings[0][0], 8);
        printf(" value %g mode %d", static_cast<double>(u.pad_param.pad_val), u.pad_param.pad_mode);
        break;
      case qycompiler::QYNET_PAD3D:
        // The five-axis layer has its own parameter with 10 numbers, a pair for each axis.
        print_ints("paddings", &u.pad3d_param.paddings[0][0], 10);
        printf(" value %g mode %d", static_cast<double>(u.pad3d_param.pad_val),
               u.pad3d_param.pad_mode);
        break;
      // Both kinds of slice keep their numbers in the same parameter. shape_size gives the length
      // of the three lists.
      case qycompiler::QYNET_STRIDESLICE:
      case qycompiler::QYNET_SHAPE_SLICE: {
        const auto& s = u.stride_slice_param;
        printf(" masks %d %d", s.begin_mask, s.end_mask);
        print_ints("begin", s.begin_index, s.shape_size);
        print_ints("end", s.end_index, s.shape_size);
        print_ints("stride", s.stride, s.shape_size);
        break;
      }
      case qycompiler::QYNET_RESHAPE:
        print_ints("new_shape", u.reshape_param.new_shape, u.reshape_param.new_shape_size);
        break;
      case qycompiler::QYNET_SHUFFLECHANNEL:
        printf(" group %d", u.shufflechannel_param.group);
        break;
      case qycompiler::QYNET_SPLIT_TF:
        printf(" axis %d", u.split_tf_layer_param.axis);
        print_ints("sizes", u.split_tf_layer_param.split_size, u.split_tf_layer_param.split_num);
        break;
      // Other kinds, such as the constants, show their name, number and output shapes.
      default:
        break;
    }
    printf("\n");
  }
  // Outputs taken off the network are kept by name in the graph and not in a layer, so they come
  // after the layers.
  for (const std::string& name : g->get_output_blacklist()) printf("disabled %s\n", name.c_str());
}

std::string graph_of(const std::function<void()>& body) {
  return opstest::compiled_graph(body, print_layers);
}

using namespace qylang;

TEST(ShapeGraph, JoiningMarkingAndTransposing) {
  EXPECT_EQ(graph_of([] {
              // concat names its axis from the end: -2 of three axes is axis 1, which is the
              // number recorded. The sizes there add up, 2 + 4 = 6, and the order 2,0,1 turns
              // {1,6,3} into {3,1,6}.
              Tensor a("a", FLOAT32, 1, 2, 3), b("b", FLOAT32, 1, 4, 3), c("c", FLOAT32),
                  t("t", FLOAT32), r("r", INT32, 3), k("k", FLOAT32, 3);
              opstest::fill(r, std::vector<int32>{3, 2, 6});
              // The output carries the target shape before expand is called. The layer still
              // records {} and fixed 0, as the core takes the shape from r and not from a fixed
              // list.
              Tensor o("o", FLOAT32, 3, 2, 6);
              concat({&a, &b}, c, -2);
              permute(c, t, {2, 0, 1});
              expand(t, o, r);
              Tensor ki("ki", INT32, 2);
              // The element type picks the layer: FLOAT32 k becomes a coefficient layer, INT32 ki
              // a shape constant.
              constdata(k);
              constdata(ki);
              disable_output(o);
            }),
            "QYNET_CONCAT 7 {1,6,3} axis 1\nQYNET_TRANSPOSE 64 {3,1,6} order 2,0,1\n"
            "QYNET_EXPAND 69 {} fixed 0\nQYNET_COEFF_LAYER 66 {3}\n"
            "QYNET_SHAPE_CONST 54 {2}\ndisabled o\n");
}

TEST(ShapeGraph, PaddingSlicingAndReshaping) {
  EXPECT_EQ(graph_of([] {
              Tensor x("x", FLOAT32, 2, 3), p("p", FLOAT32), s("s", FLOAT32), f("f", FLOAT32),
                  r("r", FLOAT32), q("q", FLOAT32), d("d", FLOAT32), h("h", INT32);
              // The paddings are pairs of before and after for each axis: {2,3} becomes 1+2+1 = 4
              // by 2+3+0 = 5.
              pad(x, p, Scalar(0.0, FLOAT32), {1, 1, 2, 0}, PAD_REFLECT);
              // The mask holds the start flags of the two axes, then their end flags. Axis 1
              // starts at 0 and axis 0 runs to its end 4, so the layer gets begin 1,0 and end 4,5.
              // As bit masks this is 2 for the start, bit 1, and 1 for the end, bit 0.
              extract(p, s, {1, 1}, {3, 5}, {1, 1}, {0, 1, 1, 0});
              // The code -3 merges two axes, so {3,5} is recorded as 15 and not as the code.
              reshape(s, f, {-3});
              reshape(f, r, {1, 3, 5});
              ExpandDimsParam e;
              e.axis = -1;
              expand_dims(r, q, e);
              squeeze(q, d, {0, -1});
              // One call leaves two layers: a reference to the shape of d and a slice of it from 0
              // to 2. Their outputs print as {}, and the reshape after them keeps its codes 0,-1.
              ShapeFetchParam sp;
              sp.begin_axis = 0;
              sp.end_axis = 2;
              shape_fetch(d, h, sp);
              Tensor k("k", FLOAT32);
              reshape(d, k, {0, -1});
              Tensor v("v", INT8, 1, 2, 1, 1, 3), w("w", INT8), c("c", INT8), c0("c0", INT8),
                  c1("c1", INT8);
              // Five axes take the other pad layer. Axis 2 grows to 1+1+1 = 3 and axis 4 to 2+3+1
              // = 6.
              pad(v, w, Scalar(5, INT8), {0, 0, 0, 0, 1, 1, 0, 0, 2, 1}, PAD_CONSTANT);
              shuffle_channel(w, c, 2);
              std::vector<Tensor*> parts{&c0, &c1};
              // The sizes 4 and 2 must cover the 6 elements of axis 4; the one layer has both
              // parts as outputs.
              split(c, parts, 4, 2, {4, 2});
            }),
            "QYNET_PAD 31 {4,5} paddings 1,1,2,0,0,0,0,0 value 0 mode 1\n"
            "QYNET_STRIDESLICE 34 {3,5} masks 2 1 begin 1,0 end 4,5 stride 1,1\n"
            // Codes the core does not read go as the shape they resolve to.
            "QYNET_RESHAPE 17 {15} new_shape 15\n"
            "QYNET_RESHAPE 17 {1,3,5} new_shape 1,3,5\n"
            "QYNET_EXPAND_DIM 60 {1,3,5,1} axis -1 ndims 1\n"
            "QYNET_SQUEEZE_DIM 61 {3,5} axes 0,-1\n"
            "QYNET_SHAPE_REF 53 {}\n"
            "QYNET_STRIDESLICE 34 {} masks 0 0 begin 0 end 2 stride 1\n"
            "QYNET_RESHAPE 17 {} new_shape 0,-1\n"
            "QYNET_PAD3D 154 {1,2,3,1,6} paddings 0,0,0,0,1,1,0,0,2,1 value 5 mode 0\n"
            "QYNET_SHUFFLECHANNEL 41 {1,2,3,1,6} group 2\n"
            "QYNET_SPLIT_TF 39 {1,2,3,1,4} {1,2,3,1,2} axis 4 sizes 4,2\n");
}

// The pad value as the input's type reads it; the edge mode reaches the
// core as it is.
TEST(ShapeGraph, PadValuesAndTheEdgeMode) {
  EXPECT_EQ(graph_of([] {
              Tensor u("u", UINT8, 1, 2), a("a", UINT8), s("s", INT16, 1, 2), b("b", INT16),
                  f("f", FLOAT32, 2, 2), c("c", FLOAT32);
              // 200 does not fit a signed byte, so it shows that the value is read as UINT8.
              pad(u, a, Scalar(200, UINT8), {0, 0, 1, 0}, PAD_CONSTANT);
              pad(s, b, Scalar(1000, INT16), {0, 0, 0, 1}, PAD_CONSTANT);
              // The host path refuses this mode, as the fatal log cases in shape_ops_test.cpp
              // show, so what is checked here is the recorded layer.
              pad(f, c, Scalar(0.0, FLOAT32), {1, 0, 0, 1}, PAD_EDGE);
            }),
            "QYNET_PAD 31 {1,3} paddings 0,0,1,0,0,0,0,0 value 200 mode 0\n"
            "QYNET_PAD 31 {1,3} paddings 0,0,0,1,0,0,0,0 value 1000 mode 0\n"
            "QYNET_PAD 31 {3,3} paddings 1,0,0,1,0,0,0,0 value 0 mode 3\n");
}

}  // namespace

namespace {

// The io_info.dat that a compile without the check writes for a network
// reading one INT32 input through `body`, and, for comparison, through a
// reshape, a layer that carries its type.
std::string io_info_of(const std::function<void(qylang::Tensor&, qylang::Tensor&)>& body) {
  opstest::TracedChild child;
  const qytest::ChildRun run = child.run(
      [&] {
        // The folder "o" is made inside the child's own folder; the file is read from there after
        // the child has ended.
        qylang::init(qylang::COMPILE_TPU, "QY7104X", "o");
        qylang::Tensor x("x", qylang::INT32, 1, 2, 3), y("y", qylang::INT32);
        body(x, y);
        // y has to be marked, since the file describes the inputs and outputs of the network.
        qylang::add_output("y");
        qylang::compile("net");
        qylang::deinit();
      },
      /*forward=*/true);
  // An EXPECT, because gtest's ASSERT returns without a value and cannot stand in a function that
  // returns a string. On a failed run the text read below may be empty.
  EXPECT_EQ(run.status, 0) << run.out;
  std::ifstream in(child.dir + "/o/io_info.dat");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A copy and a one-output split keep the INT32 type of the input they read
// in the model's description of its inputs and outputs.
TEST(ShapeGraph, CopyAndOneOutputSplitKeepAnInt32InputsType) {
  using qylang::Tensor;
  // A reshape to the same shape moves nothing, so its file can be compared byte by byte with those
  // of copy and split.
  const std::string want = io_info_of([](Tensor& x, Tensor& y) {
    qylang::reshape(x, y, {1, 2, 3});
  });
  const std::string int32_record = "x\n[ 1 2 3 ]\n" + std::to_string(qylang::INT32) + "\n";
  // Pins the reference itself first: x must stand there with its shape and the INT32 number.
  // Otherwise the comparisons below could agree on a wrong type.
  ASSERT_NE(want.find(int32_record), std::string::npos) << want;
  EXPECT_EQ(io_info_of([](Tensor& x, Tensor& y) { qylang::copy(x, y); }), want);
  EXPECT_EQ(io_info_of([](Tensor& x, Tensor& y) {
              std::vector<Tensor*> parts{&y};
              // One part on axis 0 with no sizes given takes the whole input.
              qylang::split(x, parts, 0, 1, {});
            }),
            want);
}

}  // namespace
