/*
 * Runs one non-maximum suppression command and writes a bitmap of the boxes it keeps. atomic_nms
 * decodes the registers, then takes the hard path, which walks a byte mask in index order, or the
 * soft path, which repeatedly picks the best score and scales the rest. Both collect one byte per
 * box and pack it through the same writer. The done flag is raised last, after the bitmap is in
 * memory.
 */
#include <cstring>
#include <vector>

#include "atomic_hau.h"
#include "cmd_field_bits.h"
#include "cmodel_common.h"
#include "cmodel_engine_order.h"
#include "cmodel_simulators.h"
#include "engine_done_flags.h"

namespace {

uint32_t fld(const uint32_t* cmd, uint32_t where, uint32_t len) {
  return static_cast<uint32_t>(get_reg_id_val(cmd, REG_ID_VAL(len, where)));
}

// The cast comes before the shift because shifting a 32-bit value by 32 is undefined.
uint64_t addr40(const uint32_t* cmd, uint32_t low_where, uint32_t high_where) {
  return static_cast<uint64_t>(fld(cmd, high_where, 8)) << 32 | fld(cmd, low_where, 32);
}

// Box i is bit i % 8 of byte i / 8; bits past the last box stay 0.
void write_keep_bitmap(int node_idx, uint64_t addr, const std::vector<uint8_t>& keep) {
  std::vector<uint8_t> bits((keep.size() + 7) / 8, 0);
  for (size_t i = 0; i < keep.size(); ++i)
    if (keep[i]) bits[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
  if (!bits.empty())
    std::memcpy(engine_order_range_ptr(node_idx, addr, bits.size(), true), bits.data(),
                bits.size());
}

// A keep_num of 0 means no limit, since no more than box_num boxes can be kept.
uint32_t keep_limit(const NMS_PARAM& p) { return p.keep_num == 0 ? p.box_num : p.keep_num; }

// Scores are not consulted: box 0 is kept whenever there is one, and earlier boxes win over later
// ones.
void cmodel_hard_nms(int node_idx, const NMS_PARAM& p) {
  const uint64_t n = p.box_num;
  const uint32_t K = keep_limit(p);
  std::vector<uint8_t> keep(n, 0);
  if (n != 0) {
    const uint8_t* mask =
        static_cast<const uint8_t*>(engine_order_range_ptr(node_idx, p.coeff_addr, n * n, false));
    std::vector<uint8_t> alive(n, 1);
    keep[0] = 1;
    uint64_t c = 0;
    uint32_t kept = 1;
    while (K != 1 && c + 1 < n) {
      const uint8_t* row = mask + c * n;
      // alive[j] stays 1 only while bit 0 is set in the row of each box kept so far. If row 0
      // clears box 1, box 2 is kept next; if row 2 then clears box 3, the bitmap is 0b0101.
      for (uint64_t j = c + 1; j < n; ++j) alive[j] &= row[j];
      uint64_t j = c + 1;
      while (j < n && alive[j] != 1) ++j;
      if (j == n) break;
      keep[j] = 1;
      c = j;
      if (++kept == K) break;
    }
  }
  write_keep_bitmap(node_idx, p.res_addr, keep);
}

void cmodel_soft_nms(int node_idx, const NMS_PARAM& p) {
  const uint64_t n = p.box_num;
  const uint32_t K = keep_limit(p);
  std::vector<uint8_t> keep(n, 0);
  if (n != 0) {
    std::vector<float> s(n);
    std::memcpy(s.data(), engine_order_range_ptr(node_idx, p.score_addr, n * 4, false), n * 4);
    const uint8_t* coef = static_cast<const uint8_t*>(
        engine_order_range_ptr(node_idx, p.coeff_addr, n * n * 4, false));
    float t;
    std::memcpy(&t, &p.score_threshold, 4);
    std::vector<float> row(n);
    for (uint32_t round = 0; round < K; ++round) {
      uint64_t q = 0;
      // The strict comparison gives ties to the lowest index.
      for (uint64_t j = 1; j < n; ++j)
        if (s[j] > s[q]) q = j;
      // A score equal to the threshold is not kept.
      if (t >= s[q]) break;
      std::memcpy(row.data(), coef + q * n * 4, n * 4);
      for (uint64_t j = 0; j < n; ++j) s[j] = s[j] * row[j];
      // Negation retires the picked box when threshold and coefficients are not negative. With
      // scores 0.9 and 0.8, threshold 0.5 and row {1, 0.5}, they become -0.9 and 0.4, and the next
      // round stops.
      s[q] = -s[q];
      keep[q] = 1;
    }
  }
  write_keep_bitmap(node_idx, p.res_addr, keep);
}

}  // namespace

extern "C" void read_nms_reg(const uint32_t* cmd, NMS_PARAM* p) {
  p->nms_soft = fld(cmd, 863, 1);
  p->coeff_addr = addr40(cmd, 864, 848);
  p->score_addr = addr40(cmd, 960, 936);
  p->res_addr = addr40(cmd, 992, 928);
  // A 24-bit count in two pieces: high 1 and low 2 give 65538.
  p->box_num = fld(cmd, 944, 16) | fld(cmd, 1024, 8) << 16;
  p->keep_num = fld(cmd, 832, 16) | fld(cmd, 1040, 8) << 16;
  p->score_threshold = fld(cmd, 896, 32);
}

extern "C" void atomic_nms(int node_idx, const uint32_t* cmd) {
  NMS_PARAM p;
  read_nms_reg(cmd, &p);
  if (p.nms_soft == 1)
    cmodel_soft_nms(node_idx, p);
  else
    cmodel_hard_nms(node_idx, p);
  // Release order lets a thread that reads the flag with acquire also see the bitmap.
  g_nms_engine_done.store(1, std::memory_order_release);
}
