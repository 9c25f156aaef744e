// Reading TorchScript graphs and moving data between framework values, the
// tool record qy::Data and the compiler's plain buffers. Stateless.
#ifndef QYNETP_FRAMEWORK_UTIL_H_
#define QYNETP_FRAMEWORK_UTIL_H_

#include <torch/script.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/data.h"
#include "qycompiler_defs.h"

namespace qy {

// Graph reading.
std::string getNodeName(const torch::jit::Node* node);
// What getNodeName's text holds after its first " # " (the node's place in
// the source, "file:line:col"), or "" when there is none; made without
// printing the node where nothing before the place can hold " # ".
std::string nodeSourcePlace(const torch::jit::Node* node);
std::string input(const torch::jit::Node* node, size_t i);
std::string output(const torch::jit::Node* node, size_t i);
std::string input(const torch::jit::Block* block, size_t i);
std::string output(const torch::jit::Block* block, size_t i);
std::string input(const std::shared_ptr<torch::jit::Graph>& graph, size_t i);
std::string output(const std::shared_ptr<torch::jit::Graph>& graph, size_t i);
bool isMethodCall(const torch::jit::Node* node);
bool isFunctionCall(const torch::jit::Node* node);
bool isIf(const torch::jit::Node* node);
bool isLoop(const torch::jit::Node* node);
bool isResource(const std::string& name, const torch::jit::Node* node);
c10::IValue getAttr(const torch::jit::Module& module, const torch::jit::Node* node);
std::shared_ptr<torch::jit::Graph> getGraph(const torch::jit::Module& module,
                                            const torch::jit::Node* node);
void unpackNames(const torch::jit::Block* block, const std::string& name,
                 std::vector<std::string>& names);
void unpackNames(const std::shared_ptr<torch::jit::Graph>& graph, const std::string& name,
                 std::vector<std::string>& names);
std::vector<std::string> unpackNames(const std::shared_ptr<torch::jit::Graph>& graph,
                                     const std::string& name);
// The name a prim::DictConstruct gives the value of its input pair at i
// (the key's text; keys are constants).
std::string dictKey(const torch::jit::Node* node, size_t i);
void dumpNode(const torch::jit::Node* node, const std::string& prefix, const std::string& header,
              bool toLog);
bool isConstant(int flags);
bool isValue(int flags);

// Data conversion.
c10::ScalarType convertDataType(const qy::Dtype& dtype);
DATA_TYPE_T convertDataType(const c10::ScalarType& type);
DATA_TYPE_T dtype(const c10::IValue* value);
std::shared_ptr<unsigned char> copyData(const at::Tensor& tensor);
// The compiled net holds int64 data as int32: an int64 tensor's first
// element past that range, in *value; false for one within it (or of
// another type).
bool int64PastInt32(const at::Tensor& tensor, int64_t* value);
// The reason a value past the range is refused with.
std::string int64PastInt32Reason(int64_t value);
// Whether the compiler takes the tensor's own bytes as they are (a non-empty
// strided float, uint8 or int32 tensor, once contiguous): no converted copy.
bool bytesTakenAsTheyAre(const at::Tensor& tensor);
std::shared_ptr<unsigned char> copyData(const c10::Scalar& scalar);
template <typename T>
std::shared_ptr<unsigned char> copyData(const c10::List<T>& list);
template <>
std::shared_ptr<unsigned char> copyData<long>(const c10::List<long>& list);
template <>
std::shared_ptr<unsigned char> copyData<double>(const c10::List<double>& list);
std::shared_ptr<unsigned char> copyData(const c10::IValue* value);
// The values of a constant for a builder that only reads them: a float
// tensor's own storage, kept alive by the pointer; any other a copyData copy.
std::shared_ptr<const unsigned char> readOnlyData(const c10::IValue* value);
template <typename Src, typename Dst>
void setTensorValue(Dst* dst, const at::Tensor& tensor);
template <typename Src, typename Dst>
qy::Data convertValueToBuffer(const at::Tensor& tensor);
qy::Data convertData(const at::Tensor& tensor);
c10::IValue convertData(const qy::Data& data);
template <typename T>
bool isAllSame(const at::Tensor& tensor, T value);
template <>
bool isAllSame<float>(const at::Tensor& tensor, float value);

// Shapes and descriptions.
std::vector<int> convertShapeType(const c10::ArrayRef<long>& sizes);
std::vector<int64_t> convertShapeType(const std::vector<int>& shape);
std::vector<int> convertListToVec(const c10::List<long>& list);
// The shape under which a converter hands a node input over: a tensor's
// sizes, [length] for an integer or float list, [] for anything else.
std::vector<int> valueShape(const c10::IValue* value);
std::vector<int> calcBcastShape(const std::vector<int>& a, const std::vector<int>& b);
std::string getValueInfo(const c10::IValue* value);

}  // namespace qy

#endif  // QYNETP_FRAMEWORK_UTIL_H_
