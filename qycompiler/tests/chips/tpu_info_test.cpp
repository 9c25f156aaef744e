// The chip description: per-chip constants, tensor sizes in global memory and
// the fatal paths.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "chips/qy5180/qy5180_tensor_gdma_ctrl.h"
#include "chips/qy5180/qyfunc_5180.h"
#include "chips/qy7102/qy7102_tensor_gdma_ctrl.h"
#include "chips/qy7102/qyfunc_7102.h"
#include "chips/qy7104/qy7104_tensor_gdma_ctrl.h"
#include "chips/qy7104/qyfunc_7104.h"
#include "chips/qy7104x/qy7104x_tensor_gdma_ctrl.h"
#include "chips/qy7104x/qyfunc_7104x.h"
#include "cmd_gen/tensor_gdma_ctrl.h"
#include "conv_group_packs.h"
#include "optimizer/deploy/graph_deploy.h"
#include "qyfunc/chip_registry.h"
#include "qyfunc/qyfunc.h"
#include "qyfunc/qytpu_arch_info.h"
#include "qylog.h"

using ::testing::AllOf;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using ::testing::Not;

namespace qycompiler {
namespace {

constexpr uint64_t kGmem = 0x100000000ULL;

struct ChipRow {
  const char* name;
  int arch;
  int npu;
  int eu4, eu2, eu1;  // execution units for 4-, 2- and 1-byte elements
  int lmem_size, lmem_banks, lmem_bank_size;
  int dynamic_version;
  uint64_t ctx_start, arm_reserved;
  bool has_l2;
  uint64_t l2_start;
  int l2_offset, l2_size;
  bool has_cmd_bits;
  uint64_t bdc_bit, gdma_bit;
  bool winograd;
};

const ChipRow kChipRows[] = {
    {"QY7102",          0,     64, 32, 64, 128,  0x40000, 8, 0x8000, 1, kGmem + 0x5184000,
     kGmem + 0x1004000, false, 0,  0,  0,  true, 8,       6, false},
    {"QY7104",
     1,
     64,
     32,
     64,
     128,
     0x80000,
     8,
     0x10000,
     1,
     kGmem + 0x5100000,
     kGmem + 0x1000000,
     true,
     0x10000000,
     0xA2000,
     0x25E000,
     true,
     7,
     7,
     true},
    {"QY5180",          2,     32, 4, 8, 16,   0x10000, 8, 0x2000, 1, kGmem + 0x5100000,
     kGmem + 0x1000000, false, 0,  0, 0, true, 7,       6, true},
    {"QY7104X", 3, 64,   16,         32, 64,       0x40000, 16, 0x4000, 2,
     kGmem,     0, true, 0x10000000, 0,  0x200000, false,   0,  0,      false},
    {"Corvid2", 4, 32,   4,          8, 16,       0x18000, 24, 0x1000, 2,
     kGmem,     0, true, 0x10000000, 0, 0x200000, false,   0,  0,      false},
};

void quiet_logs_to_stderr() {
  FLAGS_logtostderr = true;
  qylog::set_v(0);
}

TEST(TPUInfo, ConstantsOfEveryChip) {
  for (const ChipRow& r : kChipRows) {
    SCOPED_TRACE(r.name);
    TPUInfo info(r.name);
    EXPECT_EQ(TPUInfo::sta_qytpu_ptr, &info);
    EXPECT_EQ(static_cast<int>(TPUInfo::current().get_qytpu_arch()), r.arch);
    EXPECT_EQ(TPUInfo::current().qytpu_name(), r.name);
    EXPECT_EQ(TPUInfo::current().get_npu_num(), r.npu);
    for (DATA_TYPE_T t : {DTYPE_FP32, DTYPE_INT32, DTYPE_UINT32, DTYPE_UNKNOWN}) {
      EXPECT_EQ(TPUInfo::current().get_eu_num(t), r.eu4) << t;
    }
    for (DATA_TYPE_T t : {DTYPE_FP16, DTYPE_BFP16, DTYPE_INT16, DTYPE_UINT16}) {
      EXPECT_EQ(TPUInfo::current().get_eu_num(t), r.eu2) << t;
    }
    for (DATA_TYPE_T t : {DTYPE_INT8, DTYPE_UINT8})
      EXPECT_EQ(TPUInfo::current().get_eu_num(t), r.eu1) << t;
    EXPECT_EQ(TPUInfo::current().get_lmem_size(), r.lmem_size);
    EXPECT_EQ(TPUInfo::current().get_lmem_banks(), r.lmem_banks);
    EXPECT_EQ(TPUInfo::current().get_lmem_bank_size(), r.lmem_bank_size);
    EXPECT_EQ(TPUInfo::current().get_dynamic_version(), r.dynamic_version);
    EXPECT_EQ(TPUInfo::current().get_gmem_start(), kGmem);
    EXPECT_EQ(TPUInfo::current().get_ctx_start_addr(), r.ctx_start);
    EXPECT_EQ(TPUInfo::current().get_arm_reserved_addr(), r.arm_reserved);
    if (r.has_l2) {
      EXPECT_EQ(TPUInfo::current().get_l2mem_start(), r.l2_start);
      EXPECT_EQ(TPUInfo::current().get_l2mem_start_offset(), r.l2_offset);
      EXPECT_EQ(TPUInfo::current().get_l2mem_size(), r.l2_size);
    }
    if (r.has_cmd_bits) {
      EXPECT_EQ(TPUInfo::current().get_bdc_engine_cmd_aligned_bit(), r.bdc_bit);
      EXPECT_EQ(TPUInfo::current().get_gdma_engine_cmd_aligned_bit(), r.gdma_bit);
    }
    EXPECT_EQ(TPUInfo::current().support_winograd(), r.winograd);
  }
}

TEST(TPUInfo, LatestDescriptionAnswersForEveryObject) {
  TPUInfo first("QY7104");
  EXPECT_EQ(TPUInfo::current().get_qytpu_arch(), QY7104);
  TPUInfo second("QY7104X");
  EXPECT_EQ(TPUInfo::current().get_qytpu_arch(), QY7104X);
  EXPECT_EQ(TPUInfo::current().qytpu_name(), "QY7104X");
  EXPECT_EQ(TPUInfo::current().get_lmem_banks(), 16);
  EXPECT_FALSE(TPUInfo::current().support_winograd());
}
// The rules of one chip row that other code takes together: a new row that
// sets one without the other compiles wrong sizes or calls.
TEST(TPUInfo, PassRulesOfEveryChipHoldTogether) {
  for (const ChipRow& r : kChipRows) {
    SCOPED_TRACE(r.name);
    TPUInfo info(r.name);
    const qytpu_arch arch = TPUInfo::current().get_qytpu_arch();
    // The coefficient-neuron size of store-mode chips folds depth into
    // channels, as the layer buffers and comparisons of the fold do.
    EXPECT_EQ(TPUInfo::current().folds_depth_into_channels(), TPUInfo::current().has_store_modes());
    // One local layout of 8-bit tensors at most; the lane form of 3IC
    // inputs is sized as a plain 8-bit tensor.
    EXPECT_FALSE(TPUInfo::current().plain_8bit_local() &&
                 TPUInfo::current().folds_depth_into_channels());
    if (TPUInfo::current().three_ic_form() == THREE_IC_LANES)
      EXPECT_TRUE(TPUInfo::current().plain_8bit_local());
    if (TPUInfo::current().conv3d_weight_form() != CONV3D_WEIGHTS_AS_GIVEN) {
      EXPECT_TRUE(TPUInfo::current().has_3d_groups());
    }
    if (TPUInfo::current().loads_through_l2mem()) EXPECT_TRUE(r.has_l2);
    const int args = TPUInfo::current().get_stride_move_entry_args();
    EXPECT_TRUE(args == 18 || args == 19) << args;
    const std::string library = TPUInfo::backend_library(arch);
    EXPECT_EQ(library.rfind("libbackend_", 0), 0u) << library;
    EXPECT_EQ(library.substr(library.size() - 3), ".so") << library;
    EXPECT_NE(TPUInfo::backend_binding(arch), nullptr);
  }
}

// The groups of a 16-bit float convolution that one command computes are a
// fact of the chip: the QY7104X's kernels and arranger pack them by the
// rule of conv_group_packs.h, every other chip's kernels take one group a
// command. The result check lays the weights out by this answer, so it must
// be the kernels' rule on every shape.
TEST(TPUInfo, Conv16GroupsPerCommandFollowTheKernelsPacking) {
  struct Case {
    int bytes, groups, ic_pg, oc_pg, kh, kw, sh, sw, dh, dw;
    int packs;  // on the QY7104X, by hand from the rule
  };
  const Case cases[] = {
      {2, 4, 8, 16, 3, 3, 1, 1, 1, 1, 4},    // four groups fill a run of 32
      {2, 8, 8, 8, 3, 3, 1, 1, 1, 1, 4},     // eight would not fit: four
      {2, 6, 4, 4, 1, 1, 1, 1, 1, 1, 2},     // 24 and 12 channels miss the 64 lanes
      {2, 2, 32, 32, 3, 3, 1, 1, 1, 1, 1},   // one group fills the run
      {4, 4, 8, 16, 3, 3, 1, 1, 1, 1, 1},    // FP32: one group a command
      {2, 1, 8, 8, 3, 3, 1, 1, 1, 1, 1},     // a single group
      {2, 16, 1, 1, 3, 3, 1, 1, 1, 1, 1},    // depthwise: its own kernels
      {2, 4, 8, 16, 3, 3, 16, 1, 1, 1, 1},   // stride above 15
      {2, 4, 8, 16, 3, 3, 1, 1, 16, 1, 1},   // dilation 16
      {2, 4, 8, 16, 1, 1, 1, 1, 16, 16, 4},  // ... of a 1x1 kernel is no dilation
  };
  for (const ChipRow& r : kChipRows) {
    SCOPED_TRACE(r.name);
    TPUInfo info(r.name);
    const bool packs = info.get_qytpu_arch() == QY7104X;
    for (const Case& c : cases) {
      const int got = info.conv16_groups_per_command(c.bytes, c.groups, c.ic_pg, c.oc_pg, c.kh,
                                                     c.kw, c.sh, c.sw, c.dh, c.dw);
      EXPECT_EQ(got, packs ? conv16_group_packs(c.bytes, c.groups, c.ic_pg, c.oc_pg, c.kh, c.kw,
                                                c.sh, c.sw, c.dh, c.dw)
                           : 1)
          << c.groups << " groups of " << c.ic_pg << " -> " << c.oc_pg;
      if (packs) EXPECT_EQ(got, c.packs) << c.groups << " groups of " << c.ic_pg;
    }
    if (!packs) continue;
    // Every shape of a small sweep, against the kernels' rule.
    for (int groups : {1, 2, 3, 4, 6, 8, 12, 16, 32})
      for (int ic_pg : {1, 2, 3, 4, 8, 16, 32})
        for (int oc_pg : {1, 2, 4, 8, 16, 64})
          for (int s : {1, 2, 15, 16})
            EXPECT_EQ(info.conv16_groups_per_command(2, groups, ic_pg, oc_pg, 3, 3, s, s, 1, 1),
                      conv16_group_packs(2, groups, ic_pg, oc_pg, 3, 3, s, s, 1, 1))
                << groups << " groups of " << ic_pg << " -> " << oc_pg << ", stride " << s;
  }
}


TEST(TPUInfo, DataByteSize) {
  const struct {
    int dtype;
    int bytes;
  } cases[] = {{DTYPE_FP32, 4},  {DTYPE_FP16, 2},    {DTYPE_INT8, 1},  {DTYPE_UINT8, 1},
               {DTYPE_INT16, 2}, {DTYPE_UINT16, 2},  {DTYPE_INT32, 4}, {DTYPE_UINT32, 4},
               {DTYPE_BFP16, 2}, {DTYPE_UNKNOWN, 4}, {-7, 4},          {9, 4}};
  for (const auto& k : cases) {
    EXPECT_EQ(TPUInfo::get_data_byte_size(static_cast<DATA_TYPE_T>(k.dtype)), k.bytes) << k.dtype;
  }
}

TEST(TPUInfo, NeuronSections) {
  TPUInfo info("QY7104");
  const struct {
    int n;
    DATA_TYPE_T dtype;
    int mode;
    int nsecs;
  } max_cases[] = {
      {5, DTYPE_INT8, -1, 2}, {5, DTYPE_UINT8, 2, 2},  {5, DTYPE_INT8, 0, 5},
      {5, DTYPE_INT16, 2, 5}, {5, DTYPE_UINT16, 1, 3}, {5, DTYPE_INT16, -1, 3},
      {5, DTYPE_FP16, 1, 5},  {5, DTYPE_FP32, -1, 5},  {4, DTYPE_INT8, 2, 1},
      {1, DTYPE_INT8, 2, 1},
  };
  for (const auto& k : max_cases) {
    EXPECT_EQ(TPUInfo::get_neuron_max_nsecs(k.n, k.dtype, k.mode), k.nsecs)
        << k.n << " " << k.dtype << " " << k.mode;
  }
  const struct {
    int nsecs, n;
    DATA_TYPE_T dtype;
    int mode;
    int nslice;
  } slice_cases[] = {
      {2, 5, DTYPE_INT8, 2, 4},    {1, 5, DTYPE_INT8, 2, 5},  {2, 5, DTYPE_FP32, 0, 3},
      {3, 7, DTYPE_INT16, 1, 4},   {3, 7, DTYPE_INT16, 0, 3}, {2, 9, DTYPE_UINT8, -1, 8},
      {4, 9, DTYPE_UINT16, -1, 4}, {1, 1, DTYPE_INT8, 2, 1},
  };
  for (const auto& k : slice_cases) {
    EXPECT_EQ(TPUInfo::get_neuron_nslice(k.nsecs, k.n, k.dtype, k.mode), k.nslice)
        << k.nsecs << " " << k.n << " " << k.dtype << " " << k.mode;
  }
}

TEST(TPUInfo, GlobalMemorySizeOfTensor) {
  TPUInfo info("QY7104");
  const struct {
    int n, c, h, w;
    DATA_TYPE_T dtype;
    int mode;
    uint64_t bytes;
  } cases[] = {
      {3, 1, 1, 1, DTYPE_INT8, 2, 4},
      {3, 1, 1, 1, DTYPE_INT16, 1, 8},
      {3, 1, 1, 1, DTYPE_FP32, 0, 12},
      {3, 1, 1, 1, DTYPE_INT8, 0, 3},
      {5, 2, 3, 7, DTYPE_UINT8, 2, 2 * 42 * 4},
      {5, 2, 3, 7, DTYPE_UINT16, 1, 3 * 42 * 4},
      {2, 3, 4, 5, DTYPE_BFP16, 0, 240},
      // Beyond 32 bits: 16 GiB of FP32.
      {1024, 1024, 1024, 4, DTYPE_FP32, 0, 17179869184ULL},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(TPUInfo::get_data_gmem_size(k.n, k.c, k.h, k.w, k.dtype, k.mode), k.bytes)
        << k.n << "x" << k.c << "x" << k.h << "x" << k.w << " " << k.dtype << " " << k.mode;
    int shape[4] = {k.n, k.c, k.h, k.w};
    EXPECT_EQ(TPUInfo::get_data_gmem_size(shape, k.dtype, k.mode), k.bytes);
  }
}

// ---- fatal paths ----

TEST(TPUInfoDeath, UnknownChipName) {
  for (const char* name : {"QY7104x", "qy7104", "QY7104 ", "QY7104XX", "corvid2", ""}) {
    EXPECT_EXIT(
        {
          quiet_logs_to_stderr();
          TPUInfo info(name);
        },
        ExitedWithCode(255),
        AllOf(
            HasSubstr("] unknown processor name " + std::string(name) +
                      "; the valid names are QY7102, QY7104, QY5180, QY7104X, Corvid2: give one of "
                      "them as --target\n"),
            Not(HasSubstr("ASSERT info"))))
        << "'" << name << "'";
  }
}

TEST(TPUInfoDeath, ChipsWithoutL2Memory) {
  for (const char* chip : {"QY7102", "QY5180"}) {
    const std::string want = std::string("] ") + chip + " doesn't have l2mem\n";
    EXPECT_EXIT(
        {
          quiet_logs_to_stderr();
          TPUInfo info(chip);
          TPUInfo::current().get_l2mem_start();
        },
        ExitedWithCode(255), HasSubstr(want));
    EXPECT_EXIT(
        {
          quiet_logs_to_stderr();
          TPUInfo info(chip);
          TPUInfo::current().get_l2mem_size();
        },
        ExitedWithCode(255), HasSubstr(want));
    EXPECT_EXIT(
        {
          quiet_logs_to_stderr();
          TPUInfo info(chip);
          TPUInfo::current().get_l2mem_start_offset();
        },
        ExitedWithCode(255), HasSubstr(want));
  }
}

TEST(TPUInfoDeath, CommandSizesOfChipsWithoutThem) {
  const struct {
    const char* chip;
    const char* message;
  } cases[] = {{"QY7104X", "ASSERT info: Not support target_qytpu_arch:3\n"},
               {"Corvid2", "ASSERT info: Not support target_qytpu_arch:4\n"}};
  for (const auto& k : cases) {
    EXPECT_EXIT(
        {
          quiet_logs_to_stderr();
          TPUInfo info(k.chip);
          TPUInfo::current().get_bdc_engine_cmd_aligned_bit();
        },
        ExitedWithCode(255), AllOf(HasSubstr("] 0\n"), HasSubstr(k.message)));
    EXPECT_EXIT(
        {
          quiet_logs_to_stderr();
          TPUInfo info(k.chip);
          TPUInfo::current().get_gdma_engine_cmd_aligned_bit();
        },
        ExitedWithCode(255), AllOf(HasSubstr("] 0\n"), HasSubstr(k.message)));
  }
}

TEST(TPUInfoDeath, QueriesWithoutDescription) {
  const char* want_cond = "] sta_qytpu_ptr != NULL\n";
  const char* want_msg = "ASSERT info: sta_qytpu_ptr is NULL\n";
  EXPECT_EXIT(
      {
        quiet_logs_to_stderr();
        TPUInfo::sta_qytpu_ptr = nullptr;
        TPUInfo::current().get_gmem_start();
      },
      ExitedWithCode(255), AllOf(HasSubstr(want_cond), HasSubstr(want_msg)));
  EXPECT_EXIT(
      {
        quiet_logs_to_stderr();
        TPUInfo::sta_qytpu_ptr = nullptr;
        TPUInfo::current().get_l2mem_start();
      },
      ExitedWithCode(255), AllOf(HasSubstr(want_cond), HasSubstr(want_msg)));
  // A destroyed description is no longer current; with none left, queries fail.
  EXPECT_EXIT(
      {
        quiet_logs_to_stderr();
        // Retire every live description of this child process; their storage
        // stays reachable (earlier tests of a whole run made them), so the leak
        // checker at the child's exit does not count it.
        // (never destroyed: the leak check runs after static destructors).
        static auto* retired = new std::vector<TPUInfo*>();
        while (TPUInfo::sta_qytpu_ptr != nullptr) {
          retired->push_back(TPUInfo::sta_qytpu_ptr);
          TPUInfo::sta_qytpu_ptr->~TPUInfo();
        }
        std::unique_ptr<TPUInfo> info(new TPUInfo("QY7104"));
        info.reset();
        TPUInfo::current().get_npu_num();
      },
      ExitedWithCode(255), HasSubstr(want_msg));
}

// Compiler objects each own a description: the newest live one is current,
// and destroying one, in any order, never leaves a freed one current.
TEST(TPUInfoTest, NewestLiveDescriptionIsCurrent) {
  TPUInfo* before = TPUInfo::sta_qytpu_ptr;
  auto a = std::make_unique<TPUInfo>("QY7104X");
  auto b = std::make_unique<TPUInfo>("QY7104");
  EXPECT_EQ(TPUInfo::sta_qytpu_ptr, b.get());
  EXPECT_EQ(TPUInfo::current().get_qytpu_arch(), QY7104);
  a.reset();  // not current: b stays
  EXPECT_EQ(TPUInfo::sta_qytpu_ptr, b.get());
  auto c = std::make_unique<TPUInfo>("QY5180");
  c.reset();  // current: b again
  EXPECT_EQ(TPUInfo::current().get_qytpu_arch(), QY7104);
  b.reset();
  EXPECT_EQ(TPUInfo::sta_qytpu_ptr, before);
}

TEST(TPUInfoDeath, BadSectionAndStoreModeArguments) {
  TPUInfo info("QY7104X");
  quiet_logs_to_stderr();
  EXPECT_EXIT(TPUInfo::get_neuron_max_nsecs(0, DTYPE_INT8, 2), ExitedWithCode(255),
              AllOf(HasSubstr("] max_nsecs != 0\n"), HasSubstr("ASSERT info: max_nsecs is 0\n")));
  EXPECT_EXIT(TPUInfo::get_neuron_nslice(0, 5, DTYPE_FP32, 0), ExitedWithCode(255),
              HasSubstr("ASSERT info: nsecs is 0 for n:5\n"));
  EXPECT_EXIT(
      TPUInfo::get_data_gmem_size(1, 1, 1, 1, DTYPE_FP32, 1), ExitedWithCode(255),
      AllOf(HasSubstr("] data_type == DTYPE_INT16 || data_type == DTYPE_UINT16\n"),
            HasSubstr("ASSERT info: data_type: 0 should be DTYPE_INT16:4 or DTYPE_UINT16:5\n")));
  EXPECT_EXIT(
      TPUInfo::get_data_gmem_size(1, 1, 1, 1, DTYPE_INT16, 2), ExitedWithCode(255),
      AllOf(HasSubstr("] data_type == DTYPE_INT8 || data_type == DTYPE_UINT8\n"),
            HasSubstr("ASSERT info: data_type: 4 should be DTYPE_INT8: 2 or DTYPE_UINT8: 3\n")));
  for (int mode : {-1, 3}) {
    EXPECT_EXIT(TPUInfo::get_data_gmem_size(1, 1, 1, 1, DTYPE_INT8, mode), ExitedWithCode(255),
                AllOf(HasSubstr("] unkown store mode " + std::to_string(mode) + "\n"),
                      Not(HasSubstr("ASSERT info"))));
  }
}

// ---- MAX_GLOBAL_MEMORY_BULK, read in child processes ----

// Runs the query with the variable set (or unset for nullptr) and standard
// output joined to standard error; exits 0 when the result is `want`.
void bulk_child(const char* value, int64_t want) {
  quiet_logs_to_stderr();
  if (value != nullptr) {
    setenv("MAX_GLOBAL_MEMORY_BULK", value, 1);
  } else {
    unsetenv("MAX_GLOBAL_MEMORY_BULK");
  }
  fflush(stdout);
  dup2(STDERR_FILENO, STDOUT_FILENO);
  const int64_t got = TPUInfo::get_max_global_memory_bulk();
  fflush(stdout);
  exit(got == want ? 0 : 1);
}

TEST(TPUInfoDeath, MaxGlobalMemoryBulkFromEnvironment) {
  EXPECT_EXIT(bulk_child(nullptr, 3220176896LL), ExitedWithCode(0), Not(HasSubstr("max_global")));
  EXPECT_EXIT(bulk_child("1048576abc", 1048576), ExitedWithCode(0),
              HasSubstr("max_global_memory_bulk from env 1048576\n"));
  EXPECT_EXIT(bulk_child("  -12", -12), ExitedWithCode(0),
              HasSubstr("max_global_memory_bulk from env -12\n"));
  EXPECT_EXIT(
      bulk_child("abc", 0), ExitedWithCode(255),
      AllOf(HasSubstr("invalid MAX_GLOBAL_MEMORY_BULK\"abc\"\n"),
            HasSubstr("ASSERT info: MAX_GLOBAL_MEMORY_BULK \"abc\" does not start with a number")));
  EXPECT_EXIT(bulk_child("", 0), ExitedWithCode(255),
              HasSubstr("invalid MAX_GLOBAL_MEMORY_BULK\"\"\n"));
  EXPECT_EXIT(bulk_child("99999999999999999999", 0), ExitedWithCode(255),
              HasSubstr("is out of the signed 64-bit range"));
}

// The factories a chip's row names are registered from the chip's folder:
// each chip gets its own binding class and DMA controller (the Corvid2 the
// QY7104X's); a name nothing registered ends with the line the lookup names.
template <typename T, typename Base>
bool is_a(Base* object) {
  return dynamic_cast<T*>(object) != nullptr;
}

TEST(ChipFactories, EveryChipFindsItsClassesAndUnknownNamesEnd) {
  const struct {
    qytpu_arch arch;
    bool (*binding_is)(QYFunc*);
    bool (*ctrl_is)(tensor_gdma_ctrl*);
  } rows[] = {
      {QY7102, is_a<QYFunc7102>, is_a<qy7102_tensor_gdma_ctrl>},
      {QY7104, is_a<QYFunc7104>, is_a<qy7104_tensor_gdma_ctrl>},
      {QY5180, is_a<QYFunc5180>, is_a<qy5180_tensor_gdma_ctrl>},
      {QY7104X, is_a<QYFunc7104x>, is_a<qy7104x_tensor_gdma_ctrl>},
      {Corvid2, is_a<QYFunc7104x>, is_a<qy7104x_tensor_gdma_ctrl>},
  };
  static_assert(sizeof(rows) / sizeof(rows[0]) == UNKNOWN_ARCH, "a row per chip");
  for (const auto& r : rows) {
    SCOPED_TRACE(r.arch);
    const char* family = TPUInfo::backend_binding(r.arch);
    std::unique_ptr<QYFunc> binding(QYFunc::make_binding(family));
    EXPECT_TRUE(r.binding_is(binding.get())) << family;
    EXPECT_TRUE(r.ctrl_is(tensor_gdma_ctrl::make(family).get())) << family;
  }
  const struct {
    void (*lookup)();
    const char* line;
  } misses[] = {
      {[] { delete QYFunc::make_binding("NoSuchChip"); },
       "ASSERT info: no backend binding of the family NoSuchChip"},
      {[] { tensor_gdma_ctrl::make("NoSuchChip"); },
       "ASSERT info: no DMA controller of the family NoSuchChip"},
      {[] { deploy_rule_chain_named("NoSuchChip"); }, "] no deploy-rule chain named NoSuchChip\n"},
  };
  for (const auto& m : misses) {
    EXPECT_EXIT(
        {
          quiet_logs_to_stderr();
          m.lookup();
        },
        ExitedWithCode(255), HasSubstr(m.line));
  }
}

// A name two chip folders register keeps its first entry, and the second
// registration says so in a line (two folders claiming one chip name is a
// build mistake that would otherwise pick a factory silently).
TEST(ChipFactories, ANameRegisteredTwiceKeepsTheFirstAndSaysSo) {
  EXPECT_EXIT(
      {
        quiet_logs_to_stderr();
        using Registry = ChipRegistry<int>;
        const Registry::Reg first("TwiceChip", 1);
        const Registry::Reg second("TwiceChip", 2);
        const int* kept = Registry::find("TwiceChip");
        std::fprintf(stderr, "kept %d\n", kept != nullptr ? *kept : -1);
        std::exit(0);
      },
      ExitedWithCode(0),
      AllOf(HasSubstr("chip registry: TwiceChip is registered twice; the first entry is kept\n"),
            HasSubstr("kept 1\n")));
}

}  // namespace
}  // namespace qycompiler
