/*
 * Holds the optimization switches as namespace-wide variables, together with the functions that
 * change them. set_net_config picks one constant row by level and apply copies it over the first
 * eleven switches; the others keep their values. The two turn_off functions only clear switches,
 * so they belong after set_net_config, which can set some of them again. Nothing here locks, so
 * changes and reads from different threads need ordering by the caller.
 */
#include "qycompiler_net_config.h"

#include <cstdlib>

#include "qycompiler_log.h"

namespace qycompiler {

// Start values: level 1 without USING_GENETIC.
int group_method = 2;
int timestep_method = 1;
int data_split_method = 0;
bool use_software_pipeline = true;
bool use_backslice_optimize = true;
bool conv_batchnorm_scale_layer_optimize = false;
bool use_partial_coeff_reload = true;
bool concat_local_layer_optimize = true;
bool use_layer_group_overlap = true;
bool global_mem_compact_alloc = true;
bool default_reorder_layer = false;
int winograd_method = 0;
int fixpoint_cmp_margin = 0;
bool use_w_split_optimize = true;
bool use_d_split_optimize = true;
bool bak_use_backslice_optimize = false;
bool bak_use_layer_group_overlap = false;
bool bak_use_w_split_optimize = false;
bool double_buffer_optimize = true;
bool timestep_combine_optimize = true;
int l2mem_alloc_method = 1;

namespace {

// Rows are filled by position, so the field order must match the constants below; two swapped bool
// fields would still compile.
struct net_config_row {
  int group_method;
  int timestep_method;
  int data_split_method;
  bool use_software_pipeline;
  bool use_backslice_optimize;
  bool conv_batchnorm_scale_layer_optimize;
  bool use_partial_coeff_reload;
  bool concat_local_layer_optimize;
  bool use_layer_group_overlap;
  bool global_mem_compact_alloc;
  bool default_reorder_layer;
};

constexpr net_config_row kLevel0 = {2, 1, 0, true, false, false, false, false, false, true, false};
constexpr net_config_row kLevel1 = {2, 1, 0, true, true, false, true, true, true, true, false};
constexpr net_config_row kLevel1Genetic = {5, 1, 1, true, true, true, true, true, true, true, true};
constexpr net_config_row kLevel2 = {4, 1, 1, true, true, true, true, true, true, true, true};
// Differs from kLevel1 only in data_split_method, which is 1, and in the enabled
// conv_batchnorm_scale_layer_optimize.
constexpr net_config_row kLevel6 = {2, 1, 1, true, true, true, true, true, true, true, false};

void apply(const net_config_row& r) {
  group_method = r.group_method;
  timestep_method = r.timestep_method;
  data_split_method = r.data_split_method;
  use_software_pipeline = r.use_software_pipeline;
  use_backslice_optimize = r.use_backslice_optimize;
  conv_batchnorm_scale_layer_optimize = r.conv_batchnorm_scale_layer_optimize;
  use_partial_coeff_reload = r.use_partial_coeff_reload;
  concat_local_layer_optimize = r.concat_local_layer_optimize;
  use_layer_group_overlap = r.use_layer_group_overlap;
  global_mem_compact_alloc = r.global_mem_compact_alloc;
  default_reorder_layer = r.default_reorder_layer;
}

}  // namespace

void set_net_config(int level) {
  switch (level) {
    case 0:
      apply(kLevel0);
      break;
    // Only the presence of USING_GENETIC counts, read each time.
    case 1:
      apply(getenv("USING_GENETIC") != nullptr ? kLevel1Genetic : kLevel1);
      break;
    case 2:
      apply(kLevel2);
      break;
    case 6:
      apply(kLevel6);
      break;
    // No row is applied: the switches keep the values they hold, which after an earlier call need
    // not be those of level 1.
    default:
      QYLOG(2) << "Unknown optimation level " << level << ", use the default.";
      break;
  }
}

// Only 1 selects method 0, which is also the start value; 0, 2 or a negative number select method
// 1.
void set_winograd(int w) { winograd_method = w == 1 ? 0 : 1; }

void set_fixpoint_cmp_margin(int margin) { fixpoint_cmp_margin = margin; }

// Pairs with the restore function below: a second call before the restore would save the already
// cleared values and lose the real ones.
void turn_off_opt_for_dynamic() {
  bak_use_backslice_optimize = use_backslice_optimize;
  bak_use_layer_group_overlap = use_layer_group_overlap;
  bak_use_w_split_optimize = use_w_split_optimize;
  use_backslice_optimize = false;
  use_layer_group_overlap = false;
  use_w_split_optimize = false;
}

// Without a preceding turn-off this writes the false start values of the backups into all three
// switches.
void restore_opt_turn_off_for_dynamic() {
  use_backslice_optimize = bak_use_backslice_optimize;
  use_layer_group_overlap = bak_use_layer_group_overlap;
  use_w_split_optimize = bak_use_w_split_optimize;
}

void turn_off_opt_for_qytpu(qytpu_arch arch) {
  if (!TPUInfo::takes_backslice(arch)) use_backslice_optimize = false;
  if (!TPUInfo::takes_d_split(arch)) use_d_split_optimize = false;
  if (!TPUInfo::takes_w_split_and_bn_fold(arch)) {
    conv_batchnorm_scale_layer_optimize = false;
    use_w_split_optimize = false;
  }
}

}  // namespace qycompiler
