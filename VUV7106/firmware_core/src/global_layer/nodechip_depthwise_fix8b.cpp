// 8-bit depthwise convolution over tensors in global memory, symmetric
// (shift and rounding) and asymmetric (kernel zero point and pad value).
// The coefficients of a channel section stay resident from local address 0
// and are loaded between parallel sections; one sample at a time, whole
// planes, else column slices, else row slices of one column, runs through
// the three-stage pipeline of ping-pong input and output buffers.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <functional>

#include "backend_assert.h"
#include "backend_kernels.h"
#include "depthwise_slices.h"
#include "row_slice_pipeline.h"
#include "tpu_kernel.h"

namespace {

using namespace depthwise_slices;

// Coefficient bytes per lane for cps channels per lane.
struct coeff_sizes {
  int64_t weights, block, bias, kzp, kzp_expanded, pad;
  int64_t total() const { return weights + block + bias + kzp + kzp_expanded + pad; }
};

struct fix8b_layer {
  int n, c, h, w, kh, kw, sh, sw, kh_ext, kw_ext, oh, ow;
  padding_t pad;
  int quant_mode;
  bool has_bias;
  // Asymmetric only: per-channel kernel zero points and pad values.
  bool asym, kzp_tensor, pad_tensor;
  data_type_t in_dt, buf_dt;
  int int32_areas;  // INT32 areas of the output slice size next to the buffers
};

coeff_sizes sizes_of(const fix8b_layer& L, int64_t cps) {
  const int64_t eu32 = tpu_eu_num(DT_INT32);
  coeff_sizes s{};
  s.weights = int64_t{L.kh} * L.kw * cps;
  if (L.quant_mode == 2)
    s.block = 4 * (cps * (eu32 + (L.has_bias ? 1 : 0)) - eu32 + 3);
  else if (L.quant_mode == 1 && L.has_bias)
    s.block = 4 * cps;
  s.bias = L.quant_mode == 0 && L.has_bias ? 4 * cps : 0;
  if (L.asym && L.kzp_tensor) {
    s.kzp = cps;
    s.kzp_expanded = cps * L.kh * L.kw;
  }
  if (L.asym && L.pad_tensor) s.pad = 2 * cps;
  return s;
}

struct fix8b_plan {
  int csecs, cps, hsecs, wsecs;
};

// Planning of both 8-bit kernels: channel sections whose coefficients leave
// four banks free, then whole planes, else W slices, else H slices of
// one-column W slices.
fix8b_plan plan_fix8b(const fix8b_layer& L, const char* func) {
  const int npu = tpu_npu_num();
  const int64_t lms = tpu_local_mem_size_per_npu();
  const int64_t bank = lms / tpu_bank_num();
  const int64_t coeff_limit = bank * (tpu_bank_num() - 4);
  const int64_t cpn = div_up(L.c, npu);
  fix8b_plan p{1, static_cast<int>(cpn), 1, 1};
  int64_t cslice = L.c;
  coeff_sizes cs = sizes_of(L, p.cps);
  while (cslice > 65535 || (cs.total() >= coeff_limit && p.cps >= 2)) {
    p.csecs = static_cast<int>((cpn - 1) / (p.cps - 1) + 1);
    p.cps = static_cast<int>((cpn - 1) / p.csecs + 1);
    cslice = int64_t{p.cps} * npu;
    cs = sizes_of(L, p.cps);
  }
  if (cs.total() >= coeff_limit) {
    if (!L.asym)
      printf("[ERR] Fail to split depthwise_fix8b: wsize=%d, bsize=%d\n",
             static_cast<int>(cs.weights + cs.block), static_cast<int>(cs.bias));
    else
      printf(
          "[ERR] Fail to split depthwise_fix8b: wsize=%d, bsize=%d, ksize=%d, psize=%d, "
          "kzp_bsize=%d\n",
          static_cast<int>(cs.weights + cs.block), static_cast<int>(cs.bias),
          static_cast<int>(cs.kzp), static_cast<int>(cs.pad), static_cast<int>(cs.kzp_expanded));
    fflush(stdout);
    backend_api_assert_fail(QY_ASSERT_SOURCE, __LINE__, func, "0");
  }
  const int64_t coeff = align_to(cs.total(), bank);
  auto fit = [&](int64_t in_elems, int64_t out_elems) {
    const int64_t in = p.cps * feature_bytes(1, in_elems, L.in_dt);
    const int64_t out = p.cps * feature_bytes(1, out_elems, L.buf_dt);
    const int64_t areas = L.int32_areas * p.cps * feature_bytes(1, out_elems, DT_INT32);
    return 2 * align_to(in, bank) + 2 * align_to(out, bank) + align_to(areas, bank) + coeff <= lms;
  };
  const int64_t img_in = int64_t{L.h} * L.w, img_out = int64_t{L.oh} * L.ow;
  if (fit(img_in, img_out)) return p;
  bool valid = false;
  if (L.ow > 1) {
    const int64_t in = p.cps * feature_bytes(1, img_in, L.in_dt);
    const int64_t out = p.cps * feature_bytes(1, img_out, L.buf_dt);
    const int64_t areas = L.int32_areas * p.cps * feature_bytes(1, img_out, DT_INT32);
    int64_t k = std::min<int64_t>((in + out + areas) / (lms - coeff) + 1, L.ow);
    for (;; ++k) {
      const int64_t step = (L.ow - 1) / k;
      if (fit(int64_t{L.h} * (L.kw_ext + int64_t{L.sw} * step), int64_t{L.oh} * (step + 1))) {
        valid = true;
        break;
      }
      if (step == 0) break;
    }
    p.wsecs = static_cast<int>(k);
  }
  if (!valid) {
    p.wsecs = L.ow;
    for (int64_t k = 1;; ++k) {
      const int64_t step = (L.oh - 1) / k;
      if (fit((L.kh_ext + int64_t{L.sh} * step) * L.kw_ext, step + 1)) {
        p.hsecs = static_cast<int>(k);
        valid = true;
        break;
      }
      if (step == 0) break;
    }
  }
  if (!valid) {
    backend_api_assert_fail(
        QY_ASSERT_SOURCE, __LINE__,
        L.asym ? "depthwise_asym_quant_data_split" : "depthwise_fix8b_data_split", "valid");
  }
  return p;
}

// Local addresses of one plan.
struct fix8b_layout {
  uint32_t in[2], out[2], areas;
  int64_t area_bytes;
};

fix8b_layout layout_of(const fix8b_layer& L, const fix8b_plan& p, int64_t coeff_end,
                       const char* func, const char* cond) {
  const int64_t bank = tpu_local_mem_size_per_npu() / tpu_bank_num();
  const int hslice = static_cast<int>(div_up(L.oh, p.hsecs));
  const int wslice = static_cast<int>(div_up(L.ow, p.wsecs));
  const int64_t ih = std::min<int64_t>(L.h, L.kh_ext + int64_t{L.sh} * (hslice - 1));
  const int64_t iw = std::min<int64_t>(L.w, L.kw_ext + int64_t{L.sw} * (wslice - 1));
  const int64_t isize = p.cps * feature_bytes(ih, iw, L.in_dt);
  const int64_t osize = p.cps * feature_bytes(hslice, wslice, L.buf_dt);
  fix8b_layout r{};
  int64_t at = align_to(coeff_end, bank);
  int64_t addr[4];
  for (int i = 0; i < 4; ++i) {
    addr[i] = at;
    at = align_to(at + (i < 2 ? isize : osize), bank);
  }
  int64_t end = addr[3] + osize;
  r.area_bytes = p.cps * feature_bytes(hslice, wslice, DT_INT32);
  if (L.int32_areas > 0) end = at + L.int32_areas * r.area_bytes;
  // No pipeline runs on buffers past the end of a lane.
  if (end > tpu_local_mem_size_per_npu())
    backend_api_assert_fail(QY_ASSERT_SOURCE, __LINE__, func, cond);
  for (int i = 0; i < 2; ++i) {
    r.in[i] = static_cast<uint32_t>(addr[i]);
    r.out[i] = static_cast<uint32_t>(addr[2 + i]);
  }
  r.areas = static_cast<uint32_t>(at);
  return r;
}

void print_plan(const fix8b_layer& L, const fix8b_plan& p) {
  printf("[DBG] nsecs=%d  nslice=%d\n", L.n, 1);
  printf("[DBG] csecs=%d  cslice=%d\n", p.csecs, p.csecs == 1 ? L.c : p.cps * tpu_npu_num());
  printf("[DBG] hsecs=%d  hslice=%d\n", p.hsecs, static_cast<int>(div_up(L.oh, p.hsecs)));
  printf("[DBG] wsecs=%d  wslice=%d\n", p.wsecs, static_cast<int>(div_up(L.ow, p.wsecs)));
}

// The pipeline of both kernels. load_coeff(c_idx, c_len) runs outside any
// parallel section when a channel section opens; compute(slice, in, out)
// emits the tensor-engine work of one slice.
void run_pipeline(const fix8b_layer& L, const fix8b_plan& p, const fix8b_layout& lay,
                  uint64_t input_addr, uint64_t output_addr, data_type_t out_dt,
                  const std::function<void(int, int)>& load_coeff,
                  const std::function<void(const dw_slice&, uint32_t, uint32_t)>& compute) {
  const int npu = tpu_npu_num();
  const int64_t cpn = div_up(L.c, npu);
  const int64_t total = int64_t{p.csecs} * L.n * p.hsecs * p.wsecs;
  auto slice_of = [&](int64_t j) {
    dw_slice s{};
    int64_t r = j;
    const int wk = static_cast<int>(r % p.wsecs);
    r /= p.wsecs;
    const int hk = static_cast<int>(r % p.hsecs);
    r /= p.hsecs;
    s.n_idx = static_cast<int>(r % L.n);
    s.n_len = 1;
    const int ck = static_cast<int>(r / L.n);
    s.opens_section = s.n_idx == 0 && hk == 0 && wk == 0;
    // Channel sections are balanced by whole lanes.
    s.c_idx = npu * section_start(static_cast<int>(cpn), p.csecs, ck);
    s.c_len = std::min(npu * section_start(static_cast<int>(cpn), p.csecs, ck + 1), L.c) - s.c_idx;
    s.oh_idx = section_start(L.oh, p.hsecs, hk);
    s.oh_len = section_start(L.oh, p.hsecs, hk + 1) - s.oh_idx;
    s.ow_idx = section_start(L.ow, p.wsecs, wk);
    s.ow_len = section_start(L.ow, p.wsecs, wk + 1) - s.ow_idx;
    return s;
  };
  // The slices in flight: slice j is loaded, computed and stored from
  // ring[j % 3].
  dw_slice ring[3] = {};
  row_slice_pipeline(
      total,
      [&](int64_t j) {
        store_output_slice(output_addr, lay.out[j % 2], ring[j % 3], L.c, L.oh, L.ow, out_dt);
      },
      [&](int64_t j) {
        const dw_slice& s = ring[j % 3];
        // A window wholly in the padding has no input for the engine.
        QY_API_CHECK_ALWAYS(s.rows.count > 0 && s.cols.count > 0);
        compute(s, lay.in[j % 2], lay.out[j % 2]);
      },
      [&](int64_t j) {
        dw_slice& cur = ring[j % 3];
        cur = slice_of(j);
        cur.rows = window_of(cur.oh_idx, cur.oh_len, L.sh, L.kh_ext, L.pad.top, L.h);
        cur.cols = window_of(cur.ow_idx, cur.ow_len, L.sw, L.kw_ext, L.pad.left, L.w);
        if (cur.opens_section) {
          // The coefficients are not double-buffered: they load after the
          // computations of the previous section have finished.
          tpu_parallel_end();
          load_coeff(cur.c_idx, cur.c_len);
          tpu_parallel_start();
        }
        load_input_slice(lay.in[j % 2], input_addr, cur, L.c, L.h, L.w, L.in_dt);
      });
}

}  // namespace

namespace {

// Geometry shared by both kernels; shapes that would divide by zero or
// yield no output end here.
fix8b_layer layer_of(int n, int c, int h, int w, int kh, int kw, int sh, int sw,
                     const padding_t& pad, int dh, int dw) {
  QY_API_CHECK_ALWAYS(n > 0 && c > 0 && h > 0 && w > 0 && kh > 0 && kw > 0 && sh > 0 && sw > 0 &&
                      dh > 0 && dw > 0);
  fix8b_layer L{};
  L.n = n;
  L.c = c;
  L.h = h;
  L.w = w;
  L.kh = kh;
  L.kw = kw;
  L.sh = sh;
  L.sw = sw;
  L.pad = pad;
  L.kh_ext = dh * (kh - 1) + 1;
  L.kw_ext = dw * (kw - 1) + 1;
  QY_API_CHECK_ALWAYS(h + pad.top + pad.bottom >= L.kh_ext && w + pad.left + pad.right >= L.kw_ext);
  L.oh = (h + pad.top + pad.bottom - L.kh_ext) / sh + 1;
  L.ow = (w + pad.left + pad.right - L.kw_ext) / sw + 1;
  // The DMA strides of the whole tensors are 32-bit.
  QY_API_CHECK_ALWAYS(int64_t{c} * h * w <= INT32_MAX && int64_t{c} * L.oh * L.ow <= INT32_MAX);
  return L;
}

// Loads the lane blocks and weights of a channel section in quant_mode 1
// or 2. Each lane's row of the weight tensor holds the block of all its
// channel slots and then their weights: a single section takes the rows
// whole, several sections take their slots' words from each part.
void load_merged_coeff(const fix8b_layer& L, uint64_t weight_addr, int c_idx, int c_len,
                       const coeff_sizes& sec, const fix8b_plan& p, const char* func) {
  const int npu = tpu_npu_num();
  const int64_t cpn = div_up(L.c, npu);
  const coeff_sizes full = sizes_of(L, cpn);
  const int64_t T = full.weights + full.block;
  // Rows of 64 KiB and more are stored as cpn pieces, padded to equal size.
  const int64_t row = T >= 65536 ? cpn * div_up(T, cpn) : T;
  const int lanes = std::min(c_len, npu);
  if (p.csecs == 1) {
    const dim4 shape = T >= 65536
                           ? dim4{1, lanes, static_cast<int>(cpn), static_cast<int>(div_up(T, cpn))}
                           : dim4{1, lanes, 1, static_cast<int>(T)};
    dim4 dst, src;
    tpu_compact_stride(&dst, 0, &shape);
    tpu_continuous_stride(&src, &shape);
    tpu_gdma_cpy_S2L(0, weight_addr, &shape, &dst, &src, DT_INT8);
    return;
  }
  if (L.quant_mode == 1) {
    printf("[ERR] Not implement.");
    fflush(stdout);
    backend_api_assert_fail(QY_ASSERT_SOURCE, __LINE__, func, "0");
  }
  const int64_t eu32 = tpu_eu_num(DT_INT32);
  const int64_t k0 = c_idx / npu, cps = div_up(c_len, npu);
  auto part = [&](uint32_t local, int64_t from, int64_t bytes) {
    const dim4 shape{1, lanes, 1, static_cast<int>(bytes)};
    const dim4 src{static_cast<int>(lanes * row), static_cast<int>(row), static_cast<int>(bytes),
                   1};
    dim4 dst;
    tpu_compact_stride(&dst, 0, &shape);
    tpu_gdma_cpy_S2L(local, weight_addr + static_cast<uint64_t>(from), &shape, &dst, &src, DT_INT8);
  };
  // Requantisation words of slot k at word k x EU32 (three words), the
  // biases after the last slot's words, then the weights.
  part(0, 4 * k0 * eu32, 4 * ((cps - 1) * eu32 + 3));
  if (L.has_bias) part(4 * ((cps - 1) * eu32 + 3), 4 * ((cpn - 1) * eu32 + 3 + k0), 4 * cps);
  part(static_cast<uint32_t>(sec.block), full.block + k0 * L.kh * L.kw, cps * L.kh * L.kw);
}

}  // namespace

extern "C" void nodechip_depthwise_fix8b_normal(
    uint64_t input_addr, uint64_t weight_addr, uint64_t bias_addr, uint64_t output_addr, int n,
    int c, int h, int w, int kh, int kw, int stride_h, int stride_w, int pad_top, int pad_bottom,
    int pad_left, int pad_right, int dilation_h, int dilation_w, int has_bias, int if_relu,
    int relu_upper_limit, int rshift_num, int quant_mode, int input_signed, int weight_signed,
    int bias_signed, data_type_t output_dtype, ROUND_MODE round_mode) {
  static const char* const kFunc = "nodechip_depthwise_fix8b_normal";
  QY_API_CHECK_ALWAYS(quant_mode >= 0 && quant_mode <= 2 && rshift_num >= 0);
  fix8b_layer L =
      layer_of(n, c, h, w, kh, kw, stride_h, stride_w,
               padding_t{pad_top, pad_bottom, pad_left, pad_right}, dilation_h, dilation_w);
  L.quant_mode = quant_mode;
  L.has_bias = has_bias != 0;
  L.in_dt = input_signed ? DT_INT8 : DT_UINT8;
  const bool any_signed = input_signed || weight_signed || bias_signed;
  L.buf_dt = quant_mode == 2 || (if_relu && output_dtype == DT_UINT16 && any_signed) ? DT_INT32
                                                                                     : output_dtype;
  const fix8b_plan p = plan_fix8b(L, "depthwise_fix8b_data_split");
  print_plan(L, p);
  const coeff_sizes cs = sizes_of(L, p.cps);
  // Mode 0 keeps the bias at the next multiple of 4 bytes after the weights.
  const uint32_t bias_local = static_cast<uint32_t>(align_to(cs.weights + cs.block, 4));
  const fix8b_layout lay = layout_of(L, p, bias_local + cs.bias, kFunc,
                                     "top_addr[1] + osize <= (unsigned int)LOCAL_MEM_SIZE");
  const data_type_t wdt = weight_signed ? DT_INT8 : DT_UINT8;
  const data_type_t bdt = bias_signed ? DT_INT32 : DT_UINT32;
  auto load_coeff = [&](int c_idx, int c_len) {
    if (quant_mode == 0) {
      const dim4 wshape{1, c_len, kh, kw};
      dim4 dst, src;
      tpu_compact_stride(&dst, 0, &wshape);
      tpu_continuous_stride(&src, &wshape);
      tpu_gdma_cpy_S2L(0, weight_addr + static_cast<uint64_t>(c_idx) * kh * kw, &wshape, &dst, &src,
                       wdt);
      if (has_bias) {
        const dim4 bshape{1, c_len, 1, 1};
        tpu_gdma_compact_S2L(bias_local, bias_addr + 4 * static_cast<uint64_t>(c_idx), &bshape,
                             bdt);
      }
      return;
    }
    load_merged_coeff(L, weight_addr, c_idx, c_len, sizes_of(L, div_up(c_len, tpu_npu_num())), p,
                      kFunc);
  };
  auto compute = [&](const dw_slice& s, uint32_t in, uint32_t out) {
    const dim4 ishape{s.n_len, s.c_len, s.rows.count, s.cols.count};
    // The block of a merged section sits at 0 with the weights after it.
    const int64_t block = quant_mode == 0 ? 0 : sizes_of(L, div_up(s.c_len, tpu_npu_num())).block;
    const uint32_t bias = quant_mode == 0 ? bias_local : 0;
    nodechip_depthwise_fix8b_normal_local(
        in, static_cast<uint32_t>(block), bias, out, out, &ishape, s.oh_len, s.ow_len, kh, kw,
        stride_h, stride_w, s.rows.pad0, s.rows.pad1, s.cols.pad0, s.cols.pad1, dilation_h,
        dilation_w, has_bias != 0, if_relu != 0, relu_upper_limit, rshift_num, quant_mode == 2,
        input_signed != 0, weight_signed != 0, bias_signed != 0, output_dtype, round_mode);
  };
  run_pipeline(L, p, lay, input_addr, output_addr,
               quant_mode == 2 ? (if_relu ? DT_UINT8 : DT_INT8) : output_dtype, load_coeff,
               compute);
}

extern "C" void nodechip_depthwise_quant_asym_parallel(
    uint64_t input_addr, uint64_t weight_addr, uint64_t bias_addr, uint64_t kzp_addr,
    uint64_t pad_ins_addr, uint64_t output_addr, const dim4* input_shape, const dim2* kernel,
    const dim2* stride, const dim2* dilation, const padding_t* padding, uint8_t has_bias,
    uint8_t kzp_is_const, uint8_t pad_is_const, int kzp_val, int pad_val, data_type_t input_dtype,
    data_type_t weight_dtype, data_type_t bias_dtype, data_type_t kzp_dtype, ROUND_MODE round_mode,
    int quant_mode, uint8_t if_relu) {
  static const char* const kFunc = "nodechip_depthwise_quant_asym_parallel";
  QY_API_CHECK_ALWAYS(quant_mode >= 0 && quant_mode <= 2);
  // The per-channel command reads both the zero points and the pad values
  // from local memory: one of them constant has no tensor to read.
  if (kzp_is_const != pad_is_const)
    backend_api_assert_fail(QY_ASSERT_SOURCE, __LINE__, kFunc, "kzp_is_const == pad_is_const");
  const int kh = kernel->h, kw = kernel->w;
  fix8b_layer L = layer_of(input_shape->n, input_shape->c, input_shape->h, input_shape->w, kh, kw,
                           stride->h, stride->w, *padding, dilation->h, dilation->w);
  L.asym = true;
  L.quant_mode = quant_mode;
  L.has_bias = has_bias != 0;
  L.kzp_tensor = !kzp_is_const;
  L.pad_tensor = !pad_is_const;
  L.in_dt = input_dtype;
  const bool sign32 = tpu_is_data_type_signed(input_dtype) ||
                      tpu_is_data_type_signed(weight_dtype) ||
                      tpu_is_data_type_signed(bias_dtype) || tpu_is_data_type_signed(kzp_dtype) ||
                      !kzp_is_const || kzp_val != 0;
  const data_type_t out_dt =
      quant_mode == 2 ? (if_relu ? DT_UINT8 : DT_INT8) : (sign32 ? DT_INT32 : DT_UINT32);
  L.buf_dt = out_dt;
  L.int32_areas = quant_mode == 2 ? 2 : 1;
  const fix8b_plan p = plan_fix8b(L, "depthwise_asym_quant_data_split");
  print_plan(L, p);
  // Per lane: expanded kernel zero points, weights, requantisation block,
  // bias, kernel zero points and pad/insert pairs.
  const coeff_sizes cs = sizes_of(L, p.cps);
  const int64_t weights_at = cs.kzp_expanded;
  // The requantisation command reads its words from a whole EU line.
  const int64_t block_at =
      align_to(weights_at + cs.weights, 4 * static_cast<int64_t>(tpu_eu_num(DT_INT32)));
  const int64_t bias_at = align_to(block_at + cs.block, 4);
  const int64_t kzp_at = bias_at + cs.bias;
  const int64_t pad_at = align_to(kzp_at + cs.kzp, 2);
  const fix8b_layout lay =
      layout_of(L, p, pad_at + cs.pad, kFunc,
                "conv_weight_addr + ALIGN(conv_bsize, BANK_SIZE) <= (unsigned int)LOCAL_MEM_SIZE");
  const int npu = tpu_npu_num();
  const int64_t cpn = div_up(L.c, npu);
  const coeff_sizes full = sizes_of(L, cpn);
  // Rows of the merged weight tensor: each lane's block, then its weights.
  const int64_t T = full.weights + full.block;
  const int64_t row = T >= 65536 ? cpn * div_up(T, cpn) : T;
  auto load_coeff = [&](int c_idx, int c_len) {
    const int64_t k0 = c_idx / npu, cps = div_up(c_len, npu);
    const int lanes = std::min(c_len, npu);
    const dim4 pshape{1, c_len, 1, 1};
    if (quant_mode == 0) {
      const dim4 wshape{1, c_len, kh, kw};
      dim4 dst, src;
      tpu_compact_stride(&dst, 0, &wshape);
      tpu_continuous_stride(&src, &wshape);
      tpu_gdma_cpy_S2L(static_cast<uint32_t>(weights_at),
                       weight_addr + static_cast<uint64_t>(c_idx) * kh * kw, &wshape, &dst, &src,
                       weight_dtype);
      if (has_bias)
        tpu_gdma_compact_S2L(
            static_cast<uint32_t>(bias_at),
            bias_addr + static_cast<uint64_t>(c_idx) * tpu_data_type_size(bias_dtype), &pshape,
            bias_dtype);
    } else {
      if (quant_mode == 1 && p.csecs > 1) {
        printf("[ERR] Not implement.");
        fflush(stdout);
        backend_api_assert_fail(QY_ASSERT_SOURCE, __LINE__, kFunc, "0");
      }
      auto part = [&](int64_t local, int64_t from, int64_t bytes) {
        if (bytes <= 0) return;
        const dim4 shape{1, lanes, 1, static_cast<int>(bytes)};
        const dim4 src{static_cast<int>(lanes * row), static_cast<int>(row),
                       static_cast<int>(bytes), 1};
        dim4 dst;
        tpu_compact_stride(&dst, 0, &shape);
        tpu_gdma_cpy_S2L(static_cast<uint32_t>(local), weight_addr + static_cast<uint64_t>(from),
                         &shape, &dst, &src, DT_INT8);
      };
      const int64_t eu32 = tpu_eu_num(DT_INT32);
      if (quant_mode == 2) {
        // Requantisation words of slot k at word k x EU32, the biases after
        // the last slot's words.
        part(block_at, 4 * k0 * eu32, 4 * ((cps - 1) * eu32 + 3));
        if (has_bias)
          part(block_at + 4 * ((cps - 1) * eu32 + 3), 4 * ((cpn - 1) * eu32 + 3 + k0), 4 * cps);
      } else if (has_bias) {
        part(block_at, 4 * k0, 4 * cps);
      }
      part(weights_at, full.block + k0 * kh * kw, cps * kh * kw);
    }
    if (!kzp_is_const)
      tpu_gdma_compact_S2L(static_cast<uint32_t>(kzp_at), kzp_addr + static_cast<uint64_t>(c_idx),
                           &pshape, kzp_dtype);
    if (!pad_is_const)
      tpu_gdma_compact_S2L(static_cast<uint32_t>(pad_at),
                           pad_ins_addr + 2 * static_cast<uint64_t>(c_idx), &pshape, DT_INT16);
  };
  auto compute = [&](const dw_slice& s, uint32_t in, uint32_t out) {
    const dim4 ishape{s.n_len, s.c_len, s.rows.count, s.cols.count};
    const padding_t spad{s.rows.pad0, s.rows.pad1, s.cols.pad0, s.cols.pad1};
    const int64_t cps = div_up(s.c_len, npu);
    const int64_t eu32 = tpu_eu_num(DT_INT32);
    // The bias of a merged block follows the requantisation words of the
    // section's slots (mode 2) or starts it (mode 1).
    const int64_t bias = quant_mode == 0   ? bias_at
                         : quant_mode == 1 ? block_at
                                           : block_at + 4 * ((cps - 1) * eu32 + 3);
    const uint32_t area0 = lay.areas;
    const uint32_t area1 = lay.areas + static_cast<uint32_t>(lay.area_bytes);
    // Modes 0 and 1 keep the 32-bit sum in the output buffer.
    const uint32_t result = quant_mode == 2 ? area0 : out;
    const uint32_t work0 = quant_mode == 2 ? area1 : area0;
    nodechip_depthwise_quant_asym_local(
        in, static_cast<uint32_t>(weights_at), static_cast<uint32_t>(bias),
        static_cast<uint32_t>(kzp_at), static_cast<uint32_t>(pad_at),
        static_cast<uint32_t>(block_at), out, result, work0, 0, &ishape, kernel, stride, dilation,
        &spad, kzp_is_const != 0, pad_is_const != 0, kzp_val, pad_val, has_bias != 0,
        quant_mode == 2, if_relu != 0, input_dtype, weight_dtype, kzp_dtype, bias_dtype, out_dt,
        round_mode);
  };
  run_pipeline(L, p, lay, input_addr, output_addr, out_dt, load_coeff, compute);
}
