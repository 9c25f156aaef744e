// QY7104XTriangularize: keeps the upper or lower triangle of the last two
// dimensions of a 3-D tensor. QY7104X only; its IR blocks are empty.
#include <cstdint>

#include "chips/qy7104x/layers/qy7104x_layer.h"
#include "graph/qycompiler_net_graph.h"
#include "layers/movement/qycompiler_triangularizelayer.h"
#include "qycompiler_core.h"
#include "qyfunc/qytpu_arch_info.h"
#include "rearrange_records.h"

namespace qycompiler {

namespace {

// Rounds up to a multiple of 64 for non-negative x: 1 gives 64, 64 stays 64, 65 gives 128, and 0
// stays 0.
int32_t align64(int32_t x) { return (x + 63) / 64 * 64; }

}  // namespace

class QY7104XTriangularize : public qycompiler_triangularizelayer, public dynamic_layer {
 public:
  // Fills the global record directly and the head of the local record through spec_assign, so both
  // modes take the same triangle and diagonal.
  void common_assign(triangularize_common_spec_t& p) const {
    p.is_upper = param->layer_param_u.triangularize_param.is_upper;
    p.diagonal = param->layer_param_u.triangularize_param.diagonal;
  }
  // -1: no work buffer, or the call only counts cycles.
  void spec_assign(triangularize_local_spec_t& p) {
    common_assign(p.common);
    p.buffer_addr = qy7104x_work_buffer_offset(*this, -1);
  }

  void global_layer_proc() override {
    qy7104x_call_entry<triangularize_common_spec_t>(
        *this, backend_entry::triangularize_global, false,
        [&](triangularize_common_spec_t& p) { common_assign(p); });
  }
  void local_layer_proc() override {
    qy7104x_call_entry<triangularize_local_spec_t>(
        *this, backend_entry::triangularize_local, true,
        [&](triangularize_local_spec_t& p) { spec_assign(p); });
  }
  // Adds two 64-byte-rounded pieces and a block of whole execution-unit lines, reading the first
  // input's shape alone. With 64 lanes, 16 units and a 1 x 100 x 10 input, k is 2, a is 64, b is
  // 64, m is 1 and the block takes 1 * 2 * 1 * 16 * 4 = 128 bytes, 256 in total.
  int get_local_buffer_size(int layer_id, const int** shapes) override {
    const int32_t n = shapes[0][0], c = shapes[0][1], h = shapes[0][2];
    // The zero test is needed because (0 - 1) / lanes truncates to 0, which would count one
    // channel per lane for an empty input.
    const int32_t k = c != 0 ? (c - 1) / chip().get_npu_num() + 1 : 0;
    const int32_t a = c != 0 ? align64(k * 4) : 0;
    const int32_t b = align64(h * 4);
    const int32_t e = chip().get_eu_num(DTYPE_INT32);
    const int32_t m = (h + e - 1) / e;
    return a + b + n * k * m * e * 4;
  }
  bool allow_data_split(int layer_id, int dim) override { return true; }

  int write_global_ir_param(void* buffer) override { return 0; }
  bool writes_local_ir() const override { return true; }
  int write_local_ir_param(void* buffer) override { return 0; }
  int get_fw_layer_type() const override { return qy7104x_fw_layer_type(QYNET_TRIANGULARIZE); }
};

REGISTER_QY7104X_ONLY_LAYER(Triangularize, QYNET_TRIANGULARIZE);

}  // namespace qycompiler
