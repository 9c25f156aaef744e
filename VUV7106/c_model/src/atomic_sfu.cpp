// The checks report the simulator's own source name.
#define QY_ASSERT_SOURCE "VUV7106/c_model/src/atomic_special_func.cpp"
// Special-function simulator: one micro-operation per element, the Taylor
// coefficients read once per NPU.
#include <algorithm>
#include <vector>

#include "backend_assert.h"
#include "bdc_cmd_fields.h"
#include "bdc_op_codes.h"
#include "cmodel_common.h"
#include "cmodel_host_array.h"
#include "cmodel_simulators.h"
#include "sfu_core.h"
#include "tensor_arithmetic_core.h"

// Applies an RSQ, NORM or Taylor micro-operation to an N x C x H x W tensor. The command fields
// are decoded and checked first, then the Taylor table and the input are copied from local memory
// to host arrays. The loops fill a host result array, which is scattered back under the lane mask
// after the last element, so an early return leaves the destination unwritten. Checks can be
// switched off, which is why the byte width and the op are tested again by plain code.
extern "C" void atomic_special_func(int node_idx, const uint32_t* cmd) {
  using namespace sfu_f;
  auto fld = [cmd](id f) {
    return static_cast<uint32_t>(get_reg_id_val(cmd, bdc_long_reg(kFields[f])));
  };
  const uint32_t A_addr = fld(A_ADDR), Y_addr = fld(Y_ADDR);
  const int N = static_cast<int>(fld(INPUT_N)), C = static_cast<int>(fld(INPUT_C)),
            H = static_cast<int>(fld(INPUT_H)), W = static_cast<int>(fld(INPUT_W));
  const PREC res0_prec = static_cast<PREC>(fld(RES0_PREC));
  const PREC opd0_prec = static_cast<PREC>(fld(OPD0_PREC));
  const int bytes = opd0_prec == INT8                                                 ? 1
                    : (opd0_prec == FP16 || opd0_prec == INT16 || opd0_prec == BFP16) ? 2
                                                                                      : 4;
  const int tesk_type =
      static_cast<int>(get_reg_id_val(cmd, bdc_long_reg(bdc_hdr::kFields[bdc_hdr::TASK])));
  const int sfu_op =
      static_cast<int>(get_reg_id_val(cmd, bdc_long_reg(bdc_hdr::kFields[bdc_hdr::EU_TYPE])));
  SFU_CHECK_AT(40, "tesk_type == SFU", tesk_type == 9, nullptr);
  SFU_CHECK_AT(
      43,
      "(sfu_op == SFU_RSQ) || (sfu_op == SFU_NORM) || (sfu_op == SFU_TAYLOR)|| (sfu_op == "
      "SFU_TAYLOR_4X)",
      sfu_op == SFU_RSQ || sfu_op == SFU_NORM || sfu_op == SFU_TAYLOR || sfu_op == SFU_TAYLOR_4X,
      nullptr);
  const bool taylor = sfu_op == SFU_TAYLOR || sfu_op == SFU_TAYLOR_4X;
  local_mem* mem = get_local_mem(node_idx);

  // One copy of the coefficients per NPU, channel c using copy c mod 64.
  const int table_c = std::min(C, NPU_NUM);
  const uint32_t taylor_table_addr = fld(TABLE_ADDR);
  // Zero for the other ops, which makes the table and the coefficient vector below empty.
  const int coeff_len = taylor ? static_cast<int>(fld(TABLE_LEN)) : 0;
  if (taylor) {
    const int taylor_coeff_len = coeff_len;
    // The low six bits must be zero, so 0x1000 passes and 0x1020 does not.
    SFU_CHECK_AT(56, "(taylor_table_addr & 0x3f) == 0", (taylor_table_addr & 0x3f) == 0,
                 " Taylor coeff table addr must be aligned in 64 bytes \n");
    SFU_CHECK_AT(57, "taylor_coeff_len >= 2", taylor_coeff_len >= 2,
                 " Taylor coeff length must be equal or greater 2 \n");
  }
  host_array table(static_cast<uint64_t>(table_c) * coeff_len);
  if (taylor) {
    // The zero channel stride puts each channel's copy at the same offset in its own NPU. With at
    // most NPU_NUM channels in the table, no two copies fall on the same NPU.
    const uint32_t stride[4] = {0, 0, static_cast<uint32_t>(coeff_len), 1};
    get_local_mem_tensor_data(table.data, node_idx, 1, table_c, 1, coeff_len, taylor_table_addr, 3,
                              stride, opd0_prec, false);
  }
  int iter_num = 0;
  if (sfu_op == SFU_RSQ) {
    // The field holds the iteration count less one, so 0 to 3 mean 1 to 4 iterations.
    iter_num = static_cast<int>(get_reg_id_val(cmd, REG_ID_VAL(16, 544))) + 1;
    SFU_CHECK_AT(49, "1 <= iter_num && iter_num <= 4", 1 <= iter_num && iter_num <= 4, nullptr);
  }
  SFU_CHECK_AT(91, "0", bytes != 1, nullptr);
  if (bytes == 1) return;  // no 1-byte special functions

  const uint64_t hw = static_cast<uint64_t>(H) * W;
  host_array a(static_cast<uint64_t>(N) * C * hw), y(static_cast<uint64_t>(N) * C * hw);
  tensor_info info;
  // info describes the source here and is rebuilt for the destination, with the result precision,
  // before the write.
  tensor_info_generate(N, C, H, W, A_addr, 0, nullptr, opd0_prec, &info);
  gather_data_from_lmem(mem, &info, a.data, false);
  std::vector<uint32_t> coeff(static_cast<size_t>(coeff_len));
  for (int n = 0; n < N; ++n) {
    for (int c = 0; c < C; ++c) {
      // Loaded again for each channel, since the copies are separate data: channel 70 uses copy 70
      // % 64 = 6.
      if (taylor)
        for (int k = 0; k < coeff_len; ++k)
          coeff[k] = ar_load(table.data, static_cast<uint64_t>(c % NPU_NUM) * coeff_len + k, bytes);
      // FP32 has a routine that takes the whole H x W plane. It gets byte addresses, hence the
      // factor 4, and the element loop is skipped.
      if (taylor && opd0_prec == FP32) {
        const uint64_t at = (static_cast<uint64_t>(n) * C + c) * hw * 4;
        microop_tailor_fp32_run(static_cast<const uint8_t*>(a.data) + at,
                                static_cast<uint8_t*>(y.data) + at, hw, coeff_len, coeff.data());
        continue;
      }
      for (uint64_t e = 0; e < hw; ++e) {
        // Elements are numbered by n, then c, then position in the plane: with C = 3 and hw = 10,
        // element 4 of n = 1, c = 2 is (3 + 2) * 10 + 4 = 54.
        const uint64_t i = (static_cast<uint64_t>(n) * C + c) * hw + e;
        const uint32_t x = ar_load(a.data, i, bytes);
        uint32_t r;
        if (taylor)
          r = microop_tailor(x, opd0_prec, coeff_len, coeff.data());
        else if (sfu_op == SFU_NORM)
          r = microop_normal(x, opd0_prec, res0_prec);
        else if (sfu_op == SFU_RSQ)
          r = microp_rsqrt(x, iter_num);
        else
          return;  // unknown op (checks off): nothing written
        ar_store(y.data, i, bytes, r);
      }
    }
  }
  tensor_info_generate(N, C, H, W, Y_addr, 0, nullptr, res0_prec, &info);
  scatter_data_to_lmem(mem, &info, y.data, get_lane_mask(cmd), true, false);
}
