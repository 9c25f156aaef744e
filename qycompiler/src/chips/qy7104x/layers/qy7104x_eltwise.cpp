// QY7104XEltwise: product, weighted sum or maximum of up to eight inputs.
#include <cstring>

#include "chips/qy7104x/layers/qy7104x_layer.h"
// after the layer header, which declares what the slice helpers use
#include "eltwise_limits.h"
#include "graph/layer_label.h"
#include "graph/qycompiler_net_graph.h"
#include "layer_param_records.h"
#include "layers/eltwise/qycompiler_eltwiselayer.h"
#include "layers/layer_local_slice.h"
#include "qycompiler_core.h"
#include "qycompiler_log.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qycompiler {

namespace {

constexpr int kRoundHalfUp = 1;

int cstride_local(const TPUInfo& chip, int h, int w, DATA_TYPE_T t) {
  const int eu = chip.get_eu_num(t);
  return ceiling_func(h * w, eu) * eu;
}

}  // namespace

class QY7104XEltwise : public qycompiler_eltwiselayer, public dynamic_layer {
 public:
  void global_spec_assign(eltwise_global_spec_t& p) const {
    const eltwise_layer_param& e = param->layer_param_u.eltwise_param;
    const int input_num = static_cast<int>(in_tensors.size());
    QY_ASSERT(input_num <= ELTWISE_MAX_INPUT_NUM, "too much input num\n");
    p.op_code = e.op_code;
    p.if_relu = param->if_relu;
    p.input_num = input_num;
    for (int i = 0; i < input_num; ++i) {
      p.coeff[i] = e.bottom_coeff[i];
      p.mask_index[i] = i;
      p.in_rshift_num[i] = e.in_rshift_num[i];
    }
    p.round_mode = kRoundHalfUp;
  }

  void local_spec_assign(eltwise_local_spec_t& p) {
    const eltwise_layer_param& e = param->layer_param_u.eltwise_param;
    const int bottom_num = static_cast<int>(in_tensors.size());
    QY_ASSERT(bottom_num <= ELTWISE_MAX_INPUT_NUM, "too much input num\n");
    // The same offset the generic class prepares for the kernel, so the IR
    // path writes what execution passes.
    p.buffer_addr = (count_only || net_graph->get_tensor_data_type(in_tensors[0]) == DTYPE_FP32)
                        ? 0
                        : get_layer_buffer_offset(time_step, layer_id, ts_idx);
    p.op_code = e.op_code;
    p.if_relu = param->if_relu != 0 ? 1 : 0;
    p.input_num = bottom_num;
    for (int i = 0; i < bottom_num; ++i) {
      p.coeff[i] = e.bottom_coeff[i];
      std::memcpy(&p.coeff_word[i], &e.bottom_coeff[i], sizeof(uint32_t));
      p.in_rshift_num[i] = e.in_rshift_num[i];
    }
    p.round_mode = kRoundHalfUp;
  }

  void local_assign(eltwise_local_param_t& p) {
    local_spec_assign(p.spec);
    auto bound = [](const int* a, int i) { return a != nullptr ? a[i] : 0; };
    for (size_t i = 0; i < in_tensors.size(); ++i) {
      const tensor_param& t = net_graph->get_tensor_param(in_tensors[i]);
      p.h_idx[i] = t.h_idx;
      p.h_slice[i] = t.h_slice;
      p.w_idx[i] = t.w_idx;
      p.w_slice[i] = t.w_slice;
      p.unused_ht[i] = bound(h_top_ext, static_cast<int>(i));
      p.unused_hb[i] = bound(h_bottom_ext, static_cast<int>(i));
      p.unused_wl[i] = bound(w_left_ext, static_cast<int>(i));
      p.unused_wr[i] = bound(w_right_ext, static_cast<int>(i));
    }
  }

  // The global 8-bit kernel adds exactly two inputs: any other count would
  // leave inputs out (or read past them), so it is refused before any code.
  void refuse_fix8b_count_without_kernel() const {
    const DATA_TYPE_T t = net_graph->get_tensor_data_type(in_tensors.at(0));
    const int count = static_cast<int>(in_tensors.size());
    if ((t != DTYPE_INT8 && t != DTYPE_UINT8) || eltwise_limits::fix8b_input_count_fits(count))
      return;
    QY_FATAL_NO_TRACE(
        "%s: an 8-bit eltwise of %d inputs has no global kernel: the QY7104X kernel adds two "
        "inputs",
        layer_label(net_graph, net_graph->get_layer_by_id(layer_id)).c_str(), count);
  }

  void global_layer_proc() override {
    refuse_fix8b_count_without_kernel();
    QYLOG(4) << "call_gdma_include_layer_compiler: QYNET_ELTWISE";
    qy7104x_call_entry<eltwise_global_spec_t>(
        *this, backend_entry::eltwise_global, false,
        [&](eltwise_global_spec_t& p) { global_spec_assign(p); });
  }
  void qytpu_forward_local() override {
    qy7104x_call_entry<eltwise_local_param_t>(*this, backend_entry::eltwise_local, true,
                                              [&](eltwise_local_param_t& p) { local_assign(p); });
  }
  int write_global_ir_param(void* buffer) override {
    refuse_fix8b_count_without_kernel();
    return qy7104x_write_ir_param<eltwise_global_spec_t>(
        buffer, [&](eltwise_global_spec_t& p) { global_spec_assign(p); });
  }
  bool writes_local_ir() const override { return true; }
  int write_local_ir_param(void* buffer) override {
    return qy7104x_write_ir_param<eltwise_local_spec_t>(
        buffer, [&](eltwise_local_spec_t& p) { local_spec_assign(p); });
  }
  int get_fw_layer_type() const override { return qy7104x_fw_layer_type(QYNET_ELTWISE); }

  int get_local_buffer_size(int id, const int** shapes) override {
    set_layer_id(id);
    const int* s = shapes[0];
    const int cc = ceiling_func(s[1], chip().get_npu_num());
    switch (net_graph->get_tensor_data_type(in_tensors[0])) {
      case DTYPE_INT8:
      case DTYPE_UINT8:
        return s[0] * cc * cstride_local(chip(), s[2], s[3], DTYPE_INT16) * 4;
      case DTYPE_FP16:
      case DTYPE_BFP16:
        return param->layer_param_u.eltwise_param.op_code == 1
                   ? s[0] * cc * cstride_local(chip(), s[2], s[3], DTYPE_FP16) * 2
                   : 0;
      default:
        return 0;
    }
  }
};

REGISTER_QY7104X_LAYER(Eltwise, QYNET_ELTWISE);

}  // namespace qycompiler
