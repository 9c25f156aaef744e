// The layers that the 8-bit OpenCV resize and the recurrent layers leave in
// the core compiler's graph (the core-call trace forwarding to the
// compiler): kinds, tensors and the parameters the builders choose.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "layer_dump_core.h"
#include "ops_test_util.h"
#include "qylang.h"

namespace {

// Each tensor is written with a leading space, so the format strings in print_layers put none
// after ":" or "->".
std::string tensors_of(const std::vector<qycompiler::GraphEdge*>& edges) {
  std::string s;
  for (const qycompiler::GraphEdge* t : edges) {
    s += " " + t->get_name() + " " + t->get_param().toString();
  }
  return s;
}

// One line per layer: "<kind> <number>:<inputs> -><outputs>", then the
// interpolation's platform or the activation's type.
void print_layers() {
  // Runs as the callback that graph_of hands to compiled_graph and prints to standard output, from
  // where graph_of takes the lines back as text.
  for (const auto& kv :
       qytest::net_graph_of(qylang::p_qycompiler)->get_basic_graph()->get_layers()) {
    const qycompiler::GraphNode* n = kv.second;
    const qycompiler::layer_param& p = n->get_param();
    const int kind = static_cast<int>(p.layer_type);
    // The lookup may give null for a kind without a name. Such a layer prints as "?", and graph_of
    // then drops its line because it does not begin with QYNET_.
    const char* name = qycompiler::get_layer_type_enum_name(kind);
    printf("%s %d:%s ->%s", name ? name : "?", kind, tensors_of(n->get_input_tensors()).c_str(),
           tensors_of(n->get_output_tensors()).c_str());
    // The parameters share one field, layer_param_u, so the layer type decides which member may be
    // read.
    if (p.layer_type == qycompiler::QYNET_INTERP) {
      printf(" platform_sp %d", p.layer_param_u.interp_param.platform_sp);
    } else if (p.layer_type == qycompiler::QYNET_ACTIVE) {
      printf(" type %d", p.layer_param_u.active_param.active_type);
    } else if (p.layer_type == qycompiler::QYNET_RESHAPE) {
      const auto& r = p.layer_param_u.reshape_param;
      printf(" new_shape");
      for (int i = 0; i < r.new_shape_size; ++i) printf("%s%d", i ? "," : " ", r.new_shape[i]);
    }
    printf("\n");
  }
}

using namespace qylang;

std::string graph_of(const std::function<void()>& body) {
  // The captured text can hold other output besides the dump, so just the lines that begin with
  // QYNET_ are kept. A new printout in print_layers must stay on its layer's line to survive.
  const std::string out = opstest::compiled_graph(body, print_layers);
  std::string layers;
  size_t at = 0;
  while (at < out.size()) {
    // A last line without a newline is still taken: end is npos, the substring runs to the end of
    // the text and the loop breaks before at is advanced.
    const size_t end = out.find('\n', at);
    const std::string line =
        out.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (line.rfind("QYNET_", 0) == 0) layers += line + "\n";
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return layers;
}

// The channel count is what selects between the two expected graphs; the 3 x 4 to 5 x 7 resize is
// the same for both.
void opencv_resize(const char* x_name, const char* y_name, int channels) {
  Tensor x(x_name, UINT8, {1, channels, 3, 4}), y(y_name, UINT8);
  interpolate(x, y, {5, 7}, {}, InterpolateParam(OPENCV, BILINEAR, false, false));
}

TEST(ResampleGraph, OpenCvEightBitResizeIsSevenLayersOrFive) {
  // With 3 channels the 5 * 7 = 35 positions are folded into the channel axis, {1,35,3,1}, and
  // unfolded at the end. The dump shows a tensor's final shape, so y@fp32 reads {1,35,3,1} even on
  // the QYNET_INTERP line, ahead of the reshape that made it so.
  EXPECT_EQ(graph_of([] { opencv_resize("x", "y", 3); }),
            "QYNET_DTYPE_CONVERT 79: x {1,3,3,4} -> x@fp32 {1,3,3,4}\n"
            "QYNET_INTERP 35: x@fp32 {1,3,3,4} -> y@fp32 {1,35,3,1} platform_sp 6\n"
            "QYNET_RESHAPE 17: y@fp32 {1,35,3,1} -> y@fp32 {1,35,3,1} new_shape 1,35,3,1\n"
            "QYNET_CONST_BINARY 45: y@fp32 {1,35,3,1} -> y@fp32 {1,35,3,1}\n"
            "QYNET_ACTIVE 24: y@fp32 {1,35,3,1} -> y@fp32 {1,35,3,1} type 12\n"
            "QYNET_DTYPE_CONVERT 79: y@fp32 {1,35,3,1} -> y {1,35,3,1}\n"
            "QYNET_RESHAPE 17: y {1,35,3,1} -> y {} new_shape 1,3,5,7\n");
  // With 64 channels the fold is left out, so both reshapes vanish and 5 x 7 stays visible
  // throughout.
  EXPECT_EQ(graph_of([] { opencv_resize("x", "y", 64); }),
            "QYNET_DTYPE_CONVERT 79: x {1,64,3,4} -> x@fp32 {1,64,3,4}\n"
            "QYNET_INTERP 35: x@fp32 {1,64,3,4} -> y@fp32 {1,64,5,7} platform_sp 6\n"
            "QYNET_CONST_BINARY 45: y@fp32 {1,64,5,7} -> y@fp32 {1,64,5,7}\n"
            "QYNET_ACTIVE 24: y@fp32 {1,64,5,7} -> y@fp32 {1,64,5,7} type 12\n"
            "QYNET_DTYPE_CONVERT 79: y@fp32 {1,64,5,7} -> y {1,64,5,7}\n");
}

TEST(ResampleGraph, GruAndLstmHandTheirCoefficientsAsBlocks) {
  // These must remain compile-time constants: the lambdas below read them without capturing
  // anything.
  const int D = 2, L = 2, B = 2, T = 3, I = 4, H = 5;
  EXPECT_EQ(graph_of([] {
              Tensor x("x", FLOAT32, {T, B, I}), h0("h0", FLOAT32, {D * L, B, H}), y("y", FLOAT32),
                  hn("hn", FLOAT32);
              // 720 = 2 * 3 * ((4 + 5) + (10 + 5)) * 5, handed on as {2,72,5} with 72 = 3 * 24.
              // The 120 biases become {2,2,6,5}.
              Tensor w("w", FLOAT32, COEFF_TENSOR, std::vector<int>{720}),
                  b("b", FLOAT32, COEFF_TENSOR, std::vector<int>{120});
              std::vector<Tensor*> in{&h0}, out{&hn}, params{&w, &b};
              gru(x, in, params, y, out, false, true, L);
            }),
            "QYNET_GRU 130: x {3,2,4} h0 {4,2,5} gru_x_y_weight {2,72,5} gru_x_y_bias {2,2,6,5} "
            "-> y {3,2,10} hn {4,2,5}\n");
  const std::string lstm_graph = graph_of([] {
    // Batch first here, so x is {2,3,4} and y comes out as {2,3,10}, the 10 being D * H. The
    // states keep the batch on their second axis.
    Tensor x("x", FLOAT32, {B, T, I}), h0("h0", FLOAT32, {D * L, B, H}),
        c0("c0", FLOAT32, {D * L, B, H}), y("y", FLOAT32), hn("hn", FLOAT32), cn("cn", FLOAT32);
    // Four blocks instead of three: 2 * 4 * 24 * 5 = 960, seen below as {2,96,5}.
    Tensor w("w", FLOAT32, COEFF_TENSOR, std::vector<int>{960}),
        b("b", FLOAT32, COEFF_TENSOR, std::vector<int>{160});
    std::vector<Tensor*> in{&h0, &c0}, out{&hn, &cn}, params{&w, &b};
    lstm(x, in, params, y, out, true, true, L);
  });
  EXPECT_NE(lstm_graph.find("-> y {2,3,10} hn {4,2,5} cn {4,2,5}"), std::string::npos)
      << lstm_graph;
  EXPECT_NE(lstm_graph.find("lstm_x_y_weight {2,96,5}"), std::string::npos) << lstm_graph;
}

}  // namespace
