// The integer rule of a layer applied to the chip's own input, for the
// result check of an exact integer result whose input passed its own
// comparison within a unit (docs/check.md, "Integer results").
#ifndef QYCOMPILER_QYFUNC_RESULT_INT_RULE_H_
#define QYCOMPILER_QYFUNC_RESULT_INT_RULE_H_

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "qycompiler_core.h"

namespace qycompiler {

class NetGraph;
class GraphEdge;
class GraphNode;

// The codes the chip wrote for a tensor where they differ from its
// reference, as the check read them where it compared the tensor: element
// index (dense, whole tensor) to code; `twice` marks an element read twice
// with different codes (nothing is then known of what a reader read).
struct chip_code {
  int64_t code = 0;
  bool twice = false;
};
using chip_codes = std::map<int64_t, chip_code>;

// What the rule reads: a tensor's reference as the check compares it (null
// for none, or for a tensor that is not the last of its name), the chip
// codes the check kept of it (null for none), and the dense values
// of a coefficient tensor as the chip reads them (null when not at hand).
struct int_rule_sources {
  std::function<const void*(const GraphEdge*)> reference;
  std::function<const chip_codes*(const GraphEdge*)> chip;
  std::function<const void*(const GraphEdge*)> coefficient;
};

// Where the integer layers that make tensor `tensor_id` (an exact integer
// result of `all` elements, reference `ref`) read, through tensors without
// a reference, one tensor whose kept chip codes differ from its reference:
// the expected value of each element fed by such a code becomes the layers'
// own arithmetic applied to it, written into `exp` (a copy of `ref` in the
// tensor's element type, made at the first change), where the same
// arithmetic applied to the input's reference gives the reference's value
// (so a model that does not describe the layers, or a spoiled reference,
// keeps the exact rule). Returns the number of elements changed; 0 when a
// layer of the chain has no model (the exact rule stays). `what` receives
// the chain's kinds and its input for the log line.
int64_t int_rule_on_chip_input(NetGraph* graph, int tensor_id, const void* ref, int64_t all,
                               const int_rule_sources& src, std::vector<uint8_t>* exp,
                               std::string* what);

// Keeps, for the result check, the coefficients of an asymmetric 8-bit
// convolution with a fused per-channel requantisation (constant weight zero
// point and pad value) as the front end gave them, before the arranger packs
// them into the chip's rows: the check's model of the layer reads them.
void keep_conv_rule_coefficients(const GraphNode* conv);
// The same for the asymmetric 8-bit fully connected layer with a fused
// requantisation, before the arranger packs its weights.
void keep_fc_rule_coefficients(const GraphNode* fc);
// Whether a checked compile runs (the coefficients are kept only then, handed
// over by the arranger); either way the ones kept so far are dropped.
void keep_conv_rule_coefficients_while(bool checking);


}  // namespace qycompiler

#endif  // QYCOMPILER_QYFUNC_RESULT_INT_RULE_H_
