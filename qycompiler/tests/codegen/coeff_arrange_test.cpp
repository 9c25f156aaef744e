// The arranger framework: dispatch by layer type, the arranged-once rule,
// merge decisions, the three-input-channel decision and the registry, seen
// through an arranger that records what it is handed.
#include <set>
#include <string>
#include <vector>

#include "coeff_arrange/coeff_arrange_util.h"
#include "coeff_arrange_fixture.h"
#include "graph/qycompiler_layer.h"
#include "graph_pass_fixture.h"

namespace qytest {
namespace {

// Drives the arranger framework over small hand-built graphs and compares the calls this shared
// recorder logged, as strings such as "FcWeightArr(i1)", with the expected list in exact order. A
// test names in `accept` the calls that are answered true; that answer decides whether a weight
// counts as arranged or its neighbours are merged into it, which the tests then read from the
// layer's inputs and parameters. The recorder lives as long as the program, so `calls` and
// `accept` have to be emptied between tests, and `calls` between graphs too.
std::shared_ptr<RecordingArranger> recorder = std::make_shared<RecordingArranger>();
// Must stay below `recorder`: objects of one source file are initialised in order, and a
// registration placed above it would hand over an empty pointer. The registry test expects to find
// this very object under "TestChip".
CoeffArrangerReg recorder_reg("TestChip", recorder);

// The store-mode answer of the COEFF2NEURON class, set per test.
class Coeff2NeuronClass : public TestLayer {
 public:
  // Copied into the answer on each query, so a test can set it after SetUp and before run().
  int mode = 0;
  // The index argument is ignored: whichever tensor is asked about, the first two fields carry the
  // same mode.
  void get_fix8b_store_mode_info(int, fix8b_store_mode_layer_info_t* info) override {
    *info = {mode, mode, 1};
  }
};

class ArrangerFrameworkTest : public CoeffGraphTest {
 protected:
  void SetUp() override {
    CoeffGraphTest::SetUp();
    // The recorder outlives the fixture, so an answer left in `accept` by an earlier test would
    // turn plain calls of this one into merges.
    recorder->calls.clear();
    recorder->accept.clear();
    c2n = std::make_shared<Coeff2NeuronClass>();
    // The table is static and indexed by layer type; the extra slot makes LAYER_UNKNOWN itself a
    // valid index. Every entry but the one set next is null, so in these tests COEFF2NEURON is the
    // only type whose class can be consulted.
    qycompiler_layer::qycompiler_layers_.assign(LAYER_UNKNOWN + 1, nullptr);
    qycompiler_layer::qycompiler_layers_[QYNET_COEFF2NEURON] = c2n;
  }
  // The table would otherwise keep this test's object and its null slots for whatever test runs
  // next in the process.
  void TearDown() override { qycompiler_layer::qycompiler_layers_.clear(); }

  // A layer whose inputs are named i0, i1, ...: 'n' a neuron, 'c' a
  // coefficient; output "o" is an 8-bit neuron of `oc` channels.
  GraphNode* layer_of(layer_type type, const std::string& kinds,
                      std::function<void(layer_param&)> set = nullptr, int oc = 64) {
    // Input names follow the position, so an expected string tells which input was handed over:
    // "ncc" gives neuron i0 and coefficients i1 and i2. Coefficients all get the 8-bit shape 1 x
    // oc x 1 x 1, whatever their role, because the dispatch tests look at positions and flags and
    // not at contents.
    std::vector<GraphEdge*> ins;
    for (size_t k = 0; k < kinds.size(); ++k) {
      const std::string name = "i" + std::to_string(k);
      ins.push_back(kinds[k] == 'c' ? coeff(name, DTYPE_INT8, {1, oc, 1, 1})
                                    : neuron(name, DTYPE_INT8, {1, 16, 8, 8}));
    }
    return layer(type, ins, {neuron("o", DTYPE_INT8, {1, oc, 8, 8})}, set);
  }
  // Returns a copy of the log. A test that runs twice and compares the second list clears `calls`
  // in between.
  std::vector<std::string> run() {
    recorder->Execute(g.get());
    return recorder->calls;
  }
  std::vector<std::string> names(const std::vector<GraphEdge*>& edges) {
    std::vector<std::string> out;
    for (GraphEdge* e : edges) out.push_back(e->name);
    return out;
  }

  // The same object sits in the layer table, so changing its mode here changes what the framework
  // is told.
  std::shared_ptr<Coeff2NeuronClass> c2n;
};

using Calls = std::vector<std::string>;

// One row: `kinds` is the input string for layer_of, `set` may be null when the default parameters
// do, and `calls` is the complete log expected, so an empty list means that no coefficient may be
// offered.
struct DispatchCase {
  const char* what;
  layer_type type;
  const char* kinds;
  std::function<void(layer_param&)> set;
  Calls calls;
};

TEST_F(ArrangerFrameworkTest, EveryLayerTypeReachesItsDispatcher) {
  auto conv = [](int winograd, int bias) {
    // Captures by value on purpose: the returned function runs after the outer call has ended,
    // when references to `winograd` and `bias` would dangle.
    return [=](layer_param& p) {
      p.layer_param_u.conv_param.groups = 1;
      p.layer_param_u.conv_param.use_winograd = winograd;
      p.layer_param_u.conv_param.have_bias = bias;
    };
  };
  // Nothing is accepted in this test, so every merged form is refused and the separate calls
  // follow it. That is why the conv row lists ConvWeightBiasArr(i1,i2) first and then
  // ConvWeightArr(i1) and ConvBiasArr(i2); with a true answer the list would stop at the merge.
  const DispatchCase cases[] = {
      {"conv",
       QYNET_CONV,
       "ncc",
       conv(0, 1),
       {"ConvWeightBiasArr(i1,i2)", "ConvWeightArr(i1)", "ConvBiasArr(i2)"}},
      {"conv with fused bn and scale",
       QYNET_CONV,
       "ncccccc",
       [&](layer_param& p) {
         // Sets groups and bias first, then the fusion flags that go with the four further
         // coefficients: i3 and i4 for the batch norm, i5 and i6 for the scale. The order of the
         // inputs decides which call gets which edge.
         conv(0, 1)(p);
         p.if_batchnorm = 1;
         p.if_scale = 1;
         p.if_scale_bias = 1;
       },
       {"ConvWeightBiasArr(i1,i2)", "ConvWeightArr(i1)", "ConvBiasArr(i2)", "BNWeightArr(i3)",
        "BNBiasArr(i4)", "ScaleWeightArr(i5)", "ScaleBiasArr(i6)"}},
      {"winograd conv",
       QYNET_CONV,
       "ncc",
       conv(1, 1),
       {"WinoWeightBiasArr(i1,i2)", "WinoWeightArr(i1)", "WinoBiasArr(i2)"}},
      {"fc", QYNET_FC, "ncc", nullptr, {"FcWeightArr(i1)", "FcBiasArr(i2)"}},
      {"batchnorm",
       QYNET_BATCHNORM,
       "nccc",
       nullptr,
       {"BNWeightArr(i1)", "BNBiasArr(i2)", "BNRshiftArr(i3)"}},
      {"scale",
       QYNET_SCALE,
       "nccc",
       nullptr,
       {"ScaleWeightBiasRshiftArr(i1,i2,i3)", "ScaleWeightArr(i1)", "ScaleBiasArr(i2)",
        "ScaleRshiftArr(i3)"}},
      {"lstm",
       QYNET_LSTM,
       "nnnnnccccc",
       [](layer_param& p) {
         // With a static input the coefficients start at i5 instead of i2, and i8 holds the extra
         // weight. The layer also has an i9, which is expected not to be offered.
         p.layer_param_u.lstm_param.with_input_static = 1;
         p.layer_param_u.lstm_param.expose_hidden = 1;
       },
       {"LSTMXweightArr(i5)", "LSTMXbiasArr(i6)", "LSTMHweightArr(i7)", "LSTMXSweightArr(i8)"}},
      {"lstm plain",
       QYNET_LSTM,
       "nnccc",
       nullptr,
       {"LSTMXweightArr(i2)", "LSTMXbiasArr(i3)", "LSTMHweightArr(i4)"}},
      {"deconv", QYNET_DECONV, "ncc", nullptr, {"DeconvWeightArr(i1)", "DeconvBiasArr(i2)"}},
      {"eltwise binary",
       QYNET_ELTWISE_BINARY,
       "cc",
       nullptr,
       {"EltwiseBinCoeffArr(i0)", "EltwiseBinCoeffArr(i1)"}},
      {"broadcast binary", QYNET_BROADCAST_BINARY, "nc", nullptr, {"BroadcastBinCoeffArr(i1)"}},
      {"bias add", QYNET_BIASADD, "nc", nullptr, {"BiasaddArr(i1)"}},
      {"stride calc",
       QYNET_STRIDECALC,
       "cc",
       nullptr,
       {"StrideCalcCoeffArr(i0)", "StrideCalcCoeffArr(i1)"}},
      {"stride calc, one input", QYNET_STRIDECALC, "c", nullptr, {}},
      {"arith shift", QYNET_ARITH_SHIFT, "nc", nullptr, {"ArithShiftNumArr(i1)"}},
      {"arith shift, three inputs", QYNET_ARITH_SHIFT, "ncc", nullptr, {}},
      {"coeff2neuron", QYNET_COEFF2NEURON, "c", nullptr, {"Coeff2NeuronInputArr(i0)"}},
      {"conv3d", QYNET_CONV3D, "nc", nullptr, {"Conv3dWeightArr(i1)"}},
      {"binary shift",
       QYNET_BINARY_SHIFT,
       "cc",
       nullptr,
       {"BinaryShiftCoeffArr(i0)", "BinaryShiftCoeffArr(i1)"}},
      {"binary shift, one input", QYNET_BINARY_SHIFT, "c", nullptr, {}},
      {"pytorch lstm with bias",
       QYNET_PYTORCH_LSTM,
       "nnncc",
       [](layer_param& p) { p.layer_param_u.pytorch_lstm_param.bias = 1; },
       {"PytorchLSTMWeightArr(i3)", "PytorchLSTMBiasArr(i4)"}},
      {"pytorch lstm without bias",
       QYNET_PYTORCH_LSTM,
       "nnncc",
       nullptr,
       {"PytorchLSTMWeightArr(i3)"}},
      {"deconv3d", QYNET_DECONV3D, "nc", nullptr, {"Deconv3dWeightArr(i1)"}},
      {"int32 requant mode 2",
       QYNET_INT32_REQUANT,
       "nc",
       [](layer_param& p) { p.layer_param_u.int32_requant_param.mode = 2; },
       {"Int32RequantCoeffArr(i1)"}},
      {"int32 requant mode 0", QYNET_INT32_REQUANT, "nc", nullptr, {}},
      {"int32 requant, three inputs",
       QYNET_INT32_REQUANT,
       "ncc",
       [](layer_param& p) { p.layer_param_u.int32_requant_param.mode = 2; },
       {}},
      {"no dispatcher", QYNET_CONCAT, "cc", nullptr, {}},
  };
  for (const DispatchCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row needs a graph of its own, since all rows reuse the names i0, i1 and o.
    g = std::make_unique<Graph>();
    recorder->calls.clear();
    layer_of(c.type, c.kinds, c.set);
    EXPECT_EQ(run(), c.calls);
  }
}

TEST_F(ArrangerFrameworkTest, Coeff2NeuronStoredFourNKeepsItsLayout) {
  // With mode 0 the same layer logs Coeff2NeuronInputArr(i0), as the dispatch table shows; the 4N
  // answer alone must suppress the call.
  c2n->mode = STORE_MODE_4N;
  layer_of(QYNET_COEFF2NEURON, "c");
  EXPECT_EQ(run(), Calls{});
}

TEST_F(ArrangerFrameworkTest, SharedWeightIsArrangedOnceByTheLowestIdConsumer) {
  auto conv = [](layer_param& p) {
    p.layer_param_u.conv_param.groups = 1;
    p.layer_param_u.conv_param.have_bias = 1;
  };
  GraphEdge* w = coeff("w", DTYPE_INT8, {16, 64, 3, 3});
  GraphNode* first =
      layer(QYNET_CONV,
            {neuron("x", DTYPE_INT8, {1, 16, 8, 8}), w, coeff("b1", DTYPE_INT32, {1, 64, 1, 1})},
            {neuron("y1", DTYPE_INT8, {1, 64, 8, 8})}, conv);
  layer(QYNET_CONV, {neuron("x", DTYPE_INT8, {}), w, coeff("b2", DTYPE_INT32, {1, 64, 1, 1})},
        {neuron("y2", DTYPE_INT8, {1, 64, 8, 8})}, conv);
  // The expected lists below rely on this order: b1 belongs to the layer visited first, so the
  // place of ConvWeightArr(w) relative to b1 and b2 shows which layer offered the weight.
  ASSERT_EQ(w->outs.front(), first);

  // Answered false: offered again by the second layer; never merged (two
  // consumers) although the chip would merge.
  recorder->accept = {"ConvWeightBiasArr"};
  EXPECT_EQ(run(),
            (Calls{"ConvWeightArr(w)", "ConvBiasArr(b1)", "ConvWeightArr(w)", "ConvBiasArr(b2)"}));
  // A refused edge must not enter the set, or the second layer would skip a weight that nobody has
  // arranged.
  EXPECT_TRUE(recorder->GetArragedEdges().empty());

  // Answered true: arranged by the first layer only.
  recorder->calls.clear();
  recorder->accept = {"ConvWeightArr"};
  EXPECT_EQ(run(), (Calls{"ConvWeightArr(w)", "ConvBiasArr(b1)", "ConvBiasArr(b2)"}));
  const auto arranged = recorder->GetArragedEdges();
  EXPECT_EQ(names(std::vector<GraphEdge*>(arranged.begin(), arranged.end())),
            std::vector<std::string>{"w"});
}

TEST_F(ArrangerFrameworkTest, ConcatConsumerIsNeverMerged) {
  // Both merges would be accepted, so their absence from the log shows that the framework never
  // asked.
  recorder->accept = {"ConvWeightBiasRQArr", "ConvWeightBiasArr"};
  GraphNode* conv = layer_of(QYNET_CONV, "nccc", [](layer_param& p) {
    p.layer_param_u.conv_param.groups = 1;
    p.layer_param_u.conv_param.have_bias = 1;
    p.layer_param_u.conv_param.requant_merged = 1;
  });
  // The concat is the only reason for not merging: the same four inputs and parameters without it
  // are offered as ConvWeightBiasRQArr(i1,i2,i3) in MergedLayersKeepExactlyTheirRemainingInputs.
  layer(QYNET_CONCAT, {conv->outs[0], neuron("z", DTYPE_INT8, {1, 64, 8, 8})},
        {neuron("cat", DTYPE_INT8, {1, 128, 8, 8})});
  EXPECT_EQ(run(), (Calls{"ConvWeightArr(i1)", "ConvBiasArr(i2)"}));
  // All four inputs stay, the requantisation coefficient i3 among them, although it is not handed
  // to any call. A merge value of 0 means that nothing was folded into the weight.
  EXPECT_EQ(conv->ins.size(), 4u);
  EXPECT_EQ(conv->param.layer_param_u.conv_param.merge_weight_bias, 0);
}

TEST_F(ArrangerFrameworkTest, LaneCountOfTheGroupsDecidesTheRequantMerge) {
  // What counts is outputs per group, not outputs in total: 128 / 2 = 64 merges while 64 / 2 = 32
  // does not. A single group merges even with 40 outputs, and so does depthwise with one output
  // per group.
  struct Case {
    int groups, ic, oc;
    bool merged;
  } cases[] = {
      {1, 16, 40, true},   // one group
      {2, 16, 128, true},  // 64 outputs per group fill the lanes
      {2, 16, 64, false},  // 32 per group do not
      {32, 32, 32, true},  // depthwise
      {4, 32, 32, false},  // grouped, 8 per group
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "groups " << c.groups << " oc " << c.oc);
    g = std::make_unique<Graph>();
    recorder->calls.clear();
    recorder->accept = {"ConvWeightBiasRQArr"};
    // The weight's first dimension is input channels per group, so 32 inputs in 4 groups give 8 x
    // 32 x 3 x 3. The requantisation coefficient has three values per output channel. No bias is
    // given, hence the "null" in the call looked for below.
    GraphNode* conv = layer(QYNET_CONV,
                            {neuron("x", DTYPE_INT16, {1, c.ic, 8, 8}),
                             coeff("w", DTYPE_INT8, {c.ic / c.groups, c.oc, 3, 3}),
                             coeff("rq", DTYPE_INT32, {1, c.oc, 1, 3})},
                            {neuron("y", DTYPE_INT8, {1, c.oc, 8, 8})}, [&](layer_param& p) {
                              p.layer_param_u.conv_param.groups = c.groups;
                              p.layer_param_u.conv_param.requant_merged = 1;
                            });
    run();
    // Tests for an empty log before reading its first entry. The requantisation merge is attempted
    // ahead of the other calls, so looking at the first entry is enough.
    const bool tried =
        !recorder->calls.empty() && recorder->calls[0] == "ConvWeightBiasRQArr(w,null,rq)";
    EXPECT_EQ(tried, c.merged);
    // Merging drops `rq` and leaves the neuron and the weight; otherwise all three inputs remain.
    // In merge_weight_bias, 2 stands for the merge with requantisation and 1 for weight and bias
    // alone.
    EXPECT_EQ(conv->ins.size(), c.merged ? 2u : 3u);
    EXPECT_EQ(conv->param.layer_param_u.conv_param.merge_weight_bias, c.merged ? 2 : 0);
  }
}

TEST_F(ArrangerFrameworkTest, MergedLayersKeepExactlyTheirRemainingInputs) {
  // Requantisation merge: the coefficient is the last input, after a kernel
  // zero point.
  recorder->accept = {"ConvWeightBiasRQArr"};
  // The inputs are i1 weight, i2 bias, i3 kernel zero point and i4 requantisation. The merge has
  // to take i2 and i4 and step over i3, so removing a plain run of trailing inputs would be wrong.
  GraphNode* conv = layer_of(QYNET_CONV, "ncccc", [](layer_param& p) {
    p.layer_param_u.conv_param.groups = 1;
    p.layer_param_u.conv_param.have_bias = 1;
    p.layer_param_u.conv_param.requant_merged = 1;
  });
  // The ids are read before the run because the merge removes these edges: afterwards position 2
  // holds i3 and position 4 no longer exists.
  const int bias_id = conv->ins[2]->id, rq_id = conv->ins[4]->id;
  EXPECT_EQ(run(), (Calls{"ConvWeightBiasRQArr(i1,i2,i4)"}));
  EXPECT_EQ(names(conv->ins), (std::vector<std::string>{"i0", "i1", "i3"}));
  EXPECT_EQ(conv->param.layer_param_u.conv_param.merge_weight_bias, 2);
  // The merged edges leave the whole graph and not just this layer's input list, so a lookup by id
  // finds nothing.
  EXPECT_EQ(g->get_tensor_by_id(bias_id), nullptr);
  EXPECT_EQ(g->get_tensor_by_id(rq_id), nullptr);
  // Only the weight, which now carries the other two, counts as arranged.
  EXPECT_EQ(recorder->GetArragedEdges().size(), 1u);

  // A chip that does not merge requantisation: the coefficient stays last
  // and is not handed over; weight and bias go on as usual.
  g = std::make_unique<Graph>();
  recorder->calls.clear();
  recorder->accept = {"ConvWeightBiasArr"};
  // The former graph went away with its nodes when `g` was replaced, so `conv` has to be set again
  // before it is used.
  conv = layer_of(QYNET_CONV, "nccc", [](layer_param& p) {
    p.layer_param_u.conv_param.groups = 1;
    p.layer_param_u.conv_param.have_bias = 1;
    p.layer_param_u.conv_param.requant_merged = 1;
  });
  // The refused requantisation merge falls through to the weight and bias merge: i2 disappears, i3
  // stays last, and the merge value is 1 instead of 2.
  EXPECT_EQ(run(), (Calls{"ConvWeightBiasRQArr(i1,i2,i3)", "ConvWeightBiasArr(i1,i2)"}));
  EXPECT_EQ(names(conv->ins), (std::vector<std::string>{"i0", "i1", "i3"}));
  EXPECT_EQ(conv->param.layer_param_u.conv_param.merge_weight_bias, 1);

  // Scale: scale, bias and shift into one.
  g = std::make_unique<Graph>();
  recorder->calls.clear();
  recorder->accept = {"ScaleWeightBiasRshiftArr"};
  GraphNode* scale = layer_of(QYNET_SCALE, "nccc");
  EXPECT_EQ(run(), (Calls{"ScaleWeightBiasRshiftArr(i1,i2,i3)"}));
  EXPECT_EQ(names(scale->ins), (std::vector<std::string>{"i0", "i1"}));
  // i1 now holds scale, bias and shift together, and this flag records it in the layer's
  // parameters.
  EXPECT_EQ(scale->param.layer_param_u.scale_param.coeff_merged, 1);
}

TEST_F(ArrangerFrameworkTest, SharedRequantCoefficientIsNotMergedAway) {
  recorder->accept = {"ConvWeightBiasRQArr"};
  GraphNode* conv = layer_of(QYNET_CONV, "ncc", [](layer_param& p) {
    p.layer_param_u.conv_param.groups = 1;
    p.layer_param_u.conv_param.requant_merged = 1;
  });
  // Gives the requantisation coefficient a second reader. A merge removes the edge from the graph,
  // which would take away an input this layer still needs.
  layer(QYNET_FC, {neuron("x2", DTYPE_INT8, {1, 64}), conv->ins[2]},
        {neuron("y2", DTYPE_INT8, {1, 64})});
  run();
  EXPECT_EQ(conv->ins.size(), 3u);
  EXPECT_EQ(conv->param.layer_param_u.conv_param.merge_weight_bias, 0);
}

TEST_F(ArrangerFrameworkTest, SecondExecuteStartsWithAnEmptySet) {
  recorder->accept = {"FcWeightArr"};
  layer_of(QYNET_FC, "nc");
  run();
  EXPECT_EQ(recorder->GetArragedEdges().size(), 1u);
  // An empty graph arranges nothing, so the set can only become empty if Execute clears it at the
  // start. The set holds plain edge pointers; entries kept from an earlier run could point into a
  // graph that has since been freed.
  Graph other;
  recorder->Execute(&other);
  EXPECT_TRUE(recorder->GetArragedEdges().empty());
  // The same graph again: its weight is offered anew.
  recorder->calls.clear();
  EXPECT_EQ(run(), Calls{"FcWeightArr(i1)"});
}

// ---------------------------------------------------------------------------
// Three-input-channel decision.

struct ThreeIcCase {
  const char* chip;
  // Input channels, kernel height and width, and groups.
  int c, kh, kw, groups;
  DATA_TYPE_T in_type;
  // `produced` gives the input a layer that computes it, `shared` gives it a second reader, and
  // `dynamic` marks the whole graph as dynamic.
  bool produced, shared, dynamic;
  // The parameter's value before the run; with 2 on a dynamic graph, it shows that the decision
  // leaves the value alone instead of resetting it.
  int preset;
  // In the QY7104X rows the low digit tells what folds into channels: 1 the kernel height, 2 the
  // width, 3 both. The high digit marks an input that keeps its plain form: 0x10 when a layer
  // produces it, 0x30 when it is shared or a 16-bit float.
  int expected;
};

TEST_F(ArrangerFrameworkTest, ThreeInputChannelDecision) {
  // For 8-bit inputs on the QY7104X both sides fold if the product fits 64 channels, else one
  // side. With 8 channels and a 3x5 kernel, 8 * 15 = 120 is too many but 8 * 5 = 40 fits, so the
  // width folds and the value is 2. The Corvid2's limit of 32 still takes 3 * 9 = 27 in full.
  const ThreeIcCase cases[] = {
      // chip      c  kh kw g  type        prod   shared dyn    pre  value
      {"QY7104X", 3, 3, 3, 1, DTYPE_INT8, false, false, false, 0, 3},
      {"QY7104X", 3, 3, 3, 1, DTYPE_INT8, true, false, false, 0, 0x13},
      {"QY7104X", 3, 3, 3, 1, DTYPE_UINT8, false, true, false, 0, 0x33},
      {"QY7104X", 8, 3, 3, 1, DTYPE_INT8, false, false, false, 0, 1},  // 72 > 64, 24 <= 64
      {"QY7104X", 8, 3, 5, 1, DTYPE_INT8, false, false, false, 0, 2},  // kw > kh
      {"QY7104X", 8, 1, 5, 1, DTYPE_INT8, false, false, false, 0, 2},  // kh = 1
      {"QY7104X", 8, 5, 1, 1, DTYPE_INT8, false, false, false, 0, 1},
      {"QY7104X", 30, 3, 3, 1, DTYPE_INT8, false, false, false, 0, 0},  // 90 > 64
      // 16-bit floats fold where fewer 32-channel steps remain, their input
      // kept plain (0x30); FP32 never.
      {"QY7104X", 3, 3, 3, 1, DTYPE_FP16, false, false, false, 0, 0x33},
      {"QY7104X", 3, 7, 7, 1, DTYPE_BFP16, false, false, false, 0, 0x31},  // 147 > 64, 21 <= 64
      {"QY7104X", 16, 3, 3, 1, DTYPE_FP16, false, false, false, 0, 0x31},  // 2 steps, not 3
      {"QY7104X", 32, 2, 1, 1, DTYPE_FP16, false, false, false, 0, 0},     // 2 steps either way
      {"QY7104X", 8, 1, 7, 1, DTYPE_FP16, true, false, false, 0, 0x32},
      {"QY7104X", 3, 3, 3, 1, DTYPE_BFP16, false, true, false, 0, 0x33},
      {"QY7104X", 3, 3, 3, 1, DTYPE_FP32, false, false, false, 0, 0},
      {"QY7104X", 3, 3, 3, 3, DTYPE_FP16, false, false, false, 0, 0},  // grouped
      {"Corvid2", 3, 3, 3, 1, DTYPE_FP16, false, false, false, 0, 0},
      {"QY7104X", 3, 3, 3, 3, DTYPE_INT8, false, false, false, 0, 0},  // grouped
      {"QY7104X", 3, 1, 1, 1, DTYPE_INT8, false, false, false, 0, 0},
      {"QY7104X", 3, 3, 3, 1, DTYPE_INT8, false, false, true, 0, 0},  // dynamic: skipped
      {"QY7104X", 3, 3, 3, 1, DTYPE_INT8, true, false, true, 2, 2},   // dynamic keeps 2
      {"QY7104X", 30, 3, 3, 1, DTYPE_INT8, true, false, false, 0, 0},
      {"Corvid2", 8, 3, 3, 1, DTYPE_INT8, false, false, false, 0, 1},  // limit 32
      {"Corvid2", 3, 3, 3, 1, DTYPE_INT8, false, false, false, 0, 3},
      {"Corvid2", 12, 3, 3, 1, DTYPE_INT8, false, false, false, 0, 0},  // 36 > 32
      {"QY7104", 3, 3, 3, 1, DTYPE_INT8, false, false, false, 0, 1},
      {"QY7104", 3, 3, 3, 1, DTYPE_INT8, true, false, false, 0, 0},  // produced
      {"QY7104", 4, 3, 3, 1, DTYPE_INT8, false, false, false, 0, 0},
      {"QY7104", 3, 1, 3, 1, DTYPE_INT8, false, false, false, 0, 0},  // kh = 1
      {"QY7102", 3, 3, 3, 1, DTYPE_INT8, false, false, false, 0, 0},
  };
  for (const ThreeIcCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.chip << " c=" << c.c << " kh=" << c.kh << " kw=" << c.kw
                                      << " produced=" << c.produced << " shared=" << c.shared
                                      << " dynamic=" << c.dynamic);
    // The decision follows the selected chip while the recorder stays the arranger, so one
    // recorder serves the rows of all chips.
    chip(c.chip);
    g = std::make_unique<Graph>();
    g->set_dynamic(c.dynamic);
    GraphEdge* x = neuron("x", c.in_type, {1, c.c, 16, 16});
    // Float layers keep their weights in the input's type.
    const bool float_input =
        c.in_type == DTYPE_FP32 || c.in_type == DTYPE_FP16 || c.in_type == DTYPE_BFP16;
    if (c.produced) layer(QYNET_RELU, {neuron("x0", c.in_type, {1, c.c, 16, 16})}, {x});
    GraphNode* conv =
        layer(QYNET_CONV, {x, coeff("w", float_input ? c.in_type : DTYPE_INT8,
                                    {c.c / c.groups, 6, c.kh, c.kw})},
              {neuron("y", DTYPE_INT8, {1, 6, 16, 16})}, [&](layer_param& p) {
                p.layer_param_u.conv_param.groups = c.groups;
                p.layer_param_u.conv_param.kh = c.kh;
                p.layer_param_u.conv_param.kw = c.kw;
                p.layer_param_u.conv_param.dh = 1;
                p.layer_param_u.conv_param.use_3ic_optimize = c.preset;
              });
    if (c.shared) layer(QYNET_RELU, {x}, {neuron("z", c.in_type, {1, c.c, 16, 16})});
    recorder->Execute(g.get());
    EXPECT_EQ(conv->param.layer_param_u.conv_param.use_3ic_optimize, c.expected);
    // The input changes its type only when the high digit is zero: 0x13 or 0x33 leave it an
    // ordinary neuron. The dynamic row with preset 2 is retyped as well, although its decision is
    // skipped, because the retyping goes by the value. A retyped tensor must also be left out of
    // the result comparison, so both checks share this flag.
    const bool retyped = c.expected >= 1 && c.expected <= 3;
    EXPECT_EQ(x->get_type(), retyped ? QYNET_NEURON_3IC : QYNET_NEURON);
    EXPECT_EQ(g->is_tensor_compare_ignored(x->id), retyped);
  }
  // The last row leaves the QY7102 selected.
  chip("QY7104X");
}

// ---------------------------------------------------------------------------
// Fatal paths and the registry.

TEST_F(ArrangerFrameworkTest, WinogradWithFusedCoefficientsIsFatal) {
  layer_of(QYNET_CONV, "ncc", [](layer_param& p) {
    p.layer_param_u.conv_param.use_winograd = 1;
    p.if_batchnorm = 1;
  });
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(255),
              "layer_param.if_batchnorm == 0(.|\n)*ASSERT info: if_batchnorm:1 should be 0");
  // The batch norm layer has to go first: its check would end the second run before the scale
  // check is reached.
  g = std::make_unique<Graph>();
  layer_of(QYNET_CONV, "ncc", [](layer_param& p) {
    p.layer_param_u.conv_param.use_winograd = 1;
    // The value 2 shows that anything other than 0 is rejected, not just 1, and that the message
    // prints the value found.
    p.if_scale = 2;
  });
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(255),
              "layer_param.if_scale == 0(.|\n)*ASSERT info: if_scale:2 should be 0");
}

// A packing rule that places a byte past the buffer it sized ends the
// compile naming the coefficient and its layer; the copy's neighbours on
// the heap are never written.
TEST_F(ArrangerFrameworkTest, AnArrangedWritePastItsBufferNamesTheCoefficientAndItsLayer) {
  // The edge is taken from a real layer because the message names the reader of the coefficient as
  // well as the coefficient.
  GraphNode* conv = layer_of(QYNET_CONV, "nc");
  GraphEdge* w = conv->ins[1];
  std::vector<uint8_t> buf(64, 0);
  const uint8_t bytes[4] = {1, 2, 3, 4};
  // Bytes 60 to 63, the last position at which four bytes fit into 64.
  coeff_util::put(buf, 60, bytes, 4, w);  // the last four bytes
  EXPECT_EQ(buf[63], 4);
  // 61 runs one byte over, ending at 64; 64 starts just past the end; -1 starts before the buffer
  // and would cover -1 to 2.
  for (int64_t at : {61, 64, -1}) {
    EXPECT_EXIT(coeff_util::put(buf, at, bytes, 4, w), ::testing::ExitedWithCode(255),
                "coefficient i1 of layer_id=[0-9]+ type=QYNET_CONV name=[^:]*: its arrangement "
                "writes bytes " +
                    std::to_string(at) + " to " + std::to_string(at + 3) + " of a 64-byte buffer");
  }
}

TEST_F(ArrangerFrameworkTest, Coeff2NeuronDispatcherRejectsOtherTypes) {
  GraphNode* fc = layer_of(QYNET_FC, "nc");
  // Calls the dispatcher directly, because Execute would send a fully connected layer to its own
  // dispatcher and never reach this check.
  EXPECT_EXIT(recorder->Coeff2NeuronArr(fc), ::testing::ExitedWithCode(255),
              "layer_type == QYNET_COEFF2NEURON(.|\n)*ASSERT info: layer_type:3 should be "
              "QYNET_COEFF2NEURON:118");
}

TEST_F(ArrangerFrameworkTest, RegistryKeepsTheFirstAndStopsOnUnknownNames) {
  EXPECT_EQ(getCoeffArranger("TestChip").get(), recorder.get());
  ::testing::internal::CaptureStderr();
  CoeffArrangerReg again("TestChip", std::make_shared<RecordingArranger>());
  // The capture ends before the checks, so that their own failure messages reach the terminal.
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("Coeff arranger for TestChip has already registered."), std::string::npos)
      << log;
  // Compares addresses: the second object was a different recorder, and replacing the first one
  // would show here.
  EXPECT_EQ(getCoeffArranger("TestChip").get(), recorder.get());
  // Every chip has its arranger.
  for (const char* chip : {"QY7102", "QY7104", "QY5180", "QY7104X", "Corvid2"}) {
    EXPECT_TRUE(hasCoeffArranger(chip)) << chip;
  }
  EXPECT_FALSE(hasCoeffArranger("NoSuchChip"));
  // Asking for an unknown name ends the process instead of returning null, so a caller that can do
  // without an arranger has to ask hasCoeffArranger first.
  EXPECT_EXIT(getCoeffArranger("NoSuchChip"), ::testing::ExitedWithCode(255),
              "Coeff arranger for NoSuchChip is not found.");
}

// The graph pass: the chip's arranger runs on the net; a chip without one
// keeps every coefficient as it is.
class CoeffArrangePassTest : public GraphPassTest {
 protected:
  GraphEdge* build_conv() {
    layer_param p(QYNET_CONV);
    p.layer_param_u.conv_param.groups = 1;
    p.layer_param_u.conv_param.kh = 1;
    p.layer_param_u.conv_param.kw = 1;
    tensor_param x(QYNET_NEURON, DTYPE_INT8), w(QYNET_COEFF, DTYPE_INT8),
        y(QYNET_NEURON, DTYPE_INT8);
    x.dims = y.dims = w.dims = 4;
    // The weight's shape starts with the input channels: 2 matches the channels of x and 3 those
    // of y.
    const int xs[4] = {1, 2, 4, 4}, ws[4] = {2, 3, 1, 1}, ys[4] = {1, 3, 4, 4};
    for (int i = 0; i < 4; ++i) x.shape[i] = xs[i], w.shape[i] = ws[i], y.shape[i] = ys[i];
    // Six elements, the product of 2 x 3 x 1 x 1; the count has to change together with the
    // weight's shape.
    w.host_mem.raw_assign(nullptr, 6, DTYPE_INT8);
    g->add_layer(p, {{"x", x}, {"w", w}}, {{"y", y}});
    return T("w");
  }
};

TEST_F(CoeffArrangePassTest, RunsTheArrangerOfTheChip) {
  GraphEdge* w = build_conv();
  net->coeff_arrange_optimize();
  // The pass rewrites the shape from 2 x 3 x 1 x 1 to 1 x 3 x 1 x 64: the three output channels
  // stay in place and the last dimension becomes 64.
  EXPECT_EQ(std::vector<int>(w->param.shape, w->param.shape + 4), (std::vector<int>{1, 3, 1, 64}));
  // The pass works through the registry's shared arranger, so its set can be read here afterwards.
  EXPECT_EQ(getCoeffArranger("QY7104X")->GetArragedEdges().count(w), 1u);
}

TEST_F(CoeffArrangePassTest, ChipWithoutArrangerKeepsTheLayout) {
  use_chip("QY7102");
  GraphEdge* w = build_conv();
  net->coeff_arrange_optimize();
  // The same weight that becomes 1 x 3 x 1 x 64 on the QY7104X keeps its 2 x 3 x 1 x 1 shape.
  EXPECT_EQ(std::vector<int>(w->param.shape, w->param.shape + 4), (std::vector<int>{2, 3, 1, 1}));
  // RunsTheArrangerOfTheChip selects no chip itself and expects the QY7104X, so the choice made
  // here must not remain.
  use_chip("QY7104X");
}

}  // namespace
}  // namespace qytest
