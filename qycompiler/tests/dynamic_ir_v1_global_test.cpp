// Version-1 global layer records of the QY7102 and the QY7104: single-layer
// groups of hand-built layers are built and written, and the stream kit
// (dynamic_ir_kit.py) packs each record from the record layouts, one Python
// run per table. Then the framing's refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "dynamic_ir_fixture.h"
#include "fw_layer_types.h"
#include "ir_gen/qycompiler_net_ir.h"
#include "ir_gen/static_glb_layer_irgen_ctrl.h"
#include "test_util.h"

namespace qytest {
namespace {

// The kit's side: `expect` maps a case name to (chip words, fw type, block
// fields, entries[, extra]); an entry is (form, tensor name[, coeff]) with
// forms full (address kept), io (net io, no address), addr, id, ta.
const char* kGoldenScript = R"PY(
import struct
import sys

sys.path.insert(0, sys.argv[1])
import dynamic_ir_kit as kit

tensors = {}
cases = []
for line in open("cases.txt"):
    f = line.split()
    if f[0] == "t":
        tensors[f[1]] = (int(f[2]), int(f[3]))
    elif f[0] == "case":
        cases.append((f[1], f[2], int(f[3]), int(f[4]), bytes.fromhex(f[5])))

T = lambda n: tensors[n][0]
A = lambda n: tensors[n][1]
exec(open("expect.py").read())

out = open("results.txt", "w")
for name, chip, n_in, n_out, data in cases:
    if name not in EXPECT:
        out.write("FAIL %s: no expectation\n" % name)
        continue
    e = EXPECT[name]
    words, fw, fields, entries = e[:4]
    extra = e[4] if len(e) > 4 else None
    packed = []
    for ent in entries:
        form, t = ent[0], ent[1]
        coeff = ent[2] if len(ent) > 2 else None
        if form == "io":
            packed.append(kit.pack_v1_entry("full", T(t), 0, 1, coeff))
        else:
            packed.append(kit.pack_v1_entry(form, T(t), A(t), 0, coeff))
    qy7104 = chip == "QY7104"
    want = kit.pack_v1_glb_record(fw, kit.pack_v1_block(fw, **fields), packed, qy7104, *words,
                                  extra=extra)
    header, ins, outs, record = kit.split_v1_single_group(data, n_in, n_out, qy7104)
    ok = record == want and header[:4] == bytes([0, 0, 1, 0])
    out.write(("OK " if ok else "FAIL ") + name +
              ("" if ok else ": got %s want %s" % (record.hex(), want.hex())) + "\n")
out.close()
)PY";

// Serialises hand-built layers one at a time and compares the bytes with records packed
// independently in Python. A test builds a layer and its neighbours, sets the parameters, then
// calls add_case, which writes the record at once through write_single and appends it as hex to
// the shared case text. run_kit comes last: it adds the tensor ids and addresses, runs the script
// and checks its result lines. Parameters or neighbours changed after add_case do not reach that
// case. The refusal tests reuse the builders but expect the process to exit.
class V1GlobalRecord : public DynamicIrTest {
 protected:
  // A tensor that a layer outside the group produces: its entry keeps its
  // address. Same for an output that another layer reads.
  GraphEdge* produced(const std::string& name, std::initializer_list<int> shape,
                      DATA_TYPE_T dtype = DTYPE_FP32) {
    GraphEdge* t = T(name, shape, dtype);
    // Made here with the same description because L would otherwise create the source with T's
    // default 1x4x8x8 float shape.
    T("src_" + name, shape, dtype);
    L(QYNET_ACTIVE, {"src_" + name}, {name});
    return t;
  }
  // Call this before add_case, so that the reader is in the graph when the record is built. The
  // sink takes T's default description, whatever the shape of the tensor read.
  void consumed(const std::string& name) { L(QYNET_ACTIVE, {name}, {"sink_" + name}); }

  // Builds and writes `layer` as a single-layer group on `chip`; the stream.
  std::vector<uint8_t> write_single(GraphNode* layer, const char* chip, uint32_t* n_in = nullptr,
                                    uint32_t* n_out = nullptr) {
    // The chip is a process-wide choice and cases alternate between chips, so it is set for each
    // record before the builder exists.
    use_chip(chip);
    qycompiler_net_ir ir;
    ir.set_graph(ng);
    LgInfo one;
    one.ids = {layer->get_id()};
    ir.groups = {one};
    ir.group_num = 1;
    ir.fw_ir_length = 4;  // the group count, as generate_compiler_ir counts it
    ir.generate_crop_layer_shape_tensor_record(ng, one.ids);
    // This fills layer_infos and group_headers and adds the record's size to fw_ir_length, so the
    // buffer can be sized only after it.
    ir.generate_group_time_step_ir(ng, one, nullptr, 1, 1, {{layer->get_id(), 0}}, 0);
    // Four spare bytes let a small overrun land inside the vector, where the length check below
    // reports it. The 0xEE fill makes a byte the writer skipped differ from an expected zero.
    std::vector<uint8_t> buf(ir.fw_ir_length + 4, 0xEE);
    const uint32_t n = ir.write_ir_to_buffer(buf.data(), {}, {}, 0, 0);
    // The builder's count bounds the stream, as the serialiser requires.
    EXPECT_LE(n, ir.fw_ir_length);
    buf.resize(n);
    // The kit needs both counts to split the stream into header, inputs, outputs and record. The
    // refusal tests pass neither pointer.
    if (n_in) *n_in = ir.group_headers[0].input_num;
    if (n_out) *n_out = ir.group_headers[0].output_num;
    return buf;
  }
  // The name is both a key of EXPECT and a field of a line that the script splits at whitespace,
  // so it must be unique in its test and hold no spaces.
  void add_case(const std::string& name, GraphNode* layer, const char* chip) {
    uint32_t n_in = 0, n_out = 0;
    const std::vector<uint8_t> s = write_single(layer, chip, &n_in, &n_out);
    cases << "case " << name << " " << chip << " " << n_in << " " << n_out << " "
          << to_hex(s.data(), s.size()) << "\n";
  }
  // One Python run over every case; each must come back OK.
  void run_kit(const std::string& expect) {
    // Ids start at 0 because SetUp clears the net graph. An id may have no tensor, hence the null
    // check. These lines follow the case lines, which is harmless because the script reads the
    // whole file before it looks up a tensor.
    for (int id = 0; id < GraphEdge::next_id; ++id) {
      GraphEdge* t = g->get_tensor_by_id(id);
      if (t != nullptr)
        cases << "t " << t->name << " " << id << " " << t->param.global_mem.address << "\n";
    }
    const std::string dir = make_temp_dir();
    std::ofstream(dir + "/cases.txt") << cases.str();
    std::ofstream(dir + "/expect.py") << expect;
    std::ofstream(dir + "/golden.py") << kGoldenScript;
    // The script opens its files by relative name, hence the cd; its one argument is the folder it
    // imports dynamic_ir_kit from.
    const std::string cmd = "cd '" + dir + "' && " + QY_TEST_PYTHON + " golden.py '" +
                            QY_TEST_SOURCE_DIR + "/tests' > kit.log 2>&1";
    // A record that differs does not change the exit status, it gives a FAIL line. A non-zero
    // status means that the script itself broke, and its traceback is in kit.log.
    ASSERT_EQ(system(cmd.c_str()), 0) << "see " << dir << "/kit.log";
    std::ifstream in(dir + "/results.txt");
    int seen = 0;
    for (std::string line; std::getline(in, line); ++seen) {
      EXPECT_EQ(line.rfind("OK ", 0), 0u) << line;
    }
    // Without this count an empty or missing results file would pass, as the loop above would have
    // nothing to check.
    EXPECT_EQ(seen, case_count());
  }
  // Counts the "case " lines alone, since run_kit has added "t " lines to the same text by the
  // time it calls this.
  int case_count() const {
    std::istringstream s(cases.str());
    int n = 0;
    for (std::string line; std::getline(s, line);) n += line.rfind("case ", 0) == 0;
    return n;
  }
  // Returns a reference, so assignments through it change the layer held by the graph.
  layer_param& P(GraphNode* l) { return l->param; }

  // Grows over the whole test and is not reset by run_kit, so a second run_kit in one test would
  // replay the earlier cases against the new expectations.
  std::ostringstream cases;
};

// Framing and network layers: convolution, FC, pooling, resizing, the
// plug-in TPU layer and the entry forms of the common writer.
TEST_F(V1GlobalRecord, NetworkLayersMatchTheKit) {
  // conv with bias, on the QY7102: produced input, consumed output.
  produced("cx", {1, 4, 8, 8});
  T("cw", {8, 4, 3, 3}, DTYPE_FP32, QYNET_COEFF);
  T("cb", {8}, DTYPE_FP32, QYNET_COEFF);
  T("cy", {1, 8, 8, 8});
  GraphNode* conv = L(QYNET_CONV, {"cx", "cw", "cb"}, {"cy"});
  consumed("cy");
  // The pads are 1, 2, 3 and 4 and the strides 2 and 1, so two swapped fields cannot go unnoticed.
  // The kernel is expected as 3 << 16 | 2 = 196610: its width follows kw, not the 3 in the
  // weight's last dimension.
  conv_layer_param& cp = P(conv).layer_param_u.conv_param;
  cp.groups = 1;
  cp.kh = 3;
  cp.kw = 2;
  cp.dh = cp.dw = 1;
  cp.pad_h = 1;
  cp.pad_h_after = 2;
  cp.pad_w = 3;
  cp.pad_w_after = 4;
  cp.stride_h = 2;
  cp.stride_w = 1;
  cp.rshift_num = 5;
  cp.scale_axis = 1;
  cp.is_tf_same_pad = 1;
  // The record holds a flag, so 3 is expected back as if_relu=1.
  P(conv).if_relu = 3;
  P(conv).relu_upper_limit = 6.0f;
  add_case("conv_bias", conv, "QY7102");

  // conv without bias, 8-bit, on the QY7104: net input and output, 4N input.
  T("qx", {4, 4, 8, 8}, DTYPE_INT8);
  T("qw", {8, 4, 1, 1}, DTYPE_INT8, QYNET_COEFF);
  T("qy", {4, 8, 8, 8}, DTYPE_UINT8);
  GraphNode* qconv = L(QYNET_CONV, {"qx", "qw"}, {"qy"});
  // The expected chip words are 2, 2, 0 here, against three zeros for the float convolution below.
  ng->set_tensor_global_store_mode(id("qx"), STORE_MODE_4N);
  P(qconv).layer_param_u.conv_param.groups = 1;
  P(qconv).layer_param_u.conv_param.use_winograd = 1;
  add_case("conv_int8", qconv, "QY7104");

  // merged weight and bias: using_bias 2, the bias sign from the parameters.
  T("mx", {1, 4, 4, 4});
  // The 8x40 shape does not show the 4 input channels, so the expected ic_oc of 4 << 16 | 8 has to
  // take them from elsewhere than this weight. groups is left unset and expected as 0.
  T("mwb", {8, 40}, DTYPE_FP32, QYNET_COEFF);
  T("my", {1, 8, 4, 4});
  GraphNode* merged = L(QYNET_CONV, {"mx", "mwb"}, {"my"});
  P(merged).layer_param_u.conv_param.merge_weight_bias = 1;
  P(merged).layer_param_u.conv_param.bias_sign = 1;
  add_case("conv_merged", merged, "QY7104");

  // FC: float with bias and ReLU; 16-bit output; 8-bit input to float32
  // without bias; a per-channel PReLU slope without bias.
  produced("fx", {2, 16});
  T("fw", {16, 10}, DTYPE_FP32, QYNET_COEFF);
  T("fb", {10}, DTYPE_FP32, QYNET_COEFF);
  T("fy", {2, 10});
  GraphNode* fc = L(QYNET_FC, {"fx", "fw", "fb"}, {"fy"});
  fc_layer_param& fp = P(fc).layer_param_u.fc_param;
  fp.have_bias = 1;
  fp.transpose = 1;
  // Expected negated, as neg_right_zero_point=-3, while the output zero point below keeps its
  // sign.
  fp.right_zero_point = 3;
  fp.out_zero_point = -2;
  fp.fp_scale = 0.25f;
  fp.scale = 1.5f;
  // A ReLU on the layer becomes if_activated=1 with active_type=1; the PReLU case further down
  // expects type 2.
  P(fc).if_relu = 1;
  add_case("fc_bias_relu", fc, "QY7102");

  T("f16x", {2, 16}, DTYPE_INT16);
  T("f16w", {16, 10}, DTYPE_INT16, QYNET_COEFF);
  // The 16-bit output selects output_form=1. It is unsigned, so out_sign is absent from the
  // expectation, while the signed input and weight have their sign flags.
  T("f16y", {2, 10}, DTYPE_UINT16);
  GraphNode* fc16 = L(QYNET_FC, {"f16x", "f16w"}, {"f16y"});
  add_case("fc_int16_out", fc16, "QY7104");

  T("f8x", {2, 16}, DTYPE_UINT8);
  T("f8w", {16, 10}, DTYPE_INT8, QYNET_COEFF);
  // The float output selects output_form=2. using_bias is expected as 2 although there is no bias
  // tensor; the same types with a bias are refused in LayersWithoutAVersion1Record.
  T("f8y", {2, 10}, DTYPE_FP32);
  GraphNode* fc8 = L(QYNET_FC, {"f8x", "f8w"}, {"f8y"});
  add_case("fc_int8_to_float", fc8, "QY7104");

  T("fsx", {2, 16});
  T("fsw", {16, 10}, DTYPE_FP32, QYNET_COEFF);
  // This third input is the slope, not a bias: it gets an address entry, and using_bias stays out
  // of the expectation.
  T("fss", {10}, DTYPE_FP32, QYNET_COEFF);
  T("fsy", {2, 10});
  GraphNode* fcs = L(QYNET_FC, {"fsx", "fsw", "fss"}, {"fsy"});
  P(fcs).layer_param_u.fc_param.if_activated = 1;
  P(fcs).layer_param_u.fc_param.active_layer_type = QYNET_PRELU;
  P(fcs).layer_param_u.fc_param.shared_slope = 0.5f;
  add_case("fc_slope", fcs, "QY7102");

  // pooling with a mask output; TensorFlow pooling; upsample.
  T("px", {1, 4, 8, 8});
  T("py", {1, 4, 4, 4});
  T("pm", {1, 4, 4, 4});
  GraphNode* pool = L(QYNET_POOL, {"px"}, {"py", "pm"});
  // The kernel packs to 2 << 16 | 3 = 131075, and pad_h_after arrives as down_pad_h.
  pool_layer_param& pp = P(pool).layer_param_u.pool_param;
  pp.kh = 2;
  pp.kw = 3;
  pp.pad_h_after = 1;
  pp.stride_h = pp.stride_w = 2;
  // Any mode but 0 and 1 shows that the value is reduced to a flag: 7 is expected as 1.
  pp.avg_pooling_mode = 7;
  pp.is_global_pool = 1;
  pp.out_ceil_mode = 1;
  P(pool).relu_upper_limit = 2.5f;
  add_case("pool_mask", pool, "QY7104");

  T("tx", {1, 4, 8, 8}, DTYPE_INT8);
  T("ty", {1, 4, 4, 4}, DTYPE_INT8);
  GraphNode* pooltf = L(QYNET_POOLTF, {"tx"}, {"ty"});
  pooltf_layer_param& tp2 = P(pooltf).layer_param_u.pooltf_param;
  // 300 does not fit in a byte; a field cut to eight bits would hold 44.
  tp2.kh = 300;
  tp2.kw = 2;
  // One pad on each axis, with different values, tells up from down and left from right.
  tp2.up_pad_h = 1;
  tp2.right_pad_w = 2;
  tp2.stride_h = 2;
  tp2.stride_w = 3;
  tp2.is_avg_pool = 1;
  add_case("pooltf", pooltf, "QY7102");

  T("ux", {1, 4, 4, 4});
  T("uy", {1, 4, 12, 12});
  // No parameter is set: the expected size=3 follows from the shapes, 12 / 4.
  add_case("upsample", L(QYNET_UPSAMPLE, {"ux"}, {"uy"}), "QY7102");

  // A plug-in TPU layer: its user parameters and tensor kinds in the extra block.
  static const uint8_t user[6] = {1, 2, 3, 4, 5, 6};
  T("ta0", {1, 4, 4, 4}, DTYPE_FP16);
  T("ta1", {4}, DTYPE_INT32, QYNET_COEFF);
  T("tay", {1, 4, 4, 4}, DTYPE_FP16);
  GraphNode* tpu = L(QYNET_TPU, {"ta0", "ta1"}, {"tay"});
  // The expected extra block is the 6 user bytes and then 4 bytes for each of the three tensors,
  // 18 in all. The third byte of a group is 1 for ta0 alone, the tensor put in 2N here.
  ng->set_tensor_global_store_mode(id("ta0"), STORE_MODE_2N);
  P(tpu).layer_param_u.cpu_param.op_type = 7;
  // The layer holds a bare pointer to these bytes, so the array is static.
  P(tpu).layer_param_u.cpu_param.param = const_cast<uint8_t*>(user);
  P(tpu).layer_param_u.cpu_param.param_size = 6;
  // The address needs 33 bits, so a scratch field cut to 32 bits would show as 0x23456789.
  P(tpu).global_buffer_addr = 0x123456789ull;
  P(tpu).global_buffer_size = 0x4000;
  add_case("tpu", tpu, "QY7104");

  // Common-writer entries: cumsum's one-byte block; top-k with a shape input.
  T("sx", {2, 5});
  T("sy", {2, 5});
  GraphNode* cumsum = L(QYNET_CUMSUM, {"sx"}, {"sy"});
  // The block is one byte, so 0x101 is expected as 1, its low byte.
  P(cumsum).layer_param_u.cumsum_param.dim = 0x101;
  add_case("cumsum", cumsum, "QY7102");

  produced("kx", {2, 5});
  // The shape input gives an entry with an id and no address, and sets has_k_input=1; k=3 is still
  // written from the parameters.
  T("kk", {1}, DTYPE_INT32, QYNET_NEURON_SHAPE);
  T("kv", {2, 3});
  T("ki", {2, 3}, DTYPE_INT32);
  GraphNode* topk = L(QYNET_TOPK, {"kx", "kk"}, {"kv", "ki"});
  consumed("ki");
  P(topk).layer_param_u.topk_param.k = 3;
  P(topk).layer_param_u.topk_param.dim = 1;
  P(topk).layer_param_u.topk_param.descending = 1;
  P(topk).global_buffer_addr = 0x5000;
  add_case("topk_shape_input", topk, "QY7104");

  // Entry forms: a tensor array keeps id and address, a flow tensor has none.
  produced("rx", {2, 5});
  T("rta", {2, 5}, DTYPE_FP32, QYNET_NEURON_ARRAY);
  // The expectation lists three entries for the layer's four tensors, since this one is left out.
  T("rfl", {1}, DTYPE_INT32, QYNET_NEURON_FLOW);
  T("ry", {2, 1});
  GraphNode* reduce = L(QYNET_REDUCE, {"rx", "rta", "rfl"}, {"ry"});
  P(reduce).layer_param_u.reduce_param.reduce_method = 2;
  P(reduce).layer_param_u.reduce_param.reduce_w = 1;
  add_case("reduce_entry_forms", reduce, "QY7102");

  // The first tuple of each expectation holds the chip words: empty for the QY7102, three numbers
  // for the QY7104. A case without a key here comes back as FAIL.
  run_kit(R"PY(
f32 = lambda v: struct.unpack("<f", struct.pack("<f", v))[0]
NONE = 0xFFFFFFFFFFFFFFFF
EXPECT = {
    "conv_bias": ((), 0, dict(ic_oc=4 << 16 | 8, groups=1, kh_kw=3 << 16 | 2, dh=1, dw=1, pad_h=1,
                              pad_h_after=2, pad_w=3, pad_w_after=4, stride_h=2, stride_w=1,
                              using_bias=1, if_relu=1, relu_upper_limit=6.0, rshift_num=5,
                              in_sign=1, weight_sign=1, bias_sign=1, scale_axis=1,
                              is_tf_same_pad=1),
                  [("full", "cx"), ("addr", "cw"), ("addr", "cb"), ("full", "cy")]),
    "conv_int8": ((2, 2, 0), 0, dict(ic_oc=4 << 16 | 8, groups=1, use_winograd=1, in_sign=1,
                                     weight_sign=1),
                  [("io", "qx"), ("addr", "qw"), ("io", "qy")]),
    "conv_merged": ((0, 0, 0), 0, dict(ic_oc=4 << 16 | 8, groups=0, using_bias=2, in_sign=1,
                                       weight_sign=1, bias_sign=1),
                    [("io", "mx"), ("addr", "mwb"), ("io", "my")]),
    "fc_bias_relu": ((), 3, dict(input_neuron_num=16, output_neuron_num=10, transpose=1,
                                 using_bias=1, if_activated=1, active_type=1, in_sign=1,
                                 weight_sign=1, bias_sign=1, out_dims=2, has_scale=1, scale=1.5,
                                 bias_fp32=1, neg_right_zero_point=-3, out_zero_point=-2, one=1,
                                 out_sign=1, fp_scale=0.25),
                     [("full", "fx"), ("addr", "fw"), ("addr", "fb"), ("io", "fy")]),
    "fc_int16_out": ((1, 0, 0), 3, dict(input_neuron_num=16, output_neuron_num=10, in_sign=1,
                                        weight_sign=1, out_dims=2, one=1, output_form=1),
                     [("io", "f16x"), ("addr", "f16w"), ("io", "f16y")]),
    "fc_int8_to_float": ((2, 0, 0), 3, dict(input_neuron_num=16, output_neuron_num=10,
                                            using_bias=2, weight_sign=1, out_dims=2, one=1,
                                            output_form=2, out_sign=1),
                         [("io", "f8x"), ("addr", "f8w"), ("io", "f8y")]),
    "fc_slope": ((), 3, dict(input_neuron_num=16, output_neuron_num=10, if_activated=1,
                             active_type=2, shared_slope=0.5, in_sign=1, weight_sign=1,
                             out_dims=2, bias_fp32=1, one=1, out_sign=1),
                 [("io", "fsx"), ("addr", "fsw"), ("addr", "fss"), ("io", "fsy")]),
    "pool_mask": ((0, 0, 0), 1, dict(ic=4, kh_kw=2 << 16 | 3, down_pad_h=1, stride_h=2,
                                     stride_w=2, is_avg_pool=2, avg_pooling_mode=1,
                                     relu_upper_limit=2.5, in_sign=1, out_sign=1,
                                     is_global_pool=1, out_ceil_mode=1),
                  [("io", "px"), ("io", "py"), ("io", "pm")]),
    "pooltf": ((), 25, dict(ic=4, kh=300, kw=2, up_pad_h=1, right_pad_w=2, stride_h=2,
                            stride_w=3, is_avg_pool=1, in_sign=1, out_sign=1),
               [("io", "tx"), ("io", "ty")]),
    "upsample": ((), 66, dict(size=3), [("io", "ux"), ("io", "uy")]),
    "tpu": ((1, 1, 0), 118, dict(in_num=2, out_num=1, param_size=6, scratch1=0x123456789,
                                 scratch_size1=0x4000, op_type=7),
            [("io", "ta0"), ("addr", "ta1"), ("io", "tay")],
            bytes([1, 2, 3, 4, 5, 6]) + bytes([0, 1, 1, 0]) + bytes([1, 6, 0, 0]) +
            bytes([0, 1, 0, 0])),
    "cumsum": ((), 58, dict(dim=1), [("io", "sx"), ("io", "sy")]),
    "topk_shape_input": ((0, 0, 0), 57, dict(k=3, dim=1, has_k_input=1, descending=1,
                                             scratch1=0x5000),
                         [("full", "kx"), ("id", "kk"), ("io", "kv"), ("full", "ki")]),
    "reduce_entry_forms": ((), 30, dict(reduce_method=2, reduce_w=1),
                           [("full", "rx"), ("ta", "rta"), ("io", "ry")]),
}
)PY");
}

// ---- refusals and the framing's limits: one line and status -1 each

TEST(V1GlobalFraming, ExtraBlockLengthAndUnknownEntryType) {
  ir_layer_info r;
  // 2^24 - 1 is the longest extra block whose length fits in 24 bits.
  r.set_extra_buffer((1u << 24) - 1, 3, nullptr)[0] = 0x7F;
  std::vector<uint8_t> buf((1u << 24) + 16);
  uint8_t* end = static_cast<uint8_t*>(static_common_glb_irbuf_write(buf.data(), &r, nullptr, 0));
  // 4 bytes of header word plus 16777215 bytes of extra block make 2^24 + 3.
  ASSERT_EQ(end - buf.data(), (1 << 24) + 3);
  uint32_t word;
  std::memcpy(&word, buf.data(), 4);
  // The length fills the low 24 bits and the 3 passed above sits in the top byte: 3 << 24 |
  // 0xFFFFFF.
  EXPECT_EQ(word, 0x03FFFFFFu);
  EXPECT_EQ(buf[4], 0x7F);
  // A copy shares the buffer, which outlives the written original.
  ir_layer_info copy = r;
  r = ir_layer_info();
  EXPECT_EQ(copy.extra_buffer.get()[0], 0x7F);

  // EXPECT_EXIT runs the lambda in a child process, so the test goes on after the exit. A status
  // of -1 is seen as 255, its low eight bits.
  EXPECT_EXIT(
      [&] {
        ir_layer_info big;
        // One byte more than the limit: the length shifted right by 24 is now 1, not 0.
        big.set_extra_buffer(1u << 24, 0, nullptr);
        static_common_glb_irbuf_write(buf.data(), &big, nullptr, 0);
      }(),
      ::testing::ExitedWithCode(255),
      "\\(ir_layer_info->extra_len>>24\\) == 0[^\n]*\n[^\n]*ASSERT info: none\\.");
  EXPECT_EXIT(
      [&] {
        ir_layer_info odd;
        odd.tensors.resize(1);
        odd.tensors[0].ir_tensor_type = 7;
        static_common_glb_irbuf_write(buf.data(), &odd, nullptr, 0);
      }(),
      ::testing::ExitedWithCode(255), "UNKNOWN IR_TENSOR_TYPE=7");
}

class V1GlobalRefusal : public V1GlobalRecord {};

TEST_F(V1GlobalRefusal, WriterThatDisagreesWithItsBuilder) {
  T("x", {2, 5});
  T("y", {2, 1});
  GraphNode* reduce = L(QYNET_REDUCE, {"x"}, {"y"});
  use_chip("QY7104");
  // The steps of write_single are spelled out because the record has to be altered between
  // building and writing.
  EXPECT_EXIT(
      [&] {
        qycompiler_net_ir ir;
        ir.set_graph(ng);
        LgInfo one;
        one.ids = {reduce->get_id()};
        ir.groups = {one};
        ir.group_num = 1;
        ir.generate_crop_layer_shape_tensor_record(ng, one.ids);
        ir.generate_group_time_step_ir(ng, one, nullptr, 1, 1, {{reduce->get_id(), 0}}, 0);
        // An entry the builder did not count.
        ir.layer_infos[0][0][0].tensors.push_back(ir_tensor_info());
        // The spare 64 bytes give the uncounted entry room, so that the writer reaches its size
        // comparison instead of running past the buffer. Type 30 in the message is the reduce
        // layer's.
        std::vector<uint8_t> buf(ir.fw_ir_length + 64);
        ir.write_ir_to_buffer(buf.data(), {}, {}, 0, 0);
      }(),
      ::testing::ExitedWithCode(255),
      "write ir buff size is not same with fw_ir_length, fw glb layer type is 30");
}

TEST_F(V1GlobalRefusal, LayersWithoutAVersion1Record) {
  // line is a regular expression matched against the child's error output, hence the escaped
  // parentheses in the last row.
  struct Case {
    const char* what;
    std::function<GraphNode*()> make;
    const char* line;
  };
  const std::vector<Case> table = {
      {"FC 8-bit to float32 with bias",
       [&] {
         T("x8", {2, 16}, DTYPE_INT8);
         T("w8", {16, 4}, DTYPE_INT8, QYNET_COEFF);
         T("b8", {4}, DTYPE_INT32, QYNET_COEFF);
         T("yf", {2, 4}, DTYPE_FP32);
         GraphNode* l = L(QYNET_FC, {"x8", "w8", "b8"}, {"yf"});
         // The refusal message starts with the layer's name, so the row sets one.
         g->add_layer_name(l->get_id(), "fc8");
         return l;
       },
       "fc8: FC with 8-bit input, float32 output and bias has no version-1 record"},
      {"eltwise of nine inputs",
       [&] {
         std::vector<std::string> ins;
         // Nine inputs are one more than the record's limit of 8.
         for (int k = 0; k < 9; ++k) ins.push_back("e" + std::to_string(k));
         GraphNode* l = L(QYNET_ELTWISE, ins, {"ey"});
         g->add_layer_name(l->get_id(), "sum9");
         return l;
       },
       "sum9: eltwise with 9 inputs has no version-1 record, at most 8"},
      {"eltwise binary of one input", [&] { return L(QYNET_ELTWISE_BINARY, {"b0"}, {"by"}); },
       "in_tensors.size\\(\\) == 2[^\n]*\n[^\n]*ASSERT info: in_tensors.size\\(\\):1 "
       "should be 2"},
  };
  for (const Case& c : table) {
    // Built in the test's own process, so the layers of earlier rows stay in the graph. T returns
    // an existing tensor by name and ignores the new shape, so rows must use different tensor
    // names.
    GraphNode* layer = c.make();
    EXPECT_EXIT(write_single(layer, "QY7102"), ::testing::ExitedWithCode(255), c.line) << c.what;
  }
}

}  // namespace
}  // namespace qytest
