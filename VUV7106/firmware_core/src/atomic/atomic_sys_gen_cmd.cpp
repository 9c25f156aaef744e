// System commands of the tensor engine: end, barrier, sync point, id wait and
// the lane-mask register write. Numbered like any BDC command; no checks and
// no cost of their own.
#include "atomic_bdc_emit.h"
#include "atomic_sfu_gen_cmd.h"

namespace {

constexpr uint32_t kSysTask = 15;

void* sys_emit(cmd_id_node* node, uint32_t eu_type, uint64_t value, int flags) {
  uint64_t pairs[2] = {0, value};
  return atomic_bdc_emit_ex(node, nullptr, "SYS", kSysTask, eu_type, pairs, 4,
                            BDC_EMIT_LONG | flags);
}

}  // namespace

extern "C" void* atomic_sys_end_gen_cmd(cmd_id_node* node) {
  return sys_emit(node, 31, 0, BDC_EMIT_NO_WAIT);
}

extern "C" void* atomic_sys_barrier_gen_cmd(int flag, cmd_id_node* node) {
  return sys_emit(node, flag != 0 ? 6 : 0, 0, BDC_EMIT_NO_WAIT);
}

extern "C" void* atomic_sys_spb_gen_cmd(cmd_id_node* node) {
  return sys_emit(node, 1, 0, BDC_EMIT_NO_WAIT);
}

extern "C" void* atomic_sys_id_gen_cmd(cmd_id_node* node) { return sys_emit(node, 5, 0, 0); }

extern "C" void* atomic_sys_swr_gen_cmd(uint32_t value32, uint32_t /*unused*/, uint64_t value64,
                                        int sterm_valid, int lterm_valid, int swr_type,
                                        cmd_id_node* node) {
  // Header bits 50 and 51 carry the two validity flags; unmasked like every
  // value of an unchecked encoder.
  const uint64_t value = swr_type == 2 ? value64 : value32;
  uint64_t pairs[2] = {(static_cast<uint64_t>(static_cast<uint32_t>(sterm_valid)) << 50) |
                           (static_cast<uint64_t>(static_cast<uint32_t>(lterm_valid)) << 51),
                       value};
  return atomic_bdc_emit_ex(node, nullptr, "SYS", 15, static_cast<uint32_t>(swr_type), pairs, 4,
                            BDC_EMIT_LONG | BDC_EMIT_NO_WAIT);
}
