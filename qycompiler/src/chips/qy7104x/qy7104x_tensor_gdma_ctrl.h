// DMA control of the QY7104X and Corvid2: coefficient and activation loads,
// the three-input-channel replication, stores and global moves into concat
// outputs. The fully-connected, Winograd and L2 slots stay the failing base.
#ifndef QYCOMPILER_CMD_GEN_QY7104X_TENSOR_GDMA_CTRL_H_
#define QYCOMPILER_CMD_GEN_QY7104X_TENSOR_GDMA_CTRL_H_

#include "cmd_gen/tensor_gdma_ctrl.h"

namespace qycompiler {

class qy7104x_tensor_gdma_ctrl : public tensor_gdma_ctrl {
 public:
  void coeff_load_cmdgen(NetGraph* graph, Context* ctx, void* node, int tensor_id, NetTimeStep* ts,
                         int ts_idx) override;
  void neuron_load_cmdgen(NetGraph* graph, Context* ctx, void* node, int tensor_id, NetTimeStep* ts,
                          int ts_idx) override;
  void neuron_3ic_load_cmdgen(NetGraph* graph, Context* ctx, void* node, int tensor_id,
                              NetTimeStep* ts, int ts_idx) override;
  void coeff_neuron_load_cmdgen(NetGraph* graph, Context* ctx, void* node, int tensor_id,
                                NetTimeStep* ts, int ts_idx) override;
  void coeff_align_load_cmdgen(NetGraph* graph, Context* ctx, void* node, int tensor_id,
                               NetTimeStep* ts, int ts_idx) override;
  void neuron_store_cmdgen(NetGraph* graph, Context* ctx, void* node, int tensor_id,
                           NetTimeStep* ts, int ts_idx) override;
  void neuron_move_cmdgen(NetGraph* graph, Context* ctx, void* node, int tensor_id, NetTimeStep* ts,
                          int ts_idx) override;

  // DMA element-width code of a data type: 0 one byte, 3 two, 2 four.
  int get_gdma_format(DATA_TYPE_T dtype) const;

 private:
  // The two coefficient loads differ only in the local row layout.
  void coeff_load(NetGraph* graph, void* node, int tensor_id, NetTimeStep* ts, int ts_idx,
                  bool aligned);
};

}  // namespace qycompiler

#endif  // QYCOMPILER_CMD_GEN_QY7104X_TENSOR_GDMA_CTRL_H_
