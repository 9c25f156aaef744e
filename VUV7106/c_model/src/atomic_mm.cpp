// MM simulator: L (M x K) times R (K x N) with R, Y and the third operand
// split over channels of R_tensor_W columns; float, integer and quantised
// rules of the matrix unit.
#include <cstring>
#include <vector>

#include "backend_assert.h"
#include "bdc_cmd_fields.h"
#include "cmodel_common.h"
#include "cmodel_simulators.h"
#include "mac_kernels.h"

typedef struct {
  // While the command is decoded, M and K are L's rows and columns as stored. atomic_mm swaps them
  // for a transposed L, so the cores see the sizes of the product: M x K times K x N.
  int M, K, N;
  int L_tensor_C, L_tensor_W, R_tensor_C, R_tensor_W;
  int is_L_trans, is_L_const, add_result;
  // Used by the quantised path: lshift scales the old Y before the sum, rshift scales the result
  // down after it.
  int lshift, rshift;
  int LR_prec, Y_prec, opd2_prec;
  int L_sign, R_sign, opd2_sign;
  int has_opd2, opd2_is_const;
  // The constant itself when opd2_is_const is set, otherwise the address the third operand is
  // gathered from.
  uint32_t opd2_const;
  int round_mode;
  int eu_type;
} MM_PARAM;

namespace {

// Copies a matrix from local memory into a dense row-major host buffer; data must have room for
// rows * cols elements of prec. per_channel is the number of columns each channel holds.
void gather_matrix(int node_idx, void* data, int rows, int cols, int per_channel, uint32_t addr,
                   int prec) {
  tensor_info info;
  matrix_tensor_info_generate(rows, cols, per_channel, addr, static_cast<PREC>(prec), &info,
                              nullptr, nullptr);
  gather_data_from_lmem(get_local_mem(node_idx), &info, data, false);
}

// Element idx of a byte buffer of `size`-byte elements, widened by sign.
int64_t load_int(const uint8_t* buf, int64_t idx, int size, bool is_signed) {
  switch (size) {
    case 1:
      return is_signed ? int64_t(int8_t(buf[idx])) : int64_t(buf[idx]);
    case 2: {
      uint16_t v;
      std::memcpy(&v, buf + idx * 2, 2);
      return is_signed ? int64_t(int16_t(v)) : int64_t(v);
    }
    // Any size other than 1 or 2 is read as 4 bytes. memcpy avoids alignment and aliasing trouble
    // in the byte buffer.
    default: {
      uint32_t v;
      std::memcpy(&v, buf + idx * 4, 4);
      return is_signed ? int64_t(int32_t(v)) : int64_t(v);
    }
  }
}

// Keeps the low bits that fit and does not saturate, so a caller that needs clamping does it
// first.
void store_bits(uint8_t* buf, int64_t idx, int size, uint32_t bits) {
  if (size == 1)
    buf[idx] = static_cast<uint8_t>(bits);
  else if (size == 2) {
    const uint16_t h = static_cast<uint16_t>(bits);
    std::memcpy(buf + idx * 2, &h, 2);
  } else
    std::memcpy(buf + idx * 4, &bits, 4);
}

float as_float(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

struct mm_operands {
  // Y is both input and output: the float core finds the old Y here when add_result is set, and
  // overwrites it element by element.
  std::vector<uint8_t> L, R, opd2, Y;
  int l_size, lr_size, y_size, opd2_size;
  // L(i, k) index into L, honouring the stored transpose.
  int64_t l_index(const MM_PARAM& p, int i, int k) const {
    // With M = 2 and K = 3, L(0, 2) is element 4 of a transposed L and element 2 of a plain one.
    return p.is_L_trans ? static_cast<int64_t>(k) * p.M + i : static_cast<int64_t>(i) * p.K + k;
  }
};

// Each output uses two accumulators, a starting from the third operand and b from the old Y or
// zero. Products go to them in turn and the two are added at the end. Float addition is not
// associative, so this order is part of the result and mm_core_fp32 must reproduce it.
void mm_core_fp32_scalar(const MM_PARAM& p, mm_operands& o) {
  for (int i = 0; i < p.M; ++i) {
    for (int j = 0; j < p.N; ++j) {
      const int64_t y = static_cast<int64_t>(i) * p.N + j;
      float a = 0.0f;
      if (p.has_opd2)
        a = as_float(p.opd2_is_const ? p.opd2_const
                                     : static_cast<uint32_t>(load_int(o.opd2.data(), j, 4, false)));
      float b =
          p.add_result ? as_float(static_cast<uint32_t>(load_int(o.Y.data(), y, 4, false))) : 0.0f;
      // Decides which accumulator gets the first product. Without add_result s is 1, so k = 0 goes
      // to b and k = 1 to a; with it s is 2 and the two swap.
      const int s = p.add_result ? 2 : 1;
      for (int k = 0; k < p.K; ++k) {
        const float l =
            as_float(static_cast<uint32_t>(load_int(o.L.data(), o.l_index(p, i, k), 4, false)));
        const float r = as_float(static_cast<uint32_t>(
            load_int(o.R.data(), static_cast<int64_t>(k) * p.N + j, 4, false)));
        const float prod = fp32_mul_ordered(l, r);
        if ((s + k) % 2 == 1)
          b = fp32_add_ordered(b, prod);
        else
          a = fp32_add_ordered(a, prod);
      }
      fp32 out;
      out.fval = fp32_add_ordered(a, b);
      store_bits(o.Y.data(), y, o.y_size, out.bits);
    }
  }
}

// The same products and order, one output per SIMD lane. The output
// element must be the 4-byte slot the scalar core reads B from.
void mm_core_fp32(const MM_PARAM& p, mm_operands& o) {
  // The vector kernel writes whole floats into Y, so another output size takes the scalar core.
  // Empty sizes go there too, where the loops simply do not run.
  if (o.y_size != 4 || p.M <= 0 || p.N <= 0 || cmodel_scalar_cores())
    return mm_core_fp32_scalar(p, o);
  std::vector<float> a_init(p.N, 0.0f);
  if (p.has_opd2)
    for (int j = 0; j < p.N; ++j)
      a_init[j] =
          as_float(p.opd2_is_const ? p.opd2_const
                                   : static_cast<uint32_t>(load_int(o.opd2.data(), j, 4, false)));
  // Rows are L's rows, columns R's columns; outputs Y(i, j) at i * N + j.
  float_mac_job job{};
  job.rows = reinterpret_cast<const float*>(o.L.data());
  job.n_rows = p.M;
  // These strides restate l_index: one row down is 1 element in a transposed L and K in a plain
  // one, and one step in k is M or 1.
  job.row_stride = p.is_L_trans ? 1 : p.K;
  job.row_kstride = p.is_L_trans ? p.M : 1;
  job.cols = reinterpret_cast<const float*>(o.R.data());
  job.n_cols = p.N, job.col_stride = 1, job.col_kstride = p.N;
  job.K = p.K;
  job.a_init = a_init.data();
  job.out = reinterpret_cast<float*>(o.Y.data());
  job.out_col_stride = 1, job.out_row_stride = p.N;
  job.b_from_out = p.add_result != 0;
  // Matches s = 2 in the scalar core: when b starts from the old Y, the first product goes to a.
  job.first_on_a = p.add_result != 0;
  float_mac(job);
}

// Integer product without the old Y. INT8 and INT16 inputs store the plain sum, while INT32 inputs
// go through a per-column shift and saturation.
void mm_core_int(const MM_PARAM& p, mm_operands& o) {
  const bool is_signed = p.L_sign || p.R_sign;
  for (int i = 0; i < p.M; ++i) {
    for (int j = 0; j < p.N; ++j) {
      uint64_t acc = 0;  // wraps; read as signed when either operand is
      for (int k = 0; k < p.K; ++k) {
        const int64_t l = load_int(o.L.data(), o.l_index(p, i, k), o.lr_size, p.L_sign);
        const int64_t r =
            load_int(o.R.data(), static_cast<int64_t>(k) * p.N + j, o.lr_size, p.R_sign);
        // Multiplying as unsigned gives the same low 64 bits as a signed product, while overflow
        // stays defined.
        acc += static_cast<uint64_t>(l) * static_cast<uint64_t>(r);
      }
      const int64_t y = static_cast<int64_t>(i) * p.N + j;
      // For INT8 and INT16 the sum is cut to Y's width, not clamped: 300 stored in one byte
      // becomes 44.
      if (p.LR_prec != INT32) {
        store_bits(o.Y.data(), y, o.y_size, static_cast<uint32_t>(acc));
        continue;
      }
      if (p.has_opd2) {
        // For INT32 the third operand is a shift amount of one byte per output column j.
        const uint8_t byte = p.opd2_is_const ? static_cast<uint8_t>(p.opd2_const) : o.opd2[j];
        const int v = p.opd2_sign ? int(int8_t(byte)) : int(byte);
        // A negative amount shifts right with the command's rounding mode, so a signed 0xFE is a
        // right shift by 2. Otherwise the shift is to the left, taken modulo 64 because C++ leaves
        // a shift of 64 or more undefined.
        if (v < 0)
          acc = is_signed
                    ? static_cast<uint64_t>(RightShiftRound(static_cast<int64_t>(acc), -v,
                                                            static_cast<ROUND_MODE>(p.round_mode)))
                    : right_shift_round_unsigned(acc, -v, static_cast<ROUND_MODE>(p.round_mode));
        else
          acc <<= (v % 64);
      }
      int64_t out;
      if (is_signed) {
        // The sum is clamped to the 32-bit range of its signedness before store_bits narrows it.
        const int64_t s = static_cast<int64_t>(acc);
        out = s < INT32_MIN ? INT32_MIN : (s > INT32_MAX ? INT32_MAX : s);
      } else {
        out = acc > 0xFFFFFFFFull ? 0xFFFFFFFFll : static_cast<int64_t>(acc);
      }
      store_bits(o.Y.data(), y, o.y_size, static_cast<uint32_t>(out));
    }
  }
}

// Quantised rule: start (the scaled old Y) plus the products plus the third operand, then a
// rounding right shift and a clamp to Y's range. The additions wrap at 32 bits.
void mm_wrq(const MM_PARAM& p, mm_operands& o, const std::vector<int32_t>& start) {
  // EU type 3 cuts negative sums to zero below, so its output range is unsigned whatever the
  // operand signs.
  const bool out_signed = p.eu_type == 3 ? false : (p.L_sign || p.R_sign || p.opd2_sign);
  int64_t lo = 0, hi = 255;
  if (p.Y_prec == INT8)
    lo = out_signed ? -128 : 0, hi = out_signed ? 127 : 255;
  else
    lo = out_signed ? -32768 : 0, hi = out_signed ? 32767 : 65535;
  // The wrapping sums of L(i, k) x R(k, j), sums[j * M + i]: vectorised
  // when the operands are bytes, in scalar code otherwise. A sum modulo 2^32
  // does not depend on the order of its terms.
  std::vector<uint32_t> sums(static_cast<size_t>(p.M) * p.N, 0);
  bool summed = false;
  if (o.lr_size == 1 && !cmodel_scalar_cores() && p.M > 0 && p.N > 0) {
    // Packs L row by row with K contiguous, which undoes a stored transpose. The bytes stay raw,
    // and int8_mac is told their sign separately.
    std::vector<uint8_t> rows(static_cast<size_t>(p.M) * p.K);
    for (int i = 0; i < p.M; ++i)
      for (int k = 0; k < p.K; ++k)
        rows[static_cast<size_t>(i) * p.K + k] = o.L[o.l_index(p, i, k)];
    // Packs R column by column so that k runs contiguously, with the sign already applied by the
    // widening.
    std::vector<int32_t> cols(static_cast<size_t>(p.N) * p.K);
    for (int k = 0; k < p.K; ++k)
      for (int j = 0; j < p.N; ++j)
        cols[static_cast<size_t>(j) * p.K + k] = static_cast<int32_t>(
            load_int(o.R.data(), static_cast<int64_t>(k) * p.N + j, 1, p.R_sign));
    // A false return sends the work to the scalar loop, which assigns each sum outright, so
    // nothing int8_mac left behind counts.
    summed = int8_mac(rows.data(), p.M, p.L_sign, cols.data(), p.N, p.K, sums.data());
  }
  if (!summed)
    for (int i = 0; i < p.M; ++i)
      for (int j = 0; j < p.N; ++j) {
        uint32_t acc = 0;
        for (int k = 0; k < p.K; ++k) {
          const int64_t l = load_int(o.L.data(), o.l_index(p, i, k), 1, p.L_sign);
          const int64_t r = load_int(o.R.data(), static_cast<int64_t>(k) * p.N + j, 1, p.R_sign);
          acc += static_cast<uint32_t>(l * r);
        }
        sums[static_cast<size_t>(j) * p.M + i] = acc;
      }
  for (int i = 0; i < p.M; ++i) {
    for (int j = 0; j < p.N; ++j) {
      const int64_t y = static_cast<int64_t>(i) * p.N + j;
      // The two arrays are laid out differently: start is row-major like Y, sums is grouped by
      // column. With M = 2 and N = 3, output (1, 2) reads start[5] and sums[5], but (0, 2) reads
      // start[2] and sums[4].
      uint32_t acc = static_cast<uint32_t>(start[y]) + sums[static_cast<size_t>(j) * p.M + i];
      if (p.has_opd2) {
        const uint16_t b = p.opd2_is_const
                               ? static_cast<uint16_t>(p.opd2_const)
                               : static_cast<uint16_t>(load_int(o.opd2.data(), j, 2, false));
        acc += static_cast<uint32_t>(p.opd2_sign ? int32_t(int16_t(b)) : int32_t(b));
      }
      int32_t v = static_cast<int32_t>(acc);
      // Comes before the shift, so a negative sum gives exactly 0.
      if (p.eu_type == 3 && v < 0) v = 0;
      if (p.rshift > 0) {
        // Shifts by all but one bit, then adds 1 and shifts the last bit, which rounds halves
        // upward: with rshift 1, 5 becomes 3 and -5 becomes -2. The count wraps at 32, so rshift
        // 33 acts like 1.
        const int32_t shifted = v >> ((p.rshift - 1) & 31);
        v = static_cast<int32_t>(static_cast<uint32_t>(shifted) + 1u) >> 1;
      }
      // For a signed INT8 output, 300 is stored as 127.
      const int64_t c = v < lo ? lo : (v > hi ? hi : v);
      store_bits(o.Y.data(), y, o.y_size, static_cast<uint32_t>(c));
    }
  }
}

}  // namespace

// Decodes the command, gathers L, R and the third operand into host buffers, runs the core that
// fits EU type and precision, and scatters Y under the lane mask. Local memory is written after
// all reading is done, so Y may overlap an operand.
extern "C" void atomic_mm(int node_idx, const uint32_t* cmd) {
  using namespace mm_f;
  auto f = [cmd](id i) {
    return static_cast<uint32_t>(get_reg_id_val(cmd, bdc_long_reg(kFields[i])));
  };
  MM_PARAM p;
  std::memset(&p, 0, sizeof(p));
  p.eu_type =
      static_cast<int>(get_reg_id_val(cmd, bdc_long_reg(bdc_hdr::kFields[bdc_hdr::EU_TYPE])));
  p.L_tensor_C = static_cast<int>(f(L_TENSOR_C));
  p.L_tensor_W = static_cast<int>(f(L_TENSOR_W));
  p.R_tensor_C = static_cast<int>(f(R_TENSOR_C));
  p.R_tensor_W = static_cast<int>(f(R_TENSOR_W));
  // All channels but the last hold L_tensor_W columns: 3 channels of 16 with a last width of 5
  // give K = 37. For a transposed L this is the stored column count, which becomes M after the
  // swap.
  p.K = (p.L_tensor_C - 1) * p.L_tensor_W + static_cast<int>(f(L_LAST_W));
  p.M = static_cast<int>(f(L_ROW_OR_COL));
  p.N = p.R_tensor_C * p.R_tensor_W;
  p.is_L_trans = f(IS_L_TRANS), p.is_L_const = f(IS_L_CONST), p.add_result = f(ADD_RESULT);
  const uint32_t shifts = f(SHIFTS);
  // Two byte-wide counts share the field: 0x0803 means lshift 3 and rshift 8.
  p.lshift = shifts & 0xFF, p.rshift = (shifts >> 8) & 0xFF;
  p.LR_prec = f(LR_PREC), p.Y_prec = f(Y_PREC);
  p.L_sign = f(L_SIGN), p.R_sign = f(R_SIGN), p.opd2_sign = f(OPD2_SIGN);
  p.opd2_is_const = f(OPD2_IS_CONST), p.opd2_const = f(OPD2_ADDR);
  // The low three bits of the stride field carry the rounding mode.
  p.round_mode = f(OPD2_N_STRIDE) & 7;
  const bool quant = p.eu_type == 2 || p.eu_type == 3;
  // The third operand changes its role with the mode: a 16-bit addend when quantised, an 8-bit
  // shift for INT32, a float addend otherwise. INT8 and INT16 without quantisation have none.
  p.opd2_prec = quant ? INT16 : (p.LR_prec == INT32 ? INT8 : FP32);
  p.has_opd2 = quant || p.LR_prec == FP32 || p.LR_prec == INT32;
  const uint32_t L_addr = f(L_ADDR), R_addr = f(R_ADDR), Y_addr = f(Y_ADDR);
  // A command whose sizes cannot describe a matrix view has nothing to read.
  QY_CHECK_ALWAYS(p.L_tensor_W > 0 && p.R_tensor_W > 0 && p.K >= 0,
                  "MM with L_tensor_W %d, R_tensor_W %d, K %d", p.L_tensor_W, p.R_tensor_W, p.K);

  // The operand copies keep their storage from command to command: fresh
  // vectors of their sizes would be new pages on every command. Each is
  // zero-filled to its size before use, as a fresh one would be.
  thread_local mm_operands t_operands;
  mm_operands& o = t_operands;
  o.lr_size = get_bytesize(static_cast<PREC>(p.LR_prec));
  o.y_size = get_bytesize(static_cast<PREC>(p.Y_prec));
  o.opd2_size = get_bytesize(static_cast<PREC>(p.opd2_prec));
  if (o.lr_size == 0 || o.y_size == 0) return;  // unknown precision: nothing is defined

  // L as stored: M rows of K, or the transpose (then the roles swap).
  const int stored_rows = p.M, stored_cols = p.K;
  o.L.assign(static_cast<size_t>(stored_rows) * stored_cols * o.lr_size, 0);
  if (p.is_L_const) {
    // For a constant L the address field is the value, repeated in each element at the operand
    // width.
    for (int64_t e = 0; e < static_cast<int64_t>(stored_rows) * stored_cols; ++e)
      store_bits(o.L.data(), e, o.lr_size, L_addr);
  } else {
    gather_matrix(node_idx, o.L.data(), stored_rows, stored_cols, p.L_tensor_W, L_addr, p.LR_prec);
  }
  // Must come after L is gathered with its stored shape and before R, Y and the third operand are
  // sized by the logical M and K.
  if (p.is_L_trans) std::swap(p.M, p.K);

  o.R.assign(static_cast<size_t>(p.K) * p.N * o.lr_size, 0);
  gather_matrix(node_idx, o.R.data(), p.K, p.N, p.R_tensor_W, R_addr, p.LR_prec);
  if (p.has_opd2 && !p.opd2_is_const) {
    o.opd2.assign(static_cast<size_t>(p.N) * o.opd2_size, 0);
    gather_matrix(node_idx, o.opd2.data(), 1, p.N, p.R_tensor_W, p.opd2_const, p.opd2_prec);
  } else {
    o.opd2.clear();  // nothing of an earlier command's third operand is read
  }
  // Sized at 4 bytes an element whatever Y_prec is, because the float core may read an old FP32 Y
  // from it. Narrower results fill just the front.
  o.Y.assign(static_cast<size_t>(p.M) * p.N * 4, 0);

  if (!quant) {
    if (p.LR_prec == FP32) {
      if (p.add_result) gather_matrix(node_idx, o.Y.data(), p.M, p.N, p.R_tensor_W, Y_addr, FP32);
      mm_core_fp32(p, o);
    } else if (p.LR_prec == INT8 || p.LR_prec == INT16 || p.LR_prec == INT32) {
      mm_core_int(p, o);
    }  // FP16 and BFP16 have no EU-type-1 rule: Y is written as zeros
  } else {
    std::vector<int32_t> start(static_cast<size_t>(p.M) * p.N, 0);
    if (p.add_result) {
      std::vector<uint8_t> old(static_cast<size_t>(p.M) * p.N * 2);
      // The old Y is read as 16-bit elements whatever Y_prec is.
      gather_matrix(node_idx, old.data(), p.M, p.N, p.R_tensor_W, Y_addr, INT16);
      const bool sign = p.L_sign || p.R_sign || p.opd2_sign;
      const int s = p.lshift % 64;
      for (size_t e = 0; e < start.size(); ++e) {
        const int64_t v = load_int(old.data(), static_cast<int64_t>(e), 2, sign);
        // v x 2^s in 64-bit (wrapping) arithmetic, then clamped to int32.
        const int64_t scaled = static_cast<int64_t>(static_cast<uint64_t>(v) << s);
        start[e] = scaled < INT32_MIN
                       ? INT32_MIN
                       : (scaled > INT32_MAX ? INT32_MAX : static_cast<int32_t>(scaled));
      }
    }
    mm_wrq(p, o, start);
  }

  tensor_info info;
  matrix_tensor_info_generate(p.M, p.N, p.R_tensor_W, Y_addr, static_cast<PREC>(p.Y_prec), &info,
                              nullptr, nullptr);
  scatter_data_to_lmem(get_local_mem(node_idx), &info, o.Y.data(), get_lane_mask(cmd), true, false);
}
