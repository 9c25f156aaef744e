// Gather-scatter commands run on the C model against an independent numpy
// model on random data, and the corner cases of exception indices, limits,
// masks, counts and the lane mask.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "atomic_sg_gen_cmd.h"
#include "bdc_cmd_fields.h"
#include "cmd_field_bits.h"
#include "cmodel_common.h"
#include "cmodel_simulators.h"
#include "conv_mm_test_util.h"
#include "sg_oracle_py.h"

namespace {

int esize(int prec) { return get_bytesize(static_cast<PREC>(prec)); }
// Rounds a width in elements up to a whole number of execution units. With 32 units, 9 becomes 32
// and 33 becomes 64. The result serves as a row stride, and strides here count elements, not
// bytes.
uint32_t align_eu(uint32_t x, int prec) {
  const uint32_t eu = static_cast<uint32_t>(get_eu_num(static_cast<PREC>(prec)));
  return (x + eu - 1) / eu * eu;
}
// Number of channel rows a lane must hold when c channels start at the lane given by the address
// bits above 18. The start lane counts because channels wrap after lane 63: 64 channels from lane
// 0 need (64+0+63)/64 = 1 row, from lane 1 they need 2.
uint32_t groups(uint32_t c, uint32_t addr) { return (c + (addr >> 18) + 63) / 64; }

// One local-memory operand: shape, address, layout (0 aligned, 1 compact,
// 3 strided) and precision.
struct Opd {
  int n = 0, c = 0, h = 0, w = 0;
  uint32_t addr = 0;
  int layout = 0;
  // Order n, c, h, w, in elements. It is handed to the memory helpers only for layout 3, so the
  // zeros do no harm in the other layouts.
  uint32_t stride[4] = {0, 0, 0, 0};
  int prec = 0;
  size_t count() const { return static_cast<size_t>(n) * c * h * w; }
};

// Writes v, in n, c, h, w order, to local memory. The low esize bytes of each word are kept, which
// relies on a little-endian host. v must hold exactly o.count() values, since the helper gets the
// shape and not the buffer's length.
void put(const Opd& o, const std::vector<uint32_t>& v) {
  std::vector<uint8_t> b(v.size() * esize(o.prec));
  for (size_t i = 0; i < v.size(); ++i) std::memcpy(&b[i * esize(o.prec)], &v[i], esize(o.prec));
  set_local_mem_tensor_data(b.data(), 0, o.n, o.c, o.h, o.w, o.addr, o.layout,
                            o.layout == 3 ? o.stride : nullptr, o.prec, ~0ull, false, false);
}

// Reads an operand back as raw bits, one 32-bit word per element. Results are zero-extended, so an
// INT8 of -1 comes back as 0xFF, and expected values must be written unsigned.
std::vector<uint32_t> get(const Opd& o) {
  std::vector<uint8_t> b(o.count() * esize(o.prec));
  get_local_mem_tensor_data(b.data(), 0, o.n, o.c, o.h, o.w, o.addr, o.layout,
                            o.layout == 3 ? o.stride : nullptr, o.prec, false);
  std::vector<uint32_t> v(o.count(), 0);
  for (size_t i = 0; i < v.size(); ++i) std::memcpy(&v[i], &b[i * esize(o.prec)], esize(o.prec));
  return v;
}

// Leaves the strides at zero, so a caller that passes layout 3 must fill them in before the
// operand goes to put or get.
Opd opd(int n, int c, int h, int w, uint32_t addr, int layout, int prec) {
  Opd o;
  o.n = n, o.c = c, o.h = h, o.w = w, o.addr = addr, o.layout = layout, o.prec = prec;
  return o;
}

// One row of the case table. The op number picks the branch in layout_of, make_b and issue, so a
// new op needs a matching branch in all three, and the numpy model must know it too.
struct SimCase {
  const char* name;
  int op;
  // B_w is read for op 10 alone; the other ops derive B's size from R_w, A_w or the heights. kh
  // and kw matter to op 2 alone, where the result has kh * kw rows.
  int R_n, R_c, R_h, R_w, A_h, A_w, B_w, kh, kw;
  int B_prec, prec, A_prec;  // prec: R (and A, except for nonzero)
  // limit turns on the exception index (all ones), fill chooses between writing fill_value and
  // keeping R there, and cs0 means one table per lane instead of one per channel.
  int fill, limit, cs0;
  uint32_t fill_value;
  int npu;
  uint64_t lane_mask;
};

// kSome turns off lanes 3 and 12 to 15 and, in the upper half, the low four lanes of each group of
// eight (32 to 35, 40 to 43 and so on), so both isolated and grouped gaps are exercised.
constexpr uint64_t kAll = ~0ull, kSome = 0xF0F0F0F0FFFF0FF7ull;

// clang-format off
const SimCase kSimCases[] = {
    // name                 op  Rn Rc  Rh Rw  Ah Aw  Bw kh kw Bprec  prec   Aprec  fill lim cs0 fill_value  npu mask
    {"gather_d1_fill",       0, 2, 70, 1, 9,  1, 13, 0, 0, 0, INT8,  FP16,  FP16,  1,   1,  0, 0xABCD1234, 0,  kSome},
    {"gather_d1_keep",       0, 1, 5,  1, 17, 1, 6,  0, 0, 0, INT16, INT32, INT32, 0,   1,  0, 0,          3,  kAll},
    {"scatter_d1",           3, 2, 66, 1, 12, 1, 20, 0, 0, 0, INT8,  INT8,  INT8,  0,   1,  0, 0,          2,  kSome},
    {"gather_d2",            1, 2, 67, 1, 11, 5, 7,  0, 0, 0, INT16, FP32,  FP32,  1,   1,  0, 0x11223344, 1,  kSome},
    {"scatter_d2",           4, 1, 9,  4, 6,  1, 15, 0, 0, 0, INT16, INT16, INT16, 0,   1,  0, 0,          0,  kAll},
    {"gather_rec",           2, 2, 68, 1, 5,  6, 7,  0, 2, 3, INT16, FP16,  FP16,  1,   1,  0, 0x0000BEEF, 4,  kSome},
    {"gather_rec_keep",      2, 1, 3,  1, 4,  5, 5,  0, 3, 2, INT16, INT8,  INT8,  0,   0,  0, 0,          0,  kAll},
    {"lane_gather",          5, 2, 70, 1, 10, 1, 14, 0, 0, 0, INT8,  FP32,  FP32,  1,   1,  0, 0x3F800000, 3,  kSome},
    {"lane_gather_hzd_table",13,2, 70, 1, 10, 1, 14, 0, 0, 0, INT16, INT16, INT16, 0,   1,  1, 0,          0,  kSome},
    {"lane_scatter",         6, 2, 70, 1, 12, 1, 21, 0, 0, 0, INT8,  INT8,  INT8,  0,   1,  0, 0,          1,  kSome},
    {"lane_scatter_hzd_table",14,1,66, 1, 9,  1, 16, 0, 0, 0, INT16, FP16,  FP16,  0,   1,  1, 0,          0,  kAll},
    {"four_copy_gather",     7, 1, 70, 1, 11, 1, 13, 0, 0, 0, INT8,  INT16, INT16, 1,   1,  0, 0x5A5A,     2,  kSome},
    {"four_copy_shared",     7, 1, 70, 1, 9,  1, 5,  0, 0, 0, INT16, FP32,  FP32,  0,   1,  1, 0,          0,  kAll},
    {"mask_select_i8",       8, 2, 70, 1, 19, 1, 19, 0, 0, 0, INT8,  FP16,  FP16,  0,   0,  0, 0,          1,  kSome},
    {"mask_select_i16_table",15,2, 70, 1, 12, 1, 12, 0, 0, 0, INT16, INT32, INT32, 0,   0,  1, 0,          0,  kSome},
    {"mask_select_i32",     15, 1, 4,  1, 8,  1, 8,  0, 0, 0, INT32, INT8,  INT8,  0,   0,  0, 0,          0,  kAll},
    {"nonzero_i8",           9, 2, 70, 1, 23, 1, 23, 0, 0, 0, 0,     INT16, INT8,  0,   0,  0, 0,          2,  kSome},
    {"nonzero_i32",         16, 1, 5,  1, 9,  1, 9,  0, 0, 0, 0,     INT32, INT32, 0,   0,  0, 0,          0,  kAll},
    {"nonzero_i16",         16, 2, 3,  1, 40, 1, 40, 0, 0, 0, 0,     INT16, INT16, 0,   0,  0, 0,          1,  kSome},
    {"counting_scatter",    10, 2, 70, 1, 9,  1, 9,  30,0, 0, INT8,  INT16, INT16, 0,   1,  0, 0,          1,  kSome},
    {"counting_scatter_i16",10, 1, 5,  1, 6,  1, 6,  17,0, 0, INT16, INT16, INT16, 0,   0,  0, 0,          0,  kAll},
    {"row_gather",          17, 2, 70, 5, 7,  6, 0,  0, 0, 0, INT8,  FP16,  FP16,  1,   1,  0, 0x12345678, 1,  kSome},
    {"row_gather_table",    17, 2, 70, 4, 9,  3, 0,  0, 0, 0, INT16, INT32, INT32, 0,   1,  1, 0,          0,  kSome},
    {"row_scatter",         18, 2, 70, 6, 5,  7, 0,  0, 0, 0, INT8,  INT8,  INT8,  0,   1,  0, 0,          3,  kSome},
    {"row_scatter_table",   18, 1, 66, 3, 4,  5, 0,  0, 0, 0, INT16, BFP16, BFP16, 0,   1,  1, 0,          0,  kAll},
    {"row_mask_select",     19, 2, 70, 1, 6,  5, 0,  0, 0, 0, INT8,  FP16,  FP16,  0,   0,  0, 0,          1,  kSome},
    {"row_mask_select_i32", 19, 1, 66, 1, 3,  4, 0,  0, 0, 0, INT32, INT32, INT32, 0,   0,  1, 0,          0,  kSome},
};
// clang-format on

// Operands of a case in the layouts the commands use.
struct Operands {
  Opd A, B, R, M;
  bool has_A = true, has_B = true, has_M = false;
  // Ca is the number of channels the table A has. B_c is the number of index entries for ops 0 to
  // 4, whose B is one list shared by the channels; it stays 0 for the others.
  int Ca = 0, B_c = 0;
};

// Places the operands of a case so that put, issue and get agree on shape and address. The strides
// chosen for layout 3 have to equal the ones the command itself assumes, otherwise the data would
// be written to one place and read from another.
Operands layout_of(const SimCase& k) {
  const uint32_t s = static_cast<uint32_t>(k.npu) << 18;
  Operands o;
  const int op = k.op;
  // The start lane sits in the bits from 18 up; inside a lane the four operands begin 0x8000 bytes
  // apart.
  const uint32_t A = s, B = s | 0x8000, R = s | 0x10000, M = s | 0x18000;
  // A shared table needs one channel per lane, so 70 result channels use 64 tables, while 5 result
  // channels use 5.
  o.Ca = k.cs0 ? std::min(k.R_c, 64) : k.R_c;
  auto lane_rows = [&](int prec) {
    Opd a = opd(1, o.Ca, 1, k.A_w, A, 0, prec);
    // The n and c strides stay zero. With n = 1 and at most 64 channels, each channel lies in a
    // lane of its own, so the zero strides cannot make two of them overlap.
    if (k.cs0) a.layout = 3, a.stride[2] = align_eu(k.A_w, prec), a.stride[3] = 1;
    return a;
  };
  // Builds an operand whose rows each start on an aligned boundary. For an unshared one, a channel
  // takes rows * hs elements and a batch takes that times the channel rows per lane: 68 channels
  // from lane 4 give groups = 135 / 64 = 2.
  auto line_opd = [&](int n, int c, int rows, uint32_t addr, bool shared) {
    const uint32_t hs = align_eu(k.R_w, k.prec);
    Opd x = opd(n, c, rows, k.R_w, addr, 3, k.prec);
    x.stride[3] = 1, x.stride[2] = hs;
    if (!shared) x.stride[1] = hs * rows, x.stride[0] = x.stride[1] * groups(k.R_c, addr);
    return x;
  };
  switch (op) {
    case 0:
    case 3:
      // A gather has one index per result column, a scatter one per source column. The index list
      // lies at 0x8000 of lane 0 even when the case starts at another lane.
      o.B_c = op == 0 ? k.R_w : k.A_w;
      o.A = opd(k.R_n, k.R_c, 1, k.A_w, A, 0, k.prec);
      o.B = opd(1, o.B_c, 1, 1, 0x8000, 1, k.B_prec);
      o.R = opd(k.R_n, k.R_c, 1, k.R_w, R, 0, k.prec);
      break;
    case 1:
    case 4:
      o.B_c = op == 1 ? k.R_w : k.A_w;
      o.A = opd(k.R_n, k.R_c, k.A_h, k.A_w, A, 0, k.prec);
      // INT32 whatever B_prec says, because an entry packs two 16-bit coordinates, h in the high
      // half and w in the low half.
      o.B = opd(1, o.B_c, 1, 1, 0x8000, 1, INT32);
      o.R = opd(k.R_n, k.R_c, k.R_h, k.R_w, R, 0, k.prec);
      break;
    case 2: {
      o.B_c = k.R_w;
      o.A = opd(k.R_n, k.R_c, k.A_h, k.A_w, A, 0, k.prec);
      // Two words per record: the window's origin first, then its inclusive limits, both packed as
      // h << 16 | w.
      o.B = opd(1, o.B_c, 1, 2, 0x8000, 1, INT32);
      // The window is flattened into rows, so a 2 x 3 window gives 6 rows, and each column of R
      // belongs to one record.
      o.R = line_opd(k.R_n, k.R_c, k.kh * k.kw, R, false);
      break;
    }
    case 5:
    case 6:
    case 13:
    case 14: {
      const bool gather = op == 5 || op == 13;
      o.A = lane_rows(k.prec);
      // Here B has its own indices for each batch and channel, so it follows the case's start lane
      // like A and R.
      o.B = opd(k.R_n, k.R_c, 1, gather ? k.R_w : k.A_w, B, 0, k.B_prec);
      o.R = opd(k.R_n, k.R_c, 1, k.R_w, R, 0, k.prec);
      break;
    }
    case 7: {
      const uint32_t row = align_eu(k.A_w, k.prec);
      o.A = opd(4, o.Ca, 1, k.A_w, s | 0x20000, 3, k.prec);
      // The four copies lie 0x8000 bytes apart, which is 16384 elements for INT16 and 8192 for
      // FP32. Starting at 0x20000 they end exactly at 0x40000, the end of the lane, so this start
      // address cannot be moved up.
      o.A.stride[0] = 0x8000 / esize(k.prec), o.A.stride[1] = k.cs0 ? 0 : row;
      o.A.stride[2] = row, o.A.stride[3] = 1;
      o.B = opd(1, k.R_c, 1, k.R_w, s, 0, k.B_prec);
      o.R = opd(1, k.R_c, 1, k.R_w, R, 0, k.prec);
      break;
    }
    case 8:
    case 15:
      o.A = lane_rows(k.prec);
      o.B = opd(k.R_n, k.R_c, 1, k.A_w, B, 0, k.B_prec);
      // R is as wide as A because the mask may select the whole row.
      o.R = opd(k.R_n, k.R_c, 1, k.A_w, R, 0, k.prec);
      o.has_M = true;
      break;
    case 9:
    case 16:
      o.A = opd(k.R_n, k.R_c, 1, k.A_w, A, 0, k.A_prec);
      o.R = opd(k.R_n, k.R_c, 1, k.R_w, R, 0, k.prec);
      o.has_B = false, o.has_M = true;
      break;
    case 10:
      o.B = opd(k.R_n, k.R_c, 1, k.B_w, B, 0, k.B_prec);
      // With no A to place, the counters take A's slot. They are INT16 whatever the width of the
      // indices.
      o.R = opd(k.R_n, k.R_c, 1, k.R_w, A, 0, INT16);
      o.has_A = false;
      break;
    default: {  // 17, 18, 19
      o.A = line_opd(1, o.Ca, k.A_h, A, k.cs0 != 0);
      // Without sharing, each channel has a table of A_h rows, and 70 channels need two tables in
      // some lanes. The tables have no batch dimension: the same ones serve each n of R.
      if (!k.cs0) o.A.stride[1] = o.A.stride[2] * k.A_h, o.A.stride[0] = 0;
      // A row gather needs one index per result row; a row scatter and the masked select need one
      // per source row.
      const int hb = op == 17 ? k.R_h : k.A_h;
      o.B = opd(k.R_n, k.R_c, hb, 1, B, 0, k.B_prec);
      o.R = line_opd(k.R_n, k.R_c, op == 19 ? k.A_h : k.R_h, R, false);
      o.has_M = op == 19;
      break;
    }
  }
  // One 16-bit count per batch and channel. It is laid out for each case, even where the command
  // writes no count.
  o.M = opd(k.R_n, k.R_c, 1, 1, M, 1, INT16);
  return o;
}

// Four-byte types are handled apart because shifting a 32-bit one by 32 bits is undefined in C++.
// INT16 gives (1 << 16) - 1 = 0xFFFF.
uint32_t prec_mask(int prec) { return esize(prec) == 4 ? ~0u : (1u << (8 * esize(prec))) - 1; }

// Index and mask data of B for a case; `range` bounds the valid indices.
std::vector<uint32_t> make_b(const SimCase& k, const Operands& o, std::mt19937& rng) {
  std::vector<uint32_t> b(o.B.count());
  const uint32_t ev = k.B_prec == INT8 ? 0xFF : 0xFFFF;
  // Without limit, an all-ones index is an ordinary one and would be out of range, so it is
  // produced only when limit is set, for about one entry in seven.
  auto pick = [&](uint32_t range) {
    if (k.limit && rng() % 7 == 0) return ev;
    return static_cast<uint32_t>(rng() % range);
  };
  switch (k.op) {
    case 0:
    case 5:
    case 13:
    case 7:
      // Gather indices point into A's columns; the scatters below point into R's, so their bound
      // is R_w.
      for (auto& v : b) v = pick(k.A_w);
      break;
    case 3:
    case 6:
    case 14:
    case 10:
      for (auto& v : b) v = pick(k.R_w);
      break;
    case 1:
    case 4: {
      const uint32_t H = k.op == 1 ? k.A_h : k.R_h, W = k.op == 1 ? k.A_w : k.R_w;
      for (auto& v : b) {
        uint32_t h = rng() % H, x = rng() % W;
        // Puts 0xFFFF in just one of the two halves, picked at random, so either coordinate alone
        // has to make the entry an exception.
        if (k.limit && rng() % 6 == 0) (rng() & 1 ? h : x) = 0xFFFF;
        v = (h << 16) | x;
      }
      break;
    }
    case 2:
      for (size_t r = 0; r < b.size() / 2; ++r) {
        // Origins from 1, limits anywhere from one below the origin to the
        // table's edge: every position inside the limits lies in A.
        uint32_t w0 = 1 + rng() % (k.A_w - 1), h0 = 1 + rng() % (k.A_h - 1);
        // With A_w = 7 and w0 = 6, wm is 5 or 6: 5 is an empty window, 6 the last column. Starting
        // origins at 1 keeps the lowest limit, w0 - 1, from going below zero.
        uint32_t wm = w0 + rng() % (k.A_w - w0 + 1) - 1, hm = h0 + rng() % (k.A_h - h0 + 1) - 1;
        if (rng() % 5 == 0) wm = k.A_w - 1, hm = k.A_h - 1;
        // Done after the limits are drawn, since they are computed from the real origin.
        if (k.limit && rng() % 6 == 0) w0 = 0xFFFF;
        b[2 * r] = (h0 << 16) | w0;
        b[2 * r + 1] = ((hm & 0xFFFF) << 16) | (wm & 0xFFFF);
      }
      break;
    case 17:
      for (auto& v : b) v = pick(k.A_h);
      break;
    case 18:
      for (auto& v : b) v = pick(k.R_h);
      break;
    default:  // masks: zero or any nonzero pattern of the width
      // About half the masks are zero. The extra bit among the low eight keeps the rest nonzero
      // even if the random pattern comes out as 0, and it fits an INT8 mask.
      for (auto& v : b) v = rng() % 2 ? 0 : ((rng() & prec_mask(k.B_prec)) | 1u << (rng() % 8));
      break;
  }
  return b;
}

// Floating-point operands get arbitrary bit patterns as well, NaNs included. That works because
// results are compared as integers.
std::vector<uint32_t> rand_bits(size_t n, int prec, std::mt19937& rng) {
  std::vector<uint32_t> v(n);
  for (auto& x : v) x = rng() & prec_mask(prec);
  return v;
}

// Runs a case's command on the C model under its lane mask.
void issue(const SimCase& k, const Operands& o) {
  cmd_id_node* node = create_cmd_id_node();
  set_lterm_valid(1);
  set_lane_mask(k.lane_mask);
  const uint32_t A = o.has_A ? o.A.addr : o.R.addr, B = o.B.addr, R = o.R.addr, M = o.M.addr;
  switch (k.op) {
    case 0:
    case 3:
      atomic_pl_sgd1_gen_cmd(A, B, R, k.A_w, k.R_n, k.R_c, k.R_w, k.fill, k.fill_value, k.limit,
                             k.B_prec, k.prec, k.op, node);
      break;
    case 1:
    case 4:
      atomic_pl_sgd2_gen_cmd(A, B, R, k.A_h, k.A_w, k.R_n, k.R_c, k.R_h, k.R_w, k.fill,
                             k.fill_value, k.limit, k.prec, k.op, node);
      break;
    case 2:
      // R's height is not passed: it follows from kh and kw, as layout_of assumes.
      atomic_pl_gather_rec_gen_cmd(A, B, R, k.R_n, k.R_c, k.A_h, k.A_w, k.R_w,
                                   static_cast<uint16_t>(k.kh), static_cast<uint16_t>(k.kw), k.fill,
                                   k.fill_value, k.limit, k.prec, node);
      break;
    case 5:
    case 6:
    case 13:
    case 14:
      atomic_pes_sg_d1hzd_gen_cmd(A, B, R, k.A_w, k.R_n, k.R_c, k.R_w, k.cs0, k.fill, k.fill_value,
                                  k.limit, k.B_prec, k.prec, k.op, node);
      break;
    case 7:
      atomic_pem_gather_d1_gen_cmd(A, B, R, k.R_c, k.A_w, k.R_w, k.fill, k.fill_value, k.limit,
                                   k.cs0, k.B_prec, k.prec, node);
      break;
    case 8:
    case 15:
      atomic_pes_mask_sel_gen_cmd(A, B, R, M, k.A_w, k.R_n, k.R_c, k.cs0, k.B_prec, k.prec, k.op,
                                  node);
      break;
    case 9:
    case 16:
      atomic_pes_nonzero_gen_cmd(A, R, M, k.R_n, k.R_c, k.A_w, k.A_prec, k.prec, k.op, node);
      break;
    case 10:
      // No result precision is passed, which matches the INT16 counters laid out for this op.
      atomic_pes_scatter_ppd1_gen_cmd(R, B, k.R_n, k.R_c, k.R_w, k.B_w, k.limit, k.B_prec, node);
      break;
    case 17:
    case 18:
      atomic_sgl_gen_cmd(A, B, R, k.A_h, k.R_n, k.R_c, k.R_h, k.R_w, k.cs0, k.fill, k.fill_value,
                         k.limit, k.B_prec, k.prec, k.op, node);
      break;
    default: {
      // No encoder emits the masked row select: a hand-built short command.
      atomic_mask_seline_gen_cmd(A, B, R, M, k.A_h, k.R_w, k.R_n, k.R_c, 0, k.B_prec, k.prec);
      uint32_t cmd[12] = {};
      // Takes a bit position and a length and merges the value into the word array, so fields that
      // share a word can be set one after another. Position 45, for example, is bit 13 of word 1.
      auto put_field = [&cmd](uint32_t where, uint32_t len, uint64_t v) {
        cmd_field_merge([&cmd](uint32_t i) { return cmd[i]; },
                        [&cmd](uint32_t i, uint32_t x) { cmd[i] = x; }, where, len, v);
      };
      // Bit 0 marks the short form; LongCmd leaves it at 0.
      put_field(0, 1, 1), put_field(41, 4, 6), put_field(45, 5, PE_S_mask_seline);
      put_field(55, 4, 1), put_field(64, 3, k.prec), put_field(67, 3, k.B_prec);
      // The code at bit 70 is 4 for a table shared per lane and 3 for one table per channel.
      put_field(70, 3, k.cs0 ? 4 : 3), put_field(80, 16, k.R_n), put_field(96, 16, k.R_c);
      put_field(128, 16, k.R_w), put_field(144, 16, k.A_h), put_field(160, 32, R);
      put_field(192, 32, A), put_field(224, 32, B), put_field(288, 32, M);
      cmodel_call_atomic(0, cmd, ENGINE_BD);
      break;
    }
  }
  set_lterm_valid(0);
  reset_sys_reg();
  destroy_cmd_id_node(node);
}

// Runs the table of cases on the C model first, saving inputs and results, then starts the numpy
// model once over the case directories and compares. Nothing is checked until its output is there.
TEST(SgSim, CommandsMatchIndependentModel) {
  REQUIRE_NUMPY();
  ensure_cmodel();
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  // The fixed seed makes failures repeatable. One generator runs through the whole table, so
  // adding or moving a case changes the random data of the cases after it.
  std::mt19937 rng(20261217);
  struct Got {
    std::vector<uint32_t> R, M;
  };
  // Entry i belongs to kSimCases[i] and to case directory i; the comparison loop relies on this
  // order.
  std::vector<Got> got;
  int index = 0;
  for (const SimCase& k : kSimCases) {
    const Operands o = layout_of(k);
    const std::string cd = oracle_case_dir(index++);
    mkdir(dir.path(cd).c_str(), 0755);
    // R starts with random contents, so elements a command should leave alone, such as those in
    // disabled lanes, are compared too.
    std::vector<uint32_t> A, B, R = rand_bits(o.R.count(), o.R.prec, rng), M;
    if (k.op == 9 || k.op == 16) {
      A = rand_bits(o.A.count(), o.A.prec, rng);
      // Random bits are rarely zero, so about half the elements are cleared to give the command
      // something to skip.
      for (auto& v : A)
        if (rng() % 2) v = 0;
    } else if (o.has_A) {
      A = rand_bits(o.A.count(), o.A.prec, rng);
      if (k.op == 7)  // the four copies agree
        for (size_t i = A.size() / 4; i < A.size(); ++i) A[i] = A[i % (A.size() / 4)];
    }
    // Ops 9 and 16 have no B, and the vector stays empty for them.
    if (o.has_B) B = make_b(k, o, rng);
    if (o.has_A) put(o.A, A);
    if (o.has_B) put(o.B, B);
    put(o.R, R);
    M = rand_bits(o.M.count(), INT16, rng);
    put(o.M, M);
    issue(k, o);
    // Reads both back right away, because the next case uses the same addresses.
    got.push_back({get(o.R), get(o.M)});
    char text[512];
    // The parameters go out as name and value pairs. Start lanes are sent instead of addresses,
    // and the 64-bit lane mask is split into two 32-bit halves.
    std::snprintf(text, sizeof(text),
                  "op %d\nR_n %d\nR_c %d\nR_h %d\nR_w %d\nA_h %d\nA_w %d\nB_w %d\nB_c %d\nkh %d\n"
                  "kw %d\nB_prec %d\nprec %d\nfill %d\nfill_value %u\nlimit %d\nCa %d\n"
                  "r_npu %u\nm_npu %u\nmask_lo %u\nmask_hi %u\n",
                  k.op, k.R_n, k.R_c, k.R_h, k.R_w, k.A_h, k.A_w, o.B.w, o.B_c, k.kh, k.kw,
                  k.B_prec, k.prec, k.fill, k.fill_value, k.limit, o.Ca, o.R.addr >> 18,
                  o.M.addr >> 18, static_cast<uint32_t>(k.lane_mask),
                  static_cast<uint32_t>(k.lane_mask >> 32));
    dir.write_text(cd + "params.txt", text);
    // The data files hold 32-bit words whatever the precision.
    dir.write(cd + "A.bin", A);
    dir.write(cd + "B.bin", B);
    // This is R as it was before the command, not the result; the numpy model needs it to predict
    // the elements that are kept. The same holds for M.
    dir.write(cd + "R.bin", R);
    dir.write(cd + "M.bin", M);
  }
  ASSERT_TRUE(dir.run(kSgOracle)) << "the numpy model failed";
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(kSimCases[i].name);
    const std::string cd = oracle_case_dir(static_cast<int>(i));
    EXPECT_EQ(dir.read<uint32_t>(cd + "expected_R.bin"), got[i].R);
    const std::vector<uint32_t> want_M = dir.read<uint32_t>(cd + "expected_M.bin");
    // An empty expected_M means the model predicts no counts for this op, so M is not compared.
    if (!want_M.empty()) {
      EXPECT_EQ(want_M, got[i].M);
    }
  }
}

// Corner cases with hand-computed results: small tensors at NPU 0.
class SgCorner : public testing::Test {
 protected:
  void SetUp() override {
    ensure_cmodel();
    node_ = create_cmd_id_node();
  }
  void TearDown() override { destroy_cmd_id_node(node_); }
  cmd_id_node* node_ = nullptr;
};

// Long-form command of the element-wise or row-wise layout, all lanes on.
struct LongCmd {
  // 32 words make 1024 bits, enough for the highest field used here, the 32-bit address at bit
  // 960.
  uint32_t w[32] = {};
  explicit LongCmd(int op) {
    set(41, 4, 6), set(45, 5, static_cast<uint32_t>(op)), set(55, 4, 1);
    set(192, 32, ~0u), set(224, 32, ~0u);
  }
  // Returns the object so that calls can be chained; a later set of the same field replaces the
  // earlier value.
  LongCmd& set(uint32_t where, uint32_t len, uint64_t v) {
    cmd_field_merge([this](uint32_t i) { return w[i]; },
                    [this](uint32_t i, uint32_t x) { w[i] = x; }, where, len, v);
    return *this;
  }
  void run() { cmodel_call_atomic(0, w, ENGINE_BD); }
};

const char kSimFile[] = "c_model/src/atomic_sg";
const char kSimLineFile[] = "c_model/src/atomic_sgl";

// Builds the regular expression that the dying child's error output must match. The condition is C
// code full of brackets and stars, so its special characters are escaped. The line number is part
// of the match and must be kept in step with the simulator's source.
std::string sim_death(const char* file, const char* func, int line, const char* cond) {
  std::string c;
  for (const char* q = cond; *q; ++q) {
    if (std::strchr("\\^$.|?*+()[]{}", *q)) c += '\\';
    c += *q;
  }
  return "ASSERT " + std::string(file) + ": " + func + ": " + std::to_string(line) + ": " + c +
         "\nASSERT info: none\\.";
}

TEST_F(SgCorner, GatherExceptionIndexFillsKeepsOrIsOrdinary) {
  const Opd A = opd(1, 1, 1, 4, 0x0, 0, INT8), B = opd(1, 3, 1, 1, 0x8000, 1, INT8),
            R = opd(1, 1, 1, 3, 0x10000, 0, INT8);
  // Writes the operands afresh on each call, so one run's result cannot pass for the next one's.
  auto run = [&](int fill, int limit) {
    put(A, {10, 11, 12, 13});
    put(B, {2, 0xFF, 0});
    put(R, {7, 7, 7});
    atomic_pl_sgd1_gen_cmd(A.addr, B.addr, R.addr, 4, 1, 1, 3, fill, 0x12399, limit, INT8, INT8, 0,
                           node_);
    return get(R);
  };
  // Index 2 reads 12 and index 0 reads 10. The 0xFF between them takes the constant, of which an
  // INT8 result keeps the low byte: 0x12399 gives 0x99.
  EXPECT_EQ((std::vector<uint32_t>{12, 0x99, 10}), run(1, 1));
  EXPECT_EQ((std::vector<uint32_t>{12, 7, 10}), run(0, 1));
  // Without limit_enable 0xFF is an index like any other and must lie in A.
  EXPECT_EXIT(IN_CHILD(run(1, 0)), testing::ExitedWithCode(kAssertStatus),
              sim_death(kSimFile, "gather_d1_core", 77, "wa < param->A_w"));
  AssertSwitchOff off;
  // With assertions off, the out-of-range index leaves R at 7 although fill is 1: filling belongs
  // to exceptions, and with limit 0 this is not one.
  EXPECT_EQ((std::vector<uint32_t>{12, 7, 10}), run(1, 0));
}

TEST_F(SgCorner, TwoDimensionalCoordinateOfAllOnesIsAnException) {
  const Opd A = opd(1, 1, 6, 3, 0x0, 0, INT16), B = opd(1, 2, 1, 1, 0x8000, 1, INT32),
            R = opd(1, 1, 1, 2, 0x10000, 0, INT16);
  std::vector<uint32_t> a(18);
  for (uint32_t i = 0; i < 18; ++i) a[i] = 100 + i;  // A[h][w] = 100 + 3h + w
  put(A, a);
  // The first entry has a valid h of 5 but an all-ones w, which is enough for the fill. The second
  // reads row 5, column 2: 100 + 15 + 2 = 117.
  put(B, {(5u << 16) | 0xFFFF, (5u << 16) | 2});
  put(R, {1, 1});
  atomic_pl_sgd2_gen_cmd(A.addr, B.addr, R.addr, 6, 3, 1, 1, 1, 2, 1, 0xBEEF, 1, INT16, 1, node_);
  EXPECT_EQ((std::vector<uint32_t>{0xBEEF, 117}), get(R));
}

TEST_F(SgCorner, WindowGatherLimits) {
  const Opd A = opd(1, 1, 4, 4, 0x0, 0, INT8), B = opd(1, 2, 1, 2, 0x8000, 1, INT32);
  Opd R = opd(1, 1, 4, 2, 0x10000, 3, INT8);
  // Rows are 64 elements apart, so four rows take 256 for the channel and, with one channel, for
  // the batch.
  R.stride[0] = 256, R.stride[1] = 256, R.stride[2] = 64, R.stride[3] = 1;
  std::vector<uint32_t> a(16);
  for (uint32_t h = 0; h < 4; ++h)
    for (uint32_t w = 0; w < 4; ++w) a[h * 4 + w] = 10 * h + w;
  put(A, a);
  // Record 0 ends inside the table at its limits; record 1's h_max lies
  // below its origin, so every window row is an exception.
  put(B, {(1u << 16) | 1, (2u << 16) | 2, (2u << 16) | 1, (1u << 16) | 3});
  // 0x77 occurs neither in A nor as the fill value, so an element that was skipped would show.
  put(R, std::vector<uint32_t>(8, 0x77));
  atomic_pl_gather_rec_gen_cmd(A.addr, B.addr, R.addr, 1, 1, 4, 4, 2, 2, 2, 1, 0xEE, 0, INT8,
                               node_);
  // R[m][k]: m = dh * kw + dw.
  EXPECT_EQ((std::vector<uint32_t>{11, 0xEE, 12, 0xEE, 21, 0xEE, 22, 0xEE}), get(R));
}

TEST_F(SgCorner, ScatterLaterIndexWins) {
  const Opd A = opd(1, 1, 1, 3, 0x0, 0, INT8), B = opd(1, 3, 1, 1, 0x8000, 1, INT8),
            R = opd(1, 1, 1, 3, 0x10000, 0, INT8);
  put(A, {5, 6, 7});
  put(B, {1, 1, 0});
  put(R, {9, 9, 9});
  atomic_pl_sgd1_gen_cmd(A.addr, B.addr, R.addr, 3, 1, 1, 3, 0, 0, 0, INT8, INT8, 3, node_);
  // 5 and then 6 go to column 1, where 6 remains; 7 goes to column 0, and column 2 has no index
  // and keeps 9. The result depends on the sources being handled in order.
  EXPECT_EQ((std::vector<uint32_t>{7, 6, 9}), get(R));
}

TEST_F(SgCorner, MaskSelectAllZeroRowAndNonzero) {
  const Opd A = opd(1, 2, 1, 4, 0x0, 0, INT8), B = opd(1, 2, 1, 4, 0x8000, 0, INT8),
            R = opd(1, 2, 1, 4, 0x10000, 0, INT8), M = opd(1, 2, 1, 1, 0x18000, 1, INT16);
  put(A, {1, 2, 3, 4, 5, 6, 7, 8});
  put(B, {0, 0, 0, 0, 1, 0, 3, 0});
  put(R, std::vector<uint32_t>(8, 9));
  put(M, {0x55, 0x55});
  atomic_pes_mask_sel_gen_cmd(A.addr, B.addr, R.addr, M.addr, 4, 1, 2, 0, INT8, INT8, 8, node_);
  // Channel 0 has no mask set and keeps its 9s. Channel 1 selects elements 0 and 2, so 5 and 7 are
  // packed to the left and the tail is kept.
  EXPECT_EQ((std::vector<uint32_t>{9, 9, 9, 9, 5, 7, 9, 9}), get(R));
  // The count is written even for the empty row: 0 replaces 0x55.
  EXPECT_EQ((std::vector<uint32_t>{0, 2}), get(M));

  const Opd N = opd(1, 1, 1, 4, 0x0, 0, INT8), NR = opd(1, 1, 1, 4, 0x10000, 0, INT16);
  put(N, {0, 7, 0, 9});
  put(NR, {0xAAAA, 0xAAAA, 0xAAAA, 0xAAAA});
  atomic_pes_nonzero_gen_cmd(N.addr, NR.addr, M.addr, 1, 1, 4, INT8, INT16, 9, node_);
  // The positions of 7 and 9 are stored, not their values, and the tail keeps its old contents.
  EXPECT_EQ((std::vector<uint32_t>{1, 3, 0xAAAA, 0xAAAA}), get(NR));
  EXPECT_EQ(2u, get(M)[0]);
}

TEST_F(SgCorner, CountingScatterSkipsExceptionsWhenLimited) {
  const Opd B = opd(1, 1, 1, 3, 0x8000, 0, INT8), R = opd(1, 1, 1, 4, 0x0, 0, INT16);
  auto run = [&](int limit) {
    put(B, {2, 2, 0xFF});
    put(R, {0xFFFF, 1, 0xFFFF, 3});
    atomic_pes_scatter_ppd1_gen_cmd(R.addr, B.addr, 1, 1, 4, 3, limit, INT8, node_);
    return get(R);
  };
  EXPECT_EQ((std::vector<uint32_t>{0xFFFF, 1, 1, 3}), run(1));  // 0xFFFF + 2 wraps
  // With limit off, 0xFF is a plain index and fails the check against a width of 4.
  EXPECT_EXIT(IN_CHILD(run(0)), testing::ExitedWithCode(kAssertStatus),
              sim_death(kSimFile, "atomic_pes_scatter_ppd1", 904, "wr < param->R_w"));
}

TEST_F(SgCorner, FourCopiesThatDifferAreFatal) {
  Opd A = opd(4, 1, 1, 4, 0x20000, 3, INT8);
  A.stride[0] = 0x8000, A.stride[1] = 64, A.stride[2] = 64, A.stride[3] = 1;
  const Opd B = opd(1, 1, 1, 2, 0x0, 0, INT8), R = opd(1, 1, 1, 2, 0x10000, 0, INT8);
  // The fourth copy has 9 where the others have 3. The indices 3 and 0 do not touch that element,
  // so the check must cover the whole row and not just what is read.
  put(A, {1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 9, 4});
  put(B, {3, 0});
  put(R, {0, 0});
  EXPECT_EXIT(
      IN_CHILD(atomic_pem_gather_d1_gen_cmd(A.addr, B.addr, R.addr, 1, 4, 2, 0, 0, 0, 0, INT8, INT8,
                                            node_)),
      testing::ExitedWithCode(kAssertStatus),
      sim_death(kSimFile, "atomic_pem_gather_d1", 970, "((u8*)cur_A)[j] == ((u8*)A_ptr)[j]"));
  AssertSwitchOff off;  // copy 0 serves
  atomic_pem_gather_d1_gen_cmd(A.addr, B.addr, R.addr, 1, 4, 2, 0, 0, 0, 0, INT8, INT8, node_);
  EXPECT_EQ((std::vector<uint32_t>{4, 1}), get(R));
}

TEST_F(SgCorner, RowGatherFillSharedTablesAndRange) {
  // R_prec INT16: the fill keeps the low 16 bits of the constant.
  const Opd B = opd(1, 65, 2, 1, 0x8000, 0, INT8);
  // R has 65 channels against 64 tables, so channel 64 wraps round to NPU 0 and has to use the
  // same table as channel 0.
  Opd A = opd(1, 64, 2, 3, 0x0, 3, INT16), R = opd(1, 65, 2, 3, 0x10000, 3, INT16);
  A.stride[2] = 32, A.stride[3] = 1;  // one table per NPU
  // Two rows of 32 make 64 elements per channel. NPU 0 holds channels 0 and 64, so a batch takes
  // 128.
  R.stride[3] = 1, R.stride[2] = 32, R.stride[1] = 64, R.stride[0] = 128;
  std::vector<uint32_t> a(64 * 6);
  // The element at channel c, row h, column w is 6c + 3h + w, so a result row shows which table
  // and row it came from.
  for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<uint32_t>(i);
  put(A, a);
  std::vector<uint32_t> b(130, 1);
  b[1] = 0xFF;  // channel 0, row 1
  put(B, b);
  put(R, std::vector<uint32_t>(65 * 6, 0x4444));
  // Cuts one row of three out of the flat result, which has two rows per channel.
  auto row = [&](const std::vector<uint32_t>& r, int c, int h) {
    return std::vector<uint32_t>(r.begin() + (c * 2 + h) * 3, r.begin() + (c * 2 + h) * 3 + 3);
  };
  atomic_sgl_gen_cmd(A.addr, B.addr, R.addr, 2, 1, 65, 2, 3, 1, 1, 0x12345678, 1, INT8, INT16, 17,
                     node_);
  std::vector<uint32_t> r = get(R);
  EXPECT_EQ((std::vector<uint32_t>{3, 4, 5}), row(r, 0, 0));  // NPU 0's row 1
  EXPECT_EQ((std::vector<uint32_t>{0x5678, 0x5678, 0x5678}), row(r, 0, 1));
  EXPECT_EQ(row(r, 0, 0), row(r, 64, 0));  // channel 64: NPU 0
  // Channel 1 with index 1 reads from 6 + 3 = 9 onwards, its own lane's table.
  EXPECT_EQ((std::vector<uint32_t>{9, 10, 11}), row(r, 1, 0));
  // R is reset because the fill above left 0x5678 in the row that must now be kept.
  put(R, std::vector<uint32_t>(65 * 6, 0x4444));
  atomic_sgl_gen_cmd(A.addr, B.addr, R.addr, 2, 1, 65, 2, 3, 1, 0, 0, 1, INT8, INT16, 17, node_);
  EXPECT_EQ((std::vector<uint32_t>{0x4444, 0x4444, 0x4444}), row(get(R), 0, 1));

  b[1] = 2;  // beyond A_h
  put(B, b);
  EXPECT_EXIT(IN_CHILD(atomic_sgl_gen_cmd(A.addr, B.addr, R.addr, 2, 1, 65, 2, 3, 1, 0, 0, 1, INT8,
                                          INT16, 17, node_)),
              testing::ExitedWithCode(kAssertStatus),
              sim_death(kSimLineFile, "atomic_scatter_gather_line", 123, "ha < A_h"));
  AssertSwitchOff off;
  atomic_sgl_gen_cmd(A.addr, B.addr, R.addr, 2, 1, 65, 2, 3, 1, 0, 0, 1, INT8, INT16, 17, node_);
  // With assertions off, the row whose index is out of range is skipped and still holds 0x4444.
  EXPECT_EQ((std::vector<uint32_t>{0x4444, 0x4444, 0x4444}), row(get(R), 0, 1));
}

TEST_F(SgCorner, RowScatterLaterRowWinsAndMaskedRowSelect) {
  Opd A = opd(1, 1, 3, 2, 0x0, 3, INT8), R = opd(1, 1, 4, 2, 0x10000, 3, INT8);
  const Opd B = opd(1, 1, 3, 1, 0x8000, 0, INT8);
  A.stride[0] = 192, A.stride[1] = 192, A.stride[2] = 64, A.stride[3] = 1;
  R.stride[0] = 256, R.stride[1] = 256, R.stride[2] = 64, R.stride[3] = 1;
  put(A, {1, 2, 3, 4, 5, 6});
  put(B, {2, 0, 2});
  put(R, std::vector<uint32_t>(8, 0));
  atomic_sgl_gen_cmd(A.addr, B.addr, R.addr, 3, 1, 1, 4, 2, 0, 0, 0, 0, INT8, INT8, 18, node_);
  // Source row 1 lands in row 0. Rows 0 and 2 both go to row 2, where the later one, 5 and 6,
  // stays. Rows 1 and 3 have no index and keep 0.
  EXPECT_EQ((std::vector<uint32_t>{3, 4, 0, 0, 5, 6, 0, 0}), get(R));

  // Masks (0, 5, 0, 1) over four rows.
  Opd A4 = opd(1, 1, 4, 2, 0x0, 3, INT8);
  A4.stride[0] = 256, A4.stride[1] = 256, A4.stride[2] = 64, A4.stride[3] = 1;
  const Opd B4 = opd(1, 1, 4, 1, 0x8000, 0, INT8), M = opd(1, 1, 1, 1, 0x18000, 1, INT16);
  put(A4, {1, 2, 3, 4, 5, 6, 7, 8});
  put(B4, {0, 5, 0, 1});
  put(R, std::vector<uint32_t>(8, 0x33));
  put(M, {0});
  LongCmd cmd(PE_S_mask_seline);
  // The command is built by hand with the dimensions n = c = 1 at bits 256 and 272; the width 2
  // and the row count 4 follow at 304 and 352.
  cmd.set(72, 3, INT8).set(78, 3, INT8).set(90, 3, 3).set(256, 16, 1).set(272, 16, 1);
  cmd.set(304, 16, 2).set(352, 16, 4).set(576, 32, R.addr).set(608, 32, A4.addr);
  cmd.set(640, 32, B4.addr).set(960, 32, M.addr).run();
  // Masks 5 and 1 select rows 1 and 3, which are packed into the first two rows; the last two keep
  // 0x33.
  EXPECT_EQ((std::vector<uint32_t>{3, 4, 7, 8, 0x33, 0x33, 0x33, 0x33}), get(R));
  EXPECT_EQ(2u, get(M)[0]);
}

TEST_F(SgCorner, UnknownOpsAndOversizedCommands) {
  // Op 11 is unknown to the general entry point. Op 16 is a real op, but not one of the row-wise
  // ops, so atomic_sgl is called directly to show that it rejects it.
  EXPECT_EXIT(IN_CHILD(LongCmd(11).run()), testing::ExitedWithCode(kAssertStatus),
              sim_death(kSimFile, "atomic_sg", 1110, "0"));
  EXPECT_EXIT(IN_CHILD(atomic_sgl(0, LongCmd(16).w)), testing::ExitedWithCode(kAssertStatus),
              sim_death(kSimLineFile, "atomic_sgl", 185, "0"));
  {
    AssertSwitchOff off;
    // With assertions off both calls have to return normally; reaching the end of the block is the
    // check.
    LongCmd(12).run();
    atomic_sgl(0, LongCmd(16).w);
  }
  // A result far larger than the local memory is refused before any
  // host buffer is made, whatever the assertion switch says.
  LongCmd big(PE_S_nonzero);
  // n, c and width of 65535 ask for about 2.8e14 elements, while 64 lanes of 2^18 bytes hold 16
  // MB. The product also exceeds 32 bits, so the size must be computed in a wider type to be
  // refused.
  big.set(256, 16, 0xFFFF).set(272, 16, 0xFFFF).set(304, 16, 0xFFFF).set(352, 16, 1);
  big.set(368, 16, 0xFFFF).set(72, 3, INT16).set(75, 3, INT8);
  EXPECT_EXIT(IN_CHILD({
                AssertSwitchOff off;
                big.run();
              }),
              testing::ExitedWithCode(kAssertStatus), "is larger than the local memory");
}

}  // namespace
