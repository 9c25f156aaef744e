// The two-operand element-wise converters' base: constant operands become
// constant tensors, an integer operand meeting a float one is converted to
// float first, then one binary layer with broadcasting.
#ifndef QYNETP_OPS_BINARY_H_
#define QYNETP_OPS_BINARY_H_

#include <torch/script.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "qycompiler_defs.h"
#include "qynn/framework/op.h"

namespace qy {

class binary : public QYOp {
 public:
  binary(const torch::jit::Node& node, int op) : QYOp(node), op_(op) {}
  std::vector<int> addLayerInternal() override;

 protected:
  int op_;
};

// The operand names of inputs 0 and 1 after the data types are reconciled:
// of a float and an integer operand the integer one is converted to float
// (desc("a2f") or desc("b2f")); with `intsToFloat`, two integer operands of
// a node whose reference result is float are both converted. Other pairs of
// different types end the process with `unit`'s fatal line.
void reconcileOperandTypes(const QYOp& op, bool intsToFloat, const char* unit, std::string& a,
                           std::string& b);

// The node's floor division (CPU_BINARY_FLOOR_DIV) or remainder
// (CPU_BINARY_FLOOR_MOD) as one host layer over operands of the result's
// type; `unit` names the converter in a fatal line.
void addFloorBinary(QYOp& op, int cpuOp, const char* unit);

// `name` (of sizes `shape`) widened to the sizes `to` as PyTorch broadcasts
// it: the name itself when the sizes agree, else ones put in front up to
// `to`'s rank (desc(tag + "_rank")) and an expand layer (desc(tag +
// "_bcast")). For layers that take operands of one shape only.
std::string broadcastTo(const QYOp& op, const std::string& name, std::vector<int> shape,
                        const std::vector<int>& to, const std::string& tag);

// input `code` scalar (scalar `code` input with `scalarIsLeft`) for an input
// of type `type`. An integer input with a whole scalar goes in as a binary
// layer over an int32 constant of no axes (desc(tag)): the integer
// tensor-constant layer gives 0 for every negative result on the QY7104X.
void addScalarBinary(const QYOp& op, const std::string& input, DATA_TYPE_T type,
                     const std::string& output, const std::vector<int>& shape, float scalar,
                     int code, bool scalarIsLeft, const std::string& tag);

// Whether `v` is integer arithmetic over tensor sizes and constants only;
// `seen` memoises the walk.
bool isSizeArithmetic(const torch::jit::Value* v,
                      std::unordered_map<const torch::jit::Value*, bool>& seen);

// Whether input i of `op` is known at compile time: a constant, or, when the
// net's shapes are fixed, arithmetic over sizes (aten::size of the mask in a
// causal mask's bounds), whose reference value is then the run's value.
bool isFixedSizeNumber(const QYOp& op, size_t i);

// A ROUND layer of `mode` (TRIM_DOWN, TRIM_UP or TRIM_ZERO) from `input`
// to `output` of `type`. The round class has no dynamic-run form: in a
// dynamic compile the floor and ceiling are activations instead (host
// shape functions on values of sizes), and the truncation is sign(x)
// floor(|x|).
void addRoundForRun(const std::string& input, const std::string& output,
                    const std::vector<int>& shape, DATA_TYPE_T type, ROUND_MODE_T mode);

}  // namespace qy

#endif  // QYNETP_OPS_BINARY_H_
