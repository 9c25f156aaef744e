// Every place the front end stops (or logs) under a unit and line of its
// own: the "unit:line]" its users know the line by. One row a site, the
// rows grouped by the source that stops there; a site of code that several
// converters share names no unit (each converter passes its own).
#ifndef QYNETP_FRAMEWORK_STOP_SITES_H_
#define QYNETP_FRAMEWORK_STOP_SITES_H_

// X(name, unit, line)
#define QYNETP_STOP_SITES(X)                                     \
  /* qynn/framework/compiler.cpp */                              \
  X(compiler_structure_input_index, "compiler", 73)              \
  X(compiler_structure_name, "compiler", 75)                     \
  X(compiler_structure_bracket, "compiler", 78)                  \
  X(compiler_structure_empty_group, "compiler", 80)              \
  X(compiler_dict_tensors_only, "compiler", 97)                  \
  X(compiler_dict_value_tensor, "compiler", 94)                  \
  X(compiler_structure_size, "compiler", 102)                    \
  X(compiler_unsupported_input_data_type, "compiler", 34)        \
  X(compiler_graph_ne_nullptr, "compiler", 21)                   \
  X(compiler_handle_ne_nullptr, "compiler", 138)                 \
  X(compiler_input_count, "compiler", 144)                       \
  X(compiler_output_not_found, "compiler", 149)                  \
  X(compiler_unsupported_mode, "compiler", 250)                  \
  X(compiler_call_method_module, "compiler", 370)                \
  X(compiler_package_tensor, "compiler", 406)                    \
  X(compiler_inames_eq_ipairs, "compiler", 418)                  \
  X(compiler_onames_eq_onames_user, "compiler", 419)             \
  X(compiler_unpacked_inputs_eq_inames, "compiler", 430)         \
  X(compiler_map_eq_inames, "compiler", 431)                     \
  X(compiler_graph_input_count, "compiler", 434)                 \
  X(compiler_outputs_eq_onames, "compiler", 436)                 \
  X(compiler_odata_eq_onames_user, "compiler", 447)              \
  /* qynn/framework/net.cpp */                                   \
  X(net_value_existing_name, "net", 225)                         \
  X(net_inputs_not_ready, "net", 20)                             \
  X(net_value_tagged_twice, "net", 221)                          \
  X(net_value_missing, "net", 166)                               \
  X(net_keepref_twice, "net", 171)                               \
  X(net_name_mapped_twice, "net", 295)                           \
  X(net_ready_node, "net", 23)                                   \
  X(net_call_method_module, "net", 28)                           \
  X(net_call_function_constant, "net", 31)                       \
  X(net_loop_unsupported, "net", 33)                             \
  X(net_unsupported_op, "net", 40)                               \
  X(net_if_condition_bool, "net", 47)                            \
  X(net_if_one_output, "net", 49)                                \
  X(net_nnames_eq_bnames, "net", 74)                             \
  X(net_onames0_eq_onames1, "net", 56)                           \
  X(net_onames0_eq_nnames, "net", 57)                            \
  X(net_block_one_output, "net", 272)                            \
  X(net_subnet_tuple_argument, "net", 107)                       \
  X(net_nnames_eq_gnames, "net", 117)                            \
  X(net_subnet_output_mapping, "net", 120)                       \
  /* qynn/framework/op.cpp */                                    \
  X(op_input_value_missing, "op", 70)                            \
  X(op_list_mapped_twice, "op", 54)                              \
  X(op_input_trace, "op", 80)                                    \
  X(op_output_count, "op", 93)                                   \
  X(op_output_trace, "op", 107)                                  \
  X(op_output_flag_count, "op", 120)                             \
  /* qynn/framework/reference.cpp */                             \
  X(reference_stack_module, "reference", 31)                     \
  X(reference_more_than_one_op_found, "reference", 47)           \
  X(reference_unsupported_op, "reference", 65)                   \
  /* qynn/framework/register.cpp */                              \
  X(register_duplicate_op, "register", 18)                       \
  /* qynn/framework/util.cpp */                                  \
  X(util_dict_key_missing, "util", 86)                           \
  X(util_node_header, "util", 22)                                \
  X(util_node_name, "util", 23)                                  \
  X(util_no_framework_type, "util", 136)                         \
  X(util_data_not_converted, "util", 152)                        \
  X(util_value_kind_tensor, "util", 399)                         \
  X(util_unsupported_tensor_scalar_type, "util", 235)            \
  X(util_unsupported_scalar_type, "util", 352)                   \
  X(util_value_kind_scalar, "util", 379)                         \
  X(util_tensor_data, "util", 201)                               \
  /* qynn/ops/__and__.cpp */                                     \
  X(and_integer_operands, "__and__", 20)                         \
  /* qynn/ops/adaptive_pool.cpp */                               \
  X(adaptive_pool_dim, "adaptive_pool", 12)                      \
  X(adaptive_pool_rank, "adaptive_pool", 16)                     \
  X(adaptive_pool_rank_avg, "adaptive_pool", 18)                 \
  X(adaptive_pool_avg, "adaptive_pool", 19)                      \
  /* qynn/ops/add_sub.cpp */                                     \
  X(add_sub_const_2, "add_sub", 12)                              \
  X(add_sub_alpha_1, "add_sub", 13)                              \
  /* qynn/ops/arange.cpp */                                      \
  X(arange_argument_count, "arange", 30)                         \
  X(arange_start_end_step, "arange", 41)                         \
  X(arange_value_1_int, "arange", 11)                            \
  X(arange_value_2_int, "arange", 12)                            \
  X(arange_value_1_int_end, "arange", 18)                        \
  X(arange_value_0_int, "arange", 21)                            \
  X(linspace_const_i, "linspace", 13)                            \
  /* qynn/ops/binary.cpp */                                      \
  X(binary_operand_types, nullptr, 30)                           \
  /* qynn/ops/cat_split.cpp */                                   \
  X(split_size_count, "split", 20)                               \
  X(cat_stack_const_1, "cat_stack", 8)                           \
  X(chunk_const_1, "chunk", 8)                                   \
  X(chunk_const_2, "chunk", 9)                                   \
  X(split_const_1, "split", 8)                                   \
  X(split_const_2, "split", 9)                                   \
  X(split_with_sizes_const_1, "split_with_sizes", 8)             \
  X(split_with_sizes_const_2, "split_with_sizes", 9)             \
  X(split_with_sizes_single, "split_with_sizes", 14)             \
  X(unbind_const_1, "unbind", 8)                                 \
  /* qynn/ops/clamp.cpp */                                       \
  X(clamp_tensor_bound, "clamp", 10)                             \
  X(clamp_min_max_const_1, "clamp_min_max", 8)                   \
  X(hardtanh_const_1, "hardtanh", 8)                             \
  X(hardtanh_const_2, "hardtanh", 9)                             \
  /* qynn/ops/constant_fill.cpp */                               \
  X(ones_result_type, "ones", 21)                                \
  X(ones_like_result_type, "ones_like", 18)                      \
  X(new_full_result_type, "new_full", 21)                        \
  X(constant_fill_not_const_0, "constant_fill", 5)               \
  X(like_const_1, "like", 5)                                     \
  X(new_not_const_1, "new_", 5)                                  \
  X(new_full_not_const_1, "new_full", 8)                         \
  X(new_full_const_2, "new_full", 9)                             \
  /* qynn/ops/convolution.cpp */                                 \
  X(convolution_3d_computed_weight, "_convolution", 95)          \
  X(convolution_transposed_computed_weight, "_convolution", 113) \
  X(convolution_padding_mode, "_convolution", 143)               \
  X(convolution_padding_same_stride, "_convolution", 151)        \
  X(convolution_const_2, "_convolution", 20)                     \
  X(convolution_const_i, "_convolution", 23)                     \
  X(convolution_rank, "_convolution", 26)                        \
  X(deform_conv2d_const_4, "deform_conv2d", 12)                  \
  X(deform_conv2d_const_i, "deform_conv2d", 15)                  \
  /* qynn/ops/gather.cpp */                                      \
  X(gather_const_1, "gather", 6)                                 \
  /* qynn/ops/index_select.cpp */                                \
  X(index_select_const_1, "index_select", 6)                     \
  /* qynn/ops/matmul.cpp */                                      \
  X(mm_equal_ranks, "mm", 41)                                    \
  X(addmm_not_const_1, "addmm", 9)                               \
  X(addmm_const_2, "addmm", 10)                                  \
  X(addmm_const_3, "addmm", 11)                                  \
  X(addmm_const_4, "addmm", 12)                                  \
  X(linear_const_1, "linear", 8)                                 \
  X(linear_const_2, "linear", 10)                                \
  X(einsum_const_0, "einsum", 9)                                 \
  /* qynn/ops/neg_reciprocal_not.cpp */                          \
  X(bitwise_not_type, "bitwise_not", 12)                         \
  /* qynn/ops/normalization.cpp */                               \
  X(norm_form, "norm", 7)                                        \
  X(batch_norm_const_i, "batch_norm", 16)                        \
  X(batch_norm_const_5, "batch_norm", 17)                        \
  X(batch_norm_const_7, "batch_norm", 18)                        \
  X(instance_norm_const_i, "instance_norm", 18)                  \
  X(instance_norm_const_5, "instance_norm", 19)                  \
  X(instance_norm_const_7, "instance_norm", 20)                  \
  X(layer_norm_const_4, "layer_norm", 8)                         \
  X(layer_norm_const_5, "layer_norm", 9)                         \
  X(group_norm_const_i, "group_norm", 14)                        \
  X(group_norm_affine_pair, "group_norm", 16)                    \
  X(norm_const_1, "norm", 8)                                     \
  X(norm_const_2, "norm", 9)                                     \
  X(norm_const_3, "norm", 10)                                    \
  X(norm_p_2, "norm", 11)                                        \
  /* qynn/ops/pooling.cpp */                                     \
  X(pooling_divisor_override, nullptr, 20)                       \
  X(pooling_const_i, nullptr, 12)                                \
  X(pooling_dilation_i_eq_1, nullptr, 16)                        \
  X(pooling_rank_4_or_5, nullptr, 24)                            \
  X(pooling_rank_3_or_4, nullptr, 26)                            \
  /* qynn/ops/prim.cpp */                                        \
  X(constant_chunk_attributes, "constant_chunk", 10)             \
  X(constant_chunk_axis, "constant_chunk", 20)                   \
  X(list_construct_empty, "list_construct", 10)                  \
  X(list_construct_int_element, "list_construct", 12)            \
  X(walker_kind_no_step, nullptr, 8)                             \
  /* qynn/ops/relu.cpp */                                        \
  X(leaky_relu_const_1, "leaky_relu", 8)                         \
  /* qynn/ops/repeat_expand.cpp */                               \
  X(meshgrid_two_tensors, "meshgrid", 6)                         \
  X(meshgrid_vector_input, "meshgrid", 12)                       \
  /* qynn/ops/repeat_interleave.cpp */                           \
  X(repeat_interleave_tensor_0, "repeat_interleave", 5)          \
  X(repeat_interleave_repeats, "repeat_interleave", 6)           \
  X(repeat_interleave_fp32, "repeat_interleave", 7)              \
  X(repeat_interleave_numel, "repeat_interleave", 19)            \
  X(repeat_interleave_rank_1, "repeat_interleave", 33)           \
  /* qynn/ops/reshape.cpp */                                     \
  X(flatten_const_1, "flatten", 8)                               \
  X(flatten_const_2, "flatten", 9)                               \
  /* qynn/ops/select_narrow.cpp */                               \
  X(select_const_1, "select", 8)                                 \
  X(select_const_2, "select", 9)                                 \
  X(narrow_const_1, "narrow", 8)                                 \
  X(narrow_begin_entry, "narrow", 30)                            \
  X(narrow_end_entry, "narrow", 31)                              \
  /* qynn/ops/slice.cpp */                                       \
  X(slice_tensor_form, "slice", 6)                               \
  X(slice_const_1, "slice", 10)                                  \
  X(slice_const_4, "slice", 11)                                  \
  X(slice_run_time_bound, "slice", 40)                           \
  /* qynn/ops/squeeze_transpose.cpp */                           \
  X(squeeze_const_1, "squeeze", 8)                               \
  X(unsqueeze_const_1, "unsqueeze", 8)                           \
  X(permute_const_1, "permute", 8)                               \
  X(transpose_const_1, "transpose", 8)                           \
  X(transpose_const_2, "transpose", 9)                           \
  /* qynn/ops/tri.cpp */                                         \
  X(tri_const_1, "tri", 11)                                      \
  X(tri_numel, "tri", 19)                                        \
  /* qynn/ops/type_convert.cpp */                                \
  X(to_const_1, "to", 8)                                         \
  X(size_const_1, "size", 9)                                     \
  X(cast_0d, nullptr, 8)                                         \
  /* qynn/ops/where.cpp */                                       \
  X(where_argument_count, "where", 20)

namespace qy {

// Identifies a stop by its position in QYNETP_STOP_SITES: the first row,
// compiler_structure_input_index, is 0, the next is 1, and net_value_existing_name, after the 22
// rows of compiler.cpp, is 22. Inserting, moving or deleting a row renumbers the rows after it, so
// refer to a site by its enumerator and do not store the number or compare it between builds.
enum class Stop : int {
// Keeps the first column and drops unit and line. That column must therefore be a valid C++
// identifier and unique over the whole list, or the enum does not compile; sites that stop for a
// like reason differ by prefix, as flatten_const_1 and squeeze_const_1 do. The comma left after
// the last name is allowed in an enum.
#define QYNETP_STOP_NAME(name, unit, line) name,
  // The list is one macro, joined by the backslash at the end of each row but the last. A row
  // added at the very end needs a backslash put on the where_argument_count row first. Notes
  // between rows have to be block comments: the lines are joined before comments are removed, so a
  // // note would swallow the rows after it.
  QYNETP_STOP_SITES(QYNETP_STOP_NAME)
#undef QYNETP_STOP_NAME
};

// An aggregate, filled by position as name, unit, line in QYNETP_STOP_ROW; reordering the fields
// means reordering that macro too. It holds literals and an int only, so the table is ready at
// compile time and can be read during static initialisation, when a duplicate converter
// registration may already stop the process.
struct StopSite {
  // The enumerator's spelling, made by the # operator: Stop::net_ready_node has the text
  // "net_ready_node". Renaming a row changes both together. It is a string literal, so it lasts as
  // long as the program and is not to be freed.
  const char* name;
  // Null in eight rows: binary_operand_types, the five pooling rows, walker_kind_no_step and
  // cast_0d. Code that prints a unit has to test for null before using it as a string. The unit is
  // also not tied to the source's file name: the rows of cat_split.cpp use split, cat_stack,
  // chunk, split_with_sizes and unbind.
  const char* unit;  // null: the converter names its own
  // A fixed label that does not follow the source: register_duplicate_op has 18, although its
  // QY_FATAL stands further down in register.cpp. Moving code about therefore calls for no change
  // here, while changing the number changes the line users see. One row may serve several checks,
  // as util_dict_key_missing (86) does for an unknown index and a negative one.
  int line;
};

// Expands the same list as the enum, so entry i belongs to the enumerator of value i; this shared
// order is all that links the two, and a row written by hand into one of them would shift the
// lookups behind it. X(net_ready_node, "net", 23) becomes {"net_ready_node", "net", 23}. As an
// inline variable the array is one object for the units that include the header.
inline constexpr StopSite kStopSites[] = {
#define QYNETP_STOP_ROW(name, unit, line) {#name, unit, line},
    QYNETP_STOP_SITES(QYNETP_STOP_ROW)
#undef QYNETP_STOP_ROW
};

constexpr const StopSite& stopSite(Stop site) { return kStopSites[static_cast<int>(site)]; }

}  // namespace qy

#endif  // QYNETP_FRAMEWORK_STOP_SITES_H_
