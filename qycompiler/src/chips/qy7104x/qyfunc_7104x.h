// Backend binding of the QY7104X ("libbackend_7104x.so", part of this
// system) and of Corvid2 ("libbackend_corvid2.so"), which share one class.
#ifndef QYCOMPILER_QYFUNC_7104X_H_
#define QYCOMPILER_QYFUNC_7104X_H_

#include "qyfunc/qyfunc.h"

namespace qycompiler {

// X(wrapper, symbol, count): typed by the backend's own declarations.
#define QYFUNC_7104X_ENTRIES(X)                                                \
  X(dl_load_lookup_tables, load_lookup_tables, 0)                              \
  X(dl_get_local_mem_tensor_data, get_local_mem_tensor_data, 11)               \
  X(dl_set_local_mem_tensor_data, set_local_mem_tensor_data, 13)               \
  X(dl_nodechip_dynamic_fullnet_compile, nodechip_dynamic_fullnet_compile, 13) \
  X(dl_tensor_general_move_gen_cmd, tensor_general_move_gen_cmd, 24)           \
  X(dl_tensor_align_move_gen_cmd, tensor_align_move_gen_cmd, 11)               \
  X(dl_tensor_broadcast_move_gen_cmd, tensor_broadcast_move_gen_cmd, 16)       \
  X(dl_general_cwtrans_gen_cmd, general_cwtrans_gen_cmd, 18)                   \
  X(dl_nodechip_memset, nodechip_memset, 5)

class QYFunc7104x : public QYFunc {
 public:
  ~QYFunc7104x() override;

  void cmodel_init(uint64_t size) override;
  void dl_get_local_mem_tensor_data(void* data, int n, int c, int h, int w, int node,
                                    uint32_t offset, uint32_t npu_index, bool aligned,
                                    bool flag) override;
  void dl_set_local_mem_tensor_data(void* data, int n, int c, int h, int w, int node,
                                    uint32_t offset, uint32_t npu_index, bool aligned,
                                    bool flag) override;
  void dl_allow_atomic_cmodel_assert() override;
  void dl_forbid_atomic_cmodel_assert() override;
  void dl_set_engine_order_check(bool on) override;
  void dl_store_cmd_end() override;
  void dl_set_cmd_len_ptr(void* gdma_len, void* bdc_len) override;
  void dl_qy_stas_dump(void* node) override;
  void dl_qy_flops_dump(int64_t flops, void* node) override;
  void dl_qy_stas_reset() override;
  void dl_qy_set_profile_dump(bool on) override;
  void dl_qy_set_profile_path(const char* dir) override;
  void dl_get_local_mem_tensor_data_fix8b(void* data, int n, int c, int h, int w, int node,
                                          uint32_t offset, uint32_t npu_index, bool aligned,
                                          bool flag, uint32_t* stride, int sign) override;
  void dl_get_local_mem_tensor_data_fix16b(void* data, int n, int c, int h, int w, int node,
                                           uint32_t offset, uint32_t npu_index, bool aligned,
                                           bool flag, uint32_t* stride, int sign) override;
  void dl_set_local_mem_tensor_data_fix8b(void* data, int n, int c, int h, int w, int node,
                                          uint32_t offset, uint32_t npu_index, bool aligned,
                                          bool flag, uint32_t* stride, int sign) override;
  void dl_set_local_mem_tensor_data_fix16b(void* data, int n, int c, int h, int w, int node,
                                           uint32_t offset, uint32_t npu_index, bool aligned,
                                           bool flag, uint32_t* stride, int sign) override;
  void nodechip_dynamic_fullnet_compile(const void* ir, uint64_t addr_offset, int in_num,
                                        const fw_fullnet_tensor_info_t* in, int out_num,
                                        fw_fullnet_tensor_info_t* out, cmd_id_node* node, void** p,
                                        void** q) override;
  void fill_device_word(uint64_t addr, uint32_t bits, cmd_id_node* node) override;

  QYFUNC_7104X_ENTRIES(QYFUNC_DEFINE_API_ENTRY)

 private:
  // The common-form local-memory access turned into one full-form call;
  // `prec` is the backend's own code, which sets the element width.
  void local_mem_access(bool set, void* data, int n, int c, int h, int w, int node, uint32_t offset,
                        uint32_t npu_index, bool aligned, bool flag, PREC prec);
};

}  // namespace qycompiler

#endif  // QYCOMPILER_QYFUNC_7104X_H_
