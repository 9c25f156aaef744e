// Kernel-interface wrappers of the auxiliary engines (HAU): sort, hard and
// soft NMS and the line gather. Each issues one engine command and counts it
// as pending; results are valid after tpu_hau_poll.
#include <cstdint>

// Failures report the kernel interface's one source.
#define QY_ASSERT_SOURCE "VUV7106/firmware_core/src/atomic/tpu_kernel.cpp"

#include "atomic_hau_gen_cmd.h"
#include "backend_assert.h"
#include "tpu_kernel.h"

namespace {

// Turns kernel-interface calls on 64-bit addresses into single commands for the sort, NMS and
// gather engines. The three sort entry points meet in one checked helper and differ only in the
// index addresses and the two index switches they pass, while NMS and gather call their encoders
// directly. The wrappers share hau_count: a call raises the entry of its engine by one after
// generating the command.
#define KERNEL_CHECK QY_API_ASSERT_AS

// The SORT engine's type codes; anything else reaching it counts as 2.
int sort_type_code(data_type_t dtype) { return dtype == DT_FP32 ? 0 : dtype == DT_INT32 ? 1 : 2; }

void sort(const char* func, uint64_t dst_data, uint64_t dst_index, uint64_t src_data,
          uint64_t src_index, int len, int K, bool descending, data_type_t dtype, int idx_enable,
          int idx_auto) {
  // A len of 0 is refused too, since no K fits it; with len 100, K may be 1 to 100.
  KERNEL_CHECK(func, "K > 0 && K <= len", K > 0 && K <= len);
  KERNEL_CHECK(func, "dtype == DT_FP32 || dtype == DT_INT32 || dtype == DT_UINT32",
               dtype == DT_FP32 || dtype == DT_INT32 || dtype == DT_UINT32);
  // The encoder takes sources before destinations, the reverse of this helper, and K comes last.
  atomic_sort_gen_cmd(src_data, src_index, dst_data, dst_index, sort_type_code(dtype), len,
                      descending ? 1 : 0, idx_enable, idx_auto, K);
  ++hau_count[HAU_SORT];
}

}  // namespace

extern "C" {

void tpu_hau_sort(uint64_t dst_data_addr, uint64_t src_data_addr, int len, int K, bool descending,
                  data_type_t dtype) {
  // Both index addresses are 0 because idx_enable is 0.
  sort(__func__, dst_data_addr, 0, src_data_addr, 0, len, K, descending, dtype, 0, 0);
}

void tpu_hau_sort_natural_index(uint64_t dst_data_addr, uint64_t dst_idx_addr,
                                uint64_t src_data_addr, int len, int K, bool descending,
                                data_type_t dtype) {
  // idx_auto 1 goes with a zero source index address: the caller supplies no indices.
  sort(__func__, dst_data_addr, dst_idx_addr, src_data_addr, 0, len, K, descending, dtype, 1, 1);
}

void tpu_hau_sort_specific_index(uint64_t dst_data_addr, uint64_t dst_idx_addr,
                                 uint64_t src_data_addr, uint64_t src_idx_addr, int len, int K,
                                 bool descending, data_type_t dtype) {
  // idx_auto 0 goes with a real src_idx_addr from the caller.
  sort(__func__, dst_data_addr, dst_idx_addr, src_data_addr, src_idx_addr, len, K, descending,
       dtype, 1, 0);
}

void tpu_hau_hard_nms(uint64_t dst_addr, uint64_t src_addr, uint32_t box_num, uint32_t keep_num) {
  atomic_hard_nms_gen_cmd(src_addr, dst_addr, box_num, keep_num);
  ++hau_count[HAU_NMS];
}

void tpu_hau_soft_nms(uint64_t res_addr, uint64_t coeff_addr, uint64_t score_addr, uint32_t box_num,
                      uint32_t keep_num, float parameter) {
  atomic_soft_nms_gen_cmd(coeff_addr, score_addr, res_addr, box_num, keep_num, 0, parameter);
  // Hard and soft NMS raise the same counter.
  ++hau_count[HAU_NMS];
}

void tpu_hau_line_gather(uint64_t dst_addr, uint64_t src_addr, uint64_t index_addr, scalar32_t C,
                         int line_num, int line_w, int index_num, int start, int end,
                         data_type_t dtype, bool fill) {
  // end is the last line itself, not one past it: with 8 lines it may reach 7, and it may equal
  // start.
  KERNEL_CHECK(__func__, "start >= 0 && end >= start && end < line_num",
               start >= 0 && end >= start && end < line_num);
  const int size = tpu_data_type_size(dtype);
  // The code goes by width alone, so FP32 and INT32, both 4 bytes, give 2.
  const uint32_t type_code = size == 1 ? 0 : size == 2 ? 1 : 2;
  atomic_gde_gen_cmd(src_addr, index_addr, dst_addr, type_code, static_cast<uint32_t>(line_num),
                     static_cast<uint32_t>(line_w), static_cast<uint32_t>(index_num),
                     static_cast<uint32_t>(start), static_cast<uint32_t>(end), fill ? 1 : 0, C.s32);
  ++hau_count[HAU_GDE];
}

}  // extern "C"
