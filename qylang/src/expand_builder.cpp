#include "expand_builder.h"

#include <cstring>

#include "data_info.h"
#include "ops_elementwise.h"
#include "qycompiler_if_unified_datatype.h"
#include "session.h"

namespace qylang {

// The factors come from the two shapes, the input aligned to the output's
// last axes; the reps tensor, when there is one, bounds each input axis.
ExpandBuilder::ExpandBuilder(const std::vector<const Tensor*>& inputs,
                             std::vector<Tensor*>& outputs, int type)
    : IRBuilder(inputs, outputs), type_(type) {
  if (inputs.empty() || outputs.size() != 1) return;  // refused by pre_build
  const Tensor& in = *inputs[0];
  const Tensor& out = *outputs[0];
  const int n = in.num_axes();
  const int m = out.num_axes();
  if (m == 0 && n > 0) QYLANG_FATAL("expand: the output has no shape; give it the target shape\n");
  if (m < n) QYLANG_FATAL("expand: the output has %d axes, fewer than the input's %d\n", m, n);
  if (inputs.size() == 2) {
    const Tensor& reps = *inputs[1];
    if (reps.get_dtype() != INT32) {
      QYLANG_FATAL("expand: the reps tensor is %s; it must be INT32\n",
                   dtype_name(reps.get_dtype()));
    }
    if (reps.count() < n) {
      QYLANG_FATAL("expand: the reps tensor holds %lld values for %d input axes\n", reps.count(),
                   n);
    }
    const int32* r = static_cast<const int32*>(reps.get_memdata()->data());
    for (int i = 0; i < n; ++i) {
      if (out.shape()[i] < r[i]) QYLANG_FATAL("input shape must <= output shape!\n\n");
    }
  }
  for (int i = 0; i < m; ++i) {
    const int s = i < m - n ? 1 : in.shape()[i - (m - n)];
    const int o = out.shape()[i];
    if (s == 0 ? o != 0 : o % s != 0) {
      QYLANG_FATAL("expand: output axis %d of extent %d is not a multiple of the input's %d\n", i,
                   o, s);
    }
    tile_.push_back(s == 0 ? 1 : o / s);
  }
}

void ExpandBuilder::pre_build() {
  QYLANG_CHECK_LE(inputs_[0]->num_axes(), 8);
  QYLANG_CHECK_GE(outputs_[0]->num_axes(), inputs_[0]->num_axes());
  QYLANG_CHECK_LE((int)inputs_.size(), 2);
  QYLANG_CHECK_EQ((int)outputs_.size(), 1);
}

void ExpandBuilder::reshape() {}

void ExpandBuilder::compute() {
  const Tensor& in = *inputs_[0];
  Tensor& out = *outputs_[0];
  const int m = out.num_axes();
  const int n = in.num_axes();
  const int64 e = Tensor::get_dtype_size(in.get_dtype());
  std::vector<int> s(static_cast<size_t>(m), 1);
  for (int i = 0; i < n; ++i) s[m - n + i] = in.shape()[i];
  const char* src = static_cast<const char*>(in.get_memdata()->data());
  char* dst = static_cast<char*>(out.get_memdata()->data());
  const int64 count = out.count();
  std::vector<int> q(static_cast<size_t>(m), 0);
  for (int64 o = 0; o < count; ++o) {
    int64 rest = o;
    for (int d = m - 1; d >= 0; --d) {
      q[d] = static_cast<int>(rest % out.shape()[d]);
      rest /= out.shape()[d];
    }
    int64 from = 0;
    for (int d = 0; d < m; ++d) from = from * s[d] + q[d] % s[d];
    memcpy(dst + o * e, src + from * e, static_cast<size_t>(e));
  }
}

void ExpandBuilder::build_for_npu() {
  char* shape_name = inputs_.size() > 1 ? const_cast<char*>(inputs_[1]->name().c_str()) : nullptr;
  add_expand_layer_unified(p_qycompiler, 0, shape_name, type_, describe_tensor(*inputs_[0]),
                           describe_tensor(*outputs_[0]));
}

}  // namespace qylang
