// qy::Arg: ArgMax and ArgMin as an arg layer and a squeeze of its axis.
#ifndef QYNETT_OPS_ARG_H_
#define QYNETT_OPS_ARG_H_

#include "framework/op.h"

namespace qy {

class Arg : public QYOp {
 public:
  Arg(const tensorflow::NodeDef& node, int method)
      : QYOp(node), method_(method), t_(getDataType("T")), tidx_(getDataType("Tidx")) {}
  std::vector<int> addLayerInternal(void* handle) override;

 protected:
  int method_;
  tensorflow::DataType t_;
  tensorflow::DataType tidx_;
};

}  // namespace qy

#endif  // QYNETT_OPS_ARG_H_
