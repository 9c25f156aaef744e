// Shape and data-movement operators of the language: joining, splitting,
// reshaping, transposing, slicing, padding, expanding and channel shuffling,
// and the two compiler markers. Each function builds its operator's builder
// on the stack and runs it once.
#ifndef QYLANG_OPS_SHAPE_H_
#define QYLANG_OPS_SHAPE_H_

#include <cstdint>
#include <vector>

#include "qylang_export.h"
#include "tensor.h"

namespace qylang {

enum PadType : int32_t { PAD_CONSTANT = 0, PAD_REFLECT = 1, PAD_SYMMETRIC = 2, PAD_EDGE = 3 };

// The fetched axes are begin_axis, begin_axis + step, ... below end_axis.
struct ShapeFetchParam {
  int begin_axis = 0;
  int end_axis = 1;
  int step = 1;
};

// Inserts ndims axes of size 1 before axis (negative counts from the end).
struct ExpandDimsParam {
  int axis;
  int ndims = 1;
};

QYLANG_API void concat(std::vector<Tensor*> tensor_i, Tensor& tensor_o, int axis);
QYLANG_API void split(const Tensor& tensor_i, std::vector<Tensor*>& tensor_o, int axis, int num,
                      std::vector<int> size);
QYLANG_API void copy(const Tensor& tensor_i, Tensor& tensor_o);

QYLANG_API void reshape(const Tensor& tensor_i, Tensor& tensor_o, std::vector<int> reshape_param);
QYLANG_API void reshape_v2(const Tensor& tensor_i, const Tensor& shape_info, Tensor& tensor_o);
QYLANG_API void permute(const Tensor& tensor_i, Tensor& tensor_o, std::vector<int> order);
QYLANG_API void squeeze(const Tensor& tensor_i, Tensor& tensor_o, std::vector<int> axis);
QYLANG_API void expand_dims(const Tensor& tensor_i, Tensor& tensor_o, const ExpandDimsParam& param);
QYLANG_API void expand(const Tensor& tensor_i, Tensor& tensor_o, Tensor& reps);
QYLANG_API void shape_fetch(const Tensor& tensor_i, Tensor& tensor_o, const ShapeFetchParam& param);

QYLANG_API void extract(const Tensor& tensor_i, Tensor& tensor_o, std::vector<int> start,
                        std::vector<int> end, std::vector<int> stride, std::vector<int> mask);
QYLANG_API void extract_v2(const Tensor& tensor_i, const Tensor& start, const Tensor& end,
                           const Tensor& stride, Tensor& tensor_o);
QYLANG_API void pad(const Tensor& tensor_i, Tensor& tensor_o, const Scalar& pad_val,
                    std::vector<int> paddings, PadType pad_mode);
QYLANG_API void pad_v2(const Tensor& tensor_i, const Tensor& paddings, Tensor& tensor_o,
                       const Scalar& pad_val, PadType pad_mode);

QYLANG_API void shuffle_channel(const Tensor& tensor_i, Tensor& tensor_o, int groups);

QYLANG_API void constdata(const Tensor& tensor);
QYLANG_API void disable_output(const Tensor& tensor);

}  // namespace qylang

#endif  // QYLANG_OPS_SHAPE_H_
