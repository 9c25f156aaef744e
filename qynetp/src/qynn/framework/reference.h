// Runs one TorchScript node on the CPU through the framework's own operators
// to obtain its reference outputs.
#ifndef QYNETP_FRAMEWORK_REFERENCE_H_
#define QYNETP_FRAMEWORK_REFERENCE_H_

#include <torch/script.h>

#include <vector>

namespace qy {

// The node's outputs in order, from one input value per node input. Inputs
// are not changed, even by in-place operators, except those `spent` marks:
// nothing reads them after the node, so an in-place operator writes them
// without a copy.
std::vector<c10::IValue> run(const torch::jit::Node& node, std::vector<c10::IValue>& inputs,
                             const std::vector<char>& spent = {});

// Structural kinds that have no operator in the registry.
std::vector<c10::IValue> constant(const torch::jit::Node& node);
std::vector<c10::IValue> list_construct(const torch::jit::Node& node,
                                        std::vector<c10::IValue>& inputs);
std::vector<c10::IValue> list_unpack(std::vector<c10::IValue>& inputs);
std::vector<c10::IValue> get_attr(const torch::jit::Node& node, std::vector<c10::IValue>& inputs);
std::vector<c10::IValue> tuple_construct(std::vector<c10::IValue>& inputs);

}  // namespace qy

#endif  // QYNETP_FRAMEWORK_REFERENCE_H_
