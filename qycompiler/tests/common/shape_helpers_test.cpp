// Shape helpers: reshape codes, squeeze/expand, split sizes, strided-slice
// requests (checked against numpy indexing), axis masks, SAME padding
// and the index odometer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "qycompiler_common.h"
#include "qycompiler_log.h"
#include "qycompiler_utils.h"
#include "test_util.h"

using ::testing::ElementsAreArray;
using ::testing::ExitedWithCode;

namespace qycompiler {
namespace {

// Wraps the pointer interface: the helper fills out and returns how many dimensions it wrote. An
// elem_num of 0 makes a -1 entry use the input's own element count; a non-zero value replaces it,
// so {-1} gives 20 instead of 24 in the cases below.
std::vector<int> reshape(const std::vector<int>& in, const std::vector<int>& spec,
                         unsigned elem_num = 0) {
  int out[MAX_SHAPE_DIMS] = {0};
  int n = reshape_helper(in.data(), static_cast<int>(in.size()), spec.data(),
                         static_cast<int>(spec.size()), out, elem_num);
  return std::vector<int>(out, out + n);
}

TEST(ReshapeHelper, ShapeCodes) {
  // How the codes consume the input {2, 3, 4}: 0 copies one dimension, -2 copies all that remain,
  // -3 multiplies two, and -4 splits one into the two entries that follow, of which one may be -1.
  // Other negatives write 1 but still use up a dimension, so in {0, -7, 0} the last 0 copies 4 and
  // not 3. A second -2 finds nothing left and adds nothing.
  struct Case {
    std::vector<int> in, spec;
    unsigned elem_num;
    std::vector<int> want;
  } cases[] = {
      {{2, 3, 4}, {0, -1}, 0, {2, 12}},
      {{2, 3, 4}, {-2, 1}, 0, {2, 3, 4, 1}},
      {{2, 3, 4}, {-3, 0}, 0, {6, 4}},
      {{2, 3, 4}, {-4, 1, -1, 0, 0}, 0, {1, 2, 3, 4}},
      {{2, 3, 4}, {-4, -1, 1, -2}, 0, {2, 1, 3, 4}},
      {{2, 3, 4}, {-1}, 0, {24}},
      {{2, 3, 4}, {-1}, 20, {20}},
      {{2, 3, 4}, {5, -1}, 0, {5, 5}},          // 24 / 5 rounded up
      {{2, 3, 4}, {-1, 2, -1}, 0, {1, 2, 12}},  // only the last -1 is inferred
      {{2, 3, 4}, {0, -7, 0}, 0, {2, 1, 4}},    // other negatives write 1
      {{6}, {-2, -2}, 0, {6}},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(reshape(c.in, c.spec, c.elem_num), ElementsAreArray(c.want))
        << "spec " << ::testing::PrintToString(c.spec);
  }
}

TEST(ReshapeHelperDeath, Assertions) {
  // The patterns are regular expressions, hence the escaped plus signs. The positions in the
  // messages show how far the input was consumed: in {1, -3} the 1 already used up the 2, so only
  // one dimension is left to merge. In the last row the known dimension is 0, and no value of -1
  // can be derived by dividing by it.
  struct Case {
    std::vector<int> in, spec;
    const char* pattern;
  } cases[] = {
      {{2, 3},
       {0, 0, 0},
       "\\] in_pos < input_dim\n.*ASSERT info: shape_val = 0 means using corresponding bottom "
       "shape. in_pos: 2 should less than input_dim: 2\n"},
      {{2, 3},
       {1, -3},
       "\\] in_pos\\+1 < input_dim\n.*ASSERT info: use the product of two consecutive dimensions "
       "of the input shape as the output dimension. in_pos\\+1: 2 should less than input_dim: 2\n"},
      {{6},
       {-4, 2},
       "\\] shape_pos \\+ 1 < shape_dim\n.*ASSERT info: shape_pos \\+ 1:2 should less than "
       "shape_dim:2\n"},
      {{7},
       {-4, -1, 2},
       "\\] in_val % shape_val1 == 0\n.*ASSERT info: The remainder of in_val: 7 divided by "
       "shape_val1: 2 should be 0\n"},
      {{7},
       {-4, 3, -1},
       "\\] in_val % shape_val0 == 0\n.*ASSERT info: The remainder of in_val: 7 divided by "
       "shape_val0: 3 should be 0\n"},
      {{6}, {-4, -1, 0}, "ASSERT info: shape_val1:0 should be positive\n"},
      {{2, 3, 4}, {1, 1, 1, 1, 1, 1, 1, 1, 1}, "exceed MAX_SHAPE_DIMS:8\n"},
      {{0, 3}, {0, -1}, "cannot infer the -1 dimension"},
  };
  for (const Case& c : cases) {
    // The failing call ends only the child process, so the loop goes on to the next case.
    EXPECT_EXIT(reshape(c.in, c.spec), ExitedWithCode(255), c.pattern)
        << ::testing::PrintToString(c.spec);
  }
}

TEST(SqueezeExpand, Tables) {
  int shape[] = {1, 3, 1, 5};
  int out[MAX_SHAPE_DIMS];
  // An empty axis list drops all the 1s. Otherwise only the named axes are considered: -2 counts
  // from the end and means index 2, and naming axis 1, whose size is 3, leaves the shape untouched
  // without an error.
  struct Squeeze {
    std::vector<int> axes;
    std::vector<int> want;
  } squeezes[] = {{{}, {3, 5}}, {{-2}, {1, 3, 5}}, {{1}, {1, 3, 1, 5}}, {{0, 2}, {3, 5}}};
  for (const Squeeze& c : squeezes) {
    int n = squeeze_shape(shape, 4, c.axes.data(), static_cast<int>(c.axes.size()), out);
    EXPECT_THAT(std::vector<int>(out, out + n), ElementsAreArray(c.want));
  }
  int zero[] = {0, 2, 1};
  EXPECT_EQ(squeeze_shape(zero, 3, nullptr, 0, out), 1);  // size 0 is dropped too
  EXPECT_EQ(out[0], 2);

  int s2[] = {3, 4};
  // A negative axis counts positions in the widened shape, so -1 on a rank 2 input becomes -1 + 2
  // + 1 = 2 and appends, while -3 becomes 0 and prepends.
  struct Expand {
    int axis, num;
    std::vector<int> want;
  } expands[] = {{-1, 1, {3, 4, 1}}, {0, 2, {1, 1, 3, 4}}, {1, 1, {3, 1, 4}}, {-3, 1, {1, 3, 4}}};
  for (const Expand& c : expands) {
    int n = expand_shape(s2, 2, c.axis, c.num, out);
    EXPECT_THAT(std::vector<int>(out, out + n), ElementsAreArray(c.want)) << c.axis;
  }
}

TEST(SqueezeExpandDeath, Assertions) {
  int shape[6] = {1, 2, 3, 4, 5, 6};
  int out[MAX_SHAPE_DIMS];
  // Axis 4 is the first index past a rank 4 shape. The check is strict at the upper end although
  // the message text prints <=.
  int bad_axis = 4;
  EXPECT_EXIT(squeeze_shape(shape, 4, &bad_axis, 1, out), ExitedWithCode(255),
              "\\] axis >= 0 && axis < src_dims\n.*ASSERT info: 0 <= axis:4 <= src_dims:4\n");
  // The bound is strict: 6 + 2 = 8 is refused even though it equals MAX_SHAPE_DIMS.
  EXPECT_EXIT(expand_shape(shape, 6, 0, 2, out), ExitedWithCode(255),
              "\\] src_dims \\+ expand_num < MAX_SHAPE_DIMS\n.*ASSERT info: src_dims:6, "
              "expand_num:2, MAX_SHAPE_DIMS:8\n");
  // -4 + 2 + 1 = -1 is still negative; the message prints this adjusted axis, not the one passed
  // in.
  EXPECT_EXIT(expand_shape(shape, 2, -4, 1, out), ExitedWithCode(255),
              "\\] axis >= 0 && axis <= src_dims\n.*ASSERT info: 0 <= axis:-1 <= src_dims:2\n");
}

TEST(SplitVector, EqualPartsAndOneUnknown) {
  // A list with a single entry is a number of parts and not a size: 12 split in 3 gives parts of
  // 4.
  int three = 3;
  EXPECT_THAT(get_split_vector(1, &three, 12), ElementsAreArray({4, 4, 4}));
  // The -1 part takes what the others leave: 10 - 2 - 3 = 5.
  int sizes[] = {2, -1, 3};
  EXPECT_THAT(get_split_vector(3, sizes, 10), ElementsAreArray({2, 5, 3}));
  int loose[] = {2, 3};
  EXPECT_THAT(get_split_vector(2, loose, 10), ElementsAreArray({2, 3}));  // not checked

  // The message prints the index of the -1 found first, here 1, which shows that a second one was
  // met.
  int two_neg[] = {2, -1, -1};
  EXPECT_EXIT(get_split_vector(3, two_neg, 10), ExitedWithCode(255),
              "\\] neg_dim == -1\n.*ASSERT info: neg_dim:1\n");
  // 10 - 8 - 3 leaves -1 for the unknown part.
  int too_big[] = {8, -1, 3};
  EXPECT_EXIT(get_split_vector(3, too_big, 10), ExitedWithCode(255),
              "\\] left_size >= 0\n.*ASSERT info: left_size:-1\n");
  int five = 5;
  EXPECT_EXIT(get_split_vector(1, &five, 12), ExitedWithCode(255),
              "\\] split_dim_size % split_sizes\\[0\\] == 0\n.*ASSERT info: 12, 5\n");
  // A part count of zero needs its own check ahead of the remainder test, where it would be a
  // division by zero.
  int zero = 0;
  EXPECT_EXIT(get_split_vector(1, &zero, 12), ExitedWithCode(255), "split_sizes\\[0\\]:0");
}

// ---------------------------------------------------------------------------
// Strided slices against numpy indexing.

struct SliceCase {
  // begin, end and stride hold one value per request entry and must have equal lengths. That
  // length may differ from the rank, because an ellipsis covers several dimensions and a new axis
  // covers none.
  std::vector<int> shape, begin, end, stride;
  // Bit i of a mask refers to entry i of the request, not to dimension i of the input.
  int begin_mask = 0, end_mask = 0, ellipsis_mask = 0, new_axis_mask = 0, shrink_mask = 0;
};

// Runs shape inference alone. Its argument order differs from slice_data below, which takes stride
// before end and the shrink mask before the new axis and ellipsis masks. All of them are int
// pointers or ints, so the compiler would not notice a swap.
std::vector<int> calc_shape(const SliceCase& c) {
  int out[MAX_SHAPE_DIMS];
  int n = calc_stride_slice_output_shape(c.shape.data(), static_cast<int>(c.shape.size()),
                                         c.begin.data(), c.end.data(), c.stride.data(),
                                         static_cast<int>(c.begin.size()), c.begin_mask, c.end_mask,
                                         c.ellipsis_mask, c.new_axis_mask, c.shrink_mask, out);
  return std::vector<int>(out, out + n);
}

// Slices an array in which each element equals its own flat index, so the output tells exactly
// which elements were picked and in what order.
std::vector<int> slice_iota(const SliceCase& c, std::vector<int>* out_shape) {
  int count = 1;
  for (int s : c.shape) count *= s;
  std::vector<int> src(count);
  for (int i = 0; i < count; ++i) src[i] = i;
  // A slice never selects more than count elements. The -1 fill cannot occur in the source, so a
  // slot the slice leaves unwritten shows up as a mismatch.
  std::vector<int> out(count + 1, -1);
  int shape[MAX_SHAPE_DIMS];
  int n = slice_data<int>(src.data(), c.shape.data(), static_cast<int>(c.shape.size()),
                          c.begin.data(), c.stride.data(), c.end.data(),
                          static_cast<int>(c.begin.size()), c.begin_mask, c.end_mask, c.shrink_mask,
                          c.new_axis_mask, c.ellipsis_mask, out.data(), shape);
  out_shape->assign(shape, shape + n);
  // Starts at 1 so that an empty shape, a scalar result, keeps one element; a zero dimension makes
  // the product 0 and the output empty.
  int produced = 1;
  for (int s : *out_shape) produced *= s;
  out.resize(produced);
  return out;
}

TEST(StridedSlice, HandCases) {
  SliceCase c;
  c.shape = {4, 6};
  c.begin = {1, 0};
  // On axis 0 the end of -1 means 3, so rows 1 and 2 remain. On axis 1 the end of 0 is ignored
  // because bit 1 of end_mask is set, and 0 to 6 in steps of 2 gives 3 columns.
  c.end = {-1, 0};
  c.stride = {1, 2};
  c.end_mask = 2;
  EXPECT_THAT(calc_shape(c), ElementsAreArray({2, 3}));
  // Bit 0 makes the first entry a single index, which removes that axis from the result.
  c.shrink_mask = 1;
  EXPECT_THAT(calc_shape(c), ElementsAreArray({3}));

  // A negative begin with an end mask counts from the end in both the shape
  // inference and the host slice: 3 elements, not 13.
  SliceCase tail;
  // Begin -3 becomes 7 and the masked end becomes 10, so elements 7, 8 and 9 are taken.
  tail.shape = {10};
  tail.begin = {-3};
  tail.end = {0};
  tail.stride = {1};
  tail.end_mask = 1;
  std::vector<int> shape;
  EXPECT_THAT(calc_shape(tail), ElementsAreArray({3}));
  EXPECT_THAT(slice_iota(tail, &shape), ElementsAreArray({7, 8, 9}));
  EXPECT_THAT(shape, ElementsAreArray({3}));
}

TEST(StridedSliceDeath, ZeroStepNamesTheDimension) {
  SliceCase c;
  c.shape = {4, 6};
  c.begin = {0, 0};
  c.end = {2, 2};
  c.stride = {0, 1};
  // Shape inference and the host slice must both refuse a zero step with the same message, naming
  // the entry's index.
  EXPECT_EXIT(calc_shape(c), ExitedWithCode(255), "\\] step\\[0\\]=0\n$");
  std::vector<int> shape;
  EXPECT_EXIT(slice_iota(c, &shape), ExitedWithCode(255), "\\] step\\[0\\]=0\n$");
}

// Random slice requests with one optional ellipsis, new axes, shrinks and
// masks, every begin and end within [-size, size].
std::vector<SliceCase> random_slice_cases(int count) {
  // A fixed seed keeps the case numbers in failure messages reproducible, though the
  // distribution's sequence may differ between standard libraries.
  std::mt19937 rng(20261216);
  // Both bounds are inclusive.
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  std::vector<SliceCase> cases;
  while (static_cast<int>(cases.size()) < count) {
    SliceCase c;
    int dims = pick(1, 4);
    for (int i = 0; i < dims; ++i) c.shape.push_back(pick(1, 6));
    // Never more real entries than dimensions, so the request always fits the shape. Dimensions
    // that no entry covers are taken whole.
    int real = pick(0, dims);
    bool ellipsis = pick(0, 1) == 1;
    int new_axes = pick(0, 2);
    // Entry kinds: 0 real, 1 ellipsis, 2 new axis.
    std::vector<int> kinds(real, 0);
    if (ellipsis) kinds.insert(kinds.begin() + pick(0, real), 1);
    // New axes go in last and may land on either side of the ellipsis; they do not disturb the
    // count of real entries.
    for (int k = 0; k < new_axes; ++k) kinds.insert(kinds.begin() + pick(0, (int)kinds.size()), 2);
    // Real entries before the ellipsis take the leading dims, after it the trailing ones.
    int ell_pos = -1;
    // Searched only now because inserting new axes can move the ellipsis. With -1, meaning none,
    // all real entries count as leading.
    for (size_t i = 0; i < kinds.size(); ++i)
      if (kinds[i] == 1) ell_pos = static_cast<int>(i);
    int lead = 0;
    for (size_t i = 0; i < kinds.size(); ++i)
      if (kinds[i] == 0 && (ell_pos < 0 || static_cast<int>(i) < ell_pos)) ++lead;
    int dim_of_real = 0;
    // First dimension served by an entry after the ellipsis. With 4 dimensions, 3 real entries and
    // 1 of them leading, this is 4 - 2 = 2: the entries then map to dimensions 0, 2 and 3, and the
    // ellipsis covers dimension 1.
    const int trailing_start = dims - (real - lead);
    int seen_real = 0;
    for (size_t i = 0; i < kinds.size(); ++i) {
      // Ellipsis and new axis entries keep these placeholder values, which the oracle does not
      // read.
      int b = 0, e = 0, s = 1;
      if (kinds[i] == 0) {
        int d = seen_real < lead ? seen_real : trailing_start + (seen_real - lead);
        ++seen_real;
        dim_of_real = c.shape[d];
        b = pick(-dim_of_real, dim_of_real);
        e = pick(-dim_of_real, dim_of_real);
        // Draws again on 0, because a zero step ends the process.
        do s = pick(-3, 3);
        while (s == 0);
        int bit = 1 << i;
        int mode = pick(0, 5);
        if (mode == 0) {
          c.shrink_mask |= bit;
          // Redrawn with a smaller upper limit: a shrink entry is a plain index, and an index
          // equal to the size would raise an error in numpy. The plain slices above may use the
          // full size as a bound.
          b = pick(-dim_of_real, dim_of_real - 1);
        } else {
          // Set only for entries that are not shrinks, since an index needs its begin value.
          if (pick(0, 3) == 0) c.begin_mask |= bit;
          if (pick(0, 3) == 0) c.end_mask |= bit;
        }
      } else if (kinds[i] == 1) {
        c.ellipsis_mask |= 1 << i;
      } else {
        c.new_axis_mask |= 1 << i;
      }
      // Appended for all three kinds, which keeps the position in these lists equal to the mask
      // bit.
      c.begin.push_back(b);
      c.end.push_back(e);
      c.stride.push_back(s);
    }
    cases.push_back(c);
  }
  return cases;
}

TEST(StridedSlice, MatchesNumpyIndexing) {
  QY_REQUIRE_NUMPY();
  std::vector<SliceCase> cases = random_slice_cases(400);
  std::string dir = qytest::make_temp_dir();
  {
    std::vector<int> flat;
    for (const SliceCase& c : cases) {
      // Record layout: rank, shape, entry count, begin, end, stride, then five masks. The script
      // reads the fields back in this order with no separators, so both sides must change
      // together.
      flat.push_back(static_cast<int>(c.shape.size()));
      flat.insert(flat.end(), c.shape.begin(), c.shape.end());
      flat.push_back(static_cast<int>(c.begin.size()));
      flat.insert(flat.end(), c.begin.begin(), c.begin.end());
      flat.insert(flat.end(), c.end.begin(), c.end.end());
      flat.insert(flat.end(), c.stride.begin(), c.stride.end());
      for (int m : {c.begin_mask, c.end_mask, c.ellipsis_mask, c.new_axis_mask, c.shrink_mask})
        flat.push_back(m);
    }
    // The stream lives in this inner block so that its destructor flushes and closes the file
    // before Python opens it.
    std::ofstream f(dir + "/cases.bin", std::ios::binary);
    f.write(reinterpret_cast<const char*>(flat.data()), flat.size() * sizeof(int));
  }
  // The script turns each request into a numpy index tuple, testing ellipsis, new axis and shrink
  // before masks and slices. For each case it writes the rank, the shape, the element count and
  // then the data in row-major order.
  ASSERT_EQ(qytest::run_python(dir, R"PY(
import numpy as np
v = np.fromfile("cases.bin", dtype=np.int32).tolist()
out = []
p = 0
while p < len(v):
    nd = v[p]; p += 1
    shape = v[p:p + nd]; p += nd
    n = v[p]; p += 1
    b = v[p:p + n]; p += n
    e = v[p:p + n]; p += n
    s = v[p:p + n]; p += n
    bm, em, elm, nm, sm = v[p:p + 5]; p += 5
    idx = []
    for i in range(n):
        bit = 1 << i
        if elm & bit:
            idx.append(Ellipsis)
        elif nm & bit:
            idx.append(None)
        elif sm & bit:
            idx.append(b[i])
        else:
            idx.append(slice(None if bm & bit else b[i], None if em & bit else e[i], s[i]))
    r = np.arange(int(np.prod(shape)), dtype=np.int32).reshape(shape)[tuple(idx)]
    out += [r.ndim] + list(r.shape) + [r.size] + r.flatten().tolist()
np.array(out, dtype=np.int32).tofile("want.bin")
)PY"),
            0);
  std::vector<int> want = qytest::read_binary<int>(dir + "/want.bin");
  size_t p = 0;
  for (size_t k = 0; k < cases.size(); ++k) {
    // Even an empty result contributes a rank and a count, so running out of data here means the
    // script stopped short.
    ASSERT_LT(p, want.size());
    int nd = want[p++];
    std::vector<int> want_shape(want.begin() + p, want.begin() + p + nd);
    p += nd;
    // Stored separately from the shape: a scalar result has rank 0 but still one element.
    int size = want[p++];
    std::vector<int> want_data(want.begin() + p, want.begin() + p + size);
    p += size;
    const SliceCase& c = cases[k];
    std::string what = "case " + std::to_string(k) + " shape " + ::testing::PrintToString(c.shape) +
                       " begin " + ::testing::PrintToString(c.begin) + " end " +
                       ::testing::PrintToString(c.end) + " stride " +
                       ::testing::PrintToString(c.stride) + " masks b/e/ell/new/shrink " +
                       std::to_string(c.begin_mask) + "/" + std::to_string(c.end_mask) + "/" +
                       std::to_string(c.ellipsis_mask) + "/" + std::to_string(c.new_axis_mask) +
                       "/" + std::to_string(c.shrink_mask);
    EXPECT_THAT(calc_shape(c), ElementsAreArray(want_shape)) << what;
    std::vector<int> got_shape;
    // The inferred shape and the host slice are each held against numpy, so a disagreement tells
    // which of the two is wrong.
    std::vector<int> got = slice_iota(c, &got_shape);
    EXPECT_THAT(got_shape, ElementsAreArray(want_shape)) << what;
    EXPECT_THAT(got, ElementsAreArray(want_data)) << what;
  }
  // Left-over values would mean the records and the cases had drifted apart.
  EXPECT_EQ(p, want.size());
}

TEST(StridedSlice, DenseSpecExpandsEllipsisAndNewAxes) {
  // x[1, ..., None, ::2] on a [2, 3, 4, 6] input.
  int shape[] = {2, 3, 4, 6};
  // The masks passed below give the entries their meaning: 1 shrinks entry 0, 2 makes entry 1 the
  // ellipsis, 4 makes entry 2 a new axis, and the end mask 8 leaves the end of entry 3 open.
  int begin[] = {1, 0, 0, 0}, end[] = {2, 0, 0, 0}, stride[] = {1, 1, 1, 2};
  int dshape[8], db[8], de[8], ds[8], dims, bm, em, sm;
  stride_slice_dense_spec(shape, 4, begin, end, stride, 4, 0, 8, 2, 4, 1, dshape, &dims, db, de, ds,
                          &bm, &em, &sm);
  ASSERT_EQ(dims, 5);
  EXPECT_THAT(std::vector<int>(dshape, dshape + 5), ElementsAreArray({2, 3, 4, 1, 6}));
  // Bits now count dense positions: the ellipsis became positions 1 and 2 and the new axis
  // position 3, all taken whole. The end mask also has bit 4, because the last entry moved from
  // index 3 to 4.
  EXPECT_EQ(bm, 0b01110);
  EXPECT_EQ(em, 0b11110);
  EXPECT_EQ(sm, 0b00001);
  EXPECT_EQ(ds[4], 2);
}

TEST(AxisMasks, ListToMaskAndBack) {
  int mask[4] = {0, 0, 0, 0};
  // -1 counts from the end and marks axis 3 of 4.
  int axes[] = {-1, 1};
  axis_list_to_mask(axes, 2, 4, mask);
  EXPECT_THAT(mask, ElementsAreArray({0, 1, 0, 1}));
  int all[4] = {0, 0, 0, 0};
  // An empty list selects all the axes.
  axis_list_to_mask(nullptr, 0, 4, all);
  EXPECT_THAT(all, ElementsAreArray({1, 1, 1, 1}));
  int back[4];
  // The way back yields ascending, non-negative axes, so {-1, 1} returns as {1, 3}.
  int n = mask_to_axis_list(mask, 4, back);
  EXPECT_THAT(std::vector<int>(back, back + n), ElementsAreArray({1, 3}));
}

TEST(SamePad, HandCasesAndTensorFlowRule) {
  // For input 8, stride 2 and kernel 3 the output is 4, and 3 * 2 + 3 - 8 = 1 pad is needed. An
  // odd total puts the extra one after. With dilation 2 a kernel of 3 spans 5, so input 10 needs 9
  // + 5 - 10 = 4.
  struct Case {
    int in, stride, kernel, dilation, before, after;
  } cases[] = {{7, 2, 3, 1, 1, 1}, {8, 2, 3, 1, 0, 1}, {7, 4, 3, 1, 0, 0},
               {5, 4, 3, 1, 1, 1},  // a kernel shorter than the stride still pads
               {4, 3, 2, 1, 0, 1}, {10, 1, 3, 2, 2, 2}};
  for (const Case& c : cases) {
    // Starting from -1 exposes an output that was never written, since a pad is never negative.
    int b = -1, a = -1;
    same_pad_calc(c.in, c.stride, c.kernel, c.dilation, b, a);
    EXPECT_EQ(b, c.before) << c.in << "/" << c.stride << "/" << c.kernel;
    EXPECT_EQ(a, c.after) << c.in << "/" << c.stride << "/" << c.kernel;
  }
  // With dilation the effective kernel takes the kernel's place in
  // TensorFlow's max((ceil(in / s) - 1) * s + k_eff - in, 0).
  for (int in = 1; in <= 20; ++in) {
    for (int s = 1; s <= 4; ++s) {
      for (int k = 1; k <= 5; ++k) {
        for (int d = 1; d <= 2; ++d) {
          int eff = (k - 1) * d + 1;
          // (in + s - 1) / s is the rounded-up quotient in integer arithmetic. The clamp matters
          // when the stride skips past the kernel: input 4, stride 4 and kernel 1 gives 0 + 1 - 4
          // = -3.
          int total = std::max(((in + s - 1) / s - 1) * s + eff - in, 0);
          int b, a;
          same_pad_calc(in, s, k, d, b, a);
          ASSERT_EQ(b, total / 2) << in << " " << s << " " << k << " " << d;
          ASSERT_EQ(a, total - total / 2) << in << " " << s << " " << k << " " << d;
        }
      }
    }
  }
}

// TensorFlow's SAME output sizes and pads written as data
// (data/make_tf_same_pad_table.py): the pads reproduce its output size.
TEST(SamePad, TensorFlowTable) {
  std::ifstream f(std::string(QY_TEST_SOURCE_DIR) + "/tests/data/tf_same_pad_table.txt");
  ASSERT_TRUE(f.good());
  std::string line;
  int rows = 0;
  while (std::getline(f, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream row(line);
    int in, stride, kernel, out, before, after;
    // A row that does not parse into six integers fails the test instead of being skipped.
    ASSERT_TRUE(static_cast<bool>(row >> in >> stride >> kernel >> out >> before >> after)) << line;
    int b = -1, a = -1;
    same_pad_calc(in, stride, kernel, 1, b, a);
    EXPECT_EQ(b, before) << line;
    EXPECT_EQ(a, after) << line;
    // Puts the computed pads through the usual output size formula, so they are also checked
    // against the table's size column.
    EXPECT_EQ((in + b + a - kernel) / stride + 1, out) << line;
    ++rows;
  }
  // 380 rows; the loop alone would pass on an empty or shortened table.
  EXPECT_EQ(rows, 19 * 4 * 5);
}

TEST(IncreaseIndice, OdometerWraps) {
  int shape[] = {2, 3};
  // The last axis runs fastest: at its limit of 2 it resets to 0 and carries into the first,
  // giving {1, 0}.
  int idx[] = {0, 2};
  EXPECT_TRUE(increase_indice(idx, shape, 2));
  EXPECT_THAT(idx, ElementsAreArray({1, 0}));
  // At the final index the carry runs off the front, so the function returns false and leaves the
  // index at zero, ready for another pass.
  int last[] = {1, 2};
  EXPECT_FALSE(increase_indice(last, shape, 2));
  EXPECT_THAT(last, ElementsAreArray({0, 0}));
  // Rank 0 has a single position, so there is no next one and the null arrays must not be read.
  EXPECT_FALSE(increase_indice(nullptr, nullptr, 0));
  // Starts at 1 because the initial index is already a position, as in a do-while walk over the 2
  // * 3 elements.
  int steps = 1;
  int walk[] = {0, 0};
  while (increase_indice(walk, shape, 2)) ++steps;
  EXPECT_EQ(steps, 6);
}

}  // namespace
}  // namespace qycompiler
