// Operators of the test-only namespace "qyfe" (the fixture scripts define
// the same schemas in Python) and the converters the tests register for
// them, so that no test collides with the library's own converters.
#include <torch/library.h>
#include <torch/script.h>

#include <tuple>
#include <vector>

#include "qynn/framework/op.h"
#include "qynn/framework/util.h"
#include "qynn/framework/wrapper.h"
#include "qynn/ops/erfx.h"

namespace {

// Small kernels give the qyfe operators their values in PyTorch, and converter classes emit the
// layers that stand for them. TORCH_LIBRARY ties each kernel to a schema, and the registrations at
// the end tie operator names to converters through make<T>. Both happen during static
// initialisation, before main, and meet only through the name string. Some pairs differ on
// purpose, in value, in recorded output or by having no converter, so a kernel should not be
// changed to agree with its converter.
at::Tensor twice(const at::Tensor& x) { return x * 2; }
at::Tensor plus(const at::Tensor& a, const at::Tensor& b) { return a + b; }
at::Tensor relu(const at::Tensor& x) { return at::relu(x); }
// Window and stride are 2, so a 4 by 4 plane becomes 2 by 2; the numbers passed in Pool have to
// change along with these.
at::Tensor pool(const at::Tensor& x) { return at::max_pool2d(x, {2, 2}, {2, 2}); }
bool positive(const at::Tensor& x) { return x.sum().item<double>() > 0; }
std::tuple<at::Tensor, at::Tensor> pair(const at::Tensor& x) { return {x + 1, x - 1}; }
int64_t dim(const at::Tensor& x, int64_t d) { return x.size(d); }
std::vector<int64_t> sizes(const at::Tensor& x) { return x.sizes().vec(); }
// For x = 1 this gives 3, Hack records 103 and the layer inherited from Twice computes 2, so the
// three values can be told apart.
at::Tensor hack(const at::Tensor& x) { return x * 3; }
// On the zeros that Subst puts in place of x this gives 5 everywhere, whatever x held.
at::Tensor subst(const at::Tensor& x) { return x + 5; }
at::Tensor noout(const at::Tensor& x) { return x * 1; }
// Has a schema but no registration below, which makes it the operator without a converter.
at::Tensor nocvt(const at::Tensor& x) { return x; }
// Its converter emits 2x: the framework's value is off by 0.5 everywhere.
at::Tensor skew(const at::Tensor& x) { return x * 2 + 0.5; }
at::Tensor erfx(const at::Tensor& x) { return at::erf(x); }
at::Tensor fail(const at::Tensor& x) {
  // Throws c10::Error on every call; the return after it only satisfies the signature.
  TORCH_CHECK(false, "qyfe::fail refuses its input");
  return x;
}

}  // namespace

// PyTorch checks each schema against the C++ signature when it registers the kernel, so int needs
// int64_t and int[] a vector of int64_t.
TORCH_LIBRARY(qyfe, m) {
  m.def("twice(Tensor x) -> Tensor", twice);
  m.def("plus(Tensor a, Tensor b) -> Tensor", plus);
  m.def("relu(Tensor x) -> Tensor", relu);
  m.def("pool(Tensor x) -> Tensor", pool);
  m.def("positive(Tensor x) -> bool", positive);
  m.def("pair(Tensor x) -> (Tensor, Tensor)", pair);
  m.def("dim(Tensor x, int d) -> int", dim);
  m.def("sizes(Tensor x) -> int[]", sizes);
  m.def("hack(Tensor x) -> Tensor", hack);
  m.def("subst(Tensor x) -> Tensor", subst);
  m.def("noout(Tensor x) -> Tensor", noout);
  m.def("nocvt(Tensor x) -> Tensor", nocvt);
  m.def("fail(Tensor x) -> Tensor", fail);
  m.def("skew(Tensor x) -> Tensor", skew);
  m.def("erfx(Tensor x) -> Tensor", erfx);
}

namespace qytest {

using qy::QYOp;

std::vector<int> sizes_of(const c10::ArrayRef<int64_t>& sizes) {
  return qy::convertShapeType(sizes);
}

// Scalar multiply-add layers stand for any layer a real converter emits.
class Twice : public QYOp {
 public:
  using QYOp::QYOp;
  std::vector<int> addLayerInternal() override {
    qy::addConstBinary(getInputTaggedName(0), getOutputTaggedName(0), sizes_of(getInputShape(0)),
                       2.0f, 2, false);
    return {0x10};
  }
};

class Plus : public QYOp {
 public:
  using QYOp::QYOp;
  std::vector<int> addLayerInternal() override {
    // Either operand may be a constant, so both are offered before the layer that reads them by
    // name.
    tryAddConstant(0);
    tryAddConstant(1);
    qy::addBinary(getInputTaggedName(0), sizes_of(getInputShape(0)), getInputTaggedName(1),
                  sizes_of(getInputShape(1)), getOutputTaggedName(0), 0);
    return {0x10};
  }
};

class Relu : public QYOp {
 public:
  using QYOp::QYOp;
  std::vector<int> addLayerInternal() override {
    qy::addRelu(getInputTaggedName(0), getOutputTaggedName(0), sizes_of(getInputShape(0)), 0.0f,
                0.0f);
    return {0x10};
  }
};

class Pool : public QYOp {
 public:
  using QYOp::QYOp;
  std::vector<int> addLayerInternal() override {
    qy::addPool(getInputTaggedName(0), sizes_of(getInputShape(0)), getOutputTaggedName(0),
                sizes_of(getOutputShape(0)), desc("pool"), 2, 2, 0, 0, 2, 2, false, 0, false,
                false);
    return {0x10};
  }
};

// A condition or a size: any layer that produces the output's name.
class Shape : public QYOp {
 public:
  using QYOp::QYOp;
  // Serves positive, dim and sizes; the layer refers to the input's shape and does not compute the
  // bool or int of the kernel.
  std::vector<int> addLayerInternal() override {
    qy::addShapeRef(getInputTaggedName(0), getOutputTaggedName(0), sizes_of(getInputShape(0)));
    return {0x10};
  }
};

class Pair : public QYOp {
 public:
  using QYOp::QYOp;
  std::vector<int> addLayerInternal() override {
    const std::vector<int> s = sizes_of(getInputShape(0));
    qy::addConstBinary(getInputTaggedName(0), getOutputTaggedName(0), s, 1.0f, 0, false);
    qy::addConstBinary(getInputTaggedName(0), getOutputTaggedName(1), s, 1.0f, 1, false);
    // One entry per output, in output order: x + 1 first, then x - 1, as the kernel returns them.
    return {0x10, 0x10};
  }
};

// Records its own value in place of the framework's: 3x + 100.
class Hack : public Twice {
 public:
  using Twice::Twice;
  const c10::IValue* adjustOutput(const c10::IValue* value, int) const override {
    return new c10::IValue(value->toTensor() + 100);
  }
};

// Runs on zeros in place of its input, and has the compiler see them too.
class Subst : public Twice {
 public:
  using Twice::Twice;
  const c10::IValue* adjustInput(const c10::IValue* value, int i) const override {
    auto* zeros = new c10::IValue(at::zeros_like(value->toTensor()));
    // The same zeros are stored under the input's name and returned, so the compiler and the
    // operator's run see one value.
    replaceValue(getInputTaggedName(i), zeros);
    return zeros;
  }
};

// Flags its output as computed without producing it.
class NoOut : public QYOp {
 public:
  using QYOp::QYOp;
  std::vector<int> addLayerInternal() override { return {0x10}; }
};

// erf from element-wise layers only, through the composite base.
class ErfX : public qy::erfx {
 public:
  using qy::erfx::erfx;
  std::vector<int> addLayerInternal() override {
    addLayerInternalMain(getInputTaggedName(0), getOutputTaggedName(0));
    return {0x10};
  }
};

// Gives each converter class a plain function that the register can hold; T needs a constructor
// from a node, which the classes inherit with their using lines.
template <typename T>
QYOp* make(const torch::jit::Node& node) {
  return new T(node);
}

static qy::OperationRegister register_qyfe_twice("qyfe::twice", make<Twice>);
static qy::OperationRegister register_qyfe_plus("qyfe::plus", make<Plus>);
static qy::OperationRegister register_qyfe_relu("qyfe::relu", make<Relu>);
static qy::OperationRegister register_qyfe_pool("qyfe::pool", make<Pool>);
static qy::OperationRegister register_qyfe_positive("qyfe::positive", make<Shape>);
static qy::OperationRegister register_qyfe_pair("qyfe::pair", make<Pair>);
static qy::OperationRegister register_qyfe_dim("qyfe::dim", make<Shape>);
static qy::OperationRegister register_qyfe_sizes("qyfe::sizes", make<Shape>);
static qy::OperationRegister register_qyfe_hack("qyfe::hack", make<Hack>);
static qy::OperationRegister register_qyfe_subst("qyfe::subst", make<Subst>);
static qy::OperationRegister register_qyfe_noout("qyfe::noout", make<NoOut>);
// Has a converter so that the kernel's exception, not a missing converter, is what stops it.
static qy::OperationRegister register_qyfe_fail("qyfe::fail", make<Twice>);
static qy::OperationRegister register_qyfe_skew("qyfe::skew", make<Twice>);
static qy::OperationRegister register_qyfe_erfx("qyfe::erfx", make<ErfX>);

}  // namespace qytest
