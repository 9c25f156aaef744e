// The proposal layer on the C model: random heads of 1 and 8 images against
// a numpy model of the layer's +1 convention (anchors, decoding, filters,
// per-image top candidates, greedy suppression, row caps), with and without
// scores, through the kernel interface and the plain kernel, all cases
// checked by one Python run; the anchor planes; more than 4800 candidates;
// the host-copied and the gathered outputs; and the refusals.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "backend_test_util.h"
#include "conv_mm_test_util.h"
#include "detection_records.h"
#include "kernel_test_util.h"
#include "nodechip_proposal.h"
#include "tpu_kernel.h"

namespace {

// Runs inside the oracle directory over each case folder in sorted order and writes one line per
// mismatch to fails.txt, so an empty file means agreement. Image index and scores must match
// exactly, coordinates within 1e-5 relative plus 1e-3 absolute. A box survives suppression only
// while threshold times union is strictly greater than the intersection, so an overlap equal to
// the threshold is dropped. Zero-area boxes are dropped too, except that the top candidate is
// always kept. The stable sort puts tied scores in anchor, row, column order.
const char kOracle[] = R"PY(
f32 = np.float32

def rnd(x):
    return np.floor(np.abs(x) + 0.5) * np.sign(x)

def anchors(base, scales, ratios):
    out = []
    for r in ratios:
        for s in scales:
            ws = rnd(np.sqrt(base * base / float(r)))
            hs = rnd(ws * float(r))
            w, h = s * ws, s * hs
            x1, y1 = 0.5 * base - 0.5 * w, 0.5 * base - 0.5 * h
            out.append([x1, y1, x1 + w - 1, y1 + h - 1])
    return np.array(out, np.float32)

def area(b):
    return np.maximum((b[:, 2] - b[:, 0]) + f32(1), f32(0)) * \
        np.maximum((b[:, 3] - b[:, 1]) + f32(1), f32(0))

def suppress(b, thr, limit):
    ar = area(b)
    alive = ar > 0
    keep = []
    for j in range(len(b)):
        if len(keep) >= limit:
            break
        if j > 0 and not alive[j]:
            continue
        keep.append(j)
        iw = np.maximum((np.minimum(b[j, 2], b[:, 2]) - np.maximum(b[j, 0], b[:, 0])) + f32(1), f32(0))
        ih = np.maximum((np.minimum(b[j, 3], b[:, 3]) - np.maximum(b[j, 1], b[:, 1])) + f32(1), f32(0))
        inter = iw * ih
        alive &= (((ar[j] + ar) - inter) * f32(thr)) > inter
    return keep

def proposals(d, p):
    N, H, W, S, R = p['n'], p['h'], p['w'], p['scales'], p['ratios']
    A = S * R
    fl = rd(d, 'floats.raw', np.float32)
    scales = rd(d, 'anchor_scales.raw', np.int32)
    ratios = rd(d, 'ratios.raw', np.float32)
    nms_thr, score_thr = fl[0], fl[1]
    info = rd(d, 'info.raw', np.float32)
    sc = rd(d, 'scores.raw', np.float32).reshape(N, 2 * A, H, W)[:, A:]
    de = rd(d, 'deltas.raw', np.float32).reshape(N, A, 4, H, W)
    an = anchors(p['base'], scales, ratios)
    fs = f32(p['stride'])
    sx = (np.arange(W, dtype=np.float32) * fs)[None, None, :]
    sy = (np.arange(H, dtype=np.float32) * fs)[None, :, None]
    x1 = an[:, 0, None, None] + sx + np.zeros((1, H, 1), np.float32)
    y1 = an[:, 1, None, None] + sy + np.zeros((1, 1, W), np.float32)
    x2 = an[:, 2, None, None] + sx + np.zeros((1, H, 1), np.float32)
    y2 = an[:, 3, None, None] + sy + np.zeros((1, 1, W), np.float32)
    wd = (x2 - x1) + f32(1)
    hd = (y2 - y1) + f32(1)
    rows, scores = [], []
    for b in range(N):
        cx = (x1 + wd * f32(0.5)) + de[b, :, 0] * wd
        cy = (y1 + hd * f32(0.5)) + de[b, :, 1] * hd
        pw = np.exp(de[b, :, 2].astype(np.float64)).astype(np.float32) * wd
        ph = np.exp(de[b, :, 3].astype(np.float64)).astype(np.float32) * hd
        ms = f32(p['min_size']) * info[2]
        mask = (pw >= ms) & (ph >= ms) & (sc[b] >= score_thr)
        bx1 = cx + pw * f32(-0.5)
        by1 = cy + ph * f32(-0.5)
        bx2 = bx1 + pw
        by2 = by1 + ph
        clip = lambda v, hi: np.minimum(np.maximum(v, f32(0)), hi)
        box = np.stack([clip(bx1, info[1]), clip(by1, info[0]), clip(bx2, info[1]), clip(by2, info[0])], -1)
        cand = box[mask]
        s = sc[b][mask]
        if len(s) == 0:
            continue
        order = np.argsort(-s, kind='stable')
        keep = len(s) if p['pre'] <= 0 else min(p['pre'], len(s))
        keep = min(keep, 4800)
        order = order[:keep]
        kept = suppress(cand[order], nms_thr, p['post'] if p['post'] > 0 else 4800)[:1000]
        for k in kept:
            rows.append([b] + list(cand[order[k]]))
            scores.append(s[order[k]])
    return np.array(rows, np.float32).reshape(-1, 5), np.array(scores, np.float32)

fails = []
for d in sorted(x for x in os.listdir('.') if x.startswith('case')):
    p = params(d)
    name = open(os.path.join(d, 'name.txt')).read()
    want, wscore = proposals(d, p)
    got = rd(d, 'rows.raw', np.float32).reshape(-1, 5)
    if p['count'] != len(want) or len(got) != len(want):
        fails.append('%s: %d rows, want %d' % (name, p['count'], len(want)))
        continue
    if (got[:, 0] != want[:, 0]).any() or not np.allclose(got[:, 1:], want[:, 1:], rtol=1e-5, atol=1e-3):
        bad = np.argwhere(~np.isclose(got, want, rtol=1e-5, atol=1e-3).all(1))
        r = int(bad[0][0]) if len(bad) else 0
        fails.append('%s: row %d %r want %r' % (name, r, got[r], want[r]))
        continue
    if p['score_out'] and (rd(d, 'out_scores.raw', np.float32) != wscore).any():
        fails.append('%s: scores differ' % name)
open('fails.txt', 'w').write('\n'.join(fails))
)PY";

// One test configuration. The cases fill it by position, so inserting or moving a field silently
// shifts the values behind it wherever the types still convert.
struct ProposalCase {
  const char* name;
  int n, h, w;
  std::vector<int> scales;
  std::vector<float> ratios;
  // A pre of zero or less keeps all candidates up to 4800, and a post of zero or less leaves only
  // the cap of 1000 rows per image.
  int base, stride, min_size, pre, post;
  float nms_thr, score_thr;
  // Clipping limits x to info[1] and y to info[0]. The smallest accepted side is min_size times
  // info[2], for example 6 x 1.5 = 9 pixels in the second case.
  float info[3];  // image height, width, scale
  int score_out;
  bool through_api;
  // Needs a positive score_thr: such an image gets half the threshold as its scores, and with a
  // threshold of 0 those would still pass.
  int empty_image;  // an image whose scores all fail the threshold, or -1
  // Deltas are drawn between minus and plus this value; 0 leaves the anchors unchanged.
  float delta_spread;
};

class GlobalProposal : public OnCmodel {};

constexpr uint64_t kMiB = 1ull << 20;

// Each row is five floats, the image index followed by x1, y1, x2, y2. The scores run parallel to
// the rows and stay empty when the case asks for none.
struct LayerOutput {
  int count;
  std::vector<float> rows, scores;
};

// Places the heads of a case in global memory and runs the layer.
LayerOutput run_case(const ProposalCase& c, const std::vector<float>& scores,
                     const std::vector<float>& deltas) {
  const uint64_t base = tpu_global_mem_get_start_addr();
  // Fixed regions: 2 MiB each for scores and deltas, 1 MiB each for info, rows and output scores.
  // Nothing checks that a case fits. The largest delta blob here is 25 x 25 cells x 9 anchors x 4
  // values x 4 bytes = 90000 bytes, far below its region.
  const uint64_t sa = base, da = base + 2 * kMiB, ia = base + 4 * kMiB, oa = base + 5 * kMiB,
                 osa = base + 6 * kMiB;
  std::memcpy(tpu_global_mem_addr(sa), scores.data(), scores.size() * 4);
  std::memcpy(tpu_global_mem_addr(da), deltas.data(), deltas.size() * 4);
  std::memcpy(tpu_global_mem_addr(ia), c.info, 12);
  // Successive runs share these addresses, so the fill wipes the previous results; a row the layer
  // fails to write then reads as a huge negative number instead of a plausible old box.
  std::memset(tpu_global_mem_addr(oa), 0xEE, kMiB);
  std::memset(tpu_global_mem_addr(osa), 0xEE, kMiB);
  const int S = static_cast<int>(c.scales.size()), R = static_cast<int>(c.ratios.size());
  const int A = S * R;
  // On the direct call, a count the kernel never writes stays negative and trips the caller's
  // check.
  int count = -1;
  if (c.through_api) {
    // The entry receives only a pointer to the spec, and the row count is read back from the field
    // right behind it. The two must stay together in this order.
    struct {
      proposal_layer_spec_t spec;
      int32_t count;
    } rec;
    std::memset(&rec, 0, sizeof(rec));
    // Filled by position, so the values must follow the field order of the spec. The two {0}
    // entries stand for the scale and ratio arrays, which the loops below fill.
    rec.spec = {c.stride, c.min_size, c.pre, c.post, c.nms_thr, c.score_thr, c.base,
                S,        R,          {0},   {0},    1,         c.score_out};
    for (int i = 0; i < S; ++i) rec.spec.anchor_scales[i] = c.scales[i];
    for (int i = 0; i < R; ++i) rec.spec.ratios[i] = c.ratios[i];
    local_tensor_spec in[3], out[2];
    std::memset(in, 0, sizeof(in));
    std::memset(out, 0, sizeof(out));
    // Two score channels per anchor, four delta channels per anchor, and the three info values as
    // channels of a single element. With 3 scales and 3 ratios that is 18 and 36 channels.
    const int shapes[3][4] = {{c.n, 2 * A, c.h, c.w}, {c.n, 4 * A, c.h, c.w}, {1, 3, 1, 1}};
    const uint64_t addrs[3] = {sa, da, ia};
    for (int k = 0; k < 3; ++k) {
      in[k].addr = addrs[k];
      in[k].dims = 4;
      std::memcpy(in[k].shape, shapes[k], sizeof(shapes[k]));
    }
    out[0].addr = oa;
    out[1].addr = osa;
    api_proposal_layer(in, out, &rec.spec);
    count = rec.count;
  } else {
    const uint64_t addrs[3] = {sa, da, ia};
    // Takes the same parameters as plain arguments. The score address is 0 when no scores are
    // wanted, while the entry path above sets it in every case and relies on score_out.
    nodechip_proposal_layer(addrs, c.stride, c.min_size, c.pre, c.post, c.base, c.nms_thr,
                            c.score_thr, S, R, c.scales.data(), c.ratios.data(), c.n, c.h, c.w,
                            &count, c.score_out, oa, c.score_out ? osa : 0, 0);
  }
  LayerOutput r;
  r.count = count;
  // A negative count becomes zero rows here; cast directly to size_t it would turn into an
  // enormous length. The raw count is still returned for the caller to test.
  const size_t rows = count > 0 ? static_cast<size_t>(count) : 0;
  const auto* o = static_cast<const float*>(tpu_global_mem_addr(oa));
  const auto* os = static_cast<const float*>(tpu_global_mem_addr(osa));
  r.rows.assign(o, o + rows * 5);
  if (c.score_out) r.scores.assign(os, os + rows);
  return r;
}

// Random heads: scores in (0, 1) with some exactly at the threshold.
void make_heads(const ProposalCase& c, std::mt19937& rng, std::vector<float>& scores,
                std::vector<float>& deltas) {
  const int A = static_cast<int>(c.scales.size() * c.ratios.size()), HW = c.h * c.w;
  std::uniform_real_distribution<float> u(0.0f, 1.0f), d(-c.delta_spread, c.delta_spread);
  // The cast comes first so that the whole product is computed in size_t.
  scores.resize(static_cast<size_t>(c.n) * 2 * A * HW);
  deltas.resize(static_cast<size_t>(c.n) * 4 * A * HW);
  for (size_t i = 0; i < scores.size(); ++i) {
    // Images are the outermost dimension, so the division gives the image index. In the second
    // case an image has 2 x 6 x 20 = 240 scores, and the empty image 5 covers indices 1200 to
    // 1439.
    const int b = static_cast<int>(i / (2 * A * HW));
    // Every seventh score equals the threshold exactly, which checks that the filter accepts
    // equality and also creates ties whose order the layer must share with the model.
    scores[i] = b == c.empty_image ? c.score_thr * 0.5f : i % 7 == 3 ? c.score_thr : u(rng);
  }
  for (float& v : deltas) v = d(rng);
}

// Runs all cases first, storing inputs and outputs in one folder each, and only then starts the
// script.
TEST_F(GlobalProposal, RandomHeadsMatchNumpyModel) {
  // clang-format off
  const std::vector<ProposalCase> cases = {
      {"default anchors, 1 image, scores, through the entry", 1, 6, 6, {8, 16, 32}, {0.5f, 1, 2},
       16, 16, 4, 0, 0, 0.7f, 0.0f, {100, 120, 1.0f}, 1, true, -1, 0.3f},
      {"computed anchors, 8 images, no scores, one image empty", 8, 4, 5, {8, 16}, {0.5f, 1, 2},
       16, 16, 6, 30, 12, 0.6f, 0.3f, {90, 110, 1.5f}, 0, false, 5, 0.4f},
      {"8 images, scores, all candidates, output cap 5", 8, 3, 4, {4}, {0.5f, 1, 2},
       16, 8, 2, -1, 5, 0.5f, 0.2f, {40, 50, 1.0f}, 1, true, -1, 0.5f},
  };
  // clang-format on
  REQUIRE_NUMPY();
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  // One generator serves all cases in turn, so changing or reordering a case also changes the
  // random data of those after it.
  std::mt19937 rng(4242);
  int index = 0;
  for (const ProposalCase& c : cases) {
    SCOPED_TRACE(c.name);
    reset_kernel_node();
    std::vector<float> scores, deltas;
    make_heads(c, rng, scores, deltas);
    const LayerOutput r = run_case(c, scores, deltas);
    ASSERT_GE(r.count, 0);
    // The script picks up only folders whose name begins with "case", and file names are appended
    // directly, so the returned name has to bring its own separator.
    const std::string cd = oracle_case_dir(index++);
    ASSERT_EQ(0, mkdir(dir.path(cd).c_str(), 0700));
    dir.write(cd + "scores.raw", scores);
    dir.write(cd + "deltas.raw", deltas);
    dir.write(cd + "info.raw", std::vector<float>(c.info, c.info + 3));
    dir.write(cd + "anchor_scales.raw", c.scales);
    dir.write(cd + "ratios.raw", c.ratios);
    // The script reads these by position: suppression threshold first, score threshold second.
    dir.write(cd + "floats.raw", std::vector<float>{c.nms_thr, c.score_thr});
    dir.write(cd + "rows.raw", r.rows);
    dir.write(cd + "out_scores.raw", r.scores);
    dir.write_text(cd + "name.txt", c.name);
    char p[512];
    // The keys must match those the script looks up in its parameter dictionary.
    std::snprintf(p, sizeof(p),
                  "n %d\nh %d\nw %d\nscales %zu\nratios %zu\nbase %d\nstride %d\nmin_size %d\n"
                  "pre %d\npost %d\nscore_out %d\ncount %d\n",
                  c.n, c.h, c.w, c.scales.size(), c.ratios.size(), c.base, c.stride, c.min_size,
                  c.pre, c.post, c.score_out, r.count);
    dir.write_text(cd + "params.txt", p);
  }
  // The script writes fails.txt as its last step, so a crash has to be caught here before the file
  // is read.
  ASSERT_TRUE(dir.run(kOracle)) << "the oracle failed";
  const std::vector<char> text = dir.read<char>("fails.txt");
  EXPECT_EQ("", std::string(text.begin(), text.end()));
}

// Anchor planes read back from local memory: the fixed table for the
// defaults, and the computed path (scales 8 .. 64) agreeing with it.
TEST_F(GlobalProposal, AnchorPlanes) {
  // Ratios form the outer order and scales the inner one. First row: ratio 0.5 on base 16 gives a
  // width of sqrt(512) rounded to 23 and a height of 11.5 rounded to 12; scale 8 makes 184 x 96,
  // centred on 8, hence -84, -40 and, with inclusive ends, 99, 55.
  const float table[9][4] = {{-84, -40, 99, 55}, {-176, -88, 191, 103},  {-360, -184, 375, 199},
                             {-56, -56, 71, 71}, {-120, -120, 135, 135}, {-248, -248, 263, 263},
                             {-36, -80, 51, 95}, {-80, -168, 95, 183},   {-168, -344, 183, 359}};
  // Reads the first value of one coordinate plane. Anchors are spread over the lanes, and the four
  // coordinates lie 64 bytes apart from 4096, the address given to generate_anchors.
  auto read = [](int a, int k) {
    return *static_cast<const float*>(tpu_local_mem_addr(a % 64, 4096 + k * 64));
  };
  const float ratios[3] = {0.5f, 1.0f, 2.0f};
  const int defaults[3] = {8, 16, 32}, wider[4] = {8, 16, 32, 64};
  generate_anchors(4096, defaults, 3, ratios, 3, 16, 64, 256, 1, DT_FP32);
  for (int a = 0; a < 9; ++a)
    for (int k = 0; k < 4; ++k) EXPECT_EQ(table[a][k], read(a, k)) << "anchor " << a;
  // The fourth scale widens each ratio group, so ratio j, scale i moves from index j * 3 + i to j
  // * 4 + i.
  generate_anchors(4096, wider, 4, ratios, 3, 16, 64, 256, 1, DT_FP32);
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i)
      for (int k = 0; k < 4; ++k)
        EXPECT_EQ(table[j * 3 + i][k], read(j * 4 + i, k)) << "ratio " << j << " scale " << i;
  // Ratio 2 at scale 64: sides 64 x 11 and 64 x 22.
  EXPECT_EQ(-344.0f, read(11, 0));
  // Index 11 is 2 * 4 + 3, the last ratio with the last scale: 8 - 64 * 22 / 2 = -696.
  EXPECT_EQ(-696.0f, read(11, 1));
}

// Non-overlapping proposals of one image (stride 40, 32-pixel anchors):
// 100 rows are copied by the kernel, 101 gathered and copied by the DMA
// engine; the common rows agree to the byte. The 1000-row cap, sides equal
// to the bound, and over 4800 passing candidates: the best 4800 enter
// suppression with one warning line.
TEST_F(GlobalProposal, OutputPathsAndCandidateCap) {
  // 144 cells with one anchor each. Deltas up to 0.05 move a centre by at most 1.6 pixels and grow
  // a side to at most about 33.6, so neighbours 40 apart never touch and only the post limit
  // decides the row count.
  ProposalCase c = {"", 1,     12, 12,   {2},  {1.0f}, 16,
                    40, 1,     0,  100,  0.7f, 0.0f,   {480, 480, 1.0f},
                    1,  false, -1, 0.05f};
  std::mt19937 rng(9);
  std::vector<float> scores, deltas;
  make_heads(c, rng, scores, deltas);
  const LayerOutput host = run_case(c, scores, deltas);
  c.post = 101;
  const LayerOutput dma = run_case(c, scores, deltas);
  ASSERT_EQ(100, host.count);
  ASSERT_EQ(101, dma.count);
  // 20 bytes per row, five floats. Only the limit differs between the runs, so the first 100 rows
  // must be identical.
  EXPECT_EQ(0, std::memcmp(host.rows.data(), dma.rows.data(), 100 * 20));
  EXPECT_EQ(0, std::memcmp(host.scores.data(), dma.scores.data(), 100 * 4));
  EXPECT_EQ(0.0f, dma.rows[100 * 5]);
  for (int r = 1; r < 101; ++r) EXPECT_GE(dma.scores[r - 1], dma.scores[r]);

  // Without a limit an image gives at most 1000 rows: 1024 separate boxes,
  // the best 1000 by score.
  ProposalCase grid = {"", 1,     32, 32,   {2},  {1.0f}, 16,
                       40, 1,     0,  0,    0.7f, 0.0f,   {1280, 1280, 1.0f},
                       1,  false, -1, 0.05f};
  make_heads(grid, rng, scores, deltas);
  const LayerOutput capped_rows = run_case(grid, scores, deltas);
  ASSERT_EQ(1000, capped_rows.count);
  // The first 1024 values are the other score channel, which does not rank proposals; the second
  // half holds the scores that do.
  std::vector<float> fg(scores.begin() + 1024, scores.end());
  std::sort(fg.begin(), fg.end(), std::greater<float>());
  fg.resize(1000);
  // 147 of these scores equal the threshold of 0, so ties reach into the best 1000. Comparing
  // scores rather than boxes makes the check independent of which tied box is kept.
  EXPECT_EQ(fg, capped_rows.scores);

  // Sides equal to min_size x scale pass: zero deltas keep the 32-pixel
  // anchors, which pass min_size 16 at scale 2 and fail at scale 2.0625.
  ProposalCase exact = {
      "", 1, 2, 2, {2}, {1.0f}, 16, 40, 16, 0, 0, 0.7f, 0.0f, {200, 200, 2.0f}, 0, false, -1, 0.0f};
  make_heads(exact, rng, scores, deltas);
  // 16 x 2 = 32 equals the anchor side, so all four cells pass.
  EXPECT_EQ(4, run_case(exact, scores, deltas).count);
  // 16 x 2.0625 = 33, one pixel more than the anchor side.
  exact.info[2] = 2.0625f;
  EXPECT_EQ(0, run_case(exact, scores, deltas).count);

  // 25 x 25 cells x 9 anchors = 5625 candidates, all passing because both the score threshold and
  // the minimum size are 0. The pre limit of 6000 is higher still, so only the built-in 4800 trims
  // them.
  ProposalCase big = {"", 1,     25,   25,  {8, 16, 32}, {0.5f, 1, 2}, 16,
                      16, 0,     6000, 3,   0.7f,        0.0f,         {400, 400, 1.0f},
                      1,  false, -1,   0.2f};
  make_heads(big, rng, scores, deltas);
  testing::internal::CaptureStdout();
  const LayerOutput capped = run_case(big, scores, deltas);
  const std::string said = testing::internal::GetCapturedStdout();
  EXPECT_EQ(3, capped.count);
  EXPECT_NE(std::string::npos, said.find("proposal layer: image 0 has 5625 candidates, the best "
                                         "4800 enter suppression"))
      << said;
  // The best candidate always leads.
  float best = 0;
  // Channels 9 to 17 of the 18 hold the ranking scores, 625 values each.
  for (int i = 9 * 625; i < 18 * 625; ++i) best = std::max(best, scores[i]);
  EXPECT_EQ(best, capped.scores[0]);
}

TEST_F(GlobalProposal, RefusalsEndTheProcess) {
  const uint64_t base = tpu_global_mem_get_start_addr();
  const uint64_t addrs[3] = {base, base, base};
  const int scales[1] = {8};
  const float ratios[1] = {1.0f};
  int count = 0;
  // Nine images is one above the limit; eight get past this check, as the next refusal shows by
  // failing later. The exit with 0 makes a child that is not refused end with the wrong status, so
  // the expectation fails.
  EXPECT_EXIT(IN_CHILD({
                forbid_atomic_cmodel_assert();
                nodechip_proposal_layer(addrs, 16, 1, 0, 0, 16, 0.7f, 0, 1, 1, scales, ratios, 9, 2,
                                        2, &count, 0, base, 0, 0);
                std::exit(0);
              }),
              testing::ExitedWithCode(233),
              "nodechip_proposal_layer: Assertion \"batch_num <= MAX_BATCH_NUM\" failed");
  // Heads beyond local memory, with the switch off too.
  EXPECT_EXIT(IN_CHILD({
                forbid_atomic_cmodel_assert();
                nodechip_proposal_layer(addrs, 16, 1, 0, 0, 16, 0.7f, 0, 1, 1, scales, ratios, 8,
                                        100, 100, &count, 0, base, 0, 0);
                std::exit(0);
              }),
              testing::ExitedWithCode(233),
              "local_mem_alloc: Assertion \"res \\+ size <= LOCAL_MEM_SIZE\" failed");
  // The entry's shape checks, in order.
  struct Bad {
    // With one scale and one ratio, matching shapes have 2 score channels and 4 delta channels and
    // equal height and width. The text is a regular expression, hence the escaped brackets and
    // plus signs.
    int score_shape[4], delta_shape[4];
    const char* text;
  };
  // Each entry breaks a single condition and keeps the others valid, so the message identifies
  // which check fired: delta channels, score channels, height, width.
  const Bad bad[] = {
      {{1, 2, 3, 3}, {1, 8, 3, 3}, "\\(input_specs \\+ 1\\)->shape\\[1\\] == \\(spec->scales_num"},
      {{1, 4, 3, 3}, {1, 4, 3, 3}, "input_specs->shape\\[1\\] == \\(spec->scales_num"},
      {{1, 2, 4, 3},
       {1, 4, 3, 3},
       "input_specs->shape\\[2\\] == \\(input_specs \\+ 1\\)->shape\\[2\\]"},
      {{1, 2, 3, 4},
       {1, 4, 3, 3},
       "input_specs->shape\\[3\\] == \\(input_specs \\+ 1\\)->shape\\[3\\]"},
  };
  for (const Bad& b : bad) {
    local_tensor_spec in[3], out[2];
    std::memset(in, 0, sizeof(in));
    std::memset(out, 0, sizeof(out));
    std::memcpy(in[0].shape, b.score_shape, 16);
    std::memcpy(in[1].shape, b.delta_shape, 16);
    // The same spec-then-count record as in run_case, so the entry has room for its count.
    struct {
      proposal_layer_spec_t spec;
      int32_t count;
    } rec;
    std::memset(&rec, 0, sizeof(rec));
    rec.spec.scales_num = 1;
    rec.spec.ratios_num = 1;
    EXPECT_EXIT(IN_CHILD(api_proposal_layer(in, out, &rec.spec)), testing::ExitedWithCode(233),
                b.text);
  }
}

}  // namespace
