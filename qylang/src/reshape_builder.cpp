/*
 * Gives a tensor a new shape while its bytes stay in the same order. The shape comes from a list
 * of codes, taken from the parameter or from a second input, which resolve() turns into axis
 * sizes. reshape() then demands an unchanged element count, which compute() relies on when it
 * hands the input's data to the output. build_for_npu() sends either the codes or the resolved
 * shape.
 */
#include "reshape_builder.h"

#include <cstdint>

#include "ops_elementwise.h"
#include "qycompiler_if_unified_datatype.h"
#include "recorded_shape.h"
#include "session.h"
#include "shape_text.h"

namespace qylang {

ReshapeBuilder::ReshapeBuilder(const std::vector<const Tensor*>& inputs,
                               std::vector<Tensor*>& outputs, std::vector<int> reshape_param)
    : IRBuilder(inputs, outputs), reshape_param_(std::move(reshape_param)) {
  // A second input overrides the parameter. Its values are read during construction, so its data
  // must already be present, and later changes to it have no effect. The number of codes is its
  // first axis, capped by its element count.
  if (inputs.size() > 1) {
    QYLANG_CHECK(inputs[1]->get_dtype() == INT32);
    const int n = inputs[1]->legacy_shape(0);
    const int32* v = static_cast<const int32*>(inputs[1]->get_memdata()->data());
    reshape_param_.assign(v, v + (n < inputs[1]->count() ? n : inputs[1]->count()));
  }
}

void ReshapeBuilder::pre_build() {
  QYLANG_CHECK_LE((int)this->inputs_.size(), 2);
  QYLANG_CHECK_EQ((int)this->outputs_.size(), 1);
  // The output takes the input's bytes as they are: an element of another
  // width would read past the input or leave the output half written.
  const DataType in_type = inputs_[0]->get_dtype(), out_type = outputs_[0]->get_dtype();
  if (Tensor::get_dtype_size(in_type) != Tensor::get_dtype_size(out_type)) {
    QYLANG_REFUSE_DTYPES("reshape", std::string("input ") + dtype_name(in_type) + " with output " +
                                        dtype_name(out_type));
  }
  // build_for_npu() describes the input with this saved shape.
  input_shape_ = inputs_[0]->shape();
}

// Walks the codes while in_pos tracks the next input axis. Input {2, 3, 4, 5} with codes {0, -3,
// -1} copies 2, merges 3 and 4 into 12, and infers 120 / 24 = 5, giving {2, 12, 5}.
std::vector<int> ReshapeBuilder::resolve(const std::vector<int>& in,
                                         const std::vector<int>& codes) {
  const int in_dims = static_cast<int>(in.size());
  const int n = static_cast<int>(codes.size());
  std::vector<int> out;
  int in_pos = 0;
  int infer = -1;
  for (int i = 0; i < n; ++i) {
    const int v = codes[i];
    const int code_pos = i + 1;
    if (v >= 1) {
      out.push_back(v);
      // An explicit size also uses up an input axis, so a later 0 copies the axis at its own
      // position.
      ++in_pos;
    } else if (v == 0) {
      if (in_pos >= in_dims) {
        QYLANG_FATAL(
            "shape_val = 0 means using corresponding bottom shape.                   in_pos: %d "
            "should less than input_dim: %d\n",
            in_pos, in_dims);
      }
      out.push_back(in[in_pos++]);
    } else if (v == -1) {
      ++in_pos;
      infer = static_cast<int>(out.size());
      // The placeholder 1 leaves the product of the known sizes unchanged until the real size is
      // worked out after the loop.
      out.push_back(1);
    } else if (v == -2) {
      while (in_pos < in_dims) out.push_back(in[in_pos++]);
    } else if (v == -3) {
      if (in_pos + 1 >= in_dims) {
        QYLANG_FATAL(
            "use the product of two consecutive dimensions                     of the input shape "
            "as the output dimension. in_pos+1:                     %d should less than "
            "input_dim: %d\n",
            in_pos + 1, in_dims);
      }
      out.push_back(in[in_pos] * in[in_pos + 1]);
      in_pos += 2;
    } else if (v == -4) {
      // Code -4 splits one input axis into the two sizes that follow it, either of which may be
      // -1. An axis of 12 with {-4, 3, -1} becomes 3 and 4. The loop index skips both sizes so
      // that they are not read as codes.
      if (code_pos + 1 >= n) {
        QYLANG_FATAL("shape_pos + 1:%d should less than shape_dim:%d\n", code_pos + 1, n);
      }
      if (in_pos >= in_dims) {
        QYLANG_FATAL("reshape: code -4 at position %d has no input axis left to split\n", i);
      }
      int a = codes[code_pos];
      int b = codes[code_pos + 1];
      i += 2;
      const int in_val = in[in_pos++];
      if (a == -1) {
        if (b == 0 || in_val % b != 0) {
          QYLANG_FATAL("The remainder of in_val: %d divided by shape_val1: %d should be 0\n",
                       in_val, b);
        }
        a = in_val / b;
      }
      if (b == -1) {
        if (a == 0 || in_val % a != 0) {
          QYLANG_FATAL("The remainder of in_val: %d divided by shape_val0: %d should be 0\n",
                       in_val, a);
        }
        b = in_val / a;
      }
      out.push_back(a);
      out.push_back(b);
    } else {
      out.push_back(1);
      ++in_pos;
    }
  }
  if (out.size() > 8)
    QYLANG_FATAL("reshape: the codes give %d axes; at most 8\n", static_cast<int>(out.size()));
  if (infer >= 0) {
    uint32_t total = 1;
    uint32_t prod = 1;
    for (int d : in) total *= static_cast<uint32_t>(d);
    for (int d : out) prod *= static_cast<uint32_t>(d);
    if (prod == 1) {
      out[infer] = static_cast<int>(total);
    } else {
      // The division rounds up, so a size that does not divide evenly yields too many elements and
      // is caught in reshape(). Ten elements with {4, -1} give 3, and 12 differs from 10.
      out[infer] = static_cast<int>((total + prod - 1) / prod);
    }
  }
  return out;
}

void ReshapeBuilder::reshape() {
  const std::vector<int> shape = resolve(inputs_[0]->shape(), reshape_param_);
  outputs_[0]->reshape(shape);
  if (outputs_[0]->count() != inputs_[0]->count()) {
    QYLANG_FATAL(
        "Reshape parameters are not correct! The output %s holds %lld elements, the "
        "input %s %lld\n",
        shape_text(shape).c_str(), outputs_[0]->count(), shape_text(inputs_[0]->shape()).c_str(),
        inputs_[0]->count());
  }
}

void ReshapeBuilder::compute() {
  outputs_[0]->set_data(static_cast<const char*>(inputs_[0]->get_memdata()->data()));
}

void ReshapeBuilder::build_for_npu() {
  const qycompiler::DataInfo in0 = describe_tensor(*inputs_[0], input_shape_);
  qycompiler::DataInfo in1;
  // With a single input the call still takes a second description, which is then all zeros.
  memset(&in1, 0, sizeof(in1));
  if (inputs_.size() > 1) in1 = describe_tensor(*inputs_[1]);
  const qycompiler::DataInfo out = describe_tensor(*outputs_[0]);
  // The core reads plain codes (positive, 0 and one -1), one per output
  // axis; any other list goes as the shape it resolves to.
  int infers = 0;
  bool plain = static_cast<int>(reshape_param_.size()) == out.dim;
  for (int v : reshape_param_) {
    plain = plain && v >= -1;
    infers += v == -1 ? 1 : 0;
  }
  // Codes {0, -3} on {2, 3, 4} are not plain and go out as {2, 12}. A list with two -1 codes also
  // goes out resolved, since resolve() infers the last and leaves the earlier one at 1.
  std::vector<int> codes = plain && infers <= 1 ? reshape_param_ : outputs_[0]->shape();
  add_reshape_layer_unified(p_qycompiler, codes.data(), static_cast<int>(inputs_.size()), in0, in1,
                            out);
}

}  // namespace qylang
