// The YOLO kernels on the C model. The region layer (sigmoid on centres
// and objectness, raw sizes, sigmoid or softmax class scores with and
// without a background score, channels past the anchors passed through)
// and the YOLOv3 detection output (one and three heads, modes 0, 1 and 2,
// chunks of 1, 8 and 16 images, pixel coordinates with clipping) against
// numpy models, all cases checked by one Python run; hand-made boxes for
// the suppression's edge cases; the refusals as death tests.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "backend_kernels.h"
#include "backend_test_util.h"
#include "conv_mm_test_util.h"
#include "global_kernel_test_util.h"
#include "kernel_test_util.h"
#include "tpu_kernel.h"
#include "yolov3_detect_out.h"

extern "C" int backend_api_yolo_global(const void* param, int param_size, cmd_id_node* node);

namespace {

const char kOracle[] = R"PY(
f32 = np.float32

def sig(v):
    return (f32(1) / (f32(1) + np.exp(-v))).astype(f32)

def region(x, num, classes, coords, background, softmax):
    x = x.astype(np.float64)
    y = x.copy()
    nf = classes + coords + 1
    s = lambda v: 1.0 / (1.0 + np.exp(-v))
    for a in range(num):
        f = x[:, a * nf:(a + 1) * nf]
        o = s(f)
        o[:, 2:coords] = f[:, 2:coords]
        if softmax:
            first = coords + (0 if background else 1)
            e = np.exp(f[:, first:] - f[:, first:].max(axis=1, keepdims=True))
            o[:, first:] = e / e.sum(axis=1, keepdims=True)
        elif background:
            o[:, coords] = f[:, coords]
        y[:, a * nf:(a + 1) * nf] = o
    return y

def clip(c, s, limit):
    half = s * f32(0.5)
    lo = np.maximum(c - half, f32(0))
    hi = np.minimum(c + half, f32(limit - 1))
    s = (hi - lo).astype(f32)
    return (lo + s * f32(0.5)).astype(f32), s

# Filtered boxes of every image: rows (class, score, x, y, w, h), in the
# order head, grid row, column, box.
def decode(d, p, fl, B):
    mode, F, C = p['mode'], p['F'], p['C']
    conf = fl[0]
    biases, scales, mask = fl[2:20], fl[20:23], fl[23:32]
    out = [[] for _ in range(B)]
    if mode == 1:
        V = p['elems'] // (C + 4)
        x = rd(d, 'head0.raw', f32).reshape(B, -1)[:, :V * (C + 4)].reshape(B, V, C + 4)
        for b in range(B):
            sc = x[b, :, 4:]
            cls = C - 1 - np.argmax(sc[:, ::-1], axis=1)   # the highest index on ties
            best = sc.max(axis=1)
            for v in np.nonzero(best > conf)[0]:
                out[b].append([f32(cls[v]), best[v]] + list(x[b, v, :4]))
        return out
    for k in range(p['heads']):
        G, W = p['g%d' % k], p['w%d' % k]
        x = rd(d, 'head%d.raw' % k, f32).reshape(B, F, C + 5, G, W)
        for b in range(B):
            t = x[b].transpose(2, 3, 0, 1)            # G, W, F, C + 5
            cls = np.argmax(t[..., 5:], axis=3)       # the lowest index on ties
            best = t[..., 5:].max(axis=3)
            tx, ty, tw, th, obj = (t[..., i] for i in range(5))
            col = np.arange(W, dtype=f32)[None, :, None]
            row = np.arange(G, dtype=f32)[:, None, None]
            if mode == 0:
                pix = p['pixel'] == 1
                score = sig(best) * sig(obj)
                xs = f32(p['iw']) / f32(W) if pix else f32(1) / f32(W)
                ys = f32(p['ih']) / f32(G) if pix else f32(1) / f32(G)
                bx = (sig(tx) + col) * xs
                by = (sig(ty) + row) * ys
                a = [int(mask[k * p['group'] + j]) for j in range(F)]
                wd, hd = f32(W) * scales[k], f32(G) * scales[k]
                wf = np.array([(f32(p['iw']) * biases[2 * i]) / wd if pix else biases[2 * i] / wd for i in a], f32)
                hf = np.array([(f32(p['ih']) * biases[2 * i + 1]) / hd if pix else biases[2 * i + 1] / hd for i in a], f32)
                bw = np.exp(tw) * wf
                bh = np.exp(th) * hf
                if pix and p['clip'] == 1:
                    bx, bw = clip(bx, bw, p['iw'])
                    by, bh = clip(by, bh, p['ih'])
                keep = score > conf
            else:
                score = best * obj
                bx = (tx + col) / f32(W)
                by = (ty + row) / f32(G)
                bw = np.exp(tw) / f32(W)
                bh = np.exp(th) / f32(G)
                keep = obj > conf
            for i in zip(*np.nonzero(keep)):
                out[b].append([f32(cls[i]), score[i], bx[i], by[i], bw[i], bh[i]])
    return out

def aspect(sizes, b, NH, NW):
    W0, H0 = int(sizes[2 * b]), int(sizes[2 * b + 1])
    if W0 < NW and H0 < NH:
        return f32(NW) / f32(W0), f32(NH) / f32(H0)
    if f32(NH) / f32(H0) > f32(NW) / f32(W0):
        return f32(1), f32(NH) / f32(NW * H0 // W0)
    return f32(NW) / f32(NH * W0 // H0), f32(1)

def nms(boxes, thr, keep_top_k, rx, ry, scaled):
    if not boxes:
        return []
    a = np.array(boxes, f32)
    a = a[np.argsort(-a[:, 1], kind='stable')]
    x, y, w, h = a[:, 2], a[:, 3], a[:, 4], a[:, 5]
    if scaled:
        hw_, hh_ = w * (f32(0.5) * rx), h * (f32(0.5) * ry)
        x, y, w, h = x * rx, y * ry, w * rx, h * ry
    else:
        hw_, hh_ = w * f32(0.5), h * f32(0.5)
    x1, x2, y1, y2 = x - hw_, x + hw_, y - hh_, y + hh_
    area = np.maximum(w, f32(0)) * np.maximum(h, f32(0))
    valid = area > 0
    kept = []
    for r in range(len(a)):
        if len(kept) >= max(keep_top_k, 1):
            break
        if r > 0 and not valid[r]:
            continue
        kept.append(r)
        iw = np.maximum(np.minimum(x2[r], x2) - np.maximum(x1[r], x1), f32(0))
        ih = np.maximum(np.minimum(y2[r], y2) - np.maximum(y1[r], y1), f32(0))
        inter = iw * ih
        union = (area[r] + area) - inter
        valid &= f32(thr) * union > inter
    return [a[k] for k in kept[:max(keep_top_k, 0)]]

def detect(d, p):
    B = p['batch']
    fl = rd(d, 'f.raw', f32)
    sizes = rd(d, 'sizes.raw', np.int32)
    boxes = decode(d, p, fl, B)
    chunk = 8 if p['mode'] == 1 else (8 if p['g0'] == 19 else 16)
    rows = []
    for b0 in range(0, B, chunk):
        m = min(chunk, B - b0)
        part = []
        for b in range(b0, b0 + m):
            scaled = p['mode'] == 2 and p['rescale'] == 1
            rx, ry = aspect(sizes, b, p['nh'], p['nw']) if scaled else (f32(1), f32(1))
            for r in nms(boxes[b], fl[1], p['keep'], rx, ry, scaled):
                part.append([b] + list(r))
        if not part:
            part = [[b, -1, -1, -1, -1, -1, -1] for b in range(b0, b0 + m)]
        rows += part
    return np.array(rows, np.float64).reshape(-1, 7)

fails = []
checked = 0
for d in sorted(x for x in os.listdir('.') if x.startswith('case')):
    p = params(d)
    name = open(os.path.join(d, 'name.txt')).read()
    if p['kind'] == 0:
        n, c, hw = p['n'], p['c'], p['h'] * p['w']
        x = rd(d, 'x.raw', f32).reshape(n, c, hw)
        got = rd(d, 'y.raw', f32).reshape(n, c, hw).astype(np.float64)
        want = region(x, p['num'], p['classes'], 4, p['background'], p['softmax'])
        tol = 4e-6 + 2e-5 * np.abs(want)
        bad = ~(np.abs(got - want) <= tol)
        if bad.any():
            i = tuple(np.argwhere(bad)[0])
            fails.append('%s: at %r got %r want %r' % (name, i, got[i], want[i]))
        continue
    want = detect(d, p)
    got = rd(d, 'out.raw', f32).reshape(-1, 7).astype(np.float64)
    if p['count'] != len(want) or len(got) != len(want):
        fails.append('%s: %d rows, want %d:\n%r\n%r' % (name, p['count'], len(want), got, want))
        continue
    checked += int((want[:, 1] >= 0).sum())
    if len(want) == 0:
        continue
    if (got[:, :2] != want[:, :2]).any() or \
            not np.allclose(got[:, 2:], want[:, 2:], rtol=1e-5,
                            atol=4e-7 * max(1, p['iw'], p['ih'])):
        fails.append('%s: rows differ:\n%r\nwant\n%r' % (name, got, want))
open('fails.txt', 'w').write('\n'.join(fails))
open('checked.txt', 'w').write(str(checked))
)PY";

struct RegionCase {
  const char* name;
  int n, h, w, num, classes, background, softmax, extra;  // extra: anchor groups past num
  bool entry;  // through backend_api_yolo_global and its record
};

// Modes 0 and 2: heads of (g, w) grids; mode 1: elems floats per image.
struct DetectCase {
  const char* name;
  int mode, batch, heads;
  std::vector<std::pair<int, int>> grids;
  int F, C, elems;
  float conf, thr;
  int keep, pixel, clip, ih, iw, rescale, nh, nw;
};

constexpr uint64_t kPage = 4096;
uint64_t aligned(uint64_t a) { return (a + kPage - 1) / kPage * kPage; }

std::vector<float> floats_at(uint64_t addr, size_t n) {
  const auto* p = static_cast<const float*>(tpu_global_mem_addr(addr));
  return std::vector<float>(p, p + n);
}

void put(uint64_t addr, const std::vector<float>& v) {
  std::memcpy(tpu_global_mem_addr(addr), v.data(), v.size() * 4);
}

std::vector<float> uniform(std::mt19937& rng, size_t n, float lo, float hi) {
  std::uniform_real_distribution<float> u(lo, hi);
  std::vector<float> v(n);
  for (float& x : v) x = u(rng);
  return v;
}

// Anchors: biases, anchor scales (head strides) and mask entries.
const float kBiases[18] = {10, 13, 16,  30,  33, 23,  30,  61,  62,
                           45, 59, 119, 116, 90, 156, 198, 373, 326};
const float kScales[3] = {32, 16, 8};
const float kMask[9] = {6, 7, 8, 3, 4, 5, 0, 1, 2};

struct DetectRun {
  std::vector<float> rows;
  int count;
};

// Runs the detection output over heads at fixed places; rows as written.
DetectRun run_detect(const DetectCase& c, const std::vector<std::vector<float>>& heads,
                     const std::vector<int>& sizes, bool with_count = true) {
  const uint64_t base = tpu_global_mem_get_start_addr();
  uint64_t addrs[3] = {0, 0, 0}, at = base;
  for (size_t k = 0; k < heads.size(); ++k) {
    addrs[k] = at;
    put(at, heads[k]);
    at = aligned(at + heads[k].size() * 4);
  }
  const size_t capacity = static_cast<size_t>(c.batch) * (std::max(c.keep, 1) + 1) + 8;
  std::vector<float> fill(capacity * 7, -77.0f);
  put(at, fill);
  int hw[6] = {1, 1, 1, 1, 1, 1};
  for (size_t k = 0; k < c.grids.size(); ++k) {
    hw[2 * k] = c.grids[k].first;
    hw[2 * k + 1] = c.grids[k].second;
  }
  int count = -5;
  nodechip_yolov3_detect_out(addrs, at, 0, c.heads, c.batch, hw, c.thr, c.conf, c.C, c.F, 3, c.keep,
                             kBiases, kScales, kMask, with_count ? &count : nullptr, c.pixel,
                             c.clip, c.ih, c.iw, c.mode, c.elems, c.rescale, sizes.data(), c.nh,
                             c.nw);
  DetectRun r;
  r.count = count;
  r.rows = floats_at(at, capacity * 7);
  return r;
}

std::vector<std::vector<float>> random_heads(const DetectCase& c, std::mt19937& rng) {
  std::vector<std::vector<float>> heads;
  if (c.mode == 1) {
    std::vector<float> v = uniform(rng, static_cast<size_t>(c.batch) * c.elems, 0.0f, 1.0f);
    heads.push_back(v);
    return heads;
  }
  for (int k = 0; k < c.heads; ++k) {
    const size_t n =
        static_cast<size_t>(c.batch) * c.F * (c.C + 5) * c.grids[k].first * c.grids[k].second;
    // Mode 2 heads hold probabilities for the objectness and class scores.
    heads.push_back(c.mode == 2 ? uniform(rng, n, 0.0f, 1.0f) : uniform(rng, n, -4.0f, 3.0f));
  }
  return heads;
}

// Every region and detection case, run once and checked by one Python run;
// the text of the failures per kind (region 0, detection 1), or a skip note.
struct OracleResult {
  std::string fails;
  int detections = 0;  // rows of detections the model compared
};

const OracleResult& oracle() {
  static const OracleResult result = [] {
    OracleResult res;
    ensure_cmodel();
    set_cur_nodechip_idx(0);
    OracleDir dir;
    if (!dir.ok()) {
      res.fails = "no oracle directory";
      return res;
    }
    std::mt19937 rng(91);
    int index = 0;
    // clang-format off
    const RegionCase regions[] = {
        // name                                        n  h   w  num cls bg sm extra entry
        {"2 anchors, 3 classes, sigmoid",              1, 5,  7, 2,  3,  0, 0, 0,    false},
        {"3 anchors, 2 classes, background, softmax",  2, 4,  4, 3,  2,  1, 1, 0,    true},
        {"softmax, a pass-through group",              1, 3,  6, 2,  5,  0, 1, 1,    false},
        {"80 classes, sigmoid, pass-through",          1, 2,  3, 1, 80,  0, 0, 1,    true},
        {"background without softmax",                 3, 6,  5, 2,  4,  1, 0, 0,    false},
        {"13x13, 5 anchors, 20 classes, softmax",      1, 13, 13, 5, 20,  0, 1, 0,    true},
    };
    // clang-format on
    for (const RegionCase& c : regions) {
      reset_kernel_node();
      const int nf = c.classes + 5, ch = (c.num + c.extra) * nf;
      const size_t count = static_cast<size_t>(c.n) * ch * c.h * c.w;
      const uint64_t in = tpu_global_mem_get_start_addr(), out = aligned(in + count * 4),
                     buf = aligned(out + count * 4);
      const std::vector<float> x = uniform(rng, count, -6.0f, 6.0f);
      put(in, x);
      put(out, std::vector<float>(count, NAN));
      if (c.entry) {
        yolo_global_param_t rec = {in,
                                   out,
                                   buf,
                                   c.n,
                                   ch,
                                   c.h,
                                   c.w,
                                   c.num,
                                   c.classes,
                                   4,
                                   c.background,
                                   c.softmax,
                                   global_kernel_test::kF32};
        cmd_id_node node{};
        backend_api_yolo_global(&rec, sizeof(rec), &node);
      } else {
        nodechip_yolo_parallel(in, out, buf, c.n, ch, c.h, c.w, c.num, c.classes, 4, c.background,
                               c.softmax, DT_FP32);
      }
      const std::string cd = oracle_case_dir(index++);
      mkdir(dir.path(cd).c_str(), 0700);
      dir.write(cd + "x.raw", x);
      dir.write(cd + "y.raw", floats_at(out, count));
      dir.write_text(cd + "name.txt", c.name);
      dir.write_text(cd + "params.txt",
                     "kind 0\nn " + std::to_string(c.n) + "\nc " + std::to_string(ch) + "\nh " +
                         std::to_string(c.h) + "\nw " + std::to_string(c.w) + "\nnum " +
                         std::to_string(c.num) + "\nclasses " + std::to_string(c.classes) +
                         "\nbackground " + std::to_string(c.background) + "\nsoftmax " +
                         std::to_string(c.softmax) + "\n");
    }
    // clang-format off
    const DetectCase detects[] = {
        // name, mode, batch, heads, grids, F, C, elems, conf, thr, keep, pixel, clip, ih, iw, rescale, nh, nw
        {"one head, 3 images",                    0, 3,  1, {{4, 5}},                 2, 3, 0,   0.5f, 0.45f, 200, 0, 0, 0,  0,   0, 0, 0},
        {"one head, 17 images: chunks 16 and 1",  0, 17, 1, {{2, 3}},                 2, 3, 0,   0.6f, 0.45f, 200, 0, 0, 0,  0,   0, 0, 0},
        {"grid 19, 9 images: chunks 8 and 1",     0, 9,  1, {{19, 19}},               1, 1, 0,   0.7f, 0.3f,  200, 0, 0, 0,  0,   0, 0, 0},
        {"three heads, pixels and clipping",      0, 2,  3, {{2, 2}, {4, 4}, {8, 8}}, 3, 4, 0,   0.5f, 0.45f, 200, 1, 1, 80, 100, 0, 0, 0},
        {"three heads, one image, keep 5",        0, 1,  3, {{2, 3}, {4, 6}, {8, 12}},3, 2, 0,   0.4f, 0.5f,  5,   1, 0, 64, 96,  0, 0, 0},
        {"mode 1, 10 images: chunks 8 and 2",     1, 10, 1, {{1, 1}},                 1, 3, 140, 0.8f, 0.45f, 200, 0, 0, 0,  0,   0, 0, 0},
        {"mode 2, three heads, aspect rescale",   2, 3,  3, {{2, 2}, {4, 4}, {8, 8}}, 3, 2, 0,   0.7f, 0.4f,  200, 0, 0, 0,  0,   1, 64, 64},
        {"mode 2, one head, one image",           2, 1,  1, {{5, 4}},                 2, 3, 0,   0.5f, 0.45f, 200, 0, 0, 0,  0,   0, 0, 0},
        {"mode 1, 1,500 boxes over 94 groups",    1, 1,  1, {{1, 1}},                 1, 1, 7500, 0.1f, 0.3f, 300, 0, 0, 0,  0,   0, 0, 0},
        {"70 grid rows: rows past the lanes",     0, 2,  1, {{70, 3}},                1, 2, 0,   0.6f, 0.45f, 200, 0, 0, 0,  0,   0, 0, 0},
    };
    // clang-format on
    const std::vector<int> sizes = {40, 30, 200, 100, 50, 120};
    for (const DetectCase& c : detects) {
      reset_kernel_node();
      const std::vector<std::vector<float>> heads = random_heads(c, rng);
      const DetectRun r = run_detect(c, heads, sizes);
      const std::string cd = oracle_case_dir(index++);
      mkdir(dir.path(cd).c_str(), 0700);
      for (size_t k = 0; k < heads.size(); ++k)
        dir.write(cd + "head" + std::to_string(k) + ".raw", heads[k]);
      std::vector<float> fl = {c.conf, c.thr};
      fl.insert(fl.end(), kBiases, kBiases + 18);
      fl.insert(fl.end(), kScales, kScales + 3);
      fl.insert(fl.end(), kMask, kMask + 9);
      dir.write(cd + "f.raw", fl);
      dir.write(cd + "sizes.raw", sizes);
      const int rows = std::max(0, std::min(r.count, static_cast<int>(r.rows.size() / 7)));
      dir.write(cd + "out.raw", std::vector<float>(r.rows.begin(), r.rows.begin() + rows * 7));
      dir.write_text(cd + "name.txt", c.name);
      std::string p = "kind 1\nmode " + std::to_string(c.mode) + "\nbatch " +
                      std::to_string(c.batch) + "\nheads " + std::to_string(c.heads) + "\nF " +
                      std::to_string(c.F) + "\nC " + std::to_string(c.C) + "\nelems " +
                      std::to_string(c.elems) + "\nkeep " + std::to_string(c.keep) + "\npixel " +
                      std::to_string(c.pixel) + "\nclip " + std::to_string(c.clip) + "\nih " +
                      std::to_string(c.ih) + "\niw " + std::to_string(c.iw) + "\nrescale " +
                      std::to_string(c.rescale) + "\nnh " + std::to_string(c.nh) + "\nnw " +
                      std::to_string(c.nw) + "\ngroup 3\ncount " + std::to_string(r.count) + "\n";
      for (size_t k = 0; k < c.grids.size(); ++k)
        p += "g" + std::to_string(k) + " " + std::to_string(c.grids[k].first) + "\nw" +
             std::to_string(k) + " " + std::to_string(c.grids[k].second) + "\n";
      dir.write_text(cd + "params.txt", p);
    }
    if (!dir.run(kOracle)) {
      res.fails = "the oracle failed";
      return res;
    }
    const std::vector<char> text = dir.read<char>("fails.txt");
    res.fails.assign(text.begin(), text.end());
    const std::vector<char> checked = dir.read<char>("checked.txt");
    res.detections = std::atoi(std::string(checked.begin(), checked.end()).c_str());
    return res;
  }();
  return result;
}

class GlobalYolo : public OnCmodel {};

TEST_F(GlobalYolo, RegionLayerAndDetectionOutputMatchNumpy) {
  EXPECT_EQ("", oracle().fails);
  EXPECT_GT(oracle().detections, 100);
}

// Mode 1 boxes pass through unchanged, so the suppression's edge cases are
// built by hand: rows (image, class, score, x, y, w, h).
DetectCase mode1(int batch, int boxes, int classes, int keep, float conf = 0.5f,
                 float thr = 0.25f) {
  return {"", 1, batch, 1, {{1, 1}}, 1, classes, boxes * (classes + 4), conf, thr, keep,
          0,  0, 0,     0, 0,        0, 0};
}

TEST_F(GlobalYolo, SuppressionEdgeCases) {
  // Scores of class 0 and 1 after the box (x, y, w, h).
  const std::vector<float> boxes = {
      0,   0, 10, 10, 0.9f,  0.1f,  // A: kept
      6,   0, 10, 10, 0.1f,  0.8f,  // B: class 1, IoU with A 40 / 160 = 0.25 = threshold: dropped
      30,  0, 0,  10, 0.95f, 0.2f,  // C: the best score with zero width: kept
      50,  0, 0,  10, 0.7f,  0.1f,  // D: zero area further down: never kept
      100, 0, 10, 10, 0.2f,  0.6f,  // E: class 1, apart from all: kept
      0,   0, 10, 10, 0.3f,  0.4f,  // F: below the threshold
  };
  DetectRun r = run_detect(mode1(1, 6, 2, 200), {boxes}, {});
  ASSERT_EQ(3, r.count);
  const float want[3][7] = {
      {0, 0, 0.95f, 30, 0, 0, 10}, {0, 0, 0.9f, 0, 0, 10, 10}, {0, 1, 0.6f, 100, 0, 10, 10}};
  for (int i = 0; i < 3; ++i)
    for (int f = 0; f < 7; ++f) EXPECT_EQ(want[i][f], r.rows[i * 7 + f]) << i << " " << f;
  EXPECT_EQ(-77.0f, r.rows[21]);  // nothing past the rows
  // keep_top_k 2 of three separate boxes: the two best in descending order.
  r = run_detect(mode1(1, 6, 2, 2), {boxes}, {});
  ASSERT_EQ(2, r.count);
  EXPECT_EQ(0.95f, r.rows[2]);
  EXPECT_EQ(0.9f, r.rows[9]);
  EXPECT_EQ(-77.0f, r.rows[14]);
  // 120 boxes apart from each other: more than 99 rows, placed by the engines.
  std::vector<float> apart(120 * 6, 0.0f);
  for (int k = 0; k < 120; ++k) {
    float* p = &apart[k * 6];
    p[0] = 20.0f * k;
    p[2] = p[3] = 10.0f;
    p[4] = 0.5f + static_cast<float>((k * 37) % 120) / 256.0f;
  }
  r = run_detect(mode1(1, 120, 2, 200, 0.4f), {apart}, {});
  ASSERT_EQ(120, r.count);
  for (int i = 0; i < 120; ++i) {
    const int k = (13 * (119 - i)) % 120;  // 37 x 13 = 1 mod 120: score rank to box
    const float want_row[7] = {0, 0, apart[k * 6 + 4], 20.0f * k, 0, 10, 10};
    for (int f = 0; f < 7; ++f) ASSERT_EQ(want_row[f], r.rows[i * 7 + f]) << i << " " << f;
  }
}

// 1,500 candidates: the first pass takes 1,024 as rows, the survivors of
// the other 476 go through a second pass. Boxes 20 apart, in score order;
// box 5 has no area, boxes 1100, 1200 and 1300 overlap a box of the first
// pass, box 1400 overlaps box 1399 of the second.
TEST_F(GlobalYolo, SuppressionPassesOverManyCandidates) {
  const int count = 1500;
  std::vector<float> in(count * 5);
  for (int k = 0; k < count; ++k) {
    float* p = &in[k * 5];
    p[0] = 20.0f * k;
    p[1] = 0.0f;
    p[2] = p[3] = 10.0f;
    p[4] = 1.0f - static_cast<float>(k) / 2048.0f;
  }
  in[5 * 5 + 2] = 0.0f;
  for (int k : {1100, 1200, 1300}) in[k * 5] = 20.0f * (k - 1000) + 1.0f;
  in[1400 * 5] = 20.0f * 1399 + 1.0f;
  const DetectRun r = run_detect(mode1(1, count, 1, 2000, 0.0f, 0.45f), {in}, {});
  std::vector<int> want;
  for (int k = 0; k < count; ++k)
    if (k != 5 && k != 1100 && k != 1200 && k != 1300 && k != 1400) want.push_back(k);
  ASSERT_EQ(static_cast<int>(want.size()), r.count);
  for (size_t i = 0; i < want.size(); ++i) {
    ASSERT_EQ(in[want[i] * 5 + 4], r.rows[i * 7 + 2]) << i;
    ASSERT_EQ(in[want[i] * 5], r.rows[i * 7 + 3]) << i;
  }
}

TEST_F(GlobalYolo, ChunksWithoutDetectionsWriteOneRowPerImage) {
  // Three images of two boxes; only image 1 has a box above the threshold.
  std::vector<float> in(3 * 2 * 6, 0.1f);
  for (int b = 0; b < 3; ++b)
    for (int v = 0; v < 2; ++v) {
      float* p = &in[(b * 2 + v) * 6];
      p[0] = 10.0f * v;
      p[1] = 0;
      p[2] = p[3] = 4;
    }
  in[(1 * 2 + 1) * 6 + 5] = 0.9f;
  DetectRun r = run_detect(mode1(3, 2, 2, 200), {in}, {});
  ASSERT_EQ(1, r.count);
  const float row[7] = {1, 1, 0.9f, 10, 0, 4, 4};
  for (int f = 0; f < 7; ++f) EXPECT_EQ(row[f], r.rows[f]) << f;
  // No passing box at all: (b, -1, -1, -1, -1, -1, -1) for each image.
  in[(1 * 2 + 1) * 6 + 5] = 0.1f;
  r = run_detect(mode1(3, 2, 2, 200), {in}, {});
  ASSERT_EQ(3, r.count);
  for (int b = 0; b < 3; ++b) {
    EXPECT_EQ(static_cast<float>(b), r.rows[b * 7]);
    for (int f = 1; f < 7; ++f) EXPECT_EQ(-1.0f, r.rows[b * 7 + f]) << b << " " << f;
  }
  // keep_top_k 0: no row for the image, so the chunk falls back to -1 rows.
  in[(1 * 2 + 1) * 6 + 5] = 0.9f;
  r = run_detect(mode1(3, 2, 2, 0), {in}, {});
  EXPECT_EQ(3, r.count);
  // Without a count slot the rows are still written; no images, no rows.
  r = run_detect(mode1(3, 2, 2, 200), {in}, {}, false);
  EXPECT_EQ(-5, r.count);
  EXPECT_EQ(0.9f, r.rows[2]);
  r = run_detect(mode1(0, 2, 2, 200), {in}, {});
  EXPECT_EQ(0, r.count);
  EXPECT_EQ(-77.0f, r.rows[0]);
}

// The dynamic entry: head grids from the tensors, the record's fields, and
// the row count in the slot after the record.
TEST_F(GlobalYolo, DynamicEntryFillsTheCountSlot) {
  const int G = 2, W = 3, F = 2, C = 3;
  std::mt19937 rng(5);
  const std::vector<float> head = uniform(rng, F * (C + 5) * G * W, -4.0f, 3.0f);
  DetectCase c = {"", 0, 1, 1, {{G, W}}, F, C, 0, 0.3f, 0.45f, 200, 0, 0, 0, 0, 0, 0, 0};
  const DetectRun direct = run_detect(c, {head}, {});
  ASSERT_GT(direct.count, 0);
  alignas(8) uint8_t buffer[176] = {};
  auto* spec = reinterpret_cast<yolov3_detect_out_spec_t*>(buffer);
  spec->input_num = 1;
  spec->batch_num = 1;
  spec->num_classes = C;
  spec->num_boxes = F;
  spec->mask_group_size = 3;
  spec->keep_top_k = 200;
  spec->nms_threshold = 0.45f;
  spec->confidence_threshold = 0.3f;
  std::memcpy(spec->bias, kBiases, sizeof(kBiases));
  for (int k = 0; k < 3; ++k) spec->anchor_scale[k] = static_cast<int32_t>(kScales[k]);
  for (int k = 0; k < 9; ++k) spec->mask[k] = static_cast<int32_t>(kMask[k]);
  const uint64_t in = tpu_global_mem_get_start_addr(), out = aligned(in + head.size() * 4);
  put(in, head);
  put(out, std::vector<float>(7 * 8, -77.0f));
  const local_tensor_spec inputs[1] = {global_kernel_test::tensor(in, 0, {1, F * (C + 5), G, W})};
  const local_tensor_spec outputs[1] = {global_kernel_test::tensor(out, 0, {1, 1, 200, 7})};
  api_yolov3_detect_out(inputs, outputs, spec);
  int32_t slot;
  std::memcpy(&slot, buffer + 172, 4);
  EXPECT_EQ(direct.count, slot);
  EXPECT_EQ(std::vector<float>(direct.rows.begin(), direct.rows.begin() + 7 * slot),
            floats_at(out, 7 * static_cast<size_t>(slot)));
}

// The best of 81 classes per cell: the last class compared with itself,
// ties to the lower class; and the score threshold is strict.
TEST_F(GlobalYolo, ClassArgMaxAndStrictThreshold) {
  const int C = 81, N = 4;
  std::vector<float> head((C + 5) * N, -3.0f);
  auto at = [&](int f, int cell) -> float& { return head[f * N + cell]; };
  for (int cell = 0; cell < N; ++cell) at(4, cell) = 6.0f;  // objectness
  const struct {
    int cell;
    std::vector<int> best;  // classes holding the maximum
    float value;
  } cells[] = {{0, {80}, 5.0f}, {1, {3, 70}, 4.0f}, {2, {0, 1}, 3.0f}, {3, {64}, 2.0f}};
  for (const auto& c : cells)
    for (int k : c.best) at(5 + k, c.cell) = c.value;
  DetectCase one = {"", 0, 1, 1, {{2, 2}}, 1, C, 0, 0.5f, 1.0f, 200, 0, 0, 0, 0, 0, 0, 0};
  const DetectRun r = run_detect(one, {head}, {});
  ASSERT_EQ(4, r.count);
  const float want_class[4] = {80, 3, 0, 64};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(want_class[i], r.rows[i * 7 + 1]) << i;
  // 1,100 classes run in two groups: the second group's maximum wins, a tie
  // across the groups keeps the first group's class.
  const int many = 1100;
  std::vector<float> wide((many + 5) * 2, -3.0f);
  wide[4 * 2] = wide[4 * 2 + 1] = 6.0f;
  wide[(5 + 1050) * 2] = 4.0f;
  wide[(5 + 3) * 2 + 1] = wide[(5 + 1030) * 2 + 1] = 3.0f;
  DetectCase groups = {"", 0, 1, 1, {{1, 2}}, 1, many, 0, 0.5f, 1.0f, 200, 0, 0, 0, 0, 0, 0, 0};
  const DetectRun g = run_detect(groups, {wide}, {});
  ASSERT_EQ(2, g.count);
  EXPECT_EQ(1050.0f, g.rows[1]);
  EXPECT_EQ(3.0f, g.rows[7 + 1]);
  // Decoded boxes: a score equal to the threshold is dropped.
  const std::vector<float> boxes = {0, 0, 1, 1, 0.5f, 0, 5, 5, 1, 1, std::nextafter(0.5f, 1.0f), 0};
  const DetectRun d = run_detect(mode1(1, 2, 2, 200), {boxes}, {});
  ASSERT_EQ(1, d.count);
  EXPECT_EQ(5.0f, d.rows[3]);
}

// Boxes as four planes or as records of four, loaded onto the lanes in
// groups of 16 and turned into corners.
TEST_F(GlobalYolo, BoxesMoveToLocalMemoryAsCorners) {
  const int count = 21;  // a whole group and a short one
  std::vector<float> planes(4 * count), records(4 * count);
  for (int k = 0; k < count; ++k) {
    const float box[4] = {10.0f * k, 3.0f + k, 4.0f + (k % 3), 2.0f * (k % 5)};
    for (int f = 0; f < 4; ++f) {
      planes[f * count + k] = box[f];
      records[4 * k + f] = box[f];
    }
  }
  const uint64_t base = tpu_global_mem_get_start_addr();
  put(base, planes);
  put(base + kPage, records);
  const struct {
    uint64_t src;
    int plane_stride, line_stride;
  } layouts[] = {{base, count, 1}, {base + kPage, 1, 4}};
  for (const auto& l : layouts) {
    reset_kernel_node();
    dim4 shape{};
    move_data_l2_to_local(l.src, l.plane_stride, 0, count, l.line_stride, 4096, &shape, 64,
                          DT_FP32);
    EXPECT_EQ(4, shape.n);
    EXPECT_EQ(2, shape.c);
    EXPECT_EQ(16, shape.w);
    for (int k = 0; k < count; ++k) {
      const float* r = &records[4 * k];
      const float want[4] = {r[0] - r[2] * 0.5f, r[1] - r[3] * 0.5f, r[0] + r[2] * 0.5f,
                             r[1] + r[3] * 0.5f};
      for (int f = 0; f < 4; ++f) {
        const auto* lane = static_cast<const float*>(
            tpu_local_mem_addr(k / 16, 4096 + static_cast<uint32_t>(f * 64 + (k % 16) * 4)));
        EXPECT_EQ(want[f], *lane) << k << " " << f;
      }
    }
  }
}

// The refusals end with one line and a non-zero status; those that guard
// memory hold with the switch off.
TEST_F(GlobalYolo, RefusalsEndTheProcess) {
  const uint64_t base = tpu_global_mem_get_start_addr();
  auto region = [&](bool off, int c, int num, int softmax, data_type_t dt) {
    if (off) forbid_atomic_cmodel_assert();
    nodechip_yolo_parallel(base, base + 65536, base + 131072, 1, c, 2, 2, num, 3, 4, 0, softmax,
                           dt);
    std::exit(0);
  };
  EXPECT_EXIT(IN_CHILD(region(false, 16, 2, 0, DT_FP16)), testing::ExitedWithCode(kAssertStatus),
              "ASSERT firmware_core/src/global_layer/nodechip_yolo_parallel: "
              "nodechip_yolo_parallel: 30: dtype == DT_FP32\nASSERT info: none.");
  EXPECT_EXIT(IN_CHILD(region(false, 17, 2, 0, DT_FP32)), testing::ExitedWithCode(kAssertStatus),
              "nodechip_yolo_parallel: 32: input_c % num_feat == 0\n");
  EXPECT_EXIT(IN_CHILD(region(false, 16, 3, 0, DT_FP32)), testing::ExitedWithCode(kAssertStatus),
              "nodechip_yolo_parallel: 33: input_c >= num \\* num_feat\n");
  // The softmax copies would read past the input: refused with the switch off.
  EXPECT_EXIT(IN_CHILD(region(true, 16, 3, 1, DT_FP32)), testing::ExitedWithCode(kAssertStatus),
              "nodechip_yolo_parallel: 33: input_c >= num \\* num_feat\n");
  EXPECT_EXIT(IN_CHILD(region(true, 16, 3, 0, DT_FP32)), testing::ExitedWithCode(0), "");

  constexpr int kApiStatus = 233;
  std::vector<float> many(16001 * 5, 0.9f);
  auto detect = [&](bool off, DetectCase c, std::vector<std::vector<float>> heads) {
    if (off) forbid_atomic_cmodel_assert();
    run_detect(c, heads, {});
    std::exit(0);
  };
  DetectCase two = {"", 0, 1, 2, {{2, 2}, {4, 4}}, 1, 1, 0, 0.5f, 0.45f, 200, 0, 0, 0, 0, 0, 0, 0};
  const std::vector<std::vector<float>> two_heads = {std::vector<float>(24, 0.0f),
                                                     std::vector<float>(96, 0.0f)};
  EXPECT_EXIT(IN_CHILD(detect(false, two, two_heads)), testing::ExitedWithCode(kApiStatus),
              "nodechip_yolov3_detect_out:4190: nodechip_yolov3_detect_out: Assertion "
              "\"input_num == 3 \\|\\| input_num == 1\" failed.");
  two.heads = 4;
  EXPECT_EXIT(IN_CHILD(detect(true, two, two_heads)), testing::ExitedWithCode(kApiStatus),
              "Assertion \"input_num == 3 \\|\\| input_num == 1\" failed.");
  // 16,001 boxes above the threshold in one image, even with the switch off.
  EXPECT_EXIT(IN_CHILD(detect(true, mode1(1, 16001, 1, 200), {many})),
              testing::ExitedWithCode(kApiStatus),
              "nodechip_yolov3_detect_out:1153: _yolov3_nms_v2: Assertion "
              "\"proposal_size <= MAX_PROPOSAL_NUM_V2\" failed.");
  // Scratch exhaustion ends the process with the switch off too: the plane
  // areas of one image of three 9-box heads (32x32, 64x64, 128x128 grids)
  // do not fit in L2 SRAM.
  DetectCase wide = {
      "", 0, 1, 3, {{32, 32}, {64, 64}, {128, 128}}, 9, 1, 0, 0.5f, 0.45f, 200, 0, 0, 0,
      0,  0, 0, 0};
  EXPECT_EXIT(IN_CHILD(detect(true, wide, {{0.0f}, {0.0f}, {0.0f}})),
              testing::ExitedWithCode(kApiStatus),
              "nodechip_yolov3_detect_out:[0-9]+: l2sram_alloc: Assertion \"res \\+ size <= "
              "L2_SRAM_START_ADDR \\+ L2_SRAM_SIZE\" failed.");
  // A one-image chunk whose first head is not the smallest.
  DetectCase order = {"", 0, 1, 3, {{8, 8}, {4, 4}, {2, 2}}, 1, 1, 0, 0.5f, 0.45f, 200, 0, 0, 0,
                      0,  0, 0, 0};
  const std::vector<std::vector<float>> order_heads = {
      std::vector<float>(384, 0.0f), std::vector<float>(96, 0.0f), std::vector<float>(24, 0.0f)};
  EXPECT_EXIT(IN_CHILD(detect(true, order, order_heads)), testing::ExitedWithCode(kAssertStatus),
              "a one-image chunk needs the first head's grid to be the smallest");
  order.grids = {{2, 2}, {4, 4}, {8, 8}};  // 16 times the first's cells: the largest accepted
  EXPECT_EXIT(IN_CHILD(detect(true, order, {order_heads[2], order_heads[1], order_heads[0]})),
              testing::ExitedWithCode(0), "");
  order.grids = {{2, 2}, {4, 4}, {10, 8}};
  EXPECT_EXIT(IN_CHILD(detect(true, order,
                              {order_heads[2], order_heads[1], std::vector<float>(480, 0.0f)})),
              testing::ExitedWithCode(kAssertStatus), "\\(grids 2x2, 4x4, 10x8\\)");
}

}  // namespace
