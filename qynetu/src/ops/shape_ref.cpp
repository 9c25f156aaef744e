// ShapeRef layers: a tensor's dims as a one-dimensional shape tensor, by the
// graph language's shape fetch; also the family's test-layer generator.
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ops_shape.h"
#include "qynetu/blob_tensor.h"
#include "qynetu/utils.h"
#include "session.h"
#include "shape_common.h"
#include "stop_sites.h"

namespace qynetu {

namespace {

// Numbers the bottom and top names the generator invents, process-wide.
int s_count = 0;

}  // namespace

// The handle goes unused here: the conversion wraps both blobs as graph-language tensors and lets
// the fetch connect them. The two generator overrides work on the parameter and lists they are
// given and do not read the held layer.
class ShapeRef : public BaseOp {
 public:
  explicit ShapeRef(const std::shared_ptr<jfw::Layer<float>>& layer) : BaseOp(layer) {}

  int add_layer_fix8b(void*, const Blobs& bottoms, const Blobs& tops) override {
    QY_ENTER_SHAPE_LAYER(Stop::shape_ref_dynamic_cast, p, jfw::ShapeRefLayer<float>, "ShapeRef",
                         "add_layer_fix8b");
    (void)p;
    QYNETU_CHECK(Stop::shape_ref_bottoms_size_eq_1_and, bottoms.size() == 1 && tops.size() == 1)
        << shape_layer_where(*this) << ": " << bottoms.size() << " bottoms and " << tops.size()
        << " tops; it takes one and gives one";
    const jfw::blob_data_type top_dtype = tops[0]->get_blob_dtype();
    // An FP32 top keeps a float type and any other type is declared INT32, so FP32 and INT32 are
    // the two that pass without the log line below.
    qylang::DataType out_dtype = top_dtype == jfw::DTYPE_FP32 ? qylang::FLOAT32 : qylang::INT32;
    if (top_dtype != jfw::DTYPE_FP32 && top_dtype != jfw::DTYPE_INT32) {
      // Dims are whole numbers: a top of another type gets them as INT32.
      QYNETU_LOG(INFO, Stop::shape_ref_log_not_supported_blob_dtype)
          << "not supported blob dtype= " << static_cast<int>(top_dtype) << "\n";
    }
    // Built directly rather than through ToQylangTensor, so that the type chosen above goes into
    // the tensor even when the top blob's own type differs. Name and shape still come from the
    // top.
    qylang::Tensor output(tops[0]->get_blob_name(), out_dtype, qylang::DATA_TENSOR,
                          tops[0]->shape());
    qylang::Tensor input = ToQylangTensor(bottoms[0], true, false, false);
    qylang::ShapeFetchParam param;
    // The range covers each axis of the bottom, with end_axis one past the last. A bottom of shape
    // [4, 3, 16] gives begin 0, end 3, step 1 and so the three values 4, 3 and 16.
    param.begin_axis = 0;
    param.end_axis = bottoms[0]->num_axes();
    param.step = 1;
    qylang::shape_fetch(input, output, param);
    return 0;
  }
  int add_layer_fp32(void* handle, const Blobs& bottoms, const Blobs& tops) override {
    // Dims do not depend on the element type of the bottom, so the float path reuses the same
    // conversion; the type of the result follows the top blob in both.
    add_layer_fix8b(handle, bottoms, tops);
    return 0;
  }

  void gen_test_layer_param(jfw::LayerParameter& param,
                            std::vector<std::vector<int>>& bottom_shapes,
                            std::vector<jfw::blob_data_type>& bottom_dtypes,
                            std::vector<jfw::blob_type>& bottom_types,
                            std::vector<std::shared_ptr<float>>& bottom_data,
                            const std::string* name, const std::vector<std::string>* bottom_names,
                            const std::vector<std::string>* top_names, bool fast) override;
  std::string layer_param_brief_info(const jfw::LayerParameter& param,
                                     const std::vector<std::vector<int>>& bottom_shapes,
                                     const std::vector<jfw::blob_data_type>& bottom_dtypes,
                                     const std::vector<jfw::blob_type>& bottom_types) override;
};

void ShapeRef::gen_test_layer_param(jfw::LayerParameter& param,
                                    std::vector<std::vector<int>>& bottom_shapes,
                                    std::vector<jfw::blob_data_type>& bottom_dtypes,
                                    std::vector<jfw::blob_type>& bottom_types,
                                    std::vector<std::shared_ptr<float>>& bottom_data,
                                    const std::string* name,
                                    const std::vector<std::string>* bottom_names,
                                    const std::vector<std::string>* top_names, bool fast) {
  // The returned count is what the caller's shapes are held to below.
  const size_t num_bottoms =
      begin_named_test_layer(param, "ShapeRef", s_count, name, bottom_names, top_names);
  // Shapes from the caller are kept as they are and must number one per bottom. An empty list is
  // filled instead.
  if (!bottom_shapes.empty()) {
    QYNETU_CHECK_TEXT(Stop::shape_ref_bottom_shapes_size_eq_num,
                      bottom_shapes.size() == num_bottoms, "bottom_shapes.size() == num_bottoms");
  } else {
    // One shape is pushed, which fits an op of one bottom. The fast flag swaps the arguments 32,
    // 256 and 4096 for 8 each, to keep test tensors small.
    bottom_shapes.push_back(gen_random_shape(1, 5, fast ? 8 : 32, fast ? 8 : 256,
                                             fast ? 8 : 4096, 2147483647u));
  }
  take_8bit_neuron_bottoms(num_bottoms, bottom_dtypes, bottom_types, bottom_data);
  // The parameter may arrive filled from earlier use, so stored blobs and axis entries are
  // dropped. The conversion reads neither: it fetches the dims of the whole bottom whatever the
  // axis list held.
  param.clear_blobs();
  param.mutable_shape_ref_param()->clear_axis();
}

std::string ShapeRef::layer_param_brief_info(const jfw::LayerParameter& param,
                                             const std::vector<std::vector<int>>& bottom_shapes,
                                             const std::vector<jfw::blob_data_type>& bottom_dtypes,
                                             const std::vector<jfw::blob_type>&) {
  // Both lists are read at index 0 below, so an empty one has to be refused first.
  QYNETU_REFUSE_UNLESS(!bottom_shapes.empty() && !bottom_dtypes.empty())
      << "layer '" << param.name() << "' (ShapeRef): no bottom shape or type";
  return "bottom_shape=" + get_shape_string(bottom_shapes[0], "[", "]") + ", " +
         get_dtype_string(bottom_dtypes[0]);
}

static OpReg qy_register_ShapeRef("ShapeRef", [](const std::shared_ptr<jfw::Layer<float>>& layer) {
  return std::unique_ptr<BaseOp>(new ShapeRef(layer));
});

}  // namespace qynetu
