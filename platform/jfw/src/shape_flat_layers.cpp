// Forwards of the shape layers that the compiler folds into one flat shape
// layer each (ShapeRef, ShapeOp, ShapePack, ShapeRange, ShapeReduce,
// ShapeReorder, ShapeReshape, ShapeReverse). Their tops are INT32 shape blobs,
// computed on the host from the bottoms' values (or, for ShapeRef, dims);
// integer sums and products wrap like the chip's 32-bit shape arithmetic.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "fixpoint_values.hpp"
#include "jfw/layers.hpp"
#include "layer_text.hpp"

namespace jfw {

namespace {

using BlobList = std::vector<Blob<float>*>;

// A computed shape tensor: its dims and row-major values. A comparison's
// 0/1 results are stored as FP32 1.0/0.0, as the compiler's host arithmetic
// stores them (its output is typed FP32).
struct ShapeValue {
  std::vector<int> shape;
  std::vector<int64_t> v;
  bool logical = false;
};

ShapeValue value_of(const Blob<float>& b) { return {b.shape(), shape_values(b)}; }

int64_t count_of(const std::vector<int>& s) {
  int64_t n = 1;
  for (int d : s) n *= d;
  return n;
}

std::vector<int64_t> strides_of(const std::vector<int>& s) {
  std::vector<int64_t> st(s.size(), 1);
  for (int i = static_cast<int>(s.size()) - 2; i >= 0; --i) st[i] = st[i + 1] * s[i + 1];
  return st;
}

int64_t wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

// An axis in [-n, n) mapped into [0, n).
int axis_in(const LayerParameter& lp, int axis, int n, const char* what) {
  JFW_REFUSE_UNLESS(axis >= -n && axis < n)
      << where(lp) << ": " << what << " " << axis << " outside -" << n << ".." << n - 1;
  return axis < 0 ? axis + n : axis;
}

void put(const ShapeValue& r, Blob<float>& top) {
  top.Reshape(r.shape);
  top.set_blob_dtype(r.logical ? DTYPE_FP32 : DTYPE_INT32);
  top.set_blob_type(BLOB_NEURON_SHAPE);
  if (r.logical) {
    float* f = top.mutable_cpu_data<float>();
    for (size_t i = 0; i < r.v.size(); ++i) f[i] = r.v[i] != 0 ? 1.0f : 0.0f;
    return;
  }
  int32_t* d = top.mutable_cpu_data<int32_t>();
  for (size_t i = 0; i < r.v.size(); ++i) d[i] = static_cast<int32_t>(wrap32(r.v[i]));
}

ShapeValue eval_ref(const LayerParameter&, const BlobList& bottom, bool) {
  const std::vector<int>& s = bottom[0]->shape();
  return {{static_cast<int>(s.size())}, std::vector<int64_t>(s.begin(), s.end())};
}

// Integer division truncating, floor forms rounding down; a zero divisor
// gives 0, as the compiler's host arithmetic does.
int64_t binary(const LayerParameter& lp, int op, int64_t a, int64_t b) {
  switch (op) {
    case 0: return a + b;
    case 1: return a - b;
    case 2: return a * b;
    case 3: return b == 0 ? 0 : a / b;
    case 4: return a > b ? a : b;
    case 5: return a < b ? a : b;
    case 10001: return a > b;
    case 10002: return a >= b;
    case 10003: return a < b;
    case 10004: return a <= b;
    case 10008: {
      if (b == 0) return 0;
      const int64_t m = a % b;
      return m != 0 && ((m < 0) != (b < 0)) ? m + b : m;
    }
    case 10009: {
      if (b == 0) return 0;
      const int64_t q = a / b;
      return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
    }
    default:
      JFW_REFUSE() << where(lp) << ": operation " << op << " is not a shape operation";
  }
  return 0;
}

// Numpy broadcasting of the two bottoms, dims aligned from the last.
ShapeValue eval_op(const LayerParameter& lp, const BlobList& bottom, bool) {
  const ShapeValue a = value_of(*bottom[0]), b = value_of(*bottom[1]);
  const int n = static_cast<int>(std::max(a.shape.size(), b.shape.size()));
  std::vector<int> sa(n, 1), sb(n, 1), so(n, 1);
  for (size_t i = 0; i < a.shape.size(); ++i) sa[n - a.shape.size() + i] = a.shape[i];
  for (size_t i = 0; i < b.shape.size(); ++i) sb[n - b.shape.size() + i] = b.shape[i];
  for (int i = 0; i < n; ++i) {
    JFW_REFUSE_UNLESS(sa[i] == sb[i] || sa[i] == 1 || sb[i] == 1)
        << where(lp) << ": extents " << sa[i] << " and " << sb[i] << " of axis " << i
        << " do not broadcast";
    so[i] = sa[i] == 1 ? sb[i] : sa[i];
  }
  const std::vector<int64_t> ta = strides_of(sa), tb = strides_of(sb), to = strides_of(so);
  const int op = lp.shape_op_param().operation();
  ShapeValue r{so, std::vector<int64_t>(static_cast<size_t>(count_of(so))),
               op >= 10001 && op <= 10006};
  for (int64_t o = 0; o < static_cast<int64_t>(r.v.size()); ++o) {
    int64_t pa = 0, pb = 0;
    for (int i = 0; i < n; ++i) {
      const int64_t c = (o / to[i]) % so[i];
      if (sa[i] != 1) pa += c * ta[i];
      if (sb[i] != 1) pb += c * tb[i];
    }
    r.v[o] = wrap32(binary(lp, lp.shape_op_param().operation(), a.v[pa], b.v[pb]));
  }
  return r;
}

// The bottoms joined along their axis `axis`, as the compiler's shape pack
// does (shape pieces of one element each pack into one shape vector).
ShapeValue eval_pack(const LayerParameter& lp, const BlobList& bottom, bool) {
  const std::vector<int>& s = bottom[0]->shape();
  const int rank = static_cast<int>(s.size());
  JFW_REFUSE_UNLESS(rank >= 1) << where(lp) << ": a bottom without axes";
  const int axis = axis_in(lp, lp.shape_pack_param().axis(), rank, "axis");
  ShapeValue r{s, {}};
  r.shape[axis] = 0;
  for (const Blob<float>* b : bottom) {
    bool same = b->num_axes() == rank;
    for (int d = 0; same && d < rank; ++d) same = d == axis || b->shape(d) == s[d];
    JFW_REFUSE_UNLESS(same) << where(lp) << ": the bottoms to pack differ off axis " << axis;
    r.shape[axis] += b->shape(axis);
  }
  const int64_t outer = count_of(std::vector<int>(s.begin(), s.begin() + axis));
  const int64_t inner = count_of(std::vector<int>(s.begin() + axis + 1, s.end()));
  std::vector<std::vector<int64_t>> in;
  for (const Blob<float>* b : bottom) in.push_back(shape_values(*b));
  for (int64_t o = 0; o < outer; ++o) {
    for (size_t k = 0; k < in.size(); ++k) {
      const int64_t piece = bottom[k]->shape(axis) * inner;
      r.v.insert(r.v.end(), in[k].begin() + o * piece, in[k].begin() + (o + 1) * piece);
    }
  }
  return r;
}

// start, start + delta, ... short of limit (numpy's arange; empty when the
// step leads away from the limit). The layer's bottoms are start, limit and
// delta, one value each.
ShapeValue eval_range(const LayerParameter& lp, const BlobList& bottom, bool strict) {
  int64_t v[3] = {0, 0, 0};
  for (int k = 0; k < 3; ++k) {
    const std::vector<int64_t> x = shape_values(*bottom[k]);
    if (strict) {
      JFW_REFUSE_UNLESS(x.size() == 1) << where(lp) << ": bottom " << k << " holds " << x.size()
                                       << " values; start, limit and delta hold one each";
    }
    if (!x.empty()) v[k] = x[0];
  }
  const int64_t start = v[0], limit = v[1], delta = v[2];
  if (delta == 0) {
    // Not fed yet while the net is set up.
    JFW_REFUSE_UNLESS(!strict) << where(lp) << ": a range of step 0";
    return {{0}, {}};
  }
  int64_t n = 0;
  if ((delta > 0 && limit > start) || (delta < 0 && limit < start)) {
    const int64_t span = delta > 0 ? limit - start : start - limit;
    const int64_t step = delta > 0 ? delta : -delta;
    n = (span + step - 1) / step;
  }
  JFW_REFUSE_UNLESS(n <= (int64_t(1) << 28)) << where(lp) << ": a range of " << n << " values";
  ShapeValue r{{static_cast<int>(n)}, {}};
  for (int64_t i = 0; i < n; ++i) r.v.push_back(start + i * delta);
  return r;
}

// Methods 0 MEAN (truncating), 1 SUM, 2 MAX, 3 MIN, 4 PROD, 5 ALL, 6 ANY,
// 7 L2 (the square root truncated); no axes reduce every axis.
ShapeValue eval_reduce(const LayerParameter& lp, const BlobList& bottom, bool) {
  const ShapeReduceParameter& p = lp.shape_reduce_param();
  const ShapeValue in = value_of(*bottom[0]);
  const int rank = static_cast<int>(in.shape.size());
  const int method = p.reduce_method();
  JFW_REFUSE_UNLESS(method >= 0 && method <= 7) << where(lp) << ": reduce_method " << method;
  std::vector<bool> reduced(rank, p.axis_list_size() == 0);
  for (int a : p.axis_list()) reduced[axis_in(lp, a, rank, "axis")] = true;
  std::vector<int> kept(rank), out_shape;
  int64_t divisor = 1;
  for (int i = 0; i < rank; ++i) {
    kept[i] = reduced[i] ? 1 : in.shape[i];
    if (reduced[i]) divisor *= in.shape[i];
    if (!reduced[i] || p.keep_dims()) out_shape.push_back(kept[i]);
  }
  JFW_REFUSE_UNLESS(divisor > 0 || count_of(kept) == 0)
      << where(lp) << ": a reduction over no values";
  const std::vector<int64_t> ts = strides_of(in.shape), tk = strides_of(kept);
  std::vector<int64_t> acc(static_cast<size_t>(count_of(kept)));
  std::vector<bool> seen(acc.size(), false);
  for (int64_t i = 0; i < static_cast<int64_t>(in.v.size()); ++i) {
    int64_t o = 0;
    for (int d = 0; d < rank; ++d) {
      if (!reduced[d]) o += ((i / ts[d]) % in.shape[d]) * tk[d];
    }
    const int64_t x = in.v[i];
    int64_t& a = acc[o];
    if (!seen[o]) {
      seen[o] = true;
      a = method == 7 ? wrap32(x * x) : (method == 5 || method == 6 ? x != 0 : x);
      continue;
    }
    switch (method) {
      case 0: case 1: a = wrap32(a + x); break;
      case 2: a = std::max(a, x); break;
      case 3: a = std::min(a, x); break;
      case 4: a = wrap32(a * x); break;
      case 5: a = a != 0 && x != 0; break;
      case 6: a = a != 0 || x != 0; break;
      default: a = wrap32(a + wrap32(x * x)); break;
    }
  }
  for (int64_t& a : acc) {
    if (method == 0) a /= divisor;
    if (method == 7) a = static_cast<int64_t>(std::sqrt(static_cast<double>(a)));
  }
  return {out_shape, acc};
}

// Output element i is input element order[i], one order value per element.
ShapeValue eval_reorder(const LayerParameter& lp, const BlobList& bottom, bool) {
  const ShapeReorderParameter& p = lp.shape_reorder_param();
  JFW_REFUSE_UNLESS(p.order_num() == p.order_size())
      << where(lp) << ": order_num " << p.order_num() << " but " << p.order_size()
      << " order values";
  const std::vector<int64_t> in = shape_values(*bottom[0]);
  // The compiler permutes the whole tensor: one order value per element.
  JFW_REFUSE_UNLESS(p.order_size() == static_cast<int>(in.size()))
      << where(lp) << ": " << p.order_size() << " order values for " << in.size() << " elements";
  ShapeValue r{{p.order_size()}, {}};
  for (int k : p.order()) {
    JFW_REFUSE_UNLESS(k >= 0 && k < static_cast<int>(in.size()))
        << where(lp) << ": order value " << k << " outside 0.." << in.size() - 1;
    r.v.push_back(in[k]);
  }
  return r;
}

// Bottom 0's values in the dims bottom 1 holds; one -1 takes the rest.
ShapeValue eval_reshape(const LayerParameter& lp, const BlobList& bottom, bool strict) {
  const ShapeValue in = value_of(*bottom[0]);
  const std::vector<int64_t> want = shape_values(*bottom[1]);
  const int64_t n = static_cast<int64_t>(in.v.size());
  std::vector<int> shape;
  int64_t known = 1;
  int free_axis = -1;
  bool ok = want.size() <= 8;
  for (size_t i = 0; ok && i < want.size(); ++i) {
    if (want[i] == -1 && free_axis < 0) {
      free_axis = static_cast<int>(i);
      shape.push_back(1);
    } else {
      ok = want[i] >= 0 && want[i] <= INT32_MAX;
      shape.push_back(ok ? static_cast<int>(want[i]) : 0);
      known *= ok ? want[i] : 1;
    }
  }
  if (ok && free_axis >= 0) {
    ok = known > 0 && n % known == 0;
    if (ok) shape[free_axis] = static_cast<int>(n / known);
  }
  ok = ok && count_of(shape) == n;
  if (!ok) {
    // Not fed yet while the net is set up: the values as they are.
    JFW_REFUSE_UNLESS(!strict) << where(lp) << ": " << n << " values do not fill the shape of "
                               << want.size() << " dims bottom 1 gives";
    return in;
  }
  return {shape, in.v};
}

// Bottom 0 in reverse order along `axis`.
ShapeValue eval_reverse(const LayerParameter& lp, const BlobList& bottom, bool) {
  const ShapeValue in = value_of(*bottom[0]);
  const int rank = static_cast<int>(in.shape.size());
  const int axis = axis_in(lp, lp.shape_reverse_param().axis(), std::max(rank, 1), "axis");
  if (rank == 0) return in;
  const std::vector<int64_t> st = strides_of(in.shape);
  ShapeValue r{in.shape, in.v};
  for (int64_t i = 0; i < static_cast<int64_t>(in.v.size()); ++i) {
    const int64_t c = (i / st[axis]) % in.shape[axis];
    r.v[i + (in.shape[axis] - 1 - 2 * c) * st[axis]] = in.v[i];
  }
  return r;
}

}  // namespace

// Set-up shapes from the values the bottoms hold now (zeros before the
// first forward); each forward computes the top anew.
#define JFW_SHAPE_FLAT_FORWARDS(T, EVAL)                                              \
  template <typename Dtype>                                                           \
  void T##Layer<Dtype>::Reshape(const Blobs& bottom, const Blobs& top) {             \
    top[0]->Reshape(EVAL(this->layer_param_, bottom, false).shape);                  \
    top[0]->set_blob_type(BLOB_NEURON_SHAPE);                                         \
  }                                                                                   \
  template <typename Dtype>                                                           \
  void T##Layer<Dtype>::Forward_cpu(const Blobs& bottom, const Blobs& top) {         \
    put(EVAL(this->layer_param_, bottom, true), *top[0]);                            \
  }                                                                                   \
  template <typename Dtype>                                                           \
  void T##Layer<Dtype>::Forward_FixPoint(const Blobs& bottom, const Blobs& top) {    \
    Forward_cpu(bottom, top);                                                         \
  }                                                                                   \
  template class T##Layer<float>;

JFW_SHAPE_FLAT_FORWARDS(ShapeRef, eval_ref)
JFW_SHAPE_FLAT_FORWARDS(ShapeOp, eval_op)
JFW_SHAPE_FLAT_FORWARDS(ShapePack, eval_pack)
JFW_SHAPE_FLAT_FORWARDS(ShapeRange, eval_range)
JFW_SHAPE_FLAT_FORWARDS(ShapeReduce, eval_reduce)
JFW_SHAPE_FLAT_FORWARDS(ShapeReorder, eval_reorder)
JFW_SHAPE_FLAT_FORWARDS(ShapeReshape, eval_reshape)
JFW_SHAPE_FLAT_FORWARDS(ShapeReverse, eval_reverse)
#undef JFW_SHAPE_FLAT_FORWARDS

}  // namespace jfw
