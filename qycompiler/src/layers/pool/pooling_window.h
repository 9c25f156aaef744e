// The window arithmetic of one pooling axis as layer grouping sees it,
// shared by the 2-D and 3-D pooling classes.
#ifndef QYCOMPILER_LAYERS_POOLING_WINDOW_H_
#define QYCOMPILER_LAYERS_POOLING_WINDOW_H_

namespace qycompiler {

struct pooling_axis {
  int k;
  int stride;
  int pad;
  int pad_after;

  // Input rows that n output rows read; unlike the convolution, no maximum
  // with the stride.
  int slice(int n) const { return k + (n - 1) * stride; }
  int index(int o) const { return o * stride - pad; }
  int kernel(int n) const { return k + (n - 1) * stride; }
  int stride_of(int s) const { return s * stride; }
  int up_pad(int p) const { return pad + p * stride; }
  int down_pad(int p) const { return pad_after + p * stride; }
  // Output rows of h input rows, with the extra window kept only when it
  // starts inside the input plus the leading padding.
  int forward(int h) const {
    const int total = h + pad + pad_after;
    if (total < k) return 0;
    const int rows = (total - k) / stride + 1;
    return (total - k) % stride != 0 && rows * stride < pad + h ? rows + 1 : rows;
  }
};

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_POOLING_WINDOW_H_
