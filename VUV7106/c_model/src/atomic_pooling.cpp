// Sliding-window max and average pooling: stage the input and the pad and
// insert values, extract every window of a plane with img2col, reduce it and
// write the planes back under the lane mask.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "atomic_pooling_depthwise.h"
#include "atomic_utils.h"
#include "backend_assert.h"
#include "bdc_cmd_fields.h"
#include "cmodel_common.h"

// The decoded command, passed by value to the width-specific entry points. pad_ins_addr and
// pad_val are filled from the same register field; pad_ins_is_const says which reading applies.
typedef struct {
  uint32_t input_addr, pad_ins_addr, output_addr;
  int input_n, input_c, input_h, input_w;
  int output_h, output_w;
  int kh, kw;
  int stride_h, stride_w;
  int ins_h, ins_w;
  int dh, dw;
  int pad_h_t, pad_h_b, pad_w_l, pad_w_r;
  bool pad_ins_is_const;
  uint32_t pad_val;
  uint32_t ins_val;
  bool input_sign;
  PREC input_prec;
  PAD_MODE pad_mode;
  ROUND_MODE round_mode;
  int rshift_num;
  bool signed_k;
  DataUnion multiplier;
  PREC output_prec;
  bool is_avg;
  uint64_t lane_mask;
  uint32_t atomic_id;
} POOL_PARAM;

// Fills p from the command and checks that the operation is average or maximum pooling. The rest
// of the code sees that choice only as is_avg.
void read_pool_reg(const uint32_t* cmd, POOL_PARAM* p) {
  using namespace pd_f;
  auto f = [cmd](id i) { return pd_stage::pd_field(cmd, i); };
  const uint32_t eu =
      static_cast<uint32_t>(get_reg_id_val(cmd, bdc_long_reg(bdc_hdr::kFields[bdc_hdr::EU_TYPE])));
  atomic_encoder_check(__FILE__, __func__, 86, "eu_type == PD_AVG || eu_type == PD_MAX",
                       eu == PD_AVG || eu == PD_MAX);
  // This must come before any field is set, including those filled by read_sliding_shape, as it
  // would wipe them.
  std::memset(p, 0, sizeof(*p));
  p->input_addr = f(INPUT_ADDR);
  p->pad_ins_addr = f(PAD_INS_ADDR);
  p->output_addr = f(OUTPUT_ADDR);
  pd_stage::read_sliding_shape(cmd, p);
  p->pad_ins_is_const = f(PAD_INS_IS_CONST);
  p->pad_val = f(PAD_INS_ADDR);
  p->ins_val = f(INS_CONST_VAL);
  p->input_sign = f(INPUT_SIGN);
  p->input_prec = static_cast<PREC>(f(INPUT_PREC));
  p->pad_mode = static_cast<PAD_MODE>(f(PAD_MODE_F));
  p->round_mode = ROUND_HALF_UP;  // the command's round mode is not read
  // Pooling has no bias or weight tensor, so those two address fields carry the right shift and
  // the multiplier instead.
  p->rshift_num = static_cast<int>(f(BIAS_ADDR));
  p->signed_k = false;
  p->multiplier.u32 = f(WEIGHT_ADDR);
  p->output_prec = static_cast<PREC>(f(OUTPUT_PREC));
  p->is_avg = eu == PD_AVG;
  p->lane_mask = get_lane_mask(cmd);
  p->atomic_id = get_cur_atomic_id(cmd, ENGINE_BD);
}

namespace {

// The 64-bit parameters make the whole product 64-bit, where four ints could overflow.
int64_t elems(int64_t a, int64_t b, int64_t c, int64_t d) { return a * b * c * d; }

// Does nothing unless saving is enabled. For atomic_id 7 and suffix _POOL8 the names are
// BD_7_POOL8_i and BD_7_POOL8_o.
void dump_io(const POOL_PARAM& p, const char* suffix, const void* in, PREC in_prec, bool in_signed,
             const void* out, PREC out_prec, bool out_signed) {
  if (!get_save_atomic_io_enable()) return;
  char name[96];
  std::snprintf(name, sizeof(name), "BD_%u%s_i", p.atomic_id, suffix);
  save_data_to_file(name, in, static_cast<int>(elems(p.input_n, p.input_c, p.input_h, p.input_w)),
                    in_prec, in_signed);
  std::snprintf(name, sizeof(name), "BD_%u%s_o", p.atomic_id, suffix);
  save_data_to_file(name, out,
                    static_cast<int>(elems(p.input_n, p.input_c, p.output_h, p.output_w)), out_prec,
                    out_signed);
}

// T: element pattern of the input (uint8_t, uint16_t, uint32_t).
template <typename T>
void run_pooling(int node_idx, const POOL_PARAM& p, const char* suffix) {
  // The geometry and limit checks come first because the buffer sizes and divisions below are
  // derived from these dimensions.
  pd_stage::check_sliding_geometry(p.input_h, p.input_w, p.output_h, p.output_w, p.kh, p.kw,
                                   p.stride_h, p.stride_w, p.ins_h, p.ins_w, p.dh, p.dw, p.pad_h_t,
                                   p.pad_h_b, p.pad_w_l, p.pad_w_r);
  pd_stage::check_command_limits(p.input_n, p.input_c, p.input_h, p.input_w, p.output_h, p.output_w,
                                 p.kh, p.kw, p.input_addr, p.input_prec, p.output_addr,
                                 p.output_prec);
  const int64_t plane_in = static_cast<int64_t>(p.input_h) * p.input_w;
  const int64_t plane_out = static_cast<int64_t>(p.output_h) * p.output_w;
  // A plane is one channel of one batch item. Everything below works on planes numbered n *
  // input_c + c, in the order they lie in the input buffer.
  const int64_t planes = static_cast<int64_t>(p.input_n) * p.input_c;
  std::vector<T> in(static_cast<size_t>(planes * plane_in));
  get_local_mem_tensor_data(in.data(), node_idx, p.input_n, p.input_c, p.input_h, p.input_w,
                            p.input_addr, 0, nullptr, p.input_prec, false);
  // Two values per channel, so the pair for channel c starts at 2 * c.
  const std::vector<T> pad_ins = pd_stage::pad_ins_pairs<T>(
      node_idx, p.input_c, p.pad_ins_is_const, p.pad_ins_addr, p.pad_val, p.ins_val, p.input_prec);
  const int64_t khw = static_cast<int64_t>(p.kh) * p.kw;
  // The number of output positions whose windows are laid out at once; it bounds the size of the
  // window buffer for large planes.
  const int64_t chunk = pd_stage::window_chunk(plane_out, khw);
  // Planes whose windows are few (a row reduced to one value) are laid out
  // several at a time, so that the core sees many independent windows.
  const int64_t kBatchElems = int64_t{1} << 16;
  // Batching applies only when a whole plane fits in one chunk. With plane_out = 1, a window of
  // 1024 elements and 100 planes, 65536 / 1024 = 64, so the batches are 64 and 36 planes. The
  // outer max keeps the batch at 1 when a single plane exceeds the budget and the division gives
  // 0.
  const int64_t batch =
      chunk < plane_out ? 1
                        : std::max<int64_t>(1, std::min(planes, kBatchElems / (plane_out * khw)));
  // One window over the whole plane (a row's maximum or sum) without
  // padding, insertion or dilation: each plane is its own window, read in
  // place.
  const bool whole_plane = plane_out == 1 && p.kh == p.input_h && p.kw == p.input_w &&
                           p.ins_h == 0 && p.ins_w == 0 && p.dh == 1 && p.dw == 1 &&
                           p.pad_h_t == 0 && p.pad_h_b == 0 && p.pad_w_l == 0 && p.pad_w_r == 0;
  // Whole-plane windows are read straight from the input, so no window buffer is needed for them.
  std::vector<T> window(whole_plane ? 0 : static_cast<size_t>(batch * chunk * khw));
  // Four bytes per output element whatever the precision.
  std::vector<uint8_t> out(static_cast<size_t>(planes * plane_out * 4));
  // An 8-bit input may give a wider output, so its size follows output_prec; the other widths
  // write elements as wide as their input. Results are packed at this size, and the four bytes per
  // element above are only an upper bound.
  const int out_size = sizeof(T) == 1 ? get_bytesize(p.output_prec) : static_cast<int>(sizeof(T));
  // Reduces positions consecutive windows of kh * kw elements from w into o. This is a plain if,
  // so both branches are compiled for each T, and the quantized call needs the cast even where it
  // never runs.
  auto reduce = [&](const T* w, uint8_t* o, int positions) {
    if (sizeof(T) == 1)
      pooling_core_quant(reinterpret_cast<const uint8_t*>(w), o, p.multiplier, p.output_prec, 1,
                         positions, p.kh, p.kw, p.rshift_num, p.input_sign, p.signed_k,
                         p.round_mode, p.is_avg, false);
    else
      pooling_core_float(w, o, p.multiplier, 1, positions, p.kh, p.kw, p.input_prec, p.is_avg);
  };
  if (whole_plane) {
    // With windows of 4096 elements, 16 planes go into each call. Since plane_out is 1 here, plane
    // i has its output at element i.
    const int64_t step = std::max<int64_t>(1, kBatchElems / khw);
    for (int64_t i = 0; i < planes; i += step)
      reduce(in.data() + i * plane_in, out.data() + i * out_size,
             static_cast<int>(std::min(step, planes - i)));
  } else if (batch > 1) {
    // Whole planes: the windows of planes i .. i + n - 1 follow each other,
    // as their outputs do.
    for (int64_t i = 0; i < planes; i += batch) {
      // The last batch may be short.
      const int64_t n = std::min(batch, planes - i);
      for (int64_t q = 0; q < n; ++q) {
        // Pad and insert values belong to the channel, not the plane: with input_c = 3, plane 7 is
        // channel 1 of batch item 2.
        const int c = static_cast<int>((i + q) % p.input_c);
        // All plane_out windows of this plane are extracted, and plane q of the batch starts q *
        // plane_out windows into the buffer. The single reduce call after the loop depends on
        // there being no gaps.
        img2col<T>(in.data() + (i + q) * plane_in, 1, p.input_h, p.input_w, p.pad_h_t, p.pad_h_b,
                   p.pad_w_l, p.pad_w_r, p.ins_h, p.ins_w, pad_ins.data() + 2 * c, p.stride_h,
                   p.stride_w, p.dh, p.dw, p.kh, p.kw, p.pad_mode,
                   window.data() + q * plane_out * khw, 0, plane_out);
      }
      reduce(window.data(), out.data() + i * plane_out * out_size, static_cast<int>(n * plane_out));
    }
  } else {
    for (int64_t i = 0; i < planes; ++i) {
      const int c = static_cast<int>(i % p.input_c);
      // The plane's windows in chunks of output positions.
      for (int64_t b = 0; b < plane_out; b += chunk) {
        // With plane_out = 100 and chunk = 32 the calls cover 32, 32, 32 and 4 positions.
        const int positions = static_cast<int>(std::min(chunk, plane_out - b));
        // The window buffer is refilled from its start for each chunk, so the chunk must be
        // reduced before the next one is extracted.
        img2col<T>(in.data() + i * plane_in, 1, p.input_h, p.input_w, p.pad_h_t, p.pad_h_b,
                   p.pad_w_l, p.pad_w_r, p.ins_h, p.ins_w, pad_ins.data() + 2 * c, p.stride_h,
                   p.stride_w, p.dh, p.dw, p.kh, p.kw, p.pad_mode, window.data(), b, b + positions);
        // Only the output offset advances with b, which puts the chunks of a plane back to back.
        reduce(window.data(), out.data() + (i * plane_out + b) * out_size, positions);
      }
    }
  }
  // The lane mask applies only to this write; the buffer itself holds the results of all lanes,
  // and that is what dump_io saves below.
  set_local_mem_tensor_data(out.data(), node_idx, p.input_n, p.input_c, p.output_h, p.output_w,
                            p.output_addr, 0, nullptr, p.output_prec, p.lane_mask, true, false);
  if (sizeof(T) == 1)
    dump_io(p, suffix, in.data(), INT8, p.input_sign, out.data(), p.output_prec, p.input_sign);
  else
    dump_io(p, suffix, in.data(), p.input_prec, true, out.data(), p.input_prec, true);
}

}  // namespace

// The three entry points differ only in element width and in the suffix of the dump names.
void atomic_pooling_binary8(int node_idx, POOL_PARAM p) {
  run_pooling<uint8_t>(node_idx, p, "_POOL8");
}
void atomic_pooling_binary16(int node_idx, POOL_PARAM p) {
  run_pooling<uint16_t>(node_idx, p, "_POOL16");
}
void atomic_pooling_binary32(int node_idx, POOL_PARAM p) {
  run_pooling<uint32_t>(node_idx, p, "_POOL32");
}

extern "C" void atomic_pooling(int node_idx, const uint32_t* cmd) {
  POOL_PARAM p;
  read_pool_reg(cmd, &p);
  // Dispatch is by element width. FP16 and BFP16 share the 16-bit version, where input_prec still
  // tells them apart when pooling_core_float is called.
  switch (p.input_prec) {
    case INT8:
      atomic_pooling_binary8(node_idx, p);
      break;
    case FP32:
      atomic_pooling_binary32(node_idx, p);
      break;
    case FP16:
    case BFP16:
      atomic_pooling_binary16(node_idx, p);
      break;
    default:
      atomic_encoder_check(__FILE__, __func__, 466, "0", false);
      break;
  }
}
