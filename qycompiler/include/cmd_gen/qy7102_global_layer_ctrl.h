// QY7102 global-layer command generators.
#ifndef QYCOMPILER_CMD_GEN_QY7102_GLOBAL_LAYER_CTRL_H_
#define QYCOMPILER_CMD_GEN_QY7102_GLOBAL_LAYER_CTRL_H_

#include <vector>

namespace qycompiler {

class NetGraph;
class Context;
struct layer_param;

// TF pooling and adaptive pooling over whole tensors.
void qy7102_global_pooling_tf_ctrl(NetGraph* graph, Context* ctx,
                                   const std::vector<int>& in_tensors,
                                   const std::vector<int>& out_tensors, const layer_param* param);
void qy7102_global_adaptivepooling_ctrl(NetGraph* graph, Context* ctx,
                                        const std::vector<int>& in_tensors,
                                        const std::vector<int>& out_tensors,
                                        const layer_param* param);

}  // namespace qycompiler

#endif  // QYCOMPILER_CMD_GEN_QY7102_GLOBAL_LAYER_CTRL_H_
