// MM2 simulator: half-precision products summed 32 at a time by the adder
// tree, or 8-bit products with a per-column zero point, in three
// transposition modes.
#include <cstring>
#include <vector>

#include "backend_assert.h"
#include "bdc_cmd_fields.h"
#include "cmodel_addtree.h"
#include "cmodel_common.h"
#include "cmodel_simulators.h"
#include "mac_kernels.h"

// The decoded command. M, K and N are the logical sizes of Y = L * R after any transposition, not
// the stored shapes. L_addr, R_addr and zp_addr each do double duty: when the matching is_*_const
// flag is set, their low bits are the constant itself and nothing is read from memory.
typedef struct {
  int M, K, N;
  int L_trans, R_trans;
  int is_L_const, is_R_const, is_zp_const;
  int LR_prec, Y_prec;
  int L_sign, R_sign;
  int add_result;
  int mm_op;
  uint32_t L_addr, R_addr, Y_addr, zp_addr;
} MM2_PARAM;

namespace {

// Reads a matrix as a 1 x c x 1 x w tensor, so stored rows lie along channels and stored columns
// along width. data must have room for c * w elements of prec.
void read_tensor(int node_idx, void* data, int c, int w, uint32_t addr, int layout,
                 const uint32_t* stride, int prec) {
  get_local_mem_tensor_data(data, node_idx, 1, c, 1, w, addr, layout, stride, prec, false);
}

// Any precision other than FP16 is taken as BFP16, so callers must have ruled out the rest, as
// atomic_mm2 does before it gets here.
float widen16(uint16_t bits, int prec) {
  return prec == FP16 ? fp16_to_fp32(fp16{bits}).fval : bf16_to_fp32(bf16{bits}).fval;
}

// Operand as a K-major view: element (row, col) of the logical matrix.
struct view {
  int64_t row_stride, col_stride;
  int64_t at(int r, int c) const { return r * row_stride + c * col_stride; }
};

// On entry y holds the starting value of each accumulator (zeros, or the old result); on return it
// holds the sums. Its index order is the stored order of the result, which differs for MM_TT.
void mm2_int8(const MM2_PARAM& p, int node_idx, std::vector<int32_t>& y) {
  const int64_t MK = static_cast<int64_t>(p.M) * p.K, KN = static_cast<int64_t>(p.K) * p.N;
  std::vector<uint8_t> L(MK), R(KN);
  // A constant operand leaves its buffer unread and unused; the loops below take the low byte of
  // the address field instead.
  if (!p.is_L_const)
    read_tensor(node_idx, L.data(), p.L_trans ? p.K : p.M, p.L_trans ? p.M : p.K, p.L_addr, 0,
                nullptr, INT8);
  if (!p.is_R_const)
    read_tensor(node_idx, R.data(), p.R_trans ? p.N : p.K, p.R_trans ? p.K : p.N, p.R_addr, 0,
                nullptr, INT8);
  // Both views take logical (row, col) whatever the storage. With M = 2 and K = 3, a plain L is
  // stored 2 x 3 and (1, 2) is 1 * 3 + 2 = 5; a transposed L is stored 3 x 2 and the same element
  // is 1 + 2 * 2 = 5.
  const view lv = p.L_trans ? view{1, p.M} : view{p.K, 1};
  const view rv = p.R_trans ? view{1, p.K} : view{p.N, 1};
  // The byte 0xFF widens to -1 when signed and to 255 when unsigned.
  auto widen = [](uint8_t v, int sign) { return sign ? int32_t(int8_t(v)) : int32_t(v); };

  // Zero points: one copy of the N values on each of 64 NPUs, except MM_TT,
  // which keeps one value per channel.
  std::vector<uint8_t> zp;
  if (!p.is_zp_const) {
    if (p.mm_op == MM_TT) {
      zp.resize(p.N);
      read_tensor(node_idx, zp.data(), p.N, 1, p.zp_addr, 1, nullptr, INT8);
    } else {
      zp.resize(static_cast<size_t>(64) * p.N);
      const uint32_t stride[4] = {0, 0, static_cast<uint32_t>(p.N), 1};
      read_tensor(node_idx, zp.data(), 64, p.N, p.zp_addr, 3, stride, INT8);
    }
  }
  // R minus its zero point does not depend on the row of L, so it is worked out once per (k, n)
  // and reused for all M rows.
  std::vector<int32_t> Rp(KN);  // R' in logical (k, n) order
  for (int k = 0; k < p.K; ++k) {
    for (int n = 0; n < p.N; ++n) {
      const int32_t r =
          widen(p.is_R_const ? static_cast<uint8_t>(p.R_addr) : R[rv.at(k, n)], p.R_sign);
      // The copy to use is that of the NPU holding this element of R, whose channels are k in
      // MM_NN and n in MM_NT. In MM_NN with N = 10, k = 70 and n = 3 use copy 70 % 64 = 6, entry 6
      // * 10 + 3 = 63.
      uint8_t z;
      if (p.is_zp_const)
        z = static_cast<uint8_t>(p.zp_addr);
      else if (p.mm_op == MM_TT)
        z = zp[n];
      else
        z = zp[static_cast<size_t>(p.mm_op == MM_NN ? k % 64 : n % 64) * p.N + n];
      // The zero point is widened with R's sign, not one of its own: r = 5 and z = 0xFE give 5 -
      // (-2) = 7 when signed, 5 - 254 = -249 when unsigned.
      Rp[static_cast<int64_t>(k) * p.N + n] = static_cast<int32_t>(
          static_cast<uint32_t>(r) - static_cast<uint32_t>(widen(z, p.R_sign)));
    }
  }
  for (int i = 0; i < p.M; ++i) {
    for (int n = 0; n < p.N; ++n) {
      // MM_TT stores its result as N x M, the other modes as M x N.
      const int64_t yi =
          p.mm_op == MM_TT ? static_cast<int64_t>(n) * p.M + i : static_cast<int64_t>(i) * p.N + n;
      // The sum runs in unsigned arithmetic so that it wraps modulo 2^32; overflow of a signed int
      // would be undefined behaviour.
      uint32_t acc = static_cast<uint32_t>(y[yi]);
      for (int k = 0; k < p.K; ++k) {
        const int32_t l =
            widen(p.is_L_const ? static_cast<uint8_t>(p.L_addr) : L[lv.at(i, k)], p.L_sign);
        acc +=
            static_cast<uint32_t>(l) * static_cast<uint32_t>(Rp[static_cast<int64_t>(k) * p.N + n]);
      }
      y[yi] = static_cast<int32_t>(acc);
    }
  }
}

// Sums in FP32 on top of the values already in y and leaves them there; narrowing to the result
// precision is the caller's work. Two routes follow, a bulk one through tree_mac and an
// element-by-element one.
void mm2_half_prec(const MM2_PARAM& p, int node_idx, std::vector<float>& y) {
  const int64_t MK = static_cast<int64_t>(p.M) * p.K, KN = static_cast<int64_t>(p.K) * p.N;
  std::vector<uint16_t> L(MK), R(KN);
  if (!p.is_L_const)
    read_tensor(node_idx, L.data(), p.L_trans ? p.K : p.M, p.L_trans ? p.M : p.K, p.L_addr, 0,
                nullptr, p.LR_prec);
  if (!p.is_R_const)
    read_tensor(node_idx, R.data(), p.R_trans ? p.N : p.K, p.R_trans ? p.K : p.N, p.R_addr, 0,
                nullptr, p.LR_prec);
  const view lv = p.L_trans ? view{1, p.M} : view{p.K, 1};
  const view rv = p.R_trans ? view{1, p.K} : view{p.N, 1};
  // The constants are the low 16 bits of the address fields. They are widened even when the
  // operand comes from memory, but are used only under the const flags.
  const float l_const = widen16(static_cast<uint16_t>(p.L_addr), p.LR_prec);
  const float r_const = widen16(static_cast<uint16_t>(p.R_addr), p.LR_prec);
  auto l_at = [&](int i, int k) {
    return p.is_L_const ? l_const : widen16(L[lv.at(i, k)], p.LR_prec);
  };
  auto r_at = [&](int k, int n) {
    return p.is_R_const ? r_const : widen16(R[rv.at(k, n)], p.LR_prec);
  };
  auto y_at = [&](int i, int n) {
    return p.mm_op == MM_TT ? static_cast<int64_t>(n) * p.M + i : static_cast<int64_t>(i) * p.N + n;
  };
  // Empty shapes take the scalar loops below, which then do nothing to the sums: with K = 0 each y
  // is written back as it was read.
  if (!cmodel_scalar_cores() && p.M > 0 && p.N > 0 && p.K > 0) {
    // The same trees one output per lane: operands widened once, L's rows
    // against R's columns in groups of 32, the results column-major.
    const int64_t M = p.M, N = p.N, K = p.K, G = (K + 31) / 32;
    std::vector<float> rows(M * K), cols(N * G * 32, 0.0f), acc(N * M);
    // Each operand read from memory widened in one pass first.
    std::vector<float> wide_l, wide_r;
    if (!p.is_L_const) {
      wide_l.resize(static_cast<size_t>(MK));
      widen_16bit(L.data(), MK, p.LR_prec == BFP16, wide_l.data());
    }
    if (!p.is_R_const) {
      wide_r.resize(static_cast<size_t>(KN));
      widen_16bit(R.data(), KN, p.LR_prec == BFP16, wide_r.data());
    }
    // After this, rows is dense M x K in logical order, so the kernel needs no knowledge of
    // transposition or constants.
    for (int i = 0; i < p.M; ++i)
      for (int k = 0; k < p.K; ++k)
        rows[i * K + k] = p.is_L_const ? l_const : wide_l[static_cast<size_t>(lv.at(i, k))];
    // R is turned so that the K values of one column lie together, starting at n * G * 32.
    for (int k = 0; k < p.K; ++k)
      for (int n = 0; n < p.N; ++n)
        cols[n * G * 32 + k] = p.is_R_const ? r_const : wide_r[static_cast<size_t>(rv.at(k, n))];
    // acc takes the starting values in and brings the results out, with element (i, n) at n * M +
    // i. For MM_TT that is already the order of y.
    for (int i = 0; i < p.M; ++i)
      for (int n = 0; n < p.N; ++n) acc[n * M + i] = y[y_at(i, n)];
    tree_mac(rows.data(), M, cols.data(), N, p.K, 1, acc.data(), true);
    for (int i = 0; i < p.M; ++i)
      for (int n = 0; n < p.N; ++n) y[y_at(i, n)] = acc[n * M + i];
    return;
  }
  float chunk[FLOAT_ADDTREE_MAX_NUM];
  for (int i = 0; i < p.M; ++i) {
    for (int n = 0; n < p.N; ++n) {
      float acc = y[y_at(i, n)];
      // With K = 70 the chunks hold 32, 32 and 6 products. Float addition is not associative, so
      // merging chunks or changing their order can change the result bits.
      for (int k0 = 0; k0 < p.K; k0 += FLOAT_ADDTREE_MAX_NUM) {
        const int len = p.K - k0 < FLOAT_ADDTREE_MAX_NUM ? p.K - k0 : FLOAT_ADDTREE_MAX_NUM;
        // An FP16 product is exact here: two 11-bit significands need at most 22 of the 24 bits a
        // float has.
        for (int t = 0; t < len; ++t) chunk[t] = l_at(i, k0 + t) * r_at(k0 + t, n);
        // The tree's sum first: its default NaN wins over a NaN running value.
        acc = fp32_add_ordered(float_addtree(chunk, len), acc);
      }
      y[y_at(i, n)] = acc;
    }
  }
}

}  // namespace

// Decodes the command, maps its dimensions to M, K and N, runs the 8-bit or half-precision kernel
// on a full result buffer, and writes that buffer back under the lane mask.
extern "C" void atomic_mm2(int node_idx, const uint32_t* cmd) {
  using namespace mm2_f;
  auto f = [cmd](id i) {
    return static_cast<uint32_t>(get_reg_id_val(cmd, bdc_long_reg(kFields[i])));
  };
  MM2_PARAM p;
  // The cases below set only the transposition flags that are 1; the others rely on this clearing.
  std::memset(&p, 0, sizeof(p));
  p.mm_op = static_cast<int>(get_reg_id_val(cmd, bdc_long_reg(bdc_hdr::kFields[bdc_hdr::EU_TYPE])));
  // In each mode dim_a and dim_b are the stored channels and width of the result, which is why the
  // reads and writes of Y below need no case on the mode.
  const int dim_a = static_cast<int>(f(DIM_A)), dim_b = static_cast<int>(f(DIM_B));
  switch (p.mm_op) {
    case MM_NN:
      // K is the width of the stored L here, and comes from DIM_C; the other two modes take it
      // from DIM_D.
      p.M = dim_a, p.K = static_cast<int>(f(DIM_C)), p.N = dim_b;
      break;
    case MM_NT:
      p.M = dim_a, p.K = static_cast<int>(f(DIM_D)), p.N = dim_b, p.R_trans = 1;
      break;
    case MM_TT:
      // L is stored K x M and R is stored N x K, so the N x M result in memory equals stored R
      // times stored L. That is why M and N swap places against the other modes.
      p.M = dim_b, p.K = static_cast<int>(f(DIM_D)), p.N = dim_a, p.L_trans = p.R_trans = 1;
      break;
    default:
      // With asserts disabled an unknown mode is dropped silently, and local memory is left
      // untouched.
      if (get_atomic_cmodel_assert_enable())
        backend_assert_fail("ASSERT", "VUV7106/c_model/src/atomic_mm2.cpp", "atomic_mm2", 740, "0",
                            "wrong mm op");
      return;
  }
  p.is_L_const = f(IS_L_CONST), p.is_R_const = f(IS_R_CONST), p.is_zp_const = f(IS_ZP_CONST);
  p.LR_prec = f(LR_PREC), p.Y_prec = f(Y_PREC);
  p.L_sign = f(L_SIGN), p.R_sign = f(R_SIGN), p.add_result = f(ADD_RESULT);
  p.L_addr = f(L_ADDR), p.R_addr = f(R_ADDR), p.Y_addr = f(Y_ADDR), p.zp_addr = f(ZP_ADDR);
  const uint64_t lane_mask = get_lane_mask(cmd);
  const int64_t count = static_cast<int64_t>(dim_a) * dim_b;

  if (p.LR_prec == INT8) {
    // Without add_result the sums start from these zeros.
    std::vector<int32_t> y(count, 0);
    if (p.add_result) read_tensor(node_idx, y.data(), dim_a, dim_b, p.Y_addr, 0, nullptr, INT32);
    mm2_int8(p, node_idx, y);
    set_local_mem_tensor_data(y.data(), node_idx, 1, dim_a, 1, dim_b, p.Y_addr, 0, nullptr,
                              p.Y_prec, lane_mask, true, false);
    return;
  }
  // Other operand precisions have no product rule of their own: the command
  // does nothing rather than read 32-bit operands as 16-bit halves.
  if (p.LR_prec != FP16 && p.LR_prec != BFP16) return;
  // From here on, a Y_prec other than FP32 is one of the two 16-bit formats, which widen16 and the
  // narrowing below depend on.
  if (p.Y_prec != FP32 && p.Y_prec != FP16 && p.Y_prec != BFP16) return;

  // The sums stay in FP32 whatever Y_prec is, so a 16-bit result is rounded to its own format
  // once, at the end, and not after each chunk.
  std::vector<float> y(count, 0.0f);
  if (p.add_result) {
    // The old result in its own width: a 16-bit result is widened, never
    // read as halves of 32-bit values.
    if (p.Y_prec == FP32) {
      read_tensor(node_idx, y.data(), dim_a, dim_b, p.Y_addr, 0, nullptr, FP32);
    } else {
      std::vector<uint16_t> old(count);
      read_tensor(node_idx, old.data(), dim_a, dim_b, p.Y_addr, 0, nullptr, p.Y_prec);
      for (int64_t e = 0; e < count; ++e) y[e] = widen16(old[e], p.Y_prec);
    }
  }
  mm2_half_prec(p, node_idx, y);
  if (p.Y_prec == FP32) {
    set_local_mem_tensor_data(y.data(), node_idx, 1, dim_a, 1, dim_b, p.Y_addr, 0, nullptr, FP32,
                              lane_mask, true, false);
    return;
  }
  std::vector<uint16_t> out(count);
  // The same switch that picks the route in mm2_half_prec picks bulk or per-element narrowing.
  if (!cmodel_scalar_cores() && p.Y_prec == FP16) {
    narrow_fp16(y.data(), count, out.data());
  } else if (!cmodel_scalar_cores()) {
    narrow_bf16(y.data(), count, out.data());
  } else {
    for (int64_t e = 0; e < count; ++e) {
      fp32 v;
      v.fval = y[e];
      out[e] = p.Y_prec == FP16 ? fp32_to_fp16(v).bits : fp32_to_bf16(v).bits;
    }
  }
  set_local_mem_tensor_data(out.data(), node_idx, 1, dim_a, 1, dim_b, p.Y_addr, 0, nullptr,
                            p.Y_prec, lane_mask, true, false);
}
