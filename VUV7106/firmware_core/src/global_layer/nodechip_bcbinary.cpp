// Float binary operations of two broadcast-compatible global tensors: the
// shapes are folded to four dimensions, the output is cut into N/H slices
// of two banks, and operand parts that repeat are not loaded again.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "backend_assert.h"
#include "backend_kernels.h"
#include "bcbinary_limits.h"
#include "binary_op_codes.h"
#include "global_elementwise_kernels.h"
#include "int_binary_width.h"
#include "layer_param_records.h"
#include "local_kernel_frame.h"
#include "row_slice_pipeline.h"
#include "tpu_utils.h"

namespace {

using bcbinary_limits::fold_shapes;
using bcbinary_limits::FoldResult;
using bcbinary_limits::kFolded;
using bcbinary_limits::kMaxDims;
using bcbinary_limits::kNotBroadcast;
using bcbinary_limits::kTooManyDims;
using bcbinary_limits::Shape4;

// Rounds v up to a multiple of a, for non-negative v and positive a: align_up(15, 16) gives 16 and
// align_up(16, 16) stays 16.
int64_t align_up(int64_t v, int64_t a) { return (v + a - 1) / a * a; }

// Per-lane bytes of an aligned local tensor starting at lane 0.
int64_t lane_bytes(int n, int c, int h, int w, data_type_t dtype) {
  return bcbinary_limits::lane_bytes(n, c, h, w, tpu_data_type_size(dtype));
}

// The block of one operand that an output slice needs. Two equal parts name the same elements of
// the same tensor, which is what lets the load stage keep a buffer instead of filling it again.
struct Part {
  uint64_t offset;  // elements
  dim4 shape;
  bool operator==(const Part& o) const {
    return offset == o.offset && shape.n == o.shape.n && shape.c == o.shape.c &&
           shape.h == o.shape.h && shape.w == o.shape.w;
  }
};

// Maps an output slice, already clipped to the output's bounds, onto operand x. Only N and H are
// cut; C and W are taken whole. Where x has one entry along a cut dimension, the size is held at 1
// and the start at 0, so different output slices can yield the same part.
Part part_of(const Shape4& x, int n0, int ns, int h0, int hs) {
  Part p;
  p.shape = dim4{std::min(ns, x.n), x.c, std::min(hs, x.h), x.w};
  // The offset counts elements in x's own compact layout, not the output's. For x = {1, 3, 8, 5},
  // n0 = 4 and h0 = 2, the item index clamps to 0 and the offset is 2 * 5 = 10.
  p.offset = static_cast<uint64_t>(x.c) * std::min(n0, x.n - 1) * x.h * x.w +
             static_cast<uint64_t>(std::min(h0, x.h - 1)) * x.w;
  return p;
}

// Strides that read an operand part against the output slice: 0 along every
// dimension in which the part has one entry.
dim4 operand_stride(const dim4& part, data_type_t dtype) {
  const int eu = tpu_eu_num(dtype);
  // One channel's plane is padded to whole execution units, matching the aligned layout that the
  // load leaves in local memory. With eu = 16, a part {2, 100, 3, 5} has a plane of 16, and an N
  // stride of 2 * 16 = 32 because 100 channels take two rounds of 64 lanes.
  const int plane = static_cast<int>(align_up(static_cast<int64_t>(part.h) * part.w, eu));
  return dim4{part.n == 1 ? 0 : (part.c + 63) / 64 * plane, part.c == 1 ? 0 : plane,
              part.h == 1 ? 0 : part.w, part.w == 1 ? 0 : 1};
}

// The constant operands are passed as raw bits of the working type, so a value that is not FP32 is
// first cast, rounding half to even, within the same union.
scalar32_t fp_scalar(float v, data_type_t dtype) {
  scalar32_t s;
  s.f32 = v;
  if (dtype != DT_FP32) s.u32 = tpu_fp_cast(s.u32, dtype, DT_FP32, RM_HALF_TO_EVEN);
  return s;
}

// Computes one output slice in local memory. One-entry dimensions are repeated by zero strides,
// except across lanes: a stride cannot reach another lane's memory, so one-channel parts are first
// copied to the lanes in place. That overwrites the operand buffer outside lane 0 but leaves lane
// 0's data as the source, so a part kept for the next slice can go through it again.
void binary_fp_slice(uint32_t a, uint32_t b, uint32_t out, const dim4& a_part, const dim4& b_part,
                     const dim4& s, int binary_type, float limit, data_type_t dtype, int if_relu) {
  // Lane 0 of a part with one channel serves every channel.
  if (a_part.c == 1 && s.c > 1) {
    // No more than 64 lanes need the copy. Channels from the 65th on return to lanes already
    // filled, and the zero channel stride makes them read the same address.
    const dim4 bc{a_part.n, std::min(s.c, 64), a_part.h, a_part.w};
    tpu_bdc_npu_bcast(a, a, &bc, dtype);
  }
  if (b_part.c == 1 && s.c > 1) {
    const dim4 bc{b_part.n, std::min(s.c, 64), b_part.h, b_part.w};
    tpu_bdc_npu_bcast(b, b, &bc, dtype);
  }
  const dim4 sa = operand_stride(a_part, dtype), sb = operand_stride(b_part, dtype);
  using Select = void (*)(uint32_t, uint32_t, uint32_t, scalar32_t, const dim4*, const dim4*,
                          const dim4*, const dim4*, data_type_t, data_type_t);
  // Comparisons just pick a kernel here and share the call after the switch; for arithmetic codes
  // this stays null and the output is already written.
  Select select = nullptr;
  switch (binary_type) {
    case BINARY_ADD:
      tpu_bdc_fp_add(out, a, b, &s, nullptr, &sa, &sb, dtype);
      break;
    case BINARY_SUB:
      tpu_bdc_fp_sub(out, a, b, &s, nullptr, &sa, &sb, dtype);
      break;
    case BINARY_MUL:
      tpu_bdc_fp_mul(out, a, b, &s, nullptr, &sa, &sb, dtype);
      break;
    case BINARY_DIV:
      // Division has a kernel call for FP32 alone, so another float type stops here.
      QY_API_CHECK_ALWAYS(dtype == DT_FP32);
      tpu_bdc_fp32_div(out, a, b, &s, nullptr, &sa, &sb);
      break;
    case BINARY_MAX:
      tpu_bdc_max(out, a, b, &s, nullptr, &sa, &sb, dtype);
      break;
    case BINARY_MIN:
      tpu_bdc_min(out, a, b, &s, nullptr, &sa, &sb, dtype);
      break;
    case BINARY_SQUARED_DIFF:
      tpu_bdc_fp_sub(out, a, b, &s, nullptr, &sa, &sb, dtype);
      // The difference is squared in place. Null strides suffice because out is a full aligned
      // tensor with no repeated dimension.
      tpu_bdc_fp_mul(out, out, out, &s, nullptr, nullptr, nullptr, dtype);
      break;
    case BINARY_GT:
      select = tpu_bdc_greater;
      break;
    case BINARY_GE:
      select = tpu_bdc_greater_equal;
      break;
    case BINARY_LT:
      select = tpu_bdc_less;
      break;
    case BINARY_LE:
      select = tpu_bdc_less_equal;
      break;
    case BINARY_EQ:
      select = tpu_bdc_equal;
      break;
    case BINARY_NE:
      select = tpu_bdc_not_equal;
      break;
    default:
      // No path: fatal whatever the switch, never an unwritten output.
      QY_API_CHECK_ALWAYS(0 && "not supported binary type");
  }
  // Where the comparison holds, the output gets 1.0 encoded in dtype, so the result has the
  // operands' type rather than a boolean one.
  if (select != nullptr)
    select(out, a, b, fp_scalar(1.f, dtype), &s, nullptr, &sa, &sb, dtype, dtype);
  // The clamp also covers comparison results. With limit 6, -2 becomes 0 and 9 becomes 6; a limit
  // of zero or below means there is no upper bound.
  if (if_relu) {
    tpu_bdc_max_C(out, out, fp_scalar(0.f, dtype), &s, nullptr, nullptr, dtype);
    if (limit > 0) tpu_bdc_min_C(out, out, fp_scalar(limit, dtype), &s, nullptr, nullptr, dtype);
  }
}

// Local start addresses of two alternating buffers for each operand and for the result, so that
// one can be transferred while the other is in use. The six regions must not overlap.
struct BcBuffers {
  uint32_t a[2], b[2], c[2];
};

// Storage types in global memory. They set the transfer types and byte offsets, while the slice
// size comes from a separate type that may be wider.
struct BcTypes {
  data_type_t a, b, c;
};

// compute(A buffer, B buffer, C buffer, A part, B part, output slice).
using BcCompute =
    std::function<void(uint32_t, uint32_t, uint32_t, const dim4&, const dim4&, const dim4&)>;

// N/H slices of the output of two banks per lane in size_dtype, in the
// three-stage ring; an operand part equal to the previous slice's is not
// loaded again.
void bcbinary_pipeline(uint64_t A_addr, uint64_t B_addr, uint64_t res_addr, const Shape4& a,
                       const Shape4& b, const Shape4& o, const BcTypes& t, data_type_t size_dtype,
                       const BcBuffers& buf, const BcCompute& compute) {
  const int64_t two_banks = bcbinary_limits::kBufferBytes;
  // Even one row of one item does not fit: no slicing can proceed. The
  // compiler asks the same rule before it emits.
  if (!bcbinary_limits::row_fits(o, tpu_data_type_size(size_dtype)))
    QY_API_CHECK_ALWAYS(0 && "data split failed\n");
  // N is cut down to single items before H is touched. Nothing in the loop bounds j, so it relies
  // on the row check above to stop while a slice still has at least one row.
  int k = 1, j = 1;
  while (lane_bytes(o.n / k, o.c, o.h / j, o.w, size_dtype) > two_banks) {
    if (k < o.n) {
      ++k;
    } else {
      ++j;
    }
  }
  // Division rounds down, so there can be more slices than k * j, but none is larger than the size
  // that was tested. With o.n = 10 and k = 4, ns is 2 and five slices result.
  const int ns = o.n / k, hs = o.h / j;
  // a_buf and b_buf are filled in by the load stage and read by the compute stage of the same
  // slice.
  struct Slice {
    int n0, ns, h0, hs;
    Part a, b;
    int a_buf, b_buf;
  };
  std::vector<Slice> slices;
  for (int n0 = 0; n0 < o.n; n0 += ns)
    for (int h0 = 0; h0 < o.h; h0 += hs) {
      Slice s{n0, std::min(ns, o.n - n0), h0, std::min(hs, o.h - h0), {}, {}, 0, 0};
      s.a = part_of(a, s.n0, s.ns, s.h0, s.hs);
      s.b = part_of(b, s.n0, s.ns, s.h0, s.hs);
      slices.push_back(s);
    }
  // Separate element sizes are needed because the integer entry may mix types; offsets are held in
  // elements and scaled by each tensor's own size.
  const uint64_t es_a = static_cast<uint64_t>(tpu_data_type_size(t.a));
  const uint64_t es_b = static_cast<uint64_t>(tpu_data_type_size(t.b));
  const uint64_t es_c = static_cast<uint64_t>(tpu_data_type_size(t.c));
  const dim4 a_gs{a.c * a.h * a.w, a.h * a.w, a.w, 1}, b_gs{b.c * b.h * b.w, b.h * b.w, b.w, 1};
  const dim4 o_gs{o.c * o.h * o.w, o.h * o.w, o.w, 1};
  // Starting at 1 makes the first load flip to buffer 0.
  int a_cur = 1, b_cur = 1;
  row_slice_pipeline(
      static_cast<int64_t>(slices.size()),
      [&](int64_t m) {
        const Slice& s = slices[m];
        const dim4 shape{s.ns, o.c, s.hs, o.w};
        const uint64_t off = (static_cast<uint64_t>(s.n0) * o.c * o.h + s.h0) * o.w;
        tpu_gdma_cpy_L2S(res_addr + off * es_c, buf.c[m % 2], &shape, &o_gs, nullptr, t.c);
      },
      [&](int64_t m) {
        const Slice& s = slices[m];
        const dim4 shape{s.ns, o.c, s.hs, o.w};
        // The operand buffers come from the slice record, not from m % 2 or a_cur: skipped loads
        // break the alternation, and a later load may already have moved a_cur on.
        compute(buf.a[s.a_buf], buf.b[s.b_buf], buf.c[m % 2], s.a.shape, s.b.shape, shape);
      },
      [&](int64_t m) {
        Slice& s = slices[m];
        // Loads must run in slice order, since both the comparison and a_cur depend on the slice
        // before. A changed part goes to the other buffer because the current one may still be
        // read by the previous slice's computation.
        if (m == 0 || !(s.a == slices[m - 1].a)) {
          a_cur = 1 - a_cur;
          tpu_gdma_cpy_S2L(buf.a[a_cur], A_addr + s.a.offset * es_a, &s.a.shape, nullptr, &a_gs,
                           t.a);
        }
        if (m == 0 || !(s.b == slices[m - 1].b)) {
          b_cur = 1 - b_cur;
          tpu_gdma_cpy_S2L(buf.b[b_cur], B_addr + s.b.offset * es_b, &s.b.shape, nullptr, &b_gs,
                           t.b);
        }
        // Recorded even when nothing was loaded, so a reused part points at the buffer that
        // already holds it.
        s.a_buf = a_cur;
        s.b_buf = b_cur;
      });
}

}  // namespace

extern "C" {

// Aligns the shapes at their last dimension and takes missing leading ones as 1: {8, 1, 5} with
// {3, 5} gives {8, 3, 5} and returns 3. Compatibility is not checked; if neither size is 1, a's is
// taken. out_shape needs room for the larger of the two dimension counts.
int get_broadcast_binary_top_shape(const int32_t* a_shape, int a_dims, const int32_t* b_shape,
                                   int b_dims, int32_t* out_shape) {
  const int d = std::max(a_dims, b_dims);
  for (int i = 0; i < d; ++i) {
    const int ai = i - (d - a_dims), bi = i - (d - b_dims);
    const int32_t a = ai >= 0 ? a_shape[ai] : 1, b = bi >= 0 ? b_shape[bi] : 1;
    out_shape[i] = a == 1 ? b : a;
  }
  return d;
}

void nodechip_bcbinary_fp(uint64_t A_addr, uint64_t B_addr, uint64_t res_addr,
                          const int32_t* A_shape, const int32_t* B_shape, int A_dims, int B_dims,
                          int binary_type, data_type_t dtype, int if_relu, float relu_upper_limit) {
  QY_API_CHECK_ALWAYS(A_dims >= 0 && A_dims <= kMaxDims && B_dims >= 0 && B_dims <= kMaxDims);
  Shape4 a{1, 1, 1, 1}, b{1, 1, 1, 1};
  // Shapes that do not fold to four broadcast-compatible dimensions are
  // refused before any slicing.
  QY_API_CHECK_ALWAYS(fold_shapes(A_shape, B_shape, A_dims, B_dims, &a, &b) == kFolded);
  Shape4 o = bcbinary_limits::output_of(a, b);
  // An empty output returns without any transfer, but after the fold check, so incompatible shapes
  // are still refused.
  if (static_cast<int64_t>(o.n) * o.c * o.h * o.w == 0) return;
  // Fill every lane, whatever the declared shape.
  Shape4 all;
  // When a replacement shape is given, both operands and the output take it together, so no
  // dimension is broadcast any more and the slicing sees three identical shapes.
  if (bcbinary_limits::fills_lanes(a, b, tpu_data_type_size(dtype), &all)) a = b = o = all;
  const uint32_t bank = static_cast<uint32_t>(tpu_local_mem_size_per_npu() / tpu_bank_num());
  // Each buffer is two banks wide: A at banks 0 and 6, B at 2 and 8, the result at 4 and 10. The
  // slice limit used by the pipeline must stay within that spacing, or neighbouring buffers would
  // overwrite each other.
  const BcBuffers buf{{0, 6 * bank}, {2 * bank, 8 * bank}, {4 * bank, 10 * bank}};
  bcbinary_pipeline(A_addr, B_addr, res_addr, a, b, o, {dtype, dtype, dtype}, dtype, buf,
                    [&](uint32_t A, uint32_t B, uint32_t C, const dim4& a_part, const dim4& b_part,
                        const dim4& shape) {
                      binary_fp_slice(A, B, C, a_part, b_part, shape, binary_type, relu_upper_limit,
                                      dtype, if_relu);
                    });
}

// Integer counterpart of the float entry: the operands and the result may each have their own
// type, and the per-slice work goes to the 8-bit local kernel. Most of the code here finds the
// element size that slices must be cut for.
void nodechip_bcbinary_fix8b(uint64_t A_addr, uint64_t B_addr, uint64_t res_addr,
                             const int32_t* A_shape, const int32_t* B_shape, int A_dims, int B_dims,
                             int rshift_A, int rshift_B, int scale_A, int scale_B, int binary_type,
                             data_type_t A_dtype, data_type_t B_dtype, data_type_t res_dtype,
                             int if_relu, int relu_upper_limit) {
  QY_API_CHECK_ALWAYS(A_dims >= 0 && A_dims <= kMaxDims && B_dims >= 0 && B_dims <= kMaxDims);
  // Codes the 8-bit local kernel has no path for: fatal whatever the switch,
  // never an unwritten output.
  const bool known = binary_type == BINARY_ADD || binary_type == BINARY_SUB ||
                     binary_type == BINARY_MUL || binary_type == BINARY_MAX ||
                     (binary_type >= BINARY_MIN && binary_type <= BINARY_NE);
  // The range test accepts codes by number, so a code added between BINARY_MIN and BINARY_NE would
  // pass here and reach the local kernel.
  if (!known)
    backend_api_assert_fail(QY_ASSERT_SOURCE, __LINE__, __func__,
                            "0 && \"not supported binary type\"");
  Shape4 a{1, 1, 1, 1}, b{1, 1, 1, 1};
  // process_shape: unfoldable shapes cannot be sliced, whatever the switch.
  const FoldResult folded = fold_shapes(A_shape, B_shape, A_dims, B_dims, &a, &b);
  if (folded == kTooManyDims)
    backend_api_assert_fail(QY_ASSERT_SOURCE, __LINE__, "process_shape", "merge_dim == 4");
  if (folded == kNotBroadcast)
    backend_api_assert_fail(QY_ASSERT_SOURCE, __LINE__, "process_shape",
                            "new_A_shape[i] == 1 || new_B_shape[i] == 1");
  const Shape4 o = bcbinary_limits::output_of(a, b);
  if (static_cast<int64_t>(o.n) * o.c * o.h * o.w == 0) return;
  // Slices are sized in the widest type; scaled or shifted bytes take 16 bits.
  data_type_t size_dtype = A_dtype;
  for (data_type_t t : {B_dtype, res_dtype})
    if (tpu_data_type_size(t) > tpu_data_type_size(size_dtype)) size_dtype = t;
  // Scale 1 with shift 0 leaves an operand as it is; any other setting on either side counts as
  // scaled.
  const bool scaled = scale_A != 1 || rshift_A != 0 || scale_B != 1 || rshift_B != 0;
  // A signed result into UINT16 or UINT32 is computed in an INT32 copy
  // beside the operands' 16-bit ones: the slices are sized for it.
  const bool signed_in = tpu_is_data_type_signed(A_dtype) || tpu_is_data_type_signed(B_dtype) ||
                         scale_A < 0 || scale_B < 0;
  const int size_bytes = bcbinary_limits::fix8b_size_bytes(
      tpu_data_type_size(A_dtype), tpu_data_type_size(B_dtype), tpu_data_type_size(res_dtype),
      scaled,
      bcbinary_limits::fix8b_int32_result(binary_type, signed_in, tpu_data_type_size(res_dtype),
                                          tpu_is_data_type_signed(res_dtype)));
  // These two steps only ever widen the type. It serves for sizing alone, as transfers keep the
  // real types: INT8 operands and result with scale_A = 3 are cut as INT16 but still moved as
  // bytes.
  if (size_bytes == 2 && tpu_data_type_size(size_dtype) == 1) size_dtype = DT_INT16;
  if (size_bytes == 4 && tpu_data_type_size(size_dtype) < 4) size_dtype = DT_INT32;
  const uint32_t bank = static_cast<uint32_t>(tpu_local_mem_size_per_npu() / tpu_bank_num());
  // The pipeline's buffers begin at bank 4 here, two banks apart up to bank 15, and leave banks 0
  // to 3 out.
  const BcBuffers buf{{4 * bank, 10 * bank}, {6 * bank, 12 * bank}, {8 * bank, 14 * bank}};
  bcbinary_pipeline(
      A_addr, B_addr, res_addr, a, b, o, {A_dtype, B_dtype, res_dtype}, size_dtype, buf,
      [&](uint32_t A, uint32_t B, uint32_t C, const dim4& a_part, const dim4& b_part, const dim4&) {
        nodechip_bcbinary_fix8b_local(A, B, C, 0, &a_part, &b_part, rshift_A, rshift_B, scale_A,
                                      scale_B, binary_type, A_dtype, B_dtype, res_dtype, false,
                                      false, if_relu != 0, relu_upper_limit);
      });
}

// Unpacks the parameter record and chooses the path by A's type code: 0, 1 and 8 go to the float
// entry, the rest to the integer one.
void api_bcbinary_global(const local_tensor_spec* inputs, const local_tensor_spec* outputs,
                         void* param) {
  bcbinary_common_spec_t spec;
  std::memcpy(&spec, param, sizeof(spec));
  const local_tensor_spec& A = inputs[0];
  const local_tensor_spec& B = inputs[1];
  if (A.dtype == 0 || A.dtype == 1 || A.dtype == 8) {
    QY_API_ASSERT_AS(__func__,
                     "a_spec->dtype == b_spec->dtype && \"fp binary input dtype must be same\"",
                     A.dtype == B.dtype);
    // The result is written in A's type on this path; outputs[0].dtype is not consulted.
    nodechip_bcbinary_fp(A.addr, B.addr, outputs[0].addr, A.shape, B.shape, A.dims, B.dims,
                         spec.binary_type, tpu_type_convert(A.dtype), spec.if_relu,
                         spec.relu_upper_limit);
    return;
  }
  // Reached with a non-float A, so a float B would be a mix that neither path takes.
  QY_API_ASSERT_AS(__func__, "!IS_FP(b_spec->dtype)",
                   !(B.dtype == 0 || B.dtype == 1 || B.dtype == 8));
  // The integer path takes its relu limit as an int, so a fractional limit loses its fraction.
  nodechip_bcbinary_fix8b(A.addr, B.addr, outputs[0].addr, A.shape, B.shape, A.dims, B.dims,
                          spec.rshift_A, spec.rshift_B, spec.scale_A, spec.scale_B,
                          spec.binary_type, tpu_type_convert(A.dtype), tpu_type_convert(B.dtype),
                          tpu_type_convert(outputs[0].dtype), spec.if_relu,
                          float_to_int_trunc(spec.relu_upper_limit));
}

}  // extern "C"

// Runs the operation as one or more calls of api_bcbinary_global, each on a view of the tensors
// chosen by plan_calls. Every view gets the same param, so scales, shifts and relu settings apply
// alike to all of them.
void api_bcbinary_global_fitted(const local_tensor_spec* inputs, const local_tensor_spec* outputs,
                                void* param) {
  bcbinary_common_spec_t spec;
  std::memcpy(&spec, param, sizeof(spec));
  const local_tensor_spec& A = inputs[0];
  const local_tensor_spec& B = inputs[1];
  const bool fp = A.dtype == 0 || A.dtype == 1 || A.dtype == 8;
  const bool bad_dims = A.dims < 0 || A.dims > kMaxDims || B.dims < 0 || B.dims > kMaxDims;
  // This must come before the shape vectors are built, because a negative or oversized dimension
  // count would give them an invalid range.
  if (bad_dims || (fp && A.dtype != B.dtype)) {
    // The entry's own checks say what is wrong.
    api_bcbinary_global(inputs, outputs, param);
    return;
  }
  const int bytes[3] = {tpu_data_type_size(tpu_type_convert(A.dtype)),
                        tpu_data_type_size(tpu_type_convert(B.dtype)),
                        tpu_data_type_size(tpu_type_convert(outputs[0].dtype))};
  const bool scaled =
      spec.scale_A != 1 || spec.rshift_A != 0 || spec.scale_B != 1 || spec.rshift_B != 0;
  const auto is_signed = [](int t) { return tpu_is_data_type_signed(tpu_type_convert(t)); };
  const bool signed_in =
      is_signed(A.dtype) || is_signed(B.dtype) || spec.scale_A < 0 || spec.scale_B < 0;
  // The element size must follow the same rule as in nodechip_bcbinary_fix8b, including the signed
  // and scaled conditions; otherwise the plan would be made for slices of a different size than
  // the ones later cut.
  const bcbinary_limits::Form form{
      fp, fp ? bytes[0]
             : bcbinary_limits::fix8b_size_bytes(
                   bytes[0], bytes[1], bytes[2], scaled,
                   bcbinary_limits::fix8b_int32_result(spec.binary_type, signed_in, bytes[2],
                                                       is_signed(outputs[0].dtype)))};
  std::string why;
  const std::vector<bcbinary_limits::Call> calls =
      bcbinary_limits::plan_calls(std::vector<int32_t>(A.shape, A.shape + A.dims),
                                  std::vector<int32_t>(B.shape, B.shape + B.dims), form, &why);
  // With no plan, the tensors go whole to the plain entry, whose checks then decide the outcome.
  if (calls.empty()) {
    api_bcbinary_global(inputs, outputs, param);
    return;
  }
  bcbinary_limits::for_each_view(
      calls, inputs, 2, outputs, 1, bytes,
      [&](std::vector<local_tensor_spec>& in, std::vector<local_tensor_spec>& out) {
        api_bcbinary_global(in.data(), out.data(), param);
      });
}
