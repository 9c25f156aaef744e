// Back-slicing of a layer group: even cuts of the outputs, windows derived
// through convolution, pooling, deconvolution and strided slices, and the
// rules that resolve or refuse slice conflicts.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "group_slicing_fixture.h"
#include "optimizer/layer_group/qycompiler_net_strip.h"
#include "qycompiler_log.h"
#include "test_util.h"

namespace qytest {
namespace {

// Helpers shared by the slicing tests: they build section counts, read back the height window that
// slicing stored in a tensor, and collect the log that tells why counts were refused.
class BackSlicing : public GroupSlicingTest {
 public:
  // The height window as {first row, number of rows}. The first row can be negative when the
  // window starts in the padding, and a row count of -1 means that no slice has been stored.
  std::vector<int> hslice(const std::string& n) {
    const tensor_param& p = E(n)->get_param();
    return {p.h_idx, p.h_slice};
  }
  // Sets only the height and width counts; the others keep the defaults of shape_secs, so a test
  // that also cuts n sets nsecs itself.
  shape_secs hsecs(int h, int w = 1) {
    shape_secs s;
    s.hsecs = h;
    s.wsecs = w;
    return s;
  }
  // Runs `fn` with level-4 logging and returns what it logged.
  template <typename F>
  std::string logged(F fn) {
    // The refusal messages are looked for at this verbosity. gtest allows one stderr capture at a
    // time, so calls of logged() must not be nested. Afterwards the level goes to 0, whatever it
    // was before.
    qylog::set_v(4);
    ::testing::internal::CaptureStderr();
    fn();
    const std::string log = ::testing::internal::GetCapturedStderr();
    qylog::set_v(0);
    return log;
  }
};

// The same fixture on another chip, for the window limit that depends on it.
class BackSlicingQY7104 : public BackSlicing {
 public:
  const char* chip() const override { return "QY7104"; }
};

// ---------------------------------------------------------------- even cuts

TEST_F(BackSlicing, SectionCutsEqualNumpyArraySplit) {
  QY_REQUIRE_NUMPY();
  // Pairs of height and section count. They cover uneven cuts (10 in 3 gives 4, 3, 3), one row per
  // section (7 in 7) and several larger sections in front (100 in 6 gives four of 17, then two of
  // 16).
  const std::vector<std::pair<int, int>> cases = {{10, 3}, {7, 7}, {100, 6}, {5, 2}, {13, 4}};
  const std::string dir = make_temp_dir();
  std::string script = "import numpy as np\nwith open('cuts.txt', 'w') as f:\n";
  for (const auto& c : cases) {
    // Writes one line per case with a "start size" pair for each section. The C++ loop below takes
    // the lines in the same order, so both must walk `cases` alike.
    script += "    f.write(' '.join('%d %d' % (a[0], len(a)) for a in np.array_split(np.arange(" +
              std::to_string(c.first) + "), " + std::to_string(c.second) + ")) + '\\n')\n";
  }
  ASSERT_EQ(run_python(dir, script), 0);
  std::ifstream f(dir + "/cuts.txt");
  for (const auto& c : cases) {
    // A fresh fixture for each case, because the names x, y and z are used again with another
    // height.
    TearDown();
    SetUp();
    std::string line;
    ASSERT_TRUE(std::getline(f, line));
    std::istringstream row(line);
    // Two layers, since a group of one layer is not sliced at all. Both work element by element,
    // so the window of z must reach y and x unchanged.
    GraphNode* a =
        layer(layer_param(QYNET_ACTIVE), {{"x", {1, 2, c.first, 3}}}, {{"y", {1, 2, c.first, 3}}});
    GraphNode* b = layer(layer_param(QYNET_ACTIVE), {{"y"}}, {{"z", {1, 2, c.first, 3}}});
    const LgInfo grp = group_of({a, b});
    int first_size = 0;
    for (int j = 0; j < c.second; ++j) {
      int start = 0, size = 0;
      row >> start >> size;
      if (j == 0) first_size = size;
      // Of the four section indices the third is the height section; the other axes stay at
      // section 0.
      ASSERT_EQ(stripe_mine_gen_idx_slice(g, grp, hsecs(c.second), 0, 0, j, 0), 0);
      for (const char* n : {"x", "y", "z"})
        EXPECT_EQ(hslice(n), (std::vector<int>{start, size}))
            << c.first << "/" << c.second << " " << j << " " << n;
    }
    // The size form derives one window for the largest section and stores index 0. array_split
    // puts the larger parts first, so section 0 has that size.
    ASSERT_EQ(stripe_mine_max_slice(g, grp, hsecs(c.second)), 0);
    EXPECT_EQ(hslice("x"), (std::vector<int>{0, first_size}));
  }
}

// ---------------------------------------------------------------- receptive fields

struct ChainLayer {
  char kind;  // 'c' conv, 'p' pool, 'd' deconv, 's' strided slice
  // For a strided slice, `pad` holds the begin and `k` is not used. `dil` reaches only the
  // convolution: the pool and deconvolution builders are called without it, so their entries must
  // keep it at 1 or the script would compute another layer.
  int k, s, pad, dil;
};

// The output height of one layer. It must agree with fwd() in the Python script, otherwise the two
// sides would cut different heights. The first chain goes 20, 20, 10, 5; a deconvolution with
// kernel 3, stride 2 and padding 1 turns 12 into 11 * 2 - 2 + 3 = 23.
int out_extent(const ChainLayer& l, int in) {
  // The rows a dilated kernel spans: kernel 3 with dilation 2 covers 5.
  const int ek = (l.k - 1) * l.dil + 1;
  switch (l.kind) {
    case 'c':
    case 'p':
      return (in + 2 * l.pad - ek) / l.s + 1;
    case 'd':
      return (in - 1) * l.s - 2 * l.pad + ek;
    default:  // begin l.pad, stride l.s
      return (in - l.pad + l.s - 1) / l.s;
  }
}

// A run of layers, each reading the output of the one before, starting from `in_h` rows.
struct Chain {
  const char* what;
  int in_h;
  std::vector<ChainLayer> layers;
};

// Each chain mixes kinds, so that a window derived for one layer becomes the output window of a
// different kind of layer. In the last chain the heights are 18, 18, 36, 18.
const Chain kChains[] = {
    {"conv, pool, strided conv", 20, {{'c', 3, 1, 1, 1}, {'p', 2, 2, 0, 1}, {'c', 3, 2, 1, 1}}},
    {"deconv, conv", 12, {{'d', 3, 2, 1, 1}, {'c', 3, 1, 1, 1}}},
    {"strided slice, conv", 21, {{'s', 0, 2, 2, 1}, {'c', 3, 1, 0, 1}}},
    {"dilated conv, pool", 16, {{'c', 3, 1, 2, 2}, {'p', 3, 1, 1, 1}}},
    {"conv, deconv, pool", 18, {{'c', 5, 1, 2, 1}, {'d', 4, 2, 1, 1}, {'p', 3, 2, 1, 1}}},
};

// The windows are checked for containment and not for equality: a derived window may hold rows
// that no kernel position reads, but it must not lack one that is read.
TEST_F(BackSlicing, DerivedWindowsContainTheReceptiveFieldOfEverySection) {
  QY_REQUIRE_NUMPY();
  // Goes into the script's text as well as into the calls below, so both sides cut the last output
  // into the same number of sections.
  const int kSecs = 3;
  // Brute force: the rows each output row of a layer reads, walked back
  // from the rows of one output section.
  std::string script =
      "import numpy as np\n"
      "def back(l, rows, hin):\n"
      "    kind, k, s, pad, dil = l\n"
      "    if kind in 'cp':\n"
      "        need = {o * s - pad + t * dil for o in rows for t in range(k)}\n"
      "    elif kind == 'd':\n"
      "        need = {i for i in range(hin) for t in range(k) if i * s - pad + t * dil in rows}\n"
      "    else:\n"
      "        need = {pad + o * s for o in rows}\n"
      "    return {r for r in need if 0 <= r < hin}\n"
      "chains = [\n";
  // Writes the C++ table as a Python list, so the chains are defined in one place.
  for (const Chain& c : kChains) {
    script += "  (" + std::to_string(c.in_h) + ", [";
    for (const ChainLayer& l : c.layers) {
      script += "('" + std::string(1, l.kind) + "', " + std::to_string(l.k) + ", " +
                std::to_string(l.s) + ", " + std::to_string(l.pad) + ", " + std::to_string(l.dil) +
                "), ";
    }
    script += "]),\n";
  }
  // For each section the script walks from the last layer to the first and writes the lowest and
  // highest row needed at each layer's input. Rows in the padding are dropped by back(), since
  // they hold no data.
  script +=
      "]\n"
      "def fwd(l, h):\n"
      "    kind, k, s, pad, dil = l\n"
      "    ek = (k - 1) * dil + 1\n"
      "    if kind in 'cp': return (h + 2 * pad - ek) // s + 1\n"
      "    if kind == 'd': return (h - 1) * s - 2 * pad + ek\n"
      "    return (h - pad + s - 1) // s\n"
      "with open('fields.txt', 'w') as f:\n"
      "    for h0, layers in chains:\n"
      "        hs = [h0]\n"
      "        for l in layers: hs.append(fwd(l, hs[-1]))\n"
      "        for sec in np.array_split(np.arange(hs[-1]), " +
      std::to_string(kSecs) +
      "):\n"
      "            rows = set(int(r) for r in sec)\n"
      "            out = []\n"
      "            for i in range(len(layers) - 1, -1, -1):\n"
      "                rows = back(layers[i], rows, hs[i])\n"
      "                out.append('%d %d' % (min(rows), max(rows)))\n"
      "            f.write(' '.join(out) + '\\n')\n";
  const std::string dir = make_temp_dir();
  ASSERT_EQ(run_python(dir, script), 0);
  std::ifstream f(dir + "/fields.txt");
  for (const Chain& c : kChains) {
    TearDown();
    SetUp();
    std::vector<GraphNode*> layers;
    int h = c.in_h;
    // Tensor t<i> is the input of layer i, and t<i+1> its output; the shared names link the layers
    // into a chain.
    for (size_t i = 0; i < c.layers.size(); ++i) {
      const ChainLayer& l = c.layers[i];
      const int oh = out_extent(l, h);
      layer_param p = l.kind == 'c'   ? conv(l.k, l.s, l.pad, l.dil)
                      : l.kind == 'p' ? pool(l.k, l.s, l.pad)
                      : l.kind == 'd' ? deconv(l.k, l.s, l.pad)
                                      : strided(l.pad, l.s);
      const std::string in = "t" + std::to_string(i), out = "t" + std::to_string(i + 1);
      layers.push_back(layer(p, {{in, {1, 4, h, 5}}}, {{out, {1, 4, oh, 5}}}));
      h = oh;
    }
    const LgInfo grp = group_of(layers);
    for (int j = 0; j < kSecs; ++j) {
      std::string line;
      ASSERT_TRUE(std::getline(f, line)) << c.what;
      std::istringstream row(line);
      // An assertion that fails here would leave the remaining lines of the file unread, but it
      // also ends the test, so lines and sections cannot drift apart.
      ASSERT_EQ(stripe_mine_gen_idx_slice(g, grp, hsecs(kSecs), 0, 0, j, 0), 0)
          << c.what << " " << j;
      // Runs backwards because the script wrote the input of the last layer first.
      for (int i = static_cast<int>(c.layers.size()) - 1; i >= 0; --i) {
        int lo = 0, hi = 0;
        row >> lo >> hi;
        const std::vector<int> w = hslice("t" + std::to_string(i));
        // lo and hi are both inclusive, hence the -1 for the window's last row below. The window
        // may begin above row 0, in the padding, where the brute force lists nothing.
        EXPECT_LE(w[0], lo) << c.what << " section " << j << " tensor t" << i;
        EXPECT_GE(w[0] + w[1] - 1, hi) << c.what << " section " << j << " tensor t" << i;
      }
    }
    // The size form must accept the same counts as the index form.
    EXPECT_EQ(stripe_mine_max_slice(g, grp, hsecs(kSecs)), 0) << c.what;
  }
}

// conv 3x3 stride 1 pad 1 on height 10 in three sections: outputs [0, 4),
// [4, 7), [7, 10); inputs from row -1 (padding) six rows, then 3 and 6 five rows.
TEST_F(BackSlicing, HandDerivedRows) {
  GraphNode* c = layer(conv(3, 1, 1), {{"x", {1, 4, 10, 10}}, {"w", {4, 4, 3, 3}, QYNET_COEFF}},
                       {{"y", {1, 4, 10, 10}}});
  GraphNode* a = layer(layer_param(QYNET_ACTIVE), {{"y"}}, {{"z", {1, 4, 10, 10}}});
  const LgInfo grp = group_of({c, a});
  // A window starts one row above its output rows and ends one row below. Outputs 4 to 6 read rows
  // 3 to 7, which is 5 rows; outputs 7 to 9 read rows 6 to 10, where row 10 is the bottom padding.
  const std::vector<std::vector<int>> x_rows = {{-1, 6}, {3, 5}, {6, 5}};
  for (int j = 0; j < 3; ++j) {
    ASSERT_EQ(stripe_mine_gen_idx_slice(g, grp, hsecs(3), 0, 0, j, 0), 0);
    EXPECT_EQ(hslice("x"), x_rows[j]) << j;
    // The weight is never sliced.
    EXPECT_EQ(E("w")->get_param().h_slice, -1);
  }
  ASSERT_EQ(stripe_mine_max_slice(g, grp, hsecs(3)), 0);
  // The size form takes the largest output section, 4 rows, and needs (4 - 1) * 1 + 3 = 6 input
  // rows; it stores index 0 and not the -1 of the first section.
  EXPECT_EQ(hslice("x"), (std::vector<int>{0, 6}));
  EXPECT_EQ(hslice("z"), (std::vector<int>{0, 4}));
}

TEST_F(BackSlicing, StridedSliceNeedsBeginRowsUnlessMasked) {
  // The mask value 4 sets bit 2, the height axis of an n, c, h, w shape, and makes the slice
  // ignore its begin on that axis.
  for (int mask : {0, 4}) {
    TearDown();
    SetUp();
    GraphNode* s = layer(strided(2, 2, mask), {{"x", {1, 4, 18, 18}}}, {{"y", {1, 4, 8, 8}}});
    GraphNode* a = layer(layer_param(QYNET_ACTIVE), {{"y"}}, {{"z", {1, 4, 8, 8}}});
    ASSERT_EQ(stripe_mine_max_slice(g, group_of({s, a}), hsecs(2)), 0);
    // The 8 output rows in two sections give 4 each. With stride 2 they need 4 * 2 = 8 rows, plus
    // the 2 rows before the begin unless that is masked.
    EXPECT_EQ(E("x")->get_param().h_slice, mask == 0 ? 10 : 8);
  }
}

// A negative begin (counted from the end) gives a window of no rows at any
// cut: out_slice * stride stays below -begin, so such a slice is never cut
// in height and its local form never meets a negative begin on a cut axis.
TEST_F(BackSlicing, StridedSliceWithANegativeBeginIsNotCut) {
  // In the first case 5 output rows in two sections give at most 3, and 3 * 2 - 10 = -4 rows. The
  // others come to -2, -6 and -3, so each is refused.
  const struct {
    int begin, stride, in_h, out_h;
  } cases[] = {{-10, 2, 18, 5}, {-4, 1, 18, 4}, {-12, 3, 18, 4}, {-7, 1, 9, 7}};
  for (const auto& c : cases) {
    TearDown();
    SetUp();
    GraphNode* s = layer(strided(c.begin, c.stride), {{"x", {1, 4, c.in_h, c.in_h}}},
                         {{"y", {1, 4, c.out_h, c.out_h}}});
    GraphNode* a = layer(layer_param(QYNET_ACTIVE), {{"y"}}, {{"z", {1, 4, c.out_h, c.out_h}}});
    EXPECT_EQ(stripe_mine_max_slice(g, group_of({s, a}), hsecs(2)), 1) << c.begin;
    // The refusal must leave the input without a slice, not with the negative size.
    EXPECT_EQ(E("x")->get_param().h_slice, -1) << c.begin;
  }
}

// A coefficient of type QYNET_COEFF_NEURON takes part in slicing, unlike the plain weight in
// HandDerivedRows, whose slice stays -1. Its extent is 1 on the cut axes, so its slice stays at 1
// there while the output's height slice is 4.
TEST_F(BackSlicing, BroadcastCoefficientGetsOneElementSlices) {
  GraphNode* a = layer(layer_param(QYNET_ACTIVE), {{"x", {2, 64, 8, 8}}}, {{"y", {2, 64, 8, 8}}});
  GraphNode* b = layer(layer_param(QYNET_BROADCAST_BINARY),
                       {{"y"}, {"s", {1, 64, 1, 1}, QYNET_COEFF_NEURON}}, {{"z", {2, 64, 8, 8}}});
  shape_secs secs = hsecs(2);
  // Cuts n and h at once: y must come out with 1 of 2 batches and 4 of 8 rows.
  secs.nsecs = 2;
  ASSERT_EQ(stripe_mine_max_slice(g, group_of({a, b}), secs), 0);
  const tensor_param& p = E("s")->get_param();
  EXPECT_EQ(std::vector<int>({p.n_slice, p.d_slice, p.h_slice, p.w_slice}),
            std::vector<int>({1, 1, 1, 1}));
  EXPECT_EQ(E("y")->get_param().n_slice, 1);
  EXPECT_EQ(E("y")->get_param().h_slice, 4);
}

// Five rows cannot fill six sections. The call must return 1 with the group output z still
// unsliced, so that a caller trying other counts does not find half-written windows.
TEST_F(BackSlicing, TooManySectionsFailBeforeAnySliceIsWritten) {
  GraphNode* a = layer(layer_param(QYNET_ACTIVE), {{"x", {1, 4, 5, 5}}}, {{"y", {1, 4, 5, 5}}});
  GraphNode* b = layer(layer_param(QYNET_ACTIVE), {{"y"}}, {{"z", {1, 4, 5, 5}}});
  EXPECT_EQ(stripe_mine_max_slice(g, group_of({a, b}), hsecs(6)), 1);
  EXPECT_EQ(E("z")->get_param().h_slice, -1);
  EXPECT_EQ(E("x")->get_param().h_slice, -1);
  // A one-layer group is never sliced.
  EXPECT_EQ(stripe_mine_max_slice(g, group_of({a}), hsecs(6)), 0);
}

// A derived window of no rows refuses the counts (no -1 slice reaches sizing).
TEST_F(BackSlicing, NonPositiveDerivedSliceFails) {
  // Stride 0 with a masked begin makes the derived window 4 * 0 + 0 = 0 rows, although the outputs
  // themselves can be cut in two.
  GraphNode* s = layer(strided(0, 0, 4), {{"x", {1, 4, 8, 8}}}, {{"y", {1, 4, 8, 8}}});
  GraphNode* a = layer(layer_param(QYNET_ACTIVE), {{"y"}}, {{"z", {1, 4, 8, 8}}});
  const LgInfo grp = group_of({s, a});
  int r = 0;
  // The log is checked along with the result, because 1 is returned for other refusals too.
  std::string log = logged([&] { r = stripe_mine_max_slice(g, grp, hsecs(2)); });
  EXPECT_EQ(r, 1);
  EXPECT_NE(log.find("h_slice is smaller than than the minimum"), std::string::npos);
  EXPECT_EQ(E("x")->get_param().h_slice, -1);
  // The index form must refuse as well, here in the second section.
  log = logged([&] { r = stripe_mine_gen_idx_slice(g, grp, hsecs(2), 0, 0, 1, 0); });
  EXPECT_EQ(r, 1);
  EXPECT_NE(log.find("h_slice is smaller than than the minimum"), std::string::npos);
}

// ---------------------------------------------------------------- conflicts

// y feeds a 3x3 and a 5x5 convolution (6 and 8 rows for 4 output rows),
// whose results a final concat joins.
struct TwoConsumers {
  // Handles of the four layers; the tests need the ids of c3 and c5 to switch their back-slice
  // support on one by one.
  GraphNode *src, *c3, *c5, *cat;
};

// Builds the graph on the fixture `t`. The concat joins along axis 1, the channels, so a height or
// width window of c passes unchanged to a and b, and the conflict arises at y alone.
TwoConsumers two_consumers(BackSlicing* t) {
  TwoConsumers r;
  r.src = t->layer(layer_param(QYNET_ACTIVE), {{"x", {1, 4, 8, 8}}}, {{"y", {1, 4, 8, 8}}});
  r.c3 = t->layer(GroupSlicingTest::conv(3, 1, 1), {{"y"}, {"w3", {4, 4, 3, 3}, QYNET_COEFF}},
                  {{"a", {1, 4, 8, 8}}});
  r.c5 = t->layer(GroupSlicingTest::conv(5, 1, 2), {{"y"}, {"w5", {4, 4, 5, 5}, QYNET_COEFF}},
                  {{"b", {1, 4, 8, 8}}});
  layer_param cat(QYNET_CONCAT);
  cat.layer_param_u.concat_param.concat_axis = 1;
  r.cat = t->layer(cat, {{"a"}, {"b"}}, {{"c", {1, 8, 8, 8}}});
  return r;
}

TEST_F(BackSlicing, ConflictingWindowsUnderTheBackSliceRule) {
  // `result` is the return value, 0 for accepted counts. `y_hw` is compared only when `log` is
  // null; otherwise the log must contain `log` followed by the id of y.
  struct Case {
    const char* what;
    bool optimize, c3_supports;
    shape_secs secs;
    int result;
    std::vector<int> y_hw;  // h slice, w slice, h flag, w flag
    const char* log;
  };
  // Accepted cases take the larger window: 4 output rows need (4 - 1) + 5 = 8 for the 5x5
  // convolution against 6 for the 3x3, so y holds 8 and the flag of the conflicting axis is set. A
  // width conflict is resolved only while the height is not cut; with both cut it is refused.
  const Case cases[] = {
      {"both consumers support it", true, true, hsecs(2), 0, {8, 8, 1, 0}, nullptr},
      {"optimisation off",
       false,
       true,
       hsecs(2),
       1,
       {},
       "FAIL: data slice in h dimension is conflicted for tensor "},
      {"one consumer does not support it",
       true,
       false,
       hsecs(2),
       1,
       {},
       "FAIL: data slice in h dimension is conflicted for tensor "},
      {"width conflict without height sections", true, true, hsecs(1, 2), 0, {8, 8, 0, 1}, nullptr},
      {"width conflict with height sections",
       true,
       true,
       hsecs(2, 2),
       1,
       {},
       "FAIL: data slice in w dimension is conflicted for tensor "},
  };
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    TwoConsumers l = two_consumers(this);
    // Set after SetUp, on the graph of this case. The support set is keyed by layer id, so the
    // layers have to exist before it is filled.
    use_backslice_optimize = c.optimize;
    world().backslice_support.insert(l.c5->get_id());
    if (c.c3_supports) world().backslice_support.insert(l.c3->get_id());
    // Starts at a value that is neither the accepted nor the refused result.
    int r = -1;
    const std::string log = logged([&] {
      r = stripe_mine_max_slice(g, group_of({l.src, l.c3, l.c5, l.cat}), c.secs);
    });
    EXPECT_EQ(r, c.result) << c.what;
    if (c.log != nullptr) {
      // The id in the message proves that the conflict was found at y and not at another tensor.
      EXPECT_NE(log.find(std::string(c.log) + std::to_string(T("y"))), std::string::npos)
          << c.what << "\n"
          << log;
    } else {
      const tensor_param& p = E("y")->get_param();
      EXPECT_EQ(std::vector<int>({p.h_slice, p.w_slice, p.h_slice_diff, p.w_slice_diff}), c.y_hw)
          << c.what;
    }
  }
}

// y feeds one convolution and the final concat: the larger window is taken
// without the back-slice flag.
TEST_F(BackSlicing, FinalConcatInputTakesTheLargerWindow) {
  // With the optimisation off, the conflict at y cannot be resolved by the back-slice rule, so
  // accepting it shows that the concat at the end of the group has a rule of its own.
  use_backslice_optimize = false;
  GraphNode* src = layer(layer_param(QYNET_ACTIVE), {{"x", {1, 4, 8, 8}}}, {{"y", {1, 4, 8, 8}}});
  GraphNode* c3 =
      layer(conv(3, 1, 1), {{"y"}, {"w3", {4, 4, 3, 3}, QYNET_COEFF}}, {{"a", {1, 4, 8, 8}}});
  layer_param cat(QYNET_CONCAT);
  cat.layer_param_u.concat_param.concat_axis = 1;
  GraphNode* last = layer(cat, {{"y"}, {"a"}}, {{"c", {1, 8, 8, 8}}});
  ASSERT_EQ(stripe_mine_max_slice(g, group_of({src, c3, last}), hsecs(2)), 0);
  // The concat asks for 4 rows of y and the convolution for (4 - 1) + 3 = 6. The larger is taken,
  // and the difference flag stays 0.
  EXPECT_EQ(E("y")->get_param().h_slice, 6);
  EXPECT_EQ(E("y")->get_param().h_slice_diff, 0);
  // Index form: the concat asks rows [0, 4), the convolution [-1, 5): nested.
  ASSERT_EQ(stripe_mine_gen_idx_slice(g, group_of({src, c3, last}), hsecs(2), 0, 0, 0, 0), 0);
  EXPECT_EQ(hslice("y"), (std::vector<int>{-1, 6}));
}

// A 3x3 convolution dilated by 20 with padding 20 on 8 rows asks 44 input rows
// for 4 output rows: more than 32 beyond the input on the QY7104 only.
TEST_F(BackSlicingQY7104, ConvolutionWindowMoreThan32RowsTallerFails) {
  // The dilated kernel spans (3 - 1) * 20 + 1 = 41 rows, so 4 output rows need 3 + 41 = 44, which
  // is 36 more than the 8 rows of the input.
  GraphNode* c = layer(conv(3, 1, 20, 20), {{"x", {1, 4, 8, 8}}}, {{"y", {1, 4, 8, 8}}});
  GraphNode* a = layer(layer_param(QYNET_ACTIVE), {{"y"}}, {{"z", {1, 4, 8, 8}}});
  EXPECT_EQ(stripe_mine_max_slice(g, group_of({c, a}), hsecs(2)), 1);
  // Cutting only the width is refused on this chip too.
  EXPECT_EQ(stripe_mine_max_slice(g, group_of({c, a}), hsecs(1, 2)), 1);
}

// The same two layers and counts as in the test above, with the default chip of the fixture. The
// window is stored as 44 rows although the tensor has 8, so it is not clipped to the input.
TEST_F(BackSlicing, TallConvolutionWindowIsAcceptedOffTheQY7104) {
  GraphNode* c = layer(conv(3, 1, 20, 20), {{"x", {1, 4, 8, 8}}}, {{"y", {1, 4, 8, 8}}});
  GraphNode* a = layer(layer_param(QYNET_ACTIVE), {{"y"}}, {{"z", {1, 4, 8, 8}}});
  EXPECT_EQ(stripe_mine_max_slice(g, group_of({c, a}), hsecs(2)), 0);
  EXPECT_EQ(E("x")->get_param().h_slice, 44);
}

TEST_F(BackSlicing, WinogradConvolutionNeedsEvenSlices) {
  layer_param p = conv(3, 1, 1);
  p.layer_param_u.conv_param.use_winograd = 1;
  GraphNode* c = layer(p, {{"x", {1, 4, 8, 8}}}, {{"y", {1, 4, 8, 8}}});
  const LgInfo grp = group_of({c});
  // `check_idx` tells whether the start index must be even as well as the size; `ok` is the
  // expected answer.
  struct Case {
    shape_secs secs;
    int h_idx, h_slice, w_idx, w_slice;
    bool check_idx, ok;
  };
  // An odd size fails on an axis that is cut, and an odd index fails only when indices are
  // checked. The fifth case has an odd height slice but a single height section, so nothing is
  // demanded of it.
  const Case cases[] = {
      {hsecs(2), 0, 3, 0, 8, false, false},   {hsecs(2), 0, 4, 0, 8, false, true},
      {hsecs(2), 3, 4, 0, 8, true, false},    {hsecs(2), 3, 4, 0, 8, false, true},
      {hsecs(1), 0, 3, 0, 8, false, true},    {hsecs(1, 2), 0, 8, 0, 3, false, false},
      {hsecs(1, 2), 0, 8, 1, 4, true, false},
  };
  for (const Case& k : cases) {
    // The output slice is written by hand, so the check can be given sizes and indices that an
    // even cut of 8 would not produce. The arguments are index and size pairs for n, d, h and w.
    set_slice_info(E("y"), 0, 1, 0, 1, k.h_idx, k.h_slice, k.w_idx, k.w_slice);
    EXPECT_EQ(special_check_tensor_slice(g, grp, k.secs, k.check_idx), k.ok)
        << k.h_idx << " " << k.h_slice << " " << k.w_idx << " " << k.w_slice;
  }
  // The same convolution without Winograd takes an odd index and an odd size even with index
  // checking on, so the rule hangs on the flag and not on the kernel.
  p.layer_param_u.conv_param.use_winograd = 0;
  GraphNode* plain = layer(p, {{"y"}}, {{"z", {1, 4, 8, 8}}});
  set_slice_info(E("z"), 0, 1, 0, 1, 1, 3, 0, 8);
  EXPECT_TRUE(special_check_tensor_slice(g, group_of({plain}), hsecs(2), true));
}

// An interleave along h (axis 2) or w (axis 3) needs an even slice of that
// axis once it is split; the index and the other axes do not matter.
TEST_F(BackSlicing, InterleaveNeedsEvenSlicesAlongItsAxis) {
  struct Case {
    int axis;
    shape_secs secs;
    int h_idx, h_slice, w_idx, w_slice;
    bool check_idx, ok;
  };
  // Negative axes count from the end: with four dimensions -2 is h and -1 is w. Unlike the
  // Winograd rule, an odd index passes here even when indices are checked, as in the third case,
  // which starts at row 3 with 4 rows.
  const Case cases[] = {
      {2, hsecs(2), 0, 3, 0, 8, false, false},    {2, hsecs(2), 0, 4, 0, 8, false, true},
      {2, hsecs(2), 3, 4, 0, 8, true, true},      {2, hsecs(1), 0, 3, 0, 8, false, true},
      {2, hsecs(1, 2), 0, 8, 0, 3, false, true},  {2, hsecs(3), 0, 5, 0, 8, true, false},
      {3, hsecs(1, 2), 0, 8, 0, 3, false, false}, {3, hsecs(1, 2), 0, 8, 1, 4, true, true},
      {3, hsecs(2), 0, 3, 0, 8, false, true},     {3, hsecs(1), 0, 8, 0, 3, false, true},
      {-2, hsecs(2), 0, 3, 0, 8, false, false},   {-1, hsecs(1, 2), 0, 8, 0, 5, false, false},
      {-1, hsecs(2), 0, 3, 0, 8, false, true},    {1, hsecs(2, 2), 0, 3, 0, 3, true, true},
      {0, hsecs(2, 2), 0, 3, 0, 3, false, true},
  };
  int k = 0;
  for (const Case& c : cases) {
    layer_param p(QYNET_INTERLEAVE);
    p.layer_param_u.interleave_param.axis = c.axis;
    p.layer_param_u.interleave_param.step = 1;
    // The fixture is not rebuilt in this loop, so each case needs tensor names of its own.
    const std::string x = "x" + std::to_string(k), y = "y" + std::to_string(k);
    ++k;
    GraphNode* il = layer(p, {{x, {1, 4, 8, 8}}}, {{y, {1, 4, 8, 8}}});
    set_slice_info(E(y), 0, 1, 0, 1, c.h_idx, c.h_slice, c.w_idx, c.w_slice);
    EXPECT_EQ(special_check_tensor_slice(g, group_of({il}), c.secs, c.check_idx), c.ok)
        << "axis " << c.axis << " h " << c.h_idx << "+" << c.h_slice << " w " << c.w_idx << "+"
        << c.w_slice;
  }
}

TEST_F(BackSlicing, LastSectionMustReachTheExtent) {
  GraphNode* a = layer(layer_param(QYNET_ACTIVE), {{"x", {1, 4, 9, 8}}}, {{"y", {1, 4, 9, 8}}});
  GraphNode* b = layer(layer_param(QYNET_ACTIVE), {{"y"}}, {{"z", {1, 4, 9, 8}}});
  // A reader of y that is left out of the group, so y is used inside the group as well as after
  // it.
  GraphNode* out = layer(layer_param(QYNET_ACTIVE), {{"y"}}, {{"q", {1, 4, 9, 8}}});
  (void)out;
  const LgInfo grp = group_of({a, b});
  // Rows 6 to 8 are the last of the 9, so section 2 of 3 reaches the extent. The next slice starts
  // one row earlier and ends at 8, which would leave the final row uncomputed.
  set_slice_info(E("y"), 0, 1, 0, 1, 6, 3, 0, 8);
  EXPECT_TRUE(check_tensor_slice_idx(g, grp, hsecs(3), 0, 0, 2, 0));
  set_slice_info(E("y"), 0, 1, 0, 1, 5, 3, 0, 8);
  std::string log;
  bool ok = true;
  log = logged([&] { ok = check_tensor_slice_idx(g, grp, hsecs(3), 0, 0, 2, 0); });
  EXPECT_FALSE(ok);
  // The message must name y, the tensor whose slice falls short.
  EXPECT_NE(log.find("FATAL: [tensor " + std::to_string(T("y")) +
                     "] slice_idx + slice is smaller than its shape"),
            std::string::npos);
  // Not the last section: nothing to reach.
  EXPECT_TRUE(check_tensor_slice_idx(g, grp, hsecs(3), 0, 0, 1, 0));
}

}  // namespace
}  // namespace qytest

namespace qytest {
namespace {

// ---------------------------------------------------------------- visit counts

// The walk's visit counts answer as a multiset of the visited ids would, for
// ids inside the kept range, at its ends, outside it and for an empty range.
TEST(LayerVisitCounts, CountLikeAMultisetOfTheIds) {
  // `lo` and `hi` are the inclusive ends of the kept range, and `visits` are inserted in order.
  // Ids outside the range must still be counted, as in the second case, where 2 and 8 are each
  // visited twice.
  struct Case {
    int lo, hi;
    std::vector<int> visits;
  };
  // The last two ranges touch the ends of int, where stepping past the range or subtracting its
  // ends could overflow. The lowest int is written as -2147483647 - 1 because 2147483648 does not
  // fit an int literal.
  const std::vector<Case> cases = {
      {3, 7, {3, 7, 5, 5, 3, 5}},                  // both ends and the middle
      {3, 7, {2, 8, -1, 0, 2, 3, 7, 8}},           // just outside both ends
      {0, 0, {0, 0, 0, 1, -1}},                    // a one-id range
      {5, 4, {4, 5, 5, 6}},                        // an empty range
      {-4, 2, {-4, -5, 2, 3, -4, 0}},              // negative ids
      {2147483640, 2147483647, {2147483647, 2147483646, -2147483647 - 1, 0}},
      {-2147483647 - 1, -2147483640, {-2147483647 - 1, -2147483639, 2147483647}},
  };
  for (const Case& c : cases) {
    qycompiler::LayerVisits visits(c.lo, c.hi);
    std::multiset<int> reference;
    // Besides the visited ids, the range's ends and its direct neighbours are asked for, where an
    // off-by-one in the bounds would show.
    std::set<int> probes = {c.lo, c.hi, 0, -1, 1, 2147483647, -2147483647 - 1};
    // Skipped at the lowest int, and likewise below at the highest, since the step itself would be
    // signed overflow.
    if (c.lo > -2147483647 - 1) probes.insert(c.lo - 1);
    if (c.hi < 2147483647) probes.insert(c.hi + 1);
    for (int id : c.visits) {
      visits.insert(id);
      reference.insert(id);
      probes.insert(id);
      // All probes are asked again after each insert, so a visit that changes the count of another
      // id is caught at once.
      for (int p : probes) {
        EXPECT_EQ(visits.count(p), reference.count(p))
            << "range [" << c.lo << ", " << c.hi << "], id " << p << " after visiting " << id;
      }
    }
  }
}

// One set of counts reset from range to range (wider, narrower, moved,
// empty) answers as a fresh multiset each time: no visit of an earlier walk
// is left in the kept storage.
TEST(LayerVisitCounts, ResetForgetsEveryEarlierVisit) {
  struct Walk {
    int lo, hi;
    std::vector<int> visits;
  };
  // The order matters: each range is chosen against the ones before it, so that counts left in the
  // storage would fall on ids asked for now. After {0, 9}, for example, the range {2, 5} must not
  // know the two visits of 4.
  const std::vector<Walk> walks = {
      {0, 9, {0, 9, 4, 4, 12, -3}},    // fills the storage, some ids outside
      {2, 5, {2, 3, 3}},               // narrower: 0, 4 and 9 were counted
      {0, 20, {20, 19}},               // wider than any before
      {6, 5, {6, 4}},                  // empty: every id outside
      {-10, 30, {0, 4, 9, 12, -3, 30}},
      {100, 140, {100, 140, 4}},       // moved: the old slots mean other ids
  };
  // Starts with an empty range, so the first reset also has to grow the storage.
  qycompiler::LayerVisits visits(0, -1);
  std::set<int> probes;
  for (const Walk& w : walks) {
    for (int id : w.visits) probes.insert(id);
  }
  // Covers all the ranges above, from -10 to 140, with some ids on either side; ids visited in one
  // walk are thus asked for in all the others.
  for (int id = -12; id <= 145; ++id) probes.insert(id);
  for (const Walk& w : walks) {
    visits.reset(w.lo, w.hi);
    std::multiset<int> reference;
    // Asked before the first insert, so a leftover count is reported as such and is not mixed with
    // this walk's own visits.
    for (int p : probes) {
      EXPECT_EQ(visits.count(p), 0u) << "range [" << w.lo << ", " << w.hi << "], id " << p
                                     << " right after the reset";
    }
    for (int id : w.visits) {
      visits.insert(id);
      reference.insert(id);
    }
    // The reference is new for each walk, so equal counts mean that this walk's visits alone are
    // being counted, inside the range and outside it.
    for (int p : probes) {
      EXPECT_EQ(visits.count(p), reference.count(p))
          << "range [" << w.lo << ", " << w.hi << "], id " << p;
    }
  }
}

}  // namespace
}  // namespace qytest
