// Every place the front end stops at under a unit and line of its own: the
// "unit:line]" its users know the line by. One row a site, the rows grouped
// by the source that stops there.
#ifndef QYPADDLE_FRAMEWORK_STOP_SITES_H_
#define QYPADDLE_FRAMEWORK_STOP_SITES_H_

#include <glog/logging.h>

#include "common/stop_table.h"

// X(name, unit, line)
#define QYPADDLE_STOP_SITES(X)                                                                     \
  /* framework/compile.cpp */                                                                      \
  X(compile_unknown_mode, "compile", 561)                                                          \
  /* framework/register.cpp */                                                                     \
  X(register_duplicate_op, "register", 9)                                                          \
  /* ops/act_op.cpp */                                                                             \
  X(act_op_approximate, "qypaddle/src/ops/act_op", 66)                                             \
  /* ops/arg_op.cpp */                                                                             \
  X(arg_op_attr_type, "qypaddle/src/ops/arg_op", 57)                                               \
  /* ops/bilinear_op.cpp */                                                                        \
  X(bilinear_op_scale_h_gt_0, "qypaddle/src/ops/bilinear_op", 58)                                  \
  X(bilinear_op_scale_w_gt_0, "qypaddle/src/ops/bilinear_op", 59)                                  \
  X(bilinear_op_out_h_gt_0, "qypaddle/src/ops/bilinear_op", 62)                                    \
  X(bilinear_op_out_w_gt_0, "qypaddle/src/ops/bilinear_op", 63)                                    \
  /* ops/cast_op.cpp */                                                                            \
  X(cast_op_out_type, "qypaddle/src/ops/cast_op", 33)                                              \
  X(cast_op_in_type, "qypaddle/src/ops/cast_op", 35)                                               \
  /* ops/clip_op.cpp */                                                                            \
  X(pow_x_type, "qypaddle/src/ops/pow", 30)                                                        \
  /* ops/conv_op.cpp */                                                                            \
  X(conv_op_x_dims_eq_4, "qypaddle/src/ops/conv_op", 105)                                          \
  X(conv_op_y_dims_eq_4, "qypaddle/src/ops/conv_op", 106)                                          \
  X(conv_op_out_dims_eq_4, "qypaddle/src/ops/conv_op", 107)                                        \
  X(conv_op_fuse_relu_eq_false, "qypaddle/src/ops/conv_op", 150)                                   \
  /* ops/cumsum_op.cpp */                                                                          \
  X(cumsum_op_exclusive_eq_false, "qypaddle/src/ops/cumsum_op", 43)                                \
  X(cumsum_op_reverse_eq_false, "qypaddle/src/ops/cumsum_op", 44)                                  \
  X(cumsum_op_x_type, "qypaddle/src/ops/cumsum_op", 70)                                            \
  /* ops/deformable_conv.cpp */                                                                    \
  X(deformable_conv_x_dims_eq_4, "qypaddle/src/ops/deformable_conv", 92)                           \
  X(deformable_conv_y_dims_eq_4, "qypaddle/src/ops/deformable_conv", 93)                           \
  X(deformable_conv_out_dims_eq_4, "qypaddle/src/ops/deformable_conv", 94)                         \
  /* ops/elementwise_op.cpp */                                                                     \
  X(elementwise_op_x_type, "qypaddle/src/ops/elementwise_op", 46)                                  \
  X(elementwise_op_y_type, "qypaddle/src/ops/elementwise_op", 53)                                  \
  /* ops/fill_op.cpp */                                                                            \
  X(fill_any_like_op_const_data_ne_nullptr, "qypaddle/src/ops/fill_any_like_op", 48)               \
  X(fill_constant_const_data_ne_nullptr, "qypaddle/src/ops/fill_constant", 53)                     \
  X(fill_any_like_op_attr_type, "qypaddle/src/ops/fill_any_like_op", 35)                           \
  X(fill_constant_attr_type, "qypaddle/src/ops/fill_constant", 45)                                 \
  X(fill_constant_batch_size_like_op_attr_type, "qypaddle/src/ops/fill_constant_batch_size_like_op", \
    52)                                                                                            \
  /* ops/instance_norm_op.cpp */                                                                   \
  X(instance_norm_op_x_dims_ge_2, "qypaddle/src/ops/instance_norm_op", 38)                         \
  /* ops/logical_op.cpp */                                                                         \
  X(logical_op_x_type, "qypaddle/src/ops/logical_op", 40)                                          \
  X(logical_op_y_type, "qypaddle/src/ops/logical_op", 47)                                          \
  /* ops/lookup_table_op.cpp */                                                                    \
  X(lookup_table_ids_type, "qypaddle/src/ops/lookup_table", 35)                                    \
  X(lookup_table_w_type, "qypaddle/src/ops/lookup_table", 56)                                      \
  X(lookup_table_out_type, "qypaddle/src/ops/lookup_table", 76)                                    \
  /* ops/matmul_op.cpp */                                                                          \
  X(matmul_op_shape_src_eq_order, "qypaddle/src/ops/matmul_op", 31)                                \
  X(matmul_op_y_dims_eq_2, "qypaddle/src/ops/matmul_op", 190)                                      \
  X(matmul_op_x_type, "qypaddle/src/ops/matmul_op", 77)                                            \
  X(matmul_op_y_type, "qypaddle/src/ops/matmul_op", 78)                                            \
  /* ops/norm_op.cpp */                                                                            \
  X(layer_norm_begin_axis_range, "qypaddle/src/ops/layer_norm", 41)                                \
  /* ops/pad3d_op.cpp */                                                                           \
  X(pad_op_x_dim_range, "qypaddle/src/ops/pad_op", 46)                                             \
  X(pad_op_mode, "qypaddle/src/ops/pad_op", 48)                                                    \
  X(pad_op_paddings_size, "qypaddle/src/ops/pad_op", 56)                                           \
  /* ops/pool_op.cpp */                                                                            \
  X(pool_op_pooling_type, "qypaddle/src/ops/pool_op", 70)                                          \
  /* ops/range_op.cpp */                                                                           \
  X(range_op_out_type, "qypaddle/src/ops/range_op", 33)                                            \
  /* ops/rnn_op.cpp */                                                                             \
  X(rnn_op_weight_count, "qypaddle/src/ops/rnn_op", 104)                                           \
  /* ops/shuffle_channel.cpp */                                                                    \
  X(shuffle_channel_x_type, "qypaddle/src/ops/shuffle_channel", 48)                                \
  /* ops/slice_op.cpp */                                                                           \
  X(slice_one_starts_tensor, "qypaddle/src/ops/slice", 50)                                         \
  X(slice_one_ends_tensor, "qypaddle/src/ops/slice", 55)                                           \
  X(slice_x_type, "qypaddle/src/ops/slice", 104)                                                   \
  /* ops/sum_op.cpp */                                                                             \
  X(sum_op_y_eq_1, "qypaddle/src/ops/sum_op", 27)                                                  \
  X(sum_op_x_size_range, "qypaddle/src/ops/sum_op", 28)                                            \
  /* ops/transpose_op.cpp */                                                                       \
  X(transpose_op_axis_eq_x_dims, "qypaddle/src/ops/transpose_op", 26)

namespace qy {

QY_STOP_TABLE(QYPADDLE_STOP_SITES)

}  // namespace qy

// A fatal line at a site of the table; the process ends as glog's fatal
// lines do.
#define QYPD_FATAL_AT(site) \
  google::LogMessageFatal(::qy::stopSite(site).unit, ::qy::stopSite(site).line).stream()

#endif  // QYPADDLE_FRAMEWORK_STOP_SITES_H_
