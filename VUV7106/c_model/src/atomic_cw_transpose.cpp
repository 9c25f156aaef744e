// C/W transposes between lanes: destination[n][c][h][w] = source[n][w][h][c].
// The C/W form writes every row at a lane-aligned pitch; the W/C form
// writes the aligned layout.
#include <cstring>
#include <vector>

#include "backend_assert.h"
#include "bdc_cmd_fields.h"
#include "cmodel_common.h"
#include "cmodel_simulators.h"

// Reads the whole source tensor into host memory as n, w, h, c, exchanges the channel and width
// axes there, and stores the result as n, c, h, w. The read finishes before the store begins, so
// the two address ranges may overlap. The op changes just the stored layout; the permutation is
// the same for both values.
extern "C" void atomic_cw_transpose(int node_idx, const uint32_t* cmd) {
  using namespace trans_bc_f;
  auto f = [cmd](id i) {
    return static_cast<uint32_t>(get_reg_id_val(cmd, bdc_long_reg(kFields[i])));
  };
  const int op =
      static_cast<int>(get_reg_id_val(cmd, bdc_long_reg(bdc_hdr::kFields[bdc_hdr::EU_TYPE])));
  atomic_encoder_check(__FILE__, __func__, 57, "(op == 0) || (op == 1)", op == 0 || op == 1);
  const int prec = static_cast<int>(f(PREC_F));
  const int N = static_cast<int>(f(trans_bc_f::N)), C = static_cast<int>(f(trans_bc_f::C));
  const int H = static_cast<int>(f(trans_bc_f::H)), W = static_cast<int>(f(trans_bc_f::W));
  const uint32_t dst_addr = f(DST_ADDR), src_addr = f(SRC_ADDR);
  const uint64_t lane_mask = get_lane_mask(cmd);

  const size_t es = prec == INT8 ? 1 : (prec == FP16 || prec == INT16 || prec == BFP16) ? 2 : 4;
  const size_t count = static_cast<size_t>(N) * C * H * W;
  std::vector<uint8_t> src(count * es), dst(count * es);
  get_local_mem_tensor_data(src.data(), node_idx, N, W, H, C, src_addr, 0, nullptr, prec, false);
  // With N=1, C=2, H=1, W=3, the element c=1, w=0 goes from source index 1 to destination index 3.
  for (size_t n = 0; n < static_cast<size_t>(N); ++n)
    for (size_t c = 0; c < static_cast<size_t>(C); ++c)
      for (size_t h = 0; h < static_cast<size_t>(H); ++h)
        for (size_t w = 0; w < static_cast<size_t>(W); ++w)
          std::memcpy(&dst[(((n * C + c) * H + h) * W + w) * es],
                      &src[(((n * W + w) * H + h) * C + c) * es], es);

  if (op == TRAN_W_C_TRANSPOSE) {
    set_local_mem_tensor_data(dst.data(), node_idx, N, C, H, W, dst_addr, 0, nullptr, prec,
                              lane_mask, true, false);
    return;
  }
  const uint32_t eu = static_cast<uint32_t>(get_eu_num(static_cast<PREC>(prec)));
  if (eu == 0) return;  // reported by get_eu_num while the switch is on
  // These strides count elements, not bytes: W=20 with eu=16 puts rows 32 apart.
  const uint32_t h_stride = (static_cast<uint32_t>(W) + eu - 1) / eu * eu;
  const uint32_t c_stride = static_cast<uint32_t>(H) * h_stride;
  // The quotient dst_addr / 2^18 counts as channels already used in the first group of 64, so a
  // late start can need one more group: 2 + 63 channels give (2 + 63 + 63) / 64 = 2.
  const uint32_t groups = (dst_addr / (1u << 18) + static_cast<uint32_t>(C) + 63) / 64;
  const uint32_t stride[4] = {groups * c_stride, c_stride, h_stride, 1};
  set_local_mem_tensor_data(dst.data(), node_idx, N, C, H, W, dst_addr, 3, stride, prec, lane_mask,
                            true, false);
}
