// QY7104XActive: the ACTIVE layer (35 element-wise functions); the work
// buffer holds the kernel's coefficient tables and intermediates.
#include <cstdint>
#include <cstring>
#include <map>
#include <string>

#include "active_limits.h"
#include "chips/qy7104x/layers/qy7104x_layer.h"
#include "graph/qycompiler_net_graph.h"
#include "layer_param_records.h"
#include "layers/active/qycompiler_activelayer.h"
#include "qycompiler_core.h"
#include "qycompiler_log.h"

namespace qycompiler {

namespace {

// The local kernel's work areas per code: `areas` batch-sized areas (one
// batch of the slice, 64-byte aligned), then `tables` bytes of coefficient
// blocks and tables, as the kernel lays them out.
struct ActiveWork {
  int code, areas, tables;
};
// clang-format off
constexpr ActiveWork kActiveWork[] = {
    // exp-based: two areas, the exp coefficients (192) and table (768)
    {0, 2, 960},  {1, 2, 960},  {3, 2, 960},  {4, 2, 960},  {16, 2, 960}, {17, 2, 960},
    {19, 2, 960}, {25, 2, 960}, {26, 2, 960},
    // one area and one 128-byte coefficient block
    {9, 1, 128},  {13, 1, 128}, {14, 1, 128}, {20, 1, 128}, {21, 1, 128}, {22, 1, 128},
    {23, 1, 128}, {24, 1, 128}, {27, 1, 128},
    // erf: exp tables, its coefficients (64), then a third area
    {30, 3, 1024},
    // gelu: four areas, exp coefficients (192), erf coefficients (64), exp table
    {29, 4, 1024},
    // log_sigmoid and soft-plus: exp tables and the log coefficients (128)
    {32, 2, 1088}, {33, 2, 1088},
    // hsigmoid and is_finite: the kernel's second area
    {15, 2, 0},   {31, 2, 0},
};
// clang-format on

}  // namespace

class QY7104XActive : public qycompiler_activelayer, public dynamic_layer {
 public:
  void spec_assign(active_common_spec_t& p) const {
    const active_layer_param& a = param->layer_param_u.active_param;
    p.active_type = a.active_type;
    std::memcpy(p.coeffs, a.coeffs, sizeof(p.coeffs));
  }
  void spec_assign(active_local_param_t& p) {
    spec_assign(p.common);
    p.buffer_addr = qy7104x_work_buffer_offset(*this, -1);
  }
  void global_layer_proc() override {
    qy7104x_call_entry<active_common_spec_t>(*this, backend_entry::active_global, false,
                                             [&](active_common_spec_t& p) { spec_assign(p); });
  }
  void qytpu_forward_local() override {
    qy7104x_call_entry<active_local_param_t>(*this, backend_entry::active_local, true,
                                             [&](active_local_param_t& p) { spec_assign(p); });
  }
  int write_global_ir_param(void* buffer) override {
    return qy7104x_write_ir_param<active_common_spec_t>(
        buffer, [&](active_common_spec_t& p) { spec_assign(p); });
  }
  bool writes_local_ir() const override { return true; }
  int write_local_ir_param(void* buffer) override {
    return qy7104x_write_ir_param<active_local_param_t>(
        buffer, [&](active_local_param_t& p) { spec_assign(p); });
  }
  int get_fw_layer_type() const override { return qy7104x_fw_layer_type(QYNET_ACTIVE); }
  // Most activation sequences exist in FP32 only: in the 16-bit layer
  // modes those stay FP32 layers, converted around.
  bool assign_dtype(GraphNode* node, DATA_TYPE_T dtype,
                    const std::map<std::string, DATA_TYPE_T>&) override {
    return active_limits::takes_dtype(node->param.layer_param_u.active_param.active_type,
                                      dtype == DTYPE_FP32) &&
           __assign_all_dtype(node, dtype);
  }
  bool if_set_to_global_layer(int layer_id) override {
    return !qycompiler_activelayer::has_local_layer(layer_id);
  }

  int get_local_buffer_size(int layer_id, const int** shapes) override {
    set_layer_id(layer_id);
    const int t = get_type_len(net_graph->get_tensor_data_type(in_tensors[0]));
    const int code = param->layer_param_u.active_param.active_type;
    // hswish: one work area as large as the whole slice with its batch.
    if (code == 18) return get_tensor_local_size(chip(), shapes[0], t, STORE_MODE_1N, true);
    const int one[4] = {1, shapes[0][1], shapes[0][2], shapes[0][3]};
    const int64_t area = 64 * static_cast<int64_t>(ceiling_func(
                                  get_tensor_local_size(chip(), one, t, STORE_MODE_1N, true), 64));
    for (const ActiveWork& w : kActiveWork)
      if (w.code == code) {
        const int64_t size = w.areas * area + w.tables;
        QY_ASSERT(size <= INT32_MAX, "layer_id:%d, active work buffer of %lld bytes", layer_id,
                  static_cast<long long>(size));
        return static_cast<int>(size);
      }
    return 0;
  }
};

REGISTER_QY7104X_LAYER(Active, QYNET_ACTIVE);

}  // namespace qycompiler
