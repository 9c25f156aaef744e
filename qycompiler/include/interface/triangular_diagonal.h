// The diagonal a triangular part (tril, triu) gives the triangularize
// layer, one rule for every front end: the layer takes diagonals that cut
// the matrix (1 - m <= diagonal < m, m the larger side); one past either
// corner keeps every element (the edge diagonal does the same) or none (the
// front end writes zeros instead).
#ifndef QYCOMPILER_TRIANGULAR_DIAGONAL_H_
#define QYCOMPILER_TRIANGULAR_DIAGONAL_H_

#include <algorithm>

struct triangular_diagonal {
  bool keeps_none;  // every element is zeroed: no layer, a zero fill
  int diagonal;     // the layer's diagonal otherwise
};

inline triangular_diagonal triangular_layer_diagonal(int rows, int cols, int diagonal,
                                                     bool upper) {
  const int m = std::max(rows, cols);
  if (diagonal >= 1 - m && diagonal < m) return {false, diagonal};
  const bool keeps_all = upper == (diagonal < 1 - m);
  if (!keeps_all) return {true, 0};
  return {false, upper ? 1 - m : m - 1};
}

#endif  // QYCOMPILER_TRIANGULAR_DIAGONAL_H_
