/*
 * Builds an engine command once and stores it, simulates it or both; with neither mode on, no
 * command is built and only the generator's cmd_id_proc runs, on zeroed ids.
 */
#include <cstdlib>

#include "atomic_hau_gen_cmd.h"
#include "backend_7104x_api.h"
#include "firmware_profile.h"
#include "tpu_device.h"

void* atomic_hau_emit(gen_cmd_t* g, int engine, const reg_pack_t* packs, int count) {
  const bool store = get_store_cmd_enable() != 0;
  const bool simulate = get_atomic_cmodel_enable() != 0;
  if (store || simulate) {
    uint32_t* cmd = gen(g, packs, count, nullptr);
    if (store) store_cmd(cmd, static_cast<ENGINE_ID>(engine));
    if (simulate) cmodel_call_atomic(get_cur_nodechip_idx(), cmd, engine);
    // Freed only after both users have had the buffer.
    std::free(cmd);
  } else {
    uint32_t ids[2] = {0, 0};
    g->cmd_id_proc(ids, nullptr);
  }
  return profile_time_begin_set_node(nullptr, engine);
}
