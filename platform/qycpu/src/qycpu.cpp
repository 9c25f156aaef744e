// Host CPU-operator library: shape, type and value computation of the
// operators that run on the host CPU. Data elements are 4 bytes wide (FP32
// values, INT32 indices and sizes), as the CPU subnets hand them over; the
// debug operator knows its element size from its record.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <vector>

#include "layers/qycompiler_cpu_layer_type.h"
#include "qycpu_detection.h"
#include "qycpu_paddle.h"
#include "qycpu_random.h"
#include "qycpu_tf.h"
#include "qycpu_deform_gather.h"
#include "qycpu_params.h"

namespace {

using shape_t = std::vector<int>;
using shapes_t = std::vector<shape_t>;

constexpr uint32_t kHandleMagic = 0x71796370;  // "qycp"

struct qycpu_state {
  uint32_t magic = kHandleMagic;
};

bool valid_handle(void* handle) {
  return handle != nullptr && static_cast<qycpu_state*>(handle)->magic == kHandleMagic;
}

// Elements of a shape; -1 for a negative extent.
int64_t count(const shape_t& s) {
  int64_t n = 1;
  for (int d : s) {
    if (d < 0) return -1;
    n *= d;
  }
  return n;
}

int64_t product(const shape_t& s, size_t from, size_t to) {
  int64_t n = 1;
  for (size_t i = from; i < to; ++i) n *= s[i];
  return n;
}

// The typed view of a parameter block; null when the size does not fit.
template <typename T>
const T* record(const void* param, size_t size) {
  return param != nullptr && size == sizeof(T) ? static_cast<const T*>(param) : nullptr;
}

// An axis into [0, dims), or -1.
int normalize_axis(int axis, int dims) {
  if (axis < 0) axis += dims;
  return axis >= 0 && axis < dims ? axis : -1;
}

int elem_size(int dtype) {
  switch (dtype) {
    case DTYPE_INT8:
    case DTYPE_UINT8:
      return 1;
    case DTYPE_FP16:
    case DTYPE_INT16:
    case DTYPE_UINT16:
    case DTYPE_BFP16:
      return 2;
    default:
      return 4;
  }
}

bool is_adaptive_pool(int op) {
  return op == CPU_ADAPTIVE_AVGPOOL || op == CPU_ADAPTIVE_MAXPOOL || op == 55;
}

// ---- shapes

int gather_shape(const cpu_gather* p, const shapes_t& ins, shapes_t& outs) {
  if (p == nullptr || ins.size() != 2 || outs.empty()) return -1;
  const shape_t& data = ins[0];
  const int axis = normalize_axis(p->axis, static_cast<int>(data.size()));
  if (axis < 0) return -1;
  shape_t out(data.begin(), data.begin() + axis);
  out.insert(out.end(), ins[1].begin(), ins[1].end());
  out.insert(out.end(), data.begin() + axis + 1, data.end());
  outs[0] = out;
  return 0;
}

// Table [rows, width], indices [n], offsets [bags]: one row per bag. The
// block's rows and width must describe the table.
int embedding_bag_shape(const cpu_embedding_bag_param_t* p, const shapes_t& ins, shapes_t& outs) {
  if (p == nullptr || ins.size() != 3 || outs.size() != 1) return -1;
  const int rows = p->values[0], width = p->values[1], mode = p->values[2];
  if (ins[0] != shape_t{rows, width} || ins[1].size() != 1 || ins[2].size() != 1) return -1;
  if (mode < 0 || mode > 2) return -1;
  outs[0] = {ins[2][0], width};
  return 0;
}

// Ids of any shape, table [rows, width]: one table row per id.
int embedding_shape(const cpu_embedding_param_t* p, const shapes_t& ins, shapes_t& outs) {
  if (p == nullptr || ins.size() != 2 || outs.size() != 1 || ins[1].size() != 2) return -1;
  outs[0] = ins[0];
  outs[0].push_back(ins[1][1]);
  return 0;
}

int topk_shape(const cpu_topk_param* p, const shapes_t& ins, shapes_t& outs) {
  if (p == nullptr || ins.empty() || outs.empty() || outs.size() > 2) return -1;
  const int dim = normalize_axis(p->dim, static_cast<int>(ins[0].size()));
  if (dim < 0) return -1;
  // k -1 comes from the second input: a given output of at most the whole
  // axis stands, else the whole axis.
  int k = p->k;
  if (k == -1) {
    k = ins[0][dim];
    if (!outs[0].empty() && outs[0].size() == ins[0].size() && outs[0][dim] >= 1 &&
        outs[0][dim] <= ins[0][dim]) {
      shape_t given = outs[0];
      given[dim] = ins[0][dim];
      if (given == ins[0]) k = outs[0][dim];
    }
  }
  if (k < 0 || k > ins[0][dim]) return -1;
  shape_t out = ins[0];
  out[dim] = k;
  for (shape_t& o : outs) o = out;
  return 0;
}

int adaptive_pool_shape(const cpu_adaptive_pool_param_t* p, const shapes_t& ins, shapes_t& outs) {
  if (p == nullptr || ins.empty() || outs.size() != 1) return -1;
  const shape_t& in = ins[0];
  const size_t spatial = in.size() < 2 ? 0 : in.size() - 2;
  if (spatial < 1 || spatial > 3) return -1;
  shape_t out(in.begin(), in.begin() + 2);
  for (size_t i = 0; i < spatial; ++i) {
    if (p->output_size[i] <= 0) return -1;
    out.push_back(p->output_size[i]);
  }
  outs[0] = out;
  return 0;
}

// Numpy-style broadcast of two shapes; empty when they do not broadcast.
shape_t broadcast_shape(const shape_t& a, const shape_t& b) {
  const size_t n = std::max(a.size(), b.size());
  shape_t out(n);
  for (size_t i = 0; i < n; ++i) {
    const int da = i + a.size() >= n ? a[i + a.size() - n] : 1;
    const int db = i + b.size() >= n ? b[i + b.size() - n] : 1;
    if (da != db && da != 1 && db != 1) return {};
    out[i] = da == 1 ? db : da;
  }
  return out;
}

// A shorter shape padded with 1s to n axes: after its axes when it is
// aligned with the other's leading axes, before them otherwise (numpy).
shape_t aligned_to(const shape_t& s, size_t n, bool from_begin) {
  shape_t r(n, 1);
  for (size_t i = 0; i < s.size(); ++i) r[from_begin ? i : i + n - s.size()] = s[i];
  return r;
}

// The broadcast shape of a masked selection's data and mask; empty when
// they do not broadcast.
shape_t masked_select_shape(const shape_t& a, const shape_t& m, bool from_begin) {
  if (!from_begin) return broadcast_shape(a, m);
  const size_t n = std::max(a.size(), m.size());
  return broadcast_shape(aligned_to(a, n, true), aligned_to(m, n, true));
}

// Shapes of the operators whose output size depends on the values: the
// largest output they can give.
int bounded_shape(int op, const void* param, size_t size, const shapes_t& ins, shapes_t& outs) {
  if (ins.empty() || outs.size() != 1) return -1;
  switch (op) {
    case CPU_WHERE:  // one row of indices per non-zero element
      outs[0] = {static_cast<int>(count(ins[0])), static_cast<int>(ins[0].size())};
      return 0;
    case CPU_MASKED_SELECT: {
      const auto* p = record<cpu_masked_select_param_t>(param, size);
      if (ins.size() != 2 || p == nullptr) return -1;
      const shape_t all = masked_select_shape(ins[0], ins[1], p->bcast_from_begin != 0);
      if (all.empty() && !(ins[0].empty() && ins[1].empty())) return -1;
      outs[0] = {static_cast<int>(count(all))};
      return 0;
    }
    default:
      return -1;
  }
}

bool is_index_kind(int op);

// The kinds this library computes.
bool known_kind(int op) {
  switch (op) {
    case CPU_GATHER:
    case CPU_TOPK:
    case CPU_EMBEDDING_BAG:
    case CPU_EMBEDDING:
    case CPU_DEBUG:
    case CPU_UNARY:
    case CPU_BINARY:
    case CPU_WHERE:
    case CPU_MASKED_SELECT:
    case CPU_DEFORM_GATHER:
    case CPU_USER:
    case CPU_WHERE_SQUEEZE_GATHER:
    case CPU_CUMSUM:
      return true;
    default:
      return is_adaptive_pool(op) || is_index_kind(op) || qycpu::is_detection_op(op) ||
             qycpu::is_paddle_op(op) || qycpu::is_random_op(op) || qycpu::is_tf_op(op);
  }
}

int index_kind_shape(int op, const void* param, size_t size, const shapes_t& ins, shapes_t& outs);

// WHERE_SQUEEZE_GATHER: data inputs, then a one-dimensional condition; output
// k gathers data k along axes[k] at the condition's non-zero positions. The
// count depends on the values: the caller's declared count (one for all
// outputs, at most the condition's length) is kept.
int where_squeeze_gather_shape(const cpu_where_squeeze_gather* p, const shapes_t& ins,
                               shapes_t& outs) {
  if (p == nullptr || ins.size() < 2 || ins.size() > 9 || outs.size() != ins.size() - 1) return -1;
  if (ins.back().size() != 1) return -1;
  int rows = -1;
  for (size_t k = 0; k + 1 < ins.size(); ++k) {
    const int axis = normalize_axis(p->axes[k], static_cast<int>(ins[k].size()));
    if (axis < 0 || outs[k].size() != ins[k].size()) return -1;
    if (rows >= 0 && outs[k][axis] != rows) return -1;
    rows = outs[k][axis];
    shapes_t out(1);
    const cpu_gather g = {p->axes[k]};
    if (gather_shape(&g, {ins[k], {rows}}, out) != 0 || out[0] != outs[k]) return -1;
  }
  return rows >= 0 && rows <= ins.back()[0] ? 0 : -1;
}

// USER: the one user operation is element-wise on the first input.
int user_shape(const user_cpu_param_t* p, const shapes_t& ins, shapes_t& outs) {
  if (p == nullptr || p->op_type != kUserCpuExp || ins.empty() || outs.empty()) return -1;
  outs[0] = ins[0];
  return 0;
}

void user_process(const user_cpu_param_t* p, const float* in, const shape_t& shape, float* out) {
  const int64_t n = count(shape);
  for (int64_t i = 0; i < n; ++i) {
    out[i] = p->u.exp.outer_scale_ * std::exp(p->u.exp.inner_scale_ * in[i]);
  }
}

// CUMSUM: the output is the input's shape; INT32 only.
int cumsum_shape(const cpu_cumsum_param_t* p, const shapes_t& ins, shapes_t& outs) {
  if (p == nullptr || p->dtype != DTYPE_INT32 || ins.size() != 1 || outs.size() != 1) return -1;
  if (p->axis < 0 || p->axis >= static_cast<int>(ins[0].size())) return -1;
  outs[0] = ins[0];
  return 0;
}

// Each prefix wraps as INT32 addition does (PyTorch's integer sum): exact
// over the whole range, the sum modulo 2^32.
void cumsum(const cpu_cumsum_param_t* p, const float* in, const shape_t& shape, float* out) {
  const size_t axis = static_cast<size_t>(p->axis);
  const int64_t outer = product(shape, 0, axis), len = shape[axis];
  const int64_t inner = product(shape, axis + 1, shape.size());
  const int32_t* x = reinterpret_cast<const int32_t*>(in);
  int32_t* y = reinterpret_cast<int32_t*>(out);
  for (int64_t o = 0; o < outer; ++o) {
    for (int64_t i = 0; i < inner; ++i) {
      uint32_t sum = 0;
      for (int64_t k = 0; k < len; ++k) {
        const int64_t at = (o * len + k) * inner + i;
        sum += static_cast<uint32_t>(x[at]);
        y[at] = static_cast<int32_t>(sum);
      }
    }
  }
}

int infer_shapes(int op, const void* param, size_t size, const shapes_t& ins, shapes_t& outs) {
  for (const shape_t& s : ins) {
    if (count(s) < 0) return -1;
  }
  if (qycpu::is_detection_op(op)) return qycpu::detection_shapes(op, param, size, ins, outs);
  if (qycpu::is_paddle_op(op)) return qycpu::paddle_shapes(op, param, size, ins, outs);
  if (qycpu::is_random_op(op)) return qycpu::random_shapes(op, param, size, outs);
  if (qycpu::is_tf_op(op)) return qycpu::tf_shapes(op, param, size, ins, outs);
  switch (op) {
    case CPU_GATHER:
      return gather_shape(record<cpu_gather>(param, size), ins, outs);
    case CPU_TOPK:
      return topk_shape(record<cpu_topk_param>(param, size), ins, outs);
    case CPU_EMBEDDING_BAG:
      return embedding_bag_shape(record<cpu_embedding_bag_param_t>(param, size), ins, outs);
    case CPU_EMBEDDING:
      return embedding_shape(record<cpu_embedding_param_t>(param, size), ins, outs);
    case CPU_DEBUG:
      if (ins.size() != 1 || outs.size() != 1) return -1;
      outs[0] = ins[0];
      return 0;
    case CPU_UNARY:
      if (record<cpu_unary_param_t>(param, size) == nullptr || ins.size() != 1 || outs.size() != 1)
        return -1;
      outs[0] = ins[0];
      return 0;
    case CPU_BINARY: {
      if (record<cpu_binary_param_t>(param, size) == nullptr || ins.size() != 2 || outs.size() != 1)
        return -1;
      shape_t out = broadcast_shape(ins[0], ins[1]);
      if (out.empty() && !(ins[0].empty() && ins[1].empty())) return -1;
      outs[0] = out;
      return 0;
    }
    case CPU_WHERE:
    case CPU_MASKED_SELECT:
      return bounded_shape(op, param, size, ins, outs);
    case CPU_DEFORM_GATHER:
      return qycpu_deform_gather_shape(param, size, ins, outs);
    case CPU_USER:
      return user_shape(record<user_cpu_param_t>(param, size), ins, outs);
    case CPU_WHERE_SQUEEZE_GATHER:
      return where_squeeze_gather_shape(record<cpu_where_squeeze_gather>(param, size), ins, outs);
    case CPU_CUMSUM:
      return cumsum_shape(record<cpu_cumsum_param_t>(param, size), ins, outs);
    default:
      if (is_adaptive_pool(op)) {
        return adaptive_pool_shape(record<cpu_adaptive_pool_param_t>(param, size), ins, outs);
      }
      if (is_index_kind(op)) return index_kind_shape(op, param, size, ins, outs);
      return -1;
  }
}

// ---- values

void gather(const cpu_gather* p, const std::vector<float*>& ins, const shapes_t& in_shapes,
            float* out) {
  const shape_t& data = in_shapes[0];
  const int axis = normalize_axis(p->axis, static_cast<int>(data.size()));
  const int64_t outer = product(data, 0, axis);
  const int64_t extent = data[axis];
  const int64_t inner = product(data, axis + 1, data.size());
  const int64_t picks = count(in_shapes[1]);
  const int32_t* index = reinterpret_cast<const int32_t*>(ins[1]);
  const uint32_t* src = reinterpret_cast<const uint32_t*>(ins[0]);
  uint32_t* dst = reinterpret_cast<uint32_t*>(out);
  for (int64_t o = 0; o < outer; ++o) {
    for (int64_t j = 0; j < picks; ++j) {
      int64_t i = index[j] < 0 ? index[j] + extent : index[j];
      uint32_t* d = dst + (o * picks + j) * inner;
      if (i < 0 || i >= extent) {
        std::fill(d, d + inner, 0u);  // an index out of range gives zeros
        continue;
      }
      std::copy(src + (o * extent + i) * inner, src + (o * extent + i + 1) * inner, d);
    }
  }
}

// As the framework's lookup: row ids[i] of the table (INT32 ids) for every
// id; the padding index and ids outside the table give a row of zeros.
void embedding(const cpu_embedding_param_t* p, const std::vector<float*>& ins,
               const shapes_t& in_shapes, float* out) {
  const int64_t n = count(in_shapes[0]);
  const int64_t rows = in_shapes[1][0], width = in_shapes[1][1];
  const int32_t* ids = reinterpret_cast<const int32_t*>(ins[0]);
  const float* table = ins[1];
  for (int64_t i = 0; i < n; ++i) {
    float* row = out + i * width;
    const int64_t id = ids[i];
    if (id < 0 || id >= rows || id == p->padding_idx) {
      std::fill(row, row + width, 0.0f);
      continue;
    }
    std::copy(table + id * width, table + (id + 1) * width, row);
  }
}

// As torch.nn.functional.embedding_bag: bag b reduces the table rows of
// indices[offsets[b], offsets[b + 1]) (the last bag runs to the end) by sum,
// mean or max (mode 0, 1, 2); an empty bag gives zeros. Indices and offsets
// are INT32; an index outside the table contributes nothing.
void embedding_bag(const cpu_embedding_bag_param_t* p, const std::vector<float*>& ins,
                   const shapes_t& in_shapes, float* out) {
  const int64_t rows = p->values[0], width = p->values[1];
  const int mode = p->values[2];
  const int64_t n = in_shapes[1][0], bags = in_shapes[2][0];
  const float* table = ins[0];
  const int32_t* index = reinterpret_cast<const int32_t*>(ins[1]);
  const int32_t* offsets = reinterpret_cast<const int32_t*>(ins[2]);
  for (int64_t b = 0; b < bags; ++b) {
    const int64_t begin = std::clamp<int64_t>(offsets[b], 0, n);
    const int64_t end = b + 1 < bags ? std::clamp<int64_t>(offsets[b + 1], begin, n) : n;
    float* row = out + b * width;
    std::fill(row, row + width, mode == 2 ? -INFINITY : 0.0f);
    int64_t used = 0;
    for (int64_t j = begin; j < end; ++j) {
      if (index[j] < 0 || index[j] >= rows) continue;
      const float* src = table + index[j] * width;
      for (int64_t k = 0; k < width; ++k)
        row[k] = mode == 2 ? std::max(row[k], src[k]) : row[k] + src[k];
      ++used;
    }
    if (used == 0) std::fill(row, row + width, 0.0f);
    if (mode == 1 && used > 0) {
      for (int64_t k = 0; k < width; ++k) row[k] /= static_cast<float>(used);
    }
  }
}

// The k largest of n in TensorFlow's unsorted order: its bounded heap of
// the best k (ties: the lower index ranks higher), filled in index order and
// read out as it stands.
template <typename At>
void topk_heap_order(int64_t k, int64_t n, const At& at,
                     std::vector<int32_t>& order) {
  auto better = [&](int32_t a, int32_t b) {
    const float va = at(a), vb = at(b);
    return vb < va || (!(vb > va) && a < b);
  };
  order.clear();
  order.reserve(static_cast<size_t>(k) + 1);
  bool heap = false;
  for (int32_t c = 0; c < n; ++c) {
    if (!heap) {
      order.push_back(c);
      if (static_cast<int64_t>(order.size()) == k + 1) {
        std::make_heap(order.begin(), order.end(), better);
        std::pop_heap(order.begin(), order.end(), better);
        order.pop_back();
        heap = true;
      }
    } else if (better(c, order.front())) {
      std::pop_heap(order.begin(), order.end(), better);
      order.back() = c;
      std::push_heap(order.begin(), order.end(), better);
    }
  }
}

void topk(const cpu_topk_param* p, bool descending, int64_t k, const float* in,
          const shape_t& shape, std::vector<float*>& outs) {
  const int dim = normalize_axis(p->dim, static_cast<int>(shape.size()));
  const int64_t outer = product(shape, 0, dim);
  const int64_t extent = shape[dim];
  const int64_t inner = product(shape, dim + 1, shape.size());
  // An unsorted top-k of 1 < k < n keeps TensorFlow's heap order; its k of
  // 1 and of the whole axis come out sorted there too.
  const bool heap_order = descending && p->flag == 0 && k > 1 && k < extent;
  std::vector<int32_t> order(extent);
  for (int64_t o = 0; o < outer; ++o) {
    for (int64_t r = 0; r < inner; ++r) {
      auto at = [&](int64_t i) { return in[(o * extent + i) * inner + r]; };
      if (heap_order) {
        topk_heap_order(k, extent, at, order);
      } else {
        order.resize(static_cast<size_t>(extent));
        std::iota(order.begin(), order.end(), 0);
        // Equal values keep their index order.
        std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
          return descending ? at(a) > at(b) : at(a) < at(b);
        });
      }
      for (int64_t j = 0; j < k; ++j) {
        const int64_t pos = (o * k + j) * inner + r;
        outs[0][pos] = at(order[j]);
        if (outs.size() > 1) reinterpret_cast<int32_t*>(outs[1])[pos] = order[j];
      }
    }
  }
}

// Output cell i of an axis of n inputs and m outputs covers the inputs
// [floor(i*n/m), ceil((i+1)*n/m)).
void adaptive_pool(bool is_max, const float* in, const shape_t& in_shape, float* out,
                   const shape_t& out_shape) {
  const size_t spatial = in_shape.size() - 2;
  const int64_t planes = int64_t(in_shape[0]) * in_shape[1];
  const int64_t in_plane = product(in_shape, 2, in_shape.size());
  const int64_t out_plane = product(out_shape, 2, out_shape.size());
  std::vector<int> idx(spatial), lo(spatial), hi(spatial), cur(spatial);
  for (int64_t plane = 0; plane < planes; ++plane) {
    const float* src = in + plane * in_plane;
    for (int64_t o = 0; o < out_plane; ++o) {
      int64_t rest = o;
      for (size_t a = spatial; a-- > 0;) {
        const int64_t m = out_shape[a + 2], n = in_shape[a + 2];
        idx[a] = static_cast<int>(rest % m);
        rest /= m;
        lo[a] = static_cast<int>(idx[a] * n / m);
        hi[a] = static_cast<int>(((idx[a] + 1) * n + m - 1) / m);
      }
      cur = lo;
      double sum = 0;
      float best = -INFINITY;
      int64_t cells = 0;
      bool more = true;
      while (more) {
        int64_t off = 0;
        for (size_t a = 0; a < spatial; ++a) off = off * in_shape[a + 2] + cur[a];
        sum += src[off];
        best = std::max(best, src[off]);
        ++cells;
        more = false;
        for (size_t a = spatial; a-- > 0;) {
          if (++cur[a] < hi[a]) {
            more = true;
            break;
          }
          cur[a] = lo[a];
        }
      }
      out[plane * out_plane + o] = is_max ? best : static_cast<float>(sum / cells);
    }
  }
}

void unary(const cpu_unary_param_t* p, const float* in, const shape_t& shape, float* out) {
  const int64_t n = count(shape);
  for (int64_t i = 0; i < n; ++i) {
    switch (p->op) {
      case CPU_UNARY_CEIL:
        out[i] = std::ceil(in[i]);
        break;
      case CPU_UNARY_FLOOR:
        out[i] = std::floor(in[i]);
        break;
      default:  // halves away from zero
        out[i] = std::round(in[i]);
        break;
    }
  }
}

// Floor division and its remainder (the sign of the divisor), element-wise
// over broadcast operands, in float or in int32.
void binary(const cpu_binary_param_t* p, const std::vector<float*>& ins, const shapes_t& in_shapes,
            float* out, const shape_t& out_shape) {
  const size_t n = out_shape.size();
  auto offset = [&](const shape_t& s, int64_t flat) {
    int64_t off = 0, stride = 1;
    for (size_t i = n; i-- > 0;) {
      const int64_t idx = flat % out_shape[i];
      flat /= out_shape[i];
      if (i + s.size() >= n) {
        const int d = s[i + s.size() - n];
        if (d != 1) off += idx * stride;
        stride *= d;
      }
    }
    return off;
  };
  const int64_t total = count(out_shape);
  const bool is_int = p->dtype == DTYPE_INT32;
  for (int64_t i = 0; i < total; ++i) {
    const int64_t ia = offset(in_shapes[0], i), ib = offset(in_shapes[1], i);
    if (is_int) {
      const int32_t a = reinterpret_cast<const int32_t*>(ins[0])[ia];
      const int32_t b = reinterpret_cast<const int32_t*>(ins[1])[ib];
      // In 64 bits: INT32_MIN / -1 traps in 32; its quotient wraps, as numpy's.
      int64_t q = 0, r = 0;
      if (b != 0) {
        q = int64_t{a} / b;
        r = int64_t{a} % b;
        if (r != 0 && ((r < 0) != (b < 0))) {
          --q;
          r += b;
        }
      }
      reinterpret_cast<int32_t*>(out)[i] =
          static_cast<int32_t>(static_cast<uint32_t>(p->op == CPU_BINARY_FLOOR_MOD ? r : q));
    } else {
      const float a = ins[0][ia], b = ins[1][ib];
      const float q = std::floor(a / b);
      out[i] = p->op == CPU_BINARY_FLOOR_MOD ? a - q * b : q;
    }
  }
}

void debug_dump(const cpu_debug_param_t* p, const float* in, const shape_t& shape, float* out) {
  const int64_t n = count(shape);
  memcpy(out, in, static_cast<size_t>(n) * elem_size(p->data_type));
  fprintf(stderr, "cpu_debug tensor_id=%d dtype=%d src_layer_id=%d src_layer_type=%d count=%lld:",
          p->tensor_id, p->data_type, p->src_layer_id, p->src_layer_type,
          static_cast<long long>(n));
  for (int64_t i = 0; i < std::min<int64_t>(n, 16); ++i) {
    if (p->data_type == DTYPE_FP32) {
      fprintf(stderr, " %g", in[i]);
    } else if (p->data_type == DTYPE_INT32) {
      fprintf(stderr, " %d", reinterpret_cast<const int32_t*>(in)[i]);
    }
  }
  fprintf(stderr, "\n");
}

// ---- PyTorch indexing: GATHER_PT, INDEX, INDEX_PUT, REPEAT_INTERLEAVE,
// WHERE values and the k of TOPK / TOPK_ASCENDING read from an input.

bool is_index_kind(int op) {
  return op == CPU_GATHER_PT || op == CPU_INDEX || op == CPU_INDEX_PUT ||
         op == CPU_REPEAT_INTERLEAVE || op == CPU_TOPK_ASCENDING;
}

// Strides of a row-major shape.
std::vector<int64_t> strides_of(const shape_t& s) {
  std::vector<int64_t> st(s.size(), 1);
  for (size_t i = s.size(); i-- > 1;) st[i - 1] = st[i] * s[i];
  return st;
}

// The flat offset into a tensor of shape `s` of the position `pos` of a
// tensor of shape `to` that `s` broadcasts to (right-aligned).
int64_t broadcast_offset(const shape_t& s, const shape_t& to, const std::vector<int>& pos) {
  int64_t off = 0, stride = 1;
  for (size_t i = s.size(); i-- > 0;) {
    const size_t j = i + to.size() - s.size();
    if (s[i] != 1) off += pos[j] * stride;
    stride *= s[i];
  }
  return off;
}

// Next position of a row-major walk over `shape`; false after the last.
bool next_position(std::vector<int>& pos, const shape_t& shape) {
  for (size_t i = shape.size(); i-- > 0;) {
    if (++pos[i] < shape[i]) return true;
    pos[i] = 0;
  }
  return false;
}

// The index tensors of an INDEX record: their axes, and the broadcast of
// their shapes; false when the record does not fit the inputs.
bool index_layout(const cpu_index_param* p, const shapes_t& ins, std::vector<int>& axes,
                  shape_t& bshape) {
  if (p == nullptr || ins.empty() || p->count < 0 || p->count > CPU_MAX_SHAPE_DIMS ||
      p->count > static_cast<int>(ins[0].size())) {
    return false;
  }
  axes.clear();
  bshape.clear();
  size_t used = 1;
  for (int i = 0; i < p->count; ++i) {
    const cpu_index_entry& e = p->entries[i];
    if (e.kind == CPU_INDEX_SLICE) continue;
    if (e.kind != CPU_INDEX_TENSOR || e.input_pos < 1 ||
        e.input_pos >= static_cast<int>(ins.size())) {
      return false;
    }
    const shape_t& s = ins[e.input_pos];
    const shape_t b = axes.empty() ? s : broadcast_shape(bshape, s);
    if (b.empty() && !s.empty()) return false;
    bshape = b;
    axes.push_back(i);
    ++used;
  }
  return used == ins.size();
}

// PyTorch's rule: index tensors on adjacent axes put their broadcast shape
// in place of those axes, otherwise in front of all the sliced axes.
int index_shape(const cpu_index_param* p, const shapes_t& ins, shapes_t& outs) {
  std::vector<int> axes;
  shape_t b;
  if (outs.size() != 1 || !index_layout(p, ins, axes, b)) return -1;
  const shape_t& data = ins[0];
  if (axes.empty()) {
    outs[0] = data;
    return 0;
  }
  const bool adjacent = axes.back() - axes.front() + 1 == static_cast<int>(axes.size());
  shape_t out;
  if (adjacent) {
    out.assign(data.begin(), data.begin() + axes.front());
    out.insert(out.end(), b.begin(), b.end());
    out.insert(out.end(), data.begin() + axes.back() + 1, data.end());
  } else {
    out = b;
    for (size_t d = 0; d < data.size(); ++d) {
      if (std::find(axes.begin(), axes.end(), static_cast<int>(d)) == axes.end()) {
        out.push_back(data[d]);
      }
    }
  }
  outs[0] = out;
  return 0;
}

int gather_pt_shape(const cpu_gather_pt_param* p, const shapes_t& ins, shapes_t& outs) {
  if (p == nullptr || ins.size() != 2 || outs.size() != 1) return -1;
  const int rank = static_cast<int>(ins[0].size());
  const int axis = normalize_axis(p->axis, rank);
  if (axis < 0 || static_cast<int>(ins[1].size()) != rank) return -1;
  for (int d = 0; d < rank; ++d) {
    if (d != axis && ins[1][d] > ins[0][d]) return -1;
  }
  outs[0] = ins[1];
  return 0;
}

// The index is INT32 positions on the leading axes (mode 1) or a 0/1 mask
// of the leading axes (mode 0); the values broadcast to the selection.
int index_put_shape(const cpu_index_put_param* p, const shapes_t& ins, shapes_t& outs) {
  if (p == nullptr || ins.size() != 3 || outs.size() != 1) return -1;
  if (p->mode == 0 && (ins[1].size() > ins[0].size() ||
                       !std::equal(ins[1].begin(), ins[1].end(), ins[0].begin()))) {
    return -1;
  }
  if (p->mode == 1 && ins[0].empty()) return -1;
  outs[0] = ins[0];
  return 0;
}

// The repeated extent depends on the counts: the given output shape stands
// when it differs from the input on that axis only.
int repeat_interleave_shape(const cpu_repeat_interleave_param* p, const shapes_t& ins,
                            shapes_t& outs) {
  if (p == nullptr || ins.size() != 2 || outs.size() != 1 || ins[1].size() > 1) return -1;
  const int axis = normalize_axis(p->axis, static_cast<int>(ins[0].size()));
  if (axis < 0 || outs[0].size() != ins[0].size()) return -1;
  const int counts = ins[1].empty() ? 1 : ins[1][0];
  if (counts != 1 && counts != ins[0][axis]) return -1;
  for (size_t d = 0; d < ins[0].size(); ++d) {
    if (static_cast<int>(d) != axis && outs[0][d] != ins[0][d]) return -1;
  }
  return outs[0][axis] >= 0 ? 0 : -1;
}

int index_kind_shape(int op, const void* param, size_t size, const shapes_t& ins, shapes_t& outs) {
  switch (op) {
    case CPU_GATHER_PT:
      return gather_pt_shape(record<cpu_gather_pt_param>(param, size), ins, outs);
    case CPU_INDEX:
      return index_shape(record<cpu_index_param>(param, size), ins, outs);
    case CPU_INDEX_PUT:
      return index_put_shape(record<cpu_index_put_param>(param, size), ins, outs);
    case CPU_REPEAT_INTERLEAVE:
      return repeat_interleave_shape(record<cpu_repeat_interleave_param>(param, size), ins, outs);
    case CPU_TOPK_ASCENDING:
      return topk_shape(record<cpu_topk_param>(param, size), ins, outs);
    default:
      return -1;
  }
}

int index_kind_dtype(int op, const std::vector<DATA_TYPE_T>& ins, std::vector<DATA_TYPE_T>& outs) {
  switch (op) {
    case CPU_TOPK_ASCENDING:
      outs[0] = ins[0];
      if (outs.size() > 1) outs[1] = DTYPE_INT32;
      return 0;
    default:  // the data's type
      outs.assign(outs.size(), ins[0]);
      return 0;
  }
}

void gather_pt(const cpu_gather_pt_param* p, const std::vector<float*>& ins,
               const shapes_t& in_shapes, float* out) {
  const shape_t& data = in_shapes[0];
  const shape_t& idx = in_shapes[1];
  const int axis = normalize_axis(p->axis, static_cast<int>(data.size()));
  const std::vector<int64_t> st = strides_of(data);
  const int32_t* index = reinterpret_cast<const int32_t*>(ins[1]);
  const uint32_t* src = reinterpret_cast<const uint32_t*>(ins[0]);
  uint32_t* dst = reinterpret_cast<uint32_t*>(out);
  std::vector<int> pos(idx.size(), 0);
  if (count(idx) == 0) return;
  int64_t flat = 0;
  do {
    int64_t i = index[flat];
    if (i < 0) i += data[axis];
    int64_t off = 0;
    for (size_t d = 0; d < data.size(); ++d) {
      off += (static_cast<int>(d) == axis ? i : pos[d]) * st[d];
    }
    // An index out of range gives zero.
    dst[flat++] = i < 0 || i >= data[axis] ? 0u : src[off];
  } while (next_position(pos, idx));
}

void index_values(const cpu_index_param* p, const std::vector<float*>& ins,
                  const shapes_t& in_shapes, float* out, const shape_t& out_shape) {
  std::vector<int> axes;
  shape_t b;
  index_layout(p, in_shapes, axes, b);
  const shape_t& data = in_shapes[0];
  const std::vector<int64_t> st = strides_of(data);
  const uint32_t* src = reinterpret_cast<const uint32_t*>(ins[0]);
  uint32_t* dst = reinterpret_cast<uint32_t*>(out);
  if (count(out_shape) == 0) return;
  const bool adjacent =
      axes.empty() || axes.back() - axes.front() + 1 == static_cast<int>(axes.size());
  const size_t lead = axes.empty() ? 0 : (adjacent ? axes.front() : 0);
  std::vector<int> pos(out_shape.size(), 0), bpos(b.size());
  int64_t flat = 0;
  do {
    // The broadcast index position, then the sliced axes in order.
    std::copy(pos.begin() + lead, pos.begin() + lead + b.size(), bpos.begin());
    size_t next = 0;
    int64_t off = 0;
    bool inside = true;
    for (size_t d = 0; d < data.size(); ++d) {
      const auto at = std::find(axes.begin(), axes.end(), static_cast<int>(d));
      int64_t i = 0;
      if (at != axes.end()) {
        const int input = p->entries[d].input_pos;
        const int32_t* index = reinterpret_cast<const int32_t*>(ins[input]);
        i = index[broadcast_offset(in_shapes[input], b, bpos)];
        if (i < 0) i += data[d];
        inside = inside && i >= 0 && i < data[d];
      } else {
        if (next == lead) next += b.size();
        i = pos[next++];
      }
      off += i * st[d];
    }
    dst[flat++] = inside ? src[off] : 0u;  // an index out of range gives zero
  } while (next_position(pos, out_shape));
}

void index_put_values(const cpu_index_put_param* p, const std::vector<float*>& ins,
                      const shapes_t& in_shapes, float* out) {
  const shape_t& data = in_shapes[0];
  const shape_t& idx = in_shapes[1];
  const int64_t total = count(data);
  std::copy(ins[0], ins[0] + total, out);
  // The selection: one leading-axes position per index element (mode 1) or
  // per set mask element (mode 0), each covering `inner` trailing elements.
  const size_t lead = p->mode == 1 ? 1 : idx.size();
  const int64_t inner = product(data, lead, data.size());
  const int64_t rows = product(data, 0, lead);
  std::vector<int64_t> picks;
  for (int64_t j = 0; j < count(idx); ++j) {
    if (p->mode == 1) {
      int64_t i = reinterpret_cast<const int32_t*>(ins[1])[j];
      if (i < 0) i += data[0];
      picks.push_back(i >= 0 && i < data[0] ? i : -1);
    } else if (ins[1][j] != 0.0f) {
      picks.push_back(j < rows ? j : -1);
    }
  }
  // The values broadcast to [selected, trailing axes...] (mode 1: the index
  // shape in front).
  shape_t sel = p->mode == 1 ? idx : shape_t{static_cast<int>(picks.size())};
  sel.insert(sel.end(), data.begin() + lead, data.end());
  const shape_t& vshape = in_shapes[2];
  if (vshape.size() > sel.size() || broadcast_shape(vshape, sel) != sel) {
    fprintf(stderr, "qycpu: index_put: values do not broadcast to the selection\n");
    return;
  }
  std::vector<int> pos(sel.size(), 0);
  if (count(sel) == 0) return;
  int64_t flat = 0;
  do {
    const int64_t row = picks[flat / inner];
    const float v = ins[2][broadcast_offset(vshape, sel, pos)];
    if (row >= 0) {
      float& d = out[row * inner + flat % inner];
      d = p->accumulate ? d + v : v;
    }
    ++flat;
  } while (next_position(pos, sel));
}

// Counts are INT32, one per element along the axis or one for all.
void repeat_interleave_values(const cpu_repeat_interleave_param* p, const std::vector<float*>& ins,
                              const shapes_t& in_shapes, float* out, const shape_t& out_shape) {
  const shape_t& data = in_shapes[0];
  const int axis = normalize_axis(p->axis, static_cast<int>(data.size()));
  const int32_t* counts = reinterpret_cast<const int32_t*>(ins[1]);
  const bool one = count(in_shapes[1]) == 1;
  int64_t total = 0;
  for (int i = 0; i < data[axis]; ++i) {
    const int32_t c = counts[one ? 0 : i];
    if (c < 0) {
      fprintf(stderr, "qycpu: repeat_interleave: negative count\n");
      return;
    }
    total += c;
  }
  if (total != out_shape[axis]) {
    fprintf(stderr, "qycpu: repeat_interleave: counts give %lld, the output holds %d\n",
            static_cast<long long>(total), out_shape[axis]);
    return;
  }
  const int64_t outer = product(data, 0, axis);
  const int64_t inner = product(data, axis + 1, data.size());
  const uint32_t* src = reinterpret_cast<const uint32_t*>(ins[0]);
  uint32_t* dst = reinterpret_cast<uint32_t*>(out);
  for (int64_t o = 0; o < outer; ++o) {
    for (int i = 0; i < data[axis]; ++i) {
      const uint32_t* row = src + (o * data[axis] + i) * inner;
      for (int32_t r = 0; r < counts[one ? 0 : i]; ++r, dst += inner) {
        std::copy(row, row + inner, dst);
      }
    }
  }
}

// The coordinates of the non-zero elements in row-major order; rows past
// their count (the output holds the largest count) stay zero.
void where_values(const float* in, const shape_t& shape, float* out, const shape_t& out_shape) {
  int32_t* dst = reinterpret_cast<int32_t*>(out);
  std::fill(dst, dst + count(out_shape), 0);
  const int64_t rows = out_shape.empty() ? 0 : out_shape[0];
  std::vector<int> pos(shape.size(), 0);
  int64_t row = 0;
  if (count(shape) == 0) return;
  int64_t flat = 0;
  do {
    if (in[flat++] != 0.0f && row < rows) {
      std::copy(pos.begin(), pos.end(), dst + row * static_cast<int64_t>(shape.size()));
      ++row;
    }
  } while (next_position(pos, shape));
}

// The elements of the data input where the mask is non-zero, in row-major
// order of the two inputs' broadcast shape; the output's elements past
// their count are zero. The shorter shape is aligned with the other's
// leading axes when `from_begin` is set, else with its trailing ones (numpy).
void masked_select_values(const cpu_masked_select_param_t* p, const std::vector<float*>& ins,
                          const shapes_t& in_shapes, float* out, const shape_t& out_shape) {
  if (p == nullptr || ins.size() != 2 || in_shapes.size() != 2) {
    fprintf(stderr, "qycpu: masked select: a record of 1 byte and two inputs are needed\n");
    return;
  }
  const bool from_begin = p->bcast_from_begin != 0;
  const shape_t& a = in_shapes[0];
  const shape_t& m = in_shapes[1];
  const size_t n = std::max(a.size(), m.size());
  const shape_t pa = aligned_to(a, n, from_begin), pm = aligned_to(m, n, from_begin);
  const shape_t all = masked_select_shape(a, m, from_begin);
  if (all.size() != n) return;
  auto offset = [&](const shape_t& s, const std::vector<int>& pos) {
    int64_t off = 0;
    for (size_t i = 0; i < n; ++i) off = off * s[i] + (s[i] == 1 ? 0 : pos[i]);
    return off;
  };
  const int64_t bound = count(out_shape);
  uint32_t* dst = reinterpret_cast<uint32_t*>(out);
  std::fill(dst, dst + bound, 0u);
  if (count(all) == 0) return;
  const uint32_t* src = reinterpret_cast<const uint32_t*>(ins[0]);
  std::vector<int> pos(n, 0);
  int64_t kept = 0;
  do {
    if (ins[1][offset(pm, pos)] != 0.0f && kept < bound) dst[kept++] = src[offset(pa, pos)];
  } while (next_position(pos, all));
}

// WHERE on the condition, then a GATHER of each data input by the found
// positions (as many as the outputs hold).
void where_squeeze_gather(const cpu_where_squeeze_gather* p, const std::vector<float*>& ins,
                          const shapes_t& in_shapes, std::vector<float*>& outs,
                          const shapes_t& out_shapes) {
  const shape_t& cond = in_shapes.back();
  std::vector<float> picked(static_cast<size_t>(cond[0]));
  where_values(ins.back(), cond, picked.data(), {cond[0], 1});
  for (size_t k = 0; k < outs.size(); ++k) {
    const int axis = normalize_axis(p->axes[k], static_cast<int>(in_shapes[k].size()));
    const cpu_gather g = {p->axes[k]};
    gather(&g, {ins[k], picked.data()}, {in_shapes[k], {out_shapes[k][axis]}}, outs[k]);
  }
}

// The k of a top-k record; -1 reads it from the second input.
int64_t topk_k(const cpu_topk_param* p, const std::vector<float*>& ins, const shape_t& shape) {
  if (p->k != -1) return p->k;
  if (ins.size() > 1) return reinterpret_cast<const int32_t*>(ins[1])[0];
  return shape[normalize_axis(p->dim, static_cast<int>(shape.size()))];
}

// Both top-k kinds; the output holds k along the axis.
void topk_values(int op, const cpu_topk_param* p, const std::vector<float*>& ins,
                 const shapes_t& in_shapes, std::vector<float*>& outs, const shapes_t& out_shapes) {
  const int dim = normalize_axis(p->dim, static_cast<int>(in_shapes[0].size()));
  const int64_t k = topk_k(p, ins, in_shapes[0]);
  if (k != out_shapes[0][dim]) {
    fprintf(stderr, "qycpu: topk: k %lld, the output holds %d\n", static_cast<long long>(k),
            out_shapes[0][dim]);
    return;
  }
  topk(p, op == CPU_TOPK && p->descending, k, ins[0], in_shapes[0], outs);
}

void index_kind_process(int op, const void* param, size_t size, const std::vector<float*>& ins,
                        const shapes_t& in_shapes, std::vector<float*>& outs,
                        const shapes_t& out_shapes) {
  switch (op) {
    case CPU_GATHER_PT:
      gather_pt(record<cpu_gather_pt_param>(param, size), ins, in_shapes, outs[0]);
      break;
    case CPU_INDEX:
      index_values(record<cpu_index_param>(param, size), ins, in_shapes, outs[0], out_shapes[0]);
      break;
    case CPU_INDEX_PUT:
      index_put_values(record<cpu_index_put_param>(param, size), ins, in_shapes, outs[0]);
      break;
    case CPU_REPEAT_INTERLEAVE:
      repeat_interleave_values(record<cpu_repeat_interleave_param>(param, size), ins, in_shapes,
                               outs[0], out_shapes[0]);
      break;
    case CPU_WHERE:
      where_values(ins[0], in_shapes[0], outs[0], out_shapes[0]);
      break;
    default:  // TOPK and TOPK_ASCENDING
      topk_values(op, record<cpu_topk_param>(param, size), ins, in_shapes, outs, out_shapes);
      break;
  }
}

}  // namespace

extern "C" {

void* qycpu_init() { return new qycpu_state(); }

void qycpu_uninit(void* handle) {
  if (valid_handle(handle)) delete static_cast<qycpu_state*>(handle);
}

int qycpu_reshape(void* handle, int op_type, void* param, int param_size,
                  const std::vector<std::vector<int>>& input_shapes,
                  std::vector<std::vector<int>>& output_shapes) {
  if (!known_kind(op_type)) return kQycpuUnknownKind;
  if (!valid_handle(handle) || param_size < 0) return -1;
  shapes_t outs = output_shapes;
  const int rc = infer_shapes(op_type, param, static_cast<size_t>(param_size), input_shapes, outs);
  if (rc == 0) output_shapes = outs;
  return rc;
}

int qycpu_dtype(void* handle, int op_type, void* param, size_t param_size,
                const std::vector<DATA_TYPE_T>& input_dtypes,
                std::vector<DATA_TYPE_T>& output_dtypes) {
  if (!valid_handle(handle) || input_dtypes.empty() || output_dtypes.empty()) return -1;
  if (qycpu::is_detection_op(op_type)) return qycpu::detection_dtypes(op_type, output_dtypes);
  if (qycpu::is_paddle_op(op_type)) return qycpu::paddle_dtypes(op_type, output_dtypes);
  if (qycpu::is_random_op(op_type)) return qycpu::random_dtypes(op_type, output_dtypes);
  if (qycpu::is_tf_op(op_type)) return qycpu::tf_dtypes(op_type, input_dtypes, output_dtypes);
  switch (op_type) {
    case CPU_DEFORM_GATHER:
    case CPU_GATHER:
    case CPU_DEBUG:
    case CPU_EMBEDDING_BAG:
      output_dtypes.assign(output_dtypes.size(), input_dtypes[0]);
      return 0;
    case CPU_EMBEDDING:
      if (input_dtypes.size() != 2) return -1;
      output_dtypes.assign(output_dtypes.size(), input_dtypes[1]);
      return 0;
    case CPU_TOPK:
      output_dtypes[0] = input_dtypes[0];
      if (output_dtypes.size() > 1) output_dtypes[1] = DTYPE_INT32;
      return 0;
    case CPU_RPN:
      output_dtypes.assign(output_dtypes.size(), DTYPE_FP32);
      return 0;
    case CPU_UNARY:
    case CPU_BINARY:
    case CPU_MASKED_SELECT:
    case CPU_CUMSUM:
      output_dtypes.assign(output_dtypes.size(), input_dtypes[0]);
      return 0;
    case CPU_WHERE:
      output_dtypes.assign(output_dtypes.size(), DTYPE_INT32);
      return 0;
    case CPU_USER:
      output_dtypes.assign(output_dtypes.size(), DTYPE_FP32);
      return 0;
    case CPU_WHERE_SQUEEZE_GATHER:  // each output as its data input
      if (input_dtypes.size() != output_dtypes.size() + 1) return -1;
      std::copy(input_dtypes.begin(), input_dtypes.end() - 1, output_dtypes.begin());
      return 0;
    default:
      if (is_adaptive_pool(op_type)) {
        output_dtypes.assign(output_dtypes.size(), input_dtypes[0]);
        return 0;
      }
      if (is_index_kind(op_type)) return index_kind_dtype(op_type, input_dtypes, output_dtypes);
      return kQycpuUnknownKind;
  }
}

void qycpu_process(void* handle, int op_type, void* param, int param_size,
                   const std::vector<float*>& inputs,
                   const std::vector<std::vector<int>>& input_shapes, std::vector<float*>& outputs,
                   const std::vector<std::vector<int>>& output_shapes) {
  if (!valid_handle(handle) || param_size < 0 || inputs.size() != input_shapes.size() ||
      outputs.size() != output_shapes.size()) {
    return;
  }
  for (const float* p : inputs) {
    if (p == nullptr) return;
  }
  for (const float* p : outputs) {
    if (p == nullptr) return;
  }
  if (!known_kind(op_type)) {
    fprintf(stderr, "qycpu: op %d: not an operator kind this library computes\n", op_type);
    return;
  }
  // The output buffers are sized for the given shapes: compute only when
  // they are the shapes this operator produces.
  shapes_t expect = output_shapes;
  const size_t size = static_cast<size_t>(param_size);
  if (infer_shapes(op_type, param, size, input_shapes, expect) != 0 || expect != output_shapes) {
    fprintf(stderr, "qycpu: op %d: output shapes do not match, nothing computed\n", op_type);
    return;
  }
  if (is_index_kind(op_type) || op_type == CPU_WHERE || op_type == CPU_TOPK) {
    index_kind_process(op_type, param, size, inputs, input_shapes, outputs, output_shapes);
    return;
  }
  if (qycpu::is_detection_op(op_type)) {
    qycpu::detection_process(op_type, param, inputs, input_shapes, outputs, output_shapes);
    return;
  }
  if (qycpu::is_paddle_op(op_type)) {
    qycpu::paddle_process(op_type, param, inputs, input_shapes, outputs, output_shapes);
    return;
  }
  if (qycpu::is_random_op(op_type)) {
    qycpu::random_process(op_type, param, inputs, outputs, output_shapes);
    return;
  }
  if (qycpu::is_tf_op(op_type)) {
    qycpu::tf_process(op_type, param, inputs, input_shapes, outputs, output_shapes);
    return;
  }
  switch (op_type) {
    case CPU_GATHER:
      gather(record<cpu_gather>(param, size), inputs, input_shapes, outputs[0]);
      break;
    case CPU_EMBEDDING_BAG:
      embedding_bag(record<cpu_embedding_bag_param_t>(param, size), inputs, input_shapes,
                    outputs[0]);
      break;
    case CPU_EMBEDDING:
      embedding(record<cpu_embedding_param_t>(param, size), inputs, input_shapes, outputs[0]);
      break;
    case CPU_DEBUG: {
      const cpu_debug_param_t* p = record<cpu_debug_param_t>(param, size);
      if (p != nullptr) debug_dump(p, inputs[0], input_shapes[0], outputs[0]);
      break;
    }
    case CPU_UNARY:
      unary(record<cpu_unary_param_t>(param, size), inputs[0], input_shapes[0], outputs[0]);
      break;
    case CPU_BINARY:
      binary(record<cpu_binary_param_t>(param, size), inputs, input_shapes, outputs[0],
             output_shapes[0]);
      break;
    case CPU_DEFORM_GATHER:
      qycpu_deform_gather(param, inputs, input_shapes, outputs[0]);
      break;
    case CPU_MASKED_SELECT:
      masked_select_values(record<cpu_masked_select_param_t>(param, size), inputs, input_shapes,
                           outputs[0], output_shapes[0]);
      break;
    case CPU_USER:
      user_process(record<user_cpu_param_t>(param, size), inputs[0], input_shapes[0],
                   outputs[0]);
      break;
    case CPU_WHERE_SQUEEZE_GATHER:
      where_squeeze_gather(record<cpu_where_squeeze_gather>(param, size), inputs, input_shapes,
                           outputs, output_shapes);
      break;
    case CPU_CUMSUM:
      cumsum(record<cpu_cumsum_param_t>(param, size), inputs[0], input_shapes[0], outputs[0]);
      break;
    default:
      adaptive_pool(op_type == CPU_ADAPTIVE_MAXPOOL, inputs[0], input_shapes[0], outputs[0],
                    output_shapes[0]);
      break;
  }
}

int qycpu_user_reshape(void* handle, void* param, const std::vector<std::vector<int>>& input_shapes,
                       std::vector<std::vector<int>>& output_shapes) {
  return qycpu_reshape(handle, CPU_USER, param, sizeof(user_cpu_param_t), input_shapes,
                       output_shapes);
}

void qycpu_user_process(void* handle, void* param, const std::vector<float*>& inputs,
                        const std::vector<std::vector<int>>& input_shapes,
                        std::vector<float*>& outputs,
                        const std::vector<std::vector<int>>& output_shapes) {
  // The language hands over the first input's and the first output's data
  // only, with the shapes of all of them.
  const user_cpu_param_t* p = record<user_cpu_param_t>(param, sizeof(user_cpu_param_t));
  shapes_t expect = output_shapes;
  if (!valid_handle(handle) || inputs.empty() || outputs.empty() || inputs[0] == nullptr ||
      outputs[0] == nullptr || input_shapes.empty() ||
      user_shape(p, input_shapes, expect) != 0 || expect[0] != output_shapes[0]) {
    fprintf(stderr, "qycpu: user op: records or shapes do not fit, nothing computed\n");
    return;
  }
  user_process(p, inputs[0], input_shapes[0], outputs[0]);
}

}  // extern "C"
