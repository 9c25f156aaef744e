// Every field of the requantise, sequence, compare, linear, special-function
// and vector-correlation tables survives the short-to-long expansion: each is
// set in a short command and read back by its long register id.
#include <gtest/gtest.h>

#include <vector>

#include "backend_test_util.h"
#include "bdc_cmd_fields.h"
#include "cmodel_common.h"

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

}  // namespace
