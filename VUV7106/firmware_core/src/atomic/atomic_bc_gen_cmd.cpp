#include "atomic_bc_gen_cmd.h"

#include "atomic_bdc_emit.h"
#include "atomic_trans_bc_emit.h"
#include "bdc_cmd_fields.h"
#include "chip_number.h"
#include "get_atomic_profile.h"

void* atomic_trans_bc_emit(cmd_id_node* node, const atomic_profile_t& profile, const char* op_name,
                           uint32_t eu_type, const trans_bc_words& w) {
  using namespace trans_bc_f;
  auto u = [](int x) { return static_cast<uint64_t>(static_cast<uint32_t>(x)); };
  uint64_t v[NUM] = {};
  v[PREC_F] = u(w.prec);
  v[N] = u(w.N);
  v[C] = u(w.C);
  v[H] = u(w.H);
  v[W] = u(w.W);
  v[SRC_C] = u(w.src_C);
  v[SRC_W] = u(w.src_W);
  v[DST_ADDR] = w.dst_addr;
  v[SRC_ADDR] = w.src_addr;
  uint64_t pairs[4] = {};
  for (int i = 0; i < NUM; ++i) bdc_field_or(pairs, kFields[i], v[i]);
  return atomic_bdc_emit(node, &profile, op_name, 5, eu_type, pairs, 8);
}

namespace {

struct bc_args {
  uint32_t src_addr, dst_addr;
  int N, C, H, W, prec;
};

using check = encoder_check<bc_args>;

constexpr uint32_t kNpu = 1u << 18;

uint32_t start_npu(const bc_args& a) { return a.dst_addr / kNpu; }
bool in16(int v) { return v < (1 << 16) && v > 0; }
bool prec_ok(const bc_args& a) { return a.prec < (1 << 3) && a.prec >= 0; }
bool src64(const bc_args& a) { return addr_aligned(a.src_addr, 64); }
bool dst64(const bc_args& a) { return addr_aligned(a.dst_addr, 64); }
// Element size as these checks see it: unknown codes count as 4 bytes.
int bytesize(int prec) {
  return prec == INT8 ? 1 : (prec == FP16 || prec == INT16 || prec == BFP16) ? 2 : 4;
}

const char kSource[] = __FILE__;

// Lane broadcast: C holds dst_C.
const check kLaneBroadChecks[] = {
    {25, "prec < (1 << 3) && prec >= 0", nullptr, prec_ok},
    {26, "N < (1 << 16) && N > 0", nullptr, [](const bc_args& a) { return in16(a.N); }},
    {27, "dst_C < (1 << 16) && dst_C > 0", nullptr, [](const bc_args& a) { return in16(a.C); }},
    {28, "H < (1 << 16) && H > 0", nullptr, [](const bc_args& a) { return in16(a.H); }},
    {29, "W < (1 << 16) && W > 0", nullptr, [](const bc_args& a) { return in16(a.W); }},
    {30, "src_addr % ((1<<(4)) * sizeof(float)) == 0", nullptr, src64},
    {31, "dst_addr % ((1<<(4)) * sizeof(float)) == 0", nullptr, dst64},
    {33, "start_npu + dst_C <= (1<<(6))", nullptr,
     [](const bc_args& a) { return static_cast<int64_t>(start_npu(a)) + a.C <= 64; }},
};

const check kLaneCopyChecks[] = {
    {110, "prec < (1 << 3) && prec >= 0", nullptr, prec_ok},
    {111, "N < (1 << 16) && N > 0", nullptr, [](const bc_args& a) { return in16(a.N); }},
    {112, "C < (1 << 16) && C > 0", nullptr, [](const bc_args& a) { return in16(a.C); }},
    {113, "H < (1 << 16) && H > 0", nullptr, [](const bc_args& a) { return in16(a.H); }},
    {114, "W < (1 << 16) && W > 0", nullptr, [](const bc_args& a) { return in16(a.W); }},
    {115, "dst_addr != src_addr", nullptr,
     [](const bc_args& a) { return a.dst_addr != a.src_addr; }},
    {116, "src_addr % ((1<<(4)) * sizeof(float)) == 0", nullptr, src64},
    {117, "dst_addr % ((1<<(4)) * sizeof(float)) == 0", nullptr, dst64},
};

const check kStaticBroadChecks[] = {
    {194, "start_npu + C <= (1<<(6))", nullptr,
     [](const bc_args& a) { return static_cast<int64_t>(start_npu(a)) + a.C <= 64; }},
    {195, "prec < (1 << 3) && prec >= 0", nullptr, prec_ok},
    {196, "C < (1 << 16) && C > 0", nullptr, [](const bc_args& a) { return in16(a.C); }},
    {197, "W < (1 << 16) && W > 0", nullptr, [](const bc_args& a) { return in16(a.W); }},
    {198, "src_addr % ((1<<(4)) * sizeof(float)) == 0", nullptr, src64},
    {199, "dst_addr % ((1<<(4)) * sizeof(float)) == 0", nullptr, dst64},
};

const check kStaticDistributeChecks[] = {
    {273, "start_npu == 0", nullptr, [](const bc_args& a) { return start_npu(a) == 0; }},
    {274, "C < (1 << 16) && C > 0", nullptr, [](const bc_args& a) { return in16(a.C); }},
    {275, "prec < (1 << 3) && prec >= 0", nullptr, prec_ok},
    {276, "src_addr % ((1<<(4)) * sizeof(float)) == 0", nullptr, src64},
    {277, "dst_addr % get_bytesize(prec) == 0", [](const bc_args& a) { return a.prec != INT8; },
     [](const bc_args& a) { return addr_aligned(a.dst_addr, bytesize(a.prec)); }},
};

}  // namespace

extern "C" void* atomic_lane_copy_gen_cmd(uint32_t src_addr, uint32_t dst_addr, int N, int C, int H,
                                          int W, int prec, cmd_id_node* node) {
  const bc_args a{src_addr, dst_addr, N, C, H, W, prec};
  run_encoder_checks(kSource, "atomic_lane_copy_gen_cmd", kLaneCopyChecks, a);
  const atomic_profile_t profile =
      atomic_lane_bc_get_profile(N, C, C, H, W, prec, src_addr, dst_addr);
  return atomic_trans_bc_emit(node, profile, "LANE_COPY", TRAN_LANE_COPY,
                              {prec, N, C, H, W, C, W, dst_addr, src_addr});
}

extern "C" void* atomic_lane_broad_gen_cmd(uint32_t src_addr, uint32_t dst_addr, int N, int H,
                                           int W, int dst_C, uint64_t /*lane_mask*/, int prec,
                                           cmd_id_node* node) {
  const bc_args a{src_addr, dst_addr, N, dst_C, H, W, prec};
  run_encoder_checks(kSource, "atomic_lane_broad_gen_cmd", kLaneBroadChecks, a);
  const atomic_profile_t profile =
      atomic_lane_bc_get_profile(N, 1, dst_C, H, W, prec, src_addr, dst_addr);
  return atomic_trans_bc_emit(node, profile, "LANE_BC", TRAN_LANE_BROAD,
                              {prec, N, dst_C, H, W, 1, W, dst_addr, src_addr});
}

extern "C" void* atomic_static_broad_gen_cmd(uint32_t src_addr, uint32_t dst_addr, int C, int W,
                                             uint64_t /*lane_mask*/, int prec, cmd_id_node* node) {
  const bc_args a{src_addr, dst_addr, 1, C, 1, W, prec};
  run_encoder_checks(kSource, "atomic_static_broad_gen_cmd", kStaticBroadChecks, a);
  const atomic_profile_t profile = atomic_static_bc_get_profile(C, W, prec);
  return atomic_trans_bc_emit(node, profile, "STATIC_BC", TRAN_STATIC_BROAD,
                              {prec, 1, C, 1, W, C, W, dst_addr, src_addr});
}

extern "C" void* atomic_static_distribute_gen_cmd(uint32_t src_addr, uint32_t dst_addr, int C,
                                                  uint64_t /*lane_mask*/, int prec,
                                                  cmd_id_node* node) {
  const bc_args a{src_addr, dst_addr, 1, C, 1, 1, prec};
  run_encoder_checks(kSource, "atomic_static_distribute_gen_cmd", kStaticDistributeChecks, a);
  const atomic_profile_t profile = atomic_dis_bc_get_profile(C, prec);
  return atomic_trans_bc_emit(node, profile, "DISTRIBUTE_BC", TRAN_STATIC_DISTRIBUTE,
                              {prec, 1, C, 1, 1, C, 1, dst_addr, src_addr});
}
