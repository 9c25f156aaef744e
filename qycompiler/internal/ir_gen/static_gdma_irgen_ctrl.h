// Tensor-move records of the dynamic-run IR: the firmware's GDMA type of a
// move and its payload, built from the net graph and the group's time-step
// table; and the firmware layer kind of a compiler layer type.
#ifndef QYCOMPILER_IR_GEN_STATIC_GDMA_IRGEN_CTRL_H_
#define QYCOMPILER_IR_GEN_STATIC_GDMA_IRGEN_CTRL_H_

#include <cstdint>
#include <map>
#include <vector>

#include "dynamic_ir_stream.h"
#include "graph/qycompiler_basics.h"

namespace qycompiler {

class NetGraph;
class NetTimeStep;

// Height slicing of one tensor of a height-split group, seen from the
// group's outputs.
struct dynamic_tensor_info {
  int32_t h_slice = 0;
  int32_t stride_h = 1;
  int32_t kh = 1;
  int32_t up_pad_h = 0;
  int32_t down_pad_h = 0;
};

// One tensor move as the builder collects it and the serialiser writes it.
struct ir_tensor_gdma_info {
  bool has_header = false;
  uint32_t header = 0;  // record bytes after the word | stage << 16
  uint32_t fw_gdma_type = 0;
  uint8_t shape_block[FW_SHAPE_BLOCK_BYTES] = {};  // LD_COEFF_NERUON only
  uint8_t payload[48] = {};
};

// The firmware layer kind of a coefficient's consumer; any other layer type
// ends the compilation.
int get_fw_layer_type(int layer_type);

// The size/type word of a tensor: its data-size code on the version-1 chips,
// its DATA_TYPE_T on the others.
uint32_t get_ir_size_type_word(NetGraph* graph, int tensor_id);

// Each builder sets the type and payload and returns the payload bytes (for a
// coefficient-as-neuron load with a shape block, 48 + 4 + 40).
int static_ld_neuron_irgen_ctrl(NetGraph* graph, NetTimeStep* ts, int tensor_id, int time_step,
                                ir_tensor_gdma_info& info,
                                const std::vector<unsigned>& subnet_inputs,
                                const std::map<int, int>& consumer_nums);
int static_ld_coeff_irgen_ctrl(NetGraph* graph, NetTimeStep* ts, int tensor_id, int time_step,
                               ir_tensor_gdma_info& info);
int static_ld_coeff_neuron_irgen_ctrl(NetGraph* graph, NetTimeStep* ts, int tensor_id,
                                      int time_step, ir_tensor_gdma_info& info,
                                      const std::map<int, dynamic_tensor_info>& input_infos,
                                      group_type_t group_type,
                                      const std::map<int, int>& consumer_nums);
int static_ld_coeff_winograd_irgen_ctrl(NetGraph* graph, NetTimeStep* ts, int tensor_id,
                                        int time_step, ir_tensor_gdma_info& info);
int static_st_neuron_irgen_ctrl(NetGraph* graph, NetTimeStep* ts, int tensor_id, int time_step,
                                ir_tensor_gdma_info& info,
                                const std::vector<unsigned>& subnet_outputs,
                                group_type_t group_type);
int static_mv_neuron_irgen_ctrl(NetGraph* graph, NetTimeStep* ts, int tensor_id,
                                ir_tensor_gdma_info& info,
                                const std::vector<unsigned>& subnet_outputs);
int static_ld_g2l2_irgen_ctrl(NetGraph* graph, NetTimeStep* ts, int tensor_id, int time_step,
                              ir_tensor_gdma_info& info,
                              const std::vector<unsigned>& subnet_inputs);

// Forgets which occurrences of concat inputs have been moved: called when a
// compilation starts.
void reset_moved_concat_occurrences();

}  // namespace qycompiler

#endif  // QYCOMPILER_IR_GEN_STATIC_GDMA_IRGEN_CTRL_H_
