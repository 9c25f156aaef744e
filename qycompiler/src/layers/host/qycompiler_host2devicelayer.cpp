#include "layers/host/qycompiler_host2devicelayer.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "layers/qycompiler_layer_factory.h"
#include "qycompiler_context.h"
#include "qycompiler_log.h"
#include "qyfunc/qyfunc.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qycompiler {

bool qycompiler_host2devicelayer::tensor_inference(int id) {
  const std::vector<GraphEdge*> ins = net_graph->get_layer_input_edges(id);
  const std::vector<GraphEdge*> outs = net_graph->get_layer_output_edges(id);
  QY_ASSERT(!ins.empty() && !outs.empty(),
            "layer_id:%d, a host-to-device transfer needs an input and an output", id);
  const GraphEdge* in = ins[0];
  QY_ASSERT(in->is(QYNET_NEURON_SHAPE),
            "Not support TensorArray in static compile, try to use dynamic compile");
  GraphEdge* out = outs[0];
  out->set_type(QYNET_NEURON);
  out->set_data_type(in->get_data_type());
  out->set_shape(in->param.shape, in->param.dims);
  out->param.host_mem = in->param.host_mem;
  return true;
}

void qycompiler_host2devicelayer::global_layer_proc() {
  GraphEdge* in = net_graph->get_tensor_by_id(in_tensors.at(0));
  GraphEdge* out = net_graph->get_tensor_by_id(out_tensors.at(0));
  const int n = in->get_elem_num();
  const DATA_TYPE_T dtype = in->get_data_type();
  cmd_id_node* node = ctx->get_cmd_id_node();
  QY_ASSERT(in->is(QYNET_NEURON_SHAPE),
            "Not support TensorArray in static compile, try to use dynamic compile");
  const qytpu_arch arch = chip().get_qytpu_arch();
  switch (arch) {
    // Not a capability: the chips whose static compile writes a host value.
    case QY7102:
    case QY7104:
    case Corvid2:
      break;
    // On the QY7104X a transfer belongs to a dynamic subnet: its backend's fill
    // emits on the kernel's own command node, not the compile's, so a static
    // copy is refused here rather than left to fail in the C model.
    case QY7104X:  // not a capability: a failure line that names the chip
      QY_ASSERT(0,
                "layer_id:%d: the QY7104X copies a host value to the device only in a dynamic "
                "subnet (a loop's counter or another value computed on the host): the static "
                "compile cannot place it",
                layer_id);
      break;
    default:
      QY_ASSERT(0, "Unknown QY TPU");
  }
  // The binding of the chip's family writes the words.
  QYFunc* const binding = QYFunc::instance();
  QY_ASSERT(binding != nullptr && std::strcmp(TPUInfo::backend_binding(QYFunc::bound_chip()),
                                              TPUInfo::backend_binding(arch)) == 0,
            "the backend binding does not serve the target chip");
  QY_ASSERT(dtype == DTYPE_FP32 || dtype == DTYPE_INT32,
            "layer_id:%d, in_tensors data_type:%d should be DTYPE_FP32:0 or DTYPE_INT32:6",
            layer_id, dtype);
  QY_ASSERT(static_cast<int64_t>(in->param.host_mem.mem_size()) >= 4ll * n,
            "layer_id:%d, the input holds fewer than %d host words", layer_id, n);
  const uint64_t addr = out->get_globalmem_addr(nullptr);
  const uint8_t* words = static_cast<const uint8_t*>(in->param.host_mem.data());
  for (int i = 0; i < n; ++i) {
    uint32_t bits;
    memcpy(&bits, words + 4ll * i, sizeof(bits));
    binding->fill_device_word(addr + 4ull * static_cast<uint64_t>(i), bits, node);
  }
}

static std::shared_ptr<qycompiler_layer> Creator_qycompiler_host2deviceLayer() {
  return std::make_shared<qycompiler_host2devicelayer>();
}

REGISTER_QYCOMPILER_LAYER(UNKNOWN_ARCH, QYNET_HOST2DEVICE, Creator_qycompiler_host2deviceLayer);

}  // namespace qycompiler
