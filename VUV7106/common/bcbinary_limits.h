// The broadcast-binary kernels' shape rules, one definition for the kernel
// (nodechip_bcbinary.cpp asserts with them) and for the compiler (its layers
// ask them before they emit, and rewrite or refuse what does not fit).
#ifndef BCBINARY_LIMITS_H_
#define BCBINARY_LIMITS_H_

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "dynamic_layer_ir.h"
#include "int_binary_width.h"

namespace bcbinary_limits {

inline constexpr int kMaxDims = 8;
inline constexpr int kLanes = 64;
// Every ping/pong buffer of the kernels holds two banks per lane.
inline constexpr int64_t kBufferBytes = 2 * 16384;

struct Shape4 {
  int n, c, h, w;
};

enum FoldResult { kFolded = 0, kTooManyDims = 1, kNotBroadcast = 2 };

// Folds both shapes to N, C, H, W: dimensions of 1 in both are dropped,
// neighbours merged while more than four remain and the broadcast allows it.
inline FoldResult fold_shapes(const int32_t* a_shape, const int32_t* b_shape, int a_dims,
                              int b_dims, Shape4* a4, Shape4* b4) {
  const int d = std::max(a_dims, b_dims);
  std::vector<int64_t> a(d, 1), b(d, 1);
  for (int i = 0; i < a_dims; ++i) a[d - a_dims + i] = a_shape[i];
  for (int i = 0; i < b_dims; ++i) b[d - b_dims + i] = b_shape[i];
  std::vector<int64_t> ka, kb;
  for (int i = 0; i < d; ++i)
    if (!(a[i] == 1 && b[i] == 1)) {
      ka.push_back(a[i]);
      kb.push_back(b[i]);
    }
  while (static_cast<int>(ka.size()) < d) {
    ka.push_back(1);
    kb.push_back(1);
  }
  size_t i = 0;
  while (ka.size() > 4 && i + 1 < ka.size()) {
    const bool small = ka[i] * ka[i + 1] <= 0xFFFF && kb[i] * kb[i + 1] <= 0xFFFF;
    const bool same = ka[i] == kb[i] && ka[i + 1] == kb[i + 1];
    const bool ones_i = ka[i] == 1 && kb[i] == 1, ones_next = ka[i + 1] == 1 && kb[i + 1] == 1;
    const bool both_differ =
        ka[i] != kb[i] && ka[i + 1] != kb[i + 1] && (ka[i] == ka[i + 1] || kb[i] == kb[i + 1]);
    if (small && (same || ones_i || ones_next || both_differ)) {
      ka[i] *= ka[i + 1];
      kb[i] *= kb[i + 1];
      ka.erase(ka.begin() + static_cast<long>(i) + 1);
      kb.erase(kb.begin() + static_cast<long>(i) + 1);
    } else {
      ++i;
    }
  }
  if (ka.size() > 4) return kTooManyDims;
  while (ka.size() < 4) {
    ka.push_back(1);
    kb.push_back(1);
  }
  for (size_t k = 0; k < 4; ++k)
    if (ka[k] != kb[k] && ka[k] != 1 && kb[k] != 1) return kNotBroadcast;
  *a4 = {static_cast<int>(ka[0]), static_cast<int>(ka[1]), static_cast<int>(ka[2]),
         static_cast<int>(ka[3])};
  *b4 = {static_cast<int>(kb[0]), static_cast<int>(kb[1]), static_cast<int>(kb[2]),
         static_cast<int>(kb[3])};
  return kFolded;
}

inline Shape4 output_of(const Shape4& a, const Shape4& b) {
  return {std::max(a.n, b.n), std::max(a.c, b.c), std::max(a.h, b.h), std::max(a.w, b.w)};
}

// Elements per lane row of the arithmetic unit for an element of `bytes`.
inline constexpr int eu_num(int bytes) { return 64 / bytes; }

// Per-lane bytes of an aligned local tensor starting at lane 0.
inline int64_t lane_bytes(int n, int c, int h, int w, int bytes) {
  const int64_t eu = eu_num(bytes);
  const int64_t plane = (static_cast<int64_t>(h) * w + eu - 1) / eu * eu;
  return static_cast<int64_t>(n) * ((c + kLanes - 1) / kLanes) * plane * bytes;
}

// The float kernel's view of equal shapes whose count fills every lane.
inline bool fills_lanes(const Shape4& a, const Shape4& b, int bytes, Shape4* all) {
  const bool same = a.n == b.n && a.c == b.c && a.h == b.h && a.w == b.w;
  const int64_t count = static_cast<int64_t>(a.n) * a.c * a.h * a.w;
  const int64_t lane_row = static_cast<int64_t>(kLanes) * eu_num(bytes);
  if (!same || count % lane_row != 0) return false;
  *all = {1, kLanes, static_cast<int>(count / lane_row), eu_num(bytes)};
  return true;
}

// Whether the 8-bit kernel computes a sum, difference or product in an
// INT32 copy: a signed result (a signed operand, a negative scale) into an
// unsigned output whose range passes INT16 (int_binary_wide_bytes).
inline bool fix8b_int32_result(int binary_type, bool signed_in, int res_bytes, bool res_signed) {
  return binary_type < 3 && signed_in && !res_signed && int_binary_wide_bytes(res_bytes, false) == 4;
}

// The 8-bit kernel sizes its slices in the widest type; scaled or shifted
// bytes take 16 bits, a result computed in INT32 (fix8b_int32_result) 32.
inline int fix8b_size_bytes(int a_bytes, int b_bytes, int res_bytes, bool scaled,
                            bool int32_result) {
  const int widest = std::max(a_bytes, std::max(b_bytes, res_bytes));
  return int32_result ? std::max(widest, 4) : widest == 1 && scaled ? 2 : widest;
}

// The slices cut N, then H, down to one row: one item's C x W of one H row
// must fit a buffer ("data split failed" otherwise).
inline bool row_fits(const Shape4& out, int size_bytes) {
  return lane_bytes(1, out.c, 1, out.w, size_bytes) <= kBufferBytes;
}

// What a kernel call with these shapes meets.
struct Verdict {
  FoldResult fold = kFolded;
  bool row_fits = true;
  Shape4 out{1, 1, 1, 1};  // folded output (after the float lane view)
  int64_t row_bytes = 0;   // per-lane bytes of one output row
  bool ok() const { return fold == kFolded && row_fits; }
};

// `float_form`: the float kernel (which views equal shapes over all lanes);
// `size_bytes`: the element size its slices are sized with.
inline Verdict query(const int32_t* a_shape, int a_dims, const int32_t* b_shape, int b_dims,
                     bool float_form, int size_bytes) {
  Verdict v;
  Shape4 a{1, 1, 1, 1}, b{1, 1, 1, 1};
  v.fold = fold_shapes(a_shape, b_shape, a_dims, b_dims, &a, &b);
  if (v.fold != kFolded) return v;
  v.out = output_of(a, b);
  Shape4 all;
  if (float_form && fills_lanes(a, b, size_bytes, &all)) v.out = all;
  v.row_bytes = lane_bytes(1, v.out.c, 1, v.out.w, size_bytes);
  v.row_fits = static_cast<int64_t>(v.out.n) * v.out.c * v.out.h * v.out.w == 0 ||
               v.row_bytes <= kBufferBytes;
  return v;
}

// ---- calls that meet the limits

// The kernel form and the element size its slices are sized with.
struct Form {
  bool float_form;
  int size_bytes;
};

// One kernel call: element offsets into A, B and the output, and the shapes
// of A and B it passes (the output's is their broadcast).
struct Call {
  int64_t a_offset = 0, b_offset = 0, out_offset = 0;
  std::vector<int32_t> a, b, out;
};

namespace plan_detail {

// More calls than this are a net the kernel serves too poorly to emit.
inline constexpr int64_t kMaxCalls = 1 << 16;

inline Verdict ask(const std::vector<int32_t>& a, const std::vector<int32_t>& b, const Form& form) {
  return query(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()),
               form.float_form, form.size_bytes);
}

inline std::vector<int32_t> broadcast_of(const std::vector<int32_t>& a,
                                         const std::vector<int32_t>& b) {
  const size_t d = std::max(a.size(), b.size());
  std::vector<int32_t> out(d, 1);
  for (size_t i = 0; i < d; ++i) {
    const int32_t x = i + a.size() >= d ? a[i + a.size() - d] : 1;
    const int32_t y = i + b.size() >= d ? b[i + b.size() - d] : 1;
    out[i] = x == 1 ? y : x;
  }
  return out;
}

inline std::vector<int32_t> aligned(const std::vector<int32_t>& s, size_t d) {
  std::vector<int32_t> r(d - s.size(), 1);
  r.insert(r.end(), s.begin(), s.end());
  return r;
}

// A split of axis i into k x (n / k), in an operand that broadcasts there
// (size 1) into 1 x 1.
inline std::vector<int32_t> split_axis(const std::vector<int32_t>& s, size_t i, int32_t k) {
  std::vector<int32_t> r(s.begin(), s.begin() + static_cast<long>(i));
  r.push_back(s[i] == 1 ? 1 : k);
  r.push_back(s[i] == 1 ? 1 : s[i] / k);
  r.insert(r.end(), s.begin() + static_cast<long>(i) + 1, s.end());
  return r;
}

// One call over another view of the same bytes: an axis split in two, which
// moves the wide row from the lanes' C to the sliced H. Divisors up to the
// lane count first: they keep the most lanes busy.
inline bool split_view(const std::vector<int32_t>& a, const std::vector<int32_t>& b,
                       const Form& form, Call* call) {
  if (std::max(a.size(), b.size()) >= static_cast<size_t>(kMaxDims)) return false;
  const std::vector<int32_t> out = broadcast_of(a, b);
  const std::vector<int32_t> sa = aligned(a, out.size()), sb = aligned(b, out.size());
  for (size_t i = out.size(); i-- > 0;) {
    const int32_t n = out[i];
    std::vector<int32_t> divisors;
    for (int32_t k = std::min<int32_t>(kLanes, n - 1); k >= 2; --k)
      if (n % k == 0) divisors.push_back(k);
    for (int32_t k = kLanes + 1; k < n && k <= 0xFFFF; ++k)
      if (n % k == 0) divisors.push_back(k);
    for (int32_t k : divisors) {
      std::vector<int32_t> va = split_axis(sa, i, k), vb = split_axis(sb, i, k);
      if (ask(va, vb, form).ok()) {
        call->a = va;
        call->b = vb;
        call->out = broadcast_of(va, vb);
        return true;
      }
    }
  }
  return false;
}

inline int64_t count_of(const std::vector<int32_t>& s) {
  int64_t n = 1;
  for (int32_t v : s) n *= v;
  return n;
}

// Calls for A op B at the given element offsets, appended to `calls`.
inline bool plan_into(const std::vector<int32_t>& a, const std::vector<int32_t>& b,
                      const Form& form, int64_t a_off, int64_t b_off, int64_t o_off,
                      std::vector<Call>* calls, std::string* why) {
  const Verdict v = ask(a, b, form);
  if (v.fold == kNotBroadcast) {
    *why = "the shapes do not broadcast";
    return false;
  }
  Call call;
  call.a_offset = a_off;
  call.b_offset = b_off;
  call.out_offset = o_off;
  if (v.ok()) {
    call.a = a;
    call.b = b;
    call.out = broadcast_of(a, b);
    calls->push_back(call);
    return true;
  }
  if (v.fold == kFolded && split_view(a, b, form, &call)) {
    calls->push_back(call);
    return true;
  }
  // One call per index of the outermost axis that is not 1; shapes that
  // fold to more than 4 axes lose that axis in each call.
  const std::vector<int32_t> out = broadcast_of(a, b);
  const std::vector<int32_t> sa = aligned(a, out.size()), sb = aligned(b, out.size());
  size_t i = 0;
  while (i < out.size() && out[i] == 1) ++i;
  if (i == out.size()) {
    *why = v.fold == kTooManyDims ? "the shapes do not fold to 4 dimensions"
                                  : "one element does not fit";
    return false;
  }
  std::vector<int32_t> ra(sa.begin() + static_cast<long>(i) + 1, sa.end());
  std::vector<int32_t> rb(sb.begin() + static_cast<long>(i) + 1, sb.end());
  const std::vector<int32_t> ro(out.begin() + static_cast<long>(i) + 1, out.end());
  if (ra.empty()) ra = {1};
  if (rb.empty()) rb = {1};
  const int64_t sa_step = sa[i] == 1 ? 0 : count_of(ra), sb_step = sb[i] == 1 ? 0 : count_of(rb);
  const int64_t so_step = count_of(ro);
  for (int32_t t = 0; t < out[i]; ++t) {
    if (static_cast<int64_t>(calls->size()) >= kMaxCalls) {
      *why = "more than 65536 kernel calls would be needed";
      return false;
    }
    if (!plan_into(ra, rb, form, a_off + t * sa_step, b_off + t * sb_step, o_off + t * so_step,
                   calls, why))
      return false;
  }
  return true;
}

}  // namespace plan_detail

// Calls that each fit the kernel and together compute A op B of these
// contiguous tensors: the shapes themselves when they fit; else one call on
// another view of the same bytes (an axis split in two moves a wide row
// from the lanes' C to the sliced H); else one call per index of the outer
// axis. Empty when none exist; `why` then says so.
inline std::vector<Call> plan_calls(const std::vector<int32_t>& a, const std::vector<int32_t>& b,
                                    const Form& form, std::string* why) {
  std::vector<Call> calls;
  if (!plan_detail::plan_into(a, b, form, 0, 0, 0, &calls, why)) calls.clear();
  return calls;
}

// The descriptor of one planned call's view of a contiguous tensor: `shape`
// at `offset` elements of `elem_bytes` past the tensor's start.
inline local_tensor_spec view_of(local_tensor_spec s, const std::vector<int32_t>& shape,
                                 int64_t offset, int elem_bytes) {
  s.addr += static_cast<uint64_t>(offset) * static_cast<uint64_t>(elem_bytes);
  s.dims = static_cast<int32_t>(shape.size());
  int64_t count = 1;
  for (int i = 0; i < 8; ++i) {
    s.shape[i] = i < s.dims ? shape[i] : 0;
    if (i < s.dims) count *= shape[i];
  }
  s.elem_num = static_cast<int32_t>(count);
  return s;
}

// Runs `call(inputs, outputs)` once per planned call on the views of A, B
// and the output (further inputs and outputs passed as they are).
template <typename Call_>
void for_each_view(const std::vector<Call>& calls, const local_tensor_spec* in, int in_num,
                   const local_tensor_spec* out, int out_num, const int bytes[3], Call_&& call) {
  std::vector<local_tensor_spec> ins(in, in + in_num), outs(out, out + out_num);
  for (const Call& c : calls) {
    ins[0] = view_of(in[0], c.a, c.a_offset, bytes[0]);
    ins[1] = view_of(in[1], c.b, c.b_offset, bytes[1]);
    outs[0] = view_of(out[0], c.out, c.out_offset, bytes[2]);
    call(ins, outs);
  }
}

}  // namespace bcbinary_limits

#endif  // BCBINARY_LIMITS_H_
