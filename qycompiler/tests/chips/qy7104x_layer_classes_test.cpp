// The QY7104X classes of the small conv net (convolution, ReLU, activation,
// pooling, eltwise, fully connected): each reached through the registry,
// bound to a hand-built layer, hands the backend entry the record packed by
// Python's struct, and its IR writers measure and write the same bytes.
// Work-buffer sizes against the hand-computed cases on QY7104X and corvid2.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "backend_test_util.h"
#include "binary_op_codes.h"
#include "chips/qy7104x/layers/qy7104x_conv.h"
#include "chips/qy7104x/layers/qy7104x_conv_records.h"
#include "chips/qy7104x/layers/qy7104x_layer.h"
#include "conv_param_records.h"
#include "graph/qycompiler_net_graph.h"
#include "graph_test_layer.h"
#include "layer_param_records.h"
#include "layers/active/qycompiler_activelayer.h"
#include "layers/conv/qycompiler_batchmatmullayer.h"
#include "layers/eltwise/qycompiler_eltwiselayer.h"
#include "layers/pool/qycompiler_poolinglayer.h"
#include "layers/active/qycompiler_relulayer.h"
#include "qycompiler_context.h"
#include "qycompiler_net_timestep.h"
#include "qyfunc/qyfunc.h"
#include "qyfunc/qytpu_arch_info.h"
#include "record_bytes_check.h"
#include "test_util.h"

namespace qytest {
namespace {

// One call as a capturing entry saw it: the symbol name it was reached under and a copy of its
// record. The bytes are copied because the record belongs to the caller, and the tests compare
// them only after the layer's code has returned.
struct entry_call {
  std::string name;
  std::vector<uint8_t> record;
};
// Calls in order of arrival, shared by the capturing entries and the tests. run_global empties the
// list before it calls a layer. A test that counts the calls of a local form has to clear it
// first, while one that only looks at back() sees the newest record whatever came before.
std::vector<entry_call> g_calls;

// One capturing entry per name: the record bytes as the entry received them.
#define QY_CAPTURE(entry)                                                                    \
  int capture_##entry##_global(const void* p, int size, const local_tensor_spec*,            \
                               const local_tensor_spec*, void*) {                            \
    const uint8_t* b = static_cast<const uint8_t*>(p);                                       \
    g_calls.push_back({"backend_api_" #entry "_global", std::vector<uint8_t>(b, b + size)}); \
    return 0;                                                                                \
  }                                                                                          \
  int capture_##entry##_local(const void* p, int size, const local_sec_info*,                \
                              const local_tensor_spec*, const local_tensor_spec*, void*) {   \
    const uint8_t* b = static_cast<const uint8_t*>(p);                                       \
    g_calls.push_back({"backend_api_" #entry "_local", std::vector<uint8_t>(b, b + size)});  \
    return 0;                                                                                \
  }
// The list is expanded twice, once to define the capturing functions and once in bind_entries to
// register them, so a name added here gets both at the same time. Each name stands for a pair of
// entries, one ending in _global and one in _local.
#define QY_CAPTURED_ENTRIES(X) \
  X(conv) X(relu) X(active) X(pooling) X(eltwise) X(fc) X(bcbinary) X(eltbinary) X(constbinary) \
  X(binary_shift) X(batch_matmul)
// Defines 22 functions, two for each of the 11 names: conv, for example, gives capture_conv_global
// and capture_conv_local. They return 0 and do nothing but copy, so no kernel work follows from a
// captured call.
QY_CAPTURED_ENTRIES(QY_CAPTURE)

// Entries of the static-only classes take the record and the command node only.
#define QY_CAPTURE_PLAIN(entry)                                                       \
  int capture_plain_##entry(const void* p, int size, void*) {                         \
    const uint8_t* b = static_cast<const uint8_t*>(p);                                \
    g_calls.push_back({"backend_api_" #entry, std::vector<uint8_t>(b, b + size)});    \
    return 0;                                                                         \
  }
#define QY_PLAIN_ENTRIES(X)                                                                    \
  X(prelu_global) X(prelu_local) X(glu) X(arg_global) X(arg_global_2) X(arg_local) X(arg_local_2) \
      X(gru) X(deconv_global) X(deconv_local) X(conv3d_global) X(conv3d_local)             \
          X(deconv3d_global) X(deconv3d_local)
QY_PLAIN_ENTRIES(QY_CAPTURE_PLAIN)

// The 3-D pooling record points to four arrays valid during the call: the
// capture zeroes the pointers and appends the 15 values they point to.
#define QY_CAPTURE_POOL3D(form)                                                          \
  int capture_pool3d_##form(const void* p, int size, void*) {                            \
    const pool3d_param_t* r = static_cast<const pool3d_param_t*>(p);                     \
    const uint8_t* b = static_cast<const uint8_t*>(p);                                   \
    std::vector<uint8_t> bytes(b, b + size);                                             \
    std::fill(bytes.begin() + 64, bytes.begin() + 96, 0);                                \
    for (const int32_t* a : {r->kernel, r->stride, r->dilation, r->pad}) {               \
      const int n = a == r->pad ? 6 : 3;                                                 \
      const uint8_t* v = reinterpret_cast<const uint8_t*>(a);                            \
      bytes.insert(bytes.end(), v, v + 4 * n);                                           \
    }                                                                                    \
    g_calls.push_back({"backend_api_pool3d_" #form, bytes});                             \
    return 0;                                                                            \
  }
QY_CAPTURE_POOL3D(global)
QY_CAPTURE_POOL3D(local)

int capture_pytorch_lstm(const void* p, int size, const local_tensor_spec*,
                         const local_tensor_spec*, void*) {
  // Written by hand because neither macro fits: the entry takes tensor specs like the paired
  // entries, but its name has no _global or _local ending. The string pushed here must equal the
  // key used in bind_entries, since last_entry is compared with it.
  const uint8_t* b = static_cast<const uint8_t*>(p);
  g_calls.push_back({"backend_api_pytorch_lstm", std::vector<uint8_t>(b, b + size)});
  return 0;
}

// Same shape as the LSTM capture and for the same reason: tensor specs in the signature, no path
// ending in the name. Only a global form is exercised, as the class reports that it has no local
// layer.
int capture_adaptive_pool(const void* p, int size, const local_tensor_spec*,
                          const local_tensor_spec*, void*) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  g_calls.push_back({"backend_api_adaptive_pool", std::vector<uint8_t>(b, b + size)});
  return 0;
}

// Puts the capturing functions in place of the backend's entries by filling the symbol cache of a
// newly made library object. It has to run before the first call that generates code, which is why
// it is the first statement in the blocks that run layers. Tests that only ask a class questions,
// such as if_set_to_global_layer, do without it.
void bind_entries() {
  // A new library object starts the cache afresh, and the assignments below must come after this
  // line because they write into the object that QYFunc::lib points to at that moment.
  QYFunc::lib = new DynamicLibrary(std::string(QY_BINARY_DIR) +
                                   "/platform-lib/dynamic_kernels/libdynamic_kernel_recorder.so");
// Builds key and function from the same token: for relu the key is "backend_api_relu_global" and
// the function capture_relu_global. A key that differed from the name a capture pushes would still
// deliver the record, but the last_entry checks would fail.
#define QY_BIND(entry)                                    \
  QYFunc::lib->cache["backend_api_" #entry "_global"] =   \
      reinterpret_cast<void*>(&capture_##entry##_global); \
  QYFunc::lib->cache["backend_api_" #entry "_local"] =    \
      reinterpret_cast<void*>(&capture_##entry##_local);
  // The same list that defined the functions, so a name cannot be captured without being bound or
  // bound without being defined; the second case would already stop the build.
  QY_CAPTURED_ENTRIES(QY_BIND)
#undef QY_BIND
#define QY_BIND_PLAIN(entry) \
  QYFunc::lib->cache["backend_api_" #entry] = reinterpret_cast<void*>(&capture_plain_##entry);
  QY_PLAIN_ENTRIES(QY_BIND_PLAIN)
#undef QY_BIND_PLAIN
  QYFunc::lib->cache["backend_api_pool3d_global"] = reinterpret_cast<void*>(&capture_pool3d_global);
  // The 3-D pooling pair, the adaptive pooling and the LSTM stand outside both lists, so each
  // needs its own line here. An entry left out would not reach its capture and g_calls would stay
  // empty.
  QYFunc::lib->cache["backend_api_pool3d_local"] = reinterpret_cast<void*>(&capture_pool3d_local);
  QYFunc::lib->cache["backend_api_adaptive_pool"] = reinterpret_cast<void*>(&capture_adaptive_pool);
  QYFunc::lib->cache["backend_api_pytorch_lstm"] = reinterpret_cast<void*>(&capture_pytorch_lstm);
}

// The records packed by Python from the layer descriptions of the fixture.
std::map<std::string, std::vector<uint8_t>> packed_records() {
  // The script writes its files under bare names and they are read back from this directory, so
  // the script has to run with it as the working directory. A fresh directory keeps records of an
  // earlier run from being read by mistake.
  const std::string dir = make_temp_dir();
  // A leading '<' makes struct pack little-endian and without alignment padding, so any gap a C++
  // record has must be spelled out in the format. The sizes follow from the formats: 96 bytes for
  // the pooling record, 100 with its buffer address in front, 128 for the global eltwise record
  // and 52 for the fully connected one.
  const std::string script = R"(import struct
def put(name, data):
    open(name + '.bin', 'wb').write(data)
put('relu', struct.pack('<f', 6.0))
coeffs = [0.5, -1.25, 3.0] + [0.0] * 5
put('active_global', struct.pack('<i8f', 30, *coeffs))
put('active_local', struct.pack('<i8fi', 30, *coeffs, 0x340))
put('active_local_counting', struct.pack('<i8fi', 30, *coeffs, -1))
pool = struct.pack('<10i4if5i2iff', 3, 3, 1, 0, 1, 2, 2, 2, 1, 1,
                   0, 1, 1, 1, 6.0, 1, 1, 2, 0, 0, 0, 1, 0.25, 3.5)
put('pool_global', pool)
put('pool_local', struct.pack('<i', 0x480) + pool)
bc = [1.0, 2.0, -0.5]
put('eltwise_global', struct.pack('<ii8fQii8i8iii', 1, 7, *(bc + [0.0] * 5), 0, 3, 0,
                                  0, 1, 2, 0, 0, 0, 0, 0, 2, 0, 3, 0, 0, 0, 0, 0, 1, 0))
spec = struct.pack('<4i8f', 0x600, 1, 1, 3, *(bc + [0.0] * 5))
spec += struct.pack('<8f', *(bc + [0.0] * 5)) + struct.pack('<8i', 2, 0, 3, 0, 0, 0, 0, 0)
spec += struct.pack('<i', 1)
put('eltwise_spec', spec)
slices = struct.pack('<8i', 0, -1, 2, 0, 0, 0, 0, 0) + struct.pack('<8i', 6, 7, 4, 0, 0, 0, 0, 0)
slices += struct.pack('<8i', 0, 0, 1, 0, 0, 0, 0, 0) + struct.pack('<8i', 8, 8, 7, 0, 0, 0, 0, 0)
for vals in ([1, 0, 0], [2, 1, 0], [0, 0, 1], [0, 0, 0]):
    slices += struct.pack('<8i', *(vals + [0] * 5))
put('eltwise_local', slices + spec)
put('fc_global', struct.pack('<iiifiiiiiiiii', 1, 1, 1, 6.0, 4, 0, -2, 1, 2, 77, 9, 5, 1))
)";
  // The fatal ASSERT forms of gtest need a function returning void. This one returns a map, so a
  // failing script is recorded as a failure and the function goes on.
  EXPECT_EQ(run_python(dir, script), 0);
  std::map<std::string, std::vector<uint8_t>> out;
  // Each name passed to put in the script must be listed here as well. The tests look records up
  // with at(), which throws for a name that was not read, so an omission shows at once instead of
  // comparing with an empty record.
  for (const char* name :
       {"relu", "active_global", "active_local", "active_local_counting", "pool_global",
        "pool_local", "eltwise_global", "eltwise_spec", "eltwise_local", "fc_global"}) {
    out[name] = read_binary<uint8_t>(dir + "/" + name + ".bin");
  }
  return out;
}

// Holds one graph and one set of time steps for a test. The usual order is: fill a layer_param,
// add it, give tensors and work buffers their local offsets, take the class with object_for, then
// either run_global or bind_local followed by the local call. The helpers rely on that order,
// because the records are built from what the graph and the time steps hold when the layer runs.
class QY7104XClasses : public ::testing::Test {
 protected:
  // Runs before each test, so graph and time steps start empty. The TPUInfo object is not kept:
  // object_for asks for the chip through TPUInfo::current(), so it has to be created before any
  // class is looked up.
  void SetUp() override {
    new TPUInfo("QY7104X");
    net = std::make_unique<NetGraph>();
    net->clear();
    ts.get_timestep_table().resize(4);
  }
  int id(const char* name) { return net->get_tensor_id_by_name(name); }
  // The node keeps its own copy of the parameters. That lets a test change the same layer_param
  // and add it again, as the GLU and GRU tests do, and it means that a later change for this layer
  // has to be made through the returned node's param.
  GraphNode* add(layer_param p, const Named& in, const Named& out) {
    return net->get_basic_graph()->add_layer(p, in, out);
  }
  // The registry's class of the layer's type, bound to it.
  std::shared_ptr<qycompiler_layer> object_for(GraphNode* layer) {
    // The class depends on the chip as well as on the layer type: the GLU, for one, has a class on
    // QY7104X and none on corvid2. Looking it up through the registry tests the registration along
    // with the class.
    auto obj = QycompilerLayerRegistry::createlayer(TPUInfo::current().get_qytpu_arch(),
                                                    layer->param.layer_type);
    obj->setParam(net.get());
    // Needed for the IR writers, which take only a buffer and no layer id. The global call is
    // given its id explicitly, and bind_local passes the id again for the local form.
    obj->set_layer_id(layer->id);
    return obj;
  }
  // Enters the local memory offset of a tensor under the key {0, tensor id, 0}. The work buffer of
  // a layer goes into the same map under {1, layer id, 1}; tests write that entry directly. The
  // two kinds cannot collide even when a tensor and a layer have the same id, as the first key
  // field differs.
  void lmem(const char* tensor, int offset) {
    ts.get_lmem_buffer()[mem_buffer_key{0, id(tensor), 0}] = mem_buffer_value{3, offset, 64};
  }
  // Prepares the object for its local form with the fixture's counters, time steps and overlap
  // arrays. Binding again with count_only true is how the counting records are made: the buffer
  // field of the activation then holds -1 instead of 0x340, and that of the broadcast binary 0
  // instead of 0x700.
  void bind_local(qycompiler_layer& obj, GraphNode* layer, bool count_only) {
    obj.local_layer_setParam(&bdc, &gdma, layer->id, &ts, 1, false, true, true, ht, hb, wl, wr,
                             GROUP_NORMAL);
    // Set after local_layer_setParam, so that this is the value the next local call sees whatever
    // the binding did to the flag.
    obj.count_only = count_only;
  }
  // Runs the global form and returns the bytes its entry received. The list is emptied first and
  // must then hold exactly one call, so a layer that reached two entries, or none, fails here even
  // before its bytes are compared.
  std::vector<uint8_t> run_global(qycompiler_layer& obj, GraphNode* layer) {
    Context ctx;
    // A made-up address stands for the command node. The capturing entries leave that argument
    // unnamed and do not read it, so it needs no object behind it.
    ctx.m_cmd_id_node = reinterpret_cast<cmd_id_node*>(0x4000);
    g_calls.clear();
    obj.global_layer_proc_with_param(&ctx, layer->id);
    EXPECT_EQ(g_calls.size(), 1u);
    // EXPECT lets the function go on after a wrong count, and back() on an empty vector is
    // undefined. The empty record returned instead simply differs from the expected one.
    return g_calls.empty() ? std::vector<uint8_t>() : g_calls.back().record;
  }
  std::string last_entry() const { return g_calls.empty() ? "" : g_calls.back().name; }

  // Created in SetUp and not in the constructor, so the chip is already chosen when the graph is
  // built. The classes receive the raw pointer, so the graph must outlive the objects of a test,
  // which it does as a member of the fixture.
  std::unique_ptr<NetGraph> net;
  NetTimeStep ts;
  // The local binding takes the addresses of these two, so they are members and live as long as
  // the test does; locals inside bind_local would be gone by the time the local form runs.
  int bdc = 0, gdma = 0;
  // One value per input, with unequal ones on purpose. They come back as the last four groups of
  // the local eltwise record, {1, 0, 0}, {2, 1, 0}, {0, 0, 1} and {0, 0, 0}, so two arrays passed
  // in the wrong order would change its bytes.
  int ht[8] = {1, 0, 0}, hb[8] = {2, 1, 0}, wl[8] = {0, 0, 1}, wr[8] = {0, 0, 0};
};

// Takes five classes through the same steps: the global call against the packed record, the global
// IR block against the same bytes, then the local call and the local IR block. Comparing both with
// Python's bytes keeps the static path and the dynamic path from drifting apart unseen. The fully
// connected layer is checked on the global path only.
TEST_F(QY7104XClasses, RecordsMatchTheirPackedFixturesOnBothPaths) {
  // relu(x) -> r; erf(r) -> a; avg pool(a) -> p; FP16 h0*1 + r2*2 + r3*-0.5 -> e;
  // fc(e, w, b)
  layer_param relu(QYNET_RELU);
  relu.relu_upper_limit = 6.0f;
  GraphNode* relu_l = add(relu, Named{{"x", tp(QYNET_NEURON, DTYPE_FP32, {1, 16, 8, 8})}},
                          Named{{"r", tp(QYNET_NEURON, DTYPE_FP32, {1, 16, 8, 8})}});
  layer_param act(QYNET_ACTIVE);
  // The type number leads the activation record, followed by all eight coefficients. Only the
  // first three are set here, so the packed form has five zeros after 0.5, -1.25 and 3.0;
  // leftovers in the unused places would be found.
  act.layer_param_u.active_param.active_type = 30;
  act.layer_param_u.active_param.coeffs[0] = 0.5f;
  act.layer_param_u.active_param.coeffs[1] = -1.25f;
  act.layer_param_u.active_param.coeffs[2] = 3.0f;
  act.layer_param_u.active_param.input_scale_back2float = 9.0f;  // not in the record
  act.imm_buffer_flag = 1;
  GraphNode* act_l = add(act, Named{{"r", tp(QYNET_NEURON, DTYPE_FP32, {1, 16, 8, 8})}},
                         Named{{"a", tp(QYNET_NEURON, DTYPE_FP32, {1, 16, 8, 8})}});
  layer_param pool(QYNET_POOL);
  // A reference into the local layer_param, so everything written through it has to be in place
  // before add copies the parameters into the node.
  pool_layer_param& q = pool.layer_param_u.pool_param;
  q.kh = q.kw = 3;
  // The four pads are chosen unequal where it matters: 1, 0, 1, 2 must appear in the record in
  // just this order. With symmetric pads a swap of leading and trailing values would go unnoticed.
  q.pad_h = 1;
  q.pad_h_after = 0;
  q.pad_w = 1;
  q.pad_w_after = 2;
  q.stride_h = q.stride_w = 2;
  q.dh = q.dw = 5;  // never passed
  q.is_avg_pool = 1;
  q.avg_pooling_mode = 1;
  q.out_ceil_mode = 1;
  q.quant_mode = 2;
  q.quant_flag = 1;
  q.quant_scale = 0.25f;
  q.quant_offset = 3.5f;
  pool.relu_upper_limit = 6.0f;
  pool.imm_buffer_flag = 1;
  GraphNode* pool_l = add(pool, Named{{"a", tp(QYNET_NEURON, DTYPE_FP32, {1, 16, 8, 8})}},
                          Named{{"p", tp(QYNET_NEURON, DTYPE_FP32, {1, 16, 4, 4})}});
  // Changed on the node, because the graph already has its own copy of the parameters. Setting the
  // flag on the local variable at this point would have no effect on the record.
  pool_l->param.if_relu = 1;
  layer_param elt(QYNET_ELTWISE);
  eltwise_layer_param& e = elt.layer_param_u.eltwise_param;
  // The coefficients have different values and the shifts leave a gap in the middle, 2, 0, 3, so
  // each input can be told apart in the record. Inputs beyond the third must be packed as zeros up
  // to the eight places the record has.
  e.op_code = 1;
  e.bottom_coeff[0] = 1.0f;
  e.bottom_coeff[1] = 2.0f;
  e.bottom_coeff[2] = -0.5f;
  e.in_rshift_num[0] = 2;
  e.in_rshift_num[2] = 3;
  GraphNode* elt_l = add(elt,
                         Named{{"h0", tp(QYNET_NEURON, DTYPE_FP16, {1, 16, 4, 4})},
                               {"r2", tp(QYNET_NEURON, DTYPE_FP16, {1, 16, 4, 4})},
                               {"r3", tp(QYNET_NEURON, DTYPE_FP16, {1, 16, 4, 4})}},
                         Named{{"e", tp(QYNET_NEURON, DTYPE_FP16, {1, 16, 4, 4})}});
  elt_l->param.if_relu = 7;
  layer_param fc(QYNET_FC);
  fc_layer_param& f = fc.layer_param_u.fc_param;
  // Nearly every field gets a value of its own, 4, -2, 2, 77, 9 and 5, so a field written to the
  // wrong place changes the packed bytes. Only the flags share the value 1.
  f.transpose = 1;
  f.rshift_num = 4;
  f.kzp_value = -2;
  f.kzp_is_const = 1;
  f.requant_mode = 2;
  f.mul_val = 77;
  f.shift_val = 9;
  f.offset_val = 5;
  f.round_mode = 1;
  fc.relu_upper_limit = 6.0f;
  GraphNode* fc_l = add(fc,
                        Named{{"e", tp(QYNET_NEURON, DTYPE_FP32, {1, 256, 1, 1})},
                              {"w", tp(QYNET_COEFF, DTYPE_FP32, {10, 256, 1, 1})},
                              {"b", tp(QYNET_COEFF, DTYPE_FP32, {1, 10, 1, 1})}},
                        Named{{"o", tp(QYNET_NEURON, DTYPE_FP32, {1, 10, 1, 1})}});
  fc_l->param.if_relu = 1;
  // One offset for all tensors is enough here, since none of the local records compared below
  // holds a tensor's address. The work buffers do appear in them and therefore get different
  // offsets: 0x340, 0x480 and 0x600.
  for (const char* t : {"x", "r", "a", "p", "h0", "r2", "r3", "e"}) lmem(t, 0x100);
  ts.get_lmem_buffer()[mem_buffer_key{1, act_l->id, 1}] = mem_buffer_value{1, 0x340, 64};
  ts.get_lmem_buffer()[mem_buffer_key{1, pool_l->id, 1}] = mem_buffer_value{1, 0x480, 64};
  ts.get_lmem_buffer()[mem_buffer_key{1, elt_l->id, 1}] = mem_buffer_value{1, 0x600, 64};
  // One row per input with the start and length along h and then along w. The record stores them
  // by field, so the columns are what the script packs: starts 0, -1, 2, lengths 6, 7, 4, then 0,
  // 0, 1 and 8, 8, 7. The start of -1 shows that a slice reaching above the tensor is passed on
  // unclipped here.
  const int slices[3][4] = {{0, 6, 0, 8}, {-1, 7, 0, 8}, {2, 4, 1, 7}};
  const char* elt_in[3] = {"h0", "r2", "r3"};
  for (int i = 0; i < 3; ++i) {
    tensor_param& t = net->get_tensor_param(id(elt_in[i]));
    t.h_idx = slices[i][0];
    t.h_slice = slices[i][1];
    t.w_idx = slices[i][2];
    t.w_slice = slices[i][3];
  }
  // Packed before the child block is entered, so the map is ready for all five classes and Python
  // is started only once.
  const auto fx = packed_records();

  // The casts to dynamic_layer& throw if a class has no IR writers, so that is tested too. For
  // eltwise the local record and the local IR block differ on purpose: the entry gets 256 bytes of
  // slices followed by a 116-byte spec, 372 in all, while the IR writer produces the spec alone.
  QY_IN_CHILD(false, {
    bind_entries();
    auto relu_o = object_for(relu_l);
    auto& relu_d = dynamic_cast<dynamic_layer&>(*relu_o);
    EXPECT_EQ(run_global(*relu_o, relu_l), fx.at("relu"));
    EXPECT_EQ(last_entry(), "backend_api_relu_global");
    EXPECT_EQ(ir_param(relu_d, false), fx.at("relu"));
    bind_local(*relu_o, relu_l, false);
    std::dynamic_pointer_cast<qycompiler_relulayer>(relu_o)->qytpu_forward_local();
    EXPECT_EQ(last_entry(), "backend_api_relu_local");
    EXPECT_EQ(g_calls.back().record, fx.at("relu"));
    EXPECT_EQ(ir_param(relu_d, true), fx.at("relu"));
    EXPECT_EQ(relu_d.get_fw_layer_type(), 6);

    auto act_o = object_for(act_l);
    auto& act_d = dynamic_cast<dynamic_layer&>(*act_o);
    EXPECT_EQ(run_global(*act_o, act_l), fx.at("active_global"));
    EXPECT_EQ(last_entry(), "backend_api_active_global");
    EXPECT_EQ(ir_param(act_d, false), fx.at("active_global"));
    bind_local(*act_o, act_l, false);
    std::dynamic_pointer_cast<qycompiler_activelayer>(act_o)->qytpu_forward_local();
    EXPECT_EQ(g_calls.back().record, fx.at("active_local"));
    EXPECT_EQ(ir_param(act_d, true), fx.at("active_local"));
    bind_local(*act_o, act_l, true);
    std::dynamic_pointer_cast<qycompiler_activelayer>(act_o)->qytpu_forward_local();
    EXPECT_EQ(g_calls.back().record, fx.at("active_local_counting"));
    EXPECT_EQ(act_d.get_fw_layer_type(), 35);

    auto pool_o = object_for(pool_l);
    auto& pool_d = dynamic_cast<dynamic_layer&>(*pool_o);
    EXPECT_EQ(run_global(*pool_o, pool_l), fx.at("pool_global"));
    EXPECT_EQ(last_entry(), "backend_api_pooling_global");
    EXPECT_EQ(ir_param(pool_d, false), fx.at("pool_global"));
    bind_local(*pool_o, pool_l, false);
    std::dynamic_pointer_cast<qycompiler_poolinglayer>(pool_o)->qytpu_forward_local();
    EXPECT_EQ(last_entry(), "backend_api_pooling_local");
    EXPECT_EQ(g_calls.back().record, fx.at("pool_local"));
    EXPECT_EQ(ir_param(pool_d, true), fx.at("pool_local"));
    EXPECT_EQ(pool_d.get_fw_layer_type(), 1);

    auto elt_o = object_for(elt_l);
    auto& elt_d = dynamic_cast<dynamic_layer&>(*elt_o);
    EXPECT_EQ(run_global(*elt_o, elt_l), fx.at("eltwise_global"));
    EXPECT_EQ(last_entry(), "backend_api_eltwise_global");
    EXPECT_EQ(ir_param(elt_d, false), fx.at("eltwise_global"));
    bind_local(*elt_o, elt_l, false);
    std::dynamic_pointer_cast<qycompiler_eltwiselayer>(elt_o)->qytpu_forward_local();
    EXPECT_EQ(last_entry(), "backend_api_eltwise_local");
    EXPECT_EQ(diff(g_calls.back().record, fx.at("eltwise_local")), "");
    EXPECT_EQ(diff(ir_param(elt_d, true), fx.at("eltwise_spec")), "");
    EXPECT_EQ(elt_d.get_fw_layer_type(), 10);

    auto fc_o = object_for(fc_l);
    auto& fc_d = dynamic_cast<dynamic_layer&>(*fc_o);
    EXPECT_EQ(run_global(*fc_o, fc_l), fx.at("fc_global"));
    EXPECT_EQ(last_entry(), "backend_api_fc_global");
    EXPECT_EQ(ir_param(fc_d, false), fx.at("fc_global"));
    EXPECT_EQ(fc_d.get_fw_layer_type(), 3);
  });
}

// The convolution goes through its own entries with the filler's bytes on
// both paths (the filler's fields are checked with the records).
TEST_F(QY7104XClasses, ConvolutionReachesItsEntriesWithTheIrBytes) {
  // A plain 3x3 convolution with a bias. No bytes are packed by hand for it: the record the entry
  // gets is compared with the IR block, and only the sizes, 108 bytes globally and 148 locally,
  // are fixed. A field added to either record has to change the number as well.
  layer_param p(QYNET_CONV);
  conv_layer_param& c = p.layer_param_u.conv_param;
  c.groups = 1;
  c.kh = c.kw = 3;
  c.dh = c.dw = 1;
  c.stride_h = c.stride_w = 1;
  c.pad_h = c.pad_h_after = c.pad_w = c.pad_w_after = 1;
  c.have_bias = 1;
  GraphNode* conv = add(p,
                        Named{{"x", tp(QYNET_NEURON, DTYPE_FP32, {1, 3, 8, 8})},
                              {"w", tp(QYNET_COEFF, DTYPE_FP32, {8, 3, 3, 3})},
                              {"b", tp(QYNET_COEFF, DTYPE_FP32, {1, 8, 1, 1})}},
                        Named{{"y", tp(QYNET_NEURON, DTYPE_FP32, {1, 8, 8, 8})}});
  // The input and the output get different offsets. They have to be entered before the local form
  // runs, because it looks up where its tensors lie in the time steps' map.
  lmem("x", 0x100);
  lmem("y", 0x800);
  // The class is fetched once and used through two pointers to the same object, so what bind_local
  // sets on obj is what conv_o's local call sees. The ASSERT on the cast stops the block before a
  // null pointer would be used, in case the registry returns another class.
  QY_IN_CHILD(false, {
    bind_entries();
    auto obj = object_for(conv);
    auto conv_o = std::dynamic_pointer_cast<QY7104XConv>(obj);
    ASSERT_NE(conv_o, nullptr);
    const auto global = run_global(*obj, conv);
    EXPECT_EQ(last_entry(), "backend_api_conv_global");
    EXPECT_EQ(global.size(), 108u);
    EXPECT_EQ(ir_param(*conv_o, false), global);
    bind_local(*obj, conv, false);
    conv_o->qytpu_forward_local();
    EXPECT_EQ(last_entry(), "backend_api_conv_local");
    EXPECT_EQ(g_calls.back().record.size(), 148u);
    EXPECT_EQ(ir_param(*conv_o, true), g_calls.back().record);
    EXPECT_EQ(conv_o->get_fw_layer_type(), 0);
  });
}

// The eltwise records have room for eight coefficients, shifts and slices. Nine inputs must stop
// the program before anything is written past those arrays, on the global and on the local writer
// alike.
TEST_F(QY7104XClasses, EltwiseWithNineInputsIsFatal) {
  Named in;
  // Nine is the smallest count above the limit, so the check's comparison itself is tested: a
  // limit that let one input too many through would not end the child.
  for (int i = 0; i < 9; ++i) {
    in.push_back({"i" + std::to_string(i), tp(QYNET_NEURON, DTYPE_FP32, {1, 4, 2, 2})});
  }
  GraphNode* elt =
      add(layer_param(QYNET_ELTWISE), in, Named{{"e", tp(QYNET_NEURON, DTYPE_FP32, {1, 4, 2, 2})}});
  auto obj = object_for(elt);
  auto& d = dynamic_cast<dynamic_layer&>(*obj);
  // Larger than the 372 bytes of the whole local record, so that if the check were gone the test
  // would fail for the missing exit and not for a buffer that is too short.
  std::vector<uint8_t> buf(512);
  // The two writers count their inputs in differently named variables, input_num here and
  // bottom_num below. The patterns quote the failed condition, which shows that each writer does
  // its own check and does not depend on the other.
  QY_CHILD_DIES(false, 255,
                "input_num <= ELTWISE_MAX_INPUT_NUM.*ASSERT info: too much input num\n\n",
                d.write_global_ir_param(buf.data()));
  QY_CHILD_DIES(false, 255,
                "bottom_num <= ELTWISE_MAX_INPUT_NUM.*ASSERT info: too much input num\n\n",
                d.write_local_ir_param(buf.data()));
}

// An adaptive pooling whose widest bin does not fit the kernel's first
// block, or whose extents pass its 16-bit boxes, is refused naming the
// node: when the layers are grouped where even 16-bit data would not fit,
// else when its code is begun (float data may still become 16-bit until
// then); the largest that fits stays.
TEST_F(QY7104XClasses, AdaptivePoolingPastTheKernelIsRefusedNamingTheNode) {
  // Where a case ends: kKept passes the grouping question, kAtGrouping ends the process inside
  // if_set_to_global_layer, and kAtCode passes that question and ends once the global code is
  // produced.
  enum { kKept, kAtGrouping, kAtCode };
  struct Case {
    int in[4], out[4];
    DATA_TYPE_T t;
    int kind;  // 0: average
    int stage;
    const char* refusal;
  };
  // The cases sit in pairs on both sides of a limit. For FP32 a side of 360 is kept and 361
  // refused; for FP16 508 is kept and 509 refused. An FP32 side of 361 is refused only when its
  // code begins, because as 16-bit data it would still fit, while 509 fits in neither width and is
  // refused at grouping. The last case passes the limit of 32767 on width alone.
  const Case cases[] = {
      {{1, 2, 360, 360}, {1, 2, 2, 2}, DTYPE_FP32, 0, kKept, nullptr},
      {{2, 2, 361, 361},
       {2, 2, 2, 2},
       DTYPE_FP32,
       0,
       kAtCode,
       "from 361x361 to 2x2 has no QY7104X kernel: its widest bin of 182x182 elements"},
      {{1, 1, 361, 361}, {1, 1, 2, 2}, DTYPE_FP32, 1, kAtCode, "widest bin of 182x182"},
      {{1, 1, 508, 508}, {1, 1, 2, 2}, DTYPE_FP16, 0, kKept, nullptr},
      {{1, 1, 509, 509}, {1, 1, 2, 2}, DTYPE_FP16, 0, kAtGrouping, "widest bin of 256x256"},
      {{2, 1, 509, 509}, {2, 1, 2, 2}, DTYPE_FP32, 1, kAtGrouping, "widest bin of 256x256"},
      {{1, 4, 1, 32768},
       {1, 4, 1, 64},
       DTYPE_FP32,
       0,
       kAtGrouping,
       "from 1x32768 to 1x64 has no QY7104X kernel: the chip's kernel takes heights and widths up "
       "to 32767"},
  };
  // By reference, because the tag is computed from the address of the element; a copy would give a
  // meaningless difference.
  for (const Case& c : cases) {
    layer_param ad(QYNET_ADAPTIVEPOOLING);
    ad.layer_param_u.adaptivepooling_param.pool_kind = c.kind;
    ad.layer_param_u.adaptivepooling_param.pooled_h = c.out[2];
    ad.layer_param_u.adaptivepooling_param.pooled_w = c.out[3];
    // The index of the case. All cases add their layers to the one graph of the fixture, and
    // tensors are found by name, so each case needs names of its own.
    const std::string tag = std::to_string(&c - cases);
    GraphNode* l =
        add(ad, Named{{"api" + tag, tp(QYNET_NEURON, c.t, {c.in[0], c.in[1], c.in[2], c.in[3]})}},
            Named{{"apo" + tag, tp(QYNET_NEURON, c.t, {c.out[0], c.out[1], c.out[2], c.out[3]})}});
    auto obj = object_for(l);
    // A regular expression matched against the error output. It requires the layer id, the type
    // and the name in front of the reason, so that a user can find the node in the model. For a
    // kept case only the common part is built and it goes unused.
    const std::string line = std::string(
                                 "layer_id=[0-9]+ type=QYNET_ADAPTIVEPOOLING name=[^:]+: an "
                                 "adaptive pooling .*") +
                             (c.refusal != nullptr ? c.refusal : "");
    // The call itself must end the process with 255. The continue keeps the case away from the
    // checks below, which expect the same call to return.
    if (c.stage == kAtGrouping) {
      EXPECT_EXIT(obj->if_set_to_global_layer(l->id), testing::ExitedWithCode(255), line) << tag;
      continue;
    }
    // Kept cases and those refused later both answer true here: an adaptive pooling runs as a
    // global layer.
    EXPECT_TRUE(obj->if_set_to_global_layer(l->id)) << tag;
    // The entries are bound inside the statement of the exit check, so the binding happens in the
    // process that is expected to end. A kept case stops before this point; its code is not
    // generated here.
    if (c.stage == kAtCode)
      EXPECT_EXIT(
          {
            bind_entries();
            run_global(*obj, l);
          },
          testing::ExitedWithCode(255), line)
          << tag;
  }
}

// An LRN whose window passes a lane round, or whose row of all channels
// does not fit the kernel's buffers, is refused when the layers are
// grouped, naming the node; in the 16-bit modes it stays FP32.
TEST_F(QY7104XClasses, LrnPastTheKernelIsRefusedNamingTheNode) {
  struct Case {
    int n, c, h, w, size;
    const char* refusal;  // null: kept
  };
  // Again pairs around a limit. A window of 128 channels is kept and 129 is not. For the rows, 64
  // channels fill one row of the 64 lanes and 65 need two, so the width allowed falls to about
  // half: 5456 against 2720. Rounded up to 16 FP32 elements the refused widths take 5472 and 2 x
  // 2736 = 5472, the kept ones 5456 and 2 x 2720 = 5440.
  const Case cases[] = {
      {1, 130, 2, 3, 128, nullptr},
      {1, 130, 2, 3, 129, "an LRN window of 129 channels has no QY7104X kernel"},
      {1, 64, 2, 5456, 5, nullptr},
      {2, 64, 3, 5457, 5, "an LRN of 64 channels and rows of 5457 has no QY7104X kernel"},
      {2, 65, 2, 2720, 5, nullptr},
      {1, 65, 2, 2721, 5, "an LRN of 65 channels and rows of 2721"},
  };
  for (const Case& c : cases) {
    // The other LRN values stay the same in all cases, so the window and the shape alone decide
    // between kept and refused.
    layer_param p(QYNET_LRN);
    lrn_layer_param& l = p.layer_param_u.lrn_param;
    l.alpha = 1e-4f;
    l.size = c.size;
    l.beta = 0.75f;
    l.k = 2.0f;
    const std::string tag = std::to_string(&c - cases);
    GraphNode* g = add(p, Named{{"lri" + tag, tp(QYNET_NEURON, DTYPE_FP32, {c.n, c.c, c.h, c.w})}},
                       Named{{"lro" + tag, tp(QYNET_NEURON, DTYPE_FP32, {c.n, c.c, c.h, c.w})}});
    auto obj = object_for(g);
    // A kept LRN must also refuse the 16-bit types. The answer false says that nothing was
    // retyped, and the type of the input tensor is read back to make sure that the answer matches
    // what happened to the graph.
    if (c.refusal == nullptr) {
      EXPECT_TRUE(obj->if_set_to_global_layer(g->id)) << tag;
      EXPECT_FALSE(obj->assign_dtype(g, DTYPE_FP16, {})) << tag;
      EXPECT_EQ(net->get_tensor_data_type(id(("lri" + tag).c_str())), DTYPE_FP32) << tag;
      continue;
    }
    // Refused already when grouping is asked for, before any code is generated, which is why no
    // entries are bound in this test.
    EXPECT_EXIT(obj->if_set_to_global_layer(g->id), testing::ExitedWithCode(255),
                std::string("layer_id=[0-9]+ type=QYNET_LRN name=[^:]+: ") + c.refusal)
        << tag;
  }
}

// An 8-bit scale in a form its kernel has no code for is refused when the
// layers are grouped, naming the node.
TEST_F(QY7104XClasses, EightBitScaleFormsPastTheKernelAreRefusedNamingTheNode) {
  struct Case {
    DATA_TYPE_T scale, bias;
    int version;
    const char* refusal;  // null: kept
  };
  // Forms 0 and 10 are kept with signed scales and signed biases. An unsigned type on either one
  // is refused, tried once on the scale with form 0 and once on the bias with form 10. The last
  // case has acceptable types and fails on its form alone.
  const Case cases[] = {
      {DTYPE_INT8, DTYPE_INT16, 0, nullptr},
      {DTYPE_INT8, DTYPE_INT16, 10, nullptr},
      {DTYPE_UINT8, DTYPE_INT16, 0, "an 8-bit scale by unsigned scales or biases"},
      {DTYPE_INT8, DTYPE_UINT16, 10, "an 8-bit scale by unsigned scales or biases"},
      {DTYPE_INT8, DTYPE_INT16, 3, "an 8-bit scale of form 3 has no QY7104X kernel"},
  };
  for (const Case& c : cases) {
    layer_param p(QYNET_SCALE);
    p.layer_param_u.scale_param.scale_dtype = c.scale;
    p.layer_param_u.scale_param.bias_dtype = c.bias;
    // This field carries the form number: the value 3 set here comes back in the refusal as "form
    // 3".
    p.layer_param_u.scale_param.caller_value = c.version;
    const std::string tag = std::to_string(&c - cases);
    GraphNode* g = add(p,
                       Named{{"sci" + tag, tp(QYNET_NEURON, DTYPE_INT8, {1, 4, 2, 2})},
                             {"scs" + tag, tp(QYNET_COEFF, c.scale, {1, 4, 1, 1})}},
                       Named{{"sco" + tag, tp(QYNET_NEURON, DTYPE_INT8, {1, 4, 2, 2})}});
    auto obj = object_for(g);
    if (c.refusal == nullptr) {
      // False means the layer may be put into a group, the opposite of the adaptive pooling and
      // LRN tests above, where a kept layer answers true because it runs globally.
      EXPECT_FALSE(obj->if_set_to_global_layer(g->id)) << tag;
      continue;
    }
    EXPECT_EXIT(obj->if_set_to_global_layer(g->id), testing::ExitedWithCode(255),
                std::string("layer_id=[0-9]+ type=QYNET_SCALE name=[^:]+: ") + c.refusal)
        << tag;
  }
}

// The scale kernels take float and 8-bit data: a 16- or 32-bit integer
// tensor would reach the float kernel, which stops on it; it is refused
// when the layers are grouped, naming the node. Float inputs stay.
TEST_F(QY7104XClasses, IntegerScaleWithoutKernelIsRefusedNamingTheNode) {
  // The type's short name does two jobs: it is the text expected in the refusal, and null marks a
  // type that is kept. BFP16 is among the kept ones and is spelled BF16 in the message.
  const struct {
    DATA_TYPE_T in;
    const char* type;  // null: kept
  } cases[] = {{DTYPE_INT16, "I16"}, {DTYPE_INT32, "I32"}, {DTYPE_UINT16, "U16"},
               {DTYPE_FP32, nullptr},  {DTYPE_FP16, nullptr},  {DTYPE_BFP16, nullptr}};
  for (const auto& c : cases) {
    layer_param p(QYNET_SCALE);
    p.layer_param_u.scale_param.scale_dtype = c.in;
    p.layer_param_u.scale_param.bias_dtype = c.in;
    // The prefix becomes part of the expected text: the first case names its input "ints0i", and
    // the refusal has to name that tensor as well as the node.
    const std::string tag = "ints" + std::to_string(&c - cases);
    GraphNode* g = add(p,
                       Named{{tag + "i", tp(QYNET_NEURON, c.in, {1, 4, 2, 2})},
                             {tag + "s", tp(QYNET_COEFF, c.in, {1, 4, 1, 1})}},
                       Named{{tag + "o", tp(QYNET_NEURON, c.in, {1, 4, 2, 2})}});
    auto obj = object_for(g);
    if (c.type == nullptr) {
      EXPECT_FALSE(obj->if_set_to_global_layer(g->id)) << tag;
      continue;
    }
    // The message is matched up to the list of types the chip does scale, so this list must be
    // changed together with the kernels' abilities.
    EXPECT_EXIT(obj->if_set_to_global_layer(g->id), testing::ExitedWithCode(255),
                std::string("layer_id=[0-9]+ type=QYNET_SCALE name=[^:]+: a scale of ") + c.type +
                    " tensor " + tag + "i has no QY7104X kernel; the chip scales FP32, FP16, "
                    "BF16 and 8-bit data")
        << tag;
  }
}

// A transposed left operand beside an untransposed right one has no
// kernel: refused when the layers are grouped, naming the node; the forms
// the kernels have stay.
TEST_F(QY7104XClasses, BatchMatmulOfALoneTransposedLeftOperandIsRefused) {
  // The number is read as two flags, bit 0 for the left operand and bit 1 for the right one. Form
  // 0 transposes nothing, 1 the left only, 2 the right only and 3 both. Only form 1 is expected to
  // be refused here, and form 3 is left to the test below.
  for (int form = 0; form < 4; ++form) {
    const bool L_trans = (form & 1) != 0, R_trans = (form & 2) != 0;
    layer_param bm(QYNET_BATCH_MATMUL);
    bm.layer_param_u.batch_matmul_param.L_trans = L_trans ? 1 : 0;
    bm.layer_param_u.batch_matmul_param.R_trans = R_trans ? 1 : 0;
    const std::string tag = std::to_string(form);
    // Square 8x8 matrices fit together under each of the four forms, so a refusal can only come
    // from the transposition and not from shapes that do not match.
    GraphNode* l = add(bm,
                       Named{{"tl" + tag, tp(QYNET_NEURON, DTYPE_FP16, {2, 8, 8})},
                             {"tr" + tag, tp(QYNET_NEURON, DTYPE_FP16, {2, 8, 8})}},
                       Named{{"to" + tag, tp(QYNET_NEURON, DTYPE_FP16, {2, 8, 8})}});
    auto obj = object_for(l);
    // Both transposed in 16 bits: refused unless the h axis is the batch
    // (TransposedLeftOperandFormsWithoutKernelAreRefused).
    if (L_trans && R_trans) continue;
    // The return value is not looked at: what counts for these forms is that the call returns at
    // all instead of ending the process. Whether a matmul is grouped is settled in
    // MatmulGroupingAndSplitRules.
    if (!L_trans) {
      obj->if_set_to_global_layer(l->id);
      continue;
    }
    EXPECT_EXIT(obj->if_set_to_global_layer(l->id), testing::ExitedWithCode(255),
                "layer_id=[0-9]+ type=QYNET_BATCH_MATMUL name=[^:]+: a batch matmul of a "
                "transposed left operand by an untransposed right one has no QY7104X kernel");
  }
}

// The FP32 kernel multiplies plain matrices, the right one transposed or
// not: a transposed left operand or an h axis as batch (the C interface's
// by-name builder takes both flags) is refused naming the node, not left
// to stop in the kernel.
TEST_F(QY7104XClasses, TransposedLeftOperandFormsWithoutKernelAreRefused) {
  struct Form {
    int L_trans, R_trans, hdim_is_batch;
  };
  // The first form breaks the rule by its left operand, the second only by the h axis, the third
  // by both. All three must give the same message, which covers both reasons in one sentence.
  const Form forms[] = {{1, 1, 0}, {0, 0, 1}, {1, 1, 1}};
  for (const Form& f : forms) {
    layer_param bm(QYNET_BATCH_MATMUL);
    bm.layer_param_u.batch_matmul_param.L_trans = f.L_trans;
    bm.layer_param_u.batch_matmul_param.R_trans = f.R_trans;
    bm.layer_param_u.batch_matmul_param.hdim_is_batch = f.hdim_is_batch;
    const std::string tag = std::to_string(&f - forms);
    // An h axis as batch is a four-axis product.
    auto operand = [&] {
      // The rank follows the flag: four axes, with 2 on the second and matrices of 8x8, when h is
      // the batch, three axes otherwise. Without this a refusal could come from the rank and hide
      // the one being tested.
      return f.hdim_is_batch ? tp(QYNET_NEURON, DTYPE_FP32, {1, 2, 8, 8})
                             : tp(QYNET_NEURON, DTYPE_FP32, {2, 8, 8});
    };
    GraphNode* l = add(bm, Named{{"fl" + tag, operand()}, {"fr" + tag, operand()}},
                       Named{{"fo" + tag, operand()}});
    auto obj = object_for(l);
    EXPECT_EXIT(obj->if_set_to_global_layer(l->id), testing::ExitedWithCode(255),
                "layer_id=[0-9]+ type=QYNET_BATCH_MATMUL name=[^:]+: an FP32 batch matmul of a "
                "transposed left operand or of the h axis as batch has no QY7104X kernel")
        << tag;
  }
  // In 16 bits a transposed left operand computes only with the h axis as
  // batch.
  for (DATA_TYPE_T t : {DTYPE_FP16, DTYPE_BFP16}) {
    // Both operands are transposed in each round, and only the h axis flag changes. With the flag
    // the call has to return, without it the process ends, so the flag alone makes the difference.
    for (int h_batch = 0; h_batch < 2; ++h_batch) {
      layer_param bm(QYNET_BATCH_MATMUL);
      bm.layer_param_u.batch_matmul_param.L_trans = 1;
      bm.layer_param_u.batch_matmul_param.R_trans = 1;
      bm.layer_param_u.batch_matmul_param.hdim_is_batch = h_batch;
      // Type and flag together make the tensor names unique, since four layers of this loop share
      // the graph with those of the loop above.
      const std::string tag = std::to_string(static_cast<int>(t)) + "_" + std::to_string(h_batch);
      auto operand = [&] {
        return h_batch ? tp(QYNET_NEURON, t, {1, 2, 8, 8}) : tp(QYNET_NEURON, t, {2, 8, 8});
      };
      GraphNode* l = add(bm, Named{{"hl" + tag, operand()}, {"hr" + tag, operand()}},
                         Named{{"ho" + tag, operand()}});
      auto obj = object_for(l);
      if (h_batch) {
        obj->if_set_to_global_layer(l->id);
        continue;
      }
      EXPECT_EXIT(obj->if_set_to_global_layer(l->id), testing::ExitedWithCode(255),
                  "layer_id=[0-9]+ type=QYNET_BATCH_MATMUL name=[^:]+: a 16-bit batch matmul of "
                  "a transposed left operand has no QY7104X kernel unless the h axis is the batch")
          << tag;
    }
  }
  // The forms the FP32 kernel has stay.
  for (int R_trans = 0; R_trans < 2; ++R_trans) {
    // L_trans stays at its default, so these are the two plain forms. The FP32 matmul is accepted
    // but as a global layer, hence the expected true.
    layer_param bm(QYNET_BATCH_MATMUL);
    bm.layer_param_u.batch_matmul_param.R_trans = R_trans;
    const std::string tag = std::to_string(R_trans);
    GraphNode* l = add(bm,
                       Named{{"gl" + tag, tp(QYNET_NEURON, DTYPE_FP32, {2, 8, 8})},
                             {"gr" + tag, tp(QYNET_NEURON, DTYPE_FP32, {2, 8, 8})}},
                       Named{{"go" + tag, tp(QYNET_NEURON, DTYPE_FP32, {2, 8, 8})}});
    EXPECT_TRUE(object_for(l)->if_set_to_global_layer(l->id)) << tag;
  }
}

// The L2 normalisation's kernels read FP32 only: in a 16-bit layer mode
// the layer stays FP32 (converted around) rather than be read wrongly.
TEST_F(QY7104XClasses, NormalizeStaysFp32InTheSixteenBitModes) {
  // Both 16-bit types are tried. The tensors start as FP32, and after the refused change both the
  // input and the output are read back, because a class could answer false and still have retyped
  // one of them.
  for (DATA_TYPE_T t : {DTYPE_FP16, DTYPE_BFP16}) {
    layer_param p(QYNET_NORMALIZE);
    p.layer_param_u.normalize_param.eps = 1e-5f;
    p.layer_param_u.normalize_param.channel_shared = 1;
    const std::string tag = std::to_string(static_cast<int>(t));
    GraphNode* g = add(p, Named{{"nmi" + tag, tp(QYNET_NEURON, DTYPE_FP32, {1, 8, 4, 4})}},
                       Named{{"nmo" + tag, tp(QYNET_NEURON, DTYPE_FP32, {1, 8, 4, 4})}});
    auto obj = object_for(g);
    EXPECT_FALSE(obj->assign_dtype(g, t, {})) << tag;
    EXPECT_EQ(net->get_tensor_data_type(id(("nmi" + tag).c_str())), DTYPE_FP32) << tag;
    EXPECT_EQ(net->get_tensor_data_type(id(("nmo" + tag).c_str())), DTYPE_FP32) << tag;
  }
}

// ---- work buffers, hand-computed from the formulas: QY7104X has 64 NPUs
// and EU 16/32/64 for 4/2/1-byte types, corvid2 32 NPUs and EU 4/8/16.

enum buffer_kind { kActive, kEltwise, kPool, kConv, kCast };

// One row of the work buffer table. The expected size is in bytes for one lane, and code means
// something different for each kind; buffer_layer is the place that decodes it, so a new row has
// to follow the numbering there.
struct buffer_case {
  const char* what;
  const char* chip;
  buffer_kind kind;
  int code;  // active_type, op_code, pooling quant_mode or conv variant
  DATA_TYPE_T dtype;
  std::vector<int> shape;
  int expect;
};

// Turns the code of a row into layer parameters. Only the parameters are made here: tensor types,
// the number of output channels and the weight tensor are chosen in the loop that uses the row,
// partly from the same code, so both places must agree on what a number means.
layer_param buffer_layer(const buffer_case& k) {
  switch (k.kind) {
    case kActive: {
      layer_param p(QYNET_ACTIVE);
      p.layer_param_u.active_param.active_type = k.code;
      return p;
    }
    case kEltwise: {
      layer_param p(QYNET_ELTWISE);
      p.layer_param_u.eltwise_param.op_code = k.code;
      return p;
    }
    case kPool: {
      // code: quant mode; +10: a 17x17 kernel; 100: max pooling.
      layer_param p(QYNET_POOL);
      // Code 12, for example, gives the 17x17 window with quant mode 2, and 100 gives a 3x3 max
      // pooling with quant mode 0. The window matters for the width of the sums: 289 values of up
      // to 255 can reach 73695, which is past 16 bits, while 9 of them reach 2295.
      pool_layer_param& q = p.layer_param_u.pool_param;
      q.kh = q.kw = k.code >= 10 && k.code < 100 ? 17 : 3;
      q.stride_h = q.stride_w = 1;
      q.is_avg_pool = k.code == 100 ? 0 : 1;
      q.quant_mode = k.code % 10;
      q.quant_flag = 1;
      return p;
    }
    case kCast: {
      // code: source type * 100 + destination type * 10 + rounding mode.
      layer_param p(QYNET_DTYPE_CONVERT);
      // Code 862 splits into source type 8, destination type 6 and rounding mode 2, which is the
      // row from BF16 to INT32. This works as long as destination types and rounding modes are
      // single digits. The dtype column of the row must name the same type as the source digit.
      dtype_convert_layer_param& d = p.layer_param_u.dtype_convert_param;
      d.dtype_i = k.code / 100;
      d.dtype_o = k.code / 10 % 10;
      d.round_mode = k.code % 10;
      return p;
    }
    case kConv: {
      // code 0: plain 3x3; 1: dh 16; 2: dh = dw = 16; 3: depthwise asymmetric
      // requantised, 32 groups, pads 1; 4: dh 16, asymmetric requantised;
      // 5 (6): depthwise symmetric, 4 groups, pads 1, with (without) ReLU,
      // UINT16 output.
      layer_param p(QYNET_CONV);
      // The variants share one base, and the statements below change only what a code needs. Codes
      // 3, 5 and 6 are the depthwise ones, and the loop of the table test knows the same three
      // numbers to choose equal input and output channels.
      conv_layer_param& c = p.layer_param_u.conv_param;
      c.groups = k.code == 3 ? 32 : 1;
      c.kh = c.kw = 3;
      c.dh = k.code == 1 || k.code == 2 || k.code == 4 ? 16 : 1;
      c.dw = k.code == 2 ? 16 : 1;
      c.stride_h = c.stride_w = 1;
      if (k.code == 3) {
        c.pad_h = c.pad_h_after = c.pad_w = c.pad_w_after = 1;
        c.is_asym = 1;
        c.requant_merged = 1;
      }
      // Code 4 combines the height dilation of code 1 with requantisation. The table then expects
      // one area more than for code 1: 128 bytes for the requantised phase after the 768 and 512
      // bytes of its 32-bit phases.
      if (k.code == 4) c.is_asym = c.requant_merged = 1;
      if (k.code == 5 || k.code == 6) {
        c.groups = 4;
        c.pad_h = c.pad_h_after = c.pad_w = c.pad_w_after = 1;
        // The only difference between codes 5 and 6. Having both shows that for signed input into
        // UINT16 the buffer is the same with and without the ReLU.
        p.if_relu = k.code == 5 ? 1 : 0;
      }
      return p;
    }
  }
  // Reached only for a value outside the enumeration. It gives the function a result on every
  // path, which the language requires of a function that returns a value.
  return layer_param(QYNET_ACTIVE);
}

// Sizes worked out by hand from the formulas, so that the C++ code is not checked against itself.
// The rows come in groups in which one property changes, and the comments beside them give the
// arithmetic. A(n) stands for n rounded up to the elements a lane handles at once, which depends
// on the chip and on the type.
TEST(QY7104XClassBuffers, WorkBufferSizesMatchTheHandComputedTable) {
  // The first row in full: 64 channels lie in one row on 64 lanes, 8 x 8 elements of 4 bytes make
  // 256 bytes, and three such areas plus tables of 192, 768 and 64 come to 1792. The batch of 4
  // does not count there, while hswish keeps it: 4 x 256 = 1024. On corvid2 64 channels need two
  // rows of 32 lanes, so one area is 512.
  const std::vector<buffer_case> cases = {
      // The kernel's layout after the work areas: exp coefficients (192)
      // and table (768), erf coefficients (64).
      {"erf", "QY7104X", kActive, 30, DTYPE_FP32, {4, 64, 8, 8}, 3 * 256 + 192 + 768 + 64},
      {"sigmoid", "QY7104X", kActive, 1, DTYPE_FP32, {4, 64, 8, 8}, 2 * 256 + 192 + 768},
      {"ln", "QY7104X", kActive, 9, DTYPE_FP32, {4, 64, 8, 8}, 256 + 128},
      {"hswish keeps its batch", "QY7104X", kActive, 18, DTYPE_FP32, {4, 64, 8, 8}, 1024},
      {"relu", "QY7104X", kActive, 2, DTYPE_FP32, {4, 64, 8, 8}, 0},
      {"soft-sign", "QY7104X", kActive, 34, DTYPE_FP32, {4, 64, 8, 8}, 0},
      {"gelu", "QY7104X", kActive, 29, DTYPE_FP32, {4, 64, 8, 8}, 4 * 256 + 192 + 64 + 768},
      {"hard sigmoid: its second area", "QY7104X", kActive, 31, DTYPE_FP32, {4, 64, 8, 8}, 2 * 256},
      // corvid2: L = 2 channel rows x 64 x 4 = 512.
      {"erf", "Corvid2", kActive, 30, DTYPE_FP32, {4, 64, 8, 8}, 3 * 512 + 192 + 768 + 64},
      {"int8 sum", "QY7104X", kEltwise, 1, DTYPE_INT8, {1, 128, 4, 4}, 256},
      {"fp16 sum", "QY7104X", kEltwise, 1, DTYPE_FP16, {1, 128, 4, 4}, 128},
      {"fp16 max", "QY7104X", kEltwise, 2, DTYPE_FP16, {1, 128, 4, 4}, 0},
      {"fp32 sum", "QY7104X", kEltwise, 1, DTYPE_FP32, {1, 128, 4, 4}, 0},
      {"int8 sum", "QY7104X", kEltwise, 0, DTYPE_UINT8, {1, 100, 5, 5}, 2 * 32 * 4},
      {"int8 sum", "Corvid2", kEltwise, 0, DTYPE_UINT8, {1, 100, 5, 5}, 4 * 32 * 4},
      {"max pool", "QY7104X", kPool, 100, DTYPE_INT8, {1, 64, 8, 8}, 0},
      {"fp32 avg", "QY7104X", kPool, 2, DTYPE_FP32, {1, 64, 8, 8}, 0},
      {"int8 avg 3x3 mode 2: 16-bit sums", "QY7104X", kPool, 2, DTYPE_INT8, {1, 64, 8, 8}, 2 * 64},
      {"int8 avg 17x17 mode 2: 32-bit sums",
       "QY7104X",
       kPool,
       12,
       DTYPE_INT8,
       {1, 64, 20, 20},
       4 * 16},
      {"int8 avg mode 1", "QY7104X", kPool, 1, DTYPE_INT8, {1, 64, 8, 8}, 48 * 4},
      {"int8 avg mode 0", "QY7104X", kPool, 0, DTYPE_INT8, {1, 64, 8, 8}, 0},
      {"int8 avg mode 1", "Corvid2", kPool, 1, DTYPE_INT8, {1, 64, 8, 8}, 36 * 2 * 4},
      {"plain 3x3", "QY7104X", kConv, 0, DTYPE_FP32, {1, 16, 64, 8}, 0},
      // oh = 64 - 33 + 1 = 32, ow = 38: A(4 x 40) x 4 + A(2 x 38) x 4.
      {"large height dilation", "QY7104X", kConv, 1, DTYPE_FP32, {1, 16, 64, 40}, 640 + 320},
      // Both axes split: phases of A(4 x 3) and A(2 x 1) elements, x 4.
      {"both dilations large", "QY7104X", kConv, 2, DTYPE_FP32, {1, 16, 64, 40}, 64 + 64},
      // INT8 phases: A(4 x 40) x 4 + A(2 x 38) x 4, and the requantised
      // phase A(2 x 38) bytes.
      {"large height dilation, requantised",
       "QY7104X",
       kConv,
       4,
       DTYPE_INT8,
       {1, 16, 64, 40},
       192 * 4 + 128 * 4 + 128},
      // out32 = 256 twice, groups 64 + 2, taps 9.
      {"depthwise asymmetric requantised",
       "QY7104X",
       kConv,
       3,
       DTYPE_INT8,
       {1, 32, 8, 8},
       256 + 66 + 256 + 9},
      // The 32-bit image of the output before its cast to UINT16:
      // A(5 x 5, INT32) x 4 = 128, after the group area A(5 x 5) + 2.
      {"depthwise symmetric, ReLU, UINT16 out", "QY7104X", kConv, 5, DTYPE_INT8, {1, 4, 5, 5},
       66 + 128},
      // Without a ReLU, signed operands into UINT16 are computed with it
      // (the result saturates at 0 either way), unsigned ones are not.
      {"depthwise symmetric, UINT16 out, no ReLU", "QY7104X", kConv, 6, DTYPE_INT8, {1, 4, 5, 5},
       66 + 128},
      {"depthwise symmetric, UINT8 in, UINT16 out, no ReLU", "QY7104X", kConv, 6, DTYPE_UINT8,
       {1, 4, 5, 5}, 66},
      // Casts: FP32 work areas of the slice, A(8 x 8) x 4 = 256 a lane.
      {"cast FP16 to BF16", "QY7104X", kCast, 183, DTYPE_FP16, {1, 64, 8, 8}, 256},
      {"cast FP32 to INT8, half up", "QY7104X", kCast, 21, DTYPE_FP32, {1, 64, 8, 8}, 256},
      {"cast BF16 to INT32, half down: with its FP32 image", "QY7104X", kCast, 862, DTYPE_BFP16,
       {1, 64, 8, 8}, 512},
      {"cast INT32 to FP16, half to even", "QY7104X", kCast, 613, DTYPE_INT32, {1, 64, 8, 8}, 0},
      {"cast INT8 to INT8, half up", "QY7104X", kCast, 221, DTYPE_INT8, {1, 64, 8, 8}, 0},
      // n 2, three channel rows, A(3 x 5) = 16.
      {"cast FP32 to FP16, half up", "QY7104X", kCast, 11, DTYPE_FP32, {2, 130, 3, 5},
       2 * 3 * 16 * 4},
  };
  // Each row builds its own chip, graph and class, since the current chip is global state that the
  // classes read while computing. Convolutions get a weight input and 32 output channels unless
  // depthwise, and UINT16 output from code 5 on. Both slice pointers refer to the one shape, which
  // is enough for classes with a single data input.
  for (const buffer_case& k : cases) {
    QY_IN_CHILD(false, {
      new TPUInfo(k.chip);
      NetGraph net;
      net.clear();
      const int ic = k.shape[1];
      const bool depthwise = k.kind == kConv && (k.code == 3 || k.code == 5 || k.code == 6);
      const int oc = k.kind == kConv && !depthwise ? 32 : ic;
      const DATA_TYPE_T out_t = k.kind == kConv && k.code >= 5 ? DTYPE_UINT16 : k.dtype;
      Named in{{"x", tp(QYNET_NEURON, k.dtype, {k.shape[0], ic, k.shape[2], k.shape[3]})}};
      if (k.kind == kConv) in.push_back({"w", tp(QYNET_COEFF, k.dtype, {oc, ic, 3, 3})});
      layer_param lp = buffer_layer(k);
      GraphNode* layer = net.get_basic_graph()->add_layer(
          lp, in,
          Named{{"y", tp(QYNET_NEURON, out_t, {k.shape[0], oc, k.shape[2], k.shape[3]})}});
      auto obj = QycompilerLayerRegistry::createlayer(TPUInfo::current().get_qytpu_arch(),
                                                      layer->param.layer_type);
      obj->setParam(&net);
      const int* shapes[2] = {k.shape.data(), k.shape.data()};
      EXPECT_EQ(obj->get_local_buffer_size(layer->id, shapes), k.expect) << k.what << " " << k.chip;
    });
  }
}

// Answers the grouping code depends on. The fully connected class runs globally and takes over a
// following ReLU, whether or not one is there yet, but no longer once it is asymmetric. The
// convolution can be grouped and merges no multiply-shift. Asked for FP32 it changes nothing and
// says false; asked for FP16 it retypes data, weights and output and leaves the bias in FP32.
TEST(QY7104XClassRules, GlobalOnlyMergeAndTypeAnswers) {
  QY_IN_CHILD(false, {
    new TPUInfo("Corvid2");
    NetGraph net;
    net.clear();
    layer_param fc(QYNET_FC);
    GraphNode* fc_l =
        net.get_basic_graph()->add_layer(fc,
                                         Named{{"x", tp(QYNET_NEURON, DTYPE_FP32, {1, 8, 1, 1})},
                                               {"w", tp(QYNET_COEFF, DTYPE_FP32, {4, 8, 1, 1})}},
                                         Named{{"y", tp(QYNET_NEURON, DTYPE_FP32, {1, 4, 1, 1})}});
    auto fc_o = QycompilerLayerRegistry::createlayer(TPUInfo::current().get_qytpu_arch(), QYNET_FC);
    fc_o->setParam(&net);
    EXPECT_TRUE(fc_o->if_set_to_global_layer(fc_l->id));
    EXPECT_TRUE(fc_o->can_merge_relu(fc_l->id, 0));  // no consumer yet
    layer_param relu(QYNET_RELU);
    net.get_basic_graph()->add_layer(relu, Named{{"y", tp(QYNET_NEURON, DTYPE_FP32, {1, 4, 1, 1})}},
                                     Named{{"r", tp(QYNET_NEURON, DTYPE_FP32, {1, 4, 1, 1})}});
    EXPECT_TRUE(fc_o->can_merge_relu(fc_l->id, 0));
    fc_l->param.layer_param_u.fc_param.asymmetric = 1;
    EXPECT_FALSE(fc_o->can_merge_relu(fc_l->id, 0));

    layer_param conv(QYNET_CONV);
    conv.layer_param_u.conv_param.groups = 1;
    GraphNode* conv_l =
        net.get_basic_graph()->add_layer(conv,
                                         Named{{"cx", tp(QYNET_NEURON, DTYPE_FP32, {1, 8, 4, 4})},
                                               {"cw", tp(QYNET_COEFF, DTYPE_FP32, {4, 8, 1, 1})},
                                               {"cb", tp(QYNET_COEFF, DTYPE_FP32, {1, 4, 1, 1})}},
                                         Named{{"cy", tp(QYNET_NEURON, DTYPE_FP32, {1, 4, 4, 4})}});
    auto conv_o =
        QycompilerLayerRegistry::createlayer(TPUInfo::current().get_qytpu_arch(), QYNET_CONV);
    conv_o->setParam(&net);
    EXPECT_FALSE(conv_o->if_set_to_global_layer(conv_l->id));
    EXPECT_FALSE(conv_o->can_merge_mulshift(conv_l->id));
    EXPECT_FALSE(conv_o->assign_dtype(conv_l, DTYPE_FP32, {}));
    EXPECT_EQ(net.get_tensor_data_type(net.get_tensor_id_by_name("cx")), DTYPE_FP32);
    EXPECT_TRUE(conv_o->assign_dtype(conv_l, DTYPE_FP16, {}));
    for (const char* t : {"cx", "cw", "cy"}) {
      // All three tensors are read back by name, because the answer true alone would not show a
      // weight tensor that kept its old type.
      EXPECT_EQ(net.get_tensor_data_type(net.get_tensor_id_by_name(t)), DTYPE_FP16) << t;
    }
    EXPECT_EQ(net.get_tensor_data_type(net.get_tensor_id_by_name("cb")), DTYPE_FP32);

    layer_param act(QYNET_ACTIVE);
    GraphNode* act_l = net.get_basic_graph()->add_layer(
        act, Named{{"ax", tp(QYNET_NEURON, DTYPE_FP32, {1, 8, 4, 4})}},
        Named{{"ay", tp(QYNET_NEURON, DTYPE_FP32, {1, 8, 4, 4})}});
    auto act_o =
        QycompilerLayerRegistry::createlayer(TPUInfo::current().get_qytpu_arch(), QYNET_ACTIVE);
    act_o->setParam(&net);
    EXPECT_TRUE(act_o->has_local_layer(act_l->id));
    EXPECT_FALSE(act_o->if_set_to_global_layer(act_l->id));
  });
}


// ---- binary-operation and activation classes

// Runs a packing script that writes <name>.bin files and reads them back.
std::map<std::string, std::vector<uint8_t>> pack(const std::string& script,
                                                 std::initializer_list<const char*> names) {
  // Like packed_records, with the prologue supplied here: a script only calls put. The text after
  // the prologue runs at module level, so its lines have to start in the first column.
  const std::string dir = make_temp_dir();
  EXPECT_EQ(run_python(dir, "import struct\ndef put(name, data):\n"
                            "    open(name + '.bin', 'wb').write(data)\n" +
                                script),
            0);
  std::map<std::string, std::vector<uint8_t>> out;
  // The caller lists the names to read, so a script may write more files than a test uses, but a
  // name listed without a matching put has no file behind it.
  for (const char* name : names) out[name] = read_binary<uint8_t>(dir + "/" + name + ".bin");
  return out;
}

// The first n bytes, or all of them if there are fewer. A record that is too short then shows as a
// mismatch in the comparison instead of being read past its end.
std::vector<uint8_t> head(const std::vector<uint8_t>& v, size_t n) {
  return std::vector<uint8_t>(v.begin(), v.begin() + std::min(n, v.size()));
}

// Four dynamic classes and the bias add. The IR blocks are the leading part of the entry's record,
// so the same packed bytes serve both comparisons. Locally the work buffer address follows the
// parameters, and what comes after it exists only in the record.
TEST_F(QY7104XClasses, BinaryRecordsMatchTheirPackedFixturesOnBothPaths) {
  layer_param bc(QYNET_BROADCAST_BINARY);
  eltwise_binary_layer_param& b = bc.layer_param_u.broadcast_binary_param;
  b.binary_op = 2;
  b.b_is_coeff = 1;
  // Scales 3, 1 and shifts 2, 0 differ between the two operands and from one another, so the
  // record 2, 1, 6.0, 3, 1, 2, 0 can be read off field by field: operation, ReLU, limit, scales,
  // shifts.
  b.bottom_scale[0] = 3;
  b.bottom_scale[1] = 1;
  b.rshift_num[0] = 2;
  bc.relu_upper_limit = 6.0f;
  bc.imm_buffer_flag = 1;
  GraphNode* bc_l = add(bc,
                        Named{{"ba", tp(QYNET_NEURON, DTYPE_INT8, {1, 128, 4, 4})},
                              {"bb", tp(QYNET_COEFF, DTYPE_INT8, {1, 128, 1, 1})}},
                        Named{{"bo", tp(QYNET_NEURON, DTYPE_INT8, {1, 128, 4, 4})}});
  bc_l->param.if_relu = 1;
  layer_param eb(QYNET_ELTWISE_BINARY);
  eltwise_binary_layer_param& e = eb.layer_param_u.eltwise_binary_param;
  e.binary_op = 10001;
  e.a_is_coeff = 1;  // the class asks the tensors, not these flags
  // This layer is given no work buffer and no entry in the time steps' map, and its packed local
  // record has 0 in that place. The shift sits on the second operand this time, the opposite of
  // the broadcast layer above.
  e.bottom_scale[0] = 1;
  e.bottom_scale[1] = 4;
  e.rshift_num[1] = 5;
  GraphNode* eb_l = add(eb,
                        Named{{"ea", tp(QYNET_NEURON, DTYPE_INT16, {1, 8, 4, 4})},
                              {"eb", tp(QYNET_COEFF, DTYPE_INT16, {1, 8, 4, 4})}},
                        Named{{"eo", tp(QYNET_NEURON, DTYPE_INT16, {1, 8, 4, 4})}});
  layer_param cb(QYNET_CONST_BINARY);
  const_binary_layer_param& c = cb.layer_param_u.const_binary_param;
  // A negative constant beside INT8 data. The record's second field is the type chosen for the
  // constant, and the packed 4 there is INT16;
  // ConstantOperandTypeFollowsTheSignOfAnEightBitConstant tests that choice by itself.
  c.b_value = -3.0f;
  c.inversed = 1;
  c.binary_op = 1;
  c.bottom_scale[0] = 5;
  c.rshift_num[0] = 1;
  cb.imm_buffer_flag = 1;
  GraphNode* cb_l = add(cb, Named{{"ca", tp(QYNET_NEURON, DTYPE_INT8, {1, 16, 4, 4})}},
                        Named{{"co", tp(QYNET_NEURON, DTYPE_INT8, {1, 16, 4, 4})}});
  cb_l->param.if_relu = 1;
  layer_param sh(QYNET_BINARY_SHIFT);
  binary_shift_layer_param& h = sh.layer_param_u.binary_shift_param;
  h.binary_op = 0;
  // The shift, the constant and the flags fill the first five fields, which is all the 20-byte
  // global IR block contains. The local record puts the buffer address 0x540 in sixth place and
  // moves the last two fields behind it.
  h.rshift_num = 3;
  h.b_is_const = 1;
  h.b_const_val = -7;
  h.inversed = 1;
  h.a_is_coeff = 1;
  h.b_dtype = DTYPE_INT8;  // not in the records
  sh.imm_buffer_flag = 1;
  GraphNode* sh_l = add(sh, Named{{"sa", tp(QYNET_NEURON, DTYPE_INT8, {1, 16, 4, 4})}},
                        Named{{"so", tp(QYNET_NEURON, DTYPE_UINT8, {1, 16, 4, 4})}});
  layer_param ba(QYNET_BIASADD);
  ba.layer_param_u.biasadd_param.in_rshift_num = 9;  // the operation is always an add
  // The bias add is sent to the broadcast binary entry, so its scales and shifts are read through
  // that layer's parameters. The packed record starts with operation 0, and its shifts are 0 and
  // 3: the 9 set above must not appear anywhere in it.
  ba.layer_param_u.broadcast_binary_param.bottom_scale[0] = 2;
  ba.layer_param_u.broadcast_binary_param.bottom_scale[1] = 1;
  ba.layer_param_u.broadcast_binary_param.rshift_num[1] = 3;
  ba.relu_upper_limit = 2.5f;
  GraphNode* ba_l = add(ba,
                        Named{{"xa", tp(QYNET_NEURON, DTYPE_FP32, {1, 8, 4, 4})},
                              {"xb", tp(QYNET_COEFF, DTYPE_FP32, {1, 8, 1, 1})}},
                        Named{{"xo", tp(QYNET_NEURON, DTYPE_FP32, {1, 8, 4, 4})}});
  ba_l->param.if_relu = 1;
  // A single offset is enough, as none of the local records compared here holds the address of a
  // tensor.
  for (const char* t : {"ba", "bb", "bo", "ea", "eb", "eo", "ca", "co", "sa", "so", "xa", "xo"}) {
    lmem(t, 0x100);
  }
  // Three different addresses for three layers, so a buffer looked up under the wrong layer id
  // would show in the record.
  ts.get_lmem_buffer()[mem_buffer_key{1, bc_l->id, 1}] = mem_buffer_value{1, 0x700, 64};
  ts.get_lmem_buffer()[mem_buffer_key{1, cb_l->id, 1}] = mem_buffer_value{1, 0x500, 64};
  ts.get_lmem_buffer()[mem_buffer_key{1, sh_l->id, 1}] = mem_buffer_value{1, 0x540, 64};
  // The two counting records differ in how they say that there is no buffer yet: the broadcast
  // binary packs 0 and the constant binary -1. Both values are passed on to the kernels, so
  // neither may be changed to match the other.
  const auto fx = pack(R"(
put('bc_global', struct.pack('<iifiiii', 2, 1, 6.0, 3, 1, 2, 0))
put('bc_local', struct.pack('<iifiiiiiii', 2, 1, 6.0, 3, 1, 2, 0, 0x700, 0, 1))
put('bc_local_counting', struct.pack('<iifiiiiiii', 2, 1, 6.0, 3, 1, 2, 0, 0, 0, 1))
put('eb_global', struct.pack('<iifiiii', 10001, 0, 0.0, 1, 4, 0, 5))
put('eb_local', struct.pack('<iifiiiiiii', 10001, 0, 0.0, 1, 4, 0, 5, 0, 0, 1))
put('cb_global', struct.pack('<fiiiifii', -3.0, 4, 1, 1, 1, 0.0, 5, 1))
put('cb_local', struct.pack('<fiiiifiii', -3.0, 4, 1, 1, 1, 0.0, 5, 1, 0x500))
put('cb_local_counting', struct.pack('<fiiiifiii', -3.0, 4, 1, 1, 1, 0.0, 5, 1, -1))
put('sh_global', struct.pack('<7i', 0, 3, 1, -7, 1, 1, 0))
put('sh_local', struct.pack('<8i', 0, 3, 1, -7, 1, 0x540, 1, 0))
put('ba_global', struct.pack('<iifiiii', 0, 1, 2.5, 2, 1, 0, 3))
)",
                       {"bc_global", "bc_local", "bc_local_counting", "eb_global", "eb_local",
                        "cb_global", "cb_local", "cb_local_counting", "sh_global", "sh_local",
                        "ba_global"});

  QY_IN_CHILD(false, {
    bind_entries();
    // Global and local records, the IR blocks (their leading bytes) and the
    // firmware type of each dynamic class.
    struct dyn_case {
      GraphNode* layer;
      const char* name;
      const char* entry;
      // Bytes of the IR blocks, to be compared with the start of the packed record. For the
      // broadcast binary these are all 28 global bytes and 32 of the 40 local ones, up to and
      // including the buffer address; for the shift 20 of 28 and 24 of 32.
      size_t global_ir, local_ir;
      int fw;
    };
    for (const dyn_case& k : {dyn_case{bc_l, "bc", "bcbinary", 28, 32, 31},
                              dyn_case{eb_l, "eb", "eltbinary", 28, 32, 33},
                              dyn_case{cb_l, "cb", "constbinary", 32, 36, 32},
                              dyn_case{sh_l, "sh", "binary_shift", 20, 24, 114}}) {
      SCOPED_TRACE(k.name);
      const std::string name = k.name;
      auto obj = object_for(k.layer);
      // The cast to a reference throws if the class is not a dynamic one, so each row also states
      // that its class can be written into a dynamic net.
      auto& d = dynamic_cast<dynamic_layer&>(*obj);
      EXPECT_EQ(diff(run_global(*obj, k.layer), fx.at(name + "_global")), "");
      EXPECT_EQ(last_entry(), std::string("backend_api_") + k.entry + "_global");
      EXPECT_EQ(ir_param(d, false), head(fx.at(name + "_global"), k.global_ir));
      bind_local(*obj, k.layer, false);
      // run_global left its own call in the list. Without clearing it, the count of one after the
      // local call could not tell a silent local form from one that worked.
      g_calls.clear();
      obj->local_layer_proc();
      ASSERT_EQ(g_calls.size(), 1u);
      EXPECT_EQ(last_entry(), std::string("backend_api_") + k.entry + "_local");
      EXPECT_EQ(diff(g_calls.back().record, fx.at(name + "_local")), "");
      EXPECT_EQ(ir_param(d, true), head(fx.at(name + "_local"), k.local_ir));
      EXPECT_EQ(d.get_fw_layer_type(), k.fw);
      // Only the classes with a packed counting record are run a second time. Here the list is not
      // cleared, and back() picks the call just made.
      if (fx.count(name + "_local_counting") != 0) {
        bind_local(*obj, k.layer, true);
        obj->local_layer_proc();
        EXPECT_EQ(diff(g_calls.back().record, fx.at(name + "_local_counting")), "");
      }
    }

    // The bias add: the broadcast kernel's global record, nothing locally.
    auto bias = object_for(ba_l);
    EXPECT_EQ(diff(run_global(*bias, ba_l), fx.at("ba_global")), "");
    EXPECT_EQ(last_entry(), "backend_api_bcbinary_global");
    bind_local(*bias, ba_l, false);
    g_calls.clear();
    bias->local_layer_proc();
    EXPECT_TRUE(g_calls.empty());
    EXPECT_TRUE(bias->if_set_to_global_layer(ba_l->id));
  });
}

// The constant is stored as a float, so the class has to choose an integer type for it. The choice
// is read from the IR block, which needs no entries to be bound.
TEST_F(QY7104XClasses, ConstantOperandTypeFollowsTheSignOfAnEightBitConstant) {
  // For 8-bit data the sign decides: -3 gives INT16, while 0 and 2 give UINT16, so zero counts as
  // not negative. Data of 16 bits or floats keep their own type for the constant, even a negative
  // one.
  const struct {
    DATA_TYPE_T in;
    float value;
    int32_t expect;
  } cases[] = {{DTYPE_INT8, -3.0f, DTYPE_INT16},
               {DTYPE_INT8, 0.0f, DTYPE_UINT16},
               {DTYPE_UINT8, 2.0f, DTYPE_UINT16},
               {DTYPE_FP16, -3.0f, DTYPE_FP16},
               {DTYPE_INT16, -3.0f, DTYPE_INT16}};
  for (const auto& k : cases) {
    // A graph for each case, so the tensor names can stay the same without meeting those of the
    // case before.
    NetGraph net;
    net.clear();
    layer_param cb(QYNET_CONST_BINARY);
    cb.layer_param_u.const_binary_param.b_value = k.value;
    GraphNode* l = net.get_basic_graph()->add_layer(
        cb, Named{{"a", tp(QYNET_NEURON, k.in, {1, 4, 2, 2})}},
        Named{{"o", tp(QYNET_NEURON, k.in, {1, 4, 2, 2})}});
    auto obj = QycompilerLayerRegistry::createlayer(TPUInfo::current().get_qytpu_arch(),
                                                    QYNET_CONST_BINARY);
    obj->setParam(&net);
    obj->set_layer_id(l->id);
    const std::vector<uint8_t> block = ir_param(dynamic_cast<dynamic_layer&>(*obj), false);
    int32_t dtype = 0;
    // The type follows the four bytes of the constant itself. memcpy reads it out of a byte vector
    // without assuming anything about alignment.
    std::memcpy(&dtype, block.data() + 4, 4);
    EXPECT_EQ(dtype, k.expect) << k.in << " " << k.value;
  }
}

// Answering -1 marks a class without a firmware counterpart. Writing its IR block has to end the
// process, so a dynamic net cannot silently contain a layer that the firmware would not
// understand.
TEST_F(QY7104XClasses, BiasAddHasNoDynamicForm) {
  GraphNode* l = add(layer_param(QYNET_BIASADD),
                     Named{{"a", tp(QYNET_NEURON, DTYPE_FP32, {1, 4, 2, 2})},
                           {"b", tp(QYNET_COEFF, DTYPE_FP32, {1, 4, 1, 1})}},
                     Named{{"o", tp(QYNET_NEURON, DTYPE_FP32, {1, 4, 2, 2})}});
  auto obj = object_for(l);
  auto& d = dynamic_cast<dynamic_layer&>(*obj);
  EXPECT_EQ(d.get_fw_layer_type(), -1);
  // A null buffer is enough, because the writer is expected to stop before it stores anything.
  QY_CHILD_DIES(false, 255, "ASSERT info: Layer does not support dynamic inference QYNET_BIASADD",
                d.write_global_ir_param(nullptr));
}

// These records carry addresses, shapes and types, unlike those of the classes above, so every
// tensor gets its own address on both paths. The PReLU appears with and without a slope tensor,
// the GLU with four and with five axes.
TEST_F(QY7104XClasses, PreluAndGluRecordsCarryTheirTensors) {
  layer_param pr(QYNET_PRELU);
  pr.layer_param_u.prelu_param.channel_shared = 1;
  // Passed on in both layers built from these parameters. In the one without a slope tensor the
  // slope's address is packed as 0 and this value is the only slope there is.
  pr.layer_param_u.prelu_param.shared_slope = 0.25f;
  pr.layer_param_u.prelu_param.rshift_bit = 2;
  pr.relu_upper_limit = 6.0f;
  GraphNode* pr_l = add(pr,
                        Named{{"pi", tp(QYNET_NEURON, DTYPE_FP32, {2, 16, 5, 6})},
                              {"ps", tp(QYNET_COEFF, DTYPE_FP32, {1, 16, 1, 1})}},
                        Named{{"po", tp(QYNET_NEURON, DTYPE_FP32, {2, 16, 5, 6})}});
  GraphNode* pr1_l = add(pr, Named{{"qi", tp(QYNET_NEURON, DTYPE_INT8, {1, 3, 2, 2})}},
                         Named{{"qo", tp(QYNET_NEURON, DTYPE_INT8, {1, 3, 2, 2})}});
  layer_param gl(QYNET_GLU);
  // Counted from the end: -3 with four axes means axis 1, and the record has to contain the
  // resolved 1. The input there has 6 channels and the output 3.
  gl.layer_param_u.glu_param.split_dim = -3;
  GraphNode* gl_l = add(gl, Named{{"gi", tp(QYNET_NEURON, DTYPE_FP32, {2, 6, 4, 4})}},
                        Named{{"go", tp(QYNET_NEURON, DTYPE_FP32, {2, 3, 4, 4})}});
  // A 5-D input halved on its last axis: the leading axes merge, so the
  // halved axis of 6 stays the fourth (merging it into 4 * 6 = 24 would halve
  // the fourth axis instead).
  gl.layer_param_u.glu_param.split_dim = -1;
  // The leading axes 2 and 3 become one of 6, so the record holds the shape 6, 4, 4, 6 and the
  // axis 3. The total size and the halved axis stay what they were.
  GraphNode* gl5_l = add(gl, Named{{"hi", tp(QYNET_NEURON, DTYPE_FP32, {2, 3, 4, 4, 6})}},
                         Named{{"ho", tp(QYNET_NEURON, DTYPE_FP32, {2, 3, 4, 4, 3})}});
  // The first address needs more than 32 bits, so an address cut to an int somewhere on the way
  // into the record would show up as 0.
  const std::map<std::string, uint64_t> addrs = {
      {"pi", 0x100000000ull}, {"ps", 0x2000}, {"po", 0x3000}, {"qi", 0x6000}, {"qo", 0x7000},
      {"gi", 0x4000},         {"go", 0x5000}, {"hi", 0x8000}, {"ho", 0x9000}};
  for (const auto& a : addrs) net->get_tensor_global_mem(id(a.first.c_str()))->address = a.second;
  // The local record has the same layout as the global one, with these offsets in the 64-bit
  // address fields. All five differ, so input, slope and output cannot be confused.
  lmem("pi", 0x100);
  lmem("ps", 0x200);
  lmem("po", 0x300);
  lmem("qi", 0x400);
  lmem("qo", 0x500);
  // The slice replaces the tensor's shape in the local record: n 2 times d 3 gives 6, the channels
  // stay 16, h is 4 of the tensor's 5 and w is 6. The start in h does not appear, as the record
  // has only lengths.
  tensor_param& t = net->get_tensor_param(id("pi"));
  t.n_slice = 2;
  t.d_slice = 3;  // folded into n
  t.h_idx = 1;
  t.h_slice = 4;
  t.w_slice = 6;
  net->get_tensor_param(id("qi")).n_slice = 1;
  net->get_tensor_param(id("qi")).d_slice = 1;
  net->get_tensor_param(id("qi")).h_slice = 2;
  net->get_tensor_param(id("qi")).w_slice = 2;
  // The type numbers are taken from the enumeration and pasted into the script, so the packed
  // bytes follow a renumbering of the types.
  const std::string fp32 = std::to_string(DTYPE_FP32), int8 = std::to_string(DTYPE_INT8);
  const auto fx = pack(
      "put('pr_global', struct.pack('<3Q4iifif2i', 0x100000000, 0x2000, 0x3000, 2, 16, 5, 6, 1, "
      "0.25, 2, 6.0, " + fp32 + ", 0))\n"
      "put('pr_local', struct.pack('<3Q4iifif2i', 0x100, 0x200, 0x300, 6, 16, 4, 6, 1, 0.25, 2, "
      "6.0, " + fp32 + ", 0))\n"
      "put('pr1_global', struct.pack('<3Q4iifif2i', 0x6000, 0, 0x7000, 1, 3, 2, 2, 1, 0.25, 2, "
      "6.0, " + int8 + ", 0))\n"
      "put('pr1_local', struct.pack('<3Q4iifif2i', 0x400, 0, 0x500, 1, 3, 2, 2, 1, 0.25, 2, "
      "6.0, " + int8 + ", 0))\n"
      "put('glu', struct.pack('<QQ4iii', 0x4000, 0x5000, 2, 6, 4, 4, 1, " + fp32 + "))\n"
      "put('glu5', struct.pack('<QQ4iii', 0x8000, 0x9000, 6, 4, 4, 6, 3, " + fp32 + "))\n",
      {"pr_global", "pr_local", "pr1_global", "pr1_local", "glu", "glu5"});

  QY_IN_CHILD(false, {
    bind_entries();
    for (const auto& k : {std::make_pair(pr_l, std::string("pr")),
                          std::make_pair(pr1_l, std::string("pr1"))}) {
      // Both PReLU layers go through the same steps; the trace names the one that failed, because
      // the messages inside the loop do not.
      SCOPED_TRACE(k.second);
      auto obj = object_for(k.first);
      EXPECT_EQ(diff(run_global(*obj, k.first), fx.at(k.second + "_global")), "");
      EXPECT_EQ(last_entry(), "backend_api_prelu_global");
      bind_local(*obj, k.first, false);
      g_calls.clear();
      obj->local_layer_proc();
      ASSERT_EQ(g_calls.size(), 1u);
      EXPECT_EQ(last_entry(), "backend_api_prelu_local");
      EXPECT_EQ(diff(g_calls.back().record, fx.at(k.second + "_local")), "");
    }
    for (const auto& k : {std::make_pair(gl_l, std::string("glu")),
                          std::make_pair(gl5_l, std::string("glu5"))}) {
      auto obj = object_for(k.first);
      EXPECT_EQ(diff(run_global(*obj, k.first), fx.at(k.second)), "") << k.second;
      EXPECT_EQ(last_entry(), "backend_api_glu");
      EXPECT_TRUE(obj->if_set_to_global_layer(k.first->id));
      EXPECT_FALSE(obj->has_local_layer(k.first->id));
    }
  });
}

// Three checks are told apart by their messages: the axis must exist, the halved axis must be
// positive and even, and the output must have half of it.
TEST_F(QY7104XClasses, GluSplitChecksAreFatal) {
  // The first case halves 6 to 3 and finds 2. The second has 5 channels and 2 in the output:
  // integer division gives 5 / 2 = 2, so the comparison of the halves alone would accept it, and
  // the test for an even size is what stops it. Axis 4 lies past the end, and -5 becomes -1 with
  // four axes.
  const struct {
    int axis;
    std::vector<int> in, out;
    const char* pattern;
  } cases[] = {
      {1, {2, 6, 4, 4}, {2, 2, 4, 4},
       "\\(bottom_shape\\[real_split_dim\\] / 2\\) == \\(top_shape\\[real_split_dim\\]\\).*"
       "ASSERT info: bottom_shape\\[real_split_dim\\] / 2=3 vs top_shape\\[real_split_dim\\]=2\n"},
      {1, {2, 5, 4, 4}, {2, 2, 4, 4},
       "\\(bottom_shape\\[real_split_dim\\] > 0 && bottom_shape\\[real_split_dim\\] % 2 == 0\\).*"
       "ASSERT info: glu tensor illegal!\n\n"},
      {-3, {2, 5, 4, 4}, {2, 2, 4, 4}, "ASSERT info: glu tensor illegal!\n\n"},
      {4, {2, 6, 4, 4}, {2, 3, 4, 4},
       "\\(real_split_dim >= 0 && real_split_dim < bottom_dim\\).*"
       "ASSERT info: illegal glu split dim!\n\n"},
      {-5, {2, 6, 4, 4}, {2, 3, 4, 4}, "ASSERT info: illegal glu split dim!\n\n"},
  };
  for (const auto& k : cases) {
    NetGraph g;
    g.clear();
    layer_param gl(QYNET_GLU);
    gl.layer_param_u.glu_param.split_dim = k.axis;
    // The shapes come as vectors and are copied over a dummy shape of ones. The dummy fixes the
    // number of axes at four, so each vector in the table has to have four values.
    tensor_param in = tp(QYNET_NEURON, DTYPE_FP32, {1, 1, 1, 1});
    tensor_param out = in;
    std::copy(k.in.begin(), k.in.end(), in.shape);
    std::copy(k.out.begin(), k.out.end(), out.shape);
    GraphNode* l = g.get_basic_graph()->add_layer(gl, Named{{"i", in}}, Named{{"o", out}});
    auto obj = QycompilerLayerRegistry::createlayer(TPUInfo::current().get_qytpu_arch(), QYNET_GLU);
    obj->setParam(&g);
    // The whole run, binding included, is expected to end the process with 255. The list of calls
    // is not looked at, since the checks stop the layer first.
    QY_CHILD_DIES(false, 255, k.pattern, {
      bind_entries();
      Context ctx;
      obj->global_layer_proc_with_param(&ctx, l->id);
    });
  }
}

// ---- binary work buffers, hand-computed: QY7104X 64 NPUs, EU 16/32/64 for
// 4/2/1-byte types; corvid2 32 NPUs, EU 4/8/16.

struct binary_buffer_case {
  const char* what;
  const char* chip;
  layer_type type;
  DATA_TYPE_T a, b, out;
  // An empty sb means that the layer has one tensor operand. The loop then adds no second input
  // and passes sa in its place, so a class that reads the second pointer still finds a valid
  // shape.
  std::vector<int> sa, sb;  // slice shapes passed for input 0 and input 1
  int scale0, scale1, shift0, shift1;
  int b_const_dtype;  // binary shift: -1 for a tensor operand
  int expect;
  // These two come last and have defaults, so the rows that do not concern a binary shift can
  // leave them out.
  int binary_op = BINARY_ADD;  // binary shift
  int b_const_val = 0;         // binary shift, a constant operand
};

// The two chips differ in lanes and in alignment, so one layer can need different sizes on them.
// For "both" on QY7104X the first operand takes 2 x 2 x 32 x 2 = 256 and the second 1 x 1 x 32 x 2
// = 64. On corvid2 the first is 2 x 4 x 16 x 2 = 256 again, but the second only 2 x 8 x 2 = 32.
TEST(QY7104XClassBuffers, BinaryWorkBuffersMatchTheHandComputedTable) {
  const DATA_TYPE_T I8 = DTYPE_INT8, U8 = DTYPE_UINT8, I16 = DTYPE_INT16, U16 = DTYPE_UINT16,
                    F32 = DTYPE_FP32, F16 = DTYPE_FP16;
  const layer_type BC = QYNET_BROADCAST_BINARY, EB = QYNET_ELTWISE_BINARY,
                   CB = QYNET_CONST_BINARY, SH = QYNET_BINARY_SHIFT;
  // A row is worth adding on both sides of a rule: with a scale of 1 and a shift of 0 an operand
  // needs no copy, any other value gives it one. In "scaled int8 to uint8" the two copies take 128
  // bytes each and the signed sum another 128, which is the 256 + 128 of the table.
  const std::vector<binary_buffer_case> cases = {
      {"plain int8", "QY7104X", BC, I8, I8, I8, {1, 128, 4, 4}, {1, 128, 1, 1}, 1, 1, 0, 0, -1, 0},
      // input 1's own shape: 1 x 1 x A32(1) x 2
      {"scaled b", "QY7104X", BC, I8, I8, I8, {1, 128, 4, 4}, {1, 64, 1, 1}, 1, 3, 0, 0, -1, 64},
      {"both", "QY7104X", BC, I8, I8, I8, {2, 128, 4, 4}, {1, 64, 1, 1}, 1, 3, 1, 0, -1, 256 + 64},
      {"both", "Corvid2", BC, I8, I8, I8, {2, 128, 4, 4}, {1, 64, 1, 1}, 1, 3, 1, 0, -1, 256 + 32},
      {"fp32 scaled", "QY7104X", BC, F32, F32, F32, {1, 64, 4, 4}, {1, 64, 4, 4}, 3, 3, 0, 0, -1, 0},
      // A scaled or shifted 16-bit operand is multiplied into a 16-bit copy
      // in the buffer too: 1 x 2 x A32(16) x 2.
      {"int16 scaled a", "QY7104X", BC, I16, I16, I16, {1, 128, 4, 4}, {1, 128, 4, 4}, 3, 1, 0,
       0, -1, 128},
      {"int16 shifted beside int8", "QY7104X", BC, I16, I8, I16, {1, 128, 4, 4}, {1, 128, 4, 4},
       1, 1, 2, 0, -1, 128},
      // A signed sum into an unsigned output is computed in INT16 at the
      // buffer's start, then cast: 1 x 2 x A32(16) x 2, whatever the widths.
      {"int8 to uint8", "QY7104X", BC, I8, I8, U8, {1, 128, 4, 4}, {1, 128, 1, 1}, 1, 1, 0, 0, -1,
       128},
      {"int8 to uint8", "QY7104X", EB, I8, I8, U8, {1, 128, 4, 4}, {1, 128, 4, 4}, 1, 1, 0, 0, -1,
       128},
      {"int16 to uint16", "QY7104X", EB, I16, I16, U16, {1, 128, 4, 4}, {1, 128, 4, 4}, 1, 1, 0,
       0, -1, 128},
      {"scaled int8 to uint8", "QY7104X", EB, I8, I8, U8, {1, 64, 8, 8}, {1, 64, 8, 8}, 2, 3, 0,
       0, -1, 256 + 128},
      {"int16 to uint8", "QY7104X", EB, I16, I16, U8, {1, 128, 4, 4}, {1, 128, 4, 4}, 1, 1, 0, 0,
       -1, 2 * 32 * 2},
      {"int16 to int8", "QY7104X", EB, I16, I16, I8, {1, 128, 4, 4}, {1, 128, 4, 4}, 1, 1, 0, 0,
       -1, 0},
      {"uint16 to uint8", "QY7104X", EB, U16, U16, U8, {1, 128, 4, 4}, {1, 128, 4, 4}, 1, 1, 0, 0,
       -1, 0},
      {"uint16 and int16 to uint8", "QY7104X", EB, U16, I16, U8, {1, 64, 3, 3}, {1, 64, 3, 3}, 1,
       1, 0, 0, -1, 32 * 2},
      // both terms with the first shape: 1 x 1 x A64(64) x 2 each
      {"int8 scaled both", "QY7104X", EB, I8, I8, I8, {1, 64, 8, 8}, {1, 64, 1, 1}, 2, 3, 0, 0, -1,
       256},
      {"int8 plain", "QY7104X", EB, I8, I8, I8, {1, 64, 8, 8}, {1, 64, 8, 8}, 1, 1, 0, 0, -1, 0},
      {"int16 to uint8", "Corvid2", EB, I16, I16, U8, {1, 128, 4, 4}, {1, 128, 4, 4}, 1, 1, 0, 0,
       -1, 4 * 16 * 2},
      {"shift only", "QY7104X", CB, I8, I8, I8, {1, 128, 4, 4}, {}, 1, 1, 2, 0, -1, 0},
      {"scaled", "QY7104X", CB, I8, I8, I8, {1, 128, 4, 4}, {}, 3, 1, 0, 0, -1, 2 * 32 * 2},
      {"fp16 scaled", "QY7104X", CB, F16, F16, F16, {1, 128, 4, 4}, {}, 3, 1, 0, 0, -1, 0},
      // max shape {1, 100, 8, 8}, 2-byte elements: ceil(100 / NPU) x 64 x 2
      {"signed to unsigned", "QY7104X", SH, I8, I8, U8, {4, 100, 8, 8}, {1, 100, 1, 1}, 1, 1, 0,
       0, -1, 2 * 64 * 2},
      {"signed to unsigned", "Corvid2", SH, I8, I8, U8, {4, 100, 8, 8}, {1, 100, 1, 1}, 1, 1, 0,
       0, -1, 4 * 64 * 2},
      {"signed to signed", "QY7104X", SH, I8, I8, I8, {4, 100, 8, 8}, {1, 100, 1, 1}, 1, 1, 0, 0,
       -1, 0},
      {"unsigned with unsigned constant", "QY7104X", SH, U8, U8, U8, {1, 16, 4, 4}, {}, 1, 1, 0,
       0, DTYPE_UINT8, 0},
      // batch taken as 1; 3 x 3 aligned to 16 four-byte elements
      {"signed constant to uint16", "QY7104X", SH, U8, U8, U16, {2, 16, 3, 3}, {}, 1, 1, 0, 0,
       DTYPE_INT16, 16 * 4},
      // The kernel subtracts, and adds a negative constant (its sign taken
      // from its value), wide first into an unsigned output: 1 x A32(16) x 2.
      {"unsigned difference to unsigned", "QY7104X", SH, U16, U16, U8, {1, 16, 4, 4},
       {1, 16, 4, 4}, 1, 1, 0, 0, -1, 32 * 2, BINARY_SUB},
      {"unsigned less a constant to unsigned", "QY7104X", SH, U8, U8, U8, {1, 16, 4, 4}, {}, 1, 1,
       0, 0, DTYPE_UINT8, 32 * 2, BINARY_SUB, 3},
      {"negative constant of an unsigned type", "QY7104X", SH, U16, U16, U8, {1, 16, 4, 4}, {}, 1,
       1, 0, 0, DTYPE_UINT16, 32 * 2, BINARY_ADD, -128},
  };
  // The chip is created anew for each row, because the lane count and the alignment come from the
  // current chip when the size is asked for.
  for (const binary_buffer_case& k : cases) {
    QY_IN_CHILD(false, {
      new TPUInfo(k.chip);
      NetGraph net;
      net.clear();
      layer_param lp(k.type);
      const bool two = !k.sb.empty();
      if (k.type == SH) {
        binary_shift_layer_param& s = lp.layer_param_u.binary_shift_param;
        // A type of -1 stands for a tensor operand. Otherwise the operand is a constant of that
        // type, and the type is stored in b_dtype, which for a tensor operand receives the
        // tensor's own type instead.
        s.b_is_const = k.b_const_dtype >= 0;
        s.b_dtype = k.b_const_dtype >= 0 ? k.b_const_dtype : k.b;
        s.binary_op = k.binary_op;
        s.b_const_val = k.b_const_val;
      } else if (k.type == CB) {
        lp.layer_param_u.const_binary_param.bottom_scale[0] = k.scale0;
        lp.layer_param_u.const_binary_param.rshift_num[0] = k.shift0;
      } else {
        // The broadcast and the elementwise layer use the same parameter struct, so one branch can
        // fill both. Layers with a constant operand have a struct of their own and only the first
        // scale and shift.
        eltwise_binary_layer_param& e = lp.layer_param_u.eltwise_binary_param;
        e.bottom_scale[0] = k.scale0;
        e.bottom_scale[1] = k.scale1;
        e.rshift_num[0] = k.shift0;
        e.rshift_num[1] = k.shift1;
      }
      Named in{{"a", tp(QYNET_NEURON, k.a, {k.sa[0], k.sa[1], k.sa[2], k.sa[3]})}};
      if (two) in.push_back({"b", tp(QYNET_NEURON, k.b, {k.sb[0], k.sb[1], k.sb[2], k.sb[3]})});
      GraphNode* layer = net.get_basic_graph()->add_layer(
          lp, in, Named{{"y", tp(QYNET_NEURON, k.out, {k.sa[0], k.sa[1], k.sa[2], k.sa[3]})}});
      auto obj = QycompilerLayerRegistry::createlayer(TPUInfo::current().get_qytpu_arch(), k.type);
      obj->setParam(&net);
      const int* shapes[2] = {k.sa.data(), two ? k.sb.data() : k.sa.data()};
      EXPECT_EQ(obj->get_local_buffer_size(layer->id, shapes), k.expect) << k.what << " " << k.chip;
    });
  }
}

// The first four classes may be grouped, and three of them take over a following ReLU. The bias
// add is the one that runs only globally, in line with its local form making no call. The layers
// are INT8, which matters for the questions about conversion to float.
TEST(QY7104XClassRules, BinaryAndActivationAnswers) {
  QY_IN_CHILD(false, {
    new TPUInfo("Corvid2");
    NetGraph net;
    net.clear();
    const struct {
      layer_type type;
      bool merge_relu, global_only;
    } rules[] = {{QYNET_BROADCAST_BINARY, true, false}, {QYNET_ELTWISE_BINARY, true, false},
                 {QYNET_CONST_BINARY, true, false},     {QYNET_BINARY_SHIFT, false, false},
                 {QYNET_BIASADD, false, true},          {QYNET_PRELU, false, false}};
    int n = 0;
    for (const auto& r : rules) {
      const std::string s = std::to_string(n++);
      Named in{{"a" + s, tp(QYNET_NEURON, DTYPE_INT8, {1, 4, 2, 2})}};
      // The constant binary and the PReLU are built with a single input, the others with two
      // tensors of the same shape.
      if (r.type != QYNET_CONST_BINARY && r.type != QYNET_PRELU) {
        in.push_back({"b" + s, tp(QYNET_NEURON, DTYPE_INT8, {1, 4, 2, 2})});
      }
      layer_param lp(r.type);
      lp.layer_param_u.eltwise_binary_param.binary_op = 3;  // div, at offset 0 in all
      lp.layer_param_u.const_binary_param.binary_op = 3;
      GraphNode* l = net.get_basic_graph()->add_layer(
          lp, in, Named{{"o" + s, tp(QYNET_NEURON, DTYPE_INT8, {1, 4, 2, 2})}});
      auto obj = QycompilerLayerRegistry::createlayer(TPUInfo::current().get_qytpu_arch(), r.type);
      obj->setParam(&net);
      EXPECT_EQ(obj->can_merge_relu(l->id, 0), r.merge_relu) << r.type;
      EXPECT_EQ(obj->if_set_to_global_layer(l->id), r.global_only) << r.type;
      // A division of integers is to be computed in FP32, so with operation 3 the answer is true.
      // After the change to operation 2 on the same node it must be false, which shows that the
      // class reads the node's parameters at each call and keeps no earlier answer.
      if (r.type == QYNET_BROADCAST_BINARY || r.type == QYNET_CONST_BINARY) {
        EXPECT_TRUE(obj->if_convert_intop_to_fp32op(l->id)) << r.type;
        net.get_layer_param(l->id).layer_param_u.eltwise_binary_param.binary_op = 2;
        net.get_layer_param(l->id).layer_param_u.const_binary_param.binary_op = 2;
        EXPECT_FALSE(obj->if_convert_intop_to_fp32op(l->id)) << r.type;
      }
    }
    // No GLU class on corvid2.
    EXPECT_EQ(qy7104x_class_row_of(QYNET_GLU)->chips, QY7104X_ONLY);
    EXPECT_NE(QycompilerLayerRegistry::createlayer(TPUInfo::current().get_qytpu_arch(), QYNET_GLU)
                  ->get_layer_name(0),
              "QYNET_GLU");
  });
}

// The broadcast binary's slice descriptor covers the larger operand slice.
TEST_F(QY7104XClasses, BroadcastSliceDescriptorTakesTheLargerSlices) {
  GraphNode* l = add(layer_param(QYNET_BROADCAST_BINARY),
                     Named{{"a", tp(QYNET_NEURON, DTYPE_FP32, {2, 4, 8, 8})},
                           {"b", tp(QYNET_NEURON, DTYPE_FP32, {2, 4, 8, 8})}},
                     Named{{"o", tp(QYNET_NEURON, DTYPE_FP32, {2, 4, 8, 8})}});
  // Neither operand has the larger slice on every axis. The descriptor must take the larger value
  // axis by axis: n from 2 and 1 gives 2, h from 2 and 6 gives 6, w from 8 and 4 gives 8. Taking
  // one operand's slice as a whole would fail on at least one of them.
  const int a[4] = {1, 1, 2, 8}, b[4] = {2, 1, 6, 4};  // n, d, h, w slices
  const char* names[2] = {"a", "b"};
  for (int i = 0; i < 2; ++i) {
    tensor_param& t = net->get_tensor_param(id(names[i]));
    const int* v = i == 0 ? a : b;
    t.n_slice = v[0];
    t.d_slice = v[1];
    t.h_slice = v[2];
    t.w_slice = v[3];
  }
  auto obj = object_for(l);
  bind_local(*obj, l, false);
  // Cleared first, so a field that assign_sec_info leaves alone reads as 0 and not as a chance
  // match. The layer has to be bound to its local form before the call.
  local_sec_info info{};
  dynamic_cast<dynamic_layer&>(*obj).assign_sec_info(info);
  EXPECT_EQ(info.n_slice, 2);
  EXPECT_EQ(info.d_slice, 1);
  EXPECT_EQ(info.h_slice, 6);
  EXPECT_EQ(info.w_slice, 8);
}


// ---- pooling variants and arg

TEST_F(QY7104XClasses, PoolingVariantAndArgRecordsMatchTheirPackedFixtures) {
  // Puts the 3-D pooling, the adaptive pooling and the arg layers through their entries. The 3-D
  // pooling is the only one whose record points to further arrays, which its capture appends, so
  // the packed form ends with 15 more integers.
  layer_param p3(QYNET_POOL3D);
  pool3d_layer_param& q = p3.layer_param_u.pool3d_param;
  q.kt = 2;
  q.kh = q.kw = 3;
  q.stride_t = q.stride_h = q.stride_w = 2;
  q.pad_h = 1;
  q.pad_w = q.pad_w_after = 1;
  // In ceil mode the global record extends the trailing pads until the last window is filled.
  // Depth 5 with a window of 2 and a stride of 2 gives 3 outputs covering 6, so 1 is added behind.
  // Width 8 + 1 + 1 gives 5 outputs covering 11, so the trailing pad becomes 2. Height 1 + 8 is
  // covered exactly by 4. The packed pads are therefore 0, 1, 1, 0, 1, 2.
  q.out_ceil_mode = 1;
  q.is_avg_pool = 1;
  // The packed records differ here: the local one has the 3 as set, the global one has 1. The
  // script takes the mode as an argument for that reason.
  q.avg_pooling_mode = 3;
  q.quant_mode = 2;
  q.quant_flag = 1;
  q.quant_scale = 0.5f;
  q.quant_offset = 1.5f;
  p3.relu_upper_limit = 6.0f;
  p3.imm_buffer_flag = 1;
  GraphNode* p3_l = add(p3, Named{{"vi", tp(QYNET_NEURON, DTYPE_INT8, {1, 16, 5, 8, 8})}},
                        Named{{"vo", tp(QYNET_NEURON, DTYPE_UINT8, {1, 16, 3, 4, 4})}});
  p3_l->param.if_relu = 1;
  layer_param ad(QYNET_ADAPTIVEPOOLING);
  // The whole adaptive record is three integers: output height, output width and the kind, 7, 5,
  // 1. Shapes and addresses are not part of it, as the entry gets the tensor specs separately.
  ad.layer_param_u.adaptivepooling_param.pool_kind = 1;
  ad.layer_param_u.adaptivepooling_param.pooled_h = 7;
  ad.layer_param_u.adaptivepooling_param.pooled_w = 5;
  GraphNode* ad_l = add(ad, Named{{"di", tp(QYNET_NEURON, DTYPE_FP32, {1, 8, 14, 10})}},
                        Named{{"do", tp(QYNET_NEURON, DTYPE_FP32, {1, 8, 7, 5})}});
  layer_param ar(QYNET_ARG);
  ar.layer_param_u.arg_param.axis = 3;
  ar.layer_param_u.arg_param.method = 1;
  ar.layer_param_u.arg_param.is_index_int32 = 1;
  ar.imm_buffer_flag = 1;
  // Three layers over one input that differ in the number of outputs. One output selects the
  // arg_global entry, two select arg_global_2, which has one more address, and with three outputs
  // no entry is called.
  GraphNode* ar1_l = add(ar, Named{{"ai", tp(QYNET_NEURON, DTYPE_FP32, {2, 16, 4, 6})}},
                         Named{{"ao", tp(QYNET_NEURON, DTYPE_FP32, {2, 16, 4, 1})}});
  GraphNode* ar2_l = add(ar, Named{{"ai", tp(QYNET_NEURON, DTYPE_FP32, {2, 16, 4, 6})}},
                         Named{{"av", tp(QYNET_NEURON, DTYPE_FP32, {2, 16, 4, 1})},
                               {"ax", tp(QYNET_NEURON, DTYPE_FP32, {2, 16, 4, 1})}});
  GraphNode* ar3_l = add(ar, Named{{"ai", tp(QYNET_NEURON, DTYPE_FP32, {2, 16, 4, 6})}},
                         Named{{"a1", tp(QYNET_NEURON, DTYPE_FP32, {2, 16, 4, 1})},
                               {"a2", tp(QYNET_NEURON, DTYPE_FP32, {2, 16, 4, 1})},
                               {"a3", tp(QYNET_NEURON, DTYPE_FP32, {2, 16, 4, 1})}});
  const std::map<std::string, uint64_t> addrs = {{"vi", 0x10000}, {"vo", 0x20000},
                                                 {"ai", 0x30000}, {"ao", 0x40000},
                                                 {"av", 0x50000}, {"ax", 0x60000}};
  for (const auto& a : addrs) net->get_tensor_global_mem(id(a.first.c_str()))->address = a.second;
  // The output of the first arg layer and the first output of the second share an offset. They
  // belong to different layers that are run one after the other, and the records hold nothing but
  // the offsets.
  lmem("vi", 0x100);
  lmem("vo", 0x800);
  lmem("ai", 0x100);
  lmem("ao", 0x200);
  lmem("av", 0x200);
  lmem("ax", 0x300);
  ts.get_lmem_buffer()[mem_buffer_key{1, p3_l->id, 1}] = mem_buffer_value{1, 0x900, 64};
  ts.get_lmem_buffer()[mem_buffer_key{1, ar1_l->id, 1}] = mem_buffer_value{1, 0x400, 64};
  ts.get_lmem_buffer()[mem_buffer_key{1, ar2_l->id, 1}] = mem_buffer_value{1, 0x400, 64};
  // Input h slice starts one row above the tensor and ends one below: the
  // generic layer turns the overhang into slice pads.
  net->set_tensor_slice(id("vi"), 0, 1, 0, 5, -1, 10, 0, 8);
  // The pairs are start and length for n, d, h and w. For the input above, h starts at -1 and is
  // 10 long, so it covers rows -1 to 8 of a tensor with rows 0 to 7. That gives pads of 1 and 1 in
  // h, and the packed local pads are 0, 0, 1, 1, 0, 0.
  net->set_tensor_slice(id("vo"), 0, 1, 0, 3, 0, 4, 0, 4);
  net->set_tensor_slice(id("ai"), 0, 2, 0, 1, 0, 4, 0, 6);
  const std::string i8 = std::to_string(DTYPE_INT8), u8 = std::to_string(DTYPE_UINT8),
                    f32 = std::to_string(DTYPE_FP32);
  // The fixed part of the 3-D pooling record is 144 bytes. The four pointers lie at bytes 64 to
  // 95, behind two addresses, eleven integers and four bytes of padding, which is the range the
  // capture sets to zero. The arrays follow as 60 bytes. The arg records share one tail, and only
  // the addresses in front differ: 64 bits each globally, 32 bits locally.
  const auto fx = pack(
      "rec = '<QQi5i5i4x4QB3xiiifiiiB3xffi'\n"
      "def pool3d(i, o, buf, mode, pads):\n"
      "    return struct.pack(rec, i, o, buf, 1, 16, 5, 8, 8, 1, 16, 3, 4, 4, 0, 0, 0, 0, 1, mode,"
      " 0, 1, 6.0, " + i8 + ", " + u8 + ", 2, 1, 0.5, 1.5, 0) + struct.pack('<15i', 2, 3, 3,"
      " 2, 2, 2, 1, 1, 1, *pads)\n"
      "put('p3_global', pool3d(0x10000, 0x20000, 0, 1, [0, 1, 1, 0, 1, 2]))\n"
      "put('p3_local', pool3d(0x100, 0x800, 0x900, 3, [0, 0, 1, 1, 0, 0]))\n"
      "put('adaptive', struct.pack('<3i', 7, 5, 1))\n"
      "tail = (2, 16, 4, 6, 3, 1, 1, " + f32 + ")\n"
      "put('arg_global', struct.pack('<QQ8i', 0x30000, 0x40000, *tail))\n"
      "put('arg_global_2', struct.pack('<QQQ8i', 0x30000, 0x50000, 0x60000, *tail))\n"
      "put('arg_local', struct.pack('<11i', 0x100, 0x200, 0x400, *tail))\n"
      "put('arg_local_2', struct.pack('<12i', 0x100, 0x200, 0x300, 0x400, *tail))\n",
      {"p3_global", "p3_local", "adaptive", "arg_global", "arg_global_2", "arg_local",
       "arg_local_2"});

  QY_IN_CHILD(false, {
    bind_entries();
    auto p3_o = object_for(p3_l);
    EXPECT_EQ(diff(run_global(*p3_o, p3_l), fx.at("p3_global")), "");
    EXPECT_EQ(last_entry(), "backend_api_pool3d_global");
    p3_o->local_layer_setParam(&bdc, &gdma, p3_l->id, &ts, 1, false, true, true, ht, hb, wl, wr,
                               GROUP_3D);
    g_calls.clear();
    p3_o->local_layer_proc();
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(last_entry(), "backend_api_pool3d_local");
    EXPECT_EQ(diff(g_calls.back().record, fx.at("p3_local")), "");

    auto ad_o = object_for(ad_l);
    auto& ad_d = dynamic_cast<dynamic_layer&>(*ad_o);
    EXPECT_EQ(run_global(*ad_o, ad_l), fx.at("adaptive"));
    EXPECT_EQ(last_entry(), "backend_api_adaptive_pool");
    EXPECT_EQ(ir_param(ad_d, false), fx.at("adaptive"));
    EXPECT_EQ(ad_d.get_fw_layer_type(), 64);
    EXPECT_TRUE(ad_o->if_set_to_global_layer(ad_l->id));
    EXPECT_FALSE(ad_o->has_local_layer(ad_l->id));

    for (const auto& k : {std::make_pair(ar1_l, std::string("arg_global")),
                          std::make_pair(ar2_l, std::string("arg_global_2"))}) {
      // Each arg layer is run globally and locally with one object. The local entry is chosen by
      // the number of outputs too, so the expected name is derived from the layer.
      auto obj = object_for(k.first);
      EXPECT_EQ(diff(run_global(*obj, k.first), fx.at(k.second)), "") << k.second;
      EXPECT_EQ(last_entry(), "backend_api_" + k.second);
      bind_local(*obj, k.first, false);
      g_calls.clear();
      obj->local_layer_proc();
      const std::string local = k.first == ar1_l ? "arg_local" : "arg_local_2";
      ASSERT_EQ(g_calls.size(), 1u);
      EXPECT_EQ(last_entry(), "backend_api_" + local);
      EXPECT_EQ(diff(g_calls.back().record, fx.at(local)), "") << local;
    }
    auto ar3_o = object_for(ar3_l);
    g_calls.clear();
    Context ctx;
    ar3_o->global_layer_proc_with_param(&ctx, ar3_l->id);
    EXPECT_TRUE(g_calls.empty());
  });
}

enum pool_arg_kind { kPool3dMax, kPool3dAvg, kArg };

struct pool_arg_case {
  const char* what;
  const char* chip;
  pool_arg_kind kind;
  DATA_TYPE_T dtype;
  int kt, stride_t, quant_mode, quant_flag, ceil_mode;  // arg: kt is the axis
  // The depth comes last here, while a five-axis tensor has it in third place. The loop puts it
  // back when it builds the tensor but hands the slice over in this order, as the buffer question
  // expects it.
  std::vector<int> shape;                               // {n, c, h, w(, d)}
  int expect;
};

// For "int8 avg mode 1" a plane of 8 x 8 with a 2x2 window and a stride of 2 gives 16 outputs, 64
// bytes as 32-bit sums; two output depths and one more area make 3 x 64 = 192. With the depth
// kept, one area of 64 is enough. The arg rows take the smaller of two possible layouts, and
// nothing when the data are INT8 or the axis has length 1.
TEST(QY7104XClassBuffers, PoolingVariantAndArgBuffersMatchTheHandComputedTable) {
  const std::vector<pool_arg_case> cases = {
      {"max, depth kept", "QY7104X", kPool3dMax, DTYPE_FP32, 1, 1, 0, 0, 0, {1, 64, 8, 8, 4}, 0},
      // 2x2 stride 2: 4 x 4 outputs, A(16) x 1 x 4
      {"max, depth pooled", "QY7104X", kPool3dMax, DTYPE_FP32, 2, 2, 0, 0, 0, {1, 64, 8, 8, 4}, 64},
      // od = 2: A(16, INT32) x (2 + 1) x 4
      {"int8 avg mode 1", "QY7104X", kPool3dAvg, DTYPE_INT8, 2, 2, 1, 0, 0, {1, 64, 8, 8, 4}, 192},
      {"int8 avg mode 2, 16-bit", "QY7104X", kPool3dAvg, DTYPE_INT8, 2, 2, 2, 1, 0,
       {1, 64, 8, 8, 4}, 32 * 3 * 2},
      {"int8 avg mode 2, no flag", "QY7104X", kPool3dAvg, DTYPE_INT8, 2, 2, 2, 0, 0,
       {1, 64, 8, 8, 4}, 64},
      {"int8 avg, depth kept", "QY7104X", kPool3dAvg, DTYPE_INT8, 1, 1, 1, 0, 0, {1, 64, 8, 8, 4},
       64},
      // ceil mode: 9 + 0 - 2 = 7 -> ceil(7 / 2) + 1 = 5 per side, A(25, INT32) = 32
      {"ceil mode", "QY7104X", kPool3dAvg, DTYPE_INT8, 1, 1, 1, 0, 1, {1, 64, 9, 9, 4}, 128},
      {"floor mode", "QY7104X", kPool3dAvg, DTYPE_INT8, 1, 1, 1, 0, 0, {1, 64, 9, 9, 4}, 64},
      {"corvid2 int8 avg mode 1", "Corvid2", kPool3dAvg, DTYPE_INT8, 2, 2, 1, 0, 0,
       {1, 64, 8, 8, 4}, 16 * 3 * 2 * 4},
      // len 6, m = 1 x 1 x 32 x 4 = 128: min(64 + 128, 128 + 24)
      {"arg along w", "QY7104X", kArg, DTYPE_FP32, 3, 0, 0, 0, 0, {1, 64, 4, 6}, 152},
      {"arg along h", "QY7104X", kArg, DTYPE_FP32, 2, 0, 0, 0, 0, {1, 64, 4, 6}, 144},
      {"arg over int8", "QY7104X", kArg, DTYPE_INT8, 3, 0, 0, 0, 0, {1, 64, 4, 6}, 0},
      {"arg along w of 1", "QY7104X", kArg, DTYPE_FP32, 3, 0, 0, 0, 0, {1, 64, 4, 1}, 0},
      {"arg along c, h of 1", "QY7104X", kArg, DTYPE_FP32, 1, 0, 0, 0, 0, {1, 64, 1, 6}, 0},
      // m = 2 x 2 x 16 x 4 = 256: min(32 + 256, 256 + 20)
      {"arg along w", "Corvid2", kArg, DTYPE_FP32, 3, 0, 0, 0, 0, {2, 64, 3, 5}, 276},
  };
  for (const pool_arg_case& k : cases) {
    QY_IN_CHILD(false, {
      new TPUInfo(k.chip);
      NetGraph net;
      net.clear();
      const std::vector<int>& s = k.shape;
      layer_param lp(k.kind == kArg ? QYNET_ARG : QYNET_POOL3D);
      tensor_param in = tp(QYNET_NEURON, k.dtype, {s[0], s[1], s[2], s[3]});
      if (k.kind == kArg) {
        // The arg rows use the kt column for the axis, so that both kinds fit in one table; the
        // pooling columns behind it are zeros there.
        lp.layer_param_u.arg_param.axis = k.kt;
      } else {
        in = tp(QYNET_NEURON, k.dtype, {s[0], s[1], s[4], s[2], s[3]});
        pool3d_layer_param& q = lp.layer_param_u.pool3d_param;
        q.kt = k.kt;
        q.stride_t = k.stride_t;
        // Window and stride within the plane are the same for all pooling rows. The expected sizes
        // in the table count on them: a plane of 8 x 8 always becomes 4 x 4.
        q.kh = q.kw = 2;
        q.stride_h = q.stride_w = 2;
        q.is_avg_pool = k.kind == kPool3dAvg;
        q.quant_mode = k.quant_mode;
        q.quant_flag = k.quant_flag;
        q.out_ceil_mode = k.ceil_mode;
      }
      GraphNode* layer = net.get_basic_graph()->add_layer(lp, Named{{"x", in}}, Named{{"y", in}});
      auto obj = QycompilerLayerRegistry::createlayer(TPUInfo::current().get_qytpu_arch(),
                                                      layer->param.layer_type);
      obj->setParam(&net);
      const int* shapes[1] = {s.data()};
      EXPECT_EQ(obj->get_local_buffer_size(layer->id, shapes), k.expect) << k.what << " " << k.chip;
    });
  }
}

TEST(QY7104XClassRules, ArgRunsInGroupsOnlyForFloatRowsAndColumns) {
  // Only FP32 data along h or w may be grouped. Along the batch or the channels, for INT8 and for
  // FP16 the layer runs globally, and each of these reasons has a row in which the rest would be
  // acceptable.
  const struct {
    DATA_TYPE_T dtype;
    int axis;
    bool global;
  } cases[] = {{DTYPE_FP32, 3, false}, {DTYPE_FP32, 2, false}, {DTYPE_FP32, 1, true},
               {DTYPE_FP32, 0, true},  {DTYPE_INT8, 3, true},  {DTYPE_FP16, 2, true}};
  QY_IN_CHILD(false, {
    new TPUInfo("QY7104X");
    NetGraph net;
    net.clear();
    auto obj = QycompilerLayerRegistry::createlayer(TPUInfo::current().get_qytpu_arch(), QYNET_ARG);
    obj->setParam(&net);
    int n = 0;
    for (const auto& k : cases) {
      // One object answers for all rows, so the layers share a graph and need different tensor
      // names.
      const std::string s = std::to_string(n++);
      layer_param lp(QYNET_ARG);
      lp.layer_param_u.arg_param.axis = k.axis;
      GraphNode* l = net.get_basic_graph()->add_layer(
          lp, Named{{"x" + s, tp(QYNET_NEURON, k.dtype, {1, 4, 4, 4})}},
          Named{{"y" + s, tp(QYNET_NEURON, k.dtype, {1, 4, 4, 1})}});
      EXPECT_EQ(obj->if_set_to_global_layer(l->id), k.global) << k.dtype << " axis " << k.axis;
    }
  });
}

// The quantised road marks a window over the whole plane as a global
// pooling. On the QY7104X its 8-bit averages (quant modes 1 and 2, the
// kernel fields holding the plane) run in groups; float and plain 8-bit
// global poolings, a window short of the plane and Corvid2 stay global.
TEST(QY7104XClassRules, EightBitWholePlaneAveragesRunInGroups) {
  // The first two rows are the ones that may be grouped although they are marked as global. Each
  // of the next five changes something that brings the global answer back: a float type, quant
  // mode 0, window fields that do not hold the plane, a pad of 1, or the other chip. The last row
  // is an ordinary window that was not marked at all.
  const struct {
    const char* what;
    const char* chip;
    DATA_TYPE_T dtype;
    int quant_mode, is_global, kh, kw, pad;
    bool global;
  } cases[] = {
      {"requantised whole plane", "QY7104X", DTYPE_UINT8, 2, 1, 7, 7, 0, false},
      {"mean of the whole plane", "QY7104X", DTYPE_INT8, 1, 1, 7, 7, 0, false},
      {"float global average", "QY7104X", DTYPE_FP32, 0, 1, 7, 7, 0, true},
      {"plain 8-bit global average", "QY7104X", DTYPE_UINT8, 0, 1, 7, 7, 0, true},
      {"kernel fields not the plane", "QY7104X", DTYPE_UINT8, 2, 1, 0, 0, 0, true},
      {"padded window", "QY7104X", DTYPE_UINT8, 2, 1, 7, 7, 1, true},
      {"requantised whole plane", "Corvid2", DTYPE_UINT8, 2, 1, 7, 7, 0, true},
      {"ordinary 8-bit window", "QY7104X", DTYPE_UINT8, 2, 0, 3, 3, 0, false},
  };
  // The input plane is 7x7 in every row, so the window fields of 7 cover it exactly, and those of
  // 0 or 3 do not. The channel count of 2048 and the 1x1 output are the same throughout and play
  // no part in the answers compared.
  for (const auto& k : cases) {
    QY_IN_CHILD(false, {
      new TPUInfo(k.chip);
      NetGraph net;
      net.clear();
      auto obj =
          QycompilerLayerRegistry::createlayer(TPUInfo::current().get_qytpu_arch(), QYNET_POOL);
      obj->setParam(&net);
      layer_param lp(QYNET_POOL);
      pool_layer_param& q = lp.layer_param_u.pool_param;
      q.kh = k.kh;
      q.kw = k.kw;
      q.stride_h = q.stride_w = 1;
      q.pad_h = q.pad_h_after = q.pad_w = q.pad_w_after = k.pad;
      q.is_avg_pool = 1;
      q.is_global_pool = static_cast<uint8_t>(k.is_global);
      q.quant_mode = k.quant_mode;
      q.out_dtype = k.dtype;
      GraphNode* l = net.get_basic_graph()->add_layer(
          lp, Named{{"x", tp(QYNET_NEURON, k.dtype, {1, 2048, 7, 7})}},
          Named{{"y", tp(QYNET_NEURON, k.dtype, {1, 2048, 1, 1})}});
      EXPECT_EQ(obj->if_set_to_global_layer(l->id), k.global) << k.what << " on " << k.chip;
    });
  }
}


// ---- batch matmul and recurrent networks

TEST_F(QY7104XClasses, MatmulAndRecurrentRecordsMatchTheirPackedFixtures) {
  // Covers the batch matmul on both paths and the recurrent layers on the global one. The GRU has
  // no IR check, while the LSTM is compared with its IR block as well.
  layer_param bm(QYNET_BATCH_MATMUL);
  batch_matmul_layer_param& m = bm.layer_param_u.batch_matmul_param;
  m.R_trans = 1;
  m.R_zp_is_const = 1;
  m.R_zp_const_val = -3;
  m.hdim_is_batch = 1;
  // The left zero point is marked as constant and its value stays 0, the one combination the class
  // accepts for 8-bit data. Any other value ends the process, as the next test shows.
  m.L_zp_is_const = 1;
  m.requant_mode = 2;
  m.reserved_i32 = 1234;  // multiplier
  m.shift_val = 7;
  m.offset_val = -5;
  m.reserved_tail = 1;  // rounding mode
  bm.imm_buffer_flag = 1;
  // The right operand is stored as 4 x 16 and transposed to 16 x 4, so 8 x 16 times 16 x 4 gives
  // the 8 x 4 output of each batch.
  GraphNode* bm_l = add(bm,
                        Named{{"ml", tp(QYNET_NEURON, DTYPE_INT8, {2, 8, 16})},
                              {"mr", tp(QYNET_NEURON, DTYPE_INT8, {2, 4, 16})}},
                        Named{{"mo", tp(QYNET_NEURON, DTYPE_UINT8, {2, 8, 4})}});
  layer_param gru(QYNET_GRU);
  // The GRU has no parameter struct of its own in this test: it is filled through that of the
  // LSTM, as is done in the buffer table further down.
  gru.layer_param_u.pytorch_lstm_param.bias = 1;
  gru.layer_param_u.pytorch_lstm_param.num_layers = 2;
  // The address of the global scratch area goes into the record unchanged. The size of such an
  // area is what get_global_buffer_size answers.
  gru.global_buffer_addr = 0xabc000;
  GraphNode* gru_l = add(gru,
                         Named{{"gx", tp(QYNET_NEURON, DTYPE_FP32, {10, 4, 16})},
                               {"gh", tp(QYNET_NEURON, DTYPE_FP32, {2, 4, 32})},
                               {"gw", tp(QYNET_COEFF, DTYPE_FP32, {1, 1, 9216})},
                               {"gb", tp(QYNET_COEFF, DTYPE_FP32, {1, 1, 384})}},
                         Named{{"gy", tp(QYNET_NEURON, DTYPE_FP32, {10, 4, 32})},
                               {"gn", tp(QYNET_NEURON, DTYPE_FP32, {2, 4, 32})}});
  // Batch first, no bias: sequence length and batch swap their sources.
  gru.layer_param_u.pytorch_lstm_param.bias = 0;
  // With the batch in front, the input 4 x 10 x 16 still means a sequence of 10 and a batch of 4,
  // so both GRU records hold 10, 4, 16, 32. Two directions double the last axis of the output to
  // 64, and two layers of two directions give 4 final states. Without a bias tensor its address is
  // packed as 0.
  gru.layer_param_u.pytorch_lstm_param.batch_first = 1;
  gru.layer_param_u.pytorch_lstm_param.bidirection = 1;
  GraphNode* gru2_l = add(gru,
                          Named{{"fx", tp(QYNET_NEURON, DTYPE_FP32, {4, 10, 16})},
                                {"gh", tp(QYNET_NEURON, DTYPE_FP32, {2, 4, 32})},
                                {"gw", tp(QYNET_COEFF, DTYPE_FP32, {1, 1, 9216})}},
                          Named{{"fy", tp(QYNET_NEURON, DTYPE_FP32, {4, 10, 64})},
                                {"fn", tp(QYNET_NEURON, DTYPE_FP32, {4, 4, 32})}});
  layer_param ls(QYNET_PYTORCH_LSTM);
  ls.layer_param_u.pytorch_lstm_param.bias = 1;
  ls.layer_param_u.pytorch_lstm_param.num_layers = 1;
  ls.global_buffer_addr = 0xdef000;
  // Five inputs and three outputs, the cell state being the additional one compared with the GRU.
  // FP16 is used on purpose: the LSTM accepts it and puts the type into the last field, whereas
  // the GRU in FP16 is refused.
  GraphNode* ls_l = add(ls,
                        Named{{"lx", tp(QYNET_NEURON, DTYPE_FP16, {10, 4, 16})},
                              {"lh", tp(QYNET_NEURON, DTYPE_FP16, {1, 4, 32})},
                              {"lc", tp(QYNET_NEURON, DTYPE_FP16, {1, 4, 32})},
                              {"lw", tp(QYNET_COEFF, DTYPE_FP16, {1, 1, 6144})},
                              {"lb", tp(QYNET_COEFF, DTYPE_FP16, {1, 1, 256})}},
                        Named{{"ly", tp(QYNET_NEURON, DTYPE_FP16, {10, 4, 32})},
                              {"ln", tp(QYNET_NEURON, DTYPE_FP16, {1, 4, 32})},
                              {"lm", tp(QYNET_NEURON, DTYPE_FP16, {1, 4, 32})}});
  // The tensor in place k of the list, counted from 1, gets the address k x 0x100000, and the
  // script computes the same with a(k). The order of this list and the numbers in the script
  // belong together: "gy", the fifth, is a(5). A name inserted in the middle would shift all that
  // follow.
  uint64_t next = 0x100000;
  for (const char* t : {"gx", "gh", "gw", "gb", "gy", "gn", "fx", "fy", "fn", "lx", "lh", "lc",
                        "lw", "lb", "ly", "ln", "lm"}) {
    net->get_tensor_global_mem(id(t))->address = next;
    next += 0x100000;
  }
  for (const char* t : {"ml", "mr", "mo"}) lmem(t, 0x100);
  // The buffer address is the last field of the local record, 0x600 in the normal run and -1 when
  // only counting. The global record is the same without it.
  ts.get_lmem_buffer()[mem_buffer_key{1, bm_l->id, 1}] = mem_buffer_value{1, 0x600, 64};
  const std::string u8 = std::to_string(DTYPE_UINT8), f16 = std::to_string(DTYPE_FP16);
  const auto fx = pack(
      "bm = (" + u8 + ", 0, 1, 1, -3, 0, 1, 2, 1234, 7, -5, 1)\n"
      "put('bm_global', struct.pack('<iiiB3xiBB2xiiiii', *bm))\n"
      "put('bm_local', struct.pack('<iiiB3xiBB2xiiiiii', *bm, 0x600))\n"
      "put('bm_local_counting', struct.pack('<iiiB3xiBB2xiiiiii', *bm, -1))\n"
      "a = lambda k: k * 0x100000\n"
      "put('gru', struct.pack('<7QB3xiiiiBB2xii', a(1), a(2), a(5), a(6), a(3), a(4), 0xabc000,"
      " 1, 10, 4, 16, 32, 0, 0, 2, 0))\n"
      "put('gru2', struct.pack('<7QB3xiiiiBB2xii', a(7), a(2), a(8), a(9), a(3), 0, 0xabc000,"
      " 0, 10, 4, 16, 32, 1, 1, 2, 0))\n"
      "put('lstm', struct.pack('<9QB3xiiiiBB2xii', a(10), a(11), a(12), a(15), a(16), a(17),"
      " a(13), a(14), 0xdef000, 1, 10, 4, 16, 32, 0, 0, 1, " + f16 + "))\n",
      {"bm_global", "bm_local", "bm_local_counting", "gru", "gru2", "lstm"});

  QY_IN_CHILD(false, {
    bind_entries();
    auto bm_o = object_for(bm_l);
    auto& bm_d = dynamic_cast<dynamic_layer&>(*bm_o);
    EXPECT_EQ(diff(run_global(*bm_o, bm_l), fx.at("bm_global")), "");
    EXPECT_EQ(last_entry(), "backend_api_batch_matmul_global");
    EXPECT_EQ(ir_param(bm_d, false), fx.at("bm_global"));
    bind_local(*bm_o, bm_l, false);
    std::dynamic_pointer_cast<qycompiler_batchmatmullayer>(bm_o)->qytpu_forward_local();
    EXPECT_EQ(last_entry(), "backend_api_batch_matmul_local");
    EXPECT_EQ(diff(g_calls.back().record, fx.at("bm_local")), "");
    EXPECT_EQ(ir_param(bm_d, true), fx.at("bm_local"));
    bind_local(*bm_o, bm_l, true);
    std::dynamic_pointer_cast<qycompiler_batchmatmullayer>(bm_o)->qytpu_forward_local();
    EXPECT_EQ(diff(g_calls.back().record, fx.at("bm_local_counting")), "");
    EXPECT_EQ(bm_d.get_fw_layer_type(), 65);

    for (const auto& k : {std::make_pair(gru_l, std::string("gru")),
                          std::make_pair(gru2_l, std::string("gru2"))}) {
      // Both GRU layers go through the same entry. The name of the record is printed with a
      // mismatch, since the entry's name would not tell them apart.
      auto obj = object_for(k.first);
      EXPECT_EQ(diff(run_global(*obj, k.first), fx.at(k.second)), "") << k.second;
      EXPECT_EQ(last_entry(), "backend_api_gru");
    }
    auto ls_o = object_for(ls_l);
    auto& ls_d = dynamic_cast<dynamic_layer&>(*ls_o);
    EXPECT_EQ(diff(run_global(*ls_o, ls_l), fx.at("lstm")), "");
    EXPECT_EQ(last_entry(), "backend_api_pytorch_lstm");
    EXPECT_EQ(ir_param(ls_d, false), fx.at("lstm"));
    EXPECT_EQ(ls_d.get_fw_layer_type(), 116);
  });
}

TEST_F(QY7104XClasses, MatmulZeroPointAndRecurrentTypesAndRanksAreFatal) {
  layer_param bm(QYNET_BATCH_MATMUL);
  bm.layer_param_u.batch_matmul_param.L_zp_is_const = 1;
  // Marked as constant but not 0. The condition quoted in the pattern asks for both, so this value
  // alone is what fails.
  bm.layer_param_u.batch_matmul_param.L_zp_const_val = 3;
  GraphNode* bm_l = add(bm,
                        Named{{"ml", tp(QYNET_NEURON, DTYPE_INT8, {2, 8, 16})},
                              {"mr", tp(QYNET_NEURON, DTYPE_INT8, {2, 16, 4})}},
                        Named{{"mo", tp(QYNET_NEURON, DTYPE_INT8, {2, 8, 4})}});
  auto bm_o = object_for(bm_l);
  auto& bm_d = dynamic_cast<dynamic_layer&>(*bm_o);
  const char* zp =
      "lp.L_zp_is_const && lp.L_zp_const_val == 0.*ASSERT info: BatchMatmul do not support L zp "
      "now\n\n";
  std::vector<uint8_t> buf(64);
  // The static path has to stop before the record reaches its entry. The same pattern is used for
  // all three calls, so the check and its message must stay the same on each path.
  QY_CHILD_DIES(false, 255, zp, {
    bind_entries();
    Context ctx;
    bm_o->global_layer_proc_with_param(&ctx, bm_l->id);
  });
  // Also on the IR path, so a dynamic subnet never drops the zero point.
  QY_CHILD_DIES(false, 255, zp, bm_d.write_global_ir_param(buf.data()));
  QY_CHILD_DIES(false, 255, zp, bm_d.write_local_ir_param(buf.data()));

  struct rec_case {
    layer_type type;
    DATA_TYPE_T dtype;
    int bad_rank_input;  // -1: all 3-D
    const char* pattern;
  };
  // Two kinds of refusal. Where all inputs have three axes it is the type: FP16 for the GRU and
  // INT8 for the LSTM. Where one input has the wrong rank, the pattern names that input, so the
  // ranks are checked one by one. The last row uses BFP16 and gets as far as the rank check, so
  // that type is accepted.
  const rec_case cases[] = {
      {QYNET_GRU, DTYPE_FP16, -1, "\\] 0\n.*ASSERT info: none.\n"},
      {QYNET_GRU, DTYPE_FP32, 1,
       "3 == net_graph_->get_tensor_dim\\(layer_in_tensors\\[1\\], input_shape_1, -1\\).*"
       "ASSERT info: none.\n"},
      {QYNET_GRU, DTYPE_FP32, 0,
       "3 == net_graph_->get_tensor_dim\\(layer_in_tensors\\[0\\], input_shape_0, -1\\)"},
      {QYNET_PYTORCH_LSTM, DTYPE_INT8, -1, "\\] 0\n.*ASSERT info: none.\n"},
      {QYNET_PYTORCH_LSTM, DTYPE_BFP16, 2,
       "3 == net_graph_->get_tensor_dim\\(layer_in_tensors\\[2\\], input_shape_2, -1\\)"},
  };
  int n = 0;
  for (const rec_case& k : cases) {
    const std::string s = std::to_string(n++);
    Named in;
    // No bias is set, so the GRU has three inputs and the LSTM four. The loop variable is the
    // input's position, which lets bad_rank_input pick exactly one of them.
    for (int i = 0; i < (k.type == QYNET_GRU ? 3 : 4); ++i) {
      in.push_back({"r" + s + std::to_string(i),
                    i == k.bad_rank_input ? tp(QYNET_NEURON, k.dtype, {4, 32})
                                          : tp(QYNET_NEURON, k.dtype, {10, 4, 32})});
    }
    Named out;
    for (int i = 0; i < (k.type == QYNET_GRU ? 2 : 3); ++i) {
      out.push_back({"o" + s + std::to_string(i), tp(QYNET_NEURON, k.dtype, {10, 4, 32})});
    }
    GraphNode* l = add(layer_param(k.type), in, out);
    auto obj = object_for(l);
    QY_CHILD_DIES(false, 255, k.pattern, {
      bind_entries();
      Context ctx;
      obj->global_layer_proc_with_param(&ctx, l->id);
    });
  }
}

// One row of the matmul table. L and R are both the tensor shapes and the slices handed to the
// question, and they are given as stored, before any transposition.
struct matmul_case {
  const char* what;
  const char* chip;
  DATA_TYPE_T in, out;
  bool l_trans, r_trans, h_batch;
  std::vector<int> L, R;
  int expect;
};

// First the local work buffers of the matmul, then the global scratch of the recurrent classes,
// which have no local form.
TEST(QY7104XClassBuffers, MatmulAndRecurrentBuffersMatchTheHandComputedTable) {
  const DATA_TYPE_T I8 = DTYPE_INT8, I32 = DTYPE_INT32, F16 = DTYPE_FP16;
  // An INT32 output needs no buffer, since the product is already in its final type; an INT8
  // output needs the product in 32 bits first. In the second row 32 elements of 4 bytes make 128.
  // In "large product" the 300 elements round up to 304 on QY7104X and stay 300 on corvid2, so the
  // sizes are 1216 and 1200.
  const std::vector<matmul_case> cases = {
      {"int8 to int32", "QY7104X", I8, I32, false, false, false, {1, 8, 16, 32}, {1, 8, 32, 4}, 0},
      // oc 8, oh = Rh 32: A(32) x 4
      {"int8 to int8", "QY7104X", I8, I8, false, false, false, {1, 8, 16, 32}, {1, 8, 32, 4}, 128},
      // 47 x 75 > 200: oc capped at 64 NPUs, one lane of A(300) = 304 words
      {"large product", "QY7104X", I8, I8, false, false, false, {1, 100, 30, 100},
       {1, 100, 300, 4}, 1216},
      {"large product", "Corvid2", I8, I8, false, false, false, {1, 100, 30, 100},
       {1, 100, 300, 4}, 1200},
      // h as batch: right copy 64 + output 64
      {"h as batch", "QY7104X", I8, I8, false, false, true, {1, 32, 4, 64}, {1, 64, 4, 16}, 128},
      // fp16: left copy 128 + output (128 channels > NPU) 256
      {"h as batch fp16", "QY7104X", F16, F16, false, false, true, {1, 128, 4, 32},
       {1, 32, 4, 64}, 384},
      // right transposed: oh = Rc = 16, g = 512: A(16) x 4
      {"right transposed", "QY7104X", I8, I8, false, true, false, {1, 8, 16, 32}, {1, 16, 32, 4},
       64},
      // left transposed: oc = Rc 80, oh = Lh 16
      {"left transposed", "QY7104X", I8, I8, true, false, false, {1, 8, 16, 32}, {1, 80, 32, 4},
       2 * 16 * 4},
  };
  for (const matmul_case& k : cases) {
    QY_IN_CHILD(false, {
      new TPUInfo(k.chip);
      NetGraph net;
      net.clear();
      layer_param lp(QYNET_BATCH_MATMUL);
      lp.layer_param_u.batch_matmul_param.L_trans = k.l_trans;
      lp.layer_param_u.batch_matmul_param.R_trans = k.r_trans;
      lp.layer_param_u.batch_matmul_param.hdim_is_batch = k.h_batch;
      GraphNode* layer = net.get_basic_graph()->add_layer(
          lp,
          Named{{"l", tp(QYNET_NEURON, k.in, {k.L[0], k.L[1], k.L[2], k.L[3]})},
                {"r", tp(QYNET_NEURON, k.in, {k.R[0], k.R[1], k.R[2], k.R[3]})}},
          Named{{"y", tp(QYNET_NEURON, k.out, {1, 1, 1, 1})}});
      auto obj = QycompilerLayerRegistry::createlayer(TPUInfo::current().get_qytpu_arch(),
                                                      QYNET_BATCH_MATMUL);
      obj->setParam(&net);
      const int* shapes[2] = {k.L.data(), k.R.data()};
      EXPECT_EQ(obj->get_local_buffer_size(layer->id, shapes), k.expect) << k.what << " " << k.chip;
    });
  }

  // Global scratch of the recurrent classes: batch x hidden x 5 words, plus
  // both directions' outputs of an inner layer of a deep bidirectional net.
  const struct {
    // Batch 4, hidden size 32 and 5 words of 4 bytes give 4 x 32 x 20 = 2560. An inner layer with
    // two directions adds 10 x 4 x 64 x 4 = 10240 for its output. That needs both two directions
    // and more than one layer, so the third row, with a single layer, stays at 2560.
    layer_type type;
    bool bidirectional, batch_first;
    int layers;
    std::vector<int> x;
    uint64_t expect;
  } rec[] = {{QYNET_GRU, false, false, 2, {10, 4, 16}, 2560},
             {QYNET_GRU, true, false, 2, {10, 4, 16}, 2560 + 10240},
             {QYNET_GRU, true, false, 1, {10, 4, 16}, 2560},
             {QYNET_PYTORCH_LSTM, true, true, 3, {4, 10, 16}, 2560 + 10240},
             {QYNET_PYTORCH_LSTM, false, true, 1, {6, 10, 16}, 6 * 32 * 20}};
  // The info struct is filled with 7 and true beforehand, so that the expected 0 and false can
  // only come from the call itself. With batch_first the batch is read from the first axis, which
  // is how the last row arrives at 6 x 32 x 20.
  for (const auto& k : rec) {
    QY_IN_CHILD(false, {
      new TPUInfo("QY7104X");
      NetGraph net;
      net.clear();
      layer_param lp(k.type);
      lp.layer_param_u.pytorch_lstm_param.bidirection = k.bidirectional;
      lp.layer_param_u.pytorch_lstm_param.batch_first = k.batch_first;
      lp.layer_param_u.pytorch_lstm_param.num_layers = k.layers;
      GraphNode* layer = net.get_basic_graph()->add_layer(
          lp,
          Named{{"x", tp(QYNET_NEURON, DTYPE_FP32, {k.x[0], k.x[1], k.x[2]})},
                {"h", tp(QYNET_NEURON, DTYPE_FP32, {k.layers, 4, 32})}},
          Named{{"y", tp(QYNET_NEURON, DTYPE_FP32, {1, 1, 1})}});
      auto obj = QycompilerLayerRegistry::createlayer(TPUInfo::current().get_qytpu_arch(), k.type);
      obj->setParam(&net);
      qycompiler_layer::intermedia_buf_info_st info;
      info.size2 = 7;
      info.use_arm_reserved = true;
      obj->get_global_buffer_size(layer->id, info);
      EXPECT_EQ(info.size, k.expect) << k.type << " layers " << k.layers;
      EXPECT_EQ(info.size2, 0u);
      EXPECT_FALSE(info.use_arm_reserved);
      EXPECT_TRUE(obj->if_set_to_global_layer(layer->id));
      EXPECT_FALSE(obj->has_local_layer(layer->id));
    });
  }
}

// Two questions: whether a matmul has to run globally, and along which axes a group may cut it.
TEST(QY7104XClassRules, MatmulGroupingAndSplitRules) {
  // INT8 with three axes can be grouped, and so can four axes if h is the batch. What takes it out
  // of a group is a float type, a dynamic net, four axes without that flag, or a right operand
  // whose rank does not go with it.
  const struct {
    DATA_TYPE_T dtype;
    int dims0, dims1;
    bool h_batch, dynamic, global;
  } cases[] = {
      {DTYPE_FP32, 3, 3, false, false, true},  {DTYPE_INT8, 3, 3, false, false, false},
      {DTYPE_INT8, 3, 3, false, true, true},   {DTYPE_INT8, 4, 4, false, false, true},
      {DTYPE_INT8, 4, 4, true, false, false},  {DTYPE_INT8, 4, 3, true, false, true},
      {DTYPE_FP16, 3, 2, false, false, true},
  };
  // Axis 0 may be cut in every row and axes 1 and 3 in none. Axis 2 may be cut only when it is the
  // batch, which needs four axes and the flag together. The local form is reported for static nets
  // only, even for a layer that is then sent to the global path.
  for (const auto& k : cases) {
    QY_IN_CHILD(false, {
      new TPUInfo("QY7104X");
      NetGraph net;
      net.clear();
      net.set_dynamic(k.dynamic);
      layer_param lp(QYNET_BATCH_MATMUL);
      lp.layer_param_u.batch_matmul_param.hdim_is_batch = k.h_batch;
      // An 8-bit layer's left zero point is the constant 0 (the kernels take
      // no other).
      lp.layer_param_u.batch_matmul_param.L_zp_is_const = 1;
      auto shape = [](int dims) {
        tensor_param t = tp(QYNET_NEURON, DTYPE_INT8, {2, 4, 8, 8});
        // All tensors are built with four axes and cut to the rank of the row, so 3 leaves 2 x 4 x
        // 8. The data type is set afterwards on both operands, and the output keeps INT8.
        t.dims = dims;
        return t;
      };
      tensor_param l = shape(k.dims0), r = shape(k.dims1);
      l.data_type = r.data_type = k.dtype;
      GraphNode* layer = net.get_basic_graph()->add_layer(lp, Named{{"l", l}, {"r", r}},
                                                          Named{{"y", shape(k.dims0)}});
      auto obj = QycompilerLayerRegistry::createlayer(TPUInfo::current().get_qytpu_arch(),
                                                      QYNET_BATCH_MATMUL);
      obj->setParam(&net);
      EXPECT_EQ(obj->if_set_to_global_layer(layer->id), k.global)
          << k.dtype << " " << k.dims0 << "/" << k.dims1 << " h " << k.h_batch;
      EXPECT_EQ(obj->has_local_layer(layer->id), !k.dynamic);
      EXPECT_TRUE(obj->allow_data_split(layer->id, 0));
      EXPECT_FALSE(obj->allow_data_split(layer->id, 1));
      EXPECT_EQ(obj->allow_data_split(layer->id, 2), k.dims0 == 4 && k.h_batch);
      EXPECT_FALSE(obj->allow_data_split(layer->id, 3));
    });
  }
}


// ---- deconvolution and 3-D convolutions

template <typename Record, typename Fill>
std::vector<uint8_t> filled(Fill&& fill) {
  Record r;
  // The padding bytes between fields are zeroed as well. The records are compared byte by byte,
  // and padding left undefined would make equal records differ. The cast to void* tells the
  // compiler that overwriting the object as raw memory is meant.
  std::memset(static_cast<void*>(&r), 0, sizeof(r));
  fill(r);
  const uint8_t* b = reinterpret_cast<const uint8_t*>(&r);
  return std::vector<uint8_t>(b, b + sizeof(r));
}

// The static-only convolution classes reach their entries with their record
// sizes, and hand the record fillers the slice the generic layer clipped:
// the held input rows start one above the tensor and end one below.
TEST_F(QY7104XClasses, ConvolutionVariantsHandTheirSliceToTheRecords) {
  // The output of 11 follows from the parameters: (6 - 1) x 2 + 3 - 1 - 1. Sizes that did not
  // agree would make the pads worked out below meaningless.
  layer_param dc(QYNET_DECONV);
  deconv_layer_param& d = dc.layer_param_u.deconv_param;
  d.groups = 1;
  d.kh = d.kw = 3;
  d.dh = d.dw = 1;
  d.stride_h = d.stride_w = 2;
  d.pad_h = d.pad_h_after = d.pad_w = d.pad_w_after = 1;
  dc.imm_buffer_flag = 1;
  GraphNode* dc_l = add(dc,
                        Named{{"di", tp(QYNET_NEURON, DTYPE_FP32, {2, 8, 6, 6})},
                              {"dw", tp(QYNET_COEFF, DTYPE_FP32, {8, 4, 3, 3})}},
                        Named{{"do", tp(QYNET_NEURON, DTYPE_FP32, {2, 4, 11, 11})}});
  layer_param c3(QYNET_CONV3D);
  conv3d_layer_param& c = c3.layer_param_u.conv3d_param;
  c.groups = 1;
  c.kt = c.kh = c.kw = 3;
  c.dt = c.dh = c.dw = 1;
  c.stride_t = c.stride_h = c.stride_w = 1;
  // The depth pads differ, 2 in front and 1 behind, which gives 5 + 3 - 3 + 1 = 6 output depths.
  // They must reach the local record as 2 and 1, since the depth is not split.
  c.pad_t = 2;
  c.pad_t_after = 1;
  c.pad_h = c.pad_h_after = c.pad_w = c.pad_w_after = 1;
  GraphNode* c3_l = add(c3,
                        Named{{"ci", tp(QYNET_NEURON, DTYPE_FP32, {1, 4, 5, 8, 8})},
                              {"cw", tp(QYNET_COEFF, DTYPE_FP32, {8, 4, 3, 3, 3})}},
                        Named{{"co", tp(QYNET_NEURON, DTYPE_FP32, {1, 8, 6, 8, 8})}});
  layer_param d3(QYNET_DECONV3D);
  deconv3d_layer_param& e = d3.layer_param_u.deconv3d_param;
  e.groups = 1;
  // Window and stride are both 2 with no pads, so each input position makes two outputs of its
  // own: 3 depths become 6 and 8 rows become 16.
  e.kt = e.kh = e.kw = 2;
  e.dt = e.dh = e.dw = 1;
  e.stride_t = e.stride_h = e.stride_w = 2;
  GraphNode* d3_l = add(d3,
                        Named{{"ei", tp(QYNET_NEURON, DTYPE_INT8, {1, 4, 3, 8, 8})},
                              {"ew", tp(QYNET_COEFF, DTYPE_INT8, {4, 4, 2, 2, 2})}},
                        Named{{"eo", tp(QYNET_NEURON, DTYPE_INT8, {1, 4, 6, 16, 16})}});
  // Nine different offsets, so that a record with the input, weight or output of another tensor
  // cannot match by chance.
  lmem("di", 0x100);
  lmem("dw", 0x200);
  lmem("do", 0x300);
  lmem("ci", 0x400);
  lmem("cw", 0x500);
  lmem("co", 0x600);
  lmem("ei", 0x700);
  lmem("ew", 0x800);
  lmem("eo", 0x900);
  // Only the deconvolution gets a work buffer. The other two expect 0 in the slice's buffer field.
  ts.get_lmem_buffer()[mem_buffer_key{1, dc_l->id, 1}] = mem_buffer_value{1, 0xa00, 64};
  // The input slice of the deconvolution starts at row -1 and is 8 long, so it goes one row beyond
  // the 6-row tensor at each end; the class has to pass on the clipped 6 rows. The convolution
  // below has the same overhang on 8 rows. The third layer holds rows 2 to 5 only, inside the
  // tensor, for output rows 4 to 11.
  net->set_tensor_slice(id("di"), 0, 2, 0, 1, -1, 8, 0, 6);
  net->set_tensor_slice(id("do"), 0, 2, 0, 1, 0, 11, 0, 11);
  net->set_tensor_slice(id("ci"), 0, 1, 0, 5, -1, 10, 0, 8);
  net->set_tensor_slice(id("co"), 0, 1, 0, 6, 0, 8, 0, 8);
  net->set_tensor_slice(id("ei"), 0, 1, 0, 3, 2, 4, 0, 8);
  net->set_tensor_slice(id("eo"), 0, 1, 0, 6, 4, 8, 0, 16);

  QY_IN_CHILD(false, {
    bind_entries();
    struct variant {
      GraphNode* layer;
      const char* entry;
      // Record sizes in bytes. They are fixed as numbers, so a field added to or removed from a
      // record shows here even though the filler used for comparison changes along with it.
      size_t global_size, local_size;
      group_type_t group;
    };
    for (const variant& v : {variant{dc_l, "deconv", 176, 144, GROUP_NORMAL},
                             variant{c3_l, "conv3d", 184, 160, GROUP_3D},
                             variant{d3_l, "deconv3d", 200, 164, GROUP_3D}}) {
      SCOPED_TRACE(v.entry);
      auto obj = object_for(v.layer);
      EXPECT_EQ(run_global(*obj, v.layer).size(), v.global_size);
      EXPECT_EQ(last_entry(), std::string("backend_api_") + v.entry + "_global");
      // Bound directly and not with bind_local, because that helper binds for GROUP_NORMAL and the
      // 3-D layers need GROUP_3D.
      obj->local_layer_setParam(&bdc, &gdma, v.layer->id, &ts, 1, false, true, true, ht, hb, wl,
                                wr, v.group);
      g_calls.clear();
      obj->local_layer_proc();
      ASSERT_EQ(g_calls.size(), 1u);
      EXPECT_EQ(last_entry(), std::string("backend_api_") + v.entry + "_local");
      ASSERT_EQ(g_calls.back().record.size(), v.local_size);
      // The same record filled from the slice computed here by hand.
      qy7104x_conv_slice slice;
      // Both sides are made by the same filler, so what is tested is the slice the class handed to
      // it, not the order of fields in the record. The slice is therefore written out by hand for
      // each layer: addresses, clipped shape, pads.
      std::vector<uint8_t> want;
      if (v.layer == dc_l) {
        // Equivalent-convolution pads: the first and the last output rows
        // and columns take K - 1 - pad = 1 each.
        slice = qy7104x_conv_slice{0x100, 0x200, 0xa00, {2, 8, 6, 6, 0}, {1, 1, 1, 1, 0, 0}};
        want = filled<deconv_local_param_t>(
            [&](deconv_local_param_t& p) { qy7104x_deconv_local_assign(*obj, slice, p); });
      } else if (v.layer == c3_l) {
        // d, n, c, h, w; depth not split keeps the layer's pads 2 and 1
        slice = qy7104x_conv_slice{0x400, 0x500, 0, {5, 1, 4, 8, 8}, {2, 1, 1, 1, 0, 0}};
        want = filled<conv3d_local_param_t>(
            [&](conv3d_local_param_t& p) { qy7104x_conv3d_local_assign(*obj, slice, p); });
      } else {
        // Depth whole: K - 1 - pad = 1 on both sides; h rows 2..5 for output
        // rows 4..11: lead 1 + 2 * 2 - 4 = 1, trail 8 - (2 * 3 + 1 + 1 - 1) = 1;
        // w held from 0 (no lead), trail 16 - (2 * 7 + 1 - 1) = 2.
        slice = qy7104x_conv_slice{0x700, 0x800, 0, {3, 1, 4, 4, 8}, {1, 1, 1, 1, 0, 2}};
        want = filled<deconv3d_local_param_t>(
            [&](deconv3d_local_param_t& p) { qy7104x_deconv3d_local_assign(*obj, slice, p); });
      }
      // The size was asserted before, so a difference reported here lies in the contents.
      EXPECT_EQ(diff(g_calls.back().record, want), "");
    }
  });
}

enum conv_variant { kDeconv, kConv3d, kDeconv3d };

// One row for a deconvolution or a 3-D convolution. The depth comes last in shape, as in the
// pooling table, and only the rows of the 3-D kinds give it. depth_pad has a default because few
// rows use it.
struct conv_variant_case {
  const char* what;
  const char* chip;
  conv_variant kind;
  DATA_TYPE_T in, out;
  int groups, kt, ic, oc, stride;
  bool pad_const;
  std::vector<int> shape;  // {n, c, h, w(, d)}
  int expect;
  int depth_pad = 0;  // front and back depth padding of a 3-D convolution
};

// The layers need copy areas for groups, 32-bit areas for half precision summed over the depth,
// and planes of pad values for 8-bit data. The rows switch these on one at a time and then in
// combination.
TEST(QY7104XClassBuffers, ConvolutionVariantBuffersMatchTheHandComputedTable) {
  const DATA_TYPE_T F32 = DTYPE_FP32, F16 = DTYPE_FP16, I8 = DTYPE_INT8;
  // With 128 channels in 2 groups, each group fills the 64 lanes once, and 16 INT8 elements round
  // up to 64 bytes; 2 more bytes hold the pad pair, which gives 66. In FP16 with 4 groups of 128
  // channels a group needs two rows of 64 bytes, hence 128. A following area starts on a 64-byte
  // boundary, so 66 counts as 128 before the next 64 is added.
  const std::vector<conv_variant_case> cases = {
      {"1x1 single group", "QY7104X", kDeconv, F32, F32, 1, 1, 8, 8, 1, true, {1, 8, 4, 4}, 0},
      // ceil(64, 64) x (A(16, INT8) + 2)
      {"int8, 2 groups, inserted pad", "QY7104X", kDeconv, I8, I8, 2, 1, 128, 128, 1, false,
       {1, 128, 4, 4}, 66},
      {"fp32, 2 groups", "QY7104X", kDeconv, F32, F32, 2, 1, 128, 128, 1, true, {1, 128, 4, 4},
       64},
      {"fp16, 4 groups", "QY7104X", kDeconv, F16, F16, 4, 1, 512, 512, 1, true, {1, 512, 4, 4},
       128},
      {"int8 depthwise", "QY7104X", kDeconv, I8, I8, 32, 1, 32, 32, 1, false, {1, 32, 4, 4}, 0},
      // A(64, FP32) x 1 row x 4
      {"fp16 over depth", "QY7104X", kConv3d, F16, F16, 1, 3, 64, 64, 1, true, {1, 64, 8, 8, 4},
       256},
      {"fp16 to fp32", "QY7104X", kConv3d, F16, F32, 1, 3, 64, 64, 1, true, {1, 64, 8, 8, 4}, 0},
      // rows 2 (group 1 starts at lane 2): 512, plus A(64, FP16) x 1 x 2
      {"fp16, 2 groups", "QY7104X", kConv3d, F16, F16, 2, 3, 128, 128, 1, true,
       {1, 128, 8, 8, 4}, 640},
      {"int8, 2 groups", "QY7104X", kConv3d, I8, I8, 2, 3, 64, 64, 1, false, {1, 64, 8, 8, 4}, 66},
      // a plane of pad values for the depth padding: A(64, INT8) x 1 row
      {"int8, depth padding", "QY7104X", kConv3d, I8, I8, 1, 3, 64, 64, 1, true,
       {1, 64, 8, 8, 4}, 64, 1},
      // behind the copy areas on a 64-byte boundary: 128 + 64
      {"int8, 2 groups, depth padding", "QY7104X", kConv3d, I8, I8, 2, 3, 64, 64, 1, false,
       {1, 64, 8, 8, 4}, 192, 1},
      {"fp16, depth padding", "QY7104X", kConv3d, F16, F32, 1, 3, 64, 64, 1, true,
       {1, 64, 8, 8, 4}, 0, 1},
      {"fp16 over depth", "Corvid2", kConv3d, F16, F16, 1, 3, 64, 64, 1, true, {1, 64, 8, 8, 4},
       512},
      // hi = 3 x 2 + 1 + 1 + 1 = 9, oh = ow = 7: A(49, FP32) x 4
      {"fp16", "QY7104X", kDeconv3d, F16, F16, 1, 2, 64, 64, 2, true, {1, 64, 4, 4, 2}, 256},
      // the input copy A(16, INT8), then the plane of pad or insert values
      // that depth taps outside the input convolve: 64 + 64
      {"int8, 2 groups", "QY7104X", kDeconv3d, I8, I8, 2, 2, 64, 64, 2, true, {1, 64, 4, 4, 2},
       128},
      // one group: the kernel still keeps the plane behind the copy area;
      // per-channel pad pairs (2) and the border planes' (pad, pad) pairs
      // (2) each move it to the next 64-byte boundary: 64 + 64 + 64 + 64
      {"int8, one group", "QY7104X", kDeconv3d, I8, I8, 1, 2, 64, 64, 2, true, {1, 64, 4, 4, 2},
       128},
      {"int8, one group, pad pairs", "QY7104X", kDeconv3d, I8, I8, 1, 2, 64, 64, 2, false,
       {1, 64, 4, 4, 2}, 256},
  };
  // The chip, the graph and the class are made anew for each row, as in the other buffer tables,
  // since the sizes depend on the current chip.
  for (const conv_variant_case& k : cases) {
    QY_IN_CHILD(false, {
      new TPUInfo(k.chip);
      NetGraph net;
      net.clear();
      const std::vector<int>& s = k.shape;
      layer_param lp(k.kind == kDeconv ? QYNET_DECONV
                                       : (k.kind == kConv3d ? QYNET_CONV3D : QYNET_DECONV3D));
      tensor_param in = tp(QYNET_NEURON, k.in, {s[0], k.ic, s[2], s[3]});
      tensor_param out = tp(QYNET_NEURON, k.out, {s[0], k.oc, s[2], s[3]});
      if (k.kind == kDeconv) {
        // Only the number of groups and the padding flag are set for the 2-D deconvolution; its
        // rows depend on the group copies alone and leave the other fields at their defaults.
        deconv_layer_param& d = lp.layer_param_u.deconv_param;
        d.groups = k.groups;
        d.pad_insert_is_const = k.pad_const;
      } else {
        in = tp(QYNET_NEURON, k.in, {s[0], k.ic, s[4], s[2], s[3]});
        out = tp(QYNET_NEURON, k.out, {s[0], k.oc, s[4], s[2], s[3]});
        // A generic lambda, because the two 3-D layers have separate parameter structs that share
        // these field names. What they do not share, the flag for constant pad values, is set
        // after the call under its own name in each branch.
        auto set = [&](auto& c) {
          c.groups = k.groups;
          c.kt = k.kt;
          c.kh = c.kw = 3;
          c.dt = c.dh = c.dw = 1;
          c.stride_t = 1;
          c.stride_h = c.stride_w = k.stride;
          if (k.kind == kConv3d) c.pad_h = c.pad_h_after = c.pad_w = c.pad_w_after = 1;
          // Given to the convolution only. Equal pads in front and behind are enough for the
          // table, which asks whether a plane of pad values is needed at all.
          if (k.kind == kConv3d) c.pad_t = c.pad_t_after = k.depth_pad;
        };
        if (k.kind == kConv3d) {
          set(lp.layer_param_u.conv3d_param);
          lp.layer_param_u.conv3d_param.pad_is_const = k.pad_const;
        } else {
          set(lp.layer_param_u.deconv3d_param);
          lp.layer_param_u.deconv3d_param.pad_insert_is_const = k.pad_const;
        }
      }
      GraphNode* layer = net.get_basic_graph()->add_layer(lp, Named{{"x", in}}, Named{{"y", out}});
      auto obj = QycompilerLayerRegistry::createlayer(TPUInfo::current().get_qytpu_arch(),
                                                      layer->param.layer_type);
      obj->setParam(&net);
      const int* shapes[1] = {s.data()};
      EXPECT_EQ(obj->get_local_buffer_size(layer->id, shapes), k.expect) << k.what << " " << k.chip;
    });
  }
}

// The deconvolution and the 3-D convolution can be grouped with the types given here, while the
// 3-D deconvolution is grouped with 8-bit data and runs globally in FP16 and FP32. All of them
// report a local form and take over a ReLU, whichever way the first question goes.
TEST(QY7104XClassRules, ConvolutionVariantGroupingAndTypeRules) {
  QY_IN_CHILD(false, {
    new TPUInfo("QY7104X");
    NetGraph net;
    net.clear();
    const struct {
      layer_type type;
      DATA_TYPE_T dtype;
      bool global;
    } rules[] = {{QYNET_DECONV, DTYPE_FP32, false},   {QYNET_CONV3D, DTYPE_FP16, false},
                 {QYNET_DECONV3D, DTYPE_FP16, true},  {QYNET_DECONV3D, DTYPE_FP32, true},
                 {QYNET_DECONV3D, DTYPE_INT8, false}, {QYNET_DECONV3D, DTYPE_UINT8, false}};
    int n = 0;
    for (const auto& r : rules) {
      // The layers of all rows share one graph, so the row number is part of each tensor name and
      // is used again below to read the types back.
      const std::string s = std::to_string(n++);
      layer_param lp(r.type);
      // A real layer's depth dilation is 1 (a larger one runs global).
      if (r.type == QYNET_CONV3D) lp.layer_param_u.conv3d_param.dt = 1;
      if (r.type == QYNET_DECONV3D) lp.layer_param_u.deconv3d_param.dt = 1;
      // The third input is the bias (an 8-bit layer reading zero points or
      // pad values from tensors runs global).
      if (r.type == QYNET_DECONV3D) lp.layer_param_u.deconv3d_param.have_bias = 1;
      // The bias is FP32 in every row, also beside 8-bit data, so that the last check can tell
      // whether a change of type touched it.
      GraphNode* l = net.get_basic_graph()->add_layer(
          lp,
          Named{{"x" + s, tp(QYNET_NEURON, r.dtype, {1, 4, 2, 4, 4})},
                {"w" + s, tp(QYNET_COEFF, r.dtype, {4, 4, 1, 1, 1})},
                {"b" + s, tp(QYNET_COEFF, DTYPE_FP32, {1, 4, 1, 1, 1})}},
          Named{{"y" + s, tp(QYNET_NEURON, r.dtype, {1, 4, 2, 4, 4})}});
      auto obj = QycompilerLayerRegistry::createlayer(TPUInfo::current().get_qytpu_arch(), r.type);
      obj->setParam(&net);
      // The type and the number format are printed with a failure, because several rows use the
      // same layer type and differ only in the data type.
      EXPECT_EQ(obj->if_set_to_global_layer(l->id), r.global) << r.type << " " << r.dtype;
      EXPECT_TRUE(obj->has_local_layer(l->id));
      EXPECT_TRUE(obj->can_merge_relu(l->id, 0));
      // Half precision retypes data, weights and output; the bias keeps its type.
      EXPECT_FALSE(obj->assign_dtype(l, DTYPE_FP32, {}));
      EXPECT_EQ(net.get_tensor_data_type(net.get_tensor_id_by_name("x" + s)), r.dtype);
      EXPECT_TRUE(obj->assign_dtype(l, DTYPE_BFP16, {}));
      // The types are read back from the graph and not taken from the answer true. The list leaves
      // out the bias, whose type is checked on its own after the loop and has to be FP32 still.
      for (const std::string t : {"x", "w", "y"}) {
        EXPECT_EQ(net.get_tensor_data_type(net.get_tensor_id_by_name(t + s)), DTYPE_BFP16) << t;
      }
      EXPECT_EQ(net.get_tensor_data_type(net.get_tensor_id_by_name("b" + s)), DTYPE_FP32);
    }
  });
}

}  // namespace
}  // namespace qytest
