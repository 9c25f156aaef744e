// STRIDESLICE: a strided slice in the TensorFlow manner (begin, end and
// stride per axis with begin, end, shrink-axis, new-axis and ellipsis
// masks). Before each command generation the parameters are turned into a
// dense per-axis description, of the whole tensor (global) or of the slice a
// layer group holds (local), which the chip classes' hooks read.
#ifndef QYCOMPILER_LAYERS_QYCOMPILER_STRIDESLICELAYER_H_
#define QYCOMPILER_LAYERS_QYCOMPILER_STRIDESLICELAYER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "graph/qycompiler_layer.h"

namespace qycompiler {

class GraphEdge;
struct stride_slice_layer_param;

class qycompiler_strideslicelayer : public virtual qycompiler_layer {
 public:
  qycompiler_strideslicelayer() = default;
  ~qycompiler_strideslicelayer() override = default;

  virtual void qytpu_forward_local() = 0;
  virtual void qytpu_forward_global() = 0;
  void local_layer_proc() override;
  void global_layer_proc() override;
  std::string get_layer_name(int layer_id) const override { return "QYNET_STRIDESLICE"; }
  bool has_local_layer(int layer_id) const override { return true; }
  bool allow_data_split(int layer_id, int dim) override;
  bool tensor_inference(int layer_id) override;
  bool may_support_reorder(int layer_id) override;

  // Dense description of the whole input in global memory.
  void get_global_info();
  // Dense description of the group slice held in local memory at the step.
  void get_local_info();

  uint64_t input_addr = 0;   // global address, or local offset
  uint64_t output_addr = 0;  // likewise
  int32_t shape[8] = {0};    // dense input shape (tensor or slice)
  int32_t begin[8] = {0};    // dense start per axis
  int32_t end[8] = {0};      // dense end (exclusive) per axis
  int32_t stride[8] = {0};   // dense step per axis
  int32_t shrink_mask = 0;
  int32_t begin_mask = 0;
  int32_t end_mask = 0;
  DATA_TYPE_T dtype = DTYPE_FP32;
  int32_t dims = 0;
};

// The four-input form (data, begin, end, stride): inputs 1-3 are brought to
// the host and their values replace the record's arrays; the entry count
// becomes the stride tensor's length. Shared by the shape-tensor slice.
void read_stride_slice_bounds(NetGraph* graph, int layer_id, const std::vector<GraphEdge*>& ins,
                              stride_slice_layer_param& lp);

// The record's channel begin as the local kernel checks it against the
// lanes: a negative begin counts from the end of the axis (-64 of 96
// channels begins at 32, not on a lane boundary).
int stride_slice_channel_begin(const stride_slice_layer_param& lp, int channels);

// Whether the slice drops or adds axes: its output then has another local
// layout than the n, c, h, w block the local kernel writes (a shrunk
// channel leaves rows that the next layer reads as channels).
bool stride_slice_changes_axes(const stride_slice_layer_param& lp);

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QYCOMPILER_STRIDESLICELAYER_H_
