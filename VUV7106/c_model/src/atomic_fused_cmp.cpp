// Fused compare-select simulator. Float comparisons go through an
// order-preserving integer key of the bit pattern: they compare exact values
// whatever the thread's denormal mode, and NaN follows the chip's own rules.
#include <cstring>
#include <type_traits>

#include "bdc_cmd_fields.h"
#include "bdc_op_codes.h"
#include "cmodel_common.h"
#include "cmodel_host_array.h"
#include "cmodel_simulators.h"
#include "tensor_arithmetic_core.h"

namespace {

// The order carries meaning. fused_cmp_core tests CM_I8 to CM_F32 as one range, so CM_NONE must
// stay outside it. The values also serve as the template argument kT, where a negative number
// means a type known only at run time, so none of them may be negative.
enum CM_DTYPE { CM_I8, CM_U8, CM_I16, CM_U16, CM_I32, CM_U32, CM_F16, CM_BF16, CM_F32, CM_NONE };

struct fused_cmp_param {
  // Elements in the whole N x C x H x W block, which every buffer is walked by.
  uint64_t count;
  // Indexed in the order A, B, C, D, as value is.
  int is_const[4];
  // Filled from the operand's address field in either case, so it is a literal only where is_const
  // is set.
  uint32_t value[4];  // a constant operand's word
  int A_short_str, B_short_str, AB_dtype, CD_dtype, sign, op;
};

bool is_float(int t) { return t == CM_F16 || t == CM_BF16 || t == CM_F32; }

// The 16-bit types drop the upper half of the word, so whatever a constant or a load left there
// cannot change a comparison.
uint32_t pattern(DataUnion v, int t) { return t == CM_F32 ? v.u32 : v.u32 & 0xFFFFu; }

// NaN means an exponent field of all ones with a nonzero fraction: F16 0x7C00 is infinity and
// gives false, 0x7C01 gives true. A type that is not a float would fall through to the F32 test,
// so callers check is_float first.
bool is_nan(DataUnion v, int t) {
  const uint32_t b = pattern(v, t);
  if (t == CM_F16) return (b & 0x7C00u) == 0x7C00u && (b & 0x3FFu) != 0;
  if (t == CM_BF16) return (b & 0x7F80u) == 0x7F80u && (b & 0x7Fu) != 0;
  return (b & 0x7F800000u) == 0x7F800000u && (b & 0x7FFFFFu) != 0;
}

// Sign-magnitude to a signed order; both zeros map to 0.
int64_t float_key(DataUnion v, int t) {
  // For finite values and infinities a larger magnitude pattern is a larger number, so negating it
  // for negative values gives an integer with the same order. F16 0x3C00 (1.0) maps to 15360,
  // 0xBC00 (-1.0) to -15360, and 0x8000 to 0. Subnormals keep their own keys. NaN must be excluded
  // before the key is taken, because it would rank beyond infinity.
  const uint32_t b = pattern(v, t);
  const uint32_t sign_bit = t == CM_F32 ? 0x80000000u : 0x8000u;
  const int64_t mag = b & (sign_bit - 1u);
  return (b & sign_bit) ? -mag : mag;
}

// int64_t holds the full range of both CM_I32 and CM_U32, so one signed comparison serves every
// integer type. The low byte 0xFF becomes -1 as CM_I8 and 255 as CM_U8.
int64_t int_value(DataUnion v, int t) {
  switch (t) {
    case CM_I8:
      return static_cast<int8_t>(v.u32);
    case CM_U8:
      return v.u32 & 0xFFu;
    case CM_I16:
      return static_cast<int16_t>(v.u32);
    case CM_U16:
      return v.u32 & 0xFFFFu;
    case CM_I32:
      return v.i32;
    default:
      return v.u32;
  }
}

// Any NaN makes this false, so the caller takes the B or D side.
bool ab_gt(DataUnion a, DataUnion b, int t) {
  if (t == CM_NONE) return false;
  if (!is_float(t)) return int_value(a, t) > int_value(b, t);
  if (is_nan(a, t) || is_nan(b, t)) return false;
  return float_key(a, t) > float_key(b, t);
}

// This is not the mirror of ab_gt once a NaN is involved.
bool ab_lt(DataUnion a, DataUnion b, int t) {
  if (t == CM_NONE) return false;
  if (!is_float(t)) return int_value(a, t) < int_value(b, t);
  // With a NaN on either side, less-than holds whenever the bits differ, whichever operand the NaN
  // is: (NaN, 1.0) and (1.0, NaN) are both true. Two NaNs with the same bits give false here and
  // true in ab_eq.
  if (is_nan(a, t) || is_nan(b, t)) return pattern(a, t) != pattern(b, t);
  return float_key(a, t) < float_key(b, t);
}

bool ab_eq(DataUnion a, DataUnion b, int t) {
  if (t == CM_NONE) return false;
  if (!is_float(t)) return int_value(a, t) == int_value(b, t);
  // A NaN equals another operand of identical bits, unlike the IEEE rule. Ordinary values go
  // through the key instead, which is what makes +0 and -0 equal.
  if (is_nan(a, t) || is_nan(b, t)) return pattern(a, t) == pattern(b, t);
  return float_key(a, t) == float_key(b, t);
}

// The maximum and minimum of BF16 and FP32 see a zero exponent field as the
// zero of its sign.
DataUnion flush(DataUnion v, int t) {
  // F16 passes through unchanged, subnormals included. For BF16, 0x8012 has a zero exponent field
  // and becomes 0x8000, while 0x0080, the smallest normal, is kept.
  if (t == CM_BF16 && (v.u32 & 0x7F80u) == 0) v.u32 &= 0x8000u;
  if (t == CM_F32 && (v.u32 & 0x7F800000u) == 0) v.u32 &= 0x80000000u;
  return v;
}

DataUnion du(uint32_t bits) {
  DataUnion d;
  d.u32 = bits;
  return d;
}

// ar_store's little-endian bytes in one store of the width (constant in the
// fixed loops).
inline void put(void* base, uint64_t i, int bytes, uint32_t v) {
  // The index i counts elements, not bytes. Going through memcpy puts no alignment demand on base,
  // and the 2-byte case keeps the low half of v.
  uint8_t* b = static_cast<uint8_t*>(base);
  if (bytes == 4) {
    std::memcpy(b + 4 * i, &v, 4);
  } else if (bytes == 2) {
    const uint16_t h = static_cast<uint16_t>(v);
    std::memcpy(b + 2 * i, &h, 2);
  } else {
    ar_store(base, i, bytes, v);
  }
}

// The element loop with the type, the op and C's and D's bytes fixed at
// compile time (kT, kOp, kCd), so that no element decodes them; kT < 0,
// kOp < 0 and kCd == 0 read them from p.
template <int kT, int kOp, int kCd>
void cmp_loop(const void* A, const void* B, const void* C, const void* D, void* R0, void* R1,
              const fused_cmp_param& p, int t_run, int ab_run, int cd_run) {
  const int cd = kCd ? kCd : cd_run;
  const int t = kT >= 0 ? kT : t_run;
  // With a fixed type the width follows from kT and ab_run is ignored, which is why cmp_by_op can
  // pass 0 for it. With kT at -1 none of the tests match and ab_run is used.
  const int ab = (kT == CM_F32 || kT == CM_I32 || kT == CM_U32)                    ? 4
                 : (kT == CM_F16 || kT == CM_BF16 || kT == CM_I16 || kT == CM_U16) ? 2
                 : (kT == CM_I8 || kT == CM_U8)                                    ? 1
                                                                                   : ab_run;
  const int op = kOp >= 0 ? kOp : p.op;
  for (uint64_t i = 0; i < p.count; ++i) {
    const DataUnion a = du(ar_load(A, i, ab)), b = du(ar_load(B, i, ab));
    // C and D are carried as raw bits and never interpreted, so just their width matters and a NaN
    // payload survives the selection.
    const uint32_t c = ar_load(C, i, cd), d = ar_load(D, i, cd);
    // The flushed copies feed R0's maximum or minimum alone; the choice between C and D uses the
    // unflushed a and b. For BF16 a = 0x0001 and b = 0x0000, R0 receives 0, yet ab_gt(a, b) still
    // holds and R1 receives C.
    const DataUnion fa = flush(a, t), fb = flush(b, t);
    switch (op) {
      case CMP_MAX_GT_SEL:
        // A tie or a NaN picks B's value, since ab_gt is false for both. The maximum of +0 and -0
        // is therefore whichever zero B holds. A missing type writes 0.
        put(R0, i, ab, t == CM_NONE ? 0 : (ab_gt(fa, fb, t) ? fa : fb).u32);
        put(R1, i, cd, ab_gt(a, b, t) ? c : d);
        break;
      case CMP_MIN_LT_SEL:
        // A NaN paired with different bits picks A's value: (1.0, NaN) gives 1.0 and (NaN, 1.0)
        // gives the NaN. Equal keys pick B.
        put(R0, i, ab, t == CM_NONE ? 0 : (ab_lt(fa, fb, t) ? fa : fb).u32);
        put(R1, i, cd, ab_lt(a, b, t) ? c : d);
        break;
      case CMP_GT_SEL:
        // In the three select-only ops R0 has the width of C and D, and R1 is left untouched.
        put(R0, i, cd, ab_gt(a, b, t) ? c : d);
        break;
      case CMP_EQ_SEL:
        put(R0, i, cd, ab_eq(a, b, t) ? c : d);
        break;
      case CMP_LT_SEL:
        put(R0, i, cd, ab_lt(a, b, t) ? c : d);
        break;
      default:
        break;  // the encoder admits 22-26 only
    }
  }
}

// Turns the run-time op into a template argument, so the switch inside cmp_loop is settled at
// compile time. An op outside the five cases leaves both result buffers as they were.
template <int kT, int kCd>
void cmp_by_op(const void* A, const void* B, const void* C, const void* D, void* R0, void* R1,
               const fused_cmp_param& p) {
  switch (p.op) {
    case CMP_MAX_GT_SEL:
      return cmp_loop<kT, CMP_MAX_GT_SEL, kCd>(A, B, C, D, R0, R1, p, kT, 0, kCd);
    case CMP_MIN_LT_SEL:
      return cmp_loop<kT, CMP_MIN_LT_SEL, kCd>(A, B, C, D, R0, R1, p, kT, 0, kCd);
    case CMP_GT_SEL:
      return cmp_loop<kT, CMP_GT_SEL, kCd>(A, B, C, D, R0, R1, p, kT, 0, kCd);
    case CMP_EQ_SEL:
      return cmp_loop<kT, CMP_EQ_SEL, kCd>(A, B, C, D, R0, R1, p, kT, 0, kCd);
    case CMP_LT_SEL:
      return cmp_loop<kT, CMP_LT_SEL, kCd>(A, B, C, D, R0, R1, p, kT, 0, kCd);
    default:
      break;  // the encoder admits 22-26 only
  }
}

void fused_cmp_core(const void* A, const void* B, const void* C, const void* D, void* R0, void* R1,
                    const fused_cmp_param& p) {
  const int t = get_dtype(static_cast<PREC>(p.AB_dtype), p.sign);
  // A precision that reports size 0 is treated as 4 bytes. atomic_fused_cmp applies the same rule
  // when it fills constants; the two must agree, or elements would be read at another stride than
  // they were written.
  const int ab =
      get_bytesize(static_cast<PREC>(p.AB_dtype)) ? get_bytesize(static_cast<PREC>(p.AB_dtype)) : 4;
  const int cd =
      get_bytesize(static_cast<PREC>(p.CD_dtype)) ? get_bytesize(static_cast<PREC>(p.CD_dtype)) : 4;
  // Every type of A and B is fixed per command; only a missing one takes
  // the general loop.
  if (t >= CM_I8 && t <= CM_F32 && (cd == 1 || cd == 2 || cd == 4)) {
    // The type arrives as a std::integral_constant object, so its value can be read from the
    // parameter's type and used as a template argument, which an ordinary int parameter would not
    // allow.
    auto by_cd = [&](auto type) {
      constexpr int kT = decltype(type)::value;
      if (cd == 1) return cmp_by_op<kT, 1>(A, B, C, D, R0, R1, p);
      if (cd == 2) return cmp_by_op<kT, 2>(A, B, C, D, R0, R1, p);
      return cmp_by_op<kT, 4>(A, B, C, D, R0, R1, p);
    };
    switch (t) {
// Each case returns, so the general loop below is not run a second time over the results.
#define QY_CMP_TYPE(type) \
  case type:              \
    return by_cd(std::integral_constant<int, type>{});
      QY_CMP_TYPE(CM_I8)
      QY_CMP_TYPE(CM_U8)
      QY_CMP_TYPE(CM_I16)
      QY_CMP_TYPE(CM_U16)
      QY_CMP_TYPE(CM_I32)
      QY_CMP_TYPE(CM_U32)
      QY_CMP_TYPE(CM_F16)
      QY_CMP_TYPE(CM_BF16)
      QY_CMP_TYPE(CM_F32)
#undef QY_CMP_TYPE
      default:
        break;
    }
  }
  // The arguments -1, -1 and 0 make the loop take type, op and widths from its run-time
  // parameters.
  cmp_loop<-1, -1, 0>(A, B, C, D, R0, R1, p, t, ab, cd);
}

// A constant operand's word in every element, at its width (ar_store's bytes).
void fill_words(void* dst, uint64_t count, int bytes, uint32_t v) {
  uint8_t* d = static_cast<uint8_t*>(dst);
  if (bytes == 1) {
    std::memset(d, static_cast<int>(v & 0xFFu), count);
  } else if (bytes == 2) {
    const uint16_t h = static_cast<uint16_t>(v);
    for (uint64_t i = 0; i < count; ++i) std::memcpy(d + 2 * i, &h, 2);
  } else {
    for (uint64_t i = 0; i < count; ++i) std::memcpy(d + 4 * i, &v, 4);
  }
}

}  // namespace

// Decodes one command, copies all four operands into host arrays, computes, then writes the
// results back under the lane mask. As local memory is written after every operand has been read,
// an output that overlaps an input does not disturb the values computed.
extern "C" void atomic_fused_cmp(int node_idx, const uint32_t* cmd) {
  using namespace cmp_f;
  auto fld = [cmd](id f) {
    return static_cast<uint32_t>(get_reg_id_val(cmd, bdc_long_reg(kFields[f])));
  };
  fused_cmp_param p{};
  p.op = static_cast<int>(get_reg_id_val(cmd, bdc_long_reg(bdc_hdr::kFields[bdc_hdr::EU_TYPE])));
  const uint32_t addr[4] = {fld(A_ADDR), fld(B_ADDR), fld(C_ADDR), fld(D_ADDR)};
  const uint32_t r0_addr = fld(R0_ADDR), r1_addr = fld(R1_ADDR);
  // The qualified names are needed: inside its own initializer a plain N would mean the int being
  // declared, not the field.
  const int N = static_cast<int>(fld(cmp_f::N)), C = static_cast<int>(fld(cmp_f::C)),
            H = static_cast<int>(fld(cmp_f::H)), W = static_cast<int>(fld(cmp_f::W));
  // Widening the first factor makes the whole product 64-bit.
  p.count = static_cast<uint64_t>(N) * C * H * W;
  const id const_fields[4] = {A_IS_CONST, B_IS_CONST, C_IS_CONST, D_IS_CONST};
  for (int k = 0; k < 4; ++k)
    p.is_const[k] = static_cast<int>(fld(const_fields[k])), p.value[k] = addr[k];
  p.AB_dtype = static_cast<int>(fld(AB_DTYPE));
  p.CD_dtype = static_cast<int>(fld(CD_DTYPE));
  p.sign = static_cast<int>(fld(SIGN));
  p.A_short_str = static_cast<int>(fld(A_SHORT_STR));
  p.B_short_str = static_cast<int>(fld(B_SHORT_STR));
  const uint64_t lane_mask = get_lane_mask(cmd);
  local_mem* mem = get_local_mem(node_idx);

  host_array opd[4] = {host_array(p.count), host_array(p.count), host_array(p.count),
                       host_array(p.count)};
  host_array r0(p.count), r1(p.count);
  const int prec[4] = {p.AB_dtype, p.AB_dtype, p.CD_dtype, p.CD_dtype};
  const int layout[4] = {p.A_short_str, p.B_short_str, 0, 0};
  static const uint32_t kZeroStride[4] = {0, 0, 0, 0};  // one value per lane
  for (int k = 0; k < 4; ++k) {
    const int bytes =
        get_bytesize(static_cast<PREC>(prec[k])) ? get_bytesize(static_cast<PREC>(prec[k])) : 4;
    // For a constant the address field is the value itself, and local memory is not read.
    if (p.is_const[k]) {
      fill_words(opd[k].data, p.count, bytes, p.value[k]);
      continue;
    }
    tensor_info info;
    tensor_info_generate(N, C, H, W, addr[k], layout[k], layout[k] == 3 ? kZeroStride : nullptr,
                         static_cast<PREC>(prec[k]), &info);
    gather_data_from_lmem(mem, &info, opd[k].data, false);
  }
  fused_cmp_core(opd[0].data, opd[1].data, opd[2].data, opd[3].data, r0.data, r1.data, p);

  // The maximum and minimum ops return a value of A and B's precision in R0 and the selected C or
  // D in R1. The others return the selection in R0. This must match the widths cmp_loop stores
  // with.
  const bool two = p.op == CMP_MAX_GT_SEL || p.op == CMP_MIN_LT_SEL;
  tensor_info info;
  tensor_info_generate(N, C, H, W, r0_addr, 0, nullptr,
                       static_cast<PREC>(two ? p.AB_dtype : p.CD_dtype), &info);
  scatter_data_to_lmem(mem, &info, r0.data, lane_mask, true, false);
  // R1 is written after R0, so it prevails where the two overlap. For the select-only ops the R1
  // address is ignored.
  if (two) {
    tensor_info_generate(N, C, H, W, r1_addr, 0, nullptr, static_cast<PREC>(p.CD_dtype), &info);
    scatter_data_to_lmem(mem, &info, r1.data, lane_mask, true, false);
  }
}
