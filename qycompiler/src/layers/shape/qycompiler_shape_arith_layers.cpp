// Shape arithmetic: binary operations with broadcasting, sums, reductions,
// ranges and element-wise functions of shape tensors, evaluated on the host.
#include <cstdint>
#include <cstring>
#include <vector>

#include "graph/qycompiler_basics.h"
#include "int_active.h"
#include "shape_range_cast.h"
#include "graph/qycompiler_net_graph.h"
#include "layers/shape/qycompiler_shape_layers.h"
#include "qycompiler_log.h"
#include "qycompiler_utils.h"
#include "../shape_layer_util.h"

namespace qycompiler {

using namespace shape_layers;

template <typename T>
void add_inplace(const void* src, void* dst, int count) {
  const T* s = static_cast<const T*>(src);
  T* d = static_cast<T*>(dst);
  for (int i = 0; i < count; ++i) d[i] = shape_binary_func<T>(d[i], s[i], BINARY_ADD);
}
template void add_inplace<float>(const void*, void*, int);
template void add_inplace<int>(const void*, void*, int);

template <>
float unary_core<float>(float x, int method, const float* coeffs) {
  return active_core(x, method, coeffs);
}
template <>
int unary_core<int>(int x, int method, const float* coeffs) {
  int32_t y;
  if (int_active::exact(method, x, &y)) return y;
  return float_to_int32_trunc(active_core(static_cast<float>(x), method, coeffs));
}

template <typename T>
void unary_func(const T* src, T* dst, int count, int method, const float* coeffs) {
  QY_ASSERT(src != nullptr && dst != nullptr);
  for (int i = 0; i < count; ++i) dst[i] = unary_core<T>(src[i], method, coeffs);
}
template void unary_func<float>(const float*, float*, int, int, const float*);
template void unary_func<int>(const int*, int*, int, int, const float*);

namespace {

// Values of shape layers may be placeholders of run-time data, so a zero
// divisor is not fatal: the quotient is 0 and the user is told.
void warn_zero_divisor(const GraphEdge* b, int code, DATA_TYPE_T dtype, int64_t n, int id,
                       const std::string& name) {
  // Float division follows IEEE (an infinity or NaN), integer division gives 0.
  const bool int_division =
      dtype == DTYPE_INT32 &&
      (code == BINARY_FLOOR_MOD || code == BINARY_FLOOR_DIV || code == BINARY_DIV);
  if (!int_division) return;
  const int32_t* w = words(b, n, id);
  for (int64_t i = 0; i < n; ++i) {
    if (w[i] == 0) {
      QYLOG(2) << "layer_id=" << id << " " << name << " divides by zero: quotient and remainder 0";
      return;
    }
  }
}

template <typename T>
void broadcast_values(const GraphEdge* a, const GraphEdge* b, int code, GraphEdge* out, int id) {
  const int32_t* wa = words(a, elem_count(a), id);
  const int32_t* wb = words(b, elem_count(b), id);
  int shape[MAX_SHAPE_DIMS];
  broadcast_data<T>(reinterpret_cast<const T*>(wa), a->param.shape, a->param.dims,
                    reinterpret_cast<const T*>(wb), b->param.shape, b->param.dims, code,
                    reinterpret_cast<T*>(out->param.host_mem.int_data()), shape);
}

}  // namespace

std::string qycompiler_shapeoplayer::get_specific_op(int layer_id) {
  return get_binary_op_string(
      net_graph->get_layer_param(layer_id).layer_param_u.shape_op_param.binary_op);
}

bool qycompiler_shapeoplayer::tensor_inference(int id) {
  std::vector<GraphEdge*> ins = net_graph->get_layer_input_edges(id);
  GraphEdge* out = net_graph->get_layer_output_edges(id)[0];
  layer_param& p = net_graph->get_layer_param(id);
  // clang-format off
  QY_ASSERT(ins.size()==2, "layer_id:%d, ins.size():%d should be 2", id,
            static_cast<int>(ins.size()));
  // clang-format on
  const bool any_int = ins[0]->is(DTYPE_INT32) || ins[1]->is(DTYPE_INT32);
  const bool device_data =
      (ins[0]->is_neuron() && !ins[0]->is_const()) || (ins[1]->is_neuron() && !ins[1]->is_const());
  if (!any_int && device_data) {
    for (size_t k = 0; k < 2; ++k)
      ins[k] = net_graph->insert_host2device_layer_for_input(ins[k], id);
    const bool same = ins[0]->param.dims == ins[1]->param.dims &&
                      ins[0]->is_same_shape(ins[1]->param.shape, ins[1]->param.dims);
    // binary_op stays the first word of the record, where both device types read it.
    p.layer_type = same ? QYNET_ELTWISE_BINARY : QYNET_BROADCAST_BINARY;
    net_graph->layer_inference(id);
    return true;
  }
  for (size_t k = 0; k < 2; ++k) ins[k] = net_graph->insert_device2host_layer_for_input(ins[k], id);
  const GraphEdge* in0 = ins[0];
  const GraphEdge* in1 = ins[1];
  QY_ASSERT(in0->param.data_type == in1->param.data_type,
            "layer_id:%d ,in0 data_type:%d and in1 data_type:%d should be equal", id,
            in0->param.data_type, in1->param.data_type);
  QY_ASSERT(in0->param.tensor_type == in1->param.tensor_type,
            "layer_id:%d ,in0 tensor_type:%d and in1 tensor_type:%d should be equal", id,
            in0->param.tensor_type, in1->param.tensor_type);
  QY_ASSERT(in0->param.tensor_type == QYNET_NEURON_SHAPE,
            "layer_id:%d ,in0 tensor_type:%d  should be QYNET_NEURON_SHAPE: 7", id,
            in0->param.tensor_type);
  const int code = p.layer_param_u.shape_op_param.binary_op;
  shape_binary_func<int>(1, 1, code);  // an unknown code is fatal even on empty operands
  const DATA_TYPE_T dtype = in0->get_data_type();
  int shape[MAX_SHAPE_DIMS];
  const int dims = broadcast_data<int>(nullptr, in0->param.shape, in0->param.dims, nullptr,
                                       in1->param.shape, in1->param.dims, code, nullptr, shape);
  describe(out, in0->get_type(), is_logical_binary_op(code) ? DTYPE_FP32 : dtype, shape, dims);
  // The buffer keeps the inputs' element type, comparisons included.
  out->param.host_mem.raw_assign(nullptr, elem_count(out), dtype);
  if (dtype == DTYPE_INT32) {
    warn_zero_divisor(in1, code, dtype, elem_count(in1), id, get_layer_name(id));
    broadcast_values<int>(in0, in1, code, out, id);
  } else if (dtype == DTYPE_FP32) {
    warn_zero_divisor(in1, code, dtype, elem_count(in1), id, get_layer_name(id));
    broadcast_values<float>(in0, in1, code, out, id);
  } else {
    QY_ASSERT(0, "dtype=%d is not supported", dtype);
  }
  return true;
}

bool qycompiler_shapeaddnlayer::tensor_inference(int id) {
  std::vector<GraphEdge*> ins = net_graph->get_layer_input_edges(id);
  GraphEdge* out = net_graph->get_layer_output_edges(id)[0];
  // clang-format off
  QY_ASSERT(ins.size()>=1, "layer_id:%d, ins.size():%d shouldn't less than 1", id,
            static_cast<int>(ins.size()));
  // clang-format on
  for (size_t k = 0; k < ins.size(); ++k) {
    GraphEdge* in = net_graph->insert_device2host_layer_for_input(ins[k], id);
    if (k == 0) {
      // Kind and data type come from the first input: an output built
      // undescribed would otherwise fail the data-type check below.
      const HostMem values = in->param.host_mem;
      describe(out, in->get_type(), in->get_data_type(), in->param.shape, in->param.dims);
      out->param.host_mem = values;
      continue;
    }
    QY_ASSERT(in->param.data_type == out->param.data_type,
              "in_tensor data_type:%d, out_tensor_type:%d", in->param.data_type,
              out->param.data_type);
    QY_ASSERT(in->param.dims == out->param.dims, "dims0=%d, dims1=%d", in->param.dims,
              out->param.dims);
    for (int i = 0; i < in->param.dims; ++i) {
      QY_ASSERT(in->param.shape[i] == out->param.shape[i], "shape0[%d]=%d, shape1[%d]=%d", i,
                in->param.shape[i], i, out->param.shape[i]);
    }
    if (!out->is(DTYPE_FP32) && !out->is(DTYPE_INT32)) continue;
    const int64_t n = elem_count(out);
    const void* src = words(in, n, id);
    void* dst = const_cast<int32_t*>(words(out, n, id));
    if (out->is(DTYPE_FP32)) {
      add_inplace<float>(src, dst, static_cast<int>(n));
    } else {
      add_inplace<int>(src, dst, static_cast<int>(n));
    }
  }
  return true;
}

namespace {

template <typename T>
void reduce_values(const GraphEdge* in, const shape_reduce_layer_param& lp, GraphEdge* out,
                   int id) {
  const int64_t n = elem_count(in);
  const T* src = reinterpret_cast<const T*>(words(in, n, id));
  std::vector<T> result(n > 0 ? n : 1);
  int shape[MAX_SHAPE_DIMS];
  const int dims =
      reduce_data<T, T>(src, in->param.shape, in->param.dims, lp.axis_list, lp.axis_num,
                        lp.reduce_method, lp.keep_dims, result.data(), shape);
  describe(out, in->get_type(), in->get_data_type(), shape, dims);
  const int64_t count = elem_count(out);
  if (lp.scale != 1.0f) {
    for (int64_t i = 0; i < count; ++i) {
      const float v = static_cast<float>(result[i]) * lp.scale;
      result[i] =
          std::is_same<T, int>::value ? static_cast<T>(float_to_int32_trunc(v)) : static_cast<T>(v);
    }
  }
  out->param.host_mem.raw_assign(result.data(), count, in->get_data_type());
}

}  // namespace

bool qycompiler_shapereducelayer::tensor_inference(int id) {
  GraphEdge* in = net_graph->get_layer_input_edges(id)[0];
  GraphEdge* out = net_graph->get_layer_output_edges(id)[0];
  layer_param& p = net_graph->get_layer_param(id);
  const shape_reduce_layer_param lp = p.layer_param_u.shape_reduce_param;
  check_record_count(lp.axis_num, "axis_num", id);
  if (in->is_neuron() && !in->is(DTYPE_INT32) && lp.scale == 1.0f) {
    // keep_dims, reduce_method, axis_num and axis_list sit where REDUCE_FULL
    // reads them.
    p.layer_param_u.reduce_full_param.out_dtype = out->param.data_type;
    p.layer_type = QYNET_REDUCE_FULL;
    net_graph->layer_inference(id);
    return true;
  }
  if (lp.reduce_method < REDUCE_MEAN || lp.reduce_method > REDUCE_L2) {
    QY_FATAL_NO_TRACE("invalid reduce_method=%d", lp.reduce_method);
  }
  // Values the tensor holds already are reduced as they are, before the
  // host copy made for the run time (which carries none of them) replaces it.
  auto reduce = [&](const GraphEdge* src) {
    if (src->is(DTYPE_INT32)) {
      reduce_values<int>(src, lp, out, id);
    } else if (src->is(DTYPE_FP32)) {
      reduce_values<float>(src, lp, out, id);
    } else {
      QY_ASSERT(0, "dtype=%d is not supported", src->get_data_type());
    }
  };
  const bool holds_values = in->has_host_data();
  if (holds_values) reduce(in);
  GraphEdge* host = net_graph->insert_device2host_layer_for_input(in, id);
  if (holds_values) {
    out->set_type(host->get_type());  // a host value like the ones it reduces
  } else {
    reduce(host);
  }
  return true;
}

template <typename T>
void RANGE_GEN(const std::vector<GraphEdge*>& ins, GraphEdge* out) {
  const int id = out->in != nullptr ? out->in->id : -1;
  T begin, delta, end;
  memcpy(&begin, words(ins[0], 1, id), sizeof(T));
  memcpy(&delta, words(ins[1], 1, id), sizeof(T));
  memcpy(&end, words(ins[2], 1, id), sizeof(T));
  QY_ASSERT(delta != 0);
  if (delta > 0) {
    QY_ASSERT(begin <= end);
  } else {
    QY_ASSERT(begin >= end);
  }
  std::vector<T> values;
  double stuck = 0;
  const int64_t count =
      shape_values::range_walk<T>(begin, delta, end, [&](int64_t, T v) { values.push_back(v); },
                                  &stuck);
  QY_ASSERT(count != shape_values::kRangeTooLong, "layer_id:%d, the range holds too many values",
            id);
  // A float step lost in the rounding of a large start would never end.
  QY_ASSERT(count != shape_values::kRangeStuck, "layer_id:%d, the step does not change the value %g",
            id, stuck);
  const int n = static_cast<int>(values.size());
  describe(out, ins[0]->get_type(), ins[0]->get_data_type(), &n, 1);
  out->param.host_mem.raw_assign(values.data(), n, ins[0]->get_data_type());
}
template void RANGE_GEN<int>(const std::vector<GraphEdge*>&, GraphEdge*);
template void RANGE_GEN<float>(const std::vector<GraphEdge*>&, GraphEdge*);

bool qycompiler_shaperangelayer::tensor_inference(int id) {
  std::vector<GraphEdge*> ins = net_graph->get_layer_input_edges(id);
  GraphEdge* out = net_graph->get_layer_output_edges(id)[0];
  // clang-format off
  QY_ASSERT(ins.size()==3);
  // clang-format on
  for (GraphEdge*& in : ins) in = net_graph->insert_device2host_layer_for_input(in, id);
  const DATA_TYPE_T dtype = ins[0]->get_data_type();
  if (dtype == DTYPE_INT32) {
    RANGE_GEN<int>(ins, out);
  } else if (dtype == DTYPE_FP32) {
    RANGE_GEN<float>(ins, out);
  } else {
    QY_ASSERT(0, "dtype=%d is not supported", dtype);
  }
  return true;
}

bool qycompiler_shapeunarylayer::tensor_inference(int id) {
  GraphEdge* in = net_graph->get_layer_input_edges(id)[0];
  GraphEdge* out = net_graph->get_layer_output_edges(id)[0];
  const shape_unary_layer_param& lp =
      net_graph->get_layer_param(id).layer_param_u.shape_unary_param;
  in = net_graph->insert_device2host_layer_for_input(in, id);
  describe(out, in->get_type(), in->get_data_type(), in->param.shape, in->param.dims);
  // The output is described but holds no values.
  if (!in->has_host_data()) return true;
  // Other element sizes would be written past a float-sized buffer.
  QY_ASSERT(out->is(DTYPE_INT32) || out->is(DTYPE_FP32),
            "layer_id:%d, data_type:%d should be DTYPE_FP32:0 or DTYPE_INT32:6", id,
            out->get_data_type());
  const int64_t n = elem_count(in);
  const int32_t* src = words(in, n, id);
  out->param.host_mem.raw_assign(nullptr, n, out->get_data_type());
  if (out->is(DTYPE_INT32)) {
    unary_func<int>(src, out->param.host_mem.int_data(), static_cast<int>(n), lp.active_type,
                    lp.coeffs);
  } else {
    unary_func<float>(reinterpret_cast<const float*>(src), out->param.host_mem.float_data(),
                      static_cast<int>(n), lp.active_type, lp.coeffs);
  }
  return true;
}

}  // namespace qycompiler
