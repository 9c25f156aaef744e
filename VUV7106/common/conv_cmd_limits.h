// The stride and zero-insertion ranges of the QY7104X convolution command
// (tensor engine, task 0). The command encoder checks its operands against
// them, and the compiler asks them before choosing a layer's form, so that a
// stride past them is split by a kernel or refused and never reaches a
// command.
#ifndef CONV_CMD_LIMITS_H_
#define CONV_CMD_LIMITS_H_

#include <cstdint>

// The largest stride one convolution command carries.
constexpr int kConvCmdMaxStride = 15;

// Whether one convolution command can carry the stride s.
constexpr bool conv_cmd_stride_fits(int s) { return s > 0 && s <= kConvCmdMaxStride; }

// Whether a layer's stride s is past what one command carries, so that its
// kernel must split it (a stride below 1 is no stride: refused elsewhere).
constexpr bool conv_stride_past_cmd(int s) { return s > kConvCmdMaxStride; }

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
