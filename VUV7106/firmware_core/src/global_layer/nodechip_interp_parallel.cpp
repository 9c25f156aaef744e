// Global interpolation (resize of H and W): the identity copy, integer
// enlargements by precomputed gather tables and constant phase weights
// (bilinear with and without align-corners, nearest replication, half-pixel
// nearest), and the general bilinear and nearest paths, which compute a
// source coordinate per output row and column on the tensor engine, keep
// flat gather indices (and bilinear weights) in the L2 SRAM and sample the
// input by indexed DMA gathers.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "backend_assert.h"
#include "backend_kernels.h"
#include "interp_limits.h"
#include "lookup_tables.h"
#include "row_slice_pipeline.h"
#include "tpu_kernel.h"

namespace {

// Index and weight tables live in the L2 SRAM from this address on. An H table has at most 32767
// entries of 4 bytes, so even a lower and an upper table together, 262136 bytes, end below the W
// scratch one mebibyte up.
constexpr uint64_t kL2 = 0x10000000ull;
constexpr int64_t kL2Size = 0x1FB000;
// Where a W table generated in NPU 0 passes through on its way into the
// W-gather layout; the H tables sit below it.
constexpr uint64_t kL2WScratch = kL2 + 0x100000;
// Compared by address in fail, not by content: passing this very array, the default of check,
// selects the report without an extra message.
constexpr char kNone[] = "";

// Checks of this kernel stop whatever the assertion switch says: each one
// guards a size or a combination the paths cannot handle, and going on
// would leave the output unwritten or overrun a buffer.
[[noreturn]] void fail(const char* func, int line, const char* cond, const char* info) {
  if (info == kNone || info == nullptr)
    backend_assert_fail("ASSERT", QY_ASSERT_SOURCE, func, line, cond, nullptr);
  backend_assert_fail("ASSERT", QY_ASSERT_SOURCE, func, line, cond, "%s", info);
}
void check(bool ok, const char* func, int line, const char* cond, const char* info = kNone) {
  if (!ok) fail(func, line, cond, info);
}

constexpr char kNoIndexMem[] = "there is no enough local mem to store h-gather index";

// Both helpers expect non-negative x and work for any positive a, power of two or not:
// align_up(100, 64) is 128 and align_down(100, 64) is 64.
int64_t align_up(int64_t x, int64_t a) { return (x + a - 1) / a * a; }
int64_t align_down(int64_t x, int64_t a) { return x / a * a; }
int64_t ceil_div(int64_t a, int64_t b) { return (a + b - 1) / b; }
// Bytes of one local memory bank in each NPU. The paths place their buffers at multiples of it,
// and the size tests that choose between whole items and slices use the same unit.
uint32_t bank() { return static_cast<uint32_t>(tpu_local_mem_size_per_npu() / tpu_bank_num()); }
int npu_size() { return tpu_local_mem_size_per_npu(); }
int npus() { return tpu_npu_num(); }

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
// A float constant in the element type's bit pattern.
scalar32_t in_type(float v, data_type_t dtype) {
  // Weights are computed on the host in FP32 and rounded once, half to even, to the element type,
  // since the engine's constant operand is read as a bit pattern of that type.
  scalar32_t s = f32(v);
  if (dtype != DT_FP32) s.u32 = tpu_fp_cast(s.u32, dtype, DT_FP32, RM_HALF_TO_EVEN);
  return s;
}

dim4 aligned(const dim4& shape, data_type_t dtype) {
  dim4 s;
  tpu_aligned_stride(&s, 0, &shape, dtype);
  return s;
}

// Balanced cut of `total` into pieces of at most `cap`: the first pieces
// take ceil(total / secs), the last the rest.
struct Cut {
  // A cut is only a count and a common size. Callers walk it with min(size, total - start), which
  // is what shortens the last piece.
  int secs, size;
};
// Total 10 with cap 4 gives 3 pieces of size 4, walked as 4, 4, 2; total 9 with cap 4 gives 3, 3,
// 3. The size never exceeds the cap and the last piece is never empty. A cap below 1 counts as 1,
// and a total of zero or less gives no pieces.
Cut balanced(int64_t total, int64_t cap) {
  if (total <= 0) return {0, 0};
  cap = std::max<int64_t>(cap, 1);
  const int64_t secs = ceil_div(total, cap);
  return {static_cast<int>(secs), static_cast<int>(ceil_div(total, secs))};
}

// ---- gather-index generators (all in NPU 0, contiguous) ----

// 0, 1, ..., m - 1 at local in NPU 0 as dtype (UINT16 or UINT32); the
// 16-bit form is narrowed from the 32-bit words at scratch.
void gen_arithmetic_sequence(uint32_t local, int m, data_type_t dtype, uint32_t scratch) {
  check(dtype == DT_UINT32 || dtype == DT_UINT16, "gen_arithmetic_sequence", 1306,
        "dtype == DT_UINT32 || dtype == DT_UINT16");
  if (m <= 0) return;
  if (dtype == DT_UINT32) {
    tpu_bdc_arithmetic_sequence_bcast(local, 1, 0, 1, m);
    return;
  }
  // The 32-bit sequence takes 4 * m bytes at scratch, which must not overlap the result. Copying
  // with a source stride of 2 keeps the low half of each word: the halves 0 0 1 0 2 0 become 0 1
  // 2. Values therefore have to stay below 65536.
  tpu_bdc_arithmetic_sequence_bcast(scratch, 1, 0, 1, m);
  const dim4 shape{1, 1, 1, m}, dst{1, 1, 1, 1}, src{1, 1, 1, 2};
  tpu_bdc_cpy(local, scratch, &shape, &dst, &src, DT_UINT16);
}

void set_entries(uint32_t at, int count, uint32_t value, data_type_t dtype) {
  // A zero count is normal here: half of a factor of 1 is 0, and its callers pass that on without
  // a test.
  if (count <= 0) return;
  // Explicit strides: the entries need not start on an EU boundary.
  const dim4 shape{1, 1, 1, count}, st{count, count, count, 1};
  scalar32_t v;
  v.u32 = value;
  tpu_bdc_set_C(at, v, &shape, &st, dtype);
}

// Lower neighbours of the half-pixel mapping for r = out / in:
// idx[o] = clamp(floor((o + 0.5) / r - 0.5), 0, in - 1).
void gen_NAC_h_gather_index(uint32_t local, int in, int out, data_type_t dtype, uint32_t scratch) {
  check(dtype == DT_UINT32 || dtype == DT_UINT16, "gen_NAC_h_gather_index", 1373,
        "dtype == DT_UINT32 || dtype == DT_UINT16");
  const int es = tpu_data_type_size(dtype);
  if (in == 1) {
    set_entries(local, out, 0, dtype);
    return;
  }
  // out must be a multiple of in. With in 3 and out 12, r is 4 and half is 2: the values 0 and 1
  // fill positions 2 to 9 four times each, the first two entries become 0 and the last two become
  // 2, giving 0 0 0 0 0 0 1 1 1 1 2 2. Position 5 maps to 5.5 / 4 - 0.5 = 0.875, whose floor is 0,
  // and position 6 to 1.125, whose floor is 1.
  const int r = out / in, half = r / 2;
  // Each of 0 .. in - 2 repeated r times from position half on.
  gen_arithmetic_sequence(scratch, in - 1, dtype,
                          scratch + static_cast<uint32_t>(align_up((in - 1) * es, 64)));
  // The source stride of 0 along W repeats value k over r columns, and the destination row stride
  // of r lays those groups end to end.
  const dim4 shape{1, 1, in - 1, r}, dst{1, 1, r, 1}, src{1, 1, 1, 0};
  tpu_bdc_cpy(local + static_cast<uint32_t>(half * es), scratch, &shape, &dst, &src, dtype);
  set_entries(local, half, 0, dtype);
  set_entries(local + static_cast<uint32_t>((out - (r - half)) * es), r - half,
              static_cast<uint32_t>(in - 1), dtype);
}

// out_h rows of out_w UINT16 entries, row k the NAC row plus k * in_w.
void gen_NAC_w_gather_index(uint32_t local, int in_w, int out_w, int out_h, uint32_t scratch) {
  // The table treats out_h rows of in_w columns as one line, so its largest index is in_w * out_h
  // - 1, which the limit keeps within 16 bits. Each row is made from the one before it, so the
  // rows have to be generated in order: in_w 2, out_w 4 and out_h 2 give 0 0 0 1, then 2 2 2 3.
  check(static_cast<int64_t>(out_w) * out_h <= 65535, "gen_NAC_w_gather_index", 1522,
        "output_w * output_h <= 65535");
  gen_NAC_h_gather_index(local, in_w, out_w, DT_UINT16, scratch);
  for (int k = 1; k < out_h; ++k) {
    const dim4 row{1, 1, 1, out_w}, st{out_w, out_w, out_w, 1};
    tpu_bdc_int_add_C(local + static_cast<uint32_t>(2 * k * out_w),
                      local + static_cast<uint32_t>(2 * (k - 1) * out_w), s32(in_w), &row, &st, &st,
                      DT_UINT16, DT_UINT16, DT_UINT16, 0, RM_HALF_AWAY_FROM_ZERO, false);
  }
}

int gcd(int a, int b) {
  while (b != 0) {
    const int t = a % b;
    a = b;
    b = t;
  }
  return a;
}

// Align-corners rows: idx[o] = floor(o (in - 1) / (out - 1)), exact.
void gen_AC_h_gather_index(uint32_t local, int in, int out, data_type_t dtype = DT_UINT32) {
  const int es = tpu_data_type_size(dtype);
  if (out == 1 || in == 1) {
    set_entries(local, out, 0, dtype);
    return;
  }
  // The pattern repeats after q outputs, each repeat moving s inputs on. With in 4 and out 8, g is
  // 1, q is 7 and s is 3. The loops first fill positions 0 to 6 with 0, then add floor(3 j / 7) to
  // position j, giving 0 0 0 1 1 2 2, and the last entry is set apart to 3. Integer arithmetic
  // throughout keeps exact multiples from rounding down by one.
  const int g = gcd(in - 1, out - 1), q = (out - 1) / g, s = (in - 1) / g;
  set_entries(local + static_cast<uint32_t>((out - 1) * es), 1, static_cast<uint32_t>(in - 1),
              dtype);
  for (int i = 0; i < g; ++i)
    set_entries(local + static_cast<uint32_t>(i * q * es), q, static_cast<uint32_t>(i * s), dtype);
  // Each pass adds one phase's offset in place to the g entries that lie q apart. Phase 0 needs
  // none, and phases whose offset is 0 are skipped.
  for (int j = 1; j < q; ++j) {
    const int add = static_cast<int>(static_cast<int64_t>(j) * s / q);
    if (add == 0) continue;
    const dim4 shape{1, 1, g, 1}, st{1, 1, q, 1};
    const uint32_t at = local + static_cast<uint32_t>(j * es);
    tpu_bdc_int_add_C(at, at, s32(add), &shape, &st, &st, dtype, dtype, dtype, 0,
                      RM_HALF_AWAY_FROM_ZERO, false);
  }
}

void gen_AC_w_gather_index(uint32_t local, int in_w, int out_w, int out_h) {
  // Same flattening as the other W table: every row repeats the first with in_w added, and the
  // limit keeps the flat indices within 16 bits.
  check(static_cast<int64_t>(out_w) * out_h <= 65535, "gen_AC_w_gather_index", 466,
        "output_w * output_h <= 65535");
  gen_AC_h_gather_index(local, in_w, out_w, DT_UINT16);
  for (int k = 1; k < out_h; ++k) {
    const dim4 row{1, 1, 1, out_w}, st{out_w, out_w, out_w, 1};
    tpu_bdc_int_add_C(local + static_cast<uint32_t>(2 * k * out_w),
                      local + static_cast<uint32_t>(2 * (k - 1) * out_w), s32(in_w), &row, &st, &st,
                      DT_UINT16, DT_UINT16, DT_UINT16, 0, RM_HALF_AWAY_FROM_ZERO, false);
  }
}

// A UINT16 index row generated in NPU 0 brought into the layout the W
// gather reads ((1, L, 1, 1), compact: entry k in NPU k mod 64) through the
// L2 SRAM.
void to_w_gather_layout(uint32_t dst, uint32_t src_npu0, int len) {
  // The row leaves local memory completely before it comes back spread over the channels, so dst
  // may be the same address as src_npu0. Both copies use the one scratch area, which limits it to
  // one table at a time.
  const dim4 row{1, 1, 1, len};
  tpu_gdma_cpy_L2S(kL2WScratch, src_npu0, &row, nullptr, nullptr, DT_UINT16);
  const dim4 shape{1, len, 1, 1};
  dim4 compact;
  tpu_compact_stride(&compact, 0, &shape);
  tpu_gdma_cpy_S2L(dst, kL2WScratch, &shape, &compact, nullptr, DT_UINT16);
}

// An index column generated in NPU 0 copied into every channel of a
// (1, c, rows, 1) table with aligned strides.
void spread_to_channels(uint32_t table, int c, int rows, data_type_t dtype, bool bcast = true) {
  // The first group of channels, one per NPU, is filled by broadcasting from NPU 0. Pass bcast as
  // false when these channels already hold the column, as after a channel broadcast by DMA.
  const int n0 = std::min(c, npus());
  if (bcast && n0 > 1) {
    const dim4 shape{1, n0, rows, 1};
    tpu_bdc_npu_bcast(table, table, &shape, dtype);
  }
  // Channels beyond the first group sit in later slots of the same NPUs. A source channel stride
  // of 0 makes every one of them copy the first slot of its own NPU.
  if (c > npus()) {
    const dim4 full{1, c, rows, 1};
    const dim4 st = aligned(full, dtype);
    const dim4 shape{1, c - npus(), rows, 1}, src{1, 0, 1, 1};
    tpu_bdc_cpy(table + static_cast<uint32_t>(st.c * tpu_data_type_size(dtype)), table, &shape, &st,
                &src, dtype);
  }
}

// Capacity of a (1, c, rows, 1) UINT32 table per NPU, in elements.
int64_t get_capacity_per_chn(int c, int rows) {
  // Full slots count with their aligned stride and a last, partly used slot with its bare rows.
  // With 64 NPUs, 100 channels, 10 rows and slots aligned to 16 words, this is 16 + 10 = 26
  // elements.
  const dim4 shape{1, c, rows, 1};
  const dim4 st = aligned(shape, DT_UINT32);
  return static_cast<int64_t>(st.c) * (c / npus()) + (c % npus() != 0 ? rows : 0);
}

// ---- weights and blends of the integer enlargements ----

// Not-align-corners phase weights for factor r: phase p of a group of r
// lines has (p + 0.5) / r (even r) or p / r (odd r), summed up the way
// the host does it.
std::vector<float> nac_weights(int r) {
  // A factor of 4 gives 0.125, 0.375, 0.625, 0.875 and a factor of 3 gives 0, 1/3, 2/3. The
  // running sum is deliberate: computing each weight directly could differ in the last bit.
  std::vector<float> w(static_cast<size_t>(r));
  const float step = 1.0f / static_cast<float>(r);
  float v = (r % 2 == 0) ? step * 0.5f : 0.0f;
  for (int p = 0; p < r; ++p) {
    w[static_cast<size_t>(p)] = v;
    v += step;
  }
  return w;
}

// Blend along one axis of a buffer X holding lower neighbours (lines of
// `line` elements, `stride` elements apart along H or W) with the work
// buffer T of the same layout.
struct Lines {
  uint32_t X, T;
  int c;         // channels
  dim4 cst;      // the buffers' strides
  int other;     // extent of the other axis
  bool along_h;  // lines are rows (else columns)
  data_type_t dtype;
  int es;
  // View of `count` lines starting at line `first`, every `step` lines.
  void view(int first, int count, int step, uint32_t base, uint32_t* addr, dim4* shape,
            dim4* st) const {
    // Yields every step-th line from `first` on as one tensor, so a single engine call can treat
    // all lines of one phase. base may be X or T because they share their strides. Along H a line
    // is a row and the row stride is multiplied; along W it is a column and the column stride is.
    if (along_h) {
      *addr = base + static_cast<uint32_t>(first * cst.h * es);
      *shape = {1, c, count, other};
      *st = {cst.n, cst.c, cst.h * step, cst.w};
    } else {
      *addr = base + static_cast<uint32_t>(first * cst.w * es);
      *shape = {1, c, other, count};
      *st = {cst.n, cst.c, cst.h, cst.w * step};
    }
  }
};

void nac_blend(const Lines& L, int in, int r) {
  // After the first half lines, X holds groups of r equal lines, one group per input line, the
  // last of them cut short. Only the n_lines lines between the first and the last input centre are
  // blended; the half lines before and the r - half lines after stay plain copies of the border.
  // At least two input lines are needed, so callers skip this for an extent of 1.
  const int half = r / 2, odd = r % 2, n_lines = r * (in - 1);
  uint32_t a, b, t;
  dim4 sh, st, st2, st3;
  // 1. T[j] = X[half + r + j] - X[half + j].
  L.view(0, n_lines - half, 1, L.T, &t, &sh, &st);
  // Lines r apart belong to neighbouring input lines, so their difference is the upper minus the
  // lower neighbour. The subtraction stops half lines early because X ends there: in 3 and r 4
  // give 8 blended lines, of which T[0] to T[5] can be formed.
  L.view(half + r, n_lines - half, 1, L.X, &a, &sh, &st2);
  L.view(half, n_lines - half, 1, L.X, &b, &sh, &st3);
  tpu_bdc_fp_sub(t, a, b, &sh, &st, &st2, &st3, L.dtype);
  // 2. The last half lines take the last group's differences.
  if (half > 0) {
    // All lines of a group share one difference, so the missing ones can be copied from the start
    // of the last group: T[6] and T[7] from T[4] and T[5] in the example of 3 lines by 4. This has
    // to precede the weighting, after which the lines of a group differ.
    L.view(r * (in - 2) + half + odd, half, 1, L.T, &t, &sh, &st);
    L.view(r * (in - 2), half, 1, L.T, &a, &sh, &st2);
    tpu_bdc_cpy(t, a, &sh, &st, &st2, L.dtype);
  }
  // 3. Each phase times its weight (phase 0 of an odd factor is 0).
  const std::vector<float> w = nac_weights(r);
  for (int p = 0; p < r; ++p) {
    L.view(p, in - 1, r, L.T, &t, &sh, &st);
    // Writing zeros instead of multiplying by 0 also keeps an infinite or NaN difference out of
    // lines that are meant to equal their lower neighbour.
    if (odd && p == 0)
      tpu_bdc_set_C(t, s32(0), &sh, &st, L.dtype);
    else
      tpu_bdc_fp_mul_C(t, t, in_type(w[static_cast<size_t>(p)], L.dtype), &sh, &st, &st, L.dtype);
  }
  // 4. X[half + j] += T[j].
  L.view(half, n_lines, 1, L.X, &a, &sh, &st);
  L.view(0, n_lines, 1, L.T, &t, &sh, &st2);
  tpu_bdc_fp_add(a, a, t, &sh, &st, &st, &st2, L.dtype);
}

// Row gather of an item's input rows by a table in the L2 SRAM (one index
// per output row, shared by every channel).
void gather_rows_S2L(uint32_t dst, uint64_t item, uint64_t table, int c, int rows, int ih, int iw,
                     int32_t fill, data_type_t dtype) {
  // Input rows are iw elements apart and channels ih * iw apart. The index has a channel stride of
  // 0, so one table column serves all channels, and a slice passes the address of its first row's
  // entry to use only its own part of the table.
  const dim4 shape{1, c, rows, iw};
  const dim4 param{1, ih * iw, iw, 1}, index{0, 0, 1, 1};
  tpu_gdma_h_gather_S2L(dst, item, table, false, s32(fill), &shape, ih, nullptr, &param, &index,
                        dtype);
}

// Addresses, extents and element facts shared by all paths. cpn is the number of channels an NPU
// holds, es the element size in bytes and eu the alignment unit in elements. The factors rh and rw
// mean something only when the output extents are multiples of the input's.
struct Geometry {
  uint64_t in, out;
  int n, c, ih, iw, oh, ow;
  data_type_t dt;
  int es, eu, cpn;
  int rh() const { return oh / ih; }
  int rw() const { return ow / iw; }
  uint64_t in_item(int b) const { return in + static_cast<uint64_t>(b) * c * ih * iw * es; }
  uint64_t out_item(int b) const { return out + static_cast<uint64_t>(b) * c * oh * ow * es; }
};

// ---- bilinear, not align-corners ----

void nac_w_table(const Geometry& g, uint32_t at, int rows, uint32_t scratch) {
  // Scratch holds the 16-bit table first and, from the next 64-byte boundary, the 32-bit sequence
  // it is narrowed from. The result lands at `at` in the layout the W gather reads.
  gen_NAC_w_gather_index(scratch, g.iw, g.ow, rows,
                         scratch + static_cast<uint32_t>(align_up(2 * g.ow * rows, 64)));
  to_w_gather_layout(at, scratch, g.ow * rows);
}

// The W part of one slice: gather X -> Y and blend along W in Y with T.
void nac_w_stage(const Geometry& g, uint32_t X, uint32_t Y, uint32_t T, uint32_t windex, int rows) {
  // All rows are gathered as one flat line with the flat indices of the W table. A slice with
  // fewer rows than the table was built for just uses its beginning, since row k's entries do not
  // depend on the row count.
  const dim4 flat{1, g.c, 1, rows * g.ow};
  tpu_bdc_w_gather(Y, X, windex, &flat, g.iw * rows, g.dt, DT_UINT16);
  // With one input column the gather has already replicated it, and there is no second column to
  // blend with.
  if (g.iw == 1) return;
  const dim4 shape{1, g.c, rows, g.ow};
  const Lines L{Y, T, g.c, aligned(shape, g.dt), rows, false, g.dt, g.es};
  nac_blend(L, g.iw, g.rw());
}

void enlarge_bilinear_integer_size_no_pad_nac__n_split_loop(const Geometry& g,
                                                            const uint32_t addr[4],
                                                            uint32_t buffer_size) {
  const int rh = g.rh(), rw = g.rw();
  // The first X buffer serves as scratch while the tables are built. That is possible only because
  // the pipeline, which loads items into it, starts afterwards.
  const uint32_t scratch = addr[0];
  if (g.ih != g.oh) {
    check(get_capacity_per_chn(g.c, g.oh) <= npu_size() / 4,
          "enlarge_bilinear_integer_size_no_pad_nac__n_split_loop", 2176,
          "get_capacity_per_chn(input_c, index_str.c, output_h) <= npu_size / "
          "tpu_data_type_size(DT_UINT32)",
          kNoIndexMem);
    gen_NAC_h_gather_index(scratch, g.ih, g.oh, DT_UINT32,
                           scratch + static_cast<uint32_t>(align_up(4 * g.oh, 64)));
    const dim4 col{1, 1, g.oh, 1};
    tpu_gdma_cpy_L2S(kL2, scratch, &col, nullptr, nullptr, DT_UINT32);
  }
  if (g.iw != g.ow) {
    check(static_cast<int64_t>(g.ow) * g.oh <= npu_size() / 2,
          "enlarge_bilinear_integer_size_no_pad_nac__n_split_loop", 2223,
          "output_w * output_h <= npu_size / tpu_data_type_size(DT_UINT16)", kNoIndexMem);
    nac_w_table(g, addr[3], g.oh, scratch);
  }
  // Each buffer exists twice, buffer_size bytes apart, and items take the two copies in turn, so
  // neighbouring items in the pipeline never share one.
  const uint32_t X[2] = {addr[0], addr[0] + buffer_size};
  const uint32_t Y[2] = {addr[1], addr[1] + buffer_size};
  const uint32_t T[2] = {addr[2], addr[2] + buffer_size};
  const dim4 xshape{1, g.c, g.oh, g.iw};
  row_slice_pipeline(
      g.n,
      [&](int64_t si) {
        const int b = si, p = b % 2;
        const dim4 shape{1, g.c, g.oh, g.ow};
        // With a W factor of 1 the W stage is skipped and the finished rows are still in X.
        tpu_gdma_cpy_L2S(g.out_item(b), rw == 1 ? X[p] : Y[p], &shape, nullptr, nullptr, g.dt);
      },
      [&](int64_t si) {
        const int p = si % 2;
        // A single input row was already repeated over all output rows by the gather, so it needs
        // no blend. The H blend comes first because it works on rows still iw wide, in X; the W
        // stage then reads X and reuses T for its own differences.
        if (rh != 1 && g.ih != 1) {
          const Lines L{X[p], T[p], g.c, aligned(xshape, g.dt), g.iw, true, g.dt, g.es};
          nac_blend(L, g.ih, rh);
        }
        if (rw != 1) nac_w_stage(g, X[p], Y[p], T[p], addr[3], g.oh);
      },
      [&](int64_t si) {
        const int p = si % 2;
        if (rh == 1) {
          const dim4 shape{1, g.c, g.ih, g.iw};
          tpu_gdma_cpy_S2L(X[p], g.in_item(si), &shape, nullptr, nullptr, g.dt);
        } else {
          gather_rows_S2L(X[p], g.in_item(si), kL2, g.c, g.oh, g.ih, g.iw, -1, g.dt);
        }
      });
}

void enlarge_bilinear_integer_size_no_pad_nac__n_h_split_loop(const Geometry& g, int hslice,
                                                              const uint32_t addr[4],
                                                              uint32_t buffer_size) {
  const int rh = g.rh(), rw = g.rw();
  const Cut hc = balanced(g.oh, hslice);
  // From here on the balanced size replaces the requested one. The W table below and the slices
  // must agree on it.
  hslice = hc.size;
  const uint32_t scratch = addr[0];
  // The table of upper neighbours follows the oh entries of the lower one. Slices need it because
  // a row's upper neighbour may lie outside the slice, so it cannot be found by looking r lines
  // further on as whole items do.
  const uint64_t upper_table = kL2 + static_cast<uint64_t>(4) * g.oh;
  if (g.oh != g.ih) {
    check(get_capacity_per_chn(g.c, g.oh) <= npu_size() / 4,
          "enlarge_bilinear_integer_size_no_pad_nac__n_h_split_loop", 2568,
          "get_capacity_per_chn(input_c, index_str.c, output_h) <= npu_size / "
          "tpu_data_type_size(DT_UINT32)",
          kNoIndexMem);
    gen_NAC_h_gather_index(scratch, g.ih, g.oh, DT_UINT32,
                           scratch + static_cast<uint32_t>(align_up(4 * g.oh, 64)));
    const dim4 col{1, 1, g.oh, 1};
    tpu_gdma_cpy_L2S(kL2, scratch, &col, nullptr, nullptr, DT_UINT32);
    // Upper neighbours: one row further inside the blended lines.
    const int half = rh / 2, inner = g.oh - rh;
    if (g.ih > 1 && inner > 0) {
      const dim4 part{1, 1, 1, inner}, pst{inner, inner, inner, 1};
      const uint32_t at = scratch + static_cast<uint32_t>(4 * half);
      // The lower table is overwritten in place here, which is why it was copied to the L2 SRAM
      // first.
      tpu_bdc_int_add_C(at, at, s32(1), &part, &pst, &pst, DT_UINT32, DT_UINT32, DT_UINT32, 0,
                        RM_HALF_AWAY_FROM_ZERO, false);
    }
    tpu_gdma_cpy_L2S(upper_table, scratch, &col, nullptr, nullptr, DT_UINT32);
  }
  if (g.iw != g.ow) {
    check(static_cast<int64_t>(g.ow) * hslice <= npu_size() / 2,
          "enlarge_bilinear_integer_size_no_pad_nac__n_h_split_loop", 2642,
          "output_w * hslice <= npu_size / tpu_data_type_size(DT_UINT16)", kNoIndexMem);
    nac_w_table(g, addr[3], hslice, scratch);
  }
  const uint32_t X[2] = {addr[0], addr[0] + buffer_size};
  const uint32_t Y[2] = {addr[1], addr[1] + buffer_size};
  const uint32_t T[2] = {addr[2], addr[2] + buffer_size};
  struct Slice {
    int b, h0, hl;
  };
  // Slices of all items form one list, so the two buffer copies keep alternating across item
  // boundaries.
  std::vector<Slice> slices;
  for (int b = 0; b < g.n; ++b)
    for (int k = 0, h0 = 0; k < hc.secs; ++k) {
      const int hl = std::min(hslice, g.oh - h0);
      slices.push_back({b, h0, hl});
      h0 += hl;
    }
  const std::vector<float> wts = nac_weights(rh);
  const int S = static_cast<int>(slices.size());
  row_slice_pipeline(
      S,
      [&](int64_t si) {
        const Slice& s = slices[static_cast<size_t>(si)];
        const int p = si % 2;
        const dim4 shape{1, g.c, s.hl, g.ow};
        const dim4 ost{g.c * g.oh * g.ow, g.oh * g.ow, g.ow, 1};
        tpu_gdma_cpy_L2S(g.out_item(s.b) + static_cast<uint64_t>(s.h0) * g.ow * g.es,
                         rw == 1 ? X[p] : Y[p], &shape, &ost, nullptr, g.dt);
      },
      [&](int64_t si) {
        const Slice& s = slices[static_cast<size_t>(si)];
        const int p = si % 2;
        if (rh != 1 && g.ih != 1) {
          const dim4 shape{1, g.c, s.hl, g.iw};
          // T arrives holding the upper neighbours and X the lower ones. T becomes the difference,
          // then the weighted difference, and is finally added to X.
          tpu_bdc_fp_sub(T[p], T[p], X[p], &shape, nullptr, nullptr, nullptr, g.dt);
          const dim4 st = aligned(shape, g.dt);
          // Phase 0 starts at output row rh / 2. With rh 4, a slice starting at row 5 begins with
          // phase (4 + 5 - 2) % 4 = 3, weight 0.875, which matches 5.5 / 4 - 0.5. Adding rh keeps
          // the remainder non-negative for h0 0.
          const int first_phase = (rh + s.h0 - rh / 2) % rh;
          // Row j and every rh-th row after it share a phase. The bound by hl keeps slices shorter
          // than one group from touching rows they do not have, and the rounded-up division counts
          // the rows of each phase: hl 6 and rh 4 give 2, 2, 1, 1.
          for (int j = 0; j < std::min(rh, s.hl); ++j) {
            const int phase = (first_phase + j) % rh;
            const int rows = (s.hl - j + rh - 1) / rh;
            const dim4 ph{1, g.c, rows, g.iw}, pst{st.n, st.c, st.h * rh, st.w};
            const uint32_t at = T[p] + static_cast<uint32_t>(j * st.h * g.es);
            tpu_bdc_fp_mul_C(at, at, in_type(wts[static_cast<size_t>(phase)], g.dt), &ph, &pst,
                             &pst, g.dt);
          }
          tpu_bdc_fp_add(X[p], X[p], T[p], &shape, nullptr, nullptr, nullptr, g.dt);
        }
        if (rw != 1) nac_w_stage(g, X[p], Y[p], T[p], addr[3], s.hl);
      },
      [&](int64_t si) {
        const Slice& s = slices[static_cast<size_t>(si)];
        const int p = si % 2;
        if (rh == 1) {
          const dim4 shape{1, g.c, s.hl, g.iw};
          const dim4 ist{g.c * g.ih * g.iw, g.ih * g.iw, g.iw, 1};
          tpu_gdma_cpy_S2L(X[p], g.in_item(s.b) + static_cast<uint64_t>(s.h0) * g.iw * g.es, &shape,
                           nullptr, &ist, g.dt);
        } else {
          // Two gathers bring in the lower rows and, unless there is only one input row, the upper
          // ones, each through this slice's part of its table.
          gather_rows_S2L(X[p], g.in_item(s.b), kL2 + static_cast<uint64_t>(4) * s.h0, g.c, s.hl,
                          g.ih, g.iw, -1, g.dt);
          if (g.ih != 1)
            gather_rows_S2L(T[p], g.in_item(s.b), upper_table + static_cast<uint64_t>(4) * s.h0,
                            g.c, s.hl, g.ih, g.iw, -1, g.dt);
        }
      });
}

// ---- bilinear, align-corners ----

// Fraction of phase j along an axis of g groups of q lines: (s j mod q) / q.
float ac_weight(int j, int s, int q) {
  // With s 3 and q 7, phase 3 has weight (9 mod 7) / 7 = 2/7, matching output 3 at source position
  // 9/7. Taking the remainder in integers makes the fraction exact before its single division.
  return static_cast<float>((static_cast<int64_t>(s) * j) % q) / static_cast<float>(q);
}

// The W part of the align-corners paths on `rows` rows held in A: gathers
// lower (B) and upper (D) columns, blends into B.
void ac_w_stage(const Geometry& g, uint32_t A, uint32_t B, uint32_t D, uint32_t windex, int rows) {
  const int iw = g.iw, ow = g.ow;
  const dim4 shape{1, g.c, rows, ow};
  const dim4 st = aligned(shape, g.dt);
  const dim4 ashape{1, g.c, rows, iw};
  const dim4 ast = aligned(ashape, g.dt);
  // One input column: a source column stride of 0 repeats it across the output.
  if (iw == 1) {
    const dim4 src{ast.n, ast.c, ast.h, 0};
    tpu_bdc_cpy(B, A, &shape, &st, &src, g.dt);
    return;
  }
  const int len = rows * ow;
  const dim4 flat{1, g.c, 1, len};
  tpu_bdc_w_gather(B, A, windex, &flat, iw * rows, g.dt, DT_UINT16);
  if (len > 1) {
    const dim4 idx{1, len - 1, 1, 1};
    dim4 compact;
    tpu_compact_stride(&compact, 0, &idx);
    // The table is turned from lower to upper columns in place, so it is spent after this call.
    // Callers reload or regenerate it for every slice or item. The last entry stays as it is
    // because one more would point past the gathered block.
    tpu_bdc_int_add_C(windex, windex, s32(1), &idx, &compact, &compact, DT_UINT16, DT_UINT16,
                      DT_UINT16, 0, RM_HALF_AWAY_FROM_ZERO, false);
    // The last entry would leave the block: its difference is 0 anyway.
    tpu_bdc_w_gather(D, A, windex, &flat, iw * rows, g.dt, DT_UINT16);
    // Column ow - 1 of every row takes the last input column (its upper
    // index ran into the next row).
    const dim4 col{1, g.c, rows, 1};
    // The last output column's lower index is iw - 1, and adding 1 moved it to column 0 of the
    // next row. Putting the last input column back makes the difference 0 there.
    tpu_bdc_cpy(D + static_cast<uint32_t>((ow - 1) * g.es),
                A + static_cast<uint32_t>((iw - 1) * g.es), &col, &st, &ast, g.dt);
    tpu_bdc_fp_sub(D, D, B, &shape, nullptr, nullptr, nullptr, g.dt);
    // iw 4 and ow 8 give gg 1, q 7 and s 3, so columns 1 to 6 each have a weight of their own and
    // columns 0 and 7 are phase 0. Each pass scales the gg columns that share a phase.
    const int gg = gcd(iw - 1, ow - 1), q = (ow - 1) / gg, s = (iw - 1) / gg;
    for (int j = 1; j < q; ++j) {
      const float w = ac_weight(j, s, q);
      const dim4 ph{1, g.c, rows, gg}, pst{st.n, st.c, st.h, q};
      const uint32_t at = D + static_cast<uint32_t>(j * g.es);
      tpu_bdc_fp_mul_C(at, at, in_type(w, g.dt), &ph, &pst, &pst, g.dt);
    }
    // Phase 0 columns blend with weight 0.
    const dim4 ph0{1, g.c, rows, gg + 1}, p0st{st.n, st.c, st.h, q};
    tpu_bdc_set_C(D, s32(0), &ph0, &p0st, g.dt);
    tpu_bdc_fp_add(B, B, D, &shape, nullptr, nullptr, nullptr, g.dt);
  }
}

// The H blend of the align-corners paths: D (upper rows) - A (lower),
// times the phase weight of each row, added to A. Rows are local rows
// h_start + r of a slice of hl rows.
void ac_h_blend(const Geometry& g, uint32_t A, uint32_t D, int h_start, int hl) {
  const dim4 shape{1, g.c, hl, g.iw};
  const dim4 st = aligned(shape, g.dt);
  tpu_bdc_fp_sub(D, D, A, &shape, nullptr, nullptr, nullptr, g.dt);
  const int gg = gcd(g.ih - 1, g.oh - 1), q = (g.oh - 1) / gg, s = (g.ih - 1) / gg;
  // The phase follows from the row's place in the whole output, not in the slice: with q 7 and
  // h_start 5 the slice starts with phase 5, then 6, then 0. Rows q apart are scaled together, and
  // min(q, hl) stops at the slice's end.
  for (int r = 0; r < std::min(q, hl); ++r) {
    const int j = (h_start + r) % q;
    const int rows = (hl - r + q - 1) / q;
    const dim4 ph{1, g.c, rows, g.iw}, pst{st.n, st.c, st.h * q, st.w};
    const uint32_t at = D + static_cast<uint32_t>(r * st.h * g.es);
    if (j == 0)
      tpu_bdc_set_C(at, s32(0), &ph, &pst, g.dt);
    else
      tpu_bdc_fp_mul_C(at, at, in_type(ac_weight(j, s, q), g.dt), &ph, &pst, &pst, g.dt);
  }
  tpu_bdc_fp_add(A, A, D, &shape, nullptr, nullptr, nullptr, g.dt);
}

void enlarge_bilinear_integer_size_no_pad_ac__n_h_split(const Geometry& g, uint64_t in_item,
                                                        uint64_t out_rows, int h_start, int hl) {
  // A holds the lower rows, D the upper ones, C the index table and B the widened result, each
  // given two banks. The caller sizes hl so that a slice of output width fits two banks.
  const uint32_t A = 4 * bank(), B = 6 * bank(), C = 8 * bank(), D = 10 * bank();
  const int rh = g.rh(), rw = g.rw();
  const dim4 ashape{1, g.c, hl, g.iw};
  const dim4 ist{g.c * g.ih * g.iw, g.ih * g.iw, g.iw, 1};
  if (rh == 1) {
    tpu_gdma_cpy_S2L(A, in_item + static_cast<uint64_t>(h_start) * g.iw * g.es, &ashape, nullptr,
                     &ist, g.dt);
  } else if (g.ih == 1) {
    // A source row stride of 0 repeats the single input row over the slice.
    const dim4 rep{ist.n, ist.c, 0, 1};
    tpu_gdma_cpy_S2L(A, in_item, &ashape, nullptr, &rep, g.dt);
  } else {
    // The slice's part of the H table in every channel.
    const dim4 tshape{1, g.c, hl, 1};
    const int n0 = std::min(g.c, npus());
    const dim4 first{1, n0, hl, 1};
    tpu_gdma_channel_bcast_S2L(C, kL2 + static_cast<uint64_t>(4) * h_start, &first, nullptr,
                               nullptr, DT_UINT32);
    // The DMA broadcast has already filled one channel in each NPU, so only the later slots remain
    // to be copied.
    if (g.c > npus()) spread_to_channels(C, g.c, hl, DT_UINT32, false);
    const dim4 param{1, g.ih * g.iw, g.iw, 1};
    tpu_gdma_h_gather_S2L(A, in_item, C, true, s32(-1), &ashape, g.ih, nullptr, &param, nullptr,
                          g.dt);
    // Only the very last output row has the last input row as its lower neighbour. The slice that
    // contains it leaves that index alone, since one more would be outside the input; all other
    // rows step to their upper neighbour. If such a slice is a single row, nothing is added and
    // both gathers fetch the same row.
    const bool ends = h_start + hl == g.oh;
    const int add = ends ? hl - 1 : hl;
    if (add > 0) {
      const dim4 part{1, g.c, add, 1};
      const dim4 tst = aligned(tshape, DT_UINT32);
      tpu_bdc_int_add_C(C, C, s32(1), &part, &tst, &tst, DT_INT32, DT_INT32, DT_INT32, 0,
                        RM_HALF_AWAY_FROM_ZERO, false);
    }
    tpu_gdma_h_gather_S2L(D, in_item, C, true, s32(add > 0 ? 1 : -1), &ashape, g.ih, nullptr,
                          &param, nullptr, g.dt);
    ac_h_blend(g, A, D, h_start, hl);
  }
  const dim4 oshape{1, g.c, hl, g.ow};
  const dim4 ost{g.c * g.oh * g.ow, g.oh * g.ow, g.ow, 1};
  if (rw == 1) {
    tpu_gdma_cpy_L2S(out_rows, A, &oshape, &ost, nullptr, g.dt);
    return;
  }
  // C is free again once the rows are gathered. The W table has to be loaded anew for every slice
  // because ac_w_stage changes it, and a short last slice loads only the hl * ow entries it uses.
  if (g.iw != 1) {
    const dim4 shape{1, hl * g.ow, 1, 1};
    dim4 compact;
    tpu_compact_stride(&compact, 0, &shape);
    tpu_gdma_cpy_S2L(C, kL2 + static_cast<uint64_t>(4) * g.oh, &shape, &compact, nullptr,
                     DT_UINT16);
  }
  ac_w_stage(g, A, B, D, C, hl);
  tpu_gdma_cpy_L2S(out_rows, B, &oshape, &ost, nullptr, g.dt);
}

void enlarge_bilinear_integer_size_no_pad_ac(const Geometry& g) {
  // Bytes one output item takes in each NPU. If that fits two banks, items are handled whole with
  // tables generated in local memory; otherwise output rows are cut and the tables are kept in the
  // L2 SRAM.
  const int64_t need = align_up(static_cast<int64_t>(g.oh) * g.ow, g.eu) * g.cpn * g.es;
  const int rh = g.rh(), rw = g.rw();
  if (need <= 2 * bank()) {
    const uint32_t A = 0, B = 4 * bank(), C = 8 * bank(), D = 12 * bank();
    const dim4 ashape{1, g.c, g.oh, g.iw};
    const dim4 param{1, g.ih * g.iw, g.iw, 1};
    for (int b = 0; b < g.n; ++b) {
      if (rh == 1) {
        tpu_gdma_cpy_S2L(A, g.in_item(b), &ashape, nullptr, nullptr, g.dt);
      } else if (g.ih == 1) {
        const dim4 rep{g.c * g.iw, g.iw, 0, 1};
        tpu_gdma_cpy_S2L(A, g.in_item(b), &ashape, nullptr, &rep, g.dt);
      } else {
        const dim4 tshape{1, g.c, g.oh, 1};
        const dim4 tst = aligned(tshape, DT_UINT32);
        // Generated again for each item: the index is incremented in place below, and C then holds
        // the W table.
        gen_AC_h_gather_index(C, g.ih, g.oh);
        spread_to_channels(C, g.c, g.oh, DT_UINT32);
        tpu_gdma_h_gather_S2L(A, g.in_item(b), C, true, s32(0), &ashape, g.ih, nullptr, &param,
                              nullptr, g.dt);
        // All rows but the last move to their upper neighbour; the last already points at the last
        // input row.
        const dim4 part{1, g.c, g.oh - 1, 1};
        tpu_bdc_int_add_C(C, C, s32(1), &part, &tst, &tst, DT_INT32, DT_INT32, DT_INT32, 0,
                          RM_HALF_AWAY_FROM_ZERO, false);
        tpu_gdma_h_gather_S2L(D, g.in_item(b), C, true, s32(1), &ashape, g.ih, nullptr, &param,
                              nullptr, g.dt);
        ac_h_blend(g, A, D, 0, g.oh);
      }
      const dim4 oshape{1, g.c, g.oh, g.ow};
      if (rw == 1) {
        tpu_gdma_cpy_L2S(g.out_item(b), A, &oshape, nullptr, nullptr, g.dt);
        continue;
      }
      if (g.iw != 1) {
        gen_AC_w_gather_index(C, g.iw, g.ow, g.oh);
        // Source and destination are the same buffer, which the detour through the L2 SRAM makes
        // possible.
        to_w_gather_layout(C, C, g.oh * g.ow);
      }
      ac_w_stage(g, A, B, D, C, g.oh);
      tpu_gdma_cpy_L2S(g.out_item(b), B, &oshape, nullptr, nullptr, g.dt);
    }
    return;
  }
  // Output rows that fit two banks in each NPU. If two banks were 32768 bytes, one FP32 channel
  // per NPU and ow 1000 would allow 32768 / 4000 = 8 rows.
  int64_t hslice = align_down(2 * bank() / g.cpn, g.eu) / (static_cast<int64_t>(g.es) * g.ow);
  if (!interp_limits::bilinear_enlarge_fits(g.c, g.oh, g.ow, g.es))
    fail("enlarge_bilinear_integer_size_no_pad_ac", 1211, "false",
         "tensor can not be split, please try to split c-dim or implement a cpu layer");
  const Cut hc = balanced(g.oh, hslice);
  hslice = hc.size;
  if (g.oh != g.ih && g.ih != 1) {
    check(g.oh <= npu_size() / 4, "enlarge_bilinear_integer_size_no_pad_ac", 1227,
          "output_h <= npu_size / tpu_data_type_size(DT_UINT32)", kNoIndexMem);
    // The tables are made at local address 0, before any slice runs; the slices themselves use
    // local memory from the fourth bank on.
    gen_AC_h_gather_index(0, g.ih, g.oh);
    const dim4 col{1, 1, g.oh, 1};
    tpu_gdma_cpy_L2S(kL2, 0, &col, nullptr, nullptr, DT_UINT32);
  }
  if (g.ow != g.iw && g.iw != 1) {
    check(g.ow * hslice <= npu_size() / 2, "enlarge_bilinear_integer_size_no_pad_ac", 1253,
          "output_w * hslice <= npu_size / tpu_data_type_size(DT_UINT16)", kNoIndexMem);
    gen_AC_w_gather_index(0, g.iw, g.ow, static_cast<int>(hslice));
    const dim4 row{1, 1, 1, static_cast<int>(hslice) * g.ow};
    // The W table sits right behind the space of the H table, at 4 * oh, even when no H table was
    // needed. The slice function reads it from that same offset.
    tpu_gdma_cpy_L2S(kL2 + static_cast<uint64_t>(4) * g.oh, 0, &row, nullptr, nullptr, DT_UINT16);
  }
  for (int b = 0; b < g.n; ++b)
    for (int k = 0, h0 = 0; k < hc.secs; ++k) {
      const int hl = std::min(static_cast<int>(hslice), g.oh - h0);
      enlarge_bilinear_integer_size_no_pad_ac__n_h_split(
          g, g.in_item(b), g.out_item(b) + static_cast<uint64_t>(h0) * g.ow * g.es, h0, hl);
      h0 += hl;
    }
}

// ---- nearest, integer factors ----

void enlarge_nearest_integer_size_no_pad_nac(const Geometry& g) {
  const int rh = g.rh(), rw = g.rw();
  // cap is the elements of a four-bank buffer, need those of one output item per NPU, and num
  // those available to each channel. The buffers are sized by the output, which is never smaller
  // than the input in an integer enlargement.
  const int64_t cap = 4 * bank() / g.es;
  const int64_t need = align_up(static_cast<int64_t>(g.oh) * g.ow, g.eu) * g.cpn;
  const int64_t num = align_down(cap / g.cpn, g.eu);
  // Slice counts per level: items, input rows, input columns, row and
  // column replication.
  int64_t ns = 1, hs = g.ih, ws = g.iw, hr = rh, wr = rw;
  // The first level that fits wins: several whole items, then several input rows, then part of one
  // input row, then one input pixel with part of its row replication, and last one output row with
  // part of the column replication. With num 1000, ow 100 and rh 2, a slice takes 1000 / 200 = 5
  // input rows and yields 10 output rows.
  if (need > 0 && cap / need >= 1) {
    ns = std::min<int64_t>(cap / need, g.n);
  } else if (num / (static_cast<int64_t>(g.ow) * rh) >= 1) {
    hs = std::min<int64_t>(num / (static_cast<int64_t>(g.ow) * rh), g.ih);
  } else if (num / (static_cast<int64_t>(rh) * rw) >= 1) {
    hs = 1;
    ws = std::min<int64_t>(num / (static_cast<int64_t>(rh) * rw), g.iw);
  } else if (num / rw >= 1) {
    hs = ws = 1;
    hr = std::min<int64_t>(num / rw, rh);
  } else if (num >= 1) {
    hs = ws = 1;
    hr = 1;
    wr = std::min<int64_t>(num, rw);
  } else {
    fail("enlarge_nearest_integer_size_no_pad_nac", 3396, "false",
         "tensor can not be split, so try to split c-dim                                         "
         "    or implement a cpu layer");
  }
  const Cut nc = balanced(g.n, ns), hc = balanced(g.ih, hs), wc = balanced(g.iw, ws),
            hrc = balanced(rh, hr), wrc = balanced(rw, wr);
  struct Slice {
    int b0, nb, h0, hl, w0, wl, hr0, hrl, wr0, wrl;
  };
  std::vector<Slice> slices;
  // Turns a cut into (start, length) pairs, the last one shortened to the total.
  auto pieces = [](const Cut& cut, int total) {
    std::vector<std::pair<int, int>> v;
    for (int k = 0, s = 0; k < cut.secs; ++k) {
      const int l = std::min(cut.size, total - s);
      v.push_back({s, l});
      s += l;
    }
    return v;
  };
  // One slice per combination of the five cuts. Levels that were not cut contribute a single
  // piece, and when a replication factor is cut the same input pixel is loaded again for each of
  // its pieces.
  for (auto nb : pieces(nc, g.n))
    for (auto h : pieces(hc, g.ih))
      for (auto w : pieces(wc, g.iw))
        for (auto a : pieces(hrc, rh))
          for (auto e : pieces(wrc, rw))
            slices.push_back({nb.first, nb.second, h.first, h.second, w.first, w.second, a.first,
                              a.second, e.first, e.second});
  const uint32_t in_buf[2] = {0, 4 * bank()}, out_buf[2] = {8 * bank(), 12 * bank()};
  const dim4 ist{g.c * g.ih * g.iw, g.ih * g.iw, g.iw, 1};
  const dim4 ost{g.c * g.oh * g.ow, g.oh * g.ow, g.ow, 1};
  const int S = static_cast<int>(slices.size());
  row_slice_pipeline(
      S,
      [&](int64_t si) {
        const Slice& s = slices[static_cast<size_t>(si)];
        const dim4 shape{s.nb, g.c, s.hl * s.hrl, s.wl * s.wrl};
        // Output row h0 * rh + hr0 and column w0 * rw + wr0: input row 2 with rh 3 and replication
        // offset 1 starts at output row 7.
        const uint64_t at =
            g.out_item(s.b0) +
            (static_cast<uint64_t>(s.h0 * rh + s.hr0) * g.ow + s.w0 * rw + s.wr0) * g.es;
        tpu_gdma_cpy_L2S(at, out_buf[si % 2], &shape, &ost, nullptr, g.dt);
      },
      [&](int64_t si) {
        const Slice& s = slices[static_cast<size_t>(si)];
        // The local routine sees only the slice's part of the factors: hl rows become hl * hrl,
        // and likewise for columns.
        nodechip_interp_local__enlarge_nearest_integer_size_no_pad_nac(
            in_buf[si % 2], out_buf[si % 2], s.nb, g.c, s.hl, s.wl, s.hl * s.hrl, s.wl * s.wrl,
            g.dt);
      },
      [&](int64_t si) {
        const Slice& s = slices[static_cast<size_t>(si)];
        const dim4 shape{s.nb, g.c, s.hl, s.wl};
        const uint64_t at = g.in_item(s.b0) + (static_cast<uint64_t>(s.h0) * g.iw + s.w0) * g.es;
        tpu_gdma_cpy_S2L(in_buf[si % 2], at, &shape, nullptr, &ist, g.dt);
      });
}

// Half-pixel nearest (ONNX), whole items or items cut along output rows.
void enlarge_nearest_integer_size_no_pad_type2(const Geometry& g, int hslice, bool whole) {
  // Each of the four data buffers gets two and a half banks, the same limit the dispatcher uses to
  // decide on cutting. The W table comes after them, at the tenth bank.
  const uint32_t in_buf[2] = {0, static_cast<uint32_t>(bank() * 5 / 2)};
  const uint32_t out_buf[2] = {5 * bank(), static_cast<uint32_t>(bank() * 15 / 2)};
  const uint32_t windex = 10 * bank();
  const char* fn = whole ? "enlarge_nearest_integer_size_no_pad_type2__n_split_loop"
                         : "enlarge_nearest_integer_size_no_pad_type2__n_h_split_loop";
  const int rh = g.rh(), rw = g.rw();
  // A whole item is simply a slice of oh rows, so both variants share the code below and differ
  // only in the slice height and the texts of their checks.
  if (whole) {
    hslice = g.oh;
  } else {
    hslice = balanced(g.oh, hslice).size;
  }
  if (g.ih != g.oh) {
    check(get_capacity_per_chn(g.c, g.oh) <= npu_size() / 4, fn, whole ? 3693 : 3928,
          "get_capacity_per_chn(input_c, index_str.c, output_h) <= npu_size / "
          "tpu_data_type_size(DT_UINT32)",
          kNoIndexMem);
    // The rows and columns are taken straight from the lower-neighbour tables of the bilinear
    // path, with no blend afterwards. Local address 0 can be scratch because the first slice is
    // loaded later.
    gen_NAC_h_gather_index(0, g.ih, g.oh, DT_UINT32, static_cast<uint32_t>(align_up(4 * g.oh, 64)));
    const dim4 col{1, 1, g.oh, 1};
    tpu_gdma_cpy_L2S(kL2, 0, &col, nullptr, nullptr, DT_UINT32);
  }
  if (g.iw != g.ow) {
    check(static_cast<int64_t>(g.ow) * hslice <= npu_size() / 2, fn, whole ? 3740 : 4002,
          whole ? "output_w * output_h <= npu_size / tpu_data_type_size(DT_UINT16)"
                : "output_w * hslice <= npu_size / tpu_data_type_size(DT_UINT16)",
          kNoIndexMem);
    nac_w_table(g, windex, hslice, 0);
  }
  struct Slice {
    int b, h0, hl;
  };
  std::vector<Slice> slices;
  for (int b = 0; b < g.n; ++b)
    for (int h0 = 0; h0 < g.oh; h0 += hslice)
      slices.push_back({b, h0, std::min(hslice, g.oh - h0)});
  const dim4 ist{g.c * g.ih * g.iw, g.ih * g.iw, g.iw, 1};
  const dim4 ost{g.c * g.oh * g.ow, g.oh * g.ow, g.ow, 1};
  row_slice_pipeline(
      static_cast<int64_t>(slices.size()),
      [&](int64_t si) {
        const Slice& s = slices[static_cast<size_t>(si)];
        const dim4 shape{1, g.c, s.hl, g.ow};
        tpu_gdma_cpy_L2S(g.out_item(s.b) + static_cast<uint64_t>(s.h0) * g.ow * g.es,
                         rw == 1 ? in_buf[si % 2] : out_buf[si % 2], &shape, &ost, nullptr, g.dt);
      },
      [&](int64_t si) {
        // Without a W factor the gathered or copied rows are already the result, and the store
        // takes them from the input buffer.
        if (rw == 1) return;
        const Slice& s = slices[static_cast<size_t>(si)];
        const dim4 flat{1, g.c, 1, s.hl * g.ow};
        tpu_bdc_w_gather(out_buf[si % 2], in_buf[si % 2], windex, &flat, g.iw * s.hl, g.dt,
                         DT_UINT16);
      },
      [&](int64_t si) {
        const Slice& s = slices[static_cast<size_t>(si)];
        if (rh == 1) {
          const dim4 shape{1, g.c, s.hl, g.iw};
          tpu_gdma_cpy_S2L(in_buf[si % 2],
                           g.in_item(s.b) + static_cast<uint64_t>(s.h0) * g.iw * g.es, &shape,
                           nullptr, &ist, g.dt);
        } else {
          gather_rows_S2L(in_buf[si % 2], g.in_item(s.b), kL2 + static_cast<uint64_t>(4) * s.h0,
                          g.c, s.hl, g.ih, g.iw, -1, g.dt);
        }
      });
}

// ---- general paths ----

enum class Map { kAlignScale, kHalfPixel, kNearest };

// Source coordinate scale along one axis, computed on the host.
float axis_scale(int in, int out, bool align_scale) {
  if (align_scale) return out < 2 ? 0.0f : static_cast<float>(in - 1) / static_cast<float>(out - 1);
  return static_cast<float>(in) / static_cast<float>(out);
}

// Code 4 is the one case where align_corners matters here. Any code not listed stops the kernel,
// as fail does not return.
Map backward_map_of(int platform_sp, bool align_corners) {
  if (platform_sp == 0) return Map::kAlignScale;
  if (platform_sp == 4) return align_corners ? Map::kAlignScale : Map::kHalfPixel;
  if (platform_sp == 5) return Map::kNearest;
  fail("backward_map", 4449, "0", kNone);
}

// Output indices (FP32, in place at `at`, shape/strides given) mapped to
// clamped source coordinates.
void backward_map(uint32_t at, const dim4& shape, const dim4* st, Map map, float s, int in) {
  // The half-pixel shift is added before the scaling and removed after it, so the order of these
  // calls matters. The clamp to [0, in - 1] comes last, which makes the truncated coordinate a
  // valid line.
  if (map == Map::kHalfPixel) tpu_bdc_fp_add_C(at, at, f32(0.5f), &shape, st, st, DT_FP32);
  tpu_bdc_fp_mul_C(at, at, f32(s), &shape, st, st, DT_FP32);
  if (map == Map::kHalfPixel) tpu_bdc_fp_sub_C(at, at, f32(0.5f), &shape, st, st, DT_FP32);
  tpu_bdc_max_C(at, at, f32(0.0f), &shape, st, st, DT_FP32);
  tpu_bdc_min_C(at, at, f32(static_cast<float>(in - 1)), &shape, st, st, DT_FP32);
}

// Sequence of indices from `start` as FP32: `count` values along W in all
// NPUs (columns) or one per channel (rows).
void column_coords(uint32_t at, int start, int count) {
  // The sequence is made as INT32 and converted in place, which works because both types take 4
  // bytes. Extents of at most 32767 are exact in FP32.
  tpu_bdc_arithmetic_sequence_bcast(at, npus(), start, 1, count);
  const dim4 shape{1, npus(), 1, count};
  tpu_bdc_cast(at, at, &shape, nullptr, nullptr, DT_FP32, DT_INT32, RM_HALF_AWAY_FROM_ZERO);
}
void row_coords(uint32_t at, int start, int count) {
  // Row k goes to channel k, hence to NPU k modulo the NPU count. This layout lets a later add
  // combine one row number per channel with a whole line of column numbers.
  tpu_bdc_arithmetic_sequence_distribute_v2(at, start, 1, count);
  const dim4 shape{1, count, 1, 1};
  tpu_bdc_cast(at, at, &shape, nullptr, nullptr, DT_FP32, DT_INT32, RM_HALF_AWAY_FROM_ZERO);
}

// Bilinear source positions of the output indices in F (FP32): leaves the
// lower source index in I (FP32, clamped to [0, in - 1]) and the upper
// one's weight in F. The position is taken as PyTorch takes it, the FP32
// scale times the index exactly, with only the fraction rounded once to
// FP32: an FP32 product would lose the fraction's low bits at positions in
// the thousands. The integer parts and fractions of the exact partial
// products are summed apart (R, T and U are scratch of F's size).
void bilinear_source(uint32_t F, uint32_t I, uint32_t R, uint32_t T, uint32_t U, const dim4& shape,
                     Map map, float s, int in) {
  const bool half = map == Map::kHalfPixel;
  if (half) tpu_bdc_fp_add_C(F, F, f32(0.5f), &shape, nullptr, nullptr, DT_FP32);
  const std::array<float, 3> parts = interp_limits::scale_parts(s);
  for (size_t k = 0; k < parts.size(); ++k) {
    tpu_bdc_fp_mul_C(T, F, f32(parts[k]), &shape, nullptr, nullptr, DT_FP32);
    tpu_bdc_fp_floor(U, T, &shape, nullptr, nullptr, DT_FP32);
    tpu_bdc_fp_sub(T, T, U, &shape, nullptr, nullptr, nullptr, DT_FP32);
    if (k == 0) {
      tpu_bdc_cpy(I, U, &shape, nullptr, nullptr, DT_FP32);
      tpu_bdc_cpy(R, T, &shape, nullptr, nullptr, DT_FP32);
    } else {
      tpu_bdc_fp_add(I, I, U, &shape, nullptr, nullptr, nullptr, DT_FP32);
      tpu_bdc_fp_add(R, R, T, &shape, nullptr, nullptr, nullptr, DT_FP32);
    }
  }
  // The half pixel is taken from the small fraction sum instead of from the full position, where
  // it could cost precision.
  if (half) tpu_bdc_fp_sub_C(R, R, f32(0.5f), &shape, nullptr, nullptr, DT_FP32);
  tpu_bdc_fp_floor(U, R, &shape, nullptr, nullptr, DT_FP32);
  tpu_bdc_fp_sub(F, R, U, &shape, nullptr, nullptr, nullptr, DT_FP32);
  tpu_bdc_fp_add(I, I, U, &shape, nullptr, nullptr, nullptr, DT_FP32);
  // With s 0.5 and output 0 the fraction sum is 0.25 - 0.5 = -0.25, giving index -1 and weight
  // 0.75. U becomes -1 + 1 = 0, the minimum turns the weight into 0 and the index is raised to 0.
  // For any index from 0 up, U is at least 1 and leaves the weight alone.
  if (half) {
    // A position below 0 (index -1, weight at least a half) is position 0.
    tpu_bdc_fp_add_C(U, I, f32(1.0f), &shape, nullptr, nullptr, DT_FP32);
    tpu_bdc_max_C(U, U, f32(0.0f), &shape, nullptr, nullptr, DT_FP32);
    tpu_bdc_min(F, F, U, &shape, nullptr, nullptr, nullptr, DT_FP32);
    tpu_bdc_max_C(I, I, f32(0.0f), &shape, nullptr, nullptr, DT_FP32);
  }
  // Past the last input line both corners are that line: the weight is moot.
  tpu_bdc_min_C(I, I, f32(static_cast<float>(in - 1)), &shape, nullptr, nullptr, DT_FP32);
}

// A rectangle of the output: hs rows from h0 and ws columns from w0.
struct Block {
  int h0, hs, w0, ws;
};

std::vector<Block> block_plan(int oh, int ow, int wcap, int64_t hcap) {
  std::vector<Block> blocks;
  // Rows no wider than wcap stay whole and are grouped up to hcap; wider ones are cut and handled
  // one row at a time. With wcap 8192, ow 20000 gives pieces of 6667, 6667 and 6666. Either way a
  // block's pixels are consecutive in the output plane, which the sampling functions rely on.
  const Cut wc = ow > wcap ? balanced(ow, wcap) : Cut{1, ow};
  const Cut hc = ow > wcap ? Cut{oh, 1} : balanced(oh, hcap);
  for (int i = 0, h0 = 0; i < hc.secs; ++i) {
    const int hs = std::min(hc.size, oh - h0);
    for (int j = 0, w0 = 0; j < wc.secs; ++j) {
      const int ws = std::min(wc.size, ow - w0);
      blocks.push_back({h0, hs, w0, ws});
      w0 += ws;
    }
    h0 += hs;
  }
  return blocks;
}

// Rows of a block taken in groups that fit 64 KiB per NPU as INT32 rows of
// ws elements.
int row_group(int hs, int ws, int64_t bytes) {
  // For ws 1000 a row takes 1008 * 4 = 4032 bytes, 65536 bytes hold 16 of them, and 64 NPUs take
  // 1024 rows at once. Unless it covers the whole block, a group is a multiple of the NPU count,
  // so every group starts in NPU 0.
  const int64_t slot = align_up(ws, 16) * 4;
  return static_cast<int>(std::min<int64_t>(hs, npus() * std::max<int64_t>(1, bytes / slot)));
}

void sample_from_index_bilinear(const Geometry& g, const Block& k) {
  check(static_cast<uint64_t>(g.n) * g.c <= 2147483647ull, "sample_from_index_bilinear", 5213,
        "(u64)input_n * input_c <= (2147483647)");
  // Items and channels are treated as one run of planes, so a slice may span two items.
  const int64_t planes = static_cast<int64_t>(g.n) * g.c;
  const int64_t pixels = static_cast<int64_t>(k.hs) * k.ws;
  // Pixels per slice. Each needs four gathered corners, so both the 65535 rows of a gather and the
  // four banks of a corner buffer are divided by 4. The weight buffers hold two values per pixel
  // and thus need only two banks.
  const int P =
      static_cast<int>(std::min<int64_t>(pixels, std::min<int64_t>(65535, 4 * bank() / g.es) / 4));
  const uint32_t gbuf[2] = {0, 4 * bank()}, wbuf[2] = {8 * bank(), 10 * bank()};
  const int gcs = static_cast<int>(align_up(4 * P, g.eu)),
            wcs = static_cast<int>(align_up(2 * P, g.eu));
  // The tables in the L2 SRAM follow one another: 16 bytes of corner indices per pixel, then the
  // column weights, then the row weights. handle_bilinear_general_case writes them at these same
  // offsets.
  const uint64_t wx = kL2 + static_cast<uint64_t>(16) * pixels;
  const uint64_t wy = wx + static_cast<uint64_t>(g.es) * pixels;
  struct Slice {
    int64_t p0;
    int cs;
    int64_t q0;
    int pn;
  };
  std::vector<Slice> slices;
  for (int64_t p0 = 0; p0 < planes; p0 += npus())
    for (int64_t q0 = 0; q0 < pixels; q0 += P)
      slices.push_back({p0, static_cast<int>(std::min<int64_t>(npus(), planes - p0)), q0,
                        static_cast<int>(std::min<int64_t>(P, pixels - q0))});
  const uint64_t plane_in = static_cast<uint64_t>(g.ih) * g.iw;
  const uint64_t plane_out = static_cast<uint64_t>(g.oh) * g.ow;
  const uint64_t block_offset = static_cast<uint64_t>(k.h0) * g.ow + k.w0;
  const int S = static_cast<int>(slices.size());
  const uint32_t es = static_cast<uint32_t>(g.es);
  row_slice_pipeline(
      S,
      [&](int64_t si) {
        const Slice& s = slices[static_cast<size_t>(si)];
        const dim4 shape{1, s.cs, 1, s.pn};
        const dim4 dst{static_cast<int>(plane_out), static_cast<int>(plane_out), s.pn, 1};
        // Only the first of a pixel's four values is stored; the blend leaves the result there.
        const dim4 src{gcs, gcs, 4 * s.pn, 4};
        tpu_gdma_cpy_L2S(g.out + (s.p0 * plane_out + block_offset + s.q0) * es, gbuf[si % 2],
                         &shape, &dst, &src, g.dt);
      },
      [&](int64_t si) {
        const Slice& s = slices[static_cast<size_t>(si)];
        // Corners lie interleaved in the order top left, top right, bottom left, bottom right, and
        // the weights alternate column, row. With corners 10, 20, 30, 40, column weight 0.25 and
        // row weight 0.5, the top becomes 12.5, the bottom 32.5 and the result 22.5. All steps
        // work in place, so TR and BR end up as scaled differences.
        const uint32_t G = gbuf[si % 2], W = wbuf[si % 2];
        const dim4 shape{1, s.cs, 1, s.pn};
        const dim4 g4{gcs, gcs, 4 * s.pn, 4}, w2{wcs, wcs, 2 * s.pn, 2};
        const uint32_t TL = G, TR = G + es, BL = G + 2 * es, BR = G + 3 * es;
        tpu_bdc_fp_sub(TR, TR, TL, &shape, &g4, &g4, &g4, g.dt);
        tpu_bdc_fp_mul(TR, TR, W, &shape, &g4, &g4, &w2, g.dt);
        tpu_bdc_fp_add(TL, TL, TR, &shape, &g4, &g4, &g4, g.dt);
        tpu_bdc_fp_sub(BR, BR, BL, &shape, &g4, &g4, &g4, g.dt);
        tpu_bdc_fp_mul(BR, BR, W, &shape, &g4, &g4, &w2, g.dt);
        tpu_bdc_fp_add(BL, BL, BR, &shape, &g4, &g4, &g4, g.dt);
        tpu_bdc_fp_sub(BL, BL, TL, &shape, &g4, &g4, &g4, g.dt);
        tpu_bdc_fp_mul(BL, BL, W + es, &shape, &g4, &g4, &w2, g.dt);
        tpu_bdc_fp_add(TL, TL, BL, &shape, &g4, &g4, &g4, g.dt);
      },
      [&](int64_t si) {
        const Slice& s = slices[static_cast<size_t>(si)];
        // The input plane is seen as plane_in rows of one element, so a flat index picks a pixel
        // directly. The index stride of 0 lets all planes use the same table.
        const dim4 shape{1, s.cs, 4 * s.pn, 1};
        const dim4 out{gcs, gcs, 1, 1};
        const dim4 param{static_cast<int>(plane_in), static_cast<int>(plane_in), 1, 1};
        const dim4 index{0, 0, 1, 1};
        tpu_gdma_h_gather_S2L(gbuf[si % 2], g.in + s.p0 * plane_in * es, kL2 + 16 * s.q0, false,
                              s32(0), &shape, static_cast<int>(plane_in), &out, &param, &index,
                              g.dt);
        const dim4 wshape{1, s.cs, 1, s.pn};
        // A source channel stride of 0 sends the same weights to every plane, and the destination
        // step of 2 interleaves the two kinds.
        const dim4 wdst{wcs, wcs, 2 * s.pn, 2}, wsrc{0, 0, s.pn, 1};
        tpu_gdma_cpy_S2L(wbuf[si % 2], wx + s.q0 * es, &wshape, &wdst, &wsrc, g.dt);
        tpu_gdma_cpy_S2L(wbuf[si % 2] + es, wy + s.q0 * es, &wshape, &wdst, &wsrc, g.dt);
      });
}

void handle_bilinear_general_case(const Geometry& g, bool align_corners, int platform_sp) {
  const Map map = backward_map_of(platform_sp, align_corners);
  const bool ac = map == Map::kAlignScale;
  const float sy = axis_scale(g.ih, g.oh, ac), sx = axis_scale(g.iw, g.ow, ac);
  // 8192 columns of 4 bytes fill exactly the 0x8000 bytes between the local buffers below.
  const int wcap = 8192;
  int64_t hcap = 1;
  if (g.ow <= wcap) {
    // Each pixel takes 16 bytes of indices and two weights in the L2 SRAM, which is (es + 8) * 2.
    // FP32 with ow 1000 therefore allows 2076672 / 24000 = 86 rows in a block.
    hcap = std::min<int64_t>(32768, kL2Size / ((static_cast<int64_t>(g.es) + 8) * 2 * g.ow));
    check(hcap != 0, "handle_bilinear_general_case", 5477, "hslice != 0");
  }
  // Local layout of a block's preparation (per NPU).
  const uint32_t XF = 0x00000, XL = 0x08000, XH = 0x10000, YF = 0x18000, YL = 0x20000, YH = 0x28000,
                 GRP = 0x30000;
  for (const Block& k : block_plan(g.oh, g.ow, wcap, hcap)) {
    const int64_t pixels = static_cast<int64_t>(k.hs) * k.ws;
    // Column values are the same in every NPU, while row values have one channel per row; the
    // views further down spread each over the full block.
    const dim4 xs{1, npus(), 1, k.ws}, ys{1, k.hs, 1, 1};
    column_coords(XF, k.w0, k.ws);
    row_coords(YF, k.h0, k.hs);
    for (int axis = 0; axis < 2; ++axis) {
      const uint32_t F = axis ? YF : XF, LO = axis ? YL : XL, HI = axis ? YH : XH;
      const dim4& s = axis ? ys : xs;
      const int in = axis ? g.ih : g.iw;
      // The lower index comes back as FP32 in HI, with LO and the group area as scratch. The cast
      // then puts it into LO as INT32, after which HI is free to take the upper index.
      bilinear_source(F, HI, LO, GRP, GRP + 0x8000, s, map, axis ? sy : sx, in);
      tpu_bdc_cast(LO, HI, &s, nullptr, nullptr, DT_INT32, DT_FP32, RM_DOWN);
      tpu_bdc_int_add_C(HI, LO, s32(1), &s, nullptr, nullptr, DT_INT32, DT_INT32, DT_INT32, 0,
                        RM_HALF_AWAY_FROM_ZERO, false);
      // On the last input line the upper neighbour is the line itself.
      tpu_bdc_int_min_C(HI, HI, s32(in - 1), &s, nullptr, nullptr, DT_INT32, 0,
                        RM_HALF_AWAY_FROM_ZERO);
      // Row indices become element offsets, so adding a column index gives a flat index. With
      // extents up to 32767 the result stays below 2^31.
      if (axis) {
        tpu_bdc_int_mul_C(LO, LO, s32(g.iw), &s, nullptr, nullptr, DT_INT32, DT_INT32, DT_INT32, 0,
                          RM_HALF_AWAY_FROM_ZERO, false);
        tpu_bdc_int_mul_C(HI, HI, s32(g.iw), &s, nullptr, nullptr, DT_INT32, DT_INT32, DT_INT32, 0,
                          RM_HALF_AWAY_FROM_ZERO, false);
      }
    }
    // Weights, one per block pixel, in the element type.
    const dim4 yst = aligned(ys, DT_FP32);
    const int rg = row_group(k.hs, k.ws, 0x10000);
    // A channel stride of 0 reads the one line of column values for every row, and a column stride
    // of 0 repeats a row's value over all columns.
    const dim4 col_view{0, 0, 0, 1};
    const dim4 row_view{yst.c, yst.c, 0, 0};
    const uint64_t wx = kL2 + 16 * static_cast<uint64_t>(pixels);
    const uint64_t wy = wx + static_cast<uint64_t>(g.es) * pixels;
    for (int r0 = 0; r0 < k.hs; r0 += rg) {
      const int gr = std::min(rg, k.hs - r0);
      const dim4 shape{1, gr, 1, k.ws};
      const dim4 cst{k.ws * gr, k.ws, k.ws, 1};
      for (int which = 0; which < 2; ++which) {
        // Rows are spread over the NPUs, so the group's first row lies in slot r0 / npus() of NPU
        // 0.
        const uint32_t src = which ? YF + static_cast<uint32_t>((r0 / npus()) * yst.c * 4) : XF;
        const dim4* sst = which ? &row_view : &col_view;
        if (g.dt == DT_FP32)
          tpu_bdc_cpy(GRP, src, &shape, nullptr, sst, DT_FP32);
        else
          tpu_bdc_cast(GRP, src, &shape, nullptr, sst, g.dt, DT_FP32, RM_HALF_AWAY_FROM_ZERO);
        tpu_gdma_cpy_L2S((which ? wy : wx) + static_cast<uint64_t>(r0) * k.ws * g.es, GRP, &shape,
                         &cst, nullptr, g.dt);
      }
    }
    // Four flat indices per block pixel: (row-lo, col-lo), (row-lo, col-hi),
    // (row-hi, col-lo), (row-hi, col-hi).
    for (int corner = 0; corner < 4; ++corner) {
      // The corner order has to match the one sample_from_index_bilinear blends in: the lower row
      // first, and the lower column first within it.
      const uint32_t row = corner < 2 ? YL : YH, col = corner % 2 ? XH : XL;
      for (int r0 = 0; r0 < k.hs; r0 += rg) {
        const int gr = std::min(rg, k.hs - r0);
        const dim4 shape{1, gr, 1, k.ws};
        tpu_bdc_int_add(GRP, row + static_cast<uint32_t>((r0 / npus()) * yst.c * 4), col, &shape,
                        nullptr, &row_view, &col_view, DT_INT32, DT_INT32, DT_INT32, 0,
                        RM_HALF_AWAY_FROM_ZERO, false);
        // The step of 4 interleaves the corners: corner c of pixel i lands 16 * i + 4 * c bytes
        // into the table.
        const dim4 dst{4 * k.ws * gr, 4 * k.ws, 4 * k.ws, 4};
        tpu_gdma_cpy_L2S(kL2 + 16 * static_cast<uint64_t>(r0) * k.ws + 4 * corner, GRP, &shape,
                         &dst, nullptr, DT_INT32);
      }
    }
    // The tables describe only this block and the next one overwrites them, so the block is
    // sampled before going on.
    sample_from_index_bilinear(g, k);
  }
}

void sample_from_index_nearest(const Geometry& g, const Block& k) {
  check(static_cast<uint64_t>(g.n) * g.c <= 2147483647ull, "sample_from_index_nearest", 4609,
        "(u64)input_n * input_c <= (2147483647)");
  // The gather goes from global to global memory with no blend between, so planes and pixels are
  // cut only by its 65535 limit. Input planes are again addressed as rows of one element.
  const int64_t planes = static_cast<int64_t>(g.n) * g.c;
  const int64_t pixels = static_cast<int64_t>(k.hs) * k.ws;
  const int64_t plane_in = static_cast<int64_t>(g.ih) * g.iw;
  const int64_t plane_out = static_cast<int64_t>(g.oh) * g.ow;
  const int64_t block_offset = static_cast<int64_t>(k.h0) * g.ow + k.w0;
  for (int64_t p0 = 0; p0 < planes; p0 += 65535)
    for (int64_t q0 = 0; q0 < pixels; q0 += 65535) {
      const int cp = static_cast<int>(std::min<int64_t>(65535, planes - p0));
      const int qn = static_cast<int>(std::min<int64_t>(65535, pixels - q0));
      const dim4 shape{1, cp, qn, 1};
      const dim4 out{0, static_cast<int>(plane_out), 1, 1};
      const dim4 param{0, static_cast<int>(plane_in), 1, 1};
      const dim4 index{0, 0, 1, 1};
      tpu_gdma_h_gather_S2S(
          g.out + static_cast<uint64_t>(p0 * plane_out + block_offset + q0) * g.es,
          g.in + static_cast<uint64_t>(p0 * plane_in) * g.es, kL2 + static_cast<uint64_t>(4 * q0),
          false, s32(0), &shape, static_cast<int>(plane_in), &out, &param, &index, g.dt);
    }
}

void handle_nearest_general_case(const Geometry& g) {
  const float sy = axis_scale(g.ih, g.oh, false), sx = axis_scale(g.iw, g.ow, false);
  // 16384 columns of 4 bytes fill the 0x10000 bytes set aside for X. Each pixel needs one 4-byte
  // index in the L2 SRAM, so ow 1000 allows blocks of 519 rows.
  const int wcap = 16384;
  int64_t hcap = 1;
  if (g.ow <= wcap) {
    hcap = std::min<int64_t>(65536, kL2Size / (static_cast<int64_t>(g.ow) * 4));
    check(hcap != 0, "handle_nearest_general_case", 4705, "hslice != 0");
  }
  const uint32_t X = 0, Y = 0x10000, GRP = 0x20000;
  for (const Block& k : block_plan(g.oh, g.ow, wcap, hcap)) {
    const dim4 xs{1, npus(), 1, k.ws}, ys{1, k.hs, 1, 1};
    column_coords(X, k.w0, k.ws);
    backward_map(X, xs, nullptr, Map::kNearest, sx, g.iw);
    tpu_bdc_cast(X, X, &xs, nullptr, nullptr, DT_INT32, DT_FP32, RM_DOWN);
    row_coords(Y, k.h0, k.hs);
    backward_map(Y, ys, nullptr, Map::kNearest, sy, g.ih);
    tpu_bdc_cast(Y, Y, &ys, nullptr, nullptr, DT_INT32, DT_FP32, RM_DOWN);
    tpu_bdc_int_mul_C(Y, Y, s32(g.iw), &ys, nullptr, nullptr, DT_INT32, DT_INT32, DT_INT32, 0,
                      RM_HALF_AWAY_FROM_ZERO, false);
    const dim4 yst = aligned(ys, DT_INT32);
    const dim4 col_view{0, 0, 0, 1}, row_view{yst.c, yst.c, 0, 0};
    // The group has to start in NPU 0 for the slot computation below; at the widest block, 128 KiB
    // hold two rows in each NPU.
    const int rg = std::min(128, row_group(k.hs, k.ws, 0x20000));
    for (int r0 = 0; r0 < k.hs; r0 += rg) {
      const int gr = std::min(rg, k.hs - r0);
      const dim4 shape{1, gr, 1, k.ws};
      tpu_bdc_int_add(GRP, Y + static_cast<uint32_t>((r0 / npus()) * yst.c * 4), X, &shape, nullptr,
                      &row_view, &col_view, DT_INT32, DT_INT32, DT_INT32, 0, RM_HALF_AWAY_FROM_ZERO,
                      false);
      const dim4 dst{k.ws * gr, k.ws, k.ws, 1};
      tpu_gdma_cpy_L2S(kL2 + 4 * static_cast<uint64_t>(r0) * k.ws, GRP, &shape, &dst, nullptr,
                       DT_INT32);
    }
    sample_from_index_nearest(g, k);
  }
}

}  // namespace

extern "C" {

void tpu_bdc_arithmetic_sequence_distribute_v2(uint32_t local_addr, int start, int step, int num) {
  QY_API_ASSERT(num > 0);
  if (num <= 0) return;
  const dim4 full{1, num, 1, 1};
  dim4 st;
  tpu_aligned_stride(&st, 0, &full, DT_INT32);
  int num_remained = num;
  for (int g = 0; num_remained > 0; ++g) {
    // The first group comes from a static table of indices, and group g is that group plus g times
    // the NPU count. With 64 NPUs, channel 129 lies in slot 2 of NPU 1 and becomes 1 + 128. The
    // first group must therefore stay unscaled until all others are made.
    const int piece = std::min(num_remained, npus());
    const uint32_t at = local_addr + static_cast<uint32_t>(g * st.c * 4);
    if (g == 0) {
      tpu_bdc_npu_distribute_from_static(at, LUT_INDEX_OFFSET, piece, DT_INT32);
    } else {
      const dim4 shape{1, piece, 1, 1};
      tpu_bdc_int_add_C(at, local_addr, s32(npus() * g), &shape, &st, &st, DT_INT32, DT_INT32,
                        DT_INT32, 0, RM_HALF_AWAY_FROM_ZERO, false);
    }
    num_remained -= piece;
  }
  QY_API_ASSERT(num_remained == 0);
  // Scaling precedes the offset, so channel k ends up as start + step * k.
  if (step != 1)
    tpu_bdc_int_mul_C(local_addr, local_addr, s32(step), &full, &st, &st, DT_INT32, DT_INT32,
                      DT_INT32, 0, RM_HALF_AWAY_FROM_ZERO, false);
  if (start != 0)
    tpu_bdc_int_add_C(local_addr, local_addr, s32(start), &full, &st, &st, DT_INT32, DT_INT32,
                      DT_INT32, 0, RM_HALF_AWAY_FROM_ZERO, false);
}

void nodechip_interp_parallel(uint64_t input_addr, uint64_t output_addr, int32_t input_n,
                              int32_t input_c, int32_t input_h, int32_t input_w, int32_t output_h,
                              int32_t output_w, int32_t pad_bag, int32_t pad_end,
                              uint8_t align_corners, uint8_t half_pixel_centers,
                              int32_t platform_sp, data_type_t dtype) {
  const char* fn = "nodechip_interp_parallel";
  // The extent checks come before the test for empty tensors, so an oversized extent stops the
  // kernel even when nothing would be written. The index arithmetic of all paths builds on this
  // limit.
  check(interp_limits::extent_fits(input_h, input_w), fn, 5554,
        "input_h <= (32767) && input_w <= (32767)");
  check(interp_limits::extent_fits(output_h, output_w), fn, 5555,
        "output_h <= (32767) && output_w <= (32767)");
  check(pad_bag == 0 && pad_end == 0, fn, 5556, "pad_bag == 0 && pad_end == 0");
  if (input_n <= 0 || input_c <= 0 || input_h <= 0 || input_w <= 0 || output_h <= 0 ||
      output_w <= 0)
    return;
  // Equal extents are a plain copy for every platform code and type, ahead of any check tied to
  // one of them.
  if (input_h == output_h && input_w == output_w) {
    const dim4 shape{input_n, input_c, input_h, input_w};
    tpu_gdma_cpy_S2S(output_addr, input_addr, &shape, nullptr, nullptr, dtype);
    return;
  }
  Geometry g{input_addr,
             output_addr,
             input_n,
             input_c,
             input_h,
             input_w,
             output_h,
             output_w,
             dtype,
             tpu_data_type_size(dtype),
             tpu_eu_num(dtype),
             static_cast<int>(ceil_div(input_c, npus()))};
  // Also true when only one axis grows; the integer paths treat a factor of 1 as a copy along that
  // axis.
  const bool integer = output_h % input_h == 0 && output_w % input_w == 0;
  auto not_implemented = [&]() { fail(fn, 5781, "false", "not implement yet"); };
  switch (platform_sp) {
    case 4: {
      check(dtype == DT_FP32 || dtype == DT_FP16 || dtype == DT_BFP16, fn, 5583,
            "dtype == DT_FP32 || dtype == DT_FP16 || dtype == DT_BFP16");
      // Being a whole multiple is not enough for the bilinear shortcut: this test has to accept
      // the extents too, or the general path runs.
      const bool exact = interp_limits::bilinear_enlarge_taken(input_h, input_w, output_h, output_w,
                                                               align_corners != 0);
      if (!integer || !exact) {
        handle_bilinear_general_case(g, align_corners != 0, platform_sp);
      } else if (align_corners) {
        enlarge_bilinear_integer_size_no_pad_ac(g);
      } else {
        const uint32_t b = bank();
        const int64_t need = align_up(static_cast<int64_t>(g.oh) * g.ow, g.eu) * g.cpn * g.es;
        // Three work buffers of four banks, each used as two halves of two banks, and the W table
        // in the twelfth bank and up. That is why an item is handled whole only if it fits two
        // banks.
        const uint32_t addr[4] = {0, 4 * b, 8 * b, 12 * b};
        if (need <= 2 * b) {
          enlarge_bilinear_integer_size_no_pad_nac__n_split_loop(g, addr, 2 * b);
        } else {
          const int64_t hslice =
              align_down(2 * b / g.cpn, g.eu) / (static_cast<int64_t>(g.es) * g.ow);
          if (!interp_limits::bilinear_enlarge_fits(g.c, g.oh, g.ow, g.es))
            fail("enlarge_bilinear_integer_size_no_pad_nac", 3047, "false",
                 "tensor can not be split");
          enlarge_bilinear_integer_size_no_pad_nac__n_h_split_loop(g, static_cast<int>(hslice),
                                                                   addr, 2 * b);
        }
      }
      return;
    }
    case 0:
      // This code uses the aligned scale whatever align_corners says.
      handle_bilinear_general_case(g, true, platform_sp);
      return;
    case 3:
      if (align_corners == 0 && integer)
        enlarge_nearest_integer_size_no_pad_nac(g);
      else
        not_implemented();
      return;
    case 5:
      if (integer)
        enlarge_nearest_integer_size_no_pad_nac(g);
      else
        handle_nearest_general_case(g);
      return;
    case 7:
      if (half_pixel_centers == 0) {
        if (align_corners == 0 && integer)
          enlarge_nearest_integer_size_no_pad_nac(g);
        else
          not_implemented();
      } else if (integer) {
        // Equals the size of one data buffer in the function called below, so an item at or under
        // it can be processed whole.
        const uint32_t limit = bank() * 5 / 2;
        const int64_t need = align_up(static_cast<int64_t>(g.oh) * g.ow, g.eu) * g.cpn * g.es;
        if (need > limit) {
          const int64_t hslice =
              align_down(limit / g.cpn, g.eu) / (static_cast<int64_t>(g.es) * g.ow);
          if (hslice <= 0)
            fail("enlarge_nearest_integer_size_no_pad_type2", 4254, "false",
                 "tensor can not be split");
          enlarge_nearest_integer_size_no_pad_type2(g, static_cast<int>(hslice), false);
        } else {
          enlarge_nearest_integer_size_no_pad_type2(g, g.oh, true);
        }
      } else {
        not_implemented();
      }
      return;
    default:
      not_implemented();
  }
}

}  // extern "C"
