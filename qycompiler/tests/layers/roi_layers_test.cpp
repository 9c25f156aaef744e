// The region-of-interest layer classes: output shapes against torchvision's
// roi_pool, ps_roi_pool and roi_align, the global answer and every check.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "general_layer_fixture.h"
#include "graph/qycompiler_net_graph.h"
#include "layers/detect/qycompiler_roilayers.h"

namespace qytest {
namespace {

// The object is built directly as class T instead of being looked up by layer type, so the test
// decides which class answers. setParam comes first because the methods called afterwards take a
// bare layer id and need the net to resolve it. The object gets a raw pointer to the net, so gg
// has to outlive it.
template <typename T>
std::shared_ptr<T> bound_to(GeneralGraph& gg) {
  auto obj = std::make_shared<T>();
  obj->setParam(gg.net.get());
  return obj;
}

enum Kind { kRoiPool, kPsRoiPool, kRoiAlign, kPsRoiAlign };

// Builds a layer on a fixed [2, c, 9, 11] feature map with boxes of [rois, 5]. The tag is appended
// to the three tensor names, so layers that share a graph need different tags.
GraphNode* roi_layer(GeneralGraph& gg, Kind kind, int c, int rois, int ph, int pw,
                     DATA_TYPE_T box_type = DTYPE_FP32, const std::string& tag = "") {
  // The two align kinds share one layer type and are told apart by position_sensitive, set further
  // down.
  layer_param lp(kind == kRoiPool     ? QYNET_ROIPOOLING
                 : kind == kPsRoiPool ? QYNET_PSROIPOOLING
                                      : QYNET_ROIALIGN);
  if (kind == kRoiPool) {
    lp.layer_param_u.roipooling_param.pooled_h = ph;
    lp.layer_param_u.roipooling_param.pooled_w = pw;
  } else if (kind == kPsRoiPool) {
    lp.layer_param_u.psroipooling_param.pooled_h = ph;
    lp.layer_param_u.psroipooling_param.pooled_w = pw;
    // FP16 differs from the FP32 expected of the other kinds, so the output type shows whether
    // out_dtype was used.
    lp.layer_param_u.psroipooling_param.out_dtype = DTYPE_FP16;
  } else {
    lp.layer_param_u.roialign_param.pooled_height = ph;
    lp.layer_param_u.roialign_param.pooled_width = pw;
    lp.layer_param_u.roialign_param.position_sensitive = kind == kPsRoiAlign;
  }
  return gg.layer(lp,
                  {gg.neuron("f" + tag, {2, c, 9, 11}), gg.neuron("b" + tag, {rois, 5}, box_type)},
                  "o" + tag);
}

// Picks the class from the node's type. The align class is the default, so a node of some unlisted
// type would be handed to it as well.
bool infer(GeneralGraph& gg, GraphNode* l) {
  switch (l->get_type()) {
    case QYNET_ROIPOOLING:
      return bound_to<qycompiler_roipoolinglayer>(gg)->tensor_inference(l->id);
    case QYNET_PSROIPOOLING:
      return bound_to<qycompiler_psroipoolinglayer>(gg)->tensor_inference(l->id);
    default:
      return bound_to<qycompiler_roialignlayer>(gg)->tensor_inference(l->id);
  }
}

TEST(RoiLayers, OutputShapesAgreeWithTorchvision) {
  if (!python_has_module("torchvision"))
    GTEST_SKIP() << "torchvision not available for " QY_TEST_PYTHON;
  struct Row {
    Kind kind;
    int c, rois, ph, pw;
  };
  // The position-sensitive rows need c to be a multiple of ph x pw: 98 = 2 x 49, 12 = 2 x 6, 18 =
  // 2 x 9. The rows with ph and pw unequal would expose a swap of height and width.
  const Row rows[] = {
      {kRoiPool, 16, 3, 7, 7},    {kRoiPool, 5, 1, 2, 3},    {kPsRoiPool, 98, 4, 7, 7},
      {kPsRoiPool, 12, 2, 2, 3},  {kRoiAlign, 100, 5, 7, 7}, {kRoiAlign, 3, 2, 1, 4},
      {kPsRoiAlign, 18, 3, 3, 3},
  };
  GeneralGraph gg("QY7104X");
  std::ostringstream py;
  py << "import torch\nimport torchvision.ops as ops\nimport numpy as np\nout = []\n";
  std::vector<GraphNode*> layers;
  int k = 0;
  for (const Row& r : rows) {
    // The rows share one graph, hence the running number as tag.
    GraphNode* l = roi_layer(gg, r.kind, r.c, r.rois, r.ph, r.pw, DTYPE_FP32, std::to_string(k++));
    ASSERT_TRUE(infer(gg, l));
    layers.push_back(l);
    const char* fn = r.kind == kRoiPool     ? "roi_pool"
                     : r.kind == kPsRoiPool ? "ps_roi_pool"
                     : r.kind == kRoiAlign  ? "roi_align"
                                            : "ps_roi_align";
    // The batch index i % 2 stays within the two feature batches, and the box from (0, 0) to (5,
    // 4) lies inside the 11 wide, 9 high map. The result's shape is kept and its values are
    // dropped.
    py << "x = torch.rand(2, " << r.c << ", 9, 11)\n"
       << "b = torch.tensor([[i % 2, 0.0, 0.0, 5.0, 4.0] for i in range(" << r.rois << ")])\n"
       << "out.extend(ops." << fn << "(x, b, (" << r.ph << ", " << r.pw << "), 1.0).shape)\n";
  }
  // The cast to int32 has to match read_binary<int> below; 64-bit integers would read back as
  // twice as many numbers.
  py << "np.array(out, dtype=np.int32).tofile('shapes.bin')\n";
  const std::string dir = make_temp_dir();
  ASSERT_EQ(run_python(dir, py.str()), 0);
  std::vector<int> got;
  for (size_t i = 0; i < layers.size(); ++i) {
    const GraphEdge* o = layers[i]->outs[0];
    const std::vector<int> s = shape_of(o);
    // Shapes are joined in row order, as in the script: the first row adds 3, 16, 7, 7. A wrong
    // rank would shift what follows and fail the comparison too.
    got.insert(got.end(), s.begin(), s.end());
    EXPECT_EQ(o->get_type(), QYNET_NEURON);
    EXPECT_EQ(o->get_data_type(), rows[i].kind == kPsRoiPool ? DTYPE_FP16 : DTYPE_FP32);
  }
  EXPECT_EQ(got, read_binary<int>(dir + "/shapes.bin"));
  // The same id 0 goes to three different classes here, and the names expected below differ, so
  // those answers come from the class and not from the node.
  EXPECT_TRUE(bound_to<qycompiler_roipoolinglayer>(gg)->if_set_to_global_layer(0));
  EXPECT_TRUE(bound_to<qycompiler_psroipoolinglayer>(gg)->if_set_to_global_layer(0));
  EXPECT_TRUE(bound_to<qycompiler_roialignlayer>(gg)->if_set_to_global_layer(0));
  EXPECT_FALSE(bound_to<qycompiler_roialignlayer>(gg)->has_local_layer(0));
  EXPECT_EQ(bound_to<qycompiler_roipoolinglayer>(gg)->get_layer_name(0), "QYNET_ROIPOOLING");
  EXPECT_EQ(bound_to<qycompiler_psroipoolinglayer>(gg)->get_layer_name(0), "QYNET_PSROIPOOLING");
  EXPECT_EQ(bound_to<qycompiler_roialignlayer>(gg)->get_layer_name(0), "QYNET_ROIALIGN");
}

// The message is a regular expression matched against the child's stderr, so literal parentheses
// are escaped. As run is a plain function pointer, the lambdas in the table cannot capture
// anything.
struct Fatal {
  const char* name;
  const char* message;
  void (*run)(GeneralGraph&);
};

// The rows break one rule at a time. A pooled size of 0 x 2 gives 0, and 100 channels over 7 x 7
// leave a remainder of 2.
const Fatal kFatals[] = {
    {"inputs",
     "\\(layer->ins.size\\(\\)\\) == \\(2\\)\n.*ASSERT info: layer->ins.size\\(\\)=1 vs 2=2",
     [](GeneralGraph& gg) {
       GraphNode* l = gg.layer(layer_param(QYNET_ROIPOOLING), {gg.neuron("f", {1, 2, 3, 4})});
       infer(gg, l);
     }},
    {"outputs",
     "\\(layer->outs.size\\(\\)\\) == \\(1\\)\n.*ASSERT info: layer->outs.size\\(\\)=2 vs 1=1",
     [](GeneralGraph& gg) {
       layer_param lp(QYNET_ROIALIGN);
       GraphNode* l =
           gg.g->add_layer(lp, {gg.neuron("f", {1, 2, 3, 4}), gg.neuron("b", {1, 5})},
                           std::vector<GraphEdge*>{gg.neuron("o", {1}), gg.neuron("p", {1})});
       infer(gg, l);
     }},
    {"roi pool boxes",
     "\\(roi_tensor->get_data_type\\(\\)\\) == \\(DTYPE_FP32\\)\n.*ASSERT info: "
     "roi_tensor->get_data_type\\(\\)=1 vs DTYPE_FP32=0",
     [](GeneralGraph& gg) { infer(gg, roi_layer(gg, kRoiPool, 4, 1, 2, 2, DTYPE_FP16)); }},
    {"ps roi pool boxes", "ASSERT info: roi_tensor->get_data_type\\(\\)=1 vs DTYPE_FP32=0",
     [](GeneralGraph& gg) { infer(gg, roi_layer(gg, kPsRoiPool, 4, 1, 2, 2, DTYPE_FP16)); }},
    {"roi align boxes", "ASSERT info: roi_tensor->get_data_type\\(\\)=1 vs DTYPE_FP32=0",
     [](GeneralGraph& gg) { infer(gg, roi_layer(gg, kRoiAlign, 4, 1, 2, 2, DTYPE_FP16)); }},
    {"pooled size", "pooled_size > 0\n.*ASSERT info: none.",
     [](GeneralGraph& gg) { infer(gg, roi_layer(gg, kRoiPool, 4, 1, 0, 2)); }},
    {"ps roi pool channels",
     "input_c % pooled_size == 0\n.*ASSERT info: input channels must be a multiple of pooling "
     "height \\* pooling width",
     [](GeneralGraph& gg) { infer(gg, roi_layer(gg, kPsRoiPool, 100, 1, 7, 7)); }},
    {"ps roi align channels",
     "ASSERT info: input channels must be a multiple of pooling height \\* pooling width",
     [](GeneralGraph& gg) { infer(gg, roi_layer(gg, kPsRoiAlign, 100, 1, 7, 7)); }},
};

TEST(RoiLayersDeathTest, EveryCheckEndsTheProcess) {
  for (const Fatal& f : kFatals) {
    SCOPED_TRACE(f.name);
    // The graph is built and used in the child process. If a check lets the layer through, the
    // child prints "no stop" and exits with 0, which does not match the expected 255.
    EXPECT_EXIT(
        {
          GeneralGraph gg("QY7104X");
          f.run(gg);
          fprintf(stderr, "no stop\n");
          exit(0);
        },
        ::testing::ExitedWithCode(255), f.message);
  }
}

}  // namespace
}  // namespace qytest
