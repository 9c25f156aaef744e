// INTERLEAVE: interleaves two same-shaped inputs along one axis.
#ifndef QYCOMPILER_LAYERS_QYCOMPILER_INTERLEAVELAYER_H_
#define QYCOMPILER_LAYERS_QYCOMPILER_INTERLEAVELAYER_H_

#include <string>

#include "graph/qycompiler_layer.h"

namespace qycompiler {

class qycompiler_interleavelayer : public qycompiler_layer {
 public:
  qycompiler_interleavelayer() = default;
  ~qycompiler_interleavelayer() override = default;

  void local_layer_proc() override;
  void global_layer_proc() override;
  std::string get_layer_name(int layer_id) const override { return "QYNET_INTERLEAVE"; }
  bool has_local_layer(int layer_id) const override { return true; }
  bool if_set_to_global_layer(int layer_id) override;
  int backward_hslice(int layer_id, int out_slice, int out_idx) override;
  int backward_wslice(int layer_id, int out_slice, int out_idx) override;
  int backward_hidx(int layer_id, int out_idx) override;
  int backward_widx(int layer_id, int out_idx) override;
  bool tensor_inference(int layer_id) override;

  // The chip classes override it; the others stop.
  virtual void qytpu_forward_local(DATA_TYPE_T dtype, const layer_param* lp, unsigned in0_offset,
                                   unsigned in1_offset, unsigned out_offset, unsigned* shape,
                                   void* cmd_buf) const;
};

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QYCOMPILER_INTERLEAVELAYER_H_
