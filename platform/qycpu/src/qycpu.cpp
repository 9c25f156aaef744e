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

int topk_shape(const cpu_topk_param* p, const shapes_t& ins, shapes_t& outs) {
  if (p == nullptr || ins.empty() || outs.empty() || outs.size() > 2) return -1;
  const int dim = normalize_axis(p->dim, static_cast<int>(ins[0].size()));
  if (dim < 0 || p->k < 0 || p->k > ins[0][dim]) return -1;
  shape_t out = ins[0];
  out[dim] = p->k;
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

// Shapes of the operators whose output size depends on the values: the
// largest output they can give.
int bounded_shape(int op, const void* param, size_t size, const shapes_t& ins, shapes_t& outs) {
  if (ins.empty() || outs.size() != 1) return -1;
  switch (op) {
    case CPU_WHERE:  // one row of indices per non-zero element
      outs[0] = {static_cast<int>(count(ins[0])), static_cast<int>(ins[0].size())};
      return 0;
    case CPU_MASKED_SELECT: {
      if (ins.size() != 2 || record<cpu_masked_select_param_t>(param, size) == nullptr) return -1;
      const shape_t all = broadcast_shape(ins[0], ins[1]);
      if (all.empty() && !(ins[0].empty() && ins[1].empty())) return -1;
      outs[0] = {static_cast<int>(count(all))};
      return 0;
    }
    case CPU_NMS: {  // indices of the kept boxes
      const cpu_nms* p = record<cpu_nms>(param, size);
      if (p == nullptr || ins.size() < 2 || p->max_output < 0) return -1;
      outs[0] = {p->max_output};
      return 0;
    }
    default:
      return -1;
  }
}

int infer_shapes(int op, const void* param, size_t size, const shapes_t& ins, shapes_t& outs) {
  for (const shape_t& s : ins) {
    if (count(s) < 0) return -1;
  }
  switch (op) {
    case CPU_GATHER:
      return gather_shape(record<cpu_gather>(param, size), ins, outs);
    case CPU_TOPK:
      return topk_shape(record<cpu_topk_param>(param, size), ins, outs);
    case CPU_EMBEDDING_BAG:
      return embedding_bag_shape(record<cpu_embedding_bag_param_t>(param, size), ins, outs);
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
    case CPU_NMS:
      return bounded_shape(op, param, size, ins, outs);
    case CPU_DEFORM_GATHER:
      return qycpu_deform_gather_shape(param, size, ins, outs);
    default:
      if (is_adaptive_pool(op)) {
        return adaptive_pool_shape(record<cpu_adaptive_pool_param_t>(param, size), ins, outs);
      }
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

void topk(const cpu_topk_param* p, const float* in, const shape_t& shape,
          std::vector<float*>& outs) {
  const int dim = normalize_axis(p->dim, static_cast<int>(shape.size()));
  const int64_t outer = product(shape, 0, dim);
  const int64_t extent = shape[dim];
  const int64_t inner = product(shape, dim + 1, shape.size());
  const int64_t k = p->k;
  std::vector<int32_t> order(extent);
  for (int64_t o = 0; o < outer; ++o) {
    for (int64_t r = 0; r < inner; ++r) {
      auto at = [&](int64_t i) { return in[(o * extent + i) * inner + r]; };
      std::iota(order.begin(), order.end(), 0);
      // Equal values keep their index order.
      std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
        return p->descending ? at(a) > at(b) : at(a) < at(b);
      });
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
      int32_t q = 0, r = 0;
      if (b != 0) {
        q = a / b;
        r = a % b;
        if (r != 0 && ((r < 0) != (b < 0))) {
          --q;
          r += b;
        }
      }
      reinterpret_cast<int32_t*>(out)[i] = p->op == CPU_BINARY_FLOOR_MOD ? r : q;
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

}  // namespace

extern "C" {

void* qycpu_init() { return new qycpu_state(); }

void qycpu_uninit(void* handle) {
  if (valid_handle(handle)) delete static_cast<qycpu_state*>(handle);
}

int qycpu_reshape(void* handle, int op_type, void* param, int param_size,
                  const std::vector<std::vector<int>>& input_shapes,
                  std::vector<std::vector<int>>& output_shapes) {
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
  switch (op_type) {
    case CPU_DEFORM_GATHER:
    case CPU_GATHER:
    case CPU_DEBUG:
    case CPU_EMBEDDING_BAG:
      output_dtypes.assign(output_dtypes.size(), input_dtypes[0]);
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
      output_dtypes.assign(output_dtypes.size(), input_dtypes[0]);
      return 0;
    case CPU_WHERE:
    case CPU_NMS:
      output_dtypes.assign(output_dtypes.size(), DTYPE_INT32);
      return 0;
    default:
      if (is_adaptive_pool(op_type)) {
        output_dtypes.assign(output_dtypes.size(), input_dtypes[0]);
        return 0;
      }
      return -1;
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
  // The output buffers are sized for the given shapes: compute only when
  // they are the shapes this operator produces.
  shapes_t expect = output_shapes;
  const size_t size = static_cast<size_t>(param_size);
  if (infer_shapes(op_type, param, size, input_shapes, expect) != 0 || expect != output_shapes) {
    fprintf(stderr, "qycpu: op %d: output shapes do not match, nothing computed\n", op_type);
    return;
  }
  switch (op_type) {
    case CPU_GATHER:
      gather(record<cpu_gather>(param, size), inputs, input_shapes, outputs[0]);
      break;
    case CPU_TOPK:
      topk(record<cpu_topk_param>(param, size), inputs[0], input_shapes[0], outputs);
      break;
    case CPU_EMBEDDING_BAG:
      embedding_bag(record<cpu_embedding_bag_param_t>(param, size), inputs, input_shapes,
                    outputs[0]);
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
    case CPU_WHERE:
    case CPU_MASKED_SELECT:
    case CPU_NMS:
      fprintf(stderr, "qycpu: op %d: values are not computed by this library\n", op_type);
      break;
    default:
      adaptive_pool(op_type == CPU_ADAPTIVE_MAXPOOL, inputs[0], input_shapes[0], outputs[0],
                    output_shapes[0]);
      break;
  }
}

}  // extern "C"
