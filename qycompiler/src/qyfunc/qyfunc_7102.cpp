/*
 * Adapts the common backend operations to the QY7102 library, whose functions differ in name or
 * argument list. Most methods forward to a symbol by name with its signature spelled out at the
 * call; the two switches for atomic assertions do nothing.
 */
#include "qyfunc/qyfunc_7102.h"

namespace qycompiler {

QYFunc7102::~QYFunc7102() = default;

// The QY7102 backend keeps the older argument lists; 1 and 64 are its own
// start-up values.
void QYFunc7102::cmodel_init(uint64_t size) {
  call_backend<int(int, int, uint64_t)>("cmodel_init", 1, 64, size);
}

void QYFunc7102::cmodel_deinit() { call_backend<void()>("cmodel_deinit"); }

// Being empty, it avoids the symbol lookup that the common version makes.
void QYFunc7102::dl_allow_atomic_cmodel_assert() {}

void QYFunc7102::dl_forbid_atomic_cmodel_assert() {}

void QYFunc7102::dl_cmd_id_divide(void* node, void* out1, void* out2) {
  // On this backend the symbol name starts with two underscores, so the common version would look
  // up a different name.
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
  // The backend takes three 64-bit values before in_num where this interface has one: zero, then
  // addr_offset twice. It also takes one more pointer between flag and p, passed as null.
  call_backend<fn>("nodechip_dynamic_fullnet_compile_v2", ir, uint64_t(0), addr_offset, addr_offset,
                   in_num, in, out_num, out, node, reserved_addr, flag, static_cast<void*>(nullptr),
                   p, q);
}

}  // namespace qycompiler
