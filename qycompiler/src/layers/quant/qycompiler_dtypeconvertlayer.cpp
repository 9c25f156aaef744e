#include "layers/quant/qycompiler_dtypeconvertlayer.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "../host_rounding.h"
#include "../layer_local_slice.h"
#include "tpu_numeric.h"

namespace qycompiler {

namespace {

// Converts FP32 host values to dtype_o: floating destinations through the
// chip's float conversions, integer ones rounded and saturated.
void convert_from_fp32(const float* src, int64_t count, DATA_TYPE_T dtype_o, ROUND_MODE_T mode,
                       void* dst) {
  for (int64_t i = 0; i < count; ++i) {
    if (dtype_o == DTYPE_FP32) {
      static_cast<float*>(dst)[i] = src[i];
    } else if (dtype_o == DTYPE_FP16) {
      static_cast<tpu::fp16*>(dst)[i] = tpu::fp32_to_fp16(tpu::make_fp32(src[i]));
    } else if (dtype_o == DTYPE_BFP16) {
      static_cast<tpu::bf16*>(dst)[i] = tpu::fp32_to_bf16(tpu::make_fp32(src[i]));
    } else {
      int64_t v = qy_round(src[i], mode);
      // Saturated into 8- and 16-bit destinations; wider ones are not clamped.
      int64_t lo = 0, hi = 0;
      if (get_type_len(dtype_o) <= 2 && get_int_type_range(dtype_o, &lo, &hi))
        v = std::min(std::max(v, lo), hi);
      const int len = get_type_len(dtype_o);
      // Little-endian: the low bytes of the value are its narrow form.
      const uint32_t bits = static_cast<uint32_t>(v);
      memcpy(static_cast<uint8_t*>(dst) + i * len, &bits, len);
    }
  }
}

bool convert_host(const GraphEdge* in, GraphEdge* out, DATA_TYPE_T dtype_o, ROUND_MODE_T mode) {
  const DATA_TYPE_T dtype_i = in->get_data_type();
  const int64_t count = out->get_elem_num();
  HostMem& mem = out->param.host_mem;
  const bool to_wide = dtype_o == DTYPE_FP32 || dtype_o == DTYPE_INT32;
  if (dtype_i == DTYPE_FP32) {
    if (get_type_len(dtype_o) == 0) return false;
    mem.alloc(count, dtype_o);
    convert_from_fp32(in->param.host_mem.float_data(), count, dtype_o, mode, mem.data());
    return true;
  }
  if (dtype_i == DTYPE_INT32 && dtype_o == DTYPE_FP32) {
    mem.alloc(count, dtype_o);
    const int32_t* src = in->param.host_mem.int_data();
    for (int64_t i = 0; i < count; ++i) mem.float_data()[i] = static_cast<float>(src[i]);
    return true;
  }
  if ((dtype_i == DTYPE_UINT8 || dtype_i == DTYPE_INT8) && to_wide) {
    mem.alloc(count, dtype_o);
    const uint8_t* src = static_cast<const uint8_t*>(in->param.host_mem.data());
    for (int64_t i = 0; i < count; ++i) {
      const int32_t v = dtype_i == DTYPE_INT8 ? static_cast<int8_t>(src[i]) : src[i];
      if (dtype_o == DTYPE_FP32) {
        mem.float_data()[i] = static_cast<float>(v);
      } else {
        mem.int_data()[i] = v;
      }
    }
    return true;
  }
  return false;
}

}  // namespace

bool qycompiler_dtypeconvertlayer::tensor_inference(int id) {
  GraphEdge* in = net_graph->get_layer_input_edges(id).at(0);
  GraphEdge* out = net_graph->get_layer_output_edges(id).at(0);
  layer_param& p = net_graph->get_layer_param(id);
  if (in->is(QYNET_NEURON_SHAPE)) {
    p.layer_type = QYNET_SHAPE_CAST;
    net_graph->layer_inference(id);
    return true;
  }
  const dtype_convert_layer_param lp = p.layer_param_u.dtype_convert_param;
  QY_ASSERT(in->get_data_type() == lp.dtype_i,
            "layer_id: %d, input_edges ins[0] data_type:%d  should be lp.dtype_i: %d\n", id,
            in->get_data_type(), lp.dtype_i);
  const DATA_TYPE_T dtype_o = static_cast<DATA_TYPE_T>(lp.dtype_o);
  out->set_type(QYNET_NEURON);
  out->set_data_type(dtype_o);
  out->set_shape(in->param.shape, in->param.dims);
  if (in->has_host_data() &&
      convert_host(in, out, dtype_o, static_cast<ROUND_MODE_T>(lp.round_mode)) && in->is_const()) {
    p.layer_type = QYNET_COEFF_LAYER;
    out->set_type(in->get_type());
    net_graph->get_layer_by_id(id)->remove_input(0);
  }
  return true;
}

void qycompiler_dtypeconvertlayer::local_layer_proc() {
  const int in = in_tensors.at(0), out = out_tensors.at(0);
  input_dtype = net_graph->get_tensor_data_type(in);
  output_dtype = net_graph->get_tensor_data_type(out);
  input_offset = get_local_offset(time_step, in, ts_idx);
  output_offset = get_local_offset(time_step, out, ts_idx);
  get_tensor_slice_shape(net_graph, in, input_shape);
  qytpu_forward_local();
}

}  // namespace qycompiler
