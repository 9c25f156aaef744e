// The length split, the pipeline ring and the N/H sectioning: the worked
// slicings, a Python transcription of the split over many lengths and
// types, the ring's stage schedule and the fatal checks.
#include "split_util.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "backend_test_util.h"
#include "conv_mm_test_util.h"

namespace {

// Drives three small state machines to their end and compares their steps with literal tables, a
// Python transcription or expected process exits. walk() runs a length split and text_of() turns
// its slices into the text that both the tables and the transcription are compared with.
// ring_schedule() does the same for the pipeline ring: one update per iteration, then one query
// per stage. In both, the update comes first and returns 0 once nothing is left, so the state
// describes a slice only after a non-zero update.
struct Slice {
  int N, C, H, W;
  uint64_t offset;
};

// The whole walk, checking that slices are consecutive and sized N*C*H*W.
std::vector<Slice> walk(uint64_t len, split_info_t* info) {
  length_split_t split;
  // A null info is allowed and selects the built-in limits, 4096x64x128x16 in the transcription.
  init_length_split(&split, len, info);
  std::vector<Slice> out;
  // A sum kept apart from split.processed, so a gap or an overlap between slices shows up as a
  // mismatch.
  uint64_t next = 0;
  while (update_length_split(&split)) {
    // processed is the start of the current slice, not its end, so it is compared before this
    // slice is added to next.
    EXPECT_EQ(next, split.processed);
    EXPECT_EQ(uint64_t(split.N) * split.C * split.H * split.W, split.slice);
    out.push_back({split.N, split.C, split.H, split.W, split.processed});
    next += split.slice;
  }
  // The update that returns 0 also clears slice, so code that adds up slices after the end adds
  // nothing.
  EXPECT_EQ(0u, split.slice);
  EXPECT_EQ(0, update_length_split(&split)) << "a finished split stays finished";
  if (len > 0) {
    EXPECT_EQ(len, next);
  }
  return out;
}

// Each slice ends in a space, also the last one. An empty walk therefore gives an empty string,
// and expected texts must keep their trailing space, as the Python format does.
std::string text_of(const std::vector<Slice>& v) {
  std::ostringstream s;
  for (const Slice& x : v) s << x.N << 'x' << x.C << 'x' << x.H << 'x' << x.W << ' ';
  return s.str();
}

TEST(LengthSplit, HintFillsOneBufferPerType) {
  struct Case {
    data_type_t dtype;
    uint64_t budget;
    split_info_t want;
  };
  // Traced through the transcription for DT_FP32: a bank of 16384 bytes holds 16384 / 16 lanes / 4
  // bytes = 256 rows, or 4096 elements. 0x10000 bytes are 16384 elements, hence N = 4. 1000 bytes
  // are 250 elements, less than a bank, so N = 1 and H = 250 / 16 = 15. 8 bytes give 0 rows,
  // raised to 1.
  const Case cases[] = {
      {DT_FP32, 0x10000, {4, 64, 256, 16}}, {DT_FP16, 0x10000, {4, 64, 256, 32}},
      {DT_INT8, 0x10000, {4, 64, 256, 64}}, {DT_INT32, 0x40000, {16, 64, 256, 16}},
      {DT_FP32, 1000, {1, 64, 15, 16}},  // under one bank: fewer rows
      {DT_FP32, 8, {1, 64, 1, 16}},      // never zero rows
  };
  for (const Case& c : cases) {
    // Starts at -1 so that a field the hint leaves unwritten cannot match the positive limits
    // expected.
    split_info_t info{-1, -1, -1, -1};
    split_info_hint_by_localmem(&info, c.budget, c.dtype);
    EXPECT_EQ(0, std::memcmp(&c.want, &info, sizeof(info)))
        << "dtype " << c.dtype << " budget " << c.budget << ": got " << info.max_n << ' '
        << info.max_c << ' ' << info.max_h << ' ' << info.max_w;
  }
}

TEST(LengthSplit, WorkedSlicings) {
  split_info_t fp32;
  split_info_hint_by_localmem(&fp32, 0x10000, DT_FP32);
  split_info_t one_n = {1, 64, 8, 16};
  struct Case {
    const char* name;
    uint64_t len;
    split_info_t* info;
    const char* want;
  };
  // What is left after the full blocks shrinks in a fixed order: whole rows over all 64 lanes,
  // then whole lanes of one row, then single elements. In the third case 5120 elements become
  // 1x64x5x16, 112 become 1x7x1x16 and the last 3 become 1x1x1x3. With max_n = 1 a block is 64 * 8
  // * 16 = 8192 elements, so three blocks take three slices instead of one with N = 3.
  const Case cases[] = {
      {"empty", 0, &fp32, ""},
      {"shorter than a row", 11, &fp32, "1x1x1x11 "},
      {"three blocks, rows, lanes, rest", 4ull * 64 * 256 * 16 * 3 + 64 * 16 * 5 + 16 * 7 + 3,
       &fp32, "4x64x256x16 4x64x256x16 4x64x256x16 1x64x5x16 1x7x1x16 1x1x1x3 "},
      {"max_n of one never gives N > 1", 3 * 64 * 8 * 16 + 16, &one_n,
       "1x64x8x16 1x64x8x16 1x64x8x16 1x1x1x16 "},
      {"default limits", 2ull * 64 * 128 * 16 + 1, nullptr, "2x64x128x16 1x1x1x1 "},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, text_of(walk(c.len, c.info))) << c.name;
}

TEST(LengthSplit, HintedSplitSharesItsLimits) {
  length_split_t a, b;
  init_length_split_with_hint(&a, 1000, 0x10000, DT_FP32);
  EXPECT_EQ(16, a.info->max_w);
  // This call rewrites the limits that a still points to: 16 for DT_FP32 turns into 64 for
  // DT_INT8. A hinted split still in progress would see the limits of the later one.
  init_length_split_with_hint(&b, 1000, 0x10000, DT_INT8);
  EXPECT_EQ(a.info, b.info);
  EXPECT_EQ(64, a.info->max_w) << "one static record behind every hinted split";
}

TEST(LengthSplit, TraceLines) {
  split_info_t info = {2, 64, 4, 16};
  pipeline_info_t ring;
  length_split_t split;
  // Capturing has to begin before the split is set up, because the line with the limits is
  // expected too.
  testing::internal::CaptureStdout();
  init_length_split(&split, 3, &info);
  update_length_split(&split);
  pipeline_info_init(&ring, 3);
  pipeline_info_update(&ring, 1);
  // After one update the slice is still in stage 0, so stage 1 reports should_work=0 although
  // valid_num is 1. This query accounts for the ring's only trace line.
  pipeline_should_work(&ring, 1, nullptr);
  // An update prints the state it finds on entry. Here that is processed=0 with slice=3: a slice
  // is added to processed by the following update, not by the one that creates it.
  update_length_split(&split);
  EXPECT_EQ(
      "[DBG] max_n=2 max_c=64 max_h=4 max_w=16\n"
      "[DBG] len=3, processed=0, slice=0\n"
      "[DBG] length split: total=3, processed=0,\n"
      "              N=1, C=1, H=1, W=3, slice=3\n"
      "[DBG] valid_num=1, step=1, should_work=0\n"
      "[DBG] len=3, processed=0, slice=3\n",
      testing::internal::GetCapturedStdout());
}

// Transcription of the hint and the split; "budget 0" means the default limits.
const char kSplitOracle[] = R"PY(
NPU, LMEM, BANKS = 64, 256 * 1024, 16
out = []
for line in open('cases.txt'):
    length, esize, eu, budget = map(int, line.split())
    if budget == 0:
        mn, mc, mh, mw = 4096, 64, 128, 16
    else:
        rows = LMEM // BANKS // eu // esize
        mw, mc = eu, NPU
        elems, per_bank = budget // esize, rows * eu
        if elems < per_bank:
            mn, mh = 1, max(elems // eu, 1)
        else:
            mn, mh = elems // per_bank, rows
    done, s = 0, []
    while done < length:
        rem = length - done
        if rem >= mc * mh * mw:
            sh = (min(rem // (mc * mh * mw), mn), mc, mh, mw)
        elif rem >= mc * mw:
            sh = (1, mc, rem // (mc * mw), mw)
        elif rem >= mw:
            sh = (1, rem // mw, 1, mw)
        else:
            sh = (1, 1, 1, rem)
        s.append('%dx%dx%dx%d ' % sh)
        done += sh[0] * sh[1] * sh[2] * sh[3]
    out.append(''.join(s))
open('want.txt', 'w').write('\n'.join(out) + '\n')
)PY";

// Writes one input line per combination and appends the C++ slicing to got in the same loop, so
// both texts have the same order and can be compared as a whole. Length 0 gives an empty line on
// both sides.
TEST(LengthSplit, MatchesTranscriptionOverLengthsAndTypes) {
  REQUIRE_NUMPY();
  const data_type_t types[] = {DT_FP32, DT_FP16, DT_BFP16, DT_INT8, DT_UINT8, DT_INT16, DT_INT32};
  // Chosen on and beside the points where the shape changes: 16 is one DT_FP32 row, 1024 is a row
  // over 64 lanes, and 262144 = 64 * 256 * 16 is a block with N = 1.
  const uint64_t lengths[] = {0,      1,      15,     16,         17,
                              63,     1023,   1024,   1025,       64 * 16 * 5 + 3,
                              262143, 262144, 262145, 1ull << 20, (1ull << 20) + 77,
                              3000017};
  // 3000 bytes stay below one bank for all the types listed, which takes the branch with N = 1;
  // 0x20000 gives N = 8.
  const uint64_t budgets[] = {0, 0x10000, 3000, 0x20000};
  std::ostringstream cases, got;
  for (data_type_t t : types)
    for (uint64_t budget : budgets)
      for (uint64_t len : lengths) {
        cases << len << ' ' << tpu_data_type_size(t) << ' ' << tpu_eu_num(t) << ' ' << budget
              << '\n';
        split_info_t info;
        // With budget 0 info stays uninitialized, so it must not be passed on; walk() gets a null
        // pointer instead.
        if (budget) split_info_hint_by_localmem(&info, budget, t);
        got << text_of(walk(len, budget ? &info : nullptr)) << '\n';
      }
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  dir.write_text("cases.txt", cases.str());
  ASSERT_TRUE(dir.run(kSplitOracle)) << "the transcription failed";
  const std::vector<char> want = dir.read<char>("want.txt");
  EXPECT_EQ(std::string(want.begin(), want.end()), got.str());
}

// Runs the ring over k slices and records, per iteration, which slice each
// stage works on (-1 for idle), identifying slices by the slot they entered.
std::vector<std::vector<int>> ring_schedule(int stages, int slices) {
  pipeline_info_t ring;
  pipeline_info_init(&ring, stages);
  // A slice keeps its slot while it moves through the stages, so the slot alone tells a later
  // stage which slice it holds.
  std::vector<int> slice_in_slot(MAX_PIPELINE_NUM, -1);
  std::vector<std::vector<int>> rows;
  int entered = 0;
  // The bound stops a ring that fails to drain. The longest schedule asked for, 20 slices in 8
  // stages, needs 27 iterations.
  for (int guard = 0; guard < 100; ++guard) {
    const int has_new = entered < slices ? 1 : 0;
    if (!pipeline_info_update(&ring, has_new)) break;
    std::vector<int> row(stages, -1);
    for (int s = 0; s < stages; ++s) {
      int slot = -1;
      const int works = pipeline_should_work(&ring, s, &slot);
      // The slot is checked before looking at works: an idle stage must also get a slot inside the
      // ring, and the initial -1 shows whether it was written.
      EXPECT_GE(slot, 0);
      EXPECT_LT(slot, stages);
      // Stage 0 is queried first and records its slice before the row reads the map. In any other
      // order the row would show the slice that used this slot before.
      if (s == 0 && works) slice_in_slot[slot] = entered++;
      if (works) row[s] = slice_in_slot[slot];
    }
    rows.push_back(row);
  }
  return rows;
}

TEST(PipelineRing, EveryStageSeesEverySliceInOrder) {
  const struct {
    int stages, slices;
  } cases[] = {{3, 0}, {3, 1}, {3, 2}, {3, 7}, {1, 4}, {2, 5}, {8, 3}, {8, 20}};
  for (const auto& c : cases) {
    const auto rows = ring_schedule(c.stages, c.slices);
    // The last slice enters in iteration slices - 1 and needs stages - 1 more to leave: 7 slices
    // in 3 stages take 9 iterations. Without slices the sum would give 2, but the ring never
    // starts.
    const int want_iters = c.slices == 0 ? 0 : c.slices + c.stages - 1;
    ASSERT_EQ(size_t(want_iters), rows.size()) << c.stages << " stages, " << c.slices;
    for (int r = 0; r < want_iters; ++r)
      for (int s = 0; s < c.stages; ++s) {
        // Stage s runs s iterations behind stage 0. In iteration 4 of 3 stages, stages 0, 1 and 2
        // hold slices 4, 3 and 2; a number outside the range means the ring is still filling or
        // already draining.
        const int want = r - s >= 0 && r - s < c.slices ? r - s : -1;
        EXPECT_EQ(want, rows[r][s])
            << c.stages << " stages, " << c.slices << " slices, iter " << r << " stage " << s;
      }
  }
}

TEST(PipelineRing, LateNewSliceIsIgnoredOnceDrained) {
  pipeline_info_t ring;
  pipeline_info_init(&ring, 3);
  EXPECT_EQ(1, pipeline_info_update(&ring, 1));
  // One update without a new slice clears has_more for good; from here on the ring only drains.
  EXPECT_EQ(1, pipeline_info_update(&ring, 0));
  EXPECT_EQ(0, ring.has_more);
  EXPECT_EQ(1, pipeline_info_update(&ring, 1)) << "the first slice is still in stage 2";
  EXPECT_EQ(0, pipeline_should_work(&ring, 0, nullptr));
  EXPECT_EQ(1, pipeline_should_work(&ring, 2, nullptr));
  // The slice has now left the last stage, and the new one offered does not start the ring again;
  // that takes a new pipeline_info_init.
  EXPECT_EQ(0, pipeline_info_update(&ring, 1));
}

TEST(SameTensorSplitNh, SectionCounts) {
  struct Case {
    int tensors, budget, n, c, h, w;
    uint32_t nsecs, hsecs;
  };
  // Budgets are in bytes per section for all tensors together. With 7 x 1040 an item takes 3 *
  // 29120 = 87360 bytes, so 3 items fit in 262144 and 4 items need 2 N sections. With 2 x 100 x
  // 1000 an item takes 2400000 bytes, or 9.2 budgets, hence 10 H sections. With rows of 16384, two
  // rows take 393216 bytes and one takes 196608, so the 5 rows end up in 5 sections.
  const Case cases[] = {
      // each item takes 3 x 29120 bytes, a third of the budget
      {3, 0x40000, 4, 1, 7, 1040, 2, 1},
      {3, 0x40000, 1, 1, 7, 1040, 1, 1},
      {3, 0x40000, 2, 1, 7, 1040, 1, 1},
      // 2.4 MB per item: ten H sections, one item per section
      {3, 0x40000, 1, 2, 100, 1000, 1, 10},
      {3, 0x40000, 4, 2, 100, 1000, 4, 10},
      // the first guess (4) leaves 2-row sections that do not fit: 5
      {3, 0x40000, 1, 1, 5, 16384, 1, 5},
      {3, 0x40000, 1, 1, 0, 16, 1, 1},
  };
  for (const Case& c : cases) {
    // Both counts come back in one 64-bit value, nsecs in the low half and hsecs in the high half;
    // 4 and 10 arrive as (10 << 32) + 4.
    const uint64_t r = same_tensor_split_nh(c.tensors, c.budget, c.n, c.c, c.h, c.w);
    EXPECT_EQ(c.nsecs, uint32_t(r)) << c.n << ' ' << c.c << ' ' << c.h << ' ' << c.w;
    EXPECT_EQ(c.hsecs, uint32_t(r >> 32)) << c.n << ' ' << c.c << ' ' << c.h << ' ' << c.w;
  }
  // These sizes match rounding h * w up to 16 elements of 4 bytes: 1 and 16 elements take 64
  // bytes, 17 take 128.
  EXPECT_EQ(64u, get_neuron_csize_local(1, 1));
  EXPECT_EQ(64u, get_neuron_csize_local(4, 4));
  EXPECT_EQ(128u, get_neuron_csize_local(17, 1));
}

TEST(SplitUtilDeathTest, ChecksEndTheProcess) {
  struct Case {
    const char* name;
    void (*run)();
    // A regular expression searched for in the child's error output, so literal parentheses need a
    // backslash.
    const char* message;
  };
  const Case cases[] = {
      {"nine stages",
       [] {
         pipeline_info_t ring;
         // Nine is the first count refused; the schedule test above runs with 8 stages.
         pipeline_info_init(&ring, 9);
       },
       "Assertion \"pipe_num <= MAX_PIPELINE_NUM\" failed"},
      {"stage past the ring",
       [] {
         pipeline_info_t ring;
         pipeline_info_init(&ring, 3);
         pipeline_info_update(&ring, 1);
         // Stages count from 0, so 3 is the first index outside a ring of three.
         pipeline_should_work(&ring, 3, nullptr);
       },
       "Assertion \"step>=0 && step<info->pipe_num_\" failed"},
      {"one row does not fit", [] { same_tensor_split_nh(3, 0x40000, 1, 1, 5, 32768); },
       "Assertion \"\\(int\\)nh_secs.hsecs < input_h\" failed"},
      {"a zero limit",
       [] {
         // With max_h = 0 a full block would have 0 elements, and the number of blocks left is a
         // division by that size. The limits are therefore checked at setup, before any slice is
         // cut.
         split_info_t info = {4, 64, 0, 16};
         length_split_t split;
         init_length_split(&split, 100, &info);
       },
       "max_h > 0"},
  };
  for (const Case& c : cases)
    EXPECT_EXIT(IN_CHILD(c.run()), testing::ExitedWithCode(233), c.message) << c.name;
  // The guards that keep the ring inside its flags hold with the switch off too.
  EXPECT_EXIT(IN_CHILD({
                AssertSwitchOff off;
                pipeline_info_t ring;
                pipeline_info_init(&ring, 9);
              }),
              testing::ExitedWithCode(233), "pipe_num <= MAX_PIPELINE_NUM");
  // A single row of 32768 takes 3 * 32768 * 4 = 393216 bytes, more than the budget of 262144, so
  // no number of H sections can fit and there is no result to return.
  EXPECT_EXIT(IN_CHILD({
                AssertSwitchOff off;
                same_tensor_split_nh(3, 0x40000, 1, 1, 5, 32768);
              }),
              testing::ExitedWithCode(233), "nh_secs.hsecs < input_h");
}

}  // namespace
