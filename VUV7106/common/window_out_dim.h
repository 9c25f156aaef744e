// Output extent of a window over one dimension, as the convolution, pooling
// and depthwise units count it: the encoders check a command's output shape
// with it and the simulators lay out their windows by it.
#ifndef WINDOW_OUT_DIM_H_
#define WINDOW_OUT_DIM_H_

// Output extent of one dimension: input with insertions, padded, under a
// dilated kernel and a stride (signed division toward zero).
inline int img2col_out_dim(int in, int ins, int pad0, int pad1, int d, int k, int stride) {
  const int extended = (in - 1) * (ins + 1) + 1;
  return (pad0 + pad1 + extended - 1 - d * (k - 1)) / stride + 1;
}

#endif  // WINDOW_OUT_DIM_H_
