/*
 * Copies the data elements whose mask value is nonzero into a one-axis output, broadcasting the
 * two inputs against each other from their last axes. The number of hits is known only once the
 * mask has been read, so reshape() sizes the output for keeping every element and compute()
 * shrinks it afterwards. masked_select() depends on pre_build() for compatible axes and on
 * reshape() for its loop bound.
 */
#include "masked_select_builder.h"

#include <climits>

#include "data_info.h"
#include "element_width.h"
#include "qycompiler_if_unified_datatype.h"

namespace qylang {

MaskedSelectBuilder::MaskedSelectBuilder(const std::vector<const Tensor*>& inputs,
                                         std::vector<Tensor*>& outputs)
    : IRBuilder(inputs, outputs) {}

void MaskedSelectBuilder::pre_build() {
  QYLANG_CHECK_EQ(static_cast<int>(inputs_.size()), 2);
  QYLANG_CHECK_EQ(static_cast<int>(outputs_.size()), 1);
  const Tensor& data = *inputs_[0];
  const Tensor& mask = *inputs_[1];
  QYLANG_CHECK(data.get_dtype() == outputs_[0]->get_dtype());
  // With no empty operand every axis is at least 1, so the % by axis sizes in masked_select()
  // cannot divide by zero.
  QYLANG_CHECK_GT(data.count(), 0);
  QYLANG_CHECK_GT(mask.count(), 0);
  for (int i = data.num_axes() - 1, j = mask.num_axes() - 1; i >= 0 && j >= 0; --i, --j) {
    const int in_dim = data.shape(i);
    const int mask_dim = mask.shape(j);
    QYLANG_CHECK(in_dim == mask_dim || in_dim == 1 || mask_dim == 1);
  }
}

void MaskedSelectBuilder::reshape() {
  const Tensor& data = *inputs_[0];
  const Tensor& mask = *inputs_[1];
  int64 n = 1;
  int i = data.num_axes() - 1, j = mask.num_axes() - 1;
  for (; i >= 0 && j >= 0; --i, --j) {
    const int d = data.shape(i), m = mask.shape(j);
    // An axis of 1 takes the other operand's size. Data [2, 1] with mask [3] gives 3 here, then 2
    // from the data's leftover axis, so n = 6.
    n *= d == m ? d : (d == 1 ? m : d);
  }
  for (; i >= 0; --i) n *= data.shape(i);
  for (; j >= 0; --j) n *= mask.shape(j);
  // The output's one axis holds the count as an int.
  QYLANG_CHECK_LE(n, INT_MAX);
  outputs_[0]->reshape(std::vector<int>{static_cast<int>(n)});
}

template <typename T, typename M>
int64 MaskedSelectBuilder::masked_select() {
  const Tensor& data = *inputs_[0];
  const Tensor& mask = *inputs_[1];
  Tensor& out = *outputs_[0];
  const T* src = static_cast<const T*>(data.get_memdata()->data());
  const M* msk = static_cast<const M*>(mask.get_memdata()->data());
  T* dst = static_cast<T*>(out.get_memdata()->data());
  const int D = qylang_max(data.num_axes(), mask.num_axes());
  // Leading axes that one operand lacks stay 1; c % 1 is then 0 and the operand repeats along
  // them.
  std::vector<int64> bshape(static_cast<size_t>(D), 1), dshape(bshape), mshape(bshape);
  int k = D - 1;
  int i = data.num_axes() - 1, j = mask.num_axes() - 1;
  for (; i >= 0 && j >= 0; --i, --j, --k) {
    dshape[k] = data.shape(i);
    mshape[k] = mask.shape(j);
    bshape[k] = qylang_max(dshape[k], mshape[k]);
  }
  for (; i >= 0; --i, --k) bshape[k] = dshape[k] = data.shape(i);
  for (; j >= 0; --j, --k) bshape[k] = mshape[k] = mask.shape(j);
  std::vector<int64> bstride(static_cast<size_t>(D), 1), dstride(bstride), mstride(bstride);
  for (int a = D - 2; a >= 0; --a) {
    bstride[a] = bstride[a + 1] * bshape[a + 1];
    dstride[a] = dstride[a + 1] * dshape[a + 1];
    mstride[a] = mstride[a + 1] * mshape[a + 1];
  }
  int64 selected = 0;
  for (int64 p = 0; p < out.count(); ++p) {
    int64 r = p, doff = 0, moff = 0;
    // Splits p into broadcast coordinates and folds them into each operand. For data [2, 1] and
    // mask [3], p = 4 is coordinate (1, 1), which reads src[1] and msk[1].
    for (int a = 0; a < D; ++a) {
      const int64 c = r / bstride[a];
      r %= bstride[a];
      doff += (c % dshape[a]) * dstride[a];
      moff += (c % mshape[a]) * mstride[a];
    }
    if (msk[moff] != 0) dst[selected++] = src[doff];
  }
  return selected;
}

void MaskedSelectBuilder::compute() {
  int64 selected = 0;
  // Only the element size picks the types, as data is copied unchanged and the mask is just
  // compared with zero.
  with_element_width(Tensor::get_dtype_size(inputs_[0]->get_dtype()), [&](auto t) {
    with_element_width(Tensor::get_dtype_size(inputs_[1]->get_dtype()),
                       [&](auto m) { selected = masked_select<decltype(t), decltype(m)>(); });
  });
  Tensor& out = *outputs_[0];
  // The hits cannot outnumber the elements reshape() allowed for, so the count fits an int; no
  // hits give an axis of 0.
  if (out.count() != selected) out.reshape(std::vector<int>{static_cast<int>(selected)});
}

void MaskedSelectBuilder::build_for_npu() {
  qycompiler::DataInfo data = describe_tensor(*inputs_[0]);
  qycompiler::DataInfo mask = describe_tensor(*inputs_[1]);
  qycompiler::DataInfo out = describe_tensor(*outputs_[0]);
  add_masked_select_layer_unified(p_qycompiler, &data, &mask, &out, false);
}

void masked_select(const Tensor& tensor_i, const Tensor& mask, Tensor& tensor_o) {
  std::vector<const Tensor*> inputs{&tensor_i, &mask};
  std::vector<Tensor*> outputs{&tensor_o};
  MaskedSelectBuilder builder(inputs, outputs);
  builder.build();
}

}  // namespace qylang
