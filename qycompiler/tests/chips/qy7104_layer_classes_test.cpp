// QY7104 layer classes: where a layer must leave its group and how much
// local scratch memory one slice asks for, over a table of slices at the
// chip's limits, against a Python model of the chip's rules that wraps
// 32-bit arithmetic where the chip's allocator computes in 32 bits.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "backend_test_util.h"
#include "binary_op_codes.h"
#include "graph/qycompiler_layer.h"
#include "graph/qycompiler_net_graph.h"
#include "graph_test_layer.h"
#include "layer_hook_fixture.h"
#include "layers/conv/qycompiler_convlayer.h"
#include "layers/conv/qycompiler_deconvlayer.h"
#include "layers/qycompiler_layer_factory.h"
#include "layers/pool/qycompiler_poolinglayer.h"
#include "qycompiler_net_timestep.h"
#include "qyfunc/qyfunc.h"
#include "qyfunc/qytpu_arch_info.h"
#include "qylog.h"
#include "test_util.h"

namespace qytest {
namespace {

// The hook tests print these enumerators into rows.txt as plain numbers, and their Python models
// compare with literals (FP32 is 0, UINT8 is 3, UINT16 is 5, no type is -1). Those literals have
// to stay equal to the DATA_TYPE_T values. The first test writes type names instead and does not
// depend on the numbers.
constexpr DATA_TYPE_T F32 = DTYPE_FP32, I8 = DTYPE_INT8, U8 = DTYPE_UINT8, I16 = DTYPE_INT16,
                      U16 = DTYPE_UINT16;

// One case of the table: a layer, its whole shapes, and the input slice it is asked about. The
// chip limits (4095 channels and the like) are judged on x and y, the scratch size mostly on
// slice. Shapes with five dims are ordered n, c, d, h, w in x and y but n, c, h, w, d in slice.
// Since set is a plain function pointer, its lambdas cannot capture.
struct Row {
  const char* what;
  layer_type kind;
  DATA_TYPE_T in, out;
  std::vector<int> x, y;   // whole input and output shapes
  std::vector<int> slice;  // n, c, h, w of the input slice
  void (*set)(layer_param&);
  // The model reads it for lookup-table rows only, where 2 stands for 4N data: batches are then
  // counted in groups of four, so a batch of 5 takes 2 groups. It comes last with a default so
  // that other rows can leave it out.
  int in_mode = 0;  // global store mode of the input
};

// Pads by 1 before and 0 after, so a slice of height h counts as h + 1 rows. That puts the rows of
// height 2046 and 2047 on the two sides of the 2047 limit: 2046 + 1 still fits and needs no
// scratch, 2047 + 1 does not. The uneven pads also show up a swap of the before and after sides.
void conv(layer_param& p, int g, int k, int s, int d) {
  conv_layer_param& c = p.layer_param_u.conv_param;
  c.groups = g;
  c.kh = c.kw = k;
  c.dh = c.dw = d;
  c.stride_h = c.stride_w = s;
  c.pad_h = c.pad_w = 1;
  c.pad_h_after = c.pad_w_after = 0;
}

// The two pads are separate because one case hinges on them: with stride 1 and both pads equal to
// k - 1, the model asks for no 16-bit scratch at all. For k = 3 that is deconv(p, 3, 1, 2, 2).
void deconv(layer_param& p, int k, int s, int pad, int pad_after) {
  deconv_layer_param& c = p.layer_param_u.deconv_param;
  c.groups = 1;
  c.kh = c.kw = k;
  c.dh = c.dw = 1;
  c.stride_h = c.stride_w = s;
  c.pad_h = c.pad_w = pad;
  c.pad_h_after = c.pad_w_after = pad_after;
}

// Sets just the depth pad before the data. Placement in the model rests on groups, kt and pad_t
// alone: an 8-bit layer with kt 4 and 1024 input channels gives 4 * 1024 = 4096, one past the
// limit of 4095, and goes global.
void conv3d(layer_param& p, int groups, int kt, int pad_t) {
  conv3d_layer_param& c = p.layer_param_u.conv3d_param;
  c.groups = groups;
  c.kt = kt;
  c.kh = c.kw = 3;
  c.pad_t = pad_t;
  c.stride_t = c.stride_h = c.stride_w = 1;
  c.dt = c.dh = c.dw = 1;
}

// kt and stride_t as given, a k x k plane window of stride 1, pad_t on both
// depth sides.
void pool3d(layer_param& p, int kt, int k, int stride_t, int pad_t) {
  // The height and width pads keep whatever layer_param was built with. The test writes the
  // record's actual values to the row, so the model follows them rather than assuming zeros.
  pool3d_layer_param& q = p.layer_param_u.pool3d_param;
  q.kt = kt;
  q.kh = q.kw = k;
  q.stride_t = stride_t;
  q.stride_h = q.stride_w = 1;
  q.pad_t = q.pad_t_after = pad_t;
}

// clang-format off
const Row kRows[] = {
    {"conv stride 15, 4095 channels, dilation 15", QYNET_CONV, F32, F32, {1, 4095, 40, 40}, {1, 4095, 4, 4}, {1, 4095, 40, 40},
     [](layer_param& p) { conv(p, 1, 1, 15, 15); }},
    {"conv stride 16", QYNET_CONV, F32, F32, {1, 8, 40, 40}, {1, 8, 3, 3}, {1, 8, 40, 40}, [](layer_param& p) { conv(p, 1, 1, 16, 1); }},
    {"conv dilation 16", QYNET_CONV, F32, F32, {1, 8, 40, 40}, {1, 8, 9, 9}, {1, 8, 40, 40}, [](layer_param& p) { conv(p, 1, 2, 1, 16); }},
    {"conv 4096 input channels", QYNET_CONV, I8, I8, {1, 4096, 8, 8}, {1, 8, 8, 8}, {1, 4096, 8, 8}, [](layer_param& p) { conv(p, 1, 1, 1, 1); }},
    {"conv 4096 output channels", QYNET_CONV, I8, I8, {1, 8, 8, 8}, {1, 4096, 8, 8}, {1, 8, 8, 8}, [](layer_param& p) { conv(p, 1, 1, 1, 1); }},
    {"conv fp32 padded height 2047", QYNET_CONV, F32, F32, {1, 8, 2046, 16}, {1, 16, 2045, 15}, {1, 8, 2046, 16}, [](layer_param& p) { conv(p, 1, 3, 1, 1); }},
    {"conv fp32 padded height 2048", QYNET_CONV, F32, F32, {1, 8, 2047, 16}, {1, 16, 2046, 15}, {1, 8, 2047, 16}, [](layer_param& p) { conv(p, 1, 3, 1, 1); }},
    {"conv fp32 padded width 2048 stride 2", QYNET_CONV, F32, F32, {2, 8, 9, 2047}, {2, 100, 4, 1023}, {2, 8, 9, 2047}, [](layer_param& p) { conv(p, 1, 3, 2, 1); }},
    {"conv fp32 depthwise", QYNET_CONV, F32, F32, {3, 32, 10, 12}, {3, 32, 9, 11}, {3, 32, 7, 12}, [](layer_param& p) { conv(p, 32, 3, 1, 1); }},
    {"conv int8 without mulshift", QYNET_CONV, I8, I8, {8, 512, 200, 200}, {8, 512, 200, 200}, {8, 512, 200, 200}, [](layer_param& p) { conv(p, 1, 3, 1, 1); }},
    {"conv int8 mulshift without buffer flag", QYNET_CONV, I8, U8, {5, 70, 9, 9}, {5, 70, 9, 9}, {5, 70, 9, 9},
     [](layer_param& p) { conv(p, 1, 3, 1, 1); p.if_mulshift = 1; }},
    {"conv int8 mulshift with buffer", QYNET_CONV, I8, U8, {5, 70, 9, 9}, {5, 70, 9, 9}, {5, 70, 9, 9},
     [](layer_param& p) { conv(p, 1, 3, 1, 1); p.if_mulshift = 1; p.imm_buffer_flag = 1; }},
    {"conv int16 out", QYNET_CONV, I8, I16, {6, 65, 10, 7}, {6, 65, 9, 6}, {6, 65, 10, 7}, [](layer_param& p) { conv(p, 1, 3, 1, 1); }},
    {"conv uint16 out wraps 32 bits", QYNET_CONV, U8, U16, {64, 4000, 2000, 2000}, {64, 8, 1999, 1999}, {64, 4000, 2000, 2000},
     [](layer_param& p) { conv(p, 1, 3, 1, 1); }},
    {"deconv int16 full pad stride 1", QYNET_DECONV, I8, I16, {2, 8, 9, 9}, {2, 8, 11, 11}, {2, 8, 9, 9}, [](layer_param& p) { deconv(p, 3, 1, 2, 2); }},
    {"deconv int16 stride 2", QYNET_DECONV, I8, I16, {5, 70, 9, 9}, {5, 8, 19, 19}, {5, 70, 9, 9}, [](layer_param& p) { deconv(p, 3, 2, 1, 0); }},
    {"deconv int8", QYNET_DECONV, I8, I8, {5, 70, 9, 9}, {5, 8, 19, 19}, {5, 70, 9, 9}, [](layer_param& p) { deconv(p, 3, 2, 1, 0); }},
    {"active int8 sigmoid", QYNET_ACTIVE, I8, I8, {4, 8, 5, 5}, {4, 8, 5, 5}, {4, 8, 5, 5}, [](layer_param& p) { p.layer_param_u.active_param.active_type = 1; }},
    {"active int8 tanh", QYNET_ACTIVE, I8, I8, {4, 8, 5, 5}, {4, 8, 5, 5}, {4, 8, 5, 5}, [](layer_param& p) { p.layer_param_u.active_param.active_type = 0; }},
    {"active fp32 sigmoid 4096 channels", QYNET_ACTIVE, F32, F32, {1, 4096, 2, 2}, {1, 4096, 2, 2}, {1, 4096, 2, 2}, [](layer_param& p) { p.layer_param_u.active_param.active_type = 1; }},
    {"active fp32 cos", QYNET_ACTIVE, F32, F32, {3, 70, 5, 7}, {3, 70, 5, 7}, {3, 70, 5, 7}, [](layer_param& p) { p.layer_param_u.active_param.active_type = 14; }},
    {"active fp32 elu", QYNET_ACTIVE, F32, F32, {3, 70, 5, 7}, {3, 70, 5, 7}, {3, 70, 5, 7}, [](layer_param& p) { p.layer_param_u.active_param.active_type = 4; }},
    {"active fp32 sqrt", QYNET_ACTIVE, F32, F32, {3, 70, 5, 7}, {3, 70, 5, 7}, {3, 70, 5, 7}, [](layer_param& p) { p.layer_param_u.active_param.active_type = 5; }},
    {"active fp32 exp", QYNET_ACTIVE, F32, F32, {3, 70, 5, 7}, {3, 70, 5, 7}, {3, 70, 5, 7}, [](layer_param& p) { p.layer_param_u.active_param.active_type = 3; }},
    {"relu 4095 channels", QYNET_RELU, F32, F32, {1, 4095, 2, 2}, {1, 4095, 2, 2}, {1, 4095, 2, 2}, [](layer_param&) {}},
    {"relu 4096 output channels", QYNET_RELU, I8, I8, {1, 4096, 2, 2}, {1, 4096, 2, 2}, {1, 4096, 2, 2}, [](layer_param&) {}},
    {"prelu shared zero slope", QYNET_PRELU, F32, F32, {3, 70, 5, 7}, {3, 70, 5, 7}, {3, 70, 5, 7},
     [](layer_param& p) { p.layer_param_u.prelu_param.channel_shared = 1; }},
    {"prelu fp32", QYNET_PRELU, F32, F32, {3, 70, 5, 7}, {3, 70, 5, 7}, {3, 70, 5, 7}, [](layer_param&) {}},
    {"prelu int8 4N", QYNET_PRELU, I8, I8, {5, 70, 5, 7}, {5, 70, 5, 7}, {5, 70, 5, 7},
     [](layer_param& p) { p.layer_param_u.prelu_param.channel_shared = 1; p.layer_param_u.prelu_param.shared_slope = 0.5f; }},
    {"scale int8", QYNET_SCALE, I8, I8, {5, 70, 5, 7}, {5, 70, 5, 7}, {5, 70, 5, 7}, [](layer_param&) {}},
    {"scale fp32", QYNET_SCALE, F32, F32, {5, 70, 5, 7}, {5, 70, 5, 7}, {5, 70, 5, 7}, [](layer_param&) {}},
    {"batchnorm uint8", QYNET_BATCHNORM, U8, U8, {3, 129, 4, 9}, {3, 129, 4, 9}, {3, 129, 4, 9}, [](layer_param&) {}},
    {"eltwise int8", QYNET_ELTWISE, I8, I8, {7, 64, 3, 11}, {7, 64, 3, 11}, {7, 64, 3, 11}, [](layer_param&) {}},
    {"eltwise fp32", QYNET_ELTWISE, F32, F32, {7, 64, 3, 11}, {7, 64, 3, 11}, {7, 64, 3, 11}, [](layer_param&) {}},
    {"fc", QYNET_FC, F32, F32, {4, 32}, {4, 16}, {4, 32, 1, 1}, [](layer_param&) {}},
    // lookup table: 32-bit scratch in 4N batch groups for 4N data
    {"lut 4N batch 4 fp32 out", QYNET_LUT, I8, F32, {4, 70, 5, 7}, {4, 70, 5, 7}, {4, 70, 5, 7}, [](layer_param&) {}, 2},
    {"lut 4N batch 4 int8 out", QYNET_LUT, I8, I8, {4, 70, 5, 7}, {4, 70, 5, 7}, {4, 70, 5, 7}, [](layer_param&) {}, 2},
    {"lut 4N batch 8 uint8 out", QYNET_LUT, U8, U8, {8, 70, 5, 7}, {8, 70, 5, 7}, {8, 70, 5, 7}, [](layer_param&) {}, 2},
    {"lut 4N batch 5 fp32 out", QYNET_LUT, U8, F32, {5, 70, 5, 7}, {5, 70, 5, 7}, {5, 70, 5, 7}, [](layer_param&) {}, 2},
    {"lut 1N fp32 out", QYNET_LUT, I8, F32, {3, 70, 5, 7}, {3, 70, 5, 7}, {3, 70, 5, 7}, [](layer_param&) {}, 0},
    {"lut 1N int8 out", QYNET_LUT, I8, I8, {3, 70, 5, 7}, {3, 70, 5, 7}, {3, 70, 5, 7}, [](layer_param&) {}, 0},
    // 3-D convolution: placement only
    {"conv3d int8 depth pad, 6 channels", QYNET_CONV3D, I8, I8, {1, 6, 4, 8, 8}, {1, 8, 4, 8, 8}, {1, 6, 8, 8, 4},
     [](layer_param& p) { conv3d(p, 1, 3, 1); }},
    {"conv3d int8 depth pad, 8 channels", QYNET_CONV3D, I8, I8, {1, 8, 4, 8, 8}, {1, 8, 4, 8, 8}, {1, 8, 8, 8, 4},
     [](layer_param& p) { conv3d(p, 1, 3, 1); }},
    {"conv3d uint8 groups 2", QYNET_CONV3D, U8, U8, {1, 8, 4, 8, 8}, {1, 8, 4, 8, 8}, {1, 8, 8, 8, 4},
     [](layer_param& p) { conv3d(p, 2, 3, 0); }},
    {"conv3d int8 kt x ic 4096", QYNET_CONV3D, I8, I8, {1, 1024, 4, 8, 8}, {1, 8, 4, 8, 8}, {1, 1024, 8, 8, 4},
     [](layer_param& p) { conv3d(p, 1, 4, 0); }},
    {"conv3d int16", QYNET_CONV3D, I16, I16, {1, 8, 4, 8, 8}, {1, 8, 4, 8, 8}, {1, 8, 8, 8, 4},
     [](layer_param& p) { conv3d(p, 1, 1, 0); }},
    {"conv3d fp32 4096 per group", QYNET_CONV3D, F32, F32, {1, 8192, 4, 8, 8}, {1, 8, 4, 8, 8}, {1, 8192, 8, 8, 4},
     [](layer_param& p) { conv3d(p, 2, 3, 1); }},
    {"conv3d fp32 4095 outputs", QYNET_CONV3D, F32, F32, {1, 8, 4, 8, 8}, {1, 4095, 4, 8, 8}, {1, 8, 8, 8, 4},
     [](layer_param& p) { conv3d(p, 1, 3, 1); }},
    {"conv3d add is global", QYNET_CONV3D_ADD, F32, F32, {1, 8, 4, 8, 8}, {1, 8, 4, 8, 8}, {1, 8, 8, 8, 4},
     [](layer_param& p) { conv3d(p, 1, 3, 1); }},
    // 3-D pooling: slices are {n, c, h, w, d}
    {"pool3d int8 is global", QYNET_POOL3D, I8, I8, {1, 8, 4, 8, 8}, {1, 8, 2, 4, 4}, {1, 8, 8, 8, 4},
     [](layer_param& p) { pool3d(p, 2, 2, 2, 0); }},
    {"pool3d fp32 no depth pooling", QYNET_POOL3D, F32, F32, {2, 70, 6, 9, 9}, {2, 70, 6, 8, 8}, {2, 70, 9, 9, 6},
     [](layer_param& p) { pool3d(p, 1, 2, 1, 0); }},
    {"pool3d fp32 depth pad", QYNET_POOL3D, F32, F32, {2, 70, 6, 9, 9}, {2, 70, 8, 8, 8}, {2, 70, 9, 9, 6},
     [](layer_param& p) { pool3d(p, 1, 2, 1, 1); }},
    {"pool3d fp32 plane 4095", QYNET_POOL3D, F32, F32, {1, 3, 4, 45, 91}, {1, 3, 2, 45, 91}, {1, 3, 45, 91, 4},
     [](layer_param& p) { pool3d(p, 2, 1, 2, 0); }},
    {"pool3d fp32 plane 4096", QYNET_POOL3D, F32, F32, {1, 3, 4, 64, 64}, {1, 3, 2, 64, 64}, {1, 3, 64, 64, 4},
     [](layer_param& p) { pool3d(p, 2, 1, 2, 0); }},
};
// clang-format on

const char* dtype_name(DATA_TYPE_T t) {
  // The model compares these strings literally, so a new type in the table needs its case here and
  // in the Python branches. The "?" of an unlisted type matches no branch there.
  switch (t) {
    case DTYPE_FP32:
      return "FP32";
    case DTYPE_INT8:
      return "INT8";
    case DTYPE_UINT8:
      return "UINT8";
    case DTYPE_INT16:
      return "INT16";
    case DTYPE_UINT16:
      return "UINT16";
    default:
      return "?";
  }
}

// Doubles as a JSON array: {1, 8} becomes "[1, 8]", and an empty vector becomes "[]", which is
// what layers without a geometry list write.
std::string ints(const std::vector<int>& v) {
  std::string s = "[";
  for (size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + std::to_string(v[i]);
  return s + "]";
}

// A tensor of the given shape (its dynamic shape the same).
tensor_param shaped(TENSOR_TYPE_T type, DATA_TYPE_T dt, const std::vector<int>& shape) {
  // dims has to agree with the entries copied, as it tells readers how many of them count.
  // std::copy checks no bound, so the rank must fit both shape arrays.
  tensor_param p(type, dt);
  p.dims = static_cast<int>(shape.size());
  std::copy(shape.begin(), shape.end(), p.shape);
  std::copy(shape.begin(), shape.end(), p.shape_dyn);
  return p;
}

// A base class rather than a statement in the constructor of Net: C++ constructs bases before
// members, so the chip description exists before the graph member is built. Moving the new into
// the body of Net would run it after the graph's constructor.
struct ChipFirst {
  ChipFirst() { new TPUInfo("QY7104"); }
};

// The layer with its data input and output; coefficients do not change
// the answers asked here.
struct Net : ChipFirst {
  // The record is assigned first and then edited by the row's set function; the other way round
  // the assignment would wipe the row's settings. Only the data input is attached, so a layer that
  // normally has weights is queried here with a single input.
  explicit Net(const Row& r) {
    lp = layer_param(r.kind);
    r.set(lp);
    auto t = [](DATA_TYPE_T dt, const std::vector<int>& shape) {
      return shaped(QYNET_NEURON, dt, shape);
    };
    tensor_param x = t(r.in, r.x);
    // Has to be set before x is handed to add_layer below, as that call is where the graph
    // receives the tensor.
    x.global_store_mode = r.in_mode;
    id = net.get_basic_graph()
             ->add_layer(lp, Named{{"x", x}}, Named{{"y", t(r.out, r.y)}})
             ->get_id();
  }
  NetGraph net;
  // Kept after the graph is built because the first test writes its fields into each row,
  // including those the row's set function left alone.
  layer_param lp;
  int id = -1;
};

// Reads rows.txt, works out the placement and size of each row, and writes one line per mismatch
// to fails.txt, which stays empty when all agree. w32 wraps to signed 32 bits, m wraps after each
// multiplication, and tdiv truncates toward zero as C does. S is the usual size: batches times
// channels per 64 lanes times the plane rounded up to 32 elements times 4 bytes. For "prelu fp32"
// that is 3 * 2 * 64 * 4 = 1536. An unknown kind exits with an error, which the caller sees as a
// nonzero status.
const char* kModel = R"PY(
import json, struct
NPU, EU = 64, 32
def w32(v): return ((v + 2**31) % 2**32) - 2**31
def m(*a):
    r = 1
    for v in a: r = w32(r * v)
    return r
def tdiv(a, b): return abs(a) // abs(b) * (1 if (a >= 0) == (b > 0) else -1)
def up(a, b): return tdiv(w32(a + b - 1), b)
def eul(x): return m(up(x, EU), EU)
def S(n, c, hw): return m(n, up(c, NPU), eul(hw), 4)

def model(r):
    k, p = r["kind"], r["p"]
    if k == "lut":
        n, c, h, w = r["slice"]
        out8 = r["out"] in ("INT8", "UINT8")
        if r["in_mode"] == 2:
            size = S(up(n, 4), c, m(h, w))
            return False, 2 * size if (n > 4 or out8) else size
        return False, S(n, c, m(h, w)) if out8 else 0
    if k in ("conv3d", "conv3d_add"):
        g, kt, pt = p["geo"]; ic, oc = r["x"][1], r["y"][1]; dt = r["in"]
        if dt in ("INT16", "UINT16"): glob = True
        elif dt in ("INT8", "UINT8"): glob = (pt != 0 and ic % 4 != 0) or g != 1 or kt * ic > 4095 or oc > 4095
        elif dt == "FP32": glob = ic // g > 4095 or oc > 4095
        else: glob = False
        return glob or k == "conv3d_add", 0
    if k == "pool3d":
        n, c, h, w, d = r["slice"]
        kt, kh, kw, pt, pta, ph, pha, pw, pwa, st, sh, sw = p["geo"]
        glob = r["in"] != "FP32"
        if pt == 0 and pta == 0 and (d == 1 or (kt == 1 and st == 1)): return glob, 0
        C = r["x"][1]; cs = up(C, NPU)
        oh = (h - kh + ph + pha) // sh + 1; ow = (w - kw + pw + pwa) // sw + 1; od = (d - kt + pt + pta) // st + 1
        size = 4 * d * n * cs * eul(oh * ow) + 4 * n * cs * eul(oh * ow * d)
        if oh * ow > 4095: size += 4 * n * cs * eul(od * 4095)
        return glob, w32(size)
    n, c, h, w = r["slice"]
    ins, outs, x, y = r["in"], r["out"], r["x"], r["y"]
    fp32 = ins == "FP32"
    if k == "conv":
        g, kh, kw, dh, dw, ph, pha, pw, pwa, sh, sw = p["geo"]
        glob = sh > 15 or sw > 15 or x[1] > 4095 or y[1] > 4095 or dh > 15 or dw > 15
        ekh, ekw = (kh - 1) * dh + 1, (kw - 1) * dw + 1
        if fp32:
            Hp, Wp = h + ph + pha, w + pw + pwa
            depthwise = g == x[1] == y[1] and g > 1
            if not depthwise and Hp <= 2047 and Wp <= 2047: return glob, 0
            oh = (min(Hp, 2047) - ekh) // sh + 1; ow = (min(Wp, 2047) - ekw) // sw + 1
            return glob, S(n, y[1], m(oh, ow))
        if outs in ("INT8", "UINT8"):
            return glob, S(up(n, 2), c, m(h, w)) if p["mulshift"] and p["imm"] else 0
        if outs in ("INT16", "UINT16"):
            Hp = h + ph + pha
            a = S(up(n, 4), c, m(Hp, w))
            oh = (Hp - ekh) // sh + 1
            b = m(up(n, 2), oh, eul(EU + 31), 8)
            return glob, w32(a + b)
        return glob, 0
    if k == "deconv":
        g, kh, kw, dh, dw, ph, pha, pw, pwa, sh, sw = p["geo"]
        if outs not in ("INT16", "UINT16"): return False, 0
        ekh = (kh - 1) * dh + 1
        if sh == 1 and ph == ekh - 1 and pha == ekh - 1: return False, 0
        H = (h - 1) * sh + (ekh - 1 - ph) + (ekh - 1 - pha) + 1
        size = ((n + 3) // 4 * 4) * ((c + NPU - 1) // NPU) * ((w * H + EU - 1) // EU * EU) + ((n + 1) // 2) * (H - ekh + 1) * ((EU + 31 + EU - 1) // EU * EU) * 8
        return False, w32(size)
    if k == "active":
        t = p["active_type"]
        glob = (ins in ("INT8", "UINT8") and t in (1, 4, 6, 7)) or x[1] > 4095
        if not fp32: return glob, 0
        s = S(n, c, m(h, w))
        f = 2 if t in (4, 10, 11, 12, 13, 16, 22, 23, 24, 26) else 3 if t in (14, 27) else 0 if t in (5, 7, 8, 20, 21) else 1
        return glob, w32(f * s)
    if k == "relu":
        return x[1] > 4095 or y[1] > 4095, 0
    if k == "prelu":
        if p["shared"] and p["slope_bits"] == 0: return False, 0
        if fp32: return False, S(n, c, m(h, w))
        # 1-byte 4N data: four batches per word, rows of EU * 4 elements
        return False, m((n + 3) // 4 * 4, up(c, NPU), m(up(m(h, w), EU * 4), EU * 4))
    if k in ("scale", "batchnorm", "eltwise"):
        return False, 0 if fp32 else S(up(n, 2), c, m(h, w))
    if k == "fc":
        return True, 0
    raise SystemExit("no model of " + k)

fails = []
for line in open("rows.txt"):
    r = json.loads(line)
    g, s = model(r)
    got = (r["global"], r["size"])
    if got != (int(g), s):
        fails.append("%s: got global %d size %d, want %d %d\n" % (r["what"], got[0], got[1], int(g), s))
open("fails.txt", "w").write("".join(fails))
)PY";

// The layer classes answer in C++, each answer goes into a JSON line beside the inputs that
// produced it, and the Python model then recomputes it from those inputs alone. A mismatch
// therefore names the row and shows both values, and one bad row does not hide the others.
TEST(Qy7104LayerClasses, PlacementAndLocalScratchFollowTheModel) {
  QY_REQUIRE_NUMPY();
  const std::string dir = make_temp_dir();
  {
    // The enclosing braces matter: leaving them destroys the stream, which flushes and closes
    // rows.txt before Python opens it. Without them the script could read a file cut short.
    std::ofstream out(dir + "/rows.txt");
    for (const Row& r : kRows) {
      // A new graph for each row, so no layer or tensor carries over. The layer object below is
      // declared after it and is therefore released before the graph goes away.
      Net n(r);
      std::shared_ptr<qycompiler_layer> obj = n.net.get_qycompiler_layer(n.id);
      // One pointer per data input. The slice vector belongs to the static table, so the pointer
      // stays valid through the call; 3-D pooling rows supply five entries, the depth last.
      const int* shapes[1] = {r.slice.data()};
      const bool global = obj->if_set_to_global_layer(n.id);
      // These three kinds are checked for placement only. Their size is written as 0, and the
      // model returns 0 for them, so the shared comparison still works.
      const bool sized = r.kind != QYNET_FC && r.kind != QYNET_CONV3D && r.kind != QYNET_CONV3D_ADD;
      // The signed type is deliberate, as the expected value may be negative. For "conv uint16 out
      // wraps 32 bits" the first part is 16 * 63 * 4002016 * 4, which wraps to -1043740672. The
      // second part is 32 * 1999 * 64 * 8 = 32751616, so both sides have to arrive at -1010989056.
      const int size = sized ? obj->get_local_buffer_size(n.id, shapes) : 0;
      const layer_param& p = n.lp;
      // Each name selects a branch of the model. The last alternative catches every kind not
      // listed, so a new kind added to the table without a name here would be judged by the rule
      // for "fc".
      const char* kind = r.kind == QYNET_CONV         ? "conv"
                         : r.kind == QYNET_DECONV     ? "deconv"
                         : r.kind == QYNET_ACTIVE     ? "active"
                         : r.kind == QYNET_RELU       ? "relu"
                         : r.kind == QYNET_PRELU      ? "prelu"
                         : r.kind == QYNET_SCALE      ? "scale"
                         : r.kind == QYNET_BATCHNORM  ? "batchnorm"
                         : r.kind == QYNET_ELTWISE    ? "eltwise"
                         : r.kind == QYNET_POOL3D     ? "pool3d"
                         : r.kind == QYNET_LUT        ? "lut"
                         : r.kind == QYNET_CONV3D     ? "conv3d"
                         : r.kind == QYNET_CONV3D_ADD ? "conv3d_add"
                                                      : "fc";
      // The model unpacks this list by position and expects an exact count: 11 values for conv and
      // deconv, 3 for the 3-D convolutions, 12 for 3-D pooling. Other kinds leave it empty. Order
      // and length must change together with the tuple on the Python side.
      std::vector<int> geo;
      if (r.kind == QYNET_CONV) {
        const conv_layer_param& c = p.layer_param_u.conv_param;
        // Takes the record's first 11 ints in the order groups, kernel, dilation, height pads,
        // width pads, stride. Row "conv fp32 padded width 2048 stride 2": the width 2047 + 1
        // passes 2047 and is cut to it, giving (10 - 3) / 2 + 1 = 4 rows and (2047 - 3) / 2 + 1 =
        // 1023 columns. The 4092 elements round up to 4096, and the size is 2 batches * 2 * 4096 *
        // 4 = 65536.
        geo.assign(c.geometry, c.geometry + 11);
      } else if (r.kind == QYNET_CONV3D || r.kind == QYNET_CONV3D_ADD) {
        const conv3d_layer_param& q = p.layer_param_u.conv3d_param;
        // With a depth pad, 8-bit data stays local only if its channel count is a multiple of 4,
        // which is why the table has a row with 6 channels (global) and one with 8 (local) that
        // otherwise share their settings.
        geo = {q.groups, q.kt, q.pad_t};
      } else if (r.kind == QYNET_POOL3D) {
        const pool3d_layer_param& q = p.layer_param_u.pool3d_param;
        // Row "pool3d fp32 plane 4095", with plane pads of 0: 4 * 4 * 4096 for the planes plus 4 *
        // 16384 for the whole depth gives 131072. At 64 x 64 the plane has 4096 elements and
        // passes the limit, so a third part is added: the output depth 2 * 4095 = 8190 rounds up
        // to 8192, times 4 is 32768, for 163840 in all.
        geo = {q.kt,          q.kh,    q.kw,          q.pad_t,    q.pad_t_after, q.pad_h,
               q.pad_h_after, q.pad_w, q.pad_w_after, q.stride_t, q.stride_h,    q.stride_w};
      } else if (r.kind == QYNET_DECONV) {
        const deconv_layer_param& d = p.layer_param_u.deconv_param;
        // Row "deconv int16 stride 2": 9 rows spread by the stride and bordered give H = 16 + 1 +
        // 2 + 1 = 20. The input part is 8 * 2 * 192 = 3072, with 9 * 20 = 180 rounded up to 192.
        // The sums part is 3 * 18 * 64 * 8 = 27648, so the size is 30720. An 8-bit output needs
        // none of this.
        geo = {d.groups,      d.kh,    d.kw,          d.dh,       d.dw,      d.pad_h,
               d.pad_h_after, d.pad_w, d.pad_w_after, d.stride_h, d.stride_w};
      }
      uint32_t slope_bits;
      // The slope travels as its bit pattern, which keeps it exact and lets the model test for
      // zero with an integer compare. A slope of 0.5f prints as 1056964608; a negative zero has
      // its top bit set and would not count as zero. The value is written for every kind but read
      // only for prelu.
      memcpy(&slope_bits, &p.layer_param_u.prelu_param.shared_slope, 4);
      // The JSON is put together by hand with nothing escaped, so a row's description must hold no
      // quote or backslash. The row must also stay on one line, since the reader parses line by
      // line. The int() casts make the flags print as digits whatever integer type they have.
      out << "{\"what\": \"" << r.what << "\", \"kind\": \"" << kind << "\", \"in\": \""
          << dtype_name(r.in) << "\", \"out\": \"" << dtype_name(r.out)
          << "\", \"x\": " << ints(r.x) << ", \"y\": " << ints(r.y)
          << ", \"slice\": " << ints(r.slice) << ", \"in_mode\": " << r.in_mode
          << ", \"global\": " << (global ? 1 : 0) << ", \"size\": " << size
          << ", \"p\": {\"geo\": " << ints(geo) << ", \"mulshift\": " << int(p.if_mulshift)
          << ", \"imm\": " << int(p.imm_buffer_flag)
          << ", \"active_type\": " << p.layer_param_u.active_param.active_type
          << ", \"shared\": " << int(p.layer_param_u.prelu_param.channel_shared)
          << ", \"slope_bits\": " << slope_bits << "}}\n";
    }
  }
  // Stops the test if the script did not finish, because fails.txt would then be absent and
  // reading it would say nothing about the rows.
  ASSERT_EQ(run_python(dir, kModel), 0);
  const std::vector<char> fails = read_binary<char>(dir + "/fails.txt");
  // Comparing the text with an empty string, rather than testing its length, makes gtest print the
  // list of mismatching rows.
  EXPECT_EQ(std::string(fails.begin(), fails.end()), "");
}

// A convolution of stride and dilation 1 with `pad` on every side.
layer_param conv_record(int groups, int kh, int kw, int pad, int winograd, int three_ic, int merge,
                        int bias_sign) {
  // Four adjacent int flags follow the pad, so a caller that swaps two of them still compiles;
  // keep the order winograd, three_ic, merge, bias_sign. The strides, dilations and pads are all
  // filled in here, and the callers vary only the kernel, the pad and how weights and bias are
  // stored.
  layer_param lp(QYNET_CONV);
  conv_layer_param& c = lp.layer_param_u.conv_param;
  c.groups = groups;
  c.kh = kh;
  c.kw = kw;
  c.dh = c.dw = c.stride_h = c.stride_w = 1;
  c.pad_h = c.pad_h_after = c.pad_w = c.pad_w_after = pad;
  c.use_winograd = winograd;
  c.use_3ic_optimize = three_ic;
  c.merge_weight_bias = merge;
  c.bias_sign = bias_sign;
  return lp;
}

// Local offsets of a weighted layer's data, weight, bias, output and work
// buffer in the hook tests.
constexpr int kOffX = 0x1000, kOffW = 0x2400, kOffB = 0x3800, kOffY = 0x4c00, kOffImm = 0x6000;

// The buffers of `l` at the hook's step: its inputs (bias when it has one),
// its first output and its work buffer.
void put_layer_buffers(NetTimeStep& ts, const GraphNode* l) {
  // The offsets all differ, so a hook that passes one buffer in place of another is caught by a
  // plain compare. They are keyed by tensor id, which means the layer must already be in the
  // graph.
  put_hook_buffer(ts, l->ins[0]->id, kOffX);
  put_hook_buffer(ts, l->ins[1]->id, kOffW);
  // A layer built without a bias tensor has two inputs, and ins[2] would be out of range.
  if (l->ins.size() > 2) put_hook_buffer(ts, l->ins[2]->id, kOffB);
  put_hook_buffer(ts, l->outs[0]->id, kOffY);
  // The work buffer is filed under the layer's own id instead of a tensor's, and the extra true is
  // passed for this kind of buffer only.
  put_hook_buffer(ts, l->id, kOffImm, true);
}

// Each row of rows.txt in `dir` against the model's `want(row)`: the rows
// whose "got" differs are listed.
void expect_rows_agree(const std::string& dir, const std::string& model) {
  // The model text must define want(row) and may define helpers before it; the loop is appended
  // after it. Row and model both yield lists, so length and order have to match, and a value the
  // kernel does not take is written as -1 on both sides. A failed ASSERT leaves only this
  // function, so callers use it as their last step.
  ASSERT_EQ(run_python(dir, "import json\n" + model + R"PY(
fails = []
for line in open("rows.txt"):
    r = json.loads(line)
    w = want(r)
    if r["got"] != w:
        fails.append("%s: got %s want %s\n" % (r["what"], r["got"], w))
open("fails.txt", "w").write("".join(fails))
)PY"),
            0);
  const std::vector<char> fails = read_binary<char>(dir + "/fails.txt");
  EXPECT_EQ(std::string(fails.begin(), fails.end()), "");
}

// The bias placement of the convolution hook, rows.txt of `dir` against the
// model: mode 1 points at the third input's buffer in the output's lane
// (the lane of its place inside a local concatenation, 0 without one), mode
// 2 behind the weights in the arranger's merged layout.
void expect_bias_model_agrees(const std::string& dir) {
  // Merging is tested before the third input, so a merged row with a bias tensor still expects
  // mode 2. Offsets behind the weights: groups 2 with 10 inputs and a 3 x 5 kernel gives 8 * 15 =
  // 120, since 5 channels per group round up to 8. Winograd with 64 to 130 channels gives 64 * 3 *
  // 9 = 1728. The three-channel form with a 7 x 7 kernel gives 24 * 7 = 168, as 7 * 3 = 21 rounds
  // up to 24. An FP32 output expects -1 in place of a sign.
  expect_rows_agree(dir, R"PY(
NPU, LMEM = 64, 0x80000
FP32, UINT8 = 0, 3
def up(a, b): return (a + b - 1) // b
def a4(x): return up(x, 4) * 4
def want(r):
    ic, oc, g, kh, kw = r["ic"], r["oc"], r["g"], r["kh"], r["kw"]
    if r["merge"] == 1:
        mode = 2
        if r["wino"] > 0: off = a4(ic // g) * up(oc // g, NPU) * kh * kw
        elif r["three"]: off = a4(kh * ic) * kw
        else: off = a4(ic // g) * kh * kw
        off += r["w_off"]
        sign = r["rec_sign"]
    elif r["bias"] != -1:
        lane = max(r["before"], 0) % NPU
        mode, off, sign = 1, r["b_off"] + lane * LMEM, 0 if r["bias"] == UINT8 else 1
    else:
        mode, off, sign = 0, 0, 0
    return [mode, off, sign if r["out"] != FP32 else -1]
)PY");
}

// The convolution class's local hook places the bias: a tensor of its own
// (mode 1) or the bytes behind the weights in the arranger's merged layout
// (mode 2, Winograd, three-input-channel or plain), or none.
struct BiasRow {
  const char* what;
  DATA_TYPE_T out;
  // In the model winograd and three_ic matter only when merge is 1, and winograd is looked at
  // first. bias_sign is what the record says and counts for merged rows; a separate bias takes its
  // sign from its own data type.
  int ic, oc, groups, kh, kw, winograd, three_ic, merge, bias_sign;
  DATA_TYPE_T bias;  // DTYPE_UNKNOWN: two inputs only
};

// clang-format off
const BiasRow kBiasRows[] = {
    {"no bias", I8, 16, 32, 1, 3, 3, 0, 0, 0, 0, DTYPE_UNKNOWN},
    {"separate unsigned bias", I8, 16, 32, 1, 3, 3, 0, 0, 0, 0, U8},
    {"separate bias fp32", F32, 16, 32, 1, 3, 3, 0, 0, 0, 0, F32},
    {"merged plain, groups 2", I8, 10, 32, 2, 3, 5, 0, 0, 1, 1, I8},
    {"merged plain, no third input", U8, 6, 8, 1, 3, 3, 0, 0, 1, 0, DTYPE_UNKNOWN},
    {"merged winograd", I8, 64, 130, 1, 3, 3, 1, 0, 1, 1, DTYPE_UNKNOWN},
    {"merged 3ic", I8, 3, 64, 1, 7, 7, 0, 1, 1, 0, I8},
};
// clang-format on

TEST(Qy7104LayerClasses, ConvolutionLocalHookPlacesTheBias) {
  QY_REQUIRE_NUMPY();
  const char* kDirVar = "QY7104_BIAS_TEST_DIR";
  // The child block writes rows.txt and the parent reads it afterwards, so both must arrive at one
  // directory. The name is an environment variable, and it is cleared once the child is done so
  // that nothing later in the process picks it up.
  const std::string dir = shared_dir(kDirVar);
  QY_IN_CHILD(true, {
    new TPUInfo("QY7104");
    qycompiler::QYFunc::init(QY7104);
    std::ofstream rows(dir + "/rows.txt");
    for (const BiasRow& r : kBiasRows) {
      // Empties the log for each row. If a hook reaches no kernel, the null check below fails,
      // instead of the previous row's call being taken for this one.
      StubLog::reset();
      NetGraph net;
      layer_param lp =
          conv_record(r.groups, r.kh, r.kw, 0, r.winograd, r.three_ic, r.merge, r.bias_sign);
      const DATA_TYPE_T in_dt = r.out == F32 ? F32 : I8;
      auto t = shaped;
      Named in{{"x", t(QYNET_NEURON, in_dt, {1, r.ic, 8, 8})},
               {"w", t(QYNET_COEFF, in_dt, {r.oc, r.ic / r.groups, r.kh, r.kw})}};
      // Merged rows may have no third input at all, because their bias bytes lie behind the
      // weights in the weight tensor.
      if (r.bias != DTYPE_UNKNOWN) in.push_back({"b", t(QYNET_COEFF, r.bias, {r.oc})});
      GraphNode* l = net.get_basic_graph()->add_layer(
          lp, in, Named{{"y", t(QYNET_NEURON, r.out, {1, r.oc, 8, 8})}});
      // The slice covers the declared height and width of both tensors. It has to be set by hand
      // because the hook below is run without a time step.
      for (GraphEdge* e : {l->ins[0], l->outs[0]}) {
        e->param.n_idx = 0;
        e->param.n_slice = 1;
        e->param.d_idx = 0;
        e->param.d_slice = 1;
        e->param.h_idx = 0;
        e->param.h_slice = 8;
        e->param.w_idx = 0;
        e->param.w_slice = 8;
      }
      std::shared_ptr<qycompiler_layer> obj = net.get_qycompiler_layer(l->id);
      // Loads the layer's state before local_layer_proc, which takes no arguments and works on
      // what the object holds. With no time step there are no buffers, so the row states weight
      // and bias offsets of 0, and the offset the kernel receives is the bare distance from the
      // weights to the bias.
      obj->local_layer_setParam(nullptr, nullptr, l->id, nullptr, 0, false, false, false, nullptr,
                                nullptr, nullptr, nullptr, GROUP_NORMAL);
      obj->count_only = true;
      obj->local_layer_proc();
      const stub_call* call = StubLog::last();
      ASSERT_NE(call, nullptr);
      const std::string sym = call->symbol;
      // bias mode and bias sign positions of the kernel that ran
      const bool wino8 = sym == "nodechip_winograd_forward_local_fix8b";
      // Indexes into the recorded argument list, which differ by kernel. They must move along with
      // the kernel's parameter list; a shifted parameter would make the test compare unrelated
      // values.
      const int mode_at = wino8 ? 12 : 18;
      // Only the two 8-bit kernels are read for a sign. Any other kernel writes -1, which the
      // model accepts for FP32 outputs alone, so an 8-bit row that reached an unexpected kernel
      // would fail here.
      const int sign_at = wino8 ? 24 : sym == "nodechip_conv_forward_local_fix8b" ? 31 : -1;
      rows << "{\"what\": \"" << r.what << "\", \"out\": " << r.out << ", \"ic\": " << r.ic
           << ", \"oc\": " << r.oc << ", \"g\": " << r.groups << ", \"kh\": " << r.kh
           << ", \"kw\": " << r.kw << ", \"wino\": " << r.winograd << ", \"three\": " << r.three_ic
           << ", \"merge\": " << r.merge << ", \"rec_sign\": " << r.bias_sign
           << ", \"bias\": " << r.bias << ", \"before\": -1, \"w_off\": 0, \"b_off\": 0, \"got\": ["
           << static_cast<int32_t>(call->args[mode_at].bits) << ", "
           << static_cast<int32_t>(call->args[2].bits) << ", "
           << (sign_at < 0 ? -1 : static_cast<int32_t>(call->args[sign_at].bits)) << "]}\n";
    }
  });
  unsetenv(kDirVar);
  expect_bias_model_agrees(dir);
}

// The convolution class's local hook over a table of slices: the kernel it
// reaches receives the slice members the generic class filled (read back
// through a class of the same generic layer that only keeps them), and the
// bias placement of the Python model: a third input's offset carries the
// output's lane inside a local concatenation, the merged layouts point
// behind the weights.
class KeptConv : public qycompiler_convlayer {
 public:
  // Left empty so that this object does all the member set-up and then makes no kernel call. The
  // recorded call then comes from the chip's class alone.
  void qytpu_forward_local() override {}
};

// The geometry is kept small (12 rows, 10 columns, pad 1) so that each slice can be worked out by
// hand. The cases pair the top, middle and bottom of the image with each way of storing the bias.
struct SliceRow {
  const char* what;
  DATA_TYPE_T out;
  int ic, oc, groups, kh, winograd, three_ic, merge;
  DATA_TYPE_T bias;           // DTYPE_UNKNOWN: two inputs only
  // The output's lane is this count modulo 64: 70 gives lane 6, 128 wraps round to lane 0, and 63
  // is the last lane. With -1 no concatenation is built and the lane is 0.
  int before;                 // channels stored before the output in a local concatenation, -1 none
  int h_idx, h_len;           // rows of the held input slice (of 12, from -1 in the top pad)
  int trim_top, trim_bottom;  // held rows only a neighbour needs
};

// clang-format off
const SliceRow kSliceRows[] = {
    {"fp32 plain, bias tensor, top rows", F32, 16, 32, 1, 3, 0, 0, 0, F32, -1, -1, 8, 0, 0},
    {"fp32 plain, no bias, middle rows, trimmed", F32, 16, 32, 1, 3, 0, 0, 0, DTYPE_UNKNOWN, -1, 4, 6, 1, 1},
    {"int8 bias tensor, lane 6 of a concatenation", I8, 16, 32, 1, 3, 0, 0, 0, I8, 70, 5, 8, 0, 0},
    {"uint8 unsigned bias tensor, lane 0 of a concatenation", U8, 16, 32, 1, 3, 0, 0, 0, U8, 128, -1, 14, 0, 0},
    {"int8 merged plain, groups 2, bottom rows trimmed", I8, 10, 32, 2, 3, 0, 0, 1, DTYPE_UNKNOWN, 3, 6, 7, 0, 1},
    {"int8 merged winograd", I8, 64, 130, 1, 3, 1, 0, 1, DTYPE_UNKNOWN, -1, -1, 9, 0, 0},
    {"int8 merged 3ic", I8, 3, 64, 1, 7, 0, 1, 1, I8, -1, -1, 14, 0, 0},
    {"int16 bias tensor, lane 63", I16, 16, 32, 1, 3, 0, 0, 0, I8, 63, 2, 8, 1, 0},
};
// clang-format on

TEST(Qy7104LayerClasses, ConvolutionLocalHookPassesTheSliceAndPlacesTheBias) {
  QY_REQUIRE_NUMPY();
  const char* kDirVar = "QY7104_SLICE_TEST_DIR";
  const std::string dir = shared_dir(kDirVar);
  constexpr int kOffCat = 0x7400;
  QY_IN_CHILD(true, {
    new TPUInfo("QY7104");
    qycompiler::QYFunc::init(QY7104);
    std::ofstream rows(dir + "/rows.txt");
    for (const SliceRow& r : kSliceRows) {
      SCOPED_TRACE(r.what);
      StubLog::reset();
      NetGraph net;
      layer_param lp = conv_record(r.groups, r.kh, 3, 1, r.winograd, r.three_ic, r.merge, 1);
      const DATA_TYPE_T in_dt = r.out == F32 ? F32 : I8;
      // Input height plus a pad of 1 on both sides, less the kernel, plus 1: 12 rows for a kernel
      // of 3, 8 rows for a kernel of 7.
      const int oh = 12 + 2 - r.kh + 1;
      auto t = shaped;
      Named in{{"x", t(QYNET_NEURON, in_dt, {2, r.ic, 12, 10})},
               {"w", t(QYNET_COEFF, in_dt, {r.oc, r.ic / r.groups, r.kh, 3})}};
      if (r.bias != DTYPE_UNKNOWN) in.push_back({"b", t(QYNET_COEFF, r.bias, {r.oc})});
      Graph* g = net.get_basic_graph();
      GraphNode* l = g->add_layer(lp, in, Named{{"y", t(QYNET_NEURON, r.out, {2, r.oc, oh, 10})}});
      // Trimmed rows are held but not used, so they come off before the kernel does. For the
      // middle row of the table, 6 held rows less 1 and 1 leave 4, and a kernel of 3 makes 2
      // output rows from them.
      const int out_len = r.h_len - r.trim_top - r.trim_bottom - r.kh + 1;
      // The 1 added is the top pad, since input row -1 feeds output row 0. Held rows from 4 with
      // one trimmed start the output at row 6.
      const int out_idx = r.h_idx + r.trim_top + 1;
      set_slice(l->ins[0], 1, r.h_idx, r.h_len, 0, 10);
      set_slice(l->outs[0], 1, out_idx, out_len, 0, 10);
      NetTimeStep ts;
      put_layer_buffers(ts, l);
      if (r.before >= 0) {
        // Puts a tensor of r.before channels ahead of the output, so the output begins at that
        // channel inside the joined tensor.
        GraphEdge* z = g->add_tensor("z", t(QYNET_NEURON, r.out, {2, r.before, oh, 10}));
        GraphEdge* cat = g->add_tensor("cat", t(QYNET_NEURON, r.out, {2, r.before + r.oc, oh, 10}));
        layer_param concat(QYNET_CONCAT);
        GraphNode* cl = g->add_layer(concat, std::vector<GraphEdge*>{z, l->outs[0]},
                                     std::vector<GraphEdge*>{cat});
        put_hook_buffer(ts, cat->id, kOffCat);
        // Links the output tensor to the concatenation layer in the time step. Adding the layer to
        // the graph does not by itself say that the joining happens in local memory.
        ts.get_local_concat_tensor_info()[l->outs[0]->id] = cl->id;
      }
      auto kept = std::make_shared<KeptConv>();
      kept->setParam(&net);
      // The trims have one entry, for the single data input, and the left and right sides are
      // untrimmed.
      int top[1] = {r.trim_top}, bottom[1] = {r.trim_bottom}, none[1] = {0};
      std::shared_ptr<qycompiler_layer> obj = net.get_qycompiler_layer(l->id);
      // Both objects get identical arguments. The one that only keeps its members is the reference
      // for the arguments recorded from the other, so a difference points at how the chip's class
      // passes values on.
      for (qycompiler_layer* o : {static_cast<qycompiler_layer*>(kept.get()), obj.get()}) {
        o->local_layer_proc_with_param(nullptr, nullptr, l->id, &ts, kHookStep, false, true, false,
                                       top, bottom, none, none, GROUP_NORMAL);
      }
      // The held rows in the pad, past the trims.
      EXPECT_EQ(kept->pad[0], std::max(0, -(r.h_idx + r.trim_top)));
      // For 14 held rows from -1 with no trim, -1 + 14 - 12 leaves 1 row of bottom pad. For 7 rows
      // from 6 with the last one trimmed, 6 + 7 - 1 - 12 is 0: the trimmed row was the padded one.
      EXPECT_EQ(kept->pad[1], std::max(0, r.h_idx + r.h_len - r.trim_bottom - 12));
      const stub_call* call = StubLog::last();
      ASSERT_NE(call, nullptr);
      const std::string sym = call->symbol;
      auto arg = [&](int i) { return static_cast<int32_t>(call->args[i].bits); };
      // Positions in the kernel's list: pads and unused rows, bias mode, signs.
      const bool wino = sym == "nodechip_winograd_forward_local_fix8b";
      const int pads_at = wino ? 8 : 12, mode_at = wino ? 12 : 18, skip_at = wino ? 17 : 22;
      // Three signs stand in a row from here: data, weight, bias. The last one goes to the model
      // as part of "got", the first two are compared with the kept members. The FP32 kernel has
      // none.
      const int signs_at = wino ? 22 : r.out == F32 ? -1 : r.out == I16 ? 27 : 29;
      // Checked against the literal offset as well as the kept member; otherwise both classes
      // could miss the buffer in the same way and still agree.
      EXPECT_EQ(arg(0), kOffX) << sym;
      EXPECT_EQ(arg(0), static_cast<int32_t>(kept->input_local_addr)) << sym;
      EXPECT_EQ(arg(1), kept->weight_local_addr) << sym;
      EXPECT_EQ(arg(3), static_cast<int32_t>(kept->output_local_addr)) << sym;
      EXPECT_EQ(arg(4), kept->imm_buffer_local_addr) << sym;
      if (!r.three_ic) {  // the 3ic form takes the rows as channels
        EXPECT_EQ(
            (std::vector<int>{arg(pads_at), arg(pads_at + 1), arg(pads_at + 2), arg(pads_at + 3)}),
            (std::vector<int>{kept->pad[0], kept->pad[1], kept->pad[2], kept->pad[3]}))
            << sym;
      }
      // The 16-bit kernel takes no unused columns (the generator checks there are none).
      const int wl = r.out == I16 ? 0 : kept->w_skip_left;
      const int wr = r.out == I16 ? 0 : kept->w_skip_right;
      EXPECT_EQ(
          (std::vector<int>{arg(skip_at), arg(skip_at + 1), arg(skip_at + 2), arg(skip_at + 3)}),
          (std::vector<int>{kept->h_skip_top, kept->h_skip_bottom, wl, wr}))
          << sym;
      if (signs_at >= 0) {
        EXPECT_EQ(arg(signs_at), kept->input_sign) << sym;
        EXPECT_EQ(arg(signs_at + 1), kept->weight_sign) << sym;
      }
      // Unlike the earlier bias test, real offsets go in here. For groups 2 with a 3 x 3 kernel
      // the bias is expected 8 * 9 = 72 bytes past w_off. For a separate bias in lane 6 it is
      // 0x3800 + 6 * 0x80000 = 0x303800, and in lane 63 it is 0x1f83800.
      rows << "{\"what\": \"" << r.what << "\", \"out\": " << r.out << ", \"ic\": " << r.ic
           << ", \"oc\": " << r.oc << ", \"g\": " << r.groups << ", \"kh\": " << r.kh
           << ", \"kw\": 3, \"wino\": " << r.winograd << ", \"three\": " << r.three_ic
           << ", \"merge\": " << r.merge << ", \"rec_sign\": 1, \"bias\": " << r.bias
           << ", \"before\": " << r.before << ", \"w_off\": " << kept->weight_local_addr
           << ", \"b_off\": " << kOffB << ", \"got\": [" << arg(mode_at) << ", " << arg(2) << ", "
           << (signs_at < 0 ? -1 : arg(signs_at + 2)) << "]}\n";
    }
  });
  unsetenv(kDirVar);
  expect_bias_model_agrees(dir);
}

// The deconvolution class's local hook: the slice members of the generic
// class, the third input's buffer as bias, the stride as inserted zeros
// (stride - 1) and the signs of data, weight and bias, per the Python model.
class KeptDeconv : public qycompiler_deconvlayer {
 public:
  // Both generators are empty, so running the hook fills the members and emits nothing that could
  // be mistaken for the chip class's call.
  void global_layer_proc() override {}
  void qytpu_forward_local() override {}
};

// Data, weight and bias types vary independently. If they shared a type, a kernel call with two
// signs swapped would still match.
struct DeconvRow {
  const char* what;
  DATA_TYPE_T in, out, weight;
  int stride;
  DATA_TYPE_T bias;  // DTYPE_UNKNOWN: two inputs only
};

// clang-format off
const DeconvRow kDeconvRows[] = {
    {"fp32 stride 2 with bias", F32, F32, F32, 2, F32},
    {"fp32 stride 1 without bias", F32, F32, F32, 1, DTYPE_UNKNOWN},
    {"int8 stride 3, unsigned weight, signed bias", I8, I8, U8, 3, I8},
    {"uint8 stride 2, unsigned bias", U8, U8, I8, 2, U8},
    {"int8 to int16 stride 2, no bias", I8, I16, I8, 2, DTYPE_UNKNOWN},
    {"uint8 to uint16 stride 1, unsigned bias", U8, U16, U8, 1, U8},
};
// clang-format on

TEST(Qy7104LayerClasses, DeconvolutionLocalHookPassesTheSliceBiasAndInsertedZeros) {
  QY_REQUIRE_NUMPY();
  const char* kDirVar = "QY7104_DECONV_TEST_DIR";
  const std::string dir = shared_dir(kDirVar);
  QY_IN_CHILD(true, {
    new TPUInfo("QY7104");
    qycompiler::QYFunc::init(QY7104);
    std::ofstream rows(dir + "/rows.txt");
    for (const DeconvRow& r : kDeconvRows) {
      SCOPED_TRACE(r.what);
      StubLog::reset();
      NetGraph net;
      layer_param lp(QYNET_DECONV);
      deconv(lp, 3, r.stride, 1, 1);
      // Input span times stride, less a pad of 1 on both sides, plus the kernel of 3: strides 1, 2
      // and 3 give 6, 11 and 16 rows.
      const int oh = (6 - 1) * r.stride - 2 + 3;
      Named in{{"x", shaped(QYNET_NEURON, r.in, {1, 8, 6, 6})},
               {"w", shaped(QYNET_COEFF, r.weight, {8, 4, 3, 3})}};
      if (r.bias != DTYPE_UNKNOWN) in.push_back({"b", shaped(QYNET_COEFF, r.bias, {4})});
      GraphNode* l = net.get_basic_graph()->add_layer(
          lp, in, Named{{"y", shaped(QYNET_NEURON, r.out, {1, 4, oh, oh})}});
      set_slice(l->ins[0], 1, 0, 6, 0, 6);
      set_slice(l->outs[0], 1, 0, oh, 0, oh);
      NetTimeStep ts;
      put_layer_buffers(ts, l);
      auto kept = std::make_shared<KeptDeconv>();
      kept->setParam(&net);
      // The reference object runs first with the same step and buffers; its members are read only
      // after both hooks have finished.
      run_hook(*kept, l->id, &ts);
      run_hook(*net.get_qycompiler_layer(l->id), l->id, &ts);
      const stub_call* call = StubLog::last();
      ASSERT_NE(call, nullptr);
      const std::string sym = call->symbol;
      auto arg = [&](int i) { return static_cast<int32_t>(call->args[i].bits); };
      // Positions of the pads, the inserted zeros, has-bias and the signs.
      const bool wide = sym == "nodechip_deconv_fix16b_forward_local";
      // The 16-bit kernel orders its list differently: there the inserted zeros come before the
      // pads, in the other kernels after them. The height value sits at ins_at and the width value
      // right behind it.
      const int pads_at = wide ? 14 : 11, ins_at = wide ? 12 : 15, has_at = wide ? 18 : 17;
      const int signs_at = wide ? 22 : r.in == F32 ? -1 : 20;
      EXPECT_EQ(arg(0), kOffX) << sym;
      EXPECT_EQ(arg(0), kept->input_local_addr) << sym;
      EXPECT_EQ(arg(1), kept->weight_local_addr) << sym;
      EXPECT_EQ(arg(3), kept->output_local_addr) << sym;
      // Argument 4 is the work buffer only in the 16-bit kernel's list, so it is not looked at for
      // the others.
      if (wide) {
        EXPECT_EQ(arg(4), kept->imm_buffer_local_addr) << sym;
      }
      EXPECT_EQ(
          (std::vector<int>{arg(pads_at), arg(pads_at + 1), arg(pads_at + 2), arg(pads_at + 3)}),
          (std::vector<int>{kept->pad[0], kept->pad[1], kept->pad[2], kept->pad[3]}))
          << sym;
      rows << "{\"what\": \"" << r.what << "\", \"in\": " << r.in << ", \"weight\": " << r.weight
           << ", \"bias\": " << r.bias << ", \"stride\": " << r.stride << ", \"b_off\": " << kOffB
           << ", \"got\": [" << arg(2) << ", " << arg(ins_at) << ", " << arg(ins_at + 1) << ", "
           << arg(has_at);
      // Completes "got" with the signs of data, weight and bias, or three times -1 for FP32. Row
      // "uint8 stride 2, unsigned bias" should read 14336, 1, 1, 1, 0, 1, 0: the offset 0x3800,
      // one inserted zero each way, a bias present, then the signs.
      for (int i = 0; i < 3; ++i) rows << ", " << (signs_at < 0 ? -1 : arg(signs_at + i));
      rows << "]}\n";
    }
  });
  unsetenv(kDirVar);
  // A missing bias expects an offset of 0, a flag of 0 and, for integer data, a sign of 0, not the
  // 1 that signed() would return for an unknown type.
  expect_rows_agree(dir, R"PY(
FP32, UINT8, UINT16 = 0, 3, 5
def signed(t): return 0 if t in (UINT8, UINT16) else 1
def want(r):
    has = r["bias"] != -1
    signs = [-1] * 3 if r["in"] == FP32 else [signed(r["in"]), signed(r["weight"]), signed(r["bias"]) if has else 0]
    return [r["b_off"] if has else 0, r["stride"] - 1, r["stride"] - 1, int(has)] + signs
)PY");
}

// The pooling class's local hook: data and output buffers of the time step,
// the pads of the generic class, the data's sign (Python model).
class KeptPool : public qycompiler_poolinglayer {
 public:
  // As with the deconvolution class, emptying both generators leaves an object whose pads can be
  // read after the hook.
  void global_layer_proc() override {}
  void qytpu_forward_local() override {}
};

TEST(Qy7104LayerClasses, PoolingLocalHookPassesTheSliceAndSign) {
  QY_REQUIRE_NUMPY();
  const char* kDirVar = "QY7104_POOL_TEST_DIR";
  const std::string dir = shared_dir(kDirVar);
  QY_IN_CHILD(true, {
    new TPUInfo("QY7104");
    qycompiler::QYFunc::init(QY7104);
    std::ofstream rows(dir + "/rows.txt");
    for (const DATA_TYPE_T dt : {F32, I8, U8}) {
      SCOPED_TRACE(dtype_name(dt));
      StubLog::reset();
      NetGraph net;
      layer_param lp(QYNET_POOL);
      pool_layer_param& q = lp.layer_param_u.pool_param;
      q.kh = q.kw = 3;
      q.stride_h = q.stride_w = 2;
      q.pad_h = q.pad_w = 1;
      // Padding on one side only makes a swap of the before and after pads visible. The output is
      // (9 + 1 - 3) / 2 + 1 = 4 rows and columns, the shape declared below.
      q.pad_h_after = q.pad_w_after = 0;
      GraphNode* l =
          net.get_basic_graph()->add_layer(lp, Named{{"x", shaped(QYNET_NEURON, dt, {2, 8, 9, 9})}},
                                           Named{{"y", shaped(QYNET_NEURON, dt, {2, 8, 4, 4})}});
      set_slice(l->ins[0], 1, 0, 9, 0, 9);
      set_slice(l->outs[0], 1, 0, 4, 0, 4);
      NetTimeStep ts;
      put_hook_buffer(ts, l->ins[0]->id, kOffX);
      put_hook_buffer(ts, l->outs[0]->id, kOffY);
      auto kept = std::make_shared<KeptPool>();
      kept->setParam(&net);
      run_hook(*kept, l->id, &ts);
      run_hook(*net.get_qycompiler_layer(l->id), l->id, &ts);
      const stub_call* call = StubLog::last();
      ASSERT_NE(call, nullptr);
      auto arg = [&](int i) { return static_cast<int32_t>(call->args[i].bits); };
      // The 8-bit form is the depthwise kernel without weights.
      const bool fp32 = dt == F32;
      // The weightless 8-bit call has more address arguments, which moves the output from position
      // 1 to 3 and the pads from 6 to 8.
      const int out_at = fp32 ? 1 : 3, pads_at = fp32 ? 6 : 8;
      EXPECT_EQ(
          (std::vector<int>{arg(pads_at), arg(pads_at + 1), arg(pads_at + 2), arg(pads_at + 3)}),
          (std::vector<int>{kept->pad[0], kept->pad[1], kept->pad[2], kept->pad[3]}));
      // The 8-bit call is read at two sign positions, 21 and 24, and the model wants the data's
      // sign in both: 1 for INT8, 0 for UINT8.
      rows << "{\"what\": \"" << dtype_name(dt) << "\", \"dt\": " << dt << ", \"x\": " << kOffX
           << ", \"y\": " << kOffY << ", \"got\": [" << arg(0) << ", " << arg(out_at) << ", "
           << (fp32 ? -1 : arg(21)) << ", " << (fp32 ? -1 : arg(24)) << "]}\n";
    }
  });
  unsetenv(kDirVar);
  expect_rows_agree(dir, R"PY(
FP32, UINT8 = 0, 3
def want(r):
    sign = -1 if r["dt"] == FP32 else 0 if r["dt"] == UINT8 else 1
    return [r["x"], r["y"], sign, sign]
)PY");
}

// The global scratch of a 3-D pooling takes the output's depth; both
// tensors must have five dims, the input tested first.
TEST(Qy7104LayerClasses, Pool3dGlobalScratchUsesTheOutputDepth) {
  Row r = {"pool3d global",
           QYNET_POOL3D,
           F32,
           F32,
           {1, 16, 8, 32, 32},
           {1, 16, 4, 32, 32},
           {1, 16, 32, 32, 8},
           [](layer_param& p) { pool3d(p, 2, 1, 2, 0); }};
  Net n(r);
  qycompiler_layer::intermedia_buf_info_st info;
  // Preset to nonzero and true so that the checks below prove the call clears these fields itself.
  info.size2 = 7;
  info.use_arm_reserved = true;
  n.net.get_qycompiler_layer(n.id)->get_global_buffer_size(n.id, info);
  // Four bytes for each output element: 4 * 16 * 4 * 32 * 32 = 262144. The input depth of 8 in
  // place of the output's 4 would give twice that.
  EXPECT_EQ(info.size, 4u * 1 * 16 * 4 * 32 * 32);
  EXPECT_EQ(info.size2, 0u);
  EXPECT_FALSE(info.use_arm_reserved);

  // In the first case both tensors have the wrong rank, and the pattern names the input, which
  // shows that it is tested first. The second has a valid input, so the check on the output is
  // reached. The patterns are regular expressions, hence the escaped brackets.
  const struct {
    std::vector<int> x, y;
    const char* pattern;
  } kBad[] = {
      {{1, 16, 32, 32},
       {1, 16, 32},
       "layer->ins\\[0\\]->param.dims == 5.*\n.*ASSERT info: layer_id: [0-9]+, ins\\[0\\] dims:4 "
       "should be 5"},
      {{1, 16, 8, 32, 32},
       {1, 16, 32, 32},
       "ASSERT info: layer_id: [0-9]+, outs\\[0\\] dims:4 should be 5"},
  };
  for (const auto& b : kBad) {
    Row bad = r;
    bad.x = b.x;
    bad.y = b.y;
    // The statement runs in a process of its own, which must exit with status 255 and print text
    // matching the pattern. The graph is built inside it, so the test process keeps nothing of the
    // broken layer.
    EXPECT_EXIT(
        {
          Net m(bad);
          qycompiler_layer::intermedia_buf_info_st i;
          m.net.get_qycompiler_layer(m.id)->get_global_buffer_size(m.id, i);
        },
        ::testing::ExitedWithCode(255), b.pattern);
  }
}

// The scale class's local hook takes FP32 and 8-bit data only: anything
// else ends with the assertion's condition and message lines, and a trace
// at the debug level.
TEST(Qy7104LayerClasses, ScaleLocalHookRefusesOtherDataTypes) {
  for (const DATA_TYPE_T dt : {I16, U16}) {
    SCOPED_TRACE(dtype_name(dt));
    // The pattern asks for the condition line, the message line and the stack trace in that order.
    // The log level is raised at the start of the child, ahead of the hook, because the trace
    // depends on it.
    QY_CHILD_DIES(true, 255,
                  "\\[QYCompiler:F\\] data_type == DTYPE_FP32\n.*\\[QYCompiler:F\\] ASSERT "
                  "info: none\\.\n(.|\n)*Obtained [0-9]+ stack frames\\.",
                  {
                    qylog::set_v(4);
                    new TPUInfo("QY7104");
                    qycompiler::QYFunc::init(QY7104);
                    auto t = [dt](TENSOR_TYPE_T type, const std::vector<int>& shape) {
                      return shaped(type, dt, shape);
                    };
                    NetGraph net;
                    layer_param lp(QYNET_SCALE);
                    const int id = net.get_basic_graph()
                                       ->add_layer(lp,
                                                   Named{{"x", t(QYNET_NEURON, {2, 8, 4, 4})},
                                                         {"s", t(QYNET_COEFF, {8})}},
                                                   Named{{"y", t(QYNET_NEURON, {2, 8, 4, 4})}})
                                       ->get_id();
                    std::shared_ptr<qycompiler_layer> obj = net.get_qycompiler_layer(id);
                    obj->local_layer_setParam(nullptr, nullptr, id, nullptr, 0, false, false, false,
                                              nullptr, nullptr, nullptr, nullptr, GROUP_NORMAL);
                    obj->local_layer_proc();
                  });
  }
}

// The lookup table is read from L2 memory; both of its sides take 1N or 4N.
TEST(Qy7104LayerClasses, LutReadsItsTableFromL2) {
  const Row* lut = nullptr;
  // The loop does not stop at a match, so the last lookup-table row of the table is the one used,
  // "lut 1N int8 out". Reordering the table changes which row this test sees.
  for (const Row& r : kRows)
    if (r.kind == QYNET_LUT) lut = &r;
  ASSERT_NE(lut, nullptr);
  Net n(*lut);
  std::shared_ptr<qycompiler_layer> obj = n.net.get_qycompiler_layer(n.id);
  EXPECT_FALSE(obj->local_layer_input_l2mem(n.id, 0));
  // Input 1 is the table. The layer built here has a data input only, so the answer has to come
  // from the index and not from a look at the tensor.
  EXPECT_TRUE(obj->local_layer_input_l2mem(n.id, 1));
  EXPECT_FALSE(obj->local_layer_input_l2mem(n.id, 2));
  fix8b_store_mode_layer_info_t info;
  // 9 is none of the expected answers, so a field that the call left unwritten would be noticed.
  info.info0 = info.info1 = info.info2 = 9;
  obj->get_fix8b_store_mode_info(n.id, &info);
  EXPECT_EQ(info.info0, 1);
  EXPECT_EQ(info.info1, 1);
  EXPECT_EQ(info.info2, 0);
}

// A fully connected layer keeps a ReLU with an upper clamp as a layer of
// its own.
TEST(Qy7104LayerClasses, FcMergesOnlyAnUnclampedRelu) {
  const Row* fc_row = nullptr;
  for (const Row& r : kRows)
    if (r.kind == QYNET_FC) fc_row = &r;
  ASSERT_NE(fc_row, nullptr);
  Net n(*fc_row);
  std::shared_ptr<qycompiler_layer> fc = n.net.get_qycompiler_layer(n.id);
  EXPECT_TRUE(fc->can_merge_relu(n.id, 0.0f));
  EXPECT_TRUE(fc->can_merge_relu(n.id, -1.0f));
  // Zero and negative limits mean no upper clamp, so any positive limit keeps the ReLU apart. The
  // limit of 1e-30f shows that the comparison with zero has no tolerance.
  EXPECT_FALSE(fc->can_merge_relu(n.id, 6.0f));
  EXPECT_FALSE(fc->can_merge_relu(n.id, 1e-30f));
}

// The element-wise, batch-norm, scale and group-norm hooks hand their
// generators the buffers of this time step: every input's sign in input
// order, the 8-bit batch norm's fourth input and own work buffer, the 8-bit
// scale's shift as its last input (the third input's sign as bias sign),
// no scale or bias offset for a group norm without affine inputs.
TEST(Qy7104LayerClasses, ElementwiseScaleAndNormalisationHooksPassTheirBuffers) {
  QY_IN_CHILD(true, {
    new TPUInfo("QY7104");
    qycompiler::QYFunc::init(QY7104);
    struct Hook {
      const char* what;
      layer_type kind;
      std::vector<DATA_TYPE_T> ins;  // the first is the data, its shape {2, 8, 6, 6}
      DATA_TYPE_T out;
      const char* symbol;
      // Compared only as far as the list goes, so later arguments are free to differ. An empty
      // list checks nothing but the kernel's name.
      std::vector<int> args;  // the leading int arguments expected
      // For values the kernel receives through pointers. The three-input eltwise expects its three
      // offsets followed by the signs 1, 0, 1 of INT8, UINT8, INT8.
      std::vector<int> kept;  // the ints kept from its arrays, if any
    };
    constexpr int kA = 0x1000, kB = 0x2000, kC = 0x3000, kD = 0x4000, kY = 0x5000, kWork = 0x6000;
    const Hook kHooks[] = {
        {"eltwise int8, three inputs",
         QYNET_ELTWISE,
         {I8, U8, I8},
         I8,
         "nodechip_eltwise_fix8b_forward_local",
         {},
         {kA, kB, kC, 1, 0, 1}},
        {"batchnorm uint8",
         QYNET_BATCHNORM,
         {U8, I8, U8, I8},
         I8,
         "nodechip_bnscale_fix8b_forward_local",
         {kA, kWork, kB, kC, kD, kY, 2, 8, 6, 6, 0, 1, 0, 3, 3, 3},
         {}},
        {"batchnorm fp32",
         QYNET_BATCHNORM,
         {F32, F32, F32},
         F32,
         "nodechip_batchnorm_layer_local",
         {kA, kY, kB, kC, 2, 8, 6, 6},
         {}},
        {"scale int8: data, scale, shift",
         QYNET_SCALE,
         {I8, I8, U8},
         I8,
         "nodechip_bnscale_fix8b_forward_local",
         {kA, kWork, kB, 0, kC, kY, 2, 8, 6, 6, 1, 1, 0, 3, 3, 3},
         {}},
        {"scale uint8: data, scale, bias, shift",
         QYNET_SCALE,
         {U8, I8, I8, U8},
         U8,
         "nodechip_bnscale_fix8b_forward_local",
         {kA, kWork, kB, kC, kD, kY, 2, 8, 6, 6, 0, 1, 1, 3, 3, 3},
         {}},
        {"scale fp32 with bias",
         QYNET_SCALE,
         {F32, F32, F32},
         F32,
         "nodechip_scale_forward_local",
         {kA, kB, kC, kY},
         {}},
        {"int8 times a 16-bit coefficient in two halves",
         QYNET_ELTWISE_BINARY_EX,
         {I8, I8, U8},
         I8,
         "nodechip_8bit_mul_16bit_local",
         {kA, kB, kC, kY, kWork},
         {2, 8, 6, 6}},
        {"group norm without affine inputs",
         QYNET_GROUP_NORM,
         {F32},
         F32,
         "nodechip_group_norm_local",
         {kA, 0, 0},
         {}},
    };
    const int offsets[] = {kA, kB, kC, kD};
    for (const Hook& h : kHooks) {
      SCOPED_TRACE(h.what);
      StubLog::reset();
      NetGraph net;
      layer_param lp(h.kind);
      // Set for all the hooks alike, and a work buffer is likewise filed for each of them; only
      // those whose expected arguments contain kWork are checked for passing it.
      lp.imm_buffer_flag = 1;
      if (h.kind == QYNET_GROUP_NORM) lp.layer_param_u.group_norm_param.group_num = 2;
      if (h.kind == QYNET_ELTWISE_BINARY_EX) {
        eltwise_binary_layer_param& ep = lp.layer_param_u.eltwise_binary_param;
        ep.binary_op = BINARY_MUL;
        ep.b_is_coeff = 1;
        ep.rshift_num[0] = 4;
      }
      if (h.kind == QYNET_SCALE) {
        scale_layer_param& sp = lp.layer_param_u.scale_param;
        // One axis starting at axis 1, which matches the coefficient tensors of 8 entries, one per
        // channel.
        sp.shape_axis = sp.shape_axis_num = 1;
        sp.scale_dtype = DTYPE_INT8;  // the scale-signed flag
      }
      Named in;
      for (size_t i = 0; i < h.ins.size(); ++i) {
        // An eltwise layer has data on every input. Elsewhere the inputs after the first are
        // coefficients of one value per channel, and they get no slice further down.
        const bool data = i == 0 || h.kind == QYNET_ELTWISE;
        in.push_back({"i" + std::to_string(i), data ? shaped(QYNET_NEURON, h.ins[i], {2, 8, 6, 6})
                                                    : shaped(QYNET_COEFF, h.ins[i], {8})});
      }
      GraphNode* l = net.get_basic_graph()->add_layer(
          lp, in, Named{{"y", shaped(QYNET_NEURON, h.out, {2, 8, 6, 6})}});
      NetTimeStep ts;
      for (size_t i = 0; i < l->ins.size(); ++i) {
        if (i == 0 || h.kind == QYNET_ELTWISE) set_slice(l->ins[i], 2, 0, 6, 0, 6);
        // A layer in the table may have at most four inputs, the number of entries in offsets and
        // in the trim array below.
        put_hook_buffer(ts, l->ins[i]->id, offsets[i]);
      }
      set_slice(l->outs[0], 2, 0, 6, 0, 6);
      put_hook_buffer(ts, l->outs[0]->id, kY);
      put_hook_buffer(ts, l->id, kWork, true);
      // No input trimmed at any side (one entry per input).
      int none[4] = {0, 0, 0, 0};
      net.get_qycompiler_layer(l->id)->local_layer_proc_with_param(
          nullptr, nullptr, l->id, &ts, kHookStep, false, false, false, none, none, none, none,
          GROUP_NORMAL);
      const stub_call* call = StubLog::last();
      ASSERT_NE(call, nullptr);
      EXPECT_EQ(std::string(call->symbol), h.symbol);
      std::vector<int> got;
      for (size_t i = 0; i < h.args.size(); ++i)
        got.push_back(static_cast<int32_t>(call->args[i].bits));
      EXPECT_EQ(got, h.args);
      if (!h.kept.empty()) {
        // The copied arrays live on the stub's side, so the accessor is looked up by name and cast
        // to its type.
        auto blob_of =
            reinterpret_cast<stub_call_blob_fn>(QYFunc::get_func_ptr_check("stub_call_blob"));
        int size = 0;
        // Indexes count from 0, so the last recorded call is count - 1. The accessor reports its
        // length in bytes, and the assertion after it guards the read of h.kept.size() ints.
        const int32_t* kept = static_cast<const int32_t*>(blob_of(StubLog::count() - 1, &size));
        ASSERT_EQ(size, static_cast<int>(h.kept.size() * sizeof(int32_t)));
        EXPECT_EQ(std::vector<int>(kept, kept + h.kept.size()), h.kept);
      }
    }
  });
}

// A reshape asks for global scratch only for 8-bit data, exactly its
// element count in bytes (a 4N batch of 3 is not rounded up).
TEST(Qy7104LayerClasses, ReshapeGlobalScratchOnlyFor8BitData) {
  // The INT8 case states 4N storage with a batch of 3 and wants 3 * 5 * 4 * 6 = 360 bytes;
  // rounding the batch up to 4 would give 480. The FP32 and INT16 cases must answer 0.
  const struct {
    DATA_TYPE_T dt;
    int mode;
    uint64_t size;
  } kCases[] = {{F32, 0, 0}, {I8, 2, 3 * 5 * 4 * 6}, {U8, 0, 3 * 5 * 4 * 6}, {I16, 0, 0}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(dtype_name(c.dt));
    const Row r = {"reshape",    QYNET_RESHAPE,       c.dt,  c.dt, {3, 5, 4, 6}, {3, 120, 1, 1},
                   {3, 5, 4, 6}, [](layer_param&) {}, c.mode};
    Net n(r);
    qycompiler_layer::intermedia_buf_info_st info;
    // Values that no case expects, so a size of 0 has to be written by the call and cannot be left
    // over.
    info.size = info.size2 = 7;
    info.use_arm_reserved = true;
    n.net.get_qycompiler_layer(n.id)->get_global_buffer_size(n.id, info);
    EXPECT_EQ(info.size, c.size);
    EXPECT_EQ(info.size2, 0u);
    EXPECT_FALSE(info.use_arm_reserved);
  }
}

}  // namespace
}  // namespace qytest
