// SSD detection output: per image, decode the box offsets against the prior
// boxes, keep per class the scores above the threshold (the best top_k),
// suppress overlapping boxes per class, keep the keep_top_k best detections
// of the image and append them as rows (image, label, score, xmin, ymin,
// xmax, ymax). The priors are spread over the NPU lanes; filtering, sorting
// and gathering run on the engines into L2 SRAM, and the kernel reads only
// counts and overlap matrices through host pointers.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "backend_assert.h"
#include "backend_kernels.h"
#include "detection_records.h"
#include "firmware_common_inline.h"
#include "tpu_device.h"
#include "tpu_kernel.h"

// Buffers of this kernel grow with the candidates of an image, beyond what
// the prior plan bounds: every allocation is checked whatever the switch.
#define SCRATCH_ALLOC_ALWAYS_CHECK
#include "scratch_alloc.h"
#include "ssd_detect_limits.h"

// Refusals and checks that keep the kernel inside its memories, made
// whatever the assertion switch.
#define SSD_GUARD(cond_text, ok, ...)                                                      \
  do {                                                                                     \
    if (!(ok))                                                                             \
      backend_assert_fail("ASSERT", QY_ASSERT_SOURCE, "nodechip_ssd_detect_out", __LINE__, \
                          cond_text, __VA_ARGS__);                                         \
  } while (0)

namespace {

constexpr float kPadValue = -1.0f;
constexpr int kLanePerClassMax = 100;             // largest class at which a lane holds a class
constexpr int64_t kRowBudget = 65536;             // IoU values copied to L2 SRAM at once
constexpr uint32_t kUnionFloorBits = 0x358637BD;  // 1e-6

int64_t A64(int64_t bytes) { return (bytes + 63) / 64 * 64; }
int64_t a16(int64_t x) { return (x + 15) / 16 * 16; }
int64_t ceil_div(int64_t a, int64_t b) { return (a + b - 1) / b; }
uint32_t lane_addr(uint32_t addr, int lane) {
  return addr + static_cast<uint32_t>(lane) * LOCAL_MEM_SIZE;
}

scalar32_t f32(float v) {
  scalar32_t s;
  s.f32 = v;
  return s;
}

dim4 aligned(const dim4& shape) {
  dim4 s;
  tpu_aligned_stride(&s, 0, &shape, DT_FP32);
  return s;
}

// A slice of S priors: L lanes of p priors, prior i in lane i / p at i mod p.
struct Lanes {
  int S, L, p;
  Lanes(int count)
      : S(count), L(std::min(count, NPU_NUM)), p(static_cast<int>(ceil_div(count, L))) {}
  dim4 plane() const { return {1, L, 1, p}; }
  uint32_t plane_bytes() const { return static_cast<uint32_t>(A64(4 * p)); }
};

// Writes `value` into the lane slots of records past S of a (1, L, p, k)
// lane layout at addr.
void fill_past(uint32_t addr, const Lanes& ln, int k, float value) {
  const int full = ln.S / ln.p, rem = ln.S % ln.p;
  int next = full;
  if (rem != 0) {
    const dim4 tail = {1, 1, 1, (ln.p - rem) * k};
    const dim4 compact = {tail.w, tail.w, tail.w, 1};
    tpu_bdc_set_C(lane_addr(addr, full) + static_cast<uint32_t>(rem * k * 4), f32(value), &tail,
                  &compact, DT_FP32);
    ++next;
  }
  if (next < ln.L) {
    const dim4 rest = {1, ln.L - next, 1, ln.p * k};
    const dim4 compact = {rest.w, rest.w, rest.w, 1};
    tpu_bdc_set_C(lane_addr(addr, next), f32(value), &rest, &compact, DT_FP32);
  }
}

// Loads S consecutive records of k floats into the lane layout (1, L, p, k)
// at addr; the slots past S hold kPadValue.
void load_lanes(uint32_t addr, uint64_t src, const Lanes& ln, int k) {
  const int full = ln.S / ln.p, rem = ln.S % ln.p;
  if (full > 0) {
    const dim4 shape = {1, full, ln.p, k};
    tpu_gdma_compact_S2L(addr, src, &shape, DT_FP32);
  }
  if (rem > 0) {
    const dim4 shape = {1, 1, rem, k};
    tpu_gdma_compact_S2L(lane_addr(addr, full), src + static_cast<uint64_t>(full) * ln.p * k * 4,
                         &shape, DT_FP32);
  }
  fill_past(addr, ln, k, kPadValue);
}

// Record field j of every prior of the lane layout (1, L, p, k) at src into
// the plane at dst.
void take_field(uint32_t dst, uint32_t src, const Lanes& ln, int k, int j) {
  const dim4 shape = {1, ln.L, ln.p, 1};
  const dim4 dst_stride = {ln.p, ln.p, 1, 1};
  const dim4 src_stride = {ln.p * k, ln.p * k, k, 1};
  tpu_bdc_cpy(dst, src + static_cast<uint32_t>(j * 4), &shape, &dst_stride, &src_stride, DT_FP32);
}

// Quadruples (16 bytes each) from global memory as four coordinate planes
// at dst, dst + plane, dst + 2 plane, dst + 3 plane.
void ssd_detect_out_move_to_local_and_tranpose(uint64_t src_addr, int dst_local, int count) {
  const Lanes ln(count);
  const int mark = local_mem_offset;
  const uint32_t stage = static_cast<uint32_t>(local_mem_alloc(16 * ln.p, 64));
  load_lanes(stage, src_addr, ln, 4);
  for (int k = 0; k < 4; ++k)
    take_field(static_cast<uint32_t>(dst_local) + k * ln.plane_bytes(), stage, ln, 4, k);
  local_mem_reset(mark);
}

struct ExpTables {
  uint32_t coeff, table;
};

// Centre-size decoding of the offset planes against the prior planes
// (variance planes applied unless the offsets carry them) into box planes.
void ssd_detect_out_decode_box_CENTER_SIZE(uint32_t box, uint32_t prior, uint32_t var, uint32_t off,
                                           bool use_var, const Lanes& ln, const ExpTables& exp) {
  const dim4 sh = ln.plane();
  const uint32_t pb = ln.plane_bytes();
  auto P = [&](uint32_t base, int k) { return base + k * pb; };
  const int mark = local_mem_offset;
  const uint32_t pw = local_mem_alloc(pb, 64), ph = local_mem_alloc(pb, 64);
  const uint32_t pcx = local_mem_alloc(pb, 64), pcy = local_mem_alloc(pb, 64);
  const uint32_t w0 = local_mem_alloc(pb, 64), w1 = local_mem_alloc(pb, 64);
  const uint32_t t = local_mem_alloc(pb, 64);
  tpu_bdc_fp_sub(pw, P(prior, 2), P(prior, 0), &sh, nullptr, nullptr, nullptr, DT_FP32);
  tpu_bdc_fp_add(pcx, P(prior, 0), P(prior, 2), &sh, nullptr, nullptr, nullptr, DT_FP32);
  tpu_bdc_fp_mul_C(pcx, pcx, f32(0.5f), &sh, nullptr, nullptr, DT_FP32);
  tpu_bdc_fp_sub(ph, P(prior, 3), P(prior, 1), &sh, nullptr, nullptr, nullptr, DT_FP32);
  tpu_bdc_fp_add(pcy, P(prior, 1), P(prior, 3), &sh, nullptr, nullptr, nullptr, DT_FP32);
  tpu_bdc_fp_mul_C(pcy, pcy, f32(0.5f), &sh, nullptr, nullptr, DT_FP32);
  if (use_var)
    for (int k = 0; k < 4; ++k)
      tpu_bdc_fp_mul(P(off, k), P(off, k), P(var, k), &sh, nullptr, nullptr, nullptr, DT_FP32);
  // Centre x into xmin's plane, then the width into xmax's.
  const uint32_t span[2] = {pw, ph}, centre[2] = {pcx, pcy};
  for (int a = 0; a < 2; ++a) {
    const uint32_t lo = P(box, a), hi = P(box, a + 2);
    tpu_bdc_fp_mul(lo, P(off, a), span[a], &sh, nullptr, nullptr, nullptr, DT_FP32);
    tpu_bdc_fp_add(lo, lo, centre[a], &sh, nullptr, nullptr, nullptr, DT_FP32);
    tpu_bdc_fp32_exp(hi, P(off, a + 2), w0, w1, exp.coeff, exp.table, &sh);
    tpu_bdc_fp_mul(hi, hi, span[a], &sh, nullptr, nullptr, nullptr, DT_FP32);
    // min = centre + (-0.5) x size; max = min + size.
    tpu_bdc_fp_mul_C(t, hi, f32(-0.5f), &sh, nullptr, nullptr, DT_FP32);
    tpu_bdc_fp_add(lo, lo, t, &sh, nullptr, nullptr, nullptr, DT_FP32);
    tpu_bdc_fp_add(hi, lo, hi, &sh, nullptr, nullptr, nullptr, DT_FP32);
  }
  local_mem_reset(mark);
}

// Five parallel candidate lists in L2 SRAM: score, xmin, ymin, xmax, ymax.
struct Lists {
  uint64_t list[5];
  int capacity;
};

void copy_l2(uint64_t dst, uint64_t src, int count) {
  if (count > 0) tpu_gdma_system_cpy(dst, src, static_cast<uint32_t>(count), DT_FP32);
}

template <typename T>
T* l2_ptr(uint64_t addr) {
  return static_cast<T*>(tpu_l2_sram_addr(addr));
}

// Sorts the m scores at list 0 + first (descending, natural indices) and
// reorders the four coordinate lists the same way; the best `keep` remain.
void resort_class(const Lists& ls, int first, int m, int keep) {
  const uint64_t mark = l2sram_offset;
  const uint64_t bytes = static_cast<uint64_t>(A64(4 * m));
  const uint64_t idx = l2sram_alloc(bytes, 64), val = l2sram_alloc(bytes, 64);
  const uint64_t src = l2sram_alloc(bytes, 64);
  const uint64_t at = static_cast<uint64_t>(first) * 4;
  tpu_hau_sort_natural_index(val, idx, ls.list[0] + at, m, keep, true, DT_FP32);
  tpu_hau_poll();
  copy_l2(ls.list[0] + at, val, keep);
  for (int k = 1; k < 5; ++k) {
    copy_l2(src, ls.list[k] + at, m);
    // The gather reads what this copy writes and writes what the last one
    // reads; the GDE engine does not wait for the DMA engine.
    tpu_poll();
    tpu_hau_line_gather(val, src, idx, f32(0.0f), m, 1, keep, 0, m - 1, DT_FP32, true);
    tpu_hau_poll();
    copy_l2(ls.list[k] + at, val, keep);
  }
  // The scratch is handed out again: the copies out of it must have run.
  tpu_poll();
  l2sram_reset(mark);
}

// ---- Per-class suppression ----

struct Suppression {
  float nms_threshold, eta;
};

// Greedy selection of one class, candidates in score order: offer(i, in,
// un) with the intersections and unions of candidate i against every
// candidate of the class. A box is suppressed when its overlap inter / union
// exceeds the threshold, tested as inter > t x union: no rounded quotient
// decides an overlap equal to t.
class Greedy {
 public:
  explicit Greedy(const Suppression& s) : s_(s), t_(s.nms_threshold) {}
  void offer(int i, const float* in, const float* un) {
    for (int k : kept_)
      if (in[k] > t_ * un[k]) return;
    kept_.push_back(i);
    if (s_.eta < 1.0f && t_ > 0.5f) t_ *= s_.eta;
  }
  const std::vector<int>& kept() const { return kept_; }

 private:
  Suppression s_;
  float t_;
  std::vector<int> kept_;
};

// Intersections (into xx1) and unions (into area_sum, at least 1e-6) from
// the pairwise corner extremes and area sums, all of shape `sh` with
// strides `st`.
struct IouOps {
  dim4 sh, st;
};

void overlap_parts(uint32_t xx1, uint32_t xx2, uint32_t yy1, uint32_t yy2, uint32_t area_sum,
                   const IouOps& o) {
  const dim4* st = &o.st;
  tpu_bdc_fp_sub(xx1, xx2, xx1, &o.sh, st, st, st, DT_FP32);
  tpu_bdc_max_C(xx1, xx1, f32(0.0f), &o.sh, st, st, DT_FP32);
  tpu_bdc_fp_sub(yy1, yy2, yy1, &o.sh, st, st, st, DT_FP32);
  tpu_bdc_max_C(yy1, yy1, f32(0.0f), &o.sh, st, st, DT_FP32);
  tpu_bdc_fp_mul(xx1, xx1, yy1, &o.sh, st, st, st, DT_FP32);            // intersection
  tpu_bdc_fp_sub(area_sum, area_sum, xx1, &o.sh, st, st, st, DT_FP32);  // union
  scalar32_t floor_bits;
  floor_bits.u32 = kUnionFloorBits;
  tpu_bdc_max_C(area_sum, area_sum, floor_bits, &o.sh, st, st, DT_FP32);
}

// Candidates of one class spread over the lanes; IoU rows in chunks of
// whole lanes, read from L2 SRAM.
void suppress_spread(const Lists& ls, int first, int n, const Suppression& s,
                     std::vector<int>* kept) {
  const Lanes ln(n);
  const int lmark = local_mem_offset;
  const uint64_t l2mark = l2sram_offset;
  const uint32_t pb = ln.plane_bytes();
  uint32_t c[4];
  for (int k = 0; k < 4; ++k) {
    c[k] = static_cast<uint32_t>(local_mem_alloc(static_cast<int>(pb), 64));
    load_lanes(c[k], ls.list[k + 1] + static_cast<uint64_t>(first) * 4, ln, 1);
  }
  const dim4 sh = ln.plane();
  const uint32_t area = local_mem_alloc(static_cast<int>(pb), 64);
  const uint32_t hgt = local_mem_alloc(static_cast<int>(pb), 64);
  tpu_bdc_fp_sub(area, c[2], c[0], &sh, nullptr, nullptr, nullptr, DT_FP32);
  tpu_bdc_fp_sub(hgt, c[3], c[1], &sh, nullptr, nullptr, nullptr, DT_FP32);
  tpu_bdc_fp_mul(area, area, hgt, &sh, nullptr, nullptr, nullptr, DT_FP32);

  // Lanes of rows per chunk.
  const int64_t cols = static_cast<int64_t>(ln.L) * ln.p;
  int chunk_lanes = ln.L;
  while (chunk_lanes > 1 && int64_t{chunk_lanes} * ln.p * cols > kRowBudget) chunk_lanes /= 2;
  const int rows_max = chunk_lanes * ln.p;
  const int mat_bytes = static_cast<int>(rows_max * a16(ln.p) * 4);
  uint32_t m[5];
  for (uint32_t& x : m) x = static_cast<uint32_t>(local_mem_alloc(mat_bytes, 64));
  const uint64_t chunk_bytes = static_cast<uint64_t>(A64(rows_max * cols * 4));
  const uint64_t inter_l2 = l2sram_alloc(chunk_bytes, 64), union_l2 = l2sram_alloc(chunk_bytes, 64);

  Greedy greedy(s);
  for (int l0 = 0; l0 * ln.p < n; l0 += chunk_lanes) {
    const int i0 = l0 * ln.p;
    const int rows = std::min(rows_max, n - i0);
    auto vc = [&](void (*op)(uint32_t, uint32_t, uint32_t, int, int, int, int, data_type_t),
                  uint32_t dst,
                  uint32_t a) { op(dst, lane_addr(a, l0), a, rows, n, ln.p, ln.p, DT_FP32); };
    vc(tpu_bdc_vc_max, m[0], c[0]);
    vc(tpu_bdc_vc_min, m[1], c[2]);
    vc(tpu_bdc_vc_max, m[2], c[1]);
    vc(tpu_bdc_vc_min, m[3], c[3]);
    vc(tpu_bdc_fp_vc_add, m[4], area);
    IouOps o;
    o.sh = {rows, ln.L, 1, ln.p};
    o.st = aligned(o.sh);
    overlap_parts(m[0], m[1], m[2], m[3], m[4], o);
    const dim4 dst_stride = {static_cast<int>(cols), ln.p, ln.p, 1};
    tpu_gdma_cpy_L2S(inter_l2, m[0], &o.sh, &dst_stride, &o.st, DT_FP32);
    tpu_gdma_cpy_L2S(union_l2, m[4], &o.sh, &dst_stride, &o.st, DT_FP32);
    const uint64_t bytes = static_cast<uint64_t>(A64(rows * cols * 4));
    invalidate_cache(inter_l2, bytes);
    invalidate_cache(union_l2, bytes);
    // Rows come in score order, so each chunk is selected as it arrives.
    const float* in = l2_ptr<float>(inter_l2);
    const float* un = l2_ptr<float>(union_l2);
    for (int r = 0; r < rows; ++r)
      greedy.offer(i0 + r, in + static_cast<size_t>(r) * cols, un + static_cast<size_t>(r) * cols);
  }
  kept->insert(kept->end(), greedy.kept().begin(), greedy.kept().end());
  l2sram_reset(l2mark);
  local_mem_reset(lmark);
}

// Up to 64 classes of at most M candidates each, one class per lane.
void suppress_by_lane(const Lists& ls, const std::vector<int>& offset, int M, const Suppression& s,
                      std::vector<std::vector<int>>* kept) {
  const int C = static_cast<int>(offset.size()) - 1;
  const int a = static_cast<int>(a16(M));
  const int lmark = local_mem_offset;
  for (int g0 = 0; g0 < C; g0 += NPU_NUM) {
    const int G = std::min(NPU_NUM, C - g0);
    const dim4 row = {1, G, 1, a};
    const dim4 mat = {1, G, M, a};
    const dim4 mat_stride = {M * a, M * a, a, 1};
    uint32_t c[4], m[5];
    for (uint32_t& x : c) {
      x = static_cast<uint32_t>(local_mem_alloc(a * 4, 64));
      tpu_bdc_set_C(x, f32(0.0f), &row, nullptr, DT_FP32);
    }
    const uint32_t area = local_mem_alloc(a * 4, 64), hgt = local_mem_alloc(a * 4, 64);
    for (uint32_t& x : m) x = static_cast<uint32_t>(local_mem_alloc(M * a * 4, 64));
    for (int l = 0; l < G; ++l) {
      const int cls = g0 + l, n = offset[cls + 1] - offset[cls];
      if (n == 0) continue;
      const dim4 shape = {1, 1, 1, n};
      for (int k = 0; k < 4; ++k)
        tpu_gdma_cpy_S2L(lane_addr(c[k], l),
                         ls.list[k + 1] + static_cast<uint64_t>(offset[cls]) * 4, &shape, nullptr,
                         nullptr, DT_FP32);
    }
    tpu_bdc_fp_sub(area, c[2], c[0], &row, nullptr, nullptr, nullptr, DT_FP32);
    tpu_bdc_fp_sub(hgt, c[3], c[1], &row, nullptr, nullptr, nullptr, DT_FP32);
    tpu_bdc_fp_mul(area, area, hgt, &row, nullptr, nullptr, nullptr, DT_FP32);
    // Row i: candidate i of each lane against every candidate of its lane.
    const dim4 one = {a, a, a, 1}, bcast = {0, 0, 0, 0};
    for (int i = 0; i < M; ++i) {
      const uint32_t at = static_cast<uint32_t>(i * a * 4), ei = static_cast<uint32_t>(i * 4);
      tpu_bdc_max(m[0] + at, c[0], c[0] + ei, &row, &one, &one, &bcast, DT_FP32);
      tpu_bdc_min(m[1] + at, c[2], c[2] + ei, &row, &one, &one, &bcast, DT_FP32);
      tpu_bdc_max(m[2] + at, c[1], c[1] + ei, &row, &one, &one, &bcast, DT_FP32);
      tpu_bdc_min(m[3] + at, c[3], c[3] + ei, &row, &one, &one, &bcast, DT_FP32);
      tpu_bdc_fp_add(m[4] + at, area, area + ei, &row, &one, &one, &bcast, DT_FP32);
    }
    IouOps o;
    o.sh = mat;
    o.st = mat_stride;
    overlap_parts(m[0], m[1], m[2], m[3], m[4], o);
    for (int l = 0; l < G; ++l) {
      const int cls = g0 + l, n = offset[cls + 1] - offset[cls];
      if (n == 0) continue;
      const auto* im = static_cast<const float*>(tpu_local_mem_addr(l, m[0]));
      const auto* um = static_cast<const float*>(tpu_local_mem_addr(l, m[4]));
      Greedy greedy(s);
      for (int i = 0; i < n; ++i)
        greedy.offer(i, im + static_cast<size_t>(i) * a, um + static_cast<size_t>(i) * a);
      (*kept)[cls] = greedy.kept();
    }
    local_mem_reset(lmark);
  }
}

// Kept positions (class after class, each in kept order) of the image's
// candidate lists; the lists hold class c from offset[c] on.
std::vector<int> suppress(const Lists& ls, const std::vector<int>& offset, const Suppression& s) {
  const int C = static_cast<int>(offset.size()) - 1;
  int M = 0;
  for (int c = 0; c < C; ++c) M = std::max(M, offset[c + 1] - offset[c]);
  std::vector<int> out;
  if (M == 0) return out;
  std::vector<std::vector<int>> kept(C);
  if (M <= kLanePerClassMax) {
    suppress_by_lane(ls, offset, M, s, &kept);
  } else {
    for (int c = 0; c < C; ++c) {
      const int n = offset[c + 1] - offset[c];
      if (n > 0) suppress_spread(ls, offset[c], n, s, &kept[c]);
    }
  }
  for (int c = 0; c < C; ++c)
    for (int i : kept[c]) out.push_back(offset[c] + i);
  return out;
}

// ---- The memory plan ----

struct Plan {
  int p;       // priors per lane of a full slice
  int slices;  // slices of num_priors
};

Plan plan_slices(int P, int C, int K) {
  const int64_t LMS = LOCAL_MEM_SIZE, L2S = L2_SRAM_SIZE;
  const int64_t L = std::min(P, NPU_NUM);
  int64_t p = ceil_div(P, L);
  const int64_t k4 = A64(4 * int64_t{std::max(K, 0)});
  auto local_need = [&](int64_t q) { return 4 * A64(4 * q) + 4 * (C * a16(q) + C * q); };
  auto l2_need = [&](int64_t q, int64_t n) {
    return 5 * A64(4 * ((3 * n + 63) / 64 * 64)) + 7 * A64(8 * L * q) + 14 * k4;
  };
  const int64_t loops_local = local_need(p) / LMS + 1;
  const int64_t loops_l2 = l2_need(p, P) / L2S + 1;
  int64_t slices = 1;
  if (loops_local != 1 || loops_l2 != 1) {
    if (loops_l2 < loops_local) {
      while (p > 1 && local_need(p) > LMS) --p;
      slices = std::max(loops_local, ceil_div(P, L * p));
    } else {
      int64_t q = (L2S - 896 * ceil_div(4 * int64_t{std::max(K, 0)}, 64)) / 6400 * 64;
      auto fits = [&](int64_t qq, int64_t pp) {
        return 448 * ceil_div(8 * L * pp, 64) + 320 * ceil_div(4 * ((3 * qq + 63) / 64 * 64), 64) +
                   14 * k4 <=
               L2S;
      };
      p = q > 0 ? ceil_div(q, L) : 0;
      while (q > 0 && !fits(q, p)) {
        q -= 64;
        p = q > 0 ? ceil_div(q, L) : 0;
      }
      while (p > 1 && local_need(p) > LMS) --p;
      slices = p > 0 ? std::max(loops_l2, ceil_div(P, L * p)) : 0;
    }
  }
  const int64_t lp = L * p;
  SSD_GUARD("0", p > 0 && 7 * A64(8 * lp) + 14 * k4 + 5 * A64(4 * ((3 * lp + 63) / 64 * 64)) <= L2S,
            "ssd detect out: %d priors and keep_top_k %d do not fit L2 SRAM\n", P, K);
  SSD_GUARD("0", local_need(p) <= LMS, "ssd detect out: %d classes do not fit local memory\n", C);
  return Plan{static_cast<int>(p), static_cast<int>(slices)};
}

// A saved slice: its class offsets and its five lists.
struct SavedSlice {
  std::vector<int> offset;
  uint64_t list[5];
};

struct Params {
  uint64_t loc, conf, prior, output;
  int batch, P, C, bg, top_k, keep_top_k;
  float conf_threshold;
  bool use_var, onnx;
  Suppression sup;
};

// Candidates of one slice of image b, class by class, into the lists; the
// class offsets into offset (C + 1 entries).
void select_candidates(const Params& a, int b, int start, const Lanes& ln, const ExpTables& exp,
                       const Lists& ls, std::vector<int>* offset) {
  const uint32_t pb = ln.plane_bytes();
  const uint32_t box = local_mem_alloc(static_cast<int>(4 * pb), 64);
  const int phase = local_mem_offset;
  const uint64_t img = static_cast<uint64_t>(b) * a.P + start;
  if (a.onnx) {
    ssd_detect_out_move_to_local_and_tranpose(a.loc + img * 16, static_cast<int>(box), ln.S);
  } else {
    const uint32_t prior = local_mem_alloc(static_cast<int>(4 * pb), 64);
    ssd_detect_out_move_to_local_and_tranpose(a.prior + static_cast<uint64_t>(start) * 16,
                                              static_cast<int>(prior), ln.S);
    uint32_t var = 0;
    if (a.use_var) {
      var = local_mem_alloc(static_cast<int>(4 * pb), 64);
      ssd_detect_out_move_to_local_and_tranpose(a.prior + (static_cast<uint64_t>(a.P) + start) * 16,
                                                static_cast<int>(var), ln.S);
    }
    const uint32_t off = local_mem_alloc(static_cast<int>(4 * pb), 64);
    ssd_detect_out_move_to_local_and_tranpose(a.loc + img * 16, static_cast<int>(off), ln.S);
    ssd_detect_out_decode_box_CENTER_SIZE(box, prior, var, off, a.use_var, ln, exp);
  }
  local_mem_reset(phase);

  // Class planes of a16(p) floats per lane.
  const int C = a.C;
  const uint32_t cls_bytes = static_cast<uint32_t>(a16(ln.p) * 4);
  const uint32_t cls = local_mem_alloc(static_cast<int>(C * cls_bytes), 64);
  if (!a.onnx) {
    const int mark = local_mem_offset;
    const uint32_t stage = local_mem_alloc(C * ln.p * 4, 64);
    load_lanes(stage, a.conf + img * C * 4, ln, C);
    for (int c = 0; c < C; ++c) take_field(cls + c * cls_bytes, stage, ln, C, c);
    local_mem_reset(mark);
  } else {
    for (int c = 0; c < C; ++c)
      load_lanes(cls + c * cls_bytes,
                 a.conf + ((static_cast<uint64_t>(b) * C + c) * a.P + start) * 4, ln, 1);
  }
  const uint32_t mask = local_mem_alloc(static_cast<int>(pb), 64);
  const dim4 sh = ln.plane();

  std::vector<int>& o = *offset;
  o.assign(C + 1, 0);
  for (int c = 0; c < C; ++c) {
    o[c + 1] = o[c];
    if (c == a.bg) continue;
    scalar32_t one;
    one.s32 = 1;
    tpu_bdc_greater_C(mask, cls + c * cls_bytes, f32(a.conf_threshold), one, &sh, nullptr, nullptr,
                      DT_INT32, DT_FP32);
    // Padded slots never pass, whatever the threshold (0.0f has the bits of 0).
    fill_past(mask, ln, 1, 0.0f);
    const uint64_t mark = l2sram_offset;
    const uint64_t plane_l2 = static_cast<uint64_t>(A64(4 * int64_t{ln.L} * ln.p));
    const uint64_t sel = l2sram_alloc(plane_l2, 64);
    tpu_gdma_mask_select_L2S(sel, cls + c * cls_bytes, mask, true, &sh, DT_FP32, DT_INT32);
    const int n = static_cast<int>(tpu_gdma_get_filter_num());
    const int keep = a.top_k >= 0 && a.top_k < n ? a.top_k : n;
    if (keep == 0) {
      l2sram_reset(mark);
      continue;
    }
    SSD_GUARD("offset[c] + keep <= capacity", o[c] + keep <= ls.capacity,
              "ssd detect out: image %d has more than %d candidates\n", b, ls.capacity);
    const uint64_t idx = l2sram_alloc(plane_l2, 64), gat = l2sram_alloc(plane_l2, 64);
    const uint64_t at = static_cast<uint64_t>(o[c]) * 4;
    tpu_hau_sort_natural_index(ls.list[0] + at, idx, sel, n, keep, true, DT_FP32);
    tpu_hau_poll();
    for (int k = 0; k < 4; ++k) {
      tpu_gdma_mask_select_L2S(sel, box + k * pb, mask, true, &sh, DT_FP32, DT_INT32);
      // The GDE engine does not wait for the DMA engine: the selection (and
      // the previous copy out of gat) must have finished.
      tpu_poll();
      tpu_hau_line_gather(gat, sel, idx, f32(0.0f), n, 1, keep, 0, n - 1, DT_FP32, true);
      tpu_hau_poll();
      copy_l2(ls.list[k + 1] + at, gat, keep);
    }
    o[c + 1] = o[c] + keep;
    // The scratch is handed out again: the copies out of gat must have run.
    tpu_poll();
    l2sram_reset(mark);
  }
}

// The image's kept detections as rows at output + rows x 28 bytes; returns
// the rows written.
int write_image_rows(const Params& a, int b, const Lists& ls, const std::vector<int>& offset,
                     const std::vector<int>& kept_pos, int rows) {
  int N = static_cast<int>(kept_pos.size());
  if (N == 0) return 0;
  const uint64_t mark = l2sram_offset;
  const uint64_t bytes = static_cast<uint64_t>(A64(4 * int64_t{N}));
  const uint64_t kept = l2sram_alloc(bytes, 64);
  std::memcpy(l2_ptr<int32_t>(kept), kept_pos.data(), static_cast<size_t>(N) * 4);
  flush_cache(kept, bytes);
  // Columns: 0 image, 1 label, 2 score, 3-6 corners.
  uint64_t col[7];
  for (uint64_t& x : col) x = l2sram_alloc(bytes, 64);
  const int total = offset.back();
  for (int k = 0; k < 5; ++k)
    tpu_hau_line_gather(col[2 + k], ls.list[k], kept, f32(0.0f), total, 1, N, 0, total - 1, DT_FP32,
                        true);
  tpu_hau_poll();
  {
    float* label = l2_ptr<float>(col[1]);
    float* image = l2_ptr<float>(col[0]);
    for (int i = 0, c = 0; i < N; ++i) {
      while (kept_pos[i] >= offset[c + 1]) ++c;
      label[i] = static_cast<float>(c);
      image[i] = static_cast<float>(b);
    }
    flush_cache(col[1], bytes);
    flush_cache(col[0], bytes);
  }
  const int K = a.keep_top_k;
  if (K > 0 && N > K) {
    // The best K by score, then ordered by label; a label's detections keep
    // their score order (the key label x K + rank is unique).
    const uint64_t kb = static_cast<uint64_t>(A64(4 * int64_t{K}));
    const uint64_t idx = l2sram_alloc(kb, 64), tmp = l2sram_alloc(kb, 64);
    uint64_t next[7];
    for (uint64_t& x : next) x = l2sram_alloc(kb, 64);
    tpu_hau_sort_natural_index(next[2], idx, col[2], N, K, true, DT_FP32);
    tpu_hau_poll();
    for (int k = 0; k < 7; ++k)
      if (k != 2)
        tpu_hau_line_gather(next[k], col[k], idx, f32(0.0f), N, 1, K, 0, N - 1, DT_FP32, true);
    tpu_hau_poll();
    invalidate_cache(next[1], kb);
    const float* lab = l2_ptr<float>(next[1]);
    auto* key = l2_ptr<int32_t>(tmp);
    for (int i = 0; i < K; ++i) key[i] = static_cast<int32_t>(lab[i]) * K + i;
    flush_cache(tmp, kb);
    tpu_hau_sort_natural_index(tmp, idx, tmp, K, K, false, DT_INT32);
    tpu_hau_poll();
    for (int k = 0; k < 7; ++k)
      tpu_hau_line_gather(col[k], next[k], idx, f32(0.0f), K, 1, K, 0, K - 1, DT_FP32, true);
    tpu_hau_poll();
    N = K;
  }
  for (int k = 0; k < 7; ++k) {
    const dim4 shape = {1, 1, N, 1};
    const dim4 dst_stride = {7 * N, 7 * N, 7, 1}, src_stride = {N, N, 1, 1};
    tpu_gdma_cpy_S2S(a.output + static_cast<uint64_t>(rows) * 28 + k * 4, col[k], &shape,
                     &dst_stride, &src_stride, DT_FP32);
  }
  l2sram_reset(mark);
  return N;
}

}  // namespace

extern "C" void nodechip_ssd_detect_out(uint64_t loc_addr, uint64_t conf_addr, uint64_t prior_addr,
                                        uint64_t output_addr, int32_t batch_num, int32_t num_priors,
                                        float nms_threshold, float confidence_threshold, float eta,
                                        int32_t num_classes, int32_t num_loc_classes,
                                        int32_t share_location, int32_t background_label_id,
                                        int32_t top_k, int32_t code_type, int32_t keep_top_k,
                                        int32_t variance_encoded_in_target, int32_t onnx_nms,
                                        int32_t* detection_num) {
  SSD_GUARD("top_k <= 1000", ssd_detect_limits::top_k_fits(top_k), nullptr);
  SSD_GUARD("share_location == 1", ssd_detect_limits::share_location_fits(share_location),
            "ssd detect out: share_location 0 (a box per class) is not supported\n");
  SSD_GUARD("code_type == 2", ssd_detect_limits::code_type_fits(code_type, onnx_nms == 1),
            "ssd detect out: box coding %d is not supported, only centre-size (2)\n", code_type);
  if (onnx_nms != 1) QY_ASSERT_AS(__func__, "num_loc_classes == 1", num_loc_classes == 1);
  SSD_GUARD("batch_num >= 0 && num_priors > 0 && num_classes > 0",
            batch_num >= 0 && num_priors > 0 && num_classes > 0,
            "ssd detect out: %d images, %d priors, %d classes\n", batch_num, num_priors,
            num_classes);

  Params a;
  a.loc = loc_addr;
  a.conf = conf_addr;
  a.prior = prior_addr;
  a.output = output_addr;
  a.batch = batch_num;
  a.P = num_priors;
  a.C = num_classes;
  a.bg = background_label_id;
  a.top_k = top_k;
  a.keep_top_k = keep_top_k;
  a.conf_threshold = confidence_threshold;
  a.use_var = variance_encoded_in_target == 0;
  a.onnx = onnx_nms == 1;
  a.sup = Suppression{nms_threshold, eta};

  local_mem_reset(0);
  l2sram_reset(L2_SRAM_START_ADDR);
  const Plan plan = plan_slices(num_priors, num_classes, keep_top_k);
  const int per_slice = NPU_NUM * plan.p;
  ExpTables exp;
  exp.coeff = local_mem_alloc(32 * 4, 64);
  exp.table = local_mem_alloc(192 * 4, 64);
  tpu_bdc_load_fp32_exp_coeff(exp.coeff);
  tpu_bdc_load_fp32_exp_table(exp.table);
  const int local_mark = local_mem_offset;
  const uint64_t l2_mark = l2sram_offset;

  int rows = 0;
  for (int b = 0; b < batch_num && keep_top_k != 0; ++b) {
    l2sram_reset(l2_mark);
    Lists ls;
    const Lanes first(std::min(num_priors, per_slice));
    ls.capacity = static_cast<int>((3 * int64_t{first.L} * first.p + 63) / 64 * 64);
    for (uint64_t& x : ls.list) x = l2sram_alloc(static_cast<uint64_t>(ls.capacity) * 4, 64);
    std::vector<int> offset;
    std::vector<SavedSlice> saved;
    const bool sliced = num_priors > per_slice;
    for (int start = 0; start < num_priors; start += per_slice) {
      local_mem_reset(local_mark);
      const Lanes ln(std::min(per_slice, num_priors - start));
      select_candidates(a, b, start, ln, exp, ls, &offset);
      if (sliced) {
        SavedSlice sv;
        sv.offset = offset;
        for (int k = 0; k < 5; ++k) {
          sv.list[k] = l2sram_alloc(static_cast<uint64_t>(A64(4 * int64_t{offset.back()})), 64);
          copy_l2(sv.list[k], ls.list[k], offset.back());
        }
        saved.push_back(sv);
      }
    }
    if (sliced) {
      // Each class's candidates of all slices, in slice order, sorted again
      // and cut to top_k.
      offset.assign(num_classes + 1, 0);
      for (int c = 0; c < num_classes; ++c) {
        int m = 0;
        for (const SavedSlice& sv : saved) m += sv.offset[c + 1] - sv.offset[c];
        SSD_GUARD("offset[c] + m <= capacity", offset[c] + m <= ls.capacity,
                  "ssd detect out: image %d has more than %d candidates\n", b, ls.capacity);
        int at = offset[c];
        for (const SavedSlice& sv : saved) {
          const int n = sv.offset[c + 1] - sv.offset[c];
          for (int k = 0; k < 5; ++k)
            copy_l2(ls.list[k] + static_cast<uint64_t>(at) * 4,
                    sv.list[k] + static_cast<uint64_t>(sv.offset[c]) * 4, n);
          at += n;
        }
        const int keep = top_k >= 0 && top_k < m ? top_k : m;
        if (m > 1) resort_class(ls, offset[c], m, keep);
        offset[c + 1] = offset[c] + keep;
      }
    }
    local_mem_reset(local_mark);
    const std::vector<int> kept = suppress(ls, offset, a.sup);
    rows += write_image_rows(a, b, ls, offset, kept, rows);
  }
  l2sram_reset(l2_mark);
  if (rows == 0 && batch_num > 0) {
    const uint64_t bytes = static_cast<uint64_t>(A64(28 * int64_t{batch_num}));
    const uint64_t buf = l2sram_alloc(bytes, 64);
    float* r = l2_ptr<float>(buf);
    for (int b = 0; b < batch_num; ++b) {
      r[7 * b] = static_cast<float>(b);
      for (int k = 1; k < 7; ++k) r[7 * b + k] = -1.0f;
    }
    flush_cache(buf, bytes);
    copy_l2(output_addr, buf, 7 * batch_num);
    rows = batch_num;
  }
  l2sram_reset(l2_mark);
  if (detection_num != nullptr) *detection_num = rows;
}

// The dynamic runtime's control: the parameter record followed by the count slot.
extern "C" void api_ssd_detect_out(const local_tensor_spec* inputs,
                                   const local_tensor_spec* outputs, void* param) {
  const auto* spec = static_cast<const ssd_detect_out_spec_t*>(param);
  auto* count =
      reinterpret_cast<int32_t*>(static_cast<char*>(param) + sizeof(ssd_detect_out_spec_t));
  const bool onnx = spec->no_prior_input == 1;
  const int batch = inputs[0].shape[0];
  const int priors = onnx ? inputs[0].shape[1] : inputs[2].shape[2] / 4;
  nodechip_ssd_detect_out(inputs[0].addr, inputs[1].addr, onnx ? 0 : inputs[2].addr,
                          outputs[0].addr, batch, priors, spec->nms_threshold,
                          spec->confidence_threshold, spec->eta, spec->num_classes,
                          spec->share_location == 1 ? 1 : spec->num_classes, spec->share_location,
                          spec->background_label_id, spec->top_k, spec->code_type, spec->keep_top_k,
                          spec->variance_encoded_in_target, spec->no_prior_input, count);
}
