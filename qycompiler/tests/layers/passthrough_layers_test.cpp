// The every-chip layer classes that move no data (OUTPUT, IDENTITY/ENTER,
// MERGE, DROPOUT) and the global-only pooling classes: registration per
// chip, inference and their global and local steps.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "chip_class.h"
#include "graph/qycompiler_net_graph.h"
#include "graph_test_layer.h"
#include "layers/pool/qycompiler_adaptivepoolinglayer.h"
#include "layers/movement/qycompiler_dropoutlayer.h"
#include "layers/movement/qycompiler_identitylayer.h"
#include "layers/qycompiler_layer_factory.h"
#include "layers/control/qycompiler_mergelayer.h"
#include "layers/movement/qycompiler_outputlayer.h"
#include "layers/pool/qycompiler_poolingtflayer.h"
#include "qycompiler_context.h"
#include "qyfunc/qytpu_arch_info.h"
#include "qylog.h"

namespace qytest {
namespace {

const char* const kChips[] = {"QY7102", "QY7104", "QY5180", "QY7104X", "Corvid2"};

// Gives false for a null pointer and true for derived classes. Its instantiations share one
// signature, so they fit the check column of the table below.
template <typename T>
bool is_a(const std::shared_ptr<qycompiler_layer>& l) {
  return dynamic_cast<T*>(l.get()) != nullptr;
}

struct Served {
  layer_type type;
  // The name the class reports, which need not be that of the type: ENTER is served by the
  // identity class and so answers QYNET_IDENTITY.
  const char* name;
  bool (*check)(const std::shared_ptr<qycompiler_layer>&);
  bool every_chip;  // every chip's class is this one or derives from it
};
const Served kServed[] = {
    {QYNET_OUTPUT, "QYNET_OUTPUT", is_a<qycompiler_outputlayer>, true},
    {QYNET_IDENTITY, "QYNET_IDENTITY", is_a<qycompiler_identitylayer>, true},
    {QYNET_ENTER, "QYNET_IDENTITY", is_a<qycompiler_identitylayer>, true},
    {QYNET_MERGE, "QYNET_MERGE", is_a<qycompiler_mergelayer>, true},
    {QYNET_DROPOUT, "QYNET_DROPOUT", is_a<qycompiler_dropoutlayer>, true},
    {QYNET_POOLTF, "QYNET_POOLTF", is_a<qycompiler_poolingtflayer>, true},
    // The QY7104X and corvid2 have a class of their own.
    {QYNET_ADAPTIVEPOOLING, "QYNET_ADAPTIVEPOOLING", is_a<qycompiler_adaptivepoolinglayer>, false},
};

TEST(EveryChipLayers, ResolveToTheirClassesOnEveryChip) {
  for (const Served& s : kServed) {
    // The entries under UNKNOWN_ARCH are the ones for any chip. They are checked first, without a
    // chip, and the loop over the chips then checks what the lookup really returns.
    const auto& any_chip = QycompilerLayerRegistry::Registry()[UNKNOWN_ARCH];
    auto it = any_chip.find(s.type);
    ASSERT_NE(it, any_chip.end()) << s.name;
    // The table holds creators, so each call makes a new object.
    EXPECT_TRUE(s.check(it->second())) << s.name;
    EXPECT_EQ(it->second()->get_layer_name(0), s.name);
  }
  for (const char* chip : kChips) {
    // Constructing a TPUInfo changes what TPUInfo::current() returns, so it must precede the
    // lookup by architecture below.
    new TPUInfo(chip);
    const std::string c = chip;
    for (const Served& s : kServed) {
      if (!s.every_chip && (c == "QY7104X" || c == "Corvid2")) continue;
      std::shared_ptr<qycompiler_layer> l =
          QycompilerLayerRegistry::createlayer(TPUInfo::current().get_qytpu_arch(), s.type);
      EXPECT_TRUE(s.check(l)) << chip << " " << s.type;
      EXPECT_EQ(l->get_layer_name(0), s.name) << chip;
      // Asked with id 0 on an object that has no net, so these answers must not depend on a graph.
      EXPECT_FALSE(l->has_local_layer(0)) << chip << " " << s.type;
      EXPECT_TRUE(l->if_set_to_global_layer(0)) << chip << " " << s.type;
    }
  }
}

// Differs from the generic class only in its name, which is how the test below tells which of the
// two was created.
class ChipOnlyOutput : public qycompiler_outputlayer {
 public:
  std::string get_layer_name(int) const override { return "CHIP_OUTPUT"; }
};
std::shared_ptr<qycompiler_layer> make_chip_output() { return std::make_shared<ChipOnlyOutput>(); }

TEST(EveryChipLayers, AChipClassWinsOnItsChipOnly) {
  // The statement runs in a child process, so the extra creator does not stay in the registry for
  // other tests. The result comes back as the exit code.
  EXPECT_EXIT(
      {
        QycompilerLayerRegistry::addCreator(QY7104, QYNET_OUTPUT, make_chip_output);
        bool ok = true;
        for (const char* chip : kChips) {
          new TPUInfo(chip);
          NetGraph net;
          const std::string want = std::string(chip) == "QY7104" ? "CHIP_OUTPUT" : "QYNET_OUTPUT";
          // The result is accumulated rather than returned at once, so one wrong chip makes the
          // whole run fail. Only QY7104 may answer CHIP_OUTPUT.
          ok &= net.get_layer_name(QYNET_OUTPUT) == want;
        }
        exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

class PassThroughTest : public ::testing::Test {
 protected:
  // Selects the chip before the new net is built. The old net is destroyed, so nodes from it and
  // objects bound to it must not be used afterwards; tests that switch chips add and bind again.
  void use_chip(const char* chip) {
    new TPUInfo(chip);
    net = std::make_unique<NetGraph>();
  }
  void SetUp() override { use_chip("QY7104X"); }
  template <typename T>
  std::shared_ptr<T> bound() {
    // Creates the generic class without a registry lookup. The object receives a raw pointer to
    // the fixture's net.
    auto obj = std::make_shared<T>();
    obj->setParam(net.get());
    return obj;
  }
  // The chip's class of `type` (see chip_class), bound to the net.
  template <typename T>
  std::shared_ptr<T> chip_bound(int type) {
    std::shared_ptr<T> obj = chip_class<T>(type);
    obj->setParam(net.get());
    return obj;
  }
  // The returned node belongs to the graph and is valid only until use_chip replaces the net.
  GraphNode* add(layer_type type, Named ins, Named outs) {
    layer_param p(type);
    return net->get_basic_graph()->add_layer(p, ins, outs);
  }
  std::unique_ptr<NetGraph> net;
};

TEST_F(PassThroughTest, OutputIdentityAndEnterCopyTheirInput) {
  // Type, shape, store mode and values all differ from the output's initial neuron({7}), so each
  // copied property can be seen.
  tensor_param src = tp(QYNET_COEFF, DTYPE_FP32, {2, 3});
  src.host_mem.assign_vector(std::vector<float>{1, 2, 3, 4, 5, 6});
  src.global_store_mode = STORE_MODE_4N;
  struct Row {
    layer_type type;
    std::shared_ptr<qycompiler_layer> obj;
    // All three share memory with their input, but only the identity class also counts as a
    // reshape.
    bool share, reshape;
  };
  const Row rows[] = {{QYNET_OUTPUT, bound<qycompiler_outputlayer>(), true, false},
                      {QYNET_IDENTITY, bound<qycompiler_identitylayer>(), true, true},
                      {QYNET_ENTER, bound<qycompiler_identitylayer>(), true, true}};
  int k = 0;
  for (const Row& r : rows) {
    const std::string n = std::to_string(k++);
    GraphNode* l = add(r.type, Named{{"in" + n, src}}, Named{{"out" + n, neuron({7})}});
    ASSERT_TRUE(r.obj->tensor_inference(l->id)) << r.type;
    const GraphEdge* o = l->outs[0];
    EXPECT_TRUE(tensor_param_has_same_shape(o->param, src)) << r.type;
    EXPECT_EQ(o->get_type(), QYNET_COEFF);
    EXPECT_EQ(o->get_data_type(), DTYPE_FP32);
    EXPECT_EQ(o->param.global_store_mode, STORE_MODE_4N);
    ASSERT_TRUE(o->has_host_data());
    EXPECT_TRUE(o->param.host_mem == src.host_mem);
    // A deep copy: the output's values are its own.
    EXPECT_NE(o->param.host_mem.data(), l->ins[0]->param.host_mem.data());
    EXPECT_EQ(r.obj->is_share_mem_layer(l->id), r.share);
    EXPECT_EQ(r.obj->is_reshape_layer(l->id), r.reshape);
    EXPECT_EQ(r.obj->get_layer_name(l->id),
              r.type == QYNET_OUTPUT ? "QYNET_OUTPUT" : "QYNET_IDENTITY");
  }
}

TEST_F(PassThroughTest, MergeTakesTheFirstLargestValidInput) {
  auto obj = bound<qycompiler_mergelayer>();
  // With 81 elements this would be the largest input, but its unknown tensor type excludes it. The
  // next two tie at 6 elements, so the earlier one, {2, 3}, wins.
  tensor_param invalid = neuron({9, 9});
  invalid.tensor_type = QYNET_TENSOR_UNKNOWN;
  // The CPU tensor type and INT8 show that the chosen input passes on its type along with its
  // shape.
  tensor_param n23 = tp(QYNET_NEURON_CPU, DTYPE_INT8, {2, 3});
  tensor_param n32 = neuron({3, 2});
  GraphNode* l =
      add(QYNET_MERGE, Named{{"a", invalid}, {"b", n23}, {"c", n32}}, Named{{"m", neuron({1})}});
  ASSERT_TRUE(obj->tensor_inference(l->id));
  const GraphEdge* o = l->outs[0];
  EXPECT_EQ(o->param.dims, 2);
  EXPECT_EQ(o->param.shape[0], 2);
  EXPECT_EQ(o->param.shape[1], 3);
  EXPECT_EQ(o->get_type(), QYNET_NEURON_CPU);
  EXPECT_EQ(o->get_data_type(), DTYPE_INT8);

  // A coefficient input becomes a run-time neuron, never a constant.
  tensor_param c23 = coeff({2, 3}, {1, 2, 3, 4, 5, 6});
  c23.const_flag = 1;
  GraphNode* lc = add(QYNET_MERGE, Named{{"k", c23}}, Named{{"mk", neuron({1})}});
  ASSERT_TRUE(obj->tensor_inference(lc->id));
  EXPECT_EQ(lc->outs[0]->get_type(), QYNET_NEURON);
  EXPECT_EQ(lc->outs[0]->param.const_flag, 0);
  EXPECT_EQ(lc->outs[0]->param.shape[1], 3);

  // Only empty or unset inputs: not inferred yet, the output untouched.
  tensor_param empty = neuron({0, 4});
  // An input with a zero dimension has no elements and counts as little as an unset one. The false
  // return leaves the output at {5}, so inference can be repeated later.
  GraphNode* le = add(QYNET_MERGE, Named{{"e", empty}, {"u", invalid}}, Named{{"me", neuron({5})}});
  EXPECT_FALSE(obj->tensor_inference(le->id));
  EXPECT_EQ(le->outs[0]->param.shape[0], 5);
  EXPECT_FALSE(obj->is_share_mem_layer(l->id));
}

TEST_F(PassThroughTest, DropoutLeavesItsOutputAsBuilt) {
  auto obj = bound<qycompiler_dropoutlayer>();
  // Input and output both hold 16 elements but differ in shape and type, so an output copied from
  // the input would be noticed.
  GraphNode* l = add(QYNET_DROPOUT, Named{{"x", neuron({2, 8})}},
                     Named{{"y", tp(QYNET_NEURON, DTYPE_INT16, {4, 4})}});
  EXPECT_TRUE(obj->tensor_inference(l->id));
  EXPECT_EQ(l->outs[0]->param.shape[0], 4);
  EXPECT_EQ(l->outs[0]->get_data_type(), DTYPE_INT16);
  EXPECT_FALSE(obj->is_share_mem_layer(l->id));
  // Runs in a child process so that the raised log level does not reach other tests. The message
  // is matched against the child's error output.
  EXPECT_EXIT(
      {
        qylog::set_v(2);
        obj->tensor_inference(l->id);
        exit(0);
      },
      ::testing::ExitedWithCode(0),
      "layer_id=" + std::to_string(l->id) + " does not support shape inference");
}

// Global steps per chip: "" emits nothing; else the fatal text.
TEST_F(PassThroughTest, GlobalStepsPerChip) {
  struct Row {
    const char* chip;
    const char* output;
    const char* dropout;
  };
  const Row rows[] = {
      {"QY7102", "", ""},
      {"QY7104", "", ""},
      {"QY5180", "unkown QY TPU", "unkown QY TPU"},
      {"QY7104X", "", "unkown QY TPU"},
      {"Corvid2", "", "unkown QY TPU"},
  };
  for (const Row& r : rows) {
    use_chip(r.chip);
    // One OUTPUT node serves all three classes, which are handed only its id.
    GraphNode* l = add(QYNET_OUTPUT, Named{{"x", neuron({4})}}, Named{{"y", neuron({4})}});
    // Bound inside the loop because use_chip has just replaced the net, and the class itself may
    // depend on the chip.
    auto output = chip_bound<qycompiler_outputlayer>(QYNET_OUTPUT);
    auto dropout = chip_bound<qycompiler_dropoutlayer>(QYNET_DROPOUT);
    auto merge = bound<qycompiler_mergelayer>();
    output->global_layer_setParam(nullptr, l->id);
    dropout->global_layer_setParam(nullptr, l->id);
    merge->global_layer_setParam(nullptr, l->id);
    merge->global_layer_proc();  // always nothing
    dropout->local_layer_proc();
    if (*r.output == '\0') {
      // Called in the test process itself, so a fatal error here would end the whole run instead
      // of failing a single check.
      output->global_layer_proc();
    } else {
      EXPECT_EXIT(output->global_layer_proc(), ::testing::ExitedWithCode(255), r.output) << r.chip;
    }
    if (*r.dropout == '\0') {
      // The step only logs, and only at a high verbosity, so the level is raised in the child,
      // which then exits with 0 to show that nothing fatal happened.
      EXPECT_EXIT(
          {
            qylog::set_v(3);
            dropout->global_layer_proc();
            exit(0);
          },
          ::testing::ExitedWithCode(0), "not need implemented")
          << r.chip;
    } else {
      EXPECT_EXIT(dropout->global_layer_proc(), ::testing::ExitedWithCode(255), r.dropout)
          << r.chip;
    }
  }
}

TEST_F(PassThroughTest, FatalStepsOfOutputAndIdentity) {
  GraphNode* l = add(QYNET_OUTPUT, Named{{"x", neuron({4})}}, Named{{"y", neuron({4})}});
  auto output = bound<qycompiler_outputlayer>();
  auto identity = bound<qycompiler_identitylayer>();
  output->global_layer_setParam(nullptr, l->id);
  identity->global_layer_setParam(nullptr, l->id);
  identity->local_layer_proc();  // the base's empty form
  EXPECT_EXIT(output->local_layer_proc(), ::testing::ExitedWithCode(255),
              "layer id " + std::to_string(l->id) + " should not be local layer!");
  // The text spans several lines, which is why the pattern allows line breaks between the failed
  // condition and its message.
  EXPECT_EXIT(identity->global_layer_proc(), ::testing::ExitedWithCode(255),
              "\\] 0\n(.|\n)*ASSERT info: You should not be here");
}

// POOLTF and ADAPTIVEPOOLING pick the chip's generator; the generators are
// not built yet and say so.
TEST_F(PassThroughTest, GlobalOnlyPoolingDispatchByChip) {
  struct Row {
    const char* chip;
    const char* tf;
    const char* adaptive;
  };
  const Row rows[] = {
      {"QY7102", "qy7102_global_pooling_tf_ctrl", "qy7102_global_adaptivepooling_ctrl"},
      // FP32 TF pooling is refused; without the chip's backend bound the
      // adaptive pooling cannot be generated.
      {"QY7104", "Pooling TF FP32 should use pooling with avg_mode = 1",
       "qy7104_global_adaptivepooling_ctrl: the backend binding is not the QY7104's"},
      {"QY5180", "unkown QY TPU", "unkown QY TPU"},
      {"QY7104X", "unkown QY TPU", "unkown QY TPU"},
      {"Corvid2", "unkown QY TPU", "unkown QY TPU"},
  };
  // Keeps the id of the last row's node. The net of that row is still in place after the loop, so
  // the id remains valid for the local checks below.
  int last = -1;
  Context ctx;
  for (const Row& r : rows) {
    use_chip(r.chip);
    GraphNode* l =
        add(QYNET_POOLTF, Named{{"x", neuron({1, 2, 4, 4})}}, Named{{"y", neuron({1, 2, 2, 2})}});
    // Created through the chip lookup, as some chips have their own adaptive pooling class. The
    // local checks after the loop use the generic classes instead.
    auto tf = chip_bound<qycompiler_poolingtflayer>(QYNET_POOLTF);
    auto adaptive = chip_bound<qycompiler_adaptivepoolinglayer>(QYNET_ADAPTIVEPOOLING);
    tf->global_layer_setParam(&ctx, l->id);
    adaptive->global_layer_setParam(&ctx, l->id);
    last = l->id;
    EXPECT_EXIT(tf->global_layer_proc(), ::testing::ExitedWithCode(255), r.tf) << r.chip;
    EXPECT_EXIT(adaptive->global_layer_proc(), ::testing::ExitedWithCode(255), r.adaptive)
        << r.chip;
  }
  const std::string id = std::to_string(last);
  auto tf = bound<qycompiler_poolingtflayer>();
  auto adaptive = bound<qycompiler_adaptivepoolinglayer>();
  tf->global_layer_setParam(nullptr, last);
  adaptive->global_layer_setParam(nullptr, last);
  EXPECT_EXIT(tf->local_layer_proc(), ::testing::ExitedWithCode(255),
              "layer id " + id + " unkown local layer process!");
  EXPECT_EXIT(adaptive->local_layer_proc(), ::testing::ExitedWithCode(255),
              "layer id " + id + " unkown layer process!");
}

TEST_F(PassThroughTest, AdaptivePoolingTakesItsPooledSize) {
  auto obj = bound<qycompiler_adaptivepoolinglayer>();
  layer_param p(QYNET_ADAPTIVEPOOLING);
  p.layer_param_u.adaptivepooling_param.pooled_h = 3;
  p.layer_param_u.adaptivepooling_param.pooled_w = 5;
  // The layer has two outputs, and each must get the input's N and C with the pooled size: {2, 7,
  // 11, 13} becomes {2, 7, 3, 5}.
  GraphNode* l = net->get_basic_graph()->add_layer(
      p, Named{{"x", tp(QYNET_NEURON, DTYPE_FP16, {2, 7, 11, 13})}},
      Named{{"y", neuron({1})}, {"z", neuron({1})}});
  ASSERT_TRUE(obj->tensor_inference(l->id));
  for (const GraphEdge* o : l->outs) {
    EXPECT_EQ(o->param.dims, 4);
    const int want[4] = {2, 7, 3, 5};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(o->param.shape[i], want[i]);
    EXPECT_EQ(o->get_data_type(), DTYPE_FP16);
    EXPECT_EQ(o->get_type(), QYNET_NEURON);
  }
  // Three dimensions leave no separate H and W to replace, so inference stops the process instead
  // of returning false.
  GraphNode* bad = net->get_basic_graph()->add_layer(p, Named{{"x3", neuron({2, 7, 11})}},
                                                     Named{{"y3", neuron({1})}});
  EXPECT_EXIT(obj->tensor_inference(bad->id), ::testing::ExitedWithCode(255),
              "input dims:3 should be 4");
}

}  // namespace
}  // namespace qytest
