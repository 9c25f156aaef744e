// Row-wise gather-scatter simulator (task 6, ops 17-19): whole rows of W
// elements move by a per-row index or mask. A is shared by every n. An index
// out of range with the assertion switch off skips its row.
#include <algorithm>

#include "atomic_sg.h"
#include "backend_assert.h"
#include "bdc_cmd_fields.h"
#include "cmodel_common.h"
#include "cmodel_simulators.h"

namespace {

// Runs three row-moving commands on host copies of the operands. atomic_sgl picks the executor
// from the opcode, and each executor decodes the registers, loads A, B and R through
// read_operands, moves rows with copy_row and writes R back in one go. R is loaded before anything
// changes, so rows that no move reaches are written back with their previous contents.
struct sgl_param {
  int R_n, R_c, R_h, W, A_h;
  int if_fill_const, limit_enable;
  uint32_t fill_value;
  int A_short_str, R_prec, B_prec, op;
  uint32_t A_addr, B_addr, R_addr, mask_num_addr;
  uint64_t lane_mask;
};

// The line number comes from the caller, while the file name is that of this source.
void sgl_check(const char* func, int line, const char* cond, bool ok) {
  sg_sim_check(__FILE__, func, line, cond, ok);
}

// The opcode comes from the header's field table; the operand fields come from the sgl_f table.
sgl_param decode(const uint32_t* cmd) {
  using namespace sgl_f;
  auto f = [cmd](id i) {
    return static_cast<uint32_t>(get_reg_id_val(cmd, bdc_long_reg(kFields[i])));
  };
  auto i = [&f](id x) { return static_cast<int>(f(x)); };
  sgl_param p;
  p.R_n = i(R_N), p.R_c = i(R_C), p.R_h = i(R_H), p.W = i(R_W), p.A_h = i(A_H);
  p.if_fill_const = i(IF_FILL_CONST), p.limit_enable = i(LIMIT_ENABLE);
  p.fill_value = f(FILL_VALUE);
  p.A_short_str = i(A_SHORT_STR), p.R_prec = i(R_PREC), p.B_prec = i(B_PREC);
  p.op = static_cast<int>(get_reg_id_val(cmd, bdc_long_reg(bdc_hdr::kFields[bdc_hdr::EU_TYPE])));
  p.A_addr = f(A_ADDR), p.B_addr = f(B_ADDR), p.R_addr = f(R_ADDR);
  p.mask_num_addr = f(MASK_NUM_ADDR);
  p.lane_mask = get_lane_mask(cmd);
  return p;
}

constexpr int kAligned = 0, kCompact = 1, kStrided = 3;

// The operands of one command with their explicit row strides.
struct sgl_operands {
  // Strides run in n, c, h, w order. r_stride is kept so the write-back uses the same layout as
  // the read.
  uint32_t a_stride[4], r_stride[4];
  sg_host_tensor A, B, R;
};

// Strides are computed in 64 bits and must fit 32: a row stride of 65536 times 65536 rows gives
// 2^32, one too many, and fails.
uint32_t checked_stride(uint64_t s) {
  QY_CHECK_ALWAYS(s <= UINT32_MAX, "row gather stride of %llu elements",
                  static_cast<unsigned long long>(s));
  return static_cast<uint32_t>(s);
}

void read_operands(int node_idx, const sgl_param& p, int r_rows, int b_rows, sgl_operands* o) {
  // A and R share this row stride because both use R_prec.
  const uint64_t hs = sg_align(static_cast<uint64_t>(p.W), p.R_prec);
  const bool own_tables = p.A_short_str == 3;
  // Unless A_short_str is 3, the channel stride is zero, so channels do not advance through A; the
  // row stride still applies.
  const uint64_t a_cs = own_tables ? hs * static_cast<uint64_t>(p.A_h) : 0;
  const uint64_t a_ns =
      own_tables ? a_cs * sg_lane_groups(static_cast<uint64_t>(p.R_c), p.A_addr) : 0;
  const uint64_t r_cs = hs * static_cast<uint64_t>(r_rows);
  const uint64_t r_ns = r_cs * sg_lane_groups(static_cast<uint64_t>(p.R_c), p.R_addr);
  const uint32_t a_stride[4] = {checked_stride(a_ns), checked_stride(a_cs), checked_stride(hs), 1};
  const uint32_t r_stride[4] = {checked_stride(r_ns), checked_stride(r_cs), checked_stride(hs), 1};
  std::copy(a_stride, a_stride + 4, o->a_stride);
  std::copy(r_stride, r_stride + 4, o->r_stride);
  o->A = sg_read_tensor(node_idx, 1, p.R_c, p.A_h, p.W, p.A_addr, kStrided, o->a_stride, p.R_prec,
                        !own_tables);
  o->B = sg_read_tensor(node_idx, p.R_n, p.R_c, b_rows, 1, p.B_addr, kAligned, nullptr, p.B_prec);
  o->R = sg_read_tensor(node_idx, p.R_n, p.R_c, r_rows, p.W, p.R_addr, kStrided, o->r_stride,
                        p.R_prec);
}

// Reads n = 0 of A for every n of R. Neither row is checked here, so the caller must have bounded
// both.
void copy_row(const sgl_param& p, const sg_host_tensor& A, int c, int a_row, sg_host_tensor& R,
              int n, int r_row) {
  for (int x = 0; x < p.W; ++x) R.set(R.index(n, c, r_row, x), A.at(0, c, a_row, x));
}

}  // namespace

extern "C" void atomic_scatter_gather_line(int node_idx, const uint32_t* cmd) {
  const char* fn = "atomic_scatter_gather_line";
  const sgl_param p = decode(cmd);
  const bool gather = p.op == PE_S_gather_line;
  sgl_operands o;
  read_operands(node_idx, p, p.R_h, gather ? p.R_h : p.A_h, &o);
  // Serves as both the index mask and the reserved index. With INT8, 0xFF marks an exception row
  // if limit_enable is 1; otherwise it is plain index 255 and faces the range check.
  const uint32_t exception_value = p.B_prec == INT8 ? 0xFFu : 0xFFFFu;
  const int rows = gather ? p.R_h : p.A_h;
  for (int n = 0; n < p.R_n; ++n)
    for (int c = 0; c < p.R_c; ++c)
      for (int r = 0; r < rows; ++r) {
        const uint32_t i = o.B.at(n, c, r, 0) & exception_value;
        const bool exception = p.limit_enable == 1 && i == exception_value;
        if (gather) {
          if (exception) {
            // Without constant fill, the row keeps what was read from R.
            if (p.if_fill_const)
              for (int x = 0; x < p.W; ++x) o.R.set(o.R.index(n, c, r, x), p.fill_value);
            continue;
          }
          const bool ok = i < static_cast<uint32_t>(p.A_h);
          sgl_check(fn, 123, "ha < A_h", ok);
          // The test is repeated because sgl_check may return after a failure.
          if (ok) copy_row(p, o.A, c, static_cast<int>(i), o.R, n, r);
        } else {
          if (exception) continue;
          const bool ok = i < static_cast<uint32_t>(p.R_h);
          sgl_check(fn, 149, "hr < R_h", ok);
          // Rows go in ascending order, so the last duplicate wins: indices 2, 0, 2 leave A's row
          // 2 in R's row 2.
          if (ok) copy_row(p, o.A, c, r, o.R, n, static_cast<int>(i));
        }
      }
  sg_write_tensor(node_idx, o.R, p.R_addr, kStrided, o.r_stride, p.R_prec, p.lane_mask);
}

extern "C" void atomic_mask_seline(int node_idx, const uint32_t* cmd) {
  const sgl_param p = decode(cmd);
  sgl_operands o;
  // R gets A_h rows, enough for a mask that selects every row.
  read_operands(node_idx, p, p.A_h, p.A_h, &o);
  sg_host_tensor counts =
      sg_read_tensor(node_idx, p.R_n, p.R_c, 1, 1, p.mask_num_addr, kCompact, nullptr, INT16);
  for (int n = 0; n < p.R_n; ++n)
    for (int c = 0; c < p.R_c; ++c) {
      // Also the next free row of R: masks 0, 5, 0, 1 move A's rows 1 and 3 to R's rows 0 and 1
      // and give a count of 2. Later rows of R stay as read.
      int count = 0;
      for (int r = 0; r < p.A_h; ++r) {
        const uint32_t bits = o.B.at(n, c, r, 0);
        uint32_t mask;
        if (p.B_prec == INT8) {
          mask = bits & 0xFFu;
        } else if (p.B_prec == INT16) {
          mask = bits & 0xFFFFu;
        } else if (p.B_prec == INT32) {
          mask = bits;
        } else {
          // No row is selected for another precision, so the stored count is 0.
          sgl_check("atomic_mask_seline", 52, "0", false);
          continue;
        }
        if (mask == 0) continue;
        copy_row(p, o.A, c, r, o.R, n, count);
        ++count;
      }
      counts.set(counts.index(n, c, 0, 0), static_cast<uint32_t>(count));
    }
  sg_write_tensor(node_idx, o.R, p.R_addr, kStrided, o.r_stride, p.R_prec, p.lane_mask);
  sg_write_tensor(node_idx, counts, p.mask_num_addr, kCompact, nullptr, INT16, p.lane_mask);
}

// An opcode outside the three fails the check and writes no tensor.
extern "C" void atomic_sgl(int node_idx, const uint32_t* cmd) {
  const int op =
      static_cast<int>(get_reg_id_val(cmd, bdc_long_reg(bdc_hdr::kFields[bdc_hdr::EU_TYPE])));
  if (op == PE_S_gather_line || op == PE_S_scatter_line)
    atomic_scatter_gather_line(node_idx, cmd);
  else if (op == PE_S_mask_seline)
    atomic_mask_seline(node_idx, cmd);
  else
    sgl_check("atomic_sgl", 185, "0", false);
}
