// Firmware services beside the API handlers: the constant lookup tables of
// the special-function kernels, written into static memory at start-up.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "backend_assert.h"
#include "cmodel_memory.h"
#include "lookup_tables.h"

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
