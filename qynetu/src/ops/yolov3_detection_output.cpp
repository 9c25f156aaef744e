// The last layer of a YOLOv3 detector: the heads' raw maps to detected
// boxes, as the core's detection-output layer, as a host CPU layer, or
// (8 bits) as a graph-language decode of probabilities and boxes.
#include <glog/logging.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "interface/qycompiler_if.h"
#include "interface/qycompiler_if_fix8b.h"
#include "interface/qycompiler_if_shape.h"
#include "jfw/common.hpp"
#include "qycpu_params.h"
#include "qylang.h"
#include "qynetu/base_op.h"
#include "qynetu/blob_tensor.h"
#include "qynetu/utils.h"
#include "stop_sites.h"

namespace qynetu {

namespace {

// The CPU op kind of the detection output and the rows every form keeps.
constexpr int kYolov3CpuKind = 13;
// Counts rows per image: io_of multiplies it by the batch size, and the core's layer also receives
// it as an argument.
constexpr int kKeepTopK = 200;
// Three heads of three anchors give 9 mask entries, and a width and height for each anchor give 18
// biases. LayerSetUp enforces these limits, and the copies in cpu_block and core_anchors rely on
// them.
constexpr size_t kMaxBiases = 18, kMaxScales = 3, kMaxMasks = 9;

}  // namespace

// Turns the raw maps of the detector heads into one output by one of three routes. Both entry
// points first run LayerSetUp, which copies the layer's parameters into static members, and the
// helpers then read those members instead of the layer. The cpu_forward parameter picks the route:
// 0 is the core's layer and 1 the CPU layer, while any other value means the graph decode in the
// 8-bit form and the CPU layer in the float form. Because the parameters are static, all instances
// share them, and a conversion depends on its own setup being the last one run.
class Yolov3DetectionOutput : public BaseOp {
 public:
  explicit Yolov3DetectionOutput(const std::shared_ptr<jfw::Layer<float>>& layer) : BaseOp(layer) {}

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

  void Yolov3_detect_out_qylang_fix8b(const std::vector<qylang::Tensor*>& ins,
                                      std::vector<qylang::Tensor*>& outs,
                                      std::vector<float> input_scales);

 private:
  // The parameters of the layer being converted, rewritten by every setup.
  static int32_t num_class_, num_, mask_group_num_, group_size_;
  // The core and CPU routes pass the confidence threshold on unchanged, while the graph decode
  // turns it into a logit to compare with raw objectness.
  static float confidence_threshold_, nms_threshold_;
  // biases_ holds width and height pairs, mask_ lists pair numbers head after head, and
  // anchors_scale_ has one entry per head in the decode. Mask entry 6, for example, selects
  // biases_[12] and biases_[13].
  static std::vector<float> biases_, mask_, anchors_scale_;
  // The names of generated layers count on over the whole process.
  static int name_counter_;

  void LayerSetUp(const jfw::LayerParameter& layer_param, const Blobs& bottom, const Blobs& top);
  cpu_yolov3_detect_out_param cpu_block(int input_num) const;
  // The core's layer copies only the first 2 x group size x inputs biases:
  // each head's anchors are handed in mask order, the mask renumbered, every
  // list at its full array size.
  struct CoreAnchors {
    std::vector<float> bias, mask, scales;
  };
  CoreAnchors core_anchors() const;
  // Shapes, dimension counts and names of the bottoms, and the top's shape
  // with room for the kept rows of every image.
  struct Io {
    std::vector<std::vector<int>> shapes;
    // Each pointer refers to the buffer of the matching entry in shapes. Moving an Io keeps them
    // valid, but a copy would still point into the shapes of its source.
    std::vector<const int*> shape_ptrs;
    std::vector<int> dims;
    // These point into the strings of the LayerParameter given to io_of, which must therefore
    // outlive the Io.
    std::vector<const char*> names;
    std::vector<int> out_shape;
  };
  Io io_of(const jfw::LayerParameter& lp, const Blobs& bottoms, const Blobs& tops) const;
  // The pieces of one head's map as the decode reads them.
  void decode_checks(const std::vector<qylang::Tensor*>& ins) const;
};

int32_t Yolov3DetectionOutput::num_class_ = 0;
int32_t Yolov3DetectionOutput::num_ = 0;
int32_t Yolov3DetectionOutput::mask_group_num_ = 0;
int32_t Yolov3DetectionOutput::group_size_ = 0;
float Yolov3DetectionOutput::confidence_threshold_ = 0.0f;
float Yolov3DetectionOutput::nms_threshold_ = 0.0f;
std::vector<float> Yolov3DetectionOutput::biases_;
std::vector<float> Yolov3DetectionOutput::mask_;
std::vector<float> Yolov3DetectionOutput::anchors_scale_;
int Yolov3DetectionOutput::name_counter_ = 0;

// Overwrites every static parameter with this layer's values, so it must run before cpu_block,
// core_anchors or the decode. The size limits are tested here once, which lets those helpers copy
// without tests of their own.
void Yolov3DetectionOutput::LayerSetUp(const jfw::LayerParameter& layer_param, const Blobs& bottom,
                                       const Blobs&) {
  const jfw::Yolov3DetectionOutputParameter& p = layer_param.yolov3_detection_output_param();
  QYNETU_CHECK_TEXT(Stop::yolov3_detection_output_p_has_num_classes, p.has_num_classes(),
                    "p.has_num_classes()")
      << "Must specify num_classes; layer '" << name() << "'";
  num_class_ = static_cast<int32_t>(p.num_classes());
  num_ = static_cast<int32_t>(p.num_box());
  confidence_threshold_ = p.confidence_threshold();
  nms_threshold_ = p.nms_threshold();
  mask_group_num_ = static_cast<int32_t>(p.mask_group_num());
  biases_.assign(p.biases().begin(), p.biases().end());
  // The lists are static and still hold the previous layer's entries. Without the clear, the loops
  // below would append to them.
  mask_.clear();
  // Entries are stored as float because the CPU block and the core's lists are filled from float
  // vectors; core_anchors and the decode convert them back to integers for indexing.
  for (uint32_t m : p.mask()) mask_.push_back(static_cast<float>(m));
  anchors_scale_.clear();
  for (uint32_t s : p.anchors_scale()) anchors_scale_.push_back(static_cast<float>(s));
  // The parameter block holds three heads of three anchors; a layer that
  // needs more, or names no head, is refused before anything is divided.
  QYNETU_REFUSE_UNLESS(biases_.size() <= kMaxBiases && anchors_scale_.size() <= kMaxScales &&
                       mask_.size() <= kMaxMasks)
      << "layer '" << name() << "' (Yolov3DetectionOutput): " << biases_.size() << " biases, "
      << anchors_scale_.size() << " anchor scales and " << mask_.size()
      << " mask entries; at most 18, 3 and 9";
  // mask_group_num_ is the divisor on the next statement, so zero must be refused before it.
  QYNETU_REFUSE_UNLESS(mask_group_num_ > 0)
      << "layer '" << name() << "' (Yolov3DetectionOutput): mask_group_num must be positive";
  // Gives the anchors per head: 9 mask entries in 3 groups make 3.
  group_size_ = static_cast<int32_t>(mask_.size()) / mask_group_num_;
  // Each mask group belongs to one input map, so the number of bottoms has to equal the number of
  // groups.
  QYNETU_CHECK_TEXT(Stop::yolov3_detection_output_lt_gt_bottom_size_eq,
                    static_cast<int>(bottom.size()) == mask_group_num_,
                    "(int)bottom.size() == mask_group_num_")
      << "layer '" << name() << "'";
}

// Packs the static parameters into the plain struct that the CPU layer takes by address and size.
// Biases and mask keep the layer's own order here, in contrast to core_anchors.
cpu_yolov3_detect_out_param Yolov3DetectionOutput::cpu_block(int input_num) const {
  // Entries past the lists stay 0.
  cpu_yolov3_detect_out_param b;
  std::memset(&b, 0, sizeof(b));
  b.input_num = input_num;
  b.num_classes = num_class_;
  b.num_boxes = num_;
  b.confidence_threshold = confidence_threshold_;
  b.nms_threshold = nms_threshold_;
  b.mask_group_size = group_size_;
  // These three copies write into fixed arrays without a bound of their own; the limits of 18, 3
  // and 9 tested in LayerSetUp keep them inside.
  std::copy(biases_.begin(), biases_.end(), b.biases);
  std::copy(anchors_scale_.begin(), anchors_scale_.end(), b.anchor_scale);
  std::copy(mask_.begin(), mask_.end(), b.mask);
  return b;
}

// Walks the mask and writes each named pair to the next free place, so that the new mask simply
// counts up. With 18 biases and a mask starting 6, 7, 8, the first pair becomes biases 12 and 13,
// the second 14 and 15, and the new mask starts 0, 1, 2. Places beyond the mask's length stay 0.
Yolov3DetectionOutput::CoreAnchors Yolov3DetectionOutput::core_anchors() const {
  CoreAnchors a{std::vector<float>(kMaxBiases, 0.0f), std::vector<float>(kMaxMasks, 0.0f),
                std::vector<float>(kMaxScales, 0.0f)};
  for (size_t j = 0; j < mask_.size(); ++j) {
    const size_t m = static_cast<size_t>(mask_[j]);
    // Tests the higher index of the pair. With 18 biases, entry 8 reaches index 17 and passes,
    // while entry 9 would reach 19 and is refused.
    QYNETU_REFUSE_UNLESS(2 * m + 1 < biases_.size())
        << "layer '" << name() << "' (Yolov3DetectionOutput): mask entry " << m
        << " names no pair of the " << biases_.size() << " biases";
    a.bias[2 * j] = biases_[2 * m];
    a.bias[2 * j + 1] = biases_[2 * m + 1];
    a.mask[j] = static_cast<float>(j);
  }
  std::copy(anchors_scale_.begin(), anchors_scale_.end(), a.scales.begin());
  return a;
}

// Gathers what the core and CPU routes pass as parallel arrays, with entry i of each list
// describing bottom i. The graph decode does not use it.
Yolov3DetectionOutput::Io Yolov3DetectionOutput::io_of(const jfw::LayerParameter& lp,
                                                       const Blobs& bottoms,
                                                       const Blobs& tops) const {
  Io io;
  // One name is fetched per bottom blob, so the layer may list more names than there are blobs but
  // not fewer.
  QYNETU_REFUSE_UNLESS(lp.bottom_size() >= static_cast<int>(bottoms.size()) && !tops.empty() &&
                       lp.top_size() > 0)
      << "layer '" << name() << "' (Yolov3DetectionOutput): bottom or top names missing";
  for (size_t i = 0; i < bottoms.size(); ++i) {
    io.shapes.push_back(bottoms[i]->shape());
    io.dims.push_back(static_cast<int>(io.shapes.back().size()));
    io.names.push_back(lp.bottom(static_cast<int>(i)).c_str());
  }
  // The pointers are taken in a second pass, once shapes is complete.
  for (const auto& s : io.shapes) io.shape_ptrs.push_back(s.data());
  io.out_shape = tops[0]->shape();
  // Axis 2 is overwritten next, which needs at least three axes, and the batch size is read from
  // the first bottom.
  QYNETU_REFUSE_UNLESS(io.out_shape.size() >= 3 && !bottoms.empty())
      << "layer '" << name() << "' (Yolov3DetectionOutput): the top has " << io.out_shape.size()
      << " axes, at least 3 needed";
  // All images share this axis: a batch of 4 gives 4 * 200 = 800 rows. Only this copy changes, not
  // the shape held by the top blob.
  io.out_shape[2] = bottoms[0]->num() * kKeepTopK;
  return io;
}

// Checks the layer and its scales, then branches on cpu_forward. The checks stand before the
// branch because all three routes use the input scales and the single top.
int Yolov3DetectionOutput::add_layer_fix8b(void* handle, const Blobs& bottoms, const Blobs& tops) {
  QYNETU_LOG(INFO, Stop::yolov3_detection_output_log_qynetu_add_layer_fix8b_layer)
      << "qynetu: Yolov3DetectionOutput::add_layer_fix8b(): layer-name=" << name();
  const auto* p = dynamic_cast<jfw::Yolov3DetectionOutputLayer<float>*>(layer().get());
  QYNETU_CHECK(Stop::yolov3_detection_output_p, p) << "dynamic_cast fail";
  const jfw::LayerParameter& lp = p->layer_param();
  // Has to come before everything below that uses the static parameters, including the block and
  // the anchors built for the chosen route.
  LayerSetUp(lp, bottoms, tops);
  // Scales are matched to bottoms by position, so the counts must be equal.
  QYNETU_CHECK_TEXT(
      Stop::yolov3_detection_output_lt_gt_lp_scaleconvertbacktofloat_inp,
      static_cast<size_t>(lp.scaleconvertbacktofloat_input_mul_size()) == bottoms.size(),
      "p->layer_param().scaleconvertbacktofloat_input_mul_size() == bottom.size()")
      << "layer '" << name() << "'";
  QYNETU_CHECK_TEXT(Stop::yolov3_detection_output_tops_size_eq_1, tops.size() == 1,
                    "top.size() == 1")
      << "layer '" << name() << "'";
  QYNETU_REFUSE_UNLESS(p->layer_param().scaleconvertbacktofloat_output_mul_size() == 1)
      << "layer '" << name() << "'";
  std::vector<float> input_scales(lp.scaleconvertbacktofloat_input_mul().begin(),
                                  lp.scaleconvertbacktofloat_input_mul().end());
  const float output_scale = lp.scaleconvertbacktofloat_output_mul(0);
  std::vector<int> in_dtypes;
  // Each bottom gets its own type, so signed and unsigned maps may be mixed. Sign type 1 means
  // signed, any other value unsigned.
  for (const jfw::Blob<float>* b : bottoms)
    in_dtypes.push_back(b->fixed_sign_type() == 1 ? jfw::DTYPE_INT8 : jfw::DTYPE_UINT8);
  const int cpu_forward = static_cast<int>(lp.yolov3_detection_output_param().cpu_forward());
  const int n = static_cast<int>(bottoms.size());
  if (cpu_forward == 0) {
    // The core's route needs the anchors already in mask order, hence core_anchors here and
    // cpu_block in the next branch.
    Io io = io_of(lp, bottoms, tops);
    const CoreAnchors a = core_anchors();
    add_yolov3_detect_out_layer_fix8b(
        handle, n, io.shape_ptrs.data(), io.dims.data(), io.names.data(), in_dtypes.data(),
        output_scale, confidence_threshold_, nms_threshold_, input_scales.data(),
        io.out_shape.data(), static_cast<int>(tops[0]->shape().size()), lp.top(0).c_str(),
        jfw::DTYPE_FP32, num_class_, num_, group_size_, kKeepTopK, a.bias.data(), a.scales.data(),
        a.mask.data());
  } else if (cpu_forward == 1) {
    Io io = io_of(lp, bottoms, tops);
    const cpu_yolov3_detect_out_param block = cpu_block(n);
    // The CPU layer takes its outputs as arrays, so the single top is wrapped in arrays of one
    // entry each.
    const int* out_shapes[] = {io.out_shape.data()};
    const int out_dims[] = {static_cast<int>(tops[0]->shape().size())};
    const char* out_names[] = {lp.top(0).c_str()};
    const int out_dtypes[] = {jfw::DTYPE_FP32};
    const float out_scales[] = {output_scale};
    // The parameter block is passed as an address with its byte size, next to the op kind. The
    // input types vary by bottom, while the output is declared as 32-bit float.
    add_cpu_layer_fix8b(handle, n, io.shape_ptrs.data(), io.dims.data(), io.names.data(), 1,
                        out_shapes, out_dims, out_names, in_dtypes.data(), out_dtypes,
                        input_scales.data(), out_scales, kYolov3CpuKind, &block,
                        static_cast<int>(sizeof(block)));
  } else {
    // Reached for any cpu_forward other than 0 and 1. This route works on tensors made from the
    // blobs and uses neither the handle nor the Io.
    std::cout << "start qylang" << std::endl;
    // Compiled as layers; a language that also computes on the host keeps
    // doing so.
    if (qylang::qylang_mode != qylang::BOTH) qylang::set_mode(qylang::COMPILE_TPU);
    std::vector<qylang::Tensor> in_tensors, out_tensors;
    for (const jfw::Blob<float>* b : bottoms)
      in_tensors.push_back(ToQylangTensor(b, true, false, false));
    for (const jfw::Blob<float>* t : tops)
      out_tensors.push_back(ToQylangTensor(t, false, false, false));
    // Pointers are collected only after both tensor vectors are complete, because a growing vector
    // may move its elements and leave earlier addresses dangling.
    std::vector<qylang::Tensor*> ins, outs;
    for (auto& t : in_tensors) ins.push_back(&t);
    for (auto& t : out_tensors) outs.push_back(&t);
    Yolov3_detect_out_qylang_fix8b(ins, outs, input_scales);
  }
  return 0;
}

// Passes no scales or input types, and has two routes only: every nonzero cpu_forward leads to the
// CPU layer.
int Yolov3DetectionOutput::add_layer_fp32(void* handle, const Blobs& bottoms, const Blobs& tops) {
  QYNETU_LOG(INFO, Stop::yolov3_detection_output_log_qynetu_add_layer_fp32_layer)
      << "qynetu: Yolov3DetectionOutput::add_layer_fp32(): layer-name=" << name();
  const auto* p = dynamic_cast<jfw::Yolov3DetectionOutputLayer<float>*>(layer().get());
  QYNETU_CHECK(Stop::yolov3_detection_output_p_2, p) << "dynamic_cast fail";
  const jfw::LayerParameter& lp = p->layer_param();
  LayerSetUp(lp, bottoms, tops);
  Io io = io_of(lp, bottoms, tops);
  const int n = static_cast<int>(bottoms.size());
  const int top_dims = static_cast<int>(tops[0]->shape().size());
  if (lp.yolov3_detection_output_param().cpu_forward() == 0) {
    const CoreAnchors a = core_anchors();
    add_yolov3_detect_out_layer(handle, n, io.shape_ptrs.data(), io.dims.data(), io.names.data(),
                                io.out_shape.data(), top_dims, lp.top(0).c_str(), num_class_, num_,
                                group_size_, kKeepTopK, confidence_threshold_, nms_threshold_,
                                a.bias.data(), a.scales.data(), a.mask.data());
  } else {
    // The block carries the mask in the layer's own order, as in the 8-bit form.
    const cpu_yolov3_detect_out_param block = cpu_block(n);
    const int* out_shapes[] = {io.out_shape.data()};
    const int out_dims[] = {top_dims};
    const char* out_names[] = {lp.top(0).c_str()};
    add_cpu_layer(handle, n, io.shape_ptrs.data(), io.dims.data(), io.names.data(), 1, out_shapes,
                  out_dims, out_names, kYolov3CpuKind, &block, static_cast<int>(sizeof(block)));
  }
  return 0;
}

// Tests what the decode indexes without looking again. It is stricter than LayerSetUp, which sets
// upper limits on the lists but accepts shorter ones.
void Yolov3DetectionOutput::decode_checks(const std::vector<qylang::Tensor*>& ins) const {
  const std::string layer = "layer '" + name() + "' (Yolov3DetectionOutput): ";
  QYNETU_CHECK(Stop::yolov3_detection_output_num_gt_0_and_num, num_ > 0 && num_class_ > 0)
      << layer << "num_box and num_classes must be positive";
  // The decode visits three heads of num_ anchors each, so with num_ at 3 it reads 9 mask entries
  // and one scale per head.
  QYNETU_CHECK(Stop::yolov3_detection_output_mask_size_ge_lt_gt,
               mask_.size() >= static_cast<size_t>(3 * num_) && anchors_scale_.size() >= 3)
      << layer << "the decode needs " << 3 * num_ << " mask entries and 3 anchor scales, not "
      << mask_.size() << " and " << anchors_scale_.size();
  // Covers just the entries the decode will use. An entry m needs biases up to index 2 * m + 1.
  for (size_t j = 0; j < static_cast<size_t>(3 * num_); ++j) {
    QYNETU_CHECK(Stop::yolov3_detection_output_2_lt_gt_mask_j,
                 2 * static_cast<size_t>(mask_[j]) + 1 < biases_.size())
        << layer << "mask entry " << mask_[j] << " names no pair of the " << biases_.size()
        << " biases";
  }
  for (size_t i = 0; i < ins.size(); ++i) {
    const std::vector<int>& s = ins[i]->shape();
    // Every anchor takes four coordinates, one objectness and the classes: 3 anchors and 80
    // classes need 255 channels. The splits in the decode depend on this exact count.
    QYNETU_CHECK(Stop::yolov3_detection_output_s_size_eq_4_and,
                 s.size() == 4 && s[1] == num_ * (num_class_ + 5))
        << layer << "input " << i << " has not 4 axes of " << num_ * (num_class_ + 5)
        << " channels";
  }
}

// Decodes each head and anchor into a box tensor and a probability tensor, then joins them all
// into the top. Every cell keeps its row: a weak one gets zero probabilities instead of being
// dropped. Neither the overlap threshold nor the limit of 200 rows is applied here.
void Yolov3DetectionOutput::Yolov3_detect_out_qylang_fix8b(const std::vector<qylang::Tensor*>& ins,
                                                           std::vector<qylang::Tensor*>& outs,
                                                           std::vector<float> input_scales) {
  QYNETU_CHECK_TEXT(Stop::yolov3_detection_output_ins_size_eq_3, ins.size() == 3, "ins.size() == 3")
      << "layer '" << name() << "'";
  QYNETU_CHECK_TEXT(Stop::yolov3_detection_output_outs_size_eq_1, outs.size() == 1,
                    "outs.size() == 1")
      << "layer '" << name() << "'";
  QYNETU_CHECK_TEXT(Stop::yolov3_detection_output_ins_size_eq_input_scales,
                    ins.size() == input_scales.size(), "ins.size() == input_scales.size()")
      << "layer '" << name() << "'";
  decode_checks(ins);
  // The last concat writes float values straight into the top, so a top of another type has to be
  // refused before any step is built.
  QYNETU_REFUSE_UNLESS(outs[0]->get_dtype() == qylang::FLOAT32)
      << "layer '" << name()
      << "' (Yolov3DetectionOutput): the decode writes float; the top must be float "
         "(output_is_float)";
  // The inverse sigmoid of the threshold: 0.5 gives 0 and 0.25 gives about -1.1. As the sigmoid
  // only rises, comparing raw objectness with t selects the same cells as comparing its sigmoid
  // with the threshold. A threshold of 1 gives plus infinity, which no value exceeds; the result
  // is finite only strictly between 0 and 1.
  const float t = -std::log(1.0f / confidence_threshold_ - 1.0f);
  // The tensors are held by pointer so that they keep their addresses while the lists grow, and
  // they must last beyond the loops for the final joins.
  std::vector<std::unique_ptr<qylang::Tensor>> probs, boxes;
  for (int i = 0; i < 3; ++i) {
    qylang::Tensor cast(qylang::FLOAT32), x(qylang::FLOAT32), p(qylang::FLOAT32);
    qylang::cast(*ins[i], cast, qylang::ROUNDING_HALF_AWAY_FROM_ZERO);
    // Brings the stored integers back to real values with this head's own scale: a stored 64 at a
    // scale of 0.5 becomes 32.
    qylang::muls(cast, qylang::Scalar(input_scales[i], qylang::FLOAT32), x);
    // Width and height are taken from x, whose axes are still batch, channels, height, width; the
    // permute below changes that order.
    const int w = x.shape()[3], h = x.shape()[2], hw = w * h;
    // Moves the channels last, giving batch, height, width, channels. Each cell's values then lie
    // together, which the splits on axis 3 and the later reshapes to one row per cell depend on.
    qylang::permute(x, p, {0, 2, 3, 1});
    std::vector<qylang::Tensor> parts;
    // All parts are created before their addresses are taken below, since growth of the vector
    // could move them.
    for (int l = 0; l < num_; ++l) parts.emplace_back(qylang::FLOAT32);
    std::vector<qylang::Tensor*> part_ptrs;
    for (auto& s : parts) part_ptrs.push_back(&s);
    // Cuts the channels into one part per anchor: 255 channels and 3 anchors make parts of 85.
    qylang::split(p, part_ptrs, 3, num_, {});
    for (int l = 0; l < num_; ++l) {
      // The mask lists anchors head after head, so head 2, anchor 1 with num_ at 3 is entry 7.
      const int idx = num_ * i + l;
      qylang::Tensor B(qylang::FLOAT32), F(qylang::FLOAT32), O(qylang::FLOAT32), S(qylang::FLOAT32);
      std::vector<qylang::Tensor*> bf{&B, &F}, os_parts{&O, &S};
      // The first four channels are the box and the rest objectness and classes: 85 splits into 4
      // and 81, and the next split cuts 81 into 1 and 80.
      qylang::split(parts[l], bf, 3, 2, {4, num_class_ + 1});
      qylang::split(F, os_parts, 3, 2, {1, num_class_});
      qylang::Tensor cs(qylang::FLOAT32), os(qylang::FLOAT32);
      // Each class gets its own sigmoid, so the scores of one cell need not add up to 1.
      qylang::active(S, cs, qylang::ACTIVE_SIGMOID);
      qylang::active(O, os, qylang::ACTIVE_SIGMOID);
      // The sigmoid objectness where the raw one passes the threshold's
      // logit, else 0.
      // The language takes a constant 'else' operand of one element only: a
      // single 0 broadcast over the objectness.
      const std::vector<float> thresholds(static_cast<size_t>(O.count()), t);
      const float zero_value = 0.0f;
      // The zero has as many axes as the objectness, each of extent 1, while the threshold tensor
      // has the full shape and repeats t in every element.
      qylang::Tensor zero(qylang::FLOAT32, std::vector<int>(O.shape().size(), 1)),
          thr(qylang::FLOAT32, O.shape());
      zero.set_data(reinterpret_cast<const char*>(&zero_value));
      zero.set_tensor_type(qylang::COEFF_TENSOR);
      thr.set_data(reinterpret_cast<const char*>(thresholds.data()));
      thr.set_tensor_type(qylang::COEFF_TENSOR);
      qylang::Tensor g(qylang::FLOAT32);
      // The comparison is strict and uses the raw objectness O, but the value passed on is its
      // sigmoid os. An O equal to t yields 0.
      qylang::select(O, thr, os, zero, g, qylang::GREATER_THAN);
      qylang::Tensor gated(qylang::FLOAT32);
      // The single objectness channel applies to all classes of the cell: a class score of 0.9 and
      // an objectness of 0.8 give 0.72. Where the gate is 0, every class becomes 0.
      qylang::mul(cs, g, gated);
      const int m = static_cast<int>(mask_[idx]);
      const float aw = biases_[2 * m], ah = biases_[2 * m + 1];
      // Cells times the head's scale give the input size in the unit of the anchors: 13 cells at a
      // scale of 32 make 416. Box sizes are divided by this below.
      const float iw = static_cast<float>(w) * anchors_scale_[i];
      const float ih = static_cast<float>(h) * anchors_scale_[i];
      qylang::Tensor tx(qylang::FLOAT32), ty(qylang::FLOAT32), tw(qylang::FLOAT32),
          th(qylang::FLOAT32);
      std::vector<qylang::Tensor*> coords{&tx, &ty, &tw, &th};
      qylang::split(B, coords, 3, 4, {});
      // The column and the row of every cell, the same for each image.
      const int batch = tx.shape()[0];
      // Positions run row by row, the order of the height and width axes after the permute. With w
      // = 3, cell k = 4 lies in column 1, row 1. The list is repeated per image so that its length
      // matches the element count of tx.
      std::vector<int32_t> cols, rows;
      for (int b = 0; b < batch; ++b) {
        for (int k = 0; k < hw; ++k) {
          cols.push_back(k % w);
          rows.push_back(k / w);
        }
      }
      qylang::Tensor gx(qylang::INT32, tx.shape()), gy(qylang::INT32, tx.shape());
      gx.set_data(reinterpret_cast<const char*>(cols.data()));
      gx.set_tensor_type(qylang::COEFF_TENSOR);
      gy.set_data(reinterpret_cast<const char*>(rows.data()));
      gy.set_tensor_type(qylang::COEFF_TENSOR);
      qylang::Tensor sx(qylang::FLOAT32), sy(qylang::FLOAT32), ax(qylang::FLOAT32),
          ay(qylang::FLOAT32), bx(qylang::FLOAT32), by(qylang::FLOAT32);
      // The language adds only operands of one type: the offsets in float.
      qylang::Tensor fx(qylang::FLOAT32), fy(qylang::FLOAT32);
      qylang::cast(gx, fx, qylang::ROUNDING_HALF_AWAY_FROM_ZERO);
      qylang::cast(gy, fy, qylang::ROUNDING_HALF_AWAY_FROM_ZERO);
      qylang::active(tx, sx, qylang::ACTIVE_SIGMOID);
      qylang::add(sx, fx, ax);
      // The centre as a fraction of the map's width: a sigmoid of 0.5 in column 6 of 13 gives 6.5
      // / 13 = 0.5. The sigmoid keeps the centre inside its own cell. The same steps with row and
      // height give the vertical centre.
      qylang::divs(ax, qylang::Scalar(w, qylang::FLOAT32), bx);
      qylang::active(ty, sy, qylang::ACTIVE_SIGMOID);
      qylang::add(sy, fy, ay);
      qylang::divs(ay, qylang::Scalar(h, qylang::FLOAT32), by);
      qylang::Tensor ew(qylang::FLOAT32), eh(qylang::FLOAT32), mw(qylang::FLOAT32),
          mh(qylang::FLOAT32), bw(qylang::FLOAT32), bh(qylang::FLOAT32);
      // The exponential scales the anchor and keeps the size positive. A raw 0 leaves the anchor
      // unchanged, so a width of 104 in an input of 416 gives 0.25. Nothing here limits the result
      // to 1.
      qylang::active(tw, ew, qylang::ACTIVE_EXP);
      qylang::muls(ew, qylang::Scalar(aw, qylang::FLOAT32), mw);
      qylang::divs(mw, qylang::Scalar(iw, qylang::FLOAT32), bw);
      qylang::active(th, eh, qylang::ACTIVE_EXP);
      qylang::muls(eh, qylang::Scalar(ah, qylang::FLOAT32), mh);
      qylang::divs(mh, qylang::Scalar(ih, qylang::FLOAT32), bh);
      qylang::Tensor rx(qylang::FLOAT32), ry(qylang::FLOAT32), rw(qylang::FLOAT32),
          rh(qylang::FLOAT32);
      // Flattens height and width into one axis of cells and leaves a last axis of 1, on which the
      // four coordinates are joined into rows of x, y, w, h.
      qylang::reshape(bx, rx, {batch, hw, 1});
      qylang::reshape(by, ry, {batch, hw, 1});
      qylang::reshape(bw, rw, {batch, hw, 1});
      qylang::reshape(bh, rh, {batch, hw, 1});
      boxes.emplace_back(new qylang::Tensor(qylang::FLOAT32));
      qylang::concat({&rx, &ry, &rw, &rh}, *boxes.back(), 2);
      probs.emplace_back(new qylang::Tensor(qylang::FLOAT32));
      // Uses the same cell order as the boxes, so row r of both tensors belongs to the same cell
      // and anchor.
      qylang::reshape(gated, *probs.back(), {batch, hw, num_class_});
    }
  }
  std::vector<qylang::Tensor*> prob_list, box_list;
  for (auto& t : probs) prob_list.push_back(t.get());
  for (auto& t : boxes) box_list.push_back(t.get());
  qylang::Tensor all_probs(qylang::FLOAT32), all_boxes(qylang::FLOAT32);
  // Both lists were filled in the same loop order, head by head and anchor by anchor, so joining
  // each on axis 1 keeps boxes and probabilities aligned. Square maps of 13, 26 and 52 cells a
  // side with 3 anchors give 507 + 2028 + 8112 = 10647 rows.
  qylang::concat(prob_list, all_probs, 1);
  qylang::concat(box_list, all_boxes, 1);
  // The layer's top: per cell and anchor the box (x, y, w, h) followed by
  // the gated class probabilities.
  qylang::concat({&all_boxes, &all_probs}, *outs[0], 2);
}

// Builds a random layer of three heads from a cleared parameter. Lists the caller filled are
// checked and kept and empty ones are generated, but the data list must be empty on entry.
void Yolov3DetectionOutput::gen_test_layer_param(
    jfw::LayerParameter& layer_param, std::vector<std::vector<int>>& bottom_shapes,
    std::vector<jfw::blob_data_type>& bottom_dtypes, std::vector<jfw::blob_type>& bottom_types,
    std::vector<std::shared_ptr<float>>& bottom_data, const std::string* layer_name,
    const std::vector<std::string>* bottom_names, const std::vector<std::string>* top_names,
    bool fast) {
  const size_t num_bottoms = 3, num_tops = 1;
  layer_param.Clear();
  layer_param.set_phase(jfw::TEST);
  layer_param.set_type("Yolov3DetectionOutput");
  if (bottom_names != nullptr) {
    QYNETU_CHECK(Stop::yolov3_detection_output_bottom_names_size_eq_num,
                 bottom_names->size() == num_bottoms);
    for (const std::string& b : *bottom_names) layer_param.add_bottom(b);
  } else {
    // Each name takes a fresh number from the shared counter. In a new process with no names
    // given, the bottoms end in 1, 2 and 3 and the top in 4.
    for (int k = 0; k < 3; ++k)
      layer_param.add_bottom("Yolov3DetectionOutput_fmap" + std::to_string(k) + "_" +
                             std::to_string(++name_counter_));
  }
  if (top_names != nullptr) {
    QYNETU_CHECK(Stop::yolov3_detection_output_top_names_size_eq_num,
                 top_names->size() == num_tops);
    layer_param.add_top((*top_names)[0]);
  } else {
    layer_param.add_top("Yolov3DetectionOutput_output_" + std::to_string(++name_counter_));
  }
  // Falls back to the top's name, which is why the top is added first.
  layer_param.set_name(layer_name != nullptr ? *layer_name : layer_param.top(0));
  const int n = fast ? 1 : rand() % 8 + 1;
  const int h0 = fast ? rand() % 4 + 1 : rand() % 16 + 1;
  const int w0 = fast ? rand() % 4 + 1 : rand() % 16 + 1;
  // Each head has twice the side lengths of the one before it: a first height of 4 is followed by
  // 8 and 16.
  const int h1 = 2 * h0, w1 = 2 * w0, h2 = 2 * h1, w2 = 2 * w1;
  const int classes = fast ? rand() % 4 + 1 : rand() % 100 + 1;
  // The channel count that decode_checks demands for three anchors per head, so it must stay in
  // step with num_box below.
  const int c = (classes + 5) * 3;
  jfw::Yolov3DetectionOutputParameter* p = layer_param.mutable_yolov3_detection_output_param();
  p->set_num_classes(static_cast<uint32_t>(classes));
  p->set_num_box(3);
  // Draws a confidence threshold from 0.10 to 0.59, inside the range where its logit is finite.
  // The overlap threshold below runs from 0.30 to 0.79.
  p->set_confidence_threshold(static_cast<float>(rand() % 50 + 10) / 100);
  p->set_nms_threshold(static_cast<float>(rand() % 50 + 30) / 100);
  // The scales halve while the maps double, so all heads describe one input size: 4 * 32, 8 * 16
  // and 16 * 8 are all 128.
  for (uint32_t s : {32u, 16u, 8u}) p->add_anchors_scale(s);
  // Nine pairs of width and height, which fills the limit of 18 exactly.
  for (float b : {8.0f, 8.0f, 6.0f, 12.0f, 12.0f, 6.0f, 16.0f, 16.0f, 12.0f, 24.0f, 24.0f, 12.0f,
                  32.0f, 32.0f, 24.0f, 48.0f, 48.0f, 12.0f})
    p->add_biases(b);
  // The first and coarsest head gets pairs 6 to 8 and the last gets 0 to 2. The mask is therefore
  // out of counting order, and core_anchors really has to rearrange the biases.
  for (uint32_t m : {6u, 7u, 8u, 3u, 4u, 5u, 0u, 1u, 2u}) p->add_mask(m);
  p->set_mask_group_num(3);
  // Only 0 or 1 is drawn, so generated layers take the core or the CPU route and not the graph
  // decode.
  p->set_cpu_forward(static_cast<uint32_t>(rand() % 2));
  if (!bottom_shapes.empty()) {
    QYNETU_CHECK(Stop::yolov3_detection_output_bottom_shapes_size_eq_num,
                 bottom_shapes.size() == num_bottoms);
  } else {
    bottom_shapes.push_back({n, c, h0, w0});
    bottom_shapes.push_back({n, c, h1, w1});
    bottom_shapes.push_back({n, c, h2, w2});
  }
  // Supplied types must be signed 8-bit for all three inputs, in line with the non-float flags set
  // further down.
  if (!bottom_dtypes.empty()) {
    QYNETU_CHECK(Stop::yolov3_detection_output_bottom_dtypes_size_eq_num,
                 bottom_dtypes.size() == num_bottoms);
    QYNETU_CHECK(Stop::yolov3_detection_output_bottom_dtypes_0_eq_dtype,
                 bottom_dtypes[0] == jfw::DTYPE_INT8);
    QYNETU_CHECK(Stop::yolov3_detection_output_bottom_dtypes_1_eq_dtype,
                 bottom_dtypes[1] == jfw::DTYPE_INT8);
    QYNETU_CHECK(Stop::yolov3_detection_output_bottom_dtypes_2_eq_dtype,
                 bottom_dtypes[2] == jfw::DTYPE_INT8);
  } else {
    bottom_dtypes.assign(num_bottoms, jfw::DTYPE_INT8);
  }
  if (!bottom_types.empty()) {
    QYNETU_CHECK(Stop::yolov3_detection_output_bottom_types_size_eq_num,
                 bottom_types.size() == num_bottoms);
    for (size_t i = 0; i < num_bottoms; ++i)
      QYNETU_CHECK_TEXT(Stop::yolov3_detection_output_bottom_types_i_eq_blob,
                        bottom_types[i] == jfw::BLOB_NEURON, "bottom_types[i] == jfw::BLOB_NEURON");
  } else {
    bottom_types.assign(num_bottoms, jfw::BLOB_NEURON);
  }
  QYNETU_CHECK(Stop::yolov3_detection_output_bottom_data_empty, bottom_data.empty());
  // Makes one null pointer per bottom; no input data is created here.
  bottom_data.resize(num_bottoms);
  layer_param.clear_blobs();
  for (size_t i = 0; i < num_bottoms; ++i) layer_param.add_input_tensor_is_float(false);
  // The lowest bit of a draw decides this flag, so it varies independently of the cpu_forward
  // drawn above.
  layer_param.set_forward_with_float((rand() & 1) != 0);
  layer_param.set_output_is_float(true);
  // add_layer_fix8b demands exactly one input scale per bottom, and exactly one output scale,
  // which is added after this loop.
  for (size_t i = 0; i < num_bottoms; ++i)
    layer_param.add_scaleconvertbacktofloat_input_mul(0.003906f);
  layer_param.add_scaleconvertbacktofloat_output_mul(0.003906f);
  layer_param.set_scaleconvertbacktofloat_input(0.003906f);
  layer_param.set_scaleconvertbacktofloat_output(0.003906f);
}

// Describes the three heads and the main settings on one line. The blob types are accepted to
// match the interface but not printed.
std::string Yolov3DetectionOutput::layer_param_brief_info(
    const jfw::LayerParameter& layer_param, const std::vector<std::vector<int>>& bottom_shapes,
    const std::vector<jfw::blob_data_type>& bottom_dtypes, const std::vector<jfw::blob_type>&) {
  // The loop below indexes entries 0 to 2 of both lists, so shorter lists are refused first;
  // longer ones pass and their extra entries are not shown.
  QYNETU_REFUSE_UNLESS(bottom_shapes.size() >= 3 && bottom_dtypes.size() >= 3)
      << "layer '" << layer_param.name()
      << "' (Yolov3DetectionOutput): three bottom shapes and types needed";
  const jfw::Yolov3DetectionOutputParameter& p = layer_param.yolov3_detection_output_param();
  std::string s;
  for (int k = 0; k < 3; ++k) {
    s += (k ? ", fmap" : "fmap") + std::to_string(k) +
         " shape=" + get_shape_string(bottom_shapes[k], "[", "]") + "," +
         get_dtype_string(bottom_dtypes[k]);
  }
  return s + ", num_classes=" + std::to_string(p.num_classes()) +
         ", num_box=" + std::to_string(p.num_box()) +
         ", cpu_forward=" + std::to_string(p.cpu_forward()) +
         ", forward_with_float=" + std::to_string(layer_param.forward_with_float() ? 1 : 0);
}

// Pairs the type string with a factory during static initialisation. The string must match the
// type set in gen_test_layer_param, and each call of the factory returns a new op owned by the
// caller.
static OpReg qy_register_Yolov3DetectionOutput("Yolov3DetectionOutput",
                                               [](const std::shared_ptr<jfw::Layer<float>>& layer) {
                                                 return std::unique_ptr<BaseOp>(
                                                     new Yolov3DetectionOutput(layer));
                                               });

}  // namespace qynetu
