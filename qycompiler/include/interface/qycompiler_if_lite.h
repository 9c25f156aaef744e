// By-name builders of the flat interface: tensors are named only; inputs
// bind to the latest tensor of the name, outputs are created under the
// name, and tensor inference fills in shapes and data types. The control
// functions set what cannot be inferred (net inputs, constants, reference
// data, requested output types) and the layer tags.
#ifndef QYCOMPILER_IF_LITE_H_
#define QYCOMPILER_IF_LITE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "qycompiler_if.h"
#include "qycompiler_user_tensor.h"

using qycompiler::qy_user_tensor_t;

extern "C" {

// ---- control

// Nothing when the name exists; INT32 data make a shape constant.
QYCOMPILER_API void qy_add_const_tensor(void* handle, const char* name, const int* shape, int dims,
                                        DATA_TYPE_T dtype, const void* data);
QYCOMPILER_API void qy_set_input_param(void* handle, const char* name,
                                       const qy_user_tensor_t* tensor);
QYCOMPILER_API void qy_set_input_param_and_data(void* handle, const char* name,
                                                const qy_user_tensor_t* tensor, const void* data);
// Runs pending tensor inference first; shape points into the graph.
QYCOMPILER_API void qy_get_tensor_info(void* handle, const char* name, qy_user_tensor_t* tensor);
// The pointer is kept, not the data.
QYCOMPILER_API void qy_add_ref_data(void* handle, const char* name, const void* data);
// The same with the reference's element count: a compiled tensor of another
// count stops the compile instead of comparing part of it.
QYCOMPILER_API void qy_add_ref_data_with_elem_num(void* handle, const char* name, const void* data,
                                                  int64_t elem_num);
QYCOMPILER_API void qy_disable_output(void* handle, const char* name);
QYCOMPILER_API void set_io_dtype(void* handle, const char* name, DATA_TYPE_T dtype, float scale);
// Stamped on every layer added afterwards; null counts as "".
QYCOMPILER_API void qy_set_current_layer_tag(void* handle, const char* tag1, const char* tag2);
QYCOMPILER_API void qy_set_log_level(int level);

// ---- queries and edits of the net being built (no tensor inference is run)

// Whether the net has a tensor of the name.
QYCOMPILER_API bool qy_has_tensor(void* handle, const char* name);
// Whether the checked compile and save entries compare data given under the
// name (a tensor's name, or it followed by "@qyreplace"); they refuse any
// other name, so a front end passes only the names this answers.
QYCOMPILER_API bool qy_has_reference_tensor(void* handle, const char* name);
// The type (layer_type) of the layer that writes the latest tensor of the
// name; -1 when the net has no such tensor or nothing writes it.
QYCOMPILER_API int qy_get_tensor_source_type(void* handle, const char* name);
// The types of the layers that read the latest tensor of the name, in the
// graph's order: the first `capacity` go to `types`; returns their count, -1
// when the net has no such tensor.
QYCOMPILER_API int qy_get_tensor_reader_types(void* handle, const char* name, int* types,
                                              int capacity);
// The latest tensor of the name takes the new name.
QYCOMPILER_API void qy_rename_tensor(void* handle, const char* name, const char* new_name);
// The net output layer (the last) that reads tensor `name` reads tensor
// `new_input` instead.
QYCOMPILER_API void qy_redirect_output(void* handle, const char* name, const char* new_input);
// The id the next layer added to the net gets.
QYCOMPILER_API int qy_get_next_layer_id(void* handle);
// Each layer of id `first_id` on is named, in stop lines, by its first
// output tensor (`fallback` for a layer without outputs) followed by `suffix`.
// Returns -1; with a null `fallback` it stops at the first layer without
// outputs, unnamed, and returns that layer's id.
QYCOMPILER_API int qy_name_layers_from(void* handle, int first_id, const char* fallback,
                                       const char* suffix);

// ---- control flow and tensor arrays

QYCOMPILER_API void qy_add_tensor_array(void* handle, const char* size, const char* handle_out,
                                        const char* flow_out, DATA_TYPE_T dtype,
                                        const int* elem_shape, int elem_dims, int clear_after_read,
                                        int dynamic_size, int elem_identical);
QYCOMPILER_API void qy_add_ta_size_layer(void* handle, const char* a, const char* b,
                                         const char* out);
QYCOMPILER_API void qy_add_ta_read_layer(void* handle, const char* a, const char* b, const char* c,
                                         const char* out);
QYCOMPILER_API void qy_add_ta_write_layer(void* handle, const char* a, const char* b, const char* c,
                                          const char* d, const char* out);
QYCOMPILER_API void qy_add_ta_gather_layer(void* handle, const char* a, const char* b,
                                           const char* c, const char* out);
QYCOMPILER_API void qy_add_ta_concat_layer(void* handle, const char* a, const char* b,
                                           const char* out);
QYCOMPILER_API void qy_add_ta_scatter_layer(void* handle, const char* a, const char* b,
                                            const char* c, const char* d, const char* out);
QYCOMPILER_API void qy_add_ta_split_layer(void* handle, const char* a, const char* b, const char* c,
                                          const char* d, const char* out);
// Inputs (data, predicate); output 0 when false, 1 when true.
QYCOMPILER_API void qy_add_switch_layer(void* handle, const char* predicate, const char* data,
                                        const char* false_out, const char* true_out);
QYCOMPILER_API void qy_add_merge_layer(void* handle, int n, const char* const* ins,
                                       const char* out);
QYCOMPILER_API void qy_add_enter_layer(void* handle, const char* in, const char* out,
                                       bool is_constant);
QYCOMPILER_API void qy_add_identity_layer(void* handle, const char* in, const char* out);
QYCOMPILER_API void qy_add_host2device_layer(void* handle, const char* in, const char* out);
QYCOMPILER_API void qy_add_device2host_layer(void* handle, const char* in, const char* out);
QYCOMPILER_API void qy_add_sequence_gen_layer(void* handle, const char* in, const char* out,
                                              bool output_is_float);

// ---- layers

QYCOMPILER_API void qy_add_slice_layer_v2(void* handle, const char* in, const char* begin,
                                          const char* size, const char* out, int slice_mask);
QYCOMPILER_API void qy_add_slice_layer(void* handle, const char* in, const char* begin,
                                       const char* size, const char* out);
QYCOMPILER_API void qy_add_stride_slice_layer(void* handle, const char* in, const char* begin,
                                              const char* end, const char* stride, const char* out,
                                              int begin_mask, int end_mask, int ellipsis_mask,
                                              int new_axis_mask, int shrink_axis_mask);
QYCOMPILER_API void qy_add_topk_layer(void* handle, const char* in, const char* k,
                                      const char* values_out, const char* indices_out, int dim,
                                      int descending);
QYCOMPILER_API void qy_add_pad_layer(void* handle, const char* in, const char* paddings,
                                     const char* out, int pad_mode, float pad_val);
QYCOMPILER_API void qy_add_pad3d_layer(void* handle, const char* in, const char* paddings,
                                       const char* out, int pad_mode, float pad_val);
QYCOMPILER_API void qy_coeff_to_neuron(void* handle, const char* in, const char* out);
QYCOMPILER_API void qy_add_depth_to_space_v3(void* handle, const char* in, const char* out,
                                             const int* block_sizes, int in_is_nchw,
                                             int out_is_nchw, int is_inversed, int is_crd);
QYCOMPILER_API void qy_add_depth_to_space_v2(void* handle, const char* in, const char* out,
                                             const int* block_sizes, int in_is_nchw,
                                             int out_is_nchw, int is_inversed);
QYCOMPILER_API void qy_add_depth_to_space(void* handle, const char* in, const char* out,
                                          const int* block_sizes, int is_nchw, int is_inversed);
QYCOMPILER_API void qy_add_broadcast_like_layer(void* handle, const char* a, const char* b,
                                                const char* out, const int* lhs_axes,
                                                const int* rhs_axes, int axes_count);
// Equal sizes (more than one) are stored as a part count.
QYCOMPILER_API void qy_add_split_tf_layer(void* handle, const char* in, const char* const* outs,
                                          int out_num, const int* sizes, int size_num, int axis);
QYCOMPILER_API void qy_add_split_layer(void* handle, const char* in, const char* sizes,
                                       const char* const* outs, int out_num, int axis);
QYCOMPILER_API void qy_add_concat_layer(void* handle, const char* const* ins, int in_num,
                                        const char* out, int axis);
QYCOMPILER_API void qy_add_active_layer_v2(void* handle, const char* in, const char* out,
                                           int active_type, const float* coeffs, int coeff_num);
QYCOMPILER_API void qy_add_active_layer(void* handle, const char* in, const char* out,
                                        int active_type);
QYCOMPILER_API void qy_add_const_binary_layer(void* handle, const char* in, const char* out,
                                              float b_value, int inversed, int binary_op);
QYCOMPILER_API void qy_add_binary_layer(void* handle, const char* a, const char* b, const char* out,
                                        int binary_op);
QYCOMPILER_API void qy_add_shape_ref_layer(void* handle, const char* in, const char* out);
QYCOMPILER_API void qy_add_shape_assign_layer(void* handle, const char* in, const char* shape,
                                              const char* out);
QYCOMPILER_API void qy_add_tile_layer(void* handle, const char* in, const char* multiples,
                                      const char* out);
QYCOMPILER_API void qy_add_eltwise_select_layer(void* handle, const char* condition, const char* a,
                                                const char* b, const char* out);
// method 0 maximum, 1 minimum.
QYCOMPILER_API void qy_add_arg_layer(void* handle, const char* in, const char* out,
                                     DATA_TYPE_T out_dtype, int axis, int method);
// outs: the index tensor, then the value tensor.
QYCOMPILER_API void qy_add_min_max_layer(void* handle, const char* in, const char* const* outs,
                                         DATA_TYPE_T out_dtype, int axis, int method);
QYCOMPILER_API void qy_add_temporal_shift_layer(void* handle, const char* in, const char* out,
                                                int seg_num, float shift_ratio);

// ---- composites: chains of the layers above, intermediates named by a
// NameGenerator

// Deltas and anchors hold 4 values per box along axis 2; the weights
// multiply the deltas; a clip below 0 (or NaN) leaves the sizes unclipped.
QYCOMPILER_API void qy_add_box_decode_layer(void* handle, const char* deltas, const char* anchors,
                                            const char* output, const float* weights, float clip,
                                            int anchors_are_center);
// x * tanh(softplus(x)), continued linearly above 8.
QYCOMPILER_API void qy_add_mish_activation(void* handle, const char* input, const char* output);
// One condition value per leading index of the then- and else-tensors.
QYCOMPILER_API void qy_add_batch_select_layer(void* handle, const char* condition,
                                              const char* then_tensor, const char* else_tensor,
                                              const char* output);
// The shape with entry output_dim_idx replaced by the input's extent at
// input_dim_idx, filled with *value.
QYCOMPILER_API void qy_add_fill_constant_batch_size_like_layer(
    void* handle, const char* input, const char* output, const int32_t* shape, int shape_len,
    const void* value, DATA_TYPE_T dtype, int input_dim_idx, int output_dim_idx);

// Einsum over one or two named tensors: the equation, with its letters
// renamed in order of appearance, must be one of the known lowerings.
QYCOMPILER_API void qy_add_einsum_layer(void* handle, const char* const* input_names,
                                        const int* input_dims, int input_num,
                                        const char* output_name, const char* equation);

}  // extern "C"

namespace qycompiler {

// 0 mean, 1 sum, 2 maximum, 3 minimum, 4 product, 5 all, 6 any, 7 L2.
enum QyReduceType {
  QY_REDUCE_MEAN = 0,
  QY_REDUCE_SUM = 1,
  QY_REDUCE_MAX = 2,
  QY_REDUCE_MIN = 3,
  QY_REDUCE_PROD = 4,
  QY_REDUCE_ALL = 5,
  QY_REDUCE_ANY = 6,
  QY_REDUCE_L2 = 7
};

// Unique names for the intermediate tensors of one composite call:
// base + "$gen$" + process-wide count + prefix + "_" + count of this object.
// The generator owns every name and list it hands out.
class NameGenerator {
 public:
  explicit NameGenerator(const std::string& base);
  ~NameGenerator();
  NameGenerator(const NameGenerator&) = delete;
  NameGenerator& operator=(const NameGenerator&) = delete;

  char* genName(const std::string& prefix = "");
  // n successive names; a negative n throws std::bad_array_new_length.
  char** genNameList(int n, const std::string& prefix = "");
  // Later names use new_base; the count continues.
  NameGenerator& base(const std::string& new_base);
  const char* lastName() const { return last_name_; }

  static int32_t global_id;

 private:
  char* last_name_ = nullptr;
  std::string base_;
  std::string marker_;
  int32_t counter_ = 0;
  std::vector<char*> names_;
  std::vector<char**> lists_;
};

// One coordinate pair of the box decoder: centre from (dc, c, s), half size
// from (ds, s), written to lo and hi.
void __box_decode_1dim(void* handle, const char* delta_center, const char* delta_size,
                       const char* center, const char* size, const char* out_low,
                       const char* out_high, float weight_center, float weight_size, float clip,
                       NameGenerator& gen);

// Letters renamed a, b, c, ... in order of first appearance; spaces dropped.
QYCOMPILER_API std::string normalize_equation(const std::string& equation);
// Whether qy_add_einsum_layer lowers `equation` over operands of the given
// ranks (its table's equations and checks); a front end asks before it
// calls, so that a refusal can name its node.
QYCOMPILER_API bool einsum_equation_lowered(const std::string& equation,
                                            const std::vector<int>& ranks);
// The normalised equations the einsum builder lowers, for refusal lines.
QYCOMPILER_API std::string einsum_lowered_equations();
// "" when the builder lowers `equation` at `ranks`, else the one refusal
// text every front end gives ("<op> with the equation '...' (renamed '...'):
// the compiler lowers only ...; not converted"); `op` is the front end's name.
QYCOMPILER_API std::string einsum_unlowered_reason(const std::string& op,
                                                   const std::string& equation,
                                                   const std::vector<int>& ranks);

// Used by the composite by-name builders.
void qy_add_expand_ndims_layer(void* handle, const char* in, const char* out, int axis, int ndims);
void qy_add_transpose_layer(void* handle, const char* in, const char* out, const int* order, int n);
void qy_add_reduce_layer(void* handle, const char* in, const char* out, QyReduceType method,
                         const int* axes, int axis_num, bool keep_dims, DATA_TYPE_T out_dtype);
void qy_add_batch_matmul_layer(void* handle, const char* left, const char* right, const char* out,
                               bool left_transposed, bool right_transposed);

}  // namespace qycompiler

#endif  // QYCOMPILER_IF_LITE_H_
