// tril and triu: the triangularize layer works on three dimensions, so the
// leading dimensions are folded into one batch around it.
#ifndef QYNETP_OPS_TRI_H_
#define QYNETP_OPS_TRI_H_

#include <torch/script.h>

#include <vector>

#include "qynn/framework/op.h"

namespace qy {

class tri : public QYOp {
 public:
  tri(const torch::jit::Node& node, bool upper) : QYOp(node), upper(upper) {}
  std::vector<int> addLayerInternal() override;
  virtual ~tri() = default;

 private:
  bool upper;
};

}  // namespace qy

#endif  // QYNETP_OPS_TRI_H_
