// DMA control of the QY7102: every transfer becomes one command slot of the
// DMA engine, filled by one of the QY7102 backend's move encoders and issued
// as an atomic global DMA. The chip has no L2 memory and computes in 32-bit
// float only, so every element is 4 bytes.
#ifndef QYCOMPILER_CMD_GEN_QY7102_TENSOR_GDMA_CTRL_H_
#define QYCOMPILER_CMD_GEN_QY7102_TENSOR_GDMA_CTRL_H_

#include "cmd_gen/tensor_gdma_ctrl.h"

namespace qycompiler {

class qy7102_tensor_gdma_ctrl : public tensor_gdma_ctrl {
 public:
  void coeff_load_cmdgen(NetGraph* graph, Context* ctx, void* node, int tensor_id, NetTimeStep* ts,
                         int ts_idx) override;
  void coeff_fc_load_cmdgen(NetGraph* graph, Context* ctx, void* node, int tensor_id,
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

#endif  // QYCOMPILER_CMD_GEN_QY7102_TENSOR_GDMA_CTRL_H_
