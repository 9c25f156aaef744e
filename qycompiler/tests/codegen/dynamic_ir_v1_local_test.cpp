// Version-1 local layer records of the QY7102 and the QY7104: each layer is
// put into a two-layer group (loads; the layer; a pooling reader and a store
// of its output; the store of the pooled result) with a hand-built time-step
// table, the group is built and written, and the stream kit walks the group
// and packs the layer's record from the record layouts, one Python run per
// table. Then the length check and the refused layer type.
// The readable dumps of the cases are compared with the checked-in files of
// tests/data/ir_dump; QY_REGENERATE_IR_DUMPS=1 rewrites them after a
// deliberate change of the dump (review the diff before committing).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "backend_test_util.h"
#include "dynamic_ir_fixture.h"
#include "dynamic_ir_stream.h"
#include "fw_layer_types.h"
#include "interface/qycompiler_if.h"
#include "ir_gen/qycompiler_net_ir.h"
#include "optimizer/layer_group/qycompiler_lg_pass.h"
#include "qyfunc/qytpu_arch_info.h"
#include "test_util.h"

namespace qytest {
namespace {

// cases.txt: "t name id offset sign channels address store_mode tensor_type
// data_type" lines, "eu
// chip lanes" lines, then "case name chip data_hex tail tail ...". expect.py
// defines EXPECT[name] = (data size, input, output, fw type, block fields,
// tail words or a function of the lane count giving them; a tuple in place of
// the data size gives the QY7104's three words); tails are the
// records' byte counts after their N word, in stream order.
const char* kLocalScript = R"PY(
import sys

sys.path.insert(0, sys.argv[1])
import dynamic_ir_kit as kit

tensors = {}
cases = []
lanes = {}
for line in open("cases.txt"):
    f = line.split()
    if f[0] == "t":
        tensors[f[1]] = tuple(int(v) for v in f[2:])
    elif f[0] == "eu":
        lanes[f[1]] = int(f[2])
    elif f[0] == "case":
        cases.append((f[1], f[2], bytes.fromhex(f[3]), [int(v) for v in f[4:]]))

T = lambda n: tensors[n][0]
O = lambda n: tensors[n][1]
S = lambda n: tensors[n][2]
C = lambda n: tensors[n][3]
A = lambda n: tensors[n][4]
M = lambda n: tensors[n][5]
TT = lambda n: tensors[n][6]
DT = lambda n: tensors[n][7]
ids = lambda a, b: kit.ids_word(T(a), T(b))
exec(open("expect.py").read())

out = open("results.txt", "w")
for name, chip, data, tails in cases:
    try:
        qy7104 = chip == "QY7104"
        ds, a, b, fw, fields, tail = EXPECT[name]
        words = ds if isinstance(ds, tuple) else (ds, M(a), M(b))
        if callable(tail):
            tail = tail(lanes[chip])
        (count,) = kit.struct.unpack_from("<I", data, 0)
        end, head, ins, outs, steps = kit.walk_v1_local_group(data, 4, qy7104, tails)
        assert count == 1 and end == len(data), "stream of %d bytes ends at %d" % (len(data), end)
        assert head["steps"] == 4 and [len(s[0]) for s in steps] == [0, 1, 1, 0], head
        # a pipelined group runs its layers in stage 1, behind the loads
        assert (head["stages"] == 3) == name.endswith("_piped"), head
        stage = 1 if head["stages"] > 1 else None
        want = kit.pack_v1_loc_record(fw, kit.pack_v1_loc_block(fw, **fields), tail, qy7104,
                                      *words, stage=stage)
        got = steps[1][0][0]
        assert got == want, "got %s want %s" % (got.hex(), want.hex())
        out.write("OK %s %s\n" % (name, chip))
    except Exception as e:
        out.write("FAIL %s %s: %r\n" % (name, chip, e))
out.close()
)PY";

// Fixture that turns one layer into a small local group and gathers the results as text. A test
// declares tensors with B and layers with L, fills parameters through P, sets the mode members
// such as stages or group_type, and calls add_case for a named case. run_kit comes last, since it
// flushes what the cases gathered. The mode members keep their value from one case to the next, so
// a test that sets one must reset it before a case that should not have it.
class V1LocalRecord : public DynamicIrTest {
 protected:
  // A tensor with a local buffer at `offset` from `start` to `end`.
  GraphEdge* B(const std::string& name, std::initializer_list<int> shape, int offset,
               DATA_TYPE_T dtype = DTYPE_FP32, TENSOR_TYPE_T type = QYNET_NEURON) {
    // The tensor itself comes from T of the base fixture; B additionally records the local offset
    // under the tensor's name. build looks offsets up with at(), so an input or output declared
    // with T alone makes build throw instead of getting a default offset. run_kit lists the
    // tensors found in this map, which is why the expectations can refer to them by name.
    GraphEdge* t = T(name, shape, dtype, type);
    offsets[name] = offset;
    return t;
  }
  // Hands out a reference into the node, so an assignment through it changes the graph layer at
  // once. Parameters have to be set before the add_case or build call that should see them.
  layer_param& P(GraphNode* l) { return l->param; }

  // The group {layer, pool of its output}; writes the stream on `chip`.
  std::vector<uint8_t> build(GraphNode* layer, const char* chip, std::vector<uint32_t>* tails,
                             int work = -1, const std::string& concat_out = "") {
    // The chip is chosen before anything is built, because both the record layout and the length
    // check further down depend on the current architecture.
    use_chip(chip);
    const int out = layer->get_output_tensors()[0]->get_id();
    const std::string out_name = layer->get_output_tensors()[0]->name;
    const std::string z = "z_" + out_name;
    // add_case builds the same layer once per chip, and conv_bias is built several times more. The
    // reader and its output z are therefore created on the first build and found again through
    // sinks afterwards. A second pooling layer on the same output would add a reader and change
    // the consumer count that the expectations give as 2.
    if (g->get_tensor_by_name(z) == nullptr) {
      B(z, {1, 4, 4, 4}, 0x7000);
      GraphNode* pool = L(QYNET_POOL, {out_name}, {z});
      P(pool).layer_param_u.pool_param.kh = P(pool).layer_param_u.pool_param.kw = 2;
      sinks[layer->get_id()] = pool;
    }
    GraphNode* pool = sinks[layer->get_id()];
    // The table goes straight into the owning vector, so the raw pointer used below stays valid
    // after build returns and until the fixture is destroyed.
    StagedTimeStep* ts = new StagedTimeStep();
    tables.emplace_back(ts);
    std::vector<std::pair<int, ld_st_type>> loads;
    for (GraphEdge* in : layer->get_input_tensors()) {
      // A held tensor gets no load in step 0 but still gets its buffer on the next line, because
      // the record needs its local offset either way. With inputs gx and gg and gg held, step 0
      // loads gx alone while both offsets reach the record.
      if (held.count(in->name) == 0) loads.push_back({in->get_id(), TIMESTEP_LOAD});
      ts->buffer(in->get_id(), 0, 1, offsets.at(in->name));
    }
    // The four calls append steps 0 to 3 in order, and the buffer lifetimes below count on that
    // numbering. Step 1 holds the tested layer alone, so its record is found at
    // layer_infos[0][1][0]. The script checks the same shape as 0, 1, 1, 0 layers per step.
    ts->add_tpu0_gdma0_ts_field({}, loads);
    ts->add_tpu0_gdma0_ts_field({layer->get_id()}, {});
    // The pooling layer and the store both consume the output in this step. One reader plus one
    // store gives the consumer count 2 that closes most expected tails.
    ts->add_tpu0_gdma0_ts_field({pool->get_id()}, {{out, TIMESTEP_STORE}});
    ts->add_tpu0_gdma0_ts_field({}, {{id(z), TIMESTEP_STORE}});
    // Stages are set for the moves: loads in 0, the store of the layer's output in 1, the store of
    // the pooled result in 2. The table stays unstaged when stages is 1, and the script then
    // expects records without a header word.
    if (stages > 1) {
      ts->set_stage_num(stages);
      for (const auto& m : loads) ts->set_tensor_swpipl_stage(m, 0);
      ts->set_tensor_swpipl_stage({out, TIMESTEP_STORE}, 1);
      ts->set_tensor_swpipl_stage({id(z), TIMESTEP_STORE}, 2);
    }
    // With a concat output named, the buffer of steps 1 to 2 belongs to the concat tensor instead
    // of the layer's own output. In conv_concat the layer produces ky, but the buffer entered is
    // that of kcat at 0x1800, and the record must carry that offset and that id.
    const int stored = concat_out.empty() ? out : id(concat_out);
    const std::vector<GraphEdge*>& outs = layer->get_output_tensors();
    // Starts at 1 because the first output is covered by the stored tensor below. Further outputs
    // live through the same steps but are neither read nor stored, so their consumer count is 0,
    // as for kz of the two-output case.
    for (size_t k = 1; k < outs.size(); ++k) {
      ts->buffer(outs[k]->get_id(), 1, 2, offsets.at(outs[k]->name));
    }
    ts->buffer(stored, 1, 2, offsets.at(concat_out.empty() ? out_name : concat_out));
    ts->buffer(id(z), 2, 3, offsets.at(z));
    // A negative work offset means that the table holds no work buffer for the layer. Offset 0
    // would count as a real buffer, so -1 is the value to pass for none. The entry is keyed by the
    // layer's id, unlike the tensor buffers above.
    if (work >= 0) {
      ts->get_lmem_buffer()[mem_buffer_key{1, layer->get_id(), 1}] =
          mem_buffer_value{1, work, 0x100};
    }
    // Marks the layer's output as written directly into the concat's buffer. The concat layer is
    // found as the source of concat_out and is not a member of the group, so it must exist in the
    // graph although it gets no record here.
    if (!concat_out.empty()) {
      ts->set_st_by_localconcatway_flag(
          out, g->get_tensor_by_name(concat_out)->get_src_layer()->get_id());
    }
    // The opposite direction: here the tested layer is itself the concat, and one of its inputs is
    // flagged as already placed in its output.
    if (!local_concat_input.empty()) {
      ts->set_st_by_localconcatway_flag(id(local_concat_input), layer->get_id());
    }
    if (double_buffered >= 0) ts->set_use_double_buffer_flag(double_buffered, layer->get_id());
    // L2 entries are added to each build for as long as the map holds them, and they are looked up
    // by tensor name. A name put there must therefore exist in the graph for later cases too.
    for (const auto& kv : l2) {
      ts->get_l2mem_buffer()[mem_buffer_key{0, id(kv.first), 0}] =
          mem_buffer_value{2, kv.second, 0x100};
    }
    // A fresh object per build keeps records of an earlier chip or case out of the stream. It
    // stays in the member after the call, so that dump and the tests can read or alter the records
    // of the last group built.
    ir = std::make_unique<qycompiler_net_ir>();
    ir->set_graph(ng);
    LgInfo group;
    group.ids = {layer->get_id(), pool->get_id()};
    group.type = group_type;
    ir->groups = {group};
    ir->group_num = 1;
    // The length starts at 4 for the group count word at the head of the stream, and the builders
    // add their own bytes to it. The script reads that word at offset 0 and starts walking the
    // group at offset 4.
    ir->fw_ir_length = 4;
    // The crop shape block is recorded before the group's steps, and its count word is part of the
    // length checked below.
    ir->generate_crop_layer_shape_tensor_record(ng, group.ids);
    ir->generate_group_time_step_ir(ng, group, ts, 1, 1,
                                    {{layer->get_id(), 0}, {pool->get_id(), 0}}, 0);
    // Four spare bytes follow the counted length, and the buffer is filled with 0xEE instead of
    // zero. A byte that the serialiser leaves unwritten then shows up in the comparison instead of
    // passing for a zero field.
    std::vector<uint8_t> buf(ir->fw_ir_length + 4, 0xEE);
    const uint32_t n = ir->write_ir_to_buffer(buf.data(), {}, {}, 0, 0);
    // The builder's count bounds the stream, as the serialiser requires.
    EXPECT_LE(n, ir->fw_ir_length);
    // It is exact but for the crop block's count word, counted on every chip
    // and written on the QY7104 only.
    EXPECT_EQ(ir->fw_ir_length, n + (TPUInfo::current().get_qytpu_arch() == QY7104 ? 0u : 4u));
    // Cuts off the spare bytes, because the script demands that the walk ends exactly at the end
    // of the data.
    buf.resize(n);
    if (tails != nullptr) {
      tails->clear();
      // Collects the byte counts in step order and, within a step, in record order, which is the
      // order the walker consumes them in. For these groups that gives two numbers, first the
      // tested layer's and then the pooling reader's.
      for (const auto& step : ir->layer_infos[0]) {
        for (const ir_layer_info& r : step) tails->push_back(r.param_len);
      }
    }
    return buf;
  }
  void add_case(const std::string& name, GraphNode* layer, int work = -1,
                const std::string& concat_out = "") {
    // Both chips run from one graph, so a case counts twice. The results are told apart by the
    // chip name in the case line, while the expectation is shared by case name.
    for (const char* chip : {"QY7102", "QY7104"}) {
      std::vector<uint32_t> tails;
      const std::vector<uint8_t> s = build(layer, chip, &tails, work, concat_out);
      cases << "case " << name << " " << chip << " " << to_hex(s.data(), s.size());
      for (uint32_t t : tails) cases << " " << t;
      // The lane count is read after build has made this chip current. The line is repeated for
      // each case, and the script simply overwrites its entry for the chip with the same number.
      cases << "\n"
            << "eu " << chip << " " << TPUInfo::current().get_eu_num(DTYPE_FP32) << "\n";
      dumps << "== " << name << " " << chip << "\n" << dump();
      ++count;
    }
  }
  void run_kit(const std::string& expect) {
    // The tensor lines are written after the case lines. The script reads the whole file before it
    // evaluates expect.py, so their order does not matter. Signs, addresses and store modes are
    // taken as they stand at this point, after the last build, which means a test must not change
    // them between its cases.
    for (const auto& kv : offsets) {
      GraphEdge* t = g->get_tensor_by_name(kv.first);
      cases << "t " << kv.first << " " << t->get_id() << " " << kv.second << " "
            << ng->get_tensor_sign(t->get_id()) << " " << ng->get_tensor_channels(t->get_id())
            << " " << t->param.global_mem.address << " "
            << static_cast<int>(ng->get_tensor_global_store_mode(t->get_id())) << " "
            << static_cast<int>(ng->get_tensor_type(t->get_id())) << " "
            << static_cast<int>(ng->get_tensor_data_type(t->get_id())) << "\n";
    }
    // count tells the helper how many results to expect, two for each add_case. An expectation
    // that fails to match or is missing from EXPECT is reported per case by the script and does
    // not end the other cases.
    run_kit_script(kLocalScript, cases.str(), expect, count);
    // The dumps of the whole test are compared as one text under the test's own name, so renaming
    // a test, reordering its cases or adding one changes what the checked-in file must hold.
    expect_dump_file(::testing::UnitTest::GetInstance()->current_test_info()->name(),
                     dumps.str());
  }

  // The readable dump of the last group built.
  std::string dump() { return readable_dump(*ir); }

  // Local offset by tensor name. In build, at() throws for a name that is missing here.
  std::map<std::string, int> offsets;
  std::set<std::string> held;     // in local memory before the group: no load
  std::map<std::string, int> l2;  // L2 buffers, held through the group
  // Pooling reader by the id of the layer it follows, filled on the first build of that layer.
  std::map<int, GraphNode*> sinks;
  // Owns the time-step tables of the builds. Being declared before ir, it is destroyed after it.
  std::vector<std::unique_ptr<NetTimeStep>> tables;
  std::unique_ptr<qycompiler_net_ir> ir;
  // Tensor id of the double-buffered weight, or -1 when there is none.
  int double_buffered = -1;
  group_type_t group_type = GROUP_NORMAL;
  int stages = 1;                  // software-pipeline stages of the group
  std::string local_concat_input;  // stored straight into the layer's output
  std::ostringstream cases;
  std::ostringstream dumps;  // the readable dump of every case, in order
  int count = 0;
};

// Convolution, pooling and normalisation records; every output is read by
// the pooling layer and stored, so its count in the group is 2.
TEST_F(V1LocalRecord, ConvPoolNormRecordsMatchTheKit) {
  // conv with bias, no batch norm, scale or work buffer: N 120 + 144 bytes.
  B("cx", {1, 4, 8, 8}, 0x100);
  // The weight is 8 x 4 x 3 x 3 for 4 input and 8 output channels. The record packs the two
  // channel counts in one word, 4 in the high half and 8 in the low half, which is 0x40008.
  B("cw", {8, 4, 3, 3}, 0x200, DTYPE_FP32, QYNET_COEFF);
  B("cb", {8}, 0x300, DTYPE_FP32, QYNET_COEFF);
  B("cy", {1, 8, 8, 8}, 0x400);
  GraphNode* conv = L(QYNET_CONV, {"cx", "cw", "cb"}, {"cy"});
  conv_layer_param& cp = P(conv).layer_param_u.conv_param;
  // The geometry uses different numbers wherever it can, with pads 1, 2, 3 and 4, kernel 3 x 2 and
  // stride 2 x 1. Two fields written in swapped order therefore fail the byte comparison instead
  // of cancelling out.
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
  // The values 3 here and 4 for if_mulshift are deliberately not 1: the expected record holds 1
  // for both, so the builder has to reduce them to a flag. The pooling record differs, as its
  // if_relu of 2 is expected unchanged.
  P(conv).if_relu = 3;
  P(conv).relu_upper_limit = 6.0f;
  P(conv).if_mulshift = 4;
  P(conv).mul_val = 7;
  P(conv).rshift_num = 9;
  {
    std::vector<uint32_t> tails;
    for (const char* chip : {"QY7102", "QY7104"}) {
      const std::vector<uint8_t> s = build(conv, chip, &tails);
      ASSERT_FALSE(tails.empty());
      // The 144 bytes are the 120-byte block plus six tail words of four bytes: the ids word, the
      // offsets of input, weight, bias and output, and the consumer count. Entry 0 is the
      // convolution, since step 0 has no layer; entry 1 would be the pooling reader.
      EXPECT_EQ(tails[0], 144u) << chip;
      EXPECT_EQ(ir->layer_infos[0][1][0].fw_layer_type, 0u);
    }
  }
  add_case("conv_bias", conv);
  // the same group software-pipelined: every record gets its header word
  stages = 3;
  // The script takes the suffix _piped as the sign that the group has three stages, so the name
  // has to end that way. The block and tail are those of conv_bias; the stage word, here 1, is
  // what the expected record gains.
  add_case("conv_bias_piped", conv);
  // Back to an unstaged group, or the cases below would be built with three stages and fail the
  // script's check on their names.
  stages = 1;

  // conv stored into a local concat, batch norm, scale without scale bias,
  // double-buffered weight and a work buffer.
  B("kx", {1, 4, 8, 8}, 0x1100);
  // Weight dimension 3 is 1 here, and the tail's work word depends on it: that 1 is rounded up to
  // four times the lane count and added to the work offset 0x2000. With 16 lanes, for example, the
  // word would be 0x2000 + 64 = 0x2040. The expectation is a function of the lane count for this
  // reason.
  B("kw", {6, 4, 1, 1}, 0x1200, DTYPE_FP32, QYNET_COEFF);
  B("km", {6}, 0x1300, DTYPE_FP32, QYNET_COEFF);
  B("kv", {6}, 0x1400, DTYPE_FP32, QYNET_COEFF);
  B("ks", {6}, 0x1500, DTYPE_FP32, QYNET_COEFF);
  B("ky", {1, 6, 8, 8}, 0x1600);
  B("kpre", {1, 3, 8, 8}, 0x1700);
  // The concat puts ky behind the 3 channels of kpre, so the record must show a channel offset of
  // 3 and a total of 3 + 6 = 9 channels.
  B("kcat", {1, 9, 8, 8}, 0x1800);
  GraphNode* kconv = L(QYNET_CONV, {"kx", "kw", "km", "kv", "ks"}, {"ky"});
  // This layer is in the graph but not in the group. It serves to give kcat a source layer, which
  // build needs for the local concat flag.
  L(QYNET_CONCAT, {"kpre", "ky"}, {"kcat"});
  P(kconv).layer_param_u.conv_param.groups = 1;
  P(kconv).layer_param_u.conv_param.kh = P(kconv).layer_param_u.conv_param.kw = 1;
  // Batch norm brings two inputs and the scale a third, so the tail lists five input offsets. No
  // scale bias follows ks.
  P(kconv).if_batchnorm = 1;
  P(kconv).if_scale = 1;
  P(kconv).imm_buffer_flag = 1;
  // Set for the one case below and cleared right after it. The flag is recorded for this weight
  // and this layer, and the block must then carry weight_dbuf 1.
  double_buffered = id("kw");
  add_case("conv_concat", kconv, 0x2000, "kcat");
  double_buffered = -1;

  B("px", {1, 4, 8, 8}, 0x2100);
  B("py", {1, 4, 4, 4}, 0x2200);
  GraphNode* pool = L(QYNET_POOL, {"px"}, {"py"});
  pool_layer_param& pp = P(pool).layer_param_u.pool_param;
  // Kernel 2 x 3 goes into one packed word, 0x20003. The unset pads stay out of the expectation,
  // while pad_h turns up as the upper pad and pad_w_after as the right pad.
  pp.kh = 2;
  pp.kw = 3;
  pp.pad_h = 1;
  pp.pad_w_after = 2;
  pp.stride_h = pp.stride_w = 2;
  pp.dh = pp.dw = 7;  // not carried
  // The 5 and the 3 on the next line are expected as 1, as for the convolution flags.
  pp.is_avg_pool = 5;
  pp.is_global_pool = 3;
  pp.out_ceil_mode = 1;
  P(pool).if_relu = 2;
  add_case("pool_global", pool);

  B("tx", {1, 4, 8, 8}, 0x2300);
  B("ty", {1, 4, 4, 4}, 0x2400);
  GraphNode* pooltf = L(QYNET_POOLTF, {"tx"}, {"ty"});
  pooltf_layer_param& tp = P(pooltf).layer_param_u.pooltf_param;
  tp.kh = 3;
  // A width of 300 does not fit in one byte. This record has separate fields for height and width
  // instead of the packed word of the plain pooling, and the width must arrive whole.
  tp.kw = 300;
  tp.up_pad_h = 1;
  tp.right_pad_w = 2;
  tp.stride_h = 2;
  tp.stride_w = 1;
  tp.is_avg_pool = 1;
  // The limit is carried although if_relu is not set on this layer.
  P(pooltf).relu_upper_limit = 1.5f;
  add_case("pooltf", pooltf);

  B("vx", {1, 4, 8, 8}, 0x2500);
  B("vy", {1, 4, 4, 4}, 0x2600);
  GraphNode* pool3d = L(QYNET_POOL3D, {"vx"}, {"vy"});
  pool3d_layer_param& vp = P(pool3d).layer_param_u.pool3d_param;
  vp.kt = 1;
  vp.kh = vp.kw = 2;
  vp.stride_h = vp.stride_w = 2;
  vp.stride_t = 1;
  vp.is_avg_pool = 1;
  // For this type the work offset goes into the block, not the tail, which holds just the id and
  // offset of input and output and the consumer count. The two ids also take a word each here
  // instead of sharing one.
  P(pool3d).imm_buffer_flag = 1;
  add_case("pool3d_work", pool3d, 0x2700);

  B("dx", {1, 4, 8, 8}, 0x2800);
  B("dw", {4, 4, 3, 3}, 0x2900, DTYPE_FP32, QYNET_COEFF);
  B("db", {4}, 0x2A00, DTYPE_FP32, QYNET_COEFF);
  B("dy", {1, 4, 16, 16}, 0x2B00);
  GraphNode* conv3d = L(QYNET_CONV3D, {"dx", "dw", "db"}, {"dy"});
  conv3d_layer_param& dp = P(conv3d).layer_param_u.conv3d_param;
  dp.groups = 1;
  dp.kt = 1;
  dp.kh = dp.kw = 3;
  // Method, scale axis count and shift are given separate values so that a mix-up between
  // neighbouring fields shows. No work buffer is given, and none appears in the expected record.
  dp.method = 2;
  dp.scale_axis_num = 4;
  dp.rshift_num = 6;
  add_case("conv3d_bias", conv3d);

  B("ex", {1, 4, 8, 8}, 0x2C00);
  B("ew", {4, 4, 2, 2}, 0x2D00, DTYPE_FP32, QYNET_COEFF);
  B("eb", {4}, 0x2E00, DTYPE_FP32, QYNET_COEFF);
  B("ey", {1, 4, 16, 16}, 0x2F00);
  GraphNode* deconv = L(QYNET_DECONV, {"ex", "ew", "eb"}, {"ey"});
  deconv_layer_param& ep = P(deconv).layer_param_u.deconv_param;
  ep.groups = 1;
  ep.kh = ep.kw = 2;
  ep.stride_h = ep.stride_w = 2;
  // The output padding is set for the width alone, which shows that the record does not fill the
  // width field from the height.
  ep.output_padding_w = 1;
  P(deconv).imm_buffer_flag = 1;
  add_case("deconv_bias_work", deconv, 0x3000);

  B("lx", {1, 4, 8, 8}, 0x3100);
  B("ly", {1, 4, 8, 8}, 0x3200);
  GraphNode* lrn = L(QYNET_LRN, {"lx"}, {"ly"});
  lrn_layer_param& lp = P(lrn).layer_param_u.lrn_param;
  // These values are exact in binary floating point, so the expectation can name them as plain
  // decimals without rounding them first.
  lp.alpha = 0.5f;
  lp.beta = 0.75f;
  lp.k = 2.0f;
  lp.size = 5;
  lp.scale_in = 3.0f;
  // The work offset 0x3300 is a tail word of its own, placed before the consumer count, and it is
  // written although imm_buffer_flag was not set on this layer.
  add_case("lrn", lrn, 0x3300);

  B("nx", {1, 4, 8, 8}, 0x3400);
  B("ns", {4}, 0x3500, DTYPE_FP32, QYNET_COEFF);
  B("ny", {1, 4, 8, 8}, 0x3600);
  GraphNode* norm = L(QYNET_NORMALIZE, {"nx", "ns"}, {"ny"});
  // 1e-5 has no exact binary form. The expectation therefore rounds it to single precision with
  // f32 before packing, which reproduces the value stored here.
  P(norm).layer_param_u.normalize_param.eps = 1e-5f;
  P(norm).layer_param_u.normalize_param.across_spatial = 4;
  add_case("normalize_scale", norm, 0x3700);

  // 8-bit batch norm with scale and scale bias: the work offset, then the shift input.
  B("bx", {1, 4, 8, 8}, 0x3800, DTYPE_INT8);
  B("bm", {4}, 0x3900, DTYPE_INT8, QYNET_COEFF);
  B("bv", {4}, 0x3A00, DTYPE_INT8, QYNET_COEFF);
  B("bs", {4}, 0x3B00, DTYPE_INT8, QYNET_COEFF);
  B("bsb", {4}, 0x3C00, DTYPE_INT8, QYNET_COEFF);
  B("bsh", {4}, 0x3D00, DTYPE_INT8, QYNET_COEFF);
  B("by", {1, 4, 8, 8}, 0x3E00, DTYPE_UINT8);
  // The order of the names is the order of the inputs: data, mean, variance, scale, scale bias,
  // shift. The tail does not follow it. The output offset comes after the first three, then scale
  // and scale bias, the id of the scale, the work offset, and the shift's offset last before the
  // count.
  GraphNode* bn = L(QYNET_BATCHNORM, {"bx", "bm", "bv", "bs", "bsb", "bsh"}, {"by"});
  P(bn).if_scale = 1;
  P(bn).if_scale_bias = 1;
  P(bn).layer_param_u.batchnorm_param.eps = 0.25f;
  P(bn).layer_param_u.batchnorm_param.scale_axis = 1;
  add_case("batchnorm_int8", bn, 0x3F00);

  B("sx", {1, 4, 8, 8}, 0x4000);
  B("ss", {4}, 0x4100, DTYPE_FP32, QYNET_COEFF);
  B("sy", {1, 4, 8, 8}, 0x4200);
  GraphNode* scale = L(QYNET_SCALE, {"sx", "ss"}, {"sy"});
  P(scale).layer_param_u.scale_param.shape_axis = 1;
  P(scale).layer_param_u.scale_param.shape_axis_num = 1;
  add_case("scale_float", scale);

  B("gx", {1, 4, 8, 8}, 0x4300);
  B("gg", {4}, 0x4400, DTYPE_FP32, QYNET_COEFF);
  // The weights count as present before the group, so step 0 loads gx alone. The record still
  // lists the offset 0x4400 of gg, without an id for it.
  held.insert("gg");
  B("gy", {1, 4, 8, 8}, 0x4500);
  GraphNode* gn = L(QYNET_GROUP_NORM, {"gx", "gg"}, {"gy"});
  P(gn).layer_param_u.group_norm_param.group_num = 2;
  P(gn).layer_param_u.group_norm_param.affine = 1;
  P(gn).layer_param_u.group_norm_param.eps = 1e-3f;
  add_case("group_norm", gn);

  // In the expectations hl(a, b) packs two 16-bit values into one word, so a 3 x 2 kernel is
  // 0x30002. The entry for conv_bias is added first, so that the pipelined case can point to the
  // same one. Thirteen cases on two chips make 26 results.
  run_kit(R"PY(
import struct
f32 = lambda v: struct.unpack("<f", struct.pack("<f", v))[0]
hl = lambda a, b: a << 16 | b
geo = dict(dh=1, dw=1, pad_h=1, pad_h_after=2, pad_w=3, pad_w_after=4, stride_h=2, stride_w=1)
EXPECT = {
    "conv_bias": (0, "cx", "cy", 0, dict(
        ic_oc=hl(4, 8), concat_c=8, groups=1, kh_kw=hl(3, 2), using_bias=1, if_relu=1,
        relu_upper_limit=6.0, out_id=T("cy"), input_sign=S("cx"), weight_sign=S("cw"),
        bias_sign=S("cb"), output_sign=S("cy"), if_mulshift=1, mul_val=7, common_rshift_num=9,
        rshift_num=5, weight_addr=A("cw"), **geo),
        [ids("cx", "cy"), O("cx"), O("cw"), O("cb"), O("cy"), 2]),
}
EXPECT["conv_bias_piped"] = EXPECT["conv_bias"]
EXPECT.update({
    # work word: work offset + weight dim 3 (1) rounded up to 4 x lanes; the
    # concat output, which no layer of the group reads, has count 0
    "conv_concat": (0, "kx", "ky", 0, dict(
        ic_oc=hl(4, 6), concat_c=9, groups=1, kh_kw=hl(1, 1), if_relu=0x10,
        concat_c_offset=3, out_id=T("ky"), input_sign=S("kx"), weight_sign=S("kw"),
        output_sign=S("ky"), if_batchnorm=1, if_scale=1, weight_dbuf=1,
        weight_addr=A("kw"), work_offset=0x2000),
        lambda eu: [ids("kx", "kcat"), O("kx"), O("kw"), O("km"), O("kv"), O("ks"), O("kcat"),
                    T("ks"), 0x2000 + 4 * eu, 0]),
    "pool_global": (0, "px", "py", 1, dict(
        ic=4, kh_kw=hl(2, 3), up_pad_h=1, right_pad_w=2, stride_h=2, stride_w=2,
        is_avg_pool=1, if_relu=2, input_sign=S("px"), is_global_pool=1, out_ceil_mode=1),
        [ids("px", "py"), O("px"), O("py"), 2]),
    "pooltf": (0, "tx", "ty", 25, dict(
        ic=4, kh=3, kw=300, up_pad_h=1, right_pad_w=2, stride_h=2, stride_w=1, is_avg_pool=1,
        input_sign=S("tx"), relu_upper_limit=1.5),
        [ids("tx", "ty"), O("tx"), O("ty"), 2]),
    "pool3d_work": (0, "vx", "vy", 110, dict(
        kt=1, kh=2, kw=2, stride_t=1, stride_h=2, stride_w=2, is_avg_pool=1,
        opd0_sign=S("vx"), res0_sign=S("vy"), work_offset=0x2700),
        [T("vx"), O("vx"), T("vy"), O("vy"), 2]),
    "conv3d_bias": (0, "dx", "dy", 109, dict(
        ic=4, oc=4, groups=1, kt=1, kh=3, kw=3, method=2, scale_axis_num=4, using_bias=1,
        input_sign=S("dx"), output_sign=S("dy"), weight_sign=S("dw"), bias_sign=S("db"),
        rshift_num=6),
        [T("dx"), O("dx"), O("dw"), O("db"), T("dy"), O("dy"), 2]),
    "deconv_bias_work": (0, "ex", "ey", 22, dict(
        ic_oc=hl(4, 4), groups=1, kh_kw=hl(2, 2), stride_h=2, stride_w=2, using_bias=1,
        input_sign=S("ex"), weight_sign=S("ew"), bias_sign=S("eb"), output_padding_w=1,
        out_dtype=0, work_offset=0x3000, one=1),
        [ids("ex", "ey"), O("ex"), O("ew"), O("eb"), O("ey"), 2]),
    "lrn": (0, "lx", "ly", 2, dict(
        ic=4, alpha=0.5, beta=0.75, k=2.0, size=5, input_sign=S("lx"), scale_in=3.0),
        [ids("lx", "ly"), O("lx"), O("ly"), 0x3300, 2]),
    "normalize_scale": (0, "nx", "ny", 14, dict(
        ic=4, eps=f32(1e-5), across_spatial=1, output_sign=S("ny")),
        [ids("nx", "ny"), O("nx"), O("ns"), O("ny"), 0x3700, 2]),
    "batchnorm_int8": (2, "bx", "by", 8, dict(
        ic=4, eps=0.25, sign0=S("bx"), sign1=S("bm"), sign2=S("bv"), scale_axis=1,
        if_scale=1, scale_bias=1),
        [ids("bx", "by"), O("bx"), O("bm"), O("bv"), O("by"), O("bs"), O("bsb"), T("bs"),
         0x3F00, O("bsh"), 2]),
    "scale_float": (0, "sx", "sy", 9, dict(
        ic=4, shape_axis=1, shape_axis_num=1, sign0=S("sx"), sign1=S("ss"),
        scale_is_neuron=1, scale_is_neuron2=1),
        [ids("sx", "sy"), O("sx"), O("ss"), O("sy"), 2]),
    "group_norm": (0, "gx", "gy", 122, dict(group_num=2, affine=1, eps=f32(1e-3)),
        [T("gx"), O("gx"), O("gg"), T("gy"), O("gy"), 2]),
})
)PY");
}

// Element-wise, activation and arithmetic records.
TEST_F(V1LocalRecord, ElementwiseActivationArithmeticRecordsMatchTheKit) {
  // weighted sum of three inputs: id, coefficient bits and offset each
  B("ea", {1, 4, 8, 8}, 0x100);
  B("eb", {1, 4, 8, 8}, 0x200);
  B("ec", {1, 4, 8, 8}, 0x300);
  B("ey", {1, 4, 8, 8}, 0x400);
  GraphNode* sum = L(QYNET_ELTWISE, {"ea", "eb", "ec"}, {"ey"});
  eltwise_layer_param& ep = P(sum).layer_param_u.eltwise_param;
  ep.op_code = 1;
  // The coefficients are compared as raw float bits between the id and the offset of their input.
  // 0.5 is 0x3F000000, -2 is 0xC0000000 and 3.25 is 0x40500000, so a lost sign or a swapped input
  // changes a word.
  ep.bottom_coeff[0] = 0.5f;
  ep.bottom_coeff[1] = -2.0f;
  ep.bottom_coeff[2] = 3.25f;
  // A shift on the middle input alone must land in rshift1.
  ep.in_rshift_num[1] = 3;
  // The 7 is expected as 1 in the record.
  P(sum).if_relu = 7;
  add_case("eltwise_sum", sum);

  // 8-bit product of two inputs: a work entry after the output
  B("qa", {1, 4, 8, 8}, 0x500, DTYPE_INT8);
  B("qb", {1, 4, 8, 8}, 0x600, DTYPE_UINT8);
  B("qy", {1, 4, 8, 8}, 0x700, DTYPE_INT8);
  GraphNode* prod = L(QYNET_ELTWISE, {"qa", "qb"}, {"qy"});
  // A product carries no coefficient words, so an input takes two words here instead of the three
  // in the sum above. The work offset 0x800 appears without the layer's buffer flag being set.
  add_case("eltwise_prod_int8", prod, 0x800);

  // a coefficient first operand: no id word for it; the input store mode is b's
  B("ba", {1, 4, 1, 1}, 0x900, DTYPE_FP32, QYNET_COEFF);
  B("bb", {1, 4, 8, 8}, 0xA00, DTYPE_INT16);
  B("by", {1, 4, 8, 8}, 0xB00);
  GraphNode* ebin = L(QYNET_ELTWISE_BINARY, {"ba", "bb"}, {"by"});
  eltwise_binary_layer_param& bp = P(ebin).layer_param_u.eltwise_binary_param;
  bp.binary_op = 2;
  // The scale on input 0 and the shift on input 1 show that the two arrays are indexed per
  // operand. The shift of 300 is 0x12C, so the byte that remains is 0x2C, which is 44.
  bp.bottom_scale[0] = 4;
  bp.rshift_num[1] = 300;  // keeps its low byte
  // The header's input mode is expected from bb, because ba is a coefficient. Setting the mode on
  // bb makes a header filled from ba visible whenever ba has another mode.
  ng->set_tensor_global_store_mode(id("bb"), STORE_MODE_2N);
  // The table holds a work buffer at 0xC00, but the expected tail ends with the output's offset
  // and the count: no work word is written for this record.
  add_case("eltwise_binary_coeff_a", ebin, 0xC00);

  B("ra", {1, 4, 8, 8}, 0xD00, DTYPE_INT8);
  B("rb", {1, 4, 1, 8}, 0xE00, DTYPE_INT8);
  B("ry", {1, 4, 8, 8}, 0xF00, DTYPE_INT8);
  GraphNode* bcast = L(QYNET_BROADCAST_BINARY, {"ra", "rb"}, {"ry"});
  // The broadcast layer takes its operation from the same parameter struct as the element-wise
  // binary layer, although its record has another type and also carries both shapes.
  P(bcast).layer_param_u.eltwise_binary_param.binary_op = 3;
  P(bcast).if_relu = 1;
  add_case("broadcast_binary_int8", bcast, 0x1000);

  // unsigned 8-bit output without ReLU: if_relu 1; no own buffer: the output's
  B("ka", {1, 4, 8, 8}, 0x1100, DTYPE_UINT8);
  B("ky", {1, 4, 8, 8}, 0x1200, DTYPE_UINT8);
  GraphNode* cbin = L(QYNET_CONST_BINARY, {"ka"}, {"ky"});
  P(cbin).layer_param_u.const_binary_param.b_value = 1.5f;
  P(cbin).layer_param_u.const_binary_param.inversed = 1;
  // No work buffer is passed, so the slot that would hold it repeats the output's offset 0x1200.
  // The tail therefore shows the same number twice before the count.
  add_case("const_binary_uint8", cbin);

  B("aa", {1, 4, 8, 8}, 0x1300);
  B("ab", {4}, 0x1400, DTYPE_FP32, QYNET_COEFF);
  B("ay", {1, 4, 8, 8}, 0x1500);
  GraphNode* badd = L(QYNET_BIASADD, {"aa", "ab"}, {"ay"});
  P(badd).layer_param_u.biasadd_param.in_rshift_num = 2;
  P(badd).layer_param_u.biasadd_param.bottom_coeff = 9;
  add_case("biasadd", badd);

  B("ma", {1, 4, 8, 8}, 0x1600, DTYPE_INT8);
  B("my", {1, 4, 8, 8}, 0x1700, DTYPE_INT8);
  GraphNode* ms = L(QYNET_MULSHIFT, {"ma"}, {"my"});
  // A negative multiplier tests that the field keeps its sign.
  P(ms).mul_val = -3;
  P(ms).rshift_num = 4;
  P(ms).imm_buffer_flag = 1;
  add_case("mulshift_work", ms, 0x1800);

  B("ua", {1, 4, 8, 8}, 0x1900);
  B("uy", {1, 4, 8, 8}, 0x1A00);
  GraphNode* relu = L(QYNET_RELU, {"ua"}, {"uy"});
  P(relu).relu_upper_limit = 6.0f;
  // ReLU and PReLU share firmware type 11. The form without a slope tensor is expected with
  // channel_shared 1; the PReLU case below has no such entry and instead adds the offset of its
  // slopes to the tail.
  add_case("relu", relu);

  B("pa", {1, 4, 8, 8}, 0x1B00);
  B("ps", {4}, 0x1C00, DTYPE_FP32, QYNET_COEFF);
  B("py", {1, 4, 8, 8}, 0x1D00);
  GraphNode* prelu = L(QYNET_PRELU, {"pa", "ps"}, {"py"});
  P(prelu).layer_param_u.prelu_param.rshift_bit = 2;
  P(prelu).imm_buffer_flag = 1;
  add_case("prelu_slopes_work", prelu, 0x1E00);

  // SQRT has no work word even with a buffer; another type takes the buffer
  B("va", {1, 4, 8, 8}, 0x1F00);
  B("vy", {1, 4, 8, 8}, 0x2000);
  GraphNode* sq = L(QYNET_ACTIVE, {"va"}, {"vy"});
  P(sq).layer_param_u.active_param.active_type = 5;
  add_case("active_sqrt", sq, 0x2100);
  B("wa", {1, 4, 8, 8}, 0x2200);
  B("wy", {1, 4, 8, 8}, 0x2300);
  GraphNode* act = L(QYNET_ACTIVE, {"wa"}, {"wy"});
  P(act).layer_param_u.active_param.active_type = 1;
  // The back-to-float scale is set here and not in the square root case. The two cases differ in
  // active_type as well, and that type decides whether the work word is written.
  P(act).layer_param_u.active_param.output_scale_back2float = 0.25f;
  add_case("active_work", act, 0x2400);

  // a constant s0: condition and s1 only, the data size from the second input
  B("sc", {1, 4, 8, 8}, 0x2500, DTYPE_INT8);
  B("s1", {1, 4, 8, 8}, 0x2600, DTYPE_INT16);
  B("sy", {1, 4, 8, 8}, 0x2700, DTYPE_INT16);
  GraphNode* sel = L(QYNET_SELECT, {"sc", "s1"}, {"sy"});
  select_layer_param& sp = P(sel).layer_param_u.select_param;
  sp.s0_is_const = 1;
  sp.s0_value = 2.5f;
  sp.scaleb = 3;
  P(sel).imm_buffer_flag = 1;
  // The work offset follows the consumer count in this record, whereas most others put it before
  // the count. Code that takes the last word of a record as its consumer count cannot be used on
  // this type.
  add_case("select_const_s0", sel, 0x2800);

  // constant shift into 8 bits without a work buffer: output store byte 2,
  // the work word repeats the output's offset
  B("ha", {1, 4, 8, 8}, 0x2900, DTYPE_INT32);
  B("hy", {1, 4, 8, 8}, 0x2A00, DTYPE_INT8);
  GraphNode* sh = L(QYNET_ARITH_SHIFT, {"ha"}, {"hy"});
  // The expectation gives three header words of its own instead of one size: 3 for the 32-bit
  // input, the input's store mode, and 2 for the 8-bit output, where other records have the
  // output's store mode. The tail starts with both ids and then lists the offsets.
  arith_shift_layer_param& hp = P(sh).layer_param_u.arith_shift_param;
  hp.shift_is_const = 1;
  hp.shift_num = 3;
  hp.shift_type = 2;
  hp.is_num_neuron = 5;  // not carried for a constant shift
  add_case("arith_shift_const", sh);

  B("xa", {1, 4, 8, 8}, 0x2B00, DTYPE_INT16);
  B("xb", {1, 4, 8, 8}, 0x2C00, DTYPE_INT16);
  B("xy", {1, 4, 8, 8}, 0x2D00, DTYPE_INT16);
  // As in the constant shift, the ids come first as a group and the offsets follow in the same
  // order, with the work offset 0x2E00 next.
  GraphNode* bw = L(QYNET_BITWISE, {"xa", "xb"}, {"xy"});
  P(bw).layer_param_u.bitwise_param.bitwise_op = 8;
  P(bw).imm_buffer_flag = 1;
  add_case("bitwise_tensor_work", bw, 0x2E00);

  B("ca", {1, 4, 8, 8}, 0x2F00);
  B("cy", {1, 4, 8, 8}, 0x3000, DTYPE_INT8);
  GraphNode* cvt = L(QYNET_DTYPE_CONVERT, {"ca"}, {"cy"});
  P(cvt).layer_param_u.dtype_convert_param.round_mode = 1;
  // A conversion with neither this flag nor a work buffer is refused, as the last test of this
  // fixture shows. The data size in the header is that of the 8-bit output, not of the float
  // input.
  P(cvt).imm_buffer_flag = 1;
  add_case("dtype_convert", cvt, 0x3100);

  // op_code 5 with two graph inputs: one input written and counted
  B("ta", {1, 4, 8, 8}, 0x3200);
  B("tb", {1, 4, 8, 8}, 0x3300);
  B("ty", {1, 4, 8, 8}, 0x3400);
  GraphNode* sc = L(QYNET_STRIDECALC, {"ta", "tb"}, {"ty"});
  stridecalc_layer_param& tp = P(sc).layer_param_u.stridecalc_param;
  // The operation uses one tensor although two are connected. The group still loads tb, but the
  // expected tail has no id or offset for it, and the constant fills both const_val and
  // const_val2.
  tp.op_code = 5;
  tp.const_val = 1.25f;
  // Single array elements are set at different positions, index 1 of the offsets, index 0 of one
  // stride and index 3 of the other, so that an index shifted by one shows in the record.
  tp.offset[1] = 2;
  tp.a_stride[0] = 1;
  tp.b_stride[3] = 4;
  tp.b_has_data = 1;
  add_case("stridecalc_op5", sc);

  // the table in L2; no work buffer: 0xFFFFFFFF
  B("li", {1, 4, 8, 8}, 0x3500, DTYPE_UINT8);
  B("lt", {256}, 0x9000, DTYPE_INT8, QYNET_COEFF);
  B("ly", {1, 4, 8, 8}, 0x3600, DTYPE_INT8);
  // Held, so that step 0 has no load for the table; the L2 entry on the next line supplies its
  // place instead.
  held.insert("lt");
  // The entry stays in the map for later builds, and this is the last case of the test.
  l2["lt"] = 0x9000;
  GraphNode* lut = L(QYNET_LUT, {"li", "lt"}, {"ly"});
  add_case("lut_l2", lut);

  // Seventeen cases on two chips make 34 results. In the table's record the stmode_dtype value is
  // put together from the store modes of input and output, so the expectation computes it from the
  // modes the net reports instead of fixing a number.
  run_kit(R"PY(
f = kit.f32_bits
EXPECT = {
    "eltwise_sum": (0, "ea", "ey", 10, dict(
        ic=4, op_code=1, in_num=3, if_relu=1, sign0=S("ea"), sign1=S("eb"), sign2=S("ec"),
        rshift1=3),
        [T("ea"), f(0.5), O("ea"), T("eb"), f(-2.0), O("eb"), T("ec"), f(3.25), O("ec"),
         T("ey"), O("ey"), 2]),
    "eltwise_prod_int8": (2, "qa", "qy", 10, dict(
        ic=4, in_num=2, sign0=S("qa"), sign1=S("qb")),
        [T("qa"), O("qa"), T("qb"), O("qb"), T("qy"), O("qy"), 0x800, 2]),
    "eltwise_binary_coeff_a": (0, "bb", "by", 33, dict(
        binary_op=2, a_is_coeff=1, scale0=4, rshift1=300 & 0xFF, code_a=0, code_b=2),
        [O("ba"), T("bb"), O("bb"), T("by"), O("by"), 2]),
    "broadcast_binary_int8": (2, "ra", "ry", 31, dict(
        dims_a=4, dims_b=4, binary_op=3, if_relu=1, code_a=1, code_b=1,
        **kit.shape_fields("shape_a", [1, 4, 8, 8]), **kit.shape_fields("shape_b", [1, 4, 1, 8])),
        [T("ra"), O("ra"), T("rb"), O("rb"), T("ry"), O("ry"), 0x1000, 2]),
    "const_binary_uint8": (2, "ka", "ky", 32, dict(
        b_value=1.5, inversed=1, if_relu=1, input_sign=S("ka")),
        [T("ka"), O("ka"), T("ky"), O("ky"), O("ky"), 2]),
    "biasadd": (0, "aa", "ay", 34, dict(
        in_rshift_num=2, bottom_coeff=9, input_sign=S("aa"), bias_sign=S("ab")),
        [T("aa"), O("aa"), O("ab"), T("ay"), O("ay"), 2]),
    "mulshift_work": (2, "ma", "my", 24, dict(
        ic=4, mulvalue=-3, mulshiftnum=4, input_sign=S("ma"), output_sign=S("my")),
        [ids("ma", "my"), O("ma"), O("my"), 0x1800, 2]),
    "relu": (0, "ua", "uy", 11, dict(
        ic=4, channel_shared=1, relu_upper_limit=6.0, input_sign=S("ua"), output_sign=S("uy")),
        [ids("ua", "uy"), O("ua"), O("uy"), 2]),
    "prelu_slopes_work": (0, "pa", "py", 11, dict(
        ic=4, rshift_bit=2, input_sign=S("pa"), output_sign=S("py"), slope_sign=S("ps")),
        [ids("pa", "py"), O("pa"), O("ps"), O("py"), 0x1E00, 2]),
    "active_sqrt": (0, "va", "vy", 35, dict(
        ic=4, active_type=5, input_sign=S("va"), output_sign=S("vy")),
        [ids("va", "vy"), O("va"), O("vy"), 2]),
    "active_work": (0, "wa", "wy", 35, dict(
        ic=4, active_type=1, output_scale_back2float=0.25, input_sign=S("wa"),
        output_sign=S("wy")),
        [ids("wa", "wy"), O("wa"), O("wy"), 0x2400, 2]),
    "select_const_s0": (1, "sc", "sy", 29, dict(
        s0_value=2.5, s0_is_const=1, scaleb=3, cond_sign=S("sc"), s1_sign=S("s1")),
        [T("sc"), O("sc"), T("s1"), O("s1"), T("sy"), O("sy"), 2, 0x2800]),
    "arith_shift_const": ((3, M("ha"), 2), "ha", "hy", 108, dict(
        shift_type=2, shift_num=3, shift_is_const=1),
        [T("ha"), T("hy"), O("ha"), O("hy"), O("hy"), 2]),
    "bitwise_tensor_work": (1, "xa", "xy", 113, dict(bitwise_op=8),
        [T("xa"), T("xb"), T("xy"), O("xa"), O("xb"), O("xy"), 0x2E00, 2]),
    "dtype_convert": (2, "ca", "cy", 74, dict(
        src_type=0, dst_type=2,  # float32 to int8
        src_stmode=M("ca"), dst_stmode=M("cy"), round_mode=1),
        [T("ca"), O("ca"), T("cy"), O("cy"), 0x3100, 2]),
    "stridecalc_op5": (0, "ta", "ty", 111, dict(
        op_code=5, b_has_data=1, const_val=1.25, const_val2=1.25, offset1=2, a_stride0=1,
        b_stride3=4, **kit.shape_fields("shape_a", [1, 4, 8, 8]),
        **kit.shape_fields("shape_b", [1, 4, 8, 8])),
        [T("ta"), O("ta"), T("ty"), O("ty"), 2]),
    "lut_l2": (2, "li", "ly", 106, dict(
        index_dim=4, lut_is_coeff=1, stmode_dtype=(1 if M("li") == 0 else 0) + 4 +
        (16 if M("ly") == 2 else 0), dtype=2, **kit.shape_fields("index_shape", [1, 4, 8, 8])),
        [T("li"), T("lt"), T("ly"), O("li"), 0x9000, O("ly"), 0xFFFFFFFF, 2]),
}
)PY");
}

// Data-movement, reduction, shift and plug-in records.
TEST_F(V1LocalRecord, DataMovementAndRemainingRecordsMatchTheKit) {
  // a concat of three inputs in a 3-D group; the second is stored straight in
  B("c0", {1, 2, 3, 4, 5}, 0x100);
  // The inputs have 2, 3 and 1 channels, different on purpose. After the offsets the tail holds
  // one pair per input: 0 and 2, then 256 and 3, then 0 and 1. The 256 marks c1 as already stored
  // in the output.
  B("c1", {1, 3, 3, 4, 5}, 0x200);
  B("c2", {1, 1, 3, 4, 5}, 0x300);
  B("cy", {1, 6, 3, 4, 5}, 0x400);
  GraphNode* concat = L(QYNET_CONCAT, {"c0", "c1", "c2"}, {"cy"});
  P(concat).layer_param_u.concat_param.concat_axis = 1;
  group_type = GROUP_3D;
  // Names the input that build flags as written straight into the concat's output.
  local_concat_input = "c1";
  add_case("concat3", concat);
  // Cleared at once, since build would otherwise flag c1 against the next layer too. The group
  // type is put back for the same reason.
  local_concat_input.clear();
  group_type = GROUP_NORMAL;

  // crop in a 3-D group still reads height and width the normal way
  B("rx", {2, 4, 3, 4, 5}, 0x500);
  // With dimensions 3, 4 and 5 behind the channels, the crop is expected with height 3 and width 4
  // x 5 = 20. The concat above, in the same kind of group, has height 4 and width 5. The two
  // records must not share one way of reading the shape.
  B("ry", {1, 2, 3, 4, 5}, 0x600);
  GraphNode* crop = L(QYNET_CROP, {"rx"}, {"ry"});
  crop_layer_param& rp = P(crop).layer_param_u.crop_param;
  rp.crop_offsets[0] = 1;
  rp.crop_offsets[1] = 2;
  // The reserved value is copied into the record's first field, which is why it gets a number that
  // can be recognised.
  rp.reserved = 77;
  group_type = GROUP_3D;
  add_case("crop_3d", crop);
  group_type = GROUP_NORMAL;

  // paddings from a second input: its id after the output offset
  B("px", {1, 4, 8, 8}, 0x700, DTYPE_INT8);
  B("pp", {4, 2}, 0x800, DTYPE_INT32);
  B("py", {1, 4, 10, 10}, 0x900, DTYPE_INT16);
  GraphNode* pad = L(QYNET_PAD, {"px", "pp"}, {"py"});
  pad_layer_param& padp = P(pad).layer_param_u.pad_param;
  padp.pad_val = -1.0f;
  padp.pad_mode = 2;
  // The paddings are flattened two per dimension, so [2][0] becomes pad4 and [3][1] becomes pad7.
  padp.paddings[2][0] = 1;
  padp.paddings[3][1] = 1;
  // The second input adds its id behind the offsets, without a local offset of its own, and sets
  // multi_in. Input and output have different sizes, and the header takes that of the 16-bit
  // output.
  add_case("pad_by_tensor", pad);

  // multiples from the second input; a work buffer
  B("tx", {1, 4, 8, 8}, 0xA00);
  B("tm", {4}, 0xB00, DTYPE_INT32);
  B("ty", {2, 4, 8, 8}, 0xC00, DTYPE_INT8);
  GraphNode* tile = L(QYNET_TILE, {"tx", "tm"}, {"ty"});
  P(tile).layer_param_u.tile_param.type = 1;
  P(tile).layer_param_u.tile_param.tile_coeff[0] = 2;
  // The work offset 0xD00 goes into the block of this record, together with the input's shape and
  // data type. The tail has no work word and ends with the id of the multiples and the count.
  P(tile).imm_buffer_flag = 1;
  add_case("tile_by_tensor", tile, 0xD00);

  B("sx", {1, 4, 8, 8}, 0xE00);
  B("sy", {1, 4, 4, 8}, 0xF00);
  GraphNode* ss = L(QYNET_STRIDESLICE, {"sx"}, {"sy"});
  stride_slice_layer_param& sp = P(ss).layer_param_u.stride_slice_param;
  sp.begin_mask = 3;
  // Index 2 is set alone for end and stride: 8 rows taken in steps of 2 give the 4 rows of the
  // output.
  sp.end_index[2] = 8;
  sp.stride[2] = 2;
  sp.shrink_axis_mask = 1;
  sp.new_axis_mask = 5;  // not carried in a local record
  add_case("strideslice", ss);

  B("gx", {1, 4, 8, 8}, 0x1000);
  B("gy", {1, 16, 4, 4}, 0x1100);
  GraphNode* reorg = L(QYNET_REORG, {"gx"}, {"gy"});
  // A stride of 2 moves each 2 x 2 square into channels, so 4 channels become 16 and 8 x 8 becomes
  // 4 x 4. Without a work buffer the tail word is 0xFFFFFFFF, not the output's offset as in the
  // constant binary record.
  P(reorg).layer_param_u.reorg_param.stride = 2;
  P(reorg).layer_param_u.reorg_param.out_merge_c = 3;
  add_case("reorg_no_work", reorg);

  B("ux", {1, 4, 8, 8}, 0x1200);
  B("uy", {1, 4, 16, 16}, 0x1300);
  GraphNode* up = L(QYNET_UPSAMPLE, {"ux"}, {"uy"});
  P(up).layer_param_u.upsample_param.size = 2;
  P(up).if_relu = 1;
  add_case("upsample", up);

  B("ia", {1, 4, 8, 8}, 0x1400);
  // As a coefficient this operand gives its offset but no id, and the block notes it with
  // b_is_coeff.
  B("ib", {1, 4, 8, 8}, 0x1500, DTYPE_FP32, QYNET_COEFF);
  B("iy", {1, 8, 8, 8}, 0x1600);
  GraphNode* il = L(QYNET_INTERLEAVE, {"ia", "ib"}, {"iy"});
  P(il).layer_param_u.interleave_param.axis = 1;
  P(il).layer_param_u.interleave_param.step = 2;
  add_case("interleave_coeff_b", il);

  B("fx", {1, 4, 8, 8}, 0x1700);
  B("fy", {1, 1, 1, 1}, 0x1800);
  GraphNode* rf = L(QYNET_REDUCE_FULL, {"fx"}, {"fy"});
  reduce_full_layer_param& fp = P(rf).layer_param_u.reduce_full_param;
  fp.keep_dims = 1;
  fp.reduce_method = 2;
  fp.axis_num = 2;
  fp.axis_list[0] = 2;
  fp.axis_list[1] = 3;
  // The count of 2 ends the list, so the 9 must not reach the record: the expectation has axis0 =
  // 2 and axis1 = 3 and nothing further.
  fp.axis_list[2] = 9;  // beyond the count
  fp.top_scale = 0.5f;
  P(rf).imm_buffer_flag = 1;
  add_case("reduce_full_work", rf, 0x1900);

  B("ax", {1, 4, 8, 8}, 0x1A00);
  B("ay", {1, 1, 8, 8}, 0x1B00, DTYPE_INT32);
  GraphNode* arg = L(QYNET_ARG, {"ax"}, {"ay"});
  P(arg).layer_param_u.arg_param.axis = 1;
  P(arg).layer_param_u.arg_param.is_index_int32 = 1;
  P(arg).imm_buffer_flag = 1;
  // Here the work offset 0x1C00 comes after the consumer count, as in the select record.
  add_case("arg_work", arg, 0x1C00);

  B("ha", {1, 4, 8, 8}, 0x1D00, DTYPE_INT16);
  B("hb", {1, 4, 1, 1}, 0x1E00, DTYPE_INT8);
  B("hy", {1, 4, 8, 8}, 0x1F00, DTYPE_INT16);
  GraphNode* bs = L(QYNET_BINARY_SHIFT, {"ha", "hb"}, {"hy"});
  binary_shift_layer_param& hp = P(bs).layer_param_u.binary_shift_param;
  hp.binary_op = 1;
  hp.rshift_num = 3;
  // The operand's type is stated in the parameters as well as on the tensor hb. The two agree
  // here, and the expectation takes the tensor's.
  hp.b_dtype = DTYPE_INT8;
  add_case("binary_shift_tensor_b", bs);

  // two outputs; no work buffer: -1 and 0
  static uint8_t user[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  B("ka", {1, 4, 8, 8}, 0x2000);
  B("kb", {1, 4, 8, 8}, 0x2100, DTYPE_INT8);
  B("ky", {1, 4, 8, 8}, 0x2200);
  B("kz", {1, 4, 8, 8}, 0x2300, DTYPE_INT8);
  GraphNode* tpu = L(QYNET_TPU, {"ka", "kb"}, {"ky", "kz"});
  P(tpu).layer_param_u.cpu_param.op_type = 12;
  // The parameters hold a pointer, not the bytes, so the array must live as long as the graph uses
  // it. It is static for that reason.
  P(tpu).layer_param_u.cpu_param.param = user;
  P(tpu).layer_param_u.cpu_param.param_size = 8;
  // The tail opens with 24, which is the 8 parameter bytes plus four descriptor words, one for
  // each input and output. ky has a count of 2 as in the other cases, while kz, which nothing
  // reads or stores, has 0.
  add_case("tpu_two_outputs", tpu);

  // A descriptor word packs the tensor type in the low byte, the data type from bit 8 and the
  // store mode from bit 16. Twelve cases on two chips make 24 results.
  run_kit(R"PY(
desc = lambda n: TT(n) | DT(n) << 8 | M(n) << 16
EXPECT = {
    "concat3": (0, "c0", "cy", 7, dict(out_c=6, out_h=4, out_w=5, two=2, concat_axis=1),
        [T("cy") << 16 | 3] + kit.pair_words([T("c0"), T("c1"), T("c2")]) +
        [O("c0"), O("c1"), O("c2"), O("cy"), 0, 2, 1 << 8, 3, 0, 1, 2]),
    "crop_3d": (0, "rx", "ry", 23, dict(
        word=77, in_n=2, in_c=4, out_n=1, out_c=2, out_h=3, out_w=20, off_n=1, off_c=2),
        [ids("rx", "ry"), O("rx"), O("ry"), 2]),
    "pad_by_tensor": ((1, M("px"), M("py")), "px", "py", 26, dict(
        ic=4, pad_val=-1.0, pad_mode=2, pad4=1, pad7=1, multi_in=1),
        [T("px"), T("py"), O("px"), O("py"), T("pp"), 2]),
    "tile_by_tensor": ((2, M("tx"), M("ty")), "tx", "ty", 28, dict(
        type=1, input_dims=4, input_shape0=1, input_shape1=4, input_shape2=8, input_shape3=8,
        tile_coeff0=2, work_offset=0xD00, in_dtype=DT("tx")),
        [T("tx"), T("ty"), O("tx"), O("ty"), T("tm"), 2]),
    "strideslice": (0, "sx", "sy", 51, dict(
        begin_mask=3, end2=8, stride2=2, num=4, shrink_axis_mask=1),
        [T("sx"), O("sx"), T("sy"), O("sy"), 2]),
    "reorg_no_work": (0, "gx", "gy", 15, dict(stride=2, out_merge_c=3, minus_one=-1),
        [ids("gx", "gy"), O("gx"), O("gy"), 0xFFFFFFFF, 2]),
    "upsample": (0, "ux", "uy", 66, dict(size=2, if_relu=1, input_sign=S("ux")),
        [T("ux"), O("ux"), T("uy"), O("uy"), 2]),
    "interleave_coeff_b": (0, "ia", "iy", 112, dict(axis=1, step=2, b_is_coeff=1),
        [T("ia"), O("ia"), O("ib"), T("iy"), O("iy"), 2]),
    "reduce_full_work": (0, "fx", "fy", 50, dict(
        keep_dims=1, one=1, axis_num=2, reduce_method=2, axis0=2, axis1=3, work_offset=0x1900,
        input_sign=S("fx"), top_scale=0.5),
        [T("fx"), O("fx"), T("fy"), O("fy"), 2]),
    "arg_work": (0, "ax", "ay", 27, dict(ic=4, axis=1, input_sign=S("ax"), is_index_int32=1),
        [T("ax"), O("ax"), T("ay"), O("ay"), 2, 0x1C00]),
    "binary_shift_tensor_b": (1, "ha", "hy", 114, dict(
        rshift_num=3, a_dtype=DT("ha"), b_dtype=DT("hb"), out_dtype=DT("hy"), binary_op=1,
        **kit.shape_fields("shape_a", [1, 4, 8, 8]), **kit.shape_fields("shape_b", [1, 4, 1, 1])),
        [T("ha"), O("ha"), T("hb"), O("hb"), T("hy"), O("hy"), 2]),
    "tpu_two_outputs": (0, "ka", "ky", 118, dict(
        in_num=2, out_num=2, param_size=8, work_offset=-1, work_size=0, op_type=12),
        [24] + kit.byte_words(bytes(range(1, 9))) +
        [desc("ka"), desc("kb"), desc("ky"), desc("kz")] +
        [T("ka"), O("ka"), T("kb"), O("kb"), T("ky"), O("ky"), 2, T("kz"), O("kz"), 0]),
}
)PY");
}

// The readable dump: a local group's lines from the stored records, the
// header of a single-layer group, names and refusals.
TEST_F(V1LocalRecord, ReadableDumpOfLocalAndGlobalRecords) {
  B("fx", {1, 4, 8, 8}, 0x1700);
  B("fy", {1, 1, 1, 1}, 0x1800);
  GraphNode* rf = L(QYNET_REDUCE_FULL, {"fx"}, {"fy"});
  reduce_full_layer_param& fp = P(rf).layer_param_u.reduce_full_param;
  fp.keep_dims = 1;
  fp.reduce_method = 2;
  fp.axis_num = 2;
  fp.axis_list[0] = 2;
  fp.axis_list[1] = 3;
  // No tails are needed here, so a null pointer is passed and build skips collecting them.
  build(rf, "QY7102", nullptr);
  // This text is kept for the comparison after the second serialisation, because the records are
  // changed by hand further down.
  const std::string before = dump();
  expect_dump_file("reduce_full_group_qy7102", before);
  const int fx = id("fx"), fy = id("fy");
  char line[256];
  // keep_dims prints the 16-bit value that holds the constant 1 above it
  std::snprintf(line, sizeof(line),
                "    swpipl_stage 0, layer_id %d, fw_layer_type 50, FW_QYNET_REDUCE_FULL "
                "reduce_method=2, keep_dims=257, axis_list={ 2 3 }, tensor_id %d, local_offset "
                "0x1700, tensor_id %d, local_offset 0x1800, \n",
                rf->get_id(), fx, fy);
  // The 257 in this line is the stored 1 plus 256 for the constant 1 in the byte above it.
  EXPECT_NE(before.find(line), std::string::npos) << before;
  // The position must be 0, so nothing may be printed before these lines. The tensor lists are
  // empty because the object was given a single group and no net inputs or outputs.
  EXPECT_EQ(before.find("NN Input tensors:\nNN Output tensors:\nThe number of layer groups: 1\n"
                        "//Group 0:\nBase group info: timestep num 4, "),
            0u)
      << before;
  EXPECT_NE(before.find("  ////time step 1\n    Layer number: 1\n"), std::string::npos);
  // the chip loads a group input as an extended intermediate neuron
  std::snprintf(
      line, sizeof(line),
      "    swpipl_stage 0, fw_gdma_type 13, LD_ITM_EXTEND_NEURON tensor_id %d, channel "
      "4, local_offset 0x1700, global_offset 0x%llx, concat_c 0, refer_id %d, cidx 0\n",
      fx, static_cast<unsigned long long>(g->get_tensor_by_name("fx")->param.global_mem.address),
      fx);
  // The id and address come from the running graph, so this check does not depend on how ids are
  // handed out.
  EXPECT_NE(before.find(line), std::string::npos) << before;
  // The records are kept whole by the serialiser: a later dump is the same.
  std::vector<uint8_t> buf(ir->fw_ir_length + 4);
  // The returned length is not needed. The call is made for its effect on the stored records,
  // which must be none.
  ir->write_ir_to_buffer(buf.data(), {}, {}, 0, 0);
  EXPECT_EQ(dump(), before);

  // A hand-made coefficient-as-neuron move prints its name as the firmware spells it.
  ir_tensor_gdma_info move;
  // The payload is zeroed and then filled in part, so the fields left alone must print as 0. The
  // global offset needs more than 32 bits, which shows that the address is printed at full width.
  move.fw_gdma_type = 5;
  fw_gdma_coeff_neuron_t payload{};
  payload.local_offset = 0x40;
  payload.global_offset = 0x123456789ull;
  payload.channel = 3;
  payload.max_hslice = 7;
  std::memcpy(move.payload, &payload, sizeof(payload));
  // Appended to step 0 of group 0, behind the load that is already there.
  ir->gdma_infos[0][0].push_back(move);
  EXPECT_NE(dump().find("fw_gdma_type 5, LD_COEFF_NERUON local_offset 0x40, global_offset "
                        "0x123456789, n_is_one 0, channel 3, height 0, width 0, pad_h_top 0, "
                        "h_step 0, max_hslice 7, version_and_one_time 0\n"),
            std::string::npos);

  // A single-layer group of batch 2 prints its global record with addresses.
  B("gx", {2, 4, 8, 8}, 0);
  // Local offsets are irrelevant from here on, since a single-layer group is built without a
  // time-step table.
  B("gg", {4}, 0, DTYPE_FP32, QYNET_COEFF);
  B("gy", {2, 4, 8, 8}, 0);
  GraphNode* gn = L(QYNET_GROUP_NORM, {"gx", "gg"}, {"gy"});
  P(gn).layer_param_u.group_norm_param.group_num = 2;
  P(gn).layer_param_u.group_norm_param.affine = 1;
  P(gn).layer_param_u.group_norm_param.eps = 0.5f;
  use_chip("QY7102");
  ir = std::make_unique<qycompiler_net_ir>();
  ir->set_graph(ng);
  LgInfo one;
  one.ids = {gn->get_id()};
  ir->groups = {one};
  ir->group_num = 1;
  ir->generate_crop_layer_shape_tensor_record(ng, one.ids);
  // The null table is what a group of one layer gets. Nothing is serialised afterwards, so the
  // length is not preset to 4 as it is in build.
  ir->generate_group_time_step_ir(ng, one, nullptr, 1, 1, {{gn->get_id(), 0}}, 0);
  const std::string single = dump();
  expect_dump_file("group_norm_single_layer_qy7102", single);
  // The slice count 2 is the batch of gx. The input count is 1 although the layer has two inputs,
  // because the coefficient gg is not counted.
  EXPECT_NE(single.find("Base group info: timestep num 1, splited tensor num 0, max nslice 2, "
                        "input num 1, output num 1, h is splited 0, swpipl stage num 1\n"),
            std::string::npos)
      << single;
  GraphEdge* gg = g->get_tensor_by_name("gg");
  std::snprintf(line, sizeof(line),
                "fw_layer_type 122, FW_QYNET_GROUP_NORMgroup_num=2, affine=1, eps=0.5, is_io 1, "
                "tensor_id %d, is_io 0, tensor_id %d, global_offset 0x%llx, ",
                id("gx"), id("gg"), static_cast<unsigned long long>(gg->param.global_mem.address));
  EXPECT_NE(single.find(line), std::string::npos) << single;

  // Types the dump does not know stop it, naming the type.
  struct Case {
    // Selects which kind of record receives the unknown type: a layer record when true, a move
    // when false.
    bool layer;
    uint32_t type;
    const char* message;
  } table[] = {{true, 121, "not supported fw layer type 121"},
               {false, 14, "not supported fw gdma type 14"}};
  for (const Case& c : table) {
    // The statement runs in a child process, so the altered type or the added move does not reach
    // the parent and the second row starts from the same records. If dump returned normally, the
    // check would fail.
    EXPECT_EXIT(
        [&] {
          if (c.layer) {
            ir->layer_infos[0][0][0].fw_layer_type = c.type;
          } else {
            ir_tensor_gdma_info bad;
            bad.fw_gdma_type = c.type;
            ir->gdma_infos[0][0].push_back(bad);
          }
          dump();
        }(),
        ::testing::ExitedWithCode(255), c.message);
  }
}

// The readable lines of the kinds that no built group above prints, read
// from a hand-filled block: the names, the widths and the signedness of
// each printed field.
TEST_F(V1LocalRecord, ReadableLinesOfHandFilledBlocks) {
  B("fx", {1, 4, 8, 8}, 0x1700);
  B("fy", {1, 1, 1, 1}, 0x1800);
  GraphNode* rf = L(QYNET_REDUCE_FULL, {"fx"}, {"fy"});
  build(rf, "QY7102", nullptr);
  // The record is found by layer id, since the pooling reader's record is in the same group. The
  // pointer goes into ir and holds as long as the step's records are not rebuilt or extended.
  ir_layer_info* r = nullptr;
  for (auto& step : ir->layer_infos[0]) {
    for (ir_layer_info& x : step) {
      if (x.layer_id == rf->get_id()) r = &x;
    }
  }
  ASSERT_NE(r, nullptr);
  struct Put {
    // Byte offset into the record's parameter block.
    int off;
    char kind;  // b byte, w word, f float
    // A double holds the integers and floats of the table exactly, so one member serves all three
    // kinds.
    double v;
  };
  struct Case {
    uint32_t fw;
    // In the row for type 65 the words at 4 and 8 are the first shape, and the 2 at offset 36 says
    // how many of them to print. The 3 at offset 76 does the same for the second shape, 4 5 6.
    // Offset 40 is left out and prints as 0.
    std::vector<Put> puts;
    // Most of these texts run up to tensor_id, so an extra field printed before it breaks the
    // match. That is how values set but left out of the text, such as the 99 of the first row, are
    // shown to stay unprinted.
    const char* line;
  } table[] = {
      {12,
       {{0, 'w', 1}, {4, 'w', 2}, {8, 'w', 3}, {12, 'w', 4}, {16, 'w', 5}, {20, 'w', 6},
        {24, 'w', 7}, {28, 'w', 8}, {32, 'w', 99}},
       "FW_QYNET_LSTM, input_n=1, seq_len=2, input_dim=3, input_static_dim=4, output_dim=5, "
       "user_define_cont=6, with_input_static=7, expose_hidden=8, tensor_id"},
      {30, {{0, 'w', 3}, {4, 'w', 9}}, "FW_QYNET_REDUCE reduce_method=3, tensor_id"},
      {56, {{0, 'w', -1}}, "FW_QYNET_EMBEDDING, padding_idx=-1, tensor_id"},
      {57, {{0, 'w', 5}, {4, 'b', 2}, {5, 'b', 1}, {6, 'b', 1}}, "FW_QYNET_TOPK, k=5, dim=2, tensor_id"},
      {58, {{0, 'b', 3}}, "FW_QYNET_CUMSUM, dim=3, tensor_id"},
      {64, {{0, 'w', 7}, {4, 'w', 9}}, "FW_QYNET_ADAPTIVEPOOLING, pooled_h=7, pooled_w=9, tensor_id"},
      {65,
       {{0, 'w', 1}, {4, 'w', 2}, {8, 'w', 3}, {36, 'w', 2}, {44, 'w', 4}, {48, 'w', 5},
        {52, 'w', 6}, {76, 'w', 3}, {80, 'w', 1}, {84, 'f', 6.5}},
       "FW_QYNET_BATCH_MATMUL, in0_is_coeff=1, in0_shape={ 2 3 }, in1_is_coeff=0, in1_shape={ 4 "
       "5 6 }, if_relu=1, relu_upper_limit=6.5, tensor_id"},
      {95, {{0, 'w', 1}}, "FW_QYNET_SORT_PER_DIM tensor_id"},
      {114, {{3, 'b', 0xFE}, {8, 'w', 2}}, "FW_QYNET_BINARY_SHIFTbinary_op=2, rshift_num=-2, tensor_id"},
      {115, {{0, 'w', 1}, {4, 'w', 0}, {8, 'w', 1}, {12, 'w', 2}},
       "FW_QYNET_GRU, bias=1, bidirection=0, batch_first=1, tensor_id"},
      {116, {{0, 'w', 0}, {4, 'w', 1}, {8, 'w', 1}},
       "FW_QYNET_PYTORCH_LSTM, bias=0, bidirection=1, batch_first=1, tensor_id"},
  };
  for (const Case& c : table) {
    // Clears what the previous row wrote, so a field that a row does not set prints as 0.
    std::memset(r->param, 0, sizeof(r->param));
    for (const Put& p : c.puts) {
      if (p.kind == 'b') {
        // The byte 0xFE is 254 unsigned and -2 signed. The row for type 114 expects -2, so that
        // field has to be printed as signed.
        r->param[p.off] = static_cast<uint8_t>(p.v);
      } else if (p.kind == 'w') {
        const int32_t v = static_cast<int32_t>(p.v);
        // Copied bytewise, because the block is a byte array and the offset need not suit an
        // int32_t.
        std::memcpy(r->param + p.off, &v, 4);
      } else {
        const float v = static_cast<float>(p.v);
        std::memcpy(r->param + p.off, &v, 4);
      }
    }
    // The type alone chooses the printer; the tensor entries stay those of the reduction that was
    // built.
    r->fw_layer_type = c.fw;
    const std::string line = "fw_layer_type " + std::to_string(c.fw) + ", " + c.line;
    const std::string text = dump();
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
}

// Under version 2 the layer object writes the line, and writes nothing: four
// spaces without a newline.
TEST_F(V1LocalRecord, VersionTwoLayerLineIsItsIndent) {
  // Sets up the base fixture to handle this layer type, with 35 as its firmware type, before the
  // graph is built.
  serve(QYNET_ACTIVE, 35);
  T("x", {2, 3, 4, 4});
  T("y", {2, 3, 4, 4});
  GraphNode* act = L(QYNET_ACTIVE, {"x"}, {"y"});
  ir = std::make_unique<qycompiler_net_ir>();
  ir->set_graph(ng);
  LgInfo one;
  one.ids = {act->get_id()};
  ir->groups = {one};
  ir->group_num = 1;
  ir->generate_crop_layer_shape_tensor_record(ng, one.ids);
  ir->generate_group_time_step_ir(ng, one, nullptr, 1, 1, {{act->get_id(), 0}}, 0);
  // The eight spaces before Tensor gdma are the layer line's four, left without a newline, plus
  // the four that open the next line.
  EXPECT_NE(dump().find("    Layer number: 1\n        Tensor gdma: 0\n"), std::string::npos)
      << dump();
}

// The stream kit's side of the whole-stream case: stream.txt holds the
// stream, then per group "g" and per step "s <layer fw types> | <loads> |
// <stores>" (tensor ids), then the records' byte counts after N.
const char* kWholeStreamScript = R"PY(
import struct
import sys

sys.path.insert(0, sys.argv[1])
import dynamic_ir_kit as kit

lines = open("stream.txt").read().split("\n")
data = bytes.fromhex(lines[0])
tails = [int(v) for v in lines[1].split()]
groups = []
for line in lines[2:]:
    if line == "g":
        groups.append([])
    elif line.startswith("s "):
        fws, loads, stores, outs = line[2:].split("|")
        groups[-1].append(([int(v) for v in fws.split()], [int(v) for v in loads.split()],
                           [int(v) for v in stores.split()], [int(v) for v in outs.split()]))
(count,) = struct.unpack_from("<I", data, 0)
assert count == len(groups), count
pos = 4
for steps in groups:
    n = sum(len(s[0]) for s in steps)
    pos, head, ins, outs, walked = kit.walk_v1_local_group(data, pos, True, tails[:n])
    tails = tails[n:]
    assert head["steps"] == len(steps) and head["stages"] == 3, head
    # readers in the group: layer inputs and stores, from the listing
    readers = {}
    for fws, loads, stores, layer_outs in steps:
        for t in stores:
            readers[t] = readers.get(t, 0) + 1
    for (fws, loads, stores, layer_outs), (records, moves) in zip(steps, walked):
        assert [struct.unpack_from("<I", r, 4)[0] for r in records] == fws, (fws, records)
        assert all(struct.unpack_from("<I", r, 0)[0] >> 16 == 1 for r in records)
        assert len(moves) == len(loads) + len(stores), moves
        assert [m[0] >> 16 for m in moves] == [0] * len(loads) + [2] * len(stores), moves
        for r, o in zip(records, layer_outs):
            want = READS.get(o, 0) + readers.get(o, 0)
            got = struct.unpack_from("<I", r, len(r) - 4)[0]
            assert got == want, ("consumer word", o, got, want)
assert pos == len(data), (pos, len(data))
print("OK")
)PY";

// Two software-pipelined groups of a QY7104 net (convolution, pooling, ReLU;
// element-wise sum, channel concat, bias add) serialised as one stream: the
// walker reads every group to the stream's end, and each record's type,
// stage and consumer word agree with the groups' tables.
TEST_F(V1LocalRecord, PipelinedGroupsSerialiseAsOneWalkableStream) {
  // Chosen before the tensors are made, as the whole test runs on this one chip.
  use_chip("QY7104");
  B("x", {1, 4, 8, 8}, 0x0);
  B("w", {4, 4, 3, 3}, 0x1000, DTYPE_FP32, QYNET_COEFF);
  B("b", {4}, 0x1100, DTYPE_FP32, QYNET_COEFF);
  B("c", {1, 4, 8, 8}, 0x2000);
  B("p", {1, 4, 8, 8}, 0x3000);
  B("r", {1, 4, 8, 8}, 0x4000);
  B("s", {1, 4, 8, 8}, 0x5000);
  B("e", {1, 4, 8, 8}, 0x6000);
  B("k", {1, 8, 8, 8}, 0x7000);
  B("bb", {8}, 0x8000, DTYPE_FP32, QYNET_COEFF);
  B("o", {1, 8, 8, 8}, 0x9000);
  GraphNode* conv = L(QYNET_CONV, {"x", "w", "b"}, {"c"});
  P(conv).layer_param_u.conv_param.groups = 1;
  P(conv).layer_param_u.conv_param.kh = P(conv).layer_param_u.conv_param.kw = 3;
  GraphNode* pool = L(QYNET_POOL, {"c"}, {"p"});
  P(pool).layer_param_u.pool_param.kh = P(pool).layer_param_u.pool_param.kw = 1;
  GraphNode* relu = L(QYNET_RELU, {"p"}, {"r"});
  GraphNode* sum = L(QYNET_ELTWISE, {"r", "s"}, {"e"});
  P(sum).layer_param_u.eltwise_param.op_code = 1;
  // r is read by two layers of the second group, here and in the sum, but by no layer of the first
  // group, which produces and stores it. It is loaded again for the second group.
  GraphNode* cat = L(QYNET_CONCAT, {"e", "r"}, {"k"});
  P(cat).layer_param_u.concat_param.concat_axis = 1;
  GraphNode* badd = L(QYNET_BIASADD, {"k", "bb"}, {"o"});

  // steps: loads (stage 0), one layer a step (stage 1), stores (stage 2)
  struct Row {
    GraphNode* layer;
    // Tensors stored in the same step as the layer runs; empty for outputs that are consumed
    // inside the group alone.
    std::vector<std::string> stores;
  };
  struct Group {
    std::vector<std::string> loads;
    std::vector<Row> rows;
  } plan[] = {{{"x", "w", "b"}, {{conv, {}}, {pool, {"p"}}, {relu, {"r"}}}},
              {{"r", "s", "bb"}, {{sum, {"e"}}, {cat, {}}, {badd, {"o"}}}}};
  ir = std::make_unique<qycompiler_net_ir>();
  ir->set_graph(ng);
  // Room for the count word, set once because the two groups form one stream. The builders add the
  // bytes of both groups to it.
  ir->fw_ir_length = 4;
  std::map<int, int> layer_group;
  for (int gi = 0; gi < 2; ++gi) {
    // Filled for both groups before the first one is built, so that the call for group 0 already
    // has the group of the layers that read p and r later.
    for (const Row& row : plan[gi].rows) layer_group[row.layer->get_id()] = gi;
  }
  std::ostringstream listing;
  for (int gi = 0; gi < 2; ++gi) {
    const Group& grp = plan[gi];
    StagedTimeStep* ts = new StagedTimeStep();
    tables.emplace_back(ts);
    ts->set_stage_num(3);
    std::vector<std::pair<int, ld_st_type>> loads;
    for (const std::string& n : grp.loads) {
      loads.push_back({id(n), TIMESTEP_LOAD});
      ts->set_tensor_swpipl_stage(loads.back(), 0);
      // Loaded tensors are kept from step 0 to the last step, whichever layer reads them.
      ts->buffer(id(n), 0, static_cast<int>(grp.rows.size()), offsets.at(n));
    }
    ts->add_tpu0_gdma0_ts_field({}, loads);
    // Step 0 has no layer, so its first field stays empty. The line still needs its three bars,
    // because the script unpacks exactly four fields.
    listing << "g\ns |";
    for (const std::string& n : grp.loads) listing << " " << id(n);
    listing << " | |\n";
    LgInfo lg;
    for (size_t k = 0; k < grp.rows.size(); ++k) {
      const Row& row = grp.rows[k];
      // Layer k runs in step k + 1, because step 0 is taken by the loads.
      const int step = static_cast<int>(k) + 1;
      std::vector<std::pair<int, ld_st_type>> stores;
      for (const std::string& n : row.stores) {
        stores.push_back({id(n), TIMESTEP_STORE});
        // A store shares the time step of its layer but belongs to stage 2, while the script
        // expects the layer's record to show stage 1.
        ts->set_tensor_swpipl_stage(stores.back(), 2);
      }
      ts->add_tpu0_gdma0_ts_field({row.layer->get_id()}, stores);
      lg.ids.push_back(row.layer->get_id());
      const std::string out = row.layer->get_output_tensors()[0]->name;
      ts->buffer(id(out), step, static_cast<int>(grp.rows.size()), offsets.at(out));
      const layer_type t = g->get_layer_by_id(row.layer->get_id())->param.layer_type;
      // The expected firmware type is spelled out here instead of being asked from the builder.
      // Whatever is none of the first five falls through to 34, so a new kind of layer in the plan
      // needs its own branch.
      const int fw = t == QYNET_CONV      ? 0
                     : t == QYNET_POOL    ? 1
                     : t == QYNET_RELU    ? 11
                     : t == QYNET_ELTWISE ? 10
                     : t == QYNET_CONCAT  ? 7
                                          : 34;
      listing << "s " << fw << " | |";
      for (const std::string& n : row.stores) listing << " " << id(n);
      // The fourth field is the layer's first output, whose consumer count the script looks up for
      // the last word of the record.
      listing << " | " << id(out) << "\n";
    }
    // The group is appended before it is built, so that index gi exists in the list when the
    // builder is called.
    ir->groups.push_back(lg);
    ir->group_num = 2;
    ir->generate_crop_layer_shape_tensor_record(ng, lg.ids);
    ir->generate_group_time_step_ir(ng, lg, ts, 1, 1, layer_group, gi);
  }
  std::vector<uint8_t> buf(ir->fw_ir_length + 4, 0xEE);
  const uint32_t n = ir->write_ir_to_buffer(buf.data(), {}, {}, 0, 1);
  ASSERT_LE(n, ir->fw_ir_length);
  // On the QY7104 the builder's count names exactly the bytes written.
  EXPECT_EQ(n, ir->fw_ir_length);
  expect_dump_file("pipelined_stream_qy7104", dump());
  buf.resize(n);
  std::ostringstream tails;
  // The byte counts form one flat list over both groups. The script cuts off as many as the group
  // has layers before it goes on to the next.
  for (const auto& grp : ir->layer_infos) {
    for (const auto& step : grp) {
      for (const ir_layer_info& r : step) tails << r.param_len << " ";
    }
  }
  const std::string dir = make_temp_dir();
  // The stream object is a temporary, so the file is flushed and closed at the end of this
  // statement, before Python opens it.
  std::ofstream(dir + "/stream.txt") << to_hex(buf.data(), buf.size()) << "\n"
                                     << tails.str() << "\n"
                                     << listing.str();
  // Readers inside each group by layer inputs: c by the pool, p by the ReLU,
  // e by the concat, k by the bias add.
  std::ostringstream script;
  // The script adds the stores from the listing to these counts. p is read by the ReLU and stored,
  // which makes 2; r is stored and has no reader in its own group, which makes 1; c is read once
  // and not stored, which makes 1.
  script << "READS = {" << id("c") << ": 1, " << id("p") << ": 1, " << id("e") << ": 1, " << id("k")
         << ": 1}\n"
         << kWholeStreamScript;
  std::ofstream(dir + "/walk.py") << script.str();
  // Error output goes into the same log, so a failed assertion's traceback becomes the message of
  // the checks below.
  const std::string cmd = "cd '" + dir + "' && " + QY_TEST_PYTHON + " walk.py '" +
                          QY_TEST_SOURCE_DIR + "/tests' > walk.log 2>&1";
  const int rc = system(cmd.c_str());
  std::ifstream log(dir + "/walk.log");
  const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_EQ(rc, 0) << text;
  // The exact text is required too, so a script that ended early without an error would not pass.
  EXPECT_EQ(text, "OK\n");
}

// A record whose writer disagrees with its builder's count, a layer type
// without a local record, and the layers a record cannot describe end the
// compilation with a line naming the fault.
TEST_F(V1LocalRecord, MiscountedRecordsAndRefusedLayersStop) {
  B("gx", {1, 4, 8, 8}, 0x100);
  B("gy", {1, 4, 8, 8}, 0x200);
  GraphNode* gn = L(QYNET_GROUP_NORM, {"gx"}, {"gy"});
  B("ux", {1, 4, 8, 8}, 0x300);
  B("uy", {1, 4, 8, 8}, 0x400);
  GraphNode* softmax = L(QYNET_SOFTMAX, {"ux"}, {"uy"});
  std::vector<std::string> nine;
  // Nine inputs, one more than the record can describe. The first three also serve the binary
  // layer below, which accepts two.
  for (int k = 0; k < 9; ++k) {
    nine.push_back("e" + std::to_string(k));
    B(nine.back(), {1, 4, 8, 8}, 0x1000 + 0x100 * k);
  }
  B("ey", {1, 4, 8, 8}, 0x2000);
  GraphNode* wide = L(QYNET_ELTWISE, nine, {"ey"});
  B("by", {1, 4, 8, 8}, 0x2100);
  GraphNode* three = L(QYNET_ELTWISE_BINARY, {"e0", "e1", "e2"}, {"by"});
  B("hx", {1, 4, 8, 8}, 0x2200, DTYPE_INT32);
  // The input is a 32-bit integer and the output is left as float, which is the combination that
  // must be refused.
  B("hy", {1, 4, 8, 8}, 0x2300);
  GraphNode* float_shift = L(QYNET_ARITH_SHIFT, {"hx"}, {"hy"});
  P(float_shift).layer_param_u.arith_shift_param.shift_is_const = 1;
  B("cy", {1, 4, 8, 8}, 0x2400, DTYPE_INT8);
  // Neither the buffer flag nor a work buffer is given, so the conversion stops on its missing
  // buffer.
  GraphNode* cvt = L(QYNET_DTYPE_CONVERT, {"ux"}, {"cy"});
  struct Case {
    GraphNode* layer;
    bool miscount;
    // Used as a regular expression, hence the escaped brackets and the digit classes in place of
    // sizes.
    std::string message;
  } table[] = {
      {gn, true,
       "write ir buff size is not same with fw_ir_length, fw local layer type is 122: the record "
       "of layer_id=" + std::to_string(gn->get_id()) +
           " holds [0-9]+ bytes where its builder counted [0-9]+ \\([0-9]+ tensor entries\\)"},
      {softmax, false,
       "not supported loc layer type " + std::to_string(static_cast<int>(QYNET_SOFTMAX)) +
           ", in local_layer_ir_generate"},
      {wide, false, "eltwise with 9 inputs has no version-1 record, at most 8"},
      {three, false, "in_tensors.size\\(\\):3 should be 2"},
      {float_shift, false, "not supported output data size!"},
      {cvt, false, "using_immbuf false ,layer_id:" + std::to_string(cvt->get_id())},
  };
  for (const Case& c : table) {
    EXPECT_EXIT(
        [&] {
          // For the rows without a miscount the build itself must end the process. If it returned,
          // the child would reach the end of the lambda and the check would fail. Tensors and
          // pooling layers added here exist in the child alone.
          build(c.layer, "QY7104", nullptr);
          if (c.miscount) {
            // An entry the builder did not count.
            ir->layer_infos[0][1][0].tensors.push_back(ir_tensor_info());
            // The extra entry is not part of the counted length, so the buffer gets 64 bytes of
            // slack for the record to grow into before the check stops it.
            std::vector<uint8_t> buf(ir->fw_ir_length + 64);
            ir->write_ir_to_buffer(buf.data(), {}, {}, 0, 0);
          }
        }(),
        ::testing::ExitedWithCode(255), c.message);
  }
}

// The model-file side of a compiled net: tables.json lists, per dynamic
// subnet, its io ids and its groups as the compiler scheduled them (layers as
// [id, kind, neuron inputs, outputs, all inputs, coefficients]; per step the
// layers and moves with their stages), and the walker checks every stream of
// the model file against it: a multi-layer group as local records, a group of
// one layer as its global record.
const char* kModelStreamScript = R"PY(
import json
import struct
import sys

kit_dir, flatc, schema, model, tables = sys.argv[1:6]
sys.path.insert(0, kit_dir)
import dynamic_ir_kit as kit

doc = json.load(open(tables))
fw_of = {int(k): v for k, v in doc["fw"].items()}
subs = list(kit.dynamic_subnets(model, flatc, schema))
assert len(subs) == len(doc["subnets"]), (len(subs), len(doc["subnets"]))
layers_seen = 0
piped = 0
singles = 0
for (sub, stream), want in zip(subs, doc["subnets"]):
    n_in, n_out = len(sub.get("input_tensor", [])), len(sub.get("output_tensor", []))
    assert [n_in, n_out] == [len(want["inputs"]), len(want["outputs"])], (n_in, n_out)
    ids = struct.unpack_from("<%dI" % (n_in + n_out), stream, 0)
    assert list(ids) == want["inputs"] + want["outputs"], ids
    groups = want["groups"]
    (count,) = struct.unpack_from("<I", stream, 4 * (n_in + n_out))
    assert count == len(groups), count
    readers = {}
    for gi, grp in enumerate(groups):
        for lid, kind, ins, outs, _, _ in grp["layers"]:
            for t in ins:
                readers.setdefault(t, []).append(gi)
    pos = 4 * (n_in + n_out + 1)
    net_io = set(want["inputs"] + want["outputs"])
    for gi, grp in enumerate(groups):
        produced = {t for _, _, _, outs, _, _ in grp["layers"] for t in outs}
        # group inputs: the neurons from outside, coefficient neurons not
        g_ins = {t for _, _, ins, _, _, co in grp["layers"] for t in ins if t not in co} - produced
        g_outs = {t for t in produced
                  if t in want["outputs"] or any(r != gi for r in readers.get(t, []))}
        if len(grp["layers"]) == 1:
            # one layer: the single-layer header and the layer's global record
            # (net tensors by id, other neurons with their address, coefficients
            # by their address alone)
            lid, kind, _, louts, every_in, coeffs = grp["layers"][0]
            forms = ["io" if t in net_io else "addr" if t in coeffs else "full"
                     for t in every_in + louts]
            pos, head, ins, outs = kit.walk_v1_glb_group(stream, pos, fw_of[kind], forms, None,
                                                         True)
            assert (head[5], head[6]) == (len(g_ins), len(g_outs)), (gi, head.hex())
            singles += 1
        else:
            pos, head, ins, outs, walked = kit.walk_v1_local_group(stream, pos, True,
                                                                   grp["tails"])
            assert head["steps"] == len(grp["steps"]), (gi, head)
            assert head["stages"] == grp["stages"], (gi, head)
            assert (head["input_num"], head["output_num"]) == (len(g_ins), len(g_outs)), (gi, head)
        assert sorted(w & 0xFFFF for w in ins) == sorted(g_ins), (gi, ins, g_ins)
        assert sorted(w >> 16 for w in outs) == sorted(g_outs), (gi, outs, g_outs)
        for w in outs:
            others = {r for r in readers.get(w >> 16, []) if r != gi}
            assert w & 0xFFFF == len(others), ("group consumers", gi, w >> 16, others)
        if len(grp["layers"]) == 1:
            continue
        # readers of a tensor inside the group: the table's layers and stores
        kinds = {lid: (kind, ins_, outs) for lid, kind, ins_, outs, _, _ in grp["layers"]}
        inside = {}
        for step in grp["steps"]:
            for lid, stage in step["layers"]:
                for t in kinds[lid][1]:
                    inside[t] = inside.get(t, 0) + 1
            for t, ld_st, stage in step["moves"]:
                if ld_st == doc["store"]:
                    inside[t] = inside.get(t, 0) + 1
        piped += grp["stages"] > 1
        for step, (records, moves) in zip(grp["steps"], walked):
            assert len(records) == len(step["layers"]), (gi, step, len(records))
            for (lid, stage), r in zip(step["layers"], records):
                kind, _, louts = kinds[lid]
                off = 4 if grp["stages"] > 1 else 0
                assert struct.unpack_from("<I", r, off)[0] == fw_of[kind], (gi, lid, kind)
                if grp["stages"] > 1:
                    assert struct.unpack_from("<I", r, 0)[0] >> 16 == stage, (gi, lid, stage)
                got = struct.unpack_from("<I", r, len(r) - 4)[0]
                assert got == inside.get(louts[0], 0), ("consumer word", gi, lid, got)
                layers_seen += 1
            assert len(moves) == len(step["moves"]), (gi, step, moves)
            if grp["stages"] > 1:
                assert [m[0] >> 16 for m in moves] == [m[2] for m in step["moves"]], (gi, moves)
    assert pos == len(stream), (pos, len(stream))
print("OK", layers_seen, piped, singles)
)PY";

// Batch of the model net. With 4 channels of 16 x 16 the input holds 8192 floats, and the output
// with 8 channels holds 16384.
constexpr int kModelBatch = 8;

std::string json_ids(const std::vector<int>& ids) {
  std::string s = "[";
  // The separator is written before each id except the first, so {3, 5} gives [3, 5] and an empty
  // list gives [].
  for (size_t k = 0; k < ids.size(); ++k) s += (k ? ", " : "") + std::to_string(ids[k]);
  return s + "]";
}

// The compiler's view of every dynamic subnet of `net`, as tables.json.
std::string model_tables(qycompiler_net* net) {
  NetGraph* ng = net->get_net_graph();
  std::ostringstream js;
  // JSON keys must be strings, so the layer types are written in quotes and the script turns them
  // back into numbers. The map covers the kinds used by the test net; another kind would make the
  // script's lookup fail.
  js << "{\"store\": " << static_cast<int>(TIMESTEP_STORE) << ", \"fw\": {\""
     << static_cast<int>(QYNET_CONV) << "\": 0, \"" << static_cast<int>(QYNET_POOL) << "\": 1, \""
     << static_cast<int>(QYNET_RELU) << "\": 11, \"" << static_cast<int>(QYNET_ELTWISE)
     << "\": 10, \"" << static_cast<int>(QYNET_CONCAT) << "\": 7, \""
     << static_cast<int>(QYNET_BIASADD) << "\": 34}, \"subnets\": [";
  const char* sub_sep = "";
  for (const auto& sub : net->get_sub_nets()) {
    // Subnets of another type have no such stream and are skipped. The cast on the next line
    // relies on this check.
    if (sub->get_subnet_type() != SUBNET_IR) continue;
    auto* ir_sub = static_cast<qycompiler_subnet_tpu_ir*>(sub.get());
    LgPassIR* pass = sub->get_pass_ir();
    std::vector<int> ins, outs;
    for (GraphEdge* t : sub->get_input_tensors()) ins.push_back(t->get_id());
    for (GraphEdge* t : sub->get_output_tensors()) outs.push_back(t->get_id());
    js << sub_sep << "{\"inputs\": " << json_ids(ins) << ", \"outputs\": " << json_ids(outs)
       << ", \"groups\": [";
    // Set after a subnet has been written, not by its index, because a skipped subnet must not
    // leave a comma behind.
    sub_sep = ", ";
    for (size_t gi = 0; gi < pass->layer_groups.size(); ++gi) {
      const LgInfo& grp = pass->layer_groups[gi];
      // The result may be null. The group then reports one stage and an empty list of steps.
      auto* ts = dynamic_cast<NetTimeStep*>(pass->time_steps.at(gi));
      js << (gi ? ", " : "") << "{\"layers\": [";
      for (size_t k = 0; k < grp.ids.size(); ++k) {
        const int lid = grp.ids[k];
        std::vector<int> neurons, coeffs;
        for (int t : ng->get_layer_input_tensors(lid)) {
          // The two tests are independent, so a tensor can end up in both lists. The script uses
          // this: it leaves a neuron out of the group's inputs when it is also listed as a
          // coefficient.
          const TENSOR_TYPE_T type = ng->get_tensor_type(t);
          if (is_NEURON(type) || type == QYNET_COEFF_NEURON) neurons.push_back(t);
          if (is_COEFF(type)) coeffs.push_back(t);
        }
        // The script unpacks these six entries by position, so an entry added or moved here has to
        // be changed there as well.
        js << (k ? ", " : "") << "[" << lid << ", "
           << static_cast<int>(ng->get_basic_graph()->get_layer_by_id(lid)->param.layer_type)
           << ", " << json_ids(neurons) << ", " << json_ids(ng->get_layer_output_tensors(lid))
           << ", " << json_ids(ng->get_layer_input_tensors(lid)) << ", " << json_ids(coeffs)
           << "]";
      }
      js << "], \"stages\": " << (ts ? ts->get_swpipl_stage_num() : 1) << ", \"steps\": [";
      for (int i = 0; ts != nullptr && i < ts->get_timestep_num(); ++i) {
        js << (i ? ", " : "") << "{\"layers\": [";
        const char* sep = "";
        for (int lid : ts->get_layers(i)) {
          js << sep << "[" << lid << ", " << ts->get_layer_swpipl_stage(lid) << "]";
          sep = ", ";
        }
        js << "], \"moves\": [";
        sep = "";
        // A move is written as tensor, load or store kind, and stage. The script compares the kind
        // with the store value given at the top of the file to count stores as readers.
        for (const auto& move : ts->get_tensors(i)) {
          js << sep << "[" << move.first << ", " << static_cast<int>(move.second) << ", "
             << ts->get_tensor_swpipl_stage(move) << "]";
          sep = ", ";
        }
        js << "]}";
      }
      js << "], \"tails\": [";
      const char* sep = "";
      // The byte counts are taken from the serialised records of the same group index, so the two
      // group lists must run in the same order. at() throws if the record list is shorter.
      for (const auto& step : ir_sub->get_net_ir()->layer_infos.at(gi)) {
        for (const ir_layer_info& r : step) {
          js << sep << r.param_len;
          sep = ", ";
        }
      }
      js << "]}";
    }
    js << "]}";
  }
  js << "]}\n";
  return js.str();
}

// A QY7104 net of convolution, pooling, ReLU, eltwise, channel concat and
// bias add, compiled dynamically through the flat builders: the model file's
// stream, decoded with flatc, walks to its end, and every group's header,
// inputs, outputs, counts and header words agree with the compiler's tables.
// The compiler makes one pipelined group of the first five layers (the concat
// as stores into its buffer, no record) and gives the bias add its own group.
TEST(V1LocalModel, PipelinedGroupsOfACompiledNetWalkInTheModelFile) {
  if (access("/usr/bin/flatc", X_OK) != 0) GTEST_SKIP() << "flatc is not installed";
  QY_IN_CHILD(true, {
    setenv("CMODEL_GLOBAL_MEM_SIZE", "0x20000000", 1);
    testing::internal::CaptureStdout();
    const std::string dir = model_out_dir("v1_local_model", getppid());
    void* h = create_qycompiler_dir("QY7104", dir.c_str());
    const int n = kModelBatch, x_s[4] = {n, 4, 16, 16}, k_s[4] = {n, 8, 16, 16};
    std::vector<float> w(4 * 4 * 9, 0.125f), b(4, 0.5f), bb(8, 0.25f);
    add_input(h, "x");
    add_conv_layer(h, x_s, 4, "x", x_s, 4, "c", "conv", w.data(), b.data(), 3, 3, 1, 1, 1, 1, 1,
                   1, 1, 1, 1, 1);
    const int* pool_out[1] = {x_s};
    const int pool_dims[1] = {4};
    const char* pool_names[1] = {"p"};
    add_pooling_layer(h, x_s, 4, "c", 1, pool_out, pool_dims, pool_names, 3, 3, 1, 1, 1, 1, 1, 1,
                      0, 0, 0, 0, "pool", nullptr);
    add_relu_layer(h, x_s, 4, "p", x_s, 4, "r", 0.f, 0.f);
    const int* two[2] = {x_s, x_s};
    const int dims[2] = {4, 4};
    const char* sum_in[2] = {"r", "c"};
    const float coeffs[2] = {1.f, 1.f};
    add_eltwise_layer(h, 2, two, dims, sum_in, x_s, 4, "e", 1, coeffs);
    const char* cat_in[2] = {"e", "r"};
    add_concat_layer(h, 2, two, dims, cat_in, k_s, 4, "k", 1);
    add_biasadd_layer(h, k_s, 4, "k", k_s, 4, "o", "badd", 8, bb.data(), false);
    std::vector<float> x(static_cast<size_t>(n) * 4 * 16 * 16, 1.f);
    std::vector<float> o(static_cast<size_t>(n) * 8 * 16 * 16, 1.f);
    compile_ir_and_inspect(h, {{"x", x.data()}}, {{"o", o.data()}}, "v1net",
                           [&](qycompiler_net* net) {
                             // Written from inside the callback, while the compiled net can still
                             // be inspected; the handle is finished soon afterwards.
                             std::ofstream(dir + "/tables.json") << model_tables(net);
                           });
    finish_qycompiler(h);
    testing::internal::GetCapturedStdout();
  });
  // The child named its directory after its parent's process id, so the parent reaches the same
  // one with its own id.
  const std::string dir = model_out_dir("v1_local_model", getpid());
  const auto walked = walk_model_file(dir, kModelStreamScript, "'" + dir + "/tables.json'");
  EXPECT_EQ(walked.first, 0) << walked.second;
  // Four records in the pipelined group, for convolution, pooling, ReLU and sum; then one
  // pipelined group and one group of a single layer, the bias add. A different grouping by the
  // compiler changes these numbers even if each stream still walks.
  EXPECT_EQ(walked.second, "OK 4 1 1\n");
}

}  // namespace
}  // namespace qytest
