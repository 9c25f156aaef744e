// The two convolution schemes the float and 8-bit local kernels share: the
// kernel unfold (few input channels: kernel taps moved into channels by a
// depthwise step with one-hot kernels) and the dilation split (dilations the
// engine cannot encode: one ordinary convolution per phase).
#ifndef CONV_LOCAL_SCHEMES_H_
#define CONV_LOCAL_SCHEMES_H_

#include <cstdint>

#include "local_kernel_frame.h"

// Geometry of a kernel unfold: the depthwise step and the convolution left.
struct ConvUnfoldPlan {
  dim2 kernel, stride, dilation;  // depthwise step
  padding_t pad;
  int h, w;                                      // unfolded extents
  dim2 rest_kernel, rest_stride, rest_dilation;  // remaining convolution
  padding_t rest_pad;
  int K;  // taps folded into channels
};

// Output extents over the whole local slice: the unfold reads all of it,
// whatever the slice's unused rows and columns.
void conv_unfold_out_extents(const dim4* ishape, const dim2* kernel, const dim2* stride,
                             const dim2* dilation, const padding_t* pad, int* oh, int* ow);

// Mode bit 1 folds rows, bit 2 columns; oh and ow are the layer's output
// extents over the whole local slice.
ConvUnfoldPlan conv_unfold_plan(int mode, const dim4* ishape, const dim2* kernel,
                                const dim2* stride, const dim2* dilation, const padding_t* pad,
                                int oh, int ow);

// Channel ci of src fills channels ci*K .. ci*K+K-1 of dst (dst may be src:
// channels are visited from the last, so none is overwritten unread).
void conv_unfold_replicate(uint32_t dst, uint32_t src, const dim4* ishape, int K,
                           data_type_t dtype);

// Per-channel (pad, insert) pairs of ic input channels (compact, channel ci
// on NPU ci) copied so that unfolded channel ci*K + k holds the pair of ci.
void conv_unfold_pads(uint32_t dst, uint32_t pads, int ic, int K, data_type_t dtype);

// The (pad, insert) pairs of input channels first .. first + count - 1 of a
// per-channel pad tensor (compact, channel x on NPU x mod 64 in row x / 64)
// copied to dst in the same compact form from NPU 0: 2 elements per channel
// row, so count channels take ceil(count / 64) pairs per lane. dst and
// scratch (one pair per lane, overwritten) are 64-byte aligned.
void conv_group_pads(uint32_t dst, uint32_t pads, int first, int count, data_type_t dtype,
                     uint32_t scratch);

// One-hot kernels selecting tap k on NPU ci*K + k, laid out from index_addr
// (tap index, ones vector at the next 64 bytes, kernels 64 bytes later);
// returns the kernels' address. one_bits is 1 in kernel_dtype.
uint32_t conv_unfold_kernels(uint32_t index_addr, int ic, int K, data_type_t kernel_dtype,
                             uint32_t one_bits);

// One phase of a dilation split, gathered and ready to be convolved.
struct ConvPhase {
  uint32_t in, out;     // gathered phase input; scratch for its result
  dim4 shape;           // gathered phase (n, c, rows, columns)
  padding_t pad;        // the phase's own pads on split axes, the layer's elsewhere
  dim2 dilation;        // 1 on split axes, the layer's elsewhere
  dim4 out_shape;       // (n, oc, phase rows, phase columns)
  uint32_t dst;         // the phase's first output element
  dim4 scatter_stride;  // output strides with the split axes' strides times D
};

// Calls phase_fn once for every phase with real input and output; the
// callback convolves, finishes and scatters the phase. The output strides
// are those of out_dtype's aligned layout. func names the checks' function.
template <typename PhaseFn>
void conv_dilation_split(const char* func, uint32_t input_addr, uint32_t output_addr,
                         uint32_t buffer_addr, const dim4* ishape, int groups, int oc,
                         const dim2* kernel, const dim2* stride, const dim2* dilation,
                         const padding_t* pad, const int* unused, data_type_t input_dtype,
                         data_type_t out_dtype, int oh, int ow, PhaseFn&& phase_fn);

// ---- implementation of the template ----

struct ConvAxisPhase {
  int real;   // real elements of the phase
  int first;  // its first real element, relative to the first read element
  int pad_begin, pad_end;
};

ConvAxisPhase conv_axis_phase(int i, int D, int E, int P0, int P1);
void conv_dilation_split_check(const char* func, const dim2* stride, int groups);

template <typename PhaseFn>
void conv_dilation_split(const char* func, uint32_t input_addr, uint32_t output_addr,
                         uint32_t buffer_addr, const dim4* ishape, int groups, int oc,
                         const dim2* kernel, const dim2* stride, const dim2* dilation,
                         const padding_t* pad, const int* unused, data_type_t input_dtype,
                         data_type_t out_dtype, int oh, int ow, PhaseFn&& phase_fn) {
  conv_dilation_split_check(func, stride, groups);
  constexpr int kNpuNum = 64;
  const bool split_h = kernel->h >= 2 && dilation->h >= 16;
  const bool split_w = kernel->w >= 2 && dilation->w >= 16;
  const int Dh = split_h ? dilation->h : 1, Dw = split_w ? dilation->w : 1;
  const dim2 phase_dilation{split_h ? 1 : dilation->h, split_w ? 1 : dilation->w};
  const int hh = ishape->h - unused[0] - unused[1], ww = ishape->w - unused[2] - unused[3];
  const int isize = tpu_data_type_size(input_dtype), osize = tpu_data_type_size(out_dtype);
  const int n = ishape->n, c = ishape->c;

  dim4 gather_stride;
  tpu_aligned_stride(&gather_stride, 0, ishape, input_dtype);
  gather_stride.h *= Dh;
  gather_stride.w *= Dw;
  const dim4 oshape{n, oc, oh, ow};
  dim4 scatter_stride;
  tpu_aligned_stride(&scatter_stride, tpu_npu_index(output_addr), &oshape, out_dtype);
  scatter_stride.h *= Dh;
  scatter_stride.w *= Dw;

  const int phase_size = (hh + Dh - 1) / Dh * ((ww + Dw - 1) / Dw);
  const int eu = tpu_eu_num(input_dtype);
  const uint32_t phase_out =
      buffer_addr + static_cast<uint32_t>(n) *
                        ((tpu_npu_index(buffer_addr) + c + kNpuNum - 1) / kNpuNum) *
                        ((phase_size + eu - 1) / eu * eu) * 4;
  const int kh_ext = (kernel->h - 1) * phase_dilation.h + 1;
  const int kw_ext = (kernel->w - 1) * phase_dilation.w + 1;
  for (int i = 0; i < Dh; ++i) {
    const ConvAxisPhase ph = conv_axis_phase(i, Dh, hh, pad->top, pad->bottom);
    for (int j = 0; j < Dw; ++j) {
      const ConvAxisPhase pw = conv_axis_phase(j, Dw, ww, pad->left, pad->right);
      const int oh_p = ph.pad_begin + ph.real + ph.pad_end - kh_ext + 1;
      const int ow_p = pw.pad_begin + pw.real + pw.pad_end - kw_ext + 1;
      // A phase with no real element or no output adds nothing.
      if (ph.real <= 0 || pw.real <= 0 || oh_p <= 0 || ow_p <= 0) continue;
      ConvPhase p;
      p.in = buffer_addr;
      p.out = phase_out;
      p.shape = dim4{n, c, ph.real, pw.real};
      const uint32_t src =
          input_addr + static_cast<uint32_t>(
                           ((unused[0] + ph.first) * ishape->w + unused[2] + pw.first) * isize);
      tpu_bdc_cpy(p.in, src, &p.shape, nullptr, &gather_stride, input_dtype);
      p.pad = padding_t{ph.pad_begin, ph.pad_end, pw.pad_begin, pw.pad_end};
      p.dilation = phase_dilation;
      p.out_shape = dim4{n, oc, oh_p, ow_p};
      p.dst = output_addr + static_cast<uint32_t>((i * ow + j) * osize);
      p.scatter_stride = scatter_stride;
      phase_fn(static_cast<const ConvPhase&>(p));
    }
  }
}

#endif  // CONV_LOCAL_SCHEMES_H_
