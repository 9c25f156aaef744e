// The compiler object and the network compile driver, driven through the
// flat interface on the QY7104X backend: banner, backend set-up and sharing,
// net slots, reference-data files and the process-wide switches.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "backend_test_util.h"
#include "cmd_gen/tensor_gdma_ctrl.h"
#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "qycompiler.h"
#include "qycompiler_context.h"
#include "qycompiler_if.h"
#include "qycompiler_if_internal.h"
#include "qycompiler_net.h"
#include "qycompiler_net_config.h"
#include "qycompiler_net_interface.h"
#include "qyfunc/qyfunc.h"
#include "test_util.h"

using namespace qycompiler;

namespace {

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// in -> IDENTITY -> out, both of the given shape and type. The built-in
// rule that removes pass-through layers is switched off, or nothing would
// be left to compile.
void add_one_layer_net(void* handle, const char* in, const char* out, std::vector<int> shape,
                       DATA_TYPE_T dtype) {
  qycompiler_net* net = static_cast<Qycompiler*>(handle)->get_qycompiler_net();
  net->get_net_graph()->disable_filter(200, QYNET_IDENTITY, "qy_filter_simple");
  qytest::keep_code_generation_empty();
  layer_param layer(QYNET_IDENTITY);
  tensor_list_t ins, outs;
  insert_neuron_tensor(ins, shape, in, dtype, 0);
  insert_neuron_tensor(outs, shape, out, dtype, 0);
  net->net_graph_add_layer(layer, ins, outs);
}

Context* context_of(void* handle) {
  return static_cast<Qycompiler*>(handle)->get_qycompiler_context();
}

std::string banner(const char* chip, const char* net) {
  const std::string rule(97, '#');
  return "\n" + rule + "\n#\n# QYCompiler for Neuron Network is launched.\n# Target: " + chip +
         "\n#\n# Net name: " + net + "\n#\n#\n" + rule + "\n";
}

// The folder a live compiler object writes the output of `dir` into.
std::string live(const std::string& dir) {
  const char* stage = qycompiler_staged_folder(dir.c_str());
  return stage != nullptr ? stage : "<no stage of " + dir + ">";
}

void small_cmodel() { setenv("CMODEL_GLOBAL_MEM_SIZE", "0x20000000", 1); }

}  // namespace

TEST(CompileDriver, OneLayerNetPlainAndWithReferenceData) {
  QY_IN_CHILD(false, {
    small_cmodel();
    const std::string dir = qytest::make_temp_dir();
    void* h = create_qycompiler_dir("QY7104X", dir.c_str());
    Context* ctx = context_of(h);

    add_one_layer_net(h, "data", "prob", {1, 2, 3}, DTYPE_FP32);
    ::testing::internal::CaptureStdout();
    __qycompile(h, "plain");
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(banner("QY7104X", "plain")), std::string::npos) << out;
    EXPECT_TRUE(static_cast<Qycompiler*>(h)->backend_ready());
    EXPECT_FALSE(exists(dir + "/input_ref_data.dat"));
    EXPECT_FALSE(exists(dir + "/net_0.profile"));

    // The graph of the first net is gone: the second is built from scratch.
    EXPECT_EQ(
        static_cast<Qycompiler*>(h)->get_qycompiler_net()->get_net_graph()->get_tensor_by_name(
            "prob"),
        nullptr);
    add_one_layer_net(h, "data", "prob", {2, 3}, DTYPE_INT8);
    const int8_t input[6] = {-1, 2, -3, 4, -5, 6};
    const int8_t reference[6] = {1, -2, 3, -4, 5, -6};
    const char* in_names[1] = {"data"};
    const void* in_data[1] = {input};
    const char* out_names[1] = {"prob"};
    const void* out_data[1] = {reference};
    compile_with_result_check(h, in_names, in_data, 1, out_names, out_data, 1, "checked");

    // One slot per compile, each with its inputs, outputs and records.
    EXPECT_EQ(ctx->m_net_num, 2);
    EXPECT_EQ(ctx->m_net_names, (std::vector<std::string>{"plain", "checked"}));
    EXPECT_EQ(ctx->m_input_names_vec, (std::vector<std::vector<std::string>>{{"data"}, {"data"}}));
    EXPECT_EQ(ctx->m_output_names_vec, (std::vector<std::vector<std::string>>{{"prob"}, {"prob"}}));
    EXPECT_EQ(ctx->m_n_dynamic_vec, (std::vector<int>{0, 0}));
    EXPECT_EQ(ctx->m_input_dtype_vec[1], std::vector<DATA_TYPE_T>{DTYPE_INT8});
    ASSERT_EQ(ctx->m_input_shapes_vec.size(), 2u);
    ASSERT_EQ(ctx->m_input_shapes_vec[1].size(), 1u);
    EXPECT_EQ(ctx->m_input_shapes_vec[1][0][0].dims, 2);
    EXPECT_EQ(ctx->m_input_shapes_vec[1][0][0].shape[1], 3);
    ASSERT_EQ(ctx->m_stage_param_vec.size(), 2u);
    EXPECT_EQ(ctx->m_stage_param_vec[1].size(), 1u);
    EXPECT_EQ(ctx->m_stage_param_vec[1][0].ir_info_len, 0u);
    // Each net input got a device block; the second holds the input data.
    ASSERT_EQ(ctx->m_device_mem_index_vec, (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(ctx->m_device_mem_info_vec[1].dtype, DTYPE_INT8);
    const qycompiler_mem_info block = ctx->m_input_blob_vec[1].at("data");
    EXPECT_EQ(block.size, 6u);
    EXPECT_EQ(ctx->m_input_pad_vec[1].at("data"), 0u);
    std::vector<int8_t> device(6);
    QYFunc::instance()->qy_memcpy_d2s(device.data(), block);
    EXPECT_EQ(device, std::vector<int8_t>(input, input + 6));

    // What the compiles wrote, in the fresh folder of the unfinished run.
    fflush(nullptr);
    const std::string stage = live(dir);
    EXPECT_EQ(read_file(stage + "/io_info.dat"),
              "input:\ndata\n[ 1 2 3 ]\n0\noutput:\nprob\n[ 1 2 3 ]\n0\n"
              "input:\ndata\n[ 2 3 ]\n2\noutput:\nprob\n[ 2 3 ]\n2\n");
    EXPECT_EQ(read_file(stage + "/input_ref_data.dat"),
              std::string(reinterpret_cast<const char*>(input), 6));
    EXPECT_EQ(read_file(stage + "/output_ref_data.dat"),
              std::string(reinterpret_cast<const char*>(reference), 6));
    // Neither net has generated code (no layer groups): the model is refused
    // when finished (see below), so the object is deleted here, and with it
    // what the run wrote.
    delete_qycompiler(h);
    EXPECT_FALSE(exists(dir + "/compilation.qymodel"));
    EXPECT_FALSE(exists(dir + "/io_info.dat"));
    EXPECT_FALSE(exists(stage));
    EXPECT_EQ(QYFunc::instance(), nullptr);
    EXPECT_EQ(tensor_gdma_ctrl::instance(), nullptr);
  });
}

// A subnet without generated code (no layer groups) has no commands: the
// compile names the layer, and finishing refuses to write the model, with
// status 255. A dynamic compile of the same net has its IR and is stored.
TEST(CompileDriver, ANetWithoutGeneratedCodeIsNeverStored) {
  const std::string dir = qytest::make_temp_dir();
  struct Case {
    const char* what;
    bool dynamic;
    bool to_file;
    const char* reason;
  };
  const Case cases[] = {
      {"static, file", false, true, "no layer groups were formed"},
      {"static, memory", false, false, "no layer groups were formed"},
  };
  for (const Case& c : cases) {
    QY_CHILD_DIES(false, 255,
                  std::string("net empty subnet_id=0: ") + c.reason +
                      ", no code is generated for layer_id=0 type=QYNET_IDENTITY name=copy"
                      "(.|\n)*compilation.qymodel is not written: 1 subnet\\(s\\) have no "
                      "generated code",
                  {
                    small_cmodel();
                    void* h = create_qycompiler_dir("QY7104X", dir.c_str());
                    add_one_layer_net(h, "x", "y", {2}, DTYPE_INT8);
                    add_layer_name(h, 0, "copy");
                    if (c.dynamic) {
                      __qycompile_ir(h, "empty");
                    } else {
                      __qycompile(h, "empty");
                    }
                    if (c.to_file) {
                      finish_qycompiler(h);
                    } else {
                      void* data = nullptr;
                      int size = 0;
                      finish_qycompiler_data(h, &data, &size);
                      free(data);
                    }
                  });
    EXPECT_FALSE(exists(dir + "/compilation.qymodel")) << c.what;
  }
  QY_IN_CHILD(false, {
    small_cmodel();
    void* h = create_qycompiler_dir("QY7104X", dir.c_str());
    add_one_layer_net(h, "x", "y", {2}, DTYPE_INT8);
    add_layer_name(h, 0, "copy");
    __qycompile_ir(h, "empty");
    finish_qycompiler(h);
    EXPECT_TRUE(exists(dir + "/compilation.qymodel"));
  });
}

TEST(CompileDriver, ResultCheckWithoutInputsWritesDescriptionsOnly) {
  QY_IN_CHILD(false, {
    small_cmodel();
    const std::string dir = qytest::make_temp_dir();
    void* h = create_qycompiler_dir("QY7104X", dir.c_str());
    add_one_layer_net(h, "x", "y", {4}, DTYPE_UINT8);
    const uint8_t reference[4] = {1, 2, 3, 4};
    ref_data_map_t none;
    ref_data_map_t refs = {{"y", reference}};
    __compile_with_result_check(h, &none, &refs, "n");
    fflush(nullptr);
    const std::string stage = live(dir);
    EXPECT_EQ(read_file(stage + "/io_info.dat"), "input:\nx\n[ 4 ]\n3\noutput:\ny\n[ 4 ]\n3\n");
    EXPECT_TRUE(exists(stage + "/input_ref_data.dat"));
    EXPECT_EQ(read_file(stage + "/input_ref_data.dat"), "");
    EXPECT_EQ(read_file(stage + "/output_ref_data.dat"), "");
    delete_qycompiler(h);
  });
}

TEST(CompileDriver, DynamicCompileGivesInputsNoBlocks) {
  QY_IN_CHILD(false, {
    small_cmodel();
    const std::string dir = qytest::make_temp_dir();
    void* h = create_qycompiler_dir("QY7104X", dir.c_str());
    add_one_layer_net(h, "x", "y", {1, 8}, DTYPE_FP16);
    const uint16_t data[8] = {0};
    ref_data_map_t inputs = {{"x", data}};
    // Without references: the backend cannot run dynamic IR on its C model yet.
    ref_data_map_t refs;
    __compile_ir_with_result_check(h, &inputs, &refs, "dyn");
    Context* ctx = context_of(h);
    EXPECT_EQ(ctx->m_n_dynamic_vec, std::vector<int>{1});
    EXPECT_TRUE(ctx->m_input_blob_vec[0].empty());
    EXPECT_EQ(ctx->m_device_mem_index_vec, std::vector<uint32_t>{0});
    delete_qycompiler(h);
  });
}

TEST(CompileDriver, ANetWithoutInputIsFatal) {
  QY_CHILD_DIES(false, 255, "cannot find input tensor", {
    small_cmodel();
    const std::string dir = qytest::make_temp_dir();
    void* h = create_qycompiler_dir("QY7104X", dir.c_str());
    const int shape[1] = {4};
    const float data[4] = {0, 1, 2, 3};
    add_coeff_layer(h, "w", shape, data, 1);
    __qycompile(h, "no_input");
  });
}

TEST(CompileDriver, DeletingOneCompilerObjectKeepsTheBackendOfAnother) {
  QY_IN_CHILD(false, {
    small_cmodel();
    const std::string dir_a = qytest::make_temp_dir();
    const std::string dir_b = qytest::make_temp_dir();
    void* a = create_qycompiler_dir("QY7104X", dir_a.c_str());
    void* b = create_qycompiler_dir("QY7104X", dir_b.c_str());
    add_one_layer_net(a, "x", "y", {2}, DTYPE_INT8);
    __qycompile(a, "a0");
    add_one_layer_net(b, "x", "y", {2}, DTYPE_INT8);
    __qycompile(b, "b0");
    delete_qycompiler(b);
    ASSERT_NE(QYFunc::instance(), nullptr);
    EXPECT_NE(tensor_gdma_ctrl::instance(), nullptr);

    // The C model still runs: input data reaches a's device block.
    add_one_layer_net(a, "x", "y", {2}, DTYPE_INT8);
    const int8_t input[2] = {7, -7};
    const char* names[1] = {"x"};
    const void* data[1] = {input};
    const char* out_names[1] = {"y"};
    compile_with_result_check(a, names, data, 1, out_names, data, 1, "a1");
    std::vector<int8_t> device(2);
    QYFunc::instance()->qy_memcpy_d2s(device.data(), context_of(a)->m_input_blob_vec[1].at("x"));
    EXPECT_EQ(device, (std::vector<int8_t>{7, -7}));
    delete_qycompiler(a);
    EXPECT_EQ(QYFunc::instance(), nullptr);
    EXPECT_EQ(tensor_gdma_ctrl::instance(), nullptr);
  });
}

TEST(CompileDriver, ProfilingIsFixedAtTheFirstCompile) {
  QY_IN_CHILD(false, {
    small_cmodel();
    const std::string dir = qytest::make_temp_dir();
    void* h = create_qycompiler_dir("QY7104X", dir.c_str());
    set_qycompiler_profile(h, true);
    add_one_layer_net(h, "x", "y", {2}, DTYPE_INT8);
    __qycompile(h, "p0");
    set_qycompiler_profile(h, false);
    add_one_layer_net(h, "x", "y", {2}, DTYPE_INT8);
    __qycompile(h, "p1");
    EXPECT_TRUE(context_of(h)->get_enable_profile());
    EXPECT_TRUE(exists(live(dir) + "/net_0.profile"));
    EXPECT_TRUE(exists(live(dir) + "/net_1.profile"));
    delete_qycompiler(h);
  });
}

// The chip's engine profile is one of the run's files: written into its
// fresh folder with the others, it reaches the output folder only with a
// stored model; a run that stores nothing leaves the folder as it was.
TEST(CompileDriver, TheEngineProfileIsWrittenWithTheRunsOtherFiles) {
  QY_IN_CHILD(false, {
    small_cmodel();
    for (const bool stored : {false, true}) {
      const std::string dir = qytest::make_temp_dir();
      void* h = create_qycompiler_dir("QY7104X", dir.c_str());
      set_qycompiler_profile(h, true);
      add_one_layer_net(h, "x", "y", {2}, DTYPE_INT8);
      // The dynamic road stores a model of a net without chip code.
      __qycompile_ir(h, "p0");
      EXPECT_TRUE(exists(live(dir) + "/compiler_profile_0.txt")) << stored;
      if (stored) {
        finish_qycompiler(h);
        EXPECT_TRUE(exists(dir + "/compiler_profile_0.txt"));
        EXPECT_TRUE(exists(dir + "/compilation.qymodel"));
      } else {
        delete_qycompiler(h);
        EXPECT_TRUE(std::filesystem::is_empty(dir));
      }
    }
  });
}

// ---------------------------------------------------------------- switches

TEST(NetConfigSwitches, ChipsClearWhatTheyCannotUse) {
  struct Case {
    qytpu_arch arch;
    bool backslice, d_split, w_split, cbs;
  };
  const Case cases[] = {
      {QY7102, false, false, true, true},  {QY7104, true, false, true, true},
      {QY5180, true, false, false, false}, {QY7104X, true, true, true, true},
      {Corvid2, true, true, true, true},
  };
  QY_IN_CHILD(false, {
    for (const Case& c : cases) {
      set_net_config(2);
      use_d_split_optimize = true;
      use_w_split_optimize = true;
      turn_off_opt_for_qytpu(c.arch);
      EXPECT_EQ(use_backslice_optimize, c.backslice) << c.arch;
      EXPECT_EQ(use_d_split_optimize, c.d_split) << c.arch;
      EXPECT_EQ(use_w_split_optimize, c.w_split) << c.arch;
      EXPECT_EQ(conv_batchnorm_scale_layer_optimize, c.cbs) << c.arch;
      EXPECT_EQ(group_method, 4) << c.arch;
      // A level never turns the two split switches back on.
      set_net_config(2);
      EXPECT_EQ(use_d_split_optimize, c.d_split) << c.arch;
      EXPECT_EQ(use_w_split_optimize, c.w_split) << c.arch;
    }
  });
}

TEST(NetConfigSwitches, DynamicSubnetsSaveAndRestoreTheirThree) {
  QY_IN_CHILD(false, {
    set_net_config(0);  // back-slicing and overlap off, width slicing on
    turn_off_opt_for_dynamic();
    EXPECT_FALSE(use_backslice_optimize);
    EXPECT_FALSE(use_layer_group_overlap);
    EXPECT_FALSE(use_w_split_optimize);
    EXPECT_FALSE(bak_use_backslice_optimize);
    EXPECT_TRUE(bak_use_w_split_optimize);
    set_net_config(1);  // changes made meanwhile are overwritten by the restore
    restore_opt_turn_off_for_dynamic();
    EXPECT_FALSE(use_backslice_optimize);
    EXPECT_FALSE(use_layer_group_overlap);
    EXPECT_TRUE(use_w_split_optimize);
    EXPECT_TRUE(use_partial_coeff_reload);  // not one of the three
  });
}

TEST(NetConfigSwitches, ACompileAppliesTheChipsSwitchOff) {
  QY_IN_CHILD(false, {
    small_cmodel();
    const std::string dir = qytest::make_temp_dir();
    void* h = create_qycompiler_dir("QY7104X", dir.c_str());
    add_one_layer_net(h, "x", "y", {2}, DTYPE_INT8);
    __qycompile_opt(h, "n", 2);
    EXPECT_EQ(group_method, 4);
    EXPECT_TRUE(use_d_split_optimize && use_w_split_optimize && use_backslice_optimize);
    delete_qycompiler(h);
    // The switches outlive the compiler object.
    EXPECT_EQ(group_method, 4);
  });
}

TEST(NetConfigSwitches, AQy5180CompileLeavesItsSplitsOff) {
  QY_IN_CHILD(true, {
    small_cmodel();
    const std::string dir = qytest::make_temp_dir();
    void* h = create_qycompiler_dir("QY5180", dir.c_str());
    add_one_layer_net(h, "x", "y", {2}, DTYPE_INT8);
    ::testing::internal::CaptureStdout();
    __qycompile(h, "n");
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(banner("QY5180", "n")), std::string::npos) << out;
    delete_qycompiler(h);
    EXPECT_FALSE(conv_batchnorm_scale_layer_optimize);
    // A level sets the batch-norm merge again, never the two splits.
    set_net_config(2);
    EXPECT_FALSE(use_w_split_optimize);
    EXPECT_FALSE(use_d_split_optimize);
    EXPECT_TRUE(conv_batchnorm_scale_layer_optimize);
  });
}

TEST(CompileDriver, Qy7104InputOfA3icConvolutionIsPadded) {
  QY_IN_CHILD(true, {
    small_cmodel();
    const std::string dir = qytest::make_temp_dir();
    void* h = create_qycompiler_dir("QY7104", dir.c_str());
    qycompiler_net* net = static_cast<Qycompiler*>(h)->get_qycompiler_net();
    // The QY7104 convolution class has no generator: the test stops before
    // code generation.
    qytest::keep_code_generation_empty();
    layer_param conv(QYNET_CONV);
    conv.layer_param_u.conv_param.pad_h = 1;
    conv.layer_param_u.conv_param.pad_h_after = 2;
    conv.layer_param_u.conv_param.use_3ic_optimize = 1;
    conv.layer_param_u.conv_param.groups = 1;
    // A 4x1 kernel over the five padded rows keeps the 2x3 plane.
    conv.layer_param_u.conv_param.kh = 4;
    conv.layer_param_u.conv_param.kw = 1;
    conv.layer_param_u.conv_param.dh = conv.layer_param_u.conv_param.dw = 1;
    conv.layer_param_u.conv_param.stride_h = conv.layer_param_u.conv_param.stride_w = 1;
    tensor_list_t ins, outs;
    insert_neuron_tensor(ins, {1, 2, 2, 3}, "data", DTYPE_INT8, 0);
    // The chip's coefficient arranger reads the weight of every convolution.
    const int8_t weight[4] = {1, 0, 0, 1};
    insert_coeff_tensor(ins, {2, 2, 1, 1}, "weight", DTYPE_INT8, weight);
    insert_neuron_tensor(outs, {1, 2, 2, 3}, "out", DTYPE_INT8, 0);
    net->net_graph_add_layer(conv, ins, outs);
    const int8_t input[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    ref_data_map_t inputs = {{"data", input}};
    ref_data_map_t refs = {{"out", input}};
    __compile_with_result_check(h, &inputs, &refs, "padded");
    Context* ctx = context_of(h);
    ASSERT_EQ(ctx->m_input_blob_vec.size(), 1u);
    // Two planes of (1 + 2 + 2) rows of 3; the 8-bit input of a convolution
    // lies 4N, in four batch slots.
    EXPECT_EQ(ctx->m_input_blob_vec[0].at("data").size, 4 * 30u);
    EXPECT_EQ(ctx->m_input_pad_vec[0].at("data"), (1u << 16) | 2u);
    // The weight's device memory comes first; the input is the neuron entry.
    int neurons = 0;
    for (const auto& info : ctx->m_device_mem_info_vec) {
      if (info.mem_type != 0) continue;
      ++neurons;
      EXPECT_EQ(info.h, 5);
    }
    EXPECT_EQ(neurons, 1);
    // One copy to the device carried the padded planes, the others the
    // arranged weight (4 input channels x 2 outputs).
    int padded = 0;
    for (int i = 0; i < qytest::StubLog::count(); ++i) {
      const stub_call* call = qytest::StubLog::at(i);
      if (std::string(call->symbol) != "host_dma_copy_s2d_cmodel") continue;
      if (call->args[2].bits == 4 * 30u) {
        ++padded;
      } else {
        EXPECT_EQ(call->args[2].bits, 8u);
      }
    }
    EXPECT_EQ(padded, 1);
    delete_qycompiler(h);
  });
}
