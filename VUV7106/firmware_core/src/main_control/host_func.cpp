// Host operations of the dynamic-run interpreter: shape tensors and other
// small tensors are computed here with plain loops instead of on the chip.
#include "host_func.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "backend_assert.h"
#include "binary_op_codes.h"
#include "dynamic_runtime.h"

namespace {

constexpr int kMaxDims = HOST_FUNC_MAX_DIMS;

// Every operation holds its vectors in arrays of 8: more dims would overrun.
int hf_dims(int dims, const char* func) {
  if (dims > kMaxDims)
    dynamic_fw_fatal("%s: %d dims, at most %d are supported.\n", func, dims, kMaxDims);
  return dims < 0 ? 0 : dims;
}

// Elements of a shape; an extent of 0 or below makes the tensor empty (two
// negative extents must not multiply to a positive size).
int64_t hf_volume(const int* shape, int dims, const char* func) {
  // Starting from 1 makes a shape with no dims count as one element, which is what a scalar needs.
  int64_t v = 1;
  for (int i = 0; i < dims; ++i) {
    if (shape[i] <= 0) return 0;
    v *= shape[i];
    if (v > INT32_MAX) dynamic_fw_fatal("%s: a host tensor of more than %d elements.\n", func,
                                        INT32_MAX);
  }
  return v;
}

// Elements are 4 bytes whatever the dtype. The buffer comes from calloc and is handed on through
// the operations' out pointers, so whoever receives it releases it with free.
void* hf_alloc(int64_t elems, const char* func) {
  // Zero-filled: an output position no input element reaches reads as 0.
  void* p = std::calloc(static_cast<size_t>(elems), 4);
  if (p == nullptr) dynamic_fw_fatal("%s: no host memory for %lld elements.\n", func,
                                     static_cast<long long>(elems));
  return p;
}

// Row-major strides in elements, built from the last axis: shape {2, 3, 4} gives {12, 4, 1}. The
// sums over idx[i] * st[i] in the operations below rely on this layout.
void hf_strides(const int* shape, int dims, int64_t* st) {
  int64_t s = 1;
  for (int i = dims - 1; i >= 0; --i) {
    st[i] = s;
    s *= shape[i];
  }
}

// A new output of n words walked in row-major order over `shape`; each word
// is the input word at src_offset(index).
template <class F>
uint32_t* hf_gather(const void* data, const int* shape, int dims, int64_t n, const char* func,
                    F src_offset) {
  // Words are moved as raw 32-bit patterns, so the same copy serves float and integer tensors.
  const uint32_t* pi = static_cast<const uint32_t*>(data);
  uint32_t* po = static_cast<uint32_t*>(hf_alloc(n, func));
  int idx[kMaxDims] = {0};
  int64_t dst = 0;
  // The first word is written before the index is tested, so n must be at least 1; the callers
  // return early on an empty output. With no dims the loop runs once and copies the single word.
  do {
    po[dst++] = pi[src_offset(idx)];
  } while (increase_indice(idx, shape, dims));
  return po;
}

// The sum is formed in unsigned arithmetic, where overflow wraps by definition; signed overflow
// would be undefined behaviour.
int hf_wrap_add(int a, int b) {
  return static_cast<int>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
int hf_wrap_sub(int a, int b) {
  return static_cast<int>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
int hf_wrap_mul(int a, int b) {
  return static_cast<int>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
// Truncating quotient and remainder; INT_MIN / -1 wraps instead of trapping.
int hf_trunc_div(int a, int b) { return b == -1 ? hf_wrap_sub(0, a) : a / b; }
// Any remainder by -1 is 0, and answering it directly avoids INT_MIN % -1, which is as undefined
// as the quotient.
int hf_trunc_mod(int a, int b) { return b == -1 ? 0 : a % b; }

// Integer element of a binary code; *div0 is set for a zero divisor (result 0).
int hf_binary_int(int a, int b, int op, bool* div0) {
  switch (op) {
    case BINARY_ADD: return hf_wrap_add(a, b);
    case BINARY_SUB: return hf_wrap_sub(a, b);
    case BINARY_MUL: return hf_wrap_mul(a, b);
    case BINARY_MAX: return a > b ? a : b;
    case BINARY_MIN: return a < b ? a : b;
    case BINARY_GT: return a > b;
    case BINARY_GE: return a >= b;
    case BINARY_LT: return a < b;
    case BINARY_LE: return a <= b;
    case BINARY_EQ: return a == b;
    case BINARY_NE: return a != b;
    case BINARY_SQUARED_DIFF: return hf_wrap_mul(hf_wrap_sub(a, b), hf_wrap_sub(a, b));
    case BINARY_DIV:
    case BINARY_FLOOR_DIV:
    case BINARY_FLOOR_MOD: {
      if (b == 0) {
        *div0 = true;
        return 0;
      }
      const int q = hf_trunc_div(a, b), r = hf_trunc_mod(a, b);
      if (op == BINARY_DIV) return q;
      // FLOOR_DIV and FLOOR_MOD round toward minus infinity, as the
      // compiler's folding of the same codes does.
      const bool adjust = r != 0 && ((r < 0) != (b < 0));
      // For -7 and 2 the truncated pair is q = -3, r = -1. The signs of r and b differ, so
      // FLOOR_DIV gives -4 and FLOOR_MOD gives -1 + 2 = 1, while DIV has already returned -3.
      if (op == BINARY_FLOOR_DIV) return adjust ? q - 1 : q;
      return adjust ? r + b : r;
    }
    default:
      QY_ASSERT_FAIL_AS("shape_binary_func", "not supported binary_op=%d\n", op);
      return 0;
  }
}

// Float element; comparisons are stored as the integer 1 or 0.
uint32_t hf_binary_fp(float a, float b, int op) {
  float r;
  switch (op) {
    case BINARY_ADD: r = a + b; break;
    case BINARY_SUB: r = a - b; break;
    case BINARY_MUL: r = a * b; break;
    case BINARY_DIV: r = a / b; break;
    case BINARY_MAX: r = a > b ? a : b; break;
    case BINARY_MIN: r = a < b ? a : b; break;
    case BINARY_SQUARED_DIFF: r = (a - b) * (a - b); break;
    case BINARY_GT: return a > b;
    case BINARY_GE: return a >= b;
    case BINARY_LT: return a < b;
    case BINARY_LE: return a <= b;
    case BINARY_EQ: return a == b;
    case BINARY_NE: return a != b;
    default:
      QY_ASSERT_FAIL_AS("shape_binary_func_fp", "not supported binary_op=%d\n", op);
      return 0;
  }
  uint32_t bits;
  // The result travels as its bit pattern, so 1.0f leaves as 0x3F800000, whereas a comparison
  // above has already returned the plain integer 1. Readers of the output must pick the type by
  // the operation.
  std::memcpy(&bits, &r, 4);
  return bits;
}

float hf_f(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}
uint32_t hf_bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

// One reduce step of an output already holding a value.
uint32_t hf_reduce_step(uint32_t acc, uint32_t x, bool fp, int method) {
  // Both readings of the two words are prepared here; fp decides below which pair counts.
  const int ia = static_cast<int>(acc), ix = static_cast<int>(x);
  const float fa = hf_f(acc), fx = hf_f(x);
  switch (method) {
    // Methods 0 and 1 accumulate the same sum; reduce_data divides it by the element count
    // afterwards for method 0.
    case 0:
    case 1:
      return fp ? hf_bits(fa + fx) : static_cast<uint32_t>(hf_wrap_add(ia, ix));
    case 2:
      // With a NaN on either side the newer element is taken, so the sequence 1, NaN, 2 ends as 2.
      if (fp) return (std::isnan(fa) || std::isnan(fx) || fx > fa) ? x : acc;
      return ix > ia ? x : acc;
    case 3:
      if (fp) return (std::isnan(fa) || std::isnan(fx) || fx < fa) ? x : acc;
      return ix < ia ? x : acc;
    case 4:
      return fp ? hf_bits(fa * fx) : static_cast<uint32_t>(hf_wrap_mul(ia, ix));
    case 5:
      return (acc != 0 && x != 0) ? 1u : 0u;
    case 6:
      return (acc != 0 || x != 0) ? 1u : 0u;
    default:  // 7, L2: the sum of squares
      // Only the new element is squared, because acc already holds squares: reduce_data squares
      // the first element when it stores it. No square root is taken at the end.
      return fp ? hf_bits(fa + fx * fx) : static_cast<uint32_t>(hf_wrap_add(ia, hf_wrap_mul(ix, ix)));
  }
}

}  // namespace

extern "C" {

int logical_dtype(void) { return 6; }

// A range test on the code values: the comparison codes must stay contiguous from BINARY_GT to
// BINARY_NE, with no other operation between them.
int is_logical_binary_op(int op) { return op >= BINARY_GT && op <= BINARY_NE; }

// Steps the index like an odometer, last axis fastest, and returns 1 while a position remains. For
// shape {2, 3}, {0, 2} becomes {1, 0}, and {1, 2} wraps to {0, 0} with result 0. Callers visit the
// first position before calling it, so they must rule out empty shapes themselves.
int increase_indice(int* index, const int* shape, int dims) {
  if (dims <= 0) return 0;
  for (int i = dims - 1; i >= 0; --i) {
    if (++index[i] < shape[i]) return 1;
    index[i] = 0;
  }
  return 0;
}

// Applies a binary operation with broadcasting and returns the number of output dims. A dtype of 0
// selects float arithmetic and any other value integer. The caller takes over the buffer in *out,
// which is written only when the output has elements.
int broadcast_data(const void* a, const int* a_shape, int a_dims, const void* b,
                   const int* b_shape, int b_dims, int dtype, int op, void** out,
                   int* out_shape) {
  a_dims = hf_dims(a_dims, "broadcast_data");
  b_dims = hf_dims(b_dims, "broadcast_data");
  const int D = a_dims > b_dims ? a_dims : b_dims;
  int sa[kMaxDims], sb[kMaxDims];
  for (int i = 0; i < D; ++i) {
    // Shapes are aligned at their last axis and the shorter one is padded with leading 1s: {3}
    // against {2, 3} is treated as {1, 3}.
    sa[i] = i < D - a_dims ? 1 : a_shape[i - (D - a_dims)];
    sb[i] = i < D - b_dims ? 1 : b_shape[i - (D - b_dims)];
    if (sa[i] != sb[i] && sa[i] != 1 && sb[i] != 1)
      dynamic_fw_fatal("broadcast_data: axis %d of sizes %d and %d does not broadcast.\n", i,
                       sa[i], sb[i]);
    // An axis of 1 takes the other's size, 0 included (the larger of 0 and 1
    // would read a missing element).
    out_shape[i] = sa[i] == 1 ? sb[i] : sa[i];
  }
  const int64_t n = hf_volume(out_shape, D, "broadcast_data");
  // out_shape is already complete here, so an empty result is recognised by its shape while *out
  // stays as the caller left it.
  if (n <= 0) return D;
  int64_t st_a[kMaxDims], st_b[kMaxDims], st_o[kMaxDims];
  hf_strides(sa, D, st_a);
  hf_strides(sb, D, st_b);
  hf_strides(out_shape, D, st_o);
  const uint32_t* pa = static_cast<const uint32_t*>(a);
  const uint32_t* pb = static_cast<const uint32_t*>(b);
  uint32_t* po = static_cast<uint32_t*>(hf_alloc(n, "broadcast_data"));
  bool div0 = false;
  int idx[kMaxDims] = {0};
  do {
    int64_t oa = 0, ob = 0, oo = 0;
    for (int i = 0; i < D; ++i) {
      // An axis of size 1 adds nothing to the offset, so its one element is reused along the
      // output. With a of {2, 1} and b of {3}, output index {1, 2} reads a[1] and b[2] and writes
      // word 1 * 3 + 2 = 5.
      if (sa[i] != 1) oa += idx[i] * st_a[i];
      if (sb[i] != 1) ob += idx[i] * st_b[i];
      oo += idx[i] * st_o[i];
    }
    po[oo] = dtype == 0 ? hf_binary_fp(hf_f(pa[oa]), hf_f(pb[ob]), op)
                        : static_cast<uint32_t>(hf_binary_int(static_cast<int>(pa[oa]),
                                                              static_cast<int>(pb[ob]), op, &div0));
  } while (increase_indice(idx, out_shape, D));
  // The flag gathers zero divisors over the whole walk, so a tensor full of them prints one line
  // instead of one per element.
  if (div0) {
    std::printf("[FW ERR] broadcast_data: integer division by 0 (binary_op=%d) gives 0.\n", op);
    std::fflush(stdout);
  }
  *out = po;
  return D;
}

// Joins the inputs along one axis, which may be negative to count from the end (-1 of 3 dims is
// axis 2). Input 0 sets the dims and the extents off the axis. Unlike the other operations here,
// an empty result still gets a buffer.
int concat_data(const void* const* data, const int* const* shapes, const int* dims, int num,
                int axis, void** out, int* out_shape) {
  if (num < 1) dynamic_fw_fatal("concat_data: no input to concatenate.\n");
  const int D = hf_dims(dims[0], "concat_data");
  if (axis < 0) axis += D;
  if (D > 0 && (axis < 0 || axis >= D))
    dynamic_fw_fatal("concat_data: axis %d outside the %d dims.\n", axis, D);
  for (int i = 0; i < D; ++i) out_shape[i] = shapes[0][i];
  if (D > 0) {
    int sum = 0;
    for (int k = 0; k < num; ++k) {
      // Every input must fit the output: same dims, same extents off the axis.
      bool fits = dims[k] == D;
      // The dims test comes first in the loop condition, so an input of another rank is rejected
      // before its shape is read with the wrong length.
      for (int i = 0; fits && i < D; ++i) fits = i == axis || shapes[k][i] == shapes[0][i];
      if (!fits) dynamic_fw_fatal("concat_data: input %d does not match input 0 off axis %d.\n",
                                  k, axis);
      if (shapes[k][axis] > 0) sum += shapes[k][axis];
    }
    out_shape[axis] = sum;
  }
  const int64_t n = D == 0 ? 1 : hf_volume(out_shape, D, "concat_data");
  // At least one word is requested, because calloc may return null for a size of 0 and hf_alloc
  // would report that as missing memory.
  uint32_t* po = static_cast<uint32_t*>(hf_alloc(n > 0 ? n : 1, "concat_data"));
  *out = po;
  if (n <= 0) return D;
  int64_t st_o[kMaxDims];
  hf_strides(out_shape, D, st_o);
  int offset = 0;
  for (int k = 0; k < num; ++k) {
    // The walk below copies before it tests, so an input without elements must be skipped or one
    // word would be read from it. Skipping the offset step as well agrees with the sum above,
    // which counts only positive extents.
    if (hf_volume(shapes[k], D, "concat_data") == 0) continue;
    const uint32_t* pi = static_cast<const uint32_t*>(data[k]);
    int idx[kMaxDims] = {0};
    int64_t src = 0;
    do {
      int64_t oo = 0;
      // Inputs of {2, 2} and {2, 3} on axis 1 give an output of {2, 5}. Index {1, 0} of the second
      // input, with offset 2, lands at word 1 * 5 + 2 = 7.
      for (int i = 0; i < D; ++i) oo += (idx[i] + (i == axis ? offset : 0)) * st_o[i];
      po[oo] = pi[src++];
    } while (increase_indice(idx, shapes[k], D));
    if (D > 0) offset += shapes[k][axis];
  }
  return D;
}

// Reduces over the listed axes and returns the number of output dims. *out is left alone when the
// output itself has no elements, but is a zero-filled buffer when only a reduced axis is empty.
int reduce_data(const void* data, const int* shape, int dims, int dtype, const int* axis_list,
                int axis_num, int method, int keep_dims, void** out, int* out_shape) {
  const int D = hf_dims(dims, "reduce_data");
  bool reduced[kMaxDims] = {false};
  // An empty axis list means a reduction over all axes.
  if (axis_num <= 0) {
    for (int i = 0; i < D; ++i) reduced[i] = true;
  } else {
    for (int k = 0; k < axis_num; ++k) {
      if (axis_list[k] < 0 || axis_list[k] >= D)
        dynamic_fw_fatal("reduce_data: axis %d outside the %d dims.\n", axis_list[k], D);
      // Marking flags makes the order of the list irrelevant and a repeated axis harmless.
      // Negative axes are not folded here, so the caller must resolve them first.
      reduced[axis_list[k]] = true;
    }
  }
  int keep_shape[kMaxDims];
  int64_t count = 1;
  for (int i = 0; i < D; ++i) {
    // Reduced axes stay as extent 1, so strides and indices keep D entries whatever keep_dims
    // says; only out_shape drops them.
    keep_shape[i] = reduced[i] ? 1 : shape[i];
    if (reduced[i]) count *= shape[i] > 0 ? shape[i] : 0;
  }
  int out_dims = 0;
  for (int i = 0; i < D; ++i)
    if (keep_dims || !reduced[i]) out_shape[out_dims++] = keep_shape[i];
  const int64_t n = hf_volume(keep_shape, D, "reduce_data");
  if (n <= 0) return out_dims;
  uint32_t* po = static_cast<uint32_t*>(hf_alloc(n, "reduce_data"));
  *out = po;
  // An input with an empty reduced axis leaves the zero-filled output.
  if (hf_volume(shape, D, "reduce_data") == 0) return out_dims;
  const bool fp = dtype == 0;
  const uint32_t* pi = static_cast<const uint32_t*>(data);
  int64_t st_o[kMaxDims];
  hf_strides(keep_shape, D, st_o);
  int idx[kMaxDims] = {0};
  int64_t src = 0;
  do {
    const uint32_t x = pi[src++];
    if (method < 0 || method > 7) {
      QY_ASSERT_AS("reduce_core", "0 && reduce_method", false);
      // In a do-while loop continue jumps to the condition, so the index still advances and the
      // walk ends; the output keeps its zeros.
      continue;
    }
    int64_t oo = 0;
    bool first = true;
    for (int i = 0; i < D; ++i) {
      if (reduced[i]) {
        // In row-major order the first element to reach an output word has index 0 on every
        // reduced axis, so this flag marks the step that initialises the word.
        first = first && idx[i] == 0;
      } else {
        oo += idx[i] * st_o[i];
      }
    }
    if (first) {
      // The accumulator starts from a real element rather than the zero fill; otherwise the
      // maximum of -3 and -5 would come out as 0.
      po[oo] = method == 7 ? (fp ? hf_bits(hf_f(x) * hf_f(x))
                                 : static_cast<uint32_t>(hf_wrap_mul(static_cast<int>(x),
                                                                     static_cast<int>(x))))
                           : x;
    } else {
      po[oo] = hf_reduce_step(po[oo], x, fp, method);
    }
  } while (increase_indice(idx, shape, D));
  // count is at least 1 here, since an input with an empty axis returned above. The integer mean
  // truncates toward zero: a sum of -7 over 2 elements gives -3.
  if (method == 0) {
    for (int64_t k = 0; k < n; ++k) {
      po[k] = fp ? hf_bits(hf_f(po[k]) / static_cast<float>(count))
                 : static_cast<uint32_t>(static_cast<int>(
                       static_cast<int64_t>(static_cast<int>(po[k])) / count));
    }
  }
  return out_dims;
}

// Copies the tensor with one axis mirrored; a negative axis counts from the end. The shape does
// not change, so none is returned, and an empty tensor leaves *out unwritten.
void reverse_data(const void* data, const int* shape, int dims, int axis, void** out) {
  const int D = hf_dims(dims, "reverse_data");
  if (axis < 0) axis += D;
  const int64_t n = D == 0 ? 1 : hf_volume(shape, D, "reverse_data");
  if (n <= 0) return;
  int64_t st[kMaxDims];
  hf_strides(shape, D, st);
  const uint32_t* pi = static_cast<const uint32_t*>(data);
  uint32_t* po = static_cast<uint32_t*>(hf_alloc(n, "reverse_data"));
  int idx[kMaxDims] = {0};
  int64_t src = 0;
  do {
    int64_t oo = 0;
    // On the mirrored axis of size 4, position 1 is written to 4 - 1 - 1 = 2; the other axes keep
    // their position.
    for (int i = 0; i < D; ++i) oo += (i == axis ? shape[i] - 1 - idx[i] : idx[i]) * st[i];
    po[oo] = pi[src++];
  } while (increase_indice(idx, shape, D));
  *out = po;
}

int tile_data(const void* data, const int* shape, int dims, const int* repeats, void** out,
              int* out_shape) {
  const int D = hf_dims(dims, "tile_data");
  for (int i = 0; i < D; ++i)
    out_shape[i] = static_cast<int>(static_cast<int64_t>(repeats[i]) * shape[i]);
  // The volume is taken before the range check below, so a tile that is empty on one axis returns
  // without complaint about another.
  const int64_t n = D == 0 ? 1 : hf_volume(out_shape, D, "tile_data");
  if (n <= 0) return D;
  // out_shape holds the product narrowed to int, and comparing it with the 64-bit product exposes
  // a loss: 65536 * 65537 narrows to 65536. This must precede hf_gather, which walks out_shape.
  for (int i = 0; i < D; ++i)
    if (static_cast<int64_t>(repeats[i]) * shape[i] != out_shape[i])
      dynamic_fw_fatal("tile_data: axis %d of %d repeated %d times is too large.\n", i, shape[i],
                       repeats[i]);
  int64_t st_i[kMaxDims];
  hf_strides(shape, D, st_i);
  *out = hf_gather(data, out_shape, D, n, "tile_data", [&](const int* idx) {
    int64_t oi = 0;
    // An axis of 3 repeated twice reads 0, 1, 2, 0, 1, 2. A non-empty output means no extent is 0,
    // so the remainder is always defined.
    for (int i = 0; i < D; ++i) oi += (idx[i] % shape[i]) * st_i[i];
    return oi;
  });
  return D;
}

int slice_data_by_axis(const void* data, const int* shape, int dims, int axis, int start,
                       int size, void** out, int* out_shape) {
  const int D = hf_dims(dims, "slice_data_by_axis");
  // Axis, start and size come unchecked: a window outside the input would
  // read past its buffer.
  if (axis < 0 || axis >= D || start < 0 || size < 0 ||
      static_cast<int64_t>(start) + size > shape[axis])
    dynamic_fw_fatal("slice_data_by_axis: axis %d, start %d, size %d outside the input.\n", axis,
                     start, size);
  for (int i = 0; i < D; ++i) out_shape[i] = i == axis ? size : shape[i];
  const int64_t n = hf_volume(out_shape, D, "slice_data_by_axis");
  if (n <= 0) return D;
  int64_t st_i[kMaxDims];
  hf_strides(shape, D, st_i);
  *out = hf_gather(data, out_shape, D, n, "slice_data_by_axis", [&](const int* idx) {
    int64_t oi = 0;
    // The strides come from the input shape, not from the smaller output, so the window's start
    // simply shifts the position on the sliced axis.
    for (int i = 0; i < D; ++i) oi += (idx[i] + (i == axis ? start : 0)) * st_i[i];
    return oi;
  });
  return D;
}

// Expands a slice specification with ellipsis and new-axis entries into one begin, end and stride
// per dense axis, and moves the mask bits to the dense positions. The dense arrays need room for
// kMaxDims entries. slice_data works on this form alone.
void stride_slice_dense_spec(const int* shape, int dims, const int* begin, const int* end,
                             const int* stride, int spec_num, int begin_mask, int end_mask,
                             int ellipsis_mask, int new_axis_mask, int shrink_axis_mask,
                             int* dense_shape, int* dense_dims, int* dense_begin, int* dense_end,
                             int* dense_stride, int* dense_begin_mask, int* dense_end_mask,
                             int* dense_shrink_mask) {
  const int D = hf_dims(dims, "stride_slice_dense_spec");
  if (spec_num < 0) spec_num = 0;
  if (spec_num > kMaxDims)
    dynamic_fw_fatal("stride_slice_dense_spec: %d slice entries, at most %d are supported.\n",
                     spec_num, kMaxDims);
  const uint32_t ell = static_cast<uint32_t>(ellipsis_mask);
  const uint32_t na = static_cast<uint32_t>(new_axis_mask);
  int first_ellipsis = -1;
  for (int i = 0; i < spec_num && first_ellipsis < 0; ++i)
    if (ell & (1u << i)) first_ellipsis = i;
  // New axes after the ellipsis use up a slice entry but no input axis, so the ellipsis has to
  // cover that many more axes.
  int new_after = 0;
  if (first_ellipsis >= 0)
    for (int i = first_ellipsis + 1; i < spec_num; ++i) new_after += (na >> i) & 1u;
  uint32_t ell_bits = ell;
  int n = spec_num;
  if (first_ellipsis < 0) {
    ell_bits |= 1u << spec_num;  // an ellipsis after the last entry
    n = spec_num + 1;
  }
  uint32_t bm = 0, em = 0, sm = 0;
  int dense = 0, consumed = 0;
  auto emit = [&](int b, int e, int s, int extent) {
    if (dense >= kMaxDims)
      dynamic_fw_fatal("stride_slice_dense_spec: more than %d dense axes.\n", kMaxDims);
    dense_begin[dense] = b;
    dense_end[dense] = e;
    dense_stride[dense] = s;
    dense_shape[dense] = extent;
    return dense++;
  };
  for (int i = 0; i < n; ++i) {
    // The ellipsis bit is tested before the new-axis bit, so it wins when an entry carries both.
    if (ell_bits & (1u << i)) {
      // target is how many input axes must be consumed once the ellipsis ends. With 4 dims and
      // three entries whose second is the ellipsis, it is 4 - 3 + 1 + 1 = 3: entry 0 takes axis 0,
      // the ellipsis axes 1 and 2, and the last entry axis 3.
      int target = D - n + i + 1 + new_after;
      // new_after is counted from the first ellipsis, so a further ellipsis bit can push the
      // target past the input; the clamp keeps shape from being read beyond its end.
      if (target > D) target = D;
      while (consumed < target) {
        const int at = emit(0, 0, 1, shape[consumed++]);
        // Setting both mask bits selects the whole axis, which makes the zeros passed as begin and
        // end mere placeholders.
        bm |= 1u << at;
        em |= 1u << at;
      }
    } else if (na & (1u << i)) {
      // A new axis has extent 1 and leaves consumed alone, so it changes neither the element count
      // nor the strides of the real axes.
      const int at = emit(0, 0, 1, 1);
      bm |= 1u << at;
      em |= 1u << at;
    } else {
      if (consumed >= D)
        dynamic_fw_fatal("stride_slice_dense_spec: slice entry %d past the %d input dims.\n", i,
                         D);
      const int at = emit(begin[i], end[i], stride[i], shape[consumed++]);
      // Mask bits are numbered by slice entry and must follow the entry to its dense axis: in the
      // example of 4 dims above, bit 2 moves to bit 3.
      bm |= ((static_cast<uint32_t>(begin_mask) >> i) & 1u) << at;
      em |= ((static_cast<uint32_t>(end_mask) >> i) & 1u) << at;
      sm |= ((static_cast<uint32_t>(shrink_axis_mask) >> i) & 1u) << at;
    }
  }
  *dense_dims = dense;
  *dense_begin_mask = static_cast<int>(bm);
  *dense_end_mask = static_cast<int>(em);
  *dense_shrink_mask = static_cast<int>(sm);
}

// Resolves the specification into a start and a count per dense axis, then gathers the elements.
// The parameters run begin, stride, end, while stride_slice_dense_spec takes begin, end, stride.
// *out is written only for a non-empty result.
int slice_data(const void* data, const int* shape, int dims, const int* begin, const int* stride,
               const int* end, int spec_num, int begin_mask, int end_mask, int shrink_axis_mask,
               int new_axis_mask, int ellipsis_mask, void** out, int* out_shape) {
  int dshape[kMaxDims], dbeg[kMaxDims], dend[kMaxDims], dstr[kMaxDims];
  int dd = 0, dbm = 0, dem = 0, dsm = 0;
  stride_slice_dense_spec(shape, dims, begin, end, stride, spec_num, begin_mask, end_mask,
                          ellipsis_mask, new_axis_mask, shrink_axis_mask, dshape, &dd, dbeg, dend,
                          dstr, &dbm, &dem, &dsm);
  int start[kMaxDims], count[kMaxDims];
  for (int i = dd - 1; i >= 0; --i) {
    const int d = dshape[i], s = dstr[i];
    if (s == 0) {
      QY_ASSERT_AS("slice_data", "step[i] != 0", false);
      dynamic_fw_fatal("slice_data: slice axis %d has stride 0.\n", i);
    }
    const bool bbit = (dbm >> i) & 1, ebit = (dem >> i) & 1, sbit = (dsm >> i) & 1;
    if (d <= 0) {  // nothing to walk: the wrapping loops would never end
      start[i] = 0;
      count[i] = 0;
      continue;
    }
    // A begin or end outside the axis is clamped into it, as numpy, PyTorch
    // and TensorFlow do (x[-5:] of three elements is all three, x[2:1]
    // none): a forward walk from [0, d] up to [0, d], a backward one from
    // [-1, d - 1] down to [-1, d - 1], -1 standing before the first element.
    const int64_t lo = s > 0 ? 0 : -1, hi = s > 0 ? d : d - 1;
    auto clamped = [&](int64_t v) { return v < lo ? lo : (v > hi ? hi : v); };
    // A masked begin means the end the walk starts from: element 0 going forward, the last element
    // going backward.
    int64_t st = bbit ? (s > 0 ? 0 : d - 1) : dbeg[i];
    if (!bbit && st < 0) st += d;
    st = clamped(st);
    int64_t e = dend[i] < 0 ? static_cast<int64_t>(dend[i]) + d : dend[i];
    e = ebit ? (s > 0 ? d : -1) : clamped(e);
    // A shrunk axis ignores the given end and ends one stride after its start, so the count
    // formulas below yield exactly 1 for either sign of the stride.
    if (sbit) e = st + s;
    int64_t c;
    if (s > 0) {
      // Division rounded up: from 1 to 8 in steps of 3 gives (7 + 2) / 3 = 3, the elements 1, 4
      // and 7.
      c = e > st ? (e - st + s - 1) / s : 0;
    } else {
      // The same rounding for a backward walk: from 5 down to 0 in steps of -2 gives (5 + 2 - 1) /
      // 2 = 3, the elements 5, 3 and 1. The stride is negated in 64 bits, so INT_MIN cannot
      // overflow.
      c = e < st ? (st - e - s - 1) / -static_cast<int64_t>(s) : 0;
    }
    // Never past the input (a shrunk axis takes its one element).
    int64_t inside;
    if (st >= d) {
      inside = 0;
    } else if (s > 0) {
      inside = (d - st + s - 1) / s;
    } else {
      inside = st / (-static_cast<int64_t>(s)) + 1;
    }
    if (c > inside) c = inside;
    if (c < 0) c = 0;
    start[i] = static_cast<int>(st);
    count[i] = static_cast<int>(c);
  }
  int out_dims = 0;
  // A shrunk axis leaves the output shape only when it found its element; with a count of 0 it
  // stays, so the shape still shows that the result is empty.
  for (int i = 0; i < dd; ++i)
    if (!(((dsm >> i) & 1) && count[i] == 1)) out_shape[out_dims++] = count[i];
  const int64_t n = hf_volume(count, dd, "slice_data");
  if (n <= 0) return out_dims;
  int64_t st_i[kMaxDims];
  // The walk runs over count with all dense axes, even those dropped from out_shape. Dropped axes
  // have extent 1, so the order of the words is the same.
  hf_strides(dshape, dd, st_i);
  *out = hf_gather(data, count, dd, n, "slice_data", [&](const int* idx) {
    int64_t oi = 0;
    for (int i = 0; i < dd; ++i)
      oi += (start[i] + static_cast<int64_t>(idx[i]) * dstr[i]) * st_i[i];
    return oi;
  });
  return out_dims;
}

// Evaluates one activation for a single value. Many cases compute in double and round to float
// once at the end; alpha matters only for type 4, where it scales the negative side.
float active_core(int active_type, float x, float alpha) {
  const double xd = x;
  switch (active_type) {
    case 0: return static_cast<float>(std::tanh(xd));
    case 1: return static_cast<float>(1.0 / (std::exp(-xd) + 1.0));
    case 2: return x >= 0.0f ? x : 0.0f;
    case 3: return static_cast<float>(std::exp(xd));
    case 4: return x >= 0.0f ? x : static_cast<float>((std::exp(xd) - 1.0) * alpha);
    case 5: return std::sqrt(x);
    case 6: return x * x;
    case 7: return static_cast<float>(1.0 / std::sqrt(xd));
    case 8: return x > 0.0f ? x : -x;
    case 9: return static_cast<float>(std::log(xd));
    // Halves round away from zero: 2.5 becomes 3 and -2.5 becomes -3.
    case 10: return std::round(x);
    case 11: return std::ceil(x);
    case 12: return std::floor(x);
    case 13: return static_cast<float>(std::sin(xd));
    case 14: return static_cast<float>(std::cos(xd));
    // Yields 1 for finite values and 0 for infinities; a NaN fails the comparison and gives 0 too.
    case 15: return std::fabs(x) <= FLT_MAX ? 1.0f : 0.0f;
    case 16: {
      // The formula below equals x * tanh(log(1 + exp(x))). At 8 its factor is within about 2e-7
      // of 1, so larger inputs are returned unchanged.
      if (x > 8.0f) return x;
      const double e = std::exp(xd);
      return static_cast<float>(xd * (1.0 - 2.0 / ((e + 1.0) * (e + 1.0) + 1.0)));
    }
    case 17:
    case 19: return static_cast<float>(xd / (std::exp(-xd) + 1.0));
    case 18: {
      // x + 3 is clamped to 0..6 and scales x / 6: an input of 1 gives 4 * 1 / 6, about 0.667,
      // inputs up to -3 give 0, and those from 3 upward return about x.
      float t = x + 3.0f;
      t = t > 6.0f ? 6.0f : t;
      t = t < 0.0f ? 0.0f : t;
      return t * x / 6.0f;
    }
    case 20: return std::asin(x);
    case 21: return std::acos(x);
    case 22: return std::asinh(x);
    case 23: return std::acosh(x);
    case 24: return std::atanh(x);
    case 25: return std::sinh(x);
    case 26: return std::cosh(x);
    case 27: return std::tan(x);
    case 28: return x > 0.0f ? 1.0f : (x < 0.0f ? -1.0f : 0.0f);
    default:
      QY_ASSERT_FAIL_AS("active_core", "not known active_type=%d\n", active_type);
      return 0.0f;
  }
}

// Computes the padding that makes a strided window produce input_size / stride outputs, rounded
// up, for a window at least as long as the stride.
void same_pad_calc(int input_size, int stride, int kernel, int dilation, int* pad_before,
                   int* pad_after) {
  if (stride <= 0) dynamic_fw_fatal("same_pad_calc: stride %d is not positive.\n", stride);
  // Dilation spreads the kernel: 3 taps with dilation 2 span 2 * 2 + 1 = 5 inputs.
  const int k = dilation * (kernel - 1) + 1;
  if (k < stride) {
    *pad_before = 0;
    *pad_after = 0;
    return;
  }
  const int r = input_size % stride;
  // Input 7, stride 2 and span 4 leave r = 1 and a total of 3, split as 1 before and 2 after, so
  // an odd element goes to the end. Since r is below stride and the span is not, the total cannot
  // go negative.
  const int total = r != 0 ? k - r : k - stride;
  *pad_before = total / 2;
  *pad_after = total - *pad_before;
}

}  // extern "C"
