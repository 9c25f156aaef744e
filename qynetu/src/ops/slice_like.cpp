// SliceLike layers: input A cut down to the extents of a reference B on a
// list of axes, by the core's slice-like layer; either side may be the
// layer's stored blob, declared as a constant named after the layer.
#include <glog/logging.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "held_layer.h"
#include "interface/qycompiler_if.h"
#include "interface/qycompiler_if_fix8b.h"
#include "interface/qycompiler_if_lite.h"
#include "jfw/common.hpp"
#include "qynetu/base_op.h"
#include "qynetu/utils.h"
#include "stop_sites.h"

namespace qynetu {

// The blob's element-type codes go to the core as its data types.
static_assert(static_cast<int>(jfw::DTYPE_FP32) == static_cast<int>(::DTYPE_FP32) &&
                  static_cast<int>(jfw::DTYPE_INT8) == static_cast<int>(::DTYPE_INT8) &&
                  static_cast<int>(jfw::DTYPE_UINT8) == static_cast<int>(::DTYPE_UINT8),
              "the framework's and the core's element-type codes differ");

namespace {

// Numbers the generated blob names and is not reset between calls, so successive test layers get
// different names. The first layer without given top names uses 1 and 2 for its inputs and 3 for
// its output.
int s_count = 0;

// One input of the core layer: a network tensor or the constant.
struct SliceLikeInput {
  std::string name;
  std::vector<int> shape;
  // The blob's fixed_sign_type, where 1 means signed, as the choice of the constant's type in
  // add_layer shows. Only the 8-bit core call receives it.
  int sign = 0;
};

// The struct holds its own copies of name and shape, so the pointers add_layer later takes from it
// do not depend on the blob.
SliceLikeInput describe(const std::string& name, const jfw::Blob<float>& blob) {
  return {name, blob.shape(), blob.fixed_sign_type()};
}

}  // namespace

// Both entry points share add_layer, which gathers the two inputs, declares the stored blob as a
// constant where one is used, and calls the core's 8-bit or float function. The other two
// overrides build a sample layer for tests and describe a layer in a line of text.
class SliceLike : public BaseOp {
 public:
  explicit SliceLike(const std::shared_ptr<jfw::Layer<float>>& layer) : BaseOp(layer) {}

  int add_layer_fix8b(void* handle, const Blobs& bottoms, const Blobs& tops) override {
    QYNETU_LOG(INFO, Stop::slice_like_log_qynetu_add_layer_fix8b_layer)
        << "qynetu: SliceLike::add_layer_fix8b(): layer-name=" << name();
    return add_layer(handle, bottoms, tops, true);
  }
  int add_layer_fp32(void* handle, const Blobs& bottoms, const Blobs& tops) override {
    QYNETU_LOG(INFO, Stop::slice_like_log_qynetu_add_layer_fp32_layer)
        << "qynetu: SliceLike::add_layer_fp32(): layer-name=" << name();
    return add_layer(handle, bottoms, tops, false);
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
  int add_layer(void* handle, const Blobs& bottoms, const Blobs& tops, bool fix8b);
};

// Reads which sides are constants, fills `a` and `b` to match, then flattens them into the
// parallel arrays the core takes. Slot 0 is the input being cut and slot 1 the reference, and this
// order must be the same in shapes, ranks, names and signs.
int SliceLike::add_layer(void* handle, const Blobs& bottom, const Blobs& top, bool fix8b) {
  auto* p = held_layer<jfw::SliceLikeLayer<float>>(*this, Stop::slice_like_p);
  const jfw::LayerParameter& layer_param = p->layer_param();
  const jfw::SliceLikeParameter& sp = layer_param.slice_like_param();
  // The same string declares the constant and later names it as an input, so both uses have to
  // come from this one variable.
  const std::string const_name = layer_param.name() + "_coeff";
  QYNETU_CHECK(Stop::slice_like_layer_param_slice_like_param,
               layer_param.slice_like_param().is_coeff_size() == 2)
      << ": layer '" << name() << "' (SliceLike): " << sp.is_coeff_size()
      << " is_coeff entries; it takes 2, one per bottom";
  const int a_is_coeff = sp.is_coeff(0), b_is_coeff = sp.is_coeff(1);
  QYNETU_LOG(INFO, Stop::slice_like_log_a_is_coeff)
      << "a_is_coeff=" << a_is_coeff << ", b_is_coeff=" << b_is_coeff;
  SliceLikeInput a, b;
  if (a_is_coeff == 0 && b_is_coeff == 0) {
    QYNETU_CHECK(Stop::slice_like_bottom_size_ge_2, (int)bottom.size() >= 2)
        << ": the layer should have at least two bottoms\n";
    // Names come from the layer's parameters and shapes from the blobs. The two lists are indexed
    // side by side, so each needs two entries.
    QYNETU_REFUSE_UNLESS(layer_param.bottom_size() >= 2)
        << "layer '" << name() << "' (SliceLike): the bottom names do not match its blobs";
    a = describe(layer_param.bottom(0), *bottom[0]);
    b = describe(layer_param.bottom(1), *bottom[1]);
  } else {
    // At least one side is the stored blob here, so a single bottom is enough.
    QYNETU_CHECK(Stop::slice_like_bottom_size_ge_1_and,
                 (int)bottom.size() >= 1 && p->blobs().size() >= 1)
        << ": the layer should have at least one bottom and one blob\n";
    QYNETU_REFUSE_UNLESS(layer_param.bottom_size() >= 1)
        << "layer '" << name() << "' (SliceLike): the bottom names do not match its blobs";
    const jfw::Blob<float>& coeff = *p->blobs()[0];
    // The core reads the constant in the type it is given: a float constant
    // needs float host data, not the stored bytes of an 8-bit blob.
    QYNETU_REFUSE_UNLESS(fix8b || coeff.get_blob_dtype() == jfw::DTYPE_FP32)
        << "layer '" << name() << "' (SliceLike): the float form takes a float coefficient, not "
        << get_dtype_string(coeff.get_blob_dtype());
    const std::vector<int> shape = coeff.shape();
    // In the 8-bit form the sign flag alone picks the type: 1 gives INT8, any other value UINT8.
    const DATA_TYPE_T dtype =
        !fix8b ? DTYPE_FP32 : coeff.fixed_sign_type() == 1 ? DTYPE_INT8 : DTYPE_UINT8;
    // The constant is declared before the layer is added, since the layer refers to it by name.
    // The data goes over as raw bytes, and dtype tells the core how to read them.
    qy_add_const_tensor(handle, const_name.c_str(), shape.data(), static_cast<int>(shape.size()),
                        dtype, coeff.cpu_data<char>());
    const SliceLikeInput constant = describe(const_name, coeff);
    const SliceLikeInput data = describe(layer_param.bottom(0), *bottom[0]);
    // The network input is bottom 0 whichever side it stands on: is_coeff {0, 1} makes it `a` with
    // the constant as `b`, and {1, 0} the reverse.
    a = a_is_coeff != 0 ? constant : data;
    b = b_is_coeff != 0 ? constant : data;
  }
  // The core reads axis_num entries of the list.
  QYNETU_REFUSE_UNLESS(sp.axis_num() <= sp.axis_size())
      << "layer '" << name() << "' (SliceLike): axis_num " << sp.axis_num() << " but "
      << sp.axis_size() << " axis entries";
  QYNETU_LOG(INFO, Stop::slice_like_log_input_names)
      << "input names=[`" << a.name << "`,`" << b.name << "`]";
  QYNETU_LOG(INFO, Stop::slice_like_log_input_ranks)
      << "input ranks=[" << a.shape.size() << "," << b.shape.size() << "]";
  QYNETU_LOG(INFO, Stop::slice_like_log_axis_num) << "axis_num=" << sp.axis_num();
  for (int i = 0; i < sp.axis_num(); ++i)
    QYNETU_LOG(INFO, Stop::slice_like_log_axis) << "  axis " << i << "=" << sp.axis(i);
  QYNETU_REFUSE_UNLESS(!top.empty()) << "layer '" << name() << "' (SliceLike): no top";
  // Name and shape are held in locals so that the raw pointers passed to the core stay valid until
  // the call returns.
  const std::string out_name = top[0]->get_blob_name();
  const std::vector<int> out_shape = top[0]->shape();
  // These arrays borrow from `a` and `b`, which must not change between here and the core call.
  const int* shapes[2] = {a.shape.data(), b.shape.data()};
  const int ranks[2] = {static_cast<int>(a.shape.size()), static_cast<int>(b.shape.size())};
  const char* names[2] = {a.name.c_str(), b.name.c_str()};
  // axis_num is signed, and a negative value passes the check against the list size; without the
  // floor at 0 the end iterator below would fall before the beginning.
  const int axis_num = sp.axis_num() > 0 ? sp.axis_num() : 0;
  // Entries past axis_num are left out: a list {2, 3, 1} with axis_num 2 gives {2, 3}.
  const std::vector<int> axes(sp.axis().begin(), sp.axis().begin() + axis_num);
  if (fix8b) {
    // Bytes need the flag to tell -1 from 255, while float values carry their own sign, so the
    // float call has no such argument.
    const int signs[2] = {a.sign, b.sign};
    add_slice_like_layer_fix8b(handle, shapes, ranks, names, out_shape.data(),
                               static_cast<int>(out_shape.size()), out_name.c_str(), axes.data(),
                               sp.axis_num(), signs);
  } else {
    add_slice_like_layer(handle, shapes, ranks, names, out_shape.data(),
                         static_cast<int>(out_shape.size()), out_name.c_str(), axes.data(),
                         sp.axis_num());
  }
  return 0;
}

// Builds a case with fixed shapes and axes; the element types and the generated names are what
// vary. The bottom names passed in are not used, so input names come from the counter.
void SliceLike::gen_test_layer_param(jfw::LayerParameter& layer_param,
                                     std::vector<std::vector<int>>& bottom_shapes,
                                     std::vector<jfw::blob_data_type>& bottom_dtypes,
                                     std::vector<jfw::blob_type>& bottom_types,
                                     std::vector<std::shared_ptr<float>>& bottom_data,
                                     const std::string* layer_name,
                                     const std::vector<std::string>*,
                                     const std::vector<std::string>* top_names, bool fast) {
  layer_param.Clear();
  layer_param.set_phase(jfw::TEST);
  layer_param.set_type("SliceLike");
  // A random case is drawn and set aside: the draws only keep the sequence.
  const unsigned rank = static_cast<unsigned>(rand() % 4 + 1);
  gen_random_shape(rank, rank, fast ? 8 : 32, fast ? 8 : 256, fast ? 8 : 4096, 67108863u);
  // Lies between 1 and rank and sets how many draws the loop below makes: rank 3 and a draw of 7
  // give 7 % 3 + 1 = 2. Changing that number would shift the later draws for the element types.
  const int axes = rand() % static_cast<int>(rank) + 1;
  for (int i = 0; i < axes; ++i) (void)(rand() % 10);
  layer_param.add_bottom("SliceLike_input_" + std::to_string(++s_count));
  layer_param.add_bottom("SliceLike_input_" + std::to_string(++s_count));
  if (top_names != nullptr) {
    QYNETU_CHECK_TEXT(Stop::slice_like_top_names_size_eq_1, top_names->size() == 1,
                      "top_names->size() == 1");
    layer_param.add_top((*top_names)[0]);
  } else {
    layer_param.add_top("SliceLike_output_" + std::to_string(++s_count));
  }
  // Without a given name the layer takes its top's name, so the top has to be added before this
  // line.
  layer_param.set_name(layer_name != nullptr ? *layer_name : layer_param.top(0));
  bottom_shapes.push_back({1, 256, 26, 26});
  bottom_shapes.push_back({1, 512, 26, 26});
  for (int i = 0; i < 2; ++i)
    bottom_dtypes.push_back(rand() % 2 == 0 ? jfw::DTYPE_UINT8 : jfw::DTYPE_INT8);
  bottom_types.push_back(jfw::BLOB_NEURON);
  bottom_types.push_back(jfw::BLOB_NEURON);
  QYNETU_CHECK(Stop::slice_like_bottom_data_empty, bottom_data.empty());
  // Leaves two null pointers, one per bottom: no input values are supplied here.
  bottom_data.resize(2);
  layer_param.clear_blobs();
  for (int i = 0; i < 2; ++i) {
    layer_param.add_mul_branch(1);
    layer_param.add_rshift_branch(0);
  }
  jfw::SliceLikeParameter* sp = layer_param.mutable_slice_like_param();
  // Must not exceed the number of axis entries added next, or add_layer refuses the layer.
  sp->set_axis_num(2);
  // Axes 2 and 3 measure 26 in both inputs. Axis 1 differs, 256 against 512, but is not listed, so
  // the first input keeps its 256 channels.
  sp->add_axis(2);
  sp->add_axis(3);
  // Two zeros satisfy the two-entry rule of add_layer and select its branch with two network
  // inputs.
  sp->add_is_coeff(0);
  sp->add_is_coeff(0);
  layer_param.set_forward_with_float(true);
  layer_param.set_output_is_float(true);
  // One input scale per bottom and one output scale, all equal, because cutting copies values
  // without rescaling them.
  layer_param.add_scaleconvertbacktofloat_input_mul(0.003906f);
  layer_param.add_scaleconvertbacktofloat_input_mul(0.003906f);
  layer_param.add_scaleconvertbacktofloat_output_mul(0.003906f);
}

// Works from the parameters and shapes alone, without blobs: the constant's shape is read from the
// layer's own `shape` list. Missing is_coeff entries count as 0 here, whereas add_layer insists on
// exactly two.
std::string SliceLike::layer_param_brief_info(const jfw::LayerParameter& layer_param,
                                              const std::vector<std::vector<int>>& bottom_shapes,
                                              const std::vector<jfw::blob_data_type>&,
                                              const std::vector<jfw::blob_type>&) {
  const jfw::SliceLikeParameter& sp = layer_param.slice_like_param();
  const int a_is_coeff = sp.is_coeff_size() > 0 ? sp.is_coeff(0) : 0;
  const int b_is_coeff = sp.is_coeff_size() > 1 ? sp.is_coeff(1) : 0;
  // One bottom is expected as soon as either side is a constant, otherwise two. The check after
  // this protects the indexing of bottom_shapes further down.
  const int n = a_is_coeff != 0 || b_is_coeff != 0 ? 1 : 2;
  QYNETU_CHECK(Stop::slice_like_lt_gt_bottom_shapes_size,
               static_cast<int>(bottom_shapes.size()) >= n)
      << "SliceLike: " << bottom_shapes.size() << " bottom shapes for " << n << " bottoms";
  // The count is held between 0 and the list's length so that the iterators stay inside it. For a
  // list {1, 8, 4}, shape_ndims 2 gives {1, 8}, 5 gives all three and -1 gives none.
  std::vector<int> coeff(sp.shape().begin(),
                         sp.shape().begin() + std::min(std::max(sp.shape_ndims(), 0), sp.shape_size()));
  // Assumes at first that the cut input comes from the network; the branch below swaps the roles
  // when it is the constant instead.
  std::vector<int> a = bottom_shapes[0], b = n == 2 ? bottom_shapes[1] : coeff;
  if (a_is_coeff != 0) {
    a = coeff;
    b = bottom_shapes[0];
  }
  return " num_bottoms=" + std::to_string(n) + ", a_is_coeff=" + std::to_string(a_is_coeff) +
         ", b_is_coeff=" + std::to_string(b_is_coeff) + ", a_shape=" + get_shape_string(a, "[", "]") +
         ", b_shape=" + get_shape_string(b, "[", "]");
}

// A static object built when the program or library loads; its constructor receives the type name
// and the factory that wraps a layer in this class.
static OpReg qy_register_SliceLike("SliceLike",
                                   [](const std::shared_ptr<jfw::Layer<float>>& layer) {
                                     return std::unique_ptr<BaseOp>(new SliceLike(layer));
                                   });

}  // namespace qynetu
