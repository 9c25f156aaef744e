// Process-wide optimisation switches of the compile driver, set by the
// optimisation level, the Winograd choice and the comparison margin.
#ifndef QYCOMPILER_NET_CONFIG_H_
#define QYCOMPILER_NET_CONFIG_H_

#include "qyfunc/qytpu_arch_info.h"

namespace qycompiler {

extern int group_method;
extern int timestep_method;
extern int data_split_method;
extern bool use_software_pipeline;
extern bool use_backslice_optimize;
extern bool conv_batchnorm_scale_layer_optimize;
extern bool use_partial_coeff_reload;
// Concat layers handled in local memory.
extern bool concat_local_layer_optimize;
extern bool use_layer_group_overlap;
extern bool global_mem_compact_alloc;
extern bool default_reorder_layer;
// 0: the convolution builder may choose Winograd.
extern int winograd_method;
extern int fixpoint_cmp_margin;
// Width slicing of layer groups; also lets coefficients be held in local memory.
extern bool use_w_split_optimize;
extern bool use_d_split_optimize;
// Values saved by turn_off_opt_for_dynamic.
extern bool bak_use_backslice_optimize;
extern bool bak_use_layer_group_overlap;
extern bool bak_use_w_split_optimize;
// Layer-group pass switches that no optimisation level changes.
extern bool double_buffer_optimize;
extern bool timestep_combine_optimize;
// 0: simple L2-memory allocation; any other value compact.
extern int l2mem_alloc_method;

// Levels 0, 1, 2 and 6; any other level is logged and changes nothing.
void set_net_config(int level);
// Method 0 when w is 1, else 1.
void set_winograd(int w);
void set_fixpoint_cmp_margin(int margin);
// A dynamic subnet's optimisation cannot use back-slicing, group overlap or
// width slicing; the pair saves and restores them and does not nest.
void turn_off_opt_for_dynamic();
void restore_opt_turn_off_for_dynamic();
// Clears, for the rest of the process, what the chip cannot use.
void turn_off_opt_for_qytpu(qytpu_arch arch);

}  // namespace qycompiler

#endif  // QYCOMPILER_NET_CONFIG_H_
