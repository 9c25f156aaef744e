// Broadcast binary operations through backend_api_bcbinary_global on the C
// model against numpy's broadcasting (float results, and 8-bit results from
// an int64 model of the scaled arithmetic), the shape folding, and the fatal
// paths.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "backend_kernels.h"
#include "backend_test_util.h"
#include "bcbinary_limits.h"
#include "conv_mm_test_util.h"
#include "global_elementwise_kernels.h"
#include "global_kernel_test_util.h"
#include "kernel_test_util.h"
#include "layer_param_records.h"

// Draws random operands, places them in the C model's global memory, calls
// backend_api_bcbinary_global on them and copies the output bytes back. For the value tests, each
// case leaves its operands, result and parameters in a directory of its own; a Python script then
// runs once over all the directories and writes mismatches to fails.txt, which must come back
// empty. So a case has to be written out completely before the script starts. The remaining tests
// compare the kernel with bcbinary_limits, count its transfer commands, or run it in a child
// process that must exit with code 233.
extern "C" int backend_api_bcbinary_global(const void* param, int param_size,
                                           const local_tensor_spec* in,
                                           const local_tensor_spec* out, cmd_id_node* node);

namespace {

using namespace global_kernel_test;

// One float case. Both operands and the result share one type code: 0 is FP32, 1 FP16 and 8 BF16,
// as the oracle's widen_raw reads them. The op codes are the keys of the oracle's table. The
// oracle applies limit only when relu is set and limit is above 0.
struct BcCase {
  const char* name;
  std::vector<int> a, b;
  int type, op, relu;
  float limit;
};

// The oracle computes in float64 and then rounds to the case's type, so results must match
// exactly; division alone is given a relative tolerance of 2^-21. The squared difference is
// rounded twice, after the subtraction and after the square. to_bf16 rounds ties to even:
// 0x3F808000 gets 0x7FFF added and stays 0x3F80, while 0x3F818000 has an odd upper half, gets
// 0x8000 and becomes 0x3F82.
const char kOracle[] = R"PY(
RAWT = {0: np.uint32, 1: np.uint16, 8: np.uint16}
def widen_raw(raw, code):
    if code == 0:
        return raw.view(np.float32).astype(np.float64)
    if code == 1:
        return raw.view(np.float16).astype(np.float64)
    return (raw.astype(np.uint32) << 16).view(np.float32).astype(np.float64)
def to_bf16(x):
    b = np.asarray(x, np.float32).view(np.uint32).astype(np.uint64)
    return ((b + 0x7FFF + ((b >> 16) & 1)) >> 16).astype(np.uint16)
def narrow(x, code):
    if code == 0:
        return x.astype(np.float32).astype(np.float64)
    if code == 1:
        return x.astype(np.float16).astype(np.float64)
    return widen_raw(to_bf16(x.astype(np.float32)), 8)
fails = []
for d in sorted(x for x in os.listdir('.') if x.startswith('case')):
    p = params(d)
    name = open(os.path.join(d, 'name.txt')).read()
    sa = [int(v) for v in open(os.path.join(d, 'a.txt')).read().split()]
    sb = [int(v) for v in open(os.path.join(d, 'b.txt')).read().split()]
    t, op = p['type'], p['op']
    a = widen_raw(rd(d, 'a.raw', RAWT[t]), t).reshape(sa)
    b = widen_raw(rd(d, 'b.raw', RAWT[t]), t).reshape(sb)
    table = {0: lambda: a + b, 1: lambda: a - b, 2: lambda: a * b, 3: lambda: a / b,
             4: lambda: np.maximum(a, b), 10000: lambda: np.minimum(a, b),
             10001: lambda: (a > b) * 1.0, 10002: lambda: (a >= b) * 1.0,
             10003: lambda: (a < b) * 1.0, 10004: lambda: (a <= b) * 1.0,
             10005: lambda: (a == b) * 1.0, 10006: lambda: (a != b) * 1.0,
             10007: lambda: narrow(a - b, t) ** 2}
    want = narrow(table[op](), t).reshape(-1)
    if p['relu']:
        want = np.maximum(want, 0)
        if p['limit_x64'] > 0:
            want = np.minimum(want, p['limit_x64'] / 64.0)
    got = widen_raw(rd(d, 'got.raw', RAWT[t]), t)
    tol = 2.0 ** -21 if op == 3 else 0
    bad = np.abs(got - want) > tol * np.abs(want) if tol else got != want
    if got.size != want.size:
        fails.append('%s: %d results for %d' % (name, got.size, want.size))
    elif bad.any():
        i = np.argwhere(bad)[0][0]
        fails.append('%s: %d of %d differ, first at %d: got %r want %r' % (name, bad.sum(), bad.size, i, got[i], want[i]))
open('fails.txt', 'w').write('\n'.join(fails))
)PY";

// The seed and the multiplier are size_t, so the product is not formed in int. An empty shape
// yields 1, the element count of a scalar.
size_t volume(const std::vector<int>& s) {
  return std::accumulate(s.begin(), s.end(), size_t(1), std::multiplies<size_t>());
}

class GlobalBcBinary : public OnCmodel {};

// clang-format off
// Runs case i on the C model (through the calls the kernel's limits plan
// when `planned`) and leaves its operands and result for the oracle.
void run_float_case(OracleDir& dir, std::mt19937& rng, int i, const BcCase& c, bool planned) {
  // Room for eight dimensions; the call below fills in the broadcast shape and returns its rank,
  // so just the first od entries hold data.
  int32_t out_shape[8];
  // Shapes are aligned at their last axis and a 1 stretches to the other side: {1, 70, 9, 1} with
  // {3, 70, 9, 13} gives {3, 70, 9, 13}.
  const int od = get_broadcast_binary_top_shape(c.a.data(), int(c.a.size()), c.b.data(), int(c.b.size()), out_shape);
  const std::vector<int> o(out_shape, out_shape + od);
  const int es = esize(c.type);
  const uint64_t a_addr = tpu_global_mem_get_start_addr();
  // Rounds the end of A up to a multiple of 256 so the tensors cannot overlap. With a start of 0
  // and 120 FP32 values, A ends at 480 and B starts at (480 + 255) / 256 * 256 = 512; 12 bytes of
  // B then put the output at 768.
  const uint64_t b_addr = (a_addr + volume(c.a) * es + 255) / 256 * 256;
  const uint64_t o_addr = (b_addr + volume(c.b) * es + 255) / 256 * 256;
  // Checked before anything is written, because put_raw and memset below would otherwise run past
  // the modelled memory. The span is taken from a_addr since the start address need not be 0. On
  // failure this function returns without creating a case directory, and the caller goes on to the
  // next case.
  ASSERT_LE(o_addr + volume(o) * es - a_addr, cmodel_get_global_mem_size(0));
  std::vector<float> av = exact_values(rng, volume(c.a)), bv = exact_values(rng, volume(c.b));
  // A zero divisor would make the expected value infinite or NaN. The oracle's tolerance
  // comparison is false for those, so such elements would pass whatever the kernel produced.
  if (c.op == 3)
    for (auto& x : bv) if (x == 0) x = 1;
  // Truncates to multiples of one half: 1.3 becomes int(2.6) / 2 = 1.0 and -1.3 becomes -1.0. The
  // codes 10001 to 10006 are the six comparisons, whose equal and not-equal outcomes both need to
  // be exercised.
  if (c.op >= 10001 && c.op <= 10006)  // coarse values, so equal pairs occur
    for (auto* v : {&av, &bv}) for (auto& x : *v) x = float(int(x * 2)) / 2;
  put_raw(a_addr, av, c.type);
  put_raw(b_addr, bv, c.type);
  // Cases reuse the same addresses, so the output area is overwritten with a pattern first. An
  // element the kernel skips then reads as 0xEE bytes instead of a plausible result left by an
  // earlier case.
  std::memset(tpu_global_mem_addr(o_addr), 0xEE, volume(o) * es);
  // The last four fields are scale_A, scale_B, rshift_A and rshift_B; 1, 1, 0, 0 leaves the
  // operands unscaled.
  bcbinary_common_spec_t rec{c.op, c.relu, c.limit, 1, 1, 0, 0};
  std::vector<bcbinary_limits::Call> calls;
  if (planned) {
    std::string why;
    // The braces pass the float flag and the element size in bytes. An empty plan means that no
    // split was found, and why then carries the reason into the failure message.
    calls = bcbinary_limits::plan_calls(c.a, c.b, {true, es}, &why);
    ASSERT_FALSE(calls.empty()) << c.name << ": " << why;
  } else {
    // Unplanned cases become a single call with zero offsets and the full shapes, so the loop
    // below serves both modes and any slicing is left to the kernel.
    calls.push_back({0, 0, 0, c.a, c.b, o});
  }
  // Each call covers part of the operands and writes its own part of one shared output. The
  // comparison is made on the whole output afterwards, so a gap between two calls shows up as a
  // mismatch.
  for (const bcbinary_limits::Call& k : calls) {
    // Offsets in a Call count elements, hence the factor es to reach a byte address. With FP32, an
    // a_offset of 100 moves the address by 400 bytes.
    const local_tensor_spec in[2] = {tensor(a_addr + k.a_offset * es, c.type, k.a),
                                     tensor(b_addr + k.b_offset * es, c.type, k.b)};
    const local_tensor_spec out[1] = {tensor(o_addr + k.out_offset * es, c.type, k.out)};
    cmd_id_node node{};
    EXPECT_EQ(0, backend_api_bcbinary_global(&rec, sizeof(rec), in, out, &node)) << c.name;
  }
  const std::string cd = oracle_case_dir(i);
  // The directory has to exist before the writes below. The oracle picks up entries whose names
  // start with "case", and the index keeps the cases apart.
  ASSERT_EQ(0, mkdir(dir.path(cd).c_str(), 0700));
  // Copies n elements out of global memory. Operands are taken from there too, and not from av and
  // bv, so the oracle widens the same bit patterns the kernel was given, after the narrowing to 16
  // bits.
  auto raw = [&](uint64_t addr, size_t n) {
    const auto* p = static_cast<const uint8_t*>(tpu_global_mem_addr(addr));
    return std::vector<uint8_t>(p, p + n * es);
  };
  dir.write(cd + "a.raw", raw(a_addr, volume(c.a)));
  dir.write(cd + "b.raw", raw(b_addr, volume(c.b)));
  dir.write(cd + "got.raw", raw(o_addr, volume(o)));
  // Writes the dimensions separated by spaces, such as "2 3 4 5 "; the oracle's split() ignores
  // the trailing space.
  auto text = [](const std::vector<int>& s) {
    std::string t;
    for (int v : s) t += std::to_string(v) + " ";
    return t;
  };
  dir.write_text(cd + "a.txt", text(c.a));
  dir.write_text(cd + "b.txt", text(c.b));
  dir.write_text(cd + "name.txt", c.name);
  // Parameters are stored as integers, so the limit is scaled by 64 here and divided by 64 in the
  // oracle: 1.0 is written as 64. A limit that is not a multiple of 1/64 would be truncated and
  // compared against the wrong bound.
  dir.write_text(cd + "params.txt", "type " + std::to_string(c.type) + "\nop " + std::to_string(c.op) +
                 "\nrelu " + std::to_string(c.relu) + "\nlimit_x64 " + std::to_string(int(c.limit * 64)) + "\n");
}

// Every case against numpy's broadcasting.
void expect_float_cases(const BcCase* cases, size_t n, unsigned seed, bool planned) {
  // One directory and one generator serve the whole table. The fixed seed makes a run repeatable,
  // but inserting a case or changing a shape also changes the values drawn for the cases after it.
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  std::mt19937 rng(seed);
  for (size_t i = 0; i < n; ++i) run_float_case(dir, rng, int(i), cases[i], planned);
  ASSERT_TRUE(dir.run(kOracle)) << "the oracle failed";
  // The script writes fails.txt even when nothing differs, so an empty text means success.
  // Comparing with "" makes a failure print the case name, the number of differing elements and
  // the first differing pair.
  const std::vector<char> text = dir.read<char>("fails.txt");
  EXPECT_EQ("", std::string(text.begin(), text.end()));
}

TEST_F(GlobalBcBinary, MatchesNumpyBroadcasting) {
  REQUIRE_NUMPY();
  // In the six-dimension case, axes 2 and 3 are broadcast and 4, 5, 6, 7 are equal on both sides,
  // so the shapes amount to {6, 840} against {1, 840}. Shapes of lower rank align on the right,
  // which makes {65} a row of {33, 65}.
  const BcCase cases[] = {
      // name                                    A                       B                     type op     relu limit
      {"per-channel bias add",                   {2, 3, 4, 5},           {1, 3, 1, 1},          0,  0,     0, 0.f},
      {"same shape filling every lane",          {8, 2, 4, 64},          {8, 2, 4, 64},         0,  2,     0, 0.f},
      {"same shape, not a lane multiple",        {8, 1, 1, 64},          {8, 1, 1, 64},         0,  1,     0, 0.f},
      {"six dimensions folded",                  {2, 3, 4, 5, 6, 7},     {1, 1, 4, 5, 6, 7},    0,  1,     1, 0.f},
      {"A broadcast along N and W",              {1, 70, 9, 1},          {3, 70, 9, 13},        0,  4,     0, 0.f},
      {"row vector against a matrix",            {33, 65},               {65},                  0,  10000, 0, 0.f},
      {"division FP32",                          {2, 65, 3, 7},          {2, 65, 1, 7},         0,  3,     0, 0.f},
      {"FP16 greater with H broadcast",          {3, 130, 5, 7},         {3, 130, 1, 7},        1,  10001, 0, 0.f},
      {"BF16 equal, channel broadcast",          {2, 129, 3, 5},         {2, 1, 3, 5},          8,  10005, 0, 0.f},
      {"squared difference, relu and limit",     {5, 7, 11, 13},         {5, 7, 11, 1},         0,  10007, 1, 1.f},
      {"N/H slices of a large tensor",           {6, 64, 70, 40},        {1, 64, 1, 40},        0,  0,     1, 0.f},
      {"less or equal, N over many slices",      {300, 3, 5, 70},        {300, 3, 5, 70},       0,  10004, 0, 0.f},
      {"scalar-like B",                          {4, 5, 6},              {1},                   1,  2,     0, 0.f},
  };
  // The final false sends each table entry to the kernel as one call, whatever its size; the
  // planner is not involved.
  expect_float_cases(cases, sizeof(cases) / sizeof(cases[0]), 105, false);
}
// clang-format on

// Rows wider than the kernel's buffer (its slices cut only N and H): the
// planned calls, over another view of the same bytes or row by row,
// compute what numpy's broadcasting does, for every operation and float
// type, broadcasting on either operand and on W.
// clang-format off
TEST_F(GlobalBcBinary, WideRowsPlannedIntoCallsThatFit) {
  REQUIRE_NUMPY();
  const BcCase cases[] = {
      // name                                   A                  B                  type op     relu limit
      {"last-axis bias add (T 16, W 50264)",    {1, 16, 50264},    {1, 50264},         0,  0,     0, 0.f},
      {"bias add, T 2, W 32769",                {1, 2, 32769},     {32769},            0,  0,     0, 0.f},
      {"sub, bias first, W 65536",              {1, 65536},        {3, 65536},         0,  1,     0, 0.f},
      {"mul, prime T and W 65537",              {3, 65537},        {1, 65537},         0,  2,     0, 0.f},
      {"div, same shapes off the lane view",    {2, 65535},        {2, 65535},         0,  3,     0, 0.f},
      {"max, B broadcast on W",                 {4, 40000},        {4, 1},             0,  4,     0, 0.f},
      {"min, A broadcast on N and W",           {5, 1},            {5, 32771},         0,  10000, 0, 0.f},
      {"FP16 add, T 7, W 65537",                {1, 7, 65537},     {1, 1, 65537},      1,  0,     1, 0.f},
      {"FP16 greater, W 32769",                 {2, 32769},        {1, 32769},         1,  10001, 0, 0.f},
      {"FP16 less or equal, W 50264",           {16, 50264},       {50264},            1,  10004, 0, 0.f},
      {"FP16 squared difference, W 40000",      {3, 40000},        {1, 40000},         1,  10007, 1, 2.f},
      {"BF16 equal, W 50264",                   {2, 50264},        {1, 50264},         8,  10005, 0, 0.f},
      {"BF16 not equal, 4 dims, W 33000",       {2, 1, 3, 33000},  {1, 1, 1, 33000},   8,  10006, 0, 0.f},
      {"FP32 greater or equal, C and W wide",   {2, 33000, 1},     {1, 33000, 1},      0,  10002, 0, 0.f},
      {"FP32 less, largest W that fits",        {2, 32768},        {1, 32768},         0,  10003, 0, 0.f},
  };
  // With true, each case goes through plan_calls first, and a case for which no plan is found
  // fails with the planner's reason.
  expect_float_cases(cases, sizeof(cases) / sizeof(cases[0]), 236, true);
}
// clang-format on

// The kernel's "data split failed" fires exactly where the limit query says
// a call does not fit, for the float and the 8-bit kernel, at the edge of
// the buffer in each slice type.
TEST_F(GlobalBcBinary, SplitAssertFiresExactlyWhereTheQuerySaysNo) {
  // One call at the edge of the buffer. A and B may differ in type here, and scale_A is the one
  // scaling field that varies; a value other than 1 makes the 8-bit size computation take its
  // scaled form.
  struct Edge {
    std::vector<int> a, b;
    int ta, tb, tout;  // compiler codes: 0 FP32, 1 FP16, 8 BF16, 2 INT8, 3 UINT8, 4 INT16
    int scale_A;
  };
  std::vector<Edge> edges;
  // The widths straddle 32768 and 65536 by one on each side and add 50264 in between. Seven
  // widths, three row counts and six type patterns give 126 edges, to which the UINT16 loop below
  // adds three.
  for (int w : {32767, 32768, 32769, 50264, 65535, 65536, 65537}) {
    for (int t : {1, 2, 16}) {
      edges.push_back({{1, t, w}, {1, w}, 0, 0, 0, 1});
      edges.push_back({{t, w}, {t, w}, 1, 1, 1, 1});
      edges.push_back({{t, w}, {1, w}, 8, 8, 8, 1});
      edges.push_back({{t, w}, {t, 1}, 2, 2, 2, 1});
      edges.push_back({{t, w}, {1, w}, 2, 3, 4, 1});
      edges.push_back({{t, w}, {1, w}, 3, 3, 3, 2});
    }
  }
  // A signed sum into UINT16 is computed in INT32: a row of 8192 fits at
  // 4 bytes, those of 8193 and 16384 only at 2.
  for (int w : {8192, 8193, 16384}) edges.push_back({{2, w}, {1, w}, 2, 2, 5, 1});
  // Bytes per element by type code: 4 for FP32, 1 for the two 8-bit integers and 2 for the rest,
  // including the 16-bit integer outputs 4 and 5.
  const auto bytes = [](int code) { return code == 0 ? 4 : code == 2 || code == 3 ? 1 : 2; };
  int refused = 0, taken = 0;
  for (const Edge& e : edges) {
    const int es_a = bytes(e.ta), es_b = bytes(e.tb), es_o = bytes(e.tout);
    const bool is_fp = e.ta == 0 || e.ta == 1 || e.ta == 8;
    // The query needs the element size the kernel works with, which for 8-bit operands depends on
    // more than the storage type. It is derived from the three widths, from whether A is scaled,
    // and from whether the result needs INT32. Operands count as signed for codes 2 and 4, the
    // output as unsigned for codes 3 and 5.
    const int size =
        is_fp ? es_a
              : bcbinary_limits::fix8b_size_bytes(
                    es_a, es_b, es_o, e.scale_A != 1,
                    bcbinary_limits::fix8b_int32_result(0, e.ta == 2 || e.ta == 4 || e.tb == 2 || e.tb == 4, es_o,
                                                        e.tout != 3 && e.tout != 5));
    // The verdict is taken from shapes and size alone, before the kernel runs; the call below then
    // has to agree with it.
    const bcbinary_limits::Verdict v = bcbinary_limits::query(
        e.a.data(), int(e.a.size()), e.b.data(), int(e.b.size()), is_fp, size);
    int32_t o[8];
    const int od =
        get_broadcast_binary_top_shape(e.a.data(), int(e.a.size()), e.b.data(), int(e.b.size()), o);
    const uint64_t base = tpu_global_mem_get_start_addr();
    const uint64_t b_addr = base + (volume(e.a) * es_a + 255) / 256 * 256;
    const uint64_t o_addr = b_addr + (volume(e.b) * es_b + 255) / 256 * 256;
    // Operation 0 is addition. B keeps a scale of 1 and neither side is shifted, matching the
    // scaled argument given to the size computation above.
    bcbinary_common_spec_t rec{0, 0, 0.f, e.scale_A, 1, 0, 0};
    const local_tensor_spec in[2] = {tensor(base, e.ta, e.a), tensor(b_addr, e.tb, e.b)};
    const local_tensor_spec out[1] = {tensor(o_addr, e.tout, std::vector<int>(o, o + od))};
    cmd_id_node node{};
    // Builds the failure message, for instance "A 1 1 32767, B 1 32767, types 0/0/0" for the first
    // edge, as the edges carry no names.
    std::string what = "A";
    for (int d : e.a) what += " " + std::to_string(d);
    what += ", B";
    for (int d : e.b) what += " " + std::to_string(d);
    what += ", types " + std::to_string(e.ta) + "/" + std::to_string(e.tb) + "/" +
            std::to_string(e.tout);
    // The two outcomes are checked by different means: a call that fits must return 0 in this
    // process, one that does not must end its process.
    if (v.ok()) {
      ++taken;
      EXPECT_EQ(0, backend_api_bcbinary_global(&rec, sizeof(rec), in, out, &node)) << what;
    } else {
      ++refused;
      // The failed assertion ends the process, so the call is made in a child. The parent checks
      // for exit code 233 and the message on stderr, and then goes on to the next edge.
      EXPECT_EXIT(IN_CHILD(backend_api_bcbinary_global(&rec, sizeof(rec), in, out, &node)),
                  testing::ExitedWithCode(233), "data split failed")
          << what;
    }
  }
  // Both sides of the edge are walked.
  EXPECT_GT(refused, 20);
  // Together with the count above, this keeps the test from passing on edges that all fall on one
  // side, where one of the branches would go untested.
  EXPECT_GT(taken, 20);
}

TEST_F(GlobalBcBinary, RepeatedPartsAreLoadedOnce) {
  // A 2x3x4x5 (one slice) and B 1x3x1x1: one load each and one store.
  const uint64_t base = tpu_global_mem_get_start_addr();
  // An unscaled FP32 addition. This test looks at the number of transfers in the node, not at the
  // values, so no operands are written.
  bcbinary_common_spec_t rec{0, 0, 0.f, 1, 1, 0, 0};
  const local_tensor_spec in[2] = {tensor(base, 0, {2, 3, 4, 5}),
                                   tensor(base + 4096, 0, {1, 3, 1, 1})};
  const local_tensor_spec out[1] = {tensor(base + 8192, 0, {2, 3, 4, 5})};
  cmd_id_node node{};
  EXPECT_EQ(0, backend_api_bcbinary_global(&rec, sizeof(rec), in, out, &node));
  // The three transfers are the load of A, the load of B and the store. Loading B again for each
  // of its repeats along N, H or W would raise the number.
  EXPECT_EQ(3u, node.gdma_cmd_id);
  // Many N slices with B of one item: B is loaded once, A and the output
  // once per slice.
  const local_tensor_spec in2[2] = {tensor(base, 0, {40, 64, 8, 64}),
                                    tensor(base + (1 << 23), 0, {1, 64, 8, 64})};
  const local_tensor_spec out2[1] = {tensor(base + (1 << 22), 0, {40, 64, 8, 64})};
  // The second call gets a zeroed node of its own, so that its count does not include the three
  // transfers of the first.
  cmd_id_node node2{};
  reset_kernel_node();
  // Four slices need a load of A and a store each, plus one load of B: 4 * 2 + 1 = 9. If B were
  // loaded again for each slice, the count would be 12.
  EXPECT_EQ(0, backend_api_bcbinary_global(&rec, sizeof(rec), in2, out2, &node2));
  // 40 x 64 x 8 x 64 fp32: 2 KiB per item and lane; N / 3 = 13 items fit
  // two banks, so slices of 13, 13, 13 and 1 items.
  EXPECT_EQ(4u * 2 + 1, node2.gdma_cmd_id);

  int32_t top[8];
  // Ranks 3 and 2, with a 1 on either side. From the right, 5 against 1 gives 5, 1 against 4 gives
  // 4, and the leading 3 has no partner and is kept.
  const int32_t a[3] = {3, 1, 5}, b[2] = {4, 1};
  EXPECT_EQ(3, get_broadcast_binary_top_shape(a, 3, b, 2, top));
  EXPECT_EQ(3, top[0]);
  EXPECT_EQ(4, top[1]);
  EXPECT_EQ(5, top[2]);
}

TEST_F(GlobalBcBinary, FatalPaths) {
  // The message is a regular expression searched for in the child's stderr. The output takes the
  // type and shape of A, so those two need no fields of their own.
  struct Fatal {
    const char* name;
    std::vector<int> a, b;
    int ta, tb, op;
    const char* message;
  };
  // In the fourth case, a row of 9000 FP32 values takes 36000 bytes, more than the 32768 bytes of
  // two 16 KiB banks, and the kernel cannot cut inside a row. Operation 11000 lies outside the
  // codes the oracles know.
  const Fatal cases[] = {
      {"FP16 division", {2, 3}, {2, 3}, 1, 1, 3, "dtype == DT_FP32"},
      {"types differ", {2, 3}, {2, 3}, 0, 1, 0, "fp binary input dtype must be same"},
      {"shapes that do not broadcast", {2, 3}, {3, 3}, 0, 0, 0, "fold_shapes"},
      {"a row too wide for two banks",
       {2, 2, 2, 9000},
       {2, 2, 2, 9000},
       0,
       0,
       10000,
       "data split failed"},
      {"unknown operation", {2, 3}, {2, 3}, 0, 0, 11000, "not supported binary type"},
  };
  for (const Fatal& f : cases) {
    const uint64_t base = tpu_global_mem_get_start_addr();
    bcbinary_common_spec_t rec{f.op, 0, 0.f, 1, 1, 0, 0};
    const local_tensor_spec in[2] = {tensor(base, f.ta, f.a), tensor(base + 65536, f.tb, f.b)};
    const local_tensor_spec out[1] = {tensor(base + 131072, f.ta, f.a)};
    cmd_id_node node{};
    // Each entry ends its process, so every call gets a child of its own and the loop can go
    // through the whole table.
    EXPECT_EXIT(IN_CHILD(backend_api_bcbinary_global(&rec, sizeof(rec), in, out, &node)),
                testing::ExitedWithCode(233), f.message)
        << f.name;
  }
}

// ---- 8-bit operands ----

struct Bc8Case {
  const char* name;
  std::vector<int> a, b;
  int ta, tb, tout;  // compiler codes: 2 INT8, 3 UINT8, 4 INT16
  // An operand is multiplied by its scale and then shifted right with rounding; for a product the
  // two shifts add up, so 3 and 2 act as one shift by 5. limit is an integer here and is converted
  // to float for the record.
  int op, scale_A, scale_B, rshift_A, rshift_B, relu, limit;
  // Python source that the oracle executes with np, sat, rround, a and b in scope. It must assign
  // want, which may be smaller than the output because the oracle broadcasts it to the full shape.
  const char* model;  // numpy: `want` from the broadcast int64 operands a and b
};

// Every shift rounds half up (chip code 5).
const char kOracle8[] = R"PY(
NP = {2: np.int8, 3: np.uint8, 4: np.int16}
def sat(v, bits, signed):
    lo, hi = (-(1 << (bits - 1)), (1 << (bits - 1)) - 1) if signed else (0, (1 << bits) - 1)
    return np.clip(v, lo, hi)
def rround(v, s, mode):
    q, r, half = v >> s, v & ((1 << s) - 1), 1 << (s - 1)
    return q + (r >= half).astype(np.int64) if s > 0 else v
fails = []
for d in sorted(x for x in os.listdir('.') if x.startswith('case')):
    p = params(d)
    name = open(os.path.join(d, 'name.txt')).read()
    sa = [int(v) for v in open(os.path.join(d, 'a.txt')).read().split()]
    sb = [int(v) for v in open(os.path.join(d, 'b.txt')).read().split()]
    a = rd(d, 'a.raw', NP[p['ta']]).astype(np.int64).reshape(sa)
    b = rd(d, 'b.raw', NP[p['tb']]).astype(np.int64).reshape(sb)
    ns = {'np': np, 'sat': sat, 'rround': rround, 'a': a, 'b': b}
    exec(open(os.path.join(d, 'model.txt')).read(), ns)
    want = np.broadcast_to(ns['want'], np.broadcast_shapes(a.shape, b.shape)).reshape(-1)
    got = rd(d, 'got.raw', NP[p['tout']]).astype(np.int64)
    bad = got != want
    if got.size != want.size:
        fails.append('%s: %d results for %d' % (name, got.size, want.size))
    elif bad.any():
        i = np.argwhere(bad)[0][0]
        fails.append('%s: %d of %d differ, first at %d: got %r want %r' % (name, bad.sum(), bad.size, i, got[i], want[i]))
open('fails.txt', 'w').write('\n'.join(fails))
)PY";

// clang-format off
TEST_F(GlobalBcBinary, EightBitMatchesInt64Model) {
  REQUIRE_NUMPY();
  // The models spell out where saturation happens, which changes results. In the second case, a =
  // 100 and b = -128 give rround(200, 1) = 100, then -28, which UINT8 clips to 0. rround rounds
  // halves upward for both signs: by 5 bits, 48 becomes 2 and -48 becomes -1.
  const Bc8Case cases[] = {
      {"INT8 x UINT8 per channel, shifts 3 and 2 after the product", {2, 70, 9, 11}, {1, 70, 1, 1}, 2, 3, 2, 2, 1, 1, 3, 2, 0, 0,
       "want = sat(rround(a * b, 5, 5), 8, True)\n"},
      {"INT8 + INT8 into UINT8, A scaled by 2 >> 1, B of one row", {3, 5, 7, 9}, {3, 5, 1, 9}, 2, 2, 3, 0, 2, 1, 1, 0, 0, 0,
       "want = sat(sat(sat(rround(a * 2, 1, 5), 16, True) + b, 16, True), 8, False)\n"},
      {"INT8 greater, A of one channel, five dimensions", {2, 1, 4, 4, 3}, {2, 6, 4, 4, 3}, 2, 2, 2, 10001, 1, 1, 0, 0, 0, 0,
       "want = (a > b) * 1\n"},
      {"INT8 add with ReLU and limit 6, N slices", {8, 130, 50, 50}, {8, 130, 50, 50}, 2, 2, 2, 0, 1, 1, 0, 0, 1, 6,
       "want = np.minimum(np.maximum(sat(a + b, 8, True), 0), 6)\n"},
      {"UINT8 max, B of one row", {2, 8, 3, 4}, {2, 8, 1, 4}, 3, 3, 3, 4, 1, 1, 0, 0, 0, 0,
       "want = np.maximum(a, b)\n"},
      {"UINT8 - INT8 x -3 >> 1 into INT16, B of one item", {3, 8, 5, 6}, {1, 8, 5, 6}, 3, 2, 4, 1, 1, -3, 0, 1, 0, 0,
       "want = sat(a - sat(rround(b * -3, 1, 5), 16, True), 16, True)\n"},
      {"INT16 + INT8: the 8-bit shift applies to the sum", {2, 70, 3, 40}, {2, 70, 3, 40}, 4, 2, 4, 0, 1, 1, 0, 2, 0, 0,
       "want = sat(rround(a + b, 2, 5), 16, True)\n"},
      {"UINT8 min of equal long rows", {70001}, {70001}, 3, 3, 3, 10000, 1, 1, 0, 0, 0, 0,
       "want = np.minimum(a, b)\n"},
      {"INT8 times a scalar tensor >> 4", {3, 5, 7}, {1}, 2, 2, 2, 2, 1, 1, 2, 2, 0, 0,
       "want = sat(rround(a * b, 4, 5), 8, True)\n"},
  };
  // Rows wider than the kernel's buffer, through the calls its limits plan.
  const Bc8Case wide[] = {
      {"INT8 + INT8 bias row, W 50264", {1, 3, 50264}, {1, 50264}, 2, 2, 2, 0, 1, 1, 0, 0, 0, 0,
       "want = sat(a + b, 8, True)\n"},
      {"UINT8 x INT8 into INT16, shifts 1 and 1, prime T and W 65537", {3, 65537}, {1, 65537}, 3, 2, 4, 2, 1, 1, 1, 1, 0, 0,
       "want = sat(rround(a * b, 2, 5), 16, True)\n"},
      {"INT8 greater, B broadcast on W 40000", {4, 40000}, {4, 1}, 2, 2, 2, 10001, 1, 1, 0, 0, 0, 0,
       "want = (a > b) * 1\n"},
  };
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  std::mt19937 rng(1048);
  const size_t plain = sizeof(cases) / sizeof(cases[0]);
  // One index runs through both tables, so the directories of the planned cases continue the
  // numbering of the plain ones and cannot collide with them.
  for (size_t i = 0; i < plain + sizeof(wide) / sizeof(wide[0]); ++i) {
    const bool planned = i >= plain;
    const Bc8Case& c = planned ? wide[i - plain] : cases[i];
    const size_t na = volume(c.a), nb = volume(c.b);
    // The buffer starts with eight entries because the call writes through a plain pointer; it is
    // cut to the returned rank before volume reads it.
    std::vector<int> top(8);
    const int d = get_broadcast_binary_top_shape(c.a.data(), int(c.a.size()), c.b.data(), int(c.b.size()), top.data());
    top.resize(d);
    const size_t no = volume(top);
    auto bytes = [](int t) { return t == 4 ? 2 : 1; };
    std::vector<uint8_t> a(na * bytes(c.ta)), b(nb * bytes(c.tb));
    // Random bytes cover the full range of INT8 and UINT8 alike; for INT16 two of them form one
    // value.
    for (auto& v : a) v = static_cast<uint8_t>(rng());
    for (auto& v : b) v = static_cast<uint8_t>(rng());
    const uint64_t base = tpu_global_mem_get_start_addr();
    // Fixed spacing of 4 MiB, so an operand must stay below 4194304 bytes. The largest one here, 8
    // x 130 x 50 x 50 in INT8, takes 2600000.
    const uint64_t b_addr = base + 0x400000, o_addr = base + 0x800000;
    std::memcpy(tpu_global_mem_addr(base), a.data(), a.size());
    std::memcpy(tpu_global_mem_addr(b_addr), b.data(), b.size());
    // Fills 64 bytes beyond the output as well; they serve as a guard zone that is checked after
    // the calls.
    std::memset(tpu_global_mem_addr(o_addr), 0xEE, no * bytes(c.tout) + 64);
    bcbinary_common_spec_t rec{c.op, c.relu, static_cast<float>(c.limit), c.scale_A, c.scale_B, c.rshift_A, c.rshift_B};
    const local_tensor_spec in[2] = {tensor(base, c.ta, c.a), tensor(b_addr, c.tb, c.b)};
    const local_tensor_spec out[1] = {tensor(o_addr, c.tout, top)};
    std::vector<bcbinary_limits::Call> calls = {{0, 0, 0, c.a, c.b, top}};
    if (planned) {
      // A scale of 1 with a shift of 0 is the neutral setting. Any other value on either side
      // changes the element size the kernel works with, and so the plan.
      const bool scaled = c.scale_A != 1 || c.rshift_A != 0 || c.scale_B != 1 || c.rshift_B != 0;
      std::string why;
      // A negative scale counts as signed input even for unsigned types, since a UINT8 operand
      // times -3 gives negative intermediates.
      const bool signed_in = c.ta == 2 || c.tb == 2 || c.ta == 4 || c.tb == 4 || c.scale_A < 0 || c.scale_B < 0;
      const bool int32 = bcbinary_limits::fix8b_int32_result(c.op, signed_in, bytes(c.tout), c.tout == 2 || c.tout == 4);
      calls = bcbinary_limits::plan_calls(c.a, c.b, {false, bcbinary_limits::fix8b_size_bytes(bytes(c.ta), bytes(c.tb), bytes(c.tout), scaled, int32)}, &why);
      ASSERT_FALSE(calls.empty()) << c.name << ": " << why;
    }
    const int sizes[3] = {bytes(c.ta), bytes(c.tb), bytes(c.tout)};
    // Builds the views for each call from its offsets. The element size is passed for A, B and the
    // output separately because they can differ, as in UINT8 x INT8 into INT16.
    bcbinary_limits::for_each_view(calls, in, 2, out, 1, sizes, [&](std::vector<local_tensor_spec>& vi, std::vector<local_tensor_spec>& vo) {
      cmd_id_node node{};
      // A failed ASSERT inside the lambda returns from the lambda, not from the test, so the
      // remaining calls of the case still run.
      ASSERT_EQ(0, backend_api_bcbinary_global(&rec, sizeof(rec), vi.data(), vo.data(), &node)) << c.name;
    });
    const auto* yp = static_cast<const uint8_t*>(tpu_global_mem_addr(o_addr));
    // The guard bytes must still hold the fill pattern, which catches a store longer than the
    // output. The oracle could not see this, since it is given exactly the output's bytes.
    for (int k = 0; k < 64; ++k) ASSERT_EQ(0xEE, yp[no * bytes(c.tout) + k]) << "written past the output: " << c.name;
    const std::string cd = oracle_case_dir(static_cast<int>(i));
    ASSERT_EQ(0, mkdir(dir.path(cd).c_str(), 0700));
    dir.write(cd + "a.raw", a);
    dir.write(cd + "b.raw", b);
    dir.write(cd + "got.raw", std::vector<uint8_t>(yp, yp + no * bytes(c.tout)));
    std::string sa, sb;
    for (int v : c.a) sa += std::to_string(v) + " ";
    for (int v : c.b) sb += std::to_string(v) + " ";
    dir.write_text(cd + "a.txt", sa);
    dir.write_text(cd + "b.txt", sb);
    dir.write_text(cd + "name.txt", c.name);
    dir.write_text(cd + "model.txt", c.model);
    // The types are enough here: scales, shifts, relu and limit are already written out in the
    // model text.
    dir.write_text(cd + "params.txt", "ta " + std::to_string(c.ta) + "\ntb " + std::to_string(c.tb) +
                   "\ntout " + std::to_string(c.tout) + "\n");
  }
  ASSERT_TRUE(dir.run(kOracle8)) << "the oracle failed";
  const std::vector<char> text = dir.read<char>("fails.txt");
  EXPECT_EQ("", std::string(text.begin(), text.end()));
}
// clang-format on

TEST_F(GlobalBcBinary, EightBitFatalPaths) {
  // With switch_off set, the child calls forbid_atomic_cmodel_assert before the kernel. As this
  // happens in the child, the setting does not carry over to later entries or tests.
  struct Fatal {
    const char* name;
    std::vector<int> a, b;
    int ta, tb, op;
    bool switch_off;
    const char* message;
  };
  // Brackets, bars and parentheses of the assertion texts are escaped because the messages are
  // regular expressions. In the six-dimension case equal and broadcast axes alternate, so no two
  // neighbours can be merged and the shape cannot shrink to four dimensions.
  const Fatal cases[] = {
      {"shapes that do not broadcast", {2, 3}, {3, 3}, 2, 2, 0, true,
       "process_shape: Assertion \"new_A_shape\\[i\\] == 1 \\|\\| new_B_shape\\[i\\] == 1\" failed"},
      {"six dimensions that do not merge", {2, 3, 2, 3, 2, 3}, {2, 1, 2, 1, 2, 1}, 2, 2, 0, false,
       "process_shape: Assertion \"merge_dim == 4\" failed"},
      {"comparison of different types", {2, 3}, {2, 3}, 2, 3, 10001, false,
       "cmp op input data type must be same"},
      {"float B with an 8-bit A", {2, 3}, {2, 3}, 2, 0, 0, false, "!IS_FP\\(b_spec->dtype\\)"},
      {"8-bit division, switch off", {2, 3}, {2, 3}, 2, 2, 3, true,
       "nodechip_bcbinary_fix8b: Assertion \"0 && \"not supported binary type"},
  };
  for (const Fatal& f : cases) {
    const uint64_t base = tpu_global_mem_get_start_addr();
    bcbinary_common_spec_t rec{f.op, 0, 0.f, 1, 1, 0, 0};
    const local_tensor_spec in[2] = {tensor(base, f.ta, f.a), tensor(base + 65536, f.tb, f.b)};
    const local_tensor_spec out[1] = {tensor(base + 131072, f.ta, f.a)};
    cmd_id_node node{};
    // The braces make both statements one argument of IN_CHILD, so that the switch and the kernel
    // call run in the same child and in this order.
    EXPECT_EXIT(IN_CHILD({
                  if (f.switch_off) forbid_atomic_cmodel_assert();
                  backend_api_bcbinary_global(&rec, sizeof(rec), in, out, &node);
                }),
                testing::ExitedWithCode(233), f.message)
        << f.name;
  }
}

}  // namespace
