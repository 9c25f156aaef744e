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
#include "conv_mm_test_util.h"
#include "sg_oracle_py.h"

namespace {

int esize(int prec) { return get_bytesize(static_cast<PREC>(prec)); }
uint32_t align_eu(uint32_t x, int prec) {
  const uint32_t eu = static_cast<uint32_t>(get_eu_num(static_cast<PREC>(prec)));
  return (x + eu - 1) / eu * eu;
}
uint32_t groups(uint32_t c, uint32_t addr) { return (c + (addr >> 18) + 63) / 64; }

// One local-memory operand: shape, address, layout (0 aligned, 1 compact,
// 3 strided) and precision.
struct Opd {
  int n = 0, c = 0, h = 0, w = 0;
  uint32_t addr = 0;
  int layout = 0;
  uint32_t stride[4] = {0, 0, 0, 0};
  int prec = 0;
  size_t count() const { return static_cast<size_t>(n) * c * h * w; }
};

void put(const Opd& o, const std::vector<uint32_t>& v) {
  std::vector<uint8_t> b(v.size() * esize(o.prec));
  for (size_t i = 0; i < v.size(); ++i) std::memcpy(&b[i * esize(o.prec)], &v[i], esize(o.prec));
  set_local_mem_tensor_data(b.data(), 0, o.n, o.c, o.h, o.w, o.addr, o.layout,
                            o.layout == 3 ? o.stride : nullptr, o.prec, ~0ull, false, false);
}

std::vector<uint32_t> get(const Opd& o) {
  std::vector<uint8_t> b(o.count() * esize(o.prec));
  get_local_mem_tensor_data(b.data(), 0, o.n, o.c, o.h, o.w, o.addr, o.layout,
                            o.layout == 3 ? o.stride : nullptr, o.prec, false);
  std::vector<uint32_t> v(o.count(), 0);
  for (size_t i = 0; i < v.size(); ++i) std::memcpy(&v[i], &b[i * esize(o.prec)], esize(o.prec));
  return v;
}

Opd opd(int n, int c, int h, int w, uint32_t addr, int layout, int prec) {
  Opd o;
  o.n = n, o.c = c, o.h = h, o.w = w, o.addr = addr, o.layout = layout, o.prec = prec;
  return o;
}

struct SimCase {
  const char* name;
  int op;
  int R_n, R_c, R_h, R_w, A_h, A_w, B_w, kh, kw;
  int B_prec, prec, A_prec;  // prec: R (and A, except for nonzero)
  int fill, limit, cs0;
  uint32_t fill_value;
  int npu;
  uint64_t lane_mask;
};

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
  int Ca = 0, B_c = 0;
};

Operands layout_of(const SimCase& k) {
  const uint32_t s = static_cast<uint32_t>(k.npu) << 18;
  Operands o;
  const int op = k.op;
  const uint32_t A = s, B = s | 0x8000, R = s | 0x10000, M = s | 0x18000;
  o.Ca = k.cs0 ? std::min(k.R_c, 64) : k.R_c;
  auto lane_rows = [&](int prec) {
    Opd a = opd(1, o.Ca, 1, k.A_w, A, 0, prec);
    if (k.cs0) a.layout = 3, a.stride[2] = align_eu(k.A_w, prec), a.stride[3] = 1;
    return a;
  };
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
      o.B_c = op == 0 ? k.R_w : k.A_w;
      o.A = opd(k.R_n, k.R_c, 1, k.A_w, A, 0, k.prec);
      o.B = opd(1, o.B_c, 1, 1, 0x8000, 1, k.B_prec);
      o.R = opd(k.R_n, k.R_c, 1, k.R_w, R, 0, k.prec);
      break;
    case 1:
    case 4:
      o.B_c = op == 1 ? k.R_w : k.A_w;
      o.A = opd(k.R_n, k.R_c, k.A_h, k.A_w, A, 0, k.prec);
      o.B = opd(1, o.B_c, 1, 1, 0x8000, 1, INT32);
      o.R = opd(k.R_n, k.R_c, k.R_h, k.R_w, R, 0, k.prec);
      break;
    case 2: {
      o.B_c = k.R_w;
      o.A = opd(k.R_n, k.R_c, k.A_h, k.A_w, A, 0, k.prec);
      o.B = opd(1, o.B_c, 1, 2, 0x8000, 1, INT32);
      o.R = line_opd(k.R_n, k.R_c, k.kh * k.kw, R, false);
      break;
    }
    case 5:
    case 6:
    case 13:
    case 14: {
      const bool gather = op == 5 || op == 13;
      o.A = lane_rows(k.prec);
      o.B = opd(k.R_n, k.R_c, 1, gather ? k.R_w : k.A_w, B, 0, k.B_prec);
      o.R = opd(k.R_n, k.R_c, 1, k.R_w, R, 0, k.prec);
      break;
    }
    case 7: {
      const uint32_t row = align_eu(k.A_w, k.prec);
      o.A = opd(4, o.Ca, 1, k.A_w, s | 0x20000, 3, k.prec);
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
      o.R = opd(k.R_n, k.R_c, 1, k.R_w, A, 0, INT16);
      o.has_A = false;
      break;
    default: {  // 17, 18, 19
      o.A = line_opd(1, o.Ca, k.A_h, A, k.cs0 != 0);
      if (!k.cs0) o.A.stride[1] = o.A.stride[2] * k.A_h, o.A.stride[0] = 0;
      const int hb = op == 17 ? k.R_h : k.A_h;
      o.B = opd(k.R_n, k.R_c, hb, 1, B, 0, k.B_prec);
      o.R = line_opd(k.R_n, k.R_c, op == 19 ? k.A_h : k.R_h, R, false);
      o.has_M = op == 19;
      break;
    }
  }
  o.M = opd(k.R_n, k.R_c, 1, 1, M, 1, INT16);
  return o;
}

uint32_t prec_mask(int prec) { return esize(prec) == 4 ? ~0u : (1u << (8 * esize(prec))) - 1; }

// Index and mask data of B for a case; `range` bounds the valid indices.
std::vector<uint32_t> make_b(const SimCase& k, const Operands& o, std::mt19937& rng) {
  std::vector<uint32_t> b(o.B.count());
  const uint32_t ev = k.B_prec == INT8 ? 0xFF : 0xFFFF;
  auto pick = [&](uint32_t range) {
    if (k.limit && rng() % 7 == 0) return ev;
    return static_cast<uint32_t>(rng() % range);
  };
  switch (k.op) {
    case 0:
    case 5:
    case 13:
    case 7:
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
        uint32_t wm = w0 + rng() % (k.A_w - w0 + 1) - 1, hm = h0 + rng() % (k.A_h - h0 + 1) - 1;
        if (rng() % 5 == 0) wm = k.A_w - 1, hm = k.A_h - 1;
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
      for (auto& v : b) v = rng() % 2 ? 0 : ((rng() & prec_mask(k.B_prec)) | 1u << (rng() % 8));
      break;
  }
  return b;
}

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
      auto put_field = [&cmd](uint32_t where, uint32_t len, uint64_t v) {
        cmd_field_merge([&cmd](uint32_t i) { return cmd[i]; },
                        [&cmd](uint32_t i, uint32_t x) { cmd[i] = x; }, where, len, v);
      };
      put_field(0, 1, 1), put_field(41, 4, 6), put_field(45, 5, PE_S_mask_seline);
      put_field(55, 4, 1), put_field(64, 3, k.prec), put_field(67, 3, k.B_prec);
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

TEST(SgSim, CommandsMatchIndependentModel) {
  REQUIRE_NUMPY();
  ensure_cmodel();
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  std::mt19937 rng(20261217);
  struct Got {
    std::vector<uint32_t> R, M;
  };
  std::vector<Got> got;
  int index = 0;
  for (const SimCase& k : kSimCases) {
    const Operands o = layout_of(k);
    const std::string cd = oracle_case_dir(index++);
    mkdir(dir.path(cd).c_str(), 0755);
    std::vector<uint32_t> A, B, R = rand_bits(o.R.count(), o.R.prec, rng), M;
    if (k.op == 9 || k.op == 16) {
      A = rand_bits(o.A.count(), o.A.prec, rng);
      for (auto& v : A)
        if (rng() % 2) v = 0;
    } else if (o.has_A) {
      A = rand_bits(o.A.count(), o.A.prec, rng);
      if (k.op == 7)  // the four copies agree
        for (size_t i = A.size() / 4; i < A.size(); ++i) A[i] = A[i % (A.size() / 4)];
    }
    if (o.has_B) B = make_b(k, o, rng);
    if (o.has_A) put(o.A, A);
    if (o.has_B) put(o.B, B);
    put(o.R, R);
    M = rand_bits(o.M.count(), INT16, rng);
    put(o.M, M);
    issue(k, o);
    got.push_back({get(o.R), get(o.M)});
    char text[512];
    std::snprintf(text, sizeof(text),
                  "op %d\nR_n %d\nR_c %d\nR_h %d\nR_w %d\nA_h %d\nA_w %d\nB_w %d\nB_c %d\nkh %d\n"
                  "kw %d\nB_prec %d\nprec %d\nfill %d\nfill_value %u\nlimit %d\nCa %d\n"
                  "r_npu %u\nm_npu %u\nmask_lo %u\nmask_hi %u\n",
                  k.op, k.R_n, k.R_c, k.R_h, k.R_w, k.A_h, k.A_w, o.B.w, o.B_c, k.kh, k.kw,
                  k.B_prec, k.prec, k.fill, k.fill_value, k.limit, o.Ca, o.R.addr >> 18,
                  o.M.addr >> 18, static_cast<uint32_t>(k.lane_mask),
                  static_cast<uint32_t>(k.lane_mask >> 32));
    dir.write_text(cd + "params.txt", text);
    dir.write(cd + "A.bin", A);
    dir.write(cd + "B.bin", B);
    dir.write(cd + "R.bin", R);
    dir.write(cd + "M.bin", M);
  }
  ASSERT_TRUE(dir.run(kSgOracle)) << "the numpy model failed";
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(kSimCases[i].name);
    const std::string cd = oracle_case_dir(static_cast<int>(i));
    EXPECT_EQ(dir.read<uint32_t>(cd + "expected_R.bin"), got[i].R);
    const std::vector<uint32_t> want_M = dir.read<uint32_t>(cd + "expected_M.bin");
    if (!want_M.empty()) {
      EXPECT_EQ(want_M, got[i].M);
    }
  }
}

}  // namespace
