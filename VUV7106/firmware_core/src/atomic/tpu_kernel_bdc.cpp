// Tensor-engine (BDC) element-wise wrappers of the kernel interface: float
// and bitwise operations, integer arithmetic with shift and rounding,
// compares and selects, bias and scale, and vector correlations. Each call
// checks its types, derives the operand descriptors, emits its command
// under the BDC node and runs the id-overflow check. The regular families
// are tables (X-macro rows) over one routine per call form.
#include <cstdint>
#include <cstring>
#include <utility>

// Failures report the kernel interface's one source.
#define QY_ASSERT_SOURCE "VUV7106/firmware_core/src/atomic/tpu_kernel.cpp"

#include "atomic_bc_gen_cmd.h"
#include "atomic_fused_gen_cmd.h"
#include "atomic_sfu_gen_cmd.h"
#include "atomic_tensor_arithmetic_gen_cmd.h"
#include "backend_7104x_api.h"
#include "backend_assert.h"
#include "tensor_arithmetic_format.h"
#include "tpu_kernel.h"

namespace {

// Takes the reporting name, the text of the condition and the condition itself. Shared routines
// pass their func argument through, so a failure names the public entry that was called and not
// the helper.
#define KERNEL_CHECK QY_API_ASSERT_AS

// Precision codes are the data type shifted right by one, which drops the sign bit. They are named
// here for the places that fix a precision instead of deriving it from an argument.
constexpr int kPrecInt8 = DT_INT8 >> 1;
constexpr int kPrecInt16 = DT_INT16 >> 1;
constexpr int kPrecInt32 = DT_INT32 >> 1;
constexpr int kPrecFp32 = DT_FP32 >> 1;

// The low bit of a data type is its sign and the remaining bits are its precision. A type with
// value 5, for example, splits into sign 1 and precision 2. The sign comparisons below rely on
// this returning exactly 0 or 1.
inline int sign_of(data_type_t t) { return static_cast<int>(t) & 1; }
inline int prec_of(data_type_t t) { return static_cast<int>(t) >> 1; }
// Gives the stride-mode code for one operand: 3 when the caller supplies explicit strides, 0 when
// the pointer is null. It must be fed the same pointer that goes to ints(), otherwise the mode and
// the stride argument of a command disagree.
inline int layout(const dim4* stride) { return stride != nullptr ? 3 : 0; }
// The command generators take strides as plain int arrays, so this relies on dim4 being nothing
// but consecutive ints. A null pointer stays null, which goes together with layout code 0.
inline const int* ints(const dim4* stride) { return reinterpret_cast<const int*>(stride); }
// The node is fetched again for each command and not cached, so a command is emitted under
// whichever node is current at that moment.
inline cmd_id_node* bdc_node() { return get_bdc_cmd_id_node(); }

// How a family turns its one data type into signs and precisions.
enum TypeRule {
  TR_ANY,      // the type as given
  TR_BITWISE,  // floats as signed integers of their width
  TR_FLOAT,    // float types only
  TR_FP32,     // always FP32, whatever is passed
};

// A data type in the split form the command generators expect. Keeping sign and precision apart
// lets a rule replace both at once, as the bitwise rule does for floats.
struct TypeDesc {
  int sign;
  int prec;
};

// Applies a family's rule to the caller's type. Under TR_BITWISE, DT_FP16 becomes {1, kPrecInt16},
// so the operation sees 16 raw bits. An integer type matches neither bitwise case and falls
// through to its own sign and precision, as do TR_ANY and TR_FLOAT.
TypeDesc type_desc(TypeRule rule, data_type_t dtype) {
  // The argument is ignored here, so the result stays FP32 even if a caller hands in another type.
  if (rule == TR_FP32) return {1, kPrecFp32};
  if (rule == TR_BITWISE) {
    if (dtype == DT_FP32) return {1, kPrecInt32};
    if (dtype == DT_FP16 || dtype == DT_BFP16) return {1, kPrecInt16};
  }
  return {sign_of(dtype), prec_of(dtype)};
}

// Only TR_FLOAT rejects anything. The other rules accept the type as passed, and type_desc then
// decides how it is encoded.
void type_check(const char* func, TypeRule rule, data_type_t dtype) {
  if (rule == TR_FLOAT)
    KERNEL_CHECK(func, "tpu_is_data_type_fp(dtype)", tpu_is_data_type_fp(dtype));
}

// When only the second source has strides it becomes A, so the command's
// first operand is always the strided one.
bool swap_sources(uint32_t* src0, uint32_t* src1, const dim4** s0, const dim4** s1) {
  // Nothing moves when the first source already has strides or when the second has none. That
  // leaves one case for the exchange: src0 null and src1 strided. Callers must allow this only for
  // operations whose operands commute, because the exchange also reverses their order.
  if (*s0 != nullptr || *s1 == nullptr) return false;
  // The addresses have to travel with the strides. The first stride is known to be null at this
  // point, so assigning the second one over it and clearing the second completes the exchange.
  std::swap(*src0, *src1);
  *s0 = *s1;
  *s1 = nullptr;
  // A true result tells callers whose sources have separate data types to exchange those as well.
  // Callers with one shared type can ignore it.
  return true;
}

// ---- Float and bitwise element-wise ----

void ar_two(const char* func, int op, TypeRule rule, bool swap, uint32_t dst, uint32_t src0,
            uint32_t src1, const dim4* shape, const dim4* dst_stride, const dim4* src0_stride,
            const dim4* src1_stride, data_type_t dtype) {
  // This must come before the layout codes are computed, since they describe the final operand
  // order. With src0 unstrided and src1 strided, the codes for the sources become {3, 0} and not
  // {0, 3}. The return value is dropped because both sources share one dtype.
  if (swap) swap_sources(&src0, &src1, &src0_stride, &src1_stride);
  type_check(func, rule, dtype);
  const TypeDesc d = type_desc(rule, dtype);
  // The order is A, B, result, the same as the order of the stride pointers in the call below.
  const int short_str[3] = {layout(src0_stride), layout(src1_stride), layout(dst_stride)};
  const int sign[2] = {d.sign, d.sign};
  const int prec[3] = {d.prec, d.prec, d.prec};
  // The two zeros after the strides are the constant flags of A and B: both sources are tensors
  // here, so src0 and src1 are read as addresses.
  atomic_tensor_arithmetic_gen_cmd(src0, src1, dst, shape->n, shape->c, shape->h, shape->w,
                                   ints(src0_stride), ints(src1_stride), ints(dst_stride), 0, 0,
                                   short_str, sign, prec, op, bdc_node());
  // Runs after the command has been emitted, because it is the emission that advances the command
  // id.
  check_bdc_overflow();
}

// A tensor and a constant; const_in_a puts the constant first (C - src).
void ar_const(const char* func, int op, TypeRule rule, bool const_in_a, uint32_t dst, uint32_t src,
              uint32_t c_bits, const dim4* shape, const dim4* dst_stride, const dim4* src_stride,
              data_type_t dtype) {
  // The constant is taken to have the same type as the tensor: c_bits must already hold the bit
  // pattern for dtype, since nothing here converts it.
  type_check(func, rule, dtype);
  const TypeDesc d = type_desc(rule, dtype);
  const int sign[2] = {d.sign, d.sign};
  const int prec[3] = {d.prec, d.prec, d.prec};
  // The operand's position matters for subtraction. tpu_bdc_fp_C_sub sets const_in_a and gets C -
  // src, while tpu_bdc_fp_sub_C leaves it clear and gets src - C with the same op code.
  if (const_in_a) {
    // A constant has no strides, so its layout code is 0 and its stride pointer is null, whichever
    // slot it takes.
    const int short_str[3] = {0, layout(src_stride), layout(dst_stride)};
    // The bits of the constant travel in the argument that otherwise holds the address of A. The
    // flags 1, 0 are what make the command read that argument as a value.
    atomic_tensor_arithmetic_gen_cmd(c_bits, src, dst, shape->n, shape->c, shape->h, shape->w,
                                     nullptr, ints(src_stride), ints(dst_stride), 1, 0, short_str,
                                     sign, prec, op, bdc_node());
  } else {
    // The mirror image of the branch above: the tensor is A, the constant is B, and the flags
    // become 0, 1.
    const int short_str[3] = {layout(src_stride), 0, layout(dst_stride)};
    atomic_tensor_arithmetic_gen_cmd(src, c_bits, dst, shape->n, shape->c, shape->h, shape->w,
                                     ints(src_stride), nullptr, ints(dst_stride), 0, 1, short_str,
                                     sign, prec, op, bdc_node());
  }
  check_bdc_overflow();
}

// Shared emitter for commands with one source. The parameter a is an address, or the bits of a
// constant when a_const is set. Sign and precision arrive already split, so no type rule or type
// check applies here; callers must do any checking first.
void ar_single(int op, uint32_t dst, uint32_t a, bool a_const, const dim4* shape,
               const dim4* dst_stride, const dim4* src_stride, int sign, int prec) {
  // For a constant the source strides are disregarded in both places, the layout code and the
  // pointer, so the two stay consistent even if a stride were passed.
  const int short_str[2] = {a_const ? 0 : layout(src_stride), layout(dst_stride)};
  atomic_tensor_arithmetic_single_opd_gen_cmd(
      a, dst, shape->n, shape->c, shape->h, shape->w, a_const ? nullptr : ints(src_stride),
      ints(dst_stride), a_const ? 1 : 0, short_str, sign, prec, op, bdc_node());
  check_bdc_overflow();
}

// Emits a conversion between two types. Unlike the other emitters, the second entry of sign and of
// prec describes the destination and not a second source, so the order in both arrays must stay
// source first.
void ar_convert(uint32_t dst, uint32_t src, const dim4* shape, const dim4* dst_stride,
                const dim4* src_stride, data_type_t dst_dtype, data_type_t src_dtype, int mode) {
  const int short_str[2] = {layout(src_stride), layout(dst_stride)};
  const int sign[2] = {sign_of(src_dtype), sign_of(dst_dtype)};
  const int prec[2] = {prec_of(src_dtype), prec_of(dst_dtype)};
  // The 0 after the strides marks the source as a tensor. The rounding mode goes through
  // unchanged, so callers must have validated it.
  atomic_tensor_arithmetic_dtype_convert_gen_cmd(src, dst, shape->n, shape->c, shape->h, shape->w,
                                                 ints(src_stride), ints(dst_stride), 0, short_str,
                                                 sign, prec, mode, bdc_node());
  check_bdc_overflow();
}

}  // namespace

// function, op code, type rule, swap of the sources
#define TPU_BDC_TWO_TENSOR_LIST(X)                    \
  X(tpu_bdc_min, AR_MIN, TR_ANY, true)                \
  X(tpu_bdc_max, AR_MAX, TR_ANY, true)                \
  X(tpu_bdc_and, AR_AND, TR_BITWISE, true)            \
  X(tpu_bdc_or, AR_OR, TR_BITWISE, true)              \
  X(tpu_bdc_xor, AR_XOR, TR_BITWISE, true)            \
  X(tpu_bdc_fp_add, AR_ADD, TR_FLOAT, true)           \
  X(tpu_bdc_fp_mul, AR_MUL, TR_FLOAT, true)           \
  X(tpu_bdc_fp_diff_abs, AR_DIFF_ABS, TR_FLOAT, true) \
  X(tpu_bdc_fp_sub, AR_SUB, TR_FLOAT, false)

// function, op code, type rule, constant in A (else in B)
#define TPU_BDC_TENSOR_CONST_LIST(X)                     \
  X(tpu_bdc_min_C, AR_MIN, TR_ANY, false)                \
  X(tpu_bdc_max_C, AR_MAX, TR_ANY, false)                \
  X(tpu_bdc_and_C, AR_AND, TR_BITWISE, false)            \
  X(tpu_bdc_or_C, AR_OR, TR_BITWISE, false)              \
  X(tpu_bdc_xor_C, AR_XOR, TR_BITWISE, false)            \
  X(tpu_bdc_fp_add_C, AR_ADD, TR_FLOAT, false)           \
  X(tpu_bdc_fp_sub_C, AR_SUB, TR_FLOAT, false)           \
  X(tpu_bdc_fp_mul_C, AR_MUL, TR_FLOAT, false)           \
  X(tpu_bdc_fp_diff_abs_C, AR_DIFF_ABS, TR_FLOAT, false) \
  X(tpu_bdc_fp_C_sub, AR_SUB, TR_FLOAT, true)

extern "C" {

// Stringizing the name hands the public function's own name to the checks in ar_two. The swap
// column is true where the operands commute; tpu_bdc_fp_sub has false, because exchanging its
// sources would turn a - b into b - a.
#define TPU_BDC_DEFINE_TWO(name, op, rule, swap)                                                  \
  void name(uint32_t dst_addr, uint32_t src0_addr, uint32_t src1_addr, const dim4* shape,         \
            const dim4* dst_stride, const dim4* src0_stride, const dim4* src1_stride,             \
            data_type_t dtype) {                                                                  \
    ar_two(#name, op, rule, swap, dst_addr, src0_addr, src1_addr, shape, dst_stride, src0_stride, \
           src1_stride, dtype);                                                                   \
  }
// Each row becomes one exported function with C linkage. A new two-tensor operation needs a row in
// the list and a matching declaration, with no new emitting code.
TPU_BDC_TWO_TENSOR_LIST(TPU_BDC_DEFINE_TWO)
#undef TPU_BDC_DEFINE_TWO

#define TPU_BDC_DEFINE_CONST(name, op, rule, const_in_a)                                \
  void name(uint32_t dst_addr, uint32_t src_addr, scalar32_t C, const dim4* shape,      \
            const dim4* dst_stride, const dim4* src_stride, data_type_t dtype) {        \
    ar_const(#name, op, rule, const_in_a, dst_addr, src_addr, C.u32, shape, dst_stride, \
             src_stride, dtype);                                                        \
  }
TPU_BDC_TENSOR_CONST_LIST(TPU_BDC_DEFINE_CONST)
#undef TPU_BDC_DEFINE_CONST

void tpu_bdc_fp32_mac(uint32_t dst_addr, uint32_t src0_addr, uint32_t src1_addr, const dim4* shape,
                      const dim4* dst_stride, const dim4* src0_stride, const dim4* src1_stride) {
  // The two factors of the product commute, so they may be exchanged to put the strided one first.
  // The accumulator is the destination and takes no part in the exchange.
  ar_two(__func__, AR_MAC, TR_FP32, true, dst_addr, src0_addr, src1_addr, shape, dst_stride,
         src0_stride, src1_stride, DT_FP32);
}

void tpu_bdc_fp32_mac_C(uint32_t dst_addr, uint32_t src_addr, float C, const dim4* shape,
                        const dim4* dst_stride, const dim4* src_stride) {
  // The constant arrives as a float and not as a scalar32_t, so its bit pattern is extracted by
  // copying the bytes. A cast to uint32_t would convert the value instead: 1.0f has to become
  // 0x3F800000, not 1.
  uint32_t bits;
  std::memcpy(&bits, &C, sizeof(bits));
  // The constant goes into B. The rule TR_FP32 fixes sign and precision, so the DT_FP32 argument
  // merely fills the parameter.
  ar_const(__func__, AR_MAC, TR_FP32, false, dst_addr, src_addr, bits, shape, dst_stride,
           src_stride, DT_FP32);
}

// There is no check or mapping of the type: source and destination share dtype, so the elements
// are copied without conversion. For differing types use tpu_bdc_cast.
void tpu_bdc_cpy(uint32_t dst_addr, uint32_t src_addr, const dim4* shape, const dim4* dst_stride,
                 const dim4* src_stride, data_type_t dtype) {
  ar_single(AR_COPY, dst_addr, src_addr, false, shape, dst_stride, src_stride, sign_of(dtype),
            prec_of(dtype));
}

// The type goes through as given. The mapping of floats to integers that the two-operand bitwise
// functions get from TR_BITWISE does not take place here.
void tpu_bdc_not(uint32_t dst_addr, uint32_t src_addr, const dim4* shape, const dim4* dst_stride,
                 const dim4* src_stride, data_type_t dtype) {
  ar_single(AR_NOT, dst_addr, src_addr, false, shape, dst_stride, src_stride, sign_of(dtype),
            prec_of(dtype));
}

// Unsigned values are their own absolute value.
void tpu_bdc_abs(uint32_t dst_addr, uint32_t src_addr, const dim4* shape, const dim4* dst_stride,
                 const dim4* src_stride, data_type_t dtype) {
  // The choice rests on the sign bit of the type alone. For DT_INT8 an absolute-value command is
  // emitted; for DT_UINT8 a copy with the same shape and strides gives the same result.
  ar_single(sign_of(dtype) ? AR_ABS : AR_COPY, dst_addr, src_addr, false, shape, dst_stride,
            src_stride, sign_of(dtype), prec_of(dtype));
}

// Fills a tensor by a copy whose source is a constant. The raw bits of C are used, so the caller
// must set the union member that matches dtype; a float written for an integer type would be
// stored as its bit pattern.
void tpu_bdc_set_C(uint32_t dst_addr, scalar32_t C, const dim4* shape, const dim4* dst_stride,
                   data_type_t dtype) {
  ar_single(AR_COPY, dst_addr, C.u32, true, shape, dst_stride, nullptr, sign_of(dtype),
            prec_of(dtype));
}

// Takes no strides, and passes the precision alone: the sign of the type is irrelevant when
// elements are moved unchanged.
void tpu_bdc_cpy_cross_npu(uint32_t dst_addr, uint32_t src_addr, const dim4* shape,
                           data_type_t dtype) {
  atomic_lane_copy_gen_cmd(src_addr, dst_addr, shape->n, shape->c, shape->h, shape->w,
                           prec_of(dtype), bdc_node());
  check_bdc_overflow();
}

void tpu_bdc_cast(uint32_t dst_addr, uint32_t src_addr, const dim4* shape, const dim4* dst_stride,
                  const dim4* src_stride, data_type_t dst_dtype, data_type_t src_dtype,
                  ROUND_MODE mode) {
  // An in-place conversion may keep or reduce the element size. Widening from INT8 to INT32 at one
  // address would write four bytes for each byte read and so overwrite source elements still to be
  // read; narrowing from INT32 to INT8 passes.
  if (dst_addr == src_addr)
    QY_API_ASSERT(tpu_data_type_size(dst_dtype) <= tpu_data_type_size(src_dtype));
  // Direct conversion between the two 16-bit float formats is refused in both directions by this
  // check and the next. A caller that needs it has to go through a third type, such as FP32, in
  // two casts.
  if (dst_dtype == DT_FP16) QY_API_ASSERT(src_dtype != DT_BFP16);
  if (dst_dtype == DT_BFP16) QY_API_ASSERT(src_dtype != DT_FP16);
  // The mode is checked before the types are compared, so an invalid mode fails even for equal
  // types, where it would have no effect.
  QY_API_ASSERT(mode == RM_HALF_TO_EVEN || mode == RM_HALF_AWAY_FROM_ZERO ||
                mode == RM_TOWARDS_ZERO || mode == RM_UP || mode == RM_DOWN);
  // With equal types there is nothing to round and a plain copy is emitted. That makes this
  // function unsuitable for rounding a float tensor to whole numbers; tpu_bdc_fp_round does that.
  if (dst_dtype == src_dtype)
    ar_single(AR_COPY, dst_addr, src_addr, false, shape, dst_stride, src_stride, sign_of(src_dtype),
              prec_of(src_dtype));
  else
    ar_convert(dst_addr, src_addr, shape, dst_stride, src_stride, dst_dtype, src_dtype, mode);
}

void tpu_bdc_fp_round(uint32_t dst_addr, uint32_t src_addr, const dim4* shape,
                      const dim4* dst_stride, const dim4* src_stride, data_type_t dtype,
                      ROUND_MODE mode) {
  // Rounding within one type is meaningful for floats alone, as integers are whole already.
  QY_API_ASSERT(tpu_is_data_type_fp(dtype));
  QY_API_ASSERT(mode == RM_HALF_TO_EVEN || mode == RM_HALF_AWAY_FROM_ZERO ||
                mode == RM_TOWARDS_ZERO || mode == RM_DOWN || mode == RM_UP);
  // Converts a type to itself, so that only the rounding takes effect and the result stays a
  // float. It calls ar_convert directly because tpu_bdc_cast would see equal types and emit a copy
  // without rounding.
  ar_convert(dst_addr, src_addr, shape, dst_stride, src_stride, dtype, dtype, mode);
}

void tpu_bdc_fp_floor(uint32_t dst_addr, uint32_t src_addr, const dim4* shape,
                      const dim4* dst_stride, const dim4* src_stride, data_type_t dtype) {
  // Rounds towards negative infinity, so -1.5 becomes -2.0 and not -1.0 as it would with
  // truncation. Type and mode checks happen in tpu_bdc_fp_round.
  tpu_bdc_fp_round(dst_addr, src_addr, shape, dst_stride, src_stride, dtype, RM_DOWN);
}

void tpu_bdc_fp_ceil(uint32_t dst_addr, uint32_t src_addr, const dim4* shape,
                     const dim4* dst_stride, const dim4* src_stride, data_type_t dtype) {
  // Rounds towards positive infinity: 1.2 becomes 2.0 and -1.5 becomes -1.0.
  tpu_bdc_fp_round(dst_addr, src_addr, shape, dst_stride, src_stride, dtype, RM_UP);
}

}  // extern "C"

// ===================== Integer arithmetic with shift and rounding =====================

namespace {

// One source operand of an integer command: a tensor or a constant's bits.
struct IntOpd {
  // Holds the raw bits of the value instead of an address when is_const is set.
  uint32_t addr;
  // May be null for a tensor without explicit strides. int_emit disregards it for a constant.
  const dim4* stride;
  // Kept per operand, because the two sources of an integer command may differ in sign and width.
  data_type_t dtype;
  bool is_const;
};

// The shift operand C of the three-operand form: a constant count or the
// per-channel INT8 tensor.
struct ShiftOpd {
  // When false, the other fields are not used and int_emit falls back to the two-operand command,
  // which has no shift and no rounding.
  bool ternary;
  // The address of the shift tensor, or the count itself when is_const is set. The
  // multiply-accumulate functions store a packed pair of counts here.
  uint32_t addr;
  bool is_const;
  int prec;
};

// The common end of the integer functions. The operand order is final on entry: any exchange of
// sources, and the choice of which side holds the constant, has been made by the caller, as have
// the type checks.
void int_emit(int op, const IntOpd& a, const IntOpd& b, const ShiftOpd& c, uint32_t dst,
              const dim4* dst_stride, data_type_t dst_dtype, const dim4* shape, int round_mode) {
  // Dropping the stride of a constant here lets the layout codes and the pointers below be derived
  // from the same two variables.
  const dim4* as = a.is_const ? nullptr : a.stride;
  const dim4* bs = b.is_const ? nullptr : b.stride;
  const int short_str[3] = {layout(as), layout(bs), layout(dst_stride)};
  // Describes A and B alone. The sign of the destination is not part of the command, which is why
  // callers check it against the sources beforehand.
  const int sign[2] = {sign_of(a.dtype), sign_of(b.dtype)};
  // Without a shift operand the rounding mode is ignored, since the two-operand command takes
  // none.
  if (!c.ternary) {
    const int prec[3] = {prec_of(a.dtype), prec_of(b.dtype), prec_of(dst_dtype)};
    atomic_tensor_arithmetic_gen_cmd(a.addr, b.addr, dst, shape->n, shape->c, shape->h, shape->w,
                                     ints(as), ints(bs), ints(dst_stride), a.is_const, b.is_const,
                                     short_str, sign, prec, op, bdc_node());
  } else {
    // Four precisions instead of three: that of the shift sits between those of B and the
    // destination. Exchanging the last two entries would still compile but would describe the
    // wrong operands.
    const int prec[4] = {prec_of(a.dtype), prec_of(b.dtype), c.prec, prec_of(dst_dtype)};
    atomic_tensor_arithmetic_ternary_gen_cmd(a.addr, b.addr, c.addr, dst, shape->n, shape->c,
                                             shape->h, shape->w, ints(as), ints(bs),
                                             ints(dst_stride), a.is_const, b.is_const, c.is_const,
                                             short_str, sign, prec, op, round_mode, bdc_node());
  }
  check_bdc_overflow();
}

// A constant result shift rides in C; 0 means the plain two-operand form.
ShiftOpd const_shift(int8_t shift) {
  // The cast to uint8_t keeps the count to its eight bits. A shift of -3 becomes 0xFD, whereas
  // widening the signed value directly would give 0xFFFFFFFD. A shift of 0 clears ternary, so the
  // caller's rounding mode then has no effect.
  return ShiftOpd{shift != 0, static_cast<uint8_t>(shift), true, kPrecInt8};
}
// The three-operand form is used whatever the tensor holds, because the counts are not known when
// the command is built. Counts of zero therefore do not shorten the command as a constant 0 does.
ShiftOpd pcs_shift(uint32_t shift_addr) { return ShiftOpd{true, shift_addr, false, kPrecInt8}; }

// The values serve as row indices into kIntOp, so the order here and the order of its rows must
// change together.
enum IntKind { INT_ADD, INT_SUB, INT_MUL };
// Column 0 wraps no guarantee beyond the plain operation; column 1 holds the saturating variant of
// the same operation.
constexpr int kIntOp[3][2] = {{AR_ADD, AR_ADD_SAT}, {AR_SUB, AR_SUB_SAT}, {AR_MUL, AR_MUL_SAT}};
inline int int_op(IntKind k, bool saturation) { return kIntOp[k][saturation ? 1 : 0]; }

// Type checks of the tensor-tensor forms, in their order.
void int_tt_checks(const char* func, IntKind k, data_type_t dst_dtype, data_type_t src0_dtype,
                   data_type_t src1_dtype) {
  // These checks see the operands after any exchange in int_tt, so a failure reported for
  // src0_dtype can concern the type the caller passed as src1_dtype.
  KERNEL_CHECK(func, "tpu_is_data_type_int(dst_dtype)", tpu_is_data_type_int(dst_dtype));
  KERNEL_CHECK(func, "tpu_is_data_type_int(src0_dtype)", tpu_is_data_type_int(src0_dtype));
  KERNEL_CHECK(func, "tpu_is_data_type_int(src1_dtype)", tpu_is_data_type_int(src1_dtype));
  // A difference can be negative even for unsigned sources, as in 3 - 5 = -2, so its destination
  // must be signed. A sum or product is signed exactly when at least one source is: UINT8 with
  // INT8 requires a signed destination, UINT8 with UINT8 an unsigned one. The if/else without
  // braces requires KERNEL_CHECK to expand to a single statement.
  if (k == INT_SUB)
    KERNEL_CHECK(func, "SIGN(dst_dtype)", sign_of(dst_dtype) != 0);
  else
    KERNEL_CHECK(func, "SIGN(dst_dtype) == (SIGN(src0_dtype) | SIGN(src1_dtype))",
                 sign_of(dst_dtype) == (sign_of(src0_dtype) | sign_of(src1_dtype)));
}

// Type checks of the tensor-constant forms; C - src checks the destination's
// type only in its per-channel form.
void int_tc_checks(const char* func, IntKind k, bool c_first, bool pcs, data_type_t dst_dtype,
                   data_type_t src_dtype, data_type_t C_dtype) {
  // The plain C - src form still has its destination's sign checked further down, so it is the
  // integer test alone that is left out.
  if (!c_first || pcs)
    KERNEL_CHECK(func, "tpu_is_data_type_int(dst_dtype)", tpu_is_data_type_int(dst_dtype));
  KERNEL_CHECK(func, "tpu_is_data_type_int(src_dtype)", tpu_is_data_type_int(src_dtype));
  KERNEL_CHECK(func, "tpu_is_data_type_int(C_dtype)", tpu_is_data_type_int(C_dtype));
  // The first two branches test the same condition and differ in the text they report. The kind is
  // not consulted when the constant comes first, because the tables use that order for subtraction
  // alone.
  if (c_first)
    KERNEL_CHECK(func, "SIGN(dst_dtype)", sign_of(dst_dtype) != 0);
  else if (k == INT_SUB)
    KERNEL_CHECK(func, "((dst_dtype) & 0x1)", sign_of(dst_dtype) != 0);
  else
    KERNEL_CHECK(func, "((dst_dtype) & 0x1) == (((src_dtype) & 0x1) | ((C_dtype) & 0x1))",
                 sign_of(dst_dtype) == (sign_of(src_dtype) | sign_of(C_dtype)));
}

void int_tt(const char* func, IntKind k, bool swap, uint32_t dst, uint32_t src0, uint32_t src1,
            const ShiftOpd& shift, const dim4* shape, const dim4* dst_stride,
            const dim4* src0_stride, const dim4* src1_stride, data_type_t dst_dtype,
            data_type_t src0_dtype, data_type_t src1_dtype, int round_mode, bool saturation) {
  // The data types must follow their addresses, or each source would be read with the other's sign
  // and width. Short-circuit evaluation matters: for subtraction swap is false, swap_sources is
  // not called, and the operands keep their order.
  if (swap && swap_sources(&src0, &src1, &src0_stride, &src1_stride))
    std::swap(src0_dtype, src1_dtype);
  int_tt_checks(func, k, dst_dtype, src0_dtype, src1_dtype);
  // The saturation flag selects the op code and nothing else. The shift operand passes through
  // unchanged, so constant and per-channel shifts share this path.
  int_emit(int_op(k, saturation), IntOpd{src0, src0_stride, src0_dtype, false},
           IntOpd{src1, src1_stride, src1_dtype, false}, shift, dst, dst_stride, dst_dtype, shape,
           round_mode);
}

void int_tc(const char* func, IntKind k, bool c_first, bool pcs, uint32_t dst, uint32_t src,
            uint32_t c_bits, const ShiftOpd& shift, const dim4* shape, const dim4* dst_stride,
            const dim4* src_stride, data_type_t dst_dtype, data_type_t src_dtype,
            data_type_t C_dtype, int round_mode, bool saturation) {
  // There is no exchange of sources in this form: the constant has no strides, and its side is
  // fixed by c_first.
  int_tc_checks(func, k, c_first, pcs, dst_dtype, src_dtype, C_dtype);
  // The tensor and the constant are described first and placed afterwards, so each keeps its own
  // data type whichever side it ends up on.
  const IntOpd s{src, src_stride, src_dtype, false}, c{c_bits, nullptr, C_dtype, true};
  // Places the constant in A for C - src and in B otherwise. With C = 10 and an element 3, the
  // first order yields 7 and the second -7 before any shift.
  int_emit(int_op(k, saturation), c_first ? c : s, c_first ? s : c, shift, dst, dst_stride,
           dst_dtype, shape, round_mode);
}

}  // namespace

// function, kind, swap of the sources
#define TPU_BDC_INT_TT_LIST(X)      \
  X(tpu_bdc_int_add, INT_ADD, true) \
  X(tpu_bdc_int_mul, INT_MUL, true) \
  X(tpu_bdc_int_sub, INT_SUB, false)

// function, kind, constant first (C - src)
#define TPU_BDC_INT_TC_LIST(X)         \
  X(tpu_bdc_int_add_C, INT_ADD, false) \
  X(tpu_bdc_int_sub_C, INT_SUB, false) \
  X(tpu_bdc_int_mul_C, INT_MUL, false) \
  X(tpu_bdc_int_C_sub, INT_SUB, true)

// The per-channel shift forms, same rows with the prefix pcs.
#define TPU_BDC_INT_PCS_TT_LIST(X)      \
  X(tpu_bdc_int_pcs_add, INT_ADD, true) \
  X(tpu_bdc_int_pcs_mul, INT_MUL, true) \
  X(tpu_bdc_int_pcs_sub, INT_SUB, false)
// The same kinds and constant positions as the constant-shift rows. The difference lies in the
// generated signature, which takes shift_addr in place of a count, and in the pcs flag that turns
// on the destination's integer check for C - src.
#define TPU_BDC_INT_PCS_TC_LIST(X)         \
  X(tpu_bdc_int_pcs_add_C, INT_ADD, false) \
  X(tpu_bdc_int_pcs_sub_C, INT_SUB, false) \
  X(tpu_bdc_int_pcs_mul_C, INT_MUL, false) \
  X(tpu_bdc_int_pcs_C_sub, INT_SUB, true)

extern "C" {

// The int8_t count is wrapped by const_shift at the call, so a generated function called with
// shift 0 emits the two-operand command, and with any other count the three-operand one.
#define TPU_BDC_DEFINE_INT_TT(name, kind, swap)                                                  \
  void name(uint32_t dst_addr, uint32_t src0_addr, uint32_t src1_addr, const dim4* shape,        \
            const dim4* dst_stride, const dim4* src0_stride, const dim4* src1_stride,            \
            data_type_t dst_dtype, data_type_t src0_dtype, data_type_t src1_dtype, int8_t shift, \
            ROUND_MODE round_mode, bool saturation) {                                            \
    int_tt(#name, kind, swap, dst_addr, src0_addr, src1_addr, const_shift(shift), shape,         \
           dst_stride, src0_stride, src1_stride, dst_dtype, src0_dtype, src1_dtype, round_mode,  \
           saturation);                                                                          \
  }
// Generates the add, mul and sub entries. The last row has swap false because a subtraction must
// keep its operand order.
TPU_BDC_INT_TT_LIST(TPU_BDC_DEFINE_INT_TT)
#undef TPU_BDC_DEFINE_INT_TT

#define TPU_BDC_DEFINE_INT_TC(name, kind, c_first)                                            \
  void name(uint32_t dst_addr, uint32_t src_addr, scalar32_t C, const dim4* shape,            \
            const dim4* dst_stride, const dim4* src_stride, data_type_t dst_dtype,            \
            data_type_t src_dtype, data_type_t C_dtype, int8_t shift, ROUND_MODE round_mode,  \
            bool saturation) {                                                                \
    int_tc(#name, kind, c_first, false, dst_addr, src_addr, C.u32, const_shift(shift), shape, \
           dst_stride, src_stride, dst_dtype, src_dtype, C_dtype, round_mode, saturation);    \
  }
TPU_BDC_INT_TC_LIST(TPU_BDC_DEFINE_INT_TC)
#undef TPU_BDC_DEFINE_INT_TC

#define TPU_BDC_DEFINE_INT_PCS_TT(name, kind, swap)                                             \
  void name(uint32_t dst_addr, uint32_t src0_addr, uint32_t src1_addr, uint32_t shift_addr,     \
            const dim4* shape, const dim4* dst_stride, const dim4* src0_stride,                 \
            const dim4* src1_stride, data_type_t dst_dtype, data_type_t src0_dtype,             \
            data_type_t src1_dtype, ROUND_MODE round_mode, bool saturation) {                   \
    int_tt(#name, kind, swap, dst_addr, src0_addr, src1_addr, pcs_shift(shift_addr), shape,     \
           dst_stride, src0_stride, src1_stride, dst_dtype, src0_dtype, src1_dtype, round_mode, \
           saturation);                                                                         \
  }
TPU_BDC_INT_PCS_TT_LIST(TPU_BDC_DEFINE_INT_PCS_TT)
#undef TPU_BDC_DEFINE_INT_PCS_TT

#define TPU_BDC_DEFINE_INT_PCS_TC(name, kind, c_first)                                          \
  void name(uint32_t dst_addr, uint32_t src_addr, uint32_t shift_addr, scalar32_t C,            \
            const dim4* shape, const dim4* dst_stride, const dim4* src_stride,                  \
            data_type_t dst_dtype, data_type_t src_dtype, data_type_t C_dtype,                  \
            ROUND_MODE round_mode, bool saturation) {                                           \
    int_tc(#name, kind, c_first, true, dst_addr, src_addr, C.u32, pcs_shift(shift_addr), shape, \
           dst_stride, src_stride, dst_dtype, src_dtype, C_dtype, round_mode, saturation);      \
  }
TPU_BDC_INT_PCS_TC_LIST(TPU_BDC_DEFINE_INT_PCS_TC)
#undef TPU_BDC_DEFINE_INT_PCS_TC

// One dtype for source, constant and destination; a shift only rides along.
#define TPU_BDC_DEFINE_INT_MINMAX(name, op)                                                       \
  void name(uint32_t dst_addr, uint32_t src_addr, scalar32_t C, const dim4* shape,                \
            const dim4* dst_stride, const dim4* src_stride, data_type_t dtype, int8_t shift,      \
            ROUND_MODE round_mode) {                                                              \
    KERNEL_CHECK(#name, "tpu_is_data_type_int(dtype)", tpu_is_data_type_int(dtype));              \
    int_emit(op, IntOpd{src_addr, src_stride, dtype, false}, IntOpd{C.u32, nullptr, dtype, true}, \
             const_shift(shift), dst_addr, dst_stride, dtype, shape, round_mode);                 \
  }
TPU_BDC_DEFINE_INT_MINMAX(tpu_bdc_int_min_C, AR_MIN)
TPU_BDC_DEFINE_INT_MINMAX(tpu_bdc_int_max_C, AR_MAX)
#undef TPU_BDC_DEFINE_INT_MINMAX

// ((dst << lshift) + a * b) >> rshift into a 16-bit accumulator; the shift
// pair travels as one 16-bit constant, lshift in the low byte.
void tpu_bdc_int8_mac(uint32_t dst_addr, uint32_t src0_addr, uint32_t src1_addr, const dim4* shape,
                      const dim4* dst_stride, const dim4* src0_stride, const dim4* src1_stride,
                      data_type_t src0_dtype, data_type_t src1_dtype, uint8_t lshift,
                      uint8_t rshift, ROUND_MODE round_mode) {
  // The factors of the product may change places, and their types go with them. This runs before
  // the type checks, which accept the same two types for both sources, so the order makes no
  // difference to them.
  if (swap_sources(&src0_addr, &src1_addr, &src0_stride, &src1_stride))
    std::swap(src0_dtype, src1_dtype);
  QY_API_ASSERT(src0_dtype == DT_INT8 || src0_dtype == DT_UINT8);
  QY_API_ASSERT(src1_dtype == DT_INT8 || src1_dtype == DT_UINT8);
  // Packs both counts into one constant: lshift 2 and rshift 5 give 0x0502. The casts to uint32_t
  // come before the shift by 8, so the high byte is not lost. The three-operand form is used even
  // when both counts are 0, since the pair is a fixed part of this operation.
  const ShiftOpd pair{true, static_cast<uint32_t>(lshift) | (static_cast<uint32_t>(rshift) << 8),
                      true, kPrecInt8};
  // Both 8-bit sources pass precision INT8 whatever their sign.
  int_emit(AR_MAC, IntOpd{src0_addr, src0_stride, src0_dtype, false},
           IntOpd{src1_addr, src1_stride, src1_dtype, false}, pair, dst_addr, dst_stride, DT_INT16,
           shape, round_mode);
}

void tpu_bdc_int8_mac_C(uint32_t dst_addr, uint32_t src_addr, scalar32_t C, const dim4* shape,
                        const dim4* dst_stride, const dim4* src_stride, data_type_t src_dtype,
                        data_type_t C_dtype, uint8_t lshift, uint8_t rshift,
                        ROUND_MODE round_mode) {
  // Both types must be 8-bit, the constant's included, and either may be signed or unsigned on its
  // own.
  QY_API_ASSERT(src_dtype == DT_INT8 || src_dtype == DT_UINT8);
  QY_API_ASSERT(C_dtype == DT_INT8 || C_dtype == DT_UINT8);
  // Uses the packing of tpu_bdc_int8_mac; the two must stay alike because they feed the same op
  // code.
  const ShiftOpd pair{true, static_cast<uint32_t>(lshift) | (static_cast<uint32_t>(rshift) << 8),
                      true, kPrecInt8};
  // The constant is in B, so a strided tensor is already the first operand and no exchange is
  // needed. The destination type is fixed at DT_INT16 and cannot be chosen by the caller.
  int_emit(AR_MAC, IntOpd{src_addr, src_stride, src_dtype, false},
           IntOpd{C.u32, nullptr, C_dtype, true}, pair, dst_addr, dst_stride, DT_INT16, shape,
           round_mode);
}

}  // extern "C"

namespace {

// Shifts by a signed count per element (tensor) or one count (constant).
void shift_emit(int op, bool logical, uint32_t dst, uint32_t src, uint32_t shift, bool shift_const,
                const dim4* shape, const dim4* dst_stride, const dim4* src_stride,
                const dim4* shift_stride, data_type_t dst_dtype, data_type_t src_dtype,
                int shift_prec, int round_mode) {
  // A constant count has no strides, whatever pointer was passed.
  const dim4* bs = shift_const ? nullptr : shift_stride;
  const int short_str[3] = {layout(src_stride), layout(bs), layout(dst_stride)};
  // The second entry is 1 because the count is signed, whatever the type of the data. A logical
  // shift treats the source as plain bits, hence sign 0, which agrees with the unsigned types its
  // callers demand.
  const int sign[2] = {logical ? 0 : sign_of(src_dtype), 1};
  // Source, count and destination each have their own precision, so a shift can also narrow or
  // widen its result.
  const int prec[3] = {prec_of(src_dtype), shift_prec, prec_of(dst_dtype)};
  // Unlike the two-operand form of int_emit, this command carries a rounding mode itself, so the
  // mode is passed for every count, including 0.
  atomic_tensor_arithmetic_with_round_gen_cmd(
      src, shift, dst, shape->n, shape->c, shape->h, shape->w, ints(src_stride), ints(bs),
      ints(dst_stride), 0, shift_const ? 1 : 0, short_str, sign, prec, op, round_mode, bdc_node());
  check_bdc_overflow();
}

}  // namespace

extern "C" {

void tpu_bdc_arithmetic_shift(uint32_t dst_addr, uint32_t src_addr, uint32_t shift_addr,
                              const dim4* shape, const dim4* dst_stride, const dim4* src_stride,
                              const dim4* shift_stride, data_type_t dst_dtype,
                              data_type_t src_dtype, data_type_t shift_dtype,
                              ROUND_MODE round_mode) {
  QY_API_ASSERT(tpu_is_data_type_int(dst_dtype));
  QY_API_ASSERT(tpu_is_data_type_int(src_dtype));
  // The emitter marks the count as signed, so an unsigned count type would have its large values
  // read as negative ones: 0xFF would count as -1 and not as 255.
  QY_API_ASSERT(tpu_is_data_type_signed_int(shift_dtype));
  // Width may change between source and destination, but signedness may not.
  KERNEL_CHECK(__func__, "SIGN(dst_dtype) == SIGN(src_dtype)",
               sign_of(dst_dtype) == sign_of(src_dtype));
  // The counts may not be wider than the data. INT8 counts for an INT32 source pass, while INT32
  // counts for an INT8 source fail.
  KERNEL_CHECK(__func__, "WIDTH(src_dtype) >= WIDTH(shift_dtype)",
               tpu_data_type_size(src_dtype) >= tpu_data_type_size(shift_dtype));
  shift_emit(AR_ARITHMETIC_SHIFT, false, dst_addr, src_addr, shift_addr, false, shape, dst_stride,
             src_stride, shift_stride, dst_dtype, src_dtype, prec_of(shift_dtype), round_mode);
}

void tpu_bdc_arithmetic_shift_C(uint32_t dst_addr, uint32_t src_addr, int8_t C, const dim4* shape,
                                const dim4* dst_stride, const dim4* src_stride,
                                data_type_t dst_dtype, data_type_t src_dtype,
                                ROUND_MODE round_mode) {
  QY_API_ASSERT(tpu_is_data_type_int(dst_dtype));
  QY_API_ASSERT(tpu_is_data_type_int(src_dtype));
  KERNEL_CHECK(__func__, "SIGN(dst_dtype) == SIGN(src_dtype)",
               sign_of(dst_dtype) == sign_of(src_dtype));
  // An int8_t reaches from -128 to 127, so this narrows the range; both ends, -32 and 32, are
  // allowed.
  QY_API_ASSERT(C <= 32 && C >= -32);
  // The count is cut to eight bits to match kPrecInt8: -4 is passed as 0xFC and read back as a
  // signed 8-bit number. The null is the stride of the count, which a constant does not have.
  shift_emit(AR_ARITHMETIC_SHIFT, false, dst_addr, src_addr, static_cast<uint8_t>(C), true, shape,
             dst_stride, src_stride, nullptr, dst_dtype, src_dtype, kPrecInt8, round_mode);
}

void tpu_bdc_logical_shift(uint32_t dst_addr, uint32_t src_addr, uint32_t shift_addr,
                           const dim4* shape, const dim4* dst_stride, const dim4* src_stride,
                           const dim4* shift_stride, data_type_t dst_dtype, data_type_t src_dtype,
                           data_type_t shift_dtype, ROUND_MODE round_mode) {
  // Source and destination must both be unsigned, so the check for equal signs that the arithmetic
  // form makes is already covered.
  QY_API_ASSERT(tpu_is_data_type_unsigned_int(dst_dtype));
  QY_API_ASSERT(tpu_is_data_type_unsigned_int(src_dtype));
  // The data are unsigned here but the counts are still signed, as in the arithmetic form.
  QY_API_ASSERT(tpu_is_data_type_signed_int(shift_dtype));
  KERNEL_CHECK(__func__, "WIDTH(src_dtype) >= WIDTH(shift_dtype)",
               tpu_data_type_size(src_dtype) >= tpu_data_type_size(shift_dtype));
  // The true flag fixes the source's sign at 0 in the command. The width of the counts still comes
  // from their own type.
  shift_emit(AR_LOGICAL_SHIFT, true, dst_addr, src_addr, shift_addr, false, shape, dst_stride,
             src_stride, shift_stride, dst_dtype, src_dtype, prec_of(shift_dtype), round_mode);
}

void tpu_bdc_logical_shift_C(uint32_t dst_addr, uint32_t src_addr, int8_t C, const dim4* shape,
                             const dim4* dst_stride, const dim4* src_stride, data_type_t dst_dtype,
                             data_type_t src_dtype, ROUND_MODE round_mode) {
  QY_API_ASSERT(tpu_is_data_type_unsigned_int(dst_dtype));
  QY_API_ASSERT(tpu_is_data_type_unsigned_int(src_dtype));
  // The same limits as in the arithmetic form, again with both ends included.
  QY_API_ASSERT(C <= 32 && C >= -32);
  // A negative count travels as its 8-bit pattern, so -1 is passed as 0xFF together with precision
  // INT8.
  shift_emit(AR_LOGICAL_SHIFT, true, dst_addr, src_addr, static_cast<uint8_t>(C), true, shape,
             dst_stride, src_stride, nullptr, dst_dtype, src_dtype, kPrecInt8, round_mode);
}

}  // extern "C"

// ===================== Comparison and selection =====================

namespace {

// Kind 2 (per-lane scalar) is honoured for the compared operands only.
inline int cmp_short_str(const cmp_operand_t* o) { return o->kind == 2 ? 3 : 0; }
// Kind 1 makes the value field a constant. For the other kinds the flag is 0 and the same field is
// passed on as an address.
inline int cmp_is_const(const cmp_operand_t* o) { return o->kind == 1 ? 1 : 0; }

// Compares src0 with src1 and selects between src2 and src3. The compared pair shares ab_dtype and
// the selected pair cd_dtype. The generated callers check how the two widths relate before they
// come here.
void fused_cmp(int op, uint32_t r0, uint32_t r1, const cmp_operand_t* src0,
               const cmp_operand_t* src1, const cmp_operand_t* src2, const cmp_operand_t* src3,
               const dim4* shape, data_type_t ab_dtype, data_type_t cd_dtype) {
  // The sign passed is that of the compared pair alone. Of the selected pair the command receives
  // just the precision, since those values are handed on and not compared.
  atomic_fused_cmp_gen_cmd(src0->value, src1->value, src2->value, src3->value, r0, r1, shape->n,
                           shape->c, shape->h, shape->w, cmp_is_const(src0), cmp_is_const(src1),
                           cmp_is_const(src2), cmp_is_const(src3), sign_of(ab_dtype),
                           cmp_short_str(src0), cmp_short_str(src1), prec_of(ab_dtype),
                           prec_of(cd_dtype), op, bdc_node());
  check_bdc_overflow();
}

// Writes true_val where the relation holds, else 0; const_b puts a constant
// in B.
void ar_select(const char* func, int op, bool swap, uint32_t dst, uint32_t src0, uint32_t src1,
               bool const_b, uint32_t true_val, const dim4* shape, const dim4* dst_stride,
               const dim4* src0_stride, const dim4* src1_stride, data_type_t dst_dtype,
               data_type_t src_dtype) {
  // Equality is symmetric, so its sources may be exchanged; greater and less pass swap false,
  // because an exchange would reverse the relation. A constant in B is excluded since it must stay
  // where its flag says it is.
  if (swap && !const_b) swap_sources(&src0, &src1, &src0_stride, &src1_stride);
  // The result may be as wide as the compared type or narrower. Comparing FP32 into an INT8 mask
  // passes; comparing INT8 into an INT32 mask fails.
  KERNEL_CHECK(func, "WIDTH(src_dtype) >= WIDTH(dst_dtype)",
               tpu_data_type_size(src_dtype) >= tpu_data_type_size(dst_dtype));
  const dim4* bs = const_b ? nullptr : src1_stride;
  const int short_str[3] = {layout(src0_stride), layout(bs), layout(dst_stride)};
  const int sign[2] = {sign_of(src_dtype), sign_of(src_dtype)};
  // Two entries suffice, as both compared operands share src_dtype. The second describes the
  // destination and thereby also the true value.
  const int prec[2] = {prec_of(src_dtype), prec_of(dst_dtype)};
  // The true value is passed as raw bits, so the caller must provide it in the destination's type.
  atomic_tensor_arithmetic_select_gen_cmd(
      src0, src1, true_val, dst, shape->n, shape->c, shape->h, shape->w, ints(src0_stride),
      ints(bs), ints(dst_stride), 0, const_b ? 1 : 0, short_str, sign, prec, op, bdc_node());
  check_bdc_overflow();
}

}  // namespace

// Fused compare-select: function, op code (single result; R1 is 0).
#define TPU_BDC_CMP_SELECT_LIST(X) \
  X(tpu_bdc_greater_select, 23)    \
  X(tpu_bdc_equal_select, 24)      \
  X(tpu_bdc_less_select, 26)
// Double result: R0 the maximum or minimum, R1 the selection.
#define TPU_BDC_CMP_SELECT2_LIST(X)     \
  X(tpu_bdc_maximum_greater_select, 22) \
  X(tpu_bdc_minimum_less_select, 25)

// Select: function, op code, swap; the opposite relations follow as
// (function, strict call, constant-form strict call).
#define TPU_BDC_SELECT_LIST(X)     \
  X(tpu_bdc_greater, AR_SG, false) \
  X(tpu_bdc_less, AR_SL, false)    \
  X(tpu_bdc_equal, AR_SE, true)
// Each row names the complementary relation, since a >= b is the negation of a < b. With true
// value 1, an element where a < b holds first becomes 1 and then 1 xor 1 = 0; where it fails, 0
// xor 1 gives 1. The xor treats floats as integers, so 1.0 in FP32 also cancels exactly. The
// second command reads what the first one wrote and must follow it.
#define TPU_BDC_SELECT_NOT_LIST(X)       \
  X(tpu_bdc_greater_equal, tpu_bdc_less) \
  X(tpu_bdc_less_equal, tpu_bdc_greater) \
  X(tpu_bdc_not_equal, tpu_bdc_equal)

extern "C" {

// The compared type may not be wider than the result type, the reverse of the width rule in
// ar_select. Strides are not part of these functions; the operands are described by kind and
// shape.
#define TPU_BDC_DEFINE_CMP_SELECT(name, op)                                                \
  void name(uint32_t dst_addr, const cmp_operand_t* src0, const cmp_operand_t* src1,       \
            const cmp_operand_t* src2, const cmp_operand_t* src3, const dim4* shape,       \
            data_type_t src0_src1_dtype, data_type_t dst_dtype) {                          \
    KERNEL_CHECK(#name, "WIDTH(src0_src1_dtype) <= WIDTH(dst_dtype)",                      \
                 tpu_data_type_size(src0_src1_dtype) <= tpu_data_type_size(dst_dtype));    \
    fused_cmp(op, dst_addr, 0, src0, src1, src2, src3, shape, src0_src1_dtype, dst_dtype); \
  }
// Each row yields a function with a single destination. The two-destination rows are expanded
// separately because they have another signature and require equal widths.
TPU_BDC_CMP_SELECT_LIST(TPU_BDC_DEFINE_CMP_SELECT)
#undef TPU_BDC_DEFINE_CMP_SELECT

#define TPU_BDC_DEFINE_CMP_SELECT2(name, op)                                                    \
  void name(uint32_t dst0_addr, uint32_t dst1_addr, const cmp_operand_t* src0,                  \
            const cmp_operand_t* src1, const cmp_operand_t* src2, const cmp_operand_t* src3,    \
            const dim4* shape, data_type_t dst0_dtype, data_type_t dst1_dtype) {                \
    KERNEL_CHECK(#name, "WIDTH(dst0_dtype) == WIDTH(dst1_dtype)",                               \
                 tpu_data_type_size(dst0_dtype) == tpu_data_type_size(dst1_dtype));             \
    fused_cmp(op, dst0_addr, dst1_addr, src0, src1, src2, src3, shape, dst0_dtype, dst1_dtype); \
  }
TPU_BDC_CMP_SELECT2_LIST(TPU_BDC_DEFINE_CMP_SELECT2)
#undef TPU_BDC_DEFINE_CMP_SELECT2

#define TPU_BDC_DEFINE_SELECT(name, op, swap)                                               \
  void name(uint32_t dst_addr, uint32_t src0_addr, uint32_t src1_addr, scalar32_t true_val, \
            const dim4* shape, const dim4* dst_stride, const dim4* src0_stride,             \
            const dim4* src1_stride, data_type_t dst_dtype, data_type_t src_dtype) {        \
    ar_select(#name, op, swap, dst_addr, src0_addr, src1_addr, false, true_val.u32, shape,  \
              dst_stride, src0_stride, src1_stride, dst_dtype, src_dtype);                  \
  }                                                                                         \
  void name##_C(uint32_t dst_addr, uint32_t src_addr, scalar32_t C, scalar32_t true_val,    \
                const dim4* shape, const dim4* dst_stride, const dim4* src_stride,          \
                data_type_t dst_dtype, data_type_t src_dtype) {                             \
    ar_select(#name "_C", op, false, dst_addr, src_addr, C.u32, true, true_val.u32, shape,  \
              dst_stride, src_stride, nullptr, dst_dtype, src_dtype);                       \
  }
TPU_BDC_SELECT_LIST(TPU_BDC_DEFINE_SELECT)
#undef TPU_BDC_DEFINE_SELECT

// The opposite strict relation, then an xor with the true value flips the
// mask in place.
#define TPU_BDC_DEFINE_SELECT_NOT(name, strict)                                                   \
  void name(uint32_t dst_addr, uint32_t src0_addr, uint32_t src1_addr, scalar32_t true_val,       \
            const dim4* shape, const dim4* dst_stride, const dim4* src0_stride,                   \
            const dim4* src1_stride, data_type_t dst_dtype, data_type_t src_dtype) {              \
    strict(dst_addr, src0_addr, src1_addr, true_val, shape, dst_stride, src0_stride, src1_stride, \
           dst_dtype, src_dtype);                                                                 \
    tpu_bdc_xor_C(dst_addr, dst_addr, true_val, shape, dst_stride, dst_stride, dst_dtype);        \
  }                                                                                               \
  void name##_C(uint32_t dst_addr, uint32_t src_addr, scalar32_t C, scalar32_t true_val,          \
                const dim4* shape, const dim4* dst_stride, const dim4* src_stride,                \
                data_type_t dst_dtype, data_type_t src_dtype) {                                   \
    strict##_C(dst_addr, src_addr, C, true_val, shape, dst_stride, src_stride, dst_dtype,         \
               src_dtype);                                                                        \
    tpu_bdc_xor_C(dst_addr, dst_addr, true_val, shape, dst_stride, dst_stride, dst_dtype);        \
  }
TPU_BDC_SELECT_NOT_LIST(TPU_BDC_DEFINE_SELECT_NOT)
#undef TPU_BDC_DEFINE_SELECT_NOT

}  // extern "C"

// ===================== Bias, scale and squared difference =====================

namespace {

// The constant one of each float type, as the multiplier of a pure bias.
uint32_t fp_one(data_type_t dtype) {
  // These are the bit patterns of 1.0. The BFP16 one is the upper half of the FP32 one. Any type
  // other than the two named gets the BFP16 pattern, but non-float types do not reach a command,
  // because fused_linear checks the type before it emits.
  return dtype == DT_FP32 ? 0x3F800000u : dtype == DT_FP16 ? 0x3C00u : 0x3F80u;
}

// For LIN_MAC the command computes src * b + c; the squaring codes combine src with b and square
// the result. Both b and c are an address or the bits of a constant, as their flags say. There are
// no stride parameters, so the shape alone describes the tensors.
void fused_linear(const char* func, int op, uint32_t dst, uint32_t src, uint32_t b, bool b_const,
                  uint32_t c, bool c_const, const dim4* shape, data_type_t dtype) {
  KERNEL_CHECK(func, "tpu_is_data_type_fp(dtype)", tpu_is_data_type_fp(dtype));
  atomic_fused_linear_gen_cmd(src, b, c, dst, shape->n, shape->c, shape->h, shape->w,
                              b_const ? 1 : 0, c_const ? 1 : 0, prec_of(dtype), op, bdc_node());
  check_bdc_overflow();
}

}  // namespace

extern "C" {

void tpu_bdc_fp_bias(uint32_t dst_addr, uint32_t src_addr, uint32_t bias_addr, const dim4* shape,
                     data_type_t dtype) {
  // A pure bias is a multiply-add with factor one, src * 1 + bias, so the factor has to be the
  // pattern of one in this dtype.
  fused_linear(__func__, LIN_MAC, dst_addr, src_addr, fp_one(dtype), true, bias_addr, false, shape,
               dtype);
}
void tpu_bdc_fp_scale(uint32_t dst_addr, uint32_t src_addr, uint32_t scale_addr, const dim4* shape,
                      data_type_t dtype) {
  // A pure scale adds a constant zero. All-zero bits mean 0.0 in each of the float types, so no
  // helper like fp_one is needed. The flag must be true, or the 0 would be read as an address.
  fused_linear(__func__, LIN_MAC, dst_addr, src_addr, scale_addr, false, 0, true, shape, dtype);
}
void tpu_bdc_fp_scale_bias(uint32_t dst_addr, uint32_t src_addr, uint32_t scale_addr,
                           uint32_t bias_addr, const dim4* shape, data_type_t dtype) {
  // Neither operand is a constant here, so both arguments are addresses.
  fused_linear(__func__, LIN_MAC, dst_addr, src_addr, scale_addr, false, bias_addr, false, shape,
               dtype);
}
void tpu_bdc_fp_scale_bias_C(uint32_t dst_addr, uint32_t src_addr, scalar32_t scale,
                             scalar32_t bias, const dim4* shape, data_type_t dtype) {
  // Both values are passed as raw bits and must already be in the format of dtype.
  fused_linear(__func__, LIN_MAC, dst_addr, src_addr, scale.u32, true, bias.u32, true, shape,
               dtype);
}
void tpu_bdc_fp_add_bias_sqr(uint32_t dst_addr, uint32_t src_addr, uint32_t bias_addr,
                             const dim4* shape, data_type_t dtype) {
  // The square of src + bias. The third operand plays no part in the squaring operations and is
  // passed as 0.
  fused_linear(__func__, LIN_ADD_SQR, dst_addr, src_addr, bias_addr, false, 0, false, shape, dtype);
}
void tpu_bdc_fp_sub_bias_sqr(uint32_t dst_addr, uint32_t src_addr, uint32_t bias_addr,
                             const dim4* shape, data_type_t dtype) {
  // The square of src - bias: an element 2 with bias 5 gives -3 and then 9.
  fused_linear(__func__, LIN_SUB_SQR, dst_addr, src_addr, bias_addr, false, 0, false, shape, dtype);
}
void tpu_bdc_fp_add_C_sqr(uint32_t dst_addr, uint32_t src_addr, scalar32_t C, const dim4* shape,
                          data_type_t dtype) {
  // The bias address is replaced by a constant, marked by the flag that follows it; C must hold
  // bits in the format of dtype.
  fused_linear(__func__, LIN_ADD_SQR, dst_addr, src_addr, C.u32, true, 0, false, shape, dtype);
}
void tpu_bdc_fp_sub_C_sqr(uint32_t dst_addr, uint32_t src_addr, scalar32_t C, const dim4* shape,
                          data_type_t dtype) {
  // The constant is subtracted from the source before squaring. The order would not change the
  // squared value.
  fused_linear(__func__, LIN_SUB_SQR, dst_addr, src_addr, C.u32, true, 0, false, shape, dtype);
}

}  // extern "C"

// ===================== Vector correlations =====================

namespace {

// Combines each element of one vector with each element of the other. The sources have their own
// types, while the result has just a precision. The argument c carries the true value of the
// comparisons, and the other operations pass 0.
void vc_emit(int op, uint32_t dst, uint32_t src0, uint32_t src1, int src0_len, int src1_len,
             int src0_w, int src1_w, TypeDesc a, TypeDesc b, int r_prec, uint32_t c) {
  atomic_vector_correlation_gen_cmd(src0, src1, dst, src0_len, src1_len, src0_w, src1_w, op, a.prec,
                                    b.prec, r_prec, 0, c, a.sign, b.sign, bdc_node());
  check_bdc_overflow();
}

// For the correlations in which sources and result share a type. The sources are not exchanged,
// even for commuting operations: there are no strides to favour, and the order decides which
// vector runs along which axis of the result.
void vc_one_type(const char* func, int op, TypeRule rule, uint32_t dst, uint32_t src0,
                 uint32_t src1, int src0_len, int src1_len, int src0_w, int src1_w,
                 data_type_t dtype) {
  type_check(func, rule, dtype);
  const TypeDesc d = type_desc(rule, dtype);
  // One descriptor serves both sources, and its precision also serves the result.
  vc_emit(op, dst, src0, src1, src0_len, src1_len, src0_w, src1_w, d, d, d.prec, 0);
}

// The result of a correlation: one n-slice per element of A, laid out like B.
dim4 vc_result_shape(int src0_len, int src1_len, int src1_w) {
  // The channel count is src1_len divided by src1_w, rounded up: 10 elements at width 4 give (10 +
  // 3) / 4 = 3 channels, the last one partly filled. An empty second vector gives 0 channels
  // without evaluating the division, so src1_w has to be nonzero only when src1_len is.
  return dim4{src0_len, src1_len == 0 ? 0 : (src1_len + src1_w - 1) / src1_w, 1, src1_w};
}

}  // namespace

// function, op code, type rule
#define TPU_BDC_VC_LIST(X)               \
  X(tpu_bdc_vc_min, AR_MIN, TR_ANY)      \
  X(tpu_bdc_vc_max, AR_MAX, TR_ANY)      \
  X(tpu_bdc_vc_xor, AR_XOR, TR_BITWISE)  \
  X(tpu_bdc_vc_and, AR_AND, TR_BITWISE)  \
  X(tpu_bdc_vc_or, AR_OR, TR_BITWISE)    \
  X(tpu_bdc_fp_vc_add, AR_ADD, TR_FLOAT) \
  X(tpu_bdc_fp_vc_sub, AR_SUB, TR_FLOAT) \
  X(tpu_bdc_fp_vc_mul, AR_MUL, TR_FLOAT)
// The rows reuse IntKind, so saturation is chosen through int_op exactly as for the element-wise
// functions.
#define TPU_BDC_VC_INT_LIST(X)   \
  X(tpu_bdc_int_vc_add, INT_ADD) \
  X(tpu_bdc_int_vc_sub, INT_SUB) \
  X(tpu_bdc_int_vc_mul, INT_MUL)
// These use the same op codes as the element-wise selects. The true value reaches the command
// through the last argument of vc_emit.
#define TPU_BDC_VC_SELECT_LIST(X) \
  X(tpu_bdc_vc_greater, AR_SG)    \
  X(tpu_bdc_vc_less, AR_SL)       \
  X(tpu_bdc_vc_equal, AR_SE)
// Each row is built from its complementary relation plus an xor, as in the element-wise case. The
// xor is an ordinary tensor operation, so the vector lengths are first turned into a tensor shape
// by vc_result_shape. Its stride pointers are null because the correlation result has no explicit
// strides.
#define TPU_BDC_VC_SELECT_NOT_LIST(X)          \
  X(tpu_bdc_vc_greater_equal, tpu_bdc_vc_less) \
  X(tpu_bdc_vc_less_equal, tpu_bdc_vc_greater) \
  X(tpu_bdc_vc_not_equal, tpu_bdc_vc_equal)

extern "C" {

// The generated functions take a length and a width for each vector in place of a shape. They
// differ from one another in op code and type rule alone.
#define TPU_BDC_DEFINE_VC(name, op, rule)                                                          \
  void name(uint32_t dst_addr, uint32_t src0_addr, uint32_t src1_addr, int src0_len, int src1_len, \
            int src0_w, int src1_w, data_type_t dtype) {                                           \
    vc_one_type(#name, op, rule, dst_addr, src0_addr, src1_addr, src0_len, src1_len, src0_w,       \
                src1_w, dtype);                                                                    \
  }
// Generates the correlations with a single dtype. Integer arithmetic is left to the separate list
// below, because there the sources and the result may differ in type.
TPU_BDC_VC_LIST(TPU_BDC_DEFINE_VC)
#undef TPU_BDC_DEFINE_VC

void tpu_bdc_fp32_vc_div(uint32_t dst_addr, uint32_t src0_addr, uint32_t src1_addr, int src0_len,
                         int src1_len, int src0_w, int src1_w) {
  // Available for FP32 alone: the rule fixes the type, and the signature offers no dtype. Division
  // does not commute, so the first vector holds the dividends.
  vc_one_type(__func__, AR_DIV, TR_FP32, dst_addr, src0_addr, src1_addr, src0_len, src1_len, src0_w,
              src1_w, DT_FP32);
}

// Applies the same sign rules as int_tt_checks, with other texts for the sign conditions. There is
// no shift and no rounding mode, so a result that must fit a narrow type has the saturation flag
// as its only aid. The kind is a constant in each expansion, so one branch of the sign check
// applies per function.
#define TPU_BDC_DEFINE_VC_INT(name, kind)                                                          \
  void name(uint32_t dst_addr, uint32_t src0_addr, uint32_t src1_addr, int src0_len, int src1_len, \
            int src0_w, int src1_w, data_type_t dst_dtype, data_type_t src0_dtype,                 \
            data_type_t src1_dtype, bool saturation) {                                             \
    KERNEL_CHECK(#name, "tpu_is_data_type_int(dst_dtype)", tpu_is_data_type_int(dst_dtype));       \
    KERNEL_CHECK(#name, "tpu_is_data_type_int(src0_dtype)", tpu_is_data_type_int(src0_dtype));     \
    KERNEL_CHECK(#name, "tpu_is_data_type_int(src1_dtype)", tpu_is_data_type_int(src1_dtype));     \
    if (kind == INT_SUB)                                                                           \
      KERNEL_CHECK(#name, "((dst_dtype) & 0x1)", sign_of(dst_dtype) != 0);                         \
    else                                                                                           \
      KERNEL_CHECK(#name, "((dst_dtype) & 0x1) == (((src0_dtype) & 0x1) | ((src1_dtype) & 0x1))",  \
                   sign_of(dst_dtype) == (sign_of(src0_dtype) | sign_of(src1_dtype)));             \
    vc_emit(int_op(kind, saturation), dst_addr, src0_addr, src1_addr, src0_len, src1_len, src0_w,  \
            src1_w, TypeDesc{sign_of(src0_dtype), prec_of(src0_dtype)},                            \
            TypeDesc{sign_of(src1_dtype), prec_of(src1_dtype)}, prec_of(dst_dtype), 0);            \
  }
// Generates the add, sub and mul forms, each with separate types for both sources and the result.
TPU_BDC_VC_INT_LIST(TPU_BDC_DEFINE_VC_INT)
#undef TPU_BDC_DEFINE_VC_INT

#define TPU_BDC_DEFINE_VC_SELECT(name, op)                                                  \
  void name(uint32_t dst_addr, uint32_t src0_addr, uint32_t src1_addr, scalar32_t true_val, \
            int src0_len, int src1_len, int src0_w, int src1_w, data_type_t dst_dtype,      \
            data_type_t src_dtype) {                                                        \
    KERNEL_CHECK(#name, "WIDTH(src_dtype) >= WIDTH(dst_dtype)",                             \
                 tpu_data_type_size(src_dtype) >= tpu_data_type_size(dst_dtype));           \
    const TypeDesc s{sign_of(src_dtype), prec_of(src_dtype)};                               \
    vc_emit(op, dst_addr, src0_addr, src1_addr, src0_len, src1_len, src0_w, src1_w, s, s,   \
            prec_of(dst_dtype), true_val.u32);                                              \
  }
TPU_BDC_VC_SELECT_LIST(TPU_BDC_DEFINE_VC_SELECT)
#undef TPU_BDC_DEFINE_VC_SELECT

#define TPU_BDC_DEFINE_VC_SELECT_NOT(name, strict)                                          \
  void name(uint32_t dst_addr, uint32_t src0_addr, uint32_t src1_addr, scalar32_t true_val, \
            int src0_len, int src1_len, int src0_w, int src1_w, data_type_t dst_dtype,      \
            data_type_t src_dtype) {                                                        \
    strict(dst_addr, src0_addr, src1_addr, true_val, src0_len, src1_len, src0_w, src1_w,    \
           dst_dtype, src_dtype);                                                           \
    const dim4 shape = vc_result_shape(src0_len, src1_len, src1_w);                         \
    tpu_bdc_xor_C(dst_addr, dst_addr, true_val, &shape, nullptr, nullptr, dst_dtype);       \
  }
TPU_BDC_VC_SELECT_NOT_LIST(TPU_BDC_DEFINE_VC_SELECT_NOT)
#undef TPU_BDC_DEFINE_VC_SELECT_NOT

}  // extern "C"
