// Front-end state, value names, type tables, data copies and shapes.
#include <gtest/gtest.h>
#include <torch/script.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "qynn/framework/handle.h"
#include "qynn/framework/util.h"
#include "torch_fixtures.h"

namespace {

using qytest::fixture_dir;

// A fresh process sees no handle and no dynamic flag; once set they stay.
TEST(FrontEndState, StartsEmptyAndKeepsWhatTheDriverPublished) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (qy::getHandle() != nullptr || qy::isDynamic()) std::exit(1);
        int object = 0;
        if (qy::setHandle(&object) != &object || qy::getHandle() != &object) std::exit(2);
        qy::setDynamic(true);
        if (!qy::isDynamic() || qy::kHandle != &object || !qy::kDynamic) std::exit(3);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(FrontEndState, FlagWordTests) {
  struct Case {
    int flags;
    bool constant, value;
  };
  const Case cases[] = {
      {qy::kValueArgument, false, true}, {qy::kValueResource, true, false},
      {qy::kValueFolded, true, false},   {0, false, false},
      {0x110, true, true},               {0x210, false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qy::isConstant(c.flags), c.constant) << std::hex << c.flags;
    EXPECT_EQ(qy::isValue(c.flags), c.value) << std::hex << c.flags;
  }
  qy::ValueInfo info;
  EXPECT_EQ(info.val, nullptr);
  static_assert(sizeof(qy::ValueInfo) == 16, "flag word, then the value pointer");
}

class NamesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QY_REQUIRE_TORCH_FIXTURES();
    module_ = qytest::load_fixture("names.pt");
  }
  std::shared_ptr<torch::jit::Graph> graph(const std::string& method) {
    return module_.get_method(method).graph();
  }
  static const torch::jit::Node* find(const std::shared_ptr<torch::jit::Graph>& g,
                                      c10::Symbol kind, int nth = 0) {
    for (const torch::jit::Node* n : g->nodes()) {
      if (n->kind() == kind && nth-- == 0) return n;
    }
    return nullptr;
  }
  torch::jit::Module module_;
};

TEST_F(NamesTest, UnpackNamesFollowsTuplesListsAndIndexing) {
  // A plain tensor input is its own name.
  auto g = graph("forward");
  EXPECT_EQ(qy::unpackNames(g, qy::input(g, 1)), (std::vector<std::string>{qy::input(g, 1)}));

  // A tuple input unpacked into a and b gives a and b, not the tuple.
  g = graph("tuple_in");
  const torch::jit::Node* unpack = find(g, c10::prim::TupleUnpack);
  ASSERT_NE(unpack, nullptr);
  EXPECT_EQ(qy::unpackNames(g, qy::input(g, 1)),
            (std::vector<std::string>{qy::output(unpack, 0), qy::output(unpack, 1)}));

  // (x, [y, z]) gives x, y, z.
  g = graph("nested_out");
  EXPECT_EQ(qy::unpackNames(g, qy::output(g, 0)),
            (std::vector<std::string>{qy::input(g, 1), qy::input(g, 2), qy::input(g, 3)}));

  // x, then a list read as l[1] and l[0]: the elements land after x in
  // index order.
  g = graph("list_in");
  std::vector<std::string> names;
  qy::unpackNames(g, qy::input(g, 1), names);
  qy::unpackNames(g, qy::input(g, 2), names);
  const torch::jit::Node* first = find(g, c10::aten::__getitem__, 0);   // l[1]
  const torch::jit::Node* second = find(g, c10::aten::__getitem__, 1);  // l[0]
  ASSERT_TRUE(first && second);
  EXPECT_EQ(names, (std::vector<std::string>{qy::input(g, 1), qy::output(second, 0),
                                             qy::output(first, 0)}));

  // Only l[2] read: two empty names before it.
  g = graph("index2");
  const torch::jit::Node* item = find(g, c10::aten::__getitem__);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(qy::unpackNames(g, qy::input(g, 1)),
            (std::vector<std::string>{"", "", qy::output(item, 0)}));
}

TEST_F(NamesTest, ComputedListIndexIsFatal) {
  auto g = graph("computed");
  EXPECT_DEATH(qy::unpackNames(g, qy::input(g, 1)),
               "util:86\\] Check failed: cmap.count\\(input\\(node, 1\\)\\) > 0 ");
}

TEST_F(NamesTest, NodeNamesKindsAndIndices) {
  auto g = graph("list_in");
  for (const torch::jit::Node* n : g->nodes()) {
    const std::string text = qy::getNodeName(n);
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.back(), '\n') << text;
    EXPECT_NE(text.find(n->kind().toQualString()), std::string::npos) << text;
  }
  const torch::jit::Node* item = find(g, c10::aten::__getitem__);
  EXPECT_THROW(qy::input(item, 2), std::out_of_range);
  EXPECT_THROW(qy::output(item, 1), std::out_of_range);
  EXPECT_THROW(qy::input(g, 3), std::out_of_range);
  EXPECT_EQ(qy::input(g->block(), 0), qy::input(g, 0));
  EXPECT_EQ(qy::output(g->block(), 0), qy::output(g, 0));

  testing::internal::CaptureStdout();
  qy::dumpNode(item, "  ", "", false);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "  " + qy::getNodeName(item) + "\n");
  testing::internal::CaptureStdout();
  qy::dumpNode(item, "", "head", false);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "head\n" + qy::getNodeName(item) + "\n");

  EXPECT_FALSE(qy::isIf(item) || qy::isLoop(item) || qy::isMethodCall(item) ||
               qy::isFunctionCall(item));
  EXPECT_FALSE(qy::isResource(qy::input(g, 0), item));
}

// Traced torchvision blocks (their places come from the tracer's stack),
// a scripted module with a string constant holding " # " and a branch.
const char* kPlacesScript = R"PY(
import torchvision


class Branchy(torch.nn.Module):
    def forward(self, x, flag: bool):
        tag = "a # b"
        if flag:
            y = x * 2
        else:
            y = x + 1
        return y, tag


torch.manual_seed(0)
net = torchvision.models.resnet18(num_classes=10).eval()
torch.jit.trace(net, torch.randn(1, 3, 32, 32)).save(out + "/traced.pt")
torch.jit.script(Branchy()).save(out + "/scripted.pt")
)PY";

// The place a layer's lines name is what the node's printed text holds
// after its first " # ", for every node of every method, inside branches too.
TEST(NodePlaces, AreWhatThePrintedNodeEndsWith) {
  if (!qytest::python_has_module("torchvision"))
    GTEST_SKIP() << "Debian's python3 lacks torch or torchvision (install-deps.sh)";
  const std::string dir = qytest::make_fixture_dir(kPlacesScript);
  size_t nodes = 0, placed = 0;
  std::function<void(const torch::jit::Block*)> visit = [&](const torch::jit::Block* block) {
    for (const torch::jit::Node* n : block->nodes()) {
      const std::string text = qy::getNodeName(n);
      const size_t at = text.find(" # ");
      const std::string printed = at != std::string::npos ? text.substr(at + 3) : "";
      EXPECT_EQ(qy::nodeSourcePlace(n), printed) << text;
      ++nodes;
      if (!printed.empty()) ++placed;
      for (const torch::jit::Block* inner : n->blocks()) visit(inner);
    }
  };
  for (const char* name : {"traced.pt", "scripted.pt"}) {
    const torch::jit::Module m = torch::jit::load(dir + "/" + name);
    for (const torch::jit::Module& sub : m.modules()) {
      for (const torch::jit::Method& method : sub.get_methods()) visit(method.graph()->block());
    }
  }
  EXPECT_GT(nodes, 100u);
  EXPECT_GT(placed, nodes / 2);
}

TEST(TypeTables, ToolTypesToFrameworkTypes) {
  const struct {
    qy::Dtype in;
    c10::ScalarType out;
  } cases[] = {{qy::kFP32, c10::ScalarType::Float},
               {qy::kINT32, c10::ScalarType::Int},
               {qy::kUINT8, c10::ScalarType::Byte},
               {qy::kINT64, c10::ScalarType::Long}};
  for (const auto& c : cases) EXPECT_EQ(qy::convertDataType(c.in), c.out) << c.in;
  EXPECT_DEATH(qy::convertDataType(qy::kFP64), "util:136\\]");
  EXPECT_DEATH(qy::convertDataType(qy::kBOOL), "util:136\\]");
}

TEST(TypeTables, FrameworkTypesToCompilerTypes) {
  const struct {
    c10::ScalarType in;
    DATA_TYPE_T out;
  } cases[] = {{c10::ScalarType::Byte, DTYPE_UINT8},   {c10::ScalarType::Int, DTYPE_INT32},
               {c10::ScalarType::Long, DTYPE_INT32},   {c10::ScalarType::Float, DTYPE_FP32},
               {c10::ScalarType::Double, DTYPE_FP32},  {c10::ScalarType::Bool, DTYPE_FP32}};
  for (const auto& c : cases) {
    EXPECT_EQ(qy::convertDataType(c.in), c.out) << c10::toString(c.in);
    const c10::IValue t(torch::zeros({2}, torch::TensorOptions().dtype(c.in)));
    EXPECT_EQ(qy::dtype(&t), c.out) << c10::toString(c.in);
  }
  EXPECT_DEATH(qy::convertDataType(c10::ScalarType::Half), "util:152\\]");

  const c10::IValue i(int64_t{3}), d(0.5), b(true), il(c10::List<int64_t>({1, 2})),
      dl(c10::List<double>({1.0})), s(std::string("no"));
  EXPECT_EQ(qy::dtype(&i), DTYPE_INT32);
  EXPECT_EQ(qy::dtype(&d), DTYPE_FP32);
  EXPECT_EQ(qy::dtype(&b), DTYPE_FP32);
  EXPECT_EQ(qy::dtype(&il), DTYPE_INT32);
  EXPECT_EQ(qy::dtype(&dl), DTYPE_FP32);
  EXPECT_DEATH(qy::dtype(&s), "util:399\\]");
  EXPECT_DEATH(qy::copyData(&s), "util:379\\]");
}

// Every accepted scalar type: the compiler buffer, the tool record and the
// record read back as a tensor, against numpy's conversion of the same data.
TEST(DataCopies, EveryScalarTypeMatchesNumpy) {
  QY_REQUIRE_TORCH_FIXTURES();
  const torch::jit::Module values = qytest::load_fixture("types.pt");
  const struct {
    const char* name;
    qy::Dtype dtype;
    size_t element;
    bool exact_round_trip;
  } cases[] = {{"u8", qy::kUINT8, 1, true},  {"i32", qy::kINT32, 4, true},
               {"i64", qy::kINT32, 4, false}, {"f32", qy::kFP32, 4, true},
               {"f64", qy::kFP32, 4, false},  {"b", qy::kFP32, 4, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const at::Tensor t = qytest::fixture_value(values, c.name);
    const std::vector<char> expected = qytest::read_bytes(fixture_dir() + "/" + c.name + ".bin");
    ASSERT_EQ(expected.size(), static_cast<size_t>(t.numel()) * c.element);

    const auto buf = qy::copyData(t);
    EXPECT_EQ(std::memcmp(buf.get(), expected.data(), expected.size()), 0);
    const c10::IValue v(t);
    EXPECT_EQ(std::memcmp(qy::copyData(&v).get(), expected.data(), expected.size()), 0);
    // The read-only form is the same bytes; a float tensor lends its own.
    const auto view = qy::readOnlyData(&v);
    EXPECT_EQ(std::memcmp(view.get(), expected.data(), expected.size()), 0);
    EXPECT_EQ(view.get() == t.data_ptr(), t.scalar_type() == at::kFloat);

    qy::Data d = qy::convertData(t);
    EXPECT_EQ(d.dtype, c.dtype);
    EXPECT_EQ(d.shape, (std::vector<int>{2, 3}));
    ASSERT_EQ(d.size, expected.size());
    EXPECT_EQ(std::memcmp(d.data, expected.data(), expected.size()), 0);

    // Read back without a copy: a change of the record shows in the tensor.
    const at::Tensor back = qy::convertData(d).toTensor();
    EXPECT_EQ(back.sizes(), t.sizes());
    EXPECT_EQ(back.data_ptr(), static_cast<void*>(d.data));
    if (c.exact_round_trip) {
      EXPECT_TRUE(torch::equal(back, t));
    }
    d.data[0] = static_cast<char>(d.data[0] + 1);
    EXPECT_EQ(static_cast<char*>(back.data_ptr())[0], d.data[0]);
    delete[] d.data;
  }
  // A transposed view is copied in its own row-major order.
  const at::Tensor tt = qytest::fixture_value(values, "f32").t();
  const std::vector<char> expected = qytest::read_bytes(fixture_dir() + "/f32_t.bin");
  EXPECT_EQ(std::memcmp(qy::copyData(tt).get(), expected.data(), expected.size()), 0);
  const c10::IValue tv(tt);
  EXPECT_EQ(std::memcmp(qy::readOnlyData(&tv).get(), expected.data(), expected.size()), 0);
  EXPECT_EQ(qy::copyData(at::Tensor()), nullptr);
}

TEST(DataCopies, ScalarsAndListsNarrowBySaturation) {
  const auto as_int = [](const std::shared_ptr<unsigned char>& b, size_t i = 0) {
    int32_t v;
    std::memcpy(&v, b.get() + 4 * i, 4);
    return v;
  };
  const auto as_float = [](const std::shared_ptr<unsigned char>& b, size_t i = 0) {
    float v;
    std::memcpy(&v, b.get() + 4 * i, 4);
    return v;
  };
  EXPECT_EQ(as_int(qy::copyData(c10::Scalar(int64_t{5000000000}))), 2147483647);
  EXPECT_EQ(as_int(qy::copyData(c10::Scalar(int64_t{-7}))), -7);
  EXPECT_EQ(as_float(qy::copyData(c10::Scalar(0.1))), 0.1f);
  EXPECT_EQ(as_float(qy::copyData(c10::Scalar(true))), 1.0f);
  EXPECT_EQ(as_float(qy::copyData(c10::Scalar(false))), 0.0f);
  EXPECT_DEATH(qy::copyData(c10::Scalar(c10::complex<double>(1, 2))),
               "util:352\\] Unsupported scalar type ComplexDouble");
  EXPECT_DEATH(qy::copyData(torch::zeros({2}, torch::kHalf)),
               "util:235\\] Unsupported tensor scalar type Half");

  const c10::List<int64_t> longs({1, -2, std::numeric_limits<int64_t>::max(), -5000000000});
  const auto lb = qy::copyData<long>(longs);
  EXPECT_EQ(std::vector<int>({as_int(lb, 0), as_int(lb, 1), as_int(lb, 2), as_int(lb, 3)}),
            (std::vector<int>{1, -2, 2147483647, -2147483647 - 1}));
  EXPECT_EQ(qy::convertListToVec(longs), (std::vector<int>{1, -2, 2147483647, -2147483647 - 1}));
  const auto db = qy::copyData<double>(c10::List<double>({0.1, -3.0}));
  EXPECT_EQ(as_float(db, 0), 0.1f);
  EXPECT_EQ(as_float(db, 1), -3.0f);

  const std::vector<int64_t> sizes{2, std::numeric_limits<int64_t>::max(), 3};
  EXPECT_EQ(qy::convertShapeType(c10::ArrayRef<long>(sizes)),
            (std::vector<int>{2, 2147483647, 3}));
  EXPECT_EQ(qy::convertShapeType(std::vector<int>{4, 5}), (std::vector<int64_t>{4, 5}));
}

// A record whose bytes cannot cover its shape would be read past its end.
TEST(DataCopies, ShortRecordIsFatal) {
  char bytes[8] = {};
  qy::Data d;
  d.shape = {2, 3};
  d.data = bytes;
  d.size = sizeof bytes;
  d.dtype = qy::kFP32;
  EXPECT_DEATH(qy::convertData(d), "cannot hold 6 elements");
}

TEST(DataCopies, IsAllSame) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_TRUE(qy::isAllSame<float>(torch::full({2, 3}, 1.5f), 1.5f));
  EXPECT_FALSE(qy::isAllSame<float>(torch::tensor({1.5f, 1.0f}), 1.5f));
  EXPECT_FALSE(qy::isAllSame<float>(torch::tensor({nan, nan}), nan));
  EXPECT_FALSE(qy::isAllSame<float>(torch::tensor({nan, 1.0f}), 1.0f));
  EXPECT_TRUE(qy::isAllSame<float>(torch::zeros({0}), 3.0f));
  EXPECT_TRUE(qy::isAllSame<float>(torch::tensor({true, true}), 1.0f));
  EXPECT_TRUE(qy::isAllSame<float>(torch::tensor({0.25, 0.25}, torch::kDouble), 0.25f));
  // Integer copies are not floats.
  EXPECT_DEATH(qy::isAllSame<float>(torch::zeros({2}, torch::kInt), 0.0f), "util:235\\]");
}

TEST(Shapes, BroadcastShapes) {
  const struct {
    std::vector<int> a, b, out;
  } cases[] = {
      {{3, 1}, {4}, {3, 4}},      {{2, 3, 4}, {4}, {2, 3, 4}}, {{}, {5}, {5}},
      {{3}, {4}, {4}},            {{1, 6, 1}, {5, 1, 7}, {5, 6, 7}}, {{}, {}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qy::calcBcastShape(c.a, c.b), c.out);
    EXPECT_EQ(qy::calcBcastShape(c.b, c.a), c.out);
  }
}

TEST(Shapes, ValueDescriptions) {
  const c10::IValue i(int64_t{3}), d(0.5), b(true), s(std::string("abc")),
      il(c10::List<int64_t>({1, 2})), none;
  EXPECT_EQ(qy::getValueInfo(&i), "int  3");
  EXPECT_EQ(qy::getValueInfo(&il), "int[]  int  1  int  2  ");
  EXPECT_EQ(qy::getValueInfo(&d), "float  0.5");
  EXPECT_EQ(qy::getValueInfo(&b), "bool  1");
  EXPECT_EQ(qy::getValueInfo(&s), "str  abc");
  EXPECT_EQ(qy::getValueInfo(&none), "NoneType  ");
  const c10::IValue t(torch::zeros({2, 3}));
  const std::string text = qy::getValueInfo(&t);
  EXPECT_EQ(text.substr(text.size() - std::string("  [2, 3]  Float").size()), "  [2, 3]  Float")
      << text;
}

}  // namespace
