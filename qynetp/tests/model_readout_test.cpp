// Model dump, op check, input and output names, the op list and the
// reference run, in C++ and through the exported C function (driven from
// Python with ctypes), against python torch.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <torch/script.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "front_end_fixtures.h"
#include "qynn/framework/compiler.h"

namespace {

// Python's flattened input and output names of the nested fixture.
std::pair<std::vector<std::string>, std::vector<std::string>> python_names() {
  // The first line holds the input names and the second the output names; the Python script at the
  // end of this file reads the same file and splits each line at whitespace.
  std::ifstream f(qytest::front_end_dir() + "/nested_names.txt");
  std::string inputs, outputs;
  std::getline(f, inputs);
  std::getline(f, outputs);
  return {qy::getStrings(inputs), qy::getStrings(outputs)};
}

// The record borrows the tensor's memory, so the tensor must outlive it. Strides are not recorded,
// which is why callers pass contiguous float tensors. A 2x3 tensor gives shape {2, 3} and a size
// of 24 bytes.
qy::Data data_of(const at::Tensor& t) {
  qy::Data d;
  d.shape = std::vector<int>(t.sizes().begin(), t.sizes().end());
  d.data = static_cast<char*>(t.data_ptr());
  d.size = t.numel() * sizeof(float);
  d.dtype = qy::kFP32;
  return d;
}

// from_blob only wraps the record's buffer; the clone gives the result its own memory, so it stays
// valid after the buffer is deleted.
at::Tensor tensor_of(const qy::Data& d) {
  EXPECT_EQ(d.dtype, qy::kFP32);
  std::vector<int64_t> sizes(d.shape.begin(), d.shape.end());
  return torch::from_blob(d.data, sizes, at::kFloat).clone();
}

class ModelInspection : public ::testing::Test {
 protected:
  void SetUp() override {
    QY_REQUIRE_FRONT_END_FIXTURES();
    model_ = qytest::front_end_model("nested");
  }
  // Path of the nested model's file. gtest builds a new fixture object for each test, so SetUp
  // fills it in every time.
  std::string model_;
};

TEST_F(ModelInspection, NamesAgreeWithPython) {
  const auto names = python_names();
  EXPECT_EQ(qy::getInputNames(model_), names.first);
  EXPECT_EQ(qy::getOutputNames(model_), names.second);
  // Pins the count, so that two equally short lists cannot pass as agreement; later tests index
  // these names up to 2.
  EXPECT_EQ(names.second.size(), 3u);
  // The forms on a loaded module, which the tool uses to read the file once.
  const torch::jit::Module module = qy::loadPTFile(model_);
  EXPECT_EQ(qy::getInputNames(module), names.first);
  EXPECT_EQ(qy::getOutputNames(module), names.second);
}

// Called methods are printed under their call, eight spaces further in.
TEST_F(ModelInspection, DumpIndentsCalledMethods) {
  ::testing::internal::CaptureStdout();
  qy::dump(model_);
  const std::string out = ::testing::internal::GetCapturedStdout();
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  // Gives the column of the first non-blank character in the first dumped line that contains the
  // text.
  const auto indent_of = [&](const std::string& text) {
    for (const std::string& l : lines) {
      if (l.find(text) != std::string::npos) return static_cast<int>(l.find_first_not_of(' '));
    }
    // No real indentation is negative, so a missing line fails the comparison, whichever depth was
    // expected.
    return -1;
  };
  // The expected columns are eight times the call depth: 0 at the top, 8 inside one call, 16
  // inside two.
  EXPECT_EQ(indent_of("prim::CallMethod[name=\"forward\"](%mid"), 0) << out;
  EXPECT_EQ(indent_of("qyfe::relu(%y"), 8) << out;
  EXPECT_EQ(indent_of("qyfe::twice(%x"), 16) << out;
  EXPECT_EQ(indent_of("prim::CallMethod[name=\"forward\"](%inner"), 8) << out;
  const auto names = python_names();
  // Each name is followed by a space, the last one included, so both lists end in a space before
  // their newline.
  std::string tail = std::string(60, '=') + "\nInputs: ";
  for (const auto& n : names.first) tail += n + " ";
  tail += "\nOutputs: ";
  for (const auto& n : names.second) tail += n + " ";
  tail += "\n";
  // Must stop the test here: with a shorter dump the unsigned subtraction below would wrap, and
  // substr would throw.
  ASSERT_GE(out.size(), tail.size());
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
}

TEST_F(ModelInspection, OpCheckListsKindsWithoutConverter) {
  struct Case {
    const char* model;
    bool ok;
    const char* text;
  };
  const Case cases[] = {
      {"nested", true, "All ops supported.\n"},
      {"loop", true, "All ops supported.\n"},  // registered, though a compile refuses it
      {"unknown", false, "Unsupported op qyfe::nocvt\n"},
  };
  for (const Case& c : cases) {
    ::testing::internal::CaptureStdout();
    // check both prints and returns its verdict; capturing per case lets the whole printed text be
    // compared exactly, so an extra line fails too.
    const bool ok = qy::check(qytest::front_end_model(c.model));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.text) << c.model;
    EXPECT_EQ(ok, c.ok) << c.model;
  }
}

TEST_F(ModelInspection, OpListNamesEachRegisteredKindOnce) {
  ::testing::internal::CaptureStdout();
  qy::opList();
  // The added newline lets the first printed kind match the "\nkind\n" pattern, which accepts
  // whole lines only and not part of a longer name.
  const std::string out = "\n" + ::testing::internal::GetCapturedStdout();
  for (const char* kind : {"prim::If", "prim::ListConstruct", "qyfe::twice"}) {
    const std::string line = "\n" + std::string(kind) + "\n";
    const size_t at = out.find(line);
    EXPECT_NE(at, std::string::npos) << kind;
    // Searching from at + 1 lets the newline that ends one match begin the next, so adjacent
    // duplicates are found. If the kind was absent, npos + 1 wraps to 0 and this search fails to
    // find it as well, leaving just the failure above.
    EXPECT_EQ(out.find(line, at + 1), std::string::npos) << kind;
  }
}

// Inputs come back in the caller's order, outputs in the order asked for.
TEST_F(ModelInspection, VerifyRunsForwardInTheCallersOrder) {
  // The tensors are kept in locals because the records passed to verify point into their memory.
  const at::Tensor x = qytest::front_end_value("nested", "x").contiguous();
  const at::Tensor w = qytest::front_end_value("nested", "w").contiguous();
  const auto names = python_names();
  // The second input is given first, so a result in the model's own order would put x in
  // in_data[0] and fail below.
  const std::vector<std::pair<std::string, qy::Data>> inputs = {{names.first[1], data_of(w)},
                                                                {names.first[0], data_of(x)}};
  // A rotation of the model's order: positions 0, 1, 2 of the result must hold o2, o0, o1.
  const std::vector<std::string> outputs = {names.second[2], names.second[0], names.second[1]};
  std::vector<qy::Data> in_data, out_data;
  qy::verify(model_, inputs, outputs, in_data, out_data, "0 1 ");
  ASSERT_EQ(in_data.size(), 2u);
  ASSERT_EQ(out_data.size(), 3u);
  EXPECT_TRUE(at::equal(tensor_of(in_data[0]), w));
  EXPECT_TRUE(at::equal(tensor_of(in_data[1]), x));
  // The returned input is a copy in a buffer of its own, not the caller's pointer handed back.
  EXPECT_NE(in_data[0].data, static_cast<char*>(w.data_ptr()));
  const char* expected[] = {"o2", "o0", "o1"};
  for (size_t j = 0; j < 3; ++j) {
    EXPECT_TRUE(
        at::allclose(tensor_of(out_data[j]), qytest::front_end_value("nested", expected[j])))
        << expected[j];
    EXPECT_EQ(out_data[j].shape, (std::vector<int>{2, 3}));
  }
  // verify leaves the buffers of both lists to its caller, to be released with delete[].
  for (qy::Data& d : in_data) delete[] d.data;
  for (qy::Data& d : out_data) delete[] d.data;
}

TEST_F(ModelInspection, VerifyRefusesMismatchedNames) {
  const at::Tensor x = qytest::front_end_value("nested", "x").contiguous();
  const auto names = python_names();
  // Taking the lists by value lets each death test pass braced lists; the call's parentheses keep
  // the macro from splitting them at their commas.
  const auto run = [&](std::vector<std::pair<std::string, qy::Data>> inputs,
                       std::vector<std::string> outputs) {
    std::vector<qy::Data> in_data, out_data;
    qy::verify(model_, inputs, outputs, in_data, out_data, "0 1 ");
  };
  const std::string& i0 = names.first[0];
  const std::string& i1 = names.first[1];
  const std::vector<std::string>& outs = names.second;
  // The patterns include the number and expression of the check, so a call must die at its own
  // check and not just anywhere. Here one input is given where the model has two.
  EXPECT_DEATH(run({{i0, data_of(x)}}, outs), "compiler:418\\] Check failed: inames.size");
  EXPECT_DEATH(run({{i0, data_of(x)}, {i1, data_of(x)}}, {outs[0]}),
               "compiler:419\\] Check failed: onames.size");
  // Both counts are right, so the first two checks pass and the unknown name is what stops the
  // call.
  EXPECT_DEATH(run({{i0, data_of(x)}, {"bogus", data_of(x)}}, outs),
               "compiler:430\\] Check failed: unpackedInputs.size");
  // Both names are known, but the duplicate leaves fewer distinct names than inputs.
  EXPECT_DEATH(run({{i0, data_of(x)}, {i0, data_of(x)}}, outs),
               "compiler:431\\] Check failed: map.size");
  // The inputs are valid and three outputs are asked for, so only the unknown output name is left
  // to fail.
  EXPECT_DEATH(run({{i0, data_of(x)}, {i1, data_of(x)}}, {outs[0], outs[1], "bogus"}),
               "compiler:447\\] Check failed: odata.size");
  std::vector<c10::IValue> flat;
  // Numbers are returned as tensors of no axes; a string is no value.
  EXPECT_DEATH(qy::unpackValues(c10::IValue("three"), flat),
               "compiler:406\\] Check failed: package.isTensor\\(\\) ");
}

// The C record layout and the C entry, from Python through ctypes.
#if !defined(__SANITIZE_ADDRESS__)
TEST_F(ModelInspection, CEntryAgreesWithPythonThroughCtypes) {
  const std::string lib = std::string(QY_BINARY_DIR) + "/lib/libqynetp.so";
  // The script checks itself with asserts, so its exit status is the result. The asserted offsets
  // follow from alignment: eight 4-byte sizes end at 32, dims takes 4 and 4 are padding, so data
  // starts at 40; the record is padded to 64, and a name pointer before it makes 72. The keep list
  // holds the tensors alive, since a record carries only an address. Outputs are requested in
  // reverse, hence the reversed expected list.
  const std::string script = std::string(R"PY(
import ctypes, sys
import torch
lib = torch.library.Library("qyfe", "DEF")
for schema, fn in [("twice(Tensor x) -> Tensor", lambda x: x * 2),
                   ("plus(Tensor a, Tensor b) -> Tensor", lambda a, b: a + b),
                   ("relu(Tensor x) -> Tensor", torch.relu)]:
    lib.define(schema)
    lib.impl(schema.split("(")[0], fn, "CPU")


class Data(ctypes.Structure):
    _fields_ = [("shape", ctypes.c_int32 * 8), ("dims", ctypes.c_int32),
                ("data", ctypes.c_void_p), ("size", ctypes.c_uint64), ("dtype", ctypes.c_int32)]


class Input(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char_p), ("data", Data)]


assert ctypes.sizeof(Data) == 64 and Data.dims.offset == 32 and Data.data.offset == 40
assert Data.size.offset == 48 and Data.dtype.offset == 56
assert ctypes.sizeof(Input) == 72 and Input.data.offset == 8

q = ctypes.CDLL(LIB)
q.QYPT_verify.restype = None
names = open(DIR + "/nested_names.txt").read().split("\n")
inames, onames = names[0].split(), names[1].split()
x = torch.randn(2, 3)
w = torch.randn(2, 3)
keep = []


def record(t, dtype):
    a = t.contiguous()
    keep.append(a)
    d = Data()
    d.dims = a.dim()
    for i, s in enumerate(a.shape):
        d.shape[i] = s
    d.data = a.data_ptr()
    d.size = a.numel() * a.element_size()
    d.dtype = dtype
    return d


dtype = int(sys.argv[1]) if len(sys.argv) > 1 else 0
ins = (Input * 2)(Input(inames[0].encode(), record(x, dtype)), Input(inames[1].encode(), record(w, 0)))
outs = (ctypes.c_char_p * 3)(*[n.encode() for n in reversed(onames)])
in_data = (Data * 2)()
out_data = (Data * 3)()
q.QYPT_verify((DIR + "/nested.pt").encode(), ins, 2, outs, 3, in_data, out_data)


def tensor(d):
    assert d.dtype == 0, d.dtype
    n = d.size // 4
    buf = (ctypes.c_float * n).from_address(d.data)
    return torch.tensor(list(buf)).reshape([d.shape[i] for i in range(d.dims)])


m = torch.jit.load(DIR + "/nested.pt")
r = m(x, w)
expected = [r[1][1], r[1][0], r[0]]
for got, want in zip(out_data, expected):
    assert torch.allclose(tensor(got), want), (tensor(got), want)
assert torch.equal(tensor(in_data[0]), x) and torch.equal(tensor(in_data[1]), w)
print("ctypes ok")
)PY");
  const std::string dir = qytest::make_temp_dir();
  // Defines the two names the script uses but does not set, so it has to come first.
  const std::string prefix = "LIB = '" + lib + "'\nDIR = '" + qytest::front_end_dir() + "'\n";
  EXPECT_EQ(qytest::run_python(dir, prefix + script), 0);
  // A record type outside 0-4 ends the process with status -1.
  std::ofstream(dir + "/bad.py") << prefix + script;
  // The argument 7 becomes the type of the first input's record; without an argument the script
  // uses 0. Both streams go to out.txt, so the message is found on either.
  const std::string cmd = "cd '" + dir + "' && " + QY_TEST_PYTHON + " bad.py 7 > out.txt 2>&1";
  const int status = system(cmd.c_str());
  // The exit status has meaning only if the process exited by itself; death by a signal fails
  // here.
  ASSERT_TRUE(WIFEXITED(status));
  // Only the low eight bits of an exit status are kept, so -1 is seen as 255.
  EXPECT_EQ(WEXITSTATUS(status), 255);
  std::ifstream f(dir + "/out.txt");
  const std::string out((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_NE(out.find("Usupported data type 7"), std::string::npos) << out;
}
#endif

}  // namespace
