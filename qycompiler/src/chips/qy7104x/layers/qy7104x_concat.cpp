// QY7104XConcat: joins its inputs along one axis. Each input carries a flag
// telling whether the concat-way optimisation already stored it in place
// inside the output, so the kernel only advances past it.
#include <cstdint>
#include <vector>

#include "chips/qy7104x/layers/qy7104x_layer.h"
#include "data_move_records.h"
#include "graph/qycompiler_net_graph.h"
#include "layers/movement/qycompiler_concatlayer.h"
#include "qycompiler_net_timestep.h"

namespace qycompiler {

class QY7104XConcat : public qycompiler_concatlayer, public dynamic_layer {
 public:
  void common_assign(concat_common_spec& p) const {
    p.input_num = static_cast<int32_t>(net_graph->get_layer_input_edges(layer_id).size());
    p.concat_axis = param->layer_param_u.concat_param.concat_axis;
  }
  int get_glb_concatway_flag(int tensor_id) const {
    return net_graph->get_st_by_concatway_flag(tensor_id);
  }
  int get_loc_concatway_flag(int tensor_id) const {
    return time_step == nullptr ? 0 : (time_step->get_st_by_localconcatway_flag(tensor_id) ? 1 : 0);
  }

  void global_layer_proc() override { call_entry(false); }
  // The generic procedure prepares slices this class does not use.
  void local_layer_proc() override { call_entry(true); }
  void qytpu_forward_local() override {}

  int write_global_ir_param(void* buffer) override { return write_ir(buffer, false); }
  bool writes_local_ir() const override { return true; }
  int write_local_ir_param(void* buffer) override { return write_ir(buffer, true); }
  int get_fw_layer_type() const override { return qy7104x_fw_layer_type(QYNET_CONCAT); }

 private:
  std::vector<int32_t> flags(bool local) const {
    const std::vector<int> ins = net_graph->get_layer_input_tensors(layer_id);
    std::vector<int32_t> f(ins.size());
    for (size_t i = 0; i < ins.size(); ++i) {
      f[i] = local ? get_loc_concatway_flag(ins[i]) : get_glb_concatway_flag(ins[i]);
    }
    return f;
  }
  // The flag array outlives the entry call.
  void call_entry(bool local) {
    const std::vector<int32_t> f = flags(local);
    auto fill = [&](concat_global_spec_t& p) {
      common_assign(p.common);
      p.is_st_concat_way = f.data();
    };
    // The two entries differ in shape: each is named on its own path.
    if (local) {
      qy7104x_call_entry<concat_global_spec_t>(*this, backend_entry::concat_local, true, fill);
    } else {
      qy7104x_call_entry<concat_global_spec_t>(*this, backend_entry::concat_global, false, fill);
    }
  }
  // The head, then one int32 flag per input: no pointer enters the IR.
  int write_ir(void* buffer, bool local) {
    const int n = static_cast<int>(net_graph->get_layer_input_edges(layer_id).size());
    const int bytes = qy7104x_ir_block_bytes(local ? qy7104x_class_row_of(QYNET_CONCAT)->local_ir
                                                   : qy7104x_class_row_of(QYNET_CONCAT)->global_ir,
                                             n, 0);
    if (buffer == nullptr) return bytes;
    const concat_common_spec head =
        qy7104x_make_record<concat_common_spec>([&](concat_common_spec& p) { common_assign(p); });
    uint8_t* out = static_cast<uint8_t*>(buffer);
    std::memcpy(out, &head, sizeof(head));
    const std::vector<int32_t> f = flags(local);
    std::memcpy(out + sizeof(head), f.data(), f.size() * sizeof(int32_t));
    return bytes;
  }
};

REGISTER_QY7104X_LAYER(Concat, QYNET_CONCAT);

}  // namespace qycompiler
