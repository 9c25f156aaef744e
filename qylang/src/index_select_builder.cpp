/*
 * Copies chosen slices of a tensor along one axis, in the order given by an INT32 index; an entry
 * may repeat, which repeats its slice. pre_build validates the axis and the types, on which
 * reshape and both execution paths depend. compute checks the index values and then walks the
 * output recursively, while build_for_npu hands descriptions of the tensors to a compiler layer
 * without reading the index.
 */
#include "index_select_builder.h"

#include "data_info.h"
#include "element_width.h"
#include "ops_elementwise.h"
#include "qycompiler_if_unified_datatype.h"

namespace qylang {

IndexSelectBuilder::IndexSelectBuilder(const std::vector<const Tensor*>& inputs,
                                       std::vector<Tensor*>& outputs, int dim)
    : IRBuilder(inputs, outputs), dim_(dim) {}

void IndexSelectBuilder::pre_build() {
  QYLANG_CHECK_EQ(static_cast<int>(inputs_.size()), 2);
  QYLANG_CHECK_EQ(static_cast<int>(outputs_.size()), 1);
  const Tensor& in = *inputs_[0];
  const Tensor& index = *inputs_[1];
  // The host walk reads only inside the input and the index.
  if (dim_ < 0 || dim_ >= in.num_axes()) {
    QYLANG_FATAL("index_select: dim %d is outside the input's %d axes\n", dim_, in.num_axes());
  }
  if (index.get_dtype() != INT32) {
    QYLANG_FATAL("index_select: the index is %s; it must be INT32\n",
                 dtype_name(index.get_dtype()));
  }
  QYLANG_CHECK_GE(index.num_axes(), 1);
  // compute reads shape(0) entries of the index, whatever its other axes are. An index of shape
  // [3, 0] has no elements and is stopped here.
  QYLANG_CHECK_LE(index.shape(0), index.count());
  const DataType in_type = in.get_dtype();
  if (in_type == DOUBLE || in_type == UNKNOW_TYPE) {
    QYLANG_FATAL("index_select: %s data is not supported\n", dtype_name(in_type));
  }
  const DataType out = outputs_[0]->get_dtype();
  if (out != in_type) {
    QYLANG_FATAL("index_select: a %s input needs a %s output, not %s\n", dtype_name(in_type),
                 dtype_name(in_type), dtype_name(out));
  }
}

void IndexSelectBuilder::reshape() {
  std::vector<int> shape = inputs_[0]->shape();
  // Only the selected axis changes length. pre_build has already confirmed that dim_ is within the
  // shape.
  shape[static_cast<size_t>(dim_)] = inputs_[1]->shape(0);
  outputs_[0]->reshape(shape);
}

// Each level handles one axis and extends both flat row-major offsets. For a 2 x 3 input, axis 1
// and index {2, 0}, output (1, 0) has input offset 1 * 3 + 2 = 5 and output offset 1 * 2 + 0 = 2,
// so out[2] = in[5].
template <typename T>
void IndexSelectBuilder::index_select(const T* in_addr, const int* index_addr, T* out_addr,
                                      const int* input_shape, int input_axes, int select_dim,
                                      int index_length, int64 in_idx, int64 out_idx, int loop_idx) {
  if (loop_idx == input_axes) {
    out_addr[out_idx] = in_addr[in_idx];
    return;
  }
  const bool selected = loop_idx == select_dim;
  const int len = selected ? index_length : input_shape[loop_idx];
  for (int i = 0; i < len; ++i) {
    const int in_coord = selected ? index_addr[i] : i;
    index_select<T>(in_addr, index_addr, out_addr, input_shape, input_axes, select_dim,
                    index_length, in_idx * input_shape[loop_idx] + in_coord, out_idx * len + i,
                    loop_idx + 1);
  }
}

void IndexSelectBuilder::compute() {
  const Tensor& in = *inputs_[0];
  const Tensor& index = *inputs_[1];
  const int length = index.shape(0);
  const int* idx = static_cast<const int*>(index.get_memdata()->data());
  const int extent = in.shape(dim_);
  // All entries are checked before the walk, which uses them as coordinates without a test;
  // negative entries are rejected, not counted from the end.
  for (int i = 0; i < length; ++i) {
    if (idx[i] < 0 || idx[i] >= extent) {
      QYLANG_FATAL("index_select: index %d is %d, outside 0 .. %d of axis %d\n", i, idx[i],
                   extent - 1, dim_);
    }
  }
  const std::vector<int> shape = in.shape();
  const void* src = in.get_memdata()->data();
  void* dst = outputs_[0]->get_memdata()->data();
  // Elements are moved as plain values of equal width, so types of the same size share one copy
  // routine.
  with_element_width(in.get_dtype_size(), [&](auto e) {
    using T = decltype(e);
    index_select<T>(static_cast<const T*>(src), idx, static_cast<T*>(dst), shape.data(),
                    in.num_axes(), dim_, length, 0, 0, 0);
  });
}

void IndexSelectBuilder::build_for_npu() {
  add_index_select_layer_unified(p_qycompiler, dim_, describe_tensor(*inputs_[0]),
                                 describe_tensor(*outputs_[0]), describe_tensor(*inputs_[1]));
}

void index_select(const Tensor& tensor_i, int dim, const Tensor& index, Tensor& tensor_o) {
  std::vector<const Tensor*> inputs{&tensor_i, &index};
  std::vector<Tensor*> outputs{&tensor_o};
  IndexSelectBuilder builder(inputs, outputs, dim);
  builder.build();
}

}  // namespace qylang
