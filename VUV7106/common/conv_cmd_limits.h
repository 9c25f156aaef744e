// The stride and zero-insertion ranges of the QY7104X convolution command
// (tensor engine, task 0); the pooling and depthwise command has the same
// four-bit stride, dilation and pad fields. The command encoders check their
// operands against them, and the compiler asks them before choosing a
// layer's form, so that a stride past them is split by a kernel or refused
// and never reaches a command.
#ifndef CONV_CMD_LIMITS_H_
#define CONV_CMD_LIMITS_H_

#include <cstdint>

#include "gdma_cmd_format.h"

// The largest stride one convolution command carries.
constexpr int kConvCmdMaxStride = 15;

// Whether one convolution command can carry the stride s.
constexpr bool conv_cmd_stride_fits(int s) { return s > 0 && s <= kConvCmdMaxStride; }

// Whether a layer's stride s is past what one command carries, so that its
// kernel must split it (a stride below 1 is no stride: refused elsewhere).
constexpr bool conv_stride_past_cmd(int s) { return s > kConvCmdMaxStride; }

// Whether the compiler mends a float pooling's strides past the command (a
// pooling at a stride dividing each, then a strided pick): floor mode (a
// ceil mode counts the last window otherwise at a finer stride), not a
// global pooling, pads the command carries.
constexpr bool pool_stride_mended(int ceil_mode, int is_global, int stride_h, int stride_w,
                                  int pad_h, int pad_h_after, int pad_w, int pad_w_after);

// The largest dilation and pad one convolution command carries.
constexpr int kConvCmdMaxDilation = 15;
constexpr int kConvCmdMaxPad = 15;

constexpr bool conv_cmd_dilation_fits(int d) { return d > 0 && d <= kConvCmdMaxDilation; }
constexpr bool conv_cmd_pad_fits(int p) { return p >= 0 && p <= kConvCmdMaxPad; }

constexpr bool pool_stride_mended(int ceil_mode, int is_global, int stride_h, int stride_w,
                                  int pad_h, int pad_h_after, int pad_w, int pad_w_after) {
  return ceil_mode == 0 && is_global == 0 && stride_h > 0 && stride_w > 0 &&
         (conv_stride_past_cmd(stride_h) || conv_stride_past_cmd(stride_w)) &&
         conv_cmd_pad_fits(pad_h) && conv_cmd_pad_fits(pad_h_after) && conv_cmd_pad_fits(pad_w) &&
         conv_cmd_pad_fits(pad_w_after);
}

// Whether an axis of k taps and dilation d is past what one command carries,
// so that its kernel must split it into phases (one tap reads no dilation).
constexpr bool conv_dilation_past_cmd(int k, int d) { return k >= 2 && d > kConvCmdMaxDilation; }

// One phase of an axis split for its dilation d (stride 1): the outputs
// r, r + d, r + 2d, ... read only the inputs of one residue modulo d, every
// d-th of them, so the phase is a convolution of dilation 1 over the view of
// `rows` inputs from view index t0 (input first + t0 * d), with its own pads.
struct conv_dilation_phase {
  int first;        // the view's input element 0
  int t0, rows;     // the view elements the phase reads
  int top, bottom;  // the phase's pads
  int outs;         // its outputs
};

// Phase r of an axis of `in` inputs, pads p0 and p1, k taps and dilation d.
constexpr conv_dilation_phase conv_dilation_phase_of(int r, int in, int p0, int p1, int k, int d) {
  const int out = in + p0 + p1 - (k - 1) * d;
  conv_dilation_phase ph{0, 0, 0, 0, 0, 0};
  ph.outs = r < out ? (out - r + d - 1) / d : 0;
  const int q = r - p0;
  const int rho = ((q % d) + d) % d;
  const int j0 = (q - rho) / d;
  const int view = rho < in ? (in - rho + d - 1) / d : 0;
  const int end = j0 + ph.outs + k - 1;
  ph.first = rho;
  ph.t0 = j0 > 0 ? j0 : 0;
  ph.top = j0 < 0 ? -j0 : 0;
  ph.bottom = end > view ? end - view : 0;
  ph.rows = (end < view ? end : view) - ph.t0;
  return ph;
}

// Whether the global float kernel's phase split takes an axis: stride 1,
// and every phase with outputs reads an input and has pads a command
// carries. A dilation the command carries needs no split.
constexpr bool conv_dilation_phases_fit(int in, int p0, int p1, int k, int d, int s) {
  if (!conv_dilation_past_cmd(k, d)) return true;
  if (s != 1) return false;
  for (int r = 0; r < d; ++r) {
    const conv_dilation_phase ph = conv_dilation_phase_of(r, in, p0, p1, k, d);
    if (ph.outs == 0) continue;
    if (ph.rows <= 0 || !conv_cmd_pad_fits(ph.top) || !conv_cmd_pad_fits(ph.bottom)) return false;
  }
  return true;
}

// Whether the global kernels can move a phase of a column axis split for
// its dilation d: the view's columns lie d elements of `bytes` apart, and a
// DMA's column stride carries up to MAX_WSTRIDE_BYTE_LEN bytes.
constexpr bool conv_dilation_view_fits(int k, int d, int bytes) {
  return !conv_dilation_past_cmd(k, d) || static_cast<int64_t>(d) * bytes <= MAX_WSTRIDE_BYTE_LEN;
}

// Whether the local kernels' phase split takes a layer: stride 1 on both
// axes and one group.
constexpr bool conv_local_dilation_split_fits(int sh, int sw, int groups) {
  return sh == 1 && sw == 1 && groups == 1;
}

// The pads of the command a transposed convolution runs as: its kernel's
// reach less the layer's pad, and on the far side its output padding too.
constexpr int deconv_cmd_pad(int k, int d, int pad, int output_pad) {
  return (k - 1) * d - pad + output_pad;
}

// Whether one command can insert ins zeros between input elements: a
// transposed convolution of stride s inserts s - 1.
constexpr bool conv_cmd_insert_fits(int ins) { return ins >= 0 && ins < kConvCmdMaxStride; }

// The taps of one block along an axis of k taps whose stride does not fit:
// the largest divisor of k a command's stride carries, else 1. The block
// convolutions take it as kernel and stride over the gathered lines; the
// weight arrangers cut the kernel into blocks of the same size.
constexpr int conv_stride_block(int k) {
  for (int d = kConvCmdMaxStride; d >= 2; --d)
    if (k % d == 0) return d;
  return 1;
}

// The taps along an axis of k taps and stride s of one block of a kernel's
// arranged weights: an axis whose stride fits is cut into single taps (the
// block convolutions read it whole; the float layers refuse a kernel wider
// than 1 there).
constexpr int conv_split_block_taps(int k, int s) {
  return conv_stride_past_cmd(s) ? conv_stride_block(k) : 1;
}

// Where the arranged weights of a kernel split for its stride keep tap
// (y, x) of input channel c of output channel o: each output channel's
// blocks in turn (blocks_outermost: each block's output channels in turn),
// a block's nb runs of u input channels one after the other (FP32: runs of
// one channel), tap after tap within a run.
constexpr int64_t conv_split_weight_index(int64_t o, int64_t c, int64_t y, int64_t x, int64_t oc,
                                          int64_t kh, int64_t kw, int64_t bh, int64_t bw,
                                          int64_t nb, int64_t u, bool blocks_outermost) {
  const int64_t blocks = (kh / bh) * (kw / bw);
  const int64_t b = (y / bh) * (kw / bw) + x / bw;
  const int64_t block = blocks_outermost ? b * oc + o : o * blocks + b;
  return (block * nb + c / u) * bh * bw * u + ((y % bh) * bw + x % bw) * u + c % u;
}

#endif  // CONV_CMD_LIMITS_H_
