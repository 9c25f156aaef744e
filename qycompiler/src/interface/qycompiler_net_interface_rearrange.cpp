// Layers that repeat, broadcast or rearrange elements (tile, expand,
// space-batch, shuffle, reverse, interleave, unfold, triangles, band part,
// image to sequence) and a few index-style ones (embedding, the stride-aware
// binary layer, axes slice).
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "qycompiler_builder_args.h"
#include "qycompiler_if.h"
#include "qycompiler_if_guard.h"
#include "qycompiler_net.h"
#include "qycompiler_net_interface.h"
#include "qycompiler_net_interface_layers.h"
#include "shuffle_channel_limits.h"

namespace qycompiler {

namespace {

// The records hold at most 8 entries: a longer array is refused before
// anything is copied.
constexpr int kMaxRecordEntries = 8;

// The copy loops behind these builders write into fixed record arrays with no bound of their own,
// so this check has to run first. A count of 0 passes and copies nothing, 8 fills the array, and 9
// or a negative count is refused.
void check_record_entries(int n, const char* what, const char* layer) {
  QY_ASSERT(n >= 0 && n <= kMaxRecordEntries, "layer '%s': %s has %d entries, at most %d", layer,
            what, n, kMaxRecordEntries);
}

// Tile and expand: the input (a constant or a neuron), then either the
// fixed values stored in the record or the named tensor that holds them.
void add_tile_like(layer_param& param, int32_t* stored, int is_fixed, const int* values, int n,
                   const char* tensor_name, const char* tensor_what, const char* input_name,
                   const int* input_shape, int input_dim, int input_is_const,
                   const float* input_data, DATA_TYPE_T dtype, const char* output_name,
                   qycompiler_net* net) {
  // The order of insertion is the order of the layer's inputs: the data first, then the values
  // tensor if there is one. A fixed layer therefore has one input and a dynamic one has two.
  tensor_list_t ins;
  tensor_list_t outs;
  // A constant input is inserted together with its data pointer; a neuron input is described by
  // name, shape and type alone, and input_data is then not looked at.
  if (input_is_const != 0) {
    insert_coeff_neuron_tensor_c(ins, input_name, input_shape, input_dim, dtype, input_data);
  } else {
    insert_neuron_tensor_c(ins, input_name, input_shape, input_dim, dtype, 0);
  }
  // The caller must have checked both the null pointer and the count n, because this loop trusts
  // them. In the other branch stored is left untouched, so the record's flag is what tells whether
  // its values mean anything.
  if (is_fixed != 0) {
    for (int i = 0; i < n; ++i) stored[i] = values[i];
  } else {
    common_insert_tensor(ins, flat_string(tensor_name, tensor_what, output_name), nullptr);
  }
  // The output is registered by name alone. No shape is passed here, even by expand, whose
  // requested shape travels in the record or in the second input.
  common_insert_tensor(outs, output_name, nullptr);
  net->net_graph_add_layer(param, std::move(ins), std::move(outs));
}

// Space to batch and batch to space share their layout: dynamic flags,
// two block sizes, then four pad or crop sizes.
template <typename Record>
void add_space_batch(Record& r, int& side_is_dynamic, int32_t (&side_sizes)[4], layer_param& param,
                     const char* input_name, const int* input_shape, int input_dim,
                     int block_is_dynamic, const char* block_name, const int* block_sizes,
                     int side_dynamic, const char* side_name, const int* sizes,
                     const char* output_name, qycompiler_net* net, DATA_TYPE_T dtype) {
  // The two records name their second flag and size array differently, so those fields arrive as
  // references, while the block fields, which share their names, are reached through r. Both
  // writes land in the record inside param.
  r.block_is_dynamic = block_is_dynamic;
  side_is_dynamic = side_dynamic;
  tensor_list_t ins;
  tensor_list_t outs;
  insert_neuron_tensor_c(ins, input_name, input_shape, input_dim, dtype, 0);
  // A dynamic block tensor goes in before a dynamic pad or crop tensor. If the block is fixed and
  // the pads are dynamic, the inputs are the data and then the pads, so the second input can only
  // be told apart by the two flags.
  if (block_is_dynamic != 0) {
    common_insert_tensor(ins, flat_string(block_name, "block tensor name", output_name), nullptr);
  } else {
    // Null is refused only on the fixed path, where exactly two values are read. A dynamic caller
    // may leave block_sizes null, since the array is never touched.
    QY_ASSERT(block_sizes != nullptr, "layer '%s': the block sizes are null", output_name);
    r.block_sizes[0] = block_sizes[0];
    r.block_sizes[1] = block_sizes[1];
  }
  // This choice is independent of the one for the block sizes: either, both or neither may be
  // dynamic, giving a layer of one to three inputs.
  if (side_dynamic != 0) {
    common_insert_tensor(ins, flat_string(side_name, "pad or crop tensor name", output_name),
                         nullptr);
  } else {
    QY_ASSERT(sizes != nullptr, "layer '%s': the pad or crop sizes are null", output_name);
    // The four sizes keep the caller's order. The parameter is a reference to an array of four, so
    // a record whose array had another length would not compile.
    for (int i = 0; i < 4; ++i) side_sizes[i] = sizes[i];
  }
  common_insert_tensor(outs, output_name, nullptr);
  net->net_graph_add_layer(param, std::move(ins), std::move(outs));
}

// One neuron input and one neuron output of the same data type.
void add_same_type_io(layer_param& param, const std::vector<int>& input_shape,
                      const std::vector<int>& output_shape, const std::string& input_name,
                      const std::string& output_name, qycompiler_net* net, DATA_TYPE_T dtype) {
  // The type is passed twice, once for the input and once for the output, so a layer built through
  // here cannot change the element type.
  add_neuron_io_layer(param, input_shape, input_name, dtype, output_shape, output_name, dtype, net);
}

// Named index constants of the axes slice (begin or end).
std::string axes_slice_bound(const char* name, const int* data, const char* output_name,
                             const char* suffix, int axis_num, qycompiler_net* net) {
  // A missing name is derived from the output's: output "y" with suffix "$$begin" gives
  // "y$$begin". The differing suffixes keep the begin and end constants of one layer apart.
  const std::string bound = name != nullptr ? std::string(name) : std::string(output_name) + suffix;
  // Given data becomes a constant layer of its own, with one INT32 per sliced axis, added to the
  // net at this point. Without data nothing is added and the returned name refers to a tensor
  // supplied elsewhere. When both name and data are given, the constant takes the caller's name.
  if (data != nullptr) {
    const int shape[1] = {axis_num};
    qycompiler_net_inf_const_data_layer_v2(bound.c_str(), shape, data, 1, DTYPE_INT32, net);
  }
  return bound;
}

}  // namespace

// Builds the tile layer with one coefficient per input axis, which is why input_dim doubles as the
// coefficient count. The coefficients either go into the record or stay in the tensor called
// tile_name.
void qycompiler_net_inf_tile(const char* input_name, const int* input_shape, int input_dim,
                             int input_is_const, const float* input_data, int coeff_is_fixed,
                             const char* tile_name, const int* tile_coeff, const char* output_name,
                             qycompiler_net* net, int type, DATA_TYPE_T input_dtype,
                             DATA_TYPE_T /*unused*/) {
  // Only fixed coefficients are copied into the record, so only they need a non-null array and a
  // rank of at most 8. With a coefficient tensor, tile_coeff may be null.
  if (coeff_is_fixed != 0) {
    QY_ASSERT(tile_coeff != __null);
    check_record_entries(input_dim, "tile coefficients", output_name);
  }
  layer_param param(QYNET_TILE);
  tile_layer_param& t = param.layer_param_u.tile_param;
  // The type is stored as given, without a check. add_repeat_layer passes 1 here, while
  // add_tile_layer_v2 leaves the choice to its caller.
  t.type = type;
  t.coeff_is_fixed = coeff_is_fixed;
  // t.tile_coeff is the array inside param, so the shared helper fills the record in place before
  // param is handed to the net.
  add_tile_like(param, t.tile_coeff, coeff_is_fixed, tile_coeff, input_dim, tile_name,
                "tile tensor name", input_name, input_shape, input_dim, input_is_const, input_data,
                input_dtype, output_name, net);
}

// Works as tile does, except that the number of stored values is the output rank, which is given
// separately and may differ from the input rank.
void qycompiler_net_inf_expand(const char* input_name, const int* input_shape, int input_dim,
                               int input_is_const, const float* input_data,
                               int output_shape_is_fixed, const char* shape_name,
                               const int* output_shape, int output_shape_dim,
                               const char* output_name, DATA_TYPE_T input_dtype,
                               qycompiler_net* net, int /*unused*/) {
  // The checks come before the record is touched, so a refused shape leaves no half-filled layer.
  // For a dynamic shape neither the pointer nor the entry limit matters, because nothing is
  // copied.
  if (output_shape_is_fixed != 0) {
    QY_ASSERT(output_shape != __null);
    check_record_entries(output_shape_dim, "output shape", output_name);
  }
  layer_param param(QYNET_EXPAND);
  expand_layer_param& e = param.layer_param_u.expand_param;
  e.output_shape_is_fixed = output_shape_is_fixed;
  // The output rank is recorded for dynamic shapes too, where the sizes themselves are not in the
  // record.
  e.output_dim = output_shape_dim;
  add_tile_like(param, e.output_shape, output_shape_is_fixed, output_shape, output_shape_dim,
                shape_name, "output-shape tensor name", input_name, input_shape, input_dim,
                input_is_const, input_data, input_dtype, output_name, net);
}

// Fills the pad side of the shared space-batch layout. Block sizes and pads can each be fixed
// numbers in the record or a named tensor, decided by their own flags.
void qycompiler_net_inf_space2batch(const char* input_name, const int* input_shape, int input_dim,
                                    int block_is_dynamic, const char* block_name,
                                    const int* block_sizes, int pad_is_dynamic,
                                    const char* pad_name, const int* pad_sizes,
                                    const char* output_name, qycompiler_net* net,
                                    DATA_TYPE_T input_dtype, DATA_TYPE_T /*unused*/) {
  // The record has room for two block sizes and four pads, and the rank is tested before any of it
  // is filled. __func__ puts this builder's name in the message, so it must stay in this function
  // rather than move to the shared helper.
  QY_ASSERT(input_dim == 4, "%s just support input_dim==4\n", __func__);
  layer_param param(QYNET_SPACE2BATCH);
  space2batch_layer_param& r = param.layer_param_u.space2batch_param;
  // r is passed whole for the block fields and again piecewise for the pad fields. All three
  // references point into param, which the helper then adds to the net.
  add_space_batch(r, r.pad_is_dynamic, r.pad_sizes, param, input_name, input_shape, input_dim,
                  block_is_dynamic, block_name, block_sizes, pad_is_dynamic, pad_name, pad_sizes,
                  output_name, net, input_dtype);
}

// The counterpart of space2batch: the same inputs in the same order, with crops in the place of
// the pads.
void qycompiler_net_inf_batch2space(const char* input_name, const int* input_shape, int input_dim,
                                    int block_is_dynamic, const char* block_name,
                                    const int* block_sizes, int crop_is_dynamic,
                                    const char* crop_name, const int* crop_sizes,
                                    const char* output_name, qycompiler_net* net,
                                    DATA_TYPE_T input_dtype, DATA_TYPE_T /*unused*/) {
  QY_ASSERT(input_dim == 4, "%s just support input_dim==4\n", __func__);
  layer_param param(QYNET_BATCH2SPACE);
  batch2space_layer_param& r = param.layer_param_u.batch2space_param;
  // Here the references select the crop fields, so the four sizes end up in crop_sizes. Passing
  // the pad names would not compile against this record.
  add_space_batch(r, r.crop_is_dynamic, r.crop_sizes, param, input_name, input_shape, input_dim,
                  block_is_dynamic, block_name, block_sizes, crop_is_dynamic, crop_name, crop_sizes,
                  output_name, net, input_dtype);
}

void qycompiler_net_inf_shufflechannel(const std::vector<int>& input_shape,
                                       const std::vector<int>& output_shape,
                                       const std::string& input_name,
                                       const std::string& output_name, int group,
                                       qycompiler_net* net, DATA_TYPE_T dtype) {
  // Channels are axis 1. A shape with fewer than two axes counts as one channel, which also keeps
  // the index from reading past the end of the vector.
  const int channels = input_shape.size() > 1 ? input_shape[1] : 1;
  // The pair is tested before the layer is built, so an unsupported group count stops here with
  // both numbers in the message instead of reaching the net. The rule itself lives in
  // shuffle_channel_limits.
  QY_ASSERT(shuffle_channel_limits::group_fits(channels, group),
            "%s: a channel shuffle of %d channels in %d groups has no kernel: the shuffle takes "
            "groups that divide the channels",
            output_name.c_str(), channels, group);
  layer_param param(QYNET_SHUFFLECHANNEL);
  param.layer_param_u.shufflechannel_param.group = group;
  // This flag belongs to the common part of param, not to the shuffle record, and has to be set
  // before the layer is added.
  param.inplace_flag = 1;
  add_same_type_io(param, input_shape, output_shape, input_name, output_name, net, dtype);
}

// The shapes and the type are accepted for a uniform signature but ignored: the layer is connected
// by its input and output names only, and a shape that disagrees with the named tensor goes
// unnoticed here.
void qycompiler_net_inf_reverse(const std::vector<int>& /*input_shape*/,
                                const std::vector<int>& /*output_shape*/,
                                const std::string& input_name, const std::string& output_name,
                                int axis, qycompiler_net* net, DATA_TYPE_T /*unused*/) {
  layer_param param(QYNET_REVERSE);
  param.layer_param_u.reverse_param.axis = axis;
  // param is passed by address so that the axis set above travels with the layer. The layer type
  // is given both here and in the constructor, and the two must agree.
  qycompiler_net_inf_common<std::string>(QYNET_REVERSE, {input_name}, {output_name}, net, &param);
}

// Takes a list of inputs that share one element type; the output's type is given separately. The
// order of input_names becomes the order of the layer's inputs.
void qycompiler_net_inf_interleave(const shape_list_t& input_shapes,
                                   const std::vector<int>& output_shape,
                                   const name_list_t& input_names, const std::string& output_name,
                                   int axis, int step, qycompiler_net* net, DATA_TYPE_T input_dtype,
                                   DATA_TYPE_T output_dtype) {
  // The loop below walks the names and uses the same index for the shapes, so a shorter shape list
  // would be read past its end. A longer one is refused as well, since it means the lists do not
  // belong together.
  QY_ASSERT(input_shapes.size() == input_names.size(),
            "interleave '%s': %zu input shapes for %zu inputs", output_name.c_str(),
            input_shapes.size(), input_names.size());
  layer_param param(QYNET_INTERLEAVE);
  param.layer_param_u.interleave_param.axis = axis;
  param.layer_param_u.interleave_param.step = step;
  tensor_list_t ins;
  tensor_list_t outs;
  for (size_t i = 0; i < input_names.size(); ++i) {
    insert_neuron_tensor(ins, input_shapes[i], input_names[i], input_dtype, 0);
  }
  insert_neuron_tensor(outs, output_shape, output_name, output_dtype, 0);
  net->net_graph_add_layer(param, std::move(ins), std::move(outs));
}

void qycompiler_net_inf_unfold(const std::vector<int>& input_shape,
                               const std::vector<int>& output_shape, const std::string& input_name,
                               const std::string& output_name, int axis, int size, int step,
                               qycompiler_net* net, DATA_TYPE_T dtype) {
  // The axis, size and step go into the record as given. This builder checks neither their range
  // nor whether output_shape agrees with them.
  layer_param param(QYNET_UNFOLD);
  unfold_layer_param& u = param.layer_param_u.unfold_param;
  u.axis = axis;
  u.size = size;
  u.step = step;
  add_same_type_io(param, input_shape, output_shape, input_name, output_name, net, dtype);
}

void qycompiler_net_inf_matrix_band_part(const std::vector<int>& input_shape,
                                         const std::vector<int>& output_shape,
                                         const std::string& input_name,
                                         const std::string& output_name, int lower, int upper,
                                         qycompiler_net* net, DATA_TYPE_T dtype) {
  // Both bounds are stored unchanged, so negative values reach the record as they are.
  layer_param param(QYNET_MATRIX_BAND_PART);
  param.layer_param_u.matrix_band_part_param.lower = lower;
  param.layer_param_u.matrix_band_part_param.upper = upper;
  add_same_type_io(param, input_shape, output_shape, input_name, output_name, net, dtype);
}

void qycompiler_net_inf_triangularize(const std::vector<int>& shape, const std::string& input_name,
                                      const std::string& output_name, DATA_TYPE_T dtype,
                                      bool is_upper, int diagonal, qycompiler_net* net) {
  // The last two axes are the matrix and any earlier ones are batches of matrices. With fewer than
  // two axes the unsigned size() - 2 below would wrap round to a huge index, so this check must
  // stay first.
  QY_ASSERT((shape.size()) > (1), "shape.size()=%d vs 1=%d", static_cast<int>(shape.size()), 1);
  const int rows = shape[shape.size() - 2];
  const int cols = shape[shape.size() - 1];
  // The allowed diagonals follow the longer side of the matrix. For 3 rows and 5 columns max_l is
  // 5, so diagonals from -4 to 4 pass and 5 is refused; a 1 by 1 matrix allows only 0.
  const int max_l = rows > cols ? rows : cols;
  // The condition is logged as written: keep its spacing.
  // clang-format off
  QY_ASSERT((diagonal)>=(-max_l + 1) && (diagonal)<(max_l),
            "diagonal=%d should in range [%d,%d)", diagonal, 1 - max_l, max_l);
  // clang-format on
  layer_param param(QYNET_TRIANGULARIZE);
  param.layer_param_u.triangularize_param.is_upper = is_upper ? 1 : 0;
  param.layer_param_u.triangularize_param.diagonal = diagonal;
  // The same shape serves as input and output, since the operation keeps the tensor's size.
  add_same_type_io(param, shape, shape, input_name, output_name, net, dtype);
}

// The layer name is ignored. The arrays come without lengths, so the caller must supply two kernel
// sizes, two strides, four paddings, four input sizes and two output strides.
void qycompiler_net_inf_im2sequence(const char* /*layer_name*/, const char* input_name,
                                    const char* output_name, const int* kernel, const int* strides,
                                    const int* paddings, const int* input_shape,
                                    const int* out_strides, DATA_TYPE_T dtype,
                                    qycompiler_net* net) {
  // All five arrays are read without further tests below, so they are checked together first. A
  // null output name is replaced by an empty one in the message, because passing null to a %s
  // format is undefined.
  QY_ASSERT(kernel != nullptr && strides != nullptr && paddings != nullptr &&
                input_shape != nullptr && out_strides != nullptr,
            "image to sequence '%s': a kernel, stride, padding, shape or output-stride array is "
            "null",
            output_name != nullptr ? output_name : "");
  layer_param param;
  // Cleared whole: the fields the constructor sets to -1 are 0 here too.
  memset(static_cast<void*>(&param), 0, sizeof(param));
  // The type has to be written after the clearing, which would otherwise wipe it. The param is
  // default-constructed for the same reason: a type given to the constructor would not survive.
  param.layer_type = static_cast<layer_type>(151);
  im2sequence_layer_param_t& r = param.layer_param_u.im2sequence_param;
  r.kernel_h = kernel[0];
  r.kernel_w = kernel[1];
  // The paddings run up, left, down, right, not in pairs per axis: {1, 2, 3, 4} gives 1 above, 2
  // on the left, 3 below and 4 on the right.
  r.pad_up = paddings[0];
  r.pad_left = paddings[1];
  r.pad_down = paddings[2];
  r.pad_right = paddings[3];
  r.stride_h = strides[0];
  r.stride_w = strides[1];
  // The two output strides are kept in the record's trailing fields, in the caller's order.
  r.trailing[0] = out_strides[0];
  r.trailing[1] = out_strides[1];
  tensor_list_t ins;
  tensor_list_t outs;
  // The rank is fixed at 4, so four entries of input_shape are read whatever the caller's tensor
  // looks like.
  insert_neuron_tensor_c(ins, input_name, input_shape, 4, dtype, 0);
  common_insert_tensor(outs, output_name, nullptr);
  net->net_graph_add_layer(param, std::move(ins), std::move(outs));
}

void qycompiler_net_inf_embedding(const char* weight_name, int weight_num, const float* weight,
                                  const char* input_name, int padding_idx, const char* output_name,
                                  DATA_TYPE_T dtype, qycompiler_net* net) {
  // A count of 0 passes, while a negative one would become a negative extent in the weight's
  // shape.
  QY_ASSERT(weight_num >= 0, "embedding '%s': weight count %d", output_name, weight_num);
  layer_param param(QYNET_EMBEDDING);
  param.layer_param_u.embedding_param.padding_idx = padding_idx;
  tensor_list_t ins;
  tensor_list_t outs;
  // The index input comes first and the weight second. The index tensor is given by name alone, so
  // its shape and type are not stated here.
  common_insert_tensor(ins, input_name, nullptr);
  // The weights are described as one flat axis of weight_num elements. weight_num is therefore the
  // total number of values, not the number of rows, and the row length is not recorded in this
  // layer.
  insert_coeff_tensor(ins, {weight_num}, weight_name, dtype, weight);
  common_insert_tensor(outs, output_name, nullptr);
  net->net_graph_add_layer(param, std::move(ins), std::move(outs));
}

// Builds a one- or two-operand layer that walks each operand with its own strides. Missing offsets
// and strides are filled with neutral values, so the vectors may be shorter than the record's
// arrays.
void qycompiler_net_inf_stride_calculate(
    const shape_list_t& input_shapes, const std::vector<int>& output_shape,
    const name_list_t& input_names, const std::string& output_name,
    const std::vector<DATA_TYPE_T>& input_dtypes, DATA_TYPE_T output_dtype,
    const std::vector<int>& offsets, const std::vector<int>& a_strides,
    const std::vector<int>& b_strides, int op_code, int a_is_const, int b_is_const, float const_val,
    int const_dtype, int a_has_data, int b_has_data, const void* a_data, const void* b_data,
    int result_add, qycompiler_net* net) {
  const char* layer = output_name.c_str();
  // The fill loop further down stops at 8, so a vector of 10 would silently lose its last two
  // entries without these checks.
  check_record_entries(static_cast<int>(offsets.size()), "offsets", layer);
  check_record_entries(static_cast<int>(a_strides.size()), "first-operand strides", layer);
  check_record_entries(static_cast<int>(b_strides.size()), "second-operand strides", layer);
  // One shape means one operand, and two or more mean two, with the rest ignored. An empty list
  // also yields 1 here and is then refused by the next check.
  const size_t used = input_shapes.size() < 2 ? 1 : 2;
  // The names and types need only be long enough for the operands used. Longer lists pass, which
  // the exported form relies on when it gives two types for a single input.
  QY_ASSERT(input_shapes.size() >= 1 && input_names.size() >= used && input_dtypes.size() >= used,
            "stride calculate '%s': %zu shapes, %zu names and %zu data types for %zu inputs", layer,
            input_shapes.size(), input_names.size(), input_dtypes.size(), used);
  layer_param param(QYNET_STRIDECALC);
  // Any non-zero value is normalised to 1. The flag sits in the common part of param rather than
  // in the stride record.
  param.result_add = result_add != 0 ? 1 : 0;
  stridecalc_layer_param& r = param.layer_param_u.stridecalc_param;
  r.op_code = op_code;
  // Every entry is written, whatever the vectors' lengths. Offsets {4, 2} become 4, 2 and six
  // zeros, while strides {3} become 3 and seven ones: an absent offset moves nothing, and an
  // absent stride advances one element at a time.
  for (size_t i = 0; i < 8; ++i) {
    r.offset[i] = i < offsets.size() ? offsets[i] : 0;
    r.a_stride[i] = i < a_strides.size() ? a_strides[i] : 1;
    r.b_stride[i] = i < b_strides.size() ? b_strides[i] : 1;
  }
  r.a_is_const = a_is_const;
  r.b_is_const = b_is_const;
  // The record has a single constant for both operands, so a caller must already have picked the
  // value that belongs to the constant one.
  r.const_val = const_val;
  r.const_dtype = const_dtype;
  r.a_has_data = a_has_data;
  r.b_has_data = b_has_data;
  tensor_list_t ins;
  tensor_list_t outs;
  // These arrays pair the flags with the data pointers by operand, so that one loop can treat the
  // first and second operand alike.
  const int has_data[2] = {a_has_data, b_has_data};
  const void* data[2] = {a_data, b_data};
  for (size_t i = 0; i < used; ++i) {
    // Only a two-operand layer carries operand data.
    if (used == 2 && has_data[i] != 0) {
      // An operand with data goes in as a constant with its pointer, but it keeps its position, so
      // the first operand is always the first input.
      insert_coeff_neuron_tensor(ins, input_shapes[i], input_names[i], input_dtypes[i], data[i]);
    } else {
      insert_neuron_tensor(ins, input_shapes[i], input_names[i], input_dtypes[i], 0);
    }
  }
  insert_neuron_tensor(outs, output_shape, output_name, output_dtype, 0);
  net->net_graph_add_layer(param, std::move(ins), std::move(outs));
}

// The bounds of the slice are inputs of the layer and not part of its record, which holds only the
// axes. Each bound may come as data, which is turned into a constant layer, or as the name of a
// tensor.
void qycompiler_net_inf_axes_slice(const char* input_name, const char* begin_name,
                                   const int* begin_data, const char* end_name, const int* end_data,
                                   const char* output_name, const int* axes, int axis_num,
                                   qycompiler_net* net) {
  // Without data or a name, the begin input would refer to a derived name for which no constant is
  // added.
  QY_ASSERT(begin_data || begin_name, "one of begin_data or begin_name must be provided");
  // The count limits the copy into the record's axes and must be tested before it. It is also the
  // length of the begin and end constants.
  check_record_entries(axis_num, "axes", output_name);
  // Null axes are accepted only together with a count of 0, where the copy loop does not run.
  QY_ASSERT(axis_num == 0 || axes != nullptr, "axes slice '%s': the axes are null", output_name);
  layer_param param(QYNET_AXES_SLICE);
  axes_slice_layer_param_t& r = param.layer_param_u.axes_slice_param;
  for (int i = 0; i < axis_num; ++i) r.axes[i] = axes[i];
  r.axis_num = axis_num;
  // Both bounds are settled before the slice is added, because each may add a constant layer to
  // the net. That way the constants exist before the layer that reads them.
  const std::string begin =
      axes_slice_bound(begin_name, begin_data, output_name, "$$begin", axis_num, net);
  const std::string end = axes_slice_bound(end_name, end_data, output_name, "$$end", axis_num, net);
  // The input order is data, begin, end. The begin name always comes before the end name, and
  // swapping them would exchange the bounds without any error here.
  qycompiler_net_inf_common<std::string>(QYNET_AXES_SLICE, {input_name, begin, end}, {output_name},
                                         net, &param);
}

}  // namespace qycompiler

using namespace qycompiler;

namespace {

// The exported one-input, one-output forms: shapes and names as vectors.
template <typename F>
void with_flat_io(const char* entry, void* handle, const int* input_shape, int input_shape_dim,
                  const char* input_name, const int* output_shape, int output_shape_dim,
                  const char* output_name, F&& add) {
  // All conversion of the caller's raw pointers happens inside the callback. The vectors and
  // strings are temporaries that live until add returns, so the lambdas may take them by reference
  // but must not keep them. The conversions are arguments of one call and may run in any order, so
  // none may depend on another.
  flat_call(entry, [&] {
    qycompiler_net* net = flat_net(handle, entry);
    add(flat_shape(input_shape, input_shape_dim, "input shape", entry),
        flat_shape(output_shape, output_shape_dim, "output shape", entry),
        std::string(flat_string(input_name, "input name", entry)),
        std::string(flat_string(output_name, "output name", entry)), net);
  });
}

}  // namespace

extern "C" {

// The FP32 form of tile. tile_name and tile_coeff are passed on untested, because coeff_is_fixed
// decides which one is used and the other may be null.
void add_tile_layer_v2(void* handle, const char* input_name, const int* input_shape,
                       int input_shape_dim, int input_is_const, const float* input_data,
                       int coeff_is_fixed, const char* tile_name, const int* tile_coeff,
                       const char* output_name, int type) {
  const char* entry = "add_tile_layer_v2";
  flat_call(entry, [&] {
    qycompiler_net* net = flat_net(handle, entry);
    qycompiler_net_inf_tile(flat_string(input_name, "input name", entry), input_shape,
                            input_shape_dim, input_is_const, input_data, coeff_is_fixed, tile_name,
                            tile_coeff, flat_string(output_name, "output name", entry), net, type,
                            DTYPE_FP32, DTYPE_FP32);
  });
}

// A repeat is a tile with fixed coefficients. The rank comes after the repeats in this signature,
// unlike in add_tile_layer_v2, so the arguments change places in the call below.
void add_repeat_layer(void* handle, const char* input_name, const int* input_shape,
                      int input_is_const, const float* input_data, const int* repeats,
                      int input_shape_dim, const char* output_name) {
  // The 1 after input_data marks the coefficients as fixed, which is why the tile name can be
  // null; the final 1 is the tile type. There is no flat_call here since the called entry has its
  // own, so errors carry that entry's name.
  add_tile_layer_v2(handle, input_name, input_shape, input_shape_dim, input_is_const, input_data, 1,
                    nullptr, repeats, output_name, 1);
}

void add_expand_layer(void* handle, const char* input_name, const int* input_shape,
                      int input_shape_dim, int input_is_const, const float* input_data,
                      int output_shape_is_fixed, const char* shape_name, const int* output_shape,
                      int output_shape_dim, const char* output_name) {
  const char* entry = "add_expand_layer";
  flat_call(entry, [&] {
    qycompiler_net* net = flat_net(handle, entry);
    // shape_name and output_shape go through as they are, because only the one chosen by
    // output_shape_is_fixed is needed. The closing 0 fills a parameter the builder ignores.
    qycompiler_net_inf_expand(flat_string(input_name, "input name", entry), input_shape,
                              input_shape_dim, input_is_const, input_data, output_shape_is_fixed,
                              shape_name, output_shape, output_shape_dim,
                              flat_string(output_name, "output name", entry), DTYPE_FP32, net, 0);
  });
}

void add_space_to_batch_layer(void* handle, const char* input_name, const int* input_shape,
                              int input_shape_dim, int block_is_dynamic, const char* block_name,
                              const int* block_sizes, int pad_is_dynamic, const char* pad_name,
                              const int* pad_sizes, const char* output_name) {
  const char* entry = "add_space_to_batch_layer";
  flat_call(entry, [&] {
    qycompiler_net* net = flat_net(handle, entry);
    // The optional names and arrays are left for the builder to check, since only it branches on
    // the two dynamic flags. Of the two types at the end, the second is unused.
    qycompiler_net_inf_space2batch(
        flat_string(input_name, "input name", entry), input_shape, input_shape_dim,
        block_is_dynamic, block_name, block_sizes, pad_is_dynamic, pad_name, pad_sizes,
        flat_string(output_name, "output name", entry), net, DTYPE_FP32, DTYPE_FP32);
  });
}

void add_batch_to_space_layer(void* handle, const char* input_name, const int* input_shape,
                              int input_shape_dim, int block_is_dynamic, const char* block_name,
                              const int* block_sizes, int crop_is_dynamic, const char* crop_name,
                              const int* crop_sizes, const char* output_name) {
  const char* entry = "add_batch_to_space_layer";
  flat_call(entry, [&] {
    qycompiler_net* net = flat_net(handle, entry);
    // As with the space-to-batch entry, null is acceptable for whichever of the fixed or dynamic
    // arguments the flags rule out.
    qycompiler_net_inf_batch2space(
        flat_string(input_name, "input name", entry), input_shape, input_shape_dim,
        block_is_dynamic, block_name, block_sizes, crop_is_dynamic, crop_name, crop_sizes,
        flat_string(output_name, "output name", entry), net, DTYPE_FP32, DTYPE_FP32);
  });
}

void add_shufflechannel_layer(void* handle, const int* input_shape, int input_shape_dim,
                              const char* input_name, const int* output_shape, int output_shape_dim,
                              const char* output_name, int group) {
  with_flat_io("add_shufflechannel_layer", handle, input_shape, input_shape_dim, input_name,
               output_shape, output_shape_dim, output_name,
               [&](const std::vector<int>& in, const std::vector<int>& out, const std::string& i,
                   const std::string& o, qycompiler_net* net) {
                 // The group count is captured from the entry's arguments and is tested in the
                 // builder against axis 1 of the input shape.
                 qycompiler_net_inf_shufflechannel(in, out, i, o, group, net, DTYPE_FP32);
               });
}

void add_reverse_layer(void* handle, const int* input_shape, int input_shape_dim,
                       const char* input_name, const int* output_shape, int output_shape_dim,
                       const char* output_name, int axis) {
  // Both shapes still pass through flat_shape although the reverse builder ignores them, so a
  // caller cannot simply leave them out on that ground.
  with_flat_io("add_reverse_layer", handle, input_shape, input_shape_dim, input_name, output_shape,
               output_shape_dim, output_name,
               [&](const std::vector<int>& in, const std::vector<int>& out, const std::string& i,
                   const std::string& o, qycompiler_net* net) {
                 qycompiler_net_inf_reverse(in, out, i, o, axis, net, DTYPE_FP32);
               });
}

void add_interleave_layer(void* handle, int input_num, const int* const* input_shapes,
                          const int* input_shape_dims, const char* const* input_names,
                          const int* output_shape, int output_shape_dim, const char* output_name,
                          int axis, int step) {
  const char* entry = "add_interleave_layer";
  flat_call(entry, [&] {
    qycompiler_net* net = flat_net(handle, entry);
    shape_list_t shapes;
    name_list_t names;
    // Fills shapes and names from the parallel C arrays. It must run before the builder call,
    // which expects the two lists to be of equal length.
    flat_tensor_list(input_num, input_shapes, input_shape_dims, input_names, shapes, names, "input",
                     entry);
    qycompiler_net_inf_interleave(
        shapes, flat_shape(output_shape, output_shape_dim, "output shape", entry), names,
        flat_string(output_name, "output name", entry), axis, step, net, DTYPE_FP32, DTYPE_FP32);
  });
}

void add_unfold_layer(void* handle, const int* input_shape, int input_shape_dim,
                      const char* input_name, const int* output_shape, int output_shape_dim,
                      const char* output_name, int axis, int size, int step) {
  with_flat_io("add_unfold_layer", handle, input_shape, input_shape_dim, input_name, output_shape,
               output_shape_dim, output_name,
               [&](const std::vector<int>& in, const std::vector<int>& out, const std::string& i,
                   const std::string& o, qycompiler_net* net) {
                 // axis, size and step are three adjacent ints in both signatures, so the compiler
                 // would not notice if their order were changed here.
                 qycompiler_net_inf_unfold(in, out, i, o, axis, size, step, net, DTYPE_FP32);
               });
}

void add_matrix_band_part_layer(void* handle, const int* input_shape, int input_shape_dim,
                                const char* input_name, const int* output_shape,
                                int output_shape_dim, const char* output_name, int lower,
                                int upper) {
  with_flat_io("add_matrix_band_part_layer", handle, input_shape, input_shape_dim, input_name,
               output_shape, output_shape_dim, output_name,
               [&](const std::vector<int>& in, const std::vector<int>& out, const std::string& i,
                   const std::string& o, qycompiler_net* net) {
                 // lower comes before upper here and in the builder; both are plain ints, so a
                 // swap would compile and silently exchange the two bounds.
                 qycompiler_net_inf_matrix_band_part(in, out, i, o, lower, upper, net, DTYPE_FP32);
               });
}

void add_triangularize_layer(void* handle, const int* shape, int dims, int data_type,
                             const char* input_name, const char* output_name, bool is_upper,
                             int diagonal) {
  const char* entry = "add_triangularize_layer";
  flat_call(entry, [&] {
    qycompiler_net* net = flat_net(handle, entry);
    // One shape is enough, as the builder uses it for the output too. The element type comes from
    // the caller as an int and is cast without a range check, whereas most entries here fix it at
    // FP32.
    qycompiler_net_inf_triangularize(flat_shape(shape, dims, "shape", entry),
                                     flat_string(input_name, "input name", entry),
                                     flat_string(output_name, "output name", entry),
                                     static_cast<DATA_TYPE_T>(data_type), is_upper, diagonal, net);
  });
}

void add_im2sequence_layer(void* handle, const char* layer_name, const char* input_name,
                           const char* output_name, const int* kernel, const int* strides,
                           const int* paddings, const int* input_shape, const int* out_strides,
                           int data_type) {
  const char* entry = "add_im2sequence_layer";
  flat_call(entry, [&] {
    qycompiler_net* net = flat_net(handle, entry);
    // layer_name is passed without a string check because the builder does not use it. The arrays
    // are tested for null there, before anything reads them.
    qycompiler_net_inf_im2sequence(layer_name, flat_string(input_name, "input name", entry),
                                   flat_string(output_name, "output name", entry), kernel, strides,
                                   paddings, input_shape, out_strides,
                                   static_cast<DATA_TYPE_T>(data_type), net);
  });
}

void add_embedding_layer(void* handle, const char* weight_name, int weight_num, const float* weight,
                         const char* input_name, int padding_idx, const char* output_name) {
  const char* entry = "add_embedding_layer";
  flat_call(entry, [&] {
    qycompiler_net* net = flat_net(handle, entry);
    // weight_num counts float values in all, and the weights are declared as FP32 to match the
    // pointer's type.
    qycompiler_net_inf_embedding(flat_string(weight_name, "weight name", entry), weight_num, weight,
                                 flat_string(input_name, "input name", entry), padding_idx,
                                 flat_string(output_name, "output name", entry), DTYPE_FP32, net);
  });
}

void add_stride_calculate_layer(void* handle, int input_num, const int* const* input_shapes,
                                const int* input_shape_dims, const char* const* input_names,
                                const int* output_shape, float a_const_val, float b_const_val,
                                int output_shape_dim, const char* output_name, int op_code,
                                int result_add, int a_is_const, int b_is_const, const int* offsets,
                                const int* a_strides, const int* b_strides) {
  const char* entry = "add_stride_calculate_layer";
  flat_call(entry, [&] {
    qycompiler_net* net = flat_net(handle, entry);
    shape_list_t shapes;
    name_list_t names;
    flat_tensor_list(input_num, input_shapes, input_shape_dims, input_names, shapes, names, "input",
                     entry);
    const std::vector<int> out = flat_shape(output_shape, output_shape_dim, "output shape", entry);
    // Offsets and strides carry no lengths of their own: each array must hold one entry per output
    // axis. The 8 matches the size of the record's arrays, and shorter lists are completed by the
    // builder.
    const std::vector<int> off = flat_ints(offsets, output_shape_dim, 8, "offsets", entry);
    const std::vector<int> as = flat_ints(a_strides, output_shape_dim, 8, "a strides", entry);
    const std::vector<int> bs = flat_ints(b_strides, output_shape_dim, 8, "b strides", entry);
    // Reduces the two constants to the one the record can hold. With a_is_const 0, b_is_const 1
    // and b_const_val 2.5 the result is 2.5; if both flags are set the first operand's value wins,
    // and with neither it is 0.
    const float const_val = a_is_const != 0 ? a_const_val : b_is_const != 0 ? b_const_val : 0.0f;
    // This entry never supplies operand data, so both data flags are 0 and both pointers null, and
    // every operand is added as a neuron. Two FP32 types are given even for a single input, where
    // the second is ignored.
    qycompiler_net_inf_stride_calculate(
        shapes, out, names, flat_string(output_name, "output name", entry),
        {DTYPE_FP32, DTYPE_FP32}, DTYPE_FP32, off, as, bs, op_code, a_is_const, b_is_const,
        const_val, 0, 0, 0, nullptr, nullptr, result_add, net);
  });
}

void add_axes_slice_layer(void* handle, const char* input_name, const char* output_name,
                          const char* begin_name, const int* begin_data, const char* end_name,
                          const int* end_data, const int* axes, int axis_num) {
  const char* entry = "add_axes_slice_layer";
  flat_call(entry, [&] {
    qycompiler_net* net = flat_net(handle, entry);
    // The begin and end arguments may be null in part, so they go on unchecked; the builder
    // requires a begin name or begin data and derives names for constants that lack one.
    qycompiler_net_inf_axes_slice(
        flat_string(input_name, "input name", entry), begin_name, begin_data, end_name, end_data,
        flat_string(output_name, "output name", entry), axes, axis_num, net);
  });
}

}  // extern "C"
