// DMA control of the QY5180: coefficient and activation loads, stores and
// global moves of 8-bit data (16-bit coefficients too) through the chip
// backend's move encoders.
#ifndef QYCOMPILER_CMD_GEN_QY5180_TENSOR_GDMA_CTRL_H_
#define QYCOMPILER_CMD_GEN_QY5180_TENSOR_GDMA_CTRL_H_

#include "cmd_gen/tensor_gdma_ctrl.h"

namespace qycompiler {

class qy5180_tensor_gdma_ctrl : public tensor_gdma_ctrl {
 public:
  void coeff_load_cmdgen(NetGraph* graph, Context* ctx, void* node, int tensor_id, NetTimeStep* ts,
                         int ts_idx) override;
  void coeff_fc_load_cmdgen(NetGraph* graph, Context* ctx, void* node, int tensor_id,
                            NetTimeStep* ts, int ts_idx) override;
  void coeff_winograd_load_cmdgen(NetGraph* graph, Context* ctx, void* node, int tensor_id,
                                  NetTimeStep* ts, int ts_idx) override;
  void neuron_load_cmdgen(NetGraph* graph, Context* ctx, void* node, int tensor_id, NetTimeStep* ts,
                          int ts_idx) override;
  void coeff_neuron_load_cmdgen(NetGraph* graph, Context* ctx, void* node, int tensor_id,
                                NetTimeStep* ts, int ts_idx) override;
  void neuron_store_cmdgen(NetGraph* graph, Context* ctx, void* node, int tensor_id,
                           NetTimeStep* ts, int ts_idx) override;
  void neuron_fc_store_cmdgen(NetGraph* graph, Context* ctx, void* node, int tensor_id,
                              NetTimeStep* ts, int ts_idx) override;
  void neuron_move_cmdgen(NetGraph* graph, Context* ctx, void* node, int tensor_id, NetTimeStep* ts,
                          int ts_idx) override;
};

}  // namespace qycompiler

#endif  // QYCOMPILER_CMD_GEN_QY5180_TENSOR_GDMA_CTRL_H_
