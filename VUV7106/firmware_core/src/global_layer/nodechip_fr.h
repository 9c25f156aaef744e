// Arithmetic of the BLS12-381 scalar field for the column-hash kernels, on the
// tensor engine. An element is sixteen 16-bit limbs; in local memory every lane
// holds W elements of a vector as 16 limb planes of P = ALIGN64(2 W) bytes
// (limb 0 first), and n vectors follow each other at 16-plane steps. Limb
// products go to 32-bit accumulators whose halves are read back through
// 16-bit views of element step 2: the low half is the limb, the high half the
// carry (unsigned) or the borrow (signed, 0 or -1).
//
// Every function only emits commands; none reads or writes data itself.
// Shapes are n x lanes x 1 x W; lanes is all of them unless a short last
// block of a kernel names fewer.
// Operands must be below r (canonical or Montgomery form); other values give
// results that are not reduced, without a message.
//
// Work areas, given by the caller in local memory:
//   T  product area, 16 planes per vector (the sum of an addition)
//   M  accumulator area, two runs of n accumulators of Q = ALIGN64(4 W) bytes
//   C  single planes: n for the 17th limb, then n carry planes (first family)
//   B  single planes: n for the reduction factor, the borrow and the mask
// The result R may be X or Y; it must not be T, M, C or B.
//
// Two families: the functions without suffix copy every carry into the carry
// plane and pass the borrow as (high half AND 1); the _v2.._v4 ones read the
// other accumulator's high half directly. Both give the same values.
#ifndef NODECHIP_FR_H_
#define NODECHIP_FR_H_

#include <stdint.h>

#include "backend_assert.h"
#include "column_hash_tables.h"
#include "tpu_kernel.h"

namespace nodechip_fr {

inline uint32_t align64(uint32_t v) { return (v + 63u) & ~63u; }

// One operation's geometry: n vectors of W elements on each of the first
// `lanes` lanes (a short last block leaves the other lanes alone).
struct geom {
  int n, W, lanes;
  uint32_t P, Q;
  geom(int n_, int W_, int lanes_)
      : n(n_),
        W(W_),
        lanes(lanes_),
        P(align64(2u * static_cast<uint32_t>(W_))),
        Q(align64(4u * static_cast<uint32_t>(W_))) {}
  dim4 shape(int h = 1) const { return dim4{n, lanes, h, W}; }
  int p2() const { return static_cast<int>(P / 2); }
  int q2() const { return static_cast<int>(Q / 2); }
  // Limb planes of a vector area (16-bit elements); h steps over limbs.
  dim4 vec() const { return dim4{8 * static_cast<int>(P), 0, p2(), 1}; }
  // One plane per vector.
  dim4 plane() const { return dim4{p2(), 0, 0, 1}; }
  dim4 acc() const { return dim4{static_cast<int>(Q / 4), 0, 0, 1}; }
  // Low or high halves of the accumulators as 16-bit values.
  dim4 half() const { return dim4{q2(), 0, 0, 2}; }
};

// The second operand of a product or a sum: limb k of element w of vector i
// is at addr + k * limb_step + the stride's steps; imm instead gives the limbs
// of one constant for every element.
struct operand {
  uint32_t addr;
  uint32_t limb_step;
  dim4 stride;
  const uint16_t* imm;
};

inline operand vector_opd(uint32_t addr, const geom& g) { return {addr, g.P, g.vec(), nullptr}; }
// A row of element-major constants copied to every lane: one per vector.
inline operand table_opd(uint32_t row) { return {row, 2, dim4{16, 0, 0, 0}, nullptr}; }
// One vector read again for every one of the n.
inline operand repeated_opd(uint32_t addr, const geom& g) {
  return {addr, g.P, dim4{0, 0, g.p2(), 1}, nullptr};
}
inline operand imm_opd(const uint16_t* limbs) { return {0, 0, dim4{0, 0, 0, 0}, limbs}; }

constexpr ROUND_MODE kRm = RM_HALF_TO_EVEN;  // no shift: the mode is never used

// ---- single commands (no shift, no saturation: results wrap) ----

inline void mul_limb(uint32_t acc, uint32_t x, const dim4& xs, const operand& y, int k,
                     const geom& g) {
  const dim4 sh = g.shape(), as = g.acc();
  if (y.imm != nullptr)
    tpu_bdc_int_mul_C(acc, x, scalar32_t{y.imm[k]}, &sh, &as, &xs, DT_UINT32, DT_UINT16, DT_UINT16,
                      0, kRm, false);
  else
    tpu_bdc_int_mul(acc, x, y.addr + static_cast<uint32_t>(k) * y.limb_step, &sh, &as, &xs,
                    &y.stride, DT_UINT32, DT_UINT16, DT_UINT16, 0, kRm, false);
}

// acc (u32) = a + b with b a 16-bit view (a: u32 accumulator or u16 view).
inline void add_u32(uint32_t acc, uint32_t a, const dim4& as, data_type_t at, uint32_t b,
                    const dim4& bs, const geom& g) {
  const dim4 sh = g.shape(), ds = g.acc();
  tpu_bdc_int_add(acc, a, b, &sh, &ds, &as, &bs, DT_UINT32, at, DT_UINT16, 0, kRm, false);
}

inline void copy16(uint32_t dst, const dim4& ds, uint32_t src, const dim4& ss, const geom& g,
                   int h = 1) {
  const dim4 sh = g.shape(h);
  tpu_bdc_cpy(dst, src, &sh, &ds, &ss, DT_UINT16);
}

// Accumulator i of run `run` (two runs alternate in the second family).
inline uint32_t acc_of(uint32_t M, int run, const geom& g) {
  return M + static_cast<uint32_t>(run * g.n) * g.Q;
}
inline uint32_t limb(uint32_t v, int j, const geom& g) {
  return v + static_cast<uint32_t>(j) * g.P;
}
inline uint32_t carry_planes(uint32_t C, const geom& g) {
  return C + static_cast<uint32_t>(g.n) * g.P;
}

// ---- limb-level steps ----

// One multiply row: T = (k == 0 ? 0 : T) + X * y_k, 17 limbs (T_16 in C).
// v2: the carry is the other accumulator's high half; else the carry plane.
inline void mul_row(uint32_t T, uint32_t X, const dim4& xs, const operand& y, int k, uint32_t M,
                    uint32_t C, bool v2, const geom& g) {
  const uint32_t cp = carry_planes(C, g);
  uint32_t prev = 0;
  for (int j = 0; j < 16; ++j) {
    const uint32_t a = acc_of(M, v2 ? (j & 1) : 0, g);
    mul_limb(a, limb(X, j, g), xs, y, k, g);
    if (k > 0) add_u32(a, a, g.acc(), DT_UINT32, limb(T, j, g), g.vec(), g);
    if (j > 0) {
      if (v2)
        add_u32(a, a, g.acc(), DT_UINT32, prev + 2, g.half(), g);
      else
        add_u32(a, a, g.acc(), DT_UINT32, cp, g.plane(), g);
    }
    copy16(limb(T, j, g), g.vec(), a, g.half(), g);
    if (!v2) copy16(cp, g.plane(), a + 2, g.half(), g);
    prev = a;
  }
  const uint32_t carry = v2 ? prev + 2 : cp;
  const dim4 carry_s = v2 ? g.half() : g.plane();
  if (k == 0) {
    copy16(C, g.plane(), carry, carry_s, g);
  } else {
    const dim4 sh = g.shape(), ps = g.plane();
    tpu_bdc_int_add(C, C, carry, &sh, &ps, &ps, &carry_s, DT_UINT16, DT_UINT16, DT_UINT16, 0, kRm,
                    false);
  }
}

// One reduction row: m = T_0 * 0xffff mod 2^16, T = (T + m r) / 2^16. Limb 0
// of r is 1, so its product is m itself.
inline void reduce_row(uint32_t T, uint32_t M, uint32_t C, uint32_t B, bool v2, const geom& g) {
  const uint32_t cp = carry_planes(C, g);
  const dim4 sh = g.shape(), ps = g.plane(), vs = g.vec();
  tpu_bdc_int_mul_C(B, T, scalar32_t{0xffffu}, &sh, &ps, &vs, DT_UINT16, DT_UINT16, DT_UINT16, 0,
                    kRm, false);
  uint32_t prev = acc_of(M, 0, g);
  {
    const dim4 as = g.acc();
    tpu_bdc_int_add(prev, B, T, &sh, &as, &ps, &vs, DT_UINT32, DT_UINT16, DT_UINT16, 0, kRm, false);
    if (!v2) copy16(cp, ps, prev + 2, g.half(), g);
  }
  for (int j = 1; j <= 16; ++j) {
    const uint32_t a = acc_of(M, v2 ? (j & 1) : 0, g);
    if (j < 16) {
      const dim4 as = g.acc();
      tpu_bdc_int_mul_C(a, B, scalar32_t{BLS12_381_r[j]}, &sh, &as, &ps, DT_UINT32, DT_UINT16,
                        DT_UINT16, 0, kRm, false);
      add_u32(a, a, g.acc(), DT_UINT32, limb(T, j, g), vs, g);
    } else {
      // The 17th limb takes the last carry.
      if (v2)
        add_u32(a, C, ps, DT_UINT16, prev + 2, g.half(), g);
      else
        add_u32(a, C, ps, DT_UINT16, cp, ps, g);
    }
    if (j < 16) {
      if (v2)
        add_u32(a, a, g.acc(), DT_UINT32, prev + 2, g.half(), g);
      else
        add_u32(a, a, g.acc(), DT_UINT32, cp, ps, g);
    }
    copy16(limb(T, j - 1, g), vs, a, g.half(), g);
    if (j == 16)
      copy16(C, ps, a + 2, g.half(), g);
    else if (!v2)
      copy16(cp, ps, a + 2, g.half(), g);
    prev = a;
  }
}

// D = T - r with a borrow chain, D written into R.
inline void sub_r(uint32_t R, uint32_t T, uint32_t M, uint32_t B, bool v2, const geom& g) {
  const dim4 sh = g.shape(), ps = g.plane(), vs = g.vec(), as = g.acc(), hs = g.half();
  uint32_t prev = 0;
  for (int j = 0; j < 16; ++j) {
    const uint32_t a = acc_of(M, v2 ? (j & 1) : 0, g);
    tpu_bdc_int_sub_C(a, limb(T, j, g), scalar32_t{BLS12_381_r[j]}, &sh, &as, &vs, DT_INT32,
                      DT_UINT16, DT_UINT16, 0, kRm, false);
    if (j > 0) {
      if (v2)
        tpu_bdc_int_add(a, a, prev + 2, &sh, &as, &as, &hs, DT_INT32, DT_INT32, DT_INT16, 0, kRm,
                        false);
      else
        tpu_bdc_int_sub(a, a, B, &sh, &as, &as, &ps, DT_INT32, DT_INT32, DT_UINT16, 0, kRm, false);
    }
    copy16(limb(R, j, g), vs, a, hs, g);
    if (!v2 || j == 15) tpu_bdc_and_C(B, a + 2, scalar32_t{1u}, &sh, &ps, &hs, DT_UINT16);
    prev = a;
  }
}

// R = T where the mask is all ones, else D (already in R); over all 16
// planes of the n vectors at once, the mask read with a plane step of 0.
inline void select(uint32_t R, uint32_t T, uint32_t mask, uint32_t not_mask, const geom& g) {
  const dim4 sh = g.shape(16), vs = g.vec(), ms = g.plane();
  const dim4 one = g.shape(), ps = g.plane();
  tpu_bdc_not(not_mask, mask, &one, &ps, &ps, DT_UINT16);
  tpu_bdc_and(T, T, mask, &sh, &vs, &vs, &ms, DT_UINT16);
  tpu_bdc_and(R, R, not_mask, &sh, &vs, &vs, &ms, DT_UINT16);
  tpu_bdc_or(R, R, T, &sh, &vs, &vs, &vs, DT_UINT16);
}

// The conditional subtraction of every operation: R = T < r ? T : T - r.
// from_zero: the mask is 0 - borrow (the 17th limb is known to be 0).
inline void reduce_once(uint32_t R, uint32_t T, uint32_t M, uint32_t C, uint32_t B, bool v2,
                        bool from_zero, const geom& g) {
  sub_r(R, T, M, B, v2, g);
  const dim4 sh = g.shape(), ps = g.plane();
  if (from_zero)
    tpu_bdc_int_C_sub(B, B, scalar32_t{0u}, &sh, &ps, &ps, DT_INT16, DT_UINT16, DT_UINT16, 0, kRm,
                      false);
  else
    tpu_bdc_int_sub(B, C, B, &sh, &ps, &ps, &ps, DT_INT16, DT_UINT16, DT_UINT16, 0, kRm, false);
  select(R, T, B, C, g);
}

inline void mont_mul(uint32_t R, uint32_t X, const dim4& xs, const operand& y, uint32_t T,
                     uint32_t M, uint32_t C, uint32_t B, bool v2, const geom& g) {
  for (int k = 0; k < 16; ++k) {
    mul_row(T, X, xs, y, k, M, C, v2, g);
    reduce_row(T, M, C, B, v2, g);
  }
  reduce_once(R, T, M, C, B, v2, false, g);
}

inline void mod_add(uint32_t R, uint32_t X, const operand& y, uint32_t T, uint32_t M, uint32_t C,
                    uint32_t B, bool v2, const geom& g) {
  const uint32_t cp = carry_planes(C, g);
  const dim4 sh = g.shape(), ps = g.plane(), vs = g.vec(), as = g.acc();
  uint32_t prev = 0;
  for (int j = 0; j < 16; ++j) {
    const uint32_t a = acc_of(M, v2 ? (j & 1) : 0, g);
    if (y.imm != nullptr)
      tpu_bdc_int_add_C(a, limb(X, j, g), scalar32_t{y.imm[j]}, &sh, &as, &vs, DT_UINT32, DT_UINT16,
                        DT_UINT16, 0, kRm, false);
    else
      tpu_bdc_int_add(a, limb(X, j, g), y.addr + static_cast<uint32_t>(j) * y.limb_step, &sh, &as,
                      &vs, &y.stride, DT_UINT32, DT_UINT16, DT_UINT16, 0, kRm, false);
    if (j > 0) {
      if (v2)
        add_u32(a, a, as, DT_UINT32, prev + 2, g.half(), g);
      else
        add_u32(a, a, as, DT_UINT32, cp, ps, g);
    }
    copy16(limb(T, j, g), vs, a, g.half(), g);
    if (!v2 || j == 15) copy16(j == 15 ? C : cp, ps, a + 2, g.half(), g);
    prev = a;
  }
  reduce_once(R, T, M, C, B, v2, false, g);
}

inline void to_canonical(uint32_t R, uint32_t X, uint32_t T, uint32_t M, uint32_t C, uint32_t B,
                         bool v2, const geom& g) {
  const dim4 vs = g.vec(), sh = g.shape(), ps = g.plane();
  copy16(T, vs, X, vs, g, 16);
  tpu_bdc_set_C(C, scalar32_t{0u}, &sh, &ps, DT_UINT16);
  for (int k = 0; k < 16; ++k) reduce_row(T, M, C, B, v2, g);
  reduce_once(R, T, M, C, B, v2, true, g);
}

}  // namespace nodechip_fr

// ---- the operations of the column hash ----
// X, Y, R: vector areas; T, M, C, B: the work areas above.

#define NODECHIP_FR_MUL_CHECK() QY_API_ASSERT(M != R && M != X && M != Y)
#define NODECHIP_FR_MUL_C_CHECK() QY_API_ASSERT(M != R && M != X)
#define NODECHIP_FR_ADD_CHECK() \
  do {                          \
    QY_API_ASSERT(R != M);      \
    QY_API_ASSERT(C != B);      \
  } while (0)

// Transposes n vectors between element-major form (slot i at
// elems + i * slot_bytes, element w at + 32 w) and plane form, one copy.
inline void nodechip_u256_trans(uint32_t planes, uint32_t elems, uint32_t slot_bytes,
                                bool to_planes, int n, int W, int lanes = tpu_npu_num()) {
  const nodechip_fr::geom g(n, W, lanes);
  const dim4 sh = g.shape(16), ps = g.vec();
  const dim4 es{static_cast<int>(slot_bytes / 2), 0, 1, 16};
  if (to_planes)
    tpu_bdc_cpy(planes, elems, &sh, &ps, &es, DT_UINT16);
  else
    tpu_bdc_cpy(elems, planes, &sh, &es, &ps, DT_UINT16);
}

// Writes one 256-bit constant into every element of one vector.
inline void nodechip_u256_set(uint32_t R, const uint16_t* c, int W, int lanes = tpu_npu_num()) {
  const nodechip_fr::geom g(1, W, lanes);
  const dim4 sh = g.shape(), ps = g.plane();
  for (int j = 0; j < 16; ++j)
    tpu_bdc_set_C(nodechip_fr::limb(R, j, g), scalar32_t{c[j]}, &sh, &ps, DT_UINT16);
}

inline void nodechip_fr_mul(uint32_t R, uint32_t X, uint32_t Y, uint32_t T, uint32_t M, uint32_t C,
                            uint32_t B, int n, int W, int lanes = tpu_npu_num()) {
  NODECHIP_FR_MUL_CHECK();
  const nodechip_fr::geom g(n, W, lanes);
  nodechip_fr::mont_mul(R, X, g.vec(), nodechip_fr::vector_opd(Y, g), T, M, C, B, false, g);
}
inline void nodechip_fr_mul_v2(uint32_t R, uint32_t X, uint32_t Y, uint32_t T, uint32_t M,
                               uint32_t C, uint32_t B, int n, int W, int lanes = tpu_npu_num()) {
  NODECHIP_FR_MUL_CHECK();
  const nodechip_fr::geom g(n, W, lanes);
  nodechip_fr::mont_mul(R, X, g.vec(), nodechip_fr::vector_opd(Y, g), T, M, C, B, true, g);
}
// Y: a row of n element-major constants, the same on every lane.
inline void nodechip_fr_mul_v3(uint32_t R, uint32_t X, uint32_t Y, uint32_t T, uint32_t M,
                               uint32_t C, uint32_t B, int n, int W, int lanes = tpu_npu_num()) {
  NODECHIP_FR_MUL_CHECK();
  const nodechip_fr::geom g(n, W, lanes);
  nodechip_fr::mont_mul(R, X, g.vec(), nodechip_fr::table_opd(Y), T, M, C, B, true, g);
}
// X: one vector, multiplied by each of the n constants of the row Y.
inline void nodechip_fr_mul_v4(uint32_t R, uint32_t X, uint32_t Y, uint32_t T, uint32_t M,
                               uint32_t C, uint32_t B, int n, int W, int lanes = tpu_npu_num()) {
  NODECHIP_FR_MUL_CHECK();
  const nodechip_fr::geom g(n, W, lanes);
  nodechip_fr::mont_mul(R, X, dim4{0, 0, g.p2(), 1}, nodechip_fr::table_opd(Y), T, M, C, B, true,
                        g);
}
inline void nodechip_fr_mul_C(uint32_t R, uint32_t X, const uint16_t* c, uint32_t T, uint32_t M,
                              uint32_t C, uint32_t B, int n, int W, int lanes = tpu_npu_num()) {
  NODECHIP_FR_MUL_C_CHECK();
  const nodechip_fr::geom g(n, W, lanes);
  nodechip_fr::mont_mul(R, X, g.vec(), nodechip_fr::imm_opd(c), T, M, C, B, false, g);
}
inline void nodechip_fr_mul_C_v2(uint32_t R, uint32_t X, const uint16_t* c, uint32_t T, uint32_t M,
                                 uint32_t C, uint32_t B, int n, int W, int lanes = tpu_npu_num()) {
  NODECHIP_FR_MUL_C_CHECK();
  const nodechip_fr::geom g(n, W, lanes);
  nodechip_fr::mont_mul(R, X, g.vec(), nodechip_fr::imm_opd(c), T, M, C, B, true, g);
}
inline void nodechip_fr_add(uint32_t R, uint32_t X, uint32_t Y, uint32_t T, uint32_t M, uint32_t C,
                            uint32_t B, int n, int W, int lanes = tpu_npu_num()) {
  NODECHIP_FR_ADD_CHECK();
  const nodechip_fr::geom g(n, W, lanes);
  nodechip_fr::mod_add(R, X, nodechip_fr::vector_opd(Y, g), T, M, C, B, false, g);
}
inline void nodechip_fr_add_v2(uint32_t R, uint32_t X, uint32_t Y, uint32_t T, uint32_t M,
                               uint32_t C, uint32_t B, int n, int W, int lanes = tpu_npu_num()) {
  NODECHIP_FR_ADD_CHECK();
  const nodechip_fr::geom g(n, W, lanes);
  nodechip_fr::mod_add(R, X, nodechip_fr::vector_opd(Y, g), T, M, C, B, true, g);
}
// Y: a row of n element-major constants, one per vector.
inline void nodechip_fr_add_v3(uint32_t R, uint32_t X, uint32_t Y, uint32_t T, uint32_t M,
                               uint32_t C, uint32_t B, int n, int W, int lanes = tpu_npu_num()) {
  NODECHIP_FR_ADD_CHECK();
  const nodechip_fr::geom g(n, W, lanes);
  nodechip_fr::mod_add(R, X, nodechip_fr::table_opd(Y), T, M, C, B, true, g);
}
inline void nodechip_fr_add_C(uint32_t R, uint32_t X, const uint16_t* c, uint32_t T, uint32_t M,
                              uint32_t C, uint32_t B, int n, int W, int lanes = tpu_npu_num()) {
  NODECHIP_FR_ADD_CHECK();
  const nodechip_fr::geom g(n, W, lanes);
  nodechip_fr::mod_add(R, X, nodechip_fr::imm_opd(c), T, M, C, B, false, g);
}
inline void nodechip_fr_add_C_v2(uint32_t R, uint32_t X, const uint16_t* c, uint32_t T, uint32_t M,
                                 uint32_t C, uint32_t B, int n, int W, int lanes = tpu_npu_num()) {
  NODECHIP_FR_ADD_CHECK();
  const nodechip_fr::geom g(n, W, lanes);
  nodechip_fr::mod_add(R, X, nodechip_fr::imm_opd(c), T, M, C, B, true, g);
}
inline void nodechip_fr_into_repr(uint32_t R, uint32_t X, uint32_t T, uint32_t M, uint32_t C,
                                  uint32_t B, int n, int W, int lanes = tpu_npu_num()) {
  NODECHIP_FR_MUL_C_CHECK();
  const nodechip_fr::geom g(n, W, lanes);
  nodechip_fr::to_canonical(R, X, T, M, C, B, false, g);
}
inline void nodechip_fr_into_repr_v2(uint32_t R, uint32_t X, uint32_t T, uint32_t M, uint32_t C,
                                     uint32_t B, int n, int W, int lanes = tpu_npu_num()) {
  NODECHIP_FR_MUL_C_CHECK();
  const nodechip_fr::geom g(n, W, lanes);
  nodechip_fr::to_canonical(R, X, T, M, C, B, true, g);
}

#endif  // NODECHIP_FR_H_
