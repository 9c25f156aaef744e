// YOLOv3 detection output. The batch runs in chunks of images; per chunk
// every head is decoded and filtered by score into six planes per image
// (class, score, x, y, w, h) in L2 SRAM, then per image the boxes are
// sorted by score on the SORT engine, suppressed greedily regardless of
// class, and at most keep_top_k rows of seven floats are written. A chunk
// without any row writes one (image, -1, ..., -1) row per image.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "backend_assert.h"
#include "backend_kernels.h"
#include "chip_number.h"
#include "tpu_device.h"
#include "tpu_kernel.h"
#include "yolov3_detect_out.h"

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

int local_mem_alloc(int size, int align) {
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

// The bookkeeping of one chunk: boxes that passed per (head, image) and
// per image, and where each image's six planes lie in L2 SRAM.
struct ChunkPlanes {
  int m = 0;
  std::vector<int> head_counts;       // [head][image]
  std::vector<int> image_counts;      // [image]
  std::vector<uint64_t> plane_table;  // [plane][image]
};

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

int ceil_div(int a, int b) { return (a + b - 1) / b; }
int ceil16(int v) { return (v + 15) / 16 * 16; }
scalar32_t f32(float v) {
  scalar32_t s;
  s.f32 = v;
  return s;
}
scalar32_t s32(int32_t v) {
  scalar32_t s;
  s.s32 = v;
  return s;
}
cmp_operand_t tensor_op(uint32_t addr) { return {0, addr}; }
cmp_operand_t const_op(scalar32_t v) { return {1, v.u32}; }

}  // namespace

// Writes into local memory at dst a tensor [1, channels, 1, len] whose
// element p of every channel is p (0.0, 1.0, ..., len - 1).
extern "C" void _yolov3_gen_bbox_center(int dst, int channels, int len) {
  const int npu = tpu_npu_num();
  const int lanes = std::min(channels, npu);
  const dim4 shape{1, lanes, 1, len};
  tpu_bdc_arithmetic_sequence_bcast(static_cast<uint32_t>(dst), lanes, 0, 1, len);
  tpu_bdc_cast(static_cast<uint32_t>(dst), static_cast<uint32_t>(dst), &shape, nullptr, nullptr,
               DT_FP32, DT_INT32, RM_HALF_TO_EVEN);
  // Channels past the lanes sit one aligned channel slot further on.
  const uint32_t slot = static_cast<uint32_t>(ceil16(len)) * 4;
  for (int k = 1; k * npu < channels; ++k)
    tpu_bdc_cpy(static_cast<uint32_t>(dst) + k * slot, static_cast<uint32_t>(dst), &shape, nullptr,
                nullptr, DT_FP32);
}

namespace {

// Of two halves (maxima and class indices) the larger; where the second is
// strictly greater its index raised by `weight` is taken, else the first's,
// so equal maxima keep the lower class.
void _yolov3_arg_n_local(uint32_t max_out, uint32_t index_out, uint32_t first_max,
                         uint32_t first_index, uint32_t second_max, uint32_t second_index,
                         const dim4& shape, float weight) {
  tpu_bdc_fp_add_C(second_index, second_index, f32(weight), &shape, nullptr, nullptr, DT_FP32);
  const cmp_operand_t a = tensor_op(second_max), b = tensor_op(first_max),
                      c = tensor_op(second_index), d = tensor_op(first_index);
  tpu_bdc_maximum_greater_select(max_out, index_out, &a, &b, &c, &d, &shape, DT_FP32, DT_FP32);
}

// Arg max over the classes of `rows` rows of a head: row r starts
// (classes + 5) x N floats after row r - 1 (src is its class 0), class c
// lies c x N floats after class 0. Writes rows x N maxima to dst_max and
// their class indices (as floats; the lowest among equal maxima) to
// dst_index. The rows lie on the lanes and the classes on the batch axis;
// the classes are halved pairwise until one remains, in groups of at most
// 1024 classes whose results are merged by a running maximum.
void _yolov3_arg_c(uint64_t src, uint64_t dst_max, uint64_t dst_index, int rows, int classes,
                   int grid_h, int grid_w) {
  const int npu = tpu_npu_num();
  const int64_t N = int64_t{grid_h} * grid_w;
  const int64_t row_stride = (int64_t{classes} + 5) * N;
  // Lines of one group of cg classes: both halves, the first round's
  // indices, the two split halves of later rounds; plus the running
  // maximum and index over the groups.
  auto lines = [](int cg) {
    const int half = ceil_div(cg, 2), quarter = ceil_div(half, 2);
    return 3 * int64_t{half} + 4 * quarter + 2;
  };
  const int64_t room = int64_t{LOCAL_MEM_SIZE} - local_mem_offset;
  // Groups of at most 1024 classes, smaller while one grid row does not fit.
  int cg = std::min(classes, 1024);
  while (cg > 1 && lines(cg) * ceil16(grid_w) * 4 > room) cg = ceil_div(cg, 2);
  int r = grid_h;
  while (r > 0 && lines(cg) * ceil16(grid_w * r) * 4 > room) --r;
  if (r == 0)
    backend_api_assert_fail(QY_ASSERT_SOURCE, 545, "_yolov3_arg_c_internal",
                            "local_mem_usage <= LOCAL_MEM_SIZE");
  const int mark = local_mem_offset;
  const int half_max = ceil_div(cg, 2), quarter_max = ceil_div(half_max, 2);
  for (int r0 = 0; r0 < rows; r0 += npu) {
    const int R = std::min(npu, rows - r0);
    for (int g0 = 0; g0 < grid_h; g0 += r) {
      const int Np = grid_w * std::min(r, grid_h - g0);
      const int line = ceil16(Np) * 4;
      local_mem_reset(mark);
      const uint32_t even = static_cast<uint32_t>(local_mem_alloc(half_max * line, 64));
      const uint32_t odd = static_cast<uint32_t>(local_mem_alloc(half_max * line, 64));
      const uint32_t index = static_cast<uint32_t>(local_mem_alloc(half_max * line, 64));
      uint32_t split[4];
      for (uint32_t& b : split) b = static_cast<uint32_t>(local_mem_alloc(quarter_max * line, 64));
      const uint32_t run_max = static_cast<uint32_t>(local_mem_alloc(line, 64));
      const uint32_t run_index = static_cast<uint32_t>(local_mem_alloc(line, 64));
      const dim4 one{1, R, 1, Np};
      const dim4 pair_stride{static_cast<int>(2 * N), static_cast<int>(row_stride), 0, 1};
      for (int c0 = 0; c0 < classes; c0 += cg) {
        const int n = std::min(cg, classes - c0), half = ceil_div(n, 2);
        const uint64_t base = src + static_cast<uint64_t>(int64_t{r0} * row_stride +
                                                          int64_t{c0} * N + int64_t{g0} * grid_w) *
                                        4;
        const dim4 evens{half, R, 1, Np}, odds{n / 2, R, 1, Np};
        tpu_gdma_cpy_S2L(even, base, &evens, nullptr, &pair_stride, DT_FP32);
        if (n > 1)
          tpu_gdma_cpy_S2L(odd, base + static_cast<uint64_t>(N) * 4, &odds, nullptr, &pair_stride,
                           DT_FP32);
        // An odd last class is compared with itself.
        if (n % 2 == 1)
          tpu_gdma_cpy_S2L(odd + (half - 1) * line, base + static_cast<uint64_t>(n - 1) * N * 4,
                           &one, nullptr, &pair_stride, DT_FP32);
        const cmp_operand_t a = tensor_op(odd), b = tensor_op(even), c = const_op(f32(1.0f)),
                            d = const_op(f32(0.0f));
        tpu_bdc_maximum_greater_select(even, index, &a, &b, &c, &d, &evens, DT_FP32, DT_FP32);
        float weight = 2.0f;
        for (int v = half; v > 1; weight *= 2.0f) {
          const int h2 = ceil_div(v, 2), pairs = v / 2;
          const dim4 firsts{h2, R, 1, Np}, seconds{pairs, R, 1, Np};
          dim4 every_other;
          tpu_aligned_stride(&every_other, 0, &firsts, DT_FP32);
          every_other.n *= 2;
          const uint32_t pair_off = static_cast<uint32_t>(line);
          tpu_bdc_cpy(split[0], even, &firsts, nullptr, &every_other, DT_FP32);
          tpu_bdc_cpy(split[1], index, &firsts, nullptr, &every_other, DT_FP32);
          tpu_bdc_cpy(split[2], even + pair_off, &seconds, nullptr, &every_other, DT_FP32);
          tpu_bdc_cpy(split[3], index + pair_off, &seconds, nullptr, &every_other, DT_FP32);
          if (v % 2 == 1) {
            tpu_bdc_cpy(split[2] + (h2 - 1) * line, even + (v - 1) * line, &one, nullptr, nullptr,
                        DT_FP32);
            tpu_bdc_cpy(split[3] + (h2 - 1) * line, index + (v - 1) * line, &one, nullptr, nullptr,
                        DT_FP32);
          }
          _yolov3_arg_n_local(even, index, split[0], split[1], split[2], split[3], firsts, weight);
          v = h2;
        }
        // A later group wins only where it is strictly greater.
        if (c0 == 0) {
          tpu_bdc_cpy(run_max, even, &one, nullptr, nullptr, DT_FP32);
          tpu_bdc_cpy(run_index, index, &one, nullptr, nullptr, DT_FP32);
        } else {
          _yolov3_arg_n_local(run_max, run_index, run_max, run_index, even, index, one,
                              static_cast<float>(c0));
        }
      }
      const dim4 dense{static_cast<int>(N) * R, static_cast<int>(N), 0, 1};
      const uint64_t out = static_cast<uint64_t>(int64_t{r0} * N + int64_t{g0} * grid_w) * 4;
      tpu_gdma_cpy_L2S(dst_max + out, run_max, &one, &dense, nullptr, DT_FP32);
      tpu_gdma_cpy_L2S(dst_index + out, run_index, &one, &dense, nullptr, DT_FP32);
    }
  }
  local_mem_reset(mark);
}

// One filtered piece of a (head, image): its six planes of `count` floats
// one after the other from `addr` in L2 SRAM.
struct Piece {
  uint64_t addr;
  int count;
};

// Selects the masked elements of the six planes (class, score, x, y, w, h)
// of image i into L2 SRAM from dst on, one plane after the other; returns
// the count per plane.
int select_planes(uint64_t dst, const uint32_t* planes, uint32_t mask, uint32_t image_off,
                  const dim4& one) {
  int k = 0;
  for (int p = 0; p < kPlanes; ++p) {
    tpu_gdma_mask_select_L2S(dst + 4ull * k * p, planes[p] + image_off, mask + image_off, true,
                             &one, DT_FP32, DT_INT32);
    tpu_poll();
    const int n = static_cast<int>(tpu_gdma_get_filter_num());
    if (p == 0) k = n;
    QY_CHECK_ALWAYS(n == k, "yolov3 detect out: planes of one image select %d and %d boxes\n", k,
                    n);
  }
  return k;
}

// Decodes and filters every head of the chunk's m images on the tensor
// engine (mode 0: YOLOv3 heads; mode 2: YOLOv7-style heads) into six
// planes per image in L2 SRAM, recorded in cp->plane_table.
void _yolov3_preprocess_and_filter(const Params& P, const uint64_t* head_addrs, int mode,
                                   ChunkPlanes* cp) {
  const int m = cp->m, F = P.num_boxes, C = P.num_classes, CH = C + 5;
  const int npu = tpu_npu_num();
  cp->plane_table.assign(static_cast<size_t>(kPlanes) * m, 0);
  // A one-image chunk appends the heads into areas reserved at the first
  // head; a larger chunk keeps one piece per (head, image) and packs them
  // after the last head.
  uint64_t areas[kPlanes] = {};
  int64_t area = 0;
  std::vector<Piece> pieces(static_cast<size_t>(P.input_num) * m);
  if (m == 1) {
    const int64_t cells0 = int64_t{P.hw[0]} * P.hw[1];
    const int64_t cells1 = int64_t{P.hw[2]} * P.hw[3], cells2 = int64_t{P.hw[4]} * P.hw[5];
    if (P.input_num == 3)
      QY_CHECK_ALWAYS(
          cells0 <= cells1 && cells0 <= cells2 && cells1 <= 4 * cells0 && cells2 <= 16 * cells0,
          "yolov3 detect out: a one-image chunk needs the first head's grid to be "
          "the smallest, the others at most 4 and 16 times as large (grids %dx%d, "
          "%dx%d, %dx%d)\n",
          P.hw[0], P.hw[1], P.hw[2], P.hw[3], P.hw[4], P.hw[5]);
    area = (P.input_num == 3 ? 21 : 1) * cells0 * F;
    for (int p = 0; p <= kPlanes; ++p) {
      const uint64_t a = l2sram_alloc(static_cast<uint64_t>(area) * 4, 64);
      if (p < kPlanes) areas[p] = cp->plane_table[p] = a;
    }
  }
  const int exp_coeff = local_mem_alloc(128, 64);
  const int exp_table = local_mem_alloc(192 * 4, 64);
  tpu_bdc_load_fp32_exp_coeff(static_cast<uint32_t>(exp_coeff));
  tpu_bdc_load_fp32_exp_table(static_cast<uint32_t>(exp_table));
  for (int k = 0; k < P.input_num; ++k) {
    const int G = P.hw[2 * k], W = P.hw[2 * k + 1];
    const int64_t N = int64_t{G} * W;
    // The best class of every box: maxima and indices, [m x F, N].
    const uint64_t maxima = l2sram_alloc(static_cast<uint64_t>(m) * F * N * 4, 64);
    const uint64_t indices = l2sram_alloc(static_cast<uint64_t>(m) * F * N * 4, 64);
    _yolov3_arg_c(head_addrs[k] + 5ull * N * 4, maxima, indices, m * F, C, G, W);
    // Planes [m, G, W, F]: grid rows on the lanes, the boxes of a cell adjacent.
    const dim4 shape{m, G, W, F};
    dim4 stride;
    tpu_aligned_stride(&stride, 0, &shape, DT_FP32);
    const int plane_bytes = m * ceil_div(G, npu) * ceil16(W * F) * 4;
    const int first = local_mem_alloc(plane_bytes, 64);
    uint32_t plane[7];
    plane[0] = static_cast<uint32_t>(first);
    for (int p = 1; p < 7; ++p) plane[p] = static_cast<uint32_t>(local_mem_alloc(plane_bytes, 64));
    const uint32_t work0 = static_cast<uint32_t>(local_mem_alloc(plane_bytes, 64));
    const uint32_t work1 = static_cast<uint32_t>(local_mem_alloc(plane_bytes, 64));
    const uint32_t mask = static_cast<uint32_t>(local_mem_alloc(plane_bytes, 64));
    const int ramp_bytes = ceil_div(G, npu) * ceil16(W) * 4;
    const uint32_t xramp = static_cast<uint32_t>(local_mem_alloc(ramp_bytes, 64));
    const uint32_t yramp = static_cast<uint32_t>(local_mem_alloc(ceil_div(G, npu) * 64, 64));
    // Feature f of every box: transposed from [m, F, N] to [m, N, F] in a
    // staging buffer, then loaded as (image, grid row, column, box).
    const uint64_t staging = l2sram_alloc(static_cast<uint64_t>(m) * F * N * 4, 64);
    const dim4 by_box{m, F, 1, static_cast<int>(N)};
    const dim4 head_stride{static_cast<int>(F * CH * N), static_cast<int>(CH * N), 0, 1};
    const dim4 cell_major{static_cast<int>(F * N), 1, 0, F};
    const dim4 packed_stride{static_cast<int>(F * N), static_cast<int>(N), 0, 1};
    auto load_from = [&](uint32_t dst, uint64_t src, const dim4* src_stride) {
      tpu_gdma_cpy_S2S(staging, src, &by_box, &cell_major, src_stride, DT_FP32);
      tpu_gdma_cpy_S2L(dst, staging, &shape, nullptr, nullptr, DT_FP32);
    };
    auto load = [&](uint32_t dst, int f) {
      load_from(dst, head_addrs[k] + static_cast<uint64_t>(f) * N * 4, &head_stride);
    };
    load_from(plane[0], indices, &packed_stride);
    load_from(plane[1], maxima, &packed_stride);
    load(plane[2], 4);
    for (int f = 0; f < 4; ++f) load(plane[3 + f], f);
    l2sram_reset(maxima);
    if (mode == 0)
      for (int p = 1; p <= 4; ++p)
        tpu_bdc_fp32_sigmoid(plane[p], plane[p], work0, work1, static_cast<uint32_t>(exp_coeff),
                             static_cast<uint32_t>(exp_table), &shape);
    tpu_bdc_fp_mul(plane[1], plane[1], plane[2], &shape, nullptr, nullptr, nullptr, DT_FP32);
    // Centres: the cell's column and row added, then scaled to the input.
    _yolov3_gen_bbox_center(static_cast<int>(xramp), G, W);
    tpu_bdc_arithmetic_sequence_distribute_v2(yramp, 0, 1, G);
    const dim4 ylanes{1, G, 1, 1};
    tpu_bdc_cast(yramp, yramp, &ylanes, nullptr, nullptr, DT_FP32, DT_INT32, RM_HALF_TO_EVEN);
    const dim4 xs_stride{0, ceil16(W), 1, 0}, ys_stride{0, 16, 0, 0};
    tpu_bdc_fp_add(plane[3], plane[3], xramp, &shape, nullptr, nullptr, &xs_stride, DT_FP32);
    tpu_bdc_fp_add(plane[4], plane[4], yramp, &shape, nullptr, nullptr, &ys_stride, DT_FP32);
    const bool pix = mode == 0 && P.pixel_coords == 1;
    const float xs = pix ? static_cast<float>(P.image_width) / W : 1.0f / W;
    const float ys = pix ? static_cast<float>(P.image_height) / G : 1.0f / G;
    tpu_bdc_fp_mul_C(plane[3], plane[3], f32(xs), &shape, nullptr, nullptr, DT_FP32);
    tpu_bdc_fp_mul_C(plane[4], plane[4], f32(ys), &shape, nullptr, nullptr, DT_FP32);
    // Sizes: exp, then the anchor of each box (mode 0) or the grid (mode 2).
    for (int p = 5; p <= 6; ++p)
      tpu_bdc_fp32_exp(plane[p], plane[p], work0, work1, static_cast<uint32_t>(exp_coeff),
                       static_cast<uint32_t>(exp_table), &shape);
    const dim4 column{m, G, W, 1};
    for (int j = 0; j < F; ++j) {
      float wf = 1.0f / W, hf = 1.0f / G;
      if (mode == 0) {
        const int a = anchor_of(P, k, j);
        const float wd = static_cast<float>(W) * P.anchors_scale[k];
        const float hd = static_cast<float>(G) * P.anchors_scale[k];
        wf =
            pix ? (static_cast<float>(P.image_width) * P.biases[2 * a]) / wd : P.biases[2 * a] / wd;
        hf = pix ? (static_cast<float>(P.image_height) * P.biases[2 * a + 1]) / hd
                 : P.biases[2 * a + 1] / hd;
      } else if (j > 0) {
        continue;
      }
      const dim4* cs = mode == 0 ? &column : &shape;
      const uint32_t off = mode == 0 ? static_cast<uint32_t>(4 * j) : 0;
      const dim4* st = mode == 0 ? &stride : nullptr;
      tpu_bdc_fp_mul_C(plane[5] + off, plane[5] + off, f32(wf), cs, st, st, DT_FP32);
      tpu_bdc_fp_mul_C(plane[6] + off, plane[6] + off, f32(hf), cs, st, st, DT_FP32);
    }
    if (pix && P.clip_boxes == 1) {
      // Corners clipped to the image, back to centre and size.
      const struct {
        uint32_t centre, size;
        int limit;
      } axes[2] = {{plane[3], plane[5], P.image_width}, {plane[4], plane[6], P.image_height}};
      for (const auto& ax : axes) {
        tpu_bdc_fp_mul_C(work0, ax.size, f32(0.5f), &shape, nullptr, nullptr, DT_FP32);
        tpu_bdc_fp_add(work1, ax.centre, work0, &shape, nullptr, nullptr, nullptr, DT_FP32);
        tpu_bdc_fp_sub(work0, ax.centre, work0, &shape, nullptr, nullptr, nullptr, DT_FP32);
        tpu_bdc_max_C(work0, work0, f32(0.0f), &shape, nullptr, nullptr, DT_FP32);
        tpu_bdc_min_C(work1, work1, f32(static_cast<float>(ax.limit - 1)), &shape, nullptr, nullptr,
                      DT_FP32);
        tpu_bdc_fp_sub(ax.size, work1, work0, &shape, nullptr, nullptr, nullptr, DT_FP32);
        tpu_bdc_fp_mul_C(work1, ax.size, f32(0.5f), &shape, nullptr, nullptr, DT_FP32);
        tpu_bdc_fp_add(ax.centre, work0, work1, &shape, nullptr, nullptr, nullptr, DT_FP32);
      }
    }
    // Mode 0 keeps a box by its score, mode 2 by its objectness.
    const cmp_operand_t by = tensor_op(mode == 0 ? plane[1] : plane[2]),
                        conf = const_op(f32(P.confidence_threshold)), one = const_op(s32(1)),
                        zero = const_op(s32(0));
    tpu_bdc_greater_select(mask, &by, &conf, &one, &zero, &shape, DT_FP32, DT_INT32);
    const uint32_t selected[kPlanes] = {plane[0], plane[1], plane[3], plane[4], plane[5], plane[6]};
    const dim4 one_image{1, G, W, F};
    const uint64_t cells = static_cast<uint64_t>(F) * N;
    for (int i = 0; i < m; ++i) {
      const uint32_t image_off = static_cast<uint32_t>(i * stride.n * 4);
      int got;
      if (m == 1) {
        // Each plane through a temporary buffer onto the end of its area.
        const int before = cp->image_counts[0];
        int counts[kPlanes];
        for (int p = 0; p < kPlanes; ++p) {
          const uint64_t tmp = l2sram_alloc(cells * 4, 64);
          tpu_gdma_mask_select_L2S(tmp, selected[p] + image_off, mask + image_off, true, &one_image,
                                   DT_FP32, DT_INT32);
          tpu_poll();
          counts[p] = static_cast<int>(tpu_gdma_get_filter_num());
          QY_CHECK_ALWAYS(before + counts[p] <= area,
                          "yolov3 detect out: %d boxes for an area of %lld\n", before + counts[p],
                          static_cast<long long>(area));
          std::memcpy(l2_floats(areas[p]) + before, l2_floats(tmp),
                      static_cast<size_t>(counts[p]) * 4);
          l2sram_reset(tmp);
        }
        got = counts[0];
      } else {
        const uint64_t buf = l2sram_alloc(cells * 4 * kPlanes, 64);
        got = select_planes(buf, selected, mask, image_off, one_image);
        l2sram_reset(buf + 4ull * got * kPlanes);
        pieces[k * m + i] = {buf, got};
      }
      cp->head_counts[k * m + i] = got;
      cp->image_counts[i] += got;
    }
    local_mem_reset(first);
  }
  if (m == 1) return;
  // Each image's planes packed from the pieces of all heads.
  const uint64_t packed = (l2sram_offset + 63) / 64 * 64;
  for (int p = 0; p < kPlanes; ++p) {
    for (int i = 0; i < m; ++i) {
      const uint64_t dst = l2sram_alloc(static_cast<uint64_t>(cp->image_counts[i]) * 4, 64);
      cp->plane_table[p * m + i] = dst;
      uint64_t at = dst;
      for (int k = 0; k < P.input_num; ++k) {
        const Piece& pc = pieces[k * m + i];
        if (pc.count == 0) continue;
        const dim4 line{1, 1, 1, pc.count};
        tpu_gdma_cpy_S2S(at, pc.addr + 4ull * pc.count * p, &line, nullptr, nullptr, DT_FP32);
        at += 4ull * pc.count;
      }
    }
  }
  // The packed region moves down to the start of L2 SRAM, in forward pieces
  // no larger than the gap below it so no piece overwrites unread bytes.
  const uint64_t size = l2sram_offset - packed, gap = packed - L2_SRAM_START_ADDR;
  for (uint64_t done = 0; gap > 0 && done < size;) {
    const uint64_t n = std::min(size - done, gap);
    tpu_gdma_system_cpy(L2_SRAM_START_ADDR + done, packed + done, static_cast<uint32_t>(n),
                        DT_UINT8);
    done += n;
  }
  tpu_poll();
  for (uint64_t& a : cp->plane_table) a -= gap;
  l2sram_reset(L2_SRAM_START_ADDR + size);
}

// Mode 1: boxes stored as (x, y, w, h, class scores) of the first input,
// elems_per_image floats per image, taken unchanged. Per box the best
// class (the highest index among equal maxima) by the local arg kernel,
// then the boxes scoring above the threshold selected into six planes per
// image in L2 SRAM.
void filter_boxes(const Params& P, uint64_t input, int elems_per_image, ChunkPlanes* cp) {
  const int m = cp->m, C = P.num_classes, V = elems_per_image / (C + 4);
  const int npu = tpu_npu_num();
  cp->plane_table.assign(static_cast<size_t>(kPlanes) * m, 0);
  if (V <= 0) {
    for (uint64_t& a : cp->plane_table) a = l2sram_offset;
    return;
  }
  const dim4 scores{m, V, 1, C}, one{m, V, 1, 1};
  const int score_bytes = m * ceil_div(V, npu) * ceil16(C) * 4;
  const int plane_bytes = m * ceil_div(V, npu) * 16 * 4;
  const uint32_t in = static_cast<uint32_t>(local_mem_alloc(score_bytes, 64));
  uint32_t plane[kPlanes];
  for (uint32_t& pl : plane) pl = static_cast<uint32_t>(local_mem_alloc(plane_bytes, 64));
  const uint32_t mask = static_cast<uint32_t>(local_mem_alloc(plane_bytes, 64));
  const uint32_t buffer =
      static_cast<uint32_t>(local_mem_alloc((4 * C + 63) / 64 * 64 + score_bytes, 64));
  const dim4 box_stride{elems_per_image, C + 4, 1, 1};
  tpu_gdma_cpy_S2L(in, input + 16, &scores, nullptr, &box_stride, DT_FP32);
  nodechip_arg_local(static_cast<int32_t>(in), static_cast<int32_t>(plane[0]),
                     static_cast<int32_t>(plane[1]), static_cast<int32_t>(buffer), m, V, 1, C, 3, 0,
                     0, 1, DT_FP32);
  for (int f = 0; f < 4; ++f)
    tpu_gdma_cpy_S2L(plane[2 + f], input + 4ull * f, &one, nullptr, &box_stride, DT_FP32);
  const cmp_operand_t score = tensor_op(plane[1]), conf = const_op(f32(P.confidence_threshold)),
                      yes = const_op(s32(1)), no = const_op(s32(0));
  tpu_bdc_greater_select(mask, &score, &conf, &yes, &no, &one, DT_FP32, DT_INT32);
  const dim4 image{1, V, 1, 1};
  for (int i = 0; i < m; ++i) {
    const uint32_t off = static_cast<uint32_t>(i * ceil_div(V, npu) * 16 * 4);
    for (int p = 0; p < kPlanes; ++p) {
      // Reserved for every box, then cut to the selected ones.
      const uint64_t dst = l2sram_alloc(static_cast<uint64_t>(V) * 4, 64);
      tpu_gdma_mask_select_L2S(dst, plane[p] + off, mask + off, true, &image, DT_FP32, DT_INT32);
      tpu_poll();
      const int k = static_cast<int>(tpu_gdma_get_filter_num());
      if (p == 0) cp->image_counts[i] = k;
      QY_CHECK_ALWAYS(k == cp->image_counts[i],
                      "yolov3 detect out: planes of one image select %d and %d boxes\n",
                      cp->image_counts[i], k);
      cp->plane_table[p * m + i] = dst;
      l2sram_reset(dst + 4ull * k);
    }
    cp->head_counts[i] = cp->image_counts[i];
  }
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

// Loads `count` boxes given as four planes (x, y, w, h; plane_stride
// elements apart, consecutive boxes line_stride elements apart) from
// element `offset` of src into local memory at dst as [4, ceil(count / g),
// 1, g], g = min(count, 16), whole groups first and a short last group on
// its own; lanes past the count in that group are left as they are.
dim4 load_boxes(uint64_t src, int plane_stride, int offset, int count, int line_stride,
                uint32_t dst) {
  const int npu = tpu_npu_num();
  const int g = std::min(count, 16), groups = ceil_div(count, g), full = count / g;
  const dim4 all{4, groups, 1, g};
  dim4 local;
  tpu_aligned_stride(&local, 0, &all, DT_FP32);
  const uint64_t base = src + static_cast<uint64_t>(offset) * 4;
  if (full > 0) {
    const dim4 shape{4, full, 1, g};
    const dim4 stride{plane_stride, g * line_stride, 0, line_stride};
    tpu_gdma_cpy_S2L(dst, base, &shape, &local, &stride, DT_FP32);
  }
  if (full < groups) {
    const int rest = count - full * g;
    const dim4 shape{4, 1, 1, rest};
    const dim4 stride{plane_stride, rest * line_stride, 0, line_stride};
    const uint32_t at = static_cast<uint32_t>(full % npu) * LOCAL_MEM_SIZE + dst +
                        static_cast<uint32_t>(full / npu * local.c * 4);
    tpu_gdma_cpy_S2L(at, base + static_cast<uint64_t>(full) * g * line_stride * 4, &shape, &local,
                     &stride, DT_FP32);
  }
  return all;
}

}  // namespace

// Loads `count` boxes given as four planes (x, y, w, h; plane_stride
// elements apart) from element `offset` of src (L2 SRAM or global memory)
// into local memory at dst as [4, ceil(count / g), 1, g], g = min(count,
// 16), and turns them into corners in place (x1, y1, x2, y2), with a
// temporary buffer taken from the local watermark at `align` and released.
extern "C" void move_data_l2_to_local(uint64_t src, int plane_stride, int offset, int count,
                                      int line_stride, int dst, dim4* out_shape, int align,
                                      int dtype) {
  QY_CHECK_ALWAYS(count > 0 && out_shape != nullptr && dtype == DT_FP32,
                  "move_data_l2_to_local: %d boxes of type %d\n", count, dtype);
  const dim4 all =
      load_boxes(src, plane_stride, offset, count, line_stride, static_cast<uint32_t>(dst));
  const dim4 one{1, all.c, 1, all.w};
  const int npu = tpu_npu_num();
  const uint32_t plane = static_cast<uint32_t>(ceil_div(all.c, npu) * 64);
  const int mark = local_mem_offset;
  const uint32_t half = static_cast<uint32_t>(local_mem_alloc(static_cast<int>(plane), align));
  const uint32_t x = static_cast<uint32_t>(dst), y = x + plane, w = x + 2 * plane,
                 h = x + 3 * plane;
  for (int axis = 0; axis < 2; ++axis) {
    const uint32_t c = axis == 0 ? x : y, size = axis == 0 ? w : h;
    tpu_bdc_fp_mul_C(half, size, f32(0.5f), &one, nullptr, nullptr, DT_FP32);
    tpu_bdc_fp_add(size, c, half, &one, nullptr, nullptr, nullptr, DT_FP32);
    tpu_bdc_fp_sub(c, c, half, &one, nullptr, nullptr, nullptr, DT_FP32);
  }
  local_mem_reset(mark);
  *out_shape = all;
}

namespace {

// The boxes of one suppression pass on the lanes: corners, area and the
// valid flags (area above 0; lanes past the count 0), in groups of g.
struct NmsPlanes {
  dim4 shape;  // [1, groups, 1, g]
  uint32_t x1, y1, x2, y2, w, h, area, valid, seq;
  int prop_lsize;  // bytes of one plane per lane
};

// Loads the n records (x, y, w, h) at `records` into the bank layout of the
// suppression: records first, eight planes after them within the first two
// banks, the position sequence from bank 2 on.
NmsPlanes nms_planes(uint64_t records, int n, bool scaled, float rx, float ry) {
  NmsPlanes q;
  const int npu = tpu_npu_num();
  const int g = std::min(n, 16), groups = ceil_div(n, g);
  q.shape = {1, groups, 1, g};
  q.prop_lsize = ceil_div(groups, npu) * 64;
  const uint32_t P = static_cast<uint32_t>(q.prop_lsize);
  const uint32_t raw = 0;
  uint32_t* planes[8] = {&q.x1, &q.y1, &q.x2, &q.y2, &q.w, &q.h, &q.area, &q.valid};
  for (int k = 0; k < 8; ++k) *planes[k] = raw + (4 + k) * P;
  if (!(q.valid + P <= 2u * LOCAL_BANK_SIZE))
    backend_api_assert_fail(QY_ASSERT_SOURCE, 1174, "_yolov3_nms_v2",
                            "main_mask_loffset + prop_lsize <= (u32)2 * LOCAL_BANK_SIZE");
  q.seq = 2u * LOCAL_BANK_SIZE;
  if (!(q.seq + P <= 4u * LOCAL_BANK_SIZE))
    backend_api_assert_fail(QY_ASSERT_SOURCE, 1179, "_yolov3_nms_v2",
                            "seq_buffer_loffset + prop_lsize <= (u32)(4 * LOCAL_BANK_SIZE)");
  load_boxes(records, 1, 0, n, 4, raw);
  const uint32_t x = raw, y = raw + P, w = raw + 2 * P, h = raw + 3 * P;
  const dim4* S = &q.shape;
  // Half sizes (with the aspect correction, of the scaled box), corners.
  tpu_bdc_fp_mul_C(q.w, w, f32(scaled ? 0.5f * rx : 0.5f), S, nullptr, nullptr, DT_FP32);
  tpu_bdc_fp_mul_C(q.h, h, f32(scaled ? 0.5f * ry : 0.5f), S, nullptr, nullptr, DT_FP32);
  if (scaled) {
    tpu_bdc_fp_mul_C(x, x, f32(rx), S, nullptr, nullptr, DT_FP32);
    tpu_bdc_fp_mul_C(y, y, f32(ry), S, nullptr, nullptr, DT_FP32);
    tpu_bdc_fp_mul_C(w, w, f32(rx), S, nullptr, nullptr, DT_FP32);
    tpu_bdc_fp_mul_C(h, h, f32(ry), S, nullptr, nullptr, DT_FP32);
  }
  tpu_bdc_fp_add(q.x2, x, q.w, S, nullptr, nullptr, nullptr, DT_FP32);
  tpu_bdc_fp_sub(q.x1, x, q.w, S, nullptr, nullptr, nullptr, DT_FP32);
  tpu_bdc_fp_add(q.y2, y, q.h, S, nullptr, nullptr, nullptr, DT_FP32);
  tpu_bdc_fp_sub(q.y1, y, q.h, S, nullptr, nullptr, nullptr, DT_FP32);
  tpu_bdc_max_C(q.w, w, f32(0.0f), S, nullptr, nullptr, DT_FP32);
  tpu_bdc_max_C(q.h, h, f32(0.0f), S, nullptr, nullptr, DT_FP32);
  tpu_bdc_fp_mul(q.area, q.w, q.h, S, nullptr, nullptr, nullptr, DT_FP32);
  const cmp_operand_t area = tensor_op(q.area), zero_f = const_op(f32(0.0f)),
                      one = const_op(s32(1)), zero = const_op(s32(0));
  tpu_bdc_greater_select(q.valid, &area, &zero_f, &one, &zero, S, DT_FP32, DT_INT32);
  const int rest = n % g;
  if (n > 15 && rest != 0) {
    const int last = groups - 1;
    const uint32_t at = static_cast<uint32_t>(last % npu) * LOCAL_MEM_SIZE + q.valid +
                        static_cast<uint32_t>(last / npu * 64 + rest * 4);
    const dim4 tail{1, 1, 1, g - rest}, tail_stride{g, g, g, 1};
    tpu_bdc_set_C(at, s32(0), &tail, &tail_stride, DT_INT32);
  }
  return q;
}

// Greedy suppression in blocks of the u boxes of one image, records
// (x, y, w, h) at `records` in descending score order: the overlaps of a
// slice of rows with every candidate on the tensor engine, the keep
// decisions 16 rows at a time on the processor, passes of at most 1024 rows
// with the surviving candidates compacted between passes. Writes the
// staging positions of the kept boxes, in keep order, to `kept` and
// returns their number (at most max(keep_top_k, 1)).
int _yolov3_nms_v2(uint64_t records, int u, int keep_top_k, float nms_threshold, bool scaled,
                   float rx, float ry, int32_t* kept) {
  constexpr int kPassRows = 1024, kBlock = 16;
  if (u > MAX_PROPOSAL_NUM_V2)
    backend_api_assert_fail(QY_ASSERT_SOURCE, 1153, "_yolov3_nms_v2",
                            "proposal_size <= MAX_PROPOSAL_NUM_V2");
  const uint64_t L = ceil64(l2sram_offset);
  const uint64_t end = L2_SRAM_START_ADDR + L2_SRAM_SIZE;
  const uint64_t gde_idx = L + 512000, scan = L + 580096;
  if (!(gde_idx + uint64_t{MAX_PROPOSAL_NUM_V2} * 4 <= end))
    backend_api_assert_fail(QY_ASSERT_SOURCE, 1206, "_yolov3_nms_v2",
                            "gde_idx_l2_addr + MAX_PROPOSAL_NUM_V2 * sizeof(int) <= "
                            "(L2_SRAM_START_ADDR + L2_SRAM_SIZE)");
  if (!(scan + 1088 + kBlock * 4 <= end))
    backend_api_assert_fail(QY_ASSERT_SOURCE, 1219, "_yolov3_nms_v2",
                            "valid_scan_dtcm_addr + mcu_scan_slice * sizeof(float) <= "
                            "(L2_SRAM_START_ADDR + L2_SRAM_SIZE)");
  l2sram_alloc(kNmsL2Bytes, 64);
  const uint64_t cand[2] = {L, L + 256000};
  const int npu = tpu_npu_num();
  const int limit = std::max(keep_top_k, 1);
  // Staging position of each candidate of the pass.
  std::vector<int32_t> origin(u);
  for (int k = 0; k < u; ++k) origin[k] = k;
  uint64_t source = records;
  int n = u, n_kept = 0, pass = 0;
  const uint32_t areas[3] = {4u * LOCAL_BANK_SIZE, 8u * LOCAL_BANK_SIZE, 12u * LOCAL_BANK_SIZE};
  while (n > 0 && n_kept < limit) {
    const NmsPlanes q = nms_planes(source, n, scaled, rx, ry);
    const int g = q.shape.w, groups = q.shape.c;
    const int inter_slice = (LOCAL_MEM_SIZE / LOCAL_MEM_BANKS / 4) / q.prop_lsize;
    if (!(inter_slice > 0))
      backend_api_assert_fail(QY_ASSERT_SOURCE, 1239, "_yolov3_nms_v2", "inter_slice > 0");
    const int s = std::min(kBlock * inter_slice, kPassRows);
    const int rows = std::min(n, kPassRows);
    const dim4* S = &q.shape;
    const uint32_t row_bytes = static_cast<uint32_t>(q.prop_lsize);  // one n-slice of a result
    bool stop = false;
    for (int r0 = 0; r0 < rows && !stop; r0 += s) {
      const int R = std::min(s, rows - r0);
      const int gr = r0 / g;  // group of the slice's first row
      auto at_row = [&](uint32_t plane) {
        return static_cast<uint32_t>(gr % npu) * LOCAL_MEM_SIZE + plane +
               static_cast<uint32_t>(gr / npu * 64);
      };
      const int lanes = groups * g;
      const uint32_t A = areas[0], B = areas[1], K = areas[2];
      const dim4 res{R, groups, 1, g};
      tpu_parallel_start();
      // Intersection width and height, clamped at 0, their product.
      tpu_bdc_vc_min(A, at_row(q.x2), q.x2, R, lanes, g, g, DT_FP32);
      tpu_bdc_vc_max(B, at_row(q.x1), q.x1, R, lanes, g, g, DT_FP32);
      tpu_bdc_fp_sub(A, A, B, &res, nullptr, nullptr, nullptr, DT_FP32);
      tpu_bdc_max_C(A, A, f32(0.0f), &res, nullptr, nullptr, DT_FP32);
      tpu_bdc_vc_min(B, at_row(q.y2), q.y2, R, lanes, g, g, DT_FP32);
      tpu_bdc_vc_max(K, at_row(q.y1), q.y1, R, lanes, g, g, DT_FP32);
      tpu_bdc_fp_sub(B, B, K, &res, nullptr, nullptr, nullptr, DT_FP32);
      tpu_bdc_max_C(B, B, f32(0.0f), &res, nullptr, nullptr, DT_FP32);
      tpu_bdc_fp_mul(A, A, B, &res, nullptr, nullptr, nullptr, DT_FP32);
      // Union, and keepable where threshold x union exceeds the intersection.
      tpu_bdc_fp_vc_add(B, at_row(q.area), q.area, R, lanes, g, g, DT_FP32);
      tpu_bdc_fp_sub(B, B, A, &res, nullptr, nullptr, nullptr, DT_FP32);
      tpu_bdc_fp_mul_C(B, B, f32(nms_threshold), &res, nullptr, nullptr, DT_FP32);
      const cmp_operand_t tu = tensor_op(B), in = tensor_op(A), one = const_op(s32(1)),
                          zero = const_op(s32(0));
      tpu_bdc_greater_select(K, &tu, &in, &one, &zero, &res, DT_FP32, DT_INT32);
      tpu_parallel_end();
      // The best box is kept whatever it overlaps: its row applies first.
      if (pass == 0 && r0 == 0)
        tpu_bdc_and(q.valid, q.valid, K, S, nullptr, nullptr, nullptr, DT_INT32);
      for (int b0 = r0; b0 < r0 + R && !stop; b0 += kBlock) {
        const int rb = std::min(kBlock, r0 + R - b0);
        const int grp = b0 / g;
        const uint32_t lane = static_cast<uint32_t>(grp % npu) * LOCAL_MEM_SIZE;
        const uint32_t slot = static_cast<uint32_t>(grp / npu * 64);
        // The block's valid flags and its rb x rb keepable block.
        const dim4 flags{1, 1, 1, rb}, block{rb, 1, 1, rb};
        const dim4 block_src{static_cast<int>(row_bytes / 4), 16, 16, 1};
        tpu_gdma_cpy_L2S(scan, lane + q.valid + slot, &flags, nullptr, nullptr, DT_INT32);
        tpu_gdma_cpy_L2S(scan + 64, lane + K + (b0 - r0) * row_bytes + slot, &block, nullptr,
                         &block_src, DT_INT32);
        tpu_poll();
        const auto* valid = static_cast<const int32_t*>(tpu_l2_sram_addr(scan));
        const auto* keep = static_cast<const int32_t*>(tpu_l2_sram_addr(scan + 64));
        int in_block[kBlock], kept_here = 0;
        for (int i = 0; i < rb; ++i) {
          bool take = pass == 0 && b0 + i == 0;
          if (!take && valid[i] != 0) {
            take = true;
            for (int j = 0; j < kept_here && take; ++j) take = keep[in_block[j] * rb + i] != 0;
          }
          if (!take) continue;
          in_block[kept_here++] = i;
          kept[n_kept++] = origin[b0 + i];
          // The candidates this box overlaps drop out.
          tpu_bdc_and(q.valid, q.valid, K + (b0 + i - r0) * row_bytes, S, nullptr, nullptr, nullptr,
                      DT_INT32);
          if (n_kept >= limit) {
            stop = true;
            break;
          }
        }
      }
    }
    if (stop || n <= kPassRows) break;
    // The still valid candidates past the pass's rows, compacted for the next.
    tpu_bdc_arithmetic_sequence_general(q.seq, areas[0], groups, 0, 1, g);
    const int first_group = kPassRows / g;
    const uint32_t from = static_cast<uint32_t>(first_group / npu * 64);
    const dim4 past{1, groups - first_group, 1, g};
    tpu_gdma_mask_select_L2S(gde_idx, q.seq + from, static_cast<uint64_t>(q.valid + from), true,
                             &past, DT_INT32, DT_INT32);
    tpu_poll();
    const int k = static_cast<int>(tpu_gdma_get_filter_num());
    if (k == 0) break;
    const uint64_t next = cand[pass % 2];
    tpu_hau_line_gather(next, source, gde_idx, s32(0), n, 4, k, 0, n - 1, DT_FP32, false);
    tpu_hau_poll();
    const auto* picked = static_cast<const int32_t*>(tpu_l2_sram_addr(gde_idx));
    std::vector<int32_t> mapped(k);
    for (int j = 0; j < k; ++j) {
      QY_CHECK_ALWAYS(picked[j] >= 0 && picked[j] < n, "yolov3 detect out: survivor %d of %d\n",
                      picked[j], n);
      mapped[j] = origin[picked[j]];
    }
    origin.swap(mapped);
    source = next;
    n = k;
    ++pass;
  }
  return n_kept;
}

// Sorts, suppresses and writes the rows of one chunk from out_addr; returns
// the number of rows written.
int _yolov3_sort_and_nms_output(uint64_t out_addr, uint64_t reserved_addr, int first_image, int m,
                                int keep_top_k, const int* image_counts, float nms_threshold,
                                const uint64_t* plane_table, int mode, int rescale,
                                const int* image_sizes, int net_height, int net_width) {
  (void)reserved_addr;
  // The decode's local buffers are dead: the suppression lays out the banks.
  local_mem_reset(0);
  int rows = 0;
  for (int i = 0; i < m; ++i) {
    const int u = image_counts[i];
    if (u < 1) continue;
    const uint64_t col = ceil64(4ull * u);
    // Staging: image index, class and score columns, then (x, y, w, h)
    // records, all in descending score order.
    const uint64_t staging = l2sram_alloc(28ull * u + 192, 64);
    const uint64_t records = staging + 3 * col;
    const uint64_t sort_buf = l2sram_alloc(3 * col, 64);
    const uint64_t gather = l2sram_alloc(4ull * u, 64);
    const uint64_t order = sort_buf + col;
    tpu_hau_sort_natural_index(sort_buf, order, plane_table[1 * m + i], u, u, true, DT_FP32);
    tpu_hau_poll();
    const dim4 line{1, 1, 1, u};
    tpu_gdma_set_C_system(staging, f32(static_cast<float>(first_image + i)), &line, nullptr,
                          DT_FP32);
    for (int p = 0; p < kPlanes; ++p) {
      tpu_hau_line_gather(gather, plane_table[p * m + i], order, s32(0), u, 1, u, 0, u - 1, DT_FP32,
                          false);
      tpu_hau_poll();
      if (p < 2) {
        tpu_gdma_cpy_S2S(staging + (1 + p) * col, gather, &line, nullptr, nullptr, DT_FP32);
      } else {
        const dim4 field{0, 0, 0, 4};
        tpu_gdma_cpy_S2S(records + 4ull * (p - 2), gather, &line, &field, nullptr, DT_FP32);
      }
      // The next gather writes the buffer this copy reads; the GDE engine
      // does not wait for the DMA engine.
      tpu_poll();
    }
    tpu_poll();
    l2sram_reset(sort_buf);
    const uint64_t staging_end = l2sram_offset;
    const uint64_t kept_addr = l2sram_alloc(4ull * u, 64);
    auto* kept = static_cast<int32_t*>(tpu_l2_sram_addr(kept_addr));
    float rx = 1.0f, ry = 1.0f;
    const bool scaled = mode == 2 && rescale == 1;
    if (scaled) aspect_scale(image_sizes, first_image + i, net_height, net_width, &rx, &ry);
    const uint64_t nms_mark = l2sram_offset;
    const int n_kept = _yolov3_nms_v2(records, u, keep_top_k, nms_threshold, scaled, rx, ry, kept);
    l2sram_reset(nms_mark);
    const int n = std::min(n_kept, keep_top_k);
    if (n >= 1) {
      const uint64_t out = out_addr + static_cast<uint64_t>(rows) * kRowFloats * 4;
      if (n <= 99) {
        auto* dst = static_cast<float*>(tpu_global_mem_addr(out));
        const float* c0 = l2_floats(staging);
        const float* c1 = l2_floats(staging + col);
        const float* c2 = l2_floats(staging + 2 * col);
        const float* rec = l2_floats(records);
        for (int k = 0; k < n; ++k) {
          const int s = kept[k];
          const float row[kRowFloats] = {c0[s],          c1[s],          c2[s],         rec[4 * s],
                                         rec[4 * s + 1], rec[4 * s + 2], rec[4 * s + 3]};
          std::memcpy(dst + k * kRowFloats, row, sizeof(row));
        }
      } else {
        // The kept rows gathered on the GDE engine and placed with a row
        // stride of seven floats.
        const uint64_t gcol = ceil64(4ull * n);
        const uint64_t g = l2sram_alloc(3 * gcol + 16ull * n, 64);
        for (int c = 0; c < 3; ++c)
          tpu_hau_line_gather(g + gcol * c, staging + c * col, kept_addr, s32(0), u, 1, n, 0, u - 1,
                              DT_FP32, false);
        tpu_hau_line_gather(g + 3 * gcol, records, kept_addr, s32(0), u, 4, n, 0, u - 1, DT_FP32,
                            false);
        tpu_hau_poll();
        const dim4 column{1, 1, 1, n}, column_stride{0, 0, 0, kRowFloats};
        for (int c = 0; c < 3; ++c)
          tpu_gdma_cpy_S2S(out + 4ull * c, g + gcol * c, &column, &column_stride, nullptr, DT_FP32);
        const dim4 box{1, 1, n, 4}, box_stride{0, 0, kRowFloats, 1};
        tpu_gdma_cpy_S2S(out + 12, g + 3 * gcol, &box, &box_stride, nullptr, DT_FP32);
        tpu_poll();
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
                                uint64_t reserved_addr, int input_num, int batch_num, const int* hw,
                                float nms_threshold, float confidence_threshold, int num_classes,
                                int num_boxes, int mask_group_size, int keep_top_k,
                                const float* biases, const float* anchors_scale, const float* mask,
                                int* out_count, int pixel_coords, int clip_boxes, int image_height,
                                int image_width, int mode, int elems_per_image, int rescale,
                                const int* image_sizes, int net_height, int net_width) {
  if (batch_num <= 0) {
    if (out_count != nullptr) *out_count = 0;
    return;
  }
  // Decoded boxes (mode 1) need no grid sizes.
  QY_CHECK_ALWAYS(bottom_addrs != nullptr && (hw != nullptr || mode == 1),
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
  const Params P{
      input_num,  num_classes,   num_boxes, mask_group_size, confidence_threshold, hw,
      biases,     anchors_scale, mask,      pixel_coords,    clip_boxes,           image_height,
      image_width};
  int total = 0;
  for (int b0 = 0; b0 < batch_num; b0 += chunk) {
    const int m = std::min(chunk, batch_num - b0);
    local_mem_reset(0);
    l2sram_reset(L2_SRAM_START_ADDR);
    ChunkPlanes cp;
    cp.m = m;
    cp.head_counts.assign(static_cast<size_t>(mode == 1 ? 1 : input_num) * m, 0);
    cp.image_counts.assign(m, 0);
    if (mode == 1) {
      filter_boxes(P, bottom_addrs[0] + static_cast<uint64_t>(b0) * elems_per_image * 4,
                   elems_per_image, &cp);
    } else {
      uint64_t heads[3] = {0, 0, 0};
      for (int k = 0; k < input_num; ++k)
        heads[k] = bottom_addrs[k] + static_cast<uint64_t>(b0) * (num_classes + 5) * num_boxes *
                                         hw[2 * k] * hw[2 * k + 1] * 4;
      _yolov3_preprocess_and_filter(P, heads, mode, &cp);
    }
    int rows = _yolov3_sort_and_nms_output(top_addr + static_cast<uint64_t>(total) * kRowFloats * 4,
                                           reserved_addr, b0, m, keep_top_k, cp.image_counts.data(),
                                           nms_threshold, cp.plane_table.data(), mode, rescale,
                                           image_sizes, net_height, net_width);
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
  int32_t* count = reinterpret_cast<int32_t*>(reinterpret_cast<uintptr_t>(spec) +
                                              sizeof(yolov3_detect_out_spec_t));
  nodechip_yolov3_detect_out(addrs, outputs[0].addr, 0, spec->input_num, spec->batch_num, hw,
                             spec->nms_threshold, spec->confidence_threshold, spec->num_classes,
                             spec->num_boxes, spec->mask_group_size, spec->keep_top_k, spec->bias,
                             scales, mask, count, spec->box_mode, spec->clip_bbox,
                             spec->reserved[0], spec->reserved[1], 0, 0, 0, nullptr, 0, 0);
}

}  // extern "C"
