// Command fields by register id, command sizes, short-to-long expansion,
// dispatch and the system registers.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "backend_test_util.h"
#include "cmodel_common.h"
#include "cmodel_field_maps.h"
#include "gen_cmd_utils.h"

namespace {

TEST(FieldAccess, ReadAndWriteByRegisterId) {
  struct Case {
    uint32_t where, len;
    uint64_t value;
    uint32_t want[8];  // the command after writing into all ones
  };
  const Case cases[] = {
      // 20 bits at 21: word 0 bits 21-31 and word 1 bits 0-8.
      {21, 20, 0xABCDE, {0x9BDFFFFFu, 0xFFFFFF57u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u}},
      // 64 bits at 200: words 6 and 7 whatever the low 5 bits.
      {200, 64, 0x0123456789ABCDEFull, {~0u, ~0u, ~0u, ~0u, ~0u, ~0u, 0x89ABCDEFu, 0x01234567u}},
      {64, 32, 0x12345678, {~0u, ~0u, 0x12345678u, ~0u, ~0u, ~0u, ~0u, ~0u}},
      {0, 1, 0, {0xFFFFFFFEu, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u}},
      {60, 8, 0x00, {~0u, 0x0FFFFFFFu, 0xFFFFFFF0u, ~0u, ~0u, ~0u, ~0u, ~0u}},
  };
  for (const Case& c : cases) {
    uint32_t cmd[8];
    std::memset(cmd, 0xFF, sizeof(cmd));
    set_reg_id_val(cmd, REG_ID_VAL(c.len, c.where), c.value);
    EXPECT_EQ(0, std::memcmp(c.want, cmd, sizeof(cmd))) << c.where << "/" << c.len;
    EXPECT_EQ(c.value, get_reg_id_val(cmd, REG_ID_VAL(c.len, c.where))) << c.where << "/" << c.len;
  }
}

TEST(FieldAccessDeath, LengthAndRangeChecks) {
  uint32_t cmd[4] = {};
  EXPECT_EXIT(IN_CHILD(get_reg_id_val(cmd, REG_ID_VAL(33, 0))),
              testing::ExitedWithCode(kAssertStatus),
              "ASSERT c_model/src/cmodel_common: read_cmd_by_id: [0-9]+: "
              "id->len > 0 && \\(id->len <= \\(32\\) \\|\\| id->len == \\(64\\)\\)");
  EXPECT_EXIT(IN_CHILD(set_reg_id_val(cmd, REG_ID_VAL(4, 8), 16)),
              testing::ExitedWithCode(kAssertStatus),
              "write_cmd_by_id: [0-9]+: val < \\(unsigned int\\)\\(1 << id->len\\)\n"
              "ASSERT info: val = 16, bit len = 4 bit where is 8\n");
  AssertSwitchOff off;
  set_reg_id_val(cmd, REG_ID_VAL(4, 8), 0x1F);
  EXPECT_EQ(0x1F00u, cmd[0]) << "unmasked bits merge above the field";
}

// A command of the given header with everything else zero.
std::vector<uint32_t> bdc_cmd(uint32_t task, uint32_t eu, bool short_form) {
  std::vector<uint32_t> cmd(40, 0);
  set_reg_id_val(cmd.data(), REG_ID_VAL(1, 0), short_form);
  set_reg_id_val(cmd.data(), REG_ID_VAL(4, 41), task);
  set_reg_id_val(cmd.data(), REG_ID_VAL(5, 45), eu);
  return cmd;
}

std::vector<uint32_t> gdma_cmd(uint32_t type, bool short_form) {
  std::vector<uint32_t> cmd(40, 0);
  set_reg_id_val(cmd.data(), REG_ID_VAL(1, 3), short_form);
  set_reg_id_val(cmd.data(), REG_ID_VAL(4, 32), type);
  return cmd;
}

TEST(CommandSize, ByEngineAndHeader) {
  struct Bdc {
    uint32_t task, eu;
    bool short_form;
    uint32_t bytes;
  };
  const Bdc bdc[] = {
      {0, 0, false, 128}, {15, 0, false, 16}, {15, 31, true, 16}, {0, 2, true, 64},
      {1, 0, true, 64},   {2, 0, true, 48},   {2, 3, true, 48},   {2, 5, true, 32},
      {3, 24, true, 16},  {3, 25, true, 16},  {3, 2, true, 64},   {4, 0, true, 32},
      {5, 1, true, 32},   {9, 0, true, 32},   {10, 1, true, 32},  {6, 17, true, 48},
      {13, 22, true, 48}, {14, 2, true, 48},
  };
  for (const Bdc& c : bdc)
    EXPECT_EQ(c.bytes, get_cmd_bytesize(bdc_cmd(c.task, c.eu, c.short_form).data(), ENGINE_BD))
        << "task " << c.task << " eu " << c.eu;
  struct Gdma {
    uint32_t type;
    bool short_form;
    uint32_t bytes;
  };
  const Gdma gdma[] = {{6, false, 16}, {6, true, 16}, {0, true, 96},  {4, true, 96},
                       {7, true, 96},  {8, true, 96}, {1, false, 96}, {1, true, 64},
                       {2, true, 64},  {3, true, 48}, {5, true, 48},  {9, false, 96}};
  for (const Gdma& c : gdma)
    EXPECT_EQ(c.bytes, get_cmd_bytesize(gdma_cmd(c.type, c.short_form).data(), ENGINE_GDMA))
        << "type " << c.type;
  const uint32_t zero[40] = {};
  EXPECT_EQ(160u, get_cmd_bytesize(zero, ENGINE_GDE));
  EXPECT_EQ(144u, get_cmd_bytesize(zero, ENGINE_SORT));
  EXPECT_EQ(132u, get_cmd_bytesize(zero, ENGINE_NMS));
  const uint32_t longs[] = {128, 96, 160, 144, 132};
  for (int e = 0; e < 5; ++e) EXPECT_EQ(longs[e], get_long_cmd_bytesize(e));
}

TEST(CommandSizeDeath, UnknownForms) {
  EXPECT_EXIT(IN_CHILD(get_cmd_bytesize(bdc_cmd(7, 0, true).data(), ENGINE_BD)),
              testing::ExitedWithCode(kAssertStatus),
              "get_cmd_bytesize: [0-9]+: 0\nASSERT info: NO SUCH SHORT CMD TYPE!\n");
  EXPECT_EXIT(IN_CHILD(get_cmd_bytesize(gdma_cmd(9, true).data(), ENGINE_GDMA)),
              testing::ExitedWithCode(kAssertStatus), "ASSERT info: wrong gdma type\n");
  EXPECT_EXIT(IN_CHILD(get_long_cmd_bytesize(5)), testing::ExitedWithCode(kAssertStatus),
              "ASSERT info: NO SUCH ENGINE ID!");
  AssertSwitchOff off;
  EXPECT_EQ(0u, get_cmd_bytesize(bdc_cmd(11, 0, true).data(), ENGINE_BD));
  EXPECT_EQ(0u, get_cmd_bytesize(gdma_cmd(12, true).data(), ENGINE_GDMA));
}

// One representative short command per map.
struct MapKind {
  int map;
  int engine;
  uint32_t task_or_type, eu;
  uint32_t short_bytes;
};

const MapKind kMapKinds[] = {
    {FIELD_MAP_CONV_map, ENGINE_BD, 0, 1, 64},
    {FIELD_MAP_PD_map, ENGINE_BD, 1, 0, 64},
    {FIELD_MAP_MM_map, ENGINE_BD, 2, 2, 48},
    {FIELD_MAP_MM2_map, ENGINE_BD, 2, 5, 32},
    {FIELD_MAP_AR_map, ENGINE_BD, 3, 2, 64},
    {FIELD_MAP_SEG_map, ENGINE_BD, 3, 24, 16},
    {FIELD_MAP_RQDQ_map, ENGINE_BD, 4, 1, 32},
    {FIELD_MAP_TRANS_BC_map, ENGINE_BD, 5, 2, 32},
    {FIELD_MAP_SG_map, ENGINE_BD, 6, 3, 48},
    {FIELD_MAP_SGL_map, ENGINE_BD, 6, 18, 48},
    {FIELD_MAP_SFU_map, ENGINE_BD, 9, 12, 32},
    {FIELD_MAP_LIN_map, ENGINE_BD, 10, 1, 32},
    {FIELD_MAP_CMP_map, ENGINE_BD, 13, 22, 48},
    {FIELD_MAP_VC_map, ENGINE_BD, 14, 2, 48},
    {FIELD_MAP_DMA_matrix_s2l_map, ENGINE_GDMA, 1, 0, 64},
    {FIELD_MAP_DMA_matrix_l2s_map, ENGINE_GDMA, 1, 0, 64},
    {FIELD_MAP_DMA_masked_select_map, ENGINE_GDMA, 2, 0, 64},
    {FIELD_MAP_DMA_general_map, ENGINE_GDMA, 3, 0, 48},
    {FIELD_MAP_DMA_nonzero_map, ENGINE_GDMA, 5, 0, 48},
};

bool is_header_bit(int engine, uint32_t bit) {
  // Header fields whose value picks the form: short flag, task, EU type (BDC);
  // short flag and type (GDMA).
  if (engine == ENGINE_BD) return bit == 0 || bit == 41 || bit == 45;
  return bit == 3 || bit == 32;
}

TEST(FieldMaps, EveryMapCoversEveryKindAndStartsWithItsHeader) {
  ASSERT_EQ(FIELD_MAP_NUM, static_cast<int>(sizeof(kMapKinds) / sizeof(kMapKinds[0])));
  const field_map_entry_t bdc_head[] = {{0, 0, 1},   {1, 1, 20},  {21, 21, 20}, {41, 41, 4},
                                        {45, 45, 5}, {55, 55, 4}, {59, 59, 4}};
  const field_map_entry_t gdma_head[] = {{1, 1, 1},   {2, 2, 1},   {3, 3, 1},   {4, 4, 1},
                                         {5, 5, 4},   {9, 9, 20},  {32, 32, 4}, {36, 36, 3},
                                         {39, 39, 1}, {40, 40, 3}, {64, 64, 20}};
  for (const MapKind& k : kMapKinds) {
    const field_map_t* m = get_field_map(k.map);
    ASSERT_NE(nullptr, m);
    const bool bdc = k.engine == ENGINE_BD;
    const field_map_entry_t* head = bdc ? bdc_head : gdma_head;
    const int n = bdc ? 7 : 11;
    ASSERT_GE(m->count, n) << m->name;
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(head[i].long_bit, m->entries[i].long_bit) << m->name << " entry " << i;
      EXPECT_EQ(head[i].short_bit, m->entries[i].short_bit) << m->name << " entry " << i;
      EXPECT_EQ(head[i].len, m->entries[i].len) << m->name << " entry " << i;
    }
    // Fields fit their forms and never overlap in either form.
    std::vector<int> short_owner(k.short_bytes * 8, -1),
        long_owner(get_long_cmd_bytesize(k.engine) * 8, -1);
    for (int i = 0; i < m->count; ++i) {
      const field_map_entry_t& e = m->entries[i];
      EXPECT_TRUE(e.len >= 1 && e.len <= 32) << m->name << " entry " << i;
      ASSERT_LE(e.short_bit + e.len, short_owner.size()) << m->name << " entry " << i;
      ASSERT_LE(e.long_bit + e.len, long_owner.size()) << m->name << " entry " << i;
      for (uint32_t b = 0; b < e.len; ++b) {
        EXPECT_EQ(-1, short_owner[e.short_bit + b]) << m->name << " short bit " << e.short_bit + b;
        EXPECT_EQ(-1, long_owner[e.long_bit + b]) << m->name << " long bit " << e.long_bit + b;
        short_owner[e.short_bit + b] = long_owner[e.long_bit + b] = i;
      }
    }
  }
  EXPECT_EQ(nullptr, get_field_map(FIELD_MAP_NUM));
}

// Property: random values written at each field's short position come back
// at its long position after expansion, and every other long bit is zero.
TEST(FieldMaps, RandomFieldsSurviveExpansion) {
  ensure_cmodel();
  std::mt19937_64 rng(2024);
  for (const MapKind& k : kMapKinds) {
    const field_map_t* m = get_field_map(k.map);
    for (int round = 0; round < 50; ++round) {
      std::vector<uint32_t> cmd = k.engine == ENGINE_BD ? bdc_cmd(k.task_or_type, k.eu, true)
                                                        : gdma_cmd(k.task_or_type, true);
      std::vector<uint64_t> values(m->count);
      for (int i = 0; i < m->count; ++i) {
        const field_map_entry_t& e = m->entries[i];
        if (is_header_bit(k.engine, e.short_bit)) {
          values[i] = get_reg_id_val(cmd.data(), REG_ID_VAL(e.len, e.short_bit));
          continue;
        }
        values[i] = rng() & (e.len == 32 ? 0xFFFFFFFFull : ((1ull << e.len) - 1));
        set_reg_id_val(cmd.data(), REG_ID_VAL(e.len, e.short_bit), values[i]);
      }
      if (k.engine == ENGINE_GDMA && k.task_or_type == 1) {
        // The source address decides which matrix map applies.
        const bool local_source = k.map == FIELD_MAP_DMA_matrix_l2s_map;
        set_reg_id_val(cmd.data(), REG_ID_VAL(32, 288), local_source ? 0x08000040u : 0x00001000u);
        set_reg_id_val(cmd.data(), REG_ID_VAL(8, 320), local_source ? 0 : 1);
        for (int i = 0; i < m->count; ++i) {
          if (m->entries[i].short_bit == 288) values[i] = local_source ? 0x08000040u : 0x00001000u;
          if (m->entries[i].short_bit == 320) values[i] = local_source ? 0 : 1;
        }
      }
      ASSERT_EQ(k.short_bytes, get_cmd_bytesize(cmd.data(), k.engine)) << m->name;
      uint32_t* lf = cmd_mapping(0, cmd.data(), k.engine);
      ASSERT_NE(cmd.data(), lf) << m->name;
      std::vector<bool> covered(get_long_cmd_bytesize(k.engine) * 8, false);
      for (int i = 0; i < m->count; ++i) {
        const field_map_entry_t& e = m->entries[i];
        EXPECT_EQ(values[i], get_reg_id_val(lf, REG_ID_VAL(e.len, e.long_bit)))
            << m->name << " entry " << i;
        for (uint32_t b = 0; b < e.len; ++b) covered[e.long_bit + b] = true;
      }
      if (k.map != FIELD_MAP_DMA_matrix_l2s_map) {  // l2s overlays the s2l copy
        for (size_t b = 0; b < covered.size(); ++b) {
          if (!covered[b]) {
            EXPECT_EQ(0u, (lf[b / 32] >> (b % 32)) & 1u) << m->name << " long bit " << b;
          }
        }
      }
      delete[] lf;
    }
  }
}

TEST(Expansion, LongFormsAreNotCopied) {
  std::vector<uint32_t> conv = bdc_cmd(0, 0, false);
  EXPECT_EQ(conv.data(), cmd_mapping(0, conv.data(), ENGINE_BD));
  std::vector<uint32_t> tensor = gdma_cmd(0, false);
  EXPECT_EQ(tensor.data(), cmd_mapping(0, tensor.data(), ENGINE_GDMA));
  const uint32_t sort[36] = {};
  EXPECT_EQ(sort, cmd_mapping(0, sort, ENGINE_SORT));
  // A GDMA system command keeps its 16 bytes.
  std::vector<uint32_t> sys = gdma_cmd(6, true);
  sys[0] |= 0x12345600u;
  uint32_t* lf = cmd_mapping(0, sys.data(), ENGINE_GDMA);
  EXPECT_EQ(0, std::memcmp(sys.data(), lf, 16));
  for (int i = 4; i < 24; ++i) EXPECT_EQ(0u, lf[i]);
  delete[] lf;
}

TEST(Dispatch, RoutesByEngineTaskAndEuType) {
  struct Case {
    int engine;
    uint32_t task, eu;
    const char* sim;  // null: nothing runs
  };
  const Case cases[] = {
      {ENGINE_BD, 0, 2, "atomic_conv"},
      {ENGINE_BD, 1, 5, "atomic_pooling_depthwise"},
      {ENGINE_BD, 2, 0, nullptr},
      {ENGINE_BD, 2, 1, "atomic_mm"},
      {ENGINE_BD, 2, 3, "atomic_mm"},
      {ENGINE_BD, 2, 4, "atomic_mm2"},
      {ENGINE_BD, 2, 6, "atomic_mm2"},
      {ENGINE_BD, 2, 7, nullptr},
      {ENGINE_BD, 3, 24, "atomic_sequence_generate"},
      {ENGINE_BD, 3, 25, "atomic_sequence_generate"},
      {ENGINE_BD, 3, 23, "atomic_tensor_arithmetic"},
      {ENGINE_BD, 3, 26, "atomic_tensor_arithmetic"},
      {ENGINE_BD, 4, 3, "atomic_rqdq"},
      {ENGINE_BD, 5, 0, "atomic_cw_transpose"},
      {ENGINE_BD, 5, 1, "atomic_cw_transpose"},
      {ENGINE_BD, 5, 2, "atomic_bc"},
      {ENGINE_BD, 5, 5, "atomic_bc"},
      {ENGINE_BD, 5, 6, nullptr},
      {ENGINE_BD, 6, 16, "atomic_sg"},
      {ENGINE_BD, 6, 17, "atomic_sgl"},
      {ENGINE_BD, 6, 19, "atomic_sgl"},
      {ENGINE_BD, 6, 20, "atomic_sg"},
      {ENGINE_BD, 7, 0, nullptr},
      {ENGINE_BD, 8, 0, nullptr},
      {ENGINE_BD, 9, 17, "atomic_special_func"},
      {ENGINE_BD, 10, 1, "atomic_fused_linear"},
      {ENGINE_BD, 11, 0, nullptr},
      {ENGINE_BD, 12, 0, nullptr},
      {ENGINE_BD, 13, 22, "atomic_fused_cmp"},
      {ENGINE_BD, 14, 2, "atomic_vector_correlation"},
      {ENGINE_BD, 15, 2, "atomic_sys"},
      {ENGINE_GDMA, 0, 0, "atomic_global_dma"},
      {ENGINE_GDE, 0, 0, "atomic_gde"},
      {ENGINE_SORT, 0, 0, "atomic_sort"},
      {ENGINE_NMS, 0, 0, "atomic_nms"},
      {7, 0, 0, nullptr},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> cmd = bdc_cmd(c.task, c.eu, false);
    const char* got = cmodel_simulator_name(cmd.data(), c.engine);
    if (c.sim == nullptr)
      EXPECT_EQ(nullptr, got) << "engine " << c.engine << " task " << c.task << " eu " << c.eu;
    else
      EXPECT_STREQ(c.sim, got) << "engine " << c.engine << " task " << c.task << " eu " << c.eu;
  }
}

// Every tensor-engine family the dispatch names has its simulator in the
// backend (a missing one would end the process with its name at run time).
TEST(Dispatch, EveryTensorEngineSimulatorIsLinked) {
  ensure_cmodel();
  for (uint32_t task = 0; task < 16; ++task) {
    for (uint32_t eu = 0; eu < 32; ++eu) {
      std::vector<uint32_t> cmd = bdc_cmd(task, eu, false);
      const char* name = cmodel_simulator_name(cmd.data(), ENGINE_BD);
      if (name == nullptr) continue;
      EXPECT_NE(nullptr, dlsym(RTLD_DEFAULT, name)) << name << " (task " << task << ", eu " << eu
                                                    << ")";
    }
  }
}

TEST(SystemRegisters, ShortTermMaskAppliesToOneCommand) {
  ensure_cmodel();
  std::vector<uint32_t> conv_short = bdc_cmd(0, 0, true);
  std::vector<uint32_t> conv_long = bdc_cmd(0, 0, false);
  conv_long[6] = 0x0000000Fu;
  conv_long[7] = 0x80000000u;
  reset_sys_reg();
  EXPECT_EQ(~0ull, get_lane_mask(conv_short.data()));
  EXPECT_EQ(0x800000000000000Full, get_lane_mask(conv_long.data()));

  set_lane_mask(0xF0ull);
  set_sterm_valid(1);
  EXPECT_EQ(0xF0ull, get_lane_mask(conv_short.data()));
  EXPECT_EQ(0xF0ull, get_lane_mask(conv_long.data()));
  // A command that runs nothing (MM task, EU type 0) still ends the short term.
  std::vector<uint32_t> idle = bdc_cmd(2, 0, false);
  const unsigned mode = current_mxcsr();
  cmodel_call_atomic(0, idle.data(), ENGINE_BD);
  EXPECT_EQ(mode, current_mxcsr()) << "the denormal mode does not leak out of execution";
  EXPECT_EQ(0, get_sterm_valid());
  EXPECT_EQ(~0ull, get_lane_mask(conv_short.data()));

  set_lane_mask(0xF00ull);
  set_lterm_valid(1);
  cmodel_call_atomic(0, idle.data(), ENGINE_BD);
  EXPECT_EQ(0xF00ull, get_lane_mask(conv_short.data())) << "the long term survives commands";
  set_lterm_valid(0);
  reset_sys_reg();
  EXPECT_EQ(~0ull, get_lane_mask(conv_short.data()));
  std::vector<uint32_t> sys = bdc_cmd(15, 0, false);
  set_lane_mask(0x3ull);
  EXPECT_EQ(0x3ull, get_lane_mask(sys.data())) << "a system command reads the register";
  reset_sys_reg();
}

TEST(DispatchDeath, BadDumpIdEnvironment) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::vector<uint32_t> idle = bdc_cmd(2, 0, false);
  EXPECT_EXIT(IN_CHILD({
                setenv("DUMP_BDCID_DATA", "12x", 1);
                ensure_cmodel();
                cmodel_call_atomic(0, idle.data(), ENGINE_BD);
              }),
              testing::ExitedWithCode(kAssertStatus),
              "DUMP_BDCID_DATA=\"12x\" is not a decimal command id");
  EXPECT_EXIT(IN_CHILD({
                setenv("DUMP_BDCID_DATA", "7", 1);
                ensure_cmodel();
                cmodel_call_atomic(0, idle.data(), ENGINE_BD);
                std::exit(get_bdc_data_dump_enable() ? 1 : 0);
              }),
              testing::ExitedWithCode(0), "");
}

TEST(CurrentId, ByEngine) {
  std::vector<uint32_t> b = bdc_cmd(0, 0, false);
  set_reg_id_val(b.data(), REG_ID_VAL(20, 1), 0xABCDE);
  EXPECT_EQ(0xABCDEu, get_cur_atomic_id(b.data(), ENGINE_BD));
  std::vector<uint32_t> g = gdma_cmd(0, false);
  set_reg_id_val(g.data(), REG_ID_VAL(20, 9), 77);
  EXPECT_EQ(77u, get_cur_atomic_id(g.data(), ENGINE_GDMA));
  EXPECT_EQ(0u, get_cur_atomic_id(g.data(), ENGINE_SORT));
}

}  // namespace
