// QY7104 global-layer command generators.
#ifndef QYCOMPILER_CMD_GEN_QY7104_GLOBAL_LAYER_CTRL_H_
#define QYCOMPILER_CMD_GEN_QY7104_GLOBAL_LAYER_CTRL_H_

#include <vector>

namespace qycompiler {

class NetGraph;
class Context;
struct layer_param;

// Copies an 8-bit reshaped tensor between store modes (1N, 4N) or 4N batch
// sizes in global memory; nothing when input and output share memory.
void qy7104_global_reshape_fix8b_ctrl(NetGraph* graph, Context* ctx,
                                      const std::vector<int>& in_tensors,
                                      const std::vector<int>& out_tensors,
                                      const layer_param* param);

// TF pooling (8-bit data) and adaptive pooling (FP32) over whole tensors.
void qy7104_global_pooling_tf_ctrl(NetGraph* graph, Context* ctx,
                                   const std::vector<int>& in_tensors,
                                   const std::vector<int>& out_tensors, const layer_param* param);
void qy7104_global_adaptivepooling_ctrl(NetGraph* graph, Context* ctx,
                                        const std::vector<int>& in_tensors,
                                        const std::vector<int>& out_tensors,
                                        const layer_param* param);

}  // namespace qycompiler

#endif  // QYCOMPILER_CMD_GEN_QY7104_GLOBAL_LAYER_CTRL_H_
