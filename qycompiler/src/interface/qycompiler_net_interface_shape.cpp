// Shape-tensor layer builders: layers that compute shapes at run time as
// small INT32 tensors. Most entries are name-only; shape inference and the
// shape layer classes fill them in.
#include "qycompiler_net_interface_shape.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "qycompiler_builder_args.h"
#include "qycompiler_core.h"
#include "qycompiler_if_guard.h"
#include "qycompiler_if_shape.h"
#include "qycompiler_net.h"
#include "qycompiler_net_interface.h"
#include "qycompiler_net_interface_layers.h"

namespace qycompiler {

namespace {

// One layer whose every tensor is a name-only entry.
void add_by_name(layer_param& param, std::vector<const char*> ins, std::vector<const char*> outs,
                 qycompiler_net* net) {
  // The layer type is read back from param, so the type argument and the record passed beside it
  // name the same layer. param goes by address because its union may already hold settings that a
  // builder wrote before calling here.
  qycompiler_net_inf_common<const char*>(param.layer_type, ins, outs, net, &param);
}

// n names of a caller's array, each checked.
std::vector<std::string> name_array(const char* const* names, int n, const char* what,
                                    const char* entry) {
  // A null array is accepted only for a count of zero, so callers that need at least one name test
  // the count themselves first, as qycompiler_net_inf_shape_addn and qycompiler_net_inf_split_dyn
  // do. entry is the caller's __func__, so a failure names the builder and not this helper.
  QY_ASSERT(n == 0 || names != nullptr, "%s: %s array is null", entry, what);
  std::vector<std::string> out;
  // Each name passes through flat_string before it is copied into a std::string. The result owns
  // its text and keeps the caller's order, which becomes the operand order of the layer.
  for (int i = 0; i < n; ++i) out.emplace_back(flat_string(names[i], what, entry));
  return out;
}

// A neuron input of a known shape followed by a name-only operand.
void add_neuron_and_named(layer_param& param, const char* in, const int* shape, int dims,
                          DATA_TYPE_T dtype, const char* second, const char* out,
                          qycompiler_net* net) {
  // Operand order is fixed by the order of insertion: the described tensor is input 0 and the
  // named operand is input 1. Swapping the two inserts would swap the operands without a compile
  // error.
  tensor_list_t ins;
  tensor_list_t outs;
  insert_neuron_tensor_c(ins, in, shape, dims, dtype, 0);
  // A null shape pointer makes this a name-only entry, so just the first input carries dimensions
  // and a data type from the caller.
  common_insert_tensor(ins, second, nullptr);
  common_insert_tensor(outs, out, nullptr);
  // The lists are moved into the graph call and must not be read after it. param is passed as the
  // caller prepared it, so its union has to be filled before this helper is called.
  net->net_graph_add_layer(param, std::move(ins), std::move(outs));
}

}  // namespace

// Produces the rank of a tensor in one of two ways, chosen by whether the graph already knows the
// input name as a coefficient: a constant written at once, or a QYNET_RANK layer. On the constant
// path the entries of shape and the value of dtype are not used.
void qycompiler_net_inf_rank(const char* in, const int* shape, int dims, DATA_TYPE_T dtype,
                             const char* out, qycompiler_net* net) {
  // The lookup is by name, so a coefficient has to be in the graph before this call to take the
  // constant path. With dims = 4 that path makes an INT32 scalar holding 4 under the name out: the
  // data pointer is &dims, and the null shape with 0 dims makes it a scalar.
  if (net->get_net_graph()->is_existed_coeff(in)) {
    // A coefficient's rank is known now: a constant scalar.
    qycompiler_net_inf_coeff_layer(out, nullptr, &dims, 0, DTYPE_INT32, net);
    // Leaving here keeps a second producer of out from being added, since the constant already
    // carries that name.
    return;
  }
  layer_param param(QYNET_RANK);
  tensor_list_t ins;
  tensor_list_t outs;
  // The input is entered with its full description, while out is entered by name alone.
  insert_neuron_tensor_c(ins, in, shape, dims, dtype, 0);
  common_insert_tensor(outs, out, nullptr);
  net->net_graph_add_layer(param, std::move(ins), std::move(outs));
}

// Takes a described tensor and the name of a shape tensor, which becomes input 1. No setting is
// written to the record, so the layer type and the operand order say all there is about this
// layer.
void qycompiler_net_inf_shape_assign(const char* in, const int* shape, int dims, DATA_TYPE_T dtype,
                                     const char* shape_name, const char* out, qycompiler_net* net) {
  layer_param param(QYNET_SHAPE_ASSIGN);
  add_neuron_and_named(param, in, shape, dims, dtype, shape_name, out, net);
}

// Takes a variable number of shape tensors as the inputs of one layer, in the order of the
// caller's array.
void qycompiler_net_inf_shape_addn(const char* const* in_names, int input_num, const char* out,
                                   qycompiler_net* net) {
  // This test comes before name_array because name_array accepts a count of zero and would return
  // an empty list.
  QY_ASSERT(input_num >= 1, "input_num:%d >= 1", input_num);
  std::vector<std::string> ins = name_array(in_names, input_num, "input name", __func__);
  layer_param param(QYNET_SHAPE_ADDN);
  // The inputs are already std::string, so the string form of the call is used and out is
  // converted to a std::string as well. out must therefore not be null; add_shape_addn_layer
  // passes it through name_arg first.
  qycompiler_net_inf_common<std::string>(QYNET_SHAPE_ADDN, ins, {out}, net, &param);
}

// Builds a reorder whose permutation is fixed now and stored in the record, so the layer has a
// single input.
void qycompiler_net_inf_shape_reorder(const char* in, const int* order, int order_num,
                                      const char* out, qycompiler_net* net) {
  // The limit of 8 matches the eight order entries of IR_V1_SHAPE_REORDER_BLOCK. The array goes
  // through flat_ints before the record is touched, and the copy loop below reads the resulting
  // vector instead of the caller's pointer.
  const std::vector<int> values = flat_ints(order, order_num, 8, "order", __func__);
  layer_param param(QYNET_SHAPE_REORDER);
  // r refers into the union inside param, so the writes below change the record that add_by_name
  // passes on. A copy taken here by value would lose them.
  shape_reorder_layer_param& r = param.layer_param_u.shape_reorder_param;
  r.order_num = order_num;
  // Only the first order_num entries are written. For order {1, 0} and order_num 2, order[0]
  // becomes 1 and order[1] becomes 0.
  for (int i = 0; i < order_num; ++i) r.order[i] = values[i];
  add_by_name(param, {in}, {out}, net);
}

// Adds a layer with two named operands. in0 stays input 0 and in1 stays input 1, which matters for
// an operation that is not commutative.
void qycompiler_net_inf_shape_op(const char* in0, const char* in1, int binary_op, const char* out,
                                 qycompiler_net* net) {
  layer_param param(QYNET_SHAPE_OP);
  // The operation code is stored as given, with no range check in this function.
  param.layer_param_u.shape_op_param.binary_op = binary_op;
  add_by_name(param, {in0, in1}, {out}, net);
}

// Packs a list of named tensors along axis. The inputs keep the order of the caller's array, and
// axis goes into the record unchanged, so a negative value is not normalized here.
void qycompiler_net_inf_shape_pack(const char* const* in_names, int in_num, int axis,
                                   const char* out, qycompiler_net* net) {
  std::vector<std::string> ins = name_array(in_names, in_num, "input name", __func__);
  layer_param param(QYNET_SHAPE_PACK);
  param.layer_param_u.shape_pack_param.axis = axis;
  // The type is given twice, here and in the constructor of param, so a change to one has to be
  // made to the other. add_by_name avoids this by reading the type from the record, but it takes C
  // strings and not the std::string list used here.
  qycompiler_net_inf_common<std::string>(QYNET_SHAPE_PACK, ins, {out}, net, &param);
}

// The bounds and the step are tensors, so nothing is written to the record. The operand order is
// start, delta, limit, with the step in the middle; as the arguments share one type, passing limit
// before delta would compile and change the meaning of the inputs.
void qycompiler_net_inf_shape_range(const char* start, const char* delta, const char* limit,
                                    const char* out, qycompiler_net* net) {
  layer_param param(QYNET_SHAPE_RANGE);
  add_by_name(param, {start, delta, limit}, {out}, net);
}

// Builds the tile layer whose repeat counts are known now. They are stored in the record and the
// layer has one input, whereas add_shape_tile_layer_v2 gives the same layer type a second input
// for the counts.
void qycompiler_net_inf_shape_tile(const char* in, const int* tile_coeff, int num, const char* out,
                                   qycompiler_net* net) {
  // The condition is logged as written.
  QY_ASSERT(tile_coeff != __null);
  // The limit of 8 matches the eight tile_coeff entries of IR_V1_SHAPE_TILE_BLOCK.
  const std::vector<int> values = flat_ints(tile_coeff, num, 8, "tile_coeff", __func__);
  layer_param param(QYNET_SHAPE_TILE);
  // For tile_coeff {2, 3} and num 2, entries 0 and 1 become 2 and 3. Entries from num upwards are
  // not written here, and num itself is not put into the record.
  for (int i = 0; i < num; ++i) param.layer_param_u.shape_tile_param.tile_coeff[i] = values[i];
  add_by_name(param, {in}, {out}, net);
}

// The axis is the one setting of this layer and is stored as given.
void qycompiler_net_inf_shape_reverse(const char* in, int axis, const char* out,
                                      qycompiler_net* net) {
  layer_param param(QYNET_SHAPE_REVERSE);
  // The setting goes into reverse_param, a union member whose name has no shape prefix. The
  // firmware block is likewise one layout for both kinds, IR_V1_REVERSE_BLOCK.
  param.layer_param_u.reverse_param.axis = axis;
  add_by_name(param, {in}, {out}, net);
}

// Stores the position and the number of inserted dimensions as given, without a range check in
// this function.
void qycompiler_net_inf_shape_expand_ndims(const char* in, int axis, int ndims, const char* out,
                                           qycompiler_net* net) {
  layer_param param(QYNET_SHAPE_EXPAND_NDIMS);
  // axis and ndims are the same two fields, in the same order, as IR_V1_EXPAND_DIM_HEAD, which the
  // plain and the shape form of the layer share in their firmware blocks.
  param.layer_param_u.expand_dim_param.axis = axis;
  param.layer_param_u.expand_dim_param.ndims = ndims;
  add_by_name(param, {in}, {out}, net);
}

// Changes the element type of a shape tensor. Only the target type is recorded, in dtype_o; the
// source type is not a parameter because the input is entered by name alone.
void qycompiler_net_inf_shape_cast(const char* in, const char* out, DATA_TYPE_T dtype,
                                   qycompiler_net* net) {
  layer_param param(QYNET_SHAPE_CAST);
  param.layer_param_u.shape_cast_param.dtype_o = dtype;
  add_by_name(param, {in}, {out}, net);
}

// The target shape is a run-time tensor and so is input 1. The record gets no setting, and the
// order in, shape_name tells the data from the shape.
void qycompiler_net_inf_shape_reshape(const char* in, const char* shape_name, const char* out,
                                      qycompiler_net* net) {
  layer_param param(QYNET_SHAPE_RESHAPE);
  add_by_name(param, {in, shape_name}, {out}, net);
}

// Reduces a shape tensor over a fixed list of axes. scale comes last, after net, unlike the other
// settings; add_shape_reduce_layer passes 1.0f for it.
void qycompiler_net_inf_shape_reduce(const char* in, const int* axis_list, int axis_num,
                                     int keep_dims, int reduce_method, const char* out,
                                     qycompiler_net* net, float scale) {
  // The limit of 8 matches the eight axis_list entries of IR_V1_SHAPE_REDUCE_BLOCK.
  const std::vector<int> axes = flat_ints(axis_list, axis_num, 8, "axis_list", __func__);
  layer_param param(QYNET_SHAPE_REDUCE);
  shape_reduce_layer_param& r = param.layer_param_u.shape_reduce_param;
  r.keep_dims = keep_dims;
  r.reduce_method = reduce_method;
  // The count is stored beside the list because entries from axis_num upwards are not written
  // here. For axis_list {0, 2}, axis_num is 2 and the values 0 and 2 land in entries 0 and 1.
  r.axis_num = axis_num;
  for (int i = 0; i < axis_num; ++i) r.axis_list[i] = axes[i];
  r.scale = scale;
  add_by_name(param, {in}, {out}, net);
}

// Applies a one-input function to a shape tensor. The layer type is QYNET_SHAPE_UNARY, although
// the function name says active, and method is stored as active_type without a range check here.
void qycompiler_net_inf_shape_active(const char* in, const char* out, int method,
                                     qycompiler_net* net) {
  layer_param param(QYNET_SHAPE_UNARY);
  param.layer_param_u.shape_unary_param.active_type = method;
  add_by_name(param, {in}, {out}, net);
}

// Crops a described tensor by a run-time tensor: crop_name becomes input 1, so no crop size is
// stored in the record.
void qycompiler_net_inf_ref_crop(const char* in, const int* shape, int dims, DATA_TYPE_T dtype,
                                 const char* crop_name, const char* out, qycompiler_net* net) {
  // The input is described by the caller's shape: a negative count has none.
  QY_ASSERT(dims >= 0, "tensor '%s' has %d dims", in, dims);
  layer_param param(QYNET_REF_CROP);
  // The dims check above has to run before this call, which hands shape and dims on to
  // insert_neuron_tensor_c.
  add_neuron_and_named(param, in, shape, dims, dtype, crop_name, out, net);
}

// Pads a described tensor by amounts that come from the tensor pad_name at run time. Just the mode
// and the fill value are fixed now and kept in the record.
void qycompiler_net_inf_ref_pad(const char* in, const int* shape, int dims, DATA_TYPE_T dtype,
                                const char* pad_name, int pad_mode, float pad_value,
                                const char* out, qycompiler_net* net) {
  // This is the same rule as in qycompiler_net_inf_ref_crop: zero dims is accepted and a negative
  // count is not.
  QY_ASSERT(dims >= 0, "tensor '%s' has %d dims", in, dims);
  layer_param param(QYNET_REF_PAD);
  // Both settings have to be written before add_neuron_and_named, which passes param to the graph.
  param.layer_param_u.ref_pad_param.pad_val = pad_value;
  param.layer_param_u.ref_pad_param.pad_mode = pad_mode;
  add_neuron_and_named(param, in, shape, dims, dtype, pad_name, out, net);
}

// Fills a tensor, whose shape is read from shape_name at run time, with one element. The element
// is kept as raw bytes together with its length and type, so value can point to any element type
// that fits the record.
void qycompiler_net_inf_constant_fill(const char* shape_name, const char* out, const void* value,
                                      int type_len, DATA_TYPE_T dtype, qycompiler_net* net) {
  constant_fill_layer_param* fill = nullptr;
  layer_param param(QYNET_CONSTANT_FILL);
  // fill points into the union of param and is usable only while param exists. The length check
  // below uses it merely inside sizeof, which does not read the field.
  fill = &param.layer_param_u.constant_fill_param;
  // The record holds one element of at most 4 bytes.
  QY_ASSERT(type_len >= 0 && type_len <= static_cast<int>(sizeof(fill->value)),
            "%s: type_len %d, expected 0 to 4", __func__, type_len);
  // A null value is allowed when type_len is 0, since no byte is then read.
  QY_ASSERT(type_len == 0 || value != nullptr, "%s: the fill value is null", __func__);
  // The bytes are copied without conversion, so a float 1.0f with type_len 4 is stored as its bit
  // pattern and not as the integer 1. memcpy also lifts any alignment demand on value. With a
  // shorter length the remaining bytes of the field are not touched. The range check above keeps
  // the copy inside the field.
  if (type_len > 0) memcpy(&fill->value, value, static_cast<size_t>(type_len));
  // The length and the type are stored independently, and nothing here compares them, so a direct
  // caller has to pass a matching pair. add_constant_fill_layer_v2 gets this by deriving the
  // length from the type.
  fill->type_len = type_len;
  fill->dtype = dtype;
  add_by_name(param, {shape_name}, {out}, net);
}

// Splits a tensor into parts whose sizes come from the tensor size_name at run time. The number of
// parts is still fixed now, because each output needs a name.
void qycompiler_net_inf_split_dyn(const char* in, const char* size_name,
                                  const char* const* out_names, int out_num, int axis,
                                  qycompiler_net* net) {
  // name_array would accept a count of zero, so the need for at least one output is tested here
  // first.
  QY_ASSERT(out_num >= 1, "%s: output count %d should be positive", __func__, out_num);
  std::vector<std::string> outs = name_array(out_names, out_num, "output name", __func__);
  layer_param param(QYNET_SPLIT_TF);
  split_tf_layer_param_t& s = param.layer_param_u.split_tf_layer_param;
  // shape_dim and split_num are set to 0 because no input shape and no fixed part sizes are given
  // to this builder. The number of parts is carried by the length of outs instead, so three output
  // names give three parts while split_num stays 0.
  s.shape_dim = 0;
  s.axis = axis;
  s.split_num = 0;
  // in and size_name are turned into std::string here and must not be null. The data is input 0
  // and the sizes are input 1.
  qycompiler_net_inf_common<std::string>(QYNET_SPLIT_TF, {in, size_name}, outs, net, &param);
}

}  // namespace qycompiler

using namespace qycompiler;

namespace {

// Runs body(net, name) for an exported builder whose names are all checked.
template <typename F>
auto shape_entry(void* handle, const char* entry, F&& body) -> decltype(body(nullptr)) {
  // The handle is resolved by flat_net inside the callable given to flat_call, so that step and
  // the body both run under flat_call. body receives just the net. The return type is taken from
  // an unevaluated body(nullptr), which is never executed: it gives void for most entries and bool
  // for the constant layer.
  return flat_call(entry, [&] { return body(flat_net(handle, entry)); });
}

// The label is always "name", so a message built from it tells the entry but not which of several
// names was at fault.
const char* name_arg(const char* s, const char* entry) { return flat_string(s, "name", entry); }

}  // namespace

extern "C" {

// Adds the layer that yields the shape of a tensor. The exported form has no data type parameter,
// and the input is described as FP32. add_number_like_layer_v2 uses this entry as its first step.
void add_shape_ref_layer(void* handle, const char* in_name, const int* in_shape, int in_dims,
                         const char* out_name) {
  // The entry name is kept in a variable because the checks run inside the lambda, where __func__
  // would name the lambda's call operator and not this function. The other entries here follow the
  // same pattern, so a renamed or copied entry needs its string changed too.
  const char* e = "add_shape_ref_layer";
  shape_entry(handle, e, [&](qycompiler_net* net) {
    qycompiler_net_inf_shape_ref(name_arg(in_name, e), in_shape, in_dims, DTYPE_FP32,
                                 name_arg(out_name, e), net, false);
  });
}

// The input is described as FP32. If in_name is already a coefficient of the graph, the builder
// makes a constant scalar and no rank layer.
void add_rank_layer(void* handle, const char* in_name, const int* in_shape, int in_dims,
                    const char* out_name) {
  const char* e = "add_rank_layer";
  shape_entry(handle, e, [&](qycompiler_net* net) {
    qycompiler_net_inf_rank(name_arg(in_name, e), in_shape, in_dims, DTYPE_FP32,
                            name_arg(out_name, e), net);
  });
}

// The caller's shape and dims describe in_name only; shape_name and out_name are passed on as
// names. The input type is fixed to FP32.
void add_shape_assign_layer(void* handle, const char* in_name, const int* in_shape, int in_dims,
                            const char* shape_name, const char* out_name) {
  const char* e = "add_shape_assign_layer";
  shape_entry(handle, e, [&](qycompiler_net* net) {
    qycompiler_net_inf_shape_assign(name_arg(in_name, e), in_shape, in_dims, DTYPE_FP32,
                                    name_arg(shape_name, e), name_arg(out_name, e), net);
  });
}

// Only out_name goes through name_arg here. The input array is checked by name_array in the
// builder, so a failure on an input name reports the builder's name and not this entry's.
void add_shape_addn_layer(void* handle, const char* const* in_names, int in_num,
                          const char* out_name) {
  const char* e = "add_shape_addn_layer";
  shape_entry(handle, e, [&](qycompiler_net* net) {
    qycompiler_net_inf_shape_addn(in_names, in_num, name_arg(out_name, e), net);
  });
}

// order and order_num are passed on raw, and the builder runs them through flat_ints with its
// limit of 8.
void add_shape_reorder_layer(void* handle, const char* in_name, const int* order, int order_num,
                             const char* out_name) {
  const char* e = "add_shape_reorder_layer";
  shape_entry(handle, e, [&](qycompiler_net* net) {
    qycompiler_net_inf_shape_reorder(name_arg(in_name, e), order, order_num, name_arg(out_name, e),
                                     net);
  });
}

// The two operand names are checked separately and keep their order, in0 before in1.
void add_shape_op_layer(void* handle, const char* in0_name, const char* in1_name, int binary_op,
                        const char* out_name) {
  const char* e = "add_shape_op_layer";
  shape_entry(handle, e, [&](qycompiler_net* net) {
    qycompiler_net_inf_shape_op(name_arg(in0_name, e), name_arg(in1_name, e), binary_op,
                                name_arg(out_name, e), net);
  });
}

// The general form of the pack entry. As with add_shape_addn_layer, the input names are checked
// one by one in the builder.
void add_shape_pack_layer_v2(void* handle, const char* const* in_names, int in_num, int axis,
                             const char* out_name) {
  const char* e = "add_shape_pack_layer_v2";
  shape_entry(handle, e, [&](qycompiler_net* net) {
    qycompiler_net_inf_shape_pack(in_names, in_num, axis, name_arg(out_name, e), net);
  });
}

void add_shape_pack_layer(void* handle, const char* const* in_names, int in_num,
                          const char* out_name) {
  // The older form packs along axis 0. Since it forwards to the v2 entry, a failure reported from
  // there names add_shape_pack_layer_v2.
  add_shape_pack_layer_v2(handle, in_names, in_num, 0, out_name);
}

// Stores INT32 values as a coefficient and returns the bool that qycompiler_net_inf_coeff_layer
// gives. shape_entry passes it through because its return type follows the body's.
bool add_shape_const_layer_v2(void* handle, const int* data, const int* shape, int dims,
                              const char* out_name) {
  const char* e = "add_shape_const_layer_v2";
  return shape_entry(handle, e, [&](qycompiler_net* net) {
    // This entry takes data before shape while the coefficient builder takes shape before data.
    // Both are const int pointers, so exchanging them here would compile.
    return qycompiler_net_inf_coeff_layer(name_arg(out_name, e), shape, data, dims, DTYPE_INT32,
                                          net);
  });
}

bool add_shape_const_layer(void* handle, const int* data, int len, const char* out_name) {
  // A flat list is a one-dimensional constant: len 3 gives shape {3} with 1 dim. The local array
  // only has to live until the v2 call returns.
  const int shape[1] = {len};
  return add_shape_const_layer_v2(handle, data, shape, 1, out_name);
}

// The widest of the three slice entries, and the one the other two end in. It reuses the general
// strided-slice builder instead of a shape-specific one.
void add_shape_slice_layer_v3(void* handle, const char* in_name, const int* begin, const int* end,
                              const int* stride, int num, int begin_mask, int end_mask,
                              int shrink_axis_mask, int new_axis_mask, int ellipsis_mask,
                              const char* out_name) {
  const char* e = "add_shape_slice_layer_v3";
  shape_entry(handle, e, [&](qycompiler_net* net) {
    // The null pointer and -1 after the input name mean that no shape is given for it, as it is a
    // run-time shape tensor. Input and output types are both INT32, in contrast to the FP32 that
    // entries with a described input use.
    qycompiler_net_inf_stride_slice(name_arg(in_name, e), nullptr, -1, name_arg(out_name, e), begin,
                                    end, stride, num, begin_mask, end_mask, shrink_axis_mask,
                                    new_axis_mask, ellipsis_mask, net, DTYPE_INT32, DTYPE_INT32);
  });
}

void add_shape_slice_layer_v2(void* handle, const char* in_name, const int* begin, const int* end,
                              const int* stride, int num, int begin_mask, int end_mask,
                              int shrink_axis_mask, const char* out_name) {
  // The two zeros are new_axis_mask and ellipsis_mask, in that order, so neither feature can be
  // requested through this form.
  add_shape_slice_layer_v3(handle, in_name, begin, end, stride, num, begin_mask, end_mask,
                           shrink_axis_mask, 0, 0, out_name);
}

void add_shape_slice_layer(void* handle, const char* in_name, int begin, int end, int stride,
                           const char* out_name) {
  // The by-value parameters serve as arrays of one element, so num has to be 1. begin 1, end 3 and
  // stride 1 become {1}, {3} and {1}. The three zeros clear begin_mask, end_mask and
  // shrink_axis_mask. The addresses are valid until this call returns.
  add_shape_slice_layer_v2(handle, in_name, &begin, &end, &stride, 1, 0, 0, 0, out_name);
}

// The parameters come in the order start, delta, limit, matching the builder, with the step ahead
// of the end.
void add_shape_range_layer(void* handle, const char* start_name, const char* delta_name,
                           const char* limit_name, const char* out_name) {
  const char* e = "add_shape_range_layer";
  shape_entry(handle, e, [&](qycompiler_net* net) {
    qycompiler_net_inf_shape_range(name_arg(start_name, e), name_arg(delta_name, e),
                                   name_arg(limit_name, e), name_arg(out_name, e), net);
  });
}

// For repeat counts known now. tile_coeff must not be null, which the builder asserts before it
// reads the array.
void add_shape_tile_layer(void* handle, const char* in_name, const int* tile_coeff, int num,
                          const char* out_name) {
  const char* e = "add_shape_tile_layer";
  shape_entry(handle, e, [&](qycompiler_net* net) {
    qycompiler_net_inf_shape_tile(name_arg(in_name, e), tile_coeff, num, name_arg(out_name, e),
                                  net);
  });
}

// For repeat counts that are known only at run time: tile_name becomes a second input.
void add_shape_tile_layer_v2(void* handle, const char* in_name, const char* tile_name,
                             const char* out_name) {
  const char* e = "add_shape_tile_layer_v2";
  shape_entry(handle, e, [&](qycompiler_net* net) {
    // No layer_param is passed, so no fixed coefficients are given. The same layer type thus has
    // two forms, told apart by one input or two.
    qycompiler_net_inf_common<const char*>(QYNET_SHAPE_TILE,
                                           {name_arg(in_name, e), name_arg(tile_name, e)},
                                           {name_arg(out_name, e)}, net);
  });
}

// axis is forwarded as given and reaches the record without a range check in the entry or the
// builder.
void add_shape_reverse_layer(void* handle, const char* in_name, int axis, const char* out_name) {
  const char* e = "add_shape_reverse_layer";
  shape_entry(handle, e, [&](qycompiler_net* net) {
    qycompiler_net_inf_shape_reverse(name_arg(in_name, e), axis, name_arg(out_name, e), net);
  });
}

// axis comes before ndims here and in the builder; both are plain ints, so exchanging them would
// go unnoticed by the compiler.
void add_shape_expand_ndims_layer(void* handle, const char* in_name, int axis, int ndims,
                                  const char* out_name) {
  const char* e = "add_shape_expand_ndims_layer";
  shape_entry(handle, e, [&](qycompiler_net* net) {
    qycompiler_net_inf_shape_expand_ndims(name_arg(in_name, e), axis, ndims, name_arg(out_name, e),
                                          net);
  });
}

// dtype is the type of the output. The type of the input is not asked for.
void add_shape_cast_layer(void* handle, const char* in_name, const char* out_name,
                          DATA_TYPE_T dtype) {
  const char* e = "add_shape_cast_layer";
  shape_entry(handle, e, [&](qycompiler_net* net) {
    qycompiler_net_inf_shape_cast(name_arg(in_name, e), name_arg(out_name, e), dtype, net);
  });
}

// shape_name is the tensor that holds the target shape and comes between the input and the output.
void add_shape_reshape_layer(void* handle, const char* in_name, const char* shape_name,
                             const char* out_name) {
  const char* e = "add_shape_reshape_layer";
  shape_entry(handle, e, [&](qycompiler_net* net) {
    qycompiler_net_inf_shape_reshape(name_arg(in_name, e), name_arg(shape_name, e),
                                     name_arg(out_name, e), net);
  });
}

void add_shape_reduce_layer(void* handle, const char* in_name, const int* axis_list, int axis_num,
                            int keep_dims, int reduce_method, const char* out_name) {
  const char* e = "add_shape_reduce_layer";
  shape_entry(handle, e, [&](qycompiler_net* net) {
    // The exported form has no scale parameter and passes the neutral factor 1.0f. The axis list
    // is checked by flat_ints in the builder.
    qycompiler_net_inf_shape_reduce(name_arg(in_name, e), axis_list, axis_num, keep_dims,
                                    reduce_method, name_arg(out_name, e), net, 1.0f);
  });
}

// method follows out_name here, whereas the other entries that take settings mostly place them
// before the output name.
void add_shape_active_layer(void* handle, const char* in_name, const char* out_name, int method) {
  const char* e = "add_shape_active_layer";
  shape_entry(handle, e, [&](qycompiler_net* net) {
    qycompiler_net_inf_shape_active(name_arg(in_name, e), name_arg(out_name, e), method, net);
  });
}

// Describes the input as FP32. A negative in_dims fails the builder's assertion, and the crop
// amounts are read from crop_name at run time.
void add_ref_crop_layer(void* handle, const char* in_name, const int* in_shape, int in_dims,
                        const char* crop_name, const char* out_name) {
  const char* e = "add_ref_crop_layer";
  shape_entry(handle, e, [&](qycompiler_net* net) {
    qycompiler_net_inf_ref_crop(name_arg(in_name, e), in_shape, in_dims, DTYPE_FP32,
                                name_arg(crop_name, e), name_arg(out_name, e), net);
  });
}

// The input is described as FP32 and pad_value is a float. The pad amounts come from pad_name,
// while pad_mode and pad_value are fixed when the layer is added.
void add_ref_pad_layer(void* handle, const char* in_name, const int* in_shape, int in_dims,
                       const char* pad_name, int pad_mode, float pad_value, const char* out_name) {
  const char* e = "add_ref_pad_layer";
  shape_entry(handle, e, [&](qycompiler_net* net) {
    qycompiler_net_inf_ref_pad(name_arg(in_name, e), in_shape, in_dims, DTYPE_FP32,
                               name_arg(pad_name, e), pad_mode, pad_value, name_arg(out_name, e),
                               net);
  });
}

// The caller gives a byte count and the element type is derived from it: 4 bytes are labelled FP32
// and 1 byte UINT8. An INT32 fill would be labelled FP32 here, so a caller who needs another type
// uses the v2 entry.
void add_constant_fill_layer(void* handle, const char* shape_name, const char* out_name,
                             const void* value, int type_len) {
  const char* e = "add_constant_fill_layer";
  shape_entry(handle, e, [&](qycompiler_net* net) {
    qycompiler_net_inf_constant_fill(name_arg(shape_name, e), name_arg(out_name, e), value,
                                     type_len, type_len == 4 ? DTYPE_FP32 : DTYPE_UINT8, net);
  });
}

// Here the type is given and the length is derived with get_type_len, so the two agree in the
// record. A type longer than 4 bytes fails the length check in qycompiler_net_inf_constant_fill.
void add_constant_fill_layer_v2(void* handle, const char* shape_name, const char* out_name,
                                const void* value, DATA_TYPE_T dtype) {
  const char* e = "add_constant_fill_layer_v2";
  shape_entry(handle, e, [&](qycompiler_net* net) {
    qycompiler_net_inf_constant_fill(name_arg(shape_name, e), name_arg(out_name, e), value,
                                     get_type_len(dtype), dtype, net);
  });
}

// Makes a tensor of the same shape as the input, filled with one value, from two layers: a shape
// reference on the input and a constant fill that reads its result.
void add_number_like_layer_v2(void* handle, const char* in_name, const int* in_shape, int in_dims,
                              const char* out_name, const void* value, DATA_TYPE_T dtype) {
  const char* e = "add_number_like_layer_v2";
  // This outer flat_call covers the name check and the string building. The two entries called
  // inside it resolve the handle and run under flat_call again on their own, so a failure in them
  // is reported under their names.
  flat_call(e, [&] {
    // The intermediate tensor is named after the input: "x" gives "x@shape". name_arg runs before
    // the std::string is made, because a std::string must not be built from a null pointer.
    const std::string shape_name = std::string(name_arg(in_name, e)) + "@shape";
    // The shape layer has to be added first, since the fill refers to its output by name.
    // shape_name stays alive across both calls, so the two c_str pointers remain valid.
    add_shape_ref_layer(handle, in_name, in_shape, in_dims, shape_name.c_str());
    add_constant_fill_layer_v2(handle, shape_name.c_str(), out_name, value, dtype);
  });
}

void add_number_like_layer(void* handle, const char* in_name, const int* in_shape, int in_dims,
                           const char* out_name, float value) {
  // The address of the by-value parameter is handed on as raw bytes, and DTYPE_FP32 has to match
  // the float type of value.
  add_number_like_layer_v2(handle, in_name, in_shape, in_dims, out_name, &value, DTYPE_FP32);
}

}  // extern "C"
