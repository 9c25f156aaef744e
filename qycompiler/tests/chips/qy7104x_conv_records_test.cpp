// The convolution family's backend records filled from hand-built layers,
// byte for byte against records packed independently with Python's struct:
// the fused requantisation's ReLU, the optional inputs of the static-only
// records, the counting-only zeros and the concat-way fields.
#include "chips/qy7104x/layers/qy7104x_conv_records.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "graph/qycompiler_net_graph.h"
#include "graph_test_layer.h"
#include "qycompiler_net_timestep.h"
#include "qyfunc/qytpu_arch_info.h"
#include "record_bytes_check.h"
#include "test_util.h"

namespace qytest {
namespace {

// A layer object that only binds: the fillers read everything from it.
class RecordLayer : public qycompiler_layer {
 public:
  // The tests in this fixture call the record fillers directly and never ask this object where its
  // layer may run, so a fixed answer is enough. The object takes its graph through setParam and
  // its layer through set_layer_id or local_layer_setParam.
  bool if_set_to_global_layer(int) override { return false; }
};

// Copies the whole object representation, padding bytes included, so a record is compared by
// layout as well as by field values. Because padding takes part, the object must have been cleared
// before it was filled; filled() does that.
template <typename Record>
std::vector<uint8_t> bytes_of(const Record& r) {
  const uint8_t* b = reinterpret_cast<const uint8_t*>(&r);
  return std::vector<uint8_t>(b, b + sizeof(Record));
}

// Runs one filler on a cleared Record and returns its bytes. A field the filler leaves alone
// therefore compares as zero, and so do the padding bytes, which the Python fixtures spell as x
// codes in their formats.
template <typename Record, typename Fill>
std::vector<uint8_t> filled(Fill&& fill) {
  Record r;
  std::memset(static_cast<void*>(&r), 0xA5, sizeof(r));  // the fillers start from zero
  std::memset(static_cast<void*>(&r), 0, sizeof(r));
  fill(r);
  return bytes_of(r);
}

// Takes the descriptor by value and hands the changed copy back, so it can wrap tp() inside a
// tensor list: at(tp(...), 0x1000) is the same tensor with a global address that the record must
// then carry.
tensor_param at(tensor_param t, uint64_t global_addr) {
  t.global_mem.address = global_addr;
  return t;
}

// The records, packed by Python from the same layer descriptions; each
// fixture is written to <name>.bin.
std::map<std::string, std::vector<uint8_t>> python_fixtures(const std::vector<std::string>& names,
                                                            const std::string& script) {
  const std::string dir = make_temp_dir();
  // common() packs the 100 bytes that the global and local convolution records share at their
  // front: 15 ints, the ReLU limit as a float, then 9 ints. The fields are looked up by name, so a
  // fixture that leaves one out raises KeyError and ends the script with an error. The < in the
  // format means little-endian without alignment, so any padding has to be written out by the
  // caller.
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
  // A script that fails is reported together with its body, and the function still goes on to read
  // the files. The comparison in the caller then fails as well, but this message is the one that
  // shows the Python side.
  EXPECT_EQ(run_python(dir, head + script), 0) << script;
  std::map<std::string, std::vector<uint8_t>> out;
  // Every name asked for here needs a put() of the same name in the script, since the file name is
  // the only link between the two.
  for (const std::string& name : names) out[name] = read_binary<uint8_t>(dir + "/" + name + ".bin");
  return out;
}

// One layer object is moved from node to node instead of making one per layer. A test first builds
// its graph and enters the buffer offsets, then binds the object with set_layer_id for a global
// record or with bind_local for a local one, and only then runs a filler, which reads all it needs
// through that binding.
class QY7104XConvRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pointer is not kept: the object is made for what its construction sets up, and before
    // the graph and the layer object exist.
    new TPUInfo("QY7104X");
    net = std::make_unique<NetGraph>();
    net->clear();
    obj = std::make_shared<RecordLayer>();
    obj->setParam(net.get());
    ts.get_timestep_table().resize(4);
  }
  int id(const char* name) { return net->get_tensor_id_by_name(name); }
  // Tensors are entered under {0, tensor id, 0}, while a layer's work buffer goes under {1, layer
  // id, 1}. The offset is what a local record holds as the tensor's address: lmem("b2", 0x140)
  // comes back as the third int of the deconv_local fixture.
  void lmem(const char* tensor, int offset) {
    ts.get_lmem_buffer()[mem_buffer_key{0, id(tensor), 0}] = mem_buffer_value{3, offset, 64};
  }
  // Binds the object for a local record. The addresses of ht, hb, wl and wr are passed, and their
  // values 2, 1, 0, 3 appear in this order in the conv_local fixtures, right after the work buffer
  // and result_add. count_only is set on its own because it is not among the bound parameters.
  void bind_local(GraphNode* layer, bool count_only) {
    obj->local_layer_setParam(&bdc, &gdma, layer->id, &ts, 1, false, true, true, &ht, &hb, &wl, &wr,
                              GROUP_NORMAL);
    obj->count_only = count_only;
  }
  // The parameter is passed by value, so a test may go on changing its own copy for the next layer
  // without touching the node already added.
  GraphNode* add_layer(layer_param p, const Named& in, const Named& out) {
    return net->get_basic_graph()->add_layer(p, in, out);
  }

  // Two tests replace the graph in a loop. The layer object was given the raw pointer, so after
  // each replacement it has to be handed the new one before it is used again.
  std::unique_ptr<NetGraph> net;
  std::shared_ptr<RecordLayer> obj;
  // This table outlives a replaced graph. Its entries are keyed by tensor and layer id, so a test
  // that builds a new graph enters its offsets again in each round.
  NetTimeStep ts;
  int bdc = 0, gdma = 0;
  // Four different values, so that two of them swapped in a record show up as a difference.
  int ht = 2, hb = 1, wl = 0, wr = 3;
};

// A convolution x (INT8 1x16x8x8) * w -> y, with a fused requantisation.
layer_param conv_param(bool requant) {
  // Neighbouring fields get different values where the layer allows it, such as pads 1, 2, 3, 4
  // and strides 1, 2, so a filler that swaps two of them cannot match the fixture by chance.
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
  // The value reaches the record unchanged, as the last int of the shared 100 bytes.
  c.use_3ic_optimize = 33;
  c.is_asym = 1;
  c.kzp_is_const = 1;
  c.kzp_value = -3;
  c.ipad_is_const = 1;
  c.ipad_value = 7;
  // Ends up as the do_requant int of the local record, 1 or 0. It also changes the ReLU flag: with
  // a merged requantisation the output type decides it, without one the node's own if_relu does.
  c.requant_merged = requant ? 1 : 0;
  c.requant_round_mode = 0;
  // 6.5 has an exact binary form, so the float packed by Python has the same four bytes. The limit
  // is recorded even where the ReLU flag is 0, as the conv_global fixture shows.
  p.relu_upper_limit = 6.5f;
  p.result_add = 1;
  // Tells the filler that the layer has a work buffer. The address itself comes from the buffer
  // table, so a test must enter {1, layer id, 1} too; the plain convolution clears this flag and
  // its record holds 0.
  p.imm_buffer_flag = 1;
  return p;
}

// Takes five records from three convolutions that share the input x. The graph, the work buffers
// and the concat entry are all in place before the first record is filled, because the local
// records read channel positions and tensor ids from them.
TEST_F(QY7104XConvRecords, ConvolutionRecordsMatchTheirPackedFixtures) {
  // Signed requantised output: no ReLU although the layer asks for one.
  layer_param p = conv_param(true);
  // The record's channel counts follow from these shapes: input_c is 16 and output_c is 32, the
  // weights being 32x16x3x3.
  GraphNode* conv = add_layer(p,
                              Named{{"x", tp(QYNET_NEURON, DTYPE_INT8, {1, 16, 8, 8})},
                                    {"w", tp(QYNET_COEFF, DTYPE_INT8, {32, 16, 3, 3})}},
                              Named{{"y", tp(QYNET_NEURON, DTYPE_INT8, {1, 32, 8, 8})}});
  conv->param.if_relu = 1;
  // Unsigned requantised output: ReLU although the layer does not ask.
  GraphNode* conv_u = add_layer(conv_param(true),
                                Named{{"x", tp(QYNET_NEURON, DTYPE_INT8, {1, 16, 8, 8})},
                                      {"w2", tp(QYNET_COEFF, DTYPE_INT8, {24, 16, 3, 3})}},
                                Named{{"u", tp(QYNET_NEURON, DTYPE_UINT8, {1, 24, 8, 8})}});
  conv_u->param.if_relu = 0;
  // No bias, constant zero points, no work buffer, no requantisation; its
  // output stored by the concat way into cat(z, v) at channel 16 of 24.
  layer_param plain = conv_param(false);
  plain.imm_buffer_flag = 0;
  plain.result_add = 0;
  // With eight output channels and no buffer entry of its own, this layer gives the record whose
  // buffer, result_add and do_requant are all 0, while if_relu stays 1 because no requantisation
  // overrules it.
  GraphNode* conv_p = add_layer(plain,
                                Named{{"x", tp(QYNET_NEURON, DTYPE_INT8, {1, 16, 8, 8})},
                                      {"w3", tp(QYNET_COEFF, DTYPE_INT8, {8, 16, 3, 3})}},
                                Named{{"v", tp(QYNET_NEURON, DTYPE_INT8, {1, 8, 8, 8})}});
  conv_p->param.if_relu = 1;
  // The order of the inputs sets the position: z's 16 channels come first, so v starts at channel
  // 16 of the 24 in cat, and the record holds concat_c 24 and concat_c_idx 16.
  GraphNode* cat = add_layer(layer_param(QYNET_CONCAT),
                             Named{{"z", tp(QYNET_NEURON, DTYPE_INT8, {1, 16, 8, 8})},
                                   {"v", tp(QYNET_NEURON, DTYPE_INT8, {1, 8, 8, 8})}},
                             Named{{"cat", tp(QYNET_NEURON, DTYPE_INT8, {1, 24, 8, 8})}});
  ts.get_lmem_buffer()[mem_buffer_key{1, conv->id, 1}] = mem_buffer_value{1, 0x1C0, 64};
  ts.get_lmem_buffer()[mem_buffer_key{1, conv_u->id, 1}] = mem_buffer_value{1, 0x2C0, 64};
  ts.get_lmem_buffer()[mem_buffer_key{1, id("cat"), 0}] = mem_buffer_value{3, 0x900, 256};
  // Names the concat layer that v is stored into. Outputs without such an entry, y and u, record
  // their own channel count and index 0, for example 32 and 0 for y.
  ts.get_local_concat_tensor_info()[id("v")] = cat->id;

  // A global record needs only the layer id; no time step or local offset goes into it.
  obj->set_layer_id(conv->id);
  const auto conv_global =
      filled<conv_global_spec>([&](conv_global_spec& r) { qy7104x_conv_spec_assign(*obj, r); });
  bind_local(conv, false);
  const auto conv_local =
      filled<conv_local_spec>([&](conv_local_spec& r) { qy7104x_conv_spec_assign(*obj, r); });
  bind_local(conv_u, false);
  const auto conv_local_unsigned =
      filled<conv_local_spec>([&](conv_local_spec& r) { qy7104x_conv_spec_assign(*obj, r); });
  bind_local(conv_p, false);
  const auto conv_local_plain =
      filled<conv_local_spec>([&](conv_local_spec& r) { qy7104x_conv_spec_assign(*obj, r); });
  // The same layer as conv_local, with count_only as the single difference. Its fixture shows
  // which fields that clears: the work buffer 0x1C0 and concat_c 32 both become 0, while
  // result_add, the margins, do_requant and the tensor id stay.
  bind_local(conv, true);
  const auto conv_local_counting =
      filled<conv_local_spec>([&](conv_local_spec& r) { qy7104x_conv_spec_assign(*obj, r); });

  // The last int of a local record is the output tensor's id, which the graph hands out. The ids
  // are therefore printed into the script as Python variables instead of being written into the
  // fixtures as numbers.
  char ids[160];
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
  // Checks the packed side first: 100 shared bytes plus 2 ints are 108, plus 12 ints 148. A slip
  // in a format string then stops the test here, before it could look like a wrong record.
  ASSERT_EQ(fx.at("conv_global").size(), 108u);
  ASSERT_EQ(fx.at("conv_local").size(), 148u);
  EXPECT_EQ(diff(conv_global, fx.at("conv_global")), "") << "conv_global";
  EXPECT_EQ(diff(conv_local, fx.at("conv_local")), "") << "conv_local";
  EXPECT_EQ(diff(conv_local_unsigned, fx.at("conv_local_unsigned")), "") << "conv_local_unsigned";
  EXPECT_EQ(diff(conv_local_plain, fx.at("conv_local_plain")), "") << "conv_local_plain";
  EXPECT_EQ(diff(conv_local_counting, fx.at("conv_local_counting")), "") << "conv_local_counting";
}

// Checks the transposed and 3-D records, whose inputs after the weights are optional. A filler has
// to walk them in the order bias, zero points, pad or insert value, moving on only past those that
// are present, so each layer here carries a different set.
TEST_F(QY7104XConvRecords, StaticOnlyRecordsTakeTheirOptionalInputsInGraphOrder) {
  // 2-D deconvolution asking for a zero-point tensor it does not have.
  layer_param dp(QYNET_DECONV);
  deconv_layer_param& d = dp.layer_param_u.deconv_param;
  d.groups = 2;
  d.kh = d.kw = 3;
  d.dh = d.dw = 1;
  d.pad_h = 1;
  d.pad_w = 2;
  d.pad_w_after = 1;
  d.stride_h = d.stride_w = 2;
  // 0x105 is wider than a byte. The fixtures expect 5 in the record's byte field, which is its low
  // eight bits.
  d.rshift_num = 0x105;
  d.output_padding_h = 1;
  d.is_asym = 1;
  // Asks for zero points from a tensor, yet the first layer has only x and w. Its record keeps the
  // flag at 0 and gives both optional addresses as 0.
  d.kzp_is_const = 0;
  d.pad_insert_is_const = 1;
  d.kzp_value = 4;
  d.insert_value = 9;
  d.pad_value = 9;
  dp.if_relu = 1;
  dp.relu_upper_limit = 5.75f;
  GraphNode* deconv_a =
      add_layer(dp,
                Named{{"x", at(tp(QYNET_NEURON, DTYPE_INT8, {2, 8, 5, 6}), 0x1000)},
                      {"w", at(tp(QYNET_COEFF, DTYPE_INT8, {8, 4, 3, 3}), 0x2000)}},
                Named{{"y", at(tp(QYNET_NEURON, DTYPE_UINT8, {2, 8, 11, 13}), 0x3000)}});
  // The same with bias, zero-point and insert tensors: a running index.
  d.have_bias = 1;
  d.pad_insert_is_const = 0;
  // With all three optional tensors present the index runs through to 4: b2 at input 2 gives
  // 0x3100 in the bias field, k2 at input 3 gives 0x4100 and i2 at input 4 gives 0x5100.
  GraphNode* deconv_b =
      add_layer(dp,
                Named{{"x2", at(tp(QYNET_NEURON, DTYPE_INT8, {1, 4, 3, 3}), 0x1100)},
                      {"w2", at(tp(QYNET_COEFF, DTYPE_INT8, {4, 8, 3, 3}), 0x2100)},
                      {"b2", at(tp(QYNET_COEFF, DTYPE_INT32, {1, 8, 1, 1}), 0x3100)},
                      {"k2", at(tp(QYNET_COEFF, DTYPE_INT8, {8}), 0x4100)},
                      {"i2", at(tp(QYNET_COEFF, DTYPE_UINT8, {1}), 0x5100)}},
                Named{{"y2", at(tp(QYNET_NEURON, DTYPE_INT8, {1, 8, 6, 6}), 0x6100)}});
  deconv_a->param.if_relu = deconv_b->param.if_relu = 1;  // a new layer starts without one
  // 3-D convolution: bias, zero-point and pad tensors.
  layer_param cp(QYNET_CONV3D);
  conv3d_layer_param& c = cp.layer_param_u.conv3d_param;
  c.groups = 1;
  c.kt = 1;
  c.kh = c.kw = 3;
  c.dt = 1;
  c.dh = 2;
  c.dw = 1;
  // The six pads run from 0 to 5, before and after for each axis, so a pad that lands in the wrong
  // place is visible by its value alone.
  c.pad_t = 0;
  c.pad_t_after = 1;
  c.pad_h = 2;
  c.pad_h_after = 3;
  c.pad_w = 4;
  c.pad_w_after = 5;
  c.stride_t = 1;
  c.stride_h = 2;
  c.stride_w = 3;
  c.have_bias = 1;
  c.kzp_is_const = 0;
  // The pad value is marked constant although p3 is there as well. The record then carries both:
  // the flag 1 with the value 11, and the tensor's address 0xB000.
  c.pad_is_const = 1;
  c.kzp_value = -2;
  c.pad_value = 11;
  cp.imm_buffer_flag = 1;
  GraphNode* conv3d =
      add_layer(cp,
                Named{{"x3", at(tp(QYNET_NEURON, DTYPE_FP16, {1, 4, 3, 6, 7}), 0x7000)},
                      {"w3", at(tp(QYNET_COEFF, DTYPE_FP16, {8, 4, 1, 3, 3}), 0x8000)},
                      {"b3", at(tp(QYNET_COEFF, DTYPE_FP32, {8}), 0x9000)},
                      {"k3", at(tp(QYNET_COEFF, DTYPE_INT8, {1}), 0xA000)},
                      {"p3", at(tp(QYNET_COEFF, DTYPE_UINT8, {1}), 0xB000)}},
                Named{{"y3", at(tp(QYNET_NEURON, DTYPE_FP16, {1, 8, 3, 6, 7}), 0xC000)}});
  // 3-D deconvolution without bias, constant zero point, insert tensor.
  layer_param tp3(QYNET_DECONV3D);
  deconv3d_layer_param& t = tp3.layer_param_u.deconv3d_param;
  t.groups = 2;
  t.kt = 2;
  t.kh = t.kw = 2;
  t.dt = t.dh = t.dw = 1;
  t.pad_h = 1;
  t.pad_w_after = 1;
  t.stride_t = t.stride_h = t.stride_w = 2;
  t.output_pad_t = 1;
  t.output_pad_w = 1;
  t.kzp_is_const = 1;
  t.pad_insert_is_const = 0;
  t.kzp_value = 3;
  t.insert_value = 128;
  t.pad_value = 128;
  tp3.if_relu = 1;
  tp3.relu_upper_limit = 0.5f;
  // The zero point is constant, so the index does not move past it and i4 at input 2 is where both
  // optional addresses point: the fixture holds 0xF000 twice. The flags 1 and 0 that follow mark a
  // constant zero point and an insert value read from the tensor.
  GraphNode* deconv3d =
      add_layer(tp3,
                Named{{"x4", at(tp(QYNET_NEURON, DTYPE_UINT8, {1, 2, 2, 3, 3}), 0xD000)},
                      {"w4", at(tp(QYNET_COEFF, DTYPE_INT8, {2, 2, 2, 2, 2}), 0xE000)},
                      {"i4", at(tp(QYNET_COEFF, DTYPE_UINT8, {1}), 0xF000)}},
                Named{{"y4", at(tp(QYNET_NEURON, DTYPE_INT8, {1, 4, 5, 6, 7}), 0x10000)}});
  deconv3d->param.if_relu = 1;
  // x2 and w2 have no entry here because the 2-D local filler takes the input, weight and buffer
  // addresses from its slice argument. The 3-D fillers read theirs from this table, for instance
  // 0x40 for x3 and 0x400 for x4.
  for (auto& [name, off] : std::vector<std::pair<const char*, int>>{{"y", 0x300},
                                                                    {"b2", 0x140},
                                                                    {"k2", 0x180},
                                                                    {"i2", 0x1C0},
                                                                    {"y2", 0x340},
                                                                    {"x3", 0x40},
                                                                    {"w3", 0x80},
                                                                    {"b3", 0xC0},
                                                                    {"k3", 0x100},
                                                                    {"p3", 0x3C0},
                                                                    {"y3", 0x200},
                                                                    {"x4", 0x400},
                                                                    {"w4", 0x440},
                                                                    {"i4", 0x480},
                                                                    {"y4", 0x4C0}}) {
    lmem(name, off);
  }
  // The work buffer of the 3-D convolution, the fourth address of its local record. The 3-D
  // transposed layer sets no buffer flag and records 0 there.
  ts.get_lmem_buffer()[mem_buffer_key{1, conv3d->id, 1}] = mem_buffer_value{1, 0x240, 64};

  obj->set_layer_id(deconv_a->id);
  const auto deconv_global_two_inputs = filled<deconv_global_param_t>(
      [&](deconv_global_param_t& r) { qy7104x_deconv_global_assign(*obj, r); });
  obj->set_layer_id(deconv_b->id);
  const auto deconv_global_all_inputs = filled<deconv_global_param_t>(
      [&](deconv_global_param_t& r) { qy7104x_deconv_global_assign(*obj, r); });
  bind_local(deconv_b, false);
  // The slice describes the piece a group works on, and it takes the place of the tensor's own
  // values: the record holds the height 2 given here, not the 3 of x2, and the pads 0, 1, 1, 0
  // instead of the layer's 1, 0, 2, 1.
  qy7104x_conv_slice s2;
  s2.input_addr = 0x40;
  s2.weight_addr = 0x80;
  s2.buffer_addr = 0xC0;
  const int32_t shape2[4] = {1, 4, 2, 3}, pads2[4] = {0, 1, 1, 0};
  std::memcpy(s2.input_shape, shape2, sizeof(shape2));
  std::memcpy(s2.pads, pads2, sizeof(pads2));
  const auto deconv_local = filled<deconv_local_param_t>(
      [&](deconv_local_param_t& r) { qy7104x_deconv_local_assign(*obj, s2, r); });
  obj->set_layer_id(conv3d->id);
  const auto conv3d_global = filled<conv3d_global_param_t>(
      [&](conv3d_global_param_t& r) { qy7104x_conv3d_global_assign(*obj, r); });
  bind_local(conv3d, false);
  qy7104x_conv_slice s3;
  // The 99 must not reach a record. The fillers put the tensor's channel count in that place, 4
  // for x3 and 2 for x4, while the other four extents and all six pads are copied from the slice.
  const int32_t shape3[5] = {3, 1, 99, 4, 7}, pads3[6] = {0, 1, 2, 0, 4, 5};
  std::memcpy(s3.input_shape, shape3, sizeof(shape3));
  std::memcpy(s3.pads, pads3, sizeof(pads3));
  const auto conv3d_local = filled<conv3d_local_param_t>(
      [&](conv3d_local_param_t& r) { qy7104x_conv3d_local_assign(*obj, s3, r); });
  obj->set_layer_id(deconv3d->id);
  const auto deconv3d_global = filled<deconv3d_global_param_t>(
      [&](deconv3d_global_param_t& r) { qy7104x_deconv3d_global_assign(*obj, r); });
  // The same slice is used again for the transposed layer, so its record differs in the channel
  // count and the addresses but has the same extents 3, 1, 4, 7.
  bind_local(deconv3d, false);
  const auto deconv3d_local = filled<deconv3d_local_param_t>(
      [&](deconv3d_local_param_t& r) { qy7104x_deconv3d_local_assign(*obj, s3, r); });

  // The formats write out padding with 2x after each pair of bytes, matching the alignment of the
  // int or 64-bit field that follows. The DG format serves both global 2-D records.
  const auto fx =
      python_fixtures({"deconv_global_two_inputs", "deconv_global_all_inputs", "deconv_local",
                       "conv3d_global", "conv3d_local", "deconv3d_global", "deconv3d_local"},
                      R"PY(
DG = '<4Q4i20ifBB2xQQBB2x5i'
put('deconv_global_two_inputs', struct.pack(DG, 0x1000, 0x2000, 0, 0x3000, 2, 8, 5, 6,
    2, 8, 3, 3, 2, 2, 1, 1, 1, 0, 2, 1, 1, 0, 0, 2, 2, 0, 3, 1, 5.75, 1, 5,
    0, 0, 0, 1, 4, 9, 9, 2, 0))
put('deconv_global_all_inputs', struct.pack(DG, 0x1100, 0x2100, 0x3100, 0x6100, 1, 4, 3, 3,
    2, 8, 3, 3, 2, 2, 1, 1, 1, 0, 2, 1, 1, 0, 1, 2, 2, 6, 2, 1, 5.75, 1, 5,
    0x4100, 0x5100, 0, 0, 4, 9, 9, 2, 0))
put('deconv_local', struct.pack('<9i18ifBB2x2iBB2x4i', 0x40, 0x80, 0x140, 0xC0, 0x340, 1, 4, 2, 3,
    2, 8, 3, 3, 2, 2, 1, 1, 0, 1, 1, 0, 1, 2, 2, 6, 2, 1, 5.75, 1, 5,
    0x180, 0x1C0, 0, 0, 4, 9, 9, 2))
put('conv3d_global', struct.pack('<4Q5i11i6i6ifi2QBB2x3i', 0x7000, 0x8000, 0x9000, 0xC000,
    1, 4, 3, 6, 7, 1, 8, 1, 3, 3, 1, 2, 3, 1, 2, 1, 0, 1, 2, 3, 4, 5,
    1, 1, 1, 0, 1, 0, 0.0, 0, 0xA000, 0xB000, 0, 1, -2, 11, 1))
put('conv3d_local', struct.pack('<5i5i11i6i6if2iBB2x3i', 0x40, 0x80, 0xC0, 0x240, 0x200,
    3, 1, 4, 4, 7, 1, 8, 1, 3, 3, 1, 2, 3, 1, 2, 1, 0, 1, 2, 0, 4, 5,
    1, 1, 1, 0, 1, 0, 0.0, 0x100, 0x3C0, 0, 1, -2, 11, 1))
put('deconv3d_global', struct.pack('<4Q5i11i6i3i6if2QBB2x5i', 0xD000, 0xE000, 0, 0x10000,
    1, 2, 2, 3, 3, 2, 4, 2, 2, 2, 2, 2, 2, 1, 1, 1, 0, 0, 1, 0, 0, 1, 1, 0, 1,
    0, 3, 2, 0, 2, 1, 0.5, 0xF000, 0xF000, 1, 0, 3, 128, 128, 2, 0))
put('deconv3d_local', struct.pack('<5i5i11i6i6if2iBB2x4i', 0x400, 0x440, 0, 0, 0x4C0,
    3, 1, 2, 4, 7, 2, 4, 2, 2, 2, 2, 2, 2, 1, 1, 1, 0, 1, 2, 0, 4, 5,
    0, 3, 2, 0, 2, 1, 0.5, 0x480, 0x480, 1, 0, 3, 128, 128, 2))
)PY");
  // Only one size is asserted on its own: 4 addresses, 4 + 20 ints, a float, two padded byte
  // pairs, 2 addresses and 5 ints make 176 bytes.
  ASSERT_EQ(fx.at("deconv_global_two_inputs").size(), 176u);
  EXPECT_EQ(diff(deconv_global_two_inputs, fx.at("deconv_global_two_inputs")), "")
      << "deconv_global_two_inputs";
  EXPECT_EQ(diff(deconv_global_all_inputs, fx.at("deconv_global_all_inputs")), "")
      << "deconv_global_all_inputs";
  EXPECT_EQ(diff(deconv_local, fx.at("deconv_local")), "") << "deconv_local";
  EXPECT_EQ(diff(conv3d_global, fx.at("conv3d_global")), "") << "conv3d_global";
  EXPECT_EQ(diff(conv3d_local, fx.at("conv3d_local")), "") << "conv3d_local";
  EXPECT_EQ(diff(deconv3d_global, fx.at("deconv3d_global")), "") << "deconv3d_global";
  EXPECT_EQ(diff(deconv3d_local, fx.at("deconv3d_local")), "") << "deconv3d_local";
}

// A zero-point tensor whose length is not the output channel count is
// refused by every transposed-convolution record, naming the layer; one of
// the right length passes (above).
TEST_F(QY7104XConvRecords, DeconvolutionZeroPointsOfTheWrongLengthAreRefused) {
  layer_param dp(QYNET_DECONV);
  deconv_layer_param& d = dp.layer_param_u.deconv_param;
  d.groups = 1;
  d.kh = d.kw = 2;
  d.dh = d.dw = 1;
  d.stride_h = d.stride_w = 2;
  d.is_asym = 1;
  d.kzp_is_const = 0;
  d.pad_insert_is_const = 1;
  // Four zero points, one per input channel, for eight output channels.
  GraphNode* deconv = add_layer(dp,
                                Named{{"x", tp(QYNET_NEURON, DTYPE_INT8, {1, 4, 3, 3})},
                                      {"w", tp(QYNET_COEFF, DTYPE_INT8, {4, 8, 2, 2})},
                                      {"k", tp(QYNET_COEFF, DTYPE_INT8, {4})}},
                                Named{{"up", tp(QYNET_NEURON, DTYPE_INT32, {1, 8, 6, 6})}});
  layer_param tp3(QYNET_DECONV3D);
  deconv3d_layer_param& t = tp3.layer_param_u.deconv3d_param;
  t.groups = 1;
  t.kt = t.kh = t.kw = 2;
  t.dt = t.dh = t.dw = 1;
  t.stride_t = t.stride_h = t.stride_w = 2;
  t.kzp_is_const = 0;
  t.pad_insert_is_const = 1;
  // Five zero points match neither the two input channels nor the four output channels, so the
  // message must show the tensor's real length against the output's.
  GraphNode* deconv3d = add_layer(tp3,
                                  Named{{"x3", tp(QYNET_NEURON, DTYPE_UINT8, {1, 2, 2, 3, 3})},
                                        {"w3", tp(QYNET_COEFF, DTYPE_INT8, {2, 4, 2, 2, 2})},
                                        {"k3", tp(QYNET_COEFF, DTYPE_INT8, {5})}},
                                  Named{{"up3", tp(QYNET_NEURON, DTYPE_INT32, {1, 4, 4, 6, 6})}});
  // All tensors get an offset, so the local cases do not depend on how a tensor without an entry
  // is treated.
  for (const char* name : {"x", "w", "k", "up", "x3", "w3", "k3", "up3"}) lmem(name, 0x40);
  const qy7104x_conv_slice slice{};
  // The messages are regular expressions matched against the child's error output, which is why
  // the brackets are escaped and the layer id, which the graph hands out, is left as digits.
  const struct {
    GraphNode* layer;
    bool local;
    const char* message;
  } cases[] = {
      {deconv, false,
       "layer [A-Za-z_0-9]+ \\(layer_id=[0-9]+\\): 4 kernel zero points for 8 output channels"},
      {deconv, true,
       "layer [A-Za-z_0-9]+ \\(layer_id=[0-9]+\\): 4 kernel zero points for 8 output channels"},
      {deconv3d, false,
       "layer [A-Za-z_0-9]+ \\(layer_id=[0-9]+\\): 5 kernel zero points for 4 output channels"},
      {deconv3d, true,
       "layer [A-Za-z_0-9]+ \\(layer_id=[0-9]+\\): 5 kernel zero points for 4 output channels"},
  };
  for (const auto& c : cases) {
    // The statement runs in a child process, so binding the object there changes nothing for the
    // next case. The exit(0) at its end makes a filler that returns normally fail the case,
    // because only code 255 is accepted.
    EXPECT_EXIT(
        {
          obj->set_layer_id(c.layer->id);
          if (c.local) bind_local(c.layer, false);
          if (c.layer == deconv && !c.local)
            filled<deconv_global_param_t>(
                [&](deconv_global_param_t& r) { qy7104x_deconv_global_assign(*obj, r); });
          if (c.layer == deconv && c.local)
            filled<deconv_local_param_t>(
                [&](deconv_local_param_t& r) { qy7104x_deconv_local_assign(*obj, slice, r); });
          if (c.layer == deconv3d && !c.local)
            filled<deconv3d_global_param_t>(
                [&](deconv3d_global_param_t& r) { qy7104x_deconv3d_global_assign(*obj, r); });
          if (c.layer == deconv3d && c.local)
            filled<deconv3d_local_param_t>(
                [&](deconv3d_local_param_t& r) { qy7104x_deconv3d_local_assign(*obj, slice, r); });
          exit(0);
        },
        testing::ExitedWithCode(255), c.message)
        << c.message << " local " << c.local;
  }
}

// A 2-D 8-bit record with one constant and one tensor among its weight zero
// point and pad value (the builders make both alike; a record from elsewhere
// may not) stops both record fillers naming the layer.
TEST_F(QY7104XConvRecords, EightBitConvWithMixedZeroPointFormsIsRefused) {
  // Each round leaves exactly one of the two values constant. The single extra input t stands for
  // whichever is the tensor, so both rounds can use the same four names.
  for (const bool kzp_const : {true, false}) {
    SCOPED_TRACE(kzp_const ? "constant zero point" : "constant pad value");
    // A new graph lets the second round use the same names again. The object still refers to the
    // old one at this point and is rebound two lines below, before anything reads it.
    net = std::make_unique<NetGraph>();
    net->clear();
    obj->setParam(net.get());
    layer_param p = conv_param(false);
    conv_layer_param& c = p.layer_param_u.conv_param;
    c.use_3ic_optimize = 0;
    c.kzp_is_const = kzp_const ? 1 : 0;
    c.ipad_is_const = kzp_const ? 0 : 1;
    GraphNode* conv = add_layer(p,
                                Named{{"x", tp(QYNET_NEURON, DTYPE_UINT8, {1, 16, 8, 8})},
                                      {"w", tp(QYNET_COEFF, DTYPE_INT8, {8, 16, 3, 3})},
                                      {"t", tp(QYNET_COEFF, DTYPE_INT8, {16})}},
                                Named{{"y", tp(QYNET_NEURON, DTYPE_INT32, {1, 8, 8, 8})}});
    for (const char* name : {"x", "w", "t", "y"}) lmem(name, 0x40);
    obj->set_layer_id(conv->id);
    // Both fillers must give the same sentence. Its end names the constant one: the first round
    // expects "got a constant zero point", the second "got a constant pad value".
    const std::string line = std::string("\\(layer_id=[0-9]+\\): the QY7104X 8-bit convolution takes "
                             "its weight zero point and input pad value both as constants or "
                             "both as tensors; got a constant ") +
                             (kzp_const ? "zero point" : "pad value");
    EXPECT_EXIT(
        {
          filled<conv_global_spec>([&](conv_global_spec& r) { qy7104x_conv_spec_assign(*obj, r); });
          exit(0);
        },
        testing::ExitedWithCode(255), line);
    EXPECT_EXIT(
        {
          bind_local(conv, false);
          filled<conv_local_spec>([&](conv_local_spec& r) { qy7104x_conv_spec_assign(*obj, r); });
          exit(0);
        },
        testing::ExitedWithCode(255), line);
  }
}

// The chip's 8-bit 3-D convolution reads zero points and pad values and
// stores unshifted 32-bit sums: a record it cannot run (the fixed-point
// form, a missing pad tensor, an 8-bit output, a shift) stops both record
// fillers naming the layer; the zero-point form with constants passes.
TEST_F(QY7104XConvRecords, EightBitConv3dTheKernelCannotRunIsRefused) {
  // One row per layer form, tried with the global and the local filler. The two flags and the
  // extra input together decide whether zero points and pad values are present.
  struct Case {
    const char* what;
    bool kzp_const, pad_const;
    const char* extra;  // an input after the weights, or null
    DATA_TYPE_T out;
    int rshift;
    const char* message;  // null: the record is filled
  };
  // Only the first message is written in full; the others match a part of it. The text lists what
  // is missing and then the output type and shift each time: the third row has both constants, so
  // its list starts with the type, 6 for DTYPE_INT32 and 2 for DTYPE_INT8.
  const Case cases[] = {
      {"fixed-point form", false, false, nullptr, DTYPE_INT8, 2,
       "\\(layer_id=[0-9]+, output y3\\): the QY7104X 8-bit 3-D convolution needs zero points, "
       "pad values and a 32-bit unshifted output; got no zero points, no pad values, output "
       "type 2, right shift 2"},
      {"zero points without pad values", false, false, "k3", DTYPE_INT32, 0,
       "got no pad values, output type 6, right shift 0"},
      {"constants, right shift", true, true, nullptr, DTYPE_INT32, 1,
       "got output type 6, right shift 1"},
      {"constants, unshifted sums", true, true, nullptr, DTYPE_INT32, 0, nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    net = std::make_unique<NetGraph>();
    net->clear();
    obj->setParam(net.get());
    layer_param cp(QYNET_CONV3D);
    conv3d_layer_param& c = cp.layer_param_u.conv3d_param;
    c.groups = c.kt = c.kh = c.kw = 1;
    c.dt = c.dh = c.dw = c.stride_t = c.stride_h = c.stride_w = 1;
    c.kzp_is_const = k.kzp_const ? 1 : 0;
    c.pad_is_const = k.pad_const ? 1 : 0;
    c.rshift_num = k.rshift;
    Named in{{"x3", tp(QYNET_NEURON, DTYPE_INT8, {1, 2, 2, 3, 3})},
             {"w3", tp(QYNET_COEFF, DTYPE_INT8, {2, 4, 1, 1, 1})}};
    // With k3 as input 2 and neither flag set, the zero points are found, but there is no input
    // left for the pad values. That is the second row's refusal.
    if (k.extra != nullptr) in.push_back({k.extra, tp(QYNET_COEFF, DTYPE_INT8, {1})});
    GraphNode* conv3d = add_layer(cp, in, Named{{"y3", tp(QYNET_NEURON, k.out, {1, 4, 2, 3, 3})}});
    for (const auto& t : in) lmem(t.first.c_str(), 0x40);
    lmem("y3", 0x80);
    obj->set_layer_id(conv3d->id);
    const qy7104x_conv_slice slice{};
    for (bool local : {false, true}) {
      // The same steps serve both outcomes: called directly when the record must be filled, and
      // inside a child when it must be refused.
      const auto fill = [&] {
        if (local) {
          bind_local(conv3d, false);
          filled<conv3d_local_param_t>(
              [&](conv3d_local_param_t& r) { qy7104x_conv3d_local_assign(*obj, slice, r); });
        } else {
          filled<conv3d_global_param_t>(
              [&](conv3d_global_param_t& r) { qy7104x_conv3d_global_assign(*obj, r); });
        }
      };
      // The accepted row runs in the test's own process, so a filler that refuses it would end the
      // whole program instead of one expectation.
      if (k.message == nullptr) {
        fill();
      } else {
        EXPECT_EXIT(
            {
              fill();
              exit(0);
            },
            testing::ExitedWithCode(255), k.message)
            << "local " << local;
      }
    }
  }
}

}  // namespace
}  // namespace qytest
