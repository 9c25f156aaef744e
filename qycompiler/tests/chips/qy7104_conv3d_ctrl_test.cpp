// QY7104 3-D convolution, convolution with an added tensor, deconvolution
// and pooling against the recording stand-in backend. The global forms run
// through the chip's layer classes, the local forms are called as a layer
// group calls them; a Python transcription of the selection rules reads the
// same record bytes and says which kernel each case records, with which
// argument bits and shape arrays. The class hooks of 3-D groups hand the
// slice's buffers and pads over; every refusal ends the compile.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "backend_test_util.h"
#include "chips/qy7104/qy7104_global_layer_ctrl.h"
#include "graph/qycompiler_net_graph.h"
#include "graph_test_layer.h"
#include "layer_hook_fixture.h"
#include "port_layer_graph.h"
#include "qycompiler_context.h"
#include "qycompiler_net_timestep.h"
#include "qyfunc/qyfunc.h"
#include "qyfunc/qytpu_arch_info.h"
#include "qylog.h"
#include "stub_record_checks.h"
#include "test_util.h"

namespace qytest {
namespace volume_ctrl {
namespace {

using port_graph::add_port_layer;
using port_graph::dtype_name;
using port_graph::json_ints;
using port_graph::Port;
using port_graph::ports_json;
using port_graph::record_hex;

// Short names keep the case tables readable. F32, I8 and U8 drive the accepted cases, while I16 is
// also a bias type. I32 appears only in a refusal.
constexpr DATA_TYPE_T F32 = DTYPE_FP32, I8 = DTYPE_INT8, U8 = DTYPE_UINT8, I16 = DTYPE_INT16,
                      I32 = DTYPE_INT32;
// The address lies above 4 GiB, so a scratch pointer cut down to 32 bits on its way to the kernel
// would record as a different number than the model expects.
constexpr uint64_t kScratch = 0x2400000000ull;

// Every geometry field its own value, so that a field passed in another
// slot shows.
void conv3d(layer_param& p, int groups, int method) {
  // The Python models read this record as consecutive 32-bit words: groups is word 0, kernel,
  // dilation, pads and strides fill words 1 to 15, method is word 16 and rshift_num word 19.
  // Reordering fields in the struct therefore means changing the index slices in both models.
  conv3d_layer_param& c = p.layer_param_u.conv3d_param;
  c.groups = groups;
  c.kt = 3;
  c.kh = 5;
  c.kw = 2;
  c.dt = 1;
  c.dh = 2;
  c.dw = 3;
  c.pad_t = 1;
  c.pad_t_after = 2;
  c.pad_h = 3;
  c.pad_h_after = 4;
  c.pad_w = 5;
  c.pad_w_after = 6;
  c.stride_t = 2;
  c.stride_h = 3;
  c.stride_w = 1;
  c.method = method;
  // Neither model reads the two scale fields (words 17 and 18). They hold 7 and 8 next to an
  // rshift_num of 9, so a call that takes the shift from a neighbouring word records a wrong
  // number.
  c.scale_axis = 7;
  c.scale_axis_num = 8;
  c.rshift_num = 9;
}
// The strides are parameters because the local form passes stride minus one, the zeros to insert,
// and the cases vary that per axis. The rest of the geometry is fixed. The first sixteen words
// follow the convolution record's order, which lets the global model share one slice for both
// kinds.
void deconv3d(layer_param& p, int st, int sh, int sw) {
  deconv3d_layer_param& d = p.layer_param_u.deconv3d_param;
  d.groups = 2;
  d.kt = 3;
  d.kh = 4;
  d.kw = 2;
  d.dt = 1;
  d.dh = 2;
  d.dw = 1;
  d.pad_t = 1;
  d.pad_t_after = 0;
  d.pad_h = 2;
  d.pad_h_after = 1;
  d.pad_w = 0;
  d.pad_w_after = 3;
  d.stride_t = st;
  d.stride_h = sh;
  d.stride_w = sw;
  // These are words 16 to 18, where the convolution record has method and the scale fields. The
  // global model appends them after the strides; the local model does not expect them in the call
  // at all.
  d.output_pad_t = 1;
  d.output_pad_h = 0;
  d.output_pad_w = 2;
  d.rshift_num = 5;
}
// Sets a pooling record whose twelve leading ints are kernel, pads, then strides. The local kernel
// is expected to take strides before the depth pads, so the order of the record is not the order
// of the call. The average flag and the mode are single bytes after those ints.
void pool3d(layer_param& p, int avg, int mode) {
  pool3d_layer_param& q = p.layer_param_u.pool3d_param;
  q.kt = 2;
  q.kh = 3;
  q.kw = 4;
  q.pad_t = 1;
  q.pad_t_after = 0;
  q.pad_h = 2;
  q.pad_h_after = 1;
  q.pad_w = 0;
  q.pad_w_after = 3;
  q.stride_t = 1;
  q.stride_h = 2;
  q.stride_w = 3;
  q.is_avg_pool = static_cast<uint8_t>(avg);
  q.avg_pooling_mode = static_cast<uint8_t>(mode);
  // Both flags are switched on although the models expect neither in a call: the global model
  // unpacks them and leaves them unused, and the local one stops reading before them.
  q.is_global_pool = 1;
  q.out_ceil_mode = 1;
  // A case that wants no scratch must overwrite this after calling pool3d. The uint8 case does so
  // with UINT64_MAX, which the model turns into an address of 0.
  p.global_buffer_addr = kScratch;
}
// Cases that skip this helper keep what the layer_param constructor gave the two fields, and the
// model takes the values from the record in either case. Fractional limits such as 6.7 separate
// the two encodings: the FP32 kernels get the float's bits, the global 8-bit kernels the integer
// 6.
void relu(layer_param& p, float limit) {
  p.if_relu = 1;
  p.relu_upper_limit = limit;
}

// ---- the global forms, through the chip's classes

struct Case {
  const char* what;
  layer_type type;
  // The order of the inputs carries their role: data, weight, then bias. For the convolution with
  // an added tensor, three inputs mean that the third is the added tensor, and four mean bias
  // third and added tensor fourth.
  std::vector<Port> ins, outs;
  // A plain function pointer, so the lambdas in the tables cannot capture. It runs on a freshly
  // built record, once for the JSON line and once for the layer, and must set the same values both
  // times or model and recording would describe different layers.
  void (*set)(layer_param&);
};

// The strings are the keys on which the Python model branches. Any type not named here comes out
// as "pool3d", so a new kind needs an entry here as well as a branch in the model.
const char* kind_name(layer_type t) {
  return t == QYNET_CONV3D       ? "conv3d"
         : t == QYNET_CONV3D_ADD ? "conv3d_add"
         : t == QYNET_DECONV3D   ? "deconv3d"
                                 : "pool3d";
}

// clang-format off
const Case kCases[] = {
    {"conv3d fp32 of two inputs: bias address 0, has_bias 0", QYNET_CONV3D,
     {{F32, {2, 3, 4, 8, 8}}, {F32, {8, 3, 3, 5, 2}}}, {{F32, {2, 8, 2, 5, 9}}},
     [](layer_param& p) { conv3d(p, 1, 0); }},
    {"conv3d fp32 of three inputs: the bias address and 1, limit as a float", QYNET_CONV3D,
     {{F32, {1, 4, 6, 7, 9}}, {F32, {6, 2, 3, 5, 2}}, {F32, {6}}}, {{F32, {1, 6, 3, 4, 9}}},
     [](layer_param& p) { conv3d(p, 2, 2); relu(p, 6.7f); }},
    {"conv3d int8 with bias: limit truncated, the four signs, the shift word", QYNET_CONV3D,
     {{I8, {1, 8, 4, 8, 8}}, {I8, {8, 8, 3, 5, 2}}, {I16, {8}}}, {{U8, {1, 8, 2, 5, 9}}},
     [](layer_param& p) { conv3d(p, 1, 1); relu(p, 6.7f); }},
    {"conv3d uint8 without bias: bias sign 0", QYNET_CONV3D,
     {{U8, {1, 4, 4, 8, 8}}, {I8, {4, 4, 3, 5, 2}}}, {{I8, {1, 4, 2, 5, 9}}},
     [](layer_param& p) { conv3d(p, 1, 0); }},
    {"conv3d add of three inputs: fifth address 0, F 1", QYNET_CONV3D_ADD,
     {{F32, {1, 4, 4, 8, 8}}, {F32, {8, 4, 3, 5, 2}}, {F32, {1, 8, 2, 5, 9}}}, {{F32, {1, 8, 2, 5, 9}}},
     [](layer_param& p) { conv3d(p, 1, 2); relu(p, 0.0f); }},
    {"conv3d add of four inputs: both further addresses", QYNET_CONV3D_ADD,
     {{F32, {1, 4, 4, 8, 8}}, {F32, {8, 4, 3, 5, 2}}, {F32, {8}}, {F32, {1, 8, 2, 5, 9}}}, {{F32, {1, 8, 2, 5, 9}}},
     [](layer_param& p) { conv3d(p, 4, 1); }},
    {"conv3d add of two inputs: no further address, F 0", QYNET_CONV3D_ADD,
     {{F32, {1, 4, 4, 8, 8}}, {F32, {8, 4, 3, 5, 2}}}, {{F32, {1, 8, 2, 5, 9}}},
     [](layer_param& p) { conv3d(p, 1, 0); }},
    {"deconv3d fp32 with bias and output pads", QYNET_DECONV3D,
     {{F32, {1, 4, 3, 5, 5}}, {F32, {4, 3, 3, 4, 2}}, {F32, {6}}}, {{F32, {1, 6, 7, 10, 11}}},
     [](layer_param& p) { deconv3d(p, 2, 2, 3); relu(p, 3.5f); }},
    {"deconv3d fp32 without bias", QYNET_DECONV3D,
     {{F32, {2, 4, 3, 5, 5}}, {F32, {4, 3, 3, 4, 2}}}, {{F32, {2, 6, 5, 8, 6}}},
     [](layer_param& p) { deconv3d(p, 1, 1, 1); }},
    {"pool3d fp32 average: scratch and the output's d, h, w", QYNET_POOL3D,
     {{F32, {2, 5, 6, 9, 11}}}, {{F32, {2, 5, 6, 5, 4}}},
     [](layer_param& p) { pool3d(p, 1, 1); relu(p, 2.5f); }},
    {"pool3d fp32 max", QYNET_POOL3D,
     {{F32, {1, 3, 4, 8, 8}}}, {{F32, {1, 3, 4, 5, 3}}},
     [](layer_param& p) { pool3d(p, 0, 0); }},
    {"pool3d int8 to uint8: signs, limit truncated, no output dims", QYNET_POOL3D,
     {{I8, {1, 8, 4, 8, 8}}}, {{U8, {1, 8, 4, 5, 3}}},
     [](layer_param& p) { pool3d(p, 1, 1); relu(p, 9.9f); }},
    {"pool3d uint8 without scratch passes 0", QYNET_POOL3D,
     {{U8, {1, 8, 4, 8, 8}}}, {{U8, {1, 8, 4, 5, 3}}},
     [](layer_param& p) { pool3d(p, 0, 0); p.global_buffer_addr = UINT64_MAX; }},
};
// clang-format on

// The chip is chosen before the graph makes its layer objects.
struct Qy7104Chosen {
  // Layer derives from this struct because a base class is constructed before the derived class's
  // members. With TPUInfo made in Layer's own constructor body, the NetGraph member would already
  // exist without a chip.
  Qy7104Chosen() { new TPUInfo("QY7104"); }
};

// Builds a one-layer graph from a table row and runs it. The constructor body replaces the
// default-built lp with one of the case's type before calling set, since a set function fills only
// the fields it cares about and expects the others at their constructor values.
struct Layer : Qy7104Chosen {
  explicit Layer(const Case& c) {
    lp = layer_param(c.type);
    c.set(lp);
    id = add_port_layer(net.get_basic_graph(), lp, c.ins, c.outs);
  }
  // Goes through the layer object that the graph holds for this id, so the chip's class and its
  // choice of kernel are under test and not only the forward function beneath.
  void run() { net.get_qycompiler_layer(id)->global_layer_proc_with_param(&ctx, id); }

  NetGraph net;
  Context ctx;
  layer_param lp;
  int id = -1;
};

// Copies the bytes because reading a uint32_t through a float pointer would break the aliasing
// rules. For example, the bits 0x40d00000 give 6.5.
float bits_float(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof(f));
  return f;
}
// Lets a float travel through JSON as an exact integer: 6.5f is written as 1087373312. Printing
// the decimal value would bring rounding into a comparison that is done on text.
uint32_t float_bits(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof(bits));
  return bits;
}

// Computes the expected text for one case: the kernel's symbol, then each argument as its size in
// bytes, a colon and the unsigned value, so an int of -1 reads "4:4294967295". Input i is assumed
// at 0x100000000 + 0x10000 * (i + 1) and the output in slot 9, at 0x1000a0000. Convolution and
// deconvolution take the output address before the weight, the form with an added tensor takes the
// weight first. trunc cuts the limit toward zero, clamps it to the int range and maps NaN to 0, so
// 9.9 becomes 9.
const char* kModel = R"PY(
import json, struct
def u32(v): return "4:%d" % (v & 0xffffffff)
def u64(v): return "8:%d" % (v & 0xffffffffffffffff)
def fb(bits): return "4:%d" % bits
def addr(slot): return 0x100000000 + 0x10000 * (slot + 1)
def sign(t): return 0 if t.startswith("U") else 1
def trunc(bits):
    f = struct.unpack("<f", struct.pack("<I", bits))[0]
    return 0 if f != f else max(-2**31, min(2**31 - 1, int(f)))

def model(c, rec, h):
    ins, outs, k = c["ins"], c["outs"], c["kind"]
    x = ins[0]; dt = x["dt"]
    dims = (x["shape"] + [1] * 5)[:5]
    X, W, Y = addr(0), addr(1), addr(9)
    relu, lim = h["if_relu"], h["limit"]
    if k == "pool3d":
        f = struct.unpack_from("<12iBBBxi", rec)
        od = outs[0]["shape"][2:5]
        buf = 0 if h["buffer"] == 0xffffffffffffffff else h["buffer"]
        head = [u64(X), u64(buf), u64(Y)] + [u32(v) for v in dims]
        if dt == "FP32":
            return "nodechip_pooling3d_forward_parallel", head + [u32(v) for v in od + list(f[:12]) + [f[12], f[13], relu]] + [fb(lim)]
        return "nodechip_pooling3d_fix8b_forward_parallel", head + [u32(v) for v in list(f[:12]) + [0] * 5 + [sign(dt), 0, 0, sign(outs[0]["dt"]), relu, trunc(lim)]]
    f = struct.unpack_from("<22i", rec)
    groups, geo, oc = f[0], list(f[1:16]), outs[0]["shape"][1]
    body = dims + [groups, oc] + geo
    if k == "conv3d_add":
        third = addr(2) if len(ins) > 2 else 0
        fourth = addr(3) if len(ins) > 3 else 0
        return "nodechip_conv3d_add_parallel", [u64(v) for v in [X, W, Y, third, fourth]] + [u32(v) for v in body + [int(len(ins) > 2), relu]] + [fb(lim), u32(f[16])]
    bias = len(ins) > 2
    head = [u64(v) for v in [X, Y, W, addr(2) if bias else 0]]
    if k == "deconv3d":
        return "nodechip_deconv3d", head + [u32(v) for v in body + list(f[16:19]) + [int(bias), relu]] + [fb(lim)]
    if dt == "FP32":
        return "nodechip_conv3d_parallel", head + [u32(v) for v in body + [int(bias), relu]] + [fb(lim), u32(f[16])]
    signs = [sign(dt), sign(outs[0]["dt"]), sign(ins[1]["dt"]), sign(ins[2]["dt"]) if bias else 0]
    return "nodechip_conv3d_fix8b_parallel", head + [u32(v) for v in body + [int(bias), relu, trunc(lim)] + signs + [f[19]]]

fails = []
for line in open("cases.txt"):
    c = json.loads(line)
    got = open("got%d.txt" % c["k"]).read().strip()
    sym, args = model(c, bytes.fromhex(c["rec"]), c["h"])
    want = " ".join([sym] + args)
    if got != want:
        fails.append("%s:\n got  %s\n want %s\n" % (c["what"], got, want))
open("fails.txt", "w").write("".join(fails))
)PY";

// Works in three steps that share one directory: write the cases as JSON lines, run each through
// the chip's classes and save what was recorded, then let the Python model compare the two.
// Neither side sees the other's result before the comparison.
TEST(Qy7104VolumeCtrl, GlobalKindsRecordTheKernelsOfTheModel) {
  QY_REQUIRE_NUMPY();
  const char* kDirVar = "QY7104_VOLUME_CTRL_TEST_DIR";
  const std::string dir = shared_dir(kDirVar);
  {
    // The inner braces close the stream, which flushes cases.txt before anything reads it.
    std::ofstream out(dir + "/cases.txt");
    int k = 0;
    // This loop and the one in the child number the cases by position. Both must walk the whole
    // table in the same order, because the model pairs line k with got<k>.txt by that number
    // alone.
    for (const Case& c : kCases) {
      layer_param p(c.type);
      c.set(p);
      // The record's raw bytes are passed on in hex, so the model works out arguments from what
      // the C++ struct really holds. The fields under "h" lie outside the per-kind record and are
      // written separately.
      out << "{\"k\": " << k++ << ", \"what\": \"" << c.what << "\", \"kind\": \""
          << kind_name(c.type) << "\", \"ins\": " << ports_json(c.ins)
          << ", \"outs\": " << ports_json(c.outs) << ", \"rec\": \"" << record_hex(p)
          << "\", \"h\": {\"if_relu\": " << int(p.if_relu)
          << ", \"limit\": " << float_bits(p.relu_upper_limit)
          << ", \"buffer\": " << p.global_buffer_addr << "}}\n";
    }
  }
  QY_IN_CHILD(true, {
    QYFunc::init(QY7104);
    int k = 0;
    for (const Case& c : kCases) {
      // Clears the calls of the preceding case. Without it the text saved for case k could also
      // hold earlier kernels and would not match the single call the model expects.
      StubLog::reset();
      Layer l(c);
      l.run();
      std::ofstream(dir + "/got" + std::to_string(k++) + ".txt") << recorded();
    }
  });
  expect_model_agrees(kDirVar, dir, kModel);
}

// ---- the local forms, called directly

enum LocalOp { kConv3dLocal, kDeconv3dLocal, kPool3dLocal };

// One direct call of a local forward function. The pads and signs are stated by the case, as a
// layer group would supply them, and may contradict the record on purpose.
struct LocalCase {
  const char* what;
  LocalOp op;
  DATA_TYPE_T dt;
  std::vector<int> in_shape, out_shape;  // n, c, d, h, w of the slice
  // For convolution and pooling these are only the h and w pads; the depth pads still come from
  // the record. The six deconvolution values cover all three axes, so none of that record's pads
  // is expected in the call.
  std::vector<int> pads;                 // conv, pool: top, bottom, left, right; deconv: six
  int has_bias;
  // Only the 8-bit convolution is expected to pass these on. The FP32 cases vary them anyway, for
  // example {1, 0, 1, 0}, although their expected argument lists have no place for signs. Pooling
  // does not take them.
  std::vector<int> signs;  // input, weight, bias, output
  void (*set)(layer_param&);
};

// clang-format off
const LocalCase kLocalCases[] = {
    {"conv3d fp32: the slice's pads replace the record's h and w pads", kConv3dLocal, F32,
     {1, 8, 4, 6, 9}, {1, 8, 2, 3, 9}, {1, 0, 2, 3}, 1, {1, 1, 1, 1},
     [](layer_param& p) { conv3d(p, 2, 0); relu(p, 6.7f); }},
    {"conv3d fp32 without bias", kConv3dLocal, F32,
     {2, 4, 5, 7, 7}, {2, 6, 3, 3, 7}, {0, 0, 0, 0}, 0, {0, 0, 0, 0},
     [](layer_param& p) { conv3d(p, 1, 1); }},
    {"conv3d int8: no groups, the signs and the shift word", kConv3dLocal, I8,
     {1, 8, 4, 6, 9}, {1, 8, 2, 3, 9}, {2, 1, 0, 1}, 1, {1, 1, 0, 1},
     [](layer_param& p) { conv3d(p, 1, 0); relu(p, 6.7f); }},
    {"conv3d uint8", kConv3dLocal, U8,
     {1, 8, 4, 6, 9}, {1, 8, 2, 3, 9}, {0, 1, 1, 0}, 0, {0, 1, 0, 0},
     [](layer_param& p) { conv3d(p, 1, 2); }},
    {"deconv3d fp32 strides (2, 2, 2) insert (1, 1, 1)", kDeconv3dLocal, F32,
     {1, 4, 3, 5, 5}, {1, 6, 6, 10, 10}, {1, 2, 3, 4, 5, 6}, 1, {1, 1, 1, 1},
     [](layer_param& p) { deconv3d(p, 2, 2, 2); relu(p, 4.5f); }},
    {"deconv3d fp32 strides (1, 1, 1) insert zeros", kDeconv3dLocal, F32,
     {1, 4, 3, 5, 5}, {1, 6, 3, 5, 5}, {0, 0, 1, 1, 2, 2}, 0, {0, 0, 0, 0},
     [](layer_param& p) { deconv3d(p, 1, 1, 1); }},
    {"deconv3d fp32 strides (3, 1, 2)", kDeconv3dLocal, F32,
     {2, 4, 3, 5, 5}, {2, 6, 9, 5, 10}, {2, 2, 0, 0, 1, 0}, 1, {1, 0, 1, 0},
     [](layer_param& p) { deconv3d(p, 3, 1, 2); }},
    {"pool3d fp32 average: strides before the depth pads", kPool3dLocal, F32,
     {2, 5, 6, 9, 11}, {2, 5, 7, 5, 4}, {1, 0, 0, 2}, 0, {1, 1, 1, 1},
     [](layer_param& p) { pool3d(p, 1, 1); relu(p, 2.5f); }},
    {"pool3d fp32 max", kPool3dLocal, F32,
     {1, 3, 4, 8, 8}, {1, 3, 5, 4, 3}, {0, 0, 0, 0}, 0, {1, 1, 1, 1},
     [](layer_param& p) { pool3d(p, 0, 0); }},
};
// clang-format on

constexpr int kIn = 0x100, kWeight = 0x200, kBias = 0x300, kOut = 0x400, kImm = 0x500;
// A made-up pointer that the model looks for as the value 0x11 in the last argument. It points at
// nothing, so code under test may hand it on but must not follow it.
cmd_id_node* const kComputeNode = reinterpret_cast<cmd_id_node*>(0x11);

layer_type local_kind(LocalOp op) {
  return op == kConv3dLocal ? QYNET_CONV3D : op == kDeconv3dLocal ? QYNET_DECONV3D : QYNET_POOL3D;
}

// Turns a table row into a call of the matching forward function. A row must bring at least four
// pads, or six for deconvolution, four signs for either convolution kind and five entries in each
// shape, since the elements are indexed without a check.
void run_local(const LocalCase& c) {
  layer_param p(local_kind(c.op));
  c.set(p);
  // The functions get pointers into these copies and not into the const table. The addresses
  // differ from run to run, which is why the model matches them as pointers and compares the ten
  // shape values separately.
  std::vector<int> in = c.in_shape, out = c.out_shape;
  const std::vector<int>& pd = c.pads;
  const std::vector<int>& sg = c.signs;
  if (c.op == kConv3dLocal) {
    qy7104_conv3d_forward_local(c.dt, &p, kIn, kWeight, c.has_bias ? kBias : 0, kOut, in.data(),
                                out.data(), c.has_bias, pd[0], pd[1], pd[2], pd[3], sg[0], sg[1],
                                sg[2], sg[3], kComputeNode);
  } else if (c.op == kDeconv3dLocal) {
    qy7104_deconv3d_forward_local(c.dt, &p, kIn, kWeight, c.has_bias ? kBias : 0, kOut, in.data(),
                                  out.data(), c.has_bias, pd[0], pd[1], pd[2], pd[3], pd[4], pd[5],
                                  sg[0], sg[1], sg[2], sg[3], kComputeNode);
  } else {
    // Pooling takes its dimensions one by one and no shape arrays. Only d, h and w of the output
    // are passed. The case's has_bias and signs have no use here, and kImm stands where the other
    // two kinds pass their weight.
    qy7104_pooling3d_forward_local(c.dt, &p, kIn, kOut, kImm, in[0], in[1], in[2], in[3], in[4],
                                   out[2], out[3], out[4], pd[0], pd[1], pd[2], pd[3],
                                   kComputeNode);
  }
}

// Expects the slice's pads where the global model has the record's. Deconvolution strides (3, 1,
// 2) become insertions (2, 0, 1). The 8-bit convolution gets neither groups nor the upper limit,
// but signs and the shift word. Where a shape array is due, the recorded token is replaced by the
// placeholder only if it is an 8-byte value other than 0, so a null or 4-byte argument still
// fails. The text after the bar is both shapes as ten little-endian ints in hex.
const char* kLocalModel = R"PY(
import json, struct
def u32(v): return "4:%d" % (v & 0xffffffff)
def u64(v): return "8:%d" % (v & 0xffffffffffffffff)
def fb(bits): return "4:%d" % bits
PTR = "8:PTR"
IN, W, B, OUT, IMM, CN = 0x100, 0x200, 0x300, 0x400, 0x500, 0x11

def call(c, rec, h):
    ins, outs, pads, op = c["in_shape"], c["out_shape"], c["pads"], c["op"]
    relu, lim = h["if_relu"], h["limit"]
    blob = struct.pack("<10i", *(ins + outs)).hex()
    bias = B if c["has_bias"] else 0
    if op == "pool3d":
        f = struct.unpack_from("<12iBB", rec)
        kt, kh, kw, pt, pta = f[0:5]; st, sh, sw = f[9:12]
        args = [IN, OUT, IMM] + ins + outs[2:5] + [kt, kh, kw, st, sh, sw, pt, pta] + pads + [f[12], f[13], relu]
        return "nodechip_pooling3d_local", [u32(v) for v in args] + [fb(lim), u64(CN)], ""
    f = struct.unpack_from("<20i", rec)
    if op == "deconv3d":
        g, k = f[0], list(f[1:7])
        ins_ = [s - 1 for s in f[13:16]]
        return "nodechip_deconv3d_local", [u32(v) for v in [IN, W, bias, OUT]] + [PTR, PTR] + [u32(v) for v in [g] + k + pads + ins_ + [c["has_bias"], relu]] + [fb(lim), u64(CN)], blob
    g, k, depth, strides = f[0], list(f[1:7]), list(f[7:9]), list(f[13:16])
    head = [u32(v) for v in [IN, W, bias, OUT]] + [PTR, PTR]
    if c["dt"] == "FP32":
        return "nodechip_conv3d_local", head + [u32(v) for v in [g] + k + depth + pads + strides + [c["has_bias"], relu]] + [fb(lim), u64(CN)], blob
    return "nodechip_conv3d_fix8b_local", head + [u32(v) for v in k + depth + pads + strides + [c["has_bias"], relu] + c["signs"] + [f[19]]] + [u64(CN)], blob

fails = []
for line in open("cases.txt"):
    c = json.loads(line)
    got = open("got%d.txt" % c["k"]).read().strip()
    sym, args, blob = call(c, bytes.fromhex(c["rec"]), c["h"])
    want = " ".join([sym] + args) + (" |" + blob if blob else "")
    g = got.split(" ")
    for i, a in enumerate(want.split(" ")):
        if a == PTR and i < len(g) and g[i].startswith("8:") and g[i] != "8:0": g[i] = PTR
    got = " ".join(g)
    if got != want:
        fails.append("%s:\n got  %s\n want %s\n" % (c["what"], got, want))
open("fails.txt", "w").write("".join(fails))
)PY";

// Follows the same three steps as the global test, but calls the functions without a graph. No
// Layer object exists to choose the chip, so the child makes the TPUInfo itself.
TEST(Qy7104VolumeLocal, FormsRecordTheKernelsOfTheModel) {
  QY_REQUIRE_NUMPY();
  const char* kDirVar = "QY7104_VOLUME_LOCAL_TEST_DIR";
  const std::string dir = shared_dir(kDirVar);
  {
    std::ofstream out(dir + "/cases.txt");
    int k = 0;
    for (const LocalCase& c : kLocalCases) {
      layer_param p(local_kind(c.op));
      c.set(p);
      const char* op = c.op == kConv3dLocal     ? "conv3d"
                       : c.op == kDeconv3dLocal ? "deconv3d"
                                                : "pool3d";
      out << "{\"k\": " << k++ << ", \"what\": \"" << c.what << "\", \"op\": \"" << op
          << "\", \"dt\": \"" << dtype_name(c.dt) << "\", \"in_shape\": " << json_ints(c.in_shape)
          << ", \"out_shape\": " << json_ints(c.out_shape) << ", \"pads\": " << json_ints(c.pads)
          << ", \"has_bias\": " << c.has_bias << ", \"signs\": " << json_ints(c.signs)
          << ", \"rec\": \"" << record_hex(p) << "\", \"h\": {\"if_relu\": " << int(p.if_relu)
          << ", \"limit\": " << float_bits(p.relu_upper_limit) << "}}\n";
    }
  }
  QY_IN_CHILD(true, {
    new TPUInfo("QY7104");
    QYFunc::init(QY7104);
    int k = 0;
    for (const LocalCase& c : kLocalCases) {
      StubLog::reset();
      run_local(c);
      // The true argument asks for the kept shape arrays as well; the model compares them after
      // the bar for convolution and deconvolution. Pooling has no such arrays, and there the model
      // expects no bar.
      std::ofstream(dir + "/got" + std::to_string(k++) + ".txt") << recorded(true);
    }
  });
  expect_model_agrees(kDirVar, dir, kLocalModel);
}

// ---- the class hooks of 3-D groups

tensor_param shaped(TENSOR_TYPE_T type, DATA_TYPE_T dt, const std::vector<int>& shape) {
  tensor_param p(type, dt);
  p.dims = static_cast<int>(shape.size());
  std::copy(shape.begin(), shape.end(), p.shape);
  std::copy(shape.begin(), shape.end(), p.shape_dyn);
  return p;
}

// A 3-D group holds rows -1..2 of the input's 6 (row -1 is padding) and
// rows 0..2 of the output: the convolution and pooling hooks pass the
// clipped slice, the pads the clip gives in h and the record's in w, the
// buffers of this step and the signs of the tensors.
TEST(Qy7104VolumeClasses, GroupHooksPassTheSliceAndItsBuffers) {
  QY_IN_CHILD(true, {
    new TPUInfo("QY7104");
    QYFunc::init(QY7104);
    constexpr int kX = 0x1000, kW = 0x2000, kB = 0x3000, kY = 0x4000, kWork = 0x5000;
    const struct {
      // The expected lists can be traced from the helpers. In the first row, 2 is groups, then
      // kernel 3, 5, 2, dilation 1, 2, 3, depth pads 1, 2, h pads 1, 0 from the clip, w pads 5, 6,
      // strides 2, 3, 1, and finally the bias and relu flags. An entry of -1 stands for a pointer.
      // The 8-bit row drops groups and ends in the four signs and the shift word 9.
      const char* what;
      layer_type kind;
      std::vector<DATA_TYPE_T> ins;  // data {1, 8, 4, 6, 9}, then weight and bias
      DATA_TYPE_T out;
      const char* symbol;
      std::vector<int> args;  // every int argument before the float limit
      std::vector<int> kept;  // the two shape arrays, if kept
    } kHooks[] = {
        // clang-format off
        {"conv3d fp32 with bias", QYNET_CONV3D, {F32, F32, F32}, F32, "nodechip_conv3d_local",
         {kX, kW, kB, kY, -1, -1, 2, 3, 5, 2, 1, 2, 3, 1, 2, 1, 0, 5, 6, 2, 3, 1, 1, 1},
         {1, 8, 4, 3, 9, 1, 8, 4, 3, 9}},
        {"conv3d int8 without bias: bias sign 0", QYNET_CONV3D, {U8, I8}, I8,
         "nodechip_conv3d_fix8b_local",
         {kX, kW, 0, kY, -1, -1, 3, 5, 2, 1, 2, 3, 1, 2, 1, 0, 5, 6, 2, 3, 1, 0, 1, 0, 1, 0, 1, 9},
         {1, 8, 4, 3, 9, 1, 8, 4, 3, 9}},
        {"pool3d fp32 average", QYNET_POOL3D, {F32}, F32, "nodechip_pooling3d_local",
         {kX, kY, kWork, 1, 8, 4, 3, 9, 4, 3, 9, 2, 3, 4, 1, 2, 3, 1, 0, 1, 0, 0, 3, 1, 1, 1},
         {}},
        // clang-format on
    };
    for (const auto& h : kHooks) {
      SCOPED_TRACE(h.what);
      StubLog::reset();
      NetGraph net;
      layer_param lp(h.kind);
      if (h.kind == QYNET_CONV3D) {
        // The FP32 row uses two groups to show that the number is passed on. The 8-bit row must
        // keep to one, because the local 8-bit form refuses any other count here tested.
        conv3d(lp, h.ins[0] == F32 ? 2 : 1, 0);
      } else {
        pool3d(lp, 1, 1);
      }
      relu(lp, 6.5f);
      lp.imm_buffer_flag = 1;
      Named in;
      for (size_t i = 0; i < h.ins.size(); ++i) {
        // Only the first input is a data tensor. The coefficients get a token shape of {8}, as the
        // expected arguments depend on their type and buffer but not on their size.
        in.push_back({"i" + std::to_string(i), i == 0
                                                   ? shaped(QYNET_NEURON, h.ins[i], {1, 8, 4, 6, 9})
                                                   : shaped(QYNET_COEFF, h.ins[i], {8})});
      }
      GraphNode* l = net.get_basic_graph()->add_layer(
          lp, in, Named{{"y", shaped(QYNET_NEURON, h.out, {1, 8, 4, 3, 9})}});
      NetTimeStep ts;
      const int offsets[] = {kX, kW, kB};
      for (size_t i = 0; i < l->ins.size(); ++i) put_hook_buffer(ts, l->ins[i]->id, offsets[i]);
      put_hook_buffer(ts, l->outs[0]->id, kY);
      // The work buffer is filed under the layer's id, not a tensor's. Of the three rows only
      // pooling expects it in the call, as its third argument.
      put_hook_buffer(ts, l->id, kWork, true);
      // Rows -1 to 2 make a window of four. Clipping removes row -1, which leaves the 3 rows seen
      // in the shape arrays and a top pad of 1; the window ends inside the 6 rows, so the bottom
      // pad is 0. The record's own h pads, 3 and 4 for convolution, must not appear.
      set_hook_slice(l->ins[0], 0, 1, -1, 4, 0, 9);
      // The slice covers all 4 planes of the input, so the layer's own depth pads are expected
      // unchanged.
      l->ins[0]->param.d_slice = 4;
      set_hook_slice(l->outs[0], 0, 1, 0, 3, 0, 9);
      l->outs[0]->param.d_slice = 4;
      int ext[2] = {0, 0};
      net.get_qycompiler_layer(l->id)->local_layer_proc_with_param(
          reinterpret_cast<void*>(0x77), nullptr, l->id, &ts, kHookStep, false, true, false, ext,
          ext, ext, ext, GROUP_3D);
      ASSERT_EQ(StubLog::count(), 1);
      const stub_call* call = StubLog::last();
      EXPECT_EQ(std::string(call->symbol), h.symbol);
      std::vector<int> got;
      for (size_t i = 0; i < h.args.size(); ++i) {
        // Pointer arguments are matched by being pointers.
        got.push_back(call->args[i].size == 8 ? -1 : static_cast<int32_t>(call->args[i].bits));
      }
      EXPECT_EQ(got, h.args);
      const size_t tail = h.args.size();
      // The 8-bit kernel has no limit argument, so for it the list in the table already reaches up
      // to the node. For the others the limit follows the ints, and 6.5 is exact in binary, which
      // makes the equality check sound.
      if (h.symbol != std::string("nodechip_conv3d_fix8b_local")) {
        ASSERT_GT(call->nargs, static_cast<int>(tail));
        EXPECT_EQ(bits_float(static_cast<uint32_t>(call->args[tail].bits)), 6.5f);
      }
      EXPECT_EQ(call->args[call->nargs - 1].bits, 0x77u) << "the first command-id node";
      if (!h.kept.empty()) {
        auto blob_of =
            reinterpret_cast<stub_call_blob_fn>(QYFunc::get_func_ptr_check("stub_call_blob"));
        int size = 0;
        const int32_t* kept = static_cast<const int32_t*>(blob_of(StubLog::count() - 1, &size));
        // The size has to be checked before the next line, which reads as many ints as the table
        // lists and would run past a shorter blob.
        ASSERT_EQ(size, static_cast<int>(h.kept.size() * sizeof(int32_t)));
        EXPECT_EQ(std::vector<int>(kept, kept + h.kept.size()), h.kept);
      }
    }
  });
}

// In a depth-split group each slice holds its own depth window: the
// depth pads a kernel is given are the part of that window outside the
// input (front below plane 0, back past the last plane), so a slice inside
// the input is not padded however the layer pads the whole depth.
TEST(Qy7104VolumeClasses, DepthSplitSlicesTakeTheirOwnDepthPads) {
  QY_IN_CHILD(true, {
    new TPUInfo("QY7104");
    QYFunc::init(QY7104);
    struct Slice {
      // Plane indices count from the first real input plane, so -1 is the front padding. For the
      // convolution, output planes 2 and 3 start at 2 * 2 - 1 = 3 and need (2 - 1) * 2 + 3 = 5
      // input planes, which gives {3, 5, 2, 2}.
      int in_idx, in_len, out_idx, out_len;
    };
    const struct {
      const char* what;
      layer_type kind;
      std::vector<DATA_TYPE_T> ins;
      DATA_TYPE_T out;
      int out_depth;   // of the whole output; the input has 8 planes
      // The index depends on what precedes the pads. FP32 convolution has four addresses, two
      // pointers, groups, kernel and dilation, so 13; the 8-bit form lacks groups, so 12. Pooling
      // has three addresses, five input and three output sizes, kernel and strides, so 17.
      size_t pad_arg;  // index of the front depth pad among the arguments
      std::vector<Slice> slices;
    } kCases[] = {
        // kt 3, depth pads 1 and 2, depth stride 2: 5 output planes.
        {"conv3d fp32",
         QYNET_CONV3D,
         {F32, F32},
         F32,
         5,
         13,
         {{-1, 5, 0, 2}, {3, 5, 2, 2}, {7, 3, 4, 1}}},
        {"conv3d int8",
         QYNET_CONV3D,
         {U8, I8},
         I8,
         5,
         12,
         {{-1, 5, 0, 2}, {3, 5, 2, 2}, {7, 3, 4, 1}}},
        // kt 2, depth pads 1 and 0, depth stride 1: 8 output planes.
        {"pool3d fp32",
         QYNET_POOL3D,
         {F32},
         F32,
         8,
         17,
         {{-1, 3, 0, 2}, {2, 3, 3, 2}, {6, 2, 7, 1}}},
    };
    for (const auto& c : kCases) {
      for (const Slice& sl : c.slices) {
        SCOPED_TRACE(std::string(c.what) + " input planes from " + std::to_string(sl.in_idx));
        StubLog::reset();
        NetGraph net;
        layer_param lp(c.kind);
        if (c.kind == QYNET_CONV3D) {
          conv3d(lp, 1, 0);
        } else {
          pool3d(lp, 1, 1);
        }
        lp.imm_buffer_flag = 1;
        // The output's h and w follow from the helper's geometry on a 6 by 9 input. For
        // convolution, h is (6 + 3 + 4 - 9) / 3 + 1 = 2, where 9 is the dilated kernel, and w is
        // (9 + 5 + 6 - 4) / 1 + 1 = 17.
        const int oh = c.kind == QYNET_CONV3D ? 2 : 4, ow = c.kind == QYNET_CONV3D ? 17 : 3;
        Named in;
        for (size_t i = 0; i < c.ins.size(); ++i) {
          in.push_back(
              {"i" + std::to_string(i), i == 0 ? shaped(QYNET_NEURON, c.ins[i], {1, 8, 8, 6, 9})
                                               : shaped(QYNET_COEFF, c.ins[i], {8})});
        }
        GraphNode* l = net.get_basic_graph()->add_layer(
            lp, in, Named{{"y", shaped(QYNET_NEURON, c.out, {1, 8, c.out_depth, oh, ow})}});
        NetTimeStep ts;
        for (size_t i = 0; i < l->ins.size(); ++i)
          put_hook_buffer(ts, l->ins[i]->id, 0x1000 * static_cast<int>(i + 1));
        put_hook_buffer(ts, l->outs[0]->id, 0x4000);
        put_hook_buffer(ts, l->id, 0x5000, true);
        set_hook_slice(l->ins[0], 0, 1, 0, 6, 0, 9);
        // h and w are left whole, so depth is the only axis that is split. The window is set
        // unclipped, with the planes outside the input included, because the pads are derived from
        // that overhang.
        l->ins[0]->param.d_idx = sl.in_idx;
        l->ins[0]->param.d_slice = sl.in_len;
        set_hook_slice(l->outs[0], 0, 1, 0, oh, 0, ow);
        l->outs[0]->param.d_idx = sl.out_idx;
        l->outs[0]->param.d_slice = sl.out_len;
        int ext[2] = {0, 0};
        net.get_qycompiler_layer(l->id)->local_layer_proc_with_param(
            reinterpret_cast<void*>(0x77), nullptr, l->id, &ts, kHookStep, true, false, false, ext,
            ext, ext, ext, GROUP_3D);
        ASSERT_EQ(StubLog::count(), 1);
        const stub_call* call = StubLog::last();
        // The input has 8 planes. The convolution's windows -1..3, 3..7 and 7..9 give pads (1, 0),
        // (0, 0) and (0, 2): the layer's 1 and 2 show up only at the two ends. The last pooling
        // window is 6..7 and ends exactly at the input's edge, so its back pad is 0.
        const int front = std::max(0, -sl.in_idx), back = std::max(0, sl.in_idx + sl.in_len - 8);
        EXPECT_EQ((std::vector<int>{static_cast<int32_t>(call->args[c.pad_arg].bits),
                                    static_cast<int32_t>(call->args[c.pad_arg + 1].bits)}),
                  (std::vector<int>{front, back}));
      }
    }
  });
}

// ---- refusals

// Each refusal ends the compile with status 255: assertions with their
// condition, their message and a trace; the one-line refusal without one.
TEST(Qy7104VolumeCtrl, RefusalsEndTheCompile) {
  // The patterns are regular expressions, hence the escaped brackets and dots. The pooling rows
  // with a surplus tensor use FP32 throughout, so the tensor count and not the data type is what
  // refuses them. In the int16 row the message prints the enum's numbers, with 4 for the refused
  // type.
  const struct {
    Case c;
    const char* pattern;
  } kGlobal[] = {
      // clang-format off
      {{"conv3d int16", QYNET_CONV3D, {{I16, {1, 4, 4, 8, 8}}, {I16, {4, 4, 3, 5, 2}}},
        {{I16, {1, 4, 2, 5, 9}}}, [](layer_param& p) { conv3d(p, 1, 0); }},
       "data type not supported!\n.*\\] 0\n.*ASSERT info: none\\."},
      {{"conv3d int32", QYNET_CONV3D, {{I32, {1, 4, 4, 8, 8}}, {I32, {4, 4, 3, 5, 2}}},
        {{I32, {1, 4, 2, 5, 9}}}, [](layer_param& p) { conv3d(p, 1, 0); }},
       "data type not supported!\n.*\\] 0\n.*ASSERT info: none\\."},
      {{"conv3d add int8", QYNET_CONV3D_ADD,
        {{I8, {1, 4, 4, 8, 8}}, {I8, {8, 4, 3, 5, 2}}, {I8, {1, 8, 2, 5, 9}}}, {{I8, {1, 8, 2, 5, 9}}},
        [](layer_param& p) { conv3d(p, 1, 0); }},
       "Use normal nodechip conv fix8b\n.*\\] 0\n.*ASSERT info: none\\."},
      {{"deconv3d uint8", QYNET_DECONV3D, {{U8, {1, 4, 3, 5, 5}}, {I8, {4, 3, 3, 4, 2}}},
        {{U8, {1, 6, 7, 10, 11}}}, [](layer_param& p) { deconv3d(p, 2, 2, 2); }},
       "Use normal nodechip deconv3d fix8b\n.*\\] 0\n.*ASSERT info: none\\."},
      {{"pool3d of two inputs", QYNET_POOL3D, {{F32, {1, 3, 4, 8, 8}}, {F32, {1, 3, 4, 8, 8}}},
        {{F32, {1, 3, 4, 5, 3}}}, [](layer_param& p) { pool3d(p, 0, 0); }},
       "\\] layer_in_tensors.size\\(\\)==1\n.*ASSERT info: layer_in_tensors.size\\(\\):2 should be 1"},
      {{"pool3d of two outputs", QYNET_POOL3D, {{F32, {1, 3, 4, 8, 8}}},
        {{F32, {1, 3, 4, 5, 3}}, {F32, {1, 3, 4, 5, 3}}}, [](layer_param& p) { pool3d(p, 0, 0); }},
       "\\] layer_out_tensors.size\\(\\)==1\n.*ASSERT info: layer_out_tensors.size\\(\\):2 should be 1"},
      {{"pool3d int16", QYNET_POOL3D, {{I16, {1, 3, 4, 8, 8}}}, {{I16, {1, 3, 4, 5, 3}}},
        [](layer_param& p) { pool3d(p, 0, 0); }},
       "\\] 0\n.*ASSERT info: in_tensor data_type:4 may be DTYPE_FP32:0 or DTYPE_INT8:2 or "
       "DTYPE_UINT8:3"},
      // clang-format on
  };
  for (const auto& f : kGlobal) {
    SCOPED_TRACE(f.c.what);
    // Each row gets a child of its own because the process is expected to end inside run(). The
    // chip is not set here explicitly, since constructing Layer does it.
    QY_CHILD_DIES(true, 255, refusal(f.pattern), {
      qylog::set_v(4);
      QYFunc::init(QY7104);
      Layer l(f.c);
      l.run();
    });
  }
  // These rows call the forward functions directly, so the checks must sit there and not only in
  // the layer classes. The second row uses int8, a type the local convolution accepts, so that
  // only its 2 groups can cause the refusal, and its message names the function and the count.
  const struct {
    LocalCase c;
    const char* pattern;
  } kLocal[] = {
      // clang-format off
      {{"local conv3d int16", kConv3dLocal, I16, {1, 8, 4, 6, 9}, {1, 8, 2, 3, 9}, {0, 0, 0, 0}, 0,
        {1, 1, 0, 1}, [](layer_param& p) { conv3d(p, 1, 0); }},
       "\\] 0\n.*ASSERT info: not supported data type\n"},
      {{"local conv3d int8 of 2 groups", kConv3dLocal, I8, {1, 8, 4, 6, 9}, {1, 8, 2, 3, 9},
        {0, 0, 0, 0}, 0, {1, 1, 0, 1}, [](layer_param& p) { conv3d(p, 2, 0); }},
       "qy7104_conv3d_forward_local: 8-bit 3-D convolution of 2 groups: the local kernel has no "
       "groups"},
      {{"local deconv3d int8", kDeconv3dLocal, I8, {1, 4, 3, 5, 5}, {1, 6, 6, 10, 10},
        {0, 0, 0, 0, 0, 0}, 0, {1, 1, 0, 1}, [](layer_param& p) { deconv3d(p, 2, 2, 2); }},
       "\\] 0\n.*ASSERT info: not supported data type\n"},
      {{"local pool3d int8", kPool3dLocal, I8, {1, 3, 4, 8, 8}, {1, 3, 5, 4, 3}, {0, 0, 0, 0}, 0,
        {1, 1, 1, 1}, [](layer_param& p) { pool3d(p, 0, 0); }},
       "\\] 0\n.*ASSERT info: not supported data type\n"},
      // clang-format on
  };
  for (const auto& f : kLocal) {
    SCOPED_TRACE(f.c.what);
    QY_CHILD_DIES(true, 255, refusal(f.pattern), {
      qylog::set_v(3);
      new TPUInfo("QY7104");
      QYFunc::init(QY7104);
      run_local(f.c);
    });
  }
}

}  // namespace
}  // namespace volume_ctrl
}  // namespace qytest
