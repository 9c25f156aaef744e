// QY5180 command generation against the recording stand-in: global
// generators and local forms record exactly the kernel and argument bits a
// Python transcription of the chip's kernel rules computes from the same
// records; the layer classes answer placement and bias questions; every
// refusal ends the compile with its line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "backend_test_util.h"
#include "chips/qy5180/qy5180_global_layer_ctrl.h"
#include "graph/qycompiler_layer.h"
#include "graph/qycompiler_net_graph.h"
#include "graph_test_layer.h"
#include "qycompiler_context.h"
#include "qyfunc/qyfunc.h"
#include "qyfunc/qytpu_arch_info.h"
#include "qylog.h"
#include "stub_record_checks.h"
#include "test_util.h"

namespace qytest {
namespace {

// F32 and I16 turn up only in refusal cases here. The cases compared with the Python rules use I8
// and U8, which is what lets those rules reduce every type to a sign: 0 for UINT8, 1 for the rest.
constexpr DATA_TYPE_T F32 = DTYPE_FP32, I8 = DTYPE_INT8, U8 = DTYPE_UINT8, I16 = DTYPE_INT16;

using Ctrl = void (*)(NetGraph*, Context*, const std::vector<int>&, const std::vector<int>&,
                      const layer_param*);

// One tensor of a case. The mode goes into global_store_mode: 0 is the 1N layout, 2 is 4N, where
// the rules round the batch up to a multiple of four when they size a tensor. A batch of 5 in mode
// 2 therefore counts as 8.
struct Port {
  DATA_TYPE_T dt;
  std::vector<int> shape;
  int mode = 0;
};

// One generator run: the tensors, the record and the function to call. The name in model is looked
// up among the Python globals, so a new case needs a function of exactly that name there. Refusal
// cases leave it empty, and ctrl stays null where a test goes through the layer class instead of
// calling w.run.
struct GCase {
  const char* what;
  const char* model;  // the transcription's function
  layer_type kind;
  Ctrl ctrl;
  std::vector<Port> ins, outs;
  // A plain function pointer, so the lambdas in the tables cannot capture. A value that varies at
  // run time has to be written into the graph's record after World is built, as the placement test
  // does with its dilation.
  void (*set)(layer_param&);
};

// Slot 0 gives 0x100010000 and slot 9 gives 0x1000a0000. The addresses need more than 32 bits, so
// one cut to four bytes on its way to the kernel would not match. The Python addr() repeats this
// formula, and both must change together.
uint64_t addr_of(int slot) { return 0x100000000ull + 0x10000ull * static_cast<uint64_t>(slot + 1); }

// A base class rather than a member or a line in the constructor body: bases are constructed
// before members, so the chip information is set up before World's net and ctx come to life.
struct ChipFirst {
  ChipFirst() { new TPUInfo("QY5180"); }
};

// Inputs at slots 0.., outputs at slots 9..
struct World : ChipFirst {
  // Builds a graph with a single layer from the case. The setter runs after the buffer addresses
  // are in place, so a case may overwrite them, and before add_layer, so the graph receives the
  // finished record.
  explicit World(const GCase& c) {
    lp = layer_param(c.kind);
    lp.global_buffer_addr = 0x180000000ull;
    // The rules derive a second buffer as the first address plus the 4N size of the input and do
    // not read this one. A generator that passed 0x190000000 would therefore fail the comparison.
    lp.global_buffer_addr2 = 0x190000000ull;
    c.set(lp);
    Graph* g = net.get_basic_graph();
    // Makes the tensor for one port. The shape is copied into both shape and shape_dyn, so static
    // and dynamic extents agree, and dims comes from the length of the vector: a three-entry shape
    // is a three-dimensional tensor, not one padded with ones.
    auto t = [](const Port& port, TENSOR_TYPE_T type, int slot) {
      tensor_param p(type, port.dt);
      p.dims = static_cast<int>(port.shape.size());
      std::copy(port.shape.begin(), port.shape.end(), p.shape);
      std::copy(port.shape.begin(), port.shape.end(), p.shape_dyn);
      p.global_store_mode = port.mode;
      p.global_mem.address = addr_of(slot);
      return p;
    };
    Named in, out;
    for (size_t i = 0; i < c.ins.size(); ++i) {
      // The position alone decides the tensor type: input 0 is a neuron and the later ones are
      // coefficients. The second eltwise input is thus built as a coefficient too. The slot equals
      // the input index, which is how the rules find weights at addr(1) and bias at addr(2).
      in.push_back({"i" + std::to_string(i),
                    t(c.ins[i], i == 0 ? QYNET_NEURON : QYNET_COEFF, static_cast<int>(i))});
    }
    for (size_t i = 0; i < c.outs.size(); ++i) {
      // Outputs start at slot 9 to stay clear of the inputs, and the rules expect the first output
      // at addr(9). The name "o0" built here is the one the refusal patterns look for.
      out.push_back({"o" + std::to_string(i), t(c.outs[i], QYNET_NEURON, 9 + static_cast<int>(i))});
    }
    GraphNode* node = g->add_layer(lp, in, out);
    id = node->get_id();
    // The generators take tensor ids rather than names, so the lists are read back from the graph
    // once the layer exists.
    ins = net.get_layer_input_tensors(id);
    outs = net.get_layer_output_tensors(id);
  }
  // Hands over the record held by the graph, not the member lp. An edit made through
  // net.get_layer_param(id) after construction reaches the generator, while lp keeps the values
  // the case set.
  void run(Ctrl ctrl) { ctrl(&net, &ctx, ins, outs, &net.get_layer_param(id)); }

  NetGraph net;
  Context ctx;
  layer_param lp;
  int id = -1;
  std::vector<int> ins, outs;
};

// The strings are part of the contract with the Python side, which compares against "UINT8" and
// "INT8". DTYPE_UNKNOWN falls to "OTHER", and the bias rules read that as a row without a bias
// tensor.
const char* dtype_name(DATA_TYPE_T t) {
  switch (t) {
    case DTYPE_FP32:
      return "FP32";
    case DTYPE_INT8:
      return "INT8";
    case DTYPE_UINT8:
      return "UINT8";
    case DTYPE_INT16:
      return "INT16";
    default:
      return "OTHER";
  }
}

// Two lowercase digits per byte in memory order, which bytes.fromhex turns back into the same
// bytes. The buffer has room for two digits and the terminator. On a little-endian host the int 5
// becomes 05000000, matching the "<" formats used to unpack it.
std::string hex_of(const void* data, size_t size) {
  std::string s;
  char hex[3];
  for (size_t i = 0; i < size; ++i) {
    snprintf(hex, sizeof(hex), "%02x", static_cast<const uint8_t*>(data)[i]);
    s += hex;
  }
  return s;
}

// Writes the ports as a JSON list of objects with dt, mode and shape. The separator goes before
// each element except the first, so an empty list comes out as "[]" and no trailing comma can
// break json.loads.
std::string ports_json(const std::vector<Port>& ports) {
  std::string s = "[";
  for (size_t i = 0; i < ports.size(); ++i) {
    s += i ? ", " : "";
    s += "{\"dt\": \"" + std::string(dtype_name(ports[i].dt)) +
         "\", \"mode\": " + std::to_string(ports[i].mode) + ", \"shape\": [";
    for (size_t j = 0; j < ports[i].shape.size(); ++j) {
      s += (j ? ", " : "") + std::to_string(ports[i].shape[j]);
    }
    s += "]}";
  }
  return s + "]";
}

// The header fields the transcription reads, and the per-kind record bytes.
std::string record_json(const layer_param& p) {
  // The limit travels as its bit pattern, because decimal text could lose digits. Python rebuilds
  // the float and truncates toward zero: 6.9 becomes 6, and -1.5 becomes -1, which the record
  // shows as 4294967295. NaN is mapped to 0.
  uint32_t limit;
  std::memcpy(&limit, &p.relu_upper_limit, 4);
  // The result has no enclosing braces, since the callers splice it into an object of their own.
  // The record bytes are a fixed 160 from the start of the union, so the union must be at least
  // that large and the unpack offsets in Python must follow its layout.
  return "\"if_relu\": " + std::to_string(p.if_relu) +
         ", \"result_add\": " + std::to_string(p.result_add) +
         ", \"limit\": " + std::to_string(limit) +
         ", \"if_mulshift\": " + std::to_string(p.if_mulshift) +
         ", \"mul_val\": " + std::to_string(p.mul_val) +
         ", \"rshift_num\": " + std::to_string(p.rshift_num) +
         ", \"buf\": " + std::to_string(p.global_buffer_addr) +
         ", \"buf2\": " + std::to_string(p.global_buffer_addr2) + ", \"rec\": \"" +
         hex_of(&p.layer_param_u, 160) + "\"";
}

void conv_base(layer_param& p, int g, int k) {
  // The four pads are 1, 2, 3 and 0 and the strides 1 and 2, all told apart by position, so two
  // swapped arguments show up as a mismatch. Equal pads would hide such a swap.
  conv_layer_param& c = p.layer_param_u.conv_param;
  c.groups = g;
  c.kh = c.kw = k;
  c.dh = c.dw = 1;
  c.pad_h = 1;
  c.pad_h_after = 2;
  c.pad_w = 3;
  c.pad_w_after = 0;
  c.stride_h = 1;
  c.stride_w = 2;
  // Two different shifts on purpose: 5 belongs to the convolution record, 9 to the layer's
  // multiply-shift step. The latter and mul_val 77 are expected in the kernel arguments only when
  // if_mulshift is set; otherwise the rules want four zeros there.
  c.rshift_num = 5;
  p.mul_val = 77;
  p.rshift_num = 9;
}

// clang-format off
const GCase kGlobalCases[] = {
    {"conv groups 2 on 2 channels is depthwise even with winograd", "conv", QYNET_CONV, qy5180_global_conv_ctrl,
     {{I8, {1, 2, 8, 8}}, {I8, {2, 1, 3, 3}}, {U8, {2}}}, {{U8, {1, 2, 8, 8}}},
     [](layer_param& p) { conv_base(p, 2, 3); p.layer_param_u.conv_param.use_winograd = 1; p.if_relu = 3; p.relu_upper_limit = -1.5f; }},
    {"conv groups 1 on 1 channel is normal", "conv", QYNET_CONV, qy5180_global_conv_ctrl,
     {{U8, {1, 1, 8, 8}}, {I8, {1, 1, 3, 3}}}, {{I8, {1, 1, 8, 8}}},
     [](layer_param& p) { conv_base(p, 1, 3); p.result_add = 4; }},
    {"conv normal merged bias 18 channels", "conv", QYNET_CONV, qy5180_global_conv_ctrl,
     {{I8, {1, 18, 6, 6}}, {I8, {8, 18, 3, 3}}, {I8, {8}}}, {{I8, {1, 8, 6, 6}}},
     [](layer_param& p) { conv_base(p, 1, 3); p.layer_param_u.conv_param.merge_weight_bias = 2;
                          // The plain kernel takes any nonzero merge value as merged. The bias
                          // address is then the weight address plus 3 * 3 * a4(18) = 9 * 20 = 180
                          // bytes, and its sign comes from bias_sign, so the third tensor supplies
                          // neither.
                          p.layer_param_u.conv_param.bias_sign = 1; }},
    {"conv normal merged mulshift", "conv", QYNET_CONV, qy5180_global_conv_ctrl,
     {{I8, {2, 8, 6, 6}}, {I8, {8, 4, 3, 3}}, {U8, {8}}}, {{U8, {2, 8, 6, 6}}},
     [](layer_param& p) { conv_base(p, 2, 3); p.if_mulshift = 1; p.mul_val = 3; p.rshift_num = 2; p.relu_upper_limit = 6.9f; }},
    {"conv winograd merged bias 64 channels", "conv", QYNET_CONV, qy5180_global_conv_ctrl,
     {{I8, {1, 64, 14, 14}}, {I8, {64, 64, 4, 4}}}, {{I8, {1, 64, 14, 14}}},
     [](layer_param& p) { conv_base(p, 1, 4); p.layer_param_u.conv_param.use_winograd = 1;
                          // The merged bias starts behind the Winograd weights: ceil(64 / 32) *
                          // ceil(64 / 4) * 64 = 2 * 16 * 64 = 2048 bytes after the weight address.
                          p.layer_param_u.conv_param.merge_weight_bias = 1; }},
    {"conv winograd merge 2 takes the bias tensor", "conv", QYNET_CONV, qy5180_global_conv_ctrl,
     {{U8, {1, 8, 14, 14}}, {I8, {8, 8, 4, 4}}, {U8, {8}}}, {{I8, {1, 8, 14, 14}}},
     [](layer_param& p) { conv_base(p, 1, 4); p.layer_param_u.conv_param.use_winograd = 2;
                          // Unlike the plain kernel, the Winograd form counts merge 1 alone as
                          // merged. With 2 the bias tensor at slot 2 is used in mode 1 with sign
                          // 0, as it is U8. The multiply-shift group becomes 1, 77, 9 and output
                          // sign 1.
                          p.layer_param_u.conv_param.merge_weight_bias = 2; p.if_mulshift = 1; }},
    {"deconv depthwise inserts zeros", "deconv", QYNET_DECONV, qy5180_global_deconv_ctrl,
     {{I8, {1, 4, 5, 5}}, {I8, {4, 1, 3, 3}}, {I8, {4}}}, {{I8, {1, 4, 10, 10}}},
     [](layer_param& p) { auto& d = p.layer_param_u.deconv_param; d.groups = 4; d.kh = d.kw = 3; d.dh = d.dw = 1;
                          // The kernel runs with stride 1 over an input widened by stride - 1
                          // zeros: 2 across the width and 1 down the height, passed in that order.
                          // Padding becomes (3 - 1) * 1 + 1 - pad - 1, so pad_h 1 gives 1 and
                          // pad_w 0 gives 2.
                          d.pad_h = 1; d.pad_w = 0; d.stride_h = 2; d.stride_w = 3; d.rshift_num = 4; }},
    {"fc 4N in and out", "fc", QYNET_FC, qy5180_global_fc_ctrl,
     {{I8, {8, 4, 2, 2}, 2}, {I8, {16, 16}}, {I8, {16}}}, {{U8, {8, 16, 1, 1}}},
     [](layer_param& p) { auto& f = p.layer_param_u.fc_param; f.have_bias = 1; f.transpose = 1; f.rshift_num = 6; p.if_relu = 1; }},
    {"pooling avg mode 2 passes 1", "pool", QYNET_POOL, qy5180_global_pooling_ctrl,
     {{U8, {1, 8, 9, 9}}}, {{U8, {1, 8, 4, 4}}},
     [](layer_param& p) { auto& q = p.layer_param_u.pool_param; q.kh = 3; q.kw = 2; q.pad_h = 1; q.pad_h_after = 2; q.pad_w = 0;
                          // Both flags are bytes that must reach the kernel as 0 or 1. The 5 and
                          // the 2 are there to show it: a generator that passed the raw byte would
                          // record 5 or 2 instead of 1.
                          q.pad_w_after = 1; q.stride_h = 2; q.stride_w = 2; q.is_avg_pool = 5; q.avg_pooling_mode = 2; }},
    {"eltwise coefficients as bits, shifts as low bytes", "eltwise", QYNET_ELTWISE, qy5180_global_eltwise_ctrl,
     {{I8, {1, 4, 3, 3}}, {U8, {1, 4, 3, 3}}}, {{I8, {1, 4, 3, 3}}},
     [](layer_param& p) { auto& q = p.layer_param_u.eltwise_param; q.op_code = 1; q.bottom_coeff[0] = 1.0f; q.bottom_coeff[1] = -1.0f;
                          // The shift keeps its low byte as a signed value: 260 is 0x104, so 4 is
                          // expected, while 3 passes unchanged. The coefficients are compared as
                          // float bits, 1.0f being 0x3f800000. The ReLU flag is expected as
                          // stored, not reduced to 0 or 1.
                          q.in_rshift_num[0] = 260; q.in_rshift_num[1] = 3; p.if_relu = 1; }},
    {"active counts 4N groups", "active", QYNET_ACTIVE, qy5180_global_active_ctrl,
     {{I8, {5, 3, 2, 2}, 2}}, {{U8, {5, 3, 2, 2}, 2}},
     [](layer_param& p) { auto& a = p.layer_param_u.active_param; a.active_type = 3; a.input_scale_back2float = 0.5f; a.output_scale_back2float = 2.0f; }},
    {"prelu shared slope", "prelu", QYNET_PRELU, qy5180_global_prelu_ctrl,
     {{U8, {1, 6, 4, 4}}}, {{I8, {1, 6, 4, 4}}},
     [](layer_param& p) { auto& q = p.layer_param_u.prelu_param; q.channel_shared = 1; q.shared_slope = 0.25f; q.rshift_bit = 3; }},
    {"prelu slope tensor 4N", "prelu", QYNET_PRELU, qy5180_global_prelu_ctrl,
     {{I8, {5, 6, 4, 4}, 2}, {I8, {6}}}, {{U8, {5, 6, 4, 4}, 2}},
     [](layer_param& p) { p.layer_param_u.prelu_param.rshift_bit = 6; }},
    {"strided slice changes the 4N batch", "strideslice", QYNET_STRIDESLICE, qy5180_global_strideslice_ctrl,
     {{I8, {8, 3, 4, 4}, 2}}, {{I8, {3, 3, 4, 4}, 2}},
     [](layer_param& p) { auto& s = p.layer_param_u.stride_slice_param; s.shape_size = 4;
                          // Strides of 1 and ends of 4 are the starting point for every axis; the
                          // lines below then override the batch and the channel, so they have to
                          // come after this loop.
                          for (int i = 0; i < 4; ++i) { s.stride[i] = 1; s.end_index[i] = 4; }
                          // The batch runs from 2 to 7 in steps of 2, which is ceil(5 / 2) = 3 of
                          // the 8 entries. A 4N batch that changes needs a buffer at buf, and
                          // because the output is 4N as well, a second one at buf + 8 * 3 * 4 * 4
                          // = buf + 384.
                          s.begin_index[0] = 2; s.end_index[0] = 7; s.stride[0] = 2; s.end_index[1] = 3;
                          // Mask 2 sets the bit of axis 1. That axis ends one stride after its
                          // begin, so it covers 2 to 3 whatever end_index says.
                          s.shrink_axis_mask = 2; s.begin_index[1] = 2; }},
    {"strided slice 1N to 4N keeps the batch", "strideslice", QYNET_STRIDESLICE, qy5180_global_strideslice_ctrl,
     {{U8, {4, 3, 5}}}, {{U8, {4, 3, 2}, 2}},
     [](layer_param& p) { auto& s = p.layer_param_u.stride_slice_param; s.shape_size = 3; s.begin_mask = 1; s.end_mask = 3;
                          // Begin mask 1 starts the batch at 0 and end mask 3 ends axes 0 and 1 at
                          // their extents 4 and 3. Axis 2 goes from 1 to 5 by 2, two elements. The
                          // batch stays 4, so the change from 1N to 4N takes the first buffer
                          // alone and the second address is 0.
                          for (int i = 0; i < 3; ++i) { s.stride[i] = 1; } s.begin_index[2] = 1; s.end_index[2] = 5; s.stride[2] = 2; }},
    {"tf split one entry of 3", "splittf", QYNET_SPLIT_TF, qy5180_global_splittf_ctrl,
     {{I8, {2, 6, 4}}}, {{I8, {2, 2, 4}}, {I8, {2, 2, 4}}, {I8, {2, 2, 4}}},
     [](layer_param& p) { auto& s = p.layer_param_u.split_tf_layer_param; s.shape_dim = 3; s.axis = 1; s.split_num = 1; s.split_size[0] = 3; }},
    {"tf split 4N batch into 1N", "splittf", QYNET_SPLIT_TF, qy5180_global_splittf_ctrl,
     {{U8, {6, 3, 2, 2}, 2}}, {{U8, {2, 3, 2, 2}}, {U8, {4, 3, 2, 2}}},
     [](layer_param& p) { auto& s = p.layer_param_u.split_tf_layer_param; s.shape_dim = 4; s.axis = 0; s.split_num = 2; s.split_size[0] = 2; s.split_size[1] = 4; }},
    {"tf split 4N channels into 1N", "splittf", QYNET_SPLIT_TF, qy5180_global_splittf_ctrl,
     {{I8, {6, 4, 2, 2}, 2}}, {{I8, {6, 1, 2, 2}}, {I8, {6, 3, 2, 2}}},
     [](layer_param& p) { auto& s = p.layer_param_u.split_tf_layer_param; s.shape_dim = 4; s.axis = 1; s.split_num = 2; s.split_size[0] = 1; s.split_size[1] = 3; }},
};
// clang-format on

// The chip's kernel rules, written out from its documentation.
const char* kGlobalModel = R"PY(
import json, struct, math
NPU = 32
def u32(v): return "4:%d" % (v & 0xffffffff)
def u64(v): return "8:%d" % (v & 0xffffffffffffffff)
def fb(f): return "4:%d" % struct.unpack("<I", struct.pack("<f", f))[0]
def addr(slot): return 0x100000000 + 0x10000 * (slot + 1)
def ceil(a, b): return (a + b - 1) // b
def a4(x): return ceil(x, 4) * 4
def sign(p): return 0 if p["dt"] == "UINT8" else 1
def trunc(bits):
    f = struct.unpack("<f", struct.pack("<I", bits))[0]
    return 0 if f != f else int(f)
def nchw(p):
    s = p["shape"] + [1] * 4
    return s[:4]
def b(v): return 1 if v else 0

def conv(c, r, h):
    g, kh, kw, dh, dw, ph, pha, pw, pwa, sh, sw, wino, rs, merge, bsign = struct.unpack_from("<15i", r)
    x, w = c["ins"][0], c["ins"][1]; y = c["outs"][0]
    n, ic, ih, iw = nchw(x); oc = y["shape"][1]
    has_b = len(c["ins"]) > 2
    B = addr(2) if has_b else 0; sb = sign(c["ins"][2]) if has_b else 0
    X, W, Y = addr(0), addr(1), addr(9)
    relu, lim = b(h["if_relu"]), trunc(h["limit"])
    si, sw_, so = sign(x), sign(w), sign(y)
    ms = [1, h["mul_val"], h["rshift_num"], so] if h["if_mulshift"] else [0, 0, 0, 0]
    if g == ic and g == oc and g > 1:
        return "nodechip_depthwise_fix8b_forward_parallel", [u64(X), u64(Y), u64(W), u64(B)] + [u32(v) for v in [n, ic, ih, iw, kh, kw, ph, pha, pw, pwa, sh, sw, 0, 0, rs, b(has_b), 0, si, sw_, sb, so, relu, lim]]
    if wino:
        mode = 2 if merge == 1 else (1 if has_b else 0)
        ba, bs = {2: (W + ceil(oc // g, NPU) * ceil(ic // g, 4) * 64, bsign), 1: (B, sb), 0: (0, 0)}[mode]
        return "nodechip_winograd_forward_parallel_fix8b_with_data_split", [u64(X), u64(Y), u64(W), u64(ba)] + [u32(v) for v in [n, ic, ih, iw, g, oc, ph, pha, pw, pwa, mode, relu, lim, wino, 0, 0, rs, si, sw_, bs, 3] + ms]
    if merge: mode, ba, bs = 2, W + kh * kw * a4(ic // g), bsign
    elif has_b: mode, ba, bs = 1, B, sb
    else: mode, ba, bs = 0, 0, 0
    return "nodechip_conv_forward_parallel_fix8b_with_data_split", [u64(X), u64(Y), u64(W), u64(ba)] + [u32(v) for v in [n, ic, ih, iw, g, oc, kh, kw, dh, dw, ph, pha, pw, pwa, sh, sw, mode, b(h["result_add"]), relu, lim, 1, 0, 0, rs, si, sw_, bs, 3] + ms]

def deconv(c, r, h):
    g, kh, kw, dh, dw, ph, pha, pw, pwa, sh, sw, rs, oph, opw = struct.unpack_from("<14i", r)
    x, w = c["ins"][0], c["ins"][1]; y = c["outs"][0]
    n, ic, ih, iw = nchw(x)
    has_b = len(c["ins"]) > 2
    vp, hp = (kh - 1) * dh + 1 - ph - 1, (kw - 1) * dw + 1 - pw - 1
    return "nodechip_depthwise_fix8b_forward_parallel", [u64(addr(0)), u64(addr(9)), u64(addr(1)), u64(addr(2) if has_b else 0)] + [u32(v) for v in [n, ic, ih, iw, kh, kw, vp, vp, hp, hp, 1, 1, sw - 1, sh - 1, rs, b(has_b), 0, sign(x), sign(w), sign(c["ins"][2]) if has_b else 0, sign(y), b(h["if_relu"]), trunc(h["limit"])]]

def fc(c, r, h):
    tr, hb, _, _, _, _, rs = struct.unpack_from("<BBBxiBxxxIi", r)
    x, w, y = c["ins"][0], c["ins"][1], c["outs"][0]
    n, ci, hi, wi = nchw(x); _, co, ho, wo = nchw(y)
    return "nodechip_fc_fix8b_forward_parallel", [u64(addr(0)), u64(addr(1)), u64(addr(2) if hb else 0), u64(addr(9))] + [u32(v) for v in [n, ci * hi * wi, co * ho * wo, tr, hb, sign(x), sign(w), sign(c["ins"][2]) if hb else 0, rs, 0, b(h["if_relu"]), b(x["mode"] == 2), b(y["mode"] == 2)]]

def pool(c, r, h):
    kh, kw, ph, pha, pw, pwa, sh, sw, avg, mode = struct.unpack_from("<8iBB", r)
    x, y = c["ins"][0], c["outs"][0]
    n, ch, ih, iw = nchw(x)
    return "nodechip_pooling_fix8b_forward_parallel_with_data_split", [u64(addr(0)), u64(addr(9))] + [u32(v) for v in [n, ch, ih, iw, kh, kw, ph, pha, pw, pwa, sh, sw, 0, 0, b(avg), b(mode), 0, 0, 0, sign(x), 0, 0, sign(y), b(h["if_relu"])]]

def eltwise(c, r, h):
    f = struct.unpack_from("<8i i 8i", r)
    coeff, op, shifts = f[:8], f[8], f[9:]
    def i8(v): v &= 0xff; return v - 256 if v > 127 else v
    x0, x1 = c["ins"]
    n, ch, ih, iw = nchw(x0)
    return "nodechip_eltwise_fix8b_forward_parallel", [u64(addr(0)), u64(addr(1)), u64(addr(9))] + [u32(v) for v in [n, ch, ih, iw, op, coeff[0], coeff[1], sign(x0), sign(x1), i8(shifts[0]), i8(shifts[1]), h["if_relu"]]]

def active(c, r, h):
    t, isc, osc = struct.unpack_from("<iff", r)
    x, y = c["ins"][0], c["outs"][0]
    n, ch, ih, iw = nchw(x)
    return "nodechip_active_forward_parallel_fix8b", [u64(addr(0)), u64(addr(9)), u64(a4(n) * ch * ih * iw), u32(t), fb(isc), fb(osc), u32(sign(x)), u32(sign(y)), "8:PTR"]

def prelu(c, r, h):
    shared, slope, rbit = struct.unpack_from("<Bxxxfi", r)
    x, y = c["ins"][0], c["outs"][0]
    n, ch, ih, iw = nchw(x)
    ss = 1 if (not shared and c["ins"][1]["dt"] == "INT8") else 0
    return "nodechip_prelu_forward_fix8b", [u64(addr(0)), u64(0 if shared else addr(1)), u64(addr(9)), fb(slope)] + [u32(v) for v in [b(shared), n, ch, ih, iw, b(x["dt"] == "INT8"), ss, b(y["dt"] == "INT8"), rbit, b(x["mode"] == 2)]]

def strideslice(c, r, h):
    f = struct.unpack_from("<3i8i8i8ii", r)
    bm, em = f[1], f[2]; B, E, S = f[3:11], f[11:19], f[19:27]; shrink = f[27]
    x, y = c["ins"][0], c["outs"][0]
    d = len(x["shape"]); shape = x["shape"] + [1] * (8 - d)
    beg, end = [0] * 8, [0] * 8
    for j in range(d):
        beg[j] = 0 if bm >> j & 1 else B[j]
        end[j] = shape[j] if em >> j & 1 else E[j]
        if shrink >> j & 1: end[j] = beg[j] + S[j]
    e0 = shape[0] if em & 1 else E[0]; b0 = 0 if bm & 1 else B[0]
    on = math.ceil((e0 - b0) / S[0])
    im, om = x["mode"], y["mode"]; buf = h["buf"]
    b1 = b2 = 0
    if im == 2 and on != shape[0]:
        b1 = buf
        if om == 2: b2 = buf + a4(shape[0]) * shape[1] * shape[2] * shape[3]
    elif im != om: b1 = buf
    return "nodechip_stride_slice_fix8b", [u64(addr(0)), u64(addr(9)), u64(b1), u64(b2), u64(0), "8:PTR"] + [u32(v) for v in [d, im, om, 0, 0]] + ["8:PTR"] * 3, {"shape": shape, "begin": beg, "end": end, "stride": list(S)}

def splittf(c, r, h):
    sdim, axis = struct.unpack_from("<ii", r); sizes = struct.unpack_from("<8i", r, 8); num = struct.unpack_from("<i", r, 40)[0]
    x, y = c["ins"][0], c["outs"][0]
    d = len(x["shape"]); s = x["shape"]
    n, ch = s[0], s[1]; hh = 1 if d <= 2 else s[2]; ww = 1 if d <= 3 else s[3]
    im, om = x["mode"], y["mode"]; buf = h["buf"]
    split4 = im == 2 and axis == 0
    eff = 0 if split4 else im
    size = (n if im == 0 else a4(n)) * ch * hh * ww
    b1 = b2 = 0
    if eff != om:
        b1 = buf
        if split4: b2 = buf + size
    elif split4: b1 = buf
    m = sizes[0] if num == 1 else num
    return "nodechip_split_tf_fix8b", [u64(addr(0)), u64(b1), u64(b2), u64(0), "8:PTR"] + [u32(v) for v in [sdim, im, om, axis]] + ["8:PTR", u32(num), "8:PTR"], {"outs": [addr(9 + i) for i in range(m)]}

fails = []
for line in open("cases.txt"):
    c = json.loads(line)
    got = open("got%d.txt" % c["k"]).read().strip().split("\n")
    r = globals()[c["model"]](c, bytes.fromhex(c["rec"]), c)
    sym, args = r[0], r[1]
    want = " ".join([sym] + args)
    g = got[0].split(" ") if got else []
    for i, a in enumerate(want.split(" ")):
        if a == "8:PTR" and i < len(g) and g[i].startswith("8:") and g[i] != "8:0": g[i] = "8:PTR"
    gl = " ".join(g)
    if len(got) != 1 or gl != want:
        fails.append("%s:\n got  %s\n want %s\n" % (c["what"], "\n      ".join(got), want))
    if c["model"] == "strideslice":
        d = len(c["ins"][0]["shape"]); a = r[2]
        want_kept = a["shape"][:d] + a["begin"][:d] + a["end"][:d] + a["stride"][:d]
        if c["kept"] != want_kept:
            fails.append("%s arrays:\n got  %s\n want %s\n" % (c["what"], c["kept"], want_kept))
open("fails.txt", "w").write("".join(fails))
)PY";

// The child writes the inputs of each case to cases.txt and the recorded calls to got<k>.txt; the
// parent then runs the Python rules over both. Pointers are compared as non-null only, since their
// values differ between runs. Because of that, the contents of the strided slice arrays are
// checked separately.
TEST(Qy5180GlobalCtrl, KernelsRecordTheArgumentsOfTheModel) {
  QY_REQUIRE_NUMPY();
  const char* kDirVar = "QY5180_GLOBAL_CTRL_TEST_DIR";
  const std::string dir = shared_dir(kDirVar);
  // One child runs every case: the binding is process-wide.
  QY_IN_CHILD(true, {
    QYFunc::init(QY5180);
    std::ofstream out(dir + "/cases.txt");
    int k = 0;
    for (const GCase& c : kGlobalCases) {
      // The log must start empty: the rules demand exactly one recorded line per case, and calls
      // left from the case before would count against this one.
      StubLog::reset();
      World w(c);
      w.run(c.ctrl);
      std::ofstream(dir + "/got" + std::to_string(k) + ".txt") << recorded(false, false);
      // The arrays live only for the call: the stand-in keeps their bytes.
      int size = 0;
      // Looked up by name in the bound library, like a kernel, because the recording lives there.
      // The function returns the bytes of a call's arrays and writes their length through the
      // pointer.
      auto blob_of =
          reinterpret_cast<stub_call_blob_fn>(QYFunc::get_func_ptr_check("stub_call_blob"));
      // Call 0 is read only if exactly one call was recorded. Otherwise kept stays null and the
      // list empty; the Python side reports the case anyway from its number of lines.
      const int* kept =
          StubLog::count() == 1 ? static_cast<const int*>(blob_of(0, &size)) : nullptr;
      std::string kept_ints = "[";
      // The size is in bytes, hence the division by 4. For the strided slices the order is shape,
      // begin, end, stride: the 4N case must give 8 3 4 4, 2 2 0 0, 7 3 4 4, 2 1 1 1.
      for (int i = 0; kept != nullptr && i < size / 4; ++i) {
        kept_ints += (i ? ", " : "") + std::to_string(kept[i]);
      }
      // The counter moves on here, after the got file of the same number was written, so the two
      // stay paired. The what and model texts go in unescaped and must not hold quotes or
      // backslashes. The record comes from w.lp, the values as the case set them.
      out << "{\"k\": " << k++ << ", \"what\": \"" << c.what << "\", \"model\": \"" << c.model
          << "\", \"ins\": " << ports_json(c.ins) << ", \"outs\": " << ports_json(c.outs) << ", "
          << record_json(w.lp) << ", \"kept\": " << kept_ints << "]}\n";
    }
  });
  expect_model_agrees(kDirVar, dir, kGlobalModel);
}

// Local forms, called as the layer classes call them: one slice each.
struct LCase {
  // Here the text only labels a mismatch in the report, while model picks both the branch in
  // run_local and the Python function.
  const char* what;
  const char* model;
  layer_type kind;
  DATA_TYPE_T dt;
  std::vector<int> args;  // the function's int arguments after the record
  void (*set)(layer_param&);
};

// The same shapes stand in the Python rules as SHAPE = [2, 8, 6, 6] and must be changed there too.
// The 8 channels matter: a convolution with 8 groups is the depthwise case. The arrays are not
// const because the local forms are called with plain int pointers.
int g_in_shape[4] = {2, 8, 6, 6}, g_out_shape[4] = {2, 8, 6, 6};

void run_local(const LCase& c, const layer_param& p) {
  // Spreads the flat argument list over the parameters of the form named by model, putting the
  // shapes and the node where they belong. A name without a branch calls nothing; the got file is
  // then empty and the case fails in Python rather than passing unnoticed.
  const std::vector<int>& a = c.args;
  // An address with no object behind it. The local forms have to treat the node as an opaque
  // handle; reading through it would crash the child.
  void* node = reinterpret_cast<void*>(0x5180);
  const std::string m = c.model;
  if (m == "conv") {
    // After the five offsets come the shapes, then four pads (a[5] to a[8]), the bias mode, the
    // unused rows at top and bottom, and the signs of input, weight, bias and output (a[12] to
    // a[15]). The Python side slices the list at the same places.
    qy5180_conv_forward_local(c.dt, &p, a[0], a[1], a[2], a[3], a[4], g_in_shape, g_out_shape, a[5],
                              a[6], a[7], a[8], a[9], a[10], a[11], a[12], a[13], a[14], a[15],
                              node);
  } else if (m == "pool") {
    // The last integer, a[6], is the one sign this form receives; the rules expect it twice in the
    // kernel call, for the input and for the output.
    qy5180_pooling_forward_local(c.dt, &p, a[0], a[1], g_in_shape, g_out_shape, a[2], a[3], a[4],
                                 a[5], a[6], node);
  } else if (m == "prelu") {
    qy5180_prelu_forward_local(c.dt, &p, a[0], a[1], a[2], g_in_shape, node);
  } else if (m == "fc") {
    // a[10] is the one float among the parameters. Cases hold it as an int, so they can express
    // whole limits only.
    qy5180_fc_forward_local(c.dt, &p, a[0], a[1], a[2], a[3], a[4], a[5], g_in_shape, a[6], a[7],
                            a[8], a[9], static_cast<float>(a[10]), a[11], node);
  } else if (m == "slice") {
    qy5180_stride_slice_forward_local(c.dt, &p, a[0], a[1], g_in_shape, 4, a[2], node);
  }
}

// clang-format off
const LCase kLocalCases[] = {
    {"conv 36 arguments, no mulshift hides the output sign", "conv", QYNET_CONV, I8,
     {100, 200, 300, 400, 500, 1, 2, 0, 1, 1, 0, 1, 1, 0, 1, 1},
     [](layer_param& p) { conv_base(p, 1, 3); p.if_relu = 2; p.relu_upper_limit = 5.9f; }},
    {"conv winograd 29 arguments with mulshift", "conv", QYNET_CONV, U8,
     {100, 200, 300, 400, 500, 0, 0, 1, 1, 2, 1, 0, 0, 1, 1, 0},
     [](layer_param& p) { conv_base(p, 2, 3); p.layer_param_u.conv_param.use_winograd = 1; p.if_mulshift = 1; }},
    {"conv depthwise 27 arguments", "conv", QYNET_CONV, I8,
     {100, 200, 300, 400, 500, 1, 1, 1, 1, 1, 0, 0, 1, 1, 0, 1},
     [](layer_param& p) { conv_base(p, 8, 3); p.layer_param_u.conv_param.use_winograd = 1; p.relu_upper_limit = 0.9f; p.if_relu = 1; }},
    {"pooling kind from is_avg_pool 7", "pool", QYNET_POOL, U8, {64, 128, 0, 1, 1, 0, 0},
     [](layer_param& p) { auto& q = p.layer_param_u.pool_param; q.kh = q.kw = 2; q.stride_h = q.stride_w = 2; q.is_avg_pool = 7; q.avg_pooling_mode = 3; p.if_relu = 5; }},
    {"prelu integral shared slope", "prelu", QYNET_PRELU, I8, {64, 128, 0},
     [](layer_param& p) { auto& q = p.layer_param_u.prelu_param; q.channel_shared = 1; q.shared_slope = -3.0f; q.rshift_bit = 4; }},
    {"fc relu merged", "fc", QYNET_FC, I8, {16, 32, 48, 64, 0, 80, 24, 1, 1, 0, 0, 1},
     [](layer_param& p) { p.layer_param_u.fc_param.rshift_num = 7; p.layer_param_u.fc_param.transpose = 3; }},
    {"strided slice shrink and height slice", "slice", QYNET_STRIDESLICE, U8, {64, 128, 1},
     [](layer_param& p) { auto& s = p.layer_param_u.stride_slice_param; s.shape_size = 4; s.end_mask = 1;
                          // Every end is first set to 5; the end mask set above then replaces the
                          // one of axis 0 by its extent, 2.
                          for (int i = 0; i < 4; ++i) { s.stride[i] = 1; s.end_index[i] = 5; }
                          // The begin of 2 on the height axis must not reach the kernel: the check
                          // wants begin 0 3 0 0. Axis 1 shrinks to the single index 3, so its end
                          // is 4 and not 5.
                          s.shrink_axis_mask = 2; s.begin_index[1] = 3; s.begin_index[2] = 2; }},
};
// clang-format on

const char* kLocalModel = R"PY(
import json, struct
def u32(v): return "4:%d" % (v & 0xffffffff)
def trunc(bits):
    f = struct.unpack("<f", struct.pack("<I", bits))[0]
    return 0 if f != f else int(f)
PTR = "8:PTR"
SHAPE = [2, 8, 6, 6]
def conv(c, r, h, a):
    g, kh, kw, dh, dw, ph, pha, pw, pwa, sh, sw, wino, rs = struct.unpack_from("<13i", r)
    i, wt, bi, o, _ = a[:5]; pads = a[5:9]; bm, ut, ub, si, swt, sb, so = a[9:16]
    lim = trunc(h["limit"]); relu = h["if_relu"]
    ms = [1, h["mul_val"], h["rshift_num"], so] if h["if_mulshift"] else [0, 0, 0, 0]
    if g == SHAPE[1] and g >= 2:
        return "nodechip_pooling_fix8b_forward_local", [u32(v) for v in [i, wt, bi, o]] + [PTR, PTR] + [u32(v) for v in [kh, kw] + pads + [sh, sw, 0, 0, 2, 0, rs, bm, 1, si, swt, sb, so, relu]]
    if wino:
        return "nodechip_winograd_forward_local_fix8b", [u32(v) for v in [i, wt, bi, o, 0]] + [PTR, PTR] + [u32(v) for v in [g] + pads + [bm, 0, relu, lim, wino, ut, ub, rs, si, swt, sb, 3] + ms]
    return "nodechip_conv_forward_local_fix8b", [u32(v) for v in [i, wt, bi, o, 0]] + [PTR, PTR] + [u32(v) for v in [g, kh, kw, dh, dw] + pads + [sh, sw, bm, 0, relu, lim, ut, ub, 0, 0, rs, si, swt, sb]] + ["1:1"] + [u32(v) for v in ms]
def pool(c, r, h, a):
    kh, kw, ph, pha, pw, pwa, sh, sw, avg, mode = struct.unpack_from("<8iBB", r)
    return "nodechip_pooling_fix8b_forward_local", [u32(a[0]), u32(0), u32(0), u32(a[1]), PTR, PTR] + [u32(v) for v in [kh, kw] + a[2:6] + [sh, sw, 0, 0, 1 if avg else 0, 1 if mode else 0, 0, 0, 0, a[6], 0, 0, a[6], h["if_relu"]]]
def prelu(c, r, h, a):
    shared, slope, rbit = struct.unpack_from("<Bxxxfi", r)
    return "nodechip_prelu_forward_local_fix8b", [u32(v) for v in a[:3] + [1 if shared else 0, int(slope)]] + [PTR] + [u32(v) for v in [1, 1, 1, rbit]]
def fc(c, r, h, a):
    tr, _, _, _, _, _, rs = struct.unpack_from("<BBBxiBxxxIi", r)
    return "nodechip_fc_fix8b_forward_local", [u32(v) for v in a[:6]] + [PTR] + [u32(v) for v in a[6:10] + [int(a[10]), rs, 0, a[11], 0, tr]]
def slice(c, r, h, a):
    return "nodechip_stride_slice_forward_local_fix8b", [u32(a[0]), u32(a[1]), PTR, u32(4), u32(0), u32(0), PTR, PTR, PTR]
fails = []
for line in open("cases.txt"):
    c = json.loads(line)
    got = open("got%d.txt" % c["k"]).read().strip().split("\n")
    sym, args = globals()[c["model"]](c, bytes.fromhex(c["rec"]), c, c["args"])
    want = " ".join([sym] + args)
    g = got[0].split(" ") if got else []
    for i, a in enumerate(want.split(" ")):
        if a == PTR and i < len(g) and g[i].startswith("8:") and g[i] != "8:0": g[i] = PTR
    if len(got) != 1 or " ".join(g) != want:
        fails.append("%s:\n got  %s\n want %s\n" % (c["what"], "\n      ".join(got), want))
    if c["model"] == "slice":
        # begin 0/3/0/0 (the height slice starts at row 0), end 2/4/5/5
        # (the end mask takes the extent of axis 0, the shrink ends axis 1 after one)
        if c.get("begin") != [0, 3, 0, 0] or c.get("end") != [2, 4, 5, 5]:
            fails.append("%s arrays: begin %s end %s\n" % (c["what"], c["begin"], c["end"]))
open("fails.txt", "w").write("".join(fails))
)PY";

// No graph is built: a record is filled and the local function called directly, with the chip
// information created once for the whole child. The comparison works as for the global forms, but
// begin and end are checked against fixed numbers for the slice case.
TEST(Qy5180LocalForward, KernelsRecordTheArgumentsOfTheModel) {
  QY_REQUIRE_NUMPY();
  const char* kDirVar = "QY5180_LOCAL_TEST_DIR";
  const std::string dir = shared_dir(kDirVar);
  QY_IN_CHILD(true, {
    new TPUInfo("QY5180");
    QYFunc::init(QY5180);
    std::ofstream out(dir + "/cases.txt");
    int k = 0;
    for (const LCase& c : kLocalCases) {
      StubLog::reset();
      // A fresh record per case, so no field leaks from one to the next. Fields the setter leaves
      // alone keep their constructor values, and those are written to the file too, which keeps
      // both sides on the same input.
      layer_param p(c.kind);
      c.set(p);
      run_local(c, p);
      std::ofstream(dir + "/got" + std::to_string(k) + ".txt") << recorded(false, false);
      std::string arrays;
      // Reading call 0 makes sense only if a call was recorded; without the arrays the begin and
      // end keys are missing and the Python check of this case fails.
      if (std::string(c.model) == "slice" && StubLog::count() == 1) {
        // The begin and end arrays live only for the call: the stand-in
        // keeps their bytes.
        int size = 0;
        auto blob_of =
            reinterpret_cast<stub_call_blob_fn>(QYFunc::get_func_ptr_check("stub_call_blob"));
        const int* kept = static_cast<const int*>(blob_of(0, &size));
        std::string b = "[", e = "[";
        // Twelve ints are needed before anything is read: begin is in the first four and end in
        // the next four. A shorter or missing block leaves both lists empty, which cannot equal
        // the expected ones.
        for (int i = 0; kept != nullptr && i < 4 && size >= 12 * 4; ++i) {
          b += (i ? ", " : "") + std::to_string(kept[i]);
          e += (i ? ", " : "") + std::to_string(kept[4 + i]);
        }
        // Starts with a comma because it follows the record fields inside the same object. For the
        // other models the string stays empty and the keys are absent, which is why Python reads
        // them with get.
        arrays = ", \"begin\": " + b + "], \"end\": " + e + "]";
      }
      std::string args = "[";
      for (size_t i = 0; i < c.args.size(); ++i)
        args += (i ? ", " : "") + std::to_string(c.args[i]);
      out << "{\"k\": " << k++ << ", \"what\": \"" << c.what << "\", \"model\": \"" << c.model
          << "\", \"args\": " << args << "], " << record_json(p) << arrays << "}\n";
    }
  });
  expect_model_agrees(kDirVar, dir, kLocalModel);
}

// Copies a case and swaps its record setter, leaving tensors and generator alone. The new setter
// replaces the old one completely, so it must call conv_base again for the fields it relies on.
GCase with(const GCase& base, void (*set)(layer_param&)) {
  GCase c = base;
  c.set = set;
  return c;
}

// Every fatal path of the generators and classes, one child each.
TEST(Qy5180Refusals, EveryFatalPathEndsTheCompileWithItsLine) {
  // Taken by position: 0 must stay the depthwise convolution and 4 the Winograd one with merged
  // bias. Inserting a row before them in kGlobalCases would make the refusals below test something
  // else.
  const GCase& dwise = kGlobalCases[0];
  const GCase& wino = kGlobalCases[4];
  // clang-format off
  const struct {
    // Each case is meant to break a single rule and to satisfy those checked earlier; otherwise
    // the compile would end with a different line and the pattern would not match.
    GCase c;
    // A regular expression. A failed assertion prints its condition and its info on separate
    // lines, which the ".*\n.*" in the middle spans.
    const char* pattern;
  } kGlobal[] = {
      {{"conv fp32", "", QYNET_CONV, qy5180_global_conv_ctrl, {{F32, {1, 4, 8, 8}}, {F32, {4, 4, 3, 3}}}, {{F32, {1, 4, 8, 8}}},
        [](layer_param& p) { conv_base(p, 1, 3); }},
       "qy5180_global_conv_ctrl: QYNET_CONV layer of output \"o0\" cannot take F32 data on QY5180, "
       "which computes 8-bit data only: calibrate the net to 8 bits"},
      {{"conv without weight", "", QYNET_CONV, qy5180_global_conv_ctrl, {{I8, {1, 4, 8, 8}}}, {{I8, {1, 4, 8, 8}}},
        [](layer_param& p) { conv_base(p, 1, 3); }},
       "has 1 inputs and 1 outputs, needs 2 inputs"},
      {with(dwise, [](layer_param& p) { conv_base(p, 2, 3); p.layer_param_u.conv_param.dh = 2; }),
       "dh == 1 && layer_param->layer_param_u.conv_param.dw == 1.*\n.*ASSERT info: conv_param.dh:2 and dw:1"},
      {with(dwise, [](layer_param& p) { conv_base(p, 2, 3); p.relu_upper_limit = 6.0f; }),
       "layer_param->relu_upper_limit <= 0.0.*\n.*ASSERT info: not support relu_upper_limit:6.000000"},
      {with(wino, [](layer_param& p) { conv_base(p, 1, 3); p.layer_param_u.conv_param.use_winograd = 1;
                                       // The record now says 3x3 while the weight tensor of the
                                       // base case is still 4x4: it is the kernel size in the
                                       // record that gets refused together with the merged bias.
                                       p.layer_param_u.conv_param.merge_weight_bias = 1; }),
       "Winograd layer of output \"o0\" has a merged bias behind a 3x3 kernel"},
      {{"fc fp32", "", QYNET_FC, qy5180_global_fc_ctrl, {{F32, {2, 8}}, {F32, {8, 4}}}, {{F32, {2, 4}}}, [](layer_param&) {}},
       "ASSERT info: data_type:0 should be DTYPE_INT8: 2 or DTYPE_UINT8: 3"},
      {{"eltwise three inputs", "", QYNET_ELTWISE, qy5180_global_eltwise_ctrl,
        {{I8, {1, 4, 3, 3}}, {I8, {1, 4, 3, 3}}, {I8, {1, 4, 3, 3}}}, {{I8, {1, 4, 3, 3}}}, [](layer_param&) {}},
       "8-bit eltwise layer of output \"o0\" has 3 inputs, the kernel takes 2"},
      {{"active input 1N", "", QYNET_ACTIVE, qy5180_global_active_ctrl, {{I8, {5, 3, 2, 2}, 0}}, {{I8, {5, 3, 2, 2}, 2}}, [](layer_param&) {}},
       "in_tensor_global_store_mode == STORE_MODE_4N.*\n.*ASSERT info: in_tensor_global_store_mode: 0 should be STORE_MODE_4N: 2"},
      {{"strided slice stride 0", "", QYNET_STRIDESLICE, qy5180_global_strideslice_ctrl, {{I8, {4, 3}}}, {{I8, {4, 3}}},
        [](layer_param& p) { p.layer_param_u.stride_slice_param.stride[0] = 1; }},
       "strided slice of output \"o0\" has stride 0 on axis 1"},
      {{"strided slice of a 3-dim 4N batch", "", QYNET_STRIDESLICE, qy5180_global_strideslice_ctrl, {{I8, {8, 3, 4}, 2}}, {{I8, {3, 3, 4}, 2}},
        [](layer_param& p) { auto& s = p.layer_param_u.stride_slice_param; s.end_mask = 6; s.begin_index[0] = 2; s.end_index[0] = 7;
                             // The batch goes from 8 to 3 entries (2 to 7 by 2) in 4N layout, the
                             // path that needs the buffers. It sizes them from four extents, so
                             // the same slice on three dimensions is refused.
                             s.stride[0] = 2; s.stride[1] = s.stride[2] = 1; }},
       "input_dim==4.*\n.*ASSERT info: input_dim:3 should be 4"},
      {{"strided slice negative stride on fp32", "", QYNET_STRIDESLICE, qy5180_global_strideslice_ctrl, {{F32, {4, 3}}}, {{F32, {4, 3}}},
        [](layer_param& p) { p.layer_param_u.stride_slice_param.stride[0] = -1; p.layer_param_u.stride_slice_param.stride[1] = 1; }},
       "Stride slice nodechip global layer didn't implemented stride < 0(.|\n)*ASSERT info: none."},
      {{"tf split shape_dim", "", QYNET_SPLIT_TF, qy5180_global_splittf_ctrl, {{I8, {2, 6}}}, {{I8, {2, 3}}, {I8, {2, 3}}},
        [](layer_param& p) { auto& s = p.layer_param_u.split_tf_layer_param; s.shape_dim = 3; s.axis = 1; s.split_num = 1; s.split_size[0] = 2; }},
       "shape_dim == input_dim.*\n.*ASSERT info: none."},
      {{"concat int8", "", QYNET_CONCAT, qy5180_global_concat_ctrl, {{I8, {1, 2, 3, 3}}, {I8, {1, 2, 3, 3}}}, {{I8, {1, 4, 3, 3}}}, [](layer_param&) {}},
       "nodechip_concat_fix8b not implemented"},
      {{"softmax int8", "", QYNET_SOFTMAX, qy5180_global_softmax_ctrl, {{I8, {1, 4}}}, {{I8, {1, 4}}}, [](layer_param&) {}},
       "qy5180_global_softmax_ctrl: QYNET_SOFTMAX layer of output \"o0\" .* has no global form on QY5180"},
      {{"roi pooling int8", "", QYNET_ROIPOOLING, qy5180_global_roipooling_ctrl, {{I8, {1, 4, 8, 8}}, {F32, {2, 5}}}, {{I8, {2, 4, 2, 2}}}, [](layer_param&) {}},
       "does not support global roipooling fix8b"},
      {{"mulshift int16", "", QYNET_MULSHIFT, qy5180_global_mulshift_ctrl, {{I16, {1, 4, 3, 3}}}, {{I16, {1, 4, 3, 3}}}, [](layer_param&) {}},
       "qy5180_global_mulshift_ctrl: QYNET_MULSHIFT layer of output \"o0\" cannot take"},
  };
  // clang-format on
  for (const auto& f : kGlobal) {
    SCOPED_TRACE(f.c.what);
    // A refusal ends the process, so every case needs a child of its own, which must exit with 255
    // and print the pattern. World is built inside it, keeping the chip setup and the binding out
    // of the parent.
    QY_CHILD_DIES(true, 255, refusal(f.pattern), {
      qylog::set_v(3);
      QYFunc::init(QY5180);
      World w(f.c);
      w.run(f.c.ctrl);
    });
  }
  // Eight channels in and out, so conv_base with 8 groups selects the depthwise form in the
  // convolution cases below.
  int in_shape[4] = {1, 8, 6, 6}, out_shape[4] = {1, 8, 6, 6};
  const struct {
    const char* what;
    // The input and output shapes come in as parameters because a function pointer cannot capture
    // them; forms that take one shape leave the second unnamed.
    void (*run)(int*, int*);
    const char* pattern;
  } kLocal[] = {
      {"depthwise dilation before skipped rows",
       [](int* i, int* o) {
         layer_param p(QYNET_CONV);
         conv_base(p, 8, 3);
         // This call breaks two rules at once: dilation 2 here and one skipped row at the top in
         // the arguments below. The pattern asks for the dilation message, which pins the order of
         // the two checks.
         p.layer_param_u.conv_param.dw = 2;
         qy5180_conv_forward_local(I8, &p, 0, 0, 0, 0, 0, i, o, 0, 0, 0, 0, 0, 1, 0, 1, 1, 1, 1,
                                   nullptr);
       },
       "ASSERT info: conv_param.dh:1 and dw:2 should be 1"},
      {"depthwise skipped rows",
       [](int* i, int* o) {
         layer_param p(QYNET_CONV);
         conv_base(p, 8, 3);
         // Dilation is 1 from conv_base, so the first check passes and the skipped row, the 1
         // after the four pads and the bias mode, is what ends the compile.
         qy5180_conv_forward_local(U8, &p, 0, 0, 0, 0, 0, i, o, 0, 0, 0, 0, 0, 1, 0, 1, 1, 1, 1,
                                   nullptr);
       },
       "ASSERT info: unused_ht_for_input_tensor:1 and unused_hb_for_input_tensor:0 should be 0"},
      {"depthwise relu limit",
       [](int* i, int* o) {
         layer_param p(QYNET_CONV);
         conv_base(p, 8, 3);
         // With dilation 1 and no skipped rows the two earlier checks pass, and the positive limit
         // is the rule left to break.
         p.relu_upper_limit = 6.0f;
         qy5180_conv_forward_local(U8, &p, 0, 0, 0, 0, 0, i, o, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1,
                                   nullptr);
       },
       "relu_upper_limit <= 0.0.*\n.*ASSERT info: now not support relu_upper_limit"},
      {"pooling fp32",
       [](int* i, int* o) {
         layer_param p(QYNET_POOL);
         qy5180_pooling_forward_local(F32, &p, 0, 0, i, o, 0, 0, 0, 0, 1, nullptr);
       },
       "ASSERT info: data_type:0 should be DTYPE_INT8: 2 or DTYPE_UINT8: 3"},
      {"prelu fractional shared slope",
       [](int* i, int*) {
         layer_param p(QYNET_PRELU);
         p.layer_param_u.prelu_param.channel_shared = 1;
         // The local kernel takes the slope as an integer. A whole value such as -3.0 is accepted,
         // as the local table shows, but 0.75 would lose its fraction and is refused.
         p.layer_param_u.prelu_param.shared_slope = 0.75f;
         qy5180_prelu_forward_local(I8, &p, 0, 0, 0, i, nullptr);
       },
       "QYNET_PRELU layer has slope 0.75, the 8-bit kernel takes an integer slope"},
      {"active int8",
       [](int* i, int*) { qy5180_active_forward_local(I8, nullptr, 0, 0, 0, i, nullptr); },
       "cannot support local active fix8b layer"},
      {"stride calculate",
       [](int* i, int* o) {
         layer_param p(QYNET_STRIDECALC);
         qy5180_stride_calculate_forward_local(I8, &p, 0, 0, 0, i, o, nullptr, nullptr);
       },
       "qy5180_stride_calculate_forward_local: .* has no local form on QY5180"},
      {"crop",
       [](int* i, int* o) { qy5180_crop_forward_local(U8, 0, 0, i, o, 0, 0, 0, 0, nullptr); },
       "qy5180_crop_forward_local: QYNET_CROP layer .* has no local form on QY5180"},
      {"local concat",
       [](int* i, int*) { qy5180_concat_forward_local(I8, 0, nullptr, 0, nullptr, 0, i, nullptr); },
       "nodechip_concat_fix8b_local not implemented"},
  };
  for (const auto& f : kLocal) {
    SCOPED_TRACE(f.what);
    // The local forms work without a World, so the child has to create the chip information itself
    // before binding the kernels.
    QY_CHILD_DIES(true, 255, refusal(f.pattern), {
      qylog::set_v(3);
      new TPUInfo("QY5180");
      QYFunc::init(QY5180);
      f.run(in_shape, out_shape);
    });
  }
  // The classes that have no QY5180 form, and a binding of another chip.
  QY_CHILD_DIES(true, 255, refusal("0 && \"5180 has no active layer\".*\n.*ASSERT info: none."), {
    qylog::set_v(3);
    QYFunc::init(QY5180);
    World w({"",
             "",
             QYNET_ACTIVE,
             nullptr,
             {{I8, {4, 2, 2, 2}, 2}},
             {{I8, {4, 2, 2, 2}, 2}},
             [](layer_param&) {}});
    w.net.get_qycompiler_layer(w.id)->global_layer_proc_with_param(&w.ctx, w.id);
  });
  // Goes through the layer class instead of a generator, so the case has no ctrl and w.run is not
  // used. The message must name the class and the output of the layer.
  QY_CHILD_DIES(
      true, 255,
      refusal("QY5180Batchnorm::global_layer_proc: QYNET_BATCHNORM layer of output \"o0\" "
              "has no QY5180 form"),
      {
        QYFunc::init(QY5180);
        World w({"",
                 "",
                 QYNET_BATCHNORM,
                 nullptr,
                 {{I8, {1, 4, 2, 2}}, {I8, {4}}, {I8, {4}}},
                 {{I8, {1, 4, 2, 2}}},
                 [](layer_param&) {}});
        w.net.get_qycompiler_layer(w.id)->global_layer_proc_with_param(&w.ctx, w.id);
      });
  // World still sets up QY5180 as the chip, so the binding alone is wrong. Row 8 of the table is
  // the pooling case, which the first test runs successfully under the right binding; its index
  // depends on the order of the table.
  QY_CHILD_DIES(true, 255,
                refusal("qy5180_global_pooling_ctrl: the backend binding is not the QY5180's"), {
                  QYFunc::init(QY7104);
                  World w(kGlobalCases[8]);
                  w.run(kGlobalCases[8].ctrl);
                });
}

// Placement and ReLU merging of the classes.
TEST(Qy5180LayerClasses, PlacementAndReluMerging) {
  // The first three rows cross one limit each: 4096 input channels, 4096 output channels, dilation
  // 16. The last sits just below all three with 4095, 4095 and 15 and must not be forced to the
  // global form. Together they fix each boundary to the exact value.
  const struct {
    int ic, oc, dilation;
    bool global;
  } kRows[] = {{4096, 8, 1, true}, {8, 4096, 1, true}, {8, 8, 16, true}, {4095, 4095, 15, false}};
  for (const auto& r : kRows) {
    GCase c{"",
            "",
            QYNET_CONV,
            nullptr,
            {{I8, {1, r.ic, 4, 4}}, {I8, {r.oc, r.ic, 1, 1}}},
            {{I8, {1, r.oc, 4, 4}}},
            [](layer_param& p) { conv_base(p, 1, 1); }};
    World w(c);
    // Written into the graph's record because the setter above cannot capture r. The class is
    // asked by layer id, so it must find the new value there.
    w.net.get_layer_param(w.id).layer_param_u.conv_param.dh = r.dilation;
    EXPECT_EQ(w.net.get_qycompiler_layer(w.id)->if_set_to_global_layer(w.id), r.global)
        << r.ic << " " << r.oc << " " << r.dilation;
  }
  World fc(
      {"", "", QYNET_FC, nullptr, {{I8, {2, 8}}, {I8, {8, 4}}}, {{I8, {2, 4}}}, [](layer_param&) {
       }});
  // A raw pointer taken from the returned shared pointer: it relies on the net keeping the layer
  // object alive, so f must not be used once fc is gone.
  qycompiler_layer* f = fc.net.get_qycompiler_layer(fc.id).get();
  EXPECT_FALSE(f->if_set_to_global_layer(fc.id));
  // A limit of 0 or below means the ReLU has no upper bound, and the fully connected layer can
  // absorb it. A real bound such as 6 has to stay a layer of its own.
  EXPECT_TRUE(f->can_merge_relu(fc.id, 0.0f));
  EXPECT_TRUE(f->can_merge_relu(fc.id, -1.0f));
  EXPECT_FALSE(f->can_merge_relu(fc.id, 6.0f));
  // NaN fails every ordered comparison. A check written as "refuse if limit > 0" would let it
  // through, whereas "accept if limit <= 0" turns it away as required.
  EXPECT_FALSE(f->can_merge_relu(fc.id, std::nanf("")));
}

// The convolution class's local hook places the bias: a tensor of its own
// (mode 1), the bytes behind the weights (mode 2: Winograd, three-input-
// channel or plain layout), or none; read back from the kernel it reaches.
struct BiasRow {
  const char* what;
  // Expected offsets for merged rows, with input channels per group rounded up to four: 18
  // channels at 3x3 give 20 * 9 = 180, 10 channels in 2 groups give 8 * 9 = 72, Winograd with 64
  // channels gives 64 * 2 * 16 = 2048, and the three-channel form at 7x7 gives 7 * a4(21) = 7 * 24
  // = 168.
  int ic, oc, groups, kh, winograd, three_ic, merge, bias_sign;
  DATA_TYPE_T bias;  // DTYPE_UNKNOWN: two inputs only
};

// clang-format off
const BiasRow kBiasRows[] = {
    {"no bias", 16, 32, 1, 3, 0, 0, 0, 0, DTYPE_UNKNOWN},
    {"separate unsigned bias", 16, 32, 1, 3, 0, 0, 0, 0, U8},
    {"separate signed bias, merge 2 is no merge", 16, 32, 1, 3, 0, 0, 2, 0, I8},
    {"merged 3x3, 18 channels", 18, 8, 1, 3, 0, 0, 1, 1, I8},
    {"merged plain, groups 2", 10, 32, 2, 3, 0, 0, 1, 0, DTYPE_UNKNOWN},
    {"merged winograd record, 64 channels", 64, 64, 1, 4, 1, 0, 1, 1, DTYPE_UNKNOWN},
    {"merged 3ic", 3, 64, 1, 7, 0, 1, 1, 0, I8},
    {"depthwise separate bias", 8, 8, 8, 3, 0, 0, 0, 0, I8},
};
// clang-format on

void bias_world_run(const BiasRow& r, NetGraph& net, std::string& rows) {
  // Builds a one-convolution graph for the row, drives the class's local hook and appends one JSON
  // line taken from the arguments of the kernel it reached. The caller supplies the net, so each
  // row gets an empty one, and rows grows across calls.
  layer_param lp(QYNET_CONV);
  conv_layer_param& c = lp.layer_param_u.conv_param;
  c.groups = r.groups;
  c.kh = c.kw = r.kh;
  c.dh = c.dw = c.stride_h = c.stride_w = 1;
  c.use_winograd = r.winograd;
  c.use_3ic_optimize = r.three_ic;
  // Only 1 means merged in this test's rules. With 2 and a bias tensor present, the tensor is used
  // in mode 1 and bias_sign is ignored in favour of the tensor's type.
  c.merge_weight_bias = r.merge;
  c.bias_sign = r.bias_sign;
  auto t = [](TENSOR_TYPE_T type, DATA_TYPE_T dt, const std::vector<int>& shape) {
    tensor_param p(type, dt);
    p.dims = static_cast<int>(shape.size());
    std::copy(shape.begin(), shape.end(), p.shape);
    std::copy(shape.begin(), shape.end(), p.shape_dyn);
    return p;
  };
  // The weight has input channels per group as its second extent, so the groups must divide ic:
  // the depthwise row with 8 channels and 8 groups gets {8, 1, 3, 3}.
  Named in{{"x", t(QYNET_NEURON, I8, {1, r.ic, 8, 8})},
           {"w", t(QYNET_COEFF, I8, {r.oc, r.ic / r.groups, r.kh, r.kh})}};
  // Leaving the third input out is how a row says it has no bias tensor; a merged row may still
  // carry one, and the rules then ignore it.
  if (r.bias != DTYPE_UNKNOWN) in.push_back({"b", t(QYNET_COEFF, r.bias, {r.oc})});
  GraphNode* l =
      net.get_basic_graph()->add_layer(lp, in, Named{{"y", t(QYNET_NEURON, I8, {1, r.oc, 8, 8})}});
  // Gives the data input and the output one slice that covers the whole 8x8 plane and the single
  // batch entry. The edges of weight and bias are left as add_layer made them.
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
  // Holds a shared pointer for both calls, since the parameters set by the first are what the
  // second works from.
  std::shared_ptr<qycompiler_layer> obj = net.get_qycompiler_layer(l->id);
  obj->local_layer_setParam(nullptr, nullptr, l->id, nullptr, 0, false, false, false, nullptr,
                            nullptr, nullptr, nullptr, GROUP_NORMAL);
  // Even with count_only set, the hook is expected to issue its kernel call, because the row is
  // read from the log.
  obj->count_only = true;
  obj->local_layer_proc();
  // The last recorded call is the one examined. If there is none, no row is added, and the Python
  // side notices because it counts the rows.
  const stub_call* call = StubLog::last();
  if (call == nullptr) return;
  const std::string sym = call->symbol;
  // bias mode and bias sign positions of the kernel form that ran
  const int mode_at = sym == "nodechip_winograd_forward_local_fix8b" ? 12
                      : sym == "nodechip_conv_forward_local_fix8b"   ? 18
                                                                     : 19;
  // Positions count from 0 over the kernel's arguments. In the plain form five offsets, two
  // pointers, groups, kernel, dilation, four pads and two strides fill 0 to 17, which puts the
  // bias mode at 18; its sign follows at 29. The last branch covers the pooling kernel, which also
  // runs depthwise convolutions.
  const int sign_at = sym == "nodechip_winograd_forward_local_fix8b" ? 22
                      : sym == "nodechip_conv_forward_local_fix8b"   ? 29
                                                                     : 23;
  const int off_at = 2;  // the bias offset, third in every form
  // The three numbers in "got" are bias mode, bias offset and bias sign, the same order in which
  // the Python want() returns them. The arguments are cast to 32-bit signed values before
  // printing, so a negative one would appear as such.
  rows += "{\"what\": \"" + std::string(r.what) + "\", \"ic\": " + std::to_string(r.ic) +
          ", \"oc\": " + std::to_string(r.oc) + ", \"g\": " + std::to_string(r.groups) +
          ", \"k\": " + std::to_string(r.kh) + ", \"wino\": " + std::to_string(r.winograd) +
          ", \"three\": " + std::to_string(r.three_ic) + ", \"merge\": " + std::to_string(r.merge) +
          ", \"rec_sign\": " + std::to_string(r.bias_sign) + ", \"bias\": \"" + dtype_name(r.bias) +
          "\", \"sym\": \"" + sym + "\", \"got\": [" +
          std::to_string(static_cast<int32_t>(call->args[mode_at].bits)) + ", " +
          std::to_string(static_cast<int32_t>(call->args[off_at].bits)) + ", " +
          std::to_string(static_cast<int32_t>(call->args[sign_at].bits)) + "]}\n";
}

// One refusal first, then eight rows in a single child, whose result the parent checks with
// Python. The rules are stated apart from those of the global forms, as offsets from the start of
// the weights and not as addresses.
TEST(Qy5180LayerClasses, ConvolutionLocalHookPlacesTheBias) {
  QY_REQUIRE_NUMPY();
  // First (its child re-runs the test up to here): a Winograd record of another kernel size cannot
  // hold the merged bias where the global form reads it.
  QY_CHILD_DIES(true, 255,
                refusal("QY5180Conv: Winograd layer of output \"y\" has a merged bias behind a "
                        "3x3 kernel"),
                {
                  new TPUInfo("QY5180");
                  QYFunc::init(QY5180);
                  NetGraph net;
                  std::string rows;
                  bias_world_run({"", 8, 8, 1, 3, 1, 0, 1, 0, DTYPE_UNKNOWN}, net, rows);
                });
  const char* kDirVar = "QY5180_BIAS_TEST_DIR";
  const std::string dir = shared_dir(kDirVar);
  QY_IN_CHILD(true, {
    new TPUInfo("QY5180");
    QYFunc::init(QY5180);
    std::string rows;
    for (const BiasRow& r : kBiasRows) {
      // Without the reset a row whose hook made no call would read the last call of the row before
      // and could pass on stale arguments.
      StubLog::reset();
      NetGraph net;
      bias_world_run(r, net, rows);
    }
    std::ofstream(dir + "/rows.txt") << rows;
  });
  // The child has finished with the directory variable, so it is removed here and processes
  // started later from this one do not inherit it.
  unsetenv(kDirVar);
  // An assertion, so that a script that stopped early ends the test here instead of letting a
  // missing or old result file be read. The script also insists on 8 rows; adding a row to
  // kBiasRows means raising that number.
  ASSERT_EQ(run_python(dir, R"PY(
import json
NPU = 32
def up(a, b): return (a + b - 1) // b
def a4(x): return up(x, 4) * 4
def want(r):
    ic, oc, g, k = r["ic"], r["oc"], r["g"], r["k"]
    if r["merge"] == 1:
        if r["wino"] > 0: off = a4(ic // g) * up(oc // g, NPU) * k * k
        elif r["three"]: off = k * a4(k * ic)
        else: off = a4(ic // g) * k * k
        return [2, off, r["rec_sign"]]
    if r["bias"] != "OTHER":
        # no time step: the bias tensor's own offset is 0, in lane 0
        return [1, 0, 0 if r["bias"] == "UINT8" else 1]
    return [0, 0, 0]
fails = []
n = 0
for line in open("rows.txt"):
    r = json.loads(line); n += 1
    if r["got"] != want(r):
        fails.append("%s (%s): got %s want %s\n" % (r["what"], r["sym"], r["got"], want(r)))
if n != 8: fails.append("%d rows\n" % n)
open("fails.txt", "w").write("".join(fails))
)PY"),
            0);
  // The script writes one line per mismatch, so an empty file means agreement. Comparing with the
  // empty string prints the mismatches themselves when the test fails.
  const std::vector<char> fails = read_binary<char>(dir + "/fails.txt");
  EXPECT_EQ(std::string(fails.begin(), fails.end()), "");
}

}  // namespace
}  // namespace qytest
