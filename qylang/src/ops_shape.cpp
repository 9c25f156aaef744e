/*
 * Offers the shape operations as plain functions, each of which runs one builder to completion
 * before it returns. Most go through run(), which wraps a single output; split() brings its own
 * output list, and the two markers at the end have none. Operations whose parameters can come from
 * a tensor have a second form that adds that tensor to the inputs and hands the builder empty
 * lists. Padding is the one case where the builder is chosen at run time.
 */
#include "ops_shape.h"

#include "concat_builder.h"
#include "constdata_builder.h"
#include "disable_output_builder.h"
#include "expand_builder.h"
#include "expand_dims_builder.h"
#include "extract_builder.h"
#include "fatal.h"
#include "pad3d_builder.h"
#include "pad_builder.h"
#include "permute_builder.h"
#include "reshape_builder.h"
#include "shape_fetch_builder.h"
#include "shuffle_channel_builder.h"
#include "split_builder.h"
#include "squeeze_builder.h"

namespace qylang {

namespace {

// One builder over the given inputs and one output, run once.
template <typename Builder, typename... Args>
void run(std::vector<const Tensor*> inputs, Tensor& tensor_o, Args&&... args) {
  // The builders take their outputs by non-const reference, which a temporary cannot bind to, so
  // the list needs a name. It also lives until build() has returned.
  std::vector<Tensor*> outputs{&tensor_o};
  Builder builder(inputs, outputs, std::forward<Args>(args)...);
  builder.build();
}

// A marker over one tensor: no outputs.
template <typename Builder>
void mark(const Tensor& tensor) {
  std::vector<const Tensor*> inputs{&tensor};
  std::vector<Tensor*> outputs;
  Builder builder(inputs, outputs);
  builder.build();
}

// Pad builders by the input's axis count: up to 4, or 5.
void run_pad(std::vector<const Tensor*> inputs, Tensor& tensor_o, const Scalar& pad_val,
             std::vector<int> paddings, PadType pad_mode) {
  const int axes = inputs[0]->num_axes();
  // Neither pad builder has rows for more than 5 axes, so a larger input is refused before one is
  // constructed.
  if (axes > 5) QYLANG_FATAL("pad: the input has %d axes; padding takes at most 5\n", axes);
  if (axes == 5) {
    run<Pad3dBuilder>(inputs, tensor_o, pad_val, std::move(paddings), pad_mode);
  } else {
    // Smaller inputs come here too: with 2 axes, paddings rows 0 and 1 are filled and rows 2 and 3
    // stay zero.
    run<PadBuilder>(inputs, tensor_o, pad_val, std::move(paddings), pad_mode);
  }
}

}  // namespace

void concat(std::vector<Tensor*> tensor_i, Tensor& tensor_o, int axis) {
  // A vector of Tensor* does not convert to a vector of const Tensor*, so the list is rebuilt
  // element by element, in the same order.
  run<ConcatBuilder>(std::vector<const Tensor*>(tensor_i.begin(), tensor_i.end()), tensor_o, axis);
}

void split(const Tensor& tensor_i, std::vector<Tensor*>& tensor_o, int axis, int num,
           std::vector<int> size) {
  std::vector<const Tensor*> inputs{&tensor_i};
  // The caller's list already holds all the outputs, so it goes to the builder directly instead of
  // through run().
  SplitBuilder builder(inputs, tensor_o, axis, num, std::move(size));
  builder.build();
}

void copy(const Tensor& tensor_i, Tensor& tensor_o) {
  std::vector<Tensor*> outputs{&tensor_o};
  // A copy is a split along axis 0 into one piece, with no explicit sizes.
  split(tensor_i, outputs, 0, 1, {});
}

void reshape(const Tensor& tensor_i, Tensor& tensor_o, std::vector<int> reshape_param) {
  run<ReshapeBuilder>({&tensor_i}, tensor_o, std::move(reshape_param));
}

void reshape_v2(const Tensor& tensor_i, const Tensor& shape_info, Tensor& tensor_o) {
  // The empty list must be spelled out with its type, because run() deduces its trailing arguments
  // and cannot do so from bare braces.
  run<ReshapeBuilder>({&tensor_i, &shape_info}, tensor_o, std::vector<int>());
}

void permute(const Tensor& tensor_i, Tensor& tensor_o, std::vector<int> order) {
  run<PermuteBuilder>({&tensor_i}, tensor_o, std::move(order));
}

void squeeze(const Tensor& tensor_i, Tensor& tensor_o, std::vector<int> axis) {
  run<SqueezeBuilder>({&tensor_i}, tensor_o, std::move(axis));
}

void expand_dims(const Tensor& tensor_i, Tensor& tensor_o, const ExpandDimsParam& param) {
  run<ExpandDimsBuilder>({&tensor_i}, tensor_o, param);
}

void expand(const Tensor& tensor_i, Tensor& tensor_o, Tensor& reps) {
  run<ExpandBuilder>({&tensor_i, &reps}, tensor_o, 0);
}

void shape_fetch(const Tensor& tensor_i, Tensor& tensor_o, const ShapeFetchParam& param) {
  run<ShapeFetchBuilder>({&tensor_i}, tensor_o, param);
}

void extract(const Tensor& tensor_i, Tensor& tensor_o, std::vector<int> start, std::vector<int> end,
             std::vector<int> stride, std::vector<int> mask) {
  run<ExtractBuilder>({&tensor_i}, tensor_o, std::move(start), std::move(end), std::move(stride),
                      std::move(mask));
}

void extract_v2(const Tensor& tensor_i, const Tensor& start, const Tensor& end,
                const Tensor& stride, Tensor& tensor_o) {
  // The builder tells its inputs apart by position, so they must stay in the order data, start,
  // end, stride. This form has no mask tensor, and its mask list is empty as well.
  run<ExtractBuilder>({&tensor_i, &start, &end, &stride}, tensor_o, std::vector<int>(),
                      std::vector<int>(), std::vector<int>(), std::vector<int>());
}

void pad(const Tensor& tensor_i, Tensor& tensor_o, const Scalar& pad_val, std::vector<int> paddings,
         PadType pad_mode) {
  run_pad({&tensor_i}, tensor_o, pad_val, std::move(paddings), pad_mode);
}

void pad_v2(const Tensor& tensor_i, const Tensor& paddings, Tensor& tensor_o, const Scalar& pad_val,
            PadType pad_mode) {
  // With two inputs the paddings are read from the tensor and the list is ignored, so it can be
  // empty.
  run_pad({&tensor_i, &paddings}, tensor_o, pad_val, {}, pad_mode);
}

void shuffle_channel(const Tensor& tensor_i, Tensor& tensor_o, int groups) {
  run<ShuffleChannelBuilder>({&tensor_i}, tensor_o, groups);
}

void constdata(const Tensor& tensor) { mark<ConstdataBuilder>(tensor); }

void disable_output(const Tensor& tensor) { mark<DisableOutputBuilder>(tensor); }

}  // namespace qylang
