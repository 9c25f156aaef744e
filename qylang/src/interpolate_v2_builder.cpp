#include "interpolate_v2_builder.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "ops_elementwise.h"

namespace qylang {

InterpolateV2Builder::InterpolateV2Builder(const std::vector<const Tensor*>& inputs,
                                           std::vector<Tensor*>& outputs, std::vector<int> size,
                                           std::vector<int> multiplier, std::vector<int> shift,
                                           const InterpolateV2Param& param)
    : IRBuilder(inputs, outputs),
      size_(std::move(size)),
      multiplier_(std::move(multiplier)),
      shift_(std::move(shift)),
      p_param_(param) {
  // Only entries that exist are read; pre_build refuses what is missing.
  if (inputs.empty() || inputs[0]->num_axes() < 4 || size_.size() != 2) return;
  const int ih = inputs[0]->shape(2), iw = inputs[0]->shape(3);
  if (p_param_.mode != 0) {
    scale_h = static_cast<float>(ih) / static_cast<float>(size_[0]);
    scale_w = static_cast<float>(iw) / static_cast<float>(size_[1]);
  } else if (multiplier_.empty() && shift_.size() >= 2 && size_[0] > 0 && size_[1] > 0) {
    const int in[2] = {ih, iw};
    for (int k = 0; k < 2; ++k) {
      const int s = shift_[static_cast<size_t>(k)];
      if (s < 0 || s > 31) return;
      const int64_t m = (static_cast<int64_t>(in[k]) << s) / size_[static_cast<size_t>(k)] + 1;
      if (m > INT32_MAX) return;
      multiplier_.push_back(static_cast<int>(m));
    }
  }
}

void InterpolateV2Builder::pre_build() {
  QYLANG_CHECK(!size_.empty());
  QYLANG_CHECK(size_.size() == 2);
  QYLANG_CHECK(multiplier_.empty() || multiplier_.size() == 2);
  QYLANG_CHECK_EQ(inputs_[0]->num_axes(), 4);
  QYLANG_CHECK_EQ(inputs_[0]->get_dtype(), outputs_[0]->get_dtype());
  QYLANG_CHECK_EQ(inputs_[0]->get_dtype(), UINT8);
  if (p_param_.mode != 0) return;
  // The fixed-point mapping needs both shifts and 32-bit products.
  if (shift_.size() < 2) {
    QYLANG_FATAL("interpolate_v2: mode 0 needs two shifts, %d given\n",
                 static_cast<int>(shift_.size()));
  }
  if (multiplier_.size() != 2) {
    QYLANG_FATAL("interpolate_v2: no multipliers for the size %dx%d and shifts %d, %d\n", size_[0],
                 size_[1], shift_[0], shift_[1]);
  }
  for (int k = 0; k < 2; ++k) {
    const int s = shift_[static_cast<size_t>(k)];
    // A negative index would be read before the first row or column.
    if (multiplier_[static_cast<size_t>(k)] < 0) {
      QYLANG_FATAL("interpolate_v2: multiplier %d is negative\n",
                   multiplier_[static_cast<size_t>(k)]);
    }
    const int64_t last = std::max(size_[static_cast<size_t>(k)] - 1, 0);
    const int64_t product = static_cast<int64_t>(multiplier_[static_cast<size_t>(k)]) * last;
    if (s < 0 || s > 31 || product > INT32_MAX) {
      QYLANG_FATAL("interpolate_v2: multiplier %d times index %lld with shift %d leaves 32 bits\n",
                   multiplier_[static_cast<size_t>(k)], static_cast<long long>(last), s);
    }
  }
}

void InterpolateV2Builder::reshape() {
  std::vector<int> shape = inputs_[0]->shape();
  shape[2] = size_[0];
  shape[3] = size_[1];
  outputs_[0]->reshape(shape);
}

int InterpolateV2Builder::source_index(int i, int axis, int len) const {
  if (p_param_.mode == 0) {
    const int32_t p = multiplier_[static_cast<size_t>(axis)] * i;
    return std::min(p >> shift_[static_cast<size_t>(axis)], len - 1);
  }
  const float scale = axis == 0 ? scale_h : scale_w;
  return std::min(static_cast<int>(floorf(static_cast<float>(i) * scale)), len - 1);
}

void InterpolateV2Builder::compute() {
  // Only the nearest form has a reference; anything else would leave the
  // output unwritten.
  if (p_param_.method != NEAREST) {
    QYLANG_FATAL("interpolate_v2: only the nearest method is computed, not method %d\n",
                 static_cast<int>(p_param_.method));
  }
  const Tensor& in = *inputs_[0];
  Tensor& out = *outputs_[0];
  const uint8_t* x = static_cast<const uint8_t*>(in.get_memdata()->data());
  uint8_t* y = static_cast<uint8_t*>(out.get_memdata()->data());
  const int IH = in.shape(2), IW = in.shape(3), OH = out.shape(2), OW = out.shape(3);
  const int64 planes = static_cast<int64>(in.shape(0)) * in.shape(1);
  for (int i = 0; i < OH; ++i) {
    const int r = source_index(i, 0, IH);
    for (int j = 0; j < OW; ++j) {
      const int c = source_index(j, 1, IW);
      for (int64 k = 0; k < planes; ++k) {
        y[k * OH * OW + static_cast<int64>(i) * OW + j] =
            x[k * IH * IW + static_cast<int64>(r) * IW + c];
      }
    }
  }
}

void InterpolateV2Builder::build_for_npu() {
  // Left out, the compiled net would lack the producer of the output.
  QYLANG_FATAL("interpolate_v2: there is no compiled form of this resize\n");
}

void interpolate_v2(const Tensor& tensor_i, Tensor& tensor_o, std::vector<int> size,
                    std::vector<int> multiplier, std::vector<int> shift,
                    const InterpolateV2Param& param) {
  std::vector<const Tensor*> inputs{&tensor_i};
  std::vector<Tensor*> outputs{&tensor_o};
  InterpolateV2Builder builder(inputs, outputs, std::move(size), std::move(multiplier),
                               std::move(shift), param);
  builder.build();
}

}  // namespace qylang
