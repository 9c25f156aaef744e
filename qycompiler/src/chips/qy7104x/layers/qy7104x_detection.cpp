// QY7104X classes of object-detection networks. Prior boxes, proposals and
// the two detection outputs only write their IR blocks (the dynamic runtime
// computes them); YOLO, ROI pooling and ROI align fill records for backend
// entries; position-sensitive ROI pooling has no entry on this chip.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "chips/qy7104x/layers/qy7104x_layer.h"
#include "cmd_gen/qycompiler_cmdgen_ctrl.h"
#include "detection_records.h"
#include "graph/layer_label.h"
#include "graph/qycompiler_net_graph.h"
#include "layers/detect/qycompiler_priorboxlayer.h"
#include "layers/detect/qycompiler_roilayers.h"
#include "layers/detect/qycompiler_rpnproposallayer.h"
#include "layers/detect/qycompiler_ssd_detect_outlayer.h"
#include "layers/detect/qycompiler_yololayer.h"
#include "layers/detect/qycompiler_yolov3_detect_outlayer.h"
#include "qycompiler_log.h"
#include "qyfunc/qytpu_arch_info.h"
#include "roi_limits.h"
#include "ssd_detect_limits.h"
#include "yolo_limits.h"

namespace qycompiler {

namespace {

uint64_t global_addr(const NetGraph* g, int tensor) {
  return g->get_tensor_global_mem(tensor)->address;
}

// Counts that index fixed arrays are refused before anything is copied.
void check_count(const qycompiler_layer& layer, const char* what, int32_t count, int32_t most) {
  QY_ASSERT(count <= most, "layer %s (layer_id=%d): %s %d exceeds %d",
            layer.net_graph->get_layer_by_id(layer.layer_id)->get_name().c_str(), layer.layer_id,
            what, count, most);
}

// The ROI kernels take the feature map and the attributes only within
// their limits: what breaks one is refused here, naming the layer, before
// any code is made.
void refuse_roi_map(const qycompiler_layer& layer, bool pooling, int64_t ph, int64_t pw,
                    float scale) {
  const NetGraph* g = layer.net_graph;
  const int in = layer.in_tensors.at(0);
  const tensor_param& boxes = g->get_tensor_param(layer.in_tensors.at(1));
  const int64_t box_num = boxes.dims >= 1 ? boxes.shape[0] : 1;
  const int64_t box_len = boxes.dims >= 2 ? boxes.shape[boxes.dims - 1] : 0;
  const roi_limits::broken b = roi_limits::first_broken(
      pooling, g->get_tensor_nums(in), g->get_tensor_channels(in),
      g->get_tensor_height(in, GROUP_NORMAL), g->get_tensor_width(in, GROUP_NORMAL), box_num,
      box_len, ph, pw, scale);
  if (b.limit == nullptr) return;
  QY_FATAL_NO_TRACE("%s: the QY7104X ROI %s kernel takes %s, not %g",
                    layer_label(g, g->get_layer_by_id(layer.layer_id)).c_str(),
                    pooling ? "pooling" : "align", b.limit, b.size);
}

template <typename T>
void copy_counted(T* dst, const T* src, int32_t count) {
  for (int32_t i = 0; i < count; ++i) dst[i] = src[i];
}

}  // namespace

class QY7104XPriorbox : public qycompiler_priorboxlayer, public dynamic_layer {
 public:
  void spec_assign(prior_box_spec_t& p) const {
    const priorbox_layer_param& lp = param->layer_param_u.priorbox_param;
    check_count(*this, "min_sizes_num", lp.min_num, 8);
    check_count(*this, "max_sizes_num", lp.max_num, 8);
    check_count(*this, "aspect_ratios_num", lp.ar_num, 8);
    check_count(*this, "variance_num", lp.var_num, 8);
    const GraphEdge* out = net_graph->get_tensor_by_id(out_tensors.at(0));
    p.output_dims = out->param.dims;
    for (int i = 0; i < std::min(out->param.dims, 8); ++i) p.output_shape[i] = out->param.shape[i];
    copy_counted(p.min_sizes, lp.min_sizes, lp.min_num);
    p.min_sizes_num = lp.min_num;
    copy_counted(p.max_sizes, lp.max_sizes, lp.max_num);
    p.max_sizes_num = lp.max_num;
    copy_counted(p.aspect_ratios, lp.aspect_ratios, lp.ar_num);
    p.aspect_ratios_num = lp.ar_num;
    copy_counted(p.variance, lp.variance, lp.var_num);
    p.variance_num = lp.var_num;
    p.num_priors = lp.num_priors;
    p.img_w = lp.img_w;
    p.img_h = lp.img_h;
    p.step_w = lp.step_w;
    p.step_h = lp.step_h;
    p.offset = lp.offset;
    p.thTop = lp.thTop;
    p.bottom_0_width = lp.bottom_0_width;
    p.bottom_0_height = lp.bottom_0_height;
    p.bottom_1_width = lp.bottom_1_width;
    p.bottom_1_height = lp.bottom_1_height;
    p.dim = lp.dim;
    p.has_dim = lp.has_dim != 0 ? 1 : 0;
    p.flip = lp.flip != 0 ? 1 : 0;
    p.clip = lp.clip != 0 ? 1 : 0;
  }
  int write_global_ir_param(void* buffer) override {
    return qy7104x_write_ir_param<prior_box_spec_t>(buffer,
                                                    [&](prior_box_spec_t& p) { spec_assign(p); });
  }
  int get_fw_layer_type() const override { return qy7104x_fw_layer_type(QYNET_PRIORBOX); }
};

class QY7104XRpnproposal : public qycompiler_rpnproposallayer, public dynamic_layer {
 public:
  bool if_set_to_global_layer(int layer_id) override { return true; }
  void spec_assign(proposal_layer_spec_t& p) const {
    const rpn_layer_param& lp = param->layer_param_u.rpn_param;
    check_count(*this, "scales_num", lp.scales_num_, 5);
    check_count(*this, "ratios_num", lp.ratios_num_, 5);
    p.feat_stride = lp.feat_stride_;
    p.min_size = lp.min_size_;
    p.pre_nms_topN = lp.pre_nms_topN_;
    p.post_nms_topN = lp.post_nms_topN_;
    p.nms_thresh = lp.nms_thresh_;
    p.score_thresh = lp.score_thresh_;
    p.base_size = lp.base_size_;
    if (lp.scales_num_ == 0 && lp.ratios_num_ == 0) {
      // The proposal builders carry no anchors: such a layer means the nine
      // anchors the host layer and the older chips' kernel use.
      static const int32_t kScales[3] = {8, 16, 32};
      static const float kRatios[3] = {0.5f, 1.0f, 2.0f};
      p.scales_num = p.ratios_num = 3;
      copy_counted(p.anchor_scales, kScales, 3);
      copy_counted(p.ratios, kRatios, 3);
    } else {
      p.scales_num = lp.scales_num_;
      p.ratios_num = lp.ratios_num_;
      copy_counted(p.anchor_scales, lp.anchor_scales_, lp.scales_num_);
      copy_counted(p.ratios, lp.ratios_, lp.ratios_num_);
    }
    p.distribute_fpn_proposals_flag = lp.distribute_fpn_proposals_flag_;
    p.score_out_flag = lp.score_out_flag_;
  }
  int write_global_ir_param(void* buffer) override {
    return qy7104x_write_ir_param<proposal_layer_spec_t>(
        buffer, [&](proposal_layer_spec_t& p) { spec_assign(p); });
  }
  int get_fw_layer_type() const override { return qy7104x_fw_layer_type(QYNET_RPN); }
};

class QY7104XSSDDetectOut : public qycompiler_ssd_detect_outlayer, public dynamic_layer {
 public:
  void spec_assign(ssd_detect_out_spec_t& p) const {
    static_assert(sizeof(ssd_detect_out_layer_param) == sizeof(ssd_detect_out_spec_t),
                  "the record is the layer's eleven words");
    const ssd_detect_out_layer_param& lp = param->layer_param_u.ssd_detect_out_param;
    // The kernel decodes one box per prior shared by the classes, coded
    // centre-size unless an ONNX-style NMS hands its boxes as given: the
    // other forms would stop it in the run, after a compile that passed.
    refuse_unbuilt_forms();
    std::memcpy(&p, &lp, sizeof(p));
  }
  void refuse_unbuilt_forms() const {
    const ssd_detect_out_layer_param& lp = param->layer_param_u.ssd_detect_out_param;
    const std::string label = layer_label(net_graph, net_graph->get_layer_by_id(layer_id));
    if (!ssd_detect_limits::share_location_fits(lp.share_location))
      QY_FATAL_NO_TRACE(
          "%s: share_location %d (a box per class) has no QY7104X kernel; it takes boxes shared "
          "by the classes (share_location 1)",
          label.c_str(), lp.share_location);
    if (!ssd_detect_limits::code_type_fits(lp.code_type, lp.onnx_mode == 1))
      QY_FATAL_NO_TRACE(
          "%s: box coding %d has no QY7104X kernel (it decodes centre-size boxes, code 2)",
          label.c_str(), lp.code_type);
    if (!ssd_detect_limits::top_k_fits(lp.top_k))
      QY_FATAL_NO_TRACE(
          "%s: a top_k of %d has no QY7104X kernel: it keeps at most %d candidates a class "
          "before the suppression",
          label.c_str(), lp.top_k, ssd_detect_limits::kTopKLimit);
  }
  // Asked when the memory is planned, before any IR: the layer runs alone.
  void get_global_buffer_size(int layer_id, intermedia_buf_info_st& info) override {
    set_layer_id(layer_id);
    refuse_unbuilt_forms();
    qycompiler_ssd_detect_outlayer::get_global_buffer_size(layer_id, info);
  }
  int write_global_ir_param(void* buffer) override {
    return qy7104x_write_ir_param<ssd_detect_out_spec_t>(
        buffer, [&](ssd_detect_out_spec_t& p) { spec_assign(p); });
  }
  int get_fw_layer_type() const override { return qy7104x_fw_layer_type(QYNET_SSD_DETECT_OUT); }
};

namespace {

// A whole number held as a float, as the int32 field of a run-time record;
// non-finite or out-of-range values are refused rather than wrapped.
int32_t float_to_record_int(float v) {
  QY_ASSERT(std::isfinite(v) && v >= -2147483648.0f && v < 2147483648.0f,
            "yolov3 detect out: anchor value %f does not fit an int32 record field", v);
  return static_cast<int32_t>(std::lround(v));
}

}  // namespace

class QY7104XYolov3DetectOut : public qycompiler_yolov3_detect_outlayer, public dynamic_layer {
 public:
  // The record holds the NMS threshold before the confidence threshold.
  void spec_assign(yolov3_detect_out_spec_t& p) const {
    const yolov3_detect_out_layer_param& lp = param->layer_param_u.yolov3_detect_out_param;
    refuse_paddle_boxes();
    p.input_num = static_cast<int32_t>(in_tensors.size());
    // The kernel decodes every image of the batch.
    p.batch_num = net_graph->get_tensor_nums(in_tensors.at(0));
    p.num_classes = lp.num_classes;
    p.num_boxes = lp.num_boxes;
    p.mask_group_size = lp.mask_group_size;
    p.keep_top_k = lp.keep_top_k;
    p.nms_threshold = lp.nms_threshold;
    p.confidence_threshold = lp.confidence_threshold;
    std::memcpy(p.bias, lp.bias, sizeof(p.bias));
    // The layer holds the anchor scales and mask indices as floats; the
    // run-time record reads integers, so the values travel, not the bits.
    for (int i = 0; i < 3; ++i) p.anchor_scale[i] = float_to_record_int(lp.anchor_scale[i]);
    for (int i = 0; i < 9; ++i) p.mask[i] = float_to_record_int(lp.mask[i]);
    p.box_mode = lp.from_paddle;
    p.clip_bbox = lp.clip_bbox;
    p.scale_x_y = lp.scale_x_y;
  }
  // Paddle's boxes are in pixels of the image-size input, which the fused
  // layer no longer has: the kernel would decode them for a 0x0 image.
  // Named as every stop line names a layer: the front end's name of the
  // first yolo_box, which the fused layer took over.
  void refuse_paddle_boxes() const {
    if (param->layer_param_u.yolov3_detect_out_param.from_paddle == 0) return;
    QY_FATAL_NO_TRACE(
        "%s: YOLOv3 detection output fused from Paddle yolo boxes needs the run-time image size, "
        "which the chip's record does not carry (keep yolo_box on the host: "
        "QYCOMPILER_DISABLE_CPU_OFFLOADING=49)",
        layer_label(net_graph, net_graph->get_layer_by_id(layer_id)).c_str());
  }
  // Asked when the memory is planned, before any IR: the layer runs alone.
  void get_global_buffer_size(int layer_id, intermedia_buf_info_st& info) override {
    set_layer_id(layer_id);
    refuse_paddle_boxes();
    qycompiler_yolov3_detect_outlayer::get_global_buffer_size(layer_id, info);
  }
  int write_global_ir_param(void* buffer) override {
    return qy7104x_write_ir_param<yolov3_detect_out_spec_t>(
        buffer, [&](yolov3_detect_out_spec_t& p) { spec_assign(p); });
  }
  int get_fw_layer_type() const override { return qy7104x_fw_layer_type(QYNET_YOLOV3_DETECT_OUT); }
};

class QY7104XYolo : public qycompiler_yololayer {
 public:
  // The kernels take FP32 channels of whole anchors: the rest is refused
  // here, naming the layer, before the kernel is called.
  void refuse_what_does_not_fit() const {
    const int in = in_tensors.at(0);
    const yolo_layer_param& lp = param->layer_param_u.yolo_param;
    const std::string label = layer_label(net_graph, net_graph->get_layer_by_id(layer_id));
    const int c = net_graph->get_tensor_channels(in);
    if (!yolo_limits::channels_fit(c, lp.n, lp.coords, lp.classes))
      QY_FATAL_NO_TRACE(
          "%s: a YOLO region of %d channels has no QY7104X kernel: it takes %d anchors of %lld "
          "features (%d coordinates, the objectness, %d classes) or a multiple of them",
          label.c_str(), c, lp.n,
          static_cast<long long>(yolo_limits::features(lp.coords, lp.classes)), lp.coords,
          lp.classes);
    if (net_graph->get_tensor_data_type(in) != DTYPE_FP32)
      QY_FATAL_NO_TRACE("%s: a YOLO region in a %d-bit type has no QY7104X kernel (FP32 only)",
                        label.c_str(),
                        8 * TPUInfo::get_data_byte_size(net_graph->get_tensor_data_type(in)));
  }

  // Only a softmax over the classes needs the global scratch area. Asked of
  // every layer when the layers are grouped, before any group is costed:
  // what neither kernel takes is refused here.
  bool if_set_to_global_layer(int layer_id) override {
    set_layer_id(layer_id);
    refuse_what_does_not_fit();
    return net_graph->get_layer_param(layer_id).layer_param_u.yolo_param.softmax != 0;
  }

  void global_layer_proc() override {
    refuse_what_does_not_fit();
    qy7104x_call_entry<yolo_global_param_t>(
        *this, backend_entry::yolo_global, false, [&](yolo_global_param_t& p) {
          const int in = in_tensors.at(0), out = out_tensors.at(0);
          const yolo_layer_param& lp = param->layer_param_u.yolo_param;
          p.input_addr = global_addr(net_graph, in);
          p.output_addr = global_addr(net_graph, out);
          p.buffer_addr = param->global_buffer_addr;
          p.n = net_graph->get_tensor_nums(in);
          p.c = net_graph->get_tensor_channels(in);
          p.h = net_graph->get_tensor_height(in, GROUP_NORMAL);
          p.w = net_graph->get_tensor_width(in, GROUP_NORMAL);
          p.num = lp.n;
          p.classes = lp.classes;
          p.coords = lp.coords;
          p.background = lp.background;
          p.softmax = lp.softmax;
          p.dtype = net_graph->get_tensor_data_type(out);
        });
  }

  void qytpu_forward_local() override {
    refuse_what_does_not_fit();
    qy7104x_call_entry<yolo_local_param_t>(
        *this, backend_entry::yolo_local, true, [&](yolo_local_param_t& p) {
          const yolo_layer_param& lp = param->layer_param_u.yolo_param;
          p.input_local_addr = input_offset;
          p.output_local_addr = output_offset;
          p.buffer_local_addr = buffer_offset;
          p.n = n;
          p.c = c;
          p.h = h;
          p.w = w;
          p.num = lp.n;
          p.classes = lp.classes;
          p.coords = lp.coords;
          p.background = lp.background;
          p.softmax = lp.softmax;
          p.dtype = input_dtype;
        });
  }

  // Twice one batch of the slice in FP32, aligned to 64 bytes, then what the
  // sigmoid's tables take after them: the exp coefficients in a 192-byte
  // block and the 768-byte exp table (as the activation class reserves).
  // 896 left the table's last 64 bytes on the next buffer, a coefficient
  // the group keeps for its next batch item.
  int get_local_buffer_size(int layer_id, const int** shapes) override {
    set_layer_id(layer_id);
    refuse_what_does_not_fit();
    const int one[4] = {1, shapes[0][1], shapes[0][2], shapes[0][3]};
    const int L = get_tensor_local_size(chip(), one, 4, STORE_MODE_1N, true);
    return (L + 63) / 64 * 128 + 192 + 768;
  }

  void get_global_buffer_size(int layer_id, intermedia_buf_info_st& info) override {
    info = intermedia_buf_info_st();
    set_layer_id(layer_id);
    // On the final types, before any code.
    refuse_what_does_not_fit();
    const GraphEdge* in = net_graph->get_tensor_by_id(in_tensors.at(0));
    const int dims = in->param.dims;
    QY_ASSERT(dims == 4);
    const yolo_layer_param& lp = param->layer_param_u.yolo_param;
    if (lp.softmax == 0) return;
    const int64_t size = int64_t{lp.n} * in->param.shape[0] *
                         (int64_t{lp.classes} + lp.background) * in->param.shape[2] *
                         in->param.shape[3] * 4;
    info.size = size > 0 ? static_cast<uint64_t>(size) : 0;
  }
};

class QY7104XRoiPooling : public qycompiler_roipoolinglayer, public dynamic_layer {
 public:
  bool must_dynamic_run(int layer_id) const override { return true; }

  // The pooled size is the output's, not the layer's own fields.
  void assign(roipooling_global_param_t& p) const {
    const int out = out_tensors.at(0);
    p.pooled_h = net_graph->get_tensor_height(out, GROUP_NORMAL);
    p.pooled_w = net_graph->get_tensor_width(out, GROUP_NORMAL);
    p.spatial_scale = param->layer_param_u.roipooling_param.spatial_scale;
    p.position_sensitive = 0;
    p.dtype = net_graph->get_tensor_data_type(in_tensors.at(0));
  }
  void refuse_what_does_not_fit() const {
    const int out = out_tensors.at(0);
    refuse_roi_map(*this, true, net_graph->get_tensor_height(out, GROUP_NORMAL),
                   net_graph->get_tensor_width(out, GROUP_NORMAL),
                   param->layer_param_u.roipooling_param.spatial_scale);
  }
  // Asked when the memory is planned, before any code or IR: the layer
  // always runs alone.
  void get_global_buffer_size(int layer_id, intermedia_buf_info_st& info) override {
    set_layer_id(layer_id);
    refuse_what_does_not_fit();
    qycompiler_roipoolinglayer::get_global_buffer_size(layer_id, info);
  }
  void global_layer_proc() override {
    refuse_what_does_not_fit();
    qy7104x_call_entry<roipooling_global_param_t>(*this, backend_entry::roi_pooling_global, false,
                                                  [&](roipooling_global_param_t& p) { assign(p); });
  }
  int write_global_ir_param(void* buffer) override {
    refuse_what_does_not_fit();
    return qy7104x_write_ir_param<roipooling_global_param_t>(
        buffer, [&](roipooling_global_param_t& p) { assign(p); });
  }
  int get_fw_layer_type() const override { return qy7104x_fw_layer_type(QYNET_ROIPOOLING); }
};

class QY7104XPSRoiPooling : public qycompiler_psroipoolinglayer {
 public:
  void param_assign(psroi_pooling_global_param_t& p) const {
    const int in = in_tensors.at(0), rois = in_tensors.at(1), out = out_tensors.at(0);
    p.input_addr = global_addr(net_graph, in);
    p.rois_addr = global_addr(net_graph, rois);
    p.output_addr = global_addr(net_graph, out);
    p.n = net_graph->get_tensor_nums(in);
    p.c = net_graph->get_tensor_channels(in);
    p.h = net_graph->get_tensor_height(in, GROUP_NORMAL);
    p.w = net_graph->get_tensor_width(in, GROUP_NORMAL);
    const GraphEdge* r = net_graph->get_tensor_by_id(rois);
    p.roi_num = r->param.shape[0];
    p.roi_len = r->param.shape[1];
    p.pooled_h = net_graph->get_tensor_height(out, GROUP_NORMAL);
    p.pooled_w = net_graph->get_tensor_width(out, GROUP_NORMAL);
    p.spatial_scale = param->layer_param_u.psroipooling_param.spatial_scale;
    p.position_sensitive = 1;
    p.dtype = net_graph->get_tensor_data_type(in);
  }
  // The backend's ROI pooling entry takes a different record and call
  // shape: refused when the memory is planned, before any code, rather
  // than hand it bytes it would misread.
  [[noreturn]] void refuse_without_entry() const {
    QY_FATAL_NO_TRACE(
        "layer %s (layer_id=%d): position-sensitive ROI pooling has no backend entry on this "
        "chip\n",
        net_graph->get_layer_by_id(layer_id)->get_name().c_str(), layer_id);
  }
  void get_global_buffer_size(int layer_id, intermedia_buf_info_st&) override {
    set_layer_id(layer_id);
    refuse_without_entry();
  }
  void global_layer_proc() override {
    const psroi_pooling_global_param_t p = qy7104x_make_record<psroi_pooling_global_param_t>(
        [&](psroi_pooling_global_param_t& r) { param_assign(r); });
    (void)p;
    refuse_without_entry();
  }
};

class QY7104XRoialign : public qycompiler_roialignlayer, public dynamic_layer {
 public:
  void spec_assign(roi_align_spec_t& p) const {
    static_assert(sizeof(roialign_layer_param) == sizeof(roi_align_spec_t),
                  "the record is the layer's seven words");
    std::memcpy(&p, &param->layer_param_u.roialign_param, sizeof(p));
  }
  // The kernel reads the boxes as FP32 words: boxes of another type (a CPU
  // layer's input of a 16-bit net) would be misread.
  void refuse_what_does_not_fit() const {
    const DATA_TYPE_T boxes = net_graph->get_tensor_data_type(in_tensors.at(1));
    if (boxes != DTYPE_FP32)
      QY_FATAL_NO_TRACE("%s: the QY7104X ROI align kernel takes FP32 boxes, not data type %d",
                        layer_label(net_graph, net_graph->get_layer_by_id(layer_id)).c_str(),
                        static_cast<int>(boxes));
    const roialign_layer_param& a = param->layer_param_u.roialign_param;
    refuse_roi_map(*this, false, a.pooled_height, a.pooled_width, a.spatial_scale);
  }
  // Asked when the memory is planned, before any code: the layer always
  // runs alone.
  void get_global_buffer_size(int layer_id, intermedia_buf_info_st& info) override {
    set_layer_id(layer_id);
    refuse_what_does_not_fit();
    qycompiler_roialignlayer::get_global_buffer_size(layer_id, info);
  }
  void global_layer_proc() override {
    refuse_what_does_not_fit();
    qy7104x_call_entry<roi_align_spec_t>(*this, backend_entry::roi_align_global, false,
                                         [&](roi_align_spec_t& p) { spec_assign(p); });
  }
  int write_global_ir_param(void* buffer) override {
    refuse_what_does_not_fit();
    return qy7104x_write_ir_param<roi_align_spec_t>(buffer,
                                                    [&](roi_align_spec_t& p) { spec_assign(p); });
  }
  int get_fw_layer_type() const override { return qy7104x_fw_layer_type(QYNET_ROIALIGN); }
};

REGISTER_QY7104X_LAYER(Priorbox, QYNET_PRIORBOX);
REGISTER_QY7104X_LAYER(Rpnproposal, QYNET_RPN);
REGISTER_QY7104X_LAYER(SSDDetectOut, QYNET_SSD_DETECT_OUT);
REGISTER_QY7104X_LAYER(Yolov3DetectOut, QYNET_YOLOV3_DETECT_OUT);
REGISTER_QY7104X_LAYER(Yolo, QYNET_YOLO);
REGISTER_QY7104X_LAYER(RoiPooling, QYNET_ROIPOOLING);
REGISTER_QY7104X_LAYER(PSRoiPooling, QYNET_PSROIPOOLING);
REGISTER_QY7104X_LAYER(Roialign, QYNET_ROIALIGN);

}  // namespace qycompiler
