// System commands of the tensor engine: only the lane-mask writes act here;
// ends, barriers and id waits are the engine threads' business.
#include "cmodel_common.h"
#include "cmodel_simulators.h"

extern "C" void atomic_sys(int node_idx, const uint32_t* cmd) {
  const uint32_t eu_type = (cmd[1] >> 13) & 31u;  // header bits 45-49
  if (eu_type < 2 || eu_type > 4) return;
  const uint64_t value = static_cast<uint64_t>(cmd[2]) | (static_cast<uint64_t>(cmd[3]) << 32);
  set_lterm_valid(static_cast<int>((cmd[1] >> 19) & 1u));  // bit 51
  set_sterm_valid(static_cast<int>((cmd[1] >> 18) & 1u));  // bit 50
  if (eu_type == 2) {
    set_lane_mask(value);
    return;
  }
  // One byte per lane: all 64 in one NPU (type 3) or one in each NPU (type 4).
  uint8_t bytes[NPU_NUM] = {};
  const uint32_t addr = static_cast<uint32_t>(value);
  if (eu_type == 3)
    get_local_mem_tensor_data(bytes, node_idx, 1, 1, 1, NPU_NUM, addr, 0, nullptr, INT8, false);
  else
    get_local_mem_tensor_data(bytes, node_idx, 1, NPU_NUM, 1, 1, addr, 1, nullptr, INT8, false);
  uint64_t mask = 0;
  for (int i = 0; i < NPU_NUM; ++i)
    if (bytes[i] != 0) mask |= 1ull << i;
  set_lane_mask(mask);
}
