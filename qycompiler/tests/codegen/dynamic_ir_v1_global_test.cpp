// Version-1 global layer records of the QY7102 and the QY7104: single-layer
// groups of hand-built layers are built and written, and the stream kit
// (dynamic_ir_kit.py) packs each record from the record layouts, one Python
// run per table. Then the framing's refusals.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "backend_test_util.h"
#include "dynamic_ir_fixture.h"
#include "fw_layer_types.h"
#include "interface/qycompiler_if.h"
#include "interface/qycompiler_if_internal.h"
#include "ir_gen/qycompiler_net_ir.h"
#include "ir_gen/static_glb_layer_irgen_ctrl.h"
#include "qycompiler_context.h"
#include "qycompiler_context_subnet.h"
#include "qyfunc/qyfunc.h"
#include "subnets/qycompiler_subnet_tpu_ir.h"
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

// Fixture that turns hand-built layers into text for the kit. A test declares tensors and a layer,
// sets the parameters and calls add_case, which serialises the layer at once and appends one line
// to `cases`. A single run_kit at the end of the test adds the tensor table and starts Python.
// Parameters and store modes therefore have to be set before add_case, since a later change no
// longer reaches the bytes already written.
class V1GlobalRecord : public DynamicIrTest {
 protected:
  // A tensor that a layer outside the group produces: its entry keeps its
  // address. Same for an output that another layer reads.
  GraphEdge* produced(const std::string& name, std::initializer_list<int> shape,
                      DATA_TYPE_T dtype = DTYPE_FP32) {
    // The source layer is an ordinary ACTIVE node that is never put into the group being written.
    // Its existence alone stops the tensor from being a net input, so the kit expects form "full"
    // with the address instead of "io" with none.
    GraphEdge* t = T(name, shape, dtype);
    T("src_" + name, shape, dtype);
    L(QYNET_ACTIVE, {"src_" + name}, {name});
    return t;
  }
  // The counterpart of produced() for outputs. Reading the tensor from an extra ACTIVE node
  // outside the group keeps it from being a net output. The sink tensor needs no declaration
  // first, because L creates tensors for names it does not know yet.
  void consumed(const std::string& name) { L(QYNET_ACTIVE, {name}, {"sink_" + name}); }

  // Builds and writes `layer` as a single-layer group on `chip`; the stream.
  std::vector<uint8_t> write_single(GraphNode* layer, const char* chip, uint32_t* n_in = nullptr,
                                    uint32_t* n_out = nullptr) {
    // The chip is selected before the IR object exists, so building and writing both run under it.
    // The kit compares against the same chip name, which add_case puts on the case line, and it
    // passes the chip words on for the QY7104.
    use_chip(chip);
    qycompiler_net_ir ir;
    ir.set_graph(ng);
    // The group holds just this layer's id, although the graph also contains the helper layers and
    // those of earlier cases. That makes one graph usable for a whole table: tensors that cross
    // the group's edge are classified by their other users, not by what gets written.
    LgInfo one;
    one.ids = {layer->get_id()};
    ir.groups = {one};
    ir.group_num = 1;
    ir.fw_ir_length = 4;  // the group count, as generate_compiler_ir counts it
    // The build order matters: the crop and shape-tensor record is generated first, then the
    // group's time steps, and both work on the `ir` that the write below serialises. The map gives
    // the one layer the value 0. By the end fw_ir_length has grown from the 4 set above to the
    // size the builder counted.
    ir.generate_crop_layer_shape_tensor_record(ng, one.ids);
    ir.generate_group_time_step_ir(ng, one, nullptr, 1, 1, {{layer->get_id(), 0}}, 0);
    // The fill byte 0xEE makes gaps visible. If the writer steps over a byte without storing it,
    // the stream shows ee there instead of a zero that could match the kit's record by chance. The
    // four spare bytes lie past the counted length and are cut off again by the resize below.
    std::vector<uint8_t> buf(ir.fw_ir_length + 4, 0xEE);
    const uint32_t n = ir.write_ir_to_buffer(buf.data(), {}, {}, 0, 0);
    // The builder's count bounds the stream, as the serialiser requires.
    EXPECT_LE(n, ir.fw_ir_length);
    // The written length decides what is returned, so bytes between it and the builder's count
    // never reach the comparison. The check above is not fatal: a test that breaks it is marked
    // failed but still hands on its stream.
    buf.resize(n);
    // The kit cannot tell from the bytes alone how many net inputs and outputs the group header
    // describes, so both counts come from the built header. Callers that want just the bytes, or
    // expect the write to end the process, leave the pointers null.
    if (n_in) *n_in = ir.group_headers[0].input_num;
    if (n_out) *n_out = ir.group_headers[0].output_num;
    return buf;
  }
  // Appends "case name chip n_in n_out hex" to the text that the script splits on white space. The
  // name must therefore contain no blank, and it must also be a key of the EXPECT table given to
  // run_kit, otherwise the script reports FAIL with "no expectation". The layer is serialised
  // here, not in run_kit.
  void add_case(const std::string& name, GraphNode* layer, const char* chip) {
    uint32_t n_in = 0, n_out = 0;
    const std::vector<uint8_t> s = write_single(layer, chip, &n_in, &n_out);
    cases << "case " << name << " " << chip << " " << n_in << " " << n_out << " "
          << to_hex(s.data(), s.size()) << "\n";
  }
  // One Python run over every case; each must come back OK.
  void run_kit(const std::string& expect) {
    // Ids come from a counter shared by the edges, so the range can hold numbers this graph does
    // not know, and those are skipped. The lines follow the case lines, which is fine because the
    // script reads the file to its end before packing anything. Ids and addresses are taken as
    // they stand now, so they must not change between add_case and this point. Tensor names need
    // to be unique and free of blanks, as they become dictionary keys.
    for (int id = 0; id < GraphEdge::next_id; ++id) {
      GraphEdge* t = g->get_tensor_by_id(id);
      if (t != nullptr)
        cases << "t " << t->name << " " << id << " " << t->param.global_mem.address << "\n";
    }
    // The number of cases goes along with the script, so that a result that is absent can be
    // noticed as well as one that says FAIL. It is counted from the text itself and cannot drift
    // from what add_case wrote.
    run_kit_script(kGoldenScript, cases.str(), expect, case_count());
  }
  int case_count() const {
    // Counts the lines that begin with "case ". Searching backwards from position 0 can match just
    // at the start of the line, so rfind(...) == 0 is a prefix test. After run_kit has added the
    // tensor table, 3 cases and 40 "t" lines still give 3.
    std::istringstream s(cases.str());
    int n = 0;
    for (std::string line; std::getline(s, line);) n += line.rfind("case ", 0) == 0;
    return n;
  }
  layer_param& P(GraphNode* l) { return l->param; }

  // Collects the input of one Python run. GoogleTest creates a new fixture object per test, so the
  // text starts empty in each test and the case names of different tests cannot collide.
  std::ostringstream cases;
};

// Framing and network layers: convolution, FC, pooling, resizing, the
// plug-in TPU layer and the entry forms of the common writer.
TEST_F(V1GlobalRecord, NetworkLayersMatchTheKit) {
  // conv with bias, on the QY7102: produced input, consumed output.
  produced("cx", {1, 4, 8, 8});
  // The weight is 3 wide while the parameters below say kw = 2. The expected kh_kw is 3 << 16 | 2
  // = 196610, so the record's kernel size has to come from the parameters. The channels pack the
  // same way: 4 << 16 | 8 = 262152.
  T("cw", {8, 4, 3, 3}, DTYPE_FP32, QYNET_COEFF);
  T("cb", {8}, DTYPE_FP32, QYNET_COEFF);
  T("cy", {1, 8, 8, 8});
  GraphNode* conv = L(QYNET_CONV, {"cx", "cw", "cb"}, {"cy"});
  consumed("cy");
  conv_layer_param& cp = P(conv).layer_param_u.conv_param;
  cp.groups = 1;
  cp.kh = 3;
  cp.kw = 2;
  cp.dh = cp.dw = 1;
  // The four pads get the distinct values 1, 2, 3 and 4, so a record that swaps before and after,
  // or height and width, fails the comparison. With equal pads such a mix-up would go unnoticed.
  cp.pad_h = 1;
  cp.pad_h_after = 2;
  cp.pad_w = 3;
  cp.pad_w_after = 4;
  cp.stride_h = 2;
  cp.stride_w = 1;
  cp.rshift_num = 5;
  cp.scale_axis = 1;
  cp.is_tf_same_pad = 1;
  // The record holds a flag, not this number: the expectation is if_relu=1 for 3. Conv3d below
  // behaves differently and keeps its value 4, so the rule cannot be carried from one layer type
  // to another.
  P(conv).if_relu = 3;
  P(conv).relu_upper_limit = 6.0f;
  add_case("conv_bias", conv, "QY7102");

  // conv without bias, 8-bit, on the QY7104: net input and output, 4N input.
  T("qx", {4, 4, 8, 8}, DTYPE_INT8);
  T("qw", {8, 4, 1, 1}, DTYPE_INT8, QYNET_COEFF);
  T("qy", {4, 8, 8, 8}, DTYPE_UINT8);
  GraphNode* qconv = L(QYNET_CONV, {"qx", "qw"}, {"qy"});
  // The store mode belongs to the net's tensor information, not to the layer parameters, and has
  // to be set before add_case. It shows in the chip words: 2, 2, 0 are expected here, while an
  // 8-bit input without a store mode, as in scale_bias, gives 2, 0, 0.
  ng->set_tensor_global_store_mode(id("qx"), STORE_MODE_4N);
  P(qconv).layer_param_u.conv_param.groups = 1;
  P(qconv).layer_param_u.conv_param.use_winograd = 1;
  add_case("conv_int8", qconv, "QY7104");

  // merged weight and bias: using_bias 2, the bias sign from the parameters.
  T("mx", {1, 4, 4, 4});
  // Two inputs only: the second dimension of 40 is that of the merged data, not the input
  // channels. The expected ic_oc is still 4 << 16 | 8, so the 4 has to come from elsewhere, such
  // as the input tensor with its 4 channels.
  T("mwb", {8, 40}, DTYPE_FP32, QYNET_COEFF);
  T("my", {1, 8, 4, 4});
  GraphNode* merged = L(QYNET_CONV, {"mx", "mwb"}, {"my"});
  // The merge flag turns using_bias into 2 although no third input exists. Without a bias tensor
  // there is no data type to take a sign from, which is why bias_sign is set by hand below. groups
  // stays unset in this case, and 0 is expected.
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
  // In FC a third input is ambiguous, because a bias and a per-channel slope can have the same
  // shape. This flag marks it as a bias; the fc_slope case below passes a third tensor of the same
  // length 10 without the flag.
  fp.have_bias = 1;
  fp.transpose = 1;
  // The right zero point is stored negated: 3 becomes neg_right_zero_point=-3. The output zero
  // point on the next line keeps its sign and stays -2. Using a positive and a negative value
  // makes a missing or an extra negation show.
  fp.right_zero_point = 3;
  fp.out_zero_point = -2;
  fp.fp_scale = 0.25f;
  // A scale of 1.5 is expected together with has_scale=1, a flag that has no counterpart among the
  // parameters set here. fp_scale is a separate field with its own value 0.25, so the two cannot
  // be exchanged unnoticed.
  fp.scale = 1.5f;
  // The layer-wide ReLU flag is enough to give if_activated=1 and active_type=1. The fc_param
  // fields for activation stay untouched here; the slope case uses those instead.
  P(fc).if_relu = 1;
  add_case("fc_bias_relu", fc, "QY7102");

  T("f16x", {2, 16}, DTYPE_INT16);
  T("f16w", {16, 10}, DTYPE_INT16, QYNET_COEFF);
  // The 16-bit output selects output_form=1. It is unsigned, and accordingly the expectation names
  // no out_sign, while the FC cases with float32 output expect out_sign=1. The first chip word is
  // 1, the size code of 16-bit data.
  T("f16y", {2, 10}, DTYPE_UINT16);
  GraphNode* fc16 = L(QYNET_FC, {"f16x", "f16w"}, {"f16y"});
  add_case("fc_int16_out", fc16, "QY7104");

  T("f8x", {2, 16}, DTYPE_UINT8);
  T("f8w", {16, 10}, DTYPE_INT8, QYNET_COEFF);
  // 8-bit input with float32 output is a form of its own: output_form=2, and using_bias=2 although
  // the layer has no bias input. The same layer with a real bias is refused, which
  // LayersWithoutAVersion1Record checks.
  T("f8y", {2, 10}, DTYPE_FP32);
  GraphNode* fc8 = L(QYNET_FC, {"f8x", "f8w"}, {"f8y"});
  add_case("fc_int8_to_float", fc8, "QY7104");

  T("fsx", {2, 16});
  T("fsw", {16, 10}, DTYPE_FP32, QYNET_COEFF);
  T("fss", {10}, DTYPE_FP32, QYNET_COEFF);
  T("fsy", {2, 10});
  GraphNode* fcs = L(QYNET_FC, {"fsx", "fsw", "fss"}, {"fsy"});
  // These fc_param fields describe an activation other than ReLU. PReLU is expected as
  // active_type=2 with the shared slope 0.5, and the third tensor is the slope: it gets an address
  // entry like a bias would, but the expectation holds no using_bias.
  P(fcs).layer_param_u.fc_param.if_activated = 1;
  P(fcs).layer_param_u.fc_param.active_layer_type = QYNET_PRELU;
  P(fcs).layer_param_u.fc_param.shared_slope = 0.5f;
  add_case("fc_slope", fcs, "QY7102");

  // pooling with a mask output; TensorFlow pooling; upsample.
  T("px", {1, 4, 8, 8});
  T("py", {1, 4, 4, 4});
  T("pm", {1, 4, 4, 4});
  // The second output changes the block, not just the list of entries: is_avg_pool=2 is expected
  // although the test never sets is_avg_pool. The mask itself follows as a third net entry.
  GraphNode* pool = L(QYNET_POOL, {"px"}, {"py", "pm"});
  pool_layer_param& pp = P(pool).layer_param_u.pool_param;
  pp.kh = 2;
  pp.kw = 3;
  pp.pad_h_after = 1;
  pp.stride_h = pp.stride_w = 2;
  // 7 is expected to come back as avg_pooling_mode=1, so the record keeps just whether the mode is
  // set. The ReLU limit of 2.5 below, in contrast, is written although if_relu is not set.
  pp.avg_pooling_mode = 7;
  pp.is_global_pool = 1;
  pp.out_ceil_mode = 1;
  P(pool).relu_upper_limit = 2.5f;
  add_case("pool_mask", pool, "QY7104");

  T("tx", {1, 4, 8, 8}, DTYPE_INT8);
  T("ty", {1, 4, 4, 4}, DTYPE_INT8);
  GraphNode* pooltf = L(QYNET_POOLTF, {"tx"}, {"ty"});
  pooltf_layer_param& tp2 = P(pooltf).layer_param_u.pooltf_param;
  // 300 does not fit into one byte. The expected kh=300 shows that this record stores the kernel
  // height in a wider field of its own, unlike the pair kh_kw that pool and conv pack into one
  // word.
  tp2.kh = 300;
  tp2.kw = 2;
  tp2.up_pad_h = 1;
  tp2.right_pad_w = 2;
  tp2.stride_h = 2;
  tp2.stride_w = 3;
  tp2.is_avg_pool = 1;
  add_case("pooltf", pooltf, "QY7102");

  // No parameter is set, so the factor follows from the shapes: 12 / 4 = 3 gives size=3. The
  // upsample_mask case further down works the same way, with 8 / 4 = 2.
  T("ux", {1, 4, 4, 4});
  T("uy", {1, 4, 12, 12});
  add_case("upsample", L(QYNET_UPSAMPLE, {"ux"}, {"uy"}), "QY7102");

  // A plug-in TPU layer: its user parameters and tensor kinds in the extra block.
  static const uint8_t user[6] = {1, 2, 3, 4, 5, 6};
  T("ta0", {1, 4, 4, 4}, DTYPE_FP16);
  T("ta1", {4}, DTYPE_INT32, QYNET_COEFF);
  T("tay", {1, 4, 4, 4}, DTYPE_FP16);
  GraphNode* tpu = L(QYNET_TPU, {"ta0", "ta1"}, {"tay"});
  // The store mode ends up in two places: in the chip words 1, 1, 0 and in the extra block, where
  // the four bytes of ta0 are 0, 1, 1, 0. The output has the same 16-bit type but no store mode,
  // and its bytes are 0, 1, 0, 0.
  ng->set_tensor_global_store_mode(id("ta0"), STORE_MODE_2N);
  P(tpu).layer_param_u.cpu_param.op_type = 7;
  // The parameter is a pointer, so the bytes must still exist when add_case writes the layer; the
  // array is static. The extra block starts with these param_size = 6 bytes and goes on with four
  // bytes for each of the three tensors, 6 + 3 * 4 = 18 bytes in total.
  P(tpu).layer_param_u.cpu_param.param = const_cast<uint8_t*>(user);
  P(tpu).layer_param_u.cpu_param.param_size = 6;
  // The address needs more than 32 bits, so a writer that cut it to one word would give 0x23456789
  // and fail against the expected scratch1=0x123456789.
  P(tpu).global_buffer_addr = 0x123456789ull;
  P(tpu).global_buffer_size = 0x4000;
  add_case("tpu", tpu, "QY7104");

  // Common-writer entries: cumsum's one-byte block; top-k with a shape input.
  T("sx", {2, 5});
  T("sy", {2, 5});
  GraphNode* cumsum = L(QYNET_CUMSUM, {"sx"}, {"sy"});
  // The block is a single byte. 0x101 is 257, and its low byte 1 is what the kit expects, which
  // pins down that the value is cut and not clamped or refused.
  P(cumsum).layer_param_u.cumsum_param.dim = 0x101;
  add_case("cumsum", cumsum, "QY7102");

  produced("kx", {2, 5});
  // A shape tensor has no device address, so its entry uses the "id" form. Its presence also sets
  // has_k_input=1, while the k = 3 from the parameters is still written next to it.
  T("kk", {1}, DTYPE_INT32, QYNET_NEURON_SHAPE);
  T("kv", {2, 3});
  T("ki", {2, 3}, DTYPE_INT32);
  GraphNode* topk = L(QYNET_TOPK, {"kx", "kk"}, {"kv", "ki"});
  // Of the two outputs just the indices get a reader, so one record contains both output forms:
  // "io" for kv and "full" for ki.
  consumed("ki");
  P(topk).layer_param_u.topk_param.k = 3;
  P(topk).layer_param_u.topk_param.dim = 1;
  P(topk).layer_param_u.topk_param.descending = 1;
  P(topk).global_buffer_addr = 0x5000;
  add_case("topk_shape_input", topk, "QY7104");

  // Entry forms: a tensor array keeps id and address, a flow tensor has none.
  produced("rx", {2, 5});
  T("rta", {2, 5}, DTYPE_FP32, QYNET_NEURON_ARRAY);
  T("rfl", {1}, DTYPE_INT32, QYNET_NEURON_FLOW);
  T("ry", {2, 1});
  // Three inputs and one output give only three entries: the flow tensor rfl is dropped from the
  // list, and the output follows directly after the tensor array. A count of entries taken from
  // the layer's inputs would be one too high here.
  GraphNode* reduce = L(QYNET_REDUCE, {"rx", "rta", "rfl"}, {"ry"});
  P(reduce).layer_param_u.reduce_param.reduce_method = 2;
  P(reduce).layer_param_u.reduce_param.reduce_w = 1;
  add_case("reduce_entry_forms", reduce, "QY7102");

  // The other network types, one case each.
  produced("dx", {1, 4, 4, 4}, DTYPE_INT8);
  T("dw", {4, 8, 2, 2}, DTYPE_INT8, QYNET_COEFF);
  T("db", {8}, DTYPE_INT16, QYNET_COEFF);
  // The int16 output appears in the block as out_dtype=4, the data type value, not as the size
  // code 1 that 16-bit data has in the chip words. The words themselves are 2, 0, 0 and follow the
  // int8 input.
  T("dy", {1, 8, 8, 8}, DTYPE_INT16);
  GraphNode* de = L(QYNET_DECONV, {"dx", "dw", "db"}, {"dy"});
  deconv_layer_param& dp = P(de).layer_param_u.deconv_param;
  dp.groups = 2;
  dp.kh = dp.kw = 2;
  dp.stride_h = dp.stride_w = 2;
  dp.pad_w_after = 1;
  dp.rshift_num = 4;
  dp.output_padding_h = 1;
  add_case("deconv_bias", de, "QY7104");

  T("c3x", {1, 4, 2, 4, 4});
  T("c3w", {8, 4, 1, 3, 3}, DTYPE_FP32, QYNET_COEFF);
  T("c3y", {1, 8, 2, 4, 4});
  GraphNode* c3 = L(QYNET_CONV3D, {"c3x", "c3w"}, {"c3y"});
  conv3d_layer_param& c3p = P(c3).layer_param_u.conv3d_param;
  // Fills 19 neighbouring parameters through a pointer to the first, groups. It relies on the
  // struct declaring 19 members of the same type in a row from there. The values 10 to 28 are all
  // different, and the kit expects them in order as w0 to w18, so one exchanged or shifted word is
  // enough to fail. Adding a member inside that run changes what this line writes.
  for (int k = 0; k < 19; ++k) (&c3p.groups)[k] = 10 + k;
  c3p.rshift_num = 6;
  // Written as it is: the expectation is if_relu=4. Conv and the element-wise binary layer reduce
  // theirs to 1.
  P(c3).if_relu = 4;
  add_case("conv3d", c3, "QY7102");

  T("p3x", {1, 4, 2, 4, 4});
  T("p3y", {1, 4, 1, 2, 2});
  GraphNode* p3 = L(QYNET_POOL3D, {"p3x"}, {"p3y"});
  pool3d_layer_param& p3p = P(p3).layer_param_u.pool3d_param;
  // The same method as for conv3d, with 12 members starting at kt. They become 20 to 31, and the
  // kit's list gives the order by name: kt=20, kh=21, up to stride_w=31.
  for (int k = 0; k < 12; ++k) (&p3p.kt)[k] = 20 + k;
  p3p.is_avg_pool = 1;
  p3p.out_ceil_mode = 2;
  P(p3).global_buffer_addr = 0x3000;
  add_case("pool3d", p3, "QY7102");

  T("apx", {1, 4, 8, 8});
  T("apy", {1, 4, 2, 3});
  GraphNode* ap = L(QYNET_ADAPTIVEPOOLING, {"apx"}, {"apy"});
  P(ap).layer_param_u.adaptivepooling_param.pooled_h = 2;
  P(ap).layer_param_u.adaptivepooling_param.pooled_w = 3;
  add_case("adaptive_pool", ap, "QY7102");

  T("umx", {1, 4, 4, 4});
  T("umm", {1, 4, 4, 4});
  // Twice the input's height and width, and no parameter set, so the expected size=2 has to come
  // from the shapes. The mask input is written as an entry like the data input.
  T("umy", {1, 4, 8, 8});
  add_case("upsample_mask", L(QYNET_UPSAMPLEMASK, {"umx", "umm"}, {"umy"}), "QY7102");

  T("ix", {1, 4, 4, 4}, DTYPE_UINT8);
  T("iy", {1, 4, 8, 8}, DTYPE_UINT8);
  GraphNode* ip = L(QYNET_INTERP, {"ix"}, {"iy"});
  interp_layer_param& iq = P(ip).layer_param_u.interp_param;
  // The target shape is given here as a fixed parameter and is expected field by field, shape0 to
  // shape3. It agrees with the shape of the output tensor.
  iq.shape_is_fixed = 1;
  iq.shape_dims = 4;
  iq.shape[0] = 1;
  iq.shape[1] = 4;
  iq.shape[2] = iq.shape[3] = 8;
  iq.pad_end = 2;
  iq.align_corners = 1;
  iq.platform_sp = 3;
  add_case("interp", ip, "QY7104");

  T("lx", {1, 4, 4, 4});
  T("ly", {1, 4, 4, 4});
  GraphNode* lr = L(QYNET_LRN, {"lx"}, {"ly"});
  lrn_layer_param& lq = P(lr).layer_param_u.lrn_param;
  lq.alpha = 1e-4f;
  lq.beta = 0.75f;
  lq.k = 2.0f;
  lq.size = 5;
  lq.scale_in = 0.5f;
  add_case("lrn", lr, "QY7102");

  produced("bma", {2, 3, 4});
  // Being a coefficient changes two things: the entry shrinks to the address form, and the block
  // gets in1_is_coeff=1. The inputs also differ in rank, so in0_dims=3 and in1_dims=2 cannot be
  // confused.
  T("bmb", {4, 5}, DTYPE_FP32, QYNET_COEFF);
  T("bmy", {2, 3, 5});
  GraphNode* bm = L(QYNET_BATCH_MATMUL, {"bma", "bmb"}, {"bmy"});
  P(bm).if_relu = 1;
  P(bm).relu_upper_limit = 3.0f;
  add_case("batch_matmul", bm, "QY7102");

  T("lsx", {5, 2, 8});
  T("lsy", {5, 2, 16});
  GraphNode* ls = L(QYNET_LSTM, {"lsx"}, {"lsy"});
  // Eight neighbouring members from input_n to expose_hidden receive 30 to 37. As with conv3d,
  // this depends on their order in the struct and on their common type.
  for (int k = 0; k < 8; ++k) (&P(ls).layer_param_u.lstm_param.input_n)[k] = 30 + k;
  // Two scratch buffers with different addresses, expected as scratch1 and scratch2 in this order.
  P(ls).global_buffer_addr = 0x11000;
  P(ls).global_buffer_addr2 = 0x12000;
  add_case("lstm", ls, "QY7102");

  // Both types use the same parameter struct and the same fields; their records differ in the
  // layer type number, 115 and 116, and in the tensor ids. The case name is also the prefix of the
  // tensor names, so "gru" leads to grux and gruy in the table below.
  for (layer_type type : {QYNET_GRU, QYNET_PYTORCH_LSTM}) {
    const std::string k = type == QYNET_GRU ? "gru" : "plstm";
    T(k + "x", {5, 2, 8});
    T(k + "y", {5, 2, 16});
    GraphNode* r = L(type, {k + "x"}, {k + "y"});
    P(r).layer_param_u.pytorch_lstm_param.bias = 1;
    P(r).layer_param_u.pytorch_lstm_param.batch_first = 1;
    P(r).layer_param_u.pytorch_lstm_param.num_layers = 2;
    P(r).global_buffer_addr = 0x13000;
    add_case(k, r, "QY7104");
  }

  T("emi", {2, 3}, DTYPE_INT32);
  T("emt", {10, 4}, DTYPE_FP32, QYNET_COEFF);
  T("emy", {2, 3, 4});
  GraphNode* em = L(QYNET_EMBEDDING, {"emi", "emt"}, {"emy"});
  // A negative index has to survive the write: -1 is expected as -1 and is not turned into a row
  // number of the 10-row table.
  P(em).layer_param_u.embedding_param.padding_idx = -1;
  add_case("embedding", em, "QY7102");

  // Each tuple starts with the chip words: empty for QY7102 cases, three numbers for QY7104 cases.
  // Then come the firmware's layer type, the block fields by name, the entries in writing order
  // and, for some layers, the extra bytes. A new case needs an entry here under the same name as
  // in add_case, and its words have to suit the chip chosen there.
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
    "deconv_bias": ((2, 0, 0), 22, dict(ic_oc=4 << 16 | 8, groups=2, kh_kw=2 << 16 | 2,
                                        pad_w_after=1, stride_h=2, stride_w=2, using_bias=1,
                                        rshift_num=4, in_sign=1, weight_sign=1, bias_sign=1,
                                        output_padding_h=1, out_dtype=4, one=1),
                    [("full", "dx"), ("addr", "dw"), ("addr", "db"), ("io", "dy")]),
    "conv3d": ((), 109, dict(ic=4, oc=8, if_relu=4, input_sign=1, output_sign=1, weight_sign=1,
                             rshift_num=6, **{"w%d" % k: 10 + k for k in range(19)}),
               [("io", "c3x"), ("addr", "c3w"), ("io", "c3y")]),
    "pool3d": ((), 110, dict(is_avg_pool=1, out_ceil_mode=2, scratch1=0x3000, opd0_sign=1,
                             res0_sign=1, **{n: 20 + k for k, n in enumerate(
                                 ["kt", "kh", "kw", "pad_t", "pad_t_after", "pad_h",
                                  "pad_h_after", "pad_w", "pad_w_after", "stride_t",
                                  "stride_h", "stride_w"])}),
               [("io", "p3x"), ("io", "p3y")]),
    "adaptive_pool": ((), 64, dict(pooled_h=2, pooled_w=3), [("io", "apx"), ("io", "apy")]),
    "upsample_mask": ((), 120, dict(size=2), [("io", "umx"), ("io", "umm"), ("io", "umy")]),
    "interp": ((2, 0, 0), 20, dict(shape_is_fixed=1, shape_dims=4, platform_sp=3, shape0=1,
                                   shape1=4, shape2=8, shape3=8, pad_end=2, align_corners=1),
               [("io", "ix"), ("io", "iy")]),
    "lrn": ((), 2, dict(ic=4, alpha=1e-4, beta=0.75, k=2.0, size=5, in_sign=1, scale_in=0.5),
            [("io", "lx"), ("io", "ly")]),
    "batch_matmul": ((), 65, dict(in0_shape0=2, in0_shape1=3, in0_shape2=4, in0_dims=3,
                                  in1_is_coeff=1, in1_shape0=4, in1_shape1=5, in1_dims=2,
                                  if_relu=1, relu_upper_limit=3.0),
                     [("full", "bma"), ("addr", "bmb"), ("io", "bmy")]),
    "lstm": ((), 12, dict(scratch1=0x11000, scratch2=0x12000, **{n: 30 + k for k, n in enumerate(
        ["input_n", "seq_len", "input_dim", "input_static_dim", "output_dim", "user_define_cont",
         "with_input_static", "expose_hidden"])}),
             [("io", "lsx"), ("io", "lsy")]),
    "gru": ((0, 0, 0), 115, dict(bias=1, batch_first=1, num_layers=2, scratch1=0x13000),
            [("io", "grux"), ("io", "gruy")]),
    "plstm": ((0, 0, 0), 116, dict(bias=1, batch_first=1, num_layers=2, scratch1=0x13000),
              [("io", "plstmx"), ("io", "plstmy")]),
    "embedding": ((), 56, dict(padding_idx=-1), [("io", "emi"), ("addr", "emt"), ("io", "emy")]),
    "reduce_entry_forms": ((), 30, dict(reduce_method=2, reduce_w=1),
                           [("full", "rx"), ("ta", "rta"), ("io", "ry")]),
}
)PY");
}

// Normalisation, activation, conversion, element-wise, binary, shift, lookup,
// reduction and ordering types.
TEST_F(V1GlobalRecord, ArithmeticLayersMatchTheKit) {
  produced("bx", {2, 4, 3, 3});
  // The four coefficients have the same shape and type, so the order of their ids and addresses in
  // the record is the only thing that tells them apart.
  for (const char* n : {"bm", "bv", "bs", "bsb"}) T(n, {4}, DTYPE_FP32, QYNET_COEFF);
  T("by", {2, 4, 3, 3});
  GraphNode* bn = L(QYNET_BATCHNORM, {"bx", "bm", "bv", "bs", "bsb"}, {"by"});
  P(bn).if_scale = 1;
  // Only taken as a flag: 5 is expected as scale_bias=1. The ReLU value 2 below is kept as 2, so
  // this block normalises one parameter and copies the other.
  P(bn).if_scale_bias = 5;
  P(bn).if_relu = 2;
  P(bn).relu_upper_limit = 1.5f;
  P(bn).layer_param_u.batchnorm_param.scale_ma = 0.5f;
  P(bn).layer_param_u.batchnorm_param.eps = 1e-5f;
  P(bn).layer_param_u.batchnorm_param.scale_axis = 1;
  P(bn).layer_param_u.batchnorm_param.scale_axis_num = 4;
  add_case("batchnorm_scaled", bn, "QY7102");

  T("scx", {1, 4, 2, 2}, DTYPE_INT8);
  // An unsigned scale next to a signed 16-bit bias gives in1_sign=0 and in2_sign=1. A writer that
  // took both signs from one tensor would fail. The third input alone also produces using_bias=1.
  T("scs", {4}, DTYPE_UINT8, QYNET_COEFF);
  T("scb", {4}, DTYPE_INT16, QYNET_COEFF);
  T("scy", {1, 4, 2, 2}, DTYPE_INT8);
  GraphNode* sc = L(QYNET_SCALE, {"scx", "scs", "scb"}, {"scy"});
  P(sc).layer_param_u.scale_param.shape_axis = 1;
  P(sc).layer_param_u.scale_param.shape_axis_num = 1;
  add_case("scale_bias", sc, "QY7104");

  T("nx", {1, 4, 2, 2});
  T("ns", {4}, DTYPE_FP32, QYNET_COEFF);
  T("ny", {1, 4, 2, 2});
  GraphNode* nz = L(QYNET_NORMALIZE, {"nx", "ns"}, {"ny"});
  P(nz).layer_param_u.normalize_param.eps = 1e-6f;
  P(nz).layer_param_u.normalize_param.scale_val = 2.0f;
  P(nz).layer_param_u.normalize_param.across_spatial = 1;
  add_case("normalize", nz, "QY7102");

  T("gx", {1, 4, 2, 2});
  T("gy", {1, 4, 2, 2});
  GraphNode* gn = L(QYNET_GROUP_NORM, {"gx"}, {"gy"});
  P(gn).layer_param_u.group_norm_param.group_num = 2;
  // Expected unchanged as affine=3, so the field is copied as a number and not reduced to 0 or 1.
  P(gn).layer_param_u.group_norm_param.affine = 3;
  P(gn).layer_param_u.group_norm_param.eps = 1e-5f;
  add_case("group_norm", gn, "QY7102");

  T("smx", {4, 10}, DTYPE_INT8);
  T("smy", {4, 10}, DTYPE_INT8);
  GraphNode* sm = L(QYNET_SOFTMAX, {"smx"}, {"smy"});
  ng->set_tensor_global_store_mode(id("smx"), STORE_MODE_4N);
  P(sm).global_buffer_addr = 0x9000;
  // 1 << 28 | 10 equals 268435466. With a high and a low part set, the expectation fails if the
  // record stores this parameter in fewer than 29 bits.
  P(sm).layer_param_u.softmax_param.softmax_dim = 1 << 28 | 10;
  P(sm).layer_param_u.softmax_param.scale_val = 0.125f;
  P(sm).layer_param_u.softmax_param.log = 1;
  add_case("softmax_4n", sm, "QY7104");

  // Neither tensor gets a store mode, yet the chip words are expected as 1, 1, 1, and as 2, 2, 2
  // for the 8-bit relu_as_prelu case after it. For other layers without store modes, such as
  // scale_bias, the last two words are 0, so this record type has its own rule for them.
  T("prx", {1, 4, 2, 2}, DTYPE_FP16);
  T("prs", {4}, DTYPE_FP16, QYNET_COEFF);
  T("pry", {1, 4, 2, 2}, DTYPE_FP16);
  GraphNode* pr = L(QYNET_PRELU, {"prx", "prs"}, {"pry"});
  P(pr).layer_param_u.prelu_param.shared_slope = 0.25f;
  P(pr).layer_param_u.prelu_param.rshift_bit = 3;
  add_case("prelu_slope", pr, "QY7104");

  T("rlx", {1, 4, 2, 2}, DTYPE_INT8);
  T("rly", {1, 4, 2, 2}, DTYPE_UINT8);
  // ReLU has no record type of its own in this test: it is expected as type 11, the PReLU record,
  // with channel_shared=1 and the upper limit 6. The signed input sets in_sign=1, and for the
  // unsigned output no out_sign is expected.
  GraphNode* rl = L(QYNET_RELU, {"rlx"}, {"rly"});
  P(rl).relu_upper_limit = 6.0f;
  add_case("relu_as_prelu", rl, "QY7104");

  T("acx", {1, 4, 2, 2});
  T("acy", {1, 4, 2, 2});
  GraphNode* ac = L(QYNET_ACTIVE, {"acx"}, {"acy"});
  // Kept as 2 in the record, next to the separate active_type=3. The two scales are powers of two
  // and so exactly representable, which leaves no rounding in the comparison.
  P(ac).if_relu = 2;
  P(ac).layer_param_u.active_param.active_type = 3;
  P(ac).layer_param_u.active_param.input_scale_back2float = 0.5f;
  P(ac).layer_param_u.active_param.output_scale_back2float = 4.0f;
  add_case("active", ac, "QY7102");

  T("bax", {1, 4, 2, 2}, DTYPE_INT16);
  T("bab", {4}, DTYPE_UINT16, QYNET_COEFF);
  T("bay", {1, 4, 2, 2}, DTYPE_INT16);
  GraphNode* ba = L(QYNET_BIASADD, {"bax", "bab"}, {"bay"});
  P(ba).layer_param_u.biasadd_param.in_rshift_num = 2;
  P(ba).layer_param_u.biasadd_param.bottom_coeff = 9;
  add_case("biasadd", ba, "QY7102");

  T("msx", {1, 4, 2, 2}, DTYPE_INT8);
  T("msy", {1, 4, 2, 2}, DTYPE_UINT8);
  GraphNode* ms = L(QYNET_MULSHIFT, {"msx"}, {"msy"});
  // These two values sit directly in layer_param, outside the union of per-type parameters. The
  // record calls them mulvalue and mulshiftnum.
  P(ms).mul_val = 3;
  P(ms).rshift_num = 2;
  add_case("mulshift", ms, "QY7102");

  T("lix", {2, 3}, DTYPE_UINT8);
  // The table has 256 entries, one for each value a uint8 index can take. As a coefficient it is
  // written with its address only and sets lut_is_coeff=1.
  T("lit", {256}, DTYPE_INT8, QYNET_COEFF);
  T("liy", {2, 3}, DTYPE_INT8);
  GraphNode* lut = L(QYNET_LUT, {"lix", "lit"}, {"liy"});
  // Here the output has the 4N mode, so the 2 is expected in the third chip word: 2, 0, 2. In
  // conv_int8 the input had it and the 2 stood in the second word.
  ng->set_tensor_global_store_mode(id("liy"), STORE_MODE_4N);
  add_case("lut", lut, "QY7104");

  T("dcx", {1, 4, 2, 2});
  T("dcy", {1, 4, 2, 2}, DTYPE_INT8);
  GraphNode* dc = L(QYNET_DTYPE_CONVERT, {"dcx"}, {"dcy"});
  // The chip words 2, 0, 2 describe the output: the float32 input would give 0 as the first word.
  // The block repeats the output's side as dst_type=2 and dst_stmode=2 beside src_type=0.
  ng->set_tensor_global_store_mode(id("dcy"), STORE_MODE_4N);
  P(dc).layer_param_u.dtype_convert_param.round_mode = 1;
  add_case("dtype_convert", dc, "QY7104");

  T("e0", {1, 4, 2, 2}, DTYPE_INT8);
  produced("e1", {1, 4, 2, 2}, DTYPE_UINT8);
  T("e2", {1, 4, 2, 2}, DTYPE_INT8);
  T("ey", {1, 4, 2, 2}, DTYPE_INT8);
  GraphNode* el = L(QYNET_ELTWISE, {"e0", "e1", "e2"}, {"ey"});
  eltwise_layer_param& ep = P(el).layer_param_u.eltwise_param;
  ep.op_code = 1;
  // The three factors are not part of the block; each is attached to the entry of its input, and
  // so they are the third element of the kit's tuples. The output entry has none.
  ep.bottom_coeff[0] = 0.5f;
  ep.bottom_coeff[1] = -1.25f;
  ep.bottom_coeff[2] = 2.0f;
  ep.in_rshift_num[0] = 1;
  // The shift is one byte wide: 0x102 is 258, of which 2 remains. The uint8 tensor e1 is also the
  // one with sign1=0, so the middle input differs from its neighbours in sign, shift and entry
  // form.
  ep.in_rshift_num[1] = 0x102;
  ep.in_rshift_num[2] = 3;
  add_case("eltwise_weighted", el, "QY7102");

  T("eba", {1, 4, 2, 2}, DTYPE_INT8);
  T("ebb", {1, 4, 2, 2}, DTYPE_UINT16, QYNET_COEFF);
  T("eby", {1, 4, 2, 2}, DTYPE_INT16);
  GraphNode* eb = L(QYNET_ELTWISE_BINARY, {"eba", "ebb"}, {"eby"});
  eltwise_binary_layer_param& ebp = P(eb).layer_param_u.eltwise_binary_param;
  ebp.binary_op = 4;
  ebp.bottom_scale[0] = 3;
  // Cut to its low byte like the element-wise shifts: 0x104 is 260, and arr0_1=4 is expected. The
  // first scale, 3, fits and stays as it is.
  ebp.bottom_scale[1] = 0x104;
  ebp.rshift_num[0] = 1;
  ebp.rshift_num[1] = 2;
  // Reduced to a flag: 9 becomes if_relu=1. b_is_coeff=1, on the other hand, is not a parameter
  // but follows from the second tensor being a coefficient.
  P(eb).if_relu = 9;
  add_case("eltwise_binary", eb, "QY7102");

  T("bba", {2, 3, 4});
  T("bbb", {1, 4}, DTYPE_FP32, QYNET_COEFF);
  T("bby", {2, 3, 4});
  GraphNode* bb = L(QYNET_BROADCAST_BINARY, {"bba", "bbb"}, {"bby"});
  P(bb).layer_param_u.broadcast_binary_param.binary_op = 2;
  // Only the second shift is set, and it is expected as arr1_1=5. The ranks 3 and 2 are written
  // with their own shapes, so the shorter operand is not padded to the longer one.
  P(bb).layer_param_u.broadcast_binary_param.rshift_num[1] = 5;
  P(bb).global_buffer_addr = 0x7000;
  add_case("broadcast_binary", bb, "QY7104");

  T("cbx", {1, 4, 2, 2}, DTYPE_INT8);
  T("cby", {1, 4, 2, 2}, DTYPE_UINT8);
  GraphNode* cb = L(QYNET_CONST_BINARY, {"cbx"}, {"cby"});
  // No ReLU is set on this layer, but the record is expected with if_relu=1. The input is signed
  // and the output unsigned, which is the combination the case is named after. The constant -2 is
  // kept with its sign.
  P(cb).layer_param_u.const_binary_param.b_value = -2.0f;
  P(cb).layer_param_u.const_binary_param.binary_op = 1;
  P(cb).layer_param_u.const_binary_param.inversed = 1;
  P(cb).layer_param_u.const_binary_param.bottom_scale[0] = 7;
  add_case("const_binary_unsigned_out", cb, "QY7104");

  T("sec", {1, 4, 2, 2}, DTYPE_INT8);
  T("sex", {1, 4, 2, 2}, DTYPE_FP16);
  T("sey", {1, 4, 2, 2}, DTYPE_FP16);
  GraphNode* se = L(QYNET_SELECT, {"sec", "sex"}, {"sey"});
  ng->set_tensor_global_store_mode(id("sec"), STORE_MODE_4N);
  // The two inputs have different types and modes to show which one the chip words describe. 1, 1,
  // 0 is expected, matching the 16-bit 2N tensor sex; the 8-bit 4N condition would have given 2,
  // 2, 0. The first operand is a constant and has no tensor.
  ng->set_tensor_global_store_mode(id("sex"), STORE_MODE_2N);
  select_layer_param& sp = P(se).layer_param_u.select_param;
  sp.s0_is_const = 1;
  sp.s0_value = 1.5f;
  sp.scalea = 2;
  sp.nshiftb = 4;
  add_case("select_second_input", se, "QY7104");

  T("asx", {1, 4, 2, 2}, DTYPE_INT16);
  // The shift amount comes from a tensor with a producer, so it has a full entry, and the block
  // gets is_num_neuron=1 together with the tensor's shape and type.
  produced("asn", {1, 4, 2, 2}, DTYPE_INT8);
  T("asy", {1, 4, 2, 2}, DTYPE_INT16);
  GraphNode* as = L(QYNET_ARITH_SHIFT, {"asx", "asn"}, {"asy"});
  P(as).layer_param_u.arith_shift_param.shift_type = 2;
  P(as).layer_param_u.arith_shift_param.shift_mode = 1;
  P(as).layer_param_u.arith_shift_param.ROUND_RSHIFT_OUTDTYPE = 2;
  add_case("arith_shift_tensor", as, "QY7102");

  T("bsx", {2, 3}, DTYPE_INT32);
  T("bsy", {2, 3}, DTYPE_INT32);
  GraphNode* bs = L(QYNET_BINARY_SHIFT, {"bsx"}, {"bsy"});
  binary_shift_layer_param& bsp = P(bs).layer_param_u.binary_shift_param;
  bsp.b_is_const = 1;
  // There is no second tensor, so the constant is written with a type of its own, b_dtype. The
  // shape of b is expected as 2 and 3, the same as that of a. The shift of -3 checks that the sign
  // survives.
  bsp.b_const_val = 77;
  bsp.rshift_num = -3;
  bsp.b_dtype = DTYPE_INT32;
  bsp.binary_op = 1;
  add_case("binary_shift_const", bs, "QY7102");

  T("bwx", {2, 3}, DTYPE_INT32);
  T("bwy", {2, 3}, DTYPE_INT32);
  GraphNode* bw = L(QYNET_BITWISE, {"bwx"}, {"bwy"});
  P(bw).layer_param_u.bitwise_param.if_const = 1;
  P(bw).layer_param_u.bitwise_param.b_value = 0xF0;
  P(bw).layer_param_u.bitwise_param.bitwise_op = 9;
  add_case("bitwise", bw, "QY7102");

  T("rfx", {2, 3, 4}, DTYPE_INT8);
  T("rfy", {2, 1, 1}, DTYPE_INT8);
  GraphNode* rf = L(QYNET_REDUCE_FULL, {"rfx"}, {"rfy"});
  reduce_full_layer_param& rp = P(rf).layer_param_u.reduce_full_param;
  rp.keep_dims = 1;
  rp.reduce_method = 3;
  rp.axis_num = 2;
  rp.axis_list[0] = 1;
  // The axes are byte fields: 0x102 is expected as axis1=2. Only axis_num = 2 axes are given, and
  // keep_dims agrees with the output shape {2, 1, 1}.
  rp.axis_list[1] = 0x102;
  rp.bottom_scale = 0.5f;
  rp.top_scale = 2.0f;
  P(rf).global_buffer_addr = 0xA000;
  add_case("reduce_full", rf, "QY7104");

  T("agx", {1, 4, 2, 2}, DTYPE_INT8);
  T("agy", {1, 1, 2, 2}, DTYPE_INT32);
  GraphNode* ag = L(QYNET_ARG, {"agx"}, {"agy"});
  P(ag).layer_param_u.arg_param.axis = 1;
  P(ag).layer_param_u.arg_param.method = 1;
  P(ag).layer_param_u.arg_param.is_index_int32 = 1;
  P(ag).global_buffer_addr = 0xB000;
  // This record has two scratch addresses. Different values make sure that scratch1 and scratch2
  // are not written in reverse.
  P(ag).global_buffer_addr2 = 0xC000;
  add_case("arg_int8", ag, "QY7102");

  T("spx", {2, 5});
  // The first chip word is 3, the code expected for int32 data, and the float32 input would give
  // 0. So for this type the words describe the output.
  T("spy", {2, 5}, DTYPE_INT32);
  GraphNode* sd = L(QYNET_SORT_PER_DIM, {"spx"}, {"spy"});
  P(sd).layer_param_u.sort_per_dim_param.dim = 1;
  P(sd).layer_param_u.sort_per_dim_param.is_argsort = 1;
  P(sd).layer_param_u.sort_per_dim_param.stable = 1;
  P(sd).global_buffer_addr = 0xD000;
  add_case("sort_per_dim", sd, "QY7104");

  // The same table layout as in the network test. Several parameters above are deliberately larger
  // than their field or flag; the numbers here are the cut or normalised values, such as 2 for
  // 0x102, and not copies of what was set.
  run_kit(R"PY(
EXPECT = {
    "batchnorm_scaled": ((), 8, dict(ic=4, scale_ma=0.5, eps=1e-5, in_sign=1, mean_sign=1,
                                     in2_sign=1, if_relu=2, relu_upper_limit=1.5, scale_axis=1,
                                     scale_axis_num=4, if_scale=1, scale_bias=1),
                         [("full", "bx"), ("addr", "bm"), ("addr", "bv"), ("addr", "bs"),
                          ("addr", "bsb"), ("io", "by")]),
    "scale_bias": ((2, 0, 0), 9, dict(ic=4, shape_axis=1, shape_axis_num=1, using_bias=1,
                                      in_sign=1, in1_sign=0, in2_sign=1),
                   [("io", "scx"), ("addr", "scs"), ("addr", "scb"), ("io", "scy")]),
    "normalize": ((), 14, dict(ic=4, eps=1e-6, scale_val=2.0, across_spatial=1, in_sign=1,
                               out_sign=1),
                  [("io", "nx"), ("addr", "ns"), ("io", "ny")]),
    "group_norm": ((), 122, dict(group_num=2, affine=3, eps=1e-5), [("io", "gx"), ("io", "gy")]),
    "softmax_4n": ((2, 2, 0), 19, dict(softmax_dim=1 << 28 | 10, scale_val=0.125,
                                       scratch1=0x9000, log=1),
                   [("io", "smx"), ("io", "smy")]),
    "prelu_slope": ((1, 1, 1), 11, dict(ic=4, shared_slope=0.25, rshift_bit=3, in_sign=1,
                                        out_sign=1, slope_sign=1),
                    [("io", "prx"), ("addr", "prs"), ("io", "pry")]),
    "relu_as_prelu": ((2, 2, 2), 11, dict(ic=4, channel_shared=1, relu_upper_limit=6.0,
                                          in_sign=1),
                      [("io", "rlx"), ("io", "rly")]),
    "active": ((), 35, dict(ic=4, active_type=3, if_relu=2, input_scale_back2float=0.5,
                            output_scale_back2float=4.0, in_sign=1, out_sign=1),
               [("io", "acx"), ("io", "acy")]),
    "biasadd": ((), 34, dict(in_rshift_num=2, bottom_coeff=9, in_sign=1),
                [("io", "bax"), ("addr", "bab"), ("io", "bay")]),
    "mulshift": ((), 24, dict(ic=4, mulvalue=3, mulshiftnum=2, in_sign=1),
                 [("io", "msx"), ("io", "msy")]),
    "lut": ((2, 0, 2), 106, dict(index_dim=2, lut_is_coeff=1, stmode_dtype=1 | 4 | 16,
                                 index_shape0=2, index_shape1=3, dtype=2),
            [("io", "lix"), ("addr", "lit"), ("io", "liy")]),
    "dtype_convert": ((2, 0, 2), 74, dict(src_type=0, dst_type=2, dst_stmode=2, round_mode=1),
                      [("io", "dcx"), ("io", "dcy")]),
    "eltwise_weighted": ((), 10, dict(ic=4, op_code=1, in_num=3, sign0=1, sign1=0, sign2=1,
                                      rshift0=1, rshift1=2, rshift2=3),
                         [("io", "e0", 0.5), ("full", "e1", -1.25), ("io", "e2", 2.0),
                          ("io", "ey")]),
    "eltwise_binary": ((), 33, dict(binary_op=4, b_is_coeff=1, if_relu=1, arr0_0=3, arr0_1=4,
                                    arr1_0=1, arr1_1=2, code0=1, code1=3),
                       [("io", "eba"), ("addr", "ebb"), ("io", "eby")]),
    "broadcast_binary": ((0, 0, 0), 31, dict(in0_dims=3, in1_dims=2, in1_is_coeff=1,
                                             binary_op=2, in0_shape0=2, in0_shape1=3,
                                             in0_shape2=4, in1_shape0=1, in1_shape1=4,
                                             scratch1=0x7000, arr1_1=5),
                         [("io", "bba"), ("addr", "bbb"), ("io", "bby")]),
    "const_binary_unsigned_out": ((2, 0, 0), 32, dict(b_value=-2.0, binary_op=1, inversed=1,
                                                      if_relu=1, arr0_0=7, in_sign=1),
                                  [("io", "cbx"), ("io", "cby")]),
    "select_second_input": ((1, 1, 0), 29, dict(s0_value=1.5, s0_is_const=1, scalea=2,
                                                nshiftb=4),
                            [("io", "sec"), ("io", "sex"), ("io", "sey")]),
    "arith_shift_tensor": ((), 108, dict(in_sign=1, shift_type=2, shift_mode=1, is_num_neuron=1,
                                         in1_shape0=1, in1_shape1=4, in1_shape2=2,
                                         in1_shape3=2, in1_dtype=2, round_rshift_outdtype=2),
                           [("io", "asx"), ("full", "asn"), ("io", "asy")]),
    "binary_shift_const": ((), 114, dict(b_is_const=1, rshift_num=-3, in0_dtype=6, b_dtype=6,
                                         out0_dtype=6, binary_op=1, b_const_val=77,
                                         a_shape0=2, a_shape1=3, b_shape0=2, b_shape1=3),
                           [("io", "bsx"), ("io", "bsy")]),
    "bitwise": ((), 113, dict(if_const=1, b_value=0xF0, bitwise_op=9),
                [("io", "bwx"), ("io", "bwy")]),
    "reduce_full": ((2, 0, 0), 50, dict(keep_dims=1, one=1, axis_num=2, reduce_method=3,
                                        axis0=1, axis1=2, scratch1=0xA000, in_sign=1,
                                        bottom_scale=0.5, top_scale=2.0),
                    [("io", "rfx"), ("io", "rfy")]),
    "arg_int8": ((), 27, dict(ic=4, axis=1, method=1, in_sign=1, scratch1=0xB000,
                              scratch2=0xC000, is_index_int32=1),
                 [("io", "agx"), ("io", "agy")]),
    "sort_per_dim": ((3, 0, 0), 95, dict(dim=1, is_argsort=1, stable=1, scratch1=0xD000),
                     [("io", "spx"), ("io", "spy")]),
}
)PY");
}

// Data movement, shape, tensor-array and detection types.
TEST_F(V1GlobalRecord, DataShapeArrayAndDetectionLayersMatchTheKit) {
  // The three parts have 2, 3 and 1 channels, and the middle one is a coefficient. The extra block
  // has eight bytes per input, as "<BBHi" packs 1 + 1 + 2 + 4: a coefficient flag and the size
  // along the axis, here 2, 3 and 1, which add up to the 6 channels of cy. The base shape has 1 at
  // the concat axis.
  T("c0", {1, 2, 4, 4});
  T("c1", {1, 3, 4, 4}, DTYPE_FP32, QYNET_COEFF);
  T("c2", {1, 1, 4, 4});
  T("cy", {1, 6, 4, 4});
  GraphNode* concat = L(QYNET_CONCAT, {"c0", "c1", "c2"}, {"cy"});
  P(concat).layer_param_u.concat_param.concat_axis = 1;
  add_case("concat", concat, "QY7104");

  // A crop with a reference input writes its two inputs and not its output.
  T("crx", {2, 6, 8, 8});
  T("crr", {2, 4, 5, 5});
  T("cry", {2, 4, 5, 5});
  GraphNode* crop = L(QYNET_CROP, {"crx", "crr"}, {"cry"});
  crop_layer_param& cq = P(crop).layer_param_u.crop_param;
  // The offsets 0 to 3 appear as off_n, off_c, off_h and off_w, so their order is visible. The
  // reserved parameter below is written too: its 9 is the block's field "word".
  for (int k = 0; k < 4; ++k) cq.crop_offsets[k] = k;
  cq.reserved = 9;
  add_case("crop_two_inputs", crop, "QY7102");

  T("spx", {6, 4});
  for (const char* n : {"sp0", "sp1", "sp2"}) T(n, {2, 4});
  GraphNode* split = L(QYNET_SPLIT_TF, {"spx"}, {"sp0", "sp1", "sp2"});
  split_tf_layer_param_t& sq = P(split).layer_param_u.split_tf_layer_param;
  sq.axis = 0;
  sq.split_num = 3;
  // The three sizes add up to the 6 rows of the input. The block stores them next to split_num,
  // and the refusal test at the end shows that a split_num of 8 is no longer accepted.
  sq.split_size[0] = sq.split_size[1] = sq.split_size[2] = 2;
  sq.split_size[5] = 99;  // beyond split_num: not written
  P(split).global_buffer_addr = 0x8000;
  add_case("split_tf", split, "QY7102");

  T("ssx", {5, 3, 4, 4});
  T("ssy", {5, 3, 2, 4});
  GraphNode* ss = L(QYNET_STRIDESLICE, {"ssx"}, {"ssy"});
  stride_slice_layer_param& ssp = P(ss).layer_param_u.stride_slice_param;
  ssp.shape_size = 4;
  // 0xB is 1011 in binary: bit 2 alone is clear, so of the end positions only the one of dimension
  // 2 counts. It is the one set on the next line, and it gives the output its height of 2.
  ssp.end_mask = 0xB;
  ssp.end_index[2] = 2;
  for (int k = 0; k < 4; ++k) ssp.stride[k] = 1;
  ssp.shrink_axis_mask = 4;
  // The record holds this address and a second one after it, scratch1_past. That is 0x40000 + 8 *
  // 3 * 4 * 4 = 0x40000 + 384 = 0x40180: the input shape {5, 3, 4, 4} with the batch of 5 counted
  // as 8. A batch that is already a multiple of 4 would not show the rounding.
  P(ss).global_buffer_addr = 0x40000;
  add_case("stride_slice", ss, "QY7102");

  // The two layers mirror each other: the shape tensor is written by id and the device tensor as
  // net input or output, in the order input, output. Both records end with an extra block of four
  // zero bytes.
  T("hds", {4}, DTYPE_INT32, QYNET_NEURON_SHAPE);
  T("hdy", {4}, DTYPE_INT32);
  add_case("host2device", L(QYNET_HOST2DEVICE, {"hds"}, {"hdy"}), "QY7102");
  T("dhx", {4}, DTYPE_INT32);
  T("dhy", {4}, DTYPE_INT32, QYNET_NEURON_SHAPE);
  add_case("device2host", L(QYNET_DEVICE2HOST, {"dhx"}, {"dhy"}), "QY7104");

  // A shape constant carries its data in the extra block.
  T("shc", {3}, DTYPE_INT32, QYNET_NEURON_SHAPE);
  // The data lives in the tensor's host memory and is copied into the stream while add_case runs,
  // so it has to be filled in before. Three int32 values make 12 bytes; -1 and 40000 would both
  // come out differently if they were stored as signed 16-bit numbers. The layer has no inputs, so
  // its only entry is the output's id.
  ng->get_tensor_param(id("shc")).host_mem.assign_vector(std::vector<int32_t>{7, -1, 40000});
  add_case("shape_const", L(QYNET_SHAPE_CONST, {}, {"shc"}), "QY7104");

  // Tensor arrays: id and address entries; the flow tensor has none.
  T("tsz", {1}, DTYPE_INT32, QYNET_NEURON_SHAPE);
  T("ta", {1}, DTYPE_FP32, QYNET_NEURON_ARRAY);
  T("tfl", {1}, DTYPE_FP32, QYNET_NEURON_FLOW);
  GraphNode* ta = L(QYNET_TENSOR_ARRAY, {"tsz"}, {"ta", "tfl"});
  consumed("ta");  // not a net output: its entry keeps the address
  tensor_array_layer_param& tq = P(ta).layer_param_u.tensor_array_param;
  // The element type is a parameter of its own and is expected as dtype=1, although the tensor
  // array's edge was declared as float32.
  tq.dtype = DTYPE_FP16;
  tq.elem_dims = 2;
  tq.elem_shape[0] = 3;
  tq.elem_shape[1] = 5;
  tq.elem_shape[2] = 77;  // beyond elem_dims: not copied
  tq.clear_after_read = 1;
  tq.elem_identical = 1;
  // The setting is not part of the layer, so it has to be in place before add_case and stays in
  // force afterwards. 0x1234567890 is wider than 32 bits, and the record keeps the low word
  // 0x34567890.
  set_ta_global_size(0x1234567890ull);
  add_case("tensor_array", ta, "QY7102");
  // Puts the size to 64 MiB (64 * 1024 * 1024) so that the odd value above does not leak into the
  // cases after it.
  set_ta_global_size(67108864ull);

  T("twi", {1}, DTYPE_INT32, QYNET_NEURON_SHAPE);
  // Dimensions, shape and size code of the record come from this value tensor: 3 by 5, and 1 for
  // 16-bit data. Its producer keeps its address in the entry.
  produced("twv", {3, 5}, DTYPE_FP16);
  T("twf", {1}, DTYPE_FP32, QYNET_NEURON_FLOW);
  // The only output is a flow tensor and has no entry, so the three entries are the three inputs.
  // The next layer reads that flow tensor to run after this one, and it is left out there as well.
  GraphNode* tw = L(QYNET_TA_WRITE, {"ta", "twi", "twv"}, {"twf"});
  P(tw).layer_param_u.ta_write_param.writes = 1;
  add_case("ta_write", tw, "QY7104");

  T("tro", {3, 5}, DTYPE_FP16);
  add_case("ta_read", L(QYNET_TA_READ, {"ta", "twi", "twf"}, {"tro"}), "QY7102");

  // Detection.
  T("nb", {1, 10, 4});
  T("ns", {1, 1, 10});
  T("ny", {5, 3}, DTYPE_INT32);
  // The boxes and scores are float32 but the first chip word is 3, which matches the int32 output.
  // in_num=2 counts the inputs present.
  GraphNode* nms = L(QYNET_NMS, {"nb", "ns"}, {"ny"});
  P(nms).layer_param_u.nms_param.iou_threshold = 0.5f;
  P(nms).layer_param_u.nms_param.score_threshold = 0.05f;
  P(nms).global_buffer_addr = 0xE000;
  add_case("nms", nms, "QY7104");

  T("yx", {1, 255, 13, 13});
  T("yy", {1, 255, 13, 13});
  GraphNode* yolo = L(QYNET_YOLO, {"yx"}, {"yy"});
  yolo_layer_param& yq = P(yolo).layer_param_u.yolo_param;
  yq.n = 3;
  yq.classes = 80;
  yq.coords = 4;
  yq.softmax = 1;
  add_case("yolo", yolo, "QY7102");

  T("sl", {1, 400});
  T("sc", {1, 200});
  T("sp", {1, 2, 400});
  T("sy", {1, 1, 10, 7});
  GraphNode* ssd = L(QYNET_SSD_DETECT_OUT, {"sl", "sc", "sp"}, {"sy"});
  ssd_detect_out_layer_param& dq = P(ssd).layer_param_u.ssd_detect_out_param;
  dq.num_classes = 2;
  // The parameters get distinct values because the block copies them one by one. onnx_mode is
  // expected under the name onnx_nms.
  dq.share_location = 1;
  dq.keep_top_k = 10;
  dq.confidence_threshold = 0.25f;
  dq.nms_threshold = 0.45f;
  dq.eta = 1.0f;
  dq.top_k = 100;
  dq.onnx_mode = 1;
  add_case("ssd_detect_out", ssd, "QY7102");

  T("md0", {4, 6}, DTYPE_FP16);
  T("md1", {4, 6}, DTYPE_INT8);
  T("mmk", {4, 6}, DTYPE_UINT8);
  T("my0", {24}, DTYPE_FP16);
  T("my1", {24}, DTYPE_INT8);
  // The data inputs come first and the mask last. With multi_num = 2 the block lists the element
  // sizes 2 and 1 for md0 and md1, and the mask has its own field with 1. The 2N mode of md0 shows
  // up as store_mode0=1 and in the chip words.
  GraphNode* mm = L(QYNET_MULTI_MASKED_SELECT, {"md0", "md1", "mmk"}, {"my0", "my1"});
  ng->set_tensor_global_store_mode(id("md0"), STORE_MODE_2N);
  P(mm).layer_param_u.multi_masked_select_param.multi_num = 2;
  P(mm).layer_param_u.multi_masked_select_param.bcast_from_begin = 1;
  P(mm).global_buffer_addr = 0xF000;
  P(mm).global_buffer_addr2 = 0xF800;
  add_case("multi_masked_select", mm, "QY7104");

  run_kit(R"PY(
NONE = 0xFFFFFFFFFFFFFFFF
EXPECT = {
    "concat": ((0, 0, 0), 7, dict(input_num=3, base_dims=4, concat_axis=1, base_shape0=1,
                                  base_shape1=1, base_shape2=4, base_shape3=4),
               [("io", "c0"), ("addr", "c1"), ("io", "c2"), ("io", "cy")],
               struct.pack("<BBHi", 0, 0, 0, 2) + struct.pack("<BBHi", 1, 0, 0, 3) +
               struct.pack("<BBHi", 0, 0, 0, 1)),
    "crop_two_inputs": ((), 23, dict(word=9, in_n=2, in_c=6, out_n=2, out_c=4, out_h=5, out_w=5,
                                     off_n=0, off_c=1, off_h=2, off_w=3),
                        [("io", "crx"), ("io", "crr")]),
    "split_tf": ((), 37, dict(axis=0, split_size0=2, split_size1=2, split_size2=2, split_num=3,
                              scratch1=0x8000, in_num=1),
                 [("io", "spx"), ("io", "sp0"), ("io", "sp1"), ("io", "sp2")]),
    "stride_slice": ((), 51, dict(end_mask=0xB, end2=2, stride0=1, stride1=1, stride2=1,
                                  stride3=1, num=4, shrink_axis_mask=4, scratch1=0x40000,
                                  scratch1_past=0x40000 + 8 * 3 * 4 * 4),
                     [("io", "ssx"), ("io", "ssy")]),
    "host2device": ((), 77, dict(), [("id", "hds"), ("io", "hdy")], bytes([0, 0, 0, 0])),
    "device2host": ((3, 0, 0), 78, dict(), [("io", "dhx"), ("id", "dhy")],
                    bytes([0, 0, 0, 0])),
    "shape_const": ((0, 0, 0), 39, dict(dims=1, shape0=3, one=1, size_code=3), [("id", "shc")],
                    struct.pack("<3i", 7, -1, 40000)),
    "tensor_array": ((), 79, dict(dtype=1, elem_shape0=3, elem_shape1=5, elem_dims=2,
                                  clear_after_read=1, elem_identical=1,
                                  ta_global_size=0x34567890),
                     [("id", "tsz"), ("ta", "ta")]),
    "ta_write": ((0, 0, 0), 80, dict(writes=1, dims=2, shape0=3, shape1=5, size_code=1),
                 [("ta", "ta"), ("id", "twi"), ("full", "twv")]),
    "ta_read": ((), 81, dict(), [("ta", "ta"), ("id", "twi"), ("io", "tro")]),
    "nms": ((3, 0, 0), 97, dict(iou_threshold=0.5, score_threshold=0.05, in_num=2,
                                scratch1=0xE000),
            [("io", "nb"), ("io", "ns"), ("io", "ny")]),
    "yolo": ((), 75, dict(n=3, classes=80, coords=4, softmax=1), [("io", "yx"), ("io", "yy")]),
    "ssd_detect_out": ((), 76, dict(num_classes=2, share_location=1, keep_top_k=10,
                                    confidence_threshold=0.25, nms_threshold=0.45, eta=1.0,
                                    top_k=100, onnx_nms=1),
                       [("io", "sl"), ("io", "sc"), ("io", "sp"), ("io", "sy")]),
    "multi_masked_select": ((1, 1, 0), 117, dict(dtype_bytes0=2, dtype_bytes1=1, store_mode0=1,
                                                 mask_dtype_bytes=1, scratch1=0xF000,
                                                 scratch2=0xF800, bcast_from_begin=1,
                                                 multi_num=2),
                            [("io", "md0"), ("io", "md1"), ("io", "mmk"), ("io", "my0"),
                             ("io", "my1")]),
}
)PY");
}

// More data-movement, selection, shape and detection types.
TEST_F(V1GlobalRecord, MoreDataShapeAndDetectionLayersMatchTheKit) {
  T("pdx", {1, 3, 4, 4});
  T("pdy", {1, 3, 6, 7});
  GraphNode* pad = L(QYNET_PAD, {"pdx"}, {"pdy"});
  pad_layer_param& pp = P(pad).layer_param_u.pad_param;
  // The pairs are written flat: paddings[d][side] becomes pad number 2 * d + side, so [2][0],
  // [2][1] and [3][1] are pad4, pad5 and pad7. They match the shapes: 4 + 1 + 1 = 6 and 4 + 3 = 7.
  pp.paddings[2][0] = 1;
  pp.paddings[2][1] = 1;
  pp.paddings[3][1] = 3;
  pp.pad_val = -0.5f;
  pp.pad_mode = 2;
  // Only the first scratch address is set. The second is expected as NONE, 64 one bits, so an
  // address that was not assigned differs from address 0 in the record.
  P(pad).global_buffer_addr = 0x21000;
  add_case("pad", pad, "QY7102");

  // reshape writes its first two entries only.
  T("rsx", {2, 3, 4, 4});
  T("rsy", {2, 48});
  GraphNode* rs = L(QYNET_RESHAPE, {"rsx"}, {"rsy"});
  reshape_layer_param& rq = P(rs).layer_param_u.reshape_param;
  rq.new_shape_size = 2;
  rq.new_shape[0] = 2;
  rq.new_shape[1] = 48;
  // Written to the record as bottom_tensor_id, where -1 is expected. The block also holds the
  // first two dimensions of the input, 2 and 3.
  rq.reserved = -1;
  add_case("reshape", rs, "QY7102");

  T("rvx", {2, 3});
  T("rvy", {2, 3});
  GraphNode* rv = L(QYNET_REVERSE, {"rvx"}, {"rvy"});
  // The negative axis is not converted to 1, the index it means for a tensor of rank 2. The record
  // is expected to hold -1.
  P(rv).layer_param_u.reverse_param.axis = -1;
  add_case("reverse", rv, "QY7102");

  // The input itself is a coefficient, which is unusual for a data input: its entry has an address
  // only, and input_is_coeff=1 is set. The output shape is the input times the factors: 2 * 2 = 4
  // and 3 * 3 = 9.
  T("tlx", {2, 3}, DTYPE_FP32, QYNET_COEFF);
  T("tly", {4, 9});
  GraphNode* tile = L(QYNET_TILE, {"tlx"}, {"tly"});
  P(tile).layer_param_u.tile_param.coeff_is_fixed = 1;
  P(tile).layer_param_u.tile_param.tile_coeff[0] = 2;
  P(tile).layer_param_u.tile_param.tile_coeff[1] = 3;
  P(tile).global_buffer_addr = 0x22000;
  add_case("tile_of_coeff", tile, "QY7102");

  T("trx", {2, 3, 4});
  T("try", {4, 2, 3});
  GraphNode* tr = L(QYNET_TRANSPOSE, {"trx"}, {"try"});
  int32_t* order = P(tr).layer_param_u.transpose_param.order;
  order[0] = 2;
  order[1] = 0;
  order[2] = 1;
  // The tensor has three dimensions, but the fourth slot is written as well. 0x103 becomes
  // order3=3, so the slots are bytes and the writer does not stop at the rank of the input.
  order[3] = 0x103;
  add_case("transpose", tr, "QY7102");

  T("d2x", {1, 8, 2, 2});
  T("d2y", {1, 2, 4, 4});
  GraphNode* d2 = L(QYNET_DEPTH2SPACE, {"d2x"}, {"d2y"});
  depth2space_layer_param& dq = P(d2).layer_param_u.depth2space_param;
  dq.block_sizes[0] = dq.block_sizes[1] = 2;
  dq.in_is_nchw = 1;
  // The value 3 here and is_crd = 1 below have no fields of their own in the expectation; the
  // block has one field, out_bits, which is expected as 3.
  dq.out_is_nchw = 3;
  dq.is_crd = 1;
  add_case("depth2space", d2, "QY7102");

  T("rpx", {1, 3, 4, 4});
  T("rpy", {1, 3, 6, 6});
  GraphNode* rp = L(QYNET_REF_PAD, {"rpx"}, {"rpy"});
  P(rp).layer_param_u.ref_pad_param.pad_mode = 1;
  P(rp).global_buffer_addr = 0x23000;  // no buffer size: 0 is written
  add_case("ref_pad_without_buffer", rp, "QY7102");

  T("sqx", {1, 3, 1, 4});
  T("sqy", {3, 4});
  GraphNode* sq = L(QYNET_SQUEEZE_DIM, {"sqx"}, {"sqy"});
  P(sq).layer_param_u.squeeze_dim_param.axis_num = 2;
  P(sq).layer_param_u.squeeze_dim_param.axis_list[0] = 0;
  // The axes are single bytes: -2 is stored as 0xFE and not converted to the index 2. On the input
  // {1, 3, 1, 4} the axes 0 and -2 are the two dimensions of size 1, which leaves {3, 4}.
  P(sq).layer_param_u.squeeze_dim_param.axis_list[1] = -2;
  add_case("squeeze", sq, "QY7102");

  T("cfs", {2}, DTYPE_INT32, QYNET_NEURON_SHAPE);
  T("cfy", {2, 3}, DTYPE_INT16);
  GraphNode* cf = L(QYNET_CONSTANT_FILL, {"cfs"}, {"cfy"});
  // type_len = 2 says how many bytes of the value count, in line with the int16 output and its
  // size_code=1. The first chip word, 3, follows the int32 shape input instead.
  P(cf).layer_param_u.constant_fill_param.value = 0xBEEF;
  P(cf).layer_param_u.constant_fill_param.type_len = 2;
  add_case("constant_fill", cf, "QY7104");

  T("msx", {4, 6}, DTYPE_FP16);
  T("msm", {4, 6}, DTYPE_UINT8);
  T("msy", {24}, DTYPE_FP16);
  GraphNode* ms = L(QYNET_MASKED_SELECT, {"msx", "msm"}, {"msy"});
  // The mask has the 4N mode, not the data. The mode is therefore expected in the block as
  // mask_store_mode=2, while the chip words stay 1, 0, 0 for the 16-bit data input.
  ng->set_tensor_global_store_mode(id("msm"), STORE_MODE_4N);
  P(ms).global_buffer_addr = 0x24000;
  P(ms).global_buffer_addr2 = 0x25000;
  add_case("masked_select", ms, "QY7104");

  T("srx", {2, 3}, DTYPE_INT32, QYNET_NEURON_SHAPE);
  T("sry", {2}, DTYPE_INT32, QYNET_NEURON_SHAPE);
  add_case("shape_ref", L(QYNET_SHAPE_REF, {"srx"}, {"sry"}), "QY7102");

  T("sp0", {2}, DTYPE_INT32, QYNET_NEURON_SHAPE);
  T("sp1", {2}, DTYPE_INT32, QYNET_NEURON_SHAPE);
  T("spy", {2, 2}, DTYPE_INT32, QYNET_NEURON_SHAPE);
  GraphNode* pack = L(QYNET_SHAPE_PACK, {"sp0", "sp1"}, {"spy"});
  P(pack).layer_param_u.shape_pack_param.axis = 1;
  add_case("shape_pack", pack, "QY7102");

  T("scx", {3}, DTYPE_INT32, QYNET_NEURON_SHAPE);
  // The target type is taken from the output tensor: float32 gives dst_type=0. Both tensors stay
  // shape tensors, so both entries hold an id only.
  T("scy", {3}, DTYPE_FP32, QYNET_NEURON_SHAPE);
  add_case("shape_cast", L(QYNET_SHAPE_CAST, {"scx"}, {"scy"}), "QY7102");

  T("otx", {1, 4});
  // A layer with no outputs. The record has one entry, for the input, which checks that an empty
  // output list is handled.
  add_case("output", L(QYNET_OUTPUT, {"otx"}, {}), "QY7102");

  // A tensor-array split: its value tensor is input 1.
  T("tsa", {1}, DTYPE_FP32, QYNET_NEURON_ARRAY);
  // The shape 6 by 4 and the size code 2 in the block are those of this tensor. Taking input 0,
  // the tensor array, would give the shape {1}.
  produced("tsv", {6, 4}, DTYPE_INT8);
  T("tsl", {1}, DTYPE_INT32, QYNET_NEURON_SHAPE);
  T("tsf", {1}, DTYPE_FP32, QYNET_NEURON_FLOW);
  GraphNode* ts = L(QYNET_TA_SPLIT, {"tsa", "tsv", "tsl"}, {"tsf"});
  consumed("tsa");
  P(ts).layer_param_u.ta_write_param.writes = 1;
  add_case("ta_split", ts, "QY7102");

  // priorbox writes three entries; rpn four, its data size from input 1.
  T("pb0", {1, 4, 3, 3});
  T("pb1", {1, 3, 30, 30});
  T("pby", {1, 2, 72});
  GraphNode* pb = L(QYNET_PRIORBOX, {"pb0", "pb1"}, {"pby"});
  priorbox_layer_param& bq = P(pb).layer_param_u.priorbox_param;
  bq.min_sizes[0] = 30.f;
  bq.min_num = 1;
  bq.max_sizes[0] = 60.f;
  bq.max_num = 1;
  bq.aspect_ratios[0] = 2.f;
  bq.ar_num = 1;
  // 0.1f * (k + 1) rounds to the same float32 values as 0.1, 0.2, 0.3 and 0.4, so the kit may
  // write the plain decimals in its expectation.
  for (int k = 0; k < 4; ++k) bq.variance[k] = 0.1f * (k + 1);
  bq.var_num = 4;
  bq.num_priors = 4;
  bq.img_w = bq.img_h = 30;
  bq.step_w = bq.step_h = 10.f;
  bq.offset = 0.5f;
  bq.bottom_0_width = bq.bottom_0_height = 3;
  bq.flip = 1;
  bq.clip = 1;
  add_case("priorbox", pb, "QY7102");

  T("rp0", {1, 18, 4, 4}, DTYPE_FP32);
  T("rp1", {1, 36, 4, 4}, DTYPE_INT16);
  T("rp2", {1, 3});
  // The channel counts of the first two inputs share one word: 18 << 16 | 36 = 1179684. Of the two
  // outputs just rpo gets an entry; together with the three inputs this makes the four.
  T("rpo", {200, 5});
  T("rpe", {200, 1});
  GraphNode* rpn = L(QYNET_RPN, {"rp0", "rp1", "rp2"}, {"rpo", "rpe"});
  // The second input has the 16-bit type and the 2N mode, and the expected chip words 1, 1, 0
  // follow it. The first input is float32 and would give zeros.
  ng->set_tensor_global_store_mode(id("rp1"), STORE_MODE_2N);
  rpn_layer_param& nq = P(rpn).layer_param_u.rpn_param;
  nq.feat_stride_ = 16;
  nq.base_size_ = 16;
  nq.pre_nms_topN_ = 6000;
  nq.post_nms_topN_ = 300;
  nq.nms_thresh_ = 0.7f;
  nq.scale_val_ = 1.f;
  P(rpn).global_buffer_addr = 0x26000;
  // A separate address in layer_param, expected as reserved_addr. It differs from the scratch
  // address so that the two fields cannot be exchanged.
  P(rpn).arm_reserved_addr = 0x27000;
  add_case("rpn", rpn, "QY7104");

  // The unsigned input is expected as in_sign=0, while the float32 input of the psroi case gives
  // in_sign=1. The number of regions, 4, is the block's last field here.
  T("rix", {1, 8, 6, 6}, DTYPE_UINT8);
  T("rir", {4, 5});
  T("riy", {4, 8, 2, 2}, DTYPE_UINT8);
  GraphNode* roi = L(QYNET_ROIPOOLING, {"rix", "rir"}, {"riy"});
  roipooling_layer_param& oq = P(roi).layer_param_u.roipooling_param;
  oq.pooled_h = oq.pooled_w = 2;
  oq.spatial_scale = 0.0625f;
  oq.roi_num = 4;
  add_case("roi_pooling", roi, "QY7102");

  T("psx", {1, 8, 6, 6});
  T("psr", {4, 5});
  T("psy", {4, 2, 2, 2});
  GraphNode* psr = L(QYNET_PSROIPOOLING, {"psx", "psr"}, {"psy"});
  psroipooling_layer_param& sqp = P(psr).layer_param_u.psroipooling_param;
  sqp.output_dim = 2;
  sqp.group_size = sqp.pooled_h = sqp.pooled_w = 2;
  sqp.spatial_scale = 0.5f;
  sqp.roi_num = 4;
  add_case("psroi_pooling", psr, "QY7102");

  run_kit(R"PY(
NONE = 0xFFFFFFFFFFFFFFFF
EXPECT = {
    "pad": ((), 26, dict(ic=3, pad_val=-0.5, pad_mode=2, pad4=1, pad5=1, pad7=3,
                         scratch1=0x21000, scratch2=NONE),
            [("io", "pdx"), ("io", "pdy")]),
    "reshape": ((), 18, dict(new_dims=2, new_shape0=2, new_shape1=48, bottom_n=2, bottom_c=3,
                             bottom_tensor_id=-1, scratch1=NONE),
                [("io", "rsx"), ("io", "rsy")]),
    "reverse": ((), 104, dict(axis=-1), [("io", "rvx"), ("io", "rvy")]),
    "tile_of_coeff": ((), 28, dict(coeff_is_fixed=1, input_is_coeff=1, input_dims=2,
                                   input_shape0=2, input_shape1=3, tile_coeff0=2, tile_coeff1=3,
                                   scratch1=0x22000),
                      [("addr", "tlx"), ("io", "tly")]),
    "transpose": ((), 49, dict(order0=2, order1=0, order2=1, order3=3, scratch1=NONE),
                  [("io", "trx"), ("io", "try")]),
    "depth2space": ((), 102, dict(scratch1=NONE, block_h=2, block_w=2, in_is_nchw=1,
                                  out_bits=3),
                    [("io", "d2x"), ("io", "d2y")]),
    "ref_pad_without_buffer": ((), 47, dict(pad_mode=1), [("io", "rpx"), ("io", "rpy")]),
    "squeeze": ((), 46, dict(axis0=0, axis1=0xFE, axis_num=2), [("io", "sqx"), ("io", "sqy")]),
    "constant_fill": ((3, 0, 0), 61, dict(value=0xBEEF, type_len=2, size_code=1),
                      [("id", "cfs"), ("io", "cfy")]),
    "masked_select": ((1, 0, 0), 94, dict(input_dtype_bytes=2, mask_dtype_bytes=1,
                                          mask_store_mode=2, scratch1=0x24000,
                                          scratch2=0x25000),
                      [("io", "msx"), ("io", "msm"), ("io", "msy")]),
    "shape_ref": ((), 38, dict(input_is_shape=1), [("id", "srx"), ("id", "sry")]),
    "shape_pack": ((), 42, dict(num_inputs=2, axis=1), [("id", "sp0"), ("id", "sp1"),
                                                        ("id", "spy")]),
    "shape_cast": ((), 71, dict(dst_type=0, one=1), [("id", "scx"), ("id", "scy")]),
    "output": ((), 54, dict(), [("io", "otx")]),
    "ta_split": ((), 85, dict(writes=1, dims=2, shape0=6, shape1=4, size_code=2),
                 [("ta", "tsa"), ("full", "tsv"), ("id", "tsl")]),
    "priorbox": ((), 16, dict(dims=3, nchw0=1, nchw1=2, nchw2=72, min0=30.0, min_num=1,
                              max0=60.0, max_num=1, ar0=2.0, ar_num=1, var0=0.1, var1=0.2,
                              var2=0.3, var3=0.4, var_num=4, num_priors=4, img_w=30, img_h=30,
                              step_w=10.0, step_h=10.0, offset=0.5, b0w=3, b0h=3, flip=1,
                              clip=1, one=1),
                 [("io", "pb0"), ("io", "pb1"), ("io", "pby")]),
    "rpn": ((1, 1, 0), 21, dict(ch=18 << 16 | 36, feat_stride_=16, base_size_=16,
                                pre_nms_topN_=6000, post_nms_topN_=300, nms_thresh_=0.7,
                                scale_val_=1.0, scratch1=0x26000, reserved_addr=0x27000),
            [("io", "rp0"), ("io", "rp1"), ("io", "rp2"), ("io", "rpo")]),
    "roi_pooling": ((), 60, dict(pooled_h=2, pooled_w=2, spatial_scale=0.0625, last=4,
                                 in_sign=0),
                    [("io", "rix"), ("io", "rir"), ("io", "riy")]),
    "psroi_pooling": ((), 87, dict(output_dim=2, group_size=2, spatial_scale=0.5, roi_num=4,
                                   in_sign=1),
                      [("io", "psx"), ("io", "psr"), ("io", "psy")]),
}
)PY");
}

// The remaining kinds, as a table: each layer over neurons of 2x3x4x4
// float32 (or 4-entry int32 shape tensors), its parameters set by the row.
TEST_F(V1GlobalRecord, RemainingKindsMatchTheKit) {
  // One row is one case. The name doubles as the prefix of the tensor names, name_i0, name_i1 and
  // name_o, which the Python function plain() builds again on its side. `set` runs after the layer
  // exists and before it is written; a row without parameters passes an empty function.
  struct Row {
    const char* name;
    layer_type type;
    int inputs;
    bool shapes;  // the layer's tensors are shape tensors
    std::function<void(layer_param&)> set;
  };
  // Rows run in order within one graph. Adding one means adding an entry of the same name to
  // EXPECT below, with the same number of inputs and the same choice of shape tensors, because
  // plain() derives the entry list and the chip words from those two.
  const std::vector<Row> table = {
      {"permute", QYNET_PERMUTE, 1, false,
       [](layer_param& p) {
         int32_t* o = p.layer_param_u.permute_param.permute_order;
         o[0] = 0, o[1] = 2, o[2] = 3, o[3] = 1;
       }},
      {"slice", QYNET_SLICE, 1, false,
       [](layer_param& p) { p.layer_param_u.slice_param.slice_mask = 0xA5; }},
      {"slicelike", QYNET_SLICELIKE, 2, false,
       [](layer_param& p) {
         p.layer_param_u.slicelike_param.axis[0] = 2;
         p.layer_param_u.slicelike_param.axis_num = 1;
       }},
      {"space2batch", QYNET_SPACE2BATCH, 1, false,
       [](layer_param& p) {
         space2batch_layer_param& q = p.layer_param_u.space2batch_param;
         // Sparse values are enough: pad_sizes[3] has to arrive as pad3, and the two different
         // block sizes show that height comes before width. The scratch address is not set and is
         // expected as NONE.
         q.block_sizes[0] = 2, q.block_sizes[1] = 3, q.pad_sizes[3] = 1, q.pad_is_dynamic = 1;
       }},
      {"batch2space", QYNET_BATCH2SPACE, 1, false,
       [](layer_param& p) {
         batch2space_layer_param& q = p.layer_param_u.batch2space_param;
         q.block_sizes[0] = 2, q.crop_sizes[0] = 1, q.block_is_dynamic = 1;
       }},
      {"reorg", QYNET_REORG, 1, false,
       [](layer_param& p) {
         p.layer_param_u.reorg_param.stride = 2;
         p.layer_param_u.reorg_param.reverse = 1;
         p.global_buffer_addr = 0x31000;
       }},
      {"simple_crop", QYNET_SIMPLE_CROP, 1, false,
       [](layer_param& p) {
         for (int k = 0; k < 8; ++k) p.layer_param_u.simple_crop_param.crop_sizes[k] = k + 1;
       }},
      {"ref_crop", QYNET_REF_CROP, 2, false, [](layer_param&) {}},
      {"expand", QYNET_EXPAND, 1, false,
       [](layer_param& p) {
         expand_layer_param& q = p.layer_param_u.expand_param;
         q.output_shape_is_fixed = 1, q.output_dim = 4;
         // The first dimension is 4 here, while the output tensor declared by the loop has 2. The
         // record is expected with 4, so it copies the parameter and does not read the output's
         // shape.
         q.output_shape[0] = 4, q.output_shape[1] = 3, q.output_shape[2] = 4, q.output_shape[3] = 4;
       }},
      {"expand_dims", QYNET_EXPAND_DIM, 1, false,
       [](layer_param& p) {
         p.layer_param_u.expand_dim_param.axis = -1;
         p.layer_param_u.expand_dim_param.ndims = 1;
       }},
      {"interleave", QYNET_INTERLEAVE, 2, false,
       [](layer_param& p) {
         p.layer_param_u.interleave_param.axis = 1;
         p.layer_param_u.interleave_param.step = 2;
       }},
      {"broadcast_like", QYNET_BROADCAST_LIKE, 2, false,
       [](layer_param& p) {
         broadcast_like_layer_param& q = p.layer_param_u.broadcast_like_param;
         q.axes_count = 2, q.lhs_axes[0] = 0, q.lhs_axes[1] = 2, q.rhs_axes[0] = 1;
         // Another byte field: 0x203 is expected as rhs1=3. axes_count = 2 tells how many axes of
         // each side are in use.
         q.rhs_axes[1] = 0x203;
       }},
      {"matrix_band_part", QYNET_MATRIX_BAND_PART, 1, false,
       [](layer_param& p) {
         p.layer_param_u.matrix_band_part_param.lower = -1;
         p.layer_param_u.matrix_band_part_param.upper = 2;
       }},
      {"coeff2neuron", QYNET_COEFF2NEURON, 1, false, [](layer_param&) {}},
      {"stridecalc", QYNET_STRIDECALC, 2, false,
       [](layer_param& p) {
         stridecalc_layer_param& q = p.layer_param_u.stridecalc_param;
         // A single constant fills two fields of the block, const_val and const_val2, both
         // expected as 1.5. The a_stride of 48 on the next line is 3 * 4 * 4, the distance between
         // batches of the 2x3x4x4 input.
         q.op_code = 3, q.const_val = 1.5f, q.a_has_data = 1, q.offset[1] = 7;
         q.a_stride[0] = 48, q.b_stride[3] = 1;
         p.if_relu = 1;
       }},
      {"sequence_gen", QYNET_SEQUENCE_GEN, 1, false, [](layer_param&) {}},
      {"index_select", QYNET_INDEX_SELECT, 2, false,
       [](layer_param& p) {
         p.layer_param_u.index_select_param.dim = 1;
         p.layer_param_u.index_select_param.index_num = 2;
       }},
      {"where", QYNET_WHERE, 1, false, [](layer_param&) {}},
      {"where_squeeze_gather", QYNET_WHERE_SQUEEZE_GATHER, 3, false,
       [](layer_param& p) {
         where_squeeze_gather_layer_param& q = p.layer_param_u.where_squeeze_gather_param;
         q.axes[0] = 1, q.axes[1] = 2, q.axes[2] = 99;  // the third is past the 2 data inputs
         q.bcast_from_begin = 1;
       }},
      {"yolov3", QYNET_YOLOV3_DETECT_OUT, 1, false,
       [](layer_param& p) {
         yolov3_detect_out_layer_param& q = p.layer_param_u.yolov3_detect_out_param;
         q.input_num = 1, q.num_classes = 80, q.num_boxes = 3, q.keep_top_k = 100;
         // One late index is set in each of the arrays bias, anchor_scale and mask. They are
         // expected as bias17, anchor_scale2 and mask8, so the copy has to reach that far and at
         // the right offset.
         q.confidence_threshold = 0.5f, q.bias[17] = 326.f, q.anchor_scale[2] = 8.f;
         // Two parameters have other names in the record: from_paddle is yolo_box_flag and
         // scale_x_y is scale.
         q.mask[8] = 2.f, q.from_paddle = 1, q.scale_x_y = 1.05f;
       }},
      {"shape_op", QYNET_SHAPE_OP, 2, true,
       [](layer_param& p) { p.layer_param_u.shape_op_param.binary_op = 5; }},
      {"shape_slice", QYNET_SHAPE_SLICE, 2, true,
       [](layer_param& p) {
         // The shape version shares stride_slice_param with the device layer but has a record of
         // its own, without scratch addresses. The second input is reported by multi_in=1.
         stride_slice_layer_param& q = p.layer_param_u.stride_slice_param;
         q.shape_size = 1, q.begin_index[0] = 1, q.end_index[0] = 3, q.stride[0] = 1;
         q.end_mask = 1;
       }},
      {"shape_assign", QYNET_SHAPE_ASSIGN, 2, true, [](layer_param&) {}},
      {"shape_reorder", QYNET_SHAPE_REORDER, 1, true,
       [](layer_param& p) {
         int32_t* o = p.layer_param_u.shape_reorder_param.order;
         o[0] = 3, o[1] = 2, o[2] = 1, o[3] = 0;
       }},
      {"shape_addn", QYNET_SHAPE_ADDN, 3, true, [](layer_param&) {}},
      {"shape_range", QYNET_SHAPE_RANGE, 3, true, [](layer_param&) {}},
      {"shape_tile", QYNET_SHAPE_TILE, 1, true,
       [](layer_param& p) { p.layer_param_u.shape_tile_param.tile_coeff[0] = 2; }},
      {"shape_reverse", QYNET_SHAPE_REVERSE, 1, true,
       [](layer_param& p) { p.layer_param_u.reverse_param.axis = 0; }},
      {"shape_expand_ndims", QYNET_SHAPE_EXPAND_NDIMS, 1, true,
       [](layer_param& p) {
         p.layer_param_u.expand_dim_param.axis = 1;
         p.layer_param_u.expand_dim_param.ndims = 2;
       }},
      {"shape_reshape", QYNET_SHAPE_RESHAPE, 2, true, [](layer_param&) {}},
      {"shape_reduce", QYNET_SHAPE_REDUCE, 1, true,
       [](layer_param& p) {
         shape_reduce_layer_param& q = p.layer_param_u.shape_reduce_param;
         // The axis is expected as -1, in contrast to the squeeze record, where a negative axis
         // turns into a byte such as 0xFE.
         q.keep_dims = 1, q.reduce_method = 2, q.axis_num = 1, q.axis_list[0] = -1;
       }},
      {"shape_unary", QYNET_SHAPE_UNARY, 1, true,
       [](layer_param& p) { p.layer_param_u.shape_unary_param.active_type = 4; }},
      {"shape_split", QYNET_SHAPE_SPLIT, 1, true,
       [](layer_param& p) {
         split_tf_layer_param_t& q = p.layer_param_u.split_tf_layer_param;
         q.axis = 0, q.split_num = 2, q.split_size[0] = 1, q.split_size[1] = 3;
       }},
      {"shape_squeeze", QYNET_SHAPE_SQUEEZE, 1, true,
       [](layer_param& p) {
         p.layer_param_u.squeeze_dim_param.axis_num = 1;
         p.layer_param_u.squeeze_dim_param.axis_list[0] = 2;
       }},
      {"rank", QYNET_RANK, 1, true, [](layer_param&) {}},
      {"shape_sizeslice", QYNET_SHAPE_SIZESLICE, 1, true,
       [](layer_param& p) { p.layer_param_u.slice_param.slice_mask = 6; }},
      {"shape_select", QYNET_SHAPE_SELECT, 3, true,
       [](layer_param& p) {
         // The second operand is a constant in the parameters, yet the row has three inputs, and
         // all three are expected as entries.
         p.layer_param_u.select_param.s1_value = 2.5f;
         p.layer_param_u.select_param.s1_is_const = 1;
       }},
  };
  for (const Row& r : table) {
    std::vector<std::string> ins;
    // The inputs have no producer and the output has no reader, so the float rows consist of net
    // tensors with form "io". Shape rows use "id", and their int32 type gives the chip words 3, 0,
    // 0 instead of 0, 0, 0.
    for (int k = 0; k < r.inputs; ++k) {
      ins.push_back(std::string(r.name) + "_i" + std::to_string(k));
      if (r.shapes) {
        T(ins.back(), {4}, DTYPE_INT32, QYNET_NEURON_SHAPE);
      } else {
        T(ins.back(), {2, 3, 4, 4});
      }
    }
    const std::string out = std::string(r.name) + "_o";
    if (r.shapes) {
      T(out, {4}, DTYPE_INT32, QYNET_NEURON_SHAPE);
    } else {
      T(out, {2, 3, 4, 4});
    }
    GraphNode* layer = L(r.type, ins, {out});
    // Must stay between L, which creates the node, and add_case, which serialises it.
    r.set(P(layer));
    add_case(r.name, layer, "QY7104");
  }
  // Tensor-array size, scatter, gather and concat.
  T("ta", {1}, DTYPE_FP32, QYNET_NEURON_ARRAY);
  T("tf", {1}, DTYPE_FP32, QYNET_NEURON_FLOW);
  T("tn", {1}, DTYPE_INT32, QYNET_NEURON_SHAPE);
  T("tv", {3, 2, 2});
  T("tg", {3, 2, 2});
  T("tc", {6, 2});
  // Gives the shared tensor array a reader outside these groups. The four layers below use it as
  // their first input and expect the "ta" form, with id and address, for it.
  consumed("ta");
  add_case("ta_size", L(QYNET_TA_SIZE, {"ta", "tf"}, {"tn"}), "QY7102");
  GraphNode* scatter = L(QYNET_TA_SCATTER, {"ta", "tn", "tv", "tf"}, {"tf2"});
  P(scatter).layer_param_u.ta_write_param.writes = 1;
  // "tf2" was not declared beforehand, so L created it, and its type is corrected here. The change
  // has to come before add_case: as a flow tensor it has no entry, and the record ends with the
  // three entries ta, tn and tv.
  g->get_tensor_by_name("tf2")->param.tensor_type = QYNET_NEURON_FLOW;
  add_case("ta_scatter", scatter, "QY7102");
  add_case("ta_gather", L(QYNET_TA_GATHER, {"ta", "tn", "tf"}, {"tg"}), "QY7102");
  add_case("ta_concat", L(QYNET_TA_CONCAT, {"ta", "tf"}, {"tc"}), "QY7102");

  // plain() covers the rows of the table: it builds the entries from the name prefix and the
  // number of inputs, and shapes=True switches both the entry form and the first chip word. The
  // four tensor-array cases are written out in full, since they run on the QY7102 without chip
  // words and leave out the flow tensor.
  run_kit(R"PY(
NONE = 0xFFFFFFFFFFFFFFFF
SH = dict(shape0=2, shape1=3, shape2=4, shape3=4)


def plain(name, fw, fields, inputs, shapes=False, words=(0, 0, 0)):
    if shapes:
        words = (3, 0, 0)
    form = "id" if shapes else "io"
    ents = [(form, "%s_i%d" % (name, k)) for k in range(inputs)] + [(form, name + "_o")]
    return words, fw, fields, ents


EXPECT = {
    "permute": plain("permute", 13, dict(order0=0, order1=2, order2=3, order3=1), 1),
    "slice": plain("slice", 98, dict(scratch1=NONE, slice_mask=0xA5), 1),
    "slicelike": plain("slicelike", 63, dict(axis0=2, axis_num=1, dims=4, **SH), 2),
    "space2batch": plain("space2batch", 52, dict(pad_is_dynamic=1, block_h=2, block_w=3, pad3=1,
                                                 scratch1=NONE), 1),
    "batch2space": plain("batch2space", 53, dict(block_is_dynamic=1, block_h=2, crop0=1,
                                                 scratch1=NONE), 1),
    "reorg": plain("reorg", 15, dict(stride=2, reverse=1, scratch1=0x31000), 1),
    "simple_crop": plain("simple_crop", 62, {"crop%d" % k: k + 1 for k in range(8)}, 1),
    "ref_crop": plain("ref_crop", 48, dict(), 2),
    "expand": plain("expand", 55, dict(input_dims=4, input_shape0=2, input_shape1=3,
                                       input_shape2=4, input_shape3=4, output_shape_is_fixed=1,
                                       output_shape0=4, output_shape1=3, output_shape2=4,
                                       output_shape3=4, output_dim=4, scratch1=NONE), 1),
    "expand_dims": plain("expand_dims", 45, dict(axis=-1, ndims=1, dims=4, **SH), 1),
    "interleave": plain("interleave", 112, dict(axis=1, step=2), 2),
    "broadcast_like": plain("broadcast_like", 105, dict(num=2, lhs0=0, lhs1=2, rhs0=1, rhs1=3,
                                                        scratch1=NONE), 2),
    "matrix_band_part": plain("matrix_band_part", 107, dict(lower=-1, upper=2), 1),
    "coeff2neuron": plain("coeff2neuron", 100, dict(dims=4, dtype=0, **SH), 1),
    "stridecalc": plain("stridecalc", 111, dict(op_code=3, a_has_data=1, const_val=1.5,
                                                const_val2=1.5, offset1=7, a_stride0=48,
                                                a_shape0=2, a_shape1=3, a_shape2=4, a_shape3=4,
                                                b_shape0=2, b_shape1=3, b_shape2=4, b_shape3=4,
                                                if_relu=1, b_stride3=1), 2),
    "sequence_gen": plain("sequence_gen", 119, dict(), 1),
    "index_select": plain("index_select", 96, dict(dim=1, scratch1=NONE, index_num=2), 2),
    "where": plain("where", 92, dict(dims=4, scratch1=NONE), 1),
    "where_squeeze_gather": plain("where_squeeze_gather", 103, dict(
        dtype_bytes0=4, dtype_bytes1=4, mask_dtype_bytes=4, scratch1=NONE, scratch2=NONE,
        bcast_from_begin=1, input_num=3, axes0=1, axes1=2), 3),
    "yolov3": plain("yolov3", 93, dict(input_num=1, num_classes=80, num_boxes=3, keep_top_k=100,
                                       confidence_threshold=0.5, bias17=326.0,
                                       anchor_scale2=8.0, mask8=2.0, yolo_box_flag=1,
                                       scale=1.05), 1),
    "shape_op": plain("shape_op", 40, dict(binary_op=5), 2, True),
    "shape_slice": plain("shape_slice", 41, dict(begin_index0=1, end_index0=3, stride0=1, num=1,
                                                 end_mask=1, multi_in=1), 2, True),
    "shape_assign": plain("shape_assign", 43, dict(), 2, True),
    "shape_reorder": plain("shape_reorder", 44, dict(order0=3, order1=2, order2=1, order3=0), 1,
                           True),
    "shape_addn": plain("shape_addn", 59, dict(input_num=3), 3, True),
    "shape_range": plain("shape_range", 67, dict(), 3, True),
    "shape_tile": plain("shape_tile", 68, dict(tile_coeff0=2), 1, True),
    "shape_reverse": plain("shape_reverse", 69, dict(axis=0), 1, True),
    "shape_expand_ndims": plain("shape_expand_ndims", 70, dict(axis=1, ndims=2), 1, True),
    "shape_reshape": plain("shape_reshape", 72, dict(), 2, True),
    "shape_reduce": plain("shape_reduce", 73, dict(keep_dims=1, reduce_method=2, axis_num=1,
                                                   axis_list0=-1), 1, True),
    "shape_unary": plain("shape_unary", 88, dict(method=4), 1, True),
    "shape_split": plain("shape_split", 89, dict(axis=0, split_size0=1, split_size1=3,
                                                 split_num=2), 1, True),
    "shape_squeeze": plain("shape_squeeze", 90, dict(axis0=2, axis_num=1), 1, True),
    "rank": plain("rank", 91, dict(input_is_shape=1), 1, True),
    "shape_sizeslice": plain("shape_sizeslice", 99, dict(slice_mask=6), 1, True),
    "shape_select": plain("shape_select", 101, dict(s1_value=2.5, s1_is_const=1), 3, True),
    "ta_size": ((), 82, dict(), [("ta", "ta"), ("id", "tn")]),
    "ta_scatter": ((), 83, dict(writes=1, dims=3, shape0=3, shape1=2, shape2=2),
                   [("ta", "ta"), ("id", "tn"), ("io", "tv")]),
    "ta_gather": ((), 84, dict(), [("ta", "ta"), ("id", "tn"), ("io", "tg")]),
    "ta_concat": ((), 86, dict(), [("ta", "ta"), ("io", "tc")]),
}
)PY");
}

// ---- the whole stream and the check run of the older chips

class V1GlobalCheck : public V1GlobalRecord {
 protected:
  // x (net input, int8) -> ACTIVE -> a -> REDUCE -> y, one group per layer,
  // serialised into the Context and, with references, run on the chip.
  void compile_two_groups(const std::map<std::string, const void*>& inputs,
                          const std::map<std::string, const void*>& refs) {
    // 4 * 3 * 2 * 2 makes 48 int8 elements, the size of the data arrays in the tests that call
    // this. Changing the shape means changing those arrays and the expected element count.
    T("x", {4, 3, 2, 2}, DTYPE_INT8);
    T("a", {4, 3, 2, 2}, DTYPE_INT8);
    T("y", {4, 1, 1, 1}, DTYPE_INT8);
    // A braced list is evaluated from left to right, so the ACTIVE layer is created before the
    // REDUCE that reads its output. Tensor "a" crosses from one group to the other and thus keeps
    // its address in both records.
    std::vector<GraphNode*> layers = {L(QYNET_ACTIVE, {"x"}, {"a"}), L(QYNET_REDUCE, {"a"}, {"y"})};
    LgInfo g0, g1;
    g0.ids = {layers[0]->get_id()};
    g1.ids = {layers[1]->get_id()};
    sub = std::make_unique<qycompiler_subnet_tpu_ir>(
        net.get(), layers, std::vector<GraphEdge*>{T("x")}, std::vector<GraphEdge*>{T("y")});
    LgPassIR* pass = sub->get_pass_ir();
    // Fills in by hand what the layer-group pass would produce. The three vectors run in parallel,
    // one element per group, and must stay equally long.
    pass->layer_groups = {g0, g1};
    pass->time_steps = {new StagedTimeStep(), new StagedTimeStep()};
    pass->group_secs = {shape_secs(), shape_secs()};
    ctx = std::make_unique<Context>();
    // Prepares the Context for one net: each per-net vector gets one element, and the IR starts at
    // offset 0 with length 0. codegen_and_compare then adds the subnet's record, which stream_hex
    // reads back.
    ctx->m_net_names = {"net"};
    ctx->m_subnet_info_vec.resize(1);
    ctx->m_cur_subnet_num_vec.resize(1);
    ctx->m_ir_start_vec = {0};
    ctx->m_cur_net_ir_len_vec = {0};
    // The stand-in keeps as many entries of each reference table as the
    // compile hands over: one per tensor id of the graph.
    if (keep_io)
      reinterpret_cast<void (*)(int)>(QYFunc::get_func_ptr_check("stub_keep_dynamic_io"))(
          ng->get_tensor_max_id());
    // With a reference for "y" this also performs the check run on the selected chip. use_chip and
    // QYFunc::init must come before it, and so must the switch-on of the entry copies above,
    // because the stub looks at that during the call.
    sub->codegen_and_compare(inputs, refs, ctx.get());
  }
  // Off by default. A test sets it before compile_two_groups if it wants to read the input and
  // reference tables from the logged call afterwards; the function behind it exists in the stub
  // library, so QYFunc has to be initialised by then.
  bool keep_io = false;
  std::string stream_hex() {
    // Takes the newest subnet record of net 0. Its offset and length are in bytes, hence the cast
    // of the binary IR to a byte pointer before adding the offset.
    const SUBNET_INFO_T* r = ctx->m_subnet_info_vec[0].back();
    const uint8_t* base = reinterpret_cast<const uint8_t*>(ctx->get_binary_ir().data());
    return to_hex(base + r->tpu_info.ir_offset, r->tpu_info.ir_len);
  }
  // Both objects are members, so they outlive compile_two_groups and stream_hex can still read the
  // Context.
  std::unique_ptr<qycompiler_subnet_tpu_ir> sub;
  std::unique_ptr<Context> ctx;
};

// Works in two processes. The child compiles for the chip, checks the arguments of the logged run
// and leaves the stream in a file; the parent reads that file and lets the kit walk the stream.
// The child's setup order counts: chip, library, entry copies, cleared log, stub memory, and then
// the compile.
TEST_F(V1GlobalCheck, StreamWalksAndTheQY7104RunGetsOneRegionAndDataSizes) {
  static const int8_t data[48] = {};
  static const char ref[] = "y";
  // The child (this test run again) hands its stream back through a file
  // named after the parent.
  auto stream_file = [](pid_t parent) {
    // Child and parent have to build the same name: the child passes getppid() and the parent
    // getpid(), which is the same number. It also keeps test runs that share the directory apart.
    return std::string(QY_BINARY_DIR) + "/v1_global_stream." + std::to_string(parent);
  };
  QY_IN_CHILD(true, {
    use_chip("QY7104");
    QYFunc::init(QY7104);
    keep_io = true;
    StubLog::reset();
    // The stub's global memory, read back for the outputs: device blocks lie
    // some way into it, so a lazily mapped window of 1 GiB.
    void* gmem = mmap(nullptr, 1ull << 30, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(gmem, MAP_FAILED);
    StubLog::set_result(static_cast<int64_t>(reinterpret_cast<uintptr_t>(gmem)));
    testing::internal::CaptureStdout();
    compile_two_groups({{"x", data}}, {{"y", ref}});
    testing::internal::GetCapturedStdout();
    std::ofstream(stream_file(getppid())) << stream_hex() << "\n";
    int index = -1;
    for (int i = 0; i < StubLog::count(); ++i) {
      // Keeps the index of the last matching call, as later matches overwrite earlier ones. It
      // starts at -1, so the assertion after the loop fails if the run function was not called at
      // all.
      if (std::string(StubLog::at(i)->symbol) == "nodechip_dynamic_fullnet_compile_v2") index = i;
    }
    ASSERT_GE(index, 0);
    const stub_call* call = StubLog::at(index);
    EXPECT_EQ(call->args[2].bits, 1u);  // one address region
    ASSERT_EQ(call->nextra, 2);
    EXPECT_EQ(call->extra[0], ~0ull);
    int size = 0;
    const uint8_t* blob = static_cast<const uint8_t*>(reinterpret_cast<stub_call_blob_fn>(
        QYFunc::get_func_ptr_check("stub_call_blob"))(index, &size));
    ASSERT_GE(size, static_cast<int>(2 * sizeof(fw_fullnet_tensor_info_t)));
    fw_fullnet_tensor_info_t in, out;
    std::memcpy(&in, blob, sizeof(in));
    std::memcpy(&out, blob + sizeof(in), sizeof(out));
    // Version 1 describes data by its size code: 2 for 8-bit data.
    EXPECT_EQ(in.dtype, 2);
    EXPECT_EQ(out.dtype, 2);
    EXPECT_EQ(std::vector<int>(in.shape, in.shape + 4), (std::vector<int>{4, 3, 2, 2}));
    EXPECT_EQ(in.elem_num, 48);
    void* const* expected = reinterpret_cast<void* const*>(blob + 2 * sizeof(in));
    EXPECT_EQ(expected[id("y")], ref);
  });
  // If the child stopped before writing its stream, the file is absent and the string stays empty.
  // The file is removed before the assertion, so a failing test leaves nothing behind either.
  std::string hex;
  std::getline(std::ifstream(stream_file(getpid())), hex);
  std::remove(stream_file(getpid()).c_str());
  ASSERT_FALSE(hex.empty());
  const std::string dir = make_temp_dir();
  std::ofstream(dir + "/stream.txt") << hex << "\n";
  // The walk takes one pair of layer type and entry forms per group: 35 reads a net input and
  // writes a full entry, and 30 does the reverse. It is given one net input and one net output.
  std::ofstream(dir + "/walk.py") << R"PY(
import sys
sys.path.insert(0, sys.argv[1])
import dynamic_ir_kit as kit
data = bytes.fromhex(open("stream.txt").read().strip())
seen = kit.walk_v1(data, 1, 1, [(35, ["io", "full"], None), (30, ["full", "io"], None)], True)
open("results.txt", "w").write("OK %s\n" % seen)
)PY";
  // The script opens its files by relative name, so the command changes into the temporary
  // directory first. The tests directory is passed as the argument from which the kit is imported.
  // Both output streams go into kit.log, which is shown if the walk fails.
  const std::string cmd = "cd '" + dir + "' && " + QY_TEST_PYTHON + " walk.py '" +
                          QY_TEST_SOURCE_DIR + "/tests' > kit.log 2>&1";
  if (system(cmd.c_str()) != 0) {
    std::stringstream log;
    log << std::ifstream(dir + "/kit.log").rdbuf();
    FAIL() << "the walk failed:\n" << log.str() << "stream " << hex;
  }
  std::ifstream r(dir + "/results.txt");
  std::string line;
  std::getline(r, line);
  // The two numbers are the layer types in stream order, ACTIVE before REDUCE. The script writes
  // this line after the walk returns, so a walk that raises an exception leads to the failure
  // branch above instead.
  EXPECT_EQ(line, "OK [35, 30]");
}

// A net of the flat builders compiled for the QY7104 over its stand-in: the
// model file's dynamic subnet, decoded with flatc, walks to its last byte.
TEST(V1GlobalModel, FlatBuilderNetOfSingleLayerGroupsWalksInTheModelFile) {
  // The model file is decoded by an external program, so a machine without it skips the test
  // instead of failing it. The check comes first, before the child spends time on a compile.
  if (access("/usr/bin/flatc", X_OK) != 0) GTEST_SKIP() << "flatc is not installed";
  // Three layers in a row, x to r to s to y, over 1 * 4 * 4 * 4 = 64 floats. The memory size of
  // 0x20000000, 512 MiB, is put into the environment before the compiler handle is created. The
  // output directory is named after the parent so that the parent can find it once the child has
  // ended.
  QY_IN_CHILD(true, {
    setenv("CMODEL_GLOBAL_MEM_SIZE", "0x20000000", 1);
    testing::internal::CaptureStdout();
    void* h = create_qycompiler_dir("QY7104", model_out_dir("v1_global_model", getppid()).c_str());
    const int s[4] = {1, 4, 4, 4};
    add_input(h, "x");
    add_relu_layer(h, s, 4, "x", s, 4, "r", 0.f, 0.f);
    add_softmax_layer(h, s, 4, "r", s, 4, "s", 16, 1, 4);
    add_cumsum_layer(h, s, 4, "s", 1, s, 4, "y");
    std::vector<float> x(64, 1.f), y(64, 1.f);
    const char* in_names[1] = {"x"};
    float* in_data[1] = {x.data()};
    const char* out_names[1] = {"y"};
    float* out_data[1] = {y.data()};
    compile_ir_with_result_check(h, in_names, in_data, 1, out_names, out_data, 1, "v1net");
    finish_qycompiler(h);
    testing::internal::GetCapturedStdout();
  });
  // The script checks each group's type and entry forms while walking. The tensors r and s lie
  // between groups and are "full"; x and y are net tensors. Its output and exit status come back
  // as a pair for the two checks below.
  const auto walked = walk_model_file(model_out_dir("v1_global_model", getpid()), R"PY(
import sys
kit_dir, flatc, schema, model = sys.argv[1:5]
sys.path.insert(0, kit_dir)
import dynamic_ir_kit as kit
for sub, stream in kit.dynamic_subnets(model, flatc, schema):
    ins, outs = len(sub.get("input_tensor", [])), len(sub.get("output_tensor", []))
    # The ReLU as a PReLU record, the softmax, and the cumulative sum whose
    # one-byte block leaves the stream off the word grid; the tensors between
    # them keep their addresses.
    seen = kit.walk_v1(stream, ins, outs, [(11, ["io", "full"], None),
                                           (19, ["full", "full"], None),
                                           (58, ["full", "io"], None)], True)
    print("OK", ins, outs, seen)
)PY");
  EXPECT_EQ(walked.first, 0) << walked.second;
  // The whole output is compared, so it also proves that the model holds exactly one dynamic
  // subnet: a second one would print another line. The numbers are one input, one output and the
  // types of PReLU, softmax and cumsum.
  EXPECT_EQ(walked.second, "OK 1 1 [11, 19, 58]\n");
}

// The same two groups on a chip whose binding has no dynamic run. The reference for "y" matters,
// since it is what asks for the check run. The process has to end with status 255 and the given
// message; keep_io stays off because no table is read afterwards.
TEST_F(V1GlobalCheck, QY5180RunStopsInTheBinding) {
  static const int8_t data[48] = {};
  static const char ref[] = "y";
  QY_CHILD_DIES(true, 255, "ASSERT info: Not supported for ARCH=2", {
    use_chip("QY5180");
    QYFunc::init(QY5180);
    compile_two_groups({{"x", data}}, {{"y", ref}});
  });
}

// ---- refusals and the framing's limits: one line and status -1 each

TEST(V1GlobalFraming, ExtraBlockLengthAndUnknownEntryType) {
  ir_layer_info r;
  // The longest extra block the header can describe: 2^24 - 1 bytes, as the length has 24 bits. A
  // null source means there is nothing to copy, and the test writes its marker through the
  // returned pointer instead.
  r.set_extra_buffer((1u << 24) - 1, 3, nullptr)[0] = 0x7F;
  std::vector<uint8_t> buf((1u << 24) + 16);
  uint8_t* end = static_cast<uint8_t*>(static_common_glb_irbuf_write(buf.data(), &r, nullptr, 0));
  // Four bytes of header plus 2^24 - 1 bytes of data give 2^24 + 3. The record has no tensors, so
  // nothing else adds to the length, and the buffer of 2^24 + 16 bytes has room for it.
  ASSERT_EQ(end - buf.data(), (1 << 24) + 3);
  uint32_t word;
  std::memcpy(&word, buf.data(), 4);
  // The header word holds the second argument, 3, in its top byte and the length 0xFFFFFF in the
  // lower three: 3 << 24 | 0xFFFFFF. The marker follows directly at byte 4.
  EXPECT_EQ(word, 0x03FFFFFFu);
  EXPECT_EQ(buf[4], 0x7F);
  // A copy shares the buffer, which outlives the written original.
  ir_layer_info copy = r;
  r = ir_layer_info();
  EXPECT_EQ(copy.extra_buffer.get()[0], 0x7F);

  // One byte more and the length would need bit 24, which belongs to the top byte of the header
  // word. The writer has to stop instead of mixing the two. GoogleTest runs the statement in a
  // child process, so the parent goes on with `buf` unchanged.
  EXPECT_EXIT(
      [&] {
        ir_layer_info big;
        big.set_extra_buffer(1u << 24, 0, nullptr);
        static_common_glb_irbuf_write(buf.data(), &big, nullptr, 0);
      }(),
      ::testing::ExitedWithCode(255),
      "\\(ir_layer_info->extra_len>>24\\) == 0[^\n]*\n[^\n]*ASSERT info: none\\.");
  EXPECT_EXIT(
      [&] {
        ir_layer_info odd;
        odd.tensors.resize(1);
        // A single entry with a type number the writer does not know. The message has to name that
        // number, so that the cause can be found from the log alone.
        odd.tensors[0].ir_tensor_type = 7;
        static_common_glb_irbuf_write(buf.data(), &odd, nullptr, 0);
      }(),
      ::testing::ExitedWithCode(255), "UNKNOWN IR_TENSOR_TYPE=7");
}

// Adds nothing to the record fixture. The separate name puts the refusals into a suite of their
// own, which can be selected by a test filter.
class V1GlobalRefusal : public V1GlobalRecord {};

TEST_F(V1GlobalRefusal, WriterThatDisagreesWithItsBuilder) {
  T("x", {2, 5});
  T("y", {2, 1});
  GraphNode* reduce = L(QYNET_REDUCE, {"x"}, {"y"});
  // Chosen outside the exit test: the child process inherits the chip along with the graph built
  // above.
  use_chip("QY7104");
  EXPECT_EXIT(
      [&] {
        // Repeats the steps of write_single by hand, because the built layer record has to be
        // altered between building and writing, and write_single offers no place for that.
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
        // The 64 spare bytes leave room for the added entry. The writer can then finish the record
        // and compare its length with the builder's count, and it is this comparison that ends the
        // process.
        std::vector<uint8_t> buf(ir.fw_ir_length + 64);
        ir.write_ir_to_buffer(buf.data(), {}, {}, 0, 0);
      }(),
      ::testing::ExitedWithCode(255),
      "write ir buff size is not same with fw_ir_length, fw glb layer type is 30: the record of "
      "layer_id=[0-9]+ holds [0-9]+ bytes where its builder counted [0-9]+ \\([0-9]+ tensor "
      "entries\\); this form of the layer has no dynamic-run record: compile the net statically");
}

TEST_F(V1GlobalRefusal, LayersWithoutAVersion1Record) {
  // One row is one form of a layer that has to be refused. `make` builds it in the shared graph,
  // and `line` is a regular expression, not plain text, so brackets in it need escaping. `what`
  // appears only if the check fails.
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
         // The name is given because the refusal starts with it: a user has to find the layer in
         // the net. The split and one-input rows set no name, and their expected lines are
         // assertion texts without one.
         g->add_layer_name(l->get_id(), "fc8");
         return l;
       },
       "fc8: FC with 8-bit input, float32 output and bias has no version-1 record"},
      {"eltwise of nine inputs",
       [&] {
         std::vector<std::string> ins;
         // Nine inputs, e0 to e8, are one more than the record's limit of 8. They are not declared
         // first; L creates them.
         for (int k = 0; k < 9; ++k) ins.push_back("e" + std::to_string(k));
         GraphNode* l = L(QYNET_ELTWISE, ins, {"ey"});
         g->add_layer_name(l->get_id(), "sum9");
         return l;
       },
       "sum9: eltwise with 9 inputs has no version-1 record, at most 8"},
      {"split_tf of 8",
       [&] {
         GraphNode* l = L(QYNET_SPLIT_TF, {"s8"}, {"s8y"});
         // 8 is already too many: the assertion wants split_num below the maximum of 8, so 7 is
         // the largest number that passes. The count alone triggers the refusal, although the
         // layer has a single output here.
         l->param.layer_param_u.split_tf_layer_param.split_num = 8;
         return l;
       },
       "split_num<MAX_SPLIT_OUTPUT_NUM[^\n]*\n[^\n]*ASSERT info: split_num=8 must not be "
       "greater than max_output_num=8"},
      {"multi-masked-select of 9 data inputs",
       [&] {
         std::vector<std::string> ins;
         // Ten inputs are nine data tensors and the mask, which agrees with multi_num = 9 below.
         // The message counts the data inputs only.
         for (int k = 0; k < 10; ++k) ins.push_back("mm" + std::to_string(k));
         GraphNode* l = L(QYNET_MULTI_MASKED_SELECT, ins, {"mmy"});
         l->param.layer_param_u.multi_masked_select_param.multi_num = 9;
         g->add_layer_name(l->get_id(), "msel");
         return l;
       },
       "msel: 9 multi-masked-select data inputs do not fit the version-1 record, at most 8"},
      {"where-squeeze-gather of 10 inputs",
       [&] {
         std::vector<std::string> ins;
         // Here the message counts the inputs including the last one, so the limit reads 9 and ten
         // are refused, while the masked select above states its limit of 8 without the mask.
         for (int k = 0; k < 10; ++k) ins.push_back("wg" + std::to_string(k));
         GraphNode* l = L(QYNET_WHERE_SQUEEZE_GATHER, ins, {"wgy"});
         g->add_layer_name(l->get_id(), "wsg");
         return l;
       },
       "wsg: 10 where-squeeze-gather inputs do not fit the version-1 record, at most 9"},
      {"reshape to 9 dims",
       [&] {
         GraphNode* l = L(QYNET_RESHAPE, {"r9"}, {"r9y"});
         // Only the number of dimensions is set. The refusal depends on this count and not on the
         // shape values, which stay untouched.
         l->param.layer_param_u.reshape_param.new_shape_size = 9;
         g->add_layer_name(l->get_id(), "rs9");
         return l;
       },
       "rs9: 9 reshape dims do not fit the version-1 record, at most 8"},
      {"eltwise binary of one input", [&] { return L(QYNET_ELTWISE_BINARY, {"b0"}, {"by"}); },
       "in_tensors.size\\(\\) == 2[^\n]*\n[^\n]*ASSERT info: in_tensors.size\\(\\):1 "
       "should be 2"},
  };
  for (const Case& c : table) {
    // The layer is created in the parent process and only the write runs in the child that
    // GoogleTest starts. The graph therefore grows from row to row, which does no harm, because
    // write_single groups just the layer it is given. Tensor names must still differ between rows.
    GraphNode* layer = c.make();
    EXPECT_EXIT(write_single(layer, "QY7102"), ::testing::ExitedWithCode(255), c.line) << c.what;
  }
}

}  // namespace
}  // namespace qytest
