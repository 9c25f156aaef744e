// QY7104X classes that exist for the dynamic-run IR: the host transfers
// around host-side shape computations, coefficient-to-neuron and top-k.
// None calls a backend entry; each names its firmware type and writes its
// parameter block.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "chips/qy7104x/layers/qy7104x_layer.h"
#include "chips/qy7104x/qyfunc_7104x.h"
#include "graph/qycompiler_net_graph.h"
#include "layers/conv/qycompiler_coeff2neuronlayer.h"
#include "layers/host/qycompiler_device2hostlayer.h"
#include "layers/host/qycompiler_host2devicelayer.h"
#include "layers/index/qycompiler_topklayer.h"
#include "qycompiler_context.h"
#include "qycompiler_log.h"
#include "rearrange_records.h"
#include "transfer_topk_records.h"

namespace qycompiler {

namespace {

// What the runtime copies: a shape tensor, a tensor array, or nothing; named
// by the tensor on the host side of the move.
int32_t host_transfer_word(const NetGraph* g, int host_tensor) {
  const GraphEdge* t = g->get_tensor_by_id(host_tensor);
  if (t->is(QYNET_NEURON_SHAPE)) return HOST_TRANSFER_SHAPE;
  if (t->is(QYNET_NEURON_ARRAY)) return HOST_TRANSFER_ARRAY;
  return HOST_TRANSFER_NONE;
}

}  // namespace

class QY7104XDevice2Host : public qycompiler_device2hostlayer, public dynamic_layer {
 public:
  // Its input is always a device tensor: the word names what its output
  // holds, or the firmware would copy nothing to the host.
  int write_global_ir_param(void* buffer) override {
    return qy7104x_write_ir_param<int32_t>(
        buffer, [&](int32_t& w) { w = host_transfer_word(net_graph, out_tensors.at(0)); });
  }
  int get_fw_layer_type() const override { return qy7104x_fw_layer_type(QYNET_DEVICE2HOST); }
};

namespace {

// Whether a host tensor's values are the compile's own: computed on the host
// from constants and sizes only, no device value copied back (whose words a
// static compile holds as placeholders).
bool host_values_fixed(const GraphEdge* t) {
  std::vector<const GraphEdge*> todo = {t};
  std::vector<const GraphNode*> seen;
  while (!todo.empty()) {
    const GraphEdge* e = todo.back();
    todo.pop_back();
    const GraphNode* p = e->in;
    if (p == nullptr) {
      if (!e->is_const()) return false;  // a net input
      continue;
    }
    if (std::find(seen.begin(), seen.end(), p) != seen.end()) continue;
    seen.push_back(p);
    if (p->is(QYNET_DEVICE2HOST)) return false;
    for (const GraphEdge* in : p->ins) {
      if (in->is(QYNET_NEURON_SHAPE) || in->is_const()) todo.push_back(in);
      // A layer reading a device tensor for its shape only (SHAPE_REF and
      // its kin) fixes the values by the compile's shapes.
    }
  }
  return true;
}

}  // namespace

class QY7104XHost2Device : public qycompiler_host2devicelayer, public dynamic_layer {
 public:
  bool must_dynamic_run(int layer_id) const override { return true; }
  // A static compile copies a host value the compile computed itself (a
  // loop's counter, a vector of sizes) as fills of the device tensor on the
  // compile's command node: one fill when its elements are one 32-bit value,
  // else a one-element fill a word, each at its own place. Other copies
  // belong to a dynamic subnet.
  void global_layer_proc() override {
    const GraphEdge* in = net_graph->get_tensor_by_id(in_tensors.at(0));
    const int64_t n = in->get_elem_num();
    const DATA_TYPE_T t = in->get_data_type();
    const bool words = t == DTYPE_FP32 || t == DTYPE_INT32;
    if (!net_graph->dynamic() && in->is(QYNET_NEURON_SHAPE) && words && n > 0 &&
        static_cast<int64_t>(in->param.host_mem.mem_size()) >= 4 * n && host_values_fixed(in)) {
      const uint32_t* v = static_cast<const uint32_t*>(in->param.host_mem.data());
      if (std::all_of(v, v + n, [&](uint32_t w) { return w == v[0]; })) {
        qy7104x_call_entry<constantfill_common_spec_t>(*this, backend_entry::constant_fill_global,
                                                       false, [&](constantfill_common_spec_t& p) {
                                                         p.filled_value = v[0];
                                                         p.dtype = t;
                                                       });
        return;
      }
      const std::vector<dynamic_global_tensor_spec> outs = get_output_global_tensor_specs();
      QY_ASSERT(outs.size() == 1, "layer_id=%d: a host copy writes one device tensor", layer_id);
      for (int64_t i = 0; i < n; ++i) {
        local_tensor_spec word{};
        word.addr = outs[0].addr + 4 * static_cast<uint64_t>(i);
        word.dtype = t;
        word.dims = 1;
        word.shape[0] = 1;
        word.elem_num = 1;
        std::vector<local_tensor_spec> filled{word}, place{word};
        constantfill_common_spec_t p =
            qy7104x_make_record<constantfill_common_spec_t>([&](constantfill_common_spec_t& r) {
              r.filled_value = v[i];
              r.dtype = t;
            });
        call_global_entry(backend_entry::constant_fill_global.symbol, &p,
                          static_cast<int>(sizeof(p)), filled, place);
      }
      return;
    }
    qycompiler_host2devicelayer::global_layer_proc();
  }
  int write_global_ir_param(void* buffer) override {
    return qy7104x_write_ir_param<int32_t>(
        buffer, [&](int32_t& w) { w = host_transfer_word(net_graph, in_tensors.at(0)); });
  }
  int get_fw_layer_type() const override { return qy7104x_fw_layer_type(QYNET_HOST2DEVICE); }
};

class QY7104XCoeff2Neuron : public qycompiler_coeff2neuronlayer, public dynamic_layer {
 public:
  // A view emits nothing; a net output gets the coefficient's bytes copied
  // into its own memory, global to global, in rows of up to kRow elements.
  void global_layer_proc() override {
    if (!writes_net_output(layer_id)) {
      qycompiler_coeff2neuronlayer::global_layer_proc();
      return;
    }
    const int in = in_tensors.at(0), out = out_tensors.at(0);
    const uint64_t src = net_graph->get_tensor_global_mem(in)->address;
    const uint64_t dst = net_graph->get_tensor_global_mem(out)->address;
    const DATA_TYPE_T dtype = net_graph->get_tensor_data_type(out);
    const int64_t bytes = TPUInfo::get_data_byte_size(dtype);
    const int fmt = bytes == 1 ? 0 : bytes == 2 ? 3 : 2;
    int64_t count = 1;
    const tensor_param& p = net_graph->get_tensor_param(out);
    for (int i = 0; i < p.dims; ++i) count *= p.shape[i];
    QY_ASSERT(ctx != nullptr, "layer_id=%d is not bound for global code", layer_id);
    QYFunc7104x* f = static_cast<QYFunc7104x*>(QYFunc::instance());
    auto move = [&](int64_t at, int rows, int width) {
      const uint64_t o = static_cast<uint64_t>(at * bytes);
      const uint32_t w = static_cast<uint32_t>(width), n = static_cast<uint32_t>(rows) * w;
      f->dl_tensor_general_move_gen_cmd(src + o, 0, 1, rows, 1, width, n, w, w, 1, fmt, dst + o, 0,
                                        1, rows, 1, width, n, w, w, 1, 2, 0,
                                        ctx->get_cmd_id_node());
    };
    constexpr int64_t kRow = 4096, kRows = 65535;
    int64_t at = 0;
    if (count >= kRow) {
      for (int64_t rows = count / kRow; rows > 0;) {
        const int r = static_cast<int>(std::min(rows, kRows));
        move(at, r, static_cast<int>(kRow));
        at += r * kRow;
        rows -= r;
      }
    }
    if (at < count) move(at, 1, static_cast<int>(count - at));
  }
  void common_assign(coeff2neuron_common_spec_t& p) const {
    const GraphEdge* coeff = net_graph->get_tensor_by_id(in_tensors.at(0));
    p.dims = coeff->param.dims;
    p.dtype = coeff->get_data_type();
    for (int i = 0; i < std::min(p.dims, 8); ++i) p.shape[i] = coeff->param.shape[i];
  }
  int write_global_ir_param(void* buffer) override {
    return qy7104x_write_ir_param<coeff2neuron_common_spec_t>(
        buffer, [&](coeff2neuron_common_spec_t& p) { common_assign(p); });
  }
  int get_fw_layer_type() const override { return qy7104x_fw_layer_type(QYNET_COEFF2NEURON); }
};

class QY7104XTopk : public qycompiler_topklayer, public dynamic_layer {
 public:
  void spec_assign(topk_spec_t& p) const {
    const topk_layer_param& lp = param->layer_param_u.topk_param;
    p.k = lp.k;
    p.dim = lp.dim;
    p.descending = lp.descending;
  }
  // No static code on this chip: top-k layers run in dynamic subnets.
  void global_layer_proc() override { QY_ASSERT(0); }
  int write_global_ir_param(void* buffer) override {
    return qy7104x_write_ir_param<topk_spec_t>(buffer, [&](topk_spec_t& p) { spec_assign(p); });
  }
  int get_fw_layer_type() const override { return qy7104x_fw_layer_type(QYNET_TOPK); }
};

REGISTER_QY7104X_LAYER(Device2Host, QYNET_DEVICE2HOST);
REGISTER_QY7104X_LAYER(Host2Device, QYNET_HOST2DEVICE);
REGISTER_QY7104X_LAYER(Coeff2Neuron, QYNET_COEFF2NEURON);
REGISTER_QY7104X_LAYER(Topk, QYNET_TOPK);

}  // namespace qycompiler
