// The DMA moves of the tensor classes: each kind picks the controller
// operation that builds its move and the command-id prefix the commands
// carry; the chip's controller does the rest.
#include <cstdio>
#include <cstdlib>

#include "cmd_gen/qycompiler_cmdgen_ctrl.h"
#include "cmd_gen/tensor_gdma_ctrl.h"
#include "graph/qycompiler_tensor_factory.h"
#include "qycompiler_log.h"
#include "qycompiler_net_timestep.h"
#include "qyfunc/qyfunc.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qycompiler {

namespace {

using ctrl_op_t = void (tensor_gdma_ctrl::*)(NetGraph*, Context*, void*, int, NetTimeStep*, int);

// One kind of move: prefix pattern (%d = tensor id), level-4 line around the
// tensor id (no line when log_head is null), controller operation.
struct gdma_move_row {
  const char* prefix;
  const char* log_head;
  const char* log_tail;
  bool log_double_buffer;  // the line ends with the tensor's double-buffer flag
  ctrl_op_t op;
};

const gdma_move_row kCoeffLoad = {"LD_%d_C", "load coeff tensor_id ", "", false,
                                  &tensor_gdma_ctrl::coeff_load_cmdgen};
const gdma_move_row kCoeffAlignLoad = {"LD_%d_CA", "load coeff align tensor_id ", "", false,
                                       &tensor_gdma_ctrl::coeff_align_load_cmdgen};
const gdma_move_row kCoeffNeuronLoad = {"LD_%d_C_N", "load coeff neuron tensor_id ", "", false,
                                        &tensor_gdma_ctrl::coeff_neuron_load_cmdgen};
const gdma_move_row kWinogradLoad = {"LD_%d_C", "load coeff winograd tensor_id ",
                                     " if_double_buffer = ", true,
                                     &tensor_gdma_ctrl::coeff_winograd_load_cmdgen};
const gdma_move_row kNeuronLoad = {"LD_%d_N", "load neuron tensor_id ", "", false,
                                   &tensor_gdma_ctrl::neuron_load_cmdgen};
const gdma_move_row kNeuron3icLoad = {"LD_%d_N", "load neuron tensor_id ", "", false,
                                      &tensor_gdma_ctrl::neuron_3ic_load_cmdgen};
const gdma_move_row kNeuronStore = {"ST_%d_N", nullptr, nullptr, false,
                                    &tensor_gdma_ctrl::neuron_store_cmdgen};
const gdma_move_row kNeuronMove = {"G2G_%d_N", "move neuron tensor_id ", "", false,
                                   &tensor_gdma_ctrl::neuron_move_cmdgen};
const gdma_move_row kLoadToL2 = {"G2L2_%d_N", "load tensor_id ", " to l2mem", false,
                                 &tensor_gdma_ctrl::tensor_ld_g2l2_cmdgen};

tensor_gdma_ctrl* controller() {
  tensor_gdma_ctrl* ctrl = tensor_gdma_ctrl::instance();
  QY_ASSERT(ctrl != nullptr, "no DMA controller: the backend is not set up");
  return ctrl;
}

void issue_move(const gdma_move_row& row, uint8_t count_only, NetGraph* graph, Context* ctx,
                void* node, int tensor_id, NetTimeStep* ts, int ts_idx) {
  char prefix[64];
  snprintf(prefix, sizeof(prefix), row.prefix, tensor_id);
  QYFunc* func = QYFunc::instance();
  QY_ASSERT(func != nullptr, "no backend is bound");
  func->dl_set_cmd_id_prefix(static_cast<cmd_id_node*>(node), prefix);
  if (count_only != 1) {
    if (row.log_head != nullptr) {
      if (row.log_double_buffer) {
        QYLOG(4) << row.log_head << tensor_id << row.log_tail
                 << static_cast<int>(ts->get_use_double_buffer_flag(tensor_id));
      } else {
        QYLOG(4) << row.log_head << tensor_id << row.log_tail;
      }
    }
    fputs(".", stdout);
    fflush(stdout);
  }
  // An assertion of the backend while the move's commands are made names
  // the move and its tensor.
  const MoveInProgress in_progress(graph, prefix);
  (controller()->*row.op)(graph, ctx, node, tensor_id, ts, ts_idx);
}

}  // namespace

void qycompiler_tensor::gdma_operation(Context* ctx, void* node, int tensor_id, NetTimeStep* ts,
                                       int ts_idx, ld_st_type type, group_type_t group_type) {
  if (!chip().has_3d_groups()) {
    QY_ASSERT(!group_type, "7102 has not 3D groups!");
  }
  controller()->setParam(group_type);
  switch (type) {
    case TIMESTEP_LOAD:
      load(ctx, node, tensor_id, ts, ts_idx);
      break;
    case TIMESTEP_STORE:
      store(ctx, node, tensor_id, ts, ts_idx);
      break;
    case TIMESTEP_MOVE:
      move(ctx, node, tensor_id, ts, ts_idx);
      break;
    case TIMESTEP_LD_G2L2:
      ld_g2l2(ctx, node, tensor_id, ts, ts_idx);
      break;
    default:
      QYLOG(0) << "Unknown timestep gdma type " << static_cast<int>(type);
      exit(-1);
  }
}

void qycompiler_tensor::get_gdma_cycle_count(Context* ctx, void* node, int tensor_id,
                                             NetTimeStep* ts, int ts_idx, ld_st_type type,
                                             group_type_t group_type) {
  count_only = 1;
  gdma_operation(ctx, node, tensor_id, ts, ts_idx, type, group_type);
  count_only = 0;
}

// ---- moves every kind shares

void qycompiler_tensor::move(Context* ctx, void* node, int tensor_id, NetTimeStep* ts, int ts_idx) {
  issue_move(kNeuronMove, count_only, net_graph_, ctx, node, tensor_id, ts, ts_idx);
}

void qycompiler_tensor::ld_g2l2(Context* ctx, void* node, int tensor_id, NetTimeStep* ts,
                                int ts_idx) {
  issue_move(kLoadToL2, count_only, net_graph_, ctx, node, tensor_id, ts, ts_idx);
}

// ---- loads and stores per kind (the FC kinds use the plain ones)

void qycompiler_coeff_basetensor::load(Context* ctx, void* node, int tensor_id, NetTimeStep* ts,
                                       int ts_idx) {
  issue_move(kCoeffLoad, count_only, net_graph_, ctx, node, tensor_id, ts, ts_idx);
}

void qycompiler_coeff_aligntensor::load(Context* ctx, void* node, int tensor_id, NetTimeStep* ts,
                                        int ts_idx) {
  issue_move(kCoeffAlignLoad, count_only, net_graph_, ctx, node, tensor_id, ts, ts_idx);
}

void qycompiler_coeff_neurontensor::load(Context* ctx, void* node, int tensor_id, NetTimeStep* ts,
                                         int ts_idx) {
  issue_move(kCoeffNeuronLoad, count_only, net_graph_, ctx, node, tensor_id, ts, ts_idx);
}

void qycompiler_coeff_winogradtensor::load(Context* ctx, void* node, int tensor_id, NetTimeStep* ts,
                                           int ts_idx) {
  issue_move(kWinogradLoad, count_only, net_graph_, ctx, node, tensor_id, ts, ts_idx);
}

void qycompiler_neuron_basetensor::load(Context* ctx, void* node, int tensor_id, NetTimeStep* ts,
                                        int ts_idx) {
  issue_move(kNeuronLoad, count_only, net_graph_, ctx, node, tensor_id, ts, ts_idx);
}

void qycompiler_neuron_basetensor::store(Context* ctx, void* node, int tensor_id, NetTimeStep* ts,
                                         int ts_idx) {
  issue_move(kNeuronStore, count_only, net_graph_, ctx, node, tensor_id, ts, ts_idx);
}

void qycompiler_neuron_3ictensor::load(Context* ctx, void* node, int tensor_id, NetTimeStep* ts,
                                       int ts_idx) {
  issue_move(kNeuron3icLoad, count_only, net_graph_, ctx, node, tensor_id, ts, ts_idx);
}

}  // namespace qycompiler
