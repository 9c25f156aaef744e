// The global strided slice on the C model against numpy: masks, negative
// begins, ends of 0, steps 1 to 3 and large steps on each axis, 1 to 8
// dims, and each of the three strategies (one strided copy, one copy per
// output batch, the local pipeline whole or with rows cut), which the
// command counts tell apart; the pipeline's sections are checked for
// races; and the refusals.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "backend_kernels.h"
#include "backend_test_util.h"
#include "conv_mm_test_util.h"
#include "data_move_records.h"
#include "global_kernel_test_util.h"
#include "kernel_test_util.h"
#include "parallel_section_checker.h"
#include "tpu_kernel.h"
#include "tpu_utils.h"

namespace {

using namespace global_kernel_test;

// Feeds random bytes to the strided slice and checks each case for races, stray writes and, where
// the table names one, the strategy, before a single numpy run compares the contents.
// run_slice_cases holds that loop, and the two large tables supply it. The index rules are written
// twice, in output_count to size the output area and in the Python script to form the wanted
// values, and the two must stay in step. The record entry is checked against hand-computed values
// instead, and the refusals run in child processes.
constexpr int kI8 = 2;

// The kernel's index rules written out: on the last four axes a negative
// begin and an end of 0 or below count from the axis end; leading axes take
// begin and end as given. numpy then slices.
const char kSliceOracle[] = R"PY(
RAW = {1: np.uint8, 2: np.uint16, 4: np.uint32}
fails = []
for d in sorted(x for x in os.listdir('.') if x.startswith('case')):
    p = params(d)
    name = open(os.path.join(d, 'name.txt')).read()
    dims = p['dims']
    shape = [p['s%d' % i] for i in range(dims)]
    idx = []
    for k in range(dims):
        size = shape[k]
        b = 0 if p['bm'] >> k & 1 else p['b%d' % k]
        e = size if p['em'] >> k & 1 else p['e%d' % k]
        if k >= dims - 4:
            if b < 0:
                b += size
            if e <= 0:
                e += size
        idx.append(slice(b, e, p['t%d' % k]))
    x = rd(d, 'x.raw', RAW[p['esize']]).reshape(shape)
    want = x[tuple(idx)].reshape(-1)
    got = rd(d, 'got.raw', RAW[p['esize']])[:want.size]
    bad = got != want
    if bad.any():
        i = np.argwhere(bad)[0][0]
        fails.append('%s: %d of %d differ, first at %d' % (name, bad.sum(), bad.size, i))
open('fails.txt', 'w').write('\n'.join(fails))
)PY";

// The values name what the command counters must show after the call; with kAny the counters are
// not looked at and the contents alone decide.
enum Strategy { kAny, kDirect, kPerBatch, kPipeline };

// The four lists need one entry per axis, as the loops below index them all by the length of
// shape. Bit k of a mask belongs to axis k: set in begin_mask it replaces the begin by 0, set in
// end_mask the end by the axis size.
struct SliceCase {
  const char* name;
  std::vector<int> shape, begin, end, stride;
  int begin_mask, end_mask;
  int dtype;
  Strategy strategy;
};

// Multiplies in size_t from the first factor on, so large shapes do not overflow int; an empty
// list gives 1.
size_t volume(const std::vector<int>& s) {
  size_t v = 1;
  for (int x : s) v *= static_cast<size_t>(x);
  return v;
}

// The one-byte code is answered here, and esize is asked for the other codes alone.
int elem_size(int code) { return code == kI8 ? 1 : esize(code); }

// numpy's output extent under the kernel's index rules.
size_t output_count(const SliceCase& c) {
  // For {3, 5, 7, 9} from {0, 1, -6, 0} to the ends with steps {2, 3, 2, 3} the third begin
  // becomes 1 and the extents are 2, 2, 3 and 3, so 36 elements.
  const int dims = static_cast<int>(c.shape.size());
  size_t v = 1;
  for (int k = 0; k < dims; ++k) {
    const int size = c.shape[k];
    int b = (c.begin_mask >> k & 1) ? 0 : c.begin[k];
    int e = (c.end_mask >> k & 1) ? size : c.end[k];
    // With up to four axes the test holds for each of them. With six, axes 0 and 1 keep their
    // values as given, while on axis 3 of size 5 a begin of -2 and an end of 0 become 3 and 5.
    if (k >= dims - 4) {
      if (b < 0) b += size;
      if (e <= 0) e += size;
    }
    // An empty range makes the product 0; without the test its negative length would be converted
    // to a huge size_t.
    v *= e > b ? static_cast<size_t>((e - b - 1) / c.stride[k] + 1) : 0;
  }
  return v;
}

class GlobalStrideSlice : public OnCmodel {};

// Returns void because the fatal assertions need it. One of them ends the loop early, and then the
// script does not run for the cases already recorded either.
void run_slice_cases(const std::vector<SliceCase>& cases) {
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  std::mt19937 rng(103);
  for (size_t i = 0; i < cases.size(); ++i) {
    const SliceCase& c = cases[i];
    const int dims = static_cast<int>(c.shape.size());
    const int es = elem_size(c.dtype);
    // The output size is worked out before the call, because it decides where the guard bytes
    // start.
    const size_t bytes = volume(c.shape) * es, ybytes = output_count(c) * es;
    const uint64_t xa = tpu_global_mem_get_start_addr();
    const uint64_t ya = (xa + bytes + 4095) / 4096 * 4096;
    // Both areas must fit the C model's global memory; a case that is too large fails here by
    // name, before its data is written.
    ASSERT_LE(ya + ybytes - xa, cmodel_get_global_mem_size(0)) << c.name;
    std::vector<uint8_t> xraw(bytes);
    // The standard does not define this distribution for character types, so it draws int and the
    // result is narrowed.
    std::uniform_int_distribution<int> byte(0, 255);
    // Random bytes can form NaN, which is unequal to itself, so the script reads the data as
    // unsigned integers of the element size and compares bit patterns.
    for (auto& b : xraw) b = static_cast<uint8_t>(byte(rng));
    std::memcpy(tpu_global_mem_addr(xa), xraw.data(), bytes);
    // Covers the output and 64 bytes behind it; the bytes behind must still hold this value after
    // the call.
    std::memset(tpu_global_mem_addr(ya), 0xEE, ybytes + 64);
    // Restarts the command ids, so that the ids read after the call count this case's commands
    // alone.
    reset_kernel_node();
    std::vector<std::string> conflicts;
    {
      ParallelSectionChecker checker;
      // The index arrays are passed as host addresses in integers, so the vectors of the case have
      // to stay alive during the call; cases holds them for the whole loop.
      nodechip_stride_slice(xa, ya, c.shape.data(), dims, c.begin_mask, c.end_mask,
                            reinterpret_cast<uint64_t>(c.begin.data()),
                            reinterpret_cast<uint64_t>(c.end.data()),
                            reinterpret_cast<uint64_t>(c.stride.data()), tpu_type_convert(c.dtype));
      conflicts = checker.conflicts();
    }
    EXPECT_TRUE(conflicts.empty()) << c.name << ": " << conflicts.front();
    cmd_id_node node;
    tpu_get_id_node(&node);
    // One strided copy is a single GDMA command, one copy per batch is several, and both leave the
    // BD count at 0. The pipeline is recognised by its BD commands, however many copies it issues.
    if (c.strategy == kDirect) {
      EXPECT_EQ(1u, node.gdma_cmd_id) << c.name;
      EXPECT_EQ(0u, node.bd_cmd_id) << c.name;
    } else if (c.strategy == kPerBatch) {
      EXPECT_GT(node.gdma_cmd_id, 1u) << c.name;
      EXPECT_EQ(0u, node.bd_cmd_id) << c.name;
    } else if (c.strategy == kPipeline) {
      EXPECT_GT(node.bd_cmd_id, 0u) << c.name;
    }
    // Nothing is written behind the output.
    const auto* yp = static_cast<const uint8_t*>(tpu_global_mem_addr(ya));
    for (int k = 0; k < 64; ++k) ASSERT_EQ(0xEE, yp[ybytes + k]) << c.name;
    const std::string cd = oracle_case_dir(static_cast<int>(i));
    ASSERT_EQ(0, mkdir(dir.path(cd).c_str(), 0700));
    dir.write_text(cd + "name.txt", c.name);
    // The script looks up exactly these keys: s, b, e and t followed by the axis number, next to
    // dims, esize, bm and em. Begins and ends go out unresolved, so Python applies the index rules
    // itself.
    std::string p = "dims " + std::to_string(dims) + "\nesize " + std::to_string(es) + "\nbm " +
                    std::to_string(c.begin_mask) + "\nem " + std::to_string(c.end_mask) + "\n";
    for (int d = 0; d < dims; ++d)
      p += "s" + std::to_string(d) + " " + std::to_string(c.shape[d]) + "\nb" + std::to_string(d) +
           " " + std::to_string(c.begin[d]) + "\ne" + std::to_string(d) + " " +
           std::to_string(c.end[d]) + "\nt" + std::to_string(d) + " " +
           std::to_string(c.stride[d]) + "\n";
    dir.write_text(cd + "params.txt", p);
    dir.write(cd + "x.raw", xraw);
    dir.write(cd + "got.raw", std::vector<uint8_t>(yp, yp + ybytes));
  }
  // One run judges all the recorded cases; it must succeed, since the script writes fails.txt at
  // its very end.
  ASSERT_TRUE(dir.run(kSliceOracle)) << "the oracle failed";
  const std::vector<char> text = dir.read<char>("fails.txt");
  EXPECT_EQ("", std::string(text.begin(), text.end()));
}

// Small steps are expected to take the pipeline and large ones a copy per batch. Extents are worth
// tracing when a row is added: the 2-D case {7, 50} from {2, 1} to {7, -1} with steps {2, 3} ends
// its channels at 49 and yields 3 * 16 = 48 elements. An axis of extent 1, such as 1 to 2 with
// step 3, gives one element whatever its step.
TEST_F(GlobalStrideSlice, SlicesMatchNumpy) {
  REQUIRE_NUMPY();
  // clang-format off
  run_slice_cases({
      // name                                     shape                    begin                    end                      stride                   bmask emask dtype strategy
      {"everything, steps 1",                     {2, 3, 4, 5},            {0, 0, 0, 0},            {0, 0, 0, 0},            {1, 1, 1, 1},            0,    15,   kF32, kDirect},
      {"negative begin, end 0 is the axis end",   {3, 5, 7, 9},            {1, -3, 0, 2},           {3, 0, 7, 9},            {1, 1, 2, 1},            0,    0,    kF16, kDirect},
      {"steps 2 3 2 3 through local memory",      {3, 5, 7, 9},            {0, 1, -6, 0},           {3, 5, 7, 9},            {2, 3, 2, 3},            0,    0,    kF32, kPipeline},
      {"w step 2, extent-1 axis reset",           {4, 70, 6, 11},          {1, 0, 4, 1},            {2, 70, 5, 11},          {3, 1, 2, 2},            0,    0,    kI8,  kPipeline},
      {"large w step: one copy per batch",        {4, 6, 5, 200},          {0, 1, 0, 3},            {4, 6, 5, 200},          {1, 2, 1, 70},           0,    0,    kF32, kPerBatch},
      {"large h times w step",                    {3, 4, 130, 40},         {0, 0, 0, 0},            {3, 4, 130, 40},         {2, 1, 20, 3},           15,   15,   kF16, kPerBatch},
      {"1-D step 3",                              {100},                   {5},                     {0},                     {3},                     0,    1,    kF32, kPipeline},
      {"1-D large step",                          {1000},                  {-999},                  {1000},                  {100},                   0,    0,    kI8,  kPerBatch},
      {"2-D channel step 3",                      {7, 50},                 {2, 1},                  {7, -1},                 {2, 3},                  0,    0,    kF16, kPipeline},
      {"2-D large channel step",                  {5, 300},                {0, 7},                  {5, 300},                {2, 80},                 0,    0,    kF32, kPerBatch},
      {"3-D masks, negative begins",              {6, 7, 8},               {-4, 1, -7},             {0, 6, 0},               {1, 2, 3},               2,    1,    kI8,  kPipeline},
      {"rows cut: one batch too large",           {1, 3, 300, 200},        {0, 0, 0, 0},            {1, 3, 300, 200},        {1, 1, 2, 3},            0,    0,    kF32, kPipeline},
      {"batches in several slices",               {20, 130, 20, 30},       {0, 0, 1, 0},            {20, 130, 20, 30},       {1, 1, 2, 2},            0,    0,    kF16, kPipeline},
      {"5-D, leading step 2 and begin mask",      {5, 3, 4, 5, 6},         {3, 0, 1, 0, 1},         {5, 3, 4, 5, 6},         {2, 1, 2, 1, 2},         1,    0,    kF32, kAny},
      {"6-D, leading begins",                     {3, 4, 2, 5, 3, 7},      {1, 1, 0, -2, 0, 0},     {3, 4, 2, 0, 3, 7},      {1, 3, 1, 1, 2, 1},      0,    0,    kF16, kAny},
      {"7-D, large inner step",                   {2, 2, 3, 2, 3, 4, 150}, {0, 1, 0, 0, 0, 0, 2},   {2, 2, 3, 2, 3, 4, 150}, {1, 1, 2, 1, 1, 1, 70},  0,    0,    kI8,  kAny},
      {"8-D, ends masked",                        {2, 3, 2, 2, 3, 2, 3, 5},{1, 0, 0, 1, 0, 0, 1, 1},{0, 0, 0, 0, 0, 0, 0, 0},{1, 2, 1, 1, 2, 1, 1, 2},0,    255,  kF32, kAny},

  });
  // clang-format on
}

// Slices whose rows or channels one load of the pipeline cannot hold go
// as several calls of the kernel, each of which fits.
TEST_F(GlobalStrideSlice, SlicesPastTheLoadBufferGoInParts) {
  // Odd lengths and begins test the last element of a part: 16385 columns with step 2 give 8193
  // outputs, and 40001 columns from 1 with step 2 give 20000. In the 5-D case the begin -19999 on
  // 20000 columns means 1, so step 3 gives 6667.
  REQUIRE_NUMPY();
  // clang-format off
  run_slice_cases({
      // name                                     shape                    begin                    end                      stride                   bmask emask dtype strategy
      {"a row one past the buffer",               {1, 1, 2, 16385},        {0, 0, 0, 0},            {1, 1, 2, 16385},        {1, 1, 1, 2},            0,    0,    kF32, kPipeline},
      {"wide rows of two batches, odd begin",     {2, 3, 2, 40001},        {0, 0, 0, 1},            {2, 3, 2, 40001},        {1, 1, 1, 2},            0,    0,    kF16, kPipeline},
      {"70001 channels, rows of 5, step 2",       {1, 70001, 5},           {0, 0, 1},               {1, 70001, 5},           {1, 1, 2},               0,    0,    kF32, kPipeline},
      {"channels past the copy's field",          {65536, 3},              {0, 0},                  {65536, 3},              {1, 2},                  0,    0,    kI8,  kPipeline},
      {"32769 channels of rows of 20",            {1, 32769, 2, 20},       {0, 0, 0, 0},            {1, 32769, 2, 20},       {1, 1, 2, 2},            0,    0,    kF32, kPipeline},
      {"5-D, wide last axis, negative begin",     {2, 1, 1, 2, 20000},     {0, 0, 0, 0, -19999},    {2, 1, 1, 2, 20000},     {1, 1, 1, 1, 3},         0,    0,    kF32, kAny},
  });
  // clang-format on
}

// The record entry reads its index arrays from the record.
TEST_F(GlobalStrideSlice, EntryReadsTheRecord) {
  const uint64_t base = tpu_global_mem_get_start_addr();
  std::vector<float> x(2 * 3 * 10);
  // Each element holds its own index, so (i, j, k) reads 30 * i + 10 * j + k and the wanted values
  // can be worked out by hand.
  for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(i);
  std::memcpy(tpu_global_mem_addr(base), x.data(), x.size() * 4);
  strideslice_common_spec_t rec;
  // The zeros matter: end_index[2] is left at 0, which the slice reads as the end of the axis.
  std::memset(&rec, 0, sizeof(rec));
  rec.begin_mask = 1;
  rec.begin_index[1] = 1;
  rec.begin_index[2] = 8;  // end 0: through the axis end
  rec.end_index[0] = 2;
  rec.end_index[1] = 3;
  // Zeroed steps would be refused, so the three axes in use get 1.
  for (int k = 0; k < 3; ++k) rec.stride[k] = 1;
  const local_tensor_spec in[1] = {tensor(base, kF32, {2, 3, 10})};
  const local_tensor_spec out[1] = {tensor(base + 4096, kF32, {2, 2, 2})};
  api_strideslice_global(in, out, &rec);
  const auto* y = static_cast<const float*>(tpu_global_mem_addr(base + 4096));
  // Batches 0 and 1, rows 1 and 2, columns 8 and 9: the first value is 10 + 8 = 18, and the second
  // batch starts at 30 + 10 + 8 = 48.
  const float want[8] = {18, 19, 28, 29, 48, 49, 58, 59};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(want[i], y[i]) << i;
}

TEST_F(GlobalStrideSlice, RefusalsNameTheirCause) {
  const uint64_t base = tpu_global_mem_get_start_addr();
  // message is a regular expression for the child's error output, so brackets and parentheses of
  // the assertion text are escaped. switch_off runs the case with the assertion switch off, to
  // show that the bounds checks do not depend on it.
  struct Fatal {
    const char* name;
    std::vector<int> shape, begin, end, stride;
    bool switch_off;
    const char* message;
  };
  // clang-format off
  const Fatal cases[] = {
      {"step 0",                        {4, 5},          {0, 0},          {4, 5},          {1, 0},          false,
       "stride_slice_4dim: Assertion \"strides_orig\\[i\\] > 0\" failed"},
      {"end before begin",              {4, 5},          {3, 0},          {2, 5},          {1, 1},          false,
       "stride_slice_4dim: Assertion \"\\(end - begin\\) >= 0\" failed"},
      {"begin beyond the axis",         {4, 5},          {0, 7},          {4, 9},          {1, 1},          true,
       "stride_slice_4dim: Assertion .*end\\[k\\] <= size\\[k\\]"},
      {"leading end beyond the axis",   {3, 2, 2, 2, 2}, {0, 0, 0, 0, 0}, {4, 2, 2, 2, 2}, {1, 1, 1, 1, 1}, true,
       "nodechip_stride_slice: Assertion .*e <= shape\\[k\\]"},
      {"negative leading begin",        {3, 2, 2, 2, 2}, {-1, 0, 0, 0, 0},{3, 2, 2, 2, 2}, {1, 1, 1, 1, 1}, true,
       "nodechip_stride_slice: Assertion .*lb\\[k\\] >= 0"},
  };
  // clang-format on
  for (const Fatal& f : cases) {
    // The switch object is created inside the child and deliberately not deleted, so it is still
    // in place when the kernel refuses. In the last two cases the first of five axes is a leading
    // one, where -1 is not counted from the end and 4 exceeds the size 3.
    EXPECT_EXIT(IN_CHILD({
                  AssertSwitchOff* off = f.switch_off ? new AssertSwitchOff : nullptr;
                  (void)off;
                  nodechip_stride_slice(base, base + 4096, f.shape.data(),
                                        static_cast<int>(f.shape.size()), 0, 0,
                                        reinterpret_cast<uint64_t>(f.begin.data()),
                                        reinterpret_cast<uint64_t>(f.end.data()),
                                        reinterpret_cast<uint64_t>(f.stride.data()), DT_FP32);
                }),
                testing::ExitedWithCode(233), f.message)
        << f.name;
  }
}

}  // namespace
