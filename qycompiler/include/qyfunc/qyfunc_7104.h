// Backend binding of the QY7104 ("libbackend_7104.so", an outside library).
#ifndef QYCOMPILER_QYFUNC_7104_H_
#define QYCOMPILER_QYFUNC_7104_H_

#include "qyfunc/qyfunc.h"

namespace qycompiler {

// X(result, wrapper, symbol, count, parameter types...)
// nodechip_global_conv_data_split_fix8b: (n, ic, ih, iw, oc, oh, ow, groups,
// kh, kw, dh, dw, stride_h, stride_w, bias mode, 0, 0, four results); the
// fourth result is the number of parts of one lane's output channels.
// nodechip_stride_slice_fix8b: (input, output, two more addresses, scratch
// size, shape[8], dims, input and output store modes, 0, 0, begin[8],
// end[8], stride[8], 0, node); with null addresses, a size pointer and no
// node it only writes the scratch bytes it would need.
#define QYFUNC_7104_ENTRIES(X)                                                                   \
  X(void, dl_general_matrix_move_gen_cmd, general_matrix_move_gen_cmd, 12, int, int, uint64_t,   \
    int, int, int, uint32_t, int, int, int, int, cmd_id_node*)                                   \
  X(int, dl_nodechip_global_conv_data_split_fix8b, nodechip_global_conv_data_split_fix8b, 21,    \
    int, int, int, int, int, int, int, int, int, int, int, int, int, int, int, int, int, int*,    \
    int*, int*, int*)                                                                            \
  X(void, dl_nodechip_memset, nodechip_memset, 10, uint64_t, int, int, int, int, int, int, int,  \
    float, cmd_id_node*)                                                                         \
  X(void, dl_nodechip_stride_slice_fix8b, nodechip_stride_slice_fix8b, 16, uint64_t, uint64_t,   \
    uint64_t, uint64_t, uint64_t*, int*, int, int, int, int, int, int*, int*, int*, int,         \
    cmd_id_node*)                                                                                \
  X(void, dl_nodechip_unfold, nodechip_unfold, 10, uint64_t, int, int*, int, int, int, uint64_t, \
    uint64_t*, uint64_t, cmd_id_node*)

class QYFunc7104 : public QYFunc {
 public:
  ~QYFunc7104() override;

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

  QYFUNC_7104_ENTRIES(QYFUNC_DEFINE_ENTRY)
};

}  // namespace qycompiler

#endif  // QYCOMPILER_QYFUNC_7104_H_
