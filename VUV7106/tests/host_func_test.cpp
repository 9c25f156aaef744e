// The interpreter's host operations against numpy and torch
// (host_func_cases.py computes the tables once per build tree), plus hand
// tables where numpy or torch decide differently on purpose.
#include "host_func.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "../../tools/tests/oracle_cache.h"
#include "backend_test_util.h"

namespace {

using Words = std::vector<int>;

// Reads a table of precomputed cases once, then feeds each case's operands to a host operation and
// compares the returned shape and buffer with the stored result. A table line is a kind with its
// integer parameters, followed by fields separated by '|', each a list of words; floats travel as
// their bit patterns. Tests select their lines by kind and rely on a fixed field order for it.
// Operations return the number of dims and hand over a buffer that take copies and frees. The
// later tests use small hand-written inputs instead of the table.
struct Case {
  std::string kind;
  Words head;
  std::vector<Words> f;
  int line = 0;
};

// Parses through long long so that words written as unsigned also fit: 4294967295 becomes -1, the
// same 32 bits. Blank text gives an empty vector.
Words ints(const std::string& text) {
  Words v;
  std::istringstream in(text);
  for (long long x; in >> x;) v.push_back(static_cast<int>(x));
  return v;
}

// The static local runs the generator and the parser on the first call only, so a generator
// failure is reported in whichever test asks first.
const std::vector<Case>& cases() {
  static const std::vector<Case> all = [] {
    std::string why;
    const std::string dir = qyoracle::run_cached(
        {QY_TEST_PYTHON, std::string(QY_TEST_SOURCE_DIR) + "/tests/host_func_cases.py", "",
         std::string(QY_BINARY_DIR) + "/test_fixtures", "host_func_", "numpy, torch",
         "host_func_cases.py wrote no ok"},
        &why);
    EXPECT_FALSE(dir.empty()) << why;
    std::vector<Case> out;
    std::istringstream text(qyoracle::read_text(dir + "/cases.txt"));
    int n = 0;
    for (std::string line; std::getline(text, line);) {
      Case c;
      // Counts from 1, so the number in a trace is the line number in cases.txt.
      c.line = ++n;
      std::istringstream parts(line);
      std::string part;
      std::getline(parts, part, '|');
      std::istringstream head(part);
      head >> c.kind;
      for (int x; head >> x;) c.head.push_back(x);
      while (std::getline(parts, part, '|')) c.f.push_back(ints(part));
      // getline yields nothing after a closing '|', so an empty last field would vanish. "rev 0|2
      // 0|" gives one field in the loop, and the empty second one is added here.
      if (!line.empty() && line.back() == '|') c.f.push_back({});
      out.push_back(c);
    }
    return out;
  }();
  return all;
}

// The returned pointers stay valid because the table is static and not modified after it is built.
std::vector<const Case*> of_kind(const char* kind) {
  std::vector<const Case*> v;
  for (const Case& c : cases())
    if (c.kind == kind) v.push_back(&c);
  // A kind missing from the table has to fail here; otherwise the caller's loop would run zero
  // times and pass.
  EXPECT_FALSE(v.empty()) << kind;
  return v;
}

// Reinterprets the bits instead of converting the number: 0x3F800000 becomes 1.0f, not
// 1065353216.0f.
float as_float(int w) {
  float f;
  std::memcpy(&f, &w, 4);
  return f;
}
int as_word(float f) {
  int w;
  std::memcpy(&w, &f, 4);
  return w;
}

// The output words of an operation (none when it allocated nothing).
Words take(void* p, size_t n) {
  // n is the count the caller expects, not one measured from the buffer, so the shape has to be
  // checked separately.
  Words v(n);
  if (p != nullptr && n > 0) std::memcpy(v.data(), p, n * 4);
  // Takes over the buffer: the caller must not use p afterwards, and the operations have to
  // allocate with the malloc family. Freeing null does nothing.
  std::free(p);
  return v;
}

Words shape_words(const int* s, int dims) { return Words(s, s + dims); }

// Float words within a few ulps of the oracle's, both NaN, or equal words.
::testing::AssertionResult near_words(const Words& got, const Words& want, double rel) {
  if (got.size() != want.size())
    return ::testing::AssertionFailure() << got.size() << " words, want " << want.size();
  for (size_t i = 0; i < got.size(); ++i) {
    // Comparing the words first also accepts equal infinities, whose difference would be NaN and
    // fail the tolerance test.
    if (got[i] == want[i]) continue;
    const double g = as_float(got[i]), w = as_float(want[i]);
    if (std::isnan(g) && std::isnan(w)) continue;
    // The small absolute term matters when the wanted value is 0, where a purely relative bound
    // would allow no difference. For 100 and rel 1e-5 the bound is about 0.001.
    if (std::fabs(g - w) <= rel * std::fabs(w) + 1e-7) continue;
    return ::testing::AssertionFailure() << "element " << i << ": " << g << ", want " << w;
  }
  return ::testing::AssertionSuccess();
}

TEST(HostFunc, BroadcastEveryCodeMatchesNumpy) {
  for (const Case* c : of_kind("bc")) {
    SCOPED_TRACE("case line " + std::to_string(c->line));
    // Each operand's shape comes before its data, then the output shape and, in f[5], the output.
    // head holds the element type, 0 for float, and the operation code.
    const Words &as = c->f[0], &a = c->f[1], &bs = c->f[2], &b = c->f[3], &os = c->f[4];
    void* out = nullptr;
    int shape[8];
    const int d = broadcast_data(a.data(), as.data(), static_cast<int>(as.size()), b.data(),
                                 bs.data(), static_cast<int>(bs.size()), c->head[0], c->head[1],
                                 &out, shape);
    EXPECT_EQ(shape_words(shape, d), os);
    EXPECT_EQ(take(out, c->f[5].size()), c->f[5]);
  }
}

TEST(HostFunc, ConcatReverseTileMatchNumpy) {
  for (const Case* c : of_kind("cat")) {
    SCOPED_TRACE("cat line " + std::to_string(c->line));
    // The fields hold n pairs of shape and data, then the expected shape and data: for n = 2 the
    // inputs are f[0] to f[3] and the results f[4] and f[5].
    const int n = c->head[1];
    std::vector<const void*> data;
    std::vector<const int*> shapes;
    Words dims;
    for (int k = 0; k < n; ++k) {
      // The arrays hold pointers into the case table, which outlives the call.
      shapes.push_back(c->f[2 * k].data());
      dims.push_back(static_cast<int>(c->f[2 * k].size()));
      data.push_back(c->f[2 * k + 1].data());
    }
    void* out = nullptr;
    int shape[8];
    const int d = concat_data(data.data(), shapes.data(), dims.data(), n, c->head[0], &out, shape);
    EXPECT_NE(out, nullptr);
    EXPECT_EQ(shape_words(shape, d), c->f[2 * n]);
    EXPECT_EQ(take(out, c->f[2 * n + 1].size()), c->f[2 * n + 1]);
  }
  for (const Case* c : of_kind("rev")) {
    SCOPED_TRACE("rev line " + std::to_string(c->line));
    void* out = nullptr;
    reverse_data(c->f[1].data(), c->f[0].data(), static_cast<int>(c->f[0].size()), c->head[0],
                 &out);
    EXPECT_EQ(take(out, c->f[2].size()), c->f[2]);
  }
  for (const Case* c : of_kind("tile")) {
    SCOPED_TRACE("tile line " + std::to_string(c->line));
    void* out = nullptr;
    int shape[8];
    const int d = tile_data(c->f[1].data(), c->f[0].data(), static_cast<int>(c->f[0].size()),
                            c->f[2].data(), &out, shape);
    EXPECT_EQ(shape_words(shape, d), c->f[3]);
    // take returns an empty vector whether or not a buffer exists, so the null pointer needs its
    // own check.
    if (c->f[4].empty()) {
      EXPECT_EQ(out, nullptr);  // an empty tile allocates nothing
    }
    EXPECT_EQ(take(out, c->f[4].size()), c->f[4]);
  }
}

TEST(HostFunc, ReduceEightMethodsMatchNumpy) {
  for (const Case* c : of_kind("red")) {
    SCOPED_TRACE("reduce line " + std::to_string(c->line) + " method " +
                 std::to_string(c->head[1]));
    const Words &axes = c->f[0], &s = c->f[1], &x = c->f[2];
    void* out = nullptr;
    int shape[8];
    const int d = reduce_data(x.data(), s.data(), static_cast<int>(s.size()), c->head[0],
                              axes.data(), static_cast<int>(axes.size()), c->head[1], c->head[2],
                              &out, shape);
    EXPECT_EQ(shape_words(shape, d), c->f[3]);
    const Words got = take(out, c->f[4].size());
    // Integer results and methods 5 and 6 must match bit for bit. The other float methods get a
    // tolerance because rounding depends on the order of the operations.
    if (c->head[0] == 0 && c->head[1] != 5 && c->head[1] != 6) {
      EXPECT_TRUE(near_words(got, c->f[4], 1e-5));  // numpy sums in another order
    } else {
      EXPECT_EQ(got, c->f[4]);
    }
  }
}

TEST(HostFunc, SliceMatchesNumpyBasicSlicing) {
  for (const Case* c : of_kind("slc")) {
    SCOPED_TRACE("slice line " + std::to_string(c->line));
    const Words &b = c->f[0], &e = c->f[1], &st = c->f[2], &s = c->f[3], &x = c->f[4];
    void* out = nullptr;
    int shape[8];
    // The table stores begin, end, stride, but the call takes begin, stride, end; swapping the
    // last two would still compile.
    const int d = slice_data(x.data(), s.data(), static_cast<int>(s.size()), b.data(), st.data(),
                             e.data(), static_cast<int>(b.size()), c->head[0], c->head[1],
                             c->head[2], c->head[3], c->head[4], &out, shape);
    EXPECT_EQ(shape_words(shape, d), c->f[5]);
    EXPECT_EQ(take(out, c->f[6].size()), c->f[6]);
  }
}

TEST(HostFunc, ActivationsMatchTorch) {
  for (const Case* c : of_kind("act")) {
    SCOPED_TRACE("active type " + std::to_string(c->head[0]));
    Words got;
    // Input and parameter are stored as float patterns, so both are reinterpreted before the call
    // and the result is turned back into a word.
    for (int w : c->f[0]) got.push_back(as_word(active_core(c->head[0], as_float(w),
                                                            as_float(c->head[1]))));
    EXPECT_TRUE(near_words(got, c->f[1], 1e-6));
  }
}

// Where the operations decide otherwise than numpy or torch.
TEST(HostFunc, HandTablesOfNanRoundPadsAndDenseSpec) {
  const float nan = std::nanf("");
  struct Bin {
    float a, b;
    int op;
    float want;
  } bins[] = {
      {nan, 2.0f, 4, 2.0f},      {2.0f, nan, 4, nan},     // MAX gives B on NaN
      {nan, 2.0f, 10000, 2.0f},  {2.0f, nan, 10000, nan},  // MIN too
  };
  for (const Bin& t : bins) {
    const int one = 1;
    void* out = nullptr;
    int shape[8];
    broadcast_data(&t.a, &one, 1, &t.b, &one, 1, 0, t.op, &out, shape);
    const float got = as_float(take(out, 1)[0]);
    // NaN is unequal to itself, so a wanted NaN needs isnan. These results follow from a test like
    // a > b ? a : b, which is false for a NaN on either side and so yields b.
    EXPECT_TRUE(std::isnan(t.want) ? std::isnan(got) : got == t.want) << t.op << " " << t.a;
  }
  // ROUND takes halves away from zero (torch and numpy round them to even).
  const float round_in[] = {0.5f, 1.5f, 2.5f, -0.5f, -2.5f, 2.4f, -3.6f};
  const float round_out[] = {1.0f, 2.0f, 3.0f, -1.0f, -3.0f, 2.0f, -4.0f};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(active_core(10, round_in[i], 0.0f), round_out[i]);
  EXPECT_EQ(active_core(2, nan, 0.0f), 0.0f);   // RELU of NaN
  EXPECT_EQ(active_core(28, nan, 0.0f), 0.0f);  // SIGN of NaN
  EXPECT_TRUE(std::isnan(active_core(4, nan, 1.0f)));

  struct Pad {
    int in, stride, k, dil, before, after;
  } pads[] = {{5, 1, 3, 2, 2, 2}, {10, 3, 3, 1, 1, 1}, {7, 2, 3, 1, 1, 1}, {8, 2, 3, 1, 0, 1},
              {9, 4, 1, 1, 0, 0}};
  for (const Pad& p : pads) {
    // Starting from -9 shows that both outputs are written, also when the padding is 0.
    int b = -9, a = -9;
    // For input 8, stride 2, kernel 3 there are 4 outputs, which need 3 * 2 + 3 = 9 positions. The
    // one missing position goes after the data, giving 0 and 1. Dilation 2 widens a kernel of 3 to
    // 5, so input 5 with stride 1 needs 4, split 2 and 2.
    same_pad_calc(p.in, p.stride, p.k, p.dil, &b, &a);
    EXPECT_EQ(b, p.before) << p.in << " " << p.stride;
    EXPECT_EQ(a, p.after) << p.in << " " << p.stride;
  }

  // Dense spec of (2, 3, 4, 5): [1, ..., new, 2:4] and of a plain [0:1] with
  // the implied ellipsis after it.
  const int shape[] = {2, 3, 4, 5};
  const int beg[] = {1, 0, 0, 2}, end[] = {0, 0, 0, 4}, str[] = {1, 1, 1, 1};
  int ds[8], db[8], de[8], dst[8], dd = 0, bm = 0, em = 0, sm = 0;
  // Entries 0 and 3 each use up one input axis, so the ellipsis covers the two of sizes 3 and 4,
  // and the new axis adds a 1: five dense dims. Bits 1 to 3 of the begin and end masks mark the
  // ellipsis and new axes as unbounded, and bit 0 of the last mask marks the axis that is dropped.
  stride_slice_dense_spec(shape, 4, beg, end, str, 4, 0, 0, 0b0010, 0b0100, 0b0001, ds, &dd, db,
                          de, dst, &bm, &em, &sm);
  EXPECT_EQ(shape_words(ds, dd), (Words{2, 3, 4, 1, 5}));
  EXPECT_EQ(shape_words(db, dd), (Words{1, 0, 0, 0, 2}));
  EXPECT_EQ(shape_words(de, dd), (Words{0, 0, 0, 0, 4}));
  EXPECT_EQ(bm, 0b01110);
  EXPECT_EQ(em, 0b01110);
  EXPECT_EQ(sm, 0b00001);
  // One entry for four axes: axis 0 keeps its given bounds, and the other three are taken whole,
  // which sets bits 1 to 3 in both masks.
  stride_slice_dense_spec(shape, 4, beg, end, str, 1, 0, 0, 0, 0, 0, ds, &dd, db, de, dst, &bm,
                          &em, &sm);
  EXPECT_EQ(shape_words(ds, dd), (Words{2, 3, 4, 5}));
  EXPECT_EQ(bm, 0b1110);
  EXPECT_EQ(em, 0b1110);
}

TEST(HostFunc, EmptyScalarAndOutOfRangeEdges) {
  // Two scalars give one element and 0 dims; a size-0 axis gives the shape
  // and no buffer.
  const int a = 7, b = 3;
  void* out = nullptr;
  int shape[8];
  EXPECT_EQ(broadcast_data(&a, nullptr, 0, &b, nullptr, 0, 6, 2, &out, shape), 0);
  EXPECT_EQ(take(out, 1), Words{21});
  const int s0[] = {2, 0}, s1[] = {2, 1};
  // take freed the buffer but left the pointer set, so it is cleared to make the null check below
  // meaningful.
  out = nullptr;
  // Size 0 against size 1 broadcasts to 0, not 1.
  EXPECT_EQ(broadcast_data(&a, s0, 2, &b, s1, 2, 6, 0, &out, shape), 2);
  EXPECT_EQ(shape_words(shape, 2), (Words{2, 0}));
  EXPECT_EQ(out, nullptr);
  // A reduce of a scalar copies the element and returns 0 dims.
  out = nullptr;
  EXPECT_EQ(reduce_data(&a, nullptr, 0, 6, nullptr, 0, 0, 0, &out, shape), 0);
  EXPECT_EQ(take(out, 1), Words{7});
  // An end past the axis reads only the positions inside it.
  const int ten[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, d5 = 5, beg = 3, end = 40, st = 1;
  out = nullptr;
  // The axis has 5 elements while the array holds ten, so reading beyond the axis would return 5
  // and up instead of leaving the array. 3:40 is cut to positions 3 and 4.
  EXPECT_EQ(slice_data(ten, &d5, 1, &beg, &st, &end, 1, 0, 0, 0, 0, 0, &out, shape), 1);
  EXPECT_EQ(shape[0], 2);
  EXPECT_EQ(take(out, 2), (Words{3, 4}));
}

TEST(HostFunc, IntegerDivisionByZeroGivesZeroWithOneLine) {
  const int s = 3, a[] = {6, -6, 6}, b[] = {0, 0, 3};
  for (int op : {3, 10008, 10009}) {
    void* out = nullptr;
    int shape[8];
    ::testing::internal::CaptureStdout();
    broadcast_data(a, &s, 1, b, &s, 1, 6, op, &out, shape);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    // The third pair, 6 and 3, shows that the rest of the array is still computed: 10008 gives the
    // remainder 0, the other two codes the quotient 2.
    EXPECT_EQ(take(out, 3), (Words{0, 0, op == 10008 ? 0 : 2})) << op;
    EXPECT_EQ(printed.find("[FW ERR] "), 0u) << printed;
    // The first newline is also the last character, so two zero divisors in one call still print a
    // single line.
    EXPECT_EQ(printed.find('\n'), printed.size() - 1) << printed;
  }
}

// Each entry runs in a child process and must end with the assert status, whether an ASSERT or a
// [FW ERR] line is printed. The lambdas capture the local arrays by reference, so they have to run
// inside this test.
TEST(HostFuncDeathTest, BadSlicesAndShapesStopWithOneLine) {
  const int x[] = {1, 2, 3, 4}, d4 = 4, zero = 0, one = 1, two = 2;
  const int big[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
  struct {
    const char* what;
    std::function<void()> run;
    const char* line;
  } bad[] = {
      {"stride 0, switch on", [&] {
         void* o = nullptr;
         int sh[8];
         // Begin 1, stride 0, end 2: the stride comes before the end in the argument list.
         slice_data(x, &d4, 1, &one, &zero, &two, 1, 0, 0, 0, 0, 0, &o, sh);
       },
       "ASSERT .*: slice_data: [0-9]+: step\\[i\\] != 0"},
      {"stride 0, switch off", [&] {
         // With the switch off the ASSERT line does not appear, and the same slice is stopped by
         // the function's own message instead.
         AssertSwitchOff off;
         void* o = nullptr;
         int sh[8];
         slice_data(x, &d4, 1, &one, &zero, &two, 1, 0, 0, 0, 0, 0, &o, sh);
       },
       "\\[FW ERR\\] slice_data: slice axis 0 has stride 0"},
      {"nine dims", [&] {
         void* o = nullptr;
         int sh[8];
         // One dim more than the eight that the shape arrays hold.
         reduce_data(x, big, 9, 6, nullptr, 0, 1, 0, &o, sh);
       },
       "\\[FW ERR\\] reduce_data: 9 dims"},
      {"no broadcast", [&] {
         void* o = nullptr;
         int sh[8];
         const int three = 3;
         // Sizes 4 and 3 differ and neither is 1, so there is no common shape.
         broadcast_data(x, &d4, 1, x, &three, 1, 6, 0, &o, sh);
       },
       "\\[FW ERR\\] broadcast_data: axis 0 of sizes 4 and 3"},
      {"unknown float code", [&] {
         void* o = nullptr;
         int sh[8];
         // Code 10009 is accepted for integer type 6 in the division test; with float type 0 it is
         // unknown.
         broadcast_data(x, &d4, 1, x, &d4, 1, 0, 10009, &o, sh);
       },
       "ASSERT .*: shape_binary_func_fp: [0-9]+: 0\nASSERT info: not supported binary_op=10009"},
  };
  for (auto& t : bad) EXPECT_EXIT(IN_CHILD(t.run()), ::testing::ExitedWithCode(kAssertStatus),
                                  t.line) << t.what;
}

}  // namespace
