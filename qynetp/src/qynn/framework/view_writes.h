// Writes into views made functional before a graph is walked. A traced
// `c[i] = v` or `c[:, 0] = v` is a select or slice of c followed by copy_ or
// fill_ (or another in-place operator) on that view: the write changes c,
// yet the graph's later readers of c still name c. The pass computes the
// written view out of place, scatters it back along the select and slice
// chain into a new value of c (aten::select_scatter, aten::slice_scatter)
// and makes the readers after the write read that value; views of c made
// before the write and read after it are made again from the new value.
// A script's in-place operator on a whole tensor (`x.mul_(y); return x`)
// is made out of place the same way when the tensor is read after it.
#ifndef QYNETP_FRAMEWORK_VIEW_WRITES_H_
#define QYNETP_FRAMEWORK_VIEW_WRITES_H_

#include <torch/script.h>

#include <memory>
#include <string>

namespace qy {

// Rewrites the writes of the graph's top-level block that it can follow;
// a write it cannot follow (a view that other tensors alias in a way the
// pass does not rebuild) stays, and its converter stops saying so.
void functionalizeViewWrites(const std::shared_ptr<torch::jit::Graph>& graph);

// Whether `node` is an in-place operator (not copy_ or fill_, whose own
// converter stops) that the pass left although a tensor sharing its storage
// is read after it: the walk cannot give that reader the written value.
bool isUnfollowedWrite(const torch::jit::Node* node);

// The name of an argument of `call` (a call of `callee`, whose inputs from
// `first` on are the call's from `first + offset` on) that the callee
// writes in place and the caller reads after the call, or empty. The walk
// runs the callee out of place, so the caller would read the old values.
std::string argumentReadAfterWrite(const std::shared_ptr<torch::jit::Graph>& callee,
                                   const torch::jit::Node* call, size_t first, size_t offset);

}  // namespace qy

#endif  // QYNETP_FRAMEWORK_VIEW_WRITES_H_
