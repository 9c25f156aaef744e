// By-name builders: every tensor is named only. Each builder fills one
// zero-initialised record and makes one call of the generic adder, which
// binds inputs to existing tensors and leaves shapes to tensor inference.
#include "qycompiler_if_lite.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "qycompiler.h"
#include "qycompiler_builder_args.h"
#include "qycompiler_if.h"
#include "qycompiler_if_guard.h"
#include "qycompiler_if_internal.h"
#include "qycompiler_if_shape.h"
#include "qycompiler_log.h"
#include "qycompiler_net.h"
#include "qycompiler_net_interface.h"
#include "qycompiler_net_interface_shape.h"
#include "qyfunc/qyfunc.h"
#include "qylog.h"

namespace qycompiler {

namespace {

using names_t = std::vector<std::string>;

// The names of a layer's inputs or outputs, from a list or a caller's
// array; checked and copied inside the entry's guard, in the layer's order.
class name_list {
 public:
  // The list is viewed, not copied: its backing array lives until the end of the full expression
  // that wrote the braces. A name_list built this way must therefore be used within the call it is
  // passed to and not be stored.
  name_list(std::initializer_list<const char*> names) : list_(names) {}
  // Takes the pointer and count as given. Nothing is checked here because the arguments of a
  // builder are evaluated before flat_call is entered; resolve does the checking later, under the
  // guard.
  name_list(const char* const* names, int n) : array_(names), n_(n), from_array_(true) {}

  // Turns either form into owned strings, so the caller's character arrays need not outlive the
  // call. The order is kept, since inputs and outputs are told apart by position. A null name
  // fails in flat_string with the entry's name.
  names_t resolve(const char* entry) const {
    names_t out;
    if (!from_array_) {
      for (const char* n : list_) out.emplace_back(flat_string(n, "tensor name", entry));
      return out;
    }
    // A null array is accepted only together with a count of 0, which yields an empty list. The
    // check stands before the loop because the loop reads array_[0] to array_[n_ - 1].
    QY_ASSERT(n_ >= 0 && (n_ == 0 || array_ != nullptr), "%s: %d names at %p", entry, n_,
              static_cast<const void*>(array_));
    for (int i = 0; i < n_; ++i) out.emplace_back(flat_string(array_[i], "tensor name", entry));
    return out;
  }

 private:
  std::initializer_list<const char*> list_;
  const char* const* array_ = nullptr;
  int n_ = 0;
  // Tells the two forms apart. The count cannot do so, because an array form with n_ of 0 is legal
  // and must not fall back to list_.
  bool from_array_ = false;
};

// One layer through the generic adder; a null record means no parameters.
void add_named_layer(void* handle, const char* entry, layer_type type, const name_list& ins,
                     const name_list& outs, layer_param* param = nullptr) {
  // Most entries have no other guard, so this one covers the copying of names and the adder
  // itself. For an entry that already runs in flat_call the guards nest, and current_flat_entry
  // keeps the outermost name.
  flat_call(entry, [&] {
    // C++ does not fix the order in which these arguments are evaluated. With both a null name and
    // a bad handle, either message may come first.
    qycompiler_net_inf_common<std::string>(type, ins.resolve(entry), outs.resolve(entry),
                                           flat_net(handle, entry), param);
  });
}

// The write-type tensor-array operations mark their first record word.
void add_ta_write_kind(void* handle, const char* entry, layer_type type, const name_list& ins,
                       const char* out) {
  // The other fields keep the zero the record starts with. The write, scatter and split entries go
  // through here; read, gather, concat and size pass no record.
  layer_param param(type);
  param.layer_param_u.ta_write_param.writes = 1;
  add_named_layer(handle, entry, type, ins, {out}, &param);
}

// Has no guard of its own, so it is called inside an entry's flat_call body.
NetGraph* graph_of(void* handle, const char* entry) {
  return flat_net(handle, entry)->get_net_graph();
}

// An unknown name is logged and changes nothing; returns whether it was set.
bool set_input_description(NetGraph* graph, const char* name, const qy_user_tensor_t* tensor,
                           const char* entry) {
  // The name and the description are checked before the lookup, so a null description fails even
  // for a tensor the net does not have.
  flat_string(name, "tensor name", entry);
  QY_ASSERT(tensor != nullptr, "%s: the tensor description is null", entry);
  // The lookup comes before the shape check, so the shape given for an unknown name is never
  // examined. The result lets the caller skip its own later steps, such as attaching data.
  if (graph->get_tensor_by_name(name) == nullptr) {
    QYLOG(1) << "tensor '" << name << "' not existed!";
    return false;
  }
  flat_check_shape(tensor->shape, tensor->dims, entry, name, "input", name);
  graph->set_user_tensor_info(name, tensor);
  return true;
}

}  // namespace

// Inserts ndims axes of extent 1 at position axis. The einsum lowering relies on this: a tensor
// [c, d] with axis 0 and ndims 2 becomes [1, 1, c, d], which then broadcasts against [a, b, c, 1].
void qy_add_expand_ndims_layer(void* handle, const char* in, const char* out, int axis, int ndims) {
  const char* e = "qy_add_expand_ndims_layer";
  layer_param param(QYNET_EXPAND_DIM);
  param.layer_param_u.expand_dim_param.axis = axis;
  param.layer_param_u.expand_dim_param.ndims = ndims;
  add_named_layer(handle, e, QYNET_EXPAND_DIM, {in}, {out}, &param);
}

void qy_add_transpose_layer(void* handle, const char* in, const char* out, const int* order,
                            int n) {
  const char* e = "qy_add_transpose_layer";
  // The guard starts here, earlier than in the simpler builders, because flat_ints returns a
  // vector and its allocation may throw. add_named_layer then opens a nested guard under the same
  // entry name.
  flat_call(e, [&] {
    const std::vector<int> values = flat_ints(order, n, 8, "order", e);
    layer_param param(QYNET_TRANSPOSE);
    // Only the first n entries are written; the rest of the order array stays zero.
    for (int i = 0; i < n; ++i) param.layer_param_u.transpose_param.order[i] = values[i];
    add_named_layer(handle, e, QYNET_TRANSPOSE, {in}, {out}, &param);
  });
}

// Reduces over the listed axes. With keep_dims false those axes disappear, so axis numbers used by
// a following layer must be counted on the shorter shape: [a, b, c, d, e, f] summed over axis 1
// leaves e at axis 3, not 4.
void qy_add_reduce_layer(void* handle, const char* in, const char* out, QyReduceType method,
                         const int* axes, int axis_num, bool keep_dims, DATA_TYPE_T out_dtype) {
  const char* e = "qy_add_reduce_layer";
  flat_call(e, [&] {
    const std::vector<int> values = flat_ints(axes, axis_num, 8, "axes", e);
    layer_param param(QYNET_REDUCE_FULL);
    reduce_full_layer_param& r = param.layer_param_u.reduce_full_param;
    // The record holds the flag as a number, so the bool is written as exactly 1 or 0.
    r.keep_dims = keep_dims ? 1 : 0;
    r.reduce_method = method;
    r.axis_num = axis_num;
    for (int i = 0; i < axis_num; ++i) r.axis_list[i] = values[i];
    r.out_dtype = out_dtype;
    add_named_layer(handle, e, QYNET_REDUCE_FULL, {in}, {out}, &param);
  });
}

// The transpose flags are stored in the record instead of adding transpose layers. The einsum
// lowering passes false for both and adds its own transpose step where one is needed.
void qy_add_batch_matmul_layer(void* handle, const char* left, const char* right, const char* out,
                               bool left_transposed, bool right_transposed) {
  const char* e = "qy_add_batch_matmul_layer";
  layer_param param(QYNET_BATCH_MATMUL);
  param.layer_param_u.batch_matmul_param.L_trans = left_transposed ? 1 : 0;
  param.layer_param_u.batch_matmul_param.R_trans = right_transposed ? 1 : 0;
  add_named_layer(handle, e, QYNET_BATCH_MATMUL, {left, right}, {out}, &param);
}

}  // namespace qycompiler

using namespace qycompiler;

extern "C" {

// ---- control

void qy_add_const_tensor(void* handle, const char* name, const int* shape, int dims,
                         DATA_TYPE_T dtype, const void* data) {
  const char* e = "qy_add_const_tensor";
  // A constant carries a shape and data, which the by-name adder does not take, so this entry
  // calls the coefficient builder directly and needs its own guard.
  flat_call(e, [&] {
    qycompiler_net_inf_coeff_layer(flat_string(name, "tensor name", e), shape, data, dims, dtype,
                                   flat_net(handle, e));
  });
}

void qy_set_input_param(void* handle, const char* name, const qy_user_tensor_t* tensor) {
  const char* e = "qy_set_input_param";
  // The result is dropped: for an unknown name the log line is the whole effect, and the caller is
  // not told.
  flat_call(e, [&] { set_input_description(graph_of(handle, e), name, tensor, e); });
}

void qy_set_input_param_and_data(void* handle, const char* name, const qy_user_tensor_t* tensor,
                                 const void* data) {
  const char* e = "qy_set_input_param_and_data";
  flat_call(e, [&] {
    NetGraph* graph = graph_of(handle, e);
    // An unknown tensor ends the call here, before the data pointer is looked at. Null data is
    // therefore an error only for a tensor that exists.
    if (!set_input_description(graph, name, tensor, e)) return;
    QY_ASSERT(data != nullptr, "%s: the data of tensor '%s' is null", e, name);
    graph->set_user_tensor_data(name, data);
  });
}

void qy_get_tensor_info(void* handle, const char* name, qy_user_tensor_t* tensor) {
  const char* e = "qy_get_tensor_info";
  flat_call(e, [&] {
    NetGraph* graph = graph_of(handle, e);
    QY_ASSERT(tensor != nullptr, "%s: the tensor description is null", e);
    graph->get_user_tensor_info(flat_string(name, "tensor name", e), tensor);
  });
}

namespace {

// Shared by both reference entries. A negative elem_num means that no count was given and selects
// the set_ref_data overload without one; 0 is a real count and is passed on.
void add_ref_data(void* handle, const char* name, const void* data, int64_t elem_num,
                  const char* e) {
  flat_call(e, [&] {
    const std::string tensor = flat_string(name, "tensor name", e);
    // Runs before the data is attached, so reference data for a name the net does not have is
    // reported instead of being stored unread.
    flat_reference_name(handle, tensor, "reference", e);
    if (elem_num < 0) {
      flat_handle(handle, e)->set_ref_data(tensor.c_str(), data);
    } else {
      flat_handle(handle, e)->set_ref_data(tensor.c_str(), data, elem_num);
    }
  });
}

}  // namespace

void qy_add_ref_data(void* handle, const char* name, const void* data) {
  // The -1 is the marker for a missing count, not a length.
  add_ref_data(handle, name, data, -1, "qy_add_ref_data");
}

void qy_add_ref_data_with_elem_num(void* handle, const char* name, const void* data,
                                   int64_t elem_num) {
  const char* e = "qy_add_ref_data_with_elem_num";
  // A negative count must be refused before add_ref_data, which would take it as no count given
  // and drop the caller's number. This check precedes the null check of the name, hence the empty
  // string used in its message.
  flat_call(e, [&] {
    QY_ASSERT(elem_num >= 0, "%s: element count %lld of tensor '%s' is negative", e,
              static_cast<long long>(elem_num), name != nullptr ? name : "");
  });
  add_ref_data(handle, name, data, elem_num, e);
}

void qy_set_ref_data_layout(void* handle, const char* name, const int* shape, const int* order,
                            int dims, DATA_TYPE_T dtype) {
  const char* e = "qy_set_ref_data_layout";
  flat_call(e, [&] {
    const std::string tensor = flat_string(name, "tensor name", e);
    QY_ASSERT(dims > 0 && dims <= 8 && shape != nullptr && order != nullptr,
              "%s: tensor '%s': a layout of %d dimensions", e, tensor.c_str(), dims);
    // One counter per dimension, used to prove that order is a permutation. For 3 dimensions {2,
    // 0, 1} passes, while {0, 0, 1} fails at i = 1 because entry 0 was already counted.
    std::vector<int> seen(static_cast<size_t>(dims), 0);
    for (int i = 0; i < dims; ++i) {
      // The order of the conditions matters: the range tests come first, so that seen is indexed
      // only with values from 0 to dims - 1.
      QY_ASSERT(order[i] >= 0 && order[i] < dims && seen[order[i]]++ == 0,
                "%s: tensor '%s': order is no permutation of %d dimensions", e, tensor.c_str(),
                dims);
      QY_ASSERT(shape[i] >= 0, "%s: tensor '%s': dimension %d is %d", e, tensor.c_str(), i,
                shape[i]);
    }
    // The reference is rearranged by this shape: its count must be one.
    flat_check_shape(shape, dims, e, tensor.c_str(), "reference", tensor);
    // The element type must have a byte size, as the size of the reference data in bytes depends
    // on it.
    QY_ASSERT(get_type_len(dtype) > 0, "%s: tensor '%s': element type %d has no size", e,
              tensor.c_str(), static_cast<int>(dtype));
    // Shape and order are passed as vectors built from the caller's arrays, so the graph is never
    // handed the arrays themselves.
    graph_of(handle, e)->set_ref_layout(tensor, std::vector<int>(shape, shape + dims),
                                        std::vector<int>(order, order + dims), dtype);
  });
}

void qy_set_ref_data_release(void* handle, void (*release)(const void* data, void* context),
                             void* context) {
  const char* e = "qy_set_ref_data_release";
  flat_call(e, [&] { graph_of(handle, e)->set_ref_release(release, context); });
}

void qy_disable_output(void* handle, const char* name) {
  const char* e = "qy_disable_output";
  flat_call(e, [&] { graph_of(handle, e)->disable_output(flat_string(name, "tensor name", e)); });
}

void set_io_dtype(void* handle, const char* name, DATA_TYPE_T dtype, float scale) {
  const char* e = "set_io_dtype";
  flat_call(e, [&] {
    graph_of(handle, e)->set_io_dtype(flat_string(name, "tensor name", e), dtype, scale,
                                      DTYPE_UNKNOWN);
  });
}

void qy_set_current_layer_tag(void* handle, const char* tag1, const char* tag2) {
  const char* e = "qy_set_current_layer_tag";
  flat_call(e, [&] {
    // Either tag may be null and is then passed as an empty string, so a caller can give just one
    // of the two.
    graph_of(handle, e)->set_current_layer_tag(tag1 != nullptr ? tag1 : "",
                                               tag2 != nullptr ? tag2 : "");
  });
}

void qy_set_log_level(int level) {
  // The level is set first: the second call takes no argument, so it can only pick up a level that
  // is already in place.
  qylog::set_v(level);
  QYFunc::follow_log_level_in_backend();
}

// ---- control flow and tensor arrays

void qy_add_tensor_array(void* handle, const char* size, const char* handle_out,
                         const char* flow_out, DATA_TYPE_T dtype, const int* elem_shape,
                         int elem_dims, int clear_after_read, int dynamic_size,
                         int elem_identical) {
  const char* e = "qy_add_tensor_array";
  // The element shape has eight entries.
  QY_ASSERT(elem_dims <= 8, "%s: elem_dims %d, at most 8", e, elem_dims);
  // The outputs of this layer are positional: the array handle comes first and the flow value
  // second.
  layer_param param(QYNET_TENSOR_ARRAY);
  tensor_array_layer_param& ta = param.layer_param_u.tensor_array_param;
  ta.dtype = dtype;
  // The shape is optional. Without it the entries stay zero while elem_dims is still recorded. A
  // negative elem_dims copies nothing either, because the loop does not run, and is stored as
  // given.
  if (elem_shape != nullptr) {
    for (int i = 0; i < elem_dims; ++i) ta.elem_shape[i] = elem_shape[i];
  }
  ta.elem_dims = elem_dims;
  ta.clear_after_read = clear_after_read;
  ta.dynamic_size = dynamic_size;
  ta.elem_identical = elem_identical;
  add_named_layer(handle, e, QYNET_TENSOR_ARRAY, {size}, {handle_out, flow_out}, &param);
}

void qy_add_ta_size_layer(void* handle, const char* a, const char* b, const char* out) {
  const char* e = "qy_add_ta_size_layer";
  add_named_layer(handle, e, QYNET_TA_SIZE, {a, b}, {out});
}

void qy_add_ta_read_layer(void* handle, const char* a, const char* b, const char* c,
                          const char* out) {
  const char* e = "qy_add_ta_read_layer";
  add_named_layer(handle, e, QYNET_TA_READ, {a, b, c}, {out});
}

void qy_add_ta_write_layer(void* handle, const char* a, const char* b, const char* c, const char* d,
                           const char* out) {
  // Goes through add_ta_write_kind so that the record carries its write mark; calling
  // add_named_layer directly would leave out the record altogether.
  add_ta_write_kind(handle, "qy_add_ta_write_layer", QYNET_TA_WRITE, {a, b, c, d}, out);
}

void qy_add_ta_gather_layer(void* handle, const char* a, const char* b, const char* c,
                            const char* out) {
  const char* e = "qy_add_ta_gather_layer";
  add_named_layer(handle, e, QYNET_TA_GATHER, {a, b, c}, {out});
}

void qy_add_ta_concat_layer(void* handle, const char* a, const char* b, const char* out) {
  const char* e = "qy_add_ta_concat_layer";
  add_named_layer(handle, e, QYNET_TA_CONCAT, {a, b}, {out});
}

void qy_add_ta_scatter_layer(void* handle, const char* a, const char* b, const char* c,
                             const char* d, const char* out) {
  add_ta_write_kind(handle, "qy_add_ta_scatter_layer", QYNET_TA_SCATTER, {a, b, c, d}, out);
}

void qy_add_ta_split_layer(void* handle, const char* a, const char* b, const char* c, const char* d,
                           const char* out) {
  add_ta_write_kind(handle, "qy_add_ta_split_layer", QYNET_TA_SPLIT, {a, b, c, d}, out);
}

void qy_add_switch_layer(void* handle, const char* predicate, const char* data,
                         const char* false_out, const char* true_out) {
  const char* e = "qy_add_switch_layer";
  // The layer takes the data first and the predicate second, the reverse of this entry's
  // parameters. The false branch is output 0 and the true branch output 1; swapping either pair
  // would still build a net, but route the data wrongly.
  add_named_layer(handle, e, QYNET_SWITCH, {data, predicate}, {false_out, true_out});
}

void qy_add_merge_layer(void* handle, int n, const char* const* ins, const char* out) {
  const char* e = "qy_add_merge_layer";
  // The inputs come as a caller's array, so their number is known only at run time. name_list
  // checks the count and each name once the guard is active.
  add_named_layer(handle, e, QYNET_MERGE, name_list(ins, n), {out});
}

void qy_add_enter_layer(void* handle, const char* in, const char* out, bool is_constant) {
  const char* e = "qy_add_enter_layer";
  layer_param param(QYNET_ENTER);
  param.layer_param_u.enter_param.is_constant = is_constant ? 1 : 0;
  add_named_layer(handle, e, QYNET_ENTER, {in}, {out}, &param);
}

void qy_add_identity_layer(void* handle, const char* in, const char* out) {
  const char* e = "qy_add_identity_layer";
  flat_call(e, [&] {
    // Uses the dedicated identity builder instead of the generic adder, so both names are checked
    // here and not by name_list.
    qycompiler_net_inf_identity(flat_string(in, "input name", e),
                                flat_string(out, "output name", e), flat_net(handle, e));
  });
}

void qy_add_host2device_layer(void* handle, const char* in, const char* out) {
  const char* e = "qy_add_host2device_layer";
  add_named_layer(handle, e, QYNET_HOST2DEVICE, {in}, {out});
}

void qy_add_device2host_layer(void* handle, const char* in, const char* out) {
  const char* e = "qy_add_device2host_layer";
  add_named_layer(handle, e, QYNET_DEVICE2HOST, {in}, {out});
}

void qy_add_sequence_gen_layer(void* handle, const char* in, const char* out,
                               bool output_is_float) {
  const char* e = "qy_add_sequence_gen_layer";
  layer_param param(QYNET_SEQUENCE_GEN);
  param.layer_param_u.sequence_gen_param.output_is_float = output_is_float ? 1 : 0;
  add_named_layer(handle, e, QYNET_SEQUENCE_GEN, {in}, {out}, &param);
}

// ---- layers

void qy_add_slice_layer_v2(void* handle, const char* in, const char* begin, const char* size,
                           const char* out, int slice_mask) {
  const char* e = "qy_add_slice_layer_v2";
  flat_call(e, [&] {
    // Begin and size are tensors and may be computed in the net; only the mask is fixed at build
    // time. The temporary name lists are resolved within this expression, while their braced
    // arrays are still alive.
    qycompiler_net_inf_sizeslice(name_list{in, begin, size}.resolve(e), name_list{out}.resolve(e),
                                 static_cast<unsigned>(slice_mask), flat_net(handle, e));
  });
}

void qy_add_slice_layer(void* handle, const char* in, const char* begin, const char* size,
                        const char* out) {
  // A mask of 0 sets no bits. Errors carry the name of the v2 entry, since this wrapper opens no
  // guard.
  qy_add_slice_layer_v2(handle, in, begin, size, out, 0);
}

void qy_add_stride_slice_layer(void* handle, const char* in, const char* begin, const char* end,
                               const char* stride, const char* out, int begin_mask, int end_mask,
                               int ellipsis_mask, int new_axis_mask, int shrink_axis_mask) {
  const char* e = "qy_add_stride_slice_layer";
  layer_param param(QYNET_STRIDESLICE);
  // The four inputs are bound by position as data, begin, end and stride. The masks are stored as
  // given, and their fields are not in the order of the parameters, so check each name when
  // editing.
  stride_slice_layer_param& s = param.layer_param_u.stride_slice_param;
  s.begin_mask = begin_mask;
  s.end_mask = end_mask;
  s.shrink_axis_mask = shrink_axis_mask;
  s.new_axis_mask = new_axis_mask;
  s.ellipsis_mask = ellipsis_mask;
  add_named_layer(handle, e, QYNET_STRIDESLICE, {in, begin, end, stride}, {out}, &param);
}

void qy_add_topk_layer(void* handle, const char* in, const char* k, const char* values_out,
                       const char* indices_out, int dim, int descending) {
  const char* e = "qy_add_topk_layer";
  layer_param param(QYNET_TOPK);
  param.layer_param_u.topk_param.dim = dim;
  // Any nonzero value counts as descending and is stored as 1. Values are output 0 and indices
  // output 1.
  param.layer_param_u.topk_param.descending = descending != 0 ? 1 : 0;
  add_named_layer(handle, e, QYNET_TOPK, {in, k}, {values_out, indices_out}, &param);
}

void qy_add_pad_layer(void* handle, const char* in, const char* paddings, const char* out,
                      int pad_mode, float pad_val) {
  const char* e = "qy_add_pad_layer";
  layer_param param(QYNET_PAD);
  // The amounts of padding come from the paddings tensor; the record holds only the mode and the
  // fill value.
  param.layer_param_u.pad_param.pad_val = pad_val;
  param.layer_param_u.pad_param.pad_mode = pad_mode;
  add_named_layer(handle, e, QYNET_PAD, {in, paddings}, {out}, &param);
}

void qy_add_pad3d_layer(void* handle, const char* in, const char* paddings, const char* out,
                        int pad_mode, float pad_val) {
  const char* e = "qy_add_pad3d_layer";
  layer_param param(QYNET_PAD3D);
  param.layer_param_u.pad3d_param.pad_val = pad_val;
  param.layer_param_u.pad3d_param.pad_mode = pad_mode;
  add_named_layer(handle, e, QYNET_PAD3D, {in, paddings}, {out}, &param);
}

void qy_coeff_to_neuron(void* handle, const char* in, const char* out) {
  const char* e = "qy_coeff_to_neuron";
  add_named_layer(handle, e, QYNET_COEFF2NEURON, {in}, {out});
}

void qy_add_depth_to_space_v3(void* handle, const char* in, const char* out, const int* block_sizes,
                              int in_is_nchw, int out_is_nchw, int is_inversed, int is_crd) {
  const char* e = "qy_add_depth_to_space_v3";
  QY_ASSERT(block_sizes != nullptr, "%s: block_sizes is null", e);
  layer_param param(QYNET_DEPTH2SPACE);
  depth2space_layer_param& d = param.layer_param_u.depth2space_param;
  // Exactly two block sizes are read, so the caller's array needs at least two entries.
  d.block_sizes[0] = block_sizes[0];
  d.block_sizes[1] = block_sizes[1];
  d.in_is_nchw = in_is_nchw;
  d.is_inversed = is_inversed;
  d.out_is_nchw = out_is_nchw;
  d.is_crd = is_crd;
  add_named_layer(handle, e, QYNET_DEPTH2SPACE, {in}, {out}, &param);
}

void qy_add_depth_to_space_v2(void* handle, const char* in, const char* out, const int* block_sizes,
                              int in_is_nchw, int out_is_nchw, int is_inversed) {
  // Passes 0 for is_crd, the setting that this older signature has no parameter for.
  qy_add_depth_to_space_v3(handle, in, out, block_sizes, in_is_nchw, out_is_nchw, is_inversed, 0);
}

void qy_add_depth_to_space(void* handle, const char* in, const char* out, const int* block_sizes,
                           int is_nchw, int is_inversed) {
  // One layout flag serves both sides, so the output has the layout of the input. A change of
  // layout needs the v2 or v3 entry.
  qy_add_depth_to_space_v2(handle, in, out, block_sizes, is_nchw, is_nchw, is_inversed);
}

void qy_add_broadcast_like_layer(void* handle, const char* a, const char* b, const char* out,
                                 const int* lhs_axes, const int* rhs_axes, int axes_count) {
  const char* e = "qy_add_broadcast_like_layer";
  flat_call(e, [&] {
    // Both axis lists share one count. Entry i of lhs_axes belongs with entry i of rhs_axes, so
    // the lists must have equal length and matching order.
    const std::vector<int> lhs = flat_ints(lhs_axes, axes_count, 8, "lhs_axes", e);
    const std::vector<int> rhs = flat_ints(rhs_axes, axes_count, 8, "rhs_axes", e);
    layer_param param(QYNET_BROADCAST_LIKE);
    broadcast_like_layer_param& bl = param.layer_param_u.broadcast_like_param;
    bl.axes_count = axes_count;
    for (int i = 0; i < axes_count; ++i) {
      bl.lhs_axes[i] = lhs[i];
      bl.rhs_axes[i] = rhs[i];
    }
    add_named_layer(handle, e, QYNET_BROADCAST_LIKE, {a, b}, {out}, &param);
  });
}

// Splits along axis by sizes known at build time. The record has two forms: split_num 1 with
// split_size[0] as the number of equal parts, or split_num as the number of parts with one size
// for each.
void qy_add_split_tf_layer(void* handle, const char* in, const char* const* outs, int out_num,
                           const int* sizes, int size_num, int axis) {
  const char* e = "qy_add_split_tf_layer";
  flat_call(e, [&] {
    const std::vector<int> values = flat_ints(sizes, size_num, 8, "sizes", e);
    layer_param param(QYNET_SPLIT_TF);
    split_tf_layer_param_t& s = param.layer_param_u.split_tf_layer_param;
    s.shape_dim = 3;
    s.axis = axis;
    // Starts false for a single size, which goes to the other branch and is stored as is. Sizes
    // {2, 2, 2} give split_num 1 and split_size[0] 3. The single size {4} gives split_num 1 and
    // split_size[0] 4, the same record as four equal parts; the box decoder uses this to ask for
    // four parts.
    bool all_equal = size_num > 1;
    for (int i = 1; i < size_num && all_equal; ++i) all_equal = values[i] == values[0];
    if (all_equal) {
      // Equal parts: the record holds their number.
      s.split_num = 1;
      s.split_size[0] = size_num;
    } else {
      s.split_num = size_num;
      for (int i = 0; i < size_num; ++i) s.split_size[i] = values[i];
    }
    add_named_layer(handle, e, QYNET_SPLIT_TF, {in}, name_list(outs, out_num), &param);
  });
}

void qy_add_split_layer(void* handle, const char* in, const char* sizes, const char* const* outs,
                        int out_num, int axis) {
  const char* e = "qy_add_split_layer";
  flat_call(e, [&] {
    // Here the sizes come from a tensor, so they can differ from run to run, unlike in the split
    // above. The output names are handed on as the caller's array with its count.
    qycompiler_net_inf_split_dyn(flat_string(in, "input name", e),
                                 flat_string(sizes, "sizes name", e), outs, out_num, axis,
                                 flat_net(handle, e));
  });
}

void qy_add_concat_layer(void* handle, const char* const* ins, int in_num, const char* out,
                         int axis) {
  const char* e = "qy_add_concat_layer";
  layer_param param(QYNET_CONCAT);
  param.layer_param_u.concat_param.concat_axis = axis;
  // The inputs are joined in array order; the box decoder and the constant fill both depend on
  // that order.
  add_named_layer(handle, e, QYNET_CONCAT, name_list(ins, in_num), {out}, &param);
}

void qy_add_active_layer_v2(void* handle, const char* in, const char* out, int active_type,
                            const float* coeffs, int coeff_num) {
  add_active_layer_v2(handle, in, nullptr, -1, out, active_type, coeffs, coeff_num);
}

void qy_add_active_layer(void* handle, const char* in, const char* out, int active_type) {
  // Passes no coefficients, so this form suits activations that take none, such as the exponential
  // and the square used by the composites below.
  qy_add_active_layer_v2(handle, in, out, active_type, nullptr, 0);
}

void qy_add_const_binary_layer(void* handle, const char* in, const char* out, float b_value,
                               int inversed, int binary_op) {
  const char* e = "qy_add_const_binary_layer";
  layer_param param(QYNET_CONST_BINARY);
  const_binary_layer_param& c = param.layer_param_u.const_binary_param;
  // With inversed set, the constant is the left operand. For a division with b_value -2 and an
  // input of 5 the result is then -2 / 5 = -0.4 instead of 5 / -2 = -2.5.
  c.b_value = b_value;
  c.binary_op = binary_op;
  c.inversed = inversed;
  // The record starts zeroed, so the scales have to be set to 1 explicitly to be neutral.
  c.bottom_scale[0] = 1;
  c.bottom_scale[1] = 1;
  add_named_layer(handle, e, QYNET_CONST_BINARY, {in}, {out}, &param);
}

void qy_add_binary_layer(void* handle, const char* a, const char* b, const char* out,
                         int binary_op) {
  const char* e = "qy_add_binary_layer";
  layer_param param(QYNET_BROADCAST_BINARY);
  eltwise_binary_layer_param& bb = param.layer_param_u.broadcast_binary_param;
  bb.binary_op = binary_op;
  // Both operands are tensors named by the caller, so neither is marked as a coefficient. The
  // scales are set to 1 for the same reason as in the constant form.
  bb.a_is_coeff = 0;
  bb.b_is_coeff = 0;
  bb.bottom_scale[0] = 1;
  bb.bottom_scale[1] = 1;
  add_named_layer(handle, e, QYNET_BROADCAST_BINARY, {a, b}, {out}, &param);
}

void qy_add_shape_ref_layer(void* handle, const char* in, const char* out) {
  const char* e = "qy_add_shape_ref_layer";
  add_named_layer(handle, e, QYNET_SHAPE_REF, {in}, {out});
}

void qy_add_shape_assign_layer(void* handle, const char* in, const char* shape, const char* out) {
  const char* e = "qy_add_shape_assign_layer";
  add_named_layer(handle, e, QYNET_SHAPE_ASSIGN, {in, shape}, {out});
}

void qy_add_tile_layer(void* handle, const char* in, const char* multiples, const char* out) {
  const char* e = "qy_add_tile_layer";
  layer_param param(QYNET_TILE);
  param.layer_param_u.tile_param.type = 0;
  // The repeat counts come from the multiples tensor and may be computed in the net, so they are
  // not marked as fixed.
  param.layer_param_u.tile_param.coeff_is_fixed = 0;
  add_named_layer(handle, e, QYNET_TILE, {in, multiples}, {out}, &param);
}

void qy_add_eltwise_select_layer(void* handle, const char* condition, const char* a, const char* b,
                                 const char* out) {
  const char* e = "qy_add_eltwise_select_layer";
  layer_param param(QYNET_SELECT);
  // Both branches are tensors, so neither constant flag is set. The inputs are positional: the
  // condition, then the value taken where it holds, then the other.
  param.layer_param_u.select_param.s0_is_const = 0;
  param.layer_param_u.select_param.s1_is_const = 0;
  add_named_layer(handle, e, QYNET_SELECT, {condition, a, b}, {out}, &param);
}

namespace {

// Shared by the forms with one and two outputs, which differ only in the list of output names.
void add_arg(void* handle, const char* e, const char* in, const name_list& outs,
             DATA_TYPE_T out_dtype, int axis, int method) {
  layer_param param(QYNET_ARG);
  arg_layer_param& a = param.layer_param_u.arg_param;
  a.method = method;
  a.axis = axis;
  // Any type other than DTYPE_INT32 is stored as 0; the requested type itself is not kept in the
  // record.
  a.is_index_int32 = out_dtype == DTYPE_INT32 ? 1 : 0;
  add_named_layer(handle, e, QYNET_ARG, {in}, outs, &param);
}

}  // namespace

void qy_add_arg_layer(void* handle, const char* in, const char* out, DATA_TYPE_T out_dtype,
                      int axis, int method) {
  const char* e = "qy_add_arg_layer";
  add_arg(handle, e, in, {out}, out_dtype, axis, method);
}

void qy_add_min_max_layer(void* handle, const char* in, const char* const* outs,
                          DATA_TYPE_T out_dtype, int axis, int method) {
  const char* e = "qy_add_min_max_layer";
  // The count is fixed at 2, so outs must hold two names.
  add_arg(handle, e, in, name_list(outs, 2), out_dtype, axis, method);
}

void qy_add_temporal_shift_layer(void* handle, const char* in, const char* out, int seg_num,
                                 float shift_ratio) {
  const char* e = "qy_add_temporal_shift_layer";
  layer_param param(QYNET_TEMPORAL_SHIFT);
  param.layer_param_u.temporal_shift_param.seg_num = seg_num;
  param.layer_param_u.temporal_shift_param.shift_ratio = shift_ratio;
  add_named_layer(handle, e, QYNET_TEMPORAL_SHIFT, {in}, {out}, &param);
}

}  // extern "C"

// ---- generated names and composites

namespace qycompiler {

// Shared by all generators in the process and never reset here. Two generators with the same base,
// such as those made by two einsum calls, therefore still produce different names.
int32_t NameGenerator::global_id = 0;

NameGenerator::NameGenerator(const std::string& base) : base_(base), marker_("$gen$") {}

// The generator owns every string and list it has handed out. Returned pointers are valid only
// while it lives, so a composite keeps its generator in scope until its last layer is added.
NameGenerator::~NameGenerator() {
  for (char* n : names_) delete[] n;
  for (char** l : lists_) delete[] l;
}

// Joins base, marker, global number, prefix and own counter. With base "x", prefix "@split",
// global_id 7 and counter_ 0 the name is "x$gen$7@split_0", and the next one starts with
// "x$gen$8".
char* NameGenerator::genName(const std::string& prefix) {
  const std::string name =
      base_ + marker_ + std::to_string(global_id) + prefix + "_" + std::to_string(counter_);
  ++global_id;
  ++counter_;
  // One extra byte holds the terminating zero, which the memcpy below copies along.
  char* copy = new char[name.size() + 1];
  memcpy(copy, name.c_str(), name.size() + 1);
  names_.push_back(copy);
  last_name_ = copy;
  return copy;
}

char** NameGenerator::genNameList(int n, const std::string& prefix) {
  // A negative count throws as GCC's array new does; clang's would ask the
  // allocator for the largest size instead.
  if (n < 0) throw std::bad_array_new_length();
  // A count of 0 is legal and gives a valid pointer to an empty list. The list array and the names
  // in it are recorded separately, as the destructor frees them separately.
  char** list = new char*[n];
  lists_.push_back(list);
  for (int i = 0; i < n; ++i) list[i] = genName(prefix);
  return list;
}

// Changes only the leading part of later names; the counters run on, so switching back to an
// earlier base cannot repeat a name. It returns the generator so that calls can be chained.
NameGenerator& NameGenerator::base(const std::string& new_base) {
  base_ = new_base;
  return *this;
}

namespace {

// The first six values are binary operation codes for const_op and tensor_op, the last two are
// activation codes for qy_add_active_layer. The two sets overlap, kDiv and kActiveExp both being
// 3, so a code must not be passed to the wrong kind of layer.
constexpr int kAdd = 0;
constexpr int kSub = 1;
constexpr int kMul = 2;
constexpr int kDiv = 3;
constexpr int kMax = 4;
constexpr int kMin = 10000;
constexpr int kActiveExp = 3;
constexpr int kActiveSquare = 6;

// A constant right operand (left when inversed).
void const_op(void* h, const char* in, const char* out, float value, int op, int inversed = 0) {
  qy_add_const_binary_layer(h, in, out, value, inversed, op);
}

void tensor_op(void* h, const char* a, const char* b, const char* out, int op) {
  qy_add_binary_layer(h, a, b, out, op);
}

// Adds a one-dimensional INT32 constant of n entries, the form in which the composites below
// supply shapes, indices and counts.
void int32_const(void* h, const char* name, const int32_t* values, int n) {
  const int shape[1] = {n};
  qy_add_const_tensor(h, name, shape, 1, DTYPE_INT32, values);
}

}  // namespace

// Decodes one axis of a box. The centre is delta_center * weight_center * size + center, and the
// extent is exp(delta_size * weight_size) * size. For centre 10, size 4, deltas 0.5 and 0 and
// weights 1, the new centre is 12 and half the extent is 2, giving 10 and 14. The weights
// multiply; a caller with divisors must pass their reciprocals.
void __box_decode_1dim(void* handle, const char* delta_center, const char* delta_size,
                       const char* center, const char* size, const char* out_low,
                       const char* out_high, float weight_center, float weight_size, float clip,
                       NameGenerator& gen) {
  // The base is switched so that each intermediate is named after the tensor it derives from. On
  // return the caller's generator is left with delta_size as its base.
  gen.base(delta_center);
  const char* n1 = gen.genName();
  const_op(handle, delta_center, n1, weight_center, kMul);
  const char* n2 = gen.genName();
  tensor_op(handle, n1, size, n2, kMul);
  const char* n3 = gen.genName();
  tensor_op(handle, n2, center, n3, kAdd);

  gen.base(delta_size);
  const char* m = gen.genName();
  const_op(handle, delta_size, m, weight_size, kMul);
  // A negative clip turns the limit off. The limit applies to the weighted delta before the
  // exponential, so it bounds the growth factor by exp(clip); a clip of 0 means that a box can
  // never grow.
  if (clip >= 0) {  // false for NaN
    const char* clipped = gen.genName();
    const_op(handle, m, clipped, clip, kMin);
    m = clipped;
  }
  const char* e = gen.genName();
  qy_add_active_layer(handle, m, e, kActiveExp);
  const char* t = gen.genName();
  tensor_op(handle, e, size, t, kMul);
  const char* half = gen.genName();
  const_op(handle, t, half, 0.5f, kMul);
  // The centre and the half extent are each read twice, once per edge, and the results go straight
  // to the caller's output names.
  tensor_op(handle, n3, half, out_low, kSub);
  tensor_op(handle, n3, half, out_high, kAdd);
}

}  // namespace qycompiler

extern "C" {

void qy_add_box_decode_layer(void* handle, const char* deltas, const char* anchors,
                             const char* output, const float* weights, float clip,
                             int anchors_are_center) {
  const char* e = "qy_add_box_decode_layer";
  flat_call(e, [&] {
    // The names are checked before the first use of the generator, whose base is a std::string and
    // must not be built from a null pointer.
    flat_string(deltas, "deltas name", e);
    flat_string(anchors, "anchors name", e);
    flat_string(output, "output name", e);
    QY_ASSERT(weights != nullptr, "%s: the weights are null", e);
    NameGenerator gen("__name_gen__");
    // The four parts of the deltas are centre 0, centre 1, size 0 and size 1. The names stay valid
    // to the end of this body, as the generator owns them.
    char** d = gen.base(deltas).genNameList(4, "@split");
    char** a = gen.base(anchors).genNameList(4, "@split");
    const int four[1] = {4};
    // The single size 4 is recorded as four equal parts. The split runs along axis 2, so the box
    // values must lie on that axis in both tensors.
    qy_add_split_tf_layer(handle, deltas, d, 4, four, 1, 2);
    qy_add_split_tf_layer(handle, anchors, a, 4, four, 1, 2);
    // Taken as they are when the anchors already hold centres and sizes; otherwise both arrays are
    // overwritten below.
    const char* c[2] = {a[0], a[1]};
    const char* s[2] = {a[2], a[3]};
    if (anchors_are_center == 0) {
      // Corner anchors (low0, low1, high0, high1) to centre and size.
      for (int k = 0; k < 2; ++k) {
        // For low 10 and high 14 the size is 4, its half 2 and the centre 12. The size is the
        // plain difference, with no 1 added for inclusive pixel edges.
        const char* size = gen.base(a[k + 2]).genName();
        const char* half = gen.genName();
        const char* centre = gen.base(a[k]).genName();
        tensor_op(handle, a[k + 2], a[k], size, kSub);
        const_op(handle, size, half, 0.5f, kMul);
        tensor_op(handle, a[k], half, centre, kAdd);
        c[k] = centre;
        s[k] = size;
      }
    }
    // The parts are joined as low 0, low 1, high 0, high 1. That is why axis 0 writes o[0] and
    // o[2] below, and axis 1 writes o[1] and o[3].
    char** o = gen.base(output).genNameList(4, "@concat");
    __box_decode_1dim(handle, d[0], d[2], c[0], s[0], o[0], o[2], weights[0], weights[2], clip,
                      gen);
    __box_decode_1dim(handle, d[1], d[3], c[1], s[1], o[1], o[3], weights[1], weights[3], clip,
                      gen);
    // Joins on axis 2, the axis that was split, so the output has the layout of the inputs with
    // corners in place of centres and sizes.
    qy_add_concat_layer(handle, o, 4, output, 2);
  });
}

// Builds x * tanh(ln(1 + exp(x))) without tanh or logarithm, using tanh(ln(u)) = 1 - 2 / (u * u +
// 1) with u = 1 + exp(x). For x = 1, u is about 3.718, the factor about 0.865 and the result about
// 0.865.
void qy_add_mish_activation(void* handle, const char* input, const char* output) {
  const char* e = "qy_add_mish_activation";
  flat_call(e, [&] {
    flat_string(input, "input name", e);
    flat_string(output, "output name", e);
    // Above the threshold the exponential is not taken: the result goes on
    // linearly, as Mish does there within float precision.
    const float threshold = 8.0f;
    NameGenerator gen("__name_gen__");
    gen.base(input);
    const char* n1 = gen.genName();
    // Clamps the input to at most 8, which keeps the exponential and its square well inside the
    // range of a float.
    const_op(handle, input, n1, threshold, kMin);
    const char* n2 = gen.genName();
    qy_add_active_layer(handle, n1, n2, kActiveExp);
    const char* n3 = gen.genName();
    const_op(handle, n2, n3, 1.0f, kAdd);
    const char* n4 = gen.genName();
    qy_add_active_layer(handle, n3, n4, kActiveSquare);
    const char* n5 = gen.genName();
    const_op(handle, n4, n5, 1.0f, kAdd);
    const char* n6 = gen.genName();
    // The constant is the left operand here, so this is -2 / (u * u + 1). Adding 1 next completes
    // the tanh factor.
    const_op(handle, n5, n6, -2.0f, kDiv, 1);
    const char* n7 = gen.genName();
    const_op(handle, n6, n7, 1.0f, kAdd);
    const char* n8 = gen.genName();
    tensor_op(handle, n1, n7, n8, kMul);
    const char* n9 = gen.genName();
    // The part of the input above the threshold: max(x, 8) - 8, which is 0 for any x up to 8.
    // Added to the clamped branch it restores the linear growth: for x = 10 that branch gives
    // about 8, this one 2, and the sum is about 10.
    const_op(handle, input, n9, threshold, kMax);
    const char* n10 = gen.genName();
    const_op(handle, n9, n10, threshold, kSub);
    tensor_op(handle, n10, n8, output, kAdd);
  });
}

// Selects whole batch entries by a condition with one value per entry. Both branches are flattened
// to [N, M], the condition is tiled to the same shape, and the result gets the shape of
// then_tensor back. With N = 2 and branches of [2, 3, 4], M is 12.
void qy_add_batch_select_layer(void* handle, const char* condition, const char* then_tensor,
                               const char* else_tensor, const char* output) {
  static int32_t calls = 0;
  const char* e = "qy_add_batch_select_layer";
  flat_call(e, [&] {
    flat_string(condition, "condition name", e);
    flat_string(then_tensor, "then-tensor name", e);
    flat_string(else_tensor, "else-tensor name", e);
    flat_string(output, "output name", e);
    // The running number gives every call its own base, so the generated names show which layers
    // belong to one select.
    NameGenerator gen("batch_select" + std::to_string(calls++));
    const int32_t one = 1;
    const int32_t minus_one = -1;
    const char* g0 = gen.genName();
    int32_const(handle, g0, &one, 1);
    const char* g1 = gen.genName();
    int32_const(handle, g1, &minus_one, 1);
    const char* g2 = gen.genName();
    // The target shape {-1} flattens the condition to N values; the expand that follows makes it
    // [N, 1], ready for tiling along axis 1.
    qy_add_shape_assign_layer(handle, condition, g1, g2);
    const char* g3 = gen.genName();
    qy_add_expand_ndims_layer(handle, g2, g3, 1, 1);
    const char* g4 = gen.genName();
    qy_add_shape_ref_layer(handle, g2, g4);
    const char* g5 = gen.genName();
    const char* pack_n[2] = {g4, g1};
    // Packs N and -1 into the shape [N, -1]. N is read from the net by the shape layer, so nothing
    // here fixes the batch size at build time.
    add_shape_pack_layer(handle, pack_n, 2, g5);
    const char* g6 = gen.genName();
    // Both branches get the same target shape, so their element counts per batch entry must agree
    // for the select.
    qy_add_shape_assign_layer(handle, then_tensor, g5, g6);
    const char* g7 = gen.genName();
    qy_add_shape_assign_layer(handle, else_tensor, g5, g7);
    const char* g8 = gen.genName();
    qy_add_shape_ref_layer(handle, g6, g8);
    const char* g9 = gen.genName();
    // Takes entry 1 of the shape [N, M], which is M. Packed behind the constant 1 it gives the
    // multiples [1, M], so the condition is repeated along axis 1 only.
    add_shape_slice_layer(handle, g8, 1, 2, 1, g9);
    const char* g10 = gen.genName();
    const char* pack_m[2] = {g0, g9};
    add_shape_pack_layer(handle, pack_m, 2, g10);
    const char* g11 = gen.genName();
    qy_add_tile_layer(handle, g3, g10, g11);
    const char* g12 = gen.genName();
    qy_add_eltwise_select_layer(handle, g11, g6, g7, g12);
    const char* g13 = gen.genName();
    // The final shape is read from the original then_tensor, because g6 has already lost its inner
    // axes.
    qy_add_shape_ref_layer(handle, then_tensor, g13);
    qy_add_shape_assign_layer(handle, g12, g13, output);
  });
}

// Fills a tensor whose shape is the given one, except that dimension output_dim_idx is taken from
// dimension input_dim_idx of the input. For shape {5, 1, 7}, output_dim_idx 1 and an input
// dimension of 32 the result is [5, 32, 7].
void qy_add_fill_constant_batch_size_like_layer(void* handle, const char* input, const char* output,
                                                const int32_t* shape, int shape_len,
                                                const void* value, DATA_TYPE_T dtype,
                                                int input_dim_idx, int output_dim_idx) {
  static int32_t calls = 0;
  const char* e = "qy_add_fill_constant_batch_size_like_layer";
  flat_call(e, [&] {
    flat_string(input, "input name", e);
    flat_string(output, "output name", e);
    // Checked before any layer is added: no exception leaves the C entry.
    const int out_batch_dim = output_dim_idx;
    const int base_dims = shape_len;
    QY_ASSERT(out_batch_dim < base_dims, "out_batch_dim should be less then base_dims");
    QY_ASSERT(shape != nullptr && value != nullptr, "%s: the shape or the value is null", e);
    NameGenerator gen("fill_constant_batch_size_like_" + std::to_string(calls++));
    const char* g0 = gen.genName();
    const char* g1 = gen.genName();
    const int32_t index = input_dim_idx;
    const int32_t one = 1;
    int32_const(handle, g0, &index, 1);
    int32_const(handle, g1, &one, 1);
    const char* g2 = gen.genName();
    qy_add_shape_ref_layer(handle, input, g2);
    const char* g3 = gen.genName();
    // Slices one entry, starting at input_dim_idx, out of the input's shape. This is the dimension
    // that replaces the one in the given shape.
    qy_add_slice_layer(handle, g2, g0, g1, g3);
    std::vector<const char*> parts;
    // The new shape is joined from up to three pieces: the dimensions before the replaced one, the
    // replaced one, and those after it. An empty piece is left out, so no constant with 0 entries
    // is added.
    if (out_batch_dim > 0) {
      const char* g4 = gen.genName();
      int32_const(handle, g4, shape, out_batch_dim);
      parts.push_back(g4);
    }
    parts.push_back(g3);
    if (out_batch_dim != base_dims - 1) {
      const char* g5 = gen.genName();
      // Starts one past the replaced dimension, so the caller's value at that position is never
      // read into the net. In the example above one entry, 7, remains.
      int32_const(handle, g5, shape + out_batch_dim + 1, base_dims - 1 - out_batch_dim);
      parts.push_back(g5);
    }
    const char* g6 = gen.genName();
    qy_add_concat_layer(handle, parts.data(), static_cast<int>(parts.size()), g6, 0);
    add_constant_fill_layer_v2(handle, g6, output, value, dtype);
  });
}

}  // extern "C"

// ---- einsum

namespace qycompiler {

// Makes equations comparable by dropping spaces and renaming letters in order of first appearance.
// "bnd, bmd -> bnm" becomes "abc,adc->abd". Commas, dots and the arrow are kept, so "...ij->...ji"
// becomes "...ab->...ba".
std::string normalize_equation(const std::string& equation) {
  std::string out;
  char assigned[256] = {};
  char next = 'a';
  for (char ch : equation) {
    const unsigned char u = static_cast<unsigned char>(ch);
    if (ch == ' ') continue;
    if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z')) {
      // A zero entry means that the letter has not been seen yet. Upper and lower case have
      // separate entries, so 'A' and 'a' count as different indices.
      if (assigned[u] == 0) assigned[u] = next++;
      out.push_back(assigned[u]);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

namespace {

// Operands of a lowering step: the inputs, or the result of an earlier step
// (k >= 1: step k's generated name).
constexpr int X = -1;
// The negative values keep the two inputs apart from step numbers, which start at 1.
constexpr int Y = -2;

// Each kind maps to one flat builder in lower_einsum; a new kind needs a case there as well.
enum einsum_op { TRANSPOSE, EXPAND, MUL, SUM, BMM };

// The meaning of values depends on op. Fields that an operation does not use are 0 or empty in the
// table and are not read.
struct einsum_step {
  einsum_op op;
  int a;
  int b;                    // second operand of MUL and BMM
  std::vector<int> values;  // transpose order, (axis, count) of an expand, summed axes
};

// Each step writes the next generated name; the last writes the output.
struct einsum_lowering {
  // Must be written in the form normalize_equation produces, because it is compared with a
  // normalised equation as plain text. A row with other letters would never match.
  const char* equation;
  int input_num;
  // The number of dimensions required of the first input, with d1 the same for the second.
  int d0;  // 0: not checked
  int d1;
  std::vector<einsum_step> steps;
};

// For "abc,cd->abd" the steps expand X to [a, b, c, 1] and Y to [1, 1, c, d], multiply them to [a,
// b, c, d], and sum axis 2 to [a, b, d]. Rows that can be written as one matrix product use BMM
// instead and avoid the larger product.
const std::vector<einsum_lowering>& einsum_lowerings() {
  // Built on first use and shared by later calls, which C++ guarantees to happen once even with
  // several threads.
  static const std::vector<einsum_lowering> table = {
      {"abcd,aecd->acbe",
       2,
       4,
       4,
       {{EXPAND, X, 0, {2, 1}},
        {EXPAND, Y, 0, {1, 1}},
        {MUL, 1, 2, {}},
        {SUM, 3, 0, {4}},
        {TRANSPOSE, 4, 0, {0, 3, 1, 2}}}},
      {"abcd,adbe->acbe",
       2,
       4,
       4,
       {{TRANSPOSE, Y, 0, {0, 2, 3, 1}},
        {EXPAND, X, 0, {2, 1}},
        {EXPAND, 1, 0, {3, 1}},
        {MUL, 2, 3, {}},
        {SUM, 4, 0, {4}},
        {TRANSPOSE, 5, 0, {0, 3, 1, 2}}}},
      {"abcd,aecd->abe",
       2,
       4,
       4,
       {{EXPAND, X, 0, {2, 1}}, {EXPAND, Y, 0, {1, 1}}, {MUL, 1, 2, {}}, {SUM, 3, 0, {3, 4}}}},
      {"abc,abd->acd", 2, 3, 3, {{TRANSPOSE, X, 0, {0, 2, 1}}, {BMM, 1, Y, {}}}},
      {"abc,adc->adb", 2, 3, 3, {{TRANSPOSE, X, 0, {0, 2, 1}}, {BMM, Y, 1, {}}}},
      {"abc,cd->abd",
       2,
       3,
       2,
       {{EXPAND, X, 0, {3, 1}}, {EXPAND, Y, 0, {0, 2}}, {MUL, 1, 2, {}}, {SUM, 3, 0, {2}}}},
      {"abcde,bef->acdf",
       2,
       5,
       3,
       {{EXPAND, X, 0, {5, 1}},
        {EXPAND, Y, 0, {0, 1}},
        {EXPAND, 2, 0, {2, 2}},
        {MUL, 1, 3, {}},
        {SUM, 4, 0, {1}},
        {SUM, 5, 0, {3}}}},
      {"abc,adc->abd", 2, 3, 3, {{TRANSPOSE, Y, 0, {0, 2, 1}}, {BMM, X, 1, {}}}},
      {"abc,acd->abd", 2, 3, 3, {{BMM, X, Y, {}}}},
  };
  return table;
}

// The table's checks: the count, then each checked dimension count.
void check_einsum_inputs(const einsum_lowering& l, const int* input_dims, int input_num) {
  // The count is checked first because the loop below reads input_dims[0] and input_dims[1].
  QY_ASSERT((input_num) == (2), "input_num=%d vs 2=%d", input_num, 2);
  const int want[2] = {l.d0, l.d1};
  for (int k = 0; k < 2; ++k) {
    if (want[k] == 0 || input_dims[k] == want[k]) continue;
    char cond[64];
    snprintf(cond, sizeof(cond), "(input_dims[%d]) == (%d)", k, want[k]);
    // Called directly because the condition text is put together at run time, so the message shows
    // the actual index and the required number.
    assert_fail(cond, __FILE__, __LINE__, "input_dims[%d]=%d vs %d=%d", k, input_dims[k], want[k],
                want[k]);
  }
}

// Adds the layers of one row in order. The result of step i is kept at results[i], which a later
// step refers to as i + 1, so a step may use only inputs and earlier results.
void lower_einsum(void* handle, const einsum_lowering& l, const char* const* input_names,
                  const char* output_name, NameGenerator& gen) {
  std::vector<const char*> results;
  auto operand = [&](int ref) {
    return ref == X ? input_names[0] : ref == Y ? input_names[1] : results[ref - 1];
  };
  for (size_t i = 0; i < l.steps.size(); ++i) {
    const einsum_step& s = l.steps[i];
    // The last step writes the caller's output name itself, so no extra layer is needed to rename
    // the result. A row with a single step uses no generated name.
    const char* out = i + 1 == l.steps.size() ? output_name : gen.genName();
    const std::vector<int>& v = s.values;
    switch (s.op) {
      case TRANSPOSE:
        qy_add_transpose_layer(handle, operand(s.a), out, v.data(), static_cast<int>(v.size()));
        break;
      case EXPAND:
        qy_add_expand_ndims_layer(handle, operand(s.a), out, v[0], v[1]);
        break;
      case MUL:
        qy_add_binary_layer(handle, operand(s.a), operand(s.b), out, kMul);
        break;
      case SUM:
        // The summed axes are dropped, and the table counts on it: in "abcde,bef->acdf" the second
        // sum names axis 3 for e, which stood at axis 4 before b was removed.
        qy_add_reduce_layer(handle, operand(s.a), out, QY_REDUCE_SUM, v.data(),
                            static_cast<int>(v.size()), false, DTYPE_FP32);
        break;
      case BMM:
        qy_add_batch_matmul_layer(handle, operand(s.a), operand(s.b), out, false, false);
        break;
    }
    results.push_back(out);
  }
}

}  // namespace

// Lets a caller ask in advance whether qy_add_einsum_layer would accept an equation, without
// adding layers. The two must apply the same conditions, so a change to the checks of one has to
// be made in the other.
bool einsum_equation_lowered(const std::string& equation, const std::vector<int>& ranks) {
  const std::string eq = normalize_equation(equation);
  if (eq == "...ab->...ba") return ranks.size() == 1 && ranks[0] >= 2;
  for (const einsum_lowering& l : einsum_lowerings()) {
    if (eq != l.equation) continue;
    // The first matching row decides. The size of ranks is tested before its entries are read.
    return ranks.size() == 2 && (l.d0 == 0 || ranks[0] == l.d0) && (l.d1 == 0 || ranks[1] == l.d1);
  }
  return false;
}

std::string einsum_lowered_equations() {
  std::string all = "...ab->...ba";
  for (const einsum_lowering& l : einsum_lowerings()) all += std::string(", ") + l.equation;
  return all;
}

// An empty string means that the equation can be lowered. Otherwise the text shows the equation
// both as written and renamed, so that it can be compared with the listed ones.
std::string einsum_unlowered_reason(const std::string& op, const std::string& equation,
                                    const std::vector<int>& ranks) {
  if (einsum_equation_lowered(equation, ranks)) return "";
  return op + " with the equation '" + equation + "' (renamed '" + normalize_equation(equation) +
         "'): the compiler lowers only " + einsum_lowered_equations() +
         " (letters renamed in order of first appearance, at the ranks they name); not converted";
}

}  // namespace qycompiler

void qy_add_einsum_layer(void* handle, const char* const* input_names, const int* input_dims,
                         int input_num, const char* output_name, const char* equation) {
  const char* e = "qy_add_einsum_layer";
  flat_call(e, [&] {
    const std::string eq = normalize_equation(flat_string(equation, "equation", e));
    flat_string(output_name, "output name", e);
    QY_ASSERT(input_names != nullptr && input_dims != nullptr && input_num >= 1,
              "%s: %d inputs, names %p, dims %p", e, input_num,
              static_cast<const void*>(input_names), static_cast<const void*>(input_dims));
    // Checks at most two names, as no lowering reads more. A wrong number of inputs is reported
    // later by the check of the matching equation.
    for (int i = 0; i < input_num && i < 2; ++i) flat_string(input_names[i], "input name", e);
    NameGenerator gen("einsum");
    if (eq == "...ab->...ba") {
      // The condition is logged as written: keep its spacing.
      // clang-format off
      QY_ASSERT(input_num==1);
      // clang-format on
      // The order array swaps the last two entries: two dimensions at least.
      QY_ASSERT((input_dims[0]) >= (2), "input_dims[0]=%d vs 2=%d", input_dims[0], 2);
      // Starts from the identity order and swaps the last two axes: for 4 dimensions the order is
      // {0, 1, 3, 2}.
      std::vector<int> order(input_dims[0]);
      for (int i = 0; i < input_dims[0]; ++i) order[i] = i;
      std::swap(order[input_dims[0] - 1], order[input_dims[0] - 2]);
      qy_add_transpose_layer(handle, input_names[0], output_name, order.data(), input_dims[0]);
      return;
    }
    for (const einsum_lowering& l : einsum_lowerings()) {
      if (eq != l.equation) continue;
      // Runs before the first layer is added, so a mismatch in the dimension counts does not leave
      // a half-built sequence in the net.
      check_einsum_inputs(l, input_dims, input_num);
      lower_einsum(handle, l, input_names, output_name, gen);
      return;
    }
    // Reached when no row matches. The message shows the renamed equation, the form in which the
    // table is searched.
    QY_ASSERT(0, "equation=%s", eq.c_str());
  });
}

// ---- queries of the net being built

namespace {

// The latest tensor of the name, or null; no inference is run.
qycompiler::GraphEdge* tensor_named(void* handle, const char* name, const char* e) {
  // Like graph_of it has no guard, so the queries call it inside their own flat_call.
  return graph_of(handle, e)->get_tensor_by_name(flat_string(name, "tensor name", e));
}

}  // namespace

bool qy_has_tensor(void* handle, const char* name) {
  const char* e = "qy_has_tensor";
  return flat_call(e, [&] { return tensor_named(handle, name, e) != nullptr; });
}

bool qy_has_reference_tensor(void* handle, const char* name) {
  const char* e = "qy_has_reference_tensor";
  return flat_call(e, [&] {
    // Asks the graph's reference lookup, not get_tensor_by_name, so the answer may differ from
    // that of qy_has_tensor for the same name.
    return graph_of(handle, e)->reference_tensor(flat_string(name, "tensor name", e)) != nullptr;
  });
}

int qy_get_tensor_source_type(void* handle, const char* name) {
  const char* e = "qy_get_tensor_source_type";
  return flat_call(e, [&] {
    const qycompiler::GraphEdge* t = tensor_named(handle, name, e);
    // An unknown tensor and a tensor without a producing layer both give -1; use qy_has_tensor to
    // tell them apart.
    if (t == nullptr || t->get_src_layer() == nullptr) return -1;
    return static_cast<int>(t->get_src_layer()->param.layer_type);
  });
}

// Returns the number of readers, even when it exceeds capacity. With 3 readers and capacity 2, two
// types are written and 3 is returned. A caller can pass null and 0 to learn the size first. -1
// means that the tensor is unknown, 0 that nothing reads it.
int qy_get_tensor_reader_types(void* handle, const char* name, int* types, int capacity) {
  const char* e = "qy_get_tensor_reader_types";
  return flat_call(e, [&] {
    const qycompiler::GraphEdge* t = tensor_named(handle, name, e);
    if (t == nullptr) return -1;
    const auto& readers = t->get_dst_layers();
    QY_ASSERT(capacity >= 0 && (capacity == 0 || types != nullptr),
              "%s: %d reader types asked for, into %s", e, capacity, types ? "an array" : "null");
    for (size_t i = 0; i < readers.size() && static_cast<int>(i) < capacity; ++i) {
      types[i] = static_cast<int>(readers[i]->param.layer_type);
    }
    return static_cast<int>(readers.size());
  });
}

void qy_rename_tensor(void* handle, const char* name, const char* new_name) {
  const char* e = "qy_rename_tensor";
  flat_call(e, [&] {
    qycompiler::GraphEdge* t = tensor_named(handle, name, e);
    QY_ASSERT(t != nullptr, "%s: the net has no tensor '%s'", e, name);
    // The name is changed on the tensor object itself, so its links to the producing and reading
    // layers stay as they are.
    t->name = flat_string(new_name, "new tensor name", e);
  });
}

// Makes the net output that reads one tensor read another instead. Both tensors must exist
// already, and other layers that read the first one keep doing so.
void qy_redirect_output(void* handle, const char* name, const char* new_input) {
  const char* e = "qy_redirect_output";
  flat_call(e, [&] {
    qycompiler::GraphEdge* from = tensor_named(handle, name, e);
    qycompiler::GraphEdge* to = tensor_named(handle, new_input, e);
    QY_ASSERT(from != nullptr && to != nullptr, "%s: the net has no tensor '%s'", e,
              from == nullptr ? name : new_input);
    qycompiler::GraphNode* output = nullptr;
    // The search does not stop at the first match, so if several output layers read the tensor,
    // the last one in the list is rewired.
    for (qycompiler::GraphNode* l : from->get_dst_layers()) {
      if (l->is(qycompiler::QYNET_OUTPUT)) output = l;
    }
    QY_ASSERT(output != nullptr, "%s: no net output reads tensor '%s'", e, name);
    output->replace_input(from, to);
  });
}

// The value is the exclusive upper bound of the ids in use. Taken before a group of layers is
// added, it can be passed to qy_name_layers_from afterwards to name just that group.
int qy_get_next_layer_id(void* handle) {
  const char* e = "qy_get_next_layer_id";
  return flat_call(e, [&] { return graph_of(handle, e)->get_layer_max_id(); });
}

// Names each layer from first_id on after its first output plus the suffix, so an output "conv1"
// with the suffix "_x" gives "conv1_x". Returns -1 when all are done, or the id of the first layer
// that has no output to be named after when no fallback is given.
int qy_name_layers_from(void* handle, int first_id, const char* fallback, const char* suffix) {
  const char* e = "qy_name_layers_from";
  return flat_call(e, [&] {
    qycompiler::NetGraph* graph = graph_of(handle, e);
    const std::string tail = flat_string(suffix, "suffix", e);
    for (int id = first_id; id < graph->get_layer_max_id(); ++id) {
      const qycompiler::GraphNode* layer = graph->get_layer_by_id(id);
      // Ids may have gaps, and an id without a layer is skipped.
      if (layer == nullptr) continue;
      const auto& outs = layer->get_output_tensors();
      // Stops at once, but the layers before this id have already been given their names.
      if (outs.empty() && fallback == nullptr) return id;
      const std::string name = outs.empty() ? std::string(fallback) : outs[0]->get_name();
      graph->add_layer_name(id, (name + tail).c_str());
    }
    return -1;
  });
}
