// Scale layers: a per-channel multiply with an optional per-channel bias, the
// scale taken from the layer's blob or from a second bottom. In 8 bits one
// core SCALE layer with per-channel right shifts, or (version 10) a 32-bit
// product and sum shifted per channel; in float a multiply and an add.
#include <glog/logging.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "held_layer.h"
#include "one_bottom_layer.h"
#include "interface/qycompiler_if_fix8b.h"
#include "interface/qycompiler_if_shape.h"
#include "jfw/common.hpp"
#include "ops_elementwise.h"
#include "ops_shape.h"
#include "qynetu/base_op.h"
#include "qynetu/blob_tensor.h"
#include "qynetu/model_edit.h"
#include "qynetu/utils.h"
#include "session.h"
#include "stop_sites.h"

namespace qynetu {

// Multiplies the input by a scale spread over some of its axes and optionally adds a bias. Each
// deployment first calls LayerSetUp, which records where the scale lies on the input; the shape
// helpers, the count checks and both 8-bit forms depend on that state. The 8-bit entry replaces an
// all-zero scale blob by an identity layer, then chooses a form by version, while the float entry
// emits the multiply and add directly. In the scale's two-bottom form, bottom 1 takes the place of
// blob 0 but the bias stays blob 1.
class Scale : public BaseOp {
 public:
  explicit Scale(const std::shared_ptr<jfw::Layer<float>>& layer) : BaseOp(layer) {}

  int add_layer_fix8b(void* handle, const Blobs& bottoms, const Blobs& tops) override;
  int add_layer_fp32(void* handle, const Blobs& bottoms, const Blobs& tops) override;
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
  jfw::ScaleLayer<float>* cast_layer() {
    return held_layer<jfw::ScaleLayer<float>>(*this, Stop::scale_p);
  }
  void LayerSetUp(const Blobs& bottoms);
  std::string where() { return "layer '" + name() + "' (Scale): "; }
  // Layer blob i, which the layer must carry.
  const jfw::Blob<float>& blob(size_t i, const char* what);
  // Bottom 0's shape with only the scaled axes kept.
  std::vector<int> broadcast_shape(const Blobs& bottoms) const;
  int64_t scale_count(const Blobs& bottoms) const;
  // A scale or bias blob of `count` elements of `dtype`, or stop.
  void check_blob(const jfw::Blob<float>& b, const char* what, int64_t count,
                  jfw::blob_data_type dtype);
  // The shift bytes, at least `count` of them.
  const std::string& shifts(int64_t count);
  // Bottom 1 widened to bottom 0's rank around the scaled axes, into a new
  // tensor: the graph language refuses to rewrite a network input in place.
  qylang::Tensor widen(qylang::Tensor& t, const Blobs& bottoms) const;
  void deploy_symmetric(void* handle, const Blobs& bottoms, const Blobs& tops);
  void deploy_asymmetric(const Blobs& bottoms, const Blobs& tops);

  // The three fields are rewritten by LayerSetUp on each deployment. Read earlier, the zero
  // axis_count would make broadcast_shape all ones and scale_count 1, whatever the scale.
  bool bias_layer = false;
  int axis = 0;
  int axis_count = 0;
};

// Finds which input axes the scale covers: axis_count of them, starting at axis. For an input of
// [2, 3, 4, 5] and axis 1, a scale of [3] covers axis 1 and a scale of [3, 4] covers axes 1 and 2.
void Scale::LayerSetUp(const Blobs& bottoms) {
  const jfw::LayerParameter& lp = param();
  QYNETU_REFUSE_UNLESS(!bottoms.empty()) << where() << "no bottom";
  bias_layer = lp.scale_param().bias_term();
  const jfw::Blob<float>& scale = bottoms.size() == 2 ? *bottoms[1] : blob(0, "scale");
  axis_count = scale.num_axes();
  // A scale without dims is a single value: it covers no axis, so the layer's axis is not looked
  // up and 0 is used.
  axis = scale.shape().empty() ? 0 : bottoms[0]->CanonicalAxisIndex(lp.scale_param().axis());
  // Keeps the covered range inside the input. The loops and expansions that follow rely on this,
  // for instance on the number of trailing axes not being negative.
  QYNETU_REFUSE_UNLESS(axis + axis_count <= bottoms[0]->num_axes())
      << where() << "a scale of " << axis_count << " axes from axis " << axis << " of a "
      << bottoms[0]->num_axes() << "-axis input";
}

// The returned reference points into the held layer's blob list and is valid as long as that blob
// is. The `what` text appears only in the message.
const jfw::Blob<float>& Scale::blob(size_t i, const char* what) {
  const auto& blobs = layer()->blobs();
  QYNETU_REFUSE_UNLESS(blobs.size() > i) << where() << "no " << what << " blob (blob " << i << ")";
  return *blobs[i];
}

// For an input of [2, 3, 4, 5] with axis 1 and axis_count 1 the result is [1, 3, 1, 1]; with
// axis_count 2 it is [1, 3, 4, 1]. The rank stays that of the input, as the element-wise
// operations are given operands of equal rank.
std::vector<int> Scale::broadcast_shape(const Blobs& bottoms) const {
  std::vector<int> shape = bottoms[0]->shape();
  for (int i = 0; i < static_cast<int>(shape.size()); ++i)
    if (i < axis || i >= axis + axis_count) shape[i] = 1;
  return shape;
}

// The number of values a scale or bias must have, taken from the input's dims and not from the
// blob, so that check_blob compares two independent figures: 3 for [1, 3, 1, 1], 12 for [1, 3, 4,
// 1].
int64_t Scale::scale_count(const Blobs& bottoms) const {
  int64_t n = 1;
  for (int d : broadcast_shape(bottoms)) n *= d;
  return n;
}

void Scale::check_blob(const jfw::Blob<float>& b, const char* what, int64_t count,
                       jfw::blob_data_type dtype) {
  // Count and type are tested together because the callers go on to read `count` elements through
  // a pointer of that type; a shorter or narrower blob would be read past its end.
  QYNETU_REFUSE_UNLESS(b.count() == count && b.get_blob_dtype() == dtype)
      << where() << what << " of " << b.count() << " values of type " << b.get_blob_dtype()
      << " where " << count << " of type " << dtype << " are needed";
}

// Returns the layer's own string, not a copy, one byte per shift. A longer string is accepted and
// its tail is ignored by the loop in deploy_asymmetric.
const std::string& Scale::shifts(int64_t count) {
  const std::string& bytes = param().scale_param().rshift_per_layer();
  QYNETU_REFUSE_UNLESS(static_cast<int64_t>(bytes.size()) >= count)
      << where() << bytes.size() << " shift bytes where " << count << " are needed";
  return bytes;
}

// An input of rank 4 and a bottom 1 of [3] at axis 1 become [1, 3] after the front expansion and
// [1, 3, 1, 1] after the tail one. Callers must test the result for an empty shape and then use t
// itself.
qylang::Tensor Scale::widen(qylang::Tensor& t, const Blobs& bottoms) const {
  qylang::Tensor wide(t.get_dtype());
  if (t.num_axes() == bottoms[0]->num_axes()) return wide;  // left empty: no widening
  const qylang::Tensor* from = &t;
  // Ranks differ at this point, so there are axes to add in front, behind or both, and at least
  // one expansion writes `wide`.
  if (axis > 0) {
    qylang::ExpandDimsParam front;
    front.axis = 0;
    front.ndims = axis;
    qylang::expand_dims(*from, wide, front);
    from = &wide;
  }
  const int back = bottoms[0]->num_axes() - (axis + axis_count);
  if (back > 0) {
    qylang::ExpandDimsParam tail;
    // Counted after the front expansion, when the scale's own axes already sit at their final
    // places: axis 1 plus one covered axis puts the new ones at index 2.
    tail.axis = axis + axis_count;
    tail.ndims = back;
    qylang::expand_dims(*from, wide, tail);
  }
  return wide;
}

int Scale::add_layer_fix8b(void* handle, const Blobs& bottoms, const Blobs& tops) {
  QYNETU_LOG(INFO, Stop::scale_log_qynetu_add_layer_fix8b_layer)
      << "qynetu: Scale::add_layer_fix8b(): layer-name=" << name();
  cast_layer();
  // Must come before the zero test and the version branch, since both forms use the axis fields it
  // sets.
  LayerSetUp(bottoms);
  QYNETU_CHECK_TEXT(Stop::scale_bottoms_size_eq_1_or, bottoms.size() == 1 || bottoms.size() == 2,
                    "bottom.size() == 1 || bottom.size() == 2");
  // A zero scale stands for a pass-through layer; with two bottoms the
  // scale is bottom 1 and blob 0 says nothing about it.
  if (bottoms.size() == 1) {
    const jfw::Blob<float>& s = blob(0, "scale");
    const signed char* bytes = s.count() > 0 ? s.cpu_int8_data() : nullptr;
    // The test means the input is passed on unchanged, not multiplied by 0; neither bias nor shift
    // is applied. all_of is true on an empty range, so a blob without values also becomes an
    // identity, and the null pointer is never read.
    if (std::all_of(bytes, bytes + s.count(), [](signed char b) { return b == 0; })) {
      std::vector<int> shape = bottoms[0]->shape();
      add_identity_layer(handle, bottoms[0]->get_blob_name().c_str(), shape.data(),
                         static_cast<int>(shape.size()), tops[0]->get_blob_name().c_str());
      return 0;
    }
  }
  QYNETU_LOG(INFO, Stop::scale_log_version) << "version:" << param().version();
  // Version 10 selects the 32-bit form, which also accepts an unsigned scale; the other versions
  // go to the single core layer. Only the latter needs the handle.
  if (param().version() == 10) {
    deploy_asymmetric(bottoms, tops);
  } else {
    deploy_symmetric(handle, bottoms, tops);
  }
  return 0;
}

// Builds one core SCALE layer from checked host data. With one bottom the scale's values are
// passed directly; with two, that pointer is null and the core finds the scale through the second
// name and shape.
void Scale::deploy_symmetric(void* handle, const Blobs& bottoms, const Blobs& tops) {
  const jfw::LayerParameter& lp = param();
  const int64_t count = scale_count(bottoms);
  // The core takes the scale as INT8 and the bias as INT16, whatever
  // their blobs hold.
  const jfw::Blob<float>& scale = bottoms.size() == 2 ? *bottoms[1] : blob(0, "scale");
  check_blob(scale, "scale", count, jfw::DTYPE_INT8);
  // Stays null without a bias term, which tells chip_scale_shifts and the test further down that
  // the layer has no bias of its own.
  const int16_t* bias = nullptr;
  if (bias_layer) {
    const jfw::Blob<float>& b = blob(1, "bias");
    check_blob(b, "bias", count, jfw::DTYPE_INT16);
    bias = b.cpu_int16_data();
  }
  const std::string& bytes = shifts(count);
  // The core's 8-bit SCALE writes signed bytes whatever the output's sign.
  QYNETU_REFUSE_UNLESS(tops[0]->fixed_sign_type() == 1)
      << where() << "an unsigned top: the chip's 8-bit scale writes signed values";
  // The rounding half of a right shift is carried by a bias, added where
  // the layer has none.
  const ChipScaleShifts chip = chip_scale_shifts(
      *this, bytes, bias, bottoms.size() == 1 ? scale.cpu_int8_data() : nullptr,
      bottoms[0]->fixed_sign_type() == 1, count);
  // A bias is handed over when the layer has one or when rounding produced a nonzero entry. In
  // both cases the core gets chip.bias, not the blob's values.
  const bool with_bias =
      bias || std::any_of(chip.bias.begin(), chip.bias.end(), [](int16_t b) { return b != 0; });
  std::vector<std::vector<int>> shapes;
  std::vector<int> dims;
  std::vector<const char*> names;
  for (size_t i = 0; i < bottoms.size(); ++i) {
    shapes.push_back(bottoms[i]->shape());
    dims.push_back(bottoms[i]->num_axes());
    names.push_back(lp.bottom(static_cast<int>(i)).c_str());
  }
  std::vector<const int*> shape_ptrs;
  // The pointers refer to the vectors in `shapes`, and `names` refers to strings of the layer's
  // parameters; none of them may change before the builder returns.
  for (const auto& s : shapes) shape_ptrs.push_back(s.data());
  std::vector<int> out_shape = tops[0]->shape();
  add_scale_layer_fix8b_v2(handle, static_cast<int>(bottoms.size()), shape_ptrs.data(), dims.data(),
                           names.data(), out_shape.data(), static_cast<int>(out_shape.size()),
                           lp.top(0).c_str(), lp.name().c_str(),
                           bottoms.size() == 1 ? scale.cpu_int8_data() : nullptr,
                           with_bias ? chip.bias.data() : nullptr, axis_count, axis, bottoms[0]->fixed_sign_type() == 1 ? 1 : 0,
                           tops[0]->fixed_sign_type() == 1 ? 1 : 0, bytes.data(), 0);
}

// The graph language multiplies and adds integers of the output's width
// only: the 8-bit input and multiplier and the 16-bit bias are widened to
// the 32-bit product type first (coefficients on the host, data by a cast).
void Scale::deploy_asymmetric(const Blobs& bottoms, const Blobs& tops) {
  // Emits cast, multiply, optional add and per-channel shift as separate operations. Input 20
  // times scale 30 gives 600; with shift byte 4 that is 600 / 16 = 37.5, which rounds half up to
  // 38.
  const jfw::LayerParameter& lp = param();
  const std::string n = lp.name();
  // Compile mode is set only when it is not already on, so a session that is compiling is left as
  // it is.
  if (!qylang::is_compile_en()) qylang::set_mode(qylang::COMPILE_TPU);
  const std::vector<int> bshape = broadcast_shape(bottoms);
  const int64_t count = scale_count(bottoms);
  // The input and output tensors carry the layer's bottom and top names, which connect these
  // operations to the neighbouring layers; the intermediate ones derive theirs from the layer's
  // name.
  qylang::Tensor input(lp.bottom(0), ToQylangDtype(bottoms[0]->get_blob_dtype()),
                       bottoms[0]->shape());
  input.set_data(bottoms[0]->cpu_data<char>());
  // One bottom: the scale is the layer's blob; two: bottom 1, by its name.
  const jfw::Blob<float>& scale = bottoms.size() == 2 ? *bottoms[1] : blob(0, "scale");
  const jfw::blob_data_type st = scale.get_blob_dtype();
  QYNETU_REFUSE_UNLESS(st == jfw::DTYPE_INT8 || st == jfw::DTYPE_UINT8)
      << where() << "scale of type " << st << " is no 8-bit scale";
  const bool scale_signed = st == jfw::DTYPE_INT8;
  // One signed operand can make the product negative, so UINT32 is used only when input and scale
  // are both unsigned, as in 200 x 200 = 40000.
  const qylang::DataType wide =
      scale_signed || input.get_dtype() == qylang::INT8 ? qylang::INT32 : qylang::UINT32;
  // Host values widened to 32 bits, as a coefficient of the broadcast shape.
  const auto widened = [&](const jfw::Blob<float>& b, const std::string& tensor_name) {
    std::vector<int32_t> v(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i) {
      switch (b.get_blob_dtype()) {
        case jfw::DTYPE_INT8:
          v[i] = b.cpu_int8_data()[i];
          break;
        case jfw::DTYPE_UINT8:
          v[i] = b.cpu_unint8_data()[i];
          break;
        case jfw::DTYPE_INT16:
          v[i] = b.cpu_int16_data()[i];
          break;
        default:
          // Reached only for UINT16: the scale was limited to the two 8-bit types and a bias is
          // checked as INT16 or UINT16 before it gets here. A new type needs its own case.
          v[i] = b.cpu_data<uint16_t>()[i];
          break;
      }
    }
    qylang::Tensor t(tensor_name, wide, qylang::COEFF_TENSOR, bshape);
    t.set_data(reinterpret_cast<const char*>(v.data()));
    return t;
  };
  qylang::Tensor multiplier;
  if (bottoms.size() == 1) {
    check_blob(scale, "scale", count, st);
    multiplier = widened(scale, n + "_multiplier");
  } else {
    // The type compared is the blob's own, so for a linked scale this call tests the element
    // count.
    check_blob(scale, "bottom 1", count, st);
    qylang::Tensor linked = ToQylangTensor(bottoms[1], true, false, false);
    qylang::Tensor shaped = widen(linked, bottoms);
    // An empty shape is widen's sign that bottom 1 already has the input's rank, in which case the
    // linked tensor itself is cast.
    const qylang::Tensor& source = shaped.shape().empty() ? linked : shaped;
    multiplier = qylang::Tensor(wide);
    // Each 8-bit integer is exact in 32 bits, so the rounding mode has no effect on this cast.
    qylang::cast(source, multiplier, qylang::ROUNDING_HALF_AWAY_FROM_ZERO);
  }
  // The bias is blob 1 on both forms; a layer without it adds none.
  const bool has_bias = layer()->blobs().size() >= 2;
  QYNETU_REFUSE_UNLESS(has_bias || !bias_layer)
      << where() << "bias_term without its bias blob (blob 1)";
  // This form needs one byte per channel of the input, even if the scale covers other axes as
  // well.
  const std::string& bytes = shifts(bottoms[0]->channels());
  qylang::Tensor input_wide(wide);
  qylang::cast(input, input_wide, qylang::ROUNDING_HALF_AWAY_FROM_ZERO);
  qylang::Tensor product(n + "_mul_out", wide, std::vector<int>());
  qylang::Tensor output(lp.top(0), ToQylangDtype(tops[0]->get_blob_dtype()), std::vector<int>());
  qylang::mul(input_wide, multiplier, product);
  qylang::Tensor sum(n, wide, std::vector<int>());
  qylang::Tensor bias;
  // Points at whichever tensor is the last before the shift: the product, or the sum once a bias
  // has been added. `sum` is left unused without a bias.
  qylang::Tensor* shifted = &product;
  if (has_bias) {
    const jfw::Blob<float>& b = blob(1, "bias");
    // The bias must share the scale's signedness: INT16 beside an INT8 scale, UINT16 beside a
    // UINT8 one.
    check_blob(b, "bias", count, scale_signed ? jfw::DTYPE_INT16 : jfw::DTYPE_UINT16);
    bias = widened(b, n + "_bias");
    qylang::add(product, bias, sum);
    shifted = &sum;
  }
  const int c = bottoms[0]->channels();
  std::vector<int32_t> list(static_cast<size_t>(c));
  // The layer stores right shifts as positive bytes and the shift operation takes them as
  // negative: byte 4 becomes -4, and byte -2 becomes 2, a left shift. The cast through signed char
  // keeps the sign where plain char is unsigned.
  for (int i = 0; i < c; ++i) list[i] = -static_cast<int32_t>(static_cast<signed char>(bytes[i]));
  qylang::Tensor shift(n + "_rshift", qylang::INT32, qylang::COEFF_TENSOR, std::vector<int>{c});
  shift.set_data(reinterpret_cast<const char*>(list.data()));
  // An 8-bit input times a 16-bit multiplier, plus a 16-bit bias, takes at
  // most 25 bits: left counts up to 7 cannot pass 32.
  qylang::arithmetic_pc_shift_within(*shifted, shift, qylang::ROUNDING_HALF_UP, output, 25);
}

// Emits a multiply into the output and, with a bias, an add on the same tensor: 2 times 0.5 plus
// 0.25 gives 1.25. The handle is not needed, as the operations go through the graph language.
int Scale::add_layer_fp32(void*, const Blobs& bottoms, const Blobs& tops) {
  QYNETU_LOG(INFO, Stop::scale_log_qynetu_add_layer_fp32_layer)
      << "qynetu: Scale::add_layer_fp32(): layer-name=" << name();
  cast_layer();
  LayerSetUp(bottoms);
  QYNETU_LOG(INFO, Stop::scale_log_num_bottoms)
      << "num_bottoms=" << bottoms.size() << ", bias_layer=" << (bias_layer ? 1 : 0)
      << ", axis=" << axis;
  const int64_t count = scale_count(bottoms);
  qylang::Tensor input = ToQylangTensor(bottoms[0], true, true, false);
  qylang::Tensor output = ToQylangTensor(tops[0], false, true, false);
  // A coefficient operand: the blob's floats at the broadcast shape.
  const auto coefficient = [&](const jfw::Blob<float>& b, const char* what) {
    check_blob(b, what, count, jfw::DTYPE_FP32);
    qylang::Tensor t;
    t.set_tensor_type(qylang::COEFF_TENSOR);
    t.set_dtype(qylang::FLOAT32);
    t.reshape(broadcast_shape(bottoms));
    t.set_data(b.cpu_data<char>());
    return t;
  };
  qylang::Tensor scale;
  qylang::Tensor linked;
  if (bottoms.size() == 2) {
    linked = ToQylangTensor(bottoms[1], true, true, false);
    scale = widen(linked, bottoms);
    // When no widening was needed, the linked tensor takes over; it is moved from and must not be
    // used afterwards.
    if (scale.shape().empty()) scale = std::move(linked);
  } else {
    scale = coefficient(blob(0, "scale"), "scale");
  }
  qylang::mul(input, scale, output);
  // Unlike the version 10 form, the float road follows the bias_term flag. The bias is blob 1 even
  // when the scale is a bottom and blob 0 goes unused.
  if (bias_layer) {
    qylang::Tensor bias = coefficient(blob(1, "bias"), "bias");
    qylang::add(output, bias, output);
  }
  return 0;
}

namespace {
// Shared by generated bottom and top names and never reset, so names do not repeat within a
// process: a first layer with one bottom gets Scale_input_1 and Scale_output_2.
int g_scale_test_counter = 0;
}  // namespace

// Completes whatever the caller left empty and checks whatever was given. Shapes come first, since
// their number sets num_bottoms, which the name, type and data steps rely on.
void Scale::gen_test_layer_param(jfw::LayerParameter& layer_param,
                                 std::vector<std::vector<int>>& bottom_shapes,
                                 std::vector<jfw::blob_data_type>& bottom_dtypes,
                                 std::vector<jfw::blob_type>& bottom_types,
                                 std::vector<std::shared_ptr<float>>& bottom_data,
                                 const std::string* layer_name,
                                 const std::vector<std::string>* bottom_names,
                                 const std::vector<std::string>* top_names, bool fast) {
  const std::string type = "Scale";
  layer_param.Clear();
  layer_param.set_phase(jfw::TEST);
  layer_param.set_type(type);
  const bool bias = rand() % 2 != 0;
  const int axis_index = 1;
  int num_bottoms = 1;
  if (!bottom_shapes.empty()) {
    num_bottoms = static_cast<int>(bottom_shapes.size());
    QYNETU_CHECK(Stop::scale_num_bottoms_le_2, num_bottoms <= 2)
        << "layer (Scale): " << num_bottoms << " bottom shapes";
    QYNETU_CHECK(Stop::scale_lt_gt_bottom_shapes_0,
                 static_cast<int>(bottom_shapes[0].size()) > axis_index)
        << "layer (Scale): bottom 0 has no axis " << axis_index;
    // A second bottom must start with as many entries as the input has channels; its shape is
    // tested for emptiness before the first dim is read.
    if (num_bottoms == 2) {
      QYNETU_CHECK_TEXT(
          Stop::scale_not_bottom_shapes_1_empty,
          !bottom_shapes[1].empty() && bottom_shapes[1][0] == bottom_shapes[0][axis_index],
          "bottom_shapes[1][0] == bottom_shapes[0][axis]");
    }
  } else {
    bottom_shapes.push_back(
        gen_random_shape(4, 4, fast ? 8 : 32, fast ? 8 : 256, fast ? 8 : 4096, 2147483647u));
  }
  if (bottom_names != nullptr) {
    QYNETU_CHECK_TEXT(Stop::scale_lt_gt_bottom_names_size,
                      static_cast<int>(bottom_names->size()) == num_bottoms,
                      "num_bottoms == bottom_names->size()");
    for (const auto& b : *bottom_names) layer_param.add_bottom(b);
  } else {
    for (int i = 0; i < num_bottoms; ++i)
      layer_param.add_bottom(type + "_input_" + std::to_string(++g_scale_test_counter));
  }
  if (top_names != nullptr) {
    QYNETU_CHECK_TEXT(Stop::scale_top_names_size_eq_1, top_names->size() == 1,
                      "top_names->size() == 1");
    layer_param.add_top((*top_names)[0]);
  } else {
    layer_param.add_top(type + "_output_" + std::to_string(++g_scale_test_counter));
  }
  // The name falls back to the top's, so a top must have been added by then.
  layer_param.set_name(layer_name != nullptr ? *layer_name : layer_param.top(0));
  if (!bottom_dtypes.empty()) {
    QYNETU_CHECK_TEXT(
        Stop::scale_bottom_dtypes_0_eq_dtype,
        bottom_dtypes[0] == jfw::DTYPE_INT8 || bottom_dtypes[0] == jfw::DTYPE_UINT8,
        "bottom_dtypes[0] == jfw::DTYPE_INT8 || bottom_dtypes[0] == jfw::DTYPE_UINT8");
    if (num_bottoms == 2) {
      QYNETU_CHECK_TEXT(Stop::scale_bottom_dtypes_size_eq_2,
                        bottom_dtypes.size() == 2 && bottom_dtypes[1] == jfw::DTYPE_INT8,
                        "bottom_dtypes[1] == jfw::DTYPE_INT8");
    }
  } else {
    // Only the input's type is drawn; a second bottom is INT8, as required of a caller's own types
    // above.
    bottom_dtypes.push_back(rand() % 2 == 1 ? jfw::DTYPE_INT8 : jfw::DTYPE_UINT8);
    if (num_bottoms == 2) bottom_dtypes.push_back(jfw::DTYPE_INT8);
  }
  if (!bottom_types.empty()) {
    QYNETU_CHECK_TEXT(Stop::scale_lt_gt_bottom_types_size,
                      static_cast<int>(bottom_types.size()) == num_bottoms,
                      "bottom_types.size() == num_bottoms");
    for (jfw::blob_type t : bottom_types)
      QYNETU_CHECK_TEXT(Stop::scale_t_eq_blob_neuron, t == jfw::BLOB_NEURON,
                        "bottom_types[i] == jfw::BLOB_NEURON");
  } else {
    bottom_types.assign(static_cast<size_t>(num_bottoms), jfw::BLOB_NEURON);
  }
  QYNETU_CHECK(Stop::scale_bottom_data_empty, bottom_data.empty());
  // One null entry per bottom: the data list must arrive empty and leaves with a slot for each
  // bottom but no values.
  for (int i = 0; i < num_bottoms; ++i) bottom_data.emplace_back();
  layer_param.clear_blobs();
  const int c = bottom_shapes[0][axis_index];
  // Blob 0 is the INT8 scale and blob 1 the INT16 bias, the order and types deploy_symmetric
  // checks. Both hold one value per channel.
  append_one_blob_to_a_layer(layer_param, {c}, jfw::DTYPE_INT8, 0, nullptr);
  if (bias) append_one_blob_to_a_layer(layer_param, {c}, jfw::DTYPE_INT16, 0, nullptr);
  jfw::ScaleParameter* sp = layer_param.mutable_scale_param();
  // With the axis cleared, the layer uses the message's default, which has to agree with
  // axis_index, from which the blob sizes were taken.
  sp->clear_axis();
  sp->clear_num_axes();
  sp->set_bias_term(bias);
  std::string bytes;
  // Each byte lies between -8 and 7, so shifts of both signs occur: a remainder of 3 gives -5 and
  // one of 12 gives 4.
  for (int i = 0; i < c; ++i) bytes.push_back(static_cast<char>(rand() % 16 - 8));
  sp->set_rshift_per_layer(bytes);
}

std::string Scale::layer_param_brief_info(const jfw::LayerParameter& layer_param,
                                          const std::vector<std::vector<int>>& bottom_shapes,
                                          const std::vector<jfw::blob_data_type>& bottom_dtypes,
                                          const std::vector<jfw::blob_type>&) {
  // Only the first shape and type are printed, and both are read by index, hence the two tests.
  QYNETU_REFUSE_UNLESS(!bottom_shapes.empty() && !bottom_dtypes.empty())
      << "layer '" << layer_param.name() << "' (Scale): no bottom shape or type";
  return "bottom[0]: shape=" + get_shape_string(bottom_shapes[0], "[", "]") + "," +
         get_dtype_string(bottom_dtypes[0]) +
         ", bottom_size=" + std::to_string(layer_param.bottom_size()) +
         ", bias_term=" + std::to_string(layer_param.scale_param().bias_term() ? 1 : 0);
}

// Runs during static initialisation; the factory makes a new Scale for each layer it is given, so
// the axis fields are not shared between layers.
static OpReg qy_register_Scale("Scale", [](const std::shared_ptr<jfw::Layer<float>>& layer) {
  return std::unique_ptr<BaseOp>(new Scale(layer));
});

}  // namespace qynetu
