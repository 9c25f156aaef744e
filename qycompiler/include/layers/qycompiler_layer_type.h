// Layer kinds: one enumeration shared by the flat interface, the layer
// records of the graph, the rewrite rules, the layer registry and the
// dynamic-run IR. The values are stored in model files and IR records, so a
// value never changes; 5, 36 and 151 are holes without an enumerator.
#ifndef QYCOMPILER_LAYER_TYPE_H_
#define QYCOMPILER_LAYER_TYPE_H_

#include <cstdint>

// X(enumerator, value), in value order. Every per-type table of the library
// is generated from this one list.
#define QYNET_LAYER_TYPE_LIST(X)     \
  X(QYNET_CONV, 0)                   \
  X(QYNET_POOL, 1)                   \
  X(QYNET_LRN, 2)                    \
  X(QYNET_FC, 3)                     \
  X(QYNET_SPLIT, 4)                  \
  X(QYNET_RELU, 6)                   \
  X(QYNET_CONCAT, 7)                 \
  X(QYNET_BATCHNORM, 8)              \
  X(QYNET_SCALE, 9)                  \
  X(QYNET_ELTWISE, 10)               \
  X(QYNET_PRELU, 11)                 \
  X(QYNET_LSTM, 12)                  \
  X(QYNET_PERMUTE, 13)               \
  X(QYNET_REORG, 14)                 \
  X(QYNET_REDUCTION, 15)             \
  X(QYNET_SLICE, 16)                 \
  X(QYNET_RESHAPE, 17)               \
  X(QYNET_LSTM_UNIT, 18)             \
  X(QYNET_NORMALIZE, 19)             \
  X(QYNET_PRIORBOX, 20)              \
  X(QYNET_FLATTEN, 21)               \
  X(QYNET_SOFTMAX, 22)               \
  X(QYNET_DROPOUT, 23)               \
  X(QYNET_ACTIVE, 24)                \
  X(QYNET_UPSAMPLE, 25)              \
  X(QYNET_MULTIREGION, 26)           \
  X(QYNET_DECONV, 27)                \
  X(QYNET_CROP, 28)                  \
  X(QYNET_ROIPOOLING, 29)            \
  X(QYNET_MULSHIFT, 30)              \
  X(QYNET_PAD, 31)                   \
  X(QYNET_ARG, 32)                   \
  X(QYNET_POOLTF, 33)                \
  X(QYNET_STRIDESLICE, 34)           \
  X(QYNET_INTERP, 35)                \
  X(QYNET_UPSAMPLEMASK, 37)          \
  X(QYNET_TOPK, 38)                  \
  X(QYNET_SPLIT_TF, 39)              \
  X(QYNET_RPN, 40)                   \
  X(QYNET_SHUFFLECHANNEL, 41)        \
  X(QYNET_SELECT, 42)                \
  X(QYNET_TILE, 43)                  \
  X(QYNET_ELTWISE_BINARY, 44)        \
  X(QYNET_CONST_BINARY, 45)          \
  X(QYNET_BROADCAST_BINARY, 46)      \
  X(QYNET_REDUCE, 47)                \
  X(QYNET_BIASADD, 48)               \
  X(QYNET_PSROIPOOLING, 49)          \
  X(QYNET_REVERSE, 50)               \
  X(QYNET_ADAPTIVEPOOLING, 51)       \
  X(QYNET_OUTPUT, 52)                \
  X(QYNET_SHAPE_REF, 53)             \
  X(QYNET_SHAPE_CONST, 54)           \
  X(QYNET_SHAPE_OP, 55)              \
  X(QYNET_SHAPE_SLICE, 56)           \
  X(QYNET_SHAPE_PACK, 57)            \
  X(QYNET_SHAPE_ASSIGN, 58)          \
  X(QYNET_SHAPE_REORDER, 59)         \
  X(QYNET_EXPAND_DIM, 60)            \
  X(QYNET_SQUEEZE_DIM, 61)           \
  X(QYNET_REF_PAD, 62)               \
  X(QYNET_REF_CROP, 63)              \
  X(QYNET_TRANSPOSE, 64)             \
  X(QYNET_REDUCE_FULL, 65)           \
  X(QYNET_COEFF_LAYER, 66)           \
  X(QYNET_BATCH2SPACE, 67)           \
  X(QYNET_SPACE2BATCH, 68)           \
  X(QYNET_EXPAND, 69)                \
  X(QYNET_EMBEDDING, 70)             \
  X(QYNET_CUMSUM, 71)                \
  X(QYNET_SLICELIKE, 72)             \
  X(QYNET_STRIDECALC, 73)            \
  X(QYNET_SHAPE_ADDN, 74)            \
  X(QYNET_CHSHIFT, 75)               \
  X(QYNET_CPU, 76)                   \
  X(QYNET_CONSTANT_FILL, 77)         \
  X(QYNET_SIMPLE_CROP, 78)           \
  X(QYNET_DTYPE_CONVERT, 79)         \
  X(QYNET_BATCH_MATMUL, 80)          \
  X(QYNET_INTERLEAVE, 81)            \
  X(QYNET_SHAPE_RANGE, 82)           \
  X(QYNET_SHAPE_TILE, 83)            \
  X(QYNET_SHAPE_REVERSE, 84)         \
  X(QYNET_SHAPE_EXPAND_NDIMS, 85)    \
  X(QYNET_SHAPE_CAST, 86)            \
  X(QYNET_SHAPE_RESHAPE, 87)         \
  X(QYNET_SHAPE_REDUCE, 88)          \
  X(QYNET_TA_SIZE, 89)               \
  X(QYNET_TA_SCATTER, 90)            \
  X(QYNET_TA_GATHER, 91)             \
  X(QYNET_TA_READ, 92)               \
  X(QYNET_TA_WRITE, 93)              \
  X(QYNET_SWITCH, 94)                \
  X(QYNET_MERGE, 95)                 \
  X(QYNET_IDENTITY, 96)              \
  X(QYNET_TENSOR_ARRAY, 97)          \
  X(QYNET_HOST2DEVICE, 98)           \
  X(QYNET_DEVICE2HOST, 99)           \
  X(QYNET_YOLO, 100)                 \
  X(QYNET_SHAPE_UNARY, 101)          \
  X(QYNET_TA_SPLIT, 102)             \
  X(QYNET_TA_CONCAT, 103)            \
  X(QYNET_SSD_DETECT_OUT, 104)       \
  X(QYNET_SHAPE_SPLIT, 105)          \
  X(QYNET_SHAPE_SQUEEZE, 106)        \
  X(QYNET_BITWISE, 107)              \
  X(QYNET_RANK, 108)                 \
  X(QYNET_ARITH_SHIFT, 109)          \
  X(QYNET_WHERE, 110)                \
  X(QYNET_YOLOV3_DETECT_OUT, 111)    \
  X(QYNET_MASKED_SELECT, 112)        \
  X(QYNET_SORT_PER_DIM, 113)         \
  X(QYNET_INDEX_SELECT, 114)         \
  X(QYNET_LUT, 115)                  \
  X(QYNET_NMS, 116)                  \
  X(QYNET_SHAPE_SIZESLICE, 117)      \
  X(QYNET_COEFF2NEURON, 118)         \
  X(QYNET_CONV3D, 119)               \
  X(QYNET_SHAPE_SELECT, 120)         \
  X(QYNET_DEPTH2SPACE, 121)          \
  X(QYNET_WHERE_SQUEEZE_GATHER, 122) \
  X(QYNET_UNFOLD, 123)               \
  X(QYNET_BROADCAST_LIKE, 124)       \
  X(QYNET_MATRIX_BAND_PART, 125)     \
  X(QYNET_ELTWISE_BINARY_EX, 126)    \
  X(QYNET_BINARY_SHIFT, 127)         \
  X(QYNET_POOL3D, 128)               \
  X(QYNET_CONV3D_ADD, 129)           \
  X(QYNET_GRU, 130)                  \
  X(QYNET_PYTORCH_LSTM, 131)         \
  X(QYNET_ENTER, 132)                \
  X(QYNET_MULTI_MASKED_SELECT, 133)  \
  X(QYNET_TPU, 134)                  \
  X(QYNET_SEQUENCE_GEN, 135)         \
  X(QYNET_DECONV3D, 136)             \
  X(QYNET_DEFORM_CONV, 137)          \
  X(QYNET_QUANT_DIV, 138)            \
  X(QYNET_INT32_REQUANT, 139)        \
  X(QYNET_FP32_REQUANT, 140)         \
  X(QYNET_DEQUANT_FP32, 141)         \
  X(QYNET_DEQUANT_INT, 142)          \
  X(QYNET_ROUND, 143)                \
  X(QYNET_SHIFT, 144)                \
  X(QYNET_GATHER_ND_TF, 145)         \
  X(QYNET_ROIALIGN, 146)             \
  X(QYNET_GROUP_NORM, 147)           \
  X(QYNET_TEMPORAL_SHIFT, 148)       \
  X(QYNET_MASKED_FILL, 149)          \
  X(QYNET_TRIANGULARIZE, 150)        \
  X(QYNET_GRID_SAMPLE, 152)          \
  X(QYNET_AXES_SLICE, 153)           \
  X(QYNET_PAD3D, 154)                \
  X(QYNET_EMBEDDING_BAG, 155)        \
  X(QYNET_INDEX_PUT, 156)            \
  X(QYNET_GLU, 157)                  \
  X(LAYER_UNKNOWN, 158)

namespace qycompiler {

// Numbers the layer kinds and turns a number back into its enumerator's text, with both directions
// expanded from the one list above so that they cannot drift apart. The enumeration supplies the
// constants, a compile-time table pairs the same values with their spelling, and the lookup
// function scans that table. Adding a row therefore updates all three at once. The static
// assertions stop the build when the enumeration is no longer 32 bits wide or when LAYER_UNKNOWN
// moves from 158, the value that bounds the per-type tables. A zero-filled kind reads as
// QYNET_CONV, not as unknown.
enum layer_type {
// The value is written out for each enumerator because the list has holes: QYNET_SPLIT = 4 is
// followed by QYNET_RELU = 6, where implicit counting would give 5 and change the meaning of
// stored models.
#define QYNET_LAYER_TYPE_ENUMERATOR(name, value) name = value,
  // The macro's name is passed without parentheses, so it expands only once the list has placed it
  // in front of each row. It must therefore be defined before this line and may be undefined right
  // after it. The enumerators are unscoped and convert to int without a cast, as the table below
  // relies on.
  QYNET_LAYER_TYPE_LIST(QYNET_LAYER_TYPE_ENUMERATOR)
#undef QYNET_LAYER_TYPE_ENUMERATOR
};

// The layer records store the kind as a 32-bit int.
static_assert(sizeof(layer_type) == sizeof(int32_t), "layer_type is stored as int32");

// One row of the value-to-text table. It is a plain aggregate, so the braces produced by the entry
// macro initialise it in member order: value first, then name.
struct layer_type_entry {
  // Held as int so that it compares directly with the int a caller passes, which may be a hole or
  // a negative number.
  int value;
  // Points to a string literal, which lives as long as the program; nobody frees it.
  const char* name;  // the enumerator's text, "QYNET_<TYPE>" or "LAYER_UNKNOWN"
};

// Position and value agree only up to QYNET_SPLIT, since holes get no row: QYNET_RELU (6) sits at
// index 5, QYNET_UPSAMPLEMASK (37) at 35, QYNET_GRID_SAMPLE (152) at 149 and LAYER_UNKNOWN (158)
// at 155. Indexing this array by kind would return a wrong name. Being an inline variable, it is
// one object shared by all sources that include the header.
inline constexpr layer_type_entry kLayerTypeEntries[] = {
#define QYNET_LAYER_TYPE_ENTRY(name, value) {value, #name},
    QYNET_LAYER_TYPE_LIST(QYNET_LAYER_TYPE_ENTRY)
#undef QYNET_LAYER_TYPE_ENTRY
};

// The per-type tables hold one entry for every value up to LAYER_UNKNOWN,
// holes included.
static_assert(LAYER_UNKNOWN == 158, "LAYER_UNKNOWN is the last layer kind");

// The enumerator text of a layer kind (the base of its display name), or
// nullptr for a hole or a value outside 0..LAYER_UNKNOWN.
inline const char* get_layer_type_enum_name(int type) {
  // A search by value, not by index, because of the holes. It visits up to 156 rows, which is fine
  // for messages and display names but worth remembering in a hot loop.
  for (const layer_type_entry& e : kLayerTypeEntries) {
    // The first match wins. Two rows with the same value would still compile as an enumeration,
    // and the later name would then never be returned, so values in the list must stay unique.
    if (e.value == type) return e.name;
  }
  // Reached for 5, 36, 151, negative numbers and values above 158. LAYER_UNKNOWN has a row of its
  // own and yields its text, so a null result does not detect that kind. Test for null before
  // building a std::string from the result.
  return nullptr;
}

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYER_TYPE_H_
