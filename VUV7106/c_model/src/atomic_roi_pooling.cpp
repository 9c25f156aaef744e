// ROI max and average pooling: one kh x kw window per region of a list, one
// output column per region.
#include <algorithm>
#include <cstring>
#include <vector>

#include "atomic_pooling_depthwise.h"
#include "backend_assert.h"
#include "bdc_cmd_fields.h"
#include "cmodel_common.h"

// Pools a list of regions, by maximum or average, from input planes held in a node's local memory.
// atomic_roi_pooling has read_roi_pool_reg fill this record, then picks run_roi_pooling for 8-,
// 16- or 32-bit elements. For each plane the regions are cut to kh x kw windows in a scratch
// buffer and pooled, each window giving one element of a 1 x ow row. The next chunk overwrites the
// scratch buffer, so pooling has to follow the cut at once. Results collect in one host buffer
// that is stored under the lane mask at the end.
typedef struct {
  uint32_t input_addr, roi_addr, output_addr;
  int input_n, input_c, input_h, input_w, output_h, output_w, kh, kw;
  DataUnion multiplier;
  uint32_t fill_val;
  bool input_sign;
  PREC input_prec, output_prec;
  bool is_avg;
  ROUND_MODE round_mode;
  uint64_t lane_mask;
} ROI_POOL_PARAM;

void read_roi_pool_reg(const uint32_t* cmd, ROI_POOL_PARAM* p) {
  using namespace pd_f;
  auto f = [cmd](id i) { return pd_stage::pd_field(cmd, i); };
  // The EU type is checked before the other fields are decoded, as is_avg below can tell just two
  // modes apart: whatever is not PD_ROI_AVG counts as max.
  const uint32_t eu =
      static_cast<uint32_t>(get_reg_id_val(cmd, bdc_long_reg(bdc_hdr::kFields[bdc_hdr::EU_TYPE])));
  atomic_encoder_check(__FILE__, __func__, 54, "eu_type == PD_ROI_AVG || eu_type == PD_ROI_MAX",
                       eu == PD_ROI_AVG || eu == PD_ROI_MAX);
  std::memset(p, 0, sizeof(*p));
  p->input_addr = f(INPUT_ADDR);
  p->roi_addr = f(PAD_INS_ADDR);
  p->output_addr = f(OUTPUT_ADDR);
  p->input_n = static_cast<int>(f(INPUT_N));
  p->input_c = static_cast<int>(f(INPUT_C));
  p->input_h = static_cast<int>(f(INPUT_H));
  p->input_w = static_cast<int>(f(INPUT_W));
  p->output_h = 1;
  p->output_w = static_cast<int>(f(OUTPUT_W));
  p->kh = static_cast<int>(f(KH));
  p->kw = static_cast<int>(f(KW));
  // The raw field bits go in through the union's u32 member, with no numeric conversion.
  p->multiplier.u32 = f(WEIGHT_ADDR);
  // Narrowed to the element type when the windows are cut, so an 8-bit run uses just the low byte:
  // 0x1FF would fill with 0xFF.
  p->fill_val = f(BIAS_ADDR);
  p->input_sign = f(INPUT_SIGN);
  p->input_prec = static_cast<PREC>(f(INPUT_PREC));
  p->output_prec = static_cast<PREC>(f(OUTPUT_PREC));
  p->is_avg = eu == PD_ROI_AVG;
  // This mode reaches the quantised core alone; the float call takes no rounding mode.
  p->round_mode = RM_UP;
  p->lane_mask = get_lane_mask(cmd);
}

namespace {

template <typename T>
void run_roi_pooling(int node_idx, const ROI_POOL_PARAM& p) {
  const int64_t plane_in = static_cast<int64_t>(p.input_h) * p.input_w;
  const int64_t planes = static_cast<int64_t>(p.input_n) * p.input_c;
  const int ow = p.output_w;
  // The limits are checked ahead of the allocations below, whose sizes are products of the same
  // dimensions.
  pd_stage::check_command_limits(p.input_n, p.input_c, p.input_h, p.input_w, 1, ow, p.kh, p.kw,
                                 p.input_addr, p.input_prec, p.output_addr, p.output_prec);
  std::vector<T> in(static_cast<size_t>(planes * plane_in));
  get_local_mem_tensor_data(in.data(), node_idx, p.input_n, p.input_c, p.input_h, p.input_w,
                            p.input_addr, 0, nullptr, p.input_prec, false);
  const std::vector<uint16_t> regions = pd_stage::read_regions(node_idx, p.roi_addr, ow);
  const int64_t khw = static_cast<int64_t>(p.kh) * p.kw;
  const int64_t chunk = pd_stage::window_chunk(ow, khw);
  std::vector<T> window(static_cast<size_t>(chunk * khw));
  std::vector<uint8_t> out(static_cast<size_t>(planes * ow * 4));
  // An 8-bit input may produce a wider result, so its step comes from the output precision; the
  // wider types keep their own width.
  const int out_size = sizeof(T) == 1 ? get_bytesize(p.output_prec) : static_cast<int>(sizeof(T));
  for (int64_t i = 0; i < planes; ++i) {
    // The regions' windows in chunks.
    for (int64_t j = 0; j < ow; j += chunk) {
      const int count = static_cast<int>(std::min<int64_t>(chunk, ow - j));
      // Region records are four 16-bit words each, so the chunk that starts at region j begins at
      // word 4 * j: region 3 is at word 12.
      pd_stage::roi_windows<T>(in.data() + i * plane_in, p.input_h, p.input_w,
                               regions.data() + 4 * j, count, p.kh, p.kw,
                               static_cast<T>(p.fill_val), window.data());
      uint8_t* o = out.data() + (i * ow + j) * out_size;
      if (sizeof(T) == 1)
        pooling_core_quant(reinterpret_cast<const uint8_t*>(window.data()), o, p.multiplier,
                           p.output_prec, 1, count, p.kh, p.kw, 0, p.input_sign, false,
                           p.round_mode, p.is_avg, true);
      else
        pooling_core_float(window.data(), o, p.multiplier, 1, count, p.kh, p.kw, p.input_prec,
                           p.is_avg);
    }
  }
  set_local_mem_tensor_data(out.data(), node_idx, p.input_n, p.input_c, 1, ow, p.output_addr, 0,
                            nullptr, p.output_prec, p.lane_mask, true, false);
}

}  // namespace

void atomic_roi_pooling_binary8(int node_idx, ROI_POOL_PARAM p) {
  run_roi_pooling<uint8_t>(node_idx, p);
}
void atomic_roi_pooling_binary16(int node_idx, ROI_POOL_PARAM p) {
  run_roi_pooling<uint16_t>(node_idx, p);
}
void atomic_roi_pooling_binary32(int node_idx, ROI_POOL_PARAM p) {
  run_roi_pooling<uint32_t>(node_idx, p);
}

extern "C" void atomic_roi_pooling(int node_idx, const uint32_t* cmd) {
  ROI_POOL_PARAM p;
  read_roi_pool_reg(cmd, &p);
  switch (p.input_prec) {
    case INT8:
      atomic_roi_pooling_binary8(node_idx, p);
      break;
    case FP32:
      atomic_roi_pooling_binary32(node_idx, p);
      break;
    case FP16:
    case BFP16:
      atomic_roi_pooling_binary16(node_idx, p);
      break;
    default:
      atomic_encoder_check(__FILE__, __func__, 352, "0", false);
      break;
  }
}
