// The convolution family's backend records filled from hand-built layers,
// byte for byte against records packed independently with Python's struct:
// the fused requantisation's ReLU, the optional inputs of the static-only
// records, the counting-only zeros and the concat-way fields.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "graph/qycompiler_net_graph.h"
#include "graph_test_layer.h"
#include "layers/qy7104x/qy7104x_conv_records.h"
#include "qycompiler_net_timestep.h"
#include "qyfunc/qytpu_arch_info.h"
#include "test_util.h"

namespace qytest {
namespace {

// A layer object that only binds: the fillers read everything from it.
class RecordLayer : public qycompiler_layer {
 public:
  bool if_set_to_global_layer(int) override { return false; }
};

// Copies sizeof(Record) raw bytes, so padding and fields the filler never wrote take part in the
// comparison too. It needs a plain record whose every byte has a known value.
template <typename Record>
std::vector<uint8_t> bytes_of(const Record& r) {
  const uint8_t* b = reinterpret_cast<const uint8_t*>(&r);
  return std::vector<uint8_t>(b, b + sizeof(Record));
}

// Record is named by the caller and Fill is deduced, as in filled<conv_local_spec>(lambda). The
// whole record is zeroed before fill runs, so a byte the filler leaves alone must be zero in the
// Python fixture as well.
template <typename Record, typename Fill>
std::vector<uint8_t> filled(Fill&& fill) {
  Record r;
  std::memset(static_cast<void*>(&r), 0xA5, sizeof(r));  // the fillers start from zero
  std::memset(static_cast<void*>(&r), 0, sizeof(r));
  fill(r);
  return bytes_of(r);
}

tensor_param at(tensor_param t, uint64_t global_addr) {
  t.global_mem.address = global_addr;
  return t;
}

// The records, packed by Python from the same layer descriptions; each
// fixture is written to <name>.bin.
std::map<std::string, std::vector<uint8_t>> python_fixtures(const std::vector<std::string>& names,
                                                            const std::string& script) {
  // The put helper in the script writes to a relative path, so the files land in this fresh folder
  // only because the script runs there. Each name in names needs a put call with the same name.
  const std::string dir = make_temp_dir();
  // common packs 15 ints, one float and 9 ints; "<" means little-endian with no padding, so the
  // result is 25 * 4 = 100 bytes. Fields are looked up by key, so a description that omits one
  // raises KeyError instead of shifting the fields after it.
  const std::string head =
      "import struct\n"
      "def put(name, *parts):\n"
      "    open(name + '.bin', 'wb').write(b''.join(parts))\n"
      "def common(**f):\n"
      "    keys = ['groups','input_c','output_c','kh','kw','stride_h','stride_w','dh','dw',\n"
      "            'pad_h_t','pad_h_b','pad_w_l','pad_w_r','has_bias','if_relu']\n"
      "    tail = ['rshift','round_mode','is_asym','kzp_is_const','kzp_value','ipad_is_const',\n"
      "            'ipad_value','bias_sign','use_3ic_optimize']\n"
      "    return struct.pack('<15if9i', *[f[k] for k in keys], f['relu_limit'],\n"
      "                       *[f[k] for k in tail])\n";
  // EXPECT rather than ASSERT, because the ASSERT macros return void and this function returns a
  // map. The script is printed on failure.
  EXPECT_EQ(run_python(dir, head + script), 0) << script;
  std::map<std::string, std::vector<uint8_t>> out;
  for (const std::string& name : names) out[name] = read_binary<uint8_t>(dir + "/" + name + ".bin");
  return out;
}

// One layer object serves every record: it is tied to net once in SetUp and then pointed at one
// layer after another. It is given the addresses of ts and of the counters and margins below, so
// these must stay alive while a filler runs.
class QY7104XConvRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    new TPUInfo("QY7104X");
    net = std::make_unique<NetGraph>();
    net->clear();
    obj = std::make_shared<RecordLayer>();
    obj->setParam(net.get());
    ts.get_timestep_table().resize(4);
  }
  int id(const char* name) { return net->get_tensor_id_by_name(name); }
  void lmem(const char* tensor, int offset) {
    ts.get_lmem_buffer()[mem_buffer_key{0, id(tensor), 0}] = mem_buffer_value{3, offset, 64};
  }
  // Points obj at another layer, replacing the previous binding, so a record has to be filled
  // before the next call. count_only is assigned on every call, which keeps a counting run from
  // leaking into a later one.
  void bind_local(GraphNode* layer, bool count_only) {
    obj->local_layer_setParam(&bdc, &gdma, layer->id, &ts, 1, false, true, true, &ht, &hb, &wl, &wr,
                              GROUP_NORMAL);
    obj->count_only = count_only;
  }
  GraphNode* add_layer(layer_param p, const Named& in, const Named& out) {
    return net->get_basic_graph()->add_layer(p, in, out);
  }

  std::unique_ptr<NetGraph> net;
  std::shared_ptr<RecordLayer> obj;
  NetTimeStep ts;
  int bdc = 0, gdma = 0;
  // Four different values, so that a swap of two margins changes the bytes. They return in this
  // order, 2, 1, 0, 3, in every local fixture.
  int ht = 2, hb = 1, wl = 0, wr = 3;
};

// A convolution x (INT8 1x16x8x8) * w -> y, with a fused requantisation.
layer_param conv_param(bool requant) {
  // requant changes requant_merged and nothing else. Channel counts are not set here: the fixtures
  // expect them from the tensor shapes, for example 16 in and 32 out for the first layer. The four
  // pads differ (1, 2, 3, 4), so a mix-up of top, bottom, left and right shows.
  layer_param p(QYNET_CONV);
  conv_layer_param& c = p.layer_param_u.conv_param;
  c.groups = 1;
  c.kh = 3;
  c.kw = 3;
  c.dh = 1;
  c.dw = 2;
  c.pad_h = 1;
  c.pad_h_after = 2;
  c.pad_w = 3;
  c.pad_w_after = 4;
  c.stride_h = 1;
  c.stride_w = 2;
  c.rshift_num = 5;
  c.merge_weight_bias = 2;
  c.bias_sign = 1;
  c.use_3ic_optimize = 33;
  c.is_asym = 1;
  c.kzp_is_const = 1;
  c.kzp_value = -3;
  c.ipad_is_const = 1;
  c.ipad_value = 7;
  c.requant_merged = requant ? 1 : 0;
  c.requant_round_mode = 0;
  // 6.5 has an exact float representation, so the C++ and Python bytes agree without rounding. The
  // fixtures expect the limit even where if_relu is 0.
  p.relu_upper_limit = 6.5f;
  p.result_add = 1;
  p.imm_buffer_flag = 1;
  return p;
}

// Builds three convolutions and a concat in one graph, fills one global and four local records
// from them, then compares each with its Python fixture. Tensor x is shared by all three
// convolutions; each has its own weight and output.
TEST_F(QY7104XConvRecords, ConvolutionRecordsMatchTheirPackedFixtures) {
  // Signed requantised output: no ReLU although the layer asks for one.
  layer_param p = conv_param(true);
  GraphNode* conv = add_layer(
      p,
      Named{{"x", tp(QYNET_NEURON, DTYPE_INT8, {1, 16, 8, 8})},
            {"w", tp(QYNET_COEFF, DTYPE_INT8, {32, 16, 3, 3})}},
      Named{{"y", tp(QYNET_NEURON, DTYPE_INT8, {1, 32, 8, 8})}});
  // Deliberately the opposite of the expected record, which holds if_relu=0; a filler that merely
  // copied the flag would fail here.
  conv->param.if_relu = 1;
  // Unsigned requantised output: ReLU although the layer does not ask.
  GraphNode* conv_u = add_layer(
      conv_param(true),
      Named{{"x", tp(QYNET_NEURON, DTYPE_INT8, {1, 16, 8, 8})},
            {"w2", tp(QYNET_COEFF, DTYPE_INT8, {24, 16, 3, 3})}},
      Named{{"u", tp(QYNET_NEURON, DTYPE_UINT8, {1, 24, 8, 8})}});
  // The reverse case: the flag is 0 and the fixture expects 1, because the output is DTYPE_UINT8.
  conv_u->param.if_relu = 0;
  // No bias, constant zero points, no work buffer, no requantisation; its
  // output stored by the concat way into cat(z, v) at channel 16 of 24.
  layer_param plain = conv_param(false);
  // With the work buffer and result_add both off, the first two of the record's trailing ints are
  // expected to be 0.
  plain.imm_buffer_flag = 0;
  plain.result_add = 0;
  GraphNode* conv_p = add_layer(
      plain,
      Named{{"x", tp(QYNET_NEURON, DTYPE_INT8, {1, 16, 8, 8})},
            {"w3", tp(QYNET_COEFF, DTYPE_INT8, {8, 16, 3, 3})}},
      Named{{"v", tp(QYNET_NEURON, DTYPE_INT8, {1, 8, 8, 8})}});
  // Without a fused requantisation the flag passes through unchanged: the fixture has if_relu=1
  // although the output is signed.
  conv_p->param.if_relu = 1;
  // z supplies channels 0 to 15 and v channels 16 to 23, which gives the 24 and 16 expected as
  // concat_c and concat_c_idx.
  GraphNode* cat = add_layer(layer_param(QYNET_CONCAT),
                             Named{{"z", tp(QYNET_NEURON, DTYPE_INT8, {1, 16, 8, 8})},
                                   {"v", tp(QYNET_NEURON, DTYPE_INT8, {1, 8, 8, 8})}},
                             Named{{"cat", tp(QYNET_NEURON, DTYPE_INT8, {1, 24, 8, 8})}});
  // The offsets of the two work buffers, 0x1C0 and 0x2C0, must come back as the first trailing int
  // of the matching local records.
  ts.get_lmem_buffer()[mem_buffer_key{1, conv->id, 1}] = mem_buffer_value{1, 0x1C0, 64};
  ts.get_lmem_buffer()[mem_buffer_key{1, conv_u->id, 1}] = mem_buffer_value{1, 0x2C0, 64};
  ts.get_lmem_buffer()[mem_buffer_key{1, id("cat"), 0}] = mem_buffer_value{3, 0x900, 256};
  // This entry is what makes v a part of cat. Outputs without one, y and u, are expected to report
  // their own channel count and index 0, for example 32 and 0 for y.
  ts.get_local_concat_tensor_info()[id("v")] = cat->id;

  // The global record needs only the layer id, so it is filled before any local binding is made.
  obj->set_layer_id(conv->id);
  const auto conv_global = filled<conv_global_spec>(
      [&](conv_global_spec& r) { qy7104x_conv_spec_assign(*obj, r); });
  bind_local(conv, false);
  const auto conv_local =
      filled<conv_local_spec>([&](conv_local_spec& r) { qy7104x_conv_spec_assign(*obj, r); });
  bind_local(conv_u, false);
  const auto conv_local_unsigned =
      filled<conv_local_spec>([&](conv_local_spec& r) { qy7104x_conv_spec_assign(*obj, r); });
  bind_local(conv_p, false);
  const auto conv_local_plain =
      filled<conv_local_spec>([&](conv_local_spec& r) { qy7104x_conv_spec_assign(*obj, r); });
  // Same layer as the first local record, now only counting. The fixture expects zero for the
  // buffer offset and concat_c, while result_add, the margins and the tensor id stay as they were.
  bind_local(conv, true);
  const auto conv_local_counting =
      filled<conv_local_spec>([&](conv_local_spec& r) { qy7104x_conv_spec_assign(*obj, r); });

  char ids[160];
  // Tensor ids are given out by the graph, so they are passed to the script as Python variables
  // instead of being written into the fixtures.
  std::snprintf(ids, sizeof(ids), "y_id, u_id, v_id = %d, %d, %d\n", id("y"), id("u"), id("v"));
  const auto fx = python_fixtures({"conv_global", "conv_local", "conv_local_unsigned",
                                   "conv_local_plain", "conv_local_counting"},
                                  std::string(ids) + R"PY(
base = dict(groups=1, input_c=16, output_c=32, kh=3, kw=3, stride_h=1, stride_w=2, dh=1, dw=2,
            pad_h_t=1, pad_h_b=2, pad_w_l=3, pad_w_r=4, has_bias=0, if_relu=0, relu_limit=6.5,
            rshift=5, round_mode=0, is_asym=1, kzp_is_const=1, kzp_value=-3, ipad_is_const=1,
            ipad_value=7, bias_sign=1, use_3ic_optimize=33)
put('conv_global', common(**base), struct.pack('<2i', 2, 0))
# buffer, result_add, unused ht hb wl wr, reserved, do_requant, merge, concat_c, concat_c_idx, id
put('conv_local', common(**base), struct.pack('<12i', 0x1C0, 1, 2, 1, 0, 3, 0, 1, 2, 32, 0, y_id))
put('conv_local_unsigned', common(**dict(base, output_c=24, if_relu=1)),
    struct.pack('<12i', 0x2C0, 1, 2, 1, 0, 3, 0, 1, 2, 24, 0, u_id))
put('conv_local_plain', common(**dict(base, output_c=8, if_relu=1)),
    struct.pack('<12i', 0, 0, 2, 1, 0, 3, 0, 0, 2, 24, 16, v_id))
put('conv_local_counting', common(**base), struct.pack('<12i', 0, 1, 2, 1, 0, 3, 0, 1, 2, 0, 0, y_id))
)PY");
  // 100 common bytes plus 2 ints make 108, and plus 12 ints make 148. Checking the fixture sizes
  // first separates a wrong pack format from a wrong filler.
  ASSERT_EQ(fx.at("conv_global").size(), 108u);
  ASSERT_EQ(fx.at("conv_local").size(), 148u);
  EXPECT_EQ(conv_global, fx.at("conv_global"));
  EXPECT_EQ(conv_local, fx.at("conv_local"));
  EXPECT_EQ(conv_local_unsigned, fx.at("conv_local_unsigned"));
  EXPECT_EQ(conv_local_plain, fx.at("conv_local_plain"));
  EXPECT_EQ(conv_local_counting, fx.at("conv_local_counting"));
}

}  // namespace
}  // namespace qytest
