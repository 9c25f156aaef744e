// The generic binary, element-wise, activation, conversion, shift/bitwise
// and scale/batch-norm layer classes: host folds (numpy is the oracle), the
// re-typing of layers, work-buffer sizes and global decisions per chip, the
// fields handed to the chip hooks, and every fatal text.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "backend_test_util.h"
#include "general_layer_fixture.h"
#include "graph/qycompiler_net_graph.h"
#include "graph_test_layer.h"
#include "layers/active/qycompiler_activelayer.h"
#include "layers/eltwise/qycompiler_arithshiftlayer.h"
#include "layers/norm/qycompiler_batchnormlayer.h"
#include "layers/eltwise/qycompiler_binaryshiftlayer.h"
#include "layers/eltwise/qycompiler_bitwiselayer.h"
#include "layers/eltwise/qycompiler_broadcastbinarylayer.h"
#include "layers/eltwise/qycompiler_constbinarylayer.h"
#include "layers/quant/qycompiler_dequantint32layer.h"
#include "layers/quant/qycompiler_dtypeconvertlayer.h"
#include "layers/eltwise/qycompiler_eltwise_binary_ex_layer.h"
#include "layers/eltwise/qycompiler_eltwisebinarylayer.h"
#include "layers/eltwise/qycompiler_eltwiselayer.h"
#include "layers/quant/qycompiler_fp32requantlayer.h"
#include "layers/active/qycompiler_glulayer.h"
#include "layers/quant/qycompiler_int32requantlayer.h"
#include "layers/active/qycompiler_lutlayer.h"
#include "layers/eltwise/qycompiler_mulshiftlayer.h"
#include "layers/active/qycompiler_prelulayer.h"
#include "layers/quant/qycompiler_quantdivlayer.h"
#include "layers/active/qycompiler_relulayer.h"
#include "layers/active/qycompiler_roundlayer.h"
#include "layers/norm/qycompiler_scalelayer.h"
#include "qycompiler_context.h"
#include "qycompiler_net_timestep.h"
#include "qycompiler_utils.h"

namespace qytest {
namespace {

// A chip class stand-in: its hook counts the calls; the fields stay as
// local_layer_proc left them.
template <typename Base>
class Hooked : public Base {
 public:
  // Counting in the hook shows that a run got through every step of local_layer_proc before it.
  // The body touches no context or backend, which is why the tests may pass null contexts to the
  // run.
  void qytpu_forward_local() override { ++calls; }
  // The count is never reset, so it adds up over the life of the object: a test that runs one
  // object twice expects 2.
  int calls = 0;
};

// The element-wise hook copies the arrays, which live only during the call.
class HookedEltwise : public qycompiler_eltwiselayer {
 public:
  // The base class fills two raw arrays before the hook: one address per input and two strides per
  // input. The stride array holds the channel strides of all inputs first and their row pitches
  // after them, so for two inputs the order is c0, c1, pitch0, pitch1.
  void qytpu_forward_local() override {
    // The entry count comes from the bound tensors, as the raw arrays carry no length of their
    // own. A wrong count here would read past their end.
    const int n = static_cast<int>(in_tensors.size());
    addrs.assign(input_local_addrs, input_local_addrs + n);
    strides.assign(input_strides, input_strides + 2 * n);
  }
  // These copies are the only way to look at the values after the run, because input_local_addrs
  // is expected to be null again by then. Each call of the hook replaces the earlier contents.
  std::vector<int> addrs, strides;
};

// Builds a layer object of a class the test picks itself, without the lookup by chip and layer
// type that run_global and run_local_of use. The graph is bound before any other call, since the
// layer methods take only ids and find their nodes and edges through the net.
template <typename T>
std::shared_ptr<T> bound_to(GeneralGraph& gg) {
  auto obj = std::make_shared<T>();
  // The object receives a raw pointer to the net, so the GeneralGraph must outlive the object that
  // is returned.
  obj->setParam(gg.net.get());
  return obj;
}

// The step at which the hand-over tests run their layers. It lies inside the life of each buffer
// that put_buffer enters: tensors span steps 1 to 3, and work buffers start at step 2 itself.
constexpr int kTs = 2;

// A tensor buffer alive around step kTs, or the layer's work buffer there.
void put_buffer(NetTimeStep& ts, int id, int offset, bool layer_buffer = false) {
  // The key is made of the start step, an id and a mark. The mark tells whether the id names a
  // tensor or a layer, so a caller passes an edge id by default and l->id together with true for a
  // work buffer.
  mem_buffer_key key;
  key.start_ts = layer_buffer ? kTs : 1;
  key.id = id;
  key.is_layer_imm = layer_buffer ? 1 : 0;
  mem_buffer_value v;
  v.end_ts = 3;
  v.local_mem_offset = offset;
  // The size is the same for every entry, even where a test places offsets only 0x10 apart. The
  // table serves to look up offsets here and does not describe a layout that could really be
  // loaded.
  v.local_mem_size = 0x100;
  // Assigning through the index operator means that a second call with the same key replaces the
  // offset instead of adding a buffer.
  ts.get_lmem_buffer()[key] = v;
}

// Sets the part of a tensor that is held in local memory. The channel dimension is never sliced,
// so the hand-over shapes take C from the tensor and N, H and W from here. A negative row index is
// allowed and means that the slice begins in the top padding: index -1 with 5 rows holds 4 real
// rows.
void set_slice(GraphEdge* t, int n, int hi, int hl, int wi, int wl) {
  t->param.n_idx = 0;
  t->param.n_slice = n;
  t->param.h_idx = hi;
  t->param.h_slice = hl;
  t->param.w_idx = wi;
  t->param.w_slice = wl;
}

// Runs local_layer_proc of `obj` on layer `l` at step kTs.
template <typename T>
void run_local(T& obj, GraphNode* l, NetTimeStep* ts, int* top = nullptr, int* bottom = nullptr,
               int* left = nullptr, int* right = nullptr) {
  obj.local_layer_proc_with_param(nullptr, nullptr, l->id, ts, kTs, false, top != nullptr,
                                  left != nullptr, top, bottom, left, right, GROUP_NORMAL);
}

// Raw bytes are a stricter test than float comparison: they tell -0.0 from 0.0 and let a NaN match
// a NaN of the same bit pattern, where == would do the opposite in both cases.
std::vector<uint8_t> bytes_of(const GraphEdge* t) { return host_values<uint8_t>(t); }

// ---------------------------------------------------------------------------
// Binary folds

struct OpRow {
  // The code goes into the layer record and also into the case name, so a row must not repeat an
  // operation or two cases would share one result file.
  int op;
  const char* expr;  // numpy over a and b (b may be a 0-d constant)
};

// Integer division truncates (C semantics); FLOOR_DIV and FLOOR_MOD round
// toward minus infinity on integers and floats alike.
const OpRow kOps[] = {
    {BINARY_ADD, "a + b"},
    {BINARY_SUB, "a - b"},
    {BINARY_MUL, "a * b"},
    {BINARY_DIV, "tdiv(a, b)"},
    {BINARY_MAX, "np.maximum(a, b)"},
    {BINARY_MIN, "np.minimum(a, b)"},
    {BINARY_GT, "(a > b).astype(np.float32)"},
    {BINARY_GE, "(a >= b).astype(np.float32)"},
    {BINARY_LT, "(a < b).astype(np.float32)"},
    {BINARY_LE, "(a <= b).astype(np.float32)"},
    {BINARY_EQ, "(a == b).astype(np.float32)"},
    {BINARY_NE, "(a != b).astype(np.float32)"},
    {BINARY_SQUARED_DIFF, "(a - b) * (a - b)"},
    {BINARY_FLOOR_MOD, "np.mod(a, b)"},
    {BINARY_FLOOR_DIV, "np.floor_divide(a, b)"},
};

// Python's // rounds down, so the integer branch divides the magnitudes and puts the sign back:
// for -7 and 2 it gives -1 * (7 // 2) = -3, where -7 // 2 would be -4. The float branch divides
// plainly and returns to float32. np.asarray lets the dtype test work for array and scalar
// operands alike.
const char* const kOpHelpers = R"PY(
def tdiv(a, b):
    if np.asarray(a).dtype == np.float32:
        return (np.asarray(a) / np.asarray(b)).astype(np.float32)
    return (np.sign(a) * np.sign(b) * (np.abs(a) // np.abs(b))).astype(np.int32)
)PY";

// ELTWISE uses two operands of shape {2, 3}, BCAST a second operand of shape {3}, CONST a number
// on the right and CONST_R the same number on the left. The numeric value becomes the prefix k0 to
// k3 of the case names.
enum Kind { ELTWISE, BCAST, CONST, CONST_R };

// numpy expressions after a prelude of helpers; results read back by name.
class PreludeOracle {
 public:
  // The prelude is placed after the numpy import and before the expressions, so its helpers may
  // use np and the expressions may call the helpers.
  explicit PreludeOracle(const char* prelude) : prelude_(prelude) {}
  // Adds one line of Python that writes the raw bytes of the result to a file named after the
  // case. The name stands inside a quoted path, so it must have no quotes or slashes. The dtype of
  // the expression decides the byte count, which is why the expressions cast where numpy would
  // give bool or float64.
  void add(const std::string& name, const std::string& expr) {
    body_ += "open('" + name + ".bin','wb').write(np.ascontiguousarray(" + expr + ").tobytes())\n";
  }
  // Runs all the collected expressions in one Python process, which is far cheaper than a process
  // per case. It returns false when the script ends with an error. It has to be called after the
  // last add and before the first get.
  bool run() {
    dir_ = make_temp_dir();
    return run_python(dir_, std::string("import numpy as np\n") + prelude_ + body_) == 0;
  }
  // Reads from the directory that run created, so the result has a meaning only after run returned
  // true.
  std::vector<uint8_t> get(const std::string& name) const {
    return read_binary<uint8_t>(dir_ + "/" + name + ".bin");
  }

 private:
  // dir_ stays empty until run sets it.
  std::string prelude_, body_, dir_;
};

// Folds 4 operand kinds by 2 data types by 15 operations, 120 cases in all. The first loop runs
// each fold and queues the matching numpy expression, then Python runs once, and the last loop
// compares. The output edges belong to the graph, so the pointers kept in between stay valid.
TEST(BinaryLayerFolds, EveryOperationOnInt32AndFp32MatchesNumpy) {
  QY_REQUIRE_NUMPY();
  GeneralGraph gg("QY7104X");
  PreludeOracle oracle(kOpHelpers);
  // The operands mix signs, include equal pairs for the comparisons and have no zero divisor.
  // Pairs such as -7 and 2 set the two integer divisions apart: DIV gives -3 and FLOOR_DIV gives
  // -4. Likewise 3 and -4 give 0 and -1.
  const std::vector<float> af = {-6.5f, -2.5f, 1.5f, 3.25f, 5.5f, -1.25f};
  const std::vector<int> ai = {-7, -3, 2, 3, 9, -1};
  const std::vector<float> bf_full = {2.5f, -2.5f, 1.75f, -4.0f, 2.0f, 1.0f};
  const std::vector<int> bi_full = {2, -3, 2, -4, 5, 1};
  // One row of three values, applied to both rows of the {2, 3} operand. It too mixes signs, so
  // rounding toward zero and toward minus infinity differ here as well.
  const std::vector<float> bf_row = {2.5f, -1.5f, 3.0f};
  const std::vector<int> bi_row = {2, -3, 4};
  struct Made {
    std::string name;
    GraphEdge* out;
    DATA_TYPE_T want_dtype;
  };
  std::vector<Made> made;
  for (Kind kind : {ELTWISE, BCAST, CONST, CONST_R}) {
    for (DATA_TYPE_T dt : {DTYPE_INT32, DTYPE_FP32}) {
      const bool f = dt == DTYPE_FP32;
      const char* np_t = f ? "float32" : "int32";
      for (const OpRow& r : kOps) {
        const std::string name =
            "k" + std::to_string(kind) + "_" + np_t + "_" + std::to_string(r.op);
        // The tensor is a coefficient with host data. Since the other operand is also constant,
        // inference can compute the values at once and the result can be read from the output
        // edge.
        GraphEdge* a = f ? gg.tensor<float>(name + "a", QYNET_COEFF, dt, {2, 3}, af)
                         : gg.tensor<int>(name + "a", QYNET_COEFF, dt, {2, 3}, ai);
        const std::string a_py = f ? py_array(af, {2, 3}, np_t) : py_array(ai, {2, 3}, np_t);
        std::string b_py;
        GraphNode* l;
        std::shared_ptr<qycompiler_layer> obj;
        if (kind == ELTWISE || kind == BCAST) {
          layer_param lp(kind == ELTWISE ? QYNET_ELTWISE_BINARY : QYNET_BROADCAST_BINARY);
          // Both the same-shape and the broadcast layer read their operation from
          // eltwise_binary_param; only the layer type tells them apart.
          lp.layer_param_u.eltwise_binary_param.binary_op = r.op;
          const std::vector<int> bs =
              kind == ELTWISE ? std::vector<int>{2, 3} : std::vector<int>{3};
          GraphEdge* b = f ? gg.tensor<float>(name + "b", QYNET_COEFF, dt, bs,
                                              kind == ELTWISE ? bf_full : bf_row)
                           : gg.tensor<int>(name + "b", QYNET_COEFF, dt, bs,
                                            kind == ELTWISE ? bi_full : bi_row);
          b_py = f ? py_array(kind == ELTWISE ? bf_full : bf_row, bs, np_t)
                   : py_array(kind == ELTWISE ? bi_full : bi_row, bs, np_t);
          l = gg.layer(lp, {a, b}, name);
          if (kind == ELTWISE) {
            obj = bound_to<Hooked<qycompiler_eltwisebinarylayer>>(gg);
          } else {
            obj = bound_to<Hooked<qycompiler_broadcastbinarylayer>>(gg);
          }
        } else {
          layer_param lp(QYNET_CONST_BINARY);
          const_binary_layer_param& cp = lp.layer_param_u.const_binary_param;
          cp.binary_op = r.op;
          cp.b_value = -2.75f;  // INT32 data: truncated to -2
          // With inversed set, the constant becomes the left operand, which matters for SUB, DIV
          // and the comparisons. The numpy side mirrors this by swapping the arguments.
          cp.inversed = kind == CONST_R;
          // The constant is a typed numpy scalar, so the result keeps the four-byte type of the
          // data instead of being widened. For INT32 the value -2.75 is cut to -2, not rounded to
          // -3.
          b_py = f ? "np.float32(-2.75)" : "np.int32(-2)";
          l = gg.layer(lp, {a}, name);
          obj = bound_to<Hooked<qycompiler_constbinarylayer>>(gg);
        }
        ASSERT_TRUE(obj->tensor_inference(l->id)) << name;
        // The comparisons must be adjacent in the enum, from BINARY_GT to BINARY_NE, for this
        // range test to hold. Their result is FP32 with 0 and 1 even when the operands are INT32,
        // while every other operation here keeps the operand type.
        const bool logical = r.op >= BINARY_GT && r.op <= BINARY_NE;
        made.push_back({name, l->outs[0], logical ? DTYPE_FP32 : dt});
        const std::string args = kind == CONST_R ? b_py + ", " + a_py : a_py + ", " + b_py;
        // Wrapping the expression in a lambda binds a and b to the operands in the order chosen
        // above, so one table of expressions serves all four kinds.
        oracle.add(name, "(lambda a, b: " + std::string(r.expr) + ")(" + args + ")");
      }
    }
  }
  ASSERT_TRUE(oracle.run());
  for (const Made& m : made) {
    SCOPED_TRACE(m.name);
    EXPECT_EQ(m.out->get_data_type(), m.want_dtype);
    const std::vector<uint8_t> want = oracle.get(m.name);
    // Six elements of four bytes give 24, for INT32, FP32 and comparison results alike. Checking
    // the size of the expected data first makes an empty or short file show up as such and not as
    // a wrong fold.
    ASSERT_EQ(want.size(), 24u);
    EXPECT_EQ(bytes_of(m.out), want);
  }
}

// Two classes fold the same kind of input but leave the graph in different states. The same-shape
// layer turns into a coefficient layer without inputs, whereas the broadcast layer keeps its type
// and both inputs and only gains host data on its output.
TEST(BinaryLayerFolds, ConstantsFoldIntoCoefficientLayersWhereTheClassSaysSo) {
  GeneralGraph gg("QY7104X");
  const std::vector<float> v = {1, 2, 3, 4};
  auto elt = bound_to<Hooked<qycompiler_eltwisebinarylayer>>(gg);
  auto bc = bound_to<Hooked<qycompiler_broadcastbinarylayer>>(gg);
  layer_param lp(QYNET_ELTWISE_BINARY);
  lp.layer_param_u.eltwise_binary_param.binary_op = BINARY_ADD;
  GraphNode* e = gg.layer(lp,
                          {gg.tensor<float>("ea", QYNET_COEFF, DTYPE_FP32, {4}, v),
                           gg.tensor<float>("eb", QYNET_COEFF, DTYPE_FP32, {4}, v)},
                          "eo");
  elt->tensor_inference(e->id);
  EXPECT_EQ(e->get_type(), QYNET_COEFF_LAYER);
  EXPECT_TRUE(e->ins.empty());
  EXPECT_TRUE(e->outs[0]->is(QYNET_COEFF));
  EXPECT_EQ(host_values<float>(e->outs[0]), (std::vector<float>{2, 4, 6, 8}));

  // The record is reused with another type. The operation is still BINARY_ADD, because both layer
  // types read the same parameter struct.
  lp.layer_type = QYNET_BROADCAST_BINARY;
  GraphNode* b = gg.layer(lp,
                          {gg.tensor<float>("ba", QYNET_COEFF, DTYPE_FP32, {4}, v),
                           gg.tensor<float>("bb", QYNET_COEFF, DTYPE_FP32, {1}, {1.0f})},
                          "bo");
  bc->tensor_inference(b->id);
  EXPECT_EQ(b->get_type(), QYNET_BROADCAST_BINARY);
  EXPECT_EQ(b->ins.size(), 2u);
  EXPECT_EQ(host_values<float>(b->outs[0]), (std::vector<float>{2, 3, 4, 5}));
  EXPECT_EQ(lp.layer_param_u.eltwise_binary_param.a_is_coeff, 0);  // the copy is untouched
  // Inference notes on the layer's own record that operand a is constant. Code that looks for this
  // flag must read it from the node and not from the record the node was built from.
  EXPECT_EQ(b->param.layer_param_u.eltwise_binary_param.a_is_coeff, 1);
}

// Three rules on the re-typing of same-shape layers: short integer host data makes a shape
// operation, longer data does not, and the output type depends on the operand type and on whether
// the operation is a comparison.
TEST(BinaryLayerFolds, SmallHostIntegersBecomeShapeOperationsAndNarrowTypesStay) {
  GeneralGraph gg("QY7104X");
  auto elt = bound_to<Hooked<qycompiler_eltwisebinarylayer>>(gg);
  layer_param lp(QYNET_ELTWISE_BINARY);
  lp.layer_param_u.eltwise_binary_param.binary_op = BINARY_MUL;
  GraphNode* small =
      gg.layer(lp, {gg.shape_tensor("s1", {1, 2, 3}), gg.shape_tensor("s2", {4, 5, 6})}, "so");
  elt->tensor_inference(small->id);
  EXPECT_EQ(small->get_type(), QYNET_SHAPE_OP);
  // The operation code has to be carried over to shape_op_param when the layer changes type,
  // otherwise the shape operation would compute something else than the product.
  EXPECT_EQ(small->param.layer_param_u.shape_op_param.binary_op, BINARY_MUL);

  // Nine elements are too many for the rewrite into a shape operation, while the three elements
  // above are few enough. One operand is a shape tensor here too, so the element count is what
  // tells the two cases apart.
  const std::vector<int> nine(9, 1);
  GraphNode* big = gg.layer(lp,
                            {gg.tensor<int>("n1", QYNET_COEFF, DTYPE_INT32, {9}, nine),
                             gg.tensor<int>("n2", QYNET_NEURON_SHAPE, DTYPE_INT32, {9}, nine)},
                            "no");
  elt->tensor_inference(big->id);
  EXPECT_EQ(big->get_type(), QYNET_ELTWISE_BINARY);

  // A comparison on FP16 gives FP32; on INT8 the built type stays.
  lp.layer_param_u.eltwise_binary_param.binary_op = BINARY_GT;
  GraphNode* h =
      gg.layer(lp, {gg.neuron("h1", {4}, DTYPE_FP16), gg.neuron("h2", {4}, DTYPE_FP16)}, "ho");
  elt->tensor_inference(h->id);
  EXPECT_EQ(h->outs[0]->get_data_type(), DTYPE_FP32);
  GraphNode* q =
      gg.layer(lp, {gg.neuron("q1", {4}, DTYPE_INT8), gg.neuron("q2", {4}, DTYPE_INT8)}, "qo");
  // The type is set before inference because nothing can be derived from INT8 operands: the layer
  // keeps the type it was built with. UINT8 differs from the operand type, so a copy of that type
  // would be noticed. An output without a type is a fatal error, see the row "unknown output type"
  // below.
  q->outs[0]->param.data_type = DTYPE_UINT8;
  elt->tensor_inference(q->id);
  EXPECT_EQ(q->outs[0]->get_data_type(), DTYPE_UINT8);
}

// Shape inference on neurons without host data, followed by the text that describes a constant
// operation. Dimensions are aligned at the last one and the result takes the larger size in each
// place, so {2, 3, 4, 5} with {3, 1, 1} stays {2, 3, 4, 5}.
TEST(BinaryLayerFolds, BroadcastShapesAndDisplayTexts) {
  GeneralGraph gg("QY7104X");
  auto bc = bound_to<Hooked<qycompiler_broadcastbinarylayer>>(gg);
  auto cb = bound_to<Hooked<qycompiler_constbinarylayer>>(gg);
  struct Row {
    std::vector<int> a, b, out;
  };
  const Row rows[] = {{{2, 3, 4, 5}, {3, 1, 1}, {2, 3, 4, 5}},
                      {{2, 3}, {4, 3}, {4, 3}},
                      {{1}, {2, 1, 3}, {2, 1, 3}}};
  for (const Row& r : rows) {
    layer_param lp(QYNET_BROADCAST_BINARY);
    GraphNode* l = gg.layer(lp, {gg.neuron("a", r.a), gg.neuron("b", r.b)});
    bc->tensor_inference(l->id);
    EXPECT_EQ(shape_of(l->outs[0]), r.out);
  }
  auto bs = bound_to<Hooked<qycompiler_binaryshiftlayer>>(gg);
  layer_param sp(QYNET_BINARY_SHIFT);
  // The shift layer wants equal ranks and broadcasts in both directions: dimension 1 comes from b
  // (1 against 3) and dimension 2 from a (4 against 1), which gives {2, 3, 4}.
  GraphNode* t = gg.layer(sp, {gg.neuron("sa", {2, 1, 4}, DTYPE_INT8), gg.neuron("sb", {2, 3, 1})});
  EXPECT_TRUE(bs->tensor_inference(t->id));
  EXPECT_EQ(shape_of(t->outs[0]), (std::vector<int>{2, 3, 4}));
  // With a constant shift there is a single input, and the output simply takes its shape. The
  // checks against a second input must not run in this case.
  sp.layer_param_u.binary_shift_param.b_is_const = 1;
  GraphNode* k = gg.layer(sp, {gg.neuron("sc", {5, 6}, DTYPE_INT8)});
  EXPECT_TRUE(bs->tensor_inference(k->id));
  EXPECT_EQ(shape_of(k->outs[0]), (std::vector<int>{5, 6}));
  layer_param lp(QYNET_CONST_BINARY);
  lp.layer_param_u.const_binary_param.binary_op = BINARY_MUL;
  lp.layer_param_u.const_binary_param.b_value = 0.5f;
  GraphNode* m = gg.layer(lp, {gg.neuron("x", {4})});
  // The constant is printed with six decimals after the name of the operation. An R in front of it
  // marks the inversed form, in which the constant is the left operand.
  EXPECT_EQ(cb->get_specific_op(m->id), "(MUL)0.500000");
  m->param.layer_param_u.const_binary_param.binary_op = BINARY_SUB;
  m->param.layer_param_u.const_binary_param.b_value = 1.0f;
  m->param.layer_param_u.const_binary_param.inversed = 1;
  EXPECT_EQ(cb->get_specific_op(m->id), "(SUB)R1.000000");
  // For INT32 data the text shows the constant as it is applied, cut to an integer: 2.9 appears as
  // 2. The mark for qylang_flag follows after the value.
  m->ins[0]->param.data_type = DTYPE_INT32;
  m->param.layer_param_u.const_binary_param.b_value = 2.9f;
  m->param.qylang_flag = 1;
  EXPECT_EQ(cb->get_specific_op(m->id), "(SUB)R2{QYLANG}");
}

// ---------------------------------------------------------------------------
// Activation and conversion folds

TEST(ActivationFolds, ActiveAndReluOnConstantDataMatchNumpy) {
  // Each activation is folded on the same ten values and compared byte by byte. The numpy
  // expressions use np.where with the exact comparison of the fold, because np.abs or np.maximum
  // would treat -0.0 or NaN in another way.
  QY_REQUIRE_NUMPY();
  GeneralGraph gg("QY7104X");
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<float> x = {-9.5f, -1.0f, -0.0f, 0.25f, 2.5f, 3.0f, 9.0f, inf, -inf, nan};
  // The same ten values as x, written out as numpy text with np.inf and np.nan. Both lists must be
  // changed together, otherwise the fold and the oracle work on different inputs.
  const std::string x_py =
      "np.array([-9.5,-1.0,-0.0,0.25,2.5,3.0,9.0,np.inf,-np.inf,np.nan],"
      "dtype=np.float32)";
  struct Row {
    const char* name;
    layer_type type;
    int code;     // ACTIVE
    // A limit of 0 means that there is no upper bound, as the row "relu" shows: 9 and infinity
    // pass through it unchanged, whereas a limit of 6 cuts both to 6.
    float limit;  // RELU
    const char* expr;
  };
  // The tests on zero decide the special values. For ABS, -0.0 is not greater than 0 and is
  // negated to 0.0. For RELU, -0.0 is not less than 0 and stays -0.0, and a NaN fails each
  // comparison and passes through, with and without the limit.
  const Row rows[] = {
      {"abs", QYNET_ACTIVE, ACTIVE_ABSVAL, 0, "np.where(x > 0, x, -x)"},  // NaN: sign flips
      {"square", QYNET_ACTIVE, ACTIVE_SQUARE, 0, "x * x"},
      {"ceil", QYNET_ACTIVE, ACTIVE_CEIL, 0, "np.ceil(x)"},
      {"floor", QYNET_ACTIVE, ACTIVE_FLOOR, 0, "np.floor(x)"},
      {"relu", QYNET_RELU, 0, 0, "np.where(x < 0, np.float32(0), x)"},
      {"relu6", QYNET_RELU, 0, 6,
       "np.where(x < 0, np.float32(0), np.where(x > 6, np.float32(6), x))"},
  };
  NumpyOracle oracle;
  std::vector<GraphNode*> layers;
  for (const Row& r : rows) {
    layer_param lp(r.type);
    lp.layer_param_u.active_param.active_type = r.code;
    lp.relu_upper_limit = r.limit;
    GraphNode* l = gg.layer(
        lp, {gg.tensor<float>(std::string(r.name) + "_x", QYNET_COEFF, DTYPE_FP32, {10}, x)},
        r.name);
    // The layer object may be a temporary, since the result of the fold lives in the graph: the
    // changed layer type, the removed inputs and the host data of the output.
    if (r.type == QYNET_ACTIVE) {
      bound_to<Hooked<qycompiler_activelayer>>(gg)->tensor_inference(l->id);
    } else {
      bound_to<Hooked<qycompiler_relulayer>>(gg)->tensor_inference(l->id);
    }
    layers.push_back(l);
    oracle.add(r.name,
               std::string("(lambda x: (") + r.expr + ").astype(np.float32))(" + x_py + ")");
  }
  ASSERT_TRUE(oracle.run());
  for (size_t i = 0; i < layers.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    EXPECT_EQ(layers[i]->get_type(), QYNET_COEFF_LAYER);
    EXPECT_TRUE(layers[i]->ins.empty());
    EXPECT_EQ(bytes_of(layers[i]->outs[0]), oracle.get<uint8_t>(rows[i].name));
  }
}

// Shows that the rewrite of an activation hangs on the kind of input. An INT32 shape-like tensor
// becomes a shape operation, and a neuron that happens to have host data is computed but remains
// an activation.
TEST(ActivationFolds, ShapeValuesTurnIntoShapeUnaryAndHostDataOfNeuronsStays) {
  GeneralGraph gg("QY7104X");
  auto act = bound_to<Hooked<qycompiler_activelayer>>(gg);
  layer_param lp(QYNET_ACTIVE);
  active_layer_param& ap = lp.layer_param_u.active_param;
  ap.active_type = ACTIVE_ABSVAL;
  ap.input_scale_back2float = 7;
  ap.output_scale_back2float = 8;
  // Eight different values, 0.5 to 7.5, so that a coefficient lost or moved while the record
  // changes into a shape_unary record is noticed.
  for (int i = 0; i < 8; ++i) ap.coeffs[i] = 0.5f + i;
  GraphNode* s = gg.layer(lp, {gg.neuron("i", {4}, DTYPE_INT32)}, "io");
  act->tensor_inference(s->id);
  EXPECT_EQ(s->get_type(), QYNET_SHAPE_UNARY);
  const shape_unary_layer_param& su = s->param.layer_param_u.shape_unary_param;
  EXPECT_EQ(su.active_type, ACTIVE_ABSVAL);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(su.coeffs[i], 0.5f + i);

  // A non-constant input with host data: folded, but still an activation.
  GraphNode* n =
      gg.layer(lp, {gg.tensor<float>("h", QYNET_NEURON, DTYPE_FP32, {2}, {-1.f, 2.f})}, "ho");
  // The output gets its values, 1 and 2, yet the layer must stay in the graph: its input is a
  // neuron and not a coefficient, so the values are not constant for the whole network.
  act->tensor_inference(n->id);
  EXPECT_EQ(n->get_type(), QYNET_ACTIVE);
  EXPECT_EQ(host_values<float>(n->outs[0]), (std::vector<float>{1, 2}));
  EXPECT_EQ(act->get_specific_op(n->id), "(ABS)");
}

// Converts twelve floats to six types under two rounding modes, 12 cases in all. Integer targets
// round first and saturate second, INT32 and FP16 have no clipping in the table, and FP16 does not
// round to whole numbers at all.
TEST(ConversionFolds, DtypeConvertUnderBothRoundingModesMatchesNumpy) {
  QY_REQUIRE_NUMPY();
  GeneralGraph gg("QY7104X");
  // The many halves tell the modes apart: -2.5 becomes -2 when cut and -3 when rounded, and 254.5
  // becomes 254 or 255. Several values leave the 8-bit ranges, and 70000.25 is above both 16-bit
  // ranges and becomes infinity in FP16.
  const std::vector<float> x = {-300.5f, -128.5f, -2.5f,  -1.5f,  -0.5f,  0.5f,
                                1.5f,    2.5f,    127.5f, 254.5f, 255.5f, 70000.25f};
  const std::string x_py = py_array(x, {12}, "float32");
  struct Row {
    DATA_TYPE_T to;
    const char* np_type;
    double lo, hi;  // saturation; lo > hi: none
  };
  const Row rows[] = {{DTYPE_INT8, "int8", -128, 127},       {DTYPE_UINT8, "uint8", 0, 255},
                      {DTYPE_INT16, "int16", -32768, 32767}, {DTYPE_UINT16, "uint16", 0, 65535},
                      {DTYPE_INT32, "int32", 1, 0},          {DTYPE_FP16, "float16", 1, 0}};
  NumpyOracle oracle;
  struct Made {
    std::string name;
    GraphNode* l;
  };
  std::vector<Made> made;
  auto conv = bound_to<Hooked<qycompiler_dtypeconvertlayer>>(gg);
  for (ROUND_MODE_T mode : {TRIM_ZERO, ROUND_INF}) {
    for (const Row& r : rows) {
      const std::string name = std::string(r.np_type) + "_" + std::to_string(mode);
      layer_param lp(QYNET_DTYPE_CONVERT);
      lp.layer_param_u.dtype_convert_param = {DTYPE_FP32, r.to, mode};
      GraphNode* l =
          gg.layer(lp, {gg.tensor<float>(name + "_x", QYNET_COEFF, DTYPE_FP32, {12}, x)}, name);
      conv->tensor_inference(l->id);
      made.push_back({name, l});
      // numpy's own rounding takes halves to the even neighbour, so -2.5 would become -2. Working
      // on the magnitude instead gives floor(2.5 + 0.5) = 3 and then -3, which is rounding half
      // away from zero.
      std::string v = mode == TRIM_ZERO ? "np.trunc(x)" : "np.sign(x) * np.floor(np.abs(x) + 0.5)";
      if (r.to == DTYPE_FP16) v = "x";
      // Clipping comes before astype because a plain cast of an out-of-range float to a narrow
      // integer does not saturate. For INT8, -300.5 goes through -300 to -128. A row with lo above
      // hi skips this step.
      if (r.lo <= r.hi) {
        v = "np.clip(" + v + ", " + std::to_string(r.lo) + ", " + std::to_string(r.hi) + ")";
      }
      oracle.add(name, "(lambda x: (" + v + ").astype(np." + r.np_type + "))(" + x_py + ")");
    }
  }
  ASSERT_TRUE(oracle.run());
  for (const Made& m : made) {
    SCOPED_TRACE(m.name);
    EXPECT_EQ(m.l->get_type(), QYNET_COEFF_LAYER);
    EXPECT_TRUE(m.l->outs[0]->is(QYNET_COEFF));
    EXPECT_EQ(bytes_of(m.l->outs[0]), oracle.get<uint8_t>(m.name));
  }
}

// Reads one pair of bytes as unsigned and as signed: 200 stays 200 for UINT8 and becomes 200 - 256
// = -56 for INT8, while 7 is the same in both.
TEST(ConversionFolds, ByteInputsWidenAndShapeTensorsBecomeShapeCasts) {
  GeneralGraph gg("QY7104X");
  auto conv = bound_to<Hooked<qycompiler_dtypeconvertlayer>>(gg);
  const std::vector<uint8_t> b = {200, 7};
  struct Row {
    DATA_TYPE_T from;
    std::vector<float> want;
  };
  for (const Row& r : {Row{DTYPE_UINT8, {200, 7}}, Row{DTYPE_INT8, {-56, 7}}}) {
    layer_param lp(QYNET_DTYPE_CONVERT);
    lp.layer_param_u.dtype_convert_param = {r.from, DTYPE_FP32, ROUND_INF};
    GraphEdge* in = gg.tensor<float>("b", QYNET_COEFF, r.from, {2});
    // The tensor is created without values and then given raw bytes along with their type, since
    // the float helper would otherwise be handed numbers and not a byte pattern.
    in->param.host_mem.raw_assign(b.data(), b.size(), r.from);
    GraphNode* l = gg.layer(lp, {in});
    conv->tensor_inference(l->id);
    EXPECT_EQ(host_values<float>(l->outs[0]), r.want);
  }
  // A conversion of a shape tensor is not folded into a coefficient but re-typed to a shape cast.
  layer_param lp(QYNET_DTYPE_CONVERT);
  lp.layer_param_u.dtype_convert_param = {DTYPE_INT32, DTYPE_FP32, ROUND_INF};
  GraphNode* s = gg.layer(lp, {gg.shape_tensor("s", {1, 2})});
  EXPECT_TRUE(conv->tensor_inference(s->id));
  EXPECT_EQ(s->get_type(), QYNET_SHAPE_CAST);
}

// ---------------------------------------------------------------------------
// Work buffers, codes and global decisions

TEST(LayerBuffers, WorkBufferSizesMatchTheHandTable) {
  struct Row {
    const char* chip;
    const char* what;
    // Unit counts the hand values were worked out for. They are asserted against the chip before
    // the size is asked, so a change in the chip data is reported as such. The INT8 count is
    // checked only in the first branch, the one whose value depends on it here.
    int npu, eu_fp32, eu_int8;
    // Local slice shapes in N, C, H, W order. An empty slice1 reaches the layer as a null pointer,
    // which is the form for layers with a single input.
    std::vector<int> slice0, slice1;
    // Bytes. First row: one channel per lane, 8 * 8 = 64 elements that fill 64 INT8 units exactly,
    // times 4 batches, makes 256. An INT32 slice of {2, 64, 4, 8} on the QY7104 takes 2 * 1 * 32 *
    // 4 = 256 bytes; the plain right shift needs three times that, 768, and the rounding one
    // twice, 512.
    int want;
  };
  // Hand values: ceil(c / npu) lanes x planes rounded to the EU count.
  const Row rows[] = {
      {"QY7104X", "eltwise binary, B rescaled", 64, 16, 64, {4, 64, 8, 8}, {4, 64, 8, 8}, 256},
      {"QY7104", "binary ex", 64, 32, 128, {3, 64, 4, 8}, {}, 1 * 2 * 1 * 32 * 4},
      {"QY7104", "arith rshift int32", 64, 32, 128, {2, 64, 4, 8}, {2, 64, 4, 8}, 768},
      {"QY7104", "arith round rshift", 64, 32, 128, {2, 64, 4, 8}, {2, 64, 4, 8}, 512},
      {"QY7104",
       "arith rshift int8 shifts",
       64,
       32,
       128,
       {2, 64, 4, 8},
       {3, 65, 1, 1},
       4 * 2 * 2 * 32},
      {"QY7104", "arith lshift", 64, 32, 128, {2, 64, 4, 8}, {2, 64, 4, 8}, 0},
      {"QY7104", "bitwise", 64, 32, 128, {8, 64, 4, 4}, {8, 1, 4, 4}, 256},
      {"QY7104", "bitwise const", 64, 32, 128, {8, 64, 4, 4}, {}, 0},
      {"QY7104", "mulshift signed to unsigned", 64, 32, 128, {3, 70, 5, 5}, {}, 2 * 2 * 32 * 4},
      {"QY7104", "mulshift signed to signed", 64, 32, 128, {3, 70, 5, 5}, {}, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    GeneralGraph gg(r.chip);
    // Creating the graph selects the chip that TPUInfo::current() reports, so these checks must
    // come after it.
    ASSERT_EQ(TPUInfo::current().get_npu_num(), r.npu);
    ASSERT_EQ(TPUInfo::current().get_eu_num(DTYPE_FP32), r.eu_fp32);
    const std::string w = r.what;
    const int* shapes[2] = {r.slice0.data(), r.slice1.empty() ? nullptr : r.slice1.data()};
    // No expected size is negative, so a branch that failed to ask the layer would show up as -1
    // and could not pass as "no buffer".
    int got = -1;
    // The text of the row selects the class and its settings by prefix or by exact match, and
    // whatever matches nothing ends up in the mulshift branch. Rewording a row can therefore
    // change what it tests.
    if (w.rfind("eltwise binary", 0) == 0) {
      ASSERT_EQ(TPUInfo::current().get_eu_num(DTYPE_INT8), r.eu_int8);
      layer_param lp(QYNET_ELTWISE_BINARY);
      eltwise_binary_layer_param& ep = lp.layer_param_u.eltwise_binary_param;
      // The factors 1 and 3 make operand B need rescaling while A does not, and that is the case
      // in which this layer asks for a work buffer.
      ep.bottom_scale[0] = 1;
      ep.bottom_scale[1] = 3;
      GraphNode* l = gg.layer(lp, {gg.neuron("a", {4, 64, 8, 8}, DTYPE_INT8),
                                   gg.neuron("b", {4, 64, 8, 8}, DTYPE_INT8)});
      got =
          bound_to<Hooked<qycompiler_eltwisebinarylayer>>(gg)->get_local_buffer_size(l->id, shapes);
    } else if (w == "binary ex") {
      layer_param lp(QYNET_ELTWISE_BINARY_EX);
      GraphNode* l = gg.layer(lp, {gg.neuron("a", {3, 64, 4, 8}, DTYPE_INT8)});
      got = bound_to<qycompiler_eltwise_binary_ex_layer>(gg)->get_local_buffer_size(l->id, shapes);
    } else if (w.rfind("arith", 0) == 0) {
      layer_param lp(QYNET_ARITH_SHIFT);
      arith_shift_layer_param& ap = lp.layer_param_u.arith_shift_param;
      // The shift type is read from the row text: 2 for the rounding right shift, 0 for the left
      // shift and 1 for the plain right shift. The word "round" is looked for first because that
      // row also contains "rshift".
      ap.shift_type = w.find("round") != std::string::npos
                          ? 2
                          : (w.find("lshift") != std::string::npos ? 0 : 1);
      // Only the type of the data operand changes between rows; the shift operand is INT8 in each
      // of them.
      const DATA_TYPE_T t0 = w.find("int8") != std::string::npos ? DTYPE_INT8 : DTYPE_INT32;
      GraphNode* l = gg.layer(
          lp, {gg.neuron("a", {2, 64, 4, 8}, t0), gg.neuron("s", {3, 65, 1, 1}, DTYPE_INT8)});
      got = bound_to<qycompiler_arithshiftlayer>(gg)->get_local_buffer_size(l->id, shapes);
    } else if (w.rfind("bitwise", 0) == 0) {
      layer_param lp(QYNET_BITWISE);
      // With the constant flag no second operand has to be broadcast, and the expected size is 0,
      // even though the layer still has two inputs attached here.
      lp.layer_param_u.bitwise_param.if_const = w == "bitwise const";
      GraphNode* l = gg.layer(lp, {gg.neuron("a", {8, 64, 4, 4}, DTYPE_INT8),
                                   gg.neuron("b", {8, 1, 4, 4}, DTYPE_INT8)});
      got = bound_to<qycompiler_bitwiselayer>(gg)->get_local_buffer_size(l->id, shapes);
    } else {
      layer_param lp(QYNET_MULSHIFT);
      GraphNode* l = gg.layer(lp, {gg.neuron("a", {3, 70, 5, 5}, DTYPE_INT8)});
      // The output type has to be set before the size is asked: a signed input needs the buffer
      // only when the result is unsigned. The search is for "unsigned", as both mulshift rows
      // contain the word "signed".
      l->outs[0]->param.data_type =
          w.find("unsigned") != std::string::npos ? DTYPE_UINT8 : DTYPE_INT8;
      got = bound_to<Hooked<qycompiler_mulshiftlayer>>(gg)->get_local_buffer_size(l->id, shapes);
    }
    EXPECT_EQ(got, r.want);
  }
}

// Both functions are static mappings from data types to codes, so no graph or chip is set up. The
// expected values are the numbers handed on to the chip code, and changing one changes the command
// and not merely a label.
TEST(LayerBuffers, WidthAndDataTypeCodes) {
  struct Row {
    DATA_TYPE_T in0;
    int inputs;
    DATA_TYPE_T in1, out;
    int want[4];
  };
  const Row rows[] = {{DTYPE_INT16, 1, DTYPE_UNKNOWN, DTYPE_INT8, {1, 3, 0, 0}},
                      {DTYPE_INT32, 2, DTYPE_INT8, DTYPE_INT32, {2, 2, 0, 2}},
                      {DTYPE_UINT8, 2, DTYPE_UINT16, DTYPE_UINT16, {2, 1, 0, 1}},
                      {DTYPE_INT8, 2, DTYPE_INT32, DTYPE_FP32, {2, 2, 0, 0}},
                      {DTYPE_UINT16, 1, DTYPE_UNKNOWN, DTYPE_UINT32, {1, 3, 0, 2}}};
  for (const Row& r : rows) {
    int got[4];
    // The caller supplies an array of four, and all four entries are compared. For a layer with
    // one input the second type is passed as DTYPE_UNKNOWN.
    qycompiler_arithshiftlayer::get_width_codes(r.in0, r.inputs, r.in1, r.out, got);
    EXPECT_EQ(std::vector<int>(got, got + 4), std::vector<int>(r.want, r.want + 4));
  }
  const std::pair<DATA_TYPE_T, int> codes[] = {
      {DTYPE_INT8, 1},  {DTYPE_UINT8, 1},  {DTYPE_INT16, 2}, {DTYPE_UINT16, 2},
      {DTYPE_INT32, 3}, {DTYPE_UINT32, 1}, {DTYPE_FP32, 1}};
  // Signedness makes no difference for 8 and 16 bits, but it does for 32: INT32 has code 3,
  // whereas UINT32 shares code 1 with the byte types and FP32.
  for (const auto& c : codes) EXPECT_EQ(qycompiler_bitwiselayer::get_dtype_code(c.first), c.second);
}

// Asks the layers whether they must run on global memory, where a local form is not possible. Each
// block builds its own graph, since the answer can depend on the chip that the graph selected.
TEST(LayerBuffers, GlobalDecisionsPerChip) {
  {  // broadcast rule over dims beyond the fourth
    GeneralGraph gg("QY7104X");
    auto bc = bound_to<Hooked<qycompiler_broadcastbinarylayer>>(gg);
    struct Row {
      std::vector<int> a, b;
      bool global;
    };
    // Counting everything from the fourth dimension on as one, the first pair has 5 * 6 = 30
    // elements against 5, a partial broadcast that goes global, and the second has 30 against 1,
    // which stays local. Operands of different rank go global too, while an operand of all ones
    // does not.
    const Row rows[] = {{{2, 3, 4, 5, 6}, {2, 3, 4, 5, 1}, true},
                        {{2, 3, 4, 5, 6}, {2, 3, 4, 1, 1}, false},
                        {{2, 3, 4, 5}, {3, 4, 5}, true},
                        {{2, 3, 4, 5}, {1, 1, 1, 1}, false}};
    for (const Row& r : rows) {
      layer_param lp(QYNET_BROADCAST_BINARY);
      GraphNode* l = gg.layer(lp, {gg.neuron("a", r.a), gg.neuron("b", r.b)});
      EXPECT_EQ(bc->if_set_to_global_layer(l->id), r.global);
    }
  }
  {  // mulshift limit
    GeneralGraph gg("QY7104");
    auto ms = bound_to<Hooked<qycompiler_mulshiftlayer>>(gg);
    // The largest accepted size is 65535, tried on both sides of the limit: 65535 channels stay
    // local, and 65536 rows or columns are global. Each of C, H and W is exceeded in a row of its
    // own, so dropping the test of one dimension is noticed.
    for (const auto& c : std::vector<std::pair<std::vector<int>, bool>>{{{1, 70000, 1, 1}, true},
                                                                        {{1, 65535, 1, 1}, false},
                                                                        {{1, 1, 65536, 1}, true},
                                                                        {{1, 1, 1, 65536}, true}}) {
      layer_param lp(QYNET_MULSHIFT);
      GraphNode* l = gg.layer(lp, {gg.neuron("a", c.first, DTYPE_INT8)});
      EXPECT_EQ(ms->if_set_to_global_layer(l->id), c.second);
    }
  }
  // ELTWISE: inputs of other shapes are global with a scratch buffer on the QY7104 only.
  for (const char* chip : {"QY7104", "QY7104X", "QY7102"}) {
    SCOPED_TRACE(chip);
    GeneralGraph gg(chip);
    auto el = bound_to<HookedEltwise>(gg);
    layer_param lp(QYNET_ELTWISE);
    GraphNode* l = gg.layer(lp, {gg.neuron("a", {1, 3, 1, 4}), gg.neuron("b", {1, 3, 4, 4})});
    // The record is filled with nonzero values first, so the zeros expected below prove that the
    // method writes every field, also when no scratch buffer is wanted.
    qycompiler_layer::intermedia_buf_info_st info{9, 9, true};
    el->get_global_buffer_size(l->id, info);
    const bool qy7104 = std::string(chip) == "QY7104";
    EXPECT_EQ(el->if_set_to_global_layer(l->id), qy7104);
    // 48 equals the byte size of input a, 1 * 3 * 1 * 4 elements of 4 bytes. On the other two
    // chips the same layer remains local and asks for nothing.
    EXPECT_EQ(info.size, qy7104 ? 48u : 0u);
    EXPECT_EQ(info.size2, 0u);
    EXPECT_FALSE(info.use_arm_reserved);
  }
}

// Collects the small yes-or-no answers that the layers give to other passes. They depend only on
// the record, the edges and the data type, so no slices or buffers are set up.
TEST(LayerAnswers, InPlaceReluMergeAndReorder) {
  GeneralGraph gg("QY7104X");
  auto el = bound_to<HookedEltwise>(gg);
  GraphEdge* a = gg.neuron("a", {4});
  GraphEdge* b = gg.neuron("b", {4});
  layer_param lp(QYNET_ELTWISE);
  // The first input comes back in third place. If the output shared its memory, a could be
  // overwritten before its second use, so working in place is refused. The pair {a, a} is still
  // allowed, and so are three different inputs.
  EXPECT_FALSE(el->get_layer_inplace(gg.layer(lp, {a, b, a})->id, DTYPE_FP32));
  EXPECT_TRUE(el->get_layer_inplace(gg.layer(lp, {a, a})->id, DTYPE_FP32));
  EXPECT_TRUE(el->get_layer_inplace(gg.layer(lp, {a, b, gg.neuron("c", {4})})->id, DTYPE_FP32));
  // The limit is the second argument. A RELU without an upper bound can be merged into the
  // element-wise layer, one with the bound 6 cannot.
  EXPECT_FALSE(el->can_merge_relu(0, 6));
  EXPECT_TRUE(el->can_merge_relu(0, 0));

  auto as = bound_to<qycompiler_arithshiftlayer>(gg);
  GraphNode* s = gg.layer(layer_param(QYNET_ARITH_SHIFT), {a});
  // The merge depends on the output type: an unsigned result cannot hold negative values, so a
  // RELU without a bound is covered by it. With INT8 output, or with an upper limit, the RELU has
  // to stay.
  s->outs[0]->param.data_type = DTYPE_UINT8;
  EXPECT_TRUE(as->can_merge_relu(s->id, 0));
  EXPECT_FALSE(as->can_merge_relu(s->id, 6));
  s->outs[0]->param.data_type = DTYPE_INT8;
  EXPECT_FALSE(as->can_merge_relu(s->id, 0));

  auto sc = bound_to<Hooked<qycompiler_scalelayer>>(gg);
  auto bn = bound_to<Hooked<qycompiler_batchnormlayer>>(gg);
  EXPECT_TRUE(sc->get_layer_inplace(0, DTYPE_FP32));
  // Scale may overwrite its input only for FP32, while batchnorm gives the same positive answer
  // for INT8.
  EXPECT_FALSE(sc->get_layer_inplace(0, DTYPE_INT8));
  EXPECT_TRUE(bn->get_layer_inplace(0, DTYPE_INT8));

  auto rq = bound_to<Hooked<qycompiler_int32requantlayer>>(gg);
  auto dq = bound_to<Hooked<qycompiler_dequantint32layer>>(gg);
  layer_param rp(QYNET_INT32_REQUANT);
  GraphNode* r = gg.layer(rp, {a});
  EXPECT_TRUE(rq->may_support_reorder(r->id));
  // Turning on per-channel values withdraws the permission to reorder. The same node is asked
  // twice, so the flag is the only difference between the two answers.
  r->param.layer_param_u.int32_requant_param.is_perchannel = 1;
  EXPECT_FALSE(rq->may_support_reorder(r->id));
  GraphNode* d = gg.layer(layer_param(QYNET_DEQUANT_INT), {a});
  d->param.layer_param_u.dequant_int_param.is_perchannel = 1;
  EXPECT_FALSE(dq->may_support_reorder(d->id));
  EXPECT_EQ(dq->get_layer_name(d->id), "QYNET_DEQUANT_INT32");

  GraphNode* bw = gg.layer(layer_param(QYNET_BITWISE), {a});
  bw->param.layer_param_u.bitwise_param.bitwise_op = 9;
  EXPECT_EQ(bound_to<qycompiler_bitwiselayer>(gg)->get_specific_op(bw->id), "(XOR)");
}

// The first part halves the split dimension by integer division: 8 gives 4 and 7 gives 3. The
// second part checks on three chips that a bias addition is served by an object with the same
// name, merge answer and inference result.
TEST(LayerAnswers, GluHalvesItsDimensionAndBiasAddIsAGeneralLayerEverywhere) {
  GeneralGraph gg("QY7104X");
  auto glu = bound_to<qycompiler_glulayer>(gg);
  for (const auto& c : std::vector<std::pair<std::vector<int>, std::vector<int>>>{
           {{2, 3, 8}, {2, 3, 4}}, {{2, 3, 7}, {2, 3, 3}}}) {
    layer_param lp(QYNET_GLU);
    // A negative split dimension counts from the end, so -1 is dimension 2 of these
    // three-dimensional inputs.
    lp.layer_param_u.glu_param.split_dim = -1;
    GraphNode* l = gg.layer(lp, {gg.neuron("g", c.first)});
    EXPECT_TRUE(glu->tensor_inference(l->id));
    EXPECT_EQ(shape_of(l->outs[0]), c.second);
  }
  for (const char* chip : {"QY7102", "QY7104", "QY5180"}) {
    GeneralGraph g2(chip);
    // The layer objects have to be created for the net before g2.object can find one for the node.
    qycompiler_layer::create_qycompiler_layers(g2.net.get());
    layer_param lp(QYNET_BIASADD);
    GraphNode* l = g2.layer(lp, {g2.neuron("x", {1, 3, 2, 2}, DTYPE_INT8),
                                 g2.tensor<float>("bias", QYNET_COEFF, DTYPE_INT16, {3})});
    auto obj = g2.object(l);
    ASSERT_TRUE(obj != nullptr);
    EXPECT_EQ(obj->get_layer_name(l->id), "QYNET_BIASADD") << chip;
    EXPECT_TRUE(obj->can_merge_relu(l->id, 6));
    ASSERT_TRUE(g2.infer(l));
    // The output takes its type from the data and not from the INT16 bias, and it stays a neuron
    // although the bias is a coefficient.
    EXPECT_EQ(l->outs[0]->get_data_type(), DTYPE_INT8);
    EXPECT_TRUE(l->outs[0]->is(QYNET_NEURON));
    EXPECT_EQ(shape_of(l->outs[0]), (std::vector<int>{1, 3, 2, 2}));
  }
}

// ---------------------------------------------------------------------------
// Hand-over fields on a hand-built time-step table

TEST(HandOver, BinaryScaleAndReluFieldsEqualHandValues) {
  GeneralGraph gg("QY7104X");
  NetTimeStep ts;
  layer_param lp(QYNET_BROADCAST_BINARY);
  // This flag says that the layer needs its work buffer. Only with it does the layer look up the
  // entry that is added below under its own id.
  lp.imm_buffer_flag = 1;
  GraphNode* l = gg.layer(lp, {gg.neuron("a", {4, 8, 6, 6}), gg.neuron("b", {1, 8, 1, 1})});
  // Two of four batches and three of six rows are held, so the expected shape {2, 8, 3, 6} differs
  // from the full tensor in N and H. Taking the tensor shape by mistake would be seen.
  set_slice(l->ins[0], 2, 0, 3, 0, 6);
  set_slice(l->ins[1], 1, 0, 1, 0, 1);
  put_buffer(ts, l->ins[0]->id, 0x100);
  put_buffer(ts, l->ins[1]->id, 0x200);
  put_buffer(ts, l->outs[0]->id, 0x300);
  put_buffer(ts, l->id, 0x400, true);
  auto bc = bound_to<Hooked<qycompiler_broadcastbinarylayer>>(gg);
  run_local(*bc, l, &ts);
  EXPECT_EQ(bc->input_a_offset, 0x100);
  EXPECT_EQ(bc->input_b_offset, 0x200);
  EXPECT_EQ(bc->output_offset, 0x300);
  EXPECT_EQ(bc->imm_offset, 0x400);
  EXPECT_EQ(std::vector<int>(bc->input_a_shape, bc->input_a_shape + 4),
            (std::vector<int>{2, 8, 3, 6}));
  EXPECT_EQ(std::vector<int>(bc->input_b_shape, bc->input_b_shape + 4),
            (std::vector<int>{1, 8, 1, 1}));
  // Counting only: the table is not asked for the work buffer.
  NetTimeStep bare;
  put_buffer(bare, l->ins[0]->id, 0x10);
  put_buffer(bare, l->ins[1]->id, 0x20);
  put_buffer(bare, l->outs[0]->id, 0x30);
  // Setting the parameters and running are separate calls here because count_only has to be
  // switched on between them. The combined call in run_local leaves no room for that.
  bc->local_layer_setParam(nullptr, nullptr, l->id, &bare, kTs, false, false, false, nullptr,
                           nullptr, nullptr, nullptr, GROUP_NORMAL);
  bc->count_only = true;
  bc->local_layer_proc();
  // The field still held 0x400 from the run before, so 0 shows that it was written again and not
  // just left alone.
  EXPECT_EQ(bc->imm_offset, 0);
  // The hook is also reached when only counting, which makes two calls together with the first
  // run.
  EXPECT_EQ(bc->calls, 2);

  // SCALE with its per-channel flag: (1, C, 1, 1) whatever the slice.
  layer_param sp(QYNET_SCALE);
  sp.layer_param_u.scale_param.coeff_merged = 1;
  sp.layer_param_u.scale_param.scale_dtype = DTYPE_INT8;
  GraphNode* s = gg.layer(sp, {gg.neuron("x", {2, 16, 8, 8}, DTYPE_INT8), gg.neuron("k", {16})});
  set_slice(s->ins[0], 1, 0, 4, 0, 8);
  set_slice(s->ins[1], 1, 0, 1, 0, 1);
  put_buffer(ts, s->ins[0]->id, 0x500);
  put_buffer(ts, s->ins[1]->id, 0x600);
  put_buffer(ts, s->outs[0]->id, 0x700);
  auto sc = bound_to<Hooked<qycompiler_scalelayer>>(gg);
  // A value that cannot come from the table, so the 0 expected below shows that the scale layer
  // clears the field itself.
  sc->imm_offset = 99;
  run_local(*sc, s, &ts);
  EXPECT_EQ(std::vector<int>(sc->scale_shape, sc->scale_shape + 4),
            (std::vector<int>{1, 16, 1, 1}));
  EXPECT_EQ(std::vector<int>(sc->input_shape, sc->input_shape + 4),
            (std::vector<int>{1, 16, 4, 8}));
  EXPECT_EQ(sc->input_offset, 0x500);
  EXPECT_EQ(sc->scale_offset, 0x600);
  EXPECT_EQ(sc->output_offset, 0x700);
  EXPECT_EQ(sc->imm_offset, 0);
  // Both signs are 1 for INT8. The sign of the data comes from its tensor, and the one of the
  // scale from scale_dtype in the record, as the tensor "k" is not built as INT8.
  EXPECT_EQ(sc->input_sign, 1);
  EXPECT_EQ(sc->scale_sign, 1);

  // RELU window: h index -2 with top trim 3 starts at row 1; 4N 8-bit
  // elements are 4 bytes.
  layer_param rp(QYNET_RELU);
  GraphNode* r = gg.layer(rp, {gg.neuron("r", {4, 4, 10, 10}, DTYPE_INT8)});
  r->ins[0]->param.global_store_mode = STORE_MODE_4N;
  set_slice(r->ins[0], 4, -2, 8, 3, 5);
  put_buffer(ts, r->ins[0]->id, 0x800);
  // Trims leave 8 - 3 - 1 = 4 rows and 5 - 1 - 2 = 2 columns, hence the shape {4, 4, 4, 2} below.
  int top = 3, bottom = 1, left = 1, right = 2;
  auto relu = bound_to<Hooked<qycompiler_relulayer>>(gg);
  run_local(*relu, r, &ts, &top, &bottom, &left, &right);
  EXPECT_EQ(std::vector<int>(relu->input_shape, relu->input_shape + 4),
            (std::vector<int>{4, 4, 4, 2}));
  // The address skips one row of the trimmed width 2 and then the one column trimmed on the left,
  // 3 elements of 4 bytes, so it is 0x80C.
  EXPECT_EQ(relu->input_local_addr, 0x800 + (1 * 2 + 1) * 4);

  // ACTIVE: the work buffer is asked only with the need-buffer flag.
  GraphNode* ac = gg.layer(layer_param(QYNET_ACTIVE), {gg.neuron("q", {1, 4, 2, 2})});
  set_slice(ac->ins[0], 1, 0, 2, 0, 2);
  put_buffer(ts, ac->ins[0]->id, 0x900);
  put_buffer(ts, ac->outs[0]->id, 0xA00);
  auto act = bound_to<Hooked<qycompiler_activelayer>>(gg);
  run_local(*act, ac, &ts);
  // The flag is not set on this layer, so the field gets a placeholder of two local-memory banks,
  // although no work buffer was entered in the table for it.
  EXPECT_EQ(act->imm_offset, 2 * TPUInfo::current().get_lmem_bank_size());
  EXPECT_EQ(act->input_offset, 0x900);
  EXPECT_EQ(act->output_offset, 0xA00);
}

// Counting cycles, no class asks the (here absent) time-step table for its
// work buffer; each hands its placeholder.
template <typename T>
int counted_imm(GeneralGraph& gg, GraphNode* l) {
  // Runs one class in counting mode and returns what it left in imm_offset. The table pointer is
  // null, so a class that tried to look up its buffer would fail at once and could not pass
  // unnoticed.
  auto obj = bound_to<T>(gg);
  // -7 is neither an offset nor one of the placeholders, so a returned -7 means that the class did
  // not write the field at all.
  obj->imm_offset = -7;
  obj->local_layer_setParam(nullptr, nullptr, l->id, nullptr, kTs, false, false, false, nullptr,
                            nullptr, nullptr, nullptr, GROUP_NORMAL);
  obj->count_only = true;
  obj->local_layer_proc();
  return obj->imm_offset;
}

TEST(HandOver, CountingOnlyAsksTheTableNothing) {
  GeneralGraph gg("QY7104X");
  // Builds a small layer whose inputs are held completely in local memory. The output record is
  // replaced after the layer is made, so that its type can differ from the input type, as the
  // signed-to-unsigned mulshift needs.
  auto make = [&](layer_type t, DATA_TYPE_T in, DATA_TYPE_T out, int inputs = 1) {
    layer_param lp(t);
    // The need-buffer flag is set on purpose: without it some classes would not want the buffer
    // anyway, and the test would say nothing about counting mode.
    lp.imm_buffer_flag = 1;
    std::vector<GraphEdge*> ins;
    for (int i = 0; i < inputs; ++i)
      ins.push_back(gg.neuron("i" + std::to_string(i), {1, 4, 2, 2}, in));
    GraphNode* l = gg.layer(lp, ins);
    l->outs[0]->param = tp(QYNET_NEURON, out, {1, 4, 2, 2});
    for (GraphEdge* e : l->ins) set_slice(e, 1, 0, 2, 0, 2);
    return l;
  };
  // The placeholders are multiples of the bank size, 2 banks for the activation and 8 for the
  // rounding layer. The classes without one hand over 0.
  const int bank = TPUInfo::current().get_lmem_bank_size();
  EXPECT_EQ(
      counted_imm<Hooked<qycompiler_activelayer>>(gg, make(QYNET_ACTIVE, DTYPE_FP32, DTYPE_FP32)),
      2 * bank);
  EXPECT_EQ(
      counted_imm<Hooked<qycompiler_roundlayer>>(gg, make(QYNET_ROUND, DTYPE_FP32, DTYPE_FP32)),
      8 * bank);
  EXPECT_EQ(
      counted_imm<Hooked<qycompiler_prelulayer>>(gg, make(QYNET_PRELU, DTYPE_FP32, DTYPE_FP32)), 0);
  EXPECT_EQ(
      counted_imm<Hooked<qycompiler_lutlayer>>(gg, make(QYNET_LUT, DTYPE_INT8, DTYPE_INT8, 2)), 0);
  EXPECT_EQ(counted_imm<HookedEltwise>(gg, make(QYNET_ELTWISE, DTYPE_INT8, DTYPE_INT8, 2)), 0);
  EXPECT_EQ(counted_imm<Hooked<qycompiler_eltwisebinarylayer>>(
                gg, make(QYNET_ELTWISE_BINARY, DTYPE_INT8, DTYPE_INT8, 2)),
            0);
  // The mulshift leaves its field untouched unless it uses the buffer.
  EXPECT_EQ(counted_imm<Hooked<qycompiler_mulshiftlayer>>(
                gg, make(QYNET_MULSHIFT, DTYPE_INT8, DTYPE_UINT8)),
            -7);
}

// Checks fields that depend on optional operands: a scale fused into batchnorm, the slope of PRELU
// and the second operand of the shift. Objects are reused between runs to see which fields are
// left alone.
TEST(HandOver, BatchnormPreluAndBinaryShiftFields) {
  GeneralGraph gg("QY7104X");
  NetTimeStep ts;
  auto bn = bound_to<Hooked<qycompiler_batchnormlayer>>(gg);
  layer_param bp(QYNET_BATCHNORM);
  // With this flag the fourth input is the scale, at index 3 behind data, mean and variance.
  bp.if_scale = 1;
  GraphNode* b = gg.layer(bp, {gg.neuron("x", {4, 16, 8, 8}), gg.neuron("m", {16}),
                               gg.neuron("v", {16}), gg.neuron("s", {2, 16, 8, 8})});
  set_slice(b->ins[0], 2, 0, 4, 0, 8);
  // The slice differs from that of the data in every sliced dimension, so the expected {1, 16, 3,
  // 5} can only come from input 3. The 16 is the full channel count of the tensor.
  set_slice(b->ins[3], 1, 0, 3, 0, 5);
  run_local(*bn, b, &ts);
  EXPECT_EQ(std::vector<int>(bn->input_shape, bn->input_shape + 4),
            (std::vector<int>{2, 16, 4, 8}));
  EXPECT_EQ(std::vector<int>(bn->scale_shape, bn->scale_shape + 4),
            (std::vector<int>{1, 16, 3, 5}));
  // Without a fused scale the field keeps what the previous layer wrote.
  bp.if_scale = 0;
  GraphNode* b2 =
      gg.layer(bp, {gg.neuron("y", {1, 8, 2, 2}), gg.neuron("m2", {8}), gg.neuron("v2", {8})});
  set_slice(b2->ins[0], 1, 0, 2, 0, 2);
  // The same object runs again, now with data of another size. The input shape must follow the new
  // layer, whereas the scale shape may be read by a hook only when the scale flag is set.
  run_local(*bn, b2, &ts);
  EXPECT_EQ(std::vector<int>(bn->input_shape, bn->input_shape + 4), (std::vector<int>{1, 8, 2, 2}));
  EXPECT_EQ(std::vector<int>(bn->scale_shape, bn->scale_shape + 4),
            (std::vector<int>{1, 16, 3, 5}));
  EXPECT_EQ(bn->calls, 2);

  auto pr = bound_to<Hooked<qycompiler_prelulayer>>(gg);
  GraphNode* p = gg.layer(layer_param(QYNET_PRELU), {gg.neuron("p", {1, 4, 2, 2}, DTYPE_INT8),
                                                     gg.neuron("k", {4}, DTYPE_INT8)});
  set_slice(p->ins[0], 1, 0, 2, 0, 2);
  put_buffer(ts, p->ins[0]->id, 0x100);
  put_buffer(ts, p->ins[1]->id, 0x200);
  put_buffer(ts, p->outs[0]->id, 0x300);
  run_local(*pr, p, &ts);
  EXPECT_EQ(pr->input_offset, 0x100);
  EXPECT_EQ(pr->slope_offset, 0x200);
  EXPECT_EQ(pr->output_offset, 0x300);
  EXPECT_EQ(pr->imm_offset, 0);
  EXPECT_EQ(pr->input_dtype, DTYPE_INT8);

  // BINARY_SHIFT with a constant operand leaves the b fields alone.
  auto bs = bound_to<Hooked<qycompiler_binaryshiftlayer>>(gg);
  layer_param sp(QYNET_BINARY_SHIFT);
  // The type in the record must agree with the type of tensor b, or the local run ends with a
  // fatal error, see the row "binary shift b type".
  sp.layer_param_u.binary_shift_param.b_dtype = DTYPE_INT16;
  GraphNode* t = gg.layer(
      sp, {gg.neuron("a", {2, 4, 6, 6}, DTYPE_INT8), gg.neuron("b", {1, 4, 1, 1}, DTYPE_INT16)});
  t->outs[0]->param = tp(QYNET_NEURON, DTYPE_UINT8, {2, 4, 6, 6});
  set_slice(t->ins[0], 1, 2, 3, 0, 6);
  set_slice(t->ins[1], 1, 0, 1, 0, 1);
  put_buffer(ts, t->ins[0]->id, 0x400);
  put_buffer(ts, t->ins[1]->id, 0x500);
  put_buffer(ts, t->outs[0]->id, 0x600);
  run_local(*bs, t, &ts);
  EXPECT_EQ(bs->input_a_offset, 0x400);
  EXPECT_EQ(bs->input_b_offset, 0x500);
  EXPECT_EQ(bs->output_offset, 0x600);
  EXPECT_EQ(std::vector<int>(bs->input_a_shape, bs->input_a_shape + 4),
            (std::vector<int>{1, 4, 3, 6}));
  EXPECT_EQ(std::vector<int>(bs->input_b_shape, bs->input_b_shape + 4),
            (std::vector<int>{1, 4, 1, 1}));
  EXPECT_EQ(bs->input_dtype, DTYPE_INT8);
  EXPECT_EQ(bs->output_dtype, DTYPE_UINT8);
  t->param.layer_param_u.binary_shift_param.b_is_const = 1;
  // The table still has an entry for b, at 0x500. The field staying at -1 shows that the constant
  // flag alone keeps the layer from looking it up.
  bs->input_b_offset = -1;
  run_local(*bs, t, &ts);
  EXPECT_EQ(bs->input_b_offset, -1);
}

// The two inputs differ in element size and in their position relative to the image edge, yet
// after trimming they must cover the same 3 rows. The first run checks that arithmetic and the
// second that the fields are set anew.
TEST(HandOver, EltwiseAddressesStridesAndMargin) {
  GeneralGraph gg("QY7104X");
  NetTimeStep ts;
  layer_param lp(QYNET_ELTWISE);
  GraphNode* l = gg.layer(
      lp, {gg.neuron("a", {2, 8, 10, 10}, DTYPE_INT8), gg.neuron("b", {2, 8, 10, 10}, DTYPE_INT8)});
  // Only input 0 is stored in 4N form, in which an 8-bit element takes 4 bytes. Its address step
  // and its channel alignment therefore follow the FP32 unit count, while input 1 uses the INT8
  // count.
  l->ins[0]->param.global_store_mode = STORE_MODE_4N;
  set_slice(l->ins[0], 2, 5, 4, 0, 10);   // one held row above: starts one row in
  set_slice(l->ins[1], 2, -1, 5, 0, 10);  // begins in the top padding
  put_buffer(ts, l->ins[0]->id, 0x100);
  put_buffer(ts, l->ins[1]->id, 0x200);
  put_buffer(ts, l->outs[0]->id, 0x300);
  put_buffer(ts, l->id, 0x400, true);
  // One entry per input. Input 0 keeps 4 - 1 - 0 = 3 rows and input 1 keeps 5 - 1 - 1 = 3. Unequal
  // results would stop the run, see the row "eltwise trimmed height".
  int top[2] = {1, 1}, bottom[2] = {0, 1}, left[2] = {0, 0}, right[2] = {0, 0};
  auto el = bound_to<HookedEltwise>(gg);
  run_local(*el, l, &ts, top, bottom, left, right);
  const int eu_fp32 = TPUInfo::current().get_eu_num(DTYPE_FP32);
  const int eu_int8 = TPUInfo::current().get_eu_num(DTYPE_INT8);
  // Input 0: pitch 10 (its tensor width), row 1, 4-byte elements (4N).
  // Input 1: pitch 10 (input 0's trimmed width), row 0, 1-byte elements.
  EXPECT_EQ(el->addrs, (std::vector<int>{0x100 + 4 * 10, 0x200}));
  // Rounds v up to a multiple of u in integer arithmetic. With 16 FP32 units, 40 becomes 48, and
  // with 64 INT8 units it becomes 64.
  auto up = [](int v, int u) { return (v + u - 1) / u * u; };
  // Both inputs hold 40 elements per channel: 4 rows of 10 for input 0, and for input 1 the 5 rows
  // less the one in the padding. The strides use the rows held, not the 3 rows left after
  // trimming.
  EXPECT_EQ(el->strides, (std::vector<int>{up(40, eu_fp32), up(40, eu_int8), 10, 10}));
  EXPECT_EQ(std::vector<int>(el->bottom_local_dim_, el->bottom_local_dim_ + 4),
            (std::vector<int>{2, 8, 3, 10}));
  EXPECT_EQ(el->input_has_margin, 1);
  EXPECT_EQ(el->output_offset, 0x300);
  EXPECT_EQ(el->imm_offset, 0x400);  // 8-bit: asked without the need-buffer flag
  // The address array exists only while the hook runs, so the pointer must be cleared afterwards
  // and must not be left pointing at freed memory.
  EXPECT_EQ(el->input_local_addrs, nullptr);

  // FP32 input 0: no work buffer even if one exists.
  GraphNode* f = gg.layer(lp, {gg.neuron("fa", {1, 2, 2, 2}), gg.neuron("fb", {1, 2, 2, 2})});
  set_slice(f->ins[0], 1, 0, 2, 0, 2);
  set_slice(f->ins[1], 1, 0, 2, 0, 2);
  put_buffer(ts, f->ins[0]->id, 0x10);
  put_buffer(ts, f->ins[1]->id, 0x20);
  put_buffer(ts, f->outs[0]->id, 0x30);
  put_buffer(ts, f->id, 0x40, true);
  run_local(*el, f, &ts);
  EXPECT_EQ(el->imm_offset, 0);
  // The first run left this at 1, so the margin mark is set for each layer and not only raised.
  EXPECT_EQ(el->input_has_margin, 0);
}

// Fills the records with different numbers and reads them back from the layer objects, first for
// the integer and then for the float requantisation.
TEST(HandOver, RequantisationFieldsFromTheRecord) {
  GeneralGraph gg("QY7104X");
  NetTimeStep ts;
  layer_param lp(QYNET_INT32_REQUANT);
  int32_requant_layer_param& rp = lp.layer_param_u.int32_requant_param;
  // The order is per-channel flag, shift, multiplier, offset, input type, output type, mode and
  // round mode. Shift and multiplier are easily swapped, which is why 5 and 77 are checked one by
  // one below.
  rp = {1, 5, 77, -3, DTYPE_INT32, DTYPE_INT8, 2, 6};
  GraphNode* l = gg.layer(lp, {gg.neuron("x", {1, 4, 2, 2}, DTYPE_INT32),
                               gg.tensor<float>("c", QYNET_COEFF, DTYPE_INT32, {4, 3})});
  l->outs[0]->param = tp(QYNET_NEURON, DTYPE_INT8, {1, 4, 2, 2});
  set_slice(l->ins[0], 1, 0, 2, 0, 2);
  put_buffer(ts, l->ins[0]->id, 0x100);
  put_buffer(ts, l->ins[1]->id, 0x200);
  put_buffer(ts, l->outs[0]->id, 0x300);
  auto rq = bound_to<Hooked<qycompiler_int32requantlayer>>(gg);
  run_local(*rq, l, &ts);
  EXPECT_EQ(rq->input_dtype, DTYPE_INT32);
  EXPECT_EQ(rq->output_dtype, DTYPE_INT8);
  EXPECT_EQ(rq->coeff_offset, 0x200);
  EXPECT_EQ(rq->imm_offset, 0);
  EXPECT_EQ(rq->mul_value, 77);
  EXPECT_EQ(rq->shift_value, 5);
  EXPECT_EQ(rq->offset_value, -3);
  EXPECT_EQ(rq->mode, 2);
  EXPECT_EQ(rq->round_mode, 6);
  // The coefficient tensor and its buffer at 0x200 are still there, but without the per-channel
  // flag the offset must be 0, so that the chip code uses the single values of the record.
  l->param.layer_param_u.int32_requant_param.is_perchannel = 0;
  run_local(*rq, l, &ts);
  EXPECT_EQ(rq->coeff_offset, 0);

  layer_param fp(QYNET_FP32_REQUANT);
  fp.layer_param_u.fp32_requant_param = {0, 0.25f, 3.5f, DTYPE_FP32, DTYPE_UINT8, 1, 0};
  GraphNode* f = gg.layer(fp, {gg.neuron("y", {1, 4, 2, 2})});
  set_slice(f->ins[0], 1, 0, 2, 0, 2);
  put_buffer(ts, f->ins[0]->id, 0x400);
  put_buffer(ts, f->outs[0]->id, 0x500);
  auto fq = bound_to<Hooked<qycompiler_fp32requantlayer>>(gg);
  // Inference takes the output type from the record, which is why no output type was set by hand
  // for this layer.
  EXPECT_TRUE(fq->tensor_inference(f->id));
  EXPECT_EQ(f->outs[0]->get_data_type(), DTYPE_UINT8);
  run_local(*fq, f, &ts);
  EXPECT_EQ(fq->scale_value, 0.25f);
  EXPECT_EQ(fq->offset_value, 3.5f);
  EXPECT_EQ(fq->coeff_offset, 0);
  EXPECT_EQ(fq->mode, 1);
}

// The QY7104X requantises an 8-bit input through its zero-point kernel,
// which reads each lane's rows with their zero points after them: a table
// of 12-byte channel rows, not laid out so, would be read past its end.
TEST(HandOver, EightBitPerChannelRequantOfAnUnlaidTableIsRefusedOnTheQY7104X) {
  // Both ways of running the layer have to refuse the table. The graph is built within the block
  // that is expected to die, so nothing of it remains for the next round.
  for (const bool global : {true, false}) {
    SCOPED_TRACE(global ? "global" : "local");
    QY_CHILD_DIES(
        true, 255,
        "layer_id=[0-9]+, output out\\): the per-channel table of an 8-bit requantisation is "
        "not laid out in the lanes' rows with their zero points",
        {
          GeneralGraph gg("QY7104X");
          layer_param lp(QYNET_INT32_REQUANT);
          lp.layer_param_u.int32_requant_param = {1, 5, 77, -3, DTYPE_INT8, DTYPE_INT8, 2, 6};
          GraphNode* l = gg.layer(lp, {gg.neuron("x", {1, 4, 2, 2}, DTYPE_INT8),
                                       gg.tensor<float>("c", QYNET_COEFF, DTYPE_INT32, {4, 3})});
          l->outs[0]->param = tp(QYNET_NEURON, DTYPE_INT8, {1, 4, 2, 2});
          if (global) {
            Context ctx;
            gg.object(l)->global_layer_proc_with_param(&ctx, l->id);
          } else {
            NetTimeStep ts;
            set_slice(l->ins[0], 1, 0, 2, 0, 2);
            // All three buffers are entered, so the run cannot stop earlier because of a missing
            // table entry and the message is that of the coefficient check.
            put_buffer(ts, l->ins[0]->id, 0x100);
            put_buffer(ts, l->ins[1]->id, 0x200);
            put_buffer(ts, l->outs[0]->id, 0x300);
            run_local(*gg.object(l), l, &ts);
          }
        });
  }
}

// ---------------------------------------------------------------------------
// Fatal checks and chip-dispatch texts

struct Fatal {
  const char* name;
  const char* chip;
  const char* message;  // a regular expression over the log
  // A plain function pointer is enough, since the lambdas in the table capture nothing and get the
  // graph as an argument.
  void (*run)(GeneralGraph&);
};

// Builds a three-input layer: operand a, then the high and the low byte of b. The defaults satisfy
// the checks on operation and coefficient flags, so each row of the table can break one single
// rule and be sure which message appears.
GraphNode* ex_layer(GeneralGraph& gg, DATA_TYPE_T a, DATA_TYPE_T hi, DATA_TYPE_T lo,
                    DATA_TYPE_T out, int op = BINARY_MUL, int a_coeff = 0, int b_coeff = 1) {
  layer_param lp(QYNET_ELTWISE_BINARY_EX);
  lp.layer_param_u.eltwise_binary_param.binary_op = op;
  lp.layer_param_u.eltwise_binary_param.a_is_coeff = a_coeff;
  lp.layer_param_u.eltwise_binary_param.b_is_coeff = b_coeff;
  GraphNode* l = gg.layer(lp, {gg.neuron("a", {1, 2, 2, 2}, a), gg.neuron("h", {1, 2, 2, 2}, hi),
                               gg.neuron("l", {1, 2, 2, 2}, lo)});
  l->outs[0]->param = tp(QYNET_NEURON, out, {1, 2, 2, 2});
  return l;
}

// Takes the object from the chip's own choice for the layer type, so the dispatch of the selected
// chip is tested as well. The context is null, which is enough for rows that end in a check or in
// the dispatch.
template <typename T>
void run_global(GeneralGraph& gg, GraphNode* l) {
  auto obj = chip_class<T>(l->param.layer_type);
  obj->setParam(gg.net.get());
  obj->global_layer_proc_with_param(nullptr, l->id);
}

// Unlike run_local, this passes no time-step table and no trims, and it picks the object by chip.
// It suits rows that stop before a usable command would be made.
template <typename T>
void run_local_of(GeneralGraph& gg, GraphNode* l) {
  auto obj = chip_class<T>(l->param.layer_type);
  obj->setParam(gg.net.get());
  obj->local_layer_proc_with_param(nullptr, nullptr, l->id, nullptr, 0, false, false, false,
                                   nullptr, nullptr, nullptr, nullptr, GROUP_NORMAL);
}

// The local form of the class the chip gets for a binary-ex layer.
void run_ex(GeneralGraph& gg, GraphNode* l) {
  run_local_of<qycompiler_eltwise_binary_ex_layer>(gg, l);
}

// One INT8 input of shape {1, 2, 2, 2}. The single input alone breaks the layers that count two or
// more, and the type breaks those that accept only FP32.
GraphNode* one_in(GeneralGraph& gg, layer_type t, DATA_TYPE_T dt = DTYPE_INT8) {
  return gg.layer(layer_param(t), {gg.neuron("x", {1, 2, 2, 2}, dt)});
}

const Fatal kFatals[] = {
    {"eltwise binary count", "QY7104X",
     "ins.size\\(\\)==2\n.*ASSERT info: layer_id:[0-9]+, ins.size\\(\\):1 should be 2",
     [](GeneralGraph& gg) {
       bound_to<Hooked<qycompiler_eltwisebinarylayer>>(gg)->tensor_inference(
           one_in(gg, QYNET_ELTWISE_BINARY)->id);
     }},
    {"broadcast count", "QY7104X",
     "ins.size\\(\\) == 2\n.*ASSERT info: layer_id:[0-9]+, ins.size\\(\\):1 should be 2",
     [](GeneralGraph& gg) {
       bound_to<Hooked<qycompiler_broadcastbinarylayer>>(gg)->tensor_inference(
           one_in(gg, QYNET_BROADCAST_BINARY)->id);
     }},
    {"eltwise binary buffer count", "QY7104X",
     "ASSERT info: layer_id:[0-9]+, ins.size\\(\\):1 should be 2",
     [](GeneralGraph& gg) {
       // The shape is a dummy of ones. The input count is checked before the size is worked out,
       // so its values play no part.
       const int s[4] = {1, 1, 1, 1};
       const int* shapes[1] = {s};
       bound_to<Hooked<qycompiler_eltwisebinarylayer>>(gg)->get_local_buffer_size(
           one_in(gg, QYNET_ELTWISE_BINARY)->id, shapes);
     }},
    {"unknown output type", "QY7104X",
     "layer_id=[0-9]+ type=QYNET_CONST_BINARY name=[^ :]+: output [^ ]+ of a binary operation "
     "on I8 data has no data type \\(ASSERT info: out->get_data_type\\(\\)=-1 vs "
     "DTYPE_UNKNOWN=-1\\); an 8- or 16-bit result keeps the type it was built with",
     [](GeneralGraph& gg) {
       // INT8 operands give no type for the result, and none was set on the output after the layer
       // was made, so inference has nothing to fall back on.
       GraphNode* l = gg.layer(layer_param(QYNET_CONST_BINARY), {gg.neuron("x", {2}, DTYPE_INT8)});
       bound_to<Hooked<qycompiler_constbinarylayer>>(gg)->tensor_inference(l->id);
     }},
    {"eltwise dims", "QY7104X",
     "in0->param.dims == in1->param.dims\n.*ASSERT info: dims0=3, dims1=2",
     [](GeneralGraph& gg) {
       GraphNode* l = gg.layer(layer_param(QYNET_ELTWISE_BINARY),
                               {gg.neuron("a", {1, 3, 4}), gg.neuron("b", {3, 4})});
       bound_to<Hooked<qycompiler_eltwisebinarylayer>>(gg)->tensor_inference(l->id);
     }},
    {"eltwise shape", "QY7104X",
     "in0->param.shape\\[i\\] == in1->param.shape\\[i\\]\n.*ASSERT info: shape0\\[2\\]=4, "
     "shape1\\[2\\]=5",
     [](GeneralGraph& gg) {
       GraphNode* l = gg.layer(layer_param(QYNET_ELTWISE_BINARY),
                               {gg.neuron("a", {1, 3, 4}), gg.neuron("b", {1, 3, 5})});
       bound_to<Hooked<qycompiler_eltwisebinarylayer>>(gg)->tensor_inference(l->id);
     }},
    {"broadcast fold of shapes that cannot broadcast", "QY7104X",
     "ASSERT info: broadcast dim 1: sizes 3 and 4",
     [](GeneralGraph& gg) {
       // Both operands have host data, so the fold runs and compares sizes. Aligned at the last
       // dimension, the 3 of {2, 3} meets the 4 of {4}, which the message reports as dimension 1.
       GraphNode* l =
           gg.layer(layer_param(QYNET_BROADCAST_BINARY),
                    {gg.tensor<float>("a", QYNET_COEFF, DTYPE_FP32, {2, 3}, {1, 2, 3, 4, 5, 6}),
                     gg.tensor<float>("b", QYNET_COEFF, DTYPE_FP32, {4}, {1, 2, 3, 4})});
       bound_to<Hooked<qycompiler_broadcastbinarylayer>>(gg)->tensor_inference(l->id);
     }},
    {"binary ex chip", "QY7102",
     "chip\\(\\)\\.get_qytpu_arch\\(\\) == QY7104\n.*ASSERT info: only support QY7104!",
     [](GeneralGraph& gg) {
       // The layer itself is valid, so the chip is the only thing left to object to.
       run_ex(gg, ex_layer(gg, DTYPE_INT8, DTYPE_INT8, DTYPE_UINT8, DTYPE_INT8));
     }},
    {"binary ex global chip", "QY7104X", "ASSERT info: only support QY7104!",
     [](GeneralGraph& gg) {
       run_global<qycompiler_eltwise_binary_ex_layer>(
           gg, ex_layer(gg, DTYPE_INT8, DTYPE_INT8, DTYPE_UINT8, DTYPE_INT8));
     }},
    {"binary ex count", "QY7104",
     "in_tensors.size\\(\\) == 3 && out_tensors.size\\(\\) == 1\n.*ASSERT info: layer id:[0-9]+, "
     "in_tensors.size\\(\\):1 should be 3 and out_tensors.size\\(\\):1 should be 1",
     [](GeneralGraph& gg) { run_ex(gg, one_in(gg, QYNET_ELTWISE_BINARY_EX)); }},
    {"binary ex op", "QY7104",
     "ASSERT info: layer_id:[0-9]+ , binary_ex_param.binary_op:0 should be BINARY_MUL:2",
     [](GeneralGraph& gg) {
       run_ex(gg, ex_layer(gg, DTYPE_INT8, DTYPE_INT8, DTYPE_UINT8, DTYPE_INT8, 0));
     }},
    {"binary ex a coeff", "QY7104",
     "ASSERT info: layer_id:[0-9]+ ,binary_ex_param.a_is_coeff should be false",
     [](GeneralGraph& gg) {
       run_ex(gg, ex_layer(gg, DTYPE_INT8, DTYPE_INT8, DTYPE_UINT8, DTYPE_INT8, BINARY_MUL, 1));
     }},
    {"binary ex b coeff", "QY7104",
     "ASSERT info: layer_id:[0-9]+ ,binary_ex_param.b_is_coeff should be true",
     [](GeneralGraph& gg) {
       run_ex(gg, ex_layer(gg, DTYPE_INT8, DTYPE_INT8, DTYPE_UINT8, DTYPE_INT8, BINARY_MUL, 0, 0));
     }},
    {"binary ex a type", "QY7104",
     "ASSERT info: input_A_dtype:0 should be DTYPE_INT8: 2 or DTYPE_UINT8: 3",
     [](GeneralGraph& gg) {
       run_ex(gg, ex_layer(gg, DTYPE_FP32, DTYPE_INT8, DTYPE_UINT8, DTYPE_INT8));
     }},
    {"binary ex hi type", "QY7104",
     "ASSERT info: input_B_hi8_dtype:4 should be DTYPE_INT8: 2 or DTYPE_UINT8: 3",
     [](GeneralGraph& gg) {
       run_ex(gg, ex_layer(gg, DTYPE_INT8, DTYPE_INT16, DTYPE_UINT8, DTYPE_INT8));
     }},
    {"binary ex lo type", "QY7104", "ASSERT info: input_B_lo8_dtype:2 should be  DTYPE_UINT8: 3",
     [](GeneralGraph& gg) {
       // The low byte must be unsigned because the sign of a 16-bit value sits in its high byte.
       // That one may be INT8 or UINT8.
       run_ex(gg, ex_layer(gg, DTYPE_INT8, DTYPE_INT8, DTYPE_INT8, DTYPE_INT8));
     }},
    {"binary ex out type", "QY7104",
     "ASSERT info: output_dtype:6 should be DTYPE_INT8: 2 or DTYPE_UINT8: 3",
     [](GeneralGraph& gg) {
       run_ex(gg, ex_layer(gg, DTYPE_INT8, DTYPE_INT8, DTYPE_UINT8, DTYPE_INT32));
     }},
    {"binary ex generator", "QY7104",
     "qy7104_eltwise_binary_ex_forward_local: the backend binding is not the QY7104.s",
     [](GeneralGraph& gg) {
       // This layer passes every check of the class, so the run gets as far as the generator,
       // which then refuses the backend binding of the test.
       run_ex(gg, ex_layer(gg, DTYPE_INT8, DTYPE_INT8, DTYPE_UINT8, DTYPE_INT8));
     }},
    {"eltwise fp32 scratch", "QY7104",
     "data_type == DTYPE_FP32\n.*ASSERT info: layer_id:[0-9]+, in_tensors data_type:2 should be "
     "DTYPE_FP32:0",
     [](GeneralGraph& gg) {
       GraphNode* l = gg.layer(
           layer_param(QYNET_ELTWISE),
           {gg.neuron("a", {1, 3, 1, 4}, DTYPE_INT8), gg.neuron("b", {1, 3, 4, 4}, DTYPE_INT8)});
       qycompiler_layer::intermedia_buf_info_st info;
       bound_to<HookedEltwise>(gg)->get_global_buffer_size(l->id, info);
     }},
    {"eltwise flat sizes", "QY7104",
     "flat_size1 <= flat_size2\n.*ASSERT info: flat_size1:192 <= flat_size2:48",
     [](GeneralGraph& gg) {
       // The same shapes as in the test of global decisions, but swapped. Input a now has 48
       // elements, 192 bytes, against 48 bytes of b, and the first one has to be the smaller.
       GraphNode* l = gg.layer(layer_param(QYNET_ELTWISE),
                               {gg.neuron("a", {1, 3, 4, 4}), gg.neuron("b", {1, 3, 1, 4})});
       qycompiler_layer::intermedia_buf_info_st info;
       bound_to<HookedEltwise>(gg)->get_global_buffer_size(l->id, info);
     }},
    {"eltwise more than eight inputs", "QY7104X",
     "ASSERT info: layer_id:[0-9]+, ins.size\\(\\):9 should be at most 8",
     [](GeneralGraph& gg) {
       std::vector<GraphEdge*> ins;
       for (int i = 0; i < 9; ++i) ins.push_back(gg.neuron("e" + std::to_string(i), {4}));
       GraphNode* l = gg.layer(layer_param(QYNET_ELTWISE), ins);
       bound_to<HookedEltwise>(gg)->tensor_inference(l->id);
     }},
    {"eltwise trimmed height", "QY7104X",
     "bottom_local_dim_\\[2\\] == real_h_slice\n.*ASSERT info: bottom_local_dim_\\[2\\]: 4, "
     "real_h_slice:3",
     [](GeneralGraph& gg) {
       GraphNode* l = gg.layer(layer_param(QYNET_ELTWISE),
                               {gg.neuron("a", {1, 2, 8, 8}), gg.neuron("b", {1, 2, 8, 8})});
       set_slice(l->ins[0], 1, 0, 4, 0, 8);
       // Without trims the 3 rows of input 1 must equal the 4 rows of input 0, and they do not.
       // Counting mode keeps the null table from being asked before the comparison.
       set_slice(l->ins[1], 1, 0, 3, 0, 8);
       HookedEltwise obj;
       obj.setParam(gg.net.get());
       obj.local_layer_setParam(nullptr, nullptr, l->id, nullptr, 0, false, false, false, nullptr,
                                nullptr, nullptr, nullptr, GROUP_NORMAL);
       obj.count_only = true;
       obj.local_layer_proc();
     }},
    {"eltwise trimmed width", "QY7104X",
     "bottom_local_dim_\\[3\\] == real_w_slice\n.*ASSERT info: bottom_local_dim_\\[3\\]: 8, "
     "real_w_slice:7",
     [](GeneralGraph& gg) {
       GraphNode* l = gg.layer(layer_param(QYNET_ELTWISE),
                               {gg.neuron("a", {1, 2, 8, 8}), gg.neuron("b", {1, 2, 8, 8})});
       set_slice(l->ins[0], 1, 0, 4, 0, 8);
       // The heights are equal here, so the height check passes and the width check is the one
       // that stops the run, with 8 columns against 7.
       set_slice(l->ins[1], 1, 0, 4, 0, 7);
       HookedEltwise obj;
       obj.setParam(gg.net.get());
       obj.local_layer_setParam(nullptr, nullptr, l->id, nullptr, 0, false, false, false, nullptr,
                                nullptr, nullptr, nullptr, GROUP_NORMAL);
       obj.count_only = true;
       obj.local_layer_proc();
     }},
    {"binary shift ranks", "QY7104X",
     "ins\\[0\\]->param.dims == ins\\[1\\]->param.dims\n.*ASSERT info: input a should have same "
     "dim with input b",
     [](GeneralGraph& gg) {
       // Ranks 2 and 1 would align under the broadcast layer's rule, but the shift layer demands
       // equal ranks before it compares sizes.
       GraphNode* l =
           gg.layer(layer_param(QYNET_BINARY_SHIFT), {gg.neuron("a", {2, 4}), gg.neuron("b", {4})});
       bound_to<Hooked<qycompiler_binaryshiftlayer>>(gg)->tensor_inference(l->id);
     }},
    {"binary shift broadcast", "QY7104X",
     "\\(ins\\[0\\]->param.shape\\[i\\] == 1\\) \\|\\| \\(ins\\[1\\]->param.shape\\[i\\] == "
     "1\\)\n.*ASSERT info: broadcast, a_shape\\[1\\]=2 and b_shape\\[1\\] = 3, one of the input "
     "should have shape 1",
     [](GeneralGraph& gg) {
       GraphNode* l = gg.layer(layer_param(QYNET_BINARY_SHIFT),
                               {gg.neuron("a", {2, 2, 4}), gg.neuron("b", {2, 3, 4})});
       bound_to<Hooked<qycompiler_binaryshiftlayer>>(gg)->tensor_inference(l->id);
     }},
    {"binary shift b type", "QY7104X",
     "layer_param->layer_param_u.binary_shift_param.b_dtype == "
     "p_tensor_b_param->data_type\n.*ASSERT info: b_dtype not equal to tensor b's dtype",
     [](GeneralGraph& gg) {
       GraphNode* l = gg.layer(
           layer_param(QYNET_BINARY_SHIFT),
           {gg.neuron("a", {1, 2, 2, 2}, DTYPE_INT8), gg.neuron("b", {1, 2, 2, 2}, DTYPE_INT16)});
       set_slice(l->ins[0], 1, 0, 2, 0, 2);
       set_slice(l->ins[1], 1, 0, 2, 0, 2);
       l->param.layer_param_u.binary_shift_param.b_dtype = DTYPE_INT8;
       run_local_of<Hooked<qycompiler_binaryshiftlayer>>(gg, l);
     }},
    {"binary shift generic global", "QY7104X", "F\\] 0\n.*ASSERT info: none.",
     [](GeneralGraph& gg) {
       run_global<Hooked<qycompiler_binaryshiftlayer>>(gg, one_in(gg, QYNET_BINARY_SHIFT));
     }},
    {"arith shift on QY7102 local", "QY7102", "not support QY7102 TPU",
     [](GeneralGraph& gg) {
       run_local_of<qycompiler_arithshiftlayer>(gg, one_in(gg, QYNET_ARITH_SHIFT));
     }},
    {"arith shift on QY7102 global", "QY7102", "not support QY7102 TPU",
     [](GeneralGraph& gg) {
       run_global<qycompiler_arithshiftlayer>(gg, one_in(gg, QYNET_ARITH_SHIFT));
     }},
    {"arith shift on QY7104X local", "QY7104X", "unkown QY TPU",
     [](GeneralGraph& gg) {
       run_local_of<qycompiler_arithshiftlayer>(gg, one_in(gg, QYNET_ARITH_SHIFT));
     }},
    {"arith shift on QY7104X global", "QY7104X", "unkown QY TPU",
     [](GeneralGraph& gg) {
       run_global<qycompiler_arithshiftlayer>(gg, one_in(gg, QYNET_ARITH_SHIFT));
     }},
    {"arith shift generator", "QY7104",
     "qy7104_global_layer_ctrl.cpp:[0-9]+\\] \\[QYCompiler:F\\] does not support datatype",
     [](GeneralGraph& gg) {
       run_global<qycompiler_arithshiftlayer>(gg, one_in(gg, QYNET_ARITH_SHIFT));
     }},
    {"bitwise on QY7102 local", "QY7102", "Not support QY7102 TPU",
     [](GeneralGraph& gg) {
       run_local_of<qycompiler_bitwiselayer>(gg, one_in(gg, QYNET_BITWISE));
     }},
    {"bitwise on QY7102 global", "QY7102", "Not Supportted arch",
     [](GeneralGraph& gg) { run_global<qycompiler_bitwiselayer>(gg, one_in(gg, QYNET_BITWISE)); }},
    {"bitwise on QY5180 local", "QY5180", "unknown QY TPU",
     [](GeneralGraph& gg) {
       run_local_of<qycompiler_bitwiselayer>(gg, one_in(gg, QYNET_BITWISE));
     }},
    {"bitwise on QY5180 global", "QY5180", "unkown QY TPU",
     [](GeneralGraph& gg) { run_global<qycompiler_bitwiselayer>(gg, one_in(gg, QYNET_BITWISE)); }},
    {"bitwise generator", "QY7104",
     "qy7104_bitwise_forward_local: the backend binding is not the QY7104.s",
     [](GeneralGraph& gg) {
       run_local_of<qycompiler_bitwiselayer>(gg, one_in(gg, QYNET_BITWISE));
     }},
    {"glu type", "QY7104X", "ins\\[0\\]->get_data_type\\(\\) == DTYPE_FP32\n.*ASSERT info: none.",
     [](GeneralGraph& gg) {
       bound_to<qycompiler_glulayer>(gg)->tensor_inference(one_in(gg, QYNET_GLU)->id);
     }},
    {"glu dim", "QY7104X", "0 <= split_dim < ins\\[0\\]->param.dims\n.*ASSERT info: none.",
     [](GeneralGraph& gg) {
       // FP32 gets past the type check of the row above. The input has 4 dimensions, so -5 becomes
       // -1 after adding the rank and is still below 0.
       GraphNode* l = one_in(gg, QYNET_GLU, DTYPE_FP32);
       l->param.layer_param_u.glu_param.split_dim = -5;
       bound_to<qycompiler_glulayer>(gg)->tensor_inference(l->id);
     }},
    {"glu generic global", "QY7104X", "layer id [0-9]+ unknown global layer process!",
     [](GeneralGraph& gg) {
       run_global<qycompiler_glulayer>(gg, one_in(gg, QYNET_GLU, DTYPE_FP32));
     }},
    {"dtype convert input type", "QY7104X",
     "in->get_data_type\\(\\) == lp.dtype_i\n.*ASSERT info: layer_id: [0-9]+, input_edges "
     "ins\\[0\\] data_type:2  should be lp.dtype_i: 0",
     [](GeneralGraph& gg) {
       bound_to<Hooked<qycompiler_dtypeconvertlayer>>(gg)->tensor_inference(
           one_in(gg, QYNET_DTYPE_CONVERT)->id);
     }},
    {"dtype convert round mode", "QY7104X", "F\\] 0\n.*ASSERT info: not supported round_mode = 3",
     [](GeneralGraph& gg) {
       // The input has host data because the round mode is looked at only when the values are
       // really converted.
       layer_param lp(QYNET_DTYPE_CONVERT);
       lp.layer_param_u.dtype_convert_param = {DTYPE_FP32, DTYPE_INT8, 3};
       GraphNode* l = gg.layer(lp, {gg.tensor<float>("x", QYNET_COEFF, DTYPE_FP32, {1}, {1.5f})});
       bound_to<Hooked<qycompiler_dtypeconvertlayer>>(gg)->tensor_inference(l->id);
     }},
    {"lut count", "QY7104X",
     "\\(layer->ins.size\\(\\)\\) == \\(2\\)\n.*ASSERT info: layer->ins.size\\(\\)=1 vs 2=2",
     [](GeneralGraph& gg) {
       bound_to<Hooked<qycompiler_lutlayer>>(gg)->tensor_inference(one_in(gg, QYNET_LUT)->id);
     }},
    {"round generic global", "QY7104X", "F\\] 0\n.*ASSERT info: none.",
     [](GeneralGraph& gg) {
       run_global<Hooked<qycompiler_roundlayer>>(gg, one_in(gg, QYNET_ROUND));
     }},
    {"quant div generic local", "QY7104", "F\\] 0\n.*ASSERT info: none.",
     [](GeneralGraph& gg) {
       run_local_of<qycompiler_quantdivlayer>(gg, one_in(gg, QYNET_QUANT_DIV));
     }},
    {"scale without its scale", "QY7104X",
     "ASSERT info: layer_id:[0-9]+, ins.size\\(\\):1, a scale \\(data, scale\\) needs 2 inputs",
     [](GeneralGraph& gg) {
       bound_to<Hooked<qycompiler_scalelayer>>(gg)->tensor_inference(one_in(gg, QYNET_SCALE)->id);
     }},
    {"batchnorm without variance", "QY7104X",
     "ASSERT info: layer_id:[0-9]+, ins.size\\(\\):2, a batchnorm \\(data, mean, variance\\) needs "
     "3 inputs",
     [](GeneralGraph& gg) {
       GraphNode* l = gg.layer(layer_param(QYNET_BATCHNORM),
                               {gg.neuron("x", {1, 2, 2, 2}), gg.neuron("m", {2})});
       bound_to<Hooked<qycompiler_batchnormlayer>>(gg)->tensor_inference(l->id);
     }},
    {"batchnorm with scale but no scale", "QY7104X",
     "ins.size\\(\\):3, a batchnorm with scale \\(data, mean, variance, scale\\) needs 4 inputs",
     [](GeneralGraph& gg) {
       layer_param lp(QYNET_BATCHNORM);
       // The flag raises the required number of inputs from 3 to 4, so the same three inputs that
       // suit a plain batchnorm are refused.
       lp.if_scale = 1;
       GraphNode* l =
           gg.layer(lp, {gg.neuron("x", {1, 2, 2, 2}), gg.neuron("m", {2}), gg.neuron("v", {2})});
       bound_to<Hooked<qycompiler_batchnormlayer>>(gg)->tensor_inference(l->id);
     }},
};

// Runs each row in a child process, as a fatal check ends the process it happens in. The graph is
// built in the child as well, so the chip chosen for one row has no effect on the next.
TEST(LayerFatalsDeathTest, EveryCheckAndDispatchTextEndsTheProcess) {
  for (const Fatal& f : kFatals) {
    SCOPED_TRACE(f.name);
    // A check that fails to stop the run lets the child print "no stop" and exit with 0. That
    // differs from the 255 of a fatal log, so a missing check fails the test even if its text was
    // printed. The output on stderr must also match the row's expression.
    EXPECT_EXIT(
        {
          GeneralGraph gg(f.chip);
          f.run(gg);
          fprintf(stderr, "no stop\n");
          exit(0);
        },
        ::testing::ExitedWithCode(255), f.message);
  }
}

}  // namespace
}  // namespace qytest
