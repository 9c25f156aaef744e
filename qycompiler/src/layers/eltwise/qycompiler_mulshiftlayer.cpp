/*
 * Plans a layer with one data input whose result may differ from it in signedness. Very large
 * extents are sent to the global path. The work buffer is tied to one sign test, used both when
 * its size is computed and when its offset is fetched, so the two stay in step.
 */
#include "layers/eltwise/qycompiler_mulshiftlayer.h"

#include <vector>

#include "../layer_local_slice.h"
#include "qycompiler_log.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qycompiler {

namespace {

// The kernels hold channel, height and width in 16 bits.
constexpr int kMulshiftMaxExtent = 65535;

// A signed input into an unsigned output goes through the work buffer.
bool needs_buffer(const NetGraph* g, int in, int out) {
  return g->get_tensor_sign(out) == 0 && g->get_tensor_sign(in) != 0;
}

}  // namespace

bool qycompiler_mulshiftlayer::if_set_to_global_layer(int id) {
  const std::vector<int> ins = net_graph->get_layer_input_tensors(id);
  const int in = ins.at(0);
  // An extent of 65535 can still run locally if the chip has a local layer; 65536 cannot.
  if (net_graph->get_tensor_channels(in) > kMulshiftMaxExtent ||
      net_graph->get_tensor_height(in, GROUP_NORMAL) > kMulshiftMaxExtent ||
      net_graph->get_tensor_width(in, GROUP_NORMAL) > kMulshiftMaxExtent) {
    return true;
  }
  return !has_local_layer(id);
}

int qycompiler_mulshiftlayer::get_local_buffer_size(int id, const int** shapes) {
  const std::vector<int> ins = net_graph->get_layer_input_tensors(id);
  const std::vector<int> outs = net_graph->get_layer_output_tensors(id);
  // A layer without outputs falls back to its input's type here, and needs no buffer in either
  // case.
  const int typed = outs.empty() ? ins.at(0) : outs[0];
  if (net_graph->get_tensor_data_type(typed) == DTYPE_FP32) return 0;
  if (outs.empty() || !needs_buffer(net_graph, ins.at(0), outs[0])) return 0;
  const int n = shapes[0][0], c = shapes[0][1], h = shapes[0][2], w = shapes[0][3];
  const int eu = chip().get_eu_num(DTYPE_FP32);
  // Two batches share each 4-byte word. With 64 NPUs and 16 units, a 4x64x8x8 slice needs 2 * 1 *
  // 4 * 16 * 4 = 512 bytes.
  return ceiling_func(n, 2) * ceiling_func(c, chip().get_npu_num()) * ceiling_func(h * w, eu) * eu *
         4;
}

void qycompiler_mulshiftlayer::local_layer_proc() {
  const int in = in_tensors.at(0), out = out_tensors.at(0);
  input_offset = get_local_offset(time_step, in, ts_idx);
  output_offset = get_local_offset(time_step, out, ts_idx);
  // While only counting, no buffer offset is requested.
  if (!count_only && needs_buffer(net_graph, in, out)) {
    imm_offset = get_layer_buffer_offset(time_step, layer_id, ts_idx);
  }
  get_tensor_slice_shape(net_graph, in, input_shape);
  input_sign = net_graph->get_tensor_sign(in);
  output_sign = net_graph->get_tensor_sign(out);
  qytpu_forward_local();
}

}  // namespace qycompiler
