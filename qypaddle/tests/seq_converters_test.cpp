// The sequence, normalisation and fill converters: one program made by the
// venv's framework (seq_fixtures.py) is converted in a child process, its
// recorded layers are evaluated with the shared numpy interpreter on the
// framework's inputs and compared with the framework's values (one Python
// run, seq_check.py, which also checks the recurrent weight packing
// against a numpy transcription and torch.nn); a second program compiles
// for the QY7104X with the check on the C model; and the refusals.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/io_info.h"
#include "framework/paddle_model.h"
#include "framework/reference_runner.h"
#include "framework/register.h"
// The shared numpy interpreter sits with the PyTorch front end's tests.
#include "layer_dump_core.h"
#include "paddle_test_util.h"
#include "qycompiler_if.h"

namespace {

using qy::pd::AttributeMap;
using qy::pd::LoDTensor;
using qy::pd::VariableNameMap;

std::string seq_fixtures() {
  static const std::string dir = [] {
    if (access(QY_PADDLE_PYTHON, X_OK) != 0) return std::string();
    return qytest::cached_python_dir(
        pdtest::read_file(std::string(QY_TEST_SOURCE_DIR) + "/tests/seq_fixtures.py"),
        QY_PADDLE_PYTHON);
  }();
  return dir;
}

std::vector<std::pair<std::string, std::string>> read_pairs(const std::string& path) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const std::string& line : pdtest::read_lines(path)) {
    const size_t tab = line.find('\t');
    if (tab != std::string::npos) pairs.emplace_back(line.substr(0, tab), line.substr(tab + 1));
  }
  return pairs;
}

// The child's part of convert_and_dump: its status.
int convert_and_dump_here(const std::string& model_dir, const std::string& feeds_file,
                          const std::string& dump_dir) {
  auto model = qy::pd::PaddleModel::Load(qy::pd::FindModelFiles(model_dir));
  qy::pd::ReferenceRunner runner(model.get());
  qy::pd::Scope run(model->weights());
  std::vector<LoDTensor> feeds;
  feeds.reserve(16);
  std::vector<std::pair<std::string, const LoDTensor*>> feed_list;
  for (const auto& f : read_pairs(feeds_file)) {
    const pdtest::Array a = pdtest::read_npy(model_dir + "/" + f.second);
    feeds.emplace_back();
    feeds.back().Reset(model->FindVarInfo(f.first)->dtype,
                       qy::pd::DDim(a.shape.begin(), a.shape.end()),
                       std::vector<char>(a.bytes.begin(), a.bytes.end()));
    feed_list.emplace_back(f.first, &feeds.back());
  }
  runner.RunModel(feed_list, &run);
  const std::string work = qytest::make_temp_dir();
  void* handle = create_qycompiler_dir("QY7104X", work.c_str());
  std::unordered_set<std::string> names;
  for (const auto& op : model->all_ops()) {
    if (op->Type() == "feed" || op->Type() == "fetch") continue;
    std::unique_ptr<qy::QYOp> converter(qy::getOp(op));
    if (!converter) {
      printf("no converter for %s\n", op->Type().c_str());
      return 3;
    }
    converter->setScope(model->weights(), &run);
    converter->addLayer(handle, names);
  }
  // The parameter an arg operator read keeps its values, and the run scope
  // holds no copy of it.
  std::ofstream probes(dump_dir + "/probes.txt");
  const LoDTensor& kept = model->weights()->FindLocalVar("arg_param")->Get<LoDTensor>();
  const pdtest::Array original = pdtest::read_npy(model_dir + "/arg_param.npy");
  probes << "param_kept " << (std::string(kept.raw(), kept.byte_size()) == original.bytes) << "\n";
  for (const char* name : {"arg_param", "a"}) {
    const qy::pd::Variable* v = run.FindLocalVar(name);
    probes << name << "_run";
    if (v != nullptr) {
      const float* d = v->Get<LoDTensor>().data<float>();
      for (int k = 0; k < 6; ++k) probes << " " << d[k];
    }
    probes << "\n";
  }
  probes.close();
  const bool dumped = qytest::dump_layers(handle, dump_dir);
  delete_qycompiler(handle);
  std::error_code ignored;
  std::filesystem::remove_all(work, ignored);
  return dumped ? 0 : 4;
}

// Converts the program in `model_dir` on the feeds of `feeds_file` and
// writes the recorded layers to `dump_dir`, with probes of the run scope in
// `dump_dir`/probes.txt. Runs in a child: a converter's refusal ends the
// process. Returns the child's exit status.
int convert_and_dump(const std::string& model_dir, const std::string& feeds_file,
                     const std::string& dump_dir) {
  fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    const int status = convert_and_dump_here(model_dir, feeds_file, dump_dir);
    fflush(stdout);
    _exit(status);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One conversion and one check run for every table below (each CTest test
// is a process of its own).
TEST(PaddleSeqConverters, RecordedLayersEqualTheFramework) {
  if (seq_fixtures().empty())
    GTEST_SKIP() << "no PaddlePaddle venv at " QY_PADDLE_PYTHON " (install-deps.sh)";
  const std::string ops = seq_fixtures() + "/ops";
  const std::string dump = qytest::make_temp_dir();
  ASSERT_EQ(convert_and_dump(ops, ops + "/feeds.txt", dump), 0) << "conversion failed";
  const std::string cmd = std::string(QY_TEST_PYTHON) +
                          " '" QY_TEST_SOURCE_DIR "/tests/seq_check.py' '" QY_LAYER_INTERPRETER_DIR
                          "' '" +
                          dump + "' '" + ops + "' > '" + dump + "/check.log' 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << pdtest::read_file(dump + "/check.log");
  std::map<std::string, std::string> results, probes;
  for (const auto& r : read_pairs(dump + "/results.txt")) results[r.first] = r.second;
  for (const std::string& line : pdtest::read_lines(dump + "/probes.txt")) {
    const size_t blank = line.find(' ');
    probes[line.substr(0, blank)] = blank == std::string::npos ? "" : line.substr(blank + 1);
  }
  EXPECT_EQ(results.count("interpret"), 0u) << results["interpret"];

  const struct {
    const char* family;
    std::vector<std::string> labels;
  } tables[] = {
      // Groups 1, C and between; layer_norm over axes 1 and 2 with and
      // without the affine parameters; torch.nn.functional.layer_norm
      // agrees with the framework on the same data; X [2,3,4] from axis 1
      // makes nine layers, both means over axes (1,2), Scale and Bias
      // declared as (3,4).
      {"norms",
       {"group_norm_g1", "group_norm_g6", "group_norm_g3", "layer_norm_a1", "layer_norm_a1_plain",
        "layer_norm_a2", "layer_norm_a2_plain", "layer_norm_a2_scale", "torch_layer_norm_a1",
        "torch_layer_norm_a2", "structure_layer_norm_a1"}},
      // Indices exact; an arg over a parameter that an addition reads too.
      {"arg",
       {"arg_max_last_int64", "arg_max_keepdims_int32", "arg_min_first_int64", "arg_max_flatten",
        "arg_min_flatten_keepdims", "arg_max_param", "param_after_arg"}},
      // A parameter read by name enters as a constant (cumsum, tril,
      // fill_any_like).
      {"cumsum",
       {"cumsum_last", "cumsum_neg2", "cumsum_flatten", "cumsum_int64", "cumsum_int32",
        "cumsum_param", "tril_param", "fill_any_like_param"}},
      // fill_any_like and the batch-size-like fill read "b", evaluated with
      // a batch of 5 where the conversion saw 3.
      {"fills",
       {"fill_any_like_fp32", "fill_any_like_int32", "fill_any_like_bool", "fill_constant_fp32",
        "fill_constant_int32", "fill_constant_int64", "fill_constant_bool",
        "fill_batch_size_like"}},
      // range's int64 positions feed a lookup (padding row 3); the ids meet
      // the padding index 2 three times.
      {"range and lookup", {"range_positions", "range_lookup", "lookup_padding"}},
      {"shift, masks, sequences",
       {"temporal_shift_r25", "temporal_shift_r45", "tril_m1", "triu_0", "tril_2", "triu_1_of_1x1",
        "tril_m1_of_1x1", "triu_m5", "tril_9", "triu_4", "im2sequence_k2", "im2sequence_k3_pad"}},
      // The recurrent layers; their packed arrays against a numpy
      // transcription of the packing; torch.nn.GRU/LSTM with the model's
      // weights against the framework.
      {"rnn",
       {"gru_hand", "lstm_1", "lstm_2_bidirect", "gru_1", "gru_2_bidirect", "pack_gru_hand",
        "pack_lstm_1", "pack_lstm_2_bidirect", "pack_gru_1", "pack_gru_2_bidirect", "bias_gru_hand",
        "torch_gru_hand", "torch_lstm_1", "torch_lstm_2_bidirect", "torch_gru_1",
        "torch_gru_2_bidirect"}},
  };
  for (const auto& t : tables) {
    for (const std::string& label : t.labels) {
      const auto it = results.find(label);
      ASSERT_NE(it, results.end()) << t.family << ": " << label << " was not compared";
      EXPECT_THAT(it->second, testing::StartsWith("ok")) << t.family << ": " << label;
    }
  }

  // The model parameter is left as it was, and no ramp copy of it is made
  // (the chip reads its own values: the reference indices are of those);
  // the network tensor holds the ramp over all its elements (the last arg
  // over it flattens).
  EXPECT_EQ(probes["param_kept"], "1");
  EXPECT_EQ(probes["arg_param_run"], "");
  EXPECT_EQ(probes["a_run"], "0.0001 0.00011 0.00012 0.00013 0.00014 0.00015");

  // GRU, I = 1, H = 2: W_ih = 0..5 and W_hh = 0..11 (times 0.1) pack as
  // 0..5, then W_hh's gate blocks transposed; the bias is b_ih ++ b_hh.
  const pdtest::Array w = pdtest::read_npy(dump + "/TAVRIN_GRU_x_y_weight.npy");
  EXPECT_EQ(w.shape, (std::vector<int>{1, 9, 2}));
  const float want[] = {0, 1, 2, 3, 4, 5, 0, 2, 1, 3, 4, 6, 5, 7, 8, 10, 9, 11};
  ASSERT_EQ(w.bytes.size(), sizeof(want));
  for (size_t k = 0; k < 18; ++k) {
    float got;
    memcpy(&got, w.bytes.data() + 4 * k, 4);
    EXPECT_FLOAT_EQ(got, want[k] * 0.1f) << k;
  }
  EXPECT_EQ(pdtest::read_npy(dump + "/TAVRIN_GRU_x_y_bias.npy").shape,
            (std::vector<int>{1, 1, 6, 2}));
}

// layer_norm, arg_max (of a tensor and of a parameter that an addition
// reads as well), LSTM and GRU with one and two bidirectional layers, an
// embedding (host layer; the padding index 7 is three of the ten ids)
// followed by a mean, and group_norm, cumsum, tril/triu, the fills, arg
// with keepdims and flatten and range into a lookup, compiled for the
// QY7104X and checked on the C model against the framework.
TEST(PaddleSeqConvertersChip, CompileCheckedOnTheCModel) {
  if (seq_fixtures().empty())
    GTEST_SKIP() << "no PaddlePaddle venv at " QY_PADDLE_PYTHON " (install-deps.sh)";
  const std::string out = qytest::make_temp_dir() + "/chip";
  // The embedding runs in the host CPU-operator library.
  const qytest::CommandResult r = qytest::run_command(
      "CMODEL_GLOBAL_MEM_SIZE=0x20000000 " QYPADDLE_TOOL " --model=" +
      seq_fixtures() +
      "/chip --shapes='[2,3,4],[3,2,3],[2,5]' --descs='[2, int64, 0, "
      "10]' --target=QY7104X --cmp=true --outdir=" +
      out);
  const std::string tail = r.output.substr(r.output.size() > 3000 ? r.output.size() - 3000 : 0);
  ASSERT_EQ(r.status, 0) << tail;
  EXPECT_THAT(r.output, testing::HasSubstr("Compiling succeeded.\n[qypaddle] comparison passed"));
}

void put(qy::pd::Scope& scope, const std::string& name, qy::pd::DDim dims) {
  int64_t n = 1;
  for (int64_t d : dims) n *= d;
  scope.Var(name)->GetMutable<LoDTensor>()->Reset(qy::pd::FP32, dims,
                                                  std::vector<char>(n * sizeof(float)));
}

// Refusals: the operator named, the process ended with nothing of it
// built (these operators have no reference process: the refusals come
// before the run).
TEST(PaddleSeqConverterRefusals, ComeBeforeAnyLayer) {
  const AttributeMap cumsum = {{"axis", -1}, {"flatten", false}};
  const auto with = [](AttributeMap attrs, const std::string& key, qy::pd::Attribute value) {
    attrs[key] = value;
    return attrs;
  };
  // GRU, I = 1, H = 2, one layer: W_ih [6, 1], W_hh [6, 2], two biases [6].
  const AttributeMap gru = {{"mode", std::string("GRU")},
                            {"hidden_size", 2},
                            {"input_size", 1},
                            {"num_layers", 1},
                            {"is_bidirec", false}};
  const VariableNameMap rnn_in = {
      {"Input", {"x"}}, {"PreState", {"h0"}}, {"WeightList", {"w_ih", "w_hh", "b_ih", "b_hh"}}};
  const VariableNameMap rnn_out = {{"Out", {"y"}}, {"State", {"hy"}}};
  VariableNameMap with_length = rnn_in;
  with_length["SequenceLength"] = {"lengths"};
  const struct {
    const char* type;
    VariableNameMap inputs;
    AttributeMap attrs;
    int status;
    const char* says;
  } cases[] = {
      {"cumsum",
       {{"X", {"x"}}},
       with(with(cumsum, "exclusive", true), "reverse", false),
       134,
       "cumsum_op:43\\] Check failed: exclusive == false \\(cumsum y\\)"},
      {"cumsum",
       {{"X", {"x"}}},
       with(with(cumsum, "exclusive", false), "reverse", true),
       134,
       "cumsum_op:44\\] Check failed: reverse == false \\(cumsum y\\)"},
      {"rnn", rnn_in, with(gru, "mode", std::string("RNN_TANH")), 255,
       "^operator rnn \\(y\\): mode \"RNN_TANH\" is not supported\n$"},
      {"rnn", rnn_in, with(gru, "mode", std::string("RNN_RELU")), 255,
       "^operator rnn \\(y\\): mode \"RNN_RELU\" is not supported\n$"},
      {"rnn", with_length, gru, 255,
       "^operator rnn \\(y\\): \"SequenceLength\" is not supported\n$"},
      {"group_norm",
       {{"X", {"x"}}},
       {{"data_layout", std::string("NHWC")}},
       255,
       "^operator group_norm \\(y\\): data_layout \"NHWC\" is not supported\n$"},
      {"rnn", rnn_in, with(gru, "hidden_size", 3), 255,
       "^operator rnn \\(y\\): \"WeightList\" entry 0 \\(w_ih\\) is \\[6,1\\], expected "
       "\\[9,1\\]\n$"},
      {"rnn", rnn_in, with(gru, "input_size", 2), 255,
       "^operator rnn \\(y\\): \"WeightList\" entry 0 \\(w_ih\\) is \\[6,1\\], expected "
       "\\[6,2\\]\n$"},
      {"rnn", rnn_in, with(gru, "num_layers", 2), 134,
       "rnn_op:104\\] Check failed: static_cast<int>\\(weight_len\\) == "},
      {"rnn", rnn_in, with(gru, "is_bidirec", true), 134, "rnn_op:104\\] Check failed: "},
      {"fill_constant",
       {},
       {{"dtype", 1}, {"value", 1.0f}},
       134,
       "fill_constant:53\\] Check failed: const_data != nullptr \\(fill_constant y\\)"},
      {"fill_constant",
       {},
       {{"dtype", 21}, {"value", 1.0f}},
       134,
       "fill_constant:53\\] Check failed: const_data != nullptr "},
      {"fill_any_like",
       {{"X", {"x"}}},
       {{"dtype", 20}, {"value", 1.0f}},
       134,
       "fill_any_like_op:48\\] Check failed: const_data != nullptr "},
  };
  for (const auto& c : cases) {
    const std::string type = c.type;
    const VariableNameMap outputs = type == "rnn"          ? rnn_out
                                    : type == "group_norm" ? VariableNameMap{{"Y", {"y"}}}
                                                           : VariableNameMap{{"Out", {"y"}}};
    const std::unique_ptr<qy::pd::OperatorBase> op =
        std::make_unique<qy::pd::OperatorBase>(c.type, c.inputs, outputs, c.attrs, 1, nullptr);
    std::unique_ptr<qy::QYOp> converter(qy::getOp(op));
    ASSERT_NE(converter, nullptr) << c.type;
    qy::pd::Scope weights, run(&weights);
    put(weights, "w_ih", {6, 1});
    put(weights, "w_hh", {6, 2});
    put(weights, "b_ih", {6});
    put(weights, "b_hh", {6});
    put(run, "x", {3, 2, 1});
    converter->setScope(&weights, &run);
    std::unordered_set<std::string> names;
    // A glog check aborts (134 is the shell's SIGABRT); a refusal exits 255.
    const auto ends = [&](int code) {
      return c.status == 255 ? testing::ExitedWithCode(255)(code)
                             : WIFSIGNALED(code) && WTERMSIG(code) == SIGABRT;
    };
    EXPECT_EXIT(
        {
          fflush(stdout);
          dup2(2, 1);
          converter->addLayer(nullptr, names);
        },
        ends, c.says)
        << c.type << " " << c.says;
  }
}

}  // namespace
