// QY7104XEltwise: product, weighted sum or maximum of up to eight inputs.
#include <cstdint>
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

// An 8-bit input's multiplier (the integer bits of its coefficient) and its
// right shift (read as its magnitude) as the kernels take them: an even
// multiplier outside [lo, hi] is halved with the shift, which gives the same
// rounded term; `ok` is false when none fits.
struct Fix8bFactor {
  int32_t mul;
  int rshift;
  bool ok;
};
Fix8bFactor fix8b_factor(float coeff, int rshift, int lo, int hi) {
  Fix8bFactor f{0, rshift, false};
  std::memcpy(&f.mul, &coeff, sizeof(f.mul));
  while ((f.mul < lo || f.mul > hi) && f.mul % 2 == 0 && f.rshift != 0) {
    f.mul /= 2;
    f.rshift += f.rshift > 0 ? -1 : 1;
  }
  f.ok = f.mul >= lo && f.mul <= hi;
  return f;
}

class QY7104XEltwise : public qycompiler_eltwiselayer, public dynamic_layer {
 public:
  bool is_fix8b(int id) const {
    const DATA_TYPE_T t =
        net_graph->get_tensor_data_type(net_graph->get_layer_input_tensors(id).at(0));
    return t == DTYPE_INT8 || t == DTYPE_UINT8;
  }
  // The local kernel multiplies by a signed 8-bit value, the global one by
  // 0 to 127; a multiplier past them (300 read as its low byte) is refused
  // naming the node.
  void refuse_fix8b_factors(int id, bool global) const {
    if (!is_fix8b(id)) return;
    const layer_param& lp = net_graph->get_layer_param(id);
    const eltwise_layer_param& e = lp.layer_param_u.eltwise_param;
    if (e.op_code != 1) return;
    const int n = static_cast<int>(net_graph->get_layer_input_tensors(id).size());
    for (int i = 0; i < n && i < ELTWISE_MAX_INPUT_NUM; ++i) {
      const Fix8bFactor f =
          fix8b_factor(e.bottom_coeff[i], e.in_rshift_num[i], global ? 0 : -128, 127);
      if (f.ok) continue;
      int32_t mul = 0;
      std::memcpy(&mul, &e.bottom_coeff[i], sizeof(mul));
      QY_FATAL_NO_TRACE(
          "%s: an 8-bit eltwise multiplier of %d >> %d has no QY7104X form; the chip's %s "
          "kernel multiplies by %s (an even multiplier past it is halved with its right shift)",
          layer_label(net_graph, net_graph->get_layer_by_id(id)).c_str(), mul,
          e.in_rshift_num[i] < 0 ? -e.in_rshift_num[i] : e.in_rshift_num[i],
          global ? "global" : "local", global ? "0 to 127" : "a signed 8-bit value");
    }
  }
  bool if_set_to_global_layer(int id) override {
    refuse_fix8b_factors(id, false);
    return qycompiler_eltwiselayer::if_set_to_global_layer(id);
  }
  // The record's coefficient of input i as the kernel reads it.
  void fix8b_assign(int i, bool global, float* coeff, int32_t* rshift) const {
    const eltwise_layer_param& e = param->layer_param_u.eltwise_param;
    *coeff = e.bottom_coeff[i];
    *rshift = e.in_rshift_num[i];
    if (!is_fix8b(layer_id) || e.op_code != 1) return;
    const Fix8bFactor f =
        fix8b_factor(e.bottom_coeff[i], e.in_rshift_num[i], global ? 0 : -128, 127);
    if (!f.ok) return;
    std::memcpy(coeff, &f.mul, sizeof(f.mul));
    *rshift = f.rshift;
  }
  void global_spec_assign(eltwise_global_spec_t& p) const {
    const eltwise_layer_param& e = param->layer_param_u.eltwise_param;
    const int input_num = static_cast<int>(in_tensors.size());
    QY_ASSERT(input_num <= ELTWISE_MAX_INPUT_NUM, "too much input num\n");
    p.op_code = e.op_code;
    p.if_relu = param->if_relu;
    p.input_num = input_num;
    for (int i = 0; i < input_num; ++i) {
      float coeff = 0;
      int32_t rshift = 0;
      fix8b_assign(i, true, &coeff, &rshift);
      p.coeff[i] = coeff;
      p.mask_index[i] = i;
      p.in_rshift_num[i] = rshift;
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
      float coeff = 0;
      int32_t rshift = 0;
      fix8b_assign(i, false, &coeff, &rshift);
      p.coeff[i] = coeff;
      std::memcpy(&p.coeff_word[i], &coeff, sizeof(uint32_t));
      p.in_rshift_num[i] = rshift;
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

  // Asked of every layer that runs alone when the memory is planned, on the
  // final types, before any code or IR: such a layer takes the global kernel.
  void get_global_buffer_size(int id, intermedia_buf_info_st& info) override {
    set_layer_id(id);
    refuse_fix8b_count_without_kernel();
    refuse_fix8b_factors(layer_id, true);
    qycompiler_eltwiselayer::get_global_buffer_size(id, info);
  }
  void global_layer_proc() override {
    refuse_fix8b_count_without_kernel();
    refuse_fix8b_factors(layer_id, true);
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
    refuse_fix8b_factors(layer_id, true);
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
