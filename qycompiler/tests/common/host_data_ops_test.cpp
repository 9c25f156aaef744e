// Host data operations checked against numpy on random tables of cases:
// transpose, tile, reverse, broadcast, reduce, concat, split and the 2N/4N
// batch de-interleaving; plus their fatal paths and hand edge cases.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <type_traits>
#include <vector>

#include "qycompiler_log.h"
#include "qycompiler_utils.h"
#include "test_util.h"

using ::testing::ElementsAreArray;
using ::testing::ExitedWithCode;

namespace qycompiler {
namespace {

// Draws random cases, runs each through the host data functions and compares the result word for
// word with numpy's. The cases are written as one flat int32 stream, op code then parameters,
// which run_case and the Python script both parse in the same order. Nothing marks where a case
// ends, so a parameter added on one side must be added on the other. These enum values are
// repeated as 0 to 7 in the script and index the name table of the comparing test. The remaining
// tests use small hand-worked data and the fatal paths.
enum Op { kTranspose, kTile, kReverse, kBroadcast, kReduce, kConcat, kSplit, kInterleave };

// One case: the op and its integer parameters, in the layout the oracle
// script reads. Source data is a fixed function of the element index, so
// both sides build it themselves.
struct Case {
  // An Op stored as int, so that it goes into the int32 stream unchanged.
  int op;
  // The length isn't written to the stream; counts inside the parameters, such as the number of
  // dims, tell a reader how far to go.
  std::vector<int> p;
};

// a[i] = (7 i mod 11) - 5, b[i] = (5 i mod 13) + 1 (never 0, so DIV is safe).
template <typename T>
std::vector<T> data_a(int64_t n) {
  // The values start -5, 2, -2, 5, 1 and repeat every 11 elements. The first zero is at index 7,
  // and all are small enough to be exact in float.
  std::vector<T> v(n);
  for (int64_t i = 0; i < n; ++i) v[i] = static_cast<T>((i * 7) % 11 - 5);
  return v;
}
// Large int32 values whose sums and products leave the int range:
// a[i] x 400000007, wrapped to 32 bits.
std::vector<int> data_big(int64_t n) {
  std::vector<int> v(n);
  // The product is formed in 64 bits. The extreme, 5 x 400000007 = 2000000035, still fits an int,
  // so single elements stay intact and it is the reductions over them that overflow.
  for (int64_t i = 0; i < n; ++i)
    v[i] = static_cast<int>(static_cast<uint32_t>(((i * 7) % 11 - 5) * 400000007LL));
  return v;
}
template <typename T>
std::vector<T> data_b(int64_t n) {
  // Runs 1, 6, 11, 3 and so on, within 1 to 13.
  std::vector<T> v(n);
  for (int64_t i = 0; i < n; ++i) v[i] = static_cast<T>((i * 5) % 13 + 1);
  return v;
}

// An empty shape gives 1, which is right for a scalar result, and a zero dimension gives 0.
int64_t count_of(const std::vector<int>& shape) {
  int64_t n = 1;
  for (int s : shape) n *= s;
  return n;
}

// Result record: arrays, each as dims, shape, count and 32-bit data words.
struct Record {
  std::vector<int> words;
  // Appends one array: shape {2,3} becomes 2, 2, 3, 6 and then six data words. The script's emit
  // writes the same layout, so the two can be compared as plain vectors.
  template <typename T>
  void add(const std::vector<int>& shape, const T* data, int64_t n) {
    words.push_back(static_cast<int>(shape.size()));
    words.insert(words.end(), shape.begin(), shape.end());
    words.push_back(static_cast<int>(n));
    for (int64_t i = 0; i < n; ++i) {
      int w = 0;
      // Four-byte values are copied bit for bit, so floats must match exactly and even 0.0 and
      // -0.0 differ. Narrower types are widened by value, as the script does with its integers.
      if (sizeof(T) == 4) {
        memcpy(&w, &data[i], 4);
      } else {
        w = static_cast<int>(data[i]);
      }
      words.push_back(w);
    }
  }
};

// Returns the next n parameters and moves `at` past them, so calls must come in the order in which
// the case was built. The caller must make sure that n values are left; n = 0 gives an empty
// vector.
std::vector<int> take(const std::vector<int>& p, size_t& at, int n) {
  std::vector<int> v(p.begin() + at, p.begin() + at + n);
  at += n;
  return v;
}

template <typename T>
void run_reduce(const std::vector<int>& shape, const std::vector<int>& axes, int method, int keep,
                Record* r, bool big = false) {
  std::vector<T> src = data_a<T>(count_of(shape));
  // data_big returns ints, so this assignment wouldn't compile for float; `if constexpr` drops it
  // there.
  if constexpr (std::is_same<T, int>::value) {
    if (big) src = data_big(count_of(shape));
  }
  // A reduction never has more elements than its input, so the input's size is enough.
  std::vector<T> out(count_of(shape));
  int out_shape[MAX_SHAPE_DIMS];
  int n = reduce_data<T, T>(src.data(), shape.data(), static_cast<int>(shape.size()), axes.data(),
                            static_cast<int>(axes.size()), method, keep, out.data(), out_shape);
  // n is the number of output dims. Reducing everything without keeping dims gives 0, and count_of
  // then yields the single element.
  std::vector<int> os(out_shape, out_shape + n);
  r->add(os, out.data(), count_of(os));
}

template <typename T>
void run_broadcast(const std::vector<int>& sa, const std::vector<int>& sb, int op, Record* r) {
  std::vector<T> a = data_a<T>(count_of(sa)), b = data_b<T>(count_of(sb));
  int out_shape[MAX_SHAPE_DIMS];
  // No output dimension exceeds the product of the two input dimensions, so the product of both
  // counts is a sufficient upper bound.
  std::vector<T> out(count_of(sa) * count_of(sb));
  int n = broadcast_data<T>(a.data(), sa.data(), static_cast<int>(sa.size()), b.data(), sb.data(),
                            static_cast<int>(sb.size()), op, out.data(), out_shape);
  std::vector<int> os(out_shape, out_shape + n);
  r->add(os, out.data(), count_of(os));
}

// Decodes one case in the order make_cases wrote it and returns the result words. They are the
// script's record without its leading array count.
std::vector<int> run_case(const Case& c) {
  Record r;
  size_t at = 0;
  const std::vector<int>& p = c.p;
  switch (c.op) {
    case kTranspose: {
      int dims = p[at++];
      // Declarators in one declaration are initialized from left to right, so `shape` is read
      // before `order`.
      std::vector<int> shape = take(p, at, dims), order = take(p, at, dims);
      std::vector<int> src = data_a<int>(count_of(shape)), dst(count_of(shape));
      transpose_data<int>(src.data(), shape.data(), dims, order.data(), dst.data());
      std::vector<int> os(dims);
      // Order entries may be negative: with 3 dims, -1 becomes (-1 + 3) % 3 = 2.
      for (int i = 0; i < dims; ++i) os[i] = shape[(order[i] + dims) % dims];
      r.add(os, dst.data(), count_of(os));
      break;
    }
    case kTile: {
      int dims = p[at++];
      std::vector<int> shape = take(p, at, dims), rep = take(p, at, dims);
      // Chooses between repeating each element and repeating the whole block: 1,2 repeated twice
      // is 1,1,2,2 elementwise and 1,2,1,2 otherwise.
      bool elementwise = p[at++] != 0;
      std::vector<int> os(dims);
      for (int i = 0; i < dims; ++i) os[i] = shape[i] * rep[i];
      std::vector<float> src = data_a<float>(count_of(shape)), dst(count_of(os));
      tile_data<float>(src.data(), shape.data(), dims, rep.data(), elementwise, dst.data());
      r.add(os, dst.data(), count_of(os));
      break;
    }
    case kReverse: {
      int dims = p[at++];
      std::vector<int> shape = take(p, at, dims);
      int axis = p[at++];
      std::vector<float> src = data_a<float>(count_of(shape)), dst(count_of(shape));
      reverse_data<float>(src.data(), shape.data(), dims, axis, dst.data());
      r.add(shape, dst.data(), count_of(shape));
      break;
    }
    case kBroadcast: {
      int is_float = p[at++];
      int da = p[at++];
      std::vector<int> sa = take(p, at, da);
      int db = p[at++];
      std::vector<int> sb = take(p, at, db);
      int op = p[at++];
      if (is_float) {
        run_broadcast<float>(sa, sb, op, &r);
      } else {
        // Comparison ops write float 1.0 or 0.0 patterns even for int inputs. The record copies
        // those bits, and the script answers such ops in float32, so both sides agree.
        run_broadcast<int>(sa, sb, op, &r);
      }
      break;
    }
    case kReduce: {
      int is_float = p[at++];
      int dims = p[at++];
      std::vector<int> shape = take(p, at, dims);
      int naxes = p[at++];
      std::vector<int> axes = take(p, at, naxes);
      int method = p[at++], keep = p[at++];
      // The selector has three values: 1 is float, 0 is int, and 2 is int with the large values of
      // data_big.
      if (is_float == 1) {
        run_reduce<float>(shape, axes, method, keep, &r);
      } else {
        run_reduce<int>(shape, axes, method, keep, &r, is_float == 2);
      }
      break;
    }
    case kConcat: {
      int num = p[at++], axis = p[at++], dims = p[at++];
      std::vector<std::vector<int>> shapes, datas;
      std::vector<const int*> shape_ptrs, data_ptrs;
      std::vector<int> dim_counts(num, dims);
      int64_t total = 0;
      for (int k = 0; k < num; ++k) shapes.push_back(take(p, at, dims));
      for (int k = 0; k < num; ++k) {
        std::vector<int> d = data_a<int>(count_of(shapes[k]));
        // Input k is shifted by 100 k. Values span -5 to 5, so the ranges don't overlap, and a
        // block taken from the wrong input shows up.
        for (int& v : d) v += 100 * k;
        datas.push_back(d);
        total += d.size();
      }
      // The pointer arrays are filled only after both outer vectors are complete, so nothing they
      // point into changes afterwards.
      for (int k = 0; k < num; ++k) {
        shape_ptrs.push_back(shapes[k].data());
        data_ptrs.push_back(datas[k].data());
      }
      std::vector<int> out(total);
      int out_shape[MAX_SHAPE_DIMS];
      int n = concat_data<int>(data_ptrs.data(), shape_ptrs.data(), dim_counts.data(), num, axis,
                               out.data(), out_shape);
      r.add(std::vector<int>(out_shape, out_shape + n), out.data(), total);
      break;
    }
    case kSplit: {
      int dims = p[at++];
      std::vector<int> shape = take(p, at, dims);
      int axis = p[at++], parts = p[at++];
      std::vector<int> sizes = take(p, at, parts);
      std::vector<float> src = data_a<float>(count_of(shape));
      // The function under test gets the axis as drawn, perhaps negative; the normalized copy
      // serves the sizes computed here.
      int a = (axis + dims) % dims;
      std::vector<std::vector<float>> outs;
      std::vector<float*> out_ptrs;
      // Shape {2,3,4} on axis 1 with a part of 2 needs 24 / 3 * 2 = 16 elements. The extra one
      // gives a part of size 0 a real buffer, since data() of an empty vector may be null.
      for (int k = 0; k < parts; ++k) outs.emplace_back(count_of(shape) / shape[a] * sizes[k] + 1);
      for (auto& o : outs) out_ptrs.push_back(o.data());
      split_data<float>(src.data(), shape.data(), dims, axis, sizes.data(), parts, out_ptrs.data());
      for (int k = 0; k < parts; ++k) {
        std::vector<int> ps = shape;
        // Only the split axis changes, and the spare element stays out of the record because the
        // count comes from this shape.
        ps[a] = sizes[k];
        r.add(ps, outs[k].data(), count_of(ps));
      }
      break;
    }
    case kInterleave: {
      int group = p[at++], n = p[at++], m = p[at++];
      // Rounds up to whole groups: n = 5 with group 4 needs 2 groups, so the source has 8 lanes
      // and the last 3 must not reach the output.
      int groups = (n + group - 1) / group;
      int64_t src_len = static_cast<int64_t>(groups) * group * m;
      if (group == 4) {
        std::vector<unsigned char> src(src_len), dst(static_cast<size_t>(n) * m);
        // The remainder keeps values at 250 or less, so they fit a byte. The script uses the same
        // formula.
        for (int64_t i = 0; i < src_len; ++i) src[i] = static_cast<unsigned char>(i % 251);
        convert_4N_to_1N(src.data(), n, m, dst.data());
        r.add({n, m}, dst.data(), static_cast<int64_t>(n) * m);
      } else {
        std::vector<short> src(src_len), dst(static_cast<size_t>(n) * m);
        // The values run from -15000 to 15010 and so fit a short, with both signs present.
        for (int64_t i = 0; i < src_len; ++i) src[i] = static_cast<short>(i * 37 % 30011 - 15000);
        convert_2N_to_1N(src.data(), n, m, dst.data());
        r.add({n, m}, dst.data(), static_cast<int64_t>(n) * m);
      }
      break;
    }
  }
  return r.words;
}

std::vector<Case> make_cases() {
  // The seed is fixed, but the standard leaves the distributions and std::shuffle to the library,
  // so the drawn cases may differ between platforms. The script reads the cases from the file and
  // never draws its own, so the comparison holds either way.
  std::mt19937 rng(7104);
  // Both ends are inclusive.
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  auto shape_of = [&](int dims, int lo, int hi) {
    std::vector<int> s(dims);
    for (int& v : s) v = pick(lo, hi);
    return s;
  };
  auto cat = [](std::vector<int>& p, const std::vector<int>& v) {
    p.insert(p.end(), v.begin(), v.end());
  };
  std::vector<Case> cases;
  for (int k = 0; k < 40; ++k) {
    int dims = pick(1, 5);
    // The parameter list opens with the dims count, which tells both readers how long the shape
    // and order that follow are.
    Case c{kTranspose, {dims}};
    cat(c.p, shape_of(dims, 1, 4));
    std::vector<int> order(dims);
    for (int i = 0; i < dims; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), rng);
    for (int& o : order) o -= pick(0, 1) * dims;  // some negative entries
    cat(c.p, order);
    cases.push_back(c);
  }
  for (int k = 0; k < 30; ++k) {
    int dims = pick(1, 4);
    Case c{kTile, {dims}};
    cat(c.p, shape_of(dims, 1, 3));
    cat(c.p, shape_of(dims, 1, 3));
    // Alternates between block and elementwise repetition.
    c.p.push_back(k % 2);
    cases.push_back(c);
  }
  for (int k = 0; k < 20; ++k) {
    int dims = pick(1, 4);
    Case c{kReverse, {dims}};
    cat(c.p, shape_of(dims, 1, 4));
    // Covers each axis in both spellings, from -dims to dims - 1.
    c.p.push_back(pick(-dims, dims - 1));
    cases.push_back(c);
  }
  // These codes reach the script as numbers, and its binop compares them with literals, so
  // changing an enum value means changing the script too.
  const int binary_codes[] = {BINARY_ADD, BINARY_SUB, BINARY_MUL,         BINARY_DIV, BINARY_MAX,
                              BINARY_MIN, BINARY_GT,  BINARY_GE,          BINARY_LT,  BINARY_LE,
                              BINARY_EQ,  BINARY_NE,  BINARY_SQUARED_DIFF};
  // The op follows k % 13 and the type k % 3. As 13 and 3 share no factor, every op meets both int
  // and float within 39 cases.
  for (int k = 0; k < 60; ++k) {
    int dims = pick(1, 4);
    std::vector<int> out = shape_of(dims, 1, 4);
    std::vector<int> sa = out, sb = out;
    for (int i = 0; i < dims; ++i) {
      // One draw decides for both operands, so at most one of them gets a 1 on an axis and the
      // shapes stay compatible. In half of the draws both keep the full size.
      int r = pick(0, 3);
      if (r == 0) sa[i] = 1;
      if (r == 1) sb[i] = 1;
    }
    // Drop leading dims of one operand to exercise right alignment.
    int drop = pick(0, dims - 1);
    // At most dims - 1 leading dims go, so an operand keeps at least one. Shape {2,3,4} with drop
    // 1 becomes {3,4} and must line up with the other shape's last two dims.
    if (k % 2)
      sa.erase(sa.begin(), sa.begin() + drop);
    else
      sb.erase(sb.begin(), sb.begin() + drop);
    Case c{kBroadcast, {k % 3 != 0, static_cast<int>(sa.size())}};
    cat(c.p, sa);
    c.p.push_back(static_cast<int>(sb.size()));
    cat(c.p, sb);
    c.p.push_back(binary_codes[k % 13]);
    cases.push_back(c);
  }
  for (int k = 0; k < 96; ++k) {
    int dims = pick(1, 4);
    std::vector<int> shape = shape_of(dims, 1, 4);
    std::vector<int> axes;
    // k % 2 picks the type and k / 2 % 8 the method, so the 16 pairs come up six times each in 96
    // cases.
    int method = k / 2 % 8;  // every method for both types
    // Zero axes is a case of its own: it means reducing over all of them.
    int naxes = pick(0, dims);
    if (method == REDUCE_PROD) {
      // Small groups keep the integer product in range and the float one exact.
      naxes = dims > 1 ? 1 : 0;
      // A group then has at most 3 elements of magnitude 5 or less, so a product stays within 125.
      for (int& v : shape) v = std::min(v, 3);
    }
    std::vector<int> all(dims);
    for (int i = 0; i < dims; ++i) all[i] = i;
    std::shuffle(all.begin(), all.end(), rng);
    // Taking the front of a shuffled list gives distinct axes in random order; about half are then
    // rewritten as negative.
    for (int i = 0; i < naxes; ++i) axes.push_back(all[i] - pick(0, 1) * dims);
    Case c{kReduce, {k % 2, dims}};
    cat(c.p, shape);
    c.p.push_back(naxes);
    cat(c.p, axes);
    c.p.push_back(method);
    c.p.push_back(pick(0, 1));
    cases.push_back(c);
  }
  // Integer sums, means and products past the int range wrap as numpy's
  // int32 ones do.
  for (int k = 0; k < 12; ++k) {
    // The mean belongs here because the script adds up in int32, wraps, and only then divides,
    // cutting toward zero. Summing in a wider type would give another answer.
    const int method = (k % 3 == 0) ? REDUCE_SUM : (k % 3 == 1) ? REDUCE_MEAN : REDUCE_PROD;
    const int dims = pick(1, 3);
    // Dims start at 2 so that every group has at least two elements to combine.
    std::vector<int> shape = shape_of(dims, 2, 5);
    // Type selector 2 makes both sides build the large values.
    Case c{kReduce, {2, dims}};
    cat(c.p, shape);
    c.p.push_back(1);
    c.p.push_back(pick(0, dims - 1));
    c.p.push_back(method);
    c.p.push_back(pick(0, 1));
    cases.push_back(c);
  }
  for (int k = 0; k < 20; ++k) {
    int dims = pick(1, 4), num = pick(1, 4), axis = pick(0, dims - 1);
    std::vector<int> base = shape_of(dims, 1, 3);
    Case c{kConcat, {num, axis - pick(0, 1) * dims, dims}};
    for (int i = 0; i < num; ++i) {
      std::vector<int> s = base;
      s[axis] = pick(0, 3);  // empty inputs are skipped
      // With one input kept non-empty, the result has at least one element.
      if (i == 0 && s[axis] == 0) s[axis] = 1;
      cat(c.p, s);
    }
    cases.push_back(c);
  }
  for (int k = 0; k < 20; ++k) {
    int dims = pick(1, 4);
    std::vector<int> shape = shape_of(dims, 1, 5);
    int axis = pick(0, dims - 1);
    std::vector<int> sizes;
    int left = shape[axis];
    // Draws parts until the axis is used up. A part may be 0, and the parts add up to the axis
    // length, which split_data insists on.
    while (left > 0) {
      int s = pick(0, left);
      sizes.push_back(s);
      left -= s;
    }
    if (sizes.empty()) sizes.push_back(0);
    Case c{kSplit, {dims}};
    cat(c.p, shape);
    c.p.push_back(axis - pick(0, 1) * dims);
    c.p.push_back(static_cast<int>(sizes.size()));
    cat(c.p, sizes);
    cases.push_back(c);
  }
  // Running n from 1 to 9 covers full and partly filled last groups for both group sizes.
  for (int n = 1; n <= 9; ++n) {
    cases.push_back({kInterleave, {4, n, pick(1, 5)}});
    cases.push_back({kInterleave, {2, n, pick(1, 5)}});
  }
  return cases;
}

// Reads cases.bin and writes want.bin, one record per case: the array count, then dims, shape,
// size and data per array, with floats as their bit patterns. Parameters are consumed in the order
// of run_case. Integer division and mean are built from absolute values and signs, because numpy's
// // rounds down: -5 // 2 is -3 there, while C++ gives -2.
const char* kOracle = R"PY(
import numpy as np
np.seterr(all="ignore")
v = np.fromfile("cases.bin", dtype=np.int32).tolist()
out = []
def emit(arrays):
    out.append(len(arrays))
    for a in arrays:
        a = np.asarray(a)
        out.append(a.ndim); out.extend(a.shape); out.append(a.size)
        if a.dtype == np.float32:
            out.extend(a.reshape(-1).view(np.int32).tolist())
        else:
            out.extend(a.reshape(-1).astype(np.int64).tolist())
def data_a(shape, t):
    n = int(np.prod(shape)) if len(shape) else 1
    return ((np.arange(n, dtype=np.int64) * 7) % 11 - 5).astype(t).reshape(shape)
def data_b(shape, t):
    n = int(np.prod(shape)) if len(shape) else 1
    return ((np.arange(n, dtype=np.int64) * 5) % 13 + 1).astype(t).reshape(shape)
def binop(a, b, op):
    one = a.dtype.type(1); zero = a.dtype.type(0)
    if op == 0: return a + b
    if op == 1: return a - b
    if op == 2: return a * b
    if op == 3:
        if a.dtype == np.float32: return a / b
        return (np.sign(a) * np.sign(b) * (np.abs(a) // np.abs(b))).astype(a.dtype)
    if op == 4: return np.where(a > b, a, b)
    if op == 10000: return np.where(a < b, a, b)
    cmp = {10001: np.greater, 10002: np.greater_equal, 10003: np.less, 10004: np.less_equal,
           10005: np.equal, 10006: np.not_equal}
    if op in cmp: return np.where(cmp[op](a, b), np.float32(1), np.float32(0))
    if op == 10007: return (a - b) * (a - b)
def reduce(a, axes, method, keep):
    t = a.dtype
    ax = tuple(sorted(x % a.ndim for x in axes)) if axes else tuple(range(a.ndim))
    cnt = int(np.prod([a.shape[i] for i in ax])) if ax else 1
    if method in (0, 1):
        r = np.sum(a, axis=ax, keepdims=True, dtype=t)
        if method == 0:
            r = (np.sign(r) * (np.abs(r) // cnt)).astype(t) if t == np.int32 else (r / t.type(cnt)).astype(t)
    elif method == 2: r = np.max(a, axis=ax, keepdims=True)
    elif method == 3: r = np.min(a, axis=ax, keepdims=True)
    elif method == 4: r = np.prod(a, axis=ax, keepdims=True, dtype=t)
    elif method in (5, 6):
        f = np.all if method == 5 else np.any
        # a group of one element keeps its own value
        r = a.copy() if cnt == 1 else f(a != 0, axis=ax, keepdims=True).astype(t)
    elif method == 7:
        s = np.sum(a.astype(np.float64) ** 2, axis=ax, keepdims=True)
        r = np.sqrt(s)
        r = np.trunc(r).astype(t) if t == np.int32 else r.astype(t)
    if not keep:
        r = r.reshape([a.shape[i] for i in range(a.ndim) if i not in ax])
    return r.astype(t)
p = 0
while p < len(v):
    op = v[p]; p += 1
    if op == 0:
        d = v[p]; p += 1; shape = v[p:p+d]; p += d; order = v[p:p+d]; p += d
        emit([np.transpose(data_a(shape, np.int32), [o % d for o in order])])
    elif op == 1:
        d = v[p]; p += 1; shape = v[p:p+d]; p += d; rep = v[p:p+d]; p += d; ew = v[p]; p += 1
        a = data_a(shape, np.float32)
        if ew:
            for i in range(d): a = np.repeat(a, rep[i], axis=i)
        else:
            a = np.tile(a, rep)
        emit([a])
    elif op == 2:
        d = v[p]; p += 1; shape = v[p:p+d]; p += d; axis = v[p]; p += 1
        emit([np.flip(data_a(shape, np.float32), axis)])
    elif op == 3:
        isf = v[p]; p += 1
        da = v[p]; p += 1; sa = v[p:p+da]; p += da
        db = v[p]; p += 1; sb = v[p:p+db]; p += db
        code = v[p]; p += 1
        t = np.float32 if isf else np.int32
        emit([binop(data_a(sa, t), data_b(sb, t), code)])
    elif op == 4:
        isf = v[p]; p += 1; d = v[p]; p += 1; shape = v[p:p+d]; p += d
        n = v[p]; p += 1; axes = v[p:p+n]; p += n; method = v[p]; keep = v[p+1]; p += 2
        t = np.float32 if isf == 1 else np.int32
        a = data_a(shape, t)
        if isf == 2:
            a = (a.astype(np.int64) * 400000007).astype(np.int32)
        emit([reduce(a, axes, method, keep)])
    elif op == 5:
        num, axis, d = v[p:p+3]; p += 3
        ins = []
        for k in range(num):
            s = v[p:p+d]; p += d
            ins.append(data_a(s, np.int32) + 100 * k)
        emit([np.concatenate(ins, axis=axis)])
    elif op == 6:
        d = v[p]; p += 1; shape = v[p:p+d]; p += d; axis = v[p]; parts = v[p+1]; p += 2
        sizes = v[p:p+parts]; p += parts
        a = data_a(shape, np.float32)
        emit(np.split(a, np.cumsum(sizes)[:-1], axis=axis))
    elif op == 7:
        g, n, m = v[p:p+3]; p += 3
        groups = (n + g - 1) // g
        idx = np.arange(groups * g * m, dtype=np.int64)
        src = (idx % 251) if g == 4 else (idx * 37 % 30011 - 15000)
        emit([src.reshape(groups, m, g).transpose(0, 2, 1).reshape(groups * g, m)[:n]])
np.array(out, dtype=np.int64).astype(np.int32).tofile("want.bin")
)PY";

TEST(HostDataOps, MatchNumpyOnRandomCases) {
  QY_REQUIRE_NUMPY();
  std::vector<Case> cases = make_cases();
  std::string dir = qytest::make_temp_dir();
  {
    std::vector<int> flat;
    for (const Case& c : cases) {
      flat.push_back(c.op);
      flat.insert(flat.end(), c.p.begin(), c.p.end());
    }
    // The enclosing block closes the stream, so all cases are on disk before Python starts.
    std::ofstream f(dir + "/cases.bin", std::ios::binary);
    f.write(reinterpret_cast<const char*>(flat.data()), flat.size() * sizeof(int));
  }
  // Stops the test here on failure, since there would be no answers to compare.
  ASSERT_EQ(qytest::run_python(dir, kOracle), 0);
  std::vector<int> want = qytest::read_binary<int>(dir + "/want.bin");
  // Indexed by the op code, so the order must follow the enum.
  const char* names[] = {"transpose", "tile",   "reverse", "broadcast",
                         "reduce",    "concat", "split",   "interleave"};
  size_t p = 0;
  for (size_t k = 0; k < cases.size(); ++k) {
    std::vector<int> got = run_case(cases[k]);
    // The record of this case: array count, then per array dims, shape, count, data.
    ASSERT_LT(p, want.size());
    // Remembered because the record's first word, the array count, isn't part of what run_case
    // returns.
    size_t start = p;
    int arrays = want[p++];
    for (int a = 0; a < arrays; ++a) {
      ASSERT_LT(p, want.size());
      // Steps over one array by its own counts. For the record 1, 2, 2, 3, 6 and six data words
      // starting at 0, p goes from 1 to the size at 4 and then to 11, the next record.
      int nd = want[p];
      p += 1 + nd;
      p += 1 + want[p];
    }
    std::vector<int> expect(want.begin() + start + 1, want.begin() + p);
    // A mismatch doesn't end the loop. p moves by the expected record alone, so a wrong result in
    // one case can't shift the cases after it.
    EXPECT_EQ(got, expect) << names[cases[k].op] << " case " << k << " params "
                           << ::testing::PrintToString(cases[k].p);
  }
  // Leftover words would mean that the two sides counted the cases differently.
  EXPECT_EQ(p, want.size());
}

TEST(HostDataOps, HandEdgeCases) {
  int t[] = {0, 1, 2, 3, 4, 5}, shape23[] = {2, 3}, out[6];
  // -1 means the last axis, so this is the plain 2 x 3 to 3 x 2 transpose.
  int neg_order[] = {-1, 0};
  transpose_data<int>(t, shape23, 2, neg_order, out);
  EXPECT_THAT(out, ElementsAreArray({0, 3, 1, 4, 2, 5}));

  // Shorts can stand in for FP16 because values are moved by element size and not converted.
  short s16[] = {1, 2, 3, 4, 5, 6}, o16[6];
  int order10[] = {1, 0};
  transpose_data_ex(s16, shape23, 2, order10, o16, DTYPE_FP16);
  EXPECT_THAT(o16, ElementsAreArray({1, 4, 2, 5, 3, 6}));

  // Broadcasting with GT writes single-precision 1.0 / 0.0 bit patterns.
  int a[] = {1, 5}, b[] = {3}, sa[] = {2}, sb[] = {1}, res[2], rshape[8];
  // The return value is the number of output dims. The single 3 is compared with both elements: 1
  // > 3 fails and 5 > 3 holds.
  EXPECT_EQ(broadcast_data<int>(a, sa, 1, b, sb, 1, BINARY_GT, res, rshape), 1);
  float f[2];
  memcpy(f, res, sizeof(f));
  EXPECT_EQ(f[0], 0.0f);
  EXPECT_EQ(f[1], 1.0f);
  // Shape only, without data.
  int s21[] = {2, 1}, s3[] = {3};
  // {2,1} against {3} gives {2,3}. The data pointers and the output may be null, as only the shape
  // is filled in.
  EXPECT_EQ(broadcast_data<float>(nullptr, s21, 2, nullptr, s3, 1, BINARY_ADD, nullptr, rshape), 2);
  EXPECT_THAT(std::vector<int>(rshape, rshape + 2), ElementsAreArray({2, 3}));

  // A reduction without source data counts the elements of each group.
  int cnt[3], cshape[8], s234[] = {2, 3, 4}, ax[] = {0, 2};
  EXPECT_EQ((reduce_data<int, int>(nullptr, s234, 3, ax, 2, REDUCE_SUM, 0, cnt, cshape)), 1);
  EXPECT_THAT(cnt, ElementsAreArray({8, 8, 8}));
  // A null axis list with count 0 reduces everything. The mean 3 / 2 is cut to 1, and keeping dims
  // leaves shape {1}.
  int two[] = {1, 2}, mean, shape2[] = {2}, mshape[8];
  reduce_data<int, int>(two, shape2, 1, nullptr, 0, REDUCE_MEAN, 1, &mean, mshape);
  EXPECT_EQ(mean, 1);
  EXPECT_EQ(mshape[0], 1);

  // Slices from the examples.
  int iota[10], shape10[] = {10}, sout[10], sshape[8];
  for (int i = 0; i < 10; ++i) iota[i] = i;
  // The end is exclusive for negative steps too: from 8 by -3 come 8, 5 and 2, and the next value,
  // -1, is past the end at 1.
  int b8[] = {8}, e1[] = {1}, st3[] = {-3};
  EXPECT_EQ(slice_data<int>(iota, shape10, 1, b8, st3, e1, 1, 0, 0, 0, 0, 0, sout, sshape), 1);
  EXPECT_THAT(std::vector<int>(sout, sout + sshape[0]), ElementsAreArray({8, 5, 2}));
  // A negative end counts from the back, so -1 means 9, which is itself excluded: 1, 3, 5, 7.
  int b1[] = {1}, em1[] = {-1}, st2[] = {2};
  slice_data<int>(iota, shape10, 1, b1, st2, em1, 1, 0, 0, 0, 0, 0, sout, sshape);
  EXPECT_THAT(std::vector<int>(sout, sout + sshape[0]), ElementsAreArray({1, 3, 5, 7}));
  // With a null output shape the call returns 0 instead of the number of dims.
  EXPECT_EQ(slice_data<int>(iota, shape10, 1, b1, st2, em1, 1, 0, 0, 0, 0, 0, sout, nullptr), 0);

  // 4N: a0 b0 x x a1 b1 x x a2 b2 x x
  unsigned char n4[] = {10, 20, 0, 0, 11, 21, 0, 0, 12, 22, 0, 0}, n1[6];
  // Two of the four lanes are in use, and the zeros in the others are padding that must not appear
  // in the output.
  convert_4N_to_1N(n4, 2, 3, n1);
  EXPECT_THAT(n1, ElementsAreArray({10, 11, 12, 20, 21, 22}));
}

TEST(HostDataOps, EmptyShapesWriteNothing) {
  // The -1 values are markers: any write to dst would replace one and fail the last check.
  int src[4] = {1, 2, 3, 4}, dst[4] = {-1, -1, -1, -1};
  int empty[] = {2, 0}, order[] = {1, 0}, rep[] = {2, 2};
  transpose_data<int>(src, empty, 2, order, dst);
  tile_data<int>(src, empty, 2, rep, false, dst);
  reverse_data<int>(src, empty, 2, 0, dst);
  int out_shape[8];
  int b[] = {0}, e[] = {0}, st[] = {1};
  // The output shape is still reported as {2,0}, although there is no data to copy.
  slice_data<int>(src, empty, 2, b, st, e, 1, 1, 1, 0, 0, 0, dst, out_shape);
  EXPECT_THAT(std::vector<int>(out_shape, out_shape + 2), ElementsAreArray({2, 0}));
  EXPECT_THAT(dst, ElementsAreArray({-1, -1, -1, -1}));
}

TEST(HostDataOpsDeath, FatalPaths) {
  int src[6] = {0}, dst[6], shape[] = {5};
  // The parts add up to 4 while the axis has 5 elements.
  int bad_sizes[] = {2, 2};
  int* outs[] = {dst, dst};
  EXPECT_EXIT(split_data<int>(src, shape, 1, 0, bad_sizes, 2, outs), ExitedWithCode(255),
              "ASSERT info: split_len:4, in_shape\\[axis\\]:5, axis:0\n");
  int shape23[] = {2, 3}, order[] = {1, 0};
  // An unknown type has length 0, and there is no element size to copy by.
  EXPECT_EXIT(transpose_data_ex(src, shape23, 2, order, dst, DTYPE_UNKNOWN), ExitedWithCode(255),
              "\\] 0\n.*ASSERT info: Wrong data type len:0 should be 4 or 2 or 1\n");
  int all[] = {0};
  // The extra parentheses keep the comma in the template arguments from splitting the macro call.
  // Method 9 lies outside the methods 0 to 7 that the script knows.
  EXPECT_EXIT((reduce_data<int, int>(src, shape23, 2, all, 1, 9, 0, dst, order)),
              ExitedWithCode(255), "\\] invalid reduce_method=9\n$");
  // Only the second step is 0, so the message must name index 1.
  int b[] = {0, 0}, e[] = {1, 1}, st[] = {1, 0};
  EXPECT_EXIT(slice_data<int>(src, shape23, 2, b, st, e, 2, 0, 0, 0, 0, 0, dst, order),
              ExitedWithCode(255), "\\] step\\[1\\]=0\n$");
  // Incompatible operands would be read out of bounds.
  int s2[] = {2}, s3[] = {3};
  // Sizes on the same axis must be equal or one of them must be 1; 2 and 3 are neither.
  EXPECT_EXIT(broadcast_data<int>(src, s2, 1, src, s3, 1, BINARY_ADD, dst, order),
              ExitedWithCode(255), "sizes 2 and 3 are incompatible");
  // With two dims the valid axes are -2 to 1, so 2 is the first value past the end.
  int bad_axis[] = {2};
  EXPECT_EXIT(reverse_data<int>(src, shape23, 2, bad_axis[0], dst), ExitedWithCode(255),
              "axis:2 is out of range for dims:2");
}

}  // namespace
}  // namespace qycompiler
