// The per-chip rule chains of layer deployment: chain order, the rewrites
// of chip layers, CPU layers taken back onto the chip (records against
// struct.pack fixtures), the 8-bit activation tables against numpy, and the
// detection fusions.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "deploy_test_fixture.h"
#include "graph/qycompiler_cpu_const.h"
#include "graph_pass_fixture.h"
#include "optimizer/deploy/graph_deploy.h"
#include "qycompiler_utils.h"
#include "qycpu_params.h"
#include "test_util.h"

namespace qytest {
namespace {

// Keeps the order of the input slots, so a comparison with the result checks which tensor sits in
// which slot and not just which tensors are present. A tensor used twice is listed twice.
std::vector<std::string> names_of_ins(const GraphNode* l) {
  std::vector<std::string> names;
  for (const GraphEdge* t : l->ins) names.push_back(t->get_name());
  return names;
}

// Builds small graphs by tensor name, deploys them and looks at the same nodes afterwards. A
// tensor that add_layer names for the first time exists from then on, which is why tests set
// T(name)->param after the layer is made. Tests that never call use_chip or reset run on the chip
// the base fixture selects, and several QY7104X tests below depend on that.
class DeployRulesTest : public DeployPassTest {
 public:
  // Runs the fixture's own hooks by hand so that one test body can go through several chips or
  // cases, each on a fresh graph. Tearing down before setting up keeps the two calls paired with
  // the ones gtest makes around the test. Fetch node and tensor pointers again after this call.
  void reset(const char* chip) {
    TearDown();
    SetUp();
    use_chip(chip);
  }
  GraphEdge* add(const std::string& name, TENSOR_TYPE_T type, DATA_TYPE_T dtype,
                 std::initializer_list<int> shape) {
    return g->add_tensor(name, tp(type, dtype, shape));
  }
  // Adds a host layer whose parameter record is the given bytes. The layer is created first, since
  // the op type and the record are both written into its parameters.
  GraphNode* cpu(CPU_LAYER_TYPE_T op, const std::vector<uint8_t>& blob,
                 std::vector<std::string> ins, std::vector<std::string> outs) {
    GraphNode* l = add_layer(QYNET_CPU, ins, outs);
    l->param.layer_param_u.cpu_param.op_type = op;
    // data() of an empty vector may or may not be null, so an empty record is passed explicitly as
    // null with size 0.
    l->set_cpu_param(blob.empty() ? nullptr : blob.data(), static_cast<int>(blob.size()));
    return l;
  }
  // is() yields 0 or 1 for each layer, so the sum is the number of layers of that type.
  int count(layer_type type) const {
    int n = 0;
    for (const auto& kv : g->get_layers()) n += kv.second->is(type);
    return n;
  }
  // Reads the record through cpu_param, one view of the parameter storage that all layer kinds
  // share. Call it on a layer known to be a host layer: after a conversion the same bytes hold the
  // chip record, and the pointer and size read here would mean nothing. A null record of size 0
  // gives an empty vector.
  std::vector<uint8_t> blob(const GraphNode* l) const {
    const cpu_layer_param& cp = l->param.layer_param_u.cpu_param;
    const uint8_t* p = static_cast<const uint8_t*>(cp.param);
    return std::vector<uint8_t>(p, p + cp.param_size);
  }
};

// Fixture bytes written by Python's struct.pack: the records' layout comes
// from the host library's description, not from our headers.
std::map<std::string, std::vector<uint8_t>> packed_records() {
  // The script runs once per process and later calls return a copy of the filled map. A failed run
  // leaves the map empty, so the next caller tries again.
  static std::map<std::string, std::vector<uint8_t>> records;
  if (!records.empty()) return records;
  const std::string dir = make_temp_dir();
  // The '<' in each format means little-endian with no automatic padding, so gaps between fields
  // are spelled out with x. For example '<iiBBxx' is 4 + 4 + 1 + 1 + 2 = 12 bytes. Field values
  // are mostly distinct within a record, so a test can tell when two fields are swapped.
  const char* script = R"(import struct
recs = {
  'gather': struct.pack('<i', 2),
  'nms': struct.pack('<ffi', 0.5, 0.25, 0),
  'topk_on': struct.pack('<iiBBxx', 500, -1, 1, 0),
  'topk_off': struct.pack('<iiBBxx', 5, 1, 0, 1),
  'ssd': struct.pack('<iBxxxifiiifiiBxxxfi', 21, 1, 0, 0.45, 400, 2, 200, 0.01, 0, 0, 1, 0.9, 0),
  'yolov3': struct.pack('<iiiffi18f3f9f', 3, 80, 3, 0.3, 0.5, 3, *[float(v) for v in range(10, 28)],
                        8.0, 16.0, 32.0, *[float(v) for v in range(9)]),
  'embbag': struct.pack('<iii', 7, 1, 0),
  'roi': struct.pack('<iifii', 7, 6, 0.0625, 2, 1),
  'ptroi': struct.pack('<iifiBxxx', 7, 6, 0.25, 0, 1),
  'grid': struct.pack('<iiBxxx', 1, 2, 1),
  'grid_bilinear': struct.pack('<iiBxxx', 0, 0, 0),
  'rpn': struct.pack('<iiiiffiii5f5f', 16, 8, 6000, 300, 0.7, 0.1, 16, 3, 3,
                     8.0, 16.0, 32.0, 0, 0, 0.5, 1.0, 2.0, 0, 0),
  'indexput': struct.pack('<ii', 1, 1),
  'indexput_mask': struct.pack('<ii', 0, 0),
  'wsg': struct.pack('<8i', 0, 0, 0, 0, 0, 0, 0, 0),
  'wsg_bad': struct.pack('<8i', 0, 3, 0, 0, 0, 0, 0, 0),
  'unary_ceil': struct.pack('<i', 3), 'unary_floor': struct.pack('<i', 4),
  'unary_round': struct.pack('<i', 5),
  'binary_mod_f32': struct.pack('<ii', 0, 0), 'binary_div_i32': struct.pack('<ii', 1, 6),
  'topk_chip': struct.pack('<iiBBxx', 7, 2, 1, 1), 'topk_chip_in1': struct.pack('<iiBBxx', 9, 1, 1, 0),
  'nms_chip': struct.pack('<ffi', 0.6, 0.2, 30), 'nms_chip_in2': struct.pack('<ffi', 0.6, 0.2, 12),
  'masked1': struct.pack('<B', 1),
}
for i, r in enumerate([(10, 13, 16, 30, 33, 23), (30, 61, 62, 45, 59, 119), (116, 90, 156, 198, 373, 326)]):
    recs['ybox%d' % i] = struct.pack('<100i', *(list(r) + [0] * 94)) + struct.pack(
        '<fiiiBBxxxxxxf', 0.01, 80, [32, 16, 8][i], 6, 0, 1, 1.05)
recs['mcnms'] = struct.pack('<ffiifiBxxx', 0.01, 0.45, 1000, 100, 1.0, -1, 1)
for k, v in recs.items():
    open(k + '.bin', 'wb').write(v)
open('names.txt', 'w').write('\n'.join(recs))
)";
  // An empty result is the failure signal: REQUIRE_RECORDS turns it into a failed test, not a
  // skipped one.
  if (run_python(dir, script) != 0) return records;
  std::ifstream names(dir + "/names.txt");
  // names.txt has no newline after its last name; getline still delivers that name before it
  // reports the end.
  for (std::string n; std::getline(names, n);)
    records[n] = read_binary<uint8_t>(dir + "/" + n + ".bin");
  return records;
}

// This has to be a macro: GTEST_SKIP and ASSERT_FALSE return from the function they stand in,
// which must be the test body. It also declares recs in the caller's scope, so it can stand once
// per scope and not as the body of an if.
#define REQUIRE_RECORDS()                                          \
  if (!python_has_numpy()) GTEST_SKIP() << "python not available"; \
  const auto recs = packed_records();                              \
  ASSERT_FALSE(recs.empty())

// ---- the chains, as data

std::vector<std::string> chain_names(int arch) {
  std::vector<std::string> names;
  for (const deploy_rule_t& r : deploy_rule_chain(arch)) names.push_back(r.what);
  return names;
}

// Compares each chain as a whole, so adding, removing or moving a row fails here. The order is
// part of the contract because the first matching row decides what happens to a layer; when a
// chain changes on purpose, this list has to change with it.
TEST(DeployChains, FirstMatchOrderPerChip) {
  const std::vector<std::string> qy7104x = {"CPU op kept on the host",
                                            "CPU GATHER",
                                            "CPU EMBEDDING_BAG",
                                            "QYNET_ACTIVE",
                                            "QYNET_INT32_REQUANT",
                                            "QYNET_BATCH_MATMUL",
                                            "CPU SSD_DETECT_OUT",
                                            "QYNET_LUT",
                                            "CPU TENSORFLOW_GATHERND",
                                            "CPU ROIALIGN",
                                            "CPU PYTORCH_ROI_ALIGN",
                                            "QYNET_BIASADD",
                                            "QYNET_CONV",
                                            // fixed-point 3-D convolutions as sums
                                            "QYNET_CONV3D",
                                            "QYNET_BROADCAST_BINARY",
                                            "QYNET_DEPTH2SPACE",
                                            "QYNET_POOL",
                                            "CPU PADDLE_YOLO_BOX",
                                            "CPU PADDLE_MULTICLASS_NMS",
                                            "CPU PADDLE_MATRIX_NMS",
                                            "CPU YOLOV3_DETECT_OUT",
                                            "CPU ONNX_NMS",
                                            "CPU GRID_SAMPLER",
                                            "QYNET_MASKED_SELECT",
                                            "QYNET_MULTI_MASKED_SELECT",
                                            "CPU RPN",
                                            "CPU INDEX_PUT",
                                            "QYNET_DEFORM_CONV"};
  EXPECT_EQ(chain_names(QY7104X), qy7104x);
  // Corvid2 has no list of its own: a change to the QY7104X chain that leaves it out fails here.
  EXPECT_EQ(chain_names(Corvid2), qy7104x);
  // This chain has rows for CPU TOPK, CPU NMS and CPU WHERE, which the QY7104X chain lacks. That
  // is why the QY7104X offload test expects a host top-k to stay on the host while the QY7104 test
  // expects it to move.
  EXPECT_EQ(chain_names(QY7104), (std::vector<std::string>{"CPU op kept on the host",
                                                           "CPU GATHER",
                                                           "CPU WHERE_SQUEEZE_GATHER",
                                                           "CPU NMS",
                                                           "CPU TOPK",
                                                           "CPU WHERE",
                                                           "QYNET_LUT",
                                                           "QYNET_ACTIVE",
                                                           "QYNET_BROADCAST_BINARY",
                                                           "QYNET_ELTWISE_BINARY",
                                                           "QYNET_CONV",
                                                           "QYNET_ARITH_SHIFT",
                                                           "QYNET_NMS",
                                                           "QYNET_DEFORM_CONV",
                                                           "QYNET_DECONV",
                                                           // asymmetric 3-D forms refused
                                                           "QYNET_CONV3D",
                                                           "QYNET_DECONV3D",
                                                           "CPU SSD_DETECT_OUT",
                                                           "QYNET_REDUCE_FULL",
                                                           "CPU PADDLE_YOLO_BOX",
                                                           "CPU PADDLE_MULTICLASS_NMS",
                                                           "CPU PADDLE_MATRIX_NMS",
                                                           "CPU YOLOV3_DETECT_OUT",
                                                           "CPU ONNX_NMS",
                                                           "QYNET_TEMPORAL_SHIFT"}));
  // These rows name chip layers alone. On this chip the rules lower work the chip cannot run, so
  // the tests for it go from a chip layer to a host record or to several simpler layers.
  EXPECT_EQ(
      chain_names(QY7102),
      (std::vector<std::string>{"QYNET_WHERE", "QYNET_MASKED_SELECT", "QYNET_ACTIVE",
                                "QYNET_BROADCAST_BINARY", "QYNET_ELTWISE_BINARY", "QYNET_TOPK",
                                "QYNET_NMS", "QYNET_UPSAMPLEMASK", "QYNET_ARG", "QYNET_CONV",
                                "QYNET_DECONV"}));
  EXPECT_TRUE(deploy_rule_chain(QY5180).empty());
  // Every row's kind agrees with its name.
  for (int arch : {QY7102, QY7104, QY7104X}) {
    // Rows of other match kinds are passed over, since names such as "CPU GATHER" are not layer
    // type names and could not equal one.
    for (const deploy_rule_t& r : deploy_rule_chain(arch)) {
      if (r.match == MATCH_LAYER) {
        EXPECT_EQ(std::string(r.what), get_layer_type_enum_name(static_cast<layer_type>(r.kind)));
      }
    }
  }
}

// ---- 8-bit activation tables against a float32 numpy model

struct TableCase {
  int code;
  DATA_TYPE_T in, out;
  // A stored byte times s_in is the real input, and the real result divided by s_out is the stored
  // output. With s_in = 0.05 and s_out = 1/127, input 20 means 1.0, tanh gives 0.7616, and the
  // output is 96.72, or 97 once rounded.
  float s_in, s_out;
  const char* np_expr;  // of the float32 array x
};

// The rows mix signed and unsigned bytes on both sides, so the table index and the clamp range are
// both exercised. The last row also saturates: input -128 means -32, its square is 1024, and 1024
// / 3 = 341 is clamped to 127 in the integer table.
const TableCase kTableCases[] = {
    {ACTIVE_TANH, DTYPE_INT8, DTYPE_INT8, 0.05f, 1.0f / 127, "np.tanh(x)"},
    {ACTIVE_SIGMOID, DTYPE_UINT8, DTYPE_INT8, 1.0f / 255, 1.0f / 127, "1 / (1 + np.exp(-x))"},
    {ACTIVE_SIGMOID, DTYPE_INT8, DTYPE_UINT8, 0.1f, 1.0f / 255, "1 / (1 + np.exp(-x))"},
    {ACTIVE_EXP, DTYPE_INT8, DTYPE_UINT8, 0.02f, 0.05f, "np.exp(x)"},
    {ACTIVE_RSQRT, DTYPE_UINT8, DTYPE_UINT8, 0.5f, 0.01f, "1 / np.sqrt(x)"},
    {ACTIVE_SQUARE, DTYPE_INT8, DTYPE_INT8, 0.25f, 3.0f, "x * x"},
};

TEST_F(DeployRulesTest, ActivationTablesMatchNumpy) {
  QY_REQUIRE_NUMPY();
  const std::string dir = make_temp_dir();
  std::ostringstream py;
  py << std::setprecision(9);  // the scales reach Python as the same float32
  py << "import numpy as np\nimport warnings\nwarnings.simplefilter('ignore')\n";
  for (size_t i = 0; i < std::size(kTableCases); ++i) {
    const TableCase& c = kTableCases[i];
    // The table is indexed by the raw byte, not by the signed value. For int8 input, entries 128
    // to 255 therefore belong to -128 to -1: entry 200 is the result for -56.
    py << "i = np.arange(256)\n"
       << "v = " << (c.in == DTYPE_INT8 ? "i.astype(np.uint8).view(np.int8)" : "i") << "\n"
       << "x = v.astype(np.float32) * np.float32(" << c.s_in << ")\n";
    // Input 0 has no finite reciprocal root, so the model evaluates entry 0 at one quantization
    // step. With s_in = 0.5 that is 1 / sqrt(0.5) = 1.414, divided by 0.01 gives 141.4, the same
    // as entry 1.
    if (c.code == ACTIVE_RSQRT) py << "x[0] = np.float32(" << c.s_in << ")\n";
    // Halves round away from zero, unlike np.round, which takes them to the even neighbour: 2.5
    // becomes 3 and -2.5 becomes -3. The final & 255 keeps the low byte, so -3 is stored as 253 in
    // the int32 entry and not as a negative number.
    py << "y = (" << c.np_expr << ").astype(np.float32) / np.float32(" << c.s_out << ")\n"
       << "y.astype(np.float32).tofile('f" << i << ".bin')\n"
       << "lo, hi = " << (c.out == DTYPE_INT8 ? "-128, 127" : "0, 255") << "\n"
       << "z = np.clip(y, lo, hi)\n"
       << "r = np.where(z > 0, np.floor(z + 0.5), np.ceil(z - 0.5)).astype(np.int64) & 255\n"
       << "r.astype(np.int32).tofile('i" << i << ".bin')\n";
  }
  ASSERT_EQ(run_python(dir, py.str()), 0);
  for (const char* chip : {"QY7104X", "QY7104"}) {
    const bool x_chip = std::string(chip) == "QY7104X";
    for (size_t i = 0; i < std::size(kTableCases); ++i) {
      const TableCase& c = kTableCases[i];
      SCOPED_TRACE(std::string(chip) + " case " + std::to_string(i));
      reset(chip);
      add("x", QYNET_NEURON, c.in, {1, 4});
      GraphNode* act = add_layer(QYNET_ACTIVE, {"x"}, {"y"});
      T("y")->param = tp(QYNET_NEURON, c.out, {1, 4});
      active_layer_param& ap = act->param.layer_param_u.active_param;
      ap.active_type = c.code;
      ap.input_scale_back2float = c.s_in;
      ap.output_scale_back2float = c.s_out;
      net->deploy_layers();
      // The activation node itself turns into the lookup layer, so act is still the right pointer,
      // and the table is appended as its second input.
      ASSERT_TRUE(act->is(QYNET_LUT));
      ASSERT_EQ(act->ins.size(), 2u);
      GraphEdge* table = act->ins[1];
      // The table's name is built from the input's name and the operation.
      // FloatActivationsKeepTheirLayer relies on the same pattern to show that no table was made.
      EXPECT_EQ(table->get_name(), "x@table" + get_active_op_string(c.code));
      EXPECT_TRUE(table->is(QYNET_COEFF));
      if (x_chip) {
        EXPECT_TRUE(table->is(DTYPE_FP32));
        EXPECT_EQ(table->param.dims, 4);
        EXPECT_EQ(std::vector<int>(table->param.shape, table->param.shape + 4),
                  (std::vector<int>{1, 1, 1, 256}));
        const std::vector<float> want = read_binary<float>(dir + "/f" + std::to_string(i) + ".bin");
        const std::vector<float> got = table->param.host_mem.to_vector<float>();
        ASSERT_EQ(got.size(), 256u);
        for (int k = 0; k < 256; ++k) {
          // The difference of two equal infinities is NaN, which no tolerance can bound, so
          // infinite entries are compared for equality.
          if (std::isinf(want[k])) {
            EXPECT_EQ(got[k], want[k]) << k;
          } else {
            // The tolerance is absolute plus relative, since numpy and the C++ math functions may
            // differ in the last bits of a float32. For an entry of 96.7 it allows about 0.0002,
            // far less than one output step.
            EXPECT_NEAR(got[k], want[k], 1e-6f + 2e-6f * std::fabs(want[k])) << k;
          }
        }
      } else {
        EXPECT_TRUE(table->is(DTYPE_INT32));
        EXPECT_EQ(table->param.dims, 1);
        EXPECT_EQ(table->param.shape[0], 256);
        // 256 entries of four bytes: each result byte takes a whole int32 and nothing is packed.
        // After rounding the values are integers, so the comparison below needs no tolerance.
        EXPECT_EQ(table->param.host_mem.mem_size(), 1024u);
        const std::vector<int32_t> want =
            read_binary<int32_t>(dir + "/i" + std::to_string(i) + ".bin");
        EXPECT_EQ(table->param.host_mem.to_vector<int32_t>(), want);
      }
    }
  }
}

// A lookup table needs an input with 256 possible values, so float input must not get one: besides
// the final layer type, each case checks that no tensor with the table's name exists. The one row
// that changes type is rebuilt from arithmetic layers, with the original node left as an
// element-wise one.
TEST_F(DeployRulesTest, FloatActivationsKeepTheirLayer) {
  struct Case {
    const char* chip;
    int code;
    layer_type after;
  };
  const Case cases[] = {
      {"QY7104X", ACTIVE_TANH, QYNET_ACTIVE},
      {"QY7104X", ACTIVE_MISH, QYNET_ACTIVE},           // no rewrite of float input here
      {"QY7104", ACTIVE_SWISH, QYNET_ACTIVE},           // stays on the QY7104
      {"QY7104", ACTIVE_MISH, QYNET_ACTIVE},            // stays on the QY7104
      {"QY7104", ACTIVE_HSWISH, QYNET_ELTWISE_BINARY},  // special deployment
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.chip) + " " + std::to_string(c.code));
    reset(c.chip);
    GraphNode* act = add_layer(QYNET_ACTIVE, {"x"}, {"y"});
    act->param.layer_param_u.active_param.active_type = c.code;
    act->param.layer_param_u.active_param.coeffs[0] = 3;
    act->param.layer_param_u.active_param.coeffs[1] = 6;
    act->param.layer_param_u.active_param.coeffs[2] = 6;
    act->shape_infer();
    net->deploy_layers();
    EXPECT_EQ(act->get_type(), c.after);
    EXPECT_EQ(T("x@table" + get_active_op_string(c.code)), nullptr);
  }
}

// ---- QY7104X chip-layer rewrites

TEST_F(DeployRulesTest, QY7104XRequantLutAndBiasRecords) {
  // Each requant layer has a coefficient of its own. The rewrite changes the tensor's type, so
  // with a shared tensor the layer that qualifies would hide whether the other two were left
  // alone. Only the per-channel layer in mode 2 is expected to change its tensor; mode 3 and the
  // layer without per-channel scales are not.
  add("m", QYNET_COEFF, DTYPE_INT32, {1, 8, 1, 1});
  add("m2", QYNET_COEFF, DTYPE_INT32, {1, 8, 1, 1});
  add("m3", QYNET_COEFF, DTYPE_INT32, {1, 8, 1, 1});
  GraphNode* rq = add_layer(QYNET_INT32_REQUANT, {"a", "m"}, {"r"});
  rq->param.layer_param_u.int32_requant_param.is_perchannel = 1;
  rq->param.layer_param_u.int32_requant_param.mode = 2;
  GraphNode* rq3 = add_layer(QYNET_INT32_REQUANT, {"a", "m2"}, {"r3"});
  rq3->param.layer_param_u.int32_requant_param.is_perchannel = 1;
  rq3->param.layer_param_u.int32_requant_param.mode = 3;
  GraphNode* rq0 = add_layer(QYNET_INT32_REQUANT, {"a", "m3"}, {"r0"});
  rq0->param.layer_param_u.int32_requant_param.mode = 0;

  add("t", QYNET_COEFF, DTYPE_FP32, {256});
  GraphNode* lut = add_layer(QYNET_LUT, {"b", "t"}, {"l"});

  add("bias", QYNET_COEFF, DTYPE_FP32, {1, 4, 1, 1});
  GraphNode* ba = add_layer(QYNET_BIASADD, {"c", "bias"}, {"o"});
  ba->param.layer_param_u.biasadd_param.in_rshift_num = 3;
  ba->param.layer_param_u.biasadd_param.bottom_coeff = 9;
  net->deploy_layers();

  EXPECT_TRUE(T("m")->is(QYNET_COEFF_ALIGN));
  EXPECT_TRUE(T("m2")->is(QYNET_COEFF));
  EXPECT_TRUE(T("m3")->is(QYNET_COEFF));
  EXPECT_EQ(lut->ins[1], T("t"));
  // The one-dimensional table of 256 entries is reshaped in place to four dimensions; the tensor
  // and its link to the layer stay the same.
  EXPECT_EQ(std::vector<int>(T("t")->param.shape, T("t")->param.shape + T("t")->param.dims),
            (std::vector<int>{1, 1, 1, 256}));
  ASSERT_TRUE(ba->is(QYNET_BROADCAST_BINARY));
  // The record is read as seven raw words because the position of each value matters, not just the
  // field names. The shift of 3 has to land in word 5 and the coefficient 9 in word 3.
  int32_t f[7];
  memcpy(f, &ba->param.layer_param_u, sizeof f);
  EXPECT_EQ(std::vector<int32_t>(f, f + 7), (std::vector<int32_t>{0, 0, 1, 9, 1, 3, 0}));
}

// Only identical shapes count as equal. {3, 8, 8} would broadcast to the same result as {1, 3, 8,
// 8}, but its number of dimensions differs, so that layer has to stay a broadcast.
TEST_F(DeployRulesTest, QY7104XBroadcastOfEqualShapesBecomesElementwise) {
  struct Case {
    std::initializer_list<int> b_shape;
    layer_type after;
  };
  const Case cases[] = {{{1, 3, 8, 8}, QYNET_ELTWISE_BINARY},
                        {{1, 3, 1, 1}, QYNET_BROADCAST_BINARY},
                        {{3, 8, 8}, QYNET_BROADCAST_BINARY}};
  for (const Case& c : cases) {
    reset("QY7104X");
    add("a", QYNET_NEURON, DTYPE_FP32, {1, 3, 8, 8});
    g->add_tensor("b", tp(QYNET_NEURON, DTYPE_FP32, c.b_shape));
    GraphNode* l = add_layer(QYNET_BROADCAST_BINARY, {"a", "b"}, {"o"});
    // The last four words are all different, so a word that moves or is dropped while the layer
    // changes type shows up in the comparison below.
    const int32_t before[7] = {BINARY_MUL, 1, 0, 11, 12, 13, 14};
    memcpy(&l->param.layer_param_u, before, sizeof before);
    net->deploy_layers();
    EXPECT_EQ(l->get_type(), c.after);
    int32_t f[7];
    memcpy(f, &l->param.layer_param_u, sizeof f);
    // The element-wise layer reads the same record: scales and shifts stay.
    EXPECT_EQ(std::vector<int32_t>(f, f + 7), std::vector<int32_t>(before, before + 7));
  }
  reset("QY7104X");
  // A wrong number of inputs ends the process. EXPECT_EXIT runs the deployment in a child process,
  // so the test itself goes on, and (.|\n)* in the pattern spans the lines between the two parts
  // of the message.
  add_layer(QYNET_BROADCAST_BINARY, {"a", "b", "c"}, {"o"});
  EXPECT_EXIT(
      net->deploy_layers(), ::testing::ExitedWithCode(255),
      "\\(layer->ins.size\\(\\)\\) == \\(2\\)(.|\n)*ASSERT info: layer->ins.size\\(\\)=3 vs "
      "2=2");
}

TEST_F(DeployRulesTest, QY7104XBatchMatmulSharesOneTransposeAndAlignsCoefficients) {
  // Both products transpose L from {2, 5, 3} to {2, 3, 5}. With R as {5, 4} the first result is
  // {2, 3, 4}, and the bias of 4 entries fits its last axis.
  add("L", QYNET_NEURON, DTYPE_FP32, {2, 5, 3});
  add("R", QYNET_COEFF, DTYPE_FP32, {5, 4});
  add("R2", QYNET_NEURON, DTYPE_FP32, {2, 5, 6});
  add("bias", QYNET_COEFF, DTYPE_FP32, {4});
  GraphNode* m1 = add_layer(QYNET_BATCH_MATMUL, {"L", "R", "bias"}, {"o1"});
  GraphNode* m2 = add_layer(QYNET_BATCH_MATMUL, {"L", "R2"}, {"o2"});
  for (GraphNode* m : {m1, m2}) {
    m->param.layer_param_u.batch_matmul_param.L_trans = 1;
    m->param.layer_param_u.batch_matmul_param.R_zp_is_const = 1;
  }
  m1->param.layer_param_u.batch_matmul_param.has_bias = 1;
  T("o1")->param = tp(QYNET_NEURON, DTYPE_FP32, {2, 3, 4});
  net->deploy_layers();
  GraphEdge* tr = T("L$deploy_trans");
  ASSERT_NE(tr, nullptr);
  // Both layers must point at the same transposed tensor, and the count below confirms that one
  // transpose serves them both.
  EXPECT_EQ(m1->ins[0], tr);
  EXPECT_EQ(m2->ins[0], tr);
  EXPECT_EQ(count(QYNET_TRANSPOSE), 1);
  const int32_t* order = tr->in->param.layer_param_u.transpose_param.order;
  EXPECT_EQ(std::vector<int>(order, order + 3), (std::vector<int>{0, 2, 1}));
  // The flag is cleared once the input arrives already transposed; if it stayed set, L would be
  // turned back and the shapes would no longer fit.
  EXPECT_EQ(m1->param.layer_param_u.batch_matmul_param.L_trans, 0);
  // Aligned coefficients get leading ones until they have as many dimensions as L: {5, 4} becomes
  // {1, 5, 4} and {4} becomes {1, 1, 4}. R2 is computed at run time and is left as it was.
  EXPECT_TRUE(T("R")->is(QYNET_COEFF_ALIGN));
  EXPECT_EQ(std::vector<int>(T("R")->param.shape, T("R")->param.shape + T("R")->param.dims),
            (std::vector<int>{1, 5, 4}));
  EXPECT_TRUE(T("bias")->is(QYNET_COEFF_ALIGN));
  EXPECT_EQ(
      std::vector<int>(T("bias")->param.shape, T("bias")->param.shape + T("bias")->param.dims),
      (std::vector<int>{1, 1, 4}));
  EXPECT_TRUE(T("R2")->is(QYNET_NEURON));
  EXPECT_EQ(check_links(*g), "");
}

// Float masks are routed through an inserted conversion layer, while integer masks of either width
// go in directly. Both layer types are covered because their mask sits in a different slot.
TEST_F(DeployRulesTest, QY7104XFloatMaskGetsAnIntegerConversion) {
  struct Case {
    layer_type type;
    DATA_TYPE_T mask_dtype;
    bool converted;
  };
  const Case cases[] = {{QYNET_MASKED_SELECT, DTYPE_FP16, true},
                        {QYNET_MASKED_SELECT, DTYPE_INT32, false},
                        {QYNET_MULTI_MASKED_SELECT, DTYPE_FP32, true},
                        {QYNET_MULTI_MASKED_SELECT, DTYPE_UINT8, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.mask_dtype));
    reset("QY7104X");
    add("mask", QYNET_NEURON, c.mask_dtype, {1, 4});
    GraphNode* l = c.type == QYNET_MASKED_SELECT ? add_layer(c.type, {"a", "mask"}, {"o"})
                                                 : add_layer(c.type, {"a", "b", "mask"}, {"o"});
    if (c.type == QYNET_MULTI_MASKED_SELECT)
      l->param.layer_param_u.multi_masked_select_param.multi_num = 2;
    // The mask is the last input: slot 1 for the single form and slot 2 for the form with two data
    // inputs. The index is taken before deployment so that the same slot is inspected afterwards.
    const size_t at = l->ins.size() - 1;
    net->deploy_layers();
    if (!c.converted) {
      // Checks the slot and the whole graph, so a conversion that was inserted but left
      // unconnected would fail too.
      EXPECT_EQ(l->ins[at], T("mask"));
      EXPECT_EQ(count(QYNET_DTYPE_CONVERT), 0);
      continue;
    }
    GraphEdge* wide = T("mask@out_int32");
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(l->ins[at], wide);
    EXPECT_TRUE(wide->is(DTYPE_INT32));
    ASSERT_NE(wide->in, nullptr);
    const dtype_convert_layer_param& d = wide->in->param.layer_param_u.dtype_convert_param;
    EXPECT_EQ(std::vector<int>({d.dtype_i, d.dtype_o, d.round_mode}),
              std::vector<int>({c.mask_dtype, DTYPE_INT32, 0}));
    EXPECT_EQ(wide->in->ins[0], T("mask"));
    EXPECT_EQ(check_links(*g), "");
  }
}

// ---- CPU layers back onto the chip

TEST_F(DeployRulesTest, QY7104XOffloadsCpuRecordsIntoChipRecords) {
  REQUIRE_RECORDS();
  add("x", QYNET_NEURON, DTYPE_FP32, {1, 8, 4, 4});
  GraphNode* gather = cpu(CPU_GATHER, recs.at("gather"), {"x", "idx"}, {"gathered"});
  T("gathered")->param = tp(QYNET_NEURON, DTYPE_FP32, {1, 8, 4, 4});
  GraphNode* ssd = cpu(CPU_SSD_DETECT_OUT, recs.at("ssd"), {"loc", "conf", "prior"}, {"det"});
  GraphNode* yolo = cpu(CPU_YOLOV3_DETECT_OUT, recs.at("yolov3"), {"h0", "h1", "h2"}, {"yd"});
  GraphNode* roi = cpu(CPU_ROIALIGN, recs.at("roi"), {"f", "rois"}, {"ro"});
  GraphNode* ptroi = cpu(CPU_PYTORCH_ROI_ALIGN, recs.at("ptroi"), {"f", "rois"}, {"pro"});
  GraphNode* grid = cpu(CPU_GRID_SAMPLER, recs.at("grid"), {"f", "grid"}, {"go"});
  // The chip samples only the nearest element: a bilinear sampler stays.
  GraphNode* grid_bl = cpu(CPU_GRID_SAMPLER, recs.at("grid_bilinear"), {"f", "grid"}, {"gbo"});
  GraphNode* rpn = cpu(CPU_RPN, recs.at("rpn"), {"s", "d", "info"}, {"rois_out", "scores"});
  GraphNode* put = cpu(CPU_INDEX_PUT, recs.at("indexput"), {"pf", "pi", "pv"}, {"po"});
  // Two positions into five rows of three values need a 2 x 3 block of values. This is the form
  // that converts; the variants below each break one of its conditions.
  T("pf")->param = tp(QYNET_NEURON, DTYPE_FP32, {5, 3});
  T("pi")->param = tp(QYNET_NEURON, DTYPE_INT32, {2});
  T("pv")->param = tp(QYNET_NEURON, DTYPE_FP32, {2, 3});
  // The chip writes float rows, one value row per position: a mask, integer
  // data or values that broadcast stay on the host (BART's masked fill of
  // token ids, `x[[1]] = y[:1] * 3`).
  GraphNode* put_mask = cpu(CPU_INDEX_PUT, recs.at("indexput_mask"), {"pf", "pm", "pv"}, {"pmo"});
  T("pm")->param = tp(QYNET_NEURON, DTYPE_FP32, {5, 3});
  GraphNode* put_int = cpu(CPU_INDEX_PUT, recs.at("indexput"), {"qf", "pi", "qv"}, {"pio"});
  T("qf")->param = tp(QYNET_NEURON, DTYPE_INT32, {5, 3});
  T("qv")->param = tp(QYNET_NEURON, DTYPE_INT32, {2, 3});
  GraphNode* put_bcast = cpu(CPU_INDEX_PUT, recs.at("indexput"), {"pf", "pi", "bv"}, {"pbo"});
  // One row of three values for two positions would have to be repeated, so this is the
  // broadcasting case.
  T("bv")->param = tp(QYNET_NEURON, DTYPE_FP32, {3});
  GraphNode* nd = cpu(CPU_TENSORFLOW_GATHERND, {}, {"f", "i"}, {"ndo"});
  GraphNode* emb = cpu(CPU_EMBEDDING_BAG, recs.at("embbag"), {"w", "ids", "offs"}, {"eo"});
  // QY7104-only kinds stay on the host here.
  GraphNode* topk = cpu(CPU_TOPK, recs.at("topk_on"), {"f"}, {"tk", "ti"});
  net->deploy_layers();

  ASSERT_TRUE(gather->is(QYNET_INDEX_SELECT));
  EXPECT_EQ(gather->param.layer_param_u.index_select_param.dim, 2);
  EXPECT_EQ(gather->param.layer_param_u.index_select_param.index_is_coeff, 0);
  // The node is no longer a host layer, and reading it through the old cpu_param view is
  // deliberate: the host record's pointer must be wiped, or its bits would remain in the storage
  // that the chip record now uses.
  EXPECT_EQ(gather->param.layer_param_u.cpu_param.param, nullptr);

  ASSERT_TRUE(ssd->is(QYNET_SSD_DETECT_OUT));
  const ssd_detect_out_layer_param& s = ssd->param.layer_param_u.ssd_detect_out_param;
  // The two records order their fields differently. The host record holds 400 before 200, which
  // are top_k and keep_top_k; keeping them different makes a swap visible here.
  EXPECT_EQ(std::vector<int>({s.num_classes, s.share_location, s.background_label_id, s.code_type,
                              s.variance_encoded_in_target, s.keep_top_k, s.top_k, s.onnx_mode}),
            std::vector<int>({21, 1, 0, 2, 1, 200, 400, 0}));
  EXPECT_EQ(s.confidence_threshold, 0.01f);
  EXPECT_EQ(s.nms_threshold, 0.45f);
  EXPECT_EQ(s.eta, 0.9f);

  ASSERT_TRUE(yolo->is(QYNET_YOLOV3_DETECT_OUT));
  const yolov3_detect_out_layer_param& y = yolo->param.layer_param_u.yolov3_detect_out_param;
  EXPECT_EQ(std::vector<int>({y.input_num, y.num_classes, y.num_boxes, y.mask_group_size,
                              y.keep_top_k, y.from_paddle}),
            std::vector<int>({3, 80, 3, 3, 200, 0}));  // the host layer's 200 rows
  EXPECT_EQ(y.confidence_threshold, 0.3f);
  EXPECT_EQ(y.nms_threshold, 0.5f);
  for (int i = 0; i < 18; ++i) EXPECT_EQ(y.bias[i], 10.0f + i);
  EXPECT_EQ(std::vector<float>(y.anchor_scale, y.anchor_scale + 3),
            (std::vector<float>{8, 16, 32}));
  for (int i = 0; i < 9; ++i) EXPECT_EQ(y.mask[i], static_cast<float>(i));

  ASSERT_TRUE(roi->is(QYNET_ROIALIGN));
  const roialign_layer_param& r = roi->param.layer_param_u.roialign_param;
  // Two host layers end up as the same chip layer and are told apart by the last two flags: this
  // one sets plat_sp and leaves align_corners 0, while the PyTorch one below does the opposite. It
  // also has no position-sensitive mode, so that field is 0.
  EXPECT_EQ(std::vector<int>({r.pooled_height, r.pooled_width, r.sampling_ratio,
                              r.position_sensitive, r.align_corners, r.plat_sp}),
            std::vector<int>({7, 6, 2, 1, 0, 1}));
  EXPECT_EQ(r.spatial_scale, 0.0625f);
  ASSERT_TRUE(ptroi->is(QYNET_ROIALIGN));
  const roialign_layer_param& pr = ptroi->param.layer_param_u.roialign_param;
  EXPECT_EQ(std::vector<int>({pr.pooled_height, pr.pooled_width, pr.sampling_ratio,
                              pr.position_sensitive, pr.align_corners, pr.plat_sp}),
            std::vector<int>({7, 6, 0, 0, 1, 0}));
  EXPECT_EQ(pr.spatial_scale, 0.25f);

  ASSERT_TRUE(grid->is(QYNET_GRID_SAMPLE));
  const grid_sample_layer_param& gs = grid->param.layer_param_u.grid_sample_param;
  // The host record {1, 2, 1} supplies interpolation mode, padding mode and corner alignment in
  // that order. A first word of 0 marks the bilinear sampler, which is refused.
  EXPECT_EQ(std::vector<int>({gs.align_corners, gs.interp_mode, gs.padding_mode}),
            std::vector<int>({1, 1, 2}));
  EXPECT_TRUE(grid_bl->is(CPU_GRID_SAMPLER));
  // A layer that stays must keep its record byte for byte, so a rule has to decide before it
  // changes anything.
  EXPECT_EQ(blob(grid_bl), recs.at("grid_bilinear"));

  ASSERT_TRUE(rpn->is(QYNET_RPN));
  const rpn_layer_param& rp = rpn->param.layer_param_u.rpn_param;
  // The trailing 1 is not part of the host record: it follows from the layer having a second
  // output for the scores. RpnWithOneOutputAndTooManyScales covers the value 0.
  EXPECT_EQ(std::vector<int>({rp.feat_stride_, rp.base_size_, rp.min_size_, rp.pre_nms_topN_,
                              rp.post_nms_topN_, rp.scales_num_, rp.ratios_num_,
                              rp.distribute_fpn_proposals_flag_, rp.score_out_flag_}),
            std::vector<int>({16, 16, 8, 6000, 300, 3, 3, 0, 1}));
  EXPECT_EQ(rp.nms_thresh_, 0.7f);
  EXPECT_EQ(rp.score_thresh_, 0.1f);
  EXPECT_EQ(std::vector<int>(rp.anchor_scales_, rp.anchor_scales_ + 5),
            (std::vector<int>{8, 16, 32, 0, 0}));
  EXPECT_EQ(std::vector<float>(rp.ratios_, rp.ratios_ + 5),
            (std::vector<float>{0.5f, 1.0f, 2.0f, 0, 0}));

  ASSERT_TRUE(put->is(QYNET_INDEX_PUT));
  EXPECT_EQ(put->param.layer_param_u.index_put_param.mode, 1);
  EXPECT_EQ(put->param.layer_param_u.index_put_param.accumulate, 1);
  EXPECT_TRUE(put_mask->is(QYNET_CPU));
  EXPECT_TRUE(put_int->is(QYNET_CPU));
  EXPECT_TRUE(put_bcast->is(QYNET_CPU));
  EXPECT_TRUE(nd->is(QYNET_GATHER_ND_TF));
  ASSERT_TRUE(emb->is(QYNET_EMBEDDING_BAG));
  EXPECT_EQ(std::vector<int>(emb->param.layer_param_u.embedding_bag_param.values,
                             emb->param.layer_param_u.embedding_bag_param.values + 3),
            (std::vector<int>{7, 1, 0}));
  EXPECT_TRUE(topk->is(CPU_TOPK));
  EXPECT_EQ(blob(topk), recs.at("topk_on"));
}

TEST_F(DeployRulesTest, RpnWithOneOutputAndTooManyScales) {
  REQUIRE_RECORDS();
  GraphNode* one = cpu(CPU_RPN, recs.at("rpn"), {"s", "d", "info"}, {"rois"});
  std::vector<uint8_t> six = recs.at("rpn");
  const int32_t scales = 6;
  // Byte 28 is the scale count: four ints, two floats and the base size come before it, seven
  // fields of four bytes. Writing 6 there goes one past what the chip record can hold.
  memcpy(six.data() + 28, &scales, 4);
  GraphNode* many = cpu(CPU_RPN, six, {"s", "d", "info"}, {"rois2"});
  net->deploy_layers();
  ASSERT_TRUE(one->is(QYNET_RPN));
  EXPECT_EQ(one->param.layer_param_u.rpn_param.score_out_flag_, 0);
  EXPECT_TRUE(many->is(CPU_RPN));  // the chip record holds five scales
}

// Runs each host layer just inside and just outside the QY7104's limits, on a new graph per case.
// Layers beyond a limit have to stay on the host with their record untouched, and are not treated
// as errors.
TEST_F(DeployRulesTest, QY7104OffloadLimits) {
  REQUIRE_RECORDS();
  struct Case {
    const char* what;
    CPU_LAYER_TYPE_T op;
    std::string rec;
    std::vector<int> in0;  // shape of input 0
    std::vector<int> out0;
    bool converted;
  };
  // Sizes are total element counts, not the length of one axis or the size of one batch. 3 x
  // 5592405 is 16777215, one below 2^24, and converts. 2 x 2048 x 4096 is exactly 2^24 and is
  // refused, although each batch is half of that. The output of a where has one row per element
  // and one column per input dimension, so {2, 3, 4} gives {24, 3}.
  const Case cases[] = {
      {"gather 500000", CPU_GATHER, "gather", {500000}, {500000}, true},
      {"gather 500001", CPU_GATHER, "gather", {500001}, {500001}, false},
      {"topk extent 20000 k 500", CPU_TOPK, "topk_on", {1, 20000}, {1, 500}, true},
      {"topk extent 1000 k 200", CPU_TOPK, "topk_on", {1, 1000}, {1, 200}, false},
      {"topk flag 0", CPU_TOPK, "topk_off", {1, 20000}, {1, 5}, false},
      {"nms 1025 boxes", CPU_NMS, "nms", {1025, 4}, {10}, false},
      {"nms 1024 boxes", CPU_NMS, "nms", {1024, 4}, {10}, true},
      {"where", CPU_WHERE, "", {2, 3, 4}, {24, 3}, true},
      // The chip's where finds the coordinates of fewer than 2^24 elements.
      {"where 2^24 - 1", CPU_WHERE, "", {3, 5592405}, {16777215, 2}, true},
      {"where 2^24", CPU_WHERE, "", {4096, 4096}, {16777216, 2}, false},
      {"where 2^24 + 1", CPU_WHERE, "", {16777217}, {16777217, 1}, false},
      {"where batch 2 of 2^23", CPU_WHERE, "", {2, 2048, 4096}, {16777216, 3}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset("QY7104");
    // tp takes a literal shape list, while the shapes here come from the table at run time. The
    // tensor is therefore made with a dummy shape, and its dimensions are then filled in by hand.
    tensor_param x = tp(QYNET_NEURON, DTYPE_FP32, {1});
    x.dims = static_cast<int>(c.in0.size());
    std::copy(c.in0.begin(), c.in0.end(), x.shape);
    g->add_tensor("x", x);
    // The second input repeats the first one's shape, which gives NMS as many scores as boxes, as
    // its check demands.
    tensor_param x1 = x;
    g->add_tensor("x1", x1);
    std::vector<uint8_t> bytes = c.rec.empty() ? std::vector<uint8_t>{} : recs.at(c.rec);
    // The op is tested first on purpose: the gather cases have one-dimensional shapes, so in0[1]
    // may be read only for top-k. The shared record is then patched in this copy, k at byte 0 and
    // the axis at byte 4.
    if (c.op == CPU_TOPK && c.in0[1] == 1000) {
      const int32_t k = 200, axis = 1;
      memcpy(bytes.data(), &k, 4);
      memcpy(bytes.data() + 4, &axis, 4);
    }
    GraphNode* l = cpu(c.op, bytes, {"x", "x1"}, {"o"});
    tensor_param o = x;
    o.dims = static_cast<int>(c.out0.size());
    std::copy(c.out0.begin(), c.out0.end(), o.shape);
    T("o")->param = o;
    net->deploy_layers();
    EXPECT_EQ(!l->is_cpu(), c.converted);
    if (!c.converted) {
      EXPECT_EQ(blob(l), bytes);
      continue;
    }
    if (c.op == CPU_TOPK) {
      const topk_layer_param& t = l->param.layer_param_u.topk_param;
      // The record's axis of -1 arrives as 1, counted from the end of a two-dimensional input.
      EXPECT_EQ(std::vector<int>({t.k, t.dim, t.descending}), std::vector<int>({500, 1, 0}));
    }
    if (c.op == CPU_NMS) {
      const nms_layer_param& n = l->param.layer_param_u.nms_param;
      EXPECT_EQ(n.iou_threshold, 0.5f);
      EXPECT_EQ(n.score_threshold, 0.25f);
      // The number of inputs comes from the layer's own links, not from the host record.
      EXPECT_EQ(n.input_num, 2);
    }
    if (c.op == CPU_WHERE) {
      EXPECT_EQ(l->param.layer_param_u.where_param.dims, static_cast<int>(c.in0.size()));
    }
  }
}

// Separates two outcomes: a malformed NMS stops deployment, while a gather the chip does not
// support is quietly left on the host.
TEST_F(DeployRulesTest, QY7104OffloadFatalChecks) {
  REQUIRE_RECORDS();
  use_chip("QY7104");
  add("boxes", QYNET_NEURON, DTYPE_FP32, {1024, 5});
  add("scores", QYNET_NEURON, DTYPE_FP32, {1024, 1});
  cpu(CPU_NMS, recs.at("nms"), {"boxes", "scores"}, {"o"});
  // Both conditions are printed in one message. The counts agree at 1024, so it is the five box
  // columns that fail the check.
  EXPECT_EXIT(net->deploy_layers(), ::testing::ExitedWithCode(255),
              "ASSERT info: in_tensor\\[0\\] channels:5 should be 4 and  in_tensors\\[0\\] "
              "nums:1024 should be equal to in_tensors\\[1\\] nums:1024");
  // The failing deployment ran in a child process, so the graph here still contains the bad NMS
  // layer. Without a reset the next deployment would end this process.
  reset("QY7104");
  // A gather along another axis than 0 stays on the host.
  GraphNode* other_axis = cpu(CPU_WHERE_SQUEEZE_GATHER, recs.at("wsg_bad"), {"a", "b", "c"}, {"o"});
  net->deploy_layers();
  EXPECT_TRUE(other_axis->is(CPU_WHERE_SQUEEZE_GATHER));
  reset("QY7104");
  GraphNode* ok = cpu(CPU_WHERE_SQUEEZE_GATHER, recs.at("wsg"), {"a", "b", "c"}, {"o"});
  net->deploy_layers();
  ASSERT_TRUE(ok->is(QYNET_WHERE_SQUEEZE_GATHER));
  const where_squeeze_gather_layer_param& w = ok->param.layer_param_u.where_squeeze_gather_param;
  EXPECT_EQ(w.bcast_from_begin, 1);
  EXPECT_EQ(w.input_num, 3);
}

// Settings come from the environment: each case runs in a child process.
TEST_F(DeployRulesTest, DisableOffloadingKeepsChosenKindsOnTheHost) {
  REQUIRE_RECORDS();
  struct Case {
    const char* chip;
    const char* value;
    bool gather_kept, ssd_kept;
  };
  // A list of numbers holds back the kinds it names: "9,17" keeps the gather and lets the SSD
  // layer convert, and "0" does the reverse. "all" and plain "a" keep both.
  const Case cases[] = {{"QY7104X", "9,17", true, false},
                        {"QY7104", "9,17", true, false},
                        {"QY7104X", "0", false, true},
                        {"QY7104", "all", true, true},
                        {"QY7104X", "a", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.chip) + " " + c.value);
    reset(c.chip);
    add("x", QYNET_NEURON, DTYPE_FP32, {1, 8});
    GraphNode* gather = cpu(CPU_GATHER, recs.at("gather"), {"x", "i"}, {"go"});
    T("go")->param = tp(QYNET_NEURON, DTYPE_FP32, {1, 8});
    GraphNode* ssd = cpu(CPU_SSD_DETECT_OUT, recs.at("ssd"), {"l", "c", "p"}, {"det"});
    // Setting the variable inside the child keeps it from leaking into the next case. An
    // expectation that failed in the child would not reach this process, so the outcome is carried
    // by the exit code.
    EXPECT_EXIT(
        {
          setenv("QYCOMPILER_DISABLE_CPU_OFFLOADING", c.value, 1);
          net->deploy_layers();
          exit(gather->is_cpu() == c.gather_kept && ssd->is_cpu() == c.ssd_kept ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

// ---- ONNX NMS

TEST_F(DeployRulesTest, OnnxNmsBecomesSsdDetectionAndEndsTheSweep) {
  struct Case {
    const char* flag;
    bool max_1d;
    bool converted;
  };
  // The conversion is opt-in and wants the value "1"; "yes" does not count. The last case gives
  // the box limit as a 1 x 1 tensor, which still converts but takes another form, as the checks in
  // the child show.
  const Case cases[] = {
      {"1", true, true}, {"0", true, false}, {"yes", true, false}, {"1", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.flag) + (c.max_1d ? " 1-D" : " 2-D"));
    reset("QY7104X");
    add("boxes", QYNET_NEURON, DTYPE_FP32, {1, 50, 4});
    add("scores", QYNET_NEURON, DTYPE_FP32, {1, 80, 50});
    tensor_param m =
        c.max_1d ? tp(QYNET_COEFF, DTYPE_INT32, {1}) : tp(QYNET_COEFF, DTYPE_INT32, {1, 1});
    m.host_mem.assign_vector(std::vector<int32_t>{100});
    g->add_tensor("max", m);
    tensor_param iou = tp(QYNET_COEFF, DTYPE_FP32, {1});
    iou.host_mem.assign_vector(std::vector<float>{0.5f});
    g->add_tensor("iou", iou);
    tensor_param sc = tp(QYNET_COEFF, DTYPE_FP32, {1});
    sc.host_mem.assign_vector(std::vector<float>{0.05f});
    g->add_tensor("sc", sc);
    GraphNode* nms = cpu(CPU_ONNX_NMS, {}, {"boxes", "scores", "max", "iou", "sc"}, {"sel"});
    T("sel")->param = tp(QYNET_NEURON, DTYPE_INT32, {100, 3});
    // The layer that picks boxes by the selected indices has no purpose once detection delivers
    // finished rows, so the conversion removes it together with the selection.
    GraphNode* after = add_layer(QYNET_GATHER_ND_TF, {"boxes", "sel"}, {"picked"});
    // A later layer that a per-chip rule would rewrite.
    GraphNode* bias = add_layer(QYNET_BIASADD, {"z", "zb"}, {"zo"});
    const int after_id = after->id;  // the conversion frees the selection
    // A one-dimensional limit is a known constant: 100 goes into top_k and keep_top_k and sizes
    // the output, and two inputs remain. A two-dimensional limit leaves both at 0 and keeps a
    // third input, with an output of one row. The 80 classes match the second axis of scores. The
    // output is a new float tensor with rows of seven values instead of index triples.
    EXPECT_EXIT(
        {
          setenv("QYCOMPILER_ONNX_NMS_TPU_ENABLE", c.flag, 1);
          net->deploy_layers();
          if (!c.converted) exit(nms->is_cpu() && bias->is(QYNET_BROADCAST_BINARY) ? 0 : 1);
          const ssd_detect_out_layer_param& s = nms->param.layer_param_u.ssd_detect_out_param;
          const int b = c.max_1d ? 100 : 1;
          bool ok = nms->is(QYNET_SSD_DETECT_OUT) && s.num_classes == 80 &&
                    s.top_k == (c.max_1d ? 100 : 0) && s.keep_top_k == s.top_k &&
                    s.nms_threshold == 0.5f && s.confidence_threshold == 0.05f &&
                    s.share_location == 1 && s.background_label_id == -1 && s.code_type == 2 &&
                    s.variance_encoded_in_target == 1 && s.eta == 1.0f && s.onnx_mode == 1;
          ok = ok && nms->ins.size() == (c.max_1d ? 2u : 3u) && nms->outs.size() == 1 &&
               nms->outs[0]->get_name() == "sel@copy" && nms->outs[0]->param.dims == 4 &&
               nms->outs[0]->param.shape[2] == b && nms->outs[0]->param.shape[3] == 7 &&
               nms->outs[0]->is(DTYPE_FP32);
          // The selection below it is gone; the sweep ended before the bias.
          ok = ok && g->get_layer_by_id(after_id) == nullptr && bias->is(QYNET_BIASADD);
          exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

// ---- PaddlePaddle YOLOv3 fusion

TEST_F(DeployRulesTest, PaddleYoloHeadsAndNmsFuseIntoOneDetectionLayer) {
  REQUIRE_RECORDS();
  for (const char* chip : {"QY7104X", "QY7104"}) {
    SCOPED_TRACE(chip);
    reset(chip);
    add("img", QYNET_NEURON, DTYPE_INT32, {1, 2});
    std::vector<GraphNode*> heads;
    for (int i = 0; i < 3; ++i) {
      const std::string n = std::to_string(i);
      // Gives each feature map a producer, so the test can check that the copies made by the
      // fusion are linked to a real layer.
      add_layer(QYNET_RESHAPE, {"f" + n}, {"h" + n});
      heads.push_back(
          cpu(CPU_PADDLE_YOLO_BOX, recs.at("ybox" + n), {"h" + n, "img"}, {"b" + n, "s" + n}));
      T("b" + n)->param = tp(QYNET_NEURON, DTYPE_FP32, {1, 507, 4});
      T("s" + n)->param = tp(QYNET_NEURON, DTYPE_FP32, {1, 80, 507});
    }
    // Boxes and scores of the three heads meet in two concatenations that feed one NMS. This is
    // the pattern the fusion looks for.
    add_layer(QYNET_CONCAT, {"b0", "b1", "b2"}, {"boxes"});
    add_layer(QYNET_CONCAT, {"s0", "s1", "s2"}, {"scores"});
    GraphNode* nms =
        cpu(CPU_PADDLE_MULTICLASS_NMS, recs.at("mcnms"), {"boxes", "scores"}, {"det", "num"});
    T("det")->param = tp(QYNET_NEURON, DTYPE_FP32, {100, 6});
    T("num")->param = tp(QYNET_NEURON, DTYPE_INT32, {1});
    GraphNode* after = add_layer(QYNET_ACTIVE, {"det"}, {"act"});
    // The fusion frees the further heads: keep their ids, not the pointers.
    const int nms_id = nms->id, after_id = after->id;
    const int head1_id = heads[1]->id, head2_id = heads[2]->id;
    net->deploy_layers();
    // The first head's node is reused as the fused layer, so this pointer outlives the deployment
    // while those to the other heads do not.
    GraphNode* A = heads[0];
    ASSERT_TRUE(A->is(QYNET_YOLOV3_DETECT_OUT));
    EXPECT_EQ(g->get_layer_by_id(head1_id), nullptr);
    EXPECT_EQ(g->get_layer_by_id(head2_id), nullptr);
    EXPECT_EQ(g->get_layer_by_id(nms_id), nullptr);
    // The consumer of the old detections is removed as well, so nothing below the fused layer
    // still expects rows of six values.
    EXPECT_EQ(g->get_layer_by_id(after_id), nullptr);
    const yolov3_detect_out_layer_param& y = A->param.layer_param_u.yolov3_detect_out_param;
    // The values come from both kinds of record: 80 classes from the heads, the limit of 100 rows
    // from the NMS, and the 3 for input_num from the number of heads found.
    EXPECT_EQ(std::vector<int>({y.input_num, y.num_classes, y.num_boxes, y.mask_group_size,
                                y.keep_top_k, y.from_paddle, y.clip_bbox}),
              std::vector<int>({3, 80, 3, 3, 100, 1, 1}));
    EXPECT_EQ(y.confidence_threshold, 0.01f);
    EXPECT_EQ(y.nms_threshold, 0.45f);
    EXPECT_EQ(y.scale_x_y, 1.05f);
    EXPECT_EQ(std::vector<float>(y.anchor_scale, y.anchor_scale + 3),
              (std::vector<float>{32, 16, 8}));
    for (int i = 0; i < 9; ++i) EXPECT_EQ(y.mask[i], static_cast<float>(i));
    // Each head's record contributes its six anchors, joined in head order: six from ybox0, then
    // ybox1, then ybox2. memcmp looks at the int32 bit patterns, so a numeric conversion on the
    // way would fail here.
    const int32_t anchors[18] = {10, 13, 16,  30,  33, 23,  30,  61,  62,
                                 45, 59, 119, 116, 90, 156, 198, 373, 326};
    EXPECT_EQ(memcmp(y.bias, anchors, sizeof anchors), 0);  // copied byte for byte
    // Inputs: the first head's own feature map and image size, then the
    // copies of the further heads' feature maps; the image size of those is dropped.
    EXPECT_EQ(names_of_ins(A), (std::vector<std::string>{"h0", "img", "h1@copy", "h2@copy"}));
    EXPECT_EQ(T("h1@copy")->in, producer("h1@copy"));
    EXPECT_TRUE(producer("h1@copy")->is(QYNET_RESHAPE));
    ASSERT_EQ(A->outs.size(), 1u);
    EXPECT_EQ(A->outs[0]->get_name(), "det@copy");
    // Rows grow from the six columns of the Paddle output to the seven of the chip's detection
    // layer.
    EXPECT_EQ(A->outs[0]->param.shape[1], 7);
    // The old tensor is gone, not left beside its copy, so a lookup by the former name finds
    // nothing.
    EXPECT_EQ(T("h1"), nullptr);
    EXPECT_EQ(check_links(*g), "");
  }
}

// The chain has a row for YOLO heads, but a head whose boxes go to a matrix NMS must not be taken
// alone. Both layers stay, so the host still sees the pair it expects.
TEST_F(DeployRulesTest, PaddleMatrixNmsKeepsEveryHeadOnTheHost) {
  REQUIRE_RECORDS();
  GraphNode* head = cpu(CPU_PADDLE_YOLO_BOX, recs.at("ybox0"), {"h0", "img"}, {"b0", "s0"});
  GraphNode* mat = cpu(CPU_PADDLE_MATRIX_NMS, {1, 2, 3, 4}, {"b0", "s0"}, {"det"});
  net->deploy_layers();
  EXPECT_TRUE(head->is(CPU_PADDLE_YOLO_BOX));
  EXPECT_TRUE(mat->is(CPU_PADDLE_MATRIX_NMS));
}

TEST_F(DeployRulesTest, FourthYoloHeadIsFatal) {
  REQUIRE_RECORDS();
  for (int i = 0; i < 4; ++i) {
    const std::string n = std::to_string(i);
    add_layer(QYNET_RESHAPE, {"f" + n}, {"h" + n});
    cpu(CPU_PADDLE_YOLO_BOX, recs.at("ybox0"), {"h" + n}, {"b" + n});
  }
  // The message counts heads from one while the tensor names count from zero, so b3 is head 4.
  EXPECT_EXIT(net->deploy_layers(), ::testing::ExitedWithCode(255),
              "yolo box layer b3: head 4, at most 3 heads are fused");
}

// ---- QY7104 chip-layer rewrites

TEST_F(DeployRulesTest, QY7104LutTableWidening) {
  use_chip("QY7104");
  tensor_param t8 = tp(QYNET_COEFF, DTYPE_INT8, {4});
  const int8_t v8[4] = {-1, 2, -128, 127};
  t8.host_mem.raw_assign(v8, 4, DTYPE_INT8);
  g->add_tensor("t8", t8);
  GraphNode* l8 = add_layer(QYNET_LUT, {"a", "t8"}, {"o8"});
  T("o8")->param = tp(QYNET_NEURON, DTYPE_FP32, {1, 4});
  tensor_param tu = tp(QYNET_COEFF, DTYPE_UINT16, {3});
  // 65535 has all bits set. It must widen to 65535 and not to -1, so the conversion has to respect
  // the unsigned type.
  const uint16_t vu[3] = {65535, 1, 0};
  tu.host_mem.raw_assign(vu, 3, DTYPE_UINT16);
  g->add_tensor("tu", tu);
  GraphNode* lu = add_layer(QYNET_LUT, {"a", "tu"}, {"ou"});
  T("ou")->param = tp(QYNET_NEURON, DTYPE_INT8, {1, 4});
  add("tn", QYNET_NEURON, DTYPE_INT16, {4});
  GraphNode* ln = add_layer(QYNET_LUT, {"a", "tn"}, {"on"});
  net->deploy_layers();
  EXPECT_TRUE(T("t8")->is(DTYPE_FP32));
  EXPECT_EQ(T("t8")->param.host_mem.to_vector<float>(), (std::vector<float>{-1, 2, -128, 127}));
  EXPECT_TRUE(T("tu")->is(DTYPE_INT32));
  EXPECT_EQ(T("tu")->param.host_mem.to_vector<int32_t>(), (std::vector<int32_t>{65535, 1, 0}));
  EXPECT_EQ(lu->ins[1], T("tu"));
  EXPECT_EQ(l8->ins[1], T("t8"));
  // The run-time tensor itself is not altered: the lookup reads a converted copy, whose layer
  // takes the original as input.
  ASSERT_NE(ln->ins[1], T("tn"));
  EXPECT_TRUE(ln->ins[1]->in->is(QYNET_DTYPE_CONVERT));
  EXPECT_EQ(ln->ins[1]->in->param.layer_param_u.dtype_convert_param.dtype_o, DTYPE_INT32);
  EXPECT_EQ(ln->ins[1]->in->ins[0], T("tn"));
  EXPECT_EQ(check_links(*g), "");
}

TEST_F(DeployRulesTest, FloorDivisionFamilyMovesToTheHost) {
  REQUIRE_RECORDS();
  struct Case {
    const char* chip;
    layer_type type;
    int op;
    DATA_TYPE_T dtype;
    const char* rec;  // null: stays a chip layer
  };
  const Case cases[] = {
      {"QY7102", QYNET_BROADCAST_BINARY, BINARY_FLOOR_MOD, DTYPE_FP32, "binary_mod_f32"},
      {"QY7104", QYNET_ELTWISE_BINARY, BINARY_FLOOR_DIV, DTYPE_INT32, "binary_div_i32"},
      {"QY7104", QYNET_BROADCAST_BINARY, BINARY_MUL, DTYPE_FP32, nullptr},
      {"QY7104X", QYNET_ELTWISE_BINARY, BINARY_FLOOR_MOD, DTYPE_FP32, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.chip) + " " + std::to_string(c.op));
    reset(c.chip);
    add("a", QYNET_NEURON, c.dtype, {1, 3, 8, 8});
    add("b", QYNET_NEURON, c.dtype, {1, 3, 1, 1});
    GraphNode* l = add_layer(c.type, {"a", "b"}, {"o"});
    // Written through the element-wise view for both layer types, which works because the two
    // share one record layout.
    l->param.layer_param_u.eltwise_binary_param.binary_op = c.op;
    net->deploy_layers();
    if (c.rec == nullptr) {
      // Says no more than that the layer is still on the chip; another rule may have changed its
      // type.
      EXPECT_FALSE(l->is_cpu());
      continue;
    }
    ASSERT_TRUE(l->is(CPU_BINARY));
    EXPECT_EQ(blob(l), recs.at(c.rec));
  }
}

TEST_F(DeployRulesTest, QY7104NmsAboveSixtyFiveThousandBoxesGoesToTheHost) {
  REQUIRE_RECORDS();
  // The limit itself is still accepted: 65536 boxes stay on the chip and 65537 go to the host.
  for (int n : {65536, 65537}) {
    reset("QY7104");
    g->add_tensor("boxes", tp(QYNET_NEURON, DTYPE_FP32, {n, 4}));
    GraphNode* l = add_layer(QYNET_NMS, {"boxes", "scores"}, {"o"});
    l->param.layer_param_u.nms_param.iou_threshold = 0.6f;
    l->param.layer_param_u.nms_param.score_threshold = 0.2f;
    net->deploy_layers();
    EXPECT_EQ(l->is_cpu(), n > 65536);
    if (l->is_cpu()) {
      // The host record is the two thresholds followed by an output limit. The layer has no limit
      // tensor, so the number of boxes is used, as no more than that can be selected.
      std::vector<uint8_t> want(12);
      const float f[2] = {0.6f, 0.2f};
      memcpy(want.data(), f, 8);
      memcpy(want.data() + 8, &n, 4);
      EXPECT_EQ(blob(l), want);
    }
  }
}

// Both layers read the same coefficient, and only the one with shift_type 1 needs it as a run-time
// tensor. The conversion must therefore go in front of that layer's input and leave the shared
// tensor as it is for the other.
TEST_F(DeployRulesTest, QY7104ArithShiftTensorBecomesNeuron) {
  add("s", QYNET_COEFF, DTYPE_INT32, {1, 4});
  use_chip("QY7104");
  GraphNode* l = add_layer(QYNET_ARITH_SHIFT, {"a", "s"}, {"o"});
  l->param.layer_param_u.arith_shift_param.shift_type = 1;
  GraphNode* lshift = add_layer(QYNET_ARITH_SHIFT, {"a", "s"}, {"o2"});
  net->deploy_layers();
  EXPECT_EQ(l->param.layer_param_u.arith_shift_param.is_num_neuron, 1);
  ASSERT_NE(l->ins[1]->in, nullptr);
  EXPECT_TRUE(l->ins[1]->in->is(QYNET_COEFF2NEURON));
  EXPECT_EQ(lshift->param.layer_param_u.arith_shift_param.is_num_neuron, 0);
}

// The norm is split into square, sum and root: for inputs 3 and 4 that is 9 + 16 = 25, then 5. The
// reduction node stays and becomes a plain sum between two new activations.
TEST_F(DeployRulesTest, QY7104L2ReductionBecomesSquareSumRoot) {
  use_chip("QY7104");
  GraphNode* r = add_layer(QYNET_REDUCE_FULL, {"x"}, {"y"});
  r->param.layer_param_u.reduce_full_param.reduce_method = REDUCE_L2;
  r->param.layer_param_u.reduce_full_param.bottom_scale = 1.0f;
  r->param.layer_param_u.reduce_full_param.top_scale = 1.0f;
  GraphNode* consumer = add_layer(QYNET_RESHAPE, {"y"}, {"z"});
  net->deploy_layers();
  EXPECT_EQ(r->param.layer_param_u.reduce_full_param.reduce_method, REDUCE_SUM);
  ASSERT_TRUE(r->ins[0]->in != nullptr);
  EXPECT_EQ(r->ins[0]->in->param.layer_param_u.active_param.active_type, ACTIVE_SQUARE);
  EXPECT_EQ(r->ins[0]->in->ins[0], T("x"));
  // The final tensor keeps its identity and gets the root as its producer, while the reduction
  // writes to a new tensor. Consumers of y need no change.
  GraphEdge* y = T("y");
  ASSERT_NE(y->in, nullptr);
  EXPECT_TRUE(y->in->is(QYNET_ACTIVE));
  EXPECT_EQ(y->in->param.layer_param_u.active_param.active_type, ACTIVE_SQRT);
  EXPECT_EQ(y->in->ins[0], r->outs[0]);
  EXPECT_EQ(consumer->ins[0], y);
  EXPECT_EQ(check_links(*g), "");
}

TEST_F(DeployRulesTest, QY7104EightBitReductionRunsInFloat) {
  use_chip("QY7104");
  add("x", QYNET_NEURON, DTYPE_INT8, {1, 4});
  GraphNode* r = add_layer(QYNET_REDUCE_FULL, {"x"}, {"y"});
  T("y")->param = tp(QYNET_NEURON, DTYPE_INT8, {1, 1});
  // A reference into the node's own record, so the checks after deployment read the rewritten
  // values and not these.
  reduce_full_layer_param& p = r->param.layer_param_u.reduce_full_param;
  p.reduce_method = REDUCE_SUM;
  p.bottom_scale = 0.5f;
  p.top_scale = 4.0f;
  p.out_dtype = DTYPE_INT8;
  GraphNode* consumer = add_layer(QYNET_RESHAPE, {"y"}, {"z"});
  net->deploy_layers();
  // The scales have moved into separate layers, so the reduction's own must be 1 or they would
  // count twice. Stored inputs 1, 2, 3 and 4 become 0.5, 1, 1.5 and 2, sum to 5, and times 4 give
  // 20 as the int8 result.
  EXPECT_EQ(p.out_dtype, DTYPE_FP32);
  EXPECT_EQ(p.bottom_scale, 1.0f);
  EXPECT_EQ(p.top_scale, 1.0f);
  // x -> convert FP32 -> *0.5 -> reduce -> y$reduce_fp32 -> *4 -> convert INT8 -> y
  GraphNode* scale_in = r->ins[0]->in;
  ASSERT_TRUE(scale_in->is(QYNET_CONST_BINARY));
  EXPECT_EQ(scale_in->param.layer_param_u.const_binary_param.b_value, 0.5f);
  EXPECT_TRUE(scale_in->ins[0]->in->is(QYNET_DTYPE_CONVERT));
  EXPECT_EQ(scale_in->ins[0]->in->ins[0], T("x"));
  EXPECT_EQ(r->outs[0]->get_name(), "y$reduce_fp32");
  GraphNode* back = T("y")->in;
  ASSERT_TRUE(back->is(QYNET_DTYPE_CONVERT));
  EXPECT_EQ(back->param.layer_param_u.dtype_convert_param.dtype_o, DTYPE_INT8);
  ASSERT_TRUE(back->ins[0]->in->is(QYNET_CONST_BINARY));
  EXPECT_EQ(back->ins[0]->in->param.layer_param_u.const_binary_param.b_value, 4.0f);
  EXPECT_EQ(back->ins[0]->in->ins[0], r->outs[0]);
  EXPECT_EQ(consumer->ins[0], T("y"));
  EXPECT_EQ(check_links(*g), "");
}

// Two conditions must hold for a copy: the activation is of an affected kind and its input has
// another reader. The exponential meets both; relu shares x but is not affected, and tanh is the
// sole reader of y.
TEST_F(DeployRulesTest, QY7104SharedInputsOfSomeActivationsGetACopy) {
  use_chip("QY7104");
  GraphNode* e = add_layer(QYNET_ACTIVE, {"x"}, {"e"});
  e->param.layer_param_u.active_param.active_type = ACTIVE_EXP;
  GraphNode* relu = add_layer(QYNET_ACTIVE, {"x"}, {"r"});
  relu->param.layer_param_u.active_param.active_type = ACTIVE_RELU;
  GraphNode* lonely = add_layer(QYNET_ACTIVE, {"y"}, {"t"});
  lonely->param.layer_param_u.active_param.active_type = ACTIVE_TANH;
  for (GraphNode* l : {e, relu, lonely}) l->shape_infer();
  net->deploy_layers();
  ASSERT_NE(e->ins[0], T("x"));
  GraphNode* copy = e->ins[0]->in;
  ASSERT_TRUE(copy->is(QYNET_CONST_BINARY));
  // Adding zero passes the values on while producing a separate tensor, which the exponential then
  // has to itself.
  EXPECT_EQ(copy->param.layer_param_u.const_binary_param.binary_op, BINARY_ADD);
  EXPECT_EQ(copy->param.layer_param_u.const_binary_param.b_value, 0.0f);
  EXPECT_EQ(copy->ins[0], T("x"));
  EXPECT_EQ(relu->ins[0], T("x"));
  EXPECT_EQ(lonely->ins[0], T("y"));
}

// ---- QY7102 lowering

TEST_F(DeployRulesTest, QY7102LowersWhatTheChipCannotRun) {
  REQUIRE_RECORDS();
  use_chip("QY7102");
  GraphNode* where = add_layer(QYNET_WHERE, {"c"}, {"w"});
  where->param.if_relu = 1;
  GraphNode* ms = add_layer(QYNET_MASKED_SELECT, {"a", "m"}, {"ms"});
  ms->param.layer_param_u.masked_select_param.bcast_from_begin = 1;
  std::vector<GraphNode*> unary;
  // The order matters: unary[0] to unary[2] are compared with the ceil, floor and round records
  // below.
  for (int code : {ACTIVE_CEIL, ACTIVE_FLOOR, ACTIVE_ROUND}) {
    GraphNode* l = add_layer(QYNET_ACTIVE, {"a"}, {"u" + std::to_string(code)});
    l->param.layer_param_u.active_param.active_type = code;
    unary.push_back(l);
  }
  GraphNode* relu = add_layer(QYNET_ACTIVE, {"a"}, {"relu"});
  relu->param.layer_param_u.active_param.active_type = ACTIVE_RELU;
  // The 30 rows reappear as the output limit of the NMS that has no limit tensor.
  add("a4", QYNET_NEURON, DTYPE_FP32, {30, 4});
  GraphNode* topk = add_layer(QYNET_TOPK, {"a4"}, {"tk"});
  // The three fields are k, axis and direction. The host record has an extra flag between axis and
  // direction, set to 1, so {7, 2, 1} becomes 7, 2, 1, 1.
  topk->param.layer_param_u.topk_param = {7, 2, 1};
  tensor_param kt = tp(QYNET_COEFF, DTYPE_INT32, {1});
  kt.host_mem.assign_vector(std::vector<int32_t>{9});
  g->add_tensor("k", kt);
  GraphNode* topk2 = add_layer(QYNET_TOPK, {"a4", "k"}, {"tk2"});
  // k = -1 leaves the choice to the second input, whose constant 9 ends up in the record. The next
  // layer has no such input, and its -1 is carried over unchanged.
  topk2->param.layer_param_u.topk_param = {-1, 1, 0};
  GraphNode* topk3 = add_layer(QYNET_TOPK, {"a4"}, {"tk3"});
  topk3->param.layer_param_u.topk_param = {-1, 1, 0};
  GraphNode* nms = add_layer(QYNET_NMS, {"a4", "s"}, {"n"});
  nms->param.layer_param_u.nms_param = {0.6f, 0.2f, 2};
  tensor_param mt = tp(QYNET_COEFF, DTYPE_INT32, {1});
  mt.host_mem.assign_vector(std::vector<int32_t>{12});
  g->add_tensor("max", mt);
  GraphNode* nms3 = add_layer(QYNET_NMS, {"a4", "s", "max"}, {"n3"});
  // With three inputs the limit is read from the constant tensor, so 12 is expected in the record
  // and not the 30 boxes.
  nms3->param.layer_param_u.nms_param = {0.6f, 0.2f, 3};
  net->deploy_layers();

  ASSERT_TRUE(where->is(CPU_WHERE));
  EXPECT_EQ(where->param.if_relu, 0);  // the record was replaced
  EXPECT_EQ(where->param.layer_param_u.cpu_param.param_size, 0);
  ASSERT_TRUE(ms->is(CPU_MASKED_SELECT));
  EXPECT_EQ(blob(ms), recs.at("masked1"));
  EXPECT_EQ(blob(unary[0]), recs.at("unary_ceil"));
  EXPECT_EQ(blob(unary[1]), recs.at("unary_floor"));
  EXPECT_EQ(blob(unary[2]), recs.at("unary_round"));
  for (GraphNode* u : unary) EXPECT_TRUE(u->is(CPU_UNARY));
  EXPECT_TRUE(relu->is(QYNET_ACTIVE));
  EXPECT_EQ(blob(topk), recs.at("topk_chip"));
  EXPECT_EQ(blob(topk2), recs.at("topk_chip_in1"));
  std::vector<uint8_t> minus_one = recs.at("topk_chip_in1");
  const int32_t m1 = -1;
  // Except for k, the expected bytes equal those of the layer with the k tensor, so the first word
  // alone is patched.
  memcpy(minus_one.data(), &m1, 4);
  EXPECT_EQ(blob(topk3), minus_one);
  EXPECT_EQ(blob(nms), recs.at("nms_chip"));
  EXPECT_EQ(blob(nms3), recs.at("nms_chip_in2"));
}

// The added third input numbers the elements of the feature map: 2 x 2 x 3 = 12 for this shape, so
// the table runs from 0 to 11, stored as floats.
TEST_F(DeployRulesTest, QY7102MaskUpsamplingGetsItsIndexTable) {
  use_chip("QY7102");
  add("x", QYNET_NEURON, DTYPE_FP32, {1, 2, 2, 3});
  GraphNode* up = add_layer(QYNET_UPSAMPLEMASK, {"x", "mask"}, {"o"});
  net->deploy_layers();
  ASSERT_EQ(up->ins.size(), 3u);
  GraphEdge* t = up->ins[2];
  EXPECT_EQ(t->get_name(), "upsample_coeff");
  EXPECT_TRUE(t->is(QYNET_COEFF_NEURON));
  EXPECT_TRUE(t->is(DTYPE_FP32));
  EXPECT_EQ(t->param.dims, 4);
  std::vector<float> want(12);
  for (int i = 0; i < 12; ++i) want[i] = static_cast<float>(i);
  EXPECT_EQ(t->param.host_mem.to_vector<float>(), want);
  // The table must be linked back to the layer and have no other reader.
  EXPECT_EQ(t->outs, std::vector<GraphNode*>{up});
}

// The original node becomes the conversion, so i keeps its producer, and a new arg layer is put in
// front of it. That layer yields the index in the input's type, here FP16, and the conversion
// makes it int32. An arg layer that does not ask for an int32 index is left alone.
TEST_F(DeployRulesTest, QY7102IndexArgSplitsIntoArgAndConversion) {
  use_chip("QY7102");
  add("x", QYNET_NEURON, DTYPE_FP16, {1, 4, 8});
  GraphNode* arg = add_layer(QYNET_ARG, {"x"}, {"i"});
  arg->param.layer_param_u.arg_param = {1, 2, 1};
  GraphNode* keep = add_layer(QYNET_ARG, {"x"}, {"j"});
  keep->param.layer_param_u.arg_param = {1, 2, 0};
  net->deploy_layers();
  ASSERT_TRUE(arg->is(QYNET_DTYPE_CONVERT));
  const dtype_convert_layer_param& d = arg->param.layer_param_u.dtype_convert_param;
  EXPECT_EQ(std::vector<int>({d.dtype_i, d.dtype_o, d.round_mode}),
            std::vector<int>({DTYPE_FP16, DTYPE_INT32, 0}));
  GraphNode* inner = arg->ins[0]->in;
  ASSERT_TRUE(inner->is(QYNET_ARG));
  EXPECT_EQ(inner->param.layer_param_u.arg_param.is_index_int32, 0);
  EXPECT_EQ(inner->param.layer_param_u.arg_param.method, 1);
  EXPECT_EQ(inner->param.layer_param_u.arg_param.axis, 2);
  EXPECT_EQ(inner->ins[0], T("x"));
  EXPECT_TRUE(keep->is(QYNET_ARG));
}

// ---- temporal shift

struct ShiftCase {
  // C times ratio gives the split points c1 = int(cr) and c2 = int(cr + cr). Channels below c1
  // come from the previous segment, those from c1 to c2 from the next one, and the rest stay in
  // place.
  int C;
  float ratio;
  int seg;
  std::vector<std::string> slices;
};

// Checks the structure of the layer chain and also its meaning: the slice bounds are read back
// from the graph and replayed in numpy, next to a direct computation of the shift. An off-by-one
// in a bound would pass the structural checks but not this one.
TEST_F(DeployRulesTest, TemporalShiftChainComputesTheShift) {
  QY_REQUIRE_NUMPY();
  // Slices that would be empty are left out. 64 x 0.125 splits at 8 and 16 and needs all three;
  // ratio 0 leaves just the unshifted part; 12 x 0.5 splits at 6 and 12, so nothing remains
  // unshifted. 10 x 0.25 is 2.5, giving 2 and int(5.0) = 5, so the second slice has three
  // channels, not two.
  const ShiftCase cases[] = {
      {64, 0.125f, 8, {"$slice1", "$slice2", "$slice3"}},
      {16, 0.0f, 4, {"$slice3"}},
      {12, 0.5f, 3, {"$slice1", "$slice2"}},
      {10, 0.25f, 2, {"$slice1", "$slice2", "$slice3"}},
  };
  const std::string dir = make_temp_dir();
  int n = 0;
  std::ostringstream py;
  py << "import numpy as np\nok = True\n";
  for (const ShiftCase& c : cases) {
    SCOPED_TRACE(n);
    reset("QY7104");
    // The first axis holds two groups of seg segments, so a shift that leaked from one group into
    // the other would change the result.
    g->add_tensor("x", tp(QYNET_NEURON, DTYPE_FP32, {2 * c.seg, c.C, 3, 2}));
    GraphNode* ts = add_layer(QYNET_TEMPORAL_SHIFT, {"x"}, {"y"});
    ts->param.layer_param_u.temporal_shift_param = {c.seg, c.ratio};
    ts->shape_infer();
    GraphNode* consumer = add_layer(QYNET_RESHAPE, {"y"}, {"z"});
    const int ts_id = ts->id;
    net->deploy_layers();
    EXPECT_EQ(g->get_layer_by_id(ts_id), nullptr);
    GraphNode* assign = producer("y");
    ASSERT_TRUE(assign->is(QYNET_SHAPE_ASSIGN));
    EXPECT_EQ(consumer->ins[0], T("y"));
    EXPECT_EQ(names_of_ins(assign), (std::vector<std::string>{"y$concat", "y$shape_ref"}));
    EXPECT_EQ(names_of_ins(producer("y$shape_ref")), std::vector<std::string>{"x"});
    GraphNode* reshape = producer("y$reshape");
    const reshape_layer_param& r = reshape->param.layer_param_u.reshape_param;
    // The five entries turn {n, C, h, w} into (n/s, s, C, h*w): -4 splits the first axis into the
    // next two entries, 0 keeps the channels and -3 merges the last two axes. With 8 segments,
    // {16, 64, 3, 2} becomes {2, 8, 64, 6}.
    EXPECT_EQ(r.new_shape_size, 5);
    EXPECT_EQ(std::vector<int>(r.new_shape, r.new_shape + 5),
              (std::vector<int>{-4, -1, c.seg, 0, -3}));
    EXPECT_EQ(r.reserved, -1);
    const pad_layer_param& pad = producer("y$pad")->param.layer_param_u.pad_param;
    // One row of padding before and after on the segment axis alone. It lets the first and last
    // segment read a neighbour, and the expected zeros come from there.
    EXPECT_EQ(std::vector<int>(&pad.paddings[0][0], &pad.paddings[0][0] + 8),
              (std::vector<int>{0, 0, 1, 1, 0, 0, 0, 0}));
    GraphNode* cat = producer("y$concat");
    EXPECT_EQ(cat->param.layer_param_u.concat_param.concat_axis, 2);
    std::vector<std::string> suffixes;
    // Drops the leading y of the output's name, so "y$slice1" is compared as "$slice1".
    for (GraphEdge* t : cat->ins) suffixes.push_back(t->get_name().substr(1));
    EXPECT_EQ(suffixes, c.slices);
    // The slices applied by numpy to the padded (n/s, s, C, h*w) view must
    // give the shifted tensor.
    py << "x = np.random.RandomState(" << n << ").rand(" << 2 * c.seg << ", " << c.C
       << ", 3, 2).astype(np.float32)\n"
       << "v = x.reshape(-1, " << c.seg << ", " << c.C << ", 6)\n"
       << "p = np.pad(v, ((0, 0), (1, 1), (0, 0), (0, 0)))\n"
       << "parts = []\n";
    for (GraphEdge* t : cat->ins) {
      // In two's complement, -7 has bits 1 and 2 clear and bits 0 and 3 set. A set bit means the
      // axis is taken whole, so the bounds count for the segment and channel axes alone, which is
      // why the Python line prints just those two pairs.
      const stride_slice_layer_param& s = t->in->param.layer_param_u.stride_slice_param;
      EXPECT_EQ(s.shape_size, 4);
      EXPECT_EQ(s.begin_mask, -7);
      EXPECT_EQ(s.end_mask, -7);
      EXPECT_EQ(std::vector<int>(s.stride, s.stride + 4), (std::vector<int>{1, 1, 1, 1}));
      EXPECT_EQ(t->in->ins[0], T("y$pad"));
      py << "parts.append(p[:, " << s.begin_index[1] << ":" << s.end_index[1] << ", "
         << s.begin_index[2] << ":" << s.end_index[2] << "])\n";
    }
    // The reference works in float32 and truncates cr and cr + cr separately, since doubling the
    // truncated value would put c2 at 4 instead of 5 in the last case. Rows that are not assigned
    // stay zero, like the padding.
    py << "got = np.concatenate(parts, axis=2).reshape(x.shape)\n"
       << "cr = np.float32(" << c.C << ") * np.float32(" << c.ratio << ")\n"
       << "c1, c2 = int(cr), int(cr + cr)\n"
       << "want = np.zeros_like(v)\n"
       << "want[:, 1:, :c1] = v[:, :-1, :c1]\n"
       << "want[:, :-1, c1:c2] = v[:, 1:, c1:c2]\n"
       << "want[:, :, c2:] = v[:, :, c2:]\n"
       << "if not np.array_equal(got, want.reshape(x.shape)):\n"
       << "    print('case " << n << " differs'); ok = False\n";
    // Numbers the cases in the script's messages and also seeds each case's random input.
    ++n;
  }
  // All cases run in one script after the loop; every mismatch prints its number before the exit
  // code reports the failure.
  py << "exit(0 if ok else 1)\n";
  EXPECT_EQ(run_python(dir, py.str()), 0);
}

// An input without four dimensions stops deployment instead of leaving the layer in place.
TEST_F(DeployRulesTest, TemporalShiftOfThreeDimensionsIsFatal) {
  use_chip("QY7104");
  g->add_tensor("x", tp(QYNET_NEURON, DTYPE_FP32, {8, 16, 4}));
  add_layer(QYNET_TEMPORAL_SHIFT, {"x"}, {"y"});
  EXPECT_EXIT(
      net->deploy_layers(), ::testing::ExitedWithCode(255),
      "\\(in_tensor->param.dims\\) == \\(4\\)(.|\n)*ASSERT info: in_tensor->param.dims=3 vs "
      "4=4");
}

// The QY7104X chain has no row for this layer, so it passes through deployment unchanged.
TEST_F(DeployRulesTest, TemporalShiftStaysOnTheQY7104X) {
  GraphNode* ts = add_layer(QYNET_TEMPORAL_SHIFT, {"x"}, {"y"}, {8, 16, 4, 4});
  net->deploy_layers();
  EXPECT_TRUE(ts->is(QYNET_TEMPORAL_SHIFT));
}

}  // namespace
}  // namespace qytest
