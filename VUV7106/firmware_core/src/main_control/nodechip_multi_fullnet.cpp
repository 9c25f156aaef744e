// Firmware services beside the API handlers: the constant lookup tables of
// the special-function kernels, written into static memory at start-up, and
// the stored command streams of compiled networks run by one message.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "atomic_dma_gen_cmd.h"
#include "backend_assert.h"
#include "firmware_profile.h"
#include "lookup_tables.h"
#include "multi_fullnet.h"
#include "tpu_device.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// The erfc fit's P(t), c0 .. c9.
constexpr float kErfCoeff[LUT_ERF_COEFF_LEN] = {
    -1.26551223f, 1.00002368f,  0.37409196f, 0.09678418f,  -0.18628806f,
    0.27886807f,  -1.13520398f, 1.48851587f, -0.82215223f, 0.17087277f};

// pi^(2k+1) |T_k| for k = 0 .. 7; further entries grow by the series' limit
// ratio 4, formed on the exponent field.
constexpr float kTanHead[8] = {3.1415927f, 10.335425f, 40.802624f, 162.99995f,
                               651.90973f, 2607.5996f, 10430.381f, 41721.516f};
constexpr uint32_t kTanTailBits = 0x4822F983u;

struct Tables {
  float exp_table[LUT_EXP_TABLE_LEN];
  float exp_coeff[LUT_EXP_COEFF_LEN];
  float log_coeff[LUT_LOG_COEFF_LEN];
  uint32_t index[LUT_INDEX_LEN];
  float sin_coeff[LUT_SIN_COEFF_LEN];
  float cos_coeff[LUT_COS_COEFF_LEN];
  float arcsin_coeff[LUT_ARCSIN_COEFF_LEN];
  float tan_coeff[LUT_TAN_COEFF_LEN];
};

void build(Tables* t) {
  for (int i = 0; i < LUT_EXP_TABLE_LEN; ++i)
    t->exp_table[i] = static_cast<float>(std::exp(static_cast<double>(i - 103)));
  double fact = 1.0;  // k!
  for (int k = 0; k < LUT_EXP_COEFF_LEN; ++k) {
    if (k > 0) fact *= k;
    t->exp_coeff[k] = static_cast<float>(1.0 / fact);
  }
  t->log_coeff[0] = 0.0f;
  for (int k = 1; k < LUT_LOG_COEFF_LEN; ++k)
    t->log_coeff[k] = static_cast<float>((k % 2 == 1 ? 1.0 : -1.0) / k);
  for (int i = 0; i < LUT_INDEX_LEN; ++i) t->index[i] = static_cast<uint32_t>(i);
  // (2 pi)^j / j!, alternating in sign every second power.
  double term = 1.0;
  for (int j = 0; j < 2 * LUT_SIN_COEFF_LEN; ++j) {
    if (j > 0) term *= 2.0 * kPi / j;
    const int k = j / 2;
    const double v = (k % 2 == 0) ? term : -term;
    if (j % 2 == 0)
      t->cos_coeff[k] = static_cast<float>(v);
    else
      t->sin_coeff[k] = static_cast<float>(v);
  }
  // (2k)! / (4^k (k!)^2) grows by (2k - 1) / (2k) from k - 1 to k.
  double central = 1.0;
  for (int k = 0; k < LUT_ARCSIN_COEFF_LEN; ++k) {
    if (k > 0) central *= (2.0 * k - 1.0) / (2.0 * k);
    t->arcsin_coeff[k] = static_cast<float>(central / (2.0 * k + 1.0));
  }
  for (int k = 0; k < LUT_TAN_COEFF_LEN; ++k) {
    if (k < 8) {
      t->tan_coeff[k] = kTanHead[k];
    } else {
      const uint32_t bits = kTanTailBits + static_cast<uint32_t>(k - 8) * 0x01000000u;
      std::memcpy(&t->tan_coeff[k], &bits, sizeof(bits));
    }
  }
}

void put(uint8_t* smem, int offset, const void* src, size_t bytes) {
  std::memcpy(smem + offset, src, bytes);
}

}  // namespace

static_assert(LUT_END <= STATIC_MEM_SIZE, "the tables fit static memory");

extern "C" void load_lookup_tables(void) {
  Tables t;
  build(&t);
  auto* smem = static_cast<uint8_t*>(get_static_memaddr_by_node(get_cur_nodechip_idx()));
  QY_CHECK_ALWAYS(smem != nullptr, "static memory of node chip %d", get_cur_nodechip_idx());
  put(smem, LUT_EXP_TABLE_OFFSET, t.exp_table, sizeof(t.exp_table));
  put(smem, LUT_EXP_COEFF_OFFSET, t.exp_coeff, sizeof(t.exp_coeff));
  put(smem, LUT_LOG_COEFF_OFFSET, t.log_coeff, sizeof(t.log_coeff));
  put(smem, LUT_ERF_COEFF_OFFSET, kErfCoeff, sizeof(kErfCoeff));
  put(smem, LUT_INDEX_OFFSET, t.index, sizeof(t.index));
  put(smem, LUT_SIN_COEFF_OFFSET, t.sin_coeff, sizeof(t.sin_coeff));
  put(smem, LUT_COS_COEFF_OFFSET, t.cos_coeff, sizeof(t.cos_coeff));
  put(smem, LUT_ARCSIN_COEFF_OFFSET, t.arcsin_coeff, sizeof(t.arcsin_coeff));
  put(smem, LUT_TAN_COEFF_OFFSET, t.tan_coeff, sizeof(t.tan_coeff));
}

// ---- Multi-fullnet

namespace {

constexpr int kIoRecordBytes = 20;   // u64, u64, u32
constexpr int kNetRecordBytes = 16;  // four u32

template <typename T>
T field(const uint8_t* p, uint64_t at) {
  T v;
  std::memcpy(&v, p + at, sizeof(T));
  return v;
}

void clear_node(cmd_id_node* node) {
  node->bd_cmd_id = 0;
  node->gdma_cmd_id = 0;
  node->cmd_id_cycle = 0;
  node->in_parallel_state = 0;
  node->gdma_info_valid = 0;
}

void wait_node(cmd_id_node* node) {
  void* prof = profile_time_begin_wait_node(node);
  poll_all_engine_done_internal(node);
  wq_stas_show(static_cast<int>(node->bd_cmd_id), static_cast<int>(node->gdma_cmd_id),
               static_cast<int64_t>(node->cmd_id_cycle));
  profile_time_end(prof);
}

}  // namespace

extern "C" void fw_check_multi_fullnet_record(const void* record, uint32_t size) {
  const auto* p = static_cast<const uint8_t*>(record);
  bool ok = size >= 4;
  int64_t at = 4;
  if (ok) {
    const int32_t ni = field<int32_t>(p, 0);
    ok = ni >= 0 && at + int64_t{kIoRecordBytes} * ni + 4 <= size;
    if (ok) at += int64_t{kIoRecordBytes} * ni;
  }
  if (ok) {
    const int32_t no = field<int32_t>(p, at);
    at += 4;
    ok = no >= 0 && at + int64_t{kIoRecordBytes} * no + 20 <= size;
    if (ok) at += int64_t{kIoRecordBytes} * no + 16;
  }
  if (ok) {
    const int32_t nn = field<int32_t>(p, at);
    at += 4;
    ok = nn >= 0 && at + int64_t{kNetRecordBytes} * nn <= size;
  }
  if (!ok)
    backend_api_assert_fail(QY_ASSERT_SOURCE, __LINE__, "wq_api_multi_fullnet",
                            "the record's lists fit the message payload");
}

extern "C" void nodechip_multi_fullnet(uint64_t bdc_cmd_offset, uint64_t gdma_cmd_offset,
                                       int bdc_num, int gdma_num) {
  cmd_id_node node{};
  clear_node(&node);
  wq_stas_reset();
  if (bdc_num != 0)
    QY_ASSERT_AS("nodechip_multi_fullnet", "(bdc_cmd_offset & 0x7f) == 0x0",
                 (bdc_cmd_offset & 0x7f) == 0x0);
  if (gdma_num != 0)
    QY_ASSERT_AS("nodechip_multi_fullnet", "(gdma_cmd_offset & 0x7f) == 0x0",
                 (gdma_cmd_offset & 0x7f) == 0x0);
  const int n = get_cur_nodechip_idx();
  const uint64_t start[2] = {bdc_cmd_offset, gdma_cmd_offset};
  const bool has[2] = {bdc_num != 0, gdma_num != 0};
  // Without the engine threads the fed commands would never run and the
  // wait below would never end.
  QY_CHECK_ALWAYS(!(has[0] || has[1]) || cmodel_engine_threads_running(n),
                  "the engine threads of node chip %d are not running", n);
  reset_all_engine_cmd_id(n);
  (void)cmodel_multi_engine(start, has, n);
  // The engine threads run the fed commands; each stream is done when its
  // engine has reached its last command id.
  const uint32_t last[2] = {static_cast<uint32_t>(bdc_num), static_cast<uint32_t>(gdma_num)};
  while (!check_all_engine_done(n, last)) std::this_thread::yield();
  node.bd_cmd_id = last[0];
  node.gdma_cmd_id = last[1];
  wait_node(&node);
}

extern "C" int wq_api_multi_fullnet(const void* record) {
  const auto* p = static_cast<const uint8_t*>(record);
  cmd_id_node node{};
  wq_stas_reset();
  clear_node(&node);
  uint64_t at = 0;
  const int32_t ni = field<int32_t>(p, at);
  at += 4;
  for (int32_t i = 0; i < ni; ++i, at += kIoRecordBytes)
    general_gdma_gen_cmd(field<uint64_t>(p, at), field<uint64_t>(p, at + 8), 0,
                         static_cast<int>(field<uint32_t>(p, at + 16)), &node);
  const int32_t no = field<int32_t>(p, at);
  at += 4;
  std::vector<uint64_t> out_dst(no), out_src(no);
  std::vector<uint32_t> out_bytes(no);
  for (int32_t i = 0; i < no; ++i, at += kIoRecordBytes) {
    out_dst[i] = field<uint64_t>(p, at);
    out_src[i] = field<uint64_t>(p, at + 8);
    out_bytes[i] = field<uint32_t>(p, at + 16);
  }
  uint64_t bdc = field<uint64_t>(p, at), gdma = field<uint64_t>(p, at + 8);
  const int32_t nn = field<int32_t>(p, at + 16);
  at += 20;
  std::vector<uint32_t> bdc_num(nn), gdma_num(nn), bdc_bytes(nn), gdma_bytes(nn);
  for (int32_t j = 0; j < nn; ++j, at += kNetRecordBytes) {
    bdc_num[j] = field<uint32_t>(p, at);
    gdma_num[j] = field<uint32_t>(p, at + 4);
    bdc_bytes[j] = field<uint32_t>(p, at + 8);
    gdma_bytes[j] = field<uint32_t>(p, at + 12);
  }
  wait_node(&node);
  for (int32_t j = 0; j < nn; ++j) {
    nodechip_multi_fullnet(bdc, gdma, static_cast<int>(bdc_num[j]), static_cast<int>(gdma_num[j]));
    bdc += bdc_bytes[j];
    gdma += gdma_bytes[j];
  }
  clear_node(&node);
  wq_stas_reset();
  for (int32_t i = 0; i < no; ++i)
    general_gdma_gen_cmd(out_src[i], out_dst[i], 0, static_cast<int>(out_bytes[i]), &node);
  wait_node(&node);
  return 0;
}
