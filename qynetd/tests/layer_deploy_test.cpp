// The layers the deployment records for a network: Debian's yolov3-tiny.cfg
// and yolov2-tiny.cfg against hand tables, and hand-made records of what
// Debian's Darknet lacks (route groups, swish, mish, scale_channels,
// per-axis pooling strides).
#include "qynetd/layer_deploy.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "darknet_fixtures.h"
#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_layer_params.h"
#include "graph/qycompiler_net_graph.h"
#include "interface/qycompiler_if.h"
#include "layers/qycompiler_layer_type.h"
#include "qycompiler.h"
#include "qycompiler_net.h"
#include "qynetd/kinds.h"

namespace {

using qynetd::dn_activation;
using qynetd::dn_kind;
using qynetd::dn_layer;
using qynetd::dn_network;

// One recorded layer: its output, kind, inputs and the name it is known by.
struct Recorded {
  // inputs joins the neuron inputs with commas and no spaces, as in "Upsample0,Activate4", so that
  // output, type and inputs can be joined with spaces into one row of a table.
  std::string output, type, inputs;
  // Points into the compiler's graph and owns nothing, so it must be read before delete_qycompiler
  // runs on the handle.
  const qycompiler::layer_param* param;
  std::string name;
};

// Reads the graph back from the handle create_qycompiler_dir gave, one row per node in the order
// of get_layers(). The tables are compared by position, so this order is part of what the tests
// check.
std::vector<Recorded> recorded(void* handle) {
  const qycompiler::NetGraph* g =
      static_cast<qycompiler::Qycompiler*>(handle)->get_qycompiler_net()->get_net_graph();
  std::vector<Recorded> out;
  for (const auto& kv : g->get_basic_graph()->get_layers()) {
    const qycompiler::GraphNode* n = kv.second;
    Recorded r;
    r.output = n->get_output_tensors().empty() ? "" : n->get_output_tensors()[0]->get_name();
    const char* t = qycompiler::get_layer_type_enum_name(static_cast<int>(n->get_type()));
    // A type without an enum name becomes "?", which fails the comparison; a std::string must not
    // be built from a null pointer.
    r.type = t != nullptr ? t : "?";
    for (const qycompiler::GraphEdge* e : n->get_input_tensors()) {
      // Edges of other types are left out, so a convolution's row shows only the tensor it works
      // on.
      if (e->get_type() == QYNET_NEURON) r.inputs += (r.inputs.empty() ? "" : ",") + e->get_name();
    }
    r.param = &n->get_param();
    // A node without an entry keeps an empty name, which then differs from its output in the test
    // that compares the two.
    const auto it = g->get_layer_names().find(n->get_id());
    if (it != g->get_layer_names().end()) r.name = it->second;
    out.push_back(r);
  }
  return out;
}

// Gives each test its own compiler and output folder. The compiler lives until TearDown, so the
// param pointers from recorded() hold for the whole test body.
class DarknetDeploy : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = qytest::make_temp_dir();
    handle_ = create_qycompiler_dir("QY7104X", (dir_ + "/out").c_str());
  }
  void TearDown() override { delete_qycompiler(handle_); }
  std::string dir_;
  void* handle_ = nullptr;
};

// Rows "output type inputs"; a block of conv, batch norm, scale and leaky
// activation is written out by conv_block.
void conv_block(std::vector<std::string>& t, int conv, int act, const std::string& in) {
  // Convolutions and activations are numbered apart, because a convolution without activation uses
  // up only a conv number: after the bare Conv9, Conv10 goes with Activate9.
  const std::string c = std::to_string(conv), a = std::to_string(act);
  t.push_back("Conv" + c + " QYNET_CONV " + in);
  t.push_back("Batchnorm" + a + " QYNET_BATCHNORM Conv" + c);
  t.push_back("Scale" + a + " QYNET_SCALE Batchnorm" + a);
  t.push_back("Activate" + a + " QYNET_PRELU Scale" + a);
}

TEST_F(DarknetDeploy, Yolov3TinyRecordsTheHandTable) {
  const qynetd::cfg_shape shape{1, 3, 64, 64};
  qynetwork* q =
      qynetd::load_qynetwork_shaped(dntest::debian_cfg("yolov3-tiny").c_str(), "", 0, &shape);
  qynetwork_deploy(q, handle_);
  std::vector<std::string> expected;
  conv_block(expected, 0, 0, "data");
  std::string in = "Activate0";
  // Round k pools the last activation and feeds the result to convolution k + 1: round 0 gives
  // Maxpool0 from Activate0, then Conv1 to Activate1. The loop ends at Activate5.
  for (int k = 0; k < 5; ++k) {
    const std::string m = "Maxpool" + std::to_string(k);
    expected.push_back(m + " QYNET_POOL " + in);
    conv_block(expected, k + 1, k + 1, m);
    in = "Activate" + std::to_string(k + 1);
  }
  expected.push_back("Maxpool5 QYNET_POOL Activate5");
  conv_block(expected, 6, 6, "Maxpool5");
  conv_block(expected, 7, 7, "Activate6");
  conv_block(expected, 8, 8, "Activate7");
  expected.push_back("Conv9 QYNET_CONV Activate8");
  expected.push_back("Yolo0 QYNET_YOLO Conv9");
  // A route with a single source is still recorded as a concat, with one input.
  expected.push_back("Route0 QYNET_CONCAT Activate7");
  conv_block(expected, 10, 9, "Route0");
  expected.push_back("Upsample0 QYNET_UPSAMPLE Activate9");
  expected.push_back("Route1 QYNET_CONCAT Upsample0,Activate4");
  conv_block(expected, 11, 10, "Route1");
  expected.push_back("Conv12 QYNET_CONV Activate10");
  expected.push_back("Yolo1 QYNET_YOLO Conv12");

  const std::vector<Recorded> layers = recorded(handle_);
  std::vector<std::string> got;
  for (const Recorded& r : layers) got.push_back(r.output + " " + r.type + " " + r.inputs);
  EXPECT_EQ(got, expected);
  for (const Recorded& r : layers) {
    SCOPED_TRACE(r.output);
    EXPECT_EQ(r.name, r.output);  // failure lines name the layer by its output
    if (r.type == "QYNET_PRELU") {
      // Leaky activation is recorded as a PRELU whose one slope, 0.1, serves all channels.
      EXPECT_EQ(r.param->layer_param_u.prelu_param.channel_shared, 1);
      EXPECT_FLOAT_EQ(r.param->layer_param_u.prelu_param.shared_slope, 0.1f);
    }
    if (r.output == "Maxpool5") {
      const auto& p = r.param->layer_param_u.pool_param;
      // Size 2 at stride 1 would shrink the map by one, so one row and one column are padded at
      // the far end. The 64x64 input is 2x2 here after five halvings, and (2 + 0 + 1 - 2) / 1 + 1
      // = 2 keeps it so.
      EXPECT_EQ(std::vector<int>(
                    {p.kh, p.pad_h, p.pad_h_after, p.pad_w, p.pad_w_after, p.stride_h, p.stride_w}),
                std::vector<int>({2, 0, 1, 0, 1, 1, 1}));
    }
    if (r.type == "QYNET_YOLO") {
      const auto& y = r.param->layer_param_u.yolo_param;
      // Yolo and region layers share the type QYNET_YOLO; softmax tells them apart, 0 here and 1
      // in the region test.
      EXPECT_EQ(std::vector<int>({y.n, y.classes, y.coords, y.background, y.softmax}),
                std::vector<int>({3, 80, 4, 0, 0}));
    }
  }
  // Each Darknet layer's final tensor, as the references are named.
  EXPECT_STREQ(q->layer_names[0], "Activate0");
  // The index is that of the Darknet layer, not of the recorded one: a whole conv block counts
  // once and goes by its activation. Fifteen layers, nine conv blocks and six pools, come before
  // Conv9.
  EXPECT_STREQ(q->layer_names[15], "Conv9");
  EXPECT_STREQ(q->layer_names[23], "Yolo1");
  // free_qynetwork leaves the struct itself to the caller, hence the free after it, in this order.
  free_qynetwork(q);
  free(q);
}

TEST_F(DarknetDeploy, Yolov2TinyEndsInARegionLayer) {
  const qynetd::cfg_shape shape{1, 3, 64, 64};
  qynetwork* q =
      qynetd::load_qynetwork_shaped(dntest::debian_cfg("yolov2-tiny").c_str(), "", 0, &shape);
  qynetwork_deploy(q, handle_);
  const std::vector<Recorded> layers = recorded(handle_);
  // back() on an empty vector is undefined, so an empty graph has to stop the test here.
  ASSERT_FALSE(layers.empty());
  const Recorded& r = layers.back();
  EXPECT_EQ(r.output + " " + r.type + " " + r.inputs, "Region0 QYNET_YOLO Conv8");
  const auto& y = r.param->layer_param_u.yolo_param;
  EXPECT_EQ(std::vector<int>({y.n, y.classes, y.coords, y.background, y.softmax}),
            std::vector<int>({5, 80, 4, 0, 1}));
  free_qynetwork(q);
  free(q);
}

// Hand-made records: an input of `c` x 4 x 4 and the given layers.
dn_layer image_layer(dn_kind kind, int c, int h, int w, int out_c, int out_h, int out_w) {
  // Sets only the kind, the batch and the sizes; a test fills in what its kind needs besides, such
  // as index, groups or strides.
  dn_layer l;
  l.kind = kind;
  l.batch = 1;
  l.c = c;
  l.h = h;
  l.w = w;
  l.out_c = out_c;
  l.out_h = out_h;
  l.out_w = out_w;
  return l;
}

// A 1x1 pool at stride 1 that keeps the 4x4 size. As layer 0 it gives the layer under test a
// recorded producer, Maxpool0.
dn_layer identity_pool(int c) {
  dn_layer l = image_layer(dn_kind::maxpool, c, 4, 4, c, 4, 4);
  l.size = 1;
  l.stride = 1;
  l.pool_stride_h = l.pool_stride_w = 1;
  return l;
}

dn_network records(int c, std::vector<dn_layer> layers) {
  dn_network n;
  n.batch = 1;
  n.c = c;
  n.h = n.w = 4;
  // The count is kept beside the vector and must match it: whoever appends layers later has to set
  // it again. It is read before the move below, which may leave the vector empty.
  n.n = static_cast<int>(layers.size());
  n.layers = std::move(layers);
  return n;
}

TEST_F(DarknetDeploy, RouteGroupOneOfTwoSlicesTheUpperHalfOfTheChannels) {
  dn_layer route = image_layer(dn_kind::route, 64, 4, 4, 32, 4, 4);
  route.input_layers = {0};
  route.groups = 2;
  route.group_id = 1;
  dn_network n = records(64, {identity_pool(64), route});
  qynetwork* q = qynetd::wrap_records(&n);
  qynetwork_deploy(q, handle_);
  const std::vector<Recorded> layers = recorded(handle_);
  ASSERT_EQ(layers.size(), 2u);
  EXPECT_EQ(layers[1].output + " " + layers[1].type + " " + layers[1].inputs,
            "Route0 QYNET_STRIDESLICE Maxpool0");
  const auto& s = layers[1].param->layer_param_u.stride_slice_param;
  // Group 1 of 2 over 64 channels: each group holds 64 / 2 = 32, so the slice runs from 1 * 32 =
  // 32 up to 64, on axis 1.
  EXPECT_EQ(s.begin_index[1], 32);
  EXPECT_EQ(s.end_index[1], 64);
  // In two's complement -3 has every bit set except bit 1, which leaves the channel axis as the
  // one whose begin and end count; the others are taken whole.
  EXPECT_EQ(s.begin_mask, -3);
  EXPECT_EQ(s.end_mask, -3);
  free_qynetwork(q);
  free(q);
}

TEST_F(DarknetDeploy, PerAxisPoolingStrides) {
  dn_layer pool = image_layer(dn_kind::maxpool, 2, 4, 4, 2, 2, 3);
  pool.size = 2;
  pool.pad = 1;
  pool.pool_stride_h = 2;
  pool.pool_stride_w = 1;
  dn_network n = records(2, {pool});
  qynetwork* q = qynetd::wrap_records(&n);
  qynetwork_deploy(q, handle_);
  // The vector is a temporary that dies with this statement, but param points into the graph, so
  // the reference stays valid.
  const auto& p = recorded(handle_)[0].param->layer_param_u.pool_param;
  // The strides differ so that swapped axes would show. The pad of 1 goes wholly after the rows:
  // (4 + 0 + 1 - 2) / 2 + 1 = 2 in integer division, the height given above.
  EXPECT_EQ(std::vector<int>({p.stride_h, p.stride_w, p.pad_h, p.pad_h_after}),
            std::vector<int>({2, 1, 0, 1}));
  free_qynetwork(q);
  free(q);
}

// A shortcut of a layer with itself, with the given activation.
dn_network shortcut_net(dn_activation a) {
  dn_layer s = image_layer(dn_kind::shortcut, 2, 4, 4, 2, 4, 4);
  // The layer before the shortcut is also layer 0, so both operands are Maxpool0.
  s.index = 0;
  s.activation = a;
  return records(2, {identity_pool(2), s});
}

TEST_F(DarknetDeploy, MishAndScaleChannels) {
  dn_layer avg = image_layer(dn_kind::avgpool, 2, 4, 4, 2, 1, 1);
  dn_layer scale = image_layer(dn_kind::scale_channels, 2, 4, 4, 2, 4, 4);
  // The factors come from the layer just before, the 2x1x1 average, and index names the 2x4x4 map
  // they are broadcast over.
  scale.index = 0;
  dn_network n = shortcut_net(dn_activation::mish);
  n.layers.push_back(avg);
  n.layers.push_back(scale);
  // records() counted two layers; the two appended ones make four.
  n.n = 4;
  qynetwork* q = qynetd::wrap_records(&n);
  qynetwork_deploy(q, handle_);
  std::vector<std::string> got;
  for (const Recorded& r : recorded(handle_))
    got.push_back(r.output + " " + r.type + " " + r.inputs);
  // The activation is a layer of its own, and what follows must read Shortcut@activate0, not
  // Shortcut0. The average pool takes two recorded layers.
  EXPECT_EQ(got, std::vector<std::string>({
                     "Maxpool0 QYNET_POOL data",
                     "Shortcut0 QYNET_ELTWISE Maxpool0,Maxpool0",
                     "Shortcut@activate0 QYNET_ACTIVE Shortcut0",
                     "reduce_full0_qy QYNET_REDUCE_FULL Shortcut@activate0",
                     "avgpool_qy0 QYNET_CONST_BINARY reduce_full0_qy",
                     "Scale_channels_qy0 QYNET_BROADCAST_BINARY avgpool_qy0,Maxpool0",
                 }));
  free_qynetwork(q);
  free(q);
}

// The swish intermediate is numbered across compiles: its counter is never
// reset, unlike the wrapper's.
// The kinds registry: every kind but `other` has a deployment; a kind has a
// description check exactly when it has sections, and a section name
// leads to one kind only (the check takes the first row that names it).
TEST(DarknetDeployKinds, EveryKindHasOneRowAndEverySectionOneKind) {
  std::map<std::string, dn_kind> owner;
  // Counts on `other` being the last kind, with the values before it running from 0 without a gap;
  // the size check after the loop rests on the same.
  for (int k = 0; k <= static_cast<int>(dn_kind::other); ++k) {
    const dn_kind kind = static_cast<dn_kind>(k);
    const qynetd::dn_kind_row* row = qynetd::kinds().find(kind);
    if (kind == dn_kind::other) {
      EXPECT_EQ(row, nullptr);
      continue;
    }
    ASSERT_NE(row, nullptr) << "kind " << k;
    EXPECT_NE(row->deploy, nullptr) << "kind " << k;
    EXPECT_EQ(row->check != nullptr, !row->sections.empty()) << "kind " << k;
    for (const std::string& name : row->sections) {
      EXPECT_TRUE(name.size() > 2 && name.front() == '[' && name.back() == ']') << name;
      // emplace reports false when the name is already there, so a section listed twice fails,
      // even within one row.
      EXPECT_TRUE(owner.emplace(name, kind).second) << name << " names two kinds";
      // Compares addresses: both lookups must lead to the same row, not to equal copies.
      EXPECT_EQ(qynetd::section_row(name), row) << name;
    }
  }
  // The loop shows that no kind lacks a row; the equal count shows that there are no rows beyond
  // those.
  EXPECT_EQ(qynetd::kinds().size(), static_cast<size_t>(dn_kind::other));
  EXPECT_EQ(qynetd::section_row("[lstm]"), nullptr);
}

TEST(DarknetDeploySwish, IntermediateNumbersGoOnOverTwoCompiles) {
  // The folders are the parent's: the child ends without its exit handlers.
  const std::string dirs[2] = {qytest::make_temp_dir(), qytest::make_temp_dir()};
  const dntest::ChildResult r = dntest::run_in_child([&] {
    std::vector<std::string> sigmoids;
    // Each round creates and frees its own compiler and network, so only state of the process can
    // carry the number from one to the next.
    for (int k = 0; k < 2; ++k) {
      const std::string& dir = dirs[k];
      void* h = create_qycompiler_dir("QY7104X", (dir + "/out").c_str());
      dn_network n = shortcut_net(dn_activation::swish);
      qynetwork* q = qynetd::wrap_records(&n);
      qynetwork_deploy(q, h);
      for (const Recorded& l : recorded(h)) {
        if (l.output.rfind("qy_Sigmoid", 0) == 0) sigmoids.push_back(l.output);
      }
      free_qynetwork(q);
      free(q);
      delete_qycompiler(h);
    }
    // A failed expectation in the child would not reach the parent's test result, so a mismatch is
    // passed on as exit status 3.
    if (sigmoids != std::vector<std::string>({"qy_Sigmoid0", "qy_Sigmoid1"})) _exit(3);
  });
  EXPECT_EQ(r.status, 0) << r.output;
}

// Each refused layer is put behind an identity pool, so it is layer 1, the index the "cost"
// message shows. The numbers 5 and 9 in the messages are the raw values set on the records.
TEST(DarknetDeployRefusal, LayersWithoutARoad) {
  struct Case {
    const char* label;
    dn_layer layer;
    std::string expected;
  };
  dn_layer tanh_act = image_layer(dn_kind::shortcut, 2, 4, 4, 2, 4, 4);
  tanh_act.activation = dn_activation::other;
  tanh_act.activation_value = 5;
  dn_layer scale_wh = image_layer(dn_kind::scale_channels, 2, 4, 4, 2, 4, 4);
  scale_wh.scale_wh = 1;
  dn_layer cost = image_layer(dn_kind::other, 2, 4, 4, 2, 4, 4);
  cost.type_value = 9;
  dn_layer tree = image_layer(dn_kind::yolo, 2, 4, 4, 2, 4, 4);
  tree.softmax_tree = true;
  const std::vector<Case> cases = {
      {"tanh", tanh_act,
       "ACTIVATE type current implementation does not support yet! ACTIVATE type is 5"},
      {"scale_wh", scale_wh, "l->scale_wh == 0"},
      {"cost", cost, "unknow layer[1]: 9"},
      {"yolo_tree", tree, "YOLO layer current implementation does not support softmax tree yet!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The folder is the parent's: the child dies by design.
    const std::string dir = qytest::make_temp_dir();
    // A refusal ends the process, so each case runs in a child and the loop can go on. Should the
    // deployment return instead, the child would not end with 255.
    const dntest::ChildResult r = dntest::run_in_child([&] {
      void* h = create_qycompiler_dir("QY7104X", (dir + "/out").c_str());
      dn_network n = records(2, {identity_pool(2), c.layer});
      qynetwork* q = qynetd::wrap_records(&n);
      qynetwork_deploy(q, h);
    });
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.output.find(c.expected), std::string::npos) << r.output;
  }
}

}  // namespace
