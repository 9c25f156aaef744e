// A numpy interpreter of a graph: every layer of a small graph becomes one
// Python statement, so a rewrite can be checked by running the graph as it
// was and as it is afterwards on the same seeded random inputs. The
// statements follow the layer records, never the compiler's own inference.
#ifndef QYCOMPILER_GRAPH_INTERPRETER_H_
#define QYCOMPILER_GRAPH_INTERPRETER_H_

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "graph/qycompiler_basics.h"
#include "qycpu_params.h"

namespace qytest {

using qycompiler::Graph;
using qycompiler::GraphEdge;
using qycompiler::GraphNode;

// Writes Python source text for a graph; nothing is run here. interpret_graph emits a function
// that copies its feeds into the dict env, keyed by tensor name, and adds the statements
// interpret_layer writes for each layer. compare_script joins the prelude, two such functions, the
// feeds and the output names into one script. A layer that has no translation becomes a statement
// that ends the script with an error, so it cannot pass unnoticed. Tensor names go between single
// quotes unchanged and must hold no quote or backslash.
inline std::string py_q(const std::string& s) { return "'" + s + "'"; }

// The comma after the last number is valid in a Python list, so no special case is needed: 2 and 3
// give [2,3,], and n = 0 gives [].
inline std::string py_ints(const int32_t* v, int n) {
  std::string s = "[";
  for (int i = 0; i < n; ++i) s += std::to_string(v[i]) + ",";
  return s + "]";
}

// Nine significant digits are enough to read a float32 back bit for bit; 0.1f is written as
// 0.100000001. The np.float32 wrapper keeps the constant in single precision instead of making it
// a Python double.
inline std::string py_float(float f) {
  char num[48];
  snprintf(num, sizeof(num), "np.float32(%.9g)", static_cast<double>(f));
  return num;
}

// The values a producer-less tensor holds, as a numpy expression.
inline std::string py_host_values(const GraphEdge* t) {
  const qycompiler::HostMem& m = t->param.host_mem;
  std::ostringstream os;
  const int n = t->get_elem_num();
  // Only INT32 memory is read as integers; memory of any other type is read as floats.
  const bool is_int = m.data_type() == DTYPE_INT32;
  os << "np.array([";
  // Stops at the element count or at the end of the memory, whichever comes first, taking four
  // bytes per element. With n = 3 and 8 bytes held, two values are written, and the reshape in the
  // text then fails in Python instead of this loop reading past the buffer.
  for (int i = 0; i < n && static_cast<uint64_t>(i) * 4 < m.mem_size(); ++i) {
    if (is_int) {
      os << m.int_data()[i] << ",";
    } else {
      char num[32];
      // A stream prints six significant digits by default, which would change float values, so the
      // number is formatted separately.
      snprintf(num, sizeof(num), "%.9g,", static_cast<double>(m.float_data()[i]));
      os << num;
    }
  }
  os << "], dtype=np." << (is_int ? "int32" : "float32") << ").reshape("
     << py_ints(t->param.shape, t->param.dims) << ")";
  return os.str();
}

// The numpy helpers the statements call.
inline const char* interpreter_prelude() {
  // The text is passed on as it stands, so its indentation is Python's. The raw string ends at the
  // first closing parenthesis followed by a double quote, which is why the Python code uses single
  // quotes. Operation and type codes are dictionary keys here, so a code that is not listed stops
  // the script with a KeyError. torch is imported inside the helpers that need it; graphs without
  // those layers need only numpy.
  return R"(import sys
import numpy as np
np.seterr(all='ignore')
def binop(a, b, op, inversed):
    if inversed:
        a, b = b, a
    f = {0: np.add, 1: np.subtract, 2: np.multiply, 3: np.divide, 4: np.maximum,
         10000: np.minimum, 10008: np.mod, 10009: np.floor_divide}[op]
    r = f(a, b)
    return r.astype(np.result_type(a, b)) if isinstance(r, np.ndarray) else r
def const_of(x, b):
    # Integer data meets the constant truncated toward zero.
    return x.dtype.type(np.trunc(b)) if np.issubdtype(x.dtype, np.integer) else b
def relu(x, upper):
    y = np.maximum(x, x.dtype.type(0))
    return np.minimum(y, x.dtype.type(upper)) if upper > 0 else y
def reshape(x, target):
    t = [x.shape[i] if v == 0 else int(v) for i, v in enumerate(target)]
    return x.reshape(t)
def expand(x, axis, n):
    for _ in range(n):
        x = np.expand_dims(x, axis)
    return x
def strided(x, begin, end, stride, bmask, emask, shrink):
    idx = []
    for i in range(len(begin)):
        b = None if (bmask >> i) & 1 else int(begin[i])
        e = None if (emask >> i) & 1 else int(end[i])
        if (shrink >> i) & 1:
            idx.append(b)
        else:
            idx.append(slice(b, e, int(stride[i])))
    return x[tuple(idx)]
def active(x, t, c):
    d = x.astype(np.float64)
    c0, c1, c2 = (float(v) for v in c[:3])
    if t == 18:
        f = x.astype(np.float32)
        return np.minimum(np.maximum(f + np.float32(c0), np.float32(0)), np.float32(c2)) * f / np.float32(c1)
    y = {0: lambda: np.tanh(d),
         1: lambda: 1 / (1 + np.exp(-d)),
         2: lambda: np.maximum(d, 0),
         3: lambda: np.exp(d),
         9: lambda: np.log(d),
         16: lambda: np.where(d > 8, d, d * (1 - 2 / (1 + (1 + np.exp(d)) ** 2))),
         17: lambda: d / (1 + np.exp(-d)),
         19: lambda: d / (1 + np.exp(-d)),
         6: lambda: d * d,
         33: lambda: np.where(c0 * d > c1, d, np.log(1 + np.exp(c0 * d)) / c0)}[t]()
    # Double-precision data stay double, so a formula can be checked exactly.
    return y if x.dtype == np.float64 else y.astype(np.float32)
def prelu(x, slope):
    s = slope if np.ndim(slope) == 0 else np.asarray(slope).reshape([1, -1] + [1] * (x.ndim - 2))
    return np.where(x >= 0, x, x * s).astype(x.dtype)
def softmax(x, begin, end, log, scale):
    if np.issubdtype(x.dtype, np.integer):
        x = x.astype(np.float32) * np.float32(scale)
    axes = tuple(range(begin, end + 1))
    e = np.exp(x - np.max(x, axis=axes, keepdims=True))
    y = e / np.sum(e, axis=axes, keepdims=True)
    return np.log(y) if log else y
def nearest(x, oh, ow):
    rows = np.arange(oh) * x.shape[2] // oh
    cols = np.arange(ow) * x.shape[3] // ow
    return x[:, :, rows][:, :, :, cols]
def split(x, sizes, axis):
    # One entry is a count of equal parts; more are the parts' sizes.
    if len(sizes) == 1:
        return np.split(x, int(sizes[0]), axis)
    return np.split(x, np.cumsum(sizes)[:-1], axis)
def pad(x, amounts, value):
    a = np.asarray(amounts).reshape(-1, 2)
    return np.pad(x, a, constant_values=value)
def reduce_full(x, method, axes, keep):
    f = {0: np.mean, 1: np.sum, 2: np.max}[method]
    return f(x, axis=axes, keepdims=keep).astype(x.dtype)
def masked(x, mask):
    return x[np.broadcast_to(mask != 0, x.shape)]
def roi_align(x, rois, p):
    # p: pooled height and width, spatial scale, sampling ratio, aligned.
    import torch, torchvision
    y = torchvision.ops.roi_align(torch.from_numpy(np.ascontiguousarray(x, np.float32)),
                                  torch.from_numpy(np.ascontiguousarray(rois, np.float32)),
                                  (int(p[0]), int(p[1])), float(p[2]), int(p[3]), bool(p[4]))
    return y.numpy()
def distribute(rois, p):
    # p: canonical scale and level, max and min level, legacy plus one. One
    # output per level, then the index that restores the input order.
    scale, canon, top, low, plus = p
    off = np.float32(1 if plus else 0)
    r = rois.astype(np.float32)
    area = np.maximum((r[:, 3] - r[:, 1] + off) * (r[:, 4] - r[:, 2] + off), np.float32(0))
    lv = np.floor(np.float32(canon) + np.log2(np.sqrt(area) / np.float32(scale) + np.float32(1e-6)))
    lv = np.clip(lv, low, top).astype(np.int64)
    outs, order = [], []
    for level in range(low, top + 1):
        pick = np.nonzero(lv == level)[0]
        outs.append(rois[pick])
        order.extend(pick.tolist())
    restore = np.zeros(len(order), np.int32)
    restore[np.asarray(order, np.int64)] = np.arange(len(order), dtype=np.int32)
    return outs + [restore]
def fpn_roi_align(rois, maps, p, aligns):
    levels = distribute(rois, p)
    parts = [roi_align(m, r, a) for m, r, a in zip(maps, levels[:4], aligns)]
    return [np.concatenate(parts, 0), levels[4]]
def affine_grid(theta, p):
    # p: align corners, batch, height, width.
    import torch
    g = torch.nn.functional.affine_grid(torch.from_numpy(theta.astype(np.float32)),
                                        [int(p[1]), 1, int(p[2]), int(p[3])], bool(p[0]))
    return g.numpy()
def grid_sample(x, grid, p):
    # p: interpolation (0 bilinear, 1 nearest), padding (0 zeros, 1 border,
    # 2 reflection), align corners.
    import torch
    y = torch.nn.functional.grid_sample(torch.from_numpy(x.astype(np.float32)),
                                        torch.from_numpy(grid.astype(np.float32)),
                                        ['bilinear', 'nearest'][p[0]],
                                        ['zeros', 'border', 'reflection'][p[1]], bool(p[2]))
    return y.numpy()
def resize(x, p):
    # p: align corners, half-pixel centres, nearest, input NHWC, output NHWC,
    # output height and width.
    align, half, near, in_nhwc, out_nhwc, oh, ow = (int(v) for v in p)
    if in_nhwc:
        x = x.transpose(0, 3, 1, 2)
    def source(o, i):
        d = np.arange(o, dtype=np.float64)
        if align and o > 1:
            return d * (i - 1) / (o - 1)
        return (d + 0.5) * i / o - 0.5 if half else d * i / o
    def taps(o, i):
        s = source(o, i)
        if near:
            k = np.clip(np.round(s) if align else np.floor(s + (0.5 if half else 0)), 0, i - 1)
            return k.astype(np.int64), k.astype(np.int64), np.zeros(o)
        s = np.clip(s, 0, i - 1)
        lo = np.floor(s).astype(np.int64)
        return lo, np.minimum(lo + 1, i - 1), s - lo
    y0, y1, fy = taps(oh, x.shape[2])
    x0, x1, fx = taps(ow, x.shape[3])
    rows = x[:, :, y0] * (1 - fy)[:, None] + x[:, :, y1] * fy[:, None]
    y = (rows[:, :, :, x0] * (1 - fx) + rows[:, :, :, x1] * fx).astype(np.float32)
    return y.transpose(0, 2, 3, 1) if out_nhwc else y
def conv(x, w, b, oc, g):
    # g: groups, kh, kw, dh, dw, pads (h, h after, w, w after), strides.
    import torch
    groups, kh, kw, dh, dw, ph, pha, pw, pwa, sh, sw = (int(v) for v in g)
    t = torch.from_numpy(np.pad(x.astype(np.float64), ((0, 0), (0, 0), (ph, pha), (pw, pwa))))
    wt = torch.from_numpy(np.asarray(w, np.float64).reshape(oc, -1, kh, kw))
    bt = None if b is None else torch.from_numpy(np.asarray(b, np.float64).reshape(-1))
    y = torch.nn.functional.conv2d(t, wt, bt, (sh, sw), 0, (dh, dw), groups)
    return y.numpy().astype(np.float32)
def depth2space(x, b, in_nchw, inversed, out_nchw, crd):
    # Column-row-depth order only (the block index is the outer channel part).
    if crd:
        raise SystemExit('no interpretation of the CRD order')
    bh, bw = b
    if not in_nchw:
        x = x.transpose(0, 3, 1, 2)
    n, c, h, w = x.shape
    if inversed:
        y = x.reshape(n, c, h // bh, bh, w // bw, bw).transpose(0, 3, 5, 1, 2, 4)
        y = y.reshape(n, c * bh * bw, h // bh, w // bw)
    else:
        y = x.reshape(n, bh, bw, c // (bh * bw), h, w).transpose(0, 3, 4, 1, 5, 2)
        y = y.reshape(n, c // (bh * bw), h * bh, w * bw)
    return y if out_nchw else y.transpose(0, 2, 3, 1)
def adaptive_pool(x, size, is_max):
    import torch
    n = x.ndim - 2
    f = getattr(torch.nn.functional, 'adaptive_%s_pool%dd' % ('max' if is_max else 'avg', n))
    return f(torch.from_numpy(x.astype(np.float32)), [int(v) for v in size[:n]]).numpy()
# Integer requantisation in 64-bit steps: the record's rounding code goes
# through the kernels' table, then the shift rounds like the chip's.
KERNEL_ROUND = {0: 1, 1: 5, 2: 6, 3: 0, 6: 2, 8: 4, 9: 3}
def rshift_round(v, k, mode):
    if k == 0:
        return v
    s = min(k, 63)
    q = v >> s
    r = v & ((1 << s) - 1)
    h = 1 << (s - 1)
    up = {0: (r > h) | ((r == h) & (q % 2 == 1)), 1: ((v >= 0) & (r >= h)) | ((v < 0) & (r > h)),
          2: (v < 0) & (r != 0), 3: np.zeros_like(v, bool), 4: r != 0, 5: r >= h,
          6: r > h}.get(mode, np.zeros_like(v, bool))
    return q + up.astype(np.int64)
def requant(x, mode, m, s, o, code, out):
    x = np.asarray(x).astype(np.int64)
    rm = KERNEL_ROUND.get(code, 0)
    high = lambda v: np.clip(rshift_round(v * m, 31, 5), -2**31, 2**31 - 1)
    if mode == 0:
        if s > 0:
            x = ((x << s) & 0xFFFFFFFF).astype(np.uint32).astype(np.int32).astype(np.int64)
        x = high(x)
        if s < 0:
            x = rshift_round(x, -s, rm)
    elif mode == 1:
        x = rshift_round(high(x), -s, rm)
    else:
        x = x * m
        x = x << s if s >= 0 else rshift_round(x, -s, rm)
    info = np.iinfo(out)
    return np.clip(x + o, info.min, info.max).astype(out)
)";
}

// The numbers of a host record as a Python list.
inline std::string py_roi_align(const cpu_pytorch_roi_align_param& p) {
  // The helper reads these by position, p[0] to p[4], so the order here and the indexing in
  // roi_align must change together.
  return "[" + std::to_string(p.pooled_height) + ", " + std::to_string(p.pooled_width) + ", " +
         py_float(p.spatial_scale) + ", " + std::to_string(p.sampling_ratio) + ", " +
         std::to_string(p.aligned) + "]";
}
inline std::string py_distribute(const cpu_distribute_fpn_proposals_param& p) {
  // The maximum level comes before the minimum, as distribute unpacks them. With scale 224 and
  // canonical level 4, a box of side 112 lands on floor(4 + log2(0.5 + 1e-6)) = 3, and the result
  // is then clipped to the two levels.
  return "[" + std::to_string(p.roi_canonical_scale) + ", " +
         std::to_string(p.roi_canonical_level) + ", " + std::to_string(p.roi_max_level) + ", " +
         std::to_string(p.roi_min_level) + ", " + std::to_string(p.legacy_plus_one) + "]";
}
inline std::string py_generator(const cpu_affine_grid_generator_param& p) {
  // There is no channel count in the list; affine_grid puts in 1, since the grid does not depend
  // on it.
  return "[" + std::to_string(p.align_corners) + ", " + std::to_string(p.batch) + ", " +
         std::to_string(p.height) + ", " + std::to_string(p.width) + "]";
}
inline std::string py_sampler(const cpu_grid_sampler_param& p) {
  // The first two numbers index lists of mode names in grid_sample, so they must stay within 0 to
  // 1 and 0 to 2.
  return "[" + std::to_string(p.interpolation_mode) + ", " + std::to_string(p.padding_mode) + ", " +
         std::to_string(p.align_corners) + "]";
}

// The host operators the rewrite rules fuse or unfold, fused kinds as the
// compositions of their parts; false for other kinds.
inline bool interpret_host_layer(std::ostream& py, const GraphNode* l, const std::string& ind) {
  using namespace qycompiler;
  const auto& ins = l->ins;
  // at() throws when the layer has fewer inputs than the statement wants, so a malformed layer
  // stops the generation instead of reading past the list.
  auto in = [&ins](size_t i) { return "env[" + py_q(ins.at(i)->name) + "]"; };
  auto out = [l](size_t i) { return "env[" + py_q(l->outs.at(i)->name) + "]"; };
  // The cast to int lets the plain number 55 stand as a case label beside the enumerators.
  switch (static_cast<int>(l->cpu_type())) {
    case CPU_WHERE:
      py << ind << out(0) << " = np.argwhere(" << in(0) << ").astype(np.int32)\n";
      return true;
    case CPU_WHERE_SQUEEZE_GATHER: {
      const cpu_where_squeeze_gather* p = l->cpu_param<cpu_where_squeeze_gather>(nullptr);
      // The last input is the mask and the n before it are data, so three inputs mean two gathers.
      // The mask is evaluated once: 0, 1, 1 makes picked [1, 2], and output k takes those entries
      // of input k along axes[k].
      const size_t n = ins.size() - 1;
      py << ind << "picked = np.nonzero(" << in(n) << ")[0]\n";
      for (size_t k = 0; k < n; ++k) {
        py << ind << out(k) << " = np.take(" << in(k) << ", picked, axis=" << p->axes[k] << ")\n";
      }
      return true;
    }
    case CPU_PYTORCH_ROI_ALIGN:
      py << ind << out(0) << " = roi_align(" << in(0) << ", " << in(1) << ", "
         << py_roi_align(*l->cpu_param<cpu_pytorch_roi_align_param>(nullptr)) << ")\n";
      return true;
    case CPU_DISTRIBUTE_FPN_PROPOSALS:
      py << ind << "parts = distribute(" << in(0) << ", "
         << py_distribute(*l->cpu_param<cpu_distribute_fpn_proposals_param>(nullptr)) << ")\n";
      // distribute returns one array per level and then the restore index, so the outputs must be
      // listed in that order. Levels 2 to 5 give five parts, with the index in parts[4].
      for (size_t k = 0; k < l->outs.size(); ++k) py << ind << out(k) << " = parts[" << k << "]\n";
      return true;
    case CPU_DISTRIBUTE_FPN_PROPOSALS_ROI_ALIGN_CONCAT: {
      const auto* p = l->cpu_param<cpu_distribute_fpn_proposals_roi_align_concat_param>(nullptr);
      // The four feature maps are the last four inputs, and input 0 holds the boxes. The helper
      // takes levels[:4] as boxes and levels[4] as the restore index, so the level range has to
      // span exactly four levels, such as 2 to 5.
      const size_t maps = ins.size() - 4;
      py << ind << "parts = fpn_roi_align(" << in(0) << ", [" << in(maps) << ", " << in(maps + 1)
         << ", " << in(maps + 2) << ", " << in(maps + 3) << "], " << py_distribute(p->distribute)
         << ", [";
      for (const cpu_pytorch_roi_align_param& a : p->roi_align) py << py_roi_align(a) << ", ";
      py << "])\n" << ind << out(0) << " = parts[0]\n" << ind << out(1) << " = parts[1]\n";
      return true;
    }
    case CPU_AFFINE_GRID_GENERATOR:
      py << ind << out(0) << " = affine_grid(" << in(0) << ", "
         << py_generator(*l->cpu_param<cpu_affine_grid_generator_param>(nullptr)) << ")\n";
      return true;
    case CPU_GRID_SAMPLER:
      py << ind << out(0) << " = grid_sample(" << in(0) << ", " << in(1) << ", "
         << py_sampler(*l->cpu_param<cpu_grid_sampler_param>(nullptr)) << ")\n";
      return true;
    case CPU_AFFINE_GRID_SAMPLER: {
      // Input 0 makes the grid and input 2 is the image sampled with it; input 1 is not read by
      // this statement. Nesting the two calls gives the same text as the separate generator and
      // sampler layers would.
      const cpu_affine_grid_sampler_param* p = l->cpu_param<cpu_affine_grid_sampler_param>(nullptr);
      py << ind << out(0) << " = grid_sample(" << in(2) << ", affine_grid(" << in(0) << ", "
         << py_generator(p->generator) << "), " << py_sampler(p->sampler) << ")\n";
      return true;
    }
    case CPU_RESIZE_INTERPOLATION: {
      const auto* p = l->cpu_param<cpu_resize_interpolation_param>(nullptr);
      // The record is read as seven int32 values in a row, and resize unpacks them by position.
      // Adding or moving a field among the first seven in the record would silently change their
      // meaning here.
      py << ind << out(0) << " = resize(" << in(0) << ", "
         << py_ints(reinterpret_cast<const int32_t*>(p), 7) << ")\n";
      return true;
    }
    case CPU_ADAPTIVE_AVGPOOL:
    case CPU_ADAPTIVE_MAXPOOL:
    case 55:
      // Three sizes are passed whatever the rank, and the helper uses the first ndim - 2 of them,
      // so a 4-D input takes two. Only CPU_ADAPTIVE_MAXPOOL selects the maximum; the other two
      // labels average.
      py << ind << out(0) << " = adaptive_pool(" << in(0) << ", "
         << py_ints(l->cpu_param<cpu_adaptive_pool_param_t>(nullptr)->output_size, 3) << ", "
         << (l->is(CPU_ADAPTIVE_MAXPOOL) ? "True" : "False") << ")\n";
      return true;
    default:
      // Nothing has been written at this point, so the caller can put its own error statement in
      // place.
      return false;
  }
}

// The statements of one layer, each line starting with `ind`, reading and
// writing the dict `env`.
inline void interpret_layer(std::ostream& py, const GraphNode* l, const std::string& ind) {
  using namespace qycompiler;
  const auto& ins = l->ins;
  const auto& outs = l->outs;
  const layer_param_u_t& u = l->param.layer_param_u;
  auto in = [&ins](size_t i) { return "env[" + py_q(ins.at(i)->name) + "]"; };
  // A layer without outputs assigns to the throwaway name _, which keeps the final statement valid
  // Python.
  const std::string out = outs.empty() ? "_" : "env[" + py_q(outs[0]->name) + "]";
  // Cases that fill e and break share the tail of this function, which adds a fused ReLU and the
  // assignment. Cases that return have written complete statements and skip both.
  std::string e;
  switch (l->get_type()) {
    case QYNET_CONST_BINARY:
      // const_of matches the constant to the data: 2.7 becomes 2 and -2.7 becomes -2 for integer
      // input, while float input keeps the value. The inversed flag swaps the operands, so a
      // subtraction yields constant minus input.
      e = "binop(" + in(0) + ", const_of(" + in(0) + ", " +
          py_float(u.const_binary_param.b_value) + "), " +
          std::to_string(u.const_binary_param.binary_op) + ", " +
          std::to_string(u.const_binary_param.inversed) + ")";
      break;
    case QYNET_ELTWISE_BINARY:
    case QYNET_BROADCAST_BINARY:
      // Both kinds read the operation from eltwise_binary_param. The closing 0 means the operands
      // are not swapped, and numpy's own broadcasting covers inputs of different shapes.
      e = "binop(" + in(0) + ", " + in(1) + ", " +
          std::to_string(u.eltwise_binary_param.binary_op) + ", 0)";
      break;
    case QYNET_ELTWISE: {
      const eltwise_layer_param& p = u.eltwise_param;
      std::string terms;
      // Coefficients apply only to the sum, op_code 1; with coefficients 1 and -1 the two inputs
      // are subtracted. np.stack needs equal shapes, so this kind does not broadcast.
      for (size_t i = 0; i < ins.size(); ++i) {
        terms +=
            (p.op_code == 1 ? py_float(p.bottom_coeff[i]) + " * " : std::string()) + in(i) + ", ";
      }
      e = std::string(p.op_code == 0   ? "np.prod"
                      : p.op_code == 1 ? "np.sum"
                                       : "np.max") +
          "(np.stack([" + terms + "]), axis=0)";
      break;
    }
    case QYNET_SCALE:
      e = in(0) + " * " + in(1) + (ins.size() > 2 ? " + " + in(2) : "");
      break;
    case QYNET_BIASADD:
      e = in(0) + " + " + in(1);
      break;
    case QYNET_RELU:
      // An upper limit of zero or less means no limit: 6 clamps to the range 0 to 6, while -1 only
      // removes negative values.
      e = "relu(" + in(0) + ", " + std::to_string(l->param.relu_upper_limit) + ")";
      break;
    case QYNET_ACTIVE: {
      // All coefficients are passed, but the helper uses the first three and needs at least that
      // many. For type 18 with coefficients 3, 6, 6 and x = 1, the result is min(max(1 + 3, 0), 6)
      // * 1 / 6, about 0.667.
      const active_layer_param& a = u.active_param;
      std::string c = "[";
      for (float v : a.coeffs) c += py_float(v) + ",";
      e = "active(" + in(0) + ", " + std::to_string(a.active_type) + ", " + c + "])";
      break;
    }
    case QYNET_PRELU:
      // The second input is looked up only when the slope is not shared, because a shared-slope
      // layer may have just one input. Separate slopes are shaped to [1, -1, 1, 1] for 4-D data,
      // so they line up with the channel axis.
      e = "prelu(" + in(0) + ", " +
          (u.prelu_param.channel_shared ? py_float(u.prelu_param.shared_slope) : in(1)) + ")";
      break;
    case QYNET_SOFTMAX: {
      const softmax_layer_param& p = u.softmax_param;
      // Both axes are included: begin 1 and end 2 normalise over axes 1 and 2 together. Integer
      // input is first multiplied by scale_val; float input ignores it.
      e = "softmax(" + in(0) + ", " + std::to_string(p.begin_axis) + ", " +
          std::to_string(p.end_axis) + ", " + std::to_string(p.log) + ", " +
          py_float(p.scale_val) + ")";
      break;
    }
    case QYNET_BINARY_SHIFT: {
      const binary_shift_layer_param& p = u.binary_shift_param;
      // A constant operand is given the input's own type, so numpy does not widen the result
      // because of it.
      e = "binop(" + in(0) + ", " +
          (p.b_is_const ? in(0) + ".dtype.type(" + std::to_string(p.b_const_val) + ")" : in(1)) +
          ", " + std::to_string(p.binary_op) + ", " + std::to_string(p.inversed) + ")";
      break;
    }
    case QYNET_DTYPE_CONVERT: {
      // Integer targets keep their width; every other target computes in FP32.
      static const char* kNp[] = {"float32", "float32", "int8",   "uint8", "int16",
                                  "uint16",  "int32",   "uint32", "float32"};
      // The code indexes the table directly, so the table must keep the order of the type codes: 2
      // gives int8 and 6 gives int32. A code outside 0 to 8 falls back to float32.
      const int o = u.dtype_convert_param.dtype_o;
      e = in(0) + ".astype(np." + (o >= 0 && o <= 8 ? kNp[o] : "float32") + ")";
      break;
    }
    case QYNET_COEFF_LAYER:
      // Each output carries its own values, so they are written as literals and no input is read.
      for (const GraphEdge* o : outs)
        py << ind << "env[" << py_q(o->name) << "] = " << py_host_values(o) << "\n";
      return;
    case QYNET_COEFF2NEURON:
    case QYNET_OUTPUT:
    case QYNET_SHAPE_CONST:
    case QYNET_IDENTITY:
    case QYNET_HOST2DEVICE:
      // These kinds leave the values alone, so the output name is bound to the same array. That
      // works because the generated statements make new arrays and do not write into existing
      // ones.
      e = in(0);
      break;
    case QYNET_RESHAPE:
      // A target held in the record may use 0 to keep the input's dimension and -1 to let numpy
      // work one out: shape (2, 3, 4) with [0, -1] becomes (2, 12). A target from a second input
      // goes straight to numpy, without the rule for 0.
      e = ins.size() > 1
              ? in(0) + ".reshape(" + in(1) + ")"
              : "reshape(" + in(0) + ", " +
                    py_ints(u.reshape_param.new_shape, u.reshape_param.new_shape_size) + ")";
      break;
    case QYNET_SHAPE_ASSIGN:
    case QYNET_SHAPE_RESHAPE:
      e = in(0) + ".reshape(" + in(1) + ")";
      break;
    case QYNET_TRANSPOSE:
      // The record has eight order slots while numpy wants exactly one per axis. The list is cut
      // in Python, where the rank of the array is known.
      e = "np.transpose(" + in(0) + ", " +
          (ins.size() > 1 ? in(1)
                          : py_ints(u.transpose_param.order, 8) + "[:" + in(0) + ".ndim]") +
          ")";
      break;
    case QYNET_SQUEEZE_DIM:
      e = "np.squeeze(" + in(0) + ", tuple(" +
          py_ints(u.squeeze_dim_param.axis_list, u.squeeze_dim_param.axis_num) + "))";
      break;
    case QYNET_EXPAND_DIM:
    case QYNET_SHAPE_EXPAND_NDIMS:
      // The new axes all go in at the same position: shape (3, 4) with axis 1 and ndims 2 becomes
      // (3, 1, 1, 4).
      e = "expand(" + in(0) + ", " + std::to_string(u.expand_dim_param.axis) + ", " +
          std::to_string(u.expand_dim_param.ndims) + ")";
      break;
    case QYNET_SHAPE_REF:
      // A shape is a tuple of Python ints, so the type is given explicitly to get the int32 that
      // the other shape statements work with.
      e = "np.array(" + in(0) + ".shape, dtype=np.int32)";
      break;
    case QYNET_SHAPE_REORDER:
      // The order list is used as an index, so it may also pick fewer entries: shape [2, 3, 4]
      // with order [2, 0] gives [4, 2].
      e = in(0) + "[" + py_ints(u.shape_reorder_param.order, u.shape_reorder_param.order_num) +
          "]";
      break;
    case QYNET_SHAPE_SLICE:
    case QYNET_STRIDESLICE: {
      const stride_slice_layer_param& s = u.stride_slice_param;
      const int n = s.shape_size;
      // Four inputs mean that begin, end and stride come from tensors; otherwise the record's
      // arrays supply the first shape_size entries. The masks work by bit: for begin [1, 0] and
      // end [3, 6], a begin_mask of 1 drops the start on axis 0 and takes rows 0 to 2. A bit in
      // the shrink mask selects the single begin index and removes that axis.
      const bool dyn = ins.size() == 4;
      e = "strided(" + in(0) + ", " + (dyn ? in(1) : py_ints(s.begin_index, n)) + ", " +
          (dyn ? in(2) : py_ints(s.end_index, n)) + ", " + (dyn ? in(3) : py_ints(s.stride, n)) +
          ", " + std::to_string(s.begin_mask) + ", " + std::to_string(s.end_mask) + ", " +
          std::to_string(s.shrink_axis_mask) + ")";
      break;
    }
    case QYNET_SHAPE_RANGE:
      // The inputs are start, step and stop, while np.arange wants the stop second, hence the
      // order 0, 2, 1. Inputs 0, 2 and 6 give [0, 2, 4]. np.ravel accepts both scalars and
      // one-element arrays.
      e = "np.arange(*[int(np.ravel(v)[0]) for v in (" + in(0) + ", " + in(2) + ", " + in(1) +
          ")]).astype(np.int32)";
      break;
    case QYNET_SHAPE_PACK: {
      std::string parts;
      for (size_t i = 0; i < ins.size(); ++i) parts += in(i) + ", ";
      // np.concatenate refuses zero-dimensional arrays, so every packed piece must have at least
      // one axis.
      e = "np.concatenate([" + parts + "])";
      break;
    }
    // The record's pairs are read as one flat run of eight numbers, enough for four axes, and cut
    // to two per axis of the input. The helper turns them back into (before, after) pairs.
    case QYNET_PAD:
      // Without a paddings input the record's pairs hold the amounts.
      e = "pad(" + in(0) + ", " +
          (ins.size() > 1 ? in(1)
                          : py_ints(&u.pad_param.paddings[0][0], 8) + "[:2 * " + in(0) + ".ndim]") +
          ", " + py_float(u.pad_param.pad_val) + ")";
      break;
    case QYNET_CONCAT: {
      std::string parts;
      for (size_t i = 0; i < ins.size(); ++i) parts += in(i) + ", ";
      e = "np.concatenate([" + parts + "], " + std::to_string(u.concat_param.concat_axis) + ")";
      break;
    }
    case QYNET_CONSTANT_FILL: {
      const constant_fill_layer_param& p = u.constant_fill_param;
      float v;
      // The field holds raw bits, so they are copied into a float and not converted: 0x3F800000
      // becomes 1.0. An INT32 fill reads the same bits as a signed integer. Input 0 is the target
      // shape, not data.
      std::memcpy(&v, &p.value, 4);
      e = "np.full(" + in(0) + ", " +
          (p.dtype == DTYPE_INT32
               ? "np.int32(" + std::to_string(static_cast<int32_t>(p.value)) + ")"
               : py_float(v)) +
          ")";
      break;
    }
    case QYNET_TILE: {
      const tile_layer_param& p = u.tile_param;
      // Fixed repeat counts fill eight slots and are cut to the rank of the input; otherwise the
      // counts come from input 1.
      e = "np.tile(" + in(0) + ", " +
          (p.coeff_is_fixed ? py_ints(p.tile_coeff, 8) + "[:" + in(0) + ".ndim]" : in(1)) + ")";
      break;
    }
    case QYNET_BROADCAST_LIKE:
      e = "np.broadcast_to(" + in(0) + ", " + in(1) + ".shape)";
      break;
    case QYNET_SELECT: {
      const select_layer_param& p = u.select_param;
      // Operands that are not constant take the inputs after the condition in turn. If s0 is
      // constant, s1 is input 1, otherwise input 2, so the two lines below must stay in this
      // order.
      size_t next = 1;
      const std::string a = p.s0_is_const ? py_float(p.s0_value) : in(next++);
      const std::string b = p.s1_is_const ? py_float(p.s1_value) : in(next++);
      e = "np.where(" + in(0) + " != 0, " + a + ", " + b + ").astype(np.float32)";
      break;
    }
    case QYNET_INTERP:
      // The record's target size is given by the inferred output.
      e = "nearest(" + in(0) + ", " + std::to_string(outs[0]->param.shape[2]) + ", " +
          std::to_string(outs[0]->param.shape[3]) + ")";
      // Only mode 5 is translated. For any other mode the tail writes None and then the raise on
      // the same line. In the nearest helper, going from 2 rows to 4 picks source rows 0, 0, 1, 1.
      if (u.interp_param.platform_sp != 5) e = "None; raise SystemExit('interp mode')";
      break;
    case QYNET_CPU:
      if (l->is(CPU_GATHER)) {
        e = "np.take(" + in(0) + ", " + in(1) +
            ", axis=" + std::to_string(l->cpu_param<cpu_gather>(nullptr)->axis) + ")";
        break;
      }
      // The helper has already written whole statements when it returns true, so this returns
      // before the tail. A false result falls through to the line that ends the script.
      if (interpret_host_layer(py, l, ind)) return;
      py << ind << "raise SystemExit('no interpretation of this host layer')\n";
      return;
    case QYNET_WHERE:
      e = "np.argwhere(" + in(0) + ").astype(np.int32)";
      break;
    case QYNET_MASKED_SELECT:
      // The mask is broadcast to the data's shape first, and the kept values come out as one flat
      // array in row-major order.
      e = "masked(" + in(0) + ", " + in(1) + ")";
      break;
    case QYNET_MULTI_MASKED_SELECT: {
      // The mask follows the n data inputs, so with multi_num 2 it is input 2. All outputs are
      // filtered by that same mask.
      const int n = u.multi_masked_select_param.multi_num;
      for (int k = 0; k < n; ++k) {
        py << ind << "env[" << py_q(outs.at(k)->name) << "] = masked(" << in(k) << ", " << in(n)
           << ")\n";
      }
      return;
    }
    case QYNET_UPSAMPLE:
      // The two repeats act on axes 2 and 3, so size 2 turns (1, 3, 2, 2) into (1, 3, 4, 4).
      e = in(0) + ".repeat(" + std::to_string(u.upsample_param.size) + ", 2).repeat(" +
          std::to_string(u.upsample_param.size) + ", 3)";
      break;
    case QYNET_SPLIT_TF: {
      const split_tf_layer_param_t& s = u.split_tf_layer_param;
      // The record's or input 1's list means two things. A single 3 makes three equal parts, while
      // sizes 2, 3, 1 are summed to cuts at 2 and 5. The parts are named first because several
      // outputs read them.
      py << ind << "parts = split(" << in(0) << ", "
         << (ins.size() > 1 ? in(1) : py_ints(s.split_size, s.split_num)) << ", " << s.axis
         << ")\n";
      for (size_t k = 0; k < outs.size(); ++k)
        py << ind << "env[" << py_q(outs[k]->name) << "] = parts[" << k << "]\n";
      return;
    }
    case QYNET_REDUCE_FULL: {
      const reduce_full_layer_param& r = u.reduce_full_param;
      // The helper knows mean, sum and max as 0, 1 and 2; any other method ends the script with
      // its number in the message.
      if (r.reduce_method < 0 || r.reduce_method > 2) {
        py << ind << "raise SystemExit('no interpretation of reduce method " << r.reduce_method
           << "')\n";
        return;
      }
      // No listed axes means None, which reduces over all of them. The result goes back to the
      // input's type, so an int32 mean of 1 and 2 is 1.
      e = "reduce_full(" + in(0) + ", " + std::to_string(r.reduce_method) + ", " +
          (r.axis_num > 0 ? "tuple(" + py_ints(r.axis_list, r.axis_num) + ")" : "None") + ", " +
          (r.keep_dims ? "True" : "False") + ")";
      break;
    }
    case QYNET_BATCH_MATMUL: {
      const batch_matmul_layer_param& p = u.batch_matmul_param;
      // Transposing swaps the last two axes only. It is applied after h_out, once the matrix axes
      // are in last place.
      auto side = [](const std::string& x, bool trans) {
        return trans ? "np.swapaxes(" + x + ", -1, -2)" : x;
      };
      // With the h axis as a batch axis it moves next to the batch first.
      auto h_out = [&p](const std::string& x) {
        // Used on both operands and again on the product. Operands (2, 5, 3, 4) and (2, 4, 3, 6)
        // become (2, 3, 5, 4) and (2, 3, 4, 6); their product (2, 3, 5, 6) is swapped back to (2,
        // 5, 3, 6).
        return p.hdim_is_batch ? "np.swapaxes(" + x + ", 1, 2)" : x;
      };
      // 8-bit operands multiply exactly; an 8-bit output carries the
      // requantisation folded into the record.
      const bool int8 = ins[0]->is(DTYPE_INT8) || ins[0]->is(DTYPE_UINT8);
      // Without the wider type numpy would multiply in 8 bits and wrap: 127 * 127 = 16129 does not
      // fit in int8.
      const std::string cast = int8 ? ".astype(np.int64)" : "";
      e = h_out("np.matmul(" + side(h_out(in(0) + cast), p.L_trans) + ", " +
                side(h_out(in(1) + cast), p.R_trans) + ")");
      if (int8 && (p.has_bias || ins.size() > 2)) {
        py << ind << "raise SystemExit('no interpretation of a batch matmul with bias or zero point')\n";
        return;
      }
      if (int8 && (outs[0]->is(DTYPE_INT8) || outs[0]->is(DTYPE_UINT8))) {
        // In the argument order of requant, reserved_i32 is the multiplier, shift_val the shift,
        // offset_val the offset and reserved_tail the rounding code. The field names do not show
        // this, so keep the order when editing.
        e = "requant(" + e + ", " + std::to_string(p.requant_mode) + ", " +
            std::to_string(p.reserved_i32) + ", " + std::to_string(p.shift_val) + ", " +
            std::to_string(p.offset_val) + ", " + std::to_string(p.reserved_tail) + ", np." +
            (outs[0]->is(DTYPE_INT8) ? "int8" : "uint8") + ")";
      } else if (int8) {
        e = "(" + e + ").astype(np.int32)";
      }
      break;
    }
    case QYNET_ARG: {
      const arg_layer_param& a = u.arg_param;
      // Method 0 picks the maximum and any other value the minimum. The reduced axis is put back
      // with size 1, so (2, 5) over axis 1 gives (2, 1), the same shape as the optional second
      // output with the values.
      py << ind << "picked = np." << (a.method == 0 ? "argmax" : "argmin") << "(" << in(0)
         << ", " << a.axis << ")\n";
      py << ind << out << " = np.expand_dims(picked, " << a.axis << ").astype(np.int32)\n";
      if (outs.size() > 1) {
        py << ind << "env[" << py_q(outs[1]->name) << "] = np."
           << (a.method == 0 ? "max" : "min") << "(" << in(0) << ", " << a.axis
           << ", keepdims=True)\n";
      }
      return;
    }
    case QYNET_EXPAND: {
      const expand_layer_param& p = u.expand_param;
      // np.broadcast_to does not accept -1, so the record's output shape has to hold real sizes.
      e = "np.broadcast_to(" + in(0) + ", " + py_ints(p.output_shape, p.output_dim) + ")";
      break;
    }
    case QYNET_INDEX_SELECT:
      e = "np.take(" + in(0) + ", " + in(1) + ", " + std::to_string(u.index_select_param.dim) +
          ")";
      break;
    case QYNET_CONV: {
      // The weights are held one row per output channel, whatever the
      // (input, output, kh, kw) shape says.
      const conv_layer_param& c = u.conv_param;
      // Axis 1 of the weight shape is the output channel count, and the helper regroups the data
      // by it: (3, 8, 3, 3) is read as (8, 3, 3, 3). The eleven geometry numbers are unpacked by
      // position. Padding is done with np.pad since the two sides of an axis may differ, and the
      // sum runs in double precision before the cast to float32.
      const GraphEdge* w = ins.at(1);
      e = "conv(" + in(0) + ", " + in(1) + ", " + (ins.size() > 2 ? in(2) : "None") + ", " +
          std::to_string(w->param.shape[1]) + ", " + py_ints(c.geometry, 11) + ")";
      break;
    }
    case QYNET_REVERSE:
      e = "np.flip(" + in(0) + ", " + std::to_string(u.reverse_param.axis) + ")";
      break;
    case QYNET_DEPTH2SPACE: {
      const depth2space_layer_param& d = u.depth2space_param;
      // With blocks of 2 by 2, (1, 8, 2, 3) becomes (1, 2, 4, 6), and the inversed flag goes the
      // other way. The helper works in NCHW and moves the axes before and after when a layout flag
      // is 0.
      e = "depth2space(" + in(0) + ", " + py_ints(d.block_sizes, 2) + ", " +
          std::to_string(d.in_is_nchw) + ", " + std::to_string(d.is_inversed) + ", " +
          std::to_string(d.out_is_nchw) + ", " + std::to_string(d.is_crd) + ")";
      break;
    }
    case QYNET_INT32_REQUANT: {
      const int32_requant_layer_param& r = u.int32_requant_param;
      // Only one multiplier, shift and offset for the whole tensor can be translated; a second
      // input or another output type ends the script.
      if (r.is_perchannel || ins.size() > 1 ||
          (r.out_dtype != DTYPE_INT8 && r.out_dtype != DTYPE_UINT8 && r.out_dtype != DTYPE_INT32)) {
        py << ind << "raise SystemExit('no interpretation of this requantisation')\n";
        return;
      }
      // A negative shift moves right with rounding. Outside modes 0 and 1, x = 10 with multiplier
      // 3, shift -2, offset 1 and rounding code 1 gives 30, then 7.5 rounded up to 8, then 9. The
      // sum is clipped to the output type's range last.
      e = "requant(" + in(0) + ", " + std::to_string(r.mode) + ", " +
          std::to_string(r.mul_value) + ", " + std::to_string(r.shift_value) + ", " +
          std::to_string(r.offset_value) + ", " + std::to_string(r.round_mode) + ", np." +
          (r.out_dtype == DTYPE_INT8 ? "int8" : r.out_dtype == DTYPE_UINT8 ? "uint8" : "int32") +
          ")";
      break;
    }
    default:
      // The error is written into the script and not raised here, so it shows up when the
      // statement runs and names the layer type.
      py << ind << "raise SystemExit('no interpretation of layer type " << l->get_type() << "')\n";
      return;
  }
  // A fused ReLU wraps the finished expression. QYNET_RELU is left out because its own case has
  // already applied the limit.
  if (l->param.if_relu && !l->is(QYNET_RELU))
    e = "relu(" + e + ", " + std::to_string(l->param.relu_upper_limit) + ")";
  py << ind << out << " = " << e << "\n";
}

// One statement per layer, in data-flow order; producer-less tensors with
// host data are constants, the others come from `feeds`.
inline std::string interpret_graph(const Graph& g, const std::string& fn) {
  using namespace qycompiler;
  std::ostringstream py;
  // Copying the feeds keeps the two versions apart. If both wrote into one dict, an output lost by
  // the rewrite would still be found there from the first run.
  py << "def " << fn << "(feeds):\n    env = dict(feeds)\n";
  for (const auto& kv : g.get_tensors()) {
    const GraphEdge* t = kv.second;
    // These tensors need no feed: interpreter_feeds skips them by the matching test, so each
    // producer-less tensor gets its values from one place.
    if (t->in == nullptr && t->has_host_data())
      py << "    env[" << py_q(t->name) << "] = " << py_host_values(t) << "\n";
  }
  // A statement reads env entries that earlier ones wrote, so the data-flow order is required. The
  // four blanks are the indentation of the function body.
  g.foreach_layer_by_dataflow([&py](GraphNode* l) { interpret_layer(py, l, "    "); });
  py << "    return env\n";
  return py.str();
}

// The statements of the given layers, in their order, at the top level of a
// script that has made `env`.
inline std::string interpret_layers(const std::vector<GraphNode*>& layers) {
  std::ostringstream py;
  // Nothing is sorted here: the caller must pass the layers so that producers come before their
  // readers.
  for (const GraphNode* l : layers) interpret_layer(py, l, "");
  return py.str();
}

// The names of the tensors a graph hands out: produced and read by nothing.
inline std::vector<std::string> graph_outputs(const Graph& g) {
  std::vector<std::string> names;
  for (const auto& kv : g.get_tensors()) {
    const GraphEdge* t = kv.second;
    // A tensor without a producer is an input even when nothing reads it, so it is not counted as
    // an output.
    if (t->in != nullptr && t->outs.empty()) names.push_back(t->name);
  }
  return names;
}

// Feeds of seeded random values for the producer-less tensors without data.
inline std::string interpreter_feeds(const Graph& g) {
  std::ostringstream py;
  // The fixed seed makes runs repeatable, but the values also depend on the order in which tensors
  // are drawn. Both versions should therefore be given one feeds text, as compare_script does.
  py << "rng = np.random.default_rng(7)\nfeeds = {}\n";
  for (const auto& kv : g.get_tensors()) {
    const GraphEdge* t = kv.second;
    if (t->in != nullptr || t->has_host_data()) continue;
    py << "feeds[" << py_q(t->name) << "] = ";
    if (t->is(DTYPE_INT8) || t->is(DTYPE_UINT8)) {
      // The upper bound of rng.integers is excluded, so these cover the full ranges -128 to 127
      // and 0 to 255.
      py << "rng.integers(" << (t->is(DTYPE_INT8) ? "-128, 128" : "0, 256")
         << ", size=" << py_ints(t->param.shape, t->param.dims) << ").astype(np."
         << (t->is(DTYPE_INT8) ? "int8" : "uint8") << ")\n";
    } else if (t->is(DTYPE_INT32)) {
      // Small values from -9 to 9, with zero and both signs among the possible draws.
      py << "rng.integers(-9, 10, size=" << py_ints(t->param.shape, t->param.dims)
         << ").astype(np.int32)\n";
    } else {
      // Every remaining type is fed as float32. The factor 4 spreads the values so that clamps and
      // curved functions are met beyond the range close to zero.
      py << "rng.standard_normal(" << py_ints(t->param.shape, t->param.dims)
         << ").astype(np.float32) * 4\n";
    }
  }
  return py.str();
}

// A script that evaluates both versions and fails (status 1) when an output
// of the first is missing from the second or differs: exactly for integers,
// within float32 rounding otherwise.
inline std::string compare_script(const std::string& before, const std::string& after,
                                  const std::string& feeds, const std::vector<std::string>& outs) {
  // The script calls before(feeds) and after(feeds), so the two texts must have been made by
  // interpret_graph with exactly those function names.
  std::string s = std::string(interpreter_prelude()) + before + after + feeds + "outs = [";
  for (const std::string& o : outs) s += py_q(o) + ", ";
  // The text opens with the bracket that closes the outs list. Shapes are compared first because
  // np.allclose would broadcast (1, 4) against (4,) and accept it. The type of the first version
  // decides between the exact and the tolerant test, and NaN in the same place counts as equal.
  // sys.exit with a message prints it and returns status 1.
  s += R"(]
b = before(feeds)
a = after(feeds)
for o in outs:
    if o not in a:
        sys.exit('output %s is gone' % o)
    x, y = np.asarray(b[o]), np.asarray(a[o])
    if x.shape != y.shape:
        sys.exit('%s: shape %s became %s' % (o, x.shape, y.shape))
    if np.issubdtype(x.dtype, np.integer):
        ok = np.array_equal(x, y)
    else:
        ok = np.allclose(x, y, rtol=1e-5, atol=1e-5, equal_nan=True)
    if not ok:
        sys.exit('%s differs:\n%s\n%s' % (o, x, y))
)";
  return s;
}

}  // namespace qytest

#endif  // QYCOMPILER_GRAPH_INTERPRETER_H_
