// The layer kinds: every value and enumerator exactly once.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>

#include "layers/qycompiler_layer_type.h"

namespace qycompiler {
namespace {

// The published list of layer kinds, value then enumerator, as users read it.
const char* const kPublishedKinds =
    "0 QYNET_CONV, 1 QYNET_POOL, 2 QYNET_LRN, 3 QYNET_FC, 4 QYNET_SPLIT, 6 QYNET_RELU, 7 "
    "QYNET_CONCAT, 8 QYNET_BATCHNORM, 9 QYNET_SCALE, 10 QYNET_ELTWISE, 11 QYNET_PRELU, 12 "
    "QYNET_LSTM, 13 QYNET_PERMUTE, 14 QYNET_REORG, 15 QYNET_REDUCTION, 16 QYNET_SLICE, 17 "
    "QYNET_RESHAPE, 18 QYNET_LSTM_UNIT, 19 QYNET_NORMALIZE, 20 QYNET_PRIORBOX, 21 QYNET_FLATTEN, "
    "22 QYNET_SOFTMAX, 23 QYNET_DROPOUT, 24 QYNET_ACTIVE, 25 QYNET_UPSAMPLE, 26 "
    "QYNET_MULTIREGION, 27 QYNET_DECONV, 28 QYNET_CROP, 29 QYNET_ROIPOOLING, 30 QYNET_MULSHIFT, "
    "31 QYNET_PAD, 32 QYNET_ARG, 33 QYNET_POOLTF, 34 QYNET_STRIDESLICE, 35 QYNET_INTERP, 37 "
    "QYNET_UPSAMPLEMASK, 38 QYNET_TOPK, 39 QYNET_SPLIT_TF, 40 QYNET_RPN, 41 "
    "QYNET_SHUFFLECHANNEL, 42 QYNET_SELECT, 43 QYNET_TILE, 44 QYNET_ELTWISE_BINARY, 45 "
    "QYNET_CONST_BINARY, 46 QYNET_BROADCAST_BINARY, 47 QYNET_REDUCE, 48 QYNET_BIASADD, 49 "
    "QYNET_PSROIPOOLING, 50 QYNET_REVERSE, 51 QYNET_ADAPTIVEPOOLING, 52 QYNET_OUTPUT, 53 "
    "QYNET_SHAPE_REF, 54 QYNET_SHAPE_CONST, 55 QYNET_SHAPE_OP, 56 QYNET_SHAPE_SLICE, 57 "
    "QYNET_SHAPE_PACK, 58 QYNET_SHAPE_ASSIGN, 59 QYNET_SHAPE_REORDER, 60 QYNET_EXPAND_DIM, 61 "
    "QYNET_SQUEEZE_DIM, 62 QYNET_REF_PAD, 63 QYNET_REF_CROP, 64 QYNET_TRANSPOSE, 65 "
    "QYNET_REDUCE_FULL, 66 QYNET_COEFF_LAYER, 67 QYNET_BATCH2SPACE, 68 QYNET_SPACE2BATCH, 69 "
    "QYNET_EXPAND, 70 QYNET_EMBEDDING, 71 QYNET_CUMSUM, 72 QYNET_SLICELIKE, 73 QYNET_STRIDECALC, "
    "74 QYNET_SHAPE_ADDN, 75 QYNET_CHSHIFT, 76 QYNET_CPU, 77 QYNET_CONSTANT_FILL, 78 "
    "QYNET_SIMPLE_CROP, 79 QYNET_DTYPE_CONVERT, 80 QYNET_BATCH_MATMUL, 81 QYNET_INTERLEAVE, 82 "
    "QYNET_SHAPE_RANGE, 83 QYNET_SHAPE_TILE, 84 QYNET_SHAPE_REVERSE, 85 "
    "QYNET_SHAPE_EXPAND_NDIMS, 86 QYNET_SHAPE_CAST, 87 QYNET_SHAPE_RESHAPE, 88 "
    "QYNET_SHAPE_REDUCE, 89 QYNET_TA_SIZE, 90 QYNET_TA_SCATTER, 91 QYNET_TA_GATHER, 92 "
    "QYNET_TA_READ, 93 QYNET_TA_WRITE, 94 QYNET_SWITCH, 95 QYNET_MERGE, 96 QYNET_IDENTITY, 97 "
    "QYNET_TENSOR_ARRAY, 98 QYNET_HOST2DEVICE, 99 QYNET_DEVICE2HOST, 100 QYNET_YOLO, 101 "
    "QYNET_SHAPE_UNARY, 102 QYNET_TA_SPLIT, 103 QYNET_TA_CONCAT, 104 QYNET_SSD_DETECT_OUT, 105 "
    "QYNET_SHAPE_SPLIT, 106 QYNET_SHAPE_SQUEEZE, 107 QYNET_BITWISE, 108 QYNET_RANK, 109 "
    "QYNET_ARITH_SHIFT, 110 QYNET_WHERE, 111 QYNET_YOLOV3_DETECT_OUT, 112 QYNET_MASKED_SELECT, "
    "113 QYNET_SORT_PER_DIM, 114 QYNET_INDEX_SELECT, 115 QYNET_LUT, 116 QYNET_NMS, 117 "
    "QYNET_SHAPE_SIZESLICE, 118 QYNET_COEFF2NEURON, 119 QYNET_CONV3D, 120 QYNET_SHAPE_SELECT, "
    "121 QYNET_DEPTH2SPACE, 122 QYNET_WHERE_SQUEEZE_GATHER, 123 QYNET_UNFOLD, 124 "
    "QYNET_BROADCAST_LIKE, 125 QYNET_MATRIX_BAND_PART, 126 QYNET_ELTWISE_BINARY_EX, 127 "
    "QYNET_BINARY_SHIFT, 128 QYNET_POOL3D, 129 QYNET_CONV3D_ADD, 130 QYNET_GRU, 131 "
    "QYNET_PYTORCH_LSTM, 132 QYNET_ENTER, 133 QYNET_MULTI_MASKED_SELECT, 134 QYNET_TPU, 135 "
    "QYNET_SEQUENCE_GEN, 136 QYNET_DECONV3D, 137 QYNET_DEFORM_CONV, 138 QYNET_QUANT_DIV, 139 "
    "QYNET_INT32_REQUANT, 140 QYNET_FP32_REQUANT, 141 QYNET_DEQUANT_FP32, 142 QYNET_DEQUANT_INT, "
    "143 QYNET_ROUND, 144 QYNET_SHIFT, 145 QYNET_GATHER_ND_TF, 146 QYNET_ROIALIGN, 147 "
    "QYNET_GROUP_NORM, 148 QYNET_TEMPORAL_SHIFT, 149 QYNET_MASKED_FILL, 150 QYNET_TRIANGULARIZE, "
    "152 QYNET_GRID_SAMPLE, 153 QYNET_AXES_SLICE, 154 QYNET_PAD3D, 155 QYNET_EMBEDDING_BAG, 156 "
    "QYNET_INDEX_PUT, 157 QYNET_GLU, 158 LAYER_UNKNOWN";

std::map<int, std::string> published_kinds() {
  std::map<int, std::string> kinds;
  std::istringstream in(kPublishedKinds);
  std::string item;
  while (std::getline(in, item, ',')) {
    std::istringstream row(item);
    int value = -1;
    std::string name;
    row >> value >> name;
    EXPECT_TRUE(kinds.emplace(value, name).second) << "value listed twice: " << value;
  }
  return kinds;
}

TEST(LayerKinds, TableMatchesThePublishedList) {
  const std::map<int, std::string> want = published_kinds();
  ASSERT_EQ(want.size(), 156u);

  std::set<int> values;
  std::set<std::string> names;
  for (const layer_type_entry& e : kLayerTypeEntries) {
    EXPECT_TRUE(values.insert(e.value).second) << "duplicate value " << e.value;
    EXPECT_TRUE(names.insert(e.name).second) << "duplicate name " << e.name;
    auto it = want.find(e.value);
    ASSERT_NE(it, want.end()) << "value " << e.value << " is not a layer kind";
    EXPECT_EQ(it->second, e.name) << "value " << e.value;
  }
  EXPECT_EQ(values.size(), want.size());
  EXPECT_EQ(names.size(), want.size());
}

TEST(LayerKinds, RangeHolesAndLookup) {
  EXPECT_EQ(LAYER_UNKNOWN, 158);
  EXPECT_EQ(QYNET_CPU, 76);
  EXPECT_EQ(QYNET_COEFF2NEURON, 118);
  int holes = 0;
  for (int v = 0; v <= LAYER_UNKNOWN; ++v) {
    const char* name = get_layer_type_enum_name(v);
    if (v == 5 || v == 36 || v == 151) {
      EXPECT_EQ(name, nullptr) << v;
      ++holes;
      continue;
    }
    ASSERT_NE(name, nullptr) << v;
    const std::string text(name);
    EXPECT_TRUE(text.rfind("QYNET_", 0) == 0 || text == "LAYER_UNKNOWN") << text;
  }
  EXPECT_EQ(holes, 3);
  EXPECT_STREQ(get_layer_type_enum_name(QYNET_CONV), "QYNET_CONV");
  EXPECT_STREQ(get_layer_type_enum_name(LAYER_UNKNOWN), "LAYER_UNKNOWN");
  EXPECT_EQ(get_layer_type_enum_name(-1), nullptr);
  EXPECT_EQ(get_layer_type_enum_name(159), nullptr);
}

}  // namespace
}  // namespace qycompiler
