// The compilation context: net slots and the pointers the backend writes
// through, device-memory bookkeeping, the reference-data files and the host
// data transfer into the modelled device memory.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "backend_test_util.h"
#include "cmd_gen/tensor_gdma_ctrl.h"
#include "graph/qycompiler_net_graph.h"
#include "memory_manager_internal.h"
#include "qycompiler_context.h"
#include "qycompiler_if.h"
#include "qycompiler_log.h"
#include "qycompiler_net.h"
#include "optimizer/layer_group/qycompiler_net_func.h"
#include "qyfunc/qyfunc.h"
#include "qyfunc/qytpu_arch_info.h"
#include "test_util.h"
#include "tpu_numeric.h"

using namespace qycompiler;

namespace {

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// The folder a live context writes the output of `dir` into.
std::string live(const std::string& dir) {
  const char* stage = qycompiler_staged_folder(dir.c_str());
  return stage != nullptr ? stage : "<no stage of " + dir + ">";
}

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// The real QY7104X backend with a small modelled global memory.
void bind_qy7104x() {
  setenv("CMODEL_GLOBAL_MEM_SIZE", "0x20000000", 1);
  static TPUInfo* chip = new TPUInfo("QY7104X");
  DeviceMemoryContext::instance(*chip);
  QYFunc::acquire(QY7104X);
}

// The C model alone, for tests without a context (no lookup tables needed).
void start_cmodel() {
  QYFunc::instance()->dl_cmodel_init(0, DeviceMemoryContext::instance().mem_size_);
}

}  // namespace

// ---------------------------------------------------------------- net slots

TEST(CompilationContext, NetSlotsKeepTheBackendWritingIntoTheCurrentNet) {
  QY_IN_CHILD(false, {
    bind_qy7104x();
    const std::string dir = qytest::make_temp_dir();
    Context ctx(dir.c_str());
    ctx.setup();
    ctx.set_using_cmd_buffer();
    for (auto* buf : {&ctx.m_binary_gdma, &ctx.m_binary_bdc, &ctx.m_binary_ir})
      EXPECT_GE(buf->capacity(), 0x1000000u);
    const uint32_t* bdc_storage = ctx.m_binary_bdc.data();
    const uint32_t* gdma_storage = ctx.m_binary_gdma.data();

    ctx.new_neuron_net_compile("first");
    EXPECT_EQ(ctx.m_cur_net_idx, 0);
    QYFunc::instance()->dl_store_cmd_end();
    const uint32_t net0_bdc = *ctx.m_bdc_total_id_vec[0];
    const uint32_t net0_gdma = *ctx.m_gdma_total_id_vec[0];
    EXPECT_GT(net0_bdc, 0u);
    EXPECT_GT(net0_gdma, 0u);
    EXPECT_EQ(ctx.m_bdc_group_id_vec[0], std::vector<uint32_t>{net0_bdc});
    ASSERT_FALSE(ctx.m_bdc_cmd_len_vec[0].empty());
    EXPECT_EQ(ctx.m_binary_bdc.size() * 4, ctx.m_bdc_cmd_len_vec[0][0]);
    const size_t bdc_words = ctx.m_binary_bdc.size();
    const size_t gdma_words = ctx.m_binary_gdma.size();

    ctx.new_neuron_net_compile("second");
    EXPECT_EQ(ctx.m_cur_net_idx, 1);
    EXPECT_EQ(ctx.m_net_num, 2);
    EXPECT_EQ(ctx.m_net_names, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(ctx.m_bdc_start_vec, (std::vector<uint32_t>{0, static_cast<uint32_t>(bdc_words)}));
    EXPECT_EQ(ctx.m_gdma_start_vec, (std::vector<uint32_t>{0, static_cast<uint32_t>(gdma_words)}));
    EXPECT_EQ(ctx.m_ir_start_vec, (std::vector<uint32_t>{0, 0}));
    EXPECT_EQ(*ctx.m_bdc_total_id_vec[1], 0u);
    EXPECT_EQ(ctx.m_gdma_group_id_vec[1], std::vector<uint32_t>{0});
    EXPECT_EQ(ctx.m_cmdid_groupnum_vec, (std::vector<int>{1, 1}));
    EXPECT_TRUE(ctx.m_bdc_cmd_len_vec[1].empty());
    EXPECT_EQ(ctx.m_subnet_info_vec.size(), 2u);
    EXPECT_EQ(ctx.m_stage_param_vec.size(), 2u);
    EXPECT_EQ(ctx.m_input_blob_vec.size(), 2u);
    EXPECT_EQ(ctx.get_cur_net_ir_len(), 0);

    // The second net's commands count for it alone and land behind the
    // first net's words, in storage that did not move.
    QYFunc::instance()->dl_store_cmd_end();
    EXPECT_EQ(*ctx.m_bdc_total_id_vec[0], net0_bdc);
    EXPECT_EQ(*ctx.m_gdma_total_id_vec[0], net0_gdma);
    EXPECT_EQ(*ctx.m_bdc_total_id_vec[1], net0_bdc);
    EXPECT_EQ(ctx.m_binary_bdc.size(), 2 * bdc_words);
    EXPECT_EQ(ctx.m_binary_bdc.data(), bdc_storage);
    EXPECT_EQ(ctx.m_binary_gdma.data(), gdma_storage);

    // A second compiler object's context takes the backend over while it
    // compiles; opening a net here takes it back.
    {
      const std::string dir2 = qytest::make_temp_dir();
      Context other(dir2.c_str());
      other.setup();
      other.set_using_cmd_buffer();
      other.new_neuron_net_compile("other");
      QYFunc::instance()->dl_store_cmd_end();
      EXPECT_EQ(ctx.m_binary_bdc.size(), 2 * bdc_words);
      EXPECT_EQ(other.m_binary_bdc.size(), bdc_words);
      ctx.new_neuron_net_compile("third");
      QYFunc::instance()->dl_store_cmd_end();
      EXPECT_EQ(ctx.m_binary_bdc.size(), 3 * bdc_words);
      EXPECT_EQ(other.m_binary_bdc.size(), bdc_words);
      EXPECT_EQ(*other.m_bdc_total_id_vec[0], net0_bdc);
    }
    // Its end left the C model running for this context.
    std::vector<uint8_t> bytes = {1, 2, 3, 4};
    qycompiler_mem_info mem;
    ctx.qycompiler_get_device_neuron(&mem, 1, 1, 1, 4, DTYPE_INT8, STORE_MODE_1N);
    QYFunc::instance()->qy_memcpy_s2d(mem, bytes.data());
    std::vector<uint8_t> back(4);
    QYFunc::instance()->qy_memcpy_d2s(back.data(), mem);
    EXPECT_EQ(back, bytes);
  });
}

TEST(CompilationContext, CommandIssueFlagSwitchesStorage) {
  QY_IN_CHILD(false, {
    bind_qy7104x();
    const std::string dir = qytest::make_temp_dir();
    Context ctx(dir.c_str());
    ctx.setup();
    ctx.set_using_cmd_buffer();
    ctx.new_neuron_net_compile("n");
    EXPECT_TRUE(ctx.get_command_issue_flag());
    auto store_enabled = [] {
      return reinterpret_cast<int (*)()>(QYFunc::get_func_ptr_check("get_store_cmd_enable"))();
    };
    EXPECT_EQ(store_enabled(), 1);
    ctx.set_command_issue_flag(false);
    EXPECT_EQ(store_enabled(), 0);
    ctx.set_command_issue_flag(true);
    EXPECT_EQ(store_enabled(), 1);
  });
}

// ---------------------------------------------------------------- device memory

TEST(CompilationContext, DeviceBlocksAreRecordedPerStoreMode) {
  QY_IN_CHILD(false, {
    setenv("CMODEL_GLOBAL_MEM_SIZE", "0x20000000", 1);
    TPUInfo chip("QY7104X");
    Context ctx;
    struct Case {
      int n, c, h, w;
      DATA_TYPE_T dtype;
      int mode;
      uint64_t bytes;
    };
    const Case cases[] = {
        {2, 3, 4, 5, DTYPE_FP16, STORE_MODE_1N, 240},
        {3, 2, 1, 5, DTYPE_INT16, STORE_MODE_2N, 80},  // ceil(3/2) * 10 * 4
        {5, 1, 2, 3, DTYPE_UINT8, STORE_MODE_4N, 48},  // ceil(5/4) * 6 * 4
        {1, 1, 1, 7, DTYPE_INT32, STORE_MODE_1N, 28},
    };
    for (const Case& c : cases) {
      qycompiler_mem_info mem;
      ctx.qycompiler_get_device_neuron(&mem, c.n, c.c, c.h, c.w, c.dtype, c.mode);
      EXPECT_EQ(mem.size, c.bytes);
      const device_mem_info& info = ctx.m_device_mem_info_vec.back();
      EXPECT_EQ(info.mem_type, 0);
      EXPECT_EQ(info.n, c.n);
      EXPECT_EQ(info.w, c.w);
      EXPECT_EQ(info.count, 0);
      EXPECT_EQ(info.stmode, c.mode);
      EXPECT_EQ(info.addr, mem.address);
      EXPECT_EQ(info.size, c.bytes);
      EXPECT_EQ(info.dtype, c.dtype);
    }
    qycompiler_mem_info coeff;
    ctx.qycompiler_get_device_coeff(&coeff, 10, DTYPE_INT8);
    EXPECT_EQ(coeff.size, 10u);
    EXPECT_EQ(ctx.m_device_mem_info_vec.back().mem_type, 1);
    EXPECT_EQ(ctx.m_device_mem_info_vec.back().count, 10);
    ctx.qycompiler_get_device_coeff(&coeff, 3, DTYPE_FP16);
    // 4 bytes per coefficient element whatever the element type.
    EXPECT_EQ(ctx.get_coeff_size(), 52u);
    EXPECT_EQ(ctx.m_device_mem_vec.size(), ctx.m_device_mem_info_vec.size());
    ctx.set_device_mem_index_vector();
    EXPECT_EQ(ctx.m_device_mem_index_vec, std::vector<uint32_t>{6});
    // No backend was set up: the blocks stay with the allocator and the
    // backend is never called.
  });
}

TEST(CompilationContext, BadNeuronBlocksAreFatal) {
  struct Case {
    int n, c, h, w;
    DATA_TYPE_T dtype;
    int mode;
    const char* pattern;
  };
  const Case cases[] = {
      {0, 1, 1, 1, DTYPE_FP32, 0, "\\(n\\) > \\(0\\)[^\n]*\n.*ASSERT info: n=0 vs 0=0"},
      {1, 1, -2, 1, DTYPE_FP32, 0, "\\(h\\) > \\(0\\)[^\n]*\n.*ASSERT info: h=-2 vs 0=0"},
      {2, 1, 1, 1, DTYPE_FP32, 1,
       "data_type == DTYPE_INT16 \\|\\| data_type == DTYPE_UINT16[^\n]*\n.*ASSERT info:  2N "
       "store, data_type:0 should be DTYPE_INT16:4 or DTYPE_UINT16:5"},
      {4, 1, 1, 1, DTYPE_INT16, 2,
       "ASSERT info:  4N store, data_type:4 should be DTYPE_INT8:2 or DTYPE_UINT8:3"},
      {1, 1, 1, 1, DTYPE_FP32, 3, "wrong store mode 3"},
  };
  for (const Case& c : cases) {
    QY_CHILD_DIES(false, 255, c.pattern, {
      TPUInfo chip("QY7104X");
      Context ctx;
      qycompiler_mem_info mem;
      ctx.qycompiler_get_device_neuron(&mem, c.n, c.c, c.h, c.w, c.dtype, c.mode);
    });
  }
}

TEST(CompilationContext, FirstEntriesOfANameAreKept) {
  Context ctx;
  ctx.m_input_blob_vec.emplace_back();
  ctx.m_input_pad_vec.emplace_back();
  ctx.m_output_blob_vec.emplace_back();
  qycompiler_mem_info a{0x1000, 16, 0}, b{0x2000, 32, 0x1000};
  ctx.insert_input_blob("x", a, 7);
  ctx.insert_input_blob("x", b, 9);
  ctx.insert_output_blob("y", a);
  ctx.insert_output_blob("y", b);
  EXPECT_EQ(ctx.m_input_blob_vec[0].at("x").address, 0x1000u);
  EXPECT_EQ(ctx.m_input_pad_vec[0].at("x"), 7u);
  EXPECT_EQ(ctx.m_output_blob_vec[0].at("y").size, 16u);
  ctx.reset_output_blob();
  EXPECT_TRUE(ctx.m_output_blob_vec[0].empty());

  // Names of the current net are replaced, a new net's are appended.
  ctx.set_input_tensor({"a"});
  ctx.set_input_tensor({"b", "c"});
  EXPECT_EQ(ctx.m_input_names_vec, (std::vector<std::vector<std::string>>{{"b", "c"}}));

  // Shapes of every stage since the last reset are snapshotted per net.
  tensor_max_shape s;
  s.dims = 2;
  s.shape[0] = 3;
  s.shape[1] = 4;
  ctx.set_io_tensor_param(0, 0, {s}, {s, s}, {DTYPE_FP32}, {DTYPE_INT8, DTYPE_INT8}, {0}, {2, 2});
  ctx.set_io_tensor_param(1, 1, {s}, {s}, {DTYPE_FP16}, {DTYPE_FP16}, {0}, {0});
  ASSERT_EQ(ctx.m_input_shapes_vec.size(), 2u);
  EXPECT_EQ(ctx.m_input_shapes_vec[0].size(), 1u);
  EXPECT_EQ(ctx.m_input_shapes_vec[1].size(), 2u);
  EXPECT_EQ(ctx.m_output_shapes_vec[0][0].size(), 2u);
  EXPECT_EQ(ctx.m_n_dynamic_vec, (std::vector<int>{0, 1}));
  EXPECT_EQ(ctx.m_output_stmode_vec[0], (std::vector<int>{2, 2}));
  ctx.reset_net_shape_param();
  EXPECT_TRUE(ctx.m_input_shapes.empty());
  EXPECT_EQ(ctx.m_input_shapes_vec.size(), 2u);
}

// ---------------------------------------------------------------- files

TEST(ReferenceDataFiles, RecordsAndDataAreWrittenByteForByte) {
  const std::string dir = qytest::make_temp_dir() + "/deep/out";
  {
    Context ctx(dir.c_str());
    // Written beside the output folder until the context ends.
    EXPECT_TRUE(exists(live(dir) + "/io_info.dat"));
    EXPECT_FALSE(exists(dir + "/io_info.dat"));
    EXPECT_FALSE(exists(live(dir) + "/input_ref_data.dat"));
    ctx.dump_ref_data_enable();
    const int in_shape[4] = {1, 2, 1, 2};
    const float in[4] = {1.5f, -2.0f, 0.25f, 8.0f};
    const int out_shape[2] = {3, 1};
    const int8_t out[3] = {-1, 5, 127};
    const int scalar_shape[1] = {0};
    ctx.dump_input_data("data", in, in_shape, 4, DTYPE_FP32);
    ctx.dump_output_data("prob/x", out, out_shape, 2, DTYPE_INT8);
    ctx.dump_output_data("scalar", nullptr, scalar_shape, 0, DTYPE_INT32);
    // A second enable (next compile with result check) keeps the data.
    ctx.dump_ref_data_enable();
    const uint16_t in2[2] = {0x3c00, 0xbc00};
    const int in2_shape[1] = {2};
    ctx.dump_input_data("half", in2, in2_shape, 1, DTYPE_FP16);
  }
  EXPECT_EQ(read_file(dir + "/io_info.dat"),
            "input:\ndata\n[ 1 2 1 2 ]\n0\n"
            "output:\nprob/x\n[ 3 1 ]\n2\n"
            "output:\nscalar\n[ ]\n6\n"
            "input:\nhalf\n[ 2 ]\n1\n");
  const std::string in_bytes = read_file(dir + "/input_ref_data.dat");
  const unsigned char expected_in[] = {0x00, 0x00, 0xc0, 0x3f, 0x00, 0x00, 0x00, 0xc0, 0x00, 0x00,
                                       0x80, 0x3e, 0x00, 0x00, 0x00, 0x41, 0x00, 0x3c, 0x00, 0xbc};
  EXPECT_EQ(in_bytes, std::string(reinterpret_cast<const char*>(expected_in), sizeof(expected_in)));
  EXPECT_EQ(read_file(dir + "/output_ref_data.dat"), std::string("\xff\x05\x7f", 3));
}

// Links planted where the context writes its files are replaced, never
// written through: the files they name keep their bytes.
TEST(ReferenceDataFiles, LinksAtTheFilesAreNotFollowed) {
  const std::string dir = qytest::make_temp_dir();
  const std::string out = dir + "/out";
  std::filesystem::create_directories(out);
  const char* names[] = {"io_info.dat", "input_ref_data.dat", "output_ref_data.dat"};
  for (const char* n : names) {
    std::ofstream(dir + "/victim_" + n) << "kept";
    std::filesystem::create_symlink(dir + "/victim_" + n, out + "/" + n);
  }
  {
    Context ctx(out.c_str());
    ctx.dump_ref_data_enable();
    const int shape[1] = {1};
    const uint8_t data[1] = {7};
    ctx.dump_input_data("x", data, shape, 1, DTYPE_UINT8);
    ctx.dump_output_data("y", data, shape, 1, DTYPE_UINT8);
  }
  for (const char* n : names) {
    EXPECT_EQ(read_file(dir + "/victim_" + n), "kept") << n;
    EXPECT_FALSE(std::filesystem::is_symlink(out + "/" + n)) << n;
  }
  EXPECT_EQ(read_file(out + "/io_info.dat"), "input:\nx\n[ 1 ]\n3\noutput:\ny\n[ 1 ]\n3\n");
  EXPECT_EQ(read_file(out + "/output_ref_data.dat"), std::string("\x07", 1));
}

// The tensor dumps under Tensor/ replace a link at the file or at the
// folder; they wrote through both.
TEST(ReferenceDataFiles, TensorDumpsReplaceLinks) {
  const std::string dir = qytest::make_temp_dir();
  const std::string out = dir + "/out", out2 = dir + "/out2";
  std::filesystem::create_directories(out + "/Tensor");
  std::filesystem::create_directories(out2);
  std::filesystem::create_directories(dir + "/elsewhere");
  std::ofstream(dir + "/victim") << "kept";
  std::filesystem::create_symlink(dir + "/victim", out + "/Tensor/x");
  std::filesystem::create_symlink(dir + "/elsewhere", out2 + "/Tensor");
  const int shape[1] = {1};
  const int8_t v[1] = {7};
  for (const std::string& o : {out, out2}) {
    {
      Context ctx(o.c_str());
      ctx.dump_ref_data_by_name("x", v, shape, 1, DTYPE_INT8);
    }
    EXPECT_FALSE(std::filesystem::is_symlink(o + "/Tensor")) << o;
    EXPECT_FALSE(std::filesystem::is_symlink(o + "/Tensor/x")) << o;
    EXPECT_EQ(read_file(o + "/Tensor/x"), "7\n") << o;
  }
  EXPECT_EQ(read_file(dir + "/victim"), "kept");
  EXPECT_FALSE(std::filesystem::exists(dir + "/elsewhere/x"));
}

// A compile that stops on a fatal line leaves none of the files it started
// (io_info.dat, the reference files, the tensor dumps); one that ends in
// order keeps them.
TEST(ReferenceDataFiles, AFatalStopRemovesTheStartedFiles) {
  const std::string dir = qytest::make_temp_dir();
  const std::string failed = dir + "/failed", kept = dir + "/kept";
  const int shape[1] = {1};
  const uint8_t data[1] = {7};
  auto start = [&](Context& ctx) {
    ctx.dump_ref_data_enable();
    ctx.dump_input_data("x", data, shape, 1, DTYPE_UINT8);
    ctx.dump_ref_data_by_name("t", data, shape, 1, DTYPE_UINT8);
  };
  EXPECT_EXIT(
      {
        Context ctx(failed.c_str());
        start(ctx);
        QY_ASSERT(false, "stop");
      },
      ::testing::ExitedWithCode(255), "ASSERT info: stop");
  EXPECT_EXIT(
      {
        Context ctx((failed + "2").c_str());
        QY_FATAL_NO_TRACE("stop");
      },
      ::testing::ExitedWithCode(255), "stop");
  {
    Context ctx(kept.c_str());
    start(ctx);
  }
  for (const char* n : {"/io_info.dat", "/input_ref_data.dat", "/output_ref_data.dat", "/Tensor/t"}) {
    EXPECT_FALSE(std::filesystem::exists(failed + n)) << n;
    EXPECT_TRUE(std::filesystem::exists(kept + n)) << n;
  }
  EXPECT_FALSE(std::filesystem::exists(failed + "2/io_info.dat"));
}

// A program's own stop while a compile is unfinished (its exit, or its
// _Exit after the exported removal) leaves nothing that compile started; a
// context that ended keeps its files whatever the program does next.
TEST(ReferenceDataFiles, AProgramsOwnStopRemovesTheUnfinishedCompilesFiles) {
  const std::string dir = qytest::make_temp_dir();
  const int shape[1] = {1};
  const uint8_t data[1] = {7};
  const struct {
    const char* name;
    void (*stop)();
  } stops[] = {
      {"exit", [] { exit(255); }},
      {"_Exit", [] {
         remove_qycompiler_started_files();
         _Exit(255);
       }},
  };
  for (const auto& s : stops) {
    const std::string failed = dir + "/" + s.name, kept = failed + "_kept";
    EXPECT_EXIT(
        {
          { Context done(kept.c_str()); }
          Context ctx(failed.c_str());
          ctx.dump_ref_data_enable();
          ctx.dump_input_data("x", data, shape, 1, DTYPE_UINT8);
          s.stop();
        },
        ::testing::ExitedWithCode(255), "");
    for (const char* n : {"/io_info.dat", "/input_ref_data.dat", "/output_ref_data.dat"})
      EXPECT_FALSE(std::filesystem::exists(failed + n)) << s.name << n;
    EXPECT_TRUE(std::filesystem::exists(kept + "/io_info.dat")) << s.name;
  }
}

// A program that holds the finished compiles' files (its steps after the
// compile can still fail) loses them with a later stop, its exit or its
// _Exit after the exported removal; the files of a compile that ended
// before the hold stay, and once kept, a finished compile's files stay.
TEST(ReferenceDataFiles, HeldFilesOfAFinishedCompileGoWithALaterStop) {
  const std::string dir = qytest::make_temp_dir();
  const int shape[1] = {1};
  const uint8_t data[1] = {7};
  const struct {
    const char* name;
    bool keep;
    void (*stop)();
  } stops[] = {
      {"exit", false, [] { exit(255); }},
      {"_Exit", false, [] {
         remove_qycompiler_started_files();
         _Exit(255);
       }},
      {"kept", true, [] { exit(255); }},
  };
  for (const auto& s : stops) {
    const std::string finished = dir + "/" + s.name, before = finished + "_before";
    EXPECT_EXIT(
        {
          { Context done(before.c_str()); }
          hold_qycompiler_finished_files();
          {
            Context ctx(finished.c_str());
            ctx.dump_ref_data_enable();
            ctx.dump_input_data("x", data, shape, 1, DTYPE_UINT8);
          }
          if (s.keep) keep_qycompiler_finished_files();
          s.stop();
        },
        ::testing::ExitedWithCode(255), "");
    for (const char* n : {"/io_info.dat", "/input_ref_data.dat", "/output_ref_data.dat"})
      EXPECT_EQ(std::filesystem::exists(finished + n), s.keep) << s.name << n;
    EXPECT_TRUE(std::filesystem::exists(before + "/io_info.dat")) << s.name;
  }
}

TEST(ReferenceDataFiles, PlainContextWritesNoDataFiles) {
  const std::string dir = qytest::make_temp_dir();
  {
    Context ctx(dir.c_str());
    const int shape[1] = {4};
    const uint8_t data[4] = {1, 2, 3, 4};
    ctx.dump_input_data("x", data, shape, 1, DTYPE_UINT8);
  }
  EXPECT_EQ(read_file(dir + "/io_info.dat"), "input:\nx\n[ 4 ]\n3\n");
  EXPECT_FALSE(exists(dir + "/input_ref_data.dat"));
  EXPECT_FALSE(exists(dir + "/output_ref_data.dat"));
  EXPECT_FALSE(exists(dir + "/readable_ir_file.dat"));
}

TEST(ReferenceDataFiles, TensorDumpsByName) {
  const std::string dir = qytest::make_temp_dir();
  Context ctx(dir.c_str());
  const int8_t i8[2] = {-1, 5};
  const uint8_t u8[1] = {255};
  const int16_t i16[2] = {-300, 7};
  const uint16_t u16[1] = {65535};
  const float f32[3] = {1.0f / 3.0f, 2.0f, -1234567.0f};
  const uint16_t f16[2] = {0x3c00, 0x4000};
  const int32_t i32[1] = {9};
  struct Case {
    const char* name;
    const void* data;
    int count;
    DATA_TYPE_T dtype;
    const char* file;
    const char* text;
  };
  const Case cases[] = {
      {"a/b", i8, 2, DTYPE_INT8, "a_b", "-1\n5\n"},
      {"u8", u8, 1, DTYPE_UINT8, "u8", "255\n"},
      {"i16", i16, 2, DTYPE_INT16, "i16", "-300\n7\n"},
      {"u16", u16, 1, DTYPE_UINT16, "u16", "65535\n"},
      {"f32", f32, 3, DTYPE_FP32, "f32", "0.333333\n2\n-1.23457e+06\n"},
      {"f16", f16, 2, DTYPE_FP16, "f16", ""},
      {"i32", i32, 1, DTYPE_INT32, "i32", ""},
      // Names that are no file name of the folder: one name, inside it.
      {"two\nlines", i8, 1, DTYPE_INT8, "two_lines", "-1\n"},
      {"a\\b", i8, 1, DTYPE_INT8, "a_b", "-1\n"},
      {"..", i8, 1, DTYPE_INT8, "_", "-1\n"},
      {"x/../y", i8, 1, DTYPE_INT8, "x___y", "-1\n"},
      {".", u8, 1, DTYPE_UINT8, "_", "255\n"},
      {"", i8, 2, DTYPE_INT8, "_", "-1\n5\n"},
  };
  for (const Case& c : cases) {
    const int shape[1] = {c.count};
    ctx.dump_ref_data_by_name(c.name, c.data, shape, 1, c.dtype);
    const std::string path = live(dir) + "/Tensor/" + c.file;
    EXPECT_TRUE(exists(path)) << c.name;
    EXPECT_EQ(read_file(path), c.text) << c.name;
  }
  const int shape[1] = {1};
  ctx.dump_ref_data_by_name("none", nullptr, shape, 1, DTYPE_INT8);
  EXPECT_FALSE(exists(live(dir) + "/Tensor/none"));
}

TEST(ReferenceDataFiles, UnopenableFilesAreFatal) {
  const std::string dir = qytest::make_temp_dir();
  // A directory where a file must go cannot be opened as the file.
  mkdir((dir + "/a").c_str(), 0777);
  mkdir((dir + "/a/io_info.dat").c_str(), 0777);
  mkdir((dir + "/b").c_str(), 0777);
  mkdir((dir + "/b/output_ref_data.dat").c_str(), 0777);
  mkdir((dir + "/c").c_str(), 0777);
  mkdir((dir + "/c/Tensor").c_str(), 0777);
  mkdir((dir + "/c/Tensor/x_y").c_str(), 0777);
  // The run writes beside the folder; the file cannot take the folder's
  // place when it ends, and nothing of the run is moved in.
  EXPECT_EXIT(Context((dir + "/a").c_str()), ::testing::ExitedWithCode(255),
              "cannot store " + dir + "/a/io_info.dat: Is a directory");
  EXPECT_EXIT(
      {
        Context ctx((dir + "/b").c_str());
        ctx.dump_ref_data_enable();
      },
      ::testing::ExitedWithCode(255),
      "cannot store " + dir + "/b/output_ref_data.dat: Is a directory");
  EXPECT_FALSE(exists(dir + "/b/io_info.dat"));
  EXPECT_FALSE(exists(dir + "/b/input_ref_data.dat"));
  // The tensor dumps' folder is replaced whole.
  {
    Context ctx((dir + "/c").c_str());
    const int8_t v = 1;
    const int shape[1] = {1};
    ctx.dump_ref_data_by_name("x/y", &v, shape, 1, DTYPE_INT8);
  }
  EXPECT_EQ(read_file(dir + "/c/Tensor/x_y"), "1\n");
}

TEST(ReferenceDataFiles, ReadableIrFileIsOpenedOnce) {
  const std::string dir = qytest::make_temp_dir();
  {
    Context ctx(dir.c_str());
    FILE* f = ctx.get_readable_ir_file();
    ASSERT_NE(f, nullptr);
    fputs("first\n", f);
    EXPECT_EQ(ctx.get_readable_ir_file(), f);
    fputs("second\n", ctx.get_readable_ir_file());
  }
  EXPECT_EQ(read_file(dir + "/readable_ir_file.dat"), "first\nsecond\n");
}

TEST(CompilationContext, ProfileLinesGoToTheNetsProfileFile) {
  QY_IN_CHILD(false, {
    bind_qy7104x();
    const std::string dir = qytest::make_temp_dir();
    NetGraph graph;
    tensor_param p(QYNET_NEURON_SHAPE, DTYPE_INT32);
    const int shape[2] = {2, 3};
    GraphEdge* shape_tensor = graph.get_basic_graph()->add_tensor("s", p);
    shape_tensor->set_shape(shape, 2);
    {
      Context ctx(dir.c_str());
      ctx.setup();
      ctx.set_using_cmd_buffer();
      // Off: nothing is written and no profile file exists.
      ctx.new_neuron_net_compile("quiet");
      ctx.set_profile_start();
      ctx.profile_log("%d\n", 1);
      ctx.profile_log_tensor(shape_tensor, nullptr, 0, true);
      EXPECT_FALSE(exists(dir + "/net_0.profile"));
      ctx.set_enable_profile(true);
      ctx.new_neuron_net_compile("loud");
      ctx.set_profile_start();
      ctx.profile_log_tensor(shape_tensor, nullptr, 0, true);
    }
    EXPECT_EQ(
        read_file(dir + "/net_1.profile"),
        "...Start Profile Log...\n[qyprofile] tensor_id=" + std::to_string(shape_tensor->get_id()) +
            " is_in=1 shape=[2x3] dtype=6 is_const=0 gaddr=0 gsize=0 loffset=0 nslice=0 "
            "hslice=0 l2addr=0\n");
  });
}

// ---------------------------------------------------------------- host data transfer

namespace {

struct TransferCase {
  const char* name;
  DATA_TYPE_T dtype;
  int store_mode;
  int shape[4];
  std::vector<uint8_t> host;
  uint64_t block;               // bytes of the device block
  std::vector<uint8_t> device;  // expected block contents
};

// One tensor in a fresh graph, its block filled with 0xEE first so that the
// zero fill of the transfer shows.
std::vector<uint8_t> run_transfer(const TransferCase& c) {
  NetGraph graph;
  tensor_param p(QYNET_NEURON, c.dtype);
  p.global_store_mode = c.store_mode;
  GraphEdge* t = graph.get_basic_graph()->add_tensor(c.name, p);
  t->set_shape(c.shape, 4);
  t->set_shape(c.shape, 4, true);
  qycompiler_mem_info mem;
  DeviceMemoryContext::instance().alloc_device(&mem, c.block);
  std::vector<uint8_t> junk(c.block, 0xEE);
  QYFunc::instance()->qy_memcpy_s2d(mem, junk.data());
  transfer_data_to_global_mem(t->get_id(), c.host.data(), &mem, &graph);
  std::vector<uint8_t> back(c.block);
  QYFunc::instance()->qy_memcpy_d2s(back.data(), mem);
  return back;
}

std::vector<uint8_t> half_bytes(std::initializer_list<float> values) {
  std::vector<uint8_t> out;
  for (float v : values) {
    tpu::fp16 h = tpu::fp32_to_fp16(tpu::make_fp32(v));
    out.push_back(static_cast<uint8_t>(h.bits & 0xFF));
    out.push_back(static_cast<uint8_t>(h.bits >> 8));
  }
  return out;
}

std::vector<uint8_t> float_bytes(std::initializer_list<float> values) {
  std::vector<uint8_t> out(values.size() * 4);
  memcpy(out.data(), std::data(values), out.size());
  return out;
}

}  // namespace

TEST(HostDataTransfer, LaysDataOutPerStoreMode) {
  QY_IN_CHILD(false, {
    bind_qy7104x();
    start_cmodel();
    const std::vector<TransferCase> cases = {
        // 1N: the data, then zeros to the end of the block.
        {"plain", DTYPE_INT8, 0, {1, 1, 2, 2}, {1, 2, 3, 4}, 6, {1, 2, 3, 4, 0, 0}},
        // 4N, N=5, two elements per item: item i element j holds 10i+j.
        {"four",
         DTYPE_INT8,
         2,
         {5, 1, 1, 2},
         {0, 1, 10, 11, 20, 21, 30, 31, 40, 41},
         16,
         {0, 10, 20, 30, 1, 11, 21, 31, 40, 0, 0, 0, 41, 0, 0, 0}},
        // 2N, N=3: 16-bit elements 0x0i0j interleaved in pairs of items.
        {"two",
         DTYPE_UINT16,
         1,
         {3, 1, 1, 2},
         {0x00, 0x00, 0x01, 0x00, 0x10, 0x00, 0x11, 0x00, 0x20, 0x00, 0x21, 0x00},
         16,
         {0x00, 0x00, 0x10, 0x00, 0x01, 0x00, 0x11, 0x00, 0x20, 0x00, 0x00, 0x00, 0x21, 0x00, 0x00,
          0x00}},
        // "rois" ignores its 2N store mode.
        {"rois",
         DTYPE_INT16,
         1,
         {1, 1, 1, 2},
         {0x34, 0x12, 0x78, 0x56},
         4,
         {0x34, 0x12, 0x78, 0x56}},
        // An FP16 "rois" in the FP32 block of a net input is widened to fill it.
        {"rois",
         DTYPE_FP16,
         0,
         {1, 1, 1, 3},
         half_bytes({1.0f, -2.5f, 0.5f}),
         12,
         float_bytes({1.0f, -2.5f, 0.5f})},
    };
    for (const TransferCase& c : cases) EXPECT_EQ(run_transfer(c), c.device) << c.name;
  });
}

TEST(HostDataTransfer, UnsupportedLayoutsAndShortBlocksAreFatal) {
  struct Case {
    TransferCase transfer;
    const char* pattern;
  };
  const Case cases[] = {
      {{"half2n", DTYPE_FP16, 1, {2, 1, 1, 1}, {0, 0, 0, 0}, 8, {}}, "not support data type = 1"},
      {{"short", DTYPE_INT8, 0, {1, 1, 1, 8}, std::vector<uint8_t>(8, 1), 4, {}},
       "data_size<=mem_size[^\n]*\n.*ASSERT info: data_size: 8 shouldn't larger than mem_size: 4"},
      {{"short4n", DTYPE_INT8, 2, {5, 1, 1, 1}, std::vector<uint8_t>(5, 1), 4, {}},
       "ASSERT info: data_size: 8 shouldn't larger than mem_size: 4"},
  };
  for (const Case& c : cases) {
    QY_CHILD_DIES(false, 255, c.pattern, {
      bind_qy7104x();
      start_cmodel();
      run_transfer(c.transfer);
    });
  }
}

// A coefficient whose host values a neuron shares (a host layer's table):
// when the coefficient moves into device memory, a device neuron's view goes
// with it, and a host tensor's view keeps its values while the device gets
// a copy; never a view of the pages the move leaves empty.
TEST(HostDataTransfer, ASharedCoefficientLeavesNoViewOfMovedPages) {
  QY_IN_CHILD(false, {
    bind_qy7104x();
    start_cmodel();
    const std::string dir = qytest::make_temp_dir();
    Context ctx(dir.c_str());
    ctx.setup();
    qycompiler_net net;
    Graph* g = net.get_net_graph()->get_basic_graph();
    const int n = 1 << 20;  // 4 MiB, past the size the C model moves by pages
    std::vector<float> ramp(n);
    for (int i = 0; i < n; ++i) ramp[i] = static_cast<float>(i % 1021) - 7.5f;
    struct Case {
      const char* coeff;
      TENSOR_TYPE_T view_type;
      bool view_keeps_values;
    };
    const Case cases[] = {{"a", QYNET_NEURON, false}, {"b", QYNET_NEURON_SHAPE, true}};
    std::vector<std::pair<GraphEdge*, GraphEdge*>> made;
    for (const Case& c : cases) {
      tensor_param p(QYNET_COEFF, DTYPE_FP32);
      p.dims = 1;
      p.shape[0] = n;
      GraphEdge* w = g->add_tensor(c.coeff, p);
      w->param.host_mem.assign_vector(ramp);
      p.tensor_type = c.view_type;
      GraphEdge* v = g->add_tensor(std::string(c.coeff) + "@c2n", p);
      v->param.host_mem.share(w->param.host_mem);
      made.emplace_back(w, v);
    }
    net.alloc_coeff_global_memory(&ctx);
    for (size_t k = 0; k < made.size(); ++k) {
      SCOPED_TRACE(cases[k].coeff);
      GraphEdge* w = made[k].first;
      GraphEdge* v = made[k].second;
      EXPECT_EQ(w->param.host_mem.mem_size(), 0u);
      qycompiler_mem_info* mem = net.get_net_graph()->get_tensor_global_mem(w->get_id());
      ASSERT_NE(mem, nullptr);
      std::vector<float> device(n);
      QYFunc::instance()->qy_memcpy_d2s(device.data(), *mem);
      EXPECT_TRUE(device == ramp);
      if (cases[k].view_keeps_values) {
        EXPECT_EQ(v->param.host_mem.to_vector<float>(), ramp);
      } else {
        EXPECT_EQ(v->param.host_mem.mem_size(), 0u);
      }
    }
  });
}
