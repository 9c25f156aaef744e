#include "sort_builder.h"

#include <algorithm>
#include <cstdint>
#include <numeric>

#include "data_info.h"
#include "key_order.h"
#include "ops_elementwise.h"
#include "qycompiler_if_unified_datatype.h"
#include "qylog.h"

namespace qylang {

SortBuilder::SortBuilder(const std::vector<const Tensor*>& inputs, std::vector<Tensor*>& outputs,
                         SortType mode, int dim, bool stable, bool descending)
    : IRBuilder(inputs, outputs),
      mode_(mode),
      dim_(dim),
      stable_(stable),
      descending_(descending) {}

void SortBuilder::pre_build() {
  QYLANG_CHECK_EQ((int)this->inputs_.size(), 1);
  const DataType index_dtype = outputs_.empty() ? UNKNOW_TYPE : outputs_[0]->get_dtype();
  QYLANG_CHECK(index_dtype == INT32);
  if (mode_ == SORT) {
    QYLANG_CHECK_EQ((int)this->outputs_.size(), 2);
    QYLANG_CHECK_OP_TEXT(this->outputs_[1]->get_dtype(), "this->outputs_[1]->get_dtype()", ==,
                         FLOAT32, "FLOAT32");
  } else {
    QYLANG_CHECK_EQ((int)this->outputs_.size(), 1);
  }
  for (const Tensor* t : outputs_) {
    if (!t->shape().empty()) {
      QYLOG_TAG("QYLang", 3) << "No need to specify output tensor shape.";
      break;
    }
  }
  const Tensor& in = *inputs_[0];
  const int rank = in.num_axes();
  if (dim_ < 0 || dim_ >= rank) {
    QYLANG_FATAL("sort: axis %d is outside [0, %d)\n", dim_, rank);
  }
  // The reference reads float keys or one byte per key.
  const DataType t = in.get_dtype();
  if (t != FLOAT32 && t != INT8 && t != UINT8) {
    QYLANG_FATAL("sort: a %s input; FLOAT32, INT8 and UINT8 are sorted\n", dtype_name(t));
  }
}

void SortBuilder::reshape() {
  for (Tensor* t : outputs_) t->reshape(inputs_[0]->shape());
}

// Keys of type T (float or signed byte); the values output gets each
// element's own value as a float.
template <typename T>
void SortBuilder::compute() {
  const Tensor& in = *inputs_[0];
  const T* keys = static_cast<const T*>(in.get_memdata()->data());
  const std::vector<int>& s = in.shape();
  const int64 n = s[dim_];
  const int64 inner = in.count(dim_ + 1);
  const int64 outer = in.count(0, dim_);
  int32* index = static_cast<int32*>(outputs_[0]->get_memdata()->data());
  float* values = mode_ == SORT ? static_cast<float*>(outputs_[1]->get_memdata()->data()) : nullptr;
  const bool as_unsigned = in.get_dtype() == UINT8;
  std::vector<int32> perm(static_cast<size_t>(n));
  for (int64 a = 0; a < outer; ++a) {
    for (int64 b = 0; b < inner; ++b) {
      const int64 base = a * n * inner + b;
      std::iota(perm.begin(), perm.end(), 0);
      auto before = [&](int32 p, int32 q) {
        return key_before(keys[base + p * inner], keys[base + q * inner], descending_);
      };
      if (stable_) {
        std::stable_sort(perm.begin(), perm.end(), before);
      } else {
        std::sort(perm.begin(), perm.end(), before);
      }
      for (int64 l = 0; l < n; ++l) {
        const int64 from = base + perm[static_cast<size_t>(l)] * inner;
        index[base + l * inner] = perm[static_cast<size_t>(l)];
        if (values) {
          values[base + l * inner] = as_unsigned
                                         ? static_cast<float>(static_cast<uint8_t>(keys[from]))
                                         : static_cast<float>(keys[from]);
        }
      }
    }
  }
}

void SortBuilder::compute() {
  if (inputs_[0]->get_dtype() == FLOAT32) {
    compute<float>();
  } else {
    compute<int8_t>();
  }
}

void SortBuilder::build_for_npu() {
  if (mode_ == SORT) {
    add_sort_layer_unified(p_qycompiler, dim_, stable_, descending_, false,
                           describe_tensor(*inputs_[0]), describe_tensor(*outputs_[0]),
                           describe_tensor(*outputs_[1]));
  } else {
    add_argsort_layer_unified(p_qycompiler, dim_, stable_, descending_,
                              describe_tensor(*inputs_[0]), describe_tensor(*outputs_[0]));
  }
}

}  // namespace qylang
