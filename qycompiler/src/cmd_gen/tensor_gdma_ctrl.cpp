/*
 * Creates the one DMA controller the process shares and supplies fatal defaults for its command
 * generators. init maps an arch number to a family, make builds that family's controller, and inst
 * keeps it. Generators left to the base versions end in not_implemented, which logs and stops.
 */
#include "cmd_gen/tensor_gdma_ctrl.h"

#include "graph/qycompiler_net_graph.h"
#include "qycompiler_log.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qycompiler {

std::shared_ptr<tensor_gdma_ctrl> tensor_gdma_ctrl::inst;

std::shared_ptr<tensor_gdma_ctrl> tensor_gdma_ctrl::make(const char* family) {
  const auto* maker = DmaCtrlRegistry::find(family);
  // An unregistered family gives a null pointer, so the assertion below can name it.
  std::shared_ptr<tensor_gdma_ctrl> ctrl(maker != nullptr ? (*maker)() : nullptr);
  QY_ASSERT(ctrl != nullptr, "no DMA controller of the family %s", family);
  return ctrl;
}

tensor_gdma_ctrl* tensor_gdma_ctrl::init(int arch) {
  // The first valid arch wins; later calls ignore theirs.
  if (inst) return instance();
  // For -1 or UNKNOWN_ARCH itself inst stays empty, so a later valid call can still fill it.
  if (arch < 0 || arch >= UNKNOWN_ARCH) {
    QYLOG(0) << "invalid arch" << arch;
    return instance();
  }
  inst = make(TPUInfo::backend_binding(static_cast<qytpu_arch>(arch)));
  return instance();
}

void tensor_gdma_ctrl::not_implemented(const NetGraph* graph, const char* name) {
  const TPUInfo& chip = chip_of(graph);
  QYLOG(0) << "Not implemented (" << name << ")"
           << " on " << chip.qytpu_name();
  QY_ASSERT(0);
  // Reaching this is undefined behaviour, so the assertion above must not return.
  __builtin_unreachable();
}

// The names the failing base versions report, as the chip tables know them.
#define QY_GDMA_BASE_SLOT(op, name)                                                     \
  void tensor_gdma_ctrl::op(NetGraph* graph, Context*, void*, int, NetTimeStep*, int) { \
    not_implemented(graph, name);                                                       \
  }
// The string is only logged and may differ from the method name.
QY_GDMA_BASE_SLOT(coeff_load_cmdgen, "coeff_load_cmdgen")
QY_GDMA_BASE_SLOT(coeff_fc_load_cmdgen, "coeff_fc_load_cmdgen")
QY_GDMA_BASE_SLOT(coeff_winograd_load_cmdgen, "coeff_winograd_load_cmdgen")
QY_GDMA_BASE_SLOT(neuron_load_cmdgen, "neuron_load_cmdgen")
QY_GDMA_BASE_SLOT(neuron_3ic_load_cmdgen, "neuron_3ic_load_cmdgen")
QY_GDMA_BASE_SLOT(coeff_neuron_load_cmdgen, "coeff_neuron_load")
QY_GDMA_BASE_SLOT(coeff_align_load_cmdgen, "coeff_align_load")
QY_GDMA_BASE_SLOT(neuron_store_cmdgen, "neuron_store")
QY_GDMA_BASE_SLOT(neuron_fc_store_cmdgen, "neuron_fc_store")
QY_GDMA_BASE_SLOT(neuron_move_cmdgen, "neuron_move")
QY_GDMA_BASE_SLOT(tensor_ld_g2l2_cmdgen, "tensor_ld_g2l2")
#undef QY_GDMA_BASE_SLOT

}  // namespace qycompiler
