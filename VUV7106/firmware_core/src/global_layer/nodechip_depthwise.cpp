// Float depthwise convolution over tensors in global memory: the channels
// are cut into sections whose weights fit one coefficient buffer, and the
// slices of a section run in a three-stage pipeline (load, compute, store),
// one parallel section per step, with input, output and coefficients in
// ping-pong buffers.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>

#include "backend_assert.h"
#include "backend_kernels.h"
#include "conv_cmd_limits.h"
#include "depthwise_slices.h"
#include "row_slice_pipeline.h"
#include "tpu_kernel.h"

namespace {

using namespace depthwise_slices;

// Runs float depthwise convolution from global memory by planning once and then emitting the plan
// slice by slice. The extern "C" entries funnel into nodechip_depthwise_normal_bias_typed, which
// calls depthwise_float once, or once per dilation phase when the command cannot encode the
// dilation. Each such call gets its section counts from plan_depthwise_float, turns a slice number
// into index ranges with slice_of, and hands store, compute and load callbacks to
// row_slice_pipeline. The callbacks share the ring of slices in flight and the index of the
// current coefficient pair, so within a step the computation must be emitted before the load that
// may switch the pair.
struct dw_float_plan {
  int csecs, cslice;  // cslice: channels of every C slice but the last
  // nslice, ohslice and owslice are upper bounds that only serve to derive the section counts;
  // slice_of takes the real lengths from the counts.
  int nsecs, nslice, hsecs, ohslice, wsecs, owslice;
};

// Ends the kernel after a failed split: no pipeline runs on an invalid plan.
[[noreturn]] void split_failed() {
  printf("[ERR] Failed to split data, data is too large.\n");
  // Flushed first, so that the message is out before the assertion ends the kernel.
  fflush(stdout);
  backend_api_assert_fail(QY_ASSERT_SOURCE, __LINE__, "nodechip_depthwise_normal", "0");
}

// Splits in a fixed order against one buffer size: channels until the weights fit, then samples,
// then output rows at full width, and last output columns of a single row. A later split is tried
// only when the earlier ones leave a slice too large.
dw_float_plan plan_depthwise_float(int n, int c, int h, int w, int oh, int ow, int kh, int kw,
                                   int kh_ext, int kw_ext, int sh, int sw, data_type_t dt) {
  // Two banks, the size of each of the eight buffers that depthwise_float lays out; changing one
  // side requires changing the other.
  const int64_t B = 2 * (tpu_local_mem_size_per_npu() / tpu_bank_num());
  const int64_t esize = tpu_data_type_size(dt);
  const int npu = tpu_npu_num();
  const int64_t kbytes = int64_t{kh} * kw * esize;
  // Past this check cmax is at least 1, which keeps the divisions by cmax and d below defined.
  if (B < kbytes) split_failed();
  dw_float_plan p{};
  const int64_t cmax = B / kbytes;
  const int64_t cpn = div_up(c, npu);
  if (cpn <= cmax) {
    p.csecs = 1;
    p.cslice = c;
  } else {
    // Rounds up twice, so a lane never gets more than cmax channels: cpn = 9 with cmax = 8 gives 2
    // sections of 5 channels per lane. The slice is a multiple of the lane count, so every section
    // starts at lane 0.
    const int64_t csecs = (cpn - 1) / cmax + 1;
    const int64_t cps = (cpn - 1) / csecs + 1;
    p.cslice = static_cast<int>(cps * npu);
    p.csecs = static_cast<int>(div_up(c, p.cslice));
  }
  // An upper bound on the channels per lane of any section, so the sizes below hold for all of
  // them.
  const int64_t d = std::min(cpn, cmax);
  const int64_t ns = std::min<int64_t>(
      std::min(B / (d * feature_bytes(h, w, dt)), B / (d * feature_bytes(oh, ow, dt))), n);
  if (ns >= 1) {
    p.nslice = static_cast<int>(ns);
    p.ohslice = oh;
    p.owslice = ow;
  } else {
    // Leaves room for rounding a plane up to whole EU lines: with a budget of 100 elements and 16
    // EUs, x is 85, which rounds up to 96. x can be zero or negative; both branches are then
    // skipped and the split fails.
    const int64_t x = B / (esize * d) - tpu_eu_num(dt) + 1;
    int64_t ohs = 0, ows = 0;
    if (x / w >= kh_ext) {
      ows = ow;
      // Input and output limits both apply. With x = 1000, w = 100, kh_ext = 3, sh = 2 and ow =
      // 50, 10 input rows allow (10 - 3) / 2 + 1 = 4 output rows, the output buffer would take 20,
      // and 4 is kept.
      ohs = std::min((x / w - kh_ext) / sh + 1, x / ow);
    } else if (x / kh_ext >= kw_ext) {
      // Not even one output row fits at full width, so slices are one row high and the kh_ext
      // input rows it needs limit the columns.
      ohs = 1;
      ows = std::min(x, (x / kh_ext - kw_ext) / sw + 1);
    }
    if (ohs < 1 || ows < 1) split_failed();
    p.nslice = 1;
    p.ohslice = static_cast<int>(std::min<int64_t>(ohs, oh));
    p.owslice = static_cast<int>(std::min<int64_t>(ows, ow));
  }
  // An even split into this many sections stays within the bound: 10 samples with nslice = 4 give
  // 3 sections of at most 4.
  p.nsecs = static_cast<int>(div_up(n, p.nslice));
  p.hsecs = static_cast<int>(div_up(oh, p.ohslice));
  p.wsecs = static_cast<int>(div_up(ow, p.owslice));
  return p;
}

// in_view, out_view: element strides of views of the tensors (a phase of
// the dilation split), or null.
void depthwise_float(uint64_t input_global_addr, uint64_t weight_global_addr,
                     uint64_t bias_global_addr, uint64_t output_global_addr, int n, int c, int h,
                     int w, int kh, int kw, int stride_h, int stride_w, int pad_top, int pad_bottom,
                     int pad_left, int pad_right, int dilation_h, int dilation_w, int has_bias,
                     int if_relu, data_type_t dtype, float relu_upper_limit, data_type_t bias_dtype,
                     const dim4* in_view, const dim4* out_view) {
  QY_API_CHECK_ALWAYS(dtype == DT_FP32 || dtype == DT_FP16 || dtype == DT_BFP16);
  QY_API_CHECK_ALWAYS(!has_bias || bias_dtype == dtype || bias_dtype == DT_FP32);
  // Shapes that would divide by zero or yield no output end here rather
  // than in a wrong plan.
  QY_API_CHECK_ALWAYS(n > 0 && c > 0 && h > 0 && w > 0 && kh > 0 && kw > 0 && stride_h > 0 &&
                      stride_w > 0 && dilation_h > 0 && dilation_w > 0);
  // Extent of the dilated kernel: 3 taps at dilation 2 span 5 rows.
  const int kh_ext = dilation_h * (kh - 1) + 1, kw_ext = dilation_w * (kw - 1) + 1;
  const int oh = (h + pad_top + pad_bottom - kh_ext) / stride_h + 1;
  const int ow = (w + pad_left + pad_right - kw_ext) / stride_w + 1;
  // Tested on the sums because division truncates toward zero: 4 padded rows under an extent of 5
  // at stride 2 give -1 / 2 + 1 = 1, a row that does not exist.
  QY_API_CHECK_ALWAYS(h + pad_top + pad_bottom >= kh_ext && w + pad_left + pad_right >= kw_ext);
  // The DMA strides of the whole tensors are 32-bit.
  QY_API_CHECK_ALWAYS(int64_t{c} * h * w <= INT32_MAX && int64_t{c} * oh * ow <= INT32_MAX);
  const dw_float_plan p =
      plan_depthwise_float(n, c, h, w, oh, ow, kh, kw, kh_ext, kw_ext, stride_h, stride_w, dtype);

  const int npu = tpu_npu_num();
  const uint32_t bank = static_cast<uint32_t>(tpu_local_mem_size_per_npu() / tpu_bank_num());
  // Every buffer starts on a bank boundary and is two banks long, so the last one ends at 16
  // banks.
  const uint32_t in_buf[2] = {0, 2 * bank}, weight_buf[2] = {4 * bank, 6 * bank};
  const uint32_t bias_buf[2] = {8 * bank, 10 * bank}, out_buf[2] = {12 * bank, 14 * bank};
  const int esize = tpu_data_type_size(dtype);
  // A 16-bit layer whose bias stayed FP32 gets it converted next to the
  // bias buffer; the engine reads the bias in the data's own type.
  const bool cast_bias = has_bias && bias_dtype != dtype;
  // A bias in the data's type needs no check, since it takes no more room than the weights of the
  // same channels. With a conversion both copies share one buffer, and the extra 4 bytes cover the
  // alignment gap between them.
  if (cast_bias) {
    const int64_t cps = div_up(std::min(p.cslice, c), npu);
    QY_API_CHECK_ALWAYS(cps * (esize + 4) + 4 <= 2 * int64_t{bank});
  }

  const int64_t total =
      int64_t{p.csecs} * p.nsecs * p.hsecs * p.wsecs;  // slices, C outermost, W innermost
  // Reads j as a mixed-radix number with W as the fastest digit. With csecs = 2, nsecs = 1, hsecs
  // = 3 and wsecs = 2, slice 9 is wk = 1, hk = 1, nk = 0, ck = 1. C being the slowest digit, each
  // section's coefficients are loaded once.
  auto slice_of = [&](int64_t j) {
    dw_slice s{};
    int64_t r = j;
    const int wk = static_cast<int>(r % p.wsecs);
    r /= p.wsecs;
    const int hk = static_cast<int>(r % p.hsecs);
    r /= p.hsecs;
    const int nk = static_cast<int>(r % p.nsecs);
    const int ck = static_cast<int>(r / p.nsecs);
    s.opens_section = nk == 0 && hk == 0 && wk == 0;
    s.c_idx = ck * p.cslice;
    // The last section takes what is left: c = 100 with cslice = 64 gives 64 and 36.
    s.c_len = std::min(p.cslice, c - s.c_idx);
    s.n_idx = section_start(n, p.nsecs, nk);
    s.n_len = section_start(n, p.nsecs, nk + 1) - s.n_idx;
    s.oh_idx = section_start(oh, p.hsecs, hk);
    s.oh_len = section_start(oh, p.hsecs, hk + 1) - s.oh_idx;
    s.ow_idx = section_start(ow, p.wsecs, wk);
    s.ow_len = section_start(ow, p.wsecs, wk + 1) - s.ow_idx;
    s.rows = window_of(s.oh_idx, s.oh_len, stride_h, kh_ext, pad_top, h);
    s.cols = window_of(s.ow_idx, s.ow_len, stride_w, kw_ext, pad_left, w);
    return s;
  };

  int coeff = 0;  // the current weight and bias pair
  // The slices in flight: slice j is loaded, computed and stored from
  // ring[j % 3].
  dw_slice ring[3] = {};
  // Three slices are in flight at once, hence three ring slots, while two buffers suffice on each
  // side: an input buffer is shared by load and compute, an output buffer by compute and store.
  row_slice_pipeline(
      total,
      [&](int64_t j) {
        store_output_slice(output_global_addr, out_buf[j % 2], ring[j % 3], c, oh, ow, dtype,
                           out_view);
      },
      [&](int64_t j) {
        const dw_slice& s = ring[j % 3];
        // A window wholly in the padding (padding wider than the kernel)
        // has no input for the engine to read.
        QY_API_CHECK_ALWAYS(s.rows.count > 0 && s.cols.count > 0);
        // Only the input rows and columns actually present count here; the padding of this slice
        // is passed separately.
        const dim4 ishape{s.n_len, s.c_len, s.rows.count, s.cols.count};
        nodechip_depthwise_normal_local(in_buf[j % 2], weight_buf[coeff], bias_buf[coeff],
                                        out_buf[j % 2], &ishape, s.oh_len, relu_upper_limit,
                                        s.ow_len, kh, kw, stride_h, stride_w, s.rows.pad0,
                                        s.rows.pad1, s.cols.pad0, s.cols.pad1, dilation_h,
                                        dilation_w, has_bias != 0, if_relu != 0, dtype);
      },
      [&](int64_t j) {
        dw_slice& cur = ring[j % 3];
        cur = slice_of(j);
        if (cur.opens_section) {
          // The slice computed in this step may still read the current pair, so a new section
          // fills the other one. The first slice has no predecessor and fills pair 0.
          const int next = j == 0 ? coeff : 1 - coeff;
          const dim4 wshape{1, cur.c_len, kh, kw};
          dim4 wdst, wsrc;
          tpu_compact_stride(&wdst, 0, &wshape);
          tpu_continuous_stride(&wsrc, &wshape);
          // The source holds one kh x kw kernel per channel, so channel 64 of a 3x3 FP16 layer
          // starts at byte 64 * 9 * 2 = 1152.
          tpu_gdma_cpy_S2L(weight_buf[next],
                           weight_global_addr + static_cast<uint64_t>(cur.c_idx) * kh * kw * esize,
                           &wshape, &wdst, &wsrc, dtype);
          if (has_bias) {
            const dim4 bshape{1, cur.c_len, 1, 1};
            if (!cast_bias) {
              tpu_gdma_compact_S2L(bias_buf[next],
                                   bias_global_addr + static_cast<uint64_t>(cur.c_idx) * esize,
                                   &bshape, dtype);
            } else {
              // The conversion reads what the load writes: both run between
              // two sections, after the computations that use the other pair.
              tpu_parallel_end();
              // The FP32 copy starts at the next multiple of 4 after the converted values: 5
              // channels per lane of 2 bytes end at 10, so it starts at 12.
              const uint32_t staged =
                  bias_buf[next] +
                  static_cast<uint32_t>((div_up(cur.c_len, npu) * esize + 3) / 4 * 4);
              // The offset counts 4 bytes per channel, the size of the stored FP32 values, not
              // esize.
              tpu_gdma_compact_S2L(staged, bias_global_addr + static_cast<uint64_t>(cur.c_idx) * 4,
                                   &bshape, DT_FP32);
              dim4 bstride;
              tpu_compact_stride(&bstride, 0, &bshape);
              tpu_bdc_cast(bias_buf[next], staged, &bshape, &bstride, &bstride, dtype, DT_FP32,
                           RM_HALF_TO_EVEN);
              tpu_parallel_start();
            }
          }
          // Switched only now, so the computation of this slice, emitted in the next step, finds
          // its own coefficients.
          coeff = next;
        }
        load_input_slice(in_buf[j % 2], input_global_addr, cur, c, h, w, dtype, in_view);
      });
}

}  // namespace

// Accepts an FP32 bias beside 16-bit data. The two axes are tested separately, so one may be split
// into phases while the other keeps its dilation in the command.
extern "C" void nodechip_depthwise_normal_bias_typed(
    uint64_t input_global_addr, uint64_t weight_global_addr, uint64_t bias_global_addr,
    uint64_t output_global_addr, int n, int c, int h, int w, int kh, int kw, int stride_h,
    int stride_w, int pad_top, int pad_bottom, int pad_left, int pad_right, int dilation_h,
    int dilation_w, int has_bias, int if_relu, data_type_t dtype, float relu_upper_limit,
    data_type_t bias_dtype) {
  const bool split_h = conv_dilation_past_cmd(kh, dilation_h);
  const bool split_w = conv_dilation_past_cmd(kw, dilation_w);
  if (!split_h && !split_w) {
    depthwise_float(input_global_addr, weight_global_addr, bias_global_addr, output_global_addr, n,
                    c, h, w, kh, kw, stride_h, stride_w, pad_top, pad_bottom, pad_left, pad_right,
                    dilation_h, dilation_w, has_bias, if_relu, dtype, relu_upper_limit, bias_dtype,
                    nullptr, nullptr);
    return;
  }
  // A dilation past the command's: each phase (one residue of the outputs
  // modulo the dilation on each split axis) is a depthwise convolution of
  // dilation 1 over strided views of the input and output.
  QY_API_CHECK_ALWAYS_AS(
      "nodechip_depthwise_normal_dilation15", "conv_dilation_phases_fit",
      h > 0 && w > 0 &&
          conv_dilation_phases_fit(h, pad_top, pad_bottom, kh, dilation_h, stride_h) &&
          conv_dilation_phases_fit(w, pad_left, pad_right, kw, dilation_w, stride_w) &&
          conv_dilation_view_fits(kw, dilation_w, tpu_data_type_size(dtype)));
  const int oh = (h + pad_top + pad_bottom - ((kh - 1) * dilation_h + 1)) / stride_h + 1;
  const int ow = (w + pad_left + pad_right - ((kw - 1) * dilation_w + 1)) / stride_w + 1;
  const int Dh = split_h ? dilation_h : 1, Dw = split_w ? dilation_w : 1;
  const int esize = tpu_data_type_size(dtype);
  // An unsplit axis becomes a single phase covering its whole range with its original padding,
  // which lets the loops below treat both axes alike.
  auto phase = [](bool split, int r, int in, int p0, int p1, int k, int d, int out) {
    if (split) return conv_dilation_phase_of(r, in, p0, p1, k, d);
    return conv_dilation_phase{0, 0, in, p0, p1, out};
  };
  // N and C keep the strides of the whole tensors; only rows and columns skip. With w = 100 and
  // both dilations 20, neighbouring rows of a view lie 2000 elements apart and neighbouring
  // columns 20.
  const dim4 in_view{c * h * w, h * w, Dh * w, Dw}, out_view{c * oh * ow, oh * ow, Dh * ow, Dw};
  for (int rh = 0; rh < Dh; ++rh) {
    const conv_dilation_phase ph = phase(split_h, rh, h, pad_top, pad_bottom, kh, dilation_h, oh);
    // A residue at or past the output height owns no row: with oh = 10 and Dh = 20, rh from 10 to
    // 19 is skipped.
    if (ph.outs == 0) continue;
    for (int rw = 0; rw < Dw; ++rw) {
      const conv_dilation_phase pw = phase(split_w, rw, w, pad_left, pad_right, kw, dilation_w, ow);
      if (pw.outs == 0) continue;
      const int64_t row0 = ph.first + int64_t{ph.t0} * Dh, col0 = pw.first + int64_t{pw.t0} * Dw;
      // Phase (rh, rw) writes from that output element on in steps of Dh and Dw, so the phases
      // interleave without overlap. All use the same weights and bias, and a split axis passes
      // dilation 1 because the view's stride already carries it.
      depthwise_float(input_global_addr + static_cast<uint64_t>(row0 * w + col0) * esize,
                      weight_global_addr, bias_global_addr,
                      output_global_addr + static_cast<uint64_t>(int64_t{rh} * ow + rw) * esize, n,
                      c, ph.rows, pw.rows, kh, kw, stride_h, stride_w, ph.top, ph.bottom, pw.top,
                      pw.bottom, split_h ? 1 : dilation_h, split_w ? 1 : dilation_w, has_bias,
                      if_relu, dtype, relu_upper_limit, bias_dtype, &in_view, &out_view);
    }
  }
}

// Passes dtype as the bias type too, so the bias is read as stored and never converted.
extern "C" void nodechip_depthwise_normal(uint64_t input_global_addr, uint64_t weight_global_addr,
                                          uint64_t bias_global_addr, uint64_t output_global_addr,
                                          int n, int c, int h, int w, int kh, int kw, int stride_h,
                                          int stride_w, int pad_top, int pad_bottom, int pad_left,
                                          int pad_right, int dilation_h, int dilation_w,
                                          int has_bias, int if_relu, data_type_t dtype,
                                          float relu_upper_limit) {
  nodechip_depthwise_normal_bias_typed(
      input_global_addr, weight_global_addr, bias_global_addr, output_global_addr, n, c, h, w, kh,
      kw, stride_h, stride_w, pad_top, pad_bottom, pad_left, pad_right, dilation_h, dilation_w,
      has_bias, if_relu, dtype, relu_upper_limit, dtype);
}

// Checks the five fixed arguments, drops the three ignored ones and forwards the rest unchanged.
extern "C" void nodechip_depthwise(uint64_t input_global_addr, uint64_t weight_global_addr,
                                   uint64_t bias_global_addr, int must_be_zero0,
                                   uint64_t output_global_addr, int n, int c, int h, int w, int kh,
                                   int kw, int stride_h, int stride_w, int pad_top, int pad_bottom,
                                   int pad_left, int pad_right, int ignored0, int ignored1,
                                   int dilation_h, int dilation_w, int must_be_zero1,
                                   int must_be_zero2, int must_be_one, int must_be_zero3,
                                   int ignored2, int has_bias, int if_relu, data_type_t dtype,
                                   float relu_upper_limit) {
  (void)ignored0;
  (void)ignored1;
  (void)ignored2;
  // Any other value asks for a form this kernel does not have; emitting
  // nothing would leave the output unwritten.
  QY_API_CHECK_ALWAYS(must_be_zero0 == 0 && must_be_zero1 == 0 && must_be_zero2 == 0 &&
                      must_be_one == 1 && must_be_zero3 == 0);
  nodechip_depthwise_normal(input_global_addr, weight_global_addr, bias_global_addr,
                            output_global_addr, n, c, h, w, kh, kw, stride_h, stride_w, pad_top,
                            pad_bottom, pad_left, pad_right, dilation_h, dilation_w, has_bias,
                            if_relu, dtype, relu_upper_limit);
}
