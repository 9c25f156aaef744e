// The DMA controller of the target chip: turns one tensor move of a time
// step (load, store, global move, load into L2) into GDMA commands. One
// process-wide object of the chip's subclass lives from the backend set-up
// to its tear-down; every slot the chip does not implement ends the process.
#ifndef QYCOMPILER_CMD_GEN_TENSOR_GDMA_CTRL_H_
#define QYCOMPILER_CMD_GEN_TENSOR_GDMA_CTRL_H_

#include <memory>

#include "qycompiler_core.h"
#include "qyfunc/chip_registry.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qycompiler {

class NetGraph;
class NetTimeStep;
class Context;

class tensor_gdma_ctrl {
 public:
  tensor_gdma_ctrl() = default;
  virtual ~tensor_gdma_ctrl() = default;
  tensor_gdma_ctrl(const tensor_gdma_ctrl&) = delete;
  tensor_gdma_ctrl& operator=(const tensor_gdma_ctrl&) = delete;

  // Every transfer: (graph, context, GDMA command-id node, tensor id,
  // time-step table, time-step index).
  virtual void coeff_load_cmdgen(NetGraph* graph, Context* ctx, void* node, int tensor_id,
                                 NetTimeStep* ts, int ts_idx);
  virtual void coeff_fc_load_cmdgen(NetGraph* graph, Context* ctx, void* node, int tensor_id,
                                    NetTimeStep* ts, int ts_idx);
  virtual void coeff_winograd_load_cmdgen(NetGraph* graph, Context* ctx, void* node, int tensor_id,
                                          NetTimeStep* ts, int ts_idx);
  virtual void neuron_load_cmdgen(NetGraph* graph, Context* ctx, void* node, int tensor_id,
                                  NetTimeStep* ts, int ts_idx);
  virtual void neuron_3ic_load_cmdgen(NetGraph* graph, Context* ctx, void* node, int tensor_id,
                                      NetTimeStep* ts, int ts_idx);
  virtual void coeff_neuron_load_cmdgen(NetGraph* graph, Context* ctx, void* node, int tensor_id,
                                        NetTimeStep* ts, int ts_idx);
  virtual void coeff_align_load_cmdgen(NetGraph* graph, Context* ctx, void* node, int tensor_id,
                                       NetTimeStep* ts, int ts_idx);
  virtual void neuron_store_cmdgen(NetGraph* graph, Context* ctx, void* node, int tensor_id,
                                   NetTimeStep* ts, int ts_idx);
  virtual void neuron_fc_store_cmdgen(NetGraph* graph, Context* ctx, void* node, int tensor_id,
                                      NetTimeStep* ts, int ts_idx);
  virtual void neuron_move_cmdgen(NetGraph* graph, Context* ctx, void* node, int tensor_id,
                                  NetTimeStep* ts, int ts_idx);
  virtual void tensor_ld_g2l2_cmdgen(NetGraph* graph, Context* ctx, void* node, int tensor_id,
                                     NetTimeStep* ts, int ts_idx);

  // The group type under which the next transfer reads tensor sizes.
  void setParam(group_type_t group_type) { group_type_ = group_type; }
  group_type_t get_group_type() const { return group_type_; }

  // Creates the controller of `arch` unless one exists; returns instance().
  static tensor_gdma_ctrl* init(int arch);
  // A new controller of the class registered for the binding family
  // `family` (a chip's TPUInfo::backend_binding); a family without one ends
  // the process.
  static std::shared_ptr<tensor_gdma_ctrl> make(const char* family);
  static tensor_gdma_ctrl* instance() { return inst.get(); }
  static void deinit() { inst.reset(); }

  static std::shared_ptr<tensor_gdma_ctrl> inst;

 protected:
  // "Not implemented (<name>) on <chip>", then a fatal assertion.
  [[noreturn]] static void not_implemented(const NetGraph* graph, const char* name);

  group_type_t group_type_ = GROUP_NORMAL;
};

// The controllers by the binding family they serve, each registered from its
// chip's folder: `const DmaCtrlRegistry::Reg r("QY7104", make_chip_class<tensor_gdma_ctrl,
// qy7104_tensor_gdma_ctrl>);`.
using DmaCtrlRegistry = ChipRegistry<tensor_gdma_ctrl* (*)()>;

}  // namespace qycompiler

#endif  // QYCOMPILER_CMD_GEN_TENSOR_GDMA_CTRL_H_
