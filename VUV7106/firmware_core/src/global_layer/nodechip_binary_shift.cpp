// Integer binary operations with a rounding right shift over global memory:
// shapes folded to four broadcast-compatible axes, sliced over N and H, and
// pipelined through the local kernel, one parallel section per step.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "backend_assert.h"
#include "backend_kernels.h"
#include "layer_param_records.h"
#include "row_slice_pipeline.h"
#include "shift_slice_limits.h"
#include "tpu_kernel.h"
#include "tpu_utils.h"

#ifndef FW_MAX_SHAPE_DIMS
#define FW_MAX_SHAPE_DIMS 8
#endif

namespace {

// Bytes one lane needs for shape s under aligned strides starting at lane 0. The stride of n
// counts elements, so the item count times that stride times the element size includes the
// alignment padding.
int64_t tensor_bytes(const dim4& s, data_type_t t) {
  dim4 st;
  tpu_aligned_stride(&st, 0, &s, t);
  return int64_t{s.n} * st.n * tpu_data_type_size(t);
}

// B's type for a constant operand, from its value.
data_type_t const_type(int32_t v) {
  // Both 8-bit types stop at the signed range: 127 gives DT_UINT8 but 128 already DT_UINT16, and
  // -128 gives DT_INT8 but -129 gives DT_INT16.
  if (v >= 0) return v <= 127 ? DT_UINT8 : DT_UINT16;
  return v >= -128 ? DT_INT8 : DT_INT16;
}

}  // namespace

// Per-lane bytes for one pipeline setup: two buffers for each tensor operand and two for the
// output, so that one slice can be moved while another is computed, plus one work area. The buffer
// addresses in nodechip_binary_shift must add up to this same sum, because the slice plan is
// accepted on it.
static int64_t calc_tensor_size(const dim4* a, const dim4* b, const dim4* out, data_type_t a_dtype,
                                data_type_t b_dtype, data_type_t out_dtype, data_type_t work_dtype,
                                int b_is_const, int start_npu) {
  (void)start_npu;
  int64_t size = 2 * tensor_bytes(*a, a_dtype) + 2 * tensor_bytes(*out, out_dtype) +
                 tensor_bytes(*out, work_dtype);
  if (!b_is_const) size += 2 * tensor_bytes(*b, b_dtype);
  return size;
}

// Tells whether the smallest N/H slice, one n and one h row with full c and w, fits. When it does
// not, slicing over N and H alone cannot succeed and the shapes have to be refolded.
static bool is_single_nh_tensor_size_valid(const dim4* a, const dim4* b, const dim4* out,
                                           data_type_t a_dtype, data_type_t b_dtype,
                                           data_type_t out_dtype, int b_is_const,
                                           int64_t local_mem) {
  const dim4 a1{1, a->c, 1, a->w}, b1{1, b->c, 1, b->w}, o1{1, out->c, 1, out->w};
  return calc_tensor_size(&a1, &b1, &o1, a_dtype, b_dtype, out_dtype, DT_INT32, b_is_const, 0) <
         local_mem;
}

// Moves a factor f of c into n (or of w into h) of every view. An operand
// broadcast along both axes keeps them; one broadcast along only one of
// them cannot follow the refold.
static bool tensor_reshape(dim4* a, dim4* b, dim4* out, bool c_to_n, int f, int b_is_const) {
  // An operand can follow when both axes of the pair match the output or both are 1. With output
  // n=1, c=8, an operand with n=1, c=1 passes; with output n=4, c=8, an operand with n=1, c=8
  // fails, since its broadcast n would end up mixed with real channels.
  auto fits = [&](const dim4& v) {
    const int outer = c_to_n ? v.n : v.h, inner = c_to_n ? v.c : v.w;
    const int o_outer = c_to_n ? out->n : out->h, o_inner = c_to_n ? out->c : out->w;
    return (outer == o_outer && inner == o_inner) || (outer == 1 && inner == 1);
  };
  // Both operands are checked before a view is changed, so a refusal leaves the three shapes as
  // they were and the caller can try the other pair of axes.
  if (!fits(*a) || (!b_is_const && !fits(*b))) return false;
  for (dim4* v : {a, b, out}) {
    int& outer = c_to_n ? v->n : v->h;
    int& inner = c_to_n ? v->c : v->w;
    // A fully broadcast operand stays at 1 by 1. For the others the factor moves between
    // neighbouring axes, which keeps the element order in global memory: n=1, c=12 with f=2
    // becomes n=2, c=6.
    if (inner == 1 && outer == 1 && v != out) continue;
    inner /= f;
    outer *= f;
  }
  return true;
}

// Smallest divisor of x from `from` up to its square root; 0 when none.
static int smallest_divisor(int x, int from) {
  // The product is taken in 64 bits so that d * d cannot overflow. A prime gives 0, as x itself is
  // never returned: 12 gives 2, 7 gives 0.
  for (int d = std::max(from, 2); int64_t{d} * d <= x; ++d)
    if (x % d == 0) return d;
  return 0;
}

extern "C" void nodechip_binary_shift(uint64_t a_addr, uint64_t b_addr, uint64_t out_addr,
                                      const int32_t* a_shape, const int32_t* b_shape, int32_t dims,
                                      int32_t binary_op, int32_t rshift_num, int32_t b_is_const,
                                      int32_t b_const_val, int32_t a_is_coeff, int32_t b_is_coeff,
                                      int32_t inversed, data_type_t a_dtype, data_type_t b_dtype,
                                      data_type_t out_dtype) {
  (void)a_is_coeff;
  (void)b_is_coeff;
  // process_shape: four axes, merged by broadcast pattern when there are more.
  int shape_dim = dims;
  QY_API_ASSERT(shape_dim > 0);
  QY_API_ASSERT(shape_dim <= FW_MAX_SHAPE_DIMS);
  if (shape_dim <= 0 || shape_dim > FW_MAX_SHAPE_DIMS) return;
  std::vector<int64_t> A(a_shape, a_shape + dims), B(dims);
  // A constant B takes A's shape, so no axis counts as broadcast and b_shape is not read.
  for (int i = 0; i < dims; ++i) B[i] = b_is_const ? a_shape[i] : b_shape[i];
  for (int i = 0; i < dims; ++i) QY_API_ASSERT(A[i] >= 0 && B[i] >= 0);
  if (dims > 4) {
    for (int i = 0; i < dims; ++i)
      if (A[i] != B[i]) {
        const bool ok = A[i] == 1 || B[i] == 1;
        QY_API_ASSERT_AS(__func__, "A_shape[i] == 1 || B_shape[i] == 1", ok);
        if (!ok) return;
      }
    // Broadcast pattern of an axis: 0 for equal sizes, 1 where A is repeated, 2 where B is. Only
    // neighbours with the same pattern can be multiplied together without changing which elements
    // meet.
    auto pattern = [&](size_t i) { return A[i] == B[i] ? 0 : A[i] == 1 ? 1 : 2; };
    bool merged = true;
    // Each pass merges the leftmost pair that qualifies and starts over, until four axes remain or
    // no pair is left. An axis of 1 in both operands joins any neighbour. A={2,3,4,5,6} with
    // B={2,3,1,1,6} has patterns 0,0,2,2,0 and becomes {6,4,5,6} with {6,1,1,6}.
    while (A.size() > 4 && merged) {
      merged = false;
      for (size_t i = 0; i + 1 < A.size(); ++i) {
        const bool ones = (A[i] == 1 && B[i] == 1) || (A[i + 1] == 1 && B[i + 1] == 1);
        if ((pattern(i) == pattern(i + 1) || ones) && A[i] * A[i + 1] <= 65535 &&
            B[i] * B[i + 1] <= 65535) {
          A[i] *= A[i + 1], B[i] *= B[i + 1];
          A.erase(A.begin() + static_cast<long>(i) + 1), B.erase(B.begin() + static_cast<long>(i) + 1);
          merged = true;
          break;
        }
      }
    }
    const int merge_dim = static_cast<int>(A.size());
    QY_API_ASSERT(merge_dim == 4);
    if (merge_dim != 4) return;
  } else {
    while (A.size() < 4) A.insert(A.begin(), 1), B.insert(B.begin(), 1);
  }
  for (int i = 0; i < 4; ++i) QY_API_ASSERT(A[i] <= INT32_MAX && B[i] <= INT32_MAX);
  dim4 a{int(A[0]), int(A[1]), int(A[2]), int(A[3])}, b{int(B[0]), int(B[1]), int(B[2]), int(B[3])};
  dim4 o{std::max(a.n, b.n), std::max(a.c, b.c), std::max(a.h, b.h), std::max(a.w, b.w)};
  // An empty output issues no command, and the slice loops below can rely on sizes of at least 1.
  if (o.n == 0 || o.c == 0 || o.h == 0 || o.w == 0) return;
  const int64_t lmem = tpu_local_mem_size_per_npu();
  // tensor_reshape until a slice of one n and one h row fits.
  int cand_c = 2, cand_w = 2;
  // Refolds only while the whole tensor does not fit and not even one n and h row does. Factors of
  // c go to n first, then factors of w to h. Each search resumes at the last factor, as smaller
  // divisors are used up: c=12 goes to 6, then 3, then no divisor is left. Every refold shrinks c
  // or w, so the loop ends.
  while (calc_tensor_size(&a, &b, &o, a_dtype, b_dtype, out_dtype, DT_INT32, b_is_const, 0) >= lmem &&
         !is_single_nh_tensor_size_valid(&a, &b, &o, a_dtype, b_dtype, out_dtype, b_is_const, lmem)) {
    const int fc = smallest_divisor(o.c, cand_c);
    if (fc > 0 && tensor_reshape(&a, &b, &o, true, fc, b_is_const)) {
      cand_c = fc;
      continue;
    }
    const int fw = smallest_divisor(o.w, cand_w);
    if (fw > 0 && tensor_reshape(&a, &b, &o, false, fw, b_is_const)) {
      cand_w = fw;
      continue;
    }
    break;
  }
  // Slices of N and H, then W and channel blocks where one row does not fit.
  auto slice_of = [&](const dim4& v, int ns, int cs, int hs, int ws) {
    return dim4{v.n == o.n ? ns : 1, v.c == o.c ? cs : 1, v.h == o.h ? hs : 1, v.w == o.w ? ws : 1};
  };
  const shift_slice_limits::plan plan =
      shift_slice_limits::plan_slices(o.n, o.c, o.h, o.w, [&](int ns, int cs, int hs, int ws) {
        const dim4 as = slice_of(a, ns, cs, hs, ws), bs = slice_of(b, ns, cs, hs, ws),
                   os = slice_of(o, ns, cs, hs, ws);
        return calc_tensor_size(&as, &bs, &os, a_dtype, b_dtype, out_dtype, DT_INT32, b_is_const,
                                0) <= lmem;
      });
  if (!plan.ok) {
    QY_API_ASSERT_AS("tensor_split_nh", "0 && \"data split failed\\n\"", false);
    return;
  }
  const int ns = plan.n, cs = plan.c, hs = plan.h, ws = plan.w;
  // calc_local_addr
  const dim4 a_max = slice_of(a, ns, cs, hs, ws), b_max = slice_of(b, ns, cs, hs, ws),
             o_max = slice_of(o, ns, cs, hs, ws);
  // The narrowing to 32 bits holds because the plan accepted the sum of these sizes as no larger
  // than local memory.
  const uint32_t a_sz = static_cast<uint32_t>(tensor_bytes(a_max, a_dtype));
  const uint32_t o_sz = static_cast<uint32_t>(tensor_bytes(o_max, out_dtype));
  const uint32_t w_sz = static_cast<uint32_t>(tensor_bytes(o_max, DT_INT32));
  const uint32_t b_sz = b_is_const ? 0 : static_cast<uint32_t>(tensor_bytes(b_max, b_dtype));
  // Order in local memory: A twice, output twice, work area, B twice. With a_sz=64, o_sz=64,
  // w_sz=256 and b_sz=64 that is A at 0 and 64, output at 128 and 192, work at 256, B at 512 and
  // 576, ending at 640.
  const uint32_t a_buf[2] = {0, a_sz};
  const uint32_t o_buf[2] = {2 * a_sz, 2 * a_sz + o_sz};
  const uint32_t work = 2 * a_sz + 2 * o_sz;
  const uint32_t b_buf[2] = {work + w_sz, work + w_sz + b_sz};
  struct Slice {
    int n0, nl, c0, cl, h0, hl, w0, wl;
  };
  std::vector<Slice> slices;
  // Width changes fastest and channels slowest. The last slice of an axis takes the remainder: 10
  // rows in steps of 4 give 4, 4 and 2.
  for (int c0 = 0; c0 < o.c; c0 += cs)
    for (int n0 = 0; n0 < o.n; n0 += ns)
      for (int h0 = 0; h0 < o.h; h0 += hs)
        for (int w0 = 0; w0 < o.w; w0 += ws)
          slices.push_back({n0, std::min(ns, o.n - n0), c0, std::min(cs, o.c - c0), h0,
                            std::min(hs, o.h - h0), w0, std::min(ws, o.w - w0)});
  // An operand's part of a slice: a broadcast axis stays at its one row.
  auto part = [](const dim4& v, const Slice& s) {
    return Slice{v.n == 1 ? 0 : s.n0, v.n == 1 ? 1 : s.nl, v.c == 1 ? 0 : s.c0,
                 v.c == 1 ? 1 : s.cl, v.h == 1 ? 0 : s.h0, v.h == 1 ? 1 : s.hl,
                 v.w == 1 ? 0 : s.w0, v.w == 1 ? 1 : s.wl};
  };
  auto same = [](const Slice& x, const Slice& y) {
    return x.n0 == y.n0 && x.nl == y.nl && x.c0 == y.c0 && x.cl == y.cl && x.h0 == y.h0 &&
           x.hl == y.hl && x.w0 == y.w0 && x.wl == y.wl;
  };
  auto offset_of = [](const dim4& gs, const Slice& p, data_type_t t) {
    return static_cast<uint64_t>(
        (int64_t{p.n0} * gs.n + int64_t{p.c0} * gs.c + int64_t{p.h0} * gs.h + p.w0) *
        tpu_data_type_size(t));
  };
  auto load = [&](uint32_t local, uint64_t addr, const dim4& v, const Slice& p, data_type_t t) {
    // Strides come from the operand's own shape, not the output's, since a broadcast operand is
    // stored without repetition.
    const dim4 gs{v.c * v.h * v.w, v.h * v.w, v.w, 1};
    const dim4 shape{p.nl, p.cl, p.hl, p.wl};
    tpu_gdma_cpy_S2L(local, addr + offset_of(gs, p, t), &shape, nullptr, &gs, t);
  };
  const int k = static_cast<int>(slices.size());
  // Buffer index each slice's operand was loaded into. The compute stage must read it from here
  // and not from a_cur or b_cur, which the load of a later slice may have flipped by then.
  std::vector<int> a_of(k), b_of(k);
  int a_cur = 1, b_cur = 1;
  const dim4 ogs{o.c * o.h * o.w, o.h * o.w, o.w, 1};
  // The stages are passed as store, compute, load. Output buffers alternate with the slice's
  // parity, so slice 3 is computed into buffer 1 while slice 2 is stored from buffer 0.
  row_slice_pipeline(
      k,
      [&](int64_t i) {
        const Slice& s = slices[i];
        const dim4 shape{s.nl, s.cl, s.hl, s.wl};
        tpu_gdma_cpy_L2S(out_addr + offset_of(ogs, s, out_dtype), o_buf[i % 2], &shape, &ogs,
                         nullptr, out_dtype);
      },
      [&](int64_t i) {
        const Slice& s = slices[i];
        const dim4 as = slice_of(a, s.nl, s.cl, s.hl, s.wl),
                   bs = slice_of(b, s.nl, s.cl, s.hl, s.wl);
        nodechip_binary_shift_local(a_buf[a_of[i]], b_is_const ? 0 : b_buf[b_of[i]], o_buf[i % 2],
                                    work, &as, b_is_const ? &as : &bs, binary_op, rshift_num,
                                    b_is_const, b_const_val, 0, 0, inversed, a_dtype, b_dtype,
                                    out_dtype);
      },
      // An operand block equal to the previous slice's is not loaded again.
      [&](int64_t i) {
        const Slice& s = slices[i];
        const Slice pa = part(a, s);
        if (i == 0 || !same(pa, part(a, slices[i - 1]))) {
          // Flips only when a new block is loaded, so the buffer the previous slice computes from
          // is not overwritten. Starting at 1, the first load goes to buffer 0. A B broadcast
          // along h is loaded once for a run of slices that differ only in h.
          a_cur ^= 1;
          load(a_buf[a_cur], a_addr, a, pa, a_dtype);
        }
        a_of[i] = a_cur;
        if (!b_is_const) {
          const Slice pb = part(b, s);
          if (i == 0 || !same(pb, part(b, slices[i - 1]))) {
            b_cur ^= 1;
            load(b_buf[b_cur], b_addr, b, pb, b_dtype);
          }
          b_of[i] = b_cur;
        }
      });
}

extern "C" void api_binary_shift_global(const local_tensor_spec* inputs,
                                        const local_tensor_spec* outputs, void* param) {
  const auto* p = static_cast<const binaryshift_global_param_t*>(param);
  const binaryshift_spec& s = p->spec;
  const data_type_t a_dtype = tpu_type_convert(inputs[0].dtype);
  // A constant takes its type from its value, as in the local entry, so that
  // a negative or wide constant is not clamped to 8 unsigned bits.
  const data_type_t b_dtype = s.b_is_const ? const_type(s.b_const_val) : tpu_type_convert(inputs[1].dtype);
  const data_type_t out_dtype = tpu_type_convert(outputs[0].dtype);
  // Only the first input's dims is passed on, so a tensor B must have a shape with the same number
  // of axes.
  nodechip_binary_shift(inputs[0].addr, s.b_is_const ? 0 : inputs[1].addr, outputs[0].addr,
                        inputs[0].shape, s.b_is_const ? inputs[0].shape : inputs[1].shape,
                        inputs[0].dims, s.binary_type, s.rshift_num, s.b_is_const, s.b_const_val,
                        p->a_is_coeff, p->b_is_coeff, s.inversed, a_dtype, b_dtype, out_dtype);
}
