// Integer element loop of the tensor-arithmetic simulator: operands extended
// to 64 bits by their sign flags, the optional shift by a per-channel C with
// a rounding mode, and the chip's wrap or saturation into R's width.
// Checks report the simulator unit, of which this loop is a part.
#define QY_ASSERT_SOURCE "VUV7106/c_model/src/atomic_tensor_arithmetic.cpp"
#include <cstring>
#include <type_traits>

#include "backend_assert.h"
#include "chip_number.h"
#include "tensor_arithmetic_core.h"
#include "tensor_arithmetic_format.h"

namespace {

// Runs one integer tensor command element by element. A first switch checks the precisions and
// signs that the op needs and turns unknown ops away; the four-batch copy is then done on its own,
// and a second switch picks an instance of the generic element loop. In the loop, raw bits are
// loaded, extended to 64 bits, combined by the op, and cut to the stored width by the final store,
// so an op that saturates must do so before that point. Constant operands come from the command's
// address fields instead of memory.
const char kFunc[] = "tensor_calculate_core_fixed_point";

// Operand width in bits: INT8 8, INT16 16, every other code 32.
int width_of(int prec) { return prec == INT8 ? 8 : prec == INT16 ? 16 : 32; }

// Masks first, so bits above the width never reach the result. With width 8, 0xFF gives -1 when
// signed, because all higher bits are filled with ones, and 255 when unsigned.
int64_t extend(uint64_t bits, int width, bool is_signed) {
  // A shift by 64 would be undefined, so the full width has its own mask.
  const uint64_t m = width == 64 ? ~0ull : (1ull << width) - 1;
  bits &= m;
  if (is_signed && width < 64 && ((bits >> (width - 1)) & 1))
    return static_cast<int64_t>(bits | ~m);
  return static_cast<int64_t>(bits);
}

// Clamps to the range of the width: -128..127 for signed 8 bits, 0..255 for unsigned, where a
// negative v becomes 0. The bounds are built in 64 bits, so width 32 does not overflow.
int64_t saturate(int64_t v, int width, bool is_signed) {
  const int64_t lo = is_signed ? -(int64_t(1) << (width - 1)) : 0;
  const int64_t hi = is_signed ? (int64_t(1) << (width - 1)) - 1 : (int64_t(1) << width) - 1;
  return v < lo ? lo : v > hi ? hi : v;
}

// Unsigned saturation of a non-negative 64-bit magnitude.
uint64_t saturate_u(uint64_t v, int width) {
  // Comparing as unsigned matters for products with bit 63 set: as signed numbers they would look
  // negative and miss the upper bound.
  const uint64_t hi = (1ull << width) - 1;
  return v > hi ? hi : v;
}

// Shift by the signed amount s: left by s mod 32, or right by -s with rounding.
int64_t shift_signed(int64_t v, int s, ROUND_MODE mode) {
  // The shift goes through uint64_t because left-shifting a negative signed value is not portable.
  // The amount is taken mod 32, so s = 33 shifts by 1 and s = 32 leaves v as it is. Zero takes the
  // right-shift path with amount 0.
  if (s >= 1) return static_cast<int64_t>(static_cast<uint64_t>(v) << (s % 32));
  return RightShiftRound(v, -s, mode);
}

// Unsigned twin of shift_signed, needed where the value may use all 64 bits: 0xFFFFFFFF squared is
// 0xFFFFFFFE00000001, which a signed right shift would treat as negative.
uint64_t shift_unsigned(uint64_t v, int s, ROUND_MODE mode) {
  if (s >= 1) return v << (s % 32);
  return right_shift_round_unsigned(v, -s, mode);
}

// Only the low byte counts, read as signed: 0x02 is a left shift by 2, and 0xFD is -3, a right
// shift by 3.
int8_t shift_amount(uint64_t bits) { return static_cast<int8_t>(bits & 0xFF); }

// Rotates left for positive s and right for negative s within the width. For x = 0x81 at width 8,
// s = 1 gives 0x03; s = -1 becomes r = 7 and gives 0xC0.
uint32_t rotate(uint32_t x, int s, int width) {
  const uint32_t m = width == 32 ? 0xFFFFFFFFu : (1u << width) - 1u;
  x &= m;
  int r = s % width;
  if (r < 0) r += width;  // right by -s is left by width - (-s)
  // Besides saving work, this keeps x >> (width - r) from becoming a shift by 32, which is
  // undefined for a 32-bit value.
  if (r == 0) return x;
  return ((x << r) | (x >> (width - r))) & m;
}

// Both views of an element are kept because ops differ in what they need: bitwise and unsigned ops
// work on ua and ub, comparisons and signed arithmetic on a and b.
struct operands {
  int64_t a, b;     // extended by their own sign flags
  uint64_t ua, ub;  // the same bits, zero-extended
};

}  // namespace

// Returns 0 for an op it does not handle, leaving R untouched, and 1 once a known op has run, also
// when the shape is empty.
extern "C" int tensor_calculate_core_fixed_point(const void* A, const void* B, const void* C,
                                                 void* R, const tensor_arithmetic_param* param) {
  // The element loop stores bytes through R, which may alias anything the
  // record holds: on a local copy the fields stay in registers instead of
  // being reloaded for every element.
  const tensor_arithmetic_param local = *param;
  const tensor_arithmetic_param* const p = &local;
  const int op = p->op;
  const ROUND_MODE rm = static_cast<ROUND_MODE>(p->round_mode);
  const int wa = width_of(p->A_prec), wb = width_of(p->B_prec), wc = width_of(p->C_prec);
  const int wr = width_of(p->R_prec);
  const bool a_signed = p->A_sign != 0, b_signed = p->B_sign != 0;
  // One signed operand is enough to make the pair's arithmetic signed. For 8-bit 0xFF times 0xFF
  // with A signed and B unsigned, the product is -1 * 255 = -255.
  const bool pair_signed = a_signed || b_signed;
  // With three operands, C holds shift amounts for the arithmetic ops and bounds for clamp. Select
  // and MAC take C's word from the command whatever the operand count.
  const bool ternary = p->opd_num == 3;

  // This switch writes nothing: it checks the op's operand rules before the first store and
  // filters out unknown codes.
  switch (op) {
    // The two values are compared after extension and one is stored at R's width, so equal signs
    // and equal widths keep the chosen value unchanged.
    case AR_MAX:
    case AR_MIN:
      QY_ASSERT_AS(kFunc, "p_param->A_sign == p_param->B_sign", p->A_sign == p->B_sign);
      QY_ASSERT_AS(kFunc, "p_param->A_prec == p_param->R_prec", p->A_prec == p->R_prec);
      QY_ASSERT_AS(kFunc, "p_param->B_prec == p_param->R_prec", p->B_prec == p->R_prec);
      break;
    case AR_AND:
    case AR_OR:
    case AR_XOR:
      QY_ASSERT_AS(kFunc, "p_param->A_prec == p_param->R_prec", p->A_prec == p->R_prec);
      QY_ASSERT_AS(kFunc, "p_param->B_prec == p_param->R_prec", p->B_prec == p->R_prec);
      break;
    // A and B are compared, while the value written is C's, so C has to match R rather than A.
    case AR_SG:
    case AR_SE:
    case AR_SL:
      QY_ASSERT_AS(kFunc, "p_param->A_prec == p_param->B_prec", p->A_prec == p->B_prec);
      QY_ASSERT_AS(kFunc, "p_param->C_prec == p_param->R_prec", p->C_prec == p->R_prec);
      // An INT8 C is one byte and cannot be wider than A, so the size comparison is skipped for
      // it.
      if (p->C_prec != INT8)
        QY_ASSERT_AS(kFunc, "get_bytesize(p_param->C_prec) <= get_bytesize(p_param->A_prec)",
                     get_bytesize(static_cast<PREC>(p->C_prec)) <=
                         get_bytesize(static_cast<PREC>(p->A_prec)));
      break;
    case AR_ROTATE:
      if (p->B_prec != INT8)
        QY_ASSERT_AS(kFunc, "get_bytesize(p_param->B_prec) <= get_bytesize(p_param->A_prec)",
                     get_bytesize(static_cast<PREC>(p->B_prec)) <=
                         get_bytesize(static_cast<PREC>(p->A_prec)));
      break;
    case AR_MUL:
    case AR_NOT:
    case AR_ADD:
    case AR_SUB:
    case AR_LOGICAL_SHIFT:
    case AR_ADD_SAT:
    case AR_SUB_SAT:
    case AR_CLAMP:
    case AR_MAC:
    case AR_COPY:
    case AR_MUL_SAT:
    case AR_ARITHMETIC_SHIFT:
    case AR_MUL_HIGH:
    case AR_ABS:
    case AR_GET_FIRST_ONE:
    case AR_GET_FIRST_ZERO:
    case AR_COPY_MB:
      break;
    default:
      return 0;
  }

  const int ba = wa / 8, bc = wc / 8;
  // Shifting a 32-bit one by 32 is undefined, hence the separate mask for full width. The masks
  // trim constants, which arrive as whole 32-bit words: 0xFFFFFF80 for an 8-bit operand becomes
  // 0x80.
  const uint32_t a_mask = wa == 32 ? 0xFFFFFFFFu : (1u << wa) - 1u;
  const uint32_t b_mask = wb == 32 ? 0xFFFFFFFFu : (1u << wb) - 1u;

  // Handled apart from the element loop because A has one batch here while R has several, so a
  // single running index could not serve both.
  if (op == AR_COPY_MB) {
    // Four copies of A's single batch; an R of fewer batches takes as many.
    const int batches = p->N < 4 ? p->N : 4;
    for (int n = 0; n < batches; ++n)
      for (int c = 0; c < p->C; ++c)
        for (int h = 0; h < p->H; ++h)
          for (int w = 0; w < p->W; ++w) {
            // The source batch index stays 0 while n moves through R's batches. Source and
            // destination both use A's byte width.
            const uint32_t v =
                p->A_is_const ? p->A_addr & a_mask : ar_load(A, ar_index(p, 0, c, h, w), ba);
            ar_store(R, ar_index(p, n, c, h, w), ba, v);
          }
    return 1;
  }

  // Select ops write at 8 bits for INT8, 32 for INT32 and FP32, else 16.
  const int sel_bytes = p->R_prec == INT8 ? 1 : (p->R_prec == INT32 || p->R_prec == FP32) ? 4 : 2;
  // Rotation works at R's width, 16-bit float codes counting as 16.
  const int rot_width = p->R_prec == INT8 ? 8 : (p->R_prec == INT32 || p->R_prec == FP32) ? 32 : 16;

  // The element loop, compiled once per op (kOp) so that no element
  // dispatches on the op.
  auto element_loop = [&](auto op_constant, auto width_constant) {
    constexpr int kOp = decltype(op_constant)::value;
    // kW: the one width of A, B and R when the command fixes it to one of
    // the common ones, so that loads and sign extension are constant; 0 reads
    // the widths of the command.
    constexpr int kW = decltype(width_constant)::value;
    // A fixed kW replaces all three widths of the command, so a caller may pass it only when A, B
    // and R really share that width; the dispatch below tests this.
    const int awid = kW ? kW : wa, bwid = kW ? kW : wb, rwid = kW ? kW : wr;
    const int abyt = awid / 8, bbyt = bwid / 8, rbyt = rwid / 8;
    if constexpr ((kOp == AR_ADD || kOp == AR_SUB) && kW != 0) {
      // A sum or difference kept at its one width is the same word whatever
      // the signs: wrapping arithmetic on the dense arrays, B constant or
      // of R's shape.
      const bool b_dense = !p->B_n_bcast && !p->B_h_bcast && !p->B_w_bcast;
      // A third operand rules this path out, since its shift needs the carry bits that wrapping at
      // once would lose. B must be constant or have R's full shape so that index k means the same
      // element in all arrays. As an example of sign independence, 0xFF + 0x02 stores 0x01 for
      // both -1 + 2 and 255 + 2.
      if (!ternary && p->opd_num > 1 && !p->A_is_const && (p->B_is_const || b_dense)) {
        using T =
            std::conditional_t<kW == 8, uint8_t, std::conditional_t<kW == 16, uint16_t, uint32_t>>;
        // An extent of zero or less gives a count of 0; converted to unsigned unchecked, a
        // negative extent would become a huge count. The first factor is widened so the product is
        // formed in 64 bits.
        const uint64_t count = p->N > 0 && p->C > 0 && p->H > 0 && p->W > 0
                                   ? static_cast<uint64_t>(p->N) * p->C * p->H * p->W
                                   : 0;
        const T b_const = static_cast<T>(p->B_addr & b_mask);
        const uint8_t* a_bytes = static_cast<const uint8_t*>(A);
        const uint8_t* b_bytes = static_cast<const uint8_t*>(B);
        uint8_t* r_bytes = static_cast<uint8_t*>(R);
        // The argument carries its truth value in its type, so each of the two instances has its B
        // source settled at compile time and the loop holds no test for it.
        auto run = [&](auto b_is_const) {
          for (uint64_t k = 0; k < count; ++k) {
            T a, b = b_const;
            // memcpy reads the element without assuming that the byte arrays are aligned for T.
            std::memcpy(&a, a_bytes + k * sizeof(T), sizeof(T));
            if (!decltype(b_is_const)::value) std::memcpy(&b, b_bytes + k * sizeof(T), sizeof(T));
            // Narrow types are promoted to int, and the cast brings the result back to the width:
            // for 8 bits, 1 - 2 is -1 and is stored as 0xFF.
            const T r = static_cast<T>(kOp == AR_ADD ? a + b : a - b);
            std::memcpy(r_bytes + k * sizeof(T), &r, sizeof(T));
          }
        };
        if (p->B_is_const)
          run(std::true_type{});
        else
          run(std::false_type{});
        // Leaves the lambda only; the enclosing function goes on and returns 1.
        return;
      }
    }
    // R and A are dense in N, C, H, W order: element (n, c, h, w) is the
    // running count i (ar_index); B's index moves along w unless B is
    // broadcast there.
    uint64_t i = 0;
    const uint64_t b_step = p->B_w_bcast ? 0 : 1;
    for (int n = 0; n < p->N; ++n)
      for (int c = 0; c < p->C; ++c)
        for (int h = 0; h < p->H; ++h) {
          // B's position is found anew for every row, which lets ar_b_index deal with n and h;
          // within the row b_step does the rest. With B broadcast along w, all W elements read the
          // same B element.
          uint64_t bi = ar_b_index(p, n, c, h, 0);
          // i has to advance once per element and is not reset between rows, because it serves as
          // the index into both A and R.
          for (int w = 0; w < p->W; ++w, ++i, bi += b_step) {
            const uint32_t abits = p->A_is_const ? p->A_addr & a_mask : ar_load(A, i, abyt);
            uint32_t bbits = 0;
            // One-operand ops do not touch B's memory; their bbits stay 0.
            if (p->opd_num > 1) bbits = p->B_is_const ? p->B_addr & b_mask : ar_load(B, bi, bbyt);
            operands o;
            o.a = extend(abits, awid, a_signed);
            o.b = extend(bbits, bwid, b_signed);
            o.ua = abits;
            o.ub = bbits;
            int s = 0;
            // Clamp is left out because its C holds bounds, not shifts. Otherwise a C in memory
            // has one entry per channel, indexed by c alone, so all batches and positions of a
            // channel share a shift.
            if (ternary && kOp != AR_CLAMP)
              s = shift_amount(p->C_is_const ? p->C_addr
                                             : ar_load(C, static_cast<uint64_t>(c), bc));
            // For the shift and rotate ops, B is the amount: its low byte is read as signed even
            // when B is wider or flagged unsigned.
            const int sb = shift_amount(bbits);
            int64_t r = 0;
            int out_bytes = rbyt;
            switch (kOp) {
              case AR_MUL:
              case AR_ADD:
              case AR_SUB:
              case AR_ADD_SAT:
              case AR_SUB_SAT: {
                // Unsigned products may exceed the signed 64-bit range, so they stay unsigned
                // through the shift. Sums and differences of 32-bit operands fit in 64 signed bits
                // and need no such split.
                if (kOp == AR_MUL && !pair_signed) {
                  uint64_t prod = o.ua * o.ub;
                  if (ternary) prod = shift_unsigned(prod, s, rm);
                  r = static_cast<int64_t>(prod);
                  break;
                }
                int64_t v = kOp == AR_MUL                          ? o.a * o.b
                            : (kOp == AR_ADD || kOp == AR_ADD_SAT) ? o.a + o.b
                                                                   : o.a - o.b;
                // The shift works on the full 64-bit result, before any narrowing. For 8-bit 100 +
                // 100 with a shift of -1, the sum 200 is halved to 100, while narrowing first
                // would have wrapped it to -56.
                if (ternary) v = shift_signed(v, s, rm);
                // The bounds are unsigned only if neither operand is signed: 200 + 100 in 8 bits
                // gives 255 for an unsigned pair and 127 for a pair with a signed side.
                if (kOp == AR_ADD_SAT) v = saturate(v, rwid, pair_signed);
                // A difference can be negative even for unsigned operands, so signed bounds are
                // used throughout: 3 - 5 stays -2, and an unsigned 200 - 10 saturates to 127 at 8
                // bits.
                if (kOp == AR_SUB_SAT) v = saturate(v, rwid, true);
                r = v;
                break;
              }
              case AR_NOT:
                // The complement also sets the bits above A's width; the store of A's byte count
                // drops them.
                r = ~o.ua;
                out_bytes = abyt;
                break;
              case AR_MAX:
                r = o.a > o.b ? o.a : o.b;
                break;
              case AR_MIN:
                r = o.a < o.b ? o.a : o.b;
                break;
              case AR_LOGICAL_SHIFT:
                // Works on the zero-extended bits, so a right shift brings in zeros; the
                // arithmetic variant starts from o.a and keeps the sign of a signed A.
                r = static_cast<int64_t>(shift_unsigned(o.ua, sb, rm));
                break;
              case AR_ARITHMETIC_SHIFT:
                r = shift_signed(o.a, sb, rm);
                break;
              case AR_AND:
                r = static_cast<int64_t>(o.ua & o.ub);
                out_bytes = abyt;
                break;
              case AR_OR:
                r = static_cast<int64_t>(o.ua | o.ub);
                out_bytes = abyt;
                break;
              case AR_XOR:
                r = static_cast<int64_t>(o.ua ^ o.ub);
                out_bytes = abyt;
                break;
              case AR_SG:
              case AR_SE:
              case AR_SL: {
                // Operands are compared by value, not by bit pattern: 0xFF in signed 8-bit A is -1
                // and does not equal 0xFF in unsigned 8-bit B, which is 255.
                const bool hit = kOp == AR_SG ? o.a > o.b : kOp == AR_SE ? o.a == o.b : o.a < o.b;
                // The value written on a hit is the command's constant word, cut to sel_bytes; a
                // miss writes 0.
                r = hit ? p->C_addr : 0;
                out_bytes = sel_bytes;
                break;
              }
              // C is a list of byte pairs, lower bound at 2c and upper at 2c + 1. A, both bounds
              // and the result are handled as 8 bits, and A's sign flag governs the bounds as
              // well.
              case AR_CLAMP: {
                // Each channel carries its own pair of bounds.
                const uint32_t lo_bits = ar_load(C, 2ull * c, 1),
                               hi_bits = ar_load(C, 2ull * c + 1, 1);
                const int64_t x = extend(abits, 8, a_signed), lo = extend(lo_bits, 8, a_signed),
                              hi = extend(hi_bits, 8, a_signed);
                if (a_signed)
                  QY_ASSERT_AS(kFunc, "pint8_C[c1_idx] <= pint8_C[c2_idx]", lo <= hi);
                else
                  QY_ASSERT_AS(kFunc, "pu8_C[c1_idx] <= pu8_C[c2_idx]", lo <= hi);
                r = x < lo ? lo : x > hi ? hi : x;
                out_bytes = 1;
                break;
              }
              // R is both input and output. C's word packs two amounts: the low six bits shift the
              // old 16-bit value left, the second byte shifts the sum right. With word 0x0402, old
              // 10, a = 6 and b = 4: 10 << 2 is 40, plus 24 is 64, and 64 >> 4 is 4.
              case AR_MAC: {
                const uint32_t cw = p->C_addr;
                const int t = static_cast<int>((cw >> 8) & 0xFF);
                const bool r16 = p->R_prec == INT16;
                // The old value must be read before the store at the end of this iteration
                // replaces it.
                const uint32_t old_bits = ar_load(R, i, r16 ? 2 : 4);
                const bool a8b8 = p->A_prec == INT8 && p->B_prec == INT8;
                if (pair_signed) {
                  int64_t old = extend(old_bits, r16 ? 16 : 32, true);
                  if (r16) old = static_cast<int64_t>(static_cast<uint64_t>(old) << (cw & 0x3F));
                  const int64_t z = RightShiftRound(old + o.a * o.b, t, rm);
                  // Saturates only for a 16-bit R fed by two INT8 operands; in the other cases the
                  // store keeps the low bits of the sum.
                  r = r16 && a8b8 ? saturate(z, 16, true) : z;
                } else {
                  uint64_t old = old_bits;
                  if (r16) old <<= (cw & 0x3F);
                  uint64_t z = old + o.ua * o.ub;
                  if (t > 0) z = right_shift_round_unsigned(z, t, rm);
                  r = r16 && a8b8 ? static_cast<int64_t>(saturate_u(z, 16))
                                  : static_cast<int64_t>(z);
                }
                out_bytes = r16 ? 2 : 4;
                break;
              }
              case AR_COPY:
                r = static_cast<int64_t>(o.ua);
                out_bytes = abyt;
                break;
              case AR_MUL_SAT: {
                if (!pair_signed) {
                  uint64_t prod = o.ua * o.ub;
                  // A left shift is skipped once the product has reached 0xFFFFFFFF, which
                  // saturates at any width up to 32 anyway. Shifting it could push its bits out:
                  // 2^40 shifted left by 31 would become 0 and miss saturation.
                  if (ternary && !(s >= 1 && prod >= 0xFFFFFFFFull))
                    prod = shift_unsigned(prod, s, rm);
                  r = static_cast<int64_t>(saturate_u(prod, rwid));
                } else {
                  int64_t prod = o.a * o.b;
                  // The magnitude is taken by unsigned negation. Below the limit, a left shift of
                  // at most 31 stays under 2^63, so the shifted product keeps its sign.
                  const uint64_t mag =
                      prod < 0 ? 0 - static_cast<uint64_t>(prod) : static_cast<uint64_t>(prod);
                  if (ternary && !(s >= 1 && mag >= 0xFFFFFFFFull))
                    prod = shift_signed(prod, s, rm);
                  r = saturate(prod, rwid, true);
                }
                break;
              }
              case AR_ROTATE: {
                // A's value taken at R's width.
                const uint32_t x = static_cast<uint32_t>(o.a);
                r = rotate(x, sb, rot_width);
                out_bytes = rot_width / 8;
                break;
              }
              // Shifts by one less than the width, as for fixed-point fractions. At INT8 the shift
              // is 7: -128 * -128 = 16384, 16384 >> 7 = 128, and saturation makes it 127.
              case AR_MUL_HIGH: {
                const int wh = p->R_prec == INT32 ? 32 : p->R_prec == INT16 ? 16 : 8;
                if (!pair_signed)
                  r = static_cast<int64_t>(
                      saturate_u(right_shift_round_unsigned(o.ua * o.ub, wh - 1, rm), rwid));
                else
                  r = saturate(RightShiftRound(o.a * o.b, wh - 1, rm), rwid, true);
                break;
              }
              case AR_ABS:
                // Negation in 64 bits cannot overflow here, but the store does not saturate:
                // signed 8-bit -128 becomes 128 and is written as 0x80.
                r = a_signed && o.a < 0 ? -o.a : o.a;
                out_bytes = abyt;
                break;
              case AR_GET_FIRST_ONE:
                // The first one of A is the first zero of its complement, so one helper serves
                // both searches.
                r = get_first_zero(~static_cast<int64_t>(o.ua), static_cast<PREC>(p->A_prec));
                break;
              case AR_GET_FIRST_ZERO:
                r = get_first_zero(static_cast<int64_t>(o.ua), static_cast<PREC>(p->A_prec));
                break;
              default:
                break;
            }
            // Narrowing happens here: the cast and the byte count drop the high bits, so an 8-bit
            // result of 300 is stored as 44.
            ar_store(R, i, out_bytes, static_cast<uint32_t>(r));
          }
        }
  };
  const bool same_width = wa == wb && wb == wr;
  // Turns the run-time op into a compile-time constant, one loop instance per case.
  switch (op) {
#define QY_AR_INT_LOOP(code)                                                             \
  case code:                                                                             \
    element_loop(std::integral_constant<int, code>{}, std::integral_constant<int, 0>{}); \
    break;
// The element-wise arithmetic of the kernels' integer steps, most often of
// one width throughout, also has loops of a fixed width.
#define QY_AR_INT_LOOP_BY_WIDTH(code)                                                       \
  case code:                                                                                \
    if (same_width && wa == 8)                                                              \
      element_loop(std::integral_constant<int, code>{}, std::integral_constant<int, 8>{});  \
    else if (same_width && wa == 16)                                                        \
      element_loop(std::integral_constant<int, code>{}, std::integral_constant<int, 16>{}); \
    else if (same_width && wa == 32)                                                        \
      element_loop(std::integral_constant<int, code>{}, std::integral_constant<int, 32>{}); \
    else                                                                                    \
      element_loop(std::integral_constant<int, code>{}, std::integral_constant<int, 0>{});  \
    break;
    // An op let through by the first switch also needs an entry in this table; without one it
    // would fall to the default and the function would return 1 with R unwritten. The four-batch
    // copy needs none because it has returned already.
    QY_AR_INT_LOOP_BY_WIDTH(AR_MUL)
    QY_AR_INT_LOOP(AR_NOT)
    QY_AR_INT_LOOP_BY_WIDTH(AR_ADD)
    QY_AR_INT_LOOP_BY_WIDTH(AR_SUB)
    QY_AR_INT_LOOP_BY_WIDTH(AR_MAX)
    QY_AR_INT_LOOP_BY_WIDTH(AR_MIN)
    QY_AR_INT_LOOP(AR_LOGICAL_SHIFT)
    QY_AR_INT_LOOP(AR_AND)
    QY_AR_INT_LOOP(AR_OR)
    QY_AR_INT_LOOP(AR_XOR)
    QY_AR_INT_LOOP(AR_SG)
    QY_AR_INT_LOOP(AR_SE)
    QY_AR_INT_LOOP(AR_SL)
    QY_AR_INT_LOOP_BY_WIDTH(AR_ADD_SAT)
    QY_AR_INT_LOOP_BY_WIDTH(AR_SUB_SAT)
    QY_AR_INT_LOOP(AR_CLAMP)
    QY_AR_INT_LOOP(AR_MAC)
    QY_AR_INT_LOOP(AR_COPY)
    QY_AR_INT_LOOP(AR_MUL_SAT)
    QY_AR_INT_LOOP(AR_ARITHMETIC_SHIFT)
    QY_AR_INT_LOOP(AR_ROTATE)
    QY_AR_INT_LOOP(AR_MUL_HIGH)
    QY_AR_INT_LOOP(AR_ABS)
    QY_AR_INT_LOOP(AR_GET_FIRST_ONE)
    QY_AR_INT_LOOP(AR_GET_FIRST_ZERO)
#undef QY_AR_INT_LOOP
#undef QY_AR_INT_LOOP_BY_WIDTH
    default:
      break;
  }
  return 1;
}
