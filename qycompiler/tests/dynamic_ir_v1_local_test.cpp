// Version-1 local layer records of the QY7102 and the QY7104: each layer is
// put into a two-layer group (loads; the layer; a pooling reader and a store
// of its output; the store of the pooled result) with a hand-built time-step
// table, the group is built and written, and the stream kit walks the group
// and packs the layer's record from the record layouts, one Python run per
// table. Then the length check and the refused layer type.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dynamic_ir_fixture.h"
#include "fw_layer_types.h"
#include "ir_gen/qycompiler_net_ir.h"
#include "qyfunc/qytpu_arch_info.h"
#include "test_util.h"

namespace qytest {
namespace {

// cases.txt: "t name id offset sign channels address store_mode" lines, "eu
// chip lanes" lines, then "case name chip data_hex tail tail ...". expect.py
// defines EXPECT[name] = (data size, input, output, fw type, block fields,
// tail words or a function of the lane count giving them); tails are the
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
ids = lambda a, b: kit.ids_word(T(a), T(b))
exec(open("expect.py").read())

out = open("results.txt", "w")
for name, chip, data, tails in cases:
    try:
        qy7104 = chip == "QY7104"
        ds, a, b, fw, fields, tail = EXPECT[name]
        words = (ds, M(a), M(b))
        if callable(tail):
            tail = tail(lanes[chip])
        (count,) = kit.struct.unpack_from("<I", data, 0)
        end, head, ins, outs, steps = kit.walk_v1_local_group(data, 4, qy7104, tails)
        assert count == 1 and end == len(data), "stream of %d bytes ends at %d" % (len(data), end)
        assert head["steps"] == 4 and [len(s[0]) for s in steps] == [0, 1, 1, 0], head
        want = kit.pack_v1_loc_record(fw, kit.pack_v1_loc_block(fw, **fields), tail, qy7104,
                                      *words)
        got = steps[1][0][0]
        assert got == want, "got %s want %s" % (got.hex(), want.hex())
        out.write("OK %s %s\n" % (name, chip))
    except Exception as e:
        out.write("FAIL %s %s: %r\n" % (name, chip, e))
out.close()
)PY";

// Fixture that collects record cases and has the Python kit judge them together. A test makes its
// tensors with B so that each has an offset, adds the layer with L, fills its parameters through
// P, and calls add_case, which builds the group once per chip. run_kit comes last, because it
// writes out the tensor table and compares the number of results with the number of cases
// collected.
class V1LocalRecord : public DynamicIrTest {
 protected:
  // A tensor with a local buffer at `offset` from `start` to `end`.
  GraphEdge* B(const std::string& name, std::initializer_list<int> shape, int offset,
               DATA_TYPE_T dtype = DTYPE_FP32, TENSOR_TYPE_T type = QYNET_NEURON) {
    GraphEdge* t = T(name, shape, dtype, type);
    // The offset is kept by name for two readers: build looks it up for the buffer table, where
    // at() throws for a tensor that was not made here, and run_kit exports it so that O("name")
    // gives the same number in expect.py.
    offsets[name] = offset;
    return t;
  }
  // Returned by reference, so assignments through it change the layer in the graph. They must come
  // before add_case, which serialises the layer at once.
  layer_param& P(GraphNode* l) { return l->param; }

  // The group {layer, pool of its output}; writes the stream on `chip`.
  std::vector<uint8_t> build(GraphNode* layer, const char* chip, std::vector<uint32_t>* tails,
                             int work = -1, const std::string& concat_out = "") {
    use_chip(chip);
    const int out = layer->get_output_tensors()[0]->get_id();
    const std::string out_name = layer->get_output_tensors()[0]->name;
    const std::string z = "z_" + out_name;
    // The same layer is built several times, at least once per chip, so its reader is made on the
    // first build and found again in sinks later. A second pool would add another reader of the
    // output and change the reader count expected at the end of the record.
    if (g->get_tensor_by_name(z) == nullptr) {
      B(z, {1, 4, 4, 4}, 0x7000);
      GraphNode* pool = L(QYNET_POOL, {out_name}, {z});
      P(pool).layer_param_u.pool_param.kh = P(pool).layer_param_u.pool_param.kw = 2;
      sinks[layer->get_id()] = pool;
    }
    GraphNode* pool = sinks[layer->get_id()];
    StagedTimeStep* ts = new StagedTimeStep();
    // The fixture takes ownership here and keeps each table until the test ends; the code below
    // works with the raw pointer.
    tables.emplace_back(ts);
    std::vector<std::pair<int, ld_st_type>> loads;
    for (GraphEdge* in : layer->get_input_tensors()) {
      // An input listed in held gets no load in step 0, yet it still gets a buffer entry below,
      // since the record has to carry its local offset either way.
      if (held.count(in->name) == 0) loads.push_back({in->get_id(), TIMESTEP_LOAD});
      ts->buffer(in->get_id(), 0, 1, offsets.at(in->name));
    }
    // The order of these four calls is the step numbering: 0 loads, 1 runs the layer, 2 pools its
    // output while storing it, 3 stores the pooled result. The script insists on four steps
    // holding 0, 1, 1 and 0 records, and takes the layer's record from step 1.
    ts->add_tpu0_gdma0_ts_field({}, loads);
    ts->add_tpu0_gdma0_ts_field({layer->get_id()}, {});
    ts->add_tpu0_gdma0_ts_field({pool->get_id()}, {{out, TIMESTEP_STORE}});
    ts->add_tpu0_gdma0_ts_field({}, {{id(z), TIMESTEP_STORE}});
    // With a concat output named, the local buffer belongs to that tensor and not to the layer's
    // own output. In conv_concat the record is therefore expected to carry the offset of "kcat",
    // 0x1800, where that of "ky" would be 0x1600.
    const int stored = concat_out.empty() ? out : id(concat_out);
    ts->buffer(stored, 1, 2, offsets.at(concat_out.empty() ? out_name : concat_out));
    ts->buffer(id(z), 2, 3, offsets.at(z));
    // The default of -1 means no work buffer; 0 would be a valid offset.
    if (work >= 0) {
      ts->get_lmem_buffer()[mem_buffer_key{1, layer->get_id(), 1}] =
          mem_buffer_value{1, work, 0x100};
    }
    // The concat layer is found as the source of the concat output, so a test has to add that
    // layer to the graph before it calls add_case with concat_out.
    if (!concat_out.empty()) {
      ts->set_st_by_localconcatway_flag(out, g->get_tensor_by_name(concat_out)
                                                 ->get_src_layer()
                                                 ->get_id());
    }
    if (double_buffered >= 0) ts->set_use_double_buffer_flag(double_buffered, layer->get_id());
    // Each build replaces the previous compiler object, so a test that looks at ir->layer_infos
    // afterwards sees the last chip built.
    ir = std::make_unique<qycompiler_net_ir>();
    ir->set_graph(ng);
    LgInfo group;
    // Only the layer and its reader are in the group. For conv_concat the concat layer stays
    // outside and is known just through the flag set above.
    group.ids = {layer->get_id(), pool->get_id()};
    ir->groups = {group};
    ir->group_num = 1;
    // The length starts at 4 for the word in front of the groups: the script reads a count of 1 at
    // byte 0 and begins walking the group at byte 4.
    ir->fw_ir_length = 4;
    ir->generate_crop_layer_shape_tensor_record(ng, group.ids);
    ir->generate_group_time_step_ir(ng, group, ts, 1, 1,
                                    {{layer->get_id(), 0}, {pool->get_id(), 0}}, 0);
    // The buffer has 4 spare bytes and is filled with 0xEE instead of zero, so a word that the
    // writer skips does not pass for an expected zero.
    std::vector<uint8_t> buf(ir->fw_ir_length + 4, 0xEE);
    const uint32_t n = ir->write_ir_to_buffer(buf.data(), {}, {}, 0, 0);
    // The builder's count bounds the stream, as the serialiser requires.
    EXPECT_LE(n, ir->fw_ir_length);
    buf.resize(n);
    // Lengths are gathered step by step and record by record, which is the order in which the kit
    // consumes them. For this group that gives two numbers, the layer's and then the pool's.
    if (tails != nullptr) {
      tails->clear();
      for (const auto& step : ir->layer_infos[0]) {
        for (const ir_layer_info& r : step) tails->push_back(r.param_len);
      }
    }
    return buf;
  }
  void add_case(const std::string& name, GraphNode* layer, int work = -1,
                const std::string& concat_out = "") {
    // Each call adds two cases under one name, which must be a key of EXPECT. The same expected
    // entry serves both chips, so anything that depends on the chip has to be computed from the
    // lane count.
    for (const char* chip : {"QY7102", "QY7104"}) {
      std::vector<uint32_t> tails;
      const std::vector<uint8_t> s = build(layer, chip, &tails, work, concat_out);
      cases << "case " << name << " " << chip << " " << to_hex(s.data(), s.size());
      for (uint32_t t : tails) cases << " " << t;
      // The lane count is read after build, which has switched to this chip. Repeating the line
      // for every case does no harm, since the script keeps one value per chip name.
      cases << "\n" << "eu " << chip << " " << TPUInfo::get_eu_num(DTYPE_FP32) << "\n";
      ++count;
    }
  }
  void run_kit(const std::string& expect) {
    // These lines land after the case lines in the file. That works because the script reads the
    // whole file before it evaluates expect.py, where the tensor values are first needed.
    for (const auto& kv : offsets) {
      GraphEdge* t = g->get_tensor_by_name(kv.first);
      cases << "t " << kv.first << " " << t->get_id() << " " << kv.second << " "
            << ng->get_tensor_sign(t->get_id()) << " " << ng->get_tensor_channels(t->get_id())
            << " " << t->param.global_mem.address << " "
            << static_cast<int>(ng->get_tensor_global_store_mode(t->get_id())) << "\n";
    }
    const std::string dir = make_temp_dir();
    // Each of these streams is a temporary that closes at the end of its statement, so the three
    // files are complete on disk before Python starts.
    std::ofstream(dir + "/cases.txt") << cases.str();
    std::ofstream(dir + "/expect.py") << expect;
    std::ofstream(dir + "/local.py") << kLocalScript;
    const std::string cmd = "cd '" + dir + "' && " + QY_TEST_PYTHON + " local.py '" +
                            QY_TEST_SOURCE_DIR + "/tests' > kit.log 2>&1";
    // A non-zero exit means that the script itself broke, for instance on an import or on a syntax
    // error in expect.py. A record that differs is caught inside the script, which writes a FAIL
    // line and still exits with 0.
    ASSERT_EQ(system(cmd.c_str()), 0) << "see " << dir << "/kit.log";
    std::ifstream in(dir + "/results.txt");
    int seen = 0;
    for (std::string line; std::getline(in, line); ++seen) {
      EXPECT_EQ(line.rfind("OK ", 0), 0u) << line;
    }
    // Catches missing lines, which the loop above cannot notice: an empty result file would pass
    // it without a single check.
    EXPECT_EQ(seen, count);
  }

  std::map<std::string, int> offsets;
  std::set<std::string> held;  // in local memory before the group: no load
  // Maps a layer id to the pooling layer that reads its output.
  std::map<int, GraphNode*> sinks;
  std::vector<std::unique_ptr<NetTimeStep>> tables;
  std::unique_ptr<qycompiler_net_ir> ir;
  // Id of the tensor to flag as double-buffered, or -1 for none. Every build reads it, so a test
  // sets it just before its case and resets it afterwards.
  int double_buffered = -1;
  std::ostringstream cases;
  // Number of case lines written, one per layer and chip; the twelve layers of the first test give
  // 24.
  int count = 0;
};

// Convolution, pooling and normalisation records; every output is read by
// the pooling layer and stored, so its count in the group is 2.
TEST_F(V1LocalRecord, ConvPoolNormRecordsMatchTheKit) {
  // conv with bias, no batch norm, scale or work buffer: N 120 + 144 bytes.
  B("cx", {1, 4, 8, 8}, 0x100);
  // The weight is 3 wide while the layer's kw is 2. The expected kernel word is 3 << 16 | 2 =
  // 0x30002, so the width has to come from the layer parameter; taken from the weight shape it
  // would be 0x30003.
  B("cw", {8, 4, 3, 3}, 0x200, DTYPE_FP32, QYNET_COEFF);
  B("cb", {8}, 0x300, DTYPE_FP32, QYNET_COEFF);
  B("cy", {1, 8, 8, 8}, 0x400);
  GraphNode* conv = L(QYNET_CONV, {"cx", "cw", "cb"}, {"cy"});
  conv_layer_param& cp = P(conv).layer_param_u.conv_param;
  cp.groups = 1;
  cp.kh = 3;
  cp.kw = 2;
  cp.dh = cp.dw = 1;
  // The four pads all differ, so swapping any two of them in the record shows up as a mismatch.
  cp.pad_h = 1;
  cp.pad_h_after = 2;
  cp.pad_w = 3;
  cp.pad_w_after = 4;
  cp.stride_h = 2;
  cp.stride_w = 1;
  // The layer has two shifts that go to separate fields: this 5 is expected as rshift_num, and the
  // 9 set on the layer itself as common_rshift_num.
  cp.rshift_num = 5;
  // Deliberately not 1: the convolution record is expected to hold 1 here, and likewise 1 for the
  // if_mulshift of 4 below. The pooling record further down keeps its if_relu of 2 as it is.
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
      // 144 agrees with a block of 120 bytes followed by the six tail words listed for conv_bias,
      // 6 x 4 = 24 bytes.
      EXPECT_EQ(tails[0], 144u) << chip;
      EXPECT_EQ(ir->layer_infos[0][1][0].fw_layer_type, 0u);
    }
  }
  add_case("conv_bias", conv);

  // conv stored into a local concat, batch norm, scale without scale bias,
  // double-buffered weight and a work buffer.
  B("kx", {1, 4, 8, 8}, 0x1100);
  B("kw", {6, 4, 1, 1}, 0x1200, DTYPE_FP32, QYNET_COEFF);
  B("km", {6}, 0x1300, DTYPE_FP32, QYNET_COEFF);
  B("kv", {6}, 0x1400, DTYPE_FP32, QYNET_COEFF);
  B("ks", {6}, 0x1500, DTYPE_FP32, QYNET_COEFF);
  B("ky", {1, 6, 8, 8}, 0x1600);
  B("kpre", {1, 3, 8, 8}, 0x1700);
  B("kcat", {1, 9, 8, 8}, 0x1800);
  GraphNode* kconv = L(QYNET_CONV, {"kx", "kw", "km", "kv", "ks"}, {"ky"});
  // "ky" comes second, after the 3 channels of "kpre". The record is therefore expected to give a
  // channel offset of 3 within 9 concat channels, while its out_id still names "ky".
  L(QYNET_CONCAT, {"kpre", "ky"}, {"kcat"});
  P(kconv).layer_param_u.conv_param.groups = 1;
  P(kconv).layer_param_u.conv_param.kh = P(kconv).layer_param_u.conv_param.kw = 1;
  P(kconv).if_batchnorm = 1;
  P(kconv).if_scale = 1;
  P(kconv).imm_buffer_flag = 1;
  double_buffered = id("kw");
  add_case("conv_concat", kconv, 0x2000, "kcat");
  // Reset at once, or the later builds would go on flagging the weight of this convolution.
  double_buffered = -1;

  B("px", {1, 4, 8, 8}, 0x2100);
  B("py", {1, 4, 4, 4}, 0x2200);
  GraphNode* pool = L(QYNET_POOL, {"px"}, {"py"});
  pool_layer_param& pp = P(pool).layer_param_u.pool_param;
  pp.kh = 2;
  pp.kw = 3;
  pp.pad_h = 1;
  pp.pad_w_after = 2;
  pp.stride_h = pp.stride_w = 2;
  pp.dh = pp.dw = 7;  // not carried
  // Both flags hold values other than 1 and are expected as 1 in the record.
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
  // 300 does not fit in one byte and would become 44 if cut to 8 bits. This record is expected to
  // hold height and width in two fields, unlike the joined kernel word of the plain pooling
  // record.
  tp.kw = 300;
  tp.up_pad_h = 1;
  tp.right_pad_w = 2;
  tp.stride_h = 2;
  tp.stride_w = 1;
  tp.is_avg_pool = 1;
  // The limit is set while if_relu is left alone; the record is expected to carry 1.5 all the
  // same.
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
  P(pool3d).imm_buffer_flag = 1;
  // The work offset is expected inside the parameter block here, as it is for the deconvolution,
  // and the tail does not repeat it.
  add_case("pool3d_work", pool3d, 0x2700);

  B("dx", {1, 4, 8, 8}, 0x2800);
  B("dw", {4, 4, 3, 3}, 0x2900, DTYPE_FP32, QYNET_COEFF);
  B("db", {4}, 0x2A00, DTYPE_FP32, QYNET_COEFF);
  B("dy", {1, 4, 16, 16}, 0x2B00);
  // The tail of this record gives the input and output ids as two separate words, where the 2D
  // convolution joins them into one.
  GraphNode* conv3d = L(QYNET_CONV3D, {"dx", "dw", "db"}, {"dy"});
  conv3d_layer_param& dp = P(conv3d).layer_param_u.conv3d_param;
  dp.groups = 1;
  dp.kt = 1;
  dp.kh = dp.kw = 3;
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
  ep.output_padding_w = 1;
  P(deconv).imm_buffer_flag = 1;
  add_case("deconv_bias_work", deconv, 0x3000);

  B("lx", {1, 4, 8, 8}, 0x3100);
  B("ly", {1, 4, 8, 8}, 0x3200);
  GraphNode* lrn = L(QYNET_LRN, {"lx"}, {"ly"});
  lrn_layer_param& lp = P(lrn).layer_param_u.lrn_param;
  lp.alpha = 0.5f;
  lp.beta = 0.75f;
  lp.k = 2.0f;
  lp.size = 5;
  lp.scale_in = 3.0f;
  // The work offset is passed although imm_buffer_flag is not set. For this layer, the
  // normalisation and the batch norm it is expected as a tail word and not as a block field.
  add_case("lrn", lrn, 0x3300);

  B("nx", {1, 4, 8, 8}, 0x3400);
  B("ns", {4}, 0x3500, DTYPE_FP32, QYNET_COEFF);
  B("ny", {1, 4, 8, 8}, 0x3600);
  GraphNode* norm = L(QYNET_NORMALIZE, {"nx", "ns"}, {"ny"});
  // 1e-5 has no exact binary form, so the expected value goes through f32 to get the same
  // single-precision rounding as this float.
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
  // The tail does not follow this input order: the output offset comes right after the first three
  // inputs, then the two scale offsets, the id of "bs", the work offset, and the shift offset just
  // before the count.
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
  // Must come before add_case, which decides on the loads. The offset 0x4400 is still expected in
  // the record.
  held.insert("gg");
  B("gy", {1, 4, 8, 8}, 0x4500);
  GraphNode* gn = L(QYNET_GROUP_NORM, {"gx", "gg"}, {"gy"});
  P(gn).layer_param_u.group_norm_param.group_num = 2;
  P(gn).layer_param_u.group_norm_param.affine = 1;
  P(gn).layer_param_u.group_norm_param.eps = 1e-3f;
  add_case("group_norm", gn);

  // In each entry the first three items select the data size and the two tensors whose store modes
  // go into the comparison. The last tail word is the reader count, and only conv_concat needs a
  // function, because its work word grows with the lane count.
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
}
)PY");
}

// A record whose writer disagrees with its builder's count, and a layer
// type without a local record, end the compilation naming the type.
TEST_F(V1LocalRecord, MiscountedRecordAndUnlistedTypeStop) {
  // Neither layer has been built when the loop starts, so each case adds its own pooling reader
  // inside its child process.
  B("gx", {1, 4, 8, 8}, 0x100);
  B("gy", {1, 4, 8, 8}, 0x200);
  GraphNode* gn = L(QYNET_GROUP_NORM, {"gx"}, {"gy"});
  B("ux", {1, 4, 8, 8}, 0x300);
  B("uy", {1, 4, 8, 8}, 0x400);
  GraphNode* softmax = L(QYNET_SOFTMAX, {"ux"}, {"uy"});
  struct Case {
    GraphNode* layer;
    bool miscount;
    // Matched as a regular expression against what the child writes to stderr, so a new message
    // with special characters would need escaping.
    std::string message;
  } cases_[] = {
      {gn, true, "write ir buff size is not same with fw_ir_length, fw local layer type is 122"},
      {softmax, false,
       "not supported loc layer type " + std::to_string(static_cast<int>(QYNET_SOFTMAX)) +
           ", in local_layer_ir_generate"},
  };
  for (const Case& c : cases_) {
    // The statement runs in a child process, so the altered records never reach this one. If it
    // returns without ending the process, the check fails.
    EXPECT_EXIT(
        [&] {
          if (c.miscount) {
            // This build already writes the stream once with matching counts, so the expected
            // message has to come from the second write below.
            build(c.layer, "QY7104", nullptr);
            // An entry the builder did not count.
            ir->layer_infos[0][1][0].tensors.push_back(ir_tensor_info());
            // The 64 extra bytes leave room for the entry that fw_ir_length does not include.
            std::vector<uint8_t> buf(ir->fw_ir_length + 64);
            ir->write_ir_to_buffer(buf.data(), {}, {}, 0, 0);
          } else {
            // Nothing is altered in this case: the build itself has to stop on the layer type.
            build(c.layer, "QY7102", nullptr);
          }
        }(),
        ::testing::ExitedWithCode(255), c.message);
  }
}

}  // namespace
}  // namespace qytest
