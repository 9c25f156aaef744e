// ROI depthwise: each region's kh x kw window meets the channel's kernel;
// no bias, shift or ReLU.
#include <algorithm>
#include <cstring>
#include <vector>

#include "atomic_pooling_depthwise.h"
#include "backend_assert.h"
#include "bdc_cmd_fields.h"
#include "cmodel_common.h"

// Runs a depthwise convolution over a list of regions, giving one output column per region in each
// channel. atomic_roi_depthwise decodes the command words into this record and picks an
// instantiation of run_roi_depthwise by input precision. That routine loads the input planes,
// regions and kernel from the node's local memory, has roi_windows cut each region into a kh x kw
// window, and hands the windows to the quantised or the float core. Results collect in a host
// buffer and go back in a single write under the lane mask after the last plane.
typedef struct {
  uint32_t input_addr, weight_addr, roi_addr, output_addr;
  int input_n, input_c, input_h, input_w, output_h, output_w, kh, kw;
  uint32_t kernel_val;
  uint32_t fill_val;
  bool input_sign, weight_sign, kernel_is_const, kernel_rotate;
  PREC input_prec, output_prec;
  int rshift_num;
  ROUND_MODE round_mode;
  uint64_t lane_mask;
} ROI_DEPTHWISE_PARAM;

namespace {

// T holds the raw bits of an input element, K those of a kernel element. The 8-bit form pairs
// uint8_t with int32_t, since the quantised core takes its kernel as 32-bit integers.
template <typename T, typename K>
void run_roi_depthwise(int node_idx, const ROI_DEPTHWISE_PARAM& p) {
  const int c = p.input_c, ow = p.output_w;
  pd_stage::check_command_limits(p.input_n, c, p.input_h, p.input_w, 1, ow, p.kh, p.kw,
                                 p.input_addr, p.input_prec, p.output_addr, p.output_prec);
  const int64_t khw = static_cast<int64_t>(p.kh) * p.kw;
  const int64_t plane_in = static_cast<int64_t>(p.input_h) * p.input_w;
  const int64_t planes = static_cast<int64_t>(p.input_n) * c;
  std::vector<T> in(static_cast<size_t>(planes * plane_in));
  get_local_mem_tensor_data(in.data(), node_idx, p.input_n, c, p.input_h, p.input_w, p.input_addr,
                            0, nullptr, p.input_prec, false);
  const std::vector<uint16_t> regions = pd_stage::read_regions(node_idx, p.roi_addr, ow);
  const std::vector<K> kernel =
      pd_stage::stage_kernel<K>(node_idx, c, p.kh, p.kw, p.kernel_is_const, p.weight_addr,
                                p.kernel_rotate, p.weight_sign, p.input_prec);
  // Working in chunks bounds the window buffer: with ow = 10 and a chunk of 4 the passes handle 4,
  // 4 and 2 regions.
  const int64_t chunk = pd_stage::window_chunk(ow, khw);
  std::vector<T> window(static_cast<size_t>(chunk * khw));
  // Four bytes per element cover the widest result. Elements are packed at out_size steps, so a
  // narrower precision leaves the tail unused.
  std::vector<uint8_t> out(static_cast<size_t>(planes * ow * 4));
  const bool int8 = sizeof(T) == 1;
  const int out_size = int8 ? get_bytesize(p.output_prec) : static_cast<int>(sizeof(T));
  for (int64_t i = 0; i < planes; ++i) {
    // Planes run through n and c together, while the kernel has one slice per channel: with c = 3,
    // plane 4 is channel 1 of the second batch and takes slice 1.
    const int ch = static_cast<int>(i % c);
    // The regions' windows in chunks.
    for (int64_t j = 0; j < ow; j += chunk) {
      const int count = static_cast<int>(std::min<int64_t>(chunk, ow - j));
      pd_stage::roi_windows<T>(in.data() + i * plane_in, p.input_h, p.input_w,
                               regions.data() + 4 * j, count, p.kh, p.kw,
                               static_cast<T>(p.fill_val), window.data());
      uint8_t* o = out.data() + (i * ow + j) * out_size;
      // A plain if, so both calls must compile for every T; the casts in the quantised call make
      // that possible.
      if (int8)
        depthwise_core_quant(reinterpret_cast<const uint8_t*>(window.data()),
                             reinterpret_cast<const int32_t*>(kernel.data()) + ch * khw, o, false,
                             0, 1, count, p.kh, p.kw, p.rshift_num, p.round_mode, p.output_prec,
                             p.input_sign, p.weight_sign, false, false, true);
      else
        depthwise_core_float(window.data(), kernel.data() + ch * khw, o, false, nullptr, 1, count,
                             p.kh, p.kw, p.input_prec);
    }
  }
  set_local_mem_tensor_data(out.data(), node_idx, p.input_n, c, 1, ow, p.output_addr, 0, nullptr,
                            p.output_prec, p.lane_mask, true, false);
}

}  // namespace

void atomic_roi_depthwise_binary8(int node_idx, ROI_DEPTHWISE_PARAM p) {
  run_roi_depthwise<uint8_t, int32_t>(node_idx, p);
}
void atomic_roi_depthwise_binary16(int node_idx, ROI_DEPTHWISE_PARAM p) {
  run_roi_depthwise<uint16_t, uint16_t>(node_idx, p);
}
void atomic_roi_depthwise_binary32(int node_idx, ROI_DEPTHWISE_PARAM p) {
  run_roi_depthwise<uint32_t, uint32_t>(node_idx, p);
}

extern "C" void atomic_roi_depthwise(int node_idx, const uint32_t* cmd) {
  using namespace pd_f;
  auto f = [cmd](id i) { return pd_stage::pd_field(cmd, i); };
  ROI_DEPTHWISE_PARAM p;
  std::memset(&p, 0, sizeof(p));
  p.input_addr = f(INPUT_ADDR);
  p.weight_addr = f(WEIGHT_ADDR);
  // The pad-insert and bias fields have another use here: they carry the address of the region
  // list and the fill value.
  p.roi_addr = f(PAD_INS_ADDR);
  p.output_addr = f(OUTPUT_ADDR);
  p.input_n = static_cast<int>(f(INPUT_N));
  p.input_c = static_cast<int>(f(INPUT_C));
  p.input_h = static_cast<int>(f(INPUT_H));
  p.input_w = static_cast<int>(f(INPUT_W));
  p.output_h = 1;
  p.output_w = static_cast<int>(f(OUTPUT_W));
  p.kh = static_cast<int>(f(KH));
  p.kw = static_cast<int>(f(KW));
  // The same field as weight_addr, since one word serves either as the kernel's address or as the
  // constant kernel.
  p.kernel_val = f(WEIGHT_ADDR);
  p.fill_val = f(BIAS_ADDR);
  p.input_sign = f(INPUT_SIGN);
  p.weight_sign = f(WEIGHT_SIGN);
  p.kernel_is_const = f(KERNEL_IS_CONST);
  p.kernel_rotate = f(KERNEL_ROTATE);
  p.input_prec = static_cast<PREC>(f(INPUT_PREC));
  p.output_prec = static_cast<PREC>(f(OUTPUT_PREC));
  p.rshift_num = 0;
  p.round_mode = RM_HALF_TO_EVEN;
  p.lane_mask = get_lane_mask(cmd);
  switch (p.input_prec) {
    case INT8:
      atomic_roi_depthwise_binary8(node_idx, p);
      break;
    case FP32:
      atomic_roi_depthwise_binary32(node_idx, p);
      break;
    // Both formats are 16 bits wide and share an instantiation; the float core is told which one
    // it has through input_prec.
    case FP16:
    case BFP16:
      atomic_roi_depthwise_binary16(node_idx, p);
      break;
    default:
      atomic_encoder_check(__FILE__, __func__, 439, "0", false);
      break;
  }
}
