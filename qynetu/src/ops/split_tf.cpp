// SplitTF layers: the bottom cut along one axis into listed extents, or
// into equal parts when one count is given, by the graph language's split.
#include <glog/logging.h>

#include <algorithm>
#include <cstdint>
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

// Cuts one tensor along one axis into several tops, and makes random test layers whose pieces are
// sure to add up. Both add_layer entry points reach emit, which calls LayerSetUp to fill
// split_size_ and split_axis_, expands a lone count into equal parts, checks that the pieces cover
// the axis and match the tops, and then issues the split. The test generator gets its pieces from
// get_random_split_size and has to avoid a list of one entry, since emit reads that as a count.
// The counter here numbers the blob names the generator makes up.
int s_count = 0;

// Random extents of at least 1 each that add up to `axis_size`.
std::vector<int> get_random_split_size(int axis_size, int num_splits) {
  // Each part is at least 1, so with more parts than the axis has elements every draw would
  // overshoot and the loop below would never return.
  QYNETU_CHECK_TEXT(Stop::split_tf_axis_size_ge_num_splits, axis_size >= num_splits,
                    "axis_size >= num_splits");
  for (;;) {
    std::vector<int> weights;
    int sum = 0;
    for (int i = 0; i < num_splits; ++i) {
      // Weights run from 1 to 10, so the sum is at least 1 for one or more parts and the division
      // below is sound.
      weights.push_back(rand() % 10 + 1);
      sum += weights.back();
    }
    const float unit = static_cast<float>(axis_size) / static_cast<float>(sum);
    std::vector<int> sizes;
    int total = 0;
    for (int w : weights) {
      // Truncation makes the parts fall short of the axis, while the floor of 1 can push them past
      // it. For an axis of 10 and weights 3 and 4, unit is about 1.43 and the parts are 4 and 5.
      sizes.push_back(std::max(1, static_cast<int>(static_cast<float>(w) * unit)));
      total += sizes.back();
    }
    // Only the floor of 1 leads here. An axis of 3 with weights 10, 1, 1 gives unit 0.25 and parts
    // 2, 1, 1, which is 4 in all, so new weights are drawn.
    if (total > axis_size) {
      QYNETU_LOG(INFO, Stop::split_tf_log_try_random_split_again) << "try random split again...";
      continue;
    }
    // The first part takes what truncation lost, which is zero or more at this point. Parts 4 and
    // 5 of an axis of 10 become 5 and 5.
    sizes[0] += axis_size - total;
    return sizes;
  }
}

}  // namespace

class SplitTF : public BaseOp {
 public:
  explicit SplitTF(const std::shared_ptr<jfw::Layer<float>>& layer) : BaseOp(layer) {}

  int add_layer_fix8b(void*, const Blobs& bottoms, const Blobs& tops) override {
    QYNETU_LOG(INFO, Stop::split_tf_log_qynetu_add_layer_fix8b_layer)
        << "qynetu: SplitTF::add_layer_fix8b(): layer-name=" << name();
    return emit(bottoms, tops, false);
  }
  int add_layer_fp32(void*, const Blobs& bottoms, const Blobs& tops) override {
    QYNETU_LOG(INFO, Stop::split_tf_log_qynetu_add_layer_fp32_layer)
        << "qynetu: SplitTF::add_layer_fp32(): layer-name=" << name();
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
  // This layer's axis and sizes, kept in the converter so that no value of
  // an earlier layer is read.
  int split_axis_ = 0;
  // Holds the entries as the parameter lists them; a single entry is a number of equal parts, not
  // an extent. The expansion happens in a local of emit.
  std::vector<int> split_size_;

  void LayerSetUp(const jfw::LayerParameter& lp, const Blobs& bottoms);
  int emit(const Blobs& bottoms, const Blobs& tops, bool fp32);
};

// Fills split_size_ and split_axis_ afresh from the parameter. The axis is resolved against the
// bottom's shape, so the check for exactly one bottom has to come first.
void SplitTF::LayerSetUp(const jfw::LayerParameter& lp, const Blobs& bottoms) {
  QYNETU_REFUSE_UNLESS(bottoms.size() == 1)
      << "layer '" << name() << "' (SplitTF): " << bottoms.size()
      << " bottoms; the layer splits one";
  const jfw::SplitTFParameter& p = lp.split_tf_param();
  // With no entry at all, emit would have neither a count nor extents to work from.
  QYNETU_CHECK_TEXT(Stop::split_tf_p_split_size_ge_1, p.split_size().size() >= 1,
                    "split_tf_param.split_size().size() >= 1")
      << "Split size should be specified (layer '" << name() << "')";
  // Entries are appended below, so without this a second emission would add its sizes to those of
  // the first.
  split_size_.clear();
  for (uint32_t s : p.split_size()) {
    // A size past int32 would turn negative in the split.
    QYNETU_REFUSE_UNLESS(s <= 0x7fffffffu)
        << "layer '" << name() << "' (SplitTF): split size " << s << " too large";
    split_size_.push_back(static_cast<int>(s));
  }
  // The axis may be stored counted from the end, as the test generator does about half the time;
  // emit uses the resolved index for shape() and for the split.
  split_axis_ = bottoms[0]->CanonicalAxisIndex(p.axis());
}

int SplitTF::emit(const Blobs& bottoms, const Blobs& tops, bool fp32) {
  auto* p = held_layer<jfw::SplitTFLayer<float>>(*this, Stop::split_tf_p);
  LayerSetUp(p->layer_param(), bottoms);
  std::vector<qylang::Tensor> out;
  out.reserve(tops.size());
  for (const auto* t : tops) out.push_back(ToQylangTensor(t, false, fp32, false));
  std::vector<qylang::Tensor*> ptrs;
  // Addresses are taken only once out has its final size, because growing the vector could move
  // the tensors and leave these pointers dangling. out must also live until the split call.
  for (auto& t : out) ptrs.push_back(&t);
  qylang::Tensor in = ToQylangTensor(bottoms[0], true, fp32, false);
  std::vector<int> sizes = split_size_;
  int num = static_cast<int>(split_size_.size());
  // One entry means equal parts: 3 on an extent of 12 becomes 4, 4, 4. An entry of 12 on that axis
  // therefore asks for twelve pieces of 1, not for one piece of 12.
  if (num == 1) {
    num = split_size_[0];
    // Zero is a legal value in the parameter and would divide by zero in the next statement.
    QYNETU_REFUSE_UNLESS(num >= 1)
        << "layer '" << name() << "' (SplitTF): " << num << " equal parts";
    sizes.assign(static_cast<size_t>(num), bottoms[0]->shape(split_axis_) / num);
  }
  // Pieces that do not cover the axis would leave the split reading or
  // writing past its tensors.
  int64_t total = 0;
  // Summed in 64 bits, as two sizes near 2147483647 would already overflow an int.
  for (int s : sizes) total += s;
  // This also catches equal parts that do not divide the extent: 3 parts of an extent of 10 are 3,
  // 3, 3, and their total of 9 is refused.
  QYNETU_REFUSE_UNLESS(total == bottoms[0]->shape(split_axis_) &&
                       static_cast<size_t>(num) == tops.size())
      << "layer '" << name() << "' (SplitTF): " << num << " parts of " << total << " in all for "
      << tops.size() << " tops and the extent " << bottoms[0]->shape(split_axis_) << " of axis "
      << split_axis_;
  qylang::split(in, ptrs, split_axis_, num, sizes);
  return 0;
}

// Picks a random axis and number of tops, then sizes that fit. A shape passed in by the caller is
// used, but it can be enlarged in place, so the caller must read bottom_shapes again afterwards.
void SplitTF::gen_test_layer_param(jfw::LayerParameter& layer_param,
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
  layer_param.set_type("SplitTF");
  std::vector<int> shape;
  if (!bottom_shapes.empty()) {
    QYNETU_CHECK_TEXT(Stop::split_tf_bottom_shapes_size_eq_num, bottom_shapes.size() == num_bottoms,
                      "bottom_shapes.size() == num_bottoms");
    shape = bottom_shapes[0];
  } else {
    shape = gen_random_shape(1, 6, fast ? 8 : 32, fast ? 8 : 256, fast ? 8 : 4096, 2147483647u);
    bottom_shapes.push_back(shape);
  }
  QYNETU_CHECK(Stop::split_tf_not_shape_empty, !shape.empty())
      << "SplitTF: a bottom shape of no axes";
  const int rank = static_cast<int>(shape.size());
  const int i = rand() % rank;
  int extent = shape[static_cast<size_t>(i)];
  // The extent is about to be the divisor of a remainder, so zero has to stop here.
  QYNETU_CHECK(Stop::split_tf_extent_ge_1, extent >= 1)
      << "SplitTF: axis " << i << " of extent " << extent;
  // Gives 1 up to the smaller of the extent and 8, so there are never more tops than elements. An
  // extent of 5 gives 1 to 5.
  int num_tops = rand() % std::min(extent, 8) + 1;
  // One top would produce a single split size, which emit takes for a count of parts, so two is
  // the least. An extent of 1 cannot hold two parts and grows to 4.
  if (num_tops <= 1) {
    num_tops = 2;
    if (extent < 2) {
      extent += 3;
      shape[static_cast<size_t>(i)] += 3;
      // The caller's shape has to grow along with extent, or the split sizes would add up to more
      // than the bottom holds.
      bottom_shapes[0][static_cast<size_t>(i)] += 3;
    }
  }
  jfw::SplitTFParameter* p = layer_param.mutable_split_tf_param();
  for (int s : get_random_split_size(extent, num_tops)) p->add_split_size(static_cast<uint32_t>(s));
  // Writes the same axis in either form, for example 1 or -3 for rank 4, so both paths through the
  // axis lookup get exercised.
  p->set_axis(rand() % 2 == 1 ? i : i - rank);
  if (bottom_names != nullptr) {
    QYNETU_CHECK_TEXT(Stop::split_tf_num_bottoms_eq_bottom_names,
                      num_bottoms == bottom_names->size(), "num_bottoms == bottom_names->size()");
    layer_param.add_bottom((*bottom_names)[0]);
  } else {
    // Inputs and outputs share one counter. The first layer made without names gets
    // SplitTF_input_1, SplitTF_output_2, SplitTF_output_3 and so on.
    layer_param.add_bottom("SplitTF_input_" + std::to_string(++s_count));
  }
  if (top_names != nullptr) {
    QYNETU_CHECK_TEXT(Stop::split_tf_top_names_size_eq_lt,
                      top_names->size() == static_cast<size_t>(num_tops),
                      "top_names->size() == num_tops");
    for (const auto& t : *top_names) layer_param.add_top(t);
  } else {
    for (int k = 0; k < num_tops; ++k) {
      layer_param.add_top("SplitTF_output_" + std::to_string(++s_count));
    }
  }
  // The fallback name is the first top's, so the tops have to be added before this.
  layer_param.set_name(layer_name != nullptr ? *layer_name : layer_param.top(0));
  if (!bottom_dtypes.empty()) {
    QYNETU_CHECK_TEXT(Stop::split_tf_bottom_dtypes_size_eq_num, bottom_dtypes.size() == num_bottoms,
                      "bottom_dtypes.size() == num_bottoms");
    QYNETU_CHECK(Stop::split_tf_bottom_dtypes_0_eq_dtype,
                 bottom_dtypes[0] == jfw::DTYPE_INT8 || bottom_dtypes[0] == jfw::DTYPE_UINT8)
        << "SplitTF: a bottom of " << get_dtype_string(bottom_dtypes[0])
        << "; the test layer takes i8 or u8";
  } else {
    bottom_dtypes.push_back(rand() % 2 == 1 ? jfw::DTYPE_INT8 : jfw::DTYPE_UINT8);
  }
  if (!bottom_types.empty()) {
    QYNETU_CHECK_TEXT(Stop::split_tf_bottom_types_size_eq_num, bottom_types.size() == num_bottoms,
                      "bottom_types.size() == num_bottoms");
  } else {
    bottom_types.push_back(jfw::BLOB_NEURON);
  }
  QYNETU_CHECK_TEXT(Stop::split_tf_bottom_data_empty, bottom_data.empty(), "bottom_data.empty()");
  // One empty pointer stands for the one bottom: the entry is there, but it carries no data.
  bottom_data.emplace_back();
  layer_param.clear_blobs();
}

std::string SplitTF::layer_param_brief_info(const jfw::LayerParameter& layer_param,
                                            const std::vector<std::vector<int>>& bottom_shapes,
                                            const std::vector<jfw::blob_data_type>& bottom_dtypes,
                                            const std::vector<jfw::blob_type>&) {
  QYNETU_CHECK(Stop::split_tf_not_bottom_shapes_empty_and,
               !bottom_shapes.empty() && !bottom_dtypes.empty())
      << "SplitTF: no bottom shape";
  const auto& sizes = layer_param.split_tf_param().split_size();
  const std::vector<int> split_size(sizes.begin(), sizes.end());
  // The axis is printed as stored, so it can be negative, and a split_size of one entry shows the
  // number of parts.
  return ", bottom_shape=" + get_shape_string(bottom_shapes[0], "[", "]") + ", " +
         get_dtype_string(bottom_dtypes[0]) +
         ", axis=" + std::to_string(layer_param.split_tf_param().axis()) +
         ", split_size=" + get_shape_string(split_size, "{", "}");
}

// The registration happens when this static object is constructed, and the factory returns a new
// converter on each call.
static OpReg qy_register_SplitTF("SplitTF", [](const std::shared_ptr<jfw::Layer<float>>& layer) {
  return std::unique_ptr<BaseOp>(new SplitTF(layer));
});

}  // namespace qynetu
