// QY7102 classes of reorg, top-k, upsample, arg, YOLO, TF split and pad:
// their global generators, the local forms of reorg and upsample, and the
// scratch sizes of reorg and top-k.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "chips/qy7102/qy7102_global_layer_ctrl.h"
#include "graph/qycompiler_net_graph.h"
#include "layers/index/qycompiler_arglayer.h"
#include "layers/qycompiler_layer_factory.h"
#include "layers/movement/qycompiler_padlayer.h"
#include "layers/movement/qycompiler_reorglayer.h"
#include "layers/slice/qycompiler_splittflayer.h"
#include "layers/index/qycompiler_topklayer.h"
#include "layers/resize/qycompiler_upsamplelayer.h"
#include "layers/detect/qycompiler_yololayer.h"
#include "optimizer/layer_group/qycompiler_net_func.h"
#include "qycompiler_log.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qycompiler {

namespace {

// Euclid's algorithm, which ends when the remainder reaches zero. With a = 6 and b = 4 the pairs
// run (4, 6), (2, 4), (0, 2) and the result is 2. A zero a returns b unchanged.
int64_t gcd(int64_t a, int64_t b) {
  while (a != 0) {
    const int64_t r = b % a;
    b = a;
    a = r;
  }
  return b;
}

}  // namespace

class QY7102Reorg : public qycompiler_reorglayer {
 public:
  void global_layer_proc() override {
    qy7102_global_reorg_ctrl(net_graph, ctx, in_tensors, out_tensors, param);
  }
  void qytpu_forward_local() override {
    qy7102_reorg_forward_local(param, input_offset, output_offset, imm_offset, input_shape,
                               output_shape, is_counting, bdc_id_node, gdma_id_node);
  }
  // The scratch is a multiple of g, the bytes one NPU needs for the first input's slice: batch
  // times this NPU's share of the channels times the local size of one height by width plane in
  // 32-bit float. The multiple depends on the direction of the reorg.
  int get_local_buffer_size(int layer_id, const int** input_slice_shapes) override {
    set_layer_id(layer_id);
    const reorg_layer_param& r = param->layer_param_u.reorg_param;
    const int* s = input_slice_shapes[0];
    const int64_t g = static_cast<int64_t>(s[0]) * ceiling_func(s[1], chip().get_npu_num()) *
                      get_neuron_csize_local(chip(), s[2], s[3], DTYPE_FP32);
    const int64_t ss = static_cast<int64_t>(r.stride) * r.stride;
    // The reverse direction takes stride squared minus one slices of scratch, so stride 2 gives 3
    // * g.
    if (r.reverse != 0) return static_cast<int>(g * (ss - 1));
    // A slice of height zero would make lcm zero and then divide by zero below.
    if (s[2] <= 0) return 0;
    // The smallest height that is a multiple of both the slice height and stride squared decides
    // the scratch. With stride 2, height 8 is already a multiple of 4 and needs none, height 6
    // grows to 12 and needs one g, and height 3 grows to 12 and needs three.
    const int64_t lcm = ss * (s[2] / gcd(s[2], ss));
    return static_cast<int>(g * (lcm / s[2] - 1));
  }
  // Reserves one scratch area as large as the first input's memory and no second one.
  void get_global_buffer_size(int layer_id, intermedia_buf_info_st& info) override {
    set_layer_id(layer_id);
    info.size = static_cast<uint64_t>(net_graph->get_tensor_by_id(in_tensors[0])->get_mem_size());
    info.size2 = 0;
    info.use_arm_reserved = false;
  }
};

class QY7102Topk : public qycompiler_topklayer {
 public:
  void global_layer_proc() override {
    qy7102_global_topk_ctrl(net_graph, ctx, in_tensors, out_tensors, param);
  }
  void get_global_buffer_size(int layer_id, intermedia_buf_info_st& info) override {
    const topk_extents e = topk_global_extents(layer_id, "QY7102Topk");
    // Resets the whole record first, since the branches below fill in nothing but size.
    info = intermedia_buf_info_st();
    const int64_t count = e.count, k = e.k, L = e.axis_len, outer = count / L;
    if (!e.last_axis) {
      // 16 bytes per element on any other axis.
      info.size = static_cast<uint64_t>(16 * count);
      return;
    }
    // Short axes, moderate axes with a small k, and a k that keeps the whole axis take the first
    // formula: L = 1000, k = 10 and 4 outer slices give 8 * (1000 + 40) = 8320 bytes.
    const bool fast = (L <= 200000 && k <= 63) || L <= 10000 || L == k;
    if (fast) {
      info.size = static_cast<uint64_t>(8 * (L + outer * k));
    } else {
      // K has a floor of 10000, and a larger k is doubled: 100 gives 10000, 10001 gives 20002.
      const int64_t K = k <= 10000 ? 10000 : 2 * k;
      // The axis is counted in blocks of 4192256, rounded up. L = 5000000 makes two blocks, so k =
      // 100 gives 12 * 2 * 10000 = 240000 bytes.
      info.size = static_cast<uint64_t>(12 * ((L + 4192255) / 4192256) * K);
    }
  }
};

class QY7102Upsample : public qycompiler_upsamplelayer {
 public:
  void global_layer_proc() override {
    qy7102_global_upsample_ctrl(net_graph, ctx, in_tensors, out_tensors, param);
  }
  void qytpu_forward_local() override {
    int shape[4] = {input_n, input_c, input_h, input_w};
    qy7102_upsample_forward_local(param, static_cast<uint32_t>(input_offset), output_offset, shape,
                                  bdc_id_node);
  }
};

class QY7102Arg : public qycompiler_arglayer {
 public:
  void global_layer_proc() override {
    qy7102_global_arg_ctrl(net_graph, ctx, in_tensors, out_tensors, param);
  }
  void qytpu_forward_local() override {
    QYLOG(0) << "Not support QY7102 TPU";
    exit(-1);
  }
  // Answers true for whatever layer id is passed, in keeping with the local form above, which ends
  // the process.
  bool if_set_to_global_layer(int) override { return true; }
};

class QY7102Yolo : public qycompiler_yololayer {
 public:
  void global_layer_proc() override {
    qy7102_global_yolo_ctrl(net_graph, ctx, in_tensors, out_tensors, param);
  }
  void qytpu_forward_local() override {
    QYLOG(0) << "layer id " << layer_id << " unkown layer process!";
    exit(-1);
  }
};

class QY7102Splittf : public qycompiler_splittflayer {
 public:
  void global_layer_proc() override {
    qy7102_global_splittf_ctrl(net_graph, ctx, in_tensors, out_tensors, param);
  }
  void qytpu_forward_local() override { QY_ASSERT(0 && "7102 has no local splittf layer"); }
};

class QY7102Pad : public qycompiler_padlayer {
 public:
  void global_layer_proc() override {
    qy7102_global_pad_ctrl(net_graph, ctx, in_tensors, out_tensors, param);
  }
  // Emitting nothing would leave the layer's result missing.
  void qytpu_forward_local(DATA_TYPE_T, const layer_param*, int, int, int, int, int, int,
                           int (*)[2], int, float, void*) override {
    QY_FATAL_NO_TRACE("QY7102Pad: layer of output \"%s\": not support QY7102 TPU",
                      net_graph->get_tensor_name(out_tensors.at(0)).c_str());
  }
  // The chip's pad kernel works without scratch.
  void get_global_buffer_size(int, intermedia_buf_info_st& info) override {
    info = intermedia_buf_info_st();
  }
};

// Pastes the suffix into both the class name and the creator name, so a new kind needs a class
// called QY7102 plus that suffix. The creator has to be defined before the registration that names
// it.
#define QY7102_SHAPE_CLASS(suffix, type)                               \
  std::shared_ptr<qycompiler_layer> Creator_QY7102_##suffix##Layer() { \
    return std::make_shared<QY7102##suffix>();                         \
  }                                                                    \
  REGISTER_QYCOMPILER_LAYER(QY7102, type, Creator_QY7102_##suffix##Layer);
QY7102_SHAPE_CLASS(Reorg, QYNET_REORG)
QY7102_SHAPE_CLASS(Topk, QYNET_TOPK)
QY7102_SHAPE_CLASS(Upsample, QYNET_UPSAMPLE)
QY7102_SHAPE_CLASS(Arg, QYNET_ARG)
QY7102_SHAPE_CLASS(Yolo, QYNET_YOLO)
QY7102_SHAPE_CLASS(Splittf, QYNET_SPLIT_TF)
QY7102_SHAPE_CLASS(Pad, QYNET_PAD)
#undef QY7102_SHAPE_CLASS

}  // namespace qycompiler
