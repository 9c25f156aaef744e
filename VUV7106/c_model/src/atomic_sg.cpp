// Element-wise gather-scatter simulator (task 6, ops 0-16). Every op reads
// A, B and R into host copies, computes R there and writes it back under the
// lane mask, so positions the op does not write keep their content. An index
// out of range with the assertion switch off skips its element.
#include "atomic_sg.h"

#include <algorithm>
#include <cstring>

#include "backend_assert.h"
#include "bdc_cmd_fields.h"
#include "cmodel_common.h"
#include "cmodel_simulators.h"

// Moves elements between tensors by index, and also packs masked elements, lists nonzero positions
// and counts named ones. atomic_sg decodes the command into an SG_PARAM and switches on its op;
// the handler checks shapes and precisions, loads host tensors through sg_read_tensor, changes R
// and stores it with sg_write_tensor. R must be loaded before it is changed, since elements that
// no index reaches are written back too. Two handlers share gather_d1_core and scatter_d1_core,
// whose per-lane and shared-index forms differ in how A and B are addressed. Failed checks are
// reported here, or pass silently when asserts are off.
void sg_sim_check(const char* source, const char* func, int line, const char* cond, bool ok) {
  if (!ok && get_atomic_cmodel_assert_enable())
    backend_assert_fail("ASSERT", source, func, line, cond, nullptr);
}

// The bytes are copied into a zeroed word, so on a little-endian host narrower elements come back
// zero-extended: a one-byte 0xFF reads as 255, never -1. There is no range check on i.
uint32_t sg_host_tensor::get(int64_t i) const {
  uint32_t v = 0;
  std::memcpy(&v, bytes.data() + i * size, static_cast<size_t>(size));
  return v;
}

// Copies the low bytes of the word and drops the rest on a little-endian host, so 0x12345 stored
// in a two-byte tensor becomes 0x2345.
void sg_host_tensor::set(int64_t i, uint32_t bits) {
  std::memcpy(bytes.data() + i * size, &bits, static_cast<size_t>(size));
}

// Builds a dense host copy of a tensor in local memory. With channel_period set, no more than
// NPU_NUM channels are stored, for layouts in which later channels repeat the same rows.
sg_host_tensor sg_read_tensor(int node_idx, int n, int c, int h, int w, uint32_t addr, int layout,
                              const uint32_t* stride, int prec, bool channel_period) {
  sg_host_tensor t;
  t.n = n, t.c = c, t.h = h, t.w = w;
  t.size = sg_prec_size(prec);
  t.stored_c = channel_period ? std::min(c, NPU_NUM) : c;
  // The product is taken in 128 bits so that large command fields can't wrap round to a small size
  // and slip past the limit.
  const unsigned __int128 bytes = static_cast<unsigned __int128>(n) * t.stored_c * h * w * t.size;
  QY_CHECK_ALWAYS(bytes <= LOCAL_MEM_TOTAL_SIZE,
                  "a %d x %d x %d x %d tensor of %d-byte elements is larger than the local memory",
                  n, c, h, w, t.size);
  t.bytes.assign(static_cast<size_t>(bytes), 0);
  // An empty tensor has no buffer to fill, so the local memory read is skipped.
  if (bytes != 0)
    get_local_mem_tensor_data(t.bytes.data(), node_idx, n, t.stored_c, h, w, addr, layout, stride,
                              prec, false);
  return t;
}

void sg_write_tensor(int node_idx, const sg_host_tensor& t, uint32_t addr, int layout,
                     const uint32_t* stride, int prec, uint64_t lane_mask) {
  if (t.bytes.empty()) return;
  set_local_mem_tensor_data(t.bytes.data(), node_idx, t.n, t.stored_c, t.h, t.w, addr, layout,
                            stride, prec, lane_mask, true, false);
}

// Dimensions, precisions and addresses of the result R, the data A and the index or mask B, as
// decode reads them. Where a tensor has no n or c field of its own, the handlers use R's or a
// fixed value.
typedef struct {
  int R_n, R_c, R_h, R_w, A_h, A_w, B_c, B_w;
  int if_fill_const, limit_enable;
  uint32_t fill_value;
  int A_short_str, R_prec, A_prec, B_prec, op;
  uint32_t A_addr, B_addr, R_addr, mask_num_addr;
  uint64_t lane_mask;
} SG_PARAM;

namespace {

// Callers give the function name, line and condition text to report. Control returns after a
// failure when asserts are off, so callers must still guard the access themselves.
void sg_check(const char* func, int line, const char* cond, bool ok) {
  sg_sim_check(__FILE__, func, line, cond, ok);
}

SG_PARAM decode(const uint32_t* cmd) {
  using namespace sg_f;
  auto f = [cmd](id i) {
    const bool addr = i == R_ADDR || i == A_ADDR || i == B_ADDR;
    return static_cast<uint32_t>(
        get_reg_id_val(cmd, REG_ID_VAL(addr ? kLongAddrLen : kFields[i].len, kFields[i].long_bit)));
  };
  auto i = [&f](id x) { return static_cast<int>(f(x)); };
  SG_PARAM p;
  p.R_n = i(R_N), p.R_c = i(R_C), p.R_h = i(R_H), p.R_w = i(R_W);
  p.A_h = i(A_H), p.A_w = i(A_W), p.B_c = i(B_C), p.B_w = i(B_W);
  p.if_fill_const = i(IF_FILL_CONST), p.limit_enable = i(LIMIT_ENABLE);
  p.fill_value = f(FILL_VALUE);
  p.A_short_str = i(A_SHORT_STR), p.R_prec = i(R_PREC), p.A_prec = i(A_PREC);
  p.B_prec = i(B_PREC);
  p.op = static_cast<int>(get_reg_id_val(cmd, bdc_long_reg(bdc_hdr::kFields[bdc_hdr::EU_TYPE])));
  p.A_addr = f(A_ADDR), p.B_addr = f(B_ADDR), p.R_addr = f(R_ADDR);
  p.mask_num_addr = f(MASK_NUM_ADDR);
  p.lane_mask = get_lane_mask(cmd);
  return p;
}

// An index of B: 8 bits for INT8 indices, 16 bits otherwise.
uint32_t index_of(const SG_PARAM& p, uint32_t bits) {
  return p.B_prec == INT8 ? (bits & 0xFFu) : (bits & 0xFFFFu);
}
bool is_exception(const SG_PARAM& p, uint32_t index) {
  // The all-ones index marks an exception if limit_enable is 1: 255 for INT8 indices, 65535
  // otherwise. With the limit off the same value is an ordinary index and must pass the range
  // check.
  return p.limit_enable == 1 && index == (p.B_prec == INT8 ? 0xFFu : 0xFFFFu);
}
// The gather rule at an exception position: the fill constant or nothing.
void gather_exception(const SG_PARAM& p, sg_host_tensor& R, int64_t at) {
  // Without a fill constant R is left alone, so the position keeps what was read from local
  // memory.
  if (p.if_fill_const) R.set(at, p.fill_value);
}

// Per-lane ops index B by (n, c, w) and read A's only row of channel c;
// PL_gather_d1coor / PL_scatter_d1coor share one index vector over all
// (n, c), spread one element per channel of B.
bool per_lane(const SG_PARAM& p) { return p.op != PL_gather_d1coor && p.op != PL_scatter_d1coor; }

// False means B has no entry for w, which can happen when extents disagree and asserts are off.
// Callers then skip the element, and *index is left unset.
bool index_at(const SG_PARAM& p, const sg_host_tensor& B, int n, int c, int w, uint32_t* index) {
  if (per_lane(p)) {
    if (w >= B.w) return false;
    *index = index_of(p, B.at(n, c, 0, w));
  } else {
    if (w >= B.c) return false;
    *index = index_of(p, B.at(0, w, 0, 0));
  }
  return true;
}

// Per-lane ops keep a single batch of A, so n is replaced by 0 there.
uint32_t a_elem(const SG_PARAM& p, const sg_host_tensor& A, int n, int c, int w) {
  return A.at(per_lane(p) ? 0 : n, c, 0, w);
}

}  // namespace

namespace {

// Element i of a row of `size`-byte elements, as get and set read and write it.
uint32_t load_elem(const uint8_t* row, int64_t i, int size) {
  if (size == 4) {
    uint32_t v;
    std::memcpy(&v, row + i * 4, 4);
    return v;
  }
  if (size == 2) {
    uint16_t v;
    std::memcpy(&v, row + i * 2, 2);
    return v;
  }
  uint32_t v = 0;
  std::memcpy(&v, row + i * size, static_cast<size_t>(size));
  return v;
}
void store_elem(uint8_t* row, int64_t i, int size, uint32_t bits) {
  if (size == 4)
    std::memcpy(row + i * 4, &bits, 4);
  else if (size == 2) {
    const uint16_t h = static_cast<uint16_t>(bits);
    std::memcpy(row + i * 2, &h, 2);
  } else {
    std::memcpy(row + i * size, &bits, static_cast<size_t>(size));
  }
}

// The per-lane gather (table lookups) a row at a time: B's, A's and R's rows
// of (n, c) are found once, not per element.
void gather_d1_lanes(const SG_PARAM& p, const sg_host_tensor& A, const sg_host_tensor& B,
                     sg_host_tensor& R) {
  const int w_end = std::min(p.R_w, B.w);
  // Leaves before the row pointers are formed, since B or R may have no elements here.
  if (w_end <= 0) return;
  for (int n = 0; n < p.R_n; ++n)
    for (int c = 0; c < p.R_c; ++c) {
      // Stepping w along these pointers relies on the elements of a row lying next to each other
      // in the host copy.
      const uint8_t* b_row = B.bytes.data() + B.index(n, c, 0, 0) * B.size;
      const uint8_t* a_row = A.bytes.data() + A.index(0, c, 0, 0) * A.size;
      uint8_t* r_row = R.bytes.data() + R.index(n, c, 0, 0) * R.size;
      for (int w = 0; w < w_end; ++w) {
        const uint32_t i = index_of(p, load_elem(b_row, w, B.size));
        // The exception test must come before the range test: with the limit on, 0xFF and A_w =
        // 100 mean a fill or a skip, not a failed check.
        if (is_exception(p, i)) {
          if (p.if_fill_const) store_elem(r_row, w, R.size, p.fill_value);
          continue;
        }
        if (i >= static_cast<uint32_t>(p.A_w)) {
          // Reports the same function, line and condition as gather_d1_core, so a failure reads
          // alike whichever path found it.
          sg_check("gather_d1_core", 77, "wa < param->A_w", false);
          continue;
        }
        store_elem(r_row, w, R.size, load_elem(a_row, i, A.size));
      }
    }
}

}  // namespace

void gather_d1_core(const SG_PARAM* param, const sg_host_tensor& A, const sg_host_tensor& B,
                    sg_host_tensor& R) {
  const SG_PARAM& p = *param;
  if (per_lane(p)) return gather_d1_lanes(p, A, B, R);
  for (int n = 0; n < p.R_n; ++n)
    for (int c = 0; c < p.R_c; ++c)
      for (int w = 0; w < p.R_w; ++w) {
        uint32_t i;
        if (!index_at(p, B, n, c, w, &i)) continue;
        const int64_t at = R.index(n, c, 0, w);
        if (is_exception(p, i)) {
          gather_exception(p, R, at);
          continue;
        }
        const bool ok = i < static_cast<uint32_t>(p.A_w);
        sg_check("gather_d1_core", 77, "wa < param->A_w", ok);
        if (ok) R.set(at, a_elem(p, A, n, c, static_cast<int>(i)));
      }
}

// Walks A and puts element w at the position B names. With duplicate indices the last one wins:
// indices 2, 2 leave A's element 1 in R[2]. Positions that no index names keep their content.
void scatter_d1_core(const SG_PARAM* param, const sg_host_tensor& A, const sg_host_tensor& B,
                     sg_host_tensor& R) {
  const SG_PARAM& p = *param;
  for (int n = 0; n < p.R_n; ++n)
    for (int c = 0; c < p.R_c; ++c)
      for (int w = 0; w < p.A_w; ++w) {
        uint32_t i;
        // Exceptions are dropped even when a fill constant is given, as they name no target
        // position to fill.
        if (!index_at(p, B, n, c, w, &i) || is_exception(p, i)) continue;
        const bool ok = i < static_cast<uint32_t>(p.R_w);
        sg_check("scatter_d1_core", 186, "wr < param->R_w", ok);
        if (ok) R.set(R.index(n, c, 0, i), a_elem(p, A, n, c, w));
      }
}

namespace {

// Layout codes passed to the local memory readers and writers. The calls here give a stride array
// with kStrided and null with the other two.
constexpr int kAligned = 0, kCompact = 1, kStrided = 3;

sg_host_tensor read_aligned(int node_idx, int n, int c, int h, int w, uint32_t addr, int prec) {
  return sg_read_tensor(node_idx, n, c, h, w, addr, kAligned, nullptr, prec);
}

// A of the per-lane ops: one row per channel, or with a nonzero layout code
// the row at A's offset in every NPU.
sg_host_tensor read_lane_rows(int node_idx, const SG_PARAM& p, int prec) {
  if (p.A_short_str == 0) return read_aligned(node_idx, 1, p.R_c, 1, p.A_w, p.A_addr, prec);
  // A channel stride of 0 puts the row at one offset in each NPU, so channels that land on the
  // same NPU share it; hence the channel_period argument in the read.
  const uint32_t stride[4] = {0, 0, static_cast<uint32_t>(sg_align(p.A_w, prec)), 1};
  return sg_read_tensor(node_idx, 1, p.R_c, 1, p.A_w, p.A_addr, kStrided, stride, prec, true);
}

// counts must hold one entry per (n, c), pushed with c running fastest, since k is used as the
// flat index into the tensor.
void write_counts(int node_idx, const SG_PARAM& p, const std::vector<uint16_t>& counts) {
  sg_host_tensor t =
      sg_read_tensor(node_idx, p.R_n, p.R_c, 1, 1, p.mask_num_addr, kCompact, nullptr, INT16);
  for (size_t k = 0; k < counts.size(); ++k) t.set(static_cast<int64_t>(k), counts[k]);
  sg_write_tensor(node_idx, t, p.mask_num_addr, kCompact, nullptr, INT16, p.lane_mask);
}

// Mask or value of a masked op read in its own width; false for a
// precision the op has no reading for.
bool mask_value(int prec, uint32_t bits, uint32_t* v) {
  switch (prec) {
    case INT8:
      *v = bits & 0xFFu;
      return true;
    case INT16:
      *v = bits & 0xFFFFu;
      return true;
    case INT32:
      *v = bits;
      return true;
    default:
      return false;
  }
}

// One index vector serves all of R's n and c. Its length B_c has to match the extent that is
// walked: R_w for a gather, A_w for a scatter.
void atomic_pl_sgd1(int node_idx, const SG_PARAM& p) {
  const char* fn = "atomic_pl_sgd1";
  sg_check(fn, 279, "param->R_prec == param->A_prec", p.R_prec == p.A_prec);
  sg_check(fn, 280, "param->A_short_str == 0", p.A_short_str == 0);
  if (p.op == PL_gather_d1coor)
    sg_check(fn, 297, "param->B_c == param->R_w", p.B_c == p.R_w);
  else
    sg_check(fn, 300, "param->B_c == param->A_w", p.B_c == p.A_w);
  const sg_host_tensor A = read_aligned(node_idx, p.R_n, p.R_c, 1, p.A_w, p.A_addr, p.A_prec);
  const sg_host_tensor B =
      sg_read_tensor(node_idx, 1, p.B_c, 1, 1, p.B_addr, kCompact, nullptr, p.B_prec);
  sg_host_tensor R = read_aligned(node_idx, p.R_n, p.R_c, 1, p.R_w, p.R_addr, p.R_prec);
  if (p.op == PL_gather_d1coor)
    gather_d1_core(&p, A, B, R);
  else
    scatter_d1_core(&p, A, B, R);
  sg_write_tensor(node_idx, R, p.R_addr, kAligned, nullptr, p.R_prec, p.lane_mask);
}

// Each coordinate word holds w in bits 0-15 and h in bits 16-31.
void atomic_pl_sgd2(int node_idx, const SG_PARAM& p) {
  const char* fn = "atomic_pl_sgd2";
  sg_check(fn, 316, "param->R_prec == param->A_prec && param->B_prec == INT16",
           p.R_prec == p.A_prec && p.B_prec == INT16);
  sg_check(fn, 317, "param->A_short_str == 0", p.A_short_str == 0);
  const bool gather = p.op == PL_gather_d2coor;
  if (gather)
    sg_check(fn, 333, "param->B_c == param->R_w && param->R_h == 1", p.B_c == p.R_w && p.R_h == 1);
  else
    sg_check(fn, 405, "param->B_c == param->A_w && param->A_h == 1", p.B_c == p.A_w && p.A_h == 1);
  const sg_host_tensor A = read_aligned(node_idx, p.R_n, p.R_c, p.A_h, p.A_w, p.A_addr, p.A_prec);
  // B_prec is INT16 but the words are read as INT32, since each holds a pair of 16-bit
  // coordinates.
  const sg_host_tensor B =
      sg_read_tensor(node_idx, 1, p.B_c, 1, 1, p.B_addr, kCompact, nullptr, INT32);
  sg_host_tensor R = read_aligned(node_idx, p.R_n, p.R_c, p.R_h, p.R_w, p.R_addr, p.R_prec);
  // Limited by B_c too, so a mismatch with asserts off can't read past B.
  const int count = std::min(gather ? p.R_w : p.A_w, p.B_c);
  for (int n = 0; n < p.R_n; ++n)
    for (int c = 0; c < p.R_c; ++c)
      for (int w = 0; w < count; ++w) {
        const uint32_t word = B.at(0, w, 0, 0);
        // 0x00020005 gives x = 5 and h = 2.
        const uint32_t x = word & 0xFFFFu, h = word >> 16;
        const bool exception = p.limit_enable == 1 && (x == 0xFFFFu || h == 0xFFFFu);
        if (gather) {
          if (p.R_h == 0) continue;
          const int64_t at = R.index(n, c, 0, w);
          if (exception) {
            gather_exception(p, R, at);
            continue;
          }
          const bool ok = x < static_cast<uint32_t>(p.A_w) && h < static_cast<uint32_t>(p.A_h);
          sg_check(fn, 344, "wa < param->A_w && ha < param->A_h", ok);
          // R_h 1 is checked; a taller R (switch off) still gets row 0 only.
          if (ok) R.set(at, A.at(n, c, h, x));
        } else {
          if (exception) continue;
          const bool ok = h < static_cast<uint32_t>(p.R_h) && x < static_cast<uint32_t>(p.R_w);
          sg_check(fn, 416, "hr < param->R_h && wr < param->R_w", ok);
          // The A_h test matters with asserts off, when A may have no row to read. Row 0 is the
          // source because a scatter takes a one-row A.
          if (ok && p.A_h > 0) R.set(R.index(n, c, h, x), A.at(n, c, 0, w));
        }
      }
  sg_write_tensor(node_idx, R, p.R_addr, kAligned, nullptr, p.R_prec, p.lane_mask);
}

// Window records of two 32-bit words: (w0, h0) and the limits (w_max, h_max).
void atomic_pl_gather_rec(int node_idx, const SG_PARAM& p, const uint32_t* cmd) {
  const char* fn = "atomic_pl_gather_rec";
  const int kw = static_cast<int>(get_reg_id_val(cmd, bdc_long_reg(sg_f::kKw)));
  const int kh = static_cast<int>(get_reg_id_val(cmd, bdc_long_reg(sg_f::kKh)));
  sg_check(fn, 493, "param->A_prec == param->R_prec", p.A_prec == p.R_prec);
  sg_check(fn, 494, "param->B_c == param->R_w", p.B_c == p.R_w);
  const sg_host_tensor A = read_aligned(node_idx, p.R_n, p.R_c, p.A_h, p.A_w, p.A_addr, p.A_prec);
  const sg_host_tensor B =
      sg_read_tensor(node_idx, 1, p.B_c, 1, 2, p.B_addr, kCompact, nullptr, INT32);
  // Computed in 64 bits and checked before it is narrowed to int for the tensor height.
  const int64_t window_rows = static_cast<int64_t>(kh) * kw;
  QY_CHECK_ALWAYS(window_rows <= static_cast<int64_t>(LOCAL_MEM_TOTAL_SIZE),
                  "a %d x %d window is larger than the local memory", kh, kw);
  const int windows = static_cast<int>(window_rows);
  // Strides build up from the inside: an aligned row of R_w, then one such row per window position
  // for a channel, then the lane groups that the channels take up from R_addr. They count elements
  // and are narrowed to 32 bits below, which is why ns is checked first.
  const uint64_t hs = sg_align(static_cast<uint64_t>(p.R_w), p.R_prec);
  const uint64_t cs = hs * static_cast<uint64_t>(windows);
  const uint64_t ns = cs * sg_lane_groups(static_cast<uint64_t>(p.R_c), p.R_addr);
  QY_CHECK_ALWAYS(ns <= UINT32_MAX, "window gather strides of %llu elements",
                  static_cast<unsigned long long>(ns));
  const uint32_t stride[4] = {static_cast<uint32_t>(ns), static_cast<uint32_t>(cs),
                              static_cast<uint32_t>(hs), 1};
  // Window positions become R's rows and the windows its columns, so R is handled as n x c x (kh *
  // kw) x R_w and R_h isn't consulted.
  sg_host_tensor R =
      sg_read_tensor(node_idx, p.R_n, p.R_c, windows, p.R_w, p.R_addr, kStrided, stride, p.R_prec);
  const int records = std::min(p.R_w, p.B_c);
  for (int n = 0; n < p.R_n; ++n)
    for (int c = 0; c < p.R_c; ++c)
      for (int k = 0; k < records; ++k) {
        const uint32_t org = B.at(0, k, 0, 0), lim = B.at(0, k, 0, 1);
        const uint32_t w0 = org & 0xFFFFu, h0 = org >> 16;
        const uint32_t w_max = lim & 0xFFFFu, h_max = lim >> 16;
        for (int dh = 0; dh < kh; ++dh)
          for (int dw = 0; dw < kw; ++dw) {
            // The sums are 32-bit, so an origin near 65535 runs past it instead of wrapping:
            // 0xFFFE + 3 is 0x10001, which exceeds any 16-bit limit.
            const uint32_t h = h0 + static_cast<uint32_t>(dh), x = w0 + static_cast<uint32_t>(dw);
            // Row-major position in the window: with kw = 3, dh = 1 and dw = 2 give row 5.
            const int64_t at = R.index(n, c, dh * kw + dw, k);
            // h_max and w_max are inclusive, and passing them is an exception even with
            // limit_enable off.
            const bool exception =
                (p.limit_enable == 1 && (x == 0xFFFFu || h == 0xFFFFu)) || h > h_max || x > w_max;
            if (exception) {
              gather_exception(p, R, at);
              continue;
            }
            const bool ok = h < static_cast<uint32_t>(p.A_h) && x < static_cast<uint32_t>(p.A_w);
            sg_check(fn, 534, "cur_ha < param->A_h && cur_wa < param->A_w", ok);
            if (ok) R.set(at, A.at(n, c, h, x));
          }
      }
  sg_write_tensor(node_idx, R, p.R_addr, kStrided, stride, p.R_prec, p.lane_mask);
}

// The hzd ops take the same path as their d1coor counterparts. A has one batch that all n share,
// while B and R have R_n batches.
void atomic_pes_sg_d1hzd(int node_idx, const SG_PARAM& p) {
  const char* fn = "atomic_pes_sg_d1hzd";
  sg_check(fn, 616, "param->A_prec == param->R_prec", p.A_prec == p.R_prec);
  sg_check(fn, 617, "param->A_h == 1 && param->R_h == 1", p.A_h == 1 && p.R_h == 1);
  sg_check(fn, 618, "param->B_c == param->R_c", p.B_c == p.R_c);
  const bool gather = p.op == PE_S_gather_d1coor || p.op == PE_S_gather_hzd;
  if (gather)
    sg_check(fn, 641, "param->B_w == param->R_w", p.B_w == p.R_w);
  else
    sg_check(fn, 644, "param->B_w == param->A_w", p.B_w == p.A_w);
  const sg_host_tensor A = read_lane_rows(node_idx, p, p.A_prec);
  const sg_host_tensor B = read_aligned(node_idx, p.R_n, p.R_c, 1, p.B_w, p.B_addr, p.B_prec);
  sg_host_tensor R = read_aligned(node_idx, p.R_n, p.R_c, 1, p.R_w, p.R_addr, p.R_prec);
  if (gather)
    gather_d1_core(&p, A, B, R);
  else
    scatter_d1_core(&p, A, B, R);
  sg_write_tensor(node_idx, R, p.R_addr, kAligned, nullptr, p.R_prec, p.lane_mask);
}

// Four copies of the table, 32 KiB apart, which must agree byte for byte.
void atomic_pem_gather_d1(int node_idx, const SG_PARAM& p) {
  const char* fn = "atomic_pem_gather_d1";
  sg_check(fn, 954, "param->A_prec == param->R_prec", p.A_prec == p.R_prec);
  sg_check(fn, 955, "param->B_w == param->R_w", p.B_w == p.R_w);
  sg_check(fn, 956, "param->A_h == 1 && param->R_h == 1", p.A_h == 1 && p.R_h == 1);
  const uint32_t row = static_cast<uint32_t>(sg_align(static_cast<uint64_t>(p.A_w), p.A_prec));
  const bool shared = p.A_short_str == 4;
  // Strides count elements, so the distance between copies is 0x8000 divided by the element size,
  // 16384 for two bytes. The copies are read as batches n = 0 to 3 of one tensor.
  const uint32_t stride[4] = {0x8000u / static_cast<uint32_t>(sg_prec_size(p.A_prec)),
                              shared ? 0 : row, row, 1};
  const sg_host_tensor A =
      sg_read_tensor(node_idx, 4, p.R_c, 1, p.A_w, p.A_addr, kStrided, stride, p.A_prec, shared);
  const size_t copy_bytes = A.bytes.size() / 4;
  for (int k = 1; k < 4; ++k)
    for (size_t j = 0; j < copy_bytes; ++j)
      sg_check(fn, 970, "((u8*)cur_A)[j] == ((u8*)A_ptr)[j]",
               A.bytes[k * copy_bytes + j] == A.bytes[j]);
  const sg_host_tensor B = read_aligned(node_idx, 1, p.R_c, 1, p.B_w, p.B_addr, p.B_prec);
  sg_host_tensor R = read_aligned(node_idx, 1, p.R_c, 1, p.R_w, p.R_addr, p.R_prec);
  for (int c = 0; c < p.R_c; ++c)
    for (int w = 0; w < std::min(p.R_w, p.B_w); ++w) {
      const uint32_t i = index_of(p, B.at(0, c, 0, w));
      const int64_t at = R.index(0, c, 0, w);
      if (is_exception(p, i)) {
        gather_exception(p, R, at);
        continue;
      }
      const bool ok = i < static_cast<uint32_t>(p.A_w);
      sg_check(fn, 991, "wa < param->A_w", ok);
      // Copy 0 is enough, as the loop above compares the others with it.
      if (ok) R.set(at, A.at(0, c, 0, i));
    }
  sg_write_tensor(node_idx, R, p.R_addr, kAligned, nullptr, p.R_prec, p.lane_mask);
}

// Packs the elements of A whose mask is nonzero at the front of each row of R. A mask of 0, 1, 0,
// 1 puts A[1] and A[3] in R[0] and R[1] and reports a count of 2; R[2] and R[3] keep their
// content.
void atomic_pes_mask_sel(int node_idx, const SG_PARAM& p) {
  const char* fn = "atomic_pes_mask_sel";
  sg_check(fn, 661, "param->A_h == 1 && param->A_w == param->B_w", p.A_h == 1 && p.A_w == p.B_w);
  sg_check(fn, 662, "param->B_c == param->R_c", p.B_c == p.R_c);
  sg_check(fn, 663, "param->R_h == 1", p.R_h == 1);
  sg_check(fn, 664, "param->A_prec == param->R_prec", p.A_prec == p.R_prec);
  const sg_host_tensor A = read_lane_rows(node_idx, p, p.R_prec);
  const sg_host_tensor B = read_aligned(node_idx, p.R_n, p.R_c, 1, p.B_w, p.B_addr, p.B_prec);
  // R is A_w wide here, not R_w, because a full mask keeps all A_w elements.
  sg_host_tensor R = read_aligned(node_idx, p.R_n, p.R_c, 1, p.A_w, p.R_addr, p.R_prec);
  std::vector<uint16_t> counts;
  counts.reserve(static_cast<size_t>(p.R_n) * static_cast<size_t>(p.R_c));
  for (int n = 0; n < p.R_n; ++n)
    for (int c = 0; c < p.R_c; ++c) {
      int count = 0;
      for (int w = 0; w < std::min(p.A_w, p.B_w); ++w) {
        uint32_t mask;
        if (!mask_value(p.B_prec, B.at(n, c, 0, w), &mask)) {
          sg_check(fn, 695, "0", false);
          continue;
        }
        if (mask == 0) continue;
        R.set(R.index(n, c, 0, count), A.at(0, c, 0, w));
        ++count;
      }
      counts.push_back(static_cast<uint16_t>(count));
    }
  sg_write_tensor(node_idx, R, p.R_addr, kAligned, nullptr, p.R_prec, p.lane_mask);
  write_counts(node_idx, p, counts);
}

// Lists the positions of the nonzero elements, not their values: a row 0, 7, 0, 3 gives 1, 3 and a
// count of 2.
void atomic_pes_nonzero(int node_idx, const SG_PARAM& p) {
  const char* fn = "atomic_pes_nonzero";
  sg_check(fn, 780, "param->A_h == 1", p.A_h == 1);
  sg_check(fn, 781, "param->A_w == param->R_w", p.A_w == p.R_w);
  const sg_host_tensor A = read_aligned(node_idx, p.R_n, p.R_c, 1, p.A_w, p.A_addr, p.A_prec);
  sg_host_tensor R = read_aligned(node_idx, p.R_n, p.R_c, 1, p.R_w, p.R_addr, p.R_prec);
  std::vector<uint16_t> counts;
  counts.reserve(static_cast<size_t>(p.R_n) * static_cast<size_t>(p.R_c));
  for (int n = 0; n < p.R_n; ++n)
    for (int c = 0; c < p.R_c; ++c) {
      int j = 0;
      for (int w = 0; w < p.A_w; ++w) {
        uint32_t v;
        if (!mask_value(p.A_prec, A.at(n, c, 0, w), &v)) {
          sg_check(fn, 803, "0", false);
          continue;
        }
        if (v == 0) continue;
        if (p.R_prec == INT16 || p.R_prec == INT32) {
          // The guard holds back writes past R's row when A is wider; j still rises, so the count
          // covers all nonzero elements.
          if (j < p.R_w) R.set(R.index(n, c, 0, j), static_cast<uint32_t>(w));
        } else {
          sg_check(fn, 810, "0", false);
        }
        ++j;
      }
      counts.push_back(static_cast<uint16_t>(j));
    }
  sg_write_tensor(node_idx, R, p.R_addr, kAligned, nullptr, p.R_prec, p.lane_mask);
  write_counts(node_idx, p, counts);
}

// Counts how often each position is named, in place, modulo 2^16.
void atomic_pes_scatter_ppd1(int node_idx, const SG_PARAM& p) {
  const char* fn = "atomic_pes_scatter_ppd1";
  sg_check(fn, 883, "param->A_h == 1 && param->R_prec == INT16", p.A_h == 1 && p.R_prec == INT16);
  sg_check(fn, 884, "param->A_addr == param->R_addr", p.A_addr == p.R_addr);
  const sg_host_tensor B = read_aligned(node_idx, p.R_n, p.R_c, 1, p.B_w, p.B_addr, p.B_prec);
  // R doubles as the running count, so its old content is the starting value and A isn't read
  // separately. Indices 2, 2, 5 add 2 at position 2 and 1 at position 5.
  sg_host_tensor R = read_aligned(node_idx, p.R_n, p.R_c, 1, p.R_w, p.R_addr, INT16);
  for (int n = 0; n < p.R_n; ++n)
    for (int c = 0; c < p.R_c; ++c)
      for (int w = 0; w < p.B_w; ++w) {
        const uint32_t i = index_of(p, B.at(n, c, 0, w));
        if (is_exception(p, i)) continue;
        const bool ok = i < static_cast<uint32_t>(p.R_w);
        sg_check(fn, 904, "wr < param->R_w", ok);
        if (!ok) continue;
        const int64_t at = R.index(n, c, 0, i);
        // Read and written back for each index, so duplicates add up; 65535 wraps to 0.
        R.set(at, (R.get(at) + 1u) & 0xFFFFu);
      }
  sg_write_tensor(node_idx, R, p.R_addr, kAligned, nullptr, INT16, p.lane_mask);
}

}  // namespace

extern "C" void atomic_sg(int node_idx, const uint32_t* cmd) {
  const SG_PARAM p = decode(cmd);
  switch (p.op) {
    case PL_gather_d1coor:
    case PL_scatter_d1coor:
      atomic_pl_sgd1(node_idx, p);
      break;
    case PL_gather_d2coor:
    case PL_scatter_d2coor:
      atomic_pl_sgd2(node_idx, p);
      break;
    case PL_gather_rec:
      // cmd goes along because the window size, kw and kh, isn't part of SG_PARAM.
      atomic_pl_gather_rec(node_idx, p, cmd);
      break;
    case PE_S_gather_d1coor:
    case PE_S_scatter_d1coor:
    case PE_S_gather_hzd:
    case PE_S_scatter_hzd:
      atomic_pes_sg_d1hzd(node_idx, p);
      break;
    case PE_M_gather_d1coor:
      atomic_pem_gather_d1(node_idx, p);
      break;
    case PE_S_mask_select:
    case PE_S_mask_selhzd:
      atomic_pes_mask_sel(node_idx, p);
      break;
    case PE_S_nonzero:
    case PE_S_nonzero_hzd:
      atomic_pes_nonzero(node_idx, p);
      break;
    case PE_S_scatter_pp_d1coor:
      atomic_pes_scatter_ppd1(node_idx, p);
      break;
    default:
      sg_check("atomic_sg", 1110, "0", false);
      break;
  }
}
