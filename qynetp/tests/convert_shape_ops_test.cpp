// The converters that slice, select, join, split, move axes, convert types
// and repeat, on scripted and traced fixtures: the layers each node records
// (kinds, tensors, records and constant data), written as one line per
// layer, and the fatal checks of arguments that must be constants. Each
// conversion runs in a child process: the front end's tables are never
// reset.
#include <gtest/gtest.h>
#include <torch/csrc/jit/ir/irparser.h>
#include <torch/script.h>

#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

#include "front_end_fixtures.h"
#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "layer_dump.h"
#include "layers/qycompiler_layer_type.h"
#include "qycompiler.h"
#include "qycompiler_if.h"
#include "qycompiler_net.h"
#include "qynn/framework/compiler.h"
#include "qynn/framework/handle.h"
#include "qynn/framework/net.h"
#include "qynn/framework/op.h"
#include "qynn/framework/register.h"
#include "qynn/framework/util.h"
#include "shape_ops_fixtures.h"

namespace {

using qycompiler::GraphEdge;
using qycompiler::GraphNode;
using Lines = std::vector<std::string>;

std::string join_ints(const int32_t* v, int n) {
  std::string s = "[";
  for (int i = 0; i < n; ++i) s += (i ? "," : "") + std::to_string(v[i]);
  return s + "]";
}

// Converts one method of a fixture module with the given arguments until
// every tensor it returns is produced.
struct Conversion {
  torch::jit::Module module;
  std::shared_ptr<torch::jit::Graph> graph;
  void* handle = nullptr;
  qycompiler::NetGraph* net = nullptr;

  Conversion(const std::string& name, const std::vector<c10::IValue>& args,
             const std::string& method = "forward", bool dynamic = false) {
    handle = create_qycompiler_dir("QY7104X", qytest::make_temp_dir().c_str());
    qy::setHandle(handle);
    qy::setDynamic(dynamic);
    net = static_cast<qycompiler::Qycompiler*>(handle)->get_qycompiler_net()->get_net_graph();
    module = qy::loadPTFile(qytest::shape_ops_dir() + "/" + name + ".pt");
    graph = module.get_method(method).graph();
    std::unordered_set<std::string> outputs;
    // Every returned value but the answers known on the host.
    for (const std::string& n : qy::unpackNames(graph, qy::output(graph, 0))) {
      const torch::jit::Value* v = value(n);
      if (v == nullptr || v->node()->kind() != c10::aten::is_floating_point) outputs.insert(n);
    }
    qy::QYNet top({});
    for (size_t i = 0; i < args.size(); ++i) top.addInput(qy::input(graph, i + 1), args[i]);
    top.run(handle, module, graph, outputs);
    EXPECT_TRUE(outputs.empty());
  }

  const torch::jit::Value* value(const std::string& name) const {
    for (const torch::jit::Node* n : graph->nodes()) {
      for (const torch::jit::Value* v : n->outputs()) {
        if (v->debugName() == name) return v;
      }
    }
    return nullptr;
  }

  // The occurrence-th node of a kind in the graph's own node list.
  const torch::jit::Node* node(const std::string& kind, int occurrence) const {
    for (const torch::jit::Node* n : graph->nodes()) {
      if (kind == n->kind().toQualString() && occurrence-- == 0) return n;
    }
    ADD_FAILURE() << "no node " << kind << " #" << occurrence;
    return nullptr;
  }

  std::vector<const GraphNode*> all_layers() const {
    std::vector<const GraphNode*> out;
    for (const auto& kv : net->get_basic_graph()->get_layers()) {
      if (!kv.second->is(qycompiler::QYNET_OUTPUT)) out.push_back(kv.second);
    }
    return out;
  }

  // The layers of one node (those carrying the tag of the layer that makes
  // its first output), one line each: kind, inputs, outputs and the record
  // fields that matter. The node's values read as in0, out0, in0[1] (list
  // elements), intermediate names lose their "layer-N" prefix.
  Lines lines(const torch::jit::Node* n) const {
    std::map<std::string, std::string> alias;
    auto name_values = [&](c10::ArrayRef<const torch::jit::Value*> values, const char* side) {
      for (size_t i = 0; i < values.size(); ++i) {
        const std::string nm = values[i]->debugName();
        const std::string a = side + std::to_string(i);
        alias[nm] = a;
        if (values[i]->type()->kind() == c10::TypeKind::ListType &&
            qy::QYOp::list_map_.count(nm) > 0) {
          const auto elems = qy::QYOp::getTensorNames(nm);
          for (size_t j = 0; j < elems.size(); ++j) {
            if (alias.count(elems[j]) == 0) alias[elems[j]] = a + "[" + std::to_string(j) + "]";
          }
        }
      }
    };
    name_values(n->inputs(), "in");
    name_values(n->outputs(), "out");
    std::string first = n->output(0)->debugName();
    if (qy::QYOp::list_map_.count(first) > 0) first = qy::QYOp::getTensorNames(first).at(0);
    GraphEdge* t = net->get_tensor_by_name(first);
    if (t == nullptr || t->get_src_layer() == nullptr) return {};
    const std::string tag = t->get_src_layer()->tag1;
    static const std::regex layer_prefix("^layer-[0-9]+@");
    std::function<std::string(const std::string&)> show = [&](const std::string& nm) {
      std::smatch m;
      if (std::regex_search(nm, m, layer_prefix)) return "@" + show(m.suffix().str());
      for (const auto& kv : alias) {
        if (nm.compare(0, kv.first.size(), kv.first) == 0 &&
            (nm.size() == kv.first.size() || nm[kv.first.size()] == '$' ||
             nm[kv.first.size()] == '_')) {
          return kv.second + nm.substr(kv.first.size());
        }
      }
      return nm;
    };
    Lines out;
    for (const GraphNode* l : all_layers()) {
      if (l->tag1 != tag) continue;
      std::ostringstream s;
      const char* type = qycompiler::get_layer_type_enum_name(l->get_type());
      s << (type + 6) << "(";
      for (size_t i = 0; i < l->get_input_tensors().size(); ++i) {
        s << (i ? "," : "") << show(l->get_input_tensors()[i]->get_name());
      }
      s << ")->(";
      for (size_t i = 0; i < l->get_output_tensors().size(); ++i) {
        s << (i ? "," : "") << show(l->get_output_tensors()[i]->get_name());
      }
      s << ")" << record(l);
      out.push_back(s.str());
    }
    return out;
  }

  std::string record(const GraphNode* l) const {
    const auto& u = l->get_param().layer_param_u;
    std::ostringstream s;
    switch (l->get_type()) {
      case qycompiler::QYNET_STRIDESLICE: {
        const auto& p = u.stride_slice_param;
        if (l->get_input_tensors().size() == 1) {
          s << " b=" << join_ints(p.begin_index, p.shape_size)
            << " e=" << join_ints(p.end_index, p.shape_size)
            << " s=" << join_ints(p.stride, p.shape_size);
        }
        s << " m=" << p.begin_mask << "/" << p.end_mask << "/" << p.shrink_axis_mask;
        break;
      }
      case qycompiler::QYNET_SPLIT_TF: {
        const auto& p = u.split_tf_layer_param;
        s << " axis=" << p.axis << " sizes=" << join_ints(p.split_size, p.split_num);
        break;
      }
      case qycompiler::QYNET_TRANSPOSE:
        s << " order=" << join_ints(u.transpose_param.order, l->get_input_tensors()[0]->param.dims);
        break;
      case qycompiler::QYNET_SQUEEZE_DIM:
        s << " axes=" << join_ints(u.squeeze_dim_param.axis_list, u.squeeze_dim_param.axis_num);
        break;
      case qycompiler::QYNET_EXPAND_DIM:
        s << " axis=" << u.expand_dim_param.axis << " n=" << u.expand_dim_param.ndims;
        break;
      case qycompiler::QYNET_CONCAT:
        s << " axis=" << u.concat_param.concat_axis;
        break;
      case qycompiler::QYNET_DTYPE_CONVERT:
        s << " " << u.dtype_convert_param.dtype_i << "->" << u.dtype_convert_param.dtype_o;
        break;
      case qycompiler::QYNET_CONST_BINARY:
        s << (u.const_binary_param.binary_op == 10006 ? " ne " : " op ")
          << u.const_binary_param.b_value;
        break;
      case qycompiler::QYNET_BROADCAST_BINARY:
        s << " op=" << u.broadcast_binary_param.binary_op;
        break;
      case qycompiler::QYNET_SHAPE_CONST: {
        const GraphEdge* t = l->get_output_tensors()[0];
        const auto& m = t->param.host_mem;
        s << " " << join_ints(m.int_data(), static_cast<int>(m.size()));
        break;
      }
      default:
        break;
    }
    return s.str();
  }
};

// The graph's flattened outputs, in0, in1, ... of the saved values.
std::vector<c10::IValue> inputs_of(const std::string& name, int count) {
  const torch::jit::Module v =
      torch::jit::load(qytest::shape_ops_dir() + "/" + name + "_values.pt");
  std::vector<c10::IValue> args;
  for (int i = 0; i < count; ++i) args.emplace_back(v.attr("in" + std::to_string(i)).toTensor());
  return args;
}

class ShapeConverters : public ::testing::Test {
 protected:
  void SetUp() override {
    if (qytest::shape_ops_dir().empty()) {
      GTEST_SKIP() << "Debian's python3 lacks torch (install-deps.sh)";
    }
  }
};

// Node (kind, occurrence) and the lines of its layers.
struct NodeCase {
  const char* kind;
  int occurrence;
  Lines layers;
};

void expect_nodes(const Conversion& c, const std::vector<NodeCase>& cases) {
  for (const NodeCase& k : cases) {
    const torch::jit::Node* n = c.node(k.kind, k.occurrence);
    if (n == nullptr) continue;
    EXPECT_EQ(c.lines(n), k.layers) << k.kind << " #" << k.occurrence;
  }
}

TEST_F(ShapeConverters, EveryOperatorNameIsRegistered) {
  for (const char* name : {"aten::cat",
                           "aten::stack",
                           "aten::chunk",
                           "aten::split",
                           "aten::split_with_sizes",
                           "aten::unbind",
                           "aten::squeeze",
                           "aten::squeeze_",
                           "aten::unsqueeze",
                           "aten::unsqueeze_",
                           "aten::permute",
                           "aten::transpose",
                           "aten::transpose_",
                           "aten::swapaxes",
                           "aten::t",
                           "aten::t_",
                           "aten::slice",
                           "aten::select",
                           "aten::narrow",
                           "aten::__getitem__",
                           "aten::to",
                           "aten::type_as",
                           "aten::Bool",
                           "aten::Int",
                           "aten::clone",
                           "aten::contiguous",
                           "aten::detach",
                           "aten::detach_",
                           "prim::NumToTensor",
                           "aten::ScalarImplicit",
                           "aten::size",
                           "aten::is_floating_point",
                           "aten::values",
                           "aten::repeat",
                           "aten::expand",
                           "aten::expand_as",
                           "aten::meshgrid"}) {
    EXPECT_TRUE(qy::hasOperation(name)) << name;
  }
}

// x of [2, 8, 4, 6]; every other axis is taken whole by the masks.
TEST_F(ShapeConverters, ConstantBoundsMakeOneStridedSlice) {
  QY_FRONT_END_CHILD({
    Conversion c("slices", inputs_of("slices", 1));
    const char* k = "aten::slice";
    expect_nodes(
        c, {
               {k, 0, {"STRIDESLICE(in0)->(out0) b=[0,0,0,0] e=[0,0,0,0] s=[1,1,1,1] m=-2/-1/0"}},
               {k, 1, {"STRIDESLICE(in0)->(out0) b=[0,2,0,0] e=[0,5,0,0] s=[1,1,1,1] m=-3/-3/0"}},
               {k, 2, {"STRIDESLICE(in0)->(out0) b=[0,0,0,0] e=[0,0,0,0] s=[1,1,1,2] m=-9/-1/0"}},
               {k, 4, {"STRIDESLICE(in0)->(out0) b=[0,-3,0,0] e=[0,0,0,0] s=[1,1,1,1] m=-3/-1/0"}},
               {k, 5, {"STRIDESLICE(in0)->(out0) b=[1,0,0,0] e=[0,0,0,0] s=[1,1,1,1] m=-2/-1/0"}},
               {k, 7, {"STRIDESLICE(in0)->(out0) b=[0,0,0,0] e=[0,0,-1,0] s=[1,1,1,1] m=-5/-5/0"}},
               {k, 10, {"STRIDESLICE(in0)->(out0) b=[0,0,1,0] e=[0,0,3,0] s=[1,1,1,1] m=-5/-5/0"}},
               {k, 11, {"STRIDESLICE(in0)->(out0) b=[0,0,0,2] e=[0,0,0,0] s=[1,1,1,1] m=-9/-1/0"}},
           });
  });
  // Traced: explicit starts, the 64-bit default end and a step.
  QY_FRONT_END_CHILD({
    Conversion c("traced_slices", inputs_of("traced_slices", 1));
    const char* k = "aten::slice";
    expect_nodes(c,
                 {
                     {k, 0, {"STRIDESLICE(in0)->(out0) b=[0,0,0] e=[0,0,0] s=[1,1,1] m=-2/-1/0"}},
                     {k, 1, {"STRIDESLICE(in0)->(out0) b=[0,1,0] e=[0,7,0] s=[1,3,1] m=-3/-3/0"}},
                     {k, 4, {"STRIDESLICE(in0)->(out0) b=[0,0,-2] e=[0,0,0] s=[1,1,1] m=-5/-1/0"}},
                 });
  });
}

// x of [3, 5, 6], y of [7]; the run-time bound k is 2, m.size(0) is 9.
TEST_F(ShapeConverters, RunTimeBoundsAreJoinedIntoVectors) {
  QY_FRONT_END_CHILD({
    Conversion c("run_time_slices", inputs_of("run_time_slices", 4));
    const char* k = "aten::slice";
    expect_nodes(
        c,
        {
            // dim 0: body and a tail of two zeros; the missing end is the
            // end mask's.
            {k,
             0,
             {"EXPAND_DIM(in2)->(@start_body) axis=0 n=1",
              "SHAPE_CONST(@start_tail_in)->(@start_tail) [0,0]",
              "CONCAT(@start_body,@start_tail)->(@start) axis=0",
              "SHAPE_CONST(@end_in)->(@end) [0,0,0]", "SHAPE_CONST(@stride_in)->(@stride) [1,1,1]",
              "STRIDESLICE(in0,@start,@end,@stride)->(out0) m=-2/-1/0"}},
            // dim 1: head, body and tail.
            {k,
             2,
             {"EXPAND_DIM(in2)->(@start_body) axis=0 n=1",
              "SHAPE_CONST(@start_head_in)->(@start_head) [0]",
              "SHAPE_CONST(@start_tail_in)->(@start_tail) [0]",
              "CONCAT(@start_head,@start_body,@start_tail)->(@start) axis=0",
              "SHAPE_CONST(@end_in)->(@end) [0,0,0]", "SHAPE_CONST(@stride_in)->(@stride) [1,1,1]",
              "STRIDESLICE(in0,@start,@end,@stride)->(out0) m=-3/-1/0"}},
            // dim 2: head of two zeros and body.
            {k,
             5,
             {"EXPAND_DIM(in2)->(@start_body) axis=0 n=1",
              "SHAPE_CONST(@start_head_in)->(@start_head) [0,0]",
              "CONCAT(@start_head,@start_body)->(@start) axis=0",
              "SHAPE_CONST(@end_in)->(@end) [0,0,0]", "SHAPE_CONST(@stride_in)->(@stride) [1,1,1]",
              "STRIDESLICE(in0,@start,@end,@stride)->(out0) m=-5/-1/0"}},
            // Rank 1: the body is the begin vector.
            {k,
             6,
             {"EXPAND_DIM(in2)->(@start_body) axis=0 n=1", "SHAPE_CONST(@end_in)->(@end) [0]",
              "SHAPE_CONST(@stride_in)->(@stride) [1]",
              "STRIDESLICE(in0,@start_body,@end,@stride)->(out0) m=-2/-1/0"}},
            // A run-time end within the axis is joined like a start.
            {k,
             9,
             {"SHAPE_CONST(@start_in)->(@start) [0,0,0]", "EXPAND_DIM(in3)->(@end_body) axis=0 n=1",
              "SHAPE_CONST(@end_head_in)->(@end_head) [0,0]",
              "CONCAT(@end_head,@end_body)->(@end) axis=0",
              "SHAPE_CONST(@stride_in)->(@stride) [1,1,1]",
              "STRIDESLICE(in0,@start,@end,@stride)->(out0) m=-5/-5/0"}},
            // One beyond the axis is frozen at the extent.
            {k,
             11,
             {"SHAPE_CONST(@start_in)->(@start) [0,0,0]", "SHAPE_CONST(@end_in)->(@end) [0,5,0]",
              "SHAPE_CONST(@stride_in)->(@stride) [1,1,1]",
              "STRIDESLICE(in0,@start,@end,@stride)->(out0) m=-3/-3/0"}},
        });
  });
}

// x of [4, 6, 8]; n.size(0) is 3.
TEST_F(ShapeConverters, SelectAndNarrowSliceOneAxis) {
  QY_FRONT_END_CHILD({
    Conversion c("select_narrow", inputs_of("select_narrow", 2));
    expect_nodes(
        c, {
               {"aten::select",
                0,
                {"SHAPE_CONST(@index_in)->(@index) [0,3,0]",
                 "SHAPE_CONST(@size_in)->(@size) [-1,1,-1]", "SLICE(in0,@index,@size)->(@slice)",
                 "SQUEEZE_DIM(@slice)->(out0) axes=[1]"}},
               // Index -1 counts from the end of the axis on the chip: a
               // strided slice from -1 to the end (the axis's length may be
               // the run's).
               {"aten::select",
                1,
                {"STRIDESLICE(in0)->(@slice) b=[0,-1,0] e=[0,0,0] s=[1,1,1] m=-3/-1/0",
                 "SQUEEZE_DIM(@slice)->(out0) axes=[1]"}},
               // A constant start: a size slice as select's.
               {"aten::narrow",
                0,
                {"SHAPE_CONST(@index_in)->(@index) [0,2,0]",
                 "SHAPE_CONST(@size_in)->(@size) [-1,3,-1]", "SLICE(in0,@index,@size)->(out0)"}},
           });
  });
}

// x of [2, 3, 4], y of [2, 5, 4], the constant k of [2, 3, 4].
TEST_F(ShapeConverters, JoinsConcatenateTheListElements) {
  QY_FRONT_END_CHILD({
    Conversion c("joins", inputs_of("joins", 2));
    expect_nodes(
        c,
        {
            {"aten::cat", 0, {"CONCAT(in0[0],in0[1])->(out0) axis=1"}},
            {"aten::cat", 1, {"COEFF_LAYER()->(in0[1])", "CONCAT(in0[0],in0[1])->(out0) axis=2"}},
            // One axis for an element listed twice; the dim counts in the result.
            {"aten::stack",
             0,
             {"EXPAND_DIM(in0[0])->(@in0[0]) axis=3 n=1",
              "CONCAT(@in0[0],@in0[0])->(out0) axis=3"}},
            {"aten::stack",
             1,
             {"EXPAND_DIM(in0[0])->(@in0[0]) axis=1 n=1", "COEFF_LAYER()->(in0[1])",
              "EXPAND_DIM(in0[1])->(@in0[1]) axis=1 n=1",
              "CONCAT(@in0[0],@in0[1])->(out0) axis=1"}},
        });
  });
}

// The part sizes are PyTorch's: chunk(3) of 5 gives 2, 2, 1 and split(4)
// gives 4, 1; equal parts are given by their count; one part is a copy.
TEST_F(ShapeConverters, SplitsCutIntoTheUnpackedElements) {
  QY_FRONT_END_CHILD({
    Conversion c("splits", inputs_of("splits", 3));
    expect_nodes(
        c,
        {
            {"aten::chunk", 0, {"SPLIT_TF(in0)->(out0[0],out0[1],out0[2]) axis=1 sizes=[2,2,1]"}},
            {"aten::split", 0, {"SPLIT_TF(in0)->(out0[0],out0[1]) axis=1 sizes=[4,1]"}},
            {"aten::split_with_sizes", 0, {"SPLIT_TF(in0)->(out0[0],out0[1]) axis=1 sizes=[1,4]"}},
            {"aten::chunk", 1, {"IDENTITY(in0)->(out0[0])"}},
            {"aten::chunk", 2, {"SPLIT_TF(in0)->(out0[0],out0[1]) axis=2 sizes=[2]"}},
            {"aten::unbind",
             0,
             {"SPLIT_TF(in0)->(out0[0]$$split,out0[1]$$split) axis=0 sizes=[2]",
              "SQUEEZE_DIM(out0[0]$$split)->(out0[0]) axes=[0]",
              "SQUEEZE_DIM(out0[1]$$split)->(out0[1]) axes=[0]"}},
            {"aten::split_with_sizes", 1, {"IDENTITY(in0)->(out0[0])"}},
            // Nine parts of 17: seven and the rest, then the rest cut in two.
            {"aten::split",
             1,
             {"SPLIT_TF(in0)->(out0[0],out0[1],out0[2],out0[3],out0[4],out0[5],"
              "out0[6],@rest0) axis=1 sizes=[2,2,2,2,2,2,2,3]",
              "SPLIT_TF(@rest0)->(out0[7],out0[8]) axis=1 sizes=[2,1]"}},
        });
  });
}

// x of [2, 3, 1, 5], m of [3, 5].
TEST_F(ShapeConverters, AxisMovesAreOneLayerEach) {
  QY_FRONT_END_CHILD({
    Conversion c("axes", inputs_of("axes", 2));
    expect_nodes(c, {
                        {"aten::permute", 0, {"TRANSPOSE(in0)->(out0) order=[0,2,3,1]"}},
                        {"aten::transpose", 0, {"TRANSPOSE(in0)->(out0) order=[0,3,2,1]"}},
                        {"aten::t", 0, {"TRANSPOSE(in0)->(out0) order=[1,0]"}},
                        // Scripting writes swapaxes as transpose.
                        {"aten::transpose", 1, {"TRANSPOSE(in0)->(out0) order=[2,1,0,3]"}},
                        {"aten::squeeze", 0, {"SQUEEZE_DIM(in0)->(out0) axes=[2]"}},
                        // PyTorch keeps an axis whose extent is not 1.
                        {"aten::squeeze", 1, {"IDENTITY(in0)->(out0)"}},
                        {"aten::squeeze", 2, {"SQUEEZE_DIM(in0)->(out0) axes=[2]"}},
                        // Negative dims count from the end (of the result for
                        // unsqueeze).
                        {"aten::unsqueeze", 0, {"EXPAND_DIM(in0)->(out0) axis=4 n=1"}},
                        {"aten::transpose", 2, {"TRANSPOSE(in0)->(out0) order=[0,1,2,3]"}},
                        {"aten::permute", 1, {"TRANSPOSE(in0)->(out0) order=[0,3,1,2]"}},
                    });
  });
}

// Traced models keep the transpose alias swapaxes; scripting rewrites it,
// so the graph is written by hand.
TEST_F(ShapeConverters, SwapaxesIsATranspose) {
  QY_FRONT_END_CHILD({
    auto g = std::make_shared<torch::jit::Graph>();
    torch::jit::parseIR(R"IR(
      graph(%x : Tensor):
        %a : int = prim::Constant[value=-1]()
        %b : int = prim::Constant[value=1]()
        %y : Tensor = aten::swapaxes(%x, %a, %b)
        return (%y))IR",
                        g.get());
    void* h = create_qycompiler_dir("QY7104X", qytest::make_temp_dir().c_str());
    qy::setHandle(h);
    qy::QYNet top({});
    top.addInput("x", at::randn({2, 3, 4}));
    const std::string y = g->outputs()[0]->debugName();
    std::unordered_set<std::string> outputs{y};
    top.run(h, torch::jit::Module("m"), g, outputs);
    auto* net = static_cast<qycompiler::Qycompiler*>(h)->get_qycompiler_net()->get_net_graph();
    ASSERT_NE(net->get_tensor_by_name(y), nullptr);
    const GraphNode* l = net->get_tensor_by_name(y)->get_src_layer();
    ASSERT_TRUE(l != nullptr && l->is(qycompiler::QYNET_TRANSPOSE));
    EXPECT_EQ(join_ints(l->get_param().layer_param_u.transpose_param.order, 3), "[0,2,1]");
  });
}

// x float of [2, 3], i int64 of [2, 3]: a conversion only between the
// compiler's float and integer types.
TEST_F(ShapeConverters, TypeConversionsConvertOnlyBetweenFloatAndInteger) {
  QY_FRONT_END_CHILD({
    Conversion c("types", inputs_of("types", 2));
    expect_nodes(
        c,
        {
            {"aten::to", 0, {"IDENTITY(in0)->(out0)"}},
            {"aten::to", 1, {"DTYPE_CONVERT(in0)->(out0) 0->6"}},
            {"aten::to", 2, {"DTYPE_CONVERT(in0)->(out0) 6->0"}},
            {"aten::type_as", 0, {"DTYPE_CONVERT(in0)->(out0) 0->6"}},
            {"aten::clone", 0, {"IDENTITY(in0)->(out0)"}},
            {"aten::contiguous", 0, {"IDENTITY(in0)->(out0)"}},
            {"aten::detach", 0, {"IDENTITY(in0)->(out0)"}},
            {"aten::size", 0, {"SHAPE_REF(in0)->(out0)"}},
            {"aten::size",
             1,
             {"SHAPE_REF(in0)->(@shape)", "STRIDESLICE(@shape)->(out0) b=[1] e=[2] s=[1] m=0/0/1"}},
            {"aten::Int", 0, {"IDENTITY(in0)->(out0)"}},
            // A bool is "not zero", as a float 0 or 1.
            {"aten::Bool", 0, {"CONST_BINARY(in0)->(out0) ne 0"}},
            {"aten::to", 3, {"CONST_BINARY(in0)->(out0) ne 0"}},
            {"aten::to", 4, {"DTYPE_CONVERT(in0)->(@b2f) 6->0", "CONST_BINARY(@b2f)->(out0) ne 0"}},
            {"aten::is_floating_point", 0, {}},
        });
    const std::string fp = c.node("aten::is_floating_point", 0)->output(0)->debugName();
    EXPECT_EQ(qy::QYNet::getValues()->at(fp).flags, 0x110);
    const std::string b = c.node("aten::to", 1)->output(0)->debugName();
    EXPECT_EQ(qy::QYNet::getValues()->at(b).flags, 0x10);
  });
}

// x of [2, 3], c of [3, 1], t of [3, 4], v of [4], the constant g of [3].
TEST_F(ShapeConverters, RepeatsAndBroadcastsTakeTheirSizesAsTensors) {
  QY_FRONT_END_CHILD({
    Conversion c("repeats", inputs_of("repeats", 4));
    expect_nodes(
        c,
        {
            {"aten::repeat",
             0,
             {"SHAPE_CONST(in1_in)->(in1) [4,2,1]", "EXPAND_DIM(in0)->(@expand) axis=0 n=1",
              "TILE(@expand,in1)->(out0)"}},
            {"aten::repeat", 1, {"SHAPE_CONST(in1_in)->(in1) [2,2]", "TILE(in0,in1)->(out0)"}},
            {"aten::expand", 0, {"SHAPE_CONST(in1_in)->(in1) [-1,4]", "EXPAND(in0,in1)->(out0)"}},
            {"aten::expand_as", 0, {"SHAPE_REF(in1)->(@shape)", "EXPAND(in0,@shape)->(out0)"}},
            {"aten::meshgrid",
             0,
             {"COEFF_LAYER()->(in0[0])", "EXPAND_DIM(in0[0])->(@expand0) axis=1 n=1",
              "SHAPE_REF(@expand0)->(@shape0)", "EXPAND_DIM(in0[1])->(@expand1) axis=0 n=1",
              "SHAPE_REF(@expand1)->(@shape1)", "TILE(@expand0,@shape1)->(out0[0])",
              "TILE(@expand1,@shape0)->(out0[1])"}},
            // "xy": the matrix order of the swapped inputs, grids swapped back.
            {"aten::meshgrid",
             1,
             {"EXPAND_DIM(in0[1])->(@expand0) axis=1 n=1", "SHAPE_REF(@expand0)->(@shape0)",
              "COEFF_LAYER()->(in0[0])", "EXPAND_DIM(in0[0])->(@expand1) axis=0 n=1",
              "SHAPE_REF(@expand1)->(@shape1)", "TILE(@expand0,@shape1)->(out0[1])",
              "TILE(@expand1,@shape0)->(out0[0])"}},
        });
  });
}

// Arguments that must be constants, computed at run time instead; and the
// inputs the converters refuse. Each case names a method of the fixture.
TEST_F(ShapeConverters, RunTimeArgumentsAndBadInputsAreFatal) {
  const at::Tensor x = at::randn({2, 4});
  struct Case {
    const char* method;
    at::Tensor first;
    bool dynamic;
    const char* message;
    at::Tensor second = at::randn({1});
  };
  const Case cases[] = {
      {"forward", x, false, "cat_stack:8\\] Check failed: IS_CONST\\(1\\) "},
      {"chunk_count", x, false, "chunk:8\\] Check failed: IS_CONST\\(1\\) "},
      {"chunk_dim", x, false, "chunk:9\\] Check failed: IS_CONST\\(2\\) "},
      {"split_dim", x, false, "split:9\\] Check failed: IS_CONST\\(2\\) "},
      {"split_size", x, true, "split:8\\] Check failed: IS_CONST\\(1\\) "},
      {"sizes_one", x, true, "split_with_sizes:8\\] Check failed: IS_CONST\\(1\\) ",
       at::randn({4})},
      {"unbind_dim", x, false, "unbind:8\\] Check failed: IS_CONST\\(1\\) "},
      {"slice_dim", x, false, "slice:10\\] Check failed: IS_CONST\\(1\\) "},
      {"slice_step", x, false, "slice:11\\] Check failed: IS_CONST\\(4\\) "},
      {"select_dim", x, false, "select:8\\] Check failed: IS_CONST\\(1\\) "},
      {"select_index", x, false, "select:9\\] Check failed: IS_CONST\\(2\\) "},
      {"narrow_dim", x, false, "narrow:8\\] Check failed: IS_CONST\\(1\\) "},
      {"squeeze_dim", x, false, "squeeze:8\\] Check failed: IS_CONST\\(1\\) "},
      {"unsqueeze_dim", x, false, "unsqueeze:8\\] Check failed: IS_CONST\\(1\\) "},
      {"permute_order", x, false, "permute:8\\] Check failed: IS_CONST\\(1\\) "},
      {"transpose_first", x, false, "transpose:8\\] Check failed: IS_CONST\\(1\\) "},
      {"transpose_second", x, false, "transpose:9\\] Check failed: IS_CONST\\(2\\) "},
      {"to_other", x, false, "to:8\\] Check failed: IS_CONST\\(1\\) "},
      {"int_of_vector", x, false, "int:8\\] Check failed: ID\\(0\\) == 0 "},
      {"bool_of_vector", x, false, "bool:8\\] Check failed: ID\\(0\\) == 0 "},
      {"size_dim", x, false, "size:9\\] Check failed: IS_CONST\\(1\\) "},
      // A zero-dimension element, which PyTorch takes as one of extent 1.
      {"meshgrid_0d", at::randn({}), false,
       "meshgrid:12\\] Check failed: INT\\(val.val->toTensor\\(\\).dim\\(\\)\\) == 1 "},
      {"meshgrid_three", x, false, "meshgrid:6\\] aten::meshgrid: only two tensors"},
  };
  for (const Case& k : cases) {
    std::vector<c10::IValue> args{k.first, k.second};
    if (std::string(k.method) == "forward") args.insert(args.begin() + 1, k.first);
    EXPECT_DEATH(Conversion("run_time_args", args, k.method, k.dynamic), k.message) << k.method;
  }
}

// Outside dynamic mode a split size computed at run time is not needed.
TEST_F(ShapeConverters, SplitSizesMayBeComputedOutsideDynamicMode) {
  QY_FRONT_END_CHILD({
    Conversion c("run_time_args", {at::randn({2, 4}), at::randn({2})}, "split_size");
    expect_nodes(c, {{"aten::split", 0, {"SPLIT_TF(in0)->(out0[0],out0[1]) axis=1 sizes=[2]"}}});
  });
}

// Converts `name` (its forward, with the saved inputs) and has numpy's
// interpreter of the recorded layers compare every returned tensor with
// eager PyTorch's; the answers known on the host are left out.
// `also` checks more of the same conversion (one per process).
void expect_layers_compute_torch(const std::string& name, int inputs,
                                 const std::function<void(const Conversion&)>& also = {}) {
  const std::vector<c10::IValue> args = inputs_of(name, inputs);
  Conversion c(name, args);
  if (also) also(c);
  const std::string dir = qytest::make_temp_dir();
  ASSERT_TRUE(qytest::dump_layers(c.handle, dir + "/dump"));
  std::vector<std::pair<std::string, std::string>> ins, outs;
  for (int i = 0; i < inputs; ++i) {
    const std::string file = dir + "/in" + std::to_string(i) + ".npy";
    ASSERT_TRUE(qytest::write_npy(file, args[i].toTensor()));
    ins.emplace_back(qy::input(c.graph, i + 1), file);
  }
  const torch::jit::Module values =
      torch::jit::load(qytest::shape_ops_dir() + "/" + name + "_values.pt");
  const auto leaves = qy::unpackNames(c.graph, qy::output(c.graph, 0));
  for (size_t k = 0; k < leaves.size(); ++k) {
    const torch::jit::Value* v = c.value(leaves[k]);
    if (v != nullptr && v->node()->kind() == c10::aten::is_floating_point) continue;
    const std::string file = dir + "/out" + std::to_string(k) + ".npy";
    ASSERT_TRUE(qytest::write_npy(file, values.attr("out" + std::to_string(k)).toTensor()));
    outs.emplace_back(leaves[k], file);
  }
  const int status =
      qytest::run_layer_interpreter(dir + "/dump", ins, outs, "", dir + "/interpreter.log");
  EXPECT_EQ(status, 0) << name << "\n" << qytest::read_text(dir + "/interpreter.log");
}

// What the recorded layers compute (numpy's interpreter of them, with
// TensorFlow's slice rules) equals what eager PyTorch computes, for every
// static fixture; the answers known on the host are left out.
TEST_F(ShapeConverters, RecordedLayersComputeWhatTorchComputes) {
  const std::pair<const char*, int> modules[] = {
      {"slices", 1},        {"traced_slices", 1}, {"run_time_slices", 4},
      {"select_narrow", 2}, {"joins", 2},         {"splits", 3},
      {"axes", 2},          {"types", 2},         {"repeats", 4}};
  for (const auto& m : modules) {
    QY_FRONT_END_CHILD(expect_layers_compute_torch(m.first, m.second));
  }
}

TEST_F(ShapeConverters, TracedSizesPassThroughTensorsIntoARunTimeEnd) {
  QY_FRONT_END_CHILD(expect_layers_compute_torch("traced_size", 2, [](const Conversion& c) {
    EXPECT_EQ(c.lines(c.node("prim::NumToTensor", 0)), Lines{"IDENTITY(in0)->(out0)"});
    EXPECT_EQ(c.lines(c.node("aten::Int", 0)), Lines{"IDENTITY(in0)->(out0)"});
    EXPECT_EQ(
        c.lines(c.node("aten::slice", 1)),
        (Lines{"SHAPE_CONST(@start_in)->(@start) [0,0]", "EXPAND_DIM(in3)->(@end_body) axis=0 n=1",
               "SHAPE_CONST(@end_head_in)->(@end_head) [0]",
               "CONCAT(@end_head,@end_body)->(@end) axis=0",
               "SHAPE_CONST(@stride_in)->(@stride) [1,1]",
               "STRIDESLICE(in0,@start,@end,@stride)->(out0) m=-3/-3/0"}));
  }));
}

// ShuffleNet's channel shuffle also needs the view and floor-divide
// converters, which live beside these.
TEST_F(ShapeConverters, ShuffleNetChannelShuffleComputesWhatTorchComputes) {
  if (!qy::hasOperation("aten::view") || !qy::hasOperation("aten::floor_divide")) {
    GTEST_SKIP() << "the view and floor_divide converters are not built in";
  }
  QY_FRONT_END_CHILD({
    expect_layers_compute_torch("shuffle_block", 1, [](const Conversion& c) {
      EXPECT_EQ(c.lines(c.node("aten::transpose", 0)),
                Lines{"TRANSPOSE(in0)->(out0) order=[0,2,1,3,4]"});
      EXPECT_EQ(c.lines(c.node("aten::chunk", 0)),
                Lines{"SPLIT_TF(in0)->(out0[0],out0[1]) axis=1 sizes=[2]"});
    });
  });
}

}  // namespace
