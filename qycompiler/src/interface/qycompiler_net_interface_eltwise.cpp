// Element-wise layers over two or more tensors: the N-input eltwise, the
// binary operators (same shape, broadcast, with a constant) and their
// dispatcher, selection, bitwise operations and the binary-then-shift.
#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "binary_op_codes.h"
#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "layers/eltwise/const_compare_codes.h"
#include "qycompiler_builder_args.h"
#include "qycompiler_if.h"
#include "qycompiler_if_guard.h"
#include "qycompiler_net.h"
#include "qycompiler_net_interface.h"
#include "qycompiler_net_interface_layers.h"

namespace qycompiler {

namespace {

// The ELTWISE record holds one coefficient and one shift per input.
constexpr int kMaxEltwiseInputs = 8;
// The one op code that reads `coeffs`. With another code the pointer may be null and the record's
// coefficients are left as layer_param set them.
constexpr int kEltwiseSum = 1;

// A list shorter than the operands means FP32 for the rest, which is how the float entry points
// can pass an empty list.
DATA_TYPE_T dtype_at(const std::vector<DATA_TYPE_T>& dtypes, size_t i) {
  return i < dtypes.size() ? dtypes[i] : DTYPE_FP32;
}

// Scales (default `none`) and shifts (default 0) of a binary record.
void binary_scales(int32_t scale[2], int32_t shift[2], const std::vector<int>& scales,
                   const std::vector<int>& shifts, int none) {
  // `none` stands in only when the list is wholly empty. With none = 1, {} gives {1, 1}, while {3}
  // gives {3, 0}: a list that is present but short is filled with 0.
  for (size_t i = 0; i < 2; ++i) {
    scale[i] = i < scales.size() ? scales[i] : (scales.empty() ? none : 0);
    shift[i] = i < shifts.size() ? shifts[i] : 0;
  }
}

// Without scales, an integer operand is multiplied by 1: a zero scale would
// turn it into zeros. Float operands keep the record's 0 (their kernels do not
// read it), so float models stay as they were.
void integer_scales_default_to_one(int32_t scale[2], const std::vector<int>& scales,
                                   const std::vector<DATA_TYPE_T>& dtypes) {
  // Scales given by the caller are kept as they are, an explicit 0 included; the default below is
  // for an empty list only.
  if (!scales.empty()) return;
  // Each operand is judged by its own type: {INT8, FP32} ends as {1, 0}. An empty type list reads
  // as FP32 through dtype_at and changes nothing.
  for (size_t i = 0; i < 2; ++i) {
    const DATA_TYPE_T t = dtype_at(dtypes, i);
    if (t != DTYPE_FP32 && t != DTYPE_FP16 && t != DTYPE_BFP16) scale[i] = 1;
  }
}

// One operand of a binary layer; coefficients with data carry them.
struct Operand {
  // Owned copy. The rescaling and rank steps replace it with the name of the tensor they produce,
  // so the layer must be wired from here and not from the caller's argument.
  std::string name;
  // Owned copy of the caller's dims; empty for a rank of 0.
  std::vector<int> shape;
  // Nonzero for a coefficient. It can be set while `data` is null, when only the name is known.
  int is_coeff;
  // Borrowed, never freed here: either the caller's buffer or one held in a FoldedCodes, so it
  // must stay valid until the layer has been added.
  const void* data;
  // The type the caller declared. Where the graph already knows the tensor, the functions that
  // choose a kernel type prefer the graph's type to this one.
  DATA_TYPE_T dtype;
};

// Gathers one operand from the flat arguments. Name and shape are copied, the data pointer is only
// kept, so the caller's shape array may go away afterwards but its data may not.
Operand make_operand(const char* name, const int* shape, int dims, int is_coeff, const void* data,
                     DATA_TYPE_T dtype) {
  // Must come before the return, since building a std::string from a null pointer is undefined.
  QY_ASSERT(name != nullptr, "binary layer: an operand name is null");
  // A null shape is accepted with 0 dims only; the bound also keeps the range copied below within
  // MAX_SHAPE_DIMS entries.
  QY_ASSERT(dims >= 0 && dims <= MAX_SHAPE_DIMS && (dims == 0 || shape != nullptr),
            "binary operand '%s': %d dims at %p, expected 0 to MAX_SHAPE_DIMS:8", name, dims,
            static_cast<const void*>(shape));
  // With 0 dims this is an empty range, also for a null shape, and the operand gets an empty
  // shape.
  return {name, std::vector<int>(shape, shape + dims), is_coeff, data, dtype};
}

// A lower-rank operand becomes name + "@expaned" with leading ones.
void equalise_rank(Operand& op, size_t rank, qycompiler_net* net) {
  // The target is the larger of the two ranks, so at least one operand of a pair leaves here
  // untouched.
  if (op.shape.size() >= rank) return;
  const std::string expanded = op.name + "@expaned";
  // Number of ones to put in front: {5, 7} brought to rank 4 gives 2, and the shape becomes {1, 1,
  // 5, 7}.
  const int add = static_cast<int>(rank - op.shape.size());
  // Coefficient data is handed to the expansion, which takes over the role of introducing it to
  // the graph. The arguments still use the old name and shape, so this call has to precede the
  // updates below.
  qycompiler_net_inf_expand_ndims(
      op.name.c_str(), op.shape.data(), static_cast<int>(op.shape.size()),
      op.is_coeff ? op.data : nullptr, op.dtype, 0, add, expanded.c_str(), net);
  op.shape.insert(op.shape.begin(), static_cast<size_t>(add), 1);
  op.name = expanded;
  // From here on the operand is the expansion's result, not the caller's constant: keeping the old
  // data would attach it to the new name a second time. The broadcast builder sets the coefficient
  // flag again if the graph holds the new name as one.
  op.data = nullptr;
  op.is_coeff = 0;
}

// `coeff` is passed apart from op.is_coeff because callers differ: the broadcast builder inserts a
// coefficient without data as a plain tensor known by name, while the same-shape builder goes by
// the flag alone.
void insert_operand(tensor_list_t& ins, const Operand& op, bool coeff) {
  const int dims = static_cast<int>(op.shape.size());
  if (coeff) {
    insert_coeff_neuron_tensor_c(ins, op.name.c_str(), op.shape.data(), dims, op.dtype, op.data);
  } else {
    insert_neuron_tensor_c(ins, op.name.c_str(), op.shape.data(), dims, op.dtype, 0);
  }
}

// Coefficient codes rescaled at compile time, in the type the operation
// reads them.
struct FoldedCodes {
  // Index 0 is operand A, 1 is operand B; an operand that is not folded leaves its vector empty.
  // Operand::data points into these vectors, so the builders declare the struct in their own scope
  // and do not resize it after the selection step.
  std::vector<int16_t> w16[2];
  std::vector<int32_t> w32[2];
};

// Code i of an 8- or 16-bit integer coefficient times the scale, shifted
// right rounding half up.
int64_t rescaled_code(DATA_TYPE_T type, const void* codes, int64_t i, int scale, int rshift) {
  // Any type other than INT8 and UINT8 is read as INT16, so callers must have ruled out the rest.
  // The 64-bit value leaves room for the product and the rounding term at the largest shift
  // accepted, 31.
  int64_t v = type == DTYPE_INT8    ? static_cast<const int8_t*>(codes)[i]
              : type == DTYPE_UINT8 ? static_cast<const uint8_t*>(codes)[i]
                                    : static_cast<const int16_t*>(codes)[i];
  v *= scale;
  // Adding half of the divisor before the shift rounds half up: 15 with shift 2 gives (15 + 2) >>
  // 2 = 4, and -6 gives (-6 + 2) >> 2 = -1, that is -1.5 towards plus infinity. Shift 0 is left
  // out because it has no half to add.
  if (rshift > 0) v = (v + (int64_t{1} << (rshift - 1))) >> rshift;
  return v;
}

// The selection of select_in_int16 where a rescaled code passes INT16 (an
// unsigned code times a scale above 128, a shift past 15): each operand is
// widened to INT32 and rescaled there exactly (times its scale, shifted right
// rounding half up), and the chip selects between the INT32 pair.
void select_in_int32(const std::string& out, Operand* const ops[2], const DATA_TYPE_T types[2],
                     const void* const codes[2], int32_t scale[2], int32_t shift[2],
                     qycompiler_net* net, std::vector<int32_t> (&folded)[2]) {
  // Both operands go through, the plain INT16 one included, because the kernel must find the pair
  // in one type.
  for (int k = 0; k < 2; ++k) {
    Operand& op = *ops[k];
    const std::string wide = fitting_name(out + (k == 0 ? "@a32" : "@b32"), "binary layer");
    // Non-null codes mean a coefficient whose values can be computed now; no layer is added for
    // it. Otherwise the same arithmetic is built from graph layers.
    if (codes[k] != nullptr) {
      int64_t count = 1;
      for (int d : op.shape) count *= d;
      // Sized once before op.data takes the address; a later resize could move the buffer and
      // leave that pointer dangling.
      folded[k].resize(static_cast<size_t>(count));
      for (int64_t i = 0; i < count; ++i)
        folded[k][static_cast<size_t>(i)] =
            static_cast<int32_t>(rescaled_code(types[k], codes[k], i, scale[k], shift[k]));
      // op.is_coeff stays set, so the builder inserts the folded codes as a coefficient under the
      // new name.
      op.data = folded[k].data();
    } else {
      // With scale 1 and shift 0 the cast alone is enough, and it writes straight into the final
      // name instead of an intermediate one.
      const bool rescaled = scale[k] != 1 || shift[k] != 0;
      const std::string widened = rescaled ? fitting_name(wide + "@i32", "binary layer") : wide;
      // The cast comes before the multiplication so that the product is formed in 32 bits: a UINT8
      // code of 255 times 200 is 51000, which INT16 cannot hold.
      qycompiler_net_inf_dtype_convert(op.shape, op.shape, op.name, widened, net, types[k],
                                       DTYPE_INT32, ROUND_INF);
      // The scale travels as the constant of a multiplication, with the record's own scales at 1
      // so that it is not applied twice. Scales that reach this point lie between -128 and 255,
      // which a float holds exactly.
      if (rescaled)
        qycompiler_net_inf_const_binary(
            widened.c_str(), wide.c_str(), op.shape.data(), static_cast<int>(op.shape.size()),
            static_cast<float>(scale[k]), BINARY_MUL, 0, net, {DTYPE_INT32, DTYPE_INT32},
            DTYPE_INT32, {1, 1}, {shift[k], 0});
    }
    // The rescaling is now part of the tensor. `scale` and `shift` are the layer record's own
    // arrays, so they are reset to 1 and 0 here; otherwise the chip would rescale a second time.
    op.name = wide;
    op.dtype = DTYPE_INT32;
    scale[k] = 1;
    shift[k] = 0;
  }
}

// A comparison, minimum or maximum of two 8-bit operands (or of an 8-bit
// one and a plain INT16 one) that the kernel would read in two types
// (signed with unsigned, scaled or shifted with plain, 8 with 16 bits)
// selects after each 8-bit operand is rescaled alone into INT16 (times its
// scale, shifted rounding half up), where the kernel selects between plain
// operands of one type; beside a 16-bit operand the kernel would take an
// 8-bit one's shift for the result's. A coefficient operand is rescaled
// here, into an INT16 coefficient held in `folded`. Where a rescaled code
// would pass INT16 both go into INT32 instead (select_in_int32; returns
// true). Left to the chip's layer (which refuses a comparison) when a scale
// is outside the 8-bit multiplier's range, a shift is negative, or a
// coefficient's codes are not at hand.
bool select_in_int16(int binary_op, const std::string& out, Operand* a, Operand* b,
                     int32_t scale[2], int32_t shift[2], qycompiler_net* net, FoldedCodes& folded) {
  const bool min_max = binary_op == BINARY_MIN || binary_op == BINARY_MAX;
  // Relies on the comparison codes filling the range from BINARY_GT to BINARY_NE. Every other
  // operation apart from minimum and maximum returns here with its operands as given.
  if ((binary_op < BINARY_GT || binary_op > BINARY_NE) && !min_max) return false;
  Operand* ops[2] = {a, b};
  DATA_TYPE_T types[2];
  const void* codes[2] = {nullptr, nullptr};
  bool plain16[2] = {false, false};
  for (int k = 0; k < 2; ++k) {
    // The graph's type wins over the declared one, since the tensor's producer may have been built
    // with another type than the caller states. The declared type serves for names the graph does
    // not hold yet.
    const GraphEdge* known = net->get_net_graph()->get_tensor_by_name(ops[k]->name);
    types[k] = known != nullptr ? known->get_data_type() : ops[k]->dtype;
    // An INT16 operand takes part only when it needs no rescaling; a scaled or shifted one fails
    // the next test and the whole rewrite is dropped. Float operands leave at that test too.
    plain16[k] = types[k] == DTYPE_INT16 && scale[k] == 1 && shift[k] == 0;
    if (types[k] != DTYPE_INT8 && types[k] != DTYPE_UINT8 && !plain16[k]) return false;
    if (!ops[k]->is_coeff) continue;
    // The caller's buffer comes first, then the graph's host copy for a coefficient that was
    // registered earlier and is now given by name only.
    codes[k] = ops[k]->data != nullptr                      ? ops[k]->data
               : known != nullptr && known->has_host_data() ? known->get_hostmem_addr(true)
                                                            : nullptr;
    // A coefficient without readable codes cannot be folded, so the pair is left alone. Up to the
    // width checks below, only locals are written, so each early return leaves operands, scales
    // and shifts as they came in.
    if (codes[k] == nullptr) return false;
  }
  // Snapshots of the original values: the loop further down overwrites the record's arrays while
  // it still needs what the caller asked for.
  const int scales[2] = {scale[0], scale[1]}, shifts[2] = {shift[0], shift[1]};
  // Concerns minimum and maximum only, for instance a plain INT16 A beside an INT8 B with shift 2.
  // Such a pair must be rewritten even if the kernel reads both operands in one type.
  const bool moved_shift =
      min_max && ((plain16[0] && shift[1] != 0) || (plain16[1] && shift[0] != 0));
  // The common case: both operands are already read alike and no shift would be misplaced, so no
  // extra layers are spent.
  if (binary_operand_kernel_dtype(types, scales, shifts, 0) ==
          binary_operand_kernel_dtype(types, scales, shifts, 1) &&
      !moved_shift)
    return false;
  // Neither operand has anything to rescale, and the loops below would skip both.
  if (plain16[0] && plain16[1]) return false;
  bool fits16 = true, fits32 = true;
  for (int k = 0; k < 2; ++k) {
    if (plain16[k]) continue;
    // The extreme codes of the type stand for every code, as the product is linear in the code;
    // the actual values of a coefficient are not looked at.
    const int64_t lo = types[k] == DTYPE_INT8 ? -128 : 0, hi = types[k] == DTYPE_INT8 ? 127 : 255;
    // Both ends are tested because a negative scale swaps them: INT8 times -2 runs from 256 down
    // to -254.
    const int64_t ends[2] = {lo * scales[k], hi * scales[k]};
    // The product is tested before the shift. UINT8 times 128 reaches 32640 and fits, times 129
    // reaches 32895 and does not. UINT8 times 200 with shift 4 also counts as too wide, though
    // 51000 >> 4 would fit again.
    for (int64_t v : ends)
      if (v < -32768 || v > 32767 || shifts[k] < 0 || shifts[k] > 15) fits16 = false;
    // The kernels' multiplier of an 8-bit code is itself 8-bit.
    fits32 = fits32 && scales[k] >= -128 && scales[k] <= 255 && shifts[k] >= 0 && shifts[k] <= 31;
  }
  // Neither width can carry the rescaling. Nothing has been changed yet, so the caller adds its
  // layer with the operands as given.
  if (!fits16 && !fits32) return false;
  // INT16 is preferred when it is wide enough; INT32 is taken for both operands as soon as one of
  // them does not fit.
  if (!fits16) {
    select_in_int32(out, ops, types, codes, scale, shift, net, folded.w32);
    // True tells the builder that the layer's result will be FP32 or INT32, so it has to choose
    // the written type and a final cast accordingly.
    return true;
  }
  for (int k = 0; k < 2; ++k) {
    // A plain INT16 operand already has the target type and keeps its name, data and flags.
    if (plain16[k]) continue;
    Operand& op = *ops[k];
    const std::string wide = fitting_name(out + (k == 0 ? "@a16" : "@b16"), "binary layer");
    // Also false for an 8-bit operand that only needs widening, which for UINT8 is done by a
    // single cast.
    const bool rescaled = scales[k] != 1 || shifts[k] != 0;
    std::string from = op.name;
    if (codes[k] != nullptr) {
      // The same rescaling of a constant's codes, exact in INT16 (checked
      // above): times the scale, then shifted right rounding half up.
      int64_t count = 1;
      // A rank of 0 leaves the count at 1, which is right for a scalar.
      for (int d : op.shape) count *= d;
      // Sized before op.data takes the address, and not touched again while the operand refers to
      // it.
      folded.w16[k].resize(static_cast<size_t>(count));
      for (int64_t i = 0; i < count; ++i)
        folded.w16[k][static_cast<size_t>(i)] =
            static_cast<int16_t>(rescaled_code(types[k], codes[k], i, scales[k], shifts[k]));
      // The operand stays a coefficient; only its values, type and name change, and no layer is
      // added for it.
      op.data = folded.w16[k].data();
    } else if (types[k] == DTYPE_UINT8 && scales[k] < 0) {
      // An unsigned step has no negative scale: the operand is scaled by
      // |scale| into UINT16, cast to INT16 (exact in range) and multiplied
      // by -1 there, where the shift rounds the negated codes.
      const std::string magnitude = fitting_name(wide + "@u16", "binary layer");
      const std::string positive = fitting_name(wide + "@pos", "binary layer");
      // Adding 0 is how a pure scaling is expressed: the factor sits in the record's first scale.
      // The shift is held back at 0 for the last step. |scale| is at most 128 here, so the product
      // is at most 32640.
      qycompiler_net_inf_const_binary(op.name.c_str(), magnitude.c_str(), op.shape.data(),
                                      static_cast<int>(op.shape.size()), 0.0f, BINARY_ADD, 0, net,
                                      {types[k], types[k]}, DTYPE_UINT16, {-scales[k], 1}, {0, 0});
      // The values are at most 32640, so the change from unsigned to signed alters none of them.
      qycompiler_net_inf_dtype_convert(op.shape, op.shape, magnitude, positive, net, DTYPE_UINT16,
                                       DTYPE_INT16, ROUND_INF);
      // The sign and the shift are applied together, so rounding half up acts on the negative
      // value.
      qycompiler_net_inf_const_binary(
          positive.c_str(), wide.c_str(), op.shape.data(), static_cast<int>(op.shape.size()), -1.0f,
          BINARY_MUL, 0, net, {DTYPE_INT16, DTYPE_INT16}, DTYPE_INT16, {1, 1}, {shifts[k], 0});
    } else if (types[k] == DTYPE_UINT8) {
      // The kernel's additions keep an unsigned operand's sign: it is
      // rescaled into UINT16, then cast to INT16 (exact in range).
      if (rescaled) {
        // An intermediate name is needed because the UINT16 result is not yet the operand; `from`
        // then feeds the cast that follows.
        from = fitting_name(wide + "@u16", "binary layer");
        qycompiler_net_inf_const_binary(
            op.name.c_str(), from.c_str(), op.shape.data(), static_cast<int>(op.shape.size()), 0.0f,
            BINARY_ADD, 0, net, {types[k], types[k]}, DTYPE_UINT16, {scales[k], 1}, {shifts[k], 0});
      }
      // Both unsigned cases end in this cast: from the UINT16 intermediate when there was a scale
      // or shift, otherwise directly from the UINT8 operand.
      qycompiler_net_inf_dtype_convert(op.shape, op.shape, from, wide, net,
                                       rescaled ? DTYPE_UINT16 : DTYPE_UINT8, DTYPE_INT16,
                                       ROUND_INF);
    } else {
      // A signed operand needs one step, since its sign matches the INT16 result. With scale 1 and
      // shift 0 the same addition of 0 serves as the widening.
      qycompiler_net_inf_const_binary(
          from.c_str(), wide.c_str(), op.shape.data(), static_cast<int>(op.shape.size()), 0.0f,
          BINARY_ADD, 0, net, {types[k], types[k]}, DTYPE_INT16, {scales[k], 1}, {shifts[k], 0});
    }
    // Later steps see only the widened tensor. The type has to be updated as well, because a
    // folded coefficient's new name may be unknown to the graph and min_max_written_dtype then
    // falls back on op.dtype.
    op.name = wide;
    op.dtype = DTYPE_INT16;
    // Resets the layer record's own entries, as the tensor already holds the rescaled codes.
    scale[k] = 1;
    shift[k] = 0;
  }
  // False also covers the INT16 rewrite: the operands may have changed, but the result follows the
  // usual rules, and min_max_written_dtype picks its type. It does not mean that nothing was done.
  return false;
}

// The binary kernels take the maximum or minimum of two integer operands of
// one type (as they read them: a scaled one widened to 16 bits) into that
// type only. Into an output of another type it is written in the operands'
// type and cast after, saturating; returns the type the layer writes.
DATA_TYPE_T min_max_written_dtype(int binary_op, const Operand& a, const Operand& b,
                                  const int32_t scale[2], const int32_t shift[2],
                                  DATA_TYPE_T output_dtype, qycompiler_net* net) {
  // Must run after select_in_int16, since it reads the operands' final types, scales and shifts.
  if (binary_op != BINARY_MAX && binary_op != BINARY_MIN) return output_dtype;
  const auto narrow_int = [](DATA_TYPE_T t) {
    return t == DTYPE_INT8 || t == DTYPE_UINT8 || t == DTYPE_INT16 || t == DTYPE_UINT16;
  };
  // Float and 32-bit outputs are written by the layer directly, with no cast after it.
  if (!narrow_int(output_dtype)) return output_dtype;
  DATA_TYPE_T types[2];
  const Operand* ops[2] = {&a, &b};
  for (int k = 0; k < 2; ++k) {
    // The same choice as in select_in_int16: the graph's type first, the operand's own for a name
    // not registered yet.
    const GraphEdge* known = net->get_net_graph()->get_tensor_by_name(ops[k]->name);
    types[k] = known != nullptr ? known->get_data_type() : ops[k]->dtype;
    if (!narrow_int(types[k])) return output_dtype;
  }
  const int scales[2] = {scale[0], scale[1]}, shifts[2] = {shift[0], shift[1]};
  const DATA_TYPE_T read = binary_operand_kernel_dtype(types, scales, shifts, 0);
  // With two different read types there is no common type to write, so the requested one stands.
  if (read != binary_operand_kernel_dtype(types, scales, shifts, 1)) return output_dtype;
  // When this differs from output_dtype the caller writes to an intermediate and casts. If a plain
  // INT8 pair is read as INT8 and the output is UINT8, a maximum of -3 is written as -3 and
  // saturates to 0 in the cast.
  return read;
}

// Casts `written` of type `from` into the layer's output when they differ.
void cast_min_max_output(const std::string& written, DATA_TYPE_T from, const char* output_name,
                         DATA_TYPE_T to, const std::vector<int>& shape, qycompiler_net* net) {
  // With equal types the layer has already written under the output's own name, and a cast would
  // produce that name twice.
  if (from == to) return;
  qycompiler_net_inf_dtype_convert(shape, shape, written, output_name, net, from, to, ROUND_INF);
}

}  // namespace

// Builds the layer for two operands whose ranks and dims may differ. Helper layers come first
// (rank expansion, then rescaling of the operands), then the binary layer itself, then a cast if
// the chip cannot write the requested type. The order matters because each step renames the
// operands that the next one reads.
void qycompiler_net_inf_broadcast_binary(const char* A_name, const int* A_shape, int A_dim,
                                         int A_is_coeff, const void* A_data, const char* B_name,
                                         const int* B_shape, int B_dim, int B_is_coeff,
                                         const void* B_data, const char* output_name, int binary_op,
                                         qycompiler_net* net,
                                         const std::vector<DATA_TYPE_T>& input_dtypes,
                                         DATA_TYPE_T output_dtype, const std::vector<int>& scales,
                                         const std::vector<int>& shifts) {
  QY_ASSERT(output_name != nullptr, "broadcast binary: the output name is null");
  Operand a = make_operand(A_name, A_shape, A_dim, A_is_coeff, A_data, dtype_at(input_dtypes, 0));
  Operand b = make_operand(B_name, B_shape, B_dim, B_is_coeff, B_data, dtype_at(input_dtypes, 1));
  // The result takes the larger rank; the shorter operand is padded in front, as in the usual
  // broadcasting rule.
  const size_t rank = std::max(a.shape.size(), b.shape.size());
  equalise_rank(b, rank, net);
  equalise_rank(a, rank, net);

  layer_param param(QYNET_BROADCAST_BINARY);
  eltwise_binary_layer_param& r = param.layer_param_u.broadcast_binary_param;
  r.binary_op = binary_op;
  // A missing scale list means 1 for both operands here, float ones included, unlike the
  // same-shape builder, which starts from 0 and raises integer operands only.
  binary_scales(r.bottom_scale, r.rshift_num, scales, shifts, 1);
  // A name the graph already holds as a coefficient stays one.
  NetGraph* graph = net->get_net_graph();
  // Comes after the rank step so that the final names are looked up, and before the selection,
  // which needs the flag to find a coefficient's codes in the graph.
  for (Operand* op : {&a, &b}) {
    GraphEdge* existing = graph->get_tensor_by_name(op->name);
    if (existing != nullptr && existing->is_coeff()) op->is_coeff = 1;
  }
  // Lives until the end of the function because the operands' data may point into it while the
  // layer is being added.
  FoldedCodes folded;
  // The chip writes an INT32 comparison as FP32 0.0 and 1.0, a minimum or
  // maximum as INT32; either is cast into the output.
  const bool selected_in_int32 =
      select_in_int16(binary_op, output_name, &a, &b, r.bottom_scale, r.rshift_num, net, folded);
  // Taken from the operands, not from the arguments, since expansion may have cleared the flag and
  // the graph lookup may have set it.
  r.a_is_coeff = a.is_coeff;
  r.b_is_coeff = b.is_coeff;

  tensor_list_t ins;
  tensor_list_t outs;
  // A coefficient known only by name is inserted as an ordinary tensor, so no null data is
  // attached to it; the record's flag still marks it as a coefficient.
  insert_operand(ins, a, a.is_coeff && a.data != nullptr);
  insert_operand(ins, b, b.is_coeff && b.data != nullptr);
  std::vector<int> out_shape(rank);
  // Per dimension the larger extent wins: {4, 1} with {1, 5} gives {4, 5}. This presumes dims that
  // are equal or 1 on one side.
  for (size_t i = 0; i < rank; ++i) out_shape[i] = std::max(a.shape[i], b.shape[i]);
  // Evaluated after the selection step, which may have reset scales and changed types. On the
  // INT32 path a comparison yields FP32 and a minimum or maximum INT32, whatever output type was
  // asked for.
  const DATA_TYPE_T written_dtype =
      selected_in_int32
          ? (binary_op == BINARY_MIN || binary_op == BINARY_MAX ? DTYPE_INT32 : DTYPE_FP32)
          : min_max_written_dtype(binary_op, a, b, r.bottom_scale, r.rshift_num, output_dtype, net);
  // The layer writes the output directly when the types agree. Otherwise it writes an "@mm"
  // intermediate: an INT8 comparison selected in INT32 first appears as FP32 under that name.
  const std::string written = written_dtype == output_dtype
                                  ? std::string(output_name)
                                  : fitting_name(std::string(output_name) + "@mm", "binary layer");
  insert_neuron_tensor(outs, out_shape, written.c_str(), written_dtype, 0);
  net->net_graph_add_layer(param, std::move(ins), std::move(outs));
  // Added after the layer that produces `written`, so the cast's input already exists in the
  // graph.
  cast_min_max_output(written, written_dtype, output_name, output_dtype, out_shape, net);
}

// The same-shape counterpart of the broadcast builder: one shape serves both operands and the
// output, so there is no rank step and no graph lookup for coefficient flags. It also joins the
// two halves of a split equality for the constant builder.
void qycompiler_net_inf_eltwise_binary(const char* A_name, int A_is_coeff, const void* A_data,
                                       const char* B_name, int B_is_coeff, const void* B_data,
                                       const char* output_name, const int* shape, int dims,
                                       int binary_op, qycompiler_net* net,
                                       const std::vector<DATA_TYPE_T>& input_dtypes,
                                       DATA_TYPE_T output_dtype, const std::vector<int>& scales,
                                       const std::vector<int>& shifts) {
  QY_ASSERT(output_name != nullptr, "eltwise binary: the output name is null");
  Operand a = make_operand(A_name, shape, dims, A_is_coeff, A_data, dtype_at(input_dtypes, 0));
  Operand b = make_operand(B_name, shape, dims, B_is_coeff, B_data, dtype_at(input_dtypes, 1));
  layer_param param(QYNET_ELTWISE_BINARY);
  eltwise_binary_layer_param& r = param.layer_param_u.eltwise_binary_param;
  r.binary_op = binary_op;
  // The record keeps the caller's flags; the selection step may swap a coefficient's data and name
  // but does not change whether it is one.
  r.a_is_coeff = A_is_coeff;
  r.b_is_coeff = B_is_coeff;
  // Starts from 0 when no scales are given; the next call raises only integer operands to 1, so
  // float records keep their zeros.
  binary_scales(r.bottom_scale, r.rshift_num, scales, shifts, 0);
  integer_scales_default_to_one(r.bottom_scale, scales, input_dtypes);
  // Must outlive the insertion below, as the operands may borrow their data from it.
  FoldedCodes folded;
  // The chip writes an INT32 comparison as FP32 0.0 and 1.0, a minimum or
  // maximum as INT32; either is cast into the output.
  const bool selected_in_int32 =
      select_in_int16(binary_op, output_name, &a, &b, r.bottom_scale, r.rshift_num, net, folded);
  tensor_list_t ins;
  tensor_list_t outs;
  // Reads the operand after the selection step: a folded coefficient goes in with its new codes,
  // name and type. The flag alone decides, so a coefficient without data is still inserted as one.
  insert_operand(ins, a, A_is_coeff != 0);
  insert_operand(ins, b, B_is_coeff != 0);
  // The same choice as in the broadcast builder: fixed by the chip on the INT32 path, otherwise
  // the operands' common type for a minimum or maximum.
  const DATA_TYPE_T written_dtype =
      selected_in_int32
          ? (binary_op == BINARY_MIN || binary_op == BINARY_MAX ? DTYPE_INT32 : DTYPE_FP32)
          : min_max_written_dtype(binary_op, a, b, r.bottom_scale, r.rshift_num, output_dtype, net);
  const std::string written = written_dtype == output_dtype
                                  ? std::string(output_name)
                                  : fitting_name(std::string(output_name) + "@mm", "binary layer");
  insert_neuron_tensor_c(outs, written.c_str(), shape, dims, written_dtype, 0);
  net->net_graph_add_layer(param, std::move(ins), std::move(outs));
  // Does nothing when the layer already wrote the requested type.
  cast_min_max_output(written, written_dtype, output_name, output_dtype, a.shape, net);
}

// Combines one tensor with a scalar kept in the layer record, so the layer has a single input.
// `inversed` says that the constant is the left operand. The selection helpers also use it to
// rescale a tensor, by adding 0 or multiplying by the scale.
void qycompiler_net_inf_const_binary(const char* input_name, const char* output_name,
                                     const int* shape, int dims, float b_value, int binary_op,
                                     int inversed, qycompiler_net* net,
                                     const std::vector<DATA_TYPE_T>& input_dtypes,
                                     DATA_TYPE_T output_dtype, const std::vector<int>& scales,
                                     const std::vector<int>& shifts) {
  QY_ASSERT(output_name != nullptr, "const binary: the output name is null");
  // Even a tensor that is a coefficient in the graph is passed by name only here, without data.
  const Operand a = make_operand(input_name, shape, dims, 0, nullptr, dtype_at(input_dtypes, 0));
  layer_param param(QYNET_CONST_BINARY);
  const_binary_layer_param& r = param.layer_param_u.const_binary_param;
  r.b_value = b_value;
  r.binary_op = binary_op;
  r.inversed = inversed;
  // The first entries belong to the tensor; they are the ones the equality test below looks at.
  binary_scales(r.bottom_scale, r.rshift_num, scales, shifts, 0);
  integer_scales_default_to_one(r.bottom_scale, scales, input_dtypes);
  // An equality that holds on a run of several operand codes (a shifted
  // operand) is the two comparisons that bound the run, joined by a minimum;
  // "not equal" is the two outside it, joined by a maximum. Either pair
  // means the same with the constant on the left.
  // The operand's producer knows its type best (a 16-bit operand reaches the
  // 8-bit builder as signed); the chip's layer still refuses what this misses.
  const GraphEdge* known = net->get_net_graph()->get_tensor_by_name(a.name);
  // A wrong type here would misjudge which codes satisfy the equality, so the declared type is
  // used only for a name the graph does not know.
  const DATA_TYPE_T in_dtype = known != nullptr ? known->get_data_type() : a.dtype;
  // If shift 2 rounds half up, (x + 2) >> 2 == 3 holds for the codes 10 to 13. ">=" is true from
  // 10 upwards and "<=" up to 13, and the minimum of the two is 1 on exactly that run.
  if (compare_needs_two_bounds(in_dtype, binary_op, b_value, inversed, r.bottom_scale[0],
                               r.rshift_num[0])) {
    // Whatever the helper accepts besides BINARY_EQ is treated as "not equal".
    const bool eq = binary_op == BINARY_EQ;
    // The suffixes differ per comparison, so the two intermediates cannot clash with each other or
    // with the output.
    const std::string below = fitting_name(std::string(output_name) + (eq ? "@ge" : "@lt"),
                                           "const binary"),
                      above = fitting_name(std::string(output_name) + (eq ? "@le" : "@gt"),
                                           "const binary");
    // Recursive call with the same operand, scale and shift. The recursion ends only as long as
    // compare_needs_two_bounds answers false for the four order comparisons used here.
    qycompiler_net_inf_const_binary(input_name, below.c_str(), shape, dims, b_value,
                                    eq ? BINARY_GE : BINARY_LT, inversed, net, input_dtypes,
                                    output_dtype, scales, shifts);
    qycompiler_net_inf_const_binary(input_name, above.c_str(), shape, dims, b_value,
                                    eq ? BINARY_LE : BINARY_GT, inversed, net, input_dtypes,
                                    output_dtype, scales, shifts);
    // On values 0 and 1 a minimum acts as AND and a maximum as OR. Both inputs already have the
    // output's type, and scales of 1 keep them unchanged.
    qycompiler_net_inf_eltwise_binary(below.c_str(), 0, nullptr, above.c_str(), 0, nullptr,
                                      output_name, shape, dims, eq ? BINARY_MIN : BINARY_MAX, net,
                                      {output_dtype, output_dtype}, output_dtype, {1, 1}, {0, 0});
    // The joined pair has already produced the output; going on would add a second producer for
    // the same name.
    return;
  }
  tensor_list_t ins;
  tensor_list_t outs;
  insert_operand(ins, a, false);
  insert_neuron_tensor_c(outs, output_name, shape, dims, output_dtype, 0);
  net->net_graph_add_layer(param, std::move(ins), std::move(outs));
}

// Adds one layer over 1 to 8 inputs. The number of names sets the count, and the other lists are
// checked against it before the record is filled, so the loops below stay inside both the lists
// and the record.
void qycompiler_net_inf_eltwise(const shape_list_t& input_shapes, std::vector<int>& output_shape,
                                const name_list_t& input_names, const std::string& output_name,
                                int op_code, const float* coeffs, qycompiler_net* net,
                                const std::vector<DATA_TYPE_T>& input_dtypes,
                                DATA_TYPE_T output_dtype, const std::vector<int>& in_rshift_num) {
  const size_t n = input_names.size();
  // The upper bound protects the fixed arrays of the record, which are written by index below.
  QY_ASSERT(n >= 1 && n <= static_cast<size_t>(kMaxEltwiseInputs),
            "eltwise '%s': %zu inputs, expected 1 to %d", output_name.c_str(), n,
            kMaxEltwiseInputs);
  QY_ASSERT(input_shapes.size() == n, "eltwise '%s': %zu input shapes for %zu input names",
            output_name.c_str(), input_shapes.size(), n);
  // Empty means FP32 for every input. A longer list is accepted and its surplus ignored; a shorter
  // one would be read past its end.
  QY_ASSERT(input_dtypes.empty() || input_dtypes.size() >= n,
            "eltwise '%s': %zu input data types for %zu inputs", output_name.c_str(),
            input_dtypes.size(), n);
  // The same rule as for the types; empty leaves the record's shifts as layer_param set them.
  QY_ASSERT(in_rshift_num.empty() || in_rshift_num.size() >= n,
            "eltwise '%s': %zu input shifts for %zu inputs", output_name.c_str(),
            in_rshift_num.size(), n);

  layer_param param(QYNET_ELTWISE);
  param.inplace_flag = 1;
  eltwise_layer_param& e = param.layer_param_u.eltwise_param;
  e.op_code = op_code;
  if (op_code == kEltwiseSum) {
    // The length of `coeffs` cannot be checked from a bare pointer: the caller must supply one
    // value per input.
    QY_ASSERT(coeffs != nullptr, "eltwise '%s': a weighted sum needs %zu coefficients, got null",
              output_name.c_str(), n);
    for (size_t j = 0; j < n; ++j) e.bottom_coeff[j] = coeffs[j];
  }
  // The test for an empty list sits in the loop condition, so without shifts the body never runs.
  for (size_t j = 0; j < n && !in_rshift_num.empty(); ++j) e.in_rshift_num[j] = in_rshift_num[j];

  tensor_list_t ins;
  tensor_list_t outs;
  // Inputs keep the order of the names, which has to match the order of the coefficients and
  // shifts stored above.
  for (size_t j = 0; j < n; ++j) {
    insert_neuron_tensor(ins, input_shapes[j], input_names[j],
                         input_dtypes.empty() ? DTYPE_FP32 : input_dtypes[j], 0);
  }
  insert_neuron_tensor(outs, output_shape, output_name, output_dtype, 0);
  net->net_graph_add_layer(param, std::move(ins), std::move(outs));
}

// Wires three inputs of one shape into a single layer. Types are given as signs instead of
// DATA_TYPE_T, so the A, B and output tensors can only be 8-bit.
void qycompiler_net_inf_eltwise_binary_ex(const char* A_name, const char* B_name,
                                          const char* C_name, const char* output_name,
                                          const int* shape, int dims, int binary_op,
                                          qycompiler_net* net, const std::vector<int>& input_sign,
                                          const std::vector<int>& scales,
                                          const std::vector<int>& shifts, int output_sign) {
  // Checked before the two entries are read by index.
  QY_ASSERT(input_sign.size() == 2, "input_sign.size():%d should be 2",
            static_cast<int>(input_sign.size()));
  QY_ASSERT(output_name != nullptr, "eltwise binary ex: the output name is null");
  // Any nonzero sign means INT8, 0 means UINT8.
  auto sign_dtype = [](int sign) { return sign != 0 ? DTYPE_INT8 : DTYPE_UINT8; };
  const Operand a = make_operand(A_name, shape, dims, 0, nullptr, sign_dtype(input_sign[0]));
  // B carries the coefficient mark but no data: it is identified by its name alone.
  const Operand b = make_operand(B_name, shape, dims, 1, nullptr, sign_dtype(input_sign[1]));
  // C has no sign argument and is UINT8 in every case.
  const Operand c = make_operand(C_name, shape, dims, 0, nullptr, DTYPE_UINT8);
  layer_param param(QYNET_ELTWISE_BINARY_EX);
  eltwise_binary_layer_param& r = param.layer_param_u.eltwise_binary_ex_param;
  r.binary_op = binary_op;
  r.a_is_coeff = 0;
  r.b_is_coeff = 1;
  binary_scales(r.bottom_scale, r.rshift_num, scales, shifts, 0);
  tensor_list_t ins;
  tensor_list_t outs;
  // The order A, B, C is the order of the layer's inputs. All three go in as plain tensors,
  // although the record marks B as a coefficient.
  for (const Operand* op : {&a, &b, &c}) insert_operand(ins, *op, false);
  insert_neuron_tensor_c(outs, output_name, shape, dims, sign_dtype(output_sign), 0);
  net->net_graph_add_layer(param, std::move(ins), std::move(outs));
}

// Chooses between two sources under a condition. Each source is either a tensor or a scalar stored
// in the record, so the layer has one to three inputs.
void qycompiler_net_inf_select(const char* cond_name, const int* cond_shape, const char* s0_name,
                               int s0_is_const, float s0_value, const char* s1_name,
                               int s1_is_const, float s1_value, const char* output_name,
                               const int* shape, int dims, qycompiler_net* net, int scalea,
                               int nshifta, int scaleb, int nshiftb, DATA_TYPE_T cond_dtype,
                               DATA_TYPE_T s0_dtype, DATA_TYPE_T s1_dtype,
                               DATA_TYPE_T output_dtype) {
  QY_ASSERT(output_name != nullptr, "select: the output name is null");
  layer_param param(QYNET_SELECT);
  select_layer_param& r = param.layer_param_u.select_param;
  // These flags are what tells the inputs apart later: with s0 constant and s1 a tensor, the
  // second input is s1.
  r.s0_is_const = s0_is_const;
  r.s0_value = s0_value;
  r.s1_is_const = s1_is_const;
  r.s1_value = s1_value;
  r.scalea = scalea;
  r.nshifta = nshifta;
  r.scaleb = scaleb;
  r.nshiftb = nshiftb;
  tensor_list_t ins;
  tensor_list_t outs;
  // The condition has its own dims but shares the rank `dims` with the output.
  insert_operand(ins, make_operand(cond_name, cond_shape, dims, 0, nullptr, cond_dtype), false);
  // For a constant source neither the name nor the type is looked at, so its name may be null.
  if (!s0_is_const) {
    insert_operand(ins, make_operand(s0_name, shape, dims, 0, nullptr, s0_dtype), false);
  }
  if (!s1_is_const) {
    insert_operand(ins, make_operand(s1_name, shape, dims, 0, nullptr, s1_dtype), false);
  }
  // Going through make_operand gives the output the same checks on name, rank and shape as the
  // inputs.
  insert_operand(outs, make_operand(output_name, shape, dims, 0, nullptr, output_dtype), false);
  net->net_graph_add_layer(param, std::move(ins), std::move(outs));
}

// Input and output each have their own shape and rank, and the caller has to work out the
// output's.
void qycompiler_net_inf_where(const char* input_name, const char* output_name,
                              const int* input_shape, const int* output_shape, int input_dims,
                              int output_dims, DATA_TYPE_T input_dtype, DATA_TYPE_T output_dtype,
                              qycompiler_net* net) {
  const Operand in = make_operand(input_name, input_shape, input_dims, 0, nullptr, input_dtype);
  const Operand out =
      make_operand(output_name, output_shape, output_dims, 0, nullptr, output_dtype);
  layer_param param(QYNET_WHERE);
  // The record stores the input's rank, not the output's, as the two may differ.
  param.layer_param_u.where_param.dims = input_dims;
  tensor_list_t ins;
  tensor_list_t outs;
  insert_operand(ins, in, false);
  insert_operand(outs, out, false);
  net->net_graph_add_layer(param, std::move(ins), std::move(outs));
}

// Input and mask may each be a tensor or a coefficient with data, and each has its own rank. The
// output shape is taken from the caller as given.
void qycompiler_net_inf_masked_select(const char* input_name, DATA_TYPE_T dtype_in,
                                      const int* input_shape, int input_dims, bool input_is_coeff,
                                      const void* input_data, const char* mask_name,
                                      DATA_TYPE_T mask_dtype, const int* mask_shape, int mask_dims,
                                      bool mask_is_coeff, const void* mask_data,
                                      const char* output_name, DATA_TYPE_T dtype_out,
                                      const int* output_shape, int output_dims, qycompiler_net* net,
                                      bool bcast_from_begin) {
  // The layer only moves elements and is given no conversion, so differing types are refused at
  // once.
  QY_ASSERT(dtype_in == dtype_out, "masked_select, in and out data type should be the same.\n");
  const Operand in =
      make_operand(input_name, input_shape, input_dims, input_is_coeff, input_data, dtype_in);
  const Operand mask =
      make_operand(mask_name, mask_shape, mask_dims, mask_is_coeff, mask_data, mask_dtype);
  const Operand out = make_operand(output_name, output_shape, output_dims, 0, nullptr, dtype_out);
  layer_param param(QYNET_MASKED_SELECT);
  param.layer_param_u.masked_select_param.bcast_from_begin = bcast_from_begin;
  tensor_list_t ins;
  tensor_list_t outs;
  // The order input, then mask is what gives the two tensors their roles. The flag decides alone,
  // so a coefficient should come with its data.
  insert_operand(ins, in, input_is_coeff);
  insert_operand(ins, mask, mask_is_coeff);
  insert_operand(outs, out, false);
  net->net_graph_add_layer(param, std::move(ins), std::move(outs));
}

// The output takes the input's shape and type, which is why neither is an argument; the mask
// brings its own of both.
void qycompiler_net_inf_masked_fill(const std::vector<int>& input_shape,
                                    const std::vector<int>& mask_shape,
                                    const std::string& input_name, const std::string& mask_name,
                                    const std::string& output_name, DATA_TYPE_T input_dtype,
                                    DATA_TYPE_T mask_dtype, float value, qycompiler_net* net) {
  layer_param param(QYNET_MASKED_FILL);
  // Turned off here, whereas the N-input eltwise turns it on.
  param.inplace_flag = 0;
  param.layer_param_u.masked_fill_param.value = value;
  tensor_list_t ins;
  tensor_list_t outs;
  insert_neuron_tensor(ins, input_shape, input_name, input_dtype, 0);
  insert_neuron_tensor(ins, mask_shape, mask_name, mask_dtype, 0);
  insert_neuron_tensor(outs, input_shape, output_name, input_dtype, 0);
  net->net_graph_add_layer(param, std::move(ins), std::move(outs));
}

// One type serves both operands and the result, so mixed widths cannot be expressed. The output
// shape is the caller's, as A and B may differ in shape.
void qycompiler_net_inf_bitwise(const std::vector<int>& A_shape, const std::string& A_name,
                                const std::vector<int>& B_shape, const std::string& B_name,
                                const std::vector<int>& output_shape,
                                const std::string& output_name, int bitwise_op, DATA_TYPE_T dtype,
                                qycompiler_net* net) {
  layer_param param(QYNET_BITWISE);
  param.layer_param_u.bitwise_param.bitwise_op = bitwise_op;
  // 0 marks B as a second input tensor; the constant variant below sets 1 and stores the operand
  // in the record.
  param.layer_param_u.bitwise_param.if_const = 0;
  tensor_list_t ins;
  tensor_list_t outs;
  insert_neuron_tensor(ins, A_shape, A_name, dtype, 0);
  insert_neuron_tensor(ins, B_shape, B_name, dtype, 0);
  insert_neuron_tensor(outs, output_shape, output_name, dtype, 0);
  net->net_graph_add_layer(param, std::move(ins), std::move(outs));
}

// Uses the same layer type as the two-tensor form, told apart by if_const, with a single input.
void qycompiler_net_inf_const_bitwise(const std::vector<int>& input_shape,
                                      const std::string& input_name, int b_value,
                                      const std::vector<int>& output_shape,
                                      const std::string& output_name, int bitwise_op,
                                      DATA_TYPE_T dtype, qycompiler_net* net) {
  layer_param param(QYNET_BITWISE);
  param.layer_param_u.bitwise_param.bitwise_op = bitwise_op;
  param.layer_param_u.bitwise_param.b_value = b_value;
  param.layer_param_u.bitwise_param.if_const = 1;
  add_neuron_io_layer(param, input_shape, input_name, dtype, output_shape, output_name, dtype, net);
}

// Adds a binary operation followed by a shift with a chosen rounding mode. B is a tensor, a
// coefficient or a constant in the record; in the last case its shape, name and data are not used.
void qycompiler_net_inf_binary_shift(
    const std::vector<int>& A_shape, const std::vector<int>& B_shape,
    const std::vector<int>& output_shape, const std::string& A_name, const std::string& B_name,
    const std::string& output_name, int A_is_coeff, int B_is_coeff, void* A_data, void* B_data,
    int binary_op, int rshift_num, int b_is_const, int b_const_val, int inversed,
    ROUND_MODE_T round_mode, bool flag, qycompiler_net* net,
    const std::vector<DATA_TYPE_T>& input_dtypes, DATA_TYPE_T output_dtype) {
  // Two types are required even for a constant B, since the second one is stored in the record as
  // B's type.
  QY_ASSERT(input_dtypes.size() == 2, "binary shift '%s': %zu input data types, expected 2",
            output_name.c_str(), input_dtypes.size());
  layer_param param(QYNET_BINARY_SHIFT);
  binary_shift_layer_param& r = param.layer_param_u.binary_shift_param;
  r.binary_op = binary_op;
  r.rshift_num = rshift_num;
  r.b_is_const = b_is_const;
  r.b_const_val = b_const_val;
  r.a_is_coeff = A_is_coeff;
  r.b_is_coeff = B_is_coeff;
  r.inversed = inversed;
  r.b_dtype = input_dtypes[1];
  r.round_mode = round_mode;
  r.flag = flag;
  tensor_list_t ins;
  tensor_list_t outs;
  // Coefficients go in with their data, other tensors by name and shape only; the captured `ins`
  // keeps A in front of B.
  auto insert = [&](const std::vector<int>& shape, const std::string& name, int is_coeff,
                    const void* data, DATA_TYPE_T dtype) {
    if (is_coeff) {
      insert_coeff_neuron_tensor(ins, shape, name, dtype, data);
    } else {
      insert_neuron_tensor(ins, shape, name, dtype, 0);
    }
  };
  insert(A_shape, A_name, A_is_coeff, A_data, input_dtypes[0]);
  // A constant B must not appear as an input: its value is already in b_const_val.
  if (b_is_const == 0) insert(B_shape, B_name, B_is_coeff, B_data, input_dtypes[1]);
  insert_neuron_tensor(outs, output_shape, output_name, output_dtype, 0);
  net->net_graph_add_layer(param, std::move(ins), std::move(outs));
}

}  // namespace qycompiler

using namespace qycompiler;

extern "C" {

// Float entry point for the N-input layer: it turns the flat arrays into lists and passes empty
// type and shift lists, so all inputs are FP32 and unshifted. For a weighted sum, `coeffs` must
// hold input_num values.
void add_eltwise_layer(void* handle, int input_num, const int* const* input_shape,
                       const int* input_shape_dim, const char* const* input_name,
                       const int* output_shape, int output_shape_dim, const char* output_name,
                       int op_code, const float* coeffs) {
  const char* entry = "add_eltwise_layer";
  flat_call(entry, [&] {
    qycompiler_net* net = flat_net(handle, entry);
    // Checked before the caller's arrays are walked.
    QY_ASSERT(input_num <= kMaxEltwiseInputs, "%s: %d inputs, at most %d", entry, input_num,
              kMaxEltwiseInputs);
    shape_list_t in_shapes;
    name_list_t in_names;
    flat_tensor_list(input_num, input_shape, input_shape_dim, input_name, in_shapes, in_names,
                     "input", entry);
    std::vector<int> out_shape;
    std::string out_name;
    common_proc_tensor_info(out_shape, out_name, output_shape, output_shape_dim, output_name);
    qycompiler_net_inf_eltwise(in_shapes, out_shape, in_names, out_name, op_code, coeffs, net, {},
                               DTYPE_FP32, {});
  });
}

// Float form for two operands of equal shape. Empty lists mean FP32 operands, scales left at 0 and
// no shifts.
void add_eltwise_binary_layer(void* handle, const char* A_name, int A_is_coeff, const float* A_data,
                              const char* B_name, int B_is_coeff, const float* B_data,
                              const int* shape, int dims, const char* output_name, int binary_op) {
  const char* entry = "add_eltwise_binary_layer";
  flat_call(entry, [&] {
    qycompiler_net_inf_eltwise_binary(A_name, A_is_coeff, A_data, B_name, B_is_coeff, B_data,
                                      output_name, shape, dims, binary_op, flat_net(handle, entry),
                                      {}, DTYPE_FP32, {}, {});
  });
}

// Float form with a scalar operand. `inversed` nonzero puts the constant on the left, which
// matters for operations such as subtraction.
void add_const_binary_layer(void* handle, const char* input_name, const int* shape, int dims,
                            const char* output_name, float b_value, int binary_op, int inversed) {
  const char* entry = "add_const_binary_layer";
  flat_call(entry, [&] {
    qycompiler_net_inf_const_binary(input_name, output_name, shape, dims, b_value, binary_op,
                                    inversed, flat_net(handle, entry), {}, DTYPE_FP32, {}, {});
  });
}

// Float form in which each operand has its own rank; the shorter shape gets leading ones before
// the layer is added.
void add_broadcast_binary_layer_v2(void* handle, const char* A_name, const int* A_shape, int A_dim,
                                   int A_is_coeff, const float* A_data, const char* B_name,
                                   const int* B_shape, int B_dim, int B_is_coeff,
                                   const float* B_data, const char* output_name, int binary_op) {
  const char* entry = "add_broadcast_binary_layer_v2";
  flat_call(entry, [&] {
    qycompiler_net_inf_broadcast_binary(A_name, A_shape, A_dim, A_is_coeff, A_data, B_name, B_shape,
                                        B_dim, B_is_coeff, B_data, output_name, binary_op,
                                        flat_net(handle, entry), {DTYPE_FP32, DTYPE_FP32},
                                        DTYPE_FP32, {}, {});
  });
}

// For callers whose operands share a rank: `dims` is used for both shapes.
void add_broadcast_binary_layer(void* handle, const char* A_name, const int* A_shape,
                                int A_is_coeff, const float* A_data, const char* B_name,
                                const int* B_shape, int B_is_coeff, const float* B_data, int dims,
                                const char* output_name, int binary_op) {
  add_broadcast_binary_layer_v2(handle, A_name, A_shape, dims, A_is_coeff, A_data, B_name, B_shape,
                                dims, B_is_coeff, B_data, output_name, binary_op);
}

// Picks the cheapest layer for a pair: if one side is a one-element coefficient of equal rank and
// the other is not a coefficient, the value goes into a constant layer; anything else, equal
// shapes included, goes to the broadcast layer.
void add_binary_layer_v2(void* handle, const char* A_name, const int* A_shape, int input_A_dim,
                         int A_is_coeff, const float* A_data, const char* B_name,
                         const int* B_shape, int input_B_dim, int B_is_coeff, const float* B_data,
                         const char* output_name, int binary_op) {
  const char* entry = "add_binary_layer_v2";
  flat_call(entry, [&] {
    // clang-format off
    QY_ASSERT(input_A_dim<=MAX_SHAPE_DIMS && input_B_dim <=MAX_SHAPE_DIMS,
              "input_A_dim:%d  and input_B_dim:%d shouldn't larger than MAX_SHAPE_DIMS",
              input_A_dim, input_B_dim);
    // Needed before the shortcut below, which reads the first element of the data.
    QY_ASSERT(!A_is_coeff || (A_is_coeff && A_data != NULL),
              "A_is_coeff:%d should be false or A_data != NULL", A_is_coeff);
    QY_ASSERT(!B_is_coeff || (B_is_coeff && B_data != NULL),
              "B_is_coeff:%d should be false or B_data != NULL", B_is_coeff);
    // clang-format on
    if (input_A_dim == input_B_dim) {
      // Shapes are compared by rank first: with equal ranks a one-element operand has ones
      // throughout, so the result has the other operand's shape and the constant layer can use it
      // unchanged.
      const std::vector<int> a = flat_shape(A_shape, input_A_dim, "A shape", entry);
      const std::vector<int> b = flat_shape(B_shape, input_B_dim, "B shape", entry);
      int64_t a_count = 1;
      int64_t b_count = 1;
      for (int d : a) a_count *= d;
      for (int d : b) b_count *= d;
      // A is the constant and the layer's tensor is B, hence inversed = 1: for A = 3 a subtraction
      // must stay 3 - x and not turn into x - 3. If both sides are coefficients there is no tensor
      // input to work on, and the pair falls through.
      if (a_count == 1 && A_is_coeff && !B_is_coeff) {
        add_const_binary_layer(handle, B_name, B_shape, input_B_dim, output_name, A_data[0],
                               binary_op, 1);
        return;
      }
      // The mirror case: the constant is already on the right, so inversed is 0.
      if (b_count == 1 && B_is_coeff && !A_is_coeff) {
        add_const_binary_layer(handle, A_name, A_shape, input_A_dim, output_name, B_data[0],
                               binary_op, 0);
        return;
      }
    }
    // Also reached by a one-element coefficient of another rank than its partner, for example {1}
    // with {4, 3, 8}.
    add_broadcast_binary_layer_v2(handle, A_name, A_shape, input_A_dim, A_is_coeff, A_data, B_name,
                                  B_shape, input_B_dim, B_is_coeff, B_data, output_name, binary_op);
  });
}

// Equal-rank form of the dispatcher, so a one-element coefficient beside a tensor always takes the
// constant layer here.
void add_binary_layer(void* handle, const char* A_name, const int* A_shape, int A_is_coeff,
                      const float* A_data, const char* B_name, const int* B_shape, int B_is_coeff,
                      const float* B_data, int dims, const char* output_name, int binary_op) {
  add_binary_layer_v2(handle, A_name, A_shape, dims, A_is_coeff, A_data, B_name, B_shape, dims,
                      B_is_coeff, B_data, output_name, binary_op);
}

// Float form: condition, sources and output are all FP32, with scales and shifts of 0 in the
// record.
void add_select_layer(void* handle, const char* cond_name, const int* cond_shape,
                      const char* s0_name, int s0_is_const, float s0_value, const char* s1_name,
                      int s1_is_const, float s1_value, const char* output_name, const int* shape,
                      int dims) {
  const char* entry = "add_select_layer";
  flat_call(entry, [&] {
    qycompiler_net_inf_select(cond_name, cond_shape, s0_name, s0_is_const, s0_value, s1_name,
                              s1_is_const, s1_value, output_name, shape, dims,
                              flat_net(handle, entry), 0, 0, 0, 0, DTYPE_FP32, DTYPE_FP32,
                              DTYPE_FP32, DTYPE_FP32);
  });
}

// Reads FP32 and writes INT32; both shapes come from the caller.
void add_where_layer(void* handle, const char* input_name, const char* output_name,
                     const int* input_shape, const int* output_shape, int input_dims,
                     int output_dims) {
  const char* entry = "add_where_layer";
  flat_call(entry, [&] {
    qycompiler_net_inf_where(input_name, output_name, input_shape, output_shape, input_dims,
                             output_dims, DTYPE_FP32, DTYPE_INT32, flat_net(handle, entry));
  });
}

// Unlike most float entry points, this one takes the types of input and mask from the caller; the
// output follows the input's type.
void add_masked_fill_layer(void* handle, const int* input_shape, int input_dims,
                           DATA_TYPE_T input_dtype, const char* input_name, const int* mask_shape,
                           int mask_dims, DATA_TYPE_T mask_dtype, const char* mask_name,
                           const char* output_name, float value) {
  const char* entry = "add_masked_fill_layer";
  flat_call(entry, [&] {
    qycompiler_net* net = flat_net(handle, entry);
    std::vector<int> in_shape;
    std::vector<int> m_shape;
    std::string in_name;
    std::string m_name;
    common_proc_tensor_info(in_shape, in_name, input_shape, input_dims, input_name);
    common_proc_tensor_info(m_shape, m_name, mask_shape, mask_dims, mask_name);
    const std::string out_name = flat_string(output_name, "output name", entry);
    qycompiler_net_inf_masked_fill(in_shape, m_shape, in_name, m_name, out_name, input_dtype,
                                   mask_dtype, value, net);
  });
}

// Works through the constant bitwise layer, whose constant -1 has all bits set: an INT8 code of 5
// becomes -6. Input and output share shape and type.
void add_bitwise_not_layer(void* handle, const int* shape, int dims, const char* input_name,
                           const char* output_name, DATA_TYPE_T dtype) {
  const char* entry = "add_bitwise_not_layer";
  flat_call(entry, [&] {
    qycompiler_net* net = flat_net(handle, entry);
    std::vector<int> in_shape;
    std::string in_name;
    common_proc_tensor_info(in_shape, in_name, shape, dims, input_name);
    const std::string out_name = flat_string(output_name, "output name", entry);
    // NOT x is x XOR -1.
    qycompiler_net_inf_const_bitwise(in_shape, in_name, -1, in_shape, out_name, 9, dtype, net);
  });
}

}  // extern "C"
