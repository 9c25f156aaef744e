// Backend binding of the QY7102 ("libbackend_7102.so", an outside library
// with the older argument lists).
#ifndef QYCOMPILER_QYFUNC_7102_H_
#define QYCOMPILER_QYFUNC_7102_H_

#include "qyfunc/qyfunc.h"

namespace qycompiler {

// X(result, wrapper, symbol, count, parameter types...)
#define QYFUNC_7102_ENTRIES(X)                                                                   \
  X(void, dl_nodechip_memset, nodechip_memset, 10, uint64_t, int, int, int, int, int, int, int, \
    float, cmd_id_node*)

class QYFunc7102 : public QYFunc {
 public:
  ~QYFunc7102() override;

  void cmodel_init(uint64_t size) override;
  void cmodel_deinit() override;
  void dl_allow_atomic_cmodel_assert() override;
  void dl_forbid_atomic_cmodel_assert() override;
  void dl_cmd_id_divide(void* node, void* out1, void* out2) override;
  void dl_cmd_id_merge(void* node, void* in1, void* in2) override;
  void dl_set_fw_profile(bool on, FILE* file) override;
  void nodechip_dynamic_fullnet_compile_v2(const void* ir, uint64_t addr_offset, int in_num,
                                           const fw_fullnet_tensor_info_t* in, int out_num,
                                           fw_fullnet_tensor_info_t* out, cmd_id_node* node,
                                           uint64_t reserved_addr, uint32_t flag, void volatile** p,
                                           void volatile** q) override;

  QYFUNC_7102_ENTRIES(QYFUNC_DEFINE_ENTRY)
};

}  // namespace qycompiler

#endif  // QYCOMPILER_QYFUNC_7102_H_
