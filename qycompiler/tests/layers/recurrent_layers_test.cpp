// The generic recurrent layer classes: GRU and PyTorch LSTM output shapes
// against torch.nn.GRU/LSTM, the global scratch sizes, the registrations
// and every fatal and refusal text.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "general_layer_fixture.h"
#include "graph/qycompiler_net_graph.h"
#include "layers/control/qycompiler_recurrentlayers.h"

namespace qytest {
namespace {

// Makes a layer object of the exact class T and attaches it to the graph's net. The calls that
// follow pass only a layer id, so the object needs the net first.
template <typename T>
std::shared_ptr<T> bound_to(GeneralGraph& gg) {
  auto obj = std::make_shared<T>();
  obj->setParam(gg.net.get());
  return obj;
}

// Overrides nothing, so calling tensor_inference on it runs the inherited PyTorch LSTM code.
class PytorchLstm : public qycompiler_pytorch_lstmlayer {};

// GRU and PyTorch LSTM layers are both configured through pytorch_lstm_param, so one helper serves
// both types. The flags arrive as int and are narrowed to the uint8_t fields.
layer_param recurrent(layer_type t, int bidirectional, int layers, int batch_first, int bias = 0) {
  layer_param lp(t);
  pytorch_lstm_layer_param& p = lp.layer_param_u.pytorch_lstm_param;
  p.bias = static_cast<uint8_t>(bias);
  p.bidirection = static_cast<uint8_t>(bidirectional);
  p.batch_first = static_cast<uint8_t>(batch_first);
  p.num_layers = layers;
  return lp;
}

// A GRU (two outputs) or PyTorch LSTM (three) over x and h0 of the given
// shapes, outputs not yet described.
GraphNode* recurrent_layer(GeneralGraph& gg, const layer_param& lp, const std::string& tag,
                           std::vector<int> x, std::vector<int> h0, DATA_TYPE_T dt = DTYPE_FP32) {
  // The layer type decides the counts: an LSTM gets four inputs (x, h, c, w) and three outputs, a
  // GRU three inputs (x, h, w) and two outputs.
  const bool lstm = lp.layer_type == QYNET_PYTORCH_LSTM;
  std::vector<GraphEdge*> ins = {gg.neuron("x" + tag, x, dt), gg.neuron("h" + tag, h0, dt)};
  // c0 takes the shape of h0, and it has to go in before the weight to keep the states next to
  // each other.
  if (lstm) ins.push_back(gg.neuron("c" + tag, h0, dt));
  // The weight's shape is {4} for every row, so the expected output shapes follow from x, h0 and
  // the parameters alone.
  ins.push_back(gg.tensor<float>("w" + tag, QYNET_COEFF, DTYPE_FP32, {4}));
  tensor_param o;
  o.dims = -1;
  std::vector<GraphEdge*> outs;
  for (int i = 0; i < (lstm ? 3 : 2); ++i)
    outs.push_back(gg.g->add_tensor("o" + tag + std::to_string(i), o));
  // add_layer gets a local copy, so the caller's lp cannot be changed through this call.
  layer_param p = lp;
  return gg.g->add_layer(p, ins, outs);
}

// Each row is inferred at once and also appends its torch counterpart to one Python script. The
// script runs a single time after the loop, and the two flat lists of dimensions are compared at
// the end.
TEST(RecurrentInference, OutputShapesAgreeWithTorch) {
  if (!python_has_module("torch")) GTEST_SKIP() << "torch not available for " QY_TEST_PYTHON;
  struct Row {
    layer_type type;
    int seq, batch, input, hidden, layers, bidirectional, batch_first;
  };
  // First row traced: x is {5, 2, 10} and h0 is {2 * 2, 2, 16} = {4, 2, 16}. Torch returns y as
  // {5, 2, 32}, since both directions are concatenated, and hn as {4, 2, 16}.
  const Row rows[] = {
      {QYNET_GRU, 5, 2, 10, 16, 2, 1, 0},         {QYNET_GRU, 7, 3, 4, 6, 1, 0, 0},
      {QYNET_GRU, 4, 2, 3, 5, 3, 1, 1},           {QYNET_PYTORCH_LSTM, 5, 2, 10, 16, 2, 1, 0},
      {QYNET_PYTORCH_LSTM, 5, 2, 10, 8, 1, 0, 1}, {QYNET_PYTORCH_LSTM, 3, 4, 2, 7, 3, 1, 1},
  };
  GeneralGraph gg("QY7104X");
  std::ostringstream py;
  py << "import torch\nimport numpy as np\nout = []\n";
  std::vector<GraphNode*> layers;
  int k = 0;
  for (const Row& r : rows) {
    // The row number becomes the name suffix, which keeps tensor names distinct in the graph that
    // all rows share.
    const std::string s = std::to_string(k++);
    // x as the framework holds it; h0 is [layers * directions, batch, hidden].
    const std::vector<int> x = r.batch_first ? std::vector<int>{r.batch, r.seq, r.input}
                                             : std::vector<int>{r.seq, r.batch, r.input};
    // batch_first swaps only the first two dimensions of x, never those of h0. The third row has x
    // {2, 4, 3} but h0 {3 * 2, 2, 5} = {6, 2, 5}.
    const int dirs = r.bidirectional ? 2 : 1;
    const std::vector<int> h0 = {r.layers * dirs, r.batch, r.hidden};
    GraphNode* l =
        recurrent_layer(gg, recurrent(r.type, r.bidirectional, r.layers, r.batch_first), s, x, h0);
    if (r.type == QYNET_GRU) {
      // A new object for each row means that no state can carry over from the row before. The
      // assertion also requires inference to report that it set the shapes.
      ASSERT_TRUE(bound_to<qycompiler_grulayer>(gg)->tensor_inference(l->id));
    } else {
      ASSERT_TRUE(bound_to<PytorchLstm>(gg)->tensor_inference(l->id));
    }
    layers.push_back(l);
    const bool gru = r.type == QYNET_GRU;
    // The LSTM call passes h for both states, which is enough because h0 and c0 have equal shapes
    // and only result shapes are recorded.
    py << "m = torch.nn." << (gru ? "GRU" : "LSTM") << "(" << r.input << ", " << r.hidden << ", "
       << r.layers << ", bidirectional=" << (r.bidirectional ? "True" : "False")
       << ", batch_first=" << (r.batch_first ? "True" : "False") << ")\n"
       << "x = torch.zeros(" << x[0] << ", " << x[1] << ", " << x[2] << ")\n"
       << "h = torch.zeros(" << h0[0] << ", " << h0[1] << ", " << h0[2] << ")\n"
       << (gru ? "y, hn = m(x, h)\nres = [y, hn]\n"
               : "y, (hn, cn) = m(x, (h, h))\nres = [y, hn, cn]\n")
       << "for t in res: out.extend(t.shape)\n";
  }
  // Written as int32 so that the raw file can be read back as int.
  py << "np.array(out, dtype=np.int32).tofile('shapes.bin')\n";
  const std::string dir = make_temp_dir();
  ASSERT_EQ(run_python(dir, py.str()), 0);
  const std::vector<int> want = read_binary<int>(dir + "/shapes.bin");
  std::vector<int> got;
  for (GraphNode* l : layers) {
    // Outputs are visited in the order y, hn, cn, the same order as res in the script; the flat
    // lists line up only while both keep it.
    for (GraphEdge* o : l->outs) {
      const std::vector<int> s = shape_of(o);
      got.insert(got.end(), s.begin(), s.end());
      EXPECT_EQ(o->get_type(), QYNET_NEURON);
      EXPECT_EQ(o->get_data_type(), DTYPE_FP32);
    }
  }
  // A missing output or a wrong rank changes the length of the list, so this one comparison covers
  // those as well as wrong extents.
  EXPECT_EQ(got, want);
}

TEST(RecurrentBuffers, GlobalScratchSizesMatchTheHandTable) {
  GeneralGraph gg("QY7104");
  struct GruRow {
    int bidirectional, layers;
    uint64_t want;
  };
  // Scratch is expected only when the GRU is bidirectional and has more than one layer. Two layers
  // need 5 * 2 * 16 * 8 = 1280 bytes, from sequence 5, batch 2 and hidden 16, and a third layer
  // does not raise that.
  const GruRow gru_rows[] = {{1, 2, 5 * 2 * 16 * 8}, {0, 2, 0}, {1, 1, 0}, {1, 3, 5 * 2 * 16 * 8}};
  auto gru = bound_to<qycompiler_grulayer>(gg);
  int k = 0;
  for (const GruRow& r : gru_rows) {
    // x and h0 keep the same shapes in every row, so the differences in size come from the
    // direction flag and the layer count alone.
    GraphNode* l = recurrent_layer(gg, recurrent(QYNET_GRU, r.bidirectional, r.layers, 0),
                                   std::to_string(k++), {5, 2, 10}, {4, 2, 16});
    qycompiler_layer::intermedia_buf_info_st info;
    // A nonzero start value makes the later check for 0 prove that the call writes size2 itself.
    info.size2 = 99;
    gru->get_global_buffer_size(l->id, info);
    EXPECT_EQ(info.size, r.want);
    EXPECT_EQ(info.size2, 0u);
    EXPECT_FALSE(info.use_arm_reserved);
  }
  struct LstmRow {
    int n, seq, out_dim, with_static;
    uint64_t first, second;
  };
  // An output_dim of 20 counts as 24, while 8 and 1024 stay as they are, which fits rounding up to
  // a multiple of 8. The second buffer appears only for with_input_static == 1: the second row
  // expects 1 * 24 * 16 = 384, the row with 2 expects 0. In the last row the first size is 2^36,
  // and the ull suffix keeps the product itself in 64 bits.
  const LstmRow lstm_rows[] = {
      {1, 7, 20, 0, 1 * 7 * 24 * 16, 0},
      {1, 7, 20, 1, 1 * 7 * 24 * 16, 1 * 24 * 16},
      {3, 5, 8, 2, 3 * 5 * 8 * 16, 0},
      // Past 2 GiB: kept in 64 bits.
      {64, 65536, 1024, 1, 64ull * 65536 * 1024 * 16, 64ull * 1024 * 16},
  };
  auto lstm = bound_to<qycompiler_lstmlayer>(gg);
  for (const LstmRow& r : lstm_rows) {
    layer_param lp(QYNET_LSTM);
    lstm_layer_param& p = lp.layer_param_u.lstm_param;
    p.input_n = r.n;
    p.seq_len = r.seq;
    p.output_dim = r.out_dim;
    p.with_input_static = r.with_static;
    const std::string id = std::to_string(k++);
    GraphNode* l = gg.layer(lp, {gg.neuron("s" + id, {1, 2, 3})}, "t" + id);
    qycompiler_layer::intermedia_buf_info_st info;
    lstm->get_global_buffer_size(l->id, info);
    EXPECT_EQ(info.size, r.first);
    EXPECT_EQ(info.size2, r.second);
    // The builder's shapes stand: not inferred.
    l->outs[0]->param = l->ins[0]->param;
    // The output was given the input's shape by hand just before. A false result together with the
    // unchanged {1, 2, 3} shows that inference leaves existing shapes alone.
    EXPECT_FALSE(lstm->tensor_inference(l->id));
    EXPECT_EQ(shape_of(l->outs[0]), (std::vector<int>{1, 2, 3}));
  }
}

TEST(RecurrentRegistry, GenericClassesPerChipAndTheirAnswers) {
  struct Row {
    const char* chip;
    layer_type type;
    bool generic;
  };
  const Row rows[] = {
      {"QY7102", QYNET_GRU, false},      {"QY7104", QYNET_GRU, false},
      {"QY5180", QYNET_GRU, false},      {"QY7104X", QYNET_GRU, false},
      {"QY7102", QYNET_LSTM, true},      {"QY7104X", QYNET_LSTM, true},
      {"QY7104", QYNET_LSTM_UNIT, true}, {"QY7104X", QYNET_LSTM_UNIT, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.chip) + " " + std::to_string(r.type));
    // The registry lookup below takes only a layer type, so the graph for the chip has to be built
    // before it.
    GeneralGraph gg(r.chip);
    std::shared_ptr<qycompiler_layer> obj = qycompiler_layer::get_qycompiler_layer(r.type);
    const std::string name = obj->get_layer_name(0);
    // typeid reports the dynamic class only for an expression of polymorphic class type, hence the
    // reference instead of the pointer.
    const qycompiler_layer& layer = *obj;
    if (r.type == QYNET_GRU) {
      EXPECT_EQ(name, "QYNET_GRU");
      // Compares exact classes: a chip class derived from qycompiler_grulayer counts as not
      // generic, where a dynamic_cast would accept it.
      EXPECT_EQ(typeid(layer) == typeid(qycompiler_grulayer), r.generic);
    } else {
      EXPECT_EQ(name, r.type == QYNET_LSTM ? "QYNET_LSTM" : "QYNET_LSTM_UNIT");
    }
    // No layer was added and setParam was not called, so these answers must not depend on the
    // layer id or the net.
    EXPECT_FALSE(obj->has_local_layer(0));
    EXPECT_TRUE(obj->if_set_to_global_layer(0));
    EXPECT_FALSE(obj->is_reshape_layer(0));
  }
}

// message is a regular expression searched for in stderr. run is a plain function pointer, so the
// lambdas in the table cannot capture anything.
struct Fatal {
  const char* name;
  const char* chip;
  const char* message;
  void (*run)(GeneralGraph&);
};

// Gets the object through chip_class, unlike bound_to, so that the chip's dispatch is part of what
// is tested.
template <typename T>
void run_global(GeneralGraph& gg, GraphNode* l) {
  auto obj = chip_class<T>(l->param.layer_type);
  obj->setParam(gg.net.get());
  obj->global_layer_proc_with_param(nullptr, l->id);
}

template <typename T>
void run_local(GeneralGraph& gg, GraphNode* l) {
  auto obj = chip_class<T>(l->param.layer_type);
  obj->setParam(gg.net.get());
  obj->local_layer_proc_with_param(nullptr, nullptr, l->id, nullptr, 0, false, false, false,
                                   nullptr, nullptr, nullptr, nullptr, GROUP_NORMAL);
}

// Leaves the weight out: x and h0 are enough for the type checks, and the two inputs are what the
// QY7104 count message reports. The type arguments let a case spoil one input at a time.
GraphNode* gru(GeneralGraph& gg, DATA_TYPE_T x = DTYPE_FP32, DATA_TYPE_T h = DTYPE_FP32) {
  std::vector<GraphEdge*> ins = {gg.neuron("x", {5, 2, 4}, x), gg.neuron("h", {1, 2, 3}, h)};
  tensor_param o;
  o.dims = -1;
  layer_param lp = recurrent(QYNET_GRU, 0, 1, 0);
  return gg.g->add_layer(
      lp, ins, std::vector<GraphEdge*>{gg.g->add_tensor("y", o), gg.g->add_tensor("hn", o)});
}

// One input and one output, which is why the count messages below say "1 inputs and 1 outputs" and
// "ins.size():1".
GraphNode* plain(GeneralGraph& gg, layer_type t) {
  return gg.layer(layer_param(t), {gg.neuron("x", {1, 2, 3})});
}

// Brackets and parentheses are escaped because the texts are patterns, and layer ids are matched
// as [0-9]+ since they vary. The spelling inside the messages is part of the match.
const Fatal kFatals[] = {
    {"gru x type", "QY7104",
     "ins\\[0\\]->get_data_type\\(\\) == DTYPE_FP32\n.*ASSERT info: layer_id:[0-9]+, "
     "in_tensors\\[0\\] data_type:2 should be DTYPE_FP32:0",
     [](GeneralGraph& gg) {
       bound_to<qycompiler_grulayer>(gg)->tensor_inference(gru(gg, DTYPE_INT8)->id);
     }},
    {"gru h0 type", "QY7104",
     "ins\\[1\\]->get_data_type\\(\\) == DTYPE_FP32\n.*ASSERT info: layer_id:[0-9]+, "
     "in_tensors\\[1\\] data_type:1 should be DTYPE_FP32:0",
     [](GeneralGraph& gg) {
       // x stays FP32 here so that the first type check passes and the one on h0 is reached.
       bound_to<qycompiler_grulayer>(gg)->tensor_inference(gru(gg, DTYPE_FP32, DTYPE_FP16)->id);
     }},
    {"gru without h0", "QY7104",
     "ASSERT info: layer_id:[0-9]+, ins.size\\(\\):1, a GRU needs x and h0",
     [](GeneralGraph& gg) {
       bound_to<qycompiler_grulayer>(gg)->tensor_inference(plain(gg, QYNET_GRU)->id);
     }},
    {"lstm without outputs", "QY7104",
     "ASSERT info: layer_id:[0-9]+, outs.size\\(\\):1, a recurrent layer needs 3 outputs",
     [](GeneralGraph& gg) {
       // gg.layer creates a single output, so the layer fails the demand for three.
       GraphNode* l = gg.layer(recurrent(QYNET_PYTORCH_LSTM, 0, 1, 0),
                               {gg.neuron("x", {5, 2, 4}), gg.neuron("h", {1, 2, 3})});
       bound_to<PytorchLstm>(gg)->tensor_inference(l->id);
     }},
    {"gru QY7102", "QY7102", "GRU layer is not supported on this backend yet!",
     [](GeneralGraph& gg) { run_global<qycompiler_grulayer>(gg, gru(gg)); }},
    {"gru QY5180", "QY5180", "GRU layer is not supported on this backend yet!",
     [](GeneralGraph& gg) { run_global<qycompiler_grulayer>(gg, gru(gg)); }},
    {"gru QY7104", "QY7104",
     "qy7104_global_gru_ctrl: layer \"[^\"]*\" has 2 inputs and 2 outputs, 3 and 2 are needed",
     [](GeneralGraph& gg) { run_global<qycompiler_grulayer>(gg, gru(gg)); }},
    {"gru QY7104X generic", "QY7104X", "Unkown QY TPU!",
     [](GeneralGraph& gg) { run_global<qycompiler_grulayer>(gg, gru(gg)); }},
    {"lstm QY7102", "QY7102", "qy7102_global_lstm_ctrl: the backend binding is not the QY7102.s",
     [](GeneralGraph& gg) { run_global<qycompiler_lstmlayer>(gg, plain(gg, QYNET_LSTM)); }},
    {"lstm QY7104", "QY7104",
     "qy7104_global_lstm_ctrl: layer \"[^\"]*\" has 1 inputs and 1 outputs, 5 and 1 are needed",
     [](GeneralGraph& gg) { run_global<qycompiler_lstmlayer>(gg, plain(gg, QYNET_LSTM)); }},
    {"lstm QY5180", "QY5180", "unkown QY TPU",
     [](GeneralGraph& gg) { run_global<qycompiler_lstmlayer>(gg, plain(gg, QYNET_LSTM)); }},
    {"lstm local", "QY7104", "layer id [0-9]+ unkown layer process!",
     [](GeneralGraph& gg) { run_local<qycompiler_lstmlayer>(gg, plain(gg, QYNET_LSTM)); }},
    {"lstm unit local", "QY7104", "layer id [0-9]+ unkown layer process!",
     [](GeneralGraph& gg) { run_local<qycompiler_lstmunitlayer>(gg, plain(gg, QYNET_LSTM_UNIT)); }},
    {"lstm unit global", "QY7104", "layer id [0-9]+ QYNET_LSTM_UNIT has no global layer process!",
     [](GeneralGraph& gg) {
       run_global<qycompiler_lstmunitlayer>(gg, plain(gg, QYNET_LSTM_UNIT));
     }},
};

TEST(RecurrentFatalsDeathTest, EveryCheckDispatchAndRefusalEndsTheProcess) {
  for (const Fatal& f : kFatals) {
    SCOPED_TRACE(f.name);
    // EXPECT_EXIT runs the block in a child process, so each case starts with a graph of its own
    // and its exit leaves the loop running. If nothing stops the case, it exits with 0 instead of
    // 255 and the expectation fails.
    EXPECT_EXIT(
        {
          GeneralGraph gg(f.chip);
          f.run(gg);
          fprintf(stderr, "no stop\n");
          exit(0);
        },
        ::testing::ExitedWithCode(255), f.message);
  }
}

}  // namespace
}  // namespace qytest
