#include "chips/qy7104x/qyfunc_7104x.h"

#include "qycompiler_log.h"

namespace qycompiler {

QYFunc7104x::~QYFunc7104x() = default;

namespace {
const BindingRegistry::Reg qy7104x_binding("QY7104X", make_chip_class<QYFunc, QYFunc7104x>);

// The backend's code of its 4-byte integer type: the words are written as
// they are.
constexpr int kFirmwareInt32 = 9;
}  // namespace

// The backend's constant tables live in the simulator's static memory, so
// they are loaded right after the simulator exists.
void QYFunc7104x::cmodel_init(uint64_t size) {
  dl_cmodel_init(0, size);
  dl_load_lookup_tables();
}

// The backend addresses local memory by one flat offset over all lanes.
void QYFunc7104x::local_mem_access(bool set, void* data, int n, int c, int h, int w, int node,
                                   uint32_t offset, uint32_t npu_index, bool aligned, bool flag,
                                   PREC prec) {
  uint32_t local_addr =
      offset + npu_index * static_cast<uint32_t>(TPUInfo::lmem_size_of(bound_chip()));
  int layout = aligned ? 0 : 1;
  if (set) {
    dl_set_local_mem_tensor_data(data, node, n, c, h, w, local_addr, layout, nullptr, prec,
                                 0xFFFFFFFFFFFFFFFFull, false, flag);
  } else {
    dl_get_local_mem_tensor_data(data, node, n, c, h, w, local_addr, layout, nullptr, prec, flag);
  }
}

void QYFunc7104x::dl_get_local_mem_tensor_data(void* data, int n, int c, int h, int w, int node,
                                               uint32_t offset, uint32_t npu_index, bool aligned,
                                               bool flag) {
  local_mem_access(false, data, n, c, h, w, node, offset, npu_index, aligned, flag, INT32);
}

void QYFunc7104x::dl_set_local_mem_tensor_data(void* data, int n, int c, int h, int w, int node,
                                               uint32_t offset, uint32_t npu_index, bool aligned,
                                               bool flag) {
  local_mem_access(true, data, n, c, h, w, node, offset, npu_index, aligned, flag, INT32);
}

void QYFunc7104x::dl_get_local_mem_tensor_data_fix8b(void* data, int n, int c, int h, int w,
                                                     int node, uint32_t offset, uint32_t npu_index,
                                                     bool aligned, bool flag, uint32_t* stride,
                                                     int) {
  QY_ASSERT(stride == nullptr, "stride should be NULL");
  local_mem_access(false, data, n, c, h, w, node, offset, npu_index, aligned, flag, INT8);
}

void QYFunc7104x::dl_get_local_mem_tensor_data_fix16b(void* data, int n, int c, int h, int w,
                                                      int node, uint32_t offset, uint32_t npu_index,
                                                      bool aligned, bool flag, uint32_t* stride,
                                                      int) {
  QY_ASSERT(stride == nullptr, "stride should be NULL");
  local_mem_access(false, data, n, c, h, w, node, offset, npu_index, aligned, flag, INT16);
}

void QYFunc7104x::dl_set_local_mem_tensor_data_fix8b(void* data, int n, int c, int h, int w,
                                                     int node, uint32_t offset, uint32_t npu_index,
                                                     bool aligned, bool flag, uint32_t* stride,
                                                     int) {
  QY_ASSERT(stride == nullptr, "stride should be NULL");
  local_mem_access(true, data, n, c, h, w, node, offset, npu_index, aligned, flag, INT8);
}

void QYFunc7104x::dl_set_local_mem_tensor_data_fix16b(void* data, int n, int c, int h, int w,
                                                      int node, uint32_t offset, uint32_t npu_index,
                                                      bool aligned, bool flag, uint32_t* stride,
                                                      int) {
  QY_ASSERT(stride == nullptr, "stride should be NULL");
  local_mem_access(true, data, n, c, h, w, node, offset, npu_index, aligned, flag, INT16);
}

void QYFunc7104x::dl_allow_atomic_cmodel_assert() { QYFUNC_API(allow_atomic_cmodel_assert)(); }

void QYFunc7104x::dl_forbid_atomic_cmodel_assert() { QYFUNC_API(forbid_atomic_cmodel_assert)(); }

// Bindings of the family whose backends model no engines (a stand-in)
// have no such check.
void QYFunc7104x::dl_set_engine_order_check(bool on) {
  if (void* entry = get_func_ptr("set_engine_order_check"))
    reinterpret_cast<decltype(&::set_engine_order_check)>(entry)(on ? 1 : 0);
}

void QYFunc7104x::dl_store_cmd_end() { QYFUNC_API(store_cmd_end)(); }

void QYFunc7104x::dl_set_cmd_len_ptr(void* gdma_len, void* bdc_len) {
  QYFUNC_API(set_cmd_len_ptr)(gdma_len, bdc_len);
}

void QYFunc7104x::dl_qy_stas_dump(void* node) {
  QYFUNC_API(wq_stas_dump)(static_cast<cmd_id_node*>(node));
}

void QYFunc7104x::dl_qy_flops_dump(int64_t flops, void* node) {
  QYFUNC_API(wq_flops_dump)(flops, static_cast<cmd_id_node*>(node));
}

void QYFunc7104x::dl_qy_stas_reset() { QYFUNC_API(wq_stas_reset)(); }

void QYFunc7104x::dl_qy_set_profile_dump(bool on) { QYFUNC_API(wq_set_profile_dump)(on ? 1 : 0); }

void QYFunc7104x::dl_qy_set_profile_path(const char* dir) { QYFUNC_API(wq_set_profile_path)(dir); }

// One address region whose limit is all ones: every address of the IR gets
// addr_offset added.
void QYFunc7104x::nodechip_dynamic_fullnet_compile(const void* ir, uint64_t addr_offset, int in_num,
                                                   const fw_fullnet_tensor_info_t* in, int out_num,
                                                   fw_fullnet_tensor_info_t* out, cmd_id_node* node,
                                                   void** p, void** q) {
  const uint64_t limits[1] = {0xFFFFFFFFFFFFFFFFull};
  const uint64_t offsets[1] = {addr_offset};
  dl_nodechip_dynamic_fullnet_compile(ir, 0, 1, limits, offsets, addr_offset, in_num, in, out_num,
                                      out, node, p, q);
}

// A one-element fill of the 4-byte integer type; the kernel emits on its
// own command node.
void QYFunc7104x::fill_device_word(uint64_t addr, uint32_t bits, cmd_id_node*) {
  const int shape[1] = {1};
  dl_nodechip_memset(addr, bits, shape, 1, kFirmwareInt32);
}

}  // namespace qycompiler
