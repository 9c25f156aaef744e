// Slice geometry of the local entries (clipping, slice view, output extent)
// against a brute-force enumeration of rows in Python, and the two forms of
// failed checks.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "backend_test_util.h"
#include "conv_mm_test_util.h"
#include "local_kernel_frame.h"

namespace {

// Every row of the slice is enumerated: real when inside [0, full), read
// when inside [first, last); pads are read rows outside the tensor, unused
// counts the real rows outside the read range, out the window positions.
const char kClipOracle[] = R"PY(
rows = [list(map(int, l.split())) for l in open('clip_in.txt')]
bad = []
for r in rows:
    idx, sl, full, ub, ue, k, d, s = r[:8]
    got = r[8:]
    # Inside the tensor a negative unused count reads nothing beyond the slice.
    if idx + sl <= full: ue = max(ue, 0)
    end, first, last = idx + sl, idx + ub, idx + sl - ue
    real = [y for y in range(idx, end) if 0 <= y < full]
    read = list(range(first, last))
    want = [len(real),
            sum(1 for y in read if y < 0),
            sum(1 for y in read if y >= full),
            sum(1 for y in real if y < first),
            sum(1 for y in real if y >= last)]
    ext = (k - 1) * d + 1
    want.append((len(read) - ext) // s + 1)
    if want != got:
        bad.append('%s: got %s want %s' % (r[:8], got, want))
open('fails.txt', 'w').write('\n'.join(bad[:10]))
)PY";

TEST(LocalKernelFrame, ClippingAndOutputExtentMatchRowEnumeration) {
  REQUIRE_NUMPY();
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  std::ostringstream text;
  int cases = 0;
  const int full = 8;
  for (int idx = -3; idx <= 7; ++idx)
    for (int slice = 1; idx + slice <= full + 3; ++slice)
      for (int ub = 0; ub <= 3; ++ub)
        for (int ue = -1; ue <= 3; ++ue) {
          const int first = idx + ub, last = idx + slice - ue;
          // Read ranges that lie inside the padded axis and hold a window.
          if (first >= last || first < -3 || last > full + 3 || first > full || last < 0) continue;
          // A slice holds real rows; a negative unused count only occurs inside the tensor.
          if (idx + slice <= 0 || (ue < 0 && (idx <= 0 || idx + slice >= full))) continue;
          const int k = 1 + (cases % 3), d = 1 + (cases % 2), s = 1 + (cases % 3 == 1);
          if (idx + slice - (ue > 0 ? ue : 0) - first < (k - 1) * d + 1) continue;
          int out = -9, pb = -9, pe = -9, oub = -9, oue = -9;
          clip_slice_and_unused(idx, slice, full, ub, ue, &out, &pb, &pe, &oub, &oue);
          const int ext = local_window_out_extent(out, pb, pe, k, d, oub, oue, s);
          text << idx << ' ' << slice << ' ' << full << ' ' << ub << ' ' << ue << ' ' << k << ' '
               << d << ' ' << s << ' ' << out << ' ' << pb << ' ' << pe << ' ' << oub << ' '
               << oue << ' ' << ext << '\n';
          ++cases;
        }
  ASSERT_GT(cases, 300);
  dir.write_text("clip_in.txt", text.str());
  ASSERT_TRUE(dir.run(kClipOracle));
  const std::vector<char> fails = dir.read<char>("fails.txt");
  EXPECT_EQ("", std::string(fails.begin(), fails.end()));
}

// Only out_slice is required: null outputs are skipped.
TEST(LocalKernelFrame, ClippingWritesOnlyTheOutputsGiven) {
  int out = 0;
  clip_slice_and_unused(-2, 6, 10, 0, 0, &out, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(4, out);
}

TEST(LocalKernelFrame, SliceViewFoldsDepthAndTrailingDims) {
  const local_sec_info sec{0, 3, 3, 5, 1, 0, 7, 0, 7, 1, 0, 6, 0, 6};
  local_sec_info sec3d = sec;
  sec3d.group_type = 1;
  struct Case {
    const char* name;
    const local_sec_info* sec;
    int dims;
    std::vector<int> shape;
    dim4 want;
  } cases[] = {
      {"2-D descriptor", &sec, 2, {4, 9}, {3, 9, 1, 1}},
      {"2-D descriptor, one batch item", &sec, 2, {1, 9}, {1, 9, 1, 1}},
      {"4-D descriptor", &sec, 4, {4, 9, 20, 30}, {3, 9, 7, 6}},
      {"height 1 is absent", &sec, 4, {4, 9, 1, 30}, {3, 9, 1, 6}},
      {"5-D in a normal group folds w", &sec, 5, {4, 9, 20, 3, 10}, {3, 9, 7, 6}},
      {"5-D in a 3-D group folds depth into n", &sec3d, 5, {4, 9, 2, 20, 30}, {15, 9, 7, 6}},
      {"6-D in a 3-D group", &sec3d, 6, {1, 9, 2, 20, 3, 4}, {5, 9, 7, 6}},
      {"4-D in a 3-D group", &sec3d, 4, {4, 9, 20, 30}, {3, 9, 7, 6}},
      {"0-D descriptor", &sec, 0, {}, {1, 1, 1, 1}},
  };
  for (const Case& c : cases) {
    local_tensor_spec spec{};
    spec.dims = c.dims;
    for (size_t i = 0; i < c.shape.size(); ++i) spec.shape[i] = c.shape[i];
    const dim4 v = local_slice_shape(c.sec, &spec);
    EXPECT_EQ(c.want.n, v.n) << c.name;
    EXPECT_EQ(c.want.c, v.c) << c.name;
    EXPECT_EQ(c.want.h, v.h) << c.name;
    EXPECT_EQ(c.want.w, v.w) << c.name;
  }
}

// The kernel form ends with status 233 and the condition; the info form
// with status 255 (-1) and its info line.
TEST(LocalKernelFrameDeathTest, BothFailureForms) {
  EXPECT_EXIT(IN_CHILD(KERNEL_ASSERT(1 + 1 == 3)), testing::ExitedWithCode(233),
              "local_kernel_frame_test:[0-9]+: .*: Assertion \"1 \\+ 1 == 3\" failed.");
  EXPECT_EXIT(IN_CHILD(KERNEL_ASSERT_INFO(2 < 1, "%s", "slice too tall")),
              testing::ExitedWithCode(kAssertStatus), "ASSERT info: slice too tall\n");
  EXPECT_EXIT(IN_CHILD(local_window_out_extent(8, 1, 1, 3, 1, 0, 0, 0)),
              testing::ExitedWithCode(233), "Assertion \"stride > 0\" failed.");
}

}  // namespace
