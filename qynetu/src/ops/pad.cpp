// Pad layers: every axis of the bottom extended on both sides, with a
// constant or by mirroring or repeating its border; the amounts from the
// layer (per axis, or the legacy height and width pair) or from a second
// bottom.
#include <glog/logging.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "held_layer.h"
#include "jfw/common.hpp"
#include "ops_shape.h"
#include "qynetu/base_op.h"
#include "qynetu/blob_tensor.h"
#include "qynetu/utils.h"
#include "session.h"
#include "stop_sites.h"

namespace qynetu {

namespace {

// Translates the layer's numeric mode at the moment the pad is built. Code 0 has no case of its
// own: it reaches the default together with any unlisted number, so an unknown mode pads with the
// constant instead of stopping.
qylang::PadType find_op(int op) {
  switch (op) {
    case 1:
      return qylang::PAD_REFLECT;
    case 2:
      return qylang::PAD_SYMMETRIC;
    case 3:
      return qylang::PAD_EDGE;
    default:
      return qylang::PAD_CONSTANT;
  }
}

}  // namespace

// Both add_layer methods run in the same order: fetch the layer's parameters, let LayerSetUp
// refill the members, wrap the blobs as tensors, then emit one pad operation. With two bottoms
// that operation is pad_v2 and takes its amounts from a tensor; otherwise it is pad and takes them
// from paddings_.
class Pad : public BaseOp {
 public:
  explicit Pad(const std::shared_ptr<jfw::Layer<float>>& layer) : BaseOp(layer) {}

  int add_layer_fix8b(void*, const Blobs& bottoms, const Blobs& tops) override;
  int add_layer_fp32(void*, const Blobs& bottoms, const Blobs& tops) override;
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
  // This layer's amounts (before, after per axis), mode and fill values,
  // kept in the converter so that no value of an earlier layer is read.
  std::vector<int> paddings_;
  // Holds the layer's own code; find_op turns it into the graph language's mode only when the
  // operation is emitted.
  int pad_op_ = 0;
  // Read by the float path only; the 8-bit path takes pad_value_fix8b_ instead, so the two fill
  // values are independent of each other.
  float pad_value_ = 0;
  int pad_value_fix8b_ = 0;

  // Returns a reference into the held layer's parameters instead of a copy, so it must not be used
  // after that layer is gone.
  const jfw::LayerParameter& cast_layer() {
    auto* p = held_layer<jfw::PadLayer<float>>(*this, Stop::pad_p);
    return p->layer_param();
  }
  void LayerSetUp(const jfw::LayerParameter& lp, const Blobs& bottoms);
  // The amounts tensor of a two-bottom layer, in bottom 1's own type; its
  // values are read while the pad is built, so it carries them.
  static qylang::Tensor pads_tensor(const jfw::LayerParameter& lp, const Blobs& bottoms);
};

// Rewrites all four members for the current layer. When it fills paddings_, the vector has two
// entries per axis of the bottom, before then after, in axis order: amounts (0,0), (0,0), (1,2),
// (3,4) on four axes become {0,0,0,0,1,2,3,4}. It must run before the value and paddings_ are
// used, and its check for an empty bottom list is what lets the callers index bottoms[0].
void Pad::LayerSetUp(const jfw::LayerParameter& lp, const Blobs& bottoms) {
  const jfw::PadParameter& p = lp.pad_param();
  pad_op_ = p.pad_op();
  pad_value_ = p.pad_value();
  pad_value_fix8b_ = p.pad_value_fix8b();
  // The loop at the end appends and several paths return early, so without this a second call on
  // the same converter would keep the amounts of the first.
  paddings_.clear();
  QYNETU_REFUSE_UNLESS(!bottoms.empty()) << "layer '" << name() << "' (Pad): no bottom";
  // The amounts then come from the second bottom, so paddings_ stays empty and neither form of
  // amounts in the layer is looked at.
  if (bottoms.size() == 2) return;
  const int r = bottoms[0]->num_axes();
  // One field of the legacy pair is enough to choose this form, and the per-axis list is then
  // ignored.
  if (p.has_padding_h() || p.has_padding_w()) {
    // The legacy pair addresses the last two axes.
    QYNETU_REFUSE_UNLESS(r >= 2) << "layer '" << name()
                                 << "' (Pad): padding_h and padding_w need 2 axes, the "
                                 << "bottom has " << r;
    // Starting from zeros leaves every axis but the last two unpadded, and also covers a pair of
    // which only one half is set. With r = 4 the height amounts land at indices 4 and 5 and the
    // width amounts at 6 and 7; with r below 2 the height indices would be negative.
    paddings_.assign(static_cast<size_t>(2 * r), 0);
    if (p.has_padding_h()) {
      paddings_[static_cast<size_t>(2 * r - 4)] = static_cast<int>(p.padding_h().padding_low());
      paddings_[static_cast<size_t>(2 * r - 3)] = static_cast<int>(p.padding_h().padding_high());
    }
    if (p.has_padding_w()) {
      paddings_[static_cast<size_t>(2 * r - 2)] = static_cast<int>(p.padding_w().padding_low());
      paddings_[static_cast<size_t>(2 * r - 1)] = static_cast<int>(p.padding_w().padding_high());
    }
    return;
  }
  const int n = p.paddings_size();
  // A layer without any amounts is not treated as a rank mismatch; paddings_ is left empty.
  if (n == 0) return;
  // Four entries for two axes are accepted only if the last two are zero. For example (0,0),
  // (1,1), (0,0), (0,0) passes and yields {0,0,1,1}.
  if (r == 2 && n == 4) {
    // A bottom from a fully connected layer: its legacy height and width are
    // 1, and the 2-D tensor has no axis to pad them on.
    QYNETU_LOG(INFO, Stop::pad_log_bottom_data_from_fc_h) << "bottom data from FC(h,w)==(1,1)";
    for (int i = 2; i < 4; ++i) {
      QYNETU_REFUSE_UNLESS(p.paddings(i).padding_low() == 0 && p.paddings(i).padding_high() == 0)
          << "layer '" << name() << "' (Pad): a 2-axis bottom cannot be padded on its legacy axis "
          << i;
    }
  } else if (n != r) {
    QYNETU_FATAL(Stop::pad_fatal_dimensions_of_input_and_paddings)
        << "dimensions of input and paddings must be matching (layer '" << name() << "': " << n
        << " paddings for " << r << " axes)";
  }
  // The bound is the rank r and not n, which drops the two zero entries of the fully connected
  // case; in every other case that gets here the two are equal.
  for (int i = 0; i < r; ++i) {
    paddings_.push_back(static_cast<int>(p.paddings(i).padding_low()));
    paddings_.push_back(static_cast<int>(p.paddings(i).padding_high()));
  }
}

qylang::Tensor Pad::pads_tensor(const jfw::LayerParameter& lp, const Blobs& bottoms) {
  qylang::Tensor t(lp.bottom(1), ToQylangDtype(bottoms[1]->get_blob_dtype()), qylang::DATA_TENSOR,
                   bottoms[1]->shape());
  // The values are handed over as raw bytes, and the dtype given to the constructor says how to
  // read them. An empty blob gets no data attached.
  if (bottoms[1]->count() > 0) t.set_data(bottoms[1]->cpu_data<char>());
  return t;
}

int Pad::add_layer_fix8b(void*, const Blobs& bottoms, const Blobs& tops) {
  QYNETU_LOG(INFO, Stop::pad_log_qynetu_add_layer_fix8b_layer)
      << "qynetu: Pad::add_layer_fix8b(): layer-name=" << name();
  const jfw::LayerParameter& lp = cast_layer();
  // Must precede the use of bottoms[0] below, since the refusal of an empty bottom list is in
  // there.
  LayerSetUp(lp, bottoms);
  QYNETU_REFUSE_UNLESS(!tops.empty()) << "layer '" << name() << "' (Pad): no top";
  qylang::Tensor in = ToQylangTensor(bottoms[0], true, false, false);
  qylang::Tensor out = ToQylangTensor(tops[0], false, false, false);
  // The fill value takes the signedness of the bottom, so that it has the same 8-bit type as the
  // elements it is placed beside.
  const qylang::Scalar value(pad_value_fix8b_,
                             bottoms[0]->fixed_sign_type() == 1 ? qylang::INT8 : qylang::UINT8);
  // Both counts matter: pads_tensor reads the name from lp.bottom(1) and the values from
  // bottoms[1]. If the two counts disagree, the check below catches it, because it wants one of
  // each.
  if (bottoms.size() == 2 && lp.bottom_size() == 2) {
    qylang::Tensor pads = pads_tensor(lp, bottoms);
    qylang::pad_v2(in, pads, out, value, find_op(pad_op_));
    return 0;
  }
  QYNETU_CHECK_TEXT(Stop::pad_lp_bottom_size_eq_1, lp.bottom_size() == 1 && bottoms.size() == 1,
                    "lp.bottom_size()==1")
      << "layer '" << name() << "' (Pad)";
  qylang::pad(in, out, value, paddings_, find_op(pad_op_));
  return 0;
}

int Pad::add_layer_fp32(void*, const Blobs& bottoms, const Blobs& tops) {
  QYNETU_LOG(INFO, Stop::pad_log_qynetu_add_layer_fp32_layer)
      << "qynetu: Pad::add_layer_fp32(): layer-name=" << name();
  const jfw::LayerParameter& lp = cast_layer();
  LayerSetUp(lp, bottoms);
  QYNETU_CHECK_TEXT(Stop::pad_tops_size_eq_1, tops.size() == 1, "top.size() == 1")
      << "layer '" << name() << "' (Pad)";
  qylang::Tensor in = ToQylangTensor(bottoms[0], true, true, false);
  qylang::Tensor out = ToQylangTensor(tops[0], false, true, false);
  // The float value is used as it stands, with no scale applied.
  const qylang::Scalar value(pad_value_, qylang::FLOAT32);
  if (bottoms.size() == 2 && lp.bottom_size() == 2) {
    qylang::Tensor pads = pads_tensor(lp, bottoms);
    qylang::pad_v2(in, pads, out, value, find_op(pad_op_));
    return 0;
  }
  QYNETU_CHECK_TEXT(Stop::pad_lp_bottom_size_eq_1_2, lp.bottom_size() == 1 && bottoms.size() == 1,
                    "lp.bottom_size() == 1")
      << "layer '" << name() << "' (Pad)";
  qylang::pad(in, out, value, paddings_, find_op(pad_op_));
  return 0;
}

// Builds a random Pad layer for tests. Each argument the caller left empty is filled in, and each
// one supplied is checked instead. The shape has to be settled first because the amounts at the
// end are drawn from its extents.
void Pad::gen_test_layer_param(jfw::LayerParameter& layer_param,
                               std::vector<std::vector<int>>& bottom_shapes,
                               std::vector<jfw::blob_data_type>& bottom_dtypes,
                               std::vector<jfw::blob_type>& bottom_types,
                               std::vector<std::shared_ptr<float>>& bottom_data,
                               const std::string* layer_name,
                               const std::vector<std::string>* bottom_names,
                               const std::vector<std::string>* top_names, bool fast) {
  const size_t num_bottoms = 1;
  layer_param.Clear();
  layer_param.set_phase(jfw::TEST);
  layer_param.set_type("Pad");
  if (!bottom_shapes.empty()) {
    QYNETU_CHECK_TEXT(Stop::pad_num_bottoms_eq_bottom_shapes, num_bottoms == bottom_shapes.size(),
                      "num_bottoms == bottom_shapes.size()");
    // The amounts are drawn for four axes, each below (or up to) its extent.
    QYNETU_CHECK(Stop::pad_bottom_shapes_0_size_eq, bottom_shapes[0].size() == 4)
        << "Pad test layer: a bottom of " << bottom_shapes[0].size() << " axes; it takes 4";
    // An extent of 0 would make the modulus zero in the draw of the amounts below.
    for (int d : bottom_shapes[0])
      QYNETU_CHECK(Stop::pad_d_ge_1, d >= 1) << "Pad test layer: a bottom extent of " << d;
  } else {
    bottom_shapes.push_back(
        gen_random_shape(4, 4, fast ? 8 : 32, fast ? 8 : 256, fast ? 8 : 4096, 2147483647u));
  }
  if (bottom_names != nullptr) {
    QYNETU_CHECK_TEXT(Stop::pad_num_bottoms_eq_bottom_names, num_bottoms == bottom_names->size(),
                      "num_bottoms == bottom_names->size()");
    layer_param.add_bottom((*bottom_names)[0]);
  } else {
    layer_param.add_bottom("Pad_input");
  }
  if (top_names != nullptr) {
    QYNETU_CHECK_TEXT(Stop::pad_top_names_size_eq_1, top_names->size() == 1,
                      "top_names->size() == 1");
    layer_param.add_top((*top_names)[0]);
  } else {
    layer_param.add_top("Pad_output");
  }
  // The first top's name is the fallback, so the tops have to be added before this line.
  layer_param.set_name(layer_name != nullptr ? *layer_name : layer_param.top(0));
  if (!bottom_dtypes.empty()) {
    QYNETU_CHECK_TEXT(
        Stop::pad_bottom_dtypes_0_eq_dtype,
        bottom_dtypes[0] == jfw::DTYPE_INT8 || bottom_dtypes[0] == jfw::DTYPE_UINT8,
        "bottom_dtypes[0] == jfw::DTYPE_INT8 || bottom_dtypes[0] == jfw::DTYPE_UINT8");
  } else {
    bottom_dtypes.push_back(rand() % 2 == 0 ? jfw::DTYPE_UINT8 : jfw::DTYPE_INT8);
  }
  // The top keeps the bottom's type, which the framework gives an unsigned
  // top only after a ReLU.
  if (bottom_dtypes[0] == jfw::DTYPE_UINT8) layer_param.set_followedbyrelu(true);
  if (!bottom_types.empty()) {
    QYNETU_CHECK_TEXT(Stop::pad_bottom_types_size_eq_num, bottom_types.size() == num_bottoms,
                      "bottom_types.size() == num_bottoms");
    for (size_t i = 0; i < bottom_types.size(); ++i)
      QYNETU_CHECK_TEXT(Stop::pad_bottom_types_i_eq_blob, bottom_types[i] == jfw::BLOB_NEURON,
                        "bottom_types[i] == jfw::BLOB_NEURON");
  } else {
    bottom_types.push_back(jfw::BLOB_NEURON);
  }
  QYNETU_CHECK_TEXT(Stop::pad_bottom_data_empty, bottom_data.empty(), "bottom_data.empty()");
  // Leaves one null pointer for the single bottom; no test values are generated here.
  bottom_data.resize(num_bottoms);
  layer_param.clear_blobs();
  jfw::PadParameter* p = layer_param.mutable_pad_param();
  // Draws 0 to 2, that is constant, reflect or symmetric; edge mode is not produced.
  const int op = rand() % 3;
  p->set_pad_op(op);
  p->set_pad_value(static_cast<float>((rand() % 100) * 0.01));
  // At most 99, which fits both signed and unsigned 8-bit bottoms.
  p->set_pad_value_fix8b(rand() % 100);
  // Reflection stays below the extent, symmetric padding does not pass it.
  for (int d : bottom_shapes[0]) {
    // For an extent of 8, modes 0 and 1 draw amounts from 0 to 7 and mode 2 from 0 to 8. An extent
    // of 1 under reflection always gives 0. One entry is added per axis, so LayerSetUp later finds
    // the count equal to the rank.
    const int bound = op == 2 ? d + 1 : d;
    jfw::PadParameter_PaddingConfig* c = p->add_paddings();
    const int before = rand() % bound;
    const int after = rand() % bound;
    c->set_padding_low(static_cast<uint32_t>(before));
    c->set_padding_high(static_cast<uint32_t>(after));
  }
}

std::string Pad::layer_param_brief_info(const jfw::LayerParameter& layer_param,
                                        const std::vector<std::vector<int>>& bottom_shapes,
                                        const std::vector<jfw::blob_data_type>& bottom_dtypes,
                                        const std::vector<jfw::blob_type>&) {
  QYNETU_CHECK(Stop::pad_not_bottom_shapes_empty_and,
               !bottom_shapes.empty() && !bottom_dtypes.empty())
      << "Pad: no bottom shape or type";
  const jfw::PadParameter& p = layer_param.pad_param();
  // Flattened to before and after per axis, the same layout as paddings_; only the per-axis list
  // is printed.
  std::vector<int> amounts;
  for (const auto& c : p.paddings()) {
    amounts.push_back(static_cast<int>(c.padding_low()));
    amounts.push_back(static_cast<int>(c.padding_high()));
  }
  return "bottom shape=" + get_shape_string(bottom_shapes[0], "[", "]") + "," +
         get_dtype_string(bottom_dtypes[0]) + ", pad_op=" + std::to_string(p.pad_op()) +
         ", paddings=" + get_shape_string(amounts, "{", "}") +
         ", pad_value=" + std::to_string(p.pad_value()) +
         ", pad_value_fix8b=" + std::to_string(p.pad_value_fix8b());
}

// Runs during static initialisation and ties the type string to a factory, so the string has to
// equal the type used in the layer parameters.
static OpReg qy_register_Pad("Pad", [](const std::shared_ptr<jfw::Layer<float>>& layer) {
  return std::unique_ptr<BaseOp>(new Pad(layer));
});

}  // namespace qynetu
