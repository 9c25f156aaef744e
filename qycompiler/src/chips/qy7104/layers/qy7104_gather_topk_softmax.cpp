// QY7104 classes of where-squeeze-gather, top-k, squeeze-dims, softmax and
// triangularize: the global scratch of the always-global gather and top-k,
// the 8-bit squeeze's scratch, the softmax's generator, and a
// triangularize that no generator of this chip serves.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "chips/qy7104/qy7104_global_layer_ctrl.h"
#include "graph/qycompiler_net_graph.h"
#include "layers/qycompiler_layer_factory.h"
#include "layers/active/qycompiler_softmaxlayer.h"
#include "layers/movement/qycompiler_squeezedimlayer.h"
#include "layers/index/qycompiler_topklayer.h"
#include "layers/movement/qycompiler_triangularizelayer.h"
#include "layers/index/qycompiler_where_squeeze_gatherlayer.h"
#include "qycompiler_log.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qycompiler {

// Sizes are worked in 64 bits: a product of extents can pass the int range.
class QY7104WhereSqueezeGather : public qycompiler_where_squeeze_gatherlayer {
 public:
  // shape[0] (rounded up to a multiple of 4 when align4) times the other dims.
  int64_t get_total_count(const int* shape, int dims, bool align4) const {
    int64_t total = 1;
    for (int i = 0; i < dims; ++i) {
      const int64_t v = i == 0 && align4 ? (int64_t{shape[0]} + 3) / 4 * 4 : shape[i];
      total *= v;
    }
    return total;
  }
  int64_t get_max_value(const int* values, int count) const {
    int64_t m = count > 0 ? values[0] : 0;
    for (int i = 1; i < count; ++i) m = std::max<int64_t>(m, values[i]);
    return m;
  }

  void get_global_buffer_size(int id, intermedia_buf_info_st& info) override {
    set_layer_id(id);
    info = intermedia_buf_info_st();
    const int outputs = static_cast<int>(out_tensors.size());
    QY_ASSERT(outputs > 0 && static_cast<int>(in_tensors.size()) > outputs,
              "layer_id:%d, %d inputs for %d outputs: one data input per output and a mask are "
              "needed",
              id, static_cast<int>(in_tensors.size()), outputs);
    DATA_TYPE_T dt = DTYPE_INT8;
    for (int i = 0; i < outputs; ++i) {
      const DATA_TYPE_T t = net_graph->get_tensor_data_type(in_tensors[i]);
      if (t == DTYPE_FP32 || t == DTYPE_INT32 || t == DTYPE_UINT32) dt = t;
    }
    int best = 0;
    int64_t largest = 0;
    for (int i = 0; i < outputs; ++i) {
      const tensor_param& t = net_graph->get_tensor_param(in_tensors[i]);
      const int64_t count = get_total_count(t.shape, t.dims, false);
      if (count > largest) {
        largest = count;
        best = i;
      }
    }
    const tensor_param& data = net_graph->get_tensor_param(in_tensors[best]);
    const int dims_d = data.dims;
    const int64_t data_total = get_total_count(data.shape, dims_d, false);
    const int64_t data_total4 = get_total_count(data.shape, dims_d, true);
    const int64_t data_max = get_max_value(data.shape, dims_d);
    const int64_t len_d = get_type_len(dt);
    int sm_d = dt == DTYPE_INT8 || dt == DTYPE_UINT8 ? STORE_MODE_4N : STORE_MODE_1N;
    const tensor_param& output = net_graph->get_tensor_param(out_tensors[best]);
    const int64_t out_total = get_total_count(output.shape, output.dims, false);

    const int mask_id = in_tensors[outputs];
    const tensor_param& mask = net_graph->get_tensor_param(mask_id);
    const int dims_m = mask.dims;
    const int64_t len_m = get_type_len(net_graph->get_tensor_data_type(mask_id));
    int sm_m = net_graph->get_tensor_global_store_mode(mask_id);
    const int64_t mask_total = get_total_count(mask.shape, dims_m, false);
    const int64_t mask_total4 = get_total_count(mask.shape, dims_m, true);
    const int64_t mask_max = get_max_value(mask.shape, dims_m);

    const int64_t cap = std::min<int64_t>(
        int64_t{chip().get_npu_num()} * chip().get_lmem_size() / 2, 4 * out_total);
    int64_t extra = 0;
    // The 8-bit operand of fewer dims is first copied from 4N to 1N.
    if (param->layer_param_u.where_squeeze_gather_param.bcast_from_begin == 0) {
      if (sm_d == STORE_MODE_4N && len_d == 1 && dims_d < dims_m) {
        extra = data_total;
        sm_d = STORE_MODE_1N;
      } else if (sm_m == STORE_MODE_4N && len_m == 1 && dims_m < dims_d) {
        extra = mask_total;
        sm_m = STORE_MODE_1N;
      }
    }
    const bool data_divides = len_d == 4 || sm_d == STORE_MODE_1N;
    const bool mask_divides = len_m == 4 || sm_m == STORE_MODE_1N;
    if ((data_divides && mask_max == 0) || (mask_divides && data_max == 0)) {
      QY_FATAL_NO_TRACE(
          "QY7104WhereSqueezeGather: layer %d (output \"%s\"): a data or mask extent is 0", id,
          net_graph->get_tensor_name(out_tensors[best]).c_str());
    }
    const int64_t data_buf = len_d == 4              ? out_total * len_d / mask_max
                             : sm_d == STORE_MODE_1N ? std::max(out_total / mask_max, data_total)
                                                     : std::max(out_total, data_total4);
    const int64_t mask_buf = len_m == 4              ? out_total * len_m / data_max
                             : sm_m == STORE_MODE_1N ? std::max(out_total / data_max, mask_total)
                                                     : std::max(out_total, mask_total4);
    info.size = static_cast<uint64_t>(extra + len_d * out_total + len_m * out_total);
    info.size2 = std::max({static_cast<uint64_t>(cap), static_cast<uint64_t>(data_buf),
                           static_cast<uint64_t>(mask_buf)});
    info.use_arm_reserved = false;
  }
};

class QY7104Topk : public qycompiler_topklayer {
 public:
  void global_layer_proc() override {
    qy7104_global_topk_ctrl(net_graph, ctx, in_tensors, out_tensors, param);
  }
  void get_global_buffer_size(int id, intermedia_buf_info_st& info) override {
    const topk_extents e = topk_global_extents(id, "QY7104Topk");
    info = intermedia_buf_info_st();
    if (!e.last_axis) {
      // 16 bytes per element on any other axis, k equal to the axis or not.
      info.size = static_cast<uint64_t>(16 * e.count);
      return;
    }
    const int64_t len = e.axis_len, k = e.k;
    const bool small = (len <= 200000 && k <= 63) || len <= 10000 || len == k;
    const int64_t outer = e.count / len;
    info.size = static_cast<uint64_t>(small ? (outer * k + len) * 8 : 12 * len);
  }
};

class QY7104SqueezeDim : public qycompiler_squeezedimlayer {
 public:
  // 8-bit data may change its store mode through a copy of input 0's size.
  void get_global_buffer_size(int id, intermedia_buf_info_st& info) override {
    set_layer_id(id);
    info = intermedia_buf_info_st();
    const DATA_TYPE_T t = net_graph->get_tensor_data_type(in_tensors[0]);
    if (t == DTYPE_INT8 || t == DTYPE_UINT8) {
      info.size = static_cast<uint64_t>(
          net_graph->get_tensor_mem_size(net_graph->get_tensor_by_id(in_tensors[0])));
    }
    info.use_arm_reserved = false;
  }
};

class QY7104Softmax : public qycompiler_softmaxlayer {
 public:
  void global_layer_proc() override {
    qy7104_global_softmax_ctrl(net_graph, ctx, in_tensors, out_tensors, param);
  }
  // The softmax of this chip always runs globally.
  void qytpu_forward_local() override {}
};

class QY7104Triangularize : public qycompiler_triangularizelayer {
 public:
  void global_layer_proc() override {
    QYLOG(0) << "layer id " << layer_id << " unknown global layer process!";
    exit(-1);
  }
  void local_layer_proc() override {
    QYLOG(0) << "layer id " << layer_id << " unknown local layer process!";
    exit(-1);
  }
};

#define QY7104_GATHER_TOPK_SOFTMAX_CLASS(suffix, type)                 \
  std::shared_ptr<qycompiler_layer> Creator_QY7104_##suffix##Layer() { \
    return std::make_shared<QY7104##suffix>();                         \
  }                                                                    \
  REGISTER_QYCOMPILER_LAYER(QY7104, type, Creator_QY7104_##suffix##Layer);
QY7104_GATHER_TOPK_SOFTMAX_CLASS(WhereSqueezeGather, QYNET_WHERE_SQUEEZE_GATHER)
QY7104_GATHER_TOPK_SOFTMAX_CLASS(Topk, QYNET_TOPK)
QY7104_GATHER_TOPK_SOFTMAX_CLASS(SqueezeDim, QYNET_SQUEEZE_DIM)
QY7104_GATHER_TOPK_SOFTMAX_CLASS(Softmax, QYNET_SOFTMAX)
QY7104_GATHER_TOPK_SOFTMAX_CLASS(Triangularize, QYNET_TRIANGULARIZE)
#undef QY7104_GATHER_TOPK_SOFTMAX_CLASS

}  // namespace qycompiler
