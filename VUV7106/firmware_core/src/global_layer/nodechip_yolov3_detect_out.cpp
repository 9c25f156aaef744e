// YOLOv3 detection output. The batch runs in chunks of images; per chunk
// every head is decoded and filtered by score into six planes per image
// (class, score, x, y, w, h) in L2 SRAM, then per image the boxes are
// sorted by score on the SORT engine, suppressed greedily regardless of
// class, and at most keep_top_k rows of seven floats are written. A chunk
// without any row writes one (image, -1, ..., -1) row per image.
#include "yolov3_detect_out.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "backend_assert.h"
#include "cmodel_memory.h"
#include "tpu_kernel.h"

namespace {

// Boxes one image may hold after the filter; the suppression areas are
// sized for it.
constexpr int MAX_PROPOSAL_NUM_V2 = 16000;
constexpr int kPlanes = 6;  // class, score, x, y, w, h
constexpr int kRowFloats = 7;
// L2 SRAM the suppression of one image reserves above its staging area:
// two candidate sets, the survivor indices, the pass's keep list, the scan
// area and the in-block keep list.
constexpr uint64_t kNmsL2Bytes = 581248;

// ---- scratch allocators of this kernel (own watermarks). Exhaustion ends
// the process whatever the switch: a buffer outside its area would be
// written through a host pointer.
int32_t local_mem_offset = 0;
uint64_t l2sram_offset = L2_SRAM_START_ADDR;

[[maybe_unused]] int local_mem_alloc(int size, int align) {
  const int32_t res = static_cast<int32_t>(
      (static_cast<uint32_t>(local_mem_offset) + static_cast<uint32_t>(align) - 1u) &
      ~(static_cast<uint32_t>(align) - 1u));
  if (!(int64_t{res} + size <= int64_t{LOCAL_MEM_SIZE}))
    backend_api_assert_fail(QY_ASSERT_SOURCE, __LINE__, "local_mem_alloc",
                            "res + size <= LOCAL_MEM_SIZE");
  local_mem_offset = res + size;
  return res;
}

void local_mem_reset(int offset) {
  if (!(offset <= static_cast<int>(LOCAL_MEM_SIZE)))
    backend_api_assert_fail(QY_ASSERT_SOURCE, __LINE__, "local_mem_reset",
                            "offset <= LOCAL_MEM_SIZE");
  local_mem_offset = offset;
}

uint64_t l2sram_alloc(uint64_t size, uint64_t align) {
  const uint64_t res = (l2sram_offset + align - 1) & ~(align - 1);
  const uint64_t end = L2_SRAM_START_ADDR + L2_SRAM_SIZE;
  if (!(res <= end && size <= end - res))
    backend_api_assert_fail(QY_ASSERT_SOURCE, __LINE__, "l2sram_alloc",
                            "res + size <= L2_SRAM_START_ADDR + L2_SRAM_SIZE");
  l2sram_offset = res + size;
  return res;
}

void l2sram_reset(uint64_t offset) {
  if (!(offset <= L2_SRAM_START_ADDR + L2_SRAM_SIZE))
    backend_api_assert_fail(QY_ASSERT_SOURCE, __LINE__, "l2sram_reset",
                            "offset <= L2_SRAM_START_ADDR + L2_SRAM_SIZE");
  l2sram_offset = offset;
}

uint64_t ceil64(uint64_t v) { return (v + 63) / 64 * 64; }

float* l2_floats(uint64_t addr) { return static_cast<float*>(tpu_l2_sram_addr(addr)); }

float sigmoid(float v) { return 1.0f / (1.0f + std::exp(-v)); }

// One box after decoding, before the filter.
struct Box {
  float cls, score, x, y, w, h;
};

// The filtered boxes of one chunk, per image in filter order (head by head,
// grid row, column, box), and where their planes lie in L2 SRAM.
struct ChunkPlanes {
  int m = 0;
  std::vector<int> head_counts;   // [head][image]
  std::vector<int> image_counts;  // [image]
  std::vector<std::vector<Box>> boxes;
  std::vector<uint64_t> plane_table;  // [plane][image]
};

// The arg max over `classes` scores `stride` floats apart: the lowest index
// among equal maxima (`last_on_ties`: the highest).
void arg_max(const float* p, int classes, int64_t stride, bool last_on_ties, float* best,
             int* index) {
  float b = p[0];
  int k = 0;
  for (int c = 1; c < classes; ++c) {
    const float v = p[c * stride];
    if (v > b || (last_on_ties && v == b)) {
      b = v;
      k = c;
    }
  }
  *best = b;
  *index = k;
}

struct Params {
  int input_num, num_classes, num_boxes, mask_group_size;
  float confidence_threshold;
  const int* hw;
  const float *biases, *anchors_scale, *mask;
  int pixel_coords, clip_boxes, image_height, image_width;
};

// The anchor of box j of head k, as an index into the (width, height) pairs.
int anchor_of(const Params& P, int k, int j) {
  const int64_t pos = int64_t{k} * P.mask_group_size + j;
  QY_CHECK_ALWAYS(pos >= 0 && pos < 9, "yolov3 detect out: mask entry %lld of head %d box %d\n",
                  static_cast<long long>(pos), k, j);
  const float a = P.mask[pos];
  QY_CHECK_ALWAYS(a >= 0.0f && a < 9.0f, "yolov3 detect out: anchor %f of head %d box %d\n",
                  static_cast<double>(a), k, j);
  return static_cast<int>(a);
}

// Clips one coordinate pair (centre, size) to [0, limit - 1].
void clip(float* centre, float* size, int limit) {
  const float half = *size * 0.5f;
  float lo = *centre - half, hi = *centre + half;
  lo = lo > 0.0f ? lo : 0.0f;
  const float top = static_cast<float>(limit - 1);
  hi = hi > top ? top : hi;
  *size = hi - lo;
  *centre = lo + *size * 0.5f;
}

// Mode 0 (YOLOv3) and mode 2 (YOLOv7-style) heads of the chunk's m images.
void decode_heads(const Params& P, const uint64_t* bottom_addrs, int b0, int mode,
                  ChunkPlanes* out) {
  const int F = P.num_boxes, C = P.num_classes, CH = C + 5;
  for (int k = 0; k < P.input_num; ++k) {
    const int G = P.hw[2 * k], W = P.hw[2 * k + 1];
    const int64_t N = int64_t{G} * W;
    const uint64_t head = bottom_addrs[k] + static_cast<uint64_t>(b0) * CH * F * N * 4;
    const auto* src = static_cast<const float*>(tpu_global_mem_addr(head));
    const float xs = P.pixel_coords == 1 && mode == 0 ? static_cast<float>(P.image_width) / W
                                                      : 1.0f / W;
    const float ys = P.pixel_coords == 1 && mode == 0 ? static_cast<float>(P.image_height) / G
                                                      : 1.0f / G;
    std::vector<float> wf(F), hf(F);
    for (int j = 0; j < F && mode == 0; ++j) {
      const int a = anchor_of(P, k, j);
      const float wd = static_cast<float>(W) * P.anchors_scale[k];
      const float hd = static_cast<float>(G) * P.anchors_scale[k];
      wf[j] = P.pixel_coords == 1 ? (static_cast<float>(P.image_width) * P.biases[2 * a]) / wd
                                  : P.biases[2 * a] / wd;
      hf[j] = P.pixel_coords == 1
                  ? (static_cast<float>(P.image_height) * P.biases[2 * a + 1]) / hd
                  : P.biases[2 * a + 1] / hd;
    }
    const bool clipping = mode == 0 && P.pixel_coords == 1 && P.clip_boxes == 1;
    for (int i = 0; i < out->m; ++i) {
      int passed = 0;
      for (int r = 0; r < G; ++r) {
        for (int c = 0; c < W; ++c) {
          for (int j = 0; j < F; ++j) {
            const float* p = src + ((int64_t{i} * F + j) * CH) * N + int64_t{r} * W + c;
            float best;
            int cls;
            arg_max(p + 5 * N, C, N, false, &best, &cls);
            const float tx = p[0], ty = p[N], tw = p[2 * N], th = p[3 * N], obj = p[4 * N];
            Box b;
            b.cls = static_cast<float>(cls);
            bool pass;
            if (mode == 0) {
              b.score = sigmoid(best) * sigmoid(obj);
              b.x = (sigmoid(tx) + static_cast<float>(c)) * xs;
              b.y = (sigmoid(ty) + static_cast<float>(r)) * ys;
              b.w = std::exp(tw) * wf[j];
              b.h = std::exp(th) * hf[j];
              if (clipping) {
                clip(&b.x, &b.w, P.image_width);
                clip(&b.y, &b.h, P.image_height);
              }
              pass = b.score > P.confidence_threshold;
            } else {
              b.score = best * obj;
              b.x = (tx + static_cast<float>(c)) / static_cast<float>(W);
              b.y = (ty + static_cast<float>(r)) / static_cast<float>(G);
              b.w = std::exp(tw) / static_cast<float>(W);
              b.h = std::exp(th) / static_cast<float>(G);
              pass = obj > P.confidence_threshold;
            }
            if (pass) {
              out->boxes[i].push_back(b);
              ++passed;
            }
          }
        }
      }
      out->head_counts[k * out->m + i] = passed;
      out->image_counts[i] += passed;
    }
  }
}

// Mode 1: boxes (x, y, w, h, class scores) of the first input, unchanged.
void filter_boxes(const Params& P, uint64_t input, int b0, int elems_per_image,
                  ChunkPlanes* out) {
  const int C = P.num_classes;
  const int V = elems_per_image / (C + 4);
  for (int i = 0; i < out->m; ++i) {
    const auto* src = static_cast<const float*>(tpu_global_mem_addr(
        input + (static_cast<uint64_t>(b0) + i) * static_cast<uint64_t>(elems_per_image) * 4));
    for (int v = 0; v < V; ++v) {
      const float* p = src + int64_t{v} * (C + 4);
      float best;
      int cls;
      arg_max(p + 4, C, 1, true, &best, &cls);
      if (best > P.confidence_threshold) {
        out->boxes[i].push_back({static_cast<float>(cls), best, p[0], p[1], p[2], p[3]});
        ++out->image_counts[i];
      }
    }
    out->head_counts[i] = out->image_counts[i];
  }
}

// Places the filtered planes in L2 SRAM, plane-major, each on a 64-byte
// boundary. A one-image chunk of three heads takes areas of 21 first-head
// grids per plane (the second and third heads hold at most 4 and 16 times
// the first's cells), plus a seventh area.
void store_planes(const Params& P, int mode, ChunkPlanes* cp) {
  const int m = cp->m;
  cp->plane_table.assign(static_cast<size_t>(kPlanes) * m, 0);
  if (m == 1 && mode != 1) {
    const int64_t cells0 = int64_t{P.hw[0]} * P.hw[1];
    const int64_t cells1 = int64_t{P.hw[2]} * P.hw[3], cells2 = int64_t{P.hw[4]} * P.hw[5];
    if (P.input_num == 3)
      QY_CHECK_ALWAYS(cells0 <= cells1 && cells0 <= cells2 && cells1 <= 4 * cells0 &&
                          cells2 <= 16 * cells0,
                      "yolov3 detect out: a one-image chunk needs the first head's grid to be "
                      "the smallest, the others at most 4 and 16 times as large (grids %dx%d, "
                      "%dx%d, %dx%d)\n",
                      P.hw[0], P.hw[1], P.hw[2], P.hw[3], P.hw[4], P.hw[5]);
    const int64_t area = (P.input_num == 3 ? 21 : 1) * cells0 * P.num_boxes;
    QY_CHECK_ALWAYS(cp->image_counts[0] <= area, "yolov3 detect out: %d boxes for an area of %lld\n",
                    cp->image_counts[0], static_cast<long long>(area));
    for (int p = 0; p <= kPlanes; ++p) {
      const uint64_t a = l2sram_alloc(static_cast<uint64_t>(area) * 4, 64);
      if (p < kPlanes) cp->plane_table[p] = a;
    }
  } else {
    for (int p = 0; p < kPlanes; ++p)
      for (int i = 0; i < m; ++i)
        cp->plane_table[p * m + i] = l2sram_alloc(static_cast<uint64_t>(cp->image_counts[i]) * 4, 64);
  }
  for (int i = 0; i < m; ++i) {
    const std::vector<Box>& bs = cp->boxes[i];
    for (int p = 0; p < kPlanes; ++p) {
      float* dst = l2_floats(cp->plane_table[p * m + i]);
      for (size_t k = 0; k < bs.size(); ++k) dst[k] = (&bs[k].cls)[p];
    }
  }
}

struct Corners {
  float x1, y1, x2, y2, area;
  bool valid;
};

// The overlap test's view of a (x, y, w, h) record, scaled by (rx, ry).
Corners corners_of(const float* r, bool rescale, float rx, float ry) {
  float x = r[0], y = r[1], half_w, half_h, w = r[2], h = r[3];
  if (rescale) {
    half_w = w * (0.5f * rx);
    x = x * rx;
    half_h = h * (0.5f * ry);
    y = y * ry;
    w = w * rx;
    h = h * ry;
  } else {
    half_w = w * 0.5f;
    half_h = h * 0.5f;
  }
  Corners c;
  c.x2 = x + half_w;
  c.x1 = x - half_w;
  c.y2 = y + half_h;
  c.y1 = y - half_h;
  w = std::max(w, 0.0f);
  h = std::max(h, 0.0f);
  c.area = w * h;
  c.valid = c.area > 0.0f;
  return c;
}

// A candidate stays keepable next to a kept box while the overlap stays
// below the threshold: nms_threshold x union > intersection.
bool keepable(const Corners& a, const Corners& b, float nms_threshold) {
  const float iw = std::max(std::min(a.x2, b.x2) - std::max(a.x1, b.x1), 0.0f);
  const float ih = std::max(std::min(a.y2, b.y2) - std::max(a.y1, b.y1), 0.0f);
  const float inter = iw * ih;
  const float uni = a.area + b.area - inter;
  return nms_threshold * uni > inter;
}

// Aspect correction of mode 2 for image b.
void aspect_scale(const int* image_sizes, int b, int net_height, int net_width, float* rx,
                  float* ry) {
  const int W0 = image_sizes[2 * b], H0 = image_sizes[2 * b + 1];
  QY_CHECK_ALWAYS(W0 > 0 && H0 > 0 && net_width > 0 && net_height > 0,
                  "yolov3 detect out: image %d of %dx%d, net %dx%d\n", b, W0, H0, net_width,
                  net_height);
  const float NW = static_cast<float>(net_width), NH = static_cast<float>(net_height);
  if (W0 < net_width && H0 < net_height) {
    *rx = NW / static_cast<float>(W0);
    *ry = NH / static_cast<float>(H0);
  } else if (NH / static_cast<float>(H0) > NW / static_cast<float>(W0)) {
    *rx = 1.0f;
    *ry = NH / static_cast<float>(static_cast<int64_t>(net_width) * H0 / W0);
  } else {
    *rx = NW / static_cast<float>(static_cast<int64_t>(net_height) * W0 / H0);
    *ry = 1.0f;
  }
}

// Sorts, suppresses and writes the rows of one chunk from out_addr; returns
// the number of rows written.
int sort_and_nms_output(uint64_t out_addr, int first_image, int m, int keep_top_k,
                        const int* image_counts, float nms_threshold, const uint64_t* plane_table,
                        int mode, int rescale, const int* image_sizes, int net_height,
                        int net_width) {
  int rows = 0;
  for (int i = 0; i < m; ++i) {
    const int u = image_counts[i];
    if (u < 1) continue;
    if (u > MAX_PROPOSAL_NUM_V2)
      backend_api_assert_fail(QY_ASSERT_SOURCE, 1153, "_yolov3_nms_v2",
                              "proposal_size <= MAX_PROPOSAL_NUM_V2");
    const uint64_t col = ceil64(4ull * u);
    const uint64_t staging = l2sram_alloc(28ull * u + 192, 64);
    const uint64_t records = staging + 3 * col;
    const uint64_t sort_buf = l2sram_alloc(3 * col, 64);
    tpu_hau_sort_natural_index(sort_buf, sort_buf + col, plane_table[1 * m + i], u, u, true,
                               DT_FP32);
    tpu_hau_poll();
    const auto* order = static_cast<const int32_t*>(tpu_l2_sram_addr(sort_buf + col));
    float* c0 = l2_floats(staging);
    float* c1 = l2_floats(staging + col);
    float* c2 = l2_floats(staging + 2 * col);
    float* rec = l2_floats(records);
    const float* cls = l2_floats(plane_table[0 * m + i]);
    const float* score = l2_floats(plane_table[1 * m + i]);
    for (int k = 0; k < u; ++k) {
      const int s = order[k];
      QY_CHECK_ALWAYS(s >= 0 && s < u, "yolov3 detect out: sort index %d of %d\n", s, u);
      c0[k] = static_cast<float>(first_image + i);
      c1[k] = cls[s];
      c2[k] = score[s];
      for (int f = 0; f < 4; ++f) rec[4 * k + f] = l2_floats(plane_table[(2 + f) * m + i])[s];
    }
    l2sram_reset(sort_buf);
    const uint64_t staging_end = l2sram_offset;
    // The suppression's own areas above the staging area.
    const uint64_t L = ceil64(l2sram_offset);
    const uint64_t end = L2_SRAM_START_ADDR + L2_SRAM_SIZE;
    if (!(L + 512000 + uint64_t{MAX_PROPOSAL_NUM_V2} * 4 <= end))
      backend_api_assert_fail(
          QY_ASSERT_SOURCE, 1206, "_yolov3_nms_v2",
          "gde_idx_l2_addr + MAX_PROPOSAL_NUM_V2 * sizeof(int) <= (L2_SRAM_START_ADDR + L2_SRAM_SIZE)");
    if (!(L + kNmsL2Bytes <= end))
      backend_api_assert_fail(
          QY_ASSERT_SOURCE, 1219, "_yolov3_nms_v2",
          "valid_scan_dtcm_addr + mcu_scan_slice * sizeof(float) <= (L2_SRAM_START_ADDR + L2_SRAM_SIZE)");

    float rx = 1.0f, ry = 1.0f;
    const bool scaled = mode == 2 && rescale == 1;
    if (scaled) aspect_scale(image_sizes, first_image + i, net_height, net_width, &rx, &ry);
    std::vector<Corners> box(u);
    std::vector<char> valid(u);
    for (int k = 0; k < u; ++k) {
      box[k] = corners_of(rec + 4 * k, scaled, rx, ry);
      valid[k] = box[k].valid;
    }
    // Greedy in score order: the best box always, then every box still
    // valid after the boxes kept before it.
    std::vector<int> kept;
    for (int r = 0; r < u && static_cast<int>(kept.size()) < std::max(keep_top_k, 1); ++r) {
      if (r > 0 && !valid[r]) continue;
      kept.push_back(r);
      for (int c = r + 1; c < u; ++c)
        if (valid[c] && !keepable(box[r], box[c], nms_threshold)) valid[c] = 0;
    }
    const int n = std::min(static_cast<int>(kept.size()), keep_top_k);
    if (n >= 1) {
      auto* dst = static_cast<float*>(
          tpu_global_mem_addr(out_addr + static_cast<uint64_t>(rows) * kRowFloats * 4));
      for (int k = 0; k < n; ++k) {
        const int s = kept[k];
        const float row[kRowFloats] = {c0[s],          c1[s],          c2[s],         rec[4 * s],
                                       rec[4 * s + 1], rec[4 * s + 2], rec[4 * s + 3]};
        std::memcpy(dst + k * kRowFloats, row, sizeof(row));
      }
      rows += n;
    }
    // A one-image chunk frees its staging area; a larger chunk keeps every
    // image's staging area until the chunk ends.
    l2sram_reset(m == 1 ? staging : staging_end);
  }
  l2sram_reset(plane_table[0]);
  return rows;
}

}  // namespace

extern "C" {

void nodechip_yolov3_detect_out(const uint64_t* bottom_addrs, uint64_t top_addr,
                                uint64_t reserved_addr, int input_num, int batch_num,
                                const int* hw, float nms_threshold, float confidence_threshold,
                                int num_classes, int num_boxes, int mask_group_size,
                                int keep_top_k, const float* biases, const float* anchors_scale,
                                const float* mask, int* out_count, int pixel_coords,
                                int clip_boxes, int image_height, int image_width, int mode,
                                int elems_per_image, int rescale, const int* image_sizes,
                                int net_height, int net_width) {
  (void)reserved_addr;
  if (batch_num <= 0) {
    if (out_count != nullptr) *out_count = 0;
    return;
  }
  QY_CHECK_ALWAYS(bottom_addrs != nullptr && hw != nullptr,
                  "yolov3 detect out: no head addresses or grid sizes\n");
  const int chunk = mode == 1 ? 8 : hw[0] == 19 ? 8 : 16;
  if (!(input_num == 3 || input_num == 1) &&
      (get_atomic_cmodel_assert_enable() || input_num < 1 || input_num > 3))
    backend_api_assert_fail(QY_ASSERT_SOURCE, 4190, "nodechip_yolov3_detect_out",
                            "input_num == 3 || input_num == 1");
  QY_CHECK_ALWAYS(mode >= 0 && mode <= 2, "yolov3 detect out: mode %d\n", mode);
  QY_CHECK_ALWAYS(num_classes > 0 && num_boxes > 0,
                  "yolov3 detect out: %d classes, %d boxes per cell\n", num_classes, num_boxes);
  if (mode == 1) {
    QY_CHECK_ALWAYS(elems_per_image >= 0, "yolov3 detect out: %d floats per image\n",
                    elems_per_image);
  } else {
    for (int k = 0; k < input_num; ++k)
      QY_CHECK_ALWAYS(hw[2 * k] > 0 && hw[2 * k + 1] > 0, "yolov3 detect out: head %d grid %dx%d\n",
                      k, hw[2 * k], hw[2 * k + 1]);
    if (mode == 0)
      QY_CHECK_ALWAYS(biases != nullptr && anchors_scale != nullptr && mask != nullptr,
                      "yolov3 detect out: no anchors\n");
  }
  if (mode == 2 && rescale == 1)
    QY_CHECK_ALWAYS(image_sizes != nullptr, "yolov3 detect out: no image sizes\n");
  const Params P{input_num, num_classes, num_boxes, mask_group_size, confidence_threshold,
                 hw,        biases,      anchors_scale, mask,          pixel_coords,
                 clip_boxes, image_height, image_width};
  int total = 0;
  for (int b0 = 0; b0 < batch_num; b0 += chunk) {
    const int m = std::min(chunk, batch_num - b0);
    local_mem_reset(0);
    l2sram_reset(L2_SRAM_START_ADDR);
    ChunkPlanes cp;
    cp.m = m;
    cp.head_counts.assign(static_cast<size_t>(mode == 1 ? 1 : input_num) * m, 0);
    cp.image_counts.assign(m, 0);
    cp.boxes.assign(m, {});
    if (mode == 1)
      filter_boxes(P, bottom_addrs[0], b0, elems_per_image, &cp);
    else
      decode_heads(P, bottom_addrs, b0, mode, &cp);
    store_planes(P, mode, &cp);
    int rows = sort_and_nms_output(top_addr + static_cast<uint64_t>(total) * kRowFloats * 4, b0, m,
                                   keep_top_k, cp.image_counts.data(), nms_threshold,
                                   cp.plane_table.data(), mode, rescale, image_sizes, net_height,
                                   net_width);
    if (rows == 0) {
      // No detection in the whole chunk: one (image, -1, ...) row per image.
      const uint64_t buf = l2sram_alloc(static_cast<uint64_t>(m) * kRowFloats * 4, 64);
      float* r = l2_floats(buf);
      for (int i = 0; i < m; ++i) {
        r[i * kRowFloats] = static_cast<float>(b0 + i);
        for (int f = 1; f < kRowFloats; ++f) r[i * kRowFloats + f] = -1.0f;
      }
      const dim4 shape{1, 1, 1, m * kRowFloats};
      tpu_gdma_cpy_S2S(top_addr + static_cast<uint64_t>(total) * kRowFloats * 4, buf, &shape,
                       nullptr, nullptr, DT_FP32);
      tpu_poll();
      l2sram_reset(buf);
      rows = m;
    }
    total += rows;
  }
  if (out_count != nullptr) *out_count = total;
}

void api_yolov3_detect_out(const local_tensor_spec* inputs, const local_tensor_spec* outputs,
                           const yolov3_detect_out_spec_t* spec) {
  QY_CHECK_ALWAYS(inputs != nullptr && outputs != nullptr && spec != nullptr,
                  "yolov3 detect out: no tensors or record\n");
  uint64_t addrs[3] = {0, 0, 0};
  int hw[6] = {1, 1, 1, 1, 1, 1};
  const int heads = std::min(std::max(spec->input_num, 0), 3);
  for (int k = 0; k < heads; ++k) {
    addrs[k] = inputs[k].addr;
    hw[2 * k] = inputs[k].shape[2];
    hw[2 * k + 1] = inputs[k].shape[3];
  }
  // The record carries the anchor scales and mask entries as integers.
  float scales[3], mask[9];
  for (int k = 0; k < 3; ++k) scales[k] = static_cast<float>(spec->anchor_scale[k]);
  for (int k = 0; k < 9; ++k) mask[k] = static_cast<float>(spec->mask[k]);
  // The count slot follows the record in the runtime's buffer.
  int32_t* count = reinterpret_cast<int32_t*>(
      reinterpret_cast<uintptr_t>(spec) + sizeof(yolov3_detect_out_spec_t));
  nodechip_yolov3_detect_out(addrs, outputs[0].addr, 0, spec->input_num, spec->batch_num, hw,
                             spec->nms_threshold, spec->confidence_threshold, spec->num_classes,
                             spec->num_boxes, spec->mask_group_size, spec->keep_top_k, spec->bias,
                             scales, mask, count, spec->box_mode, spec->clip_bbox,
                             spec->reserved[0], spec->reserved[1], 0, 0, 0, nullptr, 0, 0);
}

}  // extern "C"
