// Unified element-wise, shape and data-movement builders: the layers each
// call adds (binary dispatch, constants read by their data type, the 8-bit
// constant multiply carried by the tensor's scale, select, look-up of a
// constant input, the interpolation modes, the concatenation's scale lists,
// a one-output split, the shape fetch), against a Python transcription of
// the builders' rules over one table; each case in a process of its own.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "builders_fixture.h"
#include "qycompiler_if_unified_datatype.h"
#include "unified_chain_text.h"

// A named namespace: the unity build puts several test files in one unit,
// where the helpers of two anonymous namespaces would meet.
namespace unified_chains_test {

using namespace qycompiler;
using qytest::chain_text;
using qytest::read_text;

const char kChainOracle[] = R"PY(
# Transcription of the unified element-wise and shape builders: for each
# case, the layers and coefficients the builder must add.
EIGHT = (I8, U8)


class T:
    # A record: name, shape, data type, constant values (None: a tensor),
    # scale and right shift.
    def __init__(self, name, shape, dt, vals=None, scale=1, rshift=0):
        self.name, self.shape, self.dt, self.vals = name, shape, dt, vals
        self.scale, self.rshift = scale, rshift

    def count(self):
        n = 1
        for s in self.shape:
            n *= s
        return n


def add(c, typ, ins, outs, extra=''):
    # records in, their constant values as coefficients
    c.add(typ, [(t.name, t.dt, t.vals is not None) for t in ins], [(t.name, t.dt) for t in outs],
          extra)
    for t in ins:
        if t.vals is not None:
            c.coeff(t.name, t.dt, t.vals)


def scalar(t):
    # The first element by its data type; half types by value.
    return float(t.vals[0])


def const_binary(c, rev, op, t, s, o):
    v = scalar(s)
    ts = t.scale
    if t.dt in EIGHT and s.dt in EIGHT and op == 2:
        ts, v = int(v), 1.0
    add(c, 'CONST_BINARY', [t], [o],
          'op=%d v=%s s=%d,%d%s' % (op, g(v), ts, s.scale, ' rev=1' if rev else ''))


def binary(c, op, a, b, o):
    if len(a.shape) == len(b.shape):
        differ = sum(1 for x, y in zip(a.shape, b.shape) if x != y)
        ac, bc = a.vals is not None, b.vals is not None
        if a.count() == 1 and ac and not bc:
            return const_binary(c, 1, op, b, a, o)
        if b.count() == 1 and bc and not ac:
            return const_binary(c, 0, op, a, b, o)
        kind = 'ELTWISE_BINARY' if differ == 0 else 'BROADCAST_BINARY'
    else:
        kind = 'BROADCAST_BINARY'
    # The kernels take a maximum or minimum of two operands of one type as
    # they read them (a scaled or shifted one widened to 16 bits) into that
    # type only: into another output it is written so, then cast.
    narrow = (I8, U8, I16, U16)
    def read(t, other):
        shift = 0 if t.dt in EIGHT and other.dt in (I16, U16) else t.rshift
        if t.scale == 1 and shift == 0:
            return t.dt
        return I16 if t.dt in (I8, I16, I32) or t.scale < 0 else U16
    written = o
    if (op in (4, 10000) and o.dt in narrow and a.dt in narrow and b.dt in narrow
            and read(a, b) == read(b, a) and read(a, b) != o.dt):
        written = T(o.name + '@mm', o.shape, read(a, b))
    add(c, kind, [a, b], [written], 'op=%d s=%d,%d' % (op, a.scale, b.scale))
    if written is not o:
        add(c, 'DTYPE_CONVERT', [written], [o], 'round=0')


def select(c, cond, then, other, o):
    ins = [cond] + [t for t in (then, other) if t.vals is None]
    branch = lambda t: 't' if t.vals is None else g(scalar(t))
    # a constant branch is no input of the layer
    c.lines.append(' '.join(['SELECT'] + ['%s:%d' % (t.name, t.dt) for t in ins] + ['>'] +
                            ['%s:%d' % (o.name, o.dt)]) +
                   ' then=%s else=%s' % (branch(then), branch(other)))


def lut(c, x, table, o):
    src = x
    if x.vals is not None:
        src = T(x.name + '_coeff2neuron', x.shape, x.dt)
        add(c, 'COEFF2NEURON', [x], [src])
    add(c, 'LUT', [src, table], [o])


INTERP = {(0, 0): 2, (0, 1): 0, (1, 0): 3, (1, 1): 1, (2, 0): 5, (2, 1): 4, (3, 1): 6, (4, 0): 7}


def concat(c, ins, axis, o):
    lists = any(t.scale != 1 or t.rshift != 0 for t in ins)
    read = []
    for t in ins:
        if lists and len(ins) > 1 and (t.scale != 2 ** t.rshift or t.dt != o.dt):
            m = T(t.name + '_concat_scale', t.shape, o.dt)
            add(c, 'MULSHIFT', [t], [m], 'mul=%d shift=%d' % (t.scale, t.rshift))
            read.append(m)
        else:
            read.append(t)
    add(c, 'CONCAT', read, [o], 'axis=%d' % axis)


cases = {}


def case(name, build):
    c = Chain()
    build(c)
    cases[name] = c.text()


A23 = lambda n, dt=I8, vals=None, **k: T(n, [2, 3], dt, vals, **k)
case('bin_scalar_first', lambda c: binary(c, 10001, T('a', [1, 1], I8, [7], scale=3, rshift=1),
                                          A23('b', scale=5, rshift=2), A23('o', I16)))
case('bin_scalar_second', lambda c: binary(c, 1, A23('a', scale=3), T('b', [1, 1], I8, [-9]),
                                           A23('o')))
case('bin_both_constant', lambda c: binary(c, 0, T('a', [1, 1], I8, [7]),
                                           T('b', [1, 1], I8, [9]), T('o', [1, 1], I8)))
case('bin_same_shape', lambda c: binary(c, 4, A23('a', scale=3), A23('b', scale=5), A23('o')))
case('bin_row', lambda c: binary(c, 2, A23('a'), T('b', [1, 3], I8), A23('o')))
K = lambda dt, v: T('k', [1, 1], dt, [v])
case('mul8_u8_200', lambda c: binary(c, 2, A23('a', scale=3), K(U8, 200), A23('o')))
case('add8_u8_200', lambda c: binary(c, 0, A23('a', scale=3), K(U8, 200), A23('o')))
case('mul_i16_tensor', lambda c: binary(c, 2, A23('a', I16), K(U8, 200), A23('o', I16)))
case('mul_f16_scalar', lambda c: binary(c, 2, A23('a', F16), K(F16, 1.5), A23('o', F16)))
case('mul_bf16_scalar', lambda c: binary(c, 2, A23('a', BF16), K(BF16, -2.5), A23('o', BF16)))
case('add_i32_scalar', lambda c: binary(c, 0, A23('a', I32), K(I32, -70000), A23('o', I32)))
# A scalar of another rank is broadcast (the layer expands it first).
case('mul8_rank1', lambda c: (
    add(c, 'COEFF_LAYER', [], [T('k@expaned', [1, 1], U8)]),
    add(c, 'BROADCAST_BINARY', [A23('a', scale=3), T('k@expaned', [1, 1], U8, [200])], [A23('o')],
        'op=2 s=3,1')))
case('select_consts', lambda c: select(c, A23('cond'), T('t', [1], I8, [-3]),
                                       T('e', [1], U8, [200]), A23('o')))
case('select_tensor_then', lambda c: select(c, A23('cond'), A23('t'), T('e', [1], I32, [-7]),
                                            A23('o')))
case('lut_tensor', lambda c: lut(c, A23('x'), T('table', [256], U8, list(range(255, -1, -1))),
                                 A23('o', U8)))
case('lut_constant_input', lambda c: lut(c, A23('x', vals=[-128, -1, 0, 1, 5, 127]),
                                         T('table', [256], U8, list(range(256))), A23('o', U8)))
# Layers given the input's type only, or none, leave the output's type to
# the type inference of the graph (-1 until then).
NONE = -1
for (plat, meth) in list(INTERP) + [(3, 0), (7, 1)]:
    case('interp_%d_%d' % (plat, meth),
         lambda c, p=plat, m=meth: add(c, 'INTERP', [T('x', [1, 4, 2, 2], I8)],
                                       [T('o', [1, 4, 4, 4], NONE)],
                                       'mode=%d' % INTERP.get((p, m), 2)))
X4 = lambda n, ch=2, dt=I8, **k: T(n, [1, ch, 2, 2], dt, **k)
case('concat_one_scaled', lambda c: concat(c, [X4('c0'), X4('c1', scale=3, rshift=1), X4('c2')],
                                           1, X4('o', 6)))
case('concat_identity', lambda c: concat(c, [X4('c0'), X4('c1'), X4('c2')], 1, X4('o', 6)))
case('concat_power_of_two', lambda c: concat(c, [X4('c0'), X4('c1', scale=4, rshift=2)], 1,
                                             X4('o', 4)))
case('concat_other_type', lambda c: concat(c, [X4('c0', dt=U8), X4('c1', scale=4, rshift=2)], 1,
                                           X4('o', 4)))
# x made by an earlier layer first
case('split_one_output', lambda c: (add(c, 'RELU', [X4('r', 4)], [X4('x', 4)]),
                                    add(c, 'RESHAPE', [X4('x', 4)], [X4('s0', 4, NONE)])))
# the shape slice is a strided slice of the shape tensor
case('shape_fetch', lambda c: (add(c, 'SHAPE_REF', [X4('x', 4)], [T('s@shaperef', [4], NONE)]),
                               add(c, 'STRIDESLICE', [T('s@shaperef', [4], NONE)],
                                   [T('s', [2], NONE)])))
for name, text in cases.items():
    with open('%s/%s.chain' % (out, name), 'w') as f:
        f.write(text)
with open(out + '/cases.txt', 'w') as f:
    f.write('\n'.join(cases) + '\n')
)PY";

using Rec = qytest::UnifiedRecord;

// Lays typed values out as the host's bytes, the form in which a record takes its constant. T has
// to match the record's data type, since it sets the width: -70000 as int32_t takes four bytes.
// The braces also reject a value T can't hold, so raw<int8_t>({200}) doesn't compile. Half types
// are passed as uint16_t bit patterns, not as numbers.
template <typename T>
std::vector<uint8_t> raw(std::initializer_list<T> v) {
  std::vector<uint8_t> b(v.size() * sizeof(T));
  memcpy(b.data(), v.begin(), b.size());
  return b;
}

// 1.5 and -2.5 as FP16 and BF16 bit patterns.
const uint16_t kHalf1p5 = 0x3e00, kBf16Minus2p5 = 0xc020;

// The 2x3 record shared by the element-wise, select and look-up cases. An empty v stands for a
// plain tensor, where the transcription has None. The defaults (INT8, scale 1, shift 0) mirror
// those of A23 and T in the script, so changing one side alone makes the expected and built chains
// differ.
Rec a23(const char* n, DATA_TYPE_T t = DTYPE_INT8, std::vector<uint8_t> v = {}, int scale = 1,
        int rshift = 0) {
  return Rec{n, {2, 3}, t, std::move(v), scale, rshift};
}
// Four-dimensional counterpart of a23, with the channel count at index 1, the axis the concat
// cases join on: three inputs of 2 channels give an output of 6. It takes no bytes, so these
// records are plain tensors. Its defaults mirror X4 in the script.
Rec x4(const char* n, int ch = 2, DATA_TYPE_T t = DTYPE_INT8, int scale = 1, int rshift = 0) {
  return Rec{n, {1, ch, 2, 2}, t, {}, scale, rshift};
}

// The 256 entries of a look-up table, one for each 8-bit value. Descending gives t[0] = 255 and
// t[255] = 0, matching range(255, -1, -1) in the script; ascending gives t[i] = i, matching
// range(256).
std::vector<uint8_t> table_bytes(bool descending) {
  std::vector<uint8_t> t(256);
  // The counter is an int because a uint8_t would wrap from 255 to 0 and never end the loop.
  for (int i = 0; i < 256; ++i) t[i] = static_cast<uint8_t>(descending ? 255 - i : i);
  return t;
}

using Build = std::function<void(void*)>;

// Defers one binary call until the test supplies a handle. The records are captured by value,
// because the temporaries that built the table are gone by the time the call runs; mutable leaves
// those copies non-const for info(). Operand order matters: a constant a of one element expects
// rev=1, a constant b doesn't.
Build binary(int op, Rec a, Rec b, Rec o) {
  return [=](void* h) mutable { add_binary_layer_unified(h, op, a.info(), b.info(), o.info()); };
}

// Upscales a 2x2 plane to 4x4 for one platform and method pair; the expected mode comes from
// INTERP in the script. (2, 1) expects mode 4, while (3, 0) and (7, 1) have no entry there and
// expect the fallback, 2.
Build interp(int platform, int method) {
  return [=](void* h) {
    // The output is declared INT8, yet the expected chain shows -1 for it, since the layer doesn't
    // receive this type.
    Rec x{"x", {1, 4, 2, 2}, DTYPE_INT8, {}}, o{"o", {1, 4, 4, 4}, DTYPE_INT8, {}};
    add_interp_layer_unifined(h, 0, 0, platform, method, false, x.info(), o.info(), false);
  };
}

// Joins the inputs on axis 1, as the concat cases in the script do. As soon as one input has a
// scale or shift, each input is judged by itself: scale 3 with shift 1 expects a MULSHIFT (3 is
// not 2^1), scale 4 with shift 2 expects none (4 = 2^2). In concat_other_type that second input is
// still read directly, but the UINT8 one goes through a MULSHIFT because its type differs from the
// output's.
Build concat(std::vector<Rec> ins, Rec o) {
  return [=](void* h) mutable {
    std::vector<DataInfo> infos;
    // Taken by reference so that info() describes the captured record, not a loop copy that ends
    // with each turn. The order of infos is the input order in the expected CONCAT line.
    for (Rec& r : ins) infos.push_back(r.info());
    add_concat_layer_unified(h, infos.data(), static_cast<int>(infos.size()), 1, o.info());
  };
}

// Maps each case name to the calls that build it. The names, shapes, types, scales and values must
// agree with the case() of the same name in the script, as nothing else ties the two sides
// together. A new case needs an entry in both: the test fails on a name found on one side only.
// The table is built on the first call and shared afterwards. In mul8_rank1 the constant has shape
// {1}, not {1, 1}, so the ranks differ and a BROADCAST_BINARY is expected in place of a
// CONST_BINARY.
const std::map<std::string, Build>& builds() {
  static const std::map<std::string, Build> table = {
      {"bin_scalar_first",
       binary(10001, Rec{"a", {1, 1}, DTYPE_INT8, raw<int8_t>({7}), 3, 1},
              a23("b", DTYPE_INT8, {}, 5, 2), a23("o", DTYPE_INT16))},
      {"bin_scalar_second", binary(1, a23("a", DTYPE_INT8, {}, 3),
                                   Rec{"b", {1, 1}, DTYPE_INT8, raw<int8_t>({-9})}, a23("o"))},
      {"bin_both_constant",
       binary(0, Rec{"a", {1, 1}, DTYPE_INT8, raw<int8_t>({7})},
              Rec{"b", {1, 1}, DTYPE_INT8, raw<int8_t>({9})}, Rec{"o", {1, 1}, DTYPE_INT8, {}})},
      {"bin_same_shape",
       binary(4, a23("a", DTYPE_INT8, {}, 3), a23("b", DTYPE_INT8, {}, 5), a23("o"))},
      {"bin_row", binary(2, a23("a"), Rec{"b", {1, 3}, DTYPE_INT8, {}}, a23("o"))},
      {"mul8_u8_200", binary(2, a23("a", DTYPE_INT8, {}, 3),
                             Rec{"k", {1, 1}, DTYPE_UINT8, raw<uint8_t>({200})}, a23("o"))},
      {"add8_u8_200", binary(0, a23("a", DTYPE_INT8, {}, 3),
                             Rec{"k", {1, 1}, DTYPE_UINT8, raw<uint8_t>({200})}, a23("o"))},
      {"mul_i16_tensor", binary(2, a23("a", DTYPE_INT16),
                                Rec{"k", {1, 1}, DTYPE_UINT8, raw<uint8_t>({200})},
                                a23("o", DTYPE_INT16))},
      {"mul_f16_scalar", binary(2, a23("a", DTYPE_FP16),
                                Rec{"k", {1, 1}, DTYPE_FP16, raw<uint16_t>({kHalf1p5})},
                                a23("o", DTYPE_FP16))},
      {"mul_bf16_scalar", binary(2, a23("a", DTYPE_BFP16),
                                 Rec{"k", {1, 1}, DTYPE_BFP16, raw<uint16_t>({kBf16Minus2p5})},
                                 a23("o", DTYPE_BFP16))},
      {"add_i32_scalar", binary(0, a23("a", DTYPE_INT32),
                                Rec{"k", {1, 1}, DTYPE_INT32, raw<int32_t>({-70000})},
                                a23("o", DTYPE_INT32))},
      {"mul8_rank1", binary(2, a23("a", DTYPE_INT8, {}, 3),
                            Rec{"k", {1}, DTYPE_UINT8, raw<uint8_t>({200})}, a23("o"))},
      {"select_consts",
       [](void* h) {
         // Both branches are constants of different signedness, so each must be read by its own
         // type: the byte of 200 taken as INT8 would print -56. The expected line lists cond as
         // its sole input and ends in then=-3 else=200.
         Rec c = a23("cond"), t{"t", {1}, DTYPE_INT8, raw<int8_t>({-3})},
             e{"e", {1}, DTYPE_UINT8, raw<uint8_t>({200})}, o = a23("o");
         add_select_layer_unified(h, c.info(), t.info(), e.info(), o.info());
       }},
      {"select_tensor_then",
       [](void* h) {
         // Only the else branch is constant here. The then tensor joins cond as an input and
         // prints as t, while -7 is read from four bytes as INT32.
         Rec c = a23("cond"), t = a23("t"), e{"e", {1}, DTYPE_INT32, raw<int32_t>({-7})},
             o = a23("o");
         add_select_layer_unified(h, c.info(), t.info(), e.info(), o.info());
       }},
      {"lut_tensor",
       [](void* h) {
         // x has no bytes, so the LUT layer reads it directly. The descending table makes its
         // coefficients differ from their own indices, so a table replaced by its index would show
         // up.
         Rec x = a23("x"), t{"table", {256}, DTYPE_UINT8, table_bytes(true)},
             o = a23("o", DTYPE_UINT8);
         add_lut_layer_unified(h, x.info(), t.info(), o.info());
       }},
      {"lut_constant_input",
       [](void* h) {
         // Six values fill the 2x3 shape and include both ends of the INT8 range. Because x is
         // constant, a COEFF2NEURON layer is expected first, and the LUT then reads x_coeff2neuron
         // instead of x.
         Rec x = a23("x", DTYPE_INT8, raw<int8_t>({-128, -1, 0, 1, 5, 127}));
         Rec t{"table", {256}, DTYPE_UINT8, table_bytes(false)}, o = a23("o", DTYPE_UINT8);
         add_lut_layer_unified(h, x.info(), t.info(), o.info());
       }},
      {"interp_0_0", interp(0, 0)},
      {"interp_0_1", interp(0, 1)},
      {"interp_1_0", interp(1, 0)},
      {"interp_1_1", interp(1, 1)},
      {"interp_2_0", interp(2, 0)},
      {"interp_2_1", interp(2, 1)},
      {"interp_3_1", interp(3, 1)},
      {"interp_4_0", interp(4, 0)},
      {"interp_3_0", interp(3, 0)},
      {"interp_7_1", interp(7, 1)},
      {"concat_one_scaled",
       concat({x4("c0"), x4("c1", 2, DTYPE_INT8, 3, 1), x4("c2")}, x4("o", 6))},
      {"concat_identity", concat({x4("c0"), x4("c1"), x4("c2")}, x4("o", 6))},
      {"concat_power_of_two", concat({x4("c0"), x4("c1", 2, DTYPE_INT8, 4, 2)}, x4("o", 4))},
      {"concat_other_type",
       concat({x4("c0", 2, DTYPE_UINT8), x4("c1", 2, DTYPE_INT8, 4, 2)}, x4("o", 4))},
      {"split_one_output",
       [](void* h) {
         // The RELU goes in first so that x is the output of a layer already in the graph when the
         // split reads it. s0 is INT8 here, but the expected chain has -1 as its type.
         Rec r = x4("r", 4), x = x4("x", 4), s0 = x4("s0", 4);
         add_relu_layer_unified(h, 0.0f, -1.0f, r.info(), x.info());
         DataInfo outs[1] = {s0.info()};
         // The one piece takes all 4 channels of x, so nothing is cut and the expected layer is a
         // RESHAPE.
         int sizes[1] = {4};
         add_split_layer_unified(h, x.info(), outs, 1, 4, 1, sizes, 1);
       }},
      {"shape_fetch",
       [](void* h) {
         // The expected chain first makes s@shaperef with 4 entries, one for each dimension of x,
         // then slices it down to the 2 entries of s.
         Rec x = x4("x", 4), s{"s", {2}, DTYPE_INT32, {}};
         QyShapeFetchParam p{1, 3, 1};
         add_shape_fetch_layer_unified(h, &p, x.info(), s.info());
       }},
  };
  return table;
}

class UnifiedChains : public qytest::UnifiedChainTest {
 protected:
  // The base set-up runs before the script is loaded, and both must finish before the test body,
  // which reads cases.txt and the .chain files from dir_.
  void SetUp() override {
    QY_REQUIRE_NUMPY();
    qytest::BuilderTest::SetUp();
    load_transcription(kChainOracle);
  }
};

// Walks the names the script wrote, builds each case and compares the whole chain text. Names are
// unique in the script, so finding each one in builds() and then matching the totals proves the
// two sides hold the same set of cases.
TEST_F(UnifiedChains, EveryCaseAddsTheTranscribedChain) {
  // If this file can't be opened the loop runs zero times, and the count check at the end turns
  // that into a failure rather than an empty pass.
  std::ifstream cases(dir_ + "/cases.txt");
  std::string name;
  size_t n = 0;
  while (std::getline(cases, name)) {
    SCOPED_TRACE(name);
    ++n;
    const auto it = builds().find(name);
    // Has to be an ASSERT: going on with an unknown name would dereference end() below.
    ASSERT_NE(it, builds().end());
    // The child process keeps the added layers out of this process's graph. Run here directly,
    // each case would also print the layers of the cases before it, and tensor names such as a and
    // o would meet. Only the returned text comes back.
    const std::string got = in_child(name, [&] {
      it->second(handle_);
      return chain_text(graph_->get_basic_graph());
    });
    // An EXPECT, so one differing chain doesn't stop the remaining cases; the trace above names
    // the case that failed.
    EXPECT_EQ(got, read_text(dir_ + "/" + name + ".chain"));
  }
  // Catches an entry in builds() that the script has no case for, which the loop alone would never
  // visit.
  EXPECT_EQ(n, builds().size());
}

}  // namespace unified_chains_test
