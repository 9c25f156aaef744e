// Helpers of the compile driver over layer groups (lists of layer ids).
#ifndef QYCOMPILER_NET_FUNC_H_
#define QYCOMPILER_NET_FUNC_H_

#include <vector>

namespace qycompiler {

class Graph;
class GraphEdge;
class NetGraph;
struct conv_layer_param;
struct qycompiler_mem_info;

// Kernel extents as the slicing sees them: a Winograd convolution always
// covers a 3x3 window; otherwise the dilated extent (kh - 1) * dh + 1.
int get_conv_kh_consider_dh(const conv_layer_param* param);
int get_conv_kw_consider_dw(const conv_layer_param* param);
// The plain kernel size, 3 for Winograd.
int get_conv_kh(const conv_layer_param* param);
int get_conv_kw(const conv_layer_param* param);

// The tensor has no producer or its producer is not in the group.
bool is_tensor_from_out_of_group(const GraphEdge* tensor, const std::vector<int>& group);
// The tensor has no consumer or some consumer is not in the group.
bool is_tensor_point_out_of_group(const GraphEdge* tensor, const std::vector<int>& group);
// Neuron and shape inputs of the group's layers that come from outside it,
// each once, in order of first appearance.
std::vector<int> get_group_in_neuron_tensor(const Graph* graph, const std::vector<int>& group);
// Outputs of the group's layers used outside it or by no layer, each once.
std::vector<int> get_group_out_tensor(const Graph* graph, const std::vector<int>& group);

// Lays a dense host array of the tensor (its data type, N, C, H, W order) out
// in the block as the chip stores it (1N, or the 4N/2N batch interleave of
// 8- and 16-bit data), zero-fills the rest and copies the whole block to the
// modelled device memory. A "rois" tensor is copied as plain data; when its
// block holds 32-bit floats it is converted to them.
void transfer_data_to_global_mem(int tensor_id, const void* data, qycompiler_mem_info* mem,
                                 NetGraph* graph);

}  // namespace qycompiler

#endif  // QYCOMPILER_NET_FUNC_H_
