#include "chips/qy7104/qyfunc_7104.h"

#include <cstring>

namespace qycompiler {

QYFunc7104::~QYFunc7104() = default;

namespace {
const BindingRegistry::Reg qy7104_binding("QY7104", make_chip_class<QYFunc, QYFunc7104>);
}  // namespace

void QYFunc7104::dl_allow_atomic_cmodel_assert() {
  call_backend<void()>("allow_atomic_cmodel_assert");
}

void QYFunc7104::dl_forbid_atomic_cmodel_assert() {
  call_backend<void()>("forbid_atomic_cmodel_assert");
}

void QYFunc7104::dl_cmd_id_divide(void* node, void* out1, void* out2) {
  call_backend<void(void*, void*, void*)>("__cmd_id_divide", node, out1, out2);
}

void QYFunc7104::dl_cmd_id_merge(void* node, void* in1, void* in2) {
  call_backend<void(void*, void*, void*)>("__cmd_id_merge", node, in1, in2);
}

void QYFunc7104::dl_set_fw_profile(bool on, FILE* file) {
  call_backend<void(bool, FILE*)>("__set_fw_profile", on, file);
}

// One address region: every address of the IR gets addr_offset added.
void QYFunc7104::nodechip_dynamic_fullnet_compile_v2(const void* ir, uint64_t addr_offset,
                                                     int in_num, const fw_fullnet_tensor_info_t* in,
                                                     int out_num, fw_fullnet_tensor_info_t* out,
                                                     cmd_id_node* node, uint64_t reserved_addr,
                                                     uint32_t flag, void volatile** p,
                                                     void volatile** q) {
  const uint64_t limits[1] = {0xFFFFFFFFFFFFFFFFull};
  const uint64_t offsets[1] = {addr_offset};
  using fn = void(const void*, uint64_t, uint32_t, const uint64_t*, const uint64_t*, uint64_t, int,
                  const fw_fullnet_tensor_info_t*, int, fw_fullnet_tensor_info_t*, cmd_id_node*,
                  uint64_t, uint32_t, void*, void volatile**, void volatile**);
  call_backend<fn>("nodechip_dynamic_fullnet_compile_v2", ir, uint64_t(0), uint32_t(1), limits,
                   offsets, addr_offset, in_num, in, out_num, out, node, reserved_addr, flag,
                   static_cast<void*>(nullptr), p, q);
}

// A 1x1x1x1 memset whose value carries the bits as a float.
void QYFunc7104::fill_device_word(uint64_t addr, uint32_t bits, cmd_id_node* node) {
  float value;
  memcpy(&value, &bits, sizeof(value));
  dl_nodechip_memset(addr, 1, 1, 1, 1, 1, 1, 1, value, node);
}

void QYFunc7104::global_conv_data_split_fix8b(int n, int ic, int ih, int iw, int oc, int oh, int ow,
                                              int groups, int kh, int kw, int dh, int dw,
                                              int stride_h, int stride_w, int bias_mode,
                                              int results[4]) {
  dl_nodechip_global_conv_data_split_fix8b(n, ic, ih, iw, oc, oh, ow, groups, kh, kw, dh, dw,
                                           stride_h, stride_w, bias_mode, 0, 0, &results[0],
                                           &results[1], &results[2], &results[3]);
}

}  // namespace qycompiler
