// Expand layers: an input broadcast to a larger shape, by tiling it to the
// top's fixed shape or by the graph language's expand against a shape
// tensor. The input is bottom 0 or, with a lone shape bottom, the layer's own
// weight blob.
#include <glog/logging.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "held_layer.h"
#include "jfw/common.hpp"
#include "ops_resample.h"
#include "ops_shape.h"
#include "qynetu/base_op.h"
#include "qynetu/blob_tensor.h"
#include "qynetu/utils.h"
#include "session.h"
#include "stop_sites.h"

namespace qynetu {

namespace {

// Turns an Expand layer into graph operations, draws random layers of this type for tests and
// prints a short summary of one. The 8-bit and float entry points both lead to emit(), which has
// parse_param() sort the bottoms into data and shape, builds the tensors and then issues expand
// with a shape tensor, or tile with repeats worked out here. The registration at the end ties the
// type string to the class. The counter below is shared by calls of the test generator and numbers
// the bottoms and tops that it has to name itself.
int s_count = 0;

// What one expansion needs, gathered from the layer and its blobs before any tensor is built. The
// data pointer is borrowed from the blob, so the record must not outlive it.
struct expand_param_t {
  std::string input_name;
  std::vector<int> input_shape;
  // Set to 1 only when the lone bottom is a shape blob and the data comes from blobs()[0]. emit()
  // chooses how to build its input tensor by this flag.
  int input_is_const = 0;
  // Stays null when the input blob has a count of 0.
  const float* input_data = nullptr;
  // Left unset when the output shape is fixed, since there is no shape bottom then.
  std::string shape_name;
  int output_shape_is_fixed = 0;
  // Taken from the top blob, not from the layer parameter, even when the shape is fixed.
  std::vector<int> output_shape;
  std::string output_name;
};

}  // namespace

class Expand : public BaseOp {
 public:
  explicit Expand(const std::shared_ptr<jfw::Layer<float>>& layer) : BaseOp(layer) {}

  int add_layer_fix8b(void*, const Blobs& bottoms, const Blobs& tops) override {
    QYNETU_LOG(INFO, Stop::expand_log_qynetu_add_layer_fix8b_layer)
        << "qynetu: Expand::add_layer_fix8b(): layer-name=" << name();
    return emit(bottoms, tops, false);
  }
  int add_layer_fp32(void*, const Blobs& bottoms, const Blobs& tops) override {
    QYNETU_LOG(INFO, Stop::expand_log_qynetu_add_layer_fp32_layer)
        << "qynetu: Expand::add_layer_fp32(): layer-name=" << name();
    return emit(bottoms, tops, true);
  }
  void gen_test_layer_param(jfw::LayerParameter& layer_param,
                            std::vector<std::vector<int>>& bottom_shapes,
                            std::vector<jfw::blob_data_type>& bottom_dtypes,
                            std::vector<jfw::blob_type>& bottom_types,
                            std::vector<std::shared_ptr<float>>& bottom_data,
                            const std::string* layer_name,
                            const std::vector<std::string>* bottom_names,
                            const std::vector<std::string>* top_names, bool fast) override;
  std::string layer_param_brief_info(const jfw::LayerParameter& layer_param,
                                     const std::vector<std::vector<int>>& bottom_shapes,
                                     const std::vector<jfw::blob_data_type>& bottom_dtypes,
                                     const std::vector<jfw::blob_type>& bottom_types) override;

 private:
  // Prefix for the stop messages, so that a failure names the layer it came from.
  std::string where() const { return "layer '" + name() + "' (Expand)"; }
  expand_param_t parse_param(const Blobs& inputs, const jfw::Blob<float>* output,
                             jfw::Layer<float>& layer) const;
  int emit(const Blobs& bottoms, const Blobs& tops, bool fp32);
};

// Tells three layouts apart: one bottom with the fixed flag is the data; one bottom without it
// must be a shape blob, and the weight blob is the data; two bottoms are data, then shape, with
// the flag off. The output blob must already have its shape, which is copied into the record. With
// a constant input each call advances the counter, so two calls for one layer give two names.
expand_param_t Expand::parse_param(const Blobs& inputs, const jfw::Blob<float>* output,
                                   jfw::Layer<float>& layer) const {
  // Numbers the constant inputs of the whole process, so that their
  // coefficient tensors never share a name.
  static int expand_const_count = 0;
  QYNETU_CHECK_TEXT(Stop::expand_inputs_size_ge_1, inputs.size() >= 1, "inputs.size() >= 1")
      << where();
  const jfw::ExpandParameter& param = layer.layer_param().expand_param();
  const jfw::Blob<float>* input_A = nullptr;
  const jfw::Blob<float>* input_B = nullptr;
  expand_param_t r;
  // The flag is tested before the blob type, so a lone bottom with a fixed output shape counts as
  // data whatever its blob type is.
  if (inputs.size() == 1 && param.output_shape_is_fixed() != 0) {
    input_A = inputs[0];
    r.output_shape_is_fixed = 1;
  } else if (inputs.size() == 1) {
    QYNETU_CHECK_TEXT(Stop::expand_inputs_0_get_blob_type,
                      inputs[0]->get_blob_type() == jfw::BLOB_NEURON_SHAPE,
                      "inputs[0]->get_blob_type() == jfw::BLOB_NEURON_SHAPE")
        << where();
    // Without a weight blob input_A stays null, and the input_A check further down stops the
    // layer.
    if (!layer.blobs().empty()) input_A = layer.blobs()[0].get();
    r.input_is_const = 1;
    input_B = inputs[0];
  } else {
    QYNETU_CHECK_TEXT(Stop::expand_inputs_size_eq_2, inputs.size() == 2, "inputs.size() == 2")
        << where();
    QYNETU_CHECK_TEXT(Stop::expand_inputs_1_get_blob_type,
                      inputs[1]->get_blob_type() == jfw::BLOB_NEURON_SHAPE,
                      "inputs[1]->get_blob_type() == jfw::BLOB_NEURON_SHAPE")
        << where();
    // A shape tensor and a fixed shape exclude each other: the target comes from one source.
    QYNETU_CHECK_TEXT(Stop::expand_param_output_shape_is_fixed, param.output_shape_is_fixed() == 0,
                      "param.output_shape_is_fixed() == 0")
        << where();
    input_A = inputs[0];
    input_B = inputs[1];
  }
  QYNETU_CHECK_TEXT(Stop::expand_input_a, input_A, "input_A") << where();
  // Broadcasting can add leading axes but cannot drop any. emit() relies on this check: it
  // computes m - n in size_t, which would wrap to a huge count if the input had more axes than the
  // output.
  QYNETU_CHECK_TEXT(Stop::expand_input_a_shape_size_le,
                    input_A->shape().size() <= output->shape().size(),
                    "input_A->shape().size() <= output->shape().size()")
      << where();
  r.input_name = input_A->get_blob_name();
  // The blob's own name is replaced; the post-increment makes the first constant
  // expand_const_input_0 and the next expand_const_input_1.
  if (r.input_is_const) r.input_name = "expand_const_input_" + std::to_string(expand_const_count++);
  r.input_shape = input_A->shape();
  // Held as the bytes of the blob's own type (the record's float pointer).
  if (input_A->count() > 0)
    r.input_data = reinterpret_cast<const float*>(input_A->cpu_data<char>());
  if (input_B != nullptr) r.shape_name = input_B->get_blob_name();
  r.output_shape = output->shape();
  r.output_name = output->get_blob_name();
  return r;
}

// Emits one of three forms: expand for two bottoms, tile alone when the ranks match, or a reshape
// followed by tile. With one bottom, even a shape blob, no shape tensor is built: the repeats come
// from the extents the top has at this moment.
int Expand::emit(const Blobs& bottoms, const Blobs& tops, bool fp32) {
  auto* p = held_layer<jfw::ExpandLayer<float>>(*this, Stop::expand_p);
  // parse_param() reads the top through its pointer, so tops[0] has to exist before the call.
  QYNETU_REFUSE_UNLESS(!tops.empty()) << where() << ": no top";
  const expand_param_t r = parse_param(bottoms, tops[0], *p);
  // A bottom goes through the usual blob conversion, while the weight blob becomes a coefficient
  // tensor under the numbered name that parse_param() made.
  const auto input = [&]() {
    if (!r.input_is_const) return ToQylangTensor(bottoms[0], true, fp32, false);
    const jfw::Blob<float>* w = p->blobs()[0].get();
    // The coefficient tensor takes the blob's bytes as they are, so their
    // width must be the one the tensor is read in.
    const jfw::blob_data_type want =
        fp32 ? jfw::DTYPE_FP32 : (w->fixed_sign_type() == 1 ? jfw::DTYPE_INT8 : jfw::DTYPE_UINT8);
    // Only the widths are compared. On the 8-bit road a float weight blob is refused, because its
    // values are wider than the INT8 or UINT8 that the tensor would be read in.
    QYNETU_REFUSE_UNLESS(jfw::dtype_width(w->get_blob_dtype()) == jfw::dtype_width(want))
        << where() << ": the weight blob holds " << get_dtype_string(w->get_blob_dtype())
        << " values, not " << get_dtype_string(want);
    return ToQylangTensor(w, want, r.input_name);
  };
  qylang::Tensor in = input();
  // In 8 bits the output takes its type from the input tensor, not from the top blob, as repeating
  // values does not convert them.
  qylang::Tensor out(tops[0]->get_blob_name(), fp32 ? qylang::FLOAT32 : in.get_dtype(),
                     qylang::DATA_TENSOR, r.output_shape);
  // The divisibility check below covers only the one-bottom road; here the target is handed to
  // expand as a tensor and no repeats are computed.
  if (bottoms.size() == 2) {
    // The shape tensor keeps its INT32 values on the float road as well:
    // the framework leaves shape blobs unconverted.
    qylang::Tensor shape = ToQylangTensor(bottoms[1], true, false, false);
    qylang::expand(in, out, shape);
    return 0;
  }
  // The input's axes are aligned with the output's last ones, as broadcasting
  // does; a lower-rank input is first viewed with leading axes of 1.
  const size_t m = r.output_shape.size(), n = r.input_shape.size();
  // An input of {3, 5} against an output of {2, 4, 3, 10} has m = 4 and n = 2, so the view is {1,
  // 1, 3, 5} and the repeats become {2, 4, 1, 2}.
  std::vector<int> view(m - n, 1);
  view.insert(view.end(), r.input_shape.begin(), r.input_shape.end());
  std::vector<int> reps(m);
  for (size_t i = 0; i < m; ++i) {
    // The test for a positive extent comes first, so the modulo never divides by zero. Multiples
    // are accepted as well as extents of 1: 3 to 6 gives a repeat of 2, while 4 to 6 is refused.
    QYNETU_REFUSE_UNLESS(view[i] > 0 && r.output_shape[i] % view[i] == 0)
        << where() << ": output extent " << r.output_shape[i] << " of axis " << i
        << " is not a multiple of the input's " << view[i];
    reps[i] = r.output_shape[i] / view[i];
  }
  // With equal ranks the view is the input's own shape, so tile can read the input without a
  // reshape.
  if (m == n) {
    qylang::tile(in, out, reps);
    return 0;
  }
  // The name is derived from the top's, so layers with different tops get different intermediate
  // tensors.
  qylang::Tensor viewed(r.output_name + "_view", in.get_dtype(), qylang::DATA_TENSOR, view);
  qylang::reshape(in, viewed, view);
  qylang::tile(viewed, out, reps);
  return 0;
}

// Vectors that arrive filled are kept and checked, empty ones are filled here, and bottom_data
// must arrive empty. The number of bottoms is settled first because the shapes, types and data all
// have to match it. The order of the rand() calls matters too: changing it changes which layer a
// given seed produces.
void Expand::gen_test_layer_param(jfw::LayerParameter& layer_param,
                                  std::vector<std::vector<int>>& bottom_shapes,
                                  std::vector<jfw::blob_data_type>& bottom_dtypes,
                                  std::vector<jfw::blob_type>& bottom_types,
                                  std::vector<std::shared_ptr<float>>& bottom_data,
                                  const std::string* layer_name,
                                  const std::vector<std::string>* bottom_names,
                                  const std::vector<std::string>* top_names, bool fast) {
  layer_param.Clear();
  layer_param.set_phase(jfw::TEST);
  layer_param.set_type("Expand");
  // Given names decide the count. Otherwise it is 1 or 2, so both the fixed shape and the shape
  // bottom get drawn.
  const size_t num_bottoms =
      bottom_names != nullptr ? bottom_names->size() : static_cast<size_t>(rand() % 2 + 1);
  for (size_t i = 0; i < num_bottoms; ++i) {
    // Tops draw on the same counter, so from a fresh start two bottoms and a top become
    // Expand_input_1, Expand_input_2 and Expand_output_3.
    layer_param.add_bottom(bottom_names != nullptr ? (*bottom_names)[i]
                                                   : "Expand_input_" + std::to_string(++s_count));
  }
  if (top_names != nullptr) {
    QYNETU_CHECK_TEXT(Stop::expand_top_names_size_eq_1, top_names->size() == 1,
                      "top_names->size() == 1");
    layer_param.add_top((*top_names)[0]);
  } else {
    layer_param.add_top("Expand_output_" + std::to_string(++s_count));
  }
  // The top has to be added before this, as an unnamed layer takes its name.
  layer_param.set_name(layer_name != nullptr ? *layer_name : layer_param.top(0));
  std::vector<int> output_shape;
  if (!bottom_shapes.empty()) {
    QYNETU_CHECK_TEXT(Stop::expand_bottom_shapes_size_eq_num, bottom_shapes.size() == num_bottoms,
                      "bottom_shapes.size() == num_bottoms");
    // A given input expands to itself: no output shape is drawn.
    output_shape = bottom_shapes.back();
  } else {
    const std::vector<int> shape =
        gen_random_shape(1, 5, fast ? 8 : 32, fast ? 8 : 256, fast ? 8 : 4096, 2147483647u);
    output_shape = shape;
    // Each extent grows by a factor of 1 to 8, so it stays a multiple of the input's, as emit()
    // demands when tiling: {3, 5} may become {6, 35}.
    for (int& d : output_shape) d *= rand() % 8 + 1;
    bottom_shapes.push_back(shape);
    // The second entry is the target shape itself, not the length of a list of extents;
    // layer_param_brief_info() reads it back as the top's shape.
    if (num_bottoms == 2) bottom_shapes.push_back(output_shape);
  }
  if (!bottom_dtypes.empty()) {
    QYNETU_CHECK_TEXT(Stop::expand_bottom_dtypes_size_eq_num, bottom_dtypes.size() == num_bottoms,
                      "bottom_dtypes.size() == num_bottoms");
    QYNETU_CHECK_TEXT(
        Stop::expand_bottom_dtypes_0_eq_dtype,
        bottom_dtypes[0] == jfw::DTYPE_INT8 || bottom_dtypes[0] == jfw::DTYPE_UINT8,
        "bottom_dtypes[0] == jfw::DTYPE_INT8 || bottom_dtypes[0] == jfw::DTYPE_UINT8");
    if (num_bottoms == 2) {
      QYNETU_CHECK_TEXT(Stop::expand_bottom_dtypes_1_eq_dtype, bottom_dtypes[1] == jfw::DTYPE_INT8,
                        "bottom_dtypes[1] == jfw::DTYPE_INT8");
    }
  } else {
    bottom_dtypes.push_back(rand() % 2 == 0 ? jfw::DTYPE_UINT8 : jfw::DTYPE_INT8);
    if (num_bottoms == 2) bottom_dtypes.push_back(jfw::DTYPE_INT8);
  }
  if (!bottom_types.empty()) {
    QYNETU_CHECK_TEXT(Stop::expand_bottom_types_size_eq_num, bottom_types.size() == num_bottoms,
                      "bottom_types.size() == num_bottoms");
    for (size_t i = 0; i < num_bottoms; ++i) {
      QYNETU_CHECK_TEXT(Stop::expand_bottom_types_i_eq_blob, bottom_types[i] == jfw::BLOB_NEURON,
                        "bottom_types[i] == jfw::BLOB_NEURON");
    }
  } else {
    bottom_types.assign(num_bottoms, jfw::BLOB_NEURON);
  }
  QYNETU_CHECK_TEXT(Stop::expand_bottom_data_empty, bottom_data.empty(), "bottom_data.empty()");
  // Leaves one null pointer per bottom, as no input values are supplied here.
  bottom_data.resize(num_bottoms);
  layer_param.clear_blobs();
  jfw::ExpandParameter* ep = layer_param.mutable_expand_param();
  // One bottom needs the target in the parameter and the flag set; with two the flag must be off,
  // or parse_param() would stop the layer.
  if (num_bottoms == 1) {
    ep->set_output_shape_is_fixed(1);
    for (int d : output_shape) ep->add_output_shape(d);
  } else {
    ep->set_output_shape_is_fixed(0);
  }
}

// Works from its arguments alone. The top shape is the stored one for a single bottom and the
// second bottom's for two, so a lone shape bottom with nothing stored prints a top without
// extents.
std::string Expand::layer_param_brief_info(const jfw::LayerParameter& layer_param,
                                           const std::vector<std::vector<int>>& bottom_shapes,
                                           const std::vector<jfw::blob_data_type>& bottom_dtypes,
                                           const std::vector<jfw::blob_type>&) {
  QYNETU_CHECK(Stop::expand_not_bottom_shapes_empty_and,
               !bottom_shapes.empty() && !bottom_dtypes.empty())
      << "Expand: no bottom shape";
  const size_t n = bottom_shapes.size();
  const auto& stored = layer_param.expand_param().output_shape();
  const std::vector<int> top =
      n == 1 ? std::vector<int>(stored.begin(), stored.end()) : bottom_shapes[1];
  return "num_bottoms=" + std::to_string(n) +
         ", bottom_shape=" + get_shape_string(bottom_shapes[0], "[", "]") + ", " +
         get_dtype_string(bottom_dtypes[0]) + ", top_shape=" + get_shape_string(top, "[", "]");
}

// Registers the factory during static initialisation, with no explicit call. The string is the
// same type name that gen_test_layer_param() sets.
static OpReg qy_register_Expand("Expand", [](const std::shared_ptr<jfw::Layer<float>>& layer) {
  return std::unique_ptr<BaseOp>(new Expand(layer));
});

}  // namespace qynetu
