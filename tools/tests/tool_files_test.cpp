// Files of the command-line programs: NumPy inputs, io_info.dat and the
// reference-data files.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "common/data.h"
#include "common/io_info.h"
#include "tool_test_util.h"

namespace {

class ToolFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/qytoolfiles.XXXXXX";
    ASSERT_NE(mkdtemp(&tmpl[0]), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    if (!dir_.empty()) {
      EXPECT_EQ(system(("rm -rf '" + dir_ + "'").c_str()), 0);
    }
  }
  void write(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ + "/" + name, std::ios::binary) << bytes;
  }
  std::string read(const std::string& name) {
    std::ifstream in(dir_ + "/" + name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // Runs python code with `d` bound to the test folder; false when numpy is missing.
  bool python(const std::string& code) {
    if (system(QY_TEST_PYTHON " -c 'import numpy' >/dev/null 2>&1") != 0) return false;
    const std::string path = dir_ + "/make.py";
    std::ofstream(path) << "import numpy as np\nd = '" << dir_ << "'\n" << code << "\n";
    EXPECT_EQ(system((QY_TEST_PYTHON " " + path).c_str()), 0) << code;
    return true;
  }
  std::string dir_;
};

TEST_F(ToolFiles, IoInfoReadersKeepEachKindInOrder) {
  write("io_info.dat",
        "output:\nprob\n[ 1 1000 ]\n0\n"
        "input:\ndata 0\n[ 1 3 224 224 ]\n0\n"
        "noise line\n"
        "input:\nmask\n[ ]\n3\n"
        "output:\nidx\n[ 7 ]\n1\n");
  std::vector<std::string> in_names, out_names;
  qy::getIONames(dir_, in_names, out_names);
  EXPECT_EQ(in_names, std::vector<std::string>({"data 0", "mask"}));
  EXPECT_EQ(out_names, std::vector<std::string>({"prob", "idx"}));

  std::vector<std::vector<int>> in_shapes = {{9}}, out_shapes;
  qy::getIOShapes(dir_, in_shapes, out_shapes);
  EXPECT_EQ(in_shapes, std::vector<std::vector<int>>({{1, 3, 224, 224}, {}}));
  EXPECT_EQ(out_shapes, std::vector<std::vector<int>>({{1, 1000}, {7}}));

  std::vector<qy::Dtype> in_types, out_types;
  qy::getIOTypes(dir_, in_types, out_types);
  EXPECT_EQ(in_types, std::vector<qy::Dtype>({qy::kFP32, qy::kUINT8}));
  ASSERT_EQ(out_types.size(), 2u);
  EXPECT_EQ(out_types[0], qy::kFP32);
  EXPECT_EQ(static_cast<int>(out_types[1]), 6) << "float16 (1) has no Dtype";
}

TEST_F(ToolFiles, CompilerTypeConversion) {
  const int cases[][2] = {{0, 0}, {6, 1}, {3, 2}, {1, 6}, {2, 6}, {4, 6}, {-3, 6}};
  for (const auto& c : cases) EXPECT_EQ(static_cast<int>(qy::compiler_dtype_convert(c[0])), c[1]);
}

TEST_F(ToolFiles, IoInfoFailuresNameTheFile) {
  std::vector<std::string> a, b;
  EXPECT_TOOL_FAILS(qy::getIONames(dir_ + "/", a, b), "Failed to open " + dir_ + "//io_info.dat");
  std::vector<std::vector<int>> s1, s2;
  std::vector<qy::Dtype> t1, t2;
  write("io_info.dat", "input:\nx\n1 3\n0\n");
  EXPECT_TOOL_FAILS(qy::getIOShapes(dir_, s1, s2), "No shape in line \"1 3\" of .*io_info.dat");
  write("io_info.dat", "input:\nx\n[ 1 ]\nfloat\n");
  EXPECT_TOOL_FAILS(qy::getIOTypes(dir_, t1, t2),
                    "Invalid data type line \"float\" of .*io_info.dat");
  write("io_info.dat", "input:\nx\n");
  EXPECT_TOOL_FAILS(qy::getIONames(dir_, a, b), "Truncated record \"input:\" in .*io_info.dat");
}

TEST_F(ToolFiles, HeaderParse) {
  const struct {
    const char* header;
    const char* descr;
    bool fortran;
    std::vector<int> shape;
  } cases[] = {
      {"{'descr': '<f4', 'fortran_order': False, 'shape': (1, 3, 224, 224), }    \n",
       "<f4",
       false,
       {1, 3, 224, 224}},
      {"{'descr': '|u1', 'fortran_order': True, 'shape': (3,), }", "|u1", true, {3}},
      {"{'descr': '<i8', 'fortran_order': False, 'shape': (), }", "<i8", false, {}},
  };
  for (const auto& c : cases) {
    const qy::NpyHeader h = qy::parseHeader(c.header);
    EXPECT_EQ(h.descr, c.descr);
    EXPECT_EQ(h.fortran_order, c.fortran);
    EXPECT_EQ(h.shape, c.shape);
  }
}

// Arrays written by np.save read back with their shape, type and bytes.
TEST_F(ToolFiles, ReadNpyOnNumpySaveFiles) {
  if (!python(
          "a = np.arange(24, dtype='<f4').reshape(2, 3, 4) / 7\n"
          "np.save(d + '/input0.npy', a)\n"
          "np.save(d + '/input1.npy', np.array([250, 1, 7], dtype=np.uint8))\n"
          "np.save(d + '/input2.npy', np.array([[-5, 2**40]], dtype='<i8'))\n"
          "np.save(d + '/input3.npy', np.array(3.5))\n"
          "np.save(d + '/input4.npy', np.array([-1, 2], dtype='<i4'))\n"
          "np.save(d + '/input5.npy', np.zeros((0, 3), dtype='<f4'))\n"
          "np.save(d + '/input6.npy', np.array([[True], [False]]))\n"
          "for i in range(7):\n"
          "    open(d + '/raw%d' % i, 'wb').write(np.load(d + '/input%d.npy' % i).tobytes())\n"))
    GTEST_SKIP() << "numpy not available for " QY_TEST_PYTHON;
  const struct {
    std::vector<int> shape;
    qy::Dtype dtype;
    uint64_t size;
  } cases[] = {{{2, 3, 4}, qy::kFP32, 96}, {{3}, qy::kUINT8, 3}, {{1, 2}, qy::kINT64, 16},
               {{}, qy::kFP64, 8},         {{2}, qy::kINT32, 8}, {{0, 3}, qy::kFP32, 0},
               {{2, 1}, qy::kBOOL, 2}};
  for (int i = 0; i < 7; ++i) {
    ASSERT_TRUE(qy::isInputExisting(dir_, i));
    qy::Data d = qy::getInput(dir_, i);
    EXPECT_EQ(d.shape, cases[i].shape) << i;
    EXPECT_EQ(d.dtype, cases[i].dtype) << i;
    ASSERT_EQ(d.size, cases[i].size) << i;
    EXPECT_EQ(std::string(d.data, d.size), read("raw" + std::to_string(i))) << i;
    delete[] d.data;
  }
  EXPECT_FALSE(qy::isInputExisting(dir_, 7));
  EXPECT_FALSE(qy::isInputExisting(dir_ + "/nowhere", 0));
}

// An input file that is there but cannot be opened (or is no file) is an
// error naming it, never a reason to run on generated data; only a missing
// file is absent.
TEST_F(ToolFiles, IsInputExistingRefusesAFileThatCannotBeOpened) {
  ASSERT_EQ(symlink((dir_ + "/gone").c_str(), (dir_ + "/input0.npy").c_str()), 0);
  ASSERT_EQ(symlink((dir_ + "/input2.npy").c_str(), (dir_ + "/input2.npy").c_str()), 0);
  write("input1.npy", "not numpy at all");
  EXPECT_TRUE(qy::isInputExisting(dir_, 1)) << "the content is not looked at";
  EXPECT_FALSE(qy::isInputExisting(dir_, 3));
  EXPECT_TOOL_FAILS(qy::isInputExisting(dir_, 0),
                    "Cannot read the input file .*/input0.npy: No such file or directory");
  EXPECT_TOOL_FAILS(qy::isInputExisting(dir_, 2),
                    "Cannot read the input file .*/input2.npy: Too many levels of symbolic links");
  // A FIFO would hold the run (its open waits for a writer) and a folder
  // is no file: each is refused at once, naming it (a wait ends the check
  // by its alarm).
  ASSERT_EQ(mkfifo((dir_ + "/input5.npy").c_str(), 0600), 0);
  ASSERT_EQ(mkdir((dir_ + "/input6.npy").c_str(), 0700), 0);
  EXPECT_TOOL_FAILS((alarm(10), qy::isInputExisting(dir_, 5)),
                    "Cannot read the input file .*/input5.npy: it is not a regular file");
  EXPECT_TOOL_FAILS((alarm(10), qy::isInputExisting(dir_, 6)),
                    "Cannot read the input file .*/input6.npy: it is a folder, not a file");
  EXPECT_TOOL_FAILS((alarm(10), qy::readNpy(dir_ + "/input5.npy")),
                    "Cannot read the input file .*/input5.npy: it is not a regular file");
  if (geteuid() != 0) {  // root reads whatever the rights say
    write("input4.npy", "x");
    ASSERT_EQ(chmod((dir_ + "/input4.npy").c_str(), 0), 0);
    EXPECT_TOOL_FAILS(qy::isInputExisting(dir_, 4),
                      "Cannot read the input file .*/input4.npy: Permission denied");
  }
}

// A folder's file that no input of the net reads (input1.npy beside the
// one input's input0.npy) is refused naming the files the net reads: a
// user who meant it for an input would else compile on other values.
TEST_F(ToolFiles, ReadInputFilesRefusesAFileNoInputReads) {
  if (!python("np.save(d + '/input0.npy', np.ones((2, 3), dtype='<f4'))\n"))
    GTEST_SKIP() << "numpy not available for " QY_TEST_PYTHON;
  const auto fail = [](const std::string& line) {
    std::cout << line << std::endl;
    std::exit(255);
  };
  const auto one_input = [this] {
    qy::NamedData inputs{{"x", qy::getInput(dir_, 0)}};
    return inputs;
  };
  {
    qy::NamedData inputs = one_input();
    qy::readInputFiles(dir_, inputs, fail);  // the net's own file alone
    delete[] inputs[0].second.data;
  }
  for (const std::string file : {"input1.npy", "input12.npy", "input00.npy"}) {
    write(file, read("input0.npy"));
    EXPECT_TOOL_FAILS(
        {
          qy::NamedData inputs = one_input();
          qy::readInputFiles(dir_, inputs, fail);
        },
        "--input_folder=.* holds " + file +
            ", which no input reads: the net has 1 input \\(x\\), read from input0.npy")
        << file;
    ASSERT_EQ(unlink((dir_ + "/" + file).c_str()), 0);
  }
  // Files of other names are not the net's inputs: left alone.
  write("notes.txt", "x");
  write("input1.bin", "x");
  qy::NamedData inputs = one_input();
  qy::readInputFiles(dir_, inputs, fail);
  delete[] inputs[0].second.data;
}

TEST_F(ToolFiles, ReadNpyRefusals) {
  if (!python("np.save(d + '/c8.npy', np.array([1j], dtype='<c8'))\n"
              "np.save(d + '/be.npy', np.array([1.0], dtype='>f4'))\n"
              "np.save(d + '/fo.npy', np.asfortranarray(np.ones((2, 3), dtype='<f4')))\n"
              "np.save(d + '/ob.npy', np.array([{}], dtype=object), allow_pickle=True)\n"
              "np.lib.format.write_array(open(d + '/v2.npy', 'wb'), np.ones(2), version=(2, 0))\n"
              "np.save(d + '/ok.npy', np.ones((4, 5), dtype='<f4'))\n"
              "ok = open(d + '/ok.npy', 'rb').read()\n"
              "open(d + '/short.npy', 'wb').write(ok[:-1])\n"
              "open(d + '/neg.npy', 'wb').write(ok.replace(b'(4, 5)', b'(4,-5)'))\n"
              "open(d + '/nan.npy', 'wb').write(ok.replace(b'(4, 5)', b'(4, x)'))\n"))
    GTEST_SKIP() << "numpy not available for " QY_TEST_PYTHON;
  write("bad.npy", "\x93NUMPX\x01\x00");
  write("tiny.npy", "\x93NU");
  const struct {
    const char* file;
    std::string message;
  } cases[] = {
      {"missing.npy", "Failed to open npy file .*/missing.npy"},
      {"bad.npy", "Illegal npy file .*/bad.npy"},
      {"tiny.npy", "Illegal npy file .*/tiny.npy"},
      // Each line names the file and the array to give instead.
      {"v2.npy", "Unsupported npy version 2\\.0 in npy file .*/v2.npy: save it with numpy.save"},
      {"c8.npy",
       "Unsupported data type <c8 in npy file .*/c8.npy: give an array of float32, float64, "
       "int32, int64, uint8 or bool"},
      {"be.npy",
       "Unsupported data type >f4 in npy file .*/be.npy: its bytes are big-endian; save it "
       "little-endian, numpy.save\\(path, a.astype\\(a.dtype.newbyteorder\\('<'\\)\\)\\)"},
      {"ob.npy", "Unsupported data type \\|O in npy file .*/ob.npy: it holds Python objects; give an array of numbers"},
      {"fo.npy",
       "Fortran-ordered array in npy file .*/fo.npy: save a C-ordered copy, "
       "numpy.save\\(path, numpy.ascontiguousarray\\(a\\)\\)"},
      {"short.npy", "Short payload in npy file .*/short.npy: 80 bytes expected"},
      {"neg.npy", "Negative dimension -5 in npy file .*/neg.npy"},
      {"nan.npy", "Invalid shape item x in npy file .*/nan.npy"},
  };
  for (const auto& c : cases)
    EXPECT_TOOL_FAILS(qy::readNpy(dir_ + "/" + c.file), c.message) << c.file;
}

TEST_F(ToolFiles, WriteRefPadsToTheShapesAndStopsAtTheShorterList) {
  float ten[10];
  for (int i = 0; i < 10; ++i) ten[i] = static_cast<float>(i) + 0.5f;
  int64_t longs[3] = {-1, 2, 3};
  char bytes[2] = {'\x7f', '\x01'};
  std::vector<qy::Data> records(4);
  records[0].data = reinterpret_cast<char*>(ten);
  records[0].size = sizeof(ten);  // 40 bytes against 4x4 fp32: 24 zero bytes follow
  records[1].data = reinterpret_cast<char*>(longs);
  records[1].size = sizeof(longs);  // int64 counts 4 bytes an element: written whole
  records[1].dtype = qy::kINT64;
  records[2].dtype = qy::kUINT8;  // no data: E zero bytes
  records[3].data = bytes;        // beyond the shapes: not written
  records[3].size = 2;
  records[3].dtype = qy::kUINT8;
  qy::writeInputs(dir_, records, {{4, 4}, {3}, {2, 3}});

  std::string want(reinterpret_cast<char*>(ten), 40);
  want += std::string(24, '\0');
  // int64 and fp64 records take 4 bytes an element, as io_info.dat's int32
  // and fp32 do: narrowed to them, not written whole.
  const int32_t narrowed[3] = {-1, 2, 3};
  want += std::string(reinterpret_cast<const char*>(narrowed), 12);
  want += std::string(6, '\0');
  EXPECT_EQ(read("input_ref_data.dat"), want);

  // An existing file is replaced.
  qy::writeOutputs(dir_, {records[2]}, {{3}});
  EXPECT_EQ(read("output_ref_data.dat"), std::string(3, '\0'));
}

// Each record takes exactly its shape's bytes, so that every later record
// sits where io_info.dat puts it.
TEST_F(ToolFiles, WriteRefKeepsEachRecordToItsShape) {
  const double doubles[2] = {0.5, -3.25};
  const int64_t big[1] = {int64_t{1} << 40};
  const float six[6] = {1, 2, 3, 4, 5, 6};
  std::vector<qy::Data> records(2);
  records[0].data = const_cast<char*>(reinterpret_cast<const char*>(doubles));
  records[0].size = sizeof(doubles);
  records[0].dtype = qy::kFP64;
  records[1].data = const_cast<char*>(reinterpret_cast<const char*>(six));
  records[1].size = 8;
  qy::writeOutputs(dir_, records, {{2}, {2}});
  const float floats[2] = {0.5f, -3.25f};
  EXPECT_EQ(read("output_ref_data.dat"),
            std::string(reinterpret_cast<const char*>(floats), 8) +
                std::string(reinterpret_cast<const char*>(six), 8));

  qy::Data longer;
  longer.data = const_cast<char*>(reinterpret_cast<const char*>(six));
  longer.size = sizeof(six);
  EXPECT_TOOL_FAILS(qy::writeOutputs(dir_, {longer}, {{2, 2}}),
                    "Record 0 for .*/output_ref_data.dat holds 24 bytes, more than the 16 "
                    "bytes of its shape \\[ 2 2 \\]");
  qy::Data wide;
  wide.data = const_cast<char*>(reinterpret_cast<const char*>(big));
  wide.size = sizeof(big);
  wide.dtype = qy::kINT64;
  EXPECT_TOOL_FAILS(qy::writeOutputs(dir_, {wide}, {{1}}),
                    "Record 0 for .*/output_ref_data.dat holds the int64 value 1099511627776, "
                    "which no int32 element holds");
}

// A bool record holds a byte an element, where the reference files count 4
// and the compiled net holds bools as fp32 0 and 1: each byte is widened.
TEST_F(ToolFiles, WriteRefWidensBoolBytesToFloats) {
  const char bools[4] = {1, 0, 1, 1};
  qy::Data r;
  r.data = const_cast<char*>(bools);
  r.size = sizeof(bools);
  r.dtype = qy::kBOOL;
  qy::writeOutputs(dir_, {r}, {{2, 2}});
  const float want[4] = {1.0f, 0.0f, 1.0f, 1.0f};
  EXPECT_EQ(read("output_ref_data.dat"), std::string(reinterpret_cast<const char*>(want), 16));
}

// The reference files hold each tensor in the type io_info.dat gives its
// compiled tensor: a framework's uint8 result compiled as fp32 is widened
// to floats (it was written as bytes, read as floats), and a value the
// compiled type does not hold exactly stops the program naming the tensor.
TEST_F(ToolFiles, WriteReferencesConvertsToTheCompiledTypes) {
  write("io_info.dat",
        "input:\nx\n[ 3 ]\n3\n"
        "output:\na\n[ 3 ]\n0\n"
        "output:\nb\n[ 2 ]\n6\n");
  const auto record = [](qy::Dtype t, const void* bytes, size_t n) {
    qy::Data d;
    d.dtype = t;
    d.size = n;
    d.data = new char[n];
    memcpy(d.data, bytes, n);
    return d;
  };
  const uint8_t x[3] = {1, 2, 3}, a[3] = {0, 7, 255};
  const int64_t b[2] = {5, -6};
  const qy::ReferenceIO io = qy::readReferenceIO(dir_, [](const std::string&) { std::abort(); });
  std::vector<qy::Data> ins = {record(qy::kUINT8, x, 3)};
  std::vector<qy::Data> outs = {record(qy::kUINT8, a, 3), record(qy::kINT64, b, 16)};
  qy::writeReferences(dir_, io, ins, outs);
  EXPECT_EQ(read("input_ref_data.dat"), std::string(reinterpret_cast<const char*>(x), 3));
  const float af[3] = {0.0f, 7.0f, 255.0f};
  const int32_t bi[2] = {5, -6};
  EXPECT_EQ(read("output_ref_data.dat"), std::string(reinterpret_cast<const char*>(af), 12) +
                                             std::string(reinterpret_cast<const char*>(bi), 8));

  const int32_t wide[3] = {1, 16777217, 2};
  const auto inexact = [&] {
    std::vector<qy::Data> i2 = {record(qy::kUINT8, x, 3)};
    std::vector<qy::Data> o2 = {record(qy::kINT32, wide, 12), record(qy::kINT64, b, 16)};
    qy::writeReferences(dir_, io, i2, o2);
  };
  EXPECT_TOOL_FAILS(
      inexact(),
      "The reference of tensor a holds the value 16777217, which no fp32 element of its "
      "compiled tensor holds");
}

// A link planted where a reference file goes is replaced, not written
// through; a refused write leaves neither the file nor its temporary.
TEST_F(ToolFiles, WriteRefNeverWritesThroughALink) {
  write("victim", "kept");
  ASSERT_EQ(symlink((dir_ + "/victim").c_str(), (dir_ + "/output_ref_data.dat").c_str()), 0);
  const float one[1] = {1.5f};
  qy::Data r;
  r.data = const_cast<char*>(reinterpret_cast<const char*>(one));
  r.size = 4;
  qy::writeOutputs(dir_, {r}, {{1}});
  EXPECT_EQ(read("victim"), "kept");
  struct stat st;
  ASSERT_EQ(lstat((dir_ + "/output_ref_data.dat").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(read("output_ref_data.dat"), std::string(reinterpret_cast<const char*>(one), 4));
  qy::Data lost;
  lost.size = 4;
  EXPECT_TOOL_FAILS(qy::writeInputs(dir_, {lost}, {{1}}), "has no data");
  EXPECT_EQ(system(("test -z \"$(ls '" + dir_ + "' | grep -v -x -e victim -e output_ref_data.dat)\"").c_str()), 0)
      << "a temporary file is left";
}

TEST_F(ToolFiles, WriteRefRefusals) {
  qy::Data odd;
  odd.dtype = static_cast<qy::Dtype>(6);
  EXPECT_TOOL_FAILS(qy::writeOutputs(dir_, {odd}, {{1}}), "Unsupported data type 6");
  EXPECT_TOOL_FAILS(qy::writeRef(dir_ + "/no/such/dir/x.dat", {odd}, {{1}}),
                    "Failed to write .*/no/such/dir/x.dat");
  qy::Data lost;
  lost.size = 4;
  EXPECT_TOOL_FAILS(qy::writeRef(dir_ + "/x.dat", {lost}, {{1}}), "Record 0 for .* has no data");
}

// A write the system refuses says why; the earlier file stays as it was and
// nothing is left beside it.
TEST_F(ToolFiles, WriteRefFailuresNameWhy) {
  const std::string path = dir_ + "/output_ref_data.dat";
  const std::string earlier = "earlier bytes";
  std::ofstream(path, std::ios::binary) << earlier;
  std::vector<char> bytes(4096, 7);
  qy::Data d;
  d.data = bytes.data();
  d.size = bytes.size();
  d.dtype = qy::kUINT8;
  // A file-size limit stands in for a full disk (the death test's own
  // record of the line is a file too: the limit leaves it room).
  const auto limited = [&] {
    signal(SIGXFSZ, SIG_IGN);
    const struct rlimit limit = {1024, 1024};
    setrlimit(RLIMIT_FSIZE, &limit);
    qy::writeOutputs(dir_, {d}, {{4096}});
  };
  EXPECT_TOOL_FAILS(limited(), "Failed to write .*/output_ref_data.dat: File too large");
  EXPECT_TOOL_FAILS(qy::writeRef(dir_ + "/no/such/dir/x.dat", {d}, {{4096}}),
                    "Failed to write .*/no/such/dir/x.dat: No such file or directory");
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
            earlier);
  EXPECT_EQ(system(("test -z \"$(ls -A '" + dir_ + "' | grep -v -x output_ref_data.dat)\"").c_str()), 0)
      << "a temporary file is left";
}

}  // namespace
