#include "layers/qycompiler_cpulayer.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "layers/qycompiler_layer_factory.h"
#include "qycompiler_log.h"
#include "qycpu_binding.h"
#include "qycpu_params.h"

namespace qycompiler {

namespace {

const char* cpu_op_display_name(int op) {
  switch (op) {
#define QY_CPU_OP_NAME(name, value) \
  case value:                       \
    return #name;
    QYNET_CPU_LAYER_TYPE_LIST(QY_CPU_OP_NAME)
#undef QY_CPU_OP_NAME
    default:
      return nullptr;
  }
}

bool produced_by(const GraphEdge* t, layer_type type) {
  return t->get_src_layer() != nullptr && t->get_src_layer()->is(type);
}

}  // namespace

void qycompiler_cpulayer::local_layer_proc() {
  QYLOG(0) << "layer id " << layer_id << " unkown local layer process!";
  QY_ASSERT(0);
}

void qycompiler_cpulayer::global_layer_proc() {
  QYLOG(0) << "layer id " << layer_id << " unkown global layer process!";
  QY_ASSERT(0);
}

bool qycompiler_cpulayer::output_shape_is_dynamic(int id) const {
  switch (net_graph->get_layer_param(id).layer_param_u.cpu_param.op_type) {
    case CPU_SSD_DETECT_OUT:
    case CPU_ANAKIN_DETECT_OUT:
    case CPU_RPN:
    case CPU_NMS:
    case CPU_WHERE:
    // The fused WHERE->SQUEEZE->GATHER keeps as many rows as WHERE finds.
    case CPU_WHERE_SQUEEZE_GATHER:
    case CPU_MASKED_SELECT:
    case CPU_ONNX_NMS:
    case CPU_PADDLE_MULTICLASS_NMS:
    case CPU_PADDLE_MATRIX_NMS:
      return true;
    default:
      return false;
  }
}

std::string qycompiler_cpulayer::get_specific_op(int id) {
  const layer_param* lp = &net_graph->get_layer_param(id);
  QY_ASSERT(lp->layer_type == QYNET_CPU, "layer_id:%d, layer type:%d should be QYNET_CPU:76", id,
            static_cast<int>(lp->layer_type));
  const char* name = cpu_op_display_name(lp->layer_param_u.cpu_param.op_type);
  return std::string("(") + (name != nullptr ? name : "UNKNOWN") + ")";
}

bool qycompiler_cpulayer::pre_infer(GraphNode* layer) {
  const std::vector<GraphEdge*> ins = layer->get_input_tensors();
  switch (static_cast<int>(layer->cpu_type())) {
    case CPU_TOPK: {
      if (ins.size() <= 1) return true;
      GraphEdge* k_tensor = ins[1];
      if (k_tensor->has_host_data()) {
        const int32_t k = *static_cast<const int32_t*>(k_tensor->get_hostmem_addr(true));
        layer->cpu_param<cpu_topk_param>(nullptr)->k = k;
        if (k_tensor->is_const() || produced_by(k_tensor, QYNET_SHAPE_CONST)) {
          layer->remove_input(k_tensor);
          net_graph->disable_output(k_tensor->get_name().c_str());
        }
      }
      return layer->get_input_tensors().size() == 1;
    }
    case CPU_RPN:
      return false;
    case CPU_ADAPTIVE_AVGPOOL:
    case CPU_ADAPTIVE_MAXPOOL:
    case 55: {
      if (ins.size() != 2 || !produced_by(ins[1], QYNET_SHAPE_CONST)) return false;
      GraphEdge* shape_tensor = ins[1];
      const int out_shape_num = ins[0]->get_shape_size() - 2;
      QY_ASSERT((shape_tensor->get_elem_num()) == (out_shape_num),
                "shape_tensor->get_elem_num()=%d vs out_shape_num=%d", shape_tensor->get_elem_num(),
                out_shape_num);
      cpu_adaptive_pool_param_t record = {};
      const int kMaxSizes = static_cast<int>(sizeof(record.output_size) / sizeof(int32_t));
      if (out_shape_num > kMaxSizes || !shape_tensor->has_host_data()) {
        // The record has room for three spatial sizes only.
        QYLOG(2) << "layer_id=" << layer->get_id() << ": adaptive pooling over " << out_shape_num
                 << " spatial dimensions is not supported";
        return false;
      }
      const int32_t* sizes = static_cast<const int32_t*>(shape_tensor->get_hostmem_addr(true));
      for (int i = 0; i < out_shape_num; ++i) record.output_size[i] = sizes[i];
      layer->set_cpu_param(record);
      layer->remove_input(shape_tensor);
      net_graph->disable_output(shape_tensor->get_name().c_str());
      return true;
    }
    default:
      return true;
  }
}

bool qycompiler_cpulayer::tensor_inference(int id) {
  Graph* graph = net_graph->get_basic_graph();
  GraphNode* layer = graph->must_get_layer_by_id(id);
  if (layer->is(CPU_GATHER) && infer_cpu_gather(layer, graph)) return true;

  void* process = nullptr;
  void* handle = nullptr;
  void* reshape = nullptr;
  void* dtype = nullptr;
  get_cpulayer_handler(&process, &handle, &reshape, &dtype);
  if (process == nullptr || handle == nullptr || reshape == nullptr || dtype == nullptr) {
    return false;
  }

  const bool ok = pre_infer(layer);

  std::vector<std::vector<int>> in_shapes;
  std::vector<DATA_TYPE_T> in_dtypes;
  std::vector<float*> in_data;
  bool all_known = true;
  // Inserting COEFF2NEURON layers rewires the inputs: walk a copy.
  const std::vector<GraphEdge*> ins = layer->get_input_tensors();
  for (GraphEdge* t : ins) {
    if (t->is_coeff()) t = net_graph->insert_coeff2neuron_for_input(t, layer);
    const tensor_param& p = t->get_param();
    in_shapes.emplace_back(p.shape, p.shape + std::max(p.dims, 0));
    in_dtypes.push_back(p.data_type);
    in_data.push_back(p.host_mem.float_data());
    if (in_data.back() == nullptr) all_known = false;
  }

  const std::vector<GraphEdge*>& outs = layer->get_output_tensors();
  std::vector<std::vector<int>> out_shapes;
  for (GraphEdge* t : outs) {
    if (t->get_type() == QYNET_TENSOR_UNKNOWN) t->set_type(QYNET_NEURON);
    const int dims = t->get_shape_size();
    out_shapes.emplace_back(dims > 0 ? dims : 4, 0);
  }

  const int size = layer->get_param().layer_param_u.cpu_param.param_size;
  void* block = layer->get_param().layer_param_u.cpu_param.param;
  const int op = layer->get_param().layer_param_u.cpu_param.op_type;
  if (ok && reinterpret_cast<qycpu_reshape_t>(reshape)(handle, op, block, size, in_shapes,
                                                       out_shapes) == 0) {
    for (size_t i = 0; i < outs.size(); ++i) {
      outs[i]->set_shape(out_shapes[i].data(), static_cast<int>(out_shapes[i].size()));
    }
  }

  std::vector<DATA_TYPE_T> out_dtypes(outs.size(), static_cast<DATA_TYPE_T>(0));
  if (reinterpret_cast<qycpu_dtype_t>(dtype)(handle, op, block, static_cast<size_t>(size),
                                             in_dtypes, out_dtypes) == 0) {
    for (size_t i = 0; i < outs.size(); ++i) outs[i]->set_data_type(out_dtypes[i]);
  }

  if (all_known) {
    std::vector<float*> out_data;
    for (GraphEdge* t : outs) {
      t->param.host_mem.alloc(t->get_elem_num(), t->get_data_type());
      out_data.push_back(t->param.host_mem.float_data());
    }
    reinterpret_cast<qycpu_process_t>(process)(handle, op, block, size, in_data, in_shapes,
                                               out_data, out_shapes);
  }
  return true;
}

bool infer_cpu_gather(GraphNode* layer, Graph* graph) {
  if (!layer->is(CPU_GATHER)) return false;
  const std::vector<GraphEdge*>& ins = layer->get_input_tensors();
  if (ins.size() != 2 || !ins[0]->is(QYNET_NEURON_SHAPE) || !ins[1]->is(QYNET_NEURON_SHAPE) ||
      ins[0]->get_shape_size() != 1 || !produced_by(ins[1], QYNET_SHAPE_CONST) ||
      ins[1]->get_elem_num() != 1 || !ins[1]->has_host_data()) {
    return false;
  }
  GraphEdge* index = ins[1];
  const int extent = ins[0]->get_param().shape[0];
  int64_t idx = *static_cast<const int32_t*>(index->get_hostmem_addr(true));
  // A negative index counts from the end; as a slice start it must be made
  // absolute, or [-1, 0) would select nothing.
  if (idx < 0) idx += extent;
  if (idx < 0 || idx >= extent) return false;

  layer->set_cpu_param(nullptr, 0);
  layer->param.layer_type = QYNET_SHAPE_SLICE;
  memset(&layer->param.layer_param_u, 0, sizeof(layer->param.layer_param_u));
  const bool scalar_index = index->get_shape_size() == 0;
  layer->remove_input(index);

  stride_slice_layer_param& sp = layer->param.layer_param_u.stride_slice_param;
  sp.shape_size = 1;
  sp.begin_index[0] = static_cast<int32_t>(idx);
  sp.end_index[0] = static_cast<int32_t>(idx + 1);
  sp.stride[0] = 1;
  sp.shrink_axis_mask = scalar_index ? 1 : 0;
  (void)graph;
  return layer->shape_infer();
}

static std::shared_ptr<qycompiler_layer> Creator_qycompiler_cpuLayer() {
  return std::make_shared<qycompiler_cpulayer>();
}

REGISTER_QYCOMPILER_LAYER(UNKNOWN_ARCH, QYNET_CPU, Creator_qycompiler_cpuLayer);

}  // namespace qycompiler
