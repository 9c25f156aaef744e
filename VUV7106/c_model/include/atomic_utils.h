// Window extraction and the multiply-accumulate cores of the convolution
// unit. img2col is shared with the pooling and depthwise simulators, which
// see their input through the same padding, insertion, dilation and stride.
#ifndef ATOMIC_UTILS_H_
#define ATOMIC_UTILS_H_

#include <stdint.h>
#include <cstring>

#include "backend_assert.h"
#include "chip_number.h"
#include "mac_kernels.h"
#include "window_out_dim.h"

typedef enum {
  PAD_CONSTANT = 0,
  PAD_REFLECT = 1,
  PAD_REPLICATE = 2,
  PAD_CIRCULAR = 3,
} PAD_MODE;

namespace atomic_utils_detail {

// Maps a coordinate of the padded border into [0, extent). The chip's
// formulas mirror or wrap once; going on periodically keeps a border wider
// than the input inside it instead of reading past it.
inline int pad_map_coord(int r, int extent, PAD_MODE mode) {
  if (r >= 0 && r < extent) return r;
  switch (mode) {
    case PAD_REFLECT: {
      if (extent == 1) return 0;
      const int period = 2 * (extent - 1);
      const int m = (r < 0 ? -r : r) % period;
      return m < extent ? m : period - m;
    }
    case PAD_REPLICATE:
      return r < 0 ? 0 : extent - 1;
    case PAD_CIRCULAR:
      return ((r % extent) + extent) % extent;
    default:
      return -1;
  }
}

}  // namespace atomic_utils_detail

namespace atomic_utils_detail {

// kIns false: no insertion (ins_h = ins_w = 0), so the sample test and the
// divisions drop out and rows of the window inside the input are copied
// directly. kIns true is the general form, correct for any insertion.
template <typename T, bool kIns>
void img2col_impl(const T* src, int count, int ih, int iw, int pad_h_t, int pad_h_b, int pad_w_l,
                  int pad_w_r, int ins_h, int ins_w, const T* pad_ins, int stride_h, int stride_w,
                  int dh, int dw, int kh, int kw, PAD_MODE mode, T* out, int64_t p_begin,
                  int64_t p_end) {
  if (stride_h <= 0 || stride_w <= 0) return;  // no window exists; never divide by zero
  const int B = kIns ? ins_h + 1 : 1, C = kIns ? ins_w + 1 : 1;
  const int hx = (ih - 1) * B + 1, wx = (iw - 1) * C + 1;
  const int oh = img2col_out_dim(ih, ins_h, pad_h_t, pad_h_b, dh, kh, stride_h);
  const int ow = img2col_out_dim(iw, ins_w, pad_w_l, pad_w_r, dw, kw, stride_w);
  const bool known_mode = mode >= PAD_CONSTANT && mode <= PAD_CIRCULAR;
  int64_t o = 0;
  const int64_t positions = static_cast<int64_t>(oh) * ow;
  const int64_t last = p_end < 0 || p_end > positions ? positions : p_end;
  // Output positions p_begin .. last - 1 in row order.
  for (int64_t p = p_begin < 0 ? 0 : p_begin; p < last; ++p) {
    {
      const int j = static_cast<int>(p / ow), k = static_cast<int>(p % ow);
      const int s_first = k * stride_w - pad_w_l, s_last = s_first + (kw - 1) * dw;
      const bool cols_in = s_first >= 0 && s_last < wx;
      if (!kIns && kh == 1 && kw == 1 && cols_in) {
        // A 1 x 1 window inside the input: one element of every channel.
        const int r = j * stride_h - pad_h_t;
        if (r >= 0 && r < hx) {
          const T* at = src + static_cast<int64_t>(r) * iw + s_first;
          const int64_t plane = static_cast<int64_t>(ih) * iw;
          for (int c = 0; c < count; ++c) out[o + c] = at[c * plane];
          o += count;
          continue;
        }
      }
      if (!kIns && kw == 3 && dw == 1 && cols_in && s_last + 1 < wx) {
        const int r0 = j * stride_h - pad_h_t;
        if (r0 >= 0 && r0 + (kh - 1) * dh < hx) {
          // A window inside the input whose rows have an element past their
          // third: each 3-wide row is copied as four elements, one load and
          // one store, the fourth overwritten by the next row's first; the
          // window's last row is copied alone, so nothing lands past it.
          const int64_t plane = static_cast<int64_t>(ih) * iw, row_step = int64_t{dh} * iw;
          const T* at = src + static_cast<int64_t>(r0) * iw + s_first;
          for (int c = 0; c < count; ++c, at += plane) {
            const T* row = at;
            for (int y = 0; y < kh; ++y, row += row_step, o += 3) {
              if (c + 1 == count && y + 1 == kh) {
                out[o] = row[0], out[o + 1] = row[1], out[o + 2] = row[2];
              } else {
                T four[4];
                std::memcpy(four, row, sizeof(four));
                std::memcpy(out + o, four, sizeof(four));
              }
            }
          }
          continue;
        }
      }
      for (int c = 0; c < count; ++c) {
        const T* plane = src + static_cast<int64_t>(c) * ih * iw;
        const T pad_v = pad_ins[2 * c], ins_v = pad_ins[2 * c + 1];
        for (int y = 0; y < kh; ++y) {
          const int r = j * stride_h - pad_h_t + y * dh;
          const bool r_in = r >= 0 && r < hx;
          if (!kIns && r_in && cols_in) {
            const T* row = plane + static_cast<int64_t>(r) * iw + s_first;
            if (kw == 3 && dw == 1) {
              // The common 3-wide row, without the loop.
              out[o] = row[0], out[o + 1] = row[1], out[o + 2] = row[2];
            } else {
              for (int x = 0; x < kw; ++x) out[o + x] = row[static_cast<int64_t>(x) * dw];
            }
            o += kw;
            continue;
          }
          for (int x = 0; x < kw; ++x, ++o) {
            const int s = s_first + x * dw;
            const bool inside = r_in && s >= 0 && s < wx;
            int rr = r, ss = s;
            if (!inside) {
              if (!known_mode && get_atomic_cmodel_assert_enable())
                backend_assert_fail("ASSERT", "VUV7106/c_model/include/atomic_utils.h", "img2col",
                                    235, "0", nullptr);
              // Constant padding (and an unknown mode) takes the pad value.
              if (mode == PAD_CONSTANT || !known_mode) {
                out[o] = pad_v;
                continue;
              }
              rr = pad_map_coord(r, hx, mode);
              ss = pad_map_coord(s, wx, mode);
            }
            out[o] = (rr % B == 0 && ss % C == 0)
                         ? plane[static_cast<int64_t>(rr / B) * iw + ss / C]
                         : ins_v;
          }
        }
      }
    }
  }
}

}  // namespace atomic_utils_detail

// The general form for any insertion: the reference of the fast path.
template <typename T>
void img2col_general(const T* src, int count, int ih, int iw, int pad_h_t, int pad_h_b, int pad_w_l,
                     int pad_w_r, int ins_h, int ins_w, const T* pad_ins, int stride_h,
                     int stride_w, int dh, int dw, int kh, int kw, PAD_MODE mode, T* out,
                     int64_t p_begin = 0, int64_t p_end = -1) {
  atomic_utils_detail::img2col_impl<T, true>(src, count, ih, iw, pad_h_t, pad_h_b, pad_w_l, pad_w_r,
                                             ins_h, ins_w, pad_ins, stride_h, stride_w, dh, dw, kh,
                                             kw, mode, out, p_begin, p_end);
}

// Lays out, for every output position, the window the kernel sees:
// out[oh][ow][count][kh][kw]. pad_ins holds per channel the pad value then
// the insert value (the value between inserted samples). p_begin and p_end
// (row-order output positions, -1: the last) lay out a part of the windows.
template <typename T>
void img2col(const T* src, int count, int ih, int iw, int pad_h_t, int pad_h_b, int pad_w_l,
             int pad_w_r, int ins_h, int ins_w, const T* pad_ins, int stride_h, int stride_w,
             int dh, int dw, int kh, int kw, PAD_MODE mode, T* out, int64_t p_begin = 0,
             int64_t p_end = -1) {
  if (ins_h == 0 && ins_w == 0 && !cmodel_scalar_cores())
    atomic_utils_detail::img2col_impl<T, false>(src, count, ih, iw, pad_h_t, pad_h_b, pad_w_l,
                                                pad_w_r, 0, 0, pad_ins, stride_h, stride_w, dh, dw,
                                                kh, kw, mode, out, p_begin, p_end);
  else
    img2col_general<T>(src, count, ih, iw, pad_h_t, pad_h_b, pad_w_l, pad_w_r, ins_h, ins_w,
                       pad_ins, stride_h, stride_w, dh, dw, kh, kw, mode, out, p_begin, p_end);
}

// Integer core of int8 convolutions: window [oh*ow][ic*kh*kw] of 8-bit
// elements, kernel int32 [oc][ic*kh*kw], out [oc][oh*ow] of output_prec.
void conv_core_quant(const uint8_t* window, const int32_t* kernel, uint8_t* out,
                     const int16_t* bias, PREC output_prec, int ic, int oc, int oh, int ow, int kh,
                     int kw, int has_bias, int result_add, int relu, int rshift, int input_sign,
                     int bias_sign, int result_sign);
// The same, one output at a time: the reference the vectorised core is
// checked against.
void conv_core_quant_scalar(const uint8_t* window, const int32_t* kernel, uint8_t* out,
                            const int16_t* bias, PREC output_prec, int ic, int oc, int oh, int ow,
                            int kh, int kw, int has_bias, int result_add, int relu, int rshift,
                            int input_sign, int bias_sign, int result_sign);

// Float core. FP32 input: window and kernel binary32 ([oc][ic*kh*kw]).
// FP16/BFP16 input: 16-bit window; kernel grouped by 32 input channels
// ([oc][ceil(ic/32)][kh*kw][32]). out [oc][oh*ow] of output_prec.
void conv_core_float(const void* window, const void* kernel, void* out, const float* bias, int ic,
                     int oc, int oh, int ow, int kh, int kw, int result_add, PREC input_prec,
                     PREC output_prec);
// The same, one output at a time: the reference of the vectorised core.
void conv_core_float_scalar(const void* window, const void* kernel, void* out, const float* bias,
                            int ic, int oc, int oh, int ow, int kh, int kw, int result_add,
                            PREC input_prec, PREC output_prec);

#endif  // ATOMIC_UTILS_H_
