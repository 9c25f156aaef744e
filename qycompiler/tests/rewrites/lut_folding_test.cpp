// Folding of 8-bit element-wise chains into one lookup table: every folded
// table is checked against numpy over all 256 inputs, then the stops, the
// identity table put in front, the per-chip storage of tables and the
// fatal paths.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "graph_pass_fixture.h"
#include "optimizer/graph/lut_resolver.h"
#include "qycompiler_utils.h"
#include "test_util.h"
#include "tpu_numeric.h"

namespace qytest {
namespace {

const char* py_type(DATA_TYPE_T t) {
  switch (t) {
    case DTYPE_INT8:
      return "i8";
    case DTYPE_UINT8:
      return "u8";
    case DTYPE_INT16:
      return "i16";
    case DTYPE_FP16:
      return "f16";
    default:
      return "f32";
  }
}

// Host bytes of `values` as elements of t.
HostMem bytes_of(const std::vector<double>& values, DATA_TYPE_T t) {
  HostMem m;
  const int n = static_cast<int>(values.size());
  auto put = [&](auto sample) {
    using E = decltype(sample);
    std::vector<E> e(n);
    for (int i = 0; i < n; ++i) e[i] = static_cast<E>(values[i]);
    m.raw_assign(e.data(), n, t);
  };
  switch (t) {
    case DTYPE_INT8:
      put(int8_t());
      break;
    case DTYPE_UINT8:
      put(uint8_t());
      break;
    case DTYPE_INT16:
      put(int16_t());
      break;
    case DTYPE_INT32:
      put(int32_t());
      break;
    case DTYPE_FP16: {
      std::vector<tpu::fp16> e(n);
      for (int i = 0; i < n; ++i) e[i] = tpu::fp32_to_fp16(tpu::make_fp32(values[i]));
      m.raw_assign(e.data(), n, t);
      break;
    }
    default:
      put(float());
  }
  return m;
}

// A tensor's host values read in its own type.
std::vector<double> values_of(const GraphEdge* t) {
  const HostMem& m = t->param.host_mem;
  std::vector<double> out;
  auto get = [&](auto sample) {
    using E = decltype(sample);
    for (E e : m.to_vector<E>()) out.push_back(static_cast<double>(e));
  };
  switch (t->get_data_type()) {
    case DTYPE_INT8:
      get(int8_t());
      break;
    case DTYPE_UINT8:
      get(uint8_t());
      break;
    case DTYPE_INT16:
      get(int16_t());
      break;
    case DTYPE_INT32:
      get(int32_t());
      break;
    case DTYPE_FP16:
      for (uint16_t b : m.to_vector<uint16_t>()) out.push_back(tpu::fp16_to_fp32({b}).fval);
      break;
    default:
      get(float());
  }
  return out;
}

// The tables of the chains; numpy receives the same values.
std::vector<double> make_table(const std::string& name) {
  std::vector<double> v(256);
  for (int j = 0; j < 256; ++j) {
    if (name == "T_I8") v[j] = (j * 37 + 11) % 256 - 128;
    if (name == "T_U8") v[j] = (j * 53 + 7) % 256;
    if (name == "T_F32") v[j] = static_cast<int8_t>(j) * 0.25;
  }
  return v;
}

DATA_TYPE_T table_type(const std::string& name) {
  return name == "T_I8" ? DTYPE_INT8 : name == "T_U8" ? DTYPE_UINT8 : DTYPE_FP32;
}

// One layer of a chain. Its data input is the previous output; a LUT adds
// its table, a broadcast its one-element coefficient.
struct Step {
  layer_type type;
  DATA_TYPE_T out;
  std::function<void(layer_param&)> set;
  const char* table = nullptr;  // LUT
  double coeff = 0;             // BROADCAST_BINARY
  DATA_TYPE_T coeff_type = DTYPE_FP32;
};

struct FoldCase {
  std::string what;
  DATA_TYPE_T in;
  std::vector<Step> chain;
  std::string oracle;  // numpy statements from x to v
};

std::function<void(layer_param&)> const_binary(int op, float b, int scale, int shift,
                                               int inversed = 0) {
  return [=](layer_param& p) {
    auto& c = p.layer_param_u.const_binary_param;
    c.binary_op = op;
    c.b_value = b;
    c.bottom_scale[0] = scale;
    c.rshift_num[0] = shift;
    c.inversed = inversed;
  };
}

std::function<void(layer_param&)> broadcast(int op, int coeff_first, int scale0, int scale1,
                                            int shift0, int shift1) {
  return [=](layer_param& p) {
    auto& c = p.layer_param_u.broadcast_binary_param;
    c.binary_op = op;
    c.a_is_coeff = coeff_first;
    c.b_is_coeff = !coeff_first;
    c.bottom_scale[0] = scale0;
    c.bottom_scale[1] = scale1;
    c.rshift_num[0] = shift0;
    c.rshift_num[1] = shift1;
  };
}

std::function<void(layer_param&)> binary_shift(int op, int b, int shift, int inversed = 0) {
  return [=](layer_param& p) {
    auto& c = p.layer_param_u.binary_shift_param;
    c.binary_op = op;
    c.b_is_const = 1;
    c.b_const_val = b;
    c.rshift_num = shift;
    c.inversed = inversed;
  };
}

std::function<void(layer_param&)> convert(int mode) {
  return [=](layer_param& p) { p.layer_param_u.dtype_convert_param.round_mode = mode; };
}

Step lut(const char* table) { return Step{QYNET_LUT, table_type(table), nullptr, table}; }

class LutFoldTest : public GraphPassTest {
 public:
  GraphEdge* data(const std::string& name, DATA_TYPE_T t) {
    return g->add_tensor(name, tp(QYNET_NEURON, t, {1, 4}));
  }
  GraphEdge* coeff_of(const std::string& name, const std::vector<double>& v, DATA_TYPE_T t) {
    tensor_param p = tp(QYNET_COEFF, t, {static_cast<int>(v.size())});
    p.host_mem = bytes_of(v, t);
    return g->add_tensor(name, p);
  }
  GraphNode* layer(const Step& s, GraphEdge* in, const std::string& out) {
    layer_param p(s.type);
    if (s.set) s.set(p);
    std::vector<GraphEdge*> ins{in};
    if (s.type == QYNET_LUT) {
      ins.push_back(coeff_of(out + "_table", make_table(s.table), table_type(s.table)));
    }
    if (s.type == QYNET_BROADCAST_BINARY) {
      GraphEdge* k = coeff_of(out + "_k", {s.coeff}, s.coeff_type);
      if (p.layer_param_u.broadcast_binary_param.a_is_coeff) {
        ins.insert(ins.begin(), k);
      } else {
        ins.push_back(k);
      }
    }
    return g->add_layer(p, ins, std::vector<GraphEdge*>{data(out, s.out)});
  }
  // x -> s0 -> s1 -> ... -> y
  void build(const FoldCase& c) {
    GraphEdge* t = data("x", c.in);
    for (size_t i = 0; i < c.chain.size(); ++i) {
      const std::string out = i + 1 == c.chain.size() ? "y" : "s" + std::to_string(i);
      t = layer(c.chain[i], t, out)->outs[0];
    }
  }
  int count(layer_type type) const {
    int n = 0;
    for (const auto& kv : g->get_layers()) n += kv.second->is(type);
    return n;
  }
};

// numpy model of the chip's arithmetic on the 256 inputs of a byte.
std::string oracle_prelude() {
  std::ostringstream os;
  os << R"(import numpy as np
np.seterr(all='ignore')
f = np.float32
RANGE = {'i8': (-128, 127), 'u8': (0, 255), 'i16': (-32768, 32767),
         'f32': (-np.finfo(np.float32).max, np.finfo(np.float32).max)}
RANGE['f16'] = RANGE['f32']
def inputs(t):
    j = np.arange(256)
    return (j.astype(np.uint8).astype(np.int8) if t == 'i8' else j).astype(np.float32)
def rnd(v, m):
    d = v.astype(np.float64)
    if m == 0: return np.sign(d) * np.floor(np.abs(d) + 0.5)
    if m == 1: return np.floor(d + 0.5)
    if m == 2: return np.ceil(d - 0.5)
    if m == 3: return np.round(d)
    if m in (5, 6): return np.trunc(d)
    if m == 8: return np.ceil(d)
    if m == 9: return np.floor(d)
    return d
def cast(v, t, m=0):
    if t not in ('f32', 'f16'): v = rnd(v, m)
    lo, hi = RANGE[t]
    return np.where(np.isnan(v), lo, np.clip(v, lo, hi)).astype(np.float32)
def shr(v, r):
    i = np.trunc(v).astype(np.int64)
    i = ((i >> (r - 1)) + 1) >> 1 if r > 0 else i << -r
    return i.astype(np.float32)
def lut(v, table):
    return table[np.trunc(v).astype(np.int64) & 0xFF].astype(np.float32)
)";
  for (const char* name : {"T_I8", "T_U8", "T_F32"}) {
    os << name << " = np.array([";
    for (double v : make_table(name)) os << v << ",";
    os << "], dtype=np.float32)\n";
  }
  return os.str();
}

std::vector<FoldCase> fold_cases() {
  const DATA_TYPE_T I8 = DTYPE_INT8, U8 = DTYPE_UINT8;
  std::vector<FoldCase> cases = {
      {"const add, scale and shift",
       I8,
       {{QYNET_CONST_BINARY, I8, const_binary(BINARY_ADD, 3, 2, 1)}, lut("T_I8")},
       "v = cast(shr(x * f(2) + f(3), 1), 'i8'); v = cast(lut(v, T_I8), 'i8')"},
      {"const sub inversed on uint8",
       U8,
       {{QYNET_CONST_BINARY, U8, const_binary(BINARY_SUB, 5, 3, 0, 1)}, lut("T_U8")},
       "v = cast(f(5) - x * f(3), 'u8'); v = cast(lut(v, T_U8), 'u8')"},
      {"const sub",
       I8,
       {{QYNET_CONST_BINARY, I8, const_binary(BINARY_SUB, 7, 1, 0)}, lut("T_I8")},
       "v = cast(x - f(7), 'i8'); v = cast(lut(v, T_I8), 'i8')"},
      {"const mul with a left shift",
       I8,
       {{QYNET_CONST_BINARY, I8, const_binary(BINARY_MUL, 0.75f, 1, -1)}, lut("T_I8")},
       "v = cast(shr(x * f(0.75), -1), 'i8'); v = cast(lut(v, T_I8), 'i8')"},
      {"const mul saturating",
       I8,
       {{QYNET_CONST_BINARY, I8, const_binary(BINARY_MUL, 5, 1, 0)}, lut("T_I8")},
       "v = cast(x * f(5), 'i8'); v = cast(lut(v, T_I8), 'i8')"},
      {"const div",
       I8,
       {{QYNET_CONST_BINARY, I8, const_binary(BINARY_DIV, 3, 1, 0)}, lut("T_I8")},
       "v = cast(x / f(3), 'i8'); v = cast(lut(v, T_I8), 'i8')"},
      {"const div inversed, zero divisor",
       I8,
       {{QYNET_CONST_BINARY, I8, const_binary(BINARY_DIV, 100, 1, 0, 1)}, lut("T_I8")},
       "v = cast(f(100) / x, 'i8'); v = cast(lut(v, T_I8), 'i8')"},
      {"const max",
       I8,
       {{QYNET_CONST_BINARY, I8, const_binary(BINARY_MAX, -10, 1, 0)}, lut("T_I8")},
       "v = cast(np.maximum(x, f(-10)), 'i8'); v = cast(lut(v, T_I8), 'i8')"},
      {"const min with scale",
       I8,
       {{QYNET_CONST_BINARY, I8, const_binary(BINARY_MIN, 20, 2, 0)}, lut("T_I8")},
       "v = cast(np.minimum(x * f(2), f(20)), 'i8'); v = cast(lut(v, T_I8), 'i8')"},
      {"broadcast add, coefficient second",
       I8,
       {lut("T_I8"),
        {QYNET_BROADCAST_BINARY, I8, broadcast(BINARY_ADD, 0, 3, 0, 0, 1), nullptr, 7.5},
        lut("T_I8")},
       "v = cast(lut(x, T_I8), 'i8'); v = cast(shr(v * f(3) + f(7.5), 1), 'i8');"
       "v = cast(lut(v, T_I8), 'i8')"},
      {"broadcast sub, coefficient first",
       I8,
       {lut("T_I8"),
        {QYNET_BROADCAST_BINARY, I8, broadcast(BINARY_SUB, 1, 0, 2, 1, 0), nullptr, -4},
        lut("T_I8")},
       "v = cast(lut(x, T_I8), 'i8'); v = cast(shr(f(-4) - v * f(2), 1), 'i8');"
       "v = cast(lut(v, T_I8), 'i8')"},
      {"broadcast div, coefficient first",
       I8,
       {lut("T_I8"),
        {QYNET_BROADCAST_BINARY, I8, broadcast(BINARY_DIV, 1, 0, 1, 0, 0), nullptr, 50},
        lut("T_I8")},
       "v = cast(lut(x, T_I8), 'i8'); v = cast(f(50) / v, 'i8'); v = cast(lut(v, T_I8), 'i8')"},
      {"broadcast div, coefficient second",
       I8,
       {lut("T_I8"),
        {QYNET_BROADCAST_BINARY, I8, broadcast(BINARY_DIV, 0, 1, 0, 0, 0), nullptr, 6},
        lut("T_I8")},
       "v = cast(lut(x, T_I8), 'i8'); v = cast(v / f(6), 'i8'); v = cast(lut(v, T_I8), 'i8')"},
      {"broadcast mul, float16 coefficient",
       I8,
       {lut("T_I8"),
        {QYNET_BROADCAST_BINARY, I8, broadcast(BINARY_MUL, 0, 1, 0, 0, 0), nullptr, 0.3,
         DTYPE_FP16},
        lut("T_I8")},
       "v = cast(lut(x, T_I8), 'i8'); v = cast(v * f(np.float16(0.3)), 'i8');"
       "v = cast(lut(v, T_I8), 'i8')"},
      {"broadcast max, int8 coefficient, identity in front",
       I8,
       {{QYNET_BROADCAST_BINARY, I8, broadcast(BINARY_MAX, 0, 2, 0, 0, 0), nullptr, 9, DTYPE_INT8},
        lut("T_I8")},
       "v = cast(np.maximum(x * f(2), f(9)), 'i8'); v = cast(lut(v, T_I8), 'i8')"},
      {"broadcast min, uint8 coefficient first",
       U8,
       {{QYNET_BROADCAST_BINARY, U8, broadcast(BINARY_MIN, 1, 0, 1, 0, 0), nullptr, 100,
         DTYPE_UINT8},
        lut("T_U8")},
       "v = cast(np.minimum(f(100), x), 'u8'); v = cast(lut(v, T_U8), 'u8')"},
      {"binary shift add",
       I8,
       {{QYNET_BINARY_SHIFT, I8, binary_shift(BINARY_ADD, 9, 2)}, lut("T_I8")},
       "v = cast(shr(x + f(9), 2), 'i8'); v = cast(lut(v, T_I8), 'i8')"},
      {"binary shift sub inversed",
       I8,
       {{QYNET_BINARY_SHIFT, I8, binary_shift(BINARY_SUB, 9, 0, 1)}, lut("T_I8")},
       "v = cast(f(9) - x, 'i8'); v = cast(lut(v, T_I8), 'i8')"},
      {"binary shift mul",
       I8,
       {{QYNET_BINARY_SHIFT, I8, binary_shift(BINARY_MUL, -3, 1)}, lut("T_I8")},
       "v = cast(shr(f(-3) * x, 1), 'i8'); v = cast(lut(v, T_I8), 'i8')"},
      {"binary shift div inversed",
       I8,
       {{QYNET_BINARY_SHIFT, I8, binary_shift(BINARY_DIV, 64, 0, 1)}, lut("T_I8")},
       "v = cast(f(64) / x, 'i8'); v = cast(lut(v, T_I8), 'i8')"},
      {"binary shift div",
       I8,
       {{QYNET_BINARY_SHIFT, I8, binary_shift(BINARY_DIV, 4, 0)}, lut("T_I8")},
       "v = cast(x / f(4), 'i8'); v = cast(lut(v, T_I8), 'i8')"},
      {"int8 to uint8 conversion in front",
       I8,
       {{QYNET_DTYPE_CONVERT, U8, convert(0)}, lut("T_U8")},
       "v = cast(x, 'u8'); v = cast(lut(v, T_U8), 'u8')"},
      {"int8 table into a uint8 table",
       I8,
       {lut("T_I8"), lut("T_U8")},
       "v = cast(lut(x, T_I8), 'i8'); v = cast(lut(v, T_U8), 'u8')"},
      {"absorbed over several rounds",
       I8,
       {{QYNET_CONST_BINARY, I8, const_binary(BINARY_ADD, 3, 1, 0)},
        {QYNET_CONST_BINARY, I8, const_binary(BINARY_MUL, 2, 1, 0)},
        {QYNET_BINARY_SHIFT, I8, binary_shift(BINARY_SUB, 1, 0)},
        lut("T_I8")},
       "v = cast(x + f(3), 'i8'); v = cast(v * f(2), 'i8'); v = cast(v - f(1), 'i8');"
       "v = cast(lut(v, T_I8), 'i8')"},
      {"lut, const binary, conversion, lut",
       I8,
       {lut("T_F32"),
        {QYNET_CONST_BINARY, DTYPE_FP32, const_binary(BINARY_MUL, 3, 1, 0)},
        {QYNET_DTYPE_CONVERT, I8, convert(0)},
        lut("T_I8")},
       "v = lut(x, T_F32) * f(3); v = cast(v, 'i8'); v = cast(lut(v, T_I8), 'i8')"},
      {"float output",
       I8,
       {lut("T_I8"), {QYNET_CONST_BINARY, DTYPE_FP32, const_binary(BINARY_MUL, 0.1f, 1, 0)}},
       "v = cast(lut(x, T_I8), 'i8') * f(0.1)"},
      {"float16 output",
       I8,
       {lut("T_I8"), {QYNET_CONST_BINARY, DTYPE_FP16, const_binary(BINARY_MUL, 0.1f, 1, 0)}},
       "v = (cast(lut(x, T_I8), 'i8') * f(0.1)).astype(np.float16)"},
  };
  // Every rounding code of a conversion, on values with quarter steps.
  for (int mode : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}) {
    cases.push_back({"conversion with rounding code " + std::to_string(mode),
                     I8,
                     {lut("T_F32"), {QYNET_DTYPE_CONVERT, I8, convert(mode)}, lut("T_I8")},
                     // The absorbed LUT first casts what it reads to its input type.
                     "v = cast(lut(x, T_F32), 'i8', " + std::to_string(mode) +
                         "); v = cast(lut(cast(v, 'i8'), T_I8), 'i8')"});
  }
  return cases;
}

TEST_F(LutFoldTest, FoldedTablesMatchNumpyOverAllInputs) {
  QY_REQUIRE_NUMPY();
  const std::vector<FoldCase> cases = fold_cases();
  std::ostringstream script;
  script << oracle_prelude();
  for (size_t i = 0; i < cases.size(); ++i) {
    script << "x = inputs('" << py_type(cases[i].in) << "')\n"
           << cases[i].oracle << "\n"
           << "np.asarray(v, dtype=np.float64).tofile('case" << i << ".bin')\n";
  }
  const std::string dir = make_temp_dir();
  ASSERT_EQ(run_python(dir, script.str()), 0);

  for (size_t i = 0; i < cases.size(); ++i) {
    const FoldCase& c = cases[i];
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    build(c);
    const DATA_TYPE_T out_type = T("y")->get_data_type();
    net->resolve_lut_op();
    // One LUT from x to y is left; every absorbed layer and table is gone.
    ASSERT_EQ(g->layer_num(), 1);
    GraphNode* l = producer("y");
    ASSERT_TRUE(l->is(QYNET_LUT));
    EXPECT_EQ(l->ins[0], T("x"));
    EXPECT_EQ(g->tensor_num(), 3);
    EXPECT_EQ(check_links(*g), "");
    // The table is stored in the output's type on this chip.
    GraphEdge* table = l->ins[1];
    EXPECT_TRUE(table->is_coeff());
    EXPECT_EQ(table->get_data_type(), out_type);
    EXPECT_EQ(T("y")->get_data_type(), out_type);
    const std::vector<double> want =
        read_binary<double>(dir + "/case" + std::to_string(i) + ".bin");
    ASSERT_EQ(want.size(), 256u);
    const std::vector<double> got = values_of(table);
    ASSERT_EQ(got.size(), 256u);
    for (int j = 0; j < 256; ++j) EXPECT_EQ(got[j], want[j]) << "entry " << j;
  }
}

TEST_F(LutFoldTest, IdentityTablePutInFront) {
  for (DATA_TYPE_T t : {DTYPE_INT8, DTYPE_UINT8}) {
    SCOPED_TRACE(py_type(t));
    TearDown();
    SetUp();
    FoldCase c{
        "", t, {{QYNET_CONST_BINARY, t, const_binary(BINARY_ADD, 1, 1, 0)}, lut("T_I8")}, ""};
    g->add_tensor("x", tp(QYNET_NEURON, t, {2, 3, 5}));
    layer(c.chain[0], T("x"), "s0");
    GraphNode* last = layer(c.chain[1], T("s0"), "y");
    LutOpResolverPass pass(g);
    GraphNode* head = pass.SearchBackward(last);
    ASSERT_NE(head, last);
    ASSERT_TRUE(head->is(QYNET_LUT));
    ASSERT_EQ(head->ins.size(), 2u);
    EXPECT_EQ(head->ins[0], T("x"));
    GraphEdge* table = head->ins[1];
    EXPECT_EQ(table->name, "x@lut_table");
    EXPECT_TRUE(table->is(QYNET_COEFF));
    EXPECT_TRUE(table->is(DTYPE_FP32));
    EXPECT_EQ(std::vector<int>(table->param.shape, table->param.shape + table->param.dims),
              (std::vector<int>{1, 1, 256}));
    std::vector<double> want(256);
    for (int j = 0; j < 256; ++j) want[j] = t == DTYPE_INT8 ? static_cast<int8_t>(j) : j;
    EXPECT_EQ(values_of(table), want);
    ASSERT_EQ(head->outs.size(), 1u);
    EXPECT_EQ(head->outs[0]->name, "x@lut_out");
    EXPECT_EQ(head->outs[0]->get_data_type(), t);
    EXPECT_EQ(producer("s0")->ins[0], head->outs[0]);
    EXPECT_EQ(check_links(*g), "");
  }
}

// Layers that end the folding: the graph is left exactly as it was.
TEST_F(LutFoldTest, StopsLeaveTheGraphAlone) {
  const DATA_TYPE_T I8 = DTYPE_INT8;
  struct StopCase {
    const char* what;
    std::function<void(LutFoldTest&)> build;
  };
  auto chain = [](DATA_TYPE_T in, std::vector<Step> steps) {
    return [=](LutFoldTest& f) { f.build(FoldCase{"", in, steps, ""}); };
  };
  auto relu = [](std::function<void(layer_param&)> set) {
    return [=](layer_param& p) {
      set(p);
      p.if_relu = 1;
    };
  };
  const StopCase cases[] = {
      {"a comparison in front",
       chain(I8, {{QYNET_CONST_BINARY, I8, const_binary(BINARY_GT, 1, 1, 0)}, lut("T_I8")})},
      {"a comparison behind",
       chain(I8, {lut("T_I8"), {QYNET_CONST_BINARY, I8, const_binary(BINARY_GT, 1, 1, 0)}})},
      {"a 16-bit input",
       chain(DTYPE_INT16,
             {{QYNET_CONST_BINARY, I8, const_binary(BINARY_ADD, 1, 1, 0)}, lut("T_I8")})},
      {"a float coefficient in front",
       chain(I8,
             {{QYNET_BROADCAST_BINARY, I8, broadcast(BINARY_ADD, 0, 1, 0, 0, 0), nullptr, 2},
              lut("T_I8")})},
      {"a fused ReLU in front",
       chain(I8, {{QYNET_CONST_BINARY, I8, relu(const_binary(BINARY_ADD, 1, 1, 0))},
                  lut("T_I8")})},
      {"a fused ReLU behind",
       chain(I8, {lut("T_I8"),
                  {QYNET_CONST_BINARY, I8, relu(const_binary(BINARY_ADD, 1, 1, 0))}})},
      {"a multi-element coefficient",
       [](LutFoldTest& f) {
         f.build(FoldCase{"", DTYPE_INT8, {lut("T_I8")}, ""});
         layer_param p(QYNET_BROADCAST_BINARY);
         broadcast(BINARY_ADD, 0, 1, 0, 0, 0)(p);
         GraphEdge* k = f.coeff_of("k", {1, 2, 3, 4}, DTYPE_INT8);
         f.g->add_layer(p, std::vector<GraphEdge*>{f.T("y"), k},
                        std::vector<GraphEdge*>{f.data("z", DTYPE_INT8)});
       }},
      {"a LUT output with two consumers",
       [](LutFoldTest& f) {
         f.build(FoldCase{"", DTYPE_INT8, {lut("T_I8")}, ""});
         f.layer({QYNET_CONST_BINARY, DTYPE_INT8, const_binary(BINARY_ADD, 1, 1, 0)}, f.T("y"),
                 "z1");
         f.layer({QYNET_BINARY_SHIFT, DTYPE_INT8, binary_shift(BINARY_ADD, 1, 0)}, f.T("y"),
                 "z2");
       }},
      {"a head reading only coefficients",
       [](LutFoldTest& f) {
         f.coeff_of("x", {1, 2, 3, 4}, DTYPE_INT8);
         f.layer({QYNET_CONST_BINARY, DTYPE_INT8, const_binary(BINARY_ADD, 1, 1, 0)}, f.T("x"),
                 "s0");
         f.layer(lut("T_I8"), f.T("s0"), "y");
       }},
  };
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    c.build(*this);
    std::vector<int> layers_before, tensors_before;
    for (auto& kv : g->get_layers()) layers_before.push_back(kv.first);
    for (auto& kv : g->get_tensors()) tensors_before.push_back(kv.first);
    net->resolve_lut_op();
    std::vector<int> layers_after, tensors_after;
    for (auto& kv : g->get_layers()) layers_after.push_back(kv.first);
    for (auto& kv : g->get_tensors()) tensors_after.push_back(kv.first);
    EXPECT_EQ(layers_after, layers_before);
    EXPECT_EQ(tensors_after, tensors_before);
    GraphNode* l = nullptr;
    for (auto& kv : g->get_layers()) {
      if (kv.second->is(QYNET_LUT)) l = kv.second;
    }
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(values_of(l->ins[1]), make_table("T_I8"));
    EXPECT_EQ(l->ins[1]->get_data_type(), DTYPE_INT8);
    EXPECT_EQ(check_links(*g), "");
  }
}

// A LUT whose output feeds two layers absorbs neither, but the layer in
// front of it is still folded together with it through an identity table.
TEST_F(LutFoldTest, TwoConsumersStillTakeTheLayerInFront) {
  build(FoldCase{"",
                 DTYPE_INT8,
                 {{QYNET_CONST_BINARY, DTYPE_INT8, const_binary(BINARY_ADD, 5, 1, 0)}, lut("T_I8")},
                 ""});
  GraphNode* a =
      layer({QYNET_CONST_BINARY, DTYPE_INT8, const_binary(BINARY_ADD, 1, 1, 0)}, T("y"), "z1");
  GraphNode* b = layer({QYNET_DTYPE_CONVERT, DTYPE_UINT8, convert(0)}, T("y"), "z2");
  net->resolve_lut_op();
  EXPECT_EQ(g->layer_num(), 3);
  GraphNode* l = producer("y");
  ASSERT_TRUE(l->is(QYNET_LUT));
  EXPECT_EQ(l->ins[0], T("x"));
  EXPECT_EQ(T("y")->outs, (std::vector<GraphNode*>{a, b}));
  const std::vector<double> t = make_table("T_I8");
  const std::vector<double> got = values_of(l->ins[1]);
  ASSERT_EQ(got.size(), 256u);
  for (int j = 0; j < 256; ++j) {
    const int v = std::min(127, static_cast<int8_t>(j) + 5);
    EXPECT_EQ(got[j], t[v & 0xFF]) << j;
  }
  EXPECT_EQ(check_links(*g), "");
}

// A table read by two LUTs is copied before one of them rewrites it; a
// consumer's table read elsewhere stays in the graph.
TEST_F(LutFoldTest, SharedTablesAreNotChanged) {
  GraphEdge* x = data("x", DTYPE_INT8);
  GraphEdge* shared = coeff_of("shared", make_table("T_I8"), DTYPE_INT8);
  GraphEdge* second = coeff_of("second", make_table("T_I8"), DTYPE_INT8);
  layer_param p(QYNET_LUT);
  g->add_layer(p, std::vector<GraphEdge*>{x, shared},
               std::vector<GraphEdge*>{data("y0", DTYPE_INT8)});
  layer({QYNET_CONST_BINARY, DTYPE_INT8, const_binary(BINARY_ADD, 1, 1, 0)}, T("y0"), "y1");
  g->add_layer(p, std::vector<GraphEdge*>{T("y1"), second},
               std::vector<GraphEdge*>{data("y", DTYPE_INT8)});
  // Other LUTs read both tables.
  GraphNode* other1 = g->add_layer(p, std::vector<GraphEdge*>{data("u", DTYPE_INT8), shared},
                                   std::vector<GraphEdge*>{data("v", DTYPE_INT8)});
  GraphNode* other2 = g->add_layer(p, std::vector<GraphEdge*>{data("u2", DTYPE_INT8), second},
                                   std::vector<GraphEdge*>{data("v2", DTYPE_INT8)});
  net->resolve_lut_op();
  EXPECT_EQ(other1->ins[1], shared);
  EXPECT_EQ(other2->ins[1], second);
  EXPECT_EQ(values_of(shared), make_table("T_I8"));
  EXPECT_EQ(values_of(second), make_table("T_I8"));
  EXPECT_EQ(shared->outs, (std::vector<GraphNode*>{other1}));
  EXPECT_EQ(second->outs, (std::vector<GraphNode*>{other2}));
  GraphNode* l = producer("y");
  EXPECT_EQ(l->ins[0], x);
  EXPECT_NE(l->ins[1], shared);
  EXPECT_EQ(g->layer_num(), 3);
  EXPECT_EQ(check_links(*g), "");
}

// Storage of a table by chip: hand-computed tables.
TEST_F(LutFoldTest, TableStorageByChip) {
  const double nan = std::nan("");
  struct Case {
    const char* chip;
    DATA_TYPE_T table_type;
    std::vector<double> table;
    DATA_TYPE_T out_type;
    DATA_TYPE_T want_type;
    std::vector<double> want;
    bool converted;  // an "@lut_out" tensor and a conversion to the output type
  };
  const Case cases[] = {
      {"QY7104",
       DTYPE_FP32,
       {0.5, 1.5, -0.5, -2.5, 200.7, 2.4},
       DTYPE_INT8,
       DTYPE_INT32,
       {1, 2, -1, -3, 201, 2},
       false},
      {"QY7102", DTYPE_FP32, {0.5, -1.5}, DTYPE_UINT8, DTYPE_INT32, {1, -2}, false},
      {"QY7104", DTYPE_FP32, {0.5, -1.5}, DTYPE_FP16, DTYPE_FP32, {0.5, -1.5}, true},
      {"QY7104", DTYPE_FP32, {0.5, -1.5}, DTYPE_FP32, DTYPE_FP32, {0.5, -1.5}, false},
      {"QY7104", DTYPE_INT8, {3, -4}, DTYPE_INT8, DTYPE_INT8, {3, -4}, false},
      {"QY7104X",
       DTYPE_FP32,
       {127.6, -200, 3.5, -3.5, 2.5, nan},
       DTYPE_INT8,
       DTYPE_INT8,
       {127, -128, 4, -4, 3, -128},
       false},
      {"QY5180", DTYPE_FP32, {-3.5, 255.5, 2.5}, DTYPE_UINT8, DTYPE_UINT8, {0, 255, 3}, false},
      {"Corvid2", DTYPE_FP32, {-40000, 1.5}, DTYPE_INT16, DTYPE_INT16, {-32768, 2}, false},
      {"QY7104X", DTYPE_FP16, {2.5, -0.5, 300}, DTYPE_INT8, DTYPE_INT8, {3, -1, 127}, false},
      {"QY7104X", DTYPE_INT8, {-7, 9}, DTYPE_INT16, DTYPE_INT16, {-7, 9}, false},
      // Float outputs keep the values in their own format.
      {"QY7104X",
       DTYPE_FP32,
       {0.1, 1, 70000},
       DTYPE_FP16,
       DTYPE_FP16,
       {tpu::fp16_to_fp32({0x2E66}).fval, 1, INFINITY},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.chip) + " " + py_type(c.out_type));
    TearDown();
    SetUp();
    use_chip(c.chip);
    GraphEdge* table = coeff_of("t", c.table, c.table_type);
    layer_param p(QYNET_LUT);
    GraphNode* l = g->add_layer(p, std::vector<GraphEdge*>{data("x", DTYPE_INT8), table},
                                std::vector<GraphEdge*>{data("y", c.out_type)});
    net->resolve_lut_op();
    EXPECT_EQ(l->ins[1]->get_data_type(), c.want_type);
    EXPECT_EQ(values_of(l->ins[1]), c.want);
    EXPECT_EQ(T("y")->get_data_type(), c.out_type);
    if (c.converted) {
      GraphEdge* wide = T("y@lut_out");
      ASSERT_NE(wide, nullptr);
      EXPECT_EQ(l->outs[0], wide);
      EXPECT_EQ(wide->get_data_type(), c.table_type);
      GraphNode* conv = producer("y");
      ASSERT_TRUE(conv->is(QYNET_DTYPE_CONVERT));
      EXPECT_EQ(conv->ins[0], wide);
      EXPECT_EQ(conv->param.layer_param_u.dtype_convert_param.dtype_o, c.out_type);
      EXPECT_EQ(conv->param.layer_param_u.dtype_convert_param.round_mode, ROUND_INF);
    } else {
      EXPECT_EQ(l->outs[0], T("y"));
      EXPECT_EQ(g->layer_num(), 1);
    }
    EXPECT_EQ(check_links(*g), "");
  }
}

TEST_F(LutFoldTest, ValueFunctions) {
  const float nan = std::nanf("");
  struct Case {
    DATA_TYPE_T type;
    ROUND_MODE_T mode;
    std::vector<float> in, want;
  };
  const Case cases[] = {
      {DTYPE_INT8, ROUND_INF, {nan, 2.5f, -2.5f, 1000}, {-128, 3, -3, 127}},
      {DTYPE_UINT16, ROUND_INF, {nan, -1, 70000}, {0, 0, 65535}},
      {DTYPE_FP32, ROUND_INF, {nan, 0.3f}, {-FLT_MAX, 0.3f}},
      {DTYPE_FP16, ROUND_INF, {1e30f, 0.3f}, {1e30f, 0.3f}},
      {DTYPE_INT32, ROUND_EVEN, {2.5f, 3.5f, -2.5f}, {2, 4, -2}},
      {DTYPE_INT16, ROUND_UP, {2.5f, -2.5f, -2.4f}, {3, -2, -2}},
      {DTYPE_INT16, ROUND_DOWN, {2.5f, -2.5f, 2.6f}, {2, -3, 3}},
      {DTYPE_INT16, ROUND_ZERO, {2.7f, -2.7f}, {2, -2}},
      {DTYPE_INT16, TRIM_ZERO, {2.7f, -2.7f}, {2, -2}},
      {DTYPE_INT16, TRIM_UP, {2.1f, -2.7f}, {3, -2}},
      {DTYPE_INT16, TRIM_DOWN, {2.7f, -2.1f}, {2, -3}},
      {DTYPE_INT16, ROUND_ODD, {2.7f, -2.1f}, {2.7f, -2.1f}},
      {DTYPE_INT16, TRIM_INF, {2.7f}, {2.7f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(py_type(c.type)) + " mode " + std::to_string(c.mode));
    std::vector<float> out(c.in.size());
    LutOpResolverPass::CastTo(out.data(), c.in.data(), static_cast<long>(c.in.size()), c.type,
                              c.mode);
    EXPECT_EQ(out, c.want);
  }
  const int16_t i16[] = {-300, 7};
  const uint32_t u32[] = {4000000000u, 1};
  float got[2];
  LutOpResolverPass::CastFrom(got, i16, 2, DTYPE_INT16);
  EXPECT_EQ(std::vector<float>(got, got + 2), (std::vector<float>{-300, 7}));
  LutOpResolverPass::CastFrom(got, u32, 2, DTYPE_UINT32);
  EXPECT_EQ(std::vector<float>(got, got + 2), (std::vector<float>{4e9f, 1}));
}

using LutFoldDeathTest = LutFoldTest;

TEST_F(LutFoldDeathTest, RunOnANonLutHead) {
  GraphNode* cb = layer({QYNET_CONST_BINARY, DTYPE_INT16, const_binary(BINARY_ADD, 1, 1, 0)},
                        data("x", DTYPE_INT16), "y");
  LutOpResolverPass pass(g);
  EXPECT_EXIT(pass.Run(cb), ::testing::ExitedWithCode(255),
              "node_head->is\\(QYNET_LUT\\)\n(.|\n)*ASSERT info: none\\.");
}

TEST_F(LutFoldDeathTest, AbsorbedTableMustHave256Entries) {
  build(FoldCase{"", DTYPE_INT8, {lut("T_I8")}, ""});
  GraphEdge* small = coeff_of("small", std::vector<double>(16, 1), DTYPE_INT8);
  layer_param p(QYNET_LUT);
  GraphNode* l = g->add_layer(p, std::vector<GraphEdge*>{T("y"), small},
                              std::vector<GraphEdge*>{data("z", DTYPE_INT8)});
  const std::string text =
      "node->ins\\[1\\]->get_elem_num\\(\\) == 256 && node->ins\\[1\\]->is_coeff\\(\\)\n(.|\n)*"
      "ASSERT info: layer_id:" +
      std::to_string(l->id) + ", only support 8bit coeff table lookup";
  EXPECT_EXIT(net->resolve_lut_op(), ::testing::ExitedWithCode(255), text);
}

}  // namespace
}  // namespace qytest
