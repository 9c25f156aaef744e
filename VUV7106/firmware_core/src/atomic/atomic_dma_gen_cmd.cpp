// GDMA command encoders. Every encoder fills one gdma_cmd (words, flags,
// statistics, cost) and hands it to gdma_emit, the one routine that numbers,
// stores and runs GDMA commands.
#include "atomic_dma_gen_cmd.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "backend_assert.h"
#include "firmware_profile.h"
#include "gen_cmd_utils.h"
#include "get_atomic_profile.h"
#include "tpu_device.h"

namespace {

constexpr uint32_t kWaitEnable = 0x20;    // bit 5: wait for the BDC id
constexpr uint32_t kStrideEnable = 0x02;  // bit 1
constexpr uint32_t kShapeFromSrc = 0x04;  // bit 2
constexpr uint32_t kConstFill = 0x80;     // word 1 bit 7
constexpr int kCountWaitSeconds = 10;

// One command under construction.
struct gdma_cmd {
  uint32_t w[GDMA_CMD_WORDS] = {};  // words 1 and 3-21; gdma_emit writes 0, 2, 22, 23
  uint32_t flags = 0;               // word 0 bits below the own id
  const char* op_name = nullptr;
  uint32_t stats[7] = {};  // n, c, h, w, direction, source type, destination type
  uint8_t info_valid = 1;
  atomic_profile_t profile{};
};

// The estimators take the command's operands as 32-bit fields.
template <typename Fn, typename... A>
atomic_profile_t estimate(Fn* fn, A... args) {
  return fn(static_cast<int>(args)...);
}

uint64_t lmem_addr(uint64_t offset, int npu) {
  return offset | GDMA_LMEM_ADDR_BASE | (static_cast<uint64_t>(npu) << GDMA_LMEM_NPU_SHIFT);
}

// Turns the sides of a move that its direction places in local memory into
// local addresses.
void lmem_sides(int direction, uint64_t* src_addr, int src_local_idx, uint64_t* dst_addr,
                int dst_local_idx) {
  if (direction == GDMA_VALUE_DIR_L2S || direction == GDMA_VALUE_DIR_L2L)
    *src_addr = lmem_addr(*src_addr, src_local_idx);
  if (direction == GDMA_VALUE_DIR_S2L || direction == GDMA_VALUE_DIR_L2L)
    *dst_addr = lmem_addr(*dst_addr, dst_local_idx);
}

bool is_smem(uint64_t addr) {
  return addr >= STATIC_MEM_START_ADDR && addr < STATIC_MEM_START_ADDR + STATIC_MEM_SIZE;
}

uint32_t pair16(uint32_t lo, uint32_t hi) { return lo + hi * 65536u; }

void set_addr(gdma_cmd& c, int word, uint64_t addr) {
  addr &= GDMA_ADDR_MASK;
  c.w[word] = static_cast<uint32_t>(addr);
  c.w[word + 1] = static_cast<uint32_t>(addr >> 32);
}

void set_word1(gdma_cmd& c, uint32_t type, uint32_t sf, int src_type, uint32_t extra_fmt = 0) {
  c.w[1] = type + sf * 16 + static_cast<uint32_t>(src_type) * 256 + extra_fmt * 2048;
}

void set_stats(gdma_cmd& c, uint32_t n, uint32_t ch, uint32_t h, uint32_t w, int dir, int st,
               int dt, uint8_t valid = 1) {
  const uint32_t s[7] = {n,
                         ch,
                         h,
                         w,
                         static_cast<uint32_t>(dir),
                         static_cast<uint32_t>(st),
                         static_cast<uint32_t>(dt)};
  std::memcpy(c.stats, s, sizeof(s));
  c.info_valid = valid;
}

// The low type-length bytes of `src`, in a zeroed word.
uint32_t low_bytes(const void* src, int data_type) {
  uint32_t v = 0;
  const int t = gdma_type_len(data_type);
  if (t > 0) std::memcpy(&v, src, static_cast<size_t>(t));
  return v;
}

// Sizes of a tensor operand: each in 1..65535.
struct size_arg {
  const char* name;
  char axis;  // N, C, H or W of GDMA_MAX_*
  int value;
};

void check_sizes(const char* func, std::initializer_list<size_arg> sizes) {
  if (!get_atomic_cmodel_assert_enable()) return;
  for (const size_arg& s : sizes) {
    if (s.value > 0 && s.value <= 65535) continue;
    char cond[96];
    std::snprintf(cond, sizeof(cond), "%s>0 && %s<=GDMA_MAX_%c", s.name, s.name, s.axis);
    QY_ASSERT_IMPL_("ASSERT_FS", func, false, cond, "%s=%d\n", s.name, s.value);
  }
}

void check_src_sizes(const char* func, int src_N, int src_C, int src_H, int src_W) {
  check_sizes(
      func,
      {{"src_N", 'N', src_N}, {"src_C", 'C', src_C}, {"src_H", 'H', src_H}, {"src_W", 'W', src_W}});
}

void check_w_stride(const char* func, const char* name, int stride, int data_type) {
  if (!get_atomic_cmodel_assert_enable()) return;
  const int bytes = stride * gdma_type_len(data_type);
  if (bytes <= MAX_WSTRIDE_BYTE_LEN && stride != 0) return;
  char cond[128];
  std::snprintf(cond, sizeof(cond), "(%s * type_len <= MAX_WSTRIDE_BYTE_LEN) && (%s != 0)", name,
                name);
  QY_ASSERT_IMPL_("ASSERT_FS", func, false, cond, "W stride byte len = %d\n", bytes);
}

// Condition texts are those the chip tools print; where formatting would
// change the expression text, GDMA_CHECK_AS spells it out.
#define GDMA_CHECK(cond, ...) QY_ASSERT_IMPL_("ASSERT_FS", __func__, cond, #cond, __VA_ARGS__)
#define GDMA_CHECK_AS(text, cond, ...) \
  QY_ASSERT_IMPL_("ASSERT_FS", __func__, cond, text, __VA_ARGS__)

void check_sys_smem(const char* func, uint64_t sys_mem_start_addr) {
  QY_ASSERT_IMPL_("ASSERT_FS", func, !is_smem(sys_mem_start_addr), "!is_smem(sys_mem_start_addr)",
                  "can't be static memory sys_addr:0x%llx\n",
                  static_cast<unsigned long long>(sys_mem_start_addr));
}

// Moves into local memory come from system or local memory; a local source
// takes the local address form.
uint64_t into_lmem_src(const char* func, int direction, uint64_t src_addr, int src_local_idx) {
  QY_ASSERT_IMPL_("ASSERT_FS", func,
                  direction == GDMA_VALUE_DIR_S2L || direction == GDMA_VALUE_DIR_L2L,
                  "direction == GDMA_VALUE_DIR_S2L || direction == GDMA_VALUE_DIR_L2L",
                  "directin=%d\n", direction);
  return direction == GDMA_VALUE_DIR_L2L ? lmem_addr(src_addr, src_local_idx) : src_addr;
}

// The common tail of every GDMA encoder: node bookkeeping, ids, words in
// increasing order, store, run, free.
void* gdma_emit(gdma_cmd& c, cmd_id_node* node) {
  QY_CHECK_ALWAYS(node != nullptr, "a GDMA command needs a cmd_id_node");
  std::memcpy(&node->profile, &c.profile, sizeof(node->profile));
  node->cur_cmd_cycle = c.profile.cycles;
  node->gdma_n = c.stats[0];
  node->gdma_c = c.stats[1];
  node->gdma_h = c.stats[2];
  node->gdma_w = c.stats[3];
  node->gdma_direction = c.stats[4];
  node->gdma_src_dtype = c.stats[5];
  node->gdma_dst_dtype = c.stats[6];
  node->gdma_info_valid = c.info_valid;
  // The bytes snprintf("%s") writes (the name cut to fit, then its end), without
  // formatting on every command.
  const size_t name_len = strnlen(c.op_name, sizeof(node->op_name) - 1);
  std::memcpy(node->op_name, c.op_name, name_len);
  node->op_name[name_len] = '\0';

  gen_cmd_t* g = gdma_gen_cmd();
  g->cmd = g->cmd_buf();
  uint32_t ids[2];
  g->cmd_id_proc(ids, node);
  c.w[0] = node->gdma_cmd_id * 512u + c.flags;
  c.w[2] = node->bd_cmd_id;
  c.w[22] = c.w[23] = 0xFFFFFFFFu;
  for (int i = 0; i < GDMA_CMD_WORDS; ++i) g->cmd_write(g->cmd, i, c.w[i]);
  if (get_store_cmd_enable()) store_cmd(g->cmd, ENGINE_GDMA);
  engine_order_label(node->id_prefix);
  if (get_atomic_cmodel_enable()) cmodel_call_atomic(get_cur_nodechip_idx(), g->cmd, ENGINE_GDMA);
  std::free(g->cmd);
  g->cmd = nullptr;
  return profile_time_begin_set_node(node, ENGINE_GDMA);
}

// Source and destination of a move with one local side and one system side.
void set_sys_local(gdma_cmd& c, int direction, uint64_t sys, uint64_t local, uint64_t* src,
                   uint64_t* dst) {
  *src = direction == GDMA_VALUE_DIR_S2L ? sys : local;
  *dst = direction == GDMA_VALUE_DIR_S2L ? local : sys;
  set_addr(c, 16, *src);
  set_addr(c, 18, *dst);
}

void set_strides(gdma_cmd& c, int sn, int sc, int sh, int sw, int dn, int dc, int dh, int dw) {
  const int s[8] = {sn, sc, sh, sw, dn, dc, dh, dw};
  for (int i = 0; i < 8; ++i) c.w[4 + i] = static_cast<uint32_t>(s[i]);
}

void set_sizes(gdma_cmd& c, int sn, int sc, int sh, int sw, int dn, int dc, int dh, int dw) {
  c.w[12] = pair16(sn, sc);
  c.w[13] = pair16(sh, sw);
  c.w[14] = pair16(dn, dc);
  c.w[15] = pair16(dh, dw);
}

// Moves of the aligned, stride and compact layouts share everything but
// their strides and flags.
void* sys_local_tensor_move(uint32_t flags, int layout, const int strides[8],
                            uint32_t local_mem_start_addr, int local_mem_idx,
                            uint64_t sys_mem_start_addr, int N, int C, int H, int W, int data_type,
                            int direction, int transpose, cmd_id_node* node) {
  gdma_cmd c;
  const uint32_t sf = transpose ? GDMA_SF_NC_TRANS : GDMA_SF_NONE;
  c.flags = flags;
  c.op_name = "GDMA_TENSOR";
  set_word1(c, GDMA_TYPE_TENSOR, sf, data_type);
  uint64_t src, dst;
  set_sys_local(c, direction, sys_mem_start_addr, lmem_addr(local_mem_start_addr, local_mem_idx),
                &src, &dst);
  if (strides != nullptr)
    set_strides(c, strides[0], strides[1], strides[2], strides[3], strides[4], strides[5],
                strides[6], strides[7]);
  set_sizes(c, N, C, H, W, 0, 0, 0, 0);
  set_stats(c, N, C, H, W, direction, data_type, data_type);
  const int* s = strides;
  if (s == nullptr)
    c.profile = estimate(atomic_gdma_tensor_get_profile, N, C, H, W, src, dst, data_type, direction,
                         sf, layout, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  else
    c.profile = estimate(atomic_gdma_tensor_get_profile, N, C, H, W, src, dst, data_type, direction,
                         sf, layout, s[3], s[7], s[2], s[6], s[1], s[5], s[0], s[4], 1);
  return gdma_emit(c, node);
}

uint32_t matrix_sec_num(int lm_cols, int sec_size) {
  // A section size of 0 would divide by zero, whatever the switch says.
  QY_CHECK_ALWAYS(sec_size > 0, "matrix section size %d must be positive", sec_size);
  return static_cast<uint32_t>((lm_cols + sec_size - 1) / sec_size);
}

void* matrix_emit(uint32_t flags, uint32_t local_mem_start_addr, int local_mem_idx,
                  uint64_t sys_mem_start_addr, int sec_size, int row_num, int col_num,
                  const uint32_t* strides, int data_type, int direction, int transpose,
                  cmd_id_node* node) {
  gdma_cmd c;
  c.flags = flags;
  c.op_name = "GDMA_MATRIX";
  set_word1(c, GDMA_TYPE_MATRIX, transpose ? 1 : 0, data_type);
  uint64_t src, dst;
  set_sys_local(c, direction, sys_mem_start_addr, lmem_addr(local_mem_start_addr, local_mem_idx),
                &src, &dst);
  const int lm_rows = transpose ? col_num : row_num;
  const int lm_cols = transpose ? row_num : col_num;
  const uint32_t sec_num = matrix_sec_num(lm_cols, sec_size);
  const uint32_t row_stride = strides ? strides[0] : 0, lm_nstride = strides ? strides[1] : 0,
                 lm_cstride = strides ? strides[2] : 0;
  if (direction == GDMA_VALUE_DIR_S2L) {
    c.w[6] = row_stride;
    c.w[8] = lm_nstride;
    c.w[9] = lm_cstride;
    c.w[13] = pair16(row_num, col_num);
    c.w[14] = pair16(lm_rows, sec_num);
    c.w[15] = pair16(0, sec_size);
  } else {
    c.w[4] = lm_nstride;
    c.w[5] = lm_cstride;
    c.w[10] = row_stride;
    c.w[12] = pair16(lm_rows, sec_num);
    c.w[13] = pair16(0, sec_size);
    c.w[15] = pair16(row_num, col_num);
  }
  set_stats(c, 1, 1, row_num, col_num, direction, data_type, data_type);
  c.profile =
      estimate(atomic_gdma_matrix_get_profile, row_num, col_num, sec_size, src, dst, data_type,
               direction, transpose, row_stride, lm_nstride, lm_cstride, strides ? 1 : 0);
  return gdma_emit(c, node);
}

// Checks shared by both matrix encoders.
#define GDMA_MATRIX_CHECKS()                                                                       \
  do {                                                                                             \
    GDMA_CHECK(direction == GDMA_VALUE_DIR_L2S || direction == GDMA_VALUE_DIR_S2L,                 \
               "direction=%d\n", direction);                                                       \
    GDMA_CHECK_AS("sec_size > 0 && row_num >0 && col_num > 0",                                     \
                  sec_size > 0 && row_num > 0 && col_num > 0, "row=%d, col=%d, sec=%d\n", row_num, \
                  col_num, sec_size);                                                              \
    GDMA_CHECK(row_num <= 65535 && col_num <= 65535, nullptr);                                     \
    GDMA_CHECK(!is_smem(sys_mem_start_addr), "can't be static memory sys_addr:0x%llx\n",           \
               static_cast<unsigned long long>(sys_mem_start_addr));                               \
  } while (0)

void* gather_scatter_emit(bool scatter, uint64_t src_addr, int src_local_idx, uint64_t index_addr,
                          int index_local_idx, int index_in_lmem, uint64_t dst_addr,
                          int dst_local_idx, uint32_t const_val, int C, int src_H, int src_W,
                          int dst_H, int src_C_stride, int src_H_stride, int index_C_stride,
                          int index_H_stride, int dst_C_stride, int dst_H_stride, int data_type,
                          int src_C_is1, int index_C_is1, int stride_enable, int direction,
                          cmd_id_node* node) {
  gdma_cmd c;
  c.flags = kWaitEnable + kStrideEnable * static_cast<uint32_t>(stride_enable);
  c.op_name = scatter ? "GDMA_SCATTER" : "GDMA_GATHER";
  set_word1(c, scatter ? GDMA_TYPE_SCATTER : GDMA_TYPE_GATHER, 0, data_type);
  if (index_in_lmem) index_addr = lmem_addr(index_addr, index_local_idx);
  lmem_sides(direction, &src_addr, src_local_idx, &dst_addr, dst_local_idx);
  c.w[3] = scatter ? 0 : const_val;
  const int strides[6] = {src_C_stride, src_H_stride,   dst_C_stride,
                          dst_H_stride, index_C_stride, index_H_stride};
  for (int i = 0; i < 6; ++i) c.w[4 + i] = static_cast<uint32_t>(strides[i]);
  const uint32_t uc = static_cast<uint32_t>(C);
  c.w[10] = (src_C_is1 ? 1u : uc) * 65536u;
  c.w[11] = static_cast<uint32_t>(src_H);
  c.w[12] = static_cast<uint32_t>(src_W);
  c.w[13] = static_cast<uint32_t>(dst_H);
  c.w[14] = (index_C_is1 ? 1u : uc) * 65536u;
  c.w[15] = index_C_is1 ? 0u : uc / 65536u;
  set_addr(c, 16, src_addr);
  set_addr(c, 18, dst_addr);
  set_addr(c, 20, index_addr);
  if (scatter) {
    set_stats(c, 1, C, src_H, src_W, direction, data_type, data_type);
    c.profile =
        estimate(atomic_gdma_scatter_get_profile, C, src_H, src_W, dst_H, src_addr, dst_addr,
                 data_type, direction, src_C_is1, index_C_is1, 1, 1, src_H_stride, dst_H_stride,
                 src_C_stride, dst_C_stride, index_H_stride, index_C_stride, stride_enable);
  } else {
    set_stats(c, 1, C, dst_H, src_W, direction, data_type, data_type);
    c.profile = estimate(atomic_gdma_gather_get_profile, C, src_H, src_W, dst_H, src_addr, dst_addr,
                         data_type, direction, 1, 1, src_H_stride, dst_H_stride, src_C_stride,
                         dst_C_stride, index_H_stride, index_C_stride, stride_enable);
  }
  return gdma_emit(c, node);
}

}  // namespace

void poll_all_engine_done_internal(cmd_id_node* /*node*/) { engine_order_polled(ENGINE_BD); }

extern "C" void* tensor_align_move_gen_cmd(uint32_t local_mem_start_addr, int local_mem_idx,
                                           uint64_t sys_mem_start_addr, int src_N, int src_C,
                                           int src_H, int src_W, int data_type, int direction,
                                           int transpose, cmd_id_node* node) {
  check_src_sizes(__func__, src_N, src_C, src_H, src_W);
  GDMA_CHECK(direction == GDMA_VALUE_DIR_L2S || direction == GDMA_VALUE_DIR_S2L, "directin=%d\n",
             direction);
  check_sys_smem(__func__, sys_mem_start_addr);
  return sys_local_tensor_move(kWaitEnable | kShapeFromSrc, 0, nullptr, local_mem_start_addr,
                               local_mem_idx, sys_mem_start_addr, src_N, src_C, src_H, src_W,
                               data_type, direction, transpose, node);
}

extern "C" void* tensor_stride_move_gen_cmd(uint32_t local_mem_start_addr, int local_mem_idx,
                                            uint64_t sys_mem_start_addr, int src_N, int src_C,
                                            int src_H, int src_W, int src_N_stride,
                                            int src_C_stride, int src_H_stride, int src_W_stride,
                                            int dst_N_stride, int dst_C_stride, int dst_H_stride,
                                            int dst_W_stride, int data_type, int direction,
                                            int transpose, cmd_id_node* node) {
  check_src_sizes(__func__, src_N, src_C, src_H, src_W);
  GDMA_CHECK(direction == GDMA_VALUE_DIR_L2S || direction == GDMA_VALUE_DIR_S2L, "directin=%d\n",
             direction);
  check_w_stride(__func__, "src_W_stride", src_W_stride, data_type);
  check_w_stride(__func__, "dst_W_stride", dst_W_stride, data_type);
  check_sys_smem(__func__, sys_mem_start_addr);
  const int strides[8] = {src_N_stride, src_C_stride, src_H_stride, src_W_stride,
                          dst_N_stride, dst_C_stride, dst_H_stride, dst_W_stride};
  return sys_local_tensor_move(kWaitEnable | kShapeFromSrc | kStrideEnable, 3, strides,
                               local_mem_start_addr, local_mem_idx, sys_mem_start_addr, src_N,
                               src_C, src_H, src_W, data_type, direction, transpose, node);
}

extern "C" void* tensor_compact_move_gen_cmd(uint32_t local_mem_start_addr, int local_mem_idx,
                                             uint64_t sys_mem_start_addr, int N, int C, int H,
                                             int W, int data_type, int direction, int transpose,
                                             cmd_id_node* node) {
  check_sizes(__func__,
              {{"src_N", 'N', N}, {"src_C", 'C', C}, {"src_H", 'H', H}, {"src_W", 'W', W}});
  GDMA_CHECK(direction == 1 || direction == 0, nullptr);
  check_sys_smem(__func__, sys_mem_start_addr);
  // Compact local layout: channel stride H x W, no EU alignment.
  const int P = H * W;
  const int K = transpose ? N : C;
  int src_n, dst_n;
  if (direction == GDMA_VALUE_DIR_S2L) {
    src_n = C * P;
    dst_n = (local_mem_idx + K + 63) / 64 * P;
  } else {
    src_n = (local_mem_idx + C + 63) / 64 * P;
    dst_n = K * P;
  }
  const int strides[8] = {src_n, P, W, 1, dst_n, P, W, 1};
  return sys_local_tensor_move(kWaitEnable | kShapeFromSrc | kStrideEnable, 1, strides,
                               local_mem_start_addr, local_mem_idx, sys_mem_start_addr, N, C, H, W,
                               data_type, direction, transpose, node);
}

extern "C" void* tensor_general_move_gen_cmd(uint64_t src_addr, int src_local_idx, int src_N,
                                             int src_C, int src_H, int src_W, int src_N_stride,
                                             int src_C_stride, int src_H_stride, int src_W_stride,
                                             int data_type, uint64_t dst_addr, int dst_local_idx,
                                             int dst_N, int dst_C, int dst_H, int dst_W,
                                             int dst_N_stride, int dst_C_stride, int dst_H_stride,
                                             int dst_W_stride, int direction, int transpose,
                                             cmd_id_node* node) {
  check_sizes(__func__, {{"src_N", 'N', src_N},
                         {"src_C", 'C', src_C},
                         {"src_H", 'H', src_H},
                         {"src_W", 'W', src_W},
                         {"dst_N", 'N', dst_N},
                         {"dst_C", 'C', dst_C},
                         {"dst_H", 'H', dst_H},
                         {"dst_W", 'W', dst_W}});
  const uint32_t dst_count = static_cast<uint32_t>(dst_N) * static_cast<uint32_t>(dst_C) *
                             static_cast<uint32_t>(dst_H) * static_cast<uint32_t>(dst_W);
  const uint32_t src_count = static_cast<uint32_t>(src_N) * static_cast<uint32_t>(src_C) *
                             static_cast<uint32_t>(src_H) * static_cast<uint32_t>(src_W);
  GDMA_CHECK_AS("dst_N * dst_C * dst_H * dst_W == src_N * src_C * src_H * src_W",
                dst_count == src_count, "dst_count=%d, src_count=%d\n", static_cast<int>(dst_count),
                static_cast<int>(src_count));
  check_w_stride(__func__, "src_W_stride", src_W_stride, data_type);
  check_w_stride(__func__, "dst_W_stride", dst_W_stride, data_type);
  lmem_sides(direction, &src_addr, src_local_idx, &dst_addr, dst_local_idx);
  GDMA_CHECK(!is_smem(src_addr) && !is_smem(dst_addr),
             "can't be static memory, src_addr:0x%llx, dst_addr:0x%llx\n",
             static_cast<unsigned long long>(src_addr), static_cast<unsigned long long>(dst_addr));
  gdma_cmd c;
  const uint32_t sf = transpose ? GDMA_SF_NC_TRANS : GDMA_SF_NONE;
  c.flags = kWaitEnable | kStrideEnable;
  c.op_name = "GDMA_TENSOR";
  set_word1(c, GDMA_TYPE_TENSOR, sf, data_type);
  set_strides(c, src_N_stride, src_C_stride, src_H_stride, src_W_stride, dst_N_stride, dst_C_stride,
              dst_H_stride, dst_W_stride);
  set_sizes(c, src_N, src_C, src_H, src_W, dst_N, dst_C, dst_H, dst_W);
  set_addr(c, 16, src_addr);
  set_addr(c, 18, dst_addr);
  set_stats(c, src_N, src_C, src_H, src_W, direction, data_type, data_type);
  c.profile =
      estimate(atomic_gdma_tensor_get_profile, src_N, src_C, src_H, src_W, src_addr, dst_addr,
               data_type, direction, sf, 3, src_W_stride, dst_W_stride, src_H_stride, dst_H_stride,
               src_C_stride, dst_C_stride, src_N_stride, dst_N_stride, 1);
  return gdma_emit(c, node);
}

extern "C" void* tensor_broadcast_move_gen_cmd(uint64_t src_addr, int src_local_idx,
                                               uint32_t dst_lmem_start_addr, int dst_local_idx,
                                               int src_N, int src_H, int src_W, int dst_C,
                                               int src_N_stride, int src_H_stride, int dst_N_stride,
                                               int dst_H_stride, int data_type, int stride_enable,
                                               int direction, cmd_id_node* node) {
  check_sizes(
      __func__,
      {{"src_N", 'N', src_N}, {"dst_C", 'C', dst_C}, {"src_H", 'H', src_H}, {"src_W", 'W', src_W}});
  src_addr = into_lmem_src(__func__, direction, src_addr, src_local_idx);
  const uint64_t dst_addr = lmem_addr(dst_lmem_start_addr, dst_local_idx);
  gdma_cmd c;
  c.flags = kWaitEnable + kStrideEnable * static_cast<uint32_t>(stride_enable);
  c.op_name = "GDMA_BROADCAST";
  set_word1(c, GDMA_TYPE_TENSOR, GDMA_SF_BROADCAST, data_type);
  set_strides(c, src_N_stride, 0, src_H_stride, 0, dst_N_stride, 0, dst_H_stride, 0);
  set_sizes(c, src_N, 0, src_H, src_W, src_N, dst_C, src_H, src_W);
  set_addr(c, 16, src_addr);
  set_addr(c, 18, dst_addr);
  set_stats(c, src_N, 1, src_H, src_W, direction, data_type, data_type);
  c.profile = estimate(atomic_gdma_broadcast_get_profile, src_N, src_H, src_W, dst_C, src_addr,
                       dst_addr, data_type, direction, 1, 1, src_H_stride, dst_H_stride, 1, 1,
                       src_N_stride, dst_N_stride, stride_enable);
  return gdma_emit(c, node);
}

namespace {

uint64_t bank_addr(int dst_local_bank_offset, int dst_local_idx) {
  return GDMA_LMEM_ADDR_BASE | (static_cast<uint64_t>(dst_local_idx) << GDMA_LMEM_NPU_SHIFT) |
         static_cast<uint64_t>(static_cast<int64_t>(dst_local_bank_offset) + 0x20000);
}

}  // namespace

extern "C" void* tensor_4bank_broadcast_gen_cmd(
    uint64_t src_addr, int src_local_idx, int dst_local_bank_offset, int dst_local_idx, int src_N,
    int src_H, int src_W, int dst_C, int src_N_stride, int src_H_stride, int dst_N_stride,
    int dst_H_stride, int data_type, int stride_enable, int direction, cmd_id_node* node) {
  check_sizes(
      __func__,
      {{"src_N", 'N', src_N}, {"dst_C", 'C', dst_C}, {"src_H", 'H', src_H}, {"src_W", 'W', src_W}});
  src_addr = into_lmem_src(__func__, direction, src_addr, src_local_idx);
  GDMA_CHECK_AS("dst_local_bank_offset < ((1<<18) >> 3)", dst_local_bank_offset < ((1 << 18) >> 3),
                nullptr);
  const uint64_t dst_addr = bank_addr(dst_local_bank_offset, dst_local_idx);
  gdma_cmd c;
  c.flags = kWaitEnable + kStrideEnable * static_cast<uint32_t>(stride_enable);
  c.op_name = "GDMA_TENSOR";
  set_word1(c, GDMA_TYPE_TENSOR, GDMA_SF_4BANK_BROADCAST, data_type);
  set_strides(c, src_N_stride, 0, src_H_stride, 0, dst_N_stride, 0, dst_H_stride, 0);
  set_sizes(c, src_N, 1, src_H, src_W, src_N, dst_C, src_H, src_W);
  set_addr(c, 16, src_addr);
  set_addr(c, 18, dst_addr);
  set_stats(c, src_N, src_H, src_W, dst_C, direction, data_type, data_type);
  c.profile = estimate(atomic_gdma_tensor_get_profile, src_N, src_H, src_W, dst_C, src_addr,
                       dst_addr, data_type, direction, 6, 3, 1, 1, src_H_stride, dst_H_stride, 1, 1,
                       src_N_stride, dst_N_stride, stride_enable);
  return gdma_emit(c, node);
}

extern "C" void* tensor_4bank_copy_gen_cmd(uint64_t src_addr, int src_local_idx,
                                           int dst_local_bank_offset, int dst_local_idx, int src_N,
                                           int src_C, int src_H, int src_W, int src_N_stride,
                                           int src_C_stride, int src_H_stride, int dst_N_stride,
                                           int dst_C_stride, int dst_H_stride, int data_type,
                                           int stride_enable, int direction, cmd_id_node* node) {
  check_src_sizes(__func__, src_N, src_C, src_H, src_W);
  src_addr = into_lmem_src(__func__, direction, src_addr, src_local_idx);
  GDMA_CHECK_AS("dst_local_bank_offset < ((1<<18) >> 3)", dst_local_bank_offset < ((1 << 18) >> 3),
                nullptr);
  const uint64_t dst_addr = bank_addr(dst_local_bank_offset, dst_local_idx);
  gdma_cmd c;
  c.flags = kWaitEnable + kShapeFromSrc + kStrideEnable * static_cast<uint32_t>(stride_enable);
  c.op_name = "GDMA_TENSOR";
  set_word1(c, GDMA_TYPE_TENSOR, GDMA_SF_4BANK_COPY, data_type);
  set_strides(c, src_N_stride, src_C_stride, src_H_stride, 0, dst_N_stride, dst_C_stride,
              dst_H_stride, 0);
  set_sizes(c, src_N, src_C, src_H, src_W, 0, 0, 0, 0);
  set_addr(c, 16, src_addr);
  set_addr(c, 18, dst_addr);
  set_stats(c, src_N, src_C, src_H, src_W, direction, data_type, data_type);
  c.profile = estimate(atomic_gdma_tensor_get_profile, src_N, src_C, src_H, src_W, src_addr,
                       dst_addr, data_type, direction, 5, 3, 1, 1, src_H_stride, dst_H_stride,
                       src_C_stride, dst_C_stride, src_N_stride, dst_N_stride, stride_enable);
  return gdma_emit(c, node);
}

namespace {

// The two C/W transposes differ in type, flags, addressing and cost only.
void* cw_trans_emit(bool general, uint64_t src_addr, uint64_t dst_addr, int src_N, int src_C,
                    int src_H, int src_W, int data_type, int src_N_stride, int src_C_stride,
                    int src_H_stride, int dst_N_stride, int dst_C_stride, int dst_H_stride,
                    int stride_enable, int direction, cmd_id_node* node) {
  gdma_cmd c;
  const uint32_t se = kStrideEnable * static_cast<uint32_t>(stride_enable);
  c.flags = general ? kWaitEnable + kShapeFromSrc + se : kWaitEnable + se;
  c.op_name = general ? "GDMA_CW_TRANS" : "GDMA_TENSOR";
  if (general)
    set_word1(c, GDMA_TYPE_CW_TRANS, 0, data_type);
  else
    set_word1(c, GDMA_TYPE_TENSOR, GDMA_SF_CW_TRANS, data_type);
  set_strides(c, src_N_stride, src_C_stride, src_H_stride, 0, dst_N_stride, dst_C_stride,
              dst_H_stride, 0);
  if (general)
    set_sizes(c, src_N, src_C, src_H, src_W, 0, 0, 0, 0);
  else
    set_sizes(c, src_N, src_C, src_H, src_W, src_N, src_W, src_H, src_C);
  set_addr(c, 16, src_addr);
  set_addr(c, 18, dst_addr);
  set_stats(c, src_N, src_C, src_H, src_W, direction, data_type, data_type);
  if (general)
    c.profile = estimate(atomic_gdma_cw_trans_get_profile, src_N, src_C, src_H, src_W, src_addr,
                         dst_addr, data_type, direction, 1, 1, src_H_stride, dst_H_stride,
                         src_C_stride, dst_C_stride, src_N_stride, dst_N_stride, stride_enable);
  else
    c.profile = estimate(atomic_gdma_tensor_get_profile, src_N, src_C, src_H, src_W, src_addr,
                         dst_addr, data_type, direction, 4, 3, 1, 1, src_H_stride, dst_H_stride,
                         src_C_stride, dst_C_stride, src_N_stride, dst_N_stride, stride_enable);
  return gdma_emit(c, node);
}

}  // namespace

extern "C" void* tensor_cwtrans_gen_cmd(uint64_t src_addr, int src_local_idx,
                                        uint64_t dst_lmem_start_addr, int dst_local_idx, int src_N,
                                        int src_C, int src_H, int src_W, int data_type,
                                        int src_N_stride, int src_C_stride, int src_H_stride,
                                        int dst_N_stride, int dst_C_stride, int dst_H_stride,
                                        int stride_enable, int direction, cmd_id_node* node) {
  check_src_sizes(__func__, src_N, src_C, src_H, src_W);
  GDMA_CHECK(direction == 0 || direction == 3, nullptr);
  if (direction == GDMA_VALUE_DIR_L2L) src_addr = lmem_addr(src_addr, src_local_idx);
  return cw_trans_emit(false, src_addr, lmem_addr(dst_lmem_start_addr, dst_local_idx), src_N, src_C,
                       src_H, src_W, data_type, src_N_stride, src_C_stride, src_H_stride,
                       dst_N_stride, dst_C_stride, dst_H_stride, stride_enable, direction, node);
}

extern "C" void* general_cwtrans_gen_cmd(uint64_t src_addr, int src_local_idx, uint64_t dst_addr,
                                         int dst_local_idx, int src_N, int src_C, int src_H,
                                         int src_W, int data_type, int src_N_stride,
                                         int src_C_stride, int src_H_stride, int dst_N_stride,
                                         int dst_C_stride, int dst_H_stride, int stride_enable,
                                         int direction, cmd_id_node* node) {
  check_src_sizes(__func__, src_N, src_C, src_H, src_W);
  lmem_sides(direction, &src_addr, src_local_idx, &dst_addr, dst_local_idx);
  return cw_trans_emit(true, src_addr, dst_addr, src_N, src_C, src_H, src_W, data_type,
                       src_N_stride, src_C_stride, src_H_stride, dst_N_stride, dst_C_stride,
                       dst_H_stride, stride_enable, direction, node);
}

extern "C" void* matrix_move_gen_cmd(uint32_t local_mem_start_addr, int local_mem_idx,
                                     uint64_t sys_mem_start_addr, int sec_size, int row_num,
                                     int col_num, int data_type, int direction, int transpose,
                                     cmd_id_node* node) {
  GDMA_MATRIX_CHECKS();
  return matrix_emit(kWaitEnable, local_mem_start_addr, local_mem_idx, sys_mem_start_addr, sec_size,
                     row_num, col_num, nullptr, data_type, direction, transpose, node);
}

extern "C" void* matrix_stride_move_gen_cmd(uint32_t local_mem_start_addr, int local_mem_idx,
                                            uint64_t sys_mem_start_addr, int sec_size, int row_num,
                                            int col_num, uint32_t global_row_stride,
                                            uint32_t local_row_stride, uint32_t local_sec_stride,
                                            int data_type, int direction, int transpose,
                                            cmd_id_node* node) {
  GDMA_MATRIX_CHECKS();
  const uint32_t strides[3] = {global_row_stride, local_row_stride, local_sec_stride};
  return matrix_emit(kWaitEnable | kStrideEnable, local_mem_start_addr, local_mem_idx,
                     sys_mem_start_addr, sec_size, row_num, col_num, strides, data_type, direction,
                     transpose, node);
}

extern "C" void* general_matrix_move_gen_cmd(uint32_t local_mem_start_addr, int local_mem_idx,
                                             uint64_t sys_mem_start_addr, int sec_size, int row_num,
                                             int col_num, uint32_t global_row_stride, int data_type,
                                             int direction, int transpose, cmd_id_node* node) {
  // The local strides depend on the EU count, which only types 0-5 have.
  const int type_len = gdma_type_len(data_type);
  QY_CHECK_ALWAYS(type_len != 0,
                  "general_matrix_move_gen_cmd: data type %d is not one of INT8, FP16, FP32, "
                  "INT16, INT32, BFP16\n",
                  data_type);
  const int eu = 64 / type_len;
  const int lm_cols = transpose ? row_num : col_num;
  const int sec_num = static_cast<int>(matrix_sec_num(lm_cols, sec_size));
  const int lm_cstride = (sec_size + eu - 1) / eu * eu;
  const int lm_nstride = (sec_num + local_mem_idx + 63) / 64 * lm_cstride;
  return matrix_stride_move_gen_cmd(
      local_mem_start_addr, local_mem_idx, sys_mem_start_addr, sec_size, row_num, col_num,
      global_row_stride, static_cast<uint32_t>(lm_nstride), static_cast<uint32_t>(lm_cstride),
      data_type, direction, transpose, node);
}

namespace {

void check_fill(const char* func, int data_format, int dst_N, int dst_C, int dst_H, int dst_W,
                int dst_W_stride, int stride_enable) {
  check_sizes(
      func,
      {{"dst_N", 'N', dst_N}, {"dst_C", 'C', dst_C}, {"dst_H", 'H', dst_H}, {"dst_W", 'W', dst_W}});
  if (!stride_enable || !get_atomic_cmodel_assert_enable()) return;
  const int bytes = dst_W_stride * gdma_type_len(data_format);
  QY_ASSERT_IMPL_("ASSERT_FS", func, bytes <= MAX_WSTRIDE_BYTE_LEN && dst_W_stride != 0,
                  "(dst_W_stride * get_type_len(data_format) <= MAX_WSTRIDE_BYTE_LEN) && "
                  "(dst_W_stride != 0)",
                  "W stride byte len = %d\n", bytes);
}

void* fill_emit(uint64_t dst_addr, uint32_t sf, int local, const void* const_val, int data_format,
                int dst_N, int dst_C, int dst_H, int dst_W, int dst_N_stride, int dst_C_stride,
                int dst_H_stride, int dst_W_stride, int stride_enable, cmd_id_node* node) {
  QY_CHECK_ALWAYS(const_val != nullptr || gdma_type_len(data_format) == 0,
                  "constant fill without a constant");
  gdma_cmd c;
  c.flags = kWaitEnable + kStrideEnable * static_cast<uint32_t>(stride_enable);
  c.op_name = "GDMA_CONSTANT";
  set_word1(c, GDMA_TYPE_TENSOR, sf, data_format);
  c.w[1] |= kConstFill;
  c.w[3] = const_val != nullptr ? low_bytes(const_val, data_format) : 0;
  c.w[8] = static_cast<uint32_t>(dst_N_stride);
  c.w[9] = static_cast<uint32_t>(dst_C_stride);
  c.w[10] = static_cast<uint32_t>(dst_H_stride);
  c.w[11] = static_cast<uint32_t>(dst_W_stride);
  c.w[14] = pair16(dst_N, dst_C);
  c.w[15] = pair16(dst_H, dst_W);
  set_addr(c, 18, dst_addr);
  set_stats(c, dst_N, dst_C, dst_H, dst_W, 0, data_format, data_format, 0);
  c.profile = estimate(atomic_gdma_constant_get_profile, dst_N, dst_C, dst_H, dst_W, 0, dst_addr,
                       data_format, sf, local, dst_W_stride, dst_H_stride, dst_C_stride,
                       dst_N_stride, stride_enable);
  return gdma_emit(c, node);
}

}  // namespace

extern "C" void* fill_constant_gen_local_cmd_stride(
    uint32_t local_mem_start_addr, int local_mem_idx, const void* const_val, int data_format,
    int dst_N, int dst_C, int dst_H, int dst_W, int dst_N_stride, int dst_C_stride,
    int dst_H_stride, int dst_W_stride, int stride_enable, int use_broadcast, cmd_id_node* node) {
  check_fill(__func__, data_format, dst_N, dst_C, dst_H, dst_W, dst_W_stride, stride_enable);
  if (use_broadcast)
    GDMA_CHECK(local_mem_idx + dst_C <= NPU_NUM, "broadcast cannot overflow NPU_NUM");
  return fill_emit(lmem_addr(local_mem_start_addr, local_mem_idx),
                   use_broadcast ? GDMA_SF_BROADCAST : GDMA_SF_NONE, 1, const_val, data_format,
                   dst_N, dst_C, dst_H, dst_W, dst_N_stride, dst_C_stride, dst_H_stride,
                   dst_W_stride, stride_enable, node);
}

extern "C" void* fill_constant_gen_global_cmd_stride(uint64_t sys_mem_start_addr,
                                                     const void* const_val, int data_format,
                                                     int dst_N, int dst_C, int dst_H, int dst_W,
                                                     int dst_N_stride, int dst_C_stride,
                                                     int dst_H_stride, int dst_W_stride,
                                                     int stride_enable, cmd_id_node* node) {
  check_fill(__func__, data_format, dst_N, dst_C, dst_H, dst_W, dst_W_stride, stride_enable);
  check_sys_smem(__func__, sys_mem_start_addr);
  return fill_emit(sys_mem_start_addr, GDMA_SF_NONE, 0, const_val, data_format, dst_N, dst_C, dst_H,
                   dst_W, dst_N_stride, dst_C_stride, dst_H_stride, dst_W_stride, stride_enable,
                   node);
}

extern "C" void* general_gdma_gen_cmd(uint64_t src_addr, uint64_t dst_addr, int data_type,
                                      int src_count, cmd_id_node* node) {
  GDMA_CHECK(src_count > 0, "src_count=%d\n", 0);
  gdma_cmd c;
  c.flags = kWaitEnable;
  c.op_name = "GDMA_GENERAL";
  set_word1(c, GDMA_TYPE_GENERAL, 0, data_type);
  c.w[5] = static_cast<uint32_t>(src_count);
  set_addr(c, 16, src_addr);
  set_addr(c, 18, dst_addr);
  set_stats(c, 1, 1, 1, src_count, GDMA_VALUE_DIR_S2S, data_type, data_type);
  c.profile =
      estimate(atomic_gdma_general_get_profile, src_count, src_addr, dst_addr, data_type, 0);
  return gdma_emit(c, node);
}

extern "C" void* general_broadcast_gen_cmd(uint64_t src_addr, uint32_t local_mem_start_addr,
                                           int local_mem_idx, int data_type, int src_count,
                                           int dst_c, int is_const, cmd_id_node* node) {
  GDMA_CHECK(src_count > 0, "src_count=%d\n", 0);
  GDMA_CHECK(local_mem_idx + dst_c <= NPU_NUM, "broadcast cannot over NPU_NUM, idx=%d, dst_c=%d\n",
             local_mem_idx, dst_c);
  const uint64_t dst_addr = lmem_addr(local_mem_start_addr, local_mem_idx);
  gdma_cmd c;
  c.flags = kWaitEnable;
  c.op_name = "GDMA_GENERAL";
  set_word1(c, GDMA_TYPE_GENERAL, 1, data_type);
  if (is_const) {
    // The argument itself is the constant: its low bytes, little-endian.
    const uint64_t v = src_addr;
    uint8_t bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(v >> (8 * i));
    c.w[1] |= kConstFill;
    c.w[3] = low_bytes(bytes, data_type);
  }
  c.w[5] = static_cast<uint32_t>(src_count);
  c.w[14] = pair16(0, dst_c);
  set_addr(c, 16, src_addr);
  set_addr(c, 18, dst_addr);
  set_stats(c, 1, 1, 1, src_count, GDMA_VALUE_DIR_S2S, data_type, data_type);
  c.profile =
      estimate(atomic_gdma_general_get_profile, src_count, src_addr, dst_addr, data_type, is_const);
  return gdma_emit(c, node);
}

extern "C" void* tensor_general_move_with_mask_gen_cmd(uint64_t src_addr, int src_local_idx,
                                                       uint64_t mask_addr, int mask_local_idx,
                                                       int mask_in_lmem, uint64_t dst_addr,
                                                       int src_format, int mask_format, int N,
                                                       int C, int H, int W, int direction,
                                                       cmd_id_node* node) {
  QY_ASSERT(mask_format == 0 || mask_format == 3 || mask_format == 4);
  check_sizes(__func__, {{"N", 'N', N}, {"C", 'C', C}, {"H", 'H', H}, {"W", 'W', W}});
  GDMA_CHECK(direction == 1 || direction == 2, nullptr);
  if (direction == GDMA_VALUE_DIR_L2S) {
    src_addr = lmem_addr(src_addr, src_local_idx);
    GDMA_CHECK_AS("src_addr % ((1<<(4)) * sizeof(float)) == 0", src_addr % 64 == 0, nullptr);
  }
  if (mask_in_lmem) {
    mask_addr = lmem_addr(mask_addr, mask_local_idx);
    GDMA_CHECK_AS("mask_addr % ((1<<(4)) * sizeof(float)) == 0", mask_addr % 64 == 0, nullptr);
  }
  gdma_cmd c;
  c.flags = kWaitEnable;
  c.op_name = "GDMA_MASKED_SEL";
  set_word1(c, GDMA_TYPE_MASKED_SELECT, 0, src_format, static_cast<uint32_t>(mask_format));
  c.w[12] = pair16(N, C);
  c.w[13] = pair16(H, W);
  set_addr(c, 16, src_addr);
  set_addr(c, 18, dst_addr);
  set_addr(c, 20, mask_addr);
  set_stats(c, N, C, H, W, direction, src_format, src_format);
  c.profile = estimate(atomic_gdma_masked_sel_get_profile, N, C, H, W, src_addr, dst_addr,
                       src_format, direction);
  return gdma_emit(c, node);
}

extern "C" void* tensor_move_nonzero_gen_cmd(uint64_t src_addr, int src_local_idx,
                                             uint64_t dst_addr, int src_format, int dst_format,
                                             int N, int C, int H, int W, uint32_t base_idx,
                                             int direction, cmd_id_node* node) {
  check_sizes(__func__, {{"N", 'N', N}, {"C", 'C', C}, {"H", 'H', H}, {"W", 'W', W}});
  GDMA_CHECK(direction == 1 || direction == 2, nullptr);
  if (direction == GDMA_VALUE_DIR_L2S) {
    src_addr = lmem_addr(src_addr, src_local_idx);
    GDMA_CHECK_AS("src_addr % ((1<<(4)) * sizeof(float)) == 0", src_addr % 64 == 0, nullptr);
  }
  QY_ASSERT(src_format == 0 || src_format == 3 || src_format == 4);
  QY_ASSERT(dst_format == 0 || dst_format == 3 || dst_format == 4);
  gdma_cmd c;
  c.flags = kWaitEnable;
  c.op_name = "GDMA_NONZERO";
  set_word1(c, GDMA_TYPE_NONZERO, 0, src_format, static_cast<uint32_t>(dst_format));
  c.w[8] = base_idx;
  c.w[12] = pair16(N, C);
  c.w[13] = pair16(H, W);
  set_addr(c, 16, src_addr);
  set_addr(c, 18, dst_addr);
  set_stats(c, N, C, H, W, direction, src_format, dst_format);
  c.profile = estimate(atomic_gdma_nonzero_get_profile, N, C, H, W, src_addr, dst_addr, src_format,
                       dst_format, direction);
  return gdma_emit(c, node);
}

extern "C" uint32_t get_gdma_filter_res_num_gen_cmd(cmd_id_node* node) {
  QY_CHECK_ALWAYS(node != nullptr, "the count fetch needs a cmd_id_node");
  void* p = profile_time_begin_wait_node(node);
  poll_all_engine_done_internal(node);
  wq_stas_show(static_cast<int>(node->bd_cmd_id), static_cast<int>(node->gdma_cmd_id),
               static_cast<int64_t>(node->cmd_id_cycle));
  profile_time_end(p);

  gen_cmd_t* g = gdma_gen_cmd();
  g->cmd = g->cmd_buf();
  uint32_t* result = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t)));
  QY_CHECK_ALWAYS(result != nullptr, "out of memory for the count result word");
  *result = GDMA_COUNT_NOT_READY;
  // Only this word may be written by the report; the address never enters a
  // stored stream, so the report is run but not stored.
  gdma_register_count_result(result);
  const uint64_t host = reinterpret_cast<uintptr_t>(result);
  uint32_t w[GDMA_CMD_WORDS] = {};
  w[0] = 0x21u + node->gdma_cmd_id * 512u;
  w[2] = node->bd_cmd_id;
  w[GDMA_COUNT_REPORT_WORD] = GDMA_COUNT_REPORT_MARK;
  w[20] = static_cast<uint32_t>(host);
  w[21] = static_cast<uint32_t>(host >> 32);
  for (int i = 0; i < GDMA_CMD_WORDS; ++i) g->cmd_write(g->cmd, i, w[i]);
  const bool simulate = get_atomic_cmodel_enable() != 0;
  engine_order_label(node->id_prefix);
  if (simulate) cmodel_call_atomic(get_cur_nodechip_idx(), g->cmd, ENGINE_GDMA);
  std::free(g->cmd);
  g->cmd = nullptr;

  // Nothing else runs the report: without the C model the count never comes.
  QY_CHECK_ALWAYS(simulate,
                  "GDMA count fetch: immediate simulation is off, so no count can arrive\n");
  uint32_t value = *static_cast<volatile uint32_t*>(result);
  for (int waited = 0; value == GDMA_COUNT_NOT_READY && waited < kCountWaitSeconds; ++waited) {
    sleep(1);
    value = *static_cast<volatile uint32_t*>(result);
  }
  gdma_register_count_result(nullptr);
  std::free(result);
  QY_CHECK_ALWAYS(value != GDMA_COUNT_NOT_READY,
                  "GDMA count fetch: no count arrived within %d seconds\n", kCountWaitSeconds);
  return value;
}

extern "C" void* tensor_gdma_gather_gen_cmd(
    uint64_t src_addr, int src_local_idx, uint64_t index_addr, int index_local_idx,
    int index_in_lmem, uint64_t dst_addr, int dst_local_idx, uint32_t const_val, int C, int src_H,
    int src_W, int dst_H, int src_C_stride, int src_H_stride, int index_C_stride,
    int index_H_stride, int dst_C_stride, int dst_H_stride, int data_type, int src_C_is1,
    int index_C_is1, int stride_enable, int direction, cmd_id_node* node) {
  GDMA_CHECK_AS("C>0 && C<=GDMA_MAX_C", C > 0 && C <= GDMA_MAX_C, "C=%d\n", C);
  GDMA_CHECK_AS("src_W>0 && src_W<=GDMA_MAX_W", src_W > 0 && src_W <= GDMA_MAX_W, "src_W=%d\n",
                src_W);
  if (stride_enable) GDMA_CHECK(index_H_stride == 1, nullptr);
  return gather_scatter_emit(false, src_addr, src_local_idx, index_addr, index_local_idx,
                             index_in_lmem, dst_addr, dst_local_idx, const_val, C, src_H, src_W,
                             dst_H, src_C_stride, src_H_stride, index_C_stride, index_H_stride,
                             dst_C_stride, dst_H_stride, data_type, src_C_is1, index_C_is1,
                             stride_enable, direction, node);
}

extern "C" void* tensor_gdma_scatter_gen_cmd(
    uint64_t src_addr, int src_local_idx, uint64_t index_addr, int index_local_idx,
    int index_in_lmem, uint64_t dst_addr, int dst_local_idx, int C, int src_H, int src_W, int dst_H,
    int src_C_stride, int src_H_stride, int index_C_stride, int index_H_stride, int dst_C_stride,
    int dst_H_stride, int data_type, int src_C_is1, int index_C_is1, int stride_enable,
    int direction, cmd_id_node* node) {
  GDMA_CHECK(C <= 65535, nullptr);
  GDMA_CHECK(src_W <= 65535, nullptr);
  if (stride_enable) GDMA_CHECK(index_H_stride == 1, nullptr);
  return gather_scatter_emit(true, src_addr, src_local_idx, index_addr, index_local_idx,
                             index_in_lmem, dst_addr, dst_local_idx, 0, C, src_H, src_W, dst_H,
                             src_C_stride, src_H_stride, index_C_stride, index_H_stride,
                             dst_C_stride, dst_H_stride, data_type, src_C_is1, index_C_is1,
                             stride_enable, direction, node);
}

extern "C" void* tensor_dma_sys_gen_cmd(int sys_type, cmd_id_node* node) {
  QY_ASSERT(sys_type == 0 || sys_type == 1);
  gen_cmd_t* g = gdma_gen_cmd();
  g->cmd = g->cmd_buf();
  uint32_t ids[2];
  g->cmd_id_proc(ids, node);
  const uint32_t w[GDMA_SYS_CMD_WORDS] = {node->gdma_cmd_id * 512u + 0x28u,
                                          static_cast<uint32_t>(sys_type) * 16u + 6u, 0, 0};
  for (int i = 0; i < GDMA_SYS_CMD_WORDS; ++i) g->cmd_write(g->cmd, i, w[i]);
  if (get_store_cmd_enable()) store_cmd(g->cmd, ENGINE_GDMA);
  engine_order_label(node->id_prefix);
  if (get_atomic_cmodel_enable()) cmodel_call_atomic(get_cur_nodechip_idx(), g->cmd, ENGINE_GDMA);
  std::free(g->cmd);
  g->cmd = nullptr;
  return profile_time_begin_set_node(node, ENGINE_GDMA);
}
