// Requantisation, dequantisation, rounding and shift records of
// asymmetrically quantised networks. Scalars live in the record; a
// per-channel parameter set becomes one coefficient tensor after the input.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "coeff_arrange/coeff_weight_transform.h"
#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "qycompiler_builder_args.h"
#include "qycompiler_core.h"
#include "qycompiler_if_guard.h"
#include "qycompiler_net.h"
#include "qycompiler_net_interface.h"
#include "qycompiler_net_interface_layers.h"
#include "qycompiler_utils.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qycompiler {

namespace {

// Input and output of one of the requantisation builders: inserted first,
// then checked to be of the same shape.
void insert_same_shape_io(tensor_list_t& ins, tensor_list_t& outs, const int* input_shape,
                          int input_dim, const char* input_name, DATA_TYPE_T in_dtype,
                          const int* output_shape, int output_dim, const char* output_name,
                          DATA_TYPE_T out_dtype) {
  // Both tensors go in with their own shape, and only then are the shapes compared. The rank is
  // checked before the loop because the loop indexes output_shape up to input_dim, so a lower
  // output rank would be read past its end.
  insert_neuron_tensor_c(ins, input_name, input_shape, input_dim, in_dtype, 0);
  insert_neuron_tensor_c(outs, output_name, output_shape, output_dim, out_dtype, 0);
  QY_ASSERT(input_dim == output_dim, "dims0=%d, dims1=%d", input_dim, output_dim);
  for (int i = 0; i < input_dim; ++i) {
    QY_ASSERT(input_shape[i] == output_shape[i], "shape0[%d]=%d, shape1[%d]=%d", i, input_shape[i],
              i, output_shape[i]);
  }
}

// The channel count is the size of axis 1. A 1-D input counts as one channel, which makes the
// builders below fall back to the scalar form even when a per-channel flag is set.
int channel_count(const int* input_shape, int input_dim) {
  return input_dim >= 2 ? input_shape[1] : 1;
}

// Element c of a caller's array: index c when it holds one value per
// channel, else index 0.
template <typename T>
T at_channel(const T* values, bool per_channel, int c) {
  // With the flag off, each channel gets values[0]. This lets a table mix both kinds of parameter,
  // for example a multiplier per channel beside one shared offset.
  return values[per_channel ? c : 0];
}

// One check covers three arrays. A builder with only two passes one of them twice. The entry name
// appears in the message so the failing builder can be told apart.
void check_values(const void* a, const void* b, const void* c, const char* entry) {
  QY_ASSERT(a != nullptr && b != nullptr && c != nullptr, "%s: a parameter array is null", entry);
}

// max(dims, 4) axes of 1 with the channels on axis 1 and `slots` on axis 3.
std::vector<int> slot_shape(int dims, int channels, int slots) {
  // At least four axes are made so that the write to axis 3 stays in range for inputs of low rank.
  // With 8 channels and 3 slots, a 2-D input gives {1, 8, 1, 3} and a 5-D input gives {1, 8, 1, 3,
  // 1}.
  std::vector<int> shape(static_cast<size_t>(std::max(dims, 4)), 1);
  shape[1] = channels;
  shape[3] = slots;
  return shape;
}

// The multiplier, shift and offset of the integer requantisation and
// dequantisation: the scalars when no flag is set or C is 1, else a table of
// C elements (offset first for the dequantisation) inserted as `name`.
// Returns whether the table was made.
bool int_params(tensor_list_t& ins, const std::vector<int>& shape, const std::string& name, int C,
                bool mul_shift_pc, const int* multipliers, const int* shifts, bool offset_pc,
                const int* offsets, bool offset_first, int32_t* mul, int32_t* shift,
                int32_t* offset) {
  // With C equal to 1 a table would hold just one set, so element 0 of each array goes into the
  // scalars even if a per-channel flag is set. In the table case below the three output pointers
  // are left untouched, so the record keeps the zeros from the caller's memset.
  if ((!mul_shift_pc && !offset_pc) || C == 1) {
    *mul = multipliers[0];
    *shift = shifts[0];
    *offset = offsets[0];
    return false;
  }
  std::vector<int32_t> table;
  table.reserve(static_cast<size_t>(C) * 3);
  // The values are interleaved by channel, three to a row. With C = 2, multipliers {5, 7}, shifts
  // {1, 2} and one shared offset 3, the table is 5, 1, 3, 7, 2, 3; with offset_first it is 3, 5,
  // 1, 3, 7, 2. The innermost axis of the tensor shape has to be 3 to match.
  for (int c = 0; c < C; ++c) {
    if (offset_first) table.push_back(at_channel(offsets, offset_pc, c));
    table.push_back(at_channel(multipliers, mul_shift_pc, c));
    table.push_back(at_channel(shifts, mul_shift_pc, c));
    if (!offset_first) table.push_back(at_channel(offsets, offset_pc, c));
  }
  insert_coeff_tensor(ins, shape, name, DTYPE_INT32, table.data());
  // The caller stores this result as is_perchannel, so the flag in the record and the presence of
  // the extra input tensor cannot disagree.
  return true;
}

}  // namespace

// Builds the integer requantisation layer: the data types are checked for the mode, the input and
// output are inserted, and the parameters go either into the record or into a second input tensor.
// The sign of the offsets is checked last, because it depends on which of the two forms was
// chosen.
void qycompiler_net_inf_int32_requant(qycompiler_net* net, const int* input_shape, int input_dim,
                                      const char* input_name, const int* output_shape,
                                      int output_dim, const char* output_name, bool mul_shift_pc,
                                      const int* multipliers, const int* shifts, bool offset_pc,
                                      const int* offsets, DATA_TYPE_T in_dtype,
                                      DATA_TYPE_T out_dtype, int mode, ROUND_MODE_T round_mode) {
  layer_param param(QYNET_INT32_REQUANT);
  int32_requant_layer_param& r = param.layer_param_u.int32_requant_param;
  // The record is cleared first because some fields are filled only on one path. In the
  // per-channel form mul_value, shift_value and offset_value stay 0 and the numbers are in the
  // table.
  memset(&r, 0, sizeof(r));
  // clang-format off
  if (mode == 0 || mode == 1) {
    QY_ASSERT(in_dtype == DTYPE_INT32 || in_dtype == DTYPE_INT16 || in_dtype == DTYPE_UINT16 || in_dtype == DTYPE_INT8 || in_dtype == DTYPE_UINT8);
    QY_ASSERT(out_dtype == DTYPE_INT32 || out_dtype == DTYPE_INT16 || out_dtype == DTYPE_INT8);
  } else if (mode == 2) {
    // Compared with modes 0 and 1, this mode takes no 8-bit input and gives no INT32 result, but
    // it does allow the unsigned results UINT8 and UINT16.
    QY_ASSERT(in_dtype == DTYPE_INT32 || in_dtype == DTYPE_INT16 || in_dtype == DTYPE_UINT16);
    QY_ASSERT(out_dtype == DTYPE_INT16 || out_dtype == DTYPE_UINT16 || out_dtype == DTYPE_INT8 || out_dtype == DTYPE_UINT8);
  }
  // clang-format on
  tensor_list_t ins, outs;
  // The input tensor must be in the list before int_params runs, since that call appends the
  // coefficient table and the table has to come second.
  insert_same_shape_io(ins, outs, input_shape, input_dim, input_name, in_dtype, output_shape,
                       output_dim, output_name, out_dtype);
  check_values(multipliers, shifts, offsets, "int32 requant");
  r.out_dtype = out_dtype;
  r.mode = mode;
  r.round_mode = round_mode;
  const int C = channel_count(input_shape, input_dim);
  r.is_perchannel =
      int_params(ins, {1, C, 1, 3}, std::string(output_name) + "$i32_requant_perchannel", C,
                 mul_shift_pc, multipliers, shifts, offset_pc, offsets, false, &r.mul_value,
                 &r.shift_value, &r.offset_value)
          ? 1
          : 0;
  // The QY7104X command reads a 16-bit offset zero-extended for an unsigned
  // result; a negative one cannot reach a UINT16 output, nor a UINT8 one
  // when a single offset serves the tensor (the per-channel kernel shifts
  // UINT8 offsets into the signed range).
  if (!r.is_perchannel && mode == 2 && (out_dtype == DTYPE_UINT16 || out_dtype == DTYPE_UINT8) &&
      net->get_net_graph()->chip().requant_u16_offsets_unsigned()) {
    // This test reads offset_value from the record, so it must stay after int_params, which fills
    // it on the scalar path. An offset of -5 into UINT8 stops here on such a chip, while the same
    // offset into INT8 passes.
    QY_ASSERT(r.offset_value >= 0,
              "layer '%s': requantisation into %s with offset %d has no QY7104X kernel (the "
              "chip's unsigned offsets are not negative)",
              output_name, out_dtype == DTYPE_UINT16 ? "UINT16" : "UINT8", r.offset_value);
  }
  if (r.is_perchannel && mode == 2 && out_dtype == DTYPE_UINT16 &&
      net->get_net_graph()->chip().requant_u16_offsets_unsigned()) {
    // The record holds no offset in this form, so the caller's array is checked instead. If only
    // the multipliers are per channel, at_channel yields the one shared offset on each turn, and a
    // negative value is reported for channel 0.
    for (int c = 0; c < C; ++c) {
      const int o = at_channel(offsets, offset_pc, c);
      QY_ASSERT(o >= 0,
                "layer '%s': per-channel requantisation into UINT16 with offset %d (channel %d) "
                "has no QY7104X kernel (the chip's unsigned offsets are not negative)",
                output_name, o, c);
    }
  }
  // The lists are moved into the call, so ins and outs must not be used after this line.
  net->net_graph_add_layer(param, std::move(ins), std::move(outs));
}

// Builds the requantisation by a float scale. The offsets pointer is untyped because its element
// type follows the mode, and that type is handled differently in the two forms: the scalar form
// stores a float, the table keeps the caller's raw bits.
void qycompiler_net_inf_fp32_requant(qycompiler_net* net, const int* input_shape, int input_dim,
                                     const char* input_name, const int* output_shape,
                                     int output_dim, const char* output_name, bool scale_pc,
                                     const float* scales, bool offset_pc, const void* offsets,
                                     DATA_TYPE_T in_dtype, DATA_TYPE_T out_dtype, int mode,
                                     ROUND_MODE_T round_mode) {
  layer_param param(QYNET_FP32_REQUANT);
  fp32_requant_layer_param& r = param.layer_param_u.fp32_requant_param;
  memset(&r, 0, sizeof(r));
  // clang-format off
  if (mode == 0 || mode == 1) {
    // Mode 0 starts from float data and mode 1 from 16-bit or 32-bit integers. Both give an 8-bit
    // or 16-bit integer result.
    if (mode == 0) {
      QY_ASSERT(in_dtype == DTYPE_FP32);
    } else {
      QY_ASSERT(in_dtype == DTYPE_UINT32 || in_dtype == DTYPE_INT32 || in_dtype == DTYPE_INT16 || in_dtype == DTYPE_UINT16);
    }
    QY_ASSERT(out_dtype == DTYPE_INT16 || out_dtype == DTYPE_UINT16 || out_dtype == DTYPE_INT8 || out_dtype == DTYPE_UINT8);
  }
  // clang-format on
  tensor_list_t ins, outs;
  insert_same_shape_io(ins, outs, input_shape, input_dim, input_name, in_dtype, output_shape,
                       output_dim, output_name, out_dtype);
  // There are only two arrays here, so the scales are passed twice. The offsets must be non-null
  // in each mode, even one that does not read them.
  check_values(scales, offsets, scales, "fp32 requant");
  r.in_dtype = in_dtype;
  r.out_dtype = out_dtype;
  r.mode = mode;
  r.round_mode = round_mode;
  // The offsets are int32 in mode 0 and float in mode 1; other modes have none.
  const int32_t* offset_bits = static_cast<const int32_t*>(offsets);
  const int C = channel_count(input_shape, input_dim);
  if ((!scale_pc && !offset_pc) || C == 1) {
    r.is_perchannel = 0;
    r.scale_value = scales[0];
    // The record field is a float, so mode 0 converts its integer offset by value: 3 becomes 3.0f.
    // In mode 1 the value is a float already and is read through a float pointer. In other modes
    // the field keeps the 0 set by the memset.
    if (mode == 0) {
      r.offset_value = static_cast<float>(offset_bits[0]);
    } else if (mode == 1) {
      r.offset_value = static_cast<const float*>(offsets)[0];
    }
  } else {
    // Each channel takes two 32-bit words, the scale and then the offset. The words start at 0, so
    // the offset slot of a mode without offsets holds zero.
    std::vector<uint32_t> table(static_cast<size_t>(C) * 2, 0);
    for (int c = 0; c < C; ++c) {
      const float scale = at_channel(scales, scale_pc, c);
      // memcpy moves the bits of the float into the integer word; a plain assignment would convert
      // the value, turning a scale of 0.5 into 0.
      memcpy(&table[2 * c], &scale, 4);
      // The offset's 32 bits go in unchanged: an int32 stays an int32.
      if (mode == 0 || mode == 1) memcpy(&table[2 * c + 1], &offset_bits[offset_pc ? c : 0], 4);
    }
    r.is_perchannel = 1;
    // The tensor is labelled FP32 as a whole, though in mode 0 its second slot holds int32 bits.
    // Code that converts or prints this table by its type would misread that slot.
    insert_coeff_tensor(ins, slot_shape(input_dim, C, 2),
                        std::string(output_name) + "$fp32_requant_perchannel", DTYPE_FP32,
                        table.data());
  }
  net->net_graph_add_layer(param, std::move(ins), std::move(outs));
}

// Builds the integer dequantisation layer. It shares int_params with the integer requantisation
// but asks for the offset in front of the multiplier and shift, and uses slot_shape, so the table
// has as many axes as the input, with a minimum of four.
void qycompiler_net_inf_int32_dequant(qycompiler_net* net, const int* input_shape, int input_dim,
                                      const char* input_name, const int* output_shape,
                                      int output_dim, const char* output_name, int lshift,
                                      bool mul_shift_pc, const int* multipliers, const int* shifts,
                                      bool offset_pc, const int* offsets, DATA_TYPE_T in_dtype,
                                      DATA_TYPE_T out_dtype, int mode, ROUND_MODE_T round_mode) {
  layer_param param(QYNET_DEQUANT_INT);
  dequant_int_layer_param& r = param.layer_param_u.dequant_int_param;
  memset(&r, 0, sizeof(r));
  // clang-format off
  QY_ASSERT(in_dtype == DTYPE_INT32 || in_dtype == DTYPE_INT16 || in_dtype == DTYPE_UINT16 || in_dtype == DTYPE_INT8 || in_dtype == DTYPE_UINT8);
  QY_ASSERT(out_dtype == DTYPE_INT32 || out_dtype == DTYPE_INT16 || out_dtype == DTYPE_UINT16 || out_dtype == DTYPE_INT8 || out_dtype == DTYPE_UINT8);
  // clang-format on
  tensor_list_t ins, outs;
  insert_same_shape_io(ins, outs, input_shape, input_dim, input_name, in_dtype, output_shape,
                       output_dim, output_name, out_dtype);
  check_values(multipliers, shifts, offsets, "int32 dequant");
  // lshift is one number for the whole layer; it stays in the record in both forms and is not part
  // of the per-channel table.
  r.lshift = lshift;
  r.out_dtype = out_dtype;
  r.mode = mode;
  r.round_mode = round_mode;
  const int C = channel_count(input_shape, input_dim);
  r.is_perchannel = int_params(ins, slot_shape(input_dim, C, 3),
                               std::string(output_name) + "$i32_dequant_perchannel", C,
                               mul_shift_pc, multipliers, shifts, offset_pc, offsets, true,
                               &r.mul_value, &r.shift_value, &r.offset_value)
                        ? 1
                        : 0;
  net->net_graph_add_layer(param, std::move(ins), std::move(outs));
}

// Builds the dequantisation to floating point. Unlike the integer builders it does not compare the
// input and output shapes.
void qycompiler_net_inf_dequant_fp(qycompiler_net* net, const int* input_shape, int input_dim,
                                   const char* input_name, const int* output_shape, int output_dim,
                                   const char* output_name, bool scale_pc, const float* scales,
                                   bool offset_pc, const int* offsets, DATA_TYPE_T input_dtype,
                                   DATA_TYPE_T output_dtype) {
  tensor_list_t ins, outs;
  insert_neuron_tensor_c(ins, input_name, input_shape, input_dim, input_dtype, 0);
  check_values(scales, offsets, scales, "dequant fp");
  layer_param param(QYNET_DEQUANT_FP32);
  dequant_fp32_layer_param& r = param.layer_param_u.dequant_fp32_param;
  const int C = channel_count(input_shape, input_dim);
  // The table is used only if a per-channel flag is set and there is more than one channel. The
  // scalar fields are filled from element 0 in both cases, so when is_perchannel is 1 they
  // describe channel 0 alone.
  r.is_perchannel = (scale_pc || offset_pc) && C > 1 ? 1 : 0;
  r.scale_value = scales[0];
  r.offset_value = offsets[0];
  if (r.is_perchannel) {
    std::vector<int32_t> table(static_cast<size_t>(C) * 2, 0);
    for (int c = 0; c < C; ++c) {
      // The offset comes first here and the scale second, the reverse of the fp32 requantisation
      // table. An offset of 10 with a scale of 0.5 is stored as the integer 10 followed by the
      // word 0x3F000000, the bits of 0.5f. Swapping the two would change the meaning of both
      // slots.
      table[2 * c] = at_channel(offsets, offset_pc, c);
      const float scale = at_channel(scales, scale_pc, c);
      memcpy(&table[2 * c + 1], &scale, 4);
    }
    // The table is named after the input tensor, whereas the other builders here name theirs after
    // the output. It goes in before the layer is added and takes the second place among the
    // inputs.
    insert_coeff_neuron_tensor(ins, {1, C, 1, 2}, std::string(input_name) + "$offset&scale",
                               DTYPE_INT32, table.data());
  }
  insert_neuron_tensor_c(outs, output_name, output_shape, output_dim, output_dtype, 0);
  net->net_graph_add_layer(param, std::move(ins), std::move(outs));
}

// The rounding mode is the only setting kept in the record; the data types and shapes travel with
// the two tensors.
void qycompiler_net_inf_round(qycompiler_net* net, const char* input_name, const int* input_shape,
                              int input_dim, DATA_TYPE_T input_dtype, const char* output_name,
                              const int* output_shape, int output_dim, DATA_TYPE_T output_dtype,
                              ROUND_MODE_T round_mode) {
  layer_param param(QYNET_ROUND);
  param.layer_param_u.round_param.round_mode = round_mode;
  tensor_list_t ins, outs;
  insert_neuron_tensor_c(ins, input_name, input_shape, input_dim, input_dtype, 0);
  insert_neuron_tensor_c(outs, output_name, output_shape, output_dim, output_dtype, 0);
  net->net_graph_add_layer(param, std::move(ins), std::move(outs));
}

// Builds a shift whose amounts are constants given by the caller: one for the layer, kept in the
// record, or one per channel, added as a second input. The other overload builds a different layer
// type and can take its amounts from a tensor.
void qycompiler_net_inf_shift(qycompiler_net* net, const int* input_shape, int input_dim,
                              const char* input_name, const int* output_shape, int output_dim,
                              const char* output_name, bool per_channel, int* shift_values,
                              ROUND_MODE_T round_mode, DATA_TYPE_T input_dtype,
                              DATA_TYPE_T shift_dtype, DATA_TYPE_T output_dtype) {
  QY_ASSERT(shift_values != nullptr, "shift '%s': the shift values are null",
            flat_string(output_name, "output name", "shift"));
  layer_param param(QYNET_SHIFT);
  shift_layer_param& r = param.layer_param_u.shift_param;
  r.is_shift_pc = per_channel ? 1 : 0;
  // The record holds the first shift in a signed byte (the per-channel
  // list is kept in its own type beside it). A layer-wide shift given in a
  // wider integer type that the byte cannot hold is refused: its low byte
  // would shift by another count, or the other way.
  int64_t first = *reinterpret_cast<const int8_t*>(shift_values);
  // Only a layer-wide integer shift is read in its full type. In the per-channel case `first` is a
  // single signed byte, so the range check below cannot fail for it. A layer-wide INT32 shift of
  // -3 is stored as -3, and one of 200 is refused.
  if (!per_channel && is_int_data_type(shift_dtype))
    first = int_code_at(shift_values, shift_dtype, 0);
  QY_ASSERT(first >= INT8_MIN && first <= INT8_MAX,
            "shift '%s': a shift of %lld does not fit the layer's signed byte (-128 to 127)",
            flat_string(output_name, "output name", "shift"), static_cast<long long>(first));
  r.shift_value = static_cast<int8_t>(first);
  r.round_mode = round_mode;
  r.out_dtype = output_dtype;
  tensor_list_t ins, outs;
  insert_neuron_tensor_c(ins, input_name, input_shape, input_dim, input_dtype, 0);
  if (per_channel) {
    // One shift per channel needs a channel axis.
    QY_ASSERT(input_dim >= 2, "shift '%s': per-channel shifts need input_dim >= 2, got %d",
              output_name, input_dim);
    // The shift tensor has the rank of the input, with every axis 1 except the channels. A 4-D
    // input with 8 channels gives {1, 8, 1, 1}, so the caller's list must hold 8 values of
    // shift_dtype.
    std::vector<int> shape(static_cast<size_t>(input_dim), 1);
    shape[1] = input_shape[1];
    insert_coeff_neuron_tensor(ins, shape, std::string(output_name) + "$shift", shift_dtype,
                               shift_values);
  }
  insert_neuron_tensor_c(outs, output_name, output_shape, output_dim, output_dtype, 0);
  net->net_graph_add_layer(param, std::move(ins), std::move(outs));
}

// Builds the arithmetic shift layer. The amount comes from one of three places: shift_num in the
// record when shift_is_const is set, a second neuron tensor when is_num_neuron is set, or a
// coefficient tensor filled from shift_data.
void qycompiler_net_inf_shift(const shape_list_t& input_shapes,
                              const std::vector<int>& output_shape, const name_list_t& input_names,
                              const std::string& output_name, int is_num_neuron,
                              const void* shift_data, int shift_num, int shift_mode,
                              int shift_is_const, int shift_type, qycompiler_net* net,
                              DATA_TYPE_T input_dtype, DATA_TYPE_T output_dtype) {
  // A second shape and name are required only when the shift is an operand of its own. This check
  // has to come before input_shapes[1] and input_names[1] are read below.
  const size_t needed = shift_is_const == 0 ? 2 : 1;
  QY_ASSERT(input_shapes.size() >= needed && input_names.size() >= needed,
            "arith shift '%s': %zu input shapes and %zu names, expected %zu", output_name.c_str(),
            input_shapes.size(), input_names.size(), needed);
  layer_param param(QYNET_ARITH_SHIFT);
  arith_shift_layer_param& r = param.layer_param_u.arith_shift_param;
  // The sign flag is derived from the input type alone: 1 for INT8, INT16 and INT32, and 0 for any
  // other type.
  r.input_sign =
      input_dtype == DTYPE_INT8 || input_dtype == DTYPE_INT16 || input_dtype == DTYPE_INT32 ? 1 : 0;
  r.shift_type = shift_type;
  r.shift_num = shift_num;
  r.shift_mode = shift_mode;
  r.shift_is_const = shift_is_const;
  r.is_num_neuron = is_num_neuron;
  // The flag is 1 for both 16-bit integer outputs and 0 for every other output type, so signed and
  // unsigned results are not told apart here.
  r.ROUND_RSHIFT_OUTDTYPE = output_dtype == DTYPE_INT16 || output_dtype == DTYPE_UINT16 ? 1 : 0;
  tensor_list_t ins, outs;
  insert_neuron_tensor(ins, input_shapes[0], input_names[0], input_dtype, 0);
  // The shift operand is given the data type of the input, so values in shift_data have to be laid
  // out in input_dtype. shift_data is read from only in the coefficient case.
  if (shift_is_const == 0) {
    if (is_num_neuron != 0) {
      insert_neuron_tensor(ins, input_shapes[1], input_names[1], input_dtype, 0);
    } else {
      insert_coeff_neuron_tensor(ins, input_shapes[1], input_names[1], input_dtype, shift_data);
    }
  }
  insert_neuron_tensor(outs, output_shape, output_name, output_dtype, 0);
  net->net_graph_add_layer(param, std::move(ins), std::move(outs));
}

// Builds a quantised fully connected layer. The inputs are added in a fixed order: data, weight,
// the bias if there is one, then the zero points if there is more than one. A single zero point
// goes into the record instead.
void qycompiler_net_inf_quant_fc(qycompiler_net* net, const char* input_name,
                                 const int* input_shape, int input_dim, DATA_TYPE_T input_dtype,
                                 const void* weight, DATA_TYPE_T weight_dtype, bool transpose,
                                 const void* bias, DATA_TYPE_T bias_dtype, const char* output_name,
                                 DATA_TYPE_T output_dtype, int in_neuron_num, int out_neuron_num,
                                 bool if_relu, float relu_upper_limit, int rshift_num,
                                 const void* kzp_val, int kzp_len) {
  layer_param param(QYNET_FC);
  fc_layer_param& r = param.layer_param_u.fc_param;
  memset(&r, 0, sizeof(r));
  r.rshift_num = rshift_num;
  r.out_dtype = output_dtype;
  r.requant_mode = -1;
  param.if_relu = if_relu ? 1 : 0;
  param.relu_upper_limit = relu_upper_limit;
  // clang-format off
  QY_ASSERT((input_dim)>=(2) && (input_dim)<(5), "input_dim=%d should in range [%d,%d)", input_dim, 2, 5);
  // clang-format on
  QY_ASSERT(input_shape != nullptr, "quant fc: the input shape is null");
  const std::string out = flat_string(output_name, "output name", "quant fc");
  // The rows are the input's elements divided by the row length.
  QY_ASSERT(in_neuron_num > 0 && out_neuron_num >= 0,
            "quant fc '%s': in_neuron_num %d and out_neuron_num %d", out.c_str(), in_neuron_num,
            out_neuron_num);
  int64_t elements = 1;
  // The product is kept in 64 bits so that large shapes do not overflow before the division. An
  // input of {2, 3, 8} with in_neuron_num 8 has 48 elements and gives 6 rows, so the output
  // becomes {6, out_neuron_num}.
  for (int i = 0; i < input_dim; ++i) elements *= input_shape[i];
  const int rows = static_cast<int>(elements / in_neuron_num);

  tensor_list_t ins, outs;
  insert_neuron_tensor_c(ins, input_name, input_shape, input_dim, input_dtype, 0);
  // The buffer is declared outside the branch because weight_data may point into it, and it has to
  // stay alive until the weight tensor has been inserted.
  std::vector<uint32_t> transposed;
  const void* weight_data = weight;
  if (transpose && weight != nullptr) {
    const int64_t count = static_cast<int64_t>(in_neuron_num) * out_neuron_num;
    const int per_word = get_data_num_in_32bit(weight_dtype);
    // The size is rounded up to whole 32-bit words. Ten elements at four to a word need (10 + 3) /
    // 4 = 3 words; rounding down would leave no room for the last two.
    transposed.assign(static_cast<size_t>((count + per_word - 1) / per_word), 0);
    // The caller's weight is out_neuron_num by in_neuron_num when transpose is set. The result
    // matches the {in_neuron_num, out_neuron_num} shape used for the weight tensor in both cases.
    fc_weight_transpose(transposed.data(), weight, out_neuron_num, in_neuron_num, weight_dtype);
    weight_data = transposed.data();
  }
  insert_coeff_tensor(ins, {in_neuron_num, out_neuron_num}, out + "$qycompiler_fc_weight",
                      weight_dtype, weight_data);
  if (bias != nullptr) {
    insert_coeff_tensor(ins, {1, out_neuron_num}, out + "$qycompiler_fc_bias", bias_dtype, bias);
  }
  // A list of several zero points marks the layer as asymmetric without looking at the values. For
  // a single one the value decides, and 0 makes the layer symmetric again.
  bool asymmetric = kzp_len > 0;
  // clang-format off
  QY_ASSERT(kzp_len==0 || kzp_val);
  if (kzp_len > 1) {
    QY_ASSERT((kzp_len) == (in_neuron_num), "kzp_len=%d vs in_neuron_num=%d", kzp_len, in_neuron_num);
    // clang-format on
    // One zero point per input neuron, all of them held by the shape.
    insert_coeff_tensor(ins, {1, kzp_len}, out + "$qycompiler_fc_kzp", weight_dtype, kzp_val);
  } else if (kzp_len == 1) {
    r.kzp_is_const = 1;
    // A single zero point is read as an int32 whatever weight_dtype is, while a list is stored in
    // weight_dtype. A caller must therefore pass a full 32-bit value when kzp_len is 1.
    r.kzp_value = *static_cast<const int32_t*>(kzp_val);
    asymmetric = r.kzp_value != 0;
  }
  // The whole chain of conditions is tested before the `?`. A 32-bit integer output sets the flag
  // even when there is no zero point or it is 0.
  r.asymmetric = asymmetric || output_dtype == DTYPE_INT32 || output_dtype == DTYPE_UINT32 ? 1 : 0;
  insert_neuron_tensor(outs, {rows, out_neuron_num}, out, output_dtype, 0);
  net->net_graph_add_layer(param, std::move(ins), std::move(outs));
}

namespace {

// Reads one byte and widens it by the operand's type: the byte 0xFF gives -1 for INT8 and 255 for
// any other type.
int zero_point_const(const void* zps, DATA_TYPE_T dtype) {
  const uint8_t byte = *static_cast<const uint8_t*>(zps);
  return dtype == DTYPE_INT8 ? static_cast<int>(static_cast<int8_t>(byte)) : byte;
}

// A constant operand's data over its last two axes transposed into `buffer`;
// the shape follows.
const void* transpose_last_two(const void* data, std::vector<int>& shape, DATA_TYPE_T dtype,
                               std::vector<uint8_t>& buffer) {
  const int dims = static_cast<int>(shape.size());
  QY_ASSERT(dims >= 2, "batch matmul: a transposed operand needs two axes, it has %d", dims);
  int64_t count = 1;
  for (int v : shape) count *= v;
  buffer.assign(static_cast<size_t>(count) * get_type_len(dtype), 0);
  std::vector<int> order(shape.size());
  // The order starts as the identity and only its last two entries are swapped: {0, 1, 3, 2} for
  // four axes, {1, 0} for two. The leading batch axes stay where they are.
  for (int i = 0; i < dims; ++i) order[i] = i;
  std::swap(order[dims - 1], order[dims - 2]);
  transpose_data_ex(data, shape.data(), dims, order.data(), buffer.data(), dtype);
  // The shape is swapped only after the transpose, which is given the shape of the source data. A
  // {2, 3, 4, 5} operand leaves here as {2, 3, 5, 4}.
  std::swap(shape[dims - 1], shape[dims - 2]);
  // The pointer refers to the caller's buffer, so it is valid only as long as that vector lives
  // and is not resized.
  return buffer.data();
}

}  // namespace

// Builds a quantised batch matrix product in which either side may be constant. The inputs are
// added in a fixed order: left, right, then, where present, the bias, the left zero points and the
// right zero points. Single zero points are kept in the record.
void qycompiler_net_inf_quant_batch_matmul(
    qycompiler_net* net, const int* left_shape, int left_dim, const char* left_name,
    DATA_TYPE_T left_dtype, const void* left_data, const int* right_shape, int right_dim,
    const char* right_name, DATA_TYPE_T right_dtype, const void* right_data, const void* bias,
    DATA_TYPE_T bias_dtype, const int* output_shape, int output_dim, const char* output_name,
    DATA_TYPE_T output_dtype, const void* left_zp, int left_zp_len, const void* right_zp,
    int right_zp_len, bool L_trans, bool R_trans) {
  const std::string out = flat_string(output_name, "output name", "quant batch matmul");
  layer_param param(QYNET_BATCH_MATMUL);
  batch_matmul_layer_param& r = param.layer_param_u.batch_matmul_param;
  r.has_bias = bias != nullptr ? 1 : 0;
  r.L_zp_is_const = left_zp_len == 1 ? 1 : 0;
  r.R_zp_is_const = right_zp_len == 1 ? 1 : 0;
  r.requant_mode = -1;
  QY_ASSERT((!r.L_zp_is_const || left_zp != nullptr) && (!r.R_zp_is_const || right_zp != nullptr),
            "quant batch matmul '%s': a constant zero point is null", out.c_str());
  if (r.L_zp_is_const) r.L_zp_const_val = zero_point_const(left_zp, left_dtype);
  if (r.R_zp_is_const) r.R_zp_const_val = zero_point_const(right_zp, right_dtype);

  // The shapes are held in local vectors because transposing a constant operand swaps their last
  // two axes; the caller's arrays stay as they were.
  std::vector<int> input0_shape = flat_shape(left_shape, left_dim, "left shape", out.c_str());
  std::vector<int> input1_shape = flat_shape(right_shape, right_dim, "right shape", out.c_str());
  // Each side has its own buffer, since both operands can be constant and transposed at once.
  // left_data and right_data may point into them until the tensors are inserted.
  std::vector<uint8_t> left_buffer, right_buffer;
  if (left_data != nullptr && L_trans) {
    left_data = transpose_last_two(left_data, input0_shape, left_dtype, left_buffer);
    // The flag is cleared because the data and shape are now in transposed order; leaving it set
    // would ask for a second transpose. An operand without data keeps its flag and its original
    // shape.
    L_trans = false;
  }
  if (right_data != nullptr && R_trans) {
    right_data = transpose_last_two(right_data, input1_shape, right_dtype, right_buffer);
    R_trans = false;
  }
  r.L_trans = L_trans ? 1 : 0;
  r.R_trans = R_trans ? 1 : 0;

  // An unnamed operand gets a name built from the output name. The same name is used again for
  // that side's zero point tensor.
  const std::string lname = left_name != nullptr ? left_name : out + "@batch_matmul_input0";
  const std::string rname = right_name != nullptr ? right_name : out + "@batch_matmul_input1";
  tensor_list_t ins, outs;
  // The rank passed by the caller still holds after a transpose, which swaps two axes without
  // adding or removing one.
  const int input0_dim = left_dim;
  const int input1_dim = right_dim;
  if (left_data != nullptr) {
    insert_coeff_neuron_tensor_c(ins, lname.c_str(), input0_shape.data(), input0_dim, left_dtype,
                                 left_data);
  } else {
    insert_neuron_tensor_c(ins, lname.c_str(), input0_shape.data(), input0_dim, left_dtype, 0);
  }
  if (right_data != nullptr) {
    insert_coeff_neuron_tensor_c(ins, rname.c_str(), input1_shape.data(), input1_dim, right_dtype,
                                 right_data);
  } else {
    insert_neuron_tensor_c(ins, rname.c_str(), input1_shape.data(), input1_dim, right_dtype, 0);
  }
  if (bias != nullptr) {
    QY_ASSERT(output_shape != nullptr && output_dim >= 1,
              "quant batch matmul '%s': a bias needs the output shape", out.c_str());
    // The bias has the rank of the output, with one value per output column. An output of {4, 10,
    // 16} takes a bias of shape {1, 1, 16}.
    std::vector<int> bias_shape(static_cast<size_t>(output_dim), 1);
    bias_shape.back() = output_shape[output_dim - 1];
    insert_coeff_neuron_tensor(ins, bias_shape, out + "@batch_matmul_bias", bias_dtype, bias);
  }
  // clang-format off
  if (left_zp != nullptr && left_zp_len > 1) {
    const int input0_zp_len = left_zp_len;
    // The length is compared with the last axis as it stands now, after any transpose of constant
    // data. A constant left operand of {2, 3, 4} with L_trans set has become {2, 4, 3} and needs 3
    // zero points; without data it still needs 4. The text in the condition is never null, so it
    // only adds words to the message.
    QY_ASSERT(input0_zp_len == input0_shape[input0_dim - 1] && "perchannel zp must have same length with input");
    std::vector<int> zp_shape(static_cast<size_t>(input0_dim), 1);
    zp_shape.back() = input0_zp_len;
    insert_coeff_tensor(ins, zp_shape, lname + "@zp", left_dtype, left_zp);
  }
  // As on the left side, a length of 1 has been handled through R_zp_const_val and adds no tensor
  // here. The values are stored in the type of their own operand.
  if (right_zp != nullptr && right_zp_len > 1) {
    const int input1_zp_len = right_zp_len;
    QY_ASSERT(input1_zp_len == input1_shape[input1_dim - 1] && "perchannel zp must have same length with input");
    std::vector<int> zp_shape(static_cast<size_t>(input1_dim), 1);
    zp_shape.back() = input1_zp_len;
    insert_coeff_tensor(ins, zp_shape, rname + "@zp", right_dtype, right_zp);
  }
  // clang-format on
  insert_neuron_tensor_c(outs, out.c_str(), output_shape, output_dim, output_dtype, 0);
  net->net_graph_add_layer(param, std::move(ins), std::move(outs));
}

}  // namespace qycompiler
