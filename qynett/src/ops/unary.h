// qy::Unary: one activation layer per node; the members choose the active
// type and its fixed coefficients.
#ifndef QYNETT_OPS_UNARY_H_
#define QYNETT_OPS_UNARY_H_

#include "framework/op.h"

namespace qy {

// The active types of the members whose integer forms are judged apart.
constexpr int kActiveSquare = 6;
constexpr int kActiveAbs = 8;

class Unary : public QYOp {
 public:
  Unary(const tensorflow::NodeDef& node, int active_type, const std::vector<float>& coeffs)
      : QYOp(node), active_type_(active_type), coeffs_(coeffs) {}
  std::vector<int> addLayerInternal(void* handle) override;

 protected:
  int active_type_;
  std::vector<float> coeffs_;
};

// A member of op type `cls` with active type `code` and no coefficient.
#define QYTF_UNARY_MEMBER(cls, code)                                          \
  class cls : public Unary {                                                  \
   public:                                                                    \
    explicit cls(const tensorflow::NodeDef& node) : Unary(node, code, {}) {}  \
  };                                                                          \
  QYTF_REGISTER(cls, cls)

}  // namespace qy

#endif  // QYNETT_OPS_UNARY_H_
