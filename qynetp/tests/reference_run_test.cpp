// Reference runs of single nodes against eager PyTorch and torchvision.
#include <gtest/gtest.h>
#include <torch/csrc/jit/api/function_impl.h>
#include <torch/csrc/jit/ir/irparser.h>
#include <torch/script.h>

#include <map>
#include <string>
#include <vector>

#include "qynn/framework/reference.h"
#include "torch_fixtures.h"

namespace {

using c10::IValue;
using torch::jit::Graph;
using torch::jit::Node;
using torch::jit::Value;

// Walks a graph node by node through qy::run, as the front end's walker
// does; calls into functions follow the address the function constant gave.
class Walker {
 public:
  std::vector<IValue> walk(const std::shared_ptr<Graph>& g, const std::vector<IValue>& args) {
    EXPECT_EQ(args.size(), g->inputs().size());
    for (size_t i = 0; i < args.size(); ++i) table[g->inputs()[i]] = args[i];
    for (const Node* n : g->nodes()) {
      std::vector<IValue> ins;
      for (const Value* v : n->inputs()) ins.push_back(table.at(v));
      std::vector<IValue> outs;
      if (n->kind() == c10::prim::CallFunction) {
        auto* fn = reinterpret_cast<torch::jit::Function*>(ins[0].toInt());
        ++calls;
        outs = walk(torch::jit::toGraphFunction(*fn).graph(),
                    std::vector<IValue>(ins.begin() + 1, ins.end()));
      } else {
        outs = qy::run(*n, ins);
      }
      EXPECT_EQ(outs.size(), n->outputs().size()) << n->kind().toQualString();
      for (size_t i = 0; i < outs.size() && i < n->outputs().size(); ++i) {
        table[n->outputs()[i]] = outs[i];
      }
    }
    std::vector<IValue> results;
    for (const Value* v : g->outputs()) results.push_back(table.at(v));
    return results;
  }
  std::map<const Value*, IValue> table;
  int calls = 0;
};

const Node* find(const std::shared_ptr<Graph>& g, c10::Symbol kind) {
  for (const Node* n : g->nodes()) {
    if (n->kind() == kind) return n;
  }
  return nullptr;
}

TEST(ReferenceRun, OperatorsAndStructuralNodesEqualEagerTorch) {
  QY_REQUIRE_TORCH_FIXTURES();
  torch::jit::Module ops = qytest::load_fixture("ops.pt");
  const torch::jit::Module values = qytest::load_fixture("ops_values.pt");
  const auto value = [&](const char* name) { return qytest::fixture_value(values, name); };
  const auto g = ops.get_method("forward").graph();

  Walker w;
  const at::Tensor x = value("x");
  const std::vector<IValue> results =
      w.walk(g, {ops._ivalue(), x, value("y"),
                 c10::List<at::Tensor>({value("l0"), value("l1"), value("l2")})});
  EXPECT_EQ(w.calls, 1);  // the helper function, reached through its constant

  ASSERT_EQ(results.size(), 1u);
  const auto out = results[0].toTupleRef().elements();
  ASSERT_EQ(out.size(), 6u);
  // relu_ runs on a copy: a keeps x + y, b holds the rectified sum.
  EXPECT_TRUE(torch::allclose(out[0].toTensor(), value("a")));
  EXPECT_TRUE(torch::allclose(out[1].toTensor(), value("b")));
  EXPECT_FALSE(torch::allclose(out[0].toTensor(), out[1].toTensor()));
  // x + 2 matches the scalar overload of aten::add only.
  EXPECT_TRUE(torch::allclose(out[2].toTensor(), value("c")));
  EXPECT_TRUE(torch::equal(out[3].toTensor(), value("l1")));
  EXPECT_TRUE(torch::allclose(out[4].toTensor(), value("g")));
  const auto list = out[5].toList();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_TRUE(torch::equal(list.get(0).toTensor(), value("l0")));
  EXPECT_TRUE(torch::equal(list.get(1).toTensor(), value("l2")));
  // The walker's inputs are untouched.
  EXPECT_TRUE(torch::equal(x, value("x")));

  // The list unpack gave three outputs; the return node gives none.
  const Node* unpack = find(g, c10::prim::ListUnpack);
  ASSERT_NE(unpack, nullptr);
  EXPECT_EQ(unpack->outputs().size(), 3u);
  std::vector<IValue> none;
  EXPECT_TRUE(qy::run(*g->return_node(), none).empty());

  // The function constant is an integer: the function's address.
  const Node* fn = find(g, c10::prim::Constant);
  while (fn != nullptr && fn->output()->type()->kind() != c10::TypeKind::FunctionType)
    fn = fn->next();
  ASSERT_NE(fn, nullptr);
  const std::vector<IValue> address = qy::constant(*fn);
  ASSERT_EQ(address.size(), 1u);
  ASSERT_TRUE(address[0].isInt());
  EXPECT_EQ(address[0].toInt(), reinterpret_cast<intptr_t>(
                                    fn->output()->type()->expect<c10::FunctionType>()->function()));
}

TEST(ReferenceRun, DetectionOperatorsEqualTorchvision) {
  QY_REQUIRE_TORCH_FIXTURES();
  // Loading the module needs the detection operators registered.
  torch::jit::Module det = qytest::load_fixture("det.pt");
  const torch::jit::Module values = qytest::load_fixture("det_values.pt");
  const auto value = [&](const char* name) { return qytest::fixture_value(values, name); };
  Walker w;
  const std::vector<IValue> results =
      w.walk(det.get_method("forward").graph(),
             {det._ivalue(), value("boxes"), value("scores"), value("feat"), value("rois")});
  ASSERT_EQ(results.size(), 1u);
  const auto out = results[0].toTupleRef().elements();
  EXPECT_TRUE(torch::equal(out[0].toTensor(), value("keep")));
  EXPECT_GT(value("keep").numel(), 0);
  EXPECT_LT(value("keep").numel(), 12);
  EXPECT_TRUE(torch::allclose(out[1].toTensor(), value("pooled")));
}

TEST(ReferenceRun, DetectionOperatorsAreRegistered) {
  for (const char* name : {"torchvision::nms", "torchvision::roi_align", "torchvision::roi_pool",
                           "torchvision::ps_roi_align", "torchvision::ps_roi_pool",
                           "torchvision::deform_conv2d", "torchvision::_cuda_version"}) {
    EXPECT_FALSE(torch::jit::getAllOperatorsFor(c10::Symbol::fromQualString(name)).empty()) << name;
  }
}

// Structural kinds built by hand: list construction, tuples, attributes.
TEST(ReferenceRun, StructuralKinds) {
  auto g = std::make_shared<Graph>();
  Value* a = g->addInput("a");
  a->setType(c10::TensorType::get());
  Value* b = g->addInput("b");
  b->setType(c10::TensorType::get());
  Node* list = g->insertNode(g->createList(c10::TensorType::get(), {a, b}));
  Node* tuple = g->insertNode(g->createTuple({a, b}));
  std::vector<IValue> ins{torch::ones({2}), torch::zeros({3})};
  const auto l = qy::run(*list, ins);
  ASSERT_EQ(l.size(), 1u);
  ASSERT_TRUE(l[0].isTensorList());
  EXPECT_EQ(l[0].toList().size(), 2u);
  const auto t = qy::run(*tuple, ins);
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].toTupleRef().elements().size(), 2u);
  std::vector<IValue> packed{l[0]};
  const auto unpacked = qy::list_unpack(packed);
  ASSERT_EQ(unpacked.size(), 2u);
  EXPECT_TRUE(torch::equal(unpacked[1].toTensor(), torch::zeros({3})));

  Node* attr = g->insertNode(g->create(c10::prim::GetAttr, {a}, 1));
  attr->s_(c10::attr::name, "w");
  std::vector<IValue> not_module{torch::ones({1})};
  EXPECT_DEATH(qy::run(*attr, not_module),
               "reference:31\\] Check failed: stack.begin\\(\\)->isModule\\(\\) ");
}

TEST(ReferenceRun, UnknownKindIsFatal) {
  auto g = std::make_shared<Graph>();
  Value* x = g->addInput("x");
  x->setType(c10::TensorType::get());
  Node* n = g->insertNode(g->create(c10::Symbol::fromQualString("qytest::unknown"), {x}, 1));
  std::vector<IValue> ins{torch::ones({2})};
  EXPECT_DEATH(qy::run(*n, ins), "reference:65\\] Unsupported op qytest::unknown");
}

// Two overloads with the same arguments both match a node of their kind: the
// run takes the one TorchScript binds the node to, as its own interpreter
// does (the first registered), instead of giving up.
TEST(ReferenceRun, TwoMatchingOperatorsRunTheBoundOne) {
  static auto registrations =
      torch::RegisterOperators()
          .op("qytest::twice(Tensor x) -> Tensor", [](at::Tensor t) { return t * 2; })
          .op("qytest::twice.again(Tensor x) -> Tensor", [](at::Tensor t) { return t * 3; });
  auto g = std::make_shared<Graph>();
  Value* x = g->addInput("x");
  x->setType(c10::TensorType::get());
  Node* n = g->insertNode(g->create(c10::Symbol::fromQualString("qytest::twice"), {x}, 1));
  n->output()->setType(c10::TensorType::get());
  std::vector<IValue> ins{torch::ones({2})};
  const auto out = qy::run(*n, ins);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(torch::equal(out[0].toTensor(), torch::full({2}, 2.0f)));
}

// The int overload of aten::add, which a scripted size computation records:
// add.int and add.Scalar both take two ints.
TEST(ReferenceRun, IntegerAddOfAScriptedModuleRuns) {
  auto g = std::make_shared<Graph>();
  Value* a = g->addInput("a");
  Value* b = g->addInput("b");
  a->setType(c10::IntType::get());
  b->setType(c10::IntType::get());
  Node* n = g->insertNode(g->create(c10::aten::add, {a, b}, 1));
  n->output()->setType(c10::IntType::get());
  std::vector<IValue> ins{IValue(int64_t{3}), IValue(int64_t{4})};
  const auto out = qy::run(*n, ins);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].toInt(), 7);
}

// An argument the operator writes (in-place, through a view of a walker's
// value, or on a graph input) runs on a copy, so no value the walker keeps
// changes; an argument it only reads, a weight for instance, is passed as it
// is: a view of it shares its storage.
TEST(ReferenceRun, OnlyWrittenArgumentsRunOnCopies) {
  auto g = std::make_shared<Graph>();
  torch::jit::parseIR(R"IR(
    graph(%x : Tensor, %w : Tensor):
      %one : int = prim::Constant[value=1]()
      %flat : int[] = prim::Constant[value=[-1]]()
      %v : Tensor = aten::view(%x, %flat)
      %r : Tensor = aten::relu_(%v)
      %a : Tensor = aten::add_(%w, %x, %one)
      %m : Tensor = aten::mul(%x, %w)
      return (%v, %r, %a, %m))IR",
                      g.get());
  const at::Tensor x = torch::tensor({-1.5f, 2.0f, -0.25f, 4.0f}).reshape({2, 2});
  const at::Tensor w = torch::tensor({3.0f, -5.0f, 0.5f, 1.0f}).reshape({2, 2});
  const at::Tensor x0 = x.clone(), w0 = w.clone();
  Walker walker;
  const std::vector<IValue> out = walker.walk(g, {x, w});
  ASSERT_EQ(out.size(), 4u);
  EXPECT_TRUE(torch::equal(x, x0));
  EXPECT_TRUE(torch::equal(w, w0));
  EXPECT_TRUE(torch::equal(out[0].toTensor(), x0.view({-1})));
  EXPECT_EQ(out[0].toTensor().data_ptr(), x.data_ptr());
  EXPECT_TRUE(torch::equal(out[1].toTensor(), torch::relu(x0.view({-1}))));
  EXPECT_TRUE(torch::equal(out[2].toTensor(), w0 + x0));
  EXPECT_TRUE(torch::equal(out[3].toTensor(), x0 * w0));
}

}  // namespace
