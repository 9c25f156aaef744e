// Tile layers: an operand repeated as a whole block (tile) or element by
// element (repeat) along each axis, the counts from a second bottom, from the
// layer's list or from its weight blob, the operand from a bottom or from the
// weight blob.
#include <glog/logging.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "held_layer.h"
#include "jfw/common.hpp"
#include "ops_resample.h"
#include "ops_shape.h"
#include "qynetu/base_op.h"
#include "qynetu/blob_tensor.h"
#include "qynetu/model_edit.h"
#include "qynetu/utils.h"
#include "session.h"
#include "stop_sites.h"

namespace qynetu {

namespace {

// Turns a Tile layer into graph operations, and also draws random Tile layers for tests and
// describes a layer in one line of text. Both conversion entry points log and go to emit, which
// calls LayerSetUp to refresh the converter's fields and then takes one of four roads: two
// bottoms, a fixed list of counts, a weight blob holding the operand, or a weight blob holding the
// counts. Roads whose counts are a tensor end in run; the fixed list calls the core directly. The
// generator and the description work on the layer parameter alone and must agree with emit on what
// the input_is_blob flags mean.
int s_count = 0;

// These are the values of the layer's type field, and LayerSetUp stops on any other. With a count
// of 2, tiling turns a b into a b a b, while repeating turns it into a a b b.
constexpr int TYPE_TILE = 0;
constexpr int TYPE_REPEAT = 1;

}  // namespace

class Tile : public BaseOp {
 public:
  explicit Tile(const std::shared_ptr<jfw::Layer<float>>& layer) : BaseOp(layer) {}

  // The quantized road: emit gets fp32 = false, which limits a two-bottom operand to INT8 or
  // UINT8.
  int add_layer_fix8b(void*, const Blobs& bottoms, const Blobs& tops) override {
    QYNETU_LOG(INFO, Stop::tile_log_qynetu_add_layer_fix8b_layer)
        << "qynetu: Tile::add_layer_fix8b(): layer-name=" << name();
    return emit(bottoms, tops, false);
  }
  // The float road: emit gets fp32 = true, so operands become floats, except that INT32 and UINT32
  // operands coming from one of two bottoms keep their type.
  int add_layer_fp32(void*, const Blobs& bottoms, const Blobs& tops) override {
    QYNETU_LOG(INFO, Stop::tile_log_qynetu_add_layer_fp32_layer)
        << "qynetu: Tile::add_layer_fp32(): layer-name=" << name();
    return emit(bottoms, tops, true);
  }
  void gen_test_layer_param(jfw::LayerParameter& layer_param,
                            std::vector<std::vector<int>>& bottom_shapes,
                            std::vector<jfw::blob_data_type>& bottom_dtypes,
                            std::vector<jfw::blob_type>& bottom_types,
                            std::vector<std::shared_ptr<float>>& bottom_data,
                            const std::string* layer_name,
                            const std::vector<std::string>* bottom_names,
                            const std::vector<std::string>* top_names, bool fast) override;
  std::string layer_param_brief_info(const jfw::LayerParameter& layer_param,
                                     const std::vector<std::vector<int>>& bottom_shapes,
                                     const std::vector<jfw::blob_data_type>& bottom_dtypes,
                                     const std::vector<jfw::blob_type>& bottom_types) override;

 private:
  // This layer's form and counts, kept in the converter so that no value of
  // an earlier layer is read.
  int num_bottoms_ = 0;
  int tile_type_ = TYPE_TILE;
  int coeff_is_fixed_ = 0;
  // Holds the counts of the fixed list. emit reads it just when coeff_is_fixed_ is set; on the
  // other roads the counts come from a tensor.
  std::vector<int> multiples_;

  // Must run before any field is read: it overwrites all four, replacing the defaults above. It
  // also limits the bottoms to one or two, which lets emit treat "not two" as "exactly one".
  void LayerSetUp(const jfw::LayerParameter& lp, const Blobs& bottoms);
  int emit(const Blobs& bottoms, const Blobs& tops, bool fp32);
  // Shared end of the three roads where the counts are a tensor. The loop covers both arguments
  // because either may be the coefficient: the operand when the weight blob holds it, the counts
  // when the blob holds those. With two bottoms neither is built here as a coefficient.
  void run(const qylang::Tensor& operand, qylang::Tensor& out, qylang::Tensor& multiples) const {
    // A coefficient the core has not been given is unknown to its shape
    // inference.
    for (const qylang::Tensor* t : {&operand, static_cast<const qylang::Tensor*>(&multiples)}) {
      if (t->get_tensor_type() == qylang::COEFF_TENSOR) qylang::constdata(*t);
    }
    if (tile_type_ == TYPE_TILE) {
      qylang::tile_v2(operand, out, multiples);
    } else {
      qylang::repeat_v2(operand, out, multiples);
    }
  }
};

void Tile::LayerSetUp(const jfw::LayerParameter& lp, const Blobs& bottoms) {
  num_bottoms_ = static_cast<int>(bottoms.size());
  QYNETU_CHECK_TEXT(Stop::tile_num_bottoms_eq_1_or, num_bottoms_ == 1 || num_bottoms_ == 2,
                    "num_bottoms_ == 1 || num_bottoms_ == 2")
      << "Only support 1 or 2 bottom(s) for now! (layer '" << name() << "')";
  const jfw::TileParameter& p = lp.tile_param();
  tile_type_ = p.type();
  QYNETU_CHECK_TEXT(Stop::tile_tile_type_eq_type_tile,
                    tile_type_ == TYPE_TILE || tile_type_ == TYPE_REPEAT,
                    "tile_type_ == TYPE_TILE || tile_type_ == TYPE_REPEAT")
      << "layer '" << name() << "' (Tile)";
  coeff_is_fixed_ = p.coeff_is_fixed();
  multiples_.assign(p.tiles().begin(), p.tiles().end());
}

int Tile::emit(const Blobs& bottoms, const Blobs& tops, bool fp32) {
  auto* p = held_layer<jfw::TileLayer<float>>(*this, Stop::tile_p);
  const jfw::LayerParameter& lp = p->layer_param();
  LayerSetUp(lp, bottoms);
  QYNETU_REFUSE_UNLESS(!tops.empty()) << "layer '" << name() << "' (Tile): no top";
  // True just for a list of exactly two flags whose first is set. An empty list or one of another
  // length counts as false, so the index 0 is read only after the size test.
  const bool operand_listed_first = lp.input_is_blob_size() == 2 && lp.input_is_blob(0);
  if (num_bottoms_ == 2) {
    QYNETU_CHECK_TEXT(Stop::tile_not_coeff_is_fixed, !coeff_is_fixed_, "!coeff_is_fixed_")
        << "`coeff_is_fixed` must be False when `num_bottoms=2` (layer '" << name() << "')";
    // The two indices are complementary: flags {true, false} give oidx 1 and midx 0, and any other
    // list gives 0 and 1.
    const size_t oidx = operand_listed_first ? 1 : 0, midx = 1 - oidx;
    const jfw::blob_data_type ot = bottoms[oidx]->get_blob_dtype();
    if (fp32) {
      QYNETU_CHECK_TEXT(Stop::tile_ot_eq_dtype_int32_or,
                        ot == jfw::DTYPE_INT32 || ot == jfw::DTYPE_UINT32 || ot == jfw::DTYPE_FP32,
                        "bottom[oidx]->get_blob_dtype() == jfw::DTYPE_INT32 || "
                        "bottom[oidx]->get_blob_dtype() == jfw::DTYPE_UINT32 || "
                        "bottom[oidx]->get_blob_dtype() == jfw::DTYPE_FP32")
          << "layer '" << name() << "' (Tile)";
    } else {
      QYNETU_CHECK_TEXT(Stop::tile_ot_eq_dtype_int8_or,
                        ot == jfw::DTYPE_INT8 || ot == jfw::DTYPE_UINT8,
                        "bottom[oidx]->get_blob_dtype() == jfw::DTYPE_INT8 || "
                        "bottom[oidx]->get_blob_dtype() == jfw::DTYPE_UINT8")
          << "layer '" << name() << "' (Tile)";
    }
    QYNETU_CHECK_TEXT(Stop::tile_bottoms_midx_get_blob_dtype,
                      bottoms[midx]->get_blob_dtype() == jfw::DTYPE_INT32,
                      "bottom[midx]->get_blob_dtype() == jfw::DTYPE_INT32")
        << "layer '" << name() << "' (Tile)";
    // On the quantized road keep is true throughout. On the float road the check above has left
    // three types, so keep is false for FP32 alone, and that is the one case where the operand is
    // requested as float.
    const bool keep = !fp32 || ot == jfw::DTYPE_INT32 || ot == jfw::DTYPE_UINT32;
    qylang::Tensor operand = ToQylangTensor(bottoms[oidx], true, !keep, false);
    // The counts were just checked to be INT32 and must stay integers, so no float conversion is
    // asked for, even on the float road.
    qylang::Tensor multiples = ToQylangTensor(bottoms[midx], true, false, false);
    // The tile's output has its input's type: an integer operand stays
    // integer on the float road.
    const qylang::DataType out_type = !fp32 ? ToQylangDtype(tops[0]->get_blob_dtype())
                                      : keep ? operand.get_dtype()
                                             : qylang::FLOAT32;
    // The output is built by hand here, not by ToQylangTensor, because its type was chosen above
    // and may follow the operand instead of the fp32 flag.
    qylang::Tensor out(tops[0]->get_blob_name(), out_type, qylang::DATA_TENSOR, tops[0]->shape());
    run(operand, out, multiples);
    return 0;
  }
  // From here on there is exactly one bottom, since the two-bottom road has returned.
  qylang::Tensor out = ToQylangTensor(tops[0], false, fp32, false);
  // The counts are plain numbers at conversion time, so they go to the core as a vector through
  // tile or repeat. There is no counts tensor, and the weight blob is not looked at.
  if (coeff_is_fixed_) {
    qylang::Tensor operand = ToQylangTensor(bottoms[0], true, fp32, false);
    if (tile_type_ == TYPE_TILE) {
      qylang::tile(operand, out, multiples_);
    } else {
      qylang::repeat(operand, out, multiples_);
    }
    return 0;
  }
  // The weight blob supplies the operand or the counts; a layer without it
  // has nothing to repeat or no counts.
  QYNETU_REFUSE_UNLESS(!p->blobs().empty() && p->blobs()[0])
      << "layer '" << name() << "' (Tile): coeff_is_fixed is 0 with one bottom, and the layer has "
      << "no weight blob";
  const jfw::Blob<float>& blob = *p->blobs()[0];
  // The flags decide when given. Without them the ranks do, because a list of counts has one axis:
  // a bottom of shape {4} beside a blob of shape {2, 3, 8, 8} has 1 < 4 axes, so the blob is the
  // operand. With the shapes exchanged, 4 < 1 fails and the blob holds the counts. Equal ranks
  // also mean counts.
  const bool blob_is_operand =
      operand_listed_first ||
      (lp.input_is_blob_size() == 0 && bottoms[0]->num_axes() < blob.num_axes());
  if (blob_is_operand) {
    // The operand has no bottom to take a name from, so its name is built from the top's, with a
    // suffix that keeps the two apart.
    qylang::Tensor operand(tops[0]->get_blob_name() + "_operand",
                           fp32 ? qylang::FLOAT32 : ToQylangDtype(blob.get_blob_dtype()),
                           qylang::COEFF_TENSOR, blob.shape());
    // On the float road the tensor is declared FLOAT32, so the bytes handed over must be floats.
    // Ten INT8 values are 10 bytes where the tensor's type calls for 40, hence the conversion
    // first.
    if (fp32 && blob.get_blob_dtype() != jfw::DTYPE_FP32) {
      const std::vector<float> v = BlobValuesAsFloat(blob);
      operand.set_data(reinterpret_cast<const char*>(v.data()));
    } else {
      // Here the stored bytes already match the declared type: either the type was taken from the
      // blob, or the blob is FP32 on the float road.
      operand.set_data(blob.cpu_data<char>());
    }
    // The counts bottom is read as int32 on both paths.
    qylang::Tensor multiples = ToQylangTensor(bottoms[0], true, false, false);
    // Unlike the two-bottom road, nothing has checked this bottom's type yet, so the converted
    // tensor is tested before it is used as counts.
    QYNETU_REFUSE_UNLESS(multiples.get_dtype() == qylang::INT32)
        << "layer '" << name() << "' (Tile): the counts bottom is not INT32";
    run(operand, out, multiples);
    return 0;
  }
  // The remaining road: the bottom is the operand and the weight blob holds the counts.
  qylang::Tensor operand = ToQylangTensor(bottoms[0], true, fp32, false);
  if (fp32) {
    // The blob's values are read as floats and turned back into int32, dropping any fraction (3.0
    // gives 3, 2.7 gives 2). The range test must precede the cast, since casting a float outside
    // the int32 range is undefined. The upper bound is strict because 2147483648 is one past the
    // largest int32, and a NaN fails both comparisons and so becomes -1.
    std::vector<int32_t> counts;
    for (float v : BlobValuesAsFloat(blob)) {
      // The graph language refuses the -1 that an unrepresentable count becomes.
      counts.push_back(v >= -2147483648.0f && v < 2147483648.0f ? static_cast<int32_t>(v) : -1);
    }
    qylang::Tensor multiples(name() + "@tile_coeff", qylang::INT32, qylang::COEFF_TENSOR,
                             blob.shape());
    multiples.set_data(reinterpret_cast<const char*>(counts.data()));
    run(operand, out, multiples);
    return 0;
  }
  // The core needs a name for every tensor; a weight blob may carry none.
  const std::string counts_name =
      blob.get_blob_name().empty() ? name() + "@tile_coeff" : blob.get_blob_name();
  // On the quantized road the counts keep the type their blob stores.
  qylang::Tensor multiples = ToQylangTensor(&blob, blob.get_blob_dtype(), counts_name);
  run(operand, out, multiples);
  return 0;
}

// Fills the layer parameter and describes its single bottom in the four lists, which must arrive
// empty. With fixed = 1 the bottom is the operand and the counts are listed in the layer;
// otherwise the operand sits in a weight blob and the bottom is the counts. Names for the layer
// and its top may be null, but bottom names must be.
void Tile::gen_test_layer_param(jfw::LayerParameter& layer_param,
                                std::vector<std::vector<int>>& bottom_shapes,
                                std::vector<jfw::blob_data_type>& bottom_dtypes,
                                std::vector<jfw::blob_type>& bottom_types,
                                std::vector<std::shared_ptr<float>>& bottom_data,
                                const std::string* layer_name,
                                const std::vector<std::string>* bottom_names,
                                const std::vector<std::string>* top_names, bool fast) {
  QYNETU_CHECK_TEXT(Stop::tile_not_bottom_names, !bottom_names, "!bottom_names");
  layer_param.Clear();
  layer_param.set_phase(jfw::TEST);
  layer_param.set_type("Tile");
  // The order of the random draws is part of the result: for a given seed, moving or adding a call
  // changes the layer that comes out.
  const int type = rand() % 2;
  const int fixed = rand() % 2;
  const jfw::blob_data_type dtype = rand() % 2 == 1 ? jfw::DTYPE_INT8 : jfw::DTYPE_UINT8;
  const std::vector<int> shape =
      gen_random_shape(1, 4, fast ? 8 : 32, fast ? 8 : 256, fast ? 8 : 4096, 2147483647u);
  std::vector<int> multiples;
  // Each count lies between 1 and 16, so no axis is emptied.
  for (int i = 0; i < 4; ++i) multiples.push_back(rand() % 16 + 1);
  // The counter is shared by inputs and outputs and is not reset, so generated names stay distinct
  // across calls. The first call without a given top yields Tile_input_1 and Tile_output_2.
  layer_param.add_bottom("Tile_input_" + std::to_string(++s_count));
  if (top_names != nullptr) {
    QYNETU_CHECK_TEXT(Stop::tile_top_names_size_eq_1, top_names->size() == 1,
                      "top_names->size() == 1");
    layer_param.add_top((*top_names)[0]);
  } else {
    layer_param.add_top("Tile_output_" + std::to_string(++s_count));
  }
  // Must follow the naming of the top, whose name is the fallback for the layer's.
  layer_param.set_name(layer_name != nullptr ? *layer_name : layer_param.top(0));
  QYNETU_CHECK_TEXT(Stop::tile_bottom_shapes_empty, bottom_shapes.empty(), "bottom_shapes.empty()");
  QYNETU_CHECK_TEXT(Stop::tile_bottom_dtypes_empty, bottom_dtypes.empty(), "bottom_dtypes.empty()");
  QYNETU_CHECK_TEXT(Stop::tile_bottom_types_empty, bottom_types.empty(), "bottom_types.empty()");
  QYNETU_CHECK_TEXT(Stop::tile_bottom_data_empty, bottom_data.empty(), "bottom_data.empty()");
  layer_param.clear_blobs();
  jfw::TileParameter* p = layer_param.mutable_tile_param();
  if (fixed == 1) {
    bottom_shapes.push_back(shape);
    bottom_dtypes.push_back(dtype);
    // Takes one count per axis, so the shape may have at most the four axes that counts were drawn
    // for. A two-axis shape uses the first two.
    for (size_t i = 0; i < shape.size(); ++i) p->add_tiles(multiples[i]);
  } else {
    // The bottom is now the list of counts, with one entry per operand axis: an operand of shape
    // {2, 3, 8} gives a bottom of shape {3}.
    bottom_shapes.push_back({static_cast<int>(shape.size())});
    bottom_dtypes.push_back(jfw::DTYPE_INT32);
    append_one_blob_to_a_layer(layer_param, shape, dtype, 0, nullptr);
    // The pair true, false is what emit and layer_param_brief_info recognise as "the blob is the
    // operand". The operand's shape is also written to coeff_shape, from which the description
    // reads it back.
    layer_param.add_input_is_blob(true);
    layer_param.add_input_is_blob(false);
    for (int d : shape) p->add_coeff_shape(d);
  }
  bottom_types.push_back(jfw::BLOB_NEURON);
  // Adds a null pointer, so the bottom has a shape and a type but no given values.
  bottom_data.emplace_back();
  // The top keeps the operand's type, which the framework gives an unsigned
  // top only after a ReLU.
  if (dtype == jfw::DTYPE_UINT8) layer_param.set_followedbyrelu(true);
  p->set_type(type);
  p->set_coeff_is_fixed(fixed);
}

// Reads just its arguments, not the converter's fields, so it works without a prior emit. The
// bottom's shape and type are the starting values, and they are replaced when the operand turns
// out to be in the weight blob.
std::string Tile::layer_param_brief_info(const jfw::LayerParameter& layer_param,
                                         const std::vector<std::vector<int>>& bottom_shapes,
                                         const std::vector<jfw::blob_data_type>& bottom_dtypes,
                                         const std::vector<jfw::blob_type>&) {
  QYNETU_CHECK_TEXT(Stop::tile_bottom_shapes_size_eq_1, bottom_shapes.size() == 1,
                    "bottom_shapes.size() == 1");
  QYNETU_CHECK(Stop::tile_not_bottom_dtypes_empty, !bottom_dtypes.empty())
      << "Tile: no bottom type";
  const jfw::TileParameter& p = layer_param.tile_param();
  std::vector<int> shape = bottom_shapes[0], multiples;
  jfw::blob_data_type dtype = bottom_dtypes[0];
  if (p.coeff_is_fixed()) {
    QYNETU_CHECK_TEXT(Stop::tile_layer_param_blobs_size_eq, layer_param.blobs_size() == 0,
                      "layer_param.blobs_size() == 0");
    multiples.assign(p.tiles().begin(), p.tiles().end());
  } else {
    QYNETU_CHECK(Stop::tile_layer_param_blobs_size_ge, layer_param.blobs_size() >= 1)
        << "Tile: no weight blob";
    const jfw::BlobProto& blob = layer_param.blobs(0);
    if (layer_param.input_is_blob_size() == 2 && layer_param.input_is_blob(0)) {
      // The bottom is the counts here, so its own shape, such as {4}, would misdescribe the
      // operand. The counts' values are not in the layer, so multiples stays empty in the text.
      shape.assign(p.coeff_shape().begin(), p.coeff_shape().end());
      dtype = blob_proto_dtype_to_blob_dtype(blob.dtype());
    } else {
      // The loop below indexes the counts by axis, so there must be at least one per axis; surplus
      // entries are left out of the text.
      QYNETU_CHECK(Stop::tile_blob_int32_data_size_ge,
                   blob.int32_data_size() >= static_cast<int>(shape.size()))
          << "Tile: " << blob.int32_data_size() << " counts in the weight blob for " << shape.size()
          << " axes";
      for (size_t i = 0; i < shape.size(); ++i)
        multiples.push_back(blob.int32_data(static_cast<int>(i)));
    }
  }
  return "num_bottoms=" + std::to_string(bottom_shapes.size()) +
         ", input_shape=" + get_shape_string(shape, "[", "]") + "," + get_dtype_string(dtype) +
         ", type=" + std::to_string(p.type()) +
         ", coeff_is_fixed=" + std::to_string(p.coeff_is_fixed()) +
         ", multiples=" + get_shape_string(multiples, "{", "}");
}

// Registers a factory under the layer type's name during static initialization. Each call of the
// factory makes a new converter and hands its ownership to the caller.
static OpReg qy_register_Tile("Tile", [](const std::shared_ptr<jfw::Layer<float>>& layer) {
  return std::unique_ptr<BaseOp>(new Tile(layer));
});

}  // namespace qynetu
