// Model discovery and the model files: both parameter layouts give the
// framework's weights, and every fault of a file ends the compile with one
// line naming it before anything is allocated for its contents.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/paddle_model.h"
#include "paddle_test_util.h"

namespace {

namespace fs = std::filesystem;

std::string weight_bytes(qy::pd::PaddleModel& model, const std::string& name) {
  qy::pd::Variable* v = model.weights()->FindVar(name);
  if (v == nullptr) return "<missing>";
  const qy::pd::LoDTensor& t = v->Get<qy::pd::LoDTensor>();
  return std::string(t.raw(), t.byte_size());
}

// The framework's weights, whichever layout holds them; the legacy layout
// says which it assumes.
TEST(PaddleModelDiscovery, BothLayoutsGiveTheFrameworksWeights) {
  QY_REQUIRE_PADDLE_FIXTURES();
  const std::string fx = pdtest::fixtures();
  const std::string w = pdtest::read_npy(fx + "/net_w.npy").bytes;
  const std::string b = pdtest::read_npy(fx + "/net_b.npy").bytes;
  struct Case {
    std::string dir, program, params, warning;
  } cases[] = {
      {"/net", "/net/model.pdmodel", "/net/model.pdiparams", ""},
      {"/legacy", "/legacy/__model__", "/legacy",
       "warning: please ensure there is combined or uncombined models in this directory! if "
       "uncombined, plz named as (.pdmodel and .pdiparams), otherwise there are only __model__ "
       "and weights\n"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    const qy::pd::ModelFiles files = qy::pd::FindModelFiles(fx + c.dir);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.warning) << c.dir;
    EXPECT_EQ(files.program, fx + c.program);
    EXPECT_EQ(files.params, fx + c.params);
    auto model = qy::pd::PaddleModel::Load(files);
    EXPECT_EQ(weight_bytes(*model, "w"), w) << c.dir;
    EXPECT_EQ(weight_bytes(*model, "b"), b) << c.dir;
    EXPECT_EQ(model->feed_names(), std::vector<std::string>{"x"});
    ASSERT_EQ(model->fetch_names().size(), 1u);
    EXPECT_EQ(model->fetch_names()[0], pdtest::read_lines(fx + "/net_fetch.txt")[0]);
  }
}

// A program file counts only when ".pdmodel" first occurs at the end of its
// path; with neither form the compile stops with the layout help.
TEST(PaddleModelDiscovery, NoProgramFileEndsTheCompile) {
  QY_REQUIRE_PADDLE_FIXTURES();
  const std::string fx = pdtest::fixtures();
  const std::string tmp = qytest::make_temp_dir();
  fs::create_directories(tmp + "/in.pdmodel.d");
  fs::copy_file(fx + "/net/model.pdmodel", tmp + "/in.pdmodel.d/model.pdmodel");
  fs::create_directories(tmp + "/bak");
  fs::copy_file(fx + "/net/model.pdmodel", tmp + "/bak/a.pdmodel.bak");
  fs::copy_file(fx + "/net/model.pdiparams", tmp + "/bak/model.pdiparams");
  for (const std::string& dir : {tmp + "/in.pdmodel.d", tmp + "/bak"}) {
    EXPECT_EXIT(pdtest::with_stdout_to(dir + ".txt", [&] { qy::pd::FindModelFiles(dir); }),
                testing::ExitedWithCode(255), "");
    EXPECT_EQ(pdtest::read_file(dir + ".txt"),
              "error occurred, please ensure there is combined or uncombined models in this "
              "directory! if uncombined, plz named as (.pdmodel and .pdiparams), otherwise there "
              "are only __model__ and weights\n")
        << dir;
  }
  EXPECT_EXIT(qy::pd::FindModelFiles(tmp + "/nowhere"), testing::ExitedWithCode(255), "");
}

// A serialised tensor: LoD levels, then version, description and data.
std::string varint(uint64_t v) {
  std::string s;
  do {
    s += static_cast<char>((v & 0x7f) | (v > 0x7f ? 0x80 : 0));
    v >>= 7;
  } while (v != 0);
  return s;
}
template <typename T>
std::string raw(T v) {
  return std::string(reinterpret_cast<const char*>(&v), sizeof(v));
}
std::string tensor(const std::vector<int64_t>& dims, const std::string& data,
                   uint64_t lod_levels = 0) {
  std::string desc = "\x08\x05";  // float32
  for (int64_t d : dims) desc += "\x10" + varint(static_cast<uint64_t>(d));
  return raw<uint32_t>(0) + raw<uint64_t>(lod_levels) + raw<uint32_t>(0) +
         raw<int32_t>(static_cast<int32_t>(desc.size())) + desc + data;
}

// Each fault of the files: one line naming the file, status 255.
TEST(PaddleModelFiles, FaultyFilesAreRefusedNamingTheFile) {
  QY_REQUIRE_PADDLE_FIXTURES();
  const std::string fx = pdtest::fixtures();
  const std::string program = pdtest::read_file(fx + "/net/model.pdmodel");
  const std::string params = pdtest::read_file(fx + "/net/model.pdiparams");
  const std::string b = pdtest::read_npy(fx + "/net_b.npy").bytes;
  const std::string w = pdtest::read_npy(fx + "/net_w.npy").bytes;
  // Ascending names: b [3], then w [4, 3].
  ASSERT_EQ(params, tensor({3}, b) + tensor({4, 3}, w));
  // One byte flipped in an operator's argument "w" (field 2 of its Var, one
  // byte long): the program still parses, and Paddle's executor stopped with
  // a bare "RuntimeError".
  std::string damaged = program;
  const size_t arg = damaged.find(std::string("\x12\x01w", 3));
  ASSERT_NE(arg, std::string::npos);
  damaged[arg + 2] = static_cast<char>('w' ^ 0xfa);
  struct Case {
    const char* name;
    std::string program, params;  // "-": no parameter file
    const char* file;             // the file the line names
    const char* says;
  } cases[] = {
      {"garbage program", "\x0a\xff\xff\xff\x0fgarbage", params, "model.pdmodel",
       "not a PaddlePaddle program"},
      {"truncated program", program.substr(0, program.size() / 2), params, "model.pdmodel",
       "not a PaddlePaddle program"},
      {"short data", program, params.substr(0, params.size() - 4), "model.pdiparams",
       "\\(parameter w\\): the file is shorter than its header says \\(48 data bytes, 44 left\\)"},
      {"negative extent", program, tensor({-3}, b) + tensor({4, 3}, w), "model.pdiparams",
       "\\(parameter b\\): negative dimension -3"},
      {"count overflow", program, tensor({int64_t{1} << 40, int64_t{1} << 40}, b),
       "model.pdiparams", "\\(parameter b\\): the element count overflows"},
      {"size beyond the file", program, tensor({int64_t{1} << 31, int64_t{1} << 30}, b),
       "model.pdiparams", "\\(parameter b\\): the file is shorter than its header says"},
      {"LoD levels beyond the file", program, tensor({3}, b, uint64_t{1} << 60), "model.pdiparams",
       "\\(parameter b\\): 1152921504606846976 LoD levels"},
      {"missing tensor", program, tensor({3}, b), "model.pdiparams",
       "holds no value of parameter w"},
      {"trailing bytes", program, params + "x", "model.pdiparams",
       "1 bytes after the last parameter"},
      {"no parameter file", program, "-", "model.pdiparams", "the parameter file is missing"},
      {"an operator's argument damaged", damaged, params, "model.pdmodel",
       ": operator [0-9]+ \\([a-z_0-9]+\\) reads \"\\\\x8d\" \\(its input [A-Za-z]+\\), which no "
       "variable of the program declares: the file is damaged"},
  };
  for (const Case& c : cases) {
    const std::string dir = qytest::make_temp_dir();
    pdtest::write_file(dir + "/model.pdmodel", c.program);
    if (c.params != "-") pdtest::write_file(dir + "/model.pdiparams", c.params);
    EXPECT_EXIT(qy::pd::PaddleModel::Load(qy::pd::FindModelFiles(dir)),
                testing::ExitedWithCode(255), "")
        << c.name;
    EXPECT_EXIT(
        pdtest::with_stdout_to(dir + "/out.txt",
                               [&] { qy::pd::PaddleModel::Load(qy::pd::FindModelFiles(dir)); }),
        testing::ExitedWithCode(255), "");
    const std::vector<std::string> lines = pdtest::read_lines(dir + "/out.txt");
    ASSERT_EQ(lines.size(), 1u) << c.name << ": " << pdtest::read_file(dir + "/out.txt");
    EXPECT_THAT(lines[0],
                testing::ContainsRegex(std::string("^") + dir + "/" + c.file + ".*" + c.says))
        << c.name;
  }

  // A parameter the program declares but no file holds (one file each), and
  // a directory whose only program is in the JSON form.
  const std::string legacy = qytest::make_temp_dir();
  fs::copy_file(fx + "/legacy/__model__", legacy + "/__model__");
  fs::copy_file(fx + "/legacy/b", legacy + "/b");
  const std::string json = qytest::make_temp_dir();
  pdtest::write_file(json + "/model.json", "{}");
  pdtest::write_file(json + "/model.pdiparams", params);
  const std::pair<std::string, std::string> more[] = {
      {legacy, legacy + "/w: parameter file of w not found"},
      {json, json + "/model.json: a program in the JSON form"},
  };
  for (const auto& m : more) {
    EXPECT_EXIT(
        pdtest::with_stdout_to(m.first + "/out.txt",
                               [&] { qy::pd::PaddleModel::Load(qy::pd::FindModelFiles(m.first)); }),
        testing::ExitedWithCode(255), "");
    std::vector<std::string> lines = pdtest::read_lines(m.first + "/out.txt");
    // The legacy layout's warning comes first.
    if (!lines.empty() && lines[0].rfind("warning: ", 0) == 0) lines.erase(lines.begin());
    ASSERT_EQ(lines.size(), 1u) << pdtest::read_file(m.first + "/out.txt");
    EXPECT_THAT(lines[0], testing::StartsWith(m.second));
  }
}

}  // namespace
