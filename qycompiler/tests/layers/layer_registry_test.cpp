// The layer registry, the per-type object table and the unknown layer.
// Registrations are process-wide and permanent, so tests that add them run
// in child processes.
#include <cxxabi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <typeinfo>

#include "graph/qycompiler_net_graph.h"
#include "graph/qycompiler_tensor_factory.h"
#include "graph_test_layer.h"
#include "layers/older_chips/older_chip_layer.h"
#include "layers/movement/qycompiler_identitylayer.h"
#include "layers/qycompiler_layer_factory.h"
#include "layers/qycompiler_unknownlayer.h"
#include "qycompiler_context.h"
#include "qyfunc/qytpu_arch_info.h"
#include "qylog.h"

namespace qytest {
namespace {

// Follows a layer type and a chip to the object that serves them. Constructing a TPUInfo makes a
// chip current, building a NetGraph then fills the shared object table for that chip and binds the
// objects to the graph, and lookups by type read that table. The chip therefore has to be chosen
// before the graph is built, and the newest graph owns what a lookup returns. Tests that need only
// the registry call createlayer directly and skip the graph. Where a test runs in a child process,
// the verdict comes back as an exit code plus a pattern on its log output.
const char* const kChips[] = {"QY7102", "QY7104", "QY5180", "QY7104X", "Corvid2"};

// A class that tells which registration made it and shows the display name.
template <int Tag>
class TaggedLayer : public qycompiler_layer {
 public:
  // The suffix tells which creator was chosen: tag 1 for QYNET_TOPK answers "QYNET_TOPK#1", while
  // a class that is not tagged answers without a "#". The chip is read when the name is asked, not
  // when the object is made.
  std::string get_layer_name(int) const override {
    return get_layer_type_display_name(type, TPUInfo::current().get_qytpu_arch()) + "#" +
           std::to_string(Tag);
  }
  bool if_set_to_global_layer(int) override { return true; }
  // Must be set before the name is asked, since get_layer_name looks the display name up from it.
  // make_tagged does so right after construction.
  int type = -1;
};

// Tag and type are template arguments, so each instantiation is a plain function without captures
// that can be handed to addCreator as it stands. The type is stored in the object because a layer
// class does not otherwise learn which type it was registered for.
template <int Tag, int Type>
std::shared_ptr<qycompiler_layer> make_tagged() {
  auto l = std::make_shared<TaggedLayer<Tag>>();
  l->type = Type;
  return l;
}

// Holes and types without a class count too: the table has an entry for each of them, so a lookup
// inside the range does not give null.
TEST(LayerRegistry, EveryChipGetsOneBoundObjectPerType) {
  for (const char* chip : kChips) {
    // From here on TPUInfo::current() reports this chip. The graph on the next line is built for
    // it, so the two lines cannot change places.
    new TPUInfo(chip);
    NetGraph net;
    ASSERT_EQ(qycompiler_layer::qycompiler_layers_.size(), 159u) << chip;
    // Collects raw addresses, which shows that two types served by the same class, such as two
    // holes with the unknown layer, still get separate objects.
    std::set<qycompiler_layer*> distinct;
    for (int type = 0; type <= LAYER_UNKNOWN; ++type) {
      std::shared_ptr<qycompiler_layer> l = qycompiler_layer::get_qycompiler_layer(type);
      ASSERT_NE(l, nullptr) << chip << " type " << type;
      EXPECT_EQ(l->net_graph, &net) << chip << " type " << type;
      distinct.insert(l.get());
    }
    // The loop runs from 0 to LAYER_UNKNOWN inclusive, so 159 distinct objects also pin
    // LAYER_UNKNOWN to 158, the last index of the table.
    EXPECT_EQ(distinct.size(), 159u) << "one object per type";
    // One past the end and one below the start both answer null. That differs from a lookup in an
    // empty table, which ends the process.
    EXPECT_EQ(qycompiler_layer::get_qycompiler_layer(159), nullptr);
    EXPECT_EQ(qycompiler_layer::get_qycompiler_layer(-1), nullptr);
    // The QY5180 has no concat class; the unknown layer serves it.
    if (std::string(chip) == "QY5180") {
      EXPECT_EQ(net.get_layer_name(QYNET_CONCAT), "UNKNOWN_LAYER");
    }
    // A value without a layer type gets the unknown layer on every chip.
    EXPECT_EQ(net.get_layer_name(static_cast<layer_type>(36)), "UNKNOWN_LAYER") << chip;
    EXPECT_EQ(net.get_layer_name(LAYER_UNKNOWN), "UNKNOWN_LAYER") << chip;
  }
}

TEST(LayerRegistry, ANewNetGraphRebindsEveryObject) {
  new TPUInfo("QY7104X");
  NetGraph first;
  // Holding this shared_ptr keeps the first object alive after the table drops it. Its address
  // therefore cannot be reused by the new object, which makes the inequality below meaningful, and
  // its net_graph can still be read.
  std::shared_ptr<qycompiler_layer> old = qycompiler_layer::get_qycompiler_layer(QYNET_CONV);
  NetGraph second;
  std::shared_ptr<qycompiler_layer> now = qycompiler_layer::get_qycompiler_layer(QYNET_CONV);
  EXPECT_NE(old, now);
  EXPECT_EQ(now->net_graph, &second);
  EXPECT_EQ(old->net_graph, &first);  // the replaced object keeps its binding
}

// A type that has no registered class of its own.
TEST(LayerRegistry, CreationPrefersChipClassThenAnyChipThenUnknown) {
  // A failed gtest expectation in the child would not reach the parent, so five checks are
  // gathered in ok and sent back as the exit code. With tag 1 on the QY7104X and tag 2 on
  // UNKNOWN_ARCH, the QY7104X answers "#1" and the QY5180, which has no entry of its own, falls
  // through to "#2". Tag 3 is the unknown layer of the QY5180 alone, so type 36 shows "#3" there
  // and the untagged name on the QY7104X and QY7102.
  EXPECT_EXIT(
      {
        using R = QycompilerLayerRegistry;
        // A kind no class registers: the tensor-array ones serve every chip now.
        R::addCreator(QY7104X, QYNET_CONV3D_ADD, make_tagged<1, QYNET_CONV3D_ADD>);
        R::addCreator(UNKNOWN_ARCH, QYNET_CONV3D_ADD, make_tagged<2, QYNET_CONV3D_ADD>);
        R::addCreator(QY5180, LAYER_UNKNOWN, make_tagged<3, LAYER_UNKNOWN>);
        bool ok = true;
        new TPUInfo("QY7104X");
        ok &= R::createlayer(TPUInfo::current().get_qytpu_arch(), QYNET_CONV3D_ADD)
                  ->get_layer_name(0) == "QYNET_CONV3D_ADD#1";
        ok &= R::createlayer(TPUInfo::current().get_qytpu_arch(), 36)->get_layer_name(0) ==
              "UNKNOWN_LAYER";  // a hole
        new TPUInfo("QY5180");
        ok &= R::createlayer(TPUInfo::current().get_qytpu_arch(), QYNET_CONV3D_ADD)
                  ->get_layer_name(0) == "QYNET_CONV3D_ADD#2";
        // The chip's own unknown layer comes before the shared one.
        ok &= R::createlayer(TPUInfo::current().get_qytpu_arch(), 36)->get_layer_name(0) ==
              "UNKNOWN_LAYER#3";
        new TPUInfo("QY7102");
        ok &= R::createlayer(TPUInfo::current().get_qytpu_arch(), 36)->get_layer_name(0) ==
              "UNKNOWN_LAYER";
        exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(LayerRegistry, FirstRegistrationWins) {
  EXPECT_EXIT(
      {
        qylog::set_v(2);
        using R = QycompilerLayerRegistry;
        // The QY5180 has no top-k class of its own.
        R::addCreator(QY5180, QYNET_TOPK, make_tagged<1, QYNET_TOPK>);
        R::addCreator(QY5180, QYNET_TOPK, make_tagged<2, QYNET_TOPK>);
        new TPUInfo("QY5180");
        exit(R::createlayer(TPUInfo::current().get_qytpu_arch(), QYNET_TOPK)->get_layer_name(0) ==
                     "QYNET_TOPK#1"
                 ? 3
                 : 1);
      },
      ::testing::ExitedWithCode(3), "layer_type:38 already is registered on arch:2");
}

TEST(LayerRegistry, HolesAreServedByTheUnknownLayerWithALog) {
  // The log level is raised before the graph is built because the messages appear while the
  // objects are created. The pattern lets other log lines stand between the three, but wants them
  // in rising type order: 5, 36, 151.
  EXPECT_EXIT(
      {
        qylog::set_v(4);
        new TPUInfo("QY7104X");
        NetGraph net;
        for (int hole : {5, 36, 151}) {
          // The log alone would not prove which object sits in the table, so its class is checked
          // as well; a wrong one leaves with code 1 and fails the exit test.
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
  // Registry() hands out the live registry, so clear() also removes the creators of the unknown
  // layer. With that last fallback gone, createlayer has nothing to return for type 7 and ends the
  // process with code 255. The child process keeps the emptied registry away from the other tests.
  EXPECT_EXIT(
      {
        new TPUInfo("QY7104X");
        QycompilerLayerRegistry::Registry().clear();
        QycompilerLayerRegistry::createlayer(TPUInfo::current().get_qytpu_arch(), 7);
      },
      ::testing::ExitedWithCode(255), "Cannot create layer for layer_type:7");
}

TEST(LayerRegistry, LookUpBeforeAnyTableIsFatal) {
  // The table is static and an earlier test in the same process may have filled it, so it is
  // emptied first. An empty table means no NetGraph has been built, which is treated as fatal even
  // for type 0, a valid index once the table exists.
  EXPECT_EXIT(
      {
        qycompiler_layer::qycompiler_layers_.clear();
        qycompiler_layer::get_qycompiler_layer(0);
      },
      ::testing::ExitedWithCode(255), "qycompiler_layers_.size\\(\\) > 0(.|\n)*ASSERT info: none");
}

TEST(LayerRegistry, DisplayNamesPerChip) {
  // One expected name for the QY7104X and Corvid2, and one for the three other chips.
  struct Case {
    int type;
    const char* qy7104x_and_corvid2;
    const char* others;
  };
  // The display name is not always the spelling of the enumerator: QYNET_ENTER shows as
  // QYNET_IDENTITY, and QYNET_DEFORM_CONV loses its prefix. QYNET_BIASADD is the one row where the
  // two chip groups differ, so it is the row that proves the chip argument is used.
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
    new TPUInfo(chip);
    const qytpu_arch arch = TPUInfo::current().get_qytpu_arch();
    // Picks the column. For QYNET_BIASADD, Corvid2 expects QYNET_BROADCAST_BINARY and the QY7102
    // expects QYNET_BIASADD.
    const bool x = arch == QY7104X || arch == Corvid2;
    for (const Case& c : cases) {
      EXPECT_EQ(get_layer_type_display_name(c.type, arch), x ? c.qy7104x_and_corvid2 : c.others)
          << chip << " type " << c.type;
    }
  }
}

// The display-name function alone would give the name without a suffix, so the "#7" proves that
// NetGraph went through the object in the table. The creator is added before the graph is built,
// because the table is filled at that point.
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
                     get_layer_type_display_name(QYNET_MASKED_SELECT, Corvid2) + "#7"
                 ? 0
                 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(UnknownLayer, AnswersAndRefusesCodeGeneration) {
  // This chip is chosen because concat has no class on it, so an ordinary graph node ends up with
  // the unknown layer.
  new TPUInfo("QY5180");
  NetGraph net;
  Graph* g = net.get_basic_graph();
  layer_param p(QYNET_CONCAT);
  // The output shape {1, 8} is written out by hand, as this node cannot infer it from its two {1,
  // 4} inputs.
  GraphNode* concat = g->add_layer(p, Named{{"a", neuron({1, 4})}, {"b", neuron({1, 4})}},
                                   Named{{"c", neuron({1, 8})}});
  // This lookup takes the id of a layer in the graph, whereas the static one used in the other
  // tests takes a layer type.
  std::shared_ptr<qycompiler_layer> obj = net.get_qycompiler_layer(concat->id);
  ASSERT_NE(dynamic_cast<qycompiler_unknownlayer*>(obj.get()), nullptr);
  EXPECT_EQ(obj->get_layer_name(concat->id), "UNKNOWN_LAYER");
  // The three placement answers belong together: the unknown layer offers no local form, says that
  // a global form exists, yet does not ask to be placed globally. Code generation fails either
  // way.
  EXPECT_FALSE(obj->if_set_to_global_layer(concat->id));
  EXPECT_FALSE(obj->has_local_layer(concat->id));
  EXPECT_TRUE(obj->has_global_layer(concat->id));
  EXPECT_FALSE(concat->shape_infer());  // no shape inference

  Context ctx;
  EXPECT_EXIT(obj->global_layer_proc_with_param(&ctx, concat->id), ::testing::ExitedWithCode(255),
              "layer id " + std::to_string(concat->id) + " unkown global layer process!");
  // Filler for the four extent arguments. The pointers can be null and the arrays zero because the
  // call is expected to stop with its message, which carries the layer id.
  int ext[2] = {0, 0};
  EXPECT_EXIT(obj->local_layer_proc_with_param(nullptr, nullptr, concat->id, nullptr, 0, false,
                                               false, false, ext, ext, ext, ext, GROUP_NORMAL),
              ::testing::ExitedWithCode(255),
              "layer id " + std::to_string(concat->id) + " unkown local layer process!");
}

// The older chips' classes: the object of a type is the chip's class where
// the chip has one, else the class registered for every chip, else the
// unknown layer. The rows are the chips' class tables.
TEST(LayerRegistry, OlderChipsGetTheirClassThenTheAnyChipClassThenTheUnknownLayer) {
  // A 0 means that the chip has no class of its own for the type, not that the type goes unserved.
  // QYNET_CONCAT has 1, 1, 0: the QY7102 and QY7104 bring their own class, and the QY5180 is left
  // to the fallbacks.
  struct Row {
    int type;
    const char* generic;
    bool on7102, on7104, on5180;
  };
  // clang-format off
  const Row kRows[] = {
      {QYNET_CONV, "qycompiler_convlayer", 1, 1, 1},
      {QYNET_POOL, "qycompiler_poolinglayer", 1, 1, 1},
      {QYNET_FC, "qycompiler_fclayer", 1, 1, 1},
      {QYNET_RELU, "qycompiler_relulayer", 1, 1, 0},
      {QYNET_CONCAT, "qycompiler_concatlayer", 1, 1, 0},
      {QYNET_BATCHNORM, "qycompiler_batchnormlayer", 1, 1, 1},
      {QYNET_SCALE, "qycompiler_scalelayer", 1, 1, 1},
      {QYNET_ELTWISE, "qycompiler_eltwiselayer", 1, 1, 1},
      {QYNET_PRELU, "qycompiler_prelulayer", 1, 1, 1},
      {QYNET_REORG, "qycompiler_reorglayer", 1, 1, 0},
      {QYNET_SLICE, "qycompiler_slicelayer", 0, 1, 0},
      {QYNET_RESHAPE, "qycompiler_reshapelayer", 1, 1, 1},
      {QYNET_NORMALIZE, "qycompiler_normalizelayer", 1, 1, 0},
      {QYNET_PRIORBOX, "qycompiler_priorboxlayer", 1, 1, 0},
      {QYNET_SOFTMAX, "qycompiler_softmaxlayer", 1, 1, 0},
      {QYNET_ACTIVE, "qycompiler_activelayer", 1, 1, 1},
      {QYNET_UPSAMPLE, "qycompiler_upsamplelayer", 1, 1, 0},
      {QYNET_DECONV, "qycompiler_deconvlayer", 1, 1, 0},
      {QYNET_ROIPOOLING, "qycompiler_roipoolinglayer", 1, 1, 0},
      {QYNET_MULSHIFT, "qycompiler_mulshiftlayer", 0, 1, 0},
      {QYNET_PAD, "qycompiler_padlayer", 1, 1, 0},
      {QYNET_ARG, "qycompiler_arglayer", 1, 1, 0},
      {QYNET_STRIDESLICE, "qycompiler_strideslicelayer", 1, 1, 0},
      {QYNET_INTERP, "qycompiler_interplayer", 1, 1, 0},
      {QYNET_UPSAMPLEMASK, "qycompiler_upsamplemasklayer", 0, 1, 0},
      {QYNET_TOPK, "qycompiler_topklayer", 1, 1, 0},
      {QYNET_SPLIT_TF, "qycompiler_splittflayer", 1, 1, 0},
      {QYNET_RPN, "qycompiler_rpnproposallayer", 0, 1, 0},
      {QYNET_PSROIPOOLING, "qycompiler_psroipoolinglayer", 1, 1, 0},
      {QYNET_EXPAND_DIM, "qycompiler_expanddimlayer", 0, 1, 0},
      {QYNET_SQUEEZE_DIM, "qycompiler_squeezedimlayer", 0, 1, 0},
      {QYNET_YOLO, "qycompiler_yololayer", 1, 1, 0},
      {QYNET_SSD_DETECT_OUT, "qycompiler_ssd_detect_outlayer", 0, 1, 0},
      {QYNET_YOLOV3_DETECT_OUT, "qycompiler_yolov3_detect_outlayer", 1, 1, 0},
      {QYNET_INDEX_SELECT, "qycompiler_indexselectlayer", 0, 1, 0},
      {QYNET_LUT, "qycompiler_lutlayer", 0, 1, 0},
      {QYNET_COEFF2NEURON, "qycompiler_coeff2neuronlayer", 0, 1, 0},
      {QYNET_CONV3D, "qycompiler_conv3basedlayer<false>", 0, 1, 0},
      {QYNET_WHERE_SQUEEZE_GATHER, "qycompiler_where_squeeze_gatherlayer", 1, 1, 0},
      {QYNET_POOL3D, "qycompiler_pooling3dlayer", 0, 1, 0},
      {QYNET_CONV3D_ADD, "qycompiler_conv3basedlayer<true>", 0, 1, 0},
      {QYNET_PYTORCH_LSTM, "qycompiler_pytorch_lstmlayer", 0, 1, 0},
      {QYNET_DECONV3D, "qycompiler_deconv3dlayer", 0, 1, 0},
      {QYNET_GROUP_NORM, "qycompiler_groupnormlayer", 0, 1, 0},
      {QYNET_MASKED_FILL, "qycompiler_maskedfilllayer", 0, 1, 0},
      {QYNET_TRIANGULARIZE, "qycompiler_triangularizelayer", 0, 1, 0},
      {QYNET_AXES_SLICE, "qycompiler_axesslicelayer", 0, 1, 0},
      {QYNET_PAD3D, "qycompiler_pad3dlayer", 0, 1, 0},
      // Kinds of a generic class whose chip classes add the chip's generators
      // (or refuse a kind the chip has no kernel for).
      {QYNET_LRN, "qycompiler_lrnlayer", 1, 1, 0},
      {QYNET_CUMSUM, "qycompiler_cumsumlayer", 1, 1, 0},
      {QYNET_CROP, "qycompiler_croplayer", 1, 1, 0},
      {QYNET_PERMUTE, "qycompiler_permutelayer", 1, 1, 0},
      {QYNET_STRIDECALC, "qycompiler_stridecalclayer", 1, 1, 0},
      {QYNET_CHSHIFT, "qycompiler_chshiftlayer", 1, 1, 0},
      {QYNET_ADAPTIVEPOOLING, "qycompiler_adaptivepoolinglayer", 1, 1, 0},
      {QYNET_POOLTF, "qycompiler_poolingtflayer", 1, 1, 0},
      {QYNET_REVERSE, "qycompiler_reverselayer", 1, 1, 0},
      {QYNET_SHUFFLECHANNEL, "qycompiler_shufflechannellayer", 1, 1, 0},
      {QYNET_SLICELIKE, "qycompiler_slicelikelayer", 1, 1, 0},
      {QYNET_INTERLEAVE, "qycompiler_interleavelayer", 1, 1, 0},
      {QYNET_LSTM, "qycompiler_lstmlayer", 1, 1, 0},
      {QYNET_GRU, "qycompiler_grulayer", 1, 1, 1},
      {QYNET_SORT_PER_DIM, "qycompiler_sortlayer", 1, 1, 0},
      {QYNET_UNFOLD, "qycompiler_unfoldlayer", 1, 1, 1},
      {QYNET_BITWISE, "qycompiler_bitwiselayer", 1, 1, 0},
      {QYNET_ARITH_SHIFT, "qycompiler_arithshiftlayer", 1, 1, 0},
      {QYNET_MULTIREGION, "qycompiler_multiregionlayer", 1, 1, 0},
      {QYNET_NMS, "qycompiler_nmslayer", 1, 1, 0},
      {QYNET_MATRIX_BAND_PART, "qycompiler_matrix_band_partlayer", 1, 1, 1},
      {QYNET_SEQUENCE_GEN, "qycompiler_sequence_genlayer", 0, 1, 0},
      {QYNET_ELTWISE_BINARY_EX, "qycompiler_eltwise_binary_ex_layer", 0, 1, 0},
      {QYNET_MASKED_SELECT, "qycompiler_maskedselectlayer", 1, 0, 0},
      {QYNET_MULTI_MASKED_SELECT, "qycompiler_multimaskedselectlayer", 1, 0, 0},
      {QYNET_SPLIT, "qycompiler_splitlayer", 1, 1, 0},
      {QYNET_DROPOUT, "qycompiler_dropoutlayer", 1, 1, 0},
      {QYNET_OUTPUT, "qycompiler_outputlayer", 0, 0, 1},
  };
  // clang-format on
  struct Chip {
    const char* name;
    // Selects the column of Row that belongs to this chip, so one loop can read the table for all
    // three.
    bool Row::*has;
    int classes;
  };
  const Chip kChipsOld[] = {
      {"QY7102", &Row::on7102, 53}, {"QY7104", &Row::on7104, 73}, {"QY5180", &Row::on5180, 13}};
  for (const Chip& chip : kChipsOld) {
    SCOPED_TRACE(chip.name);
    new TPUInfo(chip.name);
    NetGraph net;
    int classes = 0;
    // LAYER_UNKNOWN is left out: it has no row, and the unknown layer serving its own type is no
    // fallback.
    for (int type = 0; type < LAYER_UNKNOWN; ++type) {
      // The temporary shared_ptr is gone after this statement. The raw pointer stays usable
      // because the table holds its own reference while net is the latest graph.
      qycompiler_layer* obj = qycompiler_layer::get_qycompiler_layer(type).get();
      int status = 0;
      // typeid on the dereferenced pointer gives the class of the actual object, not the base
      // class. The demangled text is allocated with malloc, hence the free below; on failure the
      // pointer is null and the name becomes empty, which counts as not written for the chip.
      char* raw = abi::__cxa_demangle(typeid(*obj).name(), nullptr, nullptr, &status);
      const std::string name = raw != nullptr ? raw : "";
      free(raw);
      // A class of its own: one written for the chip (QY<chip><suffix>).
      const bool written = name.rfind(std::string("qycompiler::") + chip.name, 0) == 0;
      const bool own = written;
      // Stays null both when the type has no row and when its row has a 0 for this chip, as
      // QYNET_SLICE has on the QY7102.
      const Row* row = nullptr;
      for (const Row& r : kRows)
        if (r.type == type && r.*chip.has) row = &r;
      if (row != nullptr) {
        ++classes;
        EXPECT_TRUE(written) << "type " << type << ": " << name;
      } else {
        EXPECT_FALSE(own) << "type " << type << ": " << name;
        // Chip-independent classes registered for every chip, or for this
        // chip by themselves (the general layer on the QY7102 and QY7104).
        auto& registry = QycompilerLayerRegistry::Registry();
        // Without a chip class the rule holds both ways: a registered creator must lead to
        // something other than the unknown layer, and no creator must lead to the unknown layer.
        // Concat on the QY5180 is the second case.
        const bool served = registry[UNKNOWN_ARCH].count(type) > 0 ||
                            registry[TPUInfo::current().get_qytpu_arch()].count(type) > 0;
        EXPECT_EQ(dynamic_cast<qycompiler_unknownlayer*>(obj) == nullptr, served)
            << "type " << type << ": " << name;
      }
    }
    // Counts types rather than rows, so a type listed twice for a chip would leave the total below
    // the number of rows.
    EXPECT_EQ(classes, chip.classes);
  }
}

// On the QY7102 a type without a chip class gets its any-chip class; on the
// QY5180 the concat (no class there, none for every chip) the unknown layer.
TEST(LayerRegistry, OlderChipFallbacksAsTheTableSays) {
  // The identity check compares typeid, which wants exactly the generic class; a dynamic_cast
  // would also accept a chip class derived from it. The log pattern belongs to the second half,
  // where 7 is QYNET_CONCAT on the QY5180.
  EXPECT_EXIT(
      {
        qylog::set_v(4);
        new TPUInfo("QY7102");
        const std::shared_ptr<qycompiler_layer> identity = QycompilerLayerRegistry::createlayer(
            TPUInfo::current().get_qytpu_arch(), QYNET_IDENTITY);
        const qycompiler_layer& served = *identity;
        bool ok = typeid(served) == typeid(qycompiler_identitylayer);
        new TPUInfo("QY5180");
        ok &= dynamic_cast<qycompiler_unknownlayer*>(
                  QycompilerLayerRegistry::createlayer(TPUInfo::current().get_qytpu_arch(),
                                                       QYNET_CONCAT)
                      .get()) != nullptr;
        exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "Layer type = 7 uses qycompiler_unknownlayer");
}

// A class hook without a generator stops, naming class, hook, type and
// chip; the generic class's placement stays in force on the QY7102.
TEST(LayerRegistry, OlderChipCodeGenerationStopsNamingTheHook) {
  // Called directly, without a layer or graph, since the message is put together from the
  // arguments alone: chip, class suffix and hook give "QY7104Deconv3d::qytpu_forward_local".
  EXPECT_EXIT(older_chip_hook_not_built(QY7104, QYNET_DECONV3D, "Deconv3d", "qytpu_forward_local"),
              ::testing::ExitedWithCode(255),
              "QY7104Deconv3d::qytpu_forward_local: QYNET_DECONV3D on QY7104 is not built yet");
  new TPUInfo("QY7102");
  // The object comes straight from the registry and no NetGraph is built in this test, so the id 0
  // stands for no particular node.
  EXPECT_FALSE(QycompilerLayerRegistry::createlayer(TPUInfo::current().get_qytpu_arch(), QYNET_CONV)
                   ->if_set_to_global_layer(0));
}

}  // namespace
}  // namespace qytest
