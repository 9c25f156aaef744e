// The layer registry, the per-type object table and the unknown layer.
// Registrations are process-wide and permanent, so tests that add them run
// in child processes.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "graph/qycompiler_net_graph.h"
#include "graph_test_layer.h"
#include "layers/qycompiler_layer_factory.h"
#include "layers/qycompiler_unknownlayer.h"
#include "qycompiler_context.h"
#include "qyfunc/qytpu_arch_info.h"
#include "qylog.h"
#include "tensors/qycompiler_tensor_factory.h"

namespace qytest {
namespace {

// Checks which class serves a layer type on each chip, from registration through to the name a
// graph reports. Constructing a TPUInfo selects the current chip, and constructing a NetGraph
// after it fills a process-wide table with one object per type, bound to that graph, so the tests
// keep that order. Creators are chosen by chip and type, with the unknown layer as the last
// resort. Tests that clear the registry or the table, or expect a fatal exit, also do so inside
// EXPECT_EXIT, which leaves the parent's state untouched.
const char* const kChips[] = {"QY7102", "QY7104", "QY5180", "QY7104X", "Corvid2"};

// A class that tells which registration made it and shows the display name.
template <int Tag>
class TaggedLayer : public qycompiler_layer {
 public:
  std::string get_layer_name(int) const override {
    // The suffix tells two registrations of the same type apart: tag 2 on QYNET_TA_SIZE reads
    // "QYNET_TA_SIZE#2", while a name without "#" came from an untagged class.
    return get_layer_type_display_name(type) + "#" + std::to_string(Tag);
  }
  bool if_set_to_global_layer(int) override { return true; }
  // Stays -1 until make_tagged sets it; the name depends on it, so an object built directly would
  // not show its type.
  int type = -1;
};

// A creator is called without arguments, so tag and type are both template parameters and each
// instantiation is a separate function that addCreator can store.
template <int Tag, int Type>
std::shared_ptr<qycompiler_layer> make_tagged() {
  auto l = std::make_shared<TaggedLayer<Tag>>();
  l->type = Type;
  return l;
}

TEST(LayerRegistry, EveryChipGetsOneBoundObjectPerType) {
  for (const char* chip : kChips) {
    new TPUInfo(chip);
    NetGraph net;
    // Types run from 0 to LAYER_UNKNOWN, which is 158, hence 159 entries. The assertion ends the
    // test before the loop could index a table of another size.
    ASSERT_EQ(qycompiler_layer::qycompiler_layers_.size(), 159u) << chip;
    std::set<qycompiler_layer*> distinct;
    for (int type = 0; type <= LAYER_UNKNOWN; ++type) {
      std::shared_ptr<qycompiler_layer> l = qycompiler_layer::get_qycompiler_layer(type);
      ASSERT_NE(l, nullptr) << chip << " type " << type;
      EXPECT_EQ(l->net_graph, &net) << chip << " type " << type;
      // Raw pointers are enough for counting because the table keeps the objects alive, so no
      // address can be reused during the loop.
      distinct.insert(l.get());
    }
    EXPECT_EQ(distinct.size(), 159u) << "one object per type";
    // One past the last type and a negative type both give null, whereas a look-up in an empty
    // table is fatal (LookUpBeforeAnyTableIsFatal).
    EXPECT_EQ(qycompiler_layer::get_qycompiler_layer(159), nullptr);
    EXPECT_EQ(qycompiler_layer::get_qycompiler_layer(-1), nullptr);
    // Only the unknown layer (and perhaps the plug-in layer) exists here so far.
    EXPECT_EQ(net.get_layer_name(QYNET_CONCAT), "UNKNOWN_LAYER") << chip;
    EXPECT_EQ(net.get_layer_name(LAYER_UNKNOWN), "UNKNOWN_LAYER") << chip;
  }
}

TEST(LayerRegistry, ANewNetGraphRebindsEveryObject) {
  new TPUInfo("QY7104X");
  NetGraph first;
  // Holding this pointer keeps the first object alive after the second graph replaces the table
  // entry, so the two addresses must differ and its binding can still be read.
  std::shared_ptr<qycompiler_layer> old = qycompiler_layer::get_qycompiler_layer(QYNET_CONV);
  NetGraph second;
  std::shared_ptr<qycompiler_layer> now = qycompiler_layer::get_qycompiler_layer(QYNET_CONV);
  EXPECT_NE(old, now);
  EXPECT_EQ(now->net_graph, &second);
  EXPECT_EQ(old->net_graph, &first);  // the replaced object keeps its binding
}

// A type that has no registered class of its own.
TEST(LayerRegistry, CreationPrefersChipClassThenAnyChipThenUnknown) {
  // QYNET_TA_SIZE gives #1 on the QY7104X, where an exact entry exists, and #2 on the QY7104,
  // which falls back to the UNKNOWN_ARCH entry. QYNET_CONCAT has neither, so it ends at an unknown
  // layer. The results are gathered in ok because the parent sees only the exit code.
  EXPECT_EXIT(
      {
        using R = QycompilerLayerRegistry;
        R::addCreator(QY7104X, QYNET_TA_SIZE, make_tagged<1, QYNET_TA_SIZE>);
        R::addCreator(UNKNOWN_ARCH, QYNET_TA_SIZE, make_tagged<2, QYNET_TA_SIZE>);
        R::addCreator(QY7104, LAYER_UNKNOWN, make_tagged<3, LAYER_UNKNOWN>);
        bool ok = true;
        new TPUInfo("QY7104X");
        ok &= R::createlayer(QYNET_TA_SIZE)->get_layer_name(0) == "QYNET_TA_SIZE#1";
        ok &= R::createlayer(QYNET_CONCAT)->get_layer_name(0) == "UNKNOWN_LAYER";
        new TPUInfo("QY7104");
        ok &= R::createlayer(QYNET_TA_SIZE)->get_layer_name(0) == "QYNET_TA_SIZE#2";
        // The chip's own unknown layer comes before the shared one.
        ok &= R::createlayer(QYNET_CONCAT)->get_layer_name(0) == "UNKNOWN_LAYER#3";
        new TPUInfo("QY5180");
        ok &= R::createlayer(QYNET_CONCAT)->get_layer_name(0) == "UNKNOWN_LAYER";
        exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(LayerRegistry, FirstRegistrationWins) {
  // Exit code 3 means that tag 1 survived the second registration, which is logged and dropped
  // rather than fatal. In the expected message 38 is QYNET_TOPK and 0 is QY7102.
  EXPECT_EXIT(
      {
        qylog::set_v(2);
        using R = QycompilerLayerRegistry;
        R::addCreator(QY7102, QYNET_TOPK, make_tagged<1, QYNET_TOPK>);
        R::addCreator(QY7102, QYNET_TOPK, make_tagged<2, QYNET_TOPK>);
        new TPUInfo("QY7102");
        exit(R::createlayer(QYNET_TOPK)->get_layer_name(0) == "QYNET_TOPK#1" ? 3 : 1);
      },
      ::testing::ExitedWithCode(3), "layer_type:38 already is registered on arch:0");
}

TEST(LayerRegistry, HolesAreServedByTheUnknownLayerWithALog) {
  // The pattern needs the three messages in ascending type order, and "(.|\n)*" lets other log
  // lines stand between them.
  EXPECT_EXIT(
      {
        qylog::set_v(4);
        new TPUInfo("QY7104X");
        NetGraph net;
        for (int hole : {5, 36, 151}) {
          auto obj = qycompiler_layer::get_qycompiler_layer(hole);
          if (dynamic_cast<qycompiler_unknownlayer*>(obj.get()) == nullptr) exit(1);
        }
        exit(0);
      },
      ::testing::ExitedWithCode(0),
      "Layer type = 5 uses qycompiler_unknownlayer(.|\n)*Layer type = 36 "
      "uses(.|\n)*Layer type = 151 uses");
}

TEST(LayerRegistry, NoCreatorAtAllIsFatal) {
  // Clearing the registry removes the unknown layer's creator as well, so type 7 has nothing left
  // to fall back on.
  EXPECT_EXIT(
      {
        new TPUInfo("QY7104X");
        QycompilerLayerRegistry::Registry().clear();
        QycompilerLayerRegistry::createlayer(7);
      },
      ::testing::ExitedWithCode(255), "Cannot create layer for layer_type:7");
}

TEST(LayerRegistry, LookUpBeforeAnyTableIsFatal) {
  // The table is cleared first because an earlier test in the same process may have filled it.
  EXPECT_EXIT(
      {
        qycompiler_layer::qycompiler_layers_.clear();
        qycompiler_layer::get_qycompiler_layer(0);
      },
      ::testing::ExitedWithCode(255), "qycompiler_layers_.size\\(\\) > 0(.|\n)*ASSERT info: none");
}

TEST(LayerRegistry, DisplayNamesPerChip) {
  struct Case {
    int type;
    const char* qy7104x_and_corvid2;
    const char* others;
  };
  // Only QYNET_BIASADD differs between the two columns; the other rows pin names that must not
  // vary with the chip.
  const Case cases[] = {
      {QYNET_CONV, "QYNET_CONV", "QYNET_CONV"},
      {QYNET_SPLIT_TF, "QYNET_SPLITTF", "QYNET_SPLITTF"},
      {QYNET_BIASADD, "QYNET_BROADCAST_BINARY", "QYNET_BIASADD"},
      {QYNET_ENTER, "QYNET_IDENTITY", "QYNET_IDENTITY"},
      {QYNET_DEFORM_CONV, "DEFORM_CONV", "DEFORM_CONV"},
      {QYNET_DEQUANT_INT, "QYNET_DEQUANT_INT32", "QYNET_DEQUANT_INT32"},
      {QYNET_GLU, "QYNET_GLU", "QYNET_GLU"},
      {LAYER_UNKNOWN, "UNKNOWN_LAYER", "UNKNOWN_LAYER"},
      {36, "UNKNOWN_LAYER", "UNKNOWN_LAYER"},  // a hole
  };
  for (const char* chip : kChips) {
    // The display name depends on the current chip, so the chip is selected before its arch is
    // read and any name is compared.
    new TPUInfo(chip);
    const qytpu_arch arch = TPUInfo::get_qytpu_arch();
    const bool x = arch == QY7104X || arch == Corvid2;
    for (const Case& c : cases) {
      EXPECT_EQ(get_layer_type_display_name(c.type), x ? c.qy7104x_and_corvid2 : c.others)
          << chip << " type " << c.type;
    }
  }
}

TEST(LayerRegistry, NetGraphAsksTheObjectForTheTypeName) {
  // The name is asked with the layer id 158: for no particular layer. The
  // masked select has a class on the QY7104X only, so corvid2's pair is free.
  EXPECT_EXIT(
      {
        QycompilerLayerRegistry::addCreator(Corvid2, QYNET_MASKED_SELECT,
                                            make_tagged<7, QYNET_MASKED_SELECT>);
        new TPUInfo("Corvid2");
        NetGraph net;
        exit(net.get_layer_name(QYNET_MASKED_SELECT) ==
                     get_layer_type_display_name(QYNET_MASKED_SELECT) + "#7"
                 ? 0
                 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(UnknownLayer, AnswersAndRefusesCodeGeneration) {
  new TPUInfo("QY5180");
  NetGraph net;
  Graph* g = net.get_basic_graph();
  layer_param p(QYNET_CONCAT);
  // The shapes form a valid concat, 4 + 4 = 8 along the second axis, so the failing shape
  // inference below comes from the unknown layer and not from bad input.
  GraphNode* concat = g->add_layer(p, Named{{"a", neuron({1, 4})}, {"b", neuron({1, 4})}},
                                   Named{{"c", neuron({1, 8})}});
  std::shared_ptr<qycompiler_layer> obj = net.get_qycompiler_layer(concat->id);
  ASSERT_NE(dynamic_cast<qycompiler_unknownlayer*>(obj.get()), nullptr);
  EXPECT_EQ(obj->get_layer_name(concat->id), "UNKNOWN_LAYER");
  // The unknown layer does not ask to be made global, yet global is the only form it reports
  // having.
  EXPECT_FALSE(obj->if_set_to_global_layer(concat->id));
  EXPECT_FALSE(obj->has_local_layer(concat->id));
  EXPECT_TRUE(obj->has_global_layer(concat->id));
  EXPECT_FALSE(concat->shape_infer());  // no shape inference

  Context ctx;
  // The fatal call runs in a child process, so the graph and the object remain usable for the
  // local check that follows.
  EXPECT_EXIT(obj->global_layer_proc_with_param(&ctx, concat->id), ::testing::ExitedWithCode(255),
              "layer id " + std::to_string(concat->id) + " unkown global layer process!");
  int ext[2] = {0, 0};
  EXPECT_EXIT(obj->local_layer_proc_with_param(nullptr, nullptr, concat->id, nullptr, 0, false,
                                               false, false, ext, ext, ext, ext, GROUP_NORMAL),
              ::testing::ExitedWithCode(255),
              "layer id " + std::to_string(concat->id) + " unkown local layer process!");
}

}  // namespace
}  // namespace qytest
