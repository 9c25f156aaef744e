// QY7104 global generators of the softmax, top-k, cumulative sum, integer,
// lookup, interpolation, YOLO, group norm, mask and sequence kinds against
// the recording stand-in backend: every case of the table records the
// kernel, the argument bits and the array contents that a Python
// transcription of the selection rules computes from the same table. The
// chip's gather, top-k and squeeze classes size their scratch as the
// transcription does; the refusals end the compile with their lines.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <type_traits>
#include <vector>

#include "backend_test_util.h"
#include "chips/qy7104/qy7104_global_layer_ctrl.h"
#include "chips/qy7104/qy7104_tensor_gdma_ctrl.h"
#include "cmd_gen/tensor_gdma_ctrl.h"
#include "graph/qycompiler_net_graph.h"
#include "graph_test_layer.h"
#include "port_layer_graph.h"
#include "qycompiler_context.h"
#include "qyfunc/qyfunc.h"
#include "qyfunc/qytpu_arch_info.h"
#include "qylog.h"
#include "stub_record_checks.h"
#include "test_util.h"

namespace qytest {
namespace compute_ctrl {
namespace {

using port_graph::add_port_layer;
using port_graph::Port;
using port_graph::ports_json;
using port_graph::record_hex;

// Short names keep the case tables readable. The numeric values matter too: the model's DT table
// maps the constant's type from the raw record by number, and the refusal patterns expect the
// number in the message, such as data_type:6 for I32.
constexpr DATA_TYPE_T F32 = DTYPE_FP32, I8 = DTYPE_INT8, U8 = DTYPE_UINT8, I16 = DTYPE_INT16,
                      U16 = DTYPE_UINT16, I32 = DTYPE_INT32, U32 = DTYPE_UINT32;
// Scratch address given to softmax. It lies above 32 bits and its low 32 bits are zero, so an
// address cut to 32 bits would be recorded as 0. It is also far from the tensor addresses the
// model computes, such as 0x100010000 for slot 0, so a mix-up shows in the comparison.
constexpr uint64_t kScratch = 0x2400000000ull;

// One layer: its generator (by short name), tensors and record.
struct Case {
  // Goes into cases.txt between plain quotes with no escaping, so the text must hold no double
  // quote or backslash.
  const char* what;
  // Must match an entry of kKinds and a branch of the Python model, since both select by this
  // string.
  const char* ctrl;
  // The optional third value of a Port is its storage mode. The model treats 2 as the 4N layout
  // and 0 as 1N.
  std::vector<Port> ins, outs;
  // A plain function pointer, so the lambdas in the tables cannot capture. The kernel comparison
  // calls it twice, once for the record the model reads and once for the layer in the graph, so it
  // must set the same values each time.
  void (*set)(layer_param&);
};

// The layer type of each generator; the first group reaches its generator
// through the chip's layer class, the others are called directly.
struct Kind {
  // Key that kind_of searches for; the first match wins.
  const char* ctrl;
  layer_type type;
  // True sends Layer::run through the layer object's global_layer_proc_with_param. False needs a
  // matching line in Layer::run as well, or no generator is called for the kind.
  bool through_class;
};
const Kind kKinds[] = {
    {"softmax", QYNET_SOFTMAX, true},
    {"topk", QYNET_TOPK, true},
    {"cumsum", QYNET_CUMSUM, true},
    {"bitwise", QYNET_BITWISE, true},
    {"stridecalc", QYNET_STRIDECALC, true},
    {"arithshift", QYNET_ARITH_SHIFT, true},
    {"eltwise_ex", QYNET_ELTWISE_BINARY_EX, true},
    {"matrix_band_part", QYNET_MATRIX_BAND_PART, true},
    {"sequence_gen", QYNET_SEQUENCE_GEN, true},
    {"lut", QYNET_LUT, false},
    {"interp", QYNET_INTERP, false},
    {"yolo", QYNET_YOLO, false},
    {"groupnorm", QYNET_GROUP_NORM, false},
    {"maskedfill", QYNET_MASKED_FILL, false},
};

// Linear search by value, not by pointer, because ctrl arrives as a std::string. The returned
// reference points into the static table and stays valid.
const Kind& kind_of(const std::string& ctrl) {
  for (const Kind& k : kKinds) {
    if (ctrl == k.ctrl) return k;
  }
  // An unknown name marks the test failed but does not stop it. The first entry, softmax, is
  // returned so that the caller still has a valid reference.
  ADD_FAILURE() << "no kind " << ctrl;
  return kKinds[0];
}

// The end axis is inclusive. For shape (5,3,4,5) with axes 1 to 2 the model takes outer 5, mid 3*4
// = 12 and inner 5.
void softmax(layer_param& p, int begin, int end, int log, float scale) {
  auto& q = p.layer_param_u.softmax_param;
  q.begin_axis = begin;
  q.end_axis = end;
  // The log flag is a single byte. The model unpacks the record as three ints, this byte, three
  // bytes of padding and then the float, so a change of the field's width would break that layout.
  q.log = static_cast<uint8_t>(log);
  // Each case stores a nonzero scale, including the fp32 one. The model expects 0.0 for fp32 and
  // the stored value for 8-bit input, so a generator that forwards the scale regardless of type is
  // caught.
  q.scale_val = scale;
  // Set for each softmax case, although the model expects it in the kernel arguments just for a 4N
  // input and 0 otherwise. The address is a field of layer_param outside the record, so it reaches
  // the model through the "buffer" entry.
  p.global_buffer_addr = kScratch;
}
// The model reads k first and dim second from the start of the record. The two results are
// expected at output slots 9 and 10, values before indices.
void topk(layer_param& p, int k, int dim) {
  p.layer_param_u.topk_param.k = k;
  p.layer_param_u.topk_param.dim = dim;
  // Not among the arguments the model lists for either top-k kernel, so this value has no
  // counterpart in the comparison.
  p.layer_param_u.topk_param.descending = 1;
}
// The record holds op, value, if_const, while the kernel takes them in the reverse order:
// if_const, value, op. The cases use different numbers for op and value, so a swap of those two is
// seen.
void bitwise(layer_param& p, int op, int value, int if_const) {
  p.layer_param_u.bitwise_param = {op, value, if_const};
}
// Fills the record for both the fp32 and the integer kernel. With one input, a_const or b_const
// tells which operand the constant replaces; with a_const the lone tensor moves to operand B's
// address and the address of A is 0.
void stridecalc(layer_param& p, int a_const, int b_const, float value, int dtype) {
  auto& q = p.layer_param_u.stridecalc_param;
  q.op_code = 3;
  // All eight entries are filled whatever the rank, and the model cuts each array to the tensor's
  // dims. For a 2-dim tensor the expected offsets are 0, 1, the A strides 1, 2 and the B strides
  // 10, 9. The three runs differ, so arrays passed in the wrong order do not match.
  for (int i = 0; i < 8; ++i) {
    q.offset[i] = i;
    q.a_stride[i] = 1 + i;
    q.b_stride[i] = 10 - i;
  }
  // In the integer kernel a constant operand takes the tensor operand's 8-bit flag but keeps its
  // own sign. For an int16 tensor with a uint8 constant A and uint16 output, the 8-bit flags are
  // 0, 0, 0 and the sign flags 0, 1, 0.
  q.a_is_const = a_const;
  q.b_is_const = b_const;
  // The fp32 kernel takes the float's bits, the integer kernel its value cut toward zero: 2.5
  // becomes 2 and -7.75 becomes -7. The fractions in the cases tell truncation from rounding.
  q.const_val = value;
  // The model looks this number up in its DT table before it branches on the data type, so even a
  // case without a constant needs one of the types listed there.
  q.const_dtype = dtype;
  // These two flags belong to layer_param itself and not to the parameter union, so record_hex
  // does not supply them to the model; they travel in the "h" object. Some cases clear one of them
  // after this call to cover both values.
  p.if_relu = 1;
  p.result_add = 1;
}
// Gives each field its own role in the check. The model takes the type, the number, the constant
// flag and is_num_neuron from the record and passes over the rest.
void shift(layer_param& p, int is_const, int type, int num) {
  auto& q = p.layer_param_u.arith_shift_param;
  // Stays 1 for the uint16 case too. The model derives the sign argument from the input tensor's
  // data type and expects 0 there, so a generator that copied this field would fail the
  // comparison.
  q.input_sign = 1;
  q.shift_type = type;
  q.shift_num = num;
  // The model skips this field and ROUND_RSHIFT_OUTDTYPE, as the expected kernel call has no
  // argument for them.
  q.shift_mode = 5;
  q.shift_is_const = is_const;
  q.is_num_neuron = 1;
  q.ROUND_RSHIFT_OUTDTYPE = 7;
}
// align and half reach the float kernel as booleans. The 8-bit kernel gets two derived flags in
// their place: one for platform 2, 3 or 5 and one for uint8 input. Thus uint8 on platform 2 ends
// in 1, 1 and int8 on platform 0 in 0, 0.
void interp(layer_param& p, int align, int half, int platform) {
  auto& q = p.layer_param_u.interp_param;
  q.shape_is_fixed = 1;
  // The two paddings differ so that exchanging them changes the recorded arguments.
  q.pad_bag = 1;
  q.pad_end = 2;
  q.align_corners = align;
  q.half_pixel_centers = half;
  q.platform_sp = platform;
}
// affine is a bit set: bit 0 means a scale input, bit 1 a bias input. The bias follows the scale
// when both are present, so affine 3 expects it at input 2 (0x100030000) and affine 2 at input 1
// (0x100020000). An absent input has address 0.
void groupnorm(layer_param& p, int affine) {
  p.layer_param_u.group_norm_param = {4, affine, 1e-5f};
}

// clang-format off
const Case kCases[] = {
    {"softmax fp32 axis 1 of (2,3,4,5): outer 2 mid 3 inner 20, no scratch or scale", "softmax", {{F32, {2, 3, 4, 5}}}, {{F32, {2, 3, 4, 5}}},
     [](layer_param& p) { softmax(p, 1, 1, 1, 0.5f); }},
    {"softmax int8 4N axes 1..2 passes the scratch and scale", "softmax", {{I8, {5, 3, 4, 5}, 2}}, {{F32, {5, 3, 4, 5}}},
     [](layer_param& p) { softmax(p, 1, 2, 0, 0.25f); }},
    {"softmax uint8 1N: scale, no scratch", "softmax", {{U8, {2, 6, 7}}}, {{F32, {2, 6, 7}}},
     [](layer_param& p) { softmax(p, 2, 2, 0, 0.125f); }},
    {"top-k fp32", "topk", {{F32, {2, 8, 10}}}, {{F32, {2, 8, 3}}, {I32, {2, 8, 3}}},
     [](layer_param& p) { topk(p, 3, 2); }},
    {"top-k int8 adds the sign", "topk", {{I8, {4, 30}}}, {{I8, {4, 5}}, {I32, {4, 5}}},
     [](layer_param& p) { topk(p, 5, 1); }},
    {"top-k uint8", "topk", {{U8, {4, 30}}}, {{U8, {4, 5}}, {I32, {4, 5}}},
     [](layer_param& p) { topk(p, 5, 1); }},
    {"cumulative sum fp32", "cumsum", {{F32, {2, 3, 4}}}, {{F32, {2, 3, 4}}},
     [](layer_param& p) { p.layer_param_u.cumsum_param.dim = 1; }},
    {"bitwise uint16 two inputs: width 2", "bitwise", {{U16, {2, 3, 4, 5}}, {U16, {2, 3, 1, 5}}}, {{U16, {2, 3, 4, 5}}},
     [](layer_param& p) { bitwise(p, 8, 0, 0); }},
    {"bitwise int8 constant: shape B zeros, no address", "bitwise", {{I8, {3, 7}}}, {{I8, {3, 7}}},
     [](layer_param& p) { bitwise(p, 7, 0x5a, 1); }},
    {"bitwise int32: width 3", "bitwise", {{I32, {6}}, {I32, {6}}}, {{I32, {6}}},
     [](layer_param& p) { bitwise(p, 9, 0, 0); }},
    {"stride calc uint8 and an int16 constant B", "stridecalc", {{U8, {2, 3, 4, 5}}}, {{I8, {2, 3, 4, 5}}},
     [](layer_param& p) { stridecalc(p, 0, 1, 2.5f, DTYPE_INT16); }},
    {"stride calc int16 with an 8-bit constant A", "stridecalc", {{I16, {4, 5}}}, {{U16, {4, 5}}},
     [](layer_param& p) { stridecalc(p, 1, 0, -7.75f, DTYPE_UINT8); }},
    {"stride calc int16 and int8 tensors", "stridecalc", {{I16, {2, 3, 4}}, {I8, {2, 1, 4}}}, {{I16, {2, 3, 4}}},
     [](layer_param& p) { stridecalc(p, 0, 0, 0.0f, DTYPE_FP32); p.if_relu = 0; }},
    {"stride calc fp32 constant A is operand B's slot", "stridecalc", {{F32, {2, 3}}}, {{F32, {2, 3}}},
     [](layer_param& p) { stridecalc(p, 1, 0, 2.5f, DTYPE_FP32); }},
    {"stride calc fp32 constant B", "stridecalc", {{F32, {2, 3}}}, {{F32, {2, 3}}},
     [](layer_param& p) { stridecalc(p, 0, 1, 2.5f, DTYPE_FP32); p.result_add = 0; }},
    {"arith shift int32 by a constant to int8", "arithshift", {{I32, {2, 3, 4, 5}}}, {{I8, {2, 3, 4, 5}}},
     [](layer_param& p) { shift(p, 1, 1, 3); }},
    {"arith shift int32 by an int16 tensor to int16", "arithshift", {{I32, {2, 3, 4, 5}}, {I16, {1, 3, 1, 1}}}, {{I16, {2, 3, 4, 5}}},
     [](layer_param& p) { shift(p, 0, 2, 0); }},
    {"arith shift uint16 of 5 dims folded to 4, uint32 out", "arithshift", {{U16, {2, 3, 4, 5, 6}}}, {{U32, {2, 3, 4, 5, 6}}},
     [](layer_param& p) { shift(p, 1, 0, 1); }},
    {"element-wise ex passes the trailing field as stored", "eltwise_ex", {{I8, {2, 3, 4, 5}}, {U8, {1, 3, 1, 1}}, {U8, {1, 3, 1, 1}}}, {{I8, {2, 3, 4, 5}}},
     [](layer_param& p) { auto& q = p.layer_param_u.eltwise_binary_ex_param; q.binary_op = 2; q.b_is_coeff = 1; q.rshift_num[0] = 4;
                          // Writes an int into the union bytes directly behind the eltwise
                          // parameters, beyond any of that struct's named fields. The model reads
                          // it back at record offset 28 and expects it as the kernel's last
                          // argument. memcpy avoids an access through a wrongly typed pointer.
                          const int trailing = 6; std::memcpy(reinterpret_cast<char*>(&p.layer_param_u) + sizeof(q), &trailing, 4); }},
    {"lookup (2,3,4,5,6) int8 1N to uint8 4N", "lut", {{I8, {2, 3, 4, 5, 6}}, {U8, {256}}}, {{U8, {2, 3, 4, 5, 6}, 2}},
     [](layer_param&) {}},
    {"lookup (7) uint8 4N to fp32", "lut", {{U8, {7}, 2}, {F32, {256}}}, {{F32, {7}}},
     [](layer_param&) {}},
    {"interpolation fp32", "interp", {{F32, {2, 3, 4, 5}}}, {{F32, {2, 3, 9, 11}}},
     [](layer_param& p) { interp(p, 1, 0, 0); }},
    {"interpolation int32 platform 3 takes the float kernel", "interp", {{I32, {1, 3, 4, 5}}}, {{I32, {1, 3, 8, 10}}},
     [](layer_param& p) { interp(p, 0, 1, 3); }},
    {"interpolation uint8 platform 2", "interp", {{U8, {1, 3, 4, 5}}}, {{U8, {1, 3, 8, 10}}},
     [](layer_param& p) { interp(p, 1, 1, 2); }},
    {"interpolation int8 platform 0", "interp", {{I8, {1, 3, 4, 5}}}, {{I8, {1, 3, 8, 10}}},
     [](layer_param& p) { interp(p, 0, 0, 0); }},
    {"yolo fp32", "yolo", {{F32, {1, 255, 13, 13}}}, {{F32, {1, 255, 13, 13}}},
     [](layer_param& p) { p.layer_param_u.yolo_param = {3, 80, 4, 0, 1}; }},
    {"group norm affine 3: scale input 1, bias input 2", "groupnorm", {{F32, {2, 8, 3, 3}}, {F32, {8}}, {F32, {8}}}, {{F32, {2, 8, 3, 3}}},
     [](layer_param& p) { groupnorm(p, 3); }},
    {"group norm affine 2: bias input 1", "groupnorm", {{F32, {2, 8, 3, 3}}, {F32, {8}}}, {{F32, {2, 8, 3, 3}}},
     [](layer_param& p) { groupnorm(p, 2); }},
    {"group norm affine 1: scale input 1", "groupnorm", {{F32, {2, 8, 3, 3}}, {F32, {8}}}, {{F32, {2, 8, 3, 3}}},
     [](layer_param& p) { groupnorm(p, 1); }},
    {"group norm affine 0", "groupnorm", {{F32, {2, 8, 3, 3}}}, {{F32, {2, 8, 3, 3}}},
     [](layer_param& p) { groupnorm(p, 0); }},
    {"masked fill fp32", "maskedfill", {{F32, {2, 3, 4}}, {U8, {1, 3, 1}}}, {{F32, {2, 3, 4}}},
     [](layer_param& p) { p.layer_param_u.masked_fill_param.value = -1.5f; }},
    {"matrix band part fp32", "matrix_band_part", {{F32, {2, 5, 6}}}, {{F32, {2, 5, 6}}},
     [](layer_param& p) { p.layer_param_u.matrix_band_part_param = {1, -1}; }},
    {"sequence of 100 fp32: 32 per round, 4 rounds", "sequence_gen", {{I32, {2}}}, {{F32, {4, 25}}},
     [](layer_param&) {}},
    {"sequence of 10 int32: 10 in one round", "sequence_gen", {{I32, {1}}}, {{I32, {10}}},
     [](layer_param&) {}},
};
// clang-format on

// The chip is chosen before the graph makes its layer objects.
struct Qy7104Chosen {
  // This sits in a base class because C++ runs base constructors before it builds the members of
  // the derived class. As a statement in Layer's own constructor body it would run after net
  // already exists.
  Qy7104Chosen() { new TPUInfo("QY7104"); }
};

// The case's graph: inputs in slots 0.., outputs in slots 9..
struct Layer : Qy7104Chosen {
  // Looks the layer type up by the case's short name and hands over to the constructor below.
  explicit Layer(const Case& c) : Layer(c, kind_of(c.ctrl).type) {}
  // Takes the type separately, so that ClassLayer can build layer types that have no entry in
  // kKinds. The case is used during construction and no reference to it is kept.
  Layer(const Case& c, layer_type type) {
    // The order counts: the parameters must have their type before the setter fills the matching
    // union member, and must be filled before the layer is added to the graph.
    lp = layer_param(type);
    c.set(lp);
    id = add_port_layer(net.get_basic_graph(), lp, c.ins, c.outs);
    // Tensor ids in the order of the graph's lists. The direct generator calls in run take them as
    // they are.
    ins = net.get_layer_input_tensors(id);
    outs = net.get_layer_output_tensors(id);
  }
  qycompiler_layer* layer() { return net.get_qycompiler_layer(id).get(); }
  // Drives one generator by the route its kind names. The string is compared again below for the
  // direct calls, so a name that matches none of them records no kernel and shows up as a mismatch
  // with the model.
  void run(const std::string& ctrl) {
    if (kind_of(ctrl).through_class) {
      layer()->global_layer_proc_with_param(&ctx, id);
      return;
    }
    // The parameters are read back from the graph rather than from lp, so the direct generators
    // see the layer as the graph holds it.
    const layer_param* p = &net.get_layer_param(id);
    if (ctrl == "lut") qy7104_global_lut_ctrl(&net, &ctx, ins, outs, p);
    if (ctrl == "interp") qy7104_global_interp_ctrl(&net, &ctx, ins, outs, p);
    if (ctrl == "yolo") qy7104_global_yolo_ctrl(&net, &ctx, ins, outs, p);
    if (ctrl == "groupnorm") qy7104_global_groupnorm_ctrl(&net, &ctx, ins, outs, p);
    if (ctrl == "maskedfill") qy7104_global_maskedfill_ctrl(&net, &ctx, ins, outs, p);
  }

  // Destroyed after the members below it, since members go in reverse order of declaration.
  NetGraph net;
  Context ctx;
  layer_param lp;
  // Stays -1 until add_port_layer returns the layer's id.
  int id = -1;
  std::vector<int> ins, outs;
};

// The selection rules written out: record fields read by their offsets.
const char* kModel = R"PY(
import json, struct
def u32(v): return "4:%d" % (v & 0xffffffff)
def u64(v): return "8:%d" % (v & 0xffffffffffffffff)
def fb(f): return "4:%d" % struct.unpack("<I", struct.pack("<f", f))[0]
def b1(v): return "1:%d" % (1 if v else 0)
def addr(slot): return 0x100000000 + 0x10000 * (slot + 1)
def ints(v): return struct.pack("<%di" % len(v), *v).hex()
def uints(v): return struct.pack("<%dI" % len(v), *[x & 0xffffffff for x in v]).hex()
def sign(t): return 0 if t.startswith("U") else 1
def prod(v):
    r = 1
    for x in v: r *= x
    return r
def fold(v, k):
    v = list(v) + [1] * max(0, k - len(v))
    return v[:k - 1] + [prod(v[k - 1:])]
EIGHT = ("INT8", "UINT8"); SIXTEEN = ("INT16", "UINT16")
EU = 32  # FP32 execution units of one QY7104 lane
DT = {0: "FP32", 2: "INT8", 3: "UINT8", 4: "INT16", 5: "UINT16", 6: "INT32", 7: "UINT32"}

def model(c, rec, h):
    ins, outs, k = c["ins"], c["outs"], c["ctrl"]
    x = ins[0]; dt = x["dt"]; sh = x["shape"]
    n, ch, ih, iw = fold(sh, 4)
    X, Y = addr(0), addr(9)
    if k == "softmax":
        _, begin, end, log, scale = struct.unpack_from("<3iBxxxf", rec)
        outer = prod(sh[:begin]); mid = prod(sh[begin:end + 1]); inner = prod(sh[end + 1:])
        code = {"FP32": 0, "INT8": 1, "UINT8": 2}[dt]
        buf = h["buffer"] if x["mode"] == 2 else 0
        return "nodechip_softmax_forward_parallel", [u64(X), u64(Y)] + [u32(v) for v in [outer, mid, inner, 1, n, ch, ih, iw, x["mode"]]] + [u64(buf), u32(code), fb(scale if code else 0.0), b1(log)], ""
    if k == "topk":
        kk, dim = struct.unpack_from("<2i", rec)
        a = [u64(X), u64(addr(9)), u64(addr(10))] + [u32(v) for v in [kk, dim, n, ch, ih, iw]]
        if dt == "FP32": return "nodechip_topk", a, ""
        return "nodechip_topk_fix8b", a + [u32(sign(dt))], ""
    if k == "cumsum":
        dim, = struct.unpack_from("<i", rec)
        return "nodechip_cumsum", [u64(X), u64(Y)] + [u32(v) for v in [dim, n, ch, ih, iw]], ""
    if k == "bitwise":
        op, value, const = struct.unpack_from("<3i", rec)
        two = len(ins) > 1
        B = ins[1]["shape"] if two else [0] * len(sh)
        width = 1 if dt in EIGHT else 2 if dt in SIXTEEN else 3
        return "nodechip_bitwise_forward_global", [u64(X), u64(addr(1) if two else 0), u64(Y), "8:PTR", "8:PTR"] + [u32(v) for v in [len(sh), width, const, value, op]], uints(sh) + uints(B)
    if k == "stridecalc":
        f = struct.unpack_from("<25i2ifi", rec)
        op, off, sa, sb, ac, bc, val, cdt = f[0], f[1:9], f[9:17], f[17:25], f[25], f[26], f[27], DT[f[28]]
        d = len(sh); B = sh
        if len(ins) > 1:
            A_, B_, ta, tb, B = X, addr(1), dt, ins[1]["dt"], ins[1]["shape"]
        elif ac: A_, B_, ta, tb = 0, X, cdt, dt
        else: A_, B_, ta, tb = X, 0, dt, cdt
        arrays = uints(sh) + uints(B) + uints(off[:d]) + uints(sa[:d]) + uints(sb[:d])
        head = [u64(A_), u64(B_), u64(Y)] + ["8:PTR"] * 5 + [u32(d), u32(op)]
        if dt == "FP32":
            return "nodechip_stridecalc_forward_global", head + [b1(h["result_add"]), b1(ac), b1(bc), fb(val)], arrays
        to = outs[0]["dt"]
        e8 = [int(t in EIGHT) for t in (ta, tb, to)]
        sg = [int(t in ("INT8", "INT16")) for t in (ta, tb, to)]
        if ac: e8[0] = e8[1]
        elif bc: e8[1] = e8[0]
        return "nodechip_stridecalc_fix8b_forward_global", head + [b1(ac), b1(bc), u32(int(val)), "8:PTR", "8:PTR", b1(h["if_relu"]), b1(h["result_add"])], arrays + ints(e8) + ints(sg)
    if k == "arithshift":
        _, stype, snum, _, sconst, numn, _ = struct.unpack_from("<7i", rec)
        two = len(ins) > 1; to = outs[0]["dt"]
        w = [1 if dt in SIXTEEN else 2, (1 if ins[1]["dt"] in SIXTEEN else 2) if two else 3, 0,
             0 if to in EIGHT else 1 if to in SIXTEEN else 2 if to in ("INT32", "UINT32") else 0]
        B = fold(ins[1]["shape"], 4) if sconst == 0 else [0] * 4
        return "nodechip_arith_shift_forward", [u64(X), u64(addr(1) if two else 0), u64(Y), "8:PTR", "8:PTR", u32(4), u32(4), b1(sconst), b1(numn), u32(stype), u32(snum), "8:PTR", u32(sign(dt))], ints(fold(sh, 4)) + ints(B) + ints(w)
    if k == "eltwise_ex":
        trailing, = struct.unpack_from("<i", rec, 28)
        return "nodechip_eltwise_binary_ex_forward", [u64(X), u64(addr(1)), u64(addr(2)), u64(Y), "8:PTR", u32(sign(dt)), u32(sign(ins[1]["dt"])), u32(trailing)], uints([n, ch, ih, iw])
    if k == "lut":
        return "nodechip_lut_v2", [u64(X), u64(Y), u64(addr(1))] + [u32(v) for v in fold(sh, 4) + [int(x["mode"] == 0), int(outs[0]["dt"] in EIGHT), int(outs[0]["mode"] == 2)]], ""
    if k == "interp":
        f = struct.unpack_from("<15i", rec)
        pb, pe, ac, hp, sp = f[10:15]
        oh, ow = fold(outs[0]["shape"], 4)[2:]
        base = [u64(X), u64(Y)] + [u32(v) for v in [n, ch, ih, iw, pb, pe, oh, ow]]
        wide = sp in (2, 3, 5)
        if dt == "FP32" or (dt == "INT32" and wide):
            return "nodechip_interp_forward_parallel", base + [b1(ac), b1(hp), u32(sp)], ""
        return "nodechip_interp_forward_fix8b_parallel", base + [u32(int(wide)), u32(int(dt == "UINT8"))], ""
    if k == "yolo":
        return "nodechip_yolo", [u64(X), u64(Y)] + [u32(v) for v in [n, ch, ih, iw] + list(struct.unpack_from("<5i", rec))], ""
    if k == "groupnorm":
        g, affine, eps = struct.unpack_from("<2if", rec)
        S = addr(1) if affine & 1 else 0
        B = addr(2 if affine & 1 else 1) if affine & 2 else 0
        return "nodechip_group_norm", [u64(X), u64(S), u64(B), u64(Y)] + [u32(v) for v in [n, ch, ih, iw, g]] + [fb(eps), u32(affine)], ""
    if k == "maskedfill":
        value, = struct.unpack_from("<f", rec)
        m = ins[1]["shape"]
        return "nodechip_masked_fill", [u64(X), u64(addr(1)), u64(Y), "8:PTR", "8:PTR", u32(len(sh)), u32(len(m)), fb(value)], ints(sh) + ints(m)
    if k == "matrix_band_part":
        lower, upper = struct.unpack_from("<2i", rec)
        return "nodechip_matrix_band_part", [u64(X), u64(Y), "8:PTR", u32(len(sh)), u32(lower), u32(upper)], ints(sh)
    if k == "sequence_gen":
        count = prod(outs[0]["shape"])
        return "nodechip_serial_number_gen", [u64(Y), u32(4 * EU), u32(0), u32(1), u32(int(outs[0]["dt"] == "FP32")), u32((count + EU - 1) // EU), u32(min(EU, count))], ""
    raise SystemExit("no model of " + k)

fails = []
for line in open("cases.txt"):
    c = json.loads(line)
    got = open("got%d.txt" % c["k"]).read().strip()
    sym, args, blob = model(c, bytes.fromhex(c["rec"]), c["h"])
    want = " ".join([sym] + args) + (" |" + blob if blob else "")
    g = got.split(" ")
    for i, a in enumerate(want.split(" ")):
        if a == "8:PTR" and i < len(g) and g[i].startswith("8:") and g[i] != "8:0": g[i] = "8:PTR"
    got = " ".join(g)
    if got != want:
        fails.append("%s:\n got  %s\n want %s\n" % (c["what"], got, want))
open("fails.txt", "w").write("".join(fails))
)PY";

// Works in three steps that share a directory: the parent writes the inputs of each case, a child
// runs the generators and writes what was recorded, and the Python model computes the expected
// call from the inputs alone. A rule changed in a generator must therefore be changed in the model
// too.
TEST(Qy7104ComputeCtrl, KindsRecordTheKernelsOfTheModel) {
  QY_REQUIRE_NUMPY();
  const char* kDirVar = "QY7104_COMPUTE_CTRL_TEST_DIR";
  // Chosen before the child starts, because both sides use it: cases.txt, the got files and the
  // model's fails.txt all lie here.
  const std::string dir = shared_dir(kDirVar);
  {
    // The inner block ends the stream's life, so the file is flushed and closed before the child
    // or the model runs.
    std::ofstream out(dir + "/cases.txt");
    // This number links a case to its got file. The child counts from 0 over the same table, so
    // the two loops must visit the cases in the same order.
    int k = 0;
    for (const Case& c : kCases) {
      // A fresh parameter object outside any graph. The model thus gets what the setter wrote and
      // nothing that building the graph or running the generator may have changed.
      layer_param p(kind_of(c.ctrl).type);
      c.set(p);
      // One JSON object per line, as the model reads the file line by line. The int casts print
      // the flags as numbers, which a character-sized field would not do by itself, and the
      // scratch address is written in decimal as JSON has no hex form.
      out << "{\"k\": " << k++ << ", \"what\": \"" << c.what << "\", \"ctrl\": \"" << c.ctrl
          << "\", \"ins\": " << ports_json(c.ins) << ", \"outs\": " << ports_json(c.outs)
          << ", \"rec\": \"" << record_hex(p) << "\", \"h\": {\"if_relu\": " << int(p.if_relu)
          << ", \"result_add\": " << int(p.result_add) << ", \"buffer\": " << p.global_buffer_addr
          << "}}\n";
    }
  }
  QY_IN_CHILD(true, {
    QYFunc::init(QY7104);
    int k = 0;
    for (const Case& c : kCases) {
      // Clears the calls of the previous case, so each got file holds the calls of one layer.
      StubLog::reset();
      Layer l(c);
      l.run(c.ctrl);
      // The temporary stream closes at the end of this statement, which completes the file before
      // the next case. The text is a symbol, then size:value arguments, then the array contents
      // after a bar.
      std::ofstream(dir + "/got" + std::to_string(k++) + ".txt") << recorded();
    }
  });
  // Host pointers differ from run to run, so the model replaces a nonzero 8-byte value by PTR
  // where it expects a pointer; a null pointer stays 8:0 and fails. The contents behind the
  // pointers are compared through the hex after the bar. As a worked case, 100 fp32 sequence
  // values give (100 + 31) / 32 = 4 rounds of 32.
  expect_model_agrees(kDirVar, dir, kModel);
}

// Every refusal: assertions write their condition and message and end with
// status 255 after a trace; the one-line refusals write no trace.
TEST(Qy7104ComputeCtrl, RefusalsEndTheCompile) {
  const struct {
    Case c;
    // A regular expression, hence the doubled backslashes before brackets and bars. Where a
    // message spans two lines, the pattern holds a newline between the failed condition and its
    // ASSERT info.
    const char* pattern;
  } kFatal[] = {
      // clang-format off
      {{"softmax int32", "softmax", {{I32, {2, 3}}}, {{F32, {2, 3}}},
        [](layer_param& p) { softmax(p, 1, 1, 0, 1.0f); }},
       "data_type == DTYPE_FP32 \\|\\| data_type == DTYPE_INT8 \\|\\| data_type == DTYPE_UINT8"
       ".*\n.*ASSERT info: data_type:6 should beDTYPE_FP32: 0 or DTYPE_INT8: 2 or "
       "DTYPE_UINT8: 3"},
      {{"cumulative sum int8", "cumsum", {{I8, {2, 3}}}, {{I8, {2, 3}}}, [](layer_param&) {}},
       "\\] 0\n.*ASSERT info: data_type: 2 should be DTYPE_FP32:0"},
      {{"bitwise uint32", "bitwise", {{U32, {2, 3}}}, {{U32, {2, 3}}},
        [](layer_param& p) { bitwise(p, 7, 1, 1); }},
       "bitwise does not support this data type"},
      {{"bitwise of 4 and 3 dims", "bitwise", {{I8, {2, 3, 4, 5}}, {I8, {3, 4, 5}}},
        {{I8, {2, 3, 4, 5}}}, [](layer_param& p) { bitwise(p, 7, 0, 0); }},
       "axes_num == axes_num2.*\n.*ASSERT info: axes_num:4 not equal to axes_num2:3"},
      {{"stride calc int32", "stridecalc", {{I32, {2, 3}}}, {{I32, {2, 3}}},
        [](layer_param& p) { stridecalc(p, 0, 1, 1.0f, DTYPE_INT32); }},
       "stride_cal does not support this data type"},
      {{"arith shift int8", "arithshift", {{I8, {2, 3}}}, {{I8, {2, 3}}},
        [](layer_param& p) { shift(p, 1, 0, 1); }},
       "does not support datatype"},
      {{"element-wise ex of two inputs", "eltwise_ex", {{I8, {1, 3, 2, 2}}, {U8, {1, 3, 1, 1}}},
        {{I8, {1, 3, 2, 2}}}, [](layer_param&) {}},
       "layer_in_tensors.size\\(\\) == 3.*\n.*ASSERT info: in_tensors_size:2 should be 3"},
      {{"lookup fp32", "lut", {{F32, {2, 3}}, {F32, {256}}}, {{F32, {2, 3}}}, [](layer_param&) {}},
       "data_type == DTYPE_INT8 \\|\\| data_type == DTYPE_UINT8.*\n.*ASSERT info: data_type:0 "
       "should be DTYPE_INT8: 2 or DTYPE_UINT8: 3"},
      {{"interpolation int32 platform 0", "interp", {{I32, {1, 3, 4, 5}}}, {{I32, {1, 3, 8, 10}}},
        [](layer_param& p) { interp(p, 0, 0, 0); }},
       "does not support global interp fix8b"},
      {{"interpolation int16", "interp", {{I16, {1, 3, 4, 5}}}, {{I16, {1, 3, 8, 10}}},
        [](layer_param& p) { interp(p, 0, 0, 2); }},
       "does not support global interp fix8b"},
      {{"yolo int8", "yolo", {{I8, {1, 255, 13, 13}}}, {{I8, {1, 255, 13, 13}}},
        [](layer_param&) {}},
       "does not support global yolo fix8b"},
      {{"group norm int8", "groupnorm", {{I8, {2, 8, 3, 3}}}, {{I8, {2, 8, 3, 3}}},
        [](layer_param& p) { groupnorm(p, 0); }},
       "\\] 0\n.*ASSERT info: none"},
      {{"masked fill int8", "maskedfill", {{I8, {2, 3}}, {U8, {2, 3}}}, {{I8, {2, 3}}},
        [](layer_param&) {}},
       "masked_fill does not support this data type yet"},
      {{"matrix band part int8", "matrix_band_part", {{I8, {2, 3}}}, {{I8, {2, 3}}},
        [](layer_param&) {}},
       "Matrix band part layer only supports FP32 for now!\n.*\\] 0\n.*ASSERT info: none"},
      {{"sequence generation of two inputs", "sequence_gen", {{I32, {1}}, {I32, {1}}},
        {{F32, {5}}}, [](layer_param&) {}},
       "layer_in_tensors.size\\(\\) == 1.*\n.*ASSERT info: sequence gen only has one input"},
      // clang-format on
  };
  // Each refusal ends its process, so each row gets a child of its own and the loop goes on to the
  // next. The layer is built in the child as well, so that nothing from one row reaches another.
  for (const auto& f : kFatal) {
    // Names the row in a failure message, as the rows share the same source line.
    SCOPED_TRACE(f.c.what);
    QY_CHILD_DIES(true, 255, refusal(f.pattern), {
      qylog::set_v(4);
      QYFunc::init(QY7104);
      Layer l(f.c);
      l.run(f.c.ctrl);
    });
  }
}

// ---- the chip classes

// A graph of one layer of `type` on the QY7104, for the sizing hooks.
struct ClassLayer {
  // The string "softmax" just fills the ctrl field. The type is passed on its own, so kind_of is
  // not consulted and the layer is of the type given here.
  ClassLayer(layer_type type, const std::vector<Port>& ins, const std::vector<Port>& outs,
             void (*set)(layer_param&))
      : l(Case{"", "softmax", ins, outs, set}, type) {}
  Layer l;
};

// Like Case, but with the layer type in place of a generator name, since these layers are checked
// through their class and some have no entry in kKinds.
struct SizeCase {
  const char* what;
  // Any type other than top-k and squeeze is labelled "gather" in the file for the model, so a
  // further type needs its own label and its own branch there.
  layer_type type;
  std::vector<Port> ins, outs;
  // Called once for the graph layer and once for the values sent to the model, so it must give the
  // same result both times.
  void (*set)(layer_param&);
};

// clang-format off
const SizeCase kSizeCases[] = {
    {"gather of 8-bit data: 1-byte elements, batch to 4", QYNET_WHERE_SQUEEZE_GATHER,
     {{I8, {5, 3, 4}}, {U8, {5, 3, 4}}, {U8, {5, 3, 4}, 2}}, {{I8, {60}}, {U8, {60}}}, [](layer_param&) {}},
    {"gather with one fp32 input: 4-byte elements, divided by the largest mask dim", QYNET_WHERE_SQUEEZE_GATHER,
     {{I8, {2, 3}}, {F32, {2, 7, 5}}, {I32, {2, 7, 5}}}, {{I8, {6}}, {F32, {70}}}, [](layer_param&) {}},
    {"gather, 8-bit data of fewer dims than the mask: copied to 1N", QYNET_WHERE_SQUEEZE_GATHER,
     {{U8, {6, 5}}, {U8, {3, 6, 5}}}, {{U8, {90}}}, [](layer_param&) {}},
    {"gather, the same with the broadcast from the front: no copy", QYNET_WHERE_SQUEEZE_GATHER,
     {{U8, {6, 5}}, {U8, {3, 6, 5}}}, {{U8, {90}}},
     [](layer_param& p) { p.layer_param_u.where_squeeze_gather_param.bcast_from_begin = 1; }},
    {"gather, a 4N 8-bit mask of fewer dims: copied to 1N", QYNET_WHERE_SQUEEZE_GATHER,
     {{F32, {3, 6, 5}}, {I8, {6, 5}, 2}}, {{F32, {90}}}, [](layer_param&) {}},
    {"gather of a large output: the local-memory bound", QYNET_WHERE_SQUEEZE_GATHER,
     {{F32, {64, 64, 64, 64}}, {F32, {64, 64, 64, 64}}}, {{F32, {16777216}}}, [](layer_param&) {}},
    {"top-k last axis, k 64 of 20000", QYNET_TOPK, {{F32, {3, 20000}}}, {{F32, {3, 64}}, {I32, {3, 64}}},
     [](layer_param& p) { topk(p, 64, 1); }},
    {"top-k last axis, k 63 of 20000", QYNET_TOPK, {{F32, {3, 20000}}}, {{F32, {3, 63}}, {I32, {3, 63}}},
     [](layer_param& p) { topk(p, 63, 1); }},
    {"top-k last axis of 10000, k 500", QYNET_TOPK, {{F32, {2, 10000}}}, {{F32, {2, 500}}, {I32, {2, 500}}},
     [](layer_param& p) { topk(p, 500, 1); }},
    {"top-k last axis, k is the whole 300000", QYNET_TOPK, {{F32, {300000}}}, {{F32, {300000}}, {I32, {300000}}},
     [](layer_param& p) { topk(p, 300000, 0); }},
    {"top-k last axis of 300000, k 10", QYNET_TOPK, {{F32, {300000}}}, {{F32, {10}}, {I32, {10}}},
     [](layer_param& p) { topk(p, 10, 0); }},
    {"top-k on axis 1 of 3", QYNET_TOPK, {{F32, {2, 9, 4}}}, {{F32, {2, 3, 4}}, {I32, {2, 3, 4}}},
     [](layer_param& p) { topk(p, 3, 1); }},
    {"top-k on axis 1 with k equal to the axis index", QYNET_TOPK, {{F32, {2, 9, 4}}}, {{F32, {2, 1, 4}}, {I32, {2, 1, 4}}},
     [](layer_param& p) { topk(p, 1, 1); }},
    {"squeeze of int8 asks the input's bytes", QYNET_SQUEEZE_DIM, {{I8, {2, 3, 1, 5}}}, {{I8, {2, 3, 5}}}, [](layer_param&) {}},
    {"squeeze of fp32 asks nothing", QYNET_SQUEEZE_DIM, {{F32, {2, 3, 1, 5}}}, {{F32, {2, 3, 5}}}, [](layer_param&) {}},
};
// clang-format on

const char* kSizeModel = R"PY(
import json
def prod(v):
    r = 1
    for x in v: r *= x
    return r
def total(v, a4): return prod([(v[0] + 3) // 4 * 4 if a4 else v[0]] + v[1:])
LEN = {"FP32": 4, "INT32": 4, "UINT32": 4, "INT8": 1, "UINT8": 1, "INT16": 2, "UINT16": 2}
def size(c):
    ins, outs = c["ins"], c["outs"]
    if c["type"] == "gather":
        k = len(outs); dt = "INT8"
        for p in ins[:k]:
            if p["dt"] in ("FP32", "INT32", "UINT32"): dt = p["dt"]
        best = max(range(k), key=lambda i: (total(ins[i]["shape"], False), -i))
        d = ins[best]["shape"]; m = ins[k]["shape"]
        ld, lm = LEN[dt], LEN[ins[k]["dt"]]
        sd = 2 if ld == 1 else 0; sm = ins[k]["mode"]
        o = total(outs[best]["shape"], False)
        cap = min(c["npu"] * c["lmem"] // 2, 4 * o)
        extra = 0
        if not c["bcast"]:
            if sd == 2 and ld == 1 and len(d) < len(m): extra, sd = total(d, False), 0
            elif sm == 2 and lm == 1 and len(m) < len(d): extra, sm = total(m, False), 0
        db = o * ld // max(m) if ld == 4 else max(o // max(m), total(d, False)) if sd == 0 else max(o, total(d, True))
        mb = o * lm // max(d) if lm == 4 else max(o // max(d), total(m, False)) if sm == 0 else max(o, total(m, True))
        return [extra + ld * o + lm * o, max(cap, db, mb)]
    if c["type"] == "topk":
        s = ins[0]["shape"]; L = s[c["dim"]]; k = c["k"]
        if c["dim"] != len(s) - 1: return [16 * prod(s), 0]
        small = (L <= 200000 and k <= 63) or L <= 10000 or L == k
        return [(prod(s) // L * k + L) * 8 if small else 12 * L, 0]
    return [prod(ins[0]["shape"]) if ins[0]["dt"] in ("INT8", "UINT8") else 0, 0]
fails = []
for line in open("cases.txt"):
    c = json.loads(line)
    if size(c) != c["got"]:
        fails.append("%s: got %s want %s\n" % (c["what"], c["got"], size(c)))
open("fails.txt", "w").write("".join(fails))
)PY";

// Asks each class for its scratch sizes and lets the model recompute them. No child is used: the
// sizes are returned in info and written next to the inputs in the same JSON line.
TEST(Qy7104ComputeClasses, ScratchSizesFollowTheModel) {
  QY_REQUIRE_NUMPY();
  const std::string dir = make_temp_dir();
  {
    // Closed at the end of the inner block, before the model opens the file.
    std::ofstream out(dir + "/cases.txt");
    for (const SizeCase& c : kSizeCases) {
      // Also chooses the chip, which must happen before TPUInfo::current() is asked for the lane
      // count and memory size below.
      ClassLayer cl(c.type, c.ins, c.outs, c.set);
      qycompiler_layer::intermedia_buf_info_st info;
      // A marker neither size should keep. Several cases expect 0, as the fp32 squeeze does for
      // both sizes, so a start value of 0 would not show whether the hook wrote the field.
      info.size = info.size2 = 12345;
      // Starts as true so that the check after the call proves the hook cleared it.
      info.use_arm_reserved = true;
      // For top-k on the last axis of (3, 20000), k = 63 gives (3 * 63 + 20000) * 8 = 161512
      // bytes, while k = 64 leaves that branch and gives 12 * 20000 = 240000. For uint8 data (6,5)
      // under a mask (3,6,5), the 1N copy adds 30 bytes to 90 + 90, which makes 210; with the
      // broadcast from the front it stays 180.
      cl.l.layer()->get_global_buffer_size(cl.l.id, info);
      EXPECT_FALSE(info.use_arm_reserved) << c.what;
      layer_param p(c.type);
      c.set(p);
      const char* type = c.type == QYNET_TOPK          ? "topk"
                         : c.type == QYNET_SQUEEZE_DIM ? "squeeze"
                                                       : "gather";
      // The top-k and gather fields are printed for each row whatever its type. They share the
      // union's bytes, so some values mean nothing for a row; the model reads just those that
      // belong to the row's type.
      out << "{\"what\": \"" << c.what << "\", \"type\": \"" << type
          << "\", \"ins\": " << ports_json(c.ins) << ", \"outs\": " << ports_json(c.outs)
          << ", \"k\": " << p.layer_param_u.topk_param.k
          << ", \"dim\": " << p.layer_param_u.topk_param.dim
          << ", \"bcast\": " << int(p.layer_param_u.where_squeeze_gather_param.bcast_from_begin)
          << ", \"npu\": " << TPUInfo::current().get_npu_num()
          << ", \"lmem\": " << TPUInfo::current().get_lmem_size() << ", \"got\": [" << info.size
          << ", " << info.size2 << "]}\n";
    }
  }
  // Stops here if the script fails, because fails.txt is written at its very end and would not
  // exist.
  ASSERT_EQ(run_python(dir, kSizeModel), 0);
  const std::vector<char> fails = read_binary<char>(dir + "/fails.txt");
  // An empty file means agreement. Comparing the text rather than its length prints the differing
  // cases with both pairs of sizes.
  EXPECT_EQ(std::string(fails.begin(), fails.end()), "");
}

// The softmax class reaches its generator and has no local form; a
// triangularize stops in whichever path its placement gives it.
TEST(Qy7104ComputeClasses, SoftmaxRoutesAndTriangularizeStops) {
  {
    // These checks ask for the placement and run no generator, so they need no child.
    ClassLayer sm(QYNET_SOFTMAX, {{F32, {2, 3}}}, {{F32, {2, 3}}},
                  [](layer_param& p) { softmax(p, 1, 1, 0, 0.0f); });
    EXPECT_TRUE(sm.l.layer()->if_set_to_global_layer(sm.l.id));
    // The two triangularize shapes differ in rank: three dims are kept off the global path and
    // four dims are placed on it. The refusals below use the same two shapes, each in the path
    // found here.
    ClassLayer t3(QYNET_TRIANGULARIZE, {{F32, {2, 4, 4}}}, {{F32, {2, 4, 4}}}, [](layer_param&) {});
    EXPECT_FALSE(t3.l.layer()->if_set_to_global_layer(t3.l.id));
    ClassLayer t4(QYNET_TRIANGULARIZE, {{F32, {1, 2, 4, 4}}}, {{F32, {1, 2, 4, 4}}},
                  [](layer_param&) {});
    EXPECT_TRUE(t4.l.layer()->if_set_to_global_layer(t4.l.id));
  }
  // Runs the class's global path and expects exactly one recorded kernel call. The record is
  // cleared first, so the count covers this layer alone.
  QY_IN_CHILD(true, {
    QYFunc::init(QY7104);
    StubLog::reset();
    ClassLayer sm(QYNET_SOFTMAX, {{F32, {2, 3}}}, {{F32, {2, 3}}},
                  [](layer_param& p) { softmax(p, 1, 1, 0, 0.0f); });
    sm.l.layer()->global_layer_proc_with_param(&sm.l.ctx, sm.l.id);
    ASSERT_EQ(StubLog::count(), 1);
    EXPECT_STREQ(StubLog::at(0)->symbol, "nodechip_softmax_forward_parallel");
  });
  // The layer id is matched as any number, so the patterns do not depend on how the graph numbers
  // its layers.
  const std::string in_global = "layer id [0-9]+ unknown global layer process!";
  const std::string in_local = "layer id [0-9]+ unknown local layer process!";
  // The 4-dim shape, which the placement check above puts on the global path.
  QY_CHILD_DIES(false, 255, refusal(in_global.c_str()), {
    ClassLayer t(QYNET_TRIANGULARIZE, {{F32, {1, 2, 4, 4}}}, {{F32, {1, 2, 4, 4}}},
                 [](layer_param&) {});
    t.l.layer()->global_layer_proc_with_param(&t.l.ctx, t.l.id);
  });
  // The 3-dim shape, which takes the local path. local_layer_proc has no id parameter, unlike the
  // global call, so the id is set on the layer object first.
  QY_CHILD_DIES(false, 255, refusal(in_local.c_str()), {
    ClassLayer t(QYNET_TRIANGULARIZE, {{F32, {2, 4, 4}}}, {{F32, {2, 4, 4}}}, [](layer_param&) {});
    t.l.layer()->set_layer_id(t.l.id);
    t.l.layer()->local_layer_proc();
  });
}

// Covers inputs the sizing hook refuses before any kernel is generated. The hook can be stricter
// than the generator: int8 top-k records a kernel in the test of the kinds but is refused here.
TEST(Qy7104ComputeClasses, SizingRefusalsEndTheCompile) {
  const struct {
    SizeCase c;
    // A regular expression, as in the generator refusals; layer and tensor ids are left open as
    // [0-9]+.
    const char* pattern;
  } kFatal[] = {
      // clang-format off
      {{"top-k of int8", QYNET_TOPK, {{I8, {2, 9}}}, {{I8, {2, 3}}, {I32, {2, 3}}},
        [](layer_param& p) { topk(p, 3, 1); }},
       "data_type == DTYPE_FP32.*\n.*ASSERT info: in_tensor_id:[0-9]+, tensor data_type:2 should be "
       "DTYPE_FP32: 0"},
      {{"top-k axis past the dims", QYNET_TOPK, {{F32, {2, 9}}}, {{F32, {2, 3}}, {I32, {2, 3}}},
        [](layer_param& p) { topk(p, 3, 2); }},
       "QY7104Topk: layer [0-9]+: axis 2 of a 2-dim input"},
      {{"gather over an empty mask dim", QYNET_WHERE_SQUEEZE_GATHER,
        {{F32, {2, 3}}, {F32, {0, 0}}}, {{F32, {6}}}, [](layer_param&) {}},
       "QY7104WhereSqueezeGather: layer [0-9]+ \\(output \"o0\"\\): a data or mask extent is 0"},
      // clang-format on
  };
  // One child per row, as the process ends inside get_global_buffer_size. The axis row asks for
  // axis 2 of a tensor whose axes are 0 and 1. The gather row has a mask of extents 0, 0, and the
  // size rules divide by the largest mask extent, which would be a division by zero.
  for (const auto& f : kFatal) {
    SCOPED_TRACE(f.c.what);
    QY_CHILD_DIES(false, 255, refusal(f.pattern), {
      qylog::set_v(3);
      ClassLayer cl(f.c.type, f.c.ins, f.c.outs, f.c.set);
      qycompiler_layer::intermedia_buf_info_st info;
      cl.l.layer()->get_global_buffer_size(cl.l.id, info);
    });
  }
}

// ---- the DMA controller's defaults

// The QY7104 controller provides every slot itself but the aligned
// coefficient load, which falls back to the default.
template <auto kSlot>
constexpr bool declared_by_qy7104 =
    std::is_same_v<decltype(kSlot), void (qy7104_tensor_gdma_ctrl::*)(NetGraph*, Context*, void*,
                                                                      int, NetTimeStep*, int)>;
// The type of a pointer to member names the class that declares the member, even when it is
// written through a derived class. The check therefore holds when qy7104_tensor_gdma_ctrl declares
// the slot itself with exactly this signature, and it fails at compile time if the slot is merely
// inherited.
static_assert(declared_by_qy7104<&qy7104_tensor_gdma_ctrl::coeff_winograd_load_cmdgen>);
static_assert(declared_by_qy7104<&qy7104_tensor_gdma_ctrl::neuron_3ic_load_cmdgen>);
static_assert(declared_by_qy7104<&qy7104_tensor_gdma_ctrl::tensor_ld_g2l2_cmdgen>);
static_assert(declared_by_qy7104<&qy7104_tensor_gdma_ctrl::coeff_load_cmdgen>);
static_assert(declared_by_qy7104<&qy7104_tensor_gdma_ctrl::coeff_fc_load_cmdgen>);
static_assert(declared_by_qy7104<&qy7104_tensor_gdma_ctrl::neuron_load_cmdgen>);
static_assert(declared_by_qy7104<&qy7104_tensor_gdma_ctrl::coeff_neuron_load_cmdgen>);
static_assert(declared_by_qy7104<&qy7104_tensor_gdma_ctrl::neuron_store_cmdgen>);
static_assert(declared_by_qy7104<&qy7104_tensor_gdma_ctrl::neuron_fc_store_cmdgen>);
static_assert(declared_by_qy7104<&qy7104_tensor_gdma_ctrl::neuron_move_cmdgen>);
// The inherited slot has a pointer type of the base class, so the comparison is false. If the chip
// gains its own version, this line stops compiling and the last row of kDefaults below no longer
// describes a default.
static_assert(!declared_by_qy7104<&qy7104_tensor_gdma_ctrl::coeff_align_load_cmdgen>);

TEST(TensorGdmaDefaults, EachNamesItselfAndTheChipThenDiesWithATrace) {
  using Slot = void (tensor_gdma_ctrl::*)(NetGraph*, Context*, void*, int, NetTimeStep*, int);
  const struct {
    // Points to a member of the base class. A call through a pointer to a virtual member goes by
    // the object's real type, so the same pointer serves the plain base and the chip's controller.
    Slot op;
    // The name as the message prints it, which is not in each case the method's name: some rows
    // carry the _cmdgen ending and others do not.
    const char* name;
    bool qy7104;  // called on the QY7104's own controller
  } kDefaults[] = {
      {&tensor_gdma_ctrl::coeff_winograd_load_cmdgen, "coeff_winograd_load_cmdgen", false},
      {&tensor_gdma_ctrl::neuron_3ic_load_cmdgen, "neuron_3ic_load_cmdgen", false},
      {&tensor_gdma_ctrl::coeff_align_load_cmdgen, "coeff_align_load", false},
      {&tensor_gdma_ctrl::tensor_ld_g2l2_cmdgen, "tensor_ld_g2l2", false},
      {&tensor_gdma_ctrl::coeff_align_load_cmdgen, "coeff_align_load", true},
  };
  for (const auto& d : kDefaults) {
    SCOPED_TRACE(d.name);
    // The brackets are escaped because they belong to the message. The slot names hold letters,
    // digits and underscores, so they can be pasted into the expression unchanged. The chip's name
    // is expected even from the plain base controller.
    const std::string pattern = std::string("Not implemented \\(") + d.name +
                                "\\) on QY7104\n.*\\] 0\n.*ASSERT info: none\\.";
    // The chip is chosen inside the child, before the controllers are made and the message names
    // it. All pointers passed are null, so a default has to stop before it uses any of them. As
    // the process ends here, each row runs in its own child.
    QY_CHILD_DIES(false, 255, refusal(pattern.c_str()), {
      qylog::set_v(3);
      new TPUInfo("QY7104");
      tensor_gdma_ctrl base;
      qy7104_tensor_gdma_ctrl chip;
      tensor_gdma_ctrl& ctrl = d.qy7104 ? chip : base;
      (ctrl.*d.op)(nullptr, nullptr, nullptr, 0, nullptr, 0);
    });
  }
}

}  // namespace
}  // namespace compute_ctrl
}  // namespace qytest
