// The converter base: tensor table, folding, dead branches, value
// substitution, the reference runner and the value conversions, on nodes
// built here. Each conversion runs in a child (the tables are process-wide).
#include <cstring>
#include <fstream>

#include "tf_test_util.h"

namespace {

using qy::QYOp;
using tensorflow::DataType;
using tensorflow::NodeDef;
using tensorflow::Tensor;
using tensorflow::TensorShape;

// Wraps a single data type. An attribute of another kind, such as the integer N of Merge or the
// type list of IdentityN, is built by hand in the test that needs it.
tensorflow::AttrValue attr(DataType t) {
  tensorflow::AttrValue v;
  tensorflow::SetAttrValue(t, &v);
  return v;
}

// The input strings are stored as given and in operand order, so a suffix such as "s:1" or "x:0"
// reaches the converter unchanged. No default attributes are filled in: what the caller leaves out
// is absent from the node, and the tests of missing attributes depend on that.
NodeDef node(const std::string& name, const std::string& op, std::vector<std::string> inputs,
             std::map<std::string, tensorflow::AttrValue> attrs = {}) {
  NodeDef n;
  n.set_name(name);
  n.set_op(op);
  for (const auto& in : inputs) n.add_input(in);
  for (const auto& [k, v] : attrs) (*n.mutable_attr())[k] = v;
  return n;
}

// The dtype attribute is read from the tensor, so it cannot disagree with the stored value. The
// elements are written as raw bytes of the tensor proto, not as a list of typed fields.
NodeDef constant(const std::string& name, const Tensor& value) {
  NodeDef n = node(name, "Const", {}, {{"dtype", attr(value.dtype())}});
  value.AsProtoTensorContent((*n.mutable_attr())["value"].mutable_tensor());
  return n;
}

// The loop follows v and not the shape, so the shape must hold at least v.size() elements;
// elements beyond v would stay unset. An empty shape is a scalar and takes one value.
Tensor floats(std::vector<float> v, TensorShape shape) {
  Tensor t(tensorflow::DT_FLOAT, shape);
  for (size_t i = 0; i < v.size(); ++i) t.flat<float>()(i) = v[i];
  return t;
}

// The result borrows the vector's memory: storage must stay alive and must not be resized while
// the Data is in use. The size is in bytes, so four floats give 16, and the shape is not compared
// with it.
qy::Data float_data(std::vector<float>* storage, std::vector<int> shape) {
  qy::Data d;
  d.shape = shape;
  d.data = reinterpret_cast<char*>(storage->data());
  d.size = storage->size() * 4;
  d.dtype = qy::kFP32;
  return d;
}

// Converts one node (it must be ready) into handle.
void convert_node(void* handle, const NodeDef& n, std::unordered_set<std::string> outputs = {}) {
  // A node is ready once its inputs are in the tensor table, so tests convert nodes in operand
  // order. A fatal assertion here returns from this helper and not from the test body that called
  // it.
  ASSERT_TRUE(QYOp::isReady(n)) << n.name();
  // The converter lives for this call alone. What the tests read afterwards is what addLayer left
  // in the tensor table and in the net behind handle.
  std::unique_ptr<QYOp> op(qy::getOp(n));
  ASSERT_NE(op, nullptr) << n.op();
  op->addLayer(handle, outputs);
}

// The folder is made on the first call and shared by later handles of the same process. Being
// static, the string also keeps the pointer passed to the compiler valid after the return.
void* new_handle() {
  static std::string dir = qytest::make_temp_dir();
  return create_qycompiler_dir("QY7104X", dir.c_str());
}

// The constant c and the identity i that reads it are folded and carry 0x100, while j reads the
// net input x and carries 0x10. The flags are compared for equality, so a folded entry with a
// further bit set would fail too. Folded names must also be missing from the device values, which
// here hold x and j.
TEST(ConverterTable, FoldedNodesCarryExactlyConstAndAreNotReferenceData) {
  IN_CHILD({
    void* h = new_handle();
    std::vector<float> xv{1, 2, 3, 4};
    QYOp::addInput("x", float_data(&xv, {1, 4}), false);
    convert_node(h, constant("c", floats({5, 6, 7, 8}, TensorShape({1, 4}))));
    const NodeDef i = node("i", "Identity", {"c"}, {{"T", attr(tensorflow::DT_FLOAT)}});
    convert_node(h, i, {"i"});
    convert_node(h, node("j", "Identity", {"x"}, {{"T", attr(tensorflow::DT_FLOAT)}}));
    EXPECT_EQ(QYOp::getTensorInfo("c").flags, 0x100);
    EXPECT_EQ(QYOp::getTensorInfo("i").flags, 0x100);
    EXPECT_EQ(QYOp::getTensorInfo("j").flags, 0x10);
    // The folded identity emits nothing but its requested output, which
    // leaves the net as the constant it is.
    const auto layers = tftest::layers_of(h);
    ASSERT_EQ(layers.size(), 3u);
    EXPECT_EQ(layers[0].type, "QYNET_COEFF_LAYER");
    EXPECT_EQ(layers[0].outputs, std::vector<std::string>{"i"});
    EXPECT_EQ(layers[1].type, "QYNET_OUTPUT");
    EXPECT_EQ(layers[1].inputs, std::vector<std::string>{"i"});
    EXPECT_EQ(layers[2].type, "QYNET_RESHAPE");
    EXPECT_EQ(layers[2].inputs, std::vector<std::string>{"x"});
    auto values = QYOp::getDeviceValues();
    EXPECT_EQ(values.count("x"), 1u);
    EXPECT_EQ(values.count("j"), 1u);
    EXPECT_EQ(values.count("c"), 0u);
    EXPECT_EQ(values.count("i"), 0u);
    for (auto& [name, buffer] : values) delete[] buffer;
  });
}

// With p false the Switch passes x to output 0, named "s", and "s:1" is dead with flags 0. The
// Identity y on "s:1" is dead in turn and adds no layer, even though it is requested as an output.
// The Merge node lists y then s, but its layer lists the live input first: s, y. Its second output
// z:1 still counts in the node's own order, where s is at index 1.
TEST(ConverterTable, DeadBranchVanishesUpToTheMergeAndAnInputNamesOutputZero) {
  IN_CHILD({
    void* h = new_handle();
    std::vector<float> xv{1, 2, 3, 4};
    QYOp::addInput("x", float_data(&xv, {1, 4}), false);
    Tensor no(tensorflow::DT_BOOL, TensorShape({}));
    no.scalar<bool>()() = false;
    convert_node(h, constant("p", no));
    const auto t = attr(tensorflow::DT_FLOAT);
    // "x:0" is output 0 of x.
    convert_node(h, node("s", "Switch", {"x:0", "p"}, {{"T", t}}));
    EXPECT_FALSE(QYOp::isTensorValid("s:1"));
    EXPECT_EQ(QYOp::getTensorInfo("s:1").flags, 0);
    convert_node(h, node("y", "Identity", {"s:1"}, {{"T", t}}), {"y"});
    EXPECT_FALSE(QYOp::isTensorValid("y"));
    convert_node(h, node("z", "Merge", {"y", "s"}, {{"T", t}, {"N", [] {
                                                        // N is the number of inputs of the Merge, here the
                                                        // two names y and s. It is an integer attribute,
                                                        // which attr() cannot make.
                                                        tensorflow::AttrValue v;
                                                        v.set_i(2);
                                                        return v;
                                                      }()}}));
    const auto layers = tftest::layers_of(h);
    ASSERT_EQ(layers.size(), 2u);
    EXPECT_EQ(layers[0].type, "QYNET_IDENTITY");
    EXPECT_EQ(layers[0].inputs, std::vector<std::string>{"x"});
    EXPECT_EQ(layers[0].outputs, std::vector<std::string>{"s"});
    EXPECT_EQ(layers[1].type, "QYNET_MERGE");
    EXPECT_EQ(layers[1].inputs, (std::vector<std::string>{"s", "y"}));
    EXPECT_EQ(QYOp::getTensorInfo("z:1").tensor->scalar<int32_t>()(), 1);
  });
}

// The first call stores the passed pointer itself, which is why that tensor is on the heap, and
// keeps the old tensor under "a@qykeepref". A second call for the same name leaves all three
// entries as they were, so a tensor on the stack can be passed to it.
TEST(ConverterTable, RepalceTensorTwiceChangesNothing) {
  IN_CHILD({
    std::vector<float> av{1, 2}, bv{3, 4};
    QYOp::addInput("a", float_data(&av, {2}), false);
    QYOp::addInput("b", float_data(&bv, {2}), false);
    Tensor* old_a = QYOp::getTensorInfo("a").tensor;
    auto* first = new Tensor(floats({9, 9}, TensorShape({2})));
    QYOp::repalceTensor("a", first);
    EXPECT_EQ(QYOp::getTensorInfo("a").tensor, first);
    EXPECT_EQ(QYOp::getTensorInfo("a@qykeepref").tensor, old_a);
    EXPECT_EQ(QYOp::getTensorInfo("a@qyreplace").tensor->flat<float>()(0), 9.0f);
    Tensor second = floats({7, 7}, TensorShape({2}));
    QYOp::repalceTensor("a", &second);
    EXPECT_EQ(QYOp::getTensorInfo("a").tensor, first);
    EXPECT_EQ(QYOp::getTensorInfo("a@qykeepref").tensor, old_a);
    EXPECT_EQ(QYOp::getTensorInfo("a@qyreplace").tensor->flat<float>()(0), 9.0f);
    // With the entry's own tensor only the replacement entry is added.
    QYOp::repalceTensor("b", QYOp::getTensorInfo("b").tensor);
    EXPECT_TRUE(QYOp::isTensorExisting("b@qyreplace"));
    EXPECT_FALSE(QYOp::isTensorExisting("b@qykeepref"));
    QYOp::clear();
  });
}

// A layer's channels-first result and the next layer's channels-first
// input are one value transposed twice: one tensor serves both names, a
// name taken anew leaves the other's bytes alone, and a copy of other bytes
// (the value written in between) is a tensor of its own.
// The channels-first references of a float value ("<node>@otrans",
// "<node>@itrans") hold no copy of it: they share its bytes and name their
// layout, which the compile applies where it compares them; the table's
// plain values still read channels first, and an entry made again from
// another value follows that value.
TEST(ConverterTable, ChannelsFirstCopiesOfOneValueAreHeldOnce) {
  // The entry "relu@itrans" is made twice, first from x and then from y, and must end up sharing
  // y's bytes. Each layout is a pair of the source shape and the axis order: {1, 2, 1, 3} read in
  // the order 0, 3, 1, 2. The entry x has no layout because its bytes are already in their own
  // order. The pointer comparisons prove sharing, which equal contents would not.
  IN_CHILD({
    std::vector<float> xv{0, 1, 2, 3, 4, 5}, yv{10, 11, 12, 13, 14, 15};
    QYOp::addInput("x", float_data(&xv, {1, 2, 1, 3}), false);
    QYOp::addInput("y", float_data(&yv, {1, 2, 1, 3}), false);
    const Tensor* x = QYOp::getTensorInfo("x").tensor;
    const Tensor* y = QYOp::getTensorInfo("y").tensor;
    QYOp::addTransposeTensor("conv@otrans", x);
    QYOp::addTransposeTensor("bias@itrans", x);
    QYOp::addTransposeTensor("relu@itrans", x);
    QYOp::addTransposeTensor("relu@itrans", y);
    for (const char* name : {"conv@otrans", "bias@itrans"})
      EXPECT_EQ(QYOp::getTensorInfo(name).tensor->data(), x->data()) << name;
    EXPECT_EQ(QYOp::getTensorInfo("relu@itrans").tensor->data(), y->data());

    QYOp::DeviceValues held;
    QYOp::takeDeviceValues(true, &held);
    const std::pair<std::vector<int>, std::vector<int>> nhwc{{1, 2, 1, 3}, {0, 3, 1, 2}};
    EXPECT_EQ(held.layouts.size(), 3u);
    for (const char* name : {"conv@otrans", "bias@itrans", "relu@itrans"})
      EXPECT_EQ(held.layouts.at(name), nhwc) << name;
    EXPECT_EQ(held.layouts.count("x"), 0u);
    EXPECT_EQ(held.views.at("conv@otrans"), held.views.at("x"));
    EXPECT_EQ(held.views.at("relu@itrans"), held.views.at("y"));
    // Let go of by the compile: each tensor holding those bytes is.
    const void* shared = held.views.at("x");
    held.release(shared);
    for (const Tensor& t : held.held)
      EXPECT_TRUE(t.NumElements() == 0 || t.data() != shared);

    QYOp::addInput("x", float_data(&xv, {1, 2, 1, 3}), false);
    QYOp::addTransposeTensor("conv@otrans", QYOp::getTensorInfo("x").tensor);
    auto values = QYOp::getDeviceValues();
    auto read = [&](const char* name) {
      // The buffers are untyped bytes. For shape {1, 2, 1, 3} there are six floats, and channels
      // first they read 0 3 for channel 0, 1 4 for channel 1 and 2 5 for channel 2.
      const float* v = reinterpret_cast<const float*>(values.at(name));
      return std::vector<float>(v, v + 6);
    };
    EXPECT_EQ(read("conv@otrans"), (std::vector<float>{0, 3, 1, 4, 2, 5}));
    EXPECT_EQ(read("x"), xv);
    for (auto& [name, v] : values) delete[] v;
    QYOp::clear();
  });
}

// T is a list here with one type for each input. The inputs differ in size, four elements and two,
// so the count of 2 for "n:1" shows that the second output took y and not x. Output 0 goes by the
// bare node name.
TEST(ConverterTable, IdentityNGivesOneIdentityPerInput) {
  IN_CHILD({
    void* h = new_handle();
    std::vector<float> xv{1, 2, 3, 4}, yv{5, 6};
    QYOp::addInput("x", float_data(&xv, {1, 4}), false);
    QYOp::addInput("y", float_data(&yv, {2}), false);
    tensorflow::AttrValue types;
    types.mutable_list()->add_type(tensorflow::DT_FLOAT);
    types.mutable_list()->add_type(tensorflow::DT_FLOAT);
    convert_node(h, node("n", "IdentityN", {"x", "y"}, {{"T", types}}));
    const auto layers = tftest::layers_of(h);
    ASSERT_EQ(layers.size(), 2u);
    EXPECT_EQ(layers[0].outputs, std::vector<std::string>{"n"});
    EXPECT_EQ(layers[1].inputs, std::vector<std::string>{"y"});
    EXPECT_EQ(layers[1].outputs, std::vector<std::string>{"n:1"});
    EXPECT_EQ(QYOp::getTensorInfo("n:1").tensor->NumElements(), 2);
  });
}

// The node has T but no N, and the process ends inside getOp, before any conversion starts. The
// statement runs in a child of the death test, so the x added there does not reach this process's
// table. The pattern is a regular expression, hence the escaped parentheses.
TEST(ConverterTable, AMissingAttributeNamesTheNodeAndEndsWith255) {
  EXPECT_EXIT(
      {
        std::vector<float> xv{1};
        QYOp::addInput("x", float_data(&xv, {1}), false);
        NodeDef m = node("m", "Merge", {"x", "x"}, {{"T", attr(tensorflow::DT_FLOAT)}});
        std::unique_ptr<QYOp> op(qy::getOp(m));
      },
      ::testing::ExitedWithCode(255), "Check failed: GetNodeAttr\\(node_, name, val\\).ok\\(\\) .*N");
}

// A converter of no op type of its own, to drive the base on any node.
class PassAny : public QYOp {
 public:
  using QYOp::QYOp;
  // Adds no layer and returns the same 0x10 that the table shows for a result computed from a net
  // input. What the test then sees is the work of addLayer in the base.
  std::vector<int> addLayerInternal(void*) override { return {0x10}; }
};

// The node has no attributes, and its converter is built directly instead of through getOp. The
// expected value is x * sigmoid(x): -2 gives about -0.2384, 0 gives 0 and 1.5 gives about 1.2264.
TEST(ConverterTable, SwishReferenceIsSigmoidThenMul) {
  IN_CHILD({
    std::vector<float> xv{-2.0f, 0.0f, 1.5f};
    QYOp::addInput("x", float_data(&xv, {3}), false);
    const NodeDef sw = node("sw", "swish_f32", {"x"});
    PassAny op(sw);
    std::unordered_set<std::string> outs;
    op.addLayer(new_handle(), outs);
    const Tensor* t = QYOp::getTensorInfo("sw").tensor;
    ASSERT_NE(t, nullptr);
    for (int i = 0; i < 3; ++i) {
      // The expectation is computed in double, so the tolerance of 1e-6 is left to the float
      // result of the reference run.
      const double x = xv[i];
      EXPECT_NEAR(t->flat<float>()(i), x / (1.0 + std::exp(-x)), 1e-6) << i;
    }
  });
}

// ---- the reference runner

TEST(ReferenceRunner, SwitchWithAFalsePredicateHasNoTrueOutput) {
  // The output not taken is a null pointer, not an empty tensor, so a caller has to test getOutput
  // before reading it. The run itself still succeeds.
  IN_CHILD({
    qy::QYRef r;
    ASSERT_TRUE(r.init(node("s", "Switch", {"x", "p"}, {{"T", attr(tensorflow::DT_FLOAT)}})).ok());
    Tensor x = floats({1, 2}, TensorShape({2}));
    Tensor p(tensorflow::DT_BOOL, TensorShape({}));
    p.scalar<bool>()() = false;
    r.addInput(&x);
    r.addInput(&p);
    ASSERT_TRUE(r.run().ok());
    ASSERT_NE(r.getOutput(0), nullptr);
    EXPECT_EQ(r.getOutput(0)->flat<float>()(1), 2.0f);
    EXPECT_EQ(r.getOutput(1), nullptr);
    r.clear();
  });
}

// The null input holds slot 0 for the dead a, so that b lands in slot 1. Without it b would be
// input 0 and the index in output 1 could not be 1.
TEST(ReferenceRunner, MergeWithOnlyItsSecondInputTakesIt) {
  IN_CHILD({
    qy::QYRef r;
    tensorflow::AttrValue n;
    n.set_i(2);
    ASSERT_TRUE(
        r.init(node("m", "Merge", {"a", "b"}, {{"T", attr(tensorflow::DT_FLOAT)}, {"N", n}})).ok());
    Tensor b = floats({4, 5}, TensorShape({2}));
    r.addNullInput();
    r.addInput(&b);
    ASSERT_TRUE(r.run().ok());
    EXPECT_EQ(r.getOutput(0)->flat<float>()(0), 4.0f);
    EXPECT_EQ(r.getOutput(1)->scalar<int32_t>()(), 1);
  });
}

// After clear() the same runner is initialised again for another node. The Assign half stops at
// adding the inputs and does not run the kernel: it checks the type test of addInput, where a
// plain float tensor has to match a reference to float.
TEST(ReferenceRunner, StringsAndReferenceTypedInputs) {
  IN_CHILD({
    qy::QYRef r;
    ASSERT_TRUE(r.init(node("i", "Identity", {"s"}, {{"T", attr(tensorflow::DT_STRING)}})).ok());
    Tensor s(tensorflow::DT_STRING, TensorShape({2}));
    s.flat<tensorflow::tstring>()(0) = "ab";
    s.flat<tensorflow::tstring>()(1) = "c";
    r.addInput(&s);
    ASSERT_TRUE(r.run().ok());
    EXPECT_EQ(r.getOutput(0)->flat<tensorflow::tstring>()(0), "ab");
    r.clear();
    // Assign's first input is a reference of T: a tensor of T is accepted.
    ASSERT_TRUE(r.init(node("a", "Assign", {"v", "x"}, {{"T", attr(tensorflow::DT_FLOAT)}})).ok());
    Tensor x = floats({1}, TensorShape({1}));
    r.addInput(&x);
    r.addInput(&x);
    r.clear();
  });
}

// If init fails, the child leaves with code 3 and without the expected message, so a broken setup
// cannot pass as the awaited abort. Identity takes one input, so the second addInput, input 1, is
// the one that must die.
TEST(ReferenceRunnerDeathTest, InputsBeyondTheKernelOrOfAnotherTypeAbort) {
  Tensor x = floats({1}, TensorShape({1}));
  const NodeDef id = node("i", "Identity", {"x"}, {{"T", attr(tensorflow::DT_FLOAT)}});
  EXPECT_DEATH(
      {
        qy::QYRef r;
        if (!r.init(id).ok()) std::_Exit(3);
        r.addInput(&x);
        r.addInput(&x);
      },
      "input 1: the node's kernel takes 1 inputs");
  // This overload names a type and a shape and takes no tensor. The type is checked against the
  // slot about to be filled, here slot 0, which expects float.
  EXPECT_DEATH(
      {
        qy::QYRef r;
        if (!r.init(id).ok()) std::_Exit(3);
        r.addInput(tensorflow::DT_INT32, TensorShape({1}));
      },
      "Check failed: input_types_\\[inputs_.size\\(\\)\\] == dtype");
}

// ---- value and layout conversions (hand-computed expectations)

TEST(ValueConversions, ElementTypesAsTheCoreTakesThem) {
  // The third value needs more than 32 bits, but its low 32 bits are 5 because 3 << 33 leaves them
  // clear. It survives whole in the int64 tensor and becomes 5 when converted back to 32-bit
  // integers.
  int64_t big[3] = {1, -2, (int64_t{3} << 33) + 5};
  qy::Data d;
  d.shape = {3};
  d.data = reinterpret_cast<char*>(big);
  d.size = sizeof(big);
  d.dtype = qy::kINT64;
  std::unique_ptr<Tensor> t(QYOp::convert(d));
  EXPECT_EQ(t->dtype(), tensorflow::DT_INT64);
  EXPECT_EQ(t->flat<int64_t>()(2), big[2]);
  // Converting a tensor to Data narrows int64 to int32, so three elements take 12 bytes instead of
  // 24. The buffer belongs to the caller, who frees it with delete[].
  qy::Data back = QYOp::convert(t.get());
  EXPECT_EQ(back.dtype, qy::kINT32);
  EXPECT_EQ(back.size, 12u);
  EXPECT_EQ(reinterpret_cast<int32_t*>(back.data)[1], -2);
  EXPECT_EQ(reinterpret_cast<int32_t*>(back.data)[2], 5);
  delete[] back.data;

  // Booleans leave as floats, true as 1 and false as 0, so the buffer has four bytes for each
  // element and not one.
  Tensor b(tensorflow::DT_BOOL, TensorShape({2}));
  b.flat<bool>()(0) = true;
  b.flat<bool>()(1) = false;
  qy::Data bd = QYOp::convert(&b);
  EXPECT_EQ(bd.dtype, qy::kFP32);
  EXPECT_EQ(reinterpret_cast<float*>(bd.data)[0], 1.0f);
  EXPECT_EQ(reinterpret_cast<float*>(bd.data)[1], 0.0f);
  delete[] bd.data;

  // A scalar keeps its empty shape and still has one element, so an empty shape must not be read
  // as no data.
  Tensor s = floats({2.5f}, TensorShape({}));
  qy::Data sd = QYOp::convert(&s);
  EXPECT_TRUE(sd.shape.empty());
  EXPECT_EQ(sd.size, 4u);
  delete[] sd.data;

  EXPECT_EQ(QYOp::convertDataType(tensorflow::DT_DOUBLE), 0);
  EXPECT_EQ(QYOp::convertDataType(tensorflow::DT_INT64), 6);
  EXPECT_EQ(QYOp::convertDataType(tensorflow::DT_UINT8), 3);
  // A type without a code ends the process instead of returning a value, so the call has to run in
  // a child.
  EXPECT_EXIT(QYOp::convertDataType(tensorflow::DT_HALF), ::testing::ExitedWithCode(255),
              "Unsupported data type half");
}

// With one batch and a width of 1, element (h, c) moves from index h * 3 + c to c * 2 + h. The
// value 4 has h = 1 and c = 1, so it goes from index 4 to index 3. The conversion also narrows
// double to float, and the way back restores the order but not the type.
TEST(ValueConversions, LayoutsMoveElementsByTheIndexRule) {
  // NHWC [1, 2, 1, 3] holding 0..5 is NCHW [1, 3, 2, 1] holding 0 3 1 4 2 5.
  Tensor d(tensorflow::DT_DOUBLE, TensorShape({1, 2, 1, 3}));
  for (int i = 0; i < 6; ++i) d.flat<double>()(i) = i;
  std::unique_ptr<Tensor> f(QYOp::convertNHWC2NCHW(&d));
  EXPECT_EQ(f->dtype(), tensorflow::DT_FLOAT);
  EXPECT_EQ(f->shape(), TensorShape({1, 3, 2, 1}));
  const float want[6] = {0, 3, 1, 4, 2, 5};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(f->flat<float>()(i), want[i]) << i;
  std::unique_ptr<Tensor> back(QYOp::convertNCHW2NHWC(f.get()));
  for (int i = 0; i < 6; ++i) EXPECT_EQ(back->flat<float>()(i), i) << i;

  // An int64 tensor comes out as int32. Element 0 is not set, so the test reads element 1 alone.
  Tensor l(tensorflow::DT_INT64, TensorShape({1, 1, 1, 2}));
  l.flat<int64_t>()(1) = 7;
  std::unique_ptr<Tensor> li(QYOp::convertNHWC2NCHW(&l));
  EXPECT_EQ(li->dtype(), tensorflow::DT_INT32);
  EXPECT_EQ(li->flat<int32_t>()(1), 7);

  // [x][i][o] to [o][i][x]: o = 2, i = 1, x = 2.
  const float hwio[4] = {10, 20, 11, 21};
  float oihw[4];
  // The source index is x * 2 + o and the target index is o * 2 + x. The value 20 has x = 0 and o
  // = 1, so it moves from index 1 to index 2.
  QYOp::XIO2OIX(hwio, oihw, 2, 1, 2);
  EXPECT_EQ(std::vector<float>(oihw, oihw + 4), (std::vector<float>{10, 11, 20, 21}));
  // With a single dimension larger than 1 there is nothing to reorder, and the four values are
  // copied as they stand.
  QYOp::XIO2OIX(hwio, oihw, 1, 1, 4);
  EXPECT_EQ(std::vector<float>(oihw, oihw + 4), (std::vector<float>{10, 20, 11, 21}));

  // The way back takes float alone, unlike convertNHWC2NCHW, which accepts double and int64. The
  // int32 tensor made above could therefore not be converted back.
  Tensor i32(tensorflow::DT_INT32, TensorShape({1, 1, 1, 1}));
  EXPECT_DEATH(QYOp::convertNCHW2NHWC(&i32), "channels-first data of type int32: float only");
}

// The list is printed to standard output, one name a line, so it is captured and split. The names
// below are a subset to look for, so a new converter does not need to be added here, but it must
// keep the list sorted. isSupported has to agree with the printed list.
TEST(ConverterRegistry, OpListIsInNameOrderAndNamesTheConverters) {
  testing::internal::CaptureStdout();
  qy::opList();
  const std::string out = testing::internal::GetCapturedStdout();
  std::vector<std::string> names;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) names.push_back(line);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  for (const char* op : {"Assert", "Const", "Enter", "Exit", "Fill", "Identity", "IdentityN",
                         "LoopCond", "Merge", "NextIteration", "NoOp", "OnesLike", "Placeholder",
                         "PlaceholderWithDefault", "RandomUniform", "Range", "StopGradient",
                         "Switch", "ZerosLike"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), op), names.end()) << op;
    EXPECT_TRUE(qy::isSupported(op)) << op;
  }
  // An unknown op type is answered with false and does not end the process.
  EXPECT_FALSE(qy::isSupported("Conv2D_not_an_op"));
}

// The runner is initialised before the memory map is read, so libraries mapped while it starts are
// counted too. Finding TensorFlow's library first shows that the map was really read; an empty
// string would pass the second check. The search is by exact library name, version number
// included.
TEST(Process, NoDebianProtobufBesideTensorFlows) {
  IN_CHILD({
    qy::QYRef r;
    ASSERT_TRUE(r.init(node("i", "Identity", {"x"}, {{"T", attr(tensorflow::DT_FLOAT)}})).ok());
    const std::string maps = tftest::read_file("/proc/self/maps");
    EXPECT_NE(maps.find("libtensorflow_cc.so.2"), std::string::npos);
    EXPECT_EQ(maps.find("libprotobuf.so.32"), std::string::npos);
  });
}

// Converters that read an attribute when they are made (Range, ZerosLike,
// Merge) name the node in the failure line, like the checks of a conversion.
TEST(ConverterTable, AttributesReadWhenMadeNameTheNode) {
  // Each pair is an op type and the attribute that must be reported missing. The names keep their
  // quotes so that "T" does not match a T inside another word.
  const std::pair<const char*, const char*> cases[] = {
      {"Range", "\"Tidx\""}, {"ZerosLike", "\"T\""}, {"Merge", "\"N\""}};
  for (const auto& [op, attr_name] : cases) {
    // The node has neither inputs nor attributes, and addLayer is not called, so the exit has to
    // come from getOp itself.
    EXPECT_EXIT(
        {
          std::unique_ptr<QYOp> made(qy::getOp(node("made_here", op, {}, {})));
        },
        ::testing::ExitedWithCode(255), std::string(attr_name) + ".*\\[node made_here\\]")
        << op;
  }
}

}  // namespace
