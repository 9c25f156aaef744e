// NMS kernels on the C model: hard NMS (suppression matrix in L2 SRAM and in
// global memory, one and two output slices), soft NMS (linear and Gaussian
// decay) and the vectorised hard NMS (one pass, several passes, an output
// limit) against numpy models of their conventions, all cases checked by one
// Python run; 40,000 boxes against a float32 model here; hand-computed pairs;
// and the refusals, with the assertion switch off.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "backend_test_util.h"
#include "conv_mm_test_util.h"
#include "kernel_test_util.h"
#include "nodechip_nms.h"
#include "tpu_kernel.h"

namespace {

// Recomputes each case directory in numpy and leaves the mismatches in fails.txt, where an empty
// file means success. The kinds differ at equality: hard drops a box when inter / union > thr in
// double precision, vec keeps one while union x thr > inter in float32. soft pads the scores with
// zeros to a multiple of 16 (200 boxes give 208 places), negates a picked score so that it is not
// picked again, and returns the kept boxes in score order. The script uses np, os, params and rd
// without defining them, so it cannot run on its own.
const char kOracle[] = R"PY(
f32 = np.float32

def area(b):
    return np.maximum((b[:, 2] - b[:, 0]) + f32(1), f32(0)) * \
        np.maximum((b[:, 3] - b[:, 1]) + f32(1), f32(0))

def inter_union(b, ar, i):
    iw = np.maximum((np.minimum(b[i, 2], b[:, 2]) - np.maximum(b[i, 0], b[:, 0])) + f32(1), f32(0))
    ih = np.maximum((np.minimum(b[i, 3], b[:, 3]) - np.maximum(b[i, 1], b[:, 1])) + f32(1), f32(0))
    inter = iw * ih
    return inter, (ar[i] + ar) - inter

def hard(b, s, thr):
    order = np.argsort(-s, kind='stable')
    b = b[order]
    ar = area(b)
    alive = np.ones(len(b), bool)
    keep = []
    for j in range(len(b)):
        if not alive[j]:
            continue
        keep.append(j)
        inter, union = inter_union(b, ar, j)
        iou = np.minimum(inter.astype(np.float64) / union, 1.0)
        alive[j + 1:] &= ~(iou[j + 1:] > thr)
    return order[keep]

def soft(b, s, method, sigma, sthr):
    order = np.argsort(-s, kind='stable')
    b = b[order]
    n = len(b)
    ar = area(b)
    pitch = (n + 15) // 16 * 16
    cur = np.zeros(pitch)
    cur[:n] = s[order]
    keep = []
    for _ in range(pitch):
        q = int(np.argmax(cur))
        if sthr >= cur[q]:
            break
        w = np.ones(pitch)
        if q < n:
            inter, union = inter_union(b, ar, q)
            v = np.minimum(inter.astype(np.float64) / union, 1.0)
            w[:n] = 1.0 - v if method == 0 else np.exp(-(v * v) / sigma)
        cur = cur * w
        cur[q] = -cur[q]
        keep.append(q)
    return order[sorted(k for k in keep if k < n)]

def vec(b, s, thr, max_out):
    order = np.argsort(-s, kind='stable')
    b = b[order]
    ar = area(b)
    alive = ar > 0
    keep = []
    for j in range(len(b)):
        if len(keep) >= max_out:
            break
        if j > 0 and not alive[j]:
            continue
        keep.append(j)
        inter, union = inter_union(b, ar, j)
        alive &= (union * f32(thr)) > inter
    return order[keep]

fails = []
for d in sorted(x for x in os.listdir('.') if x.startswith('case')):
    p = params(d)
    name = open(os.path.join(d, 'name.txt')).read()
    n = p['n']
    thr = float(np.fromfile(os.path.join(d, 'thr.raw'), np.float32)[0])
    if p['kind'] == 2:
        b = rd(d, 'boxes.raw', np.float32).reshape(n, 4)
        s = rd(d, 'scores.raw', np.float32)
        got = rd(d, 'out.raw', np.int32)[:p['count']]
        want = vec(b, s, np.float32(thr), p['max_out'])
        if len(got) != len(want) or (got != want).any():
            fails.append('%s: kept %r... (%d) want %r... (%d)' % (name, got[:8], len(got), want[:8], len(want)))
        continue
    rec = rd(d, 'in.raw', np.float32).reshape(n, 5)
    out = rd(d, 'out.raw', np.float32)
    count = int(out[:1].view(np.int32)[0])
    if p['kind'] == 0:
        want = hard(rec[:, :4], rec[:, 4], thr)
    else:
        sig = float(np.fromfile(os.path.join(d, 'sigma.raw'), np.float32)[0])
        want = soft(rec[:, :4], rec[:, 4], p['method'], sig, thr)
    if count != len(want) or count != p['count']:
        fails.append('%s: count %d (reported %d) want %d' % (name, count, p['count'], len(want)))
        continue
    got = out[1:1 + 5 * count].reshape(count, 5)
    if (got != rec[want]).any():
        fails.append('%s: records differ from row %d' % (name, int(np.argwhere((got != rec[want]).any(1))[0][0])))
open('fails.txt', 'w').write('\n'.join(fails))
)PY";

// One row of the case table, also used alone by the 40,000-box test. kind picks the call made by
// the test and the model run by the oracle, so the two must agree on its meaning.
struct NmsCase {
  const char* name;
  int kind;  // 0 hard, 1 soft, 2 vectorised
  int n;
  float extent, min_side, max_side;  // image side and box sides
  int clusters;                      // > 0: boxes around this many centres
  // For hard and vectorised cases thr is the IoU threshold; for soft ones it is the score at which
  // picking stops. The oracle uses sigma in the Gaussian method alone, where the weight is
  // exp(-IoU^2 / sigma).
  float thr, sigma;
  // The soft model takes method 0 as linear decay (weight 1 - IoU) and another value as Gaussian.
  // max_out limits the vectorised form and has no effect on the other two kinds.
  int method, max_out;
};

class GlobalNms : public OnCmodel {};

// Spacing of the buffers in global memory. The largest list here, 40,000 boxes of 16 bytes, takes
// 640,000 bytes and so stays below the next buffer at 1,048,576.
constexpr uint64_t kMiB = 1ull << 20;

// Boxes with fractional corners (no pair meets a threshold exactly) and
// distinct scores.
void make_boxes(const NmsCase& c, std::mt19937& rng, std::vector<float>& boxes,
                std::vector<float>& scores) {
  // The draws come in a fixed order from the caller's generator: centres, permutation, then
  // position and sides box by box. A change to that order, or to the number of draws, changes the
  // boxes of this case and of those that follow on the same generator.
  std::uniform_real_distribution<float> pos(0.0f, c.extent), side(c.min_side, c.max_side);
  std::uniform_real_distribution<float> jitter(-6.0f, 6.0f);
  // With clusters at 0 both vectors are empty and the loop draws nothing; the box loop then takes
  // uniform positions and never indexes them.
  std::vector<float> cx(c.clusters), cy(c.clusters);
  for (int k = 0; k < c.clusters; ++k) {
    cx[k] = pos(rng);
    cy[k] = pos(rng);
  }
  boxes.resize(static_cast<size_t>(c.n) * 4);
  scores.resize(c.n);
  std::vector<int> perm(c.n);
  for (int i = 0; i < c.n; ++i) perm[i] = i;
  // The shuffled ranks separate score order from storage order, so a kernel that skipped its sort,
  // or returned ranks in place of input indices, would give a different list.
  std::shuffle(perm.begin(), perm.end(), rng);
  for (int i = 0; i < c.n; ++i) {
    float x, y;
    // Boxes go to the centres in turn. With 40,000 boxes and 60 centres, about 667 boxes share a
    // centre, each within 6 pixels of it on either axis, so boxes of one centre overlap heavily.
    if (c.clusters > 0) {
      x = cx[i % c.clusters] + jitter(rng);
      y = cy[i % c.clusters] + jitter(rng);
    } else {
      x = pos(rng);
      y = pos(rng);
    }
    const float w = side(rng), h = side(rng);
    boxes[i * 4 + 0] = x;
    boxes[i * 4 + 1] = y;
    boxes[i * 4 + 2] = x + w;
    boxes[i * 4 + 3] = y + h;
    // Ranks 0 .. n - 1 become scores strictly between 0 and 1: for n = 300 they run from 0.5 / 300
    // to 299.5 / 300. No two are equal, so the sort order is unique and does not depend on how a
    // sort breaks ties.
    scores[i] = (static_cast<float>(perm[i]) + 0.5f) / static_cast<float>(c.n);
  }
}

// Returns a copy, so the bytes of one case survive when the next case overwrites the same global
// addresses. n must already be known to be sane, because it sets the length of the read.
std::vector<uint8_t> bytes_at(uint64_t addr, size_t n) {
  const auto* p = static_cast<const uint8_t*>(tpu_global_mem_addr(addr));
  return std::vector<uint8_t>(p, p + n);
}

// Runs each case on the kernel, stores its input and output in a directory of its own, and starts
// Python once at the end. The kernel results are judged only there; inside the loop the test
// checks no more than that the count is usable.
TEST_F(GlobalNms, KernelsMatchNumpyModels) {
  // clang-format off
  const std::vector<NmsCase> cases = {
      {"hard, 300 boxes, matrix in L2 SRAM",              0, 300,  400,  10, 80, 0, 0.5f, 0, 0, 0},
      {"hard, 1030 sparse boxes: two output slices",     0, 1030, 4000, 5,  20, 0, 0.5f, 0, 0, 0},
      {"soft linear, 200 boxes",                          1, 200,  300,  10, 80, 0, 0.05f, 0, 0, 0},
      {"soft Gaussian, 400 boxes, matrix in global",      1, 400,  500,  10, 80, 0, 0.2f, 0.5f, 1, 0},
      {"vectorised, 300 boxes",                           2, 300,  400,  10, 80, 0, 0.5f, 0, 0, 1000},
      {"vectorised, 1300 boxes in two passes",            2, 1300, 1000, 8,  60, 0, 0.4f, 0, 0, 5000},
      {"vectorised, output limit 10",                     2, 500,  400,  10, 80, 0, 0.5f, 0, 0, 10},
  };
  // clang-format on
  REQUIRE_NUMPY();
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  // One generator serves the whole table, so inserting or removing a case changes the boxes of the
  // cases after it.
  std::mt19937 rng(2024);
  const uint64_t base = tpu_global_mem_get_start_addr();
  // The second buffer holds scores for the vectorised form. The other two kinds carry the score
  // inside the record and use the region at 4 MiB for the suppression matrix instead.
  const uint64_t in = base, scores_at = base + 1 * kMiB, out = base + 2 * kMiB,
                 mask = base + 4 * kMiB;
  int index = 0;
  for (const NmsCase& c : cases) {
    SCOPED_TRACE(c.name);
    reset_kernel_node();
    std::vector<float> boxes, scores;
    make_boxes(c, rng, boxes, scores);
    const std::string cd = oracle_case_dir(index++);
    ASSERT_EQ(0, mkdir(dir.path(cd).c_str(), 0700));
    // Neither a count of -7 nor the 0xEE fill is a possible result: 0xEEEEEEEE is negative as an
    // int32. A count or an output word that the kernel never wrote therefore shows up.
    int count = -7;
    std::memset(tpu_global_mem_addr(out), 0xEE, 1 * kMiB);
    if (c.kind == 2) {
      std::memcpy(tpu_global_mem_addr(in), boxes.data(), boxes.size() * 4);
      std::memcpy(tpu_global_mem_addr(scores_at), scores.data(), scores.size() * 4);
      // In this form the third address is that of the scores, the last but one argument is 1, and
      // the output is a plain list of int32 indices with no count word in front.
      nodechip_nms(in, out, scores_at, 0, 0, c.n, c.thr, 0.0f, 0.0f, 0.0f, 0, &count, 1, c.max_out);
      ASSERT_GE(count, 0);
      dir.write(cd + "boxes.raw", boxes);
      dir.write(cd + "scores.raw", scores);
      dir.write(cd + "out.raw", bytes_at(out, static_cast<size_t>(count) * 4));
    } else {
      // The hard and soft forms take five floats a box, the four corners and then the score, so
      // the separate arrays are interleaved. The 16 bytes copied are the four corners.
      std::vector<float> rec(static_cast<size_t>(c.n) * 5);
      for (int i = 0; i < c.n; ++i) {
        std::memcpy(&rec[i * 5], &boxes[i * 4], 16);
        rec[i * 5 + 4] = scores[i];
      }
      std::memcpy(tpu_global_mem_addr(in), rec.data(), rec.size() * 4);
      if (c.kind == 0) count = 0;  // hard NMS adds to the count
      // index has already been advanced for this case, so the two soft cases see 3 and 4 and run
      // as types 1 and 2. A soft case passes its thr as the score threshold and a fixed 0.9 as the
      // IoU threshold; the oracle is not given the 0.9, so the result must not depend on it.
      nodechip_nms(in, out, mask, 0, c.kind == 0 ? 0 : 1 + index % 3, c.n,
                   c.kind == 0 ? c.thr : 0.9f, c.kind == 1 ? c.thr : 0.0f, c.sigma, 0.0f, c.method,
                   &count, 0, 0);
      // Has to come before the read below: a negative count cast to size_t would ask for an
      // enormous copy.
      ASSERT_GE(count, 0);
      dir.write(cd + "in.raw", rec);
      // The output is an int32 count followed by records of 20 bytes. The oracle compares that
      // word with the count returned through the pointer as well as with its own.
      dir.write(cd + "out.raw", bytes_at(out, 4 + static_cast<size_t>(count) * 20));
      dir.write(cd + "sigma.raw", std::vector<float>{c.sigma});
    }
    // Thresholds travel as raw float32, since a decimal such as 0.05 has no exact float and a
    // rounded text form could move a pair across the limit.
    dir.write(cd + "thr.raw", std::vector<float>{c.thr});
    dir.write_text(cd + "name.txt", c.name);
    dir.write_text(cd + "params.txt",
                   "kind " + std::to_string(c.kind) + "\nn " + std::to_string(c.n) + "\nmethod " +
                       std::to_string(c.method) + "\nmax_out " + std::to_string(c.max_out) +
                       "\ncount " + std::to_string(count) + "\n");
  }
  // Without a finished run fails.txt means nothing, hence the ASSERT. The comparison with an empty
  // string prints the recorded mismatches, with their case names, when there are some.
  ASSERT_TRUE(dir.run(kOracle)) << "the oracle failed";
  const std::vector<char> text = dir.read<char>("fails.txt");
  EXPECT_EQ("", std::string(text.begin(), text.end()));
}

// The largest list, checked by a float32 model in the test itself (the
// engine's sort of 40,000 keys dominates the time; one case only).
TEST_F(GlobalNms, FortyThousandClusteredBoxes) {
  // 60 centres, sides of 20 to 40 pixels, threshold 0.3 and at most 12 kept boxes. The small limit
  // also bounds the model below, which compares a candidate with no more than 12 kept boxes.
  const NmsCase c = {"", 2, 40000, 3000, 20, 40, 60, 0.3f, 0, 0, 12};
  std::mt19937 rng(77);
  std::vector<float> boxes, scores;
  make_boxes(c, rng, boxes, scores);
  const uint64_t base = tpu_global_mem_get_start_addr();
  std::memcpy(tpu_global_mem_addr(base), boxes.data(), boxes.size() * 4);
  std::memcpy(tpu_global_mem_addr(base + kMiB), scores.data(), scores.size() * 4);
  int count = -1;
  nodechip_nms(base, base + 2 * kMiB, base + kMiB, 0, 0, c.n, c.thr, 0, 0, 0, 0, &count, 1,
               c.max_out);
  // Greedy in score order: a box survives a kept one while thr x union > intersection.
  std::vector<int> order(c.n);
  for (int i = 0; i < c.n; ++i) order[i] = i;
  // std::sort is not stable, which does no harm here because make_boxes gives distinct scores.
  std::sort(order.begin(), order.end(), [&](int a, int b) { return scores[a] > scores[b]; });
  // Corners are inclusive, so a box from 0 to 9 is 10 wide. An inverted box gets a side of 0
  // instead of a negative one, as two negative sides would multiply to a positive area.
  auto area = [&](int i) {
    const float w = std::max((boxes[i * 4 + 2] - boxes[i * 4]) + 1.0f, 0.0f);
    const float h = std::max((boxes[i * 4 + 3] - boxes[i * 4 + 1]) + 1.0f, 0.0f);
    return w * h;
  };
  std::vector<int> want;
  for (int i : order) {
    if (static_cast<int>(want.size()) == c.max_out) break;
    // The best box is kept whatever its area, as in the oracle's vec; a later one needs a positive
    // area. Testing a candidate against the kept boxes gives the same list as letting kept boxes
    // suppress forward.
    bool keep = area(i) > 0 || want.empty();
    for (size_t k = 0; k < want.size() && keep; ++k) {
      const int j = want[k];
      const float iw = std::max(
          (std::min(boxes[i * 4 + 2], boxes[j * 4 + 2]) - std::max(boxes[i * 4], boxes[j * 4])) +
              1.0f,
          0.0f);
      const float ih = std::max((std::min(boxes[i * 4 + 3], boxes[j * 4 + 3]) -
                                 std::max(boxes[i * 4 + 1], boxes[j * 4 + 1])) +
                                    1.0f,
                                0.0f);
      const float inter = iw * ih;
      // The order of operations follows the oracle, areas first and then minus the intersection,
      // because float32 rounding depends on it. The comparison is strict, so a pair exactly at the
      // threshold is suppressed.
      keep = ((area(j) + area(i)) - inter) * c.thr > inter;
    }
    if (keep) want.push_back(i);
  }
  // Stops on a wrong count, so the read below covers exactly the entries that the model expects.
  ASSERT_EQ(static_cast<int>(want.size()), count);
  const auto* got = static_cast<const int32_t*>(tpu_global_mem_addr(base + 2 * kMiB));
  EXPECT_EQ(want, std::vector<int>(got, got + count));
}

// Five floats without padding, 20 bytes, matching the kernel's record. Vectors of it are copied to
// and from global memory as they are, so a new member would break run_hard.
struct Rec {
  float x1, y1, x2, y2, s;
};

// Hard NMS of records; returns the output (count word dropped).
std::vector<Rec> run_hard(const std::vector<Rec>& recs, float thr, int* count) {
  const uint64_t base = tpu_global_mem_get_start_addr();
  std::memcpy(tpu_global_mem_addr(base), recs.data(), recs.size() * sizeof(Rec));
  *count = 0;
  // The count starts at 0 because the kernel adds to it; a value left from an earlier call would
  // be carried into the result.
  nodechip_hard_nms(base, base + kMiB, base + 2 * kMiB, static_cast<int>(recs.size()),
                    static_cast<int>(recs.size()), thr, count, 0, 0, 0, 0);
  int32_t word;
  std::memcpy(&word, tpu_global_mem_addr(base + kMiB), 4);
  // EXPECT and not ASSERT, since an ASSERT needs a function that returns void. A negative word
  // gives an empty list below, so a bad count cannot size the vector.
  EXPECT_EQ(*count, word);
  std::vector<Rec> out(word > 0 ? word : 0);
  std::memcpy(out.data(), static_cast<uint8_t*>(tpu_global_mem_addr(base + kMiB)) + 4,
              out.size() * sizeof(Rec));
  return out;
}

TEST_F(GlobalNms, HandComputedPairs) {
  const uint64_t base = tpu_global_mem_get_start_addr();
  int count = 0;
  // IoU 50 / 150 above 0.3: only the better box stays.
  const std::vector<Rec> pair = {{5, 0, 14, 9, 0.8f}, {0, 0, 9, 9, 0.9f}};
  // Both boxes are 10 x 10 and share columns 5 to 9: 50 shared, 100 + 100 - 50 = 150 in union, IoU
  // 1/3. The better box stands second in the input, so the result also shows that the list was
  // sorted.
  std::vector<Rec> kept = run_hard(pair, 0.3f, &count);
  ASSERT_EQ(1, count);
  EXPECT_EQ(0.0f, kept[0].x1);
  EXPECT_EQ(0.0f, kept[0].y1);
  EXPECT_EQ(9.0f, kept[0].x2);
  EXPECT_EQ(9.0f, kept[0].y2);
  EXPECT_EQ(0.9f, kept[0].s);

  const float boxes[8] = {0, 0, 9, 9, 5, 0, 14, 9}, scores[2] = {0.9f, 0.8f};
  std::memcpy(tpu_global_mem_addr(base), boxes, sizeof(boxes));
  std::memcpy(tpu_global_mem_addr(base + 4096), scores, sizeof(scores));
  int32_t* idx = static_cast<int32_t*>(tpu_global_mem_addr(base + 8192));
  // The -1 tells an index 0 that the kernel wrote from a word it left alone. idx points straight
  // into global memory and is used again for the empty lists.
  idx[0] = idx[1] = -1;
  // The same pair with the better box first: 150 x 0.3 = 45 is not greater than 50, so the second
  // box goes and index 0 remains.
  nodechip_hard_nms_v2(base, base + 4096, base + 8192, 2, 100, &count, 0.3f);
  ASSERT_EQ(1, count);
  EXPECT_EQ(0, idx[0]);

  // Identical boxes: IoU 1 is not above a threshold of 1.0 (both stay), the
  // vectorised form suppresses at any threshold; boxes touching in one pixel
  // column overlap (+1 widths): IoU 10 / 190.
  const std::vector<Rec> twins = {{1, 1, 8, 8, 0.5f}, {1, 1, 8, 8, 0.7f}};
  // Each twin covers 8 x 8 = 64 pixels, so IoU is exactly 1: not above 1.0, but above 0.99.
  EXPECT_EQ(2u, run_hard(twins, 1.0f, &count).size());
  EXPECT_EQ(1u, run_hard(twins, 0.99f, &count).size());
  const std::vector<Rec> touch = {{0, 0, 9, 9, 0.9f}, {9, 0, 18, 9, 0.8f}};
  EXPECT_EQ(1u, run_hard(touch, 0.05f, &count).size());
  EXPECT_EQ(2u, run_hard(touch, 0.06f, &count).size());
  const float same[8] = {1, 1, 8, 8, 1, 1, 8, 8};
  std::memcpy(tpu_global_mem_addr(base), same, sizeof(same));
  // Here 64 x 1.0 > 64 is false, so one twin is dropped. The scores at base + 4096 are still the
  // pair's 0.9 and 0.8.
  nodechip_hard_nms_v2(base, base + 4096, base + 8192, 2, 100, &count, 1.0f);
  EXPECT_EQ(1, count);

  // Empty lists: nothing kept, the output untouched.
  idx[0] = 1234;
  // An empty list must set the count to 0, even in the hard form that otherwise adds to it, so
  // each call starts from 5. The 1234 at the output address must outlive the three calls, which
  // rules out a written count word too.
  count = 5;
  nodechip_hard_nms(base, base + 8192, base + kMiB, 0, 0, 0.5f, &count, 0, 0, 0, 0);
  EXPECT_EQ(0, count);
  count = 5;
  nodechip_soft_nms(base, base + 8192, base + kMiB, 0, 0, &count, 0.5f, 0.5f, 0.1f);
  EXPECT_EQ(0, count);
  count = 5;
  nodechip_hard_nms_v2(base, base + 4096, base + 8192, 0, 10, &count, 0.5f);
  EXPECT_EQ(0, count);
  EXPECT_EQ(1234, idx[0]);
}

// Position numbers over rows of lanes (past 64 rows into the next slot),
// as int32 and as FP32; and the local-to-global copy of a mask block.
TEST_F(GlobalNms, SerialNumbersAndMaskCopy) {
  // 70 rows of 16 numbers on 64 lanes. Row 69 lies on lane 5 in the second 64-byte slot and starts
  // at 69 x 16 = 1104; rows 63 and 64 check both sides of the wrap.
  nodechip_serial_number_gen(0, 8192, 32768, 0, 0, 70, 16);
  for (int r : {0, 1, 63, 64, 69})
    for (int k : {0, 7, 15}) {
      const auto* v = static_cast<const int32_t*>(
          tpu_local_mem_addr(r % 64, 8192 + static_cast<uint32_t>(r / 64) * 64 + k * 4));
      EXPECT_EQ(r * 16 + k, *v) << "row " << r << " place " << k;
    }
  // With the fifth argument at 1 the numbers are floats. Rows of 5 show that counting goes on from
  // the row length, not the slot size: row 2 ends at 14.
  nodechip_serial_number_gen(0, 8192, 32768, 0, 1, 3, 5);
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 5; ++k)
      EXPECT_EQ(static_cast<float>(r * 5 + k),
                *static_cast<const float*>(tpu_local_mem_addr(r, 8192 + k * 4)));

  // A (2, 3, 2, 3) FP32 block: local channel stride 16 elements, n stride
  // one slot; global n stride 40 elements.
  for (int n = 0; n < 2; ++n)
    for (int c = 0; c < 3; ++c)
      for (int i = 0; i < 6; ++i)
        *static_cast<float*>(tpu_local_mem_addr(c, 4096 + n * 64 + i * 4)) =
            static_cast<float>(100 * n + 10 * c + i);
  const uint64_t g = tpu_global_mem_get_start_addr();
  // Clears both samples with their gaps, 2 x 40 floats, so that a stray write between them can be
  // seen.
  std::memset(tpu_global_mem_addr(g), 0, 80 * 4);
  const dim4 shape = {2, 3, 2, 3};
  move_mask_merge_to_ddr_vec(4096, 40, g, &shape, DT_FP32);
  // The host reads global memory directly below, so the copy has to be finished first.
  tpu_poll();
  const auto* out = static_cast<const float*>(tpu_global_mem_addr(g));
  for (int n = 0; n < 2; ++n)
    for (int c = 0; c < 3; ++c)
      for (int i = 0; i < 6; ++i)
        EXPECT_EQ(static_cast<float>(100 * n + 10 * c + i), out[n * 40 + c * 6 + i]);
  // The three channels of a sample lie packed, 3 x 6 = 18 elements, and the next sample starts at
  // 40. Element 18 is the first of the gap and must keep its zero.
  EXPECT_EQ(0.0f, out[18]);
}

// Lists beyond the plans, unknown types and long packs are refused with the
// switch off too: the first two never reach memory.
TEST_F(GlobalNms, RefusalsEndTheProcess) {
  const uint64_t b = tpu_global_mem_get_start_addr();
  // Runs in the child process: turns the assertion switch off, makes the call, and leaves with
  // status 0 if the call returns. A refusal that did not happen is thus a wrong exit status.
  auto off = [](auto f) {
    forbid_atomic_cmodel_assert();
    f();
    std::exit(0);
  };
  int count = 0;
  // 40001 is one past the limit, which itself is allowed. The pattern leaves the source line open,
  // so moving the kernel's code does not break the test.
  EXPECT_EXIT(
      IN_CHILD(off([&] { nodechip_nms(b, b, b, 0, 0, 40001, 0.5f, 0, 0, 0, 0, &count, 0, 0); })),
      testing::ExitedWithCode(kAssertStatus),
      "nodechip_hard_nms: [0-9]+: proposal_size <= \\(40000\\)");
  // The soft form has a lower limit: 22501 is already refused. This assertion and the next end
  // with status 233, the others in this test with kAssertStatus.
  EXPECT_EXIT(
      IN_CHILD(off([&] { nodechip_nms(b, b, b, 0, 2, 22501, 0.5f, 0, 0, 0, 0, &count, 0, 0); })),
      testing::ExitedWithCode(233),
      "nodechip_soft_nms: Assertion \"proposal_size <= MAX_SOFT_SUPPORT_PROPOSAL_NUM\" failed");
  EXPECT_EXIT(
      IN_CHILD(off([&] { nodechip_nms(b, b, b, 0, 0, 40001, 0.5f, 0, 0, 0, 0, &count, 1, 9); })),
      testing::ExitedWithCode(233), "Assertion \"proposal_size <= MAX_PROPOSAL_NUM_V2\" failed");
  // Ten boxes are within the limits, so the type alone can be the reason for the refusal. The next
  // call likewise has a valid type and length and an unknown weighting method.
  EXPECT_EXIT(
      IN_CHILD(off([&] { nodechip_nms(b, b, b, 0, 4, 10, 0.5f, 0, 0, 0, 0, &count, 0, 0); })),
      testing::ExitedWithCode(kAssertStatus),
      "nms_type 4 is not 0 \\(hard\\) or 1 .. 3 \\(soft\\)");
  EXPECT_EXIT(
      IN_CHILD(off([&] { nodechip_nms(b, b, b, 0, 1, 10, 0.5f, 0, 0, 0, 2, &count, 0, 0); })),
      testing::ExitedWithCode(kAssertStatus),
      "nodechip_soft_nms_caculate_overlap: [0-9]+: 0\nASSERT info: soft NMS weighting_method 2");
  // The bound is exclusive: 65536 is refused and 65535 is the longest length the condition admits.
  EXPECT_EXIT(IN_CHILD(off([&] { pack_info_to_l2(L2_SRAM_START_ADDR, b, 1u << 16); })),
              testing::ExitedWithCode(kAssertStatus),
              "pack_info_to_l2: [0-9]+: len < \\(1 << 16\\)");
}

}  // namespace
