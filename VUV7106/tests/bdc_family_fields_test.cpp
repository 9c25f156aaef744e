// Every field of the requantise, sequence, compare, linear, special-function
// and vector-correlation tables survives the short-to-long expansion: each is
// set in a short command and read back by its long register id.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "backend_test_util.h"
#include "bdc_cmd_fields.h"
#include "cmodel_common.h"
#include "cmodel_simulators.h"
#include "gen_cmd_utils.h"

namespace {

struct Family {
  const char* name;
  uint32_t task, eu;
  int words;
  const bdc_field* fields;
  int count;
};

template <size_t N>
Family family(const char* name, uint32_t task, uint32_t eu, int words, const bdc_field (&f)[N]) {
  return {name, task, eu, words, f, static_cast<int>(N)};
}

TEST(BdcFamilyFields, EveryFieldRoundTripsThroughTheExpansion) {
  ensure_cmodel();
  const Family families[] = {
      family("RQDQ", 4, 1, 8, rqdq_f::kFields),  family("SEG", 3, 24, 4, seg_f::kFields),
      family("CMP", 13, 22, 12, cmp_f::kFields), family("LIN", 10, 1, 8, lin_f::kFields),
      family("SFU", 9, 17, 8, sfu_f::kFields),   family("VC", 14, 2, 12, vc_f::kFields),
  };
  for (const Family& fam : families) {
    for (int i = 0; i < fam.count; ++i) {
      const bdc_field& f = fam.fields[i];
      SCOPED_TRACE(testing::Message() << fam.name << " field at short bit " << f.short_bit);
      // The requantise addresses hold 27 bits in the short form.
      const int width = (fam.task == 4 && (f.short_bit == 73 || f.short_bit == 100)) ? 27 : f.len;
      const uint64_t value = 0xA5C3F0E1ull & ((1ull << width) - 1);
      uint64_t pairs[8] = {};
      bdc_field_or(pairs, bdc_hdr::kFields[bdc_hdr::SHORT_FLAG], 1);
      bdc_field_or(pairs, bdc_hdr::kFields[bdc_hdr::TASK], fam.task);
      bdc_field_or(pairs, bdc_hdr::kFields[bdc_hdr::EU_TYPE], fam.eu);
      bdc_field_or(pairs, f, value);
      std::vector<uint32_t> cmd(16);
      for (int k = 0; k < 16; ++k) cmd[k] = static_cast<uint32_t>(pairs[k / 2] >> (32 * (k % 2)));
      ASSERT_EQ(static_cast<uint32_t>(fam.words * 4), get_cmd_bytesize(cmd.data(), ENGINE_BD));
      uint32_t* long_form = cmd_mapping(0, cmd.data(), ENGINE_BD);
      ASSERT_NE(long_form, cmd.data());
      EXPECT_EQ(value, get_reg_id_val(long_form, bdc_long_reg(f)));
      EXPECT_EQ(fam.task, get_reg_id_val(long_form, bdc_long_reg(bdc_hdr::kFields[bdc_hdr::TASK])));
      delete[] long_form;
    }
  }
}

// Long-form command of one N = C = H = W = 1 element at local address 0.
struct LongCmd {
  std::vector<uint32_t> w = std::vector<uint32_t>(33, 0);
  LongCmd(uint32_t task, uint32_t eu) {
    set(41, 4, task).set(45, 5, eu);
    for (uint32_t bit : {256u, 272u, 288u, 304u}) set(bit, 16, 1);
  }
  LongCmd& set(uint32_t bit, uint32_t len, uint64_t v) {
    set_reg_id_val(w.data(), REG_ID_VAL(len, bit), v);
    return *this;
  }
};

TEST(BdcFamilySimulators, FatalChecksNameTheirSourceAndCondition) {
  struct Case {
    const char* name;
    std::function<void()> run;
    const char* first_line;  // regex
  };
  auto sim = [](cmodel_simulator_fn fn, LongCmd c) { return [fn, c] { fn(0, c.w.data()); }; };
  const Case cases[] = {
      {"float dequantise of INT32", sim(atomic_rqdq, LongCmd(4, 3).set(75, 3, INT32)),
       "ASSERT c_model/src/atomic_rqdq: atomic_dq0: [0-9]+: 0\nASSERT info: none\\."},
      {"integer dequantise of INT32", sim(atomic_rqdq, LongCmd(4, 4).set(75, 3, INT32)),
       "ASSERT c_model/src/atomic_rqdq: atomic_dq1: [0-9]+: 0\n"},
      {"sequence op 23", sim(atomic_sequence_generate, LongCmd(3, 23)),
       "ASSERT c_model/src/atomic_sequence_generate: atomic_sequence_generate: [0-9]+: "
       "\\(op == AR_NPU_IDX_GEN\\) \\|\\| \\(op == AR_EU_IDX_GEN\\)\n"},
      {"linear under task 11", sim(atomic_fused_linear, LongCmd(11, 1).set(72, 3, FP32)),
       "ASSERT c_model/src/atomic_fused_linear: atomic_fused_linear: [0-9]+: tesk_type == LIN\n"},
      {"linear op 2", sim(atomic_fused_linear, LongCmd(10, 2).set(72, 3, FP32)),
       "atomic_fused_linear: [0-9]+: \\(op == LIN_MAC\\) \\|\\| \\(op == LIN_ADD_SQR\\) "
       "\\|\\| \\(op == LIN_SUB_SQR\\)\n"},
      {"linear INT8", sim(atomic_fused_linear, LongCmd(10, 1).set(72, 3, INT8)),
       "atomic_fused_linear: [0-9]+: \\(prec == FP16\\)\\|\\| \\(prec == BFP16\\) "
       "\\|\\| \\(prec == FP32\\)\n"},
      {"special function under task 8", sim(atomic_special_func, LongCmd(8, 17).set(75, 3, FP32)),
       "ASSERT c_model/src/atomic_special_func: atomic_special_func: 40: tesk_type == SFU\n"},
      {"special function op 14", sim(atomic_special_func, LongCmd(9, 14).set(75, 3, FP32)),
       "atomic_special_func: 43: \\(sfu_op == SFU_RSQ\\)"},
      {"Taylor table unaligned",
       sim(atomic_special_func, LongCmd(9, 12).set(75, 3, FP32).set(640, 32, 0x10).set(384, 16, 3)),
       "atomic_special_func: 56: \\(taylor_table_addr & 0x3f\\) == 0\nASSERT info:  Taylor "
       "coeff table addr must be aligned in 64 bytes"},
      {"Taylor with one coefficient",
       sim(atomic_special_func, LongCmd(9, 13).set(75, 3, FP32).set(384, 16, 1)),
       "atomic_special_func: 57: taylor_coeff_len >= 2\nASSERT info:  Taylor coeff length must "
       "be equal or greater 2"},
      {"rsqrt with 5 iterations",
       sim(atomic_special_func, LongCmd(9, 17).set(75, 3, FP32).set(544, 16, 4)),
       "atomic_special_func: 49: 1 <= iter_num && iter_num <= 4\n"},
      {"normalise of INT8", sim(atomic_special_func, LongCmd(9, 15).set(75, 3, INT8)),
       "atomic_special_func: 91: 0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(IN_CHILD({
                  ensure_cmodel();
                  c.run();
                }),
                testing::ExitedWithCode(kAssertStatus), c.first_line);
  }
}

}  // namespace
