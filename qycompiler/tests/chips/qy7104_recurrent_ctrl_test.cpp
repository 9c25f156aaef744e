// QY7104 global generators of the recurrent layers (LSTM with a
// continuation input, GRU, PyTorch LSTM), the multiregion and the region
// proposal, run through the chip's layer classes against the recording
// stand-in: every case records the kernel, the argument bits and the
// arrays that a Python transcription of the tensor-position and sizing
// rules computes from the same table. The PyTorch LSTM class's scratch
// follows its formula; the refusals end the compile with their lines.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "backend_test_util.h"
#include "chips/qy7104/qy7104_global_layer_ctrl.h"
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
namespace recurrent_ctrl {
namespace {

using port_graph::add_port_layer;
using port_graph::Port;
using port_graph::ports_json;
using port_graph::record_hex;

// Short names for the tables below. The score type decides the region proposal's type code: FP32
// gives 0, INT8 gives 1, and UINT8 and INT32 both give 2.
constexpr DATA_TYPE_T F32 = DTYPE_FP32, I8 = DTYPE_INT8, U8 = DTYPE_UINT8, I32 = DTYPE_INT32;
// Three different addresses, each wider than 32 bits, so that swapped buffers or an address cut to
// 32 bits change the recorded argument and no longer match the model.
constexpr uint64_t kScratch = 0x2400000000ull, kScratch2 = 0x2600000000ull,
                   kReserved = 0x2800000000ull;

// One table row: a layer type, its tensors in order and a setter for its parameters. The order of
// ins matters, because the model derives an address from the position: input 2 is expected at
// 0x100000000 + 0x10000 * 3 = 0x100030000. Outputs count from position 9, just past the nine
// inputs of the largest LSTM row.
struct Case {
  const char* what;
  layer_type type;
  std::vector<Port> ins, outs;
  // A plain function pointer, so a row can pass a named function such as rpn or a lambda that
  // captures nothing.
  void (*set)(layer_param&);
};

// Both flags take effect in the model only when they equal 1. With 2, the optional addresses are
// expected as 0, yet the 2 itself is still expected among the kernel's arguments.
void lstm(layer_param& p, int with_static, int expose) {
  auto& q = p.layer_param_u.lstm_param;
  // The model reads these back as eight consecutive 32-bit integers, so their order is fixed. It
  // takes 2 as the batch, 7 as the sequence length, 8 and 16 as the input and output widths, and
  // skips the fourth and sixth values, which the kernel is not expected to receive.
  q = {2, 7, 8, 5, 16, 1, with_static, expose};
  p.global_buffer_addr = kScratch;
  // Set for every LSTM row, although the model expects the kernel to get it only when with_static
  // is 1 and expects 0 otherwise. A layer that passed it on unconditionally would thus be caught.
  p.global_buffer_addr2 = kScratch2;
}
// Shared by the GRU and the PyTorch LSTM rows. Both go through the pytorch_lstm_param member, and
// the model decodes both records with one layout: three flag bytes, a pad byte and a 32-bit layer
// count.
void recurrent(layer_param& p, int bias, int bidirection, int batch_first, int layers) {
  auto& q = p.layer_param_u.pytorch_lstm_param;
  q.bias = static_cast<uint8_t>(bias);
  q.bidirection = static_cast<uint8_t>(bidirection);
  q.batch_first = static_cast<uint8_t>(batch_first);
  q.num_layers = layers;
  // A row can override this after the call. The GRU row without scratch stores UINT64_MAX here,
  // which the model translates to an expected address of 0.
  p.global_buffer_addr = kScratch;
}
// Parameters common to all region proposal rows, so those rows differ just in their tensors. The
// model reads five integers followed by three floats, in the order in which they are assigned
// here.
void rpn(layer_param& p) {
  auto& q = p.layer_param_u.rpn_param;
  q.feat_stride_ = 16;
  q.base_size_ = 16;
  q.min_size_ = 8;
  q.pre_nms_topN_ = 600;
  q.post_nms_topN_ = 300;
  // The thresholds are compared as the bits of a 32-bit float, not within a tolerance, so a detour
  // through another precision that changed the last bit would show.
  q.nms_thresh_ = 0.7f;
  q.score_thresh_ = 0.05f;
  // Expected at the kernel only when the score type code is not 0. For FP32 scores the model wants
  // 0.0 in this place, even though the parameter is set.
  q.scale_val_ = 0.03125f;
  // The model wants this address only for scores in store mode 2, that is for the two 4N rows, and
  // 0 for the 1N rows. The reserved address below is wanted in all of them.
  p.global_buffer_addr = kScratch;
  p.arm_reserved_addr = kReserved;
}

// Tensors of the recurrent layers: x, then its companions, all FP32.
const Port kX{F32, {7, 2, 8}}, kCont{F32, {7, 2}}, kStatic{F32, {2, 5}}, kH{F32, {1, 2, 16}},
    kW{F32, {64, 8}}, kB{F32, {64}}, kWh{F32, {64, 16}}, kWs{F32, {64, 5}}, kY{F32, {7, 2, 16}};

// clang-format off
const Case kCases[] = {
    {"lstm, no static input, no exposed state: five inputs", QYNET_LSTM,
     {kX, kCont, kW, kB, kWh}, {kY}, [](layer_param& p) { lstm(p, 0, 0); }},
    {"lstm with the static input and its weights", QYNET_LSTM,
     {kX, kCont, kStatic, kW, kB, kWh, kWs}, {kY}, [](layer_param& p) { lstm(p, 1, 0); }},
    {"lstm exposing its states: outputs 1 and 2 crossed", QYNET_LSTM,
     {kX, kCont, kH, kH, kW, kB, kWh}, {kY, kH, kH}, [](layer_param& p) { lstm(p, 0, 1); }},
    {"lstm with both flags: nine inputs", QYNET_LSTM,
     {kX, kCont, kStatic, kH, kH, kW, kB, kWh, kWs}, {kY, kH, kH}, [](layer_param& p) { lstm(p, 1, 1); }},
    {"lstm with a flag of 2 counts as unset", QYNET_LSTM,
     {kX, kCont, kW, kB, kWh}, {kY}, [](layer_param& p) { lstm(p, 2, 2); }},
    {"gru (5,2,8) with h0 (1,2,16), sequence first", QYNET_GRU,
     {{F32, {5, 2, 8}}, {F32, {1, 2, 16}}, {F32, {48, 24}}}, {{F32, {5, 2, 16}}, {F32, {1, 2, 16}}},
     [](layer_param& p) { recurrent(p, 0, 0, 0, 1); }},
    {"gru (2,5,8) batch first passes the same sizes", QYNET_GRU,
     {{F32, {2, 5, 8}}, {F32, {1, 2, 16}}, {F32, {48, 24}}}, {{F32, {2, 5, 16}}, {F32, {1, 2, 16}}},
     [](layer_param& p) { recurrent(p, 0, 0, 1, 1); }},
    {"gru with a bias, bidirectional, two layers", QYNET_GRU,
     {{F32, {6, 3, 4}}, {F32, {4, 3, 10}}, {F32, {60, 14}}, {F32, {60}}}, {{F32, {6, 3, 20}}, {F32, {4, 3, 10}}},
     [](layer_param& p) { recurrent(p, 1, 1, 0, 2); }},
    {"gru without a scratch buffer passes 0", QYNET_GRU,
     {{F32, {5, 2, 8}}, {F32, {1, 2, 16}}, {F32, {48, 24}}}, {{F32, {5, 2, 16}}, {F32, {1, 2, 16}}},
     [](layer_param& p) { recurrent(p, 0, 0, 0, 1); p.global_buffer_addr = UINT64_MAX; }},
    {"pytorch lstm sequence first, no bias", QYNET_PYTORCH_LSTM,
     {{F32, {9, 4, 3}}, {F32, {1, 4, 6}}, {F32, {1, 4, 6}}, {F32, {24, 9}}},
     {{F32, {9, 4, 6}}, {F32, {1, 4, 6}}, {F32, {1, 4, 6}}}, [](layer_param& p) { recurrent(p, 0, 0, 0, 1); }},
    {"pytorch lstm batch first with a bias", QYNET_PYTORCH_LSTM,
     {{F32, {4, 9, 3}}, {F32, {2, 4, 6}}, {F32, {2, 4, 6}}, {F32, {24, 9}}, {F32, {24}}},
     {{F32, {4, 9, 12}}, {F32, {2, 4, 6}}, {F32, {2, 4, 6}}}, [](layer_param& p) { recurrent(p, 1, 1, 1, 1); }},
    {"multiregion fp32: one-entry arrays", QYNET_MULTIREGION,
     {{F32, {1, 125, 13, 13}}}, {{F32, {1, 125, 13, 13}}},
     [](layer_param& p) { p.layer_param_u.multiregion_param = {1, 20, 4, 5, {1, 0, 1, 0}}; }},
    {"region proposal, fp32 scores: code 0, no scratch, no scale", QYNET_RPN,
     {{F32, {1, 36, 14, 14}}, {F32, {1, 18, 14, 14}}, {F32, {1, 3}}}, {{F32, {300, 5, 1, 1}}}, rpn},
    {"region proposal, 4N int8 scores: code 1, the scratch and the scale", QYNET_RPN,
     {{I8, {2, 36, 14, 14}, 2}, {I8, {2, 18, 14, 14}, 2}, {F32, {2, 3}}}, {{F32, {300, 5, 1, 1}}}, rpn},
    {"region proposal, 1N uint8 scores: code 2, the scale, no scratch", QYNET_RPN,
     {{F32, {1, 36, 10, 12}}, {U8, {1, 18, 10, 12}}, {F32, {1, 3}}}, {{F32, {300, 5, 1, 1}}}, rpn},
    {"region proposal, 4N int32 scores: code 2", QYNET_RPN,
     {{F32, {1, 36, 10, 12}}, {I32, {1, 18, 10, 12}, 2}, {F32, {1, 3}}}, {{F32, {300, 5, 1, 1}}}, rpn},
};
// clang-format on

// The chip is chosen before the graph makes its layer objects.
struct Qy7104Chosen {
  Qy7104Chosen() { new TPUInfo("QY7104"); }
};

// The chip choice is a base class and not a member because C++ constructs bases before members. By
// the time net is constructed, the chip is already known.
struct Layer : Qy7104Chosen {
  // The setter runs before the layer is added, so the graph receives finished parameters. The id
  // returned here is what layer() and run() use to find the layer again.
  explicit Layer(const Case& c) {
    lp = layer_param(c.type);
    c.set(lp);
    id = add_port_layer(net.get_basic_graph(), lp, c.ins, c.outs);
  }
  // Hands out a raw pointer without ownership, so it must not be kept beyond the life of net.
  qycompiler_layer* layer() { return net.get_qycompiler_layer(id).get(); }
  void run() { layer()->global_layer_proc_with_param(&ctx, id); }

  NetGraph net;
  Context ctx;
  layer_param lp;
  // Stays -1 until the constructor body has added the layer.
  int id = -1;
};

// The tensor-position and sizing rules written out; the record's fields are
// read by their offsets.
const char* kModel = R"PY(
import json, struct
def u32(v): return "4:%d" % (v & 0xffffffff)
def u64(v): return "8:%d" % (v & 0xffffffffffffffff)
def fb(f): return "4:%d" % struct.unpack("<I", struct.pack("<f", f))[0]
def b1(v): return "1:%d" % (1 if v else 0)
def addr(slot): return 0x100000000 + 0x10000 * (slot + 1)
def uints(v): return struct.pack("<%dI" % len(v), *v).hex()
def ints(v): return struct.pack("<%di" % len(v), *v).hex()
def scratch(v): return 0 if v == 0xffffffffffffffff else v
def nchw(s): return (list(s) + [1] * 4)[:4] if len(s) <= 4 else s[:3] + [s[3] * s[4]]

def model(c, rec, h):
    ins, outs, t = c["ins"], c["outs"], c["type"]
    buf = scratch(h["buffer"])
    if t == "lstm":
        n, seq, idim, _, odim, _, ws, ex = struct.unpack_from("<8i", rec)
        st, hid = ws == 1, ex == 1
        slots = iter(range(2, len(ins)))
        xs = addr(next(slots)) if st else 0
        h0 = addr(next(slots)) if hid else 0
        c0 = addr(next(slots)) if hid else 0
        wx, bx, wh = addr(next(slots)), addr(next(slots)), addr(next(slots))
        wxs = addr(next(slots)) if st else 0
        a = [addr(0), addr(1), xs, h0, c0, wx, bx, wxs, wh, addr(9),
             addr(11) if hid else 0, addr(10) if hid else 0, buf, scratch(h["buffer2"]) if st else 0]
        return "nodechip_lstm_forward_parallel", [u64(v) for v in a] + [u32(v) for v in [n, seq, idim, odim, ws, ex]], ""
    if t in ("gru", "pytorch_lstm"):
        bias, bidir, bf, layers = struct.unpack_from("<BBBxi", rec)
        x, h0 = ins[0]["shape"], ins[1]["shape"]
        seq, batch = (x[1], x[0]) if bf else (x[0], x[1])
        sizes = [b1(bias)] + [u32(v) for v in [seq, batch, x[2], h0[2]]] + [b1(bf), b1(bidir), u32(layers)]
        if t == "gru":
            a = [addr(0), addr(1), addr(9), addr(10), addr(2), addr(3) if bias else 0, buf]
            return "nodechip_gru", [u64(v) for v in a] + sizes, ""
        a = [addr(0), addr(1), addr(2), addr(9), addr(10), addr(11), addr(3), addr(4) if bias else 0, buf]
        return "nodechip_pytorch_lstm", [u64(v) for v in a] + sizes, ""
    if t == "multiregion":
        f = struct.unpack_from("<4i", rec)
        n, ch, hh, w = nchw(ins[0]["shape"])
        return "nodechip_multiregion_forward_parallel", ["8:PTR"] * 6 + [u32(v) for v in f] + ["8:PTR"], struct.pack("<2Q", addr(0), addr(9)).hex() + ints([n, ch, hh, w])
    if t == "rpn":
        f = struct.unpack_from("<5i3f", rec)
        s = ins[1]; dt = s["dt"]
        code = 0 if dt == "FP32" else 1 if dt == "INT8" else 2
        mode = s["mode"]
        a = [u64(v) for v in [addr(0), addr(1), addr(2), addr(9)]] + ["8:PTR", "8:PTR"] + [u32(v) for v in f[:5]] + [fb(f[5]), fb(f[6]), u32(mode), u64(buf if mode == 2 else 0), u64(scratch(h["reserved"])), u32(code), fb(f[7] if code else 0.0)]
        return "nodechip_rpnproposal_forward", a, uints(nchw(ins[0]["shape"])[1:]) + uints(nchw(s["shape"])[1:])
    raise SystemExit("no model of " + t)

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

// These names select the branch of the Python model, so they must match its comparisons letter for
// letter.
const char* type_name(layer_type t) {
  switch (t) {
    case QYNET_LSTM:
      return "lstm";
    case QYNET_GRU:
      return "gru";
    case QYNET_PYTORCH_LSTM:
      return "pytorch_lstm";
    case QYNET_MULTIREGION:
      return "multiregion";
    // Stands for QYNET_RPN, the one kind in kCases without a label of its own. A new kind added to
    // the table needs a label here as well as a branch in the model, or its rows would be checked
    // as region proposals.
    default:
      return "rpn";
  }
}

// The test works in three steps linked by files: cases.txt describes the rows, the child writes
// one got file per row, and the model compares the two. Pointers to arrays are different in each
// run, so the model accepts any nonzero 8-byte value there and compares the array contents,
// recorded after a bar, instead.
TEST(Qy7104RecurrentCtrl, KindsRecordTheKernelsOfTheModel) {
  QY_REQUIRE_NUMPY();
  const char* kDirVar = "QY7104_RECURRENT_CTRL_TEST_DIR";
  const std::string dir = shared_dir(kDirVar);
  {
    // The enclosing braces close the stream, so the whole file is on disk before the child starts
    // and the model reads it.
    std::ofstream out(dir + "/cases.txt");
    int k = 0;
    for (const Case& c : kCases) {
      // Built in the same way as in Layer, type first and then the setter, so the record written
      // here describes the parameters that the child runs with.
      layer_param p(c.type);
      c.set(p);
      // One JSON object per line. The row texts go in without escaping, so a new one must not
      // contain a quote or a backslash. An address of UINT64_MAX is printed in full as a decimal
      // number, which Python reads without loss.
      out << "{\"k\": " << k++ << ", \"what\": \"" << c.what << "\", \"type\": \""
          << type_name(c.type) << "\", \"ins\": " << ports_json(c.ins)
          << ", \"outs\": " << ports_json(c.outs) << ", \"rec\": \"" << record_hex(p)
          << "\", \"h\": {\"buffer\": " << p.global_buffer_addr
          << ", \"buffer2\": " << p.global_buffer_addr2 << ", \"reserved\": " << p.arm_reserved_addr
          << "}}\n";
    }
  }
  QY_IN_CHILD(true, {
    QYFunc::init(QY7104);
    int k = 0;
    for (const Case& c : kCases) {
      // Clears the calls of the previous row. Without it, a got file would also hold the earlier
      // kernels and differ from the model's single expected call.
      StubLog::reset();
      Layer l(c);
      l.run();
      // The counter advances in the same order as in the loop that wrote cases.txt, which is what
      // pairs got3.txt with the object whose k is 3. The temporary stream closes at the end of
      // this statement.
      std::ofstream(dir + "/got" + std::to_string(k++) + ".txt") << recorded();
    }
  });
  expect_model_agrees(kDirVar, dir, kModel);
}

// Every refusal: assertions write their condition and message and end with
// status 255 after a trace; the one-line refusals write no trace.
TEST(Qy7104RecurrentCtrl, RefusalsEndTheCompile) {
  // The rows cover wrong data types, wrong numbers of dimensions and wrong numbers of tensors. The
  // needed counts follow from the flags: an LSTM that exposes its states without a static input
  // needs 5 + 2 = 7 inputs and 3 outputs, and a GRU with a bias needs 3 + 1 = 4 inputs and 2
  // outputs.
  const struct {
    Case c;
    // A regular expression, so literal brackets and parentheses are escaped, and a line break has
    // to be written out where the message continues on the next line.
    const char* pattern;
  } kFatal[] = {
      // clang-format off
      {{"lstm int8", QYNET_LSTM, {{I8, {7, 2, 8}}, kCont, kW, kB, kWh}, {kY},
        [](layer_param& p) { lstm(p, 0, 0); }},
       "does not support global lstm fix8b"},
      {{"lstm exposing states with five inputs", QYNET_LSTM, {kX, kCont, kW, kB, kWh}, {kY, kH, kH},
        [](layer_param& p) { lstm(p, 0, 1); }},
       "qy7104_global_lstm_ctrl: layer \"o0\" has 5 inputs and 3 outputs, 7 and 3 are needed"},
      {{"gru int8", QYNET_GRU, {{I8, {5, 2, 8}}, {I8, {1, 2, 16}}, {F32, {48, 24}}},
        {{I8, {5, 2, 16}}, {I8, {1, 2, 16}}}, [](layer_param& p) { recurrent(p, 0, 0, 0, 1); }},
       "GRU layer only supports FP32 for now!\n.*\\] 0\n.*ASSERT info: none"},
      {{"gru x of 4 dims", QYNET_GRU, {{F32, {5, 2, 8, 1}}, {F32, {1, 2, 16}}, {F32, {48, 24}}},
        {{F32, {5, 2, 16}}, {F32, {1, 2, 16}}}, [](layer_param& p) { recurrent(p, 0, 0, 0, 1); }},
       "3 == input_dims_0\n.*ASSERT info: layer_in_tensors\\[0\\] dims:4 should be 3"},
      {{"gru h0 of 2 dims", QYNET_GRU, {{F32, {5, 2, 8}}, {F32, {2, 16}}, {F32, {48, 24}}},
        {{F32, {5, 2, 16}}, {F32, {2, 16}}}, [](layer_param& p) { recurrent(p, 0, 0, 0, 1); }},
       "3 == input_dims_1\n.*ASSERT info: layer_in_tensors\\[1\\] dims:2 should be 3"},
      {{"gru with a bias flag and no bias", QYNET_GRU, {{F32, {5, 2, 8}}, {F32, {1, 2, 16}}, {F32, {48, 24}}},
        {{F32, {5, 2, 16}}, {F32, {1, 2, 16}}}, [](layer_param& p) { recurrent(p, 1, 0, 0, 1); }},
       "qy7104_global_gru_ctrl: layer \"o0\" has 3 inputs and 2 outputs, 4 and 2 are needed"},
      {{"pytorch lstm int8", QYNET_PYTORCH_LSTM,
        {{I8, {9, 4, 3}}, {I8, {1, 4, 6}}, {I8, {1, 4, 6}}, {F32, {24, 9}}},
        {{I8, {9, 4, 6}}, {I8, {1, 4, 6}}, {I8, {1, 4, 6}}}, [](layer_param& p) { recurrent(p, 0, 0, 0, 1); }},
       "PYTORCH LSTM layer only supports FP32 for now!\n.*\\] 0\n.*ASSERT info: none"},
      {{"pytorch lstm x of 2 dims", QYNET_PYTORCH_LSTM,
        {{F32, {9, 3}}, {F32, {1, 4, 6}}, {F32, {1, 4, 6}}, {F32, {24, 9}}},
        {{F32, {9, 4, 6}}, {F32, {1, 4, 6}}, {F32, {1, 4, 6}}}, [](layer_param& p) { recurrent(p, 0, 0, 0, 1); }},
       "3 == net_graph_->get_tensor_dim\\(layer_in_tensors\\[0\\], input_shape_0, -1\\)\n.*ASSERT info: none"},
      {{"pytorch lstm c0 of 4 dims", QYNET_PYTORCH_LSTM,
        {{F32, {9, 4, 3}}, {F32, {1, 4, 6}}, {F32, {1, 1, 4, 6}}, {F32, {24, 9}}},
        {{F32, {9, 4, 6}}, {F32, {1, 4, 6}}, {F32, {1, 4, 6}}}, [](layer_param& p) { recurrent(p, 0, 0, 0, 1); }},
       "3 == net_graph_->get_tensor_dim\\(layer_in_tensors\\[2\\], input_shape_2, -1\\)\n.*ASSERT info: none"},
      {{"pytorch lstm of two outputs", QYNET_PYTORCH_LSTM,
        {{F32, {9, 4, 3}}, {F32, {1, 4, 6}}, {F32, {1, 4, 6}}, {F32, {24, 9}}},
        {{F32, {9, 4, 6}}, {F32, {1, 4, 6}}}, [](layer_param& p) { recurrent(p, 0, 0, 0, 1); }},
       "qy7104_global_pytorch_lstm_ctrl: layer \"o0\" has 4 inputs and 2 outputs, 4 and 3 are needed"},
      {{"multiregion int8", QYNET_MULTIREGION, {{I8, {1, 125, 13, 13}}}, {{I8, {1, 125, 13, 13}}},
        [](layer_param&) {}},
       "does not support global multiregion fix8b"},
      {{"region proposal without its image input", QYNET_RPN,
        {{F32, {1, 36, 14, 14}}, {F32, {1, 18, 14, 14}}}, {{F32, {300, 5, 1, 1}}}, rpn},
       "qy7104_global_rpn_ctrl: layer \"o0\" has 2 inputs and 1 outputs, 3 and 1 are needed"},
      // clang-format on
  };
  for (const auto& f : kFatal) {
    SCOPED_TRACE(f.c.what);
    // A refusal ends its process, so each row gets a child of its own and the loop can go on. The
    // layer is also built inside the child, where the backend is bound first.
    QY_CHILD_DIES(true, 255, refusal(f.pattern), {
      qylog::set_v(4);
      QYFunc::init(QY7104);
      Layer l(f.c);
      l.run();
    });
  }
}

// ---- the chip classes

// The PyTorch LSTM asks for five FP32 gate rows per batch and hidden unit;
// a bidirectional stack adds the two-direction sequence output. Hand table.
TEST(Qy7104RecurrentClasses, PytorchLstmScratchFollowsDirectionsAndLayers) {
  // The first term is batch * hidden * 5 rows * 4 bytes, here 4 * 6 * 20 = 480. With two
  // directions and more than one layer, sequence * batch * hidden * 2 directions * 4 bytes is
  // added: 9 * 4 * 6 * 8 = 1728, which makes 2208.
  const struct {
    const char* what;
    // x is {sequence, batch, input}, with the first two swapped for batch first. h0 is {layers *
    // directions, batch, hidden} in either case, so two bidirectional layers have 4 in front.
    std::vector<int> x, h0;
    int bidirection, batch_first, layers;
    // The last row expects 34380709888 bytes, more than 32 bits can hold. Its factors carry the
    // ull suffix so that the expected value itself does not overflow an int.
    uint64_t want;
  } kRows[] = {
      // clang-format off
      {"unidirectional, one layer", {9, 4, 3}, {1, 4, 6}, 0, 0, 1, 4 * 6 * 20},
      {"unidirectional, three layers: the same", {9, 4, 3}, {3, 4, 6}, 0, 0, 3, 4 * 6 * 20},
      {"batch first takes the batch from dim 0", {4, 9, 3}, {1, 4, 6}, 0, 1, 1, 4 * 6 * 20},
      {"bidirectional, one layer: no sequence buffer", {9, 4, 3}, {2, 4, 6}, 1, 0, 1, 4 * 6 * 20},
      {"bidirectional, two layers", {9, 4, 3}, {4, 4, 6}, 1, 0, 2, 4 * 6 * 20 + 9 * 4 * 6 * 8},
      {"bidirectional, two layers, batch first", {4, 9, 3}, {4, 4, 6}, 1, 1, 2,
       4 * 6 * 20 + 9 * 4 * 6 * 8},
      {"past 2 GiB: kept in 64 bits", {4096, 1024, 8}, {4, 1024, 1024}, 1, 0, 2,
       1024ull * 1024 * 20 + 4096ull * 1024 * 1024 * 8},
      // clang-format on
  };
  for (const auto& r : kRows) {
    SCOPED_TRACE(r.what);
    const int bidirection = r.bidirection, batch_first = r.batch_first, layers = r.layers;
    layer_param lp(QYNET_PYTORCH_LSTM);
    // The leading 0 is the bias flag. The casts are required, since brace initialisation rejects
    // narrowing an int variable to uint8_t.
    lp.layer_param_u.pytorch_lstm_param = {0, static_cast<uint8_t>(bidirection),
                                           static_cast<uint8_t>(batch_first), layers};
    // Must stay above net, because locals are constructed in the order of their declaration.
    Qy7104Chosen chosen;
    NetGraph net;
    // The first output simply reuses the shape of x, and the weight shape is the same in every
    // row. The expected sizes in the table are computed from x and h0 alone.
    const int id = add_port_layer(net.get_basic_graph(), lp,
                                  {{F32, r.x}, {F32, r.h0}, {F32, r.h0}, {F32, {24, 9}}},
                                  {{F32, r.x}, {F32, r.h0}, {F32, r.h0}});
    qycompiler_layer::intermedia_buf_info_st info;
    // This and the next line start from wrong values on purpose. The checks for 0 and false below
    // then prove that the layer writes both fields and does not merely leave them alone.
    info.size2 = 77;
    info.use_arm_reserved = true;
    net.get_qycompiler_layer(id)->get_global_buffer_size(id, info);
    EXPECT_EQ(info.size, r.want);
    EXPECT_EQ(info.size2, 0u);
    EXPECT_FALSE(info.use_arm_reserved);
  }
}

// Both classes stay global and have their own QY7104 objects (no stand-in
// stop); the proposal keeps its generic answers.
TEST(Qy7104RecurrentClasses, PlacementAndNames) {
  Qy7104Chosen chosen;
  // The lookups below go through a static function, so nothing refers to net again, but it still
  // has to exist before them.
  NetGraph net;  // fills the chip's layer registry
  for (layer_type t : {QYNET_PYTORCH_LSTM, QYNET_RPN}) {
    std::shared_ptr<qycompiler_layer> obj = qycompiler_layer::get_qycompiler_layer(t);
    SCOPED_TRACE(obj->get_layer_name(0));
    // The two checks belong together: the layer offers no local version, and it also answers that
    // it must be placed as a global one.
    EXPECT_FALSE(obj->has_local_layer(0));
    EXPECT_TRUE(obj->if_set_to_global_layer(0));
  }
  EXPECT_EQ(qycompiler_layer::get_qycompiler_layer(QYNET_PYTORCH_LSTM)->get_layer_name(0),
            "QYNET_PYTORCH_LSTM");
  EXPECT_EQ(qycompiler_layer::get_qycompiler_layer(QYNET_RPN)->get_layer_name(0), "QYNET_RPN");
  EXPECT_TRUE(qycompiler_layer::get_qycompiler_layer(QYNET_RPN)->output_shape_is_dynamic(0));
}

}  // namespace
}  // namespace recurrent_ctrl
}  // namespace qytest
