// Column hash: for every row e of eleven global columns of field elements,
// word 1 of the Poseidon permutation (width 12, x^5, 8 full and 57 sparse
// partial rounds) of (2047, column values of row e). Seven forms compute the
// same hashes; they differ in where the constants come from: immediates
// (forms 1, 2), rows resident in local memory (3, 4), rows streamed from a
// table block in global memory (5, 6) or written by the firmware (7).
//
// Inputs at or above r, and tables never written (init 0 on a chip that
// never ran init 1), give undefined hashes without a message.
#include <cstring>
#include <vector>

#include "backend_assert.h"
#include "column_hash_kernels.h"
#include "firmware_api_records.h"
#include "nodechip_fr.h"
#include "registered_kernels.h"
#include "tpu_device.h"

namespace {

using nodechip_fr::align64;

// The offsets below follow from the row counts: 8 rows end at 3072, 12 more at 7680, 12 more at
// 12288 and 57 more at 34176. Another 57 rows give 56064 bytes, or 54240 when each takes 352 bytes
// instead of 384. A change to one row count shifts all later offsets.
constexpr uint32_t kElem = 32;           // bytes of one element
constexpr uint32_t kRow = 384;           // a table row: 12 elements
constexpr uint32_t kConstRows = 0;       // 8 rows of round constants
constexpr uint32_t kMRows = 3072;        // 12 rows of the MDS matrix
constexpr uint32_t kPRows = 7680;        // 12 rows of the pre-sparse matrix
constexpr uint32_t kSparseRows = 12288;  // 57 rows (S0, SR[p])
constexpr uint32_t kResidentSc = 34176;  // form 4: 57 rows SC[p] at 384-byte steps
constexpr uint32_t kResidentBytes = 56064;
constexpr uint32_t kBlockScStep = 352;  // the global block packs the SC rows
constexpr uint32_t kBlockBytes = 54240;
constexpr int kPartial = 57;

// The resident table image (form 4's layout, 56064 bytes) in Montgomery form.
const std::vector<uint16_t>& resident_image() {
  // Built on first use and kept for the life of the program, so the pointers into it held by img_
  // stay valid. Elements are 16 limbs of 16 bits; bytes not written below stay zero.
  static const std::vector<uint16_t> image = [] {
    std::vector<uint16_t> v(kResidentBytes / 2, 0);
    auto put = [&](uint32_t off, const uint16_t* elems, int count) {
      std::memcpy(&v[off / 2], elems, static_cast<size_t>(count) * kElem);
    };
    // PH11_C holds 60 constants for the first five rows, then one for each of the 57 partial
    // rounds, then 36 for the last three rows. That is why the second loop starts at 117 = 60 +
    // 57; the ones in between are not in the image and partial_round takes them as immediates.
    for (int k = 0; k < 5; ++k) put(kConstRows + k * kRow, PH11_C + 16 * 12 * k, 12);
    for (int k = 0; k < 3; ++k) put(kConstRows + (5 + k) * kRow, PH11_C + 16 * (117 + 12 * k), 12);
    for (int j = 0; j < 12; ++j) put(kMRows + j * kRow, PH11_M + 16 * 12 * j, 12);
    for (int j = 0; j < 12; ++j) put(kPRows + j * kRow, PH11_P + 16 * 12 * j, 12);
    for (int p = 0; p < kPartial; ++p) {
      // S0 is the same in each sparse row; only the 11 elements after it change with the round.
      put(kSparseRows + p * kRow, PH11_S0, 1);
      put(kSparseRows + p * kRow + kElem, PH11_SR + 16 * 11 * p, 11);
      put(kResidentSc + p * kRow, PH11_SC + 16 * 11 * p, 11);
    }
    return v;
  }();
  return image;
}

// The global table block of forms 5 and 6: the resident order, SC packed.
std::vector<uint8_t> block_image() {
  const std::vector<uint16_t>& res = resident_image();
  // Up to the SC rows both layouts agree, so one copy does. Each SC row then loses its unused
  // twelfth element: row 2 moves from 34176 + 768 to 34176 + 704.
  std::vector<uint8_t> b(kBlockBytes, 0);
  std::memcpy(b.data(), res.data(), kResidentSc);
  for (int p = 0; p < kPartial; ++p)
    std::memcpy(&b[kResidentSc + p * kBlockScStep], &res[(kResidentSc + p * kRow) / 2],
                kBlockScStep);
  return b;
}

// The checks' condition texts name this wrapper.
bool in_global_memory(uint64_t addr, uint64_t bytes) {
  return tpu_global_mem_range_valid(addr, bytes);
}

// ---- the local-memory plan of a form ----

struct plan {
  // Local memory layout for the widest block of a form. maxW is the number of elements per lane; P
  // and Q are the aligned bytes of one 16-bit and one 32-bit plane of that width. A vector area
  // holds up to 12 words of 16 planes each.
  int form;
  int maxW;
  uint32_t P, Q;
  uint32_t vec[4];   // the four vector areas
  uint32_t singles;  // the single 16-bit planes
  uint32_t acc[3];   // the accumulator areas (form 1: two)
  uint32_t table;    // the table region (forms 3 to 7)
};

// Total bytes of the layout make_plan lays out, and the two must change together. Form 1 has 37
// words of 16 planes plus 48 single planes, so 640 P, and two accumulator areas of 12 Q. Form 2
// has 592 + 12 planes and three accumulators; later forms have 48 words, 768 + 12 planes, and
// their table. The last case adds 64 bytes behind the row buffer for the start word.
uint32_t budget(int form, int W) {
  const uint32_t P = align64(2u * W), Q = align64(4u * W);
  switch (form) {
    case 1:
      return 640 * P + 24 * Q;
    case 2:
      return 604 * P + 36 * Q;
    case 3:
      return 780 * P + 36 * Q + 34176;
    case 4:
      return 780 * P + 36 * Q + kResidentBytes;
    case 5:
      return 780 * P + 36 * Q + 384;
    default:
      return 780 * P + 36 * Q + 448;
  }
}

// Upper bound for the width, from the budget without alignment, where P is 2W and Q is 4W: form 1
// needs 640 * 2 + 24 * 4 = 1376 bytes per element. Alignment can only add bytes, so make_plan
// searches downwards from here.
int first_w(int form, uint32_t size) {
  switch (form) {
    case 1:
      return static_cast<int>(size / 1376);
    case 2:
      return static_cast<int>(size / 1352);
    case 3:
      return static_cast<int>((size - 34176) / 1704);
    case 4:
      return static_cast<int>((size - kResidentBytes) / 1704);
    case 5:
      return static_cast<int>((size - 384) / 1704);
    default:
      return static_cast<int>((size - 448) / 1704);
  }
}

plan make_plan(int form) {
  const uint32_t size = static_cast<uint32_t>(tpu_local_mem_size_per_npu());
  // The bound is exact when W is a multiple of 32, as P and Q then need no padding; other widths
  // may have to step down. The search stops at 1 even if that does not fit, which leaves the
  // refusal to check_plan.
  int W = first_w(form, size);
  while (W > 1 && budget(form, W) > size) --W;
  plan p{};
  p.form = form;
  p.maxW = W;
  p.P = align64(2u * W);
  p.Q = align64(4u * W);
  const uint32_t vbytes = 16 * p.P;
  p.vec[0] = 0;
  p.vec[1] = 12 * vbytes;
  p.vec[2] = 24 * vbytes;
  p.vec[3] = 36 * vbytes;
  // In forms 1 and 2 the fourth vector area is a single word, so code that needs 12 temporary
  // words must use another area there.
  const uint32_t vectors = form <= 2 ? 37 : 48;
  p.singles = vectors * vbytes;
  const uint32_t first_acc = p.singles + (form == 1 ? 48 : 12) * p.P;
  // The third address is meaningful from form 2 on. In form 1 it equals the end of the layout and
  // is not used.
  for (int i = 0; i < 3; ++i) p.acc[i] = first_acc + static_cast<uint32_t>(i) * 12 * p.Q;
  p.table = first_acc + (form == 1 ? 2 : 3) * 12 * p.Q;
  return p;
}

// The budget assertion of each form, in its own words.
void check_plan(const plan& p, const char* fn) {
  // Each case tests the end of the region that lies last in its form, which covers the regions
  // below it. Form 4's align64(352) is 384, the step of the resident SC rows.
  const uint32_t TL = p.acc[p.form == 1 ? 1 : 2], PHSL = p.table + kSparseRows,
                 PHRL = p.table + kResidentSc, PHXL = p.table, PHDL = p.table + kRow;
  const int maxW = p.maxW;
  switch (p.form) {
    case 1:
    case 2:
      QY_API_ASSERT_AS(fn, "TL + ALIGN64(maxW * 4) * 12 <= (uint32_t)LOCAL_MEM_SIZE",
                       TL + align64(maxW * 4) * 12 <= static_cast<uint32_t>(LOCAL_MEM_SIZE));
      break;
    case 3:
      QY_API_ASSERT_AS(fn, "PHSL + ALIGN64(12 * 16 * 2) * 57 <= (uint32_t)LOCAL_MEM_SIZE",
                       PHSL + align64(12 * 16 * 2) * 57 <= static_cast<uint32_t>(LOCAL_MEM_SIZE));
      break;
    case 4:
      QY_API_ASSERT_AS(fn, "PHRL + ALIGN64(11 * 16 * 2) * 57 <= (uint32_t)LOCAL_MEM_SIZE",
                       PHRL + align64(11 * 16 * 2) * 57 <= static_cast<uint32_t>(LOCAL_MEM_SIZE));
      break;
    case 5:
      QY_API_ASSERT_AS(fn, "PHXL + ALIGN64(12 * 16 * 2) <= (uint32_t)LOCAL_MEM_SIZE",
                       PHXL + align64(12 * 16 * 2) <= static_cast<uint32_t>(LOCAL_MEM_SIZE));
      break;
    default:
      QY_API_ASSERT_AS(fn, "PHDL + ALIGN64(16 * 2) <= (uint32_t)LOCAL_MEM_SIZE",
                       PHDL + align64(16 * 2) <= static_cast<uint32_t>(LOCAL_MEM_SIZE));
      break;
  }
}

// ---- one launch ----

class column_hash {
 public:
  // Keeps the record's pointer, so the record must outlive the object. p_ is built from form
  // before the body runs and the addresses below are taken from it.
  column_hash(int form, const wq_api_column_hash_t* rec)
      : form_(form), rec_(rec), p_(make_plan(form)), img_(resident_image().data()) {
    v2_ = form != 1;
    // The multiplication scratch T_ is the same memory the input columns are loaded into and the
    // result is stored from. Arithmetic may therefore start only after the inputs have been moved
    // out, and must be finished before the result is put there.
    T_ = p_.vec[0];
    M_ = p_.acc[0];
    if (form == 1) {
      C_ = p_.singles;  // 12 planes of the 17th limb, 12 carry planes
      B_ = p_.singles + 24 * p_.P;
    } else {
      C_ = p_.acc[2];  // the third accumulator area holds the 17th limb
      B_ = p_.singles;
    }
    rowbuf_ = p_.table;
  }

  // Checks the layout, writes the tables if asked, then cuts the rows into blocks and waits for
  // the device at the end. With init 0 the tables of an earlier launch are used, so they must
  // still be intact at the same addresses.
  void run(const char* fn) {
    fn_ = fn;
    tpu_initialize();
    check_plan(p_, fn);
    if (form_ >= 3 && rec_->init != 0) prepare_tables();
    uint64_t cols[11];
    std::memcpy(cols, rec_->descriptor, sizeof(cols));
    uint64_t out = rec_->output;
    uint32_t remaining = static_cast<uint32_t>(rec_->len);
    const int npu = tpu_npu_num();
    while (remaining > 0) {
      int lanes, W;
      // Full lanes are used as long as possible, and a rest smaller than the lane count takes one
      // element per lane. With 64 lanes and 200 rows, a maxW of 3 or more gives a block of 64 * 3
      // = 192 and then one of 8 lanes.
      if (remaining < static_cast<uint32_t>(npu)) {
        lanes = static_cast<int>(remaining);
        W = 1;
      } else {
        lanes = npu;
        W = static_cast<int>(remaining / npu);
        if (W > p_.maxW) W = p_.maxW;
      }
      block(cols, &out, lanes, W);
      // The column addresses move on here, while block itself advances the output address.
      for (auto& c : cols) c += static_cast<uint64_t>(lanes) * W * kElem;
      remaining -= static_cast<uint32_t>(lanes * W);
    }
    tpu_poll();
  }

 private:
  // ---- tables ----
  void prepare_tables() {
    const int npu = tpu_npu_num();
    if (form_ == 3 || form_ == 4) {
      const uint32_t bytes = form_ == 3 ? kResidentSc : kResidentBytes;
      QY_API_CHECK_ALWAYS(p_.table + bytes <= static_cast<uint32_t>(tpu_local_mem_size_per_npu()));
      // The firmware writes lane 0 only and the broadcast copies it to the others. The 89 rows are
      // 8 + 12 + 12 + 57; form 4 sends its SC rows separately, and form 3 leaves them out because
      // it multiplies by them as immediates.
      std::memcpy(tpu_local_mem_addr(0, p_.table), img_, bytes);
      const dim4 rows{1, npu, 1, static_cast<int>(89 * kRow / 2)};
      tpu_bdc_npu_bcast(p_.table, p_.table, &rows, DT_UINT16);
      if (form_ == 4) {
        const dim4 sc{1, npu, 1, static_cast<int>(kPartial * kRow / 2)};
        tpu_bdc_npu_bcast(p_.table + kResidentSc, p_.table + kResidentSc, &sc, DT_UINT16);
      }
    } else if (form_ == 5 || form_ == 6) {
      // The caller supplies the address, which must have 54240 valid bytes. The block is written
      // once here and then read row by row during the rounds.
      const uint64_t at = rec_->extra;
      QY_API_CHECK_ALWAYS(in_global_memory(at, kBlockBytes));
      const std::vector<uint8_t> block = block_image();
      std::memcpy(tpu_global_mem_addr(at), block.data(), kBlockBytes);
    }
    if (form_ >= 6) {
      // The start word sits directly behind the row buffer, so streaming rows does not overwrite
      // it. For form 7 this is the only table step, as its rows are written when they are fetched.
      std::memcpy(tpu_local_mem_addr(0, p_.table + kRow), PH11_DT_HACK, kElem);
      const dim4 word{1, npu, 1, 16};
      tpu_bdc_npu_bcast(p_.table + kRow, p_.table + kRow, &word, DT_UINT16);
    }
  }

  bool streamed() const { return form_ >= 5; }
  // Offset of a row in the global block (SC rows are packed there).
  static uint32_t block_offset(uint32_t off) {
    // Example: SC row 2 has resident offset 34176 + 768 and maps to 34176 + 2 * 352 = 34880.
    // Offsets below the SC rows are the same in both layouts.
    return off >= kResidentSc ? kResidentSc + (off - kResidentSc) / kRow * kBlockScStep : off;
  }
  // Brings the row at (resident layout) offset `off` into the row buffer.
  void fetch(uint32_t off, int elems) {
    // Only the lanes of the current block receive the row. There is a single row buffer, so each
    // fetch replaces the row before it, and work that needs the old row has to be issued first.
    const dim4 sh{1, L_, 1, elems * 16};
    if (form_ == 7) {
      std::memcpy(tpu_local_mem_addr(0, rowbuf_), img_ + off / 2, elems * kElem);
      tpu_gdma_channel_bcast_L2L(rowbuf_, rowbuf_, &sh, nullptr, nullptr, DT_UINT16);
    } else {
      tpu_gdma_channel_bcast_S2L(rowbuf_, rec_->extra + block_offset(off), &sh, nullptr, nullptr,
                                 DT_UINT16);
    }
  }
  // Streamed forms: the transfer runs beside arithmetic that does not read
  // the row buffer.
  template <typename F>
  void fetch_beside(uint32_t off, int elems, F arithmetic) {
    // Forms with resident or immediate constants have nothing to transfer and just run the
    // arithmetic, so callers need no case of their own.
    if (!streamed()) return arithmetic();
    tpu_parallel_start();
    fetch(off, elems);
    arithmetic();
    tpu_parallel_end();
  }
  void fetch_alone(uint32_t off, int elems) {
    if (streamed()) fetch(off, elems);
  }
  uint32_t row_addr(uint32_t off) const { return streamed() ? rowbuf_ : p_.table + off; }
  const uint16_t* imm(uint32_t off, int e) const { return img_ + (off + e * kElem) / 2; }

  // ---- arithmetic on the block's geometry ----
  uint32_t word(uint32_t area, int i) const { return area + static_cast<uint32_t>(i) * 16 * P_; }
  // This and the three helpers after it share the scratch areas T_, M_, C_ and B_, so no value may
  // be kept in those areas across a call.
  void mul(uint32_t R, uint32_t X, uint32_t Y, int n) {
    if (v2_)
      nodechip_fr_mul_v2(R, X, Y, T_, M_, C_, B_, n, W_, L_);
    else
      nodechip_fr_mul(R, X, Y, T_, M_, C_, B_, n, W_, L_);
  }
  void mul_c(uint32_t R, uint32_t X, const uint16_t* c, int n) {
    if (v2_)
      nodechip_fr_mul_C_v2(R, X, c, T_, M_, C_, B_, n, W_, L_);
    else
      nodechip_fr_mul_C(R, X, c, T_, M_, C_, B_, n, W_, L_);
  }
  void add(uint32_t R, uint32_t X, uint32_t Y, int n) {
    if (v2_)
      nodechip_fr_add_v2(R, X, Y, T_, M_, C_, B_, n, W_, L_);
    else
      nodechip_fr_add(R, X, Y, T_, M_, C_, B_, n, W_, L_);
  }
  void add_c(uint32_t R, uint32_t X, const uint16_t* c) {
    if (v2_)
      nodechip_fr_add_C_v2(R, X, c, T_, M_, C_, B_, 1, W_, L_);
    else
      nodechip_fr_add_C(R, X, c, T_, M_, C_, B_, 1, W_, L_);
  }
  // x^5 of n words in place, tmp holding x^2 and x^4.
  void sbox(uint32_t S, uint32_t tmp, int n) {
    // tmp must not overlap S, since x itself is needed again in the last product: for x = 3 the
    // steps give 9, 81 and 243.
    mul(tmp, S, S, n);
    mul(tmp, tmp, tmp, n);
    mul(S, tmp, S, n);
  }
  // Adds the 12 (or, from element `first`, fewer) constants of a row.
  void add_row(uint32_t S, uint32_t off, int first) {
    if (form_ <= 2) {
      for (int i = first; i < 12; ++i) add_c(word(S, i), word(S, i), imm(off, i));
    } else {
      // The state and the row start at the same element, so first = 1 adds constants 1 to 11 to
      // words 1 to 11 and leaves word 0 alone.
      nodechip_fr_add_v3(word(S, first), word(S, first), row_addr(off) + first * kElem, T_, M_, C_,
                         B_, 12 - first, W_, L_);
    }
  }
  // dst = sum over i of row[i] * S[i].
  void row_product(uint32_t dst, uint32_t S, uint32_t tmp, uint32_t off) {
    if (form_ <= 2) {
      mul_c(dst, word(S, 0), imm(off, 0), 1);
      for (int i = 1; i < 12; ++i) {
        mul_c(tmp, word(S, i), imm(off, i), 1);
        add(dst, dst, tmp, 1);
      }
      return;
    }
    nodechip_fr_mul_v3(tmp, S, row_addr(off), T_, M_, C_, B_, 12, W_, L_);
    pending_tree_ = true;
    tree_dst_ = dst;
    tree_tmp_ = tmp;
  }
  // The summation tree of the last row product (forms 3 to 7).
  void tree() {
    if (!pending_tree_) return;
    pending_tree_ = false;
    const uint32_t t = tree_tmp_;
    add(t, t, word(t, 6), 6);
    add(t, t, word(t, 3), 3);
    add(t, t, word(t, 1), 1);
    add(tree_dst_, t, word(t, 2), 1);
  }
  // New state N = S times the matrix whose rows start at `rows`.
  void matrix(uint32_t N, uint32_t S, uint32_t tmp, uint32_t rows, int count) {
    for (int j = 0; j < count; ++j) {
      const uint32_t off = rows + static_cast<uint32_t>(j) * kRow;
      // The first row has no sum to run beside its transfer. Each later row is fetched while the
      // previous row's products are added up, which is allowed because the sum reads tmp and not
      // the row buffer.
      if (j == 0)
        fetch_alone(off, 12);
      else
        fetch_beside(off, 12, [&] { tree(); });
      tree();
      row_product(word(N, j), S, tmp, off);
    }
    // The last row has no successor to trigger its sum, so it is finished here and N is complete
    // on return.
    tree();
  }

  void full_round(uint32_t& S, uint32_t& N, uint32_t tmp, int const_row, uint32_t rows) {
    // Forms 1 and 2 have one temporary word only, so the 12 words of x^2 and x^4 go into N, which
    // holds nothing needed until matrix fills it. The constants must be added before matrix, whose
    // first fetch replaces them in the row buffer.
    fetch_beside(kConstRows + const_row * kRow, 12, [&] { sbox(S, form_ <= 2 ? N : tmp, 12); });
    add_row(S, kConstRows + const_row * kRow, 0);
    matrix(N, S, tmp, rows, 12);
    // The two areas change roles by swapping addresses, so the caller's S refers to the new state
    // and no data is copied.
    std::swap(S, N);
  }

  // Only word 0 goes through the S-box. The new word 0 is the sparse row times the state, and each
  // other word j becomes S[j] + S[0] * SC[p][j-1], with S[0] taken after the S-box and constant. N
  // receives the results, so S stays intact until the swap.
  void partial_round(uint32_t& S, uint32_t& N, uint32_t tmp, int p) {
    const uint32_t sparse = kSparseRows + static_cast<uint32_t>(p) * kRow;
    const uint32_t sc = kResidentSc + static_cast<uint32_t>(p) * kRow;
    const uint32_t one = form_ <= 2 ? p_.vec[3] : tmp;
    fetch_beside(sparse, 12, [&] { sbox(S, one, 1); });
    // The constant is an immediate in every form: round 0 uses number 60 and round 56 uses number
    // 116, just before the last three rows.
    add_c(S, S, PH11_C + 16 * (60 + p));
    row_product(word(N, 0), S, tmp, sparse);
    if (form_ <= 3) {
      // 11 products by immediates, then one addition.
      tree();
      const uint32_t dst = form_ <= 2 ? N : tmp;
      for (int j = 1; j < 12; ++j) mul_c(word(dst, j), S, imm(sc, j - 1), 1);
      add(word(N, 1), word(dst, 1), word(S, 1), 11);
    } else {
      // Here the SC row replaces the sparse row in the buffer. That is possible because the
      // products of the sparse row are already issued and the pending sum reads only tmp.
      fetch_beside(sc, 11, [&] { tree(); });
      nodechip_fr_mul_v4(word(tmp, 1), S, row_addr(sc), T_, M_, C_, B_, 11, W_, L_);
      add(word(N, 1), word(tmp, 1), word(S, 1), 11);
    }
    std::swap(S, N);
  }

  // Hashes lanes * W rows: loads the columns, permutes the state and stores one word per row. Lane
  // l takes W consecutive rows, so with W = 3 row 7 is in lane 2 at position 1. The store uses the
  // same shape and thus restores the order.
  void block(const uint64_t* cols, uint64_t* out, int lanes, int W) {
    W_ = W;
    L_ = lanes;
    P_ = align64(2u * W);
    // Bytes per lane between two loaded columns. A block with fewer lanes has W = 1, and its 32
    // bytes are rounded up to 64.
    const uint32_t S_bytes = lanes < tpu_npu_num() ? 64 : align64(kElem * W);
    const dim4 load{1, lanes, W, 16};
    for (int k = 0; k < 11; ++k)
      tpu_gdma_cpy_S2L(p_.vec[0] + k * S_bytes, cols[k], &load, nullptr, nullptr, DT_UINT16);
    uint32_t S = p_.vec[1], N = p_.vec[2];
    const uint32_t tmp = p_.vec[3];  // one vector in forms 1 and 2, twelve from form 3
    QY_API_ASSERT_AS(fn_, "R != X", S != p_.vec[0]);
    // Words 1 to 11 of the state come from the eleven columns; word 0 is the fixed start word set
    // below. This move also frees vec[0] for its use as multiplication scratch.
    nodechip_u256_trans(word(S, 1), p_.vec[0], S_bytes, true, 11, W, lanes);
    if (form_ <= 5) {
      nodechip_u256_set(S, PH11_DT, W, lanes);
    } else {
      const nodechip_fr::geom g(1, W, lanes);
      // The source strides are zero except along h, so the one stored word is read repeatedly
      // while its 16 limbs advance along h.
      const dim4 sh = g.shape(16), ds = g.vec(), ss{0, 0, 1, 0};
      tpu_bdc_cpy(S, p_.table + kRow, &sh, &ds, &ss, DT_UINT16);
    }
    // Multiplying by R squared brings the column values into Montgomery form, to match the tables.
    // Word 0 is left out, so the start word must be in that form already.
    fetch_beside(kConstRows, 12, [&] { mul_c(word(S, 1), word(S, 1), BLS12_381_RR, 11); });
    // From form 6 on word 0 is skipped, so the start word stored in the table has to include its
    // first round constant for the forms to agree.
    add_row(S, kConstRows, form_ >= 6 ? 1 : 0);
    // Constant row 0 was added above, so round r adds row r + 1 after its S-box. The fourth round
    // multiplies by the pre-sparse matrix, which the sparse partial rounds depend on.
    for (int r = 0; r < 4; ++r) full_round(S, N, tmp, r + 1, r < 3 ? kMRows : kPRows);
    for (int p = 0; p < kPartial; ++p) partial_round(S, N, tmp, p);
    for (int r = 0; r < 3; ++r) full_round(S, N, tmp, 5 + r, kMRows);
    // Round 64: the S-box, then the output word only.
    fetch_beside(kMRows + kRow, 12, [&] { sbox(S, form_ <= 2 ? N : tmp, 12); });
    // Only word 1 is returned, so one product with matrix row 1 replaces the full matrix. No
    // constants are added in this round.
    row_product(word(N, 0), S, tmp, kMRows + kRow);
    tree();
    if (v2_)
      nodechip_fr_into_repr_v2(word(N, 0), word(N, 0), T_, M_, C_, B_, 1, W, lanes);
    else
      nodechip_fr_into_repr(word(N, 0), word(N, 0), T_, M_, C_, B_, 1, W, lanes);
    const uint32_t R = 0;
    QY_API_ASSERT_AS(fn_, "DST(0) == R", p_.vec[0] == R);
    // Leaves Montgomery form first, then turns the word back into rows of 16 limbs. The target is
    // the scratch area, which no later arithmetic of this block needs.
    nodechip_u256_trans(word(N, 0), R, S_bytes, false, 1, W, lanes);
    const dim4 store{1, lanes, W, 16};
    tpu_gdma_cpy_L2S(*out, R, &store, nullptr, nullptr, DT_UINT16);
    *out += static_cast<uint64_t>(lanes) * W * kElem;
  }

  int form_;
  const wq_api_column_hash_t* rec_;
  plan p_;
  const uint16_t* img_;
  const char* fn_ = "";
  bool v2_ = true;
  uint32_t T_ = 0, M_ = 0, C_ = 0, B_ = 0, rowbuf_ = 0, P_ = 64;
  int W_ = 1, L_ = 64;
  // Set between row_product and tree(); the two addresses below are valid only while it is true.
  bool pending_tree_ = false;
  uint32_t tree_dst_ = 0, tree_tmp_ = 0;
};

void run_form(int form, const char* body, void* param) {
  // The object lives for this call only, which run() ends by waiting for the device, so a record
  // on the caller's stack is sufficient.
  column_hash(form, static_cast<const wq_api_column_hash_t*>(param)).run(body);
}

// The record the entry points hand their kernel; fields a form does not take
// stay zero.
wq_api_column_hash_t record_of(const column_hash_desc_t* desc, uint64_t output, uint64_t extra,
                               int len, int init, int mode) {
  wq_api_column_hash_t rec;
  // Clearing the whole record first gives any field not assigned below a defined value of zero.
  std::memset(&rec, 0, sizeof(rec));
  std::memcpy(rec.descriptor, desc->words, sizeof(rec.descriptor));
  rec.output = output;
  rec.extra = extra;
  rec.len = len;
  rec.init = init;
  rec.mode = mode;
  return rec;
}

}  // namespace

extern "C" {

// Rows per lane in the largest block of a form, or 0 for a form outside 1 to 7.
int column_hash_max_w(int form) { return form >= 1 && form <= 7 ? make_plan(form).maxW : 0; }

void tpu_column_hash(void* param) { run_form(1, "nodechip_column_hash", param); }
void tpu_column_hash_v2(void* param) { run_form(2, "nodechip_column_hash_v2", param); }
void tpu_column_hash_v3(void* param) { run_form(3, "nodechip_column_hash_v3", param); }
void tpu_column_hash_v4(void* param) { run_form(4, "nodechip_column_hash_v4", param); }
void tpu_column_hash_v5(void* param) { run_form(5, "nodechip_column_hash_v5", param); }
void tpu_column_hash_v6(void* param) { run_form(6, "nodechip_column_hash_v6", param); }
void tpu_column_hash_v7(void* param) { run_form(7, "nodechip_column_hash_v7", param); }

// The wrappers from here on run the kernel directly in the calling context. Their mode is the form
// number minus one. Forms 1 and 2 need no tables and so take no init.
void nodechip_column_hash_global(const column_hash_desc_t* desc, uint64_t output, int len) {
  wq_api_column_hash_t rec = record_of(desc, output, 0, len, 0, 0);
  tpu_column_hash(&rec);
}
void nodechip_column_hash_global_v2(const column_hash_desc_t* desc, uint64_t output, int len) {
  wq_api_column_hash_t rec = record_of(desc, output, 0, len, 0, 1);
  tpu_column_hash_v2(&rec);
}
void nodechip_column_hash_global_v3(const column_hash_desc_t* desc, uint64_t output, int len,
                                    int init) {
  wq_api_column_hash_t rec = record_of(desc, output, 0, len, init, 2);
  tpu_column_hash_v3(&rec);
}
void nodechip_column_hash_global_v4(const column_hash_desc_t* desc, uint64_t output, int len,
                                    int init) {
  wq_api_column_hash_t rec = record_of(desc, output, 0, len, init, 3);
  tpu_column_hash_v4(&rec);
}
// extra is the global address of the 54240-byte table block. A call with nonzero init writes it;
// later calls with init 0 must pass the same address. Form 6 also needs its start word to be still
// in local memory.
void nodechip_column_hash_global_v5(const column_hash_desc_t* desc, uint64_t output, uint64_t extra,
                                    int len, int init) {
  wq_api_column_hash_t rec = record_of(desc, output, extra, len, init, 4);
  tpu_column_hash_v5(&rec);
}
void nodechip_column_hash_global_v6(const column_hash_desc_t* desc, uint64_t output, uint64_t extra,
                                    int len, int init) {
  wq_api_column_hash_t rec = record_of(desc, output, extra, len, init, 5);
  tpu_column_hash_v6(&rec);
}
void nodechip_column_hash_global_v7(const column_hash_desc_t* desc, uint64_t output, int len,
                                    int init) {
  wq_api_column_hash_t rec = record_of(desc, output, 0, len, init, 6);
  tpu_column_hash_v7(&rec);
}

}  // extern "C"

TPU_KERNEL_REGISTER(tpu_column_hash_v7)
TPU_KERNEL_REGISTER(tpu_column_hash_v6)
TPU_KERNEL_REGISTER(tpu_column_hash_v5)
TPU_KERNEL_REGISTER(tpu_column_hash_v4)
TPU_KERNEL_REGISTER(tpu_column_hash_v3)
TPU_KERNEL_REGISTER(tpu_column_hash_v2)
TPU_KERNEL_REGISTER(tpu_column_hash)
