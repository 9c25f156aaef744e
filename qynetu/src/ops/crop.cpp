// Crop layers: with a shape reference, the core crop of bottom 0 at per-axis
// offsets (the axes before the first cropped one marked in the slice mask);
// with begin and size tensors, the core size slice.
#include <glog/logging.h>

#include <cstdint>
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

namespace {

// Shared by all generated Crop layers to keep blob names distinct. A layer uses two numbers, or
// three when it also names its own top, so the first one may take 1, 2 and 3.
int s_count = 0;

}  // namespace

// Converts a crop in one of two forms, told apart by the number of bottoms. Both entry points go
// through emit, which first calls LayerSetUp to work out the mask and offsets and then makes one
// core call. The test generator and the brief text deal with a layer parameter alone and do not
// use the members.
class Crop : public BaseOp {
 public:
  explicit Crop(const std::shared_ptr<jfw::Layer<float>>& layer) : BaseOp(layer) {}

  int add_layer_fix8b(void* handle, const Blobs& bottoms, const Blobs& tops) override {
    QYNETU_LOG(INFO, Stop::crop_log_qynetu_add_layer_fix8b_layer)
        << "qynetu: Crop::add_layer_fix8b(): layer-name=" << name();
    return emit(handle, bottoms, tops, false);
  }
  int add_layer_fp32(void* handle, const Blobs& bottoms, const Blobs& tops) override {
    QYNETU_LOG(INFO, Stop::crop_log_qynetu_add_layer_fp32_layer)
        << "qynetu: Crop::add_layer_fp32(): layer-name=" << name();
    return emit(handle, bottoms, tops, true);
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
  // This layer's mask and offsets, kept in the converter so that no value
  // of an earlier layer is read.
  uint32_t mask_ = 0;
  // Holds exactly four entries after LayerSetUp for two bottoms, and stays empty for three.
  std::vector<int> offsets_;

  void LayerSetUp(const jfw::LayerParameter& lp, const Blobs& bottoms, const Blobs& tops);
  int emit(void* handle, const Blobs& bottoms, const Blobs& tops, bool fp32);
};

// Turns the axis and offset parameters into mask_ and offsets_. It starts by clearing both, so it
// can run again on the same object, and it must run before emit reads either.
void Crop::LayerSetUp(const jfw::LayerParameter& layer_param, const Blobs& bottom,
                      const Blobs& top) {
  mask_ = 0;
  offsets_.clear();
  QYNETU_CHECK_TEXT(Stop::crop_bottom_size_eq_2_or, bottom.size() == 2 || bottom.size() == 3,
                    "bottom.size() == 2 || bottom.size() == 3")
      << "layer '" << name() << "' (Crop)";
  const jfw::CropParameter& p = layer_param.crop_param();
  // Begin and size come from tensors in this form, so only the mask is taken from the parameter,
  // or 0 when it is not set. No offsets are worked out.
  if (bottom.size() == 3) {
    if (p.has_slice_mask()) mask_ = p.slice_mask();
    QYNETU_LOG(INFO, Stop::crop_log_bottom_size_3_mask) << "bottom.size()=3, mask_=" << mask_;
    return;
  }
  // A negative axis counts from the end: -2 on a 4-axis bottom becomes 2.
  const int start_axis = bottom[0]->CanonicalAxisIndex(p.axis());
  // Sets one bit for each axis left uncropped: start axis 2 gives binary 11, which is 3. The rank
  // limit is tested only further down, so the modulo keeps the shift count below 32 until then.
  for (int i = 0; i < start_axis; ++i) mask_ |= 1u << (i % 32);
  // The rank is taken from the top, while the start axis was resolved against the bottom. The
  // check below catches a start axis at or beyond the top's rank.
  const int input_dim = top[0]->num_axes();
  const int dims_to_be_cropped = input_dim - start_axis;
  QYNETU_CHECK_TEXT(Stop::crop_dims_to_be_cropped_gt, dims_to_be_cropped > 0,
                    "dims_to_be_cropped > 0")
      << "layer '" << name() << "' (Crop)";
  QYNETU_CHECK_TEXT(Stop::crop_layer_param_crop_param_offset,
                    layer_param.crop_param().offset_size() >= 1,
                    "layer_param.crop_param().offset_size() >= 1")
      << "layer '" << name() << "' (Crop)";
  // A single offset serves all cropped axes. When several are given for two or more cropped axes,
  // there must be one for each: axis 2 of 4 takes one offset or two, not three.
  if (dims_to_be_cropped >= 2 && p.offset_size() >= 2) {
    QYNETU_CHECK_TEXT(Stop::crop_dims_to_be_cropped_eq,
                      dims_to_be_cropped == layer_param.crop_param().offset_size(),
                      "dims_to_be_cropped == layer_param.crop_param().offset_size()")
        << "layer '" << name() << "' (Crop)";
  }
  // The core builders read four offsets and one per input axis.
  QYNETU_REFUSE_UNLESS(input_dim <= 4 && bottom[0]->num_axes() <= 4)
      << "layer '" << name() << "' (Crop): " << bottom[0]->num_axes()
      << " axes; the crop takes at most 4";
  // Builds one offset per axis, with 0 ahead of the start axis. For axis 2 and rank 4, offset {5}
  // gives {0,0,5,5}, and {5,7} gives {0,0,5,7}.
  for (int i = 0; i < input_dim; ++i) {
    offsets_.push_back(i < start_axis ? 0
                       : p.offset_size() == 1
                           ? static_cast<int>(p.offset(0))
                           : static_cast<int>(p.offset(i - start_axis)));
  }
  // The text is made before the padding, so the log shows only offsets of real axes.
  std::string text = "{";
  for (size_t i = 0; i < offsets_.size(); ++i) text += (i ? "," : "") + std::to_string(offsets_[i]);
  QYNETU_LOG(INFO, Stop::crop_log_bottom_size_2_axis)
      << "bottom.size()=2, axis=" << p.axis() << ", mask_=" << mask_ << ", offsets=" << text << "}";
  // Axes beyond the rank take offset 0.
  offsets_.resize(4, 0);
}

// Emits the layer for both number formats. The fp32 flag matters only with two bottoms; the
// three-bottom slice is the same call either way.
int Crop::emit(void* handle, const Blobs& bottoms, const Blobs& tops, bool fp32) {
  auto* p = held_layer<jfw::CropLayer<float>>(*this, Stop::crop_p);
  const jfw::LayerParameter& lp = p->layer_param();
  // Has to come before the calls below, which read mask_ and offsets_. It also limits the bottom
  // count to 2 or 3, which the branch that follows relies on.
  LayerSetUp(lp, bottoms, tops);
  // The names are indexed up to the bottom count, so they must agree in number before any of them
  // is read.
  QYNETU_REFUSE_UNLESS(lp.bottom_size() == static_cast<int>(bottoms.size()) && lp.top_size() >= 1 &&
                       !tops.empty())
      << "layer '" << name() << "' (Crop): the bottom and top names do not match its blobs";
  if (bottoms.size() == 3) {
    // Input, begin and size are passed by name alone; this call takes no shapes or offsets.
    qy_add_slice_layer_v2(handle, lp.bottom(0).c_str(), lp.bottom(1).c_str(),
                          lp.bottom(2).c_str(), lp.top(0).c_str(), static_cast<int>(mask_));
    return 0;
  }
  // Local copies keep the shape arrays valid during the core call. The second bottom is passed by
  // name only, and the output shape comes from the top.
  const std::vector<int> in = bottoms[0]->shape(), out = tops[0]->shape();
  if (fp32) {
    add_crop_layer_v2(handle, in.data(), static_cast<int>(in.size()), lp.bottom(0).c_str(),
                      lp.bottom(1).c_str(), out.data(), static_cast<int>(out.size()),
                      lp.top(0).c_str(), offsets_.data(), mask_);
  } else {
    // The 8-bit builder also needs the signedness, taken from the top: 1 for signed, 0 otherwise.
    // It sits between the offsets and the mask, so the tail of this call differs from the float
    // one.
    const int sign = tops[0]->fixed_sign_type() == 1 ? 1 : 0;
    add_crop_layer_fix8b_v2(handle, in.data(), static_cast<int>(in.size()), lp.bottom(0).c_str(),
                            lp.bottom(1).c_str(), out.data(), static_cast<int>(out.size()),
                            lp.top(0).c_str(), offsets_.data(), sign, static_cast<int>(mask_));
  }
  return 0;
}

// Draws a random two-bottom crop by choosing the output first and growing the input around it, so
// the crop window fits by construction. The order of the rand calls is part of the result: adding
// or moving one changes every later layer drawn from the same seed.
void Crop::gen_test_layer_param(jfw::LayerParameter& layer_param,
                                std::vector<std::vector<int>>& bottom_shapes,
                                std::vector<jfw::blob_data_type>& bottom_dtypes,
                                std::vector<jfw::blob_type>& bottom_types,
                                std::vector<std::shared_ptr<float>>& bottom_data,
                                const std::string* layer_name,
                                const std::vector<std::string>* bottom_names,
                                const std::vector<std::string>* top_names, bool fast) {
  layer_param.Clear();
  layer_param.set_phase(jfw::TEST);
  layer_param.set_type("Crop");
  // The size-slice form has no generator; the draw only keeps the sequence.
  (void)rand();
  // The first cropped axis, 0 to 3; at least one axis is always cropped.
  const int a = rand() % 4;
  const jfw::blob_data_type dtype = rand() % 2 == 0 ? jfw::DTYPE_UINT8 : jfw::DTYPE_INT8;
  const std::vector<int> out_shape =
      gen_random_shape(4, 4, fast ? 8 : 32, fast ? 8 : 256, fast ? 8 : 4096, 2147483647u);
  std::vector<int> offsets(4, 0), afters(4, 0), in_shape(4, 0);
  // Axes ahead of the first cropped one keep offset 0, which agrees with what LayerSetUp gives
  // them.
  for (int i = a; i < 4; ++i) offsets[static_cast<size_t>(i)] = rand() % 32;
  for (int i = 0; i < 4; ++i) afters[static_cast<size_t>(i)] = rand() % 8;
  // On a cropped axis, offset 5, output 8 and 3 left over behind it make an input extent of 16.
  for (size_t i = 0; i < 4; ++i) in_shape[i] = offsets[i] + out_shape[i] + afters[i];
  // Bottom names are always generated here, so a caller that brings its own is stopped.
  QYNETU_CHECK_TEXT(Stop::crop_not_bottom_names, !bottom_names, "!bottom_names");
  layer_param.add_bottom("Crop_to_be_cropped" + std::to_string(++s_count));
  layer_param.add_bottom("Crop_with_output_shape_" + std::to_string(++s_count));
  if (top_names != nullptr) {
    QYNETU_CHECK_TEXT(Stop::crop_top_names_size_eq_1, top_names->size() == 1,
                      "top_names->size() == 1");
    layer_param.add_top((*top_names)[0]);
  } else {
    layer_param.add_top("Crop_output_" + std::to_string(++s_count));
  }
  // Falls back to the top's name, which is why the top has to be added first.
  layer_param.set_name(layer_name != nullptr ? *layer_name : layer_param.top(0));
  // The four output lists must arrive empty, since they are filled from scratch and not appended
  // to.
  QYNETU_CHECK_TEXT(Stop::crop_bottom_shapes_empty, bottom_shapes.empty(), "bottom_shapes.empty()");
  QYNETU_CHECK_TEXT(Stop::crop_bottom_dtypes_empty, bottom_dtypes.empty(), "bottom_dtypes.empty()");
  QYNETU_CHECK_TEXT(Stop::crop_bottom_types_empty, bottom_types.empty(), "bottom_types.empty()");
  QYNETU_CHECK_TEXT(Stop::crop_bottom_data_empty, bottom_data.empty(), "bottom_data.empty()");
  // The second bottom has the output's shape, as it serves as the shape reference. Both bottoms
  // share one 8-bit type.
  bottom_shapes = {in_shape, out_shape};
  bottom_dtypes.assign(2, dtype);
  bottom_types.assign(2, jfw::BLOB_NEURON);
  // Two null pointers: the generator supplies no data for either bottom.
  bottom_data.resize(2);
  layer_param.clear_blobs();
  jfw::CropParameter* cp = layer_param.mutable_crop_param();
  // Writes the same axis in either spelling, so negative axes get tested as well: a = 1 is stored
  // as 1 or -3.
  cp->set_axis(rand() % 2 == 1 ? a : a - 4);
  // Adds 4 - a offsets, one per cropped axis, which is the count LayerSetUp asks for. The after
  // values are not used by the conversion; they appear in the brief text.
  for (int i = a; i < 4; ++i) {
    cp->add_offset(static_cast<uint32_t>(offsets[static_cast<size_t>(i)]));
    cp->add_after(afters[static_cast<size_t>(i)]);
  }
  // The two-bottom form derives its mask from the axis and does not read this value.
  cp->set_slice_mask(0);
}

// Describes a test layer from its parameter and bottom lists alone, without a conversion having
// run.
std::string Crop::layer_param_brief_info(const jfw::LayerParameter& layer_param,
                                         const std::vector<std::vector<int>>& bottom_shapes,
                                         const std::vector<jfw::blob_data_type>& bottom_dtypes,
                                         const std::vector<jfw::blob_type>&) {
  const size_t num_bottoms = bottom_shapes.size();
  QYNETU_CHECK_TEXT(Stop::crop_num_bottoms_eq_2_or, num_bottoms == 2 || num_bottoms == 3,
                    "num_bottoms == 2 || num_bottoms == 3");
  if (num_bottoms == 3) return "TODO";
  QYNETU_CHECK(Stop::crop_not_bottom_dtypes_empty, !bottom_dtypes.empty())
      << "Crop: no bottom type";
  const jfw::CropParameter& p = layer_param.crop_param();
  const std::vector<int> offsets(p.offset().begin(), p.offset().end());
  const std::vector<int> afters(p.after().begin(), p.after().end());
  // Values are printed as stored: the axis may be negative, the offsets cover only the cropped
  // axes, and the mask is the parameter's, not the one LayerSetUp computes. The output shape is
  // read from the second bottom, the shape reference.
  return "num_bottoms=" + std::to_string(num_bottoms) +
         ", input_shape=" + get_shape_string(bottom_shapes[0], "[", "]") + "," +
         get_dtype_string(bottom_dtypes[0]) +
         ", output_shape=" + get_shape_string(bottom_shapes[1], "[", "]") +
         ", axis=" + std::to_string(p.axis()) + ", offset=" + get_shape_string(offsets, "{", "}") +
         ", after=" + get_shape_string(afters, "{", "}") +
         ", mask=" + std::to_string(p.slice_mask());
}

// Ties the type string "Crop", the same one the generator sets, to its factory at program start.
static OpReg qy_register_Crop("Crop", [](const std::shared_ptr<jfw::Layer<float>>& layer) {
  return std::unique_ptr<BaseOp>(new Crop(layer));
});

}  // namespace qynetu
