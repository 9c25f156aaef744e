/*
 * Scales each axis of a tensor by its own count, tiling the whole block for type 0 or repeating
 * elements in place for type 1. The constructor settles the counts in tile_, so a reps tensor must
 * already hold its values when the builder is made. pre_build checks what the later steps rely on,
 * reshape sizes the output from tile_, and compute then fills it on the host. build_for_npu hands
 * the same counts to the core compiler.
 */
#include "tile_builder.h"

#include <cstring>

#include "data_info.h"
#include "ops_elementwise.h"
#include "qycompiler_if_unified_datatype.h"

namespace qylang {

TileBuilder::TileBuilder(const std::vector<const Tensor*>& inputs, std::vector<Tensor*>& outputs,
                         std::vector<int> tile, int type)
    : IRBuilder(inputs, outputs), type_(type) {
  const char* op = type == 0 ? "tile" : "repeat";
  if (inputs.size() == 1) {
    tile_ = std::move(tile);
  } else if (inputs.size() == 2) {
    // The counts are read as INT32 values, one per input axis, and never
    // beyond the reps tensor's data.
    const Tensor& reps = *inputs[1];
    const int axes = inputs[0]->num_axes();
    if (reps.get_dtype() != INT32) {
      QYLANG_FATAL("%s: the reps tensor is %s; it must be INT32\n", op,
                   dtype_name(reps.get_dtype()));
    }
    // Surplus values are accepted, and only the first axes of them are copied.
    if (reps.count() < axes) {
      QYLANG_FATAL("%s: the reps tensor holds %lld values for %d input axes\n", op,
                   static_cast<long long>(reps.count()), axes);
    }
    const int32* r = static_cast<const int32*>(reps.get_memdata()->data());
    tile_.assign(r, r + axes);
  }
}

void TileBuilder::pre_build() {
  QYLANG_CHECK_OP_TEXT(this->inputs_[0]->num_axes(), "this->inputs_[0]->num_axes()", <=, 8, "(8)");
  // reshape and compute index tile_ by axis, so a constant list needs exactly one count per input
  // axis.
  QYLANG_CHECK_EQ((int)this->tile_.size(), (int)this->inputs_[0]->num_axes());
  QYLANG_CHECK_LE((int)this->inputs_.size(), 2);
  QYLANG_CHECK_EQ((int)this->outputs_.size(), 1);
  // The repeat reference walks the four-axis view.
  if (type_ == 1 && inputs_[0]->num_axes() > 4) {
    QYLANG_FATAL("repeat: the input has %d axes; at most 4 are supported\n",
                 inputs_[0]->num_axes());
  }
  // compute copies raw elements of the input's width, so the output must have elements of the same
  // type.
  if (outputs_[0]->get_dtype() != inputs_[0]->get_dtype()) {
    QYLANG_FATAL("%s: a %s input needs a %s output, not %s\n", type_ == 0 ? "tile" : "repeat",
                 dtype_name(inputs_[0]->get_dtype()), dtype_name(inputs_[0]->get_dtype()),
                 dtype_name(outputs_[0]->get_dtype()));
  }
}

void TileBuilder::reshape() {
  std::vector<int> shape = inputs_[0]->shape();
  for (size_t i = 0; i < shape.size(); ++i) shape[i] *= tile_[i];
  outputs_[0]->reshape(shape);
}

// Tile: y[o] = x[o mod S] on every axis. Repeat: y[o] = x[o / t] on every
// axis. Elements are copied as bytes in the input's width.
void TileBuilder::compute() {
  const Tensor& in = *inputs_[0];
  Tensor& out = *outputs_[0];
  const int r = in.num_axes();
  const int64 e = Tensor::get_dtype_size(in.get_dtype());
  const int64 count = out.count();
  if (count == 0) return;
  const char* src = static_cast<const char*>(in.get_memdata()->data());
  char* dst = static_cast<char*>(out.get_memdata()->data());
  const std::vector<int>& s = in.shape();
  const std::vector<int>& os = out.shape();
  for (int64 o = 0; o < count; ++o) {
    int64 rest = o;
    int64 from = 0;
    int64 stride = 1;
    // Peels the flat output index into coordinates, last axis first. Input [2, 3] with counts [1,
    // 2] gives output [2, 6], and o = 10 is row 1, column 4. Tile reads column 4 % 3 = 1, element
    // 4; repeat reads column 4 / 2 = 2, element 5.
    for (int d = r - 1; d >= 0; --d) {
      const int q = static_cast<int>(rest % os[d]);
      rest /= os[d];
      from += (type_ == 0 ? q % s[d] : q / tile_[d]) * stride;
      stride *= s[d];
    }
    memcpy(dst + o * e, src + from * e, static_cast<size_t>(e));
  }
}

void TileBuilder::build_for_npu() {
  const bool constant = inputs_.size() == 1;
  // The name is null for constant counts; with a reps tensor its name is passed along with the
  // counts read from it.
  char* name = constant ? nullptr : const_cast<char*>(inputs_[1]->name().c_str());
  std::vector<int> tiles = tile_;
  add_tile_layer_unified(p_qycompiler, constant ? 1 : 0, name, tiles.data(), type_,
                         describe_tensor(*inputs_[0]), describe_tensor(*outputs_[0]));
}

}  // namespace qylang
