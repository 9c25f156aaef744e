#include "qycompiler_basic_timestep.h"

namespace qycompiler {

void BasicTimeStep::clear() {
  timestep_table.clear();
  lmem_buffer.clear();
  l2mem_buffer.clear();
  tensor_swpipl_stage.clear();
  local_concat_tensor_info.clear();
  concatway_tensor_info.clear();
  hold_coeff_tensor.clear();
  l2_hold_tensor.clear();
  swpipl_stage_num = 1;
}

}  // namespace qycompiler
