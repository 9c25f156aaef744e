// DMA control of the QY7104: every transfer but the aligned coefficient
// load, through the QY7104 backend's move encoders. Activations of 8- and
// 16-bit data may be kept in global memory with 2 or 4 batch items
// interleaved in 32-bit words (store modes 2N/4N); local memory always
// holds such words.
#ifndef QYCOMPILER_CMD_GEN_QY7104_TENSOR_GDMA_CTRL_H_
#define QYCOMPILER_CMD_GEN_QY7104_TENSOR_GDMA_CTRL_H_

#include "cmd_gen/tensor_gdma_ctrl.h"

namespace qycompiler {

class qy7104_tensor_gdma_ctrl : public tensor_gdma_ctrl {
 public:
  void coeff_load_cmdgen(NetGraph* graph, Context* ctx, void* node, int tensor_id, NetTimeStep* ts,
                         int ts_idx) override;
  void coeff_fc_load_cmdgen(NetGraph* graph, Context* ctx, void* node, int tensor_id,
                            NetTimeStep* ts, int ts_idx) override;
  void coeff_winograd_load_cmdgen(NetGraph* graph, Context* ctx, void* node, int tensor_id,
                                  NetTimeStep* ts, int ts_idx) override;
  void neuron_load_cmdgen(NetGraph* graph, Context* ctx, void* node, int tensor_id, NetTimeStep* ts,
                          int ts_idx) override;
  void neuron_3ic_load_cmdgen(NetGraph* graph, Context* ctx, void* node, int tensor_id,
                              NetTimeStep* ts, int ts_idx) override;
  void coeff_neuron_load_cmdgen(NetGraph* graph, Context* ctx, void* node, int tensor_id,
                                NetTimeStep* ts, int ts_idx) override;
  void neuron_store_cmdgen(NetGraph* graph, Context* ctx, void* node, int tensor_id,
                           NetTimeStep* ts, int ts_idx) override;
  void neuron_fc_store_cmdgen(NetGraph* graph, Context* ctx, void* node, int tensor_id,
                              NetTimeStep* ts, int ts_idx) override;
  void neuron_move_cmdgen(NetGraph* graph, Context* ctx, void* node, int tensor_id, NetTimeStep* ts,
                          int ts_idx) override;
  void tensor_ld_g2l2_cmdgen(NetGraph* graph, Context* ctx, void* node, int tensor_id,
                             NetTimeStep* ts, int ts_idx) override;

  // DMA format code of a data type: 1 for 16-bit integers and FP16, 3 for
  // 8-bit data, 0 otherwise (32-bit words, also BFP16).
  int get_gdma_format(DATA_TYPE_T dtype) const;
};

}  // namespace qycompiler

#endif  // QYCOMPILER_CMD_GEN_QY7104_TENSOR_GDMA_CTRL_H_
