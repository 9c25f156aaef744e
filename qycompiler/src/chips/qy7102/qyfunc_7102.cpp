#include "chips/qy7102/qyfunc_7102.h"

#include <cstring>

#include "qycompiler_log.h"

namespace qycompiler {

QYFunc7102::~QYFunc7102() = default;

namespace {
const BindingRegistry::Reg qy7102_binding("QY7102", make_chip_class<QYFunc, QYFunc7102>);
}  // namespace

// The QY7102 backend keeps the older argument lists; 1 and 64 are its own
// start-up values.
void QYFunc7102::cmodel_init(uint64_t size) {
  call_backend<int(int, int, uint64_t)>("cmodel_init", 1, 64, size);
}

void QYFunc7102::cmodel_deinit() { call_backend<void()>("cmodel_deinit"); }

void QYFunc7102::dl_allow_atomic_cmodel_assert() {}

void QYFunc7102::dl_forbid_atomic_cmodel_assert() {}

void QYFunc7102::dl_cmd_id_divide(void* node, void* out1, void* out2) {
  call_backend<void(void*, void*, void*)>("__cmd_id_divide", node, out1, out2);
}

void QYFunc7102::dl_cmd_id_merge(void* node, void* in1, void* in2) {
  call_backend<void(void*, void*, void*)>("__cmd_id_merge", node, in1, in2);
}

void QYFunc7102::dl_set_fw_profile(bool on, FILE* file) {
  call_backend<void(bool, FILE*)>("__set_fw_profile", on, file);
}

void QYFunc7102::nodechip_dynamic_fullnet_compile_v2(const void* ir, uint64_t addr_offset,
                                                     int in_num, const fw_fullnet_tensor_info_t* in,
                                                     int out_num, fw_fullnet_tensor_info_t* out,
                                                     cmd_id_node* node, uint64_t reserved_addr,
                                                     uint32_t flag, void volatile** p,
                                                     void volatile** q) {
  using fn = void(const void*, uint64_t, uint64_t, uint64_t, int, const fw_fullnet_tensor_info_t*,
                  int, fw_fullnet_tensor_info_t*, cmd_id_node*, uint64_t, uint32_t, void*,
                  void volatile**, void volatile**);
  call_backend<fn>("nodechip_dynamic_fullnet_compile_v2", ir, uint64_t(0), addr_offset, addr_offset,
                   in_num, in, out_num, out, node, reserved_addr, flag, static_cast<void*>(nullptr),
                   p, q);
}

void QYFunc7102::dl_nodechip_reorg_forward(int lead, uint64_t in, uint64_t out, int* in_shape,
                                           int* out_shape, int zero, cmd_id_node* node) {
  const uint64_t start = TPUInfo::gmem_start_of(bound_chip());
  for (uint64_t addr : {in, out}) {
    if (addr >= start && addr - start >= (1ull << 32)) {
      QY_FATAL_NO_TRACE(
          "dl_nodechip_reorg_forward: global address 0x%llx lies 4 GiB or more beyond the start "
          "of global memory (0x%llx); the backend takes 32-bit addresses",
          static_cast<unsigned long long>(addr), static_cast<unsigned long long>(start));
    }
  }
  static thread_local EntrySlot slot;
  using fn = void (*)(int, int, int, int*, int*, int, cmd_id_node*);
  reinterpret_cast<fn>(get_func_ptr_check("nodechip_reorg_forward", slot))(
      lead, static_cast<int>(static_cast<uint32_t>(in)),
      static_cast<int>(static_cast<uint32_t>(out)), in_shape, out_shape, zero, node);
}

void QYFunc7102::qycompiler_issue_atomic_global_dma(int a, void* command, ENGINE_ID engine,
                                                    void* context) {
  // Kept per bound library: a new binding resolves it again.
  static thread_local EntrySlot slot;
  auto callback =
      reinterpret_cast<qyfunc_issue_callback>(get_func_ptr_check("atomic_global_dma", slot));
  dl_qycompiler_issue_command(a, callback, command, engine, context);
}

// A 1x1x1x1 memset whose value carries the bits as a float.
void QYFunc7102::fill_device_word(uint64_t addr, uint32_t bits, cmd_id_node* node) {
  float value;
  memcpy(&value, &bits, sizeof(value));
  dl_nodechip_memset(addr, 1, 1, 1, 1, 1, 1, 1, value, node);
}

}  // namespace qycompiler
