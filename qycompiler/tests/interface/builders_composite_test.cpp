// Composite by-name builders: generated names, the chains the composites
// record and the einsum lowerings. Recorded chains are run by the shared numpy
// graph interpreter and compared with independent formulas and torch.einsum.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "builders_fixture.h"
#include "graph_interpreter.h"
#include "qycompiler_if_lite.h"

namespace {

using namespace qycompiler;
using qytest::data_of;
using qytest::names_of;
using qytest::shape_of;
using ints = std::vector<int>;
using strings = std::vector<std::string>;

// Tests take next_layer_id() before a composite call and pass it to layers_from() afterwards, so
// the layers of earlier calls on the same graph stay out of the chain under test.
class CompositeBuilders : public qytest::BuilderTest {
 protected:
  // Ids of the layers added since `first`, in the order they were added.
  std::vector<GraphNode*> layers_from(int first) const {
    std::vector<GraphNode*> out;
    for (const auto& kv : graph_->get_basic_graph()->get_layers()) {
      if (kv.first >= first) out.push_back(kv.second);
    }
    return out;
  }
  int next_layer_id() const {
    const auto& layers = graph_->get_basic_graph()->get_layers();
    // An empty graph is answered first because rbegin() of an empty container must not be
    // dereferenced; with highest id 6 the result is 7.
    return layers.empty() ? 0 : layers.rbegin()->first + 1;
  }
};

std::string q(const std::string& s) { return "'" + s + "'"; }

// Gives a Python list with a trailing separator, such as [2, 3, ] for two extents and [] for none;
// Python accepts both.
std::string ints_of(const int32_t* v, int n) {
  std::string s = "[";
  for (int i = 0; i < n; ++i) s += std::to_string(v[i]) + ", ";
  return s + "]";
}

// env maps tensor names to arrays. A script puts the input arrays there before the interpreted
// layers and reads the result from it by the output's name.
const std::string kInterpreterPrelude = std::string(qytest::interpreter_prelude()) + "env = {}\n";

// ---- generated names

TEST_F(CompositeBuilders, NamesCountPerProcessAndPerGenerator) {
  // A fresh process: the process-wide count starts at 0.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Expectations of the test framework that fail inside a death test's child do not reach the
  // parent, so mismatches are counted in bad and handed back as the exit status, with the details
  // on stderr.
  auto child = [&] {
    int bad = 0;
    auto expect = [&](const std::string& got, const char* want) {
      if (got != want) {
        fprintf(stderr, "got %s want %s\n", got.c_str(), want);
        ++bad;
      }
    };
    {
      NameGenerator b("b");
      if (b.lastName() != nullptr) ++bad;
      // A name is the base, $gen$, the process-wide count with the caller's key behind it, then _
      // and the generator's own count. Both counts are 0 here and 1 in the next name; c then gets
      // 2_0, since its own count starts afresh.
      expect(b.genName(), "b$gen$0_0");
      expect(b.genName(""), "b$gen$1_1");
      NameGenerator c("c");
      expect(c.genName(), "c$gen$2_0");
      // An empty list is still a non-null pointer and uses up no number: the next name below
      // carries 3, directly after c's 2.
      char** none = c.genNameList(0, "p");
      if (none == nullptr) ++bad;
      // base() replaces the base and keeps the own count, so the two names end in _1 and _2 after
      // c's earlier _0.
      char** two = c.base("z").genNameList(2, "@split");
      expect(two[0], "z$gen$3@split_1");
      expect(two[1], "z$gen$4@split_2");
      expect(c.lastName(), "z$gen$4@split_2");
      expect(b.base("q").genName("@x"), "q$gen$5@x_2");
      try {
        // A negative length has to throw before a number is taken: d's first name further down
        // still gets 6, the value after b's 5.
        c.genNameList(-1, "");
        ++bad;
      } catch (const std::bad_array_new_length&) {
      }
    }
    // The count keeps going after the generators are gone.
    NameGenerator d("d");
    expect(d.genName(), "d$gen$6_0");
    exit(bad);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

// ---- Mish and box decoding, run by the interpreter

TEST_F(CompositeBuilders, MishOnBothSidesOfItsThreshold) {
  const int first = next_layer_id();
  qy_add_mish_activation(handle_, "mx", "my");
  const std::vector<GraphNode*> chain = layers_from(first);
  ASSERT_EQ(chain.size(), 11u);
  EXPECT_EQ(names_of(chain.back()->get_output_tensors()), (strings{"my"}));
  EXPECT_EQ(chain[0]->get_output_tensors()[0]->get_name().rfind("mx$gen$", 0), 0u);
  // The skip comes after the checks on the chain, so a machine without torch still tests the layer
  // count and the names.
  if (!qytest::python_has_module("torch")) GTEST_SKIP() << "torch not available for the oracle";
  // Above 8 the chain is expected to go on as a straight line of slope 1 from mish(8), so x = 30
  // gives mish(8) + 22. The samples are rounded to float32 and then widened, which gives the chain
  // and the oracle identical inputs; both formulas agree at x = 8 itself.
  const std::string script = kInterpreterPrelude + R"(
import torch
x = np.concatenate([np.linspace(-12, 12, 241), [7.99, 8.0, 8.01, 9.5, 30.0]]).astype(np.float32)
env['mx'] = x.astype(np.float64)
)" + qytest::interpret_layers(chain) + R"(
y = env['my']
t = torch.from_numpy(x.astype(np.float64))
below = torch.nn.functional.mish(t).numpy()
above = 8.0 * np.tanh(np.log1p(np.exp(8.0))) + (x.astype(np.float64) - 8.0)
want = np.where(x <= 8, below, above)
err = np.max(np.abs(y - want))
if not err < 1e-9:
    print('mish error', err)
    sys.exit(1)
)";
  EXPECT_EQ(qytest::run_python(dir_, script), 0) << script;
}

TEST_F(CompositeBuilders, BoxDecodingForBothAnchorFormsWithAndWithoutClip) {
  const float weights[4] = {0.1f, 0.2f, 0.5f, 0.25f};
  struct Case {
    int center;
    float clip;
    size_t layers;  // splits, 6 anchor layers for corners, 9 or 10 per coordinate, concat
  };
  // Centre form without a clip: 2 splits, 9 layers for each of 2 coordinates and a concat, 21 in
  // all. A clip adds one layer per coordinate (23), the corner form adds 6 (27 and 29). A NaN clip
  // counts like the negative one.
  const std::vector<Case> cases = {{1, -1.0f, 2 + 18 + 1},
                                   {1, 0.3f, 2 + 20 + 1},
                                   {0, -1.0f, 2 + 6 + 18 + 1},
                                   {0, 0.3f, 2 + 6 + 20 + 1},
                                   {1, NAN, 2 + 18 + 1}};
  std::string body;
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(i);
    const std::string d = "d" + std::to_string(i), a = "a" + std::to_string(i),
                      o = "o" + std::to_string(i);
    const int first = next_layer_id();
    qy_add_box_decode_layer(handle_, d.c_str(), a.c_str(), o.c_str(), weights, c.clip, c.center);
    const std::vector<GraphNode*> chain = layers_from(first);
    ASSERT_EQ(chain.size(), c.layers);
    EXPECT_EQ(chain.back()->get_type(), QYNET_CONCAT);
    EXPECT_EQ(names_of(chain.back()->get_output_tensors()), (strings{o}));
    int mins = 0;
    for (const GraphNode* l : chain) {
      mins += l->is(QYNET_CONST_BINARY) &&
              l->get_param().layer_param_u.const_binary_param.binary_op == 10000;
    }
    EXPECT_EQ(mins, c.clip >= 0 ? 2 : 0);
    char clip[32];
    // NaN would print as nan, which the script does not define as a name, so it gets -1 and its
    // decode() leaves the minimum out. Nine significant digits are enough to tell one float from
    // another: 0.3f prints as 0.300000012.
    snprintf(clip, sizeof(clip), "%.9g", std::isnan(c.clip) ? -1.0f : c.clip);
    body += "D = rng.normal(0, 2, (2, 3, 4)); A = rng.uniform(0, 10, (2, 3, 4))\n";
    // The last two entries exceed the first two by 1 to 5. Read as corners this gives positive
    // sizes, and read as a size they are positive themselves, so one generator serves both anchor
    // forms.
    body += "A[..., 2:] = A[..., :2] + rng.uniform(1, 5, (2, 3, 2))\n";
    body += "env['" + d + "'] = D; env['" + a + "'] = A\n";
    body += qytest::interpret_layers(chain);
    body += "want = decode(D, A, " + std::to_string(c.center) + ", " + clip + ")\n";
    body += "err = np.max(np.abs(env['" + o + "'] - want))\n";
    body += "if not err < 1e-9:\n    print('case " + std::to_string(i) + "', err)\n    bad += 1\n";
  }
  if (!qytest::python_has_numpy()) GTEST_SKIP() << "numpy not available for the oracle";
  // The independent formula: a corner anchor from 2 to 6 has size 4 and centre 4, and zero deltas
  // give half = 2 and the box 2 to 6 again. The clip limits the scaled size delta before the
  // exponential.
  const std::string script = kInterpreterPrelude + R"(
rng = np.random.default_rng(7)
bad = 0
w = np.array([0.1, 0.2, 0.5, 0.25], np.float32).astype(np.float64)
def decode(D, A, center, clip):
    if center:
        c, s = A[..., :2], A[..., 2:]
    else:
        s = A[..., 2:] - A[..., :2]
        c = A[..., :2] + s / 2
    centre = D[..., :2] * w[:2] * s + c
    ds = D[..., 2:] * w[2:]
    if clip >= 0:
        ds = np.minimum(ds, clip)
    half = np.exp(ds) * s / 2
    return np.concatenate([centre - half, centre + half], axis=-1)
)" + body + "sys.exit(bad)\n";
  EXPECT_EQ(qytest::run_python(dir_, script), 0) << script;
}

// ---- batch select and fill constant: the recorded chains

TEST_F(CompositeBuilders, BatchSelectChainAndCounter) {
  // The threadsafe style starts the test binary anew for the child, so the process-wide name
  // counts have not been moved by tests that ran earlier in the parent.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // In a fresh process the generated names are known exactly.
  auto child = [&] {
    qy_add_batch_select_layer(handle_, "cond", "p", "q", "sel");
    qy_add_batch_select_layer(handle_, "cond", "p", "q", "sel2");
    auto g = [](int k) {
      return "batch_select0$gen$" + std::to_string(k) + "_" + std::to_string(k);
    };
    // The condition is flattened to [N], expanded to [N, 1] and tiled by [1, M] to match p and q,
    // which are reshaped to [N, M]. After the select the result takes p's own shape, read by the
    // step g(13).
    const struct {
      std::string out;
      layer_type type;
      strings ins;
    } chain[] = {
        {g(2), QYNET_SHAPE_ASSIGN, {"cond", g(1)}},
        {g(3), QYNET_EXPAND_DIM, {g(2)}},
        {g(4), QYNET_SHAPE_REF, {g(2)}},
        {g(5), QYNET_SHAPE_PACK, {g(4), g(1)}},
        {g(6), QYNET_SHAPE_ASSIGN, {"p", g(5)}},
        {g(7), QYNET_SHAPE_ASSIGN, {"q", g(5)}},
        {g(8), QYNET_SHAPE_REF, {g(6)}},
        {g(10), QYNET_SHAPE_PACK, {g(0), g(9)}},
        {g(11), QYNET_TILE, {g(3), g(10)}},
        {g(12), QYNET_SELECT, {g(11), g(6), g(7)}},
        {g(13), QYNET_SHAPE_REF, {"p"}},
        {"sel", QYNET_SHAPE_ASSIGN, {g(12), g(13)}},
    };
    int bad = 0;
    for (const auto& c : chain) {
      GraphNode* l = producer(c.out);
      if (l == nullptr || l->get_type() != c.type || names_of(l->get_input_tensors()) != c.ins) {
        fprintf(stderr, "step writing %s differs\n", c.out.c_str());
        ++bad;
      }
    }
    // The slice of [N, M] keeps M; the constants hold 1 and -1.
    GraphNode* slice = producer(g(9));
    if (slice == nullptr || names_of(slice->get_input_tensors())[0] != g(8)) {
      fprintf(stderr, "shape slice differs\n");
      ++bad;
    }
    if (data_of<int32_t>(tensor(g(0) + "_in")) != std::vector<int32_t>{1} ||
        data_of<int32_t>(tensor(g(1) + "_in")) != std::vector<int32_t>{-1}) {
      fprintf(stderr, "constants differ\n");
      ++bad;
    }
    // The second call counts on: base batch_select1, process count 14 on.
    GraphNode* second = producer("sel2");
    // The first call used 14 numbers, 0 to 13. The name 12 steps into the second call is therefore
    // 26 for the process and 12 for its own generator.
    if (second == nullptr ||
        names_of(second->get_input_tensors())[0] != "batch_select1$gen$26_12") {
      fprintf(stderr, "second call: %s\n",
              second ? names_of(second->get_input_tensors())[0].c_str() : "none");
      ++bad;
    }
    exit(bad);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

TEST_F(CompositeBuilders, FillConstantBatchSizeLike) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto child = [&] {
    const int32_t shape[4] = {7, 8, 9, 10};
    const float value = 2.5f;
    int bad = 0;
    // o = 2 of 4: [S0, S1], the extent, [S3].
    qy_add_fill_constant_batch_size_like_layer(handle_, "in", "f0", shape, 4, &value, DTYPE_FP32, 1,
                                               2);
    // call picks the composite's base, global is the process-wide count and k the count within the
    // call. The first call makes 7 names, so the second starts at global 7 and k 0.
    auto g = [](int call, int global, int k) {
      return "fill_constant_batch_size_like_" + std::to_string(call) + "$gen$" +
             std::to_string(global) + "_" + std::to_string(k);
    };
    GraphNode* fill = producer("f0");
    if (fill == nullptr || fill->get_type() != QYNET_CONSTANT_FILL ||
        names_of(fill->get_input_tensors()) != strings{g(0, 6, 6)})
      ++bad;
    GraphNode* concat = producer(g(0, 6, 6));
    // The slice (3) is made before the leading (4) and trailing (5) constants, yet the concat has
    // to list them in shape order: 4, 3, 5.
    if (concat == nullptr ||
        names_of(concat->get_input_tensors()) != strings{g(0, 4, 4), g(0, 3, 3), g(0, 5, 5)})
      ++bad;
    if (data_of<int32_t>(tensor(g(0, 4, 4) + "_in")) != std::vector<int32_t>{7, 8}) ++bad;
    if (data_of<int32_t>(tensor(g(0, 5, 5) + "_in")) != std::vector<int32_t>{10}) ++bad;
    if (data_of<int32_t>(tensor(g(0, 0, 0) + "_in")) != std::vector<int32_t>{1}) ++bad;
    GraphNode* slice = producer(g(0, 3, 3));
    if (slice == nullptr ||
        names_of(slice->get_input_tensors()) != strings{g(0, 2, 2), g(0, 0, 0), g(0, 1, 1)})
      ++bad;
    GraphNode* ref = producer(g(0, 2, 2));
    if (ref == nullptr || ref->get_type() != QYNET_SHAPE_REF ||
        names_of(ref->get_input_tensors()) != strings{"in"})
      ++bad;
    // L = 1, o = 0: only the sliced extent is concatenated.
    qy_add_fill_constant_batch_size_like_layer(handle_, "in", "f1", shape, 1, &value, DTYPE_FP32, 0,
                                               0);
    // Without leading or trailing extents the two constants are not made, so the concat follows
    // the slice at once: 7 + 3 = 10 for the slice, 11 for the concat.
    GraphNode* c1 = producer(g(1, 11, 4));
    if (c1 == nullptr || names_of(c1->get_input_tensors()) != strings{g(1, 10, 3)}) ++bad;
    exit(bad);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
  check_fatal_cases({{"output index not below the shape length",
                      [](void* h) {
                        const int32_t shape[2] = {1, 2};
                        const float v = 0;
                        qy_add_fill_constant_batch_size_like_layer(h, "in", "f", shape, 2, &v,
                                                                   DTYPE_FP32, 0, 2);
                      },
                      "out_batch_dim < base_dims.*ASSERT info: out_batch_dim should be less "
                      "then base_dims"}});
}

// ---- einsum

TEST_F(CompositeBuilders, EquationsAreNormalisedByFirstAppearance) {
  // Letters are renamed a, b, c in the order they are met, with upper and lower case kept apart:
  // in Aa,aA->A the A becomes a and the a becomes b. Spaces go, dots and punctuation stay.
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"bhqd, bhkd -> bhqk", "abcd,abed->abce"},
      {"...ij->...ji", "...ab->...ba"},
      {"Aa,aA->A", "ab,ba->a"},
      {"zyx", "abc"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_equation(c.in), c.want) << c.in;
}

TEST_F(CompositeBuilders, EinsumLoweringsMatchTorch) {
  const struct {
    const char* equation;  // other letters than the table's, some with spaces
    std::vector<ints> shapes;
    size_t layers;
  } cases[] = {
      {"... i j -> ... j i", {{2, 3, 4, 5}}, 1},
      {"nxyz, nwyz -> nyxw", {{2, 3, 4, 5}, {2, 6, 4, 5}}, 5},
      {"pqrs,psqt->prqt", {{2, 3, 4, 5}, {2, 5, 3, 6}}, 6},
      {"BHQD,BKQD->BHK", {{2, 3, 4, 5}, {2, 6, 4, 5}}, 4},
      {"bij,bik->bjk", {{2, 3, 4}, {2, 3, 5}}, 2},
      {"bij, bkj -> bki", {{2, 3, 4}, {2, 5, 4}}, 2},
      {"xyz,zw->xyw", {{2, 3, 4}, {4, 5}}, 4},
      {"mnopq,nqr->mopr", {{2, 3, 4, 5, 6}, {3, 6, 7}}, 6},
      {"bij,bkj->bik", {{2, 3, 4}, {2, 5, 4}}, 2},
      {"bij,bjk->bik", {{2, 3, 4}, {2, 4, 5}}, 1},
  };
  std::string body;
  std::string first_intermediates;
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.equation);
    const std::string x = "x" + std::to_string(i), y = "y" + std::to_string(i),
                      out = "z" + std::to_string(i);
    const char* names[2] = {x.c_str(), y.c_str()};
    int dims[2] = {static_cast<int>(c.shapes[0].size()),
                   c.shapes.size() > 1 ? static_cast<int>(c.shapes[1].size()) : 0};
    const int first = next_layer_id();
    qy_add_einsum_layer(handle_, names, dims, static_cast<int>(c.shapes.size()), out.c_str(),
                        c.equation);
    const std::vector<GraphNode*> chain = layers_from(first);
    ASSERT_EQ(chain.size(), c.layers);
    EXPECT_EQ(names_of(chain.back()->get_output_tensors()), (strings{out}));
    // The last layer writes the caller's name, so the loop ends before it. The own count equals
    // the position, meaning each intermediate layer takes exactly one generated name.
    for (size_t k = 0; k + 1 < chain.size(); ++k) {
      EXPECT_EQ(chain[k]->get_output_tensors()[0]->get_name().rfind("einsum$gen$", 0), 0u);
      EXPECT_EQ(chain[k]->get_output_tensors()[0]->get_name().substr(
                    chain[k]->get_output_tensors()[0]->get_name().rfind('_')),
                "_" + std::to_string(k));
    }
    for (size_t k = 0; k < c.shapes.size(); ++k) {
      body += "env[" + q(k == 0 ? x : y) + "] = rng.normal(size=" +
              ints_of(c.shapes[k].data(), static_cast<int>(c.shapes[k].size())) + ")\n";
    }
    body += qytest::interpret_layers(chain);
    // The oracle receives the equation as the caller wrote it, spaces and capitals included, so a
    // wrong renaming would show up as a wrong result.
    body += "want = torch.einsum(" + q(c.equation) + ", *[torch.from_numpy(env[n]) for n in " +
            (c.shapes.size() > 1 ? "[" + q(x) + ", " + q(y) + "]" : "[" + q(x) + "]") +
            "]).numpy()\n";
    body += "got = env[" + q(out) + "]\n";
    // Shapes are compared first because allclose broadcasts, and a result of a different but
    // compatible shape could pass.
    body +=
        "if got.shape != want.shape or not np.allclose(got, want, atol=1e-9):\n"
        "    print(" +
        q(c.equation) + ", got.shape, want.shape)\n    bad += 1\n";
  }
  // The ...ij->...ji transpose of a 4-dimension input swaps the last two.
  const transpose_layer_param& t = producer("z0")->get_param().layer_param_u.transpose_param;
  EXPECT_EQ(ints(t.order, t.order + 4), (ints{0, 1, 3, 2}));
  // Two calls differ in their intermediate names: the process count goes on.
  EXPECT_NE(names_of(producer("z1")->get_input_tensors()),
            names_of(producer("z2")->get_input_tensors()));
  if (!qytest::python_has_module("torch")) GTEST_SKIP() << "torch not available for the oracle";
  const std::string script = kInterpreterPrelude +
                             "import torch\nrng = np.random.default_rng(3)\nbad = 0\n" + body +
                             "sys.exit(bad)\n";
  EXPECT_EQ(qytest::run_python(dir_, script), 0) << script;
}

TEST_F(CompositeBuilders, EinsumFatalChecks) {
  const char* two[2] = {"a", "b"};
  // Builds one fatal case. The returned callable copies the ranks and the name array, as it runs
  // after this lambda has returned.
  auto einsum = [two](int d0, int d1, int n, const char* eq) {
    return [=](void* h) {
      const int dims[2] = {d0, d1};
      qy_add_einsum_layer(h, two, dims, n, "out", eq);
    };
  };
  // The messages show the normalised equation, so ij,jk->ik is reported as ab,bc->ac. An operand
  // is printed as its text and value: the literal 2 appears as 2=2. Brackets are escaped because
  // the patterns are regular expressions.
  check_fatal_cases({
      {"unknown equation", einsum(2, 2, 2, "ij,jk->ik"), "ASSERT info: equation=ab,bc->ac"},
      {"transpose of two inputs", einsum(4, 4, 2, "...ij->...ji"),
       "input_num==1.*ASSERT info: none\\."},
      {"transpose of one dimension", einsum(1, 0, 1, "...ij->...ji"),
       "\\(input_dims\\[0\\]\\) >= \\(2\\).*ASSERT info: input_dims\\[0\\]=1 vs 2=2"},
      {"one input for two", einsum(4, 4, 1, "bhqd,bkqd->bqhk"),
       "\\(input_num\\) == \\(2\\).*ASSERT info: input_num=1 vs 2=2"},
      {"3-dimension first input of a 4-dimension lowering", einsum(3, 4, 2, "bhqd,bkqd->bqhk"),
       "\\(input_dims\\[0\\]\\) == \\(4\\).*ASSERT info: input_dims\\[0\\]=3 vs 4=4"},
      {"second input", einsum(4, 3, 2, "bhqd,bkqd->bhk"),
       "\\(input_dims\\[1\\]\\) == \\(4\\).*ASSERT info: input_dims\\[1\\]=3 vs 4=4"},
      {"matrix operand of rank 3", einsum(3, 3, 2, "xyz,zw->xyw"),
       "\\(input_dims\\[1\\]\\) == \\(2\\).*ASSERT info: input_dims\\[1\\]=3 vs 2=2"},
      {"5-dimension lowering", einsum(4, 3, 2, "mnopq,nqr->mopr"),
       "\\(input_dims\\[0\\]\\) == \\(5\\).*ASSERT info: input_dims\\[0\\]=4 vs 5=5"},
      {"batched product of rank 2", einsum(2, 3, 2, "bij,bjk->bik"),
       "\\(input_dims\\[0\\]\\) == \\(3\\).*ASSERT info: input_dims\\[0\\]=2 vs 3=3"},
  });
}

}  // namespace
