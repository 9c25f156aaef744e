// qy::QYOp: the converter base of the TensorFlow front end, with the
// process-wide tensor table, the flow groups of tensor arrays, the template
// method addLayer and the value and layout conversions; qy::OpReg and the
// registry of converters by op type.
#ifndef QYNETT_FRAMEWORK_OP_H_
#define QYNETT_FRAMEWORK_OP_H_

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/data.h"
#include "common/registry.h"
#include "framework/fail.h"
#include "framework/reference.h"
#include "framework/tf_headers.h"

namespace tensorflow {
// The pinned release names the window function with dilation this way; the
// converters call it by its later name.
inline Status GetWindowedOutputSizeVerboseV2(int64_t input_size, int64_t filter_size,
                                             int64_t dilation_rate, int64_t stride,
                                             Padding padding_type, int64_t* output_size,
                                             int64_t* padding_before, int64_t* padding_after) {
  return GetWindowedOutputSizeVerbose(input_size, filter_size, dilation_rate, stride, padding_type,
                                      output_size, padding_before, padding_after);
}
}  // namespace tensorflow

namespace qy {

// Flag words of the tensor table.
constexpr int kConstFlag = 0x100;
constexpr int kConstMask = 0xf00;
constexpr int kKindMask = 0xf0;
constexpr int kValueFlag = 0x10;
constexpr int kHandleFlag = 0x20;
constexpr int kFlowFlag = 0x30;

class QYOp {
 public:
  struct TensorInfo {
    int32_t flags = 0;
    tensorflow::Tensor* tensor = nullptr;
  };

  explicit QYOp(const tensorflow::NodeDef& node);
  virtual ~QYOp() = default;
  QYOp(const QYOp&) = delete;
  QYOp& operator=(const QYOp&) = delete;

  // ---- virtual operations, in slot order
  virtual bool isInputConstant(int i) const;
  virtual bool isOutputConst() const;
  virtual std::vector<int> addLayerInternal(void* handle) = 0;
  virtual std::unordered_map<std::string, tensorflow::AttrValue> getExtraAttrs() const {
    return {};
  }
  virtual std::vector<std::string> getRedundantAttrNames() const { return {}; }
  virtual const tensorflow::Tensor* adjustInput(const tensorflow::Tensor* t, int i) const {
    return t;
  }
  virtual const tensorflow::Tensor* adjustOutput(const tensorflow::Tensor* t, int i) const {
    return t;
  }
  // Refuses, naming the node, inputs the node's kernel would reject: called
  // before the reference run, whose own failure names no rule.
  virtual void refuseInputs() const {}
  virtual int getOutputNum() const { return 1; }
  virtual bool isOutputValid(int i) const { return true; }
  virtual bool replaceOutput(int i) const { return false; }

  // ---- node access
  const std::string& name() const { return node_.name(); }
  const std::string& op() const { return node_.op(); }
  int getInputNum() const;
  const std::string& getInputName(int i) const;
  std::string getOutputName(int i) const;
  std::string desc(const std::string& text) const { return name() + "@" + text; }
  bool isInputExisting(int i) const;
  bool isInputValid(int i) const;
  bool isInputValue(int i) const;
  bool isInputHandle(int i) const;
  bool isInputFlow(int i) const;
  const tensorflow::Tensor* getInputTensor(int i) const;
  const tensorflow::Tensor* getOutputTensor(int i) const;
  const tensorflow::TensorShape& getInputShape(int i) const;
  const tensorflow::TensorShape& getOutputShape(int i) const;
  int getDataType(int i) const;
  tensorflow::DataType getDataType(const std::string& attr) const;

  template <typename T>
  void getAttr(const std::string& name, T* val) const {
    QYTF_CHECK(GetNodeAttr(node_, name, val).ok())
        << "(attribute \"" << name << "\" missing or of another type)";
  }
  template <typename T>
  tensorflow::Status tryAttr(const std::string& name, T* val) const {
    return tensorflow::GetNodeAttr(node_, name, val);
  }
  // The first element of input i, which must hold at least one element of
  // type T (a malformed graph may give it another type or none).
  template <typename T>
  T scalarValue(int i) const {
    const tensorflow::Tensor* t = getInputTensor(i);
    QYTF_REFUSE_UNLESS(t != nullptr && t->dtype() == tensorflow::DataTypeToEnum<T>::value &&
                       t->NumElements() > 0)
        << "input " << i << " holds no "
        << tensorflow::DataTypeString(tensorflow::DataTypeToEnum<T>::value) << " value";
    return t->flat<T>()(0);
  }
  template <typename T>
  tensorflow::AttrValue genAttr(const T& v) const {
    tensorflow::AttrValue value;
    tensorflow::SetAttrValue(v, &value);
    return value;
  }

  // ---- tensor table
  static TensorInfo& getTensorInfo(const std::string& name);
  static bool isTensorExisting(const std::string& name);
  static bool isTensorValid(const std::string& name);
  static void addInput(const std::string& name, const Data& data, bool is_const);
  static bool isReady(const tensorflow::NodeDef& node);
  static void replaceTensor(const std::string& name, const tensorflow::Tensor* t);
  static void repalceTensor(const std::string& name, const tensorflow::Tensor* t);
  static void addIgnoredTensor(const std::string& name);
  // Releases the tensor of a constant whose every consumer is converted,
  // unless the compiler got it under its name (its values are then the
  // reference of that tensor) or another entry shares it: a net's weights
  // are then held by the compiler alone, not by the table to the end.
  static void releaseConstant(const std::string& name);
  static std::unordered_map<std::string, unsigned char*> getDeviceValues();
  // What getDeviceValues gives, without a copy of the values a tensor
  // already holds as the compiler reads them (float, int32, uint8): the
  // table's entries are released as there, such tensors' buffers are held
  // in `held` and viewed, the others converted into `owned`. With
  // `with_values` false the entries are released only (nothing to compare).
  // `layouts`: the references given channels last that the compiled
  // tensor holds channels first (addTransposeTensor), by name: the shape
  // given and the order of the compiled tensor's dimensions in it.
  struct DeviceValues {
    std::unordered_map<std::string, const unsigned char*> views;
    std::vector<tensorflow::Tensor> held;
    std::vector<std::unique_ptr<char[]>> owned;
    std::map<std::string, std::pair<std::vector<int>, std::vector<int>>> layouts;
    // Lets go of the buffer at `data` (the views of it dangle from then on).
    void release(const void* data);
  };
  // The compiled tensor's element type (DATA_TYPE_T) and element count of
  // a reference's name.
  using CompiledTensorFunc = std::function<void(const std::string&, int*, int64_t*)>;
  // With `compiled`, a uint8 value of a node's layer output is given in
  // its compiled tensor's type: converted where TensorFlow's values are
  // exact there, else refused.
  static void takeDeviceValues(bool with_values, DeviceValues* out,
                               const CompiledTensorFunc& compiled = {});
  static void setIsInputFunc(std::function<bool(const std::string&)> func);
  // Whether the net is compiled for dynamic run (set by the driver).
  static void setDynamic(bool dyn) { dynamic_ = dyn; }
  static bool isDynamic() { return dynamic_; }
  static bool isInput(const std::string& name);
  static void clear();
  // Whether every node converted since the last reset ran its own kernel on
  // the values its inputs hold, unchanged, as a session runs the graph (no
  // layout adjustment, stand-in kernel, replaced result, stateful or
  // control-flow node): then the table's values are what a session computes.
  static bool ranAsWritten() { return as_written_; }
  static void resetAsWritten() { as_written_ = true; }
  // The table's names whose entry holds a value.
  static std::vector<std::string> valueNames();

  // ---- flow groups
  static void createFlow(const std::string& name);
  static void insertFlow(const std::string& member, const std::string& name);
  static bool isFlowValid(const std::string& name);
  static void updateFlow(const std::string& name);

  // ---- template method and dumps
  void addLayer(void* handle, std::unordered_set<std::string>& onames_left);
  void preDump(const std::string& text) const;
  void postDump() const;
  void dump() const;
  void dumpInputs() const;
  void dumpOutputs() const;

  // ---- value and layout conversions
  static int convertDataType(tensorflow::DataType t);
  static tensorflow::DataType convertDataType(Dtype d);
  static tensorflow::Tensor* convert(const Data& d);
  static Data convert(const tensorflow::Tensor* t);
  static std::vector<int> convertShapeType(const tensorflow::TensorShape& s);
  static std::vector<int> convertIntegerFlat(const tensorflow::Tensor* t);
  static std::vector<float> convertFloatFlat(const tensorflow::Tensor* t);
  // The tensor's values as floats: its own buffer when it holds floats (no
  // copy of a weight that may be hundreds of megabytes), else converted
  // into `storage`.
  static const float* floatValues(const tensorflow::Tensor* t, std::vector<float>* storage);
  // Lends the buffer of the float tensor t (a weight that may be hundreds of
  // megabytes) to the core library for the next coefficient it takes in
  // from those bytes, which then holds the buffer instead of a copy;
  // endLoan gives back a loan not taken. Nothing is lent for a small one.
  static void lendValues(const tensorflow::Tensor* t);
  static void endLoan();
  // A float buffer of `count` elements for a weight rearranged on its way
  // to the core (nothing else holds it), lent for the next coefficient the
  // core takes in from it: valid until endLoan.
  static float* lentBuffer(int64_t count);
  // The table's tensors that share a buffer lent to the core get bytes of
  // their own: the compile may move a coefficient's pages into the C model's
  // memory, leaving zeros where they were.
  static void unshareLent();
  void addConstantTensor(void* handle, int i) const;
  // The constant t as the core library's constant tensor `name`.
  static void addConstantValue(void* handle, const std::string& name, const tensorflow::Tensor* t);
  static tensorflow::Tensor* convertNHWC2NCHW(const tensorflow::Tensor* t);
  static tensorflow::Tensor* convertNCHW2NHWC(const tensorflow::Tensor* t);
  static tensorflow::Tensor* convertNDHWC2NCDHW(const tensorflow::Tensor* t);
  static tensorflow::Tensor* convertNCDHW2NDHWC(const tensorflow::Tensor* t);
  template <typename S, typename D>
  static void NCX2NXC(const S* src, D* dst, int n, int c, int x) {
    for (int in = 0; in < n; ++in)
      for (int ic = 0; ic < c; ++ic)
        for (int ix = 0; ix < x; ++ix)
          dst[(static_cast<int64_t>(in) * x + ix) * c + ic] =
              static_cast<D>(src[(static_cast<int64_t>(in) * c + ic) * x + ix]);
  }
  template <typename S, typename D>
  static void NXC2NCX(const S* src, D* dst, int n, int c, int x) {
    for (int in = 0; in < n; ++in)
      for (int ic = 0; ic < c; ++ic)
        for (int ix = 0; ix < x; ++ix)
          dst[(static_cast<int64_t>(in) * c + ic) * x + ix] =
              static_cast<D>(src[(static_cast<int64_t>(in) * x + ix) * c + ic]);
  }
  static void XIO2OIX(const float* src, float* dst, int o, int i, int x);
  static tensorflow::Tensor* addTransposeTensor(const std::string& name,
                                                const tensorflow::Tensor* t);
  // A channels-last shape (4 or 5 dims) in channels-first order.
  static std::vector<int> channelsFirst(const std::vector<int>& shape);
  // Channels-last input `i` (shape `shape`, 4 or 5 dims) transposed into
  // "<node>@itrans", channels first, whose reference value is the input's
  // transposed; returns that name.
  std::string addInputToChannelsFirst(void* handle, int i, const std::vector<int>& shape) const;
  // The channels-first result "<node>@otrans" (shape `shape`, 4 or 5 dims)
  // transposed into output 0, channels last, with its reference value.
  void addResultToChannelsLast(void* handle, const std::vector<int>& shape) const;
  // One host layer of `kind` over the node's first in_types.size() inputs
  // (their names and shapes, element types `in_types`) into output 0 (type
  // `out_type`), with the record `param` of `size` bytes.
  void addHostLayer(void* handle, const std::vector<int>& in_types, int out_type, int kind,
                    const void* param, int size) const;

 protected:
  const tensorflow::NodeDef& node_;

 private:
  // The input strings as the table keys them ("x:0" is "x").
  std::vector<std::string> input_names_;

  static std::unordered_map<std::string, TensorInfo> name_info_map_;
  static std::unordered_set<std::string> ignored_set_;
  // Names of nodes' first outputs that layers of the net write.
  static std::unordered_set<std::string> layer_outputs_;
  // The constants handed to the compiler as tensors of their own name.
  static std::unordered_set<std::string> named_constants_;
  static std::vector<std::unordered_set<std::string>> flow_names_;
  static std::vector<int32_t> flow_status_;
  static std::function<bool(const std::string&)> is_input_func_;
  static bool dynamic_;
  static bool as_written_;
  // The byte ranges lent to the core since the last unshareLent.
  static std::vector<std::pair<const char*, size_t>> lent_;
  // The entries addTransposeTensor made without a copy: the channels-last
  // shape of the bytes they share, the channels-first order and the entry's
  // tensor (the layout holds while the entry keeps it).
  struct RefLayout {
    std::vector<int> shape;
    std::vector<int> order;
    const tensorflow::Tensor* tensor = nullptr;
  };
  static std::map<std::string, RefLayout> ref_layouts_;
  static QYRef& ref();
};

// An input string as the table keys it: "x:0" names output 0, "x".
std::string normalizeInputName(const std::string& name);

using OpFactory = std::function<QYOp*(const tensorflow::NodeDef&)>;
using OpRegistry = qy_common::Registry<std::string, OpFactory>;
OpRegistry& getOpMap();

class OpReg {
 public:
  OpReg(const std::string& name, OpFactory factory);
};

QYOp* getOp(const tensorflow::NodeDef& node);
bool isSupported(const std::string& op);
void dumpOps();

}  // namespace qy

// Shorthands of the converters' bodies (inside a qy::QYOp member), named
// after the checks the failure lines quote ("Check failed: IS_CONST(1) ").
#define IS_CONST(i) isInputConstant(i)
#define SCALAR_INT32(i) (scalarValue<int32_t>(i))
#define SCALAR_BOOL(i) (scalarValue<bool>(i))
#define IN_SHAPE(i) convertShapeType(getInputShape(i))
#define OUT_SHAPE(i) convertShapeType(getOutputShape(i))
#define IN_DIMS(i) getInputShape(i).dims()
#define OUT_DIMS(i) getOutputShape(i).dims()

// The registrar qy_register_<Op> of op type "<Op>", creating a new `cls`.
#define QYTF_REGISTER(op_name, cls)         \
  static ::qy::OpReg qy_register_##op_name( \
      #op_name, [](const tensorflow::NodeDef& node) -> ::qy::QYOp* { return new cls(node); })

#endif  // QYNETT_FRAMEWORK_OP_H_
