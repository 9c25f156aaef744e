#include "layers/movement/qycompiler_interleavelayer.h"

#include <cstdlib>
#include <memory>
#include <vector>

#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "../layer_local_slice.h"
#include "layers/qycompiler_layer_factory.h"
#include "qycompiler_log.h"

namespace qycompiler {

namespace {

int raw_axis(const NetGraph* graph, int id) {
  return graph->get_layer_param(id).layer_param_u.interleave_param.axis;
}

}  // namespace

bool qycompiler_interleavelayer::tensor_inference(int id) {
  const std::vector<GraphEdge*> ins = net_graph->get_layer_input_edges(id);
  const std::vector<GraphEdge*> outs = net_graph->get_layer_output_edges(id);
  QY_ASSERT(!ins.empty() && !outs.empty(),
            "layer_id:%d, an interleave needs an input and an output", id);
  // Every command form reads inputs 0 and 1 only.
  QY_ASSERT(ins.size() <= 2, "layer_id:%d, an interleave of %d inputs is not supported: at most 2",
            id, static_cast<int>(ins.size()));
  const int dims = ins[0]->get_shape_size();
  int axis = raw_axis(net_graph, id);
  if (axis < 0) axis += dims;
  QY_ASSERT(axis >= 0 && axis < dims, "layer_id:%d, axis:%d is outside the %d dims", id,
            raw_axis(net_graph, id), dims);
  for (size_t i = 1; i < ins.size(); ++i) {
    QY_ASSERT(ins[i]->is_same_shape(ins[0]->param.shape, ins[0]->param.dims));
  }
  GraphEdge* out = outs[0];
  int shape[8];
  for (int i = 0; i < dims; ++i) shape[i] = ins[0]->param.shape[i];
  shape[axis] = static_cast<int>(ins.size()) * ins[0]->param.shape[axis];
  out->set_shape(shape, dims);
  out->set_type(QYNET_NEURON);
  out->set_data_type(ins[0]->get_data_type());
  return true;
}

bool qycompiler_interleavelayer::if_set_to_global_layer(int id) {
  const int axis = raw_axis(net_graph, id);
  return !(has_local_layer(id) && (axis == 2 || axis == 3));
}

int qycompiler_interleavelayer::backward_hslice(int id, int out_slice, int out_idx) {
  return raw_axis(net_graph, id) == 2 ? out_slice / 2 : out_slice;
}

int qycompiler_interleavelayer::backward_wslice(int id, int out_slice, int out_idx) {
  return raw_axis(net_graph, id) == 3 ? out_slice / 2 : out_slice;
}

int qycompiler_interleavelayer::backward_hidx(int id, int out_idx) {
  return backward_hslice(id, out_idx, 0);
}

int qycompiler_interleavelayer::backward_widx(int id, int out_idx) {
  return backward_wslice(id, out_idx, 0);
}

// The chips with a generator have classes of their own.
void qycompiler_interleavelayer::global_layer_proc() {
  QYLOG(0) << "unkown QY TPU";
  exit(-1);
}

void qycompiler_interleavelayer::local_layer_proc() {
  const int in0 = in_tensors.at(0);
  const int in1 = in_tensors.at(1);
  int s[4];
  get_tensor_slice_shape(net_graph, in0, s);
  unsigned shape[4] = {static_cast<unsigned>(s[0]), static_cast<unsigned>(s[1]),
                       static_cast<unsigned>(s[2]), static_cast<unsigned>(s[3])};
  qytpu_forward_local(net_graph->get_tensor_data_type(in0), param,
                      static_cast<unsigned>(get_local_offset(time_step, in0, ts_idx)),
                      static_cast<unsigned>(get_local_offset(time_step, in1, ts_idx)),
                      static_cast<unsigned>(get_local_offset(time_step, out_tensors.at(0), ts_idx)),
                      shape, bdc_id_node);
}

void qycompiler_interleavelayer::qytpu_forward_local(DATA_TYPE_T dtype, const layer_param* lp,
                                                     unsigned in0_offset, unsigned in1_offset,
                                                     unsigned out_offset, unsigned* shape,
                                                     void* cmd_buf) const {
  QYLOG(0) << "Not implement for interleave local layer!";
  exit(-1);
}

static std::shared_ptr<qycompiler_layer> Creator_qycompiler_interleaveLayer() {
  return std::make_shared<qycompiler_interleavelayer>();
}

REGISTER_QYCOMPILER_LAYER(UNKNOWN_ARCH, QYNET_INTERLEAVE, Creator_qycompiler_interleaveLayer);

}  // namespace qycompiler
