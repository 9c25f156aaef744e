// MM and MM2 commands run on the C model against an independent model, and
// the corner cases of their rounding, saturation and accumulation order.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "atomic_mm_gen_cmd.h"
#include "cmodel_common.h"
#include "cmodel_simulators.h"
#include "conv_mm_test_util.h"
#include "gen_cmd_utils.h"
#include "mm_oracle_py.h"

namespace {

// Start addresses of the operands in local memory, 0x8000 bytes apart. An operand that needs more
// than that per NPU would overwrite the next one. All are multiples of 64, as aligned operands and
// the INT32 shift tensor require.
constexpr uint32_t kL = 0x0, kR = 0x8000, kY = 0x10000, kOpd2 = 0x18000;

// One command and its operand shapes. run_mm_case turns a row into operands, an encoder call and
// the parameters of the model; fields that a form does not use stay 0.
struct MmCase {
  const char* name;
  int kind;  // 1 MM, 2 MM2
  int eu;    // MM: 1 float or integer, 2 quantised, 3 quantised with ReLU
  // lr is the type of both L and R, yp that of the result. The float and integer MM encoders take
  // no result type, so for them yp just tells how Y is read back and judged.
  int lr, yp;
  // N must be a multiple of RW for MM, because the channel count of R is passed as N / RW and
  // would drop a partial channel. K has no such limit: 40 columns with LW 16 take three channels,
  // the last holding 8.
  int M, K, N, LW, RW;  // LW, RW: columns per channel of L and R (MM only)
  // R_trans and R_const reach the encoder in MM2 cases alone. opd2_const covers the bias or shift
  // of MM and the zero-point of MM2.
  int L_trans, R_trans, L_const, R_const, opd2_const;
  // Some constants carry extra high bits on purpose: 0xABCD3C00 as FP16 must act as 0x3C00, and
  // 0x1F7 as INT8 as 0xF7. The encoder gets the full word, the model the masked value.
  uint32_t L_val, R_val, opd2_val;  // constants in their address fields
  // lshift scales the old value and so matters with add set. round_mode matters for INT32
  // operands, whose sums are shifted right when the shift is negative.
  int add, L_sign, R_sign, opd2_sign, lshift, rshift, round_mode;
};

// clang-format off
const MmCase kMmCases[] = {
    // name                       kind eu lr     yp     M  K   N   LW  RW tL tR cL cR c3 Lval        Rval   opd2val     add Ls Rs 3s lsh rsh rm
    {"mm_fp32_bias_add",            1, 1, FP32,  FP32,  5, 40, 32, 16, 16, 0, 0, 0, 0, 0, 0,          0,     0,          1, 0, 0, 0, 0, 0, 0},
    {"mm_fp32_trans_const_bias",    1, 1, FP32,  FP32,  6, 20, 16, 4,  16, 1, 0, 0, 0, 1, 0,          0,     0x3F000000, 0, 0, 0, 0, 0, 0, 0},
    {"mm_fp32_const_L",             1, 1, FP32,  FP32,  3, 10, 16, 16, 16, 0, 0, 1, 0, 0, 0x3FC00000, 0,     0,          0, 0, 0, 0, 0, 0, 0},
    {"mm_int8",                     1, 1, INT8,  INT32, 4, 70, 64, 64, 64, 0, 0, 0, 0, 0, 0,          0,     0,          0, 1, 0, 1, 0, 0, 0},
    {"mm_int16",                    1, 1, INT16, INT32, 3, 33, 32, 32, 32, 0, 0, 0, 0, 0, 0,          0,     0,          0, 1, 1, 1, 0, 0, 0},
    {"mm_int32_shift_tensor",       1, 1, INT32, INT32, 3, 5,  16, 16, 16, 0, 0, 0, 0, 0, 0,          0,     0,          0, 1, 1, 1, 0, 0, RM_HALF_TO_EVEN},
    {"mm_int32_unsigned_const",     1, 1, INT32, INT32, 3, 6,  16, 16, 16, 0, 0, 0, 0, 1, 0,          0,     0x1FD,      0, 0, 0, 1, 0, 0, RM_HALF_AWAY_FROM_ZERO},
    {"mm_quant_int8_relu",          1, 3, INT8,  INT8,  4, 64, 64, 32, 64, 0, 0, 0, 0, 0, 0,          0,     0,          0, 1, 1, 1, 0, 4, 0},
    {"mm_quant_int16_add",          1, 2, INT8,  INT16, 3, 20, 32, 64, 32, 0, 0, 0, 0, 1, 0,          0,     0xFFFF8001, 1, 1, 0, 1, 3, 2, 0},
    {"mm_quant_unsigned_trans",     1, 2, INT8,  INT8,  5, 12, 64, 8,  64, 1, 0, 0, 0, 0, 0,          0,     0,          0, 0, 0, 0, 0, 7, 0},
    {"mm2_fp16_nn_k40_add",         2, 0, FP16,  FP32,  4, 40, 8,  0,  0,  0, 0, 0, 0, 0, 0,          0,     0,          1, 0, 0, 0, 0, 0, 0},
    {"mm2_bf16_nt",                 2, 0, BFP16, BFP16, 3, 70, 5,  0,  0,  0, 1, 0, 0, 0, 0,          0,     0,          0, 0, 0, 0, 0, 0, 0},
    {"mm2_fp16_tt",                 2, 0, FP16,  FP16,  6, 33, 4,  0,  0,  1, 1, 0, 0, 0, 0,          0,     0,          0, 0, 0, 0, 0, 0, 0},
    {"mm2_fp16_const_L",            2, 0, FP16,  FP32,  2, 10, 3,  0,  0,  0, 0, 1, 0, 0, 0xABCD3C00, 0,     0,          0, 0, 0, 0, 0, 0, 0},
    {"mm2_int8_nn_zp_tensor_add",   2, 0, INT8,  INT32, 3, 70, 6,  0,  0,  0, 0, 0, 0, 0, 0,          0,     0,          1, 1, 0, 0, 0, 0, 0},
    {"mm2_int8_nt_zp_const",        2, 0, INT8,  INT32, 4, 9,  65, 0,  0,  0, 1, 0, 0, 1, 0,          0,     0x103,      0, 0, 1, 0, 0, 0, 0},
    {"mm2_int8_tt_const_R_add",     2, 0, INT8,  INT32, 5, 6,  7,  0,  0,  1, 1, 0, 1, 0, 0,          0x1F7, 0,          1, 1, 1, 0, 0, 0, 0},
};
// clang-format on

int esize(int prec) { return get_bytesize(static_cast<PREC>(prec)); }

// Keeps the low size bytes of each element, relying on a little-endian host: 0x1FD packed to one
// byte is 0xFD.
std::vector<uint8_t> pack(const std::vector<uint32_t>& v, int size) {
  std::vector<uint8_t> out(v.size() * size);
  for (size_t i = 0; i < v.size(); ++i) std::memcpy(&out[i * size], &v[i], size);
  return out;
}

// Widens elements with zeros, so a signed value comes back as its bare bits. The zero fill matters
// because memcpy sets just the low size bytes.
std::vector<uint32_t> unpack(const std::vector<uint8_t>& b, int size) {
  std::vector<uint32_t> out(b.size() / size, 0);
  for (size_t i = 0; i < out.size(); ++i) std::memcpy(&out[i], &b[i * size], size);
  return out;
}

// rows and cols describe the input, and the output is cols x rows. In a 2 x 3 matrix the element
// (0, 2) moves from index 2 to index 2 * 2 + 0 = 4.
std::vector<uint32_t> transpose(const std::vector<uint32_t>& v, int rows, int cols) {
  std::vector<uint32_t> t(v.size());
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c)
      t[static_cast<size_t>(c) * rows + r] = v[static_cast<size_t>(r) * cols + c];
  return t;
}

// Matrix view: rows x cols with w columns per channel, the last channel partial.
void put_matrix(const std::vector<uint32_t>& m, int rows, int cols, int w, uint32_t addr,
                int prec) {
  // Rounds up, so a partial last channel still counts: 40 columns of 16 give 3.
  const int ch = (cols + w - 1) / w;
  std::vector<uint32_t> padded(static_cast<size_t>(rows) * ch * w, 0);
  // A row occupies ch * w slots, padding included. With w = 16 and ch = 3, row 1 column 20 lands
  // at (1 * 3 + 1) * 16 + 4 = 68.
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c)
      padded[(static_cast<size_t>(r) * ch + c / w) * w + c % w] =
          m[static_cast<size_t>(r) * cols + c];
  const std::vector<uint8_t> b = pack(padded, esize(prec));
  // Matrix rows become the batch dimension and column groups the channels, with height 1.
  set_local_mem_tensor_data(b.data(), 0, rows, ch, 1, w, addr, 0, nullptr, prec, ~0ull, false,
                            false);
}

// Inverse of put_matrix: reads whole channels and drops the padding. Asking for fewer columns than
// w is fine, so a 1 x 1 read with w = 16 returns the first element.
std::vector<uint32_t> get_matrix(int rows, int cols, int w, uint32_t addr, int prec) {
  const int ch = (cols + w - 1) / w;
  std::vector<uint8_t> b(static_cast<size_t>(rows) * ch * w * esize(prec));
  get_local_mem_tensor_data(b.data(), 0, rows, ch, 1, w, addr, 0, nullptr, prec, false);
  const std::vector<uint32_t> padded = unpack(b, esize(prec));
  std::vector<uint32_t> m(static_cast<size_t>(rows) * cols);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c)
      m[static_cast<size_t>(r) * cols + c] =
          padded[(static_cast<size_t>(r) * ch + c / w) * w + c % w];
  return m;
}

// MM2 operands: one row per channel.
void put_rows(const std::vector<uint32_t>& m, int rows, int cols, uint32_t addr, int prec) {
  const std::vector<uint8_t> b = pack(m, esize(prec));
  set_local_mem_tensor_data(b.data(), 0, 1, rows, 1, cols, addr, 0, nullptr, prec, ~0ull, false,
                            false);
}

// Needs no padding, since a row lies whole in one channel. The result is in stored order, so the
// caller must transpose it for MM_TT.
std::vector<uint32_t> get_rows(int rows, int cols, uint32_t addr, int prec) {
  std::vector<uint8_t> b(static_cast<size_t>(rows) * cols * esize(prec));
  get_local_mem_tensor_data(b.data(), 0, 1, rows, 1, cols, addr, 0, nullptr, prec, false);
  return unpack(b, esize(prec));
}

// Builds random operands, loads them in the layout the command expects, issues it, reads Y back
// and writes the model's inputs. The return value is M x N raw elements in row order, whatever the
// stored orientation. The generator is shared by the cases, so adding or reordering rows changes
// the data of later ones.
std::vector<uint32_t> run_mm_case(const MmCase& k, const OracleDir& dir, int index,
                                  std::mt19937& rng) {
  const std::string cd = oracle_case_dir(index);
  mkdir(dir.path(cd).c_str(), 0755);
  const int M = k.M, K = k.K, N = k.N, lsz = esize(k.lr);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  // Keeps INT32 sums well inside 64 bits. Signed products reach 2^24 and five of them about 84
  // million, so a left shift by up to 8 can still pass 2^31 and meet the saturation.
  std::uniform_int_distribution<int32_t> i12(-4096, 4096);
  // Six products of at most 16383 * 16383 make about 1.61e9, which stays under 2^32 before the
  // shift.
  std::uniform_int_distribution<uint32_t> u14(0, 16383);
  auto rand_elem = [&](int prec) -> uint32_t {
    switch (prec) {
      case INT8:
        return rng() & 0xFF;
      case INT16:
        return rng() & 0xFFFF;
      case INT32:
        return k.L_sign ? static_cast<uint32_t>(i12(rng)) : u14(rng);
      default:
        return raw_of(unit(rng), prec);
    }
  };
  // Four-byte types need their own branch, because shifting a 32-bit value by 32 is undefined.
  const uint32_t lmask = lsz == 4 ? ~0u : (1u << (8 * lsz)) - 1;
  std::vector<uint32_t> L(static_cast<size_t>(M) * K), R(static_cast<size_t>(K) * N);
  // A constant operand becomes a matrix filled with its masked value, so the model treats it like
  // any other.
  for (auto& v : L) v = k.L_const ? (k.L_val & lmask) : rand_elem(k.lr);
  for (auto& v : R) v = k.R_const ? (k.R_val & lmask) : rand_elem(k.lr);
  std::vector<uint32_t> old(static_cast<size_t>(M) * N);
  // Filled even when add is 0, because the model reads old.bin in every case.
  for (auto& v : old) {
    if (k.yp == FP32)
      v = raw_of(unit(rng), FP32);
    else if (k.kind == 1 && k.eu >= 2)
      v = rng() & 0xFFFF;  // accumulation reads INT16
    else
      v = rng();
  }

  cmd_id_node* node = create_cmd_id_node();
  std::vector<uint32_t> got;
  if (k.kind == 1) {
    // Third operand: FP32 bias, INT8 shift or INT16 bias, one per column.
    const int opd2_prec = k.eu >= 2 ? INT16 : (k.lr == INT32 ? INT8 : FP32);
    // Masks a constant to the size of its type, so 0x1FD as a shift is 0xFD, or -3 when signed.
    const uint32_t o2mask = esize(opd2_prec) == 4 ? ~0u : (1u << (8 * esize(opd2_prec))) - 1;
    std::vector<uint32_t> opd2(N);
    // Negative shifts go right with rounding and positive ones go left, so the range covers both
    // paths.
    std::uniform_int_distribution<int> shift(-8, 8);
    // The INT16 bias is drawn from 0 to 6000 and moved down to -3000 to 3000, then cut to its 16
    // raw bits.
    for (auto& v : opd2) {
      if (k.opd2_const)
        v = k.opd2_val & o2mask;
      else if (opd2_prec == INT8)
        v = static_cast<uint32_t>(shift(rng)) & 0xFF;
      else if (opd2_prec == INT16)
        v = static_cast<uint32_t>(static_cast<int>(rng() % 6001) - 3000) & 0xFFFF;
      else
        v = raw_of(unit(rng), FP32);
    }
    // LW counts columns of the matrix as stored. With M = 6, K = 20 and LW = 4, a transposed L is
    // 20 rows of 6 columns in 2 channels. A constant L is not loaded, since its value travels in
    // the address field.
    if (k.L_trans)
      put_matrix(transpose(L, M, K), K, M, k.LW, kL, k.lr);
    else if (!k.L_const)
      put_matrix(L, M, K, k.LW, kL, k.lr);
    put_matrix(R, K, N, k.RW, kR, k.lr);
    // INT8 and INT16 integer MM read no third operand, so none is loaded for them.
    if (!k.opd2_const && (k.eu >= 2 || k.lr == FP32 || k.lr == INT32))
      put_matrix(opd2, 1, N, k.RW, kOpd2, opd2_prec);
    if (k.add) put_matrix(old, M, N, k.RW, kY, k.yp);
    // A transposed L has M columns in memory, so the channel count has to come from M and not K.
    const int stored_cols = k.L_trans ? M : K;
    const int L_C = (stored_cols + k.LW - 1) / k.LW;
    const uint32_t L_addr = k.L_const ? k.L_val : kL, o2 = k.opd2_const ? k.opd2_val : kOpd2;
    if (k.eu >= 2)
      atomic_mm_quant_gen_cmd(L_addr, kR, kY, o2, k.LW, L_C, k.RW, N / k.RW, M, K, k.L_trans,
                              k.L_const, k.L_sign, k.R_sign, k.opd2_sign, k.opd2_const, k.lshift,
                              k.rshift, k.add, k.eu == 3, k.yp, node);
    else if (k.lr == FP32)
      atomic_mm_gen_cmd(L_addr, kR, kY, o2, k.LW, L_C, k.RW, N / k.RW, M, K, k.L_trans, k.L_const,
                        k.opd2_const, k.add, node);
    else
      atomic_mm_int_gen_cmd(L_addr, kR, kY, o2, k.LW, L_C, k.RW, N / k.RW, M, K, k.L_trans,
                            k.L_const, k.opd2_const, k.L_sign, k.R_sign, k.lr, k.round_mode, node);
    got = get_matrix(M, N, k.RW, kY, k.yp);
    // The element size follows opd2_prec, which is the width the model expects: 4 bytes for a
    // float bias, 1 for a shift, 2 for a quantised bias.
    dir.write(cd + "opd2.bin", pack(opd2, esize(opd2_prec)));
  } else {
    // TT is the form whose result lies transposed, which also changes how the zero-points and the
    // old values must be laid out.
    const bool tt = k.L_trans && k.R_trans;
    if (!k.L_const) {
      if (k.L_trans)
        put_rows(transpose(L, M, K), K, M, kL, k.lr);
      else
        put_rows(L, M, K, kL, k.lr);
    }
    if (!k.R_const) {
      if (k.R_trans)
        put_rows(transpose(R, K, N), N, K, kR, k.lr);
      else
        put_rows(R, K, N, kR, k.lr);
    }
    // Drawn for float cases too, where neither the command nor the model uses it.
    std::vector<uint32_t> zp(N);
    for (auto& v : zp) v = k.opd2_const ? (k.opd2_val & 0xFF) : (rng() & 0xFF);
    if (k.lr == INT8 && !k.opd2_const) {
      if (tt) {
        const std::vector<uint8_t> b = pack(zp, 1);
        // In TT form each result column is a channel, so each of the N channels needs just its own
        // zero-point, one byte in compact layout.
        set_local_mem_tensor_data(b.data(), 0, 1, N, 1, 1, kOpd2, 1, nullptr, INT8, ~0ull, false,
                                  false);
      } else {
        // In NN and NT form a result row lies in one channel and spans all N columns, so every NPU
        // needs the full list. The 64 channels place one copy on each.
        std::vector<uint32_t> copies;
        for (int c = 0; c < 64; ++c) copies.insert(copies.end(), zp.begin(), zp.end());
        const std::vector<uint8_t> b = pack(copies, 1);
        // The width stride of 1 keeps the N bytes of a copy next to each other, with no alignment
        // gaps.
        const uint32_t stride[4] = {0, 0, static_cast<uint32_t>(N), 1};
        set_local_mem_tensor_data(b.data(), 0, 1, 64, 1, N, kOpd2, 3, stride, INT8, ~0ull, false,
                                  false);
      }
    }
    // The command adds to Y in place, so the old values must have the same orientation as the
    // result it will store.
    if (k.add) {
      if (tt)
        put_rows(transpose(old, M, N), N, M, kY, k.yp);
      else
        put_rows(old, M, N, kY, k.yp);
    }
    // MM2 accepts a constant on either side; its value replaces the address.
    const uint32_t L_addr = k.L_const ? k.L_val : kL, R_addr = k.R_const ? k.R_val : kR;
    if (k.lr == INT8)
      atomic_mm2_fix8b_gen_cmd(L_addr, R_addr, kY, k.opd2_const ? k.opd2_val : kOpd2, M, K, N,
                               k.L_trans, k.R_trans, k.L_const, k.R_const, k.opd2_const, k.L_sign,
                               k.R_sign, k.add, node);
    else
      atomic_mm2_gen_cmd(L_addr, R_addr, kY, M, K, N, k.L_trans, k.R_trans, k.L_const, k.R_const,
                         k.add, k.lr, k.yp, node);
    // MM_TT stores the result transposed: N channels of M.
    got = tt ? transpose(get_rows(N, M, kY, k.yp), N, M) : get_rows(M, N, kY, k.yp);
    dir.write(cd + "zp.bin", pack(zp, 1));
  }
  destroy_cmd_id_node(node);

  char text[512];
  // The keys are looked up by name in the model script, so renaming one here breaks the lookup
  // there.
  std::snprintf(text, sizeof(text),
                "kind %d\neu %d\nlr_prec %d\ny_prec %d\nM %d\nK %d\nN %d\nadd_result %d\n"
                "L_sign %d\nR_sign %d\nopd2_sign %d\nlshift %d\nrshift %d\nround_mode %d\n",
                k.kind, k.eu, k.lr, k.yp, M, K, N, k.add, k.L_sign, k.R_sign, k.opd2_sign, k.lshift,
                k.rshift, k.round_mode);
  dir.write_text(cd + "params.txt", text);
  // L and R are written as M x K and K x N, not as they were stored. A wrong transpose by the
  // command therefore shows up as a mismatch.
  dir.write(cd + "L.bin", pack(L, lsz));
  dir.write(cd + "R.bin", pack(R, lsz));
  // Written as full 32-bit words for every result type, because the model reads old.bin as uint32
  // and narrows it itself.
  dir.write(cd + "old.bin", old);
  return got;
}

// Commands for all cases run first, then the script once over all the directories, then the
// comparison.
TEST(MmSim, CommandsMatchIndependentModel) {
  REQUIRE_NUMPY();
  ensure_cmodel();
  OracleDir dir;
  ASSERT_TRUE(dir.ok());
  // A fixed seed makes a failure repeatable.
  std::mt19937 rng(71047);
  const int count = static_cast<int>(sizeof(kMmCases) / sizeof(kMmCases[0]));
  std::vector<std::vector<uint32_t>> got;
  // The index names the case directory, so got[i] and the later check must use the same i.
  for (int i = 0; i < count; ++i) got.push_back(run_mm_case(kMmCases[i], dir, i, rng));
  ASSERT_TRUE(dir.run(kMmOracle)) << "the model script failed";

  // Each case equals the model; float forms also lie near an order-free
  // float64 product.
  for (int i = 0; i < count; ++i) {
    const MmCase& k = kMmCases[i];
    // Selects the extra closeness check. The integer forms must match exactly and have no float64
    // reference.
    const bool is_float = k.lr == FP32 || k.lr == FP16 || k.lr == BFP16;
    ASSERT_NO_FATAL_FAILURE(check_against_oracle(dir, i, k.name, got[i], is_float, k.yp, k.K));
  }
}

// Single-element commands whose results the unit's rules fix exactly.
TEST(MmSim, RoundingAndSaturationCorners) {
  ensure_cmodel();
  // Multiplies one element of L by a row of 16 equal values, filling the R channel, and reads back
  // the first column. The shift is a signed constant byte: 0xFD is -3, a right shift by 3.
  auto mm_int32 = [](int32_t l, int32_t r, uint32_t shift_const) {
    const std::vector<uint32_t> L = {static_cast<uint32_t>(l)}, R(16, static_cast<uint32_t>(r));
    put_matrix(L, 1, 1, 16, kL, INT32);
    put_matrix(R, 1, 16, 16, kR, INT32);
    cmd_id_node* node = create_cmd_id_node();
    atomic_mm_int_gen_cmd(kL, kR, kY, shift_const, 16, 1, 16, 1, 1, 1, 0, 0, 1, 1, 1, INT32,
                          RM_HALF_TO_EVEN, node);
    destroy_cmd_id_node(node);
    return static_cast<int32_t>(get_matrix(1, 1, 16, kY, INT32)[0]);
  };
  // 20 >> 3 is 2 with remainder 4, exactly half, and 2 is even, so it stays. For 28 the quotient 3
  // is odd, so it goes up to 4.
  EXPECT_EQ(2, mm_int32(20, 1, 0xFD)) << "20 / 8 = 2.5, ties to even";
  EXPECT_EQ(4, mm_int32(28, 1, 0xFD)) << "28 / 8 = 3.5";
  EXPECT_EQ(80, mm_int32(20, 1, 2)) << "shift 2 multiplies by 4";
  // The product is 2^32, which is cut to the largest INT32; wrapping to 32 bits would give 0.
  EXPECT_EQ(0x7FFFFFFF, mm_int32(1 << 16, 1 << 16, 0)) << "saturates";

  // R is all ones and the bias a constant 0, so the sum is l itself, plus old shifted left by 4
  // when add is set. The old value is loaded in any case but counts just with add.
  auto mm_quant = [](int8_t l, int eu3, int rshift, int add, int16_t old) {
    const std::vector<uint32_t> L = {static_cast<uint8_t>(l)}, R(64, 1);
    put_matrix(L, 1, 1, 64, kL, INT8);
    put_matrix(R, 1, 64, 64, kR, INT8);
    put_matrix(std::vector<uint32_t>(64, static_cast<uint16_t>(old)), 1, 64, 64, kY, INT16);
    cmd_id_node* node = create_cmd_id_node();
    atomic_mm_quant_gen_cmd(kL, kR, kY, 0, 64, 1, 64, 1, 1, 1, 0, 0, 1, 1, 0, 1, 4, rshift, add,
                            eu3, INT16, node);
    destroy_cmd_id_node(node);
    // The elements come back zero-extended, so the cast is needed to see negative results.
    return static_cast<int16_t>(get_matrix(1, 1, 64, kY, INT16)[0]);
  };
  EXPECT_EQ(0, mm_quant(-100, 1, 0, 0, 0)) << "ReLU: a negative sum gives 0";
  EXPECT_EQ(2, mm_quant(3, 0, 1, 0, 0)) << "1.5 rounds half up";
  // (-3 + 1) >> 1 is -1: a half goes towards positive infinity, not away from zero.
  EXPECT_EQ(-1, mm_quant(-3, 0, 1, 0, 0)) << "-1.5 rounds half up";
  // -1 << 4 is -16 and the product 5 is added after the shift, giving -11. Shifting the whole sum
  // would give 64.
  EXPECT_EQ(-16 + 5, mm_quant(5, 0, 0, 1, -1)) << "old -1 with lshift 4 starts at -16";
}

// The adder tree sums 32 products at a time onto the running value: with an
// old value of 2^24 and K = 40, each chunk's sum (1, then 1) is lost in
// rounding on its own, where one sum of all 40 products (2) would not be.
TEST(MmSim, HalfPrecisionChunksOf32) {
  ensure_cmodel();
  const int K = 40;
  std::vector<uint32_t> L(K), R(K, 0x3C00);
  // The first chunk is 32 * 1/32 = 1 and the remaining 8 products are 8 * 1/8 = 1, so each chunk
  // sums exactly, and R is 1.0 throughout.
  for (int k = 0; k < K; ++k) L[k] = k < 32 ? 0x2800 : 0x3000;  // 1/32, then 1/8
  // L is a single row in one channel, while R has one element in each of 40 channels.
  put_rows(L, 1, K, kL, FP16);
  put_rows(R, K, 1, kR, FP16);
  put_rows({raw_of(16777216.0f, FP32)}, 1, 1, kY, FP32);
  cmd_id_node* node = create_cmd_id_node();
  atomic_mm2_gen_cmd(kL, kR, kY, 1, K, 1, 0, 0, 0, 0, 1, FP16, FP32, node);
  destroy_cmd_id_node(node);
  fp32 y;
  y.bits = get_rows(1, 1, kY, FP32)[0];
  // Floats are 2 apart from 2^24 on, so adding 1 is a tie that rounds to the even 2^24, twice.
  // Adding 2 at once would give 16777218.
  EXPECT_EQ(16777216.0f, y.fval);
}

TEST(MmSimDeath, UnknownMm2ModeIsFatal) {
  ensure_cmodel();
  // The command is built by hand because the encoders derive the operation code themselves and
  // offer no way to pass a bad one.
  std::vector<uint32_t> cmd(33, 0);
  set_reg_id_val(cmd.data(), REG_ID_VAL(4, 41), 2);
  // Bit 45 is bit 13 of word 1, where the operation code sits. TT is 6 there, and 7 stands for no
  // MM2 form.
  set_reg_id_val(cmd.data(), REG_ID_VAL(5, 45), 7);
  EXPECT_EXIT(IN_CHILD(atomic_mm2(0, cmd.data())), testing::ExitedWithCode(kAssertStatus),
              "ASSERT c_model/src/atomic_mm2: atomic_mm2: 740: 0\nASSERT info: wrong mm op");
  // Must come after the death check, which depends on the assertion ending the process. From here
  // on the call has to return normally.
  AssertSwitchOff off;
  atomic_mm2(0, cmd.data());  // no effect, no crash
}

}  // namespace
