/*
 * Shapes and lowers an element-wise operation whose operands are read with a step per axis from a
 * shared start offset, where one operand may be a constant. The output shape follows from the
 * extents, strides and offset, and the backward methods map an output slice back to the input it
 * needs. The buffer size is then worked out from the input slice. local_layer_proc gathers
 * addresses, types and shapes for one time step and hands them to qytpu_forward_local, which ends
 * in a fatal error here, as global_layer_proc does. The methods share the layer's stridecalc_param
 * record.
 */
#include "layers/eltwise/qycompiler_stridecalclayer.h"

#include <climits>
#include <cstdlib>
#include <iomanip>
#include <memory>
#include <sstream>
#include <vector>

#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "../layer_local_slice.h"
#include "layers/qycompiler_layer_factory.h"
#include "qycompiler_log.h"
#include "qycompiler_utils.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qycompiler {

namespace {

constexpr int kCopyOp = 5;
constexpr int kSubOp = 1;

// The offsets are unsigned in the kernels: one at or past the extent would
// wrap the output extent to about 4e9 instead of leaving no element.
void check_offset(int id, int axis, int32_t offset, int extent) {
  // The cast to unsigned lets one comparison catch negative offsets too: -1 becomes 4294967295,
  // which is past every extent, and the message prints that value. An offset of 4 on an extent of
  // 5 passes and leaves one element.
  QY_ASSERT(static_cast<uint32_t>(offset) < static_cast<uint32_t>(extent),
            "layer_id:%d, stride-calc offset %u leaves no element on axis %d of extent %d", id,
            static_cast<uint32_t>(offset), axis, extent);
}

}  // namespace

// With a constant operand the shape follows from ins[0] alone. Otherwise two inputs of equal rank
// are needed, and on axes where neither has extent 1 both must arrive at the same output extent.
bool qycompiler_stridecalclayer::tensor_inference(int id) {
  GraphNode* layer = net_graph->get_layer_by_id(id);
  QY_ASSERT((layer->ins.size()) >= (1), "layer->ins.size()=%d vs 1=%d",
            static_cast<int>(layer->ins.size()), 1);
  const stridecalc_layer_param& param = layer->param.layer_param_u.stridecalc_param;
  GraphEdge* out = layer->outs.at(0);
  out->set_type(QYNET_NEURON);
  out->set_data_type(layer->ins[0]->get_data_type());
  int out_shape[MAX_SHAPE_DIMS] = {0};
  if (param.a_is_const || param.b_is_const) {
    const GraphEdge* in = layer->ins[0];
    // ins[0] is operand b when a is the constant, so its steps are then in b_stride. If both flags
    // are set, a_is_const decides.
    const int32_t* in_stride = param.a_is_const ? param.b_stride : param.a_stride;
    const int dims = in->param.dims;
    for (int i = 0; i < dims; ++i) {
      const int extent = in->param.shape[i];
      if (extent == 1) {
        out_shape[i] = 1;
        continue;
      }
      QY_ASSERT((in_stride[i]) > (0), "in_stride[i]=%d vs 0=%d", in_stride[i], 0);
      check_offset(id, i, param.offset[i], extent);
      // Rounds (extent - offset) / stride up. Extent 10, stride 3 and offset 1 give (10 + 3 - 1 -
      // 1) / 3 = 3, for the elements 1, 4 and 7.
      out_shape[i] =
          static_cast<int>((static_cast<uint32_t>(extent) + static_cast<uint32_t>(in_stride[i]) -
                            static_cast<uint32_t>(param.offset[i]) - 1u) /
                           static_cast<uint32_t>(in_stride[i]));
    }
    out->set_shape(out_shape, dims);
    return true;
  }
  QY_ASSERT((layer->ins.size()) == (2), "layer->ins.size()=%d vs 2=%d",
            static_cast<int>(layer->ins.size()), 2);
  const GraphEdge* a_tensor = layer->ins[0];
  const GraphEdge* b_tensor = layer->ins[1];
  QY_ASSERT((a_tensor->param.dims) == (b_tensor->param.dims),
            "a_tensor->param.dims=%d vs b_tensor->param.dims=%d", a_tensor->param.dims,
            b_tensor->param.dims);
  const int32_t* a_stride = param.a_stride;
  const int32_t* b_stride = param.b_stride;
  const int dims = a_tensor->param.dims;
  for (int i = 0; i < dims; ++i) {
    const int a = a_tensor->param.shape[i];
    const int b = b_tensor->param.shape[i];
    if (a == 1 || b == 1) {
      // A broadcast axis is read from its start.
      QY_ASSERT((param.offset[i]) == (0), "param.offset[i]=%d vs 0=%d", param.offset[i], 0);
      if (a == 1 && b == 1) {
        out_shape[i] = 1;
      } else if (a == 1) {
        QY_ASSERT((b_stride[i]) > (0), "b_stride[i]=%d vs 0=%d", b_stride[i], 0);
        out_shape[i] = (b + b_stride[i] - 1) / b_stride[i];
      } else {
        QY_ASSERT((a_stride[i]) > (0), "a_stride[i]=%d vs 0=%d", a_stride[i], 0);
        out_shape[i] = (a + a_stride[i] - 1) / a_stride[i];
      }
      continue;
    }
    QY_ASSERT(b_stride[i] > 0 && a_stride[i] > 0);
    check_offset(id, i, param.offset[i], a);
    check_offset(id, i, param.offset[i], b);
    // The operands share the offset but have their own strides, so their extents may differ while
    // the counts may not: a = 8 with stride 2 and b = 4 with stride 1 both give 4 at offset 0.
    const int out_size_a = (a + a_stride[i] - param.offset[i] - 1) / a_stride[i];
    const int out_size_b = (b + b_stride[i] - param.offset[i] - 1) / b_stride[i];
    QY_ASSERT((out_size_a) == (out_size_b), "out_size_a=%d vs out_size_b=%d", out_size_a,
              out_size_b);
    out_shape[i] = out_size_a;
  }
  out->set_shape(out_shape, dims);
  return true;
}

// Returns true when the layer has to run outside a group. has_local_layer is asked first, so the
// rules after it only decide for layers that do have a local form.
bool qycompiler_stridecalclayer::if_set_to_global_layer(int id) {
  if (!has_local_layer(id)) return true;
  const std::vector<GraphEdge*> ins = net_graph->get_layer_input_edges(id);
  const stridecalc_layer_param& lp = net_graph->get_layer_param(id).layer_param_u.stridecalc_param;
  const int dims = ins.at(0)->param.dims;
  // Inside a group only h and w may be stepped or offset.
  if (dims > 4) return true;
  if (dims >= 1 && (lp.offset[0] != 0 || lp.a_stride[0] > 1)) return true;
  if (dims >= 2 && (lp.offset[1] != 0 || lp.a_stride[1] > 1)) return true;
  if (ins.size() == 2 && lp.op_code == kSubOp) {
    const GraphEdge* out = net_graph->get_layer_output_edges(id).at(0);
    if (ins[0]->is(DTYPE_UINT16) && ins[1]->is(DTYPE_UINT16) && out->is(DTYPE_UINT16)) return true;
  }
  return false;
}

bool qycompiler_stridecalclayer::allow_data_split(int layer_id, int dim) {
  return !net_graph->dynamic();
}

// Counts input rows from the start of the slice to the last one read. Four output rows with stride
// 2 and offset 1 read rows 1, 3, 5 and 7, so (4 - 1) * 2 + 1 + 1 = 8 rows are needed. The rows
// before the offset are included because backward_hidx does not skip them.
int qycompiler_stridecalclayer::backward_hslice(int id, int out_slice, int out_idx) {
  const stridecalc_layer_param& lp = net_graph->get_layer_param(id).layer_param_u.stridecalc_param;
  return (out_slice - 1) * lp.a_stride[2] + lp.offset[2] + 1;
}

int qycompiler_stridecalclayer::backward_wslice(int id, int out_slice, int out_idx) {
  const stridecalc_layer_param& lp = net_graph->get_layer_param(id).layer_param_u.stridecalc_param;
  return (out_slice - 1) * lp.a_stride[3] + lp.offset[3] + 1;
}

// The offset is left out of the start: backward_hslice already counts it and qytpu_forward_local
// receives it separately, so adding it here would apply it twice. With stride 2, output row 4
// starts at input row 8; an index of 0 or below starts at 0.
int qycompiler_stridecalclayer::backward_hidx(int id, int out_idx) {
  const stridecalc_layer_param& lp = net_graph->get_layer_param(id).layer_param_u.stridecalc_param;
  return out_idx > 0 ? out_idx * lp.a_stride[2] : 0;
}

int qycompiler_stridecalclayer::backward_widx(int id, int out_idx) {
  const stridecalc_layer_param& lp = net_graph->get_layer_param(id).layer_param_u.stridecalc_param;
  return out_idx > 0 ? out_idx * lp.a_stride[3] : 0;
}

// Returns bytes, with 0 for no buffer. A constant operand needs none, and a lone tensor input is
// compared with itself, so its channels match and it gets 0 too.
int qycompiler_stridecalclayer::get_local_buffer_size(int id, const int** input_slice_shapes) {
  const stridecalc_layer_param& lp = net_graph->get_layer_param(id).layer_param_u.stridecalc_param;
  if (lp.a_is_const || lp.b_is_const) return 0;
  const std::vector<int> ins = net_graph->get_layer_input_tensors(id);
  int a[4], b[4];
  net_graph->get_tensor_dim(ins.at(0), a, 4, false);
  if (ins.size() > 1) {
    net_graph->get_tensor_dim(ins[1], b, 4, false);
  } else {
    for (int i = 0; i < 4; ++i) b[i] = a[i];
  }
  // Operands of unequal channels are realigned through the buffer.
  if (a[1] == b[1]) return 0;
  const int* s = input_slice_shapes[0];
  auto ceil_div = [](int64_t x, int64_t y) { return (x + y - 1) / y; };
  const int64_t eu = chip().get_eu_num(DTYPE_FP32);
  const int64_t npu = chip().get_npu_num();
  // Pads each channel plane to a whole number of FP32 units. For an INT8 slice of 4x64x10x10 on,
  // say, 32 units and 64 lanes, hw is 128, c_per_lane 1 and n 1, so the size is 1 * 128 * 1 * 4 =
  // 512 bytes.
  const int64_t hw = ceil_div(static_cast<int64_t>(s[2]) * s[3], eu) * eu;
  const int64_t c_per_lane = ceil_div(s[1], npu);
  int64_t n = 0;
  switch (net_graph->get_tensor_data_type(ins[0])) {
    case DTYPE_FP32:
      n = s[0];
      break;
    case DTYPE_INT16:
    case DTYPE_UINT16:
      n = ceil_div(s[0], 2);
      break;
    case DTYPE_INT8:
    case DTYPE_UINT8:
      n = ceil_div(s[0], 4);
      break;
    default:
      return 0;
  }
  // Kept in 64 bits until it has been checked, because the return type is int and a larger product
  // would be cut.
  const int64_t size = n * hw * c_per_lane * 4;
  QY_ASSERT(size <= INT_MAX, "layer_id:%d, local buffer of %lld bytes", id,
            static_cast<long long>(size));
  return static_cast<int>(size);
}

std::string qycompiler_stridecalclayer::get_specific_op(int id) {
  const stridecalc_layer_param& lp = net_graph->get_layer_param(id).layer_param_u.stridecalc_param;
  std::ostringstream os;
  os << (lp.op_code == kCopyOp ? std::string("(COPY)") : get_binary_op_string(lp.op_code));
  if (lp.a_is_const || (lp.b_is_const && lp.op_code != kCopyOp)) {
    os << std::fixed << std::setprecision(6) << lp.const_val << " ";
  }
  return os.str() + qycompiler_layer::get_specific_op(id);
}

// The chips with a generator have classes of their own.
void qycompiler_stridecalclayer::global_layer_proc() { QY_FATAL_NO_TRACE("unkown QY TPU"); }

void qycompiler_stridecalclayer::local_layer_proc() {
  const stridecalc_layer_param& lp = param->layer_param_u.stridecalc_param;
  const DATA_TYPE_T const_dtype = static_cast<DATA_TYPE_T>(lp.const_dtype);
  const int in0 = in_tensors.at(0);
  uint32_t a_addr = 0, b_addr = 0;
  DATA_TYPE_T a_dtype, b_dtype;
  const uint32_t in0_addr = static_cast<uint32_t>(get_local_offset(time_step, in0, ts_idx));
  // With one input the other operand is the constant: its address stays 0 and its type comes from
  // const_dtype. Unless a_is_const is set, the lone input is taken as operand a.
  if (in_tensors.size() == 1 && lp.a_is_const) {
    b_addr = in0_addr;
    b_dtype = net_graph->get_tensor_data_type(in0);
    a_dtype = const_dtype;
  } else if (in_tensors.size() == 1) {
    a_addr = in0_addr;
    a_dtype = net_graph->get_tensor_data_type(in0);
    b_dtype = const_dtype;
  } else {
    a_addr = in0_addr;
    a_dtype = net_graph->get_tensor_data_type(in0);
    b_addr = static_cast<uint32_t>(get_local_offset(time_step, in_tensors[1], ts_idx));
    b_dtype = net_graph->get_tensor_data_type(in_tensors[1]);
  }
  const int out = out_tensors.at(0);
  const DATA_TYPE_T out_dtype = net_graph->get_tensor_data_type(out);
  const uint32_t out_addr = static_cast<uint32_t>(get_local_offset(time_step, out, ts_idx));
  uint32_t offset[4], a_stride[4], b_stride[4];
  for (int i = 0; i < 4; ++i) {
    offset[i] = static_cast<uint32_t>(lp.offset[i]);
    a_stride[i] = static_cast<uint32_t>(lp.a_stride[i]);
    b_stride[i] = static_cast<uint32_t>(lp.b_stride[i]);
  }
  int a_shape[4], b_shape[4], out_shape[4];
  get_tensor_slice_shape(net_graph, in0, a_shape);
  if (in_tensors.size() > 1) {
    get_tensor_slice_shape(net_graph, in_tensors[1], b_shape);
  } else {
    // The kernel call takes two operand shapes in every case, so a lone input lends its shape to
    // the constant, whichever side that is.
    for (int i = 0; i < 4; ++i) b_shape[i] = a_shape[i];
  }
  get_tensor_slice_shape(net_graph, out, out_shape);
  // No buffer while only counting cycles, or when the layer keeps none.
  const int buffer = get_local_buffer_addr();
  const uint32_t buffer_addr = buffer < 0 ? 0 : static_cast<uint32_t>(buffer);
  qytpu_forward_local(a_dtype, b_dtype, out_dtype, param, a_addr, b_addr, out_addr, buffer_addr,
                      a_shape, b_shape, out_shape, offset, a_stride, b_stride, bdc_id_node);
}

void qycompiler_stridecalclayer::qytpu_forward_local(
    DATA_TYPE_T a_dtype, DATA_TYPE_T b_dtype, DATA_TYPE_T out_dtype, const layer_param* layer_param,
    uint32_t a_addr, uint32_t b_addr, uint32_t out_addr, uint32_t buffer_addr, int* a_shape,
    int* b_shape, int* out_shape, uint32_t* offset, uint32_t* a_stride, uint32_t* b_stride,
    void* cmd_buf) const {
  QY_FATAL_NO_TRACE("unkown QY TPU");
}

static std::shared_ptr<qycompiler_layer> Creator_qycompiler_stridecalcLayer() {
  return std::make_shared<qycompiler_stridecalclayer>();
}

REGISTER_QYCOMPILER_LAYER(UNKNOWN_ARCH, QYNET_STRIDECALC, Creator_qycompiler_stridecalcLayer);

}  // namespace qycompiler
