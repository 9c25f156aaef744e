// The check of a model, weight or input file before a program reads it:
// regular files within the bound pass; devices, FIFOs, folders, empty,
// missing and oversized (sparse) files are refused with one line naming
// the file.
#include "common/input_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "common/env_number.h"
#include "common/file_kind.h"
#include "test_util.h"

namespace {

TEST(InputFile, OnlyRegularFilesWithinTheBoundAreRead) {
  const std::string dir = qytest::make_temp_dir();
  const std::string plain = dir + "/model.bin", empty = dir + "/empty.bin",
                    fifo = dir + "/fifo", sparse = dir + "/sparse.bin";
  std::ofstream(plain) << "abc";
  std::ofstream(empty).flush();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // 4 GB without a block written: larger than any protocol-buffer message.
  std::ofstream(sparse).flush();
  ASSERT_EQ(truncate(sparse.c_str(), off_t{4} << 30), 0);
  const struct {
    std::string path;
    uint64_t limit;
    const char* refusal;  // null: accepted
  } cases[] = {
      {plain, qy::kProtobufFileLimit, nullptr},
      {plain, 3, nullptr},
      {plain, 2, " has 3 bytes, more than the 2 bytes this program reads of one file"},
      {empty, qy::kProtobufFileLimit, " is empty"},
      {dir, qy::kProtobufFileLimit, " is a folder, not a file"},
      {fifo, qy::kProtobufFileLimit, " is not a regular file (a device, FIFO or socket)"},
      {"/dev/zero", qy::kProtobufFileLimit, " is not a regular file (a device, FIFO or socket)"},
      {sparse, qy::kProtobufFileLimit,
       " has 4294967296 bytes, more than the 2147483647 bytes this program reads of one file"},
      {dir + "/missing", qy::kProtobufFileLimit, " cannot be read: No such file or directory"},
      {"", qy::kProtobufFileLimit, " cannot be read: No such file or directory"},
  };
  for (const auto& c : cases) {
    const std::string line = qy::input_file_problem("the model file", c.path, c.limit);
    if (c.refusal == nullptr) {
      EXPECT_EQ(line, "") << c.path;
      continue;
    }
    const std::string named = "the model file " + (c.path.empty() ? "(no name)" : c.path);
    EXPECT_EQ(line, named + c.refusal) << c.path;
    EXPECT_EQ(line.find('\n'), std::string::npos) << c.path;
  }
  // The machine's memory bounds what is read without a bound of its own.
  EXPECT_GT(qy::input_file_limit(), uint64_t{1} << 24);
  EXPECT_EQ(qy::input_file_problem("the model file", plain), "");
}

TEST(InputFile, ARefusedFileEndsTheProgramWithItsLine) {
  EXPECT_EXIT(qy::require_input_file("the weight file", "/dev/zero"),
              ::testing::ExitedWithCode(255),
              "^the weight file /dev/zero is not a regular file \\(a device, FIFO or socket\\)\n$");
}

// The first bytes of each front end's files, written by hand from their
// formats (the protocol-buffer schemas' field numbers, Darknet's and
// Paddle's version words), and heads that match none.
// A zip archive's head: its first local file header, naming `entry`.
std::string zip_entry(const std::string& entry) {
  std::string head("PK\x03\x04", 4);
  head += std::string(22, '\0');
  head += static_cast<char>(entry.size());
  head += std::string(3, '\0');
  return head + entry;
}

TEST(EnvNumber, ATextWithoutANumberIsRefusedNamingTheVariable) {
  const struct {
    const char* value;
    int status;  // the child's: the value read, or 255 for a refusal
  } cases[] = {{nullptr, 7}, {"", 7},        {"2", 2},         {" +3", 3},
               {"2x", 2},    {"verbose", 255}, {"-", 255},     {"x2", 255}};
  for (const auto& c : cases) {
    EXPECT_EXIT(
        {
          if (c.value == nullptr)
            unsetenv("QY_TEST_LEVEL");
          else
            setenv("QY_TEST_LEVEL", c.value, 1);
          exit(qy::env_leading_number("QY_TEST_LEVEL", 7, "0 to 3"));
        },
        ::testing::ExitedWithCode(c.status),
        c.status == 255
            ? "^QY_TEST_LEVEL=" + std::string(c.value) + ": give a whole number, 0 to 3\n$"
            : std::string(""))
        << (c.value ? c.value : "(unset)");
  }
}

TEST(FileKind, EachFrontEndsFileIsToldByItsFirstBytes) {
  using qy::FileKind;
  const std::string dir = qytest::make_temp_dir();
  const std::string zeros(16, '\0');
  const struct {
    std::string name;
    std::string head;
    FileKind kind;
  } cases[] = {
      {"net.pt", std::string("PK\x03\x04", 4) + "archive/data.pkl", FileKind::kTorchScript},
      {"old.pt", "\x80\x02\x8a\x0alz", FileKind::kTorchPickle},
      // GraphDef.node (1) holding NodeDef.name (1) "x", then its op.
      {"g.pb", "\x0a\x10\x0a\x01x\x12\x0bPlaceholder", FileKind::kGraphDef},
      // ModelProto.ir_version (1) = 7, producer_name (2) "pytorch".
      {"m.onnx", "\x08\x07\x12\x07pytorch\x1a\x031.0", FileKind::kOnnx},
      // SavedModel: schema version (1) = 1, then a MetaGraphDef (2) message.
      {"saved_model.pb", "\x08\x01\x12\x40\x0a\x10\x0a\x05serve", FileKind::kUnknown},
      {"n.cfg", "# a comment\n\n[net]\nbatch=1\n", FileKind::kDarknetCfg},
      {"n.weights", std::string("\0\0\0\0\2\0\0\0\0\0\0\0", 12) + zeros + "\x8e\x2b",
       FileKind::kDarknetWeights},
      {"n.prototxt", "# made by hand\nname: \"n\"\nlayer {\n  name: \"x\"\n}\n",
       FileKind::kJmodelText},
      {"l.prototxt", "layer {\n  name: \"x.1\"\n  type: \"Input\"\n}\n", FileKind::kJmodelText},
      // NetParameter.layer (3) first, or its name (1) and then a layer.
      {"a.jmodel", "\x1a\x20\x0a\x03x.1\x12\x05Input", FileKind::kJmodelBinary},
      {"b.jmodel", "\x0a\x03net\x1a\x20\x0a\x03x.1", FileKind::kJmodelBinary},
      // ProgramDesc.blocks (1) holding BlockDesc.idx (1) = 0.
      {"__model__", std::string("\x0a\xb0\x02\x08\x00\x10\x00\x1a", 8), FileKind::kPaddleProgram},
      // A tensor: version 0, LoD level 0, version 0, the TensorDesc's size,
      // then TensorDesc.data_type (1).
      {"__params__", zeros + std::string("\x0c\0\0\0\x08\x05\x10\x40", 8), FileKind::kPaddleParams},
      {"input0.npy", "\x93NUMPY\x01\x00v\x00{'descr': '<f4'", FileKind::kNumpy},
      {"notes.txt", "just some words of text\n", FileKind::kUnknown},
      {"short", "ab", FileKind::kUnknown},
      // Zip archives apart by their first entry: a TorchScript module's
      // entries stand in its archive folder, a .keras file's at the top.
      {"m.keras", zip_entry("metadata.json"), FileKind::kKeras},
      {"c.keras", zip_entry("config.json"), FileKind::kKeras},
      {"t.pt", zip_entry("resnet18/data.pkl"), FileKind::kTorchScript},
      {"m.h5", std::string("\x89HDF\r\n\x1a\n\0\0\0\0", 12), FileKind::kHdf5},
      // A pickle of another protocol than torch.save's (Paddle's .pdparams).
      {"m.pdparams", "\x80\x04\x95\x10\0\0\0\0\0\0\0}", FileKind::kPythonPickle},
      // A compiled model: its header's magic word, little-endian.
      {"compilation.qymodel", std::string("\xee\xaa\x55\xff\x01\0\0\0", 8), FileKind::kQymodel},
  };
  for (const auto& c : cases) {
    const std::string path = dir + "/" + c.name;
    std::ofstream(path, std::ios::binary) << c.head;
    EXPECT_EQ(static_cast<int>(qy::sniff_file_kind(path)), static_cast<int>(c.kind)) << c.name;
  }
  EXPECT_EQ(qy::sniff_file_kind(dir + "/missing"), FileKind::kUnknown);
  // A FIFO or a device is no kind, told at once: its read would wait for a
  // writer or never end (the alarm ends a wait).
  const std::string fifo = dir + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, std::string("/dev/zero"), dir}) {
    EXPECT_EXIT(
        {
          alarm(10);
          exit(static_cast<int>(qy::sniff_file_kind(path)) == static_cast<int>(FileKind::kUnknown)
                   ? 0
                   : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << path;
  }
}

TEST(FileKind, AFileOfAnotherKindIsRefusedNamingItsReader) {
  using qy::FileKind;
  const std::string dir = qytest::make_temp_dir();
  std::ofstream(dir + "/n.cfg") << "[net]\nbatch=1\n";
  std::ofstream(dir + "/m.onnx", std::ios::binary) << "\x08\x07\x12\x07pytorch";
  std::ofstream(dir + "/notes.txt") << "words\n";
  EXPECT_EQ(qy::file_kind_problem("qynetp", "--model", dir + "/n.cfg", {FileKind::kTorchScript}),
            "qynetp: --model reads a TorchScript module (a zip archive), but " + dir +
                "/n.cfg is a Darknet network description (.cfg): qynetd --model reads it");
  EXPECT_NE(qy::file_kind_problem("qynett", "--model", dir + "/m.onnx", {FileKind::kGraphDef})
                .find("is an ONNX model, which no program here reads"),
            std::string::npos);
  // Formats no program here reads, each with what to give instead.
  std::ofstream(dir + "/m.keras", std::ios::binary) << zip_entry("metadata.json");
  std::ofstream(dir + "/m.pdparams", std::ios::binary) << "\x80\x04\x95\x10\0\0\0\0";
  std::ofstream(dir + "/compilation.qymodel", std::ios::binary)
      << std::string("\xee\xaa\x55\xff\x01\0\0\0", 8);
  EXPECT_EQ(qy::file_kind_problem("qynett", "--model", dir + "/m.keras", {FileKind::kGraphDef}),
            "qynett: --model reads a TensorFlow GraphDef (a frozen .pb), but " + dir +
                "/m.keras is a Keras model (.keras, a zip archive), which no program here reads: "
                "freeze it to a GraphDef (.pb) and give that to qynett --model");
  EXPECT_NE(qy::file_kind_problem("qypaddle", "--model", dir + "/m.pdparams",
                                  {FileKind::kPaddleProgram})
                .find("export the inference model (paddle.jit.save,"),
            std::string::npos);
  EXPECT_NE(qy::file_kind_problem("qynetp", "--model", dir + "/compilation.qymodel",
                                  {FileKind::kTorchScript})
                .find("is a compiled model (compilation.qymodel): give the model it was compiled "
                      "from"),
            std::string::npos);
  // The wanted kind, or no known kind (the reader then says what it finds).
  EXPECT_EQ(qy::file_kind_problem("qynetd", "--model", dir + "/n.cfg", {FileKind::kDarknetCfg}),
            "");
  EXPECT_EQ(qy::file_kind_problem("qynetd", "--model", dir + "/notes.txt", {FileKind::kDarknetCfg}),
            "");
  EXPECT_EXIT(
      qy::require_file_kind("qynetd", "--weight", dir + "/n.cfg", {FileKind::kDarknetWeights}),
      ::testing::ExitedWithCode(255),
      "^qynetd: --weight reads a Darknet weights file, but .*/n.cfg is a Darknet network "
      "description \\(.cfg\\): qynetd --model reads it\n$");
}

}  // namespace
